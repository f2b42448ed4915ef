// Each SO3d and SE3d operation next to the same mathematics written inline with Eigen's double
// types, as a user writes it by hand in the same accuracy class: Rodrigues with a small-angle
// series, AngleAxisd for the logarithm (Eigen's quaternion, then atan2), the Jacobians' closed
// forms from sine and cosine of the half angle with their series where the closed forms cancel.
// The inputs are the float benches' samples widened, so the angle mix is theirs. Sophus and
// manif, the double peers, are not measured: the project does not install them.
#include <Eigen/SVD>
#include <cmath>
#include <utility>

#include "cycle.hpp"
#include "kelna/se3d.hpp"
#include "kelna/so3d.hpp"

namespace {

using bench::cycle;
using bench::cycle_in_place;
using Eigen::Isometry3d;
using Eigen::Matrix3d;
using Eigen::Matrix4d;
using Eigen::Quaterniond;
using Eigen::Vector3d;
using Eigen::Vector4d;
using KELNA::SE3d;
using KELNA::SO3d;
using Matrix6d = Eigen::Matrix<double, 6, 6>;
using Vector6d = Eigen::Matrix<double, 6, 1>;
using Matrix36d = Eigen::Matrix<double, 3, 6>;

// ---- The hand-written double twins ----

using bench::eigen_hat;
using bench::eigen_isometry;
using bench::eigen_log;
using bench::eigen_twist_matrix;

// Reads only the three entries above the diagonal and trusts M to be skew-symmetric. For the
// matrix of (1, 2, 3) these are M(1,2) = -1, M(0,2) = 2 and M(0,1) = -3, which gives (1, 2, 3)
// back.
Vector3d vee(const Matrix3d& M) { return Vector3d(-M(1, 2), M(0, 2), -M(0, 1)); }

// sin t / t, (1 - cos t)/t^2 and (t - sin t)/t^3 from one sine and cosine; the closed forms are
// right to an ulp of the matrix entries they scale down to 1e-4 rad, where two series terms are.
struct RodriguesCoefficients {
  // The order of these fields matters, since rodrigues_coefficients fills them by position in its
  // braces.
  double a, b, c;
};
// Takes the angle itself, not its square, and expects it to be non-negative, as a norm is: a
// negative t would fall into the series branch whatever its size.
RodriguesCoefficients rodrigues_coefficients(double t) {
  const double t2 = t * t;
  // This branch also covers t = 0, where the closed forms would be 0/0; it then returns 1, 1/2 and
  // 1/6.
  if (t < 1e-4) return {1.0 - t2 / 6.0, 0.5 - t2 / 24.0, 1.0 / 6.0 - t2 / 120.0};
  const double s = std::sin(t), c = std::cos(t);
  // The local c is the cosine; the field c of the result is the third value, (t - s) / t^3.
  return {s / t, (1.0 - c) / t2, (t - s) / (t2 * t)};
}

Matrix3d rodrigues(const Vector3d& w) {
  // The coefficients depend only on the length of w, while W carries the length and the direction,
  // so w needs no normalizing and a zero w gives the identity. The pose exponential uses the field
  // c as well.
  const RodriguesCoefficients k = rodrigues_coefficients(w.norm());
  const Matrix3d W = eigen_hat(w);
  // For w = (0, 0, pi/2), a = 0.637 and b = 0.405: a W puts 1 below the diagonal and -1 above it,
  // and b W^2 cancels the first two ones of the identity, which is a quarter turn about z.
  return Matrix3d::Identity() + k.a * W + k.b * W * W;
}

// The Jacobians' coefficients at angle t: b = (1 - cos t)/t^2, c = (t - sin t)/t^3,
// d = 1/t^2 - (1 + cos t)/(2 t sin t), and for the twist's coupling block
// d4 = (t^2 + 2 cos t - 2)/(2 t^4), e = (2t - 3 sin t + t cos t)/(2 t^5). From the half angle,
// which keeps 1 - cos t and cot(t/2) exact near 0 and pi; the series below 0.1 rad, where d4 and
// e lose digits to cancellation.
struct JacobianCoefficients {
  // Filled by position in both returns below, so a new or moved field has to be changed in both of
  // them.
  double b, c, d, d4, e;
};
// One call supplies all the Jacobians of a given rotation vector. The coefficients are even in t,
// so the same set serves w and -w, and the callers use this to get right and left forms from a
// single evaluation.
JacobianCoefficients jacobian_coefficients(double t) {
  const double t2 = t * t;
  // Four terms per series are kept. The first term left out is of order t^8, below 1e-8 at the
  // threshold before its small coefficient is applied. At t = 0 only the constants remain: 1/2,
  // 1/6, 1/12, 1/24 and 1/120.
  if (t < 0.1) {
    const double t4 = t2 * t2, t6 = t4 * t2;
    return {0.5 - t2 / 24.0 + t4 / 720.0 - t6 / 40320.0, 1.0 / 6.0 - t2 / 120.0 + t4 / 5040.0 - t6 / 362880.0,
            1.0 / 12.0 + t2 / 720.0 + t4 / 30240.0 + t6 / 1209600.0,
            1.0 / 24.0 - t2 / 720.0 + t4 / 40320.0 - t6 / 3628800.0,
            1.0 / 120.0 - t2 / 2520.0 + t4 / 120960.0 - t6 / 9979200.0};
  }
  // Sine and cosine of t are rebuilt from the half angle, so the function makes two trigonometric
  // calls in all.
  const double sh = std::sin(0.5 * t), ch = std::cos(0.5 * t);
  const double s = 2.0 * sh * ch, c = 1.0 - 2.0 * sh * sh;
  // In d the half-angle form has ch / sh, which tends to 0 at pi, where (1 + cos t) / sin t would
  // be 0/0. At t = pi this gives b = 0.203, c = d = 0.101, d4 = 0.0301 and e = 0.00513. In d4, 4
  // sh^2 stands for 2 - 2 cos t.
  return {2.0 * sh * sh / t2, (t - s) / (t2 * t), (1.0 - 0.5 * t * ch / sh) / t2, (t2 - 4.0 * sh * sh) / (2.0 * t2 * t2),
          (2.0 * t - 3.0 * s + t * c) / (2.0 * t2 * t2 * t)};
}

// Jl(w) = I + b W + c W^2 (Jr(w) = Jl(-w)); Jl(w)^-1 = I - W/2 + d W^2.
Matrix3d eigen_Jl(const Vector3d& w, const JacobianCoefficients& k) {
  // The coefficients come in as an argument so that a caller can reuse them; k must be computed
  // from the norm of this w or of -w.
  const Matrix3d W = eigen_hat(w);
  return Matrix3d::Identity() + k.b * W + k.c * W * W;
}
// No matrix is inverted: the inverse has the same polynomial form in W, with coefficients -1/2 and
// d. For w = 0 it is the identity.
Matrix3d eigen_Jl_inv(const Vector3d& w, const JacobianCoefficients& k) {
  const Matrix3d W = eigen_hat(w);
  return Matrix3d::Identity() - 0.5 * W + k.d * W * W;
}

// The coupling block of the twist's left Jacobian [Jl 0; Q Jl], W = hat(w), P = hat(rho).
Matrix3d eigen_coupling(const Vector3d& w, const Vector3d& rho, const JacobianCoefficients& k) {
  // W and P do not commute, so WP and PW are different matrices, and the order of the factors has
  // to be kept throughout.
  const Matrix3d W = eigen_hat(w), P = eigen_hat(rho);
  const Matrix3d WP = W * P, PW = P * W, WPW = WP * W;
  // The products are reused to save multiplications: W * WP is W^2 P, PW * W is P W^2, and WPW is
  // extended on either side for the last term. With w = 0 everything but the first term vanishes
  // and the block is P / 2.
  return 0.5 * P + k.c * (WP + PW + WPW) + k.d4 * (W * WP + PW * W - 3.0 * WPW) + k.e * (WPW * W + W * WPW);
}
Matrix6d eigen_se3_Jl(const Vector6d& xi) {
  // Only the rotation half of the twist sets the angle. The same k goes to the diagonal block and
  // to the coupling block, so sine and cosine are taken once.
  const JacobianCoefficients k = jacobian_coefficients(xi.head<3>().norm());
  const Matrix3d J = eigen_Jl(xi.head<3>(), k);
  Matrix6d out;
  // Fills the blocks row by row: rotation rows first, with zero on the right, then the translation
  // rows. This matches twists that store w before rho.
  out << J, Matrix3d::Zero(), eigen_coupling(xi.head<3>(), xi.tail<3>(), k), J;
  return out;
}
// This overload takes ready coefficients, so that the rminus twin can evaluate them once and call
// it for both signs of the same difference.
Matrix6d eigen_se3_Jl_inv(const Vector6d& xi, const JacobianCoefficients& k) {
  const Matrix3d J = eigen_Jl_inv(xi.head<3>(), k);
  Matrix6d out;
  // The inverse of the block matrix [A 0; Q A] is [A^-1 0; -A^-1 Q A^-1, A^-1]. J is already the
  // inverse block here, so the 6x6 inverse needs no factorization.
  out << J, Matrix3d::Zero(), -(J * eigen_coupling(xi.head<3>(), xi.tail<3>(), k) * J), J;
  return out;
}
// Convenience form for callers that need a single inverse and have no coefficients at hand.
Matrix6d eigen_se3_Jl_inv(const Vector6d& xi) {
  return eigen_se3_Jl_inv(xi, jacobian_coefficients(xi.head<3>().norm()));
}

// T = [R V rho; 0 1], R = I + a W + b W^2, V = I + b W + c W^2.
Isometry3d eigen_pose_exp(const Vector6d& xi) {
  const Vector3d w = xi.head<3>();
  const RodriguesCoefficients k = rodrigues_coefficients(w.norm());
  // W^2 is formed once and used in both R and V. The declaration order matters, as W2 is
  // initialized from W.
  const Matrix3d W = eigen_hat(w), W2 = W * W;
  Isometry3d T = Isometry3d::Identity();
  T.linear() = Matrix3d::Identity() + k.a * W + k.b * W2;
  // V shares b and c with the rotation's coefficient set, so the translation costs no further
  // trigonometric call.
  T.translation() = (Matrix3d::Identity() + k.b * W + k.c * W2) * xi.tail<3>();
  return T;
}

// (w, V^-1 t) with w from AngleAxisd and V^-1 t = t - (w x t)/2 + d w x (w x t).
Vector6d eigen_pose_log(const Isometry3d& T) {
  // The angle behind w is at most pi, and there the half-angle form of d stays finite.
  const Vector3d w = eigen_log(T.linear());
  const double d = jacobian_coefficients(w.norm()).d;
  // W t equals w cross t and W^2 t equals w cross (w cross t), so two cross products replace the
  // matrix V^-1. When w is zero both vanish and rho is t itself.
  const Vector3d wt = w.cross(T.translation());
  Vector6d xi;
  xi << w, T.translation() - 0.5 * wt + d * w.cross(wt);
  return xi;
}

// Ad(T) = [R 0; eigen_hat(t) R, R].
Matrix6d eigen_adjoint(const Matrix3d& R, const Vector3d& t) {
  // The lower-left block feeds rotation into translation, because a twist holds w first. With rho
  // first the blocks would have to trade places.
  Matrix6d A;
  A << R, Matrix3d::Zero(), eigen_hat(t) * R, R;
  return A;
}
// Ad(T^-1) = [R^T 0; -R^T eigen_hat(t), R^T].
Matrix6d eigen_inverse_adjoint(const Matrix3d& R, const Vector3d& t) {
  // Follows from Ad of the inverse pose, with rotation R^T and translation -R^T t: hat(-R^T t) R^T
  // equals -R^T hat(t). The inverse pose itself is therefore not formed.
  const Matrix3d R_T = R.transpose();
  Matrix6d A;
  A << R_T, Matrix3d::Zero(), -(R_T * eigen_hat(t)), R_T;
  return A;
}

// ---- Inputs: the float benches' samples, widened; rotations built in double ----

template <typename Float, typename Double>
bench::Table<Double> widen(const bench::Table<Float>& in) {
  // Double appears only in the return type and cannot be deduced, so the callers below spell out
  // both vector types.
  bench::Table<Double> out;
  out.reserve(in.size());
  for (const auto& x : in) out.push_back(x.template cast<double>());
  return out;
}
bench::Table<Vector3d> rotation_vectors(unsigned seed) {
  return widen<Eigen::Vector3f, Vector3d>(bench::random_rotation_vectors(seed));
}
// The scale stays a float because it is passed on to the float generator; widening happens after
// the draw.
bench::Table<Vector3d> vectors(float scale, unsigned seed) {
  return widen<Eigen::Vector3f, Vector3d>(bench::random_vectors(scale, seed));
}
// Only the rotation vectors are widened. The matrices are then computed in double, so they are
// orthonormal to double rounding, which a widened float matrix would not be.
bench::Table<Matrix3d> rotations(unsigned seed) {
  bench::Table<Matrix3d> out;
  for (const auto& w : rotation_vectors(seed)) out.push_back(Eigen::AngleAxisd(w.norm(), w.normalized()).toRotationMatrix());
  return out;
}
// Rotations by angles uniform in [lo, hi] about random axes, in double.
bench::Table<Matrix3d> rotations_between(double lo, double hi, unsigned seed) {
  // One generator feeds both distributions, axis first and then angle, so a change in the order of
  // the draws changes every later sample.
  std::mt19937 rng(seed);
  std::normal_distribution<double> n(0.0, 1.0);
  std::uniform_real_distribution<double> angle(lo, hi);
  bench::Table<Matrix3d> out;
  for (std::size_t i = 0; i < bench::kInputs; ++i) {
    // Three independent normal draws have no preferred direction, so the normalized vector is
    // uniform on the sphere. Uniform draws in a cube would favour its corners.
    const Vector3d axis = Vector3d(n(rng), n(rng), n(rng)).normalized();
    out.push_back(Eigen::AngleAxisd(angle(rng), axis).toRotationMatrix());
  }
  return out;
}
// The iterator constructor converts each matrix through SO3d's own constructor, so element i still
// belongs to R[i].
bench::Table<SO3d> as_so3d(const bench::Table<Matrix3d>& R) { return bench::Table<SO3d>(R.begin(), R.end()); }
bench::Table<Vector6d> twists(const bench::Table<Vector3d>& w, const bench::Table<Vector3d>& rho) {
  // Sized in advance because the comma initializer below writes into an existing vector. Both
  // arguments must hold at least kInputs entries.
  bench::Table<Vector6d> out(bench::kInputs);
  for (std::size_t i = 0; i < bench::kInputs; ++i) out[i] << w[i], rho[i];
  return out;
}
// Pairs rotation i with translation i, as as_isometries does. Calling both with the same tables
// yields the same poses in the two representations.
bench::Table<SE3d> as_se3d(const bench::Table<Matrix3d>& R, const bench::Table<Vector3d>& t) {
  bench::Table<SE3d> out;
  for (std::size_t i = 0; i < bench::kInputs; ++i) out.push_back(SE3d(R[i], t[i]));
  return out;
}
bench::Table<Isometry3d> as_isometries(const bench::Table<Matrix3d>& R, const bench::Table<Vector3d>& t) {
  bench::Table<Isometry3d> out;
  for (std::size_t i = 0; i < bench::kInputs; ++i) out.push_back(eigen_isometry(R[i], t[i]));
  return out;
}

// Each table has its own seed, 21 to 27 here, so operands are independent of each other. The
// derived tables depend on these being initialized first, which the order in the file ensures.
const auto kW = rotation_vectors(21);
const auto kR = rotations(22);
const auto kOtherR = rotations(23);
const auto kP = vectors(10.0f, 24);
const auto kRho = vectors(5.0f, 25);
const auto kT = vectors(10.0f, 26);
const auto kOtherT = vectors(10.0f, 27);
const auto kSO3d = as_so3d(kR);
const auto kOtherSO3d = as_so3d(kOtherR);
// The rotation half is kW, so the pose rows that take a twist see the same angles as the SO3d rows
// that take a rotation vector.
const auto kXi = twists(kW, kRho);
const auto kSE3d = as_se3d(kR, kT);
const auto kOtherSE3d = as_se3d(kOtherR, kOtherT);
// Built from the same kR and kT as kSE3d, so index i means the same pose on both sides of a pair.
// The twins depend on this.
const auto kIso = as_isometries(kR, kT);
const auto kOtherIso = as_isometries(kOtherR, kOtherT);

// Gives the benches of exp a matrix argument; the twin undoes it with vee and so ends up with
// kW[i] again.
bench::Table<Matrix3d> skews() {
  bench::Table<Matrix3d> out;
  for (const auto& w : kW) out.push_back(eigen_hat(w));
  return out;
}
const auto kOmega = skews();

// The 4x4 form of kXi, from which the twin of SE3d's exp reads its six numbers back.
bench::Table<Matrix4d> twist_matrices() {
  bench::Table<Matrix4d> out;
  for (const auto& xi : kXi) out.push_back(eigen_twist_matrix(xi));
  return out;
}
const auto kXiHat = twist_matrices();

// Converted from kR, so they are unit up to rounding, which toRotationMatrix in the twins takes
// for granted.
bench::Table<Quaterniond> quaternions() {
  bench::Table<Quaterniond> out;
  for (const auto& R : kR) out.push_back(Quaterniond(R));
  return out;
}
const auto kQ = quaternions();

// Real float inputs for the conversion rows. kFloatSO3 and, further down, kFloatSE3 are built from
// this same table.
const auto kFloatR = bench::random_rotations(28);
const bench::Table<KELNA::SO3> kFloatSO3(kFloatR.begin(), kFloatR.end());

// Above 3.0005 rad and short of pi: the band where a trace logarithm takes its axis from the
// symmetric part of R.
const auto kNearHalfTurnR = rotations_between(3.001, 3.141, 29);
// Holds the same rotations as the matrix table above, so the pair differs only in the logarithm
// used.
const auto kNearHalfTurnSO3d = as_so3d(kNearHalfTurnR);

// Rotations that increments have drifted off orthonormality.
bench::Table<Matrix3d> drifted() {
  // Works on a copy, and the added term is computed from kR, not from out. A rotation vector of
  // length 1 moves entries by up to about 1e-4, far beyond double rounding, so normalizing has
  // real work to do.
  bench::Table<Matrix3d> out = kR;
  for (std::size_t i = 0; i < bench::kInputs; ++i) out[i] += 1e-4 * eigen_hat(kW[i]) * kR[i].transpose();
  return out;
}
const auto kDrifted = drifted();
// The drifted samples are wrapped before timing, so the normalized rows measure the projection
// without the construction.
const auto kDriftedSO3d = as_so3d(kDrifted);
// Only the rotation drifts. The translation is the plain kT, and the twin passes it through
// unchanged.
const auto kDriftedSE3d = as_se3d(kDrifted, kT);

// The polar factor of M by Newton's iteration X <- (X + X^-T)/2, to a few ulp.
Matrix3d eigen_polar(const Matrix3d& M) {
  // Each step maps a singular value x to (x + 1/x)/2 and keeps the singular vectors. A value of
  // 1.01 becomes 1.00005 and then about 1 + 1.2e-9, so a slightly drifted matrix needs few steps.
  // M must be invertible.
  Matrix3d X = M;
  // The cap ends the loop if rounding keeps the change at or above the threshold.
  for (int k = 0; k < 20; ++k) {
    const Matrix3d next = 0.5 * (X + X.inverse().transpose());
    // Has to be taken before X is overwritten; the next line would make the difference zero.
    const double change = (next - X).cwiseAbs().maxCoeff();
    X = next;
    if (change < 1e-15) break;
  }
  return X;
}
Matrix3d eigen_svd_orthonormal(const Matrix3d& M) {
  const Eigen::JacobiSVD<Matrix3d> svd(M, Eigen::ComputeFullU | Eigen::ComputeFullV);
  // Dropping the singular values leaves U V^T, the orthogonal matrix nearest to M. It is the same
  // polar factor that eigen_polar reaches by iteration.
  return svd.matrixU() * svd.matrixV().transpose();
}

// The results of an operation with Jacobians, all kept alive.
template <typename Value, typename Ja, typename Jb>
struct WithJacobians {
  // The first Jacobian belongs to the first operand and the second to the other. Their types are
  // separate because they can differ in shape, as in SE3d's act: 3x6 for the pose and 3x3 for the
  // point.
  Value value;
  Ja J_a;
  Jb J_b;
};

// A pose stored as SE3d (or SE3) stores it: T, then R and t apart. The twins of the *_TRt rows
// do SE3d's own work with Eigen alone, where Isometry3d (one 4x4 matrix) stores and writes less.
template <typename Scalar>
struct PoseTRtOf {
  // R and t repeat blocks of T, so code that fills this type must write both places. The field
  // order is used by the brace initializers below.
  Eigen::Matrix<Scalar, 4, 4> T;
  Eigen::Matrix<Scalar, 3, 3> R;
  Eigen::Matrix<Scalar, 3, 1> t;
};
using PoseTRt = PoseTRtOf<double>;
bench::Table<PoseTRt> poses_TRt() {
  bench::Table<PoseTRt> out;
  // Uses kIso for the matrix and the tables it was built from for the two parts, so the three
  // fields agree.
  for (std::size_t i = 0; i < bench::kInputs; ++i) out.push_back(PoseTRt{kIso[i].matrix(), kR[i], kT[i]});
  return out;
}
const auto kTRt = poses_TRt();

// ---- SO3d ----

void BM_SO3d_FromMatrix(benchmark::State& s) { cycle(s, [](std::size_t i) { return SO3d(kR[i]); }); }
// The conversion to Matrix3d makes the lambda return a copy. In other twins the same wrapper
// forces an Eigen expression to be evaluated, where a bare return would hand back an unevaluated
// one.
void BM_SO3d_FromMatrix_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return Matrix3d(kR[i]); }); }

void BM_SO3d_FromRotationVector(benchmark::State& s) { cycle(s, [](std::size_t i) { return SO3d(kW[i]); }); }
// Does the same work as the twin of Exp below; the two pairs differ in whether SO3d's constructor
// or its static function is measured.
void BM_SO3d_FromRotationVector_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return rodrigues(kW[i]); }); }

void BM_SO3d_FromQuaternion(benchmark::State& s) { cycle(s, [](std::size_t i) { return SO3d(kQ[i]); }); }
void BM_SO3d_FromQuaternion_Eigen(benchmark::State& s) {
  cycle(s, [](std::size_t i) { return kQ[i].toRotationMatrix(); });
}

void BM_SO3d_FromSO3(benchmark::State& s) { cycle(s, [](std::size_t i) { return SO3d(kFloatSO3[i]); }); }
// The twin widens the float matrix and does nothing else, so it shows the cost of the conversion
// alone.
void BM_SO3d_FromSO3_Eigen(benchmark::State& s) {
  cycle(s, [](std::size_t i) { return Matrix3d(kFloatR[i].cast<double>()); });
}

void BM_SO3d_cast_float(benchmark::State& s) { cycle(s, [](std::size_t i) { return kSO3d[i].cast_float(); }); }
void BM_SO3d_cast_float_Eigen(benchmark::State& s) {
  cycle(s, [](std::size_t i) { return Eigen::Matrix3f(kR[i].cast<float>()); });
}

void BM_SO3d_exp(benchmark::State& s) {
  cycle_in_place(s, SO3d::Identity(), [](SO3d& R, std::size_t i) { R.exp(kOmega[i]); });
}
// The twin receives the skew matrix too and therefore pays for vee. It overwrites R, and the
// previous value does not enter the result.
void BM_SO3d_exp_Eigen(benchmark::State& s) {
  cycle_in_place(s, Matrix3d(Matrix3d::Identity()), [](Matrix3d& R, std::size_t i) { R = rodrigues(vee(kOmega[i])); });
}

void BM_SO3d_Exp(benchmark::State& s) { cycle(s, [](std::size_t i) { return SO3d::Exp(kW[i]); }); }
void BM_SO3d_Exp_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return rodrigues(kW[i]); }); }

void BM_SO3d_ExpDt(benchmark::State& s) { cycle(s, [](std::size_t i) { return SO3d::Exp(kW[i], 0.01); }); }
// The vector is scaled by the time step first and the exponential is taken once, so a rate of 1
// rad/s over 0.01 s is a rotation by 0.01 rad.
void BM_SO3d_ExpDt_Eigen(benchmark::State& s) {
  cycle(s, [](std::size_t i) { return rodrigues(Vector3d(kW[i] * 0.01)); });
}

void BM_SO3d_Exp_m3(benchmark::State& s) { cycle(s, [](std::size_t i) { return SO3d::Exp_m3(kW[i], 0.5); }); }
void BM_SO3d_Exp_m3_Eigen(benchmark::State& s) {
  cycle(s, [](std::size_t i) { return rodrigues(Vector3d(kW[i] * 0.5)); });
}

void BM_SO3d_log(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    double angle;
    // The angle is written through the pointer, so this call has to come before the pair reads it.
    // Returning both keeps either result from being optimized away.
    const Matrix3d W = kSO3d[i].log(&angle);
    return std::make_pair(W, angle);
  });
}
void BM_SO3d_log_Eigen(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    const Eigen::AngleAxisd aa(kR[i]);
    // Matrix and angle come from one AngleAxisd, so the decomposition is done once for the two
    // results.
    return std::make_pair(eigen_hat(aa.angle() * aa.axis()), aa.angle());
  });
}

void BM_SO3d_log_vee(benchmark::State& s) { cycle(s, [](std::size_t i) { return kSO3d[i].log_vee(); }); }
void BM_SO3d_log_vee_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return eigen_log(kR[i]); }); }

void BM_SO3d_log_vee_near_half_turn(benchmark::State& s) {
  cycle(s, [](std::size_t i) { return kNearHalfTurnSO3d[i].log_vee(); });
}
void BM_SO3d_log_vee_near_half_turn_Eigen(benchmark::State& s) {
  cycle(s, [](std::size_t i) { return eigen_log(kNearHalfTurnR[i]); });
}

void BM_SO3d_Log(benchmark::State& s) { cycle(s, [](std::size_t i) { return SO3d::Log(kSO3d[i]); }); }
void BM_SO3d_Log_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return eigen_log(kR[i]); }); }

void BM_SO3d_distance(benchmark::State& s) { cycle(s, [](std::size_t i) { return kSO3d[i].distance(kOtherSO3d[i]); }); }
void BM_SO3d_distance_Eigen(benchmark::State& s) {
  // The distance is the angle of the relative rotation R_a R_b^T, which lies between 0 and pi.
  cycle(s, [](std::size_t i) { return Eigen::AngleAxisd(kR[i] * kOtherR[i].transpose()).angle(); });
}

// The rotation is carried from one step to the next. Each step needs the result of the one before,
// so this measures latency where the cycle rows work on independent inputs.
void BM_SO3d_update(benchmark::State& s) {
  cycle_in_place(s, SO3d::Identity(), [](SO3d& R, std::size_t i) { R.update(kW[i]); });
}
void BM_SO3d_update_Eigen(benchmark::State& s) {
  // The increment multiplies on the left, which applies it in the fixed frame; updateRhs below
  // multiplies on the right, in the body frame.
  cycle_in_place(s, Matrix3d(Matrix3d::Identity()), [](Matrix3d& R, std::size_t i) { R = rodrigues(kW[i]) * R; });
}

void BM_SO3d_updateRhs(benchmark::State& s) {
  cycle_in_place(s, SO3d::Identity(), [](SO3d& R, std::size_t i) { R.updateRhs(kW[i]); });
}
void BM_SO3d_updateRhs_Eigen(benchmark::State& s) {
  cycle_in_place(s, Matrix3d(Matrix3d::Identity()), [](Matrix3d& R, std::size_t i) { R = R * rodrigues(kW[i]); });
}

void BM_SO3d_compose(benchmark::State& s) { cycle(s, [](std::size_t i) { return kSO3d[i] * kOtherSO3d[i]; }); }
void BM_SO3d_compose_Eigen(benchmark::State& s) {
  cycle(s, [](std::size_t i) { return Matrix3d(kR[i] * kOtherR[i]); });
}

void BM_SO3d_rotate(benchmark::State& s) { cycle(s, [](std::size_t i) { return kSO3d[i] * kP[i]; }); }
void BM_SO3d_rotate_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return Vector3d(kR[i] * kP[i]); }); }

void BM_SO3d_scale(benchmark::State& s) { cycle(s, [](std::size_t i) { return kSO3d[i] * 2.0; }); }
// A scaled rotation is no longer a rotation, so the twin's result is a plain matrix.
void BM_SO3d_scale_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return Matrix3d(2.0 * kR[i]); }); }

void BM_SO3d_inverse(benchmark::State& s) { cycle(s, [](std::size_t i) { return kSO3d[i].inverse(); }); }
void BM_SO3d_inverse_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return Matrix3d(kR[i].transpose()); }); }

void BM_SO3d_adjoint(benchmark::State& s) { cycle(s, [](std::size_t i) { return kSO3d[i].adjoint(); }); }
void BM_SO3d_adjoint_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return Matrix3d(kR[i].transpose()); }); }

void BM_SO3d_R(benchmark::State& s) { cycle(s, [](std::size_t i) { return kSO3d[i].R(); }); }
void BM_SO3d_R_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return Matrix3d(kR[i]); }); }

void BM_SO3d_hat(benchmark::State& s) { cycle(s, [](std::size_t i) { return SO3d::hat(kP[i]); }); }
void BM_SO3d_hat_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return eigen_hat(kP[i]); }); }

void BM_SO3d_vee(benchmark::State& s) { cycle(s, [](std::size_t i) { return SO3d::vee(kOmega[i]); }); }
void BM_SO3d_vee_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return vee(kOmega[i]); }); }

void BM_SO3d_quaternion(benchmark::State& s) { cycle(s, [](std::size_t i) { return kSO3d[i].quaternion(); }); }
void BM_SO3d_quaternion_Eigen(benchmark::State& s) {
  // Matches a unit-quaternion result by normalizing after the conversion; the coeffs twin below
  // leaves that step out.
  cycle(s, [](std::size_t i) { return Quaterniond(kR[i]).normalized(); });
}

void BM_SO3d_coeffs(benchmark::State& s) { cycle(s, [](std::size_t i) { return kSO3d[i].coeffs(); }); }
void BM_SO3d_coeffs_Eigen(benchmark::State& s) {
  // Eigen keeps the coefficients as x, y, z, w, with the scalar last.
  cycle(s, [](std::size_t i) { return Vector4d(Quaterniond(kR[i]).coeffs()); });
}

void BM_SO3d_yaw(benchmark::State& s) { cycle(s, [](std::size_t i) { return kSO3d[i].yaw(); }); }
// For a turn by 30 degrees about z the entries are sin = 0.5 and cos = 0.866, so atan2 returns 30
// degrees. Using both signs covers the full range from -pi to pi.
void BM_SO3d_yaw_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return std::atan2(kR[i](1, 0), kR[i](0, 0)); }); }

void BM_SO3d_Jr(benchmark::State& s) { cycle(s, [](std::size_t i) { return SO3d::Jr(kW[i]); }); }
void BM_SO3d_Jr_Eigen(benchmark::State& s) {
  // The right Jacobian is the left one at -w. The norm is the same for both signs, so the
  // coefficients are taken from kW[i] directly.
  cycle(s, [](std::size_t i) { return eigen_Jl(-kW[i], jacobian_coefficients(kW[i].norm())); });
}

void BM_SO3d_Jl(benchmark::State& s) { cycle(s, [](std::size_t i) { return SO3d::Jl(kW[i]); }); }
void BM_SO3d_Jl_Eigen(benchmark::State& s) {
  cycle(s, [](std::size_t i) { return eigen_Jl(kW[i], jacobian_coefficients(kW[i].norm())); });
}

void BM_SO3d_Jr_inv(benchmark::State& s) { cycle(s, [](std::size_t i) { return SO3d::Jr_inv(kW[i]); }); }
void BM_SO3d_Jr_inv_Eigen(benchmark::State& s) {
  // The same sign change as for Jr, applied to the inverse form.
  cycle(s, [](std::size_t i) { return eigen_Jl_inv(-kW[i], jacobian_coefficients(kW[i].norm())); });
}

void BM_SO3d_Jl_inv(benchmark::State& s) { cycle(s, [](std::size_t i) { return SO3d::Jl_inv(kW[i]); }); }
void BM_SO3d_Jl_inv_Eigen(benchmark::State& s) {
  cycle(s, [](std::size_t i) { return eigen_Jl_inv(kW[i], jacobian_coefficients(kW[i].norm())); });
}

using SO3dDifference = WithJacobians<Vector3d, Matrix3d, Matrix3d>;

void BM_SO3d_rminus(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    SO3dDifference out;
    out.value = SO3d::rminus(kSO3d[i], kOtherSO3d[i], &out.J_a, &out.J_b);
    return out;
  });
}
void BM_SO3d_rminus_Eigen(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    SO3dDifference out;
    // The difference is Log(R_b^T R_a). The later lines depend on this value: both Jacobians are
    // functions of it, and one set of coefficients covers both signs.
    out.value = eigen_log(kOtherR[i].transpose() * kR[i]);
    const JacobianCoefficients k = jacobian_coefficients(out.value.norm());
    // For increments on the right of each operand, a moves the result by Jr^-1, written here as
    // Jl^-1 at the negated value, and b moves it by -Jl^-1.
    out.J_a = eigen_Jl_inv(-out.value, k);
    out.J_b = -eigen_Jl_inv(out.value, k);
    return out;
  });
}

void BM_SO3d_lminus(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    SO3dDifference out;
    out.value = SO3d::lminus(kSO3d[i], kOtherSO3d[i], &out.J_a, &out.J_b);
    return out;
  });
}
void BM_SO3d_lminus_Eigen(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    SO3dDifference out;
    out.value = eigen_log(kR[i] * kOtherR[i].transpose());
    // An increment on the right of R_a sits between R_a and R_b^T. Moving it to the end of the
    // product turns it by R_b, which is the factor on the right.
    out.J_a = eigen_Jl_inv(-out.value, jacobian_coefficients(out.value.norm())) * kOtherR[i];
    // An increment of b enters at the same place with the opposite sign, so the second Jacobian is
    // the first negated. J_a has to be computed before it.
    out.J_b = -out.J_a;
    return out;
  });
}

void BM_SO3d_act(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    WithJacobians<Vector3d, Matrix3d, Matrix3d> out;
    out.value = kSO3d[i].act(kP[i], &out.J_a, &out.J_b);
    return out;
  });
}
void BM_SO3d_act_Eigen(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    WithJacobians<Vector3d, Matrix3d, Matrix3d> out;
    out.value = kR[i] * kP[i];
    // Rotating p by a small w on the right of R gives R (p + w cross p), and w cross p is -hat(p)
    // w. The derivative with respect to the point is R alone.
    out.J_a = -kR[i] * eigen_hat(kP[i]);
    out.J_b = kR[i];
    return out;
  });
}

using SO3dProduct = WithJacobians<Matrix3d, Matrix3d, Matrix3d>;

void BM_SO3d_compose_J(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    SO3dProduct out;
    // The row stores the matrix of the product, not the SO3d, so that both sides of the pair
    // return the same type.
    out.value = SO3d::compose(kSO3d[i], kOtherSO3d[i], &out.J_a, &out.J_b).R();
    return out;
  });
}
void BM_SO3d_compose_J_Eigen(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    SO3dProduct out;
    out.value = kR[i] * kOtherR[i];
    // An increment of the first factor has to pass through R_b to reach the right end, which turns
    // it by R_b^T. An increment of the second factor is there already, so its Jacobian is the
    // identity.
    out.J_a = kOtherR[i].transpose();
    out.J_b.setIdentity();
    return out;
  });
}

void BM_SO3d_inverse_J(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    std::pair<Matrix3d, Matrix3d> out;
    out.first = kSO3d[i].inverse(&out.second).R();
    return out;
  });
}
void BM_SO3d_inverse_J_Eigen(benchmark::State& s) {
  // The inverse of R Exp(w) is Exp(-w) R^T, which equals R^T Exp(-R w); the Jacobian is therefore
  // -R.
  cycle(s, [](std::size_t i) { return std::make_pair(Matrix3d(kR[i].transpose()), Matrix3d(-kR[i])); });
}

void BM_SO3d_between(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    SO3dProduct out;
    out.value = SO3d::between(kSO3d[i], kOtherSO3d[i], &out.J_a, &out.J_b).R();
    return out;
  });
}
void BM_SO3d_between_Eigen(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    SO3dProduct out;
    out.value = kR[i].transpose() * kOtherR[i];
    // This is the negated transpose of the value. The parentheses make the product come first and
    // the sign after it.
    out.J_a = -(kOtherR[i].transpose() * kR[i]);
    out.J_b.setIdentity();
    return out;
  });
}

void BM_SO3d_interpolate(benchmark::State& s) {
  cycle(s, [](std::size_t i) { return SO3d::interpolate(kSO3d[i], kOtherSO3d[i], 0.3); });
}
void BM_SO3d_interpolate_Eigen(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    // Takes the relative rotation from a to b, scales its vector by 0.3 and applies it to a. With
    // 1 rad between them the result lies 0.3 rad from a; factors 0 and 1 would give the end
    // points.
    return Matrix3d(kR[i] * rodrigues(Vector3d(0.3 * eigen_log(kR[i].transpose() * kOtherR[i]))));
  });
}
// The same geodesic by quaternion slerp: less work than the 3x3 Log and Exp.
void BM_SO3d_interpolate_slerp(benchmark::State& s) {
  // The call is the same as in the row above; only the twin changes, which gives the one
  // measurement two references.
  cycle(s, [](std::size_t i) { return SO3d::interpolate(kSO3d[i], kOtherSO3d[i], 0.3); });
}
void BM_SO3d_interpolate_slerp_Eigen(benchmark::State& s) {
  // Two matrix-to-quaternion conversions and one back are part of the cost. Slerp follows the
  // shorter arc even if the two quaternions have opposite signs.
  cycle(s, [](std::size_t i) { return Quaterniond(kR[i]).slerp(0.3, Quaterniond(kOtherR[i])).toRotationMatrix(); });
}

void BM_SO3d_normalized(benchmark::State& s) { cycle(s, [](std::size_t i) { return kDriftedSO3d[i].normalized(); }); }
// Iterates to convergence, so its time depends on how far the samples have drifted.
void BM_SO3d_normalized_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return eigen_polar(kDrifted[i]); }); }
// The same projection by Eigen's SVD, as most users write it: more work.
void BM_SO3d_normalized_svd(benchmark::State& s) { cycle(s, [](std::size_t i) { return kDriftedSO3d[i].normalized(); }); }
void BM_SO3d_normalized_svd_Eigen(benchmark::State& s) {
  cycle(s, [](std::size_t i) { return eigen_svd_orthonormal(kDrifted[i]); });
}

// ---- SE3d ----

void BM_SE3d_FromRotationTranslation(benchmark::State& s) { cycle(s, [](std::size_t i) { return SE3d(kR[i], kT[i]); }); }
void BM_SE3d_FromRotationTranslation_Eigen(benchmark::State& s) {
  // Builds one 4x4 matrix, so it writes fewer numbers than a type that also keeps R and t apart;
  // the _TRt pair below evens this out.
  cycle(s, [](std::size_t i) { return eigen_isometry(kR[i], kT[i]); });
}

void BM_SE3d_FromRotationTranslation_TRt(benchmark::State& s) {
  cycle(s, [](std::size_t i) { return SE3d(kR[i], kT[i]); });
}
void BM_SE3d_FromRotationTranslation_TRt_Eigen(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    // The struct starts uninitialized, so all its entries have to be written here: R, t, the two
    // upper blocks of T and its last row.
    PoseTRt out;
    out.R = kR[i];
    out.t = kT[i];
    out.T.topLeftCorner<3, 3>() = kR[i];
    out.T.topRightCorner<3, 1>() = kT[i];
    out.T.row(3) << 0.0, 0.0, 0.0, 1.0;
    return out;
  });
}

void BM_SE3d_FromQuaternion(benchmark::State& s) { cycle(s, [](std::size_t i) { return SE3d(kQ[i], kT[i]); }); }
void BM_SE3d_FromQuaternion_Eigen(benchmark::State& s) {
  // The quaternion is expanded to a matrix first, and from there the work is that of building from
  // R and t.
  cycle(s, [](std::size_t i) { return eigen_isometry(kQ[i].toRotationMatrix(), kT[i]); });
}

void BM_SE3d_FromSO3d(benchmark::State& s) { cycle(s, [](std::size_t i) { return SE3d(kSO3d[i], kT[i]); }); }
void BM_SE3d_FromSO3d_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return eigen_isometry(kR[i], kT[i]); }); }

void BM_SE3d_FromMatrix(benchmark::State& s) { cycle(s, [](std::size_t i) { return SE3d(kIso[i].matrix()); }); }
// Copies the 16 entries and leaves the blocks where they are, in contrast to the _TRt twin below,
// which also extracts R and t.
void BM_SE3d_FromMatrix_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return Isometry3d(kIso[i].matrix()); }); }

void BM_SE3d_FromMatrix_TRt(benchmark::State& s) { cycle(s, [](std::size_t i) { return SE3d(kIso[i].matrix()); }); }
void BM_SE3d_FromMatrix_TRt_Eigen(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    // A reference is enough, as kIso outlives the call; the copy happens when the struct is
    // filled.
    const Matrix4d& M = kIso[i].matrix();
    return PoseTRt{M, M.topLeftCorner<3, 3>(), M.topRightCorner<3, 1>()};
  });
}

// Defined here because it needs kFloatR from above. The translations use seed 30, one past the
// near-half-turn set.
const bench::Table<KELNA::SE3> kFloatSE3 = [] {
  const auto t = bench::random_vectors(10.0f, 30);
  bench::Table<KELNA::SE3> out;
  for (std::size_t i = 0; i < bench::kInputs; ++i) out.push_back(KELNA::SE3(kFloatR[i], t[i]));
  return out;
}();

void BM_SE3d_FromSE3(benchmark::State& s) { cycle(s, [](std::size_t i) { return SE3d(kFloatSE3[i]); }); }
void BM_SE3d_FromSE3_Eigen(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    const KELNA::SE3& T = kFloatSE3[i];
    // Three casts, one for each stored part. R and t are widened from their own fields and not cut
    // out of the widened T.
    return PoseTRt{T.T().cast<double>(), T.R().cast<double>(), T.t().cast<double>()};
  });
}

void BM_SE3d_cast_float(benchmark::State& s) { cycle(s, [](std::size_t i) { return kSE3d[i].cast_float(); }); }
void BM_SE3d_cast_float_Eigen(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    const PoseTRt& T = kTRt[i];
    // Narrowing rounds each entry to the nearest float, for T and its separate copies alike, so
    // the copies stay equal.
    return PoseTRtOf<float>{T.T.cast<float>(), T.R.cast<float>(), T.t.cast<float>()};
  });
}

void BM_SE3d_FromTwist(benchmark::State& s) { cycle(s, [](std::size_t i) { return SE3d(kXi[i]); }); }
// Shares its twin function with Exp below, so any difference between the two pairs lies in SE3d's
// side.
void BM_SE3d_FromTwist_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return eigen_pose_exp(kXi[i]); }); }

void BM_SE3d_Exp(benchmark::State& s) { cycle(s, [](std::size_t i) { return SE3d::Exp(kXi[i]); }); }
void BM_SE3d_Exp_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return eigen_pose_exp(kXi[i]); }); }

void BM_SE3d_exp(benchmark::State& s) {
  cycle_in_place(s, kSE3d[0], [](SE3d& T, std::size_t i) { T.exp(kXiHat[i]); });
}
void BM_SE3d_exp_Eigen(benchmark::State& s) {
  cycle_in_place(s, kIso[0], [](Isometry3d& T, std::size_t i) {
    const Matrix4d& M = kXiHat[i];
    Vector6d xi;
    // Reads the rotation vector from the upper left block as vee does and rho from the last
    // column. The last row is not looked at.
    xi << -M(1, 2), M(0, 2), -M(0, 1), M(0, 3), M(1, 3), M(2, 3);
    T = eigen_pose_exp(xi);
  });
}

void BM_SE3d_T(benchmark::State& s) { cycle(s, [](std::size_t i) { return kSE3d[i].T(); }); }
void BM_SE3d_T_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return Matrix4d(kIso[i].matrix()); }); }

void BM_SE3d_R(benchmark::State& s) { cycle(s, [](std::size_t i) { return kSE3d[i].R(); }); }
void BM_SE3d_R_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return Matrix3d(kIso[i].linear()); }); }

void BM_SE3d_t(benchmark::State& s) { cycle(s, [](std::size_t i) { return kSE3d[i].t(); }); }
void BM_SE3d_t_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return Vector3d(kIso[i].translation()); }); }

void BM_SE3d_quaternion(benchmark::State& s) { cycle(s, [](std::size_t i) { return kSE3d[i].quaternion(); }); }
void BM_SE3d_quaternion_Eigen(benchmark::State& s) {
  // Reads the rotation through linear(), a view into the 4x4 matrix, and then does the same work
  // as the SO3d twin.
  cycle(s, [](std::size_t i) { return Quaterniond(kIso[i].linear()).normalized(); });
}

void BM_SE3d_compose(benchmark::State& s) { cycle(s, [](std::size_t i) { return kSE3d[i] * kOtherSE3d[i]; }); }
void BM_SE3d_compose_Eigen(benchmark::State& s) {
  cycle(s, [](std::size_t i) { return Isometry3d(kIso[i] * kOtherIso[i]); });
}

// SE3d's product: all of T times all of T, then R and t from the result.
void BM_SE3d_compose_TRt(benchmark::State& s) { cycle(s, [](std::size_t i) { return kSE3d[i] * kOtherSE3d[i]; }); }
void BM_SE3d_compose_TRt_Eigen(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    PoseTRt out;
    // noalias writes the product straight into out.T without a temporary. This is valid because
    // neither factor refers to out.
    out.T.noalias() = kTRt[i].T * kOtherIso[i].matrix();
    // R and t are copied out of the finished product, so these two lines have to follow it.
    out.R = out.T.topLeftCorner<3, 3>();
    out.t = out.T.topRightCorner<3, 1>();
    return out;
  });
}

void BM_SE3d_transform(benchmark::State& s) { cycle(s, [](std::size_t i) { return kSE3d[i].transform(kP[i]); }); }
void BM_SE3d_transform_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return Vector3d(kIso[i] * kP[i]); }); }

void BM_SE3d_times_point(benchmark::State& s) { cycle(s, [](std::size_t i) { return kSE3d[i] * kP[i]; }); }
void BM_SE3d_times_point_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return Vector3d(kIso[i] * kP[i]); }); }

void BM_SE3d_transform_Rt(benchmark::State& s) { cycle(s, [](std::size_t i) { return kSE3d[i].transform(kP[i]); }); }
void BM_SE3d_transform_Rt_Eigen(benchmark::State& s) {
  // Computes R p + t from the separate fields, where the twin of the row above reads both out of
  // the 4x4 matrix.
  cycle(s, [](std::size_t i) { return Vector3d(kTRt[i].R * kP[i] + kTRt[i].t); });
}

void BM_SE3d_times_homogeneous(benchmark::State& s) {
  // The fourth coordinate is 1, so the translation is added once; with 0 the vector would only be
  // rotated.
  cycle(s, [](std::size_t i) { return kSE3d[i] * Vector4d(kP[i].x(), kP[i].y(), kP[i].z(), 1.0); });
}
void BM_SE3d_times_homogeneous_Eigen(benchmark::State& s) {
  cycle(s, [](std::size_t i) { return Vector4d(kIso[i].matrix() * Vector4d(kP[i].x(), kP[i].y(), kP[i].z(), 1.0)); });
}

void BM_SE3d_inverse(benchmark::State& s) { cycle(s, [](std::size_t i) { return kSE3d[i].inverse(); }); }
// The Isometry hint lets Eigen transpose the linear part instead of inverting it, which is valid
// because that part is a rotation.
void BM_SE3d_inverse_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return kIso[i].inverse(Eigen::Isometry); }); }

void BM_SE3d_inverse_TRt(benchmark::State& s) { cycle(s, [](std::size_t i) { return kSE3d[i].inverse(); }); }
void BM_SE3d_inverse_TRt_Eigen(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    PoseTRt out;
    out.R = kTRt[i].R.transpose();
    // Uses the transposed rotation from the line above, so the order matters: the inverse
    // translation is -R^T t. Both are copied into T afterwards.
    out.t.noalias() = -(out.R * kTRt[i].t);
    out.T.topLeftCorner<3, 3>() = out.R;
    out.T.topRightCorner<3, 1>() = out.t;
    out.T.row(3) << 0.0, 0.0, 0.0, 1.0;
    return out;
  });
}

void BM_SE3d_adjoint(benchmark::State& s) { cycle(s, [](std::size_t i) { return kSE3d[i].adjoint(); }); }
void BM_SE3d_adjoint_Eigen(benchmark::State& s) {
  // The result is 6x6 and contains R twice, once for each half of the twist.
  cycle(s, [](std::size_t i) { return eigen_adjoint(kIso[i].linear(), kIso[i].translation()); });
}

void BM_SE3d_log(benchmark::State& s) { cycle(s, [](std::size_t i) { return kSE3d[i].log(); }); }
void BM_SE3d_log_Eigen(benchmark::State& s) {
  // Computes the six-vector first and then arranges it as a 4x4 matrix, so it includes all the
  // work of the log_vee twin.
  cycle(s, [](std::size_t i) { return eigen_twist_matrix(eigen_pose_log(kIso[i])); });
}

void BM_SE3d_log_vee(benchmark::State& s) { cycle(s, [](std::size_t i) { return kSE3d[i].log_vee(); }); }
void BM_SE3d_log_vee_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return eigen_pose_log(kIso[i]); }); }

void BM_SE3d_Log(benchmark::State& s) { cycle(s, [](std::size_t i) { return SE3d::Log(kSE3d[i]); }); }
void BM_SE3d_Log_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return eigen_pose_log(kIso[i]); }); }

void BM_SE3d_distance(benchmark::State& s) { cycle(s, [](std::size_t i) { return kSE3d[i].distance(kOtherSE3d[i]); }); }
void BM_SE3d_distance_Eigen(benchmark::State& s) {
  // The norm is taken over all six entries of the relative twist, so radians and length units are
  // added in squares without weights.
  cycle(s, [](std::size_t i) { return eigen_pose_log(kIso[i] * kOtherIso[i].inverse(Eigen::Isometry)).norm(); });
}

void BM_SE3d_update(benchmark::State& s) {
  // Starts from kSE3d[0] and carries the pose along, so each step waits for the result of the one
  // before.
  cycle_in_place(s, kSE3d[0], [](SE3d& T, std::size_t i) { T.update(kXi[i]); });
}
void BM_SE3d_update_Eigen(benchmark::State& s) {
  // Left multiplication turns the current translation as well as the rotation; in updateRhs below
  // the increment is applied in the pose's own frame.
  cycle_in_place(s, kIso[0], [](Isometry3d& T, std::size_t i) { T = eigen_pose_exp(kXi[i]) * T; });
}

void BM_SE3d_updateRhs(benchmark::State& s) {
  cycle_in_place(s, kSE3d[0], [](SE3d& T, std::size_t i) { T.updateRhs(kXi[i]); });
}
void BM_SE3d_updateRhs_Eigen(benchmark::State& s) {
  cycle_in_place(s, kIso[0], [](Isometry3d& T, std::size_t i) { T = T * eigen_pose_exp(kXi[i]); });
}

void BM_SE3d_Jr(benchmark::State& s) { cycle(s, [](std::size_t i) { return SE3d::Jr(kXi[i]); }); }
// Negating the whole twist flips w and rho together, which turns the left Jacobian into the right
// one.
void BM_SE3d_Jr_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return eigen_se3_Jl(-kXi[i]); }); }

void BM_SE3d_Jl(benchmark::State& s) { cycle(s, [](std::size_t i) { return SE3d::Jl(kXi[i]); }); }
void BM_SE3d_Jl_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return eigen_se3_Jl(kXi[i]); }); }

void BM_SE3d_Jr_inv(benchmark::State& s) { cycle(s, [](std::size_t i) { return SE3d::Jr_inv(kXi[i]); }); }
// Same identity for the inverse, through the overload that computes its own coefficients.
void BM_SE3d_Jr_inv_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return eigen_se3_Jl_inv(-kXi[i]); }); }

void BM_SE3d_Jl_inv(benchmark::State& s) { cycle(s, [](std::size_t i) { return SE3d::Jl_inv(kXi[i]); }); }
void BM_SE3d_Jl_inv_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return eigen_se3_Jl_inv(kXi[i]); }); }

using SE3dDifference = WithJacobians<Vector6d, Matrix6d, Matrix6d>;

void BM_SE3d_rminus(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    SE3dDifference out;
    out.value = SE3d::rminus(kSE3d[i], kOtherSE3d[i], &out.J_a, &out.J_b);
    return out;
  });
}
void BM_SE3d_rminus_Eigen(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    SE3dDifference out;
    out.value = eigen_pose_log(kOtherIso[i].inverse(Eigen::Isometry) * kIso[i]);
    // Only the rotation half enters the coefficients. Its norm is the same for the value and its
    // negation, so one evaluation serves the two calls below.
    const JacobianCoefficients k = jacobian_coefficients(out.value.head<3>().norm());
    out.J_a = eigen_se3_Jl_inv(-out.value, k);
    // The sign follows from b entering through its inverse, as in the SO3d version.
    out.J_b = -eigen_se3_Jl_inv(out.value, k);
    return out;
  });
}

void BM_SE3d_lminus(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    SE3dDifference out;
    out.value = SE3d::lminus(kSE3d[i], kOtherSE3d[i], &out.J_a, &out.J_b);
    return out;
  });
}
void BM_SE3d_lminus_Eigen(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    SE3dDifference out;
    out.value = eigen_pose_log(kIso[i] * kOtherIso[i].inverse(Eigen::Isometry));
    // As for rotations, the increment of a is carried past the inverse of b, which for poses costs
    // a multiplication by the 6x6 adjoint of b.
    out.J_a = eigen_se3_Jl_inv(-out.value) * eigen_adjoint(kOtherR[i], kOtherT[i]);
    out.J_b = -out.J_a;
    return out;
  });
}

void BM_SE3d_act(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    WithJacobians<Vector3d, Matrix36d, Matrix3d> out;
    out.value = kSE3d[i].act(kP[i], &out.J_a, &out.J_b);
    return out;
  });
}
void BM_SE3d_act_Eigen(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    WithJacobians<Vector3d, Matrix36d, Matrix3d> out;
    const Matrix3d& R = kTRt[i].R;
    out.value = R * kP[i] + kTRt[i].t;
    // The derivative with respect to the pose is 3x6: -R hat(p) for the rotation half and R for
    // the translation half, since rho is expressed in the pose's own frame.
    out.J_a << -R * eigen_hat(kP[i]), R;
    out.J_b = R;
    return out;
  });
}

using SE3dProduct = WithJacobians<Matrix4d, Matrix6d, Matrix6d>;

void BM_SE3d_compose_J(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    SE3dProduct out;
    out.value = SE3d::compose(kSE3d[i], kOtherSE3d[i], &out.J_a, &out.J_b).T();
    return out;
  });
}
void BM_SE3d_compose_J_Eigen(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    SE3dProduct out;
    out.value = kIso[i].matrix() * kOtherIso[i].matrix();
    // The pose version of R_b^T: an increment of the first factor passes through the second one by
    // the adjoint of its inverse. No inverse pose is built for this.
    out.J_a = eigen_inverse_adjoint(kOtherR[i], kOtherT[i]);
    out.J_b.setIdentity();
    return out;
  });
}

void BM_SE3d_inverse_J(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    std::pair<Matrix4d, Matrix6d> out;
    out.first = kSE3d[i].inverse(&out.second).T();
    return out;
  });
}
void BM_SE3d_inverse_J_Eigen(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    // The Jacobian is the negated adjoint of the pose itself, not of its inverse, for increments
    // on the right.
    return std::make_pair(Matrix4d(kIso[i].inverse(Eigen::Isometry).matrix()), Matrix6d(-eigen_adjoint(kR[i], kT[i])));
  });
}

void BM_SE3d_between(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    SE3dProduct out;
    out.value = SE3d::between(kSE3d[i], kOtherSE3d[i], &out.J_a, &out.J_b).T();
    return out;
  });
}
void BM_SE3d_between_Eigen(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    SE3dProduct out;
    out.value = (kIso[i].inverse(Eigen::Isometry) * kOtherIso[i]).matrix();
    const Matrix3d Rb_T = kOtherR[i].transpose();
    // These arguments are the rotation and translation of T_b^-1 T_a, written out from the parts,
    // so the adjoint is built without composing another pose.
    out.J_a = -eigen_adjoint(Rb_T * kR[i], Rb_T * (kT[i] - kOtherT[i]));
    out.J_b.setIdentity();
    return out;
  });
}

void BM_SE3d_interpolate(benchmark::State& s) {
  cycle(s, [](std::size_t i) { return SE3d::interpolate(kSE3d[i], kOtherSE3d[i], 0.3); });
}
void BM_SE3d_interpolate_Eigen(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    const Vector6d xi = eigen_pose_log(kIso[i].inverse(Eigen::Isometry) * kOtherIso[i]);
    // Scales rotation and rho together and applies the result on the right of a, so the path is a
    // screw motion. The translation in general does not follow a straight line.
    return Isometry3d(kIso[i] * eigen_pose_exp(0.3 * xi));
  });
}

void BM_SE3d_normalized(benchmark::State& s) { cycle(s, [](std::size_t i) { return kDriftedSE3d[i].normalized(); }); }
void BM_SE3d_normalized_Eigen(benchmark::State& s) {
  // Only the rotation block is projected; the translation is passed on as it is.
  cycle(s, [](std::size_t i) { return eigen_isometry(eigen_polar(kDrifted[i]), kT[i]); });
}

}  // namespace

// Each name stands for a pair of functions above, such as BM_SO3d_FromMatrix and
// BM_SO3d_FromMatrix_Eigen, so a new row needs both.
KELNA_BENCH_PAIR(SO3d_FromMatrix);
KELNA_BENCH_PAIR(SO3d_FromRotationVector);
KELNA_BENCH_PAIR(SO3d_FromQuaternion);
KELNA_BENCH_PAIR(SO3d_FromSO3);
KELNA_BENCH_PAIR(SO3d_cast_float);
KELNA_BENCH_PAIR(SO3d_exp);
KELNA_BENCH_PAIR(SO3d_Exp);
KELNA_BENCH_PAIR(SO3d_ExpDt);
KELNA_BENCH_PAIR(SO3d_Exp_m3);
KELNA_BENCH_PAIR(SO3d_log);
KELNA_BENCH_PAIR(SO3d_log_vee);
// The same logarithm as the line above on inputs close to pi; reading the two rows together shows
// what that range costs.
KELNA_BENCH_PAIR(SO3d_log_vee_near_half_turn);
KELNA_BENCH_PAIR(SO3d_Log);
KELNA_BENCH_PAIR(SO3d_distance);
KELNA_BENCH_PAIR(SO3d_update);
KELNA_BENCH_PAIR(SO3d_updateRhs);
KELNA_BENCH_PAIR(SO3d_compose);
KELNA_BENCH_PAIR(SO3d_rotate);
KELNA_BENCH_PAIR(SO3d_scale);
KELNA_BENCH_PAIR(SO3d_inverse);
KELNA_BENCH_PAIR(SO3d_adjoint);
KELNA_BENCH_PAIR(SO3d_R);
KELNA_BENCH_PAIR(SO3d_hat);
KELNA_BENCH_PAIR(SO3d_vee);
KELNA_BENCH_PAIR(SO3d_quaternion);
KELNA_BENCH_PAIR(SO3d_coeffs);
KELNA_BENCH_PAIR(SO3d_yaw);
KELNA_BENCH_PAIR(SO3d_Jr);
KELNA_BENCH_PAIR(SO3d_Jl);
KELNA_BENCH_PAIR(SO3d_Jr_inv);
KELNA_BENCH_PAIR(SO3d_Jl_inv);
KELNA_BENCH_PAIR(SO3d_rminus);
KELNA_BENCH_PAIR(SO3d_lminus);
KELNA_BENCH_PAIR(SO3d_act);
KELNA_BENCH_PAIR(SO3d_compose_J);
KELNA_BENCH_PAIR(SO3d_inverse_J);
KELNA_BENCH_PAIR(SO3d_between);
KELNA_BENCH_PAIR(SO3d_interpolate);
// Here and for normalized_svd the kelna side repeats the row before it, so these rows add a second
// Eigen reference and not a second operation.
KELNA_BENCH_PAIR(SO3d_interpolate_slerp);
KELNA_BENCH_PAIR(SO3d_normalized);
KELNA_BENCH_PAIR(SO3d_normalized_svd);
KELNA_BENCH_PAIR(SE3d_FromRotationTranslation);
// The _TRt rows compare against a twin that stores T, R and t as SE3d does; the plain rows compare
// against Isometry3d.
KELNA_BENCH_PAIR(SE3d_FromRotationTranslation_TRt);
KELNA_BENCH_PAIR(SE3d_FromQuaternion);
KELNA_BENCH_PAIR(SE3d_FromSO3d);
KELNA_BENCH_PAIR(SE3d_FromMatrix);
KELNA_BENCH_PAIR(SE3d_FromMatrix_TRt);
KELNA_BENCH_PAIR(SE3d_FromSE3);
KELNA_BENCH_PAIR(SE3d_cast_float);
KELNA_BENCH_PAIR(SE3d_FromTwist);
KELNA_BENCH_PAIR(SE3d_Exp);
KELNA_BENCH_PAIR(SE3d_exp);
KELNA_BENCH_PAIR(SE3d_T);
KELNA_BENCH_PAIR(SE3d_R);
KELNA_BENCH_PAIR(SE3d_t);
KELNA_BENCH_PAIR(SE3d_quaternion);
KELNA_BENCH_PAIR(SE3d_compose);
KELNA_BENCH_PAIR(SE3d_compose_TRt);
KELNA_BENCH_PAIR(SE3d_transform);
KELNA_BENCH_PAIR(SE3d_times_point);
KELNA_BENCH_PAIR(SE3d_transform_Rt);
KELNA_BENCH_PAIR(SE3d_times_homogeneous);
KELNA_BENCH_PAIR(SE3d_inverse);
KELNA_BENCH_PAIR(SE3d_inverse_TRt);
KELNA_BENCH_PAIR(SE3d_adjoint);
KELNA_BENCH_PAIR(SE3d_log);
KELNA_BENCH_PAIR(SE3d_log_vee);
KELNA_BENCH_PAIR(SE3d_Log);
KELNA_BENCH_PAIR(SE3d_distance);
KELNA_BENCH_PAIR(SE3d_update);
KELNA_BENCH_PAIR(SE3d_updateRhs);
KELNA_BENCH_PAIR(SE3d_Jr);
KELNA_BENCH_PAIR(SE3d_Jl);
KELNA_BENCH_PAIR(SE3d_Jr_inv);
KELNA_BENCH_PAIR(SE3d_Jl_inv);
KELNA_BENCH_PAIR(SE3d_rminus);
KELNA_BENCH_PAIR(SE3d_lminus);
KELNA_BENCH_PAIR(SE3d_act);
KELNA_BENCH_PAIR(SE3d_compose_J);
KELNA_BENCH_PAIR(SE3d_inverse_J);
KELNA_BENCH_PAIR(SE3d_between);
KELNA_BENCH_PAIR(SE3d_interpolate);
KELNA_BENCH_PAIR(SE3d_normalized);
