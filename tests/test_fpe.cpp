// Every operation of the table in support/operations.hpp raises none of the floating-point
// exceptions that developers trap while debugging (FE_INVALID, FE_DIVBYZERO, FE_OVERFLOW) on
// seeded finite operands within its trap domain (thresholds, half turns, signed permutations and
// every tail length of the batch functions among them): no unused lane, dropped row or
// intermediate may turn a valid input into a trap. A few operations promise more than the table's
// domain (any finite direction for S2, any finite matrix for normalized(), a fourth row that
// exp() does not read): those cases follow the table.
#include <fenv.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <hwy/targets.h>

#include "batch_targets.hpp"
#include "kelna/batch.hpp"
#include "kelna/s2.hpp"
#include "kelna/se3.hpp"
#include "kelna/so3.hpp"
#include "near.hpp"
#include "support/operations.hpp"

namespace {

using Eigen::Matrix3f;
using Eigen::Matrix4f;
using Eigen::Vector2f;
using Eigen::Vector3f;
using Eigen::Vector4f;
using KELNA::S2;
using KELNA::SE3;
using KELNA::SO3;
using kelna_support::kOperationCount;
using kelna_support::kOperations;
using kelna_support::RandomSource;
using kelna_support::Results;
using Vector6f = Eigen::Matrix<float, 6, 1>;

constexpr int kTrapped = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;
constexpr float kPi = 3.14159265f;
constexpr std::uint32_t kSamplesPerOperation = 1000;

std::string names(int raised) {
  return std::string((raised & FE_INVALID) ? " FE_INVALID" : "") + ((raised & FE_DIVBYZERO) ? " FE_DIVBYZERO" : "") +
         ((raised & FE_OVERFLOW) ? " FE_OVERFLOW" : "");
}

// Runs sample k of operation op (seed op * kSamplesPerOperation + k, finite operands only);
// whether its operands stayed in the trap domain.
bool run_sample(RandomSource& source, std::size_t op, std::uint32_t k, Results& results) {
  source.reseed(static_cast<std::uint32_t>(op) * kSamplesPerOperation + k);
  source.start_operation();
  kOperations[op].run(source, results);
  return source.trap_domain();
}

TEST(FloatingPointExceptions, NoOperationOfTheTableRaisesOneInItsTrapDomain) {
  const auto source = std::make_unique<RandomSource>(0, true);
  for (std::size_t op = 0; op < kOperationCount; ++op) {
    int in_domain = 0;
    for (std::uint32_t k = 0; k < kSamplesPerOperation; ++k) {
      Results results;
      feclearexcept(FE_ALL_EXCEPT);
      const bool checked = run_sample(*source, op, k, results);
      const int raised = fetestexcept(kTrapped);
      EXPECT_EQ(results.failure(), nullptr) << kOperations[op].name << ": " << results.failure();
      if (!checked) continue;
      ++in_domain;
      EXPECT_EQ(raised, 0) << kOperations[op].name << ", sample " << k << ", raised" << names(raised);
    }
    // Every operation reaches its domain, the batch functions only where each element of an
    // array does (a matrix in the role of a rotation holds no element above 4).
    EXPECT_GE(in_domain, 20) << kOperations[op].name;
  }
}

// As a developer runs it: with the traps on, any such exception kills the process (SIGFPE).
TEST(FloatingPointExceptions, EveryOperationOfTheTableRunsWithTrapsEnabled) {
  const auto source = std::make_unique<RandomSource>(0, true);
  // Which samples lie in the trap domain, found with the traps off.
  std::vector<std::vector<std::uint32_t>> checked(kOperationCount);
  for (std::size_t op = 0; op < kOperationCount; ++op) {
    for (std::uint32_t k = 0; k < kSamplesPerOperation; ++k) {
      Results results;
      if (run_sample(*source, op, k, results)) checked[op].push_back(k);
    }
  }
  feclearexcept(FE_ALL_EXCEPT);
  // Trapping is optional on ARM, and most cores (and qemu) cannot; the flags test above holds there.
  if (feenableexcept(kTrapped) == -1) GTEST_SKIP() << "this CPU cannot trap floating-point exceptions";
  for (std::size_t op = 0; op < kOperationCount; ++op) {
    for (const std::uint32_t k : checked[op]) {
      Results results;
      run_sample(*source, op, k, results);
    }
  }
  fedisableexcept(kTrapped);
}

// Directions at the normalisation's edges: zero, an axis, |u0| at the reference-axis switch,
// and ones whose squared norm overflows or underflows in float.
std::vector<Vector3f> directions() {
  const float u0 = static_cast<float>(KELNA::detail::kReferenceAxisSwitch);
  return {Vector3f(0.0f, 0.0f, 0.0f),    Vector3f(0.0f, 3.0f, 4.0f),      Vector3f(1.0f, 0.0f, 0.0f),
          Vector3f(0.0f, 0.0f, -1.0f),   Vector3f(u0, 0.3f, 0.1f),         Vector3f(std::nextafter(u0, 0.0f), 0.3f, 0.1f),
          Vector3f(1e20f, 1e20f, 1e20f), Vector3f(FLT_MAX, 0.0f, 0.0f),    Vector3f(1e-40f, 0.0f, 0.0f),
          Vector3f(-1e30f, 2e30f, 0.0f)};
}

// A twist matrix with infinities in row 3, which exp() ignores.
Matrix4f twistMatrixWithInfiniteRow3(const Vector6f& xi) {
  Matrix4f M = Matrix4f::Zero();
  M.topLeftCorner<3, 3>() = SO3::hat(xi.head<3>());
  M.topRightCorner<3, 1>() = xi.tail<3>();
  // Copying an infinity raises nothing, but 0 * inf or inf - inf raises FE_INVALID, so arithmetic
  // that lets this row in, even in an unused lane, can be noticed.
  M.row(3).setConstant(std::numeric_limits<float>::infinity());
  return M;
}

struct Case {
  std::string name;
  std::function<void()> run;
};

volatile float sink;

// The inputs beyond the table's trap domain that an operation still takes without an exception.
std::vector<Case> cases_beyond_the_table() {
  const auto keep = [](const auto& m) { sink = m(0); };
  std::vector<Case> cases;
  const auto add = [&cases](std::string name, std::function<void()> run) {
    cases.push_back({std::move(name), std::move(run)});
  };
  const Vector3f p(0.5f, -1.5f, 2.0f);
  const Vector3f rho(1.0f, -2.0f, 3.0f);
  for (const Vector3f& w : {Vector3f(0.0f, -0.0f, 0.0f), Vector3f(1e-13f, 0.0f, 0.0f), Vector3f(0.1f, -0.2f, 0.3f),
                            Vector3f(kPi, 0.0f, 0.0f), Vector3f(7.0f, -1.0f, 3.0f), Vector3f(1e4f, 0.0f, 0.0f)}) {
    Vector6f xi;
    xi << w, rho;
    add("SE3::exp with row 3 infinite", [=] {
      SE3 T(xi);
      T.exp(twistMatrixWithInfiniteRow3(xi));
      keep(T.T());
    });
  }
  // Every pair of directions, zero ones included, both ways round.
  for (const Vector3f& d : directions()) {
    for (const Vector3f& e : directions()) {
      add("S2::boxminus", [=] {
        Eigen::Matrix<float, 2, 3> J;
        keep(S2(1.5f, d).boxminus(S2(0.5f, e), &J));
        keep(J);
        keep(S2(0.0f, d).boxminus(S2(0.5f, e), &J));
      });
    }
  }
  // Ill-conditioned, singular and huge matrices: normalized() must still be clean.
  for (const Matrix3f& M : {Matrix3f(Matrix3f::Zero()), Matrix3f(Matrix3f::Constant(FLT_MAX)),
                            Matrix3f((Matrix3f() << -0x1p46f, 7.96f, 5.1e-6f, -3.3e-9f, 5.1e-6f, 5.1e-6f, 0.0f, 5.1e-6f,
                                      5.1e-6f).finished()),
                            Matrix3f((Matrix3f() << -0.0133761279f, -0.0218302533f, 3.33145332f, -0.0133761279f,
                                      -0.0218302533f, 3.33145332f, -2.07046091e-09f, -0.0926478058f, -496.749603f)
                                         .finished())}) {
    add("SO3::normalized of an ill-conditioned matrix", [=] { keep(SO3(M).normalized().R()); });
    add("SE3::normalized of an ill-conditioned matrix", [=] { keep(SE3(M, p).normalized().T()); });
  }
  for (const Vector3f& d : directions()) {
    add("S2(length, x, y, z)", [=] { keep(S2(-2.0f, d(0), d(1), d(2)).vec); });
    add("S2(length, direction)", [=] { keep(S2(0.5f, d).vec); });
    const float small = KELNA::detail::kMxSmallIncrement;
    for (const Vector2f& delta : {Vector2f(0.0f, 0.0f), Vector2f(std::nextafter(small, 0.0f), 0.0f),
                                  Vector2f(small, 0.0f), Vector2f(kPi / 2, 0.0f), Vector2f(0.3f, -0.4f)}) {
      const S2 sphere(1.5f, d);
      add("S2 members", [=] {
        S2 s = sphere;
        Matrix3f H;
        Eigen::Matrix<float, 3, 2> B, M;
        Eigen::Matrix<float, 2, 3> N;
        s.S2_hat(H);
        s.S2_Bx(B);
        s.S2_Mx(M, delta);
        s.S2_Nx_yy(N);
        s.update(delta);
        keep(s.vec);
      });
    }
  }
  return cases;
}

TEST(FloatingPointExceptions, NoCaseBeyondTheTableRaisesOne) {
  for (const Case& c : cases_beyond_the_table()) {
    feclearexcept(FE_ALL_EXCEPT);
    c.run();
    const int raised = fetestexcept(kTrapped);
    EXPECT_EQ(raised, 0) << c.name << " raised" << names(raised);
  }
}

TEST(FloatingPointExceptions, EveryCaseBeyondTheTableRunsWithTrapsEnabled) {
  const std::vector<Case> cases = cases_beyond_the_table();
  feclearexcept(FE_ALL_EXCEPT);
  if (feenableexcept(kTrapped) == -1) GTEST_SKIP() << "this CPU cannot trap floating-point exceptions";
  for (const Case& c : cases) c.run();
  fedisableexcept(kTrapped);
}

// Matrices whose float sums overflow: entries near the largest float, and rotations scaled up to
// it. Their logarithms overflow (FE_OVERFLOW) or are NaN; the batch logarithm must raise nothing
// the single one does not, on every instruction set, and give the same bits.
std::vector<SO3> overflowingRotations() {
  std::mt19937 rng(38);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::vector<SO3> out;
  for (int i = 0; i < 600; ++i) {
    Matrix3f M;
    for (int k = 0; k < 9; ++k) M(k) = unit(rng) * (i % 3 == 0 ? FLT_MAX : (k % 2 == 0 ? 2e38f : 1.0f));
    if (i % 3 == 2) M = SO3::Exp(Vector3f(3.0f * unit(rng), 3.0f * unit(rng), 3.0f * unit(rng))).R() * 2e38f;
    out.push_back(SO3(M));
    // Ordinary rotations in between, so that the blocks of the whole-array call mix both kinds.
    if (i % 4 == 0) out.push_back(SO3::Exp(Vector3f(3.0f * unit(rng), unit(rng), -unit(rng))));
  }
  return out;
}

TEST(FloatingPointExceptions, BatchLogOfOverflowingMatricesRaisesWhatTheSingleCallsRaise) {
  const std::vector<SO3> R = overflowingRotations();
  std::vector<SE3> T;
  for (const SO3& r : R) T.push_back(SE3(r, Vector3f(1.0f, -2.0f, 3.0f)));
  std::vector<int> single_raised(R.size()), single_pose_raised(R.size());
  std::vector<Vector3f> single(R.size());
  std::vector<Vector6f> single_pose(R.size());
  for (std::size_t i = 0; i < R.size(); ++i) {
    feclearexcept(FE_ALL_EXCEPT);
    single[i] = SO3::Log(R[i]);
    single_raised[i] = fetestexcept(kTrapped);
    feclearexcept(FE_ALL_EXCEPT);
    single_pose[i] = SE3::Log(T[i]);
    single_pose_raised[i] = fetestexcept(kTrapped);
  }
  // Read before the loop: once one target is forced, SupportedTargets() reports only that one.
  const std::int64_t supported = hwy::SupportedTargets();
  int targets_run = 0;
  for (const std::int64_t target : {KELNA_BATCH_TARGETS}) {
    if ((supported & target) == 0 || (HWY_TARGETS & target) == 0) continue;
    ++targets_run;
    SCOPED_TRACE(hwy::TargetName(target));
    hwy::SetSupportedTargetsForTest(target);
    hwy::GetChosenTarget().Update(hwy::SupportedTargets());
    // One element at a time (the other lanes pad), so that each element's exceptions are its own.
    for (std::size_t i = 0; i < R.size(); ++i) {
      Vector3f w;
      Vector6f xi;
      feclearexcept(FE_ALL_EXCEPT);
      KELNA::Log(&R[i], &w, 1);
      const int raised = fetestexcept(kTrapped);
      feclearexcept(FE_ALL_EXCEPT);
      KELNA::Log(&T[i], &xi, 1);
      const int pose_raised = fetestexcept(kTrapped);
      EXPECT_EQ(raised & ~single_raised[i], 0) << "SO3 element " << i << ": batch " << raised << ", single "
                                               << single_raised[i];
      EXPECT_EQ(pose_raised & ~single_pose_raised[i], 0) << "SE3 element " << i << ": batch " << pose_raised
                                                         << ", single " << single_pose_raised[i];
      EXPECT_EQ(std::memcmp(w.data(), single[i].data(), sizeof w), 0) << "element " << i;
      EXPECT_EQ(std::memcmp(xi.data(), single_pose[i].data(), sizeof xi), 0) << "element " << i;
    }
    std::vector<Vector3f> w(R.size());
    std::vector<Vector6f> xi(R.size());
    KELNA::Log(R.data(), w.data(), R.size());
    KELNA::Log(T.data(), xi.data(), R.size());
    EXPECT_EQ(std::memcmp(w.data(), single.data(), sizeof(Vector3f) * R.size()), 0);
    EXPECT_EQ(std::memcmp(xi.data(), single_pose.data(), sizeof(Vector6f) * R.size()), 0);
  }
  hwy::SetSupportedTargetsForTest(0);
  hwy::GetChosenTarget().Update(hwy::SupportedTargets());
  EXPECT_GE(targets_run, 1);
}

}  // namespace
