// The inline operations as a caller's own code gets them: compiled with the compiler's default
// contraction of a * b + c into fused multiply-adds and, on x86-64, with FMA instructions, none
// of kelna's flags. A shared library with hidden inline functions, so that its copies of the
// headers' inline code stay its own.
#include "kelna/se3.hpp"
#include "kelna/so3.hpp"

#include "inline_ops.inc"

extern "C" __attribute__((visibility("default"))) void kelna_caller_inline_ops(const float* in, float* out) {
  inline_ops(in, out);
}
