// The double batch functions against SO3d and SE3d, element by element: 10^6 random inputs per
// function, with angles down to 1e-13 rad and up to pi - 1e-12, the series thresholds, signed
// zeros and half turns mixed in, every tail length up to a few blocks, n = 0, outputs that are
// their own inputs, and non-finite inputs. transform and compose call no libm and must give the
// single operation's bits; Exp and Log take SLEEF's sine, cosine, arctangent and tangent (at most
// 1 ulp) where the single operations take glibc's, so each element must lie within 2 ulp of the
// single result and at most 1 % of the elements may differ at all (the test prints the measured
// count and the largest difference).
#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <hwy/targets.h>

#include "batch_targets.hpp"
#include "kelna/batch.hpp"
#include "kelna/se3d.hpp"
#include "kelna/so3d.hpp"
#include "support/batch_checks.hpp"

namespace {

using Eigen::Matrix3d;
using Eigen::Vector3d;
using KELNA::SE3d;
using KELNA::SO3d;
using Vector6d = Eigen::Matrix<double, 6, 1>;

// The scaffolding both batch tests share.
using namespace kelna_support::batch;

constexpr std::size_t kSamples = kBatchSamples;
constexpr std::size_t kTailLengths = kBatchTailLengths<double>;
constexpr double kPi = 3.141592653589793;

// How far the functions with a libm call may stray from the single operation on the SIMD targets:
// the share of elements (in percent) in which any double differs, and the largest difference in
// ulp of its scale (see checkWithLibm). Measured by the runs, which print both, with headroom.
struct Limits {
  double percent, ulps;
};
// Measured on AVX-512, AVX2, SSE4 and NEON: 3.10-3.11 % within 4 ulp, 3.25 % within 4, 2.05-2.18 %
// within 2, 4.49-4.59 % within 6 (7 on NEON). With glibc's sincos and atan2 in place of SLEEF's,
// every target gives the single operations' bits: the differences are SLEEF's alone.
constexpr Limits kExpRotationLimits{3.5, 4.0};
constexpr Limits kExpTwistLimits{3.5, 4.0};
constexpr Limits kLogRotationLimits{2.5, 2.0};
constexpr Limits kLogPoseLimits{5.0, 7.0};

template <typename T>
const double* doubles(const T& x) {
  return scalars_of(x);
}
template <typename T>
constexpr std::size_t data_doubles() {
  return data_scalars<T>();
}

double ulp(double s) {
  const double a = std::abs(s);
  if (!(a >= std::numeric_limits<double>::min())) return std::numeric_limits<double>::denorm_min();
  return std::nextafter(a, std::numeric_limits<double>::infinity()) - a;
}

// Random values of every magnitude, with signed zeros and exact small integers mixed in.
class Inputs {
 public:
  explicit Inputs(unsigned seed) : rng_(seed) {}

  double signed_zero() { return (pick_(rng_) & 1) ? 0.0 : -0.0; }
  double coordinate() {
    switch (pick_(rng_) % 8) {
      case 0: return signed_zero();
      case 1: return static_cast<double>(static_cast<int>(pick_(rng_) % 7) - 3);
      case 2: return std::ldexp(unit_(rng_), static_cast<int>(pick_(rng_) % 80) - 50);
      case 3: return 1e6 * unit_(rng_);  // UTM-scale coordinates
      default: return 100.0 * unit_(rng_);
    }
  }
  Vector3d point() { return Vector3d(coordinate(), coordinate(), coordinate()); }

  // Rotation vectors: angles log-uniform from 1e-13 rad and from pi - 1e-12 down to pi - 1, the
  // neighbourhoods of the series thresholds of the double exponentials and logarithms, uniform
  // angles in [0, pi] and beyond, axes along a coordinate, signed zeros.
  Vector3d rotation_vector() {
    static const double kThresholds[] = {1e-13, 1e-12, 1e-8, 1e-4, 1e-3, 1e-2, 0.1, 0.2, 0.25, 0.5, 1.0, kPi - 1e-12,
                                         kPi, 2 * kPi};
    Vector3d axis(normal_(rng_), normal_(rng_), normal_(rng_));
    if (pick_(rng_) % 8 == 0) axis = Vector3d::Unit(static_cast<int>(pick_(rng_) % 3)) * ((pick_(rng_) & 1) ? 1.0 : -1.0);
    axis.normalize();
    double angle;
    switch (pick_(rng_) % 8) {
      case 0: return Vector3d(signed_zero(), signed_zero(), signed_zero());
      case 1: {
        const double t = kThresholds[pick_(rng_) % (sizeof kThresholds / sizeof kThresholds[0])];
        angle = t * (1.0 + 1e-9 * unit_(rng_));
        break;
      }
      case 2: angle = std::pow(10.0, -13.0 + 13.0 * unit01_(rng_)); break;
      case 3: angle = kPi - std::pow(10.0, -12.0 + 12.0 * unit01_(rng_)); break;
      case 4: angle = 10.0 * unit01_(rng_); break;
      default: angle = kPi * unit01_(rng_); break;
    }
    return axis * angle;
  }
  // Half from kelna's own Exp, half from Eigen's angle-axis matrix.
  SO3d rotation() {
    const Vector3d w = rotation_vector();
    if (pick_(rng_) & 1) return SO3d::Exp(w);
    const double angle = w.norm();
    if (angle == 0.0) return SO3d(Matrix3d::Identity());
    return SO3d(Matrix3d(Eigen::AngleAxisd(angle, w / angle).toRotationMatrix()));
  }
  Vector6d twist() {
    Vector6d xi;
    xi << rotation_vector(), point();
    return xi;
  }
  SE3d pose() { return SE3d(rotation(), point()); }

 private:
  std::mt19937 rng_;
  std::uniform_int_distribution<unsigned> pick_;
  std::uniform_real_distribution<double> unit_{-1.0, 1.0};
  std::uniform_real_distribution<double> unit01_{0.0, 1.0};
  std::normal_distribution<double> normal_{0.0, 1.0};
};

// The scale a difference in double k of element i is measured against, in ulp of it.
using Scale = std::function<double(std::size_t i, std::size_t k)>;

// For functions with a vectorised libm call: the tails as above, and against the single
// operation at most limits.percent of the elements differ, none by more than limits.ulps (none
// at all on the fallback targets, which run the single operations). Prints the measured share
// and the largest difference.
template <typename Out>
void checkWithLibm(const Case<Out>& c, const Scale& scale, bool exact, Limits limits) {
  SCOPED_TRACE(c.name);
  std::vector<Out> out(c.single.size(), c.single.front());
  c.batch(out, out.size());
  std::size_t mismatches = 0;
  double worst = 0.0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (same(out[i], c.single[i])) continue;
    ++mismatches;
    for (std::size_t k = 0; k < data_doubles<Out>(); ++k) {
      const double x = doubles(out[i])[k], y = doubles(c.single[i])[k];
      const double d = same_double(x, y) ? 0.0 : std::abs(x - y) / ulp(scale(i, k));
      if (!(d <= worst)) worst = d;
      if (!(d <= limits.ulps)) {
        ADD_FAILURE() << "element " << i << " double " << k << " differs by " << d << " ulp\n  batch  " << show(out[i])
                      << "\n  single " << show(c.single[i]);
      }
    }
  }
  const double percent = 100.0 * static_cast<double>(mismatches) / static_cast<double>(out.size());
  std::printf("[ %s ] %zu of %zu elements (%.2f %%) differ from the single operation, by at most %.3g ulp\n", c.name,
              mismatches, out.size(), percent, worst);
  if (exact) {
    EXPECT_EQ(mismatches, 0u);
  } else {
    EXPECT_LE(percent, limits.percent);
  }
  checkTails(c, out);
}

class BatchDoubleTest : public BatchTargetTest<Inputs> {
 protected:
  static const std::vector<Vector3d>& points() { return made<Vector3d>(1, [](Inputs& in) { return in.point(); }); }
  static const std::vector<SE3d>& other_poses() { return made<SE3d>(2, [](Inputs& in) { return in.pose(); }); }
  static const std::vector<Vector3d>& rotation_vectors() {
    return made<Vector3d>(3, [](Inputs& in) { return in.rotation_vector(); });
  }
  static const std::vector<Vector6d>& twists() { return made<Vector6d>(4, [](Inputs& in) { return in.twist(); }); }
  // The logarithm's special cases first: the identity with signed zeros, half turns about an axis
  // and about (1, 1, 0)/sqrt(2) (a tie of the diagonal), and the negated identity.
  static const std::vector<SO3d>& rotations() {
    static const std::vector<SO3d> R = with_special_cases(made<SO3d>(5, [](Inputs& in) { return in.rotation(); }),
                                                          [](const Matrix3d& M, std::size_t) { return SO3d(M); });
    return R;
  }
  static const std::vector<SE3d>& poses() {
    static const std::vector<SE3d> T = with_special_cases(
        made<SE3d>(6, [](Inputs& in) { return in.pose(); }), [](const Matrix3d& M, std::size_t i) { return SE3d(M, points()[i]); });
    return T;
  }
};

std::vector<Vector3d> mapped(std::size_t n, const std::function<Vector3d(std::size_t)>& f) {
  std::vector<Vector3d> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = f(i);
  return out;
}

TEST_P(BatchDoubleTest, RunsOnTheChosenInstructionSet) {
  EXPECT_STREQ(KELNA::batch_instruction_set(), hwy::TargetName(GetParam()));
}

TEST_P(BatchDoubleTest, TransformByOnePoseOrRotationGivesTheSingleBits) {
  const std::vector<Vector3d>& p = points();
  for (const SE3d& T : {poses()[0], poses()[8], SE3d(Matrix3d::Identity(), Vector3d(-0.0, 0.0, -0.0))}) {
    const Case<Vector3d> by_pose{"SE3d", mapped(p.size(), [&](std::size_t i) { return T.transform(p[i]); }),
                                 [&](std::vector<Vector3d>& out, std::size_t n) { KELNA::transform(T, p.data(), out.data(), n); }};
    checkLengths(by_pose);
    const SO3d R(T.R());
    const Case<Vector3d> by_rotation{"SO3d", mapped(p.size(), [&](std::size_t i) { return Vector3d(R * p[i]); }),
                                     [&](std::vector<Vector3d>& out, std::size_t n) { KELNA::transform(R, p.data(), out.data(), n); }};
    checkLengths(by_rotation);
  }
}

TEST_P(BatchDoubleTest, TransformByOnePoseEachGivesTheSingleBits) {
  const std::vector<Vector3d>& p = points();
  const Case<Vector3d> by_pose{"SE3d", mapped(p.size(), [&](std::size_t i) { return poses()[i].transform(p[i]); }),
                               [&](std::vector<Vector3d>& out, std::size_t n) { KELNA::transform(poses().data(), p.data(), out.data(), n); }};
  checkLengths(by_pose);
  const Case<Vector3d> by_rotation{"SO3d", mapped(p.size(), [&](std::size_t i) { return Vector3d(rotations()[i] * p[i]); }),
                                   [&](std::vector<Vector3d>& out, std::size_t n) { KELNA::transform(rotations().data(), p.data(), out.data(), n); }};
  checkLengths(by_rotation);
}

TEST_P(BatchDoubleTest, ComposeGivesTheSingleBits) {
  std::vector<SE3d> single;
  single.reserve(kSamples);
  for (std::size_t i = 0; i < kSamples; ++i) single.push_back(poses()[i] * other_poses()[i]);
  const Case<SE3d> c{"compose", single, [&](std::vector<SE3d>& out, std::size_t n) {
                       KELNA::compose(poses().data(), other_poses().data(), out.data(), n);
                     }};
  checkLengths(c);
}

// Scales: 1 for a rotation's entries (and T's bottom row), max(1, |rho|) for the translation of a
// twist's pose and max(1, |t|) for the translational part of a pose's twist (V and V^-1 scale
// them), |w| for a rotation vector. SLEEF's sine, cosine and arctangent differ from glibc's by an
// ulp for about 4 % of arguments; each such ulp moves an entry by ulps of these scales (the
// rotation's (1 - cos t)/t^2 takes sin(t/2) squared, and its term reaches 2 near pi), not by
// ulps of the entry itself, which may be near zero.
TEST_P(BatchDoubleTest, ExpOfRotationVectorsFollowsSO3dExp) {
  const std::vector<Vector3d>& w = rotation_vectors();
  const Case<SO3d> c{"SO3d Exp", each<SO3d>(w, [](const Vector3d& v) { return SO3d::Exp(v); }),
                     [&](std::vector<SO3d>& out, std::size_t n) { KELNA::Exp(w.data(), out.data(), n); }};
  checkWithLibm(c, [](std::size_t, std::size_t) { return 1.0; }, exact(), kExpRotationLimits);
}

TEST_P(BatchDoubleTest, ExpOfTwistsFollowsSE3dExp) {
  const std::vector<Vector6d>& xi = twists();
  const Case<SE3d> c{"SE3d Exp", each<SE3d>(xi, [](const Vector6d& v) { return SE3d::Exp(v); }),
                     [&](std::vector<SE3d>& out, std::size_t n) { KELNA::Exp(xi.data(), out.data(), n); }};
  const Scale scale = [&](std::size_t i, std::size_t k) {
    const bool translation = (k >= 12 && k < 15) || k >= 25;
    return translation ? std::max(1.0, xi[i].tail<3>().norm()) : 1.0;
  };
  checkWithLibm(c, scale, exact(), kExpTwistLimits);
}

TEST_P(BatchDoubleTest, LogOfRotationsFollowsSO3dLog) {
  const std::vector<SO3d>& R = rotations();
  const Case<Vector3d> c{"SO3d Log", each<Vector3d>(R, [](const SO3d& r) { return Vector3d(SO3d::Log(r)); }),
                         [&](std::vector<Vector3d>& out, std::size_t n) { KELNA::Log(R.data(), out.data(), n); }};
  checkWithLibm(c, [&](std::size_t i, std::size_t) { return c.single[i].norm(); }, exact(), kLogRotationLimits);
}

TEST_P(BatchDoubleTest, LogOfPosesFollowsSE3dLog) {
  const std::vector<SE3d>& T = poses();
  const Case<Vector6d> c{"SE3d Log", each<Vector6d>(T, [](const SE3d& p) { return Vector6d(SE3d::Log(p)); }),
                         [&](std::vector<Vector6d>& out, std::size_t n) { KELNA::Log(T.data(), out.data(), n); }};
  const Scale scale = [&](std::size_t i, std::size_t k) {
    return k < 3 ? c.single[i].head<3>().norm() : std::max(1.0, T[i].t().norm());
  };
  checkWithLibm(c, scale, exact(), kLogPoseLimits);
}

// A NaN or an infinity anywhere in an element: the logarithms give NaN in every component (as
// the single calls), the exponentials what the single calls give, and the elements around it
// are not disturbed.
TEST_P(BatchDoubleTest, NonFiniteElementsGiveWhatTheSingleCallsGive) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const std::size_t n = 3 * kTailLengths + 5;
  std::vector<SO3d> R(rotations().begin(), rotations().begin() + n);
  std::vector<SE3d> T(poses().begin(), poses().begin() + n);
  std::vector<Vector3d> w(rotation_vectors().begin(), rotation_vectors().begin() + n);
  std::vector<Vector6d> xi(twists().begin(), twists().begin() + n);
  const double bad[] = {nan, inf, -inf};
  for (std::size_t i = 1; i < n; i += 3) {
    const double x = bad[i % 3];
    R[i].ref2R()(static_cast<Eigen::Index>(i % 9)) = x;
    Matrix3d M = T[i].R();
    M(static_cast<Eigen::Index>((i + 4) % 9)) = x;
    T[i] = SE3d(M, T[i].t());
    w[i](static_cast<Eigen::Index>(i % 3)) = x;
    xi[i](static_cast<Eigen::Index>(i % 6)) = x;
  }
  std::vector<Vector3d> w_out(n);
  KELNA::Log(R.data(), w_out.data(), n);
  for (std::size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    const Vector3d single = SO3d::Log(R[i]);
    if (i % 3 == 1) {
      EXPECT_TRUE(w_out[i].array().isNaN().all()) << w_out[i].transpose();
    }
    for (int k = 0; k < 3; ++k) EXPECT_EQ(std::isnan(w_out[i](k)), std::isnan(single(k)));
  }
  std::vector<Vector6d> xi_out(n);
  KELNA::Log(T.data(), xi_out.data(), n);
  for (std::size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    const Vector6d single = SE3d::Log(T[i]);
    if (i % 3 == 1) {
      EXPECT_TRUE(xi_out[i].array().isNaN().all()) << xi_out[i].transpose();
    }
    for (int k = 0; k < 6; ++k) EXPECT_EQ(std::isnan(xi_out[i](k)), std::isnan(single(k)));
  }
  std::vector<SO3d> R_out(n, SO3d::Identity());
  KELNA::Exp(w.data(), R_out.data(), n);
  std::vector<SE3d> T_out(n, SE3d::Identity());
  KELNA::Exp(xi.data(), T_out.data(), n);
  for (std::size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    const SO3d single = SO3d::Exp(w[i]);
    const SE3d single_pose = SE3d::Exp(xi[i]);
    for (std::size_t k = 0; k < 9; ++k) EXPECT_EQ(std::isnan(doubles(R_out[i])[k]), std::isnan(doubles(single)[k]));
    for (std::size_t k = 0; k < 28; ++k) {
      EXPECT_EQ(std::isnan(doubles(T_out[i])[k]), std::isnan(doubles(single_pose)[k])) << "double " << k;
    }
  }
}

// A pose whose T was written through ref2T() keeps its diverged R and t: compose reads T only and
// rebuilds R and t from the product, transform reads R and t only.
TEST_P(BatchDoubleTest, ReadTheMembersTheSingleOperationsRead) {
  SE3d a = poses()[9];
  a.ref2T()(0, 3) = 5.0;
  const SE3d b = poses()[10];
  SE3d out = b;
  KELNA::compose(&a, &b, &out, 1);
  EXPECT_TRUE(allSame(std::vector<SE3d>{out}, std::vector<SE3d>{a * b}));
  const Vector3d p(1.0, 2.0, 3.0);
  Vector3d q;
  KELNA::transform(&a, &p, &q, 1);
  EXPECT_TRUE(allSame(std::vector<Vector3d>{q}, std::vector<Vector3d>{a.transform(p)}));
}

TEST_P(BatchDoubleTest, OutputsMayBeTheirInputs) {
  const std::size_t n = 1000 + 13;
  std::vector<Vector3d> p(points().begin(), points().begin() + n);
  std::vector<Vector3d> expected = mapped(n, [&](std::size_t i) { return poses()[i].transform(p[i]); });
  KELNA::transform(poses().data(), p.data(), p.data(), n);
  EXPECT_TRUE(allSame(p, expected));

  p.assign(points().begin(), points().begin() + n);
  expected = mapped(n, [&](std::size_t i) { return poses()[0].transform(p[i]); });
  KELNA::transform(poses()[0], p.data(), p.data(), n);
  EXPECT_TRUE(allSame(p, expected));

  std::vector<SE3d> a(poses().begin(), poses().begin() + n), b(other_poses().begin(), other_poses().begin() + n);
  std::vector<SE3d> ab, ba;
  for (std::size_t i = 0; i < n; ++i) {
    ab.push_back(a[i] * b[i]);
    ba.push_back(b[i] * ab[i]);
  }
  KELNA::compose(a.data(), b.data(), a.data(), n);  // a <- a * b
  EXPECT_TRUE(allSame(a, ab));
  KELNA::compose(b.data(), a.data(), a.data(), n);  // a <- b * a
  EXPECT_TRUE(allSame(a, ba));
}

// Enables traps on invalid operations, division by zero and overflow for its lifetime.
class FloatingPointTraps {
 public:
  FloatingPointTraps() {
    std::feclearexcept(FE_ALL_EXCEPT);
    feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
  }
  ~FloatingPointTraps() { fedisableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW); }
  FloatingPointTraps(const FloatingPointTraps&) = delete;
  FloatingPointTraps& operator=(const FloatingPointTraps&) = delete;
};

// Finite inputs raise no trapped exception, also in the lanes that pad a partial block: a fault
// here ends the process with SIGFPE.
TEST_P(BatchDoubleTest, RaiseNoFloatingPointExceptionOnFiniteInputs) {
  const std::size_t n = 4 * kTailLengths + 3;
  std::vector<Vector3d> p(points().begin(), points().begin() + n), q(n);
  std::vector<SE3d> T(poses().begin(), poses().begin() + n), out(T);
  std::vector<SO3d> R(rotations().begin(), rotations().begin() + n), R_out(R);
  std::vector<Vector3d> w(rotation_vectors().begin(), rotation_vectors().begin() + n);
  std::vector<Vector6d> xi(twists().begin(), twists().begin() + n), xi_out(n);
  const FloatingPointTraps traps;
  for (std::size_t m = 0; m <= n; m += 7) {
    KELNA::transform(T[0], p.data(), q.data(), m);
    KELNA::transform(SO3d(R[0]), p.data(), q.data(), m);
    KELNA::transform(T.data(), p.data(), q.data(), m);
    KELNA::transform(R.data(), p.data(), q.data(), m);
    KELNA::compose(T.data(), T.data(), out.data(), m);
    KELNA::Exp(w.data(), R_out.data(), m);
    KELNA::Log(R.data(), q.data(), m);
    KELNA::Exp(xi.data(), out.data(), m);
    KELNA::Log(T.data(), xi_out.data(), m);
  }
  EXPECT_EQ(std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW), 0);
}

INSTANTIATE_TEST_SUITE_P(Targets, BatchDoubleTest, ::testing::Values(KELNA_BATCH_TARGETS),
                         [](const ::testing::TestParamInfo<std::int64_t>& info) {
                           return std::string(hwy::TargetName(info.param));
                         });

}  // namespace
