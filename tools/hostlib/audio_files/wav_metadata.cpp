/*
 * Translates between the bodies of WAV metadata chunks and AudioMetadata, in both directions. When
 * reading, MetadataCollector::take sorts each body by its chunk id and keeps what it finds, with
 * cue labels held apart; finish then joins labels to cues and hands everything over, so it has to
 * come after the last take. When writing, metadataChunks builds each body and frames it with
 * appendChunk, giving one run of bytes that the WAV writer puts before or after the audio. Both
 * directions spell out the same byte offsets, so a change to one needs the same change in the
 * other.
 */
#include "tools/hostlib/audio_files/wav_metadata.h"

#include <algorithm>
#include <cstring>

#include "tools/hostlib/audio_files/wav_bytes.h"

namespace qvhost {

namespace wav {

namespace {

// The bext chunk's fixed part: its texts, the time reference, version, UMID, loudness and the
// reserved bytes; the coding history follows it.
constexpr size_t kBextFixedBytes = 602;
// Six 32-bit words: id, position, data chunk id, chunk start, block start and sample offset.
constexpr size_t kCueBytes = 24;
// Nine 32-bit words; the loop count is the eighth, at byte 28.
constexpr size_t kSmplHeaderBytes = 36;
constexpr size_t kLoopBytes = 24;

bool idIs(const unsigned char* id, const char* name) { return std::memcmp(id, name, 4) == 0; }

// A text field: up to its first zero byte, or the whole field.
std::string textAt(const std::vector<unsigned char>& body, size_t at, size_t length) {
  // Also covers an empty text that ends its list: its offset equals the body's size, where
  // indexing would be out of range.
  if (at >= body.size()) return "";
  const char* start = reinterpret_cast<const char*>(&body[at]);
  // A text that fills its field has no zero byte, so the search is bounded by both the field and
  // the body.
  return std::string(start, strnlen(start, std::min(length, body.size() - at)));
}

// An INFO id names itself: four upper-case letters or digits, the first an I.
bool isInfoId(const std::string& name) {
  if (name.size() != 4 || name[0] != 'I') return false;
  for (char c : name) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// Items start after the four-byte list type, each with an eight-byte header.
void readInfo(const std::vector<unsigned char>& list, std::vector<AudioTag>* tags) {
  for (size_t item = 4; item + 8 <= list.size();) {
    const uint32_t length = le32(&list[item + 4]);
    // The loop condition keeps this subtraction from wrapping, whereas adding a huge length to the
    // offset could overflow. A damaged length ends the walk; tags already read stay.
    if (length > list.size() - item - 8) break;
    const std::string id(reinterpret_cast<const char*>(&list[item]), 4);
    std::string name = id;
    for (const InfoName& known : kInfoNames) {
      if (id == known.id) name = known.tag;
    }
    // An id outside the table keeps its own name if it is well formed, so infoList can write it
    // back unchanged.
    if (name != id || isInfoId(id)) tags->push_back({name, textAt(list, item + 8, length)});
    // The pad byte is not part of the length: a length of 5 moves on by 14.
    item += 8 + length + (length & 1u);
  }
}

void readLabels(const std::vector<unsigned char>& list, std::map<uint32_t, std::string>* labels) {
  for (size_t item = 4; item + 8 <= list.size();) {
    const uint32_t length = le32(&list[item + 4]);
    if (length > list.size() - item - 8) break;
    // The first four bytes are the cue id, the rest its text. A later label for the same cue
    // replaces the earlier one.
    if (idIs(&list[item], "labl") && length >= 4) {
      (*labels)[le32(&list[item + 8])] = textAt(list, item + 12, length - 4);
    }
    item += 8 + length + (length & 1u);
  }
}

// Taken by value so that a short chunk can be extended with zeros, which makes every fixed offset
// below readable.
BroadcastInfo readBroadcast(std::vector<unsigned char> body) {
  const size_t given = body.size();
  if (body.size() < kBextFixedBytes) body.resize(kBextFixedBytes, 0);
  BroadcastInfo b;
  b.description = textAt(body, 0, 256);
  b.originator = textAt(body, 256, 32);
  b.originatorReference = textAt(body, 288, 32);
  b.originationDate = textAt(body, 320, 10);
  b.originationTime = textAt(body, 330, 8);
  b.timeReference = static_cast<uint64_t>(le32(&body[338])) | static_cast<uint64_t>(le32(&body[342])) << 32;
  b.version = le16(&body[346]);
  // Binary, so all 64 bytes are kept, zeros included; textAt would cut it short.
  b.umid.assign(reinterpret_cast<const char*>(&body[348]), 64);
  b.loudnessValue = static_cast<int16_t>(le16(&body[412]));
  b.loudnessRange = static_cast<int16_t>(le16(&body[414]));
  b.maxTruePeakLevel = static_cast<int16_t>(le16(&body[416]));
  b.maxMomentaryLoudness = static_cast<int16_t>(le16(&body[418]));
  b.maxShortTermLoudness = static_cast<int16_t>(le16(&body[420]));
  if (given > kBextFixedBytes) b.codingHistory = textAt(body, kBextFixedBytes, given - kBextFixedBytes);
  return b;
}

void readCues(const std::vector<unsigned char>& body, std::vector<CuePoint>* cues) {
  if (body.size() < 4) return;
  const uint32_t count = le32(body.data());
  // The count comes from the file, so the body's size bounds it too: a count of 1000 in 52 bytes
  // gives two cues, as 4 + 2 * 24 = 52.
  for (size_t i = 0; i < count && 4 + (i + 1) * kCueBytes <= body.size(); ++i) {
    const unsigned char* point = &body[4 + i * kCueBytes];
    cues->push_back({le32(point), le32(point + 20), ""});  // the position in the data chunk
  }
}

// Needs at least kSmplHeaderBytes of body, which take checks before calling.
SamplerInfo readSampler(const std::vector<unsigned char>& body) {
  SamplerInfo s;
  const unsigned char* p = body.data();
  s.manufacturer = le32(p);
  s.product = le32(p + 4);
  s.samplePeriod = le32(p + 8);
  s.midiUnityNote = le32(p + 12);
  s.midiPitchFraction = le32(p + 16);
  s.smpteFormat = le32(p + 20);
  s.smpteOffset = le32(p + 24);
  const uint32_t count = le32(p + 28);
  for (size_t i = 0; i < count && kSmplHeaderBytes + (i + 1) * kLoopBytes <= body.size(); ++i) {
    const unsigned char* loop = &body[kSmplHeaderBytes + i * kLoopBytes];
    s.loops.push_back({le32(loop), le32(loop + 4), le32(loop + 8), le32(loop + 12), le32(loop + 16), le32(loop + 20)});
  }
  return s;
}

// Appends a chunk: its id, its size, its body and the pad byte an odd size needs.
void appendChunk(std::vector<unsigned char>* out, const char* id, const std::vector<unsigned char>& body) {
  unsigned char header[8];
  std::memcpy(header, id, 4);
  // The size leaves out the pad byte: a body of 5 bytes is stored with size 5 and takes up 14
  // bytes in all.
  put32(header + 4, static_cast<uint32_t>(body.size()));
  out->insert(out->end(), header, header + 8);
  out->insert(out->end(), body.begin(), body.end());
  if (body.size() % 2 != 0) out->push_back(0);
}

void append32(std::vector<unsigned char>* out, uint32_t value) {
  unsigned char word[4];
  put32(word, value);
  out->insert(out->end(), word, word + 4);
}

// A text into a fixed field, cut to its length; zeros after it.
void putText(std::vector<unsigned char>* body, size_t at, size_t length, const std::string& text) {
  // The body must already reach the field's end and be zeroed, since nothing is written after a
  // short text.
  std::memcpy(&(*body)[at], text.data(), std::min(length, text.size()));
}

std::vector<unsigned char> broadcastBody(const BroadcastInfo& b) {
  std::vector<unsigned char> body(kBextFixedBytes, 0);
  putText(&body, 0, 256, b.description);
  putText(&body, 256, 32, b.originator);
  putText(&body, 288, 32, b.originatorReference);
  putText(&body, 320, 10, b.originationDate);
  putText(&body, 330, 8, b.originationTime);
  put32(&body[338], static_cast<uint32_t>(b.timeReference));
  put32(&body[342], static_cast<uint32_t>(b.timeReference >> 32));
  put16(&body[346], b.version);
  putText(&body, 348, 64, b.umid);
  put16(&body[412], static_cast<uint16_t>(b.loudnessValue));
  put16(&body[414], static_cast<uint16_t>(b.loudnessRange));
  put16(&body[416], static_cast<uint16_t>(b.maxTruePeakLevel));
  put16(&body[418], static_cast<uint16_t>(b.maxMomentaryLoudness));
  put16(&body[420], static_cast<uint16_t>(b.maxShortTermLoudness));
  body.insert(body.end(), b.codingHistory.begin(), b.codingHistory.end());
  return body;
}

// Tags without an INFO id are gathered into a single leftOut entry. The result is empty when no
// tag fits, so the caller writes no LIST chunk.
std::vector<unsigned char> infoList(const std::vector<AudioTag>& tags, std::vector<std::string>* leftOut) {
  std::vector<unsigned char> body = {'I', 'N', 'F', 'O'};
  std::vector<std::string> notInfo;
  for (const AudioTag& tag : tags) {
    const char* id = isInfoId(tag.name) ? tag.name.c_str() : nullptr;
    for (const InfoName& known : kInfoNames) {
      if (tag.name == known.tag) id = known.id;
    }
    if (id == nullptr) {
      notInfo.push_back(tag.name);
      continue;
    }
    std::vector<unsigned char> text(tag.value.begin(), tag.value.end());
    // The closing zero counts in the item's size: "ab" is stored with size 3, then padded.
    text.push_back(0);
    appendChunk(&body, id, text);
  }
  if (!notInfo.empty()) leftOut->push_back(namedTags(notInfo));
  return body.size() > 4 ? body : std::vector<unsigned char>();
}

}  // namespace

bool isMetadataChunk(const unsigned char* id) {
  return idIs(id, "LIST") || idIs(id, "bext") || idIs(id, "cue ") || idIs(id, "smpl");
}

// Tags, cues and labels add up over several chunks, while a later bext or smpl replaces the
// earlier one.
void MetadataCollector::take(const unsigned char* id, const std::vector<unsigned char>& body) {
  if (idIs(id, "LIST") && body.size() >= 4) {
    if (idIs(body.data(), "INFO")) readInfo(body, &found_.tags);
    if (idIs(body.data(), "adtl")) readLabels(body, &labels_);
  } else if (idIs(id, "bext")) {
    found_.broadcast = readBroadcast(body);
  } else if (idIs(id, "cue ")) {
    readCues(body, &found_.cues);
  } else if (idIs(id, "smpl") && body.size() >= kSmplHeaderBytes) {
    found_.sampler = readSampler(body);
  }
}

// Labels whose id matches no cue are dropped here. The gathered metadata is moved out, so the
// collector is spent afterwards.
void MetadataCollector::finish(AudioMetadata* into) {
  for (CuePoint& cue : found_.cues) {
    const auto label = labels_.find(cue.id);
    if (label != labels_.end()) cue.label = label->second;
  }
  // Saved because the assignment below overwrites the whole struct, including the mask the caller
  // had set.
  const uint32_t mask = into->channelMask;
  *into = std::move(found_);
  into->channelMask = mask;
}

// Absent parts add nothing, so empty metadata gives an empty result. Since appendChunk pads each
// chunk, the total length is even and whatever follows starts on an even offset.
std::vector<unsigned char> metadataChunks(const AudioMetadata& metadata, std::vector<std::string>* leftOut) {
  std::vector<unsigned char> out;
  if (metadata.broadcast) appendChunk(&out, "bext", broadcastBody(*metadata.broadcast));
  const std::vector<unsigned char> info = infoList(metadata.tags, leftOut);
  if (!info.empty()) appendChunk(&out, "LIST", info);
  if (!metadata.cues.empty()) {
    std::vector<unsigned char> cue;
    append32(&cue, static_cast<uint32_t>(metadata.cues.size()));
    std::vector<unsigned char> labels = {'a', 'd', 't', 'l'};
    for (const CuePoint& point : metadata.cues) {
      append32(&cue, point.id);
      // The position is written twice, here and as the last word; readCues takes the last one.
      append32(&cue, point.position);
      cue.insert(cue.end(), {'d', 'a', 't', 'a'});
      append32(&cue, 0);  // chunk start and block start: the audio is one data chunk
      append32(&cue, 0);
      append32(&cue, point.position);
      // The cue entry is complete by now, so skipping affects the label alone.
      if (point.label.empty()) continue;
      std::vector<unsigned char> label;
      append32(&label, point.id);
      label.insert(label.end(), point.label.begin(), point.label.end());
      label.push_back(0);
      appendChunk(&labels, "labl", label);
    }
    appendChunk(&out, "cue ", cue);
    if (labels.size() > 4) appendChunk(&out, "LIST", labels);
  }
  if (metadata.sampler) {
    const SamplerInfo& s = *metadata.sampler;
    std::vector<unsigned char> smpl;
    // The closing zero says that no sampler-specific data follows the loops.
    for (uint32_t word : {s.manufacturer, s.product, s.samplePeriod, s.midiUnityNote, s.midiPitchFraction,
                          s.smpteFormat, s.smpteOffset, static_cast<uint32_t>(s.loops.size()), 0u}) {
      append32(&smpl, word);
    }
    for (const SampleLoop& loop : s.loops) {
      // The same word order in which readSampler fills a SampleLoop.
      for (uint32_t word : {loop.cueId, loop.type, loop.start, loop.end, loop.fraction, loop.playCount}) {
        append32(&smpl, word);
      }
    }
    appendChunk(&out, "smpl", smpl);
  }
  return out;
}

}  // namespace wav
}  // namespace qvhost
