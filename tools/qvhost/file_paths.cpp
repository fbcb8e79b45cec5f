/*
 * Answers questions about paths by resolving or briefly opening them; no handle is kept, so an
 * answer holds only for that moment.
 */
#include "tools/qvhost/file_paths.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "tools/hostlib/system/system_error.h"
#include "tools/qvhost/cli.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace qvhost {

namespace fs = std::filesystem;

// Only the leading part that exists is resolved on disk, the rest is normalised as text. On an
// error the path comes back as given.
std::string absolutePath(const std::string& path) {
  std::error_code failed;
  const fs::path resolved = fs::weakly_canonical(fs::absolute(path, failed), failed);
  return failed ? path : resolved.string();
}

bool sameFile(const std::string& a, const std::string& b) {
#if defined(_WIN32)
  return lstrcmpiA(absolutePath(a).c_str(), absolutePath(b).c_str()) == 0;
#else
  struct stat first, second;
  if (stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0) {
    // stat follows symbolic links, so a link matches its target, as do two hard links to one file.
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
  }
  return absolutePath(a) == absolutePath(b);
#endif
}

// A file that is there but cannot be opened for reading counts as absent.
bool fileExists(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file != nullptr) std::fclose(file);
  return file != nullptr;
}

void requireReadable(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw CommandFailure("cannot open '" + path + "': " + errnoText(errno));
  std::fclose(file);
}

}  // namespace qvhost
