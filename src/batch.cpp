#include "kelna/batch.hpp"

#include <cstring>

// Each part between HWY_BEFORE_NAMESPACE and HWY_AFTER_NAMESPACE is compiled once per
// instruction set: foreach_target.h includes this file again for every target. SSSE3 is left
// out (an SSSE3-only machine takes the scalar loop); SSE4, AVX2 and AVX-512 remain.
#define HWY_DISABLED_TARGETS HWY_SSSE3
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "batch.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

#ifndef KELNA_BATCH_LAYOUT
#define KELNA_BATCH_LAYOUT
namespace KELNA {
namespace batch_layout {
// The kernels read and write the public types as float arrays. An SE3 holds T (16 floats), then
// R (9), then t (3), possibly followed by padding up to its alignment; an SO3 holds R (9).
constexpr std::size_t kPoseStride = sizeof(SE3) / sizeof(float);
constexpr std::size_t kPoseT = 0;
constexpr std::size_t kPoseR = 16;
constexpr std::size_t kPoseTranslation = 25;
constexpr std::size_t kRotationStride = sizeof(SO3) / sizeof(float);
static_assert(kPoseStride * sizeof(float) == sizeof(SE3) && kPoseStride >= 28,
              "SE3 must be T, R and t, then padding");
static_assert(kRotationStride == 9, "SO3 must be exactly its 3x3 matrix");

// The element that pads a partial last block: the identity pose, for which no kernel divides by
// zero or overflows, so that traps on floating-point exceptions never fire on a filler lane.
struct IdentityPose {
  float f[kPoseStride] = {};
  IdentityPose() {
    for (int i = 0; i < 4; ++i) f[kPoseT + 5 * i] = 1.0f;
    for (int i = 0; i < 3; ++i) f[kPoseR + 4 * i] = 1.0f;
  }
};
}  // namespace batch_layout
}  // namespace KELNA
#endif  // KELNA_BATCH_LAYOUT

HWY_BEFORE_NAMESPACE();
namespace KELNA {
namespace HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;
using namespace batch_layout;

template <class D>
constexpr std::size_t lanes() {
  return hn::MaxLanes(D());
}

// Lane i of out[k] = float k of element i, for the lanes<D>() elements at base, `stride` floats
// apart: a transposition through an aligned buffer, which also serves strides no load instruction
// knows.
template <std::size_t K, class D>
HWY_INLINE void load_fields(D d, const float* base, std::size_t stride, hn::Vec<D> (&out)[K]) {
  constexpr std::size_t N = lanes<D>();
  HWY_ALIGN float buf[K * N];
  for (std::size_t i = 0; i < N; ++i) {
    for (std::size_t k = 0; k < K; ++k) buf[k * N + i] = base[i * stride + k];
  }
  for (std::size_t k = 0; k < K; ++k) out[k] = hn::Load(d, buf + k * N);
}

// The reverse of load_fields.
template <std::size_t K, class D>
HWY_INLINE void store_fields(D d, const hn::Vec<D> (&in)[K], float* base, std::size_t stride) {
  constexpr std::size_t N = lanes<D>();
  HWY_ALIGN float buf[K * N];
  for (std::size_t k = 0; k < K; ++k) hn::Store(in[k], d, buf + k * N);
  for (std::size_t i = 0; i < N; ++i) {
    for (std::size_t k = 0; k < K; ++k) base[i * stride + k] = buf[k * N + i];
  }
}

// Runs block(in..., out) on each full block of lanes<D>() elements, then once on the rest, copied
// into zero-initialised buffers whose unused elements are `pad_in` (inputs) so that no lane
// computes on memory outside the arrays. in_stride[j] and out_stride are in floats.
template <class D, std::size_t NumIn, class Block>
HWY_INLINE void for_each_block(const float* const (&in)[NumIn], const std::size_t (&in_stride)[NumIn],
                               const float* const (&pad_in)[NumIn], float* out, std::size_t out_stride,
                               std::size_t n, Block block) {
  constexpr std::size_t N = lanes<D>();
  std::size_t i = 0;
  for (; i + N <= n; i += N) {
    const float* at[NumIn];
    for (std::size_t j = 0; j < NumIn; ++j) at[j] = in[j] + i * in_stride[j];
    block(at, out + i * out_stride);
  }
  if (i == n) return;
  const std::size_t rest = n - i;
  constexpr std::size_t kMaxStride = kPoseStride;
  HWY_ALIGN float in_buf[NumIn][N * kMaxStride];
  HWY_ALIGN float out_buf[N * kMaxStride];
  const float* at[NumIn];
  for (std::size_t j = 0; j < NumIn; ++j) {
    const std::size_t s = in_stride[j];
    std::memcpy(in_buf[j], in[j] + i * s, rest * s * sizeof(float));
    for (std::size_t e = rest; e < N; ++e) {
      if (pad_in[j] != nullptr) {
        std::memcpy(in_buf[j] + e * s, pad_in[j], s * sizeof(float));
      } else {
        std::memset(in_buf[j] + e * s, 0, s * sizeof(float));
      }
    }
    at[j] = in_buf[j];
  }
  block(at, out_buf);
  std::memcpy(out + i * out_stride, out_buf, rest * out_stride * sizeof(float));
}

// The three rows of M * p for the 3x3 column-major M: M(i,0)*x + (M(i,1)*y + M(i,2)*z), the
// summation order of Eigen's small matrix-vector product.
template <class V>
HWY_INLINE void rotate(const V (&M)[9], V x, V y, V z, V& ox, V& oy, V& oz) {
  ox = hn::Add(hn::Mul(M[0], x), hn::Add(hn::Mul(M[3], y), hn::Mul(M[6], z)));
  oy = hn::Add(hn::Mul(M[1], x), hn::Add(hn::Mul(M[4], y), hn::Mul(M[7], z)));
  oz = hn::Add(hn::Mul(M[2], x), hn::Add(hn::Mul(M[5], y), hn::Mul(M[8], z)));
}

// Points by one rotation (and translation): R and t broadcast, points loaded three-interleaved.
void TransformByOne(const float* R, const float* t, const float* p, float* out, std::size_t n) {
  using D = hn::ScalableTag<float>;
  const D d;
  hn::Vec<D> M[9];
  for (int k = 0; k < 9; ++k) M[k] = hn::Set(d, R[k]);
  const bool translate = t != nullptr;
  const auto t0 = hn::Set(d, translate ? t[0] : 0.0f), t1 = hn::Set(d, translate ? t[1] : 0.0f),
             t2 = hn::Set(d, translate ? t[2] : 0.0f);
  const float* const in[1] = {p};
  const std::size_t in_stride[1] = {3};
  const float* const pad[1] = {nullptr};
  for_each_block<D>(in, in_stride, pad, out, 3, n, [&](const float* const (&at)[1], float* o) {
    hn::Vec<D> x, y, z, ox, oy, oz;
    hn::LoadInterleaved3(d, at[0], x, y, z);
    rotate(M, x, y, z, ox, oy, oz);
    // SO3 * p adds no translation: adding +0.0f would turn a -0.0f into +0.0f.
    if (translate) {
      ox = hn::Add(ox, t0);
      oy = hn::Add(oy, t1);
      oz = hn::Add(oz, t2);
    }
    hn::StoreInterleaved3(ox, oy, oz, d, o);
  });
}

// One rotation per point: the elements at `elements` are `stride` floats apart, each with its
// 3x3 R at float r and, when translate, its t at float t.
void TransformEach(const float* elements, std::size_t stride, std::size_t r, bool translate,
                   std::size_t t, const float* p, float* out, std::size_t n) {
  using D = hn::ScalableTag<float>;
  const D d;
  const IdentityPose identity;
  const float* const in[2] = {elements, p};
  const std::size_t in_stride[2] = {stride, 3};
  // A tail is padded with the identity pose, or with its R block for rotations.
  const float* const pad[2] = {stride == kPoseStride ? identity.f : identity.f + kPoseR, nullptr};
  for_each_block<D>(in, in_stride, pad, out, 3, n, [&](const float* const (&at)[2], float* o) {
    hn::Vec<D> M[9], x, y, z, ox, oy, oz;
    load_fields(d, at[0] + r, stride, M);
    hn::LoadInterleaved3(d, at[1], x, y, z);
    rotate(M, x, y, z, ox, oy, oz);
    if (translate) {
      hn::Vec<D> v[3];
      load_fields(d, at[0] + t, stride, v);
      ox = hn::Add(ox, v[0]);
      oy = hn::Add(oy, v[1]);
      oz = hn::Add(oz, v[2]);
    }
    hn::StoreInterleaved3(ox, oy, oz, d, o);
  });
}

// C = A * B for 4x4 column-major matrices, lane i of C(i,j) = ((A(i,0)*B(0,j) + A(i,1)*B(1,j)) +
// A(i,2)*B(2,j)) + A(i,3)*B(3,j): Eigen's vectorised 4x4 product accumulates one column of A at
// a time in this order.
template <class V>
HWY_INLINE void product4(const V (&A)[16], const V (&B)[16], V (&C)[16]) {
  for (int j = 0; j < 4; ++j) {
    for (int i = 0; i < 4; ++i) {
      V c = hn::Mul(A[i], B[4 * j]);
      for (int k = 1; k < 4; ++k) c = hn::Add(hn::Mul(A[4 * k + i], B[4 * j + k]), c);
      C[4 * j + i] = c;
    }
  }
}

// Writes the pose with the 4x4 matrix T (as SE3(T) does: R and t its blocks) for each lane.
template <class D>
HWY_INLINE void store_poses(D d, const hn::Vec<D> (&T)[16], float* out) {
  hn::Vec<D> pose[28];
  for (int k = 0; k < 16; ++k) pose[kPoseT + k] = T[k];
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) pose[kPoseR + 3 * j + i] = T[4 * j + i];
    pose[kPoseTranslation + j] = T[12 + j];
  }
  store_fields(d, pose, out, kPoseStride);
}

void ComposePoses(const float* a, const float* b, float* out, std::size_t n) {
  using D = hn::ScalableTag<float>;
  const D d;
  const IdentityPose identity;
  const float* const in[2] = {a, b};
  const std::size_t in_stride[2] = {kPoseStride, kPoseStride};
  const float* const pad[2] = {identity.f, identity.f};
  for_each_block<D>(in, in_stride, pad, out, kPoseStride, n, [&](const float* const (&at)[2], float* o) {
    hn::Vec<D> A[16], B[16], C[16];
    load_fields(d, at[0] + kPoseT, kPoseStride, A);
    load_fields(d, at[1] + kPoseT, kPoseStride, B);
    product4(A, B, C);
    store_poses(d, C, o);
  });
}

const char* TargetName() { return hwy::TargetName(HWY_TARGET); }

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
HWY_EXPORT(TargetName);

const float* floats(const void* p) { return static_cast<const float*>(p); }
float* floats(void* p) { return static_cast<float*>(p); }
}  // namespace

void transform(const SE3& T, const Eigen::Matrix<float, 3, 1>* p, Eigen::Matrix<float, 3, 1>* out,
               std::size_t n) {
  const Eigen::Matrix<float, 3, 3> R = T.R();
  const Eigen::Matrix<float, 3, 1> t = T.t();
  HWY_DYNAMIC_DISPATCH(TransformByOne)(R.data(), t.data(), floats(p), floats(out), n);
}

void transform(const SO3& R, const Eigen::Matrix<float, 3, 1>* p, Eigen::Matrix<float, 3, 1>* out,
               std::size_t n) {
  const Eigen::Matrix<float, 3, 3> M = R.R();
  HWY_DYNAMIC_DISPATCH(TransformByOne)(M.data(), nullptr, floats(p), floats(out), n);
}

void transform(const SE3* T, const Eigen::Matrix<float, 3, 1>* p, Eigen::Matrix<float, 3, 1>* out,
               std::size_t n) {
  using namespace batch_layout;
  HWY_DYNAMIC_DISPATCH(TransformEach)(floats(T), kPoseStride, kPoseR, true, kPoseTranslation, floats(p),
                                      floats(out), n);
}

void transform(const SO3* R, const Eigen::Matrix<float, 3, 1>* p, Eigen::Matrix<float, 3, 1>* out,
               std::size_t n) {
  HWY_DYNAMIC_DISPATCH(TransformEach)(floats(R), batch_layout::kRotationStride, 0, false, 0, floats(p),
                                      floats(out), n);
}

void compose(const SE3* a, const SE3* b, SE3* out, std::size_t n) {
  HWY_DYNAMIC_DISPATCH(ComposePoses)(floats(a), floats(b), floats(out), n);
}

const char* batch_instruction_set() { return HWY_DYNAMIC_DISPATCH(TargetName)(); }

}  // namespace KELNA
#endif  // HWY_ONCE
