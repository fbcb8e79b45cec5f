// The version resource reader under qvhost info: what it reads from the shipped Windows module,
// and that a damaged or foreign file gives no resource instead of a read outside the file (the
// ASan stage catches such reads).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tools/hostlib/hosting/module_library.h"
#include "tools/hostlib/version_resource/version_resource.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

using qvhost::readVersionResource;

// The Windows module, built next to the tests on both targets (on Linux for qvhost's Windows module server).
std::vector<uint8_t> shippedModule() {
  // The module is looked up beside the test executable, so the working directory doesn't matter. A
  // file that can't be opened gives an empty vector, and callers assert that it is not empty
  // before they work out offsets in it.
  const std::string path = qvhost::executableDirectory() + "/Quorvantine.sem";
  std::vector<uint8_t> bytes;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    uint8_t chunk[4096];
    // fread may return fewer bytes than the chunk holds, so only the n bytes it delivered are
    // appended; a count of zero ends the loop.
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(file);
  }
  return bytes;
}

// Gives the offset of the first match, or npos. Callers must rule out npos before doing arithmetic
// on the result, because npos - 6 would still look like an offset.
size_t find(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& pattern) {
  const auto at = std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end());
  return at == bytes.end() ? std::string::npos : static_cast<size_t>(at - bytes.begin());
}

// Widens ASCII text to the little-endian UTF-16 in which version resources store their keys: "VS"
// becomes 56 00 53 00. No terminator is added, so the pattern also matches the start of a longer
// key.
std::vector<uint8_t> utf16(const char* text) {
  std::vector<uint8_t> out;
  for (const char* p = text; *p != '\0'; ++p) out.insert(out.end(), {static_cast<uint8_t>(*p), 0});
  return out;
}

// Stores the low byte first whatever the host's byte order: 0xFFFFFFF0 becomes F0 FF FF FF. It
// overwrites in place and never grows the vector, so at + 3 must lie inside it.
void put32(std::vector<uint8_t>* bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Reads back what put32 stores. Each byte is widened to uint32_t before the shift, since a byte of
// 0x80 or more moved up by 24 would not fit a signed int.
uint32_t get32(const std::vector<uint8_t>& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= uint32_t{bytes[at + i]} << (8 * i);
  return value;
}

TEST(VersionResource, ShippedModuleCarriesTheProjectVersionAndTexts) {
  const std::vector<uint8_t> image = shippedModule();
  ASSERT_FALSE(image.empty()) << "no Quorvantine.sem next to the test";
  const auto version = readVersionResource(image);
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(qvhost::versionText(version->fileVersion), QV_EXPECTED_VERSION ".0");
  EXPECT_EQ(qvhost::versionText(version->productVersion), QV_EXPECTED_VERSION ".0");
  EXPECT_EQ(version->text("FileVersion"), QV_EXPECTED_VERSION);
  EXPECT_EQ(version->text("ProductVersion"), QV_EXPECTED_VERSION);
  EXPECT_EQ(version->text("ProductName"), "Quorvantine");
  EXPECT_EQ(version->text("OriginalFilename"), "Quorvantine.sem");
  EXPECT_EQ(version->text("LegalCopyright"), QV_EXPECTED_COPYRIGHT);
  // A key that is absent reads as empty text, so text() alone doesn't tell it from a key whose
  // value is empty.
  EXPECT_EQ(version->text("NoSuchKey"), "");
}

// Each damage to a copy of the real module, where in the file it lands, and the reader's answer.
TEST(VersionResource, DamagedOrForeignFilesGiveNoResource) {
  const std::vector<uint8_t> image = shippedModule();
  ASSERT_FALSE(image.empty());
  // Offset 60 of the DOS header holds the file offset of the PE signature.
  const size_t pe = get32(image, 60);
  // 24 skips the 4-byte signature and the 20-byte file header, 96 the PE32 optional header up to
  // its data directories, and 8 * 2 two directories of 8 bytes: pe + 136 in all. The directory's
  // address comes first, its size 4 bytes later.
  const size_t resourceEntry = pe + 24 + 96 + 8 * 2;  // PE32: data directory 2
  // Section names are padded with zeros to 8 bytes, so the pattern spans the whole name field at
  // the start of the section's header.
  const size_t rsrcHeader = find(image, {'.', 'r', 's', 'r', 'c', 0, 0, 0});
  ASSERT_NE(rsrcHeader, std::string::npos);
  // Offset 20 of a section header is where the section's raw data starts in the file, which makes
  // rsrc a file offset and not a virtual address.
  const size_t rsrc = get32(image, rsrcHeader + 20);
  const size_t key = find(image, utf16("VS_VERSION_INFO"));
  ASSERT_NE(key, std::string::npos);
  // Three 16-bit words (length, value length, type) stand before a version block's key, so the
  // block starts 6 bytes ahead of it.
  const size_t root = key - 6;
  const size_t signature = find(image, {0xBD, 0x04, 0xEF, 0xFE});
  ASSERT_NE(signature, std::string::npos);

  struct Damage {
    const char* what;
    std::function<void(std::vector<uint8_t>*)> apply;
  };
  // The offsets come from the intact image. Cutting at rsrc + 20 leaves the 16-byte directory
  // header and half of its first 8-byte entry; rsrc + 14 is that header's count of entries with
  // numeric ids. A root length of 4 is less than the block's own three words.
  const std::vector<Damage> damages = {
      {"empty file", [](auto* b) { b->clear(); }},
      {"only MZ", [](auto* b) { b->resize(2); }},
      {"cut inside the PE header", [&](auto* b) { b->resize(pe + 30); }},
      {"cut inside the resource directory", [&](auto* b) { b->resize(rsrc + 20); }},
      {"cut inside the version data", [&](auto* b) { b->resize(key + 8); }},
      {"PE header pointer past the end", [](auto* b) { put32(b, 60, 0xFFFFFFF0u); }},
      {"no resource directory", [&](auto* b) { put32(b, resourceEntry, 0); }},
      {"resource directory outside every section", [&](auto* b) { put32(b, resourceEntry, 0x7FFFFF00u); }},
      {"resource size past its section", [&](auto* b) { put32(b, resourceEntry + 4, 0x7FFFFFFFu); }},
      {"type directory claims 65535 entries", [&](auto* b) { (*b)[rsrc + 14] = 0xFF; (*b)[rsrc + 15] = 0xFF; }},
      {"version block longer than its data", [&](auto* b) { (*b)[root] = 0xFF; (*b)[root + 1] = 0xFF; }},
      {"version block shorter than its header", [&](auto* b) { (*b)[root] = 4; (*b)[root + 1] = 0; }},
      {"fixed information without its signature", [&](auto* b) { put32(b, signature, 0); }},
      {"an ELF file", [](auto* b) { *b = {0x7F, 'E', 'L', 'F', 1, 1, 1, 0}; }},
  };
  for (const Damage& damage : damages) {
    // Each damage gets a fresh copy, so one case can't hide behind another and the offsets stay
    // valid.
    std::vector<uint8_t> copy = image;
    damage.apply(&copy);
    EXPECT_FALSE(readVersionResource(copy).has_value()) << damage.what;
  }
}

// A damaged string table loses the texts but not the fixed versions before it.
TEST(VersionResource, DamagedStringTableKeepsTheFixedVersions) {
  std::vector<uint8_t> image = shippedModule();
  ASSERT_FALSE(image.empty());
  const size_t table = find(image, utf16("040904B0"));
  ASSERT_NE(table, std::string::npos);
  // The table's length word also lies 6 bytes before its key. Low byte 0xFF and high byte 0x7F
  // make 0x7FFF, or 32767 bytes.
  image[table - 6] = 0xFF;  // the table's length, now past its parent block
  image[table - 5] = 0x7F;
  const auto version = readVersionResource(image);
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(qvhost::versionText(version->fileVersion), QV_EXPECTED_VERSION ".0");
  EXPECT_TRUE(version->strings.empty());
}

#if defined(_WIN32)
// What the file's properties show comes from the system's own reader: it must agree.
TEST(VersionResource, SystemReaderAgrees) {
  const std::string path = qvhost::executableDirectory() + "/Quorvantine.sem";
  const auto ours = qvhost::readVersionResourceFile(path);
  ASSERT_TRUE(ours.has_value());
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> data(size);
  ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, data.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // VerQueryValueA returns a pointer into data, so the buffer must outlive fixed and the texts
  // queried below.
  ASSERT_TRUE(VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  // The system packs two 16-bit parts into each word, the earlier part on top: 2.3 would be
  // 0x00020003.
  EXPECT_EQ(fixed->dwFileVersionMS, uint32_t{ours->fileVersion[0]} << 16 | ours->fileVersion[1]);
  EXPECT_EQ(fixed->dwFileVersionLS, uint32_t{ours->fileVersion[2]} << 16 | ours->fileVersion[3]);
  EXPECT_EQ(fixed->dwProductVersionMS, uint32_t{ours->productVersion[0]} << 16 | ours->productVersion[1]);
  EXPECT_EQ(fixed->dwProductVersionLS, uint32_t{ours->productVersion[2]} << 16 | ours->productVersion[3]);
  // Without this check an empty list would let the loop below pass without comparing anything.
  ASSERT_FALSE(ours->strings.empty());
  for (const auto& entry : ours->strings) {
    char* text = nullptr;
    const std::string query = "\\StringFileInfo\\040904B0\\" + entry.first;
    ASSERT_TRUE(VerQueryValueA(data.data(), query.c_str(), reinterpret_cast<void**>(&text), &length)) << query;
    EXPECT_EQ(std::string(text), entry.second) << query;
  }
}
#endif

TEST(VersionResource, MissingFileGivesNoResource) {
  EXPECT_FALSE(qvhost::readVersionResourceFile(qvhost::executableDirectory() + "/no-such-file.sem").has_value());
}

}  // namespace
