#pragma once

#include <Eigen/Core>
#include <iosfwd>

#include "kelna/export.hpp"
#include "kelna/so3.hpp"

namespace KELNA {

/// A point on the sphere of radius |length| about the origin, held as the 3-vector vec, that
/// moves by two-dimensional box-plus increments. Copied and assigned as a plain value.
///
/// Normalising a vector v here means: s = v0*v0 + v1*v1 + v2*v2 summed left to right in float;
/// if s > 0, v / sqrtf(s) component by component, otherwise (s zero or NaN) v as it is. A zero
/// direction therefore stays zero and never becomes NaN. Where s overflows to infinity or
/// underflows to zero for a finite non-zero v (largest component beyond about 1e19 or below
/// about 1e-23), v / m with m = max |v_i| (float divisions) is normalised by the same rule
/// instead, so that the direction survives; the overflow raises no floating-point exception.
///
/// The members are not const, but only update() changes the object. Storage and arithmetic are
/// single precision, except where a member says otherwise. Every output matrix is overwritten
/// entirely.
class KELNA_EXPORT S2 {
 public:
  /// Stores length and sets vec = length * normalised((x, y, z)), in float. A negative length
  /// makes vec point against the given direction; a zero direction gives vec = (0, 0, 0).
  S2(float length, float x, float y, float z);
  /// The same as S2(length, direction.x(), direction.y(), direction.z()).
  S2(float length, Eigen::Matrix<float, 3, 1> direction) : S2(length, direction.x(), direction.y(), direction.z()) {}

  /// res = hat(vec), the cross-product matrix of vec as stored (not of its unit direction):
  /// rows (0, -z, y), (z, 0, -x), (-y, x, 0), so that res * a = vec x a. No arithmetic beyond
  /// sign changes, so it is inline like SO3::hat.
  void S2_hat(Eigen::Matrix<float, 3, 3>& res) { res = SO3::hat(vec); }

  /// res = B = [b1 b2], a tangent basis at vec: with u = normalised vec and reference axis r,
  /// b1 = normalised(r - (u.r) u) and b2 = u x b1, so (b1, b2, u) is a right-handed orthonormal
  /// frame. r = (1, 0, 0) when |u0| < 0.9, compared in double so that the float nearest 0.9 still
  /// counts as below; otherwise (also for NaN) r = (0, 1, 0). B jumps where |u0| crosses 0.9 and
  /// depends only on the direction of vec. A zero vec gives columns (1, 0, 0) and (0, 0, 0).
  void S2_Bx(Eigen::Matrix<float, 3, 2>& res);

  /// Box-plus: vec <- Exp(B * delta) * vec with B = S2_Bx() at the current point, a rotation by
  /// |delta| rad about the tangent axis delta0 * b1 + delta1 * b2, in the frame vec is given in.
  /// length is unchanged and vec is not renormalised: |vec| drifts from |length| by float
  /// rounding, which accumulates over many updates.
  void update(const Eigen::Matrix<float, 2, 1>& delta);

  /// res = N = c * B^T * hat(vec) with c = (1 / length) / length (two float divisions), the map
  /// from a small change of vec back to an increment: N * S2_Mx(0) is the 2x2 identity. Rows are
  /// (b1 x vec) / length^2 and (b2 x vec) / length^2. Divides by length: length 0 gives inf/NaN.
  void S2_Nx_yy(Eigen::Matrix<float, 2, 3>& res);

  /// res = d(Exp(B * delta) * vec) / d(delta), the derivative of update() at delta with B held at
  /// the current point: -R * hat(vec) * A_matrix(w)^T * B, w = B * delta, R = Exp(w), evaluated
  /// left to right in float. When |delta| (float) < 1e-6f it is -hat(vec) * B, the value at
  /// delta = 0; a NaN delta takes the general formula.
  void S2_Mx(Eigen::Matrix<float, 3, 2>& res, const Eigen::Matrix<float, 2, 1>& delta);

  /// Box-minus: the increment delta that takes other to this point, other.update(delta) giving
  /// vec's direction (lengths are not compared), in other's tangent basis B = S2_Bx(). With u, v
  /// the unit directions of other.vec and vec, t = atan2(|u x v|, u.v) in [0, pi] and
  /// delta = B^T * (t / |u x v|) (u x v), the shortest rotation; in double from the widened
  /// vectors and basis, rounded to float once, accurate to float rounding for directions less
  /// than pi apart (exactly opposite ones give delta = (pi, 0), about b1). J, when not null, is
  /// d(delta)/d(vec) (2x3), B^T (g (hat(u) - y v^T) + k y (c v - u)^T) / |vec| with y = u x v,
  /// c = u.v, g = t/|y|, k = (|y| - t c)/|y|^3 (series below 0.1 rad); at vec = other.vec it is
  /// S2_Nx_yy()'s matrix. J grows as 1/(pi - t) and is not finite for opposite directions.
  Eigen::Matrix<float, 2, 1> boxminus(const S2& other, Eigen::Matrix<float, 2, 3>* J = nullptr) const;

  /// The point, already scaled to the sphere's radius.
  Eigen::Matrix<float, 3, 1> vec;
  /// The radius (signed as given); set by the constructor and never changed by any member.
  float length;
};

/// Writes one line without a line end, S2(length=L, vec=(x, y, z)), each number with nine
/// significant digits (enough to tell every two floats apart); the stream's precision is restored.
KELNA_EXPORT std::ostream& operator<<(std::ostream& out, const S2& s);

/// SO3::Jl(v) in float arithmetic with its own 1e-6 cut-off: I + a * H + (b * H) * H, H = hat(v),
/// a = (1 - cos t) / s, b = (1 - sin t / t) / s: s = v0*v0 + v1*v1 + v2*v2 summed left to right
/// in float, then t = sqrt(s), sine, cosine, a and b in double, a and b rounded to float before
/// they touch H. The exact identity when t < 1e-6f (the float, widened). Its transpose is the
/// right Jacobian.
KELNA_EXPORT Eigen::Matrix<float, 3, 3> A_matrix(const Eigen::Matrix<float, 3, 1>& v);

}  // namespace KELNA
