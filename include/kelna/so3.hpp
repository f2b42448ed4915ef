#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <cstring>
#include <iosfwd>
#include <type_traits>

#include "kelna/export.hpp"

namespace KELNA {

namespace detail {
// Selects a constructor by the compile-time shape of an Eigen expression, so that SO3(A * B) or
// SE3(Eigen::Matrix4f::Identity()) picks its overload instead of being ambiguous.
template <typename Derived, int Rows, int Cols>
using if_shape =
    std::enable_if_t<Derived::RowsAtCompileTime == Rows && Derived::ColsAtCompileTime == Cols, int>;

// The one layout of every skew matrix in the library: hat((x, y, z)) column by column,
// (0, z, -y), (-z, 0, x), (y, -x, 0), zero as given and each negation neg(), a sign flip.
// column(j, r0, r1, r2) receives column j. SO3::hat and the library's kernels (on float and on
// SIMD lanes) fill their matrices through it.
template <typename S, typename Neg, typename Column>
void hat_layout(const S& x, const S& y, const S& z, const S& zero, Neg neg, Column column) {
  column(0, zero, z, neg(y));
  column(1, neg(z), zero, x);
  column(2, y, neg(x), zero);
}

// x * y rounded on its own, also on SIMD vectors. The inline products below are written out
// with it so that they give the library's bits in every caller: where the target has FMA (64-bit
// ARM, x86 with -mfma), GCC fuses a product into the sum it feeds unless told -ffp-contract=off,
// and on ARM Eigen's own small products also sum in another order than on x86-64. There the
// empty asm hands the compiler a register it cannot see into (GCC's __builtin_assoc_barrier is
// not enough: its vectoriser drops it); without FMA nothing can fuse, and loops of these
// products stay free to vectorise.
#if defined(__aarch64__) || (defined(__FMA__) && (defined(__x86_64__) || defined(__i386__)))
constexpr bool kFusableTarget = true;
#else
constexpr bool kFusableTarget = false;
#endif
template <typename T>
inline T product(const T& x, const T& y) {
  T p = x * y;
#if defined(__aarch64__)
  __asm__("" : "+w"(p));
#elif defined(__FMA__) && (defined(__x86_64__) || defined(__i386__))
  __asm__("" : "+x"(p));
#endif
  return p;
}

// a0*b0 + (a1*b1 + a2*b2): the order of the three-term sums of Eigen's small products.
template <typename T>
inline T sum_of_products(T a0, T b0, T a1, T b1, T a2, T b2) {
  return product(a0, b0) + (product(a1, b1) + product(a2, b2));
}

// C = A * B for column-major 3x3 arrays, each element a sum_of_products.
template <typename T>
inline void product3x3(const T* A, const T* B, T* C) {
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) {
      C[3 * j + i] = sum_of_products(A[i], B[3 * j], A[3 + i], B[3 * j + 1], A[6 + i], B[3 * j + 2]);
    }
  }
}

// C = A * B for a column-major 4x4 A and Cols columns B, column j of C being
// ((A0*B0j + A1*B1j) + A2*B2j) + A3*B3j with A's columns Ak: the order of Eigen's packet products.
// In 16-byte vectors: one per column of floats, two per column of doubles; x - (+0) broadcasts x
// with its bits (-0 included), where 0 + x would turn -0 into +0.
template <int Cols, typename T>
inline void product4xN(const T* A, const T* B, T* C) {
  typedef T Vec __attribute__((vector_size(16)));
  constexpr int kLanes = 16 / sizeof(T), kParts = 4 / kLanes;
  for (int j = 0; j < Cols; ++j) {
    Vec b[4];
    for (int k = 0; k < 4; ++k) b[k] = B[4 * j + k] - Vec{};
    for (int h = 0; h < kParts; ++h) {
      Vec a[4];
      for (int k = 0; k < 4; ++k) std::memcpy(&a[k], A + 4 * k + kLanes * h, sizeof a[k]);
      Vec c = product(a[0], b[0]) + product(a[1], b[1]);
      c = c + product(a[2], b[2]);
      c = c + product(a[3], b[3]);
      std::memcpy(C + 4 * j + kLanes * h, &c, sizeof c);
    }
  }
}
}  // namespace detail

/// The 3x3 identity, filled when the library loads and never written afterwards. Internal to the
/// library (not exported): callers use Eigen::Matrix3f::Identity().
extern const Eigen::Matrix<float, 3, 3> Eye3;

/// A rotation of 3-space held as its 3x3 matrix R (column-major), acting as p_a = a_R_b * p_b.
///
/// R is meant to be orthonormal, but nothing enforces it: the matrix constructor, ref2R() and
/// operator*(float) store whatever they are given, and no operation re-orthonormalises R.
/// Storage and matrix arithmetic are single precision; the scalar steps that run in double are
/// named on each operation.
class KELNA_EXPORT SO3 {
 public:
  /// R = M, stored unchanged and unchecked.
  explicit SO3(const Eigen::Matrix<float, 3, 3>& M) : R_(M) {}

  /// R = exp(hat(w)), the rotation by |w| rad about w/|w|, computed by exp(): for |w| < 1e-12
  /// the first-order I + hat(w), otherwise the closed form with sine and cosine in double.
  explicit SO3(const Eigen::Matrix<float, 3, 1>& w);

  /// SO3(Eigen::Matrix<float, 3, 3>(M)) for a 3x3 Eigen expression (a product, Identity(), ...).
  template <typename Derived, detail::if_shape<Derived, 3, 3> = 0>
  explicit SO3(const Eigen::MatrixBase<Derived>& M) : R_(M) {}
  /// SO3(Eigen::Matrix<float, 3, 1>(w)) for a 3-vector Eigen expression.
  template <typename Derived, detail::if_shape<Derived, 3, 1> = 0>
  explicit SO3(const Eigen::MatrixBase<Derived>& w) : SO3(Eigen::Matrix<float, 3, 1>(w)) {}

  /// A copy of R, const so that a write through it (R()(0, 1) = 5) fails to compile; ref2R()
  /// is the writable one.
  const Eigen::Matrix<float, 3, 3> R() const { return R_; }
  /// A copy of R; the same as R().
  const Eigen::Matrix<float, 3, 3> matrix() const { return R_; }
  /// Writable reference to the stored matrix; writes change the rotation directly.
  Eigen::Matrix<float, 3, 3>& ref2R() { return R_; }

  /// Composition a_R_c = a_R_b * b_R_c: the right operand acts first on a vector.
  SO3 operator*(const SO3& other) const {
    Eigen::Matrix<float, 3, 3> M;
    detail::product3x3(R_.data(), other.R_.data(), M.data());
    return SO3(M);
  }
  /// The rotated vector p_a = R * p_b, each component summed in Eigen's order
  /// R(i,0)*p0 + (R(i,1)*p1 + R(i,2)*p2).
  Eigen::Matrix<float, 3, 1> operator*(const Eigen::Matrix<float, 3, 1>& p) const {
    // Three scalar sums, then the vector: writing R_ * p into the result coefficient by
    // coefficient would make the compiler reload R_ and p after every store.
    return Eigen::Matrix<float, 3, 1>(row_times(0, p), row_times(1, p), row_times(2, p));
  }
  /// Every element of R multiplied by s; the result is no rotation unless s = +-1.
  SO3 operator*(float s) const { return SO3(Eigen::Matrix<float, 3, 3>(s * R_)); }

  /// R^T, the inverse of an orthonormal R. Whatever is stored is transposed, nothing is checked.
  SO3 inverse() const { return SO3(Eigen::Matrix<float, 3, 3>(R_.transpose())); }
  /// The identity rotation, R = I exactly. There is no default constructor: this is the value to
  /// fill containers with, std::vector<SO3> rotations(n, SO3::Identity()).
  static SO3 Identity() { return SO3(Eigen::Matrix<float, 3, 3>::Identity()); }

  /// The rotated point R * p with the same bits as operator*, and its Jacobians for a right
  /// perturbation R * Exp(d) and a change of p, each written where the pointer is not null:
  /// J_out_R = d(R Exp(d) p)/dd = -R * hat(p) and J_out_p = R. J_out_R is formed in double from the
  /// widened R and p and rounded to float once (within a float rounding of the exact product).
  Eigen::Matrix<float, 3, 1> act(const Eigen::Matrix<float, 3, 1>& p, Eigen::Matrix<float, 3, 3>* J_out_R = nullptr,
                                 Eigen::Matrix<float, 3, 3>* J_out_p = nullptr) const;

  /// The composition a * b with the same bits as operator*, and its Jacobians for right
  /// perturbations a * Exp(d_a), b * Exp(d_b), written where the pointer is not null:
  /// a Exp(d) b = (a b) Exp(R_b^T d), so J_out_a = R_b^T = Ad(b)^-1, and J_out_b = I.
  static SO3 compose(const SO3& a, const SO3& b, Eigen::Matrix<float, 3, 3>* J_out_a = nullptr,
                     Eigen::Matrix<float, 3, 3>* J_out_b = nullptr);
  /// The inverse R^T, as inverse(), and, where J_out_self is not null, its Jacobian for a right
  /// perturbation R * Exp(d): (R Exp(d))^-1 = R^T Exp(-R d), so J_out_self = -R = -Ad(R).
  SO3 inverse(Eigen::Matrix<float, 3, 3>* J_out_self) const;
  /// The relative rotation a^-1 * b, the same bits as a.inverse() * b, and its Jacobians for
  /// right perturbations a * Exp(d_a), b * Exp(d_b), written where the pointer is not null:
  /// (a Exp(d))^-1 b = (a^-1 b) Exp(-R_b^T R_a d), so J_out_a = -Ad(b^-1 a) = -R_b^T R_a (the
  /// product in double, rounded once) and J_out_b = I.
  static SO3 between(const SO3& a, const SO3& b, Eigen::Matrix<float, 3, 3>* J_out_a = nullptr,
                     Eigen::Matrix<float, 3, 3>* J_out_b = nullptr);

  /// R^T as a bare matrix: the matrix adjoint (transpose), the same nine values as inverse().
  /// Note that this is not the group adjoint Ad(R), which for rotations is R itself.
  Eigen::Matrix<float, 3, 3> adjoint() const { return R_.transpose(); }

  /// The skew-symmetric matrix of v = (x, y, z), rows (0, -z, y), (z, 0, -x), (-y, x, 0), so
  /// that hat(v) * w = v x w. The diagonal is exactly zero.
  static Eigen::Matrix<float, 3, 3> hat(const Eigen::Matrix<float, 3, 1>& v) {
    Eigen::Matrix<float, 3, 3> H;
    detail::hat_layout(
        v(0), v(1), v(2), 0.0f, [](float s) { return -s; },
        [&H](int j, float r0, float r1, float r2) {
          H(0, j) = r0;
          H(1, j) = r1;
          H(2, j) = r2;
        });
    return H;
  }
  /// (-M(1,2), M(0,2), -M(0,1)): reads the upper triangle only, without symmetrising.
  /// vee(hat(v)) == v bit for bit.
  static Eigen::Matrix<float, 3, 1> vee(const Eigen::Matrix<float, 3, 3>& M) {
    return Eigen::Matrix<float, 3, 1>(-M(1, 2), M(0, 2), -M(0, 1));
  }

  /// R <- exp(Omega) in place; the old R is not read. With w = vee(Omega), theta = |w| (float,
  /// widened): below 1e-12, R = I + Omega; otherwise R = I + a*Omega + (b*Omega)*Omega with
  /// a = sin(theta)/theta and b = (1 - cos(theta))/theta/theta in double, rounded to float.
  /// The whole of Omega is used, including any diagonal or lower-triangle values.
  void exp(const Eigen::Matrix<float, 3, 3>& Omega);

  /// The rotation of w: identity (exact) for |w| <= 1e-10, otherwise
  /// I + sin(t)*K + (1 - cos(t))*K*K with t = |w|, K = hat(w/t), sine and cosine in float and
  /// 1 - cos(t) formed in double. A NaN in w gives an all-NaN matrix.
  static SO3 Exp(const Eigen::Matrix<float, 3, 1>& w);
  /// The rotation of w*dt about the axis w/|w|: identity (exact) for |w| <= 1e-12 whatever dt,
  /// otherwise as Exp(w) with the float angle |w|*dt. dt = 0 gives the identity exactly; a NaN in
  /// w gives an all-NaN matrix.
  static SO3 Exp(const Eigen::Matrix<float, 3, 1>& w, const float& dt);
  /// The rotation matrix of phi = w*dt as a bare matrix, I + A*hat(phi) + (B*hat(phi))*hat(phi).
  /// For |phi|^2 < 1e-6 A and B come from their series (float terms, double sums), otherwise from
  /// sine and cosine in double.
  static Eigen::Matrix<float, 3, 3> Exp_m3(const Eigen::Matrix<float, 3, 1>& w, const float& dt);

  /// The skew matrix hat(w) of the rotation vector of R, |w| in [0, pi]; the angle (a double) is
  /// stored through theta unless it is null. The cosine c = (trace(R) - 1)/2 has its trace summed
  /// in float, so rotations of less than a few 1e-4 rad come back coarse or as exactly zero
  /// (angle 0); use Log() for residuals. For -0.99 <= c < 0.999999999: theta = acos(c), and
  /// k = 0.5*theta/sin(theta) in double, rounded, scales R - R^T in float. For
  /// -0.999999999 < c < -0.99 (theta above about 3.0 rad): u = the column of (R + R^T)/2 - c*I
  /// with R's largest diagonal element (float), v = vee(R - R^T) (float), n = |u| and d = u . v
  /// in double, theta = atan2(|d|, 2*n*c) in double, and w = float(+-theta/n) * u with the sign of
  /// d: Exp(w) stays within 1e-6 rad of R up to the half turn. For c <= -0.999999999 (a float
  /// trace of -2 or less: within 4.4e-4 rad of pi for a rotation rounded to float, 1.1e-3 rad for
  /// one built by SO3(w)) the axis comes from the largest diagonal element (the lowest index on a
  /// tie) and the angle is pi, an error of at most that distance. A matrix with any non-finite
  /// element gives NaN (also in theta).
  Eigen::Matrix<float, 3, 3> log(double* theta = nullptr) const;
  /// The rotation vector vee(log()).
  Eigen::Matrix<float, 3, 1> log_vee() const;
  /// The angle in [0, pi] of this * other^-1, as the float norm of its log_vee().
  float distance(const SO3& other) const;

  /// The rotation vector w of R, the inverse of Exp() on the whole group: |w| in [0, pi] (to
  /// float rounding), exactly zero only for R = I. Accurate where log_vee() is coarse: relative
  /// error below 4e-7 for angles under 1e-3 rad, absolute error below 7e-7 rad everywhere (R
  /// orthonormal to float rounding; the README's Accuracy section gives the measured errors).
  /// Shepperd's method, in
  /// float: the largest of trace = R00 + (R11 + R22), R00, R11, R22 (the first on a tie) picks
  /// q' = 4 q_k q, the quaternion (w, v) scaled by its largest component q_k, whose own entry is
  /// 1 + trace, 1 + (R00 - (R11 + R22)), 1 + (R11 - (R00 + R22)) or 1 + (R22 - (R00 + R11)) and
  /// whose other three entries are sums and differences of R's off-diagonal pairs. With w' >= 0
  /// (q' negated otherwise) and n = |v'|: w = float(2 atan2(n, w') / n) * v', with n, atan2 and
  /// the quotient in double (the limit 2 / w' when n = 0). One libm call: atan2 in double.
  /// A matrix with any non-finite element gives NaN.
  static Eigen::Matrix<float, 3, 1> Log(const SO3& R);

  /// R <- exp(hat(w)) * R: the increment acts on the left, in the frame R maps into.
  void update(const Eigen::Matrix<float, 3, 1>& w);
  /// R <- R * exp(hat(w)): the increment acts on the right, in the rotation's own frame.
  void updateRhs(const Eigen::Matrix<float, 3, 1>& w);

  /// The unit quaternion of R: Eigen's matrix-to-quaternion conversion normalised (left as it is
  /// when all four coefficients are zero). No sign convention: w may be negative.
  Eigen::Quaternion<float> quaternion() const;
  /// The raw coefficients (x, y, z, w) of Eigen's conversion of R, not normalised.
  Eigen::Matrix<float, 4, 1> coeffs() const;
  /// Heading of R's first column in the x-y plane, atan2(R(1,0), R(0,0)) in double, in
  /// [-pi, pi]; 0 when that projection is shorter than 1e-6.
  float yaw() const;

  /// Writes R to std::cout in Eigen's default format (operator<<), then a newline, and flushes.
  void print() const;
  /// Writes log_vee() to std::cout as a column in Eigen's default format, a newline, and flushes.
  void print_lie() const;

  /// R = the matrix of q's raw coefficients (x, y, z, w), not normalised: Eigen's
  /// toRotationMatrix(), with (tx, ty, tz) = 2 * (x, y, z), R(0,0) = 1 - (ty*y + tz*z),
  /// R(0,1) = ty*x - tz*w, ... For a unit q this is its rotation; a quaternion of norm n != 1
  /// gives no rotation, and (0, 0, 0, w) gives the identity for every w. SE3 builds its rotation
  /// from a quaternion through this constructor.
  explicit SO3(const Eigen::Quaternion<float>& q) : R_(q.toRotationMatrix()) {}

  /// The rotation nearest to R in the Frobenius norm, U * diag(1, 1, d) * V^T for the singular
  /// value decomposition R = U * S * V^T (singular values decreasing) with d = det(U * V^T), so
  /// det +1 for every finite R, whatever its determinant or condition (d is the product of the
  /// determinants of the orthogonal U and V, not the sign of det R). For a well-conditioned R
  /// (det R > 1e-8 |R|_F^3, every drifted or scaled rotation) this is the orthogonal polar factor,
  /// found by Newton's iteration X <- (g X + X^-T / g) / 2 (Higham's scaling g, until a step
  /// changes X by at most 1e-15, three or four steps for a drifted rotation); otherwise, or if 30
  /// steps do not converge, from Eigen's Jacobi SVD. In double from the widened R, rounded to float
  /// once: each element within a float rounding of the exact value. Raises no floating-point
  /// exception on finite input. A non-finite R gives all NaN.
  SO3 normalized() const;

  /// The right Jacobian of Exp at the rotation vector w: Exp(w + d) ~ Exp(w) * Exp(Jr(w) * d) to
  /// first order in d, the increment acting in the rotation's own frame (as updateRhs).
  /// Jr(w) = I - a*H + b*H^2 with H = hat(w), t = |w|, a = (1 - cos t)/t^2, b = (t - sin t)/t^3;
  /// below t = 0.1 rad a and b come from their series through t^6, where the closed form of b
  /// cancels, otherwise from sine and cosine of t/2. Everything runs in double on the widened w
  /// and is rounded to float once, so each element is within a float rounding of the exact value
  /// for every w, the smallest included (Jr(0) = I). Jr(w) = Jl(-w) bit for bit.
  static Eigen::Matrix<float, 3, 3> Jr(const Eigen::Matrix<float, 3, 1>& w);
  /// The left Jacobian of Exp at w: Exp(w + d) ~ Exp(Jl(w) * d) * Exp(w), the increment acting in
  /// the frame R maps into (as update). Jl(w) = I + a*H + b*H^2 = Jr(-w) = Exp(w) * Jr(w), computed
  /// as Jr. A_matrix(w) is the same matrix in float arithmetic, with its own 1e-6 cut-off.
  static Eigen::Matrix<float, 3, 3> Jl(const Eigen::Matrix<float, 3, 1>& w);
  /// The inverse of Jr(w): Log(Exp(w) * Exp(d)) ~ w + Jr_inv(w) * d. Jr_inv(w) = I + H/2 + c*H^2
  /// with c = 1/t^2 - (1 + cos t)/(2 t sin t), from its series through t^6 below 0.1 rad and from
  /// (1 - (t/2) cot(t/2))/t^2 above, in double, rounded to float once. Exact to float rounding for
  /// |w| <= pi; it grows without bound as |w| nears 2 pi, where Exp is not locally invertible.
  static Eigen::Matrix<float, 3, 3> Jr_inv(const Eigen::Matrix<float, 3, 1>& w);
  /// The inverse of Jl(w): Log(Exp(d) * Exp(w)) ~ w + Jl_inv(w) * d. Jl_inv(w) = I - H/2 + c*H^2
  /// = Jr_inv(-w), computed as Jr_inv.
  static Eigen::Matrix<float, 3, 3> Jl_inv(const Eigen::Matrix<float, 3, 1>& w);

  /// The right difference tau = Log(b^-1 * a), so that a = b * Exp(tau): a seen from b, in b's
  /// own frame. Jacobians with respect to right perturbations a * Exp(d_a) and b * Exp(d_b),
  /// written where the pointer is not null: J_a = Jr_inv(tau), J_b = -Jl_inv(tau). As accurate
  /// as Log (see there) and the Jacobians.
  static Eigen::Matrix<float, 3, 1> rminus(const SO3& a, const SO3& b, Eigen::Matrix<float, 3, 3>* J_a = nullptr,
                                           Eigen::Matrix<float, 3, 3>* J_b = nullptr);
  /// The left difference tau = Log(a * b^-1), so that a = Exp(tau) * b: the rotation from b to a
  /// in the frame both map into. Jacobians with respect to right perturbations a * Exp(d_a) and
  /// b * Exp(d_b), written where the pointer is not null: J_a = Jr_inv(tau) * R_b and
  /// J_b = -J_a, the product formed in double and rounded once.
  static Eigen::Matrix<float, 3, 1> lminus(const SO3& a, const SO3& b, Eigen::Matrix<float, 3, 3>* J_a = nullptr,
                                           Eigen::Matrix<float, 3, 3>* J_b = nullptr);

  /// The point at s along the geodesic from a (s = 0) to b (s = 1): a * Exp(s * Log(a^-1 * b)),
  /// turning at constant rate about one axis in a's frame; s outside [0, 1] extrapolates. For
  /// rotations a half turn apart the axis is whichever Log picks.
  static SO3 interpolate(const SO3& a, const SO3& b, float s);

  friend std::ostream& operator<<(std::ostream& out, const SO3& R);

 private:
  // R(i,0)*p0 + (R(i,1)*p1 + R(i,2)*p2).
  float row_times(int i, const Eigen::Matrix<float, 3, 1>& p) const {
    return detail::sum_of_products(R_(i, 0), p(0), R_(i, 1), p(1), R_(i, 2), p(2));
  }

  Eigen::Matrix<float, 3, 3> R_;
};

/// Writes R in Eigen's default matrix format (three rows, the stream's own precision): the text
/// print() writes, without its final line end and flush, as Eigen's operator<< for a matrix.
KELNA_EXPORT std::ostream& operator<<(std::ostream& out, const SO3& R);

/// R * p for a 3-vector Eigen expression (Vector3f::UnitX(), P.col(i), a + b, ...), which would
/// otherwise convert to no overload in particular. A free function, so that the member operators
/// stay a plain overload set whose address can be taken.
template <typename Derived, detail::if_shape<Derived, 3, 1> = 0>
Eigen::Matrix<float, 3, 1> operator*(const SO3& R, const Eigen::MatrixBase<Derived>& p) {
  return R * Eigen::Matrix<float, 3, 1>(p);
}

}  // namespace KELNA
