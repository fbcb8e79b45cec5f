#include "tools/qvhost/output_file.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <cerrno>

#include "tools/qvhost/cli.h"

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#else
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qvhost {

namespace {

// The temporary file that an interrupt must remove; a fixed buffer, read by the signal handler.
char pendingTemp[4096];

extern "C" void removePendingAndExit(int signalNumber) {
  if (pendingTemp[0] != '\0') std::remove(pendingTemp);
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
}

int processId() {
#if defined(_WIN32)
  return _getpid();
#else
  return static_cast<int>(getpid());
#endif
}

}  // namespace

TempOutput::TempOutput(const std::string& target)
    : target_(target), temp_(target + ".qvhost-" + std::to_string(processId()) + ".tmp") {
  if (temp_.size() < sizeof pendingTemp) {
    std::memcpy(pendingTemp, temp_.c_str(), temp_.size() + 1);
    std::signal(SIGINT, removePendingAndExit);
    std::signal(SIGTERM, removePendingAndExit);
  }
}

TempOutput::~TempOutput() {
  if (!committed_) std::remove(temp_.c_str());
  pendingTemp[0] = '\0';
}

void TempOutput::commit() {
#if defined(_WIN32)
  const bool moved = MoveFileExA(temp_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
  const bool moved = std::rename(temp_.c_str(), target_.c_str()) == 0;
#endif
  if (!moved) throw CommandFailure("cannot write '" + target_ + "': " + std::strerror(errno));
  committed_ = true;
  pendingTemp[0] = '\0';
}

std::string absolutePath(const std::string& path) {
#if defined(_WIN32)
  char buffer[MAX_PATH];
  const DWORD length = GetFullPathNameA(path.c_str(), MAX_PATH, buffer, nullptr);
  return length > 0 && length < MAX_PATH ? std::string(buffer, length) : path;
#else
  char buffer[PATH_MAX];
  if (realpath(path.c_str(), buffer) != nullptr) return buffer;
  const size_t slash = path.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (realpath(directory.c_str(), buffer) == nullptr) return path;
  const std::string base = buffer;
  return (base == "/" ? "" : base) + "/" + name;
#endif
}

bool sameFile(const std::string& a, const std::string& b) {
#if defined(_WIN32)
  return lstrcmpiA(absolutePath(a).c_str(), absolutePath(b).c_str()) == 0;
#else
  struct stat first, second;
  if (stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0) {
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
  }
  return absolutePath(a) == absolutePath(b);
#endif
}

bool fileExists(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file != nullptr) std::fclose(file);
  return file != nullptr;
}

void requireReadable(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw CommandFailure("cannot open '" + path + "': " + std::strerror(errno));
  std::fclose(file);
}

}  // namespace qvhost
