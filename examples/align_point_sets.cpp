// Which pose maps a set of body points onto their noisy observations in the world? Gauss-Newton
// on SE3: each step solves the 6x6 normal equations for a twist and applies it on the right.
#include <array>
#include <cmath>
#include <iostream>
#include <random>

#include <Eigen/Dense>

#include "kelna/se3.hpp"

using Vector6f = Eigen::Matrix<float, 6, 1>;
using Matrix6f = Eigen::Matrix<float, 6, 6>;

int main() {
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> in_box(-2.0f, 2.0f);
  std::normal_distribution<float> noise(0.0f, 0.01f);  // 1 cm per axis

  Vector6f true_twist;
  true_twist << 0.4f, -0.3f, 0.8f, 1.0f, -2.0f, 0.5f;  // rotation vector (rad), then translation
  const KELNA::SE3 true_world_T_body(true_twist);

  constexpr int kPoints = 30;
  std::array<Eigen::Vector3f, kPoints> p_body, p_world;
  for (int i = 0; i < kPoints; ++i) {
    p_body[i] = Eigen::Vector3f(in_box(rng), in_box(rng), in_box(rng));
    const Eigen::Vector3f n(noise(rng), noise(rng), noise(rng));
    p_world[i] = true_world_T_body * p_body[i] + n;
  }

  KELNA::SE3 world_T_body(Eigen::Matrix3f::Identity(), Eigen::Vector3f::Zero());  // first guess
  for (int iteration = 0; iteration < 10; ++iteration) {
    Matrix6f H = Matrix6f::Zero();
    Vector6f b = Vector6f::Zero();
    float cost = 0.0f;
    const Eigen::Matrix3f R = world_T_body.R();
    for (int i = 0; i < kPoints; ++i) {
      const Eigen::Vector3f r = world_T_body * p_body[i] - p_world[i];
      // d(T * exp(delta) * p) / d(delta) at delta = 0 is R * [-hat(p) | I], rotation first.
      Eigen::Matrix<float, 3, 6> J;
      J << -R * KELNA::SO3::hat(p_body[i]), R;
      H += J.transpose() * J;
      b += J.transpose() * r;
      cost += r.squaredNorm();
    }
    const Vector6f delta = -H.ldlt().solve(b);
    std::cout << "iteration " << iteration << ": rms residual " << std::sqrt(cost / kPoints)
              << " m, step " << delta.norm() << "\n";
    world_T_body.updateRhs(delta);  // in the body frame: T <- T * exp(delta)
    if (delta.norm() < 1e-5f) break;
  }

  std::cout << "true twist      " << true_twist.transpose() << "\n"
            << "recovered twist " << world_T_body.log_vee().transpose() << "\n"
            << "pose error: " << world_T_body.distance(true_world_T_body)
            << " (1 cm noise on " << kPoints << " points)\n";
  return 0;
}
