// The headers' inline products give the library's bits in a caller compiled with -ffp-contract=fast
// (GCC's default) on a target with FMA, where a compiler may fuse a * b + c: each product is
// rounded on its own there too. The caller's copy comes from caller.cpp, built as such a caller.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "kelna/se3.hpp"
#include "kelna/so3.hpp"
#include "near.hpp"

#include "inline_ops.inc"

extern "C" void kelna_caller_inline_ops(const float* in, float* out);

namespace {

TEST(CallerFlags, InlineProductsKeepTheirRoundingUnderContraction) {
#if defined(__x86_64__) || defined(__i386__)
  if (!__builtin_cpu_supports("fma")) GTEST_SKIP() << "this CPU has no FMA, so the caller's copy cannot run";
#endif
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> coordinate(-10.0f, 10.0f);
  float in[kInlineOpsIn], ours[kInlineOpsOut], callers[kInlineOpsOut];
  int fused_somewhere = 0;
  for (int s = 0; s < 20000; ++s) {
    const KELNA::SE3 A = kelna_test::randomPose(rng), B = kelna_test::randomPose(rng);
    inline_ops_put(A.R(), in);
    inline_ops_put(A.t(), in + 9);
    inline_ops_put(B.R(), in + 12);
    inline_ops_put(B.t(), in + 21);
    for (int k = 24; k < kInlineOpsIn; ++k) in[k] = coordinate(rng);
    inline_ops(in, ours);
    kelna_caller_inline_ops(in, callers);
    for (int k = 0; k < kInlineOpsOut; ++k) {
      ASSERT_EQ(std::memcmp(&ours[k], &callers[k], sizeof(float)), 0)
          << "sample " << s << ", output float " << k << ": " << ours[k] << " here, " << callers[k] << " in the caller";
    }
    // The same sums with fused products, so the test shows that fusing would have changed bits.
    const float fused = std::fma(in[0], in[24], std::fma(in[3], in[25], in[6] * in[26]));
    if (std::memcmp(&fused, &ours[9], sizeof(float)) != 0) ++fused_somewhere;
  }
  EXPECT_GT(fused_somewhere, 0);
}

}  // namespace
