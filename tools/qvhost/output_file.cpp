#include "tools/qvhost/output_file.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <system_error>
#include <vector>

#include "tools/hostlib/processes/termination.h"
#include "tools/hostlib/system/system_error.h"
#include "tools/qvhost/cli.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qvhost {

namespace fs = std::filesystem;

namespace {

// The temporary files that a terminating signal must remove, one slot per output in progress
// (a batch writes several at once): fixed buffers, which the signal handler reads as they are.
constexpr int kPendingSlots = 64;
char pendingTemp[kPendingSlots][4096];
std::atomic<bool> slotTaken[kPendingSlots];

void removeAllPending() {
  for (int slot = 0; slot < kPendingSlots; ++slot) {
    if (slotTaken[slot].load() && pendingTemp[slot][0] != '\0') std::remove(pendingTemp[slot]);
  }
}

extern "C" void removePendingAndExit(int signalNumber) {
  removeAllPending();
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
}

// Every signal whose default action ends the process, so that none leaves a temporary file.
void removePendingOnSignals() {
  static const int kSignals[] = {
      SIGINT, SIGTERM,
#if !defined(_WIN32)
      SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ,
#endif
  };
  for (int signalNumber : kSignals) {
    // A signal the process was started with ignored (nohup's SIGHUP) stays ignored.
    if (std::signal(signalNumber, removePendingAndExit) == SIG_IGN) std::signal(signalNumber, SIG_IGN);
  }
  // The terminating signals that the termination handling takes (termination.h) reach no
  // handler: it removes the partial outputs with the rest.
  static const bool registered = (registerTerminationCleanup(removeAllPending), true);
  (void)registered;
}

// A slot for `temp`, or -1 if every one is taken (the file is then removed on exit only).
int holdPending(const std::string& temp) {
  if (temp.size() >= sizeof pendingTemp[0]) return -1;
  for (int slot = 0; slot < kPendingSlots; ++slot) {
    bool expected = false;
    if (slotTaken[slot].load() || !slotTaken[slot].compare_exchange_strong(expected, true)) continue;
    pendingTemp[slot][0] = '\0';
    std::memcpy(pendingTemp[slot], temp.c_str(), temp.size() + 1);
    removePendingOnSignals();
    return slot;
  }
  return -1;
}

void releasePending(int slot) {
  if (slot < 0) return;
  pendingTemp[slot][0] = '\0';
  slotTaken[slot].store(false);
}

// The path a chain of symlinks ends at, whether or not that exists yet.
fs::path followLinks(const std::string& path) {
  fs::path at = path;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code failed;
    if (!fs::is_symlink(fs::symlink_status(at, failed))) return at;
    const fs::path next = fs::read_symlink(at, failed);
    if (failed) throw CommandFailure("cannot follow the link '" + path + "': " + failed.message());
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  throw CommandFailure("cannot write '" + path + "': too many levels of symbolic links");
}

#if defined(_WIN32)
// A temporary file beside `target`, created exclusively under a name tried until it is free.
std::string createTempBeside(const fs::path& target, const std::string& name, bool exists,
                             const fs::file_status&) {
  std::random_device seed;
  std::mt19937 random(seed());
  const fs::path directory = target.has_parent_path() ? target.parent_path() : fs::path(".");
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate =
        directory / (target.filename().string() + ".qvhost-" + std::to_string(random()) + ".tmp");
    const int fd = _open(candidate.string().c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY,
                         _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
      _close(fd);
      return candidate.string();
    }
    if (errno != EEXIST) {
      throw CommandFailure("cannot create a file beside '" + name + "': " + errnoText(errno));
    }
  }
  (void)exists;
  throw CommandFailure("cannot create a temporary file beside '" + name + "'");
}
#else
fs::path directoryOf(const fs::path& target) {
  return target.has_parent_path() ? target.parent_path() : fs::path(".");
}

// The name a temporary file beside `target` gets: hidden, and marked as qvhost's.
std::string tempPattern(const fs::path& target) {
  return (directoryOf(target) / ("." + target.filename().string() + ".qvhost-XXXXXX")).string();
}

// The file the process reaches through descriptor `fd`, by a path any open() takes.
std::string descriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Gives the file the existing one's mode and owner, or the mode a new file gets.
void takeModeAndOwner(int fd, bool exists, const struct stat& existing, const std::function<void(const std::string&)>& fail) {
  if (exists) {
    if (fchmod(fd, existing.st_mode & 07777) != 0) fail("cannot keep its mode");
    if ((existing.st_uid != geteuid() || existing.st_gid != getegid()) &&
        fchown(fd, existing.st_uid, existing.st_gid) != 0) {
      fail("cannot keep its owner, so it is left as it is");
    }
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, 0666 & ~mask) != 0) fail("cannot set its mode");
  }
}

// A file with no name in `target`'s directory, where the file system offers one (O_TMPFILE):
// nothing is ever visible before commit() and nothing is left by a process that is killed.
// Its descriptor, or -1 where there is none (the file system, or no /proc to reach it by).
int createAnonymousBeside(const fs::path& target, const std::string& name, bool exists, const struct stat& existing) {
#if defined(O_TMPFILE)
  const int fd = open(directoryOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (access(descriptorPath(fd).c_str(), F_OK) != 0) {
    close(fd);
    return -1;
  }
  takeModeAndOwner(fd, exists, existing, [&](const std::string& why) {
    const int saved = errno;
    close(fd);
    throw CommandFailure("cannot write '" + name + "': " + why + ": " + errnoText(saved));
  });
  return fd;
#else
  (void)target, (void)name, (void)exists, (void)existing;
  return -1;
#endif
}

// A temporary file beside `target`, created exclusively under a hidden name.
std::string createTempBeside(const fs::path& target, const std::string& name, bool exists,
                             const struct stat& existing) {
  std::string pattern = tempPattern(target);
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const int fd = mkostemp(buffer.data(), O_CLOEXEC);
  if (fd < 0) throw CommandFailure("cannot write '" + name + "': " + errnoText(errno));
  const std::string temp = buffer.data();
  takeModeAndOwner(fd, exists, existing, [&](const std::string& why) {
    const int saved = errno;
    close(fd);
    std::remove(temp.c_str());
    throw CommandFailure("cannot write '" + name + "': " + why + ": " + errnoText(saved));
  });
  close(fd);
  return temp;
}

// Gives the anonymous file `fd` the name `target`, replacing what is there: linked under a
// fresh hidden name, then renamed over it, so that OUT is whole or untouched. The hidden name
// is removed by a terminating signal like any temporary file. Answers errno, or 0.
int linkAnonymous(int fd, const fs::path& target) {
  std::random_device seed;
  std::mt19937 random(seed());
  const std::string pattern = tempPattern(target);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = pattern.substr(0, pattern.size() - 6);
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    if (linkat(AT_FDCWD, descriptorPath(fd).c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST) continue;
      return errno;
    }
    const int slot = holdPending(name);
    const int failed = std::rename(name.c_str(), target.c_str()) == 0 ? 0 : errno;
    if (failed != 0) std::remove(name.c_str());
    releasePending(slot);
    return failed;
  }
  return EEXIST;
}
#endif

}  // namespace

void removePendingOutput() { removeAllPending(); }

OutputDestination::OutputDestination(const std::string& path) : name_(path) {
  if (path.empty()) throw usageError("an output path is empty");
  if (path == "-") {
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    stream_ = stdout;
    standardOutput_ = true;
    return;
  }
  const fs::path target = followLinks(path);
  target_ = target.string();
#if defined(_WIN32)
  std::error_code failed;
  const fs::file_status status = fs::status(target, failed);
  const bool exists = fs::exists(status);
  if (exists && fs::is_directory(status)) throw CommandFailure("cannot write '" + path + "': it is a directory");
  if (exists && !fs::is_regular_file(status)) {
    stream_ = std::fopen(target_.c_str(), "wb");
    if (stream_ == nullptr) throw CommandFailure("cannot open '" + path + "': " + errnoText(errno));
    return;
  }
  if (exists && (status.permissions() & fs::perms::owner_write) == fs::perms::none) {
    throw CommandFailure("'" + path + "' is read-only, so it is left as it is");
  }
  temp_ = createTempBeside(target, path, exists, status);
#else
  struct stat existing {};
  const bool exists = stat(target_.c_str(), &existing) == 0;
  if (!exists && errno != ENOENT) throw CommandFailure("cannot write '" + path + "': " + errnoText(errno));
  if (exists && S_ISDIR(existing.st_mode)) throw CommandFailure("cannot write '" + path + "': it is a directory");
  if (exists && !S_ISREG(existing.st_mode)) {
    // A FIFO, a device or a socket: written as it is, never replaced or truncated.
    const int fd = open(target_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) throw CommandFailure("cannot open '" + path + "': " + errnoText(errno));
    stream_ = fdopen(fd, "wb");
    if (stream_ == nullptr) {
      close(fd);
      throw CommandFailure("cannot open '" + path + "': " + errnoText(errno));
    }
    return;
  }
  // Mode bits, not access(): root may write anything, but a file made read-only stays so.
  if (exists && ((existing.st_mode & 0222) == 0 || access(target_.c_str(), W_OK) != 0)) {
    throw CommandFailure("'" + path + "' is read-only, so it is left as it is");
  }
  anonymousFd_ = createAnonymousBeside(target, path, exists, existing);
  if (anonymousFd_ >= 0) {
    temp_ = descriptorPath(anonymousFd_);
    return;
  }
  temp_ = createTempBeside(target, path, exists, existing);
#endif
  pendingSlot_ = holdPending(temp_);
}

OutputDestination::~OutputDestination() {
  if (stream_ != nullptr && !standardOutput_) std::fclose(stream_);
#if !defined(_WIN32)
  if (anonymousFd_ >= 0) {
    close(anonymousFd_);  // an anonymous file not linked goes with its last descriptor
    return;
  }
#endif
  if (!temp_.empty() && !committed_) std::remove(temp_.c_str());
  releasePending(pendingSlot_);
}

void writeWhole(OutputDestination& destination, const std::string& bytes) {
  const std::string& name = destination.name();
  if (destination.isStream()) {
    if (!bytes.empty() && std::fwrite(bytes.data(), bytes.size(), 1, destination.stream()) != 1) {
      throw CommandFailure("cannot write '" + name + "': " + errnoText(errno));
    }
  } else {
    std::FILE* file = std::fopen(destination.filePath().c_str(), "wb");
    if (file == nullptr) throw CommandFailure("cannot create '" + name + "': " + errnoText(errno));
    const bool written = bytes.empty() || std::fwrite(bytes.data(), bytes.size(), 1, file) == 1;
    const int reason = errno;
    if (std::fclose(file) != 0 || !written) {
      throw CommandFailure("cannot write '" + name + "': " + errnoText(written ? errno : reason));
    }
  }
  destination.commit();
}

void OutputDestination::commit() {
  if (stream_ != nullptr) {
    const bool flushed = std::fflush(stream_) == 0;
    const int reason = errno;
    const bool closed = standardOutput_ || std::fclose(stream_) == 0;
    if (!standardOutput_) stream_ = nullptr;
    if (!flushed || !closed) throw CommandFailure("cannot write '" + name_ + "': " + errnoText(flushed ? errno : reason));
    committed_ = true;
    return;
  }
#if defined(_WIN32)
  if (MoveFileExA(temp_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING) == 0) {
    throw CommandFailure("cannot write '" + name_ + "': " + windowsErrorText(GetLastError()));
  }
#else
  if (anonymousFd_ >= 0) {
    const int failed = linkAnonymous(anonymousFd_, target_);
    if (failed != 0) throw CommandFailure("cannot write '" + name_ + "': " + errnoText(failed));
    committed_ = true;
    return;
  }
  if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
    throw CommandFailure("cannot write '" + name_ + "': " + errnoText(errno));
  }
#endif
  committed_ = true;
  releasePending(pendingSlot_);
  pendingSlot_ = -1;
}

bool isStreamDestination(const std::string& path) {
  if (path == "-") return true;
  std::error_code failed;
  const fs::file_status status = fs::status(path, failed);
  return fs::exists(status) && !fs::is_regular_file(status) && !fs::is_directory(status);
}

}  // namespace qvhost
