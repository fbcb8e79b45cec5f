// The child's side of the channel on Windows (module_child.h): standard output taken over as
// the channel, a reporter thread for the phase, and an exception filter that names the phase.
#include <windows.h>
#include <io.h>

#include <cstdio>
#include <cstring>

#include "tools/hostlib/module_child.h"

namespace qvhost {

namespace {

HANDLE channelHandle = nullptr;
CRITICAL_SECTION sending;

bool writeAll(const void* data, size_t bytes) {
  const char* next = static_cast<const char*>(data);
  while (bytes > 0) {
    DWORD written = 0;
    if (!WriteFile(channelHandle, next, static_cast<DWORD>(bytes), &written, nullptr) || written == 0) return false;
    next += written;
    bytes -= written;
  }
  return true;
}

// A small frame goes out in one write, which a pipe keeps whole: the crash handler writes its
// frame without the lock, and must not land inside another thread's frame.
bool writeFrame(const channel::FrameHeader& header, const void* payload, size_t bytes) {
  char small[512];
  if (bytes + sizeof header <= sizeof small) {
    std::memcpy(small, &header, sizeof header);
    if (bytes > 0) std::memcpy(small + sizeof header, payload, bytes);
    return writeAll(small, sizeof header + bytes);
  }
  return writeAll(&header, sizeof header) && writeAll(payload, bytes);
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

// Sends the phase whenever it changes; checks every few milliseconds, so that the module's own
// calls cost no system call.
DWORD WINAPI reportProgress(void*) {
  PhaseMark sent{ModulePhase::kHost, -2};
  for (;;) {
    const PhaseMark now = currentPhase();
    if (now != sent) {
      const channel::ProgressFrame progress{static_cast<int32_t>(now.phase), 0, now.block};
      if (!ChildChannel::send(channel::kProgress, &progress, sizeof progress)) return 0;
      sent = now;
    }
    Sleep(5);
  }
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
  HANDLE reporter = CreateThread(nullptr, 0, reportProgress, nullptr, 0, nullptr);
  if (reporter == nullptr) return false;
  CloseHandle(reporter);
  return true;
}

bool ChildChannel::send(uint32_t type, const void* payload, size_t bytes) {
  if (channelHandle == nullptr) return false;
  const channel::FrameHeader header{type, static_cast<uint32_t>(bytes)};
  EnterCriticalSection(&sending);
  const bool ok = writeFrame(header, payload, bytes);
  LeaveCriticalSection(&sending);
  return ok;
}

bool ChildChannel::receive(uint32_t* type, std::vector<char>* payload) {
  channel::FrameHeader header{};
  if (!readAll(&header, sizeof header)) return false;
  payload->resize(header.bytes);
  *type = header.type;
  return header.bytes == 0 || readAll(payload->data(), header.bytes);
}

}  // namespace qvhost
