// The benchmark's summary: after the usual console output, every measurement per sample as a
// ratio to the fastest limit of this processor at the same block size, the subnormal slowdowns,
// and the goals.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qvbench {

struct SummaryRow {
  std::string family;  // benchmark family name, as registered
  std::string label;   // what the table calls it
};

// A ratio at 4096 samples and the most it may be: the largest of the alternating ratios of the
// families, one against the limit of each width, which is the ratio to the fastest limit.
struct GoalRow {
  std::vector<std::string> families;
  std::string label;
  double atMost;
};

struct SummaryLayout {
  // The two-division limit at every width this processor runs.
  std::vector<SummaryRow> limits;
  // Rows whose time per sample is divided by the limit's.
  std::vector<SummaryRow> rows;
  // Rows of alternating measurements, whose own "ratio" counter is shown.
  std::vector<SummaryRow> alternatingRows;
  // Families measured on subnormal material and the family of the same path on normal audio.
  std::vector<std::pair<SummaryRow, std::string>> subnormalRows;
  std::vector<SummaryRow> alternatingSubnormalRows;
  std::string shippedFamily;  // processStreaming of the shipped module
  GoalRow streamingGoal;      // processStreaming alternating with the limit of each width
  std::string x87Family;
  std::string choiceFamily;  // the choice of width, timed whole, with its "chosen" counter
  // Alternating rows on a held or stepped clip factor, the families whose call_ns and ratio
  // counters give the cost of a 32-sample call, and the goals of the held clip factor.
  std::vector<SummaryRow> heldRows;
  std::vector<SummaryRow> perCallRows;
  std::vector<GoalRow> heldGoals;
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal.
  RatioReporter(SummaryLayout layout, bool colour)
      : ConsoleReporter(colour ? OO_Defaults : OO_None), layout_(std::move(layout)) {}
  void ReportRuns(const std::vector<Run>& runs) override;
  void Finalize() override;
  // Whether a benchmark reported an error (for instance a kernel that stores other bits).
  bool anyError() const { return anyError_; }

 private:
  double largestRatio(const std::vector<std::string>& families, int size) const;
  // By family and block size, the lowest over all repetitions (or their medians when only
  // aggregates are reported): nanoseconds per sample, and the "ratio" counter where there is one.
  std::map<std::string, std::map<int, double>> perSample_;
  std::map<std::string, std::map<int, double>> ratio_;
  std::map<std::string, std::map<int, double>> callNs_;  // the "call_ns" counter
  double choiceMicroseconds_ = 0.0;  // the fastest repetition of the choice of width
  int chosenWidth_ = -1;
  SummaryLayout layout_;
  bool anyError_ = false;
};

}  // namespace qvbench
