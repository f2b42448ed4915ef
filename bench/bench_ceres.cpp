// One SE-Sync chordal edge evaluated by Ceres' two routes: kelna's analytic ChordalPoseCost, and
// the autodiff functor Ceres users write today. Each call returns the residual and both blocks'
// ambient Jacobians (12x7), as a Ceres solve asks for them; the *_Plus rows add Ceres' product
// with each route's own manifold's Plus Jacobians.

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "../examples/chordal_autodiff.hpp"
#include "kelna/ceres.hpp"

namespace {

using KELNA::SE3d;
using Vector6d = Eigen::Matrix<double, 6, 1>;

constexpr int kEdges = 256;

struct Edges {
  std::vector<Eigen::Matrix<double, 7, 1>> i, j;
  std::vector<std::unique_ptr<ceres::CostFunction>> analytic, autodiff;
};

SE3d random_pose(std::mt19937& g) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Vector6d xi;
  for (int k = 0; k < 6; ++k) xi[k] = (k < 3 ? 3.0 : 10.0) * u(g);
  return SE3d::Exp(xi);
}

const Edges& edges() {
  static const Edges e = [] {
    std::mt19937 g(7);
    Edges out;
    for (int k = 0; k < kEdges; ++k) {
      const SE3d a = random_pose(g), b = random_pose(g), m = random_pose(g);
      Eigen::Matrix<double, 7, 1> x;
      KELNA::write_block(a, x.data());
      out.i.push_back(x);
      KELNA::write_block(b, x.data());
      out.j.push_back(x);
      out.analytic.emplace_back(new KELNA::ChordalPoseCost(m, 4.0, 0.5));
      out.autodiff.emplace_back(ChordalAutoDiffResidual::create(m.R(), m.t(), 4.0, 0.5));
    }
    return out;
  }();
  return e;
}

// manifold, when not null, is the route's own: its Plus Jacobians turn the ambient Jacobians into
// the 12x6 ones the solver works with.
void evaluate(benchmark::State& state, const std::vector<std::unique_ptr<ceres::CostFunction>>& costs,
              const ceres::Manifold* manifold) {
  const Edges& e = edges();
  Eigen::Matrix<double, 12, 1> r;
  Eigen::Matrix<double, 12, 7, Eigen::RowMajor> J_i, J_j;
  Eigen::Matrix<double, 7, 6, Eigen::RowMajor> P_i, P_j;
  Eigen::Matrix<double, 12, 6, Eigen::RowMajor> local_i, local_j;
  int k = 0;
  for (auto _ : state) {
    const double* parameters[2] = {e.i[k].data(), e.j[k].data()};
    double* jacobians[2] = {J_i.data(), J_j.data()};
    costs[k]->Evaluate(parameters, r.data(), jacobians);
    if (manifold) {
      manifold->PlusJacobian(e.i[k].data(), P_i.data());
      manifold->PlusJacobian(e.j[k].data(), P_j.data());
      local_i.noalias() = J_i * P_i;
      local_j.noalias() = J_j * P_j;
      benchmark::DoNotOptimize(local_i.data());
      benchmark::DoNotOptimize(local_j.data());
    }
    benchmark::DoNotOptimize(r.data());
    benchmark::DoNotOptimize(J_i.data());
    benchmark::DoNotOptimize(J_j.data());
    k = (k + 1) % kEdges;
  }
}

void BM_Ceres_Chordal_kelna(benchmark::State& state) { evaluate(state, edges().analytic, nullptr); }
void BM_Ceres_Chordal_AutoDiff(benchmark::State& state) { evaluate(state, edges().autodiff, nullptr); }
void BM_Ceres_Chordal_kelna_Plus(benchmark::State& state) {
  const KELNA::SE3dManifold manifold;
  evaluate(state, edges().analytic, &manifold);
}
void BM_Ceres_Chordal_AutoDiff_Plus(benchmark::State& state) {
  const QuaternionTranslationManifold manifold;
  evaluate(state, edges().autodiff, &manifold);
}
BENCHMARK(BM_Ceres_Chordal_kelna);
BENCHMARK(BM_Ceres_Chordal_AutoDiff);
BENCHMARK(BM_Ceres_Chordal_kelna_Plus);
BENCHMARK(BM_Ceres_Chordal_AutoDiff_Plus);

}  // namespace
