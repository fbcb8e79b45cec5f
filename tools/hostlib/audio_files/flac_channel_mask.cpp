/*
 * Reads and adds a speaker mask kept as a text tag in a FLAC file's comment block, working on the
 * raw bytes. Both directions walk the chain of metadata blocks through a read function of their
 * own, `pread` on a descriptor or a seek and read on a stdio file, and check the comment block
 * before using its count. The writer first patches the headers and the count in place, then shifts
 * the rest of the file back, and last fills the gap with the new bytes.
 */
#include "tools/hostlib/audio_files/flac_channel_mask.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/hostlib/system/system_error.h"

namespace qvhost {

namespace {

constexpr unsigned kVorbisComment = 4;
constexpr unsigned kLastBlock = 0x80;
constexpr char kMaskTag[] = "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=";

// A metadata block: where its 4-byte header stands, its type and the length of its body.
struct Block {
  int64_t at = 0;
  unsigned type = 0;
  uint32_t length = 0;
  bool last = false;
};

uint32_t le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
void put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The metadata blocks of a FLAC file, read through `readAt`; empty if it is none.
template <typename ReadAt>
std::vector<Block> metadataBlocks(ReadAt readAt) {
  unsigned char magic[4];
  std::vector<Block> blocks;
  if (!readAt(0, magic, 4) || std::memcmp(magic, "fLaC", 4) != 0) return blocks;
  int64_t at = 4;
  for (bool last = false; !last && blocks.size() < 1024;) {
    unsigned char header[4];
    // A chain that breaks off before its last block yields no blocks at all, so the bytes count as
    // no FLAC metadata.
    if (!readAt(at, header, 4)) return {};
    // The first byte holds the last-block flag and seven bits of type, the next three the length,
    // high byte first: 84 00 00 28 is a final comment block of 40 bytes.
    Block block{at, header[0] & 0x7Fu, static_cast<uint32_t>(header[1]) << 16 | header[2] << 8 | header[3],
                (header[0] & kLastBlock) != 0};
    blocks.push_back(block);
    last = block.last;
    at += 4 + block.length;
  }
  return blocks;
}

// The comment block's body: vendor text, then a count and the comments, each with its length.
struct Comments {
  std::vector<unsigned char> body;
  size_t countAt = 0;
};

bool parseComments(std::vector<unsigned char> body, Comments* out) {
  // Eight bytes are the least a body can have: the vendor length and the comment count.
  if (body.size() < 8) return false;
  const uint32_t vendor = le32(body.data());
  // Subtracting on the side already known to be at least 8 avoids overflow for a huge vendor
  // length, and leaves the four count bytes inside the body.
  if (vendor > body.size() - 8) return false;
  out->countAt = 4 + vendor;
  out->body = std::move(body);
  return true;
}

}  // namespace

uint32_t readFlacChannelMask(int fd) {
  auto readAt = [fd](int64_t at, void* to, size_t count) {
    // `pread` leaves the descriptor's own offset alone, so other reading through `fd` goes on
    // undisturbed. A short read counts as failure.
    return pread(fd, to, count, static_cast<off_t>(at)) == static_cast<ssize_t>(count);
  };
  for (const Block& block : metadataBlocks(readAt)) {
    // The size limit of 1 MiB keeps a damaged length from causing a large allocation; such a block
    // is passed over.
    if (block.type != kVorbisComment || block.length > (1u << 20)) continue;
    Comments comments;
    std::vector<unsigned char> body(block.length);
    if (!readAt(block.at + 4, body.data(), body.size()) || !parseComments(std::move(body), &comments)) return 0;
    const std::vector<unsigned char>& b = comments.body;
    const uint32_t count = le32(&b[comments.countAt]);
    size_t at = comments.countAt + 4;
    for (uint32_t i = 0; i < count && at + 4 <= b.size(); ++i) {
      const uint32_t length = le32(&b[at]);
      // The loop condition guarantees `at + 4 <= b.size()`, so this subtraction cannot wrap.
      if (length > b.size() - at - 4) break;
      const std::string comment(reinterpret_cast<const char*>(&b[at + 4]), length);
      if (comment.compare(0, sizeof kMaskTag - 1, kMaskTag) == 0) {
        // Base 16 accepts the "0x" that the writer puts in front: "0x0033" gives 0x33. Text
        // without hex digits gives 0, the same as no tag.
        return static_cast<uint32_t>(std::strtoul(comment.c_str() + sizeof kMaskTag - 1, nullptr, 16));
      }
      at += 4 + length;
    }
  }
  return 0;
}

bool writeFlacChannelMask(const std::string& path, uint32_t mask, std::string* error) {
  // Cleared so that an errno still zero at the end points to unusable metadata and not to a system
  // error.
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "r+b");
  if (file == nullptr) {
    *error = errnoText(errno);
    return false;
  }
  auto readAt = [file](int64_t at, void* to, size_t count) {
    // The seek before every transfer also meets stdio's rule that an update stream must be
    // repositioned between reading and writing.
    return fseeko(file, static_cast<off_t>(at), SEEK_SET) == 0 && std::fread(to, 1, count, file) == count;
  };
  auto writeAt = [file](int64_t at, const void* from, size_t count) {
    return fseeko(file, static_cast<off_t>(at), SEEK_SET) == 0 && std::fwrite(from, 1, count, file) == count;
  };
  const std::vector<Block> blocks = metadataBlocks(readAt);
  bool ok = !blocks.empty() && fseeko(file, 0, SEEK_END) == 0;
  const int64_t size = ok ? static_cast<int64_t>(ftello(file)) : 0;
  char tag[64];
  std::snprintf(tag, sizeof tag, "%s0x%04X", kMaskTag, static_cast<unsigned>(mask));
  std::vector<unsigned char> comment(4);
  // The comment is its length, low byte first, then the text: mask 0x33 makes a tag of 40
  // characters, 44 bytes with the length.
  put32(comment.data(), static_cast<uint32_t>(std::strlen(tag)));
  comment.insert(comment.end(), tag, tag + std::strlen(tag));
  // The file's own comment block grows by the tag; a file without one gets a block of its own
  // that ends the metadata.
  const Block* existing = nullptr;
  for (const Block& block : blocks) {
    if (block.type == kVorbisComment) existing = &block;
  }
  std::vector<unsigned char> inserted;
  int64_t insertAt = 0;
  if (ok && existing != nullptr) {
    Comments comments;
    std::vector<unsigned char> body(existing->length);
    ok = readAt(existing->at + 4, body.data(), body.size()) && parseComments(std::move(body), &comments);
    if (ok) {
      unsigned char count[4];
      put32(count, le32(&comments.body[comments.countAt]) + 1);
      const uint32_t length = existing->length + static_cast<uint32_t>(comment.size());
      // The type and the last-block flag carry over; only the length changes. These patches lie
      // before `insertAt`, so the later shift does not touch them.
      const unsigned char header[4] = {static_cast<unsigned char>(existing->type | (existing->last ? kLastBlock : 0)),
                                       static_cast<unsigned char>(length >> 16), static_cast<unsigned char>(length >> 8),
                                       static_cast<unsigned char>(length)};
      ok = writeAt(existing->at, header, 4) && writeAt(existing->at + 4 + static_cast<int64_t>(comments.countAt), count, 4);
    }
    inserted = comment;
    insertAt = existing->at + 4 + existing->length;
  } else if (ok) {
    const Block& last = blocks.back();
    // Written back without the last-block flag, 0x81 becoming 0x01, because the new block after it
    // now ends the chain.
    const unsigned char type = static_cast<unsigned char>(last.type);
    ok = writeAt(last.at, &type, 1);
    std::vector<unsigned char> body = {0, 0, 0, 0, 1, 0, 0, 0};  // no vendor text, one comment
    body.insert(body.end(), comment.begin(), comment.end());
    const uint32_t length = static_cast<uint32_t>(body.size());
    inserted = {static_cast<unsigned char>(kVorbisComment | kLastBlock), static_cast<unsigned char>(length >> 16),
                static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
    inserted.insert(inserted.end(), body.begin(), body.end());
    insertAt = last.at + 4 + last.length;
  }
  // Everything after the insertion point moves back, from the end, a chunk at a time.
  std::vector<unsigned char> chunk(1 << 20);
  for (int64_t end = size; ok && end > insertAt;) {
    // Source and destination overlap, and going forward would overwrite bytes not yet copied. A
    // tail of 2.5 MiB moves as its last 1 MiB, the 1 MiB before that, then the remaining 0.5 MiB.
    const size_t count = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(chunk.size()), end - insertAt));
    end -= static_cast<int64_t>(count);
    ok = readAt(end, chunk.data(), count) && writeAt(end + static_cast<int64_t>(inserted.size()), chunk.data(), count);
  }
  ok = ok && writeAt(insertAt, inserted.data(), inserted.size());
  // Saved before `fclose`, which can change errno. Closing also flushes buffered bytes, so a full
  // disk may show up only there, and its result counts towards success.
  const int failure = errno;
  const bool closed = std::fclose(file) == 0;
  const int reason = !ok ? failure : errno;
  if (!ok || !closed) *error = reason != 0 ? errnoText(reason) : "its FLAC metadata cannot be read back";
  return ok && closed;
}

}  // namespace qvhost
