#include "tools/hostlib/processes/private_temp_dir.h"

#include <cerrno>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "tools/hostlib/system/system_error.h"

#if !defined(_WIN32)
#include <stdlib.h>
#endif

namespace qvhost {

namespace fs = std::filesystem;

PrivateTempDir::PrivateTempDir(const std::string& purpose) {
  std::error_code ignored;
  fs::path base = fs::temp_directory_path(ignored);
  if (base.empty()) base = ".";
#if defined(_WIN32)
  // create_directory fails on a name that exists, so a name taken first is tried again.
  std::random_device seed;
  std::mt19937 random(seed());
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    const fs::path candidate = base / ("qvhost-" + purpose + "-" + std::to_string(random()));
    std::error_code failed;
    if (fs::create_directory(candidate, failed)) path_ = candidate.string();
  }
  if (path_.empty()) {
    throw std::runtime_error("cannot create a temporary directory in '" + base.string() + "'");
  }
#else
  std::string pattern = (base / ("qvhost-" + purpose + "-XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) {
    throw std::runtime_error("cannot create a temporary directory in '" + base.string() +
                         "': " + errnoText(errno));
  }
  path_ = name.data();
#endif
}

PrivateTempDir::~PrivateTempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string PrivateTempDir::file(const std::string& name) const {
  return (fs::path(path_) / name).string();
}

}  // namespace qvhost
