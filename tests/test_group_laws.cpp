// The group laws, written once for every group: associativity, inverse, action on points, Exp
// against a double-precision reference, Exp/log round trips, exp(Adj * xi) = T * exp(xi) * T^-1,
// and update/updateRhs equal to composition with Exp. Each holds to float rounding, so the suite
// runs in every build (FMA included).
//
// A group joins with a traits struct below and an entry in GroupTypes. Each struct gives:
//   Group, kDim, Tangent          the element type and its tangent (rotation first in twists)
//   identity(), randomElement(),  seeded samples; randomTangent() covers every angle band,
//   randomTangent()               thresholds and near pi included
//   Exp(xi), log(g), Adj(g)       the library's maps under test (Adj: the group adjoint, with
//                                 Exp(Adj(g) xi) = g Exp(xi) g^-1)
//   matrix(g), referenceExp(xi)   g as a double matrix, and exp(xi) computed in double
//   logTolerance(xi)              how close log(Exp(xi)) comes back, or a negative value where
//                                 the round trip is not expected (near pi, where float loses it)
//   kTol                          the tolerance of the laws measured on the group
// A new operation is one more static function in each struct and one TYPED_TEST that uses it
// (for example a Jacobian checked against central differences of Exp/log in double).
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <type_traits>

#include "kelna/se3.hpp"
#include "kelna/so3.hpp"
#include "near.hpp"

namespace {

using Eigen::Matrix3f;
using Eigen::Matrix4f;
using Eigen::Vector3f;
using KELNA::SE3;
using KELNA::SO3;
using kelna_test::kPi;

constexpr int kSamples = 300;

// Rotation vectors: the bands of sampleRotationVectors (uniform in [0, pi), 1e-7 to 0.1 rad, and
// within 1e-6 to 0.1 of pi), one band after the other.
Vector3f randomRotationVector(std::mt19937& rng) {
  return kelna_test::sampleRotationVectors(rng, 1)[std::uniform_int_distribution<int>(0, 2)(rng)];
}

// Past the round trip's reach: the float trace of SO3::log rounds rotations below ~4.3e-4 rad to
// the identity, and near pi it loses the angle while k = theta / (2 sin theta) magnifies the
// rounding of R - R^T: the error grows like 1.7e-6 / (pi - theta)^2 (measured), and within ~3e-3
// of pi the result can be almost any vector.
double rotationLogTolerance(double angle) {
  if (angle < 5e-4 || kPi - angle < 5e-3) return -1.0;
  return 1e-6 + 4e-6 / ((kPi - angle) * (kPi - angle));
}

struct SO3Traits {
  using Group = SO3;
  static constexpr int kDim = 3;
  using Tangent = Eigen::Matrix<float, 3, 1>;
  using MatrixD = Eigen::Matrix3d;
  static constexpr double kTol = 1e-6;

  static SO3 identity() { return SO3(Matrix3f(Matrix3f::Identity())); }
  static SO3 randomElement(std::mt19937& rng) { return kelna_test::randomRotation(rng); }
  static Tangent randomTangent(std::mt19937& rng) { return randomRotationVector(rng); }

  static SO3 Exp(const Tangent& w) { return SO3::Exp(w); }
  static Tangent log(const SO3& g) { return g.log_vee(); }
  // The group adjoint of a rotation is R itself (SO3::adjoint() returns R^T, as documented).
  static Matrix3f Adj(const SO3& g) { return g.R(); }

  static MatrixD matrix(const SO3& g) { return g.R().cast<double>(); }
  static MatrixD referenceExp(const Tangent& w) { return kelna_test::rodrigues(w.cast<double>()); }
  static double logTolerance(const Tangent& w) { return rotationLogTolerance(w.norm()); }
};

struct SE3Traits {
  using Group = SE3;
  static constexpr int kDim = 6;
  using Tangent = Eigen::Matrix<float, 6, 1>;
  using MatrixD = Eigen::Matrix4d;
  // Translations reach |t| ~ 6: a few float ulps of that.
  static constexpr double kTol = 1e-5;

  static SE3 identity() { return SE3(Matrix4f(Matrix4f::Identity())); }
  static SE3 randomElement(std::mt19937& rng) { return kelna_test::randomPose(rng); }
  static Tangent randomTangent(std::mt19937& rng) {
    return kelna_test::randomTwist(rng, randomRotationVector(rng).norm());
  }

  static SE3 Exp(const Tangent& xi) { return SE3(xi); }
  static Tangent log(const SE3& g) { return g.log_vee(); }
  static Eigen::Matrix<float, 6, 6> Adj(const SE3& g) { return g.adjoint(); }

  static MatrixD matrix(const SE3& g) { return g.T().cast<double>(); }
  static MatrixD referenceExp(const Tangent& xi) { return kelna_test::twistExp(xi.cast<double>()); }
  // V^-1 carries the rotation's error into the translation, scaled by |rho| (at most ~3.5).
  static double logTolerance(const Tangent& xi) {
    const double tol = rotationLogTolerance(xi.head<3>().norm());
    return tol < 0.0 ? tol : 4.0 * tol;
  }
};

// Distance of two group matrices in double: the angle between their rotation blocks, or for a
// pose the larger of that and the largest difference of the translations.
template <typename MatrixD>
double gap(const MatrixD& a, const MatrixD& b) {
  double d = kelna_test::rotationAngle(a.template topLeftCorner<3, 3>(), b.template topLeftCorner<3, 3>());
  if (a.rows() == 4) d = std::max(d, kelna_test::maxAbsDiff(a.template topRightCorner<3, 1>(),
                                                              b.template topRightCorner<3, 1>()));
  return d;
}

template <typename Traits>
::testing::AssertionResult nearOnGroup(const typename Traits::MatrixD& a, const typename Traits::MatrixD& b,
                                       double tol) {
  const double d = gap(a, b);
  if (d <= tol) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "gap " << d << " > " << tol << "\na =\n"
                                       << a.format(kelna_test::kFullFormat) << "\nb =\n"
                                       << b.format(kelna_test::kFullFormat);
}

template <typename Traits>
class GroupLaws : public ::testing::Test {
 protected:
  using G = typename Traits::Group;
  using Tangent = typename Traits::Tangent;

  static ::testing::AssertionResult near(const G& a, const G& b, double tol = Traits::kTol) {
    return nearOnGroup<Traits>(Traits::matrix(a), Traits::matrix(b), tol);
  }
  std::mt19937 rng{42};
};

struct GroupName {
  template <typename Traits>
  static std::string GetName(int) {
    return std::is_same_v<Traits, SO3Traits> ? "SO3" : "SE3";
  }
};

using GroupTypes = ::testing::Types<SO3Traits, SE3Traits>;
TYPED_TEST_SUITE(GroupLaws, GroupTypes, GroupName);

TYPED_TEST(GroupLaws, CompositionIsAssociative) {
  for (int i = 0; i < kSamples; ++i) {
    const auto a = TypeParam::randomElement(this->rng), b = TypeParam::randomElement(this->rng),
               c = TypeParam::randomElement(this->rng);
    EXPECT_TRUE(this->near((a * b) * c, a * (b * c)));
  }
}

TYPED_TEST(GroupLaws, InverseUndoesComposition) {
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

TYPED_TEST(GroupLaws, ActsOnPointsRigidly) {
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

TYPED_TEST(GroupLaws, ExpMatchesTheDoubleReference) {
  for (int i = 0; i < kSamples; ++i) {
    const auto xi = TypeParam::randomTangent(this->rng);
    SCOPED_TRACE(::testing::Message() << "xi = " << xi.transpose());
    EXPECT_TRUE(nearOnGroup<TypeParam>(TypeParam::matrix(TypeParam::Exp(xi)), TypeParam::referenceExp(xi),
                                       TypeParam::kTol));
  }
}

TYPED_TEST(GroupLaws, LogInvertsExp) {
  for (int i = 0; i < kSamples; ++i) {
    const auto xi = TypeParam::randomTangent(this->rng);
    SCOPED_TRACE(::testing::Message() << "xi = " << xi.transpose());
    const auto g = TypeParam::Exp(xi);
    const auto back = TypeParam::log(g);
    EXPECT_TRUE(back.allFinite());
    const double tol = TypeParam::logTolerance(xi);
    if (tol < 0.0) continue;
    EXPECT_TRUE(nearVector(back, xi, tol));
    EXPECT_TRUE(this->near(TypeParam::Exp(back), g, tol));
  }
}

TYPED_TEST(GroupLaws, ExpOfLogIsTheElement) {
  for (int i = 0; i < kSamples; ++i) {
    const auto g = TypeParam::randomElement(this->rng);
    const auto xi = TypeParam::log(g);
    const double tol = TypeParam::logTolerance(xi);
    if (tol < 0.0) continue;
    EXPECT_TRUE(this->near(TypeParam::Exp(xi), g, tol));
  }
}

TYPED_TEST(GroupLaws, AdjointConjugatesExp) {
  for (int i = 0; i < kSamples; ++i) {
    const auto g = TypeParam::randomElement(this->rng);
    const auto xi = TypeParam::randomTangent(this->rng);
    SCOPED_TRACE(::testing::Message() << "xi = " << xi.transpose());
    const typename TypeParam::Tangent moved = TypeParam::Adj(g) * xi;
    EXPECT_TRUE(this->near(TypeParam::Exp(moved), g * TypeParam::Exp(xi) * g.inverse(), 3e-5));
  }
}

TYPED_TEST(GroupLaws, UpdatesComposeWithExp) {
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

}  // namespace
