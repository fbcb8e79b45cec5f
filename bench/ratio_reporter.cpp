#include "bench/ratio_reporter.h"

#include <cstdio>
#include <cstdlib>
#include <ostream>

namespace qvbench {

namespace {

constexpr int kSizes[] = {32, 256, 4096};

}  // namespace

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    anyError_ = anyError_ || run.error_occurred;
    if (run.error_occurred) continue;
    // Every repetition counts, or, where only aggregates are reported, their median.
    const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
    if (run.run_type != Run::RT_Iteration && !median) continue;
    const int samples = std::atoi(run.run_name.args.c_str());
    if (samples <= 0) continue;
    // Per iteration in nanoseconds: the benchmarks report in nanoseconds.
    const double perSample = run.GetAdjustedRealTime() / samples;
    auto& bySize = perSample_[run.run_name.function_name];
    auto found = bySize.find(samples);
    if (found == bySize.end() || perSample < found->second) bySize[samples] = perSample;
  }
}

void RatioReporter::Finalize() {
  ConsoleReporter::Finalize();
  std::ostream& out = GetOutputStream();
  const auto value = [this](const std::string& family, int size) -> double {
    auto f = perSample_.find(family);
    if (f == perSample_.end()) return 0.0;
    auto s = f->second.find(size);
    return s == f->second.end() ? 0.0 : s->second;
  };
  const auto ratioText = [](double numerator, double denominator) {
    char text[16];
    if (numerator <= 0.0 || denominator <= 0.0) return std::string("      -");
    std::snprintf(text, sizeof text, "%7.2f", numerator / denominator);
    return std::string(text);
  };
  char line[160];
  out << "\nPer sample, as a ratio to the limit at the same block size (fastest repetition of"
         " each):\n";
  std::snprintf(line, sizeof line, "%-46s %7d %7d %7d\n", "block size", kSizes[0], kSizes[1], kSizes[2]);
  out << line;
  std::snprintf(line, sizeof line, "%-46s", (layout_.limitLabel + ", ns per sample").c_str());
  out << line;
  for (int size : kSizes) {
    std::snprintf(line, sizeof line, " %7.3f", value(layout_.limitFamily, size));
    out << line;
  }
  out << "\n";
  for (const SummaryRow& row : layout_.rows) {
    std::snprintf(line, sizeof line, "%-46s", row.label.c_str());
    out << line;
    for (int size : kSizes) out << " " << ratioText(value(row.family, size), value(layout_.limitFamily, size));
    out << "\n";
  }
  out << "\nSubnormal results, as a ratio to the same path on normal audio (goal below 1.2):\n";
  for (const auto& [row, normalFamily] : layout_.subnormalRows) {
    std::snprintf(line, sizeof line, "%-46s", row.label.c_str());
    out << line;
    for (int size : kSizes) out << " " << ratioText(value(row.family, size), value(normalFamily, size));
    out << "\n";
  }
  const double shipped = value(layout_.shippedFamily, 4096);
  const double limit = value(layout_.limitFamily, 4096);
  const double x87 = value(layout_.x87Family, 4096);
  if (shipped > 0.0 && limit > 0.0 && x87 > 0.0) {
    std::snprintf(line, sizeof line,
                  "\nGoals at 4096 samples: processStreaming at %.3f of the limit (goal 1.05 or "
                  "less: %s), %.2f times faster than the x87 build (goal 4 or more: %s)\n",
                  shipped / limit, shipped / limit <= 1.05 ? "met" : "missed", x87 / shipped,
                  x87 / shipped >= 4.0 ? "met" : "missed");
    out << line;
  }
}

}  // namespace qvbench
