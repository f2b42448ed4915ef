#pragma once

// The instruction sets both batch units (batch.cpp, batch_double.cpp) are compiled for, so that
// the float and double functions dispatch alike. Include before <hwy/foreach_target.h>. SSSE3 is
// left out (an SSSE3-only machine takes the scalar loop); SSE4, AVX2 and AVX-512 remain.
#if defined(__aarch64__)
// On 64-bit ARM only NEON: the kernels hold a target's vectors in fixed-size arrays and lane
// structs, which SVE's sizeless vector types cannot be.
#define HWY_DISABLED_TARGETS (HWY_SVE | HWY_SVE2 | HWY_SVE_256 | HWY_SVE2_128)
#else
#define HWY_DISABLED_TARGETS HWY_SSSE3
#endif
