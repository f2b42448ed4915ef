// How far does an attitude integrated from gyro samples drift from the true one? The sensor turns
// at alpha about the world z axis while it tilts at beta about its own x axis, so its attitude is
// Exp(alpha t z) * Exp(beta t x) and the gyro reads (beta, alpha sin(beta t), alpha cos(beta t)).
// A second attitude is re-orthonormalised every 100 steps, to show what that buys.
#include <algorithm>
#include <cmath>
#include <iostream>

#include "kelna/so3.hpp"

namespace {

// The angle of true^-1 * estimate. distance() sums a trace in float and reads angles below a few
// 1e-4 rad as 0; the vector part of the quaternion of the error resolves them.
float angle_error(const KELNA::SO3& true_R, const KELNA::SO3& estimate) {
  const KELNA::SO3 error = true_R.inverse() * estimate;
  return 2.0f * std::asin(std::min(1.0f, error.quaternion().vec().norm()));
}

// Nothing re-orthonormalises R, so the rounding of every float product adds up too.
float orthogonality(const KELNA::SO3& rotation) {
  const Eigen::Matrix3f R = rotation.R();
  return (R.transpose() * R - Eigen::Matrix3f::Identity()).norm();
}

}  // namespace

int main() {
  const float alpha = 1.0f, beta = 0.5f;  // rad/s
  const float duration = 10.0f;           // s

  const KELNA::SO3 true_world_R_body =
      KELNA::SO3::Exp(Eigen::Vector3f(0.0f, 0.0f, alpha * duration)) *
      KELNA::SO3::Exp(Eigen::Vector3f(beta * duration, 0.0f, 0.0f));

  for (int rate : {10, 100, 1000}) {  // Hz
    const float dt = 1.0f / rate;
    const int steps = static_cast<int>(rate * duration);
    KELNA::SO3 world_R_body = KELNA::SO3::Exp(Eigen::Vector3f::Zero());  // the identity
    KELNA::SO3 renormalised = world_R_body;
    for (int k = 0; k < steps; ++k) {
      // Sampling at the middle of each interval makes the error of a step third order in dt.
      const float t = (k + 0.5f) * dt;
      const Eigen::Vector3f omega_body(beta, alpha * std::sin(beta * t),
                                       alpha * std::cos(beta * t));
      world_R_body.updateRhs(omega_body * dt);  // a body-frame increment: R <- R * Exp(omega dt)
      renormalised.updateRhs(omega_body * dt);
      if ((k + 1) % 100 == 0) renormalised = renormalised.normalized();
    }
    std::cout << rate << " Hz: drift " << angle_error(true_world_R_body, world_R_body) << " rad after "
              << duration << " s, |R^T R - I| = " << orthogonality(world_R_body) << "\n";
    std::cout << "  normalized() every 100 steps: drift " << angle_error(true_world_R_body, renormalised)
              << " rad, |R^T R - I| = " << orthogonality(renormalised) << "\n";
  }
  return 0;
}
