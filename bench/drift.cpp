// How far long chains of small increments carry SO3 and S2 off their manifolds, since neither
// is ever re-normalised: the orthogonality error |R^T R - I|_F of an SO3 after n updateRhs
// steps, and the length error | |vec| - |length| | of an S2 after n update steps. Increment
// components are uniform in [-1e-2, 1e-2] rad (fixed seed); the errors are measured in double.
//   cmake --preset bench && cmake --build --preset bench && build/bench/bench/kelna_drift
#include <cmath>
#include <cstdio>
#include <random>

#include "kelna/s2.hpp"
#include "kelna/so3.hpp"

namespace {

constexpr long kSteps = 1000000;
constexpr float kMaxIncrement = 1e-2f;

double orthogonality_error(const KELNA::SO3& rotation) {
  const Eigen::Matrix3d R = rotation.R().cast<double>();
  return (R.transpose() * R - Eigen::Matrix3d::Identity()).norm();
}

double length_error(const KELNA::S2& sphere) {
  return std::abs(sphere.vec.cast<double>().norm() - std::abs(static_cast<double>(sphere.length)));
}

}  // namespace

int main() {
  std::mt19937 rng_so3(42), rng_s2(42), rng_g(42);
  std::uniform_real_distribution<float> increment(-kMaxIncrement, kMaxIncrement);
  KELNA::SO3 rotation(Eigen::Matrix3f(Eigen::Matrix3f::Identity()));
  KELNA::S2 unit(1.0f, 0.0f, 0.0f, 1.0f);
  KELNA::S2 gravity(9.81f, 0.1f, -0.2f, -1.0f);

  std::printf("%9s  %16s  %20s  %20s\n", "steps", "SO3 |RtR - I|_F", "S2(1) length error", "S2(9.81) length error");
  long next_report = 1000;
  for (long step = 1; step <= kSteps; ++step) {
    Eigen::Vector3f w;
    for (int k = 0; k < 3; ++k) w(k) = increment(rng_so3);
    rotation.updateRhs(w);
    Eigen::Vector2f delta;
    for (int k = 0; k < 2; ++k) delta(k) = increment(rng_s2);
    unit.update(delta);
    for (int k = 0; k < 2; ++k) delta(k) = increment(rng_g);
    gravity.update(delta);
    if (step == next_report) {
      std::printf("%9ld  %16.3e  %20.3e  %20.3e\n", step, orthogonality_error(rotation),
                  length_error(unit), length_error(gravity));
      next_report *= 10;
    }
  }
  return 0;
}
