// Accuracy of the rotation and pose logarithms against double precision: log_vee() near a half
// turn, where its axis comes from the symmetric part of R, and the accurate SO3::Log and SE3::Log
// over log-uniform bands of angles from 1e-7 rad up to pi - 1e-8. The reference of a float
// matrix is the nearest rotation to it (polar factor, in double) and that rotation's angle-axis
// (Eigen, in double); the inputs come from Rodrigues' formula in double, rounded to float, and
// from the library's own SO3(w). Each accuracy test prints its worst error per band.
#include <gtest/gtest.h>

#include <Eigen/SVD>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

#include "kelna/se3.hpp"
#include "kelna/so3.hpp"
#include "near.hpp"

namespace {

using Eigen::Matrix3d;
using Eigen::Matrix3f;
using Eigen::Vector3d;
using Eigen::Vector3f;
using KELNA::SE3;
using KELNA::SO3;
using Vector6f = Eigen::Matrix<float, 6, 1>;
using kelna_test::hat;
using kelna_test::kPi;
using kelna_test::rodrigues;

const float kPiFloat = static_cast<float>(kPi);
// One float ulp at pi: the rounding a vector of length pi may carry.
const double kUlpPi = std::nextafter(kPiFloat, 4.0f) - kPiFloat;

// |w| in double of the float vector, which for a length of pi is exact to far below a float ulp.
double length(const Vector3f& w) { return w.cast<double>().norm(); }

// The rotation nearest to M in the Frobenius norm: the polar factor U V^T.
Matrix3d nearestRotation(const Matrix3f& M) {
  const Eigen::JacobiSVD<Matrix3d> svd(M.cast<double>(), Eigen::ComputeFullU | Eigen::ComputeFullV);
  Matrix3d U = svd.matrixU();
  if ((U * svd.matrixV().transpose()).determinant() < 0) U.col(2) = -U.col(2);
  return U * svd.matrixV().transpose();
}

// The rotation vector of a rotation in double, angle in [0, pi].
Vector3d rotationVector(const Matrix3d& Q) {
  const Eigen::AngleAxisd aa(Q);
  return aa.angle() * aa.axis();
}

// The angle of a^T b.
double angleBetween(const Matrix3d& a, const Matrix3d& b) { return Eigen::AngleAxisd(a.transpose() * b).angle(); }

Vector3d randomAxis(std::mt19937& rng) { return kelna_test::randomAxis(rng).cast<double>(); }

// Angles log-uniform in [lo, hi], or pi minus such an angle.
struct Band {
  const char* name;
  double lo, hi;
  bool below_pi;
  double sample(std::mt19937& rng) const {
    std::uniform_real_distribution<double> u(std::log(lo), std::log(hi));
    const double x = std::exp(u(rng));
    return below_pi ? kPi - x : x;
  }
};

const Band kBands[] = {
    {"[1e-7, 1e-5]", 1e-7, 1e-5, false},         {"[1e-5, 1e-3]", 1e-5, 1e-3, false},
    {"[1e-3, 0.1]", 1e-3, 0.1, false},           {"[0.1, 0.45]", 0.1, 0.45, false},
    {"[0.45, 0.55]", 0.45, 0.55, false},         {"[0.55, 3]", 0.55, 3.0, false},
    {"pi - [1e-2, 0.14]", 1e-2, 0.14, true},     {"pi - [1e-4, 1e-2]", 1e-4, 1e-2, true},
    {"pi - [1e-6, 1e-4]", 1e-6, 1e-4, true},     {"pi - [1e-8, 1e-6]", 1e-8, 1e-6, true},
};
constexpr int kPerBand = 10000;

// A float rotation as users get one: Rodrigues in double rounded to float (even samples), or the
// library's own exponential of the rounded vector (odd samples), which is less orthonormal.
Matrix3f floatRotation(const Vector3d& w, int i) {
  if (i % 2 == 0) return rodrigues(w).cast<float>();
  return SO3(Vector3f(w.cast<float>())).R();
}

// |w - w_ref|, and within `near_pi` rad of a half turn the smaller of that and |w + w_ref|: w_ref
// and -w_ref are rotations 2 (pi - |w_ref|) apart. Within 1e-6 rad the float matrix does not
// define which of them it rounds to; log_vee's half-turn branch, within ~6e-4 rad, picks either.
double vectorError(const Vector3f& w, const Vector3d& w_ref, double near_pi = 1e-6) {
  const double error = (w.cast<double>() - w_ref).norm();
  if (w_ref.norm() < kPi - near_pi) return error;
  return std::min(error, (w.cast<double>() + w_ref).norm());
}

// V of the twist exponential in double: I + ((1 - cos t)/t^2) W + ((t - sin t)/t^3) W^2.
Matrix3d leftJacobian(const Vector3d& w) {
  const double t = w.norm();
  if (t == 0.0) return Matrix3d::Identity();
  const double s = std::sin(0.5 * t);
  const Matrix3d W = hat(w);
  return Matrix3d::Identity() + (2.0 * s * s / (t * t)) * W + ((t - std::sin(t)) / (t * t * t)) * W * W;
}

// ---------------------------------------------------------------------------------------------
// log_vee near a half turn

// The band where the trace-based angle used to fail: cosines below -0.99 (angles above
// acos(-0.99) = 3.0004 rad) up to pi - 1e-8, which includes the half-turn branch.
TEST(SO3LogVee, AccurateNearAHalfTurn) {
  const double mend_start = std::acos(-0.99);
  const Band near_pi[] = {{"pi - [1e-2, 0.141]", 1e-2, kPi - mend_start, true},
                          {"pi - [1e-4, 1e-2]", 1e-4, 1e-2, true},
                          {"pi - [1e-8, 1e-4]", 1e-8, 1e-4, true}};
  std::mt19937 rng(42);
  for (const Band& band : near_pi) {
    double worst = 0.0, worst_half_turn = 0.0, farthest_half_turn = 0.0;
    int half_turns = 0;
    for (int i = 0; i < kPerBand; ++i) {
      const Vector3d w_true = randomAxis(rng) * band.sample(rng);
      const SO3 R(floatRotation(w_true, i));
      double angle = 0.0;
      const Vector3f w = SO3::vee(R.log(&angle));
      SCOPED_TRACE(::testing::Message() << band.name << ", |w_true| = " << w_true.norm() << ", w = " << w.transpose());
      ASSERT_EQ(w, R.log_vee());
      // The angle that goes out is the one the vector has.
      ASSERT_NEAR(angle, w.cast<double>().norm(), 1e-6);
      const double error = angleBetween(rodrigues(w.cast<double>()), nearestRotation(R.R()));
      if (angle == kPi) {
        // The half-turn branch (see HalfTurnBranchOnlyCloseToPi). Its vector pi * u / |u| is
        // rounded in two steps and may exceed pi by up to 3 ulp.
        ++half_turns;
        worst_half_turn = std::max(worst_half_turn, error);
        farthest_half_turn = std::max(farthest_half_turn, kPi - w_true.norm());
        ASSERT_LE(error, 1.5e-3);
        ASSERT_LE(length(w), kPi + 3 * kUlpPi);
      } else {
        worst = std::max(worst, error);
        ASSERT_LE(error, 1e-6);
        ASSERT_TRUE(nearRotation(SO3::Exp(w), R, 1e-6));
        ASSERT_LE(length(w), kPi + 2 * kUlpPi);
      }
    }
    std::printf("log_vee %-20s worst angle(Exp(w)^-1 R) %.2e; half-turn branch: %d samples, worst %.2e, "
                "reached up to pi - %.2e\n",
                band.name, worst, half_turns, worst_half_turn, farthest_half_turn);
  }
}

// How far from pi the half-turn branch (a float trace of -2 or less) reaches: its forced angle pi
// is off by that much. Angles log-uniform in pi - [1e-8, 2e-3], 5 * 10^5 from each source.
TEST(SO3LogVee, HalfTurnBranchOnlyCloseToPi) {
  const Band band{"pi - [1e-8, 2e-3]", 1e-8, 2e-3, true};
  std::mt19937 rng(13);
  double farthest[2] = {0.0, 0.0};
  for (int i = 0; i < 1000000; ++i) {
    const Vector3d w_true = randomAxis(rng) * band.sample(rng);
    double angle = 0.0;
    SO3(floatRotation(w_true, i)).log(&angle);
    if (angle == kPi) farthest[i % 2] = std::max(farthest[i % 2], kPi - w_true.norm());
  }
  std::printf("half-turn branch reached up to pi - %.2e (rounded), pi - %.2e (SO3(w))\n", farthest[0], farthest[1]);
  EXPECT_LE(farthest[0], 5e-4);
  EXPECT_LE(farthest[1], 1.2e-3);
}

// On both sides of c = -0.99 the old and the new formula agree with the truth to within the
// trace-based formula's own error there.
TEST(SO3LogVee, BothFormulasMeetAtTheMendBoundary) {
  const double boundary = std::acos(-0.99);
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> offset(-2e-3, 2e-3);
  double worst_below = 0.0, worst_above = 0.0;
  for (int i = 0; i < kPerBand; ++i) {
    const double t = boundary + offset(rng);
    const SO3 R(floatRotation(randomAxis(rng) * t, i));
    const Vector3f w = R.log_vee();
    const double error = (w.cast<double>() - rotationVector(nearestRotation(R.R()))).norm();
    (t < boundary ? worst_below : worst_above) = std::max(t < boundary ? worst_below : worst_above, error);
  }
  std::printf("log_vee at c = -0.99: worst |w - w_ref| %.2e below, %.2e above\n", worst_below, worst_above);
  EXPECT_LE(worst_below, 1e-4);
  EXPECT_LE(worst_above, 1e-6);
}

TEST(SO3LogVee, AnglesThatUsedToComeBackWrong) {
  // Angles and the relative rotation that came back as vectors of length 0.608 and 4.19 and a
  // distance of 3.2156; each about many axes, through the library's own exponential.
  std::mt19937 rng(3);
  for (const float angle : {3.1414588f, 3.1404636f, 3.1405f, 3.13f}) {
    for (int i = 0; i < 200; ++i) {
      const Vector3f axis = randomAxis(rng).cast<float>();
      const SO3 R = SO3::Exp(Vector3f(angle * axis));
      SCOPED_TRACE(::testing::Message() << "angle " << angle << " about " << axis.transpose());
      // The first two angles are within 3.5e-4 rad of pi: mostly the half-turn branch.
      const Vector3f w = R.log_vee();
      EXPECT_LE(length(w), kPi + 3 * kUlpPi);
      EXPECT_LE(angleBetween(rodrigues(w.cast<double>()), nearestRotation(R.R())), 1.5e-3);
      const SO3 a = SO3::Exp(Vector3f(randomAxis(rng).cast<float>() * 2.0f));
      const float d = (R * a).distance(a);
      EXPECT_LE(d, kPi + 3 * kUlpPi);
      EXPECT_NEAR(d, angle, 1.5e-3);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// SO3::Log

TEST(SO3Log, AccurateInEveryBand) {
  std::mt19937 rng(42);
  for (const Band& band : kBands) {
    // log_vee alongside, measured only, for the table of which logarithm to use.
    double worst_abs = 0.0, worst_rel = 0.0, log_vee_abs = 0.0, log_vee_rel = 0.0;
    for (int i = 0; i < kPerBand; ++i) {
      const Vector3d w_true = randomAxis(rng) * band.sample(rng);
      const SO3 R(floatRotation(w_true, i));
      const Vector3f w = SO3::Log(R);
      const Vector3d w_ref = rotationVector(nearestRotation(R.R()));
      const double error = vectorError(w, w_ref);
      worst_abs = std::max(worst_abs, error);
      worst_rel = std::max(worst_rel, error / w_ref.norm());
      const double log_vee_error = vectorError(R.log_vee(), w_ref, 1e-3);
      log_vee_abs = std::max(log_vee_abs, log_vee_error);
      log_vee_rel = std::max(log_vee_rel, log_vee_error / w_ref.norm());
      SCOPED_TRACE(::testing::Message() << band.name << ", w = " << w.transpose().format(kelna_test::kFullFormat)
                                        << ", w_ref = " << w_ref.transpose());
      // The factor and the product each round once: up to 2 ulp past pi.
      ASSERT_LE(length(w), kPi + 2 * kUlpPi);
      if (w_ref.norm() < 1e-3) {
        ASSERT_LE(error, 4e-7 * w_ref.norm());
      } else {
        ASSERT_LE(error, 7e-7);
      }
    }
    std::printf("%-20s worst |w - w_ref|: Log %.2e (relative %.2e), log_vee %.2e (relative %.2e)\n", band.name,
                worst_abs, worst_rel, log_vee_abs, log_vee_rel);
  }
}

TEST(SO3Log, ExactCases) {
  EXPECT_EQ(SO3::Log(SO3(Matrix3f::Identity())), Vector3f::Zero());
  // Below 1e-10 SO3::Exp gives the identity, so the constructor's first-order matrix: Log reads
  // the off-diagonal elements directly and is not zero, unlike log_vee().
  const Vector3f tiny(3e-9f, -4e-9f, 1.2e-8f);
  const SO3 R(tiny);
  EXPECT_EQ(R.log_vee(), Vector3f::Zero());
  EXPECT_TRUE(nearVector(SO3::Log(R), tiny, 4e-7 * tiny.norm()));
  // Half turns: the angle is float(pi), w' = 0 takes the positive axis.
  Matrix3f M = Matrix3f::Identity();
  M(1, 1) = M(2, 2) = -1;
  EXPECT_EQ(SO3::Log(SO3(M)), Vector3f(kPiFloat, 0, 0));
  M << 0, 1, 0, 1, 0, 0, 0, 0, -1;
  EXPECT_TRUE(nearVector(SO3::Log(SO3(M)), Vector3f(1, 1, 0).normalized() * kPiFloat, 4e-7));
  for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    for (int k = 0; k < 9; ++k) {
      Matrix3f B = Matrix3f::Identity();
      B(k) = bad;
      EXPECT_TRUE(SO3::Log(SO3(B)).array().isNaN().all()) << "element " << k << " = " << bad;
    }
  }
}

TEST(SO3Log, InvertsExpOnTheGroup) {
  std::mt19937 rng(11);
  for (const Band& band : kBands) {
    for (int i = 0; i < 200; ++i) {
      const Vector3f w = (randomAxis(rng) * band.sample(rng)).cast<float>();
      const SO3 R = SO3::Exp(w);
      if (w.norm() <= 1e-10f) continue;
      SCOPED_TRACE(::testing::Message() << band.name << ", w = " << w.transpose());
      EXPECT_TRUE(nearRotation(SO3::Exp(SO3::Log(R)), R, 1e-6));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// SE3::Exp and SE3::Log

TEST(SE3Exp, IsTheTwistConstructor) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-3.0f, 3.0f);
  for (int i = 0; i < 100; ++i) {
    Vector6f xi;
    for (int k = 0; k < 6; ++k) xi(k) = i == 0 ? 0.0f : u(rng);
    const SE3 a = SE3::Exp(xi), b(xi);
    EXPECT_EQ(a.T(), b.T());
    EXPECT_EQ(a.R(), b.R());
    EXPECT_EQ(a.t(), b.t());
  }
}

TEST(SE3Log, AccurateInEveryBand) {
  std::mt19937 rng(42);
  std::uniform_real_distribution<double> scale(-1.0, 2.0);
  for (const Band& band : kBands) {
    // log_vee alongside, measured only.
    double worst_u = 0.0, worst_round_trip = 0.0, log_vee_u = 0.0;
    for (int i = 0; i < kPerBand; ++i) {
      const Vector3d w_true = randomAxis(rng) * band.sample(rng);
      const Vector3f t = (randomAxis(rng) * std::pow(10.0, scale(rng))).cast<float>();
      const SE3 T(floatRotation(w_true, i), t);
      const Vector6f xi = SE3::Log(T);
      SCOPED_TRACE(::testing::Message() << band.name << ", xi = " << xi.transpose().format(kelna_test::kFullFormat)
                                        << ", t = " << t.transpose());
      // The rotation part is SO3::Log itself.
      ASSERT_EQ(Vector3f(xi.head<3>()), SO3::Log(T.so3()));
      Vector3d w_ref = rotationVector(nearestRotation(T.R()));
      if (vectorError(xi.head<3>(), w_ref) < (xi.head<3>().cast<double>() - w_ref).norm()) w_ref = -w_ref;
      const Vector3d u_ref = leftJacobian(w_ref).lu().solve(t.cast<double>());
      const double scale_t = std::max(1.0, static_cast<double>(t.norm()));
      const double u_error = (xi.tail<3>().cast<double>() - u_ref).norm() / scale_t;
      const double round_trip = (SE3::Exp(xi).t() - t).cast<double>().norm() / scale_t;
      worst_u = std::max(worst_u, u_error);
      if (vectorError(T.log_vee().head<3>(), w_ref, 1e-3) < 1e-3) {
        const Vector6f xi_vee = T.log_vee();
        const Vector3d w_vee = xi_vee.head<3>().cast<double>();
        const Vector3d u_vee_ref = leftJacobian(w_vee).lu().solve(t.cast<double>());
        log_vee_u = std::max(log_vee_u, (xi_vee.tail<3>().cast<double>() - u_vee_ref).norm() / scale_t);
      }
      worst_round_trip = std::max(worst_round_trip, round_trip);
      ASSERT_LE(u_error, 2e-6);
      // Exp's own float V * u sets the floor here: 3.1e-7 measured near pi.
      ASSERT_LE(round_trip, 4e-7);
    }
    std::printf("SE3::Log %-20s worst |u - u_ref| %.2e, |Exp(Log(T)).t - t| %.2e; log_vee |u - V(w)^-1 t| %.2e "
                "(all / max(1, |t|))\n",
                band.name, worst_u, worst_round_trip, log_vee_u);
  }
}

TEST(SE3Log, ExactCasesAndTheMembersItReads) {
  const SE3 identity(Matrix3f::Identity(), Vector3f::Zero());
  EXPECT_EQ(SE3::Log(identity), Vector6f::Zero());
  // No rotation: V^-1 = I exactly, the translation comes back unchanged.
  const Vector3f t(1.5f, -2.25f, 1e-30f);
  Vector6f expected;
  expected << 0, 0, 0, t(0), t(1), t(2);
  EXPECT_EQ(SE3::Log(SE3(Matrix3f::Identity(), t)), expected);
  // Like log(), Log reads R and T's translation column, not the member t.
  SE3 p(Matrix3f::Identity(), Vector3f(1, 2, 3));
  p.ref2T()(0, 3) = 5;
  expected << 0, 0, 0, 5, 2, 3;
  EXPECT_EQ(SE3::Log(p), expected);
  Matrix3f R = Matrix3f::Identity();
  R(2, 1) = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(SE3::Log(SE3(R, t)).array().isNaN().all());
}

}  // namespace
