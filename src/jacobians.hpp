#pragma once

// Internal to the library: the Jacobians of the rotation and twist exponentials, and the
// exponentials' own coefficients for the double classes, computed in double. The float classes
// hand in their float arguments, widened here, and round the result to float once; the double
// classes hand in doubles and keep the result.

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
// add the t^8 term, which brings the first omitted one below 1e-17 of the leading one there.
enum class Series { kFloat, kDouble };
template <typename T>
constexpr Series kSeriesOf = std::is_same<T, float>::value ? Series::kFloat : Series::kDouble;
// The angle below which each series is taken, for each precision (see precision.hpp).
template <Series S>
constexpr double kSeriesAngle = S == Series::kFloat ? kJacobianSeriesAngle : kSeriesAngleD;

// k0 + t2/k1 + t4/k2 + t6/k3 (+ t8/k4 for double), left to right: a term's sign sits in its
// divisor (x + y/-k is x - y/k bit for bit).
template <Series S>
double series(const double (&k)[5], double t2, double t4, double t6) {
  const double s = k[0] + t2 / k[1] + t4 / k[2] + t6 / k[3];
  if constexpr (S == Series::kDouble) {
    return s + (t4 * t4) / k[4];
  } else {
    return s;
  }
}
// The series of the coefficients below; each is the sum over n of (-1)^n t^2n / (2n + m)! or,
// for c, of the Bernoulli numbers of (t/2) cot(t/2).
constexpr double kSinOverT[5] = {1.0, -6.0, 120.0, -5040.0, 362880.0};                    // sin t / t
constexpr double kOneMinusCosOverT2[5] = {1.0 / 2.0, -24.0, 720.0, -40320.0, 3628800.0};  // (1 - cos t)/t^2
constexpr double kTMinusSinOverT3[5] = {1.0 / 6.0, -120.0, 5040.0, -362880.0, 39916800.0};
constexpr double kInverseC[5] = {1.0 / 12.0, 720.0, 30240.0, 1209600.0, 47900160.0};
constexpr double kCouplingD[5] = {1.0 / 24.0, -720.0, 40320.0, -3628800.0, 479001600.0};
constexpr double kCouplingE[5] = {1.0 / 120.0, -2520.0, 120960.0, -9979200.0, 1245404160.0};

// SO3::hat's layout in double; of a float vector it is SO3::hat widened (sign changes only).
inline Eigen::Matrix3d hat_d(const Eigen::Vector3d& v) {
  Eigen::Matrix3d H;
  hat_layout(
      v.x(), v.y(), v.z(), 0.0, [](double s) { return -s; },
      [&H](int j, double r0, double r1, double r2) { H.col(j) << r0, r1, r2; });
  return H;
}
inline Eigen::Matrix3d hat_d(const Vector3f& v) { return hat_d(Eigen::Vector3d(v.cast<double>())); }

// |v| of the widened vector.
template <typename T>
double norm_d(const Vector3<T>& v) {
  return v.template cast<double>().norm();
}

// The sine and cosine of t from those of t/2: 1 - cos t = 2 sin^2(t/2) and
// (1 + cos t)/sin t = cot(t/2) stay exact near 0 and near pi.
struct HalfAngle {
  double t, t2, sh, ch, sin_t, cos_t;
};
inline HalfAngle half_angle(double t) {
  HalfAngle h;
  h.t = t;
  h.t2 = t * t;
  ::sincos(0.5 * t, &h.sh, &h.ch);
  h.sin_t = 2.0 * h.sh * h.ch;
  h.cos_t = 1.0 - 2.0 * h.sh * h.sh;
  return h;
}
inline double one_minus_cos_over_t2(const HalfAngle& h) { return 2.0 * h.sh * h.sh / h.t2; }
inline double t_minus_sin_over_t3(const HalfAngle& h) { return (h.t - h.sin_t) / (h.t2 * h.t); }
inline double inverse_c(const HalfAngle& h) { return (1.0 - 0.5 * h.t * h.ch / h.sh) / h.t2; }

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
    const double t4 = t2 * t2, t6 = t4 * t2;
    k.a = series<S>(kOneMinusCosOverT2, t2, t4, t6);
    k.b = series<S>(kTMinusSinOverT3, t2, t4, t6);
    k.c = series<S>(kInverseC, t2, t4, t6);
    k.d = series<S>(kCouplingD, t2, t4, t6);
    k.e = series<S>(kCouplingE, t2, t4, t6);
    return k;
  }
  const HalfAngle h = half_angle(t);
  k.a = one_minus_cos_over_t2(h);
  k.b = t_minus_sin_over_t3(h);
  k.c = inverse_c(h);
  k.d = (t2 - 4.0 * h.sh * h.sh) / (2.0 * t2 * t2);
  k.e = (2.0 * t - 3.0 * h.sin_t + t * h.cos_t) / (2.0 * t2 * t2 * t);
  return k;
}

// The coefficients of the double classes' exponentials at angle t: exp(hat(w)) =
// I + a*H + b*H^2 and V = I + b*H + c*H^2 with a = sin t / t, b = (1 - cos t)/t^2 and
// c = (t - sin t)/t^3, as the Jacobians' a and b. Every one is exact to double rounding at any
// t, 0 included (series), and nowhere does the result fall back to the identity.
struct ExpCoefficients {
  double a, b, c;
};
inline ExpCoefficients exp_coefficients_d(double t) {
  if (t < kSeriesAngleD) {
    const double t2 = t * t, t4 = t2 * t2, t6 = t4 * t2;
    return {series<Series::kDouble>(kSinOverT, t2, t4, t6), series<Series::kDouble>(kOneMinusCosOverT2, t2, t4, t6),
            series<Series::kDouble>(kTMinusSinOverT3, t2, t4, t6)};
  }
  const HalfAngle h = half_angle(t);
  return {h.sin_t / t, one_minus_cos_over_t2(h), t_minus_sin_over_t3(h)};
}

// c of V^-1 = I - W/2 + c W^2 alone, as jacobian_coefficients<Series::kDouble> gives it.
inline double inverse_c_d(double t) {
  if (t < kSeriesAngleD) {
    const double t2 = t * t, t4 = t2 * t2;
    return series<Series::kDouble>(kInverseC, t2, t4, t4 * t2);
  }
  return inverse_c(half_angle(t));
}

// I + p*H + q*H^2 with H = hat(w), H^2 = w w^T - |w|^2 I written out: no 3x3 product.
inline Eigen::Matrix3d identity_plus_hat_terms(const Eigen::Vector3d& v, double p, double q) {
  const double t2 = v.squaredNorm();
  Eigen::Matrix3d J = (q * v) * v.transpose() + p * hat_d(v);
  J.diagonal().array() += 1.0 - q * t2;
  return J;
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
  return identity_plus_hat_terms(w.template cast<double>(), k.a, k.b);
}
template <typename T>
Eigen::Matrix3d left_jacobian_d(const Vector3<T>& w) {
  return left_jacobian_d(w, jacobian_coefficients(w));
}

// Jl(w)^-1 = I - H/2 + c*H^2; Jr(w)^-1 is Jl(-w)^-1.
template <typename T>
Eigen::Matrix3d left_jacobian_inverse_d(const Vector3<T>& w, const JacobianCoefficients& k) {
  return identity_plus_hat_terms(w.template cast<double>(), -0.5, k.c);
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

// The coefficients of the difference of two unit vectors u and v on the sphere, s = |u x v|,
// c = u.v, t = atan2(s, c): g = t / s, the length of the rotation vector g (u x v) that turns u
// into v, and k = g'(t) / s = (s - t c) / s^3, which its derivative needs. Below the series
// angle both come from their series through t^6 (t^8 for double; g has no cancellation but is
// 0/0 at t = 0, k cancels).
struct SphereDifferenceCoefficients {
  double g, k;
};

template <Series S = Series::kFloat>
SphereDifferenceCoefficients sphere_difference_coefficients(double t, double s, double c) {
  if (t < kSeriesAngle<S>) {
    const double t2 = t * t, t4 = t2 * t2, t6 = t4 * t2;
    SphereDifferenceCoefficients out{1.0 + t2 / 6.0 + 7.0 * t4 / 360.0 + 31.0 * t6 / 15120.0,
                                     1.0 / 3.0 + 2.0 * t2 / 15.0 + 2.0 * t4 / 63.0 + 4.0 * t6 / 675.0};
    if constexpr (S == Series::kDouble) {
      out.g = out.g + 127.0 * (t4 * t4) / 604800.0;
      out.k = out.k + 2.0 * (t4 * t4) / 2079.0;
    }
    return out;
  }
  return {t / s, (s - t * c) / (s * s * s)};
}

}  // namespace detail
}  // namespace KELNA
