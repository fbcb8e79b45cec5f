#include "tools/hostlib/processes/termination.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "tools/hostlib/processes/child_process.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <thread>
#endif

namespace qvhost {

namespace {

struct Registry {
  std::mutex lock;
  std::vector<intptr_t> groups;
  std::vector<std::string> directories;
  std::vector<void (*)()> cleanups;
};

std::atomic<bool> terminating{false};

Registry& registry() {
  static Registry* const instance = new Registry();  // never destroyed: a signal may come at exit
  return *instance;
}

template <typename T>
void erase(std::vector<T>* list, const T& value) {
  const auto found = std::find(list->begin(), list->end(), value);
  if (found != list->end()) list->erase(found);
}

void endGroup(intptr_t group) {
#if defined(_WIN32)
  TerminateJobObject(reinterpret_cast<HANDLE>(group), 1);
#else
  ::kill(-static_cast<pid_t>(group), SIGKILL);
#endif
}

#if !defined(_WIN32)
// A file of /proc, "" if it cannot be read (the process has gone).
std::string readProcFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string text;
  char chunk[4096];
  for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(got));
  close(fd);
  return text;
}

// Whether a process that has not yet ended is in `group`. Zombies do not count: the members that
// wine moved to another parent are reaped by that parent, which may take its time.
bool groupHasLiving(pid_t group) {
  if (::kill(-group, 0) != 0) return false;
  std::error_code failed;
  for (std::filesystem::directory_iterator entry("/proc", failed), end; !failed && entry != end;
       entry.increment(failed)) {
    const std::string pid = entry->path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = readProcFile("/proc/" + pid + "/stat");
    const size_t nameEnd = stat.rfind(')');
    char state = 0;
    int parent = 0, processGroup = 0;
    if (nameEnd == std::string::npos ||
        std::sscanf(stat.c_str() + nameEnd + 1, " %c %d %d", &state, &parent, &processGroup) != 3) {
      continue;
    }
    if (processGroup == group && state != 'Z' && state != 'X') return true;
  }
  return false;
}

// Until the group has no process left, so that none outlives this one: the leader is ours to
// reap, the rest are reaped by whoever adopts them. A process that cannot die (stuck in the
// kernel) is not waited for longer than the bound.
void awaitGroupEnd(pid_t group) {
  constexpr int kMostWaitMs = 5000;
  waitpid(group, nullptr, 0);
  const int64_t deadline = monotonicMs() + kMostWaitMs;
  while (monotonicMs() < deadline && groupHasLiving(group)) {
    const timespec pause{0, 5 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

// Whether the TMPDIR in `environment` (a /proc environ) lies in one of `directories`.
bool tempIsIn(const std::string& environment, const std::vector<std::string>& directories) {
  for (size_t at = 0; at < environment.size();) {
    const size_t end = std::min(environment.find('\0', at), environment.size());
    if (environment.compare(at, 7, "TMPDIR=") == 0) {
      const std::string value = environment.substr(at + 7, end - at - 7);
      for (const std::string& directory : directories) {
        if (value.compare(0, directory.size(), directory) == 0 &&
            (value.size() == directory.size() || value[directory.size()] == '/')) {
          return true;
        }
      }
    }
    at = end + 1;
  }
  return false;
}

// The processes of the run that left their child's group: wine's server and services make
// sessions of their own. Each still has the TMPDIR that qvhost gave the child it came from, a
// directory of this run's, which no other run's process has; wine keeps its server's socket
// there, so no other run can reach that server either. Ended, and waited for briefly (they are
// not this process's children: a zombie counts as gone).
void endProcessesOfScratch(const std::vector<std::string>& directories) {
  if (directories.empty()) return;
  std::vector<std::string> ended;
  const std::string self = std::to_string(getpid());
  std::error_code failed;
  for (std::filesystem::directory_iterator entry("/proc", failed), end; !failed && entry != end;
       entry.increment(failed)) {
    const std::string pid = entry->path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
    if (!tempIsIn(readProcFile("/proc/" + pid + "/environ"), directories)) continue;
    ::kill(static_cast<pid_t>(std::stol(pid)), SIGKILL);
    ended.push_back(pid);
  }
  const int64_t deadline = monotonicMs() + 2000;
  for (const std::string& pid : ended) {
    while (monotonicMs() < deadline) {
      const std::string stat = readProcFile("/proc/" + pid + "/stat");
      const size_t nameEnd = stat.rfind(')');
      if (nameEnd == std::string::npos || stat.compare(nameEnd, 3, ") Z") == 0) break;
      const timespec pause{0, 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
  }
}
#endif

// The children first, so that nothing writes into a directory while it is removed.
void cleanUp() {
  terminating.store(true);
  Registry& r = registry();
  std::lock_guard<std::mutex> held(r.lock);
  for (intptr_t group : r.groups) endGroup(group);
#if !defined(_WIN32)
  for (intptr_t group : r.groups) awaitGroupEnd(static_cast<pid_t>(group));
  endProcessesOfScratch(r.directories);
#endif
  for (const std::string& directory : r.directories) {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  }
  for (void (*cleanup)() : r.cleanups) cleanup();
}

#if defined(_WIN32)
BOOL WINAPI onConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  cleanUp();
  ExitProcess(STATUS_CONTROL_C_EXIT);
  return TRUE;
}
#else
constexpr int kTerminating[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t terminatingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signalNumber : kTerminating) {
    struct sigaction current {};
    sigaction(signalNumber, nullptr, &current);
    if (current.sa_handler != SIG_IGN) sigaddset(&set, signalNumber);
  }
  return set;
}

sigset_t& takenSignals() {
  static sigset_t set;
  return set;
}

[[noreturn]] void waitForSignal(sigset_t set) {
  int signalNumber = 0;
  while (sigwait(&set, &signalNumber) != 0) {
  }
  // What the rest of the program would report from here on follows from this cleanup (a child
  // it ended), not from the run: the shell reports the signal.
  const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (nowhere >= 0) dup2(nowhere, 2);
  cleanUp();
  // Ended by the signal itself, so that the parent sees the status it sent.
  signal(signalNumber, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signalNumber);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(signalNumber);
  _exit(128 + signalNumber);
}
#endif

}  // namespace

void installTerminationHandling() {
#if defined(_WIN32)
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
  takenSignals() = terminatingSignals();
  pthread_sigmask(SIG_BLOCK, &takenSignals(), nullptr);
  std::thread(waitForSignal, takenSignals()).detach();
#endif
}

#if !defined(_WIN32)
void restoreTerminationSignals() { pthread_sigmask(SIG_UNBLOCK, &takenSignals(), nullptr); }
#endif

void parkIfTerminating() {
  if (!terminating.load()) return;
  for (;;) {
#if defined(_WIN32)
    Sleep(INFINITE);
#else
    pause();
#endif
  }
}

void registerChildGroup(intptr_t group) {
  Registry& r = registry();
  std::lock_guard<std::mutex> held(r.lock);
  r.groups.push_back(group);
}

void unregisterChildGroup(intptr_t group) {
  Registry& r = registry();
  std::lock_guard<std::mutex> held(r.lock);
  erase(&r.groups, group);
}

void registerScratchDirectory(const std::string& path) {
  Registry& r = registry();
  std::lock_guard<std::mutex> held(r.lock);
  r.directories.push_back(path);
}

void unregisterScratchDirectory(const std::string& path) {
  Registry& r = registry();
  std::lock_guard<std::mutex> held(r.lock);
  erase(&r.directories, path);
}

void registerTerminationCleanup(void (*cleanup)()) {
  Registry& r = registry();
  std::lock_guard<std::mutex> held(r.lock);
  r.cleanups.push_back(cleanup);
}

}  // namespace qvhost
