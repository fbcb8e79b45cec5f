// The parent's side of a module's child process (module_child.h).
#include "tools/hostlib/processes/module_child.h"

#include <cstring>
#include <fstream>
#include <stdexcept>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "tools/hostlib/system/system_error.h"

namespace qvhost {

namespace {

// Whole seconds print as seconds and the rest as milliseconds: 2000 gives "2 s", 1500 gives "1500
// ms".
std::string seconds(int ms) {
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

}  // namespace

// Shared by start() and call(): it fills in what both kinds of child need before launch. The
// directory comes first, because the environment and the error file both point into it.
bool ModuleChild::prepare(ModuleChild* child, const Settings& settings, ChildProcess::Options* options,
                          std::string* error) {
  child->settings_ = settings;
  try {
    child->directory_ = std::make_unique<PrivateTempDir>(settings.purpose);
  } catch (const std::exception& failure) {
    *error = failure.what();
    return false;
  }
  const std::string& directory = child->directory_->path();
#if defined(_WIN32)
  options->environment = {"TMP=" + directory, "TEMP=" + directory};
#else
  options->environment = {"TMPDIR=" + directory};
#endif
  options->in = ChildProcess::Stream::kPipe;
  options->out = ChildProcess::Stream::kPipe;
  // quiet wins over inheritErrors. In both cases errorPath_ stays empty, which tells errorLine()
  // that there is nothing to quote.
  if (settings.quiet) {
    options->err = ChildProcess::Stream::kNull;
  } else if (!settings.inheritErrors) {
    child->errorPath_ = child->directory_->file("stderr.txt");
    options->err = ChildProcess::Stream::kFile;
    options->errPath = child->errorPath_;
  }
  // Both clocks start before the launch, so the time taken to start the process counts against the
  // limits.
  child->startedMs_ = monotonicMs();
  child->progressMs_ = child->startedMs_;
  return true;
}

std::unique_ptr<ModuleChild> ModuleChild::start(const std::vector<std::string>& argv, const Settings& settings,
                                                std::string* error) {
  std::unique_ptr<ModuleChild> child(new ModuleChild());
  ChildProcess::Options options;
  if (!prepare(child.get(), settings, &options, error)) return nullptr;
  child->process_ = ChildProcess::start(argv, options, error);
  // Dropping the half-built child here also removes the private directory that prepare() made.
  if (!child->process_) return nullptr;
  return child;
}

#if !defined(_WIN32)
std::unique_ptr<ModuleChild> ModuleChild::call(const std::function<int()>& body, const Settings& settings,
                                               std::string* error) {
  std::unique_ptr<ModuleChild> child(new ModuleChild());
  ChildProcess::Options options;
  if (!prepare(child.get(), settings, &options, error)) return nullptr;
  options.out = ChildProcess::Stream::kInherit;  // the result descriptor becomes standard output
  child->process_ = ChildProcess::call(
      [&body](int resultFd) {
        dup2(resultFd, 1);
        close(resultFd);
        // Runs in the forked copy: without a channel the body is not called, and the parent sees
        // exit status 125.
        if (!ChildChannel::open()) return 125;
        return body();
      },
      options, error);
  if (!child->process_) return nullptr;
  return child;
}
#endif

ModuleChild::~ModuleChild() {
  // The process (and its tree) ends before its directory goes.
  process_.reset();
}

// The length travels as 32 bits, so a payload must be smaller than 4 GiB. A frame without payload
// is the header alone.
bool ModuleChild::send(uint32_t type, const void* payload, size_t bytes) {
  const channel::FrameHeader header{type, static_cast<uint32_t>(bytes)};
  progressMs_ = monotonicMs();  // new work: the watchdog counts from here
  return process_->write(&header, sizeof header) && (bytes == 0 || process_->write(payload, bytes));
}

// Cuts the complete frames out of buffer_, which readSome() fills in pieces of any size. A frame
// cut short stays there for the next call: a progress frame takes 8 + 16 bytes, so with 20
// buffered nothing is consumed.
void ModuleChild::takeFrames() {
  size_t used = 0;
  while (buffer_.size() - used >= sizeof(channel::FrameHeader)) {
    channel::FrameHeader header{};
    // Copied out, since a frame may begin at any offset and so need not be aligned for its struct.
    std::memcpy(&header, buffer_.data() + used, sizeof header);
    if (buffer_.size() - used - sizeof header < header.bytes) break;
    const char* payload = buffer_.data() + used + sizeof header;
    used += sizeof header + header.bytes;
    // Any complete frame counts as progress for the watchdog, not only a change of phase.
    progressMs_ = monotonicMs();
    const bool phaseFrame = header.type == channel::kProgress || header.type == channel::kCrash;
    // The first crash frame is the child's last word on its phase: the reporter thread may have
    // read the phase before the crash and written it after the crash frame, in the moment
    // before the process ended.
    if (crashed_ && phaseFrame) continue;
    if (header.type == channel::kProgress && header.bytes == sizeof(channel::ProgressFrame)) {
      channel::ProgressFrame progress{};
      std::memcpy(&progress, payload, sizeof progress);
      phase_ = PhaseMark{static_cast<ModulePhase>(progress.phase), progress.block};
    } else if (header.type == channel::kCrash && header.bytes == sizeof(channel::CrashFrame)) {
      std::memcpy(&crash_, payload, sizeof crash_);
      crashed_ = true;
      phase_ = PhaseMark{static_cast<ModulePhase>(crash_.phase), crash_.block};
    } else if (header.type < channel::kReservedTypes || header.type == channel::kResult) {
      Message message;
      message.type = header.type;
      message.payload.assign(payload, payload + header.bytes);
      pending_.push_back(std::move(message));
    }
  }
  // Erased only after the loop, because the payload pointers above point into buffer_.
  buffer_.erase(0, used);
}

std::string ModuleChild::errorLine() const {
  if (errorPath_.empty()) return "";
  std::ifstream file(errorPath_, std::ios::binary);
  std::string line;
  std::getline(file, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Settles the verdict once the output has ended or a limit was hit; `why` is the limit's text, or
// empty. A crash frame outranks the limit, and the limit outranks the exit status, which after a
// kill would only reflect the kill. A plain nonzero exit code is left to finish(), which knows the
// accepted status.
void ModuleChild::ended(const std::string& why) {
  over_ = true;
  exit_ = process_->wait(10000);
  // What the child wrote before it ended, a crash frame above all, is read before the verdict:
  // a child ended at a limit may have crashed in the same moment. The reads are bounded (a
  // pipe's buffer holds less than this), since a process that escaped the kill may still write.
  for (int reads = 0; reads < 64 && process_->readSome(&buffer_, 0) == ChildProcess::ReadOutcome::kData; ++reads) {
  }
  takeFrames();
  const std::string where = describePhase(phase_);
  if (crashed_) {
    failure_ = "the module crashed in " + where + " (" +
               (crash_.windows != 0 ? exceptionName(crash_.code) : signalName(static_cast<int>(crash_.code))) + ")";
  } else if (!why.empty()) {
    failure_ = phase_.phase == ModulePhase::kHost ? "the run stopped making progress (" + why + ")"
                                                  : "the module hung in " + where + " (" + why + ")";
  } else if (exit_.waitFailed || exit_.timedOut) {
    failure_ = "the child process " + exit_.describe();
  } else if (exit_.signalled) {
    failure_ = phase_.phase == ModulePhase::kHost ? "the child process " + exit_.describe()
                                                  : "the module crashed in " + where + " (the child process " +
                                                        exit_.describe() + ")";
  }
  if (!failure_.empty()) {
    const std::string line = errorLine();
    if (!line.empty()) failure_ += ": " + line;
  }
}

// Messages already queued are handed out before over_ is looked at, so those that ended() drained
// from the pipe still reach the caller.
bool ModuleChild::receive(Message* message) {
  for (;;) {
    takeFrames();
    if (!pending_.empty()) {
      *message = std::move(pending_.front());
      pending_.erase(pending_.begin());
      return true;
    }
    if (over_) return false;
    const int64_t now = monotonicMs();
    // -1 waits without limit, and stays so only when neither limit applies.
    int64_t wait = -1;
    if (settings_.totalMs >= 0) wait = startedMs_ + settings_.totalMs - now;
    const bool watched = settings_.stallMs >= 0 && (!settings_.stallInModuleOnly || phase_.phase != ModulePhase::kHost);
    if (watched) {
      const int64_t stall = progressMs_ + settings_.stallMs - now;
      // The nearer deadline wins: with 500 ms left of the total and 1500 ms until a stall, the
      // read waits 500 ms. A timeout only loops back to work out the deadlines again.
      wait = wait < 0 && settings_.totalMs < 0 ? stall : std::min(wait, stall);
    }
    // A negative wait means a deadline has passed only if a limit is in force; otherwise it is the
    // endless wait from above.
    if (wait == 0 || (wait < 0 && (settings_.totalMs >= 0 || watched))) {
      const bool total = settings_.totalMs >= 0 && now >= startedMs_ + settings_.totalMs;
      process_->kill();
      ended(total ? "stopped after " + seconds(settings_.totalMs)
                  : "no progress for " + seconds(settings_.stallMs));
      // One more pass delivers what ended() queued; after that over_ ends the loop.
      continue;
    }
    switch (process_->readSome(&buffer_, static_cast<int>(wait))) {
      case ChildProcess::ReadOutcome::kData:
      case ChildProcess::ReadOutcome::kTimeout: break;
      case ChildProcess::ReadOutcome::kEnd:
      case ChildProcess::ReadOutcome::kFailed: ended(""); break;
    }
  }
}

std::string ModuleChild::finish(int okStatus) {
  // Closed first, so that a child reading frames until the end of its input can leave its loop.
  // The messages still arriving are then read and dropped until the child is over.
  closeInput();
  Message ignored;
  while (receive(&ignored)) {
  }
  if (failure_.empty() && exit_.code != 0 && exit_.code != okStatus) {
    failure_ = "the child process " + exit_.describe();
    const std::string line = errorLine();
    if (!line.empty()) failure_ += ": " + line;
  }
  return failure_;
}

}  // namespace qvhost
