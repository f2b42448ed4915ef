// Uses every public header across the library boundary: objects built by the compiled library
// are read by inline code compiled here, and the other way round, so a layout disagreement
// between the two shows up as wrong numbers.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "kelna/batch.hpp"
#include "kelna/logging.hpp"
#include "kelna/s2.hpp"
#include "kelna/s2d.hpp"
#include "kelna/se3.hpp"
#include "kelna/se3d.hpp"
#include "kelna/so3.hpp"
#include "kelna/so3d.hpp"

int main() {
#if defined(__AVX__)
  if (!__builtin_cpu_supports("avx")) {
    std::puts("built for AVX but this CPU has none: not run");
    return 0;
  }
#endif
  KELNA::init_log();

  // Poses on the heap: C++17 aligned new places each on a boundary of alignof(SE3), 16 bytes in
  // the portable build.
  std::vector<KELNA::SE3> poses;
  for (int i = 0; i < 8; ++i) {
    Eigen::Matrix<float, 6, 1> xi;
    xi << 0.1f * i, -0.2f, 0.3f, 1.0f, 0.5f * i, -3.0f;
    poses.emplace_back(xi);
  }
  float worst = 0.0f;
  for (std::size_t i = 0; i < poses.size(); ++i) {
    const KELNA::SE3& a_T_b = poses[i];
    if (reinterpret_cast<std::uintptr_t>(&a_T_b) % alignof(KELNA::SE3) != 0) {
      std::printf("pose %zu is not %zu-byte aligned\n", i, alignof(KELNA::SE3));
      return 1;
    }
    const Eigen::Matrix4f I = (a_T_b * a_T_b.inverse()).T();
    worst = std::max(worst, (I - Eigen::Matrix4f::Identity()).cwiseAbs().maxCoeff());
    Eigen::Matrix<float, 6, 1> xi;
    xi << 0.1f * i, -0.2f, 0.3f, 1.0f, 0.5f * i, -3.0f;
    worst = std::max(worst, (a_T_b.log_vee() - xi).cwiseAbs().maxCoeff());
  }

  // The batch functions keep Highway and SLEEF inside the library: nothing of them is needed here.
  std::vector<KELNA::SE3> squared(poses);
  KELNA::compose(poses.data(), poses.data(), squared.data(), poses.size());
  for (std::size_t i = 0; i < poses.size(); ++i) {
    worst = std::max(worst, (squared[i].T() - (poses[i] * poses[i]).T()).cwiseAbs().maxCoeff());
  }

  KELNA::S2 down(9.81f, 0.0f, 0.0f, -1.0f);
  down.update(Eigen::Vector2f(0.1f, -0.2f));
  worst = std::max(worst, std::abs(down.vec.norm() - 9.81f) / 9.81f);

  // The double classes the same way: poses built by the library, products inlined here, and the
  // widening and rounding conversions between the two.
  double worst_double = 0.0;
  std::vector<KELNA::SE3d> poses_d;
  for (int i = 0; i < 8; ++i) {
    Eigen::Matrix<double, 6, 1> xi;
    xi << 0.1 * i, -0.2, 0.3, 1.0, 0.5 * i, -3.0;
    poses_d.emplace_back(xi);
  }
  for (std::size_t i = 0; i < poses_d.size(); ++i) {
    const Eigen::Matrix4d I = (poses_d[i] * poses_d[i].inverse()).T();
    worst_double = std::max(worst_double, (I - Eigen::Matrix4d::Identity()).cwiseAbs().maxCoeff());
    const KELNA::SE3d back = KELNA::SE3d::Exp(KELNA::SE3d::Log(poses_d[i]));
    worst_double = std::max(worst_double, (back.T() - poses_d[i].T()).cwiseAbs().maxCoeff());
    if (KELNA::SE3d(poses[i]).cast_float().T() != poses[i].T()) worst_double = 1;
  }
  KELNA::S2d down_d(9.81, 0.0, 0.0, -1.0);
  down_d.update(Eigen::Vector2d(0.1, -0.2));
  worst_double = std::max(worst_double, std::abs(down_d.vec.norm() - 9.81) / 9.81);
  if (!(worst_double < 1e-12)) {
    std::printf("largest error in double %g: kelna and this program disagree\n", worst_double);
    return 1;
  }

  if (!(worst < 1e-4f)) {
    std::printf("largest error %g: kelna and this program disagree\n", worst);
    return 1;
  }
  std::printf("kelna consumer: ok (largest error %g)\n", worst);
  return 0;
}
