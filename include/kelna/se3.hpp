#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <cstddef>
#include <cstring>
#include <iosfwd>
#include <type_traits>
#include <utility>

#include "kelna/export.hpp"
#include "kelna/so3.hpp"


namespace KELNA {

namespace detail {
// The block layout of a pose's 4x4 matrix, for SE3 and SE3d: writes [R t; 0 0 0 1] into M
// without an identity fill first, and copies M's blocks into R and t a column of three at a time
// (element-wise block copies vectorise into shuffles that cost more than the copy).
template <typename T>
void write_homogeneous(Eigen::Matrix<T, 4, 4>& M, const Eigen::Matrix<T, 3, 3>& R, const Eigen::Matrix<T, 3, 1>& t) {
  M.template topLeftCorner<3, 3>() = R;
  M.template topRightCorner<3, 1>() = t;
  M.row(3) << T(0), T(0), T(0), T(1);
}
template <typename T>
void read_blocks(const Eigen::Matrix<T, 4, 4>& M, Eigen::Matrix<T, 3, 3>& R, Eigen::Matrix<T, 3, 1>& t) {
  for (int c = 0; c < 3; ++c) std::memcpy(R.data() + 3 * c, M.data() + 4 * c, 3 * sizeof(T));
  std::memcpy(t.data(), M.data() + 12, 3 * sizeof(T));
}

// Where the members of a pose (SE3, SE3d) lie, in scalars from its start: T (16, column-major)
// at kT, R (9) at kR, t (3) at kTranslation, kFields in all, then padding up to T's alignment,
// kStride scalars per pose. The batch functions read and write arrays of poses by these offsets
// and the Python pickles keep the same fields in the same order. Checked with offsetof after
// each class, of which it is a friend.
template <typename Pose>
struct PoseLayout {
  using Scalar = typename std::decay_t<decltype(std::declval<const Pose&>().t())>::Scalar;
  static constexpr std::size_t kT = 0, kR = 16, kTranslation = 25, kFields = 28;
  static constexpr std::size_t kStride = sizeof(Pose) / sizeof(Scalar);
  static constexpr bool holds() {
    return std::is_standard_layout<Pose>::value && offsetof(Pose, T_) == kT * sizeof(Scalar) &&
           offsetof(Pose, R_) == kR * sizeof(Scalar) && offsetof(Pose, t_) == kTranslation * sizeof(Scalar) &&
           kStride * sizeof(Scalar) == sizeof(Pose) && kStride >= kFields;
  }
};
// A rotation (SO3, SO3d) is its 3x3 matrix R alone, kStride = 9 scalars.
template <typename Rotation>
struct RotationLayout {
  using Scalar = typename std::decay_t<decltype(std::declval<const Rotation&>().R())>::Scalar;
  static constexpr std::size_t kStride = sizeof(Rotation) / sizeof(Scalar);
  static constexpr bool holds() { return kStride * sizeof(Scalar) == sizeof(Rotation) && kStride == 9; }
};
}  // namespace detail

/// A rigid-body pose a_T_b acting on points as p_a = R * p_b + t, held three times over: the 4x4
/// homogeneous matrix T, then its rotation block R, then its translation column t.
///
/// Every constructor and every operation that changes a pose keeps R and t equal to T's blocks;
/// only a write through ref2T() changes T alone. Operations read fixed members, which matters
/// only after such a write: T(), matrix(), operator* with an SE3 or a 4-vector, print() and the
/// translation of log() read T; R(), t(), translation(), so3(), quaternion(), transform(),
/// operator* with a 3-vector, inverse() and adjoint() read R and t. Nothing checks that R is
/// orthonormal or that T ends in (0, 0, 0, 1).
///
/// An SE3 must lie on the alignment of its 4x4 matrix T (16 bytes in the default build). Automatic and
/// static objects get this from the type; C++17's aligned new gives it on the heap and in
/// standard containers. Twists are 6-vectors (rotation vector, then translational part), and the
/// rows and columns of the adjoint follow the same order. Storage and matrix arithmetic are single
/// precision; the scalar steps that run in double are named on each operation.
class KELNA_EXPORT SE3 {
 public:
  /// T = [R t; 0 0 0 1] with R and t stored unchanged and unchecked.
  SE3(const Eigen::Matrix<float, 3, 3>& R, const Eigen::Matrix<float, 3, 1>& t) {
    set_from_R_t(R, t);
  }

  /// R = SO3(q).R(), the matrix of q's raw coefficients, not normalised (see that constructor):
  /// a quaternion of norm n != 1 gives no rotation; (0, 0, 0, w) gives the identity for every w.
  SE3(const Eigen::Quaternion<float>& q, const Eigen::Matrix<float, 3, 1>& t) : SE3(SO3(q), t) {}

  /// R = rotation.R(), t as given; T = [R t; 0 0 0 1].
  SE3(const SO3& rotation, const Eigen::Matrix<float, 3, 1>& t) { set_from_R_t(rotation.R(), t); }

  /// T = M, all sixteen elements unchanged (any bottom row is kept); R and t are its blocks.
  explicit SE3(const Eigen::Matrix<float, 4, 4>& M);

  /// The pose exp(xi) of the twist xi = (w, rho), rotation first: the twist matrix
  /// [hat(w) rho; 0 0 0 0] passed to exp(). Its translation is V * rho, not rho.
  explicit SE3(const Eigen::Matrix<float, 6, 1>& xi);

  /// SE3(Eigen::Matrix<float, 4, 4>(M)) for a 4x4 Eigen expression (a product, Identity(), ...).
  template <typename Derived, detail::if_shape<Derived, 4, 4> = 0>
  explicit SE3(const Eigen::MatrixBase<Derived>& M) : SE3(Eigen::Matrix<float, 4, 4>(M)) {}
  /// SE3(Eigen::Matrix<float, 6, 1>(xi)) for a twist given as an Eigen expression.
  template <typename Derived, detail::if_shape<Derived, 6, 1> = 0>
  explicit SE3(const Eigen::MatrixBase<Derived>& xi) : SE3(Eigen::Matrix<float, 6, 1>(xi)) {}

  /// Copies T, R and t as they are, so a copy of a pose diverged through ref2T() stays diverged.
  SE3(const SE3& other) = default;
  /// Copies T, R and t as they are; assigning a pose to itself changes nothing.
  SE3& operator=(const SE3& other) = default;

  /// A copy of T. This accessor and R(), t(), translation(), so3() and matrix() return const
  /// values, so that a write through them (T.t().x() += 1) fails to compile instead of changing
  /// a copy; ref2T() is the writable one.
  const Eigen::Matrix<float, 4, 4> T() const { return T_; }
  /// A copy of T; the same as T().
  const Eigen::Matrix<float, 4, 4> matrix() const { return T_; }
  /// Writable reference to T. Writes change T alone: R and t keep their values until the pose is
  /// rebuilt (assignment, exp(), update(), updateRhs()), and nothing detects the divergence.
  Eigen::Matrix<float, 4, 4>& ref2T() { return T_; }

  /// A copy of R.
  const Eigen::Matrix<float, 3, 3> R() const { return R_; }
  /// A copy of t.
  const Eigen::Matrix<float, 3, 1> t() const { return t_; }
  /// A copy of t; the same as t().
  const Eigen::Matrix<float, 3, 1> translation() const { return t_; }
  /// The rotation part as an SO3 holding R unchanged.
  const SO3 so3() const { return SO3(R_); }
  /// The unit quaternion of R, as SO3::quaternion(): Eigen's matrix-to-quaternion conversion,
  /// then normalised. Coefficients in the order (x, y, z, w); w may be negative.
  Eigen::Quaternion<float> quaternion() const;

  /// Composition a_T_c = a_T_b * b_T_c, the full 4x4 product of the two T matrices (bottom rows
  /// included); the R and t of either operand are not read. The result's R and t are its blocks.
  SE3 operator*(const SE3& other) const {
    SE3 result{Uninitialised{}};
    // Without FMA Eigen's packet product is this order already, and the shorter chain of a
    // trajectory of products.
    if (detail::kFusableTarget) {
      detail::product4xN<4>(T_.data(), other.T_.data(), result.T_.data());
    } else {
      result.T_.noalias() = T_ * other.T_;
    }
    result.set_R_t_from(result.T_);
    return result;
  }
  /// The transformed point p_a = R * p_b + t; the same computation as transform().
  Eigen::Matrix<float, 3, 1> operator*(const Eigen::Matrix<float, 3, 1>& p) const {
    return transform(p);
  }
  /// T * v for a homogeneous 4-vector, all four rows (T's bottom row included).
  Eigen::Matrix<float, 4, 1> operator*(const Eigen::Matrix<float, 4, 1>& v) const {
    // Without FMA Eigen's packet product is this order already, and the faster one here.
    if (!detail::kFusableTarget) return T_ * v;
    Eigen::Matrix<float, 4, 1> out;
    detail::product4xN<1>(T_.data(), v.data(), out.data());
    return out;
  }
  /// The transformed point p_a = R * p_b + t, from R and t (not T): component i is
  /// (R(i,0)*p0 + (R(i,1)*p1 + R(i,2)*p2)) + t(i), Eigen's order for R * p + t.
  Eigen::Matrix<float, 3, 1> transform(const Eigen::Matrix<float, 3, 1>& p) const {
    // Three scalar sums, then the vector (see SO3's operator*); in a loop over many points the
    // compiler vectorises it across points.
    return Eigen::Matrix<float, 3, 1>(row_times(0, p) + t_(0), row_times(1, p) + t_(1), row_times(2, p) + t_(2));
  }

  /// b_T_a from a_T_b: rotation R^T, translation -(R^T * t), bottom row (0, 0, 0, 1) whatever T
  /// holds. Reads R and t only; for a non-orthonormal R this is not the matrix inverse of T.
  SE3 inverse() const {
    SE3 result{Uninitialised{}};
    if (detail::kFusableTarget) {
      result.R_ = R_.transpose();
      for (int i = 0; i < 3; ++i) result.t_(i) = -result.row_times(i, t_);
      result.set_T_from_R_t();
    } else {
      inverse_by_columns(result);
    }
    return result;
  }


  /// The identity pose, T = I exactly (R = I, t = 0). There is no default constructor: this is the
  /// value to fill containers with, std::vector<SE3> poses(n, SE3::Identity()).
  static SE3 Identity() { return SE3(Eigen::Matrix<float, 4, 4>::Identity()); }

  /// The transformed point R * p + t with the same bits as transform(), and its Jacobians for a
  /// right perturbation T * Exp(d), d = (w, v) rotation first, and a change of p, each written
  /// where the pointer is not null: T Exp(d) p ~ T p + R (w x p + v), so
  /// J_out_T = [-R * hat(p), R] (3x6) and J_out_p = R. -R * hat(p) is formed in double from the
  /// widened R and p and rounded once. Reads R and t, not T.
  Eigen::Matrix<float, 3, 1> act(const Eigen::Matrix<float, 3, 1>& p, Eigen::Matrix<float, 3, 6>* J_out_T = nullptr,
                                 Eigen::Matrix<float, 3, 3>* J_out_p = nullptr) const;

  /// The composition a * b with the same bits as operator* (the 4x4 product of T), and its
  /// Jacobians for right perturbations a * Exp(d_a), b * Exp(d_b), written where the pointer is not
  /// null: a Exp(d) b = (a b) Exp(Ad(b^-1) d), so J_out_a = Ad(b^-1) = [R^T 0; -R^T hat(t), R^T]
  /// from b's R and t (in double, rounded once), and J_out_b = I.
  static SE3 compose(const SE3& a, const SE3& b, Eigen::Matrix<float, 6, 6>* J_out_a = nullptr,
                     Eigen::Matrix<float, 6, 6>* J_out_b = nullptr);
  /// The inverse, as inverse(), and, where J_out_self is not null, its Jacobian for a right
  /// perturbation T * Exp(d): (T Exp(d))^-1 = T^-1 Exp(-Ad(T) d), so J_out_self = -Ad(T)
  /// = -[R 0; hat(t) R, R], the negated adjoint() (the same float products, then negated).
  SE3 inverse(Eigen::Matrix<float, 6, 6>* J_out_self) const;
  /// The relative pose a^-1 * b, the same bits as a.inverse() * b, and its Jacobians for right
  /// perturbations a * Exp(d_a), b * Exp(d_b), written where the pointer is not null:
  /// (a Exp(d))^-1 b = (a^-1 b) Exp(-Ad(b^-1 a) d), so J_out_a = -Ad(b^-1 a) = -[R 0; hat(t) R, R]
  /// with R = R_b^T R_a and t = R_b^T (t_a - t_b), all in double from the members R and t, rounded
  /// once; J_out_b = I.
  static SE3 between(const SE3& a, const SE3& b, Eigen::Matrix<float, 6, 6>* J_out_a = nullptr,
                     Eigen::Matrix<float, 6, 6>* J_out_b = nullptr);

  /// The 6x6 adjoint [R 0; hat(t)*R R] from R and t, rotation rows and columns first, so that
  /// Adj * (w, v) = (R*w, hat(t)*R*w + R*v) and exp(Adj * xi) = T * exp(xi) * T^-1.
  Eigen::Matrix<float, 6, 6> adjoint() const;

  /// Overwrites T, R and t with the exponential of the twist matrix M; the old pose is not read,
  /// and M is read in full before anything is written, so M may be this pose's own ref2T().
  /// w = (-M(1,2), M(0,2), -M(0,1)) gives R = SO3(w).R(); V is built from the whole upper-left
  /// block Omega of M (diagonal and lower triangle included), and t = V * (M(0,3), M(1,3), M(2,3)).
  /// With theta = sqrt(w1^2 + w2^2 + w0^2) (float sum in that order, widened to double): for
  /// theta > 1e-12, V = a*Omega + (b*Omega)*Omega + I with a = ((1 - cos)/theta)/theta and
  /// b = (((theta - sin)/theta)/theta)/theta in double, rounded to float; otherwise (NaN too)
  /// V = I. Row 3 of M is ignored and T always ends in (0, 0, 0, 1).
  void exp(const Eigen::Matrix<float, 4, 4>& M);

  /// The twist matrix [W u; 0 0 0 0]: W = SO3(R).log(&theta), and u = V^-1 * (T(0,3), T(1,3),
  /// T(2,3)), the translation as T holds it. For theta > 1e-12, V^-1 = -0.5*W + (c*W)*W + I with
  /// c = ((1/theta)/theta) * (1 - (0.5*sin)/((1 - cos)/theta)) in double, rounded to float;
  /// otherwise (the identity case of SO3::log, or NaN) V^-1 = I. V^-1 and V^-1 * t are formed
  /// element by element in Eigen's order without the products by W's zero diagonal: the same
  /// bits as the full matrix products for every non-zero element (a zero may differ in sign).
  /// Element (3,3) is 0.
  Eigen::Matrix<float, 4, 4> log() const;
  /// The twist (w, u) read from log(): (-L(1,2), L(0,2), -L(0,1), L(0,3), L(1,3), L(2,3)).
  /// Inverts SE3(xi) for 0 < |w| < pi, above the angle at which SO3::log returns the identity;
  /// between 0.5 and 3 rad the float trace in SO3::log costs digits (errors up to 5e-5 rad).
  /// SE3::Log is accurate on the whole group.
  Eigen::Matrix<float, 6, 1> log_vee() const;
  /// The pose of the twist xi = (w, rho), rotation first: the same pose as SE3(xi).
  static SE3 Exp(const Eigen::Matrix<float, 6, 1>& xi) { return SE3(xi); }
  /// The twist (w, u), rotation first, the inverse of Exp() on the whole group: w = SO3::Log of R
  /// (accurate down to the identity and up to pi, see there) and u = V^-1 t for T's translation
  /// column (T(0,3), T(1,3), T(2,3)), the members log() reads. u = (t - 0.5 (w x t)) +
  /// c (w x (w x t)) in double on the widened float w and t, each component rounded to float
  /// once, with c = (1 - (theta/2) / tan(theta/2)) / theta^2 and theta^2 = w0^2 + (w1^2 + w2^2),
  /// below 0.5 rad the series 1/12 + theta^2/720 + theta^4/30240 + theta^6/1209600, free of
  /// cancellation (measured errors: the README's Accuracy section). libm: atan2 and, above
  /// 0.5 rad, tan, both in double. A non-finite R gives NaN in all six components.
  static Eigen::Matrix<float, 6, 1> Log(const SE3& T);
  /// |(this * other.inverse()).log_vee()|, the float norm of all six components (radians and
  /// length units weighted alike) widened to double. Reads T of this pose, R and t of other.
  double distance(const SE3& other) const;

  /// T <- exp(delta) * T, then R and t from T: the increment acts on the left, in the reference
  /// frame. A pure translation rho moves t by rho; a pure rotation w also rotates t.
  void update(const Eigen::Matrix<float, 6, 1>& delta);
  /// T <- T * exp(delta), then R and t from T: the increment acts on the right, in the pose's own
  /// frame. A pure translation rho moves t by R * rho; a pure rotation w leaves t unchanged.
  void updateRhs(const Eigen::Matrix<float, 6, 1>& delta);

  /// Writes T (not R and t) to std::cout in Eigen's default format (operator<<), then a newline,
  /// and flushes.
  void print() const;
  /// Writes log_vee() to std::cout as a six-line column in Eigen's default format, then a
  /// newline, and flushes.
  void print_lie() const;

  /// The pose with R replaced by SO3(R).normalized(), the nearest rotation in the Frobenius norm
  /// (SVD in double, rounded to float once), and t unchanged. Reads R and t, not T.
  SE3 normalized() const;

  /// The right Jacobian of the twist exponential at xi = (w, rho), rotation first, 6x6 in the row
  /// and column order of adjoint(): SE3(xi + d) ~ SE3(xi) * SE3(Jr(xi) * d) to first order in d.
  /// Jr(xi) = Jl(-xi) = [SO3::Jr(w) 0; Q(-w, -rho) SO3::Jr(w)], where the coupling block is
  /// Q(w, rho) = P/2 + b (WP + PW + WPW) + d (WWP + PWW - 3 WPW) + e (WPWW + WWPW) with W = hat(w),
  /// P = hat(rho), t = |w|, b = (t - sin t)/t^3, d = (t^2 + 2 cos t - 2)/(2 t^4) and
  /// e = (2t - 3 sin t + t cos t)/(2 t^5); below t = 0.1 rad the coefficients come from their
  /// series through t^6. All in double on the widened twist, rounded to float once: each element
  /// is within a float rounding of the exact value (Q scales with |rho|).
  static Eigen::Matrix<float, 6, 6> Jr(const Eigen::Matrix<float, 6, 1>& xi);
  /// The left Jacobian: SE3(xi + d) ~ SE3(Jl(xi) * d) * SE3(xi). Jl(xi) = [SO3::Jl(w) 0; Q(w, rho)
  /// SO3::Jl(w)] = Jr(-xi) = Adj(SE3(xi)) * Jr(xi), computed as Jr.
  static Eigen::Matrix<float, 6, 6> Jl(const Eigen::Matrix<float, 6, 1>& xi);
  /// The inverse of Jr(xi): [J 0; -J Q(-w, -rho) J, J] with J = SO3::Jr_inv(w) (in double), so
  /// that Log(SE3(xi) * SE3(d)) ~ xi + Jr_inv(xi) * d. Unbounded as |w| nears 2 pi.
  static Eigen::Matrix<float, 6, 6> Jr_inv(const Eigen::Matrix<float, 6, 1>& xi);
  /// The inverse of Jl(xi), Jr_inv(-xi): Log(SE3(d) * SE3(xi)) ~ xi + Jl_inv(xi) * d.
  static Eigen::Matrix<float, 6, 6> Jl_inv(const Eigen::Matrix<float, 6, 1>& xi);

  /// The right difference tau = Log(b^-1 * a), so that a = b * Exp(tau): a seen from b, in b's own
  /// frame. Jacobians with respect to right perturbations a * Exp(d_a) and b * Exp(d_b),
  /// written where the pointer is not null: J_a = Jr_inv(tau), J_b = -Jl_inv(tau).
  static Eigen::Matrix<float, 6, 1> rminus(const SE3& a, const SE3& b, Eigen::Matrix<float, 6, 6>* J_a = nullptr,
                                           Eigen::Matrix<float, 6, 6>* J_b = nullptr);
  /// The left difference tau = Log(a * b^-1), so that a = Exp(tau) * b, in the reference frame.
  /// Jacobians with respect to right perturbations a * Exp(d_a) and b * Exp(d_b), written where
  /// the pointer is not null: J_a = Jr_inv(tau) * Adj(b) and J_b = -J_a, the product in double.
  static Eigen::Matrix<float, 6, 1> lminus(const SE3& a, const SE3& b, Eigen::Matrix<float, 6, 6>* J_a = nullptr,
                                           Eigen::Matrix<float, 6, 6>* J_b = nullptr);

  /// The point at s along the geodesic from a (s = 0) to b (s = 1): a * Exp(s * Log(a^-1 * b)),
  /// a screw motion at constant rate in a's frame (rotation and translation together, not the
  /// rotation and a straight-line translation apart); s outside [0, 1] extrapolates.
  static SE3 interpolate(const SE3& a, const SE3& b, float s);

  friend std::ostream& operator<<(std::ostream& out, const SE3& T);
  template <typename Pose>
  friend struct detail::PoseLayout;

 private:
  // For results that write every member themselves, without a copy through a constructor.
  struct Uninitialised {};
  explicit SE3(Uninitialised) {}

  // Sets R_ and t_ to R and t, and T to [R t; 0 0 0 1], without an identity fill first.
  void set_from_R_t(const Eigen::Matrix<float, 3, 3>& R, const Eigen::Matrix<float, 3, 1>& t) {
    R_ = R;
    t_ = t;
    set_T_from_R_t();
  }
  // R_ and t_ are already set; writes the rest of T without an identity fill first.
  void set_T_from_R_t() { detail::write_homogeneous(T_, R_, t_); }
  // Copies the blocks of M (T_ or the matrix T_ was copied from) into R_ and t_.
  void set_R_t_from(const Eigen::Matrix<float, 4, 4>& M) { detail::read_blocks(M, R_, t_); }

  // inverse() where nothing can fuse, in four-float vectors: element-wise the same products and
  // sums, but seven sixteen-byte stores where the scalar code stores 28 floats one by one. R and
  // t are written as the twelve floats they are together (t follows R: see the layout
  // assertions below).
  void inverse_by_columns(SE3& result) const {
    typedef float Float4 __attribute__((vector_size(16)));
    // The rows of R, each ending in 0 (no unused lane holds a value that could overflow): the
    // columns of R^T in T.
    const Float4 r0 = {R_(0, 0), R_(0, 1), R_(0, 2), 0.0f};
    const Float4 r1 = {R_(1, 0), R_(1, 1), R_(1, 2), 0.0f};
    const Float4 r2 = {R_(2, 0), R_(2, 1), R_(2, 2), 0.0f};
    const Float4 t0 = {t_(0), t_(0), t_(0), t_(0)};
    const Float4 t1 = {t_(1), t_(1), t_(1), t_(1)};
    const Float4 t2 = {t_(2), t_(2), t_(2), t_(2)};
    // Lane i: -(R(0,i)*t0 + (R(1,i)*t1 + R(2,i)*t2)), row_times of R^T.
    const Float4 minus_t = -(r0 * t0 + (r1 * t1 + r2 * t2));
    const Float4 one = {1.0f, 1.0f, 1.0f, 1.0f};
    const Float4 column3 = __builtin_shufflevector(minus_t, one, 0, 1, 2, 4);
    std::memcpy(result.T_.data(), &r0, sizeof r0);
    std::memcpy(result.T_.data() + 4, &r1, sizeof r1);
    std::memcpy(result.T_.data() + 8, &r2, sizeof r2);
    std::memcpy(result.T_.data() + 12, &column3, sizeof column3);
    const Float4 out[3] = {__builtin_shufflevector(r0, r1, 0, 1, 2, 4), __builtin_shufflevector(r1, r2, 1, 2, 4, 5),
                           __builtin_shufflevector(r2, minus_t, 2, 4, 5, 6)};
    std::memcpy(reinterpret_cast<unsigned char*>(&result) + offset_of_R(), out, sizeof out);
  }
  // Where R starts in the object: right after T.
  static constexpr std::size_t offset_of_R() { return sizeof(Eigen::Matrix<float, 4, 4>); }

  // R(i,0)*p0 + (R(i,1)*p1 + R(i,2)*p2), as SO3's.
  float row_times(int i, const Eigen::Matrix<float, 3, 1>& p) const {
    return detail::sum_of_products(R_(i, 0), p(0), R_(i, 1), p(1), R_(i, 2), p(2));
  }

  Eigen::Matrix<float, 4, 4> T_;
  Eigen::Matrix<float, 3, 3> R_;
  Eigen::Matrix<float, 3, 1> t_;
};

/// Writes T in Eigen's default matrix format (four rows, the stream's own precision): the text
/// print() writes, without its final line end and flush, as Eigen's operator<< for a matrix.
KELNA_EXPORT std::ostream& operator<<(std::ostream& out, const SE3& T);

/// T * p for a 3- or 4-vector Eigen expression (Vector3f::UnitX(), P.col(i), a + b, ...), the
/// overload chosen by the expression's compile-time shape: transform() or the homogeneous product.
template <typename Derived, detail::if_shape<Derived, 3, 1> = 0>
Eigen::Matrix<float, 3, 1> operator*(const SE3& T, const Eigen::MatrixBase<Derived>& p) {
  return T.transform(Eigen::Matrix<float, 3, 1>(p));
}
template <typename Derived, detail::if_shape<Derived, 4, 1> = 0>
Eigen::Matrix<float, 4, 1> operator*(const SE3& T, const Eigen::MatrixBase<Derived>& v) {
  return T * Eigen::Matrix<float, 4, 1>(v);
}

// The layout is part of the ABI: T (64 bytes), R (36) and t (12), padded to T's alignment, which
// is the Eigen alignment the library was built with (4, a float's, where Eigen aligns nothing).
static_assert(alignof(SE3) == (KELNA_EIGEN_MAX_STATIC_ALIGN_BYTES > 4 ? KELNA_EIGEN_MAX_STATIC_ALIGN_BYTES : 4),
              "SE3 must be aligned like its 4x4 matrix T, to kelna's EIGEN_MAX_STATIC_ALIGN_BYTES");
static_assert(sizeof(SE3) == (112 + alignof(SE3) - 1) / alignof(SE3) * alignof(SE3),
              "SE3 must hold exactly T (64 bytes), R (36) and t (12), padded to its alignment");
static_assert(detail::PoseLayout<SE3>::holds(), "SE3 must be T, R and t in this order, then padding");
static_assert(detail::RotationLayout<SO3>::holds(), "SO3 must be exactly its 3x3 matrix");

}  // namespace KELNA
