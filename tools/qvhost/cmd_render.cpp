// qvhost render: an audio file through a module, block by block, as a host runs a graph.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tools/hostlib/audio_file.h"
#include "tools/qvhost/audio_output.h"
#include "tools/qvhost/cli.h"
#include "tools/qvhost/commands.h"
#include "tools/qvhost/output_file.h"
#include "tools/qvhost/output_meter.h"
#include "tools/qvhost/progress.h"
#include "tools/qvhost/render_job.h"

namespace qvhost {

namespace {

constexpr int32_t kMaxBlock = 1 << 20;
constexpr int32_t kChunkSamples = 32768;  // samples per read, rounded up to whole blocks
// One module instance runs per channel; far more than any real layout, far fewer than would
// exhaust memory with a large block.
constexpr int32_t kMaxChannels = 1024;
// The largest buffer of one chunk; a block size and a channel count that would need more are
// refused before anything is allocated.
constexpr uint64_t kMaxChunkBytes = uint64_t{1} << 28;

struct RenderOptions {
  std::string module;
  std::vector<std::string> files;
  std::string clip;
  std::string clipFile;
  std::string block = "1024";
  std::string timeout = "60";
  std::string format;
  std::string outDir;
  bool dither = false;
  bool quiet = false;
};

std::unique_ptr<AudioReader> openReader(const std::string& path) {
  std::string error;
  std::unique_ptr<AudioReader> reader = openAudioReader(path, &error);
  if (!reader) throw CommandFailure(error);
  if (reader->info().channels <= 0 || reader->info().sampleRate <= 0) {
    throw CommandFailure("'" + path + "' has no channels or no sample rate");
  }
  if (reader->info().channels > kMaxChannels) {
    throw CommandFailure("'" + path + "' has " + std::to_string(reader->info().channels) +
                         " channels; qvhost renders at most " + std::to_string(kMaxChannels));
  }
  for (const std::string& warning : reader->info().warnings) {
    std::fprintf(stderr, "qvhost render: warning: %s\n", warning.c_str());
  }
  return reader;
}

// Reads until `frames` frames are in or the file ends, so that only the last chunk is short.
int64_t readFull(AudioReader& reader, float* data, int64_t frames, const std::string& path) {
  int64_t got = 0;
  while (got < frames) {
    const int64_t n = reader.read(data + got * reader.info().channels, frames - got);
    if (n < 0) throw CommandFailure("cannot read '" + path + "': the file is damaged or cannot be read");
    if (n == 0) break;
    got += n;
  }
  return got;
}

void warn(const std::string& text) { std::fprintf(stderr, "qvhost render: warning: %s\n", text.c_str()); }

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// A constant clip factor the module's pin does not declare: 0 gives NaN everywhere, others
// lie outside the range the module was made for.
void warnAboutClipFactor(float k, const ClipPinInfo& pin) {
  if (k == 0.0f) {
    warn("clip factor 0 makes every output sample NaN");
  } else if (pin.hasRange && (k < pin.low || k > pin.high)) {
    warn("clip factor " + number(k) + " lies outside the range the pin declares (" +
         number(pin.low) + " to " + number(pin.high) + ")");
  }
}

void reportLevels(const OutputLevels& levels, const AudioFormat& format, std::FILE* summary) {
  const double dbfs = levels.peak > 0 ? 20.0 * std::log10(levels.peak) : -INFINITY;
  std::fprintf(summary, "output %s: peak %.6g (%.2f dBFS), %lld samples clipped at full scale, "
               "%lld NaN, %lld infinite\n", format.describe().c_str(), levels.peak, dbfs,
               static_cast<long long>(levels.clipped), static_cast<long long>(levels.nan),
               static_cast<long long>(levels.infinite));
  const bool integer = pcmBits(format.encoding) > 0;
  const std::string of = " of " + std::to_string(levels.samples) + " samples";
  if (integer && levels.clipped > 0) {
    warn(std::to_string(levels.clipped) + of + " clipped at full scale by " + format.describe() + " output");
  }
  if (integer && levels.nan > 0) {
    warn(std::to_string(levels.nan) + of + " were NaN, written as 0 by " + format.describe() + " output");
  } else if (levels.nan > 0) {
    warn(std::to_string(levels.nan) + of + " are NaN");
  }
  if (!integer && levels.infinite > 0) warn(std::to_string(levels.infinite) + of + " are infinite");
}


void renderFile(const RenderOptions& options, const std::string& inPath, const std::string& outPath) {
  const std::string& modulePath = options.module;
  RenderJobSettings settings;
  if (!options.clip.empty()) {
    settings.clipSource = RenderJobSettings::kConstant;
    settings.clipValue = static_cast<float>(parseFiniteNumber(options.clip, "clip factor"));
  }
  settings.blockSize = parsePositiveInteger(options.block, "block size", kMaxBlock);
  settings.watchdogSeconds = parsePositiveInteger(options.timeout, "timeout", 86400);

  std::unique_ptr<AudioReader> input = openReader(inPath);
  const AudioFileInfo info = input->info();
  settings.channels = info.channels;
  settings.sampleRate = static_cast<float>(info.sampleRate);

  const std::string& clipPath = options.clipFile;
  std::unique_ptr<AudioReader> clipReader;
  if (!clipPath.empty()) {
    if (sameFile(clipPath, outPath)) throw usageError("output '" + outPath + "' is the clip-factor file");
    clipReader = openReader(clipPath);
    const AudioFileInfo& clip = clipReader->info();
    if (clip.sampleRate != info.sampleRate) {
      throw CommandFailure("'" + clipPath + "': sample rate " + std::to_string(static_cast<long>(clip.sampleRate)) +
                           " Hz does not fit the input's " + std::to_string(static_cast<long>(info.sampleRate)) + " Hz");
    }
    if (clip.frames != info.frames) {
      throw CommandFailure("'" + clipPath + "': " + std::to_string(clip.frames) +
                           " frames do not fit the input's " + std::to_string(info.frames));
    }
    if (clip.channels != 1 && clip.channels != info.channels) {
      throw CommandFailure("'" + clipPath + "': " + std::to_string(clip.channels) +
                           " channels do not fit the input's " + std::to_string(info.channels));
    }
    settings.clipSource = RenderJobSettings::kStream;
  }
  const bool toStream = outPath == "-";
  if (!toStream && sameFile(inPath, outPath)) throw usageError("output '" + outPath + "' is the input file");
  if (!toStream && sameFile(modulePath, outPath)) throw usageError("output '" + outPath + "' is the module");

  const AudioFormat format = chooseOutputFormat(outPath, info.format, options.format);
  const int32_t bits = pcmBits(format.encoding);
  if (options.dither && bits == 0) warn("--dither has no effect on " + format.describe() + " output");

  const int32_t perChunk = std::max<int32_t>(1, kChunkSamples / std::max<int32_t>(info.channels, 2));
  const int32_t chunk = (perChunk + settings.blockSize - 1) / settings.blockSize * settings.blockSize;
  const uint64_t chunkBytes = static_cast<uint64_t>(chunk) * static_cast<uint64_t>(info.channels) * sizeof(float);
  if (chunkBytes > kMaxChunkBytes) {
    throw usageError("block size " + std::to_string(settings.blockSize) + " with " +
                     std::to_string(info.channels) + " channels needs buffers of " +
                     std::to_string(chunkBytes) + " bytes; choose a smaller block");
  }
  const size_t chunkSamples = static_cast<size_t>(chunk) * static_cast<size_t>(info.channels);

  std::unique_ptr<RenderJob> job = openRenderJob(modulePath, settings);
  if (settings.clipSource == RenderJobSettings::kConstant) warnAboutClipFactor(settings.clipValue, job->clipPin());
  OutputDestination destination(outPath);
  AudioWriteOptions writeOptions;
  writeOptions.expectedFrames = info.frames;
  writeOptions.channelMask = info.channelMask;
  writeOptions.tags = info.tags;
  std::unique_ptr<AudioWriter> writer =
      openAudioOutput(destination, format, info.sampleRate, info.channels, writeOptions);
  // With the audio on standard output, the report goes to standard error.
  std::FILE* summary = destination.isStandardOutput() ? stderr : stdout;

  std::vector<float> in(chunkSamples), out(chunkSamples), clip, clipRaw;
  if (clipReader) {
    clip.resize(chunkSamples);
    clipRaw.resize(static_cast<size_t>(chunk) * static_cast<size_t>(clipReader->info().channels));
  }
  OutputMeter meter(bits, options.dither);
  int64_t clipOutOfRange = 0;
  const ClipPinInfo clipPin = job->clipPin();
  const auto started = std::chrono::steady_clock::now();
  int64_t done = 0;
  {
    ProgressBar progress(options.quiet ? 0 : info.frames);
    for (;;) {
      const int64_t frames = readFull(*input, in.data(), chunk, inPath);
      if (frames == 0) break;
      if (clipReader) {
        const int64_t clipFrames = readFull(*clipReader, clipRaw.data(), frames, clipPath);
        if (clipFrames != frames) throw CommandFailure("'" + clipPath + "' ended before the input");
        const int32_t clipChannels = clipReader->info().channels;
        for (int64_t f = 0; f < frames; ++f) {
          for (int32_t c = 0; c < info.channels; ++c) {
            const float k = clipRaw[static_cast<size_t>(f * clipChannels + (clipChannels == 1 ? 0 : c))];
            clip[static_cast<size_t>(f * info.channels + c)] = k;
            if (k == 0.0f || (clipPin.hasRange && (k < clipPin.low || k > clipPin.high))) ++clipOutOfRange;
          }
        }
      }
      job->process(in.data(), clipReader ? clip.data() : nullptr, out.data(), static_cast<int32_t>(frames));
      meter.process(out.data(), static_cast<size_t>(frames) * static_cast<size_t>(info.channels));
      if (!writer->write(out.data(), frames)) {
        std::string reason;
        writer->finish(&reason);
        throw CommandFailure(reason.empty() ? "cannot write '" + outPath + "'" : reason);
      }
      done += frames;
      progress.update(done);
      if (frames < chunk) break;
    }
  }
  if (done < info.frames) {
    throw CommandFailure("'" + inPath + "' ended after " + std::to_string(done) + " of the " +
                         std::to_string(info.frames) + " frames its header declares");
  }
  const RenderStats stats = job->finish();
  std::string error;
  if (!writer->finish(&error)) throw CommandFailure(error);
  destination.commit();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const double audioSeconds = static_cast<double>(done) / info.sampleRate;
  std::fprintf(summary, "rendered '%s' -> '%s': %lld samples (%d ch x %lld frames at %g Hz), %lld blocks "
              "processed, %lld blocks slept, %lld NaN samples, %.3f s, %.1fx realtime\n",
              inPath.c_str(), outPath.c_str(), static_cast<long long>(done * info.channels),
              info.channels, static_cast<long long>(done), info.sampleRate,
              static_cast<long long>(stats.blocksProcessed), static_cast<long long>(stats.blocksSlept),
              static_cast<long long>(stats.nanSamples), seconds,
              seconds > 0 ? audioSeconds / seconds : 0.0);
  reportLevels(meter.levels(), format, summary);
  if (clipOutOfRange > 0) {
    warn(std::to_string(clipOutOfRange) + " clip-factor samples are 0 or lie outside the range the pin declares" +
         (clipPin.hasRange ? " (" + number(clipPin.low) + " to " + number(clipPin.high) + ")" : std::string()));
  }
}

int runRender(const RenderOptions& options) {
  if (!options.clip.empty() && !options.clipFile.empty()) {
    throw usageError("--clip and --clip-file exclude each other");
  }
  if (options.outDir.empty()) {
    if (options.files.size() != 2) {
      throw usageError("expected 3 arguments, got " + std::to_string(options.files.size() + 1) +
                       " (usage: qvhost render MODULE IN OUT, or MODULE IN... --out-dir DIR)");
    }
    renderFile(options, options.files[0], options.files[1]);
    return 0;
  }
  // A batch: each input to a file of its name in DIR, checked before the first render.
  namespace fs = std::filesystem;
  std::error_code failed;
  if (!fs::is_directory(options.outDir, failed)) {
    throw CommandFailure("--out-dir '" + options.outDir + "' is not a directory");
  }
  std::vector<std::string> outputs;
  for (const std::string& in : options.files) {
    const std::string out = (fs::path(options.outDir) / fs::path(in).filename()).string();
    if (std::find(outputs.begin(), outputs.end(), out) != outputs.end()) {
      throw usageError("two inputs would both be written to '" + out + "'");
    }
    outputs.push_back(out);
  }
  for (size_t i = 0; i < options.files.size(); ++i) renderFile(options, options.files[i], outputs[i]);
  return 0;
}

}  // namespace

void addRenderCommand(CLI::App& app, int* status) {
  auto options = std::make_shared<RenderOptions>();
  CLI::App* command = app.add_subcommand("render", "an audio file through the module");
  command->footer(
      "Renders the audio file IN through MODULE into OUT (or each IN into DIR under its own\n"
      "name), one module instance per channel, block by block: the sample rate from IN, buffers\n"
      "written through the declared pins, a sample clock, a stream status event for each input\n"
      "pin whenever its signal starts or stops changing, and no process call for an instance\n"
      "that asked to sleep (its output buffer is kept). IN's channel feeds the first audio\n"
      "input, the clip factor the second.\n"
      "The module runs in a child process, so that a crash is reported with its block (a Windows\n"
      "module on Linux in the Windows build of qvhost under wine). OUT's extension chooses the\n"
      "format; a new or regular file is written whole or not at all (a read-only one is\n"
      "refused), a symlink is followed, and a FIFO, a device or - (standard output) gets a WAV\n"
      "stream. The summary gives the peak, the samples clipped at full scale and the NaN and\n"
      "infinite samples; warnings go to standard error.\nFormats: " + supportedFormatsText());
  command->add_option("MODULE", options->module, "the module file")->type_name("")->required();
  command->add_option("FILES", options->files, "IN OUT, or IN... with --out-dir")->type_name("")->required();
  command->add_option("-c,--clip", options->clip, "constant clip factor (default: the pin's declared default)")->type_name("K");
  command->add_option("--clip-file", options->clipFile,
                      "clip factor from an audio file of IN's rate and length, with one channel or as many as IN")->type_name("FILE");
  command->add_option("-b,--block", options->block, "block size in samples")->type_name("N")->capture_default_str();
  command->add_option("-t,--timeout", options->timeout, "seconds without progress before the module counts as hung")
      ->type_name("S")->capture_default_str();
  command->add_option("-f,--format", options->format,
                      "output format CONTAINER[:ENCODING] or ENCODING (default: OUT's extension, else IN's format)")->type_name("F");
  command->add_option("-o,--out-dir", options->outDir, "render every IN into this directory")->type_name("DIR");
  command->add_flag("--dither", options->dither, "TPDF dither for integer output");
  command->add_flag("-q,--quiet", options->quiet, "no progress bar");
  command->callback([options, status] { *status = runRender(*options); });
}

}  // namespace qvhost
