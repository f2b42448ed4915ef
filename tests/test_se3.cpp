#include "kelna/se3.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <type_traits>
#include <utility>
#include <vector>

#include "near.hpp"

namespace {

using KELNA::SE3;
using KELNA::SO3;
using Eigen::Matrix3f;
using Eigen::Matrix4f;
using Eigen::Vector3f;
using Eigen::Vector4f;
using Vector6f = Eigen::Matrix<float, 6, 1>;
using Matrix6f = Eigen::Matrix<float, 6, 6>;
using kelna_test::CoutCapture;
using kelna_test::randomAxis;
using kelna_test::randomPose;
using kelna_test::randomTwist;

// Named so that the overloaded constructors see a plain matrix, not an Eigen expression.
const Matrix3f kIdentity3 = Matrix3f::Identity();
const Matrix4f kIdentity4 = Matrix4f::Identity();
const Vector6f kZeroTwist = Vector6f::Zero();

// T, R and t agree: R and t are exactly T's blocks.
::testing::AssertionResult se3Consistent(const SE3& p) {
  const Matrix4f T = p.T();
  if (p.R() == T.topLeftCorner<3, 3>() && p.t() == T.topRightCorner<3, 1>())
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "T =\n" << T << "\nR =\n" << p.R() << "\nt = " << p.t().transpose();
}

Vector6f twist(float w0, float w1, float w2, float r0, float r1, float r2) {
  Vector6f xi;
  xi << w0, w1, w2, r0, r1, r2;
  return xi;
}

bool aligned16(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % 16 == 0; }

// ---------------------------------------------------------------------------------------------
// Construction

TEST(SE3Construct, FromRotationAndTranslationFillsAllThreeMembers) {
  const Vector3f t(1, 2, 3);
  Matrix4f expected;
  expected << 1, 0, 0, 1,  //
      0, 1, 0, 2,          //
      0, 0, 1, 3,          //
      0, 0, 0, 1;
  for (const SE3& p : {SE3(Matrix3f::Identity(), t), SE3(SO3(kIdentity3), t)}) {
    EXPECT_EQ(p.T(), expected);
    EXPECT_EQ(p.R(), Matrix3f::Identity());
    EXPECT_EQ(p.t(), t);
  }
  // A non-orthonormal rotation is stored as given, and T's bottom row is still (0, 0, 0, 1).
  Matrix3f M;
  M << 1, 2, 3, 4, 5, 6, 7, 8, 9;
  const SE3 p(M, t);
  EXPECT_EQ(p.R(), M);
  EXPECT_EQ((p.T().topLeftCorner<3, 3>()), M);
  EXPECT_EQ(p.T().row(3), Eigen::RowVector4f(0, 0, 0, 1));
}

TEST(SE3Construct, QuaternionCoefficientsAreNotNormalised) {
  struct Case {
    const char* name;
    Eigen::Quaternionf q;  // (w, x, y, z) constructor order
    Matrix3f R;
  };
  Matrix3f half_x, mixed;
  half_x << 1, 0, 0, 0, -1, -2, 0, 2, -1;
  // Worked by hand from the conversion formula; every step is exact in float.
  mixed << -9, -13, -4, 11, -7.5f, -7, 8, -1, -1.5f;
  const Case cases[] = {
      {"(x,y,z,w) = (1,0,0,1)", Eigen::Quaternionf(1, 1, 0, 0), half_x},
      {"(x,y,z,w) = (0.5,-1,2,3)", Eigen::Quaternionf(3, 0.5f, -1, 2), mixed},
      {"zero vector part, w = 0", Eigen::Quaternionf(0, 0, 0, 0), Matrix3f::Identity()},
      {"zero vector part, w = -3", Eigen::Quaternionf(-3, 0, 0, 0), Matrix3f::Identity()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SE3 p(c.q, Vector3f(1, 2, 3));
    EXPECT_EQ(p.R(), c.R);
    EXPECT_TRUE(se3Consistent(p));
    EXPECT_EQ(p.T().row(3), Eigen::RowVector4f(0, 0, 0, 1));
  }
}

TEST(SE3Construct, FromMatrixKeepsEverySixteenElements) {
  Matrix4f M;
  M << 1, 2, 0, 7,  //
      0, 3, 0, 8,   //
      4, 0, 1, 9,   //
      1, 2, 3, 4;
  const SE3 p(M);
  EXPECT_EQ(p.T(), M);
  EXPECT_EQ(p.matrix(), M);
  EXPECT_EQ(p.R(), (M.topLeftCorner<3, 3>()));
  EXPECT_EQ(p.t(), Vector3f(7, 8, 9));
  EXPECT_EQ(p * Vector4f(0, 0, 0, 1), Vector4f(7, 8, 9, 4));
  EXPECT_EQ(p.inverse().T().row(3), Eigen::RowVector4f(0, 0, 0, 1));
  // inverse() is R^T and -(R^T t), not the matrix inverse of this T.
  EXPECT_EQ(p.inverse().R(), (M.topLeftCorner<3, 3>().transpose()));
}

TEST(SE3Construct, EigenExpressionsPickTheirConstructorByShape) {
  const Matrix4f I = Matrix4f::Identity();
  EXPECT_EQ(SE3(Matrix4f::Identity()).T(), I);
  EXPECT_EQ(SE3(Vector6f::Zero()).T(), I);
  Vector6f xi;
  xi << 0.1f, -0.2f, 0.3f, 1.0f, 2.0f, 3.0f;
  EXPECT_EQ(SE3(2.0f * xi).T(), SE3(Vector6f(2.0f * xi)).T());
  const SE3 p(xi);
  // The product expression is evaluated by Eigen, as the caller wrote it (with FMA under
  // -march=native), then stored.
  EXPECT_EQ(SE3(p.T() * p.T()).T(), Matrix4f(p.T() * p.T()));
}

TEST(SE3Construct, SelfAssignmentAndCopiesKeepAllMembers) {
  std::mt19937 rng(42);
  SE3 p = randomPose(rng);
  p.ref2T()(1, 3) = 42.0f;  // diverged, so a member-wise copy is visible
  const SE3 before = p;
  SE3& same = p;
  p = same;
  EXPECT_EQ(p.T(), before.T());
  EXPECT_EQ(p.R(), before.R());
  EXPECT_EQ(p.t(), before.t());
  EXPECT_EQ(before.T()(1, 3), 42.0f);
  EXPECT_NE(before.t()(1), 42.0f);
}

// ---------------------------------------------------------------------------------------------
// Which members each operation reads, after T alone was changed through ref2T()

class SE3Diverged : public ::testing::Test {
 protected:
  // R = I, t = (1, 2, 3); then T(0,3) = 5 and T(0,1) = 0.5 through the reference.
  SE3Diverged() : p(Matrix3f::Identity(), Vector3f(1, 2, 3)) {
    p.ref2T()(0, 3) = 5.0f;
    p.ref2T()(0, 1) = 0.5f;
  }
  SE3 p;
};

TEST_F(SE3Diverged, TReadersSeeTheWrite) {
  EXPECT_EQ(p.T()(0, 3), 5.0f);
  EXPECT_EQ(p.matrix()(0, 3), 5.0f);
  EXPECT_EQ(p.T()(0, 1), 0.5f);
  EXPECT_EQ(p * Vector4f(0, 0, 0, 1), Vector4f(5, 2, 3, 1));
  EXPECT_EQ(p * Vector4f(0, 1, 0, 0), Vector4f(0.5f, 1, 0, 0));
  // Composition uses T of both operands and rebuilds R and t from the product.
  const SE3 identity(Matrix3f::Identity(), Vector3f::Zero());
  for (const SE3& q : {p * identity, identity * p}) {
    EXPECT_TRUE(se3Consistent(q));
    EXPECT_EQ(q.t(), Vector3f(5, 2, 3));
    EXPECT_EQ(q.R()(0, 1), 0.5f);
  }
}

TEST_F(SE3Diverged, RAndTReadersIgnoreTheWrite) {
  EXPECT_EQ(p.t(), Vector3f(1, 2, 3));
  EXPECT_EQ(p.translation(), Vector3f(1, 2, 3));
  EXPECT_EQ(p.R(), Matrix3f::Identity());
  EXPECT_EQ(p.so3().R(), Matrix3f::Identity());
  EXPECT_EQ(p.quaternion().coeffs(), Vector4f(0, 0, 0, 1));
  EXPECT_EQ(p.transform(Vector3f(0, 1, 0)), Vector3f(1, 3, 3));
  EXPECT_EQ(p * Vector3f(0, 1, 0), Vector3f(1, 3, 3));
  EXPECT_EQ(p.inverse().t(), Vector3f(-1, -2, -3));
  EXPECT_EQ(p.inverse().R(), Matrix3f::Identity());
  EXPECT_EQ((p.adjoint().bottomLeftCorner<3, 3>()), SO3::hat(Vector3f(1, 2, 3)));
}

TEST_F(SE3Diverged, LogTakesRotationFromRAndTranslationFromT) {
  // R is still the identity, so V^-1 = I and the translation comes straight from T's column.
  EXPECT_EQ(p.log_vee(), twist(0, 0, 0, 5, 2, 3));
}

TEST_F(SE3Diverged, CopiesCarryTheDivergence) {
  const SE3 copy = p;
  EXPECT_EQ(copy.T(), p.T());
  EXPECT_EQ(copy.t(), Vector3f(1, 2, 3));
}

TEST_F(SE3Diverged, ZeroIncrementRestoresAgreementWithT) {
  SE3 q = p;
  p.update(Vector6f::Zero());
  q.updateRhs(Vector6f::Zero());
  for (const SE3* r : {&p, &q}) {
    EXPECT_TRUE(se3Consistent(*r));
    EXPECT_EQ(r->t(), Vector3f(5, 2, 3));
    EXPECT_EQ(r->R()(0, 1), 0.5f);
  }
}

// ---------------------------------------------------------------------------------------------
// Action, inverse, adjoint, quaternion

TEST(SE3Action, TransformAndProductAreBitIdentical) {
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> u(-10.0f, 10.0f);
  for (int i = 0; i < 200; ++i) {
    const SE3 a_T_b = randomPose(rng);
    const Vector3f p_b(u(rng), u(rng), u(rng));
    const Vector3f p_a = a_T_b * p_b;
    EXPECT_EQ(a_T_b.transform(p_b), p_a);
    // The homogeneous form agrees up to rounding.
    const Vector4f h = a_T_b * Vector4f(p_b.x(), p_b.y(), p_b.z(), 1.0f);
    EXPECT_TRUE(nearVector(h.head<3>(), p_a, 1e-5f));
    EXPECT_EQ(h(3), 1.0f);
  }
}

// That a * a^-1 is the identity and (a * b) * p = a * (b * p) are group laws
// (test_group_laws.cpp); here the inverse's own members.
TEST(SE3Action, InverseHasConsistentMembersAndTheUnitBottomRow) {
  std::mt19937 rng(42);
  for (int i = 0; i < 200; ++i) {
    const SE3 a = randomPose(rng);
    EXPECT_EQ(a.inverse().T().row(3), Eigen::RowVector4f(0, 0, 0, 1));
    EXPECT_TRUE(se3Consistent(a.inverse()));
  }
}

TEST(SE3Adjoint, BlockLayoutRotationFirst) {
  EXPECT_EQ(SE3(Matrix3f::Identity(), Vector3f::Zero()).adjoint(), Matrix6f::Identity());

  const Matrix6f A = SE3(Matrix3f::Identity(), Vector3f(1, 2, 3)).adjoint();
  Matrix3f lower;
  lower << 0, -3, 2, 3, 0, -1, -2, 1, 0;
  EXPECT_EQ((A.topLeftCorner<3, 3>()), Matrix3f::Identity());
  EXPECT_EQ((A.topRightCorner<3, 3>()), Matrix3f::Zero());
  EXPECT_EQ((A.bottomLeftCorner<3, 3>()), lower);
  EXPECT_EQ((A.bottomRightCorner<3, 3>()), Matrix3f::Identity());
}

TEST(SE3Quaternion, IsTheRotationQuaternion) {
  EXPECT_EQ(SE3(Matrix3f::Identity(), Vector3f(1, 2, 3)).quaternion().coeffs(), Vector4f(0, 0, 0, 1));
  std::mt19937 rng(42);
  for (int i = 0; i < 50; ++i) {
    const SE3 p = randomPose(rng);
    const Eigen::Quaternionf q = p.quaternion();
    EXPECT_EQ(q.coeffs(), p.so3().quaternion().coeffs());
    EXPECT_NEAR(q.norm(), 1.0f, 1e-6f);
    // Back through the quaternion constructor: the same rotation.
    EXPECT_TRUE(nearRotation(SE3(q, p.t()).so3(), p.so3(), 2e-6));
  }
}

// ---------------------------------------------------------------------------------------------
// Exponential

TEST(SE3Exp, TwistsWithoutRotationTranslateExactly) {
  EXPECT_EQ(SE3(kZeroTwist).T(), Matrix4f::Identity());

  const SE3 p(twist(0, 0, 0, 1.5f, -2.25f, 3));
  EXPECT_EQ(p.R(), Matrix3f::Identity());
  EXPECT_EQ(p.t(), Vector3f(1.5f, -2.25f, 3));
  EXPECT_EQ(p.log_vee(), twist(0, 0, 0, 1.5f, -2.25f, 3));
}

TEST(SE3Exp, NoCouplingAtOrBelowTheSmallAngle) {
  // The float nearest 1e-12 lies just below the double threshold: V = I, t = rho exactly, while
  // the rotation is the rotation exponential's first-order result. A NaN angle does the same.
  const float tiny = 1e-12f;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const Vector3f& w : {Vector3f(0, 0, tiny), Vector3f(tiny, 0, 0), Vector3f(nan, 0, 0)}) {
    SCOPED_TRACE(w.transpose());
    Vector6f xi;
    xi << w, 0.1f, -0.2f, 0.3f;
    const SE3 p(xi);
    EXPECT_EQ(p.t(), Vector3f(0.1f, -0.2f, 0.3f));
    EXPECT_EQ((p.T().topRightCorner<3, 1>()), Vector3f(0.1f, -0.2f, 0.3f));
  }
  const SE3 p(twist(0, 0, tiny, 1, 0, 0));
  EXPECT_EQ(p.R(), SO3(Vector3f(0, 0, tiny)).R());
  EXPECT_EQ(p.R()(1, 0), tiny);
}

TEST(SE3Exp, MatchesTheRotationExponentialAndIgnoresRowThree) {
  std::mt19937 rng(42);
  for (int i = 0; i < 50; ++i) {
    const Vector6f xi = randomTwist(rng, 3.0f * static_cast<float>(i) / 50.0f);
    Matrix4f M = Matrix4f::Zero();
    M.topLeftCorner<3, 3>() = SO3::hat(xi.head<3>());
    M.topRightCorner<3, 1>() = xi.tail<3>();
    SE3 a(kIdentity4);
    a.exp(M);
    M.row(3) << 7, -8, 9, 10;
    SE3 b(kIdentity4);
    b.exp(M);
    EXPECT_EQ(a.T(), SE3(xi).T());
    EXPECT_EQ(b.T(), a.T());
    EXPECT_EQ(a.T().row(3), Eigen::RowVector4f(0, 0, 0, 1));
    EXPECT_EQ(a.R(), SO3(Vector3f(xi.head<3>())).R());
    EXPECT_TRUE(se3Consistent(a));
  }
}

TEST(SE3Exp, AcceptsItsOwnMatrixThroughRef2T) {
  std::mt19937 rng(42);
  for (int i = 0; i < 20; ++i) {
    SE3 p = randomPose(rng);
    SE3 q = p;
    const Matrix4f copy = q.T();
    q.exp(copy);
    p.exp(p.ref2T());
    EXPECT_EQ(p.T(), q.T());
    EXPECT_TRUE(se3Consistent(p));
  }
}

TEST(SE3Exp, CoefficientPrecision) {
  KELNA_TEST_REQUIRE_EXACT_BITS();
  // Golden values derived by tests/golden/emulate.py (section se3_exp; `./dev.sh golden` reruns
  // it) at inputs where the translation e0 makes every matrix product exact. Each one changes if the
  // angle is summed as w0^2 + w1^2 + w2^2, if a or b is evaluated in float, or if b*Omega*Omega
  // is formed as b*(Omega*Omega).
  const Vector3f w(-0x1.3d45b0p-1f, -0x1.5e5b56p+0f, -0x1.cd9d46p-1f);
  Vector6f xi;
  xi << w, 1, 0, 0;
  const SE3 p(xi);
  EXPECT_EQ(p.t(), Vector3f(0x1.3b852cp-1f, -0x1.cdc71ep-3f, 0x1.364874p-1f));
  EXPECT_EQ(p.R(), SO3(w).R());
}

TEST(SE3Exp, CouplingUsesTheWholeRotationBlock) {
  KELNA_TEST_REQUIRE_EXACT_BITS();
  // The rotation comes from the upper triangle, V from all nine entries, summed as
  // (a*Omega + b*Omega*Omega) + I. Golden values from the same section of tests/golden/emulate.py:
  // they change if V is built from hat(w) or summed as (I + a*Omega) + b*Omega*Omega.
  const float theta = 0x1.28bda2p+1f;
  Matrix4f M = Matrix4f::Zero();
  M(0, 0) = 0x1.fd7ac0p-2f;
  M(0, 1) = -theta;
  M(1, 0) = 0x1.2e2f6ep+0f;
  M(0, 3) = 1.0f;
  SE3 p(kIdentity4);
  p.exp(M);
  EXPECT_EQ(p.t(), Vector3f(0x1.ad8454p-1f, 0x1.c64b6ep-2f, 0.0f));
  EXPECT_EQ(p.R(), SO3(Vector3f(0, 0, theta)).R());
}

// ---------------------------------------------------------------------------------------------
// Logarithm

TEST(SE3Log, IdentityAndNonFiniteRotation) {
  const SE3 identity(Matrix3f::Identity(), Vector3f::Zero());
  EXPECT_EQ(identity.log(), Matrix4f::Zero());
  EXPECT_EQ(identity.log_vee(), Vector6f::Zero());

  // SO3::log reports a NaN angle, which fails the small-angle test: V^-1 = I.
  Matrix3f R = Matrix3f::Identity();
  R(2, 1) = std::numeric_limits<float>::quiet_NaN();
  const Vector6f xi = SE3(R, Vector3f(1, 2, 3)).log_vee();
  EXPECT_TRUE(xi.head<3>().array().isNaN().all());
  EXPECT_EQ(Vector3f(xi.tail<3>()), Vector3f(1, 2, 3));
}

TEST(SE3Log, TwistMatrixLayout) {
  std::mt19937 rng(42);
  for (int i = 0; i < 20; ++i) {
    const SE3 p = randomPose(rng);
    const Matrix4f L = p.log();
    const Vector6f xi = p.log_vee();
    EXPECT_EQ(L.row(3), Eigen::RowVector4f::Zero());
    EXPECT_EQ((L.topLeftCorner<3, 3>()), SO3::hat(xi.head<3>()));
    EXPECT_EQ((L.topRightCorner<3, 1>()), xi.tail<3>());
    EXPECT_EQ(Vector3f(xi.head<3>()), p.so3().log_vee());
  }
}

TEST(SE3Log, CoefficientPrecision) {
  KELNA_TEST_REQUIRE_EXACT_BITS();
  // A rotation about z stored as float cosine and sine, translation e0 (exact products). Golden
  // values derived by tests/golden/emulate.py (section se3_log; `./dev.sh golden` reruns it) of
  // the rotation logarithm and V^-1; u0 changes if c is evaluated in float or c*W*W is formed as
  // c*(W*W).
  Matrix3f R = Matrix3f::Identity();
  const float c = -0x1.ee6064p-1f, s = 0x1.0a5a1cp-2f;
  R(0, 0) = c;
  R(0, 1) = -s;
  R(1, 0) = s;
  R(1, 1) = c;
  const SE3 p(R, Vector3f(1, 0, 0));
  EXPECT_EQ(p.log_vee(), twist(0, 0, 0x1.707146p+1f, 0x1.860e10p-3f, -0x1.707146p+0f, 0));
}

// The round trip over random twists of every angle is one of the group laws (test_group_laws.cpp).
TEST(SE3Log, InvertsTheExponentialOfAKnownTwist) {
  EXPECT_TRUE(nearVector(SE3(twist(0.1f, -0.2f, 0.3f, 1, 2, 3)).log_vee(),
                            twist(0.1f, -0.2f, 0.3f, 1, 2, 3), 2e-6f));
}

TEST(SE3Log, DistanceIsTheLengthOfTheRelativeTwist) {
  static_assert(std::is_same_v<decltype(std::declval<SE3>().distance(std::declval<SE3>())), double>);
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> u(-2.0f, 2.0f);
  for (int i = 0; i < 50; ++i) {
    const SE3 a = randomPose(rng);
    EXPECT_NEAR(a.distance(a), 0.0, 1e-5);
    const Vector3f d(u(rng), u(rng), u(rng));
    const SE3 b(a.R(), Vector3f(a.t() + d));
    EXPECT_NEAR(b.distance(a), d.norm(), 1e-5);
    // this * other^-1 is unchanged by a common factor on the right (not on the left).
    const SE3 c = randomPose(rng);
    const SE3 e = randomPose(rng);
    EXPECT_NEAR((e * c).distance(a * c), e.distance(a), 2e-4);
  }
}

// ---------------------------------------------------------------------------------------------
// Increments

TEST(SE3Update, ZeroIncrementChangesNothing) {
  std::mt19937 rng(42);
  for (int i = 0; i < 20; ++i) {
    const SE3 p = randomPose(rng);
    SE3 left = p, right = p;
    left.update(Vector6f::Zero());
    right.updateRhs(Vector6f::Zero());
    for (const SE3* q : {&left, &right}) {
      EXPECT_EQ(q->T(), p.T());
      EXPECT_EQ(q->R(), p.R());
      EXPECT_EQ(q->t(), p.t());
    }
  }
}

TEST(SE3Update, LeftActsInTheReferenceFrameRightInThePoseFrame) {
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int i = 0; i < 50; ++i) {
    const SE3 p = randomPose(rng);
    const Vector3f rho(u(rng), u(rng), u(rng));
    const Vector3f w = 1.5f * randomAxis(rng);

    // Pure translation: the rotation is untouched, t moves by rho or by R*rho.
    SE3 left = p, right = p;
    left.update(twist(0, 0, 0, rho.x(), rho.y(), rho.z()));
    right.updateRhs(twist(0, 0, 0, rho.x(), rho.y(), rho.z()));
    EXPECT_EQ(left.R(), p.R());
    EXPECT_EQ(right.R(), p.R());
    EXPECT_EQ(left.t(), Vector3f(p.t() + rho));
    EXPECT_TRUE(nearVector(right.t(), Vector3f(p.t() + p.R() * rho), 2e-6f));

    // Pure rotation: on the right t stays, on the left t turns with the increment.
    left = p;
    right = p;
    left.update(twist(w.x(), w.y(), w.z(), 0, 0, 0));
    right.updateRhs(twist(w.x(), w.y(), w.z(), 0, 0, 0));
    const SO3 dR(w);
    EXPECT_EQ(right.t(), p.t());
    EXPECT_TRUE(nearRotation(right.so3(), p.so3() * dR, 2e-6));
    EXPECT_TRUE(nearRotation(left.so3(), dR * p.so3(), 2e-6));
    EXPECT_TRUE(nearVector(left.t(), dR * p.t(), 5e-6f));

    // General increment: exp(delta) * p against p * exp(delta); they differ, and both keep the
    // invariant. That they equal the compositions is a group law (test_group_laws.cpp).
    const Vector6f delta = randomTwist(rng, 1.0f);
    left = p;
    right = p;
    left.update(delta);
    right.updateRhs(delta);
    EXPECT_TRUE(se3Consistent(left));
    EXPECT_TRUE(se3Consistent(right));
    EXPECT_GT((left.T() - right.T()).cwiseAbs().maxCoeff(), 1e-3f);
  }
}

TEST(SE3Update, IsTheProductWithTheTwistPose) {
  KELNA_TEST_REQUIRE_EXACT_BITS();
  // Bit for bit the 4x4 products of composition; an FMA build fuses Eigen's product here.
  std::mt19937 rng(42);
  for (int i = 0; i < 50; ++i) {
    const SE3 p = randomPose(rng);
    const Vector6f delta = randomTwist(rng, 1.0f);
    SE3 left = p, right = p;
    left.update(delta);
    right.updateRhs(delta);
    EXPECT_EQ(left.T(), (SE3(delta) * p).T());
    EXPECT_EQ(right.T(), (p * SE3(delta)).T());
  }
}

// ---------------------------------------------------------------------------------------------
// Printing

TEST(SE3Print, WritesTInEigenFormat) {
  struct Case {
    const char* name;
    SE3 pose;
    const char* text;
  };
  Matrix4f M;
  M << 1, 0, 0, 1,   //
      0, -0.5f, 0, 2,  //
      0, 0, 1, 3,    //
      1, 2, 3, 4;
  SE3 diverged(Matrix3f::Identity(), Vector3f::Zero());
  diverged.ref2T()(0, 3) = 7;
  const Case cases[] = {
      {"translation", SE3(Matrix3f::Identity(), Vector3f(1, 2, 3)),
       "1 0 0 1\n0 1 0 2\n0 0 1 3\n0 0 0 1\n"},
      {"bottom row kept, common width", SE3(M),
       "   1    0    0    1\n   0 -0.5    0    2\n   0    0    1    3\n   1    2    3    4\n"},
      {"T, not t", diverged, "1 0 0 7\n0 1 0 0\n0 0 1 0\n0 0 0 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoutCapture capture;
    c.pose.print();
    EXPECT_EQ(capture.str(), c.text);
    EXPECT_EQ(capture.flushes(), 1);
    // operator<< writes the same text, without print()'s final line end.
    std::ostringstream stream;
    stream << c.pose;
    EXPECT_EQ(stream.str() + "\n", c.text);
  }
}

TEST(SE3Identity, IsTheExactIdentityAndFillsContainers) {
  const SE3 I = SE3::Identity();
  EXPECT_EQ(I.T(), Matrix4f::Identity());
  EXPECT_EQ(I.R(), Matrix3f::Identity());
  EXPECT_EQ(I.t(), Vector3f::Zero());
  std::vector<SE3> poses(5, SE3::Identity());
  for (const SE3& p : poses) EXPECT_TRUE(aligned16(&p));
  std::mt19937 rng(5);
  const SE3 p = randomPose(rng);
  EXPECT_EQ((I * p).T(), p.T());
  EXPECT_EQ((p * I).T(), p.T());
}

TEST(SE3Print, PrintLieWritesTheTwistColumn) {
  struct Case {
    const char* name;
    SE3 pose;
    const char* text;
  };
  // vee of the zero log negates two zeros: the signs widen the column to two characters.
  const Case cases[] = {
      {"identity", SE3(Matrix3f::Identity(), Vector3f::Zero()), "-0\n 0\n-0\n 0\n 0\n 0\n"},
      {"translation", SE3(Matrix3f::Identity(), Vector3f(1, 2, 3)), "-0\n 0\n-0\n 1\n 2\n 3\n"},
      {"half turn about x", SE3(Vector3f(1, -1, -1).asDiagonal().toDenseMatrix(), Vector3f::Zero()),
       "3.14159\n      0\n      0\n      0\n      0\n      0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoutCapture capture;
    c.pose.print_lie();
    EXPECT_EQ(capture.str(), c.text);
    EXPECT_EQ(capture.flushes(), 1);
  }
}

// ---------------------------------------------------------------------------------------------
// Storage

static_assert(std::is_trivially_destructible_v<SE3>);

TEST(SE3Storage, HeapAndContainersAreAligned) {
  std::vector<SE3> poses;
  std::mt19937 rng(42);
  for (int i = 0; i < 33; ++i) {
    poses.push_back(randomPose(rng));  // regrows several times
    ASSERT_TRUE(aligned16(poses.data()));
  }
  for (const SE3& p : poses) EXPECT_TRUE(aligned16(&p));

  const std::unique_ptr<SE3> single(new SE3(poses[3]));
  EXPECT_TRUE(aligned16(single.get()));
  const std::unique_ptr<SE3[]> array(new SE3[3]{poses[0], poses[1], poses[2]});
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(aligned16(&array[i]));
  const auto shared = std::make_shared<SE3>(poses[5]);
  EXPECT_TRUE(aligned16(shared.get()));
  // And they compute like their stack originals.
  EXPECT_EQ((*single * poses[4]).T(), (poses[3] * poses[4]).T());
}

}  // namespace
