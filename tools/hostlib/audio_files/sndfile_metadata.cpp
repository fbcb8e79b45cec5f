// What libsndfile keeps of a file besides its audio, in the project's terms: texts, the layout
// as a channel map, the broadcast description, cue points and the instrument's loops.
#include "tools/hostlib/audio_files/sndfile_metadata.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "tools/hostlib/audio_files/flac_channel_mask.h"

namespace qvhost {

namespace {

constexpr SndfileName kTags[] = {
    {"title", SF_STR_TITLE},   {"copyright", SF_STR_COPYRIGHT}, {"software", SF_STR_SOFTWARE},
    {"artist", SF_STR_ARTIST}, {"comment", SF_STR_COMMENT},     {"date", SF_STR_DATE},
    {"album", SF_STR_ALBUM},   {"license", SF_STR_LICENSE},     {"tracknumber", SF_STR_TRACKNUMBER},
    {"genre", SF_STR_GENRE},
};

// libsndfile's channel positions in the order of the WAV channel mask's bits.
constexpr int kMaskPositions[] = {
    SF_CHANNEL_MAP_FRONT_LEFT,   SF_CHANNEL_MAP_FRONT_RIGHT, SF_CHANNEL_MAP_FRONT_CENTER,
    SF_CHANNEL_MAP_LFE,          SF_CHANNEL_MAP_REAR_LEFT,   SF_CHANNEL_MAP_REAR_RIGHT,
    SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER, SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER,
    SF_CHANNEL_MAP_REAR_CENTER,  SF_CHANNEL_MAP_SIDE_LEFT,   SF_CHANNEL_MAP_SIDE_RIGHT,
    SF_CHANNEL_MAP_TOP_CENTER,   SF_CHANNEL_MAP_TOP_FRONT_LEFT, SF_CHANNEL_MAP_TOP_FRONT_CENTER,
    SF_CHANNEL_MAP_TOP_FRONT_RIGHT, SF_CHANNEL_MAP_TOP_REAR_LEFT, SF_CHANNEL_MAP_TOP_REAR_CENTER,
    SF_CHANNEL_MAP_TOP_REAR_RIGHT,
};

// The mask of a channel map whose positions all have a bit, in rising order; 0 otherwise.
// libsndfile names a WAV file's front left, right and centre plainly "left", "right", "centre".
uint32_t maskOfMap(const std::vector<int>& map) {
  uint32_t mask = 0;
  int lastBit = -1;
  for (int position : map) {
    int bit = position == SF_CHANNEL_MAP_LEFT ? 0 : position == SF_CHANNEL_MAP_RIGHT ? 1
              : position == SF_CHANNEL_MAP_CENTER ? 2 : -1;
    for (int b = 0; b < static_cast<int>(sizeof kMaskPositions / sizeof kMaskPositions[0]); ++b) {
      if (kMaskPositions[b] == position) bit = b;
    }
    if (bit <= lastBit) return 0;
    mask |= 1u << bit;
    lastBit = bit;
  }
  return mask;
}

std::vector<int> mapOfMask(uint32_t mask) {
  std::vector<int> map;
  for (int b = 0; b < static_cast<int>(sizeof kMaskPositions / sizeof kMaskPositions[0]); ++b) {
    if ((mask & (1u << b)) != 0) map.push_back(kMaskPositions[b]);
  }
  return map;
}

// FLAC's fixed speaker layout of each channel count, as WAV channel masks.
uint32_t flacChannelMask(int32_t channels) {
  constexpr uint32_t kMasks[] = {0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};
  return channels >= 1 && channels <= 8 ? kMasks[channels - 1] : 0;
}

// Whether a container that libsndfile writes keeps a layout: WAV in its format chunk, a FLAC file
// in its channel-mask tag, which a FLAC stream cannot go back for, and then only FLAC's fixed
// layout of the channel count; the others hold none, so only the layout every reader assumes.
bool keepsLayout(int container, bool toFile, int32_t channels, uint32_t mask) {
  if (mask == 0 || mask == usualChannelMask(channels)) return true;
  if (container == SF_FORMAT_FLAC) return toFile || mask == flacChannelMask(channels);
  return container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX || container == SF_FORMAT_RF64;
}

std::string hexMask(uint32_t mask) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", mask);
  return text;
}

// libsndfile's loop modes in the order of the WAV sampler's loop types.
constexpr int kLoopModes[] = {SF_LOOP_FORWARD, SF_LOOP_ALTERNATING, SF_LOOP_BACKWARD};

// A broadcast description with room for a long coding history.
using BroadcastRecord = SF_BROADCAST_INFO_VAR(16384);

void copyField(std::string* to, const char* field, size_t length) { to->assign(field, strnlen(field, length)); }

BroadcastInfo broadcastOf(const BroadcastRecord& r) {
  BroadcastInfo b;
  copyField(&b.description, r.description, sizeof r.description);
  copyField(&b.originator, r.originator, sizeof r.originator);
  copyField(&b.originatorReference, r.originator_reference, sizeof r.originator_reference);
  copyField(&b.originationDate, r.origination_date, sizeof r.origination_date);
  copyField(&b.originationTime, r.origination_time, sizeof r.origination_time);
  b.timeReference = static_cast<uint64_t>(r.time_reference_high) << 32 | r.time_reference_low;
  b.version = static_cast<uint16_t>(r.version);
  b.umid.assign(r.umid, sizeof r.umid);
  b.loudnessValue = r.loudness_value;
  b.loudnessRange = r.loudness_range;
  b.maxTruePeakLevel = r.max_true_peak_level;
  b.maxMomentaryLoudness = r.max_momentary_loudness;
  b.maxShortTermLoudness = r.max_shortterm_loudness;
  copyField(&b.codingHistory, r.coding_history, std::min<size_t>(r.coding_history_size, sizeof r.coding_history));
  return b;
}

}  // namespace

void readSndfileMetadata(SNDFILE* file, int fd, int container, int32_t channels, AudioMetadata* metadata) {
  for (const SndfileName& tag : kTags) {
    if (const char* value = sf_get_string(file, tag.code)) metadata->tags.push_back({tag.name, value});
  }
  std::vector<int> map(static_cast<size_t>(channels));
  if (sf_command(file, SFC_GET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(map.size() * sizeof(int))) == SF_TRUE) {
    metadata->channelMask = maskOfMap(map);
  } else if (container == SF_FORMAT_FLAC) {
    const uint32_t tagged = readFlacChannelMask(fd);
    metadata->channelMask = tagged != 0 ? tagged : flacChannelMask(channels);
  }
  auto broadcast = std::make_unique<BroadcastRecord>();
  if (sf_command(file, SFC_GET_BROADCAST_INFO, broadcast.get(), sizeof *broadcast) == SF_TRUE) {
    metadata->broadcast = broadcastOf(*broadcast);
  }
  auto cues = std::make_unique<SF_CUES>();
  if (sf_command(file, SFC_GET_CUE, cues.get(), sizeof *cues) == SF_TRUE) {
    for (uint32_t i = 0; i < cues->cue_count && i < 100; ++i) {
      const SF_CUE_POINT& point = cues->cue_points[i];
      metadata->cues.push_back({static_cast<uint32_t>(point.indx), point.sample_offset,
                                std::string(point.name, strnlen(point.name, sizeof point.name))});
    }
  }
  SF_INSTRUMENT instrument{};
  if (sf_command(file, SFC_GET_INSTRUMENT, &instrument, sizeof instrument) == SF_TRUE) {
    SamplerInfo sampler;
    sampler.midiUnityNote = static_cast<uint32_t>(instrument.basenote);
    for (int i = 0; i < instrument.loop_count && i < 16; ++i) {
      uint32_t type = 0;
      for (uint32_t t = 0; t < 3; ++t) {
        if (kLoopModes[t] == instrument.loops[i].mode) type = t;
      }
      // libsndfile's end is the frame after the loop's last, which a WAV sampler names.
      const uint32_t end = instrument.loops[i].end > 0 ? instrument.loops[i].end - 1 : 0;
      sampler.loops.push_back({static_cast<uint32_t>(i), type, instrument.loops[i].start, end, 0,
                               instrument.loops[i].count});
    }
    metadata->sampler = sampler;
  }
}


std::vector<std::string> writeSndfileMetadata(SNDFILE* file, int container, bool toFile, int32_t channels,
                                              const AudioMetadata& metadata) {
  std::vector<std::string> leftOut;
  std::vector<int> map = mapOfMask(metadata.channelMask);
  if (!keepsLayout(container, toFile, channels, metadata.channelMask)) {
    leftOut.push_back("the channel layout (mask " + hexMask(metadata.channelMask) + ")");
  } else if (!map.empty() && static_cast<int32_t>(map.size()) == channels) {
    sf_command(file, SFC_SET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(map.size() * sizeof(int)));
  }
  std::vector<std::string> tagsLeftOut;
  for (const AudioTag& tag : metadata.tags) {
    int code = 0;
    for (const SndfileName& known : kTags) {
      if (tag.name == known.name) code = known.code;
    }
    if (code == 0 || sf_set_string(file, code, tag.value.c_str()) != 0) tagsLeftOut.push_back(tag.name);
  }
  if (!tagsLeftOut.empty()) leftOut.push_back(namedTags(tagsLeftOut));
  // libsndfile takes a broadcast description, cue points and loops for its WAV files without a
  // word but does not write them into every encoding's; the project's own code writes WAV in
  // the encodings that keep them. Here they are named as left out.
  if (metadata.broadcast) leftOut.push_back(kBroadcastItem);
  if (!metadata.cues.empty()) leftOut.push_back(kCuesItem);
  if (metadata.sampler) leftOut.push_back(kSamplerItem);
  return leftOut;
}

}  // namespace qvhost
