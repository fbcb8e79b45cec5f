// The processing bridge: qvhost renders in a child process (module_child.h), which is its own
// build (`qvhost bridge MODULE`) for a module of its own kind and, on Linux, the Windows build
// under wine (`qvhost.exe bridge MODULE`) for a Windows one, and streams the audio through the
// child's channel. A module that crashes or hangs there is reported with its phase (loading,
// open, block N), not fatal; a render that makes no progress for the watchdog's time is ended.
//
// Protocol: frames of the channel (a header of type and payload bytes, then the payload).
//   parent -> child  kSetup (BridgeSetup), then optionally kShared (SharedLayout, the path of
//                    shared memory), then kData (int32 frames, the input frames, then the clip
//                    frames for kStream), ..., then kEnd
//   child -> parent  kReady (BridgeReady) or kError (text) after kSetup; kShared (int32: 1 if
//                    it mapped the memory) after kShared; kOutput (the output frames) for each
//                    kData; kStats (BridgeStats) after kEnd; kError whenever it must stop
// With shared memory mapped, a kData frame holds a SharedChunk and a kOutput frame its int32
// frame count only: the audio lies in the memory, which holds `slots` equal slots, one per chunk
// of the parent's; each slot holds the input from its start, the clip factor from a third of it,
// the output from two thirds. So the channel carries control words only, and the parent reads
// and writes the files straight from the slots it is not processing.
// One request is answered before the next is sent, so neither side can block the other.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/qvhost/render_job.h"

namespace qvhost {

namespace bridge {

constexpr uint32_t kMagic = 0x31425651;  // "QVB1"
enum FrameType : uint32_t {
  kSetup = 1, kReady = 2, kData = 3, kOutput = 4, kEnd = 5, kStats = 6, kError = 7, kShared = 9
};

struct BridgeSetup {
  uint32_t magic;
  int32_t channels;
  float sampleRate;
  int32_t blockSize;
  int32_t clipSource;
  float clipValue;
};

struct BridgeReady {
  int32_t clipPinPresent;
  float clipDefault;
  int32_t clipHasRange;
  float clipLow;
  float clipHigh;
};

struct BridgeStats {
  int64_t frames;
  int64_t blocksProcessed;
  int64_t blocksSlept;
  int64_t nanSamples;
};

struct SharedLayout {
  uint64_t bytes;
  int32_t slots;
  int32_t reserved;  // 0; keeps the record the same size in both builds
};

struct SharedChunk {
  int32_t frames;
  int32_t slot;
};

static_assert(sizeof(SharedLayout) == 16 && sizeof(SharedChunk) == 8, "the bridge's records are the same in both builds");
static_assert(sizeof(BridgeSetup) == 24 && sizeof(BridgeStats) == 32 && sizeof(BridgeReady) == 20,
              "the bridge's records are the same in both builds");

}  // namespace bridge

// The parent's side: starts `command` (which ends in "bridge MODULE"); throws a CommandFailure
// if the bridge cannot start or fails, naming the module's phase (the block) of a crash or hang.
// `windowsChild`: the child is the Windows build under wine, which maps shared memory by the
// Windows path of its file. Without shared memory (settings.maxFrames 0, or none to be had)
// the audio goes through the channel.
std::unique_ptr<RenderJob> openBridgedRenderJob(const std::vector<std::string>& command,
                                                const RenderJobSettings& settings,
                                                bool windowsChild = false);
// The child's side: `qvhost bridge MODULE`, serving one render on standard input and output.
int runBridgeChild(const std::string& modulePath);

}  // namespace qvhost
