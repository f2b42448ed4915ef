// Every operation on finite inputs, thresholds and half turns included, raises none of the
// floating-point exceptions that developers trap while debugging (FE_INVALID, FE_DIVBYZERO,
// FE_OVERFLOW): no unused lane, dropped row or intermediate may turn a valid input into a trap.
#include <fenv.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <hwy/targets.h>

#include "batch_targets.hpp"
#include "kelna/batch.hpp"
#include "kelna/s2.hpp"
#include "kelna/se3.hpp"
#include "kelna/so3.hpp"
#include "near.hpp"

namespace {

using Eigen::Matrix3f;
using Eigen::Matrix4f;
using Eigen::Vector2f;
using Eigen::Vector3f;
using Eigen::Vector4f;
using KELNA::S2;
using KELNA::SE3;
using KELNA::SO3;
using Vector6f = Eigen::Matrix<float, 6, 1>;

constexpr int kTrapped = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;
constexpr float kPi = 3.14159265f;

// Rotation vectors at every threshold and band: zero and signed zeros, below and above 1e-12,
// 1e-10 and the Exp_m3 series limit, regular angles, a half turn, just short of it, beyond it.
std::vector<Vector3f> rotationVectors() {
  std::vector<Vector3f> out = {Vector3f(0.0f, -0.0f, 0.0f), Vector3f(1e-13f, 0.0f, 0.0f), Vector3f(0.0f, 5e-11f, 0.0f),
                               Vector3f(0.0f, 0.0f, 2e-10f), Vector3f(5e-4f, -5e-4f, 5e-4f), Vector3f(1.1e-3f, 0.0f, 0.0f),
                               Vector3f(0.1f, -0.2f, 0.3f), Vector3f(kPi, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, -kPi),
                               Vector3f(2.0f, 2.0f, 0.3f), Vector3f(7.0f, -1.0f, 3.0f), Vector3f(1e4f, 0.0f, 0.0f)};
  std::mt19937 rng(42);
  for (int i = 0; i < 20; ++i) out.push_back(kelna_test::randomAxis(rng) * (3.1415f + 1e-4f * static_cast<float>(i)));
  return out;
}

std::vector<SO3> rotations() {
  std::vector<SO3> out = {SO3(Matrix3f::Identity()), SO3(Eigen::Vector3f(1.0f, -1.0f, -1.0f).asDiagonal().toDenseMatrix()),
                          SO3(Matrix3f(-Matrix3f::Identity()))};
  for (const Vector3f& w : rotationVectors()) out.push_back(SO3::Exp(w));
  return out;
}

std::vector<Vector6f> twists() {
  std::vector<Vector6f> out;
  const Vector3f rho(1.0f, -2.0f, 3.0f);
  for (const Vector3f& w : rotationVectors()) {
    Vector6f xi;
    xi << w, rho;
    out.push_back(xi);
    xi.tail<3>().setZero();
    out.push_back(xi);
  }
  return out;
}

std::vector<SE3> poses() {
  std::vector<SE3> out;
  for (const Vector6f& xi : twists()) out.push_back(SE3(xi));
  Matrix4f bottom_row = Matrix4f::Identity();
  bottom_row.row(3) << 1.0f, 2.0f, 3.0f, 4.0f;
  out.push_back(SE3(bottom_row));
  return out;
}

// Directions at the normalisation's edges: zero, an axis, |u0| at the 0.9 switch, and ones whose
// squared norm overflows or underflows in float.
std::vector<Vector3f> directions() {
  return {Vector3f(0.0f, 0.0f, 0.0f),   Vector3f(0.0f, 3.0f, 4.0f),      Vector3f(1.0f, 0.0f, 0.0f),
          Vector3f(0.0f, 0.0f, -1.0f),  Vector3f(0.89999998f, 0.3f, 0.1f), Vector3f(1e20f, 1e20f, 1e20f),
          Vector3f(FLT_MAX, 0.0f, 0.0f), Vector3f(1e-40f, 0.0f, 0.0f),    Vector3f(-1e30f, 2e30f, 0.0f)};
}

// A twist matrix with infinities in row 3, which exp() ignores.
Matrix4f twistMatrixWithInfiniteRow3(const Vector6f& xi) {
  Matrix4f M = Matrix4f::Zero();
  M.topLeftCorner<3, 3>() = SO3::hat(xi.head<3>());
  M.topRightCorner<3, 1>() = xi.tail<3>();
  M.row(3).setConstant(std::numeric_limits<float>::infinity());
  return M;
}

struct Operation {
  std::string name;
  std::function<void()> run;
};

volatile float sink;

// Every operation of SO3, SE3, S2 and A_matrix on every input above; results are kept in a
// volatile sink so that nothing is optimised away.
std::vector<Operation> operations() {
  const auto keep = [](const auto& m) { sink = m(0); };
  std::vector<Operation> ops;
  const auto add = [&ops](std::string name, std::function<void()> run) { ops.push_back({std::move(name), std::move(run)}); };
  const Vector3f p(0.5f, -1.5f, 2.0f);
  const SO3 other_rotation = SO3::Exp(Vector3f(0.3f, 0.2f, -0.1f));
  const SE3 other_pose(Vector6f((Vector6f() << 0.3f, 0.2f, -0.1f, 1.0f, 0.0f, -1.0f).finished()));

  for (const Vector3f& w : rotationVectors()) {
    add("SO3(w)", [=] { keep(SO3(w).R()); });
    add("SO3::exp", [=] {
      SO3 R(Matrix3f::Identity());
      R.exp(SO3::hat(w));
      keep(R.R());
    });
    add("SO3::Exp", [=] { keep(SO3::Exp(w).R()); });
    add("SO3::Exp(w, dt)", [=] { keep(SO3::Exp(w, 0.5f).R()); });
    add("SO3::Exp_m3", [=] { keep(SO3::Exp_m3(w, 0.5f)); });
    add("SO3::hat", [=] { keep(SO3::hat(w)); });
    add("SO3::Jr", [=] { keep(SO3::Jr(w)); });
    add("SO3::Jl", [=] { keep(SO3::Jl(w)); });
    add("SO3::Jr_inv", [=] { keep(SO3::Jr_inv(w)); });
    add("SO3::Jl_inv", [=] { keep(SO3::Jl_inv(w)); });
    add("A_matrix", [=] { keep(KELNA::A_matrix(w)); });
  }
  for (const SO3& R : rotations()) {
    add("SO3 * SO3", [=] { keep((R * other_rotation).R()); });
    add("SO3 * v", [=] { keep(R * p); });
    add("SO3 * s", [=] { keep((R * 2.0f).R()); });
    add("SO3::inverse", [=] { keep(R.inverse().R()); });
    add("SO3::adjoint", [=] { keep(R.adjoint()); });
    add("SO3::vee", [=] { keep(SO3::vee(R.R())); });
    add("SO3::log", [=] {
      double theta;
      keep(R.log(&theta));
    });
    add("SO3::log_vee", [=] { keep(R.log_vee()); });
    add("SO3::Log", [=] { keep(SO3::Log(R)); });
    add("SO3::distance", [=] { sink = R.distance(other_rotation); });
    add("SO3::update", [=] {
      SO3 a = R;
      a.update(Vector3f(0.1f, 0.2f, 0.3f));
      a.updateRhs(Vector3f(-0.3f, 0.0f, 1e-13f));
      keep(a.R());
    });
    add("SO3::quaternion", [=] { keep(R.quaternion().coeffs()); });
    add("SO3::coeffs", [=] { keep(R.coeffs()); });
    add("SO3::yaw", [=] { sink = R.yaw(); });
    add("SO3::normalized", [=] { keep(R.normalized().R()); });
    add("SO3::act", [=] {
      Matrix3f J_R, J_p;
      keep(R.act(p, &J_R, &J_p));
      keep(J_R);
    });
    add("SO3::compose, inverse, between", [=] {
      Matrix3f J_a, J_b;
      keep(SO3::compose(R, other_rotation, &J_a, &J_b).R());
      keep(R.inverse(&J_a).R());
      keep(SO3::between(R, other_rotation, &J_a, &J_b).R());
      keep(J_a);
    });
    add("SO3::rminus, lminus", [=] {
      Matrix3f J_a, J_b;
      keep(SO3::rminus(R, other_rotation, &J_a, &J_b));
      keep(SO3::lminus(R, other_rotation, &J_a, &J_b));
      keep(J_b);
    });
    add("SO3::interpolate", [=] { keep(SO3::interpolate(other_rotation, R, 0.3f).R()); });
    add("SE3(R, t)", [=] { keep(SE3(R, p).T()); });
    add("SE3(q, t)", [=] { keep(SE3(R.quaternion(), p).T()); });
  }
  for (const Vector6f& xi : twists()) {
    add("SE3(xi)", [=] { keep(SE3(xi).T()); });
    add("SE3::Exp", [=] { keep(SE3::Exp(xi).T()); });
    add("SE3::exp with row 3 infinite", [=] {
      SE3 T(xi);
      T.exp(twistMatrixWithInfiniteRow3(xi));
      keep(T.T());
    });
    add("SE3::Jr", [=] { keep(SE3::Jr(xi)); });
    add("SE3::Jl", [=] { keep(SE3::Jl(xi)); });
    add("SE3::Jr_inv", [=] { keep(SE3::Jr_inv(xi)); });
    add("SE3::Jl_inv", [=] { keep(SE3::Jl_inv(xi)); });
  }
  for (const SE3& T : poses()) {
    add("SE3(M)", [=] { keep(SE3(T.T()).R()); });
    add("SE3 * SE3", [=] { keep((T * other_pose).T()); });
    add("SE3 * v", [=] { keep(T * p); });
    add("SE3::transform", [=] { keep(T.transform(p)); });
    add("SE3 * homogeneous", [=] { keep(T * Vector4f(1.0f, 2.0f, 3.0f, 1.0f)); });
    add("SE3::inverse", [=] { keep(T.inverse().T()); });
    add("SE3::adjoint", [=] { keep(T.adjoint()); });
    add("SE3::quaternion", [=] { keep(T.quaternion().coeffs()); });
    add("SE3::log", [=] { keep(T.log()); });
    add("SE3::log_vee", [=] { keep(T.log_vee()); });
    add("SE3::Log", [=] { keep(SE3::Log(T)); });
    add("SE3::distance", [=] { sink = static_cast<float>(T.distance(other_pose)); });
    add("SE3::update", [=] {
      SE3 a = T;
      a.update(Vector6f::Constant(0.1f));
      a.updateRhs(Vector6f::Zero());
      keep(a.T());
    });
    add("SE3::normalized", [=] { keep(T.normalized().T()); });
    add("SE3::act", [=] {
      Eigen::Matrix<float, 3, 6> J_T;
      Matrix3f J_p;
      keep(T.act(p, &J_T, &J_p));
      keep(J_T);
    });
    add("SE3::compose, inverse, between", [=] {
      Eigen::Matrix<float, 6, 6> J_a, J_b;
      keep(SE3::compose(T, other_pose, &J_a, &J_b).T());
      keep(T.inverse(&J_a).T());
      keep(SE3::between(T, other_pose, &J_a, &J_b).T());
      keep(J_a);
    });
    add("SE3::rminus, lminus", [=] {
      Eigen::Matrix<float, 6, 6> J_a, J_b;
      keep(SE3::rminus(T, other_pose, &J_a, &J_b));
      keep(SE3::lminus(T, other_pose, &J_a, &J_b));
      keep(J_b);
    });
    add("SE3::interpolate", [=] { keep(SE3::interpolate(other_pose, T, 0.3f).T()); });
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
    for (const Vector2f& delta : {Vector2f(0.0f, 0.0f), Vector2f(9e-7f, 0.0f), Vector2f(1e-6f, 0.0f),
                                  Vector2f(kPi / 2, 0.0f), Vector2f(0.3f, -0.4f)}) {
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
  return ops;
}

TEST(FloatingPointExceptions, NoOperationRaisesOneOnFiniteInputs) {
  for (const Operation& op : operations()) {
    feclearexcept(FE_ALL_EXCEPT);
    op.run();
    const int raised = fetestexcept(kTrapped);
    EXPECT_EQ(raised, 0) << op.name << " raised" << ((raised & FE_INVALID) ? " FE_INVALID" : "")
                         << ((raised & FE_DIVBYZERO) ? " FE_DIVBYZERO" : "") << ((raised & FE_OVERFLOW) ? " FE_OVERFLOW" : "");
  }
}

// As a developer runs it: with the traps on, any such exception kills the process (SIGFPE).
TEST(FloatingPointExceptions, EveryOperationRunsWithTrapsEnabled) {
  const std::vector<Operation> ops = operations();
  feclearexcept(FE_ALL_EXCEPT);
  // Trapping is optional on ARM, and most cores (and qemu) cannot; the flags test above holds there.
  if (feenableexcept(kTrapped) == -1) GTEST_SKIP() << "this CPU cannot trap floating-point exceptions";
  for (const Operation& op : ops) op.run();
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
