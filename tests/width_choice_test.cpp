// The choice of vector width by measurement, against a fake clock: each fake kernel moves the
// clock by what its width costs in that round, so the rule is shown on processors of every kind,
// the one where 512-bit vectors divide at twice the 256-bit rate and the one where they run at a
// third of it, whichever kind runs the test. White-box: through the module a host sees only the
// bits, which every width stores alike.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "clipper/width_choice.h"

namespace {

using clipper::ClipIsa;

// Clock ticks a pass of each width costs; index by ClipIsa. A pass at a width listed in
// `slowRounds` costs ten times as much in those timed rounds (an interrupt, a busy sibling).
struct FakeMachine {
  int64_t passCost[clipper::kClipIsaCount];
  std::vector<int32_t> slowRounds[clipper::kClipIsaCount];
};

struct FakeRun {
  const FakeMachine* machine = nullptr;
  int64_t now = 0;
  int32_t calls[clipper::kClipIsaCount] = {};
};
FakeRun fake;

int64_t fakeClock() { return fake.now; }

void fakeProbe(ClipIsa isa, const clipper::ProbeMaterial&) {
  const auto w = static_cast<int32_t>(isa);
  // The first call of a width is its untimed pass; then kProbePasses a round.
  const int32_t round = fake.calls[w] == 0 ? -1 : (fake.calls[w] - 1) / clipper::kProbePasses;
  ++fake.calls[w];
  int64_t cost = fake.machine->passCost[w];
  for (int32_t slow : fake.machine->slowRounds[w]) {
    if (slow == round) cost *= 10;
  }
  fake.now += cost;
}

ClipIsa chosenOn(const FakeMachine& machine, ClipIsa widest,
                 int32_t fasterByPercent = clipper::kClearlyFasterPercent) {
  fake = FakeRun{};
  fake.machine = &machine;
  float sample = 0.0f;
  return clipper::chooseWidthByTiming(widest, &fakeProbe, {&sample, &sample, &sample, 1},
                                      &fakeClock, fasterByPercent);
}

struct ChoiceCase {
  const char* what;
  FakeMachine machine;  // scalar, 128, 256, 512
  ClipIsa widest;
  ClipIsa expected;
};

TEST(WidthChoice, KeepsTheNarrowestWidthUnlessAWiderOneIsAtLeastTenPercentFaster) {
  const ChoiceCase cases[] = {
      {"512 bits twice as fast as 256", {{400, 100, 50, 25}, {}}, ClipIsa::kAvx512,
       ClipIsa::kAvx512},
      {"512 bits three times slower than 256", {{400, 100, 30, 90}, {}}, ClipIsa::kAvx512,
       ClipIsa::kAvx},
      // The kernels' times on a Xeon of the Skylake-SP family at 256 samples, as measured there.
      {"the Xeon: 128, 256 and 512 bits at 1.48, 0.98 and 1.05", {{400, 148, 98, 105}, {}},
       ClipIsa::kAvx512, ClipIsa::kAvx},
      {"every width as fast as 128 bits", {{400, 100, 100, 100}, {}}, ClipIsa::kAvx512,
       ClipIsa::kSse2},
      {"the wider ones 5 and 9 % faster: the narrower is kept", {{400, 100, 95, 91}, {}},
       ClipIsa::kAvx512, ClipIsa::kSse2},
      {"exactly 10 % faster is enough", {{400, 100, 90, 90}, {}}, ClipIsa::kAvx512,
       ClipIsa::kAvx},
      {"256 bits 5 % faster, 512 bits 10 % faster than 128", {{400, 100, 95, 90}, {}},
       ClipIsa::kAvx512, ClipIsa::kAvx512},
      {"512 bits 8 % faster than 256: 256 kept", {{400, 100, 50, 46}, {}}, ClipIsa::kAvx512,
       ClipIsa::kAvx},
      {"a slower 512-bit path than 128 bits", {{400, 100, 120, 150}, {}}, ClipIsa::kAvx512,
       ClipIsa::kSse2},
      // A timing is the fastest of the rounds: slow rounds of the faster width do not hide it,
      // and slow rounds of the slower width do not make it look slower still.
      {"512 bits slowed in four of five rounds", {{400, 100, 50, 25}, {{}, {}, {}, {0, 1, 2, 4}}},
       ClipIsa::kAvx512, ClipIsa::kAvx512},
      {"128 bits slowed in every round but the last", {{400, 100, 95, 91}, {{}, {0, 1, 2, 3}, {}, {}}},
       ClipIsa::kAvx512, ClipIsa::kSse2},
      {"the widest run is 256 bits", {{400, 100, 50, 1}, {}}, ClipIsa::kAvx, ClipIsa::kAvx},
  };
  for (const ChoiceCase& row : cases) {
    EXPECT_EQ(chosenOn(row.machine, row.widest), row.expected) << row.what;
  }
}

// The benchmarks' limits ask for the fastest width outright.
TEST(WidthChoice, AskedForTheFastestTakesAnyWidthThatIsFaster) {
  EXPECT_EQ(chosenOn({{400, 100, 98, 99}, {}}, ClipIsa::kAvx512, 0), ClipIsa::kAvx);
  EXPECT_EQ(chosenOn({{400, 100, 98, 97}, {}}, ClipIsa::kAvx512, 0), ClipIsa::kAvx512);
  EXPECT_EQ(chosenOn({{400, 100, 100, 100}, {}}, ClipIsa::kAvx512, 0), ClipIsa::kSse2);
}

TEST(WidthChoice, TimesOnlyThePackedWidthsThatTheProcessorRuns) {
  const FakeMachine machine = {{1, 100, 50, 25}, {}};
  EXPECT_EQ(chosenOn(machine, ClipIsa::kAvx), ClipIsa::kAvx);
  EXPECT_EQ(fake.calls[static_cast<int32_t>(ClipIsa::kAvx512)], 0) << "ran a width it lacks";
  EXPECT_EQ(fake.calls[static_cast<int32_t>(ClipIsa::kScalar)], 0) << "timed one lane at a time";
  EXPECT_EQ(fake.calls[static_cast<int32_t>(ClipIsa::kSse2)],
            fake.calls[static_cast<int32_t>(ClipIsa::kAvx)])
      << "the widths were not timed alike";
  // Below two packed widths there is nothing to choose between: nothing runs.
  for (ClipIsa widest : {ClipIsa::kSse2, ClipIsa::kScalar}) {
    EXPECT_EQ(chosenOn(machine, widest), widest);
    EXPECT_EQ(fake.now, 0) << "timed a single width";
  }
}

}  // namespace
