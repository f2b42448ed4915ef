// The public batch functions that both units (batch.cpp on float, batch_double.cpp on double)
// define alike, on the unit's own scalar. Internal to the library, and no header in the usual
// sense: each unit includes it once, in its HWY_ONCE part inside namespace KELNA, with Scalar,
// RotationType, PoseType and the pose layout (kPoseStride, kPoseR, kPoseTranslation,
// kRotationStride: batch_common.hpp) in scope, and the per-target functions of
// batch_kernels-inl.hpp and the unit (ExpRotations, ExpTwists, LogRotations, LogPoses) defined.

namespace {
HWY_EXPORT(TransformByOne);
HWY_EXPORT(TransformEach);
HWY_EXPORT(ComposePoses);
HWY_EXPORT(ExpRotations);
HWY_EXPORT(ExpTwists);
HWY_EXPORT(LogRotations);
HWY_EXPORT(LogPoses);

// The kernels read and write the public types as arrays of their scalars.
const Scalar* scalars(const void* p) { return static_cast<const Scalar*>(p); }
Scalar* scalars(void* p) { return static_cast<Scalar*>(p); }
}  // namespace

void transform(const PoseType& T, const Eigen::Matrix<Scalar, 3, 1>* p, Eigen::Matrix<Scalar, 3, 1>* out,
               std::size_t n) {
  const Eigen::Matrix<Scalar, 3, 3> R = T.R();
  const Eigen::Matrix<Scalar, 3, 1> t = T.t();
  HWY_DYNAMIC_DISPATCH(TransformByOne)(R.data(), t.data(), scalars(p), scalars(out), n);
}

void transform(const RotationType& R, const Eigen::Matrix<Scalar, 3, 1>* p, Eigen::Matrix<Scalar, 3, 1>* out,
               std::size_t n) {
  const Eigen::Matrix<Scalar, 3, 3> M = R.R();
  HWY_DYNAMIC_DISPATCH(TransformByOne)(M.data(), nullptr, scalars(p), scalars(out), n);
}

void transform(const PoseType* T, const Eigen::Matrix<Scalar, 3, 1>* p, Eigen::Matrix<Scalar, 3, 1>* out,
               std::size_t n) {
  static_assert(kPoseTranslation == kPoseR + 9, "t follows R");
  HWY_DYNAMIC_DISPATCH(TransformEach)(scalars(T), kPoseStride, kPoseR, true, scalars(p), scalars(out), n);
}

void transform(const RotationType* R, const Eigen::Matrix<Scalar, 3, 1>* p, Eigen::Matrix<Scalar, 3, 1>* out,
               std::size_t n) {
  HWY_DYNAMIC_DISPATCH(TransformEach)(scalars(R), kRotationStride, 0, false, scalars(p), scalars(out), n);
}

void compose(const PoseType* a, const PoseType* b, PoseType* out, std::size_t n) {
  HWY_DYNAMIC_DISPATCH(ComposePoses)(scalars(a), scalars(b), scalars(out), n);
}

void Exp(const Eigen::Matrix<Scalar, 3, 1>* w, RotationType* out, std::size_t n) {
  HWY_DYNAMIC_DISPATCH(ExpRotations)(scalars(w), scalars(out), n);
}

void Log(const RotationType* R, Eigen::Matrix<Scalar, 3, 1>* out, std::size_t n) {
  HWY_DYNAMIC_DISPATCH(LogRotations)(scalars(R), scalars(out), n);
}

void Exp(const Eigen::Matrix<Scalar, 6, 1>* xi, PoseType* out, std::size_t n) {
  HWY_DYNAMIC_DISPATCH(ExpTwists)(scalars(xi), scalars(out), n);
}

void Log(const PoseType* T, Eigen::Matrix<Scalar, 6, 1>* out, std::size_t n) {
  HWY_DYNAMIC_DISPATCH(LogPoses)(scalars(T), scalars(out), n);
}
