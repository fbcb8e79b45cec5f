// A run's tag from what the system keeps of a process (run_identity.h).
#include "tools/hostlib/processes/run_identity.h"

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <sstream>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace qvhost {

namespace {

// The tag's numbers; false if it has not the form of one.
bool splitTag(const std::string& tag, std::string* pid, std::string* rest) {
  const size_t dot = tag.find('.');
  if (dot == 0 || dot == std::string::npos || dot + 1 >= tag.size()) return false;
  for (char c : tag) {
    if ((c < '0' || c > '9') && c != '.') return false;
  }
  *pid = tag.substr(0, dot);
  *rest = tag.substr(dot + 1);
  return pid->size() < 10;
}

#if defined(_WIN32)
// The creation time of process `pid`, "" if it is certainly gone, "?" if that cannot be told.
std::string creationOf(DWORD pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER ? "" : "?";
  FILETIME created{}, exited{}, kernel{}, user{};
  DWORD code = 0;
  std::string answer = "?";
  if (GetExitCodeProcess(process, &code) && code != STILL_ACTIVE) {
    answer = "";
  } else if (GetProcessTimes(process, &created, &exited, &kernel, &user)) {
    answer = std::to_string((static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime);
  }
  CloseHandle(process);
  return answer;
}
#else
// The start time (in clock ticks since boot) and pid namespace of process `pid`, as
// "start.namespace"; "" if it is certainly gone, "?" if that cannot be told.
std::string startOf(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  if (!stat) return errno == ENOENT || errno == ESRCH ? "" : "?";
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command's name, in parentheses, may hold spaces: the fields are counted after it. The
  // start time is field 22, the 20th after the name.
  const size_t nameEnd = text.rfind(')');
  if (nameEnd == std::string::npos) return "?";
  std::istringstream fields(text.substr(nameEnd + 1));
  std::string field;
  for (int index = 0; index < 20 && fields >> field; ++index) {
  }
  if (field.empty()) return "?";
  char link[64];
  const ssize_t length = readlink(("/proc/" + pid + "/ns/pid").c_str(), link, sizeof link - 1);
  if (length <= 0) return "?";
  const std::string name(link, static_cast<size_t>(length));  // "pid:[4026531836]"
  const size_t open = name.find('['), close = name.find(']');
  if (open == std::string::npos || close == std::string::npos || close <= open + 1) return "?";
  return field + "." + name.substr(open + 1, close - open - 1);
}
#endif

}  // namespace

std::string thisRunTag() {
#if defined(_WIN32)
  const DWORD pid = GetCurrentProcessId();
  return std::to_string(pid) + "." + creationOf(pid);
#else
  const std::string pid = std::to_string(getpid());
  return pid + "." + startOf(pid);
#endif
}

bool runIsAlive(const std::string& tag) {
  std::string pid, rest;
  if (!splitTag(tag, &pid, &rest)) return true;
#if defined(_WIN32)
  const std::string now = creationOf(static_cast<DWORD>(std::stoul(pid)));
  return now == "?" || now == rest;
#else
  static const std::string ownNamespace = thisRunTag().substr(thisRunTag().rfind('.') + 1);
  const size_t dot = rest.find('.');
  if (dot == std::string::npos || rest.substr(dot + 1) != ownNamespace) return true;
  const std::string now = startOf(pid);
  if (now == "?") return true;
  return now == rest;
#endif
}

}  // namespace qvhost
