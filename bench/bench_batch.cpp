// Each batch function next to the loop of its single calls and the loop a user writes with Eigen
// alone, over the same arrays; ./dev.sh bench prints the three per element, with the instruction
// set the batch ran on.
#include <benchmark/benchmark.h>

#include "cycle.hpp"
#include "kelna/batch.hpp"
#include "kelna/se3.hpp"
#include "kelna/so3.hpp"

namespace {

using Eigen::Isometry3f;
using Eigen::Matrix3f;
using Eigen::Vector3f;
using KELNA::SE3;
using KELNA::SO3;

constexpr std::size_t kCloud = 100000;
constexpr std::size_t kArray = bench::kInputs;

bench::Table<Vector3f> points(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-20.0f, 20.0f);
  bench::Table<Vector3f> out(n);
  for (auto& p : out) p = Vector3f(u(rng), u(rng), u(rng));
  return out;
}

bench::Table<SE3> poses(unsigned seed) {
  const auto R = bench::random_rotations(seed);
  const auto t = bench::random_vectors(10.0f, seed + 1);
  bench::Table<SE3> out;
  for (std::size_t i = 0; i < kArray; ++i) out.push_back(SE3(R[i], t[i]));
  return out;
}

bench::Table<Isometry3f> isometries(const bench::Table<SE3>& T) {
  bench::Table<Isometry3f> out;
  for (const SE3& pose : T) out.push_back(bench::eigen_isometry(pose.R(), pose.t()));
  return out;
}

const auto kPoses = poses(31);
const auto kOtherPoses = poses(33);
const auto kIsometries = isometries(kPoses);
const auto kOtherIsometries = isometries(kOtherPoses);
const auto kPoints = points(kArray, 35);
const auto kRotationVectors = bench::random_rotation_vectors(37);
const auto kRotations = [] {
  bench::Table<SO3> out;
  for (const SE3& T : kPoses) out.push_back(T.so3());
  return out;
}();
const auto kMatrices = bench::random_rotations(31);
const auto kTwists = [] {
  const auto rho = bench::random_vectors(5.0f, 39);
  bench::Table<Eigen::Matrix<float, 6, 1>> out;
  for (std::size_t i = 0; i < kArray; ++i) out.push_back((Eigen::Matrix<float, 6, 1>() << kRotationVectors[i], rho[i]).finished());
  return out;
}();

// Times step(out) over the array out of results, counting its elements per iteration, so that the
// table shows the time per element. Batch rows carry the instruction set as their label.
template <typename Out, typename Step>
void run(benchmark::State& s, bench::Table<Out> out, bool batch, Step step) {
  const std::size_t n = out.size();
  for (auto _ : s) {
    step(out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  s.SetItemsProcessed(static_cast<std::int64_t>(s.iterations() * n));
  if (batch) s.SetLabel(KELNA::batch_instruction_set());
}

// A LiDAR scan of 10^5 points moved by one pose.
void BM_Batch_SE3_transform_cloud_1e5(benchmark::State& s) {
  const auto in = points(kCloud, 18);
  const SE3 T = kPoses[1];
  run(s, bench::Table<Vector3f>(kCloud), true, [&](bench::Table<Vector3f>& out) { KELNA::transform(T, in.data(), out.data(), kCloud); });
}
void BM_Batch_SE3_transform_cloud_1e5_Single(benchmark::State& s) {
  const auto in = points(kCloud, 18);
  const SE3 T = kPoses[1];
  run(s, bench::Table<Vector3f>(kCloud), false, [&](bench::Table<Vector3f>& out) {
    for (std::size_t i = 0; i < kCloud; ++i) out[i] = T.transform(in[i]);
  });
}
void BM_Batch_SE3_transform_cloud_1e5_Eigen(benchmark::State& s) {
  const auto in = points(kCloud, 18);
  const Isometry3f T = kIsometries[1];
  run(s, bench::Table<Vector3f>(kCloud), false, [&](bench::Table<Vector3f>& out) {
    for (std::size_t i = 0; i < kCloud; ++i) out[i] = T * in[i];
  });
}

void BM_Batch_SO3_transform_cloud_1e5(benchmark::State& s) {
  const auto in = points(kCloud, 18);
  const SO3 R = kPoses[1].so3();
  run(s, bench::Table<Vector3f>(kCloud), true, [&](bench::Table<Vector3f>& out) { KELNA::transform(R, in.data(), out.data(), kCloud); });
}
void BM_Batch_SO3_transform_cloud_1e5_Single(benchmark::State& s) {
  const auto in = points(kCloud, 18);
  const SO3 R = kPoses[1].so3();
  run(s, bench::Table<Vector3f>(kCloud), false, [&](bench::Table<Vector3f>& out) {
    for (std::size_t i = 0; i < kCloud; ++i) out[i] = R * in[i];
  });
}
void BM_Batch_SO3_transform_cloud_1e5_Eigen(benchmark::State& s) {
  const auto in = points(kCloud, 18);
  const Matrix3f R = kPoses[1].R();
  run(s, bench::Table<Vector3f>(kCloud), false, [&](bench::Table<Vector3f>& out) {
    for (std::size_t i = 0; i < kCloud; ++i) out[i] = R * in[i];
  });
}

// One pose per point, as in motion compensation.
void BM_Batch_SE3_transform_each(benchmark::State& s) {
  run(s, bench::Table<Vector3f>(kArray), true, [&](bench::Table<Vector3f>& out) {
    KELNA::transform(kPoses.data(), kPoints.data(), out.data(), kArray);
  });
}
void BM_Batch_SE3_transform_each_Single(benchmark::State& s) {
  run(s, bench::Table<Vector3f>(kArray), false, [&](bench::Table<Vector3f>& out) {
    for (std::size_t i = 0; i < kArray; ++i) out[i] = kPoses[i].transform(kPoints[i]);
  });
}
void BM_Batch_SE3_transform_each_Eigen(benchmark::State& s) {
  run(s, bench::Table<Vector3f>(kArray), false, [&](bench::Table<Vector3f>& out) {
    for (std::size_t i = 0; i < kArray; ++i) out[i] = kIsometries[i] * kPoints[i];
  });
}

void BM_Batch_SE3_compose(benchmark::State& s) {
  run(s, bench::Table<SE3>(kArray, kPoses[0]), true, [&](bench::Table<SE3>& out) {
    KELNA::compose(kPoses.data(), kOtherPoses.data(), out.data(), kArray);
  });
}
void BM_Batch_SE3_compose_Single(benchmark::State& s) {
  run(s, bench::Table<SE3>(kArray, kPoses[0]), false, [&](bench::Table<SE3>& out) {
    for (std::size_t i = 0; i < kArray; ++i) out[i] = kPoses[i] * kOtherPoses[i];
  });
}
void BM_Batch_SE3_compose_Eigen(benchmark::State& s) {
  run(s, bench::Table<Isometry3f>(kArray), false, [&](bench::Table<Isometry3f>& out) {
    for (std::size_t i = 0; i < kArray; ++i) out[i] = kIsometries[i] * kOtherIsometries[i];
  });
}

// The exponentials and logarithms over arrays of 1024 rotations, poses, vectors or twists.
void BM_Batch_SO3_Exp(benchmark::State& s) {
  run(s, bench::Table<SO3>(kArray, kRotations[0]), true,
      [&](bench::Table<SO3>& out) { KELNA::Exp(kRotationVectors.data(), out.data(), kArray); });
}
void BM_Batch_SO3_Exp_Single(benchmark::State& s) {
  run(s, bench::Table<SO3>(kArray, kRotations[0]), false, [&](bench::Table<SO3>& out) {
    for (std::size_t i = 0; i < kArray; ++i) out[i] = SO3::Exp(kRotationVectors[i]);
  });
}
void BM_Batch_SO3_Exp_Eigen(benchmark::State& s) {
  run(s, bench::Table<Matrix3f>(kArray), false, [&](bench::Table<Matrix3f>& out) {
    for (std::size_t i = 0; i < kArray; ++i) out[i] = bench::eigen_exp(kRotationVectors[i]);
  });
}

void BM_Batch_SO3_Log(benchmark::State& s) {
  run(s, bench::Table<Vector3f>(kArray), true,
      [&](bench::Table<Vector3f>& out) { KELNA::Log(kRotations.data(), out.data(), kArray); });
}
void BM_Batch_SO3_Log_Single(benchmark::State& s) {
  run(s, bench::Table<Vector3f>(kArray), false, [&](bench::Table<Vector3f>& out) {
    for (std::size_t i = 0; i < kArray; ++i) out[i] = SO3::Log(kRotations[i]);
  });
}
void BM_Batch_SO3_Log_Eigen(benchmark::State& s) {
  run(s, bench::Table<Vector3f>(kArray), false, [&](bench::Table<Vector3f>& out) {
    for (std::size_t i = 0; i < kArray; ++i) out[i] = bench::eigen_log(kMatrices[i]);
  });
}

void BM_Batch_SE3_Exp(benchmark::State& s) {
  run(s, bench::Table<SE3>(kArray, kPoses[0]), true,
      [&](bench::Table<SE3>& out) { KELNA::Exp(kTwists.data(), out.data(), kArray); });
}
void BM_Batch_SE3_Exp_Single(benchmark::State& s) {
  run(s, bench::Table<SE3>(kArray, kPoses[0]), false, [&](bench::Table<SE3>& out) {
    for (std::size_t i = 0; i < kArray; ++i) out[i] = SE3::Exp(kTwists[i]);
  });
}
void BM_Batch_SE3_Exp_Eigen(benchmark::State& s) {
  run(s, bench::Table<Isometry3f>(kArray), false, [&](bench::Table<Isometry3f>& out) {
    for (std::size_t i = 0; i < kArray; ++i) out[i] = bench::eigen_pose_exp(kTwists[i]);
  });
}

void BM_Batch_SE3_Log(benchmark::State& s) {
  run(s, bench::Table<Eigen::Matrix<float, 6, 1>>(kArray), true,
      [&](bench::Table<Eigen::Matrix<float, 6, 1>>& out) { KELNA::Log(kPoses.data(), out.data(), kArray); });
}
void BM_Batch_SE3_Log_Single(benchmark::State& s) {
  run(s, bench::Table<Eigen::Matrix<float, 6, 1>>(kArray), false, [&](bench::Table<Eigen::Matrix<float, 6, 1>>& out) {
    for (std::size_t i = 0; i < kArray; ++i) out[i] = SE3::Log(kPoses[i]);
  });
}
void BM_Batch_SE3_Log_Eigen(benchmark::State& s) {
  run(s, bench::Table<Eigen::Matrix<float, 6, 1>>(kArray), false, [&](bench::Table<Eigen::Matrix<float, 6, 1>>& out) {
    for (std::size_t i = 0; i < kArray; ++i) out[i] = bench::eigen_pose_log(kIsometries[i]);
  });
}

void BM_Batch_SO3_quaternion(benchmark::State& s) {
  run(s, bench::Table<Eigen::Quaternionf>(kArray), true,
      [&](bench::Table<Eigen::Quaternionf>& out) { KELNA::quaternion(kRotations.data(), out.data(), kArray); });
}
void BM_Batch_SO3_quaternion_Single(benchmark::State& s) {
  run(s, bench::Table<Eigen::Quaternionf>(kArray), false, [&](bench::Table<Eigen::Quaternionf>& out) {
    for (std::size_t i = 0; i < kArray; ++i) out[i] = kRotations[i].quaternion();
  });
}
void BM_Batch_SO3_quaternion_Eigen(benchmark::State& s) {
  run(s, bench::Table<Eigen::Quaternionf>(kArray), false, [&](bench::Table<Eigen::Quaternionf>& out) {
    for (std::size_t i = 0; i < kArray; ++i) out[i] = Eigen::Quaternionf(kMatrices[i]).normalized();
  });
}

}  // namespace

// Registers a batch benchmark, the loop of single calls and the plain-Eigen loop.
#define KELNA_BATCH_BENCH(name) \
  BENCHMARK(BM_Batch_##name);   \
  BENCHMARK(BM_Batch_##name##_Single); \
  BENCHMARK(BM_Batch_##name##_Eigen)

KELNA_BATCH_BENCH(SE3_transform_cloud_1e5);
KELNA_BATCH_BENCH(SO3_transform_cloud_1e5);
KELNA_BATCH_BENCH(SE3_transform_each);
KELNA_BATCH_BENCH(SE3_compose);
KELNA_BATCH_BENCH(SO3_Exp);
KELNA_BATCH_BENCH(SO3_Log);
KELNA_BATCH_BENCH(SE3_Exp);
KELNA_BATCH_BENCH(SE3_Log);
KELNA_BATCH_BENCH(SO3_quaternion);
