/*
 * Recording appends entries to one flat list in the order things happened, and the comparison
 * walks two such lists in step and stops at the first position that disagrees. An entry does not
 * know its scenario: it belongs to the last scenario entry before it, so scenario() has to come
 * ahead of the calls and blocks it covers. Samples are stored as bits, which keeps signed zeros
 * and NaNs intact until they are compared.
 */
#include "tools/qvhost/compare_trace.h"

#include <cstring>

#include "tools/hostlib/hosting/sample_bits.h"

namespace qvhost {

namespace {

std::string callOf(const TraceEntry& call) {
  return std::string(hostOpcodeName(call.numbers[0])) + "(" + std::to_string(call.numbers[0]) + ") index " +
         std::to_string(call.numbers[1]) + " value " + std::to_string(call.numbers[2]) + " ptr " +
         std::to_string(call.numbers[3]) + " during " + call.text;
}

std::string entryOf(const TraceEntry& entry) {
  switch (entry.kind) {
    case TraceEntry::Kind::kScenario: return "the start of scenario " + entry.text;
    case TraceEntry::Kind::kCall: return "host call " + callOf(entry);
    case TraceEntry::Kind::kBlock: return "the output of block " + std::to_string(entry.numbers[0]);
    case TraceEntry::Kind::kDeclared: return "the declaration \"" + entry.text + "\"";
  }
  // Reached only for a kind outside the enumeration, since the switch returns for each enumerator.
  return "";
}

}  // namespace

// The kind is not set because a new TraceEntry already starts as kScenario.
void Trace::scenario(const std::string& name) {
  TraceEntry entry;
  entry.text = name;
  entries_.push_back(entry);
}

void Trace::calls(const std::string& where, const std::vector<HostCall>& calls) {
  for (const HostCall& call : calls) {
    TraceEntry entry;
    entry.kind = TraceEntry::Kind::kCall;
    entry.text = where;
    entry.numbers[0] = call.opcode;
    entry.numbers[1] = call.index;
    entry.numbers[2] = call.value;
    entry.numbers[3] = static_cast<int32_t>(call.ptrWord());
    entries_.push_back(entry);
  }
}

// The offset counts floats, not bytes: offset 3 with 4 frames copies output[3] to output[6]. A
// frame count of zero or less gives an empty block and leaves output unread, though numbers[2]
// keeps the count as passed.
void Trace::block(int32_t number, int32_t offset, int32_t frames, const float* output) {
  TraceEntry entry;
  entry.kind = TraceEntry::Kind::kBlock;
  entry.numbers[0] = number;
  entry.numbers[1] = offset;
  entry.numbers[2] = frames;
  entry.samples.resize(static_cast<size_t>(frames > 0 ? frames : 0));
  if (!entry.samples.empty()) std::memcpy(entry.samples.data(), output + offset, entry.samples.size() * sizeof(float));
  entries_.push_back(std::move(entry));
}

void Trace::declared(const std::string& what) {
  TraceEntry entry;
  entry.kind = TraceEntry::Kind::kDeclared;
  entry.text = what;
  entries_.push_back(entry);
}

std::vector<std::pair<std::string, Trace>> Trace::scenarios() const {
  std::vector<std::pair<std::string, Trace>> parts;
  for (const TraceEntry& entry : entries_) {
    // Entries recorded before the first scenario open a part of their own, named by the first
    // one's text. The scenario entry itself goes into its part, so comparing two parts still names
    // the scenario in the messages.
    if (entry.kind == TraceEntry::Kind::kScenario || parts.empty()) parts.emplace_back(entry.text, Trace());
    parts.back().second.entries_.push_back(entry);
  }
  return parts;
}

std::string firstTraceDifference(const Trace& reference, const Trace& candidate) {
  const std::vector<TraceEntry>& a = reference.entries();
  const std::vector<TraceEntry>& b = candidate.entries();
  std::string scenario = "(none)";
  int32_t callNumber = 0;
  // Runs to the end of the longer list; the two checks below return before the shorter one is
  // indexed past its end.
  for (size_t i = 0; i < a.size() || i < b.size(); ++i) {
    if (i >= a.size()) return "in scenario " + scenario + ", the candidate goes on with " + entryOf(b[i]);
    if (i >= b.size()) return "in scenario " + scenario + ", the candidate ends before " + entryOf(a[i]);
    const TraceEntry& x = a[i];
    const TraceEntry& y = b[i];
    // Done before the kinds are compared, so when only the reference starts a scenario here, the
    // message already names the new one.
    if (x.kind == TraceEntry::Kind::kScenario) {
      scenario = x.text;
      callNumber = 0;
    }
    const std::string at = "scenario " + scenario + ": ";
    if (x.kind != y.kind) return at + "the reference has " + entryOf(x) + ", the candidate " + entryOf(y);
    switch (x.kind) {
      case TraceEntry::Kind::kScenario:
        if (x.text != y.text) return "the reference runs scenario " + x.text + ", the candidate " + y.text;
        break;
      case TraceEntry::Kind::kCall:
        ++callNumber;
        if (x.text != y.text || std::memcmp(x.numbers, y.numbers, sizeof x.numbers) != 0) {
          return at + "host call " + std::to_string(callNumber) + " is " + callOf(x) + " in the reference, " +
                 callOf(y) + " in the candidate";
        }
        break;
      case TraceEntry::Kind::kDeclared:
        if (x.text != y.text) return "the reference declares \"" + x.text + "\", the candidate \"" + y.text + "\"";
        break;
      case TraceEntry::Kind::kBlock:
        // Equal lengths are needed before the loop, which indexes both sides by the reference's
        // size.
        if (x.samples.size() != y.samples.size()) return at + "block " + std::to_string(x.numbers[0]) + " differs in length";
        for (size_t s = 0; s < x.samples.size(); ++s) {
          const uint32_t p = x.samples[s];
          const uint32_t q = y.samples[s];
          if (!sameSample(floatFromBits(p), floatFromBits(q))) {
            return at + "block " + std::to_string(x.numbers[0]) + " (offset " + std::to_string(x.numbers[1]) + ", " +
                   std::to_string(x.numbers[2]) + " samples), sample " + std::to_string(s) + ": reference " + sampleText(floatFromBits(p)) +
                   ", candidate " + sampleText(floatFromBits(q));
          }
        }
        break;
    }
  }
  return "";
}

}  // namespace qvhost
