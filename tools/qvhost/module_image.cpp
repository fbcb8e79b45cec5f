/*
 * Reads a whole file into memory, tells PE, ELF, text and the rest apart by their bytes, and hands
 * the two image formats to readPeImage() or readElfImage(). notAModuleReason() then judges the
 * filled ModuleImage, and notAModule() adds the path. A system error is stored in both `problem`
 * and `unreadable`; notAModule() looks at the second first, which selects its "cannot open"
 * wording.
 */
#include "tools/qvhost/module_image.h"

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "tools/hostlib/system/system_error.h"
#include "tools/qvhost/module_image_bytes.h"

namespace qvhost {

namespace {

// The smallest file whose headers name a PE image's header (the DOS header's 64 bytes) or hold
// an ELF header (52 bytes for ELF32).
constexpr uint64_t kShortestPe = 64;
constexpr uint64_t kShortestElf = 52;
// Bytes looked at to tell text from a binary file.
constexpr size_t kTextSample = 4096;

// Text: no byte below a space but tabs, line and page breaks (UTF-8 and other 8-bit text pass).
bool looksLikeText(const std::vector<char>& data) {
  const size_t n = std::min(data.size(), kTextSample);
  for (size_t i = 0; i < n; ++i) {
    // A plain char may be signed, and byte 0xE9 would then compare as -23, below a space.
    const unsigned char c = static_cast<unsigned char>(data[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') return false;
    if (c == 0x7F) return false;
  }
  // An empty file is not text.
  return n > 0;
}

// A read that fails midway returns the bytes so far with `problem` set, so the caller must test
// `problem` before it uses the data.
std::vector<char> readAll(const std::string& path, std::string* problem, std::string* unreadable) {
  std::error_code failed;
  const std::filesystem::file_status status = std::filesystem::status(path, failed);
  if (failed) {
    *unreadable = failed.message();
    *problem = "cannot open it: " + *unreadable;
    return {};
  }
  if (std::filesystem::is_directory(status)) {
    *problem = "it is a directory";
    return {};
  }
  if (!std::filesystem::is_regular_file(status)) {
    *problem = "it is not a regular file";  // a device or a pipe, which must not be read
    return {};
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *unreadable = errnoText(errno);
    *problem = "cannot open it: " + *unreadable;
    return {};
  }
  std::vector<char> data;
  char chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) data.insert(data.end(), chunk, chunk + got);
  const bool failedToRead = std::ferror(file) != 0;
  // Saved before fclose(), which may change errno.
  const int error = errno;
  std::fclose(file);
  if (failedToRead) {
    *unreadable = errnoText(error);
    *problem = "cannot read it: " + *unreadable;
  }
  return data;
}

}  // namespace

ModuleImage readModuleImage(const std::string& path) {
  ModuleImage image;
  std::vector<char> data = readAll(path, &image.problem, &image.unreadable);
  if (!image.problem.empty()) return image;
  const ImageBytes bytes{std::move(data)};
  image.fileSize = bytes.size();
  // Read little-endian, these are the bytes "MZ" and 0x7F "ELF". A file too short for the word
  // reads as 0 and matches neither.
  const bool pe = bytes.u16(0) == 0x5A4D;
  const bool elf = bytes.u32(0) == 0x464C457F;
  // Lengths are judged before any header is followed. Ten bytes of plain words pass on to the text
  // case, while ten bytes with a zero among them are too short.
  if (bytes.size() == 0) {
    image.problem = "it is empty";
  } else if ((pe && bytes.size() < kShortestPe) || (elf && bytes.size() < kShortestElf) ||
             (!pe && !elf && bytes.size() < kShortestElf && !looksLikeText(bytes.data()))) {
    image.problem = "it is " + std::to_string(bytes.size()) + " bytes long, too short for a library's headers";
  } else if (pe && bytes.u32(bytes.u32(0x3C)) == 0x00004550) {
    // The word at 0x3C holds the PE header's offset; one that points past the end reads as 0 and
    // falls to the next case.
    readPeImage(bytes, &image);
  } else if (pe) {
    image.problem = "it starts like a Windows program but has no PE header (a DOS program, or damaged)";
  } else if (elf) {
    readElfImage(bytes, &image);
  } else if (looksLikeText(bytes.data())) {
    image.problem = "it is text";
  } else {
    image.problem = "it is neither a PE image nor an ELF file";
  }
  return image;
}

std::string notAModuleReason(const ModuleImage& image) {
  if (!image.problem.empty()) return image.problem;
  const bool pe = image.format == ModuleImage::Format::kPe;
  // Comes before the machine test, which a 64-bit image fails too and which would give a less
  // exact reason.
  if (image.wide) return std::string("it is a 64-bit ") + (image.library ? "library" : pe ? "PE image" : "ELF file");
  if (!image.i386 || (pe && !image.pe32)) return std::string("it is ") + (pe ? "a PE image" : "an ELF file") + " for another machine than i386";
  if (!image.library) return pe ? "it is a PE program, not a DLL" : "it is an ELF file, but not a shared object";
  if (image.program) return "it is an ELF program, not a shared object";
  // A loader maps what the headers describe: past the end of a cut file it faults, or refuses.
  if (image.describedSize > image.fileSize) {
    // A last section of 8192 bytes stored at 4096 describes 12288 bytes: a file of 10000 is
    // refused, and one with extra bytes behind its sections passes.
    return "it is cut short: its headers describe " + std::to_string(image.describedSize) + " bytes, the file holds " +
           std::to_string(image.fileSize);
  }
  return "";
}

std::string notAModule(const std::string& path) {
  const ModuleImage image = readModuleImage(path);
  if (!image.unreadable.empty()) return "cannot open '" + path + "': " + image.unreadable;
  const std::string reason = notAModuleReason(image);
  return reason.empty() ? "" : "'" + path + "' is not a module library: " + reason;
}

}  // namespace qvhost
