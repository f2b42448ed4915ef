// The pieces the float (batch.cpp) and double (batch_double.cpp) batch units share: the lane
// types the kernel templates run on, the loop over blocks of elements, and SLEEF's double
// functions on each target's vectors. Internal to the library. Include it after
// <hwy/highway.h>, kernels.hpp and log_kernels.hpp and the unit's Scalar, RotationType and
// PoseType, in a unit that foreach_target.h compiles once per target: the first part is
// compiled once, the second once per target.

#ifndef KELNA_BATCH_COMMON_ONCE
#define KELNA_BATCH_COMMON_ONCE

#include <sleef.h>

#include <cstddef>
#include <cstring>
#include <type_traits>

// sleef.h declares its AVX2 and AVX-512 functions only when the whole unit is compiled for them;
// Highway compiles each target with function attributes instead, so the ones called are declared
// here with sleef.h's own types and the instruction set their vector arguments need.
#if defined(__x86_64__) || defined(__i386__)
#ifndef __AVX__
typedef struct {
  __m256d x, y;
} Sleef___m256d_2;
#define Sleef___m256d_2_DEFINED
extern "C" {
__attribute__((target("avx2"))) Sleef___m256d_2 Sleef_sincosd4_u10avx2(__m256d);
__attribute__((target("avx2"))) __m256d Sleef_atan2d4_u10avx2(__m256d, __m256d);
__attribute__((target("avx2"))) __m256d Sleef_tand4_u10avx2(__m256d);
}
#endif
#ifndef __AVX512F__
typedef struct {
  __m512d x, y;
} Sleef___m512d_2;
#define Sleef___m512d_2_DEFINED
extern "C" {
__attribute__((target("avx512f"))) Sleef___m512d_2 Sleef_sincosd8_u10avx512f(__m512d);
__attribute__((target("avx512f"))) __m512d Sleef_atan2d8_u10avx512f(__m512d, __m512d);
__attribute__((target("avx512f"))) __m512d Sleef_tand8_u10avx512f(__m512d);
}
#endif
#endif  // x86
// Likewise SLEEF's SVE functions, declared only when the whole unit is compiled for SVE.
#if defined(__aarch64__) && !defined(__ARM_FEATURE_SVE) && (HWY_TARGETS & (HWY_SVE | HWY_SVE2))
#include <arm_sve.h>
typedef svfloat64x2_t Sleef_svfloat64_t_2;
#define Sleef_svfloat64_t_2_DEFINED
extern "C" {
__attribute__((target("+sve"))) Sleef_svfloat64_t_2 Sleef_sincosdx_u10sve(svfloat64_t);
__attribute__((target("+sve"))) svfloat64_t Sleef_atan2dx_u10sve(svfloat64_t, svfloat64_t);
__attribute__((target("+sve"))) svfloat64_t Sleef_tandx_u10sve(svfloat64_t);
}
#endif

namespace KELNA {
namespace {

// The lane types the shared kernels (kernels.hpp, log_kernels.hpp) run on here: N floats (or
// doubles) as a compiler vector. Its operators are plain IEEE operations that compile for
// whichever instruction set the function they are inlined into targets, so the kernel templates,
// written once outside any target, run in every target's code (Highway's own operators may only
// be called from code compiled for their target).
// (GCC ignores a vector_size that depends on a template parameter, hence one type per width.)
template <typename T, int N>
struct VectorOf;
template <>
struct VectorOf<float, 1> {
  typedef float type __attribute__((vector_size(4)));
};
template <>
struct VectorOf<float, 4> {
  typedef float type __attribute__((vector_size(16)));
};
template <>
struct VectorOf<float, 8> {
  typedef float type __attribute__((vector_size(32)));
};
template <>
struct VectorOf<float, 16> {
  typedef float type __attribute__((vector_size(64)));
};
template <>
struct VectorOf<double, 1> {
  typedef double type __attribute__((vector_size(8)));
};
template <>
struct VectorOf<double, 2> {
  typedef double type __attribute__((vector_size(16)));
};
template <>
struct VectorOf<double, 4> {
  typedef double type __attribute__((vector_size(32)));
};
template <>
struct VectorOf<double, 8> {
  typedef double type __attribute__((vector_size(64)));
};
template <typename T, int N>
struct Lanes {
  using V = typename VectorOf<T, N>::type;
  static_assert(sizeof(V) == sizeof(T) * N, "one element per lane");
  V v;
};
template <typename T, int N>
inline Lanes<T, N> operator+(const Lanes<T, N>& a, const Lanes<T, N>& b) {
  return {a.v + b.v};
}
template <typename T, int N>
inline Lanes<T, N> operator-(const Lanes<T, N>& a, const Lanes<T, N>& b) {
  return {a.v - b.v};
}
template <typename T, int N>
inline Lanes<T, N> operator*(const Lanes<T, N>& a, const Lanes<T, N>& b) {
  return {a.v * b.v};
}
template <typename T, int N>
inline Lanes<T, N> operator/(const Lanes<T, N>& a, const Lanes<T, N>& b) {
  return {a.v / b.v};
}
// Every lane c.
template <typename T, int N>
inline Lanes<T, N> every_lane(T c) {
  T each[N];
  for (int i = 0; i < N; ++i) each[i] = c;
  Lanes<T, N> out;
  std::memcpy(&out.v, each, sizeof each);
  return out;
}

// On the lambda that computes one block: GCC does not inline a lambda into a flattened caller,
// so the block flattens its own calls (the kernels and their lane operators), and clang does not
// give a lambda its enclosing function's target, so the block names it (HWY_ATTR expands to the
// target being compiled where the lambda is written).
#define KELNA_BLOCK HWY_ATTR __attribute__((flatten))

// Runs block(in..., out) on each full block of N elements, then once on the rest, copied into
// buffers whose unused elements are pad[j] (zeros where null) so that no lane computes on memory
// outside the arrays. Strides are in elements of T, at most MaxStride.
template <std::size_t N, std::size_t MaxStride, typename T, std::size_t NumIn, class Block>
HWY_INLINE void for_each_block_of(const T* const (&in)[NumIn], const std::size_t (&in_stride)[NumIn],
                                  const T* const (&pad)[NumIn], T* out, std::size_t out_stride, std::size_t n,
                                  Block block) {
  std::size_t i = 0;
  for (; i + N <= n; i += N) {
    const T* at[NumIn];
    for (std::size_t j = 0; j < NumIn; ++j) at[j] = in[j] + i * in_stride[j];
    block(at, out + i * out_stride);
  }
  if (i == n) return;
  const std::size_t rest = n - i;
  HWY_ALIGN T in_buf[NumIn][N * MaxStride];
  HWY_ALIGN T out_buf[N * MaxStride];
  const T* at[NumIn];
  for (std::size_t j = 0; j < NumIn; ++j) {
    const std::size_t s = in_stride[j];
    std::memcpy(in_buf[j], in[j] + i * s, rest * s * sizeof(T));
    for (std::size_t e = rest; e < N; ++e) {
      if (pad[j] != nullptr) {
        std::memcpy(in_buf[j] + e * s, pad[j], s * sizeof(T));
      } else {
        std::memset(in_buf[j] + e * s, 0, s * sizeof(T));
      }
    }
    at[j] = in_buf[j];
  }
  block(at, out_buf);
  std::memcpy(out + i * out_stride, out_buf, rest * out_stride * sizeof(T));
}

// The unit's pose and rotation layout (detail::PoseLayout, detail::RotationLayout) by the names
// the kernels use; the unit defines Scalar, RotationType and PoseType before including this file.
using PoseLayout = detail::PoseLayout<PoseType>;
constexpr std::size_t kPoseStride = PoseLayout::kStride;
constexpr std::size_t kPoseT = PoseLayout::kT;
constexpr std::size_t kPoseR = PoseLayout::kR;
constexpr std::size_t kPoseTranslation = PoseLayout::kTranslation;
constexpr std::size_t kRotationStride = detail::RotationLayout<RotationType>::kStride;
static_assert(std::is_same<PoseLayout::Scalar, Scalar>::value, "the unit's scalar is its pose's");

// The element that pads a partial last block: the identity pose, or its R, for which no kernel
// divides by zero or overflows, so that traps on floating-point exceptions never fire on a
// filler lane.
struct IdentityPose {
  Scalar f[kPoseStride] = {};
  IdentityPose() {
    for (std::size_t i = 0; i < 4; ++i) f[kPoseT + 5 * i] = Scalar{1};
    for (std::size_t i = 0; i < 3; ++i) f[kPoseR + 4 * i] = Scalar{1};
  }
};

}  // namespace

namespace kernels {
template <typename T, int N>
struct Lane<Lanes<T, N>> {
  static Lanes<T, N> constant(float c) { return every_lane<T, N>(static_cast<T>(c)); }
  static Lanes<T, N> neg(const Lanes<T, N>& x) { return {-x.v}; }  // a sign flip
};
}  // namespace kernels
namespace detail {
template <int N>
struct WideLane<Lanes<double, N>> {
  static Lanes<double, N> constant(double c) { return every_lane<double, N>(c); }
  static Lanes<double, N> neg(const Lanes<double, N>& x) { return {-x.v}; }  // a sign flip
};
}  // namespace detail

}  // namespace KELNA
#endif  // KELNA_BATCH_COMMON_ONCE

// The per-target part, compiled again for each target (Highway's include-guard toggle).
#if defined(KELNA_BATCH_COMMON_TARGET) == defined(HWY_TARGET_TOGGLE)
#ifdef KELNA_BATCH_COMMON_TARGET
#undef KELNA_BATCH_COMMON_TARGET
#else
#define KELNA_BATCH_COMMON_TARGET
#endif

HWY_BEFORE_NAMESPACE();
namespace KELNA {
namespace HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;

// The block of elements each step computes on: a whole vector, except on SVE, whose vectors are
// sizeless (no array element, member or sizeof), so the kernels' lane types need a width known
// when compiling. There it is the first 128 bits, which every SVE machine has. The kernels' lane
// types are compiler vectors, which GCC and clang lower to Advanced SIMD on any target, so a
// longer block would not widen their arithmetic anyway; the loads, stores, selections, square
// roots and SLEEF's functions run as SVE code. Lanes past the block are never stored; they are
// kept at values that raise no floating-point exception (vec_of, in_block).
#if HWY_HAVE_SCALABLE
template <typename T>
using BlockTag = hn::FixedTag<T, 16 / sizeof(T)>;
#else
template <typename T>
using BlockTag = hn::ScalableTag<T>;
#endif
using DD = BlockTag<double>;
using VD = hn::Vec<DD>;

// The lane type of D's vectors, and the conversions: a copy of the register where vectors have a
// size, a store and a load of the block on SVE.
template <class D>
using LanesOf = Lanes<hn::TFromD<D>, static_cast<int>(hn::MaxLanes(D()))>;
template <class D>
HWY_INLINE LanesOf<D> lanes_of(D d, const hn::Vec<D>& v) {
  LanesOf<D> l;
#if HWY_HAVE_SCALABLE
  hn::TFromD<D> block[hn::MaxLanes(D())];
  hn::StoreU(v, d, block);
  std::memcpy(&l.v, block, sizeof l.v);
#else
  static_cast<void>(d);
  std::memcpy(&l.v, &v.raw, sizeof l.v);
#endif
  return l;
}
template <class D>
HWY_INLINE hn::Vec<D> vec_of(D d, const LanesOf<D>& l) {
#if HWY_HAVE_SCALABLE
  // Lanes past the block get 1, from which no later operation there (a division, a comparison)
  // raises a floating-point exception.
  hn::TFromD<D> block[hn::MaxLanes(D())];
  std::memcpy(block, &l.v, sizeof l.v);
  return hn::IfThenElse(hn::FirstN(d, hn::Lanes(d)), hn::LoadU(d, block), hn::Set(d, hn::TFromD<D>{1}));
#else
  static_cast<void>(d);
  hn::Vec<D> v;
  std::memcpy(&v.raw, &l.v, sizeof l.v);
  return v;
#endif
}

// Either as itself, for code written once on fields (below).
template <class D>
HWY_INLINE hn::Vec<D> vec_of(D, const hn::Vec<D>& v) {
  return v;
}
template <class D>
HWY_INLINE LanesOf<D> lanes_of(D, const LanesOf<D>& l) {
  return l;
}

// What arrays of a field per lane (an element's matrix entries, say) hold: the target's vectors,
// except on SVE, where vectors may not be array elements and the lane type stands in. vec_of and
// lanes_of read a field either way; field_of makes one of a vector or of lanes.
#if HWY_HAVE_SCALABLE
template <class D>
using FieldOf = LanesOf<D>;
template <class D, class X>
HWY_INLINE FieldOf<D> field_of(D d, const X& x) {
  return lanes_of(d, x);
}
#else
template <class D>
using FieldOf = hn::Vec<D>;
template <class D, class X>
HWY_INLINE FieldOf<D> field_of(D d, const X& x) {
  return vec_of(d, x);
}
#endif

// The double lanes the kernel templates run on, and back; the double fields.
using LD = LanesOf<DD>;
using FD = FieldOf<DD>;
HWY_INLINE LD lanes(const VD& v) { return lanes_of(DD(), v); }
HWY_INLINE VD vec(const LD& l) { return vec_of(DD(), l); }
// A field as itself.
#if HWY_HAVE_SCALABLE
HWY_INLINE LD lanes(const LD& l) { return l; }
#else
HWY_INLINE VD vec(const VD& v) { return v; }
#endif
HWY_INLINE FD field(const VD& v) { return field_of(DD(), v); }
HWY_INLINE FD field(const LD& l) { return field_of(DD(), l); }

#if HWY_TARGET != HWY_SCALAR && !HWY_HAVE_SCALABLE
// The vector of D whose 128-bit block g is q[g], and back (templates on D, so that only the
// branch of this target's width is compiled): the loads and stores of fields go through blocks.
template <class D>
using BlockOf = hn::Vec<hn::Full128<hn::TFromD<D>>>;
template <class D, std::size_t M>
HWY_INLINE hn::Vec<D> join(const BlockOf<D> (&q)[M]) {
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
HWY_INLINE void split(const hn::Vec<D>& v, BlockOf<D> (&q)[M]) {
  const hn::Full128<hn::TFromD<D>> d128;
  if constexpr (M == 1) {
    q[0] = v;
  } else if constexpr (M == 2) {
    q[0] = hn::LowerHalf(d128, v);
    q[1] = hn::UpperHalf(d128, v);
  } else {
    const hn::Half<D> dh;
    const auto lo = hn::LowerHalf(dh, v), hi = hn::UpperHalf(dh, v);
    q[0] = hn::LowerHalf(d128, lo);
    q[1] = hn::UpperHalf(d128, lo);
    q[2] = hn::LowerHalf(d128, hi);
    q[3] = hn::UpperHalf(d128, hi);
  }
}
#endif

// The first field of the c-th group of G fields of K: a count that is no multiple of G ends with
// the group that ends at its last field.
template <std::size_t G, std::size_t K>
constexpr std::size_t group_start(std::size_t c) {
  return G * c + G <= K ? G * c : K - G;
}

// SLEEF has no functions for Highway's fallback targets (one lane, or 128 bits emulated): there
// the exponentials and logarithms run the single operations one element at a time.
#if HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128

// SLEEF's double functions of at most 1 ulp error, on this target's double vectors.
#if defined(__clang__) && HWY_ARCH_X86 && HWY_TARGET != HWY_SSE4
// clang passes 256- and 512-bit vectors to a function by the instruction set of the whole unit
// rather than of the calling function, which is not where SLEEF (built by GCC) expects them. So
// under clang the AVX targets call SLEEF's SSE4 functions, whose 128-bit arguments every x86-64
// ABI passes alike, on each pair of lanes.
using D2d = hn::Full128<double>;
constexpr std::size_t kPairs = hn::MaxLanes(DD()) / 2;
template <class F, std::size_t M>
HWY_INLINE void by_pairs(F f, const VD (&in)[M], VD (&out)[2]) {
  HWY_ALIGN double a[M][2 * kPairs], r[2][2 * kPairs];
  for (std::size_t m = 0; m < M; ++m) hn::Store(in[m], DD(), a[m]);
  for (std::size_t p = 0; p < kPairs; ++p) {
    hn::Vec<D2d> args[M], res[2];
    for (std::size_t m = 0; m < M; ++m) args[m] = hn::Load(D2d(), a[m] + 2 * p);
    f(args, res);
    hn::Store(res[0], D2d(), r[0] + 2 * p);
    hn::Store(res[1], D2d(), r[1] + 2 * p);
  }
  out[0] = hn::Load(DD(), r[0]);
  out[1] = hn::Load(DD(), r[1]);
}
HWY_INLINE void sin_cos(const VD& x, VD& s, VD& c) {
  const VD in[1] = {x};
  VD out[2];
  by_pairs([](const hn::Vec<D2d>(&a)[1], hn::Vec<D2d>(&r)[2]) HWY_ATTR {
    const Sleef___m128d_2 sc = Sleef_sincosd2_u10sse4(a[0].raw);
    r[0].raw = sc.x;
    r[1].raw = sc.y;
  }, in, out);
  s = out[0];
  c = out[1];
}
HWY_INLINE VD atan2(const VD& y, const VD& x) {
  const VD in[2] = {y, x};
  VD out[2];
  by_pairs([](const hn::Vec<D2d>(&a)[2], hn::Vec<D2d>(&r)[2]) HWY_ATTR {
    r[0].raw = Sleef_atan2d2_u10sse4(a[0].raw, a[1].raw);
    r[1] = r[0];
  }, in, out);
  return out[0];
}
HWY_INLINE VD tan(const VD& x) {
  const VD in[1] = {x};
  VD out[2];
  by_pairs([](const hn::Vec<D2d>(&a)[1], hn::Vec<D2d>(&r)[2]) HWY_ATTR {
    r[0].raw = Sleef_tand2_u10sse4(a[0].raw);
    r[1] = r[0];
  }, in, out);
  return out[0];
}
#elif HWY_HAVE_SCALABLE
// SLEEF's SVE functions compute on the whole register: the lanes past the block get 1, at which
// none of them raises a floating-point exception.
HWY_INLINE VD in_block(const VD& x) { return hn::IfThenElse(hn::FirstN(DD(), hn::Lanes(DD())), x, hn::Set(DD(), 1.0)); }
HWY_INLINE void sin_cos(const VD& x, VD& s, VD& c) {
  const Sleef_svfloat64_t_2 r = Sleef_sincosdx_u10sve(in_block(x));
  s = svget2(r, 0);
  c = svget2(r, 1);
}
HWY_INLINE VD atan2(const VD& y, const VD& x) { return Sleef_atan2dx_u10sve(in_block(y), in_block(x)); }
HWY_INLINE VD tan(const VD& x) { return Sleef_tandx_u10sve(in_block(x)); }
#else
// name##d8_u10avx512f and so on, returning pairs as KELNA_SLEEF_PAIR.
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
#define KELNA_SLEEF(name) Sleef_##name##d8_u10avx512f
#define KELNA_SLEEF_PAIR Sleef___m512d_2
#elif HWY_TARGET == HWY_AVX2
#define KELNA_SLEEF(name) Sleef_##name##d4_u10avx2
#define KELNA_SLEEF_PAIR Sleef___m256d_2
#elif HWY_TARGET == HWY_SSE4
#define KELNA_SLEEF(name) Sleef_##name##d2_u10sse4
#define KELNA_SLEEF_PAIR Sleef___m128d_2
#elif HWY_TARGET == HWY_NEON
#define KELNA_SLEEF(name) Sleef_##name##d2_u10advsimd
#define KELNA_SLEEF_PAIR Sleef_float64x2_t_2
#else
#error "no SLEEF functions for this target"
#endif
HWY_INLINE void sin_cos(const VD& x, VD& s, VD& c) {
  const KELNA_SLEEF_PAIR r = KELNA_SLEEF(sincos)(x.raw);
  s = VD{r.x};
  c = VD{r.y};
}
HWY_INLINE VD atan2(const VD& y, const VD& x) { return VD{KELNA_SLEEF(atan2)(y.raw, x.raw)}; }
HWY_INLINE VD tan(const VD& x) { return VD{KELNA_SLEEF(tan)(x.raw)}; }
#undef KELNA_SLEEF
#undef KELNA_SLEEF_PAIR
#endif

// atan2(n, w) for n > 0 and w >= 0 as libm gives it, also where a sum of matrix elements
// overflowed to an infinity (pi/2, pi/4 or +0): SLEEF raises FE_INVALID on an infinite argument, libm does not.
HWY_INLINE VD angle_atan2(const VD& n, const VD& w) {
  const VD one = hn::Set(DD(), 1.0);
  const auto n_inf = hn::IsInf(n), w_inf = hn::IsInf(w);
  const VD a = atan2(hn::IfThenElse(n_inf, one, n), hn::IfThenElse(w_inf, one, w));
  const VD n_inf_angle = hn::IfThenElse(w_inf, hn::Set(DD(), 0.7853981633974483), hn::Set(DD(), 1.5707963267948966));
  return hn::IfThenElse(n_inf, n_inf_angle, hn::IfThenElseZero(hn::Not(w_inf), a));
}

// ---- SO3::Log's and SO3d::Log's steps (log_kernels.hpp, rotation_vector) on the lanes of D ----

// by_trace ? trace : by_r00 ? r00 : by_r11 ? r11 : r22, lane by lane.
template <class D>
HWY_INLINE hn::Vec<D> shepperd_choice(D d, const hn::Mask<D>& by_trace, const hn::Mask<D>& by_r00,
                                      const hn::Mask<D>& by_r11, const LanesOf<D>& trace_case,
                                      const LanesOf<D>& r00_case, const LanesOf<D>& r11_case,
                                      const LanesOf<D>& r22_case) {
  return hn::IfThenElse(by_trace, vec_of(d, trace_case),
                        hn::IfThenElse(by_r00, vec_of(d, r00_case),
                                       hn::IfThenElse(by_r11, vec_of(d, r11_case), vec_of(d, r22_case))));
}
// Shepperd's candidate K on the lanes that choose it, from zeros on the others: each lane runs
// the sums of its own case only, as the single operation does, and raises what it raises.
template <detail::Shepperd K, class D>
HWY_INLINE detail::ScaledQuaternion<LanesOf<D>> shepperd_case_where(D d, const hn::Mask<D>& chosen,
                                                                    const FieldOf<D> (&R)[9]) {
  LanesOf<D> r[9];
  for (int e = 0; e < 9; ++e) r[e] = lanes_of(d, hn::IfThenElseZero(chosen, vec_of(d, R[e])));
  return detail::shepperd_case<K, LanesOf<D>>([&](int i, int j) { return r[3 * j + i]; });
}
// Shepperd's scaled quaternion (w, x, y, z) of each lane's matrix R (nine column-major fields):
// the first of trace, R00, R11, R22 that is largest (ties to the earlier), w made non-negative.
// Where every element lies below unguarded_below, no candidate's sum can overflow and each lane
// computes all four; otherwise each lane computes its own case only. Returns whether the block
// was unguarded, so that the angle's arctangent need not mind infinite sums.
template <class D>
HWY_INLINE bool shepperd_quaternions(D d, const FieldOf<D> (&R)[9], hn::TFromD<D> unguarded_below,
                                     hn::Vec<D>& qw, hn::Vec<D>& qx, hn::Vec<D>& qy, hn::Vec<D>& qz) {
  using L = LanesOf<D>;
  using V = hn::Vec<D>;
  L r[9];
  for (int e = 0; e < 9; ++e) r[e] = lanes_of(d, R[e]);
  const V r00 = vec_of(d, R[0]), r11 = vec_of(d, R[4]), r22 = vec_of(d, R[8]);
  const V trace = vec_of(d, detail::shepperd_trace<L>([&](int i, int j) { return r[3 * j + i]; }));
  const auto by_trace = hn::And(hn::And(hn::Ge(trace, r00), hn::Ge(trace, r11)), hn::Ge(trace, r22));
  const auto by_r00 = hn::And(hn::Ge(r00, r11), hn::Ge(r00, r22));
  const auto by_r11 = hn::Ge(r11, r22);
  const auto r00_first = hn::AndNot(by_trace, by_r00);
  const auto r11_first = hn::AndNot(hn::Or(by_trace, by_r00), by_r11);
  const auto r22_first = hn::Not(hn::Or(hn::Or(by_trace, by_r00), by_r11));
  V largest = hn::Abs(vec_of(d, R[0]));
  for (int e = 1; e < 9; ++e) largest = hn::Max(largest, hn::Abs(vec_of(d, R[e])));
  const bool ordinary = hn::AllTrue(d, hn::Lt(largest, hn::Set(d, unguarded_below)));
  using detail::Shepperd;
  const auto at = [&](int i, int j) { return r[3 * j + i]; };
  const detail::ScaledQuaternion<L> q_trace = ordinary ? detail::shepperd_case<Shepperd::kTrace, L>(at)
                                                       : shepperd_case_where<Shepperd::kTrace>(d, by_trace, R);
  const detail::ScaledQuaternion<L> q_r00 = ordinary ? detail::shepperd_case<Shepperd::kR00, L>(at)
                                                     : shepperd_case_where<Shepperd::kR00>(d, r00_first, R);
  const detail::ScaledQuaternion<L> q_r11 = ordinary ? detail::shepperd_case<Shepperd::kR11, L>(at)
                                                     : shepperd_case_where<Shepperd::kR11>(d, r11_first, R);
  const detail::ScaledQuaternion<L> q_r22 = ordinary ? detail::shepperd_case<Shepperd::kR22, L>(at)
                                                     : shepperd_case_where<Shepperd::kR22>(d, r22_first, R);
  qw = shepperd_choice(d, by_trace, by_r00, by_r11, q_trace.w, q_r00.w, q_r11.w, q_r22.w);
  qx = shepperd_choice(d, by_trace, by_r00, by_r11, q_trace.x, q_r00.x, q_r11.x, q_r22.x);
  qy = shepperd_choice(d, by_trace, by_r00, by_r11, q_trace.y, q_r00.y, q_r11.y, q_r22.y);
  qz = shepperd_choice(d, by_trace, by_r00, by_r11, q_trace.z, q_r00.z, q_r11.z, q_r22.z);
  const auto flip = hn::Lt(qw, hn::Zero(d));
  qw = hn::IfThenElse(flip, hn::Neg(qw), qw);
  qx = hn::IfThenElse(flip, hn::Neg(qx), qx);
  qy = hn::IfThenElse(flip, hn::Neg(qy), qy);
  qz = hn::IfThenElse(flip, hn::Neg(qz), qz);
  return ordinary;
}
// The factor 2 atan2(|v|, w) / |v| of the quaternion (w >= 0, v) in double, its limit 2 / w at
// |v| = 0; unless ordinary, also where a sum overflowed to an infinity.
HWY_INLINE VD rotation_factors(const VD& x, const VD& y, const VD& z, const VD& w, bool ordinary) {
  const VD one = hn::Set(DD(), 1.0);
  const VD norm = hn::Sqrt(vec(detail::squared_norm(lanes(x), lanes(y), lanes(z))));
  const auto rotated = hn::Gt(norm, hn::Zero(DD()));
  // Each branch on values that cannot fault in the lanes where the other one is taken.
  const VD n_safe = hn::IfThenElse(rotated, norm, one), w_safe = hn::IfThenElse(rotated, one, w);
  const VD angle = ordinary ? atan2(n_safe, w) : angle_atan2(n_safe, w);
  return hn::IfThenElse(rotated, vec(detail::rotation_factor(lanes(n_safe), lanes(angle))),
                        vec(detail::rotation_factor_limit(lanes(w_safe))));
}
// Lanes whose nine elements are all finite.
template <class D>
HWY_INLINE hn::Mask<D> all_finite(D d, const FieldOf<D> (&R)[9]) {
  auto finite = hn::IsFinite(vec_of(d, R[0]));
  for (int e = 1; e < 9; ++e) finite = hn::And(finite, hn::IsFinite(vec_of(d, R[e])));
  return finite;
}

#endif  // HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128

}  // namespace
}  // namespace HWY_NAMESPACE
}  // namespace KELNA
HWY_AFTER_NAMESPACE();

#endif  // per target
