#pragma once

// The instruction sets both batch units (batch.cpp, batch_double.cpp) are compiled for, so that
// the float and double functions dispatch alike. Include before <hwy/foreach_target.h>. SSSE3 is
// left out (an SSSE3-only machine takes the scalar loop); SSE4, AVX2 and AVX-512 remain.
#if defined(__aarch64__)
// On 64-bit ARM: NEON, SVE and SVE2. The SVE targets compute on a fixed 128-bit block whatever
// the vector length (batch_common.hpp), so Highway's 256-bit SVE and 128-bit SVE2 targets would
// compile the same code again: a 256-bit SVE machine runs SVE, a 128-bit SVE2 machine SVE2.
#define HWY_DISABLED_TARGETS (HWY_SVE_256 | HWY_SVE2_128)
#else
#define HWY_DISABLED_TARGETS HWY_SSSE3
#endif
