// Which poses best explain a graph of noisy relative-pose measurements? The maximum-likelihood
// problem of SE-Sync, sum over edges of kappa*|R_j - R_i*Rm|_F^2 + tau*|t_j - t_i - R_i*tm|^2,
// started from its chordal relaxation and refined by Levenberg-Marquardt on SE3.
// Usage: pose_graph [--double] [--from-vertices] FILE.g2o [-o OUT.g2o]
//          solve (from the file's VERTEX_SE3:QUAT poses in place of the chordal relaxation), and
//          write the optimised poses and the edges
//        pose_graph [--double] --evaluate FILE.g2o   only the objective at the file's poses
// Poses and residuals are float (SE3), or double (SE3d) with --double, which resolves the
// objective to 1e-12 of its value where float resolves 1e-6; the normal equations are double.
// Ids need not be contiguous. Each connected part of the graph is solved with its lowest id held
// where its VERTEX_SE3:QUAT line puts it (at the identity without one), which fixes the part's
// gauge freedom; a pose in no edge is left as read.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "pose_graph_problem.hpp"

template <typename Pose>  // of (vec(R), t) with respect to a twist
using Jacobian = Eigen::Matrix<Scalar<Pose>, 12, 6>;

// X*exp(w, rho) has rotation R*exp(hat(w)) and translation t + R*V(w)*rho: to first order the
// Jacobian of (vec(R), t) holds vec(R*hat(e_k)) in column k and R in the translation block.
template <typename Pose>
Jacobian<Pose> J_right(const Rotation<Pose>& R) {
  using S = Scalar<Pose>;
  Jacobian<Pose> J = Jacobian<Pose>::Zero();
  for (int k = 0; k < 3; ++k) {
    const Eigen::Matrix<S, 3, 3> dR_k =
        R.R() * Rotation<Pose>::hat(Eigen::Matrix<S, 3, 1>::Unit(k));
    J.col(k).template head<9>() = Eigen::Map<const Eigen::Matrix<S, 9, 1>>(dR_k.data());
  }
  J.template bottomRightCorner<3, 3>() = R.R();
  return J;
}

// sum_k (W*r)_k * d2(r_k)/d(delta)^2 for the part s*(vec(R), t)(X*exp(delta)) of a residual, from
// the second-order terms R*hat(w)^2/2 and R*(w x rho)/2. Gauss-Newton drops this term and then
// crawls (38 iterations on sphere2500): this problem's residuals are not small enough.
template <typename Pose>
Matrix6d curvature(const Rotation<Pose>& R, double s, const Eigen::Matrix<double, 12, 1>& Wr) {
  const Eigen::Matrix3d Rd = R.R().template cast<double>();
  const Eigen::Matrix3d A = Eigen::Map<const Eigen::Matrix3d>(Wr.data()).transpose() * Rd;
  const Eigen::Vector3d u = Rd.transpose() * Wr.tail<3>();
  Matrix6d H = Matrix6d::Zero();
  H.topLeftCorner<3, 3>() =
      s * (0.5 * (A + A.transpose()) - A.trace() * Eigen::Matrix3d::Identity());
  H.topRightCorner<3, 3>() =
      -0.5 * s * Rotation<Pose>::hat(u.template cast<Scalar<Pose>>()).template cast<double>();
  H.bottomLeftCorner<3, 3>() = H.topRightCorner<3, 3>().transpose();
  return H;
}

// Newton's equations H*delta = b for right increments of the poses that are not held, in double.
// Pose i enters through T_i*exp(d)*i_T_j = (T_i*i_T_j)*exp(Ad*d), so its blocks are those of
// R_i*Rm times Ad.
template <typename Pose>
BlockSystem linearise(const Graph<Pose>& graph, const std::vector<Pose>& T) {
  BlockSystem system(graph.block, graph.unknowns, 6, 1);
  for (const Edge<Pose>& e : graph.edges) {
    const Rotation<Pose> R_predicted = T[e.i].so3() * e.i_T_j.so3(), R_j = T[e.j].so3();
    const Eigen::Matrix<double, 6, 6> Ad = e.Ad.template cast<double>();
    // lazyProduct: for these sizes Eigen would otherwise take its large-matrix kernel.
    const Eigen::Matrix<double, 12, 6> J_i =
        -J_right<Pose>(R_predicted).template cast<double>().lazyProduct(Ad);
    const Eigen::Matrix<double, 12, 6> J_j = J_right<Pose>(R_j).template cast<double>();
    const Eigen::Matrix<double, 12, 1> w = weights(e);
    const Eigen::Matrix<double, 12, 1> Wr = w.cwiseProduct(residual(e, T).template cast<double>());
    const Eigen::Matrix<double, 12, 6> WJ_i = w.asDiagonal() * J_i, WJ_j = w.asDiagonal() * J_j;
    system.add(e.i, e.i, J_i.transpose().lazyProduct(WJ_i) +
                             Ad.transpose() * curvature<Pose>(R_predicted, -1, Wr) * Ad);
    system.add(e.i, e.j, J_i.transpose().lazyProduct(WJ_j));
    system.add(e.j, e.i, J_j.transpose().lazyProduct(WJ_i));
    system.add(e.j, e.j, J_j.transpose().lazyProduct(WJ_j) + curvature<Pose>(R_j, 1, Wr));
    system.add_rhs(e.i, -J_i.transpose() * Wr);
    system.add_rhs(e.j, -J_j.transpose() * Wr);
  }
  return system;
}

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Levenberg-Marquardt on Newton's equations, damped by Nielsen's rule, which also makes an
// indefinite H definite. Every line it prints is flushed, so a pipe shows progress as it comes.
// Returns the objective at the poses it leaves in T.
template <typename Pose>
double solve(const Graph<Pose>& graph, std::vector<Pose>* T_, double F, int* steps_) {
  using Traits = PoseTraits<Pose>;
  std::vector<Pose>& T = *T_;
  // At most this many steps, accepted or rejected: it bounds the time and the output.
  constexpr int kMaxSteps = 100;
  // Beyond this damping a step is a vanishing gradient step that the poses cannot take.
  constexpr double kMaxDamping = 1e30;
  Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> solver;
  double lambda = 1e-6, nu = 2;  // relative to the diagonal of H
  int steps = 0;
  const char* stop = nullptr;
  while (stop == nullptr) {
    Clock::time_point step_start = Clock::now();
    const BlockSystem system = linearise(graph, T);
    // F = 0, or a graph whose residuals vanish in the poses' scalar: already at the minimum.
    if (system.b.cwiseAbs().maxCoeff() == 0) {
      stop = "the gradient is zero";
      break;
    }
    Eigen::SparseMatrix<double> H = system.matrix();
    const Eigen::VectorXd H_diagonal = H.diagonal(), diagonal = H_diagonal.cwiseAbs();
    if (steps == 0) solver.analyzePattern(H);
    for (bool accepted = false; !accepted && stop == nullptr;) {
      if (steps == kMaxSteps) {
        stop = "the step limit";
        break;
      }
      if (!(lambda <= kMaxDamping)) {
        stop = "the damping limit, with no decrease";
        break;
      }
      H.diagonal() = H_diagonal + lambda * diagonal;
      solver.factorize(H);
      // No minimum to step to (or no factor at all): damp more, as far as the limit above.
      if (solver.info() != Eigen::Success || !(solver.vectorD().minCoeff() > 0)) {
        lambda *= nu;
        nu *= 2;
        continue;
      }
      const Eigen::VectorXd delta = solver.solve(system.b);
      std::vector<Pose> candidate = T;
      bool moved = false;
      for (std::size_t k = 0; k < T.size(); ++k) {
        if (graph.block[k] < 0) continue;
        candidate[k].updateRhs(delta.segment<6>(6 * graph.block[k]).template cast<Scalar<Pose>>());
        moved = moved || candidate[k].T() != T[k].T();
      }
      const double F_candidate = objective(graph.edges, candidate);
      // What the model F - 2*b.delta + delta'*H*delta promises, with (H + lambda*D)*delta = b.
      const double predicted =
          system.b.col(0).dot(delta) + lambda * delta.dot(diagonal.cwiseProduct(delta));
      accepted = F_candidate < F;
      std::cout << "iteration " << ++steps << ": objective " << Shown<Pose>{F_candidate} << " step "
                << delta.norm() << " time " << seconds_since(step_start) << " s"
                << (accepted ? "" : " (rejected)") << std::endl;
      step_start = Clock::now();
      // Stop once the model promises less than what the residuals resolve, or when a step
      // moved no pose by a rounding of its scalar.
      if (std::abs(predicted) <= (accepted ? Traits::kAccepted : Traits::kRejected) * F)
        stop = Traits::kStopResolution;
      else if (!moved)
        stop = "a step too small to move any pose";
      if (accepted) {
        const double gain = (F - F_candidate) / predicted;
        F = F_candidate;
        T.swap(candidate);
        lambda *= std::max(1.0 / 3, 1 - std::pow(2 * gain - 1, 3));
        nu = 2;
      } else {
        lambda *= nu;
        nu *= 2;
      }
    }
  }
  std::cout << "stopped: " << stop << std::endl;
  *steps_ = steps;
  return F;
}

int usage() {
  std::cerr << "usage: pose_graph [--double] [--from-vertices] FILE.g2o [-o OUT.g2o]\n"
               "       pose_graph [--double] --evaluate FILE.g2o\n";
  return 2;
}

// Everything after reading the file, with poses of type Pose; returns main's exit code.
template <typename Pose>
int run(const std::string& input, const std::string& output, bool evaluate, bool from_vertices,
        const G2oGraph& file) {
  const Graph<Pose> graph = make_graph<Pose>(file);
  std::cout << std::showpoint << input << ": " << graph.ids.size() << " poses, "
            << graph.edges.size() << " edges" << std::endl;
  describe(graph);
  std::vector<Pose> T = file_poses(file, graph);

  if (evaluate || from_vertices)
    for (std::size_t k = 0; k < T.size(); ++k)
      if (graph.vertex[k] < 0) {
        std::cerr << "pose_graph: " << input << ": pose " << graph.ids[k]
                  << " has no VERTEX_SE3:QUAT line" << std::endl;
        return 1;
      }
  if (evaluate) {
    // Every digit that tells the poses' scalar apart, so that a run of -o's output compares.
    std::cout.precision(std::numeric_limits<Scalar<Pose>>::max_digits10);
    std::cout << "objective at the file's poses " << objective(graph.edges, T) << std::endl;
    return 0;
  }

  const Clock::time_point start = Clock::now();  // the reported seconds leave out reading the file
  if (!from_vertices && !chordal_initialisation(graph, &T)) {
    std::cerr << "pose_graph: " << input << ": the chordal relaxation has no solution" << std::endl;
    return 1;
  }
  double F = objective(graph.edges, T);
  std::cout << (from_vertices ? "the file's poses" : "chordal initialisation") << ": objective "
            << Shown<Pose>{F} << " time " << seconds_since(start) << " s" << std::endl;
  if (!std::isfinite(F)) {
    std::cerr << "pose_graph: " << input
              << ": the objective overflows (weights or coordinates too large for "
              << PoseTraits<Pose>::kName << ")" << std::endl;
    return 1;
  }
  int iterations = 0;
  if (graph.unknowns > 0) F = solve(graph, &T, F, &iterations);
  std::cout << "final objective " << Shown<Pose>{F} << " iterations " << iterations << " seconds "
            << seconds_since(start) << std::endl;
  if (!output.empty() && !write_result(output, file, graph, T)) {
    std::cerr << "pose_graph: cannot write " << output << std::endl;
    return 1;
  }
  return 0;
}

int main(int argc, char** argv) {
  std::string input, output;
  bool evaluate = false, from_vertices = false, in_double = false;
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    if (arg == "-o" && k + 1 < argc && output.empty()) {
      output = argv[++k];
    } else if (arg == "--evaluate" && !evaluate) {
      evaluate = true;
    } else if (arg == "--from-vertices" && !from_vertices) {
      from_vertices = true;
    } else if (arg == "--double" && !in_double) {
      in_double = true;
    } else if (arg.empty() || arg[0] != '-' || arg == "-") {
      if (!input.empty()) return usage();
      input = arg;
    } else {
      return usage();
    }
  }
  if (input.empty() || (evaluate && (from_vertices || !output.empty()))) return usage();

  G2oGraph file;
  std::string error;
  if (!read_g2o(input, &file, &error)) {
    std::cerr << "pose_graph: " << error << std::endl;
    return 1;
  }
  if (file.edges.empty() && file.vertices.empty()) {
    std::cerr << "pose_graph: " << input << ": no VERTEX_SE3:QUAT or EDGE_SE3:QUAT lines"
              << std::endl;
    return 1;
  }
  if (file.other_lines > 0)
    std::cerr << "pose_graph: " << input << ": skipped " << file.other_lines
              << (file.other_lines == 1 ? " line" : " lines")
              << " with another tag, the first at line " << file.first_other << std::endl;
  return in_double ? run<KELNA::SE3d>(input, output, evaluate, from_vertices, file)
                   : run<KELNA::SE3>(input, output, evaluate, from_vertices, file);
}
