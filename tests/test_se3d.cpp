// SE3d: group laws and round trips over the angle bands, conversions from and to SE3, the
// lower-case logarithms against Log, the adjoint, and the Jacobians against central differences
// of the class itself (a sanity check; their accuracy is measured against a long-double
// reference elsewhere).
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "double_samples.hpp"
#include "kelna/se3d.hpp"
#include "near.hpp"

namespace {

using Eigen::Matrix3d;
using Eigen::Matrix4d;
using Eigen::Vector3d;
using Matrix6d = Eigen::Matrix<double, 6, 6>;
using Vector6d = Eigen::Matrix<double, 6, 1>;
using KELNA::SE3;
using KELNA::SE3d;
using KELNA::SO3d;
using kelna_test::angleBands;
using kelna_test::centralDifference;
using kelna_test::randomRotationVector;

// Each test seeds its own generator with a constant, so a failing sample comes back at the same n
// on the next run. An extra draw inside a loop shifts the samples after it.
constexpr int kSamples = 200;

// Twists hold the rotation vector in entries 0 to 2 and the translation part in 3 to 5. The band
// sets only the angle; the translation is drawn with standard deviation 2 whatever the band.
Vector6d randomTwist(std::mt19937_64& rng, const kelna_test::AngleBand& band) {
  std::normal_distribution<double> normal(0.0, 2.0);
  Vector6d xi;
  xi << randomRotationVector(rng, band), normal(rng), normal(rng), normal(rng);
  return xi;
}
// Band 3 is picked by index, so reordering angleBands() changes the poses of nearly every test
// here.
SE3d randomPose(std::mt19937_64& rng) { return SE3d::Exp(randomTwist(rng, angleBands()[3])); }

TEST(SE3dGroup, ProductsInversesAndActionCompose) {
  std::mt19937_64 rng(1);
  for (int n = 0; n < kSamples; ++n) {
    const SE3d a = randomPose(rng), b = randomPose(rng), c = randomPose(rng);
    const Vector3d p(1.5, -2.0, 0.25);
    EXPECT_TRUE(nearMatrix(((a * b) * c).T(), (a * (b * c)).T(), 1e-14));
    EXPECT_TRUE(nearMatrix((a * a.inverse()).T(), Matrix4d::Identity(), 1e-14));
    EXPECT_TRUE(nearVector((a * b) * p, a * (b * p), 1e-13));
    EXPECT_TRUE(nearVector(a * p, Vector3d(a.R() * p + a.t()), 1e-15));
    const Eigen::Vector4d h = a * Eigen::Vector4d(p(0), p(1), p(2), 1.0);
    EXPECT_TRUE(h.head<3>() == a * p || nearVector(h.head<3>(), a * p, 1e-15));
    // Every result keeps R and t equal to T's blocks.
    const SE3d ab = a * b;
    // The extra parentheses keep the comma of topLeftCorner<3, 3> from splitting the macro's
    // argument in two.
    EXPECT_TRUE((ab.R() == ab.T().topLeftCorner<3, 3>()));
    EXPECT_TRUE((ab.t() == ab.T().topRightCorner<3, 1>()));
  }
}

TEST(SE3dExpLog, RoundTripsInEveryBand) {
  std::mt19937_64 rng(2);
  for (const auto& band : angleBands()) {
    for (int n = 0; n < kSamples; ++n) {
      const Vector6d xi = randomTwist(rng, band);
      const SE3d T = SE3d::Exp(xi);
      const Vector6d back = SE3d::Log(T);
      // The bound is relative below 1 rad and absolute above: an angle of 1e-6 allows an error of
      // 1e-20, an angle of 3 allows 1e-14.
      const double scale = std::min(1.0, xi.head<3>().norm());
      EXPECT_LE((back.head<3>() - xi.head<3>()).norm(), 1e-14 * scale) << band.name;
      // Near pi V^-1 amplifies the rounding of R's axis, as the maps' condition demands.
      EXPECT_LE((back.tail<3>() - xi.tail<3>()).norm(), (band.near_pi ? 1e-3 : 1e-13) * xi.tail<3>().norm())
          << band.name;
      // Tight in the bands near pi as well: whatever error back's translation was allowed above
      // must cancel when it is exponentiated again.
      EXPECT_TRUE(nearMatrix(SE3d::Exp(back).T(), T.T(), 2e-14)) << band.name;
    }
  }
}

// The twist constructor, Exp and the increments give one pose; exp() of the twist matrix, which
// assembles V from the whole matrix, gives it to rounding.
TEST(SE3dExpLog, ExponentialsAgree) {
  std::mt19937_64 rng(3);
  for (const auto& band : angleBands()) {
    for (int n = 0; n < 50; ++n) {
      const Vector6d xi = randomTwist(rng, band);
      const SE3d E = SE3d::Exp(xi);
      // Exact equality, so the constructor and Exp have to round alike, not merely agree to a
      // tolerance.
      EXPECT_TRUE(SE3d(xi).T() == E.T());
      EXPECT_TRUE(E.R() == SO3d::Exp(Vector3d(xi.head<3>())).R());
      // Twist matrix: hat of the rotation vector top left, the translation part in the last
      // column, the bottom row zero.
      Matrix4d M = Matrix4d::Zero();
      M.topLeftCorner<3, 3>() = SO3d::hat(xi.head<3>());
      M.topRightCorner<3, 1>() = xi.tail<3>();
      SE3d X = SE3d::Identity();
      X.exp(M);
      EXPECT_TRUE(X.R() == E.R());
      EXPECT_TRUE(nearMatrix(X.T(), E.T(), 1e-14)) << band.name;
      X.exp(X.ref2T());  // reads M in full before writing
      const SE3d T = randomPose(rng);
      SE3d left = T, right = T;
      left.update(xi);
      right.updateRhs(xi);
      // update multiplies the increment on the left, updateRhs on the right. With a general T the
      // two results differ, so swapped sides would fail here.
      EXPECT_TRUE(left.T() == (E * T).T());
      EXPECT_TRUE(right.T() == (T * E).T());
      EXPECT_TRUE((left.R() == left.T().topLeftCorner<3, 3>()));
    }
  }
}

TEST(SE3dExpLog, LowerCaseLogarithmsAreLog) {
  std::mt19937_64 rng(4);
  for (const auto& band : angleBands()) {
    for (int n = 0; n < 50; ++n) {
      const SE3d a = SE3d::Exp(randomTwist(rng, band)), b = randomPose(rng);
      const Vector6d xi = SE3d::Log(a);
      EXPECT_TRUE(a.log_vee() == xi);
      const Matrix4d L = a.log();
      EXPECT_TRUE((L.topLeftCorner<3, 3>() == SO3d::hat(xi.head<3>())));
      EXPECT_TRUE((L.topRightCorner<3, 1>() == xi.tail<3>()));
      // A precision of 0.0 demands exact zeros; Eigen's default would let tiny values through.
      EXPECT_TRUE(L.row(3).isZero(0.0));
      // The norm runs over all six entries, so distance mixes radians with translation units.
      EXPECT_EQ(a.distance(b), SE3d::Log(a * b.inverse()).norm());
    }
  }
}

// exp(Adj * xi) = T exp(xi) T^-1.
TEST(SE3dAdjoint, ConjugatesTheExponential) {
  std::mt19937_64 rng(5);
  for (int n = 0; n < kSamples; ++n) {
    const SE3d T = randomPose(rng);
    const Vector6d xi = randomTwist(rng, angleBands()[2]);
    EXPECT_TRUE(nearMatrix(SE3d::Exp(Vector6d(T.adjoint() * xi)).T(), (T * SE3d::Exp(xi) * T.inverse()).T(), 1e-13));
  }
}

TEST(SE3dConversions, WidenExactlyAndRoundToNearest) {
  std::mt19937 rng(6);
  for (int n = 0; n < kSamples; ++n) {
    // The qualified name selects the helper for the float class, not the local randomPose, and
    // that helper is given the 32-bit generator.
    SE3 T = kelna_test::randomPose(rng);
    // ref2T() writes T alone, so for odd n T(0, 3) is about 1 more than t(0). A conversion that
    // rebuilt either one from the other would fail below.
    if (n % 2) T.ref2T()(0, 3) += 1.0f;  // a T diverged from t stays diverged both ways
    const SE3d D(T);
    EXPECT_TRUE(D.T() == T.T().cast<double>());
    EXPECT_TRUE(D.R() == T.R().cast<double>());
    EXPECT_TRUE(D.t() == T.t().cast<double>());
    const SE3 back = D.cast_float();
    // Every float is also a double, so widening loses nothing and narrowing must return the float
    // it started from.
    EXPECT_TRUE(sameBits(back.T(), T.T()));
    EXPECT_TRUE(sameBits(back.R(), T.R()));
    EXPECT_TRUE(sameBits(back.t(), T.t()));
  }
  const SE3d D = SE3d::Exp((Vector6d() << 0.1, 0.2, 0.3, 1.1, -2.3, 0.7).finished());
  EXPECT_TRUE(sameBits(D.cast_float().T(), Eigen::Matrix4f(D.T().cast<float>())));
  // Scaling by 1.001 takes R off the rotations; normalized() has to remove the scale and leave t
  // untouched.
  const SE3d N = SE3d(Matrix3d(D.R() * 1.001), D.t()).normalized();
  EXPECT_TRUE(N.t() == D.t());
  EXPECT_TRUE(nearMatrix(N.R(), D.R(), 1e-15));
}

// Each Jacobian against central differences of the class's own maps, angles up to 3 rad.
TEST(SE3dJacobians, MatchCentralDifferences) {
  std::mt19937_64 rng(7);
  constexpr double kTol = 1e-7;
  for (int band = 0; band < 4; ++band) {
    for (int n = 0; n < 20; ++n) {
      const Vector6d xi = randomTwist(rng, angleBands()[band]);
      const SE3d E = SE3d::Exp(xi), a = randomPose(rng), b = randomPose(rng);
      const Vector3d p(0.5, -1.0, 2.0);
      // The Vector6d parameter turns Eigen expressions such as xi + d into a plain vector before
      // Exp sees them.
      const auto exp = [](const Vector6d& v) { return SE3d::Exp(v); };
      // Jr reads the effect of a change in xi as a twist on the right of E; Jl below reads it on
      // the left.
      EXPECT_TRUE(nearMatrix(
          SE3d::Jr(xi),
          centralDifference<6, 6>([&](const Vector6d& d) { return SE3d::Log(E.inverse() * exp(xi + d)); }), kTol));
      EXPECT_TRUE(nearMatrix(
          SE3d::Jl(xi),
          centralDifference<6, 6>([&](const Vector6d& d) { return SE3d::Log(exp(xi + d) * E.inverse()); }), kTol));
      // The inverse Jacobians go the other way: the pose is perturbed and the change of its
      // logarithm measured. The base value xi cancels in the central difference.
      EXPECT_TRUE(nearMatrix(SE3d::Jr_inv(xi),
                             centralDifference<6, 6>([&](const Vector6d& d) { return SE3d::Log(E * exp(d)); }), kTol));
      EXPECT_TRUE(nearMatrix(SE3d::Jl_inv(xi),
                             centralDifference<6, 6>([&](const Vector6d& d) { return SE3d::Log(exp(d) * E); }), kTol));
      // Both matrices are reused as outputs by the calls below, so each result must be checked
      // before the next call overwrites it.
      Matrix6d J_a, J_b;
      // With c = b * E the relative pose b^-1 * c is E, which keeps its angle inside the band. For
      // the left difference, l = E * b does the same through l * b^-1.
      const SE3d c = b * E;
      SE3d::rminus(c, b, &J_a, &J_b);
      EXPECT_TRUE(nearMatrix(
          J_a, centralDifference<6, 6>([&](const Vector6d& d) { return SE3d::rminus(c * exp(d), b); }), kTol));
      EXPECT_TRUE(nearMatrix(
          J_b, centralDifference<6, 6>([&](const Vector6d& d) { return SE3d::rminus(c, b * exp(d)); }), kTol));
      const SE3d l = E * b;
      SE3d::lminus(l, b, &J_a, &J_b);
      // The poses are perturbed on the right here too, although the difference itself is taken on
      // the left.
      EXPECT_TRUE(nearMatrix(
          J_a, centralDifference<6, 6>([&](const Vector6d& d) { return SE3d::lminus(l * exp(d), b); }), kTol));
      EXPECT_TRUE(nearMatrix(
          J_b, centralDifference<6, 6>([&](const Vector6d& d) { return SE3d::lminus(l, b * exp(d)); }), kTol));
      Eigen::Matrix<double, 3, 6> J_T;
      Matrix3d J_p;
      EXPECT_TRUE(a.act(p, &J_T, &J_p) == a.transform(p));
      EXPECT_TRUE(nearMatrix(J_T, centralDifference<3, 6>([&](const Vector6d& d) { return (a * exp(d)) * p; }), kTol));
      EXPECT_TRUE(J_p == a.R());
      // Poses cannot be subtracted, so a change is measured as the twist that leads from base to x
      // on the right; it is zero when d is zero.
      const auto moved = [](const SE3d& base, const SE3d& x) { return SE3d::Log(base.inverse() * x); };
      const SE3d ab = SE3d::compose(a, b, &J_a, &J_b);
      EXPECT_TRUE(ab.T() == (a * b).T());
      EXPECT_TRUE(nearMatrix(
          J_a, centralDifference<6, 6>([&](const Vector6d& d) { return moved(ab, (a * exp(d)) * b); }), kTol));
      // a * (b * exp(d)) equals ab * exp(d), so d comes out unchanged and the Jacobian is exactly
      // the identity.
      EXPECT_TRUE(J_b == Matrix6d::Identity());
      const SE3d ai = a.inverse(&J_a);
      // Here moved gives Log(a * exp(-d) * a^-1), so by the adjoint rule tested above the expected
      // matrix is minus a's adjoint.
      EXPECT_TRUE(nearMatrix(
          J_a, centralDifference<6, 6>([&](const Vector6d& d) { return moved(ai, (a * exp(d)).inverse()); }), kTol));
      const SE3d between = SE3d::between(a, b, &J_a, &J_b);
      EXPECT_TRUE(between.T() == (a.inverse() * b).T());
      EXPECT_TRUE(nearMatrix(
          J_a, centralDifference<6, 6>([&](const Vector6d& d) { return moved(between, (a * exp(d)).inverse() * b); }),
          kTol));
    }
  }
}

TEST(SE3dInterpolate, FollowsTheScrew) {
  std::mt19937_64 rng(8);
  for (int n = 0; n < 50; ++n) {
    const SE3d a = randomPose(rng), b = randomPose(rng);
    // Parameter 0 must return a and 1 must return b, which fixes the argument order.
    EXPECT_TRUE(nearMatrix(SE3d::interpolate(a, b, 0.0).T(), a.T(), 1e-15));
    EXPECT_TRUE(nearMatrix(SE3d::interpolate(a, b, 1.0).T(), b.T(), 1e-13));
  }
}

}  // namespace
