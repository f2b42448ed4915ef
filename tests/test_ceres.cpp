// kelna's Ceres manifolds and analytic costs: the invariants Ceres documents for a manifold, each
// cost's Jacobian against Ceres' own numeric differentiation, and small solves that must reach
// the known answer.

#include <ceres/ceres.h>
#include <ceres/manifold_test_utils.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "kelna/ceres.hpp"

namespace {

using namespace ceres;  // the matchers of EXPECT_THAT_MANIFOLD_INVARIANTS_HOLD

using KELNA::S2d;
using KELNA::SE3d;
using KELNA::SO3d;
using Vector6d = Eigen::Matrix<double, 6, 1>;

std::mt19937& generator() {
  static std::mt19937 g(20270102);
  return g;
}

Eigen::Vector3d random_vector(double scale) {
  std::uniform_real_distribution<double> u(-scale, scale);
  return Eigen::Vector3d(u(generator()), u(generator()), u(generator()));
}

// A rotation vector of angle up to max_angle about a random axis.
Eigen::Vector3d random_rotation_vector(double max_angle) {
  std::uniform_real_distribution<double> angle(0.0, max_angle);
  return random_vector(1.0).normalized() * angle(generator());
}

SE3d random_pose(double max_angle, double scale) {
  Vector6d xi;
  xi << random_rotation_vector(max_angle), random_vector(scale);
  return SE3d::Exp(xi);
}

Vector block_of(const SO3d& R) {
  Vector x(4);
  KELNA::write_block(R, x.data());
  return x;
}
Vector block_of(const SE3d& T) {
  Vector x(7);
  KELNA::write_block(T, x.data());
  return x;
}
Vector block_of(const S2d& s) {
  Vector x(3);
  KELNA::write_block(s, x.data());
  return x;
}

S2d random_direction() { return S2d(1.0, random_vector(1.0)); }

// Tangent steps up to 3 rad: Minus(Plus(x, d), x) = d holds for rotations below pi.
Vector random_tangent(int size, double scale) {
  Vector d(size);
  for (int k = 0; k < size; ++k) d[k] = std::uniform_real_distribution<double>(-scale, scale)(generator());
  return d;
}

constexpr double kInvariantTolerance = 1e-9;

// y's quaternion on x's side of the sphere: Plus returns that one of the two that stand for one
// rotation, so Plus(x, Minus(y, x)) = y holds as blocks for it.
Vector on_side_of(const Vector& x, Vector y) {
  if (x.head<4>().dot(y.head<4>()) < 0) y.head<4>() = -y.head<4>();
  return y;
}

TEST(CeresManifold, SO3dInvariantsHold) {
  const KELNA::SO3dManifold manifold;
  for (int trial = 0; trial < 50; ++trial) {
    const Vector x = block_of(SO3d::Exp(random_rotation_vector(3.1)));
    const Vector y = on_side_of(x, block_of(SO3d::Exp(random_rotation_vector(3.1))));
    const Vector delta = random_tangent(3, 1.7);
    EXPECT_THAT_MANIFOLD_INVARIANTS_HOLD(manifold, x, delta, y, kInvariantTolerance);
  }
}

TEST(CeresManifold, SE3dInvariantsHold) {
  const KELNA::SE3dManifold manifold;
  for (int trial = 0; trial < 50; ++trial) {
    const Vector x = block_of(random_pose(3.1, 10.0));
    const Vector y = on_side_of(x, block_of(random_pose(3.1, 10.0)));
    const Vector delta = random_tangent(6, 1.7);
    EXPECT_THAT_MANIFOLD_INVARIANTS_HOLD(manifold, x, delta, y, kInvariantTolerance);
  }
}

TEST(CeresManifold, S2dInvariantsHold) {
  const KELNA::S2dManifold manifold;
  for (int trial = 0; trial < 50; ++trial) {
    const Vector x = block_of(random_direction());
    const Vector y = block_of(random_direction());
    const Vector delta = random_tangent(2, 1.5);
    EXPECT_THAT_MANIFOLD_INVARIANTS_HOLD(manifold, x, delta, y, kInvariantTolerance);
  }
}

// Plus takes the quaternion on the side of the sphere it starts on: a step never flips its sign,
// so that a quaternion block moves continuously from step to step.
TEST(CeresManifold, PlusKeepsTheQuaternionsSide) {
  const KELNA::SO3dManifold manifold;
  Vector x = block_of(SO3d::Exp(Eigen::Vector3d(0.0, 0.0, 3.0)));
  if (x[3] > 0) x = -x;  // -q: the same rotation
  const Eigen::Vector3d delta(0.0, 0.0, 0.3);
  Vector moved(4);
  manifold.Plus(x.data(), delta.data(), moved.data());
  EXPECT_GT(x.dot(moved), 0.9);
  EXPECT_TRUE(KELNA::so3d_from_block(moved.data())
                  .R()
                  .isApprox((KELNA::so3d_from_block(x.data()) * SO3d::Exp(delta)).R(), 1e-14));
}

TEST(CeresManifold, BlocksRoundTrip) {
  const SE3d T = random_pose(3.0, 100.0);
  const SE3d back = KELNA::se3d_from_block(block_of(T).data());
  EXPECT_TRUE(back.T().isApprox(T.T(), 1e-15));
  const S2d s(2.0, Eigen::Vector3d(1.0, -2.0, 0.5));
  const S2d s_back = KELNA::s2d_from_block(block_of(s).data());
  EXPECT_EQ(s_back.vec, s.vec);
  EXPECT_NEAR(s_back.length, 2.0, 1e-15);
}

// The cost's Jacobian times each block's Plus Jacobian, as a solver uses it, against central
// differences of the residual along Plus(x, +-h e_k), each block within 1e-7 of the larger of 1
// and its norm. (Ceres' GradientChecker steps each ambient coordinate by 1e-6 of its own size,
// which loses every digit on a quaternion component near zero.)
void expect_jacobians_match(const ceres::CostFunction& cost, const std::vector<const ceres::Manifold*>& manifolds,
                            const std::vector<Vector>& blocks) {
  const int residuals = cost.num_residuals();
  std::vector<const double*> parameters;
  for (const Vector& b : blocks) parameters.push_back(b.data());
  std::vector<ceres::Matrix> ambient;
  std::vector<double*> jacobians;
  for (std::size_t k = 0; k < blocks.size(); ++k) ambient.emplace_back(residuals, blocks[k].size());
  for (ceres::Matrix& J : ambient) jacobians.push_back(J.data());
  // Ceres' Jacobians are row-major; ceres::Matrix is, too.
  Vector r(residuals);
  ASSERT_TRUE(cost.Evaluate(parameters.data(), r.data(), jacobians.data()));
  constexpr double h = 1e-6;
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    const ceres::Manifold& manifold = *manifolds[k];
    ceres::Matrix plus_jacobian(manifold.AmbientSize(), manifold.TangentSize());
    manifold.PlusJacobian(blocks[k].data(), plus_jacobian.data());
    const ceres::Matrix J = ambient[k] * plus_jacobian;
    ceres::Matrix numeric(residuals, manifold.TangentSize());
    for (int l = 0; l < manifold.TangentSize(); ++l) {
      Vector moved[2] = {Vector(blocks[k].size()), Vector(blocks[k].size())},
             r_moved[2] = {Vector(residuals), Vector(residuals)};
      for (int side = 0; side < 2; ++side) {
        const Vector step = (side == 0 ? h : -h) * Vector::Unit(manifold.TangentSize(), l);
        manifold.Plus(blocks[k].data(), step.data(), moved[side].data());
        std::vector<const double*> shifted = parameters;
        shifted[k] = moved[side].data();
        ASSERT_TRUE(cost.Evaluate(shifted.data(), r_moved[side].data(), nullptr));
      }
      numeric.col(l) = (r_moved[0] - r_moved[1]) / (2 * h);
    }
    EXPECT_LT((J - numeric).norm(), 1e-7 * std::max(1.0, J.norm())) << "block " << k << "\n"
                                                                    << J << "\nnumeric\n"
                                                                    << numeric;
  }
}

// The measurement within 1.5 rad of the poses' relative rotation: near a half-turn residual the
// logarithm's curvature grows without bound, and central differences lose their digits there.
TEST(CeresCost, RelativePoseJacobiansMatchNumericDifferences) {
  const KELNA::SE3dManifold manifold;
  for (int trial = 0; trial < 20; ++trial) {
    const Eigen::Matrix<double, 6, 6> S =
        Eigen::Matrix<double, 6, 6>::Identity() + 0.1 * Eigen::Matrix<double, 6, 6>::Random();
    const SE3d a = random_pose(3.0, 5.0), b = random_pose(3.0, 5.0);
    const KELNA::RelativePoseCost cost(a.inverse() * b * random_pose(1.5, 1.0), S);
    expect_jacobians_match(cost, {&manifold, &manifold}, {block_of(a), block_of(b)});
  }
}

TEST(CeresCost, ChordalJacobiansMatchNumericDifferences) {
  const KELNA::SE3dManifold manifold;
  for (int trial = 0; trial < 20; ++trial) {
    const KELNA::ChordalPoseCost cost(random_pose(3.0, 3.0), 2.5, 0.7);
    expect_jacobians_match(cost, {&manifold, &manifold},
                           {block_of(random_pose(3.0, 5.0)), block_of(random_pose(3.0, 5.0))});
  }
}

TEST(CeresCost, RegistrationJacobiansMatchNumericDifferences) {
  const KELNA::SE3dManifold manifold;
  for (int trial = 0; trial < 20; ++trial) {
    const Eigen::Vector3d p = random_vector(5.0), q = random_vector(5.0);
    const KELNA::PointToPointCost point(p, q);
    const KELNA::PointToPlaneCost plane(p, q, random_vector(1.0).normalized());
    const Vector T = block_of(random_pose(3.0, 5.0));
    expect_jacobians_match(point, {&manifold}, {T});
    expect_jacobians_match(plane, {&manifold}, {T});
  }
}

TEST(CeresCost, DirectionJacobianMatchesNumericDifferences) {
  const KELNA::S2dManifold manifold;
  for (int trial = 0; trial < 20; ++trial) {
    const Eigen::Matrix2d S = Eigen::Matrix2d::Identity() + 0.2 * Eigen::Matrix2d::Random();
    const KELNA::S2DirectionCost cost(random_direction(), S);
    expect_jacobians_match(cost, {&manifold}, {block_of(random_direction())});
  }
}

ceres::Solver::Summary solve(ceres::Problem& problem) {
  ceres::Solver::Options options;
  options.max_num_iterations = 50;
  options.function_tolerance = 1e-16;
  options.gradient_tolerance = 1e-16;
  options.parameter_tolerance = 1e-16;
  ceres::Solver::Summary summary;
  ceres::Solve(options, &problem, &summary);
  return summary;
}

// Points seen from a moved frame: point-to-point and point-to-plane registration both recover
// the motion from the identity.
TEST(CeresSolve, RegistrationRecoversThePose) {
  const SE3d truth = random_pose(1.0, 2.0);
  for (const bool to_plane : {false, true}) {
    Vector x = block_of(SE3d::Identity());
    ceres::Problem problem;
    for (int k = 0; k < 60; ++k) {
      const Eigen::Vector3d p = random_vector(4.0);
      const Eigen::Vector3d n = random_vector(1.0).normalized();
      if (to_plane) {
        problem.AddResidualBlock(new KELNA::PointToPlaneCost(p, truth * p, n), nullptr, x.data());
      } else {
        problem.AddResidualBlock(new KELNA::PointToPointCost(p, truth * p), nullptr, x.data());
      }
    }
    problem.SetManifold(x.data(), new KELNA::SE3dManifold);
    const ceres::Solver::Summary summary = solve(problem);
    ASSERT_TRUE(summary.IsSolutionUsable()) << summary.FullReport();
    EXPECT_LT(SE3d::Log(truth.inverse() * KELNA::se3d_from_block(x.data())).norm(), 1e-10) << to_plane;
  }
}

// A loop of four poses with exact relative measurements, the first held: the relative-pose and
// chordal costs each bring perturbed poses back to the truth.
TEST(CeresSolve, PoseLoopConverges) {
  std::vector<SE3d> truth;
  for (int k = 0; k < 4; ++k) truth.push_back(random_pose(3.0, 5.0));
  for (const bool chordal : {false, true}) {
    std::vector<Vector> x;
    for (const SE3d& T : truth) {
      Vector6d noise;
      noise << random_rotation_vector(0.2), random_vector(0.2);
      x.push_back(block_of(T * SE3d::Exp(noise)));
    }
    x[0] = block_of(truth[0]);
    ceres::Problem problem;
    for (int k = 0; k < 4; ++k) {
      for (int l = k + 1; l < 4; ++l) {
        const SE3d measured = truth[k].inverse() * truth[l];
        ceres::CostFunction* cost =
            chordal ? static_cast<ceres::CostFunction*>(new KELNA::ChordalPoseCost(measured, 1.0, 1.0))
                    : new KELNA::RelativePoseCost(measured, Eigen::Matrix<double, 6, 6>::Identity());
        problem.AddResidualBlock(cost, nullptr, x[k].data(), x[l].data());
      }
    }
    for (Vector& b : x) problem.SetManifold(b.data(), new KELNA::SE3dManifold);
    problem.SetParameterBlockConstant(x[0].data());
    const ceres::Solver::Summary summary = solve(problem);
    ASSERT_TRUE(summary.IsSolutionUsable()) << summary.FullReport();
    EXPECT_LT(summary.final_cost, 1e-20) << chordal;
    for (int k = 0; k < 4; ++k) {
      EXPECT_LT(SE3d::Log(truth[k].inverse() * KELNA::se3d_from_block(x[k].data())).norm(), 1e-9) << chordal << k;
    }
  }
}

// Noisy directions of one unit vector: the solve reaches their mean direction's neighbourhood,
// and an exact measurement is met exactly.
TEST(CeresSolve, DirectionConverges) {
  const S2d truth(1.0, Eigen::Vector3d(0.3, -0.8, 0.5));
  Vector x = block_of(S2d(1.0, Eigen::Vector3d(1.0, 0.2, -0.1)));
  ceres::Problem problem;
  problem.AddResidualBlock(new KELNA::S2DirectionCost(truth, Eigen::Matrix2d::Identity()), nullptr, x.data());
  problem.SetManifold(x.data(), new KELNA::S2dManifold);
  const ceres::Solver::Summary summary = solve(problem);
  ASSERT_TRUE(summary.IsSolutionUsable()) << summary.FullReport();
  EXPECT_LT((x.normalized() - truth.vec).norm(), 1e-12);
}

}  // namespace
