#include "kelna/so3.hpp"

#include <cmath>
#include <iostream>
#include <limits>

namespace KELNA {

const Eigen::Matrix<float, 3, 3> Eye3 = Eigen::Matrix<float, 3, 3>::Identity();

namespace {

using Matrix3 = Eigen::Matrix<float, 3, 3>;
using Vector3 = Eigen::Matrix<float, 3, 1>;

// Below these angles the closed forms divide by ~0. exp() falls back to first order, the
// static exponentials to the exact identity.
constexpr double kExpSmallAngle = 1e-12;
constexpr double kExpVectorSmallAngle = 1e-10;
// Exp_m3 compares the squared angle: below 1e-6 (angle 1e-3) the series is exact in float.
constexpr double kExpSeriesSquaredAngle = 1e-6;
// log(): cosines this close to +-1 are the identity and the half turn.
constexpr double kLogCosineLimit = 0.999999999;
constexpr double kPi = 3.141592653589793;
// yaw(): a first column this short points straight up or down and has no heading.
constexpr double kYawMinProjection = 1e-6;

// With Eigen's assertions on, GCC stops inlining Eigen's small fixed-size products; flatten
// inlines them back into the hot functions (same operations in the same order, same bits).
#define KELNA_FLATTEN [[gnu::flatten]]

KELNA_FLATTEN Matrix3 exp_of_skew(const Matrix3& Omega) {
  const Vector3 w = SO3::vee(Omega);
  const double theta = std::sqrt(w.dot(w));
  if (theta < kExpSmallAngle) return Eye3 + Omega;
  double sin_theta, cos_theta;
  ::sincos(theta, &sin_theta, &cos_theta);
  const float a = static_cast<float>(sin_theta / theta);
  const float b = static_cast<float>((1.0 - cos_theta) / theta / theta);
  Matrix3 R = Eye3 + a * Omega;
  R += (b * Omega) * Omega;
  return R;
}

// I + sin(angle)*K + (1 - cos(angle))*K*K about the unit axis w/|w|. A NaN angle or axis makes
// every element NaN, since the zero diagonal of K times NaN is NaN.
KELNA_FLATTEN Matrix3 rotation_about_axis(const Vector3& w, float norm_w, float angle) {
  const Matrix3 K = SO3::hat(w / norm_w);
  float sin_angle, cos_angle;
  ::sincosf(angle, &sin_angle, &cos_angle);
  const float one_minus_cos = static_cast<float>(1.0 - static_cast<double>(cos_angle));
  Matrix3 R = Eye3 + sin_angle * K;
  R += (one_minus_cos * K) * K;
  return R;
}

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

KELNA_FLATTEN SO3::SO3(const Eigen::Matrix<float, 3, 1>& w) : R_(exp_of_skew(hat(w))) {}

KELNA_FLATTEN void SO3::exp(const Eigen::Matrix<float, 3, 3>& Omega) { R_ = exp_of_skew(Omega); }

KELNA_FLATTEN SO3 SO3::Exp(const Eigen::Matrix<float, 3, 1>& w) {
  const float theta = w.norm();
  // Written as "not above" so that a NaN angle goes on to the closed form and comes out NaN.
  if (static_cast<double>(theta) <= kExpVectorSmallAngle) return SO3(Eye3);
  return SO3(rotation_about_axis(w, theta, theta));
}

KELNA_FLATTEN SO3 SO3::Exp(const Eigen::Matrix<float, 3, 1>& w, const float& dt) {
  const float theta = w.norm();
  // The threshold is on |w|, not |w*dt|; a NaN angle goes on to the closed form.
  if (static_cast<double>(theta) <= kExpSmallAngle) return SO3(Eye3);
  return SO3(rotation_about_axis(w, theta, theta * dt));
}

KELNA_FLATTEN Eigen::Matrix<float, 3, 3> SO3::Exp_m3(const Eigen::Matrix<float, 3, 1>& w, const float& dt) {
  const Vector3 phi = w * dt;
  const float theta2 = phi.dot(phi);
  float A, B;
  if (static_cast<double>(theta2) < kExpSeriesSquaredAngle) {
    const float theta4 = theta2 * theta2;
    A = static_cast<float>(1.0 - static_cast<double>(theta2 * 0.16666667f) +
                           static_cast<double>(theta4 * 0.008333334f));
    B = static_cast<float>(0.5 - static_cast<double>(theta2 * 0.041666668f) +
                           static_cast<double>(theta4 * 0.0013888889f));
  } else {
    const double theta = std::sqrt(theta2);
    double sin_theta, cos_theta;
    ::sincos(theta, &sin_theta, &cos_theta);
    A = static_cast<float>(sin_theta / theta);
    B = static_cast<float>((1.0 - cos_theta) / static_cast<double>(theta2));
  }
  const Matrix3 Phi = hat(phi);
  Matrix3 R = Matrix3::Identity() + A * Phi;
  R += (B * Phi) * Phi;
  return R;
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
  if (cos_angle > -kLogCosineLimit && cos_angle < kLogCosineLimit) {
    angle = std::acos(cos_angle);
    const float k = static_cast<float>(0.5 * angle / std::sin(angle));
    W = (R_ - R_.transpose()) * k;
  } else if (cos_angle >= kLogCosineLimit) {
    angle = 0.0;
    W.setZero();
  } else {
    angle = kPi;
    const Vector3 u = half_turn_axis(R_);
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

KELNA_FLATTEN void SO3::update(const Eigen::Matrix<float, 3, 1>& w) { R_ = exp_of_skew(hat(w)) * R_; }

KELNA_FLATTEN void SO3::updateRhs(const Eigen::Matrix<float, 3, 1>& w) { R_ = R_ * exp_of_skew(hat(w)); }

KELNA_FLATTEN Eigen::Quaternion<float> SO3::quaternion() const { return Eigen::Quaternion<float>(R_).normalized(); }

KELNA_FLATTEN Eigen::Matrix<float, 4, 1> SO3::coeffs() const { return Eigen::Quaternion<float>(R_).coeffs(); }

KELNA_FLATTEN float SO3::yaw() const {
  const float n = std::sqrt(R_(0, 0) * R_(0, 0) + R_(1, 0) * R_(1, 0));
  if (static_cast<double>(n) < kYawMinProjection) return 0.0f;
  return static_cast<float>(std::atan2(static_cast<double>(R_(1, 0)), static_cast<double>(R_(0, 0))));
}

void SO3::print() const { std::cout << R_ << std::endl; }

void SO3::print_lie() const { std::cout << log_vee() << std::endl; }

}  // namespace KELNA
