// A directory of this process's own under the system's temporary directory, created
// exclusively with a name no other process can predict, and removed with its files at the end,
// or by a terminating signal (termination.h): files inside it cannot be planted or redirected
// by anyone else. Its name says whose it is (qvhost-PURPOSE-TAG-RANDOM, run_identity.h), and the
// first one a run makes sweeps away those of runs that have ended without removing theirs.
//
// The Windows build takes its base from QVHOST_TEMP when that is set: a Linux parent running it
// under wine (which sets TMP and TEMP to the prefix's own folder) names a directory of its own
// there, so that what the Windows build leaves goes when the parent's directory goes.
#pragma once

#include <string>

namespace qvhost {

class PrivateTempDir {
 public:
  // Throws a std::runtime_error with the system's reason if no directory can be made.
  explicit PrivateTempDir(const std::string& purpose);
  ~PrivateTempDir();
  PrivateTempDir(const PrivateTempDir&) = delete;
  PrivateTempDir& operator=(const PrivateTempDir&) = delete;

  std::string file(const std::string& name) const;
  const std::string& path() const { return path_; }  // absolute

 private:
  std::string path_;
  unsigned long long held_ = 0;
};

// Removes the scratch directories in `base` of runs that have ended (what SIGKILL leaves); only
// those of this program's naming, owned by this user, and never a live run's.
void removeScratchOfEndedRuns(const std::string& base);

// The name a Windows program under wine reaches an absolute Linux path by (drive Z:).
std::string wineDrivePath(const std::string& absolutePath);

// The variable that gives the Windows build the base of its scratch directories.
constexpr char kWindowsScratchVariable[] = "QVHOST_TEMP";

}  // namespace qvhost
