// What a run leaves behind when it is told to stop. A terminating signal (SIGINT, SIGTERM,
// SIGHUP and the others whose default is to end the process; Ctrl+C, Ctrl+Break and closing the
// console on Windows) ends the process tree of every child still running, removes the scratch
// directories and files still held, runs the program's own last step (a render's unfinished
// output), and then ends the process with that signal, so that the shell sees 128 + N.
//
// On Linux the signals are blocked in every thread and taken by one thread of their own with
// sigwait(), so the cleanup runs as ordinary code (it removes whole directories, which no signal
// handler could do safely) and nothing else in the program needs to poll for it. The
// cleanup keeps the registry locked until the process ends, so that nothing started or created
// after it escapes: a thread that starts a child or makes a directory then waits until the end.
#pragma once

#include <cstdint>
#include <string>

namespace qvhost {

namespace termination {

// Called first thing in main(), before any other thread starts (threads inherit the blocked
// signals). `lastStep` runs after the children are ended and before the scratch is removed;
// null for none. Without this call nothing below has an effect but the bookkeeping.
void install(void (*lastStep)());

// A directory (with all it holds) or a file that a terminating signal removes; release() when
// it is gone or kept. Answers the token for release().
uint64_t holdScratch(const std::string& path);
// A child's process tree that a terminating signal ends: the process group of a Linux child
// (its pid), or a Windows job object's handle.
uint64_t holdProcessTree(intptr_t tree);
void release(uint64_t token);

// Held from the making of a child or a directory until it is in the registry, so that a
// signal's cleanup sees it or runs before it exists (and the maker then waits for the end).
class RegistryLock {
 public:
  RegistryLock();
  ~RegistryLock() { unlock(); }
  RegistryLock(const RegistryLock&) = delete;
  RegistryLock& operator=(const RegistryLock&) = delete;
  void unlock();

 private:
  bool locked_ = true;
};

#if !defined(_WIN32)
// In a forked child, first: the signals unblocked, as a program it execs expects them (only
// calls that are safe between fork and exec).
void unblockInChild();
// In a forked child that goes on running this program: that, and a registry of its own (the
// parent's entries are the parent's to undo).
void resetInForkedChild();
#endif

}  // namespace termination

}  // namespace qvhost
