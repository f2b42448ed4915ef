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
#include <array>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include <Eigen/Dense>
#include <Eigen/SparseCholesky>

#include "g2o.hpp"
#include "kelna/se3.hpp"
#include "kelna/se3d.hpp"

using Matrix6d = Eigen::Matrix<double, 6, 6>;

// What the solver needs of its pose type besides the members SE3 and SE3d share.
template <typename Pose>
struct PoseTraits;
template <>
struct PoseTraits<KELNA::SE3> {
  using Rotation = KELNA::SO3;
  using Scalar = float;
  static constexpr const char* kName = "float";
  static constexpr const char* kStopResolution =
      "the predicted decrease is below float's resolution of the objective";
  // The solver stops once the model promises less than kAccepted of the objective after an
  // accepted step, or less than kRejected, about what float residuals resolve, after a rejected
  // one.
  static constexpr double kAccepted = 1e-8, kRejected = 1e-6;
};
template <>
struct PoseTraits<KELNA::SE3d> {
  using Rotation = KELNA::SO3d;
  using Scalar = double;
  static constexpr const char* kName = "double";
  static constexpr const char* kStopResolution =
      "the predicted decrease is below double's resolution of the objective";
  // The same for double residuals, with which the objective keeps 1e-12 of its value: summed
  // over 1e4 edges it is good to about 1e-14.
  static constexpr double kAccepted = 1e-14, kRejected = 1e-12;
};
template <typename Pose>
using Rotation = typename PoseTraits<Pose>::Rotation;
template <typename Pose>
using Scalar = typename PoseTraits<Pose>::Scalar;
template <typename Pose>  // of (vec(R), t) with respect to a twist
using Jacobian = Eigen::Matrix<Scalar<Pose>, 12, 6>;
template <typename Pose>  // (vec(R_j - R_i*Rm), t_j - t_i - R_i*tm)
using Residual = Eigen::Matrix<Scalar<Pose>, 12, 1>;

template <typename Pose>
struct Edge {
  int i, j;                              // dense pose indices
  Pose i_T_j;                            // the measurement
  Eigen::Matrix<Scalar<Pose>, 6, 6> Ad;  // Adj(j_T_i): T_i*exp(d)*i_T_j = T_i*i_T_j*exp(Ad*d)
  double kappa, tau;  // the weights of the rotation and translation terms
};

// The file's poses under dense indices 0..n-1 in the order of their ids, and how they are solved.
template <typename Pose>
struct Graph {
  std::vector<int> ids;           // of each pose
  std::vector<int> vertex;        // each pose's entry in G2oGraph::vertices, or -1 without one
  std::vector<Edge<Pose>> edges;
  std::vector<int> block;         // each pose's block of unknowns, or -1 when held or in no edge
  int unknowns = 0;               // blocks
  std::vector<int> held;          // one pose of each connected part that has edges: its gauge
  std::vector<int> alone;         // the poses in no edge
};

template <typename Pose>
Pose pose_from(const std::array<double, 7>& pose) {
  const Eigen::Quaterniond q(pose[6], pose[3], pose[4], pose[5]);
  return Pose(q.normalized().template cast<Scalar<Pose>>(),
              Eigen::Vector3d(pose[0], pose[1], pose[2]).template cast<Scalar<Pose>>());
}

int find_root(std::vector<int>& parent, int k) {
  while (parent[k] != k) k = parent[k] = parent[parent[k]];
  return k;
}

template <typename Pose>
Graph<Pose> make_graph(const G2oGraph& file) {
  Graph<Pose> graph;
  for (const G2oVertex& v : file.vertices) graph.ids.push_back(v.id);
  for (const G2oEdge& e : file.edges) graph.ids.insert(graph.ids.end(), {e.i, e.j});
  std::sort(graph.ids.begin(), graph.ids.end());
  graph.ids.erase(std::unique(graph.ids.begin(), graph.ids.end()), graph.ids.end());
  const auto index = [&graph](int id) {
    return int(std::lower_bound(graph.ids.begin(), graph.ids.end(), id) - graph.ids.begin());
  };
  const int n = graph.ids.size();
  graph.vertex.assign(n, -1);
  for (std::size_t k = 0; k < file.vertices.size(); ++k)
    graph.vertex[index(file.vertices[k].id)] = k;

  std::vector<int> parent(n);
  std::iota(parent.begin(), parent.end(), 0);
  std::vector<bool> in_edge(n, false);
  for (const G2oEdge& e : file.edges) {
    Matrix6d info;  // translation rows and columns first, then rotation
    for (int r = 0, k = 0; r < 6; ++r)
      for (int c = r; c < 6; ++c, ++k) info(r, c) = info(c, r) = e.information[k];
    const Pose i_T_j = pose_from<Pose>(e.i_T_j);
    const int i = index(e.i), j = index(e.j);
    graph.edges.push_back({i, j, i_T_j, i_T_j.inverse().adjoint(),
                           1.5 / info.bottomRightCorner<3, 3>().inverse().trace(),
                           3.0 / info.topLeftCorner<3, 3>().inverse().trace()});
    in_edge[i] = in_edge[j] = true;
    parent[find_root(parent, i)] = find_root(parent, j);
  }
  // Indices ascend with ids, so the first pose met of each part is its lowest id.
  graph.block.assign(n, -1);
  std::vector<bool> part_seen(n, false);
  for (int k = 0; k < n; ++k) {
    if (!in_edge[k]) {
      graph.alone.push_back(k);
      continue;
    }
    const int root = find_root(parent, k);
    if (part_seen[root]) {
      graph.block[k] = graph.unknowns++;
      continue;
    }
    part_seen[root] = true;
    graph.held.push_back(k);
  }
  return graph;
}

// The poses as the file gives them: VERTEX_SE3:QUAT lines, the identity without one.
template <typename Pose>
std::vector<Pose> file_poses(const G2oGraph& file, const Graph<Pose>& graph) {
  std::vector<Pose> T(graph.ids.size(), Pose::Identity());
  for (std::size_t k = 0; k < T.size(); ++k)
    if (graph.vertex[k] >= 0) T[k] = pose_from<Pose>(file.vertices[graph.vertex[k]].pose);
  return T;
}

// Normal equations in blocks of d unknowns per pose with `cols` right-hand sides. A held pose has
// no unknowns: its blocks times its value (the rows of `held` for that pose; zero without
// `held`) move to the right-hand side.
struct BlockSystem {
  const std::vector<int>& block;
  int d;
  const Eigen::MatrixXd* held;
  Eigen::MatrixXd b;
  std::vector<Eigen::Triplet<double>> H;
  BlockSystem(const std::vector<int>& block_, int unknowns, int d_, int cols,
              const Eigen::MatrixXd* held_ = nullptr)
      : block(block_), d(d_), held(held_), b(Eigen::MatrixXd::Zero(unknowns * d_, cols)) {}
  // H_rc += block, of which only the lower triangle is kept: SimplicialLDLT reads no more.
  template <typename Block>
  void add(int r, int c, const Eigen::MatrixBase<Block>& H_rc_) {
    const int br = block[r], bc = block[c];
    if (br < 0 || (bc >= 0 && br < bc) || (bc < 0 && held == nullptr)) return;
    const typename Block::PlainObject H_rc = H_rc_;
    if (bc < 0) {
      b.middleRows(br * d, d) -= H_rc * held->middleRows(c * d, d);
      return;
    }
    for (int l = 0; l < d; ++l)
      for (int k = br == bc ? l : 0; k < d; ++k)
        H.emplace_back(br * d + k, bc * d + l, H_rc(k, l));
  }
  template <typename Block>
  void add_rhs(int r, const Eigen::MatrixBase<Block>& b_r) {
    if (block[r] >= 0) b.middleRows(block[r] * d, d) += b_r;
  }
  Eigen::SparseMatrix<double> matrix() const {
    Eigen::SparseMatrix<double> A(b.rows(), b.rows());
    A.setFromTriplets(H.begin(), H.end());
    return A;
  }
  // Empty when the factorisation fails, which a connected part with one pose held rules out.
  Eigen::MatrixXd solve() const {
    const Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> ldlt(matrix());
    if (ldlt.info() != Eigen::Success) return Eigen::MatrixXd();
    return ldlt.solve(b);
  }
};

// Chordal relaxation: the rotation term as linear least squares in the rows of unconstrained 3x3
// matrices, each projected to the nearest rotation; then the translations for those rotations.
// The held poses keep their values from T; false if a system cannot be solved.
template <typename Pose>
bool chordal_initialisation(const Graph<Pose>& graph, std::vector<Pose>* T) {
  if (graph.unknowns == 0) return true;
  const int n = T->size();
  Eigen::MatrixXd held_R(3 * n, 3), held_t(n, 3);  // rows R_k^T and t_k^T of the held poses
  for (int k : graph.held) {
    held_R.middleRows<3>(3 * k) = (*T)[k].R().transpose().template cast<double>();
    held_t.row(k) = (*T)[k].t().transpose().template cast<double>();
  }
  BlockSystem rotations(graph.block, graph.unknowns, 3, 3, &held_R);  // unknowns R_k^T
  for (const Edge<Pose>& e : graph.edges) {
    const Eigen::Matrix3d Rm = e.i_T_j.R().template cast<double>();
    rotations.add(e.i, e.i, e.kappa * Rm * Rm.transpose());
    rotations.add(e.j, e.j, e.kappa * Eigen::Matrix3d::Identity());
    rotations.add(e.i, e.j, -e.kappa * Rm);
    rotations.add(e.j, e.i, -e.kappa * Rm.transpose());
  }
  const Eigen::MatrixXd Rt = rotations.solve();
  if (Rt.size() == 0 || !Rt.allFinite()) return false;
  std::vector<Rotation<Pose>> R;
  for (int k = 0; k < n; ++k) {
    if (graph.block[k] < 0) {
      R.push_back((*T)[k].so3());
      continue;
    }
    const Eigen::Matrix<Scalar<Pose>, 3, 3> R_k =
        Rt.block<3, 3>(3 * graph.block[k], 0).transpose().template cast<Scalar<Pose>>();
    R.push_back(Rotation<Pose>(R_k).normalized());
  }

  BlockSystem translations(graph.block, graph.unknowns, 1, 3, &held_t);  // unknowns t_k^T
  for (const Edge<Pose>& e : graph.edges) {
    const Eigen::RowVector3d tau_c =
        e.tau * (R[e.i] * e.i_T_j.t()).template cast<double>().transpose();
    const Eigen::Matrix<double, 1, 1> tau(e.tau);
    translations.add(e.i, e.i, tau);
    translations.add(e.j, e.j, tau);
    translations.add(e.i, e.j, -tau);
    translations.add(e.j, e.i, -tau);
    translations.add_rhs(e.j, tau_c);
    translations.add_rhs(e.i, -tau_c);
  }
  const Eigen::MatrixXd t = translations.solve();
  if (t.size() == 0 || !t.allFinite()) return false;
  for (int k = 0; k < n; ++k)
    if (graph.block[k] >= 0)
      (*T)[k] = Pose(R[k], t.row(graph.block[k]).transpose().template cast<Scalar<Pose>>());
  return true;
}

// The edge's residual (vec(R_j - R_i*Rm), t_j - t_i - R_i*tm), in the poses' scalar.
template <typename Pose>
Residual<Pose> residual(const Edge<Pose>& e, const std::vector<Pose>& T) {
  const Rotation<Pose> R_i = T[e.i].so3();
  const Eigen::Matrix<Scalar<Pose>, 3, 3> dR = T[e.j].R() - (R_i * e.i_T_j.so3()).R();
  Residual<Pose> r;
  // t_j - t_i first: far from the origin t_i + R_i*tm would round away the residual's digits.
  r << Eigen::Map<const Eigen::Matrix<Scalar<Pose>, 9, 1>>(dR.data()),
      (T[e.j].t() - T[e.i].t()) - R_i * e.i_T_j.t();
  return r;
}

template <typename Pose>
Eigen::Matrix<double, 12, 1> weights(const Edge<Pose>& e) {
  Eigen::Matrix<double, 12, 1> w;
  w << Eigen::Matrix<double, 9, 1>::Constant(e.kappa), Eigen::Vector3d::Constant(e.tau);
  return w;
}

template <typename Pose>
double objective(const std::vector<Edge<Pose>>& edges, const std::vector<Pose>& T) {
  double sum = 0;
  for (const Edge<Pose>& e : edges)
    sum += residual(e, T).template cast<double>().cwiseAbs2().dot(weights(e));
  return sum;
}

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

// An objective as the solver prints it, with the digits that the poses' scalar resolves: six
// (std::cout's default) in float, fifteen in double.
template <typename Pose>
struct Shown {
  double value;
};
template <typename Pose>
std::ostream& operator<<(std::ostream& out, Shown<Pose> shown) {
  const std::streamsize precision = out.precision(std::numeric_limits<Scalar<Pose>>::digits10);
  out << shown.value;
  out.precision(precision);
  return out;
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

// Tells how the file's poses fall apart, in a bounded number of lines.
template <typename Pose>
void describe(const Graph<Pose>& graph) {
  if (graph.held.size() > 1)
    std::cout << graph.held.size() << " connected parts, each solved with its lowest id held"
              << std::endl;
  if (graph.alone.empty()) return;
  constexpr std::size_t kShown = 10;
  std::cout << graph.alone.size() << (graph.alone.size() == 1 ? " pose" : " poses")
            << " in no edge, left as read:";
  for (std::size_t k = 0; k < std::min(graph.alone.size(), kShown); ++k)
    std::cout << ' ' << graph.ids[graph.alone[k]];
  std::cout << (graph.alone.size() > kShown ? " ..." : "") << std::endl;
}

// The poses with the file's ids, quaternions normalised (a solved pose's from its rotation, in
// the poses' scalar; a held or lone pose's as read), then the edges as read.
template <typename Pose>
bool write_result(const std::string& path, const G2oGraph& file, const Graph<Pose>& graph,
                  const std::vector<Pose>& T) {
  std::ofstream out(path);
  for (std::size_t k = 0; k < T.size() && out; ++k) {
    if (graph.block[k] < 0 && graph.vertex[k] >= 0) {
      write_vertex(out, file.vertices[graph.vertex[k]]);
      continue;
    }
    const Eigen::Quaternion<Scalar<Pose>> q = Eigen::Quaterniond(T[k].R().template cast<double>())
                                                  .normalized()
                                                  .template cast<Scalar<Pose>>();
    const Eigen::Matrix<Scalar<Pose>, 3, 1> t = T[k].t();
    const std::array<Scalar<Pose>, 7> pose{t.x(), t.y(), t.z(), q.x(), q.y(), q.z(), q.w()};
    write_vertex(out, graph.ids[k], pose);
  }
  for (const G2oEdge& e : file.edges) write_edge(out, e);
  out.close();
  return bool(out);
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
