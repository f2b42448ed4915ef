#pragma once

#include <benchmark/benchmark.h>

#include "inputs.hpp"

namespace bench {

// Times fn(i) over the input index i = 0, 1, ... (mod kInputs) and keeps every result alive.
template <typename Fn>
void cycle(benchmark::State& state, Fn fn) {
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(fn(next(i)));
}

// Times a mutating step fn(object, i) on one object carried from iteration to iteration.
template <typename Object, typename Fn>
void cycle_in_place(benchmark::State& state, Object object, Fn fn) {
  std::size_t i = 0;
  for (auto _ : state) {
    fn(object, next(i));
    benchmark::DoNotOptimize(object);
    benchmark::ClobberMemory();
  }
}

}  // namespace bench

// Registers a kelna benchmark and its plain-Eigen twin; ./dev.sh bench prints them side by side.
#define KELNA_BENCH_PAIR(name) \
  BENCHMARK(BM_##name);        \
  BENCHMARK(BM_##name##_Eigen)
