// Each SE3 operation next to what a user would write with Eigen alone (Isometry3f, or the same
// formula as an inline Eigen expression where Eigen has no such operation), and the point-cloud
// and trajectory loops.
#include <cmath>

#include "cycle.hpp"
#include "kelna/se3.hpp"

namespace {

using bench::cycle;
using bench::cycle_in_place;
using Eigen::Isometry3f;
using Eigen::Matrix3f;
using Eigen::Matrix4f;
using Eigen::Vector3f;
using Eigen::Vector4f;
using KELNA::SE3;
using KELNA::SO3;
using Matrix6f = Eigen::Matrix<float, 6, 6>;
using Vector6f = Eigen::Matrix<float, 6, 1>;

// These tables feed the whole file. Matrices, translations and twists are drawn from separate
// fixed seeds, and the SE3, SO3, Isometry3f and quaternion tables are then built from them, so
// index i means the same pose in each form. Initialisation runs from top to bottom, so a table has
// to stay below the ones it reads.
const auto kW = bench::random_rotation_vectors(11);
const auto kRho = bench::random_vectors(5.0f, 12);
const auto kR = bench::random_rotations(13);
const auto kT = bench::random_vectors(10.0f, 14);
const auto kOtherR = bench::random_rotations(15);
const auto kOtherT = bench::random_vectors(10.0f, 16);
const auto kP = bench::random_vectors(10.0f, 17);

bench::Table<Vector6f> twists() {
  bench::Table<Vector6f> out;
  for (std::size_t i = 0; i < bench::kInputs; ++i) {
    Vector6f xi;
    // The rotation vector goes into the first three entries and the translational part into the
    // last three. The adjoint block layout and the unpacking in BM_SE3_exp_Eigen follow the same
    // order.
    xi.head<3>() = kW[i];
    xi.tail<3>() = kRho[i];
    out.push_back(xi);
  }
  return out;
}
const auto kXi = twists();

// Holds the twists of kXi in 4x4 form, the input that SE3::exp takes, so the exp rows and the
// FromTwist rows work on the same motions.
bench::Table<Matrix4f> twist_matrices() {
  bench::Table<Matrix4f> out;
  for (const auto& xi : kXi) out.push_back(bench::eigen_twist_matrix(xi));
  return out;
}
const auto kXiHat = twist_matrices();

bench::Table<SE3> poses(const bench::Table<Matrix3f>& R, const bench::Table<Vector3f>& t) {
  bench::Table<SE3> out;
  for (std::size_t i = 0; i < bench::kInputs; ++i) out.push_back(SE3(R[i], t[i]));
  return out;
}
const auto kSE3 = poses(kR, kT);

bench::Table<SO3> rotations(const bench::Table<Matrix3f>& R) {
  bench::Table<SO3> out;
  for (const auto& M : R) out.push_back(SO3(M));
  return out;
}
// Made from kR like kSE3, so pairing kSO3[i] with kT[i] describes the same pose as kSE3[i].
const auto kSO3 = rotations(kR);
const auto kOtherSE3 = poses(kOtherR, kOtherT);

bench::Table<Isometry3f> isometries(const bench::Table<Matrix3f>& R, const bench::Table<Vector3f>& t) {
  bench::Table<Isometry3f> out;
  for (std::size_t i = 0; i < bench::kInputs; ++i) out.push_back(bench::eigen_isometry(R[i], t[i]));
  return out;
}
// The Eigen counterparts of kSE3 and kOtherSE3, from the same rotations and translations. A change
// to the sources of one pair has to be made in the other as well.
const auto kIso = isometries(kR, kT);
const auto kOtherIso = isometries(kOtherR, kOtherT);

bench::Table<Eigen::Quaternionf> quaternions() {
  bench::Table<Eigen::Quaternionf> out;
  for (const auto& R : kR) out.push_back(Eigen::Quaternionf(R));
  return out;
}
const auto kQ = quaternions();

void BM_SE3_FromRotationTranslation(benchmark::State& s) { cycle(s, [](std::size_t i) { return SE3(kR[i], kT[i]); }); }
void BM_SE3_FromRotationTranslation_Eigen(benchmark::State& s) {
  cycle(s, [](std::size_t i) { return bench::eigen_isometry(kR[i], kT[i]); });
}

void BM_SE3_FromQuaternion(benchmark::State& s) { cycle(s, [](std::size_t i) { return SE3(kQ[i], kT[i]); }); }
void BM_SE3_FromQuaternion_Eigen(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    // Starting from the identity fills the last row with 0 0 0 1; the two assignments that follow
    // touch only the rotation and the translation.
    Isometry3f T = Isometry3f::Identity();
    T.linear() = kQ[i].toRotationMatrix();
    T.translation() = kT[i];
    return T;
  });
}

void BM_SE3_FromSO3(benchmark::State& s) { cycle(s, [](std::size_t i) { return SE3(kSO3[i], kT[i]); }); }
void BM_SE3_FromSO3_Eigen(benchmark::State& s) {
  // Eigen alone has no separate type for a rotation that is already checked or wrapped, so this
  // twin starts from the plain matrix and equals that of FromRotationTranslation.
  cycle(s, [](std::size_t i) { return bench::eigen_isometry(kR[i], kT[i]); });
}

void BM_SE3_FromMatrix(benchmark::State& s) { cycle(s, [](std::size_t i) { return SE3(kIso[i].matrix()); }); }
void BM_SE3_FromMatrix_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return Isometry3f(kIso[i].matrix()); }); }

// A pose stored as SE3 stores it: T, then R and t apart. The twins of the *_TRt and *_Rt rows do
// SE3's own work on it with Eigen alone, where Isometry3f (one aligned 4x4 matrix) does less.
struct PoseTRt {
  // T repeats R in its top-left block and t in its last column. Code that makes a PoseTRt must
  // fill all three consistently, because readers use whichever part suits them.
  Matrix4f T;
  Matrix3f R;
  Vector3f t;
};
bench::Table<PoseTRt> poses_TRt() {
  bench::Table<PoseTRt> out;
  // Takes the matrix from kIso and the parts from kR and kT. They agree because kIso was built
  // from those same tables.
  for (std::size_t i = 0; i < bench::kInputs; ++i) out.push_back(PoseTRt{kIso[i].matrix(), kR[i], kT[i]});
  return out;
}
const auto kTRt = poses_TRt();

// Times the same call as BM_SE3_FromMatrix. The row is there for its twin, which fills the
// three-part layout instead of a single matrix.
void BM_SE3_FromMatrix_TRt(benchmark::State& s) { cycle(s, [](std::size_t i) { return SE3(kIso[i].matrix()); }); }
void BM_SE3_FromMatrix_TRt_Eigen(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    const Matrix4f& M = kIso[i].matrix();
    // The source matrix is copied whole, and its blocks are then copied again into R and t. This
    // second copy is the extra work that the Isometry3f twin does not have.
    return PoseTRt{M, M.topLeftCorner<3, 3>(), M.topRightCorner<3, 1>()};
  });
}

void BM_SE3_FromTwist(benchmark::State& s) { cycle(s, [](std::size_t i) { return SE3(kXi[i]); }); }
void BM_SE3_FromTwist_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return bench::eigen_pose_exp(kXi[i]); }); }

void BM_SE3_exp(benchmark::State& s) {
  cycle_in_place(s, kSE3[0], [](SE3& T, std::size_t i) { T.exp(kXiHat[i]); });
}
void BM_SE3_exp_Eigen(benchmark::State& s) {
  cycle_in_place(s, kIso[0], [](Isometry3f& T, std::size_t i) {
    const Matrix4f& M = kXiHat[i];
    Vector6f xi;
    // Reads the twist back out of its matrix form. A rotation vector (1, 2, 3) is stored with
    // M(1,2) = -1, M(0,2) = 2 and M(0,1) = -3, so two of the signs are flipped to recover it; the
    // translational part is the last column.
    xi << -M(1, 2), M(0, 2), -M(0, 1), M(0, 3), M(1, 3), M(2, 3);
    // Replaces T without using its old value, unlike the update rows further down, which multiply
    // onto it.
    T = bench::eigen_pose_exp(xi);
  });
}

void BM_SE3_T(benchmark::State& s) { cycle(s, [](std::size_t i) { return kSE3[i].T(); }); }
void BM_SE3_T_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return Matrix4f(kIso[i].matrix()); }); }

void BM_SE3_R(benchmark::State& s) { cycle(s, [](std::size_t i) { return kSE3[i].R(); }); }
// linear() is a view into the isometry, so the explicit Matrix3f makes the copy that this row is
// meant to time.
void BM_SE3_R_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return Matrix3f(kIso[i].linear()); }); }

void BM_SE3_t(benchmark::State& s) { cycle(s, [](std::size_t i) { return kSE3[i].t(); }); }
void BM_SE3_t_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return Vector3f(kIso[i].translation()); }); }

void BM_SE3_so3(benchmark::State& s) { cycle(s, [](std::size_t i) { return kSE3[i].so3(); }); }
void BM_SE3_so3_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return Matrix3f(kIso[i].linear()); }); }

void BM_SE3_quaternion(benchmark::State& s) { cycle(s, [](std::size_t i) { return kSE3[i].quaternion(); }); }
void BM_SE3_quaternion_Eigen(benchmark::State& s) {
  // Normalises after the conversion because rounding in the matrix can leave the quaternion
  // slightly off unit length.
  cycle(s, [](std::size_t i) { return Eigen::Quaternionf(kIso[i].linear()).normalized(); });
}

void BM_SE3_compose(benchmark::State& s) { cycle(s, [](std::size_t i) { return kSE3[i] * kOtherSE3[i]; }); }
void BM_SE3_compose_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return Isometry3f(kIso[i] * kOtherIso[i]); }); }

void BM_SE3_transform(benchmark::State& s) { cycle(s, [](std::size_t i) { return kSE3[i].transform(kP[i]); }); }
void BM_SE3_transform_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return Vector3f(kIso[i] * kP[i]); }); }

void BM_SE3_times_point(benchmark::State& s) { cycle(s, [](std::size_t i) { return kSE3[i] * kP[i]; }); }
void BM_SE3_times_point_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return Vector3f(kIso[i] * kP[i]); }); }

// Repeats the call of BM_SE3_transform; only the twin differs, working on R and t stored apart
// instead of on a 4x4 matrix.
void BM_SE3_transform_Rt(benchmark::State& s) { cycle(s, [](std::size_t i) { return kSE3[i].transform(kP[i]); }); }
void BM_SE3_transform_Rt_Eigen(benchmark::State& s) {
  cycle(s, [](std::size_t i) { return Vector3f(kTRt[i].R * kP[i] + kTRt[i].t); });
}

void BM_SE3_times_point_Rt(benchmark::State& s) { cycle(s, [](std::size_t i) { return kSE3[i] * kP[i]; }); }
void BM_SE3_times_point_Rt_Eigen(benchmark::State& s) {
  cycle(s, [](std::size_t i) { return Vector3f(kTRt[i].R * kP[i] + kTRt[i].t); });
}

void BM_SE3_times_homogeneous(benchmark::State& s) {
  cycle(s, [](std::size_t i) { return kSE3[i] * Vector4f(kP[i].x(), kP[i].y(), kP[i].z(), 1.0f); });
}
void BM_SE3_times_homogeneous_Eigen(benchmark::State& s) {
  // Uses the full 4x4 product, last row included. The fourth coordinate of 1 is what brings the
  // translation in; with 0 the point would only be rotated.
  cycle(s, [](std::size_t i) { return Vector4f(kIso[i].matrix() * Vector4f(kP[i].x(), kP[i].y(), kP[i].z(), 1.0f)); });
}

void BM_SE3_inverse(benchmark::State& s) { cycle(s, [](std::size_t i) { return kSE3[i].inverse(); }); }
// The Isometry hint lets Eigen transpose the rotation instead of inverting a general matrix, which
// is valid because the linear part is a rotation.
void BM_SE3_inverse_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return kIso[i].inverse(Eigen::Isometry); }); }

void BM_SE3_inverse_TRt(benchmark::State& s) { cycle(s, [](std::size_t i) { return kSE3[i].inverse(); }); }
void BM_SE3_inverse_TRt_Eigen(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    PoseTRt out;
    out.R = kTRt[i].R.transpose();
    // The inverse translation is -R^T t and uses the transpose stored just before, so the order of
    // these two lines matters. For a quarter turn about z and t = (1,0,0) it gives (0,1,0).
    // noalias() skips a temporary, which is allowed because out.t does not appear on the right.
    out.t.noalias() = -(out.R * kTRt[i].t);
    out.T.topLeftCorner<3, 3>() = out.R;
    out.T.topRightCorner<3, 1>() = out.t;
    // A Matrix4f starts out uninitialised and the two block writes do not reach the last row, so
    // it has to be set here.
    out.T.row(3) << 0.0f, 0.0f, 0.0f, 1.0f;
    return out;
  });
}

void BM_SE3_adjoint(benchmark::State& s) { cycle(s, [](std::size_t i) { return kSE3[i].adjoint(); }); }
void BM_SE3_adjoint_Eigen(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    const Matrix3f R = kIso[i].linear();
    Matrix6f A;
    // The layout for twists with rotation first: R on the diagonal, hat(t) * R at the lower left,
    // zero at the upper right. With translation first the coupling block would move to the upper
    // right.
    A << R, Matrix3f::Zero(), bench::eigen_hat(kIso[i].translation()) * R, R;
    return A;
  });
}

void BM_SE3_log(benchmark::State& s) { cycle(s, [](std::size_t i) { return kSE3[i].log(); }); }
void BM_SE3_log_Eigen(benchmark::State& s) {
  // Takes the six-vector logarithm and then packs it into a 4x4 matrix, the form in which this
  // twin returns its result. The log_vee and Log twins stop before the packing.
  cycle(s, [](std::size_t i) { return bench::eigen_twist_matrix(bench::eigen_pose_log(kIso[i])); });
}

void BM_SE3_log_vee(benchmark::State& s) { cycle(s, [](std::size_t i) { return kSE3[i].log_vee(); }); }
void BM_SE3_log_vee_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return bench::eigen_pose_log(kIso[i]); }); }

void BM_SE3_Log(benchmark::State& s) { cycle(s, [](std::size_t i) { return SE3::Log(kSE3[i]); }); }
void BM_SE3_Log_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return bench::eigen_pose_log(kIso[i]); }); }

void BM_SE3_distance(benchmark::State& s) { cycle(s, [](std::size_t i) { return kSE3[i].distance(kOtherSE3[i]); }); }
void BM_SE3_distance_Eigen(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    // The length of the logarithm of A * B^-1. Rotation and translation entries go into one norm,
    // so the value mixes radians with units of length.
    return static_cast<double>(bench::eigen_pose_log(kIso[i] * kOtherIso[i].inverse(Eigen::Isometry)).norm());
  });
}

void BM_SE3_update(benchmark::State& s) {
  cycle_in_place(s, kSE3[0], [](SE3& T, std::size_t i) { T.update(kXi[i]); });
}
void BM_SE3_update_Eigen(benchmark::State& s) {
  // The increment is multiplied on the left, so it acts in the fixed frame and also turns the
  // translation already in T.
  cycle_in_place(s, kIso[0], [](Isometry3f& T, std::size_t i) { T = bench::eigen_pose_exp(kXi[i]) * T; });
}

void BM_SE3_updateRhs(benchmark::State& s) {
  cycle_in_place(s, kSE3[0], [](SE3& T, std::size_t i) { T.updateRhs(kXi[i]); });
}
void BM_SE3_updateRhs_Eigen(benchmark::State& s) {
  // Here the increment is on the right and acts in the frame of the pose itself. With the same xi
  // the result differs from the left update, as poses do not commute.
  cycle_in_place(s, kIso[0], [](Isometry3f& T, std::size_t i) { T = T * bench::eigen_pose_exp(kXi[i]); });
}

// A point cloud of 10^5 points moved by one pose; the time is for the whole cloud.
constexpr std::size_t kCloud = 100000;

// The fixed seed gives each cloud benchmark the same points, even though each builds its own copy
// when it runs.
bench::Table<Vector3f> cloud() {
  std::mt19937 rng(18);
  std::uniform_real_distribution<float> u(-20.0f, 20.0f);
  bench::Table<Vector3f> out(kCloud);
  for (auto& p : out) p = Vector3f(u(rng), u(rng), u(rng));
  return out;
}

// Moves the whole cloud by one pose with apply(pose, point) and keeps the output alive. The pose
// is a local copy, so the compiler knows the output cannot alias it.
template <typename Pose, typename Apply>
void cloud_loop(benchmark::State& s, const Pose pose, Apply apply) {
  // Input and output are allocated before the timed loop, so it contains just the transforms and
  // the stores.
  const auto in = cloud();
  bench::Table<Vector3f> out(kCloud);
  for (auto _ : s) {
    for (std::size_t k = 0; k < kCloud; ++k) out[k] = apply(pose, in[k]);
    // Makes the output buffer visible to the outside, and the clobber after it forces the stores
    // to count. Without the pair the compiler could remove the loop, since nothing reads out.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

void BM_SE3_cloud_transform_1e5(benchmark::State& s) {
  cloud_loop(s, kSE3[1], [](const SE3& T, const Vector3f& p) { return T.transform(p); });
}
void BM_SE3_cloud_times_1e5(benchmark::State& s) {
  // The return type is spelled out so that the lambda hands back an evaluated vector, whatever
  // type operator* produces.
  cloud_loop(s, kSE3[1], [](const SE3& T, const Vector3f& p) -> Vector3f { return T * p; });
}
void BM_SE3_cloud_transform_1e5_Eigen(benchmark::State& s) {
  cloud_loop(s, kIso[1], [](const Isometry3f& T, const Vector3f& p) -> Vector3f { return T * p; });
}
void BM_SE3_cloud_times_1e5_Eigen(benchmark::State& s) {
  // The same body as the twin above. It gives the operator* row its own partner to be paired with,
  // so the two Eigen rows should agree up to noise.
  cloud_loop(s, kIso[1], [](const Isometry3f& T, const Vector3f& p) -> Vector3f { return T * p; });
}

// A trajectory of 10^5 poses composed one relative step at a time; the time is for all of it.
constexpr std::size_t kTrajectory = 100000;

void BM_SE3_trajectory_1e5(benchmark::State& s) {
  bench::Table<SE3> steps;
  steps.reserve(bench::kInputs);
  // Scaling the twists by 0.01 makes the relative steps small. The conversion to Vector6f
  // evaluates the scaled expression, so SE3 is given a plain twist. The exponentials are computed
  // here, outside the timing.
  for (std::size_t i = 0; i < bench::kInputs; ++i) steps.push_back(SE3(Vector6f(0.01f * kXi[i])));
  bench::Table<SE3> out(kTrajectory, kSE3[0]);
  for (auto _ : s) {
    // out[0] keeps the start pose, so each pass recomputes the same 99999 products. Each product
    // needs the one before it, so the loop measures a dependent chain and not independent
    // compositions. The mask replaces a modulo and needs kInputs to be a power of two: with 1024
    // inputs, k = 1025 reads step 1.
    for (std::size_t k = 1; k < kTrajectory; ++k) out[k] = out[k - 1] * steps[k & (bench::kInputs - 1)];
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
void BM_SE3_trajectory_1e5_Eigen(benchmark::State& s) {
  bench::Table<Isometry3f> steps;
  steps.reserve(bench::kInputs);
  // The steps are taken from the SE3 results instead of bench::eigen_pose_exp, so both
  // trajectories multiply the same step matrices and only the composition differs.
  for (std::size_t i = 0; i < bench::kInputs; ++i) steps.push_back(Isometry3f(SE3(Vector6f(0.01f * kXi[i])).T()));
  // kIso[0] is the same pose as kSE3[0], so the two chains also begin at the same place.
  bench::Table<Isometry3f> out(kTrajectory, kIso[0]);
  for (auto _ : s) {
    for (std::size_t k = 1; k < kTrajectory; ++k) out[k] = out[k - 1] * steps[k & (bench::kInputs - 1)];
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

}  // namespace

KELNA_BENCH_PAIR(SE3_FromRotationTranslation);
KELNA_BENCH_PAIR(SE3_FromQuaternion);
KELNA_BENCH_PAIR(SE3_FromSO3);
KELNA_BENCH_PAIR(SE3_FromMatrix);
KELNA_BENCH_PAIR(SE3_FromMatrix_TRt);
KELNA_BENCH_PAIR(SE3_FromTwist);
KELNA_BENCH_PAIR(SE3_exp);
KELNA_BENCH_PAIR(SE3_T);
KELNA_BENCH_PAIR(SE3_R);
KELNA_BENCH_PAIR(SE3_t);
KELNA_BENCH_PAIR(SE3_so3);
KELNA_BENCH_PAIR(SE3_quaternion);
KELNA_BENCH_PAIR(SE3_compose);
KELNA_BENCH_PAIR(SE3_transform);
KELNA_BENCH_PAIR(SE3_times_point);
KELNA_BENCH_PAIR(SE3_transform_Rt);
KELNA_BENCH_PAIR(SE3_times_point_Rt);
KELNA_BENCH_PAIR(SE3_times_homogeneous);
KELNA_BENCH_PAIR(SE3_inverse);
KELNA_BENCH_PAIR(SE3_inverse_TRt);
KELNA_BENCH_PAIR(SE3_adjoint);
KELNA_BENCH_PAIR(SE3_log);
KELNA_BENCH_PAIR(SE3_log_vee);
KELNA_BENCH_PAIR(SE3_Log);
KELNA_BENCH_PAIR(SE3_distance);
KELNA_BENCH_PAIR(SE3_update);
KELNA_BENCH_PAIR(SE3_updateRhs);
KELNA_BENCH_PAIR(SE3_cloud_transform_1e5);
KELNA_BENCH_PAIR(SE3_cloud_times_1e5);
KELNA_BENCH_PAIR(SE3_trajectory_1e5);
