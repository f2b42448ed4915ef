// libFuzzer target over every operation of SO3, SE3, S2 and A_matrix except printing. The bytes
// are decoded into a start state (a rotation, a pose, a sphere point) and then into a sequence
// of operations with their operands. Beyond "no crash, no undefined behaviour" (ASan, UBSan) it
// stops on a broken guarantee:
//  - a pose's R and t equal the blocks of its T, bit for bit, after every operation that builds
//    or changes it; only a write through ref2T() may leave them behind until the pose is rebuilt;
//  - an S2 keeps its length, and its query members leave it unchanged;
//  - SO3::log stores an angle in [0, pi] or NaN; a matrix with a non-finite element gives a NaN
//    rotation vector and a NaN angle;
//  - SO3::Exp(w) and SO3::Exp(w, dt) of a w holding a NaN are NaN in all nine elements.
//
// Format: one byte selects the operation (modulo the number of operations), then its operands
// follow, each read by Input; reads past the end give zero bytes, so every input is valid.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "kelna/s2.hpp"
#include "kelna/se3.hpp"
#include "kelna/so3.hpp"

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

constexpr double kPi = 3.141592653589793;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The library's thresholds and their neighbours, half turns, and the values at the edge of float.
constexpr float kSpecial[] = {
    0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -0.5f, 2.0f, 3.0f,
    3.14159274f, -3.14159274f, 1.57079637f, 1e-13f, 1e-12f, 1e-11f, 1e-10f, 1e-6f,
    9.99999905e-07f, 1e-5f, 9e-4f, 1.1e-3f, 0.89999998f, 0.90000004f, 1e6f, 1e20f,
    std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
    std::numeric_limits<float>::min(), std::numeric_limits<float>::denorm_min(),
    kInf, -kInf, kNaN, -kNaN,
};
constexpr std::size_t kSpecialCount = sizeof(kSpecial) / sizeof(kSpecial[0]);

const char* g_op = "start";

[[noreturn]] void fail(const char* what, int line) {
  std::fprintf(stderr, "kelna_fuzz: after %s, line %d: %s does not hold\n", g_op, line, what);
  __builtin_trap();
}
#define FUZZ_CHECK(cond)              \
  do {                                \
    if (!(cond)) fail(#cond, __LINE__); \
  } while (0)

// Hides a result from the optimiser so that inline operations are not dropped.
template <typename T>
void keep(const T& value) {
  asm volatile("" : : "g"(&value) : "memory");
}

std::uint32_t bits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// Element by element on the bit patterns: NaN equals NaN of the same payload, -0 differs from 0.
template <typename A, typename B>
bool same_bits(const Eigen::MatrixBase<A>& a, const Eigen::MatrixBase<B>& b) {
  if (a.rows() != b.rows() || a.cols() != b.cols()) return false;
  for (Eigen::Index c = 0; c < a.cols(); ++c)
    for (Eigen::Index r = 0; r < a.rows(); ++r)
      if (bits(a(r, c)) != bits(b(r, c))) return false;
  return true;
}

template <typename A>
bool has_nan(const Eigen::MatrixBase<A>& a) {
  return a.array().isNaN().any();
}
template <typename A>
bool all_nan(const Eigen::MatrixBase<A>& a) {
  return a.array().isNaN().all();
}

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool empty() const { return pos_ >= size_; }
  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  unsigned index(unsigned n) { return byte() % n; }

  // A tag byte chooses how: raw float bits (NaN payloads, infinities, subnormals), a value from
  // kSpecial, or a 16-bit mantissa in [-1, 1) scaled by 2^(3 - e), e = 0..31, which reaches from
  // about 8 down past the 1e-12 threshold.
  float scalar() {
    const std::uint8_t tag = byte();
    switch (tag & 7) {
      case 0: {
        std::uint32_t u = 0;
        for (int k = 0; k < 4; ++k) u |= static_cast<std::uint32_t>(byte()) << (8 * k);
        float f;
        std::memcpy(&f, &u, sizeof f);
        return f;
      }
      case 1:
        return kSpecial[index(kSpecialCount)];
      default: {
        const unsigned lo = byte();
        const int m = static_cast<int>(lo | static_cast<unsigned>(byte()) << 8) - 32768;
        return std::ldexp(static_cast<float>(m), -12 - (tag >> 3));
      }
    }
  }

  Vector2f vector2() {
    const float x = scalar();
    return Vector2f(x, scalar());
  }
  Vector3f vector3() {
    Vector3f v;
    for (int k = 0; k < 3; ++k) v(k) = scalar();
    return v;
  }
  Vector4f vector4() {
    Vector4f v;
    for (int k = 0; k < 4; ++k) v(k) = scalar();
    return v;
  }
  Vector6f vector6() {
    Vector6f v;
    for (int k = 0; k < 6; ++k) v(k) = scalar();
    return v;
  }

  // Any matrix, a rotation, a signed permutation (identity, half turns, their negatives, ties on
  // the diagonal), or a rotation with one element replaced.
  Matrix3f matrix3() {
    switch (index(4)) {
      case 0: {
        Matrix3f M;
        for (int k = 0; k < 9; ++k) M(k) = scalar();
        return M;
      }
      case 1:
        return SO3::Exp(vector3()).R();
      case 2: {
        static constexpr int kPerm[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
        const unsigned p = index(6), signs = byte();
        Matrix3f M = Matrix3f::Zero();
        for (int r = 0; r < 3; ++r) M(r, kPerm[p][r]) = (signs >> r & 1) ? -1.0f : 1.0f;
        return M;
      }
      default: {
        Matrix3f M = SO3::Exp(vector3()).R();
        const unsigned k = index(9);
        M(k) = scalar();
        return M;
      }
    }
  }

  // Any 4x4 matrix, or a rigid transform [R t; 0 0 0 1].
  Matrix4f matrix4() {
    Matrix4f M;
    if (index(2) == 0) {
      for (int k = 0; k < 16; ++k) M(k) = scalar();
    } else {
      M.setIdentity();
      M.topLeftCorner<3, 3>() = matrix3();
      M.topRightCorner<3, 1>() = vector3();
    }
    return M;
  }

  Eigen::Quaternionf quaternion() {
    const Vector4f c = vector4();
    return Eigen::Quaternionf(c(3), c(0), c(1), c(2));
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

void check_pose(const SE3& pose) {
  const Matrix4f T = pose.T();
  FUZZ_CHECK(same_bits(pose.R(), T.topLeftCorner<3, 3>()));
  FUZZ_CHECK(same_bits(pose.t(), T.topRightCorner<3, 1>()));
}

void check_bottom_row_is_homogeneous(const SE3& pose) {
  FUZZ_CHECK(same_bits(pose.T().row(3), Eigen::RowVector4f(0.0f, 0.0f, 0.0f, 1.0f)));
}

void check_log(const SO3& rotation) {
  double theta = -1.0;
  const Matrix3f W = rotation.log(&theta);
  FUZZ_CHECK(std::isnan(theta) || (theta >= 0.0 && theta <= kPi));
  FUZZ_CHECK(same_bits(rotation.log(), W));
  const Vector3f w = rotation.log_vee();
  FUZZ_CHECK(same_bits(w, SO3::vee(W)));
  if (!rotation.R().allFinite()) {
    FUZZ_CHECK(std::isnan(theta));
    FUZZ_CHECK(all_nan(w));
  }
}

enum Op : unsigned {
  kSO3FromMatrix, kSO3FromVector, kSO3Copy, kSO3Access, kSO3WriteR, kSO3Products, kSO3HatVee,
  kSO3ExpInPlace, kSO3Exp, kSO3ExpDt, kSO3ExpM3, kSO3Log, kSO3Distance, kSO3Update,
  kSO3UpdateRhs, kSO3Conversions,
  kSE3FromRt, kSE3FromQuaternion, kSE3FromSO3, kSE3FromMatrix, kSE3FromTwist, kSE3Copy,
  kSE3Access, kSE3WriteT, kSE3Compose, kSE3Act, kSE3Inverse, kSE3Adjoint, kSE3Exp,
  kSE3ExpOwnT, kSE3Log, kSE3Distance, kSE3Update, kSE3UpdateRhs,
  kS2FromComponents, kS2FromVector, kS2Copy, kS2Queries, kS2Update, kAMatrix,
  kOpCount
};

constexpr const char* kOpNames[kOpCount] = {
  "SO3(M)", "SO3(w)", "SO3 copy", "SO3 access", "SO3 ref2R write", "SO3 products", "hat/vee",
  "SO3::exp", "SO3::Exp(w)", "SO3::Exp(w, dt)", "SO3::Exp_m3", "SO3::log", "SO3::distance",
  "SO3::update", "SO3::updateRhs", "SO3 conversions",
  "SE3(R, t)", "SE3(q, t)", "SE3(SO3, t)", "SE3(M)", "SE3(xi)", "SE3 copy",
  "SE3 access", "SE3 ref2T write", "SE3 composition", "SE3 action", "SE3::inverse", "SE3::adjoint",
  "SE3::exp", "SE3::exp(ref2T())", "SE3::log", "SE3::distance", "SE3::update", "SE3::updateRhs",
  "S2(length, x, y, z)", "S2(length, v)", "S2 copy", "S2 queries", "S2::update", "A_matrix",
};

struct State {
  SO3 rot;
  SE3 pose;
  S2 sphere;
  std::uint32_t sphere_length;  // bits of the length the sphere was built with
  bool pose_diverged;           // a write through ref2T() may have left R and t behind T
};

void run_so3(Op op, Input& in, State& s) {
  switch (op) {
    case kSO3FromMatrix: {
      const Matrix3f M = in.matrix3();
      s.rot = SO3(M);
      FUZZ_CHECK(same_bits(s.rot.R(), M));
      break;
    }
    case kSO3FromVector:
      s.rot = SO3(in.vector3());
      break;
    case kSO3Copy: {
      const SO3 copy(s.rot);
      FUZZ_CHECK(same_bits(copy.R(), s.rot.R()));
      SO3 other(in.matrix3());
      other = s.rot;
      FUZZ_CHECK(same_bits(other.R(), s.rot.R()));
      const SO3& alias = other;
      other = alias;
      FUZZ_CHECK(same_bits(other.R(), s.rot.R()));
      break;
    }
    case kSO3Access:
      FUZZ_CHECK(same_bits(s.rot.matrix(), s.rot.R()));
      break;
    case kSO3WriteR: {
      const unsigned r = in.index(3), c = in.index(3);
      const float value = in.scalar();
      s.rot.ref2R()(r, c) = value;
      FUZZ_CHECK(bits(s.rot.R()(r, c)) == bits(value));
      break;
    }
    case kSO3Products: {
      const SO3 other(in.matrix3());
      keep(s.rot * other);
      keep(s.rot * in.vector3());
      keep(s.rot * in.scalar());
      FUZZ_CHECK(same_bits(s.rot.adjoint(), s.rot.inverse().R()));
      break;
    }
    case kSO3HatVee: {
      const Vector3f v = in.vector3();
      FUZZ_CHECK(same_bits(SO3::vee(SO3::hat(v)), v));
      keep(SO3::vee(in.matrix3()));
      break;
    }
    case kSO3ExpInPlace:
      s.rot.exp(in.index(2) ? SO3::hat(in.vector3()) : in.matrix3());
      break;
    case kSO3Exp: {
      const Vector3f w = in.vector3();
      const SO3 e = SO3::Exp(w);
      if (has_nan(w)) FUZZ_CHECK(all_nan(e.R()));
      check_log(e);
      break;
    }
    case kSO3ExpDt: {
      const Vector3f w = in.vector3();
      const float dt = in.scalar();
      const SO3 e = SO3::Exp(w, dt);
      if (has_nan(w)) FUZZ_CHECK(all_nan(e.R()));
      check_log(e);
      break;
    }
    case kSO3ExpM3: {
      const Vector3f w = in.vector3();
      keep(SO3::Exp_m3(w, in.scalar()));
      break;
    }
    case kSO3Log:
      check_log(s.rot);
      break;
    case kSO3Distance: {
      const float d = s.rot.distance(SO3(in.matrix3()));
      FUZZ_CHECK(!(d < 0.0f));
      break;
    }
    case kSO3Update:
      s.rot.update(in.vector3());
      break;
    case kSO3UpdateRhs:
      s.rot.updateRhs(in.vector3());
      break;
    case kSO3Conversions: {
      keep(s.rot.quaternion());
      keep(s.rot.coeffs());
      const float yaw = s.rot.yaw();
      FUZZ_CHECK(!(std::fabs(yaw) > static_cast<float>(kPi)));
      break;
    }
    default:
      break;
  }
}

void run_se3(Op op, Input& in, State& s) {
  switch (op) {
    case kSE3FromRt: {
      const Matrix3f R = in.matrix3();
      s.pose = SE3(R, in.vector3());
      s.pose_diverged = false;
      check_bottom_row_is_homogeneous(s.pose);
      break;
    }
    case kSE3FromQuaternion: {
      const Eigen::Quaternionf q = in.quaternion();
      s.pose = SE3(q, in.vector3());
      s.pose_diverged = false;
      check_bottom_row_is_homogeneous(s.pose);
      break;
    }
    case kSE3FromSO3:
      s.pose = SE3(s.rot, in.vector3());
      s.pose_diverged = false;
      FUZZ_CHECK(same_bits(s.pose.R(), s.rot.R()));
      check_bottom_row_is_homogeneous(s.pose);
      break;
    case kSE3FromMatrix: {
      const Matrix4f M = in.matrix4();
      s.pose = SE3(M);
      s.pose_diverged = false;
      FUZZ_CHECK(same_bits(s.pose.T(), M));
      break;
    }
    case kSE3FromTwist:
      s.pose = SE3(in.vector6());
      s.pose_diverged = false;
      check_bottom_row_is_homogeneous(s.pose);
      break;
    case kSE3Copy: {
      // Copies carry all three members as they are, a divergence included.
      const SE3 copy(s.pose);
      FUZZ_CHECK(same_bits(copy.T(), s.pose.T()) && same_bits(copy.R(), s.pose.R()) &&
                 same_bits(copy.t(), s.pose.t()));
      SE3 other(in.vector6());
      other = s.pose;
      FUZZ_CHECK(same_bits(other.T(), s.pose.T()) && same_bits(other.R(), s.pose.R()) &&
                 same_bits(other.t(), s.pose.t()));
      const SE3& alias = other;
      other = alias;
      FUZZ_CHECK(same_bits(other.T(), s.pose.T()) && same_bits(other.R(), s.pose.R()) &&
                 same_bits(other.t(), s.pose.t()));
      break;
    }
    case kSE3Access:
      FUZZ_CHECK(same_bits(s.pose.matrix(), s.pose.T()));
      FUZZ_CHECK(same_bits(s.pose.translation(), s.pose.t()));
      FUZZ_CHECK(same_bits(s.pose.so3().R(), s.pose.R()));
      keep(s.pose.quaternion());
      break;
    case kSE3WriteT: {
      const unsigned r = in.index(4), c = in.index(4);
      s.pose.ref2T()(r, c) = in.scalar();
      // The bottom row is not mirrored in R or t.
      if (r < 3) s.pose_diverged = true;
      break;
    }
    case kSE3Compose: {
      const SE3 other(in.index(2) ? SE3(in.vector6()) : SE3(in.matrix4()));
      check_pose(s.pose * other);
      check_pose(other * s.pose);
      check_pose(s.pose * s.pose);
      break;
    }
    case kSE3Act: {
      const Vector3f p = in.vector3();
      FUZZ_CHECK(same_bits(s.pose * p, s.pose.transform(p)));
      keep(s.pose * in.vector4());
      break;
    }
    case kSE3Inverse: {
      const SE3 inverse = s.pose.inverse();
      check_pose(inverse);
      check_bottom_row_is_homogeneous(inverse);
      break;
    }
    case kSE3Adjoint:
      keep(s.pose.adjoint());
      break;
    case kSE3Exp:
      s.pose.exp(in.matrix4());
      s.pose_diverged = false;
      check_bottom_row_is_homogeneous(s.pose);
      break;
    case kSE3ExpOwnT: {
      // exp() of the pose's own T must give what exp() of a copy of that T gives.
      SE3 twin(s.pose);
      const Matrix4f M = s.pose.T();
      twin.exp(M);
      s.pose.exp(s.pose.ref2T());
      s.pose_diverged = false;
      FUZZ_CHECK(same_bits(s.pose.T(), twin.T()));
      break;
    }
    case kSE3Log: {
      const Matrix4f L = s.pose.log();
      FUZZ_CHECK(same_bits(L.row(3), Eigen::RowVector4f::Zero()));
      Vector6f xi;
      xi << -L(1, 2), L(0, 2), -L(0, 1), L(0, 3), L(1, 3), L(2, 3);
      FUZZ_CHECK(same_bits(s.pose.log_vee(), xi));
      break;
    }
    case kSE3Distance: {
      const double d = s.pose.distance(in.index(2) ? SE3(in.vector6()) : SE3(in.matrix4()));
      FUZZ_CHECK(!(d < 0.0));
      break;
    }
    case kSE3Update:
      s.pose.update(in.vector6());
      s.pose_diverged = false;
      break;
    case kSE3UpdateRhs:
      s.pose.updateRhs(in.vector6());
      s.pose_diverged = false;
      break;
    default:
      break;
  }
}

void run_s2(Op op, Input& in, State& s) {
  switch (op) {
    case kS2FromComponents: {
      const float length = in.scalar();
      const Vector3f v = in.vector3();
      s.sphere = S2(length, v.x(), v.y(), v.z());
      s.sphere_length = bits(length);
      break;
    }
    case kS2FromVector: {
      const float length = in.scalar();
      s.sphere = S2(length, in.vector3());
      s.sphere_length = bits(length);
      break;
    }
    case kS2Copy: {
      const S2 copy(s.sphere);
      FUZZ_CHECK(same_bits(copy.vec, s.sphere.vec) && bits(copy.length) == bits(s.sphere.length));
      const float length = in.scalar();
      S2 other(length, in.vector3());
      other = s.sphere;
      FUZZ_CHECK(same_bits(other.vec, s.sphere.vec) && bits(other.length) == bits(s.sphere.length));
      break;
    }
    case kS2Queries: {
      // Not declared const, but they only read the point.
      const Vector3f before = s.sphere.vec;
      Matrix3f H;
      s.sphere.S2_hat(H);
      FUZZ_CHECK(same_bits(H, SO3::hat(before)));
      Eigen::Matrix<float, 3, 2> B;
      s.sphere.S2_Bx(B);
      FUZZ_CHECK(same_bits(s.sphere.vec, before));
      Eigen::Matrix<float, 2, 3> N;
      s.sphere.S2_Nx_yy(N);
      FUZZ_CHECK(same_bits(s.sphere.vec, before));
      Eigen::Matrix<float, 3, 2> M;
      s.sphere.S2_Mx(M, in.vector2());
      FUZZ_CHECK(same_bits(s.sphere.vec, before));
      keep(B);
      keep(N);
      keep(M);
      break;
    }
    case kS2Update:
      s.sphere.update(in.vector2());
      break;
    case kAMatrix:
      keep(KELNA::A_matrix(in.vector3()));
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  g_op = "start";
  const SO3 rot(in.matrix3());
  const SE3 pose(in.matrix4());
  const float length = in.scalar();
  const S2 sphere(length, in.vector3());
  State s{rot, pose, sphere, bits(length), false};

  while (!in.empty()) {
    const Op op = static_cast<Op>(in.index(kOpCount));
    g_op = kOpNames[op];
    if (op <= kSO3Conversions) {
      run_so3(op, in, s);
    } else if (op <= kSE3UpdateRhs) {
      run_se3(op, in, s);
    } else {
      run_s2(op, in, s);
    }
    if (!s.pose_diverged) check_pose(s.pose);
    FUZZ_CHECK(bits(s.sphere.length) == s.sphere_length);
  }
  return 0;
}
