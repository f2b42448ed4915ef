// How far long chains of small increments carry SO3 and S2 off their manifolds, since neither
// is ever re-normalised: the orthogonality error of an SO3 after n updateRhs steps, and the
// length error | |vec| - |length| | of an S2 after n update steps. Random increments have
// components uniform in [-theta, theta] (fixed seed); the steady rotation takes the same
// increment, theta about a fixed axis, at every step, as a gyro at a constant rate does. The
// errors are measured in double.
//   cmake --preset bench && cmake --build --preset bench
//   build/bench/bench/kelna_drift [theta [steps]]     (defaults 1e-2 and 10^6)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "kelna/s2.hpp"
#include "kelna/so3.hpp"

namespace {

Eigen::Matrix3d orthogonality(const KELNA::SO3& rotation) {
  const Eigen::Matrix3d R = rotation.R().cast<double>();
  return R.transpose() * R - Eigen::Matrix3d::Identity();
}

double length_error(const KELNA::S2& sphere) {
  return std::abs(sphere.vec.cast<double>().norm() - std::abs(static_cast<double>(sphere.length)));
}

}  // namespace

int main(int argc, char** argv) {
  const float theta = argc > 1 ? std::strtof(argv[1], nullptr) : 1e-2f;
  const long steps = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 1000000;
  if (!(theta > 0.0f) || steps < 1) {
    std::fprintf(stderr, "usage: %s [theta > 0 [steps >= 1]]\n", argv[0]);
    return 2;
  }

  std::mt19937 rng_so3(42), rng_s2(42), rng_g(42);
  std::uniform_real_distribution<float> increment(-theta, theta);
  const Eigen::Matrix3f identity = Eigen::Matrix3f::Identity();
  KELNA::SO3 rotation(identity), steady(identity);
  const Eigen::Vector3f steady_w = theta * Eigen::Vector3f(1.0f, 2.0f, 3.0f).normalized();
  KELNA::S2 unit(1.0f, 0.0f, 0.0f, 1.0f);
  KELNA::S2 gravity(9.81f, 0.1f, -0.2f, -1.0f);

  std::printf("increments: components uniform in +-%g rad; steady: %g rad about (1, 2, 3)\n", theta, theta);
  std::printf("%9s  %16s  %16s  %16s  %18s  %21s\n", "steps", "SO3 |RtR - I|_F", "SO3 max|RtR - I|",
              "steady |RtR-I|_F", "S2(1) length error", "S2(9.81) length error");
  long next_report = 1000;
  for (long step = 1; step <= steps; ++step) {
    Eigen::Vector3f w;
    for (int k = 0; k < 3; ++k) w(k) = increment(rng_so3);
    rotation.updateRhs(w);
    steady.updateRhs(steady_w);
    Eigen::Vector2f delta;
    for (int k = 0; k < 2; ++k) delta(k) = increment(rng_s2);
    unit.update(delta);
    for (int k = 0; k < 2; ++k) delta(k) = increment(rng_g);
    gravity.update(delta);
    if (step == next_report || step == steps) {
      const Eigen::Matrix3d E = orthogonality(rotation);
      std::printf("%9ld  %16.3e  %16.3e  %16.3e  %18.3e  %21.3e\n", step, E.norm(), E.cwiseAbs().maxCoeff(),
                  orthogonality(steady).norm(), length_error(unit), length_error(gravity));
      if (step == next_report) next_report *= 10;
    }
  }
  return 0;
}
