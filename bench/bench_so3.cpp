// Each SO3 operation next to what a user would write with Eigen alone.
#include <cmath>

#include "cycle.hpp"
#include "kelna/so3.hpp"

namespace {

using bench::cycle;
using bench::cycle_in_place;
using Eigen::Matrix3f;
using Eigen::Vector3f;
using KELNA::SO3;

// Times rotation operations in pairs, the library call and its plain Eigen counterpart, on the
// same precomputed inputs. The tables here are filled once during static initialisation, and both
// halves of a pair read the same index, so they differ only in the code under test. Calls that
// return a value run through cycle, while calls that change their object run through
// cycle_in_place, which carries that object along. The registrations at the end find both
// functions by name, so a pair needs BM_x and BM_x_Eigen spelled alike.
const auto kW = bench::random_rotation_vectors(1);
const auto kR = bench::random_rotations(2);
// The seed must differ from that of kR: with equal seeds both tables would match, and every
// distance pair would measure a zero angle.
const auto kOtherR = bench::random_rotations(3);
const auto kP = bench::random_vectors(10.0f, 4);

// Converts ahead of the timed loops, so construction cost stays out of them. Order is kept: entry
// i is the same rotation as matrices[i].
bench::Table<SO3> as_so3(const bench::Table<Matrix3f>& matrices) {
  bench::Table<SO3> out;
  for (const auto& R : matrices) out.push_back(SO3(R));
  return out;
}
// Initialisers in one source file run top to bottom, so this must stay below kR or it would read
// an unbuilt table.
const auto kSO3 = as_so3(kR);
const auto kOtherSO3 = as_so3(kOtherR);

bench::Table<Matrix3f> skews() {
  bench::Table<Matrix3f> out;
  for (const auto& w : kW) out.push_back(bench::eigen_hat(w));
  return out;
}
const auto kOmega = skews();

void BM_SO3_FromRotationVector(benchmark::State& s) { cycle(s, [](std::size_t i) { return SO3(kW[i]); }); }
void BM_SO3_FromRotationVector_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return bench::eigen_exp(kW[i]); }); }

void BM_SO3_exp(benchmark::State& s) {
  cycle_in_place(s, SO3(Matrix3f(Matrix3f::Identity())), [](SO3& R, std::size_t i) { R.exp(kOmega[i]); });
}
void BM_SO3_exp_Eigen(benchmark::State& s) {
  // The outer Matrix3f matters: cycle_in_place deduces its object type from this argument, and a
  // bare Identity() is an expression that could not bind to Matrix3f&.
  cycle_in_place(s, Matrix3f(Matrix3f::Identity()), [](Matrix3f& R, std::size_t i) {
    const Matrix3f& Omega = kOmega[i];
    // Undoes eigen_hat: w = (0.1, 0.2, 0.3) is stored as -0.1 at (1,2), 0.2 at (0,2) and -0.3 at
    // (0,1), so two signs flip back.
    R = bench::eigen_exp(Vector3f(-Omega(1, 2), Omega(0, 2), -Omega(0, 1)));
  });
}

void BM_SO3_Exp(benchmark::State& s) { cycle(s, [](std::size_t i) { return SO3::Exp(kW[i]); }); }
// Same expression as the FromRotationVector twin, so a gap between those two baselines is
// measurement noise.
void BM_SO3_Exp_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return bench::eigen_exp(kW[i]); }); }

void BM_SO3_ExpDt(benchmark::State& s) { cycle(s, [](std::size_t i) { return SO3::Exp(kW[i], 0.01f); }); }
void BM_SO3_ExpDt_Eigen(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    const float angle = kW[i].norm();
    // Only the angle is scaled, the axis stays unit length: a 2 rad vector gives a 0.02 rad turn.
    // The division is sound because kW holds angles from about 0.01 rad up.
    return Eigen::AngleAxisf(angle * 0.01f, kW[i] / angle).toRotationMatrix();
  });
}

void BM_SO3_Exp_m3(benchmark::State& s) { cycle(s, [](std::size_t i) { return SO3::Exp_m3(kW[i], 0.5f); }); }
void BM_SO3_Exp_m3_Eigen(benchmark::State& s) {
  cycle(s, [](std::size_t i) { return bench::eigen_exp(kW[i] * 0.5f); });
}

void BM_SO3_log(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    double angle;
    return kSO3[i].log(&angle);
  });
}
void BM_SO3_log_Eigen(benchmark::State& s) {
  // Rebuilds the skew matrix from the vector, one eigen_hat more than the log_vee twin.
  cycle(s, [](std::size_t i) { return bench::eigen_hat(bench::eigen_log(kR[i])); });
}

void BM_SO3_log_vee(benchmark::State& s) { cycle(s, [](std::size_t i) { return kSO3[i].log_vee(); }); }
void BM_SO3_log_vee_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return bench::eigen_log(kR[i]); }); }

// Above 3.0005 rad (cosine below -0.99) and short of the half-turn branch within ~3.5e-4 of pi:
// the band where log takes its axis from the symmetric part of R.
const auto kNearHalfTurnR = bench::random_rotations_between(3.001f, 3.141f, 5);
// The general tables stop at 3.1 rad, so only about 3% of their angles reach this band; a table of
// its own keeps that path from being averaged away.
const auto kNearHalfTurnSO3 = as_so3(kNearHalfTurnR);

void BM_SO3_log_vee_near_half_turn(benchmark::State& s) {
  cycle(s, [](std::size_t i) { return kNearHalfTurnSO3[i].log_vee(); });
}
void BM_SO3_log_vee_near_half_turn_Eigen(benchmark::State& s) {
  cycle(s, [](std::size_t i) { return bench::eigen_log(kNearHalfTurnR[i]); });
}

void BM_SO3_Log(benchmark::State& s) { cycle(s, [](std::size_t i) { return SO3::Log(kSO3[i]); }); }
void BM_SO3_Log_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return bench::eigen_log(kR[i]); }); }

void BM_SO3_distance(benchmark::State& s) { cycle(s, [](std::size_t i) { return kSO3[i].distance(kOtherSO3[i]); }); }
void BM_SO3_distance_Eigen(benchmark::State& s) {
  // The angle of the relative rotation, between 0 and pi.
  cycle(s, [](std::size_t i) { return Eigen::AngleAxisf(kR[i] * kOtherR[i].transpose()).angle(); });
}

void BM_SO3_update(benchmark::State& s) {
  cycle_in_place(s, SO3(Matrix3f(Matrix3f::Identity())), [](SO3& R, std::size_t i) { R.update(kW[i]); });
}
void BM_SO3_update_Eigen(benchmark::State& s) {
  // R may stand on both sides because Eigen evaluates a matrix product into a temporary first;
  // noalias() would break this. The increment multiplies on the left here, on the right in
  // updateRhs.
  cycle_in_place(s, Matrix3f(Matrix3f::Identity()), [](Matrix3f& R, std::size_t i) { R = bench::eigen_exp(kW[i]) * R; });
}

void BM_SO3_updateRhs(benchmark::State& s) {
  cycle_in_place(s, SO3(Matrix3f(Matrix3f::Identity())), [](SO3& R, std::size_t i) { R.updateRhs(kW[i]); });
}
void BM_SO3_updateRhs_Eigen(benchmark::State& s) {
  cycle_in_place(s, Matrix3f(Matrix3f::Identity()), [](Matrix3f& R, std::size_t i) { R = R * bench::eigen_exp(kW[i]); });
}

void BM_SO3_compose(benchmark::State& s) { cycle(s, [](std::size_t i) { return kSO3[i] * kOtherSO3[i]; }); }
// Without the Matrix3f conversion the lambda would return an unevaluated product expression, and
// no multiplication would be timed. The other twins that wrap an expression do so for the same
// reason.
void BM_SO3_compose_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return Matrix3f(kR[i] * kOtherR[i]); }); }

void BM_SO3_rotate(benchmark::State& s) { cycle(s, [](std::size_t i) { return kSO3[i] * kP[i]; }); }
void BM_SO3_rotate_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return Vector3f(kR[i] * kP[i]); }); }

void BM_SO3_scale(benchmark::State& s) { cycle(s, [](std::size_t i) { return kSO3[i] * 2.0f; }); }
// The result is a plain matrix, no longer a rotation: its determinant is 8.
void BM_SO3_scale_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return Matrix3f(2.0f * kR[i]); }); }

void BM_SO3_inverse(benchmark::State& s) { cycle(s, [](std::size_t i) { return kSO3[i].inverse(); }); }
void BM_SO3_inverse_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return Matrix3f(kR[i].transpose()); }); }

void BM_SO3_adjoint(benchmark::State& s) { cycle(s, [](std::size_t i) { return kSO3[i].adjoint(); }); }
void BM_SO3_adjoint_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return Matrix3f(kR[i].transpose()); }); }

void BM_SO3_R(benchmark::State& s) { cycle(s, [](std::size_t i) { return kSO3[i].R(); }); }
void BM_SO3_R_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return Matrix3f(kR[i]); }); }

void BM_SO3_FromMatrix(benchmark::State& s) { cycle(s, [](std::size_t i) { return SO3(kR[i]); }); }
// Like the R twin, this is just a copy of nine floats, the floor for the pair.
void BM_SO3_FromMatrix_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return Matrix3f(kR[i]); }); }

void BM_SO3_hat(benchmark::State& s) { cycle(s, [](std::size_t i) { return SO3::hat(kP[i]); }); }
void BM_SO3_hat_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return bench::eigen_hat(kP[i]); }); }

void BM_SO3_vee(benchmark::State& s) { cycle(s, [](std::size_t i) { return SO3::vee(kOmega[i]); }); }
void BM_SO3_vee_Eigen(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    const Matrix3f& M = kOmega[i];
    return Vector3f(-M(1, 2), M(0, 2), -M(0, 1));
  });
}

void BM_SO3_quaternion(benchmark::State& s) { cycle(s, [](std::size_t i) { return kSO3[i].quaternion(); }); }
void BM_SO3_quaternion_Eigen(benchmark::State& s) {
  cycle(s, [](std::size_t i) { return Eigen::Quaternionf(kR[i]).normalized(); });
}

void BM_SO3_coeffs(benchmark::State& s) { cycle(s, [](std::size_t i) { return kSO3[i].coeffs(); }); }
void BM_SO3_coeffs_Eigen(benchmark::State& s) {
  // Eigen stores the scalar part last, as x, y, z, w. Unlike the quaternion twin, this one skips
  // normalisation.
  cycle(s, [](std::size_t i) { return Eigen::Vector4f(Eigen::Quaternionf(kR[i]).coeffs()); });
}

void BM_SO3_yaw(benchmark::State& s) { cycle(s, [](std::size_t i) { return kSO3[i].yaw(); }); }
// For R = Rz(yaw) Ry(pitch) Rx(roll) both entries carry a factor cos(pitch), which atan2 cancels
// while it is positive: yaw 90 and pitch 60 degrees give atan2(0.5, 0), again 90 degrees.
void BM_SO3_yaw_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return std::atan2(kR[i](1, 0), kR[i](0, 0)); }); }

}  // namespace

// Each line registers two benchmarks, library first; a pair defined above but not listed here
// never runs.
KELNA_BENCH_PAIR(SO3_FromMatrix);
KELNA_BENCH_PAIR(SO3_FromRotationVector);
KELNA_BENCH_PAIR(SO3_exp);
KELNA_BENCH_PAIR(SO3_Exp);
KELNA_BENCH_PAIR(SO3_ExpDt);
KELNA_BENCH_PAIR(SO3_Exp_m3);
KELNA_BENCH_PAIR(SO3_log);
KELNA_BENCH_PAIR(SO3_log_vee);
KELNA_BENCH_PAIR(SO3_log_vee_near_half_turn);
KELNA_BENCH_PAIR(SO3_Log);
KELNA_BENCH_PAIR(SO3_distance);
KELNA_BENCH_PAIR(SO3_update);
KELNA_BENCH_PAIR(SO3_updateRhs);
KELNA_BENCH_PAIR(SO3_compose);
KELNA_BENCH_PAIR(SO3_rotate);
KELNA_BENCH_PAIR(SO3_scale);
KELNA_BENCH_PAIR(SO3_inverse);
KELNA_BENCH_PAIR(SO3_adjoint);
KELNA_BENCH_PAIR(SO3_R);
KELNA_BENCH_PAIR(SO3_hat);
KELNA_BENCH_PAIR(SO3_vee);
KELNA_BENCH_PAIR(SO3_quaternion);
KELNA_BENCH_PAIR(SO3_coeffs);
KELNA_BENCH_PAIR(SO3_yaw);
