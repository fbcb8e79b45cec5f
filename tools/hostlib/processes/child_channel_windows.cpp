// The child's side of the channel on Windows (module_child.h): standard output taken over as
// the channel, the reporter thread started, and an exception filter that names the phase.
#include <windows.h>
#include <io.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "tools/hostlib/processes/child_channel_platform.h"
#include "tools/hostlib/processes/module_child.h"

namespace qvhost {

namespace {

HANDLE channelHandle = nullptr;
CRITICAL_SECTION sending;

DWORD WINAPI reportProgress(void*) {
  reportProgressUntilClosed();
  return 0;
}

// One write of a whole frame, without the lock: the process is about to end in any state.
LONG WINAPI reportCrash(EXCEPTION_POINTERS* exception) {
  const DWORD code = exception->ExceptionRecord->ExceptionCode;
  const PhaseMark mark = currentPhase();
  struct {
    channel::FrameHeader header;
    channel::CrashFrame crash;
  } frame{{channel::kCrash, sizeof(channel::CrashFrame)},
          {static_cast<int32_t>(mark.phase), static_cast<uint32_t>(code), mark.block, 1, 0}};
  DWORD written = 0;
  WriteFile(channelHandle, &frame, sizeof frame, &written, nullptr);
  TerminateProcess(GetCurrentProcess(), code);
  return EXCEPTION_EXECUTE_HANDLER;
}

// The channel names signals by their Linux numbers, which both builds read (signalName).
constexpr uint32_t kLinuxSignalAbort = 6;

// abort(), which a C++ exception that finds no handler ends in, raises SIGABRT and then exits
// with status 3 without an exception: reported as the signal it is, like the Linux child's.
void reportAbort(int signalNumber) {
  const PhaseMark mark = currentPhase();
  struct {
    channel::FrameHeader header;
    channel::CrashFrame crash;
  } frame{{channel::kCrash, sizeof(channel::CrashFrame)},
          {static_cast<int32_t>(mark.phase), kLinuxSignalAbort, mark.block, 0, 0}};
  DWORD written = 0;
  WriteFile(channelHandle, &frame, sizeof frame, &written, nullptr);
  signal(signalNumber, SIG_DFL);
}

}  // namespace

bool ChildChannel::open() {
  std::fflush(stdout);
  InitializeCriticalSection(&sending);
  HANDLE self = GetCurrentProcess();
  if (!DuplicateHandle(self, GetStdHandle(STD_OUTPUT_HANDLE), self, &channelHandle, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return false;
  }
  // The process's own output, and the module's, goes to standard error from now on.
  SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
  _dup2(_fileno(stderr), _fileno(stdout));
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(reportCrash);
  signal(SIGABRT, reportAbort);
  HANDLE reporter = CreateThread(nullptr, 0, reportProgress, nullptr, 0, nullptr);
  if (reporter == nullptr) return false;
  CloseHandle(reporter);
  return true;
}

namespace channel_platform {

bool writeAll(const void* data, size_t bytes) {
  if (channelHandle == nullptr) return false;
  const char* next = static_cast<const char*>(data);
  while (bytes > 0) {
    DWORD written = 0;
    if (!WriteFile(channelHandle, next, static_cast<DWORD>(bytes), &written, nullptr) || written == 0) return false;
    next += written;
    bytes -= written;
  }
  return true;
}

bool readAll(void* data, size_t bytes) {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  char* next = static_cast<char*>(data);
  while (bytes > 0) {
    DWORD got = 0;
    if (!ReadFile(input, next, static_cast<DWORD>(bytes), &got, nullptr) || got == 0) return false;
    next += got;
    bytes -= got;
  }
  return true;
}

void lock() {
  if (channelHandle != nullptr) EnterCriticalSection(&sending);  // made in open()
}
void unlock() {
  if (channelHandle != nullptr) LeaveCriticalSection(&sending);
}
void pauseMs(int ms) { Sleep(static_cast<DWORD>(ms)); }

}  // namespace channel_platform

}  // namespace qvhost
