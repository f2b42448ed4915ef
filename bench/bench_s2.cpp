// Each S2 operation and A_matrix next to the same formula written as an inline Eigen expression.
#include <cmath>

#include "cycle.hpp"
#include "kelna/s2.hpp"

namespace {

using bench::cycle;
using bench::cycle_in_place;
using Eigen::Matrix3f;
using Eigen::Vector2f;
using Eigen::Vector3f;
using KELNA::S2;
using Matrix23f = Eigen::Matrix<float, 2, 3>;
using Matrix32f = Eigen::Matrix<float, 3, 2>;

// The length given to the S2 objects and to their Eigen twins. The twin of S2_Nx_yy divides by its
// square instead of measuring the vector, so the table and this constant must stay in step.
constexpr float kLength = 9.81f;

const auto kDir = bench::random_vectors(1.0f, 21);
const auto kW = bench::random_rotation_vectors(22);

// Both coordinates lie between -0.5 and 0.5, so an increment is at most about 0.71 long and the
// rotations made from it stay far below a half turn.
bench::Table<Vector2f> increments() {
  std::mt19937 rng(23);
  std::uniform_real_distribution<float> u(-0.5f, 0.5f);
  bench::Table<Vector2f> out(bench::kInputs);
  for (auto& d : out) d = Vector2f(u(rng), u(rng));
  return out;
}
const auto kDelta = increments();

bench::Table<S2> spheres() {
  bench::Table<S2> out;
  for (const auto& d : kDir) out.push_back(S2(kLength, d));
  return out;
}
const auto kS2 = spheres();

// Copies the vectors out of the finished S2 objects, so the Eigen twins start from the very floats
// the objects hold. This is why kS2 has to be built before kVec.
bench::Table<Vector3f> vecs() {
  bench::Table<Vector3f> out;
  for (const auto& s : kS2) out.push_back(s.vec);
  return out;
}
const auto kVec = vecs();

Matrix32f eigen_basis(const Vector3f& vec) {
  const Vector3f u = vec.normalized();
  // Chooses a reference axis that is not nearly parallel to u, because the projection in the next
  // step would otherwise leave almost nothing to normalise. For u = (1,0,0) it takes Y, and the
  // columns become (0,1,0) and (0,0,1); for u = (0,0,1) it takes X, giving (1,0,0) and (0,1,0).
  const Vector3f r = std::abs(u.x()) < 0.9f ? Vector3f::UnitX() : Vector3f::UnitY();
  Matrix32f B;
  B.col(0) = (r - u.dot(r) * u).normalized();
  B.col(1) = u.cross(B.col(0));
  return B;
}

Matrix3f eigen_left_jacobian(const Vector3f& v) {
  const float angle = v.norm();
  // Below this angle the quotients would approach 0/0, and the identity is the limit of the
  // formula.
  if (angle < 1e-6f) return Matrix3f::Identity();
  const Matrix3f H = bench::eigen_hat(v);
  const float s = angle * angle;
  return Matrix3f::Identity() + ((1.0f - std::cos(angle)) / s) * H + ((1.0f - std::sin(angle) / angle) / s) * H * H;
}

Matrix3f eigen_exp_or_identity(const Vector3f& w) {
  const float angle = w.norm();
  // The axis is w / angle, so a zero vector has to return before the division.
  if (angle < 1e-10f) return Matrix3f::Identity();
  return Eigen::AngleAxisf(angle, w / angle).toRotationMatrix();
}

void BM_S2_FromFloats(benchmark::State& s) {
  cycle(s, [](std::size_t i) { return S2(kLength, kDir[i].x(), kDir[i].y(), kDir[i].z()); });
}
void BM_S2_FromFloats_Eigen(benchmark::State& s) {
  // The outer Vector3f evaluates the expression before the lambda returns; the bare expression
  // would refer to temporaries that are gone by then.
  cycle(s, [](std::size_t i) { return Vector3f(kLength * Vector3f(kDir[i].x(), kDir[i].y(), kDir[i].z()).normalized()); });
}

void BM_S2_FromVector(benchmark::State& s) { cycle(s, [](std::size_t i) { return S2(kLength, kDir[i]); }); }
void BM_S2_FromVector_Eigen(benchmark::State& s) {
  cycle(s, [](std::size_t i) { return Vector3f(kLength * kDir[i].normalized()); });
}

void BM_S2_S2_hat(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    Matrix3f H;
    // The method runs on a temporary copy of the table entry, so the entry stays unchanged and the
    // copy is part of the timed work. The other S2_ rows do the same.
    S2(kS2[i]).S2_hat(H);
    return H;
  });
}
void BM_S2_S2_hat_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return bench::eigen_hat(kVec[i]); }); }

void BM_S2_S2_Bx(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    Matrix32f B;
    S2(kS2[i]).S2_Bx(B);
    return B;
  });
}
void BM_S2_S2_Bx_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return eigen_basis(kVec[i]); }); }

void BM_S2_update(benchmark::State& s) {
  cycle_in_place(s, kS2[0], [](S2& x, std::size_t i) { x.update(kDelta[i]); });
}
void BM_S2_update_Eigen(benchmark::State& s) {
  cycle_in_place(s, kVec[0], [](Vector3f& vec, std::size_t i) {
    // Lifts the two coordinates into the plane orthogonal to the current vec. As w is orthogonal
    // to vec, its length is exactly the angle by which vec then turns, and the length of vec is
    // kept up to rounding. The basis depends on vec, so it is built anew for each step.
    const Vector3f w = eigen_basis(vec) * kDelta[i];
    vec = eigen_exp_or_identity(w) * vec;
  });
}

void BM_S2_S2_Nx_yy(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    Matrix23f N;
    S2(kS2[i]).S2_Nx_yy(N);
    return N;
  });
}
void BM_S2_S2_Nx_yy_Eigen(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    // 1 / 9.81 / 9.81 is about 0.01039. hat(vec) grows with the length, so the result shrinks as
    // one over the length.
    const float c = 1.0f / kLength / kLength;
    return Matrix23f(c * eigen_basis(kVec[i]).transpose() * bench::eigen_hat(kVec[i]));
  });
}

void BM_S2_S2_Mx(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    Matrix32f M;
    S2(kS2[i]).S2_Mx(M, kDelta[i]);
    return M;
  });
}
void BM_S2_S2_Mx_Eigen(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    const Matrix32f B = eigen_basis(kVec[i]);
    const Vector3f w = B * kDelta[i];
    const Matrix3f R = eigen_exp_or_identity(w);
    // The transposed left Jacobian is the right Jacobian at w. It must use the same w as R, and B
    // stands last because it turns the two coordinates into that w.
    return Matrix32f(-R * bench::eigen_hat(kVec[i]) * eigen_left_jacobian(w).transpose() * B);
  });
}

void BM_S2_S2_Mx_zero(benchmark::State& s) {
  cycle(s, [](std::size_t i) {
    Matrix32f M;
    S2(kS2[i]).S2_Mx(M, Vector2f::Zero());
    return M;
  });
}
void BM_S2_S2_Mx_zero_Eigen(benchmark::State& s) {
  // With a zero increment the rotation and the Jacobian of the general formula are both the
  // identity, so the twin writes just the product that remains.
  cycle(s, [](std::size_t i) { return Matrix32f(-(bench::eigen_hat(kVec[i]) * eigen_basis(kVec[i]))); });
}

void BM_S2_A_matrix(benchmark::State& s) { cycle(s, [](std::size_t i) { return KELNA::A_matrix(kW[i]); }); }
void BM_S2_A_matrix_Eigen(benchmark::State& s) { cycle(s, [](std::size_t i) { return eigen_left_jacobian(kW[i]); }); }

}  // namespace

KELNA_BENCH_PAIR(S2_FromFloats);
KELNA_BENCH_PAIR(S2_FromVector);
KELNA_BENCH_PAIR(S2_S2_hat);
KELNA_BENCH_PAIR(S2_S2_Bx);
KELNA_BENCH_PAIR(S2_update);
KELNA_BENCH_PAIR(S2_S2_Nx_yy);
KELNA_BENCH_PAIR(S2_S2_Mx);
KELNA_BENCH_PAIR(S2_S2_Mx_zero);
KELNA_BENCH_PAIR(S2_A_matrix);
