// The registry of what a terminating signal undoes, and the thread (Linux) or console handler
// (Windows) that undoes it (termination.h).
#include "tools/hostlib/processes/termination.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "tools/hostlib/processes/child_process.h"

#if defined(_WIN32)
#include <windows.h>

#include <mutex>
#else
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#endif

namespace qvhost {

namespace termination {

namespace {

struct Entry {
  uint64_t token;
  bool isTree;
  intptr_t tree;
  std::string path;
};

// The registry. Its lock is recursive, because a child is held while the fork lock is taken.
struct Registry {
  std::vector<Entry> entries;
  uint64_t nextToken = 1;
  void (*lastStep)() = nullptr;
};

Registry& registry() {
  static Registry* instance = new Registry();  // never destroyed: a signal may come during exit
  return *instance;
}

#if defined(_WIN32)
std::recursive_mutex& registryLock() {
  static std::recursive_mutex* lock = new std::recursive_mutex();
  return *lock;
}
void lock() { registryLock().lock(); }
void unlock() { registryLock().unlock(); }
#else
pthread_mutex_t registryMutex;
pthread_once_t registryMutexMade = PTHREAD_ONCE_INIT;
void makeRecursive() {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&registryMutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
}
void lock() {
  pthread_once(&registryMutexMade, makeRecursive);
  pthread_mutex_lock(&registryMutex);
}
void unlock() { pthread_mutex_unlock(&registryMutex); }
#endif

uint64_t hold(bool isTree, intptr_t tree, const std::string& path) {
  lock();
  Registry& held = registry();
  const uint64_t token = held.nextToken++;
  held.entries.push_back(Entry{token, isTree, tree, path});
  unlock();
  return token;
}

void endTree(intptr_t tree) {
#if defined(_WIN32)
  TerminateJobObject(reinterpret_cast<HANDLE>(tree), 1);
#else
  kill(-static_cast<pid_t>(tree), SIGKILL);
  kill(static_cast<pid_t>(tree), SIGKILL);  // in case it has not yet made its group
#endif
}

#if !defined(_WIN32)
// Waits, briefly, until the child that leads the group has ended (reaped here or by the thread
// that waits for it), so that it is not still writing into a directory about to be removed. The
// rest of the group, killed at the same time, runs no more code either; their zombies, which
// the system may be slow to reap, are not waited for.
void awaitTree(intptr_t tree, int64_t deadline) {
  const pid_t leader = static_cast<pid_t>(tree);
  while (monotonicMs() < deadline && waitpid(leader, nullptr, WNOHANG) == 0) {
    const timespec pause{0, 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

// A file of /proc, "" if it cannot be read (the process has gone).
std::string readAll(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string text;
  char chunk[4096];
  for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(got));
  close(fd);
  return text;
}

// Whether process `pid`'s TMPDIR lies in one of `directories`. A process of the run that left
// its process group (wine's server and services make sessions of their own) still has the
// TMPDIR that qvhost gave the child it came from; no other run's process has it.
bool tempIsIn(const std::string& pid, const std::vector<std::string>& directories) {
  const std::string text = readAll("/proc/" + pid + "/environ");
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\0', at), text.size());
    if (text.compare(at, 7, "TMPDIR=") == 0) {
      const std::string value = text.substr(at + 7, end - at - 7);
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

// Ends the processes whose TMPDIR lies in the run's scratch, and waits briefly for them to go.
void endProcessesOfScratch(const std::vector<std::string>& directories, int64_t deadline) {
  if (directories.empty()) return;
  std::vector<pid_t> ended;
  const std::string self = std::to_string(getpid());
  std::error_code failed;
  for (std::filesystem::directory_iterator entry("/proc", failed), end; !failed && entry != end;
       entry.increment(failed)) {
    const std::string pid = entry->path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
    if (!tempIsIn(pid, directories)) continue;
    kill(static_cast<pid_t>(std::stol(pid)), SIGKILL);
    ended.push_back(static_cast<pid_t>(std::stol(pid)));
  }
  // Not its children: they are reaped elsewhere, so a zombie counts as gone.
  for (pid_t pid : ended) {
    while (monotonicMs() < deadline) {
      const std::string stat = readAll("/proc/" + std::to_string(pid) + "/stat");
      const size_t nameEnd = stat.rfind(')');
      if (nameEnd == std::string::npos || stat.compare(nameEnd, 3, ") Z") == 0) break;
      const timespec pause{0, 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
  }
}
#endif

// Ends the trees, runs the last step, removes the scratch, newest first (a file may lie in a
// directory held before it). Keeps the registry locked: the process ends next.
void cleanUp() {
  lock();
  Registry& held = registry();
  for (const Entry& entry : held.entries) {
    if (entry.isTree) endTree(entry.tree);
  }
#if !defined(_WIN32)
  const int64_t deadline = monotonicMs() + 2000;
  for (const Entry& entry : held.entries) {
    if (entry.isTree) awaitTree(entry.tree, deadline);
  }
  std::vector<std::string> directories;
  for (const Entry& entry : held.entries) {
    if (!entry.isTree) directories.push_back(entry.path);
  }
  endProcessesOfScratch(directories, deadline + 2000);
#endif
  if (held.lastStep != nullptr) held.lastStep();
  for (auto entry = held.entries.rbegin(); entry != held.entries.rend(); ++entry) {
    std::error_code ignored;
    if (!entry->isTree) std::filesystem::remove_all(entry->path, ignored);
  }
}

#if defined(_WIN32)
BOOL WINAPI onConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  cleanUp();
  return FALSE;  // the system's own handler then ends the process as the event asks
}
#else
// The signals whose default action ends the process. SIGPIPE is not one of them here: qvhost
// ignores it and reports the failed write instead.
constexpr int kTerminating[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1, SIGUSR2,
                                SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF};

sigset_t watched;

void* watchSignals(void*) {
  int signalNumber = 0;
  while (sigwait(&watched, &signalNumber) != 0) {
  }
  // What the rest of the program reports from here on is a consequence of this cleanup (a child
  // it killed), not news: the shell reports the signal.
  const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (nowhere >= 0) dup2(nowhere, 2);
  cleanUp();
  signal(signalNumber, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signalNumber);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signalNumber);
  _exit(128 + signalNumber);  // not reached: the default action of each of them ends the process
}
#endif

}  // namespace

void install(void (*lastStep)()) {
  lock();
  registry().lastStep = lastStep;
  unlock();
#if defined(_WIN32)
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
  sigemptyset(&watched);
  for (int signalNumber : kTerminating) {
    // A signal the process was started with ignored (nohup's SIGHUP) stays ignored.
    struct sigaction current {};
    if (sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaddset(&watched, signalNumber);
  }
  pthread_sigmask(SIG_BLOCK, &watched, nullptr);
  pthread_t watcher;
  if (pthread_create(&watcher, nullptr, watchSignals, nullptr) == 0) {
    pthread_detach(watcher);
  } else {
    pthread_sigmask(SIG_UNBLOCK, &watched, nullptr);  // no watcher: the signals act as before
  }
#endif
}

uint64_t holdScratch(const std::string& path) { return hold(false, 0, path); }

uint64_t holdProcessTree(intptr_t tree) { return hold(true, tree, ""); }

void release(uint64_t token) {
  if (token == 0) return;
  lock();
  std::vector<Entry>& entries = registry().entries;
  for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
    if (entry->token == token) {
      entries.erase(entry);
      break;
    }
  }
  unlock();
}

RegistryLock::RegistryLock() { lock(); }

void RegistryLock::unlock() {
  if (locked_) termination::unlock();
  locked_ = false;
}

#if !defined(_WIN32)
void unblockInChild() { pthread_sigmask(SIG_UNBLOCK, &watched, nullptr); }

void resetInForkedChild() {
  unblockInChild();
  makeRecursive();
  registry().entries.clear();
  registry().lastStep = nullptr;
}
#endif

}  // namespace termination

}  // namespace qvhost
