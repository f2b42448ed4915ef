#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <cstring>
#include <iosfwd>

#include "kelna/export.hpp"
#include "kelna/se3.hpp"
#include "kelna/so3d.hpp"

namespace KELNA {

/// A rigid-body pose a_T_b acting on points as p_a = R * p_b + t, in double: SE3's members,
/// frames, conventions and storage order (T 4x4, then R, then t), every float replaced by double.
///
/// Every constructor and every operation that changes a pose keeps R and t equal to T's blocks;
/// only a write through ref2T() changes T alone, and each operation reads the members SE3's
/// reads. An SE3d lies on the alignment of its 4x4 matrix T. Twists are 6-vectors (rotation
/// vector, then translational part), as are the adjoint's rows and columns. Every operation is
/// the accurate one: log(), log_vee() and distance() go through Log(), and no exponential or
/// logarithm cuts off to the identity.
class KELNA_EXPORT SE3d {
 public:
  /// T = [R t; 0 0 0 1] with R and t stored unchanged and unchecked.
  SE3d(const Eigen::Matrix<double, 3, 3>& R, const Eigen::Matrix<double, 3, 1>& t) { set_from_R_t(R, t); }
  /// R = SO3d(q).R(), the matrix of q's raw coefficients, not normalised.
  SE3d(const Eigen::Quaternion<double>& q, const Eigen::Matrix<double, 3, 1>& t) : SE3d(SO3d(q), t) {}
  /// R = rotation.R(), t as given.
  SE3d(const SO3d& rotation, const Eigen::Matrix<double, 3, 1>& t) { set_from_R_t(rotation.R_, t); }
  /// T = M, all sixteen elements unchanged (any bottom row is kept); R and t are its blocks.
  explicit SE3d(const Eigen::Matrix<double, 4, 4>& M) { set_from_T(M); }
  /// The pose Exp(xi) of the twist xi = (w, rho), rotation first: R = SO3d::Exp(w).R() and
  /// t = V * rho, V = I + b*H + c*H^2 = SO3d::Jl(w) (H = hat(w), b = (1 - cos t)/t^2,
  /// c = (t - sin t)/t^3, series below 0.5 rad) formed as c*w*w^T + b*H + (1 - c*t^2)*I: every
  /// entry within 4 ulp of 1 of the exact value, t within 4 ulp of max(1, |t|).
  explicit SE3d(const Eigen::Matrix<double, 6, 1>& xi);

  /// SE3d(Eigen::Matrix<double, 4, 4>(M)) for a 4x4 Eigen expression.
  template <typename Derived, detail::if_shape<Derived, 4, 4> = 0>
  explicit SE3d(const Eigen::MatrixBase<Derived>& M) : SE3d(Eigen::Matrix<double, 4, 4>(M)) {}
  /// SE3d(Eigen::Matrix<double, 6, 1>(xi)) for a twist given as an Eigen expression.
  template <typename Derived, detail::if_shape<Derived, 6, 1> = 0>
  explicit SE3d(const Eigen::MatrixBase<Derived>& xi) : SE3d(Eigen::Matrix<double, 6, 1>(xi)) {}

  /// The float pose widened member by member (exact; a diverged T stays diverged).
  explicit SE3d(const SE3& T) {
    T_ = T.T().cast<double>();
    R_ = T.R().cast<double>();
    t_ = T.t().cast<double>();
  }
  /// Each element of T, R and t rounded to the nearest float: cast_float() of SE3d(T) is T bit
  /// for bit, a T diverged through ref2T() included.
  SE3 cast_float() const {
    SE3 out(Eigen::Matrix<float, 3, 3>(R_.cast<float>()), Eigen::Matrix<float, 3, 1>(t_.cast<float>()));
    out.ref2T() = T_.cast<float>();
    return out;
  }

  SE3d(const SE3d& other) = default;
  SE3d& operator=(const SE3d& other) = default;

  /// A copy of T; ref2T() is the writable one.
  const Eigen::Matrix<double, 4, 4> T() const { return T_; }
  /// A copy of T; the same as T().
  const Eigen::Matrix<double, 4, 4> matrix() const { return T_; }
  /// Writable reference to T; writes change T alone (R and t keep their values).
  Eigen::Matrix<double, 4, 4>& ref2T() { return T_; }

  /// A copy of R.
  const Eigen::Matrix<double, 3, 3> R() const { return R_; }
  /// A copy of t.
  const Eigen::Matrix<double, 3, 1> t() const { return t_; }
  /// A copy of t; the same as t().
  const Eigen::Matrix<double, 3, 1> translation() const { return t_; }
  /// The rotation part as an SO3d holding R unchanged.
  const SO3d so3() const { return SO3d(R_); }
  /// The unit quaternion of R, as SO3d::quaternion().
  Eigen::Quaternion<double> quaternion() const;

  /// Composition a_T_c = a_T_b * b_T_c, the full 4x4 product of T (bottom rows included), column j
  /// ((A0*b0j + A1*b1j) + A2*b2j) + A3*b3j; the result's R and t are its blocks.
  SE3d operator*(const SE3d& other) const {
    SE3d result{Uninitialised{}};
    detail::product4xN<4>(T_.data(), other.T_.data(), result.T_.data());
    result.set_R_t_from(result.T_);
    return result;
  }
  /// The transformed point p_a = R * p_b + t; the same computation as transform().
  Eigen::Matrix<double, 3, 1> operator*(const Eigen::Matrix<double, 3, 1>& p) const { return transform(p); }
  /// T * v for a homogeneous 4-vector, all four rows.
  Eigen::Matrix<double, 4, 1> operator*(const Eigen::Matrix<double, 4, 1>& v) const {
    Eigen::Matrix<double, 4, 1> out;
    detail::product4xN<1>(T_.data(), v.data(), out.data());
    return out;
  }
  /// p_a = R * p_b + t from R and t: component i is (R(i,0)*p0 + (R(i,1)*p1 + R(i,2)*p2)) + t(i).
  Eigen::Matrix<double, 3, 1> transform(const Eigen::Matrix<double, 3, 1>& p) const {
    return Eigen::Matrix<double, 3, 1>(row_times(0, p) + t_(0), row_times(1, p) + t_(1), row_times(2, p) + t_(2));
  }

  /// b_T_a from a_T_b: rotation R^T, translation -(R^T * t), bottom row (0, 0, 0, 1). Reads R and t.
  SE3d inverse() const {
    SE3d result{Uninitialised{}};
    result.R_ = R_.transpose();
    for (int i = 0; i < 3; ++i) result.t_(i) = -result.row_times(i, t_);
    result.set_T_from_R_t();
    return result;
  }

  /// The identity pose, T = I exactly.
  static SE3d Identity() { return SE3d(Eigen::Matrix<double, 4, 4>::Identity()); }

  /// R * p + t (transform()'s bits) and its Jacobians for T * Exp(d), d = (w, v), and a change of
  /// p: J_out_T = [-R * hat(p), R], J_out_p = R. Reads R and t.
  Eigen::Matrix<double, 3, 1> act(const Eigen::Matrix<double, 3, 1>& p, Eigen::Matrix<double, 3, 6>* J_out_T = nullptr,
                                  Eigen::Matrix<double, 3, 3>* J_out_p = nullptr) const;
  /// a * b (operator*'s bits) and its Jacobians for a * Exp(d_a), b * Exp(d_b):
  /// J_out_a = Ad(b^-1) = [R^T 0; -R^T hat(t), R^T] from b's R and t, J_out_b = I.
  static SE3d compose(const SE3d& a, const SE3d& b, Eigen::Matrix<double, 6, 6>* J_out_a = nullptr,
                      Eigen::Matrix<double, 6, 6>* J_out_b = nullptr);
  /// inverse() and its Jacobian for T * Exp(d): J_out_self = -adjoint().
  SE3d inverse(Eigen::Matrix<double, 6, 6>* J_out_self) const;
  /// a^-1 * b (the bits of a.inverse() * b) and its Jacobians: J_out_a = -Ad(b^-1 a) with
  /// R = R_b^T R_a and t = R_b^T (t_a - t_b), J_out_b = I.
  static SE3d between(const SE3d& a, const SE3d& b, Eigen::Matrix<double, 6, 6>* J_out_a = nullptr,
                      Eigen::Matrix<double, 6, 6>* J_out_b = nullptr);

  /// The 6x6 adjoint [R 0; hat(t)*R R] from R and t, rotation rows and columns first.
  Eigen::Matrix<double, 6, 6> adjoint() const;

  /// Overwrites T, R and t with the exponential of the twist matrix M (read in full first, so M
  /// may be ref2T()): R = SO3d(w).R() for w = (-M(1,2), M(0,2), -M(0,1)), and
  /// t = V * (M(0,3), M(1,3), M(2,3)) with V = (b*Omega + (c*Omega)*Omega) + I from the whole
  /// block Omega (SE3::exp's assembly, b and c as SE3d(xi)'s; no cut-off): for a skew Omega the
  /// pose of SE3d(xi) to rounding. Row 3 of M is ignored; T ends in (0, 0, 0, 1).
  void exp(const Eigen::Matrix<double, 4, 4>& M);

  /// The twist matrix [hat(w) u; 0 0 0 0] of Log(*this).
  Eigen::Matrix<double, 4, 4> log() const;
  /// Log(*this), bit for bit.
  Eigen::Matrix<double, 6, 1> log_vee() const;
  /// The pose of the twist xi = (w, rho): the same pose as SE3d(xi).
  static SE3d Exp(const Eigen::Matrix<double, 6, 1>& xi) { return SE3d(xi); }
  /// The twist (w, u), the inverse of Exp() on the whole group: w = SO3d::Log(R), and
  /// u = V^-1 t = (t - 0.5 (w x t)) + c (w x (w x t)) for T's translation column, with
  /// c = 1/t^2 - (1 + cos t)/(2 t sin t) from the Jacobians' kernel (series below 0.5 rad).
  /// u within a few 1e-16 * max(1, |t|). NaN in all six for a non-finite R.
  static Eigen::Matrix<double, 6, 1> Log(const SE3d& T);
  /// |Log(*this * other.inverse())|, all six components weighted alike. Reads T of this pose,
  /// R and t of other.
  double distance(const SE3d& other) const;

  /// T <- Exp(delta) * T (operator*'s bits), then R and t from T: the increment acts on the left.
  void update(const Eigen::Matrix<double, 6, 1>& delta);
  /// T <- T * Exp(delta), then R and t from T: the increment acts on the right.
  void updateRhs(const Eigen::Matrix<double, 6, 1>& delta);

  /// Writes T to std::cout in Eigen's default format, then a newline, and flushes.
  void print() const;
  /// Writes log_vee() to std::cout as a six-line column, then a newline, and flushes.
  void print_lie() const;

  /// The pose with R replaced by SO3d(R).normalized() and t unchanged. Reads R and t.
  SE3d normalized() const;

  /// The right Jacobian of Exp at xi: SE3d(xi + d) ~ SE3d(xi) * SE3d(Jr(xi) * d).
  /// Jr(xi) = Jl(-xi) = [SO3d::Jr(w) 0; Q(-w, -rho) SO3d::Jr(w)], Q as SE3::Jr documents it.
  static Eigen::Matrix<double, 6, 6> Jr(const Eigen::Matrix<double, 6, 1>& xi);
  /// The left Jacobian: SE3d(xi + d) ~ SE3d(Jl(xi) * d) * SE3d(xi), [SO3d::Jl(w) 0; Q(w, rho) SO3d::Jl(w)].
  static Eigen::Matrix<double, 6, 6> Jl(const Eigen::Matrix<double, 6, 1>& xi);
  /// The inverse of Jr(xi): [J 0; -J Q(-w, -rho) J, J] with J = SO3d::Jr_inv(w). All four twist
  /// Jacobians within 2e-15 * max(1, |rho|) of the exact values up to pi.
  static Eigen::Matrix<double, 6, 6> Jr_inv(const Eigen::Matrix<double, 6, 1>& xi);
  /// The inverse of Jl(xi), Jr_inv(-xi).
  static Eigen::Matrix<double, 6, 6> Jl_inv(const Eigen::Matrix<double, 6, 1>& xi);

  /// tau = Log(b^-1 * a); J_a = Jr_inv(tau), J_b = -Jl_inv(tau), written where not null.
  static Eigen::Matrix<double, 6, 1> rminus(const SE3d& a, const SE3d& b, Eigen::Matrix<double, 6, 6>* J_a = nullptr,
                                            Eigen::Matrix<double, 6, 6>* J_b = nullptr);
  /// tau = Log(a * b^-1); J_a = Jr_inv(tau) * Adj(b), J_b = -J_a, written where not null.
  static Eigen::Matrix<double, 6, 1> lminus(const SE3d& a, const SE3d& b, Eigen::Matrix<double, 6, 6>* J_a = nullptr,
                                            Eigen::Matrix<double, 6, 6>* J_b = nullptr);

  /// a * Exp(s * Log(a^-1 * b)): the screw motion from a (s = 0) to b (s = 1) in a's frame.
  static SE3d interpolate(const SE3d& a, const SE3d& b, double s);

  friend std::ostream& operator<<(std::ostream& out, const SE3d& T);
  template <typename Pose>
  friend struct detail::PoseLayout;

 private:
  struct Uninitialised {};
  explicit SE3d(Uninitialised) {}

  void set_from_R_t(const Eigen::Matrix<double, 3, 3>& R, const Eigen::Matrix<double, 3, 1>& t) {
    R_ = R;
    t_ = t;
    detail::write_homogeneous(T_, R, t);
  }
  void set_T_from_R_t() { detail::write_homogeneous(T_, R_, t_); }
  void set_from_T(const Eigen::Matrix<double, 4, 4>& M) {
    T_ = M;
    set_R_t_from(T_);
  }
  void set_R_t_from(const Eigen::Matrix<double, 4, 4>& M) { detail::read_blocks(M, R_, t_); }

  // R(i,0)*p0 + (R(i,1)*p1 + R(i,2)*p2), as SO3d's.
  double row_times(int i, const Eigen::Matrix<double, 3, 1>& p) const {
    return detail::sum_of_products(R_(i, 0), p(0), R_(i, 1), p(1), R_(i, 2), p(2));
  }

  Eigen::Matrix<double, 4, 4> T_;
  Eigen::Matrix<double, 3, 3> R_;
  Eigen::Matrix<double, 3, 1> t_;
};

/// Writes T in Eigen's default matrix format (four rows, the stream's own precision).
KELNA_EXPORT std::ostream& operator<<(std::ostream& out, const SE3d& T);

/// T * p for a 3- or 4-vector Eigen expression: transform() or the homogeneous product.
template <typename Derived, detail::if_shape<Derived, 3, 1> = 0>
Eigen::Matrix<double, 3, 1> operator*(const SE3d& T, const Eigen::MatrixBase<Derived>& p) {
  return T.transform(Eigen::Matrix<double, 3, 1>(p));
}
template <typename Derived, detail::if_shape<Derived, 4, 1> = 0>
Eigen::Matrix<double, 4, 1> operator*(const SE3d& T, const Eigen::MatrixBase<Derived>& v) {
  return T * Eigen::Matrix<double, 4, 1>(v);
}

// The layout is part of the ABI: T (128 bytes), R (72) and t (24), padded to T's alignment, the
// Eigen alignment the library was built with (8, a double's, where Eigen aligns nothing).
static_assert(alignof(SE3d) == (KELNA_EIGEN_MAX_STATIC_ALIGN_BYTES > 8 ? KELNA_EIGEN_MAX_STATIC_ALIGN_BYTES : 8),
              "SE3d must be aligned like its 4x4 matrix T, to kelna's EIGEN_MAX_STATIC_ALIGN_BYTES");
static_assert(sizeof(SE3d) == (224 + alignof(SE3d) - 1) / alignof(SE3d) * alignof(SE3d),
              "SE3d must hold exactly T (128 bytes), R (72) and t (24), padded to its alignment");
static_assert(detail::PoseLayout<SE3d>::holds(), "SE3d must be T, R and t in this order, then padding");
static_assert(detail::RotationLayout<SO3d>::holds(), "SO3d must be exactly its 3x3 matrix");

}  // namespace KELNA
