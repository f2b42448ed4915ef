#include "kelna/so3.hpp"

#include <Eigen/SVD>
#include <cmath>
#include <iostream>
#include <limits>

#include "jacobians.hpp"
#include "kernels.hpp"
#include "log_kernels.hpp"
#include "precision.hpp"
#include "quaternion_kernels.hpp"

namespace KELNA {

const Eigen::Matrix<float, 3, 3> Eye3 = Eigen::Matrix<float, 3, 3>::Identity();

namespace {

using Matrix3 = Eigen::Matrix<float, 3, 3>;
using Vector3 = Eigen::Matrix<float, 3, 1>;

constexpr double kPi = 3.141592653589793;

// Column i of (R + R^T)/2 - c*I, i the largest diagonal element (the lowest index on a tie): for
// a rotation by theta about the unit axis a, with c = cos(theta), that matrix is (1 - c) a a^T.
// c = -1 gives the half-turn column of I + (R + R^T)/2.
Vector3 symmetric_part_column(const Matrix3& R, float c) {
  const float s01 = (R(0, 1) + R(1, 0)) * 0.5f;
  const float s02 = (R(0, 2) + R(2, 0)) * 0.5f;
  const float s12 = (R(1, 2) + R(2, 1)) * 0.5f;
  if (R(0, 0) >= R(1, 1) && R(0, 0) >= R(2, 2)) return Vector3(R(0, 0) - c, s01, s02);
  if (R(1, 1) >= R(2, 2)) return Vector3(s01, R(1, 1) - c, s12);
  return Vector3(s02, s12, R(2, 2) - c);
}

// The rotation vector theta * a for -0.999999999 < c < -0.99. u = the symmetric-part column
// and v = vee(R - R^T) = 2 sin(theta) a, both in float (c is half a float, exact in float);
// n = |u| and d = u . v in double on the widened components; a = u / n signed so that a . v >= 0,
// theta = atan2(|d|, 2 n c) in double, in (pi/2, pi], and w = float(+-theta / n) * u in float.
Vector3 near_half_turn_log(const Matrix3& R, double c, double& angle) {
  const Vector3 u = symmetric_part_column(R, static_cast<float>(c));
  const Vector3 v(R(2, 1) - R(1, 2), R(0, 2) - R(2, 0), R(1, 0) - R(0, 1));
  const Eigen::Vector3d u_d = u.cast<double>(), v_d = v.cast<double>();
  const double n = std::sqrt(u_d(0) * u_d(0) + (u_d(1) * u_d(1) + u_d(2) * u_d(2)));
  const double d = u_d(0) * v_d(0) + (u_d(1) * v_d(1) + u_d(2) * v_d(2));
  angle = std::atan2(std::abs(d), 2.0 * n * c);
  const float k = static_cast<float>(angle / n);
  return (d < 0.0 ? -k : k) * u;
}

}  // namespace

SO3::SO3(const Eigen::Matrix<float, 3, 1>& w) { kernels::store(kernels::rotation_exp(kernels::load(w)), R_); }

void SO3::exp(const Eigen::Matrix<float, 3, 3>& Omega) {
  const kernels::RotationCoefficients c = kernels::rotation_coefficients(-Omega(1, 2), Omega(0, 2), -Omega(0, 1));
  kernels::store(kernels::rotation_exp(kernels::load(Omega), c), R_);
}

// A NaN angle or axis makes every element NaN, since the zero diagonal of K times NaN is NaN.
SO3 SO3::Exp(const Eigen::Matrix<float, 3, 1>& w) { return SO3(kernels::to_eigen(kernels::axis_rotation(w))); }

SO3 SO3::Exp(const Eigen::Matrix<float, 3, 1>& w, const float& dt) {
  const float theta = w.norm();
  // The threshold is on |w|, not |w*dt|; a NaN angle goes on to the closed form.
  if (static_cast<double>(theta) <= detail::kExpSmallAngle) return SO3(Eye3);
  const kernels::AxisCoefficients c = kernels::axis_coefficients(theta * dt);
  return SO3(kernels::to_eigen(kernels::rotation_about_axis(kernels::load(w), theta, c.sin_angle, c.one_minus_cos)));
}

Eigen::Matrix<float, 3, 3> SO3::Exp_m3(const Eigen::Matrix<float, 3, 1>& w, const float& dt) {
  const kernels::Col phi{w(0) * dt, w(1) * dt, w(2) * dt, 0.0f};
  const kernels::SeriesCoefficients c = kernels::exp_m3_coefficients(phi[0], phi[1], phi[2]);
  return kernels::to_eigen(kernels::rodrigues(kernels::hat(phi), c.A, c.B));
}

KELNA_FLATTEN Eigen::Matrix<float, 3, 3> SO3::log(double* theta) const {
  // A NaN or an infinity would otherwise pass for the identity or a half turn.
  if (!R_.allFinite()) {
    if (theta) *theta = std::numeric_limits<double>::quiet_NaN();
    return Matrix3::Constant(std::numeric_limits<float>::quiet_NaN());
  }
  const float trace_minus_one = R_(1, 1) + R_(2, 2) + R_(0, 0) - 1.0f;
  const double cos_angle = static_cast<double>(trace_minus_one) * 0.5;
  double angle;
  Matrix3 W;
  if (cos_angle >= detail::kLogNearHalfTurnCosine && cos_angle < detail::kLogCosineLimit) {
    angle = std::acos(cos_angle);
    const float k = static_cast<float>(0.5 * angle / std::sin(angle));
    W = (R_ - R_.transpose()) * k;
  } else if (cos_angle > -detail::kLogCosineLimit && cos_angle < detail::kLogNearHalfTurnCosine) {
    W = hat(near_half_turn_log(R_, cos_angle, angle));
  } else if (cos_angle >= detail::kLogCosineLimit) {
    angle = 0.0;
    W.setZero();
  } else {
    angle = kPi;
    const Vector3 u = symmetric_part_column(R_, -1.0f);
    const float n = u.norm();
    const Vector3 w = n > 0.0f ? Vector3(static_cast<float>(kPi / static_cast<double>(n)) * u)
                               : Vector3::Zero();
    W = hat(w);
  }
  if (theta) *theta = angle;
  return W;
}

KELNA_FLATTEN Eigen::Matrix<float, 3, 1> SO3::log_vee() const { return vee(log(nullptr)); }

KELNA_FLATTEN float SO3::distance(const SO3& other) const { return (*this * other.inverse()).log_vee().norm(); }

Eigen::Matrix<float, 3, 1> SO3::Log(const SO3& R) { return detail::rotation_vector(R.R_); }

void SO3::update(const Eigen::Matrix<float, 3, 1>& w) {
  const kernels::Mat3<kernels::Col> dR = kernels::rotation_exp(kernels::load(w));
  kernels::store(kernels::product(dR, kernels::load(R_)), R_);
}

void SO3::updateRhs(const Eigen::Matrix<float, 3, 1>& w) {
  const kernels::Mat3<kernels::Col> dR = kernels::rotation_exp(kernels::load(w));
  kernels::store(kernels::product(kernels::load(R_), dR), R_);
}

KELNA_FLATTEN Eigen::Quaternion<float> SO3::quaternion() const { return detail::unit_quaternion(R_); }

KELNA_FLATTEN Eigen::Matrix<float, 4, 1> SO3::coeffs() const {
  return detail::to_quaternion(detail::quaternion_of_matrix(R_)).coeffs();
}

KELNA_FLATTEN float SO3::yaw() const {
  const float n = std::sqrt(R_(0, 0) * R_(0, 0) + R_(1, 0) * R_(1, 0));
  if (static_cast<double>(n) < detail::kYawMinProjection) return 0.0f;
  return static_cast<float>(std::atan2(static_cast<double>(R_(1, 0)), static_cast<double>(R_(0, 0))));
}

std::ostream& operator<<(std::ostream& out, const SO3& R) { return out << R.R_; }

void SO3::print() const { std::cout << *this << std::endl; }

void SO3::print_lie() const { std::cout << log_vee() << std::endl; }

namespace {

// Newton's iteration X <- (g X + X^-T / g) / 2 with Higham's scaling g = sqrt(|X^-1|_F / |X|_F)
// converges quadratically to the orthogonal polar factor of a non-singular X, which for
// det X > 0 is the nearest rotation. It starts only where the determinant is not too small
// relative to the norm (detail::kPolarMinRelativeDeterminant); otherwise the SVD decides.

KELNA_FLATTEN bool polar_factor(Eigen::Matrix3d& X) {
  for (int step = 0; step < detail::kPolarMaxSteps; ++step) {
    const Eigen::Matrix3d X_inv_T = X.inverse().transpose();
    const double g = std::sqrt(X_inv_T.norm() / X.norm());
    const Eigen::Matrix3d next = 0.5 * (g * X + X_inv_T / g);
    const double change = (next - X).norm();
    X = next;
    if (change <= detail::kPolarConverged) return true;
  }
  return false;
}

}  // namespace

namespace detail {

Eigen::Matrix3d nearest_rotation(const Eigen::Matrix3d& M, bool polish_svd) {
  Eigen::Matrix3d X = M;
  // For widened floats neither the determinant nor the cubed norm can overflow or underflow; for
  // doubles beyond about 1e100 or below 1e-100 they may, and the SVD, which scales, decides.
  const double norm = X.norm();
  if (X.determinant() > kPolarMinRelativeDeterminant * (norm * norm * norm) && polar_factor(X) &&
      X.determinant() > 0.0) {
    return X;
  }
  // A reflection or an ill-conditioned or singular matrix. Fixed-size SVD, no allocation; the
  // smallest singular value comes last, so flipping the last column of U gives the nearest
  // rotation. The sign comes from the orthogonal factors, whose determinants are +-1 to rounding
  // whatever the condition of M, not from det M.
  const Eigen::JacobiSVD<Eigen::Matrix3d> svd(M, Eigen::ComputeFullU | Eigen::ComputeFullV);
  Eigen::Matrix3d U = svd.matrixU();
  const Eigen::Matrix3d& V = svd.matrixV();
  if (U.determinant() * V.determinant() < 0.0) U.col(2) = -U.col(2);
  Eigen::Matrix3d X_svd = U * V.transpose();
  // The SVD's factors are orthogonal to about ten ulp; the polar iteration from their product,
  // a rotation already, takes one or two steps to bring it to double rounding.
  if (polish_svd) polar_factor(X_svd);
  return X_svd;
}

}  // namespace detail

SO3 SO3::normalized() const {
  if (!R_.allFinite()) return SO3(Matrix3::Constant(std::numeric_limits<float>::quiet_NaN()));
  return SO3(Matrix3(detail::nearest_rotation(R_.cast<double>(), false).cast<float>()));
}

// Negating a float is exact, so Jr(w) and Jl(-w) are the same computation.
KELNA_FLATTEN Eigen::Matrix<float, 3, 3> SO3::Jr(const Eigen::Matrix<float, 3, 1>& w) {
  return detail::left_jacobian_d(Vector3(-w)).cast<float>();
}

KELNA_FLATTEN Eigen::Matrix<float, 3, 3> SO3::Jl(const Eigen::Matrix<float, 3, 1>& w) {
  return detail::left_jacobian_d(w).cast<float>();
}

KELNA_FLATTEN Eigen::Matrix<float, 3, 3> SO3::Jr_inv(const Eigen::Matrix<float, 3, 1>& w) {
  return detail::left_jacobian_inverse_d(Vector3(-w)).cast<float>();
}

KELNA_FLATTEN Eigen::Matrix<float, 3, 3> SO3::Jl_inv(const Eigen::Matrix<float, 3, 1>& w) {
  return detail::left_jacobian_inverse_d(w).cast<float>();
}

KELNA_FLATTEN Eigen::Matrix<float, 3, 1> SO3::rminus(const SO3& a, const SO3& b, Eigen::Matrix<float, 3, 3>* J_a,
                                                     Eigen::Matrix<float, 3, 3>* J_b) {
  return detail::right_minus(a, b, J_a, J_b);
}

// The adjoint of a rotation is its matrix.
Eigen::Matrix<float, 3, 1> SO3::lminus(const SO3& a, const SO3& b, Eigen::Matrix<float, 3, 3>* J_a,
                                       Eigen::Matrix<float, 3, 3>* J_b) {
  return detail::left_minus(a, b, b.R_.cast<double>(), J_a, J_b);
}

Eigen::Matrix<float, 3, 1> SO3::act(const Eigen::Matrix<float, 3, 1>& p, Eigen::Matrix<float, 3, 3>* J_out_R,
                                   Eigen::Matrix<float, 3, 3>* J_out_p) const {
  if (J_out_R) detail::act_jacobian(R_, p, *J_out_R);
  if (J_out_p) *J_out_p = R_;
  return *this * p;
}

SO3 SO3::compose(const SO3& a, const SO3& b, Eigen::Matrix<float, 3, 3>* J_out_a, Eigen::Matrix<float, 3, 3>* J_out_b) {
  if (J_out_a) *J_out_a = b.R_.transpose();
  if (J_out_b) J_out_b->setIdentity();
  return a * b;
}

SO3 SO3::inverse(Eigen::Matrix<float, 3, 3>* J_out_self) const {
  if (J_out_self) *J_out_self = -R_;
  return inverse();
}

SO3 SO3::between(const SO3& a, const SO3& b, Eigen::Matrix<float, 3, 3>* J_out_a, Eigen::Matrix<float, 3, 3>* J_out_b) {
  if (J_out_a) detail::between_jacobian(a.R_, b.R_, *J_out_a);
  if (J_out_b) J_out_b->setIdentity();
  return a.inverse() * b;
}

SO3 SO3::interpolate(const SO3& a, const SO3& b, float s) { return detail::geodesic(a, b, s); }

}  // namespace KELNA
