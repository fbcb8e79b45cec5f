#include "tools/qvhost/bridge.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/hostlib/child_process.h"
#include "tools/hostlib/shared_memory.h"
#include "tools/qvhost/cli.h"
#include "tools/qvhost/module_file.h"
#include "tools/qvhost/output_file.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace qvhost {

using bridge::BridgeSetup;
using bridge::BridgeStats;
using bridge::FrameHeader;

namespace {

// ---- The child: standard input and output as a binary stream ----

bool readExact(void* data, size_t bytes) {
  return bytes == 0 || std::fread(data, bytes, 1, stdin) == 1;
}

bool sendFrame(uint32_t type, const void* payload, size_t bytes) {
  const FrameHeader header{type, static_cast<uint32_t>(bytes)};
  const bool ok = std::fwrite(&header, sizeof header, 1, stdout) == 1 &&
                  (bytes == 0 || std::fwrite(payload, bytes, 1, stdout) == 1);
  return std::fflush(stdout) == 0 && ok;
}

int sendError(const std::string& message) {
  sendFrame(bridge::kError, message.data(), message.size());
  return 1;
}

// The crash frame, written with the system's own call: the handler may run in any state.
void sendCrashFrame(uint32_t code) {
  struct {
    FrameHeader header;
    bridge::BridgeCrash crash;
  } frame{{bridge::kCrashed, sizeof(bridge::BridgeCrash)}, {blockInProgress(), code, 0}};
#if defined(_WIN32)
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), &frame, sizeof frame, &written, nullptr);
#else
  const ssize_t written = ::write(1, &frame, sizeof frame);
  (void)written;
#endif
}

#if defined(_WIN32)
LONG WINAPI reportCrash(EXCEPTION_POINTERS* exception) {
  const DWORD code = exception->ExceptionRecord->ExceptionCode;
  sendCrashFrame(code);
  TerminateProcess(GetCurrentProcess(), code);
  return EXCEPTION_EXECUTE_HANDLER;
}

void installCrashReport() { SetUnhandledExceptionFilter(reportCrash); }
#else
extern "C" void reportCrash(int signalNumber) {
  sendCrashFrame(static_cast<uint32_t>(signalNumber));
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

void installCrashReport() {
  for (int signalNumber : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS}) {
    struct sigaction action {};
    action.sa_handler = reportCrash;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigaction(signalNumber, &action, nullptr);
  }
}
#endif

}  // namespace

int runBridgeChild(const std::string& modulePath) {
#if defined(_WIN32)
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  // Whole chunks per system call, not the few kilobytes stdio gives a pipe.
  std::setvbuf(stdin, nullptr, _IOFBF, 1 << 20);
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 20);
  FrameHeader header{};
  BridgeSetup setup{};
  if (!readExact(&header, sizeof header) || header.type != bridge::kSetup ||
      header.bytes != sizeof setup || !readExact(&setup, sizeof setup) ||
      setup.magic != bridge::kMagic || setup.channels <= 0 || setup.blockSize <= 0) {
    return sendError("the bridge received no valid setup");
  }
  RenderJobSettings settings;
  settings.channels = setup.channels;
  settings.sampleRate = setup.sampleRate;
  settings.blockSize = setup.blockSize;
  settings.clipSource = setup.clipSource;
  settings.clipValue = setup.clipValue;
  installCrashReport();
  std::unique_ptr<RenderJob> job;
  try {
    job = openLocalRenderJob(loadModule(modulePath), settings);
  } catch (const CommandFailure& failure) {
    return sendError(failure.what());
  }
  const ClipPinInfo clipPin = job->clipPin();
  const bridge::BridgeReady ready{clipPin.present ? 1 : 0, clipPin.defaultValue,
                                  clipPin.hasRange ? 1 : 0, clipPin.low, clipPin.high};
  if (!sendFrame(bridge::kReady, &ready, sizeof ready)) return 1;

  std::vector<float> input, clip, output;
  std::unique_ptr<SharedMemory> shared;
  for (;;) {
    if (!readExact(&header, sizeof header)) return sendError("the bridge's input ended early");
    if (header.type == bridge::kEnd) break;
    if (header.type == bridge::kShared) {
      uint64_t bytes = 0;
      std::string path(header.bytes > sizeof bytes ? header.bytes - sizeof bytes : 0, '\0');
      if (header.bytes <= sizeof bytes || header.bytes > 4096 || !readExact(&bytes, sizeof bytes) ||
          !readExact(&path[0], path.size())) {
        return sendError("the bridge received a damaged frame");
      }
      std::string why;
      shared = SharedMemory::open(path, static_cast<size_t>(bytes), &why);
      const int32_t mapped = shared ? 1 : 0;
      if (!sendFrame(bridge::kShared, &mapped, sizeof mapped)) return 1;
      continue;
    }
    int32_t frames = 0;
    if (header.type != bridge::kData || header.bytes < sizeof frames || !readExact(&frames, sizeof frames)) {
      return sendError("the bridge received a damaged frame");
    }
    const size_t samples = static_cast<size_t>(frames) * static_cast<size_t>(setup.channels);
    const bool withClip = setup.clipSource == RenderJobSettings::kStream;
    if (shared && header.bytes == sizeof frames) {
      // The audio in the shared memory: input, clip factor and output a third of it each.
      auto* base = static_cast<float*>(shared->data());
      const size_t third = shared->size() / sizeof(float) / 3;
      if (frames <= 0 || samples > third) return sendError("the bridge received a damaged frame");
      job->process(base, withClip ? base + third : nullptr, base + 2 * third, frames);
      if (!sendFrame(bridge::kOutput, &frames, sizeof frames)) return 1;
      continue;
    }
    if (frames <= 0 || header.bytes != sizeof frames + samples * sizeof(float) * (withClip ? 2 : 1)) {
      return sendError("the bridge received a damaged frame");
    }
    input.resize(samples);
    clip.resize(withClip ? samples : 0);
    output.resize(samples);
    if (!readExact(input.data(), samples * sizeof(float)) ||
        (withClip && !readExact(clip.data(), samples * sizeof(float)))) {
      return sendError("the bridge's input ended early");
    }
    job->process(input.data(), withClip ? clip.data() : nullptr, output.data(), frames);
    if (!sendFrame(bridge::kOutput, output.data(), samples * sizeof(float))) return 1;
  }
  const RenderStats stats = job->finish();
  const BridgeStats counts{stats.frames, stats.blocksProcessed, stats.blocksSlept, stats.nanSamples};
  return sendFrame(bridge::kStats, &counts, sizeof counts) ? 0 : 1;
}

#if defined(_WIN32)

std::unique_ptr<RenderJob> openBridgedRenderJob(const std::vector<std::string>& command,
                                                const RenderJobSettings&, bool) {
  throw CommandFailure("'" + command.back() + "' needs the processing bridge, which runs on Linux only");
}

#else

namespace {

class BridgedRenderJob final : public RenderJob {
 public:
  BridgedRenderJob(std::unique_ptr<ChildProcess> child, const RenderJobSettings& settings)
      : child_(std::move(child)), settings_(settings) {}

  // Waits for the child's answer to a request; its error text becomes the failure.
  // `into`, if given, takes a payload of exactly `intoBytes` of the expected type in place, so
  // that the audio is not copied once more through a buffer of its own.
  std::vector<char> receive(uint32_t expected, void* into = nullptr, size_t intoBytes = 0) {
    FrameHeader header{};
    if (!child_->read(&header, sizeof header)) fail("the render process ended without an answer");
    if (into != nullptr && header.type == expected && header.bytes == intoBytes) {
      if (!child_->read(into, intoBytes)) fail("the render process's answer was cut short");
      return {};
    }
    std::vector<char> payload(header.bytes);
    if (!child_->read(payload.data(), payload.size())) fail("the render process's answer was cut short");
    if (header.type == bridge::kError) throw CommandFailure(std::string(payload.begin(), payload.end()));
    if (header.type == bridge::kCrashed && payload.size() == sizeof(bridge::BridgeCrash)) {
      bridge::BridgeCrash crash{};
      std::memcpy(&crash, payload.data(), sizeof crash);
      child_->closeInput();
      const ChildProcess::Exit exit = child_->wait(10000);
      const int64_t first = crash.block * settings_.blockSize;
      throw CommandFailure("the module crashed in block " + std::to_string(crash.block) +
                           " (frames " + std::to_string(first) + " to " +
                           std::to_string(first + settings_.blockSize - 1) + "); the render process " +
                           exit.describe());
    }
    if (header.type != expected) fail("the render process answered out of turn");
    if (into != nullptr) fail("the render process answered with the wrong length");
    return payload;
  }

  void send(uint32_t type, const void* first, size_t firstBytes, const void* second = nullptr,
            size_t secondBytes = 0, const void* third = nullptr, size_t thirdBytes = 0) {
    const FrameHeader header{type, static_cast<uint32_t>(firstBytes + secondBytes + thirdBytes)};
    if (!child_->write(&header, sizeof header) || !child_->write(first, firstBytes) ||
        !child_->write(second, secondBytes) || !child_->write(third, thirdBytes)) {
      // The child may have explained why before it went.
      receive(bridge::kOutput);
      fail("the render process stopped reading");
    }
  }

  void process(const float* input, const float* clip, float* output, int32_t frames) override {
    const size_t bytes = static_cast<size_t>(frames) * static_cast<size_t>(settings_.channels) * sizeof(float);
    const bool withClip = settings_.clipSource == RenderJobSettings::kStream;
    if (shared_ && bytes <= shared_->size() / 3) {
      char* base = static_cast<char*>(shared_->data());
      const size_t third = shared_->size() / sizeof(float) / 3 * sizeof(float);
      std::memcpy(base, input, bytes);
      if (withClip) std::memcpy(base + third, clip, bytes);
      send(bridge::kData, &frames, sizeof frames);
      int32_t done = 0;
      receive(bridge::kOutput, &done, sizeof done);
      if (done != frames) fail("the render process answered with the wrong length");
      std::memcpy(output, base + 2 * third, bytes);
      return;
    }
    send(bridge::kData, &frames, sizeof frames, input, bytes, withClip ? clip : nullptr,
         withClip ? bytes : 0);
    receive(bridge::kOutput, output, bytes);
  }

  ClipPinInfo clipPin() const override { return clipPin_; }

  void takeReady(const std::vector<char>& payload) {
    bridge::BridgeReady ready{};
    if (payload.size() != sizeof ready) fail("the render process's setup answer is damaged");
    std::memcpy(&ready, payload.data(), sizeof ready);
    clipPin_.present = ready.clipPinPresent != 0;
    clipPin_.defaultValue = ready.clipDefault;
    clipPin_.hasRange = ready.clipHasRange != 0;
    clipPin_.low = ready.clipLow;
    clipPin_.high = ready.clipHigh;
  }

  RenderStats finish() override {
    send(bridge::kEnd, nullptr, 0);
    const std::vector<char> payload = receive(bridge::kStats);
    BridgeStats counts{};
    if (payload.size() != sizeof counts) fail("the render process's counts are damaged");
    std::memcpy(&counts, payload.data(), sizeof counts);
    child_->closeInput();
    const ChildProcess::Exit exit = child_->wait(60000);
    if (!exit.succeeded()) fail("the render process " + exit.describe());
    RenderStats stats;
    stats.frames = counts.frames;
    stats.blocksProcessed = counts.blocksProcessed;
    stats.blocksSlept = counts.blocksSlept;
    stats.nanSamples = counts.nanSamples;
    return stats;
  }

  // Shared memory for the audio of the largest call, if the system and the child give it; the
  // pipes carry the audio otherwise.
  void shareMemory(bool windowsChild) {
    if (settings_.maxFrames <= 0) return;
    const size_t third = static_cast<size_t>(settings_.maxFrames) * static_cast<size_t>(settings_.channels) * sizeof(float);
    std::string why;
    std::unique_ptr<SharedMemory> memory = SharedMemory::create(3 * third, &why);
    if (!memory) return;
    const std::string path = windowsChild ? windowsPath(memory->path()) : memory->path();
    const uint64_t bytes = memory->size();
    send(bridge::kShared, &bytes, sizeof bytes, path.data(), path.size());
    int32_t mapped = 0;
    receive(bridge::kShared, &mapped, sizeof mapped);
    memory->unlink();  // both have it now, or the child never will
    if (mapped == 1) shared_ = std::move(memory);
  }

 private:
  [[noreturn]] void fail(const std::string& why) {
    child_->closeInput();
    const ChildProcess::Exit exit = child_->wait(10000);
    throw CommandFailure("processing bridge: " + why + " (it " + exit.describe() + ")");
  }

  std::unique_ptr<ChildProcess> child_;
  RenderJobSettings settings_;
  ClipPinInfo clipPin_;
  std::unique_ptr<SharedMemory> shared_;
};

}  // namespace

std::unique_ptr<RenderJob> openBridgedRenderJob(const std::vector<std::string>& command,
                                                const RenderJobSettings& settings, bool windowsChild) {
  ChildProcess::Options options;
  options.in = ChildProcess::Stream::kPipe;
  options.out = ChildProcess::Stream::kPipe;
  std::string error;
  std::unique_ptr<ChildProcess> child = ChildProcess::start(command, options, &error);
  if (!child) throw CommandFailure(error);
  auto job = std::make_unique<BridgedRenderJob>(std::move(child), settings);
  const BridgeSetup setup{bridge::kMagic,        settings.channels,  settings.sampleRate,
                          settings.blockSize,    settings.clipSource, settings.clipValue};
  job->send(bridge::kSetup, &setup, sizeof setup);
  job->takeReady(job->receive(bridge::kReady));
  job->shareMemory(windowsChild);
  return job;
}

#endif

}  // namespace qvhost
