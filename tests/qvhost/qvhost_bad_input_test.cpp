// Every command given a bad module, file, option or value: one line that says what is wrong, a
// failing status, and no file left behind.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/qvhost/qvhost_cli_harness.h"

namespace qvcli {
namespace {

// One row of the table below. It is an aggregate, so a row may stop after mentions and take a null
// fault and a status of 0. In args the test body replaces {module}, {fixture}, {noexports}, {dir},
// {suffix} and {runtimeimport}; text without one of these reaches the command as it stands.
struct BadInput {
  const char* name;
  std::vector<std::string> args;  // {module}, {in}, {out}, {dir} stand for paths of the test
  // A fragment looked for anywhere in standard error, so a row can leave out the parts of the
  // message that vary, such as the directory of the run.
  const char* mentions;
  const char* fault = nullptr;    // QV_FIXTURE_FAULT for the run
  int status = 0;                 // the exit status where it is fixed (2: a misuse); 0: any failure
};

// SetUp names the directory after the test and its row, so each row works in a directory of its
// own and cannot see what another row left.
class QvhostBadInput : public QvhostCli, public testing::WithParamInterface<BadInput> {};

// Every row makes the whole set of files, whether it uses them or not, then fills in its
// arguments, lists the directory, runs the command and lists the directory again. A new bad file
// therefore has to be made before the first listing, or it would count as left behind.
TEST_P(QvhostBadInput, FailsWithOneLineAndLeavesNoFile) {
  const BadInput& c = GetParam();
  // The good input that the clip files are measured against: the expected messages take it to have
  // 48000 frames at 48000 Hz in 2 channels.
  const std::string signal = makeSignal("in.wav", "1");
  // The factor 1 lies inside the pin's range and the frame count equals the input's, so the rate
  // of 44100 Hz is what the command has to object to.
  writeAudio("clip-rate.wav", 1, 48000, 44100, "float", [](int32_t, int32_t) { return 1.0f; });
  // The rate fits here and the length does not: 1000 frames against the input's 48000.
  writeAudio("clip-short.wav", 1, 1000, 48000, "float", [](int32_t, int32_t) { return 1.0f; });
  // Rate and length both fit, which leaves the 3 channels against the input's 2.
  writeAudio("clip-3ch.wav", 3, 48000, 48000, "float", [](int32_t, int32_t) { return 1.0f; });
  // A clip factor that drops to 0 for one frame, late in the file.
  writeAudio("clip-zero.wav", 1, 48000, 48000, "float", [](int32_t f, int32_t) { return f == 40000 ? 0.0f : 2.0f; });
  {
    std::ofstream(path("bp-syntax.txt")) << "# time value\n0 2\n0.5 two\n";
    std::ofstream(path("bp-back.txt")) << "0 2\n0.5 4\n0.25 8\n";
    std::ofstream(path("bp-range.txt")) << "0 2\n\n0.5, 500\n";
    // Comments and blank lines alone parse without a syntax error, so this reaches the separate
    // complaint that the file holds no breakpoints.
    std::ofstream(path("bp-empty.txt")) << "# nothing but a comment\n\n";
    // Both ends pass for a pin without a range; halfway between them the value is exactly 0.
    std::ofstream(path("bp-cross.txt")) << "0 -1\n1 1\n";
  }
  { std::ofstream(path("not-a-module.sem")) << "this is text, not a library\n"; }
  { std::ofstream(path("empty.sem")); }
  { std::ofstream(path("short.sem"), std::ios::binary) << "\x7F" "ELF"; }
  {
    // The fixture as a 64-bit library of its format claims to be: PE32+ magic, or ELF class 64.
    std::string library = readText(fixtureModule());
#if defined(_WIN32)
    // The 32-bit offset of the PE signature is stored little-endian at 0x3C, and its low two bytes
    // are read here. Adding 24 skips the 4-byte signature and the 20-byte COFF header, up to the
    // optional header's magic: an offset of 0xF8 gives 248 + 24 = 272.
    const size_t magic = static_cast<unsigned char>(library[0x3C]) + 256u * static_cast<unsigned char>(library[0x3D]) + 24;
    // Stored low byte first, as 0B 02. Nothing else in the image changes, so the magic alone makes
    // the claim.
    library.replace(magic, 2, le(0x20B, 2));
#else
    // Byte 4 follows the four magic bytes of an ELF file and holds its class, where 2 means
    // 64-bit. The rest of the file stays as built.
    library[4] = 2;
#endif
    // The platform's own suffix is kept, and the rows reach the file through {suffix}, so the name
    // gives no ground for refusing it.
    std::ofstream(path(std::string("wide") + kLibrarySuffix), std::ios::binary) << library;
    // Its headers alone: a library whose sections are cut off, which only the loader can refuse.
    std::ofstream(path(std::string("headers-only") + kLibrarySuffix), std::ios::binary) << readText(fixtureModule()).substr(0, 1024);
  }
  // A directory with a module's name: it exists, so the command has to say what it is instead of
  // reporting a missing file.
  mkdirHere(path("folder.sem"));
  { std::ofstream(path("notes.txt")) << "not audio either\n"; }
  {
    // A WAV file that declares twice the audio it holds, as a copy cut off halfway leaves it.
    const std::string whole = readText(signal);
    // The half that is kept includes the whole header, so less than half of the audio is left:
    // 23993 of the 48000 frames, not 24000. The row with --strict expects these numbers, so a
    // change to the signal's length or sample format changes its message.
    std::ofstream(path("cut.wav"), std::ios::binary) << whole.substr(0, whole.size() / 2);
    // A header of 65535 channels, with one frame of 8-bit audio.
    std::string header = "RIFF" + le(36 + 65535 + 1, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(65535, 2) +
                         le(48000, 4) + le(48000u * 65535u, 4) + le(65535, 2) + le(8, 2) + "data" + le(65535, 4);
    // The data chunk has an odd length, 65535 bytes, and RIFF pads such a chunk to an even one.
    // That is why 65536 bytes are written and why the RIFF size has the extra 1. The byte 0x80 is
    // silence in unsigned 8-bit audio.
    std::ofstream(path("wide.wav"), std::ios::binary) << header << std::string(65536, '\x80');
    // A header that claims 4 GHz: more than a signed 32-bit number holds.
    header = "RIFF" + le(36 + 200, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(4000000000u, 4) +
             le(0, 4) + le(2, 2) + le(16, 2) + "data" + le(200, 4);
    // This one is passed as a clip file, while 4ghz.wav below is passed as the input, so the large
    // rate is tried on both paths. The expected text has the full 4000000000, which a rate
    // squeezed into a signed 32-bit number could not print.
    std::ofstream(path("ghz.wav"), std::ios::binary) << header << std::string(200, '\0');
    // One frame of 300 channels at 2 bytes each makes the 600 bytes. 300 channels stay under the
    // limit of 1024 that wide.wav breaks, so with a block of 1048576 frames it is the block size
    // that gets refused.
    header = "RIFF" + le(36 + 600, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(300, 2) + le(48000, 4) +
             le(48000u * 600u, 4) + le(600, 2) + le(16, 2) + "data" + le(600, 4);
    std::ofstream(path("300ch.wav"), std::ios::binary) << header << std::string(600, '\0');
    // Headers that lie: a sample rate of 4 GHz, two format chunks that disagree, and a data size
    // of 0 with audio after it.
    auto fmt = [](uint32_t rate, uint16_t channels) {
      // A whole format chunk of 24 bytes: 8 of chunk header and 16 of content. The byte rate is
      // worked out in unsigned 32-bit arithmetic and wraps for large rates: 4000000000 * 2 gives
      // 3705032704.
      return "fmt " + le(16, 4) + le(1, 2) + le(channels, 2) + le(rate, 4) + le(rate * 2u * channels, 4) +
             le(2u * channels, 2) + le(16, 2);
    };
    // 4000 bytes are 2000 frames of 16-bit mono, or 1000 frames if read as stereo.
    const std::string audio(4000, '\x10');
    // The 36 in the RIFF size is made of 4 bytes for WAVE, 24 for the format chunk and 8 for the
    // data chunk's header.
    std::ofstream(path("4ghz.wav"), std::ios::binary) << "RIFF" << le(36 + 4000, 4) << "WAVE" << fmt(4000000000u, 1)
                                                      << "data" << le(4000, 4) << audio;
    // The second format chunk adds 24 to the RIFF size, hence 60. The first chunk starts at byte
    // 12 and the second at 12 + 24 = 36, the two positions that the expected message names.
    std::ofstream(path("two-formats.wav"), std::ios::binary) << "RIFF" << le(60 + 4000, 4) << "WAVE" << fmt(48000, 1)
                                                             << fmt(44100, 2) << "data" << le(4000, 4) << audio;
    // The RIFF size still covers the 4000 bytes and only the data chunk denies them. The row
    // passes --strict, which makes an error of what the message describes as reading on to the end
    // of the file.
    std::ofstream(path("zero-size.wav"), std::ios::binary) << "RIFF" << le(36 + 4000, 4) << "WAVE" << fmt(48000, 1)
                                                           << "data" << le(0, 4) << audio;
  }
  // This serves as an output path that is a directory, and as a folder within the path of a second
  // batch input. It has to exist before the first listing.
  mkdirHere(path("folder.wav"));
  std::vector<std::string> args;
  for (const std::string& arg : c.args) {
    std::string a = arg;
    // Puts a value in place of the first occurrence of a key and does nothing where the key is
    // absent. An argument may combine different keys, as {dir}/wide{suffix} does, but a key used
    // twice in one argument would be replaced only once.
    auto replace = [&](const std::string& key, const std::string& value) {
      const size_t at = a.find(key);
      if (at != std::string::npos) a.replace(at, key.size(), value);
    };
    replace("{module}", nativeModule());
    replace("{fixture}", fixtureModule());
    // Stands for a library that loads and yet lacks getModuleProperties, so the failure comes
    // after loading.
    replace("{noexports}", binary(std::string("fixture_no_exports") + kLibrarySuffix));
    replace("{dir}", dir_);
    replace("{suffix}", kLibrarySuffix);
    // The path is put together on every platform although the row that uses it is built for
    // Windows only. This merely makes a string, so the file need not exist elsewhere.
    replace("{runtimeimport}", binary("fixture_runtime_import.dll"));
    args.push_back(a);
  }
  // Set in the test's own process before the command starts. TearDown removes it again, or the
  // fault would carry over into the next row.
  if (c.fault != nullptr) setEnvironment("QV_FIXTURE_FAULT", c.fault);
  // Taken after all the setup and right before the run. The harness deletes its captures of
  // standard output and error before it returns, so they do not disturb the comparison.
  const std::vector<std::string> before = listDir();
  const Outcome run = qvhost(args);
  expectOneLineFailure(run, c.mentions);
  // Rows that leave status at 0 accept any failure here; the check above has already refused
  // success, a crash and a hang.
  if (c.status != 0) {
    EXPECT_EQ(run.status, c.status) << run.err;
  }
  // Only the number of entries is compared. That catches a temporary file with an unknown name as
  // well as an output directory made too early, such as {dir}/batch when the clip factor is
  // refused.
  EXPECT_EQ(listDir().size(), before.size()) << "a file was left behind";
  EXPECT_FALSE(exists(path("out.wav")));
  EXPECT_FALSE(exists(path("out.svg")));
  // TearDown deletes entries with std::remove, which does not delete directories on Windows. Left
  // in place, they would keep the test's own directory from being removed.
  removeDirHere(path("folder.wav"));
  removeDirHere(path("folder.sem"));
}

// Some expected numbers follow from the files above. The line from -1 at 0 s to 1 at 1 s crosses 0
// at 0.5 s, which is frame 24000 at 48000 Hz, and frame 40000 is 40000 / 48000 = 0.833333 s. As a
// 32-bit float 1e39 becomes infinite, since the largest finite value is about 3.4e38, and 1e-50
// becomes 0. A change to the pin's range or the test signal has to be carried into these texts.
const BadInput kBadInputs[] = {
    {"missing_module", {"info", "{dir}/missing.sem"}, "cannot open '"},
    {"text_as_module", {"info", "{dir}/not-a-module.sem"}, "not-a-module.sem' is not a module library: it is text"},
    {"empty_as_module", {"compare", "{module}", "{dir}/empty.sem"}, "empty.sem' is not a module library: it is empty"},
    {"directory_as_module", {"compare", "{dir}/folder.sem", "{module}"}, "folder.sem' is not a module library: it is a directory"},
    {"directory_to_info", {"info", "{dir}/folder.sem"}, "folder.sem' is not a module library: it is a directory"},
    {"empty_to_info", {"info", "{dir}/empty.sem"}, "empty.sem' is not a module library: it is empty"},
    {"text_to_compare", {"compare", "{module}", "{dir}/not-a-module.sem"}, "not-a-module.sem' is not a module library: it is text"},
    {"short_to_validate", {"validate", "{dir}/short.sem"}, "short.sem' is not a module library: it is 4 bytes long, too short"},
    {"wide_to_validate", {"validate", "{dir}/wide{suffix}"}, "is not a module library: it is a 64-bit library"},
    {"wide_to_compare", {"compare", "{module}", "{dir}/wide{suffix}"}, "is not a module library: it is a 64-bit library"},
    {"missing_to_compare", {"compare", "{module}", "{dir}/missing.sem"}, "cannot open '"},
    {"cut_short_to_info", {"info", "{dir}/headers-only{suffix}"}, "' is not a module library: it is cut short: its headers describe"},
#if defined(_WIN32)  // the loader's reason in words, not a bare number (dlerror has words)
    {"load_error_in_words", {"info", "{runtimeimport}"}, "as a library: Module not found (error 126)"},
#endif
    {"library_without_exports", {"info", "{noexports}"}, "does not export getModuleProperties"},
    {"make_module_null", {"info", "{fixture}"}, "makeModule answered null", "null-make"},
    {"render_missing_input", {"render", "{module}", "{dir}/missing.wav", "{dir}/out.wav"}, "missing.wav"},
    {"render_input_not_audio", {"render", "{module}", "{dir}/notes.txt", "{dir}/out.wav"}, "notes.txt"},
    {"render_module_not_library", {"render", "{dir}/not-a-module.sem", "{dir}/in.wav", "{dir}/out.wav"}, "not-a-module.sem"},
    {"render_module_null", {"render", "{fixture}", "{dir}/in.wav", "{dir}/out.wav"}, "makeModule answered null", "null-make"},
    // Clip factors that leave the pin's range or make every output sample NaN, and texts that
    // are no number, are a misuse unless --allow-any-clip asks for them; the line names the range.
    {"clip_not_a_number", {"render", "{module}", "{dir}/in.wav", "{dir}/out.wav", "--clip", "abc"},
     "clip factor 'abc' is not a number; give one in the range the pin declares (0.01 to 100)", nullptr, 2},
    {"clip_empty", {"render", "{module}", "{dir}/in.wav", "{dir}/out.wav", "--clip", ""},
     "clip factor '' is not a number; give one in the range the pin declares (0.01 to 100)", nullptr, 2},
    {"clip_zero", {"render", "{module}", "{dir}/in.wav", "{dir}/out.wav", "--clip", "0"},
     "clip factor '0' lies outside the range the pin declares (0.01 to 100) and makes every output sample NaN; --allow-any-clip", nullptr, 2},
    {"clip_infinite", {"render", "{module}", "{dir}/in.wav", "{dir}/out.wav", "--clip", "inf"}, "'inf' lies outside the range the pin declares (0.01 to 100) and makes", nullptr, 2},
    {"clip_nan", {"render", "{module}", "{dir}/in.wav", "{dir}/out.wav", "--clip", "nan"}, "'nan' lies outside the range the pin declares (0.01 to 100) and makes", nullptr, 2},
    {"clip_infinite_as_float", {"render", "{module}", "{dir}/in.wav", "{dir}/out.wav", "-c", "1e39"},
     "clip factor '1e39' (infinite as a 32-bit sample) lies outside the range the pin declares (0.01 to 100) and makes", nullptr, 2},
    {"clip_zero_as_float", {"render", "{module}", "{dir}/in.wav", "{dir}/out.wav", "-c", "1e-50"}, "'1e-50' (0 as a 32-bit sample) lies outside", nullptr, 2},
    {"clip_above_range", {"render", "{module}", "{dir}/in.wav", "{dir}/out.wav", "--clip=100.5"},
     "clip factor '100.5' lies outside the range the pin declares (0.01 to 100); --allow-any-clip renders with it all the same", nullptr, 2},
    {"clip_negative", {"render", "{module}", "{dir}/in.wav", "{dir}/out.wav", "--clip", "-4"}, "'-4' lies outside the range the pin declares", nullptr, 2},
    {"clip_in_a_batch", {"render", "{module}", "{dir}/in.wav", "--out-dir", "{dir}/batch", "--clip", "0"}, "clip factor '0' lies outside", nullptr, 2},
    {"clip_file_sample_zero", {"render", "{module}", "{dir}/in.wav", "{dir}/out.wav", "--clip-file", "{dir}/clip-zero.wav"},
     "clip-zero.wav': clip factor 0 at frame 40000 (0.833333 s) lies outside the range the pin declares (0.01 to 100)", nullptr, 2},
    {"breakpoint_not_a_pair", {"render", "{module}", "{dir}/in.wav", "{dir}/out.wav", "--clip-file", "{dir}/bp-syntax.txt"},
     "bp-syntax.txt' line 3: expected a time in seconds and a clip factor, found '0.5 two'", nullptr, 2},
    {"breakpoint_going_back", {"render", "{module}", "{dir}/in.wav", "{dir}/out.wav", "--clip-file", "{dir}/bp-back.txt"},
     "bp-back.txt' line 3: time 0.25 s comes before the 0.5 s of line 2", nullptr, 2},
    {"breakpoint_out_of_range", {"render", "{module}", "{dir}/in.wav", "{dir}/out.wav", "--clip-file", "{dir}/bp-range.txt"},
     "bp-range.txt' line 3: clip factor 500 lies outside the range the pin declares (0.01 to 100)", nullptr, 2},
    {"breakpoint_out_of_range_in_a_batch", {"render", "{module}", "{dir}/in.wav", "--out-dir", "{dir}/batch", "--clip-file", "{dir}/bp-range.txt"},
     "bp-range.txt' line 3: clip factor 500 lies outside", nullptr, 2},
    {"breakpoints_crossing_zero", {"render", "{fixture}", "{dir}/in.wav", "{dir}/out.wav", "--clip-file", "{dir}/bp-cross.txt"},
     "bp-cross.txt': clip factor 0 at frame 24000 (0.5 s) makes every output sample NaN", nullptr, 2},
    {"breakpoints_none", {"render", "{module}", "{dir}/in.wav", "{dir}/out.wav", "--clip-file", "{dir}/bp-empty.txt"}, "bp-empty.txt' holds no breakpoints", nullptr, 2},
    {"block_zero", {"render", "{module}", "{dir}/in.wav", "{dir}/out.wav", "--block", "0"}, "block size '0' is not positive"},
    {"block_negative", {"render", "{module}", "{dir}/in.wav", "{dir}/out.wav", "--block", "-5"}, "block size '-5' is not positive"},
    {"block_short_option_with_equals", {"render", "{module}", "{dir}/in.wav", "{dir}/out.wav", "-b=0"}, "block size '0' is not positive", nullptr, 2},
    {"block_not_integer", {"render", "{module}", "{dir}/in.wav", "{dir}/out.wav", "--block", "12.5"}, "block size '12.5' is not a whole number"},
    {"render_module_after_input", {"render", "{dir}/in.wav", "{module}", "{dir}/out.wav"},
     "is a module, not audio: the module comes first (qvhost render MODULE IN OUT)", nullptr, 2},
    {"compare_with_audio", {"compare", "{module}", "{dir}/in.wav"}, "in.wav' is not a module library: it is neither a PE image nor an ELF file"},
    {"timeout_exponent", {"info", "{module}", "--timeout", "1e3"}, "timeout '1e3' is not a number of seconds (such as 20 or 0.5)"},
    {"timeout_two_points", {"validate", "{module}", "--timeout", "0.5.1"}, "timeout '0.5.1' is not a number of seconds"},
    {"timeout_zero", {"render", "{module}", "{dir}/in.wav", "{dir}/out.wav", "--timeout", "0.000"}, "timeout '0.000' is not positive"},
    {"timeout_below_a_millisecond", {"info", "{module}", "--timeout", "0.0004"}, "timeout '0.0004' is shorter than a millisecond"},
    {"timeout_over_a_day", {"curve", "{module}", "{dir}/out.svg", "--timeout", "86400.5"}, "timeout '86400.5' is longer than 86400 s"},
    {"output_is_input", {"render", "{module}", "{dir}/in.wav", "{dir}/./in.wav"}, "is the input file"},
    {"clip_file_rate", {"render", "{module}", "{dir}/in.wav", "{dir}/out.wav", "--clip-file", "{dir}/clip-rate.wav"}, "sample rate 44100 Hz does not fit the input's 48000 Hz"},
    {"clip_file_length", {"render", "{module}", "{dir}/in.wav", "{dir}/out.wav", "--clip-file", "{dir}/clip-short.wav"}, "1000 frames do not fit the input's 48000"},
    {"clip_file_rate_beyond_32_bits", {"render", "{module}", "{dir}/in.wav", "{dir}/out.wav", "--clip-file", "{dir}/ghz.wav"},
     "4000000000 Hz"},
    {"clip_file_channels", {"render", "{module}", "{dir}/in.wav", "{dir}/out.wav", "--clip-file", "{dir}/clip-3ch.wav"}, "3 channels do not fit the input's 2"},
    {"clip_and_clip_file", {"render", "{module}", "{dir}/in.wav", "{dir}/out.wav", "--clip", "1", "--clip-file", "{dir}/clip-short.wav"}, "exclude each other"},
    {"unknown_format", {"render", "{module}", "{dir}/in.wav", "{dir}/out.wav", "--format", "mp9"}, "--format mp9"},
    {"missing_argument", {"render", "{module}", "{dir}/in.wav"}, "expected 3 arguments, got 2"},
    {"batch_without_parent", {"render", "{module}", "{dir}/in.wav", "--out-dir", "{dir}/missing/deeper"}, "its parent '"},
    {"batch_output_is_an_input", {"render", "{module}", "{dir}/in.wav", "{dir}/folder.wav/in.wav", "--out-dir", "{dir}"}, "is the input file"},
    {"batch_twice_the_same_name", {"render", "{module}", "{dir}/in.wav", "{dir}/in.wav", "--out-dir", "{dir}/new"}, "would both be written to"},
    {"unknown_extension", {"render", "{module}", "{dir}/in.wav", "{dir}/y.xyz"}, "no format of this build has the extension '.xyz' (it writes containers wav (.wav, .wave)"},
    // The path given is the file written: --format does not put WAV under another container's name.
    {"format_against_extension", {"render", "{module}", "{dir}/in.wav", "{dir}/x.aiff", "-f", "wav"},
     "x.aiff' has the extension of aiff, but --format wav writes wav: name it '", nullptr, 2},
    {"validate_not_library", {"validate", "{dir}/not-a-module.sem"}, "not-a-module.sem"},
    {"curve_bad_factor", {"curve", "{module}", "--k", "1,x", "{dir}/out.svg"}, "clip factor 'x'"},
    {"curve_bad_range", {"curve", "{module}", "--range", "-2", "{dir}/out.svg"}, "range '-2' is not positive"},
    {"curve_as_png", {"curve", "{module}", "{dir}/c.png"}, "curve writes SVG only"},
    {"signal_of_no_length", {"signal", "{dir}/out.wav", "-s", "0"}, "length '0' s is not above 0 and at most 3600 s"},
    {"input_cut_short_strict", {"render", "{module}", "{dir}/cut.wav", "{dir}/out.wav", "--strict"},
     "cut.wav' is cut short: its header declares 48000 frames, the file holds 23993 (24007 frames, 0.500 s, missing) (an error with --strict)"},
    {"input_at_4_ghz", {"render", "{module}", "{dir}/4ghz.wav", "{dir}/out.wav"},
     "4ghz.wav': a sample rate of 4000000000 Hz, above the 2147483647 Hz that qvhost reads and writes"},
    {"input_with_two_formats", {"render", "{module}", "{dir}/two-formats.wav", "{dir}/out.wav"},
     "two-formats.wav': two format chunks disagree (at bytes 12 and 36)"},
    {"input_of_zero_size_strict", {"render", "{module}", "{dir}/zero-size.wav", "{dir}/out.wav", "--strict"},
     "zero-size.wav': its data chunk declares 0 bytes, yet 4000 bytes follow it: read as audio to the end of the file (an error with --strict)"},
    {"input_65535_channels", {"render", "{module}", "{dir}/wide.wav", "{dir}/out.wav"}, "has 65535 channels; qvhost renders at most 1024"},
    {"output_is_a_directory", {"render", "{module}", "{dir}/in.wav", "{dir}/folder.wav"}, "it is a directory"},
#if !defined(_WIN32)  // the Windows build writes WAV only, streamed or not
    {"stream_of_aiff", {"render", "{module}", "{dir}/in.wav", "-", "--format", "aiff"}, "'-' is a stream, and aiff:pcm24 needs to seek back"},
#endif
    {"block_too_large_for_channels", {"render", "{module}", "{dir}/300ch.wav", "{dir}/out.wav", "--block", "1048576"}, "choose a smaller block"},
};

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores only, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Cases, QvhostBadInput, testing::ValuesIn(kBadInputs),
                         [](const testing::TestParamInfo<BadInput>& param) { return param.param.name; });

#if !defined(_WIN32)
// Output that cannot be written (a full disk: /dev/full) fails every command with status 1 and
// the system's reason, help and lists included.
class QvhostOutputFailure : public QvhostCli, public testing::WithParamInterface<std::vector<std::string>> {};

// /dev/full opens normally and refuses every write, so the failure shows only once output is
// really written. With buffered output that can be as late as the final flush, so a command that
// ignored the result of that flush would end with status 0 and fail here.
TEST_P(QvhostOutputFailure, FailsWithTheReason) {
  std::vector<std::string> args = GetParam();
  for (std::string& arg : args) {
    // The whole argument has to equal the token; unlike the table above, these rows do not embed
    // it in longer paths.
    if (arg == "{module}") arg = nativeModule();
  }
  // The harness does not read this output back, so the checks rest on the status and standard
  // error alone.
  const Outcome run = qvhostWithOutput("/dev/full", args);
  EXPECT_EQ(run.status, 1) << run.err;
  // This is the system's own text for ENOSPC, so the message has to carry the reason of the failed
  // write and not merely say that writing failed.
  EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
  EXPECT_EQ(countOf(run.err, "\n"), 1u) << run.err;
}

// No name generator is given, so GoogleTest numbers the rows from 0: a failure in /6 is the signal
// command, which writes its audio to standard output.
INSTANTIATE_TEST_SUITE_P(Commands, QvhostOutputFailure,
                         testing::Values(std::vector<std::string>{"--help"}, std::vector<std::string>{"info", "{module}"},
                                         std::vector<std::string>{"info", "{module}", "--json"},
                                         std::vector<std::string>{"validate", "--list"},
                                         std::vector<std::string>{"validate", "{module}", "--check", "file,pins"},
                                         std::vector<std::string>{"compare", "{module}", "{module}"},
                                         std::vector<std::string>{"signal", "-", "--seconds", "1"}));
#endif

}  // namespace
}  // namespace qvcli
