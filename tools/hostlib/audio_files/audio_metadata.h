// What an audio file carries besides its audio: texts, the speaker layout, the broadcast
// description of a BWF file, cue points and a sampler's loop points. Readers fill it as far as
// their container holds it; a render hands it to the writer, which keeps what its container can
// hold and names the rest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvhost {

// A text the file carries ("title", "artist", "comment", ...), in the file's own order. A WAV
// INFO item without a common name keeps its four-letter id as its name ("IENG").
struct AudioTag {
  std::string name;
  std::string value;
};

// A broadcast WAV file's description of itself (its `bext` chunk), field by field; texts without
// their padding.
struct BroadcastInfo {
  std::string description;          // 256 bytes in the chunk
  std::string originator;           // 32
  std::string originatorReference;  // 32
  std::string originationDate;      // 10: yyyy-mm-dd
  std::string originationTime;      // 8: hh-mm-ss
  uint64_t timeReference = 0;       // the first sample's position, in samples since midnight
  uint16_t version = 0;
  std::string umid;                 // 64 bytes as stored
  // Version 2's loudness figures, in hundredths of their units.
  int16_t loudnessValue = 0;
  int16_t loudnessRange = 0;
  int16_t maxTruePeakLevel = 0;
  int16_t maxMomentaryLoudness = 0;
  int16_t maxShortTermLoudness = 0;
  std::string codingHistory;
};

// A marked position in the audio, in frames from its start, with its label if it has one.
struct CuePoint {
  uint32_t id = 0;
  uint32_t position = 0;
  std::string label;
};

// A loop of a sampler's description (WAV `smpl`): frames from the audio's start, end included.
struct SampleLoop {
  uint32_t cueId = 0;
  uint32_t type = 0;  // 0 forward, 1 alternating, 2 backward
  uint32_t start = 0;
  uint32_t end = 0;
  uint32_t fraction = 0;
  uint32_t playCount = 0;  // 0: endless
};

struct SamplerInfo {
  uint32_t manufacturer = 0;
  uint32_t product = 0;
  uint32_t samplePeriod = 0;  // nanoseconds
  uint32_t midiUnityNote = 60;
  uint32_t midiPitchFraction = 0;
  uint32_t smpteFormat = 0;
  uint32_t smpteOffset = 0;
  std::vector<SampleLoop> loops;
};

struct AudioMetadata {
  std::vector<AudioTag> tags;
  uint32_t channelMask = 0;  // speaker positions (the WAV extensible format's bits), 0: none
  std::optional<BroadcastInfo> broadcast;
  std::vector<CuePoint> cues;
  std::optional<SamplerInfo> sampler;
};

// The layout every reader assumes for a channel count when a file names none: mono in front,
// stereo left and right; 0 for other counts.
uint32_t usualChannelMask(int32_t channels);
// The names of the kinds of metadata in a writer's leftOut().
constexpr char kBroadcastItem[] = "the broadcast description (bext)";
constexpr char kCuesItem[] = "the cue points";
constexpr char kSamplerItem[] = "the sampler's loop points (smpl)";

// What metadata holds, each kind named as leftOut() names it: "the tags 'title', 'artist'", "the
// broadcast description (bext)", ...; empty for none (the channel mask aside).
std::vector<std::string> metadataItems(const AudioMetadata& metadata);

// Tags that a container cannot hold, as one item of a writer's leftOut(): "the tag 'license'",
// "the tags 'ISRC', 'IENG'".
std::string namedTags(const std::vector<std::string>& names);

}  // namespace qvhost
