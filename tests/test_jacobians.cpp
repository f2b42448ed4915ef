// The typed suite of support/group_suite.hpp for SE3 (whose 6x6 double references take the
// longest to compile, so in a unit of its own), and the Jacobian checks that belong to one group:
// SE3's left Jacobian through the adjoint and its blocks, SO3's A_matrix against Jl.
#include "support/group_suite.hpp"

namespace kelna_groups {

INSTANTIATE_TYPED_TEST_SUITE_P(Poses, GroupSuite, SE3Group, GroupName);

TEST(SE3Jacobians, LeftIsAdjointTimesRight) {
  std::mt19937 rng(7);
  for (const Band& band : kBands) {
    SCOPED_TRACE(band.name);
    for (int i = 0; i < kSamplesPerBand; ++i) {
      const Vector6f xi = SE3Group::tangentAt(rng, sample_angle(rng, band));
      const Matrix6d adj_Jr = SE3(xi).adjoint().cast<double>() * SE3::Jr(xi).cast<double>();
      EXPECT_TRUE(nearMatrix(SE3::Jl(xi), adj_Jr, 2e-6));
    }
  }
}

TEST(SE3Jacobians, RotationBlocksAreTheRotationJacobians) {
  Vector6f xi;
  xi << 0.3f, -1.2f, 0.4f, 1.0f, -0.5f, 2.0f;
  const Vector3f w = xi.head<3>();
  const Matrix6f Jr = SE3::Jr(xi), Jr_inv = SE3::Jr_inv(xi);
  EXPECT_EQ(Matrix3f(Jr.topLeftCorner<3, 3>()), SO3::Jr(w));
  EXPECT_EQ(Matrix3f(Jr.bottomRightCorner<3, 3>()), SO3::Jr(w));
  EXPECT_EQ(Matrix3f(Jr.topRightCorner<3, 3>()), Matrix3f::Zero());
  EXPECT_EQ(Matrix3f(Jr_inv.topLeftCorner<3, 3>()), SO3::Jr_inv(w));
  EXPECT_EQ(Matrix3f(Jr_inv.topRightCorner<3, 3>()), Matrix3f::Zero());
  // A pure rotation twist couples nothing: the lower-left block vanishes.
  xi.tail<3>().setZero();
  EXPECT_EQ(Matrix3f(SE3::Jr(xi).bottomLeftCorner<3, 3>()), Matrix3f::Zero());
}

TEST(SO3Jacobians, AMatrixIsTheLeftJacobianAboveItsCutOff) {
  std::mt19937 rng(3);
  for (int i = 0; i < 500; ++i) {
    const Vector3f w = SO3Group::tangentAt(rng, sample_angle(rng, {"", 1e-6, kPi, false}));
    EXPECT_TRUE(nearMatrix(KELNA::A_matrix(w), SO3::Jl(w), 1e-6));
  }
  // Below its cut-off A_matrix is the identity; Jl keeps its first-order term hat(w)/2.
  const float below = std::nextafter(precision::kJacobianSmallAngle, 0.0f);
  const Vector3f tiny(below, 0.0f, 0.0f);
  EXPECT_EQ(KELNA::A_matrix(tiny), Matrix3f::Identity());
  EXPECT_EQ(SO3::Jl(tiny)(2, 1), 0.5f * below);
  // Just above it the closed form applies.
  const Vector3f above(std::nextafter(precision::kJacobianSmallAngle, 1.0f), 0.0f, 0.0f);
  EXPECT_NE(KELNA::A_matrix(above), Matrix3f::Identity());
}

}  // namespace kelna_groups
