#pragma once

// The formulas of S2 and S2d, each written once as a template on the scalar: float for S2 (the
// column type kernels::Col, whose results are fixed bit for bit) and double for S2d (plain
// scalar columns). Internal to the library: neither installed nor exported.

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>

#include "jacobians.hpp"
#include "kernels.hpp"
#include "precision.hpp"

namespace KELNA {
namespace s2_kernels {

template <typename T>
using Vector2 = Eigen::Matrix<T, 2, 1>;
template <typename T>
using Vector3 = Eigen::Matrix<T, 3, 1>;
template <typename T>
using Matrix32 = Eigen::Matrix<T, 3, 2>;
template <typename T>
using Matrix23 = Eigen::Matrix<T, 2, 3>;

// What differs between the scalars: the column type of the kernels, its loads and stores, and the
// ordinary range of the normalisation and its path for every other input.
template <typename T>
struct Scalar;

template <>
struct Scalar<float> {
  using C = kernels::Col;
  static C load(const Vector3<float>& v) { return kernels::load(v); }
  static void store(const C& c, Vector3<float>& v) { kernels::store(c, v); }
  static constexpr float kOrdinaryMin = detail::kOrdinaryMinMagnitude;
  static constexpr float kOrdinaryMax = detail::kOrdinaryMaxMagnitude;

  static float to_float_quietly(double x) {
    return std::fabs(x) >= detail::kFloatOverflow ? std::numeric_limits<float>::infinity() : static_cast<float>(x);
  }
  // The float value of v0*v0 + v1*v1 + v2*v2 (left to right) computed in double, so that an
  // overflow raises no floating-point exception: a double holds a float square exactly, and a
  // float operation rounded through double (53 >= 2*24 + 2 bits) is that float operation.
  static float squared_norm_quietly(const Vector3<float>& v) {
    const auto square = [](float x) { return to_float_quietly(static_cast<double>(x) * static_cast<double>(x)); };
    const float s01 = to_float_quietly(static_cast<double>(square(v(0))) + static_cast<double>(square(v(1))));
    return to_float_quietly(static_cast<double>(s01) + static_cast<double>(square(v(2))));
  }
  // Rescale only where the squared norm overflows to infinity or underflows to zero.
  static bool rescales(const Vector3<float>& v, float m, float* s) {
    *s = squared_norm_quietly(v);
    return (*s == 0.0f || std::isinf(*s)) && m > 0.0f && std::isfinite(m);
  }
};

template <>
struct Scalar<double> {
  using C = kernels::Rows<double, 3>;
  static C load(const Vector3<double>& v) { return C{{v(0), v(1), v(2)}}; }
  static void store(const C& c, Vector3<double>& v) { v << c.e[0], c.e[1], c.e[2]; }
  static kernels::Mat3<C> load(const Eigen::Matrix<double, 3, 3>& M) {
    return kernels::Mat3<C>{{load(Vector3<double>(M.col(0))), load(Vector3<double>(M.col(1))), load(Vector3<double>(M.col(2)))}};
  }
  static constexpr double kOrdinaryMin = detail::kOrdinaryMinMagnitudeD;
  static constexpr double kOrdinaryMax = detail::kOrdinaryMaxMagnitudeD;

  // Every finite, non-zero m outside the ordinary range is rescaled; otherwise s is what the sum
  // would give (NaN with a NaN component, infinity with an infinite one, else zero), formed
  // without squaring anything that could overflow.
  static bool rescales(const Vector3<double>& v, double m, double* s) {
    const bool has_nan = std::isnan(v(0)) || std::isnan(v(1)) || std::isnan(v(2));
    *s = has_nan ? std::numeric_limits<double>::quiet_NaN() : std::isinf(m) ? m : 0.0;
    return !has_nan && m > 0.0 && std::isfinite(m);
  }
};

template <typename T>
using Col = typename Scalar<T>::C;

// ---- normalisation -------------------------------------------------------------------------

// The quotients v_i / n; on kernels::Col one four-lane division with the same IEEE quotients
// (lane 3 0 / n = 0).
template <typename T>
Col<T> divided(const Col<T>& v, T n) {
  return v / kernels::broadcast<Col<T>>(n);
}

// The rescaled copy v / m has its largest magnitude 1, so its squared norm lies in [1, 3].
template <typename T>
[[gnu::noinline]] Col<T> normalised_rescaled(const Vector3<T>& v, T m) {
  const Col<T> u = divided<T>(Scalar<T>::load(v), m);
  const T u0 = kernels::get(u, 0), u1 = kernels::get(u, 1), u2 = kernels::get(u, 2);
  return divided<T>(u, std::sqrt(u0 * u0 + u1 * u1 + u2 * u2));
}

// Every input that is not ordinary (below): where its squared norm cannot be summed as it is for
// a finite, non-zero v, v / m (m its largest magnitude) is normalised instead, so that huge and
// tiny directions keep their direction; no overflow exception either way.
template <typename T>
[[gnu::noinline]] Col<T> normalised_extreme(const Vector3<T>& v, T m) {
  T s;
  if (Scalar<T>::rescales(v, m, &s)) return normalised_rescaled<T>(v, m);
  if (!(s > T(0))) return Scalar<T>::load(v);
  return divided<T>(Scalar<T>::load(v), std::sqrt(s));
}

// The squared norm is summed left to right; a zero or NaN one leaves v as it is, so a zero
// direction stays zero instead of turning into NaN. The common case, largest magnitude m in the
// ordinary range, stays inline; the rest takes normalised_extreme().
template <typename T>
Col<T> normalised_columns(const Vector3<T>& v) {
  const T m = std::max(std::fabs(v(0)), std::max(std::fabs(v(1)), std::fabs(v(2))));
  if (!(m >= Scalar<T>::kOrdinaryMin && m <= Scalar<T>::kOrdinaryMax)) return normalised_extreme<T>(v, m);
  const T s = v(0) * v(0) + v(1) * v(1) + v(2) * v(2);
  if (!(s > T(0))) return Scalar<T>::load(v);
  return divided<T>(Scalar<T>::load(v), std::sqrt(s));
}

template <typename T>
Vector3<T> normalised(const Vector3<T>& v) {
  Vector3<T> out;
  Scalar<T>::store(normalised_columns<T>(v), out);
  return out;
}

// vec = length * normalised(direction), each component the product length * u_i. Lane 3 of a
// kernels::Col is multiplied by 0, not by length: an infinite length times its zero would raise
// an exception.
template <typename T>
Vector3<T> on_sphere(T length, const Vector3<T>& direction) {
  Vector3<T> out;
  Scalar<T>::store(kernels::make<Col<T>>(length, length, length) * normalised_columns<T>(direction), out);
  return out;
}

// ---- the members ---------------------------------------------------------------------------

// S2_Bx() of any direction: the members call it with their own vec or another's.
template <typename T>
void tangent_basis(const Vector3<T>& vec, Matrix32<T>& B) {
  const Vector3<T> u = normalised<T>(vec);
  // Compare in double: the float nearest 0.9 must still select the first axis. NaN selects y.
  const bool x_axis = static_cast<double>(std::fabs(u(0))) < detail::kReferenceAxisSwitch;
  // e = u.r is u0 or u1; r - e*u is still formed in full so that zero signs come out as they do.
  const Vector3<T> r = x_axis ? Vector3<T>(T(1), T(0), T(0)) : Vector3<T>(T(0), T(1), T(0));
  const T e = x_axis ? u(0) : u(1);
  const Vector3<T> b1 = normalised<T>(r - e * u);
  B.col(0) = b1;
  B.col(1) = u.cross(b1);
}

// Box-plus with Rotation (SO3 or SO3d): vec <- Exp(B * delta) * vec. The rotation times a vector
// returns a fresh vector, so every component is rotated from the old vec.
template <typename Rotation, typename T>
void update(Vector3<T>& vec, const Vector2<T>& delta) {
  Matrix32<T> B;
  tangent_basis<T>(vec, B);
  vec = Rotation::Exp(B * delta) * vec;
}

// N = c * B^T * hat(vec), c = (1 / length) / length. Row i is (c * b_i)^T * hat(vec): element j
// sums (c * B(k, i)) * H(k, j) over k in Eigen's order, formed as hat(vec)^T * (c * b_i).
template <typename T>
void nx_yy(const Vector3<T>& vec, T length, Matrix23<T>& res) {
  Matrix32<T> B;
  tangent_basis<T>(vec, B);
  const T c = T(1) / length / length;
  const kernels::Mat3<Col<T>> Ht = kernels::transpose(kernels::hat(Scalar<T>::load(vec)));
  const Col<T> cc = kernels::make<Col<T>>(c, c, c);
  for (int i = 0; i < 2; ++i) {
    const Col<T> row = kernels::product(Ht, cc * Scalar<T>::load(Vector3<T>(B.col(i))));
    for (int j = 0; j < 3; ++j) res(i, j) = kernels::get(row, j);
  }
}

// S2_Mx at delta = 0, where R and A are the identity: -(hat(vec) * b_i), the sign flipped after
// each product, so that a sum that cancels to +0 comes out -0.
template <typename T>
void mx_at_zero(const Vector3<T>& vec, const Matrix32<T>& B, Matrix32<T>& res) {
  const Col<T> b1 = Scalar<T>::load(Vector3<T>(B.col(0))), b2 = Scalar<T>::load(Vector3<T>(B.col(1)));
  const kernels::Mat3<Col<T>> H = kernels::hat(Scalar<T>::load(vec));
  Vector3<T> column;
  Scalar<T>::store(kernels::Columns<Col<T>>::neg(kernels::product(H, b1)), column);
  res.col(0) = column;
  Scalar<T>::store(kernels::Columns<Col<T>>::neg(kernels::product(H, b2)), column);
  res.col(1) = column;
}

// d(Exp(B * delta) * vec) / d(delta) = -R * hat(vec) * A^T * B with R = Exp(w) and A = Jl(w),
// w = B * delta, left to right, each product in full: ((-R * H) * A^T) * B.
template <typename T>
void mx(const Vector3<T>& vec, const kernels::Mat3<Col<T>>& R, const kernels::Mat3<Col<T>>& A,
        const Matrix32<T>& B, Matrix32<T>& res) {
  const Col<T> b1 = Scalar<T>::load(Vector3<T>(B.col(0))), b2 = Scalar<T>::load(Vector3<T>(B.col(1)));
  const kernels::Mat3<Col<T>> H = kernels::hat(Scalar<T>::load(vec));
  const kernels::Mat3<Col<T>> P = kernels::product(kernels::product(kernels::negated(R), H), kernels::transpose(A));
  Vector3<T> column;
  Scalar<T>::store(kernels::product(P, b1), column);
  res.col(0) = column;
  Scalar<T>::store(kernels::product(P, b2), column);
  res.col(1) = column;
}

// Box-minus of vec from other (other's tangent basis B), in double from the widened vectors and
// rounded to T once; J, when not null, is d(delta)/d(vec).
template <typename T>
Vector2<T> boxminus(const Vector3<T>& vec, const Vector3<T>& other, Matrix23<T>* J) {
  // Widened floats: neither norm underflows to zero unless its vector is zero.
  const Eigen::Vector3d x = vec.template cast<double>();
  const double norm_x = x.norm(), norm_other = other.template cast<double>().norm();
  if (norm_x == 0.0 || norm_other == 0.0) {
    // A zero point has no direction: the difference is zero either way round, and so is J.
    if (J) J->setZero();
    return Vector2<T>::Zero();
  }
  Matrix32<T> B;
  tangent_basis<T>(other, B);
  const Eigen::Matrix<double, 2, 3> Bt = B.template cast<double>().transpose();
  const Eigen::Vector3d u = other.template cast<double>() / norm_other;
  const Eigen::Vector3d v = x / norm_x;
  const Eigen::Vector3d y = u.cross(v);
  const double s = y.norm(), c = u.dot(v);
  const double t = std::atan2(s, c);
  const detail::SphereDifferenceCoefficients k = detail::sphere_difference_coefficients<detail::kSeriesOf<T>>(t, s, c);
  // Exactly opposite: every tangent axis turns u into v; b1 is the one S2_Bx puts first.
  const bool opposite = s == 0.0 && c < 0.0;
  const Eigen::Vector3d w =
      opposite ? Eigen::Vector3d(t * B.col(0).template cast<double>()) : Eigen::Vector3d(k.g * y);
  if (J) {
    // dw = (g hat(u) + k y (c v - u)^T) dv with dv = (I - v v^T) dx / |x|: hat(u) (I - v v^T)
    // is hat(u) - y v^T, and c v - u is already perpendicular to v.
    const Eigen::Matrix3d dw_dx =
        (k.g * (detail::hat_d(u) - y * v.transpose()) + k.k * y * (c * v - u).transpose()) / norm_x;
    *J = (Bt * dw_dx).template cast<T>();
  }
  return (Bt * w).template cast<T>();
}

// Name(length=L, vec=(x, y, z)) with max_digits10 significant digits (enough to tell every two
// values of T apart), the stream's precision restored.
template <typename T>
std::ostream& print(std::ostream& out, const char* name, T length, const Vector3<T>& vec) {
  const std::streamsize precision = out.precision(std::numeric_limits<T>::max_digits10);
  out << name << "(length=" << length << ", vec=(" << vec.x() << ", " << vec.y() << ", " << vec.z() << "))";
  out.precision(precision);
  return out;
}

}  // namespace s2_kernels
}  // namespace KELNA
