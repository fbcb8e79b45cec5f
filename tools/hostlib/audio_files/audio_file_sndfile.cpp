// The audio file backend of the Linux build: libsndfile, for every container but WAV (which
// the project's own code reads and writes on both builds) and for WAV in encodings that code
// does not handle. PCM is read and written as integers and converted here, with the same
// rounding as the WAV code, so that a PCM file goes through unchanged.
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "tools/hostlib/audio_files/audio_file.h"
#include "tools/hostlib/audio_files/flac_channel_mask.h"
#include "tools/hostlib/audio_files/wav_file.h"
#include "tools/hostlib/system/posix_write.h"
#include "tools/hostlib/system/system_error.h"

namespace qvhost {

namespace {

struct Named {
  const char* name;
  int code;
};

// libsndfile's codes of the containers named in kContainerNames; the first name of a code is
// the one a file read is given ("opus" is Ogg holding Opus).
constexpr Named kContainers[] = {
    {"wav", SF_FORMAT_WAV},   {"aiff", SF_FORMAT_AIFF}, {"flac", SF_FORMAT_FLAC},
    {"ogg", SF_FORMAT_OGG},   {"caf", SF_FORMAT_CAF},   {"w64", SF_FORMAT_W64},
    {"rf64", SF_FORMAT_RF64}, {"au", SF_FORMAT_AU},     {"wavex", SF_FORMAT_WAVEX},
    {"mp3", SF_FORMAT_MPEG},  {"opus", SF_FORMAT_OGG},
};

constexpr Named kEncodings[] = {
    {"pcm16", SF_FORMAT_PCM_16}, {"pcm24", SF_FORMAT_PCM_24},  {"pcm32", SF_FORMAT_PCM_32},
    {"pcm8", SF_FORMAT_PCM_S8},  {"pcm8", SF_FORMAT_PCM_U8},   {"float", SF_FORMAT_FLOAT},
    {"double", SF_FORMAT_DOUBLE}, {"vorbis", SF_FORMAT_VORBIS}, {"opus", SF_FORMAT_OPUS},
    {"ulaw", SF_FORMAT_ULAW},    {"alaw", SF_FORMAT_ALAW},     {"mp3", SF_FORMAT_MPEG_LAYER_III},
    {"mp2", SF_FORMAT_MPEG_LAYER_II}, {"mp1", SF_FORMAT_MPEG_LAYER_I},
};

// Encodings this code reads through libsndfile but never writes, by name for messages.
constexpr Named kReadOnlyEncodings[] = {
    {"ms-adpcm", SF_FORMAT_MS_ADPCM}, {"ima-adpcm", SF_FORMAT_IMA_ADPCM}, {"gsm610", SF_FORMAT_GSM610},
    {"g721", SF_FORMAT_G721_32},      {"g723", SF_FORMAT_G723_24},        {"g723", SF_FORMAT_G723_40},
    {"vox-adpcm", SF_FORMAT_VOX_ADPCM}, {"dwvw", SF_FORMAT_DWVW_12},      {"dwvw", SF_FORMAT_DWVW_16},
    {"dwvw", SF_FORMAT_DWVW_24},
};

constexpr Named kTags[] = {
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

void recordOf(const BroadcastInfo& b, BroadcastRecord* r) {
  std::memset(r, 0, sizeof *r);
  auto put = [](char* field, size_t length, const std::string& text) {
    std::memcpy(field, text.data(), std::min(length, text.size()));
  };
  put(r->description, sizeof r->description, b.description);
  put(r->originator, sizeof r->originator, b.originator);
  put(r->originator_reference, sizeof r->originator_reference, b.originatorReference);
  put(r->origination_date, sizeof r->origination_date, b.originationDate);
  put(r->origination_time, sizeof r->origination_time, b.originationTime);
  r->time_reference_low = static_cast<uint32_t>(b.timeReference);
  r->time_reference_high = static_cast<uint32_t>(b.timeReference >> 32);
  r->version = static_cast<short>(b.version);
  put(r->umid, sizeof r->umid, b.umid);
  r->loudness_value = b.loudnessValue;
  r->loudness_range = b.loudnessRange;
  r->max_true_peak_level = b.maxTruePeakLevel;
  r->max_momentary_loudness = b.maxMomentaryLoudness;
  r->max_shortterm_loudness = b.maxShortTermLoudness;
  put(r->coding_history, sizeof r->coding_history, b.codingHistory);
  r->coding_history_size = static_cast<uint32_t>(std::min(sizeof r->coding_history, b.codingHistory.size()));
}

// What libsndfile tells of a file beyond its texts: its layout, broadcast description, cue
// points and sampler loops, as far as its container holds them.
void readMetadata(SNDFILE* file, int fd, int container, int32_t channels, AudioMetadata* metadata) {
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

// Whether an MP3 file says how long it is: a Xing, Info or VBRI header in its first frame. Without
// one, libsndfile's frame count is an estimate from the file's size and bit rate.
bool mp3DeclaresItsLength(int fd) {
  unsigned char head[1 << 16];
  const ssize_t got = pread(fd, head, sizeof head, 0);
  if (got < 10) return false;
  const size_t size = static_cast<size_t>(got);
  size_t at = 0;
  if (std::memcmp(head, "ID3", 3) == 0) {  // an ID3v2 tag first, its size in 7-bit bytes
    at = 10 + (static_cast<size_t>(head[6] & 0x7F) << 21 | static_cast<size_t>(head[7] & 0x7F) << 14 |
               static_cast<size_t>(head[8] & 0x7F) << 7 | static_cast<size_t>(head[9] & 0x7F));
    if ((head[5] & 0x10) != 0) at += 10;  // and its footer
  }
  while (at + 1 < size && !(head[at] == 0xFF && (head[at + 1] & 0xE0) == 0xE0)) ++at;
  const std::string frame(reinterpret_cast<const char*>(head) + std::min(at, size), std::min<size_t>(size - std::min(at, size), 64));
  return frame.find("Xing") != std::string::npos || frame.find("Info") != std::string::npos ||
         frame.find("VBRI") != std::string::npos;
}

// Containers whose sizes are 32-bit, with no 64-bit form libsndfile writes for them.
bool has32BitSizes(int container) {
  return container == SF_FORMAT_AIFF || container == SF_FORMAT_AU || container == SF_FORMAT_WAV ||
         container == SF_FORMAT_WAVEX;
}

template <size_t N>
const char* nameOf(const Named (&table)[N], int code) {
  for (const Named& entry : table) {
    if (entry.code == code) return entry.name;
  }
  return nullptr;
}

// The containers this libsndfile was built with (Debian's has MP3 and Opus; others may not).
const std::set<int>& availableContainers() {
  static const std::set<int> available = [] {
    std::set<int> codes;
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
      SF_FORMAT_INFO info{};
      info.format = i;
      if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) == 0) codes.insert(info.format);
    }
    return codes;
  }();
  return available;
}

// The libsndfile code of a format; 0 if it has none or libsndfile cannot write it.
int codeOf(const AudioFormat& format, int32_t channels, double rate) {
  int container = 0;
  for (const Named& entry : kContainers) {
    if (format.container == entry.name) container = entry.code;
  }
  if (container == 0 || availableContainers().count(container) == 0) return 0;
  if (format.container == "opus" && format.encoding != "opus") return 0;
  for (const Named& entry : kEncodings) {
    if (format.encoding != entry.name) continue;
    // libsndfile's format check allows MPEG audio in WAV, which it then cannot write.
    const bool mpeg = entry.code == SF_FORMAT_MPEG_LAYER_I || entry.code == SF_FORMAT_MPEG_LAYER_II ||
                      entry.code == SF_FORMAT_MPEG_LAYER_III;
    if (mpeg != (container == SF_FORMAT_MPEG)) return 0;
    SF_INFO probe{};
    probe.samplerate = static_cast<int>(rate);
    probe.channels = channels;
    probe.format = container | entry.code;
    if (sf_format_check(&probe)) return probe.format;  // pcm8: signed or unsigned, as it fits
  }
  return 0;
}

class SndfileReader final : public AudioReader {
 public:
  SndfileReader(SNDFILE* file, int fd, const SF_INFO& sfInfo, std::string name)
      : file_(file), fd_(fd), name_(std::move(name)) {
    info_.sampleRate = sfInfo.samplerate;
    info_.channels = sfInfo.channels;
    // A stream's FLAC or Ogg may not say its length: libsndfile then answers its largest count.
    // Such a file, like an MP3 that only lets libsndfile estimate it, reads as a stream does.
    info_.frames = sfInfo.frames >= 0 && sfInfo.frames < SF_COUNT_MAX / 2 ? sfInfo.frames : -1;
    if ((sfInfo.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG && !mp3DeclaresItsLength(fd)) info_.frames = -1;
    info_.stream = info_.frames < 0;
    const char* container = nameOf(kContainers, sfInfo.format & SF_FORMAT_TYPEMASK);
    const char* encoding = nameOf(kEncodings, sfInfo.format & SF_FORMAT_SUBMASK);
    if (encoding == nullptr) encoding = nameOf(kReadOnlyEncodings, sfInfo.format & SF_FORMAT_SUBMASK);
    info_.format.container = container != nullptr ? container : "other";
    info_.format.encoding = encoding != nullptr ? encoding : "other";
    bits_ = pcmBits(info_.format.encoding);
    for (const Named& tag : kTags) {
      if (const char* value = sf_get_string(file_, tag.code)) info_.metadata.tags.push_back({tag.name, value});
    }
    readMetadata(file_, fd, sfInfo.format & SF_FORMAT_TYPEMASK, info_.channels, &info_.metadata);
  }
  ~SndfileReader() override {
    sf_close(file_);
    close(fd_);
  }

  // A decoder's error ends the audio where it stopped, with a warning, as does an end before
  // the length the file declares: what was decoded is kept.
  int64_t read(float* interleaved, int64_t frames) override {
    if (ended_) return 0;
    sf_count_t got = 0;
    if (bits_ == 0) {
      got = sf_readf_float(file_, interleaved, frames);
    } else {
      // libsndfile hands PCM to integers left-justified in 32 bits.
      words_.resize(static_cast<size_t>(frames) * static_cast<size_t>(info_.channels));
      got = sf_readf_int(file_, words_.data(), frames);
      const size_t samples = static_cast<size_t>(std::max<sf_count_t>(got, 0)) * static_cast<size_t>(info_.channels);
      for (size_t i = 0; i < samples; ++i) {
        interleaved[i] = pcmToFloat(words_[i] >> (32 - bits_), bits_);
      }
    }
    got = std::max<sf_count_t>(got, 0);
    decoded_ += got;
    const int failure = sf_error(file_);
    if (failure != SF_ERR_NO_ERROR) {
      end("the decoder stopped with an error (" + std::string(sf_error_number(failure)) + ")");
    } else if (got == 0) {
      end("");
    }
    return got;
  }

 private:
  void end(const std::string& failure) {
    ended_ = true;
    const int64_t declared = info_.frames;
    if (!failure.empty()) {
      warnings_.push_back("'" + name_ + "' is damaged: " + failure + " after " + std::to_string(decoded_) +
                          (declared >= 0 ? " of the " + std::to_string(declared) + " frames its header declares" : " frames") +
                          "; what was decoded is kept");
    } else if (declared >= 0 && decoded_ < declared) {
      warnings_.push_back(cutShortWarning(name_, "the file", declared, decoded_, info_.sampleRate));
    }
  }

  SNDFILE* file_;
  int fd_;
  std::string name_;
  int32_t bits_ = 0;
  int64_t decoded_ = 0;
  bool ended_ = false;
  std::vector<int> words_;
};

class SndfileWriter final : public AudioWriter {
 public:
  // `flacMaskFile`: the FLAC file that gets `flacMask`'s tag once it is complete, or "".
  SndfileWriter(SNDFILE* file, std::string name, const AudioFormat& format, int32_t channels,
                std::vector<std::string> leftOut, std::string flacMaskFile = "", uint32_t flacMask = 0)
      : file_(file), path_(std::move(name)), flacMaskFile_(std::move(flacMaskFile)), flacMask_(flacMask),
        bits_(pcmBits(format.encoding)), channels_(channels) {
    written_ = format;
    leftOut_ = std::move(leftOut);
  }
  ~SndfileWriter() override {
    if (file_ != nullptr) sf_close(file_);
  }

  bool write(const float* interleaved, int64_t frames) override {
    if (bits_ == 0) return sf_writef_float(file_, interleaved, frames) == frames || remember();
    words_.resize(static_cast<size_t>(frames) * static_cast<size_t>(channels_));
    for (size_t i = 0; i < words_.size(); ++i) {
      words_[i] = static_cast<int>(static_cast<uint32_t>(quantisePcm(interleaved[i], bits_))
                                   << (32 - bits_));
    }
    return sf_writef_int(file_, words_.data(), frames) == frames || remember();
  }

  bool finish(std::string* error) override {
    const int result = sf_close(file_);
    file_ = nullptr;
    if (errno_ != 0 || result != 0) {
      // libsndfile's own text for a failed write is "Unspecified internal error": the system's
      // reason, kept when the write failed, says more.
      *error = "cannot write '" + path_ + "': " +
               (errno_ != 0 ? errnoText(errno_) : std::string(sf_error_number(result)));
      return false;
    }
    std::string why;
    if (!flacMaskFile_.empty() && !writeFlacChannelMask(flacMaskFile_, flacMask_, &why)) {
      *error = "cannot write '" + path_ + "': " + why;
      return false;
    }
    return true;
  }

 private:
  SNDFILE* file_;
  std::string path_;
  std::string flacMaskFile_;
  uint32_t flacMask_;
  int32_t bits_;
  int32_t channels_;
  int errno_ = 0;
  std::vector<int> words_;

  bool remember() {
    errno_ = errno != 0 ? errno : EIO;
    return false;
  }
};

// Sets up a file libsndfile has opened for writing: clipping, no PEAK chunk (whose time stamp
// would make two renders of the same audio differ), and the metadata as far as the container
// holds it; answers what it cannot hold. libsndfile accepts cue points and loops for any
// container but writes them into WAV only.
std::vector<std::string> prepareForWriting(SNDFILE* file, int container, bool toFile, int32_t channels,
                                           const AudioWriteOptions& options) {
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  const AudioMetadata& metadata = options.metadata;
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
    for (const Named& known : kTags) {
      if (tag.name == known.name) code = known.code;
    }
    if (code == 0 || sf_set_string(file, code, tag.value.c_str()) != 0) tagsLeftOut.push_back(tag.name);
  }
  if (!tagsLeftOut.empty()) leftOut.push_back(namedTags(tagsLeftOut));
  const bool wav = container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX || container == SF_FORMAT_RF64;
  if (metadata.broadcast) {
    auto record = std::make_unique<BroadcastRecord>();
    recordOf(*metadata.broadcast, record.get());
    if (sf_command(file, SFC_SET_BROADCAST_INFO, record.get(), sizeof *record) != SF_TRUE) {
      leftOut.push_back(kBroadcastItem);
    }
  }
  if (!metadata.cues.empty() && !wav) leftOut.push_back(kCuesItem);
  if (!metadata.cues.empty() && wav) {
    auto cues = std::make_unique<SF_CUES>();
    std::memset(cues.get(), 0, sizeof *cues);
    for (const CuePoint& point : metadata.cues) {
      if (cues->cue_count == 100) break;
      SF_CUE_POINT& to = cues->cue_points[cues->cue_count++];
      to.indx = static_cast<int32_t>(point.id);
      to.position = point.position;
      to.fcc_chunk = 0x61746164;  // "data", as the word reads on a little-endian machine
      to.sample_offset = point.position;
      std::memcpy(to.name, point.label.data(), std::min(sizeof to.name - 1, point.label.size()));
    }
    sf_command(file, SFC_SET_CUE, cues.get(), sizeof *cues);
  }
  if (metadata.sampler && !wav) leftOut.push_back(kSamplerItem);
  if (metadata.sampler && wav) {
    SF_INSTRUMENT instrument{};
    instrument.gain = 1;
    instrument.basenote = static_cast<char>(metadata.sampler->midiUnityNote);
    instrument.velocity_hi = instrument.key_hi = 127;
    for (const SampleLoop& loop : metadata.sampler->loops) {
      if (instrument.loop_count == 16) break;
      auto& to = instrument.loops[instrument.loop_count++];
      to.mode = kLoopModes[loop.type < 3 ? loop.type : 0];
      to.start = loop.start;
      to.end = loop.end + 1;
      to.count = loop.playCount;
    }
    sf_command(file, SFC_SET_INSTRUMENT, &instrument, sizeof instrument);
  }
  return leftOut;
}

// A file that nobody else can see, for a stream that libsndfile must be able to seek in: the
// stream is copied into it whole first. O_TMPFILE where the file system has it, else a name
// removed at once.
int anonymousFile(std::string* error) {
  const char* dir = std::getenv("TMPDIR");
  const std::string directory = dir != nullptr && *dir != '\0' ? dir : "/tmp";
#if defined(O_TMPFILE)
  int fd = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  std::string pattern = directory + "/qvhost-stream-XXXXXX";
  fd = mkostemp(&pattern[0], O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot keep a copy of the stream in '" + directory + "': " + errnoText(errno);
    return -1;
  }
  unlink(pattern.c_str());
  return fd;
}

// The stream's bytes, `prefix` first, in an anonymous file at its start; -1 with the reason.
int spoolStream(std::FILE* file, const std::string& name, const std::string& prefix, std::string* error) {
  const int fd = anonymousFile(error);
  if (fd < 0) return -1;
  std::vector<char> buffer(1 << 16);
  bool ok = writeAllToFd(fd, prefix.data(), prefix.size());
  for (size_t got; ok && (got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0;) {
    ok = writeAllToFd(fd, buffer.data(), got);
  }
  if (!ok || std::ferror(file) != 0 || lseek(fd, 0, SEEK_SET) != 0) {
    *error = (ok ? "cannot read '" + name + "': " : "cannot keep a copy of '" + name + "' while reading it: ") +
             errnoText(errno);
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::unique_ptr<AudioReader> openOtherAudioReader(std::FILE* file, const std::string& name,
                                                  const std::string& prefix,
                                                  const std::string& wavRefusal, std::string* error) {
  // A file libsndfile reads through a descriptor of its own, from its start; a stream, which
  // it cannot seek in, from an anonymous copy.
  struct stat status {};
  const bool regular = fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode);
  const int fd = regular ? dup(fileno(file)) : spoolStream(file, name, prefix, error);
  if (file != stdin) std::fclose(file);
  if (fd < 0) {
    if (regular) *error = "cannot open '" + name + "': " + errnoText(errno);
    return nullptr;
  }
  SF_INFO info{};
  SNDFILE* sound = lseek(fd, 0, SEEK_SET) == 0 ? sf_open_fd(fd, SFM_READ, &info, SF_FALSE) : nullptr;
  if (sound == nullptr) {
    close(fd);
    *error = !wavRefusal.empty() ? wavRefusal : "cannot read '" + name + "' as audio: " + sf_strerror(nullptr);
    return nullptr;
  }
  return std::make_unique<SndfileReader>(sound, fd, info, name);
}

std::unique_ptr<AudioWriter> openAudioWriter(const std::string& path, const AudioFormat& format,
                                             double sampleRate, int32_t channels,
                                             std::string* error,
                                             const AudioWriteOptions& options) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(sampleRate);
  info.channels = channels;
  info.format = codeOf(format, channels, sampleRate);
  const std::string& name = options.name.empty() ? path : options.name;
  if (info.format == 0) {
    *error = "cannot write '" + name + "' as " + format.describe() + " with " + std::to_string(channels) +
             (channels == 1 ? " channel at " : " channels at ") + std::to_string(static_cast<int64_t>(sampleRate)) + " Hz";
    return nullptr;
  }
  const int container = info.format & SF_FORMAT_TYPEMASK;
  const int bytesPerSample = pcmBits(format.encoding) > 0 ? pcmBits(format.encoding) / 8
                             : format.encoding == "double" ? 8 : 4;
  const uint64_t expectedBytes = options.expectedFrames < 0 ? 0 :
      static_cast<uint64_t>(options.expectedFrames) * static_cast<uint64_t>(channels) *
      static_cast<uint64_t>(bytesPerSample);
  if (has32BitSizes(container) && expectedBytes > kPlainWavLimit - 4096) {
    *error = "cannot write '" + name + "': " + std::to_string(expectedBytes) + " bytes of audio do "
             "not fit a " + format.container + " file (4 GiB at most); choose wav, rf64, w64, caf or flac";
    return nullptr;
  }
  // WAV in the encodings the project's own code writes goes through it, as in the Windows
  // build: the same bytes from both builds, RF64 past 4 GiB, and streams.
  if (isWavContainer(format.container) && wavCanWrite(format.encoding)) {
    return openWavWriter(path, format, sampleRate, channels, error, options);
  }
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) {
    *error = "cannot create '" + name + "': " + sf_strerror(nullptr);
    return nullptr;
  }
  std::vector<std::string> leftOut = prepareForWriting(file, container, true, channels, options);
  // A layout beyond mono or stereo goes into the tag once the file is whole, even FLAC's own for
  // the channel count: readers differ on what that one means.
  const uint32_t mask = options.metadata.channelMask;
  const bool tagged = container == SF_FORMAT_FLAC && mask != 0 && mask != usualChannelMask(channels);
  return std::make_unique<SndfileWriter>(file, name, format, channels, std::move(leftOut), tagged ? path : "",
                                         mask);
}

std::unique_ptr<AudioWriter> openOtherStreamWriter(std::FILE* stream, const std::string& name,
                                                   const AudioFormat& format, double sampleRate,
                                                   int32_t channels, std::string* error,
                                                   const AudioWriteOptions& options) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(sampleRate);
  info.channels = channels;
  info.format = codeOf(format, channels, sampleRate);
  if (info.format == 0 || !canWriteToStream(format)) {
    *error = "'" + name + "' is a stream, and " + format.describe() +
             " needs to seek back; --format wav (or another format that streams) writes it";
    return nullptr;
  }
  std::fflush(stream);
  SNDFILE* file = sf_open_fd(fileno(stream), SFM_WRITE, &info, SF_FALSE);
  if (file == nullptr) {
    *error = "cannot write '" + name + "': " + sf_strerror(nullptr);
    return nullptr;
  }
  std::vector<std::string> leftOut = prepareForWriting(file, info.format & SF_FORMAT_TYPEMASK, false, channels, options);
  return std::make_unique<SndfileWriter>(file, name, format, channels, std::move(leftOut));
}

bool canWrite(const AudioFormat& format) { return codeOf(format, 1, 48000) != 0; }

// Whether libsndfile writes the format without seeking back: tried once per format on a pipe,
// which cannot seek, with nothing but the header going through it.
bool canWriteToStream(const AudioFormat& format) {
  if (isWavContainer(format.container)) return wavCanWrite(format.encoding) || canWrite(format);
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = 1;
  info.format = codeOf(format, 1, 48000);
  int ends[2];
  if (info.format == 0 || pipe(ends) != 0) return false;
  fcntl(ends[1], F_SETFL, O_NONBLOCK);  // a header larger than the pipe fails, never blocks
  SNDFILE* file = sf_open_fd(ends[1], SFM_WRITE, &info, SF_FALSE);
  const bool streams = file != nullptr;
  if (file != nullptr) sf_close(file);
  close(ends[0]);
  close(ends[1]);
  return streams;
}

}  // namespace qvhost
