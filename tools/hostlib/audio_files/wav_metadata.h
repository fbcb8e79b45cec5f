// The WAV chunks that carry metadata, read and written by the project's WAV code: LIST/INFO
// texts, the broadcast description (bext), cue points (cue) with their labels (LIST/adtl) and a
// sampler's loops (smpl). Wherever they stand in a file, before the audio or after it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/hostlib/audio_files/audio_metadata.h"

namespace qvhost::wav {

// The largest metadata chunk read; a larger one is skipped as if it were unknown.
constexpr uint32_t kMaxMetadataChunk = 1u << 20;

// Whether a chunk of this id may carry metadata that MetadataCollector reads.
bool isMetadataChunk(const unsigned char* id);

// Gathers the metadata of a file's chunks in the order the walk meets them; labels find their cue
// points at the end, whichever came first.
class MetadataCollector {
 public:
  // One chunk's body; unknown kinds of LIST and damaged items are passed over.
  void take(const unsigned char* id, const std::vector<unsigned char>& body);
  // The metadata gathered, into `into` (its channel mask is left as it is).
  void finish(AudioMetadata* into);

 private:
  AudioMetadata found_;
  std::map<uint32_t, std::string> labels_;
};

// The chunks that hold `metadata` in a WAV file, ready to go before its data
// chunk; what WAV cannot hold (a text without an INFO id) is named in `leftOut`.
std::vector<unsigned char> metadataChunks(const AudioMetadata& metadata, std::vector<std::string>* leftOut);

}  // namespace qvhost::wav
