// qvhost signal: the project's test signal. A short stereo piece of plucked notes over a bass,
// with chords, that stops for exact silence and holds a constant level in between, so that a
// render exercises streaming, steady and silent input, and with them the module's sleep.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include <memory>

#include "tools/hostlib/audio_files/audio_file.h"
#include "tools/qvhost/audio_output.h"
#include "tools/qvhost/cli.h"
#include "tools/qvhost/cli_options.h"
#include "tools/qvhost/commands.h"
#include "tools/qvhost/output_file.h"

namespace qvhost {

namespace {

struct SignalOptions {
  std::string out;
  std::string seconds = "12";
  std::string rate = "48000";
  std::string format;
};
constexpr double kPi = 3.14159265358979323846;
constexpr double kBeat = 0.5;       // seconds per note
constexpr double kLoop = 12.0;      // the piece's length; longer signals repeat it
constexpr double kRelease = 0.012;  // each note fades out over its last 12 ms

struct Note {
  double start;  // seconds
  int midi;
  double gain;
  double panLeft;  // 0 = right only, 1 = left only
  double decay;    // per second
};

double frequency(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

std::vector<Note> score() {
  std::vector<Note> notes;
  const int phraseA[] = {69, 72, 76, 74, 72, 69, 67, 69};
  const int phraseB[] = {76, 77, 79, 76, 74, 72, 71, 69};
  const int bassA[] = {45, 45, 45, 45, 41, 41, 43, 43};
  const int chords[][3] = {{57, 60, 64}, {53, 57, 60}, {48, 52, 55}, {52, 56, 59}};
  for (int i = 0; i < 8; ++i) {  // 0.5 s to 4.5 s: melody over a bass
    notes.push_back({0.5 + i * kBeat, phraseA[i], 0.30, 0.70, 3.0});
    notes.push_back({0.5 + i * kBeat, bassA[i], 0.28, 0.50, 1.5});
  }
  // 4.5 s to 5.5 s: silence; 5.5 s to 6.5 s: a held constant level (see sampleAt).
  for (int i = 0; i < 8; ++i) {  // 6.5 s to 10.5 s: melody, chords and bass
    notes.push_back({6.5 + i * kBeat, phraseB[i], 0.26, 0.75, 3.5});
    for (int v = 0; v < 3; ++v) notes.push_back({6.5 + i * kBeat, chords[i / 2][v], 0.10, 0.30, 2.0});
    notes.push_back({6.5 + i * kBeat, chords[i / 2][0] - 12, 0.24, 0.50, 1.2});
  }
  return notes;  // 10.5 s to 12 s: silence
}

// A plucked tone: a few harmonics, each decaying faster than the one below it.
double pluck(const Note& note, double t) {
  if (t < 0.0 || t >= kBeat) return 0.0;
  const double attack = t < 0.004 ? t / 0.004 : 1.0;
  const double release = t > kBeat - kRelease ? (kBeat - t) / kRelease : 1.0;
  double sum = 0.0;
  for (int h = 1; h <= 4; ++h) {
    sum += std::sin(2.0 * kPi * frequency(note.midi) * h * t) * std::exp(-t * note.decay * h) / h;
  }
  return sum * note.gain * attack * release;
}

void sampleAt(const std::vector<Note>& notes, double time, double* left, double* right) {
  const double t = std::fmod(time, kLoop);
  *left = *right = 0.0;
  if (t >= 5.5 && t < 6.5) {  // a steady stretch: constant, not silent
    *left = 0.25;
    *right = -0.125;
    return;
  }
  for (const Note& note : notes) {
    const double value = pluck(note, t - note.start);
    *left += value * note.panLeft;
    *right += value * (1.0 - note.panLeft);
  }
}

int runSignal(const SignalOptions& opts) {
  const std::string& outPath = opts.out;
  const double seconds = parseFiniteNumber(opts.seconds, "length");
  if (seconds <= 0 || seconds > 3600) {
    throw usageError("length '" + opts.seconds + "' s is not above 0 and at most 3600 s");
  }
  const int32_t rate = parsePositiveInteger(opts.rate, "sample rate", 768000);
  const AudioFormat format = chooseOutputFormat(outPath, AudioFormat{"wav", "pcm24"}, opts.format);
  const int64_t frames = static_cast<int64_t>(std::llround(seconds * rate));
  refuseAudioToTerminal(outPath);
  OutputDestination destination(outPath);
  AudioWriteOptions options;
  options.expectedFrames = frames;
  std::unique_ptr<AudioWriter> writer = openAudioOutput(destination, format, rate, 2, options);
  const std::vector<Note> notes = score();
  std::vector<float> block;
  for (int64_t start = 0; start < frames; start += 4096) {
    const int64_t count = frames - start < 4096 ? frames - start : 4096;
    block.resize(static_cast<size_t>(count) * 2);
    for (int64_t i = 0; i < count; ++i) {
      double left, right;
      sampleAt(notes, static_cast<double>(start + i) / rate, &left, &right);
      block[static_cast<size_t>(2 * i)] = static_cast<float>(left);
      block[static_cast<size_t>(2 * i + 1)] = static_cast<float>(right);
    }
    if (!writer->write(block.data(), count)) {
      std::string reason;
      writer->finish(&reason);
      throw CommandFailure(reason);
    }
  }
  std::string error;
  if (!writer->finish(&error)) throw CommandFailure(error);
  destination.commit();
  std::fprintf(destination.isStandardOutput() ? stderr : stdout, "wrote '%s': %lld frames, 2 channels, %d Hz, %s\n", outPath.c_str(),
              static_cast<long long>(frames), rate, format.describe().c_str());
  return 0;
}

}  // namespace

void addSignalCommand(CLI::App& app, int* status) {
  auto options = std::make_shared<SignalOptions>();
  CLI::App* command = app.add_subcommand("signal", "the project's test signal");
  command->footer(
      "Writes the project's test signal: stereo, plucked notes over a bass with chords, with\n"
      "stretches of exact silence (0.0-0.5 s, 4.5-5.5 s, 10.5-12 s) and of a held constant level\n"
      "(5.5-6.5 s), so that a render exercises the module's sleep. Longer signals repeat the\n"
      "12-second piece. OUT may be - (standard output, WAV).\nFormats: " + supportedFormatsText());
  command->add_option("OUT", options->out, "the audio file to write (- for standard output)")->type_name("")->required();
  command->add_option("-s,--seconds", options->seconds, "length in seconds")->type_name("S")->capture_default_str();
  command->add_option("-r,--rate", options->rate, "sample rate in Hz")->type_name("R")->capture_default_str();
  command->add_option("-f,--format", options->format,
                      "CONTAINER[:ENCODING] or ENCODING (default: OUT's extension, else wav:pcm24)")->type_name("F");
  takeLastValue(*command);
  command->callback([options, status] { *status = runSignal(*options); });
}

}  // namespace qvhost
