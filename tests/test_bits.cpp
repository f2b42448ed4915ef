// Bit-for-bit regression of the functions rewritten for speed (the exponentials on four-float
// columns, one shared sine and cosine in SE3's twist exponential, the sphere's normalisation as
// one four-lane division): any change of rounding, operation order or signed zeros shows up as a
// changed bit. The expected bits, golden/bits_table.inc, are derived by tests/golden/emulate.py,
// a float32 emulation of the documented operation order (`./dev.sh golden` rewrites the table and
// diffs the library's own, printed by kelna_golden_dump, against it; CTest's golden.emulation
// checks that the committed table is the emulation's). Its cases and how each output is formed:
// golden/bits_cases.hpp. The increments and exp() of case i act on the pose of case i + 1 (the last
// on the first's): so no increment starts from the identity or from a pose built from itself, and
// every kind of case serves once as increment and once as base, with no second table of poses.
#include <gtest/gtest.h>

#include <iterator>

#include "golden/bits_cases.hpp"
#include "near.hpp"

namespace {

using Eigen::Matrix3f;
using Eigen::Matrix4f;
using Eigen::Vector3f;
using kelna_golden::kCases;
using kelna_golden::kSphereCases;
using kelna_golden::Vector6f;

// A field of the library's row against the table's, both of N floats.
template <std::size_t N>
::testing::AssertionResult sameRow(const float (&actual)[N], const float (&expected)[N]) {
  return sameBits(Eigen::Map<const Eigen::Matrix<float, static_cast<int>(N), 1>>(actual), expected);
}

TEST(Bits, RotationExponentialsAreUnchanged) {
  KELNA_TEST_REQUIRE_EXACT_BITS();
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(i);
    const kelna_golden::BitsCase& c = kCases[i];
    const kelna_golden::BitsCase got = kelna_golden::libraryBits(c, kelna_golden::baseOf(i));
    EXPECT_TRUE(sameRow(got.so3, c.so3));
    EXPECT_TRUE(sameRow(got.exp, c.exp));
    EXPECT_TRUE(sameRow(got.Exp, c.Exp));
    EXPECT_TRUE(sameRow(got.Exp_dt, c.Exp_dt));
    EXPECT_TRUE(sameRow(got.Exp_m3, c.Exp_m3));
    EXPECT_TRUE(sameRow(got.update, c.update));
    EXPECT_TRUE(sameRow(got.updateRhs, c.updateRhs));
  }
}

TEST(Bits, PoseExponentialsAreUnchanged) {
  KELNA_TEST_REQUIRE_EXACT_BITS();
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(i);
    const kelna_golden::BitsCase& c = kCases[i];
    const kelna_golden::BitsCase got = kelna_golden::libraryBits(c, kelna_golden::baseOf(i));
    EXPECT_TRUE(sameRow(got.se3, c.se3));
    EXPECT_TRUE(sameRow(got.se3_exp, c.se3_exp));
    EXPECT_TRUE(sameRow(got.se3_inverse_t, c.se3_inverse_t));
    EXPECT_TRUE(sameRow(got.se3_update, c.se3_update));
    EXPECT_TRUE(sameRow(got.se3_updateRhs, c.se3_updateRhs));
  }
}

// The members the table leaves out are copies of T's blocks, bit for bit, in every build.
TEST(Bits, PoseMembersAreTheBlocksOfT) {
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(i);
    const Vector6f xi = kelna_golden::twist(kCases[i]), xi1 = kelna_golden::twist(kelna_golden::baseOf(i));
    Matrix4f M = Matrix4f::Zero();
    M.topLeftCorner<3, 3>() = kelna_golden::off_skew(xi);
    M.topRightCorner<3, 1>() = xi.tail<3>();
    M.row(3) << 1.0f, 2.0f, 3.0f, 4.0f;
    KELNA::SE3 e(xi1);
    e.exp(M);
    KELNA::SE3 left(xi1), right(xi1);
    left.update(xi);
    right.updateRhs(xi);
    for (const KELNA::SE3& pose : {KELNA::SE3(xi), e, e.inverse(), left, right}) {
      Matrix4f T = Matrix4f::Identity();
      T.topRows<3>() = kelna_golden::rotationAndTranslation(pose);
      EXPECT_TRUE(sameBits(pose.T(), T));
    }
    EXPECT_TRUE(sameBits(e.inverse().R(), e.R().transpose()));
  }
}

TEST(Bits, SphereNormalisationIsUnchanged) {
  KELNA_TEST_REQUIRE_EXACT_BITS();
  for (std::size_t i = 0; i < std::size(kSphereCases); ++i) {
    SCOPED_TRACE(i);
    const kelna_golden::SphereBitsCase& c = kSphereCases[i];
    const kelna_golden::SphereBitsCase got = kelna_golden::librarySphereBits(c);
    EXPECT_TRUE(sameRow(got.vec, c.vec));
    EXPECT_TRUE(sameRow(got.basis, c.basis));
    EXPECT_TRUE(sameRow(got.updated, c.updated));
    // The constructor from a vector normalises alike.
    const Vector3f direction(c.direction[0], c.direction[1], c.direction[2]);
    EXPECT_TRUE(sameBits(KELNA::S2(c.length, direction).vec, c.vec));
  }
}

}  // namespace
