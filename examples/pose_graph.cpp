// Which poses best explain a graph of noisy relative-pose measurements? The maximum-likelihood
// problem of SE-Sync, sum over edges of kappa*|R_j - R_i*Rm|_F^2 + tau*|t_j - t_i - R_i*tm|^2,
// started from its chordal relaxation and refined by Levenberg-Marquardt on SE3.
// Usage: pose_graph FILE.g2o
#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include <Eigen/Dense>
#include <Eigen/SparseCholesky>

#include "kelna/se3.hpp"

using Matrix6d = Eigen::Matrix<double, 6, 6>;
using Jacobian = Eigen::Matrix<float, 12, 6>;  // of (vec(R), t) with respect to a twist
using Residual = Eigen::Matrix<float, 12, 1>;   // (vec(R_j - R_i*Rm), t_j - t_i - R_i*tm)

struct Edge {
  int i, j;
  KELNA::SE3 i_T_j;               // the measurement
  Eigen::Matrix<float, 6, 6> Ad;  // Adj(j_T_i): T_i*exp(d)*i_T_j = T_i*i_T_j*exp(Ad*d)
  double kappa, tau;  // the weights of the rotation and translation terms
};

std::vector<Edge> read_g2o(const char* path, int* poses) {
  std::vector<Edge> edges;
  std::ifstream in(path);
  std::string tag;
  for (*poses = 0; in >> tag;) {
    if (tag != "EDGE_SE3:QUAT") {
      in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
      continue;
    }
    int i, j;
    Eigen::Vector3d t;
    Eigen::Quaterniond q;
    Matrix6d info;  // translation rows and columns first, then rotation
    in >> i >> j >> t.x() >> t.y() >> t.z() >> q.x() >> q.y() >> q.z() >> q.w();
    for (int r = 0; r < 6; ++r)
      for (int c = r; c < 6; ++c) in >> info(r, c), info(c, r) = info(r, c);
    const KELNA::SE3 i_T_j(q.normalized().cast<float>(), t.cast<float>());
    edges.push_back({i, j, i_T_j, i_T_j.inverse().adjoint(),
                     1.5 / info.bottomRightCorner<3, 3>().inverse().trace(),
                     3.0 / info.topLeftCorner<3, 3>().inverse().trace()});
    *poses = std::max(*poses, std::max(i, j) + 1);
  }
  return edges;
}

// Normal equations in blocks of d unknowns per pose with x0.cols() right-hand sides. Pose 0 is
// held at x0, which fixes the graph's gauge freedom: its blocks move to the right-hand side.
struct BlockSystem {
  int d;
  Eigen::MatrixXd x0, b;
  std::vector<Eigen::Triplet<double>> H;
  BlockSystem(int poses, const Eigen::MatrixXd& x0_)
      : d(x0_.rows()), x0(x0_), b(Eigen::MatrixXd::Zero((poses - 1) * d, x0_.cols())) {}
  // H_rc += block, of which only the lower triangle is kept: SimplicialLDLT reads no more.
  template <typename Block>
  void add(int r, int c, const Eigen::MatrixBase<Block>& block) {
    if (r == 0 || r < c) return;
    const typename Block::PlainObject H_rc = block;
    if (c == 0) {
      b.middleRows((r - 1) * d, d) -= H_rc * x0;
      return;
    }
    for (int l = 0; l < d; ++l)
      for (int k = r == c ? l : 0; k < d; ++k)
        H.emplace_back((r - 1) * d + k, (c - 1) * d + l, H_rc(k, l));
  }
  template <typename Block>
  void add_rhs(int r, const Eigen::MatrixBase<Block>& b_r) {
    if (r != 0) b.middleRows((r - 1) * d, d) += b_r;
  }
  Eigen::SparseMatrix<double> matrix() const {
    Eigen::SparseMatrix<double> A(b.rows(), b.rows());
    A.setFromTriplets(H.begin(), H.end());
    return A;
  }
  Eigen::MatrixXd solve() const {
    return Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>>(matrix()).solve(b);
  }
};

// Chordal relaxation: the rotation term as linear least squares in the rows of unconstrained 3x3
// matrices, each projected to the nearest rotation; then the translations for those rotations.
std::vector<KELNA::SE3> chordal_initialisation(const std::vector<Edge>& edges, int poses) {
  BlockSystem rotations(poses, Eigen::Matrix3d::Identity());  // unknowns R_k^T, R_0 = I
  for (const Edge& e : edges) {
    const Eigen::Matrix3d Rm = e.i_T_j.R().cast<double>();
    rotations.add(e.i, e.i, e.kappa * Rm * Rm.transpose());
    rotations.add(e.j, e.j, e.kappa * Eigen::Matrix3d::Identity());
    rotations.add(e.i, e.j, -e.kappa * Rm);
    rotations.add(e.j, e.i, -e.kappa * Rm.transpose());
  }
  const Eigen::MatrixXd Rt = rotations.solve();
  std::vector<KELNA::SO3> R(1, KELNA::SO3(Eigen::Matrix3f::Identity()));
  for (int k = 1; k < poses; ++k) {
    const Eigen::Matrix3f R_k = Rt.block<3, 3>(3 * (k - 1), 0).transpose().cast<float>();
    R.push_back(KELNA::SO3(R_k).normalized());
  }

  BlockSystem translations(poses, Eigen::RowVector3d::Zero());  // unknowns t_k^T, t_0 = 0
  for (const Edge& e : edges) {
    const Eigen::RowVector3d tau_c = e.tau * (R[e.i] * e.i_T_j.t()).cast<double>().transpose();
    const Eigen::Matrix<double, 1, 1> tau(e.tau);
    translations.add(e.i, e.i, tau);
    translations.add(e.j, e.j, tau);
    translations.add(e.i, e.j, -tau);
    translations.add(e.j, e.i, -tau);
    translations.add_rhs(e.j, tau_c);
    translations.add_rhs(e.i, -tau_c);
  }
  const Eigen::MatrixXd t = translations.solve();
  std::vector<KELNA::SE3> world_T_pose(1, KELNA::SE3(R[0], Eigen::Vector3f::Zero()));
  for (int k = 1; k < poses; ++k)
    world_T_pose.emplace_back(R[k], t.row(k - 1).transpose().cast<float>());
  return world_T_pose;
}

// The edge's residual (vec(R_j - R_i*Rm), t_j - t_i - R_i*tm), in float.
Residual residual(const Edge& e, const std::vector<KELNA::SE3>& T) {
  const KELNA::SO3 R_i = T[e.i].so3();
  const Eigen::Matrix3f dR = T[e.j].R() - (R_i * e.i_T_j.so3()).R();
  Residual r;
  // t_j - t_i first: far from the origin t_i + R_i*tm would round away the residual's digits.
  r << Eigen::Map<const Eigen::Matrix<float, 9, 1>>(dR.data()),
      (T[e.j].t() - T[e.i].t()) - R_i * e.i_T_j.t();
  return r;
}

Eigen::Matrix<double, 12, 1> weights(const Edge& e) {
  Eigen::Matrix<double, 12, 1> w;
  w << Eigen::Matrix<double, 9, 1>::Constant(e.kappa), Eigen::Vector3d::Constant(e.tau);
  return w;
}

double objective(const std::vector<Edge>& edges, const std::vector<KELNA::SE3>& T) {
  double sum = 0;
  for (const Edge& e : edges) sum += residual(e, T).cast<double>().cwiseAbs2().dot(weights(e));
  return sum;
}

// X*exp(w, rho) has rotation R*exp(hat(w)) and translation t + R*V(w)*rho: to first order the
// Jacobian of (vec(R), t) holds vec(R*hat(e_k)) in column k and R in the translation block.
Jacobian J_right(const KELNA::SO3& R) {
  Jacobian J = Jacobian::Zero();
  for (int k = 0; k < 3; ++k) {
    const Eigen::Matrix3f dR_k = R.R() * KELNA::SO3::hat(Eigen::Vector3f::Unit(k));
    J.col(k).head<9>() = Eigen::Map<const Eigen::Matrix<float, 9, 1>>(dR_k.data());
  }
  J.bottomRightCorner<3, 3>() = R.R();
  return J;
}

// sum_k (W*r)_k * d2(r_k)/d(delta)^2 for the part s*(vec(R), t)(X*exp(delta)) of a residual, from
// the second-order terms R*hat(w)^2/2 and R*(w x rho)/2. Gauss-Newton drops this term and then
// crawls (38 iterations on sphere2500): this problem's residuals are not small enough.
Matrix6d curvature(const KELNA::SO3& R, double s, const Eigen::Matrix<double, 12, 1>& Wr) {
  const Eigen::Matrix3d Rd = R.R().cast<double>();
  const Eigen::Matrix3d A = Eigen::Map<const Eigen::Matrix3d>(Wr.data()).transpose() * Rd;
  const Eigen::Vector3d u = Rd.transpose() * Wr.tail<3>();
  Matrix6d H = Matrix6d::Zero();
  H.topLeftCorner<3, 3>() =
      s * (0.5 * (A + A.transpose()) - A.trace() * Eigen::Matrix3d::Identity());
  H.topRightCorner<3, 3>() = -0.5 * s * KELNA::SO3::hat(u.cast<float>()).cast<double>();
  H.bottomLeftCorner<3, 3>() = H.topRightCorner<3, 3>().transpose();
  return H;
}

// Newton's equations H*delta = b for right increments of poses 1..n-1, in double. Pose i enters
// through T_i*exp(d)*i_T_j = (T_i*i_T_j)*exp(Ad*d), so its blocks are those of R_i*Rm times Ad.
BlockSystem linearise(const std::vector<Edge>& edges, const std::vector<KELNA::SE3>& T) {
  BlockSystem system(T.size(), Eigen::Matrix<double, 6, 1>::Zero());
  for (const Edge& e : edges) {
    const KELNA::SO3 R_predicted = T[e.i].so3() * e.i_T_j.so3(), R_j = T[e.j].so3();
    const Eigen::Matrix<double, 6, 6> Ad = e.Ad.cast<double>();
    // lazyProduct: for these sizes Eigen would otherwise take its large-matrix kernel.
    const Eigen::Matrix<double, 12, 6> J_i = -J_right(R_predicted).cast<double>().lazyProduct(Ad);
    const Eigen::Matrix<double, 12, 6> J_j = J_right(R_j).cast<double>();
    const Eigen::Matrix<double, 12, 1> w = weights(e);
    const Eigen::Matrix<double, 12, 1> Wr = w.cwiseProduct(residual(e, T).cast<double>());
    const Eigen::Matrix<double, 12, 6> WJ_i = w.asDiagonal() * J_i, WJ_j = w.asDiagonal() * J_j;
    system.add(e.i, e.i, J_i.transpose().lazyProduct(WJ_i) +
                             Ad.transpose() * curvature(R_predicted, -1, Wr) * Ad);
    system.add(e.i, e.j, J_i.transpose().lazyProduct(WJ_j));
    system.add(e.j, e.i, J_j.transpose().lazyProduct(WJ_i));
    system.add(e.j, e.j, J_j.transpose().lazyProduct(WJ_j) + curvature(R_j, 1, Wr));
    system.add_rhs(e.i, -J_i.transpose() * Wr);
    system.add_rhs(e.j, -J_j.transpose() * Wr);
  }
  return system;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: pose_graph FILE.g2o\n";
    return 2;
  }
  using Clock = std::chrono::steady_clock;
  const auto seconds = [](Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
  };
  int poses = 0;
  const std::vector<Edge> edges = read_g2o(argv[1], &poses);
  if (poses < 2) {
    std::cerr << "pose_graph: no EDGE_SE3:QUAT lines in " << argv[1] << "\n";
    return 1;
  }
  std::cout << std::showpoint << argv[1] << ": " << poses << " poses, " << edges.size()
            << " edges\n";

  const Clock::time_point start = Clock::now();  // the reported seconds leave out reading the file
  std::vector<KELNA::SE3> T = chordal_initialisation(edges, poses);
  double F = objective(edges, T);
  std::cout << "chordal initialisation: objective " << F << " time " << seconds(start) << " s\n";

  // Levenberg-Marquardt on Newton's equations, damped by Nielsen's rule, which also makes an
  // indefinite H definite. It stops once the model promises less than 1e-8 of the objective, or
  // when a step fails that promised less than 1e-6, about what float residuals resolve.
  Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> solver;
  double lambda = 1e-6, nu = 2;  // relative to the diagonal of H
  int iterations = 0;
  for (bool converged = false; !converged && iterations < 100;) {
    Clock::time_point iteration_start = Clock::now();
    const BlockSystem system = linearise(edges, T);
    Eigen::SparseMatrix<double> H = system.matrix();
    const Eigen::VectorXd H_diagonal = H.diagonal(), diagonal = H_diagonal.cwiseAbs();
    if (iterations == 0) solver.analyzePattern(H);
    for (bool accepted = false; !accepted && !converged;) {
      H.diagonal() = H_diagonal + lambda * diagonal;
      solver.factorize(H);
      if (solver.vectorD().minCoeff() <= 0) {  // no minimum to step to
        lambda *= nu;
        nu *= 2;
        continue;
      }
      const Eigen::VectorXd delta = solver.solve(system.b);
      std::vector<KELNA::SE3> candidate = T;
      for (int k = 1; k < poses; ++k)
        candidate[k].updateRhs(delta.segment<6>(6 * (k - 1)).cast<float>());
      const double F_candidate = objective(edges, candidate);
      // What the model F - 2*b.delta + delta'*H*delta promises, with (H + lambda*D)*delta = b.
      const double predicted =
          system.b.col(0).dot(delta) + lambda * delta.dot(diagonal.cwiseProduct(delta));
      accepted = F_candidate < F;
      converged = std::abs(predicted) < (accepted ? 1e-8 : 1e-6) * F;
      std::cout << "iteration " << ++iterations << ": objective " << F_candidate << " step "
                << delta.norm() << " time " << seconds(iteration_start) << " s"
                << (accepted ? "\n" : " (rejected)\n");
      iteration_start = Clock::now();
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
  std::cout << "final objective " << F << " iterations " << iterations << " seconds "
            << seconds(start) << "\n";
  return 0;
}
