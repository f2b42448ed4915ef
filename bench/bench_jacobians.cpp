// The Jacobians, differences, interpolation, normalisation and box-minus next to what a user
// writes with Eigen alone: the same closed forms in float, without the series or double steps.
#include <Eigen/SVD>
#include <cmath>

#include "cycle.hpp"
#include "kelna/s2.hpp"
#include "kelna/se3.hpp"
#include "kelna/so3.hpp"

namespace {

using bench::cycle;
using Eigen::Matrix3f;
using Eigen::Vector3f;
using KELNA::SE3;
using KELNA::SO3;
using Vector6f = Eigen::Matrix<float, 6, 1>;
using Matrix6f = Eigen::Matrix<float, 6, 6>;

// The inputs come from fixed seeds and are built from top to bottom, later tables out of earlier
// ones, so their order must be kept. Each KELNA table has a plain Eigen counterpart made from the
// same numbers, and a benchmark and its _Eigen twin read the same index i from the two.
const auto kW = bench::random_rotation_vectors(11);
const auto kR = bench::random_rotations(12);
const auto kOtherR = bench::random_rotations(13);
const auto kRho = bench::random_vectors(2.0f, 14);

bench::Table<Vector6f> twists() {
  bench::Table<Vector6f> out(bench::kInputs);
  // Rotation first, then translation. eigen_se3_Jr relies on this order when it takes head<3>() as
  // the rotation vector.
  for (std::size_t i = 0; i < bench::kInputs; ++i) out[i] << kW[i], kRho[i];
  return out;
}
const auto kXi = twists();

// The range constructor converts the matrices one by one, so kSO3[i] is made from kR[i] and the
// Eigen twins can use kR directly.
const bench::Table<SO3> kSO3(kR.begin(), kR.end());
const bench::Table<SO3> kOtherSO3(kOtherR.begin(), kOtherR.end());

// Rotations that increments have drifted off orthonormality.
bench::Table<Matrix3f> drifted() {
  bench::Table<Matrix3f> out = kR;
  // The transpose is what breaks orthonormality. Adding 1e-4 * hat(w) * R would be a step along
  // the rotation group and leave an error of the order of 1e-8 for a w of length 1, while hat(w) *
  // R^T is in general no such step and leaves one of the order of 1e-4.
  for (std::size_t i = 0; i < bench::kInputs; ++i) out[i] += 1e-4f * bench::eigen_hat(kW[i]) * kR[i].transpose();
  return out;
}
const auto kDrifted = drifted();
const bench::Table<SO3> kDriftedSO3(kDrifted.begin(), kDrifted.end());

// Both pose tables take their translations from kRho, so kSE3[i] and kOtherSE3[i] differ in
// rotation only. The Eigen twin of SE3_rminus builds its operands in the same way and has to
// follow if this changes.
bench::Table<SE3> poses(const bench::Table<Matrix3f>& R) {
  bench::Table<SE3> out;
  for (std::size_t i = 0; i < bench::kInputs; ++i) out.push_back(SE3(R[i], kRho[i]));
  return out;
}
const auto kSE3 = poses(kR);
const auto kOtherSE3 = poses(kOtherR);

bench::Table<KELNA::S2> points(unsigned seed) {
  const auto v = bench::random_vectors(1.0f, seed);
  bench::Table<KELNA::S2> out;
  for (const auto& x : v) out.push_back(KELNA::S2(1.0f, x));
  return out;
}
const auto kS2 = points(15);
const auto kOtherS2 = points(16);

// The float closed forms a user writes: coefficients from one sine and cosine.
struct Coefficients {
  // For an angle t these are a = (1 - cos t) / t^2, b = (t - sin t) / t^3 and c = 1 / t^2 - (1 +
  // cos t) / (2 t sin t). At t = 1 they come to about 0.4597, 0.1585 and 0.0848, close to their
  // limits 1/2, 1/6 and 1/12 at zero.
  float a, b, c;
};
// There is no branch for special angles, so w must have a length above zero, and c also needs sin
// t to differ from zero. Inputs should keep t strictly between 0 and pi.
Coefficients coefficients(const Vector3f& w) {
  const float t = w.norm(), s = std::sin(t), co = std::cos(t), t2 = t * t;
  return {(1.0f - co) / t2, (t - s) / (t2 * t), 1.0f / t2 - (1.0f + co) / (2.0f * t * s)};
}
// The minus sign on the term in H makes this the right Jacobian; with a plus it would be the left
// one, which equals eigen_Jr(-w).
Matrix3f eigen_Jr(const Vector3f& w) {
  const Coefficients k = coefficients(w);
  const Matrix3f H = bench::eigen_hat(w);
  return Matrix3f::Identity() - k.a * H + k.b * H * H;
}
// The half in front of H is exact for any angle, so c is the only coefficient that depends on t
// here.
Matrix3f eigen_Jr_inv(const Vector3f& w) {
  const Coefficients k = coefficients(w);
  const Matrix3f H = bench::eigen_hat(w);
  return Matrix3f::Identity() + 0.5f * H + k.c * H * H;
}
Matrix6f eigen_se3_Jr(const Vector6f& xi) {
  // The right Jacobian at xi equals the left one at -xi. Q below is the left form, so both the
  // rotation and the translation part are negated before it is evaluated.
  const Vector3f w = -xi.head<3>();
  const float t = w.norm(), s = std::sin(t), co = std::cos(t), t2 = t * t;
  // b, d and e weigh the products of growing order in Q. Towards t = 0 they tend to 1/6, 1/24 and
  // 1/120, and like the coefficients above they need t > 0.
  const float b = (t - s) / (t2 * t), d = (t2 + 2.0f * co - 2.0f) / (2.0f * t2 * t2),
              e = (2.0f * t - 3.0f * s + t * co) / (2.0f * t2 * t2 * t);
  const Matrix3f W = bench::eigen_hat(w), P = bench::eigen_hat(-xi.tail<3>());
  const Matrix3f WP = W * P, PW = P * W, WPW = WP * W;
  const Matrix3f Q = 0.5f * P + b * (WP + PW + WPW) + d * (W * WP + PW * W - 3.0f * WPW) + e * (WPW * W + W * WPW);
  const Matrix3f J = eigen_Jr(xi.head<3>());
  Matrix6f out;
  // With rotation first, the coupling block Q sits at the lower left and the upper right is zero.
  // A translation-first twist would swap the two.
  out << J, Matrix3f::Zero(), Q, J;
  return out;
}

void BM_SO3_Jr(benchmark::State& s) { cycle(s, [](std::size_t i) { return SO3::Jr(kW[i]); }); }
void BM_SO3_Jr_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return eigen_Jr(kW[i]); }); }

void BM_SO3_Jr_inv(benchmark::State& s) { cycle(s, [](std::size_t i) { return SO3::Jr_inv(kW[i]); }); }
void BM_SO3_Jr_inv_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return eigen_Jr_inv(kW[i]); }); }

void BM_SE3_Jr(benchmark::State& s) { cycle(s, [](std::size_t i) { return SE3::Jr(kXi[i]); }); }
void BM_SE3_Jr_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return eigen_se3_Jr(kXi[i]); }); }

void BM_SO3_rminus(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    Matrix3f J_a, J_b;
    const Vector3f tau = SO3::rminus(kSO3[i], kOtherSO3[i], &J_a, &J_b);
    // Adds one entry of each output so that the returned value depends on tau and both Jacobians.
    // The Eigen twin sums the same entries.
    return tau(0) + J_a(0, 0) + J_b(1, 2);
  });
}
void BM_SO3_rminus_Eigen(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    // The difference is Log(other^T * this), so tau is the step that leads from the second
    // rotation to the first when applied on the right.
    const Vector3f tau = bench::eigen_log(kOtherR[i].transpose() * kR[i]);
    // Moving the second argument acts from the other side, which gives the negated left inverse;
    // it is obtained as -Jr_inv(-tau).
    const Matrix3f J_a = eigen_Jr_inv(tau), J_b = -eigen_Jr_inv(-tau);
    return tau(0) + J_a(0, 0) + J_b(1, 2);
  });
}

void BM_SO3_interpolate(benchmark::State& s) {
  cycle(s, [](std::size_t i) { return SO3::interpolate(kSO3[i], kOtherSO3[i], 0.3f); });
}
void BM_SO3_interpolate_Eigen(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    // The tables hold matrices, so the conversions to quaternions and back are part of the timed
    // work.
    return Eigen::Quaternionf(kR[i]).slerp(0.3f, Eigen::Quaternionf(kOtherR[i])).toRotationMatrix();
  });
}

void BM_SO3_normalized(benchmark::State& s) { cycle(s, [](std::size_t i) { return kDriftedSO3[i].normalized(); }); }
void BM_SO3_normalized_Eigen(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    const Eigen::JacobiSVD<Matrix3f> svd(kDrifted[i], Eigen::ComputeFullU | Eigen::ComputeFullV);
    // With M = U S V^T, dropping S leaves the orthogonal matrix nearest to M. The explicit
    // Matrix3f evaluates the product while svd is still alive.
    return Matrix3f(svd.matrixU() * svd.matrixV().transpose());
  });
}

void BM_SE3_rminus(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    Matrix6f J_a, J_b;
    const Vector6f tau = SE3::rminus(kSE3[i], kOtherSE3[i], &J_a, &J_b);
    return tau(0) + J_a(0, 0) + J_b(4, 2);
  });
}
void BM_SE3_rminus_Eigen(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    const Eigen::Isometry3f D = bench::eigen_isometry(kOtherR[i], kRho[i]).inverse() * bench::eigen_isometry(kR[i], kRho[i]);
    const Vector3f w = bench::eigen_log(D.linear());
    const Matrix3f W = bench::eigen_hat(w);
    const Coefficients k = coefficients(w);
    Vector6f tau;
    tau.head<3>() = w;
    // Maps the relative translation back to the twist with the inverse left Jacobian. It differs
    // from eigen_Jr_inv just in the sign of the linear term.
    tau.tail<3>() = (Matrix3f::Identity() - 0.5f * W + k.c * W * W) * D.translation();
    // J_a = Jr_inv(tau) as the inverse of Jr(tau); J_b = -Jl_inv(tau) likewise.
    const Matrix6f J_a = eigen_se3_Jr(tau).inverse(), J_b = -eigen_se3_Jr(-tau).inverse();
    return tau(0) + J_a(0, 0) + J_b(4, 2);
  });
}

void BM_S2_boxminus(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    Eigen::Matrix<float, 2, 3> J;
    const Eigen::Vector2f delta = kS2[i].boxminus(kOtherS2[i], &J);
    return delta(0) + J(1, 2);
  });
}
void BM_S2_boxminus_Eigen(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    KELNA::S2 other = kOtherS2[i];
    Eigen::Matrix<float, 3, 2> B;
    // The basis comes from S2_Bx and not from an Eigen formula, so delta is measured along the
    // tangent axes that the library itself gives for the other point.
    other.S2_Bx(B);
    const Vector3f u = other.vec.normalized(), v = kS2[i].vec.normalized();
    const Vector3f y = u.cross(v);
    const float sn = y.norm(), c = u.dot(v), t = std::atan2(sn, c);
    // g stretches y = u x v from length sin t to length t, so g * y is the rotation vector from u
    // to v. For u = (1,0,0) and v = (0,1,0), y = (0,0,1), t = 1.571 and g = 1.571. k comes from
    // differentiating g; both need u and v not to be parallel.
    const float g = t / sn, k = (sn - t * c) / (sn * sn * sn);
    // Product rule on g * y: the first part differentiates y, the second g through the angle. The
    // projection that normalising v brings in is already folded into both, and its scale is the
    // final division by the length.
    const Matrix3f dw = (g * (bench::eigen_hat(u) - y * v.transpose()) + k * y * (c * v - u).transpose()) /
                        kS2[i].vec.norm();
    const Eigen::Vector2f delta = B.transpose() * (g * y);
    const Eigen::Matrix<float, 2, 3> J = B.transpose() * dw;
    return delta(0) + J(1, 2);
  });
}

}  // namespace

KELNA_BENCH_PAIR(SO3_Jr);
KELNA_BENCH_PAIR(SO3_Jr_inv);
KELNA_BENCH_PAIR(SE3_Jr);
KELNA_BENCH_PAIR(SO3_rminus);
KELNA_BENCH_PAIR(SO3_interpolate);
KELNA_BENCH_PAIR(SO3_normalized);
KELNA_BENCH_PAIR(SE3_rminus);
KELNA_BENCH_PAIR(S2_boxminus);
