#include "kelna/so3.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "near.hpp"

namespace {

using Eigen::Matrix3d;
using Eigen::Matrix3f;
using Eigen::Vector3d;
using Eigen::Vector3f;
using KELNA::SO3;
using kelna_test::kPi;
using kelna_test::randomAxis;
using kelna_test::randomRotation;
using kelna_test::sampleRotationVectors;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
const Matrix3f kIdentity = Matrix3f::Identity();

Matrix3f rows(float m00, float m01, float m02, float m10, float m11, float m12, float m20, float m21, float m22) {
  Matrix3f M;
  M << m00, m01, m02, m10, m11, m12, m20, m21, m22;
  return M;
}

// ---------------------------------------------------------------------------------------------
// hat, vee, storage and products

TEST(SO3Hat, LayoutIsTheCrossProduct) {
  EXPECT_EQ(SO3::hat(Vector3f(1, 2, 3)), rows(0, -3, 2, 3, 0, -1, -2, 1, 0));
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int i = 0; i < 100; ++i) {
    const Vector3f v(u(rng), u(rng), u(rng));
    const Vector3f w(u(rng), u(rng), u(rng));
    const Matrix3f H = SO3::hat(v);
    EXPECT_TRUE(nearVector(H * w, v.cross(w), 1e-6));
    EXPECT_EQ(H.diagonal(), Vector3f::Zero());
    EXPECT_EQ(SO3::vee(H), v);
  }
}

TEST(SO3Vee, ReadsTheUpperTriangleOnly) {
  EXPECT_EQ(SO3::vee(Matrix3f::Identity()), Vector3f::Zero());
  Matrix3f M = Matrix3f::Zero();
  M(1, 2) = 5;
  M(2, 1) = 7;
  EXPECT_EQ(SO3::vee(M).x(), -5.0f);
  // Distinct values everywhere: nothing from the diagonal or the lower triangle leaks in.
  EXPECT_EQ(SO3::vee(rows(1, 2, 3, 4, 5, 6, 7, 8, 9)), Vector3f(-6, 3, -2));
}

TEST(SO3Matrix, KeepsAndTransposesWhateverIsStored) {
  const Matrix3f M = rows(1, 2, 3, 4, 5, 6, 7, 8, 10);
  const Matrix3f N = rows(0.5f, -1, 2, 3, 0.25f, -4, 1, 1, 1);
  const SO3 m(M);
  EXPECT_EQ(m.R(), M);
  EXPECT_EQ(m.matrix(), M);
  // The transpose, not the matrix inverse: M is no rotation and nothing is checked.
  EXPECT_EQ(m.inverse().R(), M.transpose());
  EXPECT_EQ(m.adjoint(), M.transpose());
  EXPECT_EQ((m * 2.0f).R(), 2.0f * M);
  EXPECT_EQ((m * SO3(N)).R(), Matrix3f(M * N));
  EXPECT_EQ(m * Vector3f(1, -2, 3), Vector3f(M * Vector3f(1, -2, 3)));
}

TEST(SO3Matrix, CopiesAssignsAndWritesThroughRef2R) {
  const Matrix3f M = rows(1, 2, 3, 4, 5, 6, 7, 8, 9);
  SO3 a(M);
  SO3 b(a);
  EXPECT_EQ(b.R(), M);
  SO3& self = a;
  a = self;
  EXPECT_EQ(a.R(), M);
  a.ref2R()(0, 1) = 5;
  EXPECT_EQ(a.R()(0, 1), 5.0f);
  EXPECT_EQ(b.R(), M);
  b = a;
  EXPECT_EQ(b.R(), a.R());
}

TEST(SO3Matrix, EigenExpressionsPickTheirConstructorByShape) {
  const Matrix3f M = rows(1, 2, 3, 4, 5, 6, 7, 8, 9);
  const Vector3f w(0.1f, -0.2f, 0.3f);
  EXPECT_EQ(SO3(Matrix3f::Identity()).R(), Matrix3f(Matrix3f::Identity()));
  EXPECT_EQ(SO3(M * M).R(), Matrix3f(M * M));
  EXPECT_EQ(SO3(M.transpose()).R(), Matrix3f(M.transpose()));
  EXPECT_EQ(SO3(2.0f * w).R(), SO3(Vector3f(2.0f * w)).R());
  EXPECT_EQ(SO3(M.col(1)).R(), SO3(Vector3f(M.col(1))).R());
}

// ---------------------------------------------------------------------------------------------
// The four exponentials

using ExpFn = Matrix3f (*)(const Vector3f& w, float dt);
const ExpFn kCtor = [](const Vector3f& w, float) { return SO3(w).R(); };
const ExpFn kExp = [](const Vector3f& w, float) { return SO3::Exp(w).R(); };
const ExpFn kExpDt = [](const Vector3f& w, float dt) { return SO3::Exp(w, dt).R(); };
const ExpFn kExpM3 = [](const Vector3f& w, float dt) { return SO3::Exp_m3(w, dt); };

struct ExpCase {
  const char* name;
  ExpFn fn;
  Vector3f w;
  float dt;
  Matrix3f expected;
};

TEST(SO3Exp, ZeroAngleIsTheIdentityExactly) {
  const Vector3f w(0.3f, -1.2f, 2.0f);
  SO3 r(rows(1, 2, 3, 4, 5, 6, 7, 8, 9));
  r.exp(Matrix3f::Zero());
  EXPECT_EQ(r.R(), Matrix3f::Identity());
  EXPECT_EQ(SO3(Vector3f(Vector3f::Zero())).R(), Matrix3f::Identity());
  EXPECT_EQ(SO3::Exp(Vector3f::Zero()).R(), Matrix3f::Identity());
  EXPECT_EQ(SO3::Exp(Vector3f::Zero(), 3.0f).R(), Matrix3f::Identity());
  EXPECT_EQ(SO3::Exp(w, 0.0f).R(), Matrix3f::Identity());
  EXPECT_EQ(SO3::Exp_m3(w, 0.0f), Matrix3f::Identity());
}

TEST(SO3Exp, EachExponentialHasItsOwnSmallAngleThreshold) {
  const Matrix3f I = Matrix3f::Identity();
  // Between 1e-12 and 1e-10 only Exp(w) falls back to the identity; at these angles the sine is
  // the angle and 1 - cos is 0 in float, so the closed forms give I + hat(w) exactly.
  const Vector3f w11(0, 0, 1e-11f);
  // The largest float not above 1e-10 and the float nearest 1e-10, which is just above it in
  // double (a comparison in float would send it to the identity). These floats come from
  // tests/golden/emulate.py, section so3_thresholds (`./dev.sh golden` reruns it).
  const Vector3f below10(0, 0, 0x1.b7cdfcp-34f), at10(0, 0, 0x1.b7cdfep-34f);
  // The float nearest 1e-12 lies below it, the next float up lies above it. With dt = 1e6 the
  // angle is about 1e-6: the threshold is on |w|, not on |w dt|.
  const Vector3f below12(0, 0, 0x1.197998p-40f), above12(0, 0, 0x1.19799ap-40f);
  const Matrix3f above12_turn = I + SO3::hat(Vector3f(0, 0, 0x1.0c6f7cp-20f));  // angle 0x1.19799ap-40f*1e6f
  const ExpCase cases[] = {
      {"ctor 1e-11", kCtor, w11, 1.0f, I + SO3::hat(w11)},
      {"Exp 1e-11", kExp, w11, 1.0f, I},
      {"Exp(w,dt) 1e-11", kExpDt, w11, 1.0f, I + SO3::hat(w11)},
      {"Exp just below 1e-10", kExp, below10, 1.0f, I},
      {"Exp at float 1e-10", kExp, at10, 1.0f, I + SO3::hat(at10)},
      {"Exp(w,dt) 1e-13 dt 1e6", kExpDt, Vector3f(0, 1e-13f, 0), 1e6f, I},
      {"Exp(w,dt) below 1e-12 dt 1e6", kExpDt, below12, 1e6f, I},
      {"Exp(w,dt) above 1e-12 dt 1e6", kExpDt, above12, 1e6f, above12_turn},
  };
  for (const ExpCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.fn(c.w, c.dt), c.expected);
  }
}

TEST(SO3Exp, MatrixExpUsesTheUpperTriangleForItsAngleAndAllOfOmega) {
  // vee(Omega) = 0 although the lower triangle is not: first order, I + Omega as given.
  const Matrix3f lower = rows(0, 0, 0, 0.5f, 0, 0, -0.25f, 2, 0);
  SO3 r(Matrix3f(Matrix3f::Zero()));
  r.exp(lower);
  EXPECT_EQ(r.R(), Matrix3f(Matrix3f::Identity() + lower));

  // An infinite diagonal element tells the branches apart at the 1e-12 threshold: first order
  // keeps it, the closed form multiplies it by b = 0 and spreads NaN over its row and column.
  Matrix3f Omega = SO3::hat(Vector3f(0, 0, 0x1.197998p-40f));  // float nearest 1e-12, below it
  Omega(0, 0) = kInf;
  r.exp(Omega);
  EXPECT_EQ(r.R()(0, 0), kInf);
  EXPECT_FALSE(r.R().hasNaN());
  Omega = SO3::hat(Vector3f(0, 0, 0x1.19799ap-40f));  // the next float up, above 1e-12
  Omega(0, 0) = kInf;
  r.exp(Omega);
  EXPECT_TRUE(r.R().row(0).hasNaN() && r.R().col(0).hasNaN());
}

TEST(SO3Exp, OverwritesTheOldMatrix) {
  const Vector3f w(0.4f, -0.1f, 0.9f);
  SO3 r(Matrix3f(Matrix3f::Constant(kNaN)));
  r.exp(SO3::hat(w));
  EXPECT_EQ(r.R(), SO3(w).R());
}

TEST(SO3Exp, EachExponentialHasItsOwnPrecisionMix) {
  KELNA_TEST_REQUIRE_EXACT_BITS();
  // Exact floats derived by tests/golden/emulate.py (section so3_exp; `./dev.sh golden` reruns
  // it) from each formula. Every input was picked so that the other exponentials, and variants
  // of this one (float instead of double sine and cosine, theta in double, b*(Omega*Omega) in
  // place of (b*Omega)*Omega, the axis through a reciprocal, B over theta twice, Exp_m3's series
  // in float or its closed form below the threshold), round to a different float somewhere.
  const ExpCase cases[] = {
      {"ctor: double sin/cos, a and b rounded to float", kCtor,
       Vector3f(0x1.36766p-1f, 0x1.27a718p+0f, 0), 1.0f,
       rows(0x1.b09ab4p-2f, 0x1.368284p-2f, 0x1.b5534p-1f,     //
            0x1.368284p-2f, 0x1.ae7becp-1f, -0x1.cb3b42p-2f,   //
            -0x1.b5534p-1f, 0x1.cb3b42p-2f, 0x1.0d928cp-2f)},
      // Here sincosf differs from the double sine and cosine rounded to float.
      {"Exp(w): float sincosf about the unit axis", kExp,
       Vector3f(0x1.0e13aep-1f, -0x1.0adc74p-1f, 0), 1.0f,
       rows(0x1.bd9558p-1f, -0x1.0cde28p-3f, -0x1.e6220ep-2f,  //
            -0x1.0cde28p-3f, 0x1.bbf91cp-1f, -0x1.ebfdb6p-2f,  //
            0x1.e6220ep-2f, 0x1.ebfdb6p-2f, 0x1.798e74p-1f)},
      {"Exp(w,dt): float angle |w|*dt, axis w/|w|, negative dt", kExpDt,
       Vector3f(0x1.6a815p+1f, -0x1.ab1f4ep-1f, 0), -0x1.a0c1ecp-1f,
       rows(0x1.b8e428p-1f, -0x1.e2cf06p-2f, 0x1.85852p-3f,    //
            -0x1.e2cf04p-2f, -0x1.3388bp-1f, 0x1.4a976ep-1f,   //
            -0x1.85852p-3f, -0x1.4a976ep-1f, -0x1.7aa488p-1f)},
      {"Exp_m3 closed form: theta = sqrtf(theta2), B over theta2", kExpM3,
       Vector3f(-0x1.056c88p+1f, 0x1.c86af4p+0f, 0), 0x1.57f76p-3f,
       rows(0x1.e9709ep-1f, -0x1.9d7f7cp-5f, 0x1.2823cp-2f,    //
            -0x1.9d7f7cp-5f, 0x1.e2651ap-1f, 0x1.533de6p-2f,   //
            -0x1.2823cp-2f, -0x1.533de6p-2f, 0x1.cbd5b8p-1f)},
      // theta2 is exactly the float nearest 1e-6, which lies below 1e-6 in double.
      {"Exp_m3 series at theta2 = float(1e-6)", kExpM3, Vector3f(0x1.062182p-10f, 0x1.4f8b58p-17f, 0), 1.0f,
       rows(0x1p+0f, 0x1.579486p-28f, 0x1.4f8b54p-17f,          //
            0x1.579484p-28f, 0x1.fffffp-1f, -0x1.06217ep-10f,   //
            -0x1.4f8b54p-17f, 0x1.06217ep-10f, 0x1.fffffp-1f)},
      {"Exp_m3 closed form at the next theta2 up", kExpM3, Vector3f(0x1.0606aap-10f, 0x1.f75104p-16f, 0), 1.0f,
       rows(0x1p+0f, 0x1.0195p-26f, 0x1.f750fep-16f,            //
            0x1.0195p-26f, 0x1.fffffp-1f, -0x1.0606a6p-10f,     //
            -0x1.f750fep-16f, 0x1.0606a6p-10f, 0x1.fffffp-1f)},
      {"Exp_m3 series summed in double", kExpM3, Vector3f(0x1.8p-11f, 0, 0), 1.0f,
       rows(1, 0, 0,                                //
            0, 0x1.fffff8p-1f, -0x1.7ffffep-11f,    //
            0, 0x1.7ffffep-11f, 0x1.fffff8p-1f)},
  };
  for (const ExpCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(nearMatrix(c.fn(c.w, c.dt), c.expected, 0.0));
  }
}

TEST(SO3Exp, NaNRotationVectorGivesAllNaN) {
  const Vector3f cases[] = {Vector3f(kNaN, 0, 0), Vector3f(0.1f, 0.2f, kNaN), Vector3f::Constant(kNaN)};
  for (const Vector3f& w : cases) {
    SCOPED_TRACE(::testing::Message() << w.transpose());
    EXPECT_TRUE(SO3::Exp(w).R().array().isNaN().all());
    EXPECT_TRUE(SO3::Exp(w, 0.5f).R().array().isNaN().all());
  }
}

TEST(SO3Exp, AllFourMatchDoublePrecisionRodrigues) {
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> udt(-2.0f, 2.0f);
  // Measured worst errors over these samples are about 3e-7 (double sine, cosine) and 5e-7
  // (float sincosf): a few float ulps of values near 1. SO3::Exp(w) is measured by the group laws.
  constexpr double kTol = 1e-6;
  for (const Vector3f& w : sampleRotationVectors(rng, 300)) {
    const float dt = udt(rng);
    const Matrix3d ref = kelna_test::rodrigues(w.cast<double>());
    const Matrix3d ref_dt = kelna_test::rodrigues(w.cast<double>() * static_cast<double>(dt));
    SCOPED_TRACE(::testing::Message() << "w = " << w.transpose() << ", dt = " << dt);
    EXPECT_TRUE(nearMatrix(SO3(w).R(), ref, kTol));
    EXPECT_TRUE(nearMatrix(SO3::Exp(w, dt).R(), ref_dt, kTol));
    EXPECT_TRUE(nearMatrix(SO3::Exp_m3(w, dt), ref_dt, kTol));
    EXPECT_TRUE(nearMatrix(SO3::Exp_m3(w, 1.0f), ref, kTol));
  }
}

// ---------------------------------------------------------------------------------------------
// Logarithm and distance

struct LogCase {
  const char* name;
  Matrix3f R;
  Vector3f w;
  double angle;
};

void expectLog(const LogCase& c) {
  SCOPED_TRACE(c.name);
  double angle = -1;
  const Matrix3f W = SO3(c.R).log(&angle);
  EXPECT_TRUE(nearVector(SO3::vee(W), c.w, 0.0));
  EXPECT_EQ(W, SO3::hat(c.w));
  EXPECT_EQ(angle, c.angle);
  EXPECT_TRUE(nearVector(SO3(c.R).log_vee(), c.w, 0.0));
  EXPECT_EQ(SO3(c.R).log(nullptr), W);
}

TEST(SO3Log, CoversIdentityRegularAndHalfTurnCases) {
  // float(pi / double(sqrtf(2))), from tests/golden/emulate.py (section so3_log).
  const float s2 = 0x1.1c5832p+1f;
  const LogCase cases[] = {
      {"identity", Matrix3f::Identity(), Vector3f::Zero(), 0.0},
      // cosf(1e-5) is 1, so the diagonal is exactly 1 and the float trace reads no rotation.
      {"Exp of 1e-5 rad", SO3::Exp(Vector3f(6e-6f, 0, 8e-6f)).R(), Vector3f::Zero(), 0.0},
      {"half turn about x", rows(1, 0, 0, 0, -1, 0, 0, 0, -1), Vector3f(0x1.921fb6p+1f, 0, 0), kPi},
      // Ties for the largest diagonal element take the lowest index; the higher tied column
      // would give the opposite (equally valid) sign.
      {"tie of 0 and 1, axis (1,-1,0)", rows(0, -1, 0, -1, 0, 0, 0, 0, -1), Vector3f(s2, -s2, 0), kPi},
      {"tie of 1 and 2, axis (0,1,-1)", rows(-1, 0, 0, 0, 0, -1, 0, -1, 0), Vector3f(0, s2, -s2), kPi},
      // u = (0, 0, 0): the zero matrix, yet the angle pi.
      {"negated identity", -Matrix3f::Identity(), Vector3f::Zero(), kPi},
  };
  for (const LogCase& c : cases) expectLog(c);
}

TEST(SO3Log, RoundsAsDocumented) {
  KELNA_TEST_REQUIRE_EXACT_BITS();
  // Exact floats derived by tests/golden/emulate.py (section so3_log; `./dev.sh golden` reruns
  // it): the other trace orders, a k computed in float or pi / |u| in float give other floats.
  const float o = 2.0f / 3.0f, d = -1.0f / 3.0f;
  const LogCase cases[] = {
      // A rotation by 4.3e-4 rad: (R11 + R22) + R00 - 1 rounds to 2 in float, while the sum
      // from R00 or the sum in double stays below 2 and would give a nonzero logarithm.
      {"trace order at the identity limit",
       rows(0x1.fffffcp-1f, 0x1.aa34aap-12f, -0x1.39331ap-13f,   //
            -0x1.aa359ap-12f, 0x1.fffffep-1f, -0x1.8646c8p-16f,  //
            0x1.392e06p-13f, 0x1.874b7ep-16f, 1),
       Vector3f::Zero(), 0.0},
      {"regular",
       rows(0x1.1e4ec2p-1f, -0x1.a20516p-1f, 0x1.26ca32p-3f,   //
            0x1.a42c5cp-1f, 0x1.0a7ee6p-1f, -0x1.e2f71ep-3f,   //
            0x1.e1c0e2p-4f, 0x1.fffdbcp-3f, 0x1.ec1244p-1f),
       Vector3f(0x1.2a2168p-2f, 0x1.02795p-6f, 0x1.f650b8p-1f), 0x1.0603b620701f1p+0},
      // A rotation by pi - 3.1e-4 whose float trace - 1 is -2 + 2^-23: not yet the half turn, so
      // the axis comes from the symmetric part (the true vector is (-1.174, 1.678, 2.382)).
      {"near half turn, above the half-turn limit",
       rows(-0x1.70f7d8p-1f, -0x1.99240ap-2f, -0x1.22195cp-1f,  //
            -0x1.989ad8p-2f, -0x1.b79856p-2f, 0x1.9ed774p-1f,   //
            -0x1.2249aep-1f, 0x1.9eb5a4p-1f, 0x1.33102p-3f),
       Vector3f(-0x1.2c8b56p+0f, 0x1.ad91f4p+0f, 0x1.30e218p+1f), 0x1.921466694ebc8p+1},
      // pi / |u| in double, then rounded: float(pi) / |u| in float is the next float down.
      {"half turn about (0.9991, 0.0420, 0)",
       rows(0x1.fe3212p-1f, 0x1.5793eep-4f, 0, 0x1.5793eep-4f, -0x1.fe3212p-1f, 0, 0, 0, -1),
       Vector3f(0x1.91c4f8p+1f, 0x1.0e156p-3f, 0), kPi},
      {"tie of all three, axis (1,-1,-1)", rows(d, -o, -o, -o, d, o, -o, o, d),
       Vector3f(0x1.d05526p+0f, -0x1.d05528p+0f, -0x1.d05528p+0f), kPi},
  };
  for (const LogCase& c : cases) expectLog(c);
}

TEST(SO3Log, NonFiniteMatrixGivesNaN) {
  struct Bad {
    int r, c;
    float v;
  };
  // A NaN off the diagonal is invisible to the trace; infinities would pass for a case.
  const Bad cases[] = {{0, 0, kNaN}, {2, 1, kNaN}, {1, 1, kInf}, {0, 2, -kInf}, {2, 2, -kInf}};
  const SO3 identity(kIdentity);
  for (const Bad& b : cases) {
    SCOPED_TRACE(::testing::Message() << "R(" << b.r << "," << b.c << ") = " << b.v);
    Matrix3f M = SO3::Exp(Vector3f(0.3f, 0.2f, -0.1f)).R();
    M(b.r, b.c) = b.v;
    const SO3 r(M);
    double angle = 0;
    EXPECT_TRUE(SO3::vee(r.log(&angle)).array().isNaN().all());
    EXPECT_TRUE(std::isnan(angle));
    EXPECT_TRUE(r.log_vee().array().isNaN().all());
    EXPECT_TRUE(std::isnan(r.distance(identity)));
    EXPECT_TRUE(std::isnan(identity.distance(r)));
  }
}

// The round trip over random samples is one of the group laws (test_group_laws.cpp).
TEST(SO3Log, KnownRoundTrips) {
  EXPECT_TRUE(nearVector(SO3::Exp(Vector3f(0.1f, -0.2f, 0.3f)).log_vee(), Vector3f(0.1f, -0.2f, 0.3f), 1e-7));
  double angle = 0;
  const Vector3f quarter = SO3::vee(SO3::Exp(Vector3f(0, 0, static_cast<float>(kPi / 2))).log(&angle));
  EXPECT_TRUE(nearVector(quarter, Vector3f(0, 0, static_cast<float>(kPi / 2)), 1e-6));
  EXPECT_NEAR(angle, kPi / 2, 1e-6);
}

TEST(SO3Distance, IsTheAngleOfTheRelativeRotation) {
  const SO3 identity(kIdentity);
  EXPECT_EQ(identity.distance(identity), 0.0f);
  EXPECT_NEAR(identity.distance(SO3::Exp(Vector3f(0.3f, 0, 0))), 0.3f, 1e-6);
  // this * other^-1, not other^-1 * this. With a rotation on either side the two orders are
  // conjugate and give one angle, so both operands are sheared here.
  const SO3 a(rows(1, 0.5f, 0, 0, 1, 0, 0, 0, 1));
  Matrix3f N = SO3::Exp(Vector3f(0.3f, 0, 0)).R();
  N(2, 0) = 0.5f;
  const SO3 b(N);
  EXPECT_EQ(a.distance(b), (a * b.inverse()).log_vee().norm());
  EXPECT_GT(std::abs(a.distance(b) - (b.inverse() * a).log_vee().norm()), 1e-2f);
  std::mt19937 rng(42);
  for (const Vector3f& w : sampleRotationVectors(rng, 100)) {
    const SO3 a = randomRotation(rng);
    const SO3 b = SO3::Exp(w) * a;
    const double t = w.norm();
    SCOPED_TRACE(::testing::Message() << "w = " << w.transpose() << ", |w| = " << t);
    const float d = b.distance(a);
    EXPECT_EQ(a.distance(b), d);
    // The rounding of b * a^T moves its float trace, so the zero zone reaches ~1.3e-3 rad here.
    if (d == 0.0f) {
      EXPECT_LT(t, 2e-3);
      continue;
    }
    // As for the logarithm: coarse near pi, and unusable within ~3e-3 of it.
    if (kPi - t < 5e-3) continue;
    EXPECT_NEAR(d, t, 2e-6 + 6e-6 / ((kPi - t) * (kPi - t)));
  }
}

// ---------------------------------------------------------------------------------------------
// Increments

// update and updateRhs against composition with Exp, to rounding, are group laws
// (test_group_laws.cpp); here the exact products and what tells the two sides apart.
TEST(SO3Update, IsTheProductWithTheRotationVectorConstructor) {
  KELNA_TEST_REQUIRE_EXACT_BITS();
  std::mt19937 rng(42);
  for (int i = 0; i < 100; ++i) {
    const SO3 old = SO3::Exp(Vector3f(randomAxis(rng) * 2.5f));
    const Vector3f w = randomAxis(rng) * 0.3f;
    // SO3(w), not SO3::Exp(w): the products are Eigen's own, bit for bit.
    const Matrix3f dR = SO3(w).R();
    SO3 left = old, right = old;
    left.update(w);
    right.updateRhs(w);
    EXPECT_EQ(left.R(), Matrix3f(dR * old.R()));
    EXPECT_EQ(right.R(), Matrix3f(old.R() * dR));
  }
}

TEST(SO3Update, SidesDifferExceptAlongTheRotationAxis) {
  std::mt19937 rng(42);
  for (int i = 0; i < 100; ++i) {
    const Vector3f axis = randomAxis(rng);
    const SO3 old = SO3::Exp(Vector3f(axis * 2.5f));
    const Vector3f w = randomAxis(rng) * 0.3f;
    SO3 left = old, right = old;
    left.update(w);
    right.updateRhs(w);
    EXPECT_GT(kelna_test::rotationAngle(left.R(), right.R()), 1e-3);

    // An increment along the rotation's own axis commutes with it.
    SO3 l2 = old, r2 = old;
    l2.update(0.2f * axis);
    r2.updateRhs(0.2f * axis);
    EXPECT_TRUE(nearRotation(l2, r2, 1e-6));
  }
}

// ---------------------------------------------------------------------------------------------
// Conversions and printing

TEST(SO3Quaternion, CoeffsAreRawAndQuaternionIsNormalised) {
  const SO3 identity(kIdentity);
  EXPECT_EQ(identity.coeffs(), Eigen::Vector4f(0, 0, 0, 1));
  EXPECT_EQ(identity.quaternion().coeffs(), Eigen::Vector4f(0, 0, 0, 1));
  EXPECT_EQ(SO3(rows(1, 0, 0, 0, -1, 0, 0, 0, -1)).coeffs(), Eigen::Vector4f(1, 0, 0, 0));
  const SO3 twice = identity * 2.0f;
  EXPECT_EQ(twice.coeffs(), Eigen::Vector4f(0, 0, 0, std::sqrt(7.0f) / 2));
  EXPECT_EQ(twice.quaternion().coeffs(), Eigen::Vector4f(0, 0, 0, 1));
  // No sign convention: this half-turn-ish rotation comes out with a negative w.
  const Eigen::Quaternionf q = SO3::Exp(Vector3f(0, 0, -3)).quaternion();
  EXPECT_LT(q.w(), 0.0f);
  EXPECT_TRUE(nearVector(q.coeffs(), Eigen::Vector4f(0, 0, std::sin(1.5f), -std::cos(1.5f)), 1e-6));

  std::mt19937 rng(42);
  for (int i = 0; i < 100; ++i) {
    const SO3 r = randomRotation(rng);
    const Eigen::Quaternionf qr = r.quaternion();
    EXPECT_NEAR(qr.norm(), 1.0f, 2.4e-7);  // two float ulps
    EXPECT_TRUE(nearRotation(SO3(qr.toRotationMatrix()), r, 1e-6));
  }
}

TEST(SO3Yaw, HeadingOfTheFirstColumnWithAVerticalGuard) {
  struct YawCase {
    const char* name;
    Vector3f col0;
    float yaw;
  };
  const YawCase cases[] = {
      {"identity", Vector3f(1, 0, 0), 0.0f},
      // |(x, y)| = 1e-6f, which lies below 1e-6 in double: no heading. In float it would not.
      {"projection float(1e-6)", Vector3f(-1e-6f, 0, 1), 0.0f},
      // The next float up from 1e-6f: a heading, float(pi) (tests/golden/emulate.py, section
      // so3_thresholds).
      {"projection just above 1e-6", Vector3f(-0x1.0c6f7cp-20f, 0, 1), 0x1.921fb6p+1f},
      {"short but tilted", Vector3f(-1e-7f, 1e-7f, 1), 0.0f},
  };
  for (const YawCase& c : cases) {
    SCOPED_TRACE(c.name);
    Matrix3f M = Matrix3f::Identity();
    M.col(0) = c.col0;
    EXPECT_EQ(SO3(M).yaw(), c.yaw);
  }
  EXPECT_NEAR(SO3::Exp(Vector3f(0, 0, 0.7f)).yaw(), 0.7f, 1e-6);
  EXPECT_NEAR(SO3::Exp(Vector3f(0, 0, 3.0f)).yaw(), 3.0f, 1e-6);
  EXPECT_EQ(SO3::Exp(Vector3f(0, static_cast<float>(kPi / 2), 0)).yaw(), 0.0f);
}

TEST(SO3Yaw, Atan2RunsInDouble) {
  KELNA_TEST_REQUIRE_EXACT_BITS();
  // float(atan2 in double), derived by tests/golden/emulate.py (section so3_yaw; `./dev.sh
  // golden` reruns it); glibc's atan2f gives the next float, -0x1.e45c98p+0f.
  Matrix3f M = Matrix3f::Identity();
  M.col(0) = Vector3f(-0x1.4352a2p-2f, -0x1.e5cee6p-1f, 0);
  EXPECT_EQ(SO3(M).yaw(), -0x1.e45c9ap+0f);
}

TEST(SO3Print, WritesEigenDefaultFormatThenNewlineAndFlushes) {
  struct PrintCase {
    const char* name;
    Matrix3f R;
    bool lie;
    std::string text;
  };
  const PrintCase cases[] = {
      {"identity", Matrix3f::Identity(), false, "1 0 0\n0 1 0\n0 0 1\n"},
      {"one wide element pads all", rows(1, 0, 0, 0, -0.5f, 0, 0, 0, 1), false,
       "   1    0    0\n   0 -0.5    0\n   0    0    1\n"},
      // vee negates two zero elements of the zero logarithm: negative zeros widen the column.
      {"lie of the identity", Matrix3f::Identity(), true, "-0\n 0\n-0\n"},
      {"lie of the half turn about x", rows(1, 0, 0, 0, -1, 0, 0, 0, -1), true, "3.14159\n      0\n      0\n"},
  };
  for (const PrintCase& c : cases) {
    SCOPED_TRACE(c.name);
    const SO3 r(c.R);
    kelna_test::CoutCapture out;
    c.lie ? r.print_lie() : r.print();
    EXPECT_EQ(out.str(), c.text);
    EXPECT_GE(out.flushes(), 1);
    if (!c.lie) {
      // operator<< writes the same text, without print()'s final line end.
      std::ostringstream stream;
      stream << r;
      EXPECT_EQ(stream.str() + "\n", c.text);
    }
  }
  // The stream's own precision is used, not reset.
  const std::streamsize old = std::cout.precision(3);
  std::string text;
  {
    kelna_test::CoutCapture out;
    SO3(rows(1, 0, 0, 0, -1, 0, 0, 0, -1)).print_lie();
    text = out.str();
  }
  std::cout.precision(old);
  EXPECT_EQ(text, "3.14\n   0\n   0\n");
  std::ostringstream stream;
  stream.precision(3);
  stream << SO3(rows(0.123456f, 0, 0, 0, 1, 0, 0, 0, 1));
  EXPECT_EQ(stream.str(), "0.123     0     0\n    0     1     0\n    0     0     1");
}

TEST(SO3Identity, IsTheExactIdentityAndFillsContainers) {
  EXPECT_EQ(SO3::Identity().R(), Matrix3f::Identity());
  const std::vector<SO3> rotations(3, SO3::Identity());
  for (const SO3& r : rotations) EXPECT_EQ(r.R(), Matrix3f::Identity());
  const SO3 r(Vector3f(0.3f, -0.2f, 1.1f));
  EXPECT_EQ((SO3::Identity() * r).R(), r.R());
}

}  // namespace
