// The processing bridge: the Linux build of qvhost renders through a Windows module by starting
// the Windows build of itself under wine (`qvhost.exe bridge MODULE`) and streaming the audio
// through its standard input and output.
//
// Protocol: frames of a header (type, payload bytes; 32-bit little-endian words) and a payload.
//   parent -> child  kSetup (BridgeSetup), then kData (int32 frames, the input frames, then
//                    the clip frames for kStream), ..., then kEnd
//   child -> parent  kReady or kError (text) after kSetup; kOutput (the output frames) for each
//                    kData; kStats (BridgeStats) after kEnd; kError whenever it must stop
// One request is answered before the next is sent, so neither side can block the other.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tools/qvhost/render_job.h"

namespace qvhost {

namespace bridge {

constexpr uint32_t kMagic = 0x31425651;  // "QVB1"
enum FrameType : uint32_t {
  kSetup = 1, kReady = 2, kData = 3, kOutput = 4, kEnd = 5, kStats = 6, kError = 7
};

struct FrameHeader {
  uint32_t type;
  uint32_t bytes;
};

struct BridgeSetup {
  uint32_t magic;
  int32_t channels;
  float sampleRate;
  int32_t blockSize;
  int32_t clipSource;
  float clipValue;
};

struct BridgeStats {
  int64_t frames;
  int64_t blocksProcessed;
  int64_t blocksSlept;
  int64_t nanSamples;
};

static_assert(sizeof(FrameHeader) == 8 && sizeof(BridgeSetup) == 24 && sizeof(BridgeStats) == 32,
              "the bridge's records are the same in both builds");

}  // namespace bridge

// The parent's side (Linux only); throws a CommandFailure if the bridge cannot start or fails.
std::unique_ptr<RenderJob> openBridgedRenderJob(const std::string& modulePath,
                                                const RenderJobSettings& settings);
// The child's side: `qvhost bridge MODULE`, serving one render on standard input and output.
int runBridgeChild(const std::string& modulePath);

}  // namespace qvhost
