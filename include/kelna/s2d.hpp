#pragma once

#include <Eigen/Core>
#include <iosfwd>

#include "kelna/export.hpp"
#include "kelna/s2.hpp"
#include "kelna/so3d.hpp"

namespace KELNA {

/// A point on the sphere of radius |length| about the origin in double: S2's members, frames and
/// conventions with every float replaced by double. Copied and assigned as a plain value.
///
/// Normalising a vector v here means S2's rule in double: s = v0*v0 + v1*v1 + v2*v2 summed left
/// to right; if s > 0, v / sqrt(s), otherwise (s zero or NaN) v as it is. Where the largest
/// component m lies outside [2^-500, 2^500] (finite, non-zero), v / m is normalised instead, so
/// that the direction survives and no square overflows.
///
/// Every operation is the accurate one: no step is coarse and none cuts off to its value at zero.
/// The members are not const, but only update() changes the object.
class KELNA_EXPORT S2d {
 public:
  /// Stores length and sets vec = length * normalised((x, y, z)). A negative length makes vec
  /// point against the given direction; a zero direction gives vec = (0, 0, 0).
  S2d(double length, double x, double y, double z);
  /// The same as S2d(length, direction.x(), direction.y(), direction.z()).
  S2d(double length, Eigen::Matrix<double, 3, 1> direction)
      : S2d(length, direction.x(), direction.y(), direction.z()) {}

  /// The float point widened (exact): vec and length as they are, not renormalised.
  explicit S2d(const S2& s);
  /// vec and length each rounded to the nearest float, not renormalised: cast_float() of S2d(s)
  /// is s bit for bit.
  S2 cast_float() const;

  /// res = hat(vec) of vec as stored: rows (0, -z, y), (z, 0, -x), (-y, x, 0).
  void S2_hat(Eigen::Matrix<double, 3, 3>& res) { res = SO3d::hat(vec); }

  /// res = [b1 b2] with b1 = normalised(r - (u.r) u), b2 = u x b1, u = normalised vec, r the x axis
  /// when |u0| < 0.9, otherwise (also NaN) the y axis: (b1, b2, u) right-handed orthonormal to
  /// rounding. A zero vec gives columns (1, 0, 0) and (0, 0, 0).
  void S2_Bx(Eigen::Matrix<double, 3, 2>& res);

  /// Box-plus: vec <- SO3d::Exp(B * delta) * vec, B = S2_Bx() at the current point; length is
  /// unchanged and vec is not renormalised.
  void update(const Eigen::Matrix<double, 2, 1>& delta);

  /// res = (1 / length) / length * B^T * hat(vec): N * S2_Mx(0) is the 2x2 identity. Length 0
  /// gives inf/NaN.
  void S2_Nx_yy(Eigen::Matrix<double, 2, 3>& res);

  /// res = d(Exp(B * delta) * vec) / d(delta) with B held at the current point:
  /// -R * hat(vec) * A_matrix(w)^T * B, w = B * delta, R = SO3d::Exp(w), left to right, at every
  /// delta (R and A are exact at 0: no cut-off). Accurate to a few ulp of |vec|.
  void S2_Mx(Eigen::Matrix<double, 3, 2>& res, const Eigen::Matrix<double, 2, 1>& delta);

  /// Box-minus: the increment delta in other's tangent basis that takes other to this point's
  /// direction, delta = B^T * (t / |u x v|) (u x v), t = atan2(|u x v|, u.v), with J (when not null)
  /// = d(delta)/d(vec) as S2::boxminus, g and k from their series below 0.1 rad. Absolute error
  /// a few ulp (the unit directions carry no more), growing as 1/sin t towards opposite
  /// directions; exactly opposite ones give (pi, 0). A zero point gives delta = 0 and J = 0.
  Eigen::Matrix<double, 2, 1> boxminus(const S2d& other, Eigen::Matrix<double, 2, 3>* J = nullptr) const;

  /// The point, already scaled to the sphere's radius.
  Eigen::Matrix<double, 3, 1> vec;
  /// The radius (signed as given); set by the constructor and never changed by any member.
  double length;
};

/// Writes one line without a line end, S2d(length=L, vec=(x, y, z)), each number with 17
/// significant digits (enough to tell every two doubles apart); the stream's precision is restored.
KELNA_EXPORT std::ostream& operator<<(std::ostream& out, const S2d& s);

/// The left Jacobian of the rotation exponential in double, SO3d::Jl(v):
/// I + ((1 - cos t)/t^2) H + ((t - sin t)/t^3) H^2, H = hat(v), t = |v|, from the series at small
/// t (exact at 0, no cut-off). Its transpose is the right Jacobian.
KELNA_EXPORT Eigen::Matrix<double, 3, 3> A_matrix(const Eigen::Matrix<double, 3, 1>& v);

/// A_matrix of a 3-vector Eigen expression (v * 2, Vector3d::Zero(), ...) in its own scalar: with
/// both overloads in scope the expression would convert to either.
template <typename Derived, detail::if_shape<Derived, 3, 1> = 0>
Eigen::Matrix<typename Derived::Scalar, 3, 3> A_matrix(const Eigen::MatrixBase<Derived>& v) {
  return A_matrix(Eigen::Matrix<typename Derived::Scalar, 3, 1>(v));
}

static_assert(sizeof(S2d) == 32 && alignof(S2d) == alignof(double), "S2d must be exactly vec and length");

}  // namespace KELNA
