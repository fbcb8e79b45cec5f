#include "tools/hostlib/processes/private_temp_dir.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "tools/hostlib/processes/run_identity.h"
#include "tools/hostlib/processes/termination.h"
#include "tools/hostlib/system/system_error.h"

#if !defined(_WIN32)
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qvhost {

namespace fs = std::filesystem;

namespace {

constexpr char kPrefix[] = "qvhost-";

fs::path scratchBase() {
  std::error_code ignored;
#if defined(_WIN32)
  const char* chosen = std::getenv(kWindowsScratchVariable);
  if (chosen != nullptr && *chosen != '\0') return fs::path(chosen);
#endif
  fs::path base = fs::temp_directory_path(ignored);
  if (base.empty()) base = ".";
  return fs::absolute(base, ignored);
}

// The run tag in a scratch directory's name (qvhost-PURPOSE-TAG-RANDOM), "" if it has none.
std::string tagOf(const std::string& name) {
  if (name.rfind(kPrefix, 0) != 0) return "";
  const size_t last = name.rfind('-');
  if (last == std::string::npos || last < sizeof kPrefix) return "";
  const size_t before = name.rfind('-', last - 1);
  if (before == std::string::npos || before + 1 >= last) return "";
  const std::string tag = name.substr(before + 1, last - before - 1);
  return tag.find('.') == std::string::npos ? "" : tag;
}

bool ownedHere(const fs::path& path) {
#if defined(_WIN32)
  (void)path;
  return true;  // a user's temporary folder is the user's own
#else
  struct stat about {};
  return lstat(path.c_str(), &about) == 0 && S_ISDIR(about.st_mode) && about.st_uid == geteuid();
#endif
}

}  // namespace

void removeScratchOfEndedRuns(const std::string& base) {
  std::error_code failed;
  for (fs::directory_iterator entry(base, failed), end; !failed && entry != end; entry.increment(failed)) {
    const std::string tag = tagOf(entry->path().filename().string());
    if (tag.empty() || runIsAlive(tag)) continue;
    std::error_code kind;
    if (!fs::is_directory(entry->symlink_status(kind)) || !ownedHere(entry->path())) continue;
    std::error_code ignored;
    fs::remove_all(entry->path(), ignored);
  }
}

std::string wineDrivePath(const std::string& absolutePath) {
  std::string windows = "Z:" + absolutePath;
  for (char& c : windows) {
    if (c == '/') c = '\\';
  }
  return windows;
}

PrivateTempDir::PrivateTempDir(const std::string& purpose) {
  const fs::path base = scratchBase();
  static std::once_flag swept;
  std::call_once(swept, [&] { removeScratchOfEndedRuns(base.string()); });
  const std::string stem = kPrefix + purpose + "-" + thisRunTag() + "-";
  termination::RegistryLock lock;  // until the directory is held
#if defined(_WIN32)
  // create_directory fails on a name that exists, so a name taken first is tried again.
  std::random_device seed;
  std::mt19937 random(seed());
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    const fs::path candidate = base / (stem + std::to_string(random()));
    std::error_code failed;
    if (fs::create_directory(candidate, failed)) path_ = candidate.string();
  }
  if (path_.empty()) {
    throw std::runtime_error("cannot create a temporary directory in '" + base.string() + "'");
  }
#else
  std::string pattern = (base / (stem + "XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) {
    throw std::runtime_error("cannot create a temporary directory in '" + base.string() +
                         "': " + errnoText(errno));
  }
  path_ = name.data();
#endif
  held_ = termination::holdScratch(path_);
}

PrivateTempDir::~PrivateTempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
  termination::release(held_);
}

std::string PrivateTempDir::file(const std::string& name) const {
  return (fs::path(path_) / name).string();
}

}  // namespace qvhost
