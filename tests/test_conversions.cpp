// Rotations from quaternions and re-orthonormalisation of drifted matrices.
#include <gtest/gtest.h>

#include <Eigen/Eigenvalues>
#include <cmath>
#include <limits>
#include <random>

#include "kelna/se3.hpp"
#include "kelna/so3.hpp"
#include "near.hpp"

namespace {

using Eigen::Matrix3d;
using Eigen::Matrix3f;
using Eigen::Quaternionf;
using Eigen::Vector3f;
using KELNA::SE3;
using KELNA::SO3;

TEST(SO3Quaternion, IsTheMatrixOfTheRawCoefficientsAsSE3Builds) {
  struct Case {
    const char* name;
    Quaternionf q;
  };
  const Case cases[] = {
      {"unit", Quaternionf(0.5f, -0.5f, 0.5f, 0.5f)},
      {"not normalised", Quaternionf(1.0f, 1.0f, 0.0f, 0.0f)},
      {"scalar only", Quaternionf(7.0f, 0.0f, 0.0f, 0.0f)},
      {"zero", Quaternionf(0.0f, 0.0f, 0.0f, 0.0f)},
      {"general", Quaternionf(0.3f, -1.2f, 0.25f, 2.0f)},
  };
  // The results are compared exactly, not within a tolerance. A constructor that normalised the
  // quaternion first would fail on "not normalised" and "zero", while "scalar only" gives the
  // identity either way.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Matrix3f R = SO3(c.q).R();
    EXPECT_EQ(R, c.q.toRotationMatrix());
    EXPECT_EQ(R, SE3(c.q, Vector3f(1.0f, 2.0f, 3.0f)).R());
  }
  // (x, y, z, w) = (1, 0, 0, 1) is not normalised, so the matrix is no rotation.
  Matrix3f expected;
  // With x = w = 1 and y = z = 0, the diagonal is 1, 1 - 2x² = -1 and again -1, and the
  // off-diagonal terms are 2(yz - wx) = -2 and 2(yz + wx) = 2.
  expected << 1, 0, 0, 0, -1, -2, 0, 2, -1;
  EXPECT_EQ(SO3(Quaternionf(1.0f, 1.0f, 0.0f, 0.0f)).R(), expected);
  EXPECT_EQ(SO3(Quaternionf(0.0f, 0.0f, 0.0f, 0.0f)).R(), Matrix3f::Identity());
}

// The orthogonal polar factor M (M^T M)^(-1/2) in double, from the eigen-decomposition of M^T M:
// an independent route to the nearest rotation of an M with det > 0.
Matrix3d polarFactor(const Matrix3f& M) {
  // Working in double keeps the reference's own rounding far below the 2.5e-7 allowed to the float
  // result.
  const Matrix3d Md = M.cast<double>();
  const Eigen::SelfAdjointEigenSolver<Matrix3d> eig(Md.transpose() * Md);
  // The inverse square root is V diag(1/sqrt(lambda)) V^T, so M must have full rank: a zero
  // eigenvalue would give an infinite factor. For M = diag(2, 1, 1) the eigenvalues are 4, 1, 1,
  // the factor is diag(1/2, 1, 1) and the product is the identity.
  const Matrix3d inv_sqrt =
      eig.eigenvectors() * eig.eigenvalues().cwiseSqrt().cwiseInverse().asDiagonal() * eig.eigenvectors().transpose();
  return Md * inv_sqrt;
}

// Frobenius norm of R^T R - I. A reflection scores zero too, which is why the callers also check
// the determinant.
double orthonormalityError(const Matrix3f& R) {
  const Matrix3d Rd = R.cast<double>();
  return (Rd.transpose() * Rd - Matrix3d::Identity()).norm();
}

TEST(SO3Normalized, IsTheNearestRotationOfADriftedMatrix) {
  std::mt19937 rng(42);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  for (const float drift : {0.0f, 1e-7f, 1e-5f, 1e-3f, 0.1f}) {
    SCOPED_TRACE(drift);
    for (int i = 0; i < 200; ++i) {
      const Vector3f w(normal(rng), normal(rng), normal(rng));
      Matrix3f M = SO3::Exp(w).R();
      for (int k = 0; k < 9; ++k) M(k) += drift * normal(rng);
      const Matrix3f N = SO3(M).normalized().R();
      EXPECT_TRUE(nearMatrix(N, polarFactor(M), 2.5e-7));
      EXPECT_LT(orthonormalityError(N), 4e-7);
      EXPECT_NEAR(N.cast<double>().determinant(), 1.0, 4e-7);
    }
  }
}

TEST(SO3Normalized, TurnsScaledAndReflectedMatricesIntoRotations) {
  const Matrix3f R = SO3::Exp(Vector3f(0.3f, -0.2f, 1.1f)).R();
  EXPECT_TRUE(nearMatrix(SO3(Matrix3f(2.0f * R)).normalized().R(), R, 2e-7));
  // Singular values 3, 2, 1 with det -6: the nearest rotation flips the smallest one.
  const Matrix3f reflection = Eigen::Vector3f(3.0f, 2.0f, -1.0f).asDiagonal();
  // The plain polar factor would be diag(1, 1, -1), a reflection.
  EXPECT_TRUE(nearMatrix(SO3(reflection).normalized().R(), Matrix3f::Identity(), 1e-7));
  // Nearly singular with det > 0: the polar iteration still reaches the identity.
  const Matrix3f thin = Eigen::Vector3f(2.0f, 1.0f, 1e-20f).asDiagonal();
  EXPECT_TRUE(nearMatrix(SO3(thin).normalized().R(), Matrix3f::Identity(), 1e-7));
  // Rank 1: still a proper rotation.
  const Matrix3f rank_one = Vector3f(1.0f, 2.0f, 3.0f) * Vector3f(0.0f, 1.0f, 1.0f).transpose();
  // The nearest rotation to a rank 1 matrix is not unique, so only the properties of a rotation
  // are checked, not a particular matrix.
  const Matrix3f N = SO3(rank_one).normalized().R();
  EXPECT_LT(orthonormalityError(N), 4e-7);
  EXPECT_NEAR(N.cast<double>().determinant(), 1.0, 4e-7);
}

TEST(SO3Normalized, ARotationStaysWithinRoundingAndNaNPropagates) {
  const Matrix3f R = SO3::Exp(Vector3f(-2.0f, 0.5f, 0.7f)).R();
  EXPECT_TRUE(nearMatrix(SO3(R).normalized().R(), R, 2e-7));
  EXPECT_EQ(SO3(Matrix3f::Identity()).normalized().R(), Matrix3f::Identity());
  Matrix3f bad = R;
  bad(1, 2) = std::numeric_limits<float>::quiet_NaN();
  // One NaN entry has to spread to all nine, so that whichever entry a caller looks at reveals the
  // bad input.
  EXPECT_TRUE(SO3(bad).normalized().R().array().isNaN().all());
}

TEST(SO3Normalized, UndoesTheDriftOfManyIncrements) {
  SO3 R(Matrix3f::Identity());
  // Each step turns by about 3.7e-3 rad, so rounding builds up over some 750 rad in total.
  for (int i = 0; i < 200000; ++i) R.updateRhs(Vector3f(1e-3f, -2e-3f, 3e-3f));
  const double drifted = orthonormalityError(R.R());
  const Matrix3f N = R.normalized().R();
  // Shows that there was real drift to undo; without it the checks below could pass trivially.
  EXPECT_GT(drifted, 1e-4);
  EXPECT_LT(orthonormalityError(N), 4e-7);
  // The reference is the polar factor of the drifted matrix, not the exact product: normalising
  // restores orthogonality but cannot recover the angle error already accumulated.
  EXPECT_TRUE(nearMatrix(N, polarFactor(R.R()), 2.5e-7));
}

TEST(SE3Normalized, NormalisesRAndKeepsT) {
  Matrix3f M = SO3::Exp(Vector3f(0.4f, 0.1f, -0.9f)).R();
  M(0, 1) += 1e-3f;
  const Vector3f t(1.5f, -2.0f, 0.25f);
  const SE3 pose = SE3(M, t).normalized();
  // Exact equality ties the pose's rotation to SO3's own normalisation.
  EXPECT_EQ(pose.R(), SO3(M).normalized().R());
  EXPECT_EQ(pose.t(), t);
  EXPECT_EQ(Matrix3f(pose.T().topLeftCorner<3, 3>()), pose.R());
  EXPECT_EQ(Vector3f(pose.T().topRightCorner<3, 1>()), t);
  EXPECT_EQ(pose.T().row(3), Eigen::RowVector4f(0, 0, 0, 1));
}

}  // namespace
