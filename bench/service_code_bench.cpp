// SPDX-License-Identifier: Apache-2.0
// What checking a typed service code costs: one PBKDF2-HMAC-SHA256 check at
// the count the tool writes, and the main window's check of a wrong code
// against all five stored codes (the worst case an operator waits for).
#include <benchmark/benchmark.h>

#include "settings/ServiceCode.h"

namespace {

void BM_OneCheck(benchmark::State& state) {
  const qim::ServiceCodeHash stored = *qim::hashServiceCode("ABCDEFG", static_cast<std::uint32_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(qim::serviceCodeMatches(stored, "ABCDEFH"));
}
BENCHMARK(BM_OneCheck)->Arg(qim::kServiceCodeIterations)->Arg(600000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WindowCheckOfAWrongCode(benchmark::State& state) {
  std::array<qim::ServiceCodeHash, qim::kServiceCodeCount> codes;
  std::array<const qim::ServiceCodeHash*, qim::kServiceCodeCount> pointers{};
  for (std::size_t i = 0; i < codes.size(); ++i) {
    codes[i] = *qim::hashServiceCode(std::string("CODE00") + char('1' + i));
    pointers[i] = &codes[i];
  }
  for (auto _ : state) benchmark::DoNotOptimize(qim::firstMatchingServiceCode(pointers, "WRONG01"));
}
BENCHMARK(BM_WindowCheckOfAWrongCode)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
