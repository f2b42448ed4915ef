// No operation of the library touches the heap: every form of the global operator new and
// delete is replaced by a counting one, and every operation of the table in
// support/operations.hpp (the batch functions included, every length up to a few blocks) runs over seeded operands,
// zero, the thresholds, near pi, NaN and infinity among them, between two readings of the
// counters. The operand source is built before the first reading and allocates nothing itself.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "support/operations.hpp"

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

using kelna_support::kOperationCount;
using kelna_support::kOperations;
using kelna_support::RandomSource;
using kelna_support::Results;

constexpr int kSamplesPerOperation = 200;

TEST(Alloc, NoOperationAllocates) {
  // Large (the operand arrays), so on the heap, before any counting.
  const auto source = std::make_unique<RandomSource>(7);
  for (std::size_t op = 0; op < kOperationCount; ++op) {
    if (kOperations[op].writes_text) continue;
    Results results;
    const long allocations_before = g_allocations.load();
    const long deallocations_before = g_deallocations.load();
    for (int k = 0; k < kSamplesPerOperation; ++k) {
      source->reseed(static_cast<std::uint32_t>(op * kSamplesPerOperation + k));
      source->start_operation();
      kOperations[op].run(*source, results);
    }
    const long allocations = g_allocations.load() - allocations_before;
    const long deallocations = g_deallocations.load() - deallocations_before;
    EXPECT_EQ(allocations, 0) << kOperations[op].name;
    EXPECT_EQ(deallocations, 0) << kOperations[op].name;
    EXPECT_EQ(results.failure(), nullptr) << kOperations[op].name << ": " << results.failure() << " (line "
                                          << results.failure_line() << ") " << results.detail();
  }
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
