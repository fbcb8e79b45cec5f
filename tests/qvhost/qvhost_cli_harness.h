// What the qvhost command-line suites share: a scratch directory per test, qvhost started as a
// user starts it (the program of this target: qvhost, or qvhost.exe under wine) with its exit
// status and messages collected, audio files written and read through the project's own code,
// and the module run directly for the output a render must reproduce.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/hostlib/audio_files/audio_file.h"

namespace qvcli {

#if defined(_WIN32)
constexpr char kProgram[] = "qvhost.exe";
constexpr char kLibrarySuffix[] = ".dll";
#else
constexpr char kProgram[] = "qvhost";
constexpr char kLibrarySuffix[] = ".so";
#endif

// A file next to the test program, where the build puts qvhost, the module and the fixtures.
// validate's time per check, for runs that must not hang: so long that no check of a module
// that works reaches it, on any machine under any load. Only the hanging fixture meets it.
constexpr char kCheckHangGuard[] = "600";

std::string binary(const std::string& name);
std::string nativeModule();
std::string fixtureModule();

// Sets (or, for nullptr, removes) a variable of this process's environment, which the qvhost it
// starts inherits.
void setEnvironment(const char* name, const char* value);

std::string readText(const std::string& path);
bool exists(const std::string& path);
// Little-endian bytes of a value, for headers written by hand.
std::string le(uint64_t value, int bytes);
void mkdirHere(const std::string& dir);
void removeDirHere(const std::string& dir);
size_t countOf(const std::string& text, const std::string& part);

struct Outcome {
  int status = -1;  // -1: crashed, killed or hung
  std::string out;
  std::string err;
};

// A scratch directory per test, emptied and removed at the end.
class QvhostCli : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::vector<std::string> listDir() const;

  Outcome qvhost(const std::vector<std::string>& args);
  // Any command line, with its output and messages kept.
  Outcome run(const std::vector<std::string>& argv);
#if !defined(_WIN32)
  // A bash script run in the test's directory with pipefail, $QV (qvhost) and $M (the module) set.
  Outcome shell(const std::string& script);
#endif
  // The same with standard output going to `outPath` (for one that cannot be written).
  Outcome qvhostWithOutput(const std::string& outPath, const std::vector<std::string>& args);
  // Any command line with standard output going to `outPath`.
  Outcome runWithOutput(const std::string& outPath, const std::vector<std::string>& argv);

  // A run that only its time limit ends (a module that hangs), with the limit in `--timeout S`
  // given by `commandFor(S)`. The first limit is short, so that the hang costs a fraction of a
  // second; while a limit runs out anywhere but in the hang reported as `hangReason` (a loaded
  // machine, wine starting slowly, a check before the hanging one), the run is made again with
  // the next, the last of which leaves any machine ample time for everything else. Every run's
  // report must state the limit it was given; `afterEach` checks what a run must not leave.
  Outcome qvhostUntilHangReached(const std::function<std::vector<std::string>(const std::string&)>& commandFor,
                                 const std::string& hangReason, const std::function<void()>& afterEach = {});

  // Writes an audio file of `channels` x `frames` from a sample function, through the project's
  // own writer (WAV on both builds).
  template <typename Sample>
  std::string writeAudio(const std::string& name, int32_t channels, int32_t frames, double rate,
                         const std::string& encoding, Sample sample) {
    std::string error;
    auto writer = qvhost::openAudioWriter(path(name), qvhost::AudioFormat{"wav", encoding}, rate, channels, &error);
    EXPECT_NE(writer, nullptr) << error;
    if (!writer) return path(name);
    std::vector<float> data(static_cast<size_t>(channels) * static_cast<size_t>(frames));
    for (int32_t f = 0; f < frames; ++f) {
      for (int32_t c = 0; c < channels; ++c) data[static_cast<size_t>(f * channels + c)] = sample(f, c);
    }
    EXPECT_TRUE(writer->write(data.data(), frames));
    EXPECT_TRUE(writer->finish(&error)) << error;
    return path(name);
  }

  struct Audio {
    qvhost::AudioFileInfo info;
    std::vector<float> samples;
  };
  Audio readAudio(const std::string& file);

  // The test signal, made by qvhost itself.
  std::string makeSignal(const std::string& name, const std::string& seconds = "12");

  // What the module makes of `input` (interleaved) with clip factors `clip` (interleaved, or a
  // constant), run here with every block processed and the inputs announced as streaming: the
  // output a render must reproduce whatever it does with status events and sleep.
  std::vector<float> directRender(const std::vector<float>& input, int32_t channels,
                                  const std::vector<float>* clip, float constantClip);

  std::string dir_;
};

// A run's whole output, shown once at the end of the scope if an expectation failed within it;
// the expectations themselves name only what they looked for, so that a long report (validate's)
// is not repeated with each of them.
class ShownOnFailure {
 public:
  explicit ShownOnFailure(const Outcome& run) : run_(run), failedBefore_(testing::Test::HasFailure()) {}
  ~ShownOnFailure() {
    if (!testing::Test::HasFailure() || failedBefore_) return;
    std::printf("--- qvhost's exit status %d, standard output:\n%s--- standard error:\n%s---\n", run_.status,
                run_.out.c_str(), run_.err.c_str());
  }
  ShownOnFailure(const ShownOnFailure&) = delete;
  ShownOnFailure& operator=(const ShownOnFailure&) = delete;

 private:
  const Outcome& run_;
  const bool failedBefore_;
};

// A failure of qvhost's own: a non-zero status, no crash, one line that mentions `mentions`.
void expectOneLineFailure(const Outcome& run, const std::string& mentions);

}  // namespace qvcli
