#pragma once

// Internal to the library: the quaternion of a rotation matrix as Eigen's conversion computes it
// (Shoemake's algorithm), then Eigen's normalisation, step by step over a lane type
// (kernels.hpp). SO3::quaternion() runs the steps on float and branches on the case; the batch
// function runs them on one element per SIMD lane and selects, so both give the same bits.

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <cmath>

#include "kernels.hpp"
#include "log_kernels.hpp"

namespace KELNA {
namespace detail {

// The coefficient whose square root is taken: w where the trace is positive, otherwise the one of
// the largest diagonal element (compared strictly, so the earlier one on a tie).
enum class QuaternionRoot { kW, kX, kY, kZ };

// The square root's argument and the three numerators that are then multiplied by 0.5 / root.
template <typename S>
struct QuaternionTerms {
  S radicand, a, b, c;
};

// Eigen's coefficient order.
template <typename S>
struct QuaternionCoeffs {
  S x, y, z, w;
};

// For the root i with j = i + 1, k = j + 1 (mod 3): ((R_ii - R_jj) - R_kk) + 1, and
// a = R_kj - R_jk (for w), b = R_ji + R_ij (for j), c = R_ki + R_ik (for k); for w: trace + 1 and
// the differences R21 - R12, R02 - R20, R10 - R01 (for x, y, z). at(r, c) reads element (r, c).
template <QuaternionRoot K, typename S, typename At>
QuaternionTerms<S> quaternion_terms(At at, const S& trace) {
  const S one = kernels::Lane<S>::constant(1.0f);
  if constexpr (K == QuaternionRoot::kW) {
    return {trace + one, at(2, 1) - at(1, 2), at(0, 2) - at(2, 0), at(1, 0) - at(0, 1)};
  } else if constexpr (K == QuaternionRoot::kX) {
    return {((at(0, 0) - at(1, 1)) - at(2, 2)) + one, at(2, 1) - at(1, 2), at(1, 0) + at(0, 1), at(2, 0) + at(0, 2)};
  } else if constexpr (K == QuaternionRoot::kY) {
    return {((at(1, 1) - at(2, 2)) - at(0, 0)) + one, at(0, 2) - at(2, 0), at(2, 1) + at(1, 2), at(0, 1) + at(1, 0)};
  } else {
    return {((at(2, 2) - at(0, 0)) - at(1, 1)) + one, at(1, 0) - at(0, 1), at(0, 2) + at(2, 0), at(1, 2) + at(2, 1)};
  }
}

// From root = sqrt(radicand): the root's own coefficient 0.5 * root and the others a, b, c times
// 0.5 / root, in the order (own, a, b, c).
template <typename S>
QuaternionTerms<S> quaternion_scaled(const QuaternionTerms<S>& terms, const S& root) {
  const S half = kernels::Lane<S>::constant(0.5f);
  const S f = half / root;
  return {half * root, terms.a * f, terms.b * f, terms.c * f};
}

// The scaled terms in their places: the own one at the root, a at w (at x for the root w), b and
// c at j and k (y and z for w).
template <QuaternionRoot K, typename S>
QuaternionCoeffs<S> quaternion_placed(const QuaternionTerms<S>& s) {
  if constexpr (K == QuaternionRoot::kW) {
    return {s.a, s.b, s.c, s.radicand};
  } else if constexpr (K == QuaternionRoot::kX) {
    return {s.radicand, s.b, s.c, s.a};
  } else if constexpr (K == QuaternionRoot::kY) {
    return {s.c, s.radicand, s.b, s.a};
  } else {
    return {s.b, s.c, s.radicand, s.a};
  }
}

// The squared norm of Eigen's four-float packet reduction: (x^2 + z^2) + (y^2 + w^2).
template <typename S>
S quaternion_squared_norm(const QuaternionCoeffs<S>& q) {
  return (q.x * q.x + q.z * q.z) + (q.y * q.y + q.w * q.w);
}

// q divided coefficient by coefficient by its norm (taken where the squared norm is positive).
template <typename S>
QuaternionCoeffs<S> quaternion_divided(const QuaternionCoeffs<S>& q, const S& norm) {
  return {q.x / norm, q.y / norm, q.z / norm, q.w / norm};
}

template <QuaternionRoot K>
QuaternionCoeffs<float> quaternion_case(const Eigen::Matrix<float, 3, 3>& R, float trace) {
  const QuaternionTerms<float> terms = quaternion_terms<K, float>([&](int r, int c) { return R(r, c); }, trace);
  return quaternion_placed<K>(quaternion_scaled(terms, std::sqrt(terms.radicand)));
}

// Eigen::Quaternion<float>(R): not normalised.
inline QuaternionCoeffs<float> quaternion_of_matrix(const Eigen::Matrix<float, 3, 3>& R) {
  const float trace = shepperd_trace<float>([&](int r, int c) { return R(r, c); });
  if (trace > 0.0f) return quaternion_case<QuaternionRoot::kW>(R, trace);
  const bool y_over_x = R(1, 1) > R(0, 0);
  if (R(2, 2) > (y_over_x ? R(1, 1) : R(0, 0))) return quaternion_case<QuaternionRoot::kZ>(R, trace);
  return y_over_x ? quaternion_case<QuaternionRoot::kY>(R, trace) : quaternion_case<QuaternionRoot::kX>(R, trace);
}

inline Eigen::Quaternion<float> to_quaternion(const QuaternionCoeffs<float>& q) {
  return Eigen::Quaternion<float>(q.w, q.x, q.y, q.z);
}

// Eigen::Quaternion<float>(R).normalized(): left as it is where the squared norm is not positive.
inline Eigen::Quaternion<float> unit_quaternion(const Eigen::Matrix<float, 3, 3>& R) {
  const QuaternionCoeffs<float> q = quaternion_of_matrix(R);
  const float n2 = quaternion_squared_norm(q);
  return to_quaternion(n2 > 0.0f ? quaternion_divided(q, std::sqrt(n2)) : q);
}
// The double classes' unit quaternion: Eigen's conversion of R, divided by its norm where that is
// positive.
inline Eigen::Quaternion<double> unit_quaternion(const Eigen::Matrix<double, 3, 3>& R) {
  return Eigen::Quaternion<double>(R).normalized();
}

}  // namespace detail
}  // namespace KELNA
