// Prints the instruction set the batch functions dispatch to. With KELNA_EXPECT_BATCH_TARGET set
// (as ./dev.sh aarch64 does for each emulated CPU), fails unless it is that one.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kelna/batch.hpp"

int main() {
  const char* target = KELNA::batch_instruction_set();
  std::printf("%s\n", target);
  const char* expected = std::getenv("KELNA_EXPECT_BATCH_TARGET");
  if (expected != nullptr && *expected != '\0' && std::strcmp(expected, target) != 0) {
    std::fprintf(stderr, "expected the batch functions on %s, they run on %s\n", expected, target);
    return 1;
  }
  return 0;
}
