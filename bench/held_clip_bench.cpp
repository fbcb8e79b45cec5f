/*
 * Registers the benchmarks for a held or stepped clip factor and fills in the summary rows and
 * goals that refer to them by family name. Most are pairs timed in alternation, whose ratio is the
 * first block's time over the second's; callCost instead compares short and long calls of one
 * block. Registration only stores the blocks, and they run after registerHeldClipBenchmarks has
 * returned, so the signals and module instances they point to are static. Pairs with the candidate
 * kernel first check its output against the scalar kernel and are skipped on a mismatch.
 */
#include "bench/held_clip_bench.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "bench/bench_harness.h"
#include "bench/held_clip_candidate.h"
#include "clipper/clip_kernels.h"
#include "clipper/held_clip_kernels.h"

namespace qvbench {

namespace {

// Audio input with a clip factor stepped every 1 to 9 samples between values whose bits differ
// while their values compare equal or are NaN: +0 and -0, NaNs of other payloads, neighbouring
// floats, subnormals, infinities.
Signal steppedSpecials() {
  // Written as bit patterns because float literals cannot express particular NaN payloads.
  static const uint32_t kClipBits[] = {0x40200000u, 0x40200001u, 0x00000000u, 0x80000000u,
                                       0x7FC00000u, 0x7FC00001u, 0xFFC12345u, 0x7FA00001u,
                                       0x7F800000u, 0xFF800000u, 0x00000001u, 0x00000002u};
  // Supplies the audio input; its constant clip factor is overwritten completely by the loop
  // below.
  Signal signal = heldClipFactor();
  // The fixed seed gives the same steps in every run, so a mismatch can be reproduced.
  std::mt19937 rng(0x51DEu);
  // The header has no increment because the inner loop advances i.
  for (int32_t i = 0; i < kLongestBlock;) {
    const uint32_t bits = kClipBits[rng() % (sizeof kClipBits / sizeof kClipBits[0])];
    float value;
    std::memcpy(&value, &bits, sizeof value);
    // The end is fixed before i moves. From i = 100 a draw of 8 gives end = 109, which fills
    // samples 100 to 108, nine in all. The second condition cuts the last run at the end of the
    // block. Neighbouring runs may draw the same value and so join into a longer one.
    for (int32_t end = i + 1 + static_cast<int32_t>(rng() % 9); i < end && i < kLongestBlock; ++i) {
      signal.clip[i] = value;
    }
  }
  return signal;
}

// Whether the candidate stores the scalar kernel's bits, NaN payloads included, on every
// material, for a long block and for blocks of 1 to 9 samples.
bool candidateStoresScalarBits(const std::vector<const Signal*>& materials) {
  std::vector<float> expected(kLongestBlock), stored(kLongestBlock);
  for (const Signal* signal : materials) {
    clipper::clipBlockScalar(signal->input.data(), signal->clip.data(), expected.data(), kLongestBlock);
    heldClipCandidateAvx(signal->input.data(), signal->clip.data(), stored.data(), kLongestBlock);
    // Compares bytes because float equality would accept +0 for -0 and reject identical NaNs.
    if (std::memcmp(expected.data(), stored.data(), kLongestBlock * sizeof(float)) != 0) return false;
    // The lengths cycle 1, 2, ... 9, 1, and i must advance by the old length before the new one is
    // set. One cycle covers 45 samples, so 91 cycles cover 4095, and the next length is 1, which
    // ends exactly at 4096. Blocks therefore start at many different offsets within a run of equal
    // clip factors.
    for (int32_t i = 0, frames = 1; i + frames <= kLongestBlock; i += frames, frames = frames % 9 + 1) {
      heldClipCandidateAvx(signal->input.data() + i, signal->clip.data() + i, stored.data() + i, frames);
    }
    // The buffer already matched after the long block, so a difference here comes from the short
    // calls.
    if (std::memcmp(expected.data(), stored.data(), kLongestBlock * sizeof(float)) != 0) return false;
  }
  return true;
}

// One block through the product's held-clip-factor kernel on AVX, with the signal's first
// clip-factor sample held, as the LV2 plug-in calls it outside a glide.
struct BoundHeldKernel {
  const Signal* signal;
  void operator()(int32_t frames) const {
    // The clip factor goes in as a single value, so the rest of signal->clip is not read. That
    // matches the per-sample kernels only on material whose clip factor stays constant.
    clipper::heldClipBlockAvx(signal->input.data(), signal->clip[0], outputBuffer().data(), frames);
  }
};

// The cost of a call: 32-sample calls alternating with 4096-sample calls over the same number of
// samples. What the short calls take beyond the long ones, divided by their number, is what
// each call costs besides its samples.
template <class Block>
void callCost(benchmark::State& state, Block block) {
  using Clock = std::chrono::steady_clock;
  constexpr int32_t kShort = 32;
  constexpr int32_t kShortCalls = 2048;
  // 2048 · 32 / 4096 = 16 long calls, so both sides process 65536 samples and the cost of the
  // samples cancels in the subtraction below. Changing kShort or kShortCalls must keep this
  // division exact.
  constexpr int32_t kLongCalls = kShortCalls * kShort / kLongestBlock;
  Clock::duration fastestShort = Clock::duration::max();
  Clock::duration fastestLong = Clock::duration::max();
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    for (int32_t call = 0; call < kShortCalls; ++call) {
      block(kShort);
      benchmark::ClobberMemory();
    }
    const Clock::time_point middle = Clock::now();
    for (int32_t call = 0; call < kLongCalls; ++call) {
      block(kLongestBlock);
      benchmark::ClobberMemory();
    }
    const Clock::time_point end = Clock::now();
    // Keeps the fastest batch, since interruptions by other work only ever add time.
    fastestShort = std::min(fastestShort, middle - start);
    fastestLong = std::min(fastestLong, end - middle);
  }
  const double shortNs = std::chrono::duration<double, std::nano>(fastestShort).count();
  const double longNs = std::chrono::duration<double, std::nano>(fastestLong).count();
  state.counters["ratio"] = shortNs / longNs;
  // If the short calls take 90000 ns and the long ones 69520 ns, the remaining 20480 ns over 2048
  // calls give 10 ns per call. Timing noise larger than the call cost can make the figure
  // negative.
  state.counters["call_ns"] = (shortNs - longNs) / kShortCalls;
}

void blockSizes(benchmark::internal::Benchmark* benchmark) {
  // The largest size equals the length of the signals and the output buffer, so no block overruns
  // them. These sizes also divide 65536, so alternating gives each one batches of 65536 samples.
  benchmark->Arg(32)->Arg(256)->Arg(kLongestBlock)->Unit(benchmark::kNanosecond);
}

// The order of the arguments decides how the ratio reads: a result below 1 means that first is
// faster. Both blocks are copied into the benchmark, but the signals and instances behind them are
// not.
template <class First, class Second>
void registerPair(const std::string& family, First first, Second second) {
  benchmark::RegisterBenchmark(family.c_str(), alternating<First, Second>, first, second)
      ->Apply(blockSizes);
}

}  // namespace

// Must be called before the benchmarks are run, and only where AVX is available, because it
// registers AVX kernels unconditionally. The limits are read during the call and need not outlive
// it.
void registerHeldClipBenchmarks(const Limits& limits,                                 SummaryLayout& layout) {
  static const Signal changing = realisticAudio();
  static const Signal held = heldClipFactor();
  static const Signal stepped = steppedClipFactor();
  static const Signal specials = steppedSpecials();
  // An instance of its own per material, each bound once.
  static std::unique_ptr<HostedModule> shippedHeld = hostModule("Quorvantine");
  static std::unique_ptr<HostedModule> shippedStepped = hostModule("Quorvantine");
  static std::unique_ptr<HostedModule> shippedChanging = hostModule("Quorvantine");
  // Leaves before anything is registered or written to the layout, so a failed load does not
  // produce summary rows without benchmarks.
  if (shippedHeld == nullptr || shippedStepped == nullptr || shippedChanging == nullptr) return;
  const BoundEntry streamingHeld = bindSignal(*shippedHeld, held);
  const BoundEntry streamingStepped = bindSignal(*shippedStepped, stepped);
  // Takes the address of its argument, so it may be given only the static signals above, not a
  // temporary.
  const auto candidate = [](const Signal& signal) { return BoundKernel{&heldClipCandidateAvx, &signal}; };
  const auto today = [](const Signal& signal) { return BoundKernel{&clipper::clipBlockAvx, &signal}; };
  const auto two = [&](const Signal& signal) { return BoundKernel{limits.twoDivisions, &signal}; };
  const auto one = [&](const Signal& signal) { return BoundKernel{limits.oneDivision, &signal}; };

  for (const auto& [family, block] : {std::make_pair("call_cost_changing", bindSignal(*shippedChanging, changing)),
                                      std::make_pair("call_cost_held", streamingHeld)}) {
    // callCost does not read the argument; its block lengths are its own 32 and 4096.
    benchmark::RegisterBenchmark(family, callCost<BoundEntry>, block)->Arg(32);
  }
  benchmark::RegisterBenchmark("call_cost_candidate_held", callCost<BoundKernel>, candidate(held))
      ->Arg(32);

  // Both sides are bare limits, so this ratio shows how much saving the second division can bring
  // at best on this machine.
  registerPair("held_limit1_limit2", one(changing), two(changing));
  registerPair("held_shipped_limit2", streamingHeld, two(held));
  registerPair("held_shipped_limit1", streamingHeld, one(held));
  registerPair("held_shipped_stepped_limit2", streamingStepped, two(stepped));
  registerPair("held_kernel_limit2", BoundHeldKernel{&held}, two(held));
  registerPair("held_kernel_limit1", BoundHeldKernel{&held}, one(held));
  // The candidate's figures mean something only if it stores the shipped bits.
  const auto checked = [](auto first, auto second) {
    // The check sits inside the benchmark body so that no AVX code runs during registration, ahead
    // of the legacy-SSE measurements. It comes before the timed loop and does not count towards
    // the figures.
    return [first, second](benchmark::State& state) {
      // Tests the four materials whichever pair is being timed, so a mismatch on the special
      // values also suppresses the figures for ordinary audio.
      if (!candidateStoresScalarBits({&changing, &held, &stepped, &specials})) {
        state.SkipWithError("the held-clip candidate stores other bits than the scalar kernel");
        return;
      }
      alternating(state, first, second);
    };
  };
  const std::pair<const char*, std::function<void(benchmark::State&)>> candidatePairs[] = {
      {"held_candidate_limit2", checked(candidate(held), two(held))},
      {"held_candidate_limit1", checked(candidate(held), one(held))},
      {"held_candidate_stepped_limit2", checked(candidate(stepped), two(stepped))},
      {"held_candidate_changing_limit2", checked(candidate(changing), two(changing))},
      {"held_candidate_today_held", checked(candidate(held), today(held))},
      {"held_candidate_today_stepped", checked(candidate(stepped), today(stepped))},
      {"held_candidate_today_changing", checked(candidate(changing), today(changing))},
  };
  // The benchmark keeps its own copy of the body, so the local array may go out of scope before
  // the run.
  for (const auto& [family, body] : candidatePairs) {
    benchmark::RegisterBenchmark(family, body)->Apply(blockSizes);
  }

  // The first string of a row must equal a family name registered above; renaming one means
  // changing the other, and the goals below as well.
  layout.heldRows = {
      {"held_limit1_limit2", "one-division / two-division limit, " + limits.width},
      {"held_shipped_limit2", "held: shipped module / two-division limit"},
      {"held_shipped_limit1", "held: shipped module / one-division limit"},
      {"held_shipped_stepped_limit2", "stepped every 64: shipped / two-division"},
      {"held_kernel_limit2", "held: held-clip-factor kernel / two-division"},
      {"held_kernel_limit1", "held: held-clip-factor kernel / one-division"},
      {"held_candidate_limit2", "held: candidate / two-division limit"},
      {"held_candidate_limit1", "held: candidate / one-division limit"},
      {"held_candidate_stepped_limit2", "stepped every 64: candidate / two-division"},
      {"held_candidate_changing_limit2", "changing: candidate / two-division"},
      {"held_candidate_today_held", "held: candidate / today's AVX kernel"},
      {"held_candidate_today_stepped", "stepped every 64: candidate / today's AVX"},
      {"held_candidate_today_changing", "changing: candidate / today's AVX kernel"},
  };
  layout.perCallRows = {{"call_cost_changing", "shipped module, changing clip factor"},
                        {"call_cost_held", "shipped module, held clip factor"},
                        {"call_cost_candidate_held", "candidate kernel, held clip factor"}};
  // The numbers are time ratios in which lower is faster: 0.7 corresponds to a candidate that
  // takes 0.7 ns per sample where the two-division limit takes 1 ns. The 1.05 for a changing clip
  // factor leaves 5 % above that limit, since there 1/k cannot be reused from sample to sample.
  layout.heldGoals = {
      {"held_candidate_limit2", "held candidate / two-division limit", 0.7},
      {"held_candidate_changing_limit2", "changing candidate / two-division limit", 1.05},
      // Not slower than today, within the ±2 % that alternating batches still drift.
      {"held_candidate_today_held", "held candidate / today", 1.02},
      {"held_candidate_today_stepped", "stepped candidate / today", 1.02},
      {"held_candidate_today_changing", "changing candidate / today", 1.02},
  };
}

}  // namespace qvbench
