// No operation of the library touches the heap: every form of the global operator new and
// delete is replaced by a counting one, and every non-printing operation runs over a sweep of
// inputs (zero, the small-angle thresholds, near pi, beyond pi, NaN, infinity) between two
// readings of the counters. Inputs are built and results checked outside that window, so the
// test framework's own allocations are not counted.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "kelna/s2.hpp"
#include "kelna/se3.hpp"
#include "kelna/so3.hpp"

namespace {

// Both counters are constant-initialised, so an operator new that runs during the start-up of
// another translation unit already finds them valid. They are atomic because the replaced
// operators serve every thread of the process.
std::atomic<long> g_allocations{0};
std::atomic<long> g_deallocations{0};

// Draws on malloc, since a new expression here would call itself again. The count rises before the
// attempt, so a request that fails is counted too.
void* allocate(std::size_t size) {
  ++g_allocations;
  // malloc(0) may return null, which would be taken for exhaustion, while operator new must return
  // a non-null pointer even for size 0; hence at least one byte is requested.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
  ++g_allocations;
  // posix_memalign accepts only a power of two that is a multiple of sizeof(void*). With 8-byte
  // pointers, a requested alignment of 4 becomes 8 and one of 64 stays 64.
  const std::size_t a = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
  void* p = nullptr;
  if (posix_memalign(&p, a, size ? size : 1) == 0) return p;
  throw std::bad_alloc();
}

// One function serves the plain and the aligned forms because free accepts memory from both malloc
// and posix_memalign. Deleting null releases nothing and is not counted, so the count stays
// comparable with that of the allocations.
void release(void* p) {
  if (!p) return;
  ++g_deallocations;
  std::free(p);
}

}  // namespace

// Replacements must be global functions with external linkage, so the unnamed namespace is closed
// around them. They apply to the whole program, the test framework included, which is why the
// tests compare differences of the counters and not their totals.
void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
// The nothrow forms report failure as null. The exception has to be caught here, as one leaving a
// noexcept function would terminate the process.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(std::size_t n, std::align_val_t a) { return allocate_aligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocate_aligned(n, a); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  try {
    return allocate_aligned(n, a);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  try {
    return allocate_aligned(n, a);
  } catch (...) {
    return nullptr;
  }
}

void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
// The sized and aligned forms ignore their extra arguments: free needs only the pointer.
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }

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

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Angles on both sides of every threshold, near and at pi, beyond it, and non-finite ones.
constexpr std::array<float, 20> kAngles = {0.0f,   1e-13f, 1e-12f,    1.1e-12f,   1e-11f, 1e-10f, 1.1e-10f,
                                           1e-6f,  9e-4f,  1e-3f,     1.1e-3f,    0.3f,   1.0f,   3.1415f,
                                           3.14159274f, 3.2f, 10.0f, kNaN, kInf, -0.0f};

// Folds a result's bits into a checksum, so that no call can be dropped as unused.
struct Sink {
  std::uint32_t bits = 0;
  template <typename Derived>
  void operator()(const Eigen::MatrixBase<Derived>& m) {
    for (Eigen::Index r = 0; r < m.rows(); ++r)
      for (Eigen::Index c = 0; c < m.cols(); ++c) (*this)(m(r, c));
  }
  void operator()(float x) {
    // Copies the bit pattern instead of converting the value, so NaN and infinity can be folded in
    // as well and -0 counts differently from +0.
    std::uint32_t u;
    std::memcpy(&u, &x, 4);
    // Unsigned arithmetic wraps modulo 2^32, so overflow is well defined. The factor makes the
    // order matter: from 0, the patterns 2 then 5 give 67, while 5 then 2 give 157.
    bits = bits * 31u + u;
  }
  void operator()(double x) { (*this)(static_cast<float>(x)); }
  void operator()(const Eigen::Quaternionf& q) { (*this)(q.coeffs()); }
  void operator()(const SO3& R) { (*this)(R.R()); }
  void operator()(const SE3& T) {
    (*this)(T.T());
    (*this)(T.R());
    (*this)(T.t());
  }
};

// Runs inside the counted window, so it holds no assertion and prints nothing; results leave only
// through the sink. The matrix may be a reflection or hold NaN, and only the absence of heap use
// is tested, not the values.
void run_so3(const Vector3f& w, const Vector3f& v, const Matrix3f& M, Sink& sink) {
  SO3 a(w);
  SO3 b(M);
  SO3 c(a);
  c = b;
  sink(a.R());
  sink(a.matrix());
  // Exercises the writable reference; adding zero leaves the element's value as it was.
  a.ref2R()(0, 0) += 0.0f;
  sink(a * b);
  sink(a * v);
  sink(a * 2.0f);
  sink(a.inverse());
  sink(a.adjoint());
  sink(SO3::hat(w));
  sink(SO3::vee(M));
  c.exp(SO3::hat(w));
  sink(c);
  // Unlike the output of hat, this argument is not skew-symmetric, so exp also runs on a matrix
  // outside its usual domain.
  c.exp(M);
  sink(c);
  sink(SO3::Exp(w));
  sink(SO3::Exp(w, 0.5f));
  sink(SO3::Exp_m3(w, 0.5f));
  double theta = 0.0;
  sink(b.log(&theta));
  sink(theta);
  sink(b.log());
  sink(b.log_vee());
  sink(a.distance(b));
  c.update(v);
  c.updateRhs(w);
  sink(c);
  sink(b.quaternion());
  sink(b.coeffs());
  sink(b.yaw());
  sink(SO3(Eigen::Quaternionf(v(0), w(0), w(1), w(2))));
  sink(b.normalized());
  sink(SO3::Jr(w));
  sink(SO3::Jl(w));
  sink(SO3::Jr_inv(w));
  sink(SO3::Jl_inv(w));
  Matrix3f J_a, J_b;
  sink(SO3::rminus(a, b, &J_a, &J_b));
  sink(J_a);
  sink(J_b);
  sink(SO3::lminus(a, b, &J_a, &J_b));
  sink(J_a);
  sink(J_b);
  sink(SO3::interpolate(a, b, 0.3f));
}

void run_se3(const Vector6f& xi, const Vector3f& p, const Matrix3f& R, const Matrix4f& M, Sink& sink) {
  const Vector3f t = xi.tail<3>();
  SE3 a(R, t);
  // Eigen's constructor from a 4-vector takes the order x, y, z, w, so xi(3) is the scalar part
  // here, whereas the four-scalar constructor in run_so3 takes the scalar first. The quaternion is
  // generally not of unit length.
  SE3 b(Eigen::Quaternionf(Vector4f(xi(0), xi(1), xi(2), xi(3))), t);
  SE3 c(SO3(R), t);
  SE3 d(M);
  SE3 e(xi);
  SE3 f(e);
  f = d;
  sink(a);
  sink(b);
  sink(c);
  sink(e);
  sink(f.T());
  sink(f.matrix());
  // Writes to T directly, so the accessors below run on a pose whose matrix was changed from
  // outside its own operations.
  f.ref2T()(0, 3) += 1.0f;
  sink(f.R());
  sink(f.t());
  sink(f.translation());
  sink(f.so3());
  sink(f.quaternion());
  sink(a * e);
  sink(e * p);
  sink(e * Vector4f(p(0), p(1), p(2), 1.0f));
  sink(e.transform(p));
  sink(d.inverse());
  sink(e.adjoint());
  f.exp(M);
  sink(f);
  // The argument is the object's own matrix, so input and output overlap in this call.
  f.exp(f.ref2T());
  sink(f);
  sink(d.log());
  sink(e.log());
  sink(e.log_vee());
  sink(d.log_vee());
  sink(e.distance(a));
  f.update(xi);
  f.updateRhs(xi);
  sink(f);
  sink(d.normalized());
  sink(SE3::Jr(xi));
  sink(SE3::Jl(xi));
  sink(SE3::Jr_inv(xi));
  sink(SE3::Jl_inv(xi));
  Eigen::Matrix<float, 6, 6> J_a, J_b;
  sink(SE3::rminus(d, e, &J_a, &J_b));
  sink(J_a);
  sink(J_b);
  sink(SE3::lminus(d, e, &J_a, &J_b));
  sink(J_a);
  sink(J_b);
  sink(SE3::interpolate(d, e, 0.3f));
}

void run_s2(const Vector3f& v, const Vector2f& delta, Sink& sink) {
  S2 a(2.0f, v(0), v(1), v(2));
  S2 b(-1.5f, v);
  Matrix3f H;
  Eigen::Matrix<float, 3, 2> B;
  Eigen::Matrix<float, 2, 3> N;
  Eigen::Matrix<float, 3, 2> Mx;
  a.S2_hat(H);
  sink(H);
  a.S2_Bx(B);
  sink(B);
  a.S2_Nx_yy(N);
  sink(N);
  a.S2_Mx(Mx, delta);
  sink(Mx);
  // A zero delta is passed explicitly because the swept one is zero only for some inputs.
  a.S2_Mx(Mx, Vector2f::Zero());
  sink(Mx);
  b.update(delta);
  sink(b.vec);
  sink(KELNA::A_matrix(v));
  sink(b.boxminus(a, &N));
  sink(N);
}

TEST(Alloc, NoOperationAllocates) {
  // Everything the sweep reads is built here, before the counters are read.
  struct Input {
    Vector3f w, v;
    Matrix3f M;
    Matrix4f T;
    Vector6f xi;
    Vector2f delta;
  };
  // Every axis meets every angle: k / 20 picks the axis and k % 20 the angle. For k = 47 that is
  // axis 2 and angle 7, so w = (0, 0, -1e-6).
  std::array<Input, 3 * kAngles.size()> inputs;
  const Vector3f axes[3] = {Vector3f(0.48f, -0.6f, 0.64f), Vector3f(1.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, -1.0f)};
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    Input& in = inputs[k];
    const float angle = kAngles[k % kAngles.size()];
    in.w = axes[k / kAngles.size()] * angle;
    // The offset keeps v away from zero when w is zero, and adding w carries NaN and infinity into
    // the translations and points. On a coordinate axis an infinite angle also gives NaN, since 0
    // * infinity is NaN.
    in.v = Vector3f(0.3f, -1.2f, 2.0f) + in.w;
    in.M = SO3::Exp(in.w).R();
    if (k % 4 == 1) in.M = -in.M;  // half turns, a matrix that is no rotation
    // Runs after the negation and wins where both apply: k = 17 satisfies both tests, so the NaN
    // angle on the first axis gets this finite half turn about x, whose trace is -1.
    if (k % 7 == 3) in.M = Vector3f(1.0f, -1.0f, -1.0f).asDiagonal();
    in.T = Matrix4f::Identity();
    in.T.topLeftCorner<3, 3>() = in.M;
    in.T.topRightCorner<3, 1>() = in.v;
    in.xi << in.w, in.v;
    in.delta = Vector2f(in.w(0), in.w(2));
  }

  Sink sink;
  const long allocations_before = g_allocations.load();
  const long deallocations_before = g_deallocations.load();
  for (const Input& in : inputs) {
    run_so3(in.w, in.v, in.M, sink);
    run_se3(in.xi, in.v, in.M, in.T, sink);
    run_s2(in.v, in.delta, sink);
  }
  // Both differences are taken before the first assertion, because the framework may allocate from
  // there on.
  const long allocations = g_allocations.load() - allocations_before;
  const long deallocations = g_deallocations.load() - deallocations_before;

  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(deallocations, 0);
  // Recording the checksum makes the results observable, so the calls feeding it have to be
  // computed. The mask clears the top bit, so the value fits a non-negative int.
  RecordProperty("checksum", static_cast<int>(sink.bits & 0x7fffffff));
}

// The counters see what they are meant to see: one new and one delete of each kind.
TEST(Alloc, CountersSeeEveryForm) {
  const long before = g_allocations.load(), released = g_deallocations.load();
  // Through volatile pointers, so that the compiler cannot elide the pairs.
  int* volatile one = new int(1);
  delete one;
  int* volatile three = new int[3];
  delete[] three;
  int* volatile quiet = new (std::nothrow) int(2);
  delete quiet;
  // An alignment of 64 exceeds the default one of operator new on common platforms, so these
  // expressions select the std::align_val_t overloads.
  struct alignas(64) Wide {
    float x[16];
  };
  Wide* volatile wide = new Wide();
  delete wide;
  Wide* volatile wides = new Wide[2];
  delete[] wides;
  // Five pairs: a single int, an int array, a nothrow int, one Wide and an array of two. An array
  // counts once, whatever its length.
  EXPECT_EQ(g_allocations.load() - before, 5);
  EXPECT_EQ(g_deallocations.load() - released, 5);
}

}  // namespace
