// Which way is down? A resting accelerometer measures gravity plus noise; its direction is a point
// on the sphere of radius 9.81 m/s^2, estimated by Gauss-Newton with two-dimensional increments.
#include <array>
#include <cmath>
#include <iostream>
#include <random>

#include <Eigen/Dense>

#include "kelna/s2.hpp"

// Angle between two directions in degrees; atan2 stays accurate when they are close.
float angle_deg(const Eigen::Vector3f& a, const Eigen::Vector3f& b) {
  return std::atan2(a.cross(b).norm(), a.dot(b)) * 180.0f / static_cast<float>(M_PI);
}

int main() {
  const float g = 9.81f;
  const Eigen::Vector3f true_gravity = g * Eigen::Vector3f(0.5f, -0.4f, -1.0f).normalized();

  std::mt19937 rng(42);
  const float sigma = 0.5f;  // m/s^2 per axis
  std::normal_distribution<float> noise(0.0f, sigma);
  constexpr int kSamples = 200;
  std::array<Eigen::Vector3f, kSamples> samples;
  for (Eigen::Vector3f& a : samples) {
    a = true_gravity + Eigen::Vector3f(noise(rng), noise(rng), noise(rng));
  }

  KELNA::S2 gravity(g, 0.0f, 0.0f, -1.0f);  // first guess: straight down the sensor's z axis
  for (int iteration = 0; iteration < 5; ++iteration) {
    std::cout << "iteration " << iteration << ": angle error "
              << angle_deg(gravity.vec, true_gravity) << " deg\n";
    Eigen::Matrix<float, 3, 2> J;  // d(vec) / d(delta) at delta = 0
    gravity.S2_Mx(J, Eigen::Vector2f::Zero());
    Eigen::Vector3f r_sum = Eigen::Vector3f::Zero();
    for (const Eigen::Vector3f& a : samples) r_sum += gravity.vec - a;
    const Eigen::Matrix2f H = kSamples * J.transpose() * J;
    gravity.update(-H.inverse() * (J.transpose() * r_sum));
  }

  // S2_Nx_yy maps a small change of vec to an increment, so it carries the covariance of the
  // mean sample, sigma^2 / N in each axis, into the tangent plane: radians squared.
  Eigen::Matrix<float, 2, 3> N;
  gravity.S2_Nx_yy(N);
  const Eigen::Matrix2f P = N * (sigma * sigma / kSamples) * N.transpose();
  std::cout << "estimate " << gravity.vec.transpose() << "\ntruth    " << true_gravity.transpose()
            << "\nfinal angle error: " << angle_deg(gravity.vec, true_gravity) << " deg (expected "
            << std::sqrt(P.trace()) * 180.0f / static_cast<float>(M_PI) << " deg rms)\n";
  return 0;
}
