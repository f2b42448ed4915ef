#pragma once

// The typed suite over the traits of groups.hpp: the group laws (associativity, inverse, action
// on points, Exp against a double-precision reference, Exp/Log round trips with the accurate
// Log on every angle, exp(Adj * xi) = g * exp(xi) * g^-1, updates as composition with Exp), the
// manifold laws that S2 shares (the update against double, minus undoes plus, plus by the
// difference reaches the point, the difference at the same point), every Jacobian against
// central differences of the double references over log-uniform bands of angles from 1e-7 rad
// to within 1e-6 of pi (the worst error of each in each band is printed, e.g.
//   ./build/dev/tests/test_group_laws --gtest_filter='*CentralDifferences*'),
// and interpolation along geodesics. Each law holds to float rounding, so the suite runs in
// every build (FMA included). Tests of composition skip S2, which has none.
//
// Instantiated per group, SE3 in a unit of its own so that the two compile side by side.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "groups.hpp"

namespace kelna_groups {

constexpr int kSamples = 300;
constexpr int kSamplesPerBand = 200;
// Entries of order 1 within this of the double value, in every band.
constexpr double kJacobianTol = 5e-7;
// Float a and b carry their own rounding into Log and the Jacobians; Q of SE3 scales with |t|.
constexpr double kDifferenceTol = 1.5e-6;

// Distance of two group matrices in double: the angle between their rotation blocks, or for a
// pose the larger of that and the largest difference of the translations.
template <typename MatrixD>
double gap(const MatrixD& a, const MatrixD& b) {
  double d = kelna_test::rotationAngle(a.template topLeftCorner<3, 3>(), b.template topLeftCorner<3, 3>());
  if (a.rows() == 4)
    d = std::max(d, kelna_test::maxAbsDiff(a.template topRightCorner<3, 1>(), b.template topRightCorner<3, 1>()));
  return d;
}

template <typename MatrixD>
::testing::AssertionResult nearOnGroup(const MatrixD& a, const MatrixD& b, double tol) {
  const double d = gap(a, b);
  if (d <= tol) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "gap " << d << " > " << tol << "\na =\n"
                                       << a.format(kelna_test::kFullFormat) << "\nb =\n"
                                       << b.format(kelna_test::kFullFormat);
}

// A logarithm against the tangent it should give: within tol of it or, a half turn away from
// the identity, of the other tangent of the same element.
template <typename G>
::testing::AssertionResult nearLog(const typename G::Tangent& back, const typename G::Tangent& xi, double tol) {
  const typename G::TangentD x = xi.template cast<double>();
  // Log turns by at most pi: the factor and the product each round once, 2 ulps past it.
  const float pi_f = static_cast<float>(kPi);
  const double limit = std::nextafter(std::nextafter(pi_f, 4.0f), 4.0f);
  const double angle = back.template head<3>().template cast<double>().norm();
  if (!(angle <= limit)) return ::testing::AssertionFailure() << "|Log| = " << angle << " > pi";
  const double d = kelna_test::maxAbsDiff(back, x);
  if (d <= tol) return ::testing::AssertionSuccess();
  if (x.template head<3>().norm() > kPi - 1e-3 && kelna_test::maxAbsDiff(back, G::otherLogD(x)) <= tol)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "max |Log - xi| = " << d << " > " << tol
                                       << "\nLog = " << back.transpose().format(kelna_test::kFullFormat)
                                       << "\nxi  = " << xi.transpose().format(kelna_test::kFullFormat);
}

// Central differences of the double exponential E at x: column j of the right Jacobian is
// vee(E(x)^-1 dE/dx_j), of the left one vee(dE/dx_j E(x)^-1).
template <typename G>
Eigen::Matrix<double, G::kDim, G::kDim> differenceJacobian(const typename G::Tangent& x, bool right) {
  using TangentD = typename G::TangentD;
  const double h = 1e-5;
  const TangentD xd = x.template cast<double>();
  const typename G::MatrixD inv = G::inverseD(G::expD(xd));
  Eigen::Matrix<double, G::kDim, G::kDim> J;
  for (int j = 0; j < G::kDim; ++j) {
    const TangentD step = h * TangentD::Unit(j);
    const typename G::MatrixD dE = (G::expD(xd + step) - G::expD(xd - step)) / (2.0 * h);
    J.col(j) = G::vee(right ? typename G::MatrixD(inv * dE) : typename G::MatrixD(dE * inv));
  }
  return J;
}

// Central differences of f: tangent (double) -> tangent (double) at 0.
template <typename G, typename F>
Eigen::Matrix<double, G::kDim, G::kDim> differenceOf(F f) {
  const double h = 1e-6;
  Eigen::Matrix<double, G::kDim, G::kDim> J;
  for (int j = 0; j < G::kDim; ++j) {
    const typename G::TangentD step = h * G::TangentD::Unit(j);
    J.col(j) = (f(step) - f(-step)) / (2.0 * h);
  }
  return J;
}

// Central differences of a double map f from a tangent increment to a matrix of the group,
// read back in the tangent at C = f(0) from the right: vee(C^-1 f(d)). f(d) is C Exp(J d) to first
// order, and vee ignores the identity, so J comes out with an O(h^2) error and no logarithm.
// C^-1 is the matrix inverse: the widened float elements are orthonormal only to float rounding.
template <typename G, typename F>
Eigen::Matrix<double, G::kDim, G::kDim> rightDifferenceOf(const typename G::MatrixD& C, F f) {
  const typename G::MatrixD C_inv = C.inverse();
  return differenceOf<G>([&](const typename G::TangentD& d) { return G::vee(typename G::MatrixD(C_inv * f(d))); });
}

// The group element nearest to a float one, in double: its rotation block's polar factor
// (Newton's iteration X <- (X + X^-T) / 2, quadratic from a matrix this close to orthonormal).
template <typename MatrixD>
MatrixD onGroup(MatrixD M) {
  Matrix3d X = M.template topLeftCorner<3, 3>();
  for (int k = 0; k < 4; ++k) X = 0.5 * (X + Matrix3d(X.inverse().transpose()));
  M.template topLeftCorner<3, 3>() = X;
  return M;
}

// Passes when every element of the float J is the double ref rounded once: within half an ulp
// of |ref| (the ulp above it, generous at a power of two), plus the difference quotient's own
// error. Float arithmetic on the closed forms would miss by several ulps.
template <typename A, typename B>
::testing::AssertionResult roundedOnce(const Eigen::MatrixBase<A>& J, const Eigen::MatrixBase<B>& ref) {
  for (Eigen::Index c = 0; c < J.cols(); ++c) {
    for (Eigen::Index r = 0; r < J.rows(); ++r) {
      const float f = static_cast<float>(std::abs(ref(r, c)));
      const double half_ulp = 0.5 * (std::nextafter(f, INFINITY) - f);
      const double error = std::abs(static_cast<double>(J(r, c)) - ref(r, c));
      if (!(error <= half_ulp + 1e-9)) {
        return ::testing::AssertionFailure() << "element (" << r << ", " << c << "): " << J(r, c) << " vs "
                                             << ref(r, c) << ", " << error / (2.0 * half_ulp) << " ulp";
      }
    }
  }
  return ::testing::AssertionSuccess();
}

template <typename G>
class GroupSuite : public ::testing::Test {
 protected:
  static ::testing::AssertionResult near(const typename G::Element& a, const typename G::Element& b,
                                         double tol = G::kTol) {
    return nearOnGroup(G::matrix(a), G::matrix(b), tol);
  }
  std::mt19937 rng{42};
};

struct GroupName {
  template <typename G>
  static std::string GetName(int) {
    return G::kName;
  }
};

TYPED_TEST_SUITE_P(GroupSuite);

// The body that follows runs for a group; S2 skips it.
#define KELNA_GROUPS_ONLY()                                                                      \
  if constexpr (!TypeParam::kIsGroup) {                                                          \
    GTEST_SKIP() << TypeParam::kName << " is a manifold: no composition, exponential or inverse"; \
  } else

// ---- group laws

TYPED_TEST_P(GroupSuite, CompositionIsAssociative) {
  KELNA_GROUPS_ONLY() {
    for (int i = 0; i < kSamples; ++i) {
      const auto a = TypeParam::randomElement(this->rng), b = TypeParam::randomElement(this->rng),
                 c = TypeParam::randomElement(this->rng);
      EXPECT_TRUE(this->near((a * b) * c, a * (b * c)));
    }
  }
}

TYPED_TEST_P(GroupSuite, InverseUndoesComposition) {
  KELNA_GROUPS_ONLY() {
    const auto e = TypeParam::identity();
    for (int i = 0; i < kSamples; ++i) {
      const auto a = TypeParam::randomElement(this->rng), b = TypeParam::randomElement(this->rng);
      EXPECT_TRUE(this->near(a * a.inverse(), e));
      EXPECT_TRUE(this->near(a.inverse() * a, e));
      EXPECT_TRUE(this->near((a * b).inverse(), b.inverse() * a.inverse()));
      EXPECT_TRUE(this->near(a * e, a, 0.0));
      EXPECT_TRUE(this->near(e * a, a, 0.0));
    }
  }
}

TYPED_TEST_P(GroupSuite, ActsOnPointsRigidly) {
  KELNA_GROUPS_ONLY() {
    std::uniform_real_distribution<float> u(-10.0f, 10.0f);
    for (int i = 0; i < kSamples; ++i) {
      const auto a = TypeParam::randomElement(this->rng), b = TypeParam::randomElement(this->rng);
      Vector3f p, q;
      for (int k = 0; k < 3; ++k) p(k) = u(this->rng);
      for (int k = 0; k < 3; ++k) q(k) = u(this->rng);
      // Composition applies the right operand first.
      EXPECT_TRUE(nearVector((a * b) * p, a * (b * p), 2e-5));
      EXPECT_TRUE(nearVector(a.inverse() * (a * p), p, 2e-5));
      EXPECT_NEAR((a * p - a * q).norm(), (p - q).norm(), 2e-5);
    }
  }
}

TYPED_TEST_P(GroupSuite, ExpMatchesTheDoubleReference) {
  KELNA_GROUPS_ONLY() {
    for (int i = 0; i < kSamples; ++i) {
      const auto xi = TypeParam::randomTangent(this->rng);
      SCOPED_TRACE(::testing::Message() << "xi = " << xi.transpose());
      EXPECT_TRUE(nearOnGroup(TypeParam::matrix(TypeParam::Exp(xi)),
                              TypeParam::expD(xi.template cast<double>()), TypeParam::kTol));
    }
  }
}

// The accurate Log on every angle: thresholds, the identity's neighbourhood and the half turn
// included, where the tangent may come back as the other one of the same element.
TYPED_TEST_P(GroupSuite, LogInvertsExp) {
  KELNA_GROUPS_ONLY() {
    double worst = 0.0;
    for (int i = 0; i < kSamples; ++i) {
      const auto xi = TypeParam::randomTangent(this->rng);
      SCOPED_TRACE(::testing::Message() << "xi = " << xi.transpose().format(kelna_test::kFullFormat));
      const auto g = TypeParam::Exp(xi);
      const auto back = TypeParam::Log(g);
      EXPECT_TRUE(nearLog<TypeParam>(back, xi, TypeParam::kLogTol));
      worst = std::max(worst, gap(TypeParam::matrix(TypeParam::Exp(back)), TypeParam::matrix(g)));
      EXPECT_TRUE(this->near(TypeParam::Exp(back), g, TypeParam::kLogTol));
    }
    std::printf("%s Exp(Log(Exp(xi))) against Exp(xi), worst gap %.2e\n", TypeParam::kName, worst);
  }
}

// log_vee's round trip where its float trace still resolves the angle: it rounds rotations
// below ~4.3e-4 rad to the identity, and near pi it loses the angle while k = theta / (2 sin
// theta) magnifies the rounding of R - R^T: the error grows like 1.7e-6 / (pi - theta)^2
// (measured), and within ~3e-3 of pi the result can be almost any vector. Its accuracy near a
// half turn is test_log.cpp's.
inline double coarseLogTolerance(double angle) {
  if (angle < 5e-4 || kPi - angle < 5e-3) return -1.0;
  return 1e-6 + 4e-6 / ((kPi - angle) * (kPi - angle));
}

TYPED_TEST_P(GroupSuite, CoarseLogInvertsExpAwayFromItsLimits) {
  KELNA_GROUPS_ONLY() {
    int checked = 0;
    for (int i = 0; i < kSamples; ++i) {
      const auto xi = TypeParam::randomTangent(this->rng);
      SCOPED_TRACE(::testing::Message() << "xi = " << xi.transpose());
      const auto g = TypeParam::Exp(xi);
      const auto back = TypeParam::coarseLog(g);
      EXPECT_TRUE(back.allFinite());
      const double tol = coarseLogTolerance(xi.template head<3>().norm());
      if (tol < 0.0) continue;
      ++checked;
      EXPECT_TRUE(nearVector(back, xi, TypeParam::kCoarseLogTranslationFactor * tol));
      EXPECT_TRUE(this->near(TypeParam::Exp(back), g, TypeParam::kCoarseLogTranslationFactor * tol));
      const auto h = TypeParam::randomElement(this->rng);
      const auto h_back = TypeParam::coarseLog(h);
      const double h_tol = coarseLogTolerance(h_back.template head<3>().norm());
      if (h_tol >= 0.0) {
        EXPECT_TRUE(this->near(TypeParam::Exp(h_back), h, TypeParam::kCoarseLogTranslationFactor * h_tol));
      }
    }
    std::printf("%s log_vee round trip checked on %d of %d samples\n", TypeParam::kName, checked, kSamples);
  }
}

TYPED_TEST_P(GroupSuite, ExpOfLogIsTheElement) {
  KELNA_GROUPS_ONLY() {
    for (int i = 0; i < kSamples; ++i) {
      const auto g = TypeParam::randomElement(this->rng);
      EXPECT_TRUE(this->near(TypeParam::Exp(TypeParam::Log(g)), g, TypeParam::kLogTol));
    }
  }
}

TYPED_TEST_P(GroupSuite, AdjointConjugatesExp) {
  KELNA_GROUPS_ONLY() {
    for (int i = 0; i < kSamples; ++i) {
      const auto g = TypeParam::randomElement(this->rng);
      const auto xi = TypeParam::randomTangent(this->rng);
      SCOPED_TRACE(::testing::Message() << "xi = " << xi.transpose());
      const typename TypeParam::Tangent moved = TypeParam::Adj(g) * xi;
      EXPECT_TRUE(this->near(TypeParam::Exp(moved), g * TypeParam::Exp(xi) * g.inverse(), 3e-5));
    }
  }
}

TYPED_TEST_P(GroupSuite, UpdatesComposeWithExp) {
  KELNA_GROUPS_ONLY() {
    for (int i = 0; i < kSamples; ++i) {
      const auto g = TypeParam::randomElement(this->rng);
      const auto xi = TypeParam::randomTangent(this->rng);
      SCOPED_TRACE(::testing::Message() << "xi = " << xi.transpose());
      auto left = g, right = g;
      left.update(xi);
      right.updateRhs(xi);
      EXPECT_TRUE(this->near(left, TypeParam::Exp(xi) * g));
      EXPECT_TRUE(this->near(right, g * TypeParam::Exp(xi)));
    }
  }
}

// ---- manifold laws, S2 included

// The update against the double-precision reference at the float point: groups g Exp(xi) in
// double; S2 Exp(B delta) vec, B its tangent basis, the length kept to the bit.
TYPED_TEST_P(GroupSuite, PlusMatchesTheDoubleReference) {
  double worst = 0.0;
  for (int i = 0; i < kSamples; ++i) {
    const auto x = TypeParam::randomElement(this->rng);
    const auto delta = TypeParam::randomTangent(this->rng);
    SCOPED_TRACE(::testing::Message() << "delta = " << delta.transpose().format(kelna_test::kFullFormat));
    if constexpr (TypeParam::kIsGroup) {
      auto moved = x;
      moved.updateRhs(delta);
      const typename TypeParam::MatrixD ref = TypeParam::matrix(x) * TypeParam::expD(delta.template cast<double>());
      worst = std::max(worst, gap(TypeParam::matrix(moved), ref));
      EXPECT_TRUE(nearOnGroup(TypeParam::matrix(moved), ref, TypeParam::kTol));
    } else {
      const S2 moved = TypeParam::plus(x, delta);
      const Vector3d w = TypeParam::basis(x).template cast<double>() * delta.template cast<double>();
      const Vector3d ref = kelna_test::rodrigues(w) * x.vec.template cast<double>();
      const double error = kelna_test::maxAbsDiff(moved.vec, ref) / std::abs(x.length);
      worst = std::max(worst, error);
      EXPECT_LE(error, 1e-6) << "vec " << moved.vec.transpose().format(kelna_test::kFullFormat);
      EXPECT_EQ(kelna_support::bits(moved.length), kelna_support::bits(x.length));
    }
  }
  std::printf("%s update against double, worst %.2e\n", TypeParam::kName, worst);
}

// The point moved by delta, seen from where it started: delta back. Groups: rminus(b Exp(tau), b)
// is tau; S2: boxminus(update(x, delta), x) is delta, with the axis u x v / |u x v| that boxminus
// reads back from the float vector conditioned as t / sin t.
TYPED_TEST_P(GroupSuite, MinusUndoesPlus) {
  for (int i = 0; i < kSamples; ++i) {
    const auto x = TypeParam::randomElement(this->rng);
    // Within 1e-3 of pi a group's difference may come back as the other tangent, and S2's
    // moved vector already decides the axis by its rounding.
    const auto delta = TypeParam::tangentAt(this->rng, sample_angle(this->rng, {"", 1e-7, kPi - 1e-3, false}));
    SCOPED_TRACE(::testing::Message() << "delta = " << delta.transpose().format(kelna_test::kFullFormat));
    if constexpr (TypeParam::kIsGroup) {
      EXPECT_TRUE(nearVector(TypeParam::rminus(x * TypeParam::Exp(delta), x, nullptr, nullptr), delta,
                             kDifferenceTol * TypeParam::scale(x)));
    } else {
      const double t = delta.norm();
      EXPECT_TRUE(nearVector(TypeParam::minus(TypeParam::plus(x, delta), x, nullptr), delta, 1e-6 * t / std::sin(t)));
    }
  }
}

TYPED_TEST_P(GroupSuite, PlusByTheDifferenceReachesThePoint) {
  for (int i = 0; i < 1000; ++i) {
    const auto a = TypeParam::randomElement(this->rng);
    auto b = TypeParam::randomElement(this->rng);
    if constexpr (TypeParam::kIsGroup) {
      b.updateRhs(TypeParam::rminus(a, b, nullptr, nullptr));
      EXPECT_TRUE(this->near(b, a, TypeParam::kLogTol));
    } else {
      const Vector3d target = a.vec.template cast<double>().normalized();
      // Nearly opposite directions: the axis of the difference is ill-conditioned.
      if (target.dot(b.vec.template cast<double>().normalized()) < -0.999) continue;
      b.update(a.boxminus(b));
      EXPECT_TRUE(nearVector(b.vec.template cast<double>().normalized(), target, 1e-6));
    }
  }
}

// The difference of a point and itself is zero, and its Jacobian there that of the chart: the
// identity for the groups, S2_Nx_yy for S2.
TYPED_TEST_P(GroupSuite, MinusAtTheSamePointIsZero) {
  if constexpr (TypeParam::kIsGroup) {
    for (int i = 0; i < kSamples; ++i) {
      const auto a = TypeParam::randomElement(this->rng);
      typename TypeParam::Jacobian J_a, J_b;
      // a^-1 a is the identity to float rounding only.
      EXPECT_TRUE(nearVector(TypeParam::rminus(a, a, &J_a, &J_b), TypeParam::Tangent::Zero(), TypeParam::kTol));
      EXPECT_TRUE(nearMatrix(J_a, TypeParam::Jacobian::Identity(), TypeParam::kTol));
      EXPECT_TRUE(nearMatrix(J_b, -TypeParam::Jacobian::Identity(), TypeParam::kTol));
    }
  } else {
    struct Case {
      const char* name;
      S2 x;
    };
    const Case cases[] = {{"unit z", S2(1.0f, 0.0f, 0.0f, 1.0f)},
                          {"length 2.5", S2(2.5f, 0.3f, -1.0f, 0.4f)},
                          {"second reference axis", S2(0.7f, 1.0f, 0.1f, 0.2f)},
                          {"negative length", S2(-1.5f, 0.2f, 0.5f, -0.9f)}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      S2 x = c.x;
      Eigen::Matrix<float, 2, 3> J, N;
      EXPECT_EQ(x.boxminus(x, &J), Vector2f::Zero());
      x.S2_Nx_yy(N);
      // S2_Nx_yy rounds in float: within an ulp of entries up to 1.4.
      EXPECT_TRUE(nearMatrix(J, N, 2e-7));
    }
    // Opposite directions: half a turn about b1.
    const S2 up(1.0f, 0.0f, 0.0f, 1.0f), down(1.0f, 0.0f, 0.0f, -1.0f);
    EXPECT_TRUE(nearVector(down.boxminus(up), Vector2f(static_cast<float>(kPi), 0.0f), 1e-7));
  }
}

// ---- Jacobians

TYPED_TEST_P(GroupSuite, JacobiansMatchCentralDifferencesInEveryBand) {
  KELNA_GROUPS_ONLY() {
    using G = TypeParam;
    for (const Band& band : kBands) {
      SCOPED_TRACE(band.name);
      double worst[4] = {0.0, 0.0, 0.0, 0.0};
      for (int i = 0; i < kSamplesPerBand; ++i) {
        const typename G::Tangent x = G::tangentAt(this->rng, sample_angle(this->rng, band));
        const auto Jr = differenceJacobian<G>(x, true);
        const auto Jl = differenceJacobian<G>(x, false);
        const double errors[4] = {kelna_test::maxAbsDiff(G::Jr(x), Jr), kelna_test::maxAbsDiff(G::Jl(x), Jl),
                                  kelna_test::maxAbsDiff(G::Jr_inv(x), Jr.inverse()),
                                  kelna_test::maxAbsDiff(G::Jl_inv(x), Jl.inverse())};
        for (int k = 0; k < 4; ++k) {
          worst[k] = std::max(worst[k], errors[k]);
          EXPECT_LE(errors[k], kJacobianTol) << "Jacobian " << k << " (Jr, Jl, Jr_inv, Jl_inv) at "
                                              << x.transpose().format(kelna_test::kFullFormat);
        }
        EXPECT_TRUE(roundedOnce(G::Jr(x), Jr));
        EXPECT_TRUE(roundedOnce(G::Jl_inv(x), Jl.inverse()));
      }
      std::printf("%s %-18s worst |error|: Jr %.2e  Jl %.2e  Jr_inv %.2e  Jl_inv %.2e\n", G::kName, band.name,
                  worst[0], worst[1], worst[2], worst[3]);
    }
  }
}

// At the thresholds too, where the coefficients change from closed form to series.
TYPED_TEST_P(GroupSuite, JacobianInversesAndSidesAgree) {
  KELNA_GROUPS_ONLY() {
    using G = TypeParam;
    using MatrixD = Eigen::Matrix<double, G::kDim, G::kDim>;
    const MatrixD I = MatrixD::Identity();
    const auto check = [&](const typename G::Tangent& x) {
      // The left Jacobian is the right one of the opposite vector, bit for bit.
      EXPECT_EQ(G::Jl(x), G::Jr(-x));
      EXPECT_EQ(G::Jl_inv(x), G::Jr_inv(-x));
      EXPECT_TRUE(nearMatrix(G::Jr(x).template cast<double>() * G::Jr_inv(x).template cast<double>(), I, 1e-6));
      EXPECT_TRUE(nearMatrix(G::Jl(x).template cast<double>() * G::Jl_inv(x).template cast<double>(), I, 1e-6));
    };
    for (const Band& band : kBands) {
      SCOPED_TRACE(band.name);
      for (int i = 0; i < kSamplesPerBand; ++i) check(G::tangentAt(this->rng, sample_angle(this->rng, band)));
    }
    for (const float angle : threshold_angles()) {
      SCOPED_TRACE(::testing::Message() << "angle " << angle);
      check(G::tangentAt(this->rng, angle));
    }
  }
}

TYPED_TEST_P(GroupSuite, JacobiansAreTheIdentityAtZero) {
  KELNA_GROUPS_ONLY() {
    using G = TypeParam;
    const typename G::Tangent zero = G::Tangent::Zero();
    const typename G::Jacobian I = G::Jacobian::Identity();
    EXPECT_EQ(G::Jr(zero), I);
    EXPECT_EQ(G::Jl(zero), I);
    EXPECT_EQ(G::Jr_inv(zero), I);
    EXPECT_EQ(G::Jl_inv(zero), I);
  }
}

// The differences are checked up to 1e-2 rad short of pi: the logarithm of the reference and the
// central differences must not cross the cut at pi. S2's boxminus against central differences
// of its double form, at the float points, up to 1e-3 short of pi, where the float rounding of
// the moved vector already decides the axis.
TYPED_TEST_P(GroupSuite, DifferencesAndTheirJacobiansMatchCentralDifferences) {
  using G = TypeParam;
  if constexpr (G::kIsGroup) {
    using MatrixD = typename G::MatrixD;
    using TangentD = typename G::TangentD;
    const Band bands[] = {{"1e-7..1e-6", 1e-7, 1e-6, false}, {"1e-6..1e-4", 1e-6, 1e-4, false},
                          {"1e-4..1e-2", 1e-4, 1e-2, false}, {"1e-2..1", 1e-2, 1.0, false},
                          {"1..pi-1e-2", 1.0, kPi - 1e-2, false}};
    for (const Band& band : bands) {
      SCOPED_TRACE(band.name);
      double worst[4] = {0.0, 0.0, 0.0, 0.0};
      for (int i = 0; i < kSamplesPerBand; ++i) {
        const typename G::Tangent tau = G::tangentAt(this->rng, sample_angle(this->rng, band));
        // The references act on the exact elements B = exp(beta) and A, the library on their
        // float roundings: the logarithm is not to be differentiated off the group.
        const typename G::Tangent beta = G::tangentAt(this->rng, sample_angle(this->rng, {"", 0.1, 3.0, false}));
        const typename G::Element b = G::Exp(beta);
        const MatrixD B = G::expD(beta.template cast<double>()), B_inv = G::inverseD(B);
        const MatrixD E = G::expD(tau.template cast<double>());
        {
          // a = b Exp(tau): a seen from b is tau.
          const typename G::Element a = b * G::Exp(tau);
          const MatrixD A = B * E;
          typename G::Jacobian J_a, J_b;
          EXPECT_TRUE(nearVector(G::rminus(a, b, &J_a, &J_b), tau, kDifferenceTol));
          EXPECT_EQ(G::rminus(a, b, nullptr, nullptr), G::rminus(a, b, &J_a, nullptr));
          const auto ref_a = differenceOf<G>([&](const TangentD& d) { return G::logD(B_inv * A * G::expD(d)); });
          const auto ref_b =
              differenceOf<G>([&](const TangentD& d) { return G::logD(G::inverseD(B * G::expD(d)) * A); });
          const double errors[2] = {kelna_test::maxAbsDiff(J_a, ref_a), kelna_test::maxAbsDiff(J_b, ref_b)};
          for (int k = 0; k < 2; ++k) {
            worst[k] = std::max(worst[k], errors[k]);
            EXPECT_LE(errors[k], kDifferenceTol) << "rminus J_" << "ab"[k];
          }
        }
        {
          // a = Exp(tau) b: a differs from b by tau on the left.
          const typename G::Element a = G::Exp(tau) * b;
          const MatrixD A = E * B;
          typename G::Jacobian J_a, J_b;
          EXPECT_TRUE(nearVector(G::lminus(a, b, &J_a, &J_b), tau, kDifferenceTol));
          EXPECT_EQ(G::lminus(a, b, nullptr, nullptr), G::lminus(a, b, nullptr, &J_b));
          const auto ref_a = differenceOf<G>([&](const TangentD& d) { return G::logD(A * G::expD(d) * B_inv); });
          const auto ref_b =
              differenceOf<G>([&](const TangentD& d) { return G::logD(A * G::inverseD(B * G::expD(d))); });
          const double errors[2] = {kelna_test::maxAbsDiff(J_a, ref_a), kelna_test::maxAbsDiff(J_b, ref_b)};
          for (int k = 0; k < 2; ++k) {
            worst[2 + k] = std::max(worst[2 + k], errors[k]);
            EXPECT_LE(errors[k], kDifferenceTol) << "lminus J_" << "ab"[k];
          }
        }
      }
      std::printf("%s %-18s worst |error|: rminus J_a %.2e  J_b %.2e  lminus J_a %.2e  J_b %.2e\n", G::kName,
                  band.name, worst[0], worst[1], worst[2], worst[3]);
    }
  } else {
    for (const Band& band : kBands) {
      if (band.from_pi) continue;
      SCOPED_TRACE(band.name);
      double worst_delta = 0.0, worst_J = 0.0;
      for (int i = 0; i < kSamplesPerBand; ++i) {
        const S2 other = G::randomElement(this->rng);
        const S2 moved = G::plus(other, G::tangentAt(this->rng, sample_angle(this->rng, band)));
        Eigen::Matrix<float, 2, 3> J;
        const Vector2f delta = G::minus(moved, other, &J);
        const Eigen::Matrix<double, 3, 2> B = G::basis(other).template cast<double>();
        const Vector3d u = other.vec.template cast<double>().normalized(), x = moved.vec.template cast<double>();
        // boxminus itself, at the float points: within a float rounding of the double value.
        worst_delta = std::max(worst_delta, kelna_test::maxAbsDiff(delta, G::minusD(x, u, B)));
        EXPECT_TRUE(nearVector(delta, G::minusD(x, u, B), 2.5e-7));
        Eigen::Matrix<double, 2, 3> ref;
        const double h = 1e-7;
        for (int j = 0; j < 3; ++j) {
          const Vector3d step = h * Vector3d::Unit(j);
          ref.col(j) = (G::minusD(x + step, u, B) - G::minusD(x - step, u, B)) / (2.0 * h);
        }
        // J grows as 1 / (pi - angle): relative to its size there.
        const double size = std::max(1.0, ref.cwiseAbs().maxCoeff());
        worst_J = std::max(worst_J, kelna_test::maxAbsDiff(J, ref) / size);
        EXPECT_LE(kelna_test::maxAbsDiff(J, ref), kJacobianTol * size);
      }
      std::printf("S2 %-18s worst |error|: boxminus %.2e  J (relative to max(1, |J|)) %.2e\n", band.name,
                  worst_delta, worst_J);
    }
  }
}

TYPED_TEST_P(GroupSuite, InterpolateFollowsTheGeodesic) {
  KELNA_GROUPS_ONLY() {
    using G = TypeParam;
    using MatrixD = typename G::MatrixD;
    for (int i = 0; i < 300; ++i) {
      const typename G::Element a = G::randomElement(this->rng);
      const typename G::Tangent tau = G::tangentAt(this->rng, sample_angle(this->rng, {"", 1e-6, kPi - 1e-2, false}));
      const typename G::Element b = a * G::Exp(tau);
      EXPECT_EQ(G::matrix(G::interpolate(a, b, 0.0f)), G::matrix(a));
      EXPECT_TRUE(nearMatrix(G::matrix(G::interpolate(a, b, 1.0f)), G::matrix(b), 4e-6));
      // The midpoint m is half way: a^-1 m = Exp(tau / 2), so m a^-1 m = b, and it turns by half the angle.
      const MatrixD M = G::matrix(G::interpolate(a, b, 0.5f));
      const MatrixD A = G::matrix(a);
      EXPECT_TRUE(nearMatrix(M * G::inverseD(A) * M, G::matrix(b), 4e-6));
      const double half = 0.5 * tau.template head<3>().template cast<double>().norm();
      EXPECT_NEAR(kelna_test::rotationAngle(A.template topLeftCorner<3, 3>(), M.template topLeftCorner<3, 3>()),
                  half, 1e-6);
    }
  }
}

// Elements from every band of angles (near the identity and near pi included), points in
// [-2, 2]^3. The references act on the exact group elements nearest the float ones: the float
// rotations are orthonormal only to rounding, and the distance moves a Jacobian as much.
TYPED_TEST_P(GroupSuite, OfActionCompositionInverseAndBetweenMatchCentralDifferences) {
  KELNA_GROUPS_ONLY() {
    using G = TypeParam;
    using MatrixD = typename G::MatrixD;
    using TangentD = typename G::TangentD;
    using Jacobian = typename G::Jacobian;
    std::uniform_real_distribution<float> coordinate(-2.0f, 2.0f);
    for (const Band& band : kBands) {
      SCOPED_TRACE(band.name);
      double worst[7] = {};
      for (int i = 0; i < kSamplesPerBand; ++i) {
        // normalized() rounds the nearest rotation once: within half an ulp of the group, where
        // Exp's own rounding leaves a few ulps, which would blur the comparison.
        const typename G::Element a = G::Exp(G::tangentAt(this->rng, sample_angle(this->rng, band))).normalized();
        const typename G::Element b = G::randomElement(this->rng).normalized();
        Vector3f p;
        for (int k = 0; k < 3; ++k) p(k) = coordinate(this->rng);
        const MatrixD A = onGroup(G::matrix(a)), B = onGroup(G::matrix(b));
        auto check = [&](int k, const auto& J, const auto& ref, double size) {
          const double error = kelna_test::maxAbsDiff(J, ref) / size;
          worst[k] = std::max(worst[k], error);
          EXPECT_LE(error, kJacobianTol) << "Jacobian " << k
                                         << " (act J_g, J_p, compose J_a, J_b, inverse, between J_a, J_b)";
        };

        typename G::ActJacobian J_g;
        Matrix3f J_p;
        EXPECT_TRUE(sameBits(G::act(a, p, &J_g, &J_p), G::actOperator(a, p)));
        EXPECT_TRUE(sameBits(G::act(a, p, nullptr, nullptr), G::actOperator(a, p)));
        const Vector3d pd = p.cast<double>();
        Eigen::Matrix<double, 3, G::kDim> ref_g;
        Matrix3d ref_p;
        const double h = 1e-6;
        for (int j = 0; j < G::kDim; ++j) {
          const TangentD step = h * TangentD::Unit(j);
          ref_g.col(j) = (G::actD(A * G::expD(step), pd) - G::actD(A * G::expD(-step), pd)) / (2.0 * h);
        }
        for (int j = 0; j < 3; ++j) {
          const Vector3d step = h * Vector3d::Unit(j);
          ref_p.col(j) = (G::actD(A, pd + step) - G::actD(A, pd - step)) / (2.0 * h);
        }
        check(0, J_g, ref_g, std::max(1.0, pd.norm()));
        check(1, J_p, ref_p, 1.0);

        Jacobian J_a, J_b;
        EXPECT_TRUE(sameBits(G::stored(G::compose(a, b, &J_a, &J_b)), G::stored(a * b)));
        EXPECT_TRUE(sameBits(G::stored(G::compose(a, b, nullptr, nullptr)), G::stored(a * b)));
        check(2, J_a, rightDifferenceOf<G>(A * B, [&](const TangentD& d) { return MatrixD(A * G::expD(d) * B); }),
              G::scale(b));
        check(3, J_b, rightDifferenceOf<G>(A * B, [&](const TangentD& d) { return MatrixD(A * B * G::expD(d)); }),
              1.0);

        Jacobian J_inv;
        EXPECT_TRUE(sameBits(G::stored(G::inverse(a, &J_inv)), G::stored(a.inverse())));
        EXPECT_TRUE(sameBits(G::stored(G::inverse(a, nullptr)), G::stored(a.inverse())));
        check(4, J_inv,
              rightDifferenceOf<G>(G::inverseD(A), [&](const TangentD& d) { return G::inverseD(A * G::expD(d)); }),
              G::scale(a));

        const MatrixD C = G::inverseD(A) * B;
        EXPECT_TRUE(sameBits(G::stored(G::between(a, b, &J_a, &J_b)), G::stored(a.inverse() * b)));
        EXPECT_TRUE(sameBits(G::stored(G::between(a, b, nullptr, nullptr)), G::stored(a.inverse() * b)));
        check(5, J_a,
              rightDifferenceOf<G>(C, [&](const TangentD& d) { return MatrixD(G::inverseD(A * G::expD(d)) * B); }),
              G::scale(G::between(b, a, nullptr, nullptr)));
        check(6, J_b,
              rightDifferenceOf<G>(C, [&](const TangentD& d) { return MatrixD(G::inverseD(A) * B * G::expD(d)); }),
              1.0);

        // Each pointer alone gets the same Jacobian.
        Jacobian J_one;
        G::between(a, b, &J_one, nullptr);
        EXPECT_EQ(J_one, J_a);
        G::compose(a, b, nullptr, &J_one);
        EXPECT_EQ(J_one, Jacobian::Identity());
      }
      std::printf(
          "%s %-18s worst |error| / scale: act %.2e %.2e  compose %.2e %.2e  inverse %.2e  between %.2e %.2e\n",
          G::kName, band.name, worst[0], worst[1], worst[2], worst[3], worst[4], worst[5], worst[6]);
    }
  }
}

#undef KELNA_GROUPS_ONLY

REGISTER_TYPED_TEST_SUITE_P(GroupSuite, CompositionIsAssociative, InverseUndoesComposition, ActsOnPointsRigidly,
                            ExpMatchesTheDoubleReference, LogInvertsExp, CoarseLogInvertsExpAwayFromItsLimits,
                            ExpOfLogIsTheElement, AdjointConjugatesExp, UpdatesComposeWithExp,
                            PlusMatchesTheDoubleReference, MinusUndoesPlus, PlusByTheDifferenceReachesThePoint,
                            MinusAtTheSamePointIsZero, JacobiansMatchCentralDifferencesInEveryBand,
                            JacobianInversesAndSidesAgree, JacobiansAreTheIdentityAtZero,
                            DifferencesAndTheirJacobiansMatchCentralDifferences, InterpolateFollowsTheGeodesic,
                            OfActionCompositionInverseAndBetweenMatchCentralDifferences);

}  // namespace kelna_groups
