#pragma once

// kelna's double classes as Ceres Solver parameter blocks and analytic costs (Ceres 2.1 or later).
// Header-only: include it in a target that links Ceres::ceres; libkelna itself does not use Ceres.
//
// Parameter blocks, every one plain doubles in this order:
//   SO3d  4 doubles  the unit quaternion (x, y, z, w), Eigen::Quaterniond's coeffs() order;
//   SE3d  7 doubles  the quaternion (x, y, z, w), then the translation (x, y, z), the order of a
//                    g2o VERTEX_SE3:QUAT line after its translation is moved behind;
//   S2d   3 doubles  the point vec (its length is the sphere's radius).
// Every manifold perturbs on the right, x [+] d = x * Exp(d) with d rotation first, as kelna's
// updateRhs, and S2d by its own update(). A cost's ambient Jacobian J_t * Minus' Jacobian, with J_t
// the Jacobian with respect to that right perturbation, so that Ceres' product with Plus' Jacobian
// gives J_t back exactly where the quaternion has unit norm (Plus keeps it so).

#include <ceres/manifold.h>
#include <ceres/sized_cost_function.h>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <cmath>

#include "kelna/s2d.hpp"
#include "kelna/se3d.hpp"
#include "kelna/so3d.hpp"

namespace KELNA {

namespace ceres_blocks {

template <int Rows, int Cols>
using RowMajor = Eigen::Matrix<double, Rows, Cols, Cols == 1 ? Eigen::ColMajor : Eigen::RowMajor>;

// The quaternion of a block, as stored: Eigen's (x, y, z, w).
inline Eigen::Quaterniond quaternion(const double* block) {
  return Eigen::Quaterniond(block[3], block[0], block[1], block[2]);
}

// The same, scaled to unit norm.
inline Eigen::Quaterniond unit_quaternion(const double* block) { return quaternion(block).normalized(); }

inline void write_quaternion(const Eigen::Quaterniond& q, double* block) {
  Eigen::Map<Eigen::Vector4d>{block} = q.coeffs();
}

// The quaternion of R on q's side of the sphere, so that a step of Plus never jumps to -q.
inline Eigen::Quaterniond quaternion_near(const SO3d& R, const Eigen::Quaterniond& q) {
  Eigen::Quaterniond r = R.quaternion();
  if (r.dot(q) < 0) r.coeffs() = -r.coeffs();
  return r;
}

// d(q * Exp(d))/dd at d = 0 in (x, y, z, w) rows: q * (d/2, 0) = ((w I + hat(v)) d, -v . d) / 2.
inline RowMajor<4, 3> quaternion_plus_jacobian(const Eigen::Quaterniond& q) {
  RowMajor<4, 3> J;
  J.topRows<3>() = 0.5 * (q.w() * Eigen::Matrix3d::Identity() + SO3d::hat(q.vec()));
  J.row(3) = -0.5 * q.vec().transpose();
  return J;
}

// 4 J^T of the Plus Jacobian J: J^T J = |q|^2 I / 4, so their product is the identity at |q| = 1.
inline RowMajor<3, 4> quaternion_minus_jacobian(const Eigen::Quaterniond& q) {
  return 4.0 * quaternion_plus_jacobian(q).transpose();
}

}  // namespace ceres_blocks

/// The rotation of a 4-double block (x, y, z, w): SO3d of the quaternion scaled to unit norm, so
/// that everything read from a block is constant along the quaternion's own direction, as the
/// Jacobians (of the unit sphere's tangent) assume; Ceres' numeric checks step off the sphere.
inline SO3d so3d_from_block(const double* block) { return SO3d(ceres_blocks::unit_quaternion(block)); }
/// Writes R's unit quaternion into a 4-double block, (x, y, z, w), w of either sign.
inline void write_block(const SO3d& R, double* block) { ceres_blocks::write_quaternion(R.quaternion(), block); }
/// The pose of a 7-double block (qx, qy, qz, qw, tx, ty, tz), its quaternion scaled to unit norm.
inline SE3d se3d_from_block(const double* block) {
  return SE3d(ceres_blocks::unit_quaternion(block), Eigen::Map<const Eigen::Vector3d>(block + 4));
}
/// Writes T into a 7-double block: its unit quaternion (x, y, z, w), then its translation.
inline void write_block(const SE3d& T, double* block) {
  ceres_blocks::write_quaternion(T.quaternion(), block);
  Eigen::Map<Eigen::Vector3d>{block + 4} = T.t();
}
/// The point of a 3-double block: vec as stored, length its norm.
inline S2d s2d_from_block(const double* block) {
  const Eigen::Map<const Eigen::Vector3d> v(block);
  S2d s(v.norm(), v);
  s.vec = v;  // exactly the block, not its renormalised copy
  return s;
}
/// Writes s.vec into a 3-double block.
inline void write_block(const S2d& s, double* block) { Eigen::Map<Eigen::Vector3d>{block} = s.vec; }

/// SO3d on a quaternion block: Plus(q, d) = q * Exp(d) (the quaternion of R(q) * SO3d::Exp(d), on
/// q's side), Minus(p, q) = SO3d::Log(R(q)^-1 * R(p)).
class SO3dManifold final : public ceres::Manifold {
 public:
  int AmbientSize() const override { return 4; }
  int TangentSize() const override { return 3; }
  bool Plus(const double* x, const double* delta, double* x_plus_delta) const override {
    const Eigen::Quaterniond q = ceres_blocks::quaternion(x);
    const SO3d R = so3d_from_block(x) * SO3d::Exp(Eigen::Map<const Eigen::Vector3d>(delta));
    ceres_blocks::write_quaternion(ceres_blocks::quaternion_near(R, q), x_plus_delta);
    return true;
  }
  bool PlusJacobian(const double* x, double* jacobian) const override {
    Eigen::Map<ceres_blocks::RowMajor<4, 3>>{jacobian} =
        ceres_blocks::quaternion_plus_jacobian(ceres_blocks::quaternion(x));
    return true;
  }
  bool Minus(const double* y, const double* x, double* y_minus_x) const override {
    Eigen::Map<Eigen::Vector3d>{y_minus_x} = SO3d::rminus(so3d_from_block(y), so3d_from_block(x));
    return true;
  }
  bool MinusJacobian(const double* x, double* jacobian) const override {
    Eigen::Map<ceres_blocks::RowMajor<3, 4>>{jacobian} =
        ceres_blocks::quaternion_minus_jacobian(ceres_blocks::quaternion(x));
    return true;
  }
};

/// SE3d on a (quaternion, translation) block: Plus(T, d) = T * SE3d::Exp(d), d = (w, rho) rotation
/// first, Minus(S, T) = SE3d::Log(T^-1 * S). At d = 0 the quaternion moves by its Plus Jacobian in
/// w and the translation by R in rho.
class SE3dManifold final : public ceres::Manifold {
 public:
  int AmbientSize() const override { return 7; }
  int TangentSize() const override { return 6; }
  bool Plus(const double* x, const double* delta, double* x_plus_delta) const override {
    const Eigen::Quaterniond q = ceres_blocks::quaternion(x);
    const SE3d T = se3d_from_block(x) * SE3d::Exp(Eigen::Map<const Eigen::Matrix<double, 6, 1>>(delta));
    ceres_blocks::write_quaternion(ceres_blocks::quaternion_near(T.so3(), q), x_plus_delta);
    Eigen::Map<Eigen::Vector3d>{x_plus_delta + 4} = T.t();
    return true;
  }
  bool PlusJacobian(const double* x, double* jacobian) const override {
    const Eigen::Quaterniond q = ceres_blocks::quaternion(x);
    Eigen::Map<ceres_blocks::RowMajor<7, 6>> J(jacobian);
    J.setZero();
    J.topLeftCorner<4, 3>() = ceres_blocks::quaternion_plus_jacobian(q);
    J.bottomRightCorner<3, 3>() = q.toRotationMatrix();
    return true;
  }
  bool Minus(const double* y, const double* x, double* y_minus_x) const override {
    Eigen::Map<Eigen::Matrix<double, 6, 1>>{y_minus_x} = SE3d::rminus(se3d_from_block(y), se3d_from_block(x));
    return true;
  }
  bool MinusJacobian(const double* x, double* jacobian) const override {
    Eigen::Map<ceres_blocks::RowMajor<6, 7>>{jacobian} = minus_jacobian(x);
    return true;
  }
  /// The Minus Jacobian at the block x, [4 P_q^T 0; 0 R^T]: the factor an analytic cost puts after
  /// its Jacobian with respect to the right perturbation.
  static ceres_blocks::RowMajor<6, 7> minus_jacobian(const double* x) {
    const Eigen::Quaterniond q = ceres_blocks::quaternion(x);
    ceres_blocks::RowMajor<6, 7> M;
    M.setZero();
    M.topLeftCorner<3, 4>() = ceres_blocks::quaternion_minus_jacobian(q);
    M.bottomRightCorner<3, 3>() = q.toRotationMatrix().transpose();
    return M;
  }
};

/// S2d on its 3-double vec: Plus(x, d) = x.update(d), Minus(y, x) = y.boxminus(x), with the Plus
/// Jacobian S2_Mx at d = 0 and the Minus Jacobian S2_Nx_yy, inverse to each other on the sphere.
class S2dManifold final : public ceres::Manifold {
 public:
  int AmbientSize() const override { return 3; }
  int TangentSize() const override { return 2; }
  bool Plus(const double* x, const double* delta, double* x_plus_delta) const override {
    S2d s = s2d_from_block(x);
    s.update(Eigen::Map<const Eigen::Vector2d>(delta));
    write_block(s, x_plus_delta);
    return true;
  }
  bool PlusJacobian(const double* x, double* jacobian) const override {
    Eigen::Matrix<double, 3, 2> J;
    s2d_from_block(x).S2_Mx(J, Eigen::Vector2d::Zero());
    Eigen::Map<ceres_blocks::RowMajor<3, 2>>{jacobian} = J;
    return true;
  }
  bool Minus(const double* y, const double* x, double* y_minus_x) const override {
    Eigen::Map<Eigen::Vector2d>{y_minus_x} = s2d_from_block(y).boxminus(s2d_from_block(x));
    return true;
  }
  bool MinusJacobian(const double* x, double* jacobian) const override {
    Eigen::Matrix<double, 2, 3> N;
    s2d_from_block(x).S2_Nx_yy(N);
    Eigen::Map<ceres_blocks::RowMajor<2, 3>>{jacobian} = N;
    return true;
  }
};

/// The relative-pose residual r = S * Log(Z^-1 * a^-1 * b) of a measured relative pose Z = a_T_b,
/// weighted by a square-root information matrix S (twist order, rotation first). Blocks: a and b,
/// 7 doubles each. Jacobians from SE3d::between and SE3d::rminus: with E = a^-1 b and
/// tau = rminus(E, Z), dr/dd_a = -S Jr_inv(tau) Ad(b^-1 a) and dr/dd_b = S Jr_inv(tau).
class RelativePoseCost final : public ceres::SizedCostFunction<6, 7, 7> {
 public:
  RelativePoseCost(const SE3d& a_T_b, const Eigen::Matrix<double, 6, 6>& sqrt_information)
      : measured_(a_T_b), sqrt_information_(sqrt_information) {}

  bool Evaluate(double const* const* parameters, double* residuals, double** jacobians) const override {
    const SE3d a = se3d_from_block(parameters[0]), b = se3d_from_block(parameters[1]);
    const bool wanted = jacobians != nullptr;
    Eigen::Matrix<double, 6, 6> J_E_a, J_tau_E;
    const SE3d E = SE3d::between(a, b, wanted ? &J_E_a : nullptr);
    const Eigen::Matrix<double, 6, 1> tau = SE3d::rminus(E, measured_, wanted ? &J_tau_E : nullptr);
    Eigen::Map<Eigen::Matrix<double, 6, 1>>{residuals} = sqrt_information_ * tau;
    if (!wanted) return true;
    const Eigen::Matrix<double, 6, 6> J_b = sqrt_information_ * J_tau_E;  // E's J_out_b is I
    if (jacobians[0]) {
      Eigen::Map<ceres_blocks::RowMajor<6, 7>>{jacobians[0]} =
          (J_b * J_E_a) * SE3dManifold::minus_jacobian(parameters[0]);
    }
    if (jacobians[1]) {
      Eigen::Map<ceres_blocks::RowMajor<6, 7>>{jacobians[1]} = J_b * SE3dManifold::minus_jacobian(parameters[1]);
    }
    return true;
  }

 private:
  SE3d measured_;
  Eigen::Matrix<double, 6, 6> sqrt_information_;
};

/// The chordal residual of SE-Sync's pose-graph objective for a measured i_T_j = (Rm, tm):
/// r = (sqrt(kappa) vec(R_j - R_i Rm), sqrt(tau) (t_j - t_i - R_i tm)), 12 values, so that twice
/// Ceres' cost 1/2 |r|^2 is kappa |R_j - R_i Rm|_F^2 + tau |t_j - t_i - R_i tm|^2. Blocks: pose i
/// and pose j, 7 doubles each. The Jacobians are SO3d::act's, -R hat(p) for each rotated vector p
/// (Rm's columns, tm, the unit vectors for R_j), written as -hat(R p) R: then the ambient Jacobian
/// of a rotation row is a cross product with the columns of R times the quaternion's Minus
/// Jacobian, and that of a translation row is +-sqrt(tau) I, since the residual is linear in t.
class ChordalPoseCost final : public ceres::SizedCostFunction<12, 7, 7> {
 public:
  ChordalPoseCost(const SE3d& i_T_j, double kappa, double tau)
      : Rm_(i_T_j.so3()), tm_(i_T_j.t()), sqrt_kappa_(std::sqrt(kappa)), sqrt_tau_(std::sqrt(tau)) {}

  bool Evaluate(double const* const* parameters, double* residuals, double** jacobians) const override {
    const Eigen::Quaterniond q_i = ceres_blocks::unit_quaternion(parameters[0]);
    const Eigen::Quaterniond q_j = ceres_blocks::unit_quaternion(parameters[1]);
    const SO3d R_i(q_i), R_j(q_j);
    const Eigen::Map<const Eigen::Vector3d> t_i(parameters[0] + 4), t_j(parameters[1] + 4);
    const Eigen::Matrix3d R_i_Rm = (R_i * Rm_).R(), R_j_matrix = R_j.R();
    const Eigen::Vector3d R_i_tm = R_i * tm_;
    Eigen::Map<Eigen::Matrix<double, 12, 1>> r(residuals);
    r.head<9>() =
        sqrt_kappa_ * Eigen::Map<const Eigen::Matrix<double, 9, 1>>(Eigen::Matrix3d(R_j_matrix - R_i_Rm).data());
    // t_j - t_i first: far from the origin t_i + R_i tm would round away the residual's digits.
    r.tail<3>() = sqrt_tau_ * ((t_j - t_i) - R_i_tm);
    if (jacobians == nullptr) return true;
    if (jacobians[0]) {
      // d(-R_i p)/d(w_i) = R_i hat(p) = hat(R_i p) R_i for p = Rm's column c, and for tm.
      const Eigen::Matrix<double, 3, 4> W = R_i.R() * ceres_blocks::quaternion_minus_jacobian(q_i);
      Eigen::Map<ceres_blocks::RowMajor<12, 7>> J{jacobians[0]};
      for (int c = 0; c < 3; ++c) {
        J.block<3, 4>(3 * c, 0) = sqrt_kappa_ * cross_columns(R_i_Rm.col(c), W);
        J.block<3, 3>(3 * c, 4).setZero();
      }
      J.block<3, 4>(9, 0) = sqrt_tau_ * cross_columns(R_i_tm, W);
      J.block<3, 3>(9, 4) = -sqrt_tau_ * Eigen::Matrix3d::Identity();
    }
    if (jacobians[1]) {
      // d(R_j e_c)/d(w_j) = -R_j hat(e_c) = -hat(R_j e_c) R_j.
      const Eigen::Matrix<double, 3, 4> W = R_j_matrix * ceres_blocks::quaternion_minus_jacobian(q_j);
      Eigen::Map<ceres_blocks::RowMajor<12, 7>> J{jacobians[1]};
      for (int c = 0; c < 3; ++c) {
        J.block<3, 4>(3 * c, 0) = -sqrt_kappa_ * cross_columns(R_j_matrix.col(c), W);
        J.block<3, 3>(3 * c, 4).setZero();
      }
      J.block<3, 4>(9, 0).setZero();
      J.block<3, 3>(9, 4) = sqrt_tau_ * Eigen::Matrix3d::Identity();
    }
    return true;
  }

 private:
  // hat(a) W, column by column a x W_k.
  static Eigen::Matrix<double, 3, 4> cross_columns(const Eigen::Vector3d& a, const Eigen::Matrix<double, 3, 4>& W) {
    Eigen::Matrix<double, 3, 4> C;
    for (int k = 0; k < 4; ++k) C.col(k) = a.cross(W.col(k));
    return C;
  }

  SO3d Rm_;
  Eigen::Vector3d tm_;
  double sqrt_kappa_, sqrt_tau_;
};

/// The point-to-point residual r = T * p - q (3 values) of a point p in the moving frame and its
/// match q in the fixed one. Block: T, 7 doubles. Jacobian SE3d::act's [-R hat(p), R].
class PointToPointCost final : public ceres::SizedCostFunction<3, 7> {
 public:
  PointToPointCost(const Eigen::Vector3d& p, const Eigen::Vector3d& q) : p_(p), q_(q) {}

  bool Evaluate(double const* const* parameters, double* residuals, double** jacobians) const override {
    Eigen::Matrix<double, 3, 6> J;
    const bool wanted = jacobians && jacobians[0];
    Eigen::Map<Eigen::Vector3d>{residuals} = se3d_from_block(parameters[0]).act(p_, wanted ? &J : nullptr) - q_;
    if (wanted)
      Eigen::Map<ceres_blocks::RowMajor<3, 7>>{jacobians[0]} = J * SE3dManifold::minus_jacobian(parameters[0]);
    return true;
  }

 private:
  Eigen::Vector3d p_, q_;
};

/// The point-to-plane residual r = n . (T * p - q) (one value) of a point p in the moving frame
/// and the plane through q with normal n in the fixed one. Block: T, 7 doubles. Jacobian
/// n^T [-R hat(p), R].
class PointToPlaneCost final : public ceres::SizedCostFunction<1, 7> {
 public:
  PointToPlaneCost(const Eigen::Vector3d& p, const Eigen::Vector3d& q, const Eigen::Vector3d& n)
      : p_(p), q_(q), n_(n) {}

  bool Evaluate(double const* const* parameters, double* residuals, double** jacobians) const override {
    Eigen::Matrix<double, 3, 6> J;
    const bool wanted = jacobians && jacobians[0];
    residuals[0] = n_.dot(se3d_from_block(parameters[0]).act(p_, wanted ? &J : nullptr) - q_);
    if (wanted) {
      Eigen::Map<ceres_blocks::RowMajor<1, 7>>{jacobians[0]} =
          (n_.transpose() * J) * SE3dManifold::minus_jacobian(parameters[0]);
    }
    return true;
  }

 private:
  Eigen::Vector3d p_, q_, n_;
};

/// The direction residual r = S * (x [-] z) = S * x.boxminus(z) (2 values) of a point x on the
/// sphere against a measured direction z, weighted by a 2x2 square-root information S in z's
/// tangent basis. Block: x, 3 doubles; the ambient Jacobian is boxminus' own d/d(vec), S * J.
class S2DirectionCost final : public ceres::SizedCostFunction<2, 3> {
 public:
  S2DirectionCost(const S2d& z, const Eigen::Matrix2d& sqrt_information)
      : measured_(z), sqrt_information_(sqrt_information) {}

  bool Evaluate(double const* const* parameters, double* residuals, double** jacobians) const override {
    Eigen::Matrix<double, 2, 3> J;
    const bool wanted = jacobians && jacobians[0];
    const Eigen::Vector2d d = s2d_from_block(parameters[0]).boxminus(measured_, wanted ? &J : nullptr);
    Eigen::Map<Eigen::Vector2d>{residuals} = sqrt_information_ * d;
    if (wanted) Eigen::Map<ceres_blocks::RowMajor<2, 3>>{jacobians[0]} = sqrt_information_ * J;
    return true;
  }

 private:
  S2d measured_;
  Eigen::Matrix2d sqrt_information_;
};

}  // namespace KELNA
