// A render's inputs as it opens them, and where what it has to say goes: warnings on standard
// error (none with --quiet; errors with --strict), whole lines from every job of a batch, and the
// lines a decoder prints while it opens a file turned into one warning of qvhost's.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/hostlib/audio_files/audio_file.h"

namespace qvhost {

// One module instance runs per channel; far more than any real layout, far fewer than would
// exhaust memory with a large block.
constexpr int32_t kMaxChannels = 1024;

// Held by whatever a render prints, so that the jobs of a batch print whole lines and the capture
// of a decoder's messages (openRenderInput) catches only the decoder's.
std::mutex& consoleLock();
// Taken while a render's child process starts: it inherits the standard descriptors, so no job
// of a batch may start one while another captures them (openRenderInput). The Windows build
// captures nothing (it reads WAV with the project's own code, which prints nothing) and takes
// no lock, so that its jobs start their children as soon as they can.
std::unique_lock<std::mutex> descriptorsForChildStart();

// Where a render's warnings go: standard error, nowhere with --quiet, and with --strict they
// end the render as errors, before its output is committed.
class Warnings {
 public:
  Warnings(bool strict, bool quiet) : strict_(strict), quiet_(quiet) {}
  void operator()(const std::string& text) const;
  void all(const std::vector<std::string>& texts) const {
    for (const std::string& text : texts) (*this)(text);
  }

 private:
  bool strict_;
  bool quiet_;
};

// An audio input of a render (IN or an audio clip-factor file); a CommandFailure naming it when
// it cannot be read, has no channels or rate, or more channels than qvhost renders.
std::unique_ptr<AudioReader> openRenderInput(const std::string& path, const Warnings& warn);

}  // namespace qvhost
