// The batch functions over double arrays: the double twins of batch.cpp's, on the same lane
// kernels (kernels.hpp, log_kernels.hpp) and the same dispatch, with every lane a double.
#include "kelna/batch.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "kelna/se3d.hpp"
#include "kelna/so3d.hpp"
#include "batch_double_kernels.hpp"
#include "kernels.hpp"
#include "log_kernels.hpp"

// Each part between HWY_BEFORE_NAMESPACE and HWY_AFTER_NAMESPACE is compiled once per
// instruction set: foreach_target.h includes this file again for every target.
#include "batch_dispatch.hpp"
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "batch_double.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

#include "batch_common.hpp"

#ifndef KELNA_BATCH_DOUBLE_ONCE
#define KELNA_BATCH_DOUBLE_ONCE
namespace KELNA {
namespace {

// The kernels read and write the public types as double arrays. An SE3d holds T (16 doubles),
// then R (9), then t (3), possibly followed by padding up to its alignment; an SO3d holds R (9).
constexpr std::size_t kPoseStride = sizeof(SE3d) / sizeof(double);
constexpr std::size_t kPoseT = 0;
constexpr std::size_t kPoseR = 16;
constexpr std::size_t kPoseTranslation = 25;
constexpr std::size_t kRotationStride = sizeof(SO3d) / sizeof(double);
static_assert(kPoseStride * sizeof(double) == sizeof(SE3d) && kPoseStride >= 28,
              "SE3d must be T, R and t, then padding");
static_assert(kRotationStride == 9, "SO3d must be exactly its 3x3 matrix");

// Compared in double, against the largest |element| of a SIMD block of matrices, "below": there
// no sum of Shepperd's candidates (1 and three elements) and no squared norm of one (three
// squares of such sums, (3 * 2^509 + 1)^2 * 3 < 2^1024) can overflow, so every lane may compute
// all four candidates and SLEEF's arctangent meets no infinity; a block holding a larger element
// masks each lane down to its own case, as the single call runs.
constexpr double kQuaternionCandidatesUnguardedBelowD = 0x1p509;

// The element that pads a partial last block: the identity pose (or its R), for which no kernel
// divides by zero or overflows, so that traps on floating-point exceptions never fire on a
// filler lane.
struct IdentityPose {
  double f[kPoseStride] = {};
  IdentityPose() {
    for (int i = 0; i < 4; ++i) f[kPoseT + 5 * i] = 1.0;
    for (int i = 0; i < 3; ++i) f[kPoseR + 4 * i] = 1.0;
  }
};

}  // namespace
}  // namespace KELNA
#endif  // KELNA_BATCH_DOUBLE_ONCE

HWY_BEFORE_NAMESPACE();
namespace KELNA {
namespace HWY_NAMESPACE {
namespace {

namespace k = kernels;

constexpr std::size_t N = hn::MaxLanes(DD());
using C3 = k::Rows<LD, 3>;
using M3 = k::Mat3<C3>;

HWY_INLINE C3 column(const VD& x, const VD& y, const VD& z) { return C3{{lanes(x), lanes(y), lanes(z)}}; }

// Lane i of out[f] = double f of element i, for the N elements at base, `stride` doubles apart;
// and the reverse. Elements are read and written two doubles (one 128-bit block) at a time: the
// vector of the even elements' pairs and that of the odd elements' pairs, interleaved within each
// block, give two fields in element order, one pair of shuffles for all N lanes. An odd field
// count ends with the pair that ends at its last field (re-reading or re-writing one), so no
// access leaves the K fields of an element.
#if HWY_TARGET == HWY_SCALAR
template <std::size_t K>
HWY_INLINE void load_fields(const double* base, std::size_t stride, VD (&out)[K]) {
  for (std::size_t f = 0; f < K; ++f) out[f] = hn::Set(DD(), base[f]);
  static_cast<void>(stride);
}
template <std::size_t K>
HWY_INLINE void store_fields(const VD (&in)[K], double* base, std::size_t stride) {
  for (std::size_t f = 0; f < K; ++f) base[f] = hn::GetLane(in[f]);
  static_cast<void>(stride);
}
HWY_INLINE void load_points(const double* p, VD& x, VD& y, VD& z) {
  x = hn::Set(DD(), p[0]);
  y = hn::Set(DD(), p[1]);
  z = hn::Set(DD(), p[2]);
}
HWY_INLINE void store_points(const VD& x, const VD& y, const VD& z, double* p) {
  p[0] = hn::GetLane(x);
  p[1] = hn::GetLane(y);
  p[2] = hn::GetLane(z);
}
#else
using D2 = hn::Full128<double>;
using V2 = hn::Vec<D2>;
constexpr std::size_t kBlocks = N / 2;

// The vector whose block g is q[g], and back (templates, so that only the branch of this
// target's width is compiled).
template <class D, std::size_t M>
HWY_INLINE hn::Vec<D> join(const V2 (&q)[M]) {
  if constexpr (M == 1) {
    return q[0];
  } else if constexpr (M == 2) {
    return hn::Combine(D(), q[1], q[0]);
  } else {
    const hn::Half<D> dh;
    return hn::Combine(D(), hn::Combine(dh, q[3], q[2]), hn::Combine(dh, q[1], q[0]));
  }
}
template <class D, std::size_t M>
HWY_INLINE void split(const hn::Vec<D>& v, V2 (&q)[M]) {
  if constexpr (M == 1) {
    q[0] = v;
  } else if constexpr (M == 2) {
    q[0] = hn::LowerHalf(D2(), v);
    q[1] = hn::UpperHalf(D2(), v);
  } else {
    const hn::Half<D> dh;
    const auto lo = hn::LowerHalf(dh, v), hi = hn::UpperHalf(dh, v);
    q[0] = hn::LowerHalf(D2(), lo);
    q[1] = hn::UpperHalf(D2(), lo);
    q[2] = hn::LowerHalf(D2(), hi);
    q[3] = hn::UpperHalf(D2(), hi);
  }
}

// The first field of the c-th pair.
template <std::size_t K>
constexpr std::size_t pair_start(std::size_t c) {
  return 2 * c + 2 <= K ? 2 * c : K - 2;
}

template <std::size_t K>
HWY_INLINE void load_fields(const double* base, std::size_t stride, VD (&out)[K]) {
  static_assert(K >= 2, "read at least two fields");
  for (std::size_t c = 0; c < (K + 1) / 2; ++c) {
    const std::size_t f = pair_start<K>(c);
    V2 even[kBlocks], odd[kBlocks];
    for (std::size_t g = 0; g < kBlocks; ++g) {
      even[g] = hn::LoadU(D2(), base + 2 * g * stride + f);
      odd[g] = hn::LoadU(D2(), base + (2 * g + 1) * stride + f);
    }
    const VD e = join<DD>(even), o = join<DD>(odd);
    out[f] = hn::InterleaveLower(DD(), e, o);
    out[f + 1] = hn::InterleaveUpper(DD(), e, o);
  }
}

template <std::size_t K>
HWY_INLINE void store_fields(const VD (&in)[K], double* base, std::size_t stride) {
  static_assert(K >= 2, "write at least two fields");
  for (std::size_t c = 0; c < (K + 1) / 2; ++c) {
    const std::size_t f = pair_start<K>(c);
    V2 even[kBlocks], odd[kBlocks];
    split<DD>(hn::InterleaveLower(DD(), in[f], in[f + 1]), even);
    split<DD>(hn::InterleaveUpper(DD(), in[f], in[f + 1]), odd);
    for (std::size_t g = 0; g < kBlocks; ++g) {
      hn::StoreU(even[g], D2(), base + 2 * g * stride + f);
      hn::StoreU(odd[g], D2(), base + (2 * g + 1) * stride + f);
    }
  }
}

// N points (x, y, z, x, y, z, ...) as the three coordinate vectors, and back.
HWY_INLINE void load_points(const double* p, VD& x, VD& y, VD& z) { hn::LoadInterleaved3(DD(), p, x, y, z); }
HWY_INLINE void store_points(const VD& x, const VD& y, const VD& z, double* p) {
  hn::StoreInterleaved3(x, y, z, DD(), p);
}
#endif

// The 3x3 matrix of nine column-major fields.
template <std::size_t K>
HWY_INLINE M3 matrix(const VD (&f)[K]) {
  M3 M;
  for (int j = 0; j < 3; ++j) M.col[j] = column(f[3 * j], f[3 * j + 1], f[3 * j + 2]);
  return M;
}

// for_each_block_of (batch_common.hpp) on this target's N doubles, strides up to a pose's.
template <std::size_t NumIn, class Block>
HWY_INLINE void for_each_block(const double* const (&in)[NumIn], const std::size_t (&in_stride)[NumIn],
                               const double* const (&pad)[NumIn], double* out, std::size_t out_stride,
                               std::size_t n, Block block) {
  for_each_block_of<N, kPoseStride>(in, in_stride, pad, out, out_stride, n, block);
}

// ---- transform and compose: no libm, the single operations' bits -----------------------------

// Points by one rotation (and translation, unless t is null): R and t broadcast, points loaded
// three-interleaved; product() has Eigen's order R(i,0)*x + (R(i,1)*y + R(i,2)*z).
[[gnu::flatten]] void TransformByOne(const double* R, const double* t, const double* p, double* out,
                                     std::size_t n) {
  M3 M;
  for (int j = 0; j < 3; ++j) {
    M.col[j] = column(hn::Set(DD(), R[3 * j]), hn::Set(DD(), R[3 * j + 1]), hn::Set(DD(), R[3 * j + 2]));
  }
  const bool translate = t != nullptr;
  const C3 translation = translate ? column(hn::Set(DD(), t[0]), hn::Set(DD(), t[1]), hn::Set(DD(), t[2])) : C3{};
  const double* const in[1] = {p};
  const std::size_t in_stride[1] = {3};
  const double* const pad[1] = {nullptr};
  for_each_block(in, in_stride, pad, out, 3, n, [&](const double* const (&at)[1], double* o) KELNA_BLOCK {
    VD x, y, z;
    load_points(at[0], x, y, z);
    C3 q = k::product(M, column(x, y, z));
    // SO3d * p adds no translation: adding +0.0 would turn a -0.0 into +0.0.
    if (translate) q = q + translation;
    store_points(vec(q.e[0]), vec(q.e[1]), vec(q.e[2]), o);
  });
}

// One rotation per point: the elements are `stride` doubles apart, each with its 3x3 R at double
// r and, when translate, its t right after R.
[[gnu::flatten]] void TransformEach(const double* elements, std::size_t stride, std::size_t r, bool translate,
                                    const double* p, double* out, std::size_t n) {
  const IdentityPose identity;
  const double* const in[2] = {elements, p};
  const std::size_t in_stride[2] = {stride, 3};
  const double* const pad[2] = {stride == kPoseStride ? identity.f : identity.f + kPoseR, nullptr};
  for_each_block(in, in_stride, pad, out, 3, n, [&](const double* const (&at)[2], double* o) KELNA_BLOCK {
    VD x, y, z;
    load_points(at[1], x, y, z);
    C3 q;
    if (translate) {
      VD f[12];  // R, then t
      load_fields(at[0] + r, stride, f);
      q = k::product(matrix(f), column(x, y, z)) + column(f[9], f[10], f[11]);
    } else {
      VD f[9];
      load_fields(at[0] + r, stride, f);
      q = k::product(matrix(f), column(x, y, z));
    }
    store_points(vec(q.e[0]), vec(q.e[1]), vec(q.e[2]), o);
  });
}

// a[i] * b[i] from the two T matrices; the result's R and t are the product's blocks.
[[gnu::flatten]] void ComposePoses(const double* a, const double* b, double* out, std::size_t n) {
  using C4 = k::Rows<LD, 4>;
  const IdentityPose identity;
  const double* const in[2] = {a, b};
  const std::size_t in_stride[2] = {kPoseStride, kPoseStride};
  const double* const pad[2] = {identity.f, identity.f};
  for_each_block(in, in_stride, pad, out, kPoseStride, n, [&](const double* const (&at)[2], double* o) KELNA_BLOCK {
    VD fa[16], fb[16];
    load_fields(at[0] + kPoseT, kPoseStride, fa);
    load_fields(at[1] + kPoseT, kPoseStride, fb);
    k::Mat4<C4> A, B;
    for (int j = 0; j < 4; ++j) {
      A.col[j] = C4{{lanes(fa[4 * j]), lanes(fa[4 * j + 1]), lanes(fa[4 * j + 2]), lanes(fa[4 * j + 3])}};
      B.col[j] = C4{{lanes(fb[4 * j]), lanes(fb[4 * j + 1]), lanes(fb[4 * j + 2]), lanes(fb[4 * j + 3])}};
    }
    const k::Mat4<C4> P = k::product(A, B);
    VD pose[28];
    for (int j = 0; j < 4; ++j) {
      for (int i = 0; i < 4; ++i) pose[kPoseT + 4 * j + i] = vec(P.col[j].e[i]);
    }
    for (int j = 0; j < 3; ++j) {
      for (int i = 0; i < 3; ++i) pose[kPoseR + 3 * j + i] = vec(P.col[j].e[i]);
      pose[kPoseTranslation + j] = vec(P.col[3].e[j]);
    }
    store_fields(pose, o, kPoseStride);
  });
}

// ---- the exponentials and logarithms ---------------------------------------------------------

#if HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128

// The coefficients of exp(hat(w)) = (I + a*K) + (b*K)*K and of V = (b*Omega + (c*Omega)*Omega) + I
// at t = |w| = sqrt(w0^2 + (w1^2 + w2^2)) (detail::exp_coefficients_d): below the series angle
// from their series through t^8, otherwise from SLEEF's sine and cosine of t/2. Each form runs on
// values that cannot fault in the lanes where the other one is taken.
struct ExpLanes {
  LD a, b, c;
};
HWY_INLINE ExpLanes exp_coefficients(const VD& x, const VD& y, const VD& z, bool with_c) {
  const VD theta = hn::Sqrt(vec(detail::squared_norm(lanes(x), lanes(y), lanes(z))));
  const auto series = hn::Lt(theta, hn::Set(DD(), detail::kSeriesAngleD));  // NaN takes the closed form
  const VD t = hn::IfThenElse(series, hn::Set(DD(), 1.0), theta);
  const LD t_series = lanes(hn::IfThenElseZero(series, theta));
  const LD t2_series = t_series * t_series;
  VD sh, ch;
  sin_cos(hn::Mul(hn::Set(DD(), 0.5), t), sh, ch);
  const detail::HalfAngleTerms<LD> h = detail::half_angle_terms(lanes(t), lanes(sh), lanes(ch));
  ExpLanes e;
  e.a = lanes(hn::IfThenElse(series, vec(detail::double_series(detail::kSinOverT, t2_series)),
                             vec(detail::sin_over_t(h))));
  e.b = lanes(hn::IfThenElse(series, vec(detail::double_series(detail::kOneMinusCosOverT2, t2_series)),
                             vec(detail::one_minus_cos_over_t2(h))));
  if (with_c) {
    e.c = lanes(hn::IfThenElse(series, vec(detail::double_series(detail::kTMinusSinOverT3, t2_series)),
                               vec(detail::t_minus_sin_over_t3(h))));
  }
  return e;
}

// SO3d::Exp(w): Rodrigues' assembly on hat(w), no identity cut-off.
[[gnu::flatten]] void ExpRotations(const double* w, double* out, std::size_t n) {
  const double* const in[1] = {w};
  const std::size_t in_stride[1] = {3};
  const double* const pad[1] = {nullptr};
  for_each_block(in, in_stride, pad, out, kRotationStride, n, [&](const double* const (&at)[1], double* o) KELNA_BLOCK {
    VD x, y, z;
    load_points(at[0], x, y, z);
    const ExpLanes e = exp_coefficients(x, y, z, false);
    const M3 R = k::rodrigues(k::hat<C3>(lanes(x), lanes(y), lanes(z)), e.a, e.b);
    VD f[9];
    for (int j = 0; j < 3; ++j) {
      for (int i = 0; i < 3; ++i) f[3 * j + i] = vec(R.col[j].e[i]);
    }
    store_fields(f, o, kRotationStride);
  });
}

// Writes the pose [R t; 0 0 0 1] (T, then R, then t) for each lane, as the single operations
// store a pose.
HWY_INLINE void store_poses(const M3& R, const C3& t, double* out) {
  const VD zero = hn::Zero(DD()), one = hn::Set(DD(), 1.0);
  VD pose[28];
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) pose[kPoseT + 4 * j + i] = pose[kPoseR + 3 * j + i] = vec(R.col[j].e[i]);
    pose[kPoseT + 4 * j + 3] = zero;
    pose[kPoseT + 12 + j] = pose[kPoseTranslation + j] = vec(t.e[j]);
  }
  pose[kPoseT + 15] = one;
  store_fields(pose, out, kPoseStride);
}

// SE3d::Exp(xi): R = SO3d::Exp(w) and t = V * rho with V's coefficients b and c (kernels::twist_exp
// on double columns), from one SLEEF sine and cosine.
[[gnu::flatten]] void ExpTwists(const double* xi, double* out, std::size_t n) {
  const double* const in[1] = {xi};
  const std::size_t in_stride[1] = {6};
  const double* const pad[1] = {nullptr};
  for_each_block(in, in_stride, pad, out, kPoseStride, n, [&](const double* const (&at)[1], double* o) KELNA_BLOCK {
    VD f[6];
    load_fields(at[0], 6, f);
    const ExpLanes e = exp_coefficients(f[0], f[1], f[2], true);
    const M3 K = k::hat<C3>(lanes(f[0]), lanes(f[1]), lanes(f[2]));
    store_poses(k::rodrigues(K, e.a, e.b), k::twist_translation(K, e.b, e.c, column(f[3], f[4], f[5])), o);
  });
}

// SO3d::Log(R) (log_kernels.hpp, rotation_vector on double): Shepperd's scaled quaternion, the
// factor 2 atan2(|v|, w) / |v| (2 / w at |v| = 0), times v. A matrix with a non-finite element
// gives NaN.
HWY_INLINE void log_rotations(const VD (&R)[9], VD (&w)[3]) {
  VD qw, qx, qy, qz;
  const bool ordinary = shepperd_quaternions(DD(), R, kQuaternionCandidatesUnguardedBelowD, qw, qx, qy, qz);
  const VD f = rotation_factors(qx, qy, qz, qw, ordinary);
  const auto finite = all_finite(DD(), R);
  const VD nan = hn::Set(DD(), std::numeric_limits<double>::quiet_NaN());
  w[0] = hn::IfThenElse(finite, hn::Mul(f, qx), nan);
  w[1] = hn::IfThenElse(finite, hn::Mul(f, qy), nan);
  w[2] = hn::IfThenElse(finite, hn::Mul(f, qz), nan);
}

[[gnu::flatten]] void LogRotations(const double* R, double* out, std::size_t n) {
  const IdentityPose identity;
  const double* const in[1] = {R};
  const std::size_t in_stride[1] = {kRotationStride};
  const double* const pad[1] = {identity.f + kPoseR};
  for_each_block(in, in_stride, pad, out, 3, n, [&](const double* const (&at)[1], double* o) KELNA_BLOCK {
    VD f[9], w[3];
    load_fields(at[0], kRotationStride, f);
    log_rotations(f, w);
    store_points(w[0], w[1], w[2], o);
  });
}

// SE3d::Log(T): w = SO3d::Log of the member R, and u = V^-1 t for T's own translation column
// (log_kernels.hpp, log_translation on double): u = (t - 0.5 (w x t)) + c (w x (w x t)) with
// c = (1 - (theta/2) cos(theta/2) / sin(theta/2)) / theta^2, from its series below the series angle.
[[gnu::flatten]] void LogPoses(const double* T, double* out, std::size_t n) {
  const IdentityPose identity;
  const double* const in[1] = {T};
  const std::size_t in_stride[1] = {kPoseStride};
  const double* const pad[1] = {identity.f};
  for_each_block(in, in_stride, pad, out, 6, n, [&](const double* const (&at)[1], double* o) KELNA_BLOCK {
    // T's translation column (doubles 12-14), T(3,3), then R (doubles 16-24).
    VD f[13], w[3];
    load_fields(at[0] + kPoseT + 12, kPoseStride, f);
    static_assert(kPoseR == kPoseT + 16, "R follows T");
    const VD R[9] = {f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11], f[12]};
    log_rotations(R, w);
    const LD wl[3] = {lanes(w[0]), lanes(w[1]), lanes(w[2])};
    const LD tl[3] = {lanes(f[0]), lanes(f[1]), lanes(f[2])};
    const VD theta = hn::Sqrt(vec(detail::squared_norm(wl[0], wl[1], wl[2])));
    const auto series = hn::Lt(theta, hn::Set(DD(), detail::kSeriesAngleD));  // NaN takes the closed form
    const VD t = hn::IfThenElse(series, hn::Set(DD(), 1.0), theta);
    const LD t_series = lanes(hn::IfThenElseZero(series, theta));
    VD sh, ch;
    sin_cos(hn::Mul(hn::Set(DD(), 0.5), t), sh, ch);
    const VD c = hn::IfThenElse(series, vec(detail::double_series(detail::kInverseC, t_series * t_series)),
                                vec(detail::inverse_c(detail::half_angle_terms(lanes(t), lanes(sh), lanes(ch)))));
    LD u[3];
    detail::inverse_jacobian_times(wl, tl, lanes(c), u);
    const VD xi[6] = {w[0], w[1], w[2], vec(u[0]), vec(u[1]), vec(u[2])};
    store_fields(xi, o, 6);
  });
}

#else  // HWY_SCALAR, HWY_EMU128: one element at a time, the single operations themselves.

void ExpRotations(const double* w, double* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const SO3d R = SO3d::Exp(Eigen::Matrix<double, 3, 1>(w[3 * i], w[3 * i + 1], w[3 * i + 2]));
    std::memcpy(out + kRotationStride * i, &R, sizeof R);
  }
}
void ExpTwists(const double* xi, double* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    Eigen::Matrix<double, 6, 1> v;
    std::memcpy(v.data(), xi + 6 * i, sizeof v);
    const SE3d T = SE3d::Exp(v);
    std::memcpy(out + kPoseStride * i, &T, sizeof T);
  }
}
void LogRotations(const double* R, double* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    Eigen::Matrix<double, 3, 3> M;
    std::memcpy(M.data(), R + kRotationStride * i, sizeof M);
    const Eigen::Matrix<double, 3, 1> w = SO3d::Log(SO3d(M));
    std::memcpy(out + 3 * i, w.data(), sizeof w);
  }
}
void LogPoses(const double* T, double* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const Eigen::Matrix<double, 6, 1> xi = SE3d::Log(*reinterpret_cast<const SE3d*>(T + kPoseStride * i));
    std::memcpy(out + 6 * i, xi.data(), sizeof xi);
  }
}

#endif  // HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128

}  // namespace
}  // namespace HWY_NAMESPACE
}  // namespace KELNA
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace KELNA {
namespace {
HWY_EXPORT(TransformByOne);
HWY_EXPORT(TransformEach);
HWY_EXPORT(ComposePoses);
HWY_EXPORT(ExpRotations);
HWY_EXPORT(ExpTwists);
HWY_EXPORT(LogRotations);
HWY_EXPORT(LogPoses);

const double* doubles(const void* p) { return static_cast<const double*>(p); }
double* doubles(void* p) { return static_cast<double*>(p); }
}  // namespace

void transform(const SE3d& T, const Eigen::Matrix<double, 3, 1>* p, Eigen::Matrix<double, 3, 1>* out,
               std::size_t n) {
  const Eigen::Matrix<double, 3, 3> R = T.R();
  const Eigen::Matrix<double, 3, 1> t = T.t();
  HWY_DYNAMIC_DISPATCH(TransformByOne)(R.data(), t.data(), doubles(p), doubles(out), n);
}

void transform(const SO3d& R, const Eigen::Matrix<double, 3, 1>* p, Eigen::Matrix<double, 3, 1>* out,
               std::size_t n) {
  const Eigen::Matrix<double, 3, 3> M = R.R();
  HWY_DYNAMIC_DISPATCH(TransformByOne)(M.data(), nullptr, doubles(p), doubles(out), n);
}

void transform(const SE3d* T, const Eigen::Matrix<double, 3, 1>* p, Eigen::Matrix<double, 3, 1>* out,
               std::size_t n) {
  static_assert(kPoseTranslation == kPoseR + 9, "t follows R");
  HWY_DYNAMIC_DISPATCH(TransformEach)(doubles(T), kPoseStride, kPoseR, true, doubles(p), doubles(out), n);
}

void transform(const SO3d* R, const Eigen::Matrix<double, 3, 1>* p, Eigen::Matrix<double, 3, 1>* out,
               std::size_t n) {
  HWY_DYNAMIC_DISPATCH(TransformEach)(doubles(R), kRotationStride, 0, false, doubles(p), doubles(out), n);
}

void compose(const SE3d* a, const SE3d* b, SE3d* out, std::size_t n) {
  HWY_DYNAMIC_DISPATCH(ComposePoses)(doubles(a), doubles(b), doubles(out), n);
}

void Exp(const Eigen::Matrix<double, 3, 1>* w, SO3d* out, std::size_t n) {
  HWY_DYNAMIC_DISPATCH(ExpRotations)(doubles(w), doubles(out), n);
}

void Log(const SO3d* R, Eigen::Matrix<double, 3, 1>* out, std::size_t n) {
  HWY_DYNAMIC_DISPATCH(LogRotations)(doubles(R), doubles(out), n);
}

void Exp(const Eigen::Matrix<double, 6, 1>* xi, SE3d* out, std::size_t n) {
  HWY_DYNAMIC_DISPATCH(ExpTwists)(doubles(xi), doubles(out), n);
}

void Log(const SE3d* T, Eigen::Matrix<double, 6, 1>* out, std::size_t n) {
  HWY_DYNAMIC_DISPATCH(LogPoses)(doubles(T), doubles(out), n);
}

}  // namespace KELNA
#endif  // HWY_ONCE
