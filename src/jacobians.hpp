#pragma once

// Internal to the library: the Jacobians of the rotation and twist exponentials of a float
// argument, computed in double; the public members round the result to float once.

#include <Eigen/Core>
#include <cmath>

#include "kelna/so3.hpp"
#include "precision.hpp"

namespace KELNA {
namespace detail {

using Vector3f = Eigen::Matrix<float, 3, 1>;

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
inline double norm_d(const Vector3f& v) { return v.cast<double>().norm(); }

// The scalar coefficients of the Jacobians at angle t:
//   Jl = I + a*H + b*H^2, Jl^-1 = I - H/2 + c*H^2 (H = hat(w), t = |w|),
//   a = (1 - cos t)/t^2, b = (t - sin t)/t^3, c = 1/t^2 - (1 + cos t)/(2 t sin t);
// and for the coupling block of the twist Jacobian
//   d = (t^2 + 2 cos t - 2)/(2 t^4), e = (2t - 3 sin t + t cos t)/(2 t^5).
// The closed forms use sine and cosine of t/2: 1 - cos t = 2 sin^2(t/2) and
// (1 + cos t)/sin t = cot(t/2) stay exact near 0 and near pi.
struct JacobianCoefficients {
  double a, b, c, d, e;
};

inline JacobianCoefficients jacobian_coefficients(double t) {
  const double t2 = t * t;
  JacobianCoefficients k;
  if (t < kJacobianSeriesAngle) {
    const double t4 = t2 * t2, t6 = t4 * t2;
    k.a = 1.0 / 2.0 - t2 / 24.0 + t4 / 720.0 - t6 / 40320.0;
    k.b = 1.0 / 6.0 - t2 / 120.0 + t4 / 5040.0 - t6 / 362880.0;
    k.c = 1.0 / 12.0 + t2 / 720.0 + t4 / 30240.0 + t6 / 1209600.0;
    k.d = 1.0 / 24.0 - t2 / 720.0 + t4 / 40320.0 - t6 / 3628800.0;
    k.e = 1.0 / 120.0 - t2 / 2520.0 + t4 / 120960.0 - t6 / 9979200.0;
    return k;
  }
  double sh, ch;
  ::sincos(0.5 * t, &sh, &ch);
  const double sin_t = 2.0 * sh * ch, cos_t = 1.0 - 2.0 * sh * sh;
  k.a = 2.0 * sh * sh / t2;
  k.b = (t - sin_t) / (t2 * t);
  k.c = (1.0 - 0.5 * t * ch / sh) / t2;
  k.d = (t2 - 4.0 * sh * sh) / (2.0 * t2 * t2);
  k.e = (2.0 * t - 3.0 * sin_t + t * cos_t) / (2.0 * t2 * t2 * t);
  return k;
}

// I + p*H + q*H^2 with H = hat(w), H^2 = w w^T - |w|^2 I written out: no 3x3 product.
inline Eigen::Matrix3d identity_plus_hat_terms(const Vector3f& w, double p, double q) {
  const Eigen::Vector3d v = w.cast<double>();
  const double t2 = v.squaredNorm();
  Eigen::Matrix3d J = (q * v) * v.transpose() + p * hat_d(v);
  J.diagonal().array() += 1.0 - q * t2;
  return J;
}

// The coefficients at |w|, the same for w and -w (negation is exact): one libm call serves
// Jl and Jr, a twist's blocks, or both Jacobians of a difference.
inline JacobianCoefficients jacobian_coefficients(const Vector3f& w) { return jacobian_coefficients(norm_d(w)); }

// Jl(w) = I + a*H + b*H^2; Jr(w) is Jl(-w).
inline Eigen::Matrix3d left_jacobian_d(const Vector3f& w, const JacobianCoefficients& k) {
  return identity_plus_hat_terms(w, k.a, k.b);
}
inline Eigen::Matrix3d left_jacobian_d(const Vector3f& w) { return left_jacobian_d(w, jacobian_coefficients(w)); }

// Jl(w)^-1 = I - H/2 + c*H^2; Jr(w)^-1 is Jl(-w)^-1.
inline Eigen::Matrix3d left_jacobian_inverse_d(const Vector3f& w, const JacobianCoefficients& k) {
  return identity_plus_hat_terms(w, -0.5, k.c);
}
inline Eigen::Matrix3d left_jacobian_inverse_d(const Vector3f& w) {
  return left_jacobian_inverse_d(w, jacobian_coefficients(w));
}

// The coupling block Q of the twist's left Jacobian [Jl(w) 0; Q Jl(w)], with W = hat(w) and
// P = hat(rho): Q = P/2 + b (WP + PW + WPW) + d (WWP + PWW - 3 WPW) + e (WPWW + WWPW).
inline Eigen::Matrix3d twist_coupling(const Vector3f& w, const Vector3f& rho, const JacobianCoefficients& k) {
  const Eigen::Matrix3d W = hat_d(w), P = hat_d(rho);
  const Eigen::Matrix3d WP = W * P, PW = P * W;
  const Eigen::Matrix3d WPW = WP * W;
  return 0.5 * P + k.b * (WP + PW + WPW) + k.d * (W * WP + PW * W - 3.0 * WPW) +
         k.e * (WPW * W + W * WPW);
}

using Vector6f = Eigen::Matrix<float, 6, 1>;

// The coefficients of a twist: those of its rotation part.
inline JacobianCoefficients jacobian_coefficients(const Vector6f& xi) {
  return jacobian_coefficients(Vector3f(xi.head<3>()));
}

// The twist's left Jacobian (rotation rows and columns first); Jr(xi) is Jl(-xi).
inline Eigen::Matrix<double, 6, 6> left_jacobian_d(const Vector6f& xi, const JacobianCoefficients& k) {
  const Eigen::Matrix3d J = left_jacobian_d(Vector3f(xi.head<3>()), k);
  Eigen::Matrix<double, 6, 6> out;
  out << J, Eigen::Matrix3d::Zero(), twist_coupling(xi.head<3>(), xi.tail<3>(), k), J;
  return out;
}
inline Eigen::Matrix<double, 6, 6> left_jacobian_d(const Vector6f& xi) {
  return left_jacobian_d(xi, jacobian_coefficients(xi));
}

// [Jl^-1 0; -Jl^-1 Q Jl^-1, Jl^-1], the inverse of left_jacobian_d.
inline Eigen::Matrix<double, 6, 6> left_jacobian_inverse_d(const Vector6f& xi, const JacobianCoefficients& k) {
  const Eigen::Matrix3d J_inv = left_jacobian_inverse_d(Vector3f(xi.head<3>()), k);
  const Eigen::Matrix3d Q = twist_coupling(xi.head<3>(), xi.tail<3>(), k);
  Eigen::Matrix<double, 6, 6> out;
  out << J_inv, Eigen::Matrix3d::Zero(), -(J_inv * Q * J_inv), J_inv;
  return out;
}
inline Eigen::Matrix<double, 6, 6> left_jacobian_inverse_d(const Vector6f& xi) {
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
inline Eigen::Matrix<double, 6, 6> inverse_adjoint_d(const Eigen::Matrix<float, 3, 3>& R, const Vector3f& t) {
  const Eigen::Matrix3d R_T = R.cast<double>().transpose();
  Eigen::Matrix<double, 6, 6> out;
  out << R_T, Eigen::Matrix3d::Zero(), -(R_T * hat_d(t)), R_T;
  return out;
}

// The Jacobians of rminus, tau = Log(b^-1 a), for either group: J_a = Jr_inv(tau) and
// J_b = -Jl_inv(tau), each written where wanted, rounded as the public Jr_inv and Jl_inv round.
// Both from one set of coefficients (|-tau| = |tau|).
template <typename Tangent, typename Jacobian>
void right_difference_jacobians(const Tangent& tau, Jacobian* J_a, Jacobian* J_b) {
  if (!J_a && !J_b) return;
  const JacobianCoefficients k = jacobian_coefficients(tau);
  if (J_a) *J_a = left_jacobian_inverse_d(Tangent(-tau), k).template cast<float>();
  if (J_b) *J_b = -left_jacobian_inverse_d(tau, k).template cast<float>();
}

// The Jacobians of lminus, tau = Log(a b^-1), for either group: a Exp(d) b^-1 =
// Exp(tau) Exp(Adj(b) d), so J_a = Jr_inv(tau) Adj(b) (the product in double, given Adj(b) in
// double) and J_b = -J_a.
template <typename Tangent, typename Jacobian, typename AdjointD>
void left_difference_jacobians(const Tangent& tau, const AdjointD& adjoint_b, Jacobian* J_a, Jacobian* J_b) {
  if (!J_a && !J_b) return;
  const Jacobian J = (left_jacobian_inverse_d(Tangent(-tau)) * adjoint_b).template cast<float>();
  if (J_a) *J_a = J;
  if (J_b) *J_b = -J;
}

// The coefficients of the difference of two unit vectors u and v on the sphere, s = |u x v|,
// c = u.v, t = atan2(s, c): g = t / s, the length of the rotation vector g (u x v) that turns u
// into v, and k = g'(t) / s = (s - t c) / s^3, which its derivative needs. Below 0.1 rad both
// come from their series through t^6 (g has no cancellation but is 0/0 at t = 0, k cancels).
struct SphereDifferenceCoefficients {
  double g, k;
};

inline SphereDifferenceCoefficients sphere_difference_coefficients(double t, double s, double c) {
  if (t < kJacobianSeriesAngle) {
    const double t2 = t * t, t4 = t2 * t2, t6 = t4 * t2;
    return {1.0 + t2 / 6.0 + 7.0 * t4 / 360.0 + 31.0 * t6 / 15120.0,
            1.0 / 3.0 + 2.0 * t2 / 15.0 + 2.0 * t4 / 63.0 + 4.0 * t6 / 675.0};
  }
  return {t / s, (s - t * c) / (s * s * s)};
}

}  // namespace detail
}  // namespace KELNA
