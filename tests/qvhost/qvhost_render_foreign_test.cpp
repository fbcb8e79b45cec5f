// qvhost render of files that other tools made, read back by those tools: what they carry
// (libsndfile's metadata after the audio, ffmpeg's tags, a 5.1 layout), encodings that the
// output's container does not take from them (MP3, MS-ADPCM, float into FLAC), and damaged or
// cut-short FLAC and MP3. Linux only: sox, ffmpeg and sndfile-metadata-set/-get are Linux's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/qvhost/qvhost_cli_harness.h"

namespace qvcli {
namespace {

class QvhostForeignFiles : public QvhostCli {
 protected:
  // Bytes `from` to `from + count` of a file overwritten with a pattern, as a bad copy leaves it.
  void damage(const std::string& name, size_t from, size_t count) {
    std::string bytes = readText(path(name));
    ASSERT_GT(bytes.size(), from + count);
    for (size_t i = 0; i < count; ++i) bytes[from + i] = static_cast<char>((i * 37 + 11) & 0xFF);
    std::FILE* file = std::fopen(path(name).c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), bytes.size(), 1, file);
    std::fclose(file);
  }
};

// A broadcast WAV that libsndfile's own tool tagged: the bext chunk before the format, the texts
// after the audio. A WAV render keeps both, as that tool and ffmpeg read them back, from the file
// and from a pipe; a FLAC render keeps the texts and names the bext chunk as left out. ffmpeg's
// tags reach WAV and FLAC.
TEST_F(QvhostForeignFiles, MetadataFromOtherToolsSurvivesTheRender) {
  makeSignal("in.wav", "1");
  const Outcome tagged = shell(
      "sndfile-metadata-set --str-title 'Late title' --str-artist 'An artist' --str-comment 'A comment' "
      "--bext-description 'A broadcast file' --bext-originator 'qvhost tests' --bext-orig-ref 'REF-9' "
      "--bext-orig-date 2027-01-04 --bext-orig-time 04-05-06 --bext-coding-hist 'A=PCM,F=48000,W=24' in.wav bwf.wav");
  ASSERT_EQ(tagged.status, 0) << tagged.err;
  const Outcome toWav = shell("$QV render $M bwf.wav out.wav -q && sndfile-metadata-get --bext-description "
                              "--bext-originator --bext-orig-ref --bext-orig-date --bext-orig-time --bext-coding-hist "
                              "--str-title --str-artist --str-comment out.wav");
  ASSERT_EQ(toWav.status, 0) << toWav.err;
  for (const char* field : {"A broadcast file", "qvhost tests", "REF-9", "2027-01-04", "04-05-06",
                            "A=PCM,F=48000,W=24", "Late title", "An artist", "A comment"}) {
    EXPECT_NE(toWav.out.find(field), std::string::npos) << field << " is lost:\n" << toWav.out;
  }
  // ffprobe lists the tags in the file's order, which is the input's.
  const Outcome wavTags = shell("ffprobe -v error -show_entries format_tags=title,artist -of csv=p=0 out.wav");
  const Outcome inputTags = shell("ffprobe -v error -show_entries format_tags=title,artist -of csv=p=0 bwf.wav");
  EXPECT_EQ(wavTags.out, inputTags.out) << wavTags.err;
  EXPECT_NE(wavTags.out.find("Late title"), std::string::npos) << wavTags.out;

  const Outcome toFlac = shell("$QV render $M bwf.wav out.flac > /dev/null && "
                               "ffprobe -v error -show_entries format_tags=title,artist,comment -of csv=p=0 out.flac");
  ASSERT_EQ(toFlac.status, 0) << toFlac.err;
  EXPECT_EQ(toFlac.out, "Late title,An artist,A comment\n");
  EXPECT_EQ(toFlac.err, "qvhost render: warning: 'out.flac' (flac:pcm24) cannot hold the broadcast description (bext) of "
                        "'bwf.wav': left out\n");
  // WAV in u-law is libsndfile's to write, and it keeps no bext chunk in it.
  const Outcome toUlaw = shell("$QV render $M bwf.wav ulaw.wav -f wav:ulaw > /dev/null && "
                               "sndfile-metadata-get --str-title ulaw.wav");
  ASSERT_EQ(toUlaw.status, 0) << toUlaw.err;
  EXPECT_NE(toUlaw.out.find("Late title"), std::string::npos) << toUlaw.out;
  EXPECT_EQ(toUlaw.err, "qvhost render: warning: 'ulaw.wav' (wav:ulaw) cannot hold the broadcast description (bext) of "
                        "'bwf.wav': left out\n");

  // From a stream the texts after the audio come last: a WAV file takes them after its audio, a
  // FLAC file, whose header is out by then, names them in the one warning.
  const Outcome piped = shell("cat bwf.wav | $QV render $M - piped.wav -q && sndfile-metadata-get --str-title "
                              "--bext-description piped.wav && cat bwf.wav | $QV render $M - piped.flac > /dev/null");
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_NE(piped.out.find("Late title"), std::string::npos) << piped.out;
  EXPECT_NE(piped.out.find("A broadcast file"), std::string::npos) << piped.out;
  EXPECT_EQ(piped.err, "qvhost render: warning: 'piped.flac' (flac:pcm24) cannot hold the broadcast description (bext) and "
                       "the tags 'title', 'artist', 'comment' of '-': left out\n");

  const Outcome ffmpeg = shell(
      "ffmpeg -nostdin -v error -i in.wav -metadata title='From ffmpeg' -metadata genre=Test -c:a pcm_s24le ff.wav && "
      "$QV render $M ff.wav ff.flac -q && $QV render $M ff.flac ff-again.wav -q && "
      "ffprobe -v error -show_entries format_tags=title,genre -of csv=p=0 ff-again.wav");
  ASSERT_EQ(ffmpeg.status, 0) << ffmpeg.err;
  EXPECT_EQ(ffmpeg.out, "From ffmpeg,Test\n");
}

// A layout goes into a FLAC file as its channel-mask tag, which ffmpeg reads (a 5.1 layout as
// 5.1, not as its guess for six channels), and back into WAV; a FLAC stream, which cannot go
// back for the tag, and AIFF, which has no layout, name a layout they cannot hold as left out.
TEST_F(QvhostForeignFiles, ChannelLayoutsGoWhereTheContainerHoldsThem) {
  makeSignal("in.wav", "1");
  const Outcome surround = shell(
      "ffmpeg -nostdin -v error -i in.wav -af 'pan=5.1|c0=c0|c1=c1|c2=c0|c3=c1|c4=c0|c5=c1' -c:a pcm_s16le s51.wav && "
      "$QV render $M s51.wav s51.flac -q && ffprobe -v error -show_entries stream=channel_layout -of csv=p=0 s51.flac && "
      "$QV render $M s51.flac s51-again.wav -q && ffprobe -v error -show_entries stream=channel_layout -of csv=p=0 s51-again.wav");
  ASSERT_EQ(surround.status, 0) << surround.err;
  EXPECT_EQ(surround.out, "5.1\n5.1\n");
  EXPECT_EQ(readAudio(path("s51-again.wav")).info.metadata.channelMask, 0x3Fu);

  qvhost::AudioWriteOptions options;
  options.metadata.channelMask = 0x9;  // front left and LFE
  std::string error;
  {
    auto writer = qvhost::openAudioWriter(path("fl-lfe.wav"), qvhost::AudioFormat{"wav", "pcm16"}, 48000, 2, &error, options);
    ASSERT_NE(writer, nullptr) << error;
    std::vector<float> data(2 * 480, 0.5f);
    ASSERT_TRUE(writer->write(data.data(), 480));
    ASSERT_TRUE(writer->finish(&error)) << error;
  }
  for (const char* out : {"fl-lfe-out.wav", "fl-lfe.flac"}) {
    const Outcome kept = shell(std::string("$QV render $M fl-lfe.wav ") + out + " -q && "
                               "ffprobe -v error -show_entries stream=channel_layout -of csv=p=0 " + out);
    ASSERT_EQ(kept.status, 0) << out << ": " << kept.err;
    EXPECT_EQ(kept.out, "2 channels (FL+LFE)\n") << out;
    EXPECT_EQ(readAudio(path(out)).info.metadata.channelMask, 0x9u) << out;
  }
  for (const char* out : {"- -f flac", "fl-lfe.aiff"}) {
    const Outcome other = shell(std::string("$QV render $M fl-lfe.wav ") + out + " > /dev/null");
    ASSERT_EQ(other.status, 0) << other.err;
    EXPECT_NE(other.err.find("cannot hold the channel layout (mask 0x9) of 'fl-lfe.wav': left out"), std::string::npos)
        << out << ": " << other.err;
  }
}

// An input whose encoding the output's container does not take from it renders in that
// container's usual encoding, with one note; an encoding asked for is taken without one.
TEST_F(QvhostForeignFiles, EncodingsTheOutputCannotTakeBecomeItsUsualOne) {
  makeSignal("in.wav", "1");
  const Outcome made = shell("sox in.wav in.mp3 && sox in.wav -e ms-adpcm adpcm.wav && sox in.wav -e float float.wav");
  ASSERT_EQ(made.status, 0) << made.err;
  struct Case {
    const char* in;
    const char* out;
    const char* note;  // nullptr: none
    const char* written;
  };
  const Case cases[] = {
      {"in.mp3", "mp3.wav", "'in.mp3' is mp3:mp3, which this build does not write as wav: 'mp3.wav' is written as wav:pcm16",
       "wav:pcm16"},
      {"adpcm.wav", "adpcm-out.wav",
       "'adpcm.wav' is wav:ms-adpcm, which this build does not write as wav: 'adpcm-out.wav' is written as wav:pcm16",
       "wav:pcm16"},
      {"float.wav", "float.flac",
       "'float.wav' is wav:float, which this build does not write as flac: 'float.flac' is written as flac:pcm24",
       "flac:pcm24"},
      {"in.mp3", "mp3-float.wav -f float", nullptr, "wav:float"},
  };
  for (const Case& c : cases) {
    const Outcome render = shell(std::string("$QV render $M ") + c.in + " " + c.out + " > /dev/null");
    ASSERT_EQ(render.status, 0) << c.in << ": " << render.err;
    EXPECT_EQ(render.err, c.note != nullptr ? "qvhost render: note: " + std::string(c.note) + "\n" : "") << c.in;
    const std::string out = std::string(c.out).substr(0, std::string(c.out).find(' '));
    EXPECT_EQ(readAudio(path(out)).info.format.describe(), c.written) << c.in;
  }
  EXPECT_EQ(shell("$QV render $M in.mp3 quiet.wav -q").err, "");
}

// Damaged and cut-short files of the containers libsndfile reads (FLAC, MP3, Ogg, AIFF) render
// what their decoder gave, with a warning that names the file and what is missing; --strict
// refuses them and writes nothing. An MP3 without a length of its own is read to its end
// without a word.
TEST_F(QvhostForeignFiles, DamagedInputWarnsAndStrictRefusesIt) {
  makeSignal("in.wav", "4");
  const Outcome made = shell("sox in.wav in.flac && head -c 100000 in.flac > cut.flac && cp in.flac damaged.flac && "
                             "ffmpeg -nostdin -v error -i in.wav in.mp3 && head -c 20000 in.mp3 > cut.mp3 && "
                             "ffmpeg -nostdin -v error -i in.wav -write_xing 0 plain.mp3 && "
                             "sox in.wav in.ogg && head -c 20000 in.ogg > cut.ogg && "
                             "sox in.wav in.aiff && head -c 300000 in.aiff > cut.aiff");
  ASSERT_EQ(made.status, 0) << made.err;
  damage("damaged.flac", 60000, 400);
  struct Case {
    const char* in;
    const char* warning;  // nullptr: none
  };
  const Case cases[] = {
      {"cut.flac", "'cut.flac' is damaged: the decoder stopped with an error (Error : flac decoder lost sync.) after "},
      {"damaged.flac", "'damaged.flac' is damaged: the decoder stopped with an error (Error : flac decoder lost sync.) after "},
      {"cut.mp3", "'cut.mp3' is cut short: its header declares 192000 frames, the file holds "},
      {"cut.ogg", "'cut.ogg' is cut short: it ends without the last page of its stream; what it holds is kept"},
      {"cut.aiff", "'cut.aiff' is cut short: its header declares more than the file holds (FORM : "},
      {"plain.mp3", nullptr},
  };
  for (const Case& c : cases) {
    const std::string in = c.in;
    // The MP3 decoder's own note on a cut file's Xing header (said as qvhost's warning, tested
    // with the pipelines) is not what this counts.
    const Outcome render = shell("$QV render $M " + in + " out.wav -f float > /dev/null 2> err.txt; s=$?; "
                                 "grep -v \"the decoder says: Xing stream size\" err.txt >&2; exit $s");
    ASSERT_EQ(render.status, 0) << in << ": " << render.err;
    const int64_t frames = readAudio(path("out.wav")).info.frames;
    if (c.warning == nullptr) {
      EXPECT_EQ(render.err, "") << in;
      EXPECT_GE(frames, 192000) << in;
      continue;
    }
    EXPECT_EQ(countOf(render.err, "\n"), 1u) << in << ": " << render.err;
    EXPECT_NE(render.err.find("qvhost render: warning: " + std::string(c.warning)), std::string::npos) << render.err;
    EXPECT_GT(frames, 0) << in;
    EXPECT_LT(frames, 192000) << in;
    const Outcome strict = shell("$QV render $M " + in + " strict.wav -f float --strict");
    EXPECT_EQ(strict.status, 1) << in;
    EXPECT_NE(strict.err.find("(an error with --strict)"), std::string::npos) << strict.err;
    EXPECT_FALSE(exists(path("strict.wav"))) << in;
  }
}

}  // namespace
}  // namespace qvcli
