#pragma once

// The SE-Sync chordal residual the way Ceres users write it without kelna: a templated functor
// for ceres::AutoDiffCostFunction over blocks (qx, qy, qz, qw, tx, ty, tz), each block on
// ProductManifold<EigenQuaternionManifold, EuclideanManifold<3>>. pose_graph_ceres --autodiff
// solves with it, and the Ceres bench times it against KELNA::ChordalPoseCost, whose residual
// is the same 12 values in the same order.

#include <ceres/autodiff_cost_function.h>
#include <ceres/manifold.h>
#include <ceres/product_manifold.h>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <cmath>

struct ChordalAutoDiffResidual {
  ChordalAutoDiffResidual(const Eigen::Matrix3d& Rm, const Eigen::Vector3d& tm, double kappa, double tau)
      : Rm(Rm), tm(tm), sqrt_kappa(std::sqrt(kappa)), sqrt_tau(std::sqrt(tau)) {}

  template <typename T>
  bool operator()(const T* x_i, const T* x_j, T* residual) const {
    using Matrix3 = Eigen::Matrix<T, 3, 3>;
    using Vector3 = Eigen::Matrix<T, 3, 1>;
    const Matrix3 R_i = Eigen::Map<const Eigen::Quaternion<T>>(x_i).toRotationMatrix();
    const Matrix3 R_j = Eigen::Map<const Eigen::Quaternion<T>>(x_j).toRotationMatrix();
    const Eigen::Map<const Vector3> t_i(x_i + 4), t_j(x_j + 4);
    const Matrix3 dR = R_j - R_i * Rm.cast<T>();
    const Vector3 dt = (t_j - t_i) - R_i * tm.cast<T>();
    for (int k = 0; k < 9; ++k) residual[k] = T(sqrt_kappa) * dR.data()[k];
    for (int k = 0; k < 3; ++k) residual[9 + k] = T(sqrt_tau) * dt[k];
    return true;
  }

  static ceres::CostFunction* create(const Eigen::Matrix3d& Rm, const Eigen::Vector3d& tm, double kappa, double tau) {
    return new ceres::AutoDiffCostFunction<ChordalAutoDiffResidual, 12, 7, 7>(
        new ChordalAutoDiffResidual(Rm, tm, kappa, tau));
  }

  Eigen::Matrix3d Rm;
  Eigen::Vector3d tm;
  double sqrt_kappa, sqrt_tau;
};

using QuaternionTranslationManifold =
    ceres::ProductManifold<ceres::EigenQuaternionManifold, ceres::EuclideanManifold<3>>;
