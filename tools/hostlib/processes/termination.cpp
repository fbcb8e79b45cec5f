#include "tools/hostlib/processes/termination.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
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
// Until the group has no process left, so that none outlives this one: the leader is ours to
// reap, the rest are reaped by whoever adopts them. A process that cannot die (stuck in the
// kernel) is not waited for longer than the bound.
void awaitGroupEnd(pid_t group) {
  constexpr int kMostWaitMs = 5000;
  waitpid(group, nullptr, 0);
  for (int waited = 0; waited < kMostWaitMs && ::kill(-group, 0) == 0; waited += 5) {
    const timespec pause{0, 5 * 1000 * 1000};
    nanosleep(&pause, nullptr);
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
