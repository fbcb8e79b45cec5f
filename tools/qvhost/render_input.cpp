#include "tools/qvhost/render_input.h"

#include <cstdio>
#include <sstream>

#include "tools/qvhost/cli.h"
#if !defined(_WIN32)
#include "tools/qvhost/std_capture.h"
#endif

namespace qvhost {

namespace {

// What a decoder printed while it opened a file, as one line: its own lines, without their
// "Warning: " prefixes, joined.
std::string decoderMessages(const std::string& printed) {
  std::string joined;
  std::istringstream lines(printed);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Warning: ", 0) == 0) line.erase(0, 9);
    if (!line.empty()) joined += (joined.empty() ? "" : "; ") + line;
  }
  return joined;
}

}  // namespace

std::mutex& consoleLock() {
  static std::mutex lock;
  return lock;
}

#if !defined(_WIN32)
namespace {

std::mutex& descriptorLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace
#endif

std::unique_lock<std::mutex> descriptorsForChildStart() {
#if defined(_WIN32)
  return std::unique_lock<std::mutex>();
#else
  return std::unique_lock<std::mutex>(descriptorLock());
#endif
}

void Warnings::operator()(const std::string& text) const {
  if (strict_) throw CommandFailure(text + " (an error with --strict)");
  if (quiet_) return;
  const std::lock_guard<std::mutex> lock(consoleLock());
  std::fprintf(stderr, "qvhost render: warning: %s\n", text.c_str());
}

std::unique_ptr<AudioReader> openRenderInput(const std::string& path, const Warnings& warn) {
  std::string error;
  std::unique_ptr<AudioReader> reader;
  std::string printed;
#if defined(_WIN32)
  reader = openAudioReader(path, &error);
#else
  {
    // libsndfile's decoders print to standard error as they open a file (the MP3 decoder's
    // "Warning: Xing stream size off by more than 1%, ..."): caught, and said once as ours.
    const std::lock_guard<std::mutex> descriptors(descriptorLock());
    const std::lock_guard<std::mutex> console(consoleLock());
    StdStreamCapture capture;
    reader = openAudioReader(path, &error);
    std::string out;
    capture.release(&out, &printed);
    std::fputs(out.c_str(), stdout);
  }
#endif
  const std::string messages = decoderMessages(printed);
  if (!messages.empty()) warn("'" + path + "': the decoder says: " + messages);
  if (!reader) throw CommandFailure(error);
  if (reader->info().channels <= 0 || reader->info().sampleRate <= 0) {
    throw CommandFailure("'" + path + "' has no channels or no sample rate");
  }
  if (reader->info().channels > kMaxChannels) {
    throw CommandFailure("'" + path + "' has " + std::to_string(reader->info().channels) +
                         " channels; qvhost renders at most " + std::to_string(kMaxChannels));
  }
  warn.all(reader->takeWarnings());
  return reader;
}

}  // namespace qvhost
