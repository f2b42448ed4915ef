#pragma once

// Internal to the library: the accurate logarithms SO3::Log and SE3::Log, step by step. Each
// function is branch-light and names the precision of every step, so that a kernel holding one
// element per SIMD lane can run the same IEEE operations in the same order (selects in place of
// the branches, the same sums and roundings).

#include <Eigen/Core>
#include <cmath>
#include <limits>

namespace KELNA {
namespace detail {

// A quaternion of a rotation scaled by four times its largest component q_k: (w', v') =
// 4 q_k (w, x, y, z). Its own entry 4 q_k^2 is 1 plus the largest of trace, 2 R00 - trace,
// 2 R11 - trace, 2 R22 - trace (at least 1 for a rotation), so nothing is divided by a small
// number, and every entry is one float sum or difference of R's elements.
struct ScaledQuaternion {
  float w;
  float x, y, z;
};

// Shepperd's choice of the largest of trace, R00, R11, R22 (the first on a tie; compared in
// float). The off-diagonal pairs give 4 w x = R21 - R12, 4 w y = R02 - R20, 4 w z = R10 - R01,
// 4 y z = R12 + R21, 4 x z = R02 + R20, 4 x y = R01 + R10.
inline ScaledQuaternion scaled_quaternion(const Eigen::Matrix<float, 3, 3>& R) {
  const float d0 = R(2, 1) - R(1, 2), d1 = R(0, 2) - R(2, 0), d2 = R(1, 0) - R(0, 1);
  const float p0 = R(1, 2) + R(2, 1), p1 = R(0, 2) + R(2, 0), p2 = R(0, 1) + R(1, 0);
  const float r00 = R(0, 0), r11 = R(1, 1), r22 = R(2, 2);
  const float trace = r00 + (r11 + r22);
  if (trace >= r00 && trace >= r11 && trace >= r22) return {1.0f + trace, d0, d1, d2};
  if (r00 >= r11 && r00 >= r22) return {d0, 1.0f + (r00 - (r11 + r22)), p2, p1};
  if (r11 >= r22) return {d1, p2, 1.0f + (r11 - (r00 + r22)), p0};
  return {d2, p1, p0, 1.0f + (r22 - (r00 + r11))};
}

// theta * v/|v| = (2 atan2(|v|, w) / |v|) * v for the quaternion (w, v) in any positive scale,
// with w made non-negative first (q and -q are one rotation), so theta lies in [0, pi]. |v|,
// atan2 and the quotient run in double (widened floats: the squares never underflow), the factor
// is rounded to float once and scales v in float. At |v| = 0 the factor is its limit 2 / w.
inline Eigen::Matrix<float, 3, 1> rotation_vector(ScaledQuaternion q) {
  if (q.w < 0.0f) q = {-q.w, -q.x, -q.y, -q.z};
  const double x = q.x, y = q.y, z = q.z, w = q.w;
  const double n = std::sqrt(x * x + (y * y + z * z));
  const double factor = n > 0.0 ? 2.0 * std::atan2(n, w) / n : 2.0 / w;
  const float f = static_cast<float>(factor);
  return Eigen::Matrix<float, 3, 1>(f * q.x, f * q.y, f * q.z);
}

// SO3::Log of the matrix R; NaN for a matrix with a non-finite element.
inline Eigen::Matrix<float, 3, 1> rotation_vector(const Eigen::Matrix<float, 3, 3>& R) {
  if (!R.allFinite()) return Eigen::Matrix<float, 3, 1>::Constant(std::numeric_limits<float>::quiet_NaN());
  return rotation_vector(scaled_quaternion(R));
}

// Below this angle the closed form of c cancels (1 - (theta/2) cot(theta/2) ~ theta^2 / 12); its
// series to theta^6 is then exact to 1e-9, far below float rounding.
constexpr double kInverseJacobianSeriesAngle = 0.5;

// c of V^-1 = I - W/2 + c W^2, W = hat(w), from theta^2 = |w|^2, in double:
// c = (1 - (theta/2) / tan(theta/2)) / theta^2, or for theta < 0.5 its series
// 1/12 + theta^2/720 + theta^4/30240 + theta^6/1209600 in Horner form. One libm call above
// 0.5 rad: tan in double.
inline double inverse_jacobian_coefficient(double theta2) {
  if (theta2 < kInverseJacobianSeriesAngle * kInverseJacobianSeriesAngle) {
    return 1.0 / 12.0 + theta2 * (1.0 / 720.0 + theta2 * (1.0 / 30240.0 + theta2 * (1.0 / 1209600.0)));
  }
  const double half = 0.5 * std::sqrt(theta2);
  return (1.0 - half / std::tan(half)) / theta2;
}

// The translation u of SE3::Log: V^-1 t = (t - 0.5 (w x t)) + c (w x (w x t)) in double on the widened float components
// (each cross-product component one product difference, theta^2 = w0^2 + (w1^2 + w2^2)), each
// component rounded to float once. Near pi the terms are larger than t and would each add their
// own float rounding; the same w feeds theta, so V(w) u returns t for the very w it is given.
inline Eigen::Matrix<float, 3, 1> log_translation(const Eigen::Matrix<float, 3, 1>& w,
                                                         const Eigen::Matrix<float, 3, 1>& t) {
  const double w0 = w(0), w1 = w(1), w2 = w(2), t0 = t(0), t1 = t(1), t2 = t(2);
  const double c = inverse_jacobian_coefficient(w0 * w0 + (w1 * w1 + w2 * w2));
  const double a0 = w1 * t2 - w2 * t1, a1 = w2 * t0 - w0 * t2, a2 = w0 * t1 - w1 * t0;
  const double b0 = w1 * a2 - w2 * a1, b1 = w2 * a0 - w0 * a2, b2 = w0 * a1 - w1 * a0;
  return Eigen::Matrix<float, 3, 1>(static_cast<float>((t0 - 0.5 * a0) + c * b0),
                                    static_cast<float>((t1 - 0.5 * a1) + c * b1),
                                    static_cast<float>((t2 - 0.5 * a2) + c * b2));
}

}  // namespace detail
}  // namespace KELNA
