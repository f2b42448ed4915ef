#pragma once

#include <gtest/gtest.h>

#include <Eigen/Core>
#include <algorithm>
#include <cmath>

#include "kelna/so3.hpp"

// Tolerance helpers shared by the unit tests. Each returns an AssertionResult that prints both
// operands (to 9 significant digits, enough to tell any two floats apart) when it fails.

// Golden bit patterns hold for the default build only: with FMA enabled (e.g. -march=native)
// Eigen's own products fuse multiply-adds and round differently. A test that asserts exact bits
// starts with this; every accuracy and property test runs in every build.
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
inline double rotationAngle(const Eigen::Matrix3f& a, const Eigen::Matrix3f& b) {
  const double chord = (a.cast<double>() - b.cast<double>()).norm() / std::sqrt(8.0);
  return 2.0 * std::asin(std::min(1.0, chord));
}

}  // namespace kelna_test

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
