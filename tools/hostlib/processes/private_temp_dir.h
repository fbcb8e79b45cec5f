// A directory of this process's own under the system's temporary directory, created
// exclusively with a name no other process can predict, and removed with its files at the end,
// on a terminating signal too (termination.h): files inside it cannot be planted or redirected by
// anyone else. Its name says whose it is (qvhost-PURPOSE-NAMESPACE.PID.START-RANDOM, START the
// process's start time, so that a later process given the same pid is not taken for the run):
// the first one a process makes in a folder removes those of runs that ended without removing
// theirs (SIGKILL).
#pragma once

#include <string>

namespace qvhost {

// The Windows build's folder for its scratch, when set: the Linux build names one inside its own
// scratch for the Windows build that it runs under wine.
constexpr char kScratchVariable[] = "QVHOST_SCRATCH";

class PrivateTempDir {
 public:
  // Throws a std::runtime_error with the system's reason if no directory can be made.
  explicit PrivateTempDir(const std::string& purpose);
  ~PrivateTempDir();
  PrivateTempDir(const PrivateTempDir&) = delete;
  PrivateTempDir& operator=(const PrivateTempDir&) = delete;

  std::string file(const std::string& name) const;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace qvhost
