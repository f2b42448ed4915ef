// The Jacobians of the rotation and twist exponentials against central differences of an
// independent double-precision exponential (near.hpp's rodrigues and twistExp), over log-uniform
// bands of angles from 1e-7 rad to within 1e-6 of pi, with fixed seeds. The worst error of each
// Jacobian in each band is printed, e.g.
//   ./build/dev/tests/test_jacobians --gtest_filter='*MatchCentralDifferences*'
#include <gtest/gtest.h>

#include <Eigen/LU>
#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <type_traits>

#include "kelna/s2.hpp"
#include "kelna/se3.hpp"
#include "kelna/so3.hpp"
#include "near.hpp"

namespace {

using Eigen::Matrix3d;
using Eigen::Matrix3f;
using Eigen::Matrix4d;
using Eigen::Vector3d;
using Eigen::Vector3f;
using KELNA::SE3;
using KELNA::SO3;
using kelna_test::kPi;
using Vector6f = Eigen::Matrix<float, 6, 1>;
using Matrix6f = Eigen::Matrix<float, 6, 6>;
using Matrix6d = Eigen::Matrix<double, 6, 6>;

constexpr int kSamplesPerBand = 200;
// Entries of order 1 within this of the double value, in every band.
constexpr double kJacobianTol = 5e-7;

// Angles log-uniform in [lo, hi]; the last band is log-uniform in pi - angle.
struct Band {
  const char* name;
  double lo, hi;
  bool from_pi;
};
constexpr std::array<Band, 6> kBands = {{{"1e-7..1e-6", 1e-7, 1e-6, false},
                                         {"1e-6..1e-4", 1e-6, 1e-4, false},
                                         {"1e-4..1e-2", 1e-4, 1e-2, false},
                                         {"1e-2..1", 1e-2, 1.0, false},
                                         {"1..pi-1e-3", 1.0, kPi - 1e-3, false},
                                         {"pi-1e-3..pi-1e-6", 1e-6, 1e-3, true}}};

float sampleAngle(std::mt19937& rng, const Band& band) {
  std::uniform_real_distribution<double> u(std::log(band.lo), std::log(band.hi));
  const double x = std::exp(u(rng));
  return static_cast<float>(band.from_pi ? kPi - x : x);
}

// vee of the skew part of a 3x3 matrix, or of the twist matrix [skew rho; 0 0 0 0].
Vector3d veeSkew(const Matrix3d& M) {
  return 0.5 * Vector3d(M(2, 1) - M(1, 2), M(0, 2) - M(2, 0), M(1, 0) - M(0, 1));
}

struct SO3Jacobians {
  static constexpr int kDim = 3;
  using Tangent = Vector3f;
  using Jacobian = Matrix3f;
  using GroupD = Matrix3d;
  using TangentD = Vector3d;
  static const char* name() { return "SO3"; }

  static Tangent sample(std::mt19937& rng, float angle) { return angle * kelna_test::randomAxis(rng); }
  static Jacobian Jr(const Tangent& w) { return SO3::Jr(w); }
  static Jacobian Jl(const Tangent& w) { return SO3::Jl(w); }
  static Jacobian Jr_inv(const Tangent& w) { return SO3::Jr_inv(w); }
  static Jacobian Jl_inv(const Tangent& w) { return SO3::Jl_inv(w); }

  static GroupD expD(const TangentD& w) { return kelna_test::rodrigues(w); }
  static GroupD inverseD(const GroupD& R) { return R.transpose(); }
  static TangentD vee(const GroupD& M) { return veeSkew(M); }
};

struct SE3Jacobians {
  static constexpr int kDim = 6;
  using Tangent = Vector6f;
  using Jacobian = Matrix6f;
  using GroupD = Matrix4d;
  using TangentD = Eigen::Matrix<double, 6, 1>;
  static const char* name() { return "SE3"; }

  // Translational part uniform in [-2, 2]^3: entries of the coupling block stay of order 1.
  static Tangent sample(std::mt19937& rng, float angle) { return kelna_test::randomTwist(rng, angle); }
  static Jacobian Jr(const Tangent& xi) { return SE3::Jr(xi); }
  static Jacobian Jl(const Tangent& xi) { return SE3::Jl(xi); }
  static Jacobian Jr_inv(const Tangent& xi) { return SE3::Jr_inv(xi); }
  static Jacobian Jl_inv(const Tangent& xi) { return SE3::Jl_inv(xi); }

  static GroupD expD(const TangentD& xi) { return kelna_test::twistExp(xi); }
  static GroupD inverseD(const GroupD& T) {
    GroupD inv = GroupD::Identity();
    inv.topLeftCorner<3, 3>() = T.topLeftCorner<3, 3>().transpose();
    inv.topRightCorner<3, 1>() = -(inv.topLeftCorner<3, 3>() * T.topRightCorner<3, 1>());
    return inv;
  }
  static TangentD vee(const GroupD& M) {
    TangentD xi;
    xi << veeSkew(M.topLeftCorner<3, 3>()), M.topRightCorner<3, 1>();
    return xi;
  }
};

// Central differences of the double exponential E at x: column j of the right Jacobian is
// vee(E(x)^-1 dE/dx_j), of the left one vee(dE/dx_j E(x)^-1).
template <typename G>
Eigen::Matrix<double, G::kDim, G::kDim> differenceJacobian(const typename G::Tangent& x, bool right) {
  using TangentD = typename G::TangentD;
  const double h = 1e-5;
  const TangentD xd = x.template cast<double>();
  const typename G::GroupD inv = G::inverseD(G::expD(xd));
  Eigen::Matrix<double, G::kDim, G::kDim> J;
  for (int j = 0; j < G::kDim; ++j) {
    const TangentD step = h * TangentD::Unit(j);
    const typename G::GroupD dE = (G::expD(xd + step) - G::expD(xd - step)) / (2.0 * h);
    J.col(j) = G::vee(right ? typename G::GroupD(inv * dE) : typename G::GroupD(dE * inv));
  }
  return J;
}

template <typename G>
class Jacobians : public ::testing::Test {
 protected:
  std::mt19937 rng{42};
};

struct JacobianName {
  template <typename G>
  static std::string GetName(int) {
    return G::name();
  }
};

using JacobianGroups = ::testing::Types<SO3Jacobians, SE3Jacobians>;
TYPED_TEST_SUITE(Jacobians, JacobianGroups, JacobianName);

TYPED_TEST(Jacobians, MatchCentralDifferencesInEveryBand) {
  using G = TypeParam;
  for (const Band& band : kBands) {
    SCOPED_TRACE(band.name);
    double worst[4] = {0.0, 0.0, 0.0, 0.0};
    for (int i = 0; i < kSamplesPerBand; ++i) {
      const typename G::Tangent x = G::sample(this->rng, sampleAngle(this->rng, band));
      const auto Jr = differenceJacobian<G>(x, true);
      const auto Jl = differenceJacobian<G>(x, false);
      const double errors[4] = {kelna_test::maxAbsDiff(G::Jr(x), Jr), kelna_test::maxAbsDiff(G::Jl(x), Jl),
                                kelna_test::maxAbsDiff(G::Jr_inv(x), Jr.inverse()),
                                kelna_test::maxAbsDiff(G::Jl_inv(x), Jl.inverse())};
      for (int k = 0; k < 4; ++k) {
        worst[k] = std::max(worst[k], errors[k]);
        EXPECT_LE(errors[k], kJacobianTol) << "Jacobian " << k << " (Jr, Jl, Jr_inv, Jl_inv) at "
                                            << x.transpose().format(kelna_test::kFullFormat);
      }
    }
    std::printf("%s %-18s worst |error|: Jr %.2e  Jl %.2e  Jr_inv %.2e  Jl_inv %.2e\n", G::name(), band.name,
                worst[0], worst[1], worst[2], worst[3]);
  }
}

TYPED_TEST(Jacobians, InversesAndSidesAgree) {
  using G = TypeParam;
  using MatrixD = Eigen::Matrix<double, G::kDim, G::kDim>;
  for (const Band& band : kBands) {
    SCOPED_TRACE(band.name);
    for (int i = 0; i < kSamplesPerBand; ++i) {
      const typename G::Tangent x = G::sample(this->rng, sampleAngle(this->rng, band));
      // The left Jacobian is the right one of the opposite vector, bit for bit.
      EXPECT_EQ(G::Jl(x), G::Jr(-x));
      EXPECT_EQ(G::Jl_inv(x), G::Jr_inv(-x));
      const MatrixD I = MatrixD::Identity();
      EXPECT_TRUE(nearMatrix(G::Jr(x).template cast<double>() * G::Jr_inv(x).template cast<double>(), I, 1e-6));
      EXPECT_TRUE(nearMatrix(G::Jl(x).template cast<double>() * G::Jl_inv(x).template cast<double>(), I, 1e-6));
    }
  }
}

TYPED_TEST(Jacobians, AreTheIdentityAtZero) {
  using G = TypeParam;
  const typename G::Tangent zero = G::Tangent::Zero();
  const typename G::Jacobian I = G::Jacobian::Identity();
  EXPECT_EQ(G::Jr(zero), I);
  EXPECT_EQ(G::Jl(zero), I);
  EXPECT_EQ(G::Jr_inv(zero), I);
  EXPECT_EQ(G::Jl_inv(zero), I);
}

TEST(SE3Jacobians, LeftIsAdjointTimesRight) {
  std::mt19937 rng(7);
  for (const Band& band : kBands) {
    SCOPED_TRACE(band.name);
    for (int i = 0; i < kSamplesPerBand; ++i) {
      const Vector6f xi = SE3Jacobians::sample(rng, sampleAngle(rng, band));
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
    const Vector3f w = SO3Jacobians::sample(rng, sampleAngle(rng, {"", 1e-6, kPi, false}));
    EXPECT_TRUE(nearMatrix(KELNA::A_matrix(w), SO3::Jl(w), 1e-6));
  }
  // Below 1e-6 A_matrix is the identity; Jl keeps its first-order term hat(w)/2.
  const Vector3f tiny(5e-7f, 0.0f, 0.0f);
  EXPECT_EQ(KELNA::A_matrix(tiny), Matrix3f::Identity());
  EXPECT_EQ(SO3::Jl(tiny)(2, 1), 2.5e-7f);
}

}  // namespace
