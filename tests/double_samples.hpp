#pragma once

// Samples and a central-difference Jacobian for the tests of the double classes.

#include <Eigen/Core>
#include <cmath>
#include <random>
#include <vector>

namespace kelna_test {

// An angle band [lo, hi] sampled log-uniformly; near_pi bands are offsets pi - angle instead.
struct AngleBand {
  const char* name;
  double lo, hi;
  bool near_pi;
};

inline const std::vector<AngleBand>& angleBands() {
  static const std::vector<AngleBand> bands = {{"tiny", 1e-12, 1e-6, false},
                                               {"small", 1e-6, 1e-2, false},
                                               {"series", 1e-2, 0.6, false},
                                               {"medium", 0.6, 3.0, false},
                                               {"near_pi", 1e-12, 1e-3, true}};
  return bands;
}

// A rotation vector with a uniformly random axis and an angle from the band.
inline Eigen::Vector3d randomRotationVector(std::mt19937_64& rng, const AngleBand& band) {
  std::normal_distribution<double> normal;
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const Eigen::Vector3d axis = Eigen::Vector3d(normal(rng), normal(rng), normal(rng)).normalized();
  const double x = std::exp(std::log(band.lo) + (std::log(band.hi) - std::log(band.lo)) * unit(rng));
  return (band.near_pi ? 3.141592653589793 - x : x) * axis;
}

// The central difference (f(h e_i) - f(-h e_i)) / 2h, column by column, of a map from a
// perturbation of size N to a vector of size M.
template <int M, int N, typename F>
Eigen::Matrix<double, M, N> centralDifference(F f, double h = 1e-6) {
  Eigen::Matrix<double, M, N> J;
  for (int i = 0; i < N; ++i) {
    const Eigen::Matrix<double, N, 1> d = Eigen::Matrix<double, N, 1>::Unit(i) * h;
    J.col(i) = (f(d) - f(Eigen::Matrix<double, N, 1>(-d))) / (2.0 * h);
  }
  return J;
}

}  // namespace kelna_test
