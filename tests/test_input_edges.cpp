// Inputs at the edges of the interface: Eigen expressions as operands of SO3 and SE3 (chosen by
// their compile-time shape), the summation order of rotated and transformed points, and S2
// directions whose squared norm overflows or underflows in float.
#include <gtest/gtest.h>

#include <cfloat>
#include <type_traits>

#include "kelna/s2.hpp"
#include "kelna/se3.hpp"
#include "kelna/so3.hpp"
#include "near.hpp"

namespace {

using Eigen::Matrix3f;
using Eigen::Vector3f;
using Eigen::Vector4f;
using KELNA::S2;
using KELNA::SE3;
using KELNA::SO3;

TEST(Operands, EigenExpressionsPickTheOverloadOfTheirShape) {
  const SO3 R = SO3::Exp(Vector3f(0.3f, -0.2f, 0.1f));
  const SE3 T(R, Vector3f(1.0f, 2.0f, 3.0f));
  Eigen::Matrix3Xf P(3, 2);
  P << 1.0f, 4.0f, 2.0f, 5.0f, 3.0f, 6.0f;
  Eigen::Matrix4Xf H(4, 1);
  H << 1.0f, 2.0f, 3.0f, 1.0f;
  const Vector3f a(0.5f, -1.0f, 2.0f), b(0.25f, 0.75f, -3.0f);

  static_assert(std::is_same<decltype(R * Vector3f::UnitX()), Eigen::Matrix<float, 3, 1>>::value, "3-vector");
  static_assert(std::is_same<decltype(T * Vector3f::UnitX()), Eigen::Matrix<float, 3, 1>>::value, "3-vector");
  static_assert(std::is_same<decltype(T * Vector4f::UnitW()), Eigen::Matrix<float, 4, 1>>::value, "4-vector");
  EXPECT_TRUE(sameBits(R * Vector3f::UnitX(), R * Vector3f(1.0f, 0.0f, 0.0f)));
  EXPECT_TRUE(sameBits(R * P.col(1), R * Vector3f(4.0f, 5.0f, 6.0f)));
  EXPECT_TRUE(sameBits(R * (a + b), R * Vector3f(a + b)));
  EXPECT_TRUE(sameBits(T * Vector3f::UnitX(), T.transform(Vector3f(1.0f, 0.0f, 0.0f))));
  EXPECT_TRUE(sameBits(T * P.col(0), T.transform(Vector3f(1.0f, 2.0f, 3.0f))));
  EXPECT_TRUE(sameBits(T * (a + b), T.transform(Vector3f(a + b))));
  EXPECT_TRUE(sameBits(T * Vector4f::UnitW(), T * Vector4f(0.0f, 0.0f, 0.0f, 1.0f)));
  EXPECT_TRUE(sameBits(T * H.col(0), T * Vector4f(1.0f, 2.0f, 3.0f, 1.0f)));
}

// With row (1, 1, 1) and p = (1, 2^-24, 2^-24), x0 + (x1 + x2) is 1 + 2^-23 while (x0 + x1) + x2
// rounds to 1: the sum order of Eigen's small products is the one that holds.
TEST(Operands, PointsAreSummedInEigensOrder) {
  const Matrix3f ones = Matrix3f::Ones();
  const Vector3f p(1.0f, 0x1p-24f, 0x1p-24f);
  const float expected = 1.0f + 0x1p-23f;
  EXPECT_EQ(SO3(ones) * p, Vector3f::Constant(expected));
  const SE3 T(ones, Vector3f(-1.0f, 0.0f, 1.0f));
  EXPECT_EQ(T.transform(p), Vector3f(expected - 1.0f, expected, expected + 1.0f));
  EXPECT_EQ(T * p, T.transform(p));
}

// Rotated and transformed points are Eigen's R * p and R * p + t bit for bit, and the adjoint's
// coupling block is Eigen's full hat(t) * R product wherever that is not zero (the products with
// hat's zero diagonal are left out, which can only change the sign of a zero).
TEST(Operands, PointsAndAdjointKeepEigensBits) {
  KELNA_TEST_REQUIRE_EXACT_BITS();
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> coordinate(-10.0f, 10.0f);
  for (int i = 0; i < 10000; ++i) {
    const SE3 T = kelna_test::randomPose(rng);
    const Vector3f p(coordinate(rng), coordinate(rng), coordinate(rng));
    const Matrix3f R = T.R();
    ASSERT_TRUE(sameBits(T.so3() * p, Vector3f(R * p)));
    ASSERT_TRUE(sameBits(T.transform(p), Vector3f(R * p + T.t())));
    const Matrix3f coupling = SO3::hat(T.t()) * R;
    const Matrix3f block = T.adjoint().bottomLeftCorner<3, 3>();
    for (int k = 0; k < 9; ++k) {
      if (coupling(k) == 0.0f) ASSERT_EQ(block(k), 0.0f);
      else ASSERT_TRUE(sameBits(Eigen::Matrix<float, 1, 1>::Constant(block(k)), &coupling(k), 1));
    }
  }
}

struct DirectionCase {
  const char* name;
  Vector3f direction;
};

// The squared norm of each overflows to infinity or underflows to zero in float.
const DirectionCase kExtremeDirections[] = {
    {"three times 1e20", Vector3f(1e20f, 1e20f, 1e20f)},
    {"FLT_MAX", Vector3f(FLT_MAX, 0.0f, 0.0f)},
    {"FLT_MAX on two axes", Vector3f(FLT_MAX, -FLT_MAX, 0.0f)},
    {"1e30 mixed", Vector3f(1e30f, -2e30f, 0.5f)},
    {"1e-40 on x", Vector3f(1e-40f, 0.0f, 0.0f)},
    {"subnormal mixed", Vector3f(-1e-40f, 3e-41f, 2e-40f)},
    {"1e-30 mixed", Vector3f(1e-30f, 2e-30f, -2e-30f)},
};

TEST(S2Normalisation, HugeAndTinyDirectionsKeepTheirDirection) {
  for (const DirectionCase& c : kExtremeDirections) {
    SCOPED_TRACE(c.name);
    const Eigen::Vector3d d = c.direction.cast<double>();
    const Eigen::Vector3d expected = -2.0 * d / d.norm();
    const S2 from_scalars(-2.0f, c.direction(0), c.direction(1), c.direction(2));
    EXPECT_TRUE(nearVector(from_scalars.vec, expected, 1e-6));
    EXPECT_TRUE(sameBits(S2(-2.0f, c.direction).vec, from_scalars.vec));
    // The tangent basis normalises too: (b1, b2, u) is orthonormal for the huge vector as well.
    Eigen::Matrix<float, 3, 2> B;
    S2(1.0f, c.direction).S2_Bx(B);
    EXPECT_NEAR(B.col(0).norm(), 1.0f, 1e-6f);
    EXPECT_NEAR(B.col(1).norm(), 1.0f, 1e-6f);
    EXPECT_NEAR(B.col(0).dot(expected.cast<float>()), 0.0f, 1e-6f);
  }
  EXPECT_EQ(S2(3.0f, 1e-40f, 0.0f, 0.0f).vec, Vector3f(3.0f, 0.0f, 0.0f));
}

// Only an infinite or zero sum is mended: a squared norm that stays finite and non-zero keeps
// v / sqrtf(s), coarse as it is where s is subnormal, and zero stays zero.
TEST(S2Normalisation, EveryOtherDirectionKeepsItsBits) {
  const Vector3f kept[] = {Vector3f(1.5e19f, 0.0f, 0.0f), Vector3f(1e-22f, 1e-22f, 1e-22f), Vector3f(0.1f, 0.1f, 0.6f)};
  for (const Vector3f& v : kept) {
    SCOPED_TRACE(v.transpose());
    const float s = v(0) * v(0) + v(1) * v(1) + v(2) * v(2);
    const float n = std::sqrt(s);
    EXPECT_TRUE(sameBits(S2(1.0f, v).vec, Vector3f(v(0) / n, v(1) / n, v(2) / n)));
  }
  EXPECT_TRUE(sameBits(S2(2.0f, 0.0f, -0.0f, 0.0f).vec, Vector3f(0.0f, -0.0f, 0.0f)));
}

}  // namespace
