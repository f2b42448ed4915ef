#pragma once

// Internal to the library: the Jacobians of the rotation and twist exponentials, and the
// exponentials' own coefficients for the double classes, computed in double. The float classes
// hand in their float arguments, widened here, and round the result to float once; the double
// classes hand in doubles and keep the result.
// The double coefficient steps are lane templates (WideLane): the single double operations run
// them on double, the double batch functions (batch_double.cpp) on SIMD vectors of doubles.

#include <Eigen/Core>
#include <cmath>
#include <type_traits>

#include "kelna/so3.hpp"
#include "precision.hpp"

namespace KELNA {
namespace detail {

template <typename T>
using Vector3 = Eigen::Matrix<T, 3, 1>;
template <typename T>
using Vector6 = Eigen::Matrix<T, 6, 1>;
using Vector3f = Vector3<float>;

// How far a series runs. The float results' stop at t^6: below kJacobianSeriesAngle the first
// omitted term is below 1e-14 of the leading one, far below float rounding. The double results'
// run through t^14 in Horner form, below the double series angles of precision.hpp.
enum class Series { kFloat, kDouble };
template <typename T>
constexpr Series kSeriesOf = std::is_same<T, float>::value ? Series::kFloat : Series::kDouble;
// The angle below which the exponentials' and Jacobians' series are taken, for each precision.
template <Series S>
constexpr double kSeriesAngle = S == Series::kFloat ? kJacobianSeriesAngle : kSeriesAngleD;

// A power series in t^2, sum over n of (num_n / den_n) t^2n for n = 0..7, its coefficients
// exact rationals (num and den exact in double).
struct SeriesTerm {
  double num, den;
};
constexpr double coefficient(const SeriesTerm& k) { return k.num / k.den; }
// The double lane types the coefficient steps run on: double itself for the single operations,
// a SIMD vector of doubles in the batch functions (which specialise this). The steps below are
// templates over it, so that single and batch results come from the same IEEE operations in the
// same order; the branches and libm calls stay with the callers (a branch on double, a select on
// vectors).
template <typename D>
struct WideLane {
  static D constant(double c) { return D(c); }
  static D neg(const D& x) { return -x; }  // a sign flip
};
// Inlined by force into every caller: GCC 12's flatten leaves a copy for a SIMD lane type out of
// line in Highway's baseline target, which then passes its vectors by the wrong convention.
#define KELNA_LANE_INLINE [[gnu::always_inline]] inline

// series<Series::kDouble>: all eight terms in Horner form from t2 = t * t.
template <typename D>
KELNA_LANE_INLINE D double_series(const SeriesTerm (&k)[8], const D& t2) {
  using K = WideLane<D>;
  const D c0 = K::constant(coefficient(k[0])), c1 = K::constant(coefficient(k[1]));
  const D c2 = K::constant(coefficient(k[2])), c3 = K::constant(coefficient(k[3]));
  const D c4 = K::constant(coefficient(k[4])), c5 = K::constant(coefficient(k[5]));
  const D c6 = K::constant(coefficient(k[6])), c7 = K::constant(coefficient(k[7]));
  return c0 + t2 * (c1 + t2 * (c2 + t2 * (c3 + t2 * (c4 + t2 * (c5 + t2 * (c6 + t2 * c7))))));
}
// For float results, through t^6 left to right as num * t^2n / den (the sign in num); for double
// results, double_series.
template <Series S>
double series(const SeriesTerm (&k)[8], double t2) {
  if constexpr (S == Series::kFloat) {
    const double t4 = t2 * t2, t6 = t4 * t2;
    return k[0].num / k[0].den + k[1].num * t2 / k[1].den + k[2].num * t4 / k[2].den + k[3].num * t6 / k[3].den;
  } else {
    return double_series(k, t2);
  }
}
// sin t / t = sum (-1)^n t^2n / (2n + 1)!.
constexpr SeriesTerm kSinOverT[8] = {{1, 1},          {-1, 6},          {1, 120},          {-1, 5040},
                                     {1, 362880},     {-1, 39916800},   {1, 6227020800.0}, {-1, 1307674368000.0}};
// a = (1 - cos t)/t^2 = sum (-1)^n t^2n / (2n + 2)!.
constexpr SeriesTerm kOneMinusCosOverT2[8] = {{1, 2},         {-1, 24},           {1, 720},
                                              {-1, 40320},    {1, 3628800},       {-1, 479001600},
                                              {1, 87178291200.0}, {-1, 20922789888000.0}};
// b = (t - sin t)/t^3 = sum (-1)^n t^2n / (2n + 3)!.
constexpr SeriesTerm kTMinusSinOverT3[8] = {{1, 6},            {-1, 120},           {1, 5040},
                                            {-1, 362880},      {1, 39916800},       {-1, 6227020800.0},
                                            {1, 1307674368000.0}, {-1, 355687428096000.0}};
// c = 1/t^2 - (1 + cos t)/(2 t sin t) = sum |B_2n+2| t^2n / (2n + 2)!, Bernoulli's numbers.
constexpr SeriesTerm kInverseC[8] = {{1, 12},         {1, 720},         {1, 30240},
                                     {1, 1209600},    {1, 47900160},    {691, 1307674368000.0},
                                     {1, 74724249600.0}, {3617, 10670622842880000.0}};
// d = (t^2 + 2 cos t - 2)/(2 t^4) = sum (-1)^n t^2n / (2n + 4)!.
constexpr SeriesTerm kCouplingD[8] = {{1, 24},            {-1, 720},             {1, 40320},
                                      {-1, 3628800},      {1, 479001600},        {-1, 87178291200.0},
                                      {1, 20922789888000.0}, {-1, 6402373705728000.0}};
// e = (2t - 3 sin t + t cos t)/(2 t^5) = sum (-1)^n (n + 1) t^2n / (2n + 5)!.
constexpr SeriesTerm kCouplingE[8] = {{1, 120},             {-1, 2520},            {1, 120960},
                                      {-1, 9979200},        {1, 1245404160},       {-1, 217945728000.0},
                                      {1, 50812489728000.0}, {-1, 15205637551104000.0}};
// The sphere difference's g = t / sin t and k = (sin t - t cos t) / sin^3 t.
constexpr SeriesTerm kSphereG[8] = {{1, 1},      {1, 6},          {7, 360},          {31, 15120},
                                    {127, 604800}, {73, 3421440}, {1414477, 653837184000.0}, {8191, 37362124800.0}};
constexpr SeriesTerm kSphereK[8] = {{1, 3},        {2, 15},          {2, 63},     {4, 675},
                                    {2, 2079},     {2764, 19348875}, {4, 200475}, {28936, 10854718875.0}};

// SO3::hat's layout in double; of a float vector it is SO3::hat widened (sign changes only).
inline Eigen::Matrix3d hat_d(const Eigen::Vector3d& v) {
  Eigen::Matrix3d H;
  hat_layout(
      v.x(), v.y(), v.z(), 0.0, [](double s) { return -s; },
      [&H](int j, double r0, double r1, double r2) {
        H(0, j) = r0;
        H(1, j) = r1;
        H(2, j) = r2;
      });
  return H;
}
inline Eigen::Matrix3d hat_d(const Vector3f& v) { return hat_d(Eigen::Vector3d(v.cast<double>())); }

// |v|^2 of the double classes, (x^2 + y^2) + z^2 on every platform: Eigen's squaredNorm() of a
// Vector3d sums it so where it vectorises unaligned 3-vectors (x86-64) but as x^2 + (y^2 + z^2)
// where it does not (64-bit ARM), which would make the double bits depend on the platform.
template <typename D>
KELNA_LANE_INLINE D double_squared_norm(const D& x, const D& y, const D& z) {
  return (x * x + y * y) + z * z;
}
// |v|^2 of the widened vector: for the float classes Eigen's squaredNorm() of the widened
// Vector3d, whose bits are theirs on each platform; for the double classes double_squared_norm.
template <typename T>
double squared_norm_d(const Vector3<T>& v) {
  if constexpr (std::is_same<T, float>::value) {
    return Eigen::Vector3d(v.template cast<double>()).squaredNorm();
  } else {
    const double* x = v.data();  // unchecked: Eigen's checked access would cost more than the sum
    return double_squared_norm(x[0], x[1], x[2]);
  }
}
// |v| of the widened vector: for the float classes Eigen's norm() of the widened expression (the
// float classes' bits), for the double classes the root of double_squared_norm.
template <typename T>
double norm_d(const Vector3<T>& v) {
  if constexpr (std::is_same<T, float>::value) {
    return v.template cast<double>().norm();
  } else {
    return Eigen::numext::sqrt(squared_norm_d(v));
  }
}

// The sine and cosine of t from those of t/2: 1 - cos t = 2 sin^2(t/2) and
// (1 + cos t)/sin t = cot(t/2) stay exact near 0 and near pi. From t > 0, sh = sin(t/2) and
// ch = cos(t/2) (glibc's in the single operations, SLEEF's in the batch functions).
template <typename D>
struct HalfAngle {
  D t, t2, sh, ch, sin_t;
};
template <typename D>
KELNA_LANE_INLINE HalfAngle<D> half_angle(const D& t, const D& sh, const D& ch) {
  return {t, t * t, sh, ch, WideLane<D>::constant(2.0) * sh * ch};
}
inline HalfAngle<double> half_angle(double t) {
  double sh, ch;
  ::sincos(0.5 * t, &sh, &ch);
  return half_angle(t, sh, ch);
}
template <typename D>
KELNA_LANE_INLINE D cos_t(const HalfAngle<D>& h) {
  using K = WideLane<D>;
  return K::constant(1.0) - K::constant(2.0) * h.sh * h.sh;
}
template <typename D>
KELNA_LANE_INLINE D sin_over_t(const HalfAngle<D>& h) {
  return h.sin_t / h.t;
}
template <typename D>
KELNA_LANE_INLINE D one_minus_cos_over_t2(const HalfAngle<D>& h) {
  return WideLane<D>::constant(2.0) * h.sh * h.sh / h.t2;
}
template <typename D>
KELNA_LANE_INLINE D t_minus_sin_over_t3(const HalfAngle<D>& h) {
  return (h.t - h.sin_t) / (h.t2 * h.t);
}
// c of V^-1 = I - W/2 + c W^2: (1 - (t/2) ch/sh)/t^2, and its series.
template <typename D>
KELNA_LANE_INLINE D inverse_c(const HalfAngle<D>& h) {
  using K = WideLane<D>;
  return (K::constant(1.0) - K::constant(0.5) * h.t * h.ch / h.sh) / h.t2;
}
template <typename D>
KELNA_LANE_INLINE D inverse_c_series(const D& t2) {
  return double_series(kInverseC, t2);
}

// The scalar coefficients of the Jacobians at angle t:
//   Jl = I + a*H + b*H^2, Jl^-1 = I - H/2 + c*H^2 (H = hat(w), t = |w|),
//   a = (1 - cos t)/t^2, b = (t - sin t)/t^3, c = 1/t^2 - (1 + cos t)/(2 t sin t);
// and for the coupling block of the twist Jacobian
//   d = (t^2 + 2 cos t - 2)/(2 t^4), e = (2t - 3 sin t + t cos t)/(2 t^5).
// Below the series angle from the series, otherwise from sine and cosine of t/2.
struct JacobianCoefficients {
  double a, b, c, d, e;
};

template <Series S = Series::kFloat>
JacobianCoefficients jacobian_coefficients(double t) {
  const double t2 = t * t;
  JacobianCoefficients k;
  if (t < kSeriesAngle<S>) {
    k.a = series<S>(kOneMinusCosOverT2, t2);
    k.b = series<S>(kTMinusSinOverT3, t2);
    k.c = series<S>(kInverseC, t2);
    k.d = series<S>(kCouplingD, t2);
    k.e = series<S>(kCouplingE, t2);
    return k;
  }
  const HalfAngle<double> h = half_angle(t);
  k.a = one_minus_cos_over_t2(h);
  k.b = t_minus_sin_over_t3(h);
  k.c = inverse_c(h);
  k.d = (t2 - 4.0 * h.sh * h.sh) / (2.0 * t2 * t2);
  k.e = (2.0 * t - 3.0 * h.sin_t + t * cos_t(h)) / (2.0 * t2 * t2 * t);
  return k;
}

// The coefficients of the double classes' exponentials at angle t: exp(hat(w)) =
// I + a*H + b*H^2 and V = I + b*H + c*H^2 with a = sin t / t, b = (1 - cos t)/t^2 and
// c = (t - sin t)/t^3, as the Jacobians' a and b. Every one is exact to double rounding at any
// t, 0 included (series below kSeriesAngleD), and nowhere does the result fall back to the
// identity.
template <typename D>
struct ExpTerms {
  D a, b, c;
};
using ExpCoefficients = ExpTerms<double>;
template <typename D>
KELNA_LANE_INLINE ExpTerms<D> exp_series(const D& t2) {
  return {double_series(kSinOverT, t2), double_series(kOneMinusCosOverT2, t2), double_series(kTMinusSinOverT3, t2)};
}
template <typename D>
KELNA_LANE_INLINE ExpTerms<D> exp_closed(const HalfAngle<D>& h) {
  return {sin_over_t(h), one_minus_cos_over_t2(h), t_minus_sin_over_t3(h)};
}
inline ExpCoefficients exp_coefficients_d(double t) {
  if (t < kSeriesAngleD) return exp_series(t * t);
  return exp_closed(half_angle(t));
}
// ... at t = |w|, with |w|^2 as the double classes sum it (squared_norm_d), which the assembly
// of the exponentials below takes as it is.
template <typename D>
struct VectorExpTerms : ExpTerms<D> {
  D t2;
};
using VectorExpCoefficients = VectorExpTerms<double>;
inline VectorExpCoefficients exp_coefficients_d(const Eigen::Vector3d& w) {
  const double t2 = squared_norm_d(w);
  return {exp_coefficients_d(Eigen::numext::sqrt(t2)), t2};
}

// I + p*H + q*H^2 with H = hat(v), H^2 = v v^T - t2 I written out (t2 = |v|^2 as the caller sums
// it): no 3x3 product. Element (i, j), column-major, is (q*v_i)*v_j + p*H(i,j), plus 1 - q*t2 on
// the diagonal (the zero diagonal of H multiplied too, so that signed zeros are those of the
// matrix expression).
template <typename D>
KELNA_LANE_INLINE void identity_plus_hat_terms(const D* v, const D& t2, const D& p, const D& q, D* out) {
  using K = WideLane<D>;
  D h[9];
  hat_layout(
      v[0], v[1], v[2], K::constant(0.0), [](const D& s) { return K::neg(s); },
      [&h](int j, const D& r0, const D& r1, const D& r2) {
        h[3 * j] = r0;
        h[3 * j + 1] = r1;
        h[3 * j + 2] = r2;
      });
  const D qv[3] = {q * v[0], q * v[1], q * v[2]};
  const D diagonal = K::constant(1.0) - q * t2;
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) out[3 * j + i] = qv[i] * v[j] + p * h[3 * j + i];
    out[4 * j] = out[4 * j] + diagonal;
  }
}
// ... of the widened w, t2 = squared_norm_d(w).
template <typename T>
Eigen::Matrix3d identity_plus_hat_terms(const Vector3<T>& w, double p, double q) {
  Eigen::Matrix3d J;
  if constexpr (std::is_same<T, double>::value) {
    identity_plus_hat_terms(w.data(), squared_norm_d(w), p, q, J.data());
  } else {
    const Eigen::Vector3d v = w.template cast<double>();
    identity_plus_hat_terms(v.data(), squared_norm_d(w), p, q, J.data());
  }
  return J;
}

// exp(hat(w)) of the double classes, I + a*H + b*H^2 in the form above: each element one or two
// products and a sum, within about 4 ulp of 1 of the exact value up to pi (Rodrigues' assembly
// (I + a*H) + (b*H)*H of the float classes reaches 6).
inline Eigen::Matrix3d rotation_exp_d(const Eigen::Vector3d& w, const VectorExpCoefficients& c) {
  Eigen::Matrix3d R;
  identity_plus_hat_terms(w.data(), c.t2, c.a, c.b, R.data());
  return R;
}

// (I + p*H + q*H^2) x = (1 - q*t2) x + p (v x x) + (q (v . x)) v, H = hat(v), t2 = |v|^2 as the
// caller sums it, without the matrix: component i is ((1 - q*t2)*x_i + p*(v x x)_i) + (q*(v . x))*v_i.
template <typename D>
KELNA_LANE_INLINE void identity_plus_hat_terms_times(const D* v, const D& t2, const D& p, const D& q, const D* x,
                                                     D* out) {
  const D cross[3] = {v[1] * x[2] - v[2] * x[1], v[2] * x[0] - v[0] * x[2], v[0] * x[1] - v[1] * x[0]};
  const D diagonal = WideLane<D>::constant(1.0) - q * t2;
  const D along = q * (v[0] * x[0] + (v[1] * x[1] + v[2] * x[2]));
  for (int i = 0; i < 3; ++i) out[i] = (diagonal * x[i] + p * cross[i]) + along * v[i];
}

// The translation V * rho of the twist (w, rho), V = I + b*H + c*H^2 = Jl(w), in the form above
// (within 4 ulp of max(1, |V rho|) up to pi, measured 3.2).
inline Eigen::Vector3d twist_translation_d(const Eigen::Vector3d& w, const VectorExpCoefficients& c,
                                           const Eigen::Vector3d& rho) {
  Eigen::Vector3d t;
  identity_plus_hat_terms_times(w.data(), c.t2, c.b, c.c, rho.data(), t.data());
  return t;
}

// c of V^-1 = I - W/2 + c W^2 alone, as jacobian_coefficients<Series::kDouble> gives it.
inline double inverse_c_d(double t) {
  if (t < kSeriesAngleD) return inverse_c_series(t * t);
  return inverse_c(half_angle(t));
}

// The coefficients at |w|, the same for w and -w (negation is exact): one libm call serves
// Jl and Jr, a twist's blocks, or both Jacobians of a difference.
template <typename T>
JacobianCoefficients jacobian_coefficients(const Vector3<T>& w) {
  return jacobian_coefficients<kSeriesOf<T>>(norm_d(w));
}

// Jl(w) = I + a*H + b*H^2; Jr(w) is Jl(-w).
template <typename T>
Eigen::Matrix3d left_jacobian_d(const Vector3<T>& w, const JacobianCoefficients& k) {
  return identity_plus_hat_terms(w, k.a, k.b);
}
template <typename T>
Eigen::Matrix3d left_jacobian_d(const Vector3<T>& w) {
  return left_jacobian_d(w, jacobian_coefficients(w));
}

// Jl(w)^-1 = I - H/2 + c*H^2; Jr(w)^-1 is Jl(-w)^-1.
template <typename T>
Eigen::Matrix3d left_jacobian_inverse_d(const Vector3<T>& w, const JacobianCoefficients& k) {
  return identity_plus_hat_terms(w, -0.5, k.c);
}
template <typename T>
Eigen::Matrix3d left_jacobian_inverse_d(const Vector3<T>& w) {
  return left_jacobian_inverse_d(w, jacobian_coefficients(w));
}

// The coupling block Q of the twist's left Jacobian [Jl(w) 0; Q Jl(w)], with W = hat(w) and
// P = hat(rho): Q = P/2 + b (WP + PW + WPW) + d (WWP + PWW - 3 WPW) + e (WPWW + WWPW).
template <typename T>
Eigen::Matrix3d twist_coupling(const Vector3<T>& w, const Vector3<T>& rho, const JacobianCoefficients& k) {
  const Eigen::Matrix3d W = hat_d(w), P = hat_d(rho);
  const Eigen::Matrix3d WP = W * P, PW = P * W;
  const Eigen::Matrix3d WPW = WP * W;
  return 0.5 * P + k.b * (WP + PW + WPW) + k.d * (W * WP + PW * W - 3.0 * WPW) +
         k.e * (WPW * W + W * WPW);
}

// The coefficients of a twist: those of its rotation part.
template <typename T>
JacobianCoefficients jacobian_coefficients(const Vector6<T>& xi) {
  return jacobian_coefficients(Vector3<T>(xi.template head<3>()));
}

// The twist's left Jacobian (rotation rows and columns first); Jr(xi) is Jl(-xi).
template <typename T>
Eigen::Matrix<double, 6, 6> left_jacobian_d(const Vector6<T>& xi, const JacobianCoefficients& k) {
  const Eigen::Matrix3d J = left_jacobian_d(Vector3<T>(xi.template head<3>()), k);
  Eigen::Matrix<double, 6, 6> out;
  out << J, Eigen::Matrix3d::Zero(), twist_coupling<T>(xi.template head<3>(), xi.template tail<3>(), k), J;
  return out;
}
template <typename T>
Eigen::Matrix<double, 6, 6> left_jacobian_d(const Vector6<T>& xi) {
  return left_jacobian_d(xi, jacobian_coefficients(xi));
}

// [Jl^-1 0; -Jl^-1 Q Jl^-1, Jl^-1], the inverse of left_jacobian_d.
template <typename T>
Eigen::Matrix<double, 6, 6> left_jacobian_inverse_d(const Vector6<T>& xi, const JacobianCoefficients& k) {
  const Eigen::Matrix3d J_inv = left_jacobian_inverse_d(Vector3<T>(xi.template head<3>()), k);
  const Eigen::Matrix3d Q = twist_coupling<T>(xi.template head<3>(), xi.template tail<3>(), k);
  Eigen::Matrix<double, 6, 6> out;
  out << J_inv, Eigen::Matrix3d::Zero(), -(J_inv * Q * J_inv), J_inv;
  return out;
}
template <typename T>
Eigen::Matrix<double, 6, 6> left_jacobian_inverse_d(const Vector6<T>& xi) {
  return left_jacobian_inverse_d(xi, jacobian_coefficients(xi));
}

// The pose adjoint [R 0; hat(t) R, R], rotation rows and columns first, in double.
inline Eigen::Matrix<double, 6, 6> adjoint_d(const Eigen::Matrix3d& R, const Eigen::Vector3d& t) {
  Eigen::Matrix<double, 6, 6> out;
  out << R, Eigen::Matrix3d::Zero(), hat_d(t) * R, R;
  return out;
}

// Ad(T^-1) = [R^T 0; -R^T hat(t), R^T] of a pose's R and t, in double: for an orthonormal R the
// adjoint of the inverse pose, without rounding the inverse's translation -R^T t first.
template <typename T>
Eigen::Matrix<double, 6, 6> inverse_adjoint_d(const Eigen::Matrix<T, 3, 3>& R, const Vector3<T>& t) {
  const Eigen::Matrix3d R_T = R.template cast<double>().transpose();
  Eigen::Matrix<double, 6, 6> out;
  out << R_T, Eigen::Matrix3d::Zero(), -(R_T * hat_d(t)), R_T;
  return out;
}

// J = d(R Exp(d) p)/dd = -R hat(p), in double from the (widened) R and p, one expression
// rounded to J's scalar.
template <typename T, typename Out>
void act_jacobian(const Eigen::Matrix<T, 3, 3>& R, const Vector3<T>& p, Out&& J) {
  J = (-(R.template cast<double>() * hat_d(p))).template cast<typename std::decay_t<Out>::Scalar>();
}

// J = -Ad(b^-1 a) of a^-1 b for a right perturbation of a: -R_b^T R_a for rotations, one
// expression in double rounded to J's scalar.
template <typename T, typename Out>
void between_jacobian(const Eigen::Matrix<T, 3, 3>& Ra, const Eigen::Matrix<T, 3, 3>& Rb, Out& J) {
  J = (-(Rb.template cast<double>().transpose() * Ra.template cast<double>())).template cast<typename Out::Scalar>();
}
// ... and for poses, -Ad(b^-1 a) with R = R_b^T R_a and t = R_b^T (t_a - t_b), from the members.
template <typename T>
Eigen::Matrix<double, 6, 6> between_jacobian_d(const Eigen::Matrix<T, 3, 3>& Ra, const Vector3<T>& ta,
                                              const Eigen::Matrix<T, 3, 3>& Rb, const Vector3<T>& tb) {
  const Eigen::Matrix3d Rb_T = Rb.template cast<double>().transpose();
  const Eigen::Matrix3d R = Rb_T * Ra.template cast<double>();
  const Eigen::Vector3d t = Rb_T * (ta.template cast<double>() - tb.template cast<double>());
  return -adjoint_d(R, t);
}

// The Jacobians of rminus, tau = Log(b^-1 a), for either group: J_a = Jr_inv(tau) and
// J_b = -Jl_inv(tau), each written where wanted, rounded as the public Jr_inv and Jl_inv round.
// Both from one set of coefficients (|-tau| = |tau|).
template <typename Tangent, typename Jacobian>
void right_difference_jacobians(const Tangent& tau, Jacobian* J_a, Jacobian* J_b) {
  using T = typename Jacobian::Scalar;
  if (!J_a && !J_b) return;
  const JacobianCoefficients k = jacobian_coefficients(tau);
  if (J_a) *J_a = left_jacobian_inverse_d(Tangent(-tau), k).template cast<T>();
  if (J_b) *J_b = -left_jacobian_inverse_d(tau, k).template cast<T>();
}

// The Jacobians of lminus, tau = Log(a b^-1), for either group: a Exp(d) b^-1 =
// Exp(tau) Exp(Adj(b) d), so J_a = Jr_inv(tau) Adj(b) (the product in double, given Adj(b) in
// double) and J_b = -J_a.
template <typename Tangent, typename Jacobian, typename AdjointD>
void left_difference_jacobians(const Tangent& tau, const AdjointD& adjoint_b, Jacobian* J_a, Jacobian* J_b) {
  using T = typename Jacobian::Scalar;
  if (!J_a && !J_b) return;
  const Jacobian J = (left_jacobian_inverse_d(Tangent(-tau)) * adjoint_b).template cast<T>();
  if (J_a) *J_a = J;
  if (J_b) *J_b = -J;
}

// rminus and lminus of any of the groups, float or double: tau = Log(b^-1 a) or Log(a b^-1) and
// the Jacobians above (lminus's from b's adjoint in double).
template <typename G, typename Jacobian>
auto right_minus(const G& a, const G& b, Jacobian* J_a, Jacobian* J_b) {
  const auto tau = G::Log(b.inverse() * a);
  right_difference_jacobians(tau, J_a, J_b);
  return tau;
}
template <typename G, typename Jacobian, typename AdjointD>
auto left_minus(const G& a, const G& b, const AdjointD& adjoint_b, Jacobian* J_a, Jacobian* J_b) {
  const auto tau = G::Log(a * b.inverse());
  left_difference_jacobians(tau, adjoint_b, J_a, J_b);
  return tau;
}
// The geodesic a * Exp(s * Log(a^-1 * b)) of any of the groups.
template <typename G, typename S>
G geodesic(const G& a, const G& b, S s) {
  return a * G::Exp(s * G::Log(a.inverse() * b));
}

// The coefficients of the difference of two unit vectors u and v on the sphere, s = |u x v|,
// c = u.v, t = atan2(s, c): g = t / s, the length of the rotation vector g (u x v) that turns u
// into v, and k = g'(t) / s = (s - t c) / s^3, which its derivative needs. Below the series
// angle both come from their series (g has no cancellation but is 0/0 at t = 0, k cancels).
struct SphereDifferenceCoefficients {
  double g, k;
};

template <Series S = Series::kFloat>
SphereDifferenceCoefficients sphere_difference_coefficients(double t, double s, double c) {
  if (t < (S == Series::kFloat ? kJacobianSeriesAngle : kSphereSeriesAngleD)) {
    const double t2 = t * t;
    return {series<S>(kSphereG, t2), series<S>(kSphereK, t2)};
  }
  return {t / s, (s - t * c) / (s * s * s)};
}

}  // namespace detail
}  // namespace KELNA
