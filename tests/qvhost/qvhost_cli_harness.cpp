/*
 * Runs the program under test as a child process and hands back its exit status and what it wrote.
 * Each test gets a directory of its own from SetUp, which TearDown empties and removes, and the
 * helpers for files and audio work on paths inside it. The ways of running a command all end in
 * runWithOutput, which captures through files in that directory and deletes them before it
 * returns. directRender goes round the program and drives the render engine in the test's own
 * process, which gives samples to compare with.
 */
#include "tests/qvhost/qvhost_cli_harness.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tools/hostlib/hosting/module_library.h"
#include "tools/hostlib/hosting/render_engine.h"
#include "tools/hostlib/processes/child_process.h"
#include "verification/module_path.h"

#if defined(_WIN32)
#include <direct.h>
#include <process.h>
#include <windows.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qvcli {

// Paths start from the directory of the running test executable, so the tests do not depend on the
// working directory. Whether the file exists is not checked here.
std::string binary(const std::string& name) { return qvhost::executableDirectory() + "/" + name; }
std::string nativeModule() { return binary(qvtest::nativeModuleFileName()); }
std::string fixtureModule() { return binary(std::string("fixture_module") + kLibrarySuffix); }

// A null value removes the variable.
void setEnvironment(const char* name, const char* value) {
#if defined(_WIN32)
  // Windows keeps the process environment and the C runtime's copy of it apart, so both are set.
  // An empty string makes _putenv_s remove the variable.
  SetEnvironmentVariableA(name, value);
  _putenv_s(name, value != nullptr ? value : "");
#else
  if (value != nullptr) setenv(name, value, 1);
  else unsetenv(name);
#endif
}

// Binary mode keeps line ends as they were written. A file that cannot be opened gives an empty
// string, the same as an empty file.
std::string readText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

bool exists(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file != nullptr) std::fclose(file);
  return file != nullptr;
}

// The low bytes of value, lowest first: le(0x20B, 2) gives 0B 02. Higher bytes are dropped
// silently, and bytes must not exceed 8.
std::string le(uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

void mkdirHere(const std::string& dir) {
#if defined(_WIN32)
  _mkdir(dir.c_str());
#else
  mkdir(dir.c_str(), 0755);
#endif
}

void removeDirHere(const std::string& dir) {
#if defined(_WIN32)
  _rmdir(dir.c_str());
#else
  rmdir(dir.c_str());
#endif
}

// The search moves on by one character after each match, so overlapping matches count: "aa" occurs
// twice in "aaa".
size_t countOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

void QvhostCli::SetUp() {
  // The process id keeps test programs that run at the same time apart, and the test's name keeps
  // the tests of one program apart. Names of parameterized tests contain slashes, which would
  // stand for directories, so they become hyphens.
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(test->test_suite_name()) + "-" + test->name();
  for (char& c : name) {
    if (c == '/') c = '-';
  }
#if defined(_WIN32)
  const char* temp = std::getenv("TEMP");
  dir_ = std::string(temp != nullptr ? temp : ".") + "\\qvcli-" + std::to_string(_getpid()) + "-" + name;
  _mkdir(dir_.c_str());
#else
  dir_ = "/tmp/qvcli-" + std::to_string(getpid()) + "-" + name;
  mkdir(dir_.c_str(), 0755);
#endif
}

// Variables set for one test must not reach the next. The directory goes last because only an
// empty one can be removed.
void QvhostCli::TearDown() {
  setEnvironment("QV_FIXTURE_FAULT", nullptr);
  setEnvironment("QVHOST_RUN_TOKEN", nullptr);
  for (const std::string& file : listDir()) std::remove(path(file).c_str());
#if defined(_WIN32)
  _rmdir(dir_.c_str());
#else
  rmdir(dir_.c_str());
#endif
}

// Gives bare names in whatever order the system returns them, subdirectories included but not
// entered. A directory that cannot be read gives an empty list.
std::vector<std::string> QvhostCli::listDir() const {
  std::vector<std::string> names;
#if defined(_WIN32)
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA((dir_ + "\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    if (std::string(entry.cFileName) != "." && std::string(entry.cFileName) != "..") names.push_back(entry.cFileName);
  } while (FindNextFileA(find, &entry));
  FindClose(find);
#else
  if (DIR* d = opendir(dir_.c_str())) {
    while (dirent* entry = readdir(d)) {
      if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") names.push_back(entry->d_name);
    }
    closedir(d);
  }
#endif
  return names;
}

Outcome QvhostCli::qvhost(const std::vector<std::string>& args) { return qvhostWithOutput(path("stdout.txt"), args); }

Outcome QvhostCli::qvhostWithOutput(const std::string& outPath, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {binary(kProgram)};
  argv.insert(argv.end(), args.begin(), args.end());
  return runWithOutput(outPath, argv);
}

namespace {

struct HangLimit {
  const char* option;  // --timeout
  const char* shown;   // as a report states it
};
// In rising order: a fast machine finishes with the short limit, and a loaded one gets more time.
constexpr HangLimit kHangLimits[] = {{"0.25", "250 ms"}, {"2", "2 s"}, {"30", "30 s"}};
// How a report says that a limit ended a run: "the module hung in open (stopped after 2 s)".
constexpr const char* kLimitMarks[] = {" (stopped after ", " (no progress for "};

}  // namespace

// Repeats the command with longer limits until every limit reported as run out did so in the
// expected hang. If a busy machine uses up 0.25 s while still loading, limited is 1 and inTheHang
// 0, so 2 s is tried next. A report without any limit gives 0 and 0 and ends the loop as well.
// After the last limit the run is returned as it is, for the caller to judge.
Outcome QvhostCli::qvhostUntilHangReached(
    const std::function<std::vector<std::string>(const std::string&)>& commandFor, const std::string& hangReason,
    const std::function<void()>& afterEach) {
  Outcome run;
  for (const HangLimit& limit : kHangLimits) {
    run = qvhost(commandFor(limit.option));
    // Called before the result is judged, so it runs after the final attempt too.
    if (afterEach) afterEach();
    const std::string report = run.out + run.err;
    size_t limited = 0, inTheHang = 0, stated = 0;
    for (const char* mark : kLimitMarks) {
      limited += countOf(report, mark);
      inTheHang += countOf(report, hangReason + mark);
      stated += countOf(report, mark + std::string(limit.shown) + ")");
    }
    EXPECT_EQ(stated, limited) << "a report that does not state the limit of " << limit.option << " s:\n" << report;
    if (limited == inTheHang) break;  // no limit ran out before the hang was reached
  }
  return run;
}

Outcome QvhostCli::run(const std::vector<std::string>& argv) { return runWithOutput(path("stdout.txt"), argv); }

#if !defined(_WIN32)
Outcome QvhostCli::shell(const std::string& script) {
  // pipefail makes the status of a pipeline show a failure in any of its commands, not just the
  // last. The paths stand in single quotes, so they must not contain one.
  return run({"/bin/bash", "-c", "cd '" + dir_ + "' && QV='" + binary(kProgram) + "' M='" + nativeModule() +
                                     "' && set -o pipefail && " + script});
}
#endif

Outcome QvhostCli::runWithOutput(const std::string& outPath, const std::vector<std::string>& argv) {
  qvhost::ChildProcess::Options options;
  // A command that reads standard input meets its end at once instead of waiting for a terminal.
  options.in = qvhost::ChildProcess::Stream::kNull;
  options.out = qvhost::ChildProcess::Stream::kFile;
  options.outPath = outPath;
  options.err = qvhost::ChildProcess::Stream::kFile;
  options.errPath = path("stderr.txt");
  std::string error;
  auto child = qvhost::ChildProcess::start(argv, options, &error);
  Outcome run;
  if (!child) {
    ADD_FAILURE() << error;
    return run;
  }
  // Ten minutes, as a guard against a hang.
  const qvhost::ChildProcess::Exit exit = child->wait(600000);
  child.reset();
  // -1 marks a run that was ended by a signal or by the guard; expectOneLineFailure relies on it
  // to tell a crash from an ordinary failure.
  run.status = exit.timedOut || exit.signalled ? -1 : exit.code;
  // Only the harness's own capture is read back. Another path may be a device: reading /dev/full
  // yields zero bytes without end.
  run.out = outPath == path("stdout.txt") ? readText(outPath) : "";
  run.err = readText(path("stderr.txt"));
  std::remove(path("stdout.txt").c_str());
  std::remove(path("stderr.txt").c_str());
  return run;
}

QvhostCli::Audio QvhostCli::readAudio(const std::string& file) {
  std::string error;
  auto reader = qvhost::openAudioReader(file, &error);
  Audio audio;
  EXPECT_NE(reader, nullptr) << error;
  if (!reader) return audio;
  audio.info = reader->info();
  // frames counts sample frames, so the interleaved buffer needs frames times channels values.
  audio.samples.resize(static_cast<size_t>(audio.info.frames * audio.info.channels));
  EXPECT_EQ(reader->read(audio.samples.data(), audio.info.frames), audio.info.frames);
  return audio;
}

std::string QvhostCli::makeSignal(const std::string& name, const std::string& seconds) {
  const Outcome run = qvhost({"signal", path(name), "--seconds", seconds});
  EXPECT_EQ(run.status, 0) << run.err;
  return path(name);
}

// Takes and returns interleaved samples, with one module instance per channel. Pin 0 gets the
// signal and pin 1 the clip factor, either from clip, which must be laid out like input, or from
// constantClip where clip is null.
std::vector<float> QvhostCli::directRender(const std::vector<float>& input, int32_t channels,
                                          const std::vector<float>* clip, float constantClip) {
  std::string error;
  auto library = qvhost::ModuleLibrary::load(nativeModule(), &error);
  EXPECT_NE(library, nullptr) << error;
  qvhost::RenderEngine::Settings settings;
  settings.instances = channels;
  settings.blockSize = 333;
  settings.statusEvents = false;
  settings.honourSleep = false;
  auto engine = qvhost::RenderEngine::create(*library, settings, &error);
  EXPECT_NE(engine, nullptr) << error;
  const int32_t frames = static_cast<int32_t>(input.size()) / channels;
  std::vector<float> output(input.size());
  for (int32_t start = 0; start < frames; start += 333) {
    // The last block takes what is left: 1000 frames run as 333, 333, 333 and 1.
    const int32_t count = frames - start < 333 ? frames - start : 333;
    for (int32_t c = 0; c < channels; ++c) {
      for (int32_t i = 0; i < count; ++i) {
        // With 2 channels, frame 335 of channel 1 lies at 335 * 2 + 1 = 671.
        const size_t at = static_cast<size_t>((start + i) * channels + c);
        engine->input(c, 0)[i] = input[at];
        engine->input(c, 1)[i] = clip != nullptr ? (*clip)[at] : constantClip;
      }
    }
    engine->runBlock(count);
    for (int32_t c = 0; c < channels; ++c) {
      for (int32_t i = 0; i < count; ++i) output[static_cast<size_t>((start + i) * channels + c)] = engine->output(c, 0)[i];
    }
  }
  return output;
}

void expectOneLineFailure(const Outcome& run, const std::string& mentions) {
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.status, -1) << "crashed or hung";
  // Line ends are counted, so the single line has to be terminated.
  EXPECT_EQ(countOf(run.err, "\n"), 1u) << run.err;
  EXPECT_NE(run.err.find(mentions), std::string::npos) << run.err;
}

}  // namespace qvcli
