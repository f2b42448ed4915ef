#include "kelna/s2.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>

#include "kelna/so3.hpp"
#include "jacobians.hpp"
#include "kernels.hpp"
#include "precision.hpp"

namespace KELNA {
namespace {

using Matrix3 = Eigen::Matrix<float, 3, 3>;
using Matrix32 = Eigen::Matrix<float, 3, 2>;
using Vector3 = Eigen::Matrix<float, 3, 1>;

float to_float_quietly(double x) {
  return std::fabs(x) >= detail::kFloatOverflow ? std::numeric_limits<float>::infinity() : static_cast<float>(x);
}

// The float value of v0*v0 + v1*v1 + v2*v2 (left to right) computed in double, so that an
// overflow raises no floating-point exception: a double holds a float square exactly, and a float
// operation rounded through double (53 >= 2*24 + 2 bits) is that float operation.
float squared_norm_quietly(const Vector3& v) {
  const auto square = [](float x) { return to_float_quietly(static_cast<double>(x) * static_cast<double>(x)); };
  const float s01 = to_float_quietly(static_cast<double>(square(v(0))) + static_cast<double>(square(v(1))));
  return to_float_quietly(static_cast<double>(s01) + static_cast<double>(square(v(2))));
}

// The three quotients as one four-lane division: the same IEEE quotients, lane 3 0 / n = 0.
kernels::Col divided(const kernels::Col& v, float n) { return v / kernels::broadcast<kernels::Col>(n); }

// The rescaled copy v / m has its largest magnitude 1, so its squared norm lies in [1, 3].
[[gnu::noinline]] kernels::Col normalised_rescaled(const Vector3& v, float m) {
  const kernels::Col u = divided(kernels::load(v), m);
  return divided(u, std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]));
}

// Every input that is not ordinary (below): the squared norm summed without an overflow
// exception, and where it overflows to infinity or underflows to zero for a finite, non-zero v,
// v / m (m its largest magnitude) normalised instead, so that huge and tiny directions keep their
// direction.
[[gnu::noinline]] kernels::Col normalised_extreme(const Vector3& v, float m) {
  const float s = squared_norm_quietly(v);
  if ((s == 0.0f || std::isinf(s)) && m > 0.0f && std::isfinite(m)) return normalised_rescaled(v, m);
  if (!(s > 0.0f)) return kernels::load(v);
  return divided(kernels::load(v), std::sqrt(s));
}

// The squared norm is summed left to right in float; a zero or NaN one leaves v as it is, so a
// zero direction stays zero instead of turning into NaN. The common case, largest magnitude m in
// [2^-60, 2^60], stays inline; the rest takes normalised_extreme().
kernels::Col normalised_columns(const Vector3& v) {
  const float m = std::max(std::fabs(v(0)), std::max(std::fabs(v(1)), std::fabs(v(2))));
  if (!(m >= detail::kOrdinaryMinMagnitude && m <= detail::kOrdinaryMaxMagnitude)) return normalised_extreme(v, m);
  const float s = v(0) * v(0) + v(1) * v(1) + v(2) * v(2);
  if (!(s > 0.0f)) return kernels::load(v);
  return divided(kernels::load(v), std::sqrt(s));
}

Vector3 normalised(const Vector3& v) {
  Vector3 out;
  kernels::store(normalised_columns(v), out);
  return out;
}

// vec = length * normalised(direction), each component the product length * u_i. Lane 3 is
// multiplied by 0, not by length: an infinite length times its zero would raise an exception.
Vector3 on_sphere(float length, const Vector3& direction) {
  Vector3 out;
  kernels::store(kernels::Col{length, length, length, 0.0f} * normalised_columns(direction), out);
  return out;
}

// The body of S2_Bx(), for any direction: the members call it with their own vec or another's.
void tangent_basis(const Vector3& vec, Matrix32& B) {
  const Vector3 u = normalised(vec);
  // Compare in double: the float nearest 0.9 must still select the first axis. NaN selects y.
  const bool x_axis = static_cast<double>(std::fabs(u(0))) < detail::kReferenceAxisSwitch;
  // e = u.r is u0 or u1; r - e*u is still formed in full so that zero signs come out as they do.
  const Vector3 r = x_axis ? Vector3(1.0f, 0.0f, 0.0f) : Vector3(0.0f, 1.0f, 0.0f);
  const float e = x_axis ? u(0) : u(1);
  const Vector3 b1 = normalised(r - e * u);
  B.col(0) = b1;
  B.col(1) = u.cross(b1);
}

}  // namespace

S2::S2(float length, float x, float y, float z) : vec(on_sphere(length, Vector3(x, y, z))), length(length) {}

KELNA_FLATTEN void S2::S2_Bx(Eigen::Matrix<float, 3, 2>& res) { tangent_basis(vec, res); }

KELNA_FLATTEN void S2::update(const Eigen::Matrix<float, 2, 1>& delta) {
  Matrix32 B;
  tangent_basis(vec, B);
  // SO3 * vector returns a fresh vector, so every component is rotated from the old vec.
  vec = SO3::Exp(B * delta) * vec;
}

KELNA_FLATTEN void S2::S2_Nx_yy(Eigen::Matrix<float, 2, 3>& res) {
  Matrix32 B;
  tangent_basis(vec, B);
  const float c = 1.0f / length / length;
  // Row i is (c * b_i)^T * hat(vec): element j sums (c * B(k, i)) * H(k, j) over k in Eigen's
  // order, formed as hat(vec)^T * (c * b_i) on columns.
  const kernels::Mat3<kernels::Col> Ht = kernels::transpose(kernels::hat(kernels::load(vec)));
  const kernels::Col cc{c, c, c, 0.0f};
  for (int i = 0; i < 2; ++i) {
    const kernels::Col row = kernels::product(Ht, cc * kernels::load(Vector3(B.col(i))));
    for (int j = 0; j < 3; ++j) res(i, j) = row[j];
  }
}

KELNA_FLATTEN void S2::S2_Mx(Eigen::Matrix<float, 3, 2>& res,
                             const Eigen::Matrix<float, 2, 1>& delta) {
  Matrix32 B;
  tangent_basis(vec, B);
  const kernels::Col b1 = kernels::load(Vector3(B.col(0))), b2 = kernels::load(Vector3(B.col(1)));
  const kernels::Mat3<kernels::Col> H = kernels::hat(kernels::load(vec));
  const float n = std::sqrt(delta(0) * delta(0) + delta(1) * delta(1));
  Vector3 column;
  // "Below" rather than "not above" so that a NaN increment takes the general formula.
  if (n < detail::kMxSmallIncrement) {
    kernels::store(kernels::Columns<kernels::Col>::neg(kernels::product(H, b1)), column);
    res.col(0) = column;
    kernels::store(kernels::Columns<kernels::Col>::neg(kernels::product(H, b2)), column);
    res.col(1) = column;
    return;
  }
  const Vector3 w = B * delta;
  // Left to right, each product rounded to float and every product in full: ((-R * H) * A^T) * B.
  const kernels::Mat3<kernels::Col> P =
      kernels::product(kernels::product(kernels::negated(kernels::axis_rotation(w)), H),
                       kernels::transpose(kernels::a_matrix(kernels::load(w))));
  kernels::store(kernels::product(P, b1), column);
  res.col(0) = column;
  kernels::store(kernels::product(P, b2), column);
  res.col(1) = column;
}

KELNA_FLATTEN Eigen::Matrix<float, 3, 3> A_matrix(const Eigen::Matrix<float, 3, 1>& v) {
  return kernels::to_eigen(kernels::a_matrix(kernels::load(v)));
}

Eigen::Matrix<float, 2, 1> S2::boxminus(const S2& other, Eigen::Matrix<float, 2, 3>* J) const {
  // Widened floats: neither norm underflows to zero unless its vector is zero.
  const Eigen::Vector3d x = vec.cast<double>();
  const double norm_x = x.norm(), norm_other = other.vec.cast<double>().norm();
  if (norm_x == 0.0 || norm_other == 0.0) {
    // A zero point has no direction: the difference is zero either way round, and so is J.
    if (J) J->setZero();
    return Eigen::Matrix<float, 2, 1>::Zero();
  }
  Matrix32 B;
  tangent_basis(other.vec, B);
  const Eigen::Matrix<double, 2, 3> Bt = B.cast<double>().transpose();
  const Eigen::Vector3d u = other.vec.cast<double>() / norm_other;
  const Eigen::Vector3d v = x / norm_x;
  const Eigen::Vector3d y = u.cross(v);
  const double s = y.norm(), c = u.dot(v);
  const double t = std::atan2(s, c);
  const detail::SphereDifferenceCoefficients k = detail::sphere_difference_coefficients(t, s, c);
  // Exactly opposite: every tangent axis turns u into v; b1 is the one S2_Bx puts first.
  const bool opposite = s == 0.0 && c < 0.0;
  const Eigen::Vector3d w = opposite ? Eigen::Vector3d(t * B.col(0).cast<double>()) : Eigen::Vector3d(k.g * y);
  if (J) {
    // dw = (g hat(u) + k y (c v - u)^T) dv with dv = (I - v v^T) dx / |x|: hat(u) (I - v v^T)
    // is hat(u) - y v^T, and c v - u is already perpendicular to v.
    const Eigen::Matrix3d dw_dx =
        (k.g * (detail::hat_d(u) - y * v.transpose()) + k.k * y * (c * v - u).transpose()) / norm_x;
    *J = (Bt * dw_dx).cast<float>();
  }
  return (Bt * w).cast<float>();
}

std::ostream& operator<<(std::ostream& out, const S2& s) {
  const std::streamsize precision = out.precision(9);
  out << "S2(length=" << s.length << ", vec=(" << s.vec.x() << ", " << s.vec.y() << ", " << s.vec.z() << "))";
  out.precision(precision);
  return out;
}

}  // namespace KELNA
