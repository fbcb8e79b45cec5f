// What qvhost compare records of one module: for every scenario, in order, each host call the
// module made (where, opcode, index, value, ptr) and each block's output samples (as bits).
// A trace is recorded where the module runs, in its server (module_server.h), and travels to
// the comparing process as one answer.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/hostlib/hosting/recording_host.h"

namespace qvhost {

struct TraceEntry {
  enum class Kind { kScenario, kCall, kBlock, kDeclared };
  Kind kind = Kind::kScenario;
  std::string text;             // scenario name, where the call was made, or what is declared
  int32_t numbers[4] = {0, 0, 0, 0};  // call: opcode, index, value, ptr; block: number, offset, frames
  std::vector<uint32_t> samples;      // block output
};

class Trace {
 public:
  void scenario(const std::string& name);
  void calls(const std::string& where, const std::vector<HostCall>& calls);
  void block(int32_t number, int32_t offset, int32_t frames, const float* output);
  // One thing the module declares ("pin 1 default: 0.01"), any bytes.
  void declared(const std::string& what);

  // An entry as it was recorded elsewhere.
  void add(TraceEntry entry) { entries_.push_back(std::move(entry)); }

  const std::vector<TraceEntry>& entries() const { return entries_; }
  // The trace cut at each scenario's start: its name and a trace of it alone.
  std::vector<std::pair<std::string, Trace>> scenarios() const;

 private:
  std::vector<TraceEntry> entries_;
};

// The first difference between two traces, named by scenario, block and sample or by call, with
// both sides' values; empty when they agree. Any NaN matches any NaN.
std::string firstTraceDifference(const Trace& reference, const Trace& candidate);

}  // namespace qvhost
