#pragma once

// The reference the double classes are measured against: the exponentials, logarithms and
// Jacobians of SO(3) and SE(3) in long double (the x87 format on x86-64: a 64-bit mantissa, 2^11
// times finer than double), written from the mathematics and sharing nothing with the library.
// Twists are (w, rho), rotation first, as in the library.
//
// Each scalar coefficient has two forms: a closed form from sinl and cosl, and its Taylor series
// about 0 (every series here is entire or, for the inverse Jacobians, a quotient of entire ones;
// below kSeriesBelow the terms fall from the first one on, so nothing cancels). The closed forms are used from kSeriesBelow up, where their cancellation costs at most
// a few long-double roundings of the matrix terms they scale. The matrix power series
// (expSeries, jacobianSeries) are a second, independent formula for every matrix, used by the
// tests to check this one.

#include <Eigen/Core>
#include <cmath>
#include <limits>

static_assert(std::numeric_limits<long double>::digits >= 64,
              "the reference needs a long double with at least a 64-bit mantissa (x86's 80-bit format)");

namespace kelna_reference {

using Real = long double;
using Vector3 = Eigen::Matrix<Real, 3, 1>;
using Vector6 = Eigen::Matrix<Real, 6, 1>;
using Matrix3 = Eigen::Matrix<Real, 3, 3>;
using Matrix4 = Eigen::Matrix<Real, 4, 4>;
using Matrix6 = Eigen::Matrix<Real, 6, 6>;

constexpr Real kPi = 3.14159265358979323846264338327950288L;
// Series below, closed forms from here up: at 0.5 rad the series' terms fall by a factor of at
// least 24 each, and the closed forms lose at most 1/0.5^2 of a rounding to cancellation.
constexpr Real kSeriesBelow = 0.5L;

inline Matrix3 hat(const Vector3& v) {
  Matrix3 H;
  H << 0, -v(2), v(1), v(2), 0, -v(0), -v(1), v(0), 0;
  return H;
}

inline Vector3 widen(const Eigen::Vector3d& v) { return v.cast<Real>(); }
inline Vector6 widen(const Eigen::Matrix<double, 6, 1>& v) { return v.cast<Real>(); }
inline Matrix3 widen(const Eigen::Matrix3d& M) { return M.cast<Real>(); }

// sum over j >= 0 of (-1)^j (a j + b) t2^j / (2j + n)!, t2 = t^2: the common shape of every
// coefficient's series, summed until a term is below 1e-22 of the sum (for t up to 2).
inline Real alternatingSeries(Real t2, int n, Real a, Real b) {
  Real factorial = 1;
  for (int k = 2; k <= n; ++k) factorial *= k;
  Real sum = 0, power = 1;
  for (int j = 0; j < 40; ++j) {
    const Real term = (a * j + b) * power / factorial;
    sum += (j % 2 == 0) ? term : -term;
    if (term < 1e-22L * std::abs(sum)) break;
    power *= t2;
    factorial *= static_cast<Real>((2 * j + n + 1) * (2 * j + n + 2));
  }
  return sum;
}

// The scalar coefficients of a rotation angle t (names after the matrices they build):
//   sin_t      = sin t / t                              Exp: I + sin_t W + cos_t W^2
//   cos_t      = (1 - cos t) / t^2                      Jl = V: I + cos_t W + t_sin W^2
//   t_sin      = (t - sin t) / t^3
//   inverse    = (1 - (t/2) cot(t/2)) / t^2             Jl^-1: I - W/2 + inverse W^2
//   quartic    = (t^2 + 2 cos t - 2) / (2 t^4)          the coupling block of SE(3)'s Jacobians
//   quintic    = (2t - 3 sin t + t cos t) / (2 t^5)
struct Coefficients {
  Real sin_t, cos_t, t_sin, inverse, quartic, quintic;
};

// The series about t = 0. The inverse Jacobian's is the quotient of two entire series,
// inverse = ((2 cos_t - sin_t) / t^2) / (2 cos_t), and
// (2 cos_t - sin_t)/t^2 = sum (-1)^j 2(j+1) t^2j / (2j+4)!; the quintic's numerator expands to
// sum over k >= 2 of (-1)^k (2k - 2) t^(2k+1) / (2k+1)!.
inline Coefficients seriesCoefficients(Real t) {
  const Real t2 = t * t;
  Coefficients c;
  c.sin_t = alternatingSeries(t2, 1, 0, 1);
  c.cos_t = alternatingSeries(t2, 2, 0, 1);
  c.t_sin = alternatingSeries(t2, 3, 0, 1);
  c.inverse = alternatingSeries(t2, 4, 2, 2) / (2 * c.cos_t);
  c.quartic = alternatingSeries(t2, 4, 0, 1);
  c.quintic = alternatingSeries(t2, 5, 1, 1);
  return c;
}

// The closed forms from the sine and cosine of t/2 (sin t = 2 sh ch, cos t = 1 - 2 sh^2), with
// 1 - cos t as 2 sh^2 and the inverse Jacobian's from the cotangent of t/2: (1 + cos t)/sin t
// would cancel next to pi.
inline Coefficients closedCoefficients(Real t) {
  const Real half_sin = std::sin(t / 2), half_cos = std::cos(t / 2), t2 = t * t;
  const Real s = 2 * half_sin * half_cos, co = 1 - 2 * half_sin * half_sin;
  Coefficients c;
  c.sin_t = s / t;
  c.cos_t = 2 * half_sin * half_sin / t2;
  c.t_sin = (t - s) / (t2 * t);
  c.inverse = (1 - (t / 2) * half_cos / half_sin) / t2;
  c.quartic = (t2 - 4 * half_sin * half_sin) / (2 * t2 * t2);
  c.quintic = (2 * t - 3 * s + t * co) / (2 * t2 * t2 * t);
  return c;
}

inline Coefficients coefficients(Real t) { return t < kSeriesBelow ? seriesCoefficients(t) : closedCoefficients(t); }

// ---------------------------------------------------------------------------------------------
// SO(3)

// Rodrigues: exp(hat(w)) = I + (sin t / t) W + ((1 - cos t) / t^2) W^2.
inline Matrix3 expRotation(const Vector3& w) {
  const Coefficients c = coefficients(w.norm());
  const Matrix3 W = hat(w);
  return Matrix3::Identity() + c.sin_t * W + c.cos_t * W * W;
}

// Jl(w) = sum_k W^k / (k+1)! = I + cos_t W + t_sin W^2 (also V of the pose exponential);
// Jr(w) = Jl(-w).
inline Matrix3 leftJacobian(const Vector3& w) {
  const Coefficients c = coefficients(w.norm());
  const Matrix3 W = hat(w);
  return Matrix3::Identity() + c.cos_t * W + c.t_sin * W * W;
}
inline Matrix3 rightJacobian(const Vector3& w) { return leftJacobian(-w); }

// Jl(w)^-1 = I - W/2 + inverse W^2 (W^3 = -t^2 W closes the product); Jr^-1(w) = Jl^-1(-w).
inline Matrix3 leftJacobianInverse(const Vector3& w) {
  const Coefficients c = coefficients(w.norm());
  const Matrix3 W = hat(w);
  return Matrix3::Identity() - W / 2 + c.inverse * W * W;
}
inline Matrix3 rightJacobianInverse(const Vector3& w) { return leftJacobianInverse(-w); }

// The rotation nearest to M in the Frobenius norm (its orthogonal polar factor), by Newton's
// iteration X <- (X + X^-T) / 2 from M scaled to |X|_F = sqrt(3). It converges quadratically:
// once a step changes X by less than 1e-10, the next leaves an error below long double's
// rounding and is the last (further steps would only add rounding). M must have a positive
// determinant.
inline Matrix3 nearestRotation(const Matrix3& M) {
  const auto step = [](const Matrix3& X) {
    Matrix3 cofactor;
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        const int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
        cofactor(i, j) = X(i1, j1) * X(i2, j2) - X(i1, j2) * X(i2, j1);
      }
    }
    const Real det = X.row(0).dot(cofactor.row(0));
    return Matrix3((X + cofactor / det) / 2);  // X^-T = cofactor / det
  };
  Matrix3 X = M * (std::sqrt(Real(3)) / M.norm());  // the same polar factor, singular values near 1
  for (int k = 0; k < 200; ++k) {
    const Matrix3 next = step(X);
    const Real change = (next - X).cwiseAbs().maxCoeff();
    X = next;
    if (change < 1e-10L) return step(X);
  }
  return X;
}

// The rotation vector (|w| in [0, pi]) of a rotation Q orthonormal to long-double rounding,
// through its unit quaternion (c, s): from the largest of 1 + trace, 1 + 2 Q_kk - trace, whose
// square roots are 4 c^2 and 4 s_k^2 without cancellation, then w = 2 atan2(|s|, c) s / |s|
// with c >= 0: atan2 keeps the angle exact at both ends, where acos or asin of c or |s| would not.
inline Vector3 rotationVector(const Matrix3& Q) {
  const Real trace = Q.trace();
  Eigen::Matrix<Real, 4, 1> q;  // (c, s)
  int k = -1;
  Real largest = 1 + trace;
  for (int i = 0; i < 3; ++i) {
    if (1 + 2 * Q(i, i) - trace > largest) {
      largest = 1 + 2 * Q(i, i) - trace;
      k = i;
    }
  }
  const Real r = std::sqrt(largest);  // 2 |c| or 2 |s_k|
  if (k < 0) {
    q << r / 2, (Q(2, 1) - Q(1, 2)) / (2 * r), (Q(0, 2) - Q(2, 0)) / (2 * r), (Q(1, 0) - Q(0, 1)) / (2 * r);
  } else {
    const int i = (k + 1) % 3, j = (k + 2) % 3;
    q(0) = (Q(j, i) - Q(i, j)) / (2 * r);
    q(1 + k) = r / 2;
    q(1 + i) = (Q(i, k) + Q(k, i)) / (2 * r);
    q(1 + j) = (Q(j, k) + Q(k, j)) / (2 * r);
  }
  if (q(0) < 0) q = -q;
  const Vector3 s = q.tail<3>();
  const Real n = s.norm();
  if (n == 0) return Vector3::Zero();
  return (2 * std::atan2(n, q(0)) / n) * s;
}

// The logarithm of a double matrix as the library receives it. A rotation rounded to double is
// orthonormal only to about 1e-16, the size of the errors measured, so which rotation it stands
// for is a choice: the reference takes the nearest one (the polar factor, which favours no
// coordinate axis) and that rotation's vector. A method applied to the matrix itself (Shepperd's
// cases, the library's) differs from it by about a rounding of the elements, well inside the
// bounds. The vector the matrix was built from is no reference: the rounding has moved the matrix
// away from it, which no function of the matrix can undo.
inline Vector3 logRotation(const Matrix3& M) { return rotationVector(nearestRotation(M)); }

// ---------------------------------------------------------------------------------------------
// SE(3), twists (w, rho)

// exp([W rho; 0 0]) = [exp(W), Jl(w) rho; 0 1].
inline Matrix4 expPose(const Vector6& xi) {
  Matrix4 T = Matrix4::Identity();
  T.topLeftCorner<3, 3>() = expRotation(xi.head<3>());
  T.topRightCorner<3, 1>() = leftJacobian(xi.head<3>()) * xi.tail<3>();
  return T;
}

// The twist of the pose [R t] (R projected as in logRotation): w = log(R), u = Jl(w)^-1 t.
inline Vector6 logPose(const Matrix3& R, const Vector3& t) {
  Vector6 xi;
  xi.head<3>() = logRotation(R);
  xi.tail<3>() = leftJacobianInverse(xi.head<3>()) * t;
  return xi;
}

// The coupling block of the left Jacobian, Q(w, rho) = sum_{n,m >= 0} W^n P W^m / (n+m+2)!
// with P = hat(rho), closed by W^3 = -t^2 W:
//   P/2 + t_sin (WP + PW + WPW) + quartic (WWP + PWW - 3 WPW) + quintic (WPWW + WWPW).
inline Matrix3 couplingBlock(const Vector3& w, const Vector3& rho) {
  const Coefficients c = coefficients(w.norm());
  const Matrix3 W = hat(w), P = hat(rho);
  const Matrix3 WP = W * P, PW = P * W, WPW = WP * W, WW = W * W;
  return P / 2 + c.t_sin * (WP + PW + WPW) + c.quartic * (WW * P + PW * W - 3 * WPW) +
         c.quintic * (WPW * W + W * WPW);
}

// [J 0; Q J] for the lower-triangular 6x6 Jacobians.
inline Matrix6 blockLower(const Matrix3& diagonal, const Matrix3& lower) {
  Matrix6 J = Matrix6::Zero();
  J.topLeftCorner<3, 3>() = diagonal;
  J.bottomRightCorner<3, 3>() = diagonal;
  J.bottomLeftCorner<3, 3>() = lower;
  return J;
}

// Jl(xi) = sum_k ad(xi)^k / (k+1)! = [Jl(w) 0; Q(w, rho) Jl(w)]; Jr(xi) = Jl(-xi).
inline Matrix6 leftJacobian(const Vector6& xi) {
  return blockLower(leftJacobian(Vector3(xi.head<3>())), couplingBlock(xi.head<3>(), xi.tail<3>()));
}
inline Matrix6 rightJacobian(const Vector6& xi) { return leftJacobian(Vector6(-xi)); }

// The inverse of [J 0; Q J]: [J^-1 0; -J^-1 Q J^-1, J^-1].
inline Matrix6 leftJacobianInverse(const Vector6& xi) {
  const Matrix3 J_inv = leftJacobianInverse(Vector3(xi.head<3>()));
  return blockLower(J_inv, -J_inv * couplingBlock(xi.head<3>(), xi.tail<3>()) * J_inv);
}
inline Matrix6 rightJacobianInverse(const Vector6& xi) { return leftJacobianInverse(Vector6(-xi)); }

// Adj([R t]) = [R 0; hat(t) R, R] for twists (w, rho).
inline Matrix6 adjoint(const Matrix3& R, const Vector3& t) { return blockLower(R, hat(t) * R); }

// ---------------------------------------------------------------------------------------------
// The second formula: matrix power series, summed until a term is below 1e-24 of the sum.

// exp(X) = sum X^k / k! for the twist matrix X = [hat(w) rho; 0 0] (or any square matrix of
// moderate norm: at |w| = pi the largest term is about 5 and the sum loses a few roundings).
template <int N>
Eigen::Matrix<Real, N, N> expSeries(const Eigen::Matrix<Real, N, N>& X) {
  Eigen::Matrix<Real, N, N> sum = Eigen::Matrix<Real, N, N>::Identity(), term = sum;
  for (int k = 1; k < 60; ++k) {
    term = (term * X) / static_cast<Real>(k);
    sum += term;
    if (term.cwiseAbs().maxCoeff() < 1e-24L * sum.cwiseAbs().maxCoeff()) break;
  }
  return sum;
}

// sum ad^k / (k+1)!: Jl for ad = ad(xi) (or hat(w)), Jr for -ad.
template <int N>
Eigen::Matrix<Real, N, N> jacobianSeries(const Eigen::Matrix<Real, N, N>& ad) {
  Eigen::Matrix<Real, N, N> sum = Eigen::Matrix<Real, N, N>::Identity(), term = sum;
  for (int k = 1; k < 60; ++k) {
    term = (term * ad) / static_cast<Real>(k + 1);
    sum += term;
    if (term.cwiseAbs().maxCoeff() < 1e-24L * sum.cwiseAbs().maxCoeff()) break;
  }
  return sum;
}

// ad(xi) = [W 0; P W] for xi = (w, rho), so that ad(xi) xi' = (w x w', w x rho' + rho x w').
inline Matrix6 adTwist(const Vector6& xi) { return blockLower(hat(xi.head<3>()), hat(xi.tail<3>())); }

inline Matrix4 twistMatrix(const Vector6& xi) {
  Matrix4 X = Matrix4::Zero();
  X.topLeftCorner<3, 3>() = hat(xi.head<3>());
  X.topRightCorner<3, 1>() = xi.tail<3>();
  return X;
}

}  // namespace kelna_reference
