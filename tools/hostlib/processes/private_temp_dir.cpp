#include "tools/hostlib/processes/private_temp_dir.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "tools/hostlib/processes/termination.h"
#include "tools/hostlib/system/system_error.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qvhost {

namespace fs = std::filesystem;

namespace {

constexpr char kPrefix[] = "qvhost-";

// Whose a directory is, in its name: the process and, on Linux, its process-id namespace, so
// that a run in another container sharing the directory is never taken for one that has ended.
std::string namespaceOfProcesses() {
#if defined(_WIN32)
  return "w";
#else
  std::error_code failed;
  const fs::path link = fs::read_symlink("/proc/self/ns/pid", failed);  // "pid:[4026531836]"
  std::string text = failed ? std::string() : link.string();
  std::string digits;
  for (char c : text) {
    if (c >= '0' && c <= '9') digits += c;
  }
  return digits.empty() ? "n" : digits;
#endif
}

// When process `pid` started, in the system's own units ("" if there is no such process, "?"
// if it cannot be told): with the pid, what tells a run from a later process that was given
// its pid.
std::string startOf(long pid) {
#if defined(_WIN32)
  // SYNCHRONIZE for the wait: without it the wait fails, and a live run would read as ended.
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED ? "?" : "";
  FILETIME created{}, exited{}, kernel{}, user{};
  std::string start = "?";  // what cannot be told counts as running
  const DWORD waited = WaitForSingleObject(process, 0);
  if (waited == WAIT_OBJECT_0) {
    start = "";  // ended: its object lingers while a handle to it is open
  } else if (waited == WAIT_TIMEOUT && GetProcessTimes(process, &created, &exited, &kernel, &user)) {
    start = std::to_string((static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime);
  }
  CloseHandle(process);
  return start;
#else
  std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (file == nullptr) return errno == ENOENT ? "" : "?";
  char text[1024];
  const size_t length = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  text[length] = '\0';
  // The start time is field 22, the 20th after the command's name, which may hold spaces.
  const char* field = std::strrchr(text, ')');
  for (int index = 0; field != nullptr && index < 20; ++index) field = std::strchr(field + 1, ' ');
  if (field == nullptr) return "?";
  const std::string start(field + 1, std::strcspn(field + 1, " "));
  return start.empty() || start.find_first_not_of("0123456789") != std::string::npos ? "?" : start;
#endif
}

long ownPid() {
#if defined(_WIN32)
  return static_cast<long>(GetCurrentProcessId());
#else
  return static_cast<long>(getpid());
#endif
}

std::string ownerTag() {
  const long self = ownPid();
  const std::string start = startOf(self);
  return namespaceOfProcesses() + "." + std::to_string(self) + (start.empty() || start == "?" ? "" : "." + start);
}

// Whether the run that `pid` and `start` name (no start: a tag without one) still runs.
bool runAlive(long pid, const std::string& start) {
  const std::string now = startOf(pid);
  if (now.empty()) return false;
  return start.empty() || now == "?" || now == start;
}

// A directory of ours whose owner tag names a process of this namespace that no longer runs:
// what a run ended by SIGKILL left. Any other name, another owner or a symbolic link is left.
bool leftByEndedRun(const fs::directory_entry& entry, const std::string& ns) {
  std::error_code failed;
  if (!entry.is_directory(failed) || entry.is_symlink(failed)) return false;
  const std::string name = entry.path().filename().string();
  if (name.rfind(kPrefix, 0) != 0) return false;
  // qvhost-PURPOSE-NAMESPACE.PID.START-RANDOM (START missing where it could not be read)
  const size_t last = name.rfind('-');
  const size_t tag = last == std::string::npos || last == 0 ? std::string::npos : name.rfind('-', last - 1);
  if (tag == std::string::npos) return false;
  const std::string owner = name.substr(tag + 1, last - tag - 1);
  const size_t dot = owner.find('.');
  if (dot == std::string::npos || owner.substr(0, dot) != ns) return false;
  const size_t second = owner.find('.', dot + 1);
  const std::string pid = owner.substr(dot + 1, second == std::string::npos ? std::string::npos : second - dot - 1);
  const std::string start = second == std::string::npos ? "" : owner.substr(second + 1);
  if (pid.empty() || pid.size() > 9 || pid.find_first_not_of("0123456789") != std::string::npos) return false;
  if (start.find_first_not_of("0123456789") != std::string::npos) return false;
#if !defined(_WIN32)
  struct stat status {};
  if (lstat(entry.path().c_str(), &status) != 0 || status.st_uid != geteuid()) return false;
#endif
  return !runAlive(std::stol(pid), start);
}

// Once per folder and process: the scratch of runs that ended without removing it.
void removeScratchOfEndedRuns(const fs::path& base) {
  static std::mutex lock;
  static std::set<std::string> swept;
  std::lock_guard<std::mutex> held(lock);
  if (!swept.insert(base.string()).second) return;
  const std::string ns = namespaceOfProcesses();
  std::error_code failed;
  for (fs::directory_iterator entries(base, failed), end; !failed && entries != end; entries.increment(failed)) {
    std::error_code ignored;
    if (leftByEndedRun(*entries, ns)) fs::remove_all(entries->path(), ignored);
  }
}

// Where the scratch goes: the system's temporary folder, or on Windows the folder that the
// Linux build names for its Windows build under wine, inside its own scratch, which it removes
// with its own however it ends.
fs::path scratchBase() {
#if defined(_WIN32)
  const char* chosen = std::getenv(kScratchVariable);
  if (chosen != nullptr && *chosen != '\0') return chosen;
#endif
  std::error_code ignored;
  fs::path base = fs::temp_directory_path(ignored);
  return base.empty() ? fs::path(".") : base;
}

}  // namespace

PrivateTempDir::PrivateTempDir(const std::string& purpose) {
  const fs::path base = scratchBase();
  removeScratchOfEndedRuns(base);
  const std::string stem = std::string(kPrefix) + purpose + "-" + ownerTag() + "-";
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
  registerScratchDirectory(path_);
}

PrivateTempDir::~PrivateTempDir() {
  unregisterScratchDirectory(path_);
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string PrivateTempDir::file(const std::string& name) const {
  return (fs::path(path_) / name).string();
}

}  // namespace qvhost
