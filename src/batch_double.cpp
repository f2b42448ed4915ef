// The batch functions over double arrays: the double twins of batch.cpp's, on the same lane
// kernels (kernels.hpp, log_kernels.hpp) and the same dispatch, with every lane a double.
#include "kelna/batch.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "kelna/se3d.hpp"
#include "kelna/so3d.hpp"
#include "jacobians.hpp"
#include "kernels.hpp"
#include "log_kernels.hpp"

// Each part between HWY_BEFORE_NAMESPACE and HWY_AFTER_NAMESPACE is compiled once per
// instruction set: foreach_target.h includes this file again for every target.
#include "batch_dispatch.hpp"
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "batch_double.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

#ifndef KELNA_BATCH_DOUBLE_ONCE
#define KELNA_BATCH_DOUBLE_ONCE
namespace KELNA {
namespace {

// The unit's scalar and types, for the parts both units share (batch_common.hpp,
// batch_kernels-inl.hpp, batch_entry-inl.hpp).
using Scalar = double;
using RotationType = SO3d;
using PoseType = SE3d;

}  // namespace
}  // namespace KELNA
#endif  // KELNA_BATCH_DOUBLE_ONCE

#include "batch_common.hpp"

HWY_BEFORE_NAMESPACE();
namespace KELNA {
namespace HWY_NAMESPACE {
namespace {

namespace k = kernels;

constexpr std::size_t N = hn::MaxLanes(DD());
using L = LD;
using C3 = k::Rows<L, 3>;
using M3 = k::Mat3<C3>;

// Lane i of out[f] = double f of element i, for the N elements at base, `stride` doubles apart;
// and the reverse. Elements are read and written two doubles (one 128-bit block) at a time: the
// vector of the even elements' pairs and that of the odd elements' pairs, interleaved within each
// block, give two fields in element order, one pair of shuffles for all N lanes. An odd field
// count ends with the pair that ends at its last field (re-reading or re-writing one), so no
// access leaves the K fields of an element.
#if HWY_TARGET == HWY_SCALAR
template <std::size_t K>
HWY_INLINE void load_fields(const double* base, std::size_t stride, FD (&out)[K]) {
  for (std::size_t f = 0; f < K; ++f) out[f] = hn::Set(DD(), base[f]);
  static_cast<void>(stride);
}
template <std::size_t K>
HWY_INLINE void store_fields(const FD (&in)[K], double* base, std::size_t stride) {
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

#if HWY_HAVE_SCALABLE
// SVE's block is one pair: two elements, one interleave per two fields.
static_assert(kBlocks == 1, "one 128-bit block");
template <std::size_t K>
HWY_INLINE void load_fields(const double* base, std::size_t stride, FD (&out)[K]) {
  static_assert(K >= 2, "read at least two fields");
  for (std::size_t c = 0; c < (K + 1) / 2; ++c) {
    const std::size_t f = group_start<2, K>(c);
    const V2 e = hn::LoadU(D2(), base + f), o = hn::LoadU(D2(), base + stride + f);
    out[f] = lanes(hn::InterleaveLower(D2(), e, o));
    out[f + 1] = lanes(hn::InterleaveUpper(D2(), e, o));
  }
}
template <std::size_t K>
HWY_INLINE void store_fields(const FD (&in)[K], double* base, std::size_t stride) {
  static_assert(K >= 2, "write at least two fields");
  for (std::size_t c = 0; c < (K + 1) / 2; ++c) {
    const std::size_t f = group_start<2, K>(c);
    const V2 a = vec(in[f]), b = vec(in[f + 1]);
    hn::StoreU(hn::InterleaveLower(D2(), a, b), D2(), base + f);
    hn::StoreU(hn::InterleaveUpper(D2(), a, b), D2(), base + stride + f);
  }
}
#else
template <std::size_t K>
HWY_INLINE void load_fields(const double* base, std::size_t stride, FD (&out)[K]) {
  static_assert(K >= 2, "read at least two fields");
  for (std::size_t c = 0; c < (K + 1) / 2; ++c) {
    const std::size_t f = group_start<2, K>(c);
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
HWY_INLINE void store_fields(const FD (&in)[K], double* base, std::size_t stride) {
  static_assert(K >= 2, "write at least two fields");
  for (std::size_t c = 0; c < (K + 1) / 2; ++c) {
    const std::size_t f = group_start<2, K>(c);
    V2 even[kBlocks], odd[kBlocks];
    split<DD>(hn::InterleaveLower(DD(), in[f], in[f + 1]), even);
    split<DD>(hn::InterleaveUpper(DD(), in[f], in[f + 1]), odd);
    for (std::size_t g = 0; g < kBlocks; ++g) {
      hn::StoreU(even[g], D2(), base + 2 * g * stride + f);
      hn::StoreU(odd[g], D2(), base + (2 * g + 1) * stride + f);
    }
  }
}
#endif

// N points (x, y, z, x, y, z, ...) as the three coordinate vectors, and back.
HWY_INLINE void load_points(const double* p, VD& x, VD& y, VD& z) { hn::LoadInterleaved3(DD(), p, x, y, z); }
HWY_INLINE void store_points(const VD& x, const VD& y, const VD& z, double* p) {
  hn::StoreInterleaved3(x, y, z, DD(), p);
}
#endif
// The pair loads already take whole vectors, whatever the field count.
template <std::size_t K>
HWY_INLINE void load_fields_by_blocks(const double* base, std::size_t stride, FD (&out)[K]) {
  load_fields(base, stride, out);
}

// The unit's tag and vector for the kernels both units share.
using DS = DD;
using VS = VD;
using FS = FD;
#include "batch_kernels-inl.hpp"

// ---- the exponentials and logarithms ---------------------------------------------------------

#if HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128

// The arguments of both forms at each lane's angle theta, so that neither runs on values that can
// fault in the lanes where the other one is taken: t^2 for the series (0 where the closed form is
// taken), and the half-angle terms from SLEEF's sine and cosine of t/2 for the closed form (t = 1
// where the series is taken). The lanes that take the series (theta below the series angle; NaN
// takes the closed form) come back in series, as SVE's masks may not be members.
struct AngleForms {
  LD t2_series;
  detail::HalfAngle<LD> closed;
};
HWY_INLINE AngleForms angle_forms(const VD& theta, hn::Mask<DD>& series) {
  series = hn::Lt(theta, hn::Set(DD(), detail::kSeriesAngleD));
  const VD t = hn::IfThenElse(series, hn::Set(DD(), 1.0), theta);
  const LD t_series = lanes(hn::IfThenElseZero(series, theta));
  VD sh, ch;
  sin_cos(hn::Mul(hn::Set(DD(), 0.5), t), sh, ch);
  return {t_series * t_series, detail::half_angle(lanes(t), lanes(sh), lanes(ch))};
}

// The coefficients of exp(hat(w)) = I + a*H + b*H^2 and of V = I + b*H + c*H^2 at t = |w|
// (detail::exp_coefficients_d): below the series angle from their series, otherwise from SLEEF's
// sine and cosine of t/2. Each form runs on values that cannot fault in the lanes where the other
// one is taken. t2 is |w|^2 as the single operations sum it, t its square root.
HWY_INLINE detail::VectorExpTerms<LD> exp_coefficients(const LD (&w)[3]) {
  detail::VectorExpTerms<LD> e;
  e.t2 = detail::double_squared_norm(w[0], w[1], w[2]);
  hn::Mask<DD> series;
  const AngleForms f = angle_forms(hn::Sqrt(vec(e.t2)), series);
  const detail::ExpTerms<LD> by_series = detail::exp_series(f.t2_series);
  const detail::ExpTerms<LD> closed = detail::exp_closed(f.closed);
  e.a = lanes(hn::IfThenElse(series, vec(by_series.a), vec(closed.a)));
  e.b = lanes(hn::IfThenElse(series, vec(by_series.b), vec(closed.b)));
  e.c = lanes(hn::IfThenElse(series, vec(by_series.c), vec(closed.c)));
  return e;
}

// SO3d::Exp(w) (detail::rotation_exp_d): I + a*H + b*H^2 element by element, no cut-off.
[[gnu::flatten]] void ExpRotations(const double* w, double* out, std::size_t n) {
  const double* const in[1] = {w};
  const std::size_t in_stride[1] = {3};
  const double* const pad[1] = {nullptr};
  for_each_block(in, in_stride, pad, out, kRotationStride, n, [&](const double* const (&at)[1], double* o) KELNA_BLOCK {
    VD x, y, z;
    load_points(at[0], x, y, z);
    const LD v[3] = {lanes(x), lanes(y), lanes(z)};
    const detail::VectorExpTerms<LD> e = exp_coefficients(v);
    LD R[9];
    detail::identity_plus_hat_terms(v, e.t2, e.a, e.b, R);
    FD f[9];
    for (int i = 0; i < 9; ++i) f[i] = field(R[i]);
    store_fields(f, o, kRotationStride);
  });
}

// SE3d::Exp(xi): R = SO3d::Exp(w) and t = V * rho = (I + b*H + c*H^2) rho without the matrix
// (detail::twist_translation_d), from one SLEEF sine and cosine.
[[gnu::flatten]] void ExpTwists(const double* xi, double* out, std::size_t n) {
  const double* const in[1] = {xi};
  const std::size_t in_stride[1] = {6};
  const double* const pad[1] = {nullptr};
  for_each_block(in, in_stride, pad, out, kPoseStride, n, [&](const double* const (&at)[1], double* o) KELNA_BLOCK {
    FD f[6];
    load_fields(at[0], 6, f);
    const LD v[3] = {lanes(f[0]), lanes(f[1]), lanes(f[2])}, rho[3] = {lanes(f[3]), lanes(f[4]), lanes(f[5])};
    const detail::VectorExpTerms<LD> e = exp_coefficients(v);
    LD R[9], t[3];
    detail::identity_plus_hat_terms(v, e.t2, e.a, e.b, R);
    detail::identity_plus_hat_terms_times(v, e.t2, e.b, e.c, rho, t);
    M3 rotation;
    for (int j = 0; j < 3; ++j) rotation.col[j] = C3{{R[3 * j], R[3 * j + 1], R[3 * j + 2]}};
    store_poses(rotation, C3{{t[0], t[1], t[2]}}, o);
  });
}

// SO3d::Log(R) (log_kernels.hpp, rotation_vector on double): Shepperd's scaled quaternion, the
// factor 2 atan2(|v|, w) / |v| (2 / w at |v| = 0), times v. A matrix with a non-finite element
// gives NaN.
HWY_INLINE void log_rotations(const FD (&R)[9], FD (&w)[3]) {
  VD qw, qx, qy, qz;
  const bool ordinary = shepperd_quaternions(DD(), R, detail::kQuaternionCandidatesUnguardedBelowD, qw, qx, qy, qz);
  const VD f = rotation_factors(qx, qy, qz, qw, ordinary);
  const auto finite = all_finite(DD(), R);
  const VD nan = hn::Set(DD(), std::numeric_limits<double>::quiet_NaN());
  w[0] = field(hn::IfThenElse(finite, hn::Mul(f, qx), nan));
  w[1] = field(hn::IfThenElse(finite, hn::Mul(f, qy), nan));
  w[2] = field(hn::IfThenElse(finite, hn::Mul(f, qz), nan));
}

[[gnu::flatten]] void LogRotations(const double* R, double* out, std::size_t n) {
  const IdentityPose identity;
  const double* const in[1] = {R};
  const std::size_t in_stride[1] = {kRotationStride};
  const double* const pad[1] = {identity.f + kPoseR};
  for_each_block(in, in_stride, pad, out, 3, n, [&](const double* const (&at)[1], double* o) KELNA_BLOCK {
    FD f[9], w[3];
    load_fields(at[0], kRotationStride, f);
    log_rotations(f, w);
    store_points(vec(w[0]), vec(w[1]), vec(w[2]), o);
  });
}

// SE3d::Log(T): w = SO3d::Log of the member R, and u = V^-1 t for T's own translation column
// (log_kernels.hpp, log_translation on double): u = (t - 0.5 (w x t)) + c (w x (w x t)) with
// c = (1 - (theta/2) cos(theta/2) / sin(theta/2)) / theta^2 (detail::inverse_c_d), from its series
// below the series angle, theta^2 = w0^2 + (w1^2 + w2^2).
[[gnu::flatten]] void LogPoses(const double* T, double* out, std::size_t n) {
  const IdentityPose identity;
  const double* const in[1] = {T};
  const std::size_t in_stride[1] = {kPoseStride};
  const double* const pad[1] = {identity.f};
  for_each_block(in, in_stride, pad, out, 6, n, [&](const double* const (&at)[1], double* o) KELNA_BLOCK {
    // T's translation column (doubles 12-14), T(3,3), then R (doubles 16-24).
    FD f[13], w[3];
    load_fields(at[0] + kPoseT + 12, kPoseStride, f);
    static_assert(kPoseR == kPoseT + 16, "R follows T");
    const FD R[9] = {f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11], f[12]};
    log_rotations(R, w);
    const LD wl[3] = {lanes(w[0]), lanes(w[1]), lanes(w[2])};
    const LD tl[3] = {lanes(f[0]), lanes(f[1]), lanes(f[2])};
    hn::Mask<DD> series;
    const AngleForms forms = angle_forms(hn::Sqrt(vec(detail::squared_norm(wl[0], wl[1], wl[2]))), series);
    const VD c = hn::IfThenElse(series, vec(detail::inverse_c_series(forms.t2_series)),
                                vec(detail::inverse_c(forms.closed)));
    LD u[3];
    detail::inverse_jacobian_times(wl, tl, lanes(c), u);
    const FD xi[6] = {w[0], w[1], w[2], field(u[0]), field(u[1]), field(u[2])};
    store_fields(xi, o, 6);
  });
}

#endif  // HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128

}  // namespace
}  // namespace HWY_NAMESPACE
}  // namespace KELNA
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace KELNA {

#include "batch_entry-inl.hpp"

}  // namespace KELNA
#endif  // HWY_ONCE
