// SO3d: the group laws and round trips over angle bands from 1e-12 rad to pi - 1e-12, the
// conversions from and to SO3, the lower-case logarithms against Log, and the Jacobians against
// central differences of the class itself (a sanity check; their accuracy is measured against a
// long-double reference elsewhere).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "double_samples.hpp"
#include "kelna/so3d.hpp"
#include "near.hpp"

namespace {

using Eigen::Matrix3d;
using Eigen::Vector3d;
using KELNA::SO3;
using KELNA::SO3d;
using kelna_test::angleBands;
using kelna_test::centralDifference;
using kelna_test::randomRotationVector;

constexpr int kSamples = 200;

SO3d randomRotation(std::mt19937_64& rng) { return SO3d::Exp(randomRotationVector(rng, angleBands()[3])); }

TEST(SO3dGroup, ProductsInversesAndActionCompose) {
  std::mt19937_64 rng(1);
  for (int n = 0; n < kSamples; ++n) {
    const SO3d a = randomRotation(rng), b = randomRotation(rng), c = randomRotation(rng);
    const Vector3d p(1.5, -2.0, 0.25);
    EXPECT_TRUE(nearMatrix(((a * b) * c).R(), (a * (b * c)).R(), 2e-15));
    EXPECT_TRUE(nearMatrix((a * a.inverse()).R(), Matrix3d::Identity(), 2e-15));
    EXPECT_TRUE(nearVector((a * b) * p, a * (b * p), 1e-14));
  }
  EXPECT_TRUE(SO3d::Identity().R() == Matrix3d::Identity());
}

// Every band, the half turn's neighbourhood included: Log inverts Exp and Exp inverts Log.
TEST(SO3dExpLog, RoundTripsInEveryBand) {
  std::mt19937_64 rng(2);
  for (const auto& band : angleBands()) {
    double worst = 0.0;
    for (int n = 0; n < kSamples; ++n) {
      const Vector3d w = randomRotationVector(rng, band);
      const SO3d R = SO3d::Exp(w);
      const Vector3d back = SO3d::Log(R);
      // Relative below 1e-3 rad, absolute above; a few times the targets, as a sanity check.
      const double error = (back - w).norm() / std::min(1.0, std::max(w.norm(), 1e-300));
      worst = std::max(worst, error);
      EXPECT_LE(back.norm(), kelna_test::kPi);
      EXPECT_TRUE(nearMatrix(SO3d::Exp(back).R(), R.R(), 4e-15)) << band.name;
    }
    EXPECT_LE(worst, 1e-14) << band.name;
  }
}

// The series are exact where a closed form would divide 0 by 0: nothing falls back to the
// identity, down to the smallest normal angles.
TEST(SO3dExpLog, TinyAnglesKeepTheirDigits) {
  for (double t : {1e-12, 1e-20, 1e-150, 1e-300}) {
    const Vector3d w = t * Vector3d(0.6, -0.8, 0.0);
    const SO3d R = SO3d::Exp(w);
    EXPECT_EQ(R.R()(2, 1), w(0)) << t;
    EXPECT_EQ(R.R()(0, 2), w(1)) << t;
    EXPECT_LE((SO3d::Log(R) - w).norm(), 1e-15 * t) << t;
    EXPECT_TRUE(nearMatrix(SO3d::Jr(w), Matrix3d(Matrix3d::Identity() - 0.5 * SO3d::hat(w)), 1e-16)) << t;
  }
  EXPECT_TRUE(SO3d::Exp(Vector3d::Zero()).R() == Matrix3d::Identity());
  EXPECT_TRUE(SO3d::Log(SO3d::Identity()) == Vector3d::Zero());
}

// The exponentials are one map: the constructor, Exp(w), Exp(w, dt), Exp_m3 and the increments
// give Exp's bits; exp() of a skew matrix assembles it in the float classes' order, to rounding.
TEST(SO3dExpLog, ExponentialsAgree) {
  std::mt19937_64 rng(3);
  for (const auto& band : angleBands()) {
    for (int n = 0; n < 50; ++n) {
      const Vector3d w = randomRotationVector(rng, band);
      const double dt = 0.375;
      const SO3d E = SO3d::Exp(w);
      EXPECT_TRUE(SO3d(w).R() == E.R());
      EXPECT_TRUE(SO3d::Exp(w, dt).R() == SO3d::Exp(Vector3d(w * dt)).R());
      EXPECT_TRUE(SO3d::Exp_m3(w, dt) == SO3d::Exp(w, dt).R());
      SO3d M = SO3d::Identity();
      M.exp(SO3d::hat(w));
      EXPECT_TRUE(nearMatrix(M.R(), E.R(), 2e-15)) << band.name;
      const SO3d R = randomRotation(rng);
      SO3d left = R, right = R;
      left.update(w);
      right.updateRhs(w);
      EXPECT_TRUE(left.R() == (E * R).R());
      EXPECT_TRUE(right.R() == (R * E).R());
    }
  }
}

// log(), log_vee() and distance() are Log(), bit for bit.
TEST(SO3dExpLog, LowerCaseLogarithmsAreLog) {
  std::mt19937_64 rng(4);
  for (const auto& band : angleBands()) {
    for (int n = 0; n < 50; ++n) {
      const SO3d a = SO3d::Exp(randomRotationVector(rng, band)), b = randomRotation(rng);
      const Vector3d w = SO3d::Log(a);
      double theta = -1.0;
      EXPECT_TRUE(SO3d::vee(a.log(&theta)) == w);
      EXPECT_TRUE(a.log() == SO3d::hat(w));
      EXPECT_EQ(theta, w.norm());
      EXPECT_TRUE(a.log_vee() == w);
      EXPECT_EQ(a.distance(b), SO3d::Log(a * b.inverse()).norm());
    }
  }
  const SO3d bad(Matrix3d::Constant(std::numeric_limits<double>::infinity()));
  double theta = 0.0;
  EXPECT_TRUE(bad.log(&theta).array().isNaN().all());
  EXPECT_TRUE(std::isnan(theta));
  EXPECT_TRUE(SO3d::Log(bad).array().isNaN().all());
}

TEST(SO3dConversions, WidenExactlyAndRoundToNearest) {
  std::mt19937 rng(5);
  for (int n = 0; n < kSamples; ++n) {
    const SO3 R = kelna_test::randomRotation(rng);
    const SO3d D(R);
    EXPECT_TRUE(D.R() == R.R().cast<double>());
    EXPECT_TRUE(sameBits(D.cast_float().R(), R.R()));
  }
  // Rounded element by element to the nearest float, not truncated.
  const SO3d D = SO3d::Exp(Vector3d(0.1, 0.2, 0.3));
  EXPECT_TRUE(sameBits(D.cast_float().R(), Eigen::Matrix3f(D.R().cast<float>())));
  const Eigen::Quaterniond q(D.quaternion());
  EXPECT_TRUE(nearMatrix(SO3d(q).R(), D.R(), 1e-15));
  EXPECT_TRUE(D.coeffs() == Eigen::Quaterniond(D.R()).coeffs());
  EXPECT_DOUBLE_EQ(SO3d::Exp(Vector3d(0, 0, 2.5)).yaw(), 2.5);
  EXPECT_EQ(SO3d::Exp(Vector3d(0, -kelna_test::kPi / 2, 0)).yaw(), 0.0);
}

TEST(SO3dNormalized, OrthonormalWithDeterminantOne) {
  std::mt19937_64 rng(6);
  std::normal_distribution<double> noise(0.0, 1e-3);
  for (int n = 0; n < kSamples; ++n) {
    Matrix3d M = randomRotation(rng).R();
    for (int k = 0; k < 9; ++k) M.data()[k] += noise(rng);
    // Every fourth sample a reflection, which the SVD turns into the nearest rotation.
    if (n % 4 == 0) M.col(0) = -M.col(0);
    const Matrix3d Q = SO3d(M).normalized().R();
    EXPECT_TRUE(nearMatrix(Q.transpose() * Q, Matrix3d::Identity(), 1e-15));
    EXPECT_NEAR(Q.determinant(), 1.0, 1e-15);
  }
  EXPECT_TRUE(SO3d(Matrix3d::Constant(std::nan(""))).normalized().R().array().isNaN().all());
}

// Each Jacobian against central differences of the class's own maps (angles up to 3 rad, where
// Log is smooth). A loose tolerance: differences of step 1e-6 resolve about 1e-9.
TEST(SO3dJacobians, MatchCentralDifferences) {
  std::mt19937_64 rng(7);
  constexpr double kTol = 1e-8;
  for (int band = 0; band < 4; ++band) {
    for (int n = 0; n < 20; ++n) {
      const Vector3d w = randomRotationVector(rng, angleBands()[band]);
      const SO3d E = SO3d::Exp(w), a = randomRotation(rng), b = randomRotation(rng);
      const Vector3d p(0.5, -1.0, 2.0);
      EXPECT_TRUE(nearMatrix(SO3d::Jr(w), centralDifference<3, 3>([&](const Vector3d& d) {
                               return SO3d::Log(E.inverse() * SO3d::Exp(Vector3d(w + d)));
                             }),
                             kTol));
      EXPECT_TRUE(nearMatrix(SO3d::Jl(w), centralDifference<3, 3>([&](const Vector3d& d) {
                               return SO3d::Log(SO3d::Exp(Vector3d(w + d)) * E.inverse());
                             }),
                             kTol));
      EXPECT_TRUE(nearMatrix(SO3d::Jr_inv(w),
                             centralDifference<3, 3>([&](const Vector3d& d) { return SO3d::Log(E * SO3d::Exp(d)); }),
                             kTol));
      EXPECT_TRUE(nearMatrix(SO3d::Jl_inv(w),
                             centralDifference<3, 3>([&](const Vector3d& d) { return SO3d::Log(SO3d::Exp(d) * E); }),
                             kTol));
      Matrix3d J_a, J_b;
      const SO3d c = b * E;  // a difference of angle |w| from b
      SO3d::rminus(c, b, &J_a, &J_b);
      EXPECT_TRUE(nearMatrix(
          J_a, centralDifference<3, 3>([&](const Vector3d& d) { return SO3d::rminus(c * SO3d::Exp(d), b); }), kTol));
      EXPECT_TRUE(nearMatrix(
          J_b, centralDifference<3, 3>([&](const Vector3d& d) { return SO3d::rminus(c, b * SO3d::Exp(d)); }), kTol));
      const SO3d l = E * b;
      SO3d::lminus(l, b, &J_a, &J_b);
      EXPECT_TRUE(nearMatrix(
          J_a, centralDifference<3, 3>([&](const Vector3d& d) { return SO3d::lminus(l * SO3d::Exp(d), b); }), kTol));
      EXPECT_TRUE(nearMatrix(
          J_b, centralDifference<3, 3>([&](const Vector3d& d) { return SO3d::lminus(l, b * SO3d::Exp(d)); }), kTol));
      EXPECT_TRUE((a.act(p, &J_a, &J_b)) == a * p);
      EXPECT_TRUE(
          nearMatrix(J_a, centralDifference<3, 3>([&](const Vector3d& d) { return (a * SO3d::Exp(d)) * p; }), kTol));
      EXPECT_TRUE(J_b == a.R());
      // The group Jacobians of compose, inverse and between: the result moves by Exp(J d).
      const auto moved = [](const SO3d& base, const SO3d& x) { return SO3d::Log(base.inverse() * x); };
      const SO3d ab = SO3d::compose(a, b, &J_a, &J_b);
      EXPECT_TRUE(ab.R() == (a * b).R());
      EXPECT_TRUE(nearMatrix(
          J_a, centralDifference<3, 3>([&](const Vector3d& d) { return moved(ab, (a * SO3d::Exp(d)) * b); }), kTol));
      EXPECT_TRUE(J_b == Matrix3d::Identity());
      const SO3d ai = a.inverse(&J_a);
      EXPECT_TRUE(nearMatrix(
          J_a, centralDifference<3, 3>([&](const Vector3d& d) { return moved(ai, (a * SO3d::Exp(d)).inverse()); }),
          kTol));
      const SO3d between = SO3d::between(a, b, &J_a, &J_b);
      EXPECT_TRUE(between.R() == (a.inverse() * b).R());
      EXPECT_TRUE(nearMatrix(J_a, centralDifference<3, 3>([&](const Vector3d& d) {
                               return moved(between, (a * SO3d::Exp(d)).inverse() * b);
                             }),
                             kTol));
    }
  }
}

TEST(SO3dInterpolate, FollowsTheGeodesic) {
  std::mt19937_64 rng(8);
  for (int n = 0; n < 50; ++n) {
    const SO3d a = randomRotation(rng), b = randomRotation(rng);
    EXPECT_TRUE(nearMatrix(SO3d::interpolate(a, b, 0.0).R(), a.R(), 1e-15));
    EXPECT_TRUE(nearMatrix(SO3d::interpolate(a, b, 1.0).R(), b.R(), 4e-15));
    const SO3d mid = SO3d::interpolate(a, b, 0.5);
    EXPECT_NEAR(a.distance(mid), mid.distance(b), 4e-15);
  }
}

}  // namespace
