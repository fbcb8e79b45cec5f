// denormal-cost: a block full of subnormal numbers costs at most twice an ordinary one. Slow
// subnormal arithmetic is what makes a module's load jump when a signal fades out. Both kinds
// of block are timed alternately in one process, and the fastest timing of each compared as a
// ratio: other work on the machine only ever adds to a timing, so the fastest of many is what
// the block itself costs. A burst of load can still cover every round of one measurement, so a
// ratio over the bound is measured again, and only a module over it every time fails.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tools/qvhost/validate_checks.h"
#include "tools/qvhost/validate_session.h"

namespace qvhost {

namespace {

constexpr int32_t kFrames = 4096;
constexpr int kRounds = 41;
constexpr int kBlocksPerTiming = 8;
constexpr int kMeasurements = 3;
constexpr double kLimit = 2.0;

double fastest(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

// Subnormal material on the first input: magnitudes across the whole subnormal range, both signs.
Stimulus subnormalStimulus(const Stimulus& ordinary) {
  Stimulus stimulus = ordinary;
  std::vector<float>& first = stimulus.inputs[0];
  for (size_t i = 0; i < first.size(); ++i) {
    const float magnitude = static_cast<float>((i % 1000) + 1) * 1.1e-41f;
    first[i] = (i % 2 == 0) ? magnitude : -magnitude;
  }
  return stimulus;
}

CheckOutcome checkDenormalCost(const ModuleLibrary& library, uint32_t seed) {
  const PinLayout layout = readPinLayout(library);
  if (!layout.problem.empty()) return {false, layout.problem};
  const Stimulus ordinary = ordinaryStimulus(layout, kFrames, seed);
  const Stimulus subnormal = subnormalStimulus(ordinary);
  std::string problem;
  std::unique_ptr<Session> session = Session::open(library, layout, kFrames, kFrames, nullptr, &problem);
  if (!session) return {false, problem};
  auto timeBlocks = [&](const Stimulus& stimulus) {
    session->load(stimulus, 0, kFrames);
    const auto start = std::chrono::steady_clock::now();
    for (int b = 0; b < kBlocksPerTiming; ++b) session->process(0, kFrames);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  auto measureRatio = [&] {
    timeBlocks(ordinary);  // warm the caches and the branch predictors
    timeBlocks(subnormal);
    std::vector<double> normalTimes;
    std::vector<double> subnormalTimes;
    for (int round = 0; round < kRounds; ++round) {
      normalTimes.push_back(timeBlocks(ordinary));
      subnormalTimes.push_back(timeBlocks(subnormal));
    }
    return fastest(subnormalTimes) / fastest(normalTimes);
  };
  double ratio = measureRatio();
  for (int again = 1; again < kMeasurements && ratio > kLimit; ++again) ratio = std::min(ratio, measureRatio());
  char text[96];
  std::snprintf(text, sizeof text, "subnormal blocks cost %.2fx ordinary ones (limit %.0fx)", ratio, kLimit);
  return {ratio <= kLimit, text};
}

}  // namespace

std::vector<ValidationCheck> denormalChecks() {
  return {{"denormal-cost", "a block of subnormals costs at most 2x an ordinary one", checkDenormalCost}};
}

}  // namespace qvhost
