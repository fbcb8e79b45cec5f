// What a terminating signal does before the process ends with it (SIGINT, SIGTERM and SIGHUP on
// Linux; Ctrl+C, Ctrl+Break and the console's closing on Windows): every child's process group
// (job on Windows) is ended, every private temporary directory removed and every registered
// cleanup run (the partial outputs), and then the process ends with the signal's own status.
// On Linux the signals are taken by one thread of their own (sigwait), so that the cleanup runs
// as ordinary code and not inside a signal handler.
#pragma once

#include <cstdint>
#include <string>

namespace qvhost {

// Once, first thing in main, before any other thread starts: every later thread inherits the
// blocked signals. A signal that the process was started with ignored (nohup's SIGHUP) stays so.
void installTerminationHandling();

// Linux: a child's process group; Windows: its job's handle. Registered while the child lives.
void registerChildGroup(intptr_t group);
void unregisterChildGroup(intptr_t group);
void registerScratchDirectory(const std::string& path);
void unregisterScratchDirectory(const std::string& path);
// Run, in the order registered, after the children have ended.
void registerTerminationCleanup(void (*cleanup)());

// Called where a thread sees a child end or its pipe close: while a terminating signal's
// cleanup ends the children, that end is the cleanup's doing and no failure to report, so the
// thread waits here for the process to end with the signal.
void parkIfTerminating();

#if !defined(_WIN32)
// In a forked child before it runs or execs: the terminating signals as the process got them.
void restoreTerminationSignals();
#endif

}  // namespace qvhost
