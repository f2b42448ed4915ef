// What the batch tests of both scalars (test_batch.cpp on float, test_batch_double.cpp on double)
// share: the element comparison, the cases, the checks of whole arrays and of every tail length,
// and the fixture that forces the batch functions onto one instruction set. Each test keeps its
// own inputs and its own check of the functions that call a vectorised libm.
#pragma once

#include <gtest/gtest.h>

#include <hwy/targets.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "kelna/se3.hpp"
#include "kelna/se3d.hpp"
#include "kelna/so3.hpp"
#include "kelna/so3d.hpp"

namespace kelna_support {
namespace batch {

// Random inputs per function.
constexpr std::size_t kBatchSamples = 1000000;
// Longer than four blocks of the widest instruction set (64 bytes: 16 floats, 8 doubles), so
// every tail length and a few full blocks before it are covered.
template <typename S>
constexpr std::size_t kBatchTailLengths = std::is_same<S, float>::value ? 70 : 40;

// Eigen's packet products fuse multiply-adds in FMA builds (-march=native), the batch kernels
// never do: there the results agree to rounding, not to the bit.
#if defined(__FMA__)
constexpr bool kExactBuild = false;
#else
constexpr bool kExactBuild = true;
#endif

// The scalar of an element type: an Eigen type's own, or that of a group's matrix R().
template <typename T, typename = void>
struct ScalarOf {
  using type = typename T::Scalar;
};
template <typename T>
struct ScalarOf<T, std::void_t<decltype(std::declval<const T&>().R())>> {
  using type = typename std::decay_t<decltype(std::declval<const T&>().R())>::Scalar;
};
template <typename T>
using Scalar = typename ScalarOf<T>::type;

// The scalars of a value, and how many of them carry data (a pose's padding, if any, excluded).
template <typename T>
const Scalar<T>* scalars_of(const T& x) {
  return reinterpret_cast<const Scalar<T>*>(&x);
}
template <typename T>
constexpr std::size_t data_scalars() {
  if constexpr (std::is_same<T, KELNA::SE3>::value || std::is_same<T, KELNA::SE3d>::value) {
    return KELNA::detail::PoseLayout<T>::kFields;
  } else {
    return sizeof(T) / sizeof(Scalar<T>);
  }
}

// Bit for bit, a NaN matching a NaN in any payload.
inline bool same_double(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Whether a batch element a and the single operation's b agree. Float: bit for bit (NaN payloads
// too) in exact builds, otherwise within 1e-5 relative to the largest magnitude of the element (a
// fused multiply-add moves a sum of products by a few ulps of its largest term, which may be
// larger than the element itself). Double: bit for bit in exact builds, a NaN matching any NaN,
// otherwise within 1e-13 of the element's scale.
template <typename T>
bool same(const T& a, const T& b) {
  constexpr std::size_t n = data_scalars<T>();
  const auto* x = scalars_of(a);
  const auto* y = scalars_of(b);
  if constexpr (std::is_same<Scalar<T>, float>::value) {
    if (kExactBuild) return std::memcmp(x, y, n * sizeof(float)) == 0;
    float scale = 1.0f;
    for (std::size_t k = 0; k < n; ++k) scale = std::max(scale, std::abs(x[k]));
    for (std::size_t k = 0; k < n; ++k) {
      if (!(std::abs(x[k] - y[k]) <= 1e-5f * scale)) return false;
    }
    return true;
  } else {
    for (std::size_t k = 0; k < n; ++k) {
      if (kExactBuild || std::isnan(x[k]) || std::isnan(y[k])) {
        if (!same_double(x[k], y[k])) return false;
      } else {
        double s = 1.0;
        for (std::size_t j = 0; j < n; ++j) s = std::max(s, std::abs(x[j]));
        if (!(std::abs(x[k] - y[k]) <= 1e-13 * s)) return false;
      }
    }
    return true;
  }
}

// The data scalars of x in hexadecimal floating point.
template <typename T>
std::string show(const T& x) {
  std::string s;
  char buf[40];
  for (std::size_t k = 0; k < data_scalars<T>(); ++k) {
    std::snprintf(buf, sizeof buf, "%s%a", k ? " " : "", static_cast<double>(scalars_of(x)[k]));
    s += buf;
  }
  return s;
}

// Compares batch[i] with single[i] for every i; prints the first few differences.
template <typename T>
::testing::AssertionResult allSame(const std::vector<T>& batch, const std::vector<T>& single) {
  if (batch.size() != single.size()) return ::testing::AssertionFailure() << "sizes differ";
  std::size_t mismatches = 0;
  std::string first;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (same(batch[i], single[i])) continue;
    if (++mismatches <= 3) first += "\n  [" + std::to_string(i) + "] batch  " + show(batch[i]) +
                                    "\n  [" + std::to_string(i) + "] single " + show(single[i]);
  }
  if (mismatches == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << mismatches << " of " << batch.size() << " differ:" << first;
}

template <typename T, typename Make>
std::vector<T> sample(std::size_t n, Make make) {
  std::vector<T> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(make());
  return out;
}

// The single operation on each input.
template <typename Out, typename In, typename Single>
std::vector<Out> each(const std::vector<In>& in, Single single) {
  std::vector<Out> out;
  out.reserve(in.size());
  for (const In& x : in) out.push_back(single(x));
  return out;
}

// A function of n elements under test: runs the batch form on the first n inputs into out.
template <typename Out>
struct Case {
  const char* name;
  std::vector<Out> single;                                          // the single operation per element
  std::function<void(std::vector<Out>& out, std::size_t n)> batch;  // writes out[0, n)
};

// Runs the batch form on every length from 0 to kBatchTailLengths: the first n outputs must be the
// bits that the whole-array run gives (each lane is independent of the others and of the padding
// of a partial block), and the elements after them are not written.
template <typename Out>
void checkTails(const Case<Out>& c, const std::vector<Out>& whole) {
  using S = Scalar<Out>;
  Out sentinel = c.single.front();
  for (std::size_t k = 0; k < data_scalars<Out>(); ++k) reinterpret_cast<S*>(&sentinel)[k] = S(1234.5);
  for (std::size_t n = 0; n <= kBatchTailLengths<S>; ++n) {
    std::vector<Out> out(n + 2, sentinel);
    c.batch(out, n);
    std::vector<Out> expected(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
    expected.push_back(sentinel);
    expected.push_back(sentinel);
    ASSERT_TRUE(allSame(out, expected)) << "n = " << n;
  }
}

// For functions without libm: the whole array and every tail give the single operation's bits.
template <typename Out>
void checkLengths(const Case<Out>& c) {
  SCOPED_TRACE(c.name);
  std::vector<Out> out(c.single.size(), c.single.front());
  c.batch(out, out.size());
  EXPECT_TRUE(allSame(out, c.single));
  checkTails(c, c.single);
}

// Each test runs once per instruction set that the machine has, the batch functions forced onto it
// through Highway's target mask (kelna and the test share libhwy's choice). Inputs is the test's
// sampler, constructed from a seed.
template <class Inputs>
class BatchTargetTest : public ::testing::TestWithParam<std::int64_t> {
 protected:
  void SetUp() override {
    if ((hwy::SupportedTargets() & GetParam()) == 0) GTEST_SKIP() << "this machine has no " << hwy::TargetName(GetParam());
    // Built for one machine's flags (-march=native), Highway compiles only the best of them.
    if ((HWY_TARGETS & GetParam()) == 0) GTEST_SKIP() << "this build compiles no " << hwy::TargetName(GetParam());
    hwy::SetSupportedTargetsForTest(GetParam());
    hwy::GetChosenTarget().Update(hwy::SupportedTargets());
  }
  void TearDown() override {
    hwy::SetSupportedTargetsForTest(0);
    hwy::GetChosenTarget().Update(hwy::SupportedTargets());
  }

  // The fallback targets run the single operations themselves.
  bool exact() const { return GetParam() == HWY_SCALAR || GetParam() == HWY_EMU128; }

  // Each array is made on first use, from its own seed, so that a test (one process under CTest)
  // builds only the inputs it reads.
  template <typename T, typename Make>
  static const std::vector<T>& made(unsigned seed, Make make) {
    static const std::vector<T> v = [&] {
      Inputs in(seed);
      return sample<T>(kBatchSamples, [&] { return make(in); });
    }();
    return v;
  }
  // The logarithm's special cases first: the identity with signed zeros, half turns about an axis
  // and about (1, 1, 0)/sqrt(2) (a tie of the diagonal), and the negated identity, each turned
  // into an element by from(M, i).
  template <typename T, typename FromMatrix>
  static std::vector<T> with_special_cases(std::vector<T> v, FromMatrix from) {
    using S = Scalar<T>;
    using Matrix3 = Eigen::Matrix<S, 3, 3>;
    using Vector3 = Eigen::Matrix<S, 3, 1>;
    const S z(0), o(1);
    Matrix3 minus_zero_identity;
    minus_zero_identity << o, -z, z, -z, o, -z, z, -z, o;
    const Matrix3 special[] = {Matrix3::Identity(), minus_zero_identity, Vector3(o, -o, -o).asDiagonal(),
                               Vector3(-o, o, -o).asDiagonal(), Vector3(-o, -o, o).asDiagonal(),
                               (Matrix3() << z, o, z, o, z, z, z, z, -o).finished(), -Matrix3::Identity()};
    for (std::size_t i = 0; i < sizeof special / sizeof special[0]; ++i) v[i] = from(special[i], i);
    return v;
  }
};

}  // namespace batch
}  // namespace kelna_support
