#include "kelna/so3.hpp"

#include <cmath>
#include <iostream>
#include <limits>

#include "kernels.hpp"

namespace KELNA {

const Eigen::Matrix<float, 3, 3> Eye3 = Eigen::Matrix<float, 3, 3>::Identity();

namespace {

using Matrix3 = Eigen::Matrix<float, 3, 3>;
using Vector3 = Eigen::Matrix<float, 3, 1>;

// log(): cosines this close to +-1 are the identity and the half turn.
constexpr double kLogCosineLimit = 0.999999999;
constexpr double kPi = 3.141592653589793;
// yaw(): a first column this short points straight up or down and has no heading.
constexpr double kYawMinProjection = 1e-6;

// Column i of I + (R + R^T)/2, i the largest diagonal element (the lowest index on a tie).
Vector3 half_turn_axis(const Matrix3& R) {
  const float s01 = (R(0, 1) + R(1, 0)) * 0.5f;
  const float s02 = (R(0, 2) + R(2, 0)) * 0.5f;
  const float s12 = (R(1, 2) + R(2, 1)) * 0.5f;
  if (R(0, 0) >= R(1, 1) && R(0, 0) >= R(2, 2)) return Vector3(1.0f + R(0, 0), s01, s02);
  if (R(1, 1) >= R(2, 2)) return Vector3(s01, 1.0f + R(1, 1), s12);
  return Vector3(s02, s12, 1.0f + R(2, 2));
}

}  // namespace

SO3::SO3(const Eigen::Matrix<float, 3, 1>& w) { kernels::store(kernels::rotation_exp(kernels::load(w)), R_); }

void SO3::exp(const Eigen::Matrix<float, 3, 3>& Omega) {
  const kernels::RotationCoefficients c = kernels::rotation_coefficients(-Omega(1, 2), Omega(0, 2), -Omega(0, 1));
  kernels::store(kernels::rotation_exp(kernels::load(Omega), c), R_);
}

Eigen::Matrix<float, 3, 3> SO3::hat(const Eigen::Matrix<float, 3, 1>& v) {
  return kernels::to_eigen(kernels::hat<kernels::Col>(v(0), v(1), v(2)));
}

// A NaN angle or axis makes every element NaN, since the zero diagonal of K times NaN is NaN.
SO3 SO3::Exp(const Eigen::Matrix<float, 3, 1>& w) {
  const float theta = w.norm();
  // Written as "not above" so that a NaN angle goes on to the closed form and comes out NaN.
  if (static_cast<double>(theta) <= kernels::kExpVectorSmallAngle) return SO3(Eye3);
  const kernels::AxisCoefficients c = kernels::axis_coefficients(theta);
  return SO3(kernels::to_eigen(kernels::rotation_about_axis(kernels::load(w), theta, c.sin_angle, c.one_minus_cos)));
}

SO3 SO3::Exp(const Eigen::Matrix<float, 3, 1>& w, const float& dt) {
  const float theta = w.norm();
  // The threshold is on |w|, not |w*dt|; a NaN angle goes on to the closed form.
  if (static_cast<double>(theta) <= kernels::kExpSmallAngle) return SO3(Eye3);
  const kernels::AxisCoefficients c = kernels::axis_coefficients(theta * dt);
  return SO3(kernels::to_eigen(kernels::rotation_about_axis(kernels::load(w), theta, c.sin_angle, c.one_minus_cos)));
}

Eigen::Matrix<float, 3, 3> SO3::Exp_m3(const Eigen::Matrix<float, 3, 1>& w, const float& dt) {
  const kernels::Col phi{w(0) * dt, w(1) * dt, w(2) * dt, 0.0f};
  const kernels::SeriesCoefficients c = kernels::exp_m3_coefficients(phi[0], phi[1], phi[2]);
  return kernels::to_eigen(kernels::rodrigues(kernels::hat(phi), c.A, c.B));
}

KELNA_FLATTEN Eigen::Matrix<float, 3, 3> detail::rotation_log(const Eigen::Matrix<float, 3, 3>& R,
                                                              double* theta) {
  // A NaN or an infinity would otherwise pass for the identity or a half turn.
  if (!R.allFinite()) {
    if (theta) *theta = std::numeric_limits<double>::quiet_NaN();
    return Matrix3::Constant(std::numeric_limits<float>::quiet_NaN());
  }
  const float trace_minus_one = R(1, 1) + R(2, 2) + R(0, 0) - 1.0f;
  const double cos_angle = static_cast<double>(trace_minus_one) * 0.5;
  double angle;
  Matrix3 W;
  if (cos_angle > -kLogCosineLimit && cos_angle < kLogCosineLimit) {
    angle = std::acos(cos_angle);
    const float k = static_cast<float>(0.5 * angle / std::sin(angle));
    W = (R - R.transpose()) * k;
  } else if (cos_angle >= kLogCosineLimit) {
    angle = 0.0;
    W.setZero();
  } else {
    angle = kPi;
    const Vector3 u = half_turn_axis(R);
    const float n = u.norm();
    const Vector3 w = n > 0.0f ? Vector3(static_cast<float>(kPi / static_cast<double>(n)) * u)
                               : Vector3::Zero();
    W = SO3::hat(w);
  }
  if (theta) *theta = angle;
  return W;
}

Eigen::Matrix<float, 3, 3> SO3::log(double* theta) const { return detail::rotation_log(R_, theta); }

KELNA_FLATTEN Eigen::Matrix<float, 3, 1> SO3::log_vee() const { return vee(detail::rotation_log(R_, nullptr)); }

KELNA_FLATTEN float SO3::distance(const SO3& other) const { return (*this * other.inverse()).log_vee().norm(); }

void SO3::update(const Eigen::Matrix<float, 3, 1>& w) {
  const kernels::Mat3<kernels::Col> dR = kernels::rotation_exp(kernels::load(w));
  kernels::store(kernels::product(dR, kernels::load(R_)), R_);
}

void SO3::updateRhs(const Eigen::Matrix<float, 3, 1>& w) {
  const kernels::Mat3<kernels::Col> dR = kernels::rotation_exp(kernels::load(w));
  kernels::store(kernels::product(kernels::load(R_), dR), R_);
}

KELNA_FLATTEN Eigen::Quaternion<float> detail::rotation_quaternion(const Eigen::Matrix<float, 3, 3>& R) {
  return Eigen::Quaternion<float>(R).normalized();
}

Eigen::Quaternion<float> SO3::quaternion() const { return detail::rotation_quaternion(R_); }

KELNA_FLATTEN Eigen::Matrix<float, 4, 1> SO3::coeffs() const { return Eigen::Quaternion<float>(R_).coeffs(); }

KELNA_FLATTEN float SO3::yaw() const {
  const float n = std::sqrt(R_(0, 0) * R_(0, 0) + R_(1, 0) * R_(1, 0));
  if (static_cast<double>(n) < kYawMinProjection) return 0.0f;
  return static_cast<float>(std::atan2(static_cast<double>(R_(1, 0)), static_cast<double>(R_(0, 0))));
}

void SO3::print() const { std::cout << R_ << std::endl; }

void SO3::print_lie() const { std::cout << log_vee() << std::endl; }

}  // namespace KELNA
