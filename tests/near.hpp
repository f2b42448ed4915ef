#pragma once

#include <gtest/gtest.h>

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <random>
#include <sstream>
#include <vector>

#include "kelna/se3.hpp"
#include "kelna/so3.hpp"

// The support shared by the unit tests: tolerance helpers (each returns an AssertionResult that
// prints both operands to 9 significant digits, enough to tell any two floats apart), an exact
// bit comparison, seeded samplers, double-precision references and a std::cout capture.

// Golden bit patterns hold for the default build only: with FMA enabled (e.g. -march=native)
// Eigen's own products fuse multiply-adds and round differently. A test that asserts exact bits
// starts with this and names the script that derived its values (tests/golden/emulate.py); every
// accuracy and property test runs in every build.
#if defined(__FMA__)
#define KELNA_TEST_REQUIRE_EXACT_BITS() \
  GTEST_SKIP() << "built with FMA: exact bit patterns hold only for the default (non-FMA) build"
#else
#define KELNA_TEST_REQUIRE_EXACT_BITS() static_cast<void>(0)
#endif

namespace kelna_test {

inline const Eigen::IOFormat kFullFormat(9, 0, ", ", "\n", "[", "]");

// Largest element-wise |a - b|; NaN as soon as either side holds one, so NaNs never pass.
template <typename A, typename B>
double maxAbsDiff(const Eigen::MatrixBase<A>& a, const Eigen::MatrixBase<B>& b) {
  double worst = 0.0;
  for (Eigen::Index c = 0; c < a.cols(); ++c) {
    for (Eigen::Index r = 0; r < a.rows(); ++r) {
      const double d = std::abs(static_cast<double>(a(r, c)) - static_cast<double>(b(r, c)));
      if (std::isnan(d)) return d;
      worst = std::max(worst, d);
    }
  }
  return worst;
}

// The angle of a^-1 b from the chordal distance |A - B|_F = 2 sqrt(2) sin(angle / 2), in double.
// Unlike the library's own log, whose float trace reads every angle below ~3.5e-4 rad as zero,
// this sees differences down to float rounding, and a scaled matrix is not taken for a rotation.
template <typename A, typename B>
double rotationAngle(const Eigen::MatrixBase<A>& a, const Eigen::MatrixBase<B>& b) {
  const double chord = (a.template cast<double>() - b.template cast<double>()).norm() / std::sqrt(8.0);
  return 2.0 * std::asin(std::min(1.0, chord));
}

constexpr double kPi = 3.141592653589793;

// ---------------------------------------------------------------------------------------------
// Double-precision references, written independently of the library

inline Eigen::Matrix3d hat(const Eigen::Vector3d& v) {
  Eigen::Matrix3d H;
  H << 0, -v.z(), v.y(), v.z(), 0, -v.x(), -v.y(), v.x(), 0;
  return H;
}

// Rodrigues' formula, with 1 - cos t written as 2 sin^2(t/2) so that small angles keep their
// precision: the reference every rotation exponential is measured against.
inline Eigen::Matrix3d rodrigues(const Eigen::Vector3d& w) {
  const double t = w.norm();
  if (t == 0.0) return Eigen::Matrix3d::Identity();
  const Eigen::Matrix3d K = hat(w / t);
  const double s = std::sin(0.5 * t);
  return Eigen::Matrix3d::Identity() + std::sin(t) * K + (2.0 * s * s) * K * K;
}

// V = I + (1 - cos t)/t^2 W + (t - sin t)/t^3 W^2 of the rotation vector w (t = |w|, W = hat(w)),
// the translation block of the twist exponential. 1 - cos t is written as 2 sin^2(t/2); the
// cancellation in t - sin t costs nothing, since its error is scaled by t^2 through W^2.
inline Eigen::Matrix3d twistV(const Eigen::Vector3d& w) {
  const double t = w.norm();
  const Eigen::Matrix3d W = hat(w);
  Eigen::Matrix3d V = Eigen::Matrix3d::Identity();
  if (t > 0.0) {
    const double s = std::sin(0.5 * t);
    V += (2.0 * s * s) / (t * t) * W + (t - std::sin(t)) / (t * t * t) * W * W;
  }
  return V;
}

// exp of the twist (w, rho) as a 4x4 matrix: [exp(hat(w)) V*rho; 0 0 0 1].
inline Eigen::Matrix4d twistExp(const Eigen::Matrix<double, 6, 1>& xi) {
  const Eigen::Vector3d w = xi.head<3>(), rho = xi.tail<3>();
  Eigen::Matrix4d T = Eigen::Matrix4d::Identity();
  T.topLeftCorner<3, 3>() = rodrigues(w);
  T.topRightCorner<3, 1>() = twistV(w) * rho;
  return T;
}

// ---------------------------------------------------------------------------------------------
// Seeded samples. Components are drawn one after the other (never as several arguments of one
// call, whose order of evaluation C++ leaves open), so every compiler draws the same samples.

inline Eigen::Vector3f randomAxis(std::mt19937& rng) {
  std::normal_distribution<float> n(0.0f, 1.0f);
  Eigen::Vector3f a;
  for (int k = 0; k < 3; ++k) a(k) = n(rng);
  return a.normalized();
}

// Rotation vectors over the whole range of angles, with extra samples near zero, around the
// small-angle thresholds and near pi, where the closed forms and the logarithm change case.
inline std::vector<Eigen::Vector3f> sampleRotationVectors(std::mt19937& rng, int per_band) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<Eigen::Vector3f> out;
  for (int i = 0; i < per_band; ++i) {
    out.push_back(randomAxis(rng) * static_cast<float>(kPi * u(rng)));
    out.push_back(randomAxis(rng) * static_cast<float>(std::pow(10.0, -7.0 + 6.0 * u(rng))));
    out.push_back(randomAxis(rng) * static_cast<float>(kPi - std::pow(10.0, -6.0 + 5.0 * u(rng))));
  }
  return out;
}

inline KELNA::SO3 randomRotation(std::mt19937& rng) {
  std::uniform_real_distribution<float> u(0.0f, static_cast<float>(kPi));
  const Eigen::Vector3f axis = randomAxis(rng);
  return KELNA::SO3(Eigen::Vector3f(axis * u(rng)));
}

// A twist rotating by angle about a random axis, its translational part uniform in [-2, 2]^3.
inline Eigen::Matrix<float, 6, 1> randomTwist(std::mt19937& rng, float angle) {
  std::uniform_real_distribution<float> u(-2.0f, 2.0f);
  Eigen::Matrix<float, 6, 1> xi;
  xi.head<3>() = angle * randomAxis(rng);
  for (int k = 3; k < 6; ++k) xi(k) = u(rng);
  return xi;
}

inline KELNA::SE3 randomPose(std::mt19937& rng) {
  std::uniform_real_distribution<float> angle(0.0f, 3.0f);
  return KELNA::SE3(randomTwist(rng, angle(rng)));
}

// ---------------------------------------------------------------------------------------------
// Captures what is written to std::cout while it is alive, and counts the flushes.
class CoutCapture : public std::stringbuf {
 public:
  CoutCapture() : old_(std::cout.rdbuf(this)) {}
  ~CoutCapture() override { std::cout.rdbuf(old_); }
  CoutCapture(const CoutCapture&) = delete;
  CoutCapture& operator=(const CoutCapture&) = delete;
  int flushes() const { return flushes_; }

 protected:
  int sync() override {
    ++flushes_;
    return 0;
  }

 private:
  std::streambuf* old_;
  int flushes_ = 0;
};

}  // namespace kelna_test

/// Passes when the first n floats of actual have the bit patterns of expected[0..n) (so -0 differs
/// from +0 and a NaN matches only the same NaN); n must be actual's size, which the caller states
/// so that a table row of the wrong length cannot pass unnoticed.
template <typename Derived>
::testing::AssertionResult sameBits(const Eigen::MatrixBase<Derived>& actual, const float* expected,
                                    std::size_t n) {
  // Column-major, whatever the expression's own layout (a transpose's plain type is row-major).
  const Eigen::Matrix<float, Derived::RowsAtCompileTime, Derived::ColsAtCompileTime> a = actual;
  if (static_cast<std::size_t>(a.size()) != n) {
    return ::testing::AssertionFailure() << "size " << a.size() << ", expected " << n << " floats";
  }
  for (std::size_t k = 0; k < n; ++k) {
    std::uint32_t x, y;
    std::memcpy(&x, a.data() + k, 4);
    std::memcpy(&y, expected + k, 4);
    if (x != y) {
      char text[112];
      std::snprintf(text, sizeof text, "element %zu (column-major): %a (0x%08x), expected %a (0x%08x)", k,
                    static_cast<double>(a.data()[k]), x, static_cast<double>(expected[k]), y);
      return ::testing::AssertionFailure() << text;
    }
  }
  return ::testing::AssertionSuccess();
}

/// sameBits against a table row: its length is the array's own.
template <typename Derived, std::size_t N>
::testing::AssertionResult sameBits(const Eigen::MatrixBase<Derived>& actual, const float (&expected)[N]) {
  return sameBits(actual, expected, N);
}

/// sameBits of two matrices of one shape.
template <typename A, typename B>
::testing::AssertionResult sameBits(const Eigen::MatrixBase<A>& actual, const Eigen::MatrixBase<B>& expected) {
  if (actual.rows() != expected.rows() || actual.cols() != expected.cols()) {
    return ::testing::AssertionFailure() << "shapes differ: " << actual.rows() << "x" << actual.cols() << " vs "
                                         << expected.rows() << "x" << expected.cols();
  }
  const Eigen::Matrix<float, B::RowsAtCompileTime, B::ColsAtCompileTime> e = expected;
  return sameBits(actual, e.data(), static_cast<std::size_t>(e.size()));
}

/// Passes when the rotations a and b differ by at most tol radians.
inline ::testing::AssertionResult nearRotation(const KELNA::SO3& a, const KELNA::SO3& b, double tol = 1e-5) {
  const double angle = kelna_test::rotationAngle(a.R(), b.R());
  if (angle <= tol) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "angle(a^-1 b) = " << angle << " > " << tol << "\na =\n"
                                       << a.R().format(kelna_test::kFullFormat) << "\nb =\n"
                                       << b.R().format(kelna_test::kFullFormat);
}

/// Passes when every element of a and b differs by at most tol (absolute); NaN never passes.
template <typename A, typename B>
::testing::AssertionResult nearMatrix(const Eigen::MatrixBase<A>& a, const Eigen::MatrixBase<B>& b,
                                      double tol = 1e-6) {
  if (a.rows() != b.rows() || a.cols() != b.cols()) {
    return ::testing::AssertionFailure() << "shapes differ: " << a.rows() << "x" << a.cols() << " vs "
                                         << b.rows() << "x" << b.cols();
  }
  const double diff = kelna_test::maxAbsDiff(a, b);
  if (diff <= tol) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "max |a - b| = " << diff << " > " << tol << "\na =\n"
                                       << a.format(kelna_test::kFullFormat) << "\nb =\n"
                                       << b.format(kelna_test::kFullFormat);
}

/// nearMatrix for vectors, printed as rows so that a failure reads on one line each.
template <typename A, typename B>
::testing::AssertionResult nearVector(const Eigen::MatrixBase<A>& a, const Eigen::MatrixBase<B>& b,
                                      double tol = 1e-6) {
  if (a.size() != b.size() || a.cols() != 1 || b.cols() != 1) {
    return ::testing::AssertionFailure() << "not vectors of one size: " << a.rows() << "x" << a.cols()
                                         << " vs " << b.rows() << "x" << b.cols();
  }
  const double diff = kelna_test::maxAbsDiff(a, b);
  if (diff <= tol) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "max |a - b| = " << diff << " > " << tol
                                       << "\na = " << a.transpose().format(kelna_test::kFullFormat)
                                       << "\nb = " << b.transpose().format(kelna_test::kFullFormat);
}
