#pragma once

// Internal to the library: the accurate logarithms SO3::Log and SE3::Log, step by step. The
// arithmetic steps are function templates over their lane type (kernels.hpp): the single
// operations run them on float and double, the batch functions on one element per SIMD lane,
// so both run the same IEEE operations in the same order. The per-element choices (Shepperd's
// case, the sign of w, |v| = 0, series or closed form) and the libm calls stay with the callers:
// a branch in the single operations, a select in the batch functions.

#include <Eigen/Core>
#include <cmath>
#include <limits>
#include <type_traits>

#include "jacobians.hpp"
#include "kernels.hpp"
#include "precision.hpp"

namespace KELNA {
namespace detail {

// A quaternion of a rotation scaled by four times its largest component q_k: (w', v') =
// 4 q_k (w, x, y, z). Its own entry 4 q_k^2 is 1 plus the largest of trace, 2 R00 - trace,
// 2 R11 - trace, 2 R22 - trace (at least 1 for a rotation), so nothing is divided by a small
// number, and every entry is one float sum or difference of R's elements.
template <typename S>
struct ScaledQuaternion {
  S w;
  S x, y, z;
};

// Shepperd's four candidates, one for each of trace, R00, R11, R22 being the largest; the first
// largest is chosen on a tie, compared in float. The off-diagonal pairs give 4 w x = R21 - R12,
// 4 w y = R02 - R20, 4 w z = R10 - R01, 4 y z = R12 + R21, 4 x z = R02 + R20, 4 x y = R01 + R10.
// at(r, c) reads element (r, c) of R. Each candidate is computed on its own, so that only the
// chosen one's sums run: another one's may overflow (and then subtract infinities) where the
// chosen one stays finite.
enum class Shepperd { kTrace, kR00, kR11, kR22 };

// r00 + (r11 + r22), the sum the choice compares.
template <typename S, typename At>
S shepperd_trace(At at) {
  return at(0, 0) + (at(1, 1) + at(2, 2));
}

template <Shepperd K, typename S, typename At>
ScaledQuaternion<S> shepperd_case(At at) {
  const S one = kernels::Lane<S>::constant(1.0f);
  const S r00 = at(0, 0), r11 = at(1, 1), r22 = at(2, 2);
  if constexpr (K == Shepperd::kTrace) {
    return {one + shepperd_trace<S>(at), at(2, 1) - at(1, 2), at(0, 2) - at(2, 0), at(1, 0) - at(0, 1)};
  } else if constexpr (K == Shepperd::kR00) {
    return {at(2, 1) - at(1, 2), one + (r00 - (r11 + r22)), at(0, 1) + at(1, 0), at(0, 2) + at(2, 0)};
  } else if constexpr (K == Shepperd::kR11) {
    return {at(0, 2) - at(2, 0), at(0, 1) + at(1, 0), one + (r11 - (r00 + r22)), at(1, 2) + at(2, 1)};
  } else {
    return {at(1, 0) - at(0, 1), at(0, 2) + at(2, 0), at(1, 2) + at(2, 1), one + (r22 - (r00 + r11))};
  }
}

template <typename T>
ScaledQuaternion<T> scaled_quaternion(const Eigen::Matrix<T, 3, 3>& R) {
  const auto at = [&](int r, int c) { return R(r, c); };
  const T trace = shepperd_trace<T>(at);
  const T r00 = R(0, 0), r11 = R(1, 1), r22 = R(2, 2);
  if (trace >= r00 && trace >= r11 && trace >= r22) return shepperd_case<Shepperd::kTrace, T>(at);
  if (r00 >= r11 && r00 >= r22) return shepperd_case<Shepperd::kR00, T>(at);
  if (r11 >= r22) return shepperd_case<Shepperd::kR11, T>(at);
  return shepperd_case<Shepperd::kR22, T>(at);
}

// x^2 + (y^2 + z^2), Eigen's order of a three-term squared norm.
template <typename D>
D squared_norm(const D& x, const D& y, const D& z) {
  return x * x + (y * y + z * z);
}

// The factor 2 atan2(|v|, w) / |v| of theta * v/|v|, from |v| > 0 and atan2(|v|, w); at |v| = 0
// its limit 2 / w.
template <typename D>
D rotation_factor(const D& n, const D& atan2_n_w) {
  return WideLane<D>::constant(2.0) * atan2_n_w / n;
}
template <typename D>
D rotation_factor_limit(const D& w) {
  return WideLane<D>::constant(2.0) / w;
}

// theta * v/|v| = (2 atan2(|v|, w) / |v|) * v for the quaternion (w, v) in any positive scale,
// with w made non-negative first (q and -q are one rotation), so theta lies in [0, pi]. |v|,
// atan2 and the quotient run in double (of floats widened: the squares never underflow), the
// factor is rounded to T once and scales v in T. At |v| = 0 the factor is its limit 2 / w.
template <typename T>
Eigen::Matrix<T, 3, 1> rotation_vector(ScaledQuaternion<T> q) {
  if (q.w < T(0)) q = {-q.w, -q.x, -q.y, -q.z};
  const double x = q.x, y = q.y, z = q.z, w = q.w;
  const double n = std::sqrt(squared_norm(x, y, z));
  const double factor = n > 0.0 ? rotation_factor(n, std::atan2(n, w)) : rotation_factor_limit(w);
  const T f = static_cast<T>(factor);
  return Eigen::Matrix<T, 3, 1>(f * q.x, f * q.y, f * q.z);
}

// SO3::Log (SO3d::Log) of the matrix R; NaN for a matrix with a non-finite element.
template <typename T>
Eigen::Matrix<T, 3, 1> rotation_vector(const Eigen::Matrix<T, 3, 3>& R) {
  if (!R.allFinite()) return Eigen::Matrix<T, 3, 1>::Constant(std::numeric_limits<T>::quiet_NaN());
  return rotation_vector(scaled_quaternion(R));
}

// c of V^-1 = I - W/2 + c W^2, W = hat(w), from theta^2 = |w|^2, in double: for theta < 0.5 the
// series 1/12 + theta^2/720 + theta^4/30240 + theta^6/1209600 in Horner form, otherwise
// (1 - (theta/2) / tan(theta/2)) / theta^2 from half = theta/2 and tan(half).
template <typename D>
D inverse_jacobian_series(const D& theta2) {
  using K = WideLane<D>;
  return K::constant(1.0 / 12.0) +
         theta2 * (K::constant(1.0 / 720.0) +
                   theta2 * (K::constant(1.0 / 30240.0) + theta2 * K::constant(1.0 / 1209600.0)));
}
template <typename D>
D inverse_jacobian_closed(const D& theta2, const D& half, const D& tan_half) {
  return (WideLane<D>::constant(1.0) - half / tan_half) / theta2;
}

// One libm call above 0.5 rad: tan in double.
inline double inverse_jacobian_coefficient(double theta2) {
  if (theta2 < kInverseJacobianSeriesAngle * kInverseJacobianSeriesAngle) return inverse_jacobian_series(theta2);
  const double half = 0.5 * std::sqrt(theta2);
  return inverse_jacobian_closed(theta2, half, std::tan(half));
}

// u = V^-1 t = (t - 0.5 (w x t)) + c (w x (w x t)), each cross-product component one product
// difference, in double.
template <typename D>
void inverse_jacobian_times(const D (&w)[3], const D (&t)[3], const D& c, D (&u)[3]) {
  const D half = WideLane<D>::constant(0.5);
  const D a0 = w[1] * t[2] - w[2] * t[1], a1 = w[2] * t[0] - w[0] * t[2], a2 = w[0] * t[1] - w[1] * t[0];
  const D b0 = w[1] * a2 - w[2] * a1, b1 = w[2] * a0 - w[0] * a2, b2 = w[0] * a1 - w[1] * a0;
  u[0] = (t[0] - half * a0) + c * b0;
  u[1] = (t[1] - half * a1) + c * b1;
  u[2] = (t[2] - half * a2) + c * b2;
}

// The translation u of SE3::Log (SE3d::Log): V^-1 t in double on the (widened) components, each
// component rounded to T once. For float, theta^2 = w0^2 + (w1^2 + w2^2) and c from the series
// to theta^6 below 0.5 rad, exact to float; for double, c from the Jacobians' kernel (its
// series through t^8 below 0.1 rad). Near pi the terms are larger than t and would each add
// their own float rounding; the same w feeds theta, so V(w) u returns t for the very w it is given.
template <typename T>
Eigen::Matrix<T, 3, 1> log_translation(const Eigen::Matrix<T, 3, 1>& w, const Eigen::Matrix<T, 3, 1>& t) {
  const double wd[3] = {w(0), w(1), w(2)}, td[3] = {t(0), t(1), t(2)};
  double c;
  if constexpr (std::is_same<T, float>::value) {
    c = inverse_jacobian_coefficient(squared_norm(wd[0], wd[1], wd[2]));
  } else {
    c = inverse_c_d(std::sqrt(squared_norm(wd[0], wd[1], wd[2])));
  }
  double u[3];
  inverse_jacobian_times(wd, td, c, u);
  return Eigen::Matrix<T, 3, 1>(static_cast<T>(u[0]), static_cast<T>(u[1]), static_cast<T>(u[2]));
}

}  // namespace detail
}  // namespace KELNA
