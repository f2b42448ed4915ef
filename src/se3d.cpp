#include "kelna/se3d.hpp"

#include <cmath>
#include <iostream>
#include <limits>

#include "jacobians.hpp"
#include "kernels.hpp"
#include "log_kernels.hpp"
#include "precision.hpp"

namespace KELNA {

namespace {

using Matrix3 = Eigen::Matrix<double, 3, 3>;
using Matrix4 = Eigen::Matrix<double, 4, 4>;
using Vector3 = Eigen::Matrix<double, 3, 1>;
using Vector6 = Eigen::Matrix<double, 6, 1>;

// Writes T = [R t; 0 0 0 1] and the members R and t from one pose.
void store_pose(const kernels::Pose<kernels::ColD>& pose, Matrix4& T, Matrix3& R, Vector3& t) {
  kernels::store(kernels::homogeneous(pose), T);
  kernels::store(pose.R, R);
  kernels::store(pose.t, t);
}

// Writes T and copies its blocks into R and t.
void assign_matrix(const kernels::Mat4<kernels::Col4D>& C, Matrix4& T, Matrix3& R, Vector3& t) {
  kernels::store(C, T);
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) R(r, c) = C.col[c].e[r];
  }
  for (int r = 0; r < 3; ++r) t(r) = C.col[3].e[r];
}

}  // namespace

SE3d::SE3d(const Eigen::Matrix<double, 6, 1>& xi) { store_pose(kernels::twist_exp(xi), T_, R_, t_); }

Eigen::Quaternion<double> SE3d::quaternion() const { return SO3d(R_).quaternion(); }

Eigen::Matrix<double, 6, 6> SE3d::adjoint() const {
  Eigen::Matrix<double, 6, 6> A;
  A.topLeftCorner<3, 3>() = R_;
  A.topRightCorner<3, 3>().setZero();
  A.bottomLeftCorner<3, 3>() = kernels::to_eigen(kernels::hat_product(kernels::load(t_), kernels::load(R_)));
  A.bottomRightCorner<3, 3>() = R_;
  return A;
}

// Everything is read before anything is written: M may be our own T_ through ref2T().
void SE3d::exp(const Eigen::Matrix<double, 4, 4>& M) {
  const kernels::Mat3<kernels::ColD> Omega{{kernels::load_column<3>(M.data()), kernels::load_column<3>(M.data() + 4),
                                            kernels::load_column<3>(M.data() + 8)}};
  const kernels::ColD w{{-M(1, 2), M(0, 2), -M(0, 1)}};
  store_pose(kernels::twist_exp(Omega, w, kernels::load_column<3>(M.data() + 12)), T_, R_, t_);
}

Eigen::Matrix<double, 4, 4> SE3d::log() const {
  const Vector6 xi = Log(*this);
  Matrix4 L;
  L.topLeftCorner<3, 3>() = SO3d::hat(xi.head<3>());
  L.topRightCorner<3, 1>() = xi.tail<3>();
  L.row(3).setZero();
  return L;
}

Eigen::Matrix<double, 6, 1> SE3d::log_vee() const { return Log(*this); }

KELNA_FLATTEN Eigen::Matrix<double, 6, 1> SE3d::Log(const SE3d& T) {
  const Vector3 w = detail::rotation_vector(T.R_);
  const Vector3 u = detail::log_translation<double>(w, T.T_.topRightCorner<3, 1>());
  Vector6 xi;
  xi << w(0), w(1), w(2), u(0), u(1), u(2);
  return xi;
}

KELNA_FLATTEN double SE3d::distance(const SE3d& other) const { return Log(*this * other.inverse()).norm(); }

void SE3d::update(const Eigen::Matrix<double, 6, 1>& delta) {
  const kernels::Mat4<kernels::Col4D> D = kernels::homogeneous(kernels::twist_exp(delta));
  assign_matrix(kernels::product(D, kernels::load(T_)), T_, R_, t_);
}

void SE3d::updateRhs(const Eigen::Matrix<double, 6, 1>& delta) {
  const kernels::Mat4<kernels::Col4D> D = kernels::homogeneous(kernels::twist_exp(delta));
  assign_matrix(kernels::product(kernels::load(T_), D), T_, R_, t_);
}

std::ostream& operator<<(std::ostream& out, const SE3d& T) { return out << T.T_; }

void SE3d::print() const { std::cout << *this << std::endl; }

void SE3d::print_lie() const { std::cout << log_vee() << std::endl; }

SE3d SE3d::normalized() const { return SE3d(SO3d(R_).normalized(), t_); }

KELNA_FLATTEN Eigen::Matrix<double, 6, 6> SE3d::Jr(const Eigen::Matrix<double, 6, 1>& xi) {
  return detail::left_jacobian_d(Vector6(-xi));
}

KELNA_FLATTEN Eigen::Matrix<double, 6, 6> SE3d::Jl(const Eigen::Matrix<double, 6, 1>& xi) {
  return detail::left_jacobian_d(xi);
}

KELNA_FLATTEN Eigen::Matrix<double, 6, 6> SE3d::Jr_inv(const Eigen::Matrix<double, 6, 1>& xi) {
  return detail::left_jacobian_inverse_d(Vector6(-xi));
}

KELNA_FLATTEN Eigen::Matrix<double, 6, 6> SE3d::Jl_inv(const Eigen::Matrix<double, 6, 1>& xi) {
  return detail::left_jacobian_inverse_d(xi);
}

Eigen::Matrix<double, 6, 1> SE3d::rminus(const SE3d& a, const SE3d& b, Eigen::Matrix<double, 6, 6>* J_a,
                                         Eigen::Matrix<double, 6, 6>* J_b) {
  const Vector6 tau = Log(b.inverse() * a);
  detail::right_difference_jacobians(tau, J_a, J_b);
  return tau;
}

Eigen::Matrix<double, 6, 1> SE3d::lminus(const SE3d& a, const SE3d& b, Eigen::Matrix<double, 6, 6>* J_a,
                                         Eigen::Matrix<double, 6, 6>* J_b) {
  const Vector6 tau = Log(a * b.inverse());
  detail::left_difference_jacobians(tau, detail::adjoint_d(b.R_, b.t_), J_a, J_b);
  return tau;
}

Eigen::Matrix<double, 3, 1> SE3d::act(const Eigen::Matrix<double, 3, 1>& p, Eigen::Matrix<double, 3, 6>* J_out_T,
                                      Eigen::Matrix<double, 3, 3>* J_out_p) const {
  if (J_out_T) {
    detail::act_jacobian(R_, p, J_out_T->leftCols<3>());
    J_out_T->rightCols<3>() = R_;
  }
  if (J_out_p) *J_out_p = R_;
  return transform(p);
}

SE3d SE3d::compose(const SE3d& a, const SE3d& b, Eigen::Matrix<double, 6, 6>* J_out_a,
                   Eigen::Matrix<double, 6, 6>* J_out_b) {
  if (J_out_a) *J_out_a = detail::inverse_adjoint_d(b.R_, b.t_);
  if (J_out_b) J_out_b->setIdentity();
  return a * b;
}

SE3d SE3d::inverse(Eigen::Matrix<double, 6, 6>* J_out_self) const {
  if (J_out_self) *J_out_self = -adjoint();
  return inverse();
}

SE3d SE3d::between(const SE3d& a, const SE3d& b, Eigen::Matrix<double, 6, 6>* J_out_a,
                   Eigen::Matrix<double, 6, 6>* J_out_b) {
  if (J_out_a) *J_out_a = detail::between_jacobian_d(a.R_, a.t_, b.R_, b.t_);
  if (J_out_b) J_out_b->setIdentity();
  return a.inverse() * b;
}

SE3d SE3d::interpolate(const SE3d& a, const SE3d& b, double s) { return a * Exp(s * Log(a.inverse() * b)); }

}  // namespace KELNA
