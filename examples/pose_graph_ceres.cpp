// pose_graph's problem solved by Ceres Solver: the same g2o input, SE-Sync objective, chordal
// start, held poses and output, with each pose a 7-double block (quaternion, translation) on
// kelna's SE3dManifold and each edge kelna's analytic ChordalPoseCost; --autodiff solves it the
// way Ceres users write it without kelna (Eigen's quaternion manifold and an autodiff residual),
// for comparison. Poses and residuals are double.
// Usage: pose_graph_ceres [--autodiff] [--from-vertices] FILE.g2o [-o OUT.g2o]
#include <ceres/ceres.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "chordal_autodiff.hpp"
#include "kelna/ceres.hpp"
#include "pose_graph_problem.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Block = std::array<double, 7>;

double seconds_since(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

int usage() {
  std::cerr << "usage: pose_graph_ceres [--autodiff] [--from-vertices] FILE.g2o [-o OUT.g2o]\n";
  return 2;
}

// Each call allocates a new cost on the heap. Ceres problems own their cost functions by default
// and the options in run() leave that so, hence nothing here deletes them.
ceres::CostFunction* edge_cost(const Edge<KELNA::SE3d>& e, bool autodiff) {
  if (autodiff) return ChordalAutoDiffResidual::create(e.i_T_j.R(), e.i_T_j.t(), e.kappa, e.tau);
  return new KELNA::ChordalPoseCost(e.i_T_j, e.kappa, e.tau);
}

// Levenberg-Marquardt with a sparse Cholesky factorisation on one thread, until a step changes
// the cost by less than 1e-12 of it (what double residuals resolve) or 100 iterations.
ceres::Solver::Options solver_options() {
  ceres::Solver::Options options;
  options.linear_solver_type = ceres::SPARSE_NORMAL_CHOLESKY;
  options.max_num_iterations = 100;
  options.function_tolerance = 1e-12;
  options.gradient_tolerance = 1e-16;
  options.parameter_tolerance = 1e-14;
  options.num_threads = 1;
  return options;
}

// Returns the process's exit status: 1 when a start pose is missing, the chordal start fails or
// the output cannot be written, otherwise 0. Why the solver stopped is only printed and does not
// change the status.
int run(const std::string& input, const std::string& output, bool autodiff, bool from_vertices, const G2oGraph& file) {
  using Pose = KELNA::SE3d;
  const Graph<Pose> graph = make_graph<Pose>(file);
  std::cout << std::showpoint << input << ": " << graph.ids.size() << " poses, " << graph.edges.size() << " edges"
            << std::endl;
  describe(graph);
  // Needed even for the chordal start, which reads the held poses' values from T and overwrites
  // only the poses that have a block.
  std::vector<Pose> T = file_poses(file, graph);
  // file_poses fills a missing vertex with the identity, so a start from the file has to check for
  // gaps itself. With an edge 0-1 and a vertex line for 0 alone, pose 1 is reported here.
  if (from_vertices)
    for (std::size_t k = 0; k < T.size(); ++k)
      if (graph.vertex[k] < 0) {
        std::cerr << "pose_graph_ceres: " << input << ": pose " << graph.ids[k] << " has no VERTEX_SE3:QUAT line"
                  << std::endl;
        return 1;
      }

  // Reading the file and building the graph are not timed; both times printed below count from
  // here.
  const Clock::time_point start = Clock::now();
  if (!from_vertices && !chordal_initialisation(graph, &T)) {
    std::cerr << "pose_graph_ceres: " << input << ": the chordal relaxation has no solution" << std::endl;
    return 1;
  }
  // Evaluated by the same function before and after the solve, so the two figures compare
  // directly; Ceres's own cost carries a factor of 1/2.
  const double F = objective(graph.edges, T);
  std::cout << (from_vertices ? "the file's poses" : "chordal initialisation") << ": objective " << Shown<Pose>{F}
            << " time " << seconds_since(start) << " s" << std::endl;

  // One block per pose, lone ones included, so k indexes T, x and graph.block alike. Ceres keeps
  // pointers into x, which must not be resized while the problem lives.
  std::vector<Block> x(T.size());
  for (std::size_t k = 0; k < T.size(); ++k) KELNA::write_block(T[k], x[k].data());
  KELNA::SE3dManifold kelna_manifold;
  QuaternionTranslationManifold autodiff_manifold;
  ceres::Manifold* manifold = autodiff ? static_cast<ceres::Manifold*>(&autodiff_manifold) : &kelna_manifold;
  ceres::Problem::Options problem_options;
  // One manifold on the stack serves every block, so the problem must not delete it. Both are
  // declared before the problem and so outlive it.
  problem_options.manifold_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
  ceres::Problem problem(problem_options);
  for (const Edge<Pose>& e : graph.edges)
    problem.AddResidualBlock(edge_cost(e, autodiff), nullptr, x[e.i].data(), x[e.j].data());
  for (std::size_t k = 0; k < x.size(); ++k) {
    // Only AddResidualBlock registers blocks, so a pose in no edge is unknown to Ceres, and
    // setting a manifold on it would abort.
    if (!problem.HasParameterBlock(x[k].data())) continue;
    problem.SetManifold(x[k].data(), manifold);
    // Every pose that gets here is in an edge, so a negative block means held. Moving a whole
    // connected part leaves the objective unchanged; edges 0-1, 1-2 and 5-6 therefore hold poses 0
    // and 5 and solve 1, 2 and 6.
    if (graph.block[k] < 0) problem.SetParameterBlockConstant(x[k].data());
  }

  ceres::Solver::Summary summary;
  if (graph.unknowns > 0) ceres::Solve(solver_options(), &problem, &summary);
  // Held and lone poses keep their values in T without a round trip through a block.
  for (std::size_t k = 0; k < T.size(); ++k)
    if (graph.block[k] >= 0) T[k] = KELNA::se3d_from_block(x[k].data());
  std::cout << "stopped: " << (graph.unknowns > 0 ? summary.message : "no pose to solve") << std::endl;
  std::cout << "final objective " << Shown<Pose>{objective(graph.edges, T)} << " iterations "
            << summary.iterations.size() << " seconds " << seconds_since(start) << std::endl;
  std::cout << "ceres seconds: residuals " << summary.residual_evaluation_time_in_seconds << " jacobians "
            << summary.jacobian_evaluation_time_in_seconds << " linear solver " << summary.linear_solver_time_in_seconds
            << " total " << summary.total_time_in_seconds << std::endl;
  if (!output.empty() && !write_result(output, file, graph, T)) {
    std::cerr << "pose_graph_ceres: cannot write " << output << std::endl;
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string input, output;
  bool autodiff = false, from_vertices = false;
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    // A trailing -o without a path, or a second -o, matches no branch and ends in the usage
    // message, as a repeated flag does.
    if (arg == "-o" && k + 1 < argc && output.empty()) {
      output = argv[++k];
    } else if (arg == "--autodiff" && !autodiff) {
      autodiff = true;
    } else if (arg == "--from-vertices" && !from_vertices) {
      from_vertices = true;
    } else if (arg.empty() || arg[0] != '-' || arg == "-") {
      if (!input.empty()) return usage();
      input = arg;
    } else {
      return usage();
    }
  }
  if (input.empty()) return usage();
  google::InitGoogleLogging(argv[0]);

  G2oGraph file;
  std::string error;
  if (!read_g2o(input, &file, &error)) {
    std::cerr << "pose_graph_ceres: " << error << std::endl;
    return 1;
  }
  if (file.edges.empty() && file.vertices.empty()) {
    std::cerr << "pose_graph_ceres: " << input << ": no VERTEX_SE3:QUAT or EDGE_SE3:QUAT lines" << std::endl;
    return 1;
  }
  return run(input, output, autodiff, from_vertices, file);
}
