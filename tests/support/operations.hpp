#pragma once

// Every public operation of kelna (printing to std::cout aside) as one entry of a table, one
// table per group (kSO3Operations, kSE3Operations, kS2Operations, each group's traits in
// groups.hpp pointing at its own) and one of the batch functions, all four in kOperations: a
// name and a function that draws its operands from a Source, runs it, folds the results into a
// Results and checks the guarantees that hold for any input: bits that two paths must share,
// members an operation must leave alone, NaN in and NaN out, and each batch function against
// the loop of its single calls (same bits where the library promises them, tails of every
// length, n = 0, outputs that are their inputs, arrays on every alignment, and no floating-point
// exception that the loop does not raise too). The fuzzer, the thread, the allocation and the
// floating-point-trap tests and the group suite run these tables and no other list. An
// operation whose source still reports trap_domain() after it ran must raise none of kTrapped:
// the fuzzer and test_fpe run those again with the traps on.

#include <algorithm>
#include <array>
#include <cfenv>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>

#include "kelna/batch.hpp"
#include "kelna/s2.hpp"
#include "kelna/se3.hpp"
#include "kelna/so3.hpp"
#include "sources.hpp"

namespace kelna_support {

constexpr double kPi = 3.141592653589793;
constexpr int kTrapped = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

// Eigen's packet products fuse multiply-adds in FMA builds and the batch kernels never do: there
// results agree to rounding, not to the bit.
#if defined(__FMA__)
constexpr bool kExactBuild = false;
#else
constexpr bool kExactBuild = true;
#endif

struct Operation {
  const char* name;
  void (*run)(Source& in, Results& out);
  // Writes text into a string stream, which allocates: the allocation test leaves it out.
  bool writes_text = false;
};

namespace ops {

// Element by element on the bit patterns, -0 differing from 0; a NaN equals any NaN, as the sign
// and payload a NaN carries depend on operand order, which two equal paths need not share.
template <typename A, typename B>
bool same_bits(const Eigen::MatrixBase<A>& a, const Eigen::MatrixBase<B>& b) {
  if (a.rows() != b.rows() || a.cols() != b.cols()) return false;
  for (Eigen::Index c = 0; c < a.cols(); ++c)
    for (Eigen::Index r = 0; r < a.rows(); ++r)
      if (bits(a(r, c)) != bits(b(r, c)) && !(std::isnan(a(r, c)) && std::isnan(b(r, c)))) return false;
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
template <typename A>
bool all_finite(const Eigen::MatrixBase<A>& a) {
  return a.allFinite();
}

inline bool same_pose(const SE3& a, const SE3& b) {
  return same_bits(a.T(), b.T()) && same_bits(a.R(), b.R()) && same_bits(a.t(), b.t());
}
// R and t are T's blocks and T ends in (0, 0, 0, 1) unless `any_bottom_row`.
inline bool consistent(const SE3& pose, bool any_bottom_row = false) {
  const Matrix4f T = pose.T();
  return same_bits(pose.R(), T.topLeftCorner<3, 3>()) && same_bits(pose.t(), T.topRightCorner<3, 1>()) &&
         (any_bottom_row || same_bits(T.row(3), Eigen::RowVector4f(0.0f, 0.0f, 0.0f, 1.0f)));
}

// Runs f on the raised flags of the trapped exceptions, without losing those raised before.
template <typename F>
int flags_raised_by(F f) {
  const int before = std::fetestexcept(kTrapped);
  std::feclearexcept(kTrapped);
  f();
  const int raised = std::fetestexcept(kTrapped);
  // Flags that were set stay set; with traps on none can be (each would have trapped).
  if (const int lost = before & ~raised) std::feraiseexcept(lost);
  return raised;
}

// A batch result against the loop's: bit for bit, or, where the batch takes sine, cosine,
// tangent and arctangent from SLEEF instead of the C library (each within an ulp in double), to
// tol relative to the element's largest magnitude (at least 1): a double ulp apart, a component
// that cancels can change in its last float bits. NaN matches NaN. FMA builds agree to 1e-5.
template <typename T>
bool agree(const T& a, const T& b, float tol) {
  constexpr std::size_t n = data_floats<T>();
  const float* x = floats(a);
  const float* y = floats(b);
  if (!kExactBuild) tol = std::max(tol, 1e-5f);
  float scale = 1.0f;
  for (std::size_t k = 0; k < n; ++k)
    if (std::isfinite(y[k])) scale = std::max(scale, std::fabs(y[k]));
  for (std::size_t k = 0; k < n; ++k) {
    if (bits(x[k]) == bits(y[k]) || (std::isnan(x[k]) && std::isnan(y[k]))) continue;
    if (tol == 0.0f || !std::isfinite(x[k]) || !std::isfinite(y[k]) || !(std::fabs(x[k] - y[k]) <= tol * scale))
      return false;
  }
  return true;
}

// Differences allowed where the batch evaluates with SLEEF: SO3 Exp rounds SLEEF's double sine
// and cosine against glibc's float sincosf; the others differ only by a double ulp of a
// coefficient.
constexpr float kExpRotationTolerance = 2.5e-7f;
constexpr float kDoubleLibmTolerance = 5e-7f;

// An output array filled with a NaN of a payload no operation makes, so that an element the
// batch skips, or one past n it writes, shows.
template <typename T>
class Output {
 public:
  Output(Source& in, std::size_t n) : data_(reinterpret_cast<T*>(storage_) + in.choice(kMaxOffset + 1)), n_(n) {
    for (std::size_t i = 0; i <= n; ++i) new (data_ + i) T(poison());
  }
  T* data() { return data_; }
  T& operator[](std::size_t i) { return data_[i]; }
  // Element n is past the end: still the poison.
  bool guard_intact() const { return std::memcmp(floats(data_[n_]), floats(poison()), data_floats<T>() * 4) == 0; }

  static T poison() {
    float p;
    const std::uint32_t u = 0x7fc0babeu;
    std::memcpy(&p, &u, sizeof p);
    if constexpr (std::is_same<T, SE3>::value) {
      return SE3(Matrix4f(Matrix4f::Constant(p)));
    } else if constexpr (std::is_same<T, SO3>::value) {
      return SO3(Matrix3f(Matrix3f::Constant(p)));
    } else if constexpr (std::is_same<T, Eigen::Quaternionf>::value) {
      return Eigen::Quaternionf(Vector4f(Vector4f::Constant(p)));
    } else {
      return T::Constant(p);
    }
  }

 private:
  alignas(64) unsigned char storage_[(kMaxCount + kMaxOffset + 1) * sizeof(T)];
  T* data_;
  std::size_t n_;
};

// Runs batch(out) and the loop single(i) for i < n, and checks element by element. Called after
// every operand is drawn.
template <typename T>
void append_floats(std::string& text, const char* label, const T& x) {
  char number[24];
  text += label;
  for (std::size_t k = 0; k < data_floats<T>(); ++k) {
    std::snprintf(number, sizeof number, " %a", static_cast<double>(floats(x)[k]));
    text += number;
  }
}

// Runs batch(out) and the loop single(i) for i < n, and checks element by element; a
// disagreement is described with element i of `inputs`. Called after every operand is drawn.
template <typename T, typename In, typename Batch, typename Single>
void batch_against_loop(Source& in, Results& out, std::size_t n, float tol, Output<T>& result, const In* inputs,
                        Batch batch, Single single) {
  Output<T> loop(in, n);
  const int loop_flags = flags_raised_by([&] {
    for (std::size_t i = 0; i < n; ++i) new (&loop[i]) T(single(i));
  });
  const int batch_flags = flags_raised_by([&] { batch(result.data()); });
  // On finite operands; NaN may raise FE_INVALID in one and not the other.
  if (in.finite()) KELNA_SUPPORT_CHECK(out, (batch_flags & ~loop_flags) == 0);
  KELNA_SUPPORT_CHECK(out, result.guard_intact());
  for (std::size_t i = 0; i < n; ++i) {
    if (agree(result[i], loop[i], tol)) continue;
    if (!out.failure()) {
      std::string text = "element " + std::to_string(i) + " of " + std::to_string(n) + ":";
      append_floats(text, "\n  input", inputs[i]);
      append_floats(text, "\n  batch", result[i]);
      append_floats(text, "\n  loop ", loop[i]);
      out.describe(text);
    }
    KELNA_SUPPORT_CHECK(out, agree(result[i], loop[i], tol));
    break;
  }
  out.add(result.data(), n);
}

inline void add_text(Results& out, const std::string& text) {
  KELNA_SUPPORT_CHECK(out, !text.empty());
  for (const char c : text) out.add(static_cast<float>(c));
}

inline void check_log(const SO3& rotation, Results& out) {
  double theta = -1.0;
  const Matrix3f W = rotation.log(&theta);
  KELNA_SUPPORT_CHECK(out, std::isnan(theta) || (theta >= 0.0 && theta <= kPi));
  KELNA_SUPPORT_CHECK(out, same_bits(rotation.log(), W));
  const Vector3f w = rotation.log_vee();
  KELNA_SUPPORT_CHECK(out, same_bits(w, SO3::vee(W)));
  if (!all_finite(rotation.R())) KELNA_SUPPORT_CHECK(out, std::isnan(theta) && all_nan(w));
  out.add(W);
  out.add(theta);
}

// An operation with two optional Jacobian outputs gives the same value and the same Jacobians
// whichever of the pointers are null.
template <typename JA, typename JB, typename F>
void check_optional_jacobians(Results& out, F f) {
  JA J_a;
  JB J_b;
  const auto value = f(&J_a, &J_b);
  KELNA_SUPPORT_CHECK(out, same_bits(f(nullptr, nullptr), value));
  JA J_a_only;
  KELNA_SUPPORT_CHECK(out, same_bits(f(&J_a_only, nullptr), value) && same_bits(J_a_only, J_a));
  JB J_b_only;
  KELNA_SUPPORT_CHECK(out, same_bits(f(nullptr, &J_b_only), value) && same_bits(J_b_only, J_b));
  out.add(value);
  out.add(J_a);
  out.add(J_b);
}

}  // namespace ops
#define KS_CHECK(cond) KELNA_SUPPORT_CHECK(out, cond)

// clang-format off
inline constexpr Operation kSO3Operations[] = {
{"SO3(M)", [](Source& in, Results& out) {
  const Matrix3f& M = in.matrix3();
  const SO3 R(M);
  KS_CHECK(ops::same_bits(R.R(), M));
  const Matrix3f& N = in.matrix3();
  KS_CHECK(ops::same_bits(SO3(M * N).R(), Matrix3f(M * N)));
  out.add(R);
}},
{"SO3(w)", [](Source& in, Results& out) {
  const Vector3f& w = in.vector3();
  const SO3 R(w);
  KS_CHECK(ops::same_bits(SO3(Vector3f::Map(w.data())).R(), R.R()));
  out.add(R);
}},
{"SO3 copy and assignment", [](Source& in, Results& out) {
  const SO3& R = in.so3();
  const SO3 copy(R);
  KS_CHECK(ops::same_bits(copy.R(), R.R()));
  SO3 other(in.matrix3());
  other = R;
  KS_CHECK(ops::same_bits(other.R(), R.R()));
  const SO3& alias = other;
  other = alias;
  KS_CHECK(ops::same_bits(other.R(), R.R()));
  out.add(other);
}},
{"SO3 R, matrix, ref2R", [](Source& in, Results& out) {
  const SO3& R = in.so3();
  KS_CHECK(ops::same_bits(R.matrix(), R.R()));
  SO3 written(R);
  const unsigned k = in.choice(9);
  const float value = in.scalar();
  written.ref2R()(k) = value;
  KS_CHECK(bits(written.R()(k)) == bits(value));
  out.add(written);
}},
{"SO3 * SO3", [](Source& in, Results& out) {
  const SO3& a = in.so3();
  const SO3& b = in.so3();
  out.add(a * b);
}},
{"SO3 * vector", [](Source& in, Results& out) {
  const SO3& R = in.so3();
  const Vector3f& p = in.vector3();
  const Vector3f q = R * p;
  KS_CHECK(ops::same_bits(R * Vector3f::Map(p.data()), q));
  out.add(q);
}},
{"SO3 * scalar", [](Source& in, Results& out) {
  const SO3& R = in.so3();
  out.add(R * in.scalar());
}},
{"SO3::inverse, adjoint", [](Source& in, Results& out) {
  const SO3& R = in.so3();
  const SO3 inverse = R.inverse();
  KS_CHECK(ops::same_bits(inverse.R(), R.R().transpose()));
  KS_CHECK(ops::same_bits(R.adjoint(), inverse.R()));
  out.add(inverse);
}},
{"SO3::hat, vee", [](Source& in, Results& out) {
  const Vector3f& v = in.vector3();
  const Matrix3f H = SO3::hat(v);
  KS_CHECK(ops::same_bits(SO3::vee(H), v));
  out.add(H);
  out.add(SO3::vee(in.matrix3()));
}},
{"SO3::exp", [](Source& in, Results& out) {
  const Matrix3f Omega = in.choice(2) ? SO3::hat(in.vector3()) : in.matrix3();
  // The old R is not read.
  SO3 a(in.matrix3()), b(in.so3());
  a.exp(Omega);
  b.exp(Omega);
  KS_CHECK(ops::same_bits(a.R(), b.R()));
  out.add(a);
}},
{"SO3::Exp(w)", [](Source& in, Results& out) {
  const Vector3f& w = in.vector3();
  const SO3 R = SO3::Exp(w);
  if (ops::has_nan(w)) KS_CHECK(ops::all_nan(R.R()));
  out.add(R);
  ops::check_log(R, out);
}},
{"SO3::Exp(w, dt)", [](Source& in, Results& out) {
  const Vector3f& w = in.vector3();
  const float dt = in.scalar();
  const SO3 R = SO3::Exp(w, dt);
  if (ops::has_nan(w)) KS_CHECK(ops::all_nan(R.R()));
  out.add(R);
  ops::check_log(R, out);
}},
{"SO3::Exp_m3", [](Source& in, Results& out) {
  const Vector3f& w = in.vector3();
  out.add(SO3::Exp_m3(w, in.scalar()));
}},
{"SO3::log, log_vee", [](Source& in, Results& out) { ops::check_log(in.so3(), out); }},
{"SO3::distance", [](Source& in, Results& out) {
  const SO3& a = in.so3();
  const float d = a.distance(in.so3());
  KS_CHECK(!(d < 0.0f));
  out.add(d);
}},
{"SO3::Log", [](Source& in, Results& out) {
  const SO3& R = in.so3();
  const Vector3f w = SO3::Log(R);
  if (!ops::all_finite(R.R())) KS_CHECK(ops::all_nan(w));
  out.add(w);
}},
{"SO3::update, updateRhs", [](Source& in, Results& out) {
  SO3 R(in.so3());
  R.update(in.vector3());
  R.updateRhs(in.vector3());
  out.add(R);
}},
{"SO3 quaternion, coeffs, yaw, SO3(q)", [](Source& in, Results& out) {
  const SO3& R = in.so3();
  out.add(R.quaternion());
  out.add(R.coeffs());
  const float yaw = R.yaw();
  KS_CHECK(!(std::fabs(yaw) > static_cast<float>(kPi)));
  out.add(yaw);
  out.add(SO3(in.quaternion()));
}},
{"SO3::normalized", [](Source& in, Results& out) {
  const SO3& R = in.so3();
  const SO3 N = R.normalized();
  if (!ops::all_finite(R.R())) KS_CHECK(ops::all_nan(N.R()));
  else KS_CHECK(std::fabs(N.R().cast<double>().determinant() - 1.0) < 1e-5);
  out.add(N);
}},
{"SO3::Jr, Jl, Jr_inv, Jl_inv", [](Source& in, Results& out) {
  const Vector3f& w = in.vector3();
  const Matrix3f Jr = SO3::Jr(w);
  KS_CHECK(ops::same_bits(SO3::Jl(-w), Jr));
  out.add(Jr);
  out.add(SO3::Jl(w));
  out.add(SO3::Jr_inv(w));
  out.add(SO3::Jl_inv(w));
}},
{"SO3::rminus", [](Source& in, Results& out) {
  const SO3& a = in.so3();
  const SO3& b = in.so3();
  ops::check_optional_jacobians<Matrix3f, Matrix3f>(out, [&](Matrix3f* J_a, Matrix3f* J_b) {
    return SO3::rminus(a, b, J_a, J_b);
  });
}},
{"SO3::lminus", [](Source& in, Results& out) {
  const SO3& a = in.so3();
  const SO3& b = in.so3();
  ops::check_optional_jacobians<Matrix3f, Matrix3f>(out, [&](Matrix3f* J_a, Matrix3f* J_b) {
    return SO3::lminus(a, b, J_a, J_b);
  });
}},
{"SO3::interpolate", [](Source& in, Results& out) {
  const SO3& a = in.so3();
  const SO3& b = in.so3();
  out.add(SO3::interpolate(a, b, in.scalar()));
}},
{"SO3::Identity", [](Source&, Results& out) {
  KS_CHECK(ops::same_bits(SO3::Identity().R(), Matrix3f::Identity()));
  out.add(SO3::Identity());
}},
{"SO3::act", [](Source& in, Results& out) {
  const SO3& R = in.so3();
  const Vector3f& p = in.vector3();
  Matrix3f J_p;
  KS_CHECK(ops::same_bits(R.act(p, nullptr, &J_p), R * p) && ops::same_bits(J_p, R.R()));
  ops::check_optional_jacobians<Matrix3f, Matrix3f>(out, [&](Matrix3f* J_R, Matrix3f* J) { return R.act(p, J_R, J); });
}},
{"SO3::compose", [](Source& in, Results& out) {
  const SO3& a = in.so3();
  const SO3& b = in.so3();
  Matrix3f J_b;
  KS_CHECK(ops::same_bits(SO3::compose(a, b, nullptr, &J_b).R(), (a * b).R()));
  KS_CHECK(ops::same_bits(J_b, Matrix3f::Identity()));
  ops::check_optional_jacobians<Matrix3f, Matrix3f>(out, [&](Matrix3f* J_a, Matrix3f* J) {
    return SO3::compose(a, b, J_a, J).R();
  });
}},
{"SO3::inverse(J)", [](Source& in, Results& out) {
  const SO3& R = in.so3();
  Matrix3f J;
  const SO3 inverse = R.inverse(&J);
  KS_CHECK(ops::same_bits(inverse.R(), R.inverse().R()) && ops::same_bits(R.inverse(nullptr).R(), inverse.R()));
  KS_CHECK(ops::same_bits(J, Matrix3f(-R.R())));
  out.add(inverse);
  out.add(J);
}},
{"SO3::between", [](Source& in, Results& out) {
  const SO3& a = in.so3();
  const SO3& b = in.so3();
  Matrix3f J_b;
  KS_CHECK(ops::same_bits(SO3::between(a, b, nullptr, &J_b).R(), (a.inverse() * b).R()));
  KS_CHECK(ops::same_bits(J_b, Matrix3f::Identity()));
  ops::check_optional_jacobians<Matrix3f, Matrix3f>(out, [&](Matrix3f* J_a, Matrix3f* J) {
    return SO3::between(a, b, J_a, J).R();
  });
}},
{"SO3 operator<<", [](Source& in, Results& out) {
  std::ostringstream text;
  text << in.so3();
  ops::add_text(out, text.str());
}, true},
};

inline constexpr Operation kSE3Operations[] = {
{"SE3(R, t)", [](Source& in, Results& out) {
  const Matrix3f& R = in.matrix3();
  const SE3 T(R, in.vector3());
  KS_CHECK(ops::consistent(T) && ops::same_bits(T.R(), R));
  out.add(T);
}},
{"SE3(q, t)", [](Source& in, Results& out) {
  const Eigen::Quaternionf& q = in.quaternion();
  const SE3 T(q, in.vector3());
  KS_CHECK(ops::consistent(T) && ops::same_bits(T.R(), SO3(q).R()));
  out.add(T);
}},
{"SE3(SO3, t)", [](Source& in, Results& out) {
  const SO3& R = in.so3();
  const SE3 T(R, in.vector3());
  KS_CHECK(ops::consistent(T) && ops::same_bits(T.R(), R.R()));
  out.add(T);
}},
{"SE3(M)", [](Source& in, Results& out) {
  const Matrix4f& M = in.matrix4();
  const SE3 T(M);
  KS_CHECK(ops::consistent(T, true) && ops::same_bits(T.T(), M));
  const Matrix4f& N = in.matrix4();
  KS_CHECK(ops::same_pose(SE3(M * N), SE3(Matrix4f(M * N))));
  out.add(T);
}},
{"SE3(xi), SE3::Exp", [](Source& in, Results& out) {
  const Vector6f& xi = in.vector6();
  const SE3 T(xi);
  KS_CHECK(ops::consistent(T));
  KS_CHECK(ops::same_pose(SE3::Exp(xi), T) && ops::same_pose(SE3(Vector6f::Map(xi.data())), T));
  out.add(T);
}},
{"SE3 copy and assignment", [](Source& in, Results& out) {
  const SE3& T = in.se3();
  const SE3 copy(T);
  KS_CHECK(ops::same_pose(copy, T));
  SE3 other(in.vector6());
  other = T;
  KS_CHECK(ops::same_pose(other, T));
  const SE3& alias = other;
  other = alias;
  KS_CHECK(ops::same_pose(other, T));
  out.add(other);
}},
{"SE3 accessors", [](Source& in, Results& out) {
  const SE3& T = in.se3();
  KS_CHECK(ops::same_bits(T.matrix(), T.T()));
  KS_CHECK(ops::same_bits(T.translation(), T.t()));
  KS_CHECK(ops::same_bits(T.so3().R(), T.R()));
  out.add(T.quaternion());
  KS_CHECK(ops::same_bits(T.quaternion().coeffs(), T.so3().quaternion().coeffs()));
}},
{"SE3 ref2T", [](Source& in, Results& out) {
  // A write through ref2T() changes T alone, copies keep the divergence, and every operation
  // that rebuilds the pose makes R and t T's blocks again.
  SE3 T(in.se3());
  const Matrix3f R = T.R();
  const Vector3f t = T.t();
  const unsigned k = in.choice(16);
  const float value = in.scalar();
  T.ref2T()(k) = value;
  KS_CHECK(bits(T.T()(k)) == bits(value) && ops::same_bits(T.R(), R) && ops::same_bits(T.t(), t));
  const SE3 copy(T);
  KS_CHECK(ops::same_pose(copy, T));
  // update() and updateRhs() multiply T as it is, bottom row included.
  const unsigned rebuild = in.choice(4);
  switch (rebuild) {
    case 0: T = SE3(in.vector6()); break;
    case 1: T.exp(in.matrix4()); break;
    case 2: T.update(in.vector6()); break;
    default: T.updateRhs(in.vector6()); break;
  }
  KS_CHECK(ops::consistent(T, rebuild >= 2));
  out.add(T);
}},
{"SE3 * SE3", [](Source& in, Results& out) {
  const SE3& a = in.se3();
  const SE3& b = in.se3();
  const SE3 ab = a * b;
  // With FMA, Eigen's product fuses and the library's never does.
  KS_CHECK(ops::consistent(ab, true) && (!kExactBuild || ops::same_bits(ab.T(), Matrix4f(a.T() * b.T()))));
  out.add(ab);
}},
{"SE3 * vector, transform", [](Source& in, Results& out) {
  const SE3& T = in.se3();
  const Vector3f& p = in.vector3();
  const Vector3f q = T.transform(p);
  KS_CHECK(ops::same_bits(T * p, q) && ops::same_bits(T * Vector3f::Map(p.data()), q));
  const Vector4f& v = in.vector4();
  const Vector4f Tv = T * v;
  KS_CHECK(ops::same_bits(T * Vector4f::Map(v.data()), Tv));
  out.add(q);
  out.add(Tv);
}},
{"SE3::inverse", [](Source& in, Results& out) {
  const SE3 inverse = in.se3().inverse();
  KS_CHECK(ops::consistent(inverse));
  out.add(inverse);
}},
{"SE3::adjoint", [](Source& in, Results& out) { out.add(in.se3().adjoint()); }},
{"SE3::exp", [](Source& in, Results& out) {
  // exp() of the pose's own T gives what exp() of a copy of that T gives.
  SE3 T(in.se3());
  SE3 twin(T);
  const Matrix4f M = T.T();
  twin.exp(M);
  T.exp(T.ref2T());
  KS_CHECK(ops::consistent(T) && ops::same_pose(T, twin));
  T.exp(in.matrix4());
  KS_CHECK(ops::consistent(T));
  out.add(T);
}},
{"SE3::log, log_vee", [](Source& in, Results& out) {
  const SE3& T = in.se3();
  const Matrix4f L = T.log();
  KS_CHECK(ops::same_bits(L.row(3), Eigen::RowVector4f::Zero()));
  Vector6f xi;
  xi << -L(1, 2), L(0, 2), -L(0, 1), L(0, 3), L(1, 3), L(2, 3);
  KS_CHECK(ops::same_bits(T.log_vee(), xi));
  out.add(L);
}},
{"SE3::Log", [](Source& in, Results& out) {
  const SE3& T = in.se3();
  const Vector6f xi = SE3::Log(T);
  if (!ops::all_finite(T.R())) KS_CHECK(ops::all_nan(xi));
  out.add(xi);
}},
{"SE3::distance", [](Source& in, Results& out) {
  const SE3& a = in.se3();
  const double d = a.distance(in.se3());
  KS_CHECK(!(d < 0.0));
  out.add(d);
}},
{"SE3::update, updateRhs", [](Source& in, Results& out) {
  SE3 T(in.se3());
  T.update(in.vector6());
  KS_CHECK(ops::consistent(T, true));
  T.updateRhs(in.vector6());
  KS_CHECK(ops::consistent(T, true));
  out.add(T);
}},
{"SE3::normalized", [](Source& in, Results& out) {
  const SE3& T = in.se3();
  const SE3 N = T.normalized();
  KS_CHECK(ops::consistent(N) && ops::same_bits(N.t(), T.t()));
  if (!ops::all_finite(T.R())) KS_CHECK(ops::all_nan(N.R()));
  else KS_CHECK(std::fabs(N.R().cast<double>().determinant() - 1.0) < 1e-5);
  out.add(N);
}},
{"SE3::Jr, Jl, Jr_inv, Jl_inv", [](Source& in, Results& out) {
  const Vector6f& xi = in.vector6();
  out.add(SE3::Jr(xi));
  out.add(SE3::Jl(xi));
  out.add(SE3::Jr_inv(xi));
  out.add(SE3::Jl_inv(xi));
}},
{"SE3::rminus", [](Source& in, Results& out) {
  const SE3& a = in.se3();
  const SE3& b = in.se3();
  ops::check_optional_jacobians<Matrix6f, Matrix6f>(out, [&](Matrix6f* J_a, Matrix6f* J_b) {
    return SE3::rminus(a, b, J_a, J_b);
  });
}},
{"SE3::lminus", [](Source& in, Results& out) {
  const SE3& a = in.se3();
  const SE3& b = in.se3();
  ops::check_optional_jacobians<Matrix6f, Matrix6f>(out, [&](Matrix6f* J_a, Matrix6f* J_b) {
    return SE3::lminus(a, b, J_a, J_b);
  });
}},
{"SE3::interpolate", [](Source& in, Results& out) {
  const SE3& a = in.se3();
  const SE3& b = in.se3();
  const SE3 T = SE3::interpolate(a, b, in.scalar());
  KS_CHECK(ops::consistent(T, true));
  out.add(T);
}},
{"SE3::Identity", [](Source&, Results& out) {
  KS_CHECK(ops::same_pose(SE3::Identity(), SE3(Matrix3f(Matrix3f::Identity()), Vector3f(Vector3f::Zero()))));
  out.add(SE3::Identity());
}},
{"SE3::act", [](Source& in, Results& out) {
  const SE3& T = in.se3();
  const Vector3f& p = in.vector3();
  Matrix3f J_p;
  KS_CHECK(ops::same_bits(T.act(p, nullptr, &J_p), T.transform(p)) && ops::same_bits(J_p, T.R()));
  using J36 = Eigen::Matrix<float, 3, 6>;
  ops::check_optional_jacobians<J36, Matrix3f>(out, [&](J36* J_T, Matrix3f* J) { return T.act(p, J_T, J); });
}},
{"SE3::compose", [](Source& in, Results& out) {
  const SE3& a = in.se3();
  const SE3& b = in.se3();
  Matrix6f J_b;
  const SE3 ab = SE3::compose(a, b, nullptr, &J_b);
  KS_CHECK(ops::same_pose(ab, a * b) && ops::same_bits(J_b, Matrix6f::Identity()));
  ops::check_optional_jacobians<Matrix6f, Matrix6f>(out, [&](Matrix6f* J_a, Matrix6f* J) {
    return SE3::compose(a, b, J_a, J).T();
  });
}},
{"SE3::inverse(J)", [](Source& in, Results& out) {
  const SE3& T = in.se3();
  Matrix6f J;
  const SE3 inverse = T.inverse(&J);
  KS_CHECK(ops::same_pose(inverse, T.inverse()) && ops::same_pose(T.inverse(nullptr), inverse));
  KS_CHECK(ops::same_bits(J, Matrix6f(-T.adjoint())));
  out.add(inverse);
  out.add(J);
}},
{"SE3::between", [](Source& in, Results& out) {
  const SE3& a = in.se3();
  const SE3& b = in.se3();
  Matrix6f J_b;
  const SE3 c = SE3::between(a, b, nullptr, &J_b);
  KS_CHECK(ops::same_pose(c, a.inverse() * b) && ops::same_bits(J_b, Matrix6f::Identity()));
  ops::check_optional_jacobians<Matrix6f, Matrix6f>(out, [&](Matrix6f* J_a, Matrix6f* J) {
    return SE3::between(a, b, J_a, J).T();
  });
}},
{"SE3 operator<<", [](Source& in, Results& out) {
  std::ostringstream text;
  text << in.se3();
  ops::add_text(out, text.str());
}, true},
};

// S2 and A_matrix, which S2_Mx is built on.
inline constexpr Operation kS2Operations[] = {
{"S2(length, x, y, z), S2(length, v)", [](Source& in, Results& out) {
  const float length = in.scalar();
  const Vector3f& v = in.vector3();
  const S2 a(length, v.x(), v.y(), v.z());
  const S2 b(length, v);
  KS_CHECK(bits(a.length) == bits(length) && ops::same_bits(a.vec, b.vec) && bits(b.length) == bits(length));
  out.add(a);
}},
{"S2 copy and assignment", [](Source& in, Results& out) {
  const S2& s = in.s2();
  const S2 copy(s);
  S2 other(in.s2());
  other = s;
  KS_CHECK(ops::same_bits(copy.vec, s.vec) && bits(copy.length) == bits(s.length));
  KS_CHECK(ops::same_bits(other.vec, s.vec) && bits(other.length) == bits(s.length));
  out.add(other);
}},
{"S2_hat, S2_Bx, S2_Nx_yy, S2_Mx", [](Source& in, Results& out) {
  // Not declared const, but they only read the point: the point may be shared.
  S2& s = in.s2();
  const Vector3f vec = s.vec;
  const float length = s.length;
  // N divides by the length twice: infinite for a length near zero.
  in.leave_trap_domain_if(!(std::fabs(length) >= 1e-18f));
  Matrix3f H;
  s.S2_hat(H);
  KS_CHECK(ops::same_bits(H, SO3::hat(vec)));
  Eigen::Matrix<float, 3, 2> B, M;
  s.S2_Bx(B);
  Eigen::Matrix<float, 2, 3> N;
  s.S2_Nx_yy(N);
  s.S2_Mx(M, in.vector2());
  KS_CHECK(ops::same_bits(s.vec, vec) && bits(s.length) == bits(length));
  out.add(B);
  out.add(N);
  out.add(M);
}},
{"S2::update", [](Source& in, Results& out) {
  S2 s(in.s2());
  const float length = s.length;
  s.update(in.vector2());
  KS_CHECK(bits(s.length) == bits(length));
  out.add(s);
}},
{"S2::boxminus", [](Source& in, Results& out) {
  const S2& a = in.s2();
  const S2& b = in.s2();
  // J grows as 1/(pi - angle) and as 1/|vec|: infinite for opposite directions or a vec near 0.
  in.leave_trap_domain_if(!(std::fabs(a.length) >= 1e-18f));
  const Eigen::Vector3d u = a.vec.cast<double>(), v = b.vec.cast<double>();
  in.leave_trap_domain_if(u.cross(v).norm() <= 1e-12 * u.norm() * v.norm() && u.dot(v) < 0.0);
  Eigen::Matrix<float, 2, 3> J;
  const Vector2f delta = a.boxminus(b, &J);
  KS_CHECK(ops::same_bits(a.boxminus(b), delta));
  // A zero point has no direction to compare, in either order.
  if (u.squaredNorm() == 0.0 || v.squaredNorm() == 0.0)
    KS_CHECK(delta.isZero(0.0f) && J.isZero(0.0f) && b.boxminus(a).isZero(0.0f));
  out.add(delta);
  out.add(J);
}},
{"S2 operator<<", [](Source& in, Results& out) {
  std::ostringstream text;
  text << in.s2();
  const std::string line = text.str();
  KS_CHECK(line.find('\n') == std::string::npos);
  ops::add_text(out, line);
}, true},
{"A_matrix", [](Source& in, Results& out) { out.add(KELNA::A_matrix(in.vector3())); }},
};

// The batch functions, each against the loop of its single calls.
inline constexpr Operation kBatchOperations[] = {
{"transform(SE3, points)", [](Source& in, Results& out) {
  const SE3& T = in.se3();
  const std::size_t n = in.count();
  const Vector3f* p = in.vector3s(n);
  ops::Output<Vector3f> q(in, n);
  const bool in_place = in.choice(2);
  if (in_place) std::copy(p, p + n, q.data());
  ops::batch_against_loop(in, out, n, 0.0f, q, p, [&](Vector3f* o) { KELNA::transform(T, in_place ? o : p, o, n); },
                          [&](std::size_t i) { return T.transform(p[i]); });
}},
{"transform(SO3, points)", [](Source& in, Results& out) {
  const SO3& R = in.so3();
  const std::size_t n = in.count();
  const Vector3f* p = in.vector3s(n);
  ops::Output<Vector3f> q(in, n);
  const bool in_place = in.choice(2);
  if (in_place) std::copy(p, p + n, q.data());
  ops::batch_against_loop(in, out, n, 0.0f, q, p, [&](Vector3f* o) { KELNA::transform(R, in_place ? o : p, o, n); },
                          [&](std::size_t i) { return Vector3f(R * p[i]); });
}},
{"transform(SE3 array, points)", [](Source& in, Results& out) {
  const std::size_t n = in.count();
  const SE3* T = in.se3s(n);
  const Vector3f* p = in.vector3s(n);
  ops::Output<Vector3f> q(in, n);
  const bool in_place = in.choice(2);
  if (in_place) std::copy(p, p + n, q.data());
  ops::batch_against_loop(in, out, n, 0.0f, q, T, [&](Vector3f* o) { KELNA::transform(T, in_place ? o : p, o, n); },
                          [&](std::size_t i) { return T[i].transform(p[i]); });
}},
{"transform(SO3 array, points)", [](Source& in, Results& out) {
  const std::size_t n = in.count();
  const SO3* R = in.so3s(n);
  const Vector3f* p = in.vector3s(n);
  ops::Output<Vector3f> q(in, n);
  const bool in_place = in.choice(2);
  if (in_place) std::copy(p, p + n, q.data());
  ops::batch_against_loop(in, out, n, 0.0f, q, R, [&](Vector3f* o) { KELNA::transform(R, in_place ? o : p, o, n); },
                          [&](std::size_t i) { return Vector3f(R[i] * p[i]); });
}},
{"compose", [](Source& in, Results& out) {
  const std::size_t n = in.count();
  const SE3* a = in.se3s(n);
  const SE3* b = in.se3s(n);
  ops::Output<SE3> ab(in, n);
  // Into a fresh array, or in place of a, of b, or of both (the square of each pose).
  const unsigned mode = in.choice(4);
  const SE3* first = mode == 3 ? b : a;
  if (mode != 0) std::copy(mode == 1 ? a : b, (mode == 1 ? a : b) + n, ab.data());
  ops::batch_against_loop(in, out, n, 0.0f, ab, a, [&](SE3* o) {
    KELNA::compose(mode == 0 || mode == 2 ? a : o, mode == 0 || mode == 1 ? b : o, o, n);
  }, [&](std::size_t i) { return SE3(first[i] * b[i]); });
}},
{"Exp(rotation vectors)", [](Source& in, Results& out) {
  const std::size_t n = in.count();
  const Vector3f* w = in.vector3s(n);
  ops::Output<SO3> R(in, n);
  ops::batch_against_loop(in, out, n, ops::kExpRotationTolerance, R, w, [&](SO3* o) { KELNA::Exp(w, o, n); },
                          [&](std::size_t i) { return SO3::Exp(w[i]); });
}},
{"Log(rotations)", [](Source& in, Results& out) {
  const std::size_t n = in.count();
  const SO3* R = in.so3s(n);
  ops::Output<Vector3f> w(in, n);
  ops::batch_against_loop(in, out, n, ops::kDoubleLibmTolerance, w, R, [&](Vector3f* o) { KELNA::Log(R, o, n); },
                          [&](std::size_t i) { return Vector3f(SO3::Log(R[i])); });
}},
{"Exp(twists)", [](Source& in, Results& out) {
  const std::size_t n = in.count();
  const Vector6f* xi = in.vector6s(n);
  ops::Output<SE3> T(in, n);
  ops::batch_against_loop(in, out, n, ops::kDoubleLibmTolerance, T, xi, [&](SE3* o) { KELNA::Exp(xi, o, n); },
                          [&](std::size_t i) { return SE3::Exp(xi[i]); });
}},
{"Log(poses)", [](Source& in, Results& out) {
  const std::size_t n = in.count();
  const SE3* T = in.se3s(n);
  ops::Output<Vector6f> xi(in, n);
  ops::batch_against_loop(in, out, n, ops::kDoubleLibmTolerance, xi, T, [&](Vector6f* o) { KELNA::Log(T, o, n); },
                          [&](std::size_t i) { return Vector6f(SE3::Log(T[i])); });
}},
{"quaternion(rotations)", [](Source& in, Results& out) {
  const std::size_t n = in.count();
  const SO3* R = in.so3s(n);
  ops::Output<Eigen::Quaternionf> q(in, n);
  ops::batch_against_loop(in, out, n, 0.0f, q, R, [&](Eigen::Quaternionf* o) { KELNA::quaternion(R, o, n); },
                          [&](std::size_t i) { return R[i].quaternion(); });
}},
{"quaternion(poses)", [](Source& in, Results& out) {
  const std::size_t n = in.count();
  const SE3* T = in.se3s(n);
  ops::Output<Eigen::Quaternionf> q(in, n);
  ops::batch_against_loop(in, out, n, 0.0f, q, T, [&](Eigen::Quaternionf* o) { KELNA::quaternion(T, o, n); },
                          [&](std::size_t i) { return T[i].quaternion(); });
}},
{"batch_instruction_set", [](Source&, Results& out) {
  const char* name = KELNA::batch_instruction_set();
  KS_CHECK(name != nullptr && name[0] != '\0');
  ops::add_text(out, name ? name : "");
}},
};
// clang-format on

#undef KS_CHECK

// Each group's table by its element type.
template <typename Element>
struct OperationsOf;
template <>
struct OperationsOf<SO3> {
  static constexpr const auto& table = kSO3Operations;
};
template <>
struct OperationsOf<SE3> {
  static constexpr const auto& table = kSE3Operations;
};
template <>
struct OperationsOf<S2> {
  static constexpr const auto& table = kS2Operations;
};

template <std::size_t... N>
constexpr std::array<Operation, (N + ...)> concatenate(const Operation (&... tables)[N]) {
  std::array<Operation, (N + ...)> all{};
  std::size_t next = 0;
  for (const auto& [table, n] : {std::pair<const Operation*, std::size_t>(tables, N)...})
    for (std::size_t i = 0; i < n; ++i) all[next++] = table[i];
  return all;
}

// Every operation, in the order the fuzzer's first byte counts them.
inline constexpr auto kOperations = concatenate(OperationsOf<SO3>::table, OperationsOf<SE3>::table,
                                                OperationsOf<S2>::table, kBatchOperations);
constexpr std::size_t kOperationCount = kOperations.size();

}  // namespace kelna_support
