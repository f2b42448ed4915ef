#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <iosfwd>

#include "kelna/export.hpp"
#include "kelna/so3.hpp"

namespace KELNA {

/// A rotation of 3-space held as its 3x3 matrix R in double (column-major), acting as
/// p_a = a_R_b * p_b: SO3's members, frames and conventions with every float replaced by double.
///
/// R is meant to be orthonormal, but nothing enforces it. Every operation is the accurate one:
/// there is nothing to widen to, so no step is coarse, and no operation cuts off to the identity
/// (the series of the exponentials and logarithm are exact at every small angle).
class KELNA_EXPORT SO3d {
 public:
  /// R = M, stored unchanged and unchecked.
  explicit SO3d(const Eigen::Matrix<double, 3, 3>& M) : R_(M) {}

  /// R = exp(hat(w)), the rotation by |w| rad about w/|w|: the same matrix as Exp(w).
  explicit SO3d(const Eigen::Matrix<double, 3, 1>& w);

  /// SO3d(Eigen::Matrix<double, 3, 3>(M)) for a 3x3 Eigen expression (a product, Identity(), ...).
  template <typename Derived, detail::if_shape<Derived, 3, 3> = 0>
  explicit SO3d(const Eigen::MatrixBase<Derived>& M) : R_(M) {}
  /// SO3d(Eigen::Matrix<double, 3, 1>(w)) for a 3-vector Eigen expression.
  template <typename Derived, detail::if_shape<Derived, 3, 1> = 0>
  explicit SO3d(const Eigen::MatrixBase<Derived>& w) : SO3d(Eigen::Matrix<double, 3, 1>(w)) {}

  /// The float rotation widened element by element (exact).
  explicit SO3d(const SO3& R) : R_(R.R().cast<double>()) {}
  /// Each element of R rounded to the nearest float: cast_float() of SO3d(R) is R bit for bit.
  SO3 cast_float() const { return SO3(Eigen::Matrix<float, 3, 3>(R_.cast<float>())); }

  /// A copy of R, const so that a write through it fails to compile; ref2R() is the writable one.
  const Eigen::Matrix<double, 3, 3> R() const { return R_; }
  /// A copy of R; the same as R().
  const Eigen::Matrix<double, 3, 3> matrix() const { return R_; }
  /// Writable reference to the stored matrix; writes change the rotation directly.
  Eigen::Matrix<double, 3, 3>& ref2R() { return R_; }

  /// Composition a_R_c = a_R_b * b_R_c, each element a(i,0)*b(0,j) + (a(i,1)*b(1,j) + a(i,2)*b(2,j)).
  SO3d operator*(const SO3d& other) const {
    Eigen::Matrix<double, 3, 3> M;
    detail::product3x3(R_.data(), other.R_.data(), M.data());
    return SO3d(M);
  }
  /// The rotated vector p_a = R * p_b, each component R(i,0)*p0 + (R(i,1)*p1 + R(i,2)*p2).
  Eigen::Matrix<double, 3, 1> operator*(const Eigen::Matrix<double, 3, 1>& p) const {
    return Eigen::Matrix<double, 3, 1>(row_times(0, p), row_times(1, p), row_times(2, p));
  }
  /// Every element of R multiplied by s; the result is no rotation unless s = +-1.
  SO3d operator*(double s) const { return SO3d(Eigen::Matrix<double, 3, 3>(s * R_)); }

  /// R^T, the inverse of an orthonormal R; nothing is checked.
  SO3d inverse() const { return SO3d(Eigen::Matrix<double, 3, 3>(R_.transpose())); }
  /// The identity rotation, R = I exactly.
  static SO3d Identity() { return SO3d(Eigen::Matrix<double, 3, 3>::Identity()); }

  /// The rotated point R * p (operator*'s bits) and, where the pointers are not null, its
  /// Jacobians for R * Exp(d) and a change of p: J_out_R = -R * hat(p), J_out_p = R.
  Eigen::Matrix<double, 3, 1> act(const Eigen::Matrix<double, 3, 1>& p, Eigen::Matrix<double, 3, 3>* J_out_R = nullptr,
                                  Eigen::Matrix<double, 3, 3>* J_out_p = nullptr) const;
  /// a * b (operator*'s bits) and its Jacobians for a * Exp(d_a), b * Exp(d_b): J_out_a = R_b^T,
  /// J_out_b = I.
  static SO3d compose(const SO3d& a, const SO3d& b, Eigen::Matrix<double, 3, 3>* J_out_a = nullptr,
                      Eigen::Matrix<double, 3, 3>* J_out_b = nullptr);
  /// R^T, as inverse(), and its Jacobian for R * Exp(d): J_out_self = -R.
  SO3d inverse(Eigen::Matrix<double, 3, 3>* J_out_self) const {
    if (J_out_self) *J_out_self = -R_;
    return inverse();
  }
  /// a^-1 * b (the bits of a.inverse() * b) and its Jacobians for a * Exp(d_a), b * Exp(d_b):
  /// J_out_a = -R_b^T R_a, J_out_b = I.
  static SO3d between(const SO3d& a, const SO3d& b, Eigen::Matrix<double, 3, 3>* J_out_a = nullptr,
                      Eigen::Matrix<double, 3, 3>* J_out_b = nullptr);

  /// R^T as a bare matrix: the matrix adjoint (transpose), not the group adjoint Ad(R) = R.
  Eigen::Matrix<double, 3, 3> adjoint() const { return R_.transpose(); }

  /// The skew-symmetric matrix of v = (x, y, z), rows (0, -z, y), (z, 0, -x), (-y, x, 0).
  static Eigen::Matrix<double, 3, 3> hat(const Eigen::Matrix<double, 3, 1>& v) {
    Eigen::Matrix<double, 3, 3> H;
    detail::hat_layout(
        v(0), v(1), v(2), 0.0, [](double s) { return -s; },
        [&H](int j, double r0, double r1, double r2) {
          H(0, j) = r0;
          H(1, j) = r1;
          H(2, j) = r2;
        });
    return H;
  }
  /// (-M(1,2), M(0,2), -M(0,1)): reads the upper triangle only; vee(hat(v)) == v bit for bit.
  static Eigen::Matrix<double, 3, 1> vee(const Eigen::Matrix<double, 3, 3>& M) {
    return Eigen::Matrix<double, 3, 1>(-M(1, 2), M(0, 2), -M(0, 1));
  }

  /// R <- exp(Omega) in place, Omega read in full (diagonal and lower triangle too), as SO3::exp:
  /// R = I + a*Omega + b*Omega^2 with t = |vee(Omega)|, a = sin(t)/t and b = (1 - cos t)/t^2
  /// (their series below 0.5 rad). For a skew Omega = hat(w) this is Exp(w), bit for bit; any
  /// other part E = Omega - hat(w) adds a*E + b*(hat(w)*E + E*hat(w) + E^2).
  void exp(const Eigen::Matrix<double, 3, 3>& Omega);

  /// The rotation of w, I + a*H + b*H^2 (H = hat(w), a and b as exp()'s) assembled as
  /// cos(t)*I + a*H + b*w*w^T with cos(t) = 1 - b*t^2: every element within 4 ulp of 1 of the
  /// exact value at every angle, with no identity cut-off.
  static SO3d Exp(const Eigen::Matrix<double, 3, 1>& w);
  /// The rotation of w*dt (each component one rounded product), as Exp(w * dt).
  static SO3d Exp(const Eigen::Matrix<double, 3, 1>& w, const double& dt);
  /// The rotation matrix of w*dt as a bare matrix: Exp(w, dt).R().
  static Eigen::Matrix<double, 3, 3> Exp_m3(const Eigen::Matrix<double, 3, 1>& w, const double& dt);

  /// hat(Log(R)), the skew matrix of the rotation vector, |w| in [0, pi]; the angle |Log(R)| is
  /// stored through theta unless it is null. NaN (also in theta) for a non-finite R.
  Eigen::Matrix<double, 3, 3> log(double* theta = nullptr) const;
  /// The rotation vector Log(R), bit for bit.
  Eigen::Matrix<double, 3, 1> log_vee() const;
  /// The angle in [0, pi] of this * other^-1: the norm of its Log().
  double distance(const SO3d& other) const;

  /// The rotation vector w of R, the inverse of Exp() on the whole group, |w| in [0, pi]:
  /// Shepperd's method in double (as SO3::Log, without rounding): w = (2 atan2(n, w') / n) * v'
  /// for the scaled quaternion (w' >= 0, v'), n = |v'|, the limit 2 / w' at n = 0: relative error
  /// below 1e-15 under 1e-3 rad, absolute below 2e-15 rad up to pi - 1e-12 (measured errors: the
  /// README's Accuracy section). NaN for non-finite R.
  static Eigen::Matrix<double, 3, 1> Log(const SO3d& R);

  /// R <- Exp(w) * R (operator*'s bits): the increment acts on the left, in the frame R maps into.
  void update(const Eigen::Matrix<double, 3, 1>& w);
  /// R <- R * Exp(w) (operator*'s bits): the increment acts on the right, in the rotation's own frame.
  void updateRhs(const Eigen::Matrix<double, 3, 1>& w);

  /// Eigen's matrix-to-quaternion conversion of R, normalised (left as it is when all four
  /// coefficients are zero). No sign convention: w may be negative.
  Eigen::Quaternion<double> quaternion() const;
  /// The raw coefficients (x, y, z, w) of Eigen's conversion of R, not normalised.
  Eigen::Matrix<double, 4, 1> coeffs() const;
  /// Heading of R's first column in the x-y plane, atan2(R(1,0), R(0,0)) in [-pi, pi]; 0 when
  /// that projection is shorter than the rounding of an orthonormal column (2e-15).
  double yaw() const;

  /// Writes R to std::cout in Eigen's default format, then a newline, and flushes.
  void print() const;
  /// Writes log_vee() to std::cout as a column in Eigen's default format, a newline, and flushes.
  void print_lie() const;

  /// R = the matrix of q's raw coefficients (x, y, z, w), not normalised: Eigen's
  /// toRotationMatrix() (see SO3's quaternion constructor).
  explicit SO3d(const Eigen::Quaternion<double>& q) : R_(q.toRotationMatrix()) {}

  /// The rotation nearest to R in the Frobenius norm (det +1 for every finite R): SO3::normalized()'s
  /// algorithm (Newton's polar iteration, else Eigen's Jacobi SVD, whose result then takes the
  /// polar iteration's one or two steps) without the final rounding. Orthonormal to 4 ulp. A
  /// non-finite R gives all NaN.
  SO3d normalized() const;

  /// The right Jacobian of Exp: Exp(w + d) ~ Exp(w) * Exp(Jr(w) * d). Jr(w) = I - a*H + b*H^2,
  /// H = hat(w), a = (1 - cos t)/t^2, b = (t - sin t)/t^3 (series below 0.5 rad). Jr(w) = Jl(-w).
  static Eigen::Matrix<double, 3, 3> Jr(const Eigen::Matrix<double, 3, 1>& w);
  /// The left Jacobian: Exp(w + d) ~ Exp(Jl(w) * d) * Exp(w). Jl(w) = I + a*H + b*H^2.
  static Eigen::Matrix<double, 3, 3> Jl(const Eigen::Matrix<double, 3, 1>& w);
  /// The inverse of Jr(w): I + H/2 + c*H^2, c = 1/t^2 - (1 + cos t)/(2 t sin t) (series below
  /// 0.5 rad). Unbounded as |w| nears 2 pi. All four within 2e-15 of the exact values up to pi.
  static Eigen::Matrix<double, 3, 3> Jr_inv(const Eigen::Matrix<double, 3, 1>& w);
  /// The inverse of Jl(w): I - H/2 + c*H^2 = Jr_inv(-w).
  static Eigen::Matrix<double, 3, 3> Jl_inv(const Eigen::Matrix<double, 3, 1>& w);

  /// tau = Log(b^-1 * a), so that a = b * Exp(tau); for a * Exp(d_a), b * Exp(d_b):
  /// J_a = Jr_inv(tau), J_b = -Jl_inv(tau), written where the pointer is not null.
  static Eigen::Matrix<double, 3, 1> rminus(const SO3d& a, const SO3d& b, Eigen::Matrix<double, 3, 3>* J_a = nullptr,
                                            Eigen::Matrix<double, 3, 3>* J_b = nullptr);
  /// tau = Log(a * b^-1), so that a = Exp(tau) * b; for a * Exp(d_a), b * Exp(d_b):
  /// J_a = Jr_inv(tau) * R_b, J_b = -J_a.
  static Eigen::Matrix<double, 3, 1> lminus(const SO3d& a, const SO3d& b, Eigen::Matrix<double, 3, 3>* J_a = nullptr,
                                            Eigen::Matrix<double, 3, 3>* J_b = nullptr);

  /// a * Exp(s * Log(a^-1 * b)): a (s = 0) to b (s = 1) along the geodesic; s outside [0, 1]
  /// extrapolates.
  static SO3d interpolate(const SO3d& a, const SO3d& b, double s);

  friend std::ostream& operator<<(std::ostream& out, const SO3d& R);

 private:
  // R(i,0)*p0 + (R(i,1)*p1 + R(i,2)*p2).
  double row_times(int i, const Eigen::Matrix<double, 3, 1>& p) const {
    return detail::sum_of_products(R_(i, 0), p(0), R_(i, 1), p(1), R_(i, 2), p(2));
  }

  friend class SE3d;
  Eigen::Matrix<double, 3, 3> R_;
};

/// Writes R in Eigen's default matrix format (three rows, the stream's own precision).
KELNA_EXPORT std::ostream& operator<<(std::ostream& out, const SO3d& R);

/// R * p for a 3-vector Eigen expression.
template <typename Derived, detail::if_shape<Derived, 3, 1> = 0>
Eigen::Matrix<double, 3, 1> operator*(const SO3d& R, const Eigen::MatrixBase<Derived>& p) {
  return R * Eigen::Matrix<double, 3, 1>(p);
}

static_assert(sizeof(SO3d) == 72 && alignof(SO3d) == alignof(double), "SO3d must be exactly its 3x3 matrix");

}  // namespace KELNA
