// qvhost as a user runs it: each test starts the program of this target (qvhost, or qvhost.exe
// under wine) and looks at its exit status, its messages and the files it writes.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/hostlib/audio_file.h"
#include "tests/support/module_path.h"
#include "tools/hostlib/child_process.h"
#include "tools/hostlib/module_library.h"
#include "tools/hostlib/render_engine.h"

#if defined(_WIN32)
#include <direct.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using qvhost::AudioFormat;

#if defined(_WIN32)
// The tests that load fixtures append the suffix to a base name, so one table of cases serves both
// platforms.
constexpr char kProgram[] = "qvhost.exe";
constexpr char kLibrarySuffix[] = ".dll";
#else
constexpr char kProgram[] = "qvhost";
constexpr char kLibrarySuffix[] = ".so";
#endif

// Joined with a forward slash on both platforms, since Windows file functions accept it as well.
std::string binary(const std::string& name) { return qvhost::executableDirectory() + "/" + name; }
std::string nativeModule() { return binary(qvtest::nativeModuleFileName()); }
std::string fixtureModule() { return binary(std::string("fixture_module") + kLibrarySuffix); }

// A null value removes the variable. The change is made in this process and reaches qvhost by
// inheritance, so it has to precede the run, and it lasts until it is undone; TearDown does that
// for QV_FIXTURE_FAULT.
void setEnvironment(const char* name, const char* value) {
#if defined(_WIN32)
  // Two environments exist on Windows, the system's and the C runtime's, and both are kept in
  // step. The runtime takes an empty string as the request to remove a variable.
  SetEnvironmentVariableA(name, value);
  _putenv_s(name, value != nullptr ? value : "");
#else
  if (value != nullptr) setenv(name, value, 1);
  else unsetenv(name);
#endif
}

// Opened in binary mode so that line ends and audio bytes arrive unchanged. It reads until end of
// file, which for a FIFO is when the writer closes it. A file that cannot be opened reads as an
// empty string, so tests that compare two files also check a size or a status.
std::string readText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

// Tests by opening for reading, so a file that exists but may not be read counts as absent.
bool exists(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file != nullptr) std::fclose(file);
  return file != nullptr;
}

// Little-endian bytes of a value, for headers written by hand.
std::string le(uint64_t value, int bytes) {
  // The lowest byte comes first and bytes beyond the count are dropped: le(16, 4) is 0x10 0x00
  // 0x00 0x00.
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// Creates one level, so the parent must exist. The result is ignored; a failure shows up in
// whatever uses the directory next.
void mkdirHere(const std::string& dir) {
#if defined(_WIN32)
  _mkdir(dir.c_str());
#else
  mkdir(dir.c_str(), 0755);
#endif
}

// Works on an empty directory only, so the caller deletes the contents first.
void removeDirHere(const std::string& dir) {
#if defined(_WIN32)
  _rmdir(dir.c_str());
#else
  rmdir(dir.c_str());
#endif
}

// The search resumes one character after the previous match, so overlapping matches are counted.
// With "\n" as the part it gives the number of finished lines; a last line without a newline is
// not counted.
size_t countOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

struct Outcome {
  // Stays -1 if the program could not be started and becomes -1 if it timed out or died of a
  // signal, so no comparison with a real exit status passes by accident.
  int status = -1;
  std::string out;
  std::string err;
};

// A scratch directory per test, emptied and removed at the end.
class QvhostCli : public testing::Test {
 protected:
  // Names the directory after the process and the test, so that tests of several processes running
  // at once do not share files. A case of a parameterised test gets a name such as
  // Cases-QvhostBadInput-FailsWithOneLineAndLeavesNoFile-block_zero.
  void SetUp() override {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "-" + test->name();
    // GoogleTest puts slashes into the names of parameterised suites and cases; left in, they
    // would be taken for directories that do not exist.
    for (char& c : name) {
      if (c == '/') c = '-';
    }
#if defined(_WIN32)
    // Falls back to the working directory when TEMP is not set.
    const char* temp = std::getenv("TEMP");
    dir_ = std::string(temp != nullptr ? temp : ".") + "\\qvcli-" + std::to_string(_getpid()) + "-" + name;
    _mkdir(dir_.c_str());
#else
    dir_ = "/tmp/qvcli-" + std::to_string(getpid()) + "-" + name;
    mkdir(dir_.c_str(), 0755);
#endif
  }

  // Runs after a failed test as well, so neither a fault nor files carry over to the next test in
  // this process.
  void TearDown() override {
    setEnvironment("QV_FIXTURE_FAULT", nullptr);
    // Files go first, as a directory must be empty to be removed. std::remove does not delete a
    // directory on Windows, so tests that create one remove it themselves.
    for (const std::string& file : listDir()) std::remove(path(file).c_str());
#if defined(_WIN32)
    _rmdir(dir_.c_str());
#else
    rmdir(dir_.c_str());
#endif
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // One level deep, with subdirectories listed by name and without "." and "..". The order is the
  // system's, and a directory that cannot be opened gives an empty list.
  std::vector<std::string> listDir() const {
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

  // Runs the program to its end with standard output and standard error each in a file of the
  // scratch directory. Files need no reader while the child runs, so large output, such as a whole
  // WAV file, cannot stall it.
  Outcome qvhost(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {binary(kProgram)};
    argv.insert(argv.end(), args.begin(), args.end());
    // This member function is called qvhost too, yet qvhost:: means the namespace, because a name
    // before :: is looked up among namespaces and types and skips functions.
    qvhost::ChildProcess::Options options;
    options.in = qvhost::ChildProcess::Stream::kNull;
    options.out = qvhost::ChildProcess::Stream::kFile;
    options.outPath = path("stdout.txt");
    options.err = qvhost::ChildProcess::Stream::kFile;
    options.errPath = path("stderr.txt");
    std::string error;
    auto child = qvhost::ChildProcess::start(argv, options, &error);
    Outcome run;
    if (!child) {
      ADD_FAILURE() << error;
      // The failure is already recorded; the empty outcome with status -1 lets the test go on to
      // its own checks.
      return run;
    }
    const qvhost::ChildProcess::Exit exit = child->wait(600000);
    // Destroys the child object before its output files are read and deleted.
    child.reset();
    // The conditional applies to the whole "or": a timeout or a signal gives -1, anything else the
    // program's own exit code.
    run.status = exit.timedOut || exit.signalled ? -1 : exit.code;
    run.out = readText(path("stdout.txt"));
    run.err = readText(path("stderr.txt"));
    // Both files go away before the caller sees the outcome, so a listing of the directory shows
    // just what the command and the test made, and the next run starts with new files.
    std::remove(path("stdout.txt").c_str());
    std::remove(path("stderr.txt").c_str());
    return run;
  }

  // Writes an audio file of `channels` x `frames` from a sample function, through the project's
  // own writer (WAV on both builds).
  template <typename Sample>
  std::string writeAudio(const std::string& name, int32_t channels, int32_t frames, double rate,
                         const std::string& encoding, Sample sample) {
    std::string error;
    auto writer = qvhost::openAudioWriter(path(name), AudioFormat{"wav", encoding}, rate, channels, &error);
    EXPECT_NE(writer, nullptr) << error;
    // A path comes back even after a failure, so the caller can continue; the recorded expectation
    // fails the test.
    if (!writer) return path(name);
    // Both factors are widened before the multiplication, so the product is not limited to 32
    // bits.
    std::vector<float> data(static_cast<size_t>(channels) * static_cast<size_t>(frames));
    for (int32_t f = 0; f < frames; ++f) {
      // The function is called with frame and channel, and the result is stored interleaved: frame
      // 2, channel 1 of three channels goes to index 7.
      for (int32_t c = 0; c < channels; ++c) data[static_cast<size_t>(f * channels + c)] = sample(f, c);
    }
    EXPECT_TRUE(writer->write(data.data(), frames));
    // Comes after the last write and before the file is used: it completes the file and gives the
    // reason if that fails.
    EXPECT_TRUE(writer->finish(&error)) << error;
    return path(name);
  }

  // The samples are interleaved, frames times channels of them. Both members keep their defaults
  // when the file could not be opened.
  struct Audio {
    qvhost::AudioFileInfo info;
    std::vector<float> samples;
  };
  Audio readAudio(const std::string& file) {
    std::string error;
    auto reader = qvhost::openAudioReader(file, &error);
    Audio audio;
    EXPECT_NE(reader, nullptr) << error;
    if (!reader) return audio;
    audio.info = reader->info();
    audio.samples.resize(static_cast<size_t>(audio.info.frames * audio.info.channels));
    // The file is read in one call, so fewer frames than its header promises fail here instead of
    // passing as silence.
    EXPECT_EQ(reader->read(audio.samples.data(), audio.info.frames), audio.info.frames);
    return audio;
  }

  // The test signal, made by qvhost itself.
  std::string makeSignal(const std::string& name, const std::string& seconds = "12") {
    // The expectation is not fatal: after a failed run the path is still returned and the test
    // goes on, with the program's message already reported.
    const Outcome run = qvhost({"signal", path(name), "--seconds", seconds});
    EXPECT_EQ(run.status, 0) << run.err;
    return path(name);
  }

  // What the module makes of `input` (interleaved) with clip factors `clip` (interleaved, or a
  // constant), run here with every block processed and the inputs announced as streaming: the
  // output a render must reproduce whatever it does with status events and sleep.
  std::vector<float> directRender(const std::vector<float>& input, int32_t channels,
                                  const std::vector<float>* clip, float constantClip) {
    std::string error;
    auto library = qvhost::ModuleLibrary::load(nativeModule(), &error);
    EXPECT_NE(library, nullptr) << error;
    qvhost::RenderEngine::Settings settings;
    // One instance of the module per channel: channel c is instance c, with the audio on its input
    // 0 and the clip factor on its input 1.
    settings.instances = channels;
    // An odd size that the renders under test do not use, so equal output also shows that the
    // block size has no influence.
    settings.blockSize = 333;
    settings.statusEvents = false;
    settings.honourSleep = false;
    auto engine = qvhost::RenderEngine::create(*library, settings, &error);
    EXPECT_NE(engine, nullptr) << error;
    const int32_t frames = static_cast<int32_t>(input.size()) / channels;
    std::vector<float> output(input.size());
    for (int32_t start = 0; start < frames; start += 333) {
      // The last block is shorter when the length is no multiple of 333: 20000 frames make 60
      // blocks of 333 and one of 20.
      const int32_t count = frames - start < 333 ? frames - start : 333;
      for (int32_t c = 0; c < channels; ++c) {
        for (int32_t i = 0; i < count; ++i) {
          const size_t at = static_cast<size_t>((start + i) * channels + c);
          engine->input(c, 0)[i] = input[at];
          // A clip array has to be as long as the input, because both are read at the same
          // interleaved index. With an array the constant is ignored.
          engine->input(c, 1)[i] = clip != nullptr ? (*clip)[at] : constantClip;
        }
      }
      // All channels are filled before the call and read after it, since one call processes every
      // instance.
      engine->runBlock(count);
      for (int32_t c = 0; c < channels; ++c) {
        for (int32_t i = 0; i < count; ++i) output[static_cast<size_t>((start + i) * channels + c)] = engine->output(c, 0)[i];
      }
    }
    return output;
  }

  // Set by SetUp, without a separator at its end; path() adds one.
  std::string dir_;
};

// Takes the message to be a single line that ends in a newline, so a warning printed beside the
// error fails the check too.
void expectOneLineFailure(const Outcome& run, const std::string& mentions) {
  EXPECT_NE(run.status, 0);
  // -1 is non-zero as well, so without this line a crash would pass for an orderly refusal.
  EXPECT_NE(run.status, -1) << "crashed or hung";
  EXPECT_EQ(countOf(run.err, "\n"), 1u) << run.err;
  EXPECT_NE(run.err.find(mentions), std::string::npos) << run.err;
}

// ---- help ----

TEST_F(QvhostCli, EverySubcommandHasHelp) {
  for (const char* command : {"info", "render", "curve", "validate", "compare", "signal"}) {
    const Outcome run = qvhost({command, "--help"});
    EXPECT_EQ(run.status, 0) << command;
    // Searching backwards from position 0 can match at position 0 alone, so this tests that the
    // text begins with the usage line.
    EXPECT_EQ(run.out.rfind(std::string("usage: qvhost ") + command, 0), 0u) << run.out;
  }
  const Outcome top = qvhost({"--help"});
  EXPECT_EQ(top.status, 0);
  for (const char* command : {"info", "render", "curve", "validate", "compare", "signal"}) {
    // The line break and two spaces tie the match to the start of a list entry, and the space
    // after the name keeps "validate" from being satisfied by "validate-check".
    EXPECT_NE(top.out.find(std::string("\n  ") + command + " "), std::string::npos) << command << "\n" << top.out;
  }
  // The commands no user types are not listed.
  for (const char* hidden : {"bridge", "forwarded", "validate-check", "compare-trace"}) {
    EXPECT_EQ(top.out.find(std::string("\n  ") + hidden + " "), std::string::npos) << hidden;
  }
  expectOneLineFailure(qvhost({"frobnicate"}), "unknown command 'frobnicate'");
  const Outcome version = qvhost({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("qvhost ", 0), 0u) << version.out;
  // Asks for a digit somewhere after the name rather than a fixed version, so the test does not
  // change with each release.
  EXPECT_NE(version.out.find_first_of("0123456789"), std::string::npos) << version.out;
}

// ---- info ----

TEST_F(QvhostCli, InfoShowsTheDeclarationAsTableAndJson) {
  const Outcome table = qvhost({"info", nativeModule()});
  ASSERT_EQ(table.status, 0) << table.err;
  // The texts include the padding between label and value, so a change in the column width fails
  // here as well.
  for (const char* line : {"name           Quorvantine", "identifier     Quorvantine", "layer version  2230",
                           "pins           3"}) {
    EXPECT_NE(table.out.find(line), std::string::npos) << line << "\n" << table.out;
  }
  // The row of pin 1, from its index to its flags. The fifth column is the default, 0.01, and the
  // sixth the extra text that the JSON form repeats as "extra".
  EXPECT_NE(table.out.find("1  Clipfactor  in         audio  0.01     100,0.01,100,0.01  0x0000"), std::string::npos)
      << table.out;
  // A dash stands for a default or an extra text the pin does not declare.
  EXPECT_NE(table.out.find("2  Output      out        audio  -        -                  0x0000"), std::string::npos);

  const Outcome json = qvhost({"info", nativeModule(), "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  // No callback and no exceptions: text that is not JSON gives a discarded value, which the next
  // line reports together with the text.
  const nlohmann::json document = nlohmann::json::parse(json.out, nullptr, false);
  ASSERT_FALSE(document.is_discarded()) << json.out;
  EXPECT_EQ(document["layerVersion"], 2230);
  // The size is asserted before the pins are indexed, because reading past the end of a const JSON
  // array is undefined.
  ASSERT_EQ(document["pins"].size(), 3u) << json.out;
  // Compares the whole object, so a key that is added, dropped or renamed fails, not just a
  // changed value.
  EXPECT_EQ(document["pins"][0], nlohmann::json::parse(R"({"index": 0, "name": "Input", "direction": "in", "datatype": 5,
      "type": "audio", "default": "0", "extra": null, "flags": 0})"));
  EXPECT_EQ(document["pins"][1]["extra"], "100,0.01,100,0.01");

  // The Windows module carries a version resource, the Linux one none to show.
  const bool windowsModule = std::string(qvtest::nativeModuleFileName()) == "Quorvantine.sem";
  // Compares two truth values: the line has to be there for the Windows module and has to be
  // absent for the other one. The version macro is a string literal that the compiler joins with
  // its neighbours.
  EXPECT_EQ(table.out.find("file version   " QV_EXPECTED_VERSION ".0") != std::string::npos, windowsModule)
      << table.out;
  EXPECT_EQ(document["versionResource"].is_null(), !windowsModule) << json.out;
}

// ---- bad input ----

struct BadInput {
  // Becomes the end of the test name, so it has to be unique and use letters, digits and
  // underscores only.
  const char* name;
  std::vector<std::string> args;  // {module}, {in}, {out}, {dir} stand for paths of the test
  // A substring that must occur in standard error.
  const char* mentions;
  const char* fault = nullptr;    // QV_FIXTURE_FAULT for the run
};

// Combines the scratch directory of QvhostCli with a table row as the parameter; the testing::Test
// base comes from QvhostCli alone.
class QvhostBadInput : public QvhostCli, public testing::WithParamInterface<BadInput> {};

// Makes the same inputs for every row, fills in the row's placeholders, runs the command and
// compares the directory before and after. A row therefore needs no setup of its own and can name
// any of these files.
TEST_P(QvhostBadInput, FailsWithOneLineAndLeavesNoFile) {
  const BadInput& c = GetParam();
  const std::string signal = makeSignal("in.wav", "1");
  // The signal has 48000 stereo frames at 48000 Hz. These files differ from it in rate, in length
  // and in channel count, one property each, so each mismatch is met on its own.
  writeAudio("clip-rate.wav", 1, 48000, 44100, "float", [](int32_t, int32_t) { return 1.0f; });
  writeAudio("clip-short.wav", 1, 1000, 48000, "float", [](int32_t, int32_t) { return 1.0f; });
  writeAudio("clip-3ch.wav", 3, 48000, 48000, "float", [](int32_t, int32_t) { return 1.0f; });
  { std::ofstream(path("not-a-module.sem")) << "this is text, not a library\n"; }
  { std::ofstream(path("notes.txt")) << "not audio either\n"; }
  {
    // A WAV file that declares twice the audio it holds, as a copy cut off halfway leaves it.
    const std::string whole = readText(signal);
    // Half of the file includes the whole header, so somewhat fewer than 24000 of the 48000 frames
    // remain. The row for it expects "it holds 2399", which fits any count from 23990 to 23999.
    std::ofstream(path("cut.wav"), std::ios::binary) << whole.substr(0, whole.size() / 2);
    // A header of 65535 channels, with one frame of 16-bit audio.
    std::string header = "RIFF" + le(36 + 131070, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(65535, 2) +
                         le(48000, 4) + le(48000u * 131070u, 4) + le(131070, 2) + le(16, 2) + "data" + le(131070, 4);
    std::ofstream(path("wide.wav"), std::ios::binary) << header << std::string(131070, '\0');
    header = "RIFF" + le(36 + 600, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(300, 2) + le(48000, 4) +
             le(48000u * 600u, 4) + le(600, 2) + le(16, 2) + "data" + le(600, 4);
    // One 16-bit frame of 300 channels is 600 bytes. The count is below the limit of 1024
    // channels, so the run gets as far as the size of a block: 300 times 1048576 samples.
    std::ofstream(path("300ch.wav"), std::ios::binary) << header << std::string(600, '\0');
  }
  // Has an audio file's name but is a directory, for the row that renders onto it. It is made
  // before the listing below, so it is not taken for a leftover.
  mkdirHere(path("folder.wav"));
  std::vector<std::string> args;
  for (const std::string& arg : c.args) {
    std::string a = arg;
    // Changes the first occurrence of a key and does nothing if there is none, so all keys can be
    // tried on every argument.
    auto replace = [&](const std::string& key, const std::string& value) {
      const size_t at = a.find(key);
      if (at != std::string::npos) a.replace(at, key.size(), value);
    };
    replace("{module}", nativeModule());
    replace("{fixture}", fixtureModule());
    replace("{noexports}", binary(std::string("fixture_no_exports") + kLibrarySuffix));
    replace("{dir}", dir_);
    args.push_back(a);
  }
  // After the inputs are written, so that the qvhost run in makeSignal is not affected by the
  // fault.
  if (c.fault != nullptr) setEnvironment("QV_FIXTURE_FAULT", c.fault);
  const std::vector<std::string> before = listDir();
  const Outcome run = qvhost(args);
  expectOneLineFailure(run, c.mentions);
  EXPECT_EQ(listDir().size(), before.size()) << "a file was left behind";
  EXPECT_FALSE(exists(path("out.wav")));
  EXPECT_FALSE(exists(path("out.svg")));
  // Done here because TearDown's std::remove does not delete directories on Windows, and a
  // remaining entry would keep the scratch directory from being removed.
  removeDirHere(path("folder.wav"));
}

// Each row is a command that would work but for one thing, with the part of the message that names
// it. Rows differ by platform where the system or the audio reader words the reason differently,
// as for a text file loaded as a library.
const BadInput kBadInputs[] = {
    {"missing_module", {"info", "{dir}/missing.sem"}, "cannot open '"},
    {"text_as_module", {"info", "{dir}/not-a-module.sem"}, "not-a-module.sem"},
#if defined(_WIN32)  // the loader's reason in words, not a bare number (dlerror has words)
    {"load_error_in_words", {"info", "{dir}/not-a-module.sem"}, "as a library: Bad EXE format for the file (error 193)"},
#endif
    {"library_without_exports", {"info", "{noexports}"}, "does not export getModuleProperties"},
    {"make_module_null", {"info", "{fixture}"}, "makeModule answered null", "null-make"},
    {"render_missing_input", {"render", "{module}", "{dir}/missing.wav", "{dir}/out.wav"}, "missing.wav"},
    {"render_input_not_audio", {"render", "{module}", "{dir}/notes.txt", "{dir}/out.wav"}, "notes.txt"},
    {"render_module_not_library", {"render", "{dir}/not-a-module.sem", "{dir}/in.wav", "{dir}/out.wav"}, "not-a-module.sem"},
    {"render_module_null", {"render", "{fixture}", "{dir}/in.wav", "{dir}/out.wav"}, "makeModule answered null", "null-make"},
    {"clip_not_a_number", {"render", "{module}", "{dir}/in.wav", "{dir}/out.wav", "--clip", "abc"}, "clip factor 'abc' is not a finite number"},
    {"clip_infinite", {"render", "{module}", "{dir}/in.wav", "{dir}/out.wav", "--clip", "inf"}, "'inf' is not a finite number"},
    {"block_zero", {"render", "{module}", "{dir}/in.wav", "{dir}/out.wav", "--block", "0"}, "block size '0' is not positive"},
    {"block_negative", {"render", "{module}", "{dir}/in.wav", "{dir}/out.wav", "--block", "-5"}, "block size '-5' is not positive"},
    {"block_not_integer", {"render", "{module}", "{dir}/in.wav", "{dir}/out.wav", "--block", "12.5"}, "block size '12.5' is not a whole number"},
    {"output_is_input", {"render", "{module}", "{dir}/in.wav", "{dir}/./in.wav"}, "is the input file"},
    {"clip_file_rate", {"render", "{module}", "{dir}/in.wav", "{dir}/out.wav", "--clip-file", "{dir}/clip-rate.wav"}, "sample rate 44100 Hz does not fit the input's 48000 Hz"},
    {"clip_file_length", {"render", "{module}", "{dir}/in.wav", "{dir}/out.wav", "--clip-file", "{dir}/clip-short.wav"}, "1000 frames do not fit the input's 48000"},
    {"clip_file_channels", {"render", "{module}", "{dir}/in.wav", "{dir}/out.wav", "--clip-file", "{dir}/clip-3ch.wav"}, "3 channels do not fit the input's 2"},
    {"clip_and_clip_file", {"render", "{module}", "{dir}/in.wav", "{dir}/out.wav", "--clip", "1", "--clip-file", "{dir}/clip-short.wav"}, "exclude each other"},
    {"unknown_format", {"render", "{module}", "{dir}/in.wav", "{dir}/out.wav", "--format", "mp9"}, "--format mp9"},
    {"missing_argument", {"render", "{module}", "{dir}/in.wav"}, "expected 3 arguments, got 2"},
    // The options of the mechanism that hands a command line to the Windows build are no
    // user's options.
    {"forwarding_option", {"info", "{module}", "--display-module", "x"}, "--display-module"},
    {"check_child_option", {"validate", "{module}", "--child"}, "--child"},
    {"batch_without_directory", {"render", "{module}", "{dir}/in.wav", "{dir}/in.wav", "--out-dir", "{dir}/missing"}, "is not a directory"},
    {"validate_not_library", {"validate", "{dir}/not-a-module.sem"}, "not-a-module.sem"},
    {"curve_bad_factor", {"curve", "{module}", "--k", "1,x", "{dir}/out.svg"}, "clip factor 'x'"},
    {"curve_bad_range", {"curve", "{module}", "--range", "-2", "{dir}/out.svg"}, "range '-2' is not positive"},
    {"input_cut_short", {"render", "{module}", "{dir}/cut.wav", "{dir}/out.wav"}, "the file is cut short: its header declares 48000 frames, it holds 2399"},
#if defined(_WIN32)
    {"input_65535_channels", {"render", "{module}", "{dir}/wide.wav", "{dir}/out.wav"}, "has 65535 channels; qvhost renders at most 1024"},
#else
    {"input_65535_channels", {"render", "{module}", "{dir}/wide.wav", "{dir}/out.wav"}, "Too many channels specified"},
#endif
    {"output_is_a_directory", {"render", "{module}", "{dir}/in.wav", "{dir}/folder.wav"}, "it is a directory"},
#if !defined(_WIN32)  // the Windows build writes WAV only, streamed or not
    {"stream_of_flac", {"render", "{module}", "{dir}/in.wav", "-", "--format", "flac"}, "is a stream, which takes WAV only"},
#endif
    {"block_too_large_for_channels", {"render", "{module}", "{dir}/300ch.wav", "{dir}/out.wav", "--block", "1048576"}, "choose a smaller block"},
};

// Gives each case its row's name in place of a number, so a failure names the situation and a
// filter can pick it.
INSTANTIATE_TEST_SUITE_P(Cases, QvhostBadInput, testing::ValuesIn(kBadInputs),
                         [](const testing::TestParamInfo<BadInput>& param) { return param.param.name; });

// ---- render ----

TEST_F(QvhostCli, RenderOfTheTestSignalSleepsWithoutChangingTheAudio) {
  const std::string in = makeSignal("signal.wav");
  // Float output keeps the module's samples unrounded, which the exact comparison at the end
  // relies on.
  const Outcome run = qvhost({"render", nativeModule(), in, path("out.wav"), "--clip", "4", "--format", "float"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The summary: 2 x 576000 samples; the signal's silent and steady stretches let it sleep.
  EXPECT_NE(run.out.find("1152000 samples (2 ch x 576000 frames at 48000 Hz)"), std::string::npos) << run.out;
  // The leading space matters: without it, "10 NaN samples" would match as well.
  EXPECT_NE(run.out.find(" 0 NaN samples"), std::string::npos) << run.out;
  // Turned round: the text must not occur, so at least one block slept.
  EXPECT_EQ(run.out.find(" 0 blocks slept"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("x realtime"), std::string::npos);

  const Audio input = readAudio(in);
  const Audio output = readAudio(path("out.wav"));
  EXPECT_EQ(output.info.format.encoding, "float");
  EXPECT_EQ(output.info.sampleRate, 48000);
  EXPECT_EQ(output.info.channels, 2);
  // The constant 4 is the factor given to the command, and this render runs with sleep and status
  // events off.
  const std::vector<float> expected = directRender(input.samples, 2, nullptr, 4.0f);
  // Fatal, because the loop below indexes both arrays by the length of one.
  ASSERT_EQ(output.samples.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    // Compares for equality without a tolerance and stops at the first difference, which would
    // otherwise be followed by up to a million more.
    ASSERT_EQ(output.samples[i], expected[i]) << "sample " << i;
  }
}

TEST_F(QvhostCli, RenderKeepsTheInputFormatAndIgnoresTheBlockSize) {
  const std::string in = makeSignal("signal.wav", "3");
  ASSERT_EQ(qvhost({"render", nativeModule(), in, path("a.wav"), "--clip", "2"}).status, 0);
  // 144000 frames in blocks of 17 make 8470 full blocks and a last one of 10 frames, so a short
  // final block is covered too.
  const Outcome odd = qvhost({"render", nativeModule(), in, path("b.wav"), "--clip", "2", "--block", "17"});
  ASSERT_EQ(odd.status, 0) << odd.err;
  EXPECT_NE(odd.out.find("blocks processed"), std::string::npos);
  const Audio a = readAudio(path("a.wav"));
  // No format was given, so this is the encoding of the input that qvhost made.
  EXPECT_EQ(a.info.format.encoding, "pcm24");
  EXPECT_EQ(a.info.frames, 3 * 48000);
  // Whole files are compared, headers included, not just samples.
  EXPECT_EQ(readText(path("a.wav")), readText(path("b.wav")));
  // Short options and --opt=value mean the same as the long forms.
  ASSERT_EQ(qvhost({"render", nativeModule(), in, path("short.wav"), "-c", "2", "--block=33", "-q"}).status, 0);
  EXPECT_EQ(readText(path("a.wav")), readText(path("short.wav")));
  // The pin's declared default clip factor, 0.01, when none is given: a gentle bend.
  ASSERT_EQ(qvhost({"render", nativeModule(), in, path("c.wav"), "--format", "wav:pcm16"}).status, 0);
  EXPECT_EQ(readAudio(path("c.wav")).info.format.encoding, "pcm16");
}

// A batch renders each input into the directory under its own name, as one render each would.
TEST_F(QvhostCli, RenderOfManyFilesGoesToADirectory) {
  const std::string a = makeSignal("a.wav", "1");
  // Differs from the first file in rate, channel count, encoding and length, so nothing of the
  // first render may carry over to the second. The values climb to 2.999, which a float file can
  // hold.
  const std::string b = writeAudio("b.wav", 1, 3000, 44100, "float", [](int32_t f, int32_t) { return f * 1e-3f; });
  mkdirHere(path("out"));
  const Outcome run = qvhost({"render", nativeModule(), a, b, "--out-dir", path("out"), "--clip", "3", "--quiet"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The summary of a file is printed even with --quiet, once for each input.
  EXPECT_EQ(countOf(run.out, "rendered '"), 2u) << run.out;
  for (const char* name : {"a.wav", "b.wav"}) {
    ASSERT_EQ(qvhost({"render", nativeModule(), path(name), path(std::string("single-") + name), "--clip", "3"}).status, 0);
    // Compared inside EXPECT_TRUE, so a failure prints the file's name and not two files' worth of
    // binary data.
    EXPECT_TRUE(readText(path(std::string("out/") + name)) == readText(path(std::string("single-") + name))) << name;
    // TearDown empties the scratch directory one level deep, so the outputs in the subdirectory
    // are deleted here and the directory after them.
    std::remove(path(std::string("out/") + name).c_str());
  }
  removeDirHere(path("out"));
}

TEST_F(QvhostCli, RenderTakesTheClipFactorFromAFile) {
  const int32_t frames = 20000;
  // The two channels are a radian apart, so swapped channels would show, and the peak of 1.2 lies
  // beyond full scale, which float input and output carry through.
  const std::string in = writeAudio("in.wav", 2, frames, 44100, "float", [](int32_t f, int32_t c) {
    return static_cast<float>(std::sin(f * 0.01 + c) * 1.2);
  });
  // A mono clip factor that holds, ramps and steps: steady and streaming stretches.
  const std::string clip = writeAudio("clip.wav", 1, frames, 44100, "float", [](int32_t f, int32_t) {
    // Holds 1 up to frame 4999, climbs to 7.999 at frame 11999 and then holds 8. In blocks of 256
    // the ramp starts inside block 19 (frames 4864 to 5119) and ends inside block 46 (11776 to
    // 12031), so steady and changing values also meet within a block.
    return f < 5000 ? 1.0f : f < 12000 ? 1.0f + static_cast<float>(f - 5000) / 1000.0f : 8.0f;
  });
  const Outcome run = qvhost({"render", nativeModule(), in, path("out.wav"), "--clip-file", clip, "--block", "256"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Audio input = readAudio(in);
  const Audio clipAudio = readAudio(clip);
  std::vector<float> clipStereo;
  // One mono factor serves both channels, so it is doubled into the interleaved layout
  // directRender reads.
  for (float k : clipAudio.samples) clipStereo.insert(clipStereo.end(), {k, k});
  // The constant 0 is not used, since the array is given.
  const std::vector<float> expected = directRender(input.samples, 2, &clipStereo, 0.0f);
  const Audio output = readAudio(path("out.wav"));
  ASSERT_EQ(output.samples.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(output.samples[i], expected[i]) << "sample " << i;
}

TEST_F(QvhostCli, SignalHasSilentAndSteadyStretches) {
  const Audio signal = readAudio(makeSignal("signal.wav"));
  ASSERT_EQ(signal.info.frames, 12 * 48000);
  // Turns a time into an interleaved stereo index: 6 s on channel 1 is 288000 * 2 + 1 = 576001.
  auto at = [&](double seconds, int channel) { return signal.samples[static_cast<size_t>(seconds * 48000) * 2 + static_cast<size_t>(channel)]; };
  // Points within the silent stretches, where the samples are exactly zero and not merely quiet.
  for (double t : {0.1, 4.8, 5.3, 11.0}) EXPECT_EQ(at(t, 0), 0.0f) << t;
  // Points within the steady stretch. 0.25 and -0.125 are exact in binary, so equality is fair,
  // and the different values per channel would reveal a swap.
  for (double t : {5.6, 6.0, 6.4}) {
    EXPECT_EQ(at(t, 0), 0.25f);
    EXPECT_EQ(at(t, 1), -0.125f);
  }
  float loudest = 0;
  for (float s : signal.samples) loudest = std::max(loudest, std::fabs(s));
  // Loud enough to be a real signal, yet below full scale, so the signal itself is not clipped.
  EXPECT_GT(loudest, 0.3f);
  EXPECT_LT(loudest, 1.0f);
}

// ---- output: every kind of destination ----

// An existing path keeps its kind, mode and owner, and gets the same bytes a new file would:
// standard output is a stream (no file named "-"), a read-only file is refused untouched, a
// symlink is written through, a FIFO is written as a stream, and a full device says so.
TEST_F(QvhostCli, OutputKeepsEveryExistingPathAsItIs) {
  const std::string in = makeSignal("in.wav", "1");
  const std::vector<std::string> render = {"render", nativeModule(), in};
  // Every destination gets the same input and options, so each result can be compared byte by byte
  // with the plain new file.
  auto renderTo = [&](const std::string& out) {
    std::vector<std::string> args = render;
    args.insert(args.end(), {out, "--clip", "2", "--quiet"});
    return qvhost(args);
  };
  ASSERT_EQ(renderTo(path("new.wav")).status, 0);
  const std::string expected = readText(path("new.wav"));
  // One second of stereo 24-bit audio is 288000 bytes, so this rules out an empty or stunted
  // reference, against which other broken outputs might match.
  ASSERT_GT(expected.size(), 200000u);

  const Outcome toStdout = renderTo("-");
  ASSERT_EQ(toStdout.status, 0) << toStdout.err;
  EXPECT_TRUE(toStdout.out == expected) << toStdout.out.size() << " bytes on standard output";
  // Standard output carries the audio here, and a summary mixed into it would spoil the file.
  EXPECT_NE(toStdout.err.find("rendered '"), std::string::npos) << "the summary goes to standard error";
  // Looks in the test's working directory, where a path of "-" taken literally would point.
  EXPECT_FALSE(exists("-"));

  { std::ofstream(path("locked.wav")) << "keep me"; }
#if defined(_WIN32)
  _chmod(path("locked.wav").c_str(), _S_IREAD);
#else
  chmod(path("locked.wav").c_str(), 0444);
#endif
  expectOneLineFailure(renderTo(path("locked.wav")), "is read-only, so it is left as it is");
  EXPECT_EQ(readText(path("locked.wav")), "keep me");
#if defined(_WIN32)
  // Windows does not delete a read-only file, so TearDown could not clear the directory without
  // this.
  _chmod(path("locked.wav").c_str(), _S_IREAD | _S_IWRITE);
#else
  { std::ofstream(path("shared.wav")) << "old"; }
  // A mode that is neither the usual default nor that of the other files, so its survival shows
  // that the file was written in place or had its mode restored.
  chmod(path("shared.wav").c_str(), 0640);
  // The target is relative, so it is resolved from the directory of the link, not from the working
  // directory.
  ASSERT_EQ(symlink("shared.wav", path("link.wav").c_str()), 0);
  // Points at a file that does not exist yet: writing through the link has to create made.wav and
  // leave the link alone.
  ASSERT_EQ(symlink("made.wav", path("dangling.wav").c_str()), 0);
  for (const char* out : {"shared.wav", "link.wav", "dangling.wav"}) {
    const Outcome run = renderTo(path(out));
    EXPECT_EQ(run.status, 0) << out << ": " << run.err;
  }
  struct stat info {};
  // lstat looks at the path itself and does not follow a link, which the checks for symlinks below
  // depend on.
  ASSERT_EQ(lstat(path("shared.wav").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_TRUE(readText(path("shared.wav")) == expected);
  for (const char* link : {"link.wav", "dangling.wav"}) {
    ASSERT_EQ(lstat(path(link).c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << link << " is no longer a symlink";
  }
  EXPECT_TRUE(readText(path("made.wav")) == expected);

  ASSERT_EQ(mkfifo(path("pipe.wav").c_str(), 0600), 0);
  std::string fromFifo;
  // Opening a FIFO for writing waits until someone opens it for reading, so the reader runs in its
  // own thread, started before the render. It finishes when the writer closes its end.
  std::thread listener([&] { fromFifo = readText(path("pipe.wav")); });
  const Outcome toFifo = renderTo(path("pipe.wav"));
  // Has to come before fromFifo is read, since the thread fills it.
  listener.join();
  EXPECT_EQ(toFifo.status, 0) << toFifo.err;
  ASSERT_EQ(lstat(path("pipe.wav").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_TRUE(fromFifo == expected) << fromFifo.size() << " bytes through the FIFO";

  // A device is written as it is: /dev/full refuses every write with the system's reason.
  const Outcome toFull = renderTo("/dev/full");
  expectOneLineFailure(toFull, "cannot write '/dev/full': No space left on device");
  ASSERT_EQ(stat("/dev/full", &info), 0);
  // Still a character device, so it was written to and not replaced by a regular file.
  EXPECT_TRUE(S_ISCHR(info.st_mode));
#endif
  // Nothing but the outputs themselves: no temporary file left anywhere.
  for (const std::string& name : listDir()) EXPECT_EQ(name.find(".qvhost-"), std::string::npos) << name;
}

// OUT's extension chooses the container unless --format, in any case, says otherwise; the
// channel layout and the texts of the input go into the output.
TEST_F(QvhostCli, OutputFormatFollowsTheExtensionAndKeepsLayoutAndTexts) {
  qvhost::AudioWriteOptions options;
  // Bits 0, 1, 4 and 5: front left, front right, back left and back right in WAV's channel mask,
  // one bit for each of the four channels.
  options.channelMask = 0x33;
  options.tags = {{"title", "Four corners"}};
  std::string error;
  {
    // The writer lives in a block of its own, so it is destroyed before qvhost opens the file.
    auto writer = qvhost::openAudioWriter(path("quad.wav"), AudioFormat{"wav", "pcm24"}, 48000, 4, &error, options);
    ASSERT_NE(writer, nullptr) << error;
    std::vector<float> data(4 * 4800, 0.25f);
    ASSERT_TRUE(writer->write(data.data(), 4800));
    ASSERT_TRUE(writer->finish(&error)) << error;
  }
  ASSERT_EQ(qvhost({"render", nativeModule(), path("quad.wav"), path("out.wav"), "--quiet"}).status, 0);
  const Audio out = readAudio(path("out.wav"));
  EXPECT_EQ(out.info.channelMask, 0x33u);
  // Fatal, because the next line reads the first tag.
  ASSERT_FALSE(out.info.tags.empty());
  EXPECT_EQ(out.info.tags[0].value, "Four corners");
#if defined(_WIN32)
  expectOneLineFailure(qvhost({"render", nativeModule(), path("quad.wav"), path("out.flac")}), "this build writes only wav");
#else
  ASSERT_EQ(qvhost({"render", nativeModule(), path("quad.wav"), path("out.flac"), "--quiet"}).status, 0);
  const Audio flac = readAudio(path("out.flac"));
  EXPECT_EQ(flac.info.format.container, "flac");
  bool titled = false;
  // Looks through all tags, so the title may stand at any position among those the FLAC file
  // returns.
  for (const qvhost::AudioTag& tag : flac.info.tags) titled = titled || tag.value == "Four corners";
  EXPECT_TRUE(titled);
  // Written over the FLAC file of the same name: the format, here in capitals, wins over the
  // extension.
  ASSERT_EQ(qvhost({"render", nativeModule(), path("quad.wav"), path("out.flac"), "--format", "WAV:FLOAT", "--quiet"}).status, 0);
  // A layout makes it the extensible form, which libsndfile names apart.
  EXPECT_EQ(readAudio(path("out.flac")).info.format.describe(), "wavex:float");
#endif
}

// ---- render: what the summary reports ----

// A full-scale sine reaches full scale at the default clip factor: integer output clips those
// samples, and the summary and a warning count them; float output keeps them.
TEST_F(QvhostCli, SummaryCountsTheSamplesIntegerOutputClips) {
  // 1000 Hz at 48000 Hz is 48 samples a period, so the peaks recur throughout. The second channel
  // is shifted by a radian and hits other values. Both channels make the 96000 samples the warning
  // counts.
  const std::string in = writeAudio("sine.wav", 2, 48000, 48000, "float", [](int32_t f, int32_t c) {
    return static_cast<float>(std::sin(2 * 3.14159265358979 * 1000 * f / 48000 + c));
  });
  // No factor is given to the commands below, so they use the pin's default of 0.01, as this
  // render does.
  const std::vector<float> expected = directRender(readAudio(in).samples, 2, nullptr, 0.01f);
  int64_t beyond = 0;  // what rounds past the 16-bit range, counted from the samples themselves
  double peak = 0;
  for (float y : expected) {
    // 16-bit samples run from -32768 to 32767. From 32767.5 steps upwards a value rounds to 32768,
    // one too many, while on the negative side exact full scale, -32768, still fits; hence the
    // unequal limits.
    beyond += y >= 32767.5f / 32768.0f || y < -32768.5f / 32768.0f;
    peak = std::max(peak, std::fabs(static_cast<double>(y)));
  }
  char peakText[64];
  // Has to be formatted as the summary does it, since the text is compared and not the number. A
  // peak of 0.5, for instance, gives "peak 0.5 (-6.02 dBFS)".
  std::snprintf(peakText, sizeof peakText, "peak %.6g (%.2f dBFS)", peak, 20 * std::log10(peak));
  // With nothing to clip, the checks below would prove nothing, so the test stops here.
  ASSERT_GT(beyond, 0);
  const Outcome pcm = qvhost({"render", nativeModule(), in, path("pcm.wav"), "--format", "pcm16", "--quiet"});
  ASSERT_EQ(pcm.status, 0) << pcm.err;
  EXPECT_NE(pcm.out.find(std::to_string(beyond) + " samples clipped at full scale, 0 NaN, 0 infinite"), std::string::npos) << pcm.out;
  EXPECT_NE(pcm.err.find("warning: " + std::to_string(beyond) + " of 96000 samples clipped at full scale by wav:pcm16 output"), std::string::npos) << pcm.err;
  EXPECT_NE(pcm.out.find(peakText), std::string::npos) << peakText << "\n" << pcm.out;

  const Outcome flt = qvhost({"render", nativeModule(), in, path("float.wav"), "--format", "float", "--quiet"});
  ASSERT_EQ(flt.status, 0) << flt.err;
  EXPECT_NE(flt.out.find(" 0 samples clipped"), std::string::npos) << flt.out;
  EXPECT_EQ(flt.err.find("warning"), std::string::npos) << flt.err;

  // TPDF dither: the same on every run, never more than one step from the plain rounding.
  ASSERT_EQ(qvhost({"render", nativeModule(), in, path("d1.wav"), "--format", "pcm16", "--dither", "--quiet"}).status, 0);
  ASSERT_EQ(qvhost({"render", nativeModule(), in, path("d2.wav"), "--format", "pcm16", "--dither", "--quiet"}).status, 0);
  // Equal files from two runs, so the dither must not depend on time or on a random seed.
  EXPECT_TRUE(readText(path("d1.wav")) == readText(path("d2.wav")));
  const Audio plain = readAudio(path("pcm.wav"));
  const Audio dithered = readAudio(path("d1.wav"));
  ASSERT_EQ(plain.samples.size(), dithered.samples.size());
  size_t changed = 0;
  for (size_t i = 0; i < plain.samples.size(); ++i) {
    // Both files hold multiples of 1/32768, so the scaled difference is a whole number of 16-bit
    // steps: 0 or 1 passes, 2 does not.
    const float step = std::fabs(plain.samples[i] - dithered.samples[i]) * 32768.0f;
    ASSERT_LE(step, 1.0f) << i;
    changed += step > 0;
  }
  // The limit above would also hold if no dither were applied; more than 24000 of the 96000
  // samples have to differ from plain rounding.
  EXPECT_GT(changed, plain.samples.size() / 4);
}

// Clip factors the pin does not declare are warned about, and NaN and infinite samples are
// counted whatever the output keeps of them.
TEST_F(QvhostCli, SummaryWarnsAboutClipFactorsAndNonFiniteOutput) {
  const std::string in = makeSignal("in.wav", "1");
  const Outcome zero = qvhost({"render", nativeModule(), in, path("zero.wav"), "--clip", "0", "--quiet"});
  ASSERT_EQ(zero.status, 0) << zero.err;
  EXPECT_NE(zero.err.find("warning: clip factor 0 makes every output sample NaN"), std::string::npos) << zero.err;
  // All samples of the second, 48000 frames on two channels, are counted before the integer format
  // turns them into 0.
  EXPECT_NE(zero.err.find("96000 of 96000 samples were NaN, written as 0 by wav:pcm24 output"), std::string::npos) << zero.err;
  EXPECT_NE(zero.out.find("96000 NaN, 0 infinite"), std::string::npos) << zero.out;

  const Outcome wide = qvhost({"render", nativeModule(), in, path("wide.wav"), "--clip", "500", "--quiet"});
  // A factor outside the declared range is a warning and not an error: the run still succeeds and
  // writes its file.
  ASSERT_EQ(wide.status, 0) << wide.err;
  EXPECT_NE(wide.err.find("warning: clip factor 500 lies outside the range the pin declares (0.01 to 100)"), std::string::npos) << wide.err;
  const Outcome inRange = qvhost({"render", nativeModule(), in, path("ok.wav"), "--clip", "4", "--quiet"});
  // The counterpart: a factor within the range brings no warning at all.
  EXPECT_EQ(inRange.err.find("warning"), std::string::npos) << inRange.err;

  // The fixture multiplies: 1e30 by 1e30 overflows to infinity.
  const std::string loud = writeAudio("loud.wav", 1, 1000, 48000, "float", [](int32_t f, int32_t) {
    return f % 2 == 0 ? 1e30f : 0.5f;
  });
  const Outcome inf = qvhost({"render", fixtureModule(), loud, path("inf.wav"), "--clip", "1e30", "--format", "float", "--quiet"});
  ASSERT_EQ(inf.status, 0) << inf.err;
  EXPECT_NE(inf.out.find("0 NaN, 500 infinite"), std::string::npos) << inf.out;
  EXPECT_NE(inf.err.find("500 of 1000 samples are infinite"), std::string::npos) << inf.err;
}

// A module that crashes mid-render is named with its block, and leaves no file behind.
TEST_F(QvhostCli, RenderReportsTheBlockAModuleCrashedIn) {
  // The level rises at frame 5500. In blocks of 1000, counted from 0, that is the middle of block
  // 5, frames 5000 to 5999, so the message has to name that block and not the frame.
  const std::string in = writeAudio("in.wav", 1, 10000, 48000, "float", [](int32_t f, int32_t) {
    return f < 5500 ? 0.25f : 2.0f;
  });
  // Set before the listing and the run but after the input is written.
  setEnvironment("QV_FIXTURE_FAULT", "crash-on-loud");
  const std::vector<std::string> before = listDir();
  const Outcome run = qvhost({"render", fixtureModule(), in, path("out.wav"), "--block", "1000", "--quiet"});
  EXPECT_EQ(countOf(run.err, "\n"), 1u) << run.err;
  // Exactly 1, the program's own failure status: the crash of the module must not become a crash
  // of qvhost, which would show as -1.
  EXPECT_EQ(run.status, 1);
#if defined(_WIN32)
  const std::string cause = "EXCEPTION_ACCESS_VIOLATION";
#else
  const std::string cause = "SIGSEGV";
#endif
  EXPECT_NE(run.err.find("the module crashed in block 5 (" + cause + "); the block holds frames 5000 to 5999"),
            std::string::npos) << run.err;
  // Compares the names and not just their number, so a file swapped for another would be noticed.
  EXPECT_EQ(listDir(), before) << "a file was left behind";
}

#if !defined(_WIN32)
// The Windows module, run for real under wine through the bridge, renders what the Linux build
// of the same sources renders, bit for bit.
TEST_F(QvhostCli, BridgedRenderOfTheWindowsModuleEqualsTheNativeRender) {
  const std::string in = makeSignal("signal.wav");
  // Integer division makes steps: 0.5 for 4000 frames, then 1.5 and so on up to 7.5, repeating
  // after 32000 frames.
  const std::string clip = writeAudio("clip.wav", 1, 12 * 48000, 48000, "float", [](int32_t f, int32_t) {
    return 0.5f + static_cast<float>((f / 4000) % 8);
  });
  // Two runs, a constant factor with float output and a factor from a file with the input's own
  // format and small blocks. The second overwrites the files of the first.
  for (const std::vector<std::string>& extra : std::vector<std::vector<std::string>>{{"--clip", "4", "--format", "float"}, {"--clip-file", clip, "--block", "100"}}) {
    std::vector<std::string> native = {"render", binary("Quorvantine.so"), in, path("native.wav")};
    std::vector<std::string> bridged = {"render", binary("Quorvantine.sem"), in, path("bridged.wav")};
    native.insert(native.end(), extra.begin(), extra.end());
    bridged.insert(bridged.end(), extra.begin(), extra.end());
    const Outcome a = qvhost(native);
    const Outcome b = qvhost(bridged);
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    const std::string nativeFile = readText(path("native.wav"));
    // Twelve seconds of stereo take 3456000 bytes even at 24 bits, so two empty or broken files
    // cannot pass as equal.
    EXPECT_GT(nativeFile.size(), 1000000u);
    EXPECT_TRUE(nativeFile == readText(path("bridged.wav"))) << extra[0];
    // Same counts on both sides: the same host runs both modules.
    auto counts = [](const std::string& summary) {
      // Cuts the summary from "samples (" to the NaN count. That leaves out the parts that differ
      // between the two runs by nature, such as the output's name and the speed.
      const size_t from = summary.find("samples (");
      return summary.substr(from, summary.find(" NaN samples") - from);
    };
    EXPECT_EQ(counts(a.out), counts(b.out))
        << a.out << b.out;
  }
}

TEST_F(QvhostCli, WindowsModuleIsDescribedAndValidatedUnderWine) {
  const Outcome info = qvhost({"info", binary("Quorvantine.sem")});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("layer version  2230"), std::string::npos);
  EXPECT_NE(info.out.find("file version   " QV_EXPECTED_VERSION ".0"), std::string::npos) << info.out;
  const Outcome validate = qvhost({"validate", binary("Quorvantine.sem"), "--check", "pins,sleep"});
  EXPECT_EQ(validate.status, 0) << validate.out << validate.err;
  // The number is that of the checks named with --check, not of all there are.
  EXPECT_NE(validate.out.find("all 2 checks passed"), std::string::npos) << validate.out;
}
#endif

// ---- curve ----

TEST_F(QvhostCli, CurveDrawsOneLabelledLinePerClipFactor) {
  const Outcome run = qvhost({"curve", nativeModule(), "--k", "0.5,2,-4", "--range", "3", path("curve.svg")});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string svg = readText(path("curve.svg"));
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_NE(svg.find("</svg>"), std::string::npos);
  // A path element stands for a curve and for nothing else in the drawing, so counting them counts
  // curves.
  EXPECT_EQ(countOf(svg, "<path "), 3u);
  // The angle brackets make each text the whole content of an element: ">3<" is not satisfied by
  // the label -3.
  for (const char* text : {">k = 0.5<", ">k = 2<", ">k = -4<", ">input sample<", ">output sample<", ">-3<", ">3<"}) {
    EXPECT_NE(svg.find(text), std::string::npos) << text;
  }
  // Reference lines at full scale and at unity gain, named in the legend.
  EXPECT_EQ(countOf(svg, "<line class=\"reference\""), 3u);
  for (const char* text : {">full scale (+1)<", ">full scale (-1)<", ">unity gain (out = in)<"}) {
    EXPECT_NE(svg.find(text), std::string::npos) << text;
  }
  // The line tells the range as it was used: one number, 3, gives an interval symmetric around
  // zero.
  EXPECT_NE(run.out.find(": 3 curves over [-3, 3]"), std::string::npos) << run.out;
  // A colour of its own for every curve, however many; one curve is "1 curve".
  const Outcome many = qvhost({"curve", nativeModule(), "--k", "1,2,3,4,5,6,7,8,9,10,11,12,13,14", path("many.svg")});
  ASSERT_EQ(many.status, 0) << many.err;
  const std::string manySvg = readText(path("many.svg"));
  std::vector<std::string> colours;
  for (size_t at = manySvg.find("<path "); at != std::string::npos; at = manySvg.find("<path ", at + 1)) {
    // Skips the 8 characters of stroke=" to the start of the colour, which ends at the next
    // quotation mark.
    const size_t from = manySvg.find("stroke=\"", at) + 8;
    colours.push_back(manySvg.substr(from, manySvg.find('"', from) - from));
  }
  // A missing path would otherwise make it easier for the remaining colours to be distinct.
  ASSERT_EQ(colours.size(), 14u);
  // std::unique compares neighbours only, so equal colours have to be brought together first. It
  // returns the end when it removed nothing.
  std::sort(colours.begin(), colours.end());
  EXPECT_EQ(std::unique(colours.begin(), colours.end()), colours.end()) << "two curves share a colour";
  const Outcome one = qvhost({"curve", nativeModule(), "--k", "2", path("one.svg")});
  EXPECT_NE(one.out.find(": 1 curve over"), std::string::npos) << one.out;
  // k = 0 gives NaN everywhere: a legend entry that says so, and no line.
  ASSERT_EQ(qvhost({"curve", nativeModule(), "--k", "0,1", path("zero.svg")}).status, 0);
  const std::string zero = readText(path("zero.svg"));
  // Two factors but one path: k = 1 is drawn, k = 0 has no finite point to draw.
  EXPECT_EQ(countOf(zero, "<path "), 1u);
  EXPECT_NE(zero.find("k = 0 (no finite output)"), std::string::npos);
}

// ---- validate ----

TEST_F(QvhostCli, ValidatePassesTheModuleAndAFaultlessFixture) {
  const Outcome list = qvhost({"validate", "--list"});
  // The list prints one line per check, so its newlines give the number of checks and the test
  // keeps up when one is added.
  const size_t checks = countOf(list.out, "\n");
  ASSERT_GT(checks, 0u);
  // The fixture misbehaves on request through QV_FIXTURE_FAULT, which is not set here, so it has
  // to pass like the real module. That makes the failures in the tests below attributable to the
  // fault.
  for (const std::string& module : {nativeModule(), fixtureModule()}) {
    const Outcome run = qvhost({"validate", module});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("FAIL"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("validate: all " + std::to_string(checks) + " checks passed"), std::string::npos) << run.out;
    // The line break before PASS counts result lines and not the word elsewhere in the report.
    EXPECT_EQ(countOf(run.out, "\nPASS  "), checks) << run.out;
  }
}

struct Fault {
  // The value QV_FIXTURE_FAULT gets for the run.
  const char* fault;
  // The check that has to fail, by the name the report prints.
  const char* failingCheck;
  // Part of the reason on that check's line; several possibilities are separated by "|".
  const char* detail;
};

// Each case starts from a fresh scratch directory and sets its own fault, which TearDown removes.
class QvhostValidateFault : public QvhostCli, public testing::WithParamInterface<Fault> {};

// Each deliberate fault fails the check that looks for it, the run reports failure and exits
// non-zero, and the report never claims that everything passed.
TEST_P(QvhostValidateFault, IsReportedAsAFailure) {
  const Fault& f = GetParam();
  setEnvironment("QV_FIXTURE_FAULT", f.fault);
  // Runs all checks and not just the one concerned, with a limit of 20 seconds on a check.
  const Outcome run = qvhost({"validate", fixtureModule(), "--timeout", "20"});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_EQ(run.out.find("checks passed"), std::string::npos);
  EXPECT_NE(run.out.find("checks FAILED"), std::string::npos) << run.out;
  const std::string line = std::string("FAIL  ") + f.failingCheck;
  const size_t at = run.out.find(line);
  ASSERT_NE(at, std::string::npos) << run.out;
  // From the match to the end of its line, so the detail has to be in the report of this check and
  // not in that of another.
  const std::string reported = run.out.substr(at, run.out.find('\n', at) - at);
  // A detail may name alternatives, "a|b": a crash shows as a signal, or as the report of a
  // sanitizer that caught it in the child.
  bool found = false;
  std::stringstream alternatives(f.detail);
  // Splits at "|": "crashed|DEADLYSIGNAL" is tried as two texts, of which one has to occur. A
  // detail without the sign is tried as a whole.
  for (std::string alternative; std::getline(alternatives, alternative, '|');) {
    found = found || reported.find(alternative) != std::string::npos;
  }
  EXPECT_TRUE(found) << reported;
}

// One fault, the check meant to catch it and the words of its report. A check may appear in
// several rows, as basic-processing does, with a different detail for each way to fail.
const Fault kFaults[] = {
    {"overrun", "basic-processing", "a guard sample around the output was written"},
    {"unwritten", "basic-processing", "not written"},
    {"modify-input", "basic-processing", "input buffer 0 was changed"},
    {"nan", "basic-processing", "for finite inputs"},
    {"crash", "basic-processing", "crashed|DEADLYSIGNAL"},
    {"block-dependent", "block-sizes", "block size 1"},
    {"sleep-streaming", "sleep", "asked to sleep while an input streams"},
    {"steady-output", "status-events", "output reported steady, but it changes"},
    {"flush-to-zero", "fp-state", "the process entry returned with MXCSR"},
    {"x87-precision", "fp-state", "the process entry returned with x87 control word"},
    {"leak-pin", "memory", "make/open/process/close cycles"},
    {"print", "silence", "bytes to standard output: \"block of"},
    {"sleep-early", "sleep-timing", "before one block size"},
    {"sleep-before-output", "sleep-timing", "asked to sleep before writing its output"},
    {"every-event-is-status", "other-events", "an event of type 1 (value 0) called the host"},
    {"stale-buffer", "moved-buffers", "with moving buffers|no longer its own"},
    {"negative-count", "empty-counts", "process(0, 0) while streaming wrote to the output buffer"},
    {"slow-denormals", "denormal-cost", "subnormal blocks cost"},
    {"one-change-sticks", "one-change", "the one change did not decay"},
    {"needless-process-changed", "process-changed", "but processEntry did not change"},
    {"clears-records", "records", "wrote the reserved word 7"},
};

INSTANTIATE_TEST_SUITE_P(Faults, QvhostValidateFault, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<Fault>& param) {
                           std::string name = param.param.fault;
                           for (char& c : name) {
                             // GoogleTest allows letters, digits and underscores in a case name,
                             // so flush-to-zero becomes flush_to_zero.
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

#if defined(_WIN32)
// A module built against the compiler's runtime DLLs loads on the developer's machine only: the
// file check names the DLL before anything is loaded, and the run fails.
TEST_F(QvhostCli, ValidateFailsAModuleThatImportsTheCompilersRuntime) {
  // Two checks are asked for, but the assertions look at the one named file, whose result does not
  // depend on loading the library.
  const Outcome run = qvhost({"validate", binary("fixture_runtime_import.dll"), "--check", "file,description"});
  EXPECT_NE(run.status, 0) << run.out << run.err;
  // The space after the name makes it the whole name of the check.
  const size_t at = run.out.find("FAIL  file ");
  ASSERT_NE(at, std::string::npos) << run.out;
  const std::string line = run.out.substr(at, run.out.find('\n', at) - at);
  EXPECT_NE(line.find("which a stock Windows does not have"), std::string::npos) << line;
  // Which of the two runtime libraries is named first depends on the build, so either will do.
  EXPECT_TRUE(line.find("libstdc++") != std::string::npos || line.find("libgcc") != std::string::npos) << line;
}
#endif

TEST_F(QvhostCli, ValidateReportsAHangingCheckAndGoesOn) {
  setEnvironment("QV_FIXTURE_FAULT", "hang");
  // The check that hangs comes second and the limit is 3 seconds, so the test ends soon and the
  // first result has to be kept.
  const Outcome run = qvhost({"validate", fixtureModule(), "--check", "description,basic-processing", "--timeout", "3"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("PASS  description"), std::string::npos) << run.out;
  // The report names the block the module was in and repeats the limit given with --timeout.
  EXPECT_NE(run.out.find("FAIL  basic-processing     the module hung in block 0 (stopped after 3 s)"), std::string::npos)
      << run.out;
  // A hang counts as one failed check among those that were asked for; it does not end the run
  // without a summary.
  EXPECT_NE(run.out.find("validate: 1 of 2 checks FAILED"), std::string::npos) << run.out;
}

// ---- compare ----

struct Comparison {
  // Used as the case's name in GoogleTest, so letters, digits and underscores.
  const char* name;
  const char* candidate;  // a fixture library, by its base name
  const char* fault;      // QV_FIXTURE_FAULT for the run: the built-in faults ignore it
  // The exact exit status: 0 when the two agree, 1 for a difference as well as for a candidate
  // that crashes.
  int status;
  // Text to look for in the report, with alternatives separated by "|" as in the validate table.
  const char* detail;
};

// One pair of libraries per case, in a scratch directory of its own.
class QvhostCompare : public QvhostCli, public testing::WithParamInterface<Comparison> {};

// Against the faultless fixture: an identical build agrees; one flipped output bit, fused
// arithmetic and one more host call are each named with both sides' values; a candidate that
// crashes fails the comparison.
TEST_P(QvhostCompare, NamesTheFirstDifference) {
  const Comparison& c = GetParam();
  if (c.fault != nullptr) setEnvironment("QV_FIXTURE_FAULT", c.fault);
  // The variable reaches every library the run loads. For a case with a fault the reference is
  // therefore fixture_last_bit, which ignores it, so that in candidate_crashes the candidate alone
  // goes down.
  const std::string reference = c.fault != nullptr ? "fixture_last_bit" : "fixture_module";
  const Outcome run = qvhost({"compare", binary(reference + kLibrarySuffix), binary(std::string(c.candidate) + kLibrarySuffix)});
  EXPECT_EQ(run.status, c.status) << run.out << run.err;
  bool found = false;
  std::stringstream alternatives(c.detail);
  for (std::string alternative; std::getline(alternatives, alternative, '|');) {
    // Searches both streams together, since a difference may be reported on one and a crash on the
    // other.
    found = found || (run.out + run.err).find(alternative) != std::string::npos;
  }
  EXPECT_TRUE(found) << run.out << run.err;
}

// The one_output_bit row spells out the place and both values: 0xB4E2681E and 0xB4E2681F differ in
// the lowest bit, so the comparison has to be of bits and without tolerance. The fused_arithmetic
// row leaves the values open.
const Comparison kComparisons[] = {
    {"same_build", "fixture_module", nullptr, 0, "agree in"},
    {"one_output_bit", "fixture_last_bit", nullptr, 1,
     "scenario material-block-1-offset-0: block 1000 (offset 0, 1 samples), sample 0: reference 0xB4E2681E "
     "(-4.21715356e-07), candidate 0xB4E2681F"},
    {"fused_arithmetic", "fixture_fused", nullptr, 1, ", sample 0: reference 0x"},
    {"one_more_host_call", "fixture_extra_call", nullptr, 1,
     "the candidate host call HOST_SAMPLE_CLOCK(3) index 0 value 0 ptr 0 during open"},
    {"candidate_crashes", "fixture_module", "crash", 1, "tracing the candidate '"},
};

// Names the cases after their rows, as for the bad input table.
INSTANTIATE_TEST_SUITE_P(Cases, QvhostCompare, testing::ValuesIn(kComparisons),
                         [](const testing::TestParamInfo<Comparison>& param) { return param.param.name; });

}  // namespace
