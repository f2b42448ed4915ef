#pragma once

// The pose-graph problem that pose_graph and pose_graph_ceres solve: the SE-Sync objective
// sum over edges of kappa*|R_j - R_i*Rm|_F^2 + tau*|t_j - t_i - R_i*tm|^2 of a g2o file's poses,
// its connected parts and their held poses, and the chordal relaxation both solvers start from.
// Templates on the pose type, SE3 or SE3d.
#include <algorithm>
#include <array>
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

inline int find_root(std::vector<int>& parent, int k) {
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
