/*
 * Renders interleaved audio in this process, with one engine instance for each channel.
 * openLocalRenderJob makes the engine from the loaded module and hands both to a job, whose
 * process() cuts the frames into blocks, spreads each block over the instances' input pins, runs
 * it and gathers the outputs back into interleaved order. Pins that get no stream are fed
 * constants worked out once, from the settings or from the module's declared default text. The
 * number of the block being started is also kept outside the job, where blockInProgress() can read
 * it.
 */
#include "tools/qvhost/render_job.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "tools/qvhost/cli.h"

namespace qvhost {

// strtod reads the number at the front and ignores what follows, so "1.5 x" gives 1.5. Where it
// finds no number it leaves end at the start of the text, which tells "none" from a real 0.
float pinDefaultValue(const PinDescription& description) {
  if (description.defaultText == nullptr) return 0.0f;
  char* end = nullptr;
  const double value = std::strtod(description.defaultText, &end);
  return end != description.defaultText ? static_cast<float>(value) : 0.0f;
}

// Low and high are written as the numbers are read, so they may have changed even when the answer
// is false: "0 to 1" sets both to 0 and then stops at the space. A comma at the very end is
// accepted.
bool pinRange(const PinDescription& description, float* low, float* high) {
  if (description.extraText == nullptr) return false;
  bool any = false;
  const char* at = description.extraText;
  while (*at != '\0') {
    char* end = nullptr;
    const double value = std::strtod(at, &end);
    if (end == at) return false;
    const float number = static_cast<float>(value);
    // The first number sets both bounds, so what the caller had in them does not count. For
    // "100,0.01" both become 100, then low drops to 0.01.
    if (!any || number < *low) *low = number;
    if (!any || number > *high) *high = number;
    any = true;
    at = *end == ',' ? end + 1 : end;
    if (*end != ',' && *end != '\0') return false;
  }
  return any;
}

// The first call makes the buffers of every chunk, three vectors each, and later calls only look
// them up: chunk 2 has vectors 6, 7 and 8. Nothing is added afterwards, so pointers handed out
// stay good as long as this object. The index is not checked.
ChunkBuffers HeapChunks::at(int32_t index) {
  if (storage_.empty()) {
    const size_t samples = static_cast<size_t>(settings_.maxFrames) * static_cast<size_t>(settings_.channels);
    const bool withClip = settings_.clipSource == RenderJobSettings::kStream;
    for (int32_t i = 0; i < settings_.chunks; ++i) {
      storage_.emplace_back(samples);
      // An empty vector holds the clip's place when there is no stream, which keeps three per
      // chunk and is answered as null below.
      storage_.emplace_back(withClip ? samples : 0);
      storage_.emplace_back(samples);
    }
  }
  const size_t first = static_cast<size_t>(index) * 3;
  ChunkBuffers buffers;
  buffers.input = storage_[first].data();
  buffers.clip = storage_[first + 1].empty() ? nullptr : storage_[first + 1].data();
  buffers.output = storage_[first + 2].data();
  return buffers;
}

namespace {

// Volatile, so that the store is really made before the module runs and a handler that interrupts
// it finds the current number in memory.
volatile int64_t lastBlockStarted = -1;

// One channel of interleaved frames into a pin's buffer and back; the two never overlap. Mono
// and stereo get loops of a constant stride, which the compiler vectorises.
template <int32_t kStride>
void deinterleaveBy(const float* __restrict from, float* __restrict to, int32_t count) {
  for (int32_t i = 0; i < count; ++i) to[i] = from[static_cast<size_t>(i) * kStride];
}
template <int32_t kStride>
void interleaveBy(const float* __restrict from, float* __restrict to, int32_t count) {
  for (int32_t i = 0; i < count; ++i) to[static_cast<size_t>(i) * kStride] = from[i];
}

// The source pointer is already at the channel's first sample, and count is in frames. With 6
// channels, frame 3 of channel 2 is sample 2 + 3 * 6 = 20 of the block.
void deinterleave(const float* __restrict from, int32_t stride, float* __restrict to, int32_t count) {
  if (stride == 1) return deinterleaveBy<1>(from, to, count);
  if (stride == 2) return deinterleaveBy<2>(from, to, count);
  for (int32_t i = 0; i < count; ++i) to[i] = from[static_cast<size_t>(i) * static_cast<size_t>(stride)];
}

// Writes one sample in each frame and leaves the others alone, so the output is whole only after a
// call for each channel.
void interleave(const float* __restrict from, int32_t stride, float* __restrict to, int32_t count) {
  if (stride == 1) return interleaveBy<1>(from, to, count);
  if (stride == 2) return interleaveBy<2>(from, to, count);
  for (int32_t i = 0; i < count; ++i) to[static_cast<size_t>(i) * static_cast<size_t>(stride)] = from[i];
}

class LocalRenderJob final : public RenderJob {
 public:
  LocalRenderJob(std::unique_ptr<ModuleLibrary> library, std::unique_ptr<RenderEngine> engine,
                 const RenderJobSettings& settings)
      : library_(std::move(library)), engine_(std::move(engine)), settings_(settings) {
    // One constant for each audio input, in the engine's order. Entry 0 is not used, as that pin
    // gets the file's audio, but it keeps the indexes equal to the pins'.
    for (size_t k = 0; k < engine_->audioInputs().size(); ++k) {
      const PinDescription& pin =
          engine_->declarations()[static_cast<size_t>(engine_->audioInputs()[k])];
      constants_.push_back(k == 1 && settings.clipSource == RenderJobSettings::kConstant
                               ? settings.clipValue
                               : pinDefaultValue(pin));
    }
  }

  void process(const float* input, const float* clip, float* output, int32_t frames) override {
    const int32_t channels = settings_.channels;
    const int32_t inputs = static_cast<int32_t>(constants_.size());
    const bool clipStream = settings_.clipSource == RenderJobSettings::kStream;
    // With a block size of 1024, 2500 frames run as blocks of 1024, 1024 and 452.
    for (int32_t start = 0; start < frames; start += settings_.blockSize) {
      const int32_t count = frames - start < settings_.blockSize ? frames - start : settings_.blockSize;
      const size_t first = static_cast<size_t>(start) * static_cast<size_t>(channels);
      for (int32_t c = 0; c < channels; ++c) {
        deinterleave(input + first + c, channels, engine_->input(c, 0), count);
        for (int32_t k = 1; k < inputs; ++k) {
          // The clip stream is interleaved like the input, so the same offset serves both. A
          // module with a single audio input does not reach this, and the clip is ignored.
          if (k == 1 && clipStream) {
            deinterleave(clip + first + c, channels, engine_->input(c, k), count);
          } else {
            // The pins' buffers are the module's to read only, but a module may write them:
            // the constant is put back before every block.
            std::fill_n(engine_->input(c, k), count, constants_[static_cast<size_t>(k)]);
          }
        }
      }
      // Set before the block runs, so that a crash inside it is put down to this block. The count
      // goes on from one process() call to the next.
      lastBlockStarted = blocksStarted_++;
      engine_->runBlock(count);
      for (int32_t c = 0; c < channels; ++c) interleave(engine_->output(c, 0), channels, output + first + c, count);
    }
  }

  RenderStats finish() override { return engine_->stats(); }
  ChunkBuffers chunkBuffers(int32_t index) override { return heapChunks_.at(index); }

  ClipPinInfo clipPin() const override {
    ClipPinInfo info;
    if (engine_->audioInputs().size() < 2) return info;
    // The engine lists its audio inputs as indexes into the declarations, hence the double lookup.
    const PinDescription& pin = engine_->declarations()[static_cast<size_t>(engine_->audioInputs()[1])];
    info.present = true;
    info.defaultValue = pinDefaultValue(pin);
    info.hasRange = pinRange(pin, &info.low, &info.high);
    return info;
  }

 private:
  std::unique_ptr<ModuleLibrary> library_;  // outlives the engine's instances
  std::unique_ptr<RenderEngine> engine_;
  RenderJobSettings settings_;
  std::vector<float> constants_;
  int64_t blocksStarted_ = 0;
  // Must stay below settings_, from which it is initialised.
  HeapChunks heapChunks_{settings_};
};

}  // namespace

int64_t blockInProgress() { return lastBlockStarted; }

std::unique_ptr<RenderJob> openLocalRenderJob(std::unique_ptr<ModuleLibrary> library,
                                              const RenderJobSettings& settings) {
  RenderEngine::Settings engineSettings;
  engineSettings.instances = settings.channels;
  engineSettings.sampleRate = settings.sampleRate;
  engineSettings.blockSize = settings.blockSize;
  std::string error;
  // The engine is made while the library is still owned here; moving the pointer into the job
  // afterwards leaves the module itself where it is. If this fails, the throw releases the
  // library.
  std::unique_ptr<RenderEngine> engine = RenderEngine::create(*library, engineSettings, &error);
  if (!engine) throw CommandFailure(error);
  return std::make_unique<LocalRenderJob>(std::move(library), std::move(engine), settings);
}

}  // namespace qvhost
