// qvhost render between sox and ffmpeg: streams in (stdin, FIFOs, process substitution, the
// placeholder lengths stream writers leave in headers), files cut short, and every written
// format read back by sox and ffmpeg. Linux only: the tools and the shell are Linux's.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/qvhost/qvhost_cli_harness.h"

namespace qvcli {
namespace {

class QvhostPipeline : public QvhostCli {};

// ffmpeg's messages but its notes on its own guesses: of a speaker layout, which plain WAV and
// AIFF cannot name, and of the duration, which its W64 and CAF readers do not take from the
// file. ffmpeg's status stands.
constexpr char kFfmpegWarnings[] =
    " 2>&1 | { grep -v -e '^Guessed Channel Layout' -e 'Estimating duration from bitrate' >&2 || true; }";

// What a stream writer leaves in its header (sox's and ffmpeg's placeholder lengths), a FIFO,
// a process substitution and a FLAC stream all render the audio of the file itself, with no
// warning.
TEST_F(QvhostPipeline, StreamsRenderWhatTheFileRenders) {
  makeSignal("in.wav", "2");
  ASSERT_EQ(qvhost({"render", nativeModule(), path("in.wav"), path("ref.wav"), "--clip", "3"}).status, 0);
  const Audio expected = readAudio(path("ref.wav"));
  const char* const pipelines[] = {
      "sox in.wav -t wav - | $QV render $M - out.wav --clip 3",
      "ffmpeg -v error -i in.wav -c:a pcm_s24le -f wav - | $QV render $M - out.wav --clip 3",
      "$QV render $M <(cat in.wav) out.wav --clip 3",
      "mkfifo fifo.wav && (cat in.wav > fifo.wav &) && $QV render $M fifo.wav out.wav --clip 3; rm -f fifo.wav",
      "sox in.wav -t flac - | $QV render $M - out.wav --clip 3",
      "ffmpeg -v error -i in.wav -c:a pcm_f32le -f wav - | $QV render $M - out.wav --clip 3 --format pcm24",
  };
  for (const char* pipeline : pipelines) {
    const Outcome run = shell(pipeline);
    ASSERT_EQ(run.status, 0) << pipeline << "\n" << run.err;
    EXPECT_EQ(run.err.find("warning"), std::string::npos) << pipeline << "\n" << run.err;
    const Audio output = readAudio(path("out.wav"));
    EXPECT_EQ(output.info.format.encoding, "pcm24") << pipeline;
    EXPECT_TRUE(output.samples == expected.samples) << pipeline;
    std::remove(path("out.wav").c_str());
  }
}

// A stream cut short renders what it held, with a warning that says how much was missing;
// --strict makes that an error and writes nothing.
TEST_F(QvhostPipeline, CutShortInputRendersWhatItHolds) {
  makeSignal("in.wav", "1");
  const Outcome file = shell("head -c 100000 in.wav > cut.wav && $QV render $M cut.wav out.wav");
  ASSERT_EQ(file.status, 0) << file.err;
  EXPECT_NE(file.err.find("warning: 'cut.wav' is cut short: its header declares 48000 frames, the file holds "
                          "16653 (31347 frames, 0.653 s, missing)"), std::string::npos) << file.err;
  EXPECT_EQ(readAudio(path("out.wav")).info.frames, 16653);
  const Outcome stream = shell("head -c 100000 in.wav | $QV render $M - piped.wav");
  ASSERT_EQ(stream.status, 0) << stream.err;
  EXPECT_NE(stream.err.find("warning: '-' is cut short: its header declares 48000 frames, the stream holds 16653"),
            std::string::npos) << stream.err;
  EXPECT_EQ(countOf(stream.err, "\n"), 1u) << stream.err;
  EXPECT_TRUE(readText(path("piped.wav")) == readText(path("out.wav")));
  const Outcome strict = shell("head -c 100000 in.wav | $QV render $M - strict.wav --strict");
  EXPECT_EQ(strict.status, 1);
  EXPECT_NE(strict.err.find("(an error with --strict)"), std::string::npos) << strict.err;
  EXPECT_FALSE(exists(path("strict.wav")));
  // A cut MP3's decoder prints its own line on standard error as the file opens: it is said once,
  // as qvhost's warning, and never raw (every line is qvhost's).
  const Outcome mp3 = shell("ffmpeg -v error -i in.wav -c:a libmp3lame whole.mp3 && head -c 8000 whole.mp3 > cut.mp3 && "
                            "$QV render $M cut.mp3 mp3.wav -f pcm16");
  ASSERT_EQ(mp3.status, 0) << mp3.err;
  EXPECT_NE(mp3.err.find("qvhost render: warning: 'cut.mp3': the decoder says: Xing stream size off by more than 1%"),
            std::string::npos) << mp3.err;
  EXPECT_NE(mp3.err.rfind("qvhost render: ", 0), std::string::npos) << mp3.err;
  EXPECT_EQ(mp3.err.find("\nWarning: "), std::string::npos) << mp3.err;
}

// Every format the output's extension or --format names is what the file holds, and sox and
// ffmpeg read it without a warning, from a file and from a stream. (ffmpeg's note that it
// guessed the speaker layout is no warning about the file: plain WAV and AIFF have no layout.)
TEST_F(QvhostPipeline, WrittenFormatsReadBackWithoutWarnings) {
  makeSignal("in.wav", "1");
  struct Written {
    const char* out;
    const char* format;       // --format, or ""
    const char* container;    // as the project's reader names it
    const char* encoding;
    bool soxReads = true;     // Debian's sox has no Opus reader
  };
  const Written cases[] = {
      {"float.wav", "float", "wav", "float"},    {"double.wav", "double", "wav", "double"},
      {"pcm16.wav", "pcm16", "wav", "pcm16"},    {"ex.wav", "wavex:pcm24", "wavex", "pcm24"},
      {"x.flac", "", "flac", "pcm24"},           {"x.aiff", "", "aiff", "pcm24"},
      {"x.ogg", "", "ogg", "vorbis"},            {"x.opus", "", "ogg", "opus", false},
      {"x.mp3", "", "mp3", "mp3"},               {"x.caf", "", "caf", "pcm24"},
      {"x.w64", "", "w64", "pcm24"},             {"x.rf64", "", "rf64", "pcm24"},
  };
  for (const Written& c : cases) {
    std::vector<std::string> args = {"render", nativeModule(), path("in.wav"), path(c.out), "--clip", "2"};
    if (*c.format != '\0') args.insert(args.end(), {"--format", c.format});
    const Outcome render = qvhost(args);
    ASSERT_EQ(render.status, 0) << c.out << ": " << render.err;
    const Audio back = readAudio(path(c.out));
    EXPECT_EQ(back.info.format.describe(), std::string(c.container) + ":" + c.encoding) << c.out;
    EXPECT_EQ(back.info.frames, 48000) << c.out;
    if (c.soxReads) {
      const Outcome sox = shell(std::string("sox -V2 ") + c.out + " -t f32 /dev/null");
      EXPECT_EQ(sox.status, 0) << c.out;
      EXPECT_EQ(sox.err, "") << c.out;
    }
    const Outcome ffmpeg = shell(std::string("ffmpeg -nostdin -v warning -i ") + c.out + " -f null -" + kFfmpegWarnings);
    EXPECT_EQ(ffmpeg.status, 0) << c.out;
    EXPECT_EQ(ffmpeg.err, "") << c.out;
  }
  // Standard output is a WAV stream whatever the input, and reads without a warning.
  const std::string streams[] = {
      "$QV render $M x.flac - -q | sox -V2 -t wav - -t f32 /dev/null",
      std::string("$QV render $M x.flac - -q --format float | ffmpeg -nostdin -v warning -f wav -i - -f null -") +
          kFfmpegWarnings,
  };
  for (const std::string& stream : streams) {
    const Outcome piped = shell(stream);
    EXPECT_EQ(piped.status, 0) << stream;
    EXPECT_EQ(piped.err, "") << stream;
  }
}

// Every signal that ends the process removes the temporary file, as an interrupt does: the
// render waits on a FIFO whose writer holds it open, so the file is there when the signal comes.
// Where the file system offers files without a name (O_TMPFILE), the temporary file is one,
// never seen in the directory: the render holds it open as "DIR/#INODE (deleted)".
// (Job control on, so that the background render does not start with SIGINT ignored.)
TEST_F(QvhostPipeline, TerminatingSignalsLeaveNoTemporaryFile) {
  makeSignal("in.wav", "1");
  const int probe = open(path(".").c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  const bool unnamed = probe >= 0;
  if (probe >= 0) close(probe);
  for (const char* signal : {"HUP", "USR1", "ALRM", "TERM", "INT", "QUIT"}) {
    const Outcome run = shell(
        std::string("set -m && rm -f in.fifo && mkfifo in.fifo && { { head -c 20000 in.wav; exec sleep 600; } > in.fifo & } && writer=$! && "
                    "{ $QV render $M in.fifo out.wav -q & } && render=$! && "
                    // A hang guard: the temporary file appears as soon as the header is read.
                    "for i in $(seq 600); do ls -A | grep -q '^\\.out\\.wav\\.qvhost-' && { echo seen named; break; }; "
                    "ls -l /proc/$render/fd 2>/dev/null | grep -qF \"$(pwd -P)/#\" && { echo seen unnamed; break; }; sleep 0.1; done && "
                    "kill -") + signal + " $render; wait $render; echo \"status $?\"; kill $writer; "
                    "echo \"left $(ls -A | grep -c qvhost-)\"; test -e out.wav && echo 'out written'; rm -f in.fifo; true");
    EXPECT_EQ(run.status, 0) << signal << ": " << run.err;
    EXPECT_NE(run.out.find(unnamed ? "seen unnamed\n" : "seen named\n"), std::string::npos)
        << signal << ": no temporary file to remove\n" << run.out;
    EXPECT_NE(run.out.find("left 0\n"), std::string::npos) << signal << ": " << run.out;
    EXPECT_EQ(run.out.find("status 0\n"), std::string::npos) << signal << ": " << run.out;
    EXPECT_EQ(run.out.find("out written"), std::string::npos) << signal << ": " << run.out;
  }
}

// A full disk (a small file system of its own, in a mount namespace of the test's) fails the
// render with OUT's name and the system's reason, never the temporary file's, and leaves
// nothing behind, whether OUT is new or is replaced.
TEST_F(QvhostPipeline, FullDiskIsReportedUnderTheOutputsName) {
  makeSignal("in.wav", "2");
  const Outcome probe = shell("unshare -rm true");
  if (probe.status != 0) GTEST_SKIP() << "no mount namespace here: " << probe.err;
  const Outcome run = shell(
      "mkdir -p small && QV=\"$QV\" M=\"$M\" unshare -rm bash -c 'mount -t tmpfs -o size=64k qvfull small && echo kept > small/old.wav && "
      "for out in small/new.wav small/old.wav; do $QV render $M in.wav $out -q; echo \"status $?\"; done; "
      "ls -A small; cat small/old.wav'");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "qvhost render: cannot write 'small/new.wav': No space left on device\n"
                     "qvhost render: cannot write 'small/old.wav': No space left on device\n");
  EXPECT_EQ(run.out, "status 1\nstatus 1\nold.wav\nkept\n");
}

}  // namespace
}  // namespace qvcli
