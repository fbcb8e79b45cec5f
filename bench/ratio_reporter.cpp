/*
 * Keeps the lowest value of each measurement per family and block size as results come in, then
 * prints the summary from those tables when the run ends. ReportRuns fills the maps and Finalize
 * reads them, so a row shows only what was reported before. Zero stands for "not measured": lookup
 * returns it, the ratios pass it on, and the tables of ratios print a dash for it.
 */
#include "bench/ratio_reporter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ostream>

#include "clipper/clip_kernels.h"

namespace qvbench {

namespace {

// Results at other sizes are collected but not shown. The heading prints exactly three entries,
// and the per-call and goal lines look up 32 and 4096 by literal, so change them together.
constexpr int kSizes[] = {32, 256, 4096};

// The first value is stored whatever it is, so an absent entry never takes part in the minimum:
// 3.1, 2.9, 3.4 leave 2.9.
void keepLowest(std::map<std::string, std::map<int, double>>& table, const std::string& family,
                int size, double value) {
  auto& bySize = table[family];
  auto found = bySize.find(size);
  if (found == bySize.end() || value < found->second) bySize[size] = value;
}

// Uses find because operator[] would insert an empty entry and cannot be called on a const map.
double lookup(const std::map<std::string, std::map<int, double>>& table, const std::string& family,
              int size) {
  auto f = table.find(family);
  if (f == table.end()) return 0.0;
  auto s = f->second.find(size);
  return s == f->second.end() ? 0.0 : s->second;
}

// Both forms are eight characters wide, to line up under the %8d headings: 1.5 gives four spaces
// and 1.50.
std::string cell(double value) {
  if (value <= 0.0) return "       -";
  char text[16];
  std::snprintf(text, sizeof text, " %7.2f", value);
  return text;
}

// Pads or cuts the label to 50 characters, so a long one cannot shift the columns.
std::string labelColumn(const std::string& label) {
  char text[64];
  std::snprintf(text, sizeof text, "%-50.50s", label.c_str());
  return text;
}

}  // namespace

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    // Recorded before the run is skipped: a failed run still shows in anyError(), but its numbers
    // reach no table.
    anyError_ = anyError_ || run.error_occurred;
    if (run.error_occurred) continue;
    // Every repetition counts, or, where only aggregates are reported, their median.
    const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
    // Other aggregates must not pass: a standard deviation would usually be far below the times
    // and win the minimum. A median beside its repetitions is harmless, as it cannot be lower than
    // the lowest of them.
    if (run.run_type != Run::RT_Iteration && !median) continue;
    if (run.run_name.function_name == layout_.choiceFamily) {
      const double microseconds = run.GetAdjustedRealTime();  // reported in microseconds
      if (choiceMicroseconds_ == 0.0 || microseconds < choiceMicroseconds_) {
        choiceMicroseconds_ = microseconds;
      }
      auto chosen = run.counters.find("chosen");
      if (chosen != run.counters.end()) chosenWidth_ = static_cast<int>(chosen->second.value);
      continue;
    }
    // Takes the leading number of the arguments as the block size. A run without one gives 0 and
    // is skipped, which also protects the division below.
    const int samples = std::atoi(run.run_name.args.c_str());
    if (samples <= 0) continue;
    const std::string& family = run.run_name.function_name;
    auto ratio = run.counters.find("ratio");
    if (ratio != run.counters.end()) {
      keepLowest(ratio_, family, samples, ratio->second.value);
      auto callNs = run.counters.find("call_ns");
      if (callNs != run.counters.end()) keepLowest(callNs_, family, samples, callNs->second.value);
    } else {
      // Per iteration in nanoseconds: the benchmarks report in nanoseconds.
      keepLowest(perSample_, family, samples, run.GetAdjustedRealTime() / samples);
    }
  }
}

// A kernel taking 3.0 ns against limits of 4.0 and 2.5 has ratios 0.75 and 1.2; the largest, 1.2,
// belongs to the faster limit. An unmeasured family counts as 0 and cannot raise the result.
double RatioReporter::largestRatio(const std::vector<std::string>& families, int size) const {
  double largest = 0.0;
  for (const std::string& family : families) largest = std::max(largest, lookup(ratio_, family, size));
  return largest;
}

void RatioReporter::Finalize() {
  ConsoleReporter::Finalize();
  std::ostream& out = GetOutputStream();
  const auto ratioOf = [this](const std::string& family, const std::string& base, int size) {
    const double numerator = lookup(perSample_, family, size);
    const double denominator = lookup(perSample_, base, size);
    return numerator > 0.0 && denominator > 0.0 ? numerator / denominator : 0.0;
  };
  // The fastest limit at each block size.
  const auto fastestLimit = [this](int size) {
    // Unmeasured limits are passed over, or their 0 would win. The choice is made per size, so the
    // columns may be divided by limits of different widths.
    double fastest = 0.0;
    for (const SummaryRow& limit : layout_.limits) {
      const double perSample = lookup(perSample_, limit.family, size);
      if (perSample > 0.0 && (fastest == 0.0 || perSample < fastest)) fastest = perSample;
    }
    return fastest;
  };
  out << "\nPer sample, as a ratio to the fastest limit at the same block size (fastest "
         "repetition):\n";
  out << labelColumn("block size");
  char heading[64];
  std::snprintf(heading, sizeof heading, "%8d%8d%8d\n", kSizes[0], kSizes[1], kSizes[2]);
  out << heading;
  for (const SummaryRow& limit : layout_.limits) {
    out << labelColumn(limit.label + ", ns per sample");
    for (int size : kSizes) {
      char text[16];
      std::snprintf(text, sizeof text, " %7.3f", lookup(perSample_, limit.family, size));
      out << text;
    }
    out << "\n";
  }
  for (const SummaryRow& row : layout_.rows) {
    out << labelColumn(row.label);
    for (int size : kSizes) {
      const double numerator = lookup(perSample_, row.family, size);
      const double limit = fastestLimit(size);
      out << cell(numerator > 0.0 && limit > 0.0 ? numerator / limit : 0.0);
    }
    out << "\n";
  }
  // These are ratios already, so they are not divided by the fastest limit.
  for (const SummaryRow& row : layout_.alternatingRows) {
    out << labelColumn(row.label);
    for (int size : kSizes) out << cell(lookup(ratio_, row.family, size));
    out << "\n";
  }

  out << "\nSubnormal results, as a ratio to the same path on normal audio (goal below 1.2):\n";
  for (const auto& [row, normalFamily] : layout_.subnormalRows) {
    out << labelColumn(row.label);
    for (int size : kSizes) out << cell(ratioOf(row.family, normalFamily, size));
    out << "\n";
  }
  for (const SummaryRow& row : layout_.alternatingSubnormalRows) {
    out << labelColumn(row.label);
    for (int size : kSizes) out << cell(lookup(ratio_, row.family, size));
    out << "\n";
  }

  if (!layout_.heldRows.empty()) {
    out << "\nClip factor held for the block, stepped every 64 samples or changing every sample, "
           "alternating ratios:\n";
  }
  for (const SummaryRow& row : layout_.heldRows) {
    out << labelColumn(row.label);
    for (int size : kSizes) out << cell(lookup(ratio_, row.family, size));
    out << "\n";
  }
  for (const SummaryRow& row : layout_.perCallRows) {
    const double callNs = lookup(callNs_, row.family, 32);
    // Here the counter compares time per sample at 32 samples with that at 4096: 1.50 means half
    // as long again.
    const double ratio = lookup(ratio_, row.family, 32);
    if (ratio <= 0.0) continue;
    char line[200];
    std::snprintf(line, sizeof line,
                  "Per call, %s: %.1f ns; 32-sample calls take %.2f times as long per sample as "
                  "4096-sample ones\n",
                  row.label.c_str(), callNs, ratio);
    out << line;
  }
  for (const GoalRow& goal : layout_.heldGoals) {
    const double ratio = largestRatio(goal.families, 4096);
    // Without this, a goal that was not measured would have ratio 0 and be printed as met.
    if (ratio <= 0.0) continue;
    char line[160];
    std::snprintf(line, sizeof line, "Goal at 4096 samples, %s: %.3f (goal %.2f or less: %s)\n",
                  goal.label.c_str(), ratio, goal.atMost, ratio <= goal.atMost ? "met" : "missed");
    out << line;
  }

  if (choiceMicroseconds_ > 0.0) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "\nChoosing the width as the module does at its first open: %.1f us, chose %s "
                  "(goal under 500 us: %s)\n",
                  choiceMicroseconds_, clipper::clipIsaName(static_cast<clipper::ClipIsa>(chosenWidth_)),
                  choiceMicroseconds_ < 500.0 ? "met" : "missed");
    out << line;
  }
  // The x87 goal runs the other way, larger being better: 12 ns against 2.5 ns is 4.80 times, so
  // met. The line needs all three measurements.
  const double shipped = lookup(perSample_, layout_.shippedFamily, 4096);
  const double x87 = lookup(perSample_, layout_.x87Family, 4096);
  const double ofLimit = largestRatio(layout_.streamingGoal.families, 4096);
  if (shipped > 0.0 && x87 > 0.0 && ofLimit > 0.0) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "\nGoals at 4096 samples: processStreaming at %.3f of the fastest limit, "
                  "alternating (goal %.2f or less: %s); %.2f times faster than the x87 build "
                  "(goal 4 or more: %s)\n",
                  ofLimit, layout_.streamingGoal.atMost,
                  ofLimit <= layout_.streamingGoal.atMost ? "met" : "missed", x87 / shipped,
                  x87 / shipped >= 4.0 ? "met" : "missed");
    out << line;
  }
}

}  // namespace qvbench
