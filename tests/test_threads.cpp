// Every operation of the table in support/operations.hpp (each group's entries and the batch
// functions'), run by several threads at once on the same operand objects (recorded once, then replayed by every thread from one shared tape): each
// thread must get the single-threaded results bit for bit and keep every guarantee the table
// checks. Under ThreadSanitizer (./dev.sh tsan) this also shows that no operation writes memory
// it only reads (the S2 queries and batch inputs included), and that the batch functions' first
// calls, which choose the instruction set, may come from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "kelna/batch.hpp"
#include "support/operations.hpp"

namespace {

using kelna_support::kOperationCount;
using kelna_support::kOperations;
using kelna_support::RandomSource;
using kelna_support::Recorder;
using kelna_support::Replayer;
using kelna_support::Results;
using kelna_support::Tape;

constexpr int kThreads = 4;
constexpr int kRounds = 4;
constexpr int kSamplesPerOperation = 32;

// Runs body(t) on kThreads threads released together.
template <typename Body>
void run_together(Body body) {
  std::atomic<int> waiting{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      body(t);
    });
  }
  for (std::thread& thread : threads) thread.join();
}

// Before any other batch call in this process (each test runs in a process of its own under
// ctest): the instruction set is chosen while other threads call in.
TEST(Threads, FirstBatchCallsMayComeFromSeveralThreads) {
  const Eigen::Vector3f w(0.3f, -0.2f, 0.1f);
  std::vector<int> agree(kThreads, 0);
  run_together([&](int t) {
    KELNA::SO3 R = KELNA::SO3::Identity();
    KELNA::Exp(&w, &R, 1);
    Eigen::Vector3f back;
    KELNA::Log(&R, &back, 1);
    agree[t] = std::string(KELNA::batch_instruction_set()).size() > 0 && (back - w).norm() < 1e-6f;
  });
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(agree[t]) << "thread " << t;
}

TEST(Threads, EveryOperationGivesTheSameBitsInEveryThread) {
  // One tape per operation and sample, recorded on this thread with the reference results.
  std::vector<Tape> tapes(kOperationCount * kSamplesPerOperation);
  std::vector<std::uint64_t> reference(tapes.size());
  RandomSource random(1);
  for (std::size_t op = 0; op < kOperationCount; ++op) {
    for (int k = 0; k < kSamplesPerOperation; ++k) {
      const std::size_t i = op * kSamplesPerOperation + k;
      random.reseed(static_cast<std::uint32_t>(i));
      Recorder recorder(random, tapes[i]);
      Results results;
      kOperations[op].run(recorder, results);
      ASSERT_EQ(results.failure(), nullptr) << kOperations[op].name << ": " << results.failure() << " (line "
                                            << results.failure_line() << ") " << results.detail();
      reference[i] = results.hash();
    }
  }

  // mismatches[t][op]: runs of op on thread t that differ from the reference or fail a check.
  std::vector<std::vector<int>> mismatches(kThreads, std::vector<int>(kOperationCount, 0));
  run_together([&](int t) {
    for (int round = 0; round < kRounds; ++round) {
      // Each thread walks the tapes from its own starting point, so different operations overlap.
      for (std::size_t j = 0; j < tapes.size(); ++j) {
        const std::size_t i = (j + static_cast<std::size_t>(t) * tapes.size() / kThreads) % tapes.size();
        const std::size_t op = i / kSamplesPerOperation;
        Replayer replayer(tapes[i]);
        Results results;
        kOperations[op].run(replayer, results);
        if (results.failure() || results.hash() != reference[i]) ++mismatches[t][op];
      }
    }
  });
  for (int t = 0; t < kThreads; ++t)
    for (std::size_t op = 0; op < kOperationCount; ++op)
      EXPECT_EQ(mismatches[t][op], 0) << kOperations[op].name << " on thread " << t;
}

}  // namespace
