// The test bench of qvhost validate: reads a module's pin layout, makes stimuli for its audio
// inputs, and runs one instance over a stimulus block by block the way a careful host does,
// collecting every fault it can see (unwritten or out-of-block samples, changed inputs,
// unexpected non-finite output, host calls outside the expected set, calls for dead records).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/hostlib/hosting/module_library.h"
#include "tools/hostlib/hosting/pin_layout.h"
#include "tools/hostlib/hosting/recording_host.h"
#include "tools/hostlib/hosting/sample_bits.h"

namespace qvhost {

// One signal per audio input of the layout.
struct Stimulus {
  int32_t frames = 0;
  std::vector<std::vector<float>> inputs;
};
// Ordinary material: noise on the first input, and on the others values spread around the
// magnitude of their declared default (noise where the default is 0). Every sample is finite.
Stimulus ordinaryStimulus(const PinLayout& layout, int32_t frames, uint32_t seed);

struct RunOptions {
  float sampleRate = 48000.0f;
  int32_t blockSize = 1024;          // OP_BLOCK_SIZE, and the largest call
  std::vector<int32_t> callSizes;    // cycled; empty: blockSize every time
  int32_t offset = 0;                // bufferOffset of every call
  int32_t outputIntoInput = -1;      // the output buffer is this audio input's buffer
  bool openBeforeRate = false;       // set rate and block size after OP_OPEN
};

struct RunResult {
  std::vector<float> output;        // the first audio output
  std::vector<std::string> faults;  // empty when nothing was seen
  void fault(const std::string& what);
};

RunResult runStimulus(const ModuleLibrary& library, const PinLayout& layout,
                      const Stimulus& stimulus, const RunOptions& options);

// Faults of host calls made while the host called `phase` ("open", "process", "event").
// `entryChanged`: whether processEntry changed during that call.
void checkHostCalls(const std::vector<HostCall>& calls, const char* phase, const PinLayout& layout,
                    bool entryChanged, int32_t clock, RunResult* result);
// The first position where two lists of host calls differ (opcode, index, value or ptr), or -1.
int64_t firstDifferentCall(const std::vector<HostCall>& a, const std::vector<HostCall>& b);
// The call at position `i` in words, or "no call" past the list's end.
std::string callAt(const std::vector<HostCall>& calls, int64_t i);
// The first position where two renders differ bit for bit, or -1.
int64_t firstDifference(const std::vector<float>& a, const std::vector<float>& b);

}  // namespace qvhost
