/*
 * Registers side-by-side timings of the module and the divider limits with a held or stepped clip
 * factor, plus a measurement of what a single call costs. Nothing is timed during registration:
 * the benchmarks run later, so the signals and module instances they point to are static. The same
 * function fills the layout with the names of the families it registers, which keeps the summary
 * and the benchmarks in step.
 */
#include "bench/held_clip_bench.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_harness.h"

namespace qvbench {

namespace {

// The cost of a call: 32-sample calls alternating with 4096-sample calls over the same number of
// samples. What the short calls take beyond the long ones, divided by their number, is what
// each call costs besides its samples.
template <class Block>
void callCost(benchmark::State& state, Block block) {
  using Clock = std::chrono::steady_clock;
  constexpr int32_t kShort = 32;
  constexpr int32_t kShortCalls = 2048;
  // 2048 * 32 / 4096 = 16 long calls, so both sides handle 65536 samples and their times can be
  // subtracted directly.
  constexpr int32_t kLongCalls = kShortCalls * kShort / kLongestBlock;
  // Starting at the maximum lets the first batch replace it; keeping the minimum discards batches
  // slowed by other work on the machine.
  Clock::duration fastestShort = Clock::duration::max();
  Clock::duration fastestLong = Clock::duration::max();
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    for (int32_t call = 0; call < kShortCalls; ++call) {
      block(kShort);
      // Makes the compiler assume that memory is read here, so the stores of one call are not
      // dropped in favour of the next.
      benchmark::ClobberMemory();
    }
    const Clock::time_point middle = Clock::now();
    for (int32_t call = 0; call < kLongCalls; ++call) {
      block(kLongestBlock);
      benchmark::ClobberMemory();
    }
    const Clock::time_point end = Clock::now();
    fastestShort = std::min(fastestShort, middle - start);
    fastestLong = std::min(fastestLong, end - middle);
  }
  const double shortNs = std::chrono::duration<double, std::nano>(fastestShort).count();
  const double longNs = std::chrono::duration<double, std::nano>(fastestLong).count();
  state.counters["ratio"] = shortNs / longNs;
  // With fastest batches of 80480 ns and 60000 ns, 20480 / 2048 gives 10 ns a call.
  state.counters["call_ns"] = (shortNs - longNs) / kShortCalls;
}

void blockSizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->Arg(32)->Arg(256)->Arg(kLongestBlock)->Unit(benchmark::kNanosecond);
}

// The first block is the numerator of the reported ratio. Both blocks are passed by value, but the
// signals and instances they point to must outlive the run.
template <class First, class Second>
void registerPair(const std::string& family, First first, Second second) {
  benchmark::RegisterBenchmark(family.c_str(), alternating<First, Second>, first, second)
      ->Apply(blockSizes);
}

}  // namespace

void registerHeldClipBenchmarks(const std::vector<Limits>& limits, SummaryLayout& layout) {
  static const Signal changing = realisticAudio();
  static const Signal held = heldClipFactor();
  static const Signal stepped = steppedClipFactor();
  // An instance of its own per material, each bound once.
  static std::unique_ptr<HostedModule> shippedHeld = hostModule("Quorvantine");
  static std::unique_ptr<HostedModule> shippedStepped = hostModule("Quorvantine");
  static std::unique_ptr<HostedModule> shippedChanging = hostModule("Quorvantine");
  // Returns before anything is registered or the layout is touched.
  if (shippedHeld == nullptr || shippedStepped == nullptr || shippedChanging == nullptr) return;
  const BoundEntry streamingHeld = bindSignal(*shippedHeld, held);
  const BoundEntry streamingStepped = bindSignal(*shippedStepped, stepped);

  for (const auto& [family, block] :
       {std::make_pair("call_cost_changing", bindSignal(*shippedChanging, changing)),
        std::make_pair("call_cost_held", streamingHeld)}) {
    // callCost sets its own block lengths, so the 32 here does not change what is measured.
    benchmark::RegisterBenchmark(family, callCost<BoundEntry>, block)->Arg(32);
  }

  GoalRow heldGoal{{}, "held: shipped module / fastest two-division limit", 1.05};
  GoalRow steppedGoal{{}, "stepped every 64: shipped / fastest two-division limit", 1.05};
  for (const Limits& limit : limits) {
    const std::string suffix = limit.suffix;
    const std::string width = limit.width;
    // Stores the signal's address, so only signals that live until the benchmarks run may be
    // passed.
    const auto two = [&](const Signal& signal) { return BoundKernel{limit.twoDivisions, &signal}; };
    const auto one = [&](const Signal& signal) { return BoundKernel{limit.oneDivision, &signal}; };
    const std::pair<std::string, std::string> rows[] = {
        {"held_limit1_limit2_" + suffix, "one-division / two-division limit, " + width},
        {"held_shipped_limit2_" + suffix, "held: shipped / two-division limit, " + width},
        {"held_shipped_limit1_" + suffix, "held: shipped / one-division limit, " + width},
        {"held_shipped_stepped_limit2_" + suffix, "stepped every 64: shipped / two-div., " + width},
    };
    // The indexes follow the order of rows. This pair leaves the module out and compares the two
    // limits with each other at one width.
    registerPair(rows[0].first, one(changing), two(changing));
    registerPair(rows[1].first, streamingHeld, two(held));
    registerPair(rows[2].first, streamingHeld, one(held));
    registerPair(rows[3].first, streamingStepped, two(stepped));
    for (const auto& [family, label] : rows) layout.heldRows.push_back({family, label});
    heldGoal.families.push_back(rows[1].first);
    steppedGoal.families.push_back(rows[3].first);
  }
  layout.perCallRows = {{"call_cost_changing", "shipped module, changing clip factor"},
                        {"call_cost_held", "shipped module, held clip factor"}};
  // The goals are copied here, so this must follow the loop that fills their families.
  layout.heldGoals = {heldGoal, steppedGoal};
}

}  // namespace qvbench
