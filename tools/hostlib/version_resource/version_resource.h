// The version resource of a Windows module file (PE image), read from the file's bytes without
// loading it: the fixed file and product versions and the texts of the first string table.
// Written by hand because no library on either target reads PE resources; every offset in the
// file is checked against its size, since the file may come from anywhere.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qvhost {

struct VersionResource {
  std::array<uint16_t, 4> fileVersion{};
  std::array<uint16_t, 4> productVersion{};
  // Key and value of each text ("ProductName", "LegalCopyright", ...) in file order, as UTF-8.
  std::vector<std::pair<std::string, std::string>> strings;

  // The value of `key`, or "" when the resource has no such text.
  std::string text(const std::string& key) const;
};

// "1.0.0.0".
std::string versionText(const std::array<uint16_t, 4>& version);

// The image's version resource; nothing when it is not a PE image, has none, or the resource is
// malformed.
std::optional<VersionResource> readVersionResource(const std::vector<uint8_t>& image);
// Likewise for a file; nothing also when it cannot be read.
std::optional<VersionResource> readVersionResourceFile(const std::string& path);

}  // namespace qvhost
