// The channel-mask tag added to a FLAC file that libsndfile wrote: into its comment block, or a
// block of its own where it has none; the blocks before it and the audio after it stay as they
// were, and the tag reads back. Hand-made files, since libsndfile always writes a comment block.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tools/hostlib/audio_files/flac_channel_mask.h"

namespace {

std::string le32(uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}
// A metadata block's header: its type (with the last-block flag) and its length, big-endian.
std::string blockHeader(unsigned type, bool last, uint32_t length) {
  return std::string{static_cast<char>(type | (last ? 0x80u : 0u)), static_cast<char>(length >> 16),
                     static_cast<char>(length >> 8), static_cast<char>(length)};
}

std::string readFile(const std::string& path) {
  std::string bytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  for (int c; file != nullptr && (c = std::fgetc(file)) != EOF;) bytes += static_cast<char>(c);
  if (file != nullptr) std::fclose(file);
  return bytes;
}

TEST(FlacChannelMask, TagGoesIntoTheCommentsOrABlockOfItsOwn) {
  const std::string path = "/tmp/qvflac-" + std::to_string(getpid()) + ".flac";
  const std::string streamInfo = blockHeader(0, false, 34) + std::string(34, '\x22');
  const std::string vendor = "vendor";
  const std::string title = "TITLE=x";
  const std::string comments = le32(static_cast<uint32_t>(vendor.size())) + vendor + le32(1) +
                               le32(static_cast<uint32_t>(title.size())) + title;
  // More audio than the chunk the code moves at a time, so that the move takes several steps.
  std::string audio(3 << 20, '\0');
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<char>(i * 7 + i / 4096);
  const std::string tag = "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x0009";
  struct Case {
    const char* name;
    std::string before;  // the file's metadata
    std::string after;   // the metadata the tag leaves
  };
  const Case cases[] = {
      {"comment block", "fLaC" + streamInfo + blockHeader(4, true, static_cast<uint32_t>(comments.size())) + comments,
       "fLaC" + streamInfo + blockHeader(4, true, static_cast<uint32_t>(comments.size() + 4 + tag.size())) +
           le32(static_cast<uint32_t>(vendor.size())) + vendor + le32(2) + le32(static_cast<uint32_t>(title.size())) +
           title + le32(static_cast<uint32_t>(tag.size())) + tag},
      {"no comment block", "fLaC" + blockHeader(0, true, 34) + std::string(34, '\x22'),
       "fLaC" + streamInfo + blockHeader(4, true, static_cast<uint32_t>(12 + tag.size())) + le32(0) + le32(1) +
           le32(static_cast<uint32_t>(tag.size())) + tag},
  };
  for (const Case& c : cases) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(c.before.data(), 1, c.before.size(), file);
    std::fwrite(audio.data(), 1, audio.size(), file);
    std::fclose(file);
    std::string error;
    ASSERT_TRUE(qvhost::writeFlacChannelMask(path, 0x9, &error)) << c.name << ": " << error;
    EXPECT_TRUE(readFile(path) == c.after + audio) << c.name;
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(qvhost::readFlacChannelMask(fd), 0x9u) << c.name;
    close(fd);
  }
  std::string error;
  std::FILE* text = std::fopen(path.c_str(), "wb");
  std::fputs("not a FLAC file", text);
  std::fclose(text);
  EXPECT_FALSE(qvhost::writeFlacChannelMask(path, 0x9, &error));
  EXPECT_EQ(error, "its FLAC metadata cannot be read back");
  std::remove(path.c_str());
}

}  // namespace
