// The byte-level pieces that the WAV reader and writer share: little-endian words, the format
// tags and the extensible format's sub-format GUID.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace qvhost::wav {

constexpr uint16_t kTagPcm = 0x0001;
constexpr uint16_t kTagFloat = 0x0003;
constexpr uint16_t kTagExtensible = 0xFFFE;
constexpr uint32_t kOpenLength = 0xFFFFFFFFu;  // a 32-bit size that says "see ds64" or "unknown"
// The tail of the extensible format's sub-format GUID, after its two-byte format tag.
constexpr unsigned char kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                              0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

inline uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t le64(const unsigned char* p) {
  return static_cast<uint64_t>(le32(p)) | static_cast<uint64_t>(le32(p + 4)) << 32;
}
inline void put16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
inline void put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void put64(unsigned char* p, uint64_t v) {
  put32(p, static_cast<uint32_t>(v));
  put32(p + 4, static_cast<uint32_t>(v >> 32));
}

// A 64-bit seek from the start of a file, on both builds.
inline bool seekTo(std::FILE* file, int64_t offset) {
#if defined(_WIN32)
  return _fseeki64(file, offset, SEEK_SET) == 0;
#else
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// Bytes of one sample of an encoding this code handles ("pcm16" -> 2, "double" -> 8), else 0.
int32_t bytesPerSample(const std::string& encoding);

// The INFO chunk names of the texts a WAV file carries.
struct InfoName {
  const char* id;
  const char* tag;
};
constexpr InfoName kInfoNames[] = {
    {"INAM", "title"},  {"ICOP", "copyright"}, {"ISFT", "software"}, {"IART", "artist"},
    {"ICMT", "comment"}, {"ICRD", "date"},     {"IPRD", "album"},    {"ITRK", "tracknumber"},
    {"IGNR", "genre"},
};

}  // namespace qvhost::wav
