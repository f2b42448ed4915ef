#pragma once

#include <hwy/targets.h>

// Every instruction set the batch functions are compiled for on this architecture, best first.
// The tests force each in turn (those the machine lacks are skipped).
#if HWY_ARCH_ARM_A64
#define KELNA_BATCH_TARGETS HWY_SVE2, HWY_SVE, HWY_NEON, HWY_EMU128, HWY_SCALAR
#else
#define KELNA_BATCH_TARGETS HWY_AVX3_DL, HWY_AVX3, HWY_AVX2, HWY_SSE4, HWY_EMU128, HWY_SCALAR
#endif
