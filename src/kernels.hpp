#pragma once

// The numeric kernels of SO3, SE3 and S2, each written once. Internal to the library: neither
// installed nor exported (hidden visibility).
//
// How a map is split. Every map runs in two steps:
//  - a coefficients step (plain functions on float and double, one element at a time): the
//    angle, the threshold branches and the libm calls (sincos, sincosf, sqrt), giving the few
//    float coefficients that touch a matrix;
//  - an assembly step (function templates, branch-free): the matrix arithmetic, each output
//    element formed by a fixed sequence of IEEE operations in a fixed operand order. That
//    per-element order is the contract; the lane layout is not.
// A single operation branches on the coefficients' flags (use_first_order, v_identity, identity)
// to pick one assembly.
//
// What the templates run on. A matrix is Mat3<C> (or Mat4<C>): its columns, each of column type C.
// The templates use only + - * / between columns and the hooks of Columns<C> (make a column,
// read element k, broadcast a scalar, negate); scalars (coefficients, elements) have the type
// Columns<C>::Scalar and use the hooks of Lane<S> (constants, negation as a sign flip). Two
// column types are provided:
//  - Col, four float lanes holding the rows of one matrix: what the single operations use. In a
//    3-row column lane 3 is always +0.0f (every load clears it), so it stays a finite zero
//    through every operation and no unused lane raises a floating-point exception.
//  - Rows<S, N>, N scalars of lane type S, one per row: Rows<float, N> is plain scalar code, and
//    Rows<V, N> with a SIMD vector V holds element (r, c) of object k in lane k of V.
//
// How the batch functions (batch.cpp) run a kernel on many objects at once:
//  1. the lane type is a GCC vector of one Highway register's floats or doubles (batch.cpp's
//     Lanes<T, N>), with + - * / and a specialisation of Lane (constants broadcast, negation a
//     sign flip, never 0 - x);
//  2. the inputs are loaded structure-of-arrays: Mat3<Rows<L, 3>> (column c, row r = element
//     (r, c) of one object per lane), Rows<L, 3> for vectors, L for the per-lane coefficients;
//  3. the same assembly runs (hat, rodrigues, first_order, twist_translation, product, ...);
//     where a single operation branches, both assemblies run and a select picks one per lane
//     (each assembly is exact on its own).
// The assembly is shared, and so are the logarithms' steps (log_kernels.hpp) and the double
// classes' exponential coefficients (jacobians.hpp's lane templates); the float exponentials'
// coefficient steps are not: batch.cpp forms them again in Highway operations, on the thresholds
// of precision.hpp. Either way the vectorised libm (SLEEF) rounds a coefficient differently from
// glibc's now and then.

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <cmath>
#include <cstring>

#include "jacobians.hpp"
#include "kelna/so3.hpp"
#include "precision.hpp"

// With Eigen's assertions on, GCC stops inlining Eigen's small fixed-size products; flatten
// inlines them back into the functions that still use them (same operations, same bits).
#define KELNA_FLATTEN [[gnu::flatten]]

namespace KELNA {
namespace kernels {

// ---- lane and column types ------------------------------------------------------------------

// The scalar hooks beyond + - * /. Specialise for a SIMD vector type.
template <typename S>
struct Lane {
  static S constant(float c) { return S(c); }
  static S neg(const S& x) { return -x; }
};

// Four float lanes, the rows of one column (lane 3: row 3 of a 4x4 matrix, else +0.0f).
using Col = float __attribute__((vector_size(16)));

// One lane-type value per row.
template <typename S, int N>
struct Rows {
  S e[N];
};
template <typename S, int N>
Rows<S, N> operator+(const Rows<S, N>& a, const Rows<S, N>& b) {
  Rows<S, N> c;
  for (int i = 0; i < N; ++i) c.e[i] = a.e[i] + b.e[i];
  return c;
}
template <typename S, int N>
Rows<S, N> operator-(const Rows<S, N>& a, const Rows<S, N>& b) {
  Rows<S, N> c;
  for (int i = 0; i < N; ++i) c.e[i] = a.e[i] - b.e[i];
  return c;
}
template <typename S, int N>
Rows<S, N> operator*(const Rows<S, N>& a, const Rows<S, N>& b) {
  Rows<S, N> c;
  for (int i = 0; i < N; ++i) c.e[i] = a.e[i] * b.e[i];
  return c;
}
template <typename S, int N>
Rows<S, N> operator/(const Rows<S, N>& a, const Rows<S, N>& b) {
  Rows<S, N> c;
  for (int i = 0; i < N; ++i) c.e[i] = a.e[i] / b.e[i];
  return c;
}

// The column hooks: Scalar, Column4 (the column type of four rows), make (rows 0-2; a fourth row,
// if any, +0), get, broadcast, neg, and with_row3 (a 3-row column widened to 4 rows with the
// given last row).
template <typename C>
struct Columns;

template <>
struct Columns<Col> {
  using Scalar = float;
  using Column4 = Col;
  static Col make(float r0, float r1, float r2) { return Col{r0, r1, r2, 0.0f}; }
  static float get(const Col& c, int k) { return c[k]; }
  static Col broadcast(float s) { return Col{s, s, s, s}; }
  static Col neg(const Col& c) { return -c; }
  static Col with_row3(const Col& c, float r3) { return __builtin_shufflevector(c, broadcast(r3), 0, 1, 2, 4); }
};

template <typename S, int N>
struct Columns<Rows<S, N>> {
  using Scalar = S;
  using Column4 = Rows<S, 4>;
  static Rows<S, N> make(const S& r0, const S& r1, const S& r2) {
    Rows<S, N> c;
    c.e[0] = r0;
    c.e[1] = r1;
    c.e[2] = r2;
    for (int i = 3; i < N; ++i) c.e[i] = Lane<S>::constant(0.0f);
    return c;
  }
  static S get(const Rows<S, N>& c, int k) { return c.e[k]; }
  static Rows<S, N> broadcast(const S& s) {
    Rows<S, N> c;
    for (int i = 0; i < N; ++i) c.e[i] = s;
    return c;
  }
  static Rows<S, N> neg(const Rows<S, N>& a) {
    Rows<S, N> c;
    for (int i = 0; i < N; ++i) c.e[i] = Lane<S>::neg(a.e[i]);
    return c;
  }
  static Rows<S, 4> with_row3(const Rows<S, N>& a, const S& r3) { return Rows<S, 4>{{a.e[0], a.e[1], a.e[2], r3}}; }
};

template <typename C>
using Scalar = typename Columns<C>::Scalar;

template <typename S>
S constant(float c) {
  return Lane<S>::constant(c);
}
template <typename S>
S neg(const S& x) {
  return Lane<S>::neg(x);
}
template <typename C>
C broadcast(const Scalar<C>& s) {
  return Columns<C>::broadcast(s);
}
template <typename C>
Scalar<C> get(const C& c, int k) {
  return Columns<C>::get(c, k);
}
template <typename C>
C make(const Scalar<C>& r0, const Scalar<C>& r1, const Scalar<C>& r2) {
  return Columns<C>::make(r0, r1, r2);
}

// Matrices by columns, column-major like Eigen: element (r, c) is row r of col[c].
template <typename C>
struct Mat3 {
  C col[3];
};
template <typename C>
struct Mat4 {
  C col[4];
};
template <typename C>
struct Pose {
  Mat3<C> R;
  C t;
};

// ---- assembly: branch-free templates --------------------------------------------------------

// hat((x, y, z)) in the layout of SO3::hat (detail::hat_layout): rows (0, -z, y), (z, 0, -x),
// (-y, x, 0), the zeros +0 and the negations sign flips.
template <typename C>
Mat3<C> hat(const Scalar<C>& x, const Scalar<C>& y, const Scalar<C>& z) {
  using S = Scalar<C>;
  Mat3<C> K;
  detail::hat_layout(
      x, y, z, constant<S>(0.0f), [](const S& s) { return neg(s); },
      [&K](int j, const S& r0, const S& r1, const S& r2) { K.col[j] = make<C>(r0, r1, r2); });
  return K;
}
template <typename C>
Mat3<C> hat(const C& v) {
  return hat<C>(get(v, 0), get(v, 1), get(v, 2));
}

// The 3x3 identity, +0 off the diagonal.
template <typename C>
Mat3<C> identity() {
  using S = Scalar<C>;
  const S zero = constant<S>(0.0f), one = constant<S>(1.0f);
  return Mat3<C>{{make<C>(one, zero, zero), make<C>(zero, one, zero), make<C>(zero, zero, one)}};
}

template <typename C>
Mat3<C> transpose(const Mat3<C>& A) {
  Mat3<C> T;
  for (int k = 0; k < 3; ++k) T.col[k] = make<C>(get(A.col[0], k), get(A.col[1], k), get(A.col[2], k));
  return T;
}

template <typename C>
Mat3<C> scaled(const Scalar<C>& k, const Mat3<C>& A) {
  const C kk = broadcast<C>(k);
  return Mat3<C>{{kk * A.col[0], kk * A.col[1], kk * A.col[2]}};
}

// Row i of A * b: A(i,0)*b0 + (A(i,1)*b1 + A(i,2)*b2), Eigen's order for small products.
template <typename C>
C product(const Mat3<C>& A, const C& b) {
  return A.col[0] * broadcast<C>(get(b, 0)) +
         (A.col[1] * broadcast<C>(get(b, 1)) + A.col[2] * broadcast<C>(get(b, 2)));
}
// A * B, all 27 products: the zero entries of a skew factor are multiplied too, so signed zeros
// come out as Eigen's.
template <typename C>
Mat3<C> product(const Mat3<C>& A, const Mat3<C>& B) {
  return Mat3<C>{{product(A, B.col[0]), product(A, B.col[1]), product(A, B.col[2])}};
}

// hat(t) * A leaving out the products with hat's zero diagonal (18 products, not 27): row 0 of
// column j is (-t2)*A(1,j) + t1*A(2,j), and so on. Every non-zero element has the full product's bits.
template <typename C>
Mat3<C> hat_product(const C& t, const Mat3<C>& A) {
  using S = Scalar<C>;
  const S t0 = get(t, 0), t1 = get(t, 1), t2 = get(t, 2);
  const C first = make<C>(neg(t2), t2, neg(t1)), second = make<C>(t1, neg(t0), t0);
  Mat3<C> out;
  for (int j = 0; j < 3; ++j) {
    const C& a = A.col[j];
    out.col[j] = first * make<C>(get(a, 1), get(a, 0), get(a, 0)) + second * make<C>(get(a, 2), get(a, 2), get(a, 1));
  }
  return out;
}

// Column j of A * B for 4x4 matrices: ((A(i,0)*b0 + A(i,1)*b1) + A(i,2)*b2) + A(i,3)*b3, the
// order of Eigen's vectorised 4x4 product (one column of A at a time). All 64 products.
template <typename C>
C product(const Mat4<C>& A, const C& b) {
  return ((A.col[0] * broadcast<C>(get(b, 0)) + A.col[1] * broadcast<C>(get(b, 1))) +
          A.col[2] * broadcast<C>(get(b, 2))) +
         A.col[3] * broadcast<C>(get(b, 3));
}
template <typename C>
Mat4<C> product(const Mat4<C>& A, const Mat4<C>& B) {
  return Mat4<C>{{product(A, B.col[0]), product(A, B.col[1]), product(A, B.col[2]), product(A, B.col[3])}};
}

// [R t; 0 0 0 1].
template <typename C>
Mat4<typename Columns<C>::Column4> homogeneous(const Pose<C>& pose) {
  using S = Scalar<C>;
  const S zero = constant<S>(0.0f), one = constant<S>(1.0f);
  return {{Columns<C>::with_row3(pose.R.col[0], zero), Columns<C>::with_row3(pose.R.col[1], zero),
           Columns<C>::with_row3(pose.R.col[2], zero), Columns<C>::with_row3(pose.t, one)}};
}

// The inverse of a pose with orthonormal R: (R^T, -(R^T * t)).
template <typename C>
Pose<C> inverse(const Pose<C>& pose) {
  Pose<C> out;
  out.R = transpose(pose.R);
  out.t = Columns<C>::neg(product(out.R, pose.t));
  return out;
}

// -A, every element's sign flipped.
template <typename C>
Mat3<C> negated(const Mat3<C>& A) {
  return Mat3<C>{{Columns<C>::neg(A.col[0]), Columns<C>::neg(A.col[1]), Columns<C>::neg(A.col[2])}};
}

// The first-order exponential I + K.
template <typename C>
Mat3<C> first_order(const Mat3<C>& K) {
  const Mat3<C> I = identity<C>();
  return Mat3<C>{{I.col[0] + K.col[0], I.col[1] + K.col[1], I.col[2] + K.col[2]}};
}

// Rodrigues' assembly (I + a*K) + (b*K)*K: b scales the left factor before the full product.
// The rotation exponentials and the left Jacobian all end here.
template <typename C>
Mat3<C> rodrigues(const Mat3<C>& K, const Scalar<C>& a, const Scalar<C>& b) {
  const Mat3<C> I = identity<C>(), bK = scaled(b, K);
  const C aa = broadcast<C>(a);
  Mat3<C> R;
  for (int j = 0; j < 3; ++j) R.col[j] = (I.col[j] + aa * K.col[j]) + product(bK, K.col[j]);
  return R;
}

// Rotation about the unit axis w / norm_w (three divisions) by the angle whose sine and
// 1 - cosine are given: I + sin*K + ((1 - cos)*K)*K with K = hat(axis).
template <typename C>
Mat3<C> rotation_about_axis(const C& w, const Scalar<C>& norm_w, const Scalar<C>& sin_angle,
                            const Scalar<C>& one_minus_cos) {
  return rodrigues(hat(w / broadcast<C>(norm_w)), sin_angle, one_minus_cos);
}

// The translation V * rho of a twist's pose, V = (a*Omega + (b*Omega)*Omega) + I, built from the
// whole block Omega (diagonal and lower triangle included).
template <typename C>
C twist_translation(const Mat3<C>& Omega, const Scalar<C>& a, const Scalar<C>& b, const C& rho) {
  const Mat3<C> I = identity<C>(), bOmega = scaled(b, Omega);
  const C aa = broadcast<C>(a);
  Mat3<C> V;
  for (int j = 0; j < 3; ++j) V.col[j] = (aa * Omega.col[j] + product(bOmega, Omega.col[j])) + I.col[j];
  return product(V, rho);
}

// ---- coefficients: scalar, per element; the branches and libm calls live here ----------------

// (1 - cos theta)/theta^2 as ((1 - cos theta)/theta)/theta: the b of exp(hat(w)) and the a of V.
template <typename D>
D one_minus_cos_over_theta2(const D& theta, const D& cos_theta) {
  return ((constant<D>(1.0f) - cos_theta) / theta) / theta;
}
// (theta - sin theta)/theta^3 as (((theta - sin theta)/theta)/theta)/theta: the b of V.
template <typename D>
D theta_minus_sin_over_theta3(const D& theta, const D& sin_theta) {
  return (((theta - sin_theta) / theta) / theta) / theta;
}

// exp(K) for a K whose vee is w: theta = sqrt(w0^2 + (w1^2 + w2^2)) in float, widened; below
// 1e-12 first order, otherwise a = sin/theta and b = (1 - cos)/theta/theta in double, rounded.
struct RotationCoefficients {
  bool use_first_order;  // theta < 1e-12 (false for NaN): R = I + K; a, b, sin and cos unset
  float a, b;
  double theta, sin_theta, cos_theta;  // the twist's V reuses them
};
inline RotationCoefficients rotation_coefficients(float w0, float w1, float w2) {
  RotationCoefficients c;
  c.theta = static_cast<double>(std::sqrt(w0 * w0 + (w1 * w1 + w2 * w2)));
  c.use_first_order = c.theta < detail::kExpSmallAngle;
  if (c.use_first_order) return c;
  ::sincos(c.theta, &c.sin_theta, &c.cos_theta);
  c.a = static_cast<float>(c.sin_theta / c.theta);
  c.b = static_cast<float>(one_minus_cos_over_theta2(c.theta, c.cos_theta));
  return c;
}

// V of a twist from its rotation's coefficients: a = ((1 - cos)/theta)/theta and
// b = (((theta - sin)/theta)/theta)/theta in double, rounded; V = I unless theta > 1e-12 (NaN
// too). The twist's own angle sqrt((w1^2 + w2^2) + w0^2) is the same float as c.theta, since
// float addition commutes.
struct TwistCoefficients {
  bool v_identity;  // t = rho; a and b stay 0 and are not used
  float a, b;
};
inline TwistCoefficients twist_coefficients(const RotationCoefficients& c) {
  TwistCoefficients v{};
  v.v_identity = !(c.theta > detail::kExpSmallAngle);
  if (v.v_identity) return v;
  v.a = c.b;  // the same double quotient, rounded the same way
  v.b = static_cast<float>(theta_minus_sin_over_theta3(c.theta, c.sin_theta));
  return v;
}

// Exp_m3: theta^2 = phi0^2 + (phi1^2 + phi2^2) in float; below 1e-6 the series (float terms,
// double sums), otherwise A = sin/theta and B = (1 - cos)/theta^2 in double.
struct SeriesCoefficients {
  float A, B;
};
inline SeriesCoefficients exp_m3_coefficients(float phi0, float phi1, float phi2) {
  const float theta2 = phi0 * phi0 + (phi1 * phi1 + phi2 * phi2);
  SeriesCoefficients c;
  if (static_cast<double>(theta2) < detail::kExpSeriesSquaredAngle) {
    const float theta4 = theta2 * theta2;
    c.A = static_cast<float>(1.0 - static_cast<double>(theta2 * 0.16666667f) +
                             static_cast<double>(theta4 * 0.008333334f));
    c.B = static_cast<float>(0.5 - static_cast<double>(theta2 * 0.041666668f) +
                             static_cast<double>(theta4 * 0.0013888889f));
  } else {
    const double theta = std::sqrt(theta2);
    double sin_theta, cos_theta;
    ::sincos(theta, &sin_theta, &cos_theta);
    c.A = static_cast<float>(sin_theta / theta);
    c.B = static_cast<float>((1.0 - cos_theta) / static_cast<double>(theta2));
  }
  return c;
}

// SO3::Exp: the float sine and 1 - cosine (formed in double from the float cosine) of the angle.
struct AxisCoefficients {
  float sin_angle, one_minus_cos;
};
inline AxisCoefficients axis_coefficients(float angle) {
  AxisCoefficients c;
  float cos_angle;
  ::sincosf(angle, &c.sin_angle, &cos_angle);
  c.one_minus_cos = static_cast<float>(1.0 - static_cast<double>(cos_angle));
  return c;
}

// The left Jacobian: s = (v0^2 + v1^2) + v2^2 in float, theta = sqrt(s) in double; the identity
// below 1e-6f, otherwise a = (1 - cos)/s and b = (1 - sin/theta)/s in double (s, not theta^2).
struct AMatrixCoefficients {
  bool identity;  // a and b stay 0 and are not used
  float a, b;
};
inline AMatrixCoefficients a_matrix_coefficients(float v0, float v1, float v2) {
  const double s = static_cast<double>(v0 * v0 + v1 * v1 + v2 * v2);
  const double theta = std::sqrt(s);
  AMatrixCoefficients c{};
  c.identity = theta < static_cast<double>(detail::kJacobianSmallAngle);
  if (c.identity) return c;
  double sin_theta, cos_theta;
  ::sincos(theta, &sin_theta, &cos_theta);
  c.a = static_cast<float>((1.0 - cos_theta) / s);
  c.b = static_cast<float>((1.0 - sin_theta / theta) / s);
  return c;
}

// ---- the single operations on Col: loads, stores, and coefficients + assembly ----------------

// (p0, p1, p2, +0): lane 3 cleared whatever the fourth float holds (row 3 of a 4x4 column).
inline Col clear_lane3(const Col& c) {
  using Bits = unsigned __attribute__((vector_size(16)));
  Bits bits;
  std::memcpy(&bits, &c, 16);
  bits &= Bits{~0u, ~0u, ~0u, 0u};
  Col out;
  std::memcpy(&out, &bits, 16);
  return out;
}
// A 4x4 column as it is stored, and the same with lane 3 cleared (its upper three rows).
inline Col load_column4(const float* p) {
  Col c;
  std::memcpy(&c, p, 16);
  return c;
}
inline Col load_column3_of4(const float* p) { return clear_lane3(load_column4(p)); }

inline Col load(const Eigen::Matrix<float, 3, 1>& v) { return Col{v(0), v(1), v(2), 0.0f}; }
// The nine floats of a 3x3 matrix as two four-float blocks and a last float, loaded and stored
// the same way so that a store followed by a load of the same matrix forwards without a stall.
inline Mat3<Col> load(const Eigen::Matrix<float, 3, 3>& M) {
  const float* p = M.data();
  Col v0, v1;
  std::memcpy(&v0, p, 16);
  std::memcpy(&v1, p + 4, 16);
  const Col last{p[8], 0.0f, 0.0f, 0.0f};
  const Col zero{0.0f, 0.0f, 0.0f, 0.0f};
  return Mat3<Col>{{__builtin_shufflevector(v0, zero, 0, 1, 2, 4), clear_lane3(__builtin_shufflevector(v0, v1, 3, 4, 5, 5)),
                    __builtin_shufflevector(v1, last, 2, 3, 4, 5)}};
}
inline Mat4<Col> load(const Eigen::Matrix<float, 4, 4>& M) {
  const float* p = M.data();
  return Mat4<Col>{{load_column4(p), load_column4(p + 4), load_column4(p + 8), load_column4(p + 12)}};
}
// Writes lanes 0-2 of three columns into nine floats, never past their end.
inline void store(const Mat3<Col>& A, Eigen::Matrix<float, 3, 3>& M) {
  float* p = M.data();
  const Col v0 = __builtin_shufflevector(A.col[0], A.col[1], 0, 1, 2, 4);
  const Col v1 = __builtin_shufflevector(A.col[1], A.col[2], 1, 2, 4, 5);
  std::memcpy(p, &v0, 16);
  std::memcpy(p + 4, &v1, 16);
  p[8] = A.col[2][2];
}
inline void store(const Col& c, Eigen::Matrix<float, 3, 1>& v) {
  std::memcpy(v.data(), &c, 8);
  v(2) = c[2];
}
// Column by column: one copy of all 64 bytes would make GCC move them through the stack.
inline void store(const Mat4<Col>& A, Eigen::Matrix<float, 4, 4>& M) {
  for (int k = 0; k < 4; ++k) std::memcpy(M.data() + 4 * k, &A.col[k], 16);
}
inline Eigen::Matrix<float, 3, 3> to_eigen(const Mat3<Col>& A) {
  Eigen::Matrix<float, 3, 3> M;
  store(A, M);
  return M;
}

// exp(K) for the matrix K (the whole of it, skew or not) whose vee gave c.
inline Mat3<Col> rotation_exp(const Mat3<Col>& K, const RotationCoefficients& c) {
  return c.use_first_order ? first_order(K) : rodrigues(K, c.a, c.b);
}
// exp(hat(w)), the rotation of SO3(w).
inline Mat3<Col> rotation_exp(const Col& w) {
  return rotation_exp(hat(w), rotation_coefficients(w[0], w[1], w[2]));
}

// The pose of a twist: R = exp(hat(w)), exactly SO3(w), and t = V * rho with V from the whole
// block Omega. SE3(xi), SE3::exp and both increments come here.
inline Pose<Col> twist_exp(const Mat3<Col>& Omega, const Col& w, const Col& rho) {
  const RotationCoefficients c = rotation_coefficients(w[0], w[1], w[2]);
  const TwistCoefficients v = twist_coefficients(c);
  return Pose<Col>{rotation_exp(hat(w), c), v.v_identity ? rho : twist_translation(Omega, v.a, v.b, rho)};
}
// exp of the twist matrix [hat(w) rho; 0 0 0 0] of xi = (w, rho).
inline Pose<Col> twist_exp(const Eigen::Matrix<float, 6, 1>& xi) {
  const Col w{xi(0), xi(1), xi(2), 0.0f};
  return twist_exp(hat(w), w, Col{xi(3), xi(4), xi(5), 0.0f});
}

// SO3::Exp(w): the exact identity unless |w| > 1e-10 (so a NaN goes on and comes out NaN),
// otherwise the rotation about w/|w| with the float sine and cosine of |w|.
inline Mat3<Col> axis_rotation(const Eigen::Matrix<float, 3, 1>& w) {
  const float theta = w.norm();
  if (static_cast<double>(theta) <= detail::kExpVectorSmallAngle) return identity<Col>();
  const AxisCoefficients c = axis_coefficients(theta);
  return rotation_about_axis(load(w), theta, c.sin_angle, c.one_minus_cos);
}

// A_matrix(v): the left Jacobian of the rotation exponential in float, I + a*H + (b*H)*H with
// H = hat(v).
inline Mat3<Col> a_matrix(const Col& v) {
  const AMatrixCoefficients c = a_matrix_coefficients(v[0], v[1], v[2]);
  return c.identity ? identity<Col>() : rodrigues(hat(v), c.a, c.b);
}

// ---- the double classes' single operations: columns of three or four doubles ----------------
// The same assembly templates on Rows<double, N>, plain scalar code; the coefficients are
// detail::exp_coefficients_d's, exact at every angle, so no assembly is first order. These serve
// the matrix-level SE3d::exp(), whose translation reads the whole of Omega; the exponentials of a
// vector take the outer-product forms of jacobians.hpp, faster and more accurate.

// Eigen's fixed-size arrays as the double columns: their packet code keeps the lanes in
// registers, where GCC packs Rows<double, 3> through the stack.
using ColD = Eigen::Array<double, 3, 1>;
template <>
struct Columns<ColD> {
  using Scalar = double;
  using Column4 = Eigen::Array<double, 4, 1>;
  static ColD make(double r0, double r1, double r2) { return ColD(r0, r1, r2); }
  static double get(const ColD& c, int k) { return c(k); }
  static ColD broadcast(double s) { return ColD::Constant(s); }
  static ColD neg(const ColD& c) { return -c; }
  static Column4 with_row3(const ColD& c, double r3) { return Column4(c(0), c(1), c(2), r3); }
};

inline ColD load(const Eigen::Matrix<double, 3, 1>& v) { return v.array(); }
// The three doubles from p on.
inline ColD load_column3(const double* p) { return Eigen::Map<const ColD>(p); }
inline Mat3<ColD> load(const Eigen::Matrix<double, 3, 3>& M) {
  return Mat3<ColD>{{M.col(0).array(), M.col(1).array(), M.col(2).array()}};
}
inline void store(const ColD& c, Eigen::Matrix<double, 3, 1>& v) { v = c.matrix(); }
inline void store(const Mat3<ColD>& A, Eigen::Matrix<double, 3, 3>& M) {
  for (int k = 0; k < 3; ++k) M.col(k) = A.col[k].matrix();
}
inline Eigen::Matrix<double, 3, 3> to_eigen(const Mat3<ColD>& A) {
  Eigen::Matrix<double, 3, 3> M;
  store(A, M);
  return M;
}

// The translation V * rho of the twist matrix [Omega rho; 0 0 0 0] whose rotation vector has
// length t, V = (b*Omega + (c*Omega)*Omega) + I from the whole block Omega, as the float classes
// assemble it.
inline ColD twist_translation(const Mat3<ColD>& Omega, double t, const ColD& rho) {
  const detail::ExpCoefficients c = detail::exp_coefficients_d(t);
  return twist_translation(Omega, c.b, c.c, rho);
}

}  // namespace kernels

namespace detail {
// The rotation nearest to the finite M in the Frobenius norm, in double: SO3::normalized()'s
// polar iteration or SVD (so3.cpp), which SO3d::normalized() keeps unrounded, with the SVD's
// result polished by the polar iteration (polish_svd) so that it is orthonormal to double
// rounding; SO3 rounds it to float and skips that step.
Eigen::Matrix3d nearest_rotation(const Eigen::Matrix3d& M, bool polish_svd);
}  // namespace detail

}  // namespace KELNA
