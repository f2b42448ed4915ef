// libFuzzer target over the operation table of tests/support/operations.hpp (each group's entries
// and the batch functions'), whose entries check their own guarantees (bits two paths share,
// members left alone, NaN in and NaN out, each batch function against the loop of its single
// calls). Beyond "no crash, no undefined behaviour" (ASan, UBSan) it stops on a broken
// guarantee, and on a floating-point exception: an operation whose operands are all finite and
// within the trap bound runs a second time with FE_INVALID, FE_DIVBYZERO and FE_OVERFLOW trapped
// and must give the same bits. Operations on other operands run without traps. tests/test_fpe.cpp
// runs the same table on seeded operands.
//
// Format: one byte selects the operation (modulo the number of operations), then its operands
// follow (see ByteSource); reads past the end give zero bytes, so every input is valid.
#include <fenv.h>
#include <signal.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/operations.hpp"

namespace {

using kelna_support::ByteSource;
using kelna_support::kOperationCount;
using kelna_support::kOperations;
using kelna_support::Operation;
using kelna_support::Results;

const char* g_operation = "start";
const ByteSource* g_source = nullptr;

void write_text(const char* text) {
  // write(2) is async-signal-safe; the result is of no use in a failing process.
  if (::write(2, text, std::strlen(text)) < 0) return;
}

// The scalars the failing operation drew, in order, to rebuild its operands.
void print_operands(const ByteSource& in) {
  std::fprintf(stderr, "kelna_fuzz: %zu scalars drawn:", in.drawn_count());
  for (std::size_t i = 0; i < in.drawn_count() && i < ByteSource::kDrawnKept; ++i)
    std::fprintf(stderr, " %a", static_cast<double>(in.drawn(i)));
  std::fprintf(stderr, "\n");
}

// Names the operation and the exception, then aborts so that libFuzzer saves the input.
void on_floating_point_trap(int, siginfo_t* info, void*) {
  const char* kind = info->si_code == FPE_FLTINV   ? "FE_INVALID"
                     : info->si_code == FPE_FLTDIV ? "FE_DIVBYZERO"
                     : info->si_code == FPE_FLTOVF ? "FE_OVERFLOW"
                                                   : "a floating-point trap";
  write_text("kelna_fuzz: ");
  write_text(g_operation);
  write_text(" raised ");
  write_text(kind);
  write_text(" on finite operands\n");
  // Not async-signal-safe, but the process ends here and the operands make the report.
  if (g_source) print_operands(*g_source);
  std::abort();
}

// After libFuzzer's own handlers, which would report SIGFPE without the operation's name.
bool install_trap_handler() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = on_floating_point_trap;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  return sigaction(SIGFPE, &action, nullptr) == 0;
}

[[noreturn]] void fail(const ByteSource& in, const Results& results) {
  std::fprintf(stderr, "kelna_fuzz: %s: %s does not hold (tests/support/operations.hpp:%d)\n", g_operation,
               results.failure(), results.failure_line());
  if (!results.detail().empty()) std::fprintf(stderr, "kelna_fuzz: %s\n", results.detail().c_str());
  print_operands(in);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool handler_installed = install_trap_handler();
  if (!handler_installed) std::abort();
  ByteSource in(data, size);
  g_source = &in;
  constexpr int kTrapped = kelna_support::kTrapped;
  while (!in.empty()) {
    const std::size_t start = in.position();
    in.rewind(start);
    const Operation& op = kOperations[in.choice(kOperationCount)];
    g_operation = op.name;
    in.start_operation();
    Results results;
    op.run(in, results);
    if (results.failure()) fail(in, results);
    if (!in.trap_domain()) continue;

    const std::size_t end = in.position();
    in.rewind(start);
    in.choice(kOperationCount);
    Results trapped;
    feclearexcept(FE_ALL_EXCEPT);
    feenableexcept(kTrapped);
    op.run(in, trapped);
    fedisableexcept(kTrapped);
    if (trapped.failure()) fail(in, trapped);
    if (trapped.hash() != results.hash() || in.position() != end) {
      std::fprintf(stderr, "kelna_fuzz: %s gave other bits when run again\n", g_operation);
      std::abort();
    }
  }
  g_source = nullptr;
  return 0;
}
