// Each batch function next to the loop of its single calls and the loop a user writes with Eigen
// alone, over the same arrays; ./dev.sh bench prints the three per element, with the instruction
// set the batch ran on.
#include <benchmark/benchmark.h>

#include "cycle.hpp"
#include "kelna/batch.hpp"
#include "kelna/se3.hpp"
#include "kelna/se3d.hpp"
#include "kelna/so3.hpp"
#include "kelna/so3d.hpp"

namespace {

using Eigen::Isometry3f;
using Eigen::Matrix3f;
using Eigen::Vector3f;
using KELNA::SE3;
using KELNA::SO3;

// At 12 bytes per Vector3f a cloud of 100000 points is 1.2 MB in and 1.2 MB out, and twice that
// for the Vector3d rows further down, so these rows stream much more memory than the kArray ones.
constexpr std::size_t kCloud = 100000;
// The loops below index the tables drawn by the bench:: generators up to kArray, so it has to stay
// equal to the length those generators use.
constexpr std::size_t kArray = bench::kInputs;

// Coordinates are uniform in [-20, 20). The same n and seed give the same points again, which is
// how a batch row, its _Single row and its _Eigen row each build their own copy of one cloud.
bench::Table<Vector3f> points(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-20.0f, 20.0f);
  bench::Table<Vector3f> out(n);
  for (auto& p : out) p = Vector3f(u(rng), u(rng), u(rng));
  return out;
}

// Uses two seeds, seed for the rotations and seed + 1 for the translations, so poses(31) takes 31
// and 32 and poses(33) takes 33 and 34. Keep a gap of two between calls, or one table's
// translations share a seed with another's rotations.
bench::Table<SE3> poses(unsigned seed) {
  const auto R = bench::random_rotations(seed);
  const auto t = bench::random_vectors(10.0f, seed + 1);
  bench::Table<SE3> out;
  for (std::size_t i = 0; i < kArray; ++i) out.push_back(SE3(R[i], t[i]));
  return out;
}

// Element i holds the same pose as T[i], so a loop over isometries and a loop over poses do the
// same work index by index.
bench::Table<Isometry3f> isometries(const bench::Table<SE3>& T) {
  bench::Table<Isometry3f> out;
  for (const SE3& pose : T) out.push_back(bench::eigen_isometry(pose.R(), pose.t()));
  return out;
}

// These tables are initialized in the order they are written. One built from another, as
// kIsometries is from kPoses, has to stay below it, or it would be filled from a table that is not
// constructed yet.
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
// Seed 31 is the one poses(31) hands to random_rotations, so the Eigen logarithm and quaternion
// rows work from the same rotation draw as kRotations.
const auto kMatrices = bench::random_rotations(31);
// A twist holds the rotation vector in its first three entries and rho in its last three; the pose
// exponentials and logarithms below rely on that order.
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
  // The step must write all n results on each iteration, because the item count is taken from the
  // table's size and not from the work done.
  const std::size_t n = out.size();
  for (auto _ : s) {
    step(out);
    // Nothing reads the results, so without these two calls the optimizer could drop the writes:
    // the first makes the buffer escape, the second makes its contents count as observed.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  // For example, 10 iterations over the 100000-point cloud report 1000000 items, and the rate
  // derived from that is per point instead of per call.
  s.SetItemsProcessed(static_cast<std::int64_t>(s.iterations() * n));
  if (batch) s.SetLabel(KELNA::batch_instruction_set());
}

// A LiDAR scan of 10^5 points moved by one pose.
void BM_Batch_SE3_transform_cloud_1e5(benchmark::State& s) {
  // The input is built before run starts its timing loop, so generating the cloud is not part of
  // the measurement. Seed 18 is repeated in the other cloud rows to give them equal points.
  const auto in = points(kCloud, 18);
  const SE3 T = kPoses[1];
  // This overload takes one pose by value or reference and a count; the transform_each rows use
  // the one that takes a pointer to an array of poses.
  run(s, bench::Table<Vector3f>(kCloud), true, [&](bench::Table<Vector3f>& out) { KELNA::transform(T, in.data(), out.data(), kCloud); });
}
void BM_Batch_SE3_transform_cloud_1e5_Single(benchmark::State& s) {
  const auto in = points(kCloud, 18);
  // The pose is copied into a local, as in the batch row, so the loop body reads only the input
  // and output arrays and this one object.
  const SE3 T = kPoses[1];
  run(s, bench::Table<Vector3f>(kCloud), false, [&](bench::Table<Vector3f>& out) {
    for (std::size_t i = 0; i < kCloud; ++i) out[i] = T.transform(in[i]);
  });
}
void BM_Batch_SE3_transform_cloud_1e5_Eigen(benchmark::State& s) {
  const auto in = points(kCloud, 18);
  // kIsometries[1] is built from kPoses[1], so this loop applies the same motion as the two rows
  // above it.
  const Isometry3f T = kIsometries[1];
  run(s, bench::Table<Vector3f>(kCloud), false, [&](bench::Table<Vector3f>& out) {
    for (std::size_t i = 0; i < kCloud; ++i) out[i] = T * in[i];
  });
}

void BM_Batch_SO3_transform_cloud_1e5(benchmark::State& s) {
  const auto in = points(kCloud, 18);
  // Takes only the rotation of the pose used in the SE3 rows, so the gap between the SE3 and SO3
  // cloud rows is the cost of adding the translation.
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
    // Pose i moves point i, and the result goes to out[i]. Unlike in the cloud rows, the pose
    // changes with each element and has to be loaded along with its point.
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
  // The table is filled with copies of kPoses[0] only to give it kArray elements to assign over;
  // the value itself does not enter the results.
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
    // Element i is the product of the first and second isometry at i, in the same order as
    // kPoses[i] * kOtherPoses[i]. Swapping the factors would give a different pose, since poses do
    // not commute.
    for (std::size_t i = 0; i < kArray; ++i) out[i] = kIsometries[i] * kOtherIsometries[i];
  });
}

// The exponentials and logarithms over arrays of 1024 rotations, poses, vectors or twists.
void BM_Batch_SO3_Exp(benchmark::State& s) {
  // Input and output types differ here: rotation vectors go in and SO3 objects come out. The fill
  // value kRotations[0] is again just something to assign over.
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
    // The Eigen row stores plain 3x3 matrices, so its table is Matrix3f and can be sized without a
    // fill value.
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
    // Reads kMatrices, the plain-matrix counterpart of kRotations, so no SO3 accessor is timed in
    // the Eigen loop.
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
    // The twist is handed over whole; rotation and translation part come from its head and tail,
    // as laid out in kTwists.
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
    // Works on kIsometries, which were built from the kPoses that the two rows above take the
    // logarithm of.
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
    // The conversion from a matrix gives a unit quaternion only up to rounding, so the Eigen loop
    // normalizes it as a separate step.
    for (std::size_t i = 0; i < kArray; ++i) out[i] = Eigen::Quaternionf(kMatrices[i]).normalized();
  });
}

// ---- the same over double arrays: SO3d and SE3d, Eigen's double types --------------------------

using Eigen::Isometry3d;
using Eigen::Matrix3d;
using Eigen::Vector3d;
using KELNA::SE3d;
using KELNA::SO3d;
using Vector6d = Eigen::Matrix<double, 6, 1>;

// The float inputs widened, so that both tables run on the same rotations and points.
template <typename To, typename From>
bench::Table<To> widened(const bench::Table<From>& in) {
  // Every float is exactly representable as a double, so widening changes no value. To has to be
  // named by the caller, since it appears only in the return type, while From is deduced from the
  // argument.
  bench::Table<To> out;
  for (const From& x : in) out.push_back(To(x.template cast<double>()));
  return out;
}
// Poses need their own function because the conversion goes through SE3d's constructor from SE3,
// not through the cast<double>() that the vector tables use.
bench::Table<SE3d> widened_poses(const bench::Table<SE3>& in) {
  bench::Table<SE3d> out;
  for (const SE3& T : in) out.push_back(SE3d(T));
  return out;
}
Isometry3d isometry_d(const SE3d& T) {
  // Starting from the identity sets the last row to 0 0 0 1, which the two block assignments below
  // leave untouched.
  Isometry3d out = Isometry3d::Identity();
  out.linear() = T.R();
  out.translation() = T.t();
  return out;
}
bench::Table<Isometry3d> isometries_d(const bench::Table<SE3d>& T) {
  bench::Table<Isometry3d> out;
  for (const SE3d& pose : T) out.push_back(isometry_d(pose));
  return out;
}

// The double tables follow the same rule of order as the float ones: kPosesD must come before
// kIsometriesD and kRotationsD, which are built from it.
const auto kPosesD = widened_poses(kPoses);
const auto kOtherPosesD = widened_poses(kOtherPoses);
const auto kIsometriesD = isometries_d(kPosesD);
const auto kOtherIsometriesD = isometries_d(kOtherPosesD);
const auto kPointsD = widened<Vector3d>(kPoints);
const auto kRotationVectorsD = widened<Vector3d>(kRotationVectors);
const auto kTwistsD = widened<Vector6d>(kTwists);
const auto kRotationsD = [] {
  bench::Table<SO3d> out;
  for (const SE3d& T : kPosesD) out.push_back(SO3d(T.R()));
  return out;
}();
// Widens the cloud the float rows use, seed 18 included. Each call builds it anew, so the callers
// keep the result in a local outside the timed loop.
bench::Table<Vector3d> cloud_d() { return widened<Vector3d>(points(kCloud, 18)); }

// The rotation and pose maps as a user writes them with Eigen's double types: angle-axis for the
// rotation, one sine and cosine with the closed forms of V and V^-1 for the pose.
Matrix3d eigen_exp_d(const Vector3d& w) {
  // The axis is w divided by its length, so w must not be zero. The sampled rotation vectors are
  // used as they are, without a branch for small angles.
  const double angle = w.norm();
  return Eigen::AngleAxisd(angle, w / angle).toRotationMatrix();
}
Vector3d eigen_log_d(const Matrix3d& R) {
  // Eigen reports the angle in [0, pi], with the direction of turning carried by the axis, so the
  // product is the shortest rotation vector for R.
  const Eigen::AngleAxisd aa(R);
  return aa.angle() * aa.axis();
}
Matrix3d eigen_hat_d(const Vector3d& v) {
  Matrix3d V;
  // Filled row by row so that the matrix times x equals v cross x. For v = (1, 2, 3) the rows are
  // (0, -3, 2), (3, 0, -1) and (-2, 1, 0).
  V << 0.0, -v.z(), v.y(), v.z(), 0.0, -v.x(), -v.y(), v.x(), 0.0;
  return V;
}
Isometry3d eigen_pose_exp_d(const Vector6d& xi) {
  const Vector3d w = xi.head<3>();
  const double angle = w.norm(), s = std::sin(angle), c = std::cos(angle);
  const Matrix3d Omega = eigen_hat_d(w), Omega2 = Omega * Omega;
  // This one coefficient serves twice: it multiplies Omega2 in the rotation and Omega in V. The
  // formulas divide by the angle, so the rotation part must not be zero.
  const double a = (1.0 - c) / (angle * angle);
  Isometry3d T = Isometry3d::Identity();
  T.linear() = Matrix3d::Identity() + (s / angle) * Omega + a * Omega2;
  // A worked case: w = (0, 0, pi/2) and rho = (1, 0, 0) give a = 0.405, and V turns rho into
  // (0.637, 0.637, 0), the end of a quarter arc of length 1.
  T.translation() = (Matrix3d::Identity() + a * Omega + ((angle - s) / (angle * angle * angle)) * Omega2) * xi.tail<3>();
  return T;
}
Vector6d eigen_pose_log_d(const Isometry3d& T) {
  const Eigen::AngleAxisd aa(T.linear());
  const double angle = aa.angle();
  const Vector3d w = angle * aa.axis();
  const Matrix3d W = eigen_hat_d(w);
  // The coefficient of W^2 in V^-1; it needs a non-zero angle. At pi/2 it is (1 - 0.785) / 2.467 =
  // 0.087, and the line below then takes the translation (0.637, 0.637, 0) back to (1, 0, 0).
  const double c = (1.0 - angle * std::sin(angle) / (2.0 * (1.0 - std::cos(angle)))) / (angle * angle);
  Vector6d xi;
  xi << w, (Matrix3d::Identity() - 0.5 * W + c * W * W) * T.translation();
  return xi;
}

void BM_Batch_SE3d_transform_cloud_1e5(benchmark::State& s) {
  const auto in = cloud_d();
  // Element 1 of kPosesD is the widened kPoses[1], so the float and double cloud rows apply the
  // same motion to the same points.
  const SE3d T = kPosesD[1];
  run(s, bench::Table<Vector3d>(kCloud), true, [&](bench::Table<Vector3d>& out) { KELNA::transform(T, in.data(), out.data(), kCloud); });
}
void BM_Batch_SE3d_transform_cloud_1e5_Single(benchmark::State& s) {
  const auto in = cloud_d();
  const SE3d T = kPosesD[1];
  run(s, bench::Table<Vector3d>(kCloud), false, [&](bench::Table<Vector3d>& out) {
    for (std::size_t i = 0; i < kCloud; ++i) out[i] = T.transform(in[i]);
  });
}
void BM_Batch_SE3d_transform_cloud_1e5_Eigen(benchmark::State& s) {
  const auto in = cloud_d();
  const Isometry3d T = kIsometriesD[1];
  run(s, bench::Table<Vector3d>(kCloud), false, [&](bench::Table<Vector3d>& out) {
    for (std::size_t i = 0; i < kCloud; ++i) out[i] = T * in[i];
  });
}

void BM_Batch_SE3d_transform_each(benchmark::State& s) {
  run(s, bench::Table<Vector3d>(kArray), true, [&](bench::Table<Vector3d>& out) {
    // Same pairing as in the float row, but each pose and point takes twice the bytes per scalar,
    // so a vector register of a given width holds half as many lanes.
    KELNA::transform(kPosesD.data(), kPointsD.data(), out.data(), kArray);
  });
}
void BM_Batch_SE3d_transform_each_Single(benchmark::State& s) {
  run(s, bench::Table<Vector3d>(kArray), false, [&](bench::Table<Vector3d>& out) {
    for (std::size_t i = 0; i < kArray; ++i) out[i] = kPosesD[i].transform(kPointsD[i]);
  });
}
void BM_Batch_SE3d_transform_each_Eigen(benchmark::State& s) {
  run(s, bench::Table<Vector3d>(kArray), false, [&](bench::Table<Vector3d>& out) {
    for (std::size_t i = 0; i < kArray; ++i) out[i] = kIsometriesD[i] * kPointsD[i];
  });
}

void BM_Batch_SE3d_compose(benchmark::State& s) {
  // As with SE3, the copies of kPosesD[0] only size the table.
  run(s, bench::Table<SE3d>(kArray, kPosesD[0]), true, [&](bench::Table<SE3d>& out) {
    KELNA::compose(kPosesD.data(), kOtherPosesD.data(), out.data(), kArray);
  });
}
void BM_Batch_SE3d_compose_Single(benchmark::State& s) {
  run(s, bench::Table<SE3d>(kArray, kPosesD[0]), false, [&](bench::Table<SE3d>& out) {
    for (std::size_t i = 0; i < kArray; ++i) out[i] = kPosesD[i] * kOtherPosesD[i];
  });
}
void BM_Batch_SE3d_compose_Eigen(benchmark::State& s) {
  run(s, bench::Table<Isometry3d>(kArray), false, [&](bench::Table<Isometry3d>& out) {
    for (std::size_t i = 0; i < kArray; ++i) out[i] = kIsometriesD[i] * kOtherIsometriesD[i];
  });
}

void BM_Batch_SO3d_Exp(benchmark::State& s) {
  // The vectors are kRotationVectors widened, so the float and double exponentials see the same
  // angles.
  run(s, bench::Table<SO3d>(kArray, kRotationsD[0]), true,
      [&](bench::Table<SO3d>& out) { KELNA::Exp(kRotationVectorsD.data(), out.data(), kArray); });
}
void BM_Batch_SO3d_Exp_Single(benchmark::State& s) {
  run(s, bench::Table<SO3d>(kArray, kRotationsD[0]), false, [&](bench::Table<SO3d>& out) {
    for (std::size_t i = 0; i < kArray; ++i) out[i] = SO3d::Exp(kRotationVectorsD[i]);
  });
}
void BM_Batch_SO3d_Exp_Eigen(benchmark::State& s) {
  run(s, bench::Table<Matrix3d>(kArray), false, [&](bench::Table<Matrix3d>& out) {
    for (std::size_t i = 0; i < kArray; ++i) out[i] = eigen_exp_d(kRotationVectorsD[i]);
  });
}

void BM_Batch_SO3d_Log(benchmark::State& s) {
  run(s, bench::Table<Vector3d>(kArray), true,
      [&](bench::Table<Vector3d>& out) { KELNA::Log(kRotationsD.data(), out.data(), kArray); });
}
void BM_Batch_SO3d_Log_Single(benchmark::State& s) {
  run(s, bench::Table<Vector3d>(kArray), false, [&](bench::Table<Vector3d>& out) {
    for (std::size_t i = 0; i < kArray; ++i) out[i] = SO3d::Log(kRotationsD[i]);
  });
}
void BM_Batch_SO3d_Log_Eigen(benchmark::State& s) {
  run(s, bench::Table<Vector3d>(kArray), false, [&](bench::Table<Vector3d>& out) {
    // There is no double counterpart of kMatrices, so the matrix is read through R() inside the
    // timed loop.
    for (std::size_t i = 0; i < kArray; ++i) out[i] = eigen_log_d(kRotationsD[i].R());
  });
}

void BM_Batch_SE3d_Exp(benchmark::State& s) {
  run(s, bench::Table<SE3d>(kArray, kPosesD[0]), true,
      [&](bench::Table<SE3d>& out) { KELNA::Exp(kTwistsD.data(), out.data(), kArray); });
}
void BM_Batch_SE3d_Exp_Single(benchmark::State& s) {
  run(s, bench::Table<SE3d>(kArray, kPosesD[0]), false, [&](bench::Table<SE3d>& out) {
    for (std::size_t i = 0; i < kArray; ++i) out[i] = SE3d::Exp(kTwistsD[i]);
  });
}
void BM_Batch_SE3d_Exp_Eigen(benchmark::State& s) {
  run(s, bench::Table<Isometry3d>(kArray), false, [&](bench::Table<Isometry3d>& out) {
    // eigen_pose_exp_d takes one sine and one cosine per twist and shares them between rotation
    // and translation.
    for (std::size_t i = 0; i < kArray; ++i) out[i] = eigen_pose_exp_d(kTwistsD[i]);
  });
}

void BM_Batch_SE3d_Log(benchmark::State& s) {
  run(s, bench::Table<Vector6d>(kArray), true,
      [&](bench::Table<Vector6d>& out) { KELNA::Log(kPosesD.data(), out.data(), kArray); });
}
void BM_Batch_SE3d_Log_Single(benchmark::State& s) {
  run(s, bench::Table<Vector6d>(kArray), false, [&](bench::Table<Vector6d>& out) {
    for (std::size_t i = 0; i < kArray; ++i) out[i] = SE3d::Log(kPosesD[i]);
  });
}
void BM_Batch_SE3d_Log_Eigen(benchmark::State& s) {
  run(s, bench::Table<Vector6d>(kArray), false, [&](bench::Table<Vector6d>& out) {
    // The isometries come from kPosesD, so this row inverts the same poses as the batch and single
    // rows.
    for (std::size_t i = 0; i < kArray; ++i) out[i] = eigen_pose_log_d(kIsometriesD[i]);
  });
}

}  // namespace

// Registers a batch benchmark, the loop of single calls and the plain-Eigen loop.
#define KELNA_BATCH_BENCH(name) \
  BENCHMARK(BM_Batch_##name);   \
  BENCHMARK(BM_Batch_##name##_Single); \
  BENCHMARK(BM_Batch_##name##_Eigen)

// Each use needs three functions above whose names match after token pasting: the bare name,
// _Single and _Eigen. A missing one is a compile error here. The macro leaves off its last
// semicolon, which the use supplies.
KELNA_BATCH_BENCH(SE3_transform_cloud_1e5);
KELNA_BATCH_BENCH(SO3_transform_cloud_1e5);
KELNA_BATCH_BENCH(SE3_transform_each);
KELNA_BATCH_BENCH(SE3_compose);
KELNA_BATCH_BENCH(SO3_Exp);
KELNA_BATCH_BENCH(SO3_Log);
KELNA_BATCH_BENCH(SE3_Exp);
KELNA_BATCH_BENCH(SE3_Log);
KELNA_BATCH_BENCH(SO3_quaternion);
// The double rows are registered after the float ones and use the same name pattern with SO3d and
// SE3d.
KELNA_BATCH_BENCH(SE3d_transform_cloud_1e5);
KELNA_BATCH_BENCH(SE3d_transform_each);
KELNA_BATCH_BENCH(SE3d_compose);
KELNA_BATCH_BENCH(SO3d_Exp);
KELNA_BATCH_BENCH(SO3d_Log);
KELNA_BATCH_BENCH(SE3d_Exp);
KELNA_BATCH_BENCH(SE3d_Log);
