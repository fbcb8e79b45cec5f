// qvhost render: an audio file through a module, block by block, as a host runs a graph.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tools/hostlib/audio_file.h"
#include "tools/qvhost/cli.h"
#include "tools/qvhost/commands.h"
#include "tools/qvhost/output_file.h"
#include "tools/qvhost/progress.h"
#include "tools/qvhost/render_job.h"

namespace qvhost {

namespace {

constexpr char kUsage[] =
    "qvhost render MODULE IN OUT [--clip K | --clip-file FILE] [--block N] [--format F]";
constexpr int32_t kMaxBlock = 1 << 20;
constexpr int32_t kChunkFrames = 16384;  // frames per read, rounded up to whole blocks

std::string helpText() {
  return std::string("usage: ") + kUsage +
         "\n"
         "\n"
         "Renders the audio file IN through MODULE into OUT, one module instance per channel,\n"
         "block by block: the sample rate from IN, buffers written through the declared pins, a\n"
         "sample clock, a stream status event for each input pin whenever its signal starts or\n"
         "stops changing, and no process call for an instance that asked to sleep (its output\n"
         "buffer is kept). IN's channel feeds the first audio input, the clip factor the second.\n"
         "OUT is written only once complete. A Windows module on Linux runs in the Windows build\n"
         "of qvhost under wine, through a pipe.\n"
         "\n"
         "  --clip K          constant clip factor (default: the pin's declared default)\n"
         "  --clip-file FILE  clip factor from an audio file of IN's rate and length, with one\n"
         "                    channel or as many as IN\n"
         "  --block N         block size in samples (default 1024)\n"
         "  --format F        output format CONTAINER[:ENCODING] or ENCODING (default: IN's)\n"
         "                    this build: " + supportedFormatsText() + "\n"
         "  --quiet           no progress bar\n";
}

std::unique_ptr<AudioReader> openReader(const std::string& path) {
  std::string error;
  std::unique_ptr<AudioReader> reader = openAudioReader(path, &error);
  if (!reader) throw CommandFailure(error);
  if (reader->info().channels <= 0 || reader->info().sampleRate <= 0) {
    throw CommandFailure("'" + path + "' has no channels or no sample rate");
  }
  return reader;
}

// Reads until `frames` frames are in or the file ends, so that only the last chunk is short.
int64_t readFull(AudioReader& reader, float* data, int64_t frames, const std::string& path) {
  int64_t got = 0;
  while (got < frames) {
    const int64_t n = reader.read(data + got * reader.info().channels, frames - got);
    if (n < 0) throw CommandFailure("cannot read '" + path + "'");
    if (n == 0) break;
    got += n;
  }
  return got;
}

}  // namespace

int runRender(const Args& args) {
  const ParsedArgs parsed(args, {"--clip", "--clip-file", "--block", "--format"}, {"--quiet"});
  if (parsed.help()) {
    std::fputs(helpText().c_str(), stdout);
    return 0;
  }
  parsed.expectPositionals(3, kUsage);
  const std::string& modulePath = parsed.positionals()[0];
  const std::string& inPath = parsed.positionals()[1];
  const std::string& outPath = parsed.positionals()[2];
  if (parsed.has("--clip") && parsed.has("--clip-file")) {
    throw usageError("--clip and --clip-file exclude each other");
  }
  RenderJobSettings settings;
  if (parsed.has("--clip")) {
    settings.clipSource = RenderJobSettings::kConstant;
    settings.clipValue = static_cast<float>(parseFiniteNumber(parsed.value("--clip"), "clip factor"));
  }
  settings.blockSize = parsed.has("--block")
                           ? parsePositiveInteger(parsed.value("--block"), "block size", kMaxBlock)
                           : 1024;

  std::unique_ptr<AudioReader> input = openReader(inPath);
  const AudioFileInfo info = input->info();
  settings.channels = info.channels;
  settings.sampleRate = static_cast<float>(info.sampleRate);

  const std::string clipPath = parsed.value("--clip-file");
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
  if (sameFile(inPath, outPath)) throw usageError("output '" + outPath + "' is the input file");
  if (sameFile(modulePath, outPath)) throw usageError("output '" + outPath + "' is the module");

  AudioFormat format = info.format;
  std::string error;
  if (parsed.has("--format") && !resolveOutputFormat(parsed.value("--format"), info.format, &format, &error)) {
    throw usageError(error);
  }

  std::unique_ptr<RenderJob> job = openRenderJob(modulePath, settings);
  TempOutput temp(outPath);
  std::unique_ptr<AudioWriter> writer =
      openAudioWriter(temp.path(), format, info.sampleRate, info.channels, &error);
  if (!writer) throw CommandFailure(error);

  const int32_t chunk = (kChunkFrames + settings.blockSize - 1) / settings.blockSize * settings.blockSize;
  const size_t chunkSamples = static_cast<size_t>(chunk) * static_cast<size_t>(info.channels);
  std::vector<float> in(chunkSamples), out(chunkSamples), clip, clipRaw;
  if (clipReader) {
    clip.resize(chunkSamples);
    clipRaw.resize(static_cast<size_t>(chunk) * static_cast<size_t>(clipReader->info().channels));
  }
  const auto started = std::chrono::steady_clock::now();
  int64_t done = 0;
  {
    ProgressBar progress(parsed.has("--quiet") ? 0 : info.frames);
    for (;;) {
      const int64_t frames = readFull(*input, in.data(), chunk, inPath);
      if (frames == 0) break;
      if (clipReader) {
        const int64_t clipFrames = readFull(*clipReader, clipRaw.data(), frames, clipPath);
        if (clipFrames != frames) throw CommandFailure("'" + clipPath + "' ended before the input");
        const int32_t clipChannels = clipReader->info().channels;
        for (int64_t f = 0; f < frames; ++f) {
          for (int32_t c = 0; c < info.channels; ++c) {
            clip[static_cast<size_t>(f * info.channels + c)] =
                clipRaw[static_cast<size_t>(f * clipChannels + (clipChannels == 1 ? 0 : c))];
          }
        }
      }
      job->process(in.data(), clipReader ? clip.data() : nullptr, out.data(), static_cast<int32_t>(frames));
      if (!writer->write(out.data(), frames)) throw CommandFailure("cannot write '" + outPath + "'");
      done += frames;
      progress.update(done);
      if (frames < chunk) break;
    }
  }
  const RenderStats stats = job->finish();
  if (!writer->finish(&error)) throw CommandFailure(error);
  temp.commit();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const double audioSeconds = static_cast<double>(done) / info.sampleRate;
  std::printf("rendered '%s' -> '%s': %lld samples (%d ch x %lld frames at %g Hz), %lld blocks "
              "processed, %lld blocks slept, %lld NaN samples, %.3f s, %.1fx realtime\n",
              inPath.c_str(), outPath.c_str(), static_cast<long long>(done * info.channels),
              info.channels, static_cast<long long>(done), info.sampleRate,
              static_cast<long long>(stats.blocksProcessed), static_cast<long long>(stats.blocksSlept),
              static_cast<long long>(stats.nanSamples), seconds,
              seconds > 0 ? audioSeconds / seconds : 0.0);
  return 0;
}

}  // namespace qvhost
