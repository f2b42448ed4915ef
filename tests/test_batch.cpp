// The batch functions against their single operations, element by element: 10^6 random inputs per
// function with the thresholds, signed zeros and special angles mixed in, every tail length up to
// a few blocks, n = 0, and outputs that are their own inputs. Functions that call no sine,
// cosine, tangent or arctangent must give the single operation's bits; the others are counted
// (see each test).
#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <hwy/targets.h>

#include "batch_targets.hpp"
#include "kelna/batch.hpp"
#include "kelna/se3.hpp"
#include "kelna/so3.hpp"
#include "near.hpp"
#include "support/batch_checks.hpp"
#include "support/sources.hpp"

namespace {

using Eigen::Matrix3f;
using Eigen::Vector3f;
using KELNA::SE3;
using KELNA::SO3;
using Vector6f = Eigen::Matrix<float, 6, 1>;

// The scaffolding both batch tests share.
using namespace kelna_support::batch;

constexpr std::size_t kSamples = kBatchSamples;
constexpr std::size_t kTailLengths = kBatchTailLengths<float>;

template <typename T>
const float* floats(const T& x) {
  return scalars_of(x);
}
template <typename T>
constexpr std::size_t data_floats() {
  return data_scalars<T>();
}

// Every angle at which an operation changes case (support/sources.hpp reads them from
// src/precision.hpp), each with the floats on either side and a tenth below and above, a half
// turn and its neighbours, and a full turn.
std::vector<double> threshold_angles() {
  std::vector<double> out;
  double bounds[kelna_support::SpecialValues::kBoundCount];
  kelna_support::SpecialValues::bounds(bounds);
  for (const double bound : bounds) {
    const float f = static_cast<float>(bound);
    for (const float x : {0.9f * f, std::nextafter(f, 0.0f), f, std::nextafter(f, 4.0f), 1.1f * f}) out.push_back(x);
  }
  for (const double angle : {3.14159265, 3.1415927, 2 * 3.14159265}) out.push_back(angle);
  return out;
}

// Random values of every magnitude, with signed zeros and exact small integers mixed in.
class Inputs {
 public:
  explicit Inputs(unsigned seed) : rng_(seed) {}

  float signed_zero() { return (pick_(rng_) & 1) ? 0.0f : -0.0f; }
  float coordinate() {
    switch (pick_(rng_) % 8) {
      case 0: return signed_zero();
      case 1: return static_cast<float>(static_cast<int>(pick_(rng_) % 7) - 3);
      case 2: return std::ldexp(unit_(rng_), static_cast<int>(pick_(rng_) % 60) - 40);
      default: return 100.0f * unit_(rng_);
    }
  }
  Vector3f point() { return Vector3f(coordinate(), coordinate(), coordinate()); }

  // Rotation vectors: uniform angles in [0, pi] and beyond, angles log-uniform from 1e-13, the
  // thresholds (threshold_angles), axes along a coordinate, signed zeros.
  Vector3f rotation_vector() {
    static const std::vector<double> kThresholds = threshold_angles();
    Vector3f axis(normal_(rng_), normal_(rng_), normal_(rng_));
    if (pick_(rng_) % 8 == 0) axis = Vector3f::Unit(static_cast<int>(pick_(rng_) % 3)) * ((pick_(rng_) & 1) ? 1.0f : -1.0f);
    axis.normalize();
    double angle;
    switch (pick_(rng_) % 8) {
      case 0: return Vector3f(signed_zero(), signed_zero(), signed_zero());
      case 1: angle = kThresholds[pick_(rng_) % kThresholds.size()]; break;
      case 2: angle = std::pow(10.0, -13.0 + 13.5 * unit01_(rng_)); break;
      case 3: angle = 3.14159265 - std::pow(10.0, -7.0 + 6.5 * unit01_(rng_)); break;
      case 4: angle = 10.0 * unit01_(rng_); break;
      default: angle = 3.14159265 * unit01_(rng_); break;
    }
    return (axis.cast<double>() * angle).cast<float>();
  }
  // Half from kelna's own Exp, half from a rotation in double rounded to float.
  SO3 rotation() {
    const Vector3f w = rotation_vector();
    if (pick_(rng_) & 1) return SO3::Exp(w);
    const Eigen::Vector3d wd = w.cast<double>();
    const double angle = wd.norm();
    if (angle == 0.0) return SO3(Matrix3f::Identity());
    return SO3(Matrix3f(Eigen::AngleAxisd(angle, wd / angle).toRotationMatrix().cast<float>()));
  }
  Vector6f twist() {
    Vector6f xi;
    xi << rotation_vector(), point();
    return xi;
  }
  SE3 pose() { return SE3(rotation(), point()); }

 private:
  std::mt19937 rng_;
  std::uniform_int_distribution<unsigned> pick_;
  std::uniform_real_distribution<float> unit_{-1.0f, 1.0f};
  std::uniform_real_distribution<double> unit01_{0.0, 1.0};
  std::normal_distribution<float> normal_{0.0f, 1.0f};
};

// The difference of two elements in ulps of their largest magnitude (at least 1), as an entry
// that cancels carries the rounding of the terms it came from; infinite where only one is NaN.
template <typename T>
double ulpsOfScale(const T& a, const T& b) {
  constexpr std::size_t n = data_floats<T>();
  float scale = 1.0f;
  for (std::size_t k = 0; k < n; ++k)
    if (std::isfinite(floats(b)[k])) scale = std::max(scale, std::abs(floats(b)[k]));
  const double ulp = std::nextafter(scale, std::numeric_limits<float>::infinity()) - scale;
  double worst = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    const float x = floats(a)[k], y = floats(b)[k];
    if (std::isnan(x) && std::isnan(y)) continue;
    const double d = std::abs(static_cast<double>(x) - static_cast<double>(y));
    worst = std::max(worst, std::isnan(d) ? std::numeric_limits<double>::infinity() : d / ulp);
  }
  return worst;
}

// What a batch function with a vectorised libm call may differ by from its single operation on
// this test's samples: how many elements, and how many ulps in any float of them.
struct Measured {
  std::size_t mismatches;
  double max_ulps;
};

// For functions with a vectorised libm call: the tails as above, and against the single
// operation at most `allowed.mismatches` elements differ, none by more than `allowed.max_ulps`
// (ulpsOfScale). Prints the count and the largest difference, so that a run shows the figures.
template <typename Out>
void checkWithLibm(const Case<Out>& c, Measured allowed) {
  SCOPED_TRACE(c.name);
  std::vector<Out> out(c.single.size(), c.single.front());
  c.batch(out, out.size());
  std::size_t mismatches = 0;
  double worst = 0.0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (same(out[i], c.single[i])) continue;
    ++mismatches;
    const double u = ulpsOfScale(out[i], c.single[i]);
    worst = std::max(worst, u);
    if (!(u <= allowed.max_ulps))
      ADD_FAILURE() << "element " << i << " differs by " << u << " ulp\n  batch  " << show(out[i]) << "\n  single "
                    << show(c.single[i]);
  }
  std::printf("[ %s ] %zu of %zu elements differ from the single operation, by at most %g ulp of the element\n",
              c.name, mismatches, out.size(), worst);
  EXPECT_LE(mismatches, allowed.mismatches);
  checkTails(c, out);
}

std::vector<Vector3f> rotated(const std::vector<Vector3f>& p, const std::function<Vector3f(std::size_t)>& f) {
  std::vector<Vector3f> out(p.size());
  for (std::size_t i = 0; i < p.size(); ++i) out[i] = f(i);
  return out;
}

class BatchTest : public BatchTargetTest<Inputs> {
 protected:
  static const std::vector<Vector3f>& points() { return made<Vector3f>(1, [](Inputs& in) { return in.point(); }); }
  static const std::vector<SE3>& other_poses() { return made<SE3>(2, [](Inputs& in) { return in.pose(); }); }
  static const std::vector<Vector3f>& rotation_vectors() {
    return made<Vector3f>(3, [](Inputs& in) { return in.rotation_vector(); });
  }
  static const std::vector<Vector6f>& twists() { return made<Vector6f>(4, [](Inputs& in) { return in.twist(); }); }
  // The logarithm's special cases first: the identity with signed zeros, half turns about an axis
  // and about (1, 1, 0)/sqrt(2) (a tie of the diagonal), and the negated identity.
  static const std::vector<SO3>& rotations() {
    static const std::vector<SO3> R = with_special_cases(made<SO3>(5, [](Inputs& in) { return in.rotation(); }),
                                                         [](const Matrix3f& M, std::size_t) { return SO3(M); });
    return R;
  }
  static const std::vector<SE3>& poses() {
    static const std::vector<SE3> T = with_special_cases(made<SE3>(6, [](Inputs& in) { return in.pose(); }),
                                                         [](const Matrix3f& M, std::size_t i) { return SE3(M, points()[i]); });
    return T;
  }
};

TEST_P(BatchTest, RunsOnTheChosenInstructionSet) {
  EXPECT_STREQ(KELNA::batch_instruction_set(), hwy::TargetName(GetParam()));
}

TEST_P(BatchTest, TransformByOnePoseOrRotationGivesTheSingleBits) {
  const std::vector<Vector3f>& p = points();
  for (const SE3& T : {poses()[0], poses()[1], SE3(Matrix3f::Identity(), Vector3f(-0.0f, 0.0f, -0.0f))}) {
    const Case<Vector3f> by_pose{"SE3", rotated(p, [&](std::size_t i) { return T.transform(p[i]); }),
                                 [&](std::vector<Vector3f>& out, std::size_t n) { KELNA::transform(T, p.data(), out.data(), n); }};
    checkLengths(by_pose);
    const SO3 R = T.so3();
    const Case<Vector3f> by_rotation{"SO3", rotated(p, [&](std::size_t i) { return Vector3f(R * p[i]); }),
                                     [&](std::vector<Vector3f>& out, std::size_t n) { KELNA::transform(R, p.data(), out.data(), n); }};
    checkLengths(by_rotation);
  }
}

TEST_P(BatchTest, TransformByOnePoseEachGivesTheSingleBits) {
  const std::vector<Vector3f>& p = points();
  const Case<Vector3f> by_pose{"SE3", rotated(p, [&](std::size_t i) { return poses()[i].transform(p[i]); }),
                               [&](std::vector<Vector3f>& out, std::size_t n) { KELNA::transform(poses().data(), p.data(), out.data(), n); }};
  checkLengths(by_pose);
  const Case<Vector3f> by_rotation{"SO3", rotated(p, [&](std::size_t i) { return Vector3f(rotations()[i] * p[i]); }),
                                   [&](std::vector<Vector3f>& out, std::size_t n) { KELNA::transform(rotations().data(), p.data(), out.data(), n); }};
  checkLengths(by_rotation);
}

TEST_P(BatchTest, ComposeGivesTheSingleBits) {
  std::vector<SE3> single;
  single.reserve(kSamples);
  for (std::size_t i = 0; i < kSamples; ++i) single.push_back(poses()[i] * other_poses()[i]);
  const Case<SE3> c{"compose", single, [&](std::vector<SE3>& out, std::size_t n) {
                      KELNA::compose(poses().data(), other_poses().data(), out.data(), n);
                    }};
  checkLengths(c);
}

// The float sine and cosine of SO3::Exp come from glibc's sincosf, which is not correctly rounded
// for every argument; the batch rounds SLEEF's double values, so 9882 of these 10^6 rotations
// (0.99 %) differ on x86-64 (9899 on NEON, against the arm64 glibc), each float by at most two
// ulps of 1 (none on the SCALAR target, which runs the single operation). The bound leaves room
// for another C library's sincosf.
TEST_P(BatchTest, ExpOfRotationVectorsFollowsSO3Exp) {
  const std::vector<Vector3f>& w = rotation_vectors();
  const Case<SO3> c{"SO3 Exp", each<SO3>(w, [](const Vector3f& v) { return SO3::Exp(v); }),
                    [&](std::vector<SO3>& out, std::size_t n) { KELNA::Exp(w.data(), out.data(), n); }};
  checkWithLibm(c, exact() ? Measured{0, 0.0} : Measured{40000, 2.0});
}

// The other three take double sine, cosine, tangent and arctangent from SLEEF (1 ulp) where the
// single operations call glibc: a float result can differ only where the double value lies
// within an ulp of a float rounding boundary. None of these 10^6 samples does, on any target of
// x86-64 or NEON (measured: 0 differ); other inputs can (LogOfPosesMayDifferInTheLastBitsOfTheTangent).
TEST_P(BatchTest, ExpOfTwistsFollowsSE3Exp) {
  const std::vector<Vector6f>& xi = twists();
  const Case<SE3> c{"SE3 Exp", each<SE3>(xi, [](const Vector6f& v) { return SE3::Exp(v); }),
                    [&](std::vector<SE3>& out, std::size_t n) { KELNA::Exp(xi.data(), out.data(), n); }};
  checkWithLibm(c, {0, 0.0});
}

TEST_P(BatchTest, LogOfRotationsFollowsSO3Log) {
  const std::vector<SO3>& R = rotations();
  const Case<Vector3f> c{"SO3 Log", each<Vector3f>(R, [](const SO3& r) { return Vector3f(SO3::Log(r)); }),
                         [&](std::vector<Vector3f>& out, std::size_t n) { KELNA::Log(R.data(), out.data(), n); }};
  checkWithLibm(c, {0, 0.0});
}

TEST_P(BatchTest, LogOfPosesFollowsSE3Log) {
  const std::vector<SE3>& T = poses();
  const Case<Vector6f> c{"SE3 Log", each<Vector6f>(T, [](const SE3& p) { return Vector6f(SE3::Log(p)); }),
                         [&](std::vector<Vector6f>& out, std::size_t n) { KELNA::Log(T.data(), out.data(), n); }};
  checkWithLibm(c, {0, 0.0});
}

// Found by the fuzzer: SLEEF's tan and glibc's round the half angle's tangent of V^-1 to
// neighbouring doubles, and the translation's second component lands on either side of a float
// rounding boundary. So the batch SE3 Log cannot match SE3::Log on every input while the two
// call different tangents. Measured: component 4 two ulps of itself apart, the rest the same.
TEST_P(BatchTest, LogOfPosesMayDifferInTheLastBitsOfTheTangent) {
  Eigen::Matrix4f M;
  const float m[16] = {-0x1.9374f8p-2f, 0x1.663218p-1f, 0x1.313286p-1f, 0.0f, -0x1.63bfa8p-1f, -0x1.4d7218p-1f,
                       0x1.386a52p-2f,  0.0f,           0x1.340bd6p-1f, -0x1.2d0606p-2f, 0x1.7c4294p-1f, 0.0f,
                       -0x1.3ee2fap-2f, -0x1.e68776p-2f, -0x1.5d738ap-3f, 1.0f};
  std::memcpy(M.data(), m, sizeof m);
  const SE3 T(M);
  const Vector6f single = SE3::Log(T);
  Vector6f batch;
  KELNA::Log(&T, &batch, 1);
  // Counted in floats between the two, of each component itself: the one that differs is
  // -1.5e-10, against a translation of norm 2.4.
  for (int k = 0; k < 6; ++k) {
    int steps = 0;
    for (float x = std::min(batch(k), single(k)); x < std::max(batch(k), single(k)) && steps < 3; ++steps)
      x = std::nextafter(x, std::numeric_limits<float>::infinity());
    EXPECT_LE(steps, 2) << "component " << k << ": batch " << show(batch) << "\n  single " << show(single);
    if (steps > 0) std::printf("[ SE3 Log ] the fuzzer's pose: component %d differs by %d ulp (%a, %a)\n", k, steps,
                               static_cast<double>(batch(k)), static_cast<double>(single(k)));
  }
  if (exact()) {
    EXPECT_TRUE(same(batch, single));
  }
}

// Rotations at the conversion's case boundaries mixed into the random ones: the trace near 0 from
// either side (angles near 2 pi / 3) and exactly 0 (a cyclic permutation), and diagonals that tie
// (axes along (1, 1, 0), (1, 0, 1), (0, 1, 1) and (1, 1, 1), half turns among them).
std::vector<SO3> conversion_rotations(const std::vector<SO3>& random) {
  std::vector<SO3> R = random;
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const Eigen::Vector3d tied[] = {{1, 1, 0}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, -1, 0}, {-1, 1, 1}};
  for (std::size_t i = 16; i < R.size(); i += 4) {
    Eigen::Vector3d axis(unit(rng), unit(rng), unit(rng));
    double angle = 2.0943951023931957 + 1e-6 * unit(rng);
    switch (i / 4 % 4) {
      case 0: break;
      case 1: axis = tied[i / 16 % 6]; angle = 3.141592653589793 * (0.5 + 0.5 * unit(rng)); break;
      case 2: axis = tied[i / 16 % 6]; angle = 3.141592653589793; break;
      default: angle = 2.0943951023931957 + 1e-3 * unit(rng); break;
    }
    R[i] = SO3(Matrix3f(Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix().cast<float>()));
  }
  R[15] = SO3((Matrix3f() << 0, 0, 1, 1, 0, 0, 0, 1, 0).finished());
  return R;
}

TEST_P(BatchTest, QuaternionsGiveTheSingleBits) {
  using Eigen::Quaternionf;
  static const std::vector<SO3> R = conversion_rotations(rotations());
  const Case<Quaternionf> of_rotations{"SO3 quaternion", each<Quaternionf>(R, [](const SO3& r) { return r.quaternion(); }),
                                       [&](std::vector<Quaternionf>& out, std::size_t n) {
                                         KELNA::quaternion(R.data(), out.data(), n);
                                       }};
  checkLengths(of_rotations);
  std::vector<SE3> T;
  T.reserve(R.size());
  for (std::size_t i = 0; i < R.size(); ++i) T.push_back(SE3(R[i], points()[i]));
  const Case<Quaternionf> of_poses{"SE3 quaternion", each<Quaternionf>(T, [](const SE3& p) { return p.quaternion(); }),
                                   [&](std::vector<Quaternionf>& out, std::size_t n) {
                                     KELNA::quaternion(T.data(), out.data(), n);
                                   }};
  checkLengths(of_poses);
}

// A pose whose T was written through ref2T() keeps its diverged R and t: compose reads T only and
// rebuilds R and t from the product, transform reads R and t only.
TEST_P(BatchTest, ReadTheMembersTheSingleOperationsRead) {
  SE3 a = poses()[3];
  a.ref2T()(0, 3) = 5.0f;
  const SE3 b = poses()[4];
  SE3 out = b;
  KELNA::compose(&a, &b, &out, 1);
  EXPECT_TRUE(allSame(std::vector<SE3>{out}, std::vector<SE3>{a * b}));
  const Vector3f p(1.0f, 2.0f, 3.0f);
  Vector3f q;
  KELNA::transform(&a, &p, &q, 1);
  EXPECT_TRUE(allSame(std::vector<Vector3f>{q}, std::vector<Vector3f>{a.transform(p)}));
}

TEST_P(BatchTest, OutputsMayBeTheirInputs) {
  const std::size_t n = 1000 + 13;
  std::vector<Vector3f> p(points().begin(), points().begin() + n);
  std::vector<Vector3f> expected = rotated(p, [&](std::size_t i) { return poses()[i].transform(p[i]); });
  KELNA::transform(poses().data(), p.data(), p.data(), n);
  EXPECT_TRUE(allSame(p, expected));

  p.assign(points().begin(), points().begin() + n);
  expected = rotated(p, [&](std::size_t i) { return poses()[0].transform(p[i]); });
  KELNA::transform(poses()[0], p.data(), p.data(), n);
  EXPECT_TRUE(allSame(p, expected));

  std::vector<SE3> a(poses().begin(), poses().begin() + n), b(other_poses().begin(), other_poses().begin() + n);
  std::vector<SE3> ab, ba;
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

// A matrix with a positive trace and a symmetric pair near the float limit: its own case only takes
// differences of the pair, another case's sum of it would overflow.
TEST_P(BatchTest, QuaternionsRunOnlyTheirOwnCaseSums) {
  Matrix3f M = Matrix3f::Identity();
  M(1, 2) = M(2, 1) = 3e38f;
  std::vector<SO3> R(kTailLengths, SO3(M));
  for (std::size_t i = 0; i < R.size(); i += 3) R[i] = rotations()[i];
  const std::vector<Eigen::Quaternionf> single = each<Eigen::Quaternionf>(R, [](const SO3& r) { return r.quaternion(); });
  std::vector<Eigen::Quaternionf> out(R.size());
  {
    const FloatingPointTraps traps;
    KELNA::quaternion(R.data(), out.data(), R.size());
  }
  EXPECT_TRUE(allSame(out, single));
}

// Finite inputs raise no trapped exception, also in the lanes that pad a partial block: a fault
// here ends the process with SIGFPE.
TEST_P(BatchTest, RaiseNoFloatingPointExceptionOnFiniteInputs) {
  const std::size_t n = 4 * kTailLengths + 3;
  std::vector<Vector3f> p(points().begin(), points().begin() + n), q(n);
  std::vector<SE3> T(poses().begin(), poses().begin() + n), out(T);
  std::vector<SO3> R(rotations().begin(), rotations().begin() + n), R_out(R);
  std::vector<Vector3f> w(rotation_vectors().begin(), rotation_vectors().begin() + n);
  std::vector<Vector6f> xi(twists().begin(), twists().begin() + n), xi_out(n);
  std::vector<Eigen::Quaternionf> quaternions(n);
  const FloatingPointTraps traps;
  for (std::size_t m = 0; m <= n; m += 7) {
    KELNA::transform(T[0], p.data(), q.data(), m);
    KELNA::transform(R[0], p.data(), q.data(), m);
    KELNA::transform(T.data(), p.data(), q.data(), m);
    KELNA::transform(R.data(), p.data(), q.data(), m);
    KELNA::compose(T.data(), T.data(), out.data(), m);
    KELNA::Exp(w.data(), R_out.data(), m);
    KELNA::Log(R.data(), q.data(), m);
    KELNA::Exp(xi.data(), out.data(), m);
    KELNA::Log(T.data(), xi_out.data(), m);
    KELNA::quaternion(R.data(), quaternions.data(), m);
    KELNA::quaternion(T.data(), quaternions.data(), m);
  }
  EXPECT_EQ(std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW), 0);
}

INSTANTIATE_TEST_SUITE_P(Targets, BatchTest, ::testing::Values(KELNA_BATCH_TARGETS),
                         [](const ::testing::TestParamInfo<std::int64_t>& info) {
                           return std::string(hwy::TargetName(info.param));
                         });

}  // namespace
