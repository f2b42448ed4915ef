// Each KELNA_WRITE case writes through an accessor that returns a copy; the accessors return
// const values so that every case fails to compile. KELNA_WRITE=0 reads through the same
// accessors and must compile. Built by tests/CMakeLists.txt (compile_fail.*), never linked.
#include "kelna/se3.hpp"
#include "kelna/so3.hpp"

void touch(KELNA::SE3& T, KELNA::SO3& R, const Eigen::Vector3f& v) {
#if KELNA_WRITE == 0
  auto t = T.t();
  t.x() += 1.0f;
  const float sum = T.R()(0, 0) + T.translation().x() + T.matrix()(3, 3) + R.R()(0, 1) + R.matrix()(1, 1);
  const Eigen::Vector3f moved = T.so3() * v + T.t() + Eigen::Vector3f::Constant(sum);
  static_cast<void>(moved);
#elif KELNA_WRITE == 1
  T.translation() = v;
#elif KELNA_WRITE == 2
  T.t().x() += 1.0f;
#elif KELNA_WRITE == 3
  T.so3() = R;
#elif KELNA_WRITE == 4
  T.R()(0, 1) = 5.0f;
#elif KELNA_WRITE == 5
  T.T().setIdentity();
#elif KELNA_WRITE == 6
  T.matrix()(0, 3) = 1.0f;
#elif KELNA_WRITE == 7
  R.R() = Eigen::Matrix3f::Identity();
#elif KELNA_WRITE == 8
  R.matrix()(0, 0) = 2.0f;
#endif
  static_cast<void>(v);
}
