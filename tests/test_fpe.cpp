// Every operation on finite inputs, thresholds and half turns included, raises none of the
// floating-point exceptions that developers trap while debugging (FE_INVALID, FE_DIVBYZERO,
// FE_OVERFLOW): no unused lane, dropped row or intermediate may turn a valid input into a trap.
#include <fenv.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <functional>
#include <string>
#include <vector>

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

}  // namespace
