/*
 * Runs several instances of one library side by side, block by block. create() makes, configures
 * and opens them, taking the pin layout from the first. For each instance, runBlock() sets the
 * clock answers, sends the status events that are due, then processes or skips the block and
 * counts NaN output. The events must come before the sleep test: sendPinStatus() clears
 * sleepRequested, so a changed input wakes an instance in the same block.
 */
#include "tools/hostlib/hosting/render_engine.h"

#include <cmath>
#include <cstring>

#include "tools/hostlib/hosting/sample_bits.h"

namespace qvhost {

namespace {

// Whether every sample holds `bits`. Compared in runs without an early exit, which the compiler
// vectorises: a constant block (a pin's default, every block) is scanned whole, a streaming one
// stops after its first run.
bool allSamplesHold(const float* samples, int32_t frames, uint32_t bits) {
  constexpr int32_t kRun = 64;
  int32_t i = 0;
  for (; i + kRun <= frames; i += kRun) {
    uint32_t differ = 0;
    for (int32_t j = 0; j < kRun; ++j) differ |= floatBits(samples[i + j]) ^ bits;
    if (differ != 0) return false;
  }
  // Takes what is left after the whole runs: 100 frames are one run of 64 and 36 samples here.
  uint32_t differ = 0;
  for (; i < frames; ++i) differ |= floatBits(samples[i]) ^ bits;
  return differ == 0;
}

}  // namespace

// Blocks of all 0, all 0, then all 1 give one change, nothing, one change. A ramp after them gives
// streaming once, however many varying blocks follow, and a constant block at the ramp's last
// value then gives steady.
std::optional<int32_t> StreamStatusTracker::next(const float* samples, int32_t frames) {
  if (frames <= 0) return std::nullopt;
  const uint32_t first = floatBits(samples[0]);
  const bool constant = allSamplesHold(samples, frames, first);
  // Compares with the last sample of the previous block, so this must be read before lastBits_ is
  // replaced below.
  const bool continues = haveLast_ && first == lastBits_;
  haveLast_ = true;
  lastBits_ = floatBits(samples[frames - 1]);

  if (constant && !continues) {
    // A one change is announced every time; the module sees the pin steady afterwards.
    announced_ = PIN_STATUS_STEADY;
    return PIN_STATUS_ONE_CHANGE;
  }
  const int32_t status = constant ? PIN_STATUS_STEADY : PIN_STATUS_STREAMING;
  if (announced_ == status) return std::nullopt;
  announced_ = status;
  return status;
}

RenderEngine::RenderEngine(const ModuleLibrary& library, const Settings& settings)
    : host_(library), settings_(settings) {}

RenderEngine::~RenderEngine() {
  for (Instance& instance : instances_) instance.hosted.reset();  // OP_CLOSE each
}

std::unique_ptr<RenderEngine> RenderEngine::create(const ModuleLibrary& library,
                                                   const Settings& settings, std::string* error) {
  std::unique_ptr<RenderEngine> engine(new RenderEngine(library, settings));
  for (int32_t i = 0; i < settings.instances; ++i) {
    Instance instance;
    instance.hosted = engine->host_.create();
    if (!instance.hosted) {
      *error = "'" + library.path() + "': makeModule answered null";
      // Dropping the engine here also closes the instances made so far.
      return nullptr;
    }
    HostedInstance& hosted = *instance.hosted;
    hosted.setSampleRate(settings.sampleRate);
    hosted.setBlockSize(settings.blockSize);
    hosted.attachAudioBuffers(settings.blockSize);
    // Every later instance is driven by this layout, so instances of one library are expected to
    // declare the same pins.
    if (i == 0) {
      engine->layout_ = pinLayoutOf(hosted.declarations());
      if (!engine->layout_.problem.empty()) {
        *error = "'" + library.path() + "' " + engine->layout_.problem;
        return nullptr;
      }
    }
    // Set before open(), because the module may ask for the pin count while it opens and would
    // otherwise get the default of 3.
    hosted.answers.pinCount = engine->layout_.pinCount;
    hosted.open();
    // Drops the calls made during setup, so the log starts with the first block.
    hosted.clearCalls();
    instance.trackers.resize(engine->layout_.inputs.size());
    engine->instances_.push_back(std::move(instance));
  }
  return engine;
}

float* RenderEngine::input(int32_t instance, int32_t audioInput) {
  // audioInput counts audio inputs only; layout_.inputs turns it into the declaration index that
  // buffer() takes. Neither index is checked here.
  return instances_[static_cast<size_t>(instance)].hosted->buffer(layout_.inputs[static_cast<size_t>(audioInput)])->data();
}

const float* RenderEngine::output(int32_t instance, int32_t audioOutput) const {
  return instances_[static_cast<size_t>(instance)].hosted->buffer(layout_.outputs[static_cast<size_t>(audioOutput)])->data();
}

bool RenderEngine::asleep(int32_t instance) const {
  return settings_.honourSleep && instances_[static_cast<size_t>(instance)].hosted->sleepRequested;
}

void RenderEngine::runBlock(int32_t frames) {
  // The unsigned counter may pass 2147483647 without overflow; the cast then gives the module
  // -2147483648 as the next clock.
  const int32_t clock = static_cast<int32_t>(clock_);
  for (size_t i = 0; i < instances_.size(); ++i) {
    Instance& instance = instances_[i];
    HostedInstance& hosted = *instance.hosted;
    // Every buffer holds this block from its element 0, so element 0 is at the current clock.
    hosted.answers.sampleClock = clock;
    for (int32_t pin = 0; pin < layout_.pinCount; ++pin) hosted.answers.blockStart[pin] = clock;

    for (size_t k = 0; k < layout_.inputs.size(); ++k) {
      // Status events name the host pin, while buffers are found by declaration index, so both are
      // needed here.
      const int32_t pin = layout_.pinIndex[static_cast<size_t>(layout_.inputs[k])];
      if (settings_.statusEvents) {
        const float* samples = hosted.buffer(layout_.inputs[k])->data();
        // The tracker sees each block, also while the instance sleeps, so its last sample stays
        // that of the block before.
        if (std::optional<int32_t> status = instance.trackers[k].next(samples, frames)) {
          hosted.sendPinStatus(pin, *status);
        }
      } else if (!started_) {
        hosted.sendPinStatus(pin, PIN_STATUS_STREAMING);
      }
    }

    if (settings_.honourSleep && hosted.sleepRequested) {
      ++stats_.blocksSlept;  // the output buffer keeps the last block the instance wrote
    } else {
      hosted.process(0, frames);
      ++stats_.blocksProcessed;
    }
    // create() refuses a module without an audio output, so index 0 exists. For a sleeping
    // instance the block it left behind is counted again.
    const float* out = hosted.buffer(layout_.outputs[0])->data();
    int32_t nan = 0;  // counted apart from the total, so that the loop vectorises
    for (int32_t s = 0; s < frames; ++s) nan += std::isnan(out[s]) ? 1 : 0;
    stats_.nanSamples += nan;
    if (!settings_.keepCalls) hosted.clearCalls();
  }
  // Set after the loop, so that every instance gets its single streaming announcement in the first
  // block.
  started_ = true;
  clock_ += static_cast<uint32_t>(frames);
  stats_.frames += frames;
}

}  // namespace qvhost
