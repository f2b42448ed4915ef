#include "kelna/se3.hpp"

#include <cmath>
#include <iostream>

#include "jacobians.hpp"
#include "kernels.hpp"
#include "log_kernels.hpp"
#include "precision.hpp"
#include "quaternion_kernels.hpp"

namespace KELNA {

namespace {

using Matrix3 = Eigen::Matrix<float, 3, 3>;
using Matrix4 = Eigen::Matrix<float, 4, 4>;
using Vector3 = Eigen::Matrix<float, 3, 1>;
using Vector6 = Eigen::Matrix<float, 6, 1>;

// The rotation vector w and the translation u of a pose's logarithm, shared by log() and
// log_vee() so that the vector form needs no 4x4 matrix.
struct LogParts {
  Matrix3 W;
  Vector3 u;
};

// V^-1 * t for V^-1 = -0.5*W + (c*W)*W + I, element by element: log()'s own float V^-1, whose
// bits are fixed (Log() takes log_kernels.hpp's double one). W's diagonal is zero, so of each
// element of (c*W)*W only the products off it are formed (one off the diagonal, two on it, added
// in Eigen's order) and the identity is added on the diagonal only: every non-zero element comes
// out with the bits of the full matrix expression; only the sign of a zero may differ.
Vector3 inverse_left_jacobian_times(const Matrix3& W, float c, const Vector3& t) {
  const float cW01 = c * W(0, 1), cW02 = c * W(0, 2), cW10 = c * W(1, 0);
  const float cW12 = c * W(1, 2), cW20 = c * W(2, 0), cW21 = c * W(2, 1);
  const float v00 = (cW01 * W(1, 0) + cW02 * W(2, 0)) + 1.0f;
  const float v11 = (cW10 * W(0, 1) + cW12 * W(2, 1)) + 1.0f;
  const float v22 = (cW20 * W(0, 2) + cW21 * W(1, 2)) + 1.0f;
  const float v01 = -0.5f * W(0, 1) + cW02 * W(2, 1);
  const float v02 = -0.5f * W(0, 2) + cW01 * W(1, 2);
  const float v10 = -0.5f * W(1, 0) + cW12 * W(2, 0);
  const float v12 = -0.5f * W(1, 2) + cW10 * W(0, 2);
  const float v20 = -0.5f * W(2, 0) + cW21 * W(1, 0);
  const float v21 = -0.5f * W(2, 1) + cW20 * W(0, 1);
  return Vector3(v00 * t(0) + (v01 * t(1) + v02 * t(2)), v10 * t(0) + (v11 * t(1) + v12 * t(2)),
                 v20 * t(0) + (v21 * t(1) + v22 * t(2)));
}

LogParts log_parts(const Matrix3& R, const Vector3& t) {
  double theta = 0.0;
  LogParts parts;
  parts.W = SO3(R).log(&theta);
  // A NaN angle (non-finite R) fails the test and keeps t as it is.
  if (theta > detail::kExpSmallAngle) {
    double sin_theta, cos_theta;
    ::sincos(theta, &sin_theta, &cos_theta);
    const float c = static_cast<float>(((1.0 / theta) / theta) *
                                       (1.0 - (0.5 * sin_theta) / ((1.0 - cos_theta) / theta)));
    parts.u = inverse_left_jacobian_times(parts.W, c, t);
  } else {
    parts.u = t;
  }
  return parts;
}

// Writes T = [R t; 0 0 0 1] and the members R and t from one pose.
void store_pose(const kernels::Pose<kernels::Col>& pose, Matrix4& T, Matrix3& R, Vector3& t) {
  kernels::store(kernels::homogeneous(pose), T);
  kernels::store(pose.R, R);
  kernels::store(pose.t, t);
}

// Writes T and copies its blocks into R and t.
void assign_matrix(const kernels::Mat4<kernels::Col>& C, Matrix4& T, Matrix3& R, Vector3& t) {
  kernels::store(C, T);
  kernels::store(kernels::Mat3<kernels::Col>{{C.col[0], C.col[1], C.col[2]}}, R);
  kernels::store(C.col[3], t);
}

}  // namespace

// Four column loads feed T and, shuffled, R and t: fewer memory operations than copying R's
// and t's columns out of M again.
SE3::SE3(const Eigen::Matrix<float, 4, 4>& M) { assign_matrix(kernels::load(M), T_, R_, t_); }

SE3::SE3(const Eigen::Matrix<float, 6, 1>& xi) { store_pose(kernels::twist_exp(xi), T_, R_, t_); }

KELNA_FLATTEN Eigen::Quaternion<float> SE3::quaternion() const { return detail::unit_quaternion(R_); }

Eigen::Matrix<float, 6, 6> SE3::adjoint() const {
  Eigen::Matrix<float, 6, 6> A;
  A.topLeftCorner<3, 3>() = R_;
  A.topRightCorner<3, 3>().setZero();
  A.bottomLeftCorner<3, 3>() = kernels::to_eigen(kernels::hat_product(kernels::load(t_), kernels::load(R_)));
  A.bottomRightCorner<3, 3>() = R_;
  return A;
}

void SE3::exp(const Eigen::Matrix<float, 4, 4>& M) {
  // Everything is read before anything is written: M may be our own T_ through ref2T().
  // Row 3 of M is not read into the arithmetic: lane 3 of every column is cleared.
  const float* m = M.data();
  const kernels::Mat3<kernels::Col> Omega{
      {kernels::load_column3_of4(m), kernels::load_column3_of4(m + 4), kernels::load_column3_of4(m + 8)}};
  const kernels::Col w{-M(1, 2), M(0, 2), -M(0, 1), 0.0f};
  const kernels::Col rho = kernels::load_column3_of4(m + 12);
  store_pose(kernels::twist_exp(Omega, w, rho), T_, R_, t_);
}

Eigen::Matrix<float, 4, 4> SE3::log() const {
  const LogParts parts = log_parts(R_, T_.topRightCorner<3, 1>());
  Matrix4 L;
  L.topLeftCorner<3, 3>() = parts.W;
  L.topRightCorner<3, 1>() = parts.u;
  L.row(3).setZero();
  return L;
}

Eigen::Matrix<float, 6, 1> SE3::log_vee() const {
  const LogParts parts = log_parts(R_, T_.topRightCorner<3, 1>());
  const Vector3 w = SO3::vee(parts.W);
  Vector6 xi;
  xi << w(0), w(1), w(2), parts.u(0), parts.u(1), parts.u(2);
  return xi;
}

KELNA_FLATTEN Eigen::Matrix<float, 6, 1> SE3::Log(const SE3& T) {
  const Vector3 w = detail::rotation_vector(T.R_);
  const Vector3 u = detail::log_translation<float>(w, T.T_.topRightCorner<3, 1>());
  Vector6 xi;
  xi << w(0), w(1), w(2), u(0), u(1), u(2);
  return xi;
}

double SE3::distance(const SE3& other) const {
  return static_cast<double>((*this * other.inverse()).log_vee().norm());
}

void SE3::update(const Eigen::Matrix<float, 6, 1>& delta) {
  const kernels::Mat4<kernels::Col> D = kernels::homogeneous(kernels::twist_exp(delta));
  assign_matrix(kernels::product(D, kernels::load(T_)), T_, R_, t_);
}

void SE3::updateRhs(const Eigen::Matrix<float, 6, 1>& delta) {
  const kernels::Mat4<kernels::Col> D = kernels::homogeneous(kernels::twist_exp(delta));
  assign_matrix(kernels::product(kernels::load(T_), D), T_, R_, t_);
}

std::ostream& operator<<(std::ostream& out, const SE3& T) { return out << T.T_; }

void SE3::print() const { std::cout << *this << std::endl; }

void SE3::print_lie() const { std::cout << log_vee() << std::endl; }

SE3 SE3::normalized() const { return SE3(SO3(R_).normalized(), t_); }

KELNA_FLATTEN Eigen::Matrix<float, 6, 6> SE3::Jr(const Eigen::Matrix<float, 6, 1>& xi) {
  return detail::left_jacobian_d(Vector6(-xi)).cast<float>();
}

KELNA_FLATTEN Eigen::Matrix<float, 6, 6> SE3::Jl(const Eigen::Matrix<float, 6, 1>& xi) {
  return detail::left_jacobian_d(xi).cast<float>();
}

KELNA_FLATTEN Eigen::Matrix<float, 6, 6> SE3::Jr_inv(const Eigen::Matrix<float, 6, 1>& xi) {
  return detail::left_jacobian_inverse_d(Vector6(-xi)).cast<float>();
}

KELNA_FLATTEN Eigen::Matrix<float, 6, 6> SE3::Jl_inv(const Eigen::Matrix<float, 6, 1>& xi) {
  return detail::left_jacobian_inverse_d(xi).cast<float>();
}

Eigen::Matrix<float, 6, 1> SE3::rminus(const SE3& a, const SE3& b, Eigen::Matrix<float, 6, 6>* J_a,
                                       Eigen::Matrix<float, 6, 6>* J_b) {
  const Vector6 tau = Log(b.inverse() * a);
  detail::right_difference_jacobians(tau, J_a, J_b);
  return tau;
}

Eigen::Matrix<float, 6, 1> SE3::lminus(const SE3& a, const SE3& b, Eigen::Matrix<float, 6, 6>* J_a,
                                       Eigen::Matrix<float, 6, 6>* J_b) {
  const Vector6 tau = Log(a * b.inverse());
  // b's adjoint as adjoint() builds it, in double.
  detail::left_difference_jacobians(tau, detail::adjoint_d(b.R_.cast<double>(), b.t_.cast<double>()), J_a, J_b);
  return tau;
}

Eigen::Matrix<float, 3, 1> SE3::act(const Eigen::Matrix<float, 3, 1>& p, Eigen::Matrix<float, 3, 6>* J_out_T,
                                   Eigen::Matrix<float, 3, 3>* J_out_p) const {
  if (J_out_T) {
    detail::act_jacobian(R_, p, J_out_T->leftCols<3>());
    J_out_T->rightCols<3>() = R_;
  }
  if (J_out_p) *J_out_p = R_;
  return transform(p);
}

SE3 SE3::compose(const SE3& a, const SE3& b, Eigen::Matrix<float, 6, 6>* J_out_a, Eigen::Matrix<float, 6, 6>* J_out_b) {
  if (J_out_a) *J_out_a = detail::inverse_adjoint_d(b.R_, b.t_).cast<float>();
  if (J_out_b) J_out_b->setIdentity();
  return a * b;
}

SE3 SE3::inverse(Eigen::Matrix<float, 6, 6>* J_out_self) const {
  if (J_out_self) *J_out_self = -adjoint();
  return inverse();
}

SE3 SE3::between(const SE3& a, const SE3& b, Eigen::Matrix<float, 6, 6>* J_out_a, Eigen::Matrix<float, 6, 6>* J_out_b) {
  // b^-1 a from the widened members, so that J_a is rounded once.
  if (J_out_a) *J_out_a = detail::between_jacobian_d(a.R_, a.t_, b.R_, b.t_).cast<float>();
  if (J_out_b) J_out_b->setIdentity();
  return a.inverse() * b;
}

SE3 SE3::interpolate(const SE3& a, const SE3& b, float s) { return a * Exp(s * Log(a.inverse() * b)); }

}  // namespace KELNA
