// The batch functions that both units (batch.cpp on float, batch_double.cpp on double) run alike,
// written once on the unit's own scalar. Internal to the library, and no header in the usual
// sense: each unit includes it inside its per-target namespace, once per target, after defining
//   Scalar (float or double), DS and VS (the Highway tag and vector of Scalar), L, C3 and M3 (the
//   kernels' lane, column and matrix types), FS (FieldOf<DS>: batch_common.hpp), lanes(), vec()
//   and field() from either of the other two, load_points() and store_points() (N interleaved
//   points), load_fields(), load_fields_by_blocks() (a field count that is a multiple of four)
//   and store_fields(), N (the lanes of VS), and RotationType and PoseType
//   (the unit's SO3 and SE3); IdentityPose and the pose layout (kPoseStride, kPoseT, kPoseR,
//   kPoseTranslation, kRotationStride) come from batch_common.hpp.

HWY_INLINE C3 column(const VS& x, const VS& y, const VS& z) { return C3{{lanes(x), lanes(y), lanes(z)}}; }

// for_each_block_of (batch_common.hpp) on this target's N scalars, strides up to a pose's.
template <std::size_t NumIn, class Block>
HWY_INLINE void for_each_block(const Scalar* const (&in)[NumIn], const std::size_t (&in_stride)[NumIn],
                               const Scalar* const (&pad)[NumIn], Scalar* out, std::size_t out_stride,
                               std::size_t n, Block block) {
  for_each_block_of<N, kPoseStride>(in, in_stride, pad, out, out_stride, n, block);
}

// The 3x3 matrix of nine column-major fields.
template <std::size_t K>
HWY_INLINE M3 matrix(const FS (&f)[K]) {
  M3 M;
  for (int j = 0; j < 3; ++j) M.col[j] = C3{{lanes(f[3 * j]), lanes(f[3 * j + 1]), lanes(f[3 * j + 2])}};
  return M;
}

// ---- transform and compose: no libm, the single operations' bits -----------------------------

// Points by one rotation (and translation, unless t is null): R and t broadcast, points loaded
// three-interleaved; product() has Eigen's order R(i,0)*x + (R(i,1)*y + R(i,2)*z).
[[gnu::flatten]] void TransformByOne(const Scalar* R, const Scalar* t, const Scalar* p, Scalar* out, std::size_t n) {
  M3 M;
  for (int j = 0; j < 3; ++j) {
    M.col[j] = column(hn::Set(DS(), R[3 * j]), hn::Set(DS(), R[3 * j + 1]), hn::Set(DS(), R[3 * j + 2]));
  }
  const bool translate = t != nullptr;
  const C3 translation = translate ? column(hn::Set(DS(), t[0]), hn::Set(DS(), t[1]), hn::Set(DS(), t[2])) : C3{};
  const Scalar* const in[1] = {p};
  const std::size_t in_stride[1] = {3};
  const Scalar* const pad[1] = {nullptr};
  for_each_block(in, in_stride, pad, out, 3, n, [&](const Scalar* const (&at)[1], Scalar* o) KELNA_BLOCK {
    VS x, y, z;
    load_points(at[0], x, y, z);
    C3 q = k::product(M, column(x, y, z));
    // A rotation times p adds no translation: adding +0 would turn a -0 into +0.
    if (translate) q = q + translation;
    store_points(vec(q.e[0]), vec(q.e[1]), vec(q.e[2]), o);
  });
}

// One rotation per point: the elements are `stride` scalars apart, each with its 3x3 R at scalar
// r and, when translate, its t right after R.
[[gnu::flatten]] void TransformEach(const Scalar* elements, std::size_t stride, std::size_t r, bool translate,
                                    const Scalar* p, Scalar* out, std::size_t n) {
  const IdentityPose identity;
  const Scalar* const in[2] = {elements, p};
  const std::size_t in_stride[2] = {stride, 3};
  const Scalar* const pad[2] = {stride == kPoseStride ? identity.f : identity.f + kPoseR, nullptr};
  for_each_block(in, in_stride, pad, out, 3, n, [&](const Scalar* const (&at)[2], Scalar* o) KELNA_BLOCK {
    VS x, y, z;
    load_points(at[1], x, y, z);
    C3 q;
    if (translate) {
      FS f[12];  // R, then t
      load_fields_by_blocks(at[0] + r, stride, f);
      q = k::product(matrix(f), column(x, y, z)) + C3{{lanes(f[9]), lanes(f[10]), lanes(f[11])}};
    } else {
      FS f[9];
      load_fields(at[0] + r, stride, f);
      q = k::product(matrix(f), column(x, y, z));
    }
    store_points(vec(q.e[0]), vec(q.e[1]), vec(q.e[2]), o);
  });
}

// a[i] * b[i] from the two T matrices; the result's R and t are the product's blocks.
[[gnu::flatten]] void ComposePoses(const Scalar* a, const Scalar* b, Scalar* out, std::size_t n) {
  using C4 = k::Rows<L, 4>;
  const IdentityPose identity;
  const Scalar* const in[2] = {a, b};
  const std::size_t in_stride[2] = {kPoseStride, kPoseStride};
  const Scalar* const pad[2] = {identity.f, identity.f};
  for_each_block(in, in_stride, pad, out, kPoseStride, n, [&](const Scalar* const (&at)[2], Scalar* o) KELNA_BLOCK {
    FS fa[16], fb[16];
    load_fields_by_blocks(at[0] + kPoseT, kPoseStride, fa);
    load_fields_by_blocks(at[1] + kPoseT, kPoseStride, fb);
    k::Mat4<C4> A, B;
    for (int j = 0; j < 4; ++j) {
      A.col[j] = C4{{lanes(fa[4 * j]), lanes(fa[4 * j + 1]), lanes(fa[4 * j + 2]), lanes(fa[4 * j + 3])}};
      B.col[j] = C4{{lanes(fb[4 * j]), lanes(fb[4 * j + 1]), lanes(fb[4 * j + 2]), lanes(fb[4 * j + 3])}};
    }
    const k::Mat4<C4> P = k::product(A, B);
    FS pose[28];
    for (int j = 0; j < 4; ++j) {
      for (int i = 0; i < 4; ++i) pose[kPoseT + 4 * j + i] = field(P.col[j].e[i]);
    }
    for (int j = 0; j < 3; ++j) {
      for (int i = 0; i < 3; ++i) pose[kPoseR + 3 * j + i] = field(P.col[j].e[i]);
      pose[kPoseTranslation + j] = field(P.col[3].e[j]);
    }
    store_fields(pose, o, kPoseStride);
  });
}

// Writes the pose [R t; 0 0 0 1] (T, then R, then t) for each lane, as the single operations
// store a pose.
HWY_INLINE void store_poses(const M3& R, const C3& t, Scalar* out) {
  const FS zero = field(hn::Zero(DS())), one = field(hn::Set(DS(), Scalar{1}));
  FS pose[28];
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) pose[kPoseT + 4 * j + i] = pose[kPoseR + 3 * j + i] = field(R.col[j].e[i]);
    pose[kPoseT + 4 * j + 3] = zero;
    pose[kPoseT + 12 + j] = pose[kPoseTranslation + j] = field(t.e[j]);
  }
  pose[kPoseT + 15] = one;
  store_fields(pose, out, kPoseStride);
}

// ---- the exponentials and logarithms on the fallback targets ---------------------------------

// SLEEF has no functions for Highway's fallback targets (one lane, or 128 bits emulated): there
// the exponentials and logarithms run the single operations one element at a time.
#if HWY_TARGET == HWY_SCALAR || HWY_TARGET == HWY_EMU128

void ExpRotations(const Scalar* w, Scalar* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const RotationType R = RotationType::Exp(Eigen::Matrix<Scalar, 3, 1>(w[3 * i], w[3 * i + 1], w[3 * i + 2]));
    std::memcpy(out + kRotationStride * i, &R, sizeof R);
  }
}
void ExpTwists(const Scalar* xi, Scalar* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    Eigen::Matrix<Scalar, 6, 1> v;
    std::memcpy(v.data(), xi + 6 * i, sizeof v);
    const PoseType T(v);
    std::memcpy(out + kPoseStride * i, &T, sizeof T);
  }
}
void LogRotations(const Scalar* R, Scalar* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    Eigen::Matrix<Scalar, 3, 3> M;
    std::memcpy(M.data(), R + kRotationStride * i, sizeof M);
    const Eigen::Matrix<Scalar, 3, 1> w = RotationType::Log(RotationType(M));
    std::memcpy(out + 3 * i, w.data(), sizeof w);
  }
}
void LogPoses(const Scalar* T, Scalar* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const Eigen::Matrix<Scalar, 6, 1> xi = PoseType::Log(*reinterpret_cast<const PoseType*>(T + kPoseStride * i));
    std::memcpy(out + 6 * i, xi.data(), sizeof xi);
  }
}

#endif  // HWY_TARGET == HWY_SCALAR || HWY_TARGET == HWY_EMU128
