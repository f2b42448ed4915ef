// The Jacobians of the rotation and twist exponentials, of the differences rminus and lminus and
// of S2's box-minus against central differences of independent double-precision maps (near.hpp's
// rodrigues and twistExp, Eigen's matrix logarithm), over log-uniform bands of angles from 1e-7
// rad to within 1e-6 of pi, with fixed seeds; interpolation along geodesics. The worst error of
// each Jacobian in each band is printed, e.g.
//   ./build/dev/tests/test_jacobians --gtest_filter='*CentralDifferences*'
#include <gtest/gtest.h>

#include <Eigen/LU>
#include <unsupported/Eigen/MatrixFunctions>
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

  using Group = SO3;
  static SO3 randomElement(std::mt19937& rng) { return kelna_test::randomRotation(rng); }
  static SO3 Exp(const Tangent& w) { return SO3::Exp(w); }
  static GroupD matrix(const SO3& g) { return g.R().cast<double>(); }
  static Eigen::Matrix3d adjointD(const SO3& g) { return g.R().cast<double>(); }
  static Tangent rminus(const SO3& a, const SO3& b, Jacobian* J_a, Jacobian* J_b) {
    return SO3::rminus(a, b, J_a, J_b);
  }
  static Tangent lminus(const SO3& a, const SO3& b, Jacobian* J_a, Jacobian* J_b) {
    return SO3::lminus(a, b, J_a, J_b);
  }
  static SO3 interpolate(const SO3& a, const SO3& b, float s) { return SO3::interpolate(a, b, s); }

  using ActJacobian = Matrix3f;
  static Vector3f act(const SO3& g, const Vector3f& p, ActJacobian* J_g, Matrix3f* J_p) { return g.act(p, J_g, J_p); }
  static Vector3f actOperator(const SO3& g, const Vector3f& p) { return g * p; }
  static Vector3d actD(const GroupD& R, const Vector3d& p) { return R * p; }
  static SO3 compose(const SO3& a, const SO3& b, Jacobian* J_a, Jacobian* J_b) { return SO3::compose(a, b, J_a, J_b); }
  static SO3 inverse(const SO3& g, Jacobian* J) { return g.inverse(J); }
  static SO3 between(const SO3& a, const SO3& b, Jacobian* J_a, Jacobian* J_b) { return SO3::between(a, b, J_a, J_b); }
  // The size of the largest entry of a Jacobian of the action at p, or of the group operations.
  static double scale(const SO3&) { return 1.0; }
  static Matrix3f stored(const SO3& g) { return g.R(); }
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

  using Group = SE3;
  static SE3 randomElement(std::mt19937& rng) { return kelna_test::randomPose(rng); }
  static SE3 Exp(const Tangent& xi) { return SE3::Exp(xi); }
  static GroupD matrix(const SE3& g) { return g.T().cast<double>(); }
  static Matrix6d adjointD(const SE3& g) {
    const Matrix3d R = g.R().cast<double>();
    Matrix6d A;
    A << R, Matrix3d::Zero(), kelna_test::hat(g.t().cast<double>()) * R, R;
    return A;
  }
  static Tangent rminus(const SE3& a, const SE3& b, Jacobian* J_a, Jacobian* J_b) {
    return SE3::rminus(a, b, J_a, J_b);
  }
  static Tangent lminus(const SE3& a, const SE3& b, Jacobian* J_a, Jacobian* J_b) {
    return SE3::lminus(a, b, J_a, J_b);
  }
  static SE3 interpolate(const SE3& a, const SE3& b, float s) { return SE3::interpolate(a, b, s); }

  using ActJacobian = Eigen::Matrix<float, 3, 6>;
  static Vector3f act(const SE3& g, const Vector3f& p, ActJacobian* J_g, Matrix3f* J_p) { return g.act(p, J_g, J_p); }
  static Vector3f actOperator(const SE3& g, const Vector3f& p) { return g * p; }
  static Vector3d actD(const GroupD& T, const Vector3d& p) {
    return T.topLeftCorner<3, 3>() * p + T.topRightCorner<3, 1>();
  }
  static SE3 compose(const SE3& a, const SE3& b, Jacobian* J_a, Jacobian* J_b) { return SE3::compose(a, b, J_a, J_b); }
  static SE3 inverse(const SE3& g, Jacobian* J) { return g.inverse(J); }
  static SE3 between(const SE3& a, const SE3& b, Jacobian* J_a, Jacobian* J_b) { return SE3::between(a, b, J_a, J_b); }
  // The adjoint's coupling block hat(t) R grows with the translation.
  static double scale(const SE3& g) { return std::max(1.0, static_cast<double>(g.t().norm())); }
  static Eigen::Matrix4f stored(const SE3& g) { return g.T(); }
};

// The logarithm in double: Eigen's matrix logarithm (inverse scaling and squaring), read back as
// a tangent vector. Independent of every closed form; used away from pi only.
template <typename G>
typename G::TangentD logD(const typename G::GroupD& M) {
  return G::vee(typename G::GroupD(M.log()));
}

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

// Passes when every element of the float J is the double ref rounded once: within half an ulp
// of |ref| (the ulp above it, generous at a power of two), plus the difference quotient's own
// error. Float arithmetic on the closed forms would miss by several ulps.
template <typename A, typename B>
::testing::AssertionResult roundedOnce(const Eigen::MatrixBase<A>& J, const Eigen::MatrixBase<B>& ref) {
  for (Eigen::Index c = 0; c < J.cols(); ++c) {
    for (Eigen::Index r = 0; r < J.rows(); ++r) {
      const float f = static_cast<float>(std::abs(ref(r, c)));
      const double half_ulp = 0.5 * (std::nextafter(f, INFINITY) - f);
      const double error = std::abs(static_cast<double>(J(r, c)) - ref(r, c));
      if (!(error <= half_ulp + 1e-9)) {
        return ::testing::AssertionFailure() << "element (" << r << ", " << c << "): " << J(r, c) << " vs "
                                             << ref(r, c) << ", " << error / (2.0 * half_ulp) << " ulp";
      }
    }
  }
  return ::testing::AssertionSuccess();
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
      EXPECT_TRUE(roundedOnce(G::Jr(x), Jr));
      EXPECT_TRUE(roundedOnce(G::Jl_inv(x), Jl.inverse()));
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


// Central differences of f: tangent (double) -> tangent (double) at 0.
template <typename G, typename F>
Eigen::Matrix<double, G::kDim, G::kDim> differenceOf(F f) {
  const double h = 1e-6;
  Eigen::Matrix<double, G::kDim, G::kDim> J;
  for (int j = 0; j < G::kDim; ++j) {
    const typename G::TangentD step = h * G::TangentD::Unit(j);
    J.col(j) = (f(step) - f(-step)) / (2.0 * h);
  }
  return J;
}

// The differences are checked up to 1e-2 rad short of pi: the matrix logarithm of the reference
// and the central differences must not cross the cut at pi.
constexpr std::array<Band, 5> kDifferenceBands = {{{"1e-7..1e-6", 1e-7, 1e-6, false},
                                                   {"1e-6..1e-4", 1e-6, 1e-4, false},
                                                   {"1e-4..1e-2", 1e-4, 1e-2, false},
                                                   {"1e-2..1", 1e-2, 1.0, false},
                                                   {"1..pi-1e-2", 1.0, kPi - 1e-2, false}}};
// Float a and b carry their own rounding into Log and the Jacobians; Q of SE3 scales with |t|.
constexpr double kDifferenceTol = 1.5e-6;

TYPED_TEST(Jacobians, DifferencesAndTheirJacobiansMatchCentralDifferences) {
  using G = TypeParam;
  using GroupD = typename G::GroupD;
  using TangentD = typename G::TangentD;
  for (const Band& band : kDifferenceBands) {
    SCOPED_TRACE(band.name);
    double worst[4] = {0.0, 0.0, 0.0, 0.0};
    for (int i = 0; i < kSamplesPerBand; ++i) {
      const typename G::Tangent tau = G::sample(this->rng, sampleAngle(this->rng, band));
      // The references act on the exact elements B = exp(beta) and A, the library on their
      // float roundings: the matrix logarithm is not to be differentiated off the group.
      const typename G::Tangent beta = G::sample(this->rng, sampleAngle(this->rng, {"", 0.1, 3.0, false}));
      const typename G::Group b = G::Exp(beta);
      const GroupD B = G::expD(beta.template cast<double>()), B_inv = G::inverseD(B);
      const GroupD E = G::expD(tau.template cast<double>());
      {
        // a = b Exp(tau): a seen from b is tau.
        const typename G::Group a = b * G::Exp(tau);
        const GroupD A = B * E;
        typename G::Jacobian J_a, J_b;
        EXPECT_TRUE(nearVector(G::rminus(a, b, &J_a, &J_b), tau, kDifferenceTol));
        EXPECT_EQ(G::rminus(a, b, nullptr, nullptr), G::rminus(a, b, &J_a, nullptr));
        const auto ref_a = differenceOf<G>([&](const TangentD& d) { return logD<G>(B_inv * A * G::expD(d)); });
        const auto ref_b = differenceOf<G>(
            [&](const TangentD& d) { return logD<G>(G::inverseD(B * G::expD(d)) * A); });
        const double errors[2] = {kelna_test::maxAbsDiff(J_a, ref_a), kelna_test::maxAbsDiff(J_b, ref_b)};
        for (int k = 0; k < 2; ++k) {
          worst[k] = std::max(worst[k], errors[k]);
          EXPECT_LE(errors[k], kDifferenceTol) << "rminus J_" << "ab"[k];
        }
      }
      {
        // a = Exp(tau) b: a differs from b by tau on the left.
        const typename G::Group a = G::Exp(tau) * b;
        const GroupD A = E * B;
        typename G::Jacobian J_a, J_b;
        EXPECT_TRUE(nearVector(G::lminus(a, b, &J_a, &J_b), tau, kDifferenceTol));
        EXPECT_EQ(G::lminus(a, b, nullptr, nullptr), G::lminus(a, b, nullptr, &J_b));
        const auto ref_a = differenceOf<G>([&](const TangentD& d) { return logD<G>(A * G::expD(d) * B_inv); });
        const auto ref_b = differenceOf<G>(
            [&](const TangentD& d) { return logD<G>(A * G::inverseD(B * G::expD(d))); });
        const double errors[2] = {kelna_test::maxAbsDiff(J_a, ref_a), kelna_test::maxAbsDiff(J_b, ref_b)};
        for (int k = 0; k < 2; ++k) {
          worst[2 + k] = std::max(worst[2 + k], errors[k]);
          EXPECT_LE(errors[k], kDifferenceTol) << "lminus J_" << "ab"[k];
        }
      }
    }
    std::printf("%s %-18s worst |error|: rminus J_a %.2e  J_b %.2e  lminus J_a %.2e  J_b %.2e\n", G::name(),
                band.name, worst[0], worst[1], worst[2], worst[3]);
  }
}

TYPED_TEST(Jacobians, InterpolateFollowsTheGeodesic) {
  using G = TypeParam;
  using GroupD = typename G::GroupD;
  for (int i = 0; i < 300; ++i) {
    const typename G::Group a = G::randomElement(this->rng);
    const typename G::Tangent tau = G::sample(this->rng, sampleAngle(this->rng, {"", 1e-6, kPi - 1e-2, false}));
    const typename G::Group b = a * G::Exp(tau);
    EXPECT_EQ(G::matrix(G::interpolate(a, b, 0.0f)), G::matrix(a));
    EXPECT_TRUE(nearMatrix(G::matrix(G::interpolate(a, b, 1.0f)), G::matrix(b), 4e-6));
    // The midpoint m is half way: a^-1 m = Exp(tau / 2), so m a^-1 m = b, and it turns by half the angle.
    const GroupD M = G::matrix(G::interpolate(a, b, 0.5f));
    const GroupD A = G::matrix(a);
    EXPECT_TRUE(nearMatrix(M * G::inverseD(A) * M, G::matrix(b), 4e-6));
    const double half = 0.5 * tau.template head<3>().template cast<double>().norm();
    EXPECT_NEAR(kelna_test::rotationAngle(A.template topLeftCorner<3, 3>(), M.template topLeftCorner<3, 3>()), half,
                1e-6);
  }
}

// Central differences of a double map f from a tangent increment to a matrix of the group,
// read back in the tangent at C = f(0) from the right: vee(C^-1 f(d)). f(d) is C Exp(J d) to first
// order, and vee ignores the identity, so J comes out with an O(h^2) error and no logarithm.
// C^-1 is the matrix inverse: the widened float elements are orthonormal only to float rounding.
template <typename G, typename F>
Eigen::Matrix<double, G::kDim, G::kDim> rightDifferenceOf(const typename G::GroupD& C, F f) {
  const typename G::GroupD C_inv = C.inverse();
  return differenceOf<G>([&](const typename G::TangentD& d) { return G::vee(typename G::GroupD(C_inv * f(d))); });
}

// The group element nearest to a float one, in double: its rotation block's polar factor
// (Newton's iteration X <- (X + X^-T) / 2, quadratic from a matrix this close to orthonormal).
template <typename GroupD>
GroupD onGroup(GroupD M) {
  Matrix3d X = M.template topLeftCorner<3, 3>();
  for (int k = 0; k < 4; ++k) X = 0.5 * (X + Matrix3d(X.inverse().transpose()));
  M.template topLeftCorner<3, 3>() = X;
  return M;
}

// Elements from every band of angles (near the identity and near pi included), points in
// [-2, 2]^3. The references act on the exact group elements nearest the float ones: the float
// rotations are orthonormal only to rounding, and the distance moves a Jacobian as much.
TYPED_TEST(Jacobians, OfActionCompositionInverseAndBetweenMatchCentralDifferences) {
  using G = TypeParam;
  using GroupD = typename G::GroupD;
  using TangentD = typename G::TangentD;
  using Jacobian = typename G::Jacobian;
  std::uniform_real_distribution<float> coordinate(-2.0f, 2.0f);
  for (const Band& band : kBands) {
    SCOPED_TRACE(band.name);
    double worst[7] = {};
    for (int i = 0; i < kSamplesPerBand; ++i) {
      // normalized() rounds the nearest rotation once: within half an ulp of the group, where
      // Exp's own rounding leaves a few ulps, which would blur the comparison.
      const typename G::Group a = G::Exp(G::sample(this->rng, sampleAngle(this->rng, band))).normalized();
      const typename G::Group b = G::randomElement(this->rng).normalized();
      Vector3f p;
      for (int k = 0; k < 3; ++k) p(k) = coordinate(this->rng);
      const GroupD A = onGroup(G::matrix(a)), B = onGroup(G::matrix(b));
      auto check = [&](int k, const auto& J, const auto& ref, double size) {
        const double error = kelna_test::maxAbsDiff(J, ref) / size;
        worst[k] = std::max(worst[k], error);
        EXPECT_LE(error, kJacobianTol) << "Jacobian " << k
                                       << " (act J_g, J_p, compose J_a, J_b, inverse, between J_a, J_b)";
      };

      typename G::ActJacobian J_g;
      Matrix3f J_p;
      EXPECT_TRUE(sameBits(G::act(a, p, &J_g, &J_p), G::actOperator(a, p)));
      EXPECT_TRUE(sameBits(G::act(a, p, nullptr, nullptr), G::actOperator(a, p)));
      const Vector3d pd = p.cast<double>();
      Eigen::Matrix<double, 3, G::kDim> ref_g;
      Matrix3d ref_p;
      const double h = 1e-6;
      for (int j = 0; j < G::kDim; ++j) {
        const TangentD step = h * TangentD::Unit(j);
        ref_g.col(j) = (G::actD(A * G::expD(step), pd) - G::actD(A * G::expD(-step), pd)) / (2.0 * h);
      }
      for (int j = 0; j < 3; ++j) {
        const Vector3d step = h * Vector3d::Unit(j);
        ref_p.col(j) = (G::actD(A, pd + step) - G::actD(A, pd - step)) / (2.0 * h);
      }
      check(0, J_g, ref_g, std::max(1.0, pd.norm()));
      check(1, J_p, ref_p, 1.0);

      Jacobian J_a, J_b;
      EXPECT_TRUE(sameBits(G::stored(G::compose(a, b, &J_a, &J_b)), G::stored(a * b)));
      EXPECT_TRUE(sameBits(G::stored(G::compose(a, b, nullptr, nullptr)), G::stored(a * b)));
      check(2, J_a, rightDifferenceOf<G>(A * B, [&](const TangentD& d) { return GroupD(A * G::expD(d) * B); }),
            G::scale(b));
      check(3, J_b, rightDifferenceOf<G>(A * B, [&](const TangentD& d) { return GroupD(A * B * G::expD(d)); }),
            1.0);

      Jacobian J_inv;
      EXPECT_TRUE(sameBits(G::stored(G::inverse(a, &J_inv)), G::stored(a.inverse())));
      EXPECT_TRUE(sameBits(G::stored(G::inverse(a, nullptr)), G::stored(a.inverse())));
      check(4, J_inv,
            rightDifferenceOf<G>(G::inverseD(A), [&](const TangentD& d) { return G::inverseD(A * G::expD(d)); }),
            G::scale(a));

      const GroupD C = G::inverseD(A) * B;
      EXPECT_TRUE(sameBits(G::stored(G::between(a, b, &J_a, &J_b)), G::stored(a.inverse() * b)));
      EXPECT_TRUE(sameBits(G::stored(G::between(a, b, nullptr, nullptr)), G::stored(a.inverse() * b)));
      check(5, J_a, rightDifferenceOf<G>(C, [&](const TangentD& d) { return GroupD(G::inverseD(A * G::expD(d)) * B); }),
            G::scale(G::between(b, a, nullptr, nullptr)));
      check(6, J_b, rightDifferenceOf<G>(C, [&](const TangentD& d) { return GroupD(G::inverseD(A) * B * G::expD(d)); }),
            1.0);

      // Each pointer alone gets the same Jacobian.
      Jacobian J_one;
      G::between(a, b, &J_one, nullptr);
      EXPECT_EQ(J_one, J_a);
      G::compose(a, b, nullptr, &J_one);
      EXPECT_EQ(J_one, Jacobian::Identity());
    }
    std::printf("%s %-18s worst |error| / scale: act %.2e %.2e  compose %.2e %.2e  inverse %.2e  between %.2e %.2e\n",
                G::name(), band.name, worst[0], worst[1], worst[2], worst[3], worst[4], worst[5], worst[6]);
  }
}

// S2: directions a given angle apart, lengths in [0.5, 2].
struct SpherePair {
  KELNA::S2 other, moved;
  Eigen::Vector2f delta;
};

SpherePair sampleSpherePair(std::mt19937& rng, float angle) {
  std::uniform_real_distribution<float> length(0.5f, 2.0f), phase(0.0f, 2.0f * static_cast<float>(kPi));
  const KELNA::S2 other(length(rng), kelna_test::randomAxis(rng));
  const float p = phase(rng);
  const Eigen::Vector2f delta = angle * Eigen::Vector2f(std::cos(p), std::sin(p));
  KELNA::S2 moved = other;
  moved.update(delta);
  return {other, moved, delta};
}

// delta from other's unit direction u to the direction of x in the basis B, in double, through
// the half-angle form t = 2 atan2(|v - u|, |v + u|) of the angle.
Eigen::Vector2d boxminusD(const Vector3d& x, const Vector3d& u, const Eigen::Matrix<double, 3, 2>& B) {
  const Vector3d v = x.normalized();
  const Vector3d axis = u.cross(v).normalized();
  const double t = 2.0 * std::atan2((v - u).norm(), (v + u).norm());
  return B.transpose() * (t * axis);
}

TEST(S2Boxminus, UndoesUpdateAndMatchesCentralDifferences) {
  std::mt19937 rng(11);
  for (const Band& band : kBands) {
    // Within 1e-3 of pi the float rounding of the moved vector already decides the axis.
    if (band.from_pi) continue;
    SCOPED_TRACE(band.name);
    double worst_delta = 0.0, worst_J = 0.0;
    for (int i = 0; i < kSamplesPerBand; ++i) {
      SpherePair p = sampleSpherePair(rng, sampleAngle(rng, band));
      Eigen::Matrix<float, 2, 3> J;
      const Eigen::Vector2f delta = p.moved.boxminus(p.other, &J);
      // update() rounds the moved vector in float, and the axis u x v / |u x v| that boxminus
      // reads back from it is conditioned as t / sin t.
      const double t = p.delta.norm();
      EXPECT_TRUE(nearVector(delta, p.delta, 1e-6 * t / std::sin(t)));

      Eigen::Matrix<float, 3, 2> Bf;
      p.other.S2_Bx(Bf);
      const Eigen::Matrix<double, 3, 2> B = Bf.cast<double>();
      const Vector3d u = p.other.vec.cast<double>().normalized(), x = p.moved.vec.cast<double>();
      // boxminus itself, at the float points: within a float rounding of the double value.
      worst_delta = std::max(worst_delta, kelna_test::maxAbsDiff(delta, boxminusD(x, u, B)));
      EXPECT_TRUE(nearVector(delta, boxminusD(x, u, B), 2.5e-7));
      Eigen::Matrix<double, 2, 3> ref;
      const double h = 1e-7;
      for (int j = 0; j < 3; ++j) {
        const Vector3d step = h * Vector3d::Unit(j);
        ref.col(j) = (boxminusD(x + step, u, B) - boxminusD(x - step, u, B)) / (2.0 * h);
      }
      // J grows as 1 / (pi - angle): relative to its size there.
      const double size = std::max(1.0, ref.cwiseAbs().maxCoeff());
      worst_J = std::max(worst_J, kelna_test::maxAbsDiff(J, ref) / size);
      EXPECT_LE(kelna_test::maxAbsDiff(J, ref), kJacobianTol * size);
    }
    std::printf("S2 %-18s worst |error|: boxminus %.2e  J (relative to max(1, |J|)) %.2e\n",
                band.name, worst_delta, worst_J);
  }
}

TEST(S2Boxminus, UpdateByTheDifferenceReachesThePoint) {
  std::mt19937 rng(12);
  std::uniform_real_distribution<float> length(0.5f, 2.0f);
  for (int i = 0; i < 1000; ++i) {
    const KELNA::S2 a(length(rng), kelna_test::randomAxis(rng));
    KELNA::S2 b(length(rng), kelna_test::randomAxis(rng));
    const Vector3d target = a.vec.cast<double>().normalized();
    if (target.dot(b.vec.cast<double>().normalized()) < -0.999) continue;
    b.update(a.boxminus(b));
    EXPECT_TRUE(nearVector(b.vec.cast<double>().normalized(), target, 1e-6));
  }
}

TEST(S2Boxminus, AtTheSamePointIsZeroWithTheJacobianOfS2NxYy) {
  struct Case {
    const char* name;
    KELNA::S2 x;
  };
  const Case cases[] = {{"unit z", KELNA::S2(1.0f, 0.0f, 0.0f, 1.0f)},
                        {"length 2.5", KELNA::S2(2.5f, 0.3f, -1.0f, 0.4f)},
                        {"second reference axis", KELNA::S2(0.7f, 1.0f, 0.1f, 0.2f)},
                        {"negative length", KELNA::S2(-1.5f, 0.2f, 0.5f, -0.9f)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KELNA::S2 x = c.x;
    Eigen::Matrix<float, 2, 3> J, N;
    EXPECT_EQ(x.boxminus(x, &J), Eigen::Vector2f::Zero());
    x.S2_Nx_yy(N);
    // S2_Nx_yy rounds in float: within an ulp of entries up to 1.4.
    EXPECT_TRUE(nearMatrix(J, N, 2e-7));
  }
  // Opposite directions: half a turn about b1.
  const KELNA::S2 up(1.0f, 0.0f, 0.0f, 1.0f), down(1.0f, 0.0f, 0.0f, -1.0f);
  EXPECT_TRUE(nearVector(down.boxminus(up), Eigen::Vector2f(static_cast<float>(kPi), 0.0f), 1e-7));
}
}  // namespace
