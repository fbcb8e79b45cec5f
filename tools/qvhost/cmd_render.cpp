// qvhost render: an audio file through a module, block by block, as a host runs a graph.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/hostlib/audio_files/audio_file.h"
#include "tools/qvhost/audio_output.h"
#include "tools/qvhost/chunk_pipeline.h"
#include "tools/qvhost/cli.h"
#include "tools/qvhost/cli_options.h"
#include "tools/qvhost/clip_factor.h"
#include "tools/qvhost/clip_file.h"
#include "tools/qvhost/commands.h"
#include "tools/qvhost/file_paths.h"
#include "tools/qvhost/module_image.h"
#include "tools/qvhost/output_file.h"
#include "tools/qvhost/output_meter.h"
#include "tools/qvhost/progress.h"
#include "tools/qvhost/render_input.h"
#include "tools/qvhost/render_job.h"
#include "tools/qvhost/served_render.h"

namespace qvhost {

namespace {

// Besides limiting --block, this keeps the rounding in renderFile within 32 bits: at most 131072 +
// 1048576 - 1.
constexpr int32_t kMaxBlock = 1 << 20;
constexpr int32_t kChunkSamples = 1 << 18;  // samples per read, rounded up to whole blocks
// The largest buffer of one chunk; a block size and a channel count that would need more are
// refused before anything is allocated.
constexpr uint64_t kMaxChunkBytes = uint64_t{1} << 28;

// files holds IN and OUT for a single render but only inputs when outDir is set. An empty string
// in clipFile, format, outDir or jobs means the option was not given. In a batch all workers read
// the same object, so renderFile takes it as const.
struct RenderOptions {
  std::string module;
  std::vector<std::string> files;
  std::string clip;
  bool clipGiven = false;  // --clip with any text, an empty one included
  bool anyClip = false;
  std::string clipFile;
  std::string block = "1024";
  std::string timeout = "60";
  std::string format;
  std::string outDir;
  std::string jobs;
  bool dither = false;
  bool quiet = false;
  bool strict = false;
};

// A module where IN should stand is the order mistaken, not audio that cannot be read.
void requireAudioInput(const std::string& inPath) {
  std::error_code failed;
  // The error_code form gives false for a missing or unreadable path without throwing, which
  // leaves that error to the code that opens the input. A FIFO is not a regular file and is
  // skipped too, since looking at its first bytes would consume them.
  if (inPath == "-" || !std::filesystem::is_regular_file(inPath, failed)) return;
  if (readModuleImage(inPath).format != ModuleImage::Format::kUnknown) {
    throw usageError("'" + inPath + "' is a module, not audio: the module comes first (qvhost render MODULE IN OUT)");
  }
}

// The clip factor of a render, for its summary.
std::string clipSummary(const RenderJobSettings& settings, const ClipPinInfo& pin, const ClipFile* clipFile) {
  // The order follows what decides the factor: a clip file sets the source to a stream, a constant
  // comes from --clip, and only then does the pin matter.
  if (clipFile != nullptr) return "clip factor from " + clipFile->describe();
  if (settings.clipSource == RenderJobSettings::kConstant) return "clip factor " + clipFactorText(settings.clipValue);
  if (!pin.present) return "no clip-factor input";
  return "clip factor " + clipFactorText(pin.defaultValue) + ", the pin's default";
}

// One line for all that the output's container cannot hold of what the input carries.
std::string leftOutWarning(const std::string& inPath, const std::string& outPath, const AudioFormat& format,
                           const std::vector<std::string>& leftOut) {
  std::string items;
  for (size_t i = 0; i < leftOut.size(); ++i) {
    // Joins as in a sentence: three items get "", ", " and " and ", giving "A, B and C", and two
    // give "A and B".
    items += (i == 0 ? "" : i + 1 == leftOut.size() ? " and " : ", ") + leftOut[i];
  }
  return "'" + outPath + "' (" + format.describe() + ") cannot hold " + items + " of '" + inPath + "': left out";
}

void reportLevels(const OutputLevels& levels, const AudioFormat& format, std::FILE* summary) {
  // Silence has no logarithm, so a peak of 0 is reported as minus infinity. A peak of 0.5 gives 20
  // * log10(0.5), about -6.02 dBFS.
  const double dbfs = levels.peak > 0 ? 20.0 * std::log10(levels.peak) : -INFINITY;
  std::fprintf(summary, "output %s: peak %.6g (%.2f dBFS), %lld samples clipped at full scale, "
               "%lld NaN, %lld infinite\n", format.describe().c_str(), levels.peak, dbfs,
               static_cast<long long>(levels.clipped), static_cast<long long>(levels.nan),
               static_cast<long long>(levels.infinite));
}

// Called before the output is committed, so that under --strict a warning about the levels still
// keeps the file from being written.
void warnAboutLevels(const OutputLevels& levels, const AudioFormat& format, const Warnings& warn) {
  // pcmBits is above zero only for integer encodings. They cannot hold a NaN, so the text says
  // what was written in its place, while other encodings keep it.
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

// Renders one file from opening the input to the summary, and is called from several threads in a
// batch, so its state is local and console output goes through consoleLock. Failures leave as
// exceptions. The order matters: options and paths are checked first, then the module is started,
// then the output is opened, and it is committed only once everything else has succeeded.
void renderFile(const RenderOptions& options, const std::string& inPath, const std::string& outPath,
                bool showProgress) {
  const Warnings warn(options.strict, options.quiet);
  const std::string& modulePath = options.module;
  RenderJobSettings settings;
  if (options.clipGiven) {
    settings.clipSource = RenderJobSettings::kConstant;
    // Only turned into a number here, because the job needs it to start; whether the pin accepts
    // it can be asked once the job is open.
    settings.clipValue = clipFactorValue(options.clip);
  }
  settings.blockSize = parsePositiveInteger(options.block, "block size", kMaxBlock);
  settings.watchdogMs = parseSecondsAsMs(options.timeout, "timeout", 86400);

  // Opened before the module, since the channel count and the sample rate of the job come from the
  // input.
  std::unique_ptr<AudioReader> input = openRenderInput(inPath, warn);
  const AudioFileInfo info = input->info();
  settings.channels = info.channels;
  settings.sampleRate = static_cast<float>(info.sampleRate);

  const std::string& clipPath = options.clipFile;
  std::unique_ptr<ClipFile> clipFile;
  if (!clipPath.empty()) {
    if (sameFile(clipPath, outPath)) throw usageError("output '" + outPath + "' is the clip-factor file");
    // There is only one standard input, and two readers would each take part of its bytes.
    if (clipPath == "-" && inPath == "-") throw usageError("the input and the clip-factor file cannot both be standard input");
    // A text file is read whole as breakpoints; anything else is opened as audio through the same
    // path as the input, warnings included.
    clipFile = ClipBreakpoints::isTextFile(clipPath)
                   ? std::make_unique<ClipFile>(clipPath, ClipBreakpoints::read(clipPath), info)
                   : std::make_unique<ClipFile>(clipPath, openRenderInput(clipPath, warn), info);
    // Replaces no constant from --clip, because runRender refuses the two options together.
    settings.clipSource = RenderJobSettings::kStream;
  }
  const bool toStream = outPath == "-";
  // A "-" is no path to compare, so either side being a stream skips this check.
  if (!toStream && inPath != "-" && sameFile(inPath, outPath)) throw usageError("output '" + outPath + "' is the input file");
  if (!toStream && sameFile(modulePath, outPath)) throw usageError("output '" + outPath + "' is the module");

  bool encodingReplaced = false;
  const AudioFormat format = chooseOutputFormat(outPath, info.format, options.format, &encodingReplaced);
  // A note and not a warning: it goes straight to standard error, so --strict does not turn a
  // replaced encoding into a failure.
  if (encodingReplaced && !options.quiet) {
    const std::lock_guard<std::mutex> lock(consoleLock());
    std::fprintf(stderr, "qvhost render: note: '%s' is %s, which this build does not write as %s: '%s' is written as %s\n",
                 inPath.c_str(), info.format.describe().c_str(), format.container.c_str(), outPath.c_str(),
                 format.describe().c_str());
  }
  // Found out before the module starts, since a format that must go back to fill in its header
  // would fail only at the end of the render.
  if (isStreamDestination(outPath) && !canWriteToStream(format)) {
    throw usageError("'" + outPath + "' is a stream, and " + format.describe() +
                     " needs to seek back; --format wav (or another format that streams) writes it");
  }
  const int32_t bits = pcmBits(format.encoding);
  // Zero bits means an encoding that is not integer PCM; the render still goes on, unless --strict
  // makes the warning an error.
  if (options.dither && bits == 0) warn("--dither has no effect on " + format.describe() + " output");

  // Frames that fit in kChunkSamples: 262144 / 2 = 131072 for stereo and 32768 for eight channels.
  // Mono is counted as two channels, so it gets 131072 as well. The outer max keeps at least one
  // frame when there are more channels than samples.
  const int32_t perChunk = std::max<int32_t>(1, kChunkSamples / std::max<int32_t>(info.channels, 2));
  // Rounded up to whole blocks, so that a full chunk never splits one and a short block can come
  // only from a short read. A block of 1024 leaves 131072 as it is; a block of 1000 gives 132 *
  // 1000 = 132000.
  const int32_t chunk = (perChunk + settings.blockSize - 1) / settings.blockSize * settings.blockSize;
  // Multiplied in 64 bits, as the product can pass the 32-bit range. At the largest block, 64
  // channels need 1048576 * 64 * 4 = 2^28 bytes, which is just allowed, and 65 are refused.
  const uint64_t chunkBytes = static_cast<uint64_t>(chunk) * static_cast<uint64_t>(info.channels) * sizeof(float);
  if (chunkBytes > kMaxChunkBytes) {
    throw usageError("block size " + std::to_string(settings.blockSize) + " with " +
                     std::to_string(info.channels) + " channels needs buffers of " +
                     std::to_string(chunkBytes) + " bytes; choose a smaller block");
  }
  settings.maxFrames = chunk;
  settings.chunks = 3;  // one being read, one processed, one written

  // The clip factor is the module's to judge: it is checked once the module has declared its pin.
  std::unique_ptr<RenderJob> job;
  {
    // The braces end the lock right after the start, so the renders of a batch wait for one
    // another here but not while they process audio.
    const std::unique_lock<std::mutex> descriptors = descriptorsForChildStart();
    job = openRenderJob(modulePath, settings);
  }
  const ClipPinInfo clipPin = job->clipPin();
  if (options.clipGiven) {
    // Called for its refusal only; the result is dropped because the job already has
    // settings.clipValue.
    parseClipFactor(options.clip, clipPin, options.anyClip);
    // Reached with an unacceptable value when parseClipFactor let it pass, as --allow-style
    // options do through anyClip; the render then goes on with a warning.
    if (!clipFactorAccepted(settings.clipValue, clipPin)) {
      warn("clip factor " + clipFactorText(settings.clipValue) + " " + clipFactorProblem(settings.clipValue, clipPin));
    }
  }
  if (clipFile) clipFile->checkBreakpoints(clipPin, options.anyClip);
  // Opened only after the module has started and its clip factor has been checked, so an exception
  // from either comes before OUT is touched.
  OutputDestination destination(outPath);
  AudioWriteOptions writeOptions;
  // A stream's length is known only at its end: a stream out gets a header that leaves it open.
  writeOptions.expectedFrames = info.stream || (clipFile && clipFile->isStream()) ? -1 : info.frames;
  writeOptions.metadata = info.metadata;
  // Declared after destination and so destroyed before it; keep that order, as the writer is
  // opened on the destination.
  std::unique_ptr<AudioWriter> writer =
      openAudioOutput(destination, format, info.sampleRate, info.channels, writeOptions);
  // With the audio on standard output, the report goes to standard error.
  std::FILE* summary = destination.isStandardOutput() ? stderr : stdout;

  std::vector<RenderChunk> chunks(static_cast<size_t>(settings.chunks));
  // Chunk i uses the job's buffer set i, so the three stages can hold different chunks at the same
  // time without sharing memory.
  for (size_t i = 0; i < chunks.size(); ++i) chunks[i].buffers = job->chunkBuffers(static_cast<int32_t>(i));
  OutputMeter meter(bits, options.dither);
  // Taken after the module has started, so the reported speed leaves out the start of the child
  // process.
  const auto started = std::chrono::steady_clock::now();
  int64_t done = 0;
  {
    // A total of 0 stands for no bar: when quiet, when several renders run at once, or when a
    // stream's length is unknown and info.frames is negative.
    ProgressBar progress(options.quiet || !showProgress || info.frames < 0 ? 0 : info.frames);
    const auto read = [&](RenderChunk& next) {
      next.frames = readFull(*input, next.buffers.input, chunk, inPath);
      // Reads exactly as many frames as the audio gave, which keeps the clip factor in step with
      // it to the last short chunk. Nothing is asked for when the input has ended.
      if (clipFile && next.frames > 0) clipFile->read(next.buffers.clip, next.frames, clipPin, options.anyClip);
    };
    // The cast fits because a read is asked for at most chunk frames. Only this stage changes done
    // and the progress bar, so they need no lock.
    const auto process = [&](RenderChunk& current) {
      job->process(current.buffers.input, current.buffers.clip, current.buffers.output,
                   static_cast<int32_t>(current.frames));
      done += current.frames;
      progress.update(done);
    };
    const auto write = [&](RenderChunk& finished) {
      // The meter counts samples, hence frames times channels, while the writer takes frames.
      meter.process(finished.buffers.output, static_cast<size_t>(finished.frames) * static_cast<size_t>(info.channels));
      if (!writer->write(finished.buffers.output, finished.frames)) {
        std::string reason;
        // Asked here for the reason alone, as write only returns false. The exception that follows
        // skips the commit, whatever the pipeline has written so far.
        writer->finish(&reason);
        throw CommandFailure(reason.empty() ? "cannot write '" + outPath + "'" : reason);
      }
    };
    runChunkPipeline(chunks, chunk, read, process, write);
  }
  // Asked after the pipeline, because damage or a missing end shows only once the input has been
  // read through.
  warn.all(input->takeWarnings());
  // What OUT cannot hold, of the metadata known at the start and of a stream's after its audio.
  std::vector<std::string> leftOut = writer->leftOut();
  // A stream may carry metadata behind its audio; what the container cannot take of it joins the
  // list from the start, so one warning covers both.
  for (const std::string& item : writer->addTrailingMetadata(input->trailingMetadata())) leftOut.push_back(item);
  if (!leftOut.empty()) warn(leftOutWarning(inPath, outPath, format, leftOut));
  if (clipFile) warn.all(clipFile->finish());
  warnAboutLevels(meter.levels(), format, warn);
  if (clipFile && clipFile->refusedValues() > 0) {
    // The range is added only if the pin declares one; otherwise the sentence ends after
    // "declares".
    warn(std::to_string(clipFile->refusedValues()) + " clip-factor samples are 0, not finite or lie outside the range the pin declares" +
         (clipPin.hasRange ? " (" + clipFactorText(clipPin.low) + " to " + clipFactorText(clipPin.high) + ")" : std::string()));
  }
  // Before the writer finishes and the output is committed, so an exception as the module shuts
  // down leaves the output uncommitted.
  const RenderStats stats = job->finish();
  std::string error;
  if (!writer->finish(&error)) throw CommandFailure(error);
  // The last step that can still decide about OUT: the warnings, the module's end and the writer's
  // finish all come first, and an exception from any of them never gets here.
  destination.commit();
  if (options.quiet) return;
  const std::lock_guard<std::mutex> lock(consoleLock());
  // Includes finishing and committing the file, and in a batch the wait for the console as well.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // done counts frames, so 480000 of them at 48000 Hz are 10 s of audio; rendered in 0.5 s, that
  // is reported as 20.0x.
  const double audioSeconds = static_cast<double>(done) / info.sampleRate;
  std::fprintf(summary, "rendered '%s' -> '%s' (%s): %lld samples (%d ch x %lld frames at %s), %lld blocks "
              "processed, %lld blocks slept, %lld NaN samples, %.3f s, %.1fx realtime\n",
              inPath.c_str(), outPath.c_str(), clipSummary(settings, clipPin, clipFile.get()).c_str(),
              static_cast<long long>(done * info.channels), info.channels, static_cast<long long>(done),
              hertzText(info.sampleRate).c_str(),
              static_cast<long long>(stats.blocksProcessed), static_cast<long long>(stats.blocksSlept),
              static_cast<long long>(stats.nanSamples), seconds,
              seconds > 0 ? audioSeconds / seconds : 0.0);
  // Uses the format the writer says it wrote, not the one that was asked for.
  reportLevels(meter.levels(), writer->written(), summary);
}

// A batch's clip factor, checked before anything is rendered: the module's pin is read as a
// render reads it, in a job that processes nothing.
void checkBatchClipFactor(const RenderOptions& options) {
  // Only breakpoints are checked ahead; a clip factor from an audio file is judged sample by
  // sample during each render.
  const bool breakpoints = !options.clipFile.empty() && ClipBreakpoints::isTextFile(options.clipFile);
  if (options.anyClip || (!options.clipGiven && !breakpoints)) return;
  RenderJobSettings probe;
  // No audio goes through this job, so one frame is enough for its buffers.
  probe.maxFrames = 1;
  probe.watchdogMs = parseSecondsAsMs(options.timeout, "timeout", 86400);
  // The job is a temporary that ends with this statement; the pin is copied out of it first.
  const ClipPinInfo pin = openRenderJob(options.module, probe)->clipPin();
  if (options.clipGiven) parseClipFactor(options.clip, pin, false);
  if (breakpoints) {
    AudioFileInfo any;
    any.channels = 1;
    any.sampleRate = 1;
    ClipFile(options.clipFile, ClipBreakpoints::read(options.clipFile), any).checkBreakpoints(pin, false);
  }
}

// The refusals a batch can know before it renders anything: an output that is an input, the
// module or another input's output, and a format this build cannot write. With --format, each
// output has that format's extension.
std::vector<std::string> batchOutputs(const RenderOptions& options) {
  namespace fs = std::filesystem;
  std::vector<std::string> outputs;
  for (const std::string& in : options.files) {
    if (in == "-") throw usageError("a batch (--out-dir) cannot render standard input");
    requireAudioInput(in);
    const std::string out =
        (fs::path(options.outDir) / outputNameForFormat(fs::path(in).filename().string(), options.format)).string();
    // Inputs from different directories can share a name: a/x.wav and b/x.wav would both become
    // x.wav in DIR, and two workers would write the same file.
    if (std::find(outputs.begin(), outputs.end(), out) != outputs.end()) {
      throw usageError("two inputs would both be written to '" + out + "'");
    }
    // Compared with every input and not just its own, since one render could otherwise overwrite a
    // file that a later one still has to read.
    for (const std::string& other : options.files) {
      if (sameFile(other, out)) throw usageError("output '" + out + "' is the input file '" + other + "'");
    }
    if (sameFile(options.module, out)) throw usageError("output '" + out + "' is the module");
    checkOutputFormatName(out, options.format);
    // Pushed once per input and in the same order, so outputs[i] belongs to files[i]; the workers
    // in renderBatch rely on that.
    outputs.push_back(out);
  }
  return outputs;
}

// A batch: each input to a file of its name in DIR, every input tried, `jobs` at a time.
int renderBatch(const RenderOptions& options) {
  namespace fs = std::filesystem;
  // Both checks throw before the directory is created or a worker starts, so a refused batch
  // leaves nothing behind.
  const std::vector<std::string> outputs = batchOutputs(options);
  checkBatchClipFactor(options);
  // hardware_concurrency may return 0 when the number is unknown.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // No more workers than files: three files on eight cores run as three jobs. The file list is not
  // empty, because the option is required, so there is at least one.
  const size_t jobs = std::min<size_t>(
      options.files.size(),
      options.jobs.empty() ? cores : static_cast<size_t>(parsePositiveInteger(options.jobs, "--jobs", 1024)));
  std::error_code failed;
  const fs::path dir = options.outDir;
  if (!fs::is_directory(dir, failed)) {
    if (fs::exists(dir, failed)) throw CommandFailure("--out-dir '" + options.outDir + "' is not a directory");
    // A plain name such as "out" has no parent path, so the current directory is checked instead.
    // Only the last level is created; a missing parent is taken as an error.
    const fs::path parent = dir.has_parent_path() ? dir.parent_path() : fs::path(".");
    if (!fs::is_directory(parent, failed)) {
      throw CommandFailure("cannot create --out-dir '" + options.outDir + "': its parent '" +
                           parent.string() + "' is not a directory");
    }
    // If creating fails but the directory is there by now, another process made it in the
    // meantime, and that is good enough.
    if (!fs::create_directory(dir, failed) && !fs::is_directory(dir)) {
      throw CommandFailure("cannot create --out-dir '" + options.outDir + "': " + failed.message());
    }
  }
  // One slot per input, and a worker writes only to the slot of the index it holds, so no lock is
  // needed. An empty string means success.
  std::vector<std::string> failures(options.files.size());
  std::atomic<size_t> next{0};
  auto worker = [&] {
    // The atomic increment hands every index to one worker only, so a slow file holds up its own
    // worker while the others go on.
    for (size_t i = next++; i < options.files.size(); i = next++) {
      try {
        // Bars of several renders would overwrite one another on the terminal, so one is shown
        // only when a single job runs.
        renderFile(options, options.files[i], outputs[i], jobs == 1);
      } catch (const std::exception& failure) {
        // Caught inside the thread, as an exception leaving a thread's function would terminate
        // the program. The loop then goes on with the next file.
        failures[i] = failure.what();
        const std::lock_guard<std::mutex> lock(consoleLock());
        std::fprintf(stderr, "qvhost render: %s\n", failure.what());
      }
    }
  };
  std::vector<std::thread> threads;
  // Starts at 1 because the calling thread works too: four jobs are three threads and this one.
  for (size_t t = 1; t < jobs; ++t) threads.emplace_back(worker);
  worker();
  // All workers must have ended before failures is read below, since their writes are not locked.
  for (std::thread& thread : threads) thread.join();
  const size_t failedCount = static_cast<size_t>(
      std::count_if(failures.begin(), failures.end(), [](const std::string& f) { return !f.empty(); }));
  // A single failure makes the whole command fail, though the good outputs stay: five inputs with
  // two failures give "3 rendered, 2 failed".
  if (failedCount > 0) {
    throw CommandFailure(std::to_string(options.files.size() - failedCount) + " rendered, " +
                         std::to_string(failedCount) + " failed");
  }
  if (!options.quiet) std::printf("%zu rendered, 0 failed\n", options.files.size());
  return 0;
}

int runRender(const RenderOptions& options) {
  if (options.clipGiven && !options.clipFile.empty()) {
    throw usageError("--clip and --clip-file exclude each other");
  }
  if (!options.outDir.empty()) return renderBatch(options);
  // MODULE is counted in the message, so one file is reported as 2 arguments out of 3.
  if (options.files.size() != 2) {
    throw usageError("expected 3 arguments, got " + std::to_string(options.files.size() + 1) +
                     " (usage: qvhost render MODULE IN OUT, or MODULE IN... --out-dir DIR)");
  }
  // The batch path makes the first two of these checks itself for each file, in batchOutputs.
  requireAudioInput(options.files[0]);
  checkOutputFormatName(options.files[1], options.format);
  refuseAudioToTerminal(options.files[1]);
  renderFile(options, options.files[0], options.files[1], true);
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
      "module on Linux in the Windows build of qvhost under wine). IN may be - (standard\n"
      "input), a FIFO or a process substitution, read to its end. OUT's extension chooses the\n"
      "format (one this build cannot write is refused); a new or regular file is written whole\n"
      "or not at all (a read-only one is refused), a symlink is followed, and a FIFO, a device\n"
      "or - (standard output) gets a stream: WAV, or a --format that needs no seeking back.\n"
      "A file cut short or damaged renders what it holds, with a warning. What IN carries\n"
      "besides its audio (texts, bext, cue points, loops, layout) goes into OUT as far as its\n"
      "container holds it, and a warning names the rest; an encoding of IN's that OUT's\n"
      "container does not take becomes its usual one, with a note. The summary gives the peak, the\n"
      "samples clipped at full scale and the NaN and infinite samples; warnings go to standard\n"
      "error. A batch (--out-dir) tries every input and ends with 'N rendered, M failed'.\n"
      "A repeated option takes its last value.\nFormats: " + supportedFormatsText());
  command->add_option("MODULE", options->module, "the module file")->type_name("")->required();
  command->add_option("FILES", options->files, "IN OUT, or IN... with --out-dir")->type_name("")->required();
  // The option is kept so that the callback can ask whether it was given at all; its text cannot
  // tell, as --clip "" leaves it empty too.
  CLI::Option* clip = command->add_option(
      "-c,--clip", options->clip,
      "constant clip factor within the pin's range (default: the pin's default; Quorvantine's 0.01 leaves audio almost unchanged)")
      ->type_name("K");
  command->add_option("--clip-file", options->clipFile,
                      "clip factor from an audio file of IN's rate and length (one channel or as many as IN), or from a "
                      "text file of 'SECONDS VALUE' lines, linear between them")->type_name("FILE");
  command->add_flag(kAllowAnyClipOption, options->anyClip,
                    "render with clip factors outside the pin's range, 0, infinite or NaN (every output sample NaN)");
  command->add_option("-b,--block", options->block, "block size in samples")->type_name("N")->capture_default_str();
  command->add_option("-t,--timeout", options->timeout, "seconds without progress before the module counts as hung")
      ->type_name("S")->capture_default_str();
  command->add_option("-f,--format", options->format,
                      "output format CONTAINER[:ENCODING] or ENCODING (default: OUT's extension, else IN's format)")->type_name("F");
  command->add_option("-o,--out-dir", options->outDir, "render every IN into this directory")->type_name("DIR");
  command->add_option("-j,--jobs", options->jobs, "renders at a time in a batch (default: the number of cores)")->type_name("N");
  command->add_flag("--dither", options->dither, "TPDF dither for integer output");
  command->add_flag("--strict", options->strict, "every warning is an error, and the output is not written");
  command->add_flag("-q,--quiet", options->quiet, "nothing but errors: no progress bar, summary or warnings");
  takeLastValue(*command);
  command->callback([options, status, clip] {
    // Set here because the count is known only after parsing, and runRender depends on it for
    // refusing --clip together with --clip-file.
    options->clipGiven = clip->count() > 0;
    *status = runRender(*options);
  });
}

}  // namespace qvhost
