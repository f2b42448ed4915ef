#include "kelna/batch.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "kernels.hpp"
#include "log_kernels.hpp"
#include "quaternion_kernels.hpp"

// Each part between HWY_BEFORE_NAMESPACE and HWY_AFTER_NAMESPACE is compiled once per
// instruction set: foreach_target.h includes this file again for every target.
#include "batch_dispatch.hpp"
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "batch.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

#ifndef KELNA_BATCH_ONCE
#define KELNA_BATCH_ONCE
namespace KELNA {
namespace {

// The unit's scalar and types, for the parts both units share (batch_common.hpp,
// batch_kernels-inl.hpp, batch_entry-inl.hpp).
using Scalar = float;
using RotationType = SO3;
using PoseType = SE3;

// The largest float not above x: for a float f, (double)f <= x exactly when f <= float_not_above(x),
// so a threshold held as a double is compared in float without a change of result.
float float_not_above(double x) {
  float f = static_cast<float>(x);
  while (static_cast<double>(f) > x) f = std::nextafter(f, -1.0f);
  return f;
}
// The largest float below x: (double)f < x exactly when f <= float_below(x).
float float_below(double x) {
  float f = float_not_above(x);
  if (static_cast<double>(f) == x) f = std::nextafter(f, -1.0f);
  return f;
}
// SO3::Exp's identity below 1e-10 (|w| <= 1e-10); the first-order rotation below 1e-12
// (|w| < 1e-12) and V's closed form above it (|w| > 1e-12).
const float kExpIdentityUpTo = float_not_above(detail::kExpVectorSmallAngle);
const float kFirstOrderUpTo = float_below(detail::kExpSmallAngle);
const float kVIdentityUpTo = float_not_above(detail::kExpSmallAngle);

// Permute indices and masks that (de)interleave 16 points in three 16-float vectors with
// AVX-512's permutes (see load_points in the targets). index[k][l] is the source lane of lane l
// of vector k, third[k] the lanes taken from the third source.
struct PointShuffle {
  alignas(64) std::int32_t index[3][16];
  std::uint16_t third[3];
};
constexpr PointShuffle point_load_shuffle() {
  PointShuffle s{};
  for (int k = 0; k < 3; ++k) {
    for (int i = 0; i < 16; ++i) {
      s.index[k][i] = 3 * i + k;  // the permutes read its low five and four bits
      if (3 * i + k >= 32) s.third[k] = static_cast<std::uint16_t>(s.third[k] | (1u << i));
    }
  }
  return s;
}
constexpr PointShuffle point_store_shuffle() {
  PointShuffle s{};
  for (int m = 0; m < 3; ++m) {
    for (int l = 0; l < 16; ++l) {
      const int f = 16 * m + l;
      s.index[m][l] = f / 3 + (f % 3 == 1 ? 16 : 0);
      if (f % 3 == 2) s.third[m] = static_cast<std::uint16_t>(s.third[m] | (1u << l));
    }
  }
  return s;
}
constexpr PointShuffle kPointLoad = point_load_shuffle();
constexpr PointShuffle kPointStore = point_store_shuffle();

}  // namespace

}  // namespace KELNA
#endif  // KELNA_BATCH_ONCE

#include "batch_common.hpp"

HWY_BEFORE_NAMESPACE();
namespace KELNA {
namespace HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;
namespace k = kernels;

using DF = BlockTag<float>;
using VF = hn::Vec<DF>;
constexpr std::size_t N = hn::MaxLanes(DF());
using L = Lanes<float, static_cast<int>(N)>;
using C3 = k::Rows<L, 3>;
using M3 = k::Mat3<C3>;

using F = FieldOf<DF>;

HWY_INLINE L lanes(const VF& v) { return lanes_of(DF(), v); }
HWY_INLINE VF vec(const L& l) { return vec_of(DF(), l); }
// A field as itself.
#if HWY_HAVE_SCALABLE
HWY_INLINE L lanes(const L& l) { return l; }
#else
HWY_INLINE VF vec(const VF& v) { return v; }
#endif
HWY_INLINE F field(const VF& v) { return field_of(DF(), v); }
HWY_INLINE F field(const L& l) { return field_of(DF(), l); }

// Lane i of out[f] = float f of element i, for the N elements at base, `stride` floats apart; and
// the reverse. Elements are read and written four floats at a time, four elements at once
// through a 4x4 transposition; a field count that is no multiple of four ends with the four
// floats that end at its last field (re-reading or re-writing a few), so no access leaves the
// K fields of an element.
#if HWY_TARGET == HWY_SCALAR
template <std::size_t K>
HWY_INLINE void load_fields(const float* base, std::size_t stride, F (&out)[K]) {
  for (std::size_t f = 0; f < K; ++f) out[f] = hn::Set(DF(), base[f]);
  static_cast<void>(stride);
}
template <std::size_t K>
HWY_INLINE void store_fields(const F (&in)[K], float* base, std::size_t stride) {
  for (std::size_t f = 0; f < K; ++f) base[f] = hn::GetLane(in[f]);
  static_cast<void>(stride);
}
template <std::size_t K>
HWY_INLINE void load_fields_by_blocks(const float* base, std::size_t stride, F (&out)[K]) {
  load_fields(base, stride, out);
}
#else
using D4 = hn::Full128<float>;
using V4 = hn::Vec<D4>;
constexpr std::size_t kQuads = N / 4;

// (a, b, c, d) as rows of a 4x4 matrix become its columns.
HWY_INLINE void transpose4(V4& a, V4& b, V4& c, V4& d) {
  const V4 ab_lo = hn::InterleaveLower(D4(), a, b), cd_lo = hn::InterleaveLower(D4(), c, d);
  const V4 ab_hi = hn::InterleaveUpper(D4(), a, b), cd_hi = hn::InterleaveUpper(D4(), c, d);
  a = hn::ConcatLowerLower(D4(), cd_lo, ab_lo);
  b = hn::ConcatUpperUpper(D4(), cd_lo, ab_lo);
  c = hn::ConcatLowerLower(D4(), cd_hi, ab_hi);
  d = hn::ConcatUpperUpper(D4(), cd_hi, ab_hi);
}

#if HWY_HAVE_SCALABLE
// SVE's block is one quad: four elements, one transposition per four fields.
static_assert(kQuads == 1, "one 128-bit block");
template <std::size_t K>
HWY_INLINE void load_fields(const float* base, std::size_t stride, F (&out)[K]) {
  static_assert(K >= 4, "read at least four fields");
  for (std::size_t c = 0; c < (K + 3) / 4; ++c) {
    const std::size_t f = group_start<4, K>(c);
    V4 r0 = hn::LoadU(D4(), base + f), r1 = hn::LoadU(D4(), base + stride + f),
       r2 = hn::LoadU(D4(), base + 2 * stride + f), r3 = hn::LoadU(D4(), base + 3 * stride + f);
    transpose4(r0, r1, r2, r3);
    out[f] = lanes(r0);
    out[f + 1] = lanes(r1);
    out[f + 2] = lanes(r2);
    out[f + 3] = lanes(r3);
  }
}
template <std::size_t K>
HWY_INLINE void load_fields_by_blocks(const float* base, std::size_t stride, F (&out)[K]) {
  load_fields(base, stride, out);
}
template <std::size_t K>
HWY_INLINE void store_fields(const F (&in)[K], float* base, std::size_t stride) {
  static_assert(K >= 4, "write at least four fields");
  for (std::size_t c = 0; c < (K + 3) / 4; ++c) {
    const std::size_t f = group_start<4, K>(c);
    V4 r0 = vec(in[f]), r1 = vec(in[f + 1]), r2 = vec(in[f + 2]), r3 = vec(in[f + 3]);
    transpose4(r0, r1, r2, r3);
    hn::StoreU(r0, D4(), base + f);
    hn::StoreU(r1, D4(), base + stride + f);
    hn::StoreU(r2, D4(), base + 2 * stride + f);
    hn::StoreU(r3, D4(), base + 3 * stride + f);
  }
}
#else
template <std::size_t K>
HWY_INLINE void load_fields(const float* base, std::size_t stride, F (&out)[K]) {
  static_assert(K >= 4, "read at least four fields");
  for (std::size_t c = 0; c < (K + 3) / 4; ++c) {
    const std::size_t f = group_start<4, K>(c);
    V4 quads[4][kQuads];
    for (std::size_t g = 0; g < kQuads; ++g) {
      const float* e = base + 4 * g * stride + f;
      V4 r0 = hn::LoadU(D4(), e), r1 = hn::LoadU(D4(), e + stride), r2 = hn::LoadU(D4(), e + 2 * stride),
         r3 = hn::LoadU(D4(), e + 3 * stride);
      transpose4(r0, r1, r2, r3);
      quads[0][g] = r0;
      quads[1][g] = r1;
      quads[2][g] = r2;
      quads[3][g] = r3;
    }
    for (std::size_t j = 0; j < 4; ++j) out[f + j] = join<DF>(quads[j]);
  }
}

// load_fields for a field count that is a multiple of four, transposing whole vectors: vector r
// holds the quads of elements r, r + 4, ... in its 128-bit blocks, and a transposition within
// each block gives the fields in element order, one set of shuffles for all N lanes rather than
// one per group of four elements.
template <std::size_t K>
HWY_INLINE void load_fields_by_blocks(const float* base, std::size_t stride, F (&out)[K]) {
  static_assert(K % 4 == 0, "whole quads of fields");
  const hn::Repartition<double, DF> dd;
  for (std::size_t f = 0; f < K; f += 4) {
    VF v[4];
    for (std::size_t r = 0; r < 4; ++r) {
      V4 q[kQuads];
      for (std::size_t g = 0; g < kQuads; ++g) q[g] = hn::LoadU(D4(), base + (4 * g + r) * stride + f);
      v[r] = join<DF>(q);
    }
    const VF ab_lo = hn::InterleaveLower(DF(), v[0], v[1]), cd_lo = hn::InterleaveLower(DF(), v[2], v[3]);
    const VF ab_hi = hn::InterleaveUpper(DF(), v[0], v[1]), cd_hi = hn::InterleaveUpper(DF(), v[2], v[3]);
    out[f] = hn::BitCast(DF(), hn::InterleaveLower(dd, hn::BitCast(dd, ab_lo), hn::BitCast(dd, cd_lo)));
    out[f + 1] = hn::BitCast(DF(), hn::InterleaveUpper(dd, hn::BitCast(dd, ab_lo), hn::BitCast(dd, cd_lo)));
    out[f + 2] = hn::BitCast(DF(), hn::InterleaveLower(dd, hn::BitCast(dd, ab_hi), hn::BitCast(dd, cd_hi)));
    out[f + 3] = hn::BitCast(DF(), hn::InterleaveUpper(dd, hn::BitCast(dd, ab_hi), hn::BitCast(dd, cd_hi)));
  }
}

template <std::size_t K>
HWY_INLINE void store_fields(const F (&in)[K], float* base, std::size_t stride) {
  static_assert(K >= 4, "write at least four fields");
  for (std::size_t c = 0; c < (K + 3) / 4; ++c) {
    const std::size_t f = group_start<4, K>(c);
    V4 quads[4][kQuads];
    for (std::size_t j = 0; j < 4; ++j) split<DF>(in[f + j], quads[j]);
    for (std::size_t g = 0; g < kQuads; ++g) {
      transpose4(quads[0][g], quads[1][g], quads[2][g], quads[3][g]);
      float* e = base + 4 * g * stride + f;
      for (std::size_t r = 0; r < 4; ++r) hn::StoreU(quads[r][g], D4(), e + r * stride);
    }
  }
}
#endif
#endif

// N points (x, y, z, x, y, z, ...) as the three coordinate vectors, and back.
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
// Highway 1.0 spends about twenty shuffles on each direction of a 16-lane three-way interleave;
// AVX-512's two-source permute does it in six, and the point loops are bound by shuffles.
// Coordinate k of point i is float 3i + k: in the first two vectors for 3i + k < 32, else at
// 3i + k - 32 in the third, and the permutes read only the low five (four) index bits.
HWY_INLINE void load_points(const float* p, VF& x, VF& y, VF& z) {
  const __m512 a = _mm512_loadu_ps(p), b = _mm512_loadu_ps(p + 16), c = _mm512_loadu_ps(p + 32);
  VF* out[3] = {&x, &y, &z};
  for (int k = 0; k < 3; ++k) {
    const __m512i idx = _mm512_load_si512(kPointLoad.index[k]);
    out[k]->raw = _mm512_mask_permutexvar_ps(_mm512_permutex2var_ps(a, idx, b), kPointLoad.third[k], idx, c);
  }
}
// Float f = 16m + l of the output is coordinate f % 3 of point f / 3: from x or y by a
// two-source permute (index i, or 16 + i for y), then from z where f % 3 == 2.
HWY_INLINE void store_points(const VF& x, const VF& y, const VF& z, float* p) {
  for (int m = 0; m < 3; ++m) {
    const __m512i idx = _mm512_load_si512(kPointStore.index[m]);
    _mm512_storeu_ps(p + 16 * m,
                     _mm512_mask_permutexvar_ps(_mm512_permutex2var_ps(x.raw, idx, y.raw), kPointStore.third[m], idx, z.raw));
  }
}
#else
HWY_INLINE void load_points(const float* p, VF& x, VF& y, VF& z) { hn::LoadInterleaved3(DF(), p, x, y, z); }
HWY_INLINE void store_points(const VF& x, const VF& y, const VF& z, float* p) { hn::StoreInterleaved3(x, y, z, DF(), p); }
#endif

// The unit's tag and vector for the kernels both units share.
using DS = DF;
using VS = VF;
using FS = F;
#include "batch_kernels-inl.hpp"

// ---- the exponentials and logarithms: coefficients in double lanes, assembly in float lanes ---

// On the SIMD targets (the fallback targets run the single operations: batch_kernels-inl.hpp).
#if HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128

using DH = hn::Half<DF>;

// The N floats of v as two double vectors (exact), and back (rounded to nearest, as a cast).
struct Wide {
  FD lo, hi;
};
HWY_INLINE Wide widen(const VF& v) {
  return {field(hn::PromoteTo(DD(), hn::LowerHalf(DH(), v))), field(hn::PromoteTo(DD(), hn::UpperHalf(DH(), v)))};
}
HWY_INLINE VF narrow(const VD& lo, const VD& hi) {
  return hn::Combine(DF(), hn::DemoteTo(DH(), hi), hn::DemoteTo(DH(), lo));
}

HWY_INLINE M3 select(const hn::Mask<DF>& m, const M3& yes, const M3& no) {
  M3 out;
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) out.col[j].e[i] = lanes(hn::IfThenElse(m, vec(yes.col[j].e[i]), vec(no.col[j].e[i])));
  }
  return out;
}
HWY_INLINE C3 select(const hn::Mask<DF>& m, const C3& yes, const C3& no) {
  C3 out;
  for (int i = 0; i < 3; ++i) out.e[i] = lanes(hn::IfThenElse(m, vec(yes.e[i]), vec(no.e[i])));
  return out;
}

// SO3::Exp(w): the exact identity unless |w| > 1e-10 (as a double; NaN goes on), otherwise
// rotation_about_axis with the sine and 1 - cosine of |w| (the cosine rounded to float, widened).
// The single operation's float sine and cosine come from the C library's sincosf; here they are
// the double sine and cosine rounded to float, which sincosf itself misses by one ulp now and then.
HWY_INLINE void exp_rotations(const VF& x, const VF& y, const VF& z, M3& R) {
  const VF theta = hn::Sqrt(hn::Add(hn::Mul(x, x), hn::Add(hn::Mul(y, y), hn::Mul(z, z))));
  const auto identity = hn::Le(theta, hn::Set(DF(), kExpIdentityUpTo));  // NaN goes on
  const VF angle = hn::IfThenElse(identity, hn::Set(DF(), 1.0f), theta);
  const Wide a = widen(angle);
  VD s_lo, c_lo, s_hi, c_hi;
  sin_cos(vec(a.lo), s_lo, c_lo);
  sin_cos(vec(a.hi), s_hi, c_hi);
  const VF sin_angle = narrow(s_lo, s_hi);
  const Wide cos_angle = widen(narrow(c_lo, c_hi));
  const VD one = hn::Set(DD(), 1.0);
  const VF one_minus_cos = narrow(hn::Sub(one, vec(cos_angle.lo)), hn::Sub(one, vec(cos_angle.hi)));
  R = select(identity, k::identity<C3>(),
             k::rotation_about_axis(column(x, y, z), lanes(angle), lanes(sin_angle), lanes(one_minus_cos)));
}

[[gnu::flatten]] void ExpRotations(const float* w, float* out, std::size_t n) {
  const float* const in[1] = {w};
  const std::size_t in_stride[1] = {3};
  const float* const pad[1] = {nullptr};
  for_each_block(in, in_stride, pad, out, kRotationStride, n, [&](const float* const (&at)[1], float* o) KELNA_BLOCK {
    VF x, y, z;
    load_points(at[0], x, y, z);
    M3 R;
    exp_rotations(x, y, z, R);
    F f[9];
    for (int j = 0; j < 3; ++j) {
      for (int i = 0; i < 3; ++i) f[3 * j + i] = field(R.col[j].e[i]);
    }
    store_fields(f, o, kRotationStride);
  });
}

// SE3(xi): the rotation of SO3(w) (first order below 1e-12) and t = V * rho (V = I unless
// |w| > 1e-12), with one double sine and cosine for both, as kernels::twist_exp.
[[gnu::flatten]] void ExpTwists(const float* xi, float* out, std::size_t n) {
  const float* const in[1] = {xi};
  const std::size_t in_stride[1] = {6};
  const float* const pad[1] = {nullptr};
  for_each_block(in, in_stride, pad, out, kPoseStride, n, [&](const float* const (&at)[1], float* o) KELNA_BLOCK {
    F f[6];
    load_fields(at[0], 6, f);
    const VF x = vec(f[0]), y = vec(f[1]), z = vec(f[2]);
    const VF theta_f = hn::Sqrt(hn::Add(hn::Mul(x, x), hn::Add(hn::Mul(y, y), hn::Mul(z, z))));
    const auto tiny = hn::Le(theta_f, hn::Set(DF(), kFirstOrderUpTo));  // theta < 1e-12; NaN is not
    const auto closed = hn::Gt(theta_f, hn::Set(DF(), kVIdentityUpTo));  // theta > 1e-12; NaN is not
    const Wide theta = widen(hn::IfThenElse(tiny, hn::Set(DF(), 1.0f), theta_f));
    VD s_lo, c_lo, s_hi, c_hi;
    sin_cos(vec(theta.lo), s_lo, c_lo);
    sin_cos(vec(theta.hi), s_hi, c_hi);
    const FD s[2] = {field(s_lo), field(s_hi)}, c[2] = {field(c_lo), field(c_hi)};
    const FD t[2] = {theta.lo, theta.hi};
    FD a[2], b[2];
    const VD one = hn::Set(DD(), 1.0);
    for (int h = 0; h < 2; ++h) {
      // (1 - cos)/theta/theta is both SO3's b and V's a; V's b is (((theta - sin)/theta)/theta)/theta.
      const VD th = vec(t[h]);
      a[h] = field(hn::Div(hn::Div(hn::Sub(one, vec(c[h])), th), th));
      b[h] = field(hn::Div(hn::Div(hn::Div(hn::Sub(th, vec(s[h])), th), th), th));
    }
    const L rot_a = lanes(narrow(hn::Div(s_lo, vec(t[0])), hn::Div(s_hi, vec(t[1]))));
    const L rot_b = lanes(narrow(vec(a[0]), vec(a[1])));
    const L v_b = lanes(narrow(vec(b[0]), vec(b[1])));
    const M3 K = k::hat<C3>(lanes(f[0]), lanes(f[1]), lanes(f[2]));
    const M3 R = select(tiny, k::first_order(K), k::rodrigues(K, rot_a, rot_b));
    const C3 rho{{lanes(f[3]), lanes(f[4]), lanes(f[5])}};
    const C3 translation = select(closed, k::twist_translation(K, rot_b, v_b, rho), rho);
    store_poses(R, translation, o);
  });
}

// SO3::Log(R) (log_kernels.hpp, rotation_vector): Shepperd's scaled quaternion in float, the
// first of trace, R00, R11, R22 that is largest (ties to the earlier), w made non-negative, then
// the factor 2 atan2(|v|, w) / |v| (2 / w at |v| = 0) in double, rounded to float, times v in
// float. A matrix with a non-finite element gives NaN.
HWY_INLINE void log_rotations(const F (&R)[9], F (&w)[3]) {
  VF qw, qx, qy, qz;
  const bool ordinary =
      shepperd_quaternions(DF(), R, detail::kQuaternionCandidatesUnguardedBelow, qw, qx, qy, qz);
  const Wide x = widen(qx), y = widen(qy), z = widen(qz), ww = widen(qw);
  const VF f = narrow(rotation_factors(vec(x.lo), vec(y.lo), vec(z.lo), vec(ww.lo), ordinary),
                      rotation_factors(vec(x.hi), vec(y.hi), vec(z.hi), vec(ww.hi), ordinary));
  const auto finite = all_finite(DF(), R);
  const VF nan = hn::Set(DF(), std::numeric_limits<float>::quiet_NaN());
  w[0] = field(hn::IfThenElse(finite, hn::Mul(f, qx), nan));
  w[1] = field(hn::IfThenElse(finite, hn::Mul(f, qy), nan));
  w[2] = field(hn::IfThenElse(finite, hn::Mul(f, qz), nan));
}

[[gnu::flatten]] void LogRotations(const float* R, float* out, std::size_t n) {
  const IdentityPose identity;
  const float* const in[1] = {R};
  const std::size_t in_stride[1] = {kRotationStride};
  const float* const pad[1] = {identity.f + kPoseR};
  for_each_block(in, in_stride, pad, out, 3, n, [&](const float* const (&at)[1], float* o) KELNA_BLOCK {
    F f[9], w[3];
    load_fields(at[0], kRotationStride, f);
    log_rotations(f, w);
    store_points(vec(w[0]), vec(w[1]), vec(w[2]), o);
  });
}

// SE3::Log(T): w = SO3::Log of the member R, and u = V^-1 t for T's own translation column
// (log_kernels.hpp, log_translation): in double on the widened floats,
// u = (t - 0.5 (w x t)) + c (w x (w x t)), c = (1 - (theta/2) / tan(theta/2)) / theta^2 or its
// series below 0.5 rad, each component rounded to float once.
[[gnu::flatten]] void LogPoses(const float* T, float* out, std::size_t n) {
  const IdentityPose identity;
  const float* const in[1] = {T};
  const std::size_t in_stride[1] = {kPoseStride};
  const float* const pad[1] = {identity.f};
  for_each_block(in, in_stride, pad, out, 6, n, [&](const float* const (&at)[1], float* o) KELNA_BLOCK {
    // T's translation column (floats 12-14), T(3,3), then R (floats 16-24).
    F f[13], w[3];
    load_fields(at[0] + kPoseT + 12, kPoseStride, f);
    static_assert(kPoseR == kPoseT + 16, "R follows T");
    const F R[9] = {f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11], f[12]};
    log_rotations(R, w);
    FD u[3][2];
    const Wide ww[3] = {widen(vec(w[0])), widen(vec(w[1])), widen(vec(w[2]))};
    const Wide tw[3] = {widen(vec(f[0])), widen(vec(f[1])), widen(vec(f[2]))};
    const VD one = hn::Set(DD(), 1.0), half = hn::Set(DD(), 0.5);
    const VD series_below = hn::Set(DD(), detail::kInverseJacobianSeriesAngle * detail::kInverseJacobianSeriesAngle);
    for (int h = 0; h < 2; ++h) {
      const LD wh[3] = {lanes(h ? ww[0].hi : ww[0].lo), lanes(h ? ww[1].hi : ww[1].lo), lanes(h ? ww[2].hi : ww[2].lo)};
      const LD th[3] = {lanes(h ? tw[0].hi : tw[0].lo), lanes(h ? tw[1].hi : tw[1].lo), lanes(h ? tw[2].hi : tw[2].lo)};
      const LD theta2 = detail::squared_norm(wh[0], wh[1], wh[2]);
      const auto series = hn::Lt(vec(theta2), series_below);
      const VD theta2_safe = hn::IfThenElse(series, one, vec(theta2));
      const VD half_angle = hn::Mul(half, hn::Sqrt(theta2_safe));
      const VD closed = vec(detail::inverse_jacobian_closed(lanes(theta2_safe), lanes(half_angle), lanes(tan(half_angle))));
      const VD c = hn::IfThenElse(series, vec(detail::inverse_jacobian_series(theta2)), closed);
      LD uh[3];
      detail::inverse_jacobian_times(wh, th, lanes(c), uh);
      for (int i = 0; i < 3; ++i) u[i][h] = field(uh[i]);
    }
    const F xi[6] = {w[0],
                     w[1],
                     w[2],
                     field(narrow(vec(u[0][0]), vec(u[0][1]))),
                     field(narrow(vec(u[1][0]), vec(u[1][1]))),
                     field(narrow(vec(u[2][0]), vec(u[2][1])))};
    store_fields(xi, o, 6);
  });
}

#endif  // HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128

// ---- quaternion(): Eigen's conversion, then its normalisation (quaternion_kernels.hpp) -------

// The terms of root K; when guarded, on the lanes that take it from zeros on the others, so that
// each lane runs the sums of its own case only, as the single operation does.
template <detail::QuaternionRoot K, bool guarded>
HWY_INLINE detail::QuaternionTerms<L> quaternion_terms_where(const hn::Mask<DF>& chosen, const F (&R)[9],
                                                             const L& trace) {
  L r[9];
  for (int e = 0; e < 9; ++e) r[e] = lanes(guarded ? hn::IfThenElseZero(chosen, vec(R[e])) : vec(R[e]));
  return detail::quaternion_terms<K, L>([&](int i, int j) { return r[3 * j + i]; }, trace);
}
// by_w ? w : by_x ? x : by_y ? y : z.
HWY_INLINE L quaternion_choice(const hn::Mask<DF>& by_w, const hn::Mask<DF>& by_x, const hn::Mask<DF>& by_y,
                               const L& w, const L& x, const L& y, const L& z) {
  return lanes(hn::IfThenElse(by_w, vec(w), hn::IfThenElse(by_x, vec(x), hn::IfThenElse(by_y, vec(y), vec(z)))));
}

// One block of N quaternions (x, y, z, w) from the nine fields of R.
template <bool guarded>
HWY_INLINE void quaternion_block(const F (&R)[9], float* o) {
  using detail::QuaternionRoot;
  L m[9];
  for (int e = 0; e < 9; ++e) m[e] = lanes(R[e]);
  const L trace = detail::shepperd_trace<L>([&](int i, int j) { return m[3 * j + i]; });
  const auto by_w = hn::Gt(vec(trace), hn::Zero(DF()));
  const auto y_over_x = hn::Gt(vec(R[4]), vec(R[0]));
  const auto z_largest = hn::Gt(vec(R[8]), hn::IfThenElse(y_over_x, vec(R[4]), vec(R[0])));
  const auto by_z = hn::AndNot(by_w, z_largest);
  const auto by_y = hn::AndNot(hn::Or(by_w, z_largest), y_over_x);
  const auto by_x = hn::Not(hn::Or(hn::Or(by_w, z_largest), y_over_x));
  const detail::QuaternionTerms<L> t[4] = {quaternion_terms_where<QuaternionRoot::kW, guarded>(by_w, R, trace),
                                           quaternion_terms_where<QuaternionRoot::kX, guarded>(by_x, R, trace),
                                           quaternion_terms_where<QuaternionRoot::kY, guarded>(by_y, R, trace),
                                           quaternion_terms_where<QuaternionRoot::kZ, guarded>(by_z, R, trace)};
  const auto choose = [&](L detail::QuaternionTerms<L>::*field) {
    return quaternion_choice(by_w, by_x, by_y, t[0].*field, t[1].*field, t[2].*field, t[3].*field);
  };
  const detail::QuaternionTerms<L> terms{choose(&detail::QuaternionTerms<L>::radicand),
                                         choose(&detail::QuaternionTerms<L>::a),
                                         choose(&detail::QuaternionTerms<L>::b),
                                         choose(&detail::QuaternionTerms<L>::c)};
  const detail::QuaternionTerms<L> s = detail::quaternion_scaled(terms, lanes(hn::Sqrt(vec(terms.radicand))));
  const detail::QuaternionCoeffs<L> p[4] = {detail::quaternion_placed<QuaternionRoot::kW>(s),
                                            detail::quaternion_placed<QuaternionRoot::kX>(s),
                                            detail::quaternion_placed<QuaternionRoot::kY>(s),
                                            detail::quaternion_placed<QuaternionRoot::kZ>(s)};
  const auto place = [&](L detail::QuaternionCoeffs<L>::*field) {
    return quaternion_choice(by_w, by_x, by_y, p[0].*field, p[1].*field, p[2].*field, p[3].*field);
  };
  const detail::QuaternionCoeffs<L> q{place(&detail::QuaternionCoeffs<L>::x), place(&detail::QuaternionCoeffs<L>::y),
                                      place(&detail::QuaternionCoeffs<L>::z), place(&detail::QuaternionCoeffs<L>::w)};
  const VF n2 = vec(detail::quaternion_squared_norm(q));
  const auto normalise = hn::Gt(n2, hn::Zero(DF()));
  const detail::QuaternionCoeffs<L> u =
      detail::quaternion_divided(q, lanes(hn::Sqrt(hn::IfThenElse(normalise, n2, hn::Set(DF(), 1.0f)))));
  const F xyzw[4] = {field(hn::IfThenElse(normalise, vec(u.x), vec(q.x))),
                     field(hn::IfThenElse(normalise, vec(u.y), vec(q.y))),
                     field(hn::IfThenElse(normalise, vec(u.z), vec(q.z))),
                     field(hn::IfThenElse(normalise, vec(u.w), vec(q.w)))};
  store_fields(xyzw, o, 4);
}

// The unit quaternions (x, y, z, w) of the 3x3 matrices at float r of elements `stride` floats
// apart: the root's case per lane (trace > 0, else the largest diagonal element, strictly
// compared), one square root and one division by it, then the division by the norm where the
// squared norm is positive.
[[gnu::flatten]] void Quaternions(const float* elements, std::size_t stride, std::size_t r, float* out,
                                  std::size_t n) {
  const IdentityPose identity;
  const float* const in[1] = {elements};
  const std::size_t in_stride[1] = {stride};
  const float* const pad[1] = {stride == kPoseStride ? identity.f : identity.f + kPoseR};
  for_each_block(in, in_stride, pad, out, 4, n, [&](const float* const (&at)[1], float* o) KELNA_BLOCK {
    F R[9];
    load_fields(at[0] + r, stride, R);
    VF largest = hn::Abs(vec(R[0]));
    for (int e = 1; e < 9; ++e) largest = hn::Max(largest, hn::Abs(vec(R[e])));
    // Both paths give the same values; the guard only keeps the other cases' sums from
    // overflowing on lanes that do not take them.
    if (hn::AllTrue(DF(), hn::Lt(largest, hn::Set(DF(), detail::kQuaternionCandidatesUnguardedBelow)))) {
      quaternion_block<false>(R, o);
    } else {
      quaternion_block<true>(R, o);
    }
  });
}

const char* TargetName() { return hwy::TargetName(HWY_TARGET); }

}  // namespace
}  // namespace HWY_NAMESPACE
}  // namespace KELNA
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace KELNA {

#include "batch_entry-inl.hpp"

namespace {
HWY_EXPORT(Quaternions);
HWY_EXPORT(TargetName);
}  // namespace

static_assert(sizeof(Eigen::Quaternion<float>) == 4 * sizeof(float), "a quaternion must be its four coefficients");

void quaternion(const SO3* R, Eigen::Quaternion<float>* q, std::size_t n) {
  HWY_DYNAMIC_DISPATCH(Quaternions)(scalars(R), kRotationStride, 0, scalars(q), n);
}

void quaternion(const SE3* T, Eigen::Quaternion<float>* q, std::size_t n) {
  HWY_DYNAMIC_DISPATCH(Quaternions)(scalars(T), kPoseStride, kPoseR, scalars(q), n);
}

const char* batch_instruction_set() { return HWY_DYNAMIC_DISPATCH(TargetName)(); }

}  // namespace KELNA
#endif  // HWY_ONCE
