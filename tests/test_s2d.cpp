#include "kelna/s2d.hpp"

#include <fenv.h>
#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <vector>

#include "kelna/s2.hpp"

namespace {

using KELNA::S2;
using KELNA::S2d;
using Vector2d = Eigen::Matrix<double, 2, 1>;
using Vector3d = Eigen::Matrix<double, 3, 1>;
using Matrix3d = Eigen::Matrix<double, 3, 3>;
using Matrix32d = Eigen::Matrix<double, 3, 2>;
using Matrix23d = Eigen::Matrix<double, 2, 3>;
using Vector3l = Eigen::Matrix<long double, 3, 1>;
using Matrix3l = Eigen::Matrix<long double, 3, 3>;

constexpr double kPi = 3.141592653589793;
constexpr double kEps = std::numeric_limits<double>::epsilon();

Matrix32d basis(S2d s) {
  Matrix32d B;
  s.S2_Bx(B);
  return B;
}
Matrix32d mx(S2d s, const Vector2d& delta) {
  Matrix32d M;
  s.S2_Mx(M, delta);
  return M;
}
Matrix23d nx(S2d s) {
  Matrix23d N;
  s.S2_Nx_yy(N);
  return N;
}
S2d updated(S2d s, const Vector2d& delta) {
  s.update(delta);
  return s;
}
Vector3d unit(const Vector3d& v) { return v / v.norm(); }

template <typename A, typename B>
double maxAbsDiff(const Eigen::MatrixBase<A>& a, const Eigen::MatrixBase<B>& b) {
  return (a.template cast<long double>() - b.template cast<long double>()).cwiseAbs().maxCoeff();
}

// The bands of magnitudes the accuracy and law tests sweep: [10^k, 10^(k+1)) for k = -12..-1,
// then [0.1, 1) and [1, pi - 1e-12).
struct Band {
  double lo, hi;
};
std::vector<Band> bands() {
  std::vector<Band> out;
  for (int k = -12; k < 0; ++k) out.push_back({std::pow(10.0, k), std::pow(10.0, k + 1)});
  out.push_back({1.0, kPi - 1e-12});
  return out;
}
double logUniform(std::mt19937_64& rng, const Band& band) {
  std::uniform_real_distribution<double> u(std::log(band.lo), std::log(band.hi));
  return std::exp(u(rng));
}
Vector3d randomDirection(std::mt19937_64& rng) {
  std::normal_distribution<double> n;
  return unit(Vector3d(n(rng), n(rng), n(rng)));
}
// A point with a random direction and a length in [0.5, 3) of either sign.
S2d randomPoint(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> length(0.5, 3.0);
  std::bernoulli_distribution negative(0.25);
  return S2d((negative(rng) ? -1.0 : 1.0) * length(rng), randomDirection(rng));
}
// An increment of the given length in a random tangent direction.
Vector2d randomIncrement(std::mt19937_64& rng, double length) {
  std::uniform_real_distribution<double> angle(-kPi, kPi);
  const double a = angle(rng);
  return length * Vector2d(std::cos(a), std::sin(a));
}

// ---- the long double reference: power series, not the library's closed forms ----------------

Matrix3l hatL(const Vector3l& v) {
  Matrix3l H;
  H << 0, -v(2), v(1), v(2), 0, -v(0), -v(1), v(0), 0;
  return H;
}
// sum_k H^k / (k + shift)!: shift 0 is exp(H), shift 1 the left Jacobian of the exponential. For
// |w| <= pi the terms fall below 1e-30 of the sum well before 60.
Matrix3l expSeries(const Vector3d& w, int shift) {
  const Matrix3l H = hatL(w.cast<long double>());
  Matrix3l term = Matrix3l::Identity(), sum = Matrix3l::Zero();
  for (int k = 1; k <= shift; ++k) term /= static_cast<long double>(k);
  for (int k = 0; k < 60 && term.cwiseAbs().maxCoeff() > 1e-30L; ++k) {
    sum += term;
    term = (term * H) / static_cast<long double>(k + 1 + shift);
  }
  return sum;
}

// ---- conversions and construction -----------------------------------------------------------

TEST(S2dConversion, WidensExactlyAndRoundsToTheNearestFloat) {
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<float> c(-2.0f, 2.0f);
  for (int i = 0; i < 1000; ++i) {
    const S2 s(c(rng), c(rng), c(rng), c(rng));
    const S2d d(s);
    const S2 back = d.cast_float();
    EXPECT_EQ(std::memcmp(back.vec.data(), s.vec.data(), sizeof(float) * 3), 0);
    EXPECT_EQ(std::memcmp(&back.length, &s.length, sizeof(float)), 0);
    EXPECT_TRUE(d.vec == s.vec.cast<double>());

    // Double to float: each element the nearest float, vec kept as it is (not renormalised).
    const S2d p = randomPoint(rng);
    const S2 f = p.cast_float();
    const auto nearest = [](double x, float y) {
      const double err = std::fabs(x - static_cast<double>(y));
      return err <= std::fabs(x - static_cast<double>(std::nextafter(y, 10.0f))) &&
             err <= std::fabs(x - static_cast<double>(std::nextafter(y, -10.0f)));
    };
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(nearest(p.vec(k), f.vec(k))) << p.vec(k);
    EXPECT_TRUE(nearest(p.length, f.length));
  }
}

TEST(S2dConstruction, ScalesTheUnitDirectionAndKeepsExtremeOnes) {
  const S2d s(2.0, 0.0, 3.0, 4.0);
  EXPECT_EQ(s.vec, Vector3d(0.0, 1.2, 1.6));
  EXPECT_EQ(s.length, 2.0);
  EXPECT_EQ(S2d(-1.0, 1.0, 0.0, 0.0).vec, Vector3d(-1.0, 0.0, 0.0));
  EXPECT_EQ(S2d(0.5, Vector3d::Zero()).vec, Vector3d::Zero());
  // Directions whose squared norm overflows or underflows keep their direction, and raise no
  // floating-point exception on the way.
  const Vector3d expected = Vector3d(1.0, -2.0, 2.0) / 3.0;
  for (double scale : {1e300, 1e200, 1e150, 0x1p-520, 1e-320}) {
    feclearexcept(FE_ALL_EXCEPT);
    const Vector3d v = S2d(1.0, scale * Vector3d(1.0, -2.0, 2.0)).vec;
    EXPECT_EQ(fetestexcept(FE_OVERFLOW | FE_INVALID | FE_DIVBYZERO), 0) << scale;
    EXPECT_LE(maxAbsDiff(v, expected), 2 * kEps) << scale;
  }
  std::ostringstream text;
  text << S2d(1.0, 0.0, 0.0, 1.0);
  EXPECT_EQ(text.str(), "S2d(length=1, vec=(0, 0, 1))");
}

// ---- the manifold -------------------------------------------------------------------------

TEST(S2dBasis, IsARightHandedOrthonormalFrameWithTheDirection) {
  std::mt19937_64 rng(2);
  for (int i = 0; i < 2000; ++i) {
    S2d s = randomPoint(rng);
    // Half of them on either side of the reference-axis switch |u0| = 0.9.
    if (i % 2) s = S2d(s.length, Vector3d(0.9 + (i % 4 == 1 ? 1e-12 : -1e-12), 0.3, std::sqrt(1 - 0.81 - 0.09)));
    const Matrix32d B = basis(s);
    const Vector3d u = unit(s.vec);
    EXPECT_LE(maxAbsDiff(B.transpose() * B, Eigen::Matrix2d::Identity()), 8 * kEps);
    EXPECT_LE(maxAbsDiff(B.transpose() * u, Vector2d::Zero()), 8 * kEps);
    EXPECT_LE(maxAbsDiff(Vector3d(B.col(0).cross(B.col(1))), u), 8 * kEps);
    // N * M(0) = I.
    EXPECT_LE(maxAbsDiff(nx(s) * mx(s, Vector2d::Zero()), Eigen::Matrix2d::Identity()), 8 * kEps);
  }
  Matrix32d zero;
  zero << 1, 0, 0, 0, 0, 0;
  EXPECT_EQ(basis(S2d(1.0, Vector3d::Zero())), zero);
}

TEST(S2dLaws, BoxMinusUndoesUpdateAndUpdateReachesTheOtherPoint) {
  std::mt19937_64 rng(3);
  for (const Band& band : bands()) {
    double worst_minus = 0.0, worst_plus = 0.0;
    for (int i = 0; i < 2000; ++i) {
      const S2d x = randomPoint(rng);
      const Vector2d d = randomIncrement(rng, logUniform(rng, band));
      const S2d y = updated(x, d);
      EXPECT_LE(std::fabs(y.vec.norm() - std::fabs(x.length)), 8 * kEps * std::fabs(x.length));
      // The directions carry their rounding, a few ulp of 1; near pi the tangent basis of the
      // far point spreads it by 1 / sin(|d|).
      worst_minus = std::max(worst_minus, maxAbsDiff(y.boxminus(x), d) * std::min(1.0, std::sin(d.norm())));
      const S2d z = randomPoint(rng);
      const Vector2d e = z.boxminus(x);
      worst_plus = std::max(worst_plus, maxAbsDiff(unit(updated(x, e).vec), unit(z.vec)));
    }
    EXPECT_LE(worst_minus, 16 * kEps) << "band " << band.lo;
    EXPECT_LE(worst_plus, 16 * kEps) << "band " << band.lo;
  }
}

TEST(S2dLaws, BoxMinusEdgeCases) {
  const S2d z(1.0, 0.0, 0.0, 1.0);
  Matrix23d J;
  // Opposite: the half turn about b1.
  EXPECT_EQ(S2d(2.0, 0.0, 0.0, -1.0).boxminus(z), Vector2d(kPi, 0.0));
  // The same point: zero, with S2_Nx_yy's matrix scaled to the unit sphere.
  EXPECT_EQ(z.boxminus(z, &J), Vector2d::Zero());
  EXPECT_LE(maxAbsDiff(J, nx(z)), kEps);
  // A zero point has no direction either way round.
  const S2d o(0.0, 1.0, 0.0, 0.0);
  EXPECT_EQ(o.boxminus(z, &J), Vector2d::Zero());
  EXPECT_EQ(J, Matrix23d::Zero());
  EXPECT_EQ(z.boxminus(o, &J), Vector2d::Zero());
  EXPECT_EQ(J, Matrix23d::Zero());
}

// Central differences resolve the Jacobians to about 1e-9 for increments and angles in [1e-3, 3].
TEST(S2dJacobians, MatchCentralDifferences) {
  std::mt19937_64 rng(4);
  const double h = 1e-6;
  for (int i = 0; i < 500; ++i) {
    const S2d x = randomPoint(rng);
    const Vector2d d = randomIncrement(rng, logUniform(rng, {1e-3, 3.0}));
    // d(update(x, d).vec)/dd, the basis held at x.
    Matrix32d numeric;
    for (int k = 0; k < 2; ++k) {
      const Vector2d step = h * Vector2d::Unit(k);
      numeric.col(k) = (updated(x, d + step).vec - updated(x, d - step).vec) / (2 * h);
    }
    EXPECT_LE(maxAbsDiff(mx(x, d), numeric), 1e-8 * std::fabs(x.length));
    // d(boxminus(y, x))/d(y.vec): y moved off its sphere, componentwise.
    S2d y = updated(x, d);
    Matrix23d J, numericJ;
    y.boxminus(x, &J);
    for (int k = 0; k < 3; ++k) {
      S2d plus = y, minus = y;
      plus.vec(k) += h;
      minus.vec(k) -= h;
      numericJ.col(k) = (plus.boxminus(x) - minus.boxminus(x)) / (2 * h);
    }
    EXPECT_LE(maxAbsDiff(J, numericJ), 1e-8 / std::sin(d.norm()));
  }
}

// ---- accuracy against long double -----------------------------------------------------------

TEST(S2dAccuracy, AMatrixAndMxAgainstLongDoubleSeries) {
  std::mt19937_64 rng(5);
  for (const Band& band : bands()) {
    double worst_a = 0.0, worst_mx = 0.0;
    for (int i = 0; i < 10000; ++i) {
      const Vector3d v = logUniform(rng, band) * randomDirection(rng);
      worst_a = std::max(worst_a, maxAbsDiff(KELNA::A_matrix(v), expSeries(v, 1)));

      // d(Exp(w) vec)/dw = -hat(Exp(w) vec) Jl(w), times B: the left form, where S2_Mx uses the right.
      const S2d x = randomPoint(rng);
      const Vector2d d = randomIncrement(rng, logUniform(rng, band));
      const Matrix32d B = basis(x);
      const Vector3d w = B * d;
      const Vector3l moved = expSeries(w, 0) * x.vec.cast<long double>();
      const Eigen::Matrix<long double, 3, 2> reference = -hatL(moved) * expSeries(w, 1) * B.cast<long double>();
      worst_mx = std::max(worst_mx, maxAbsDiff(mx(x, d), reference) / std::fabs(x.length));
    }
    std::printf("|v| in [%.0e, %.3g): A_matrix %.2e, S2_Mx / |length| %.2e\n", band.lo, band.hi, worst_a,
                worst_mx);
    EXPECT_LE(worst_a, 2e-15) << "band " << band.lo;
    EXPECT_LE(worst_mx, 4e-15) << "band " << band.lo;
  }
  // Exactly at zero both are exact: A = I, S2_Mx = -hat(vec) B.
  EXPECT_EQ(KELNA::A_matrix(Vector3d::Zero()), Matrix3d::Identity());
  const S2d z(2.0, 0.0, 0.0, 1.0);
  Matrix32d at_zero;
  at_zero << 0, 2, -2, 0, 0, 0;
  EXPECT_EQ(mx(z, Vector2d::Zero()), at_zero);
}

}  // namespace
