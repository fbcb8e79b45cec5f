/*
 * Both ends of a render in a child process: runBridgeChild() answers requests in the child, and
 * BridgedRenderJob makes them in the parent behind the RenderJob interface. openBridgedRenderJob()
 * starts the child, sends the setup, takes its answer and then offers shared memory; the order
 * matters because the child reads the setup before it enters its request loop. After that a
 * process() call sends one chunk and waits for its output, and finish() ends the loop and collects
 * the counts. Both ends work out the slot layout for themselves, so a change to it belongs in
 * sharedChunk() and in the child's loop alike.
 */
#include "tools/qvhost/bridge.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/hostlib/hosting/module_phase.h"
#include "tools/hostlib/processes/module_child.h"
#include "tools/hostlib/processes/shared_memory.h"
#include "tools/qvhost/cli.h"
#include "tools/qvhost/module_file.h"
#include "tools/qvhost/windows_build.h"

namespace qvhost {

using bridge::BridgeSetup;
using bridge::BridgeStats;

namespace {

// ---- The child: frames over the channel (module_child.h) ----

int sendError(const std::string& message) {
  // The result is 1 whether or not the message got through, so a caller can leave with `return
  // sendError(...)`; the parent's receive() turns the text into its own failure.
  ChildChannel::send(bridge::kError, message);
  return 1;
}

}  // namespace

// A channel that does not open is thrown as a failure, since no error frame could be sent without
// it. The result is 0 once the counts have been sent, and 1 when a request was refused or the
// parent could not be reached.
int runBridgeChild(const std::string& modulePath) {
  if (!ChildChannel::open()) throw CommandFailure("no channel to the rendering process");
  uint32_t type = 0;
  std::vector<char> frame;
  BridgeSetup setup{};
  // The exact size is checked first because the copy below takes sizeof setup bytes whatever the
  // frame holds.
  if (!ChildChannel::receive(&type, &frame) || type != bridge::kSetup || frame.size() != sizeof setup) {
    return sendError("the bridge received no valid setup");
  }
  std::memcpy(&setup, frame.data(), sizeof setup);
  if (setup.magic != bridge::kMagic || setup.channels <= 0 || setup.blockSize <= 0) {
    return sendError("the bridge received no valid setup");
  }
  // The watchdog's time, the largest call and the number of chunks are not part of the setup: they
  // keep their defaults here, and the parent acts on them.
  RenderJobSettings settings;
  settings.channels = setup.channels;
  settings.sampleRate = setup.sampleRate;
  settings.blockSize = setup.blockSize;
  settings.clipSource = setup.clipSource;
  settings.clipValue = setup.clipValue;
  std::unique_ptr<RenderJob> job;
  try {
    std::unique_ptr<ModuleLibrary> library = loadModule(modulePath);
    {
      // A host asks a module for its description before anything else.
      const PhaseScope phase(ModulePhase::kDescription);
      ModuleDescription description{};
      library->getModuleProperties()(SE_MODULE_INDEX, &description);
    }
    // The library is handed over to the job here, so whatever needs `library` has to come before
    // this line.
    job = openLocalRenderJob(std::move(library), settings);
  } catch (const CommandFailure& failure) {
    return sendError(failure.what());
  }
  const ClipPinInfo clipPin = job->clipPin();
  const bridge::BridgeReady ready{clipPin.present ? 1 : 0, clipPin.defaultValue,
                                  clipPin.hasRange ? 1 : 0, clipPin.low, clipPin.high};
  if (!ChildChannel::send(bridge::kReady, &ready, sizeof ready)) return 1;

  std::vector<float> output;
  std::unique_ptr<SharedMemory> shared;
  int32_t slots = 0;
  const bool withClip = setup.clipSource == RenderJobSettings::kStream;
  for (;;) {
    if (!ChildChannel::receive(&type, &frame)) return sendError("the bridge's input ended early");
    if (type == bridge::kEnd) break;
    if (type == bridge::kShared) {
      bridge::SharedLayout layout{};
      // At least one byte of path must follow the layout, and with its 16 bytes the limit leaves
      // at most 4080 for the path.
      if (frame.size() <= sizeof layout || frame.size() > 4096) return sendError("the bridge received a damaged frame");
      std::memcpy(&layout, frame.data(), sizeof layout);
      // The memory's size is divided by this count for every chunk, so zero must not get through.
      if (layout.slots <= 0) return sendError("the bridge received a damaged frame");
      const std::string path(frame.begin() + sizeof layout, frame.end());
      std::string why;
      // Memory that cannot be mapped is no error: `shared` stays null, the answer is 0, and the
      // parent goes on sending the audio itself.
      shared = SharedMemory::open(path, static_cast<size_t>(layout.bytes), &why);
      slots = layout.slots;
      const int32_t mapped = shared ? 1 : 0;
      if (!ChildChannel::send(bridge::kShared, &mapped, sizeof mapped)) return 1;
      continue;
    }
    int32_t frames = 0;
    if (type != bridge::kData || frame.size() < sizeof frames) return sendError("the bridge received a damaged frame");
    std::memcpy(&frames, frame.data(), sizeof frames);
    // A negative `frames` gives a huge count here; both paths below refuse it before they use
    // `samples`.
    const size_t samples = static_cast<size_t>(frames) * static_cast<size_t>(setup.channels);
    bridge::SharedChunk chunk{};
    // The size alone tells the two kinds of kData apart. One mono frame without clip factors would
    // also take 4 + 4 = 8 bytes, but once memory is mapped the parent sends such a chunk through a
    // slot, as a third holds at least one sample.
    if (shared && frame.size() == sizeof chunk) {
      // The audio in the shared memory: the chunk's slot holds input, clip factor and output.
      std::memcpy(&chunk, frame.data(), sizeof chunk);
      // This must come out as the parent's slotThird_. For 2 slots of 1024 stereo frames, 49152
      // bytes / 2 / 4 / 3 gives 2048 samples.
      const size_t third = shared->size() / static_cast<size_t>(slots) / sizeof(float) / 3;
      if (frames <= 0 || samples > third || chunk.slot < 0 || chunk.slot >= slots) {
        return sendError("the bridge received a damaged frame");
      }
      float* base = static_cast<float*>(shared->data()) + static_cast<size_t>(chunk.slot) * 3 * third;
      job->process(base, withClip ? base + third : nullptr, base + 2 * third, frames);
      if (!ChildChannel::send(bridge::kOutput, &frames, sizeof frames)) return 1;
      continue;
    }
    // The length must match to the byte: 512 stereo frames with clip factors take 4 + 1024 * 4 * 2
    // = 8196. The clip factors are one per sample, not one per frame.
    if (frames <= 0 || frame.size() != sizeof frames + samples * sizeof(float) * (withClip ? 2 : 1)) {
      return sendError("the bridge received a damaged frame");
    }
    std::vector<float> input(samples), clip(withClip ? samples : 0);
    std::memcpy(input.data(), frame.data() + sizeof frames, samples * sizeof(float));
    if (withClip) std::memcpy(clip.data(), frame.data() + sizeof frames + samples * sizeof(float), samples * sizeof(float));
    output.resize(samples);
    job->process(input.data(), withClip ? clip.data() : nullptr, output.data(), frames);
    if (!ChildChannel::send(bridge::kOutput, output.data(), samples * sizeof(float))) return 1;
  }
  const RenderStats stats = job->finish();
  const BridgeStats counts{stats.frames, stats.blocksProcessed, stats.blocksSlept, stats.nanSamples};
  return ChildChannel::send(bridge::kStats, &counts, sizeof counts) ? 0 : 1;
}

namespace {

// Keeps one request under way at a time. Whether `shared_` is set decides how process() passes the
// audio and which buffers chunkBuffers() hands out, so shareMemory() has to run before either is
// used.
class BridgedRenderJob final : public RenderJob {
 public:
  BridgedRenderJob(std::unique_ptr<ModuleChild> child, const RenderJobSettings& settings)
      : child_(std::move(child)), settings_(settings) {}

  // Waits for the child's answer to a request; its error text, or why the child failed (the
  // module's phase and crash, or that it hung), becomes the failure.
  std::vector<char> receive(uint32_t expected) {
    ModuleChild::Message message;
    if (!child_->receive(&message)) {
      if (child_->failure().empty()) throw CommandFailure("the render process ended without an answer");
      const PhaseMark phase = child_->lastPhase();
      // A block number means something in the block phase only; a failure in another phase is
      // reported without frames.
      if (phase.phase != ModulePhase::kBlock) throw CommandFailure(child_->failure());
      // Blocks count from 0: with a block size of 512, block 3 holds frames 1536 to 2047.
      const int64_t first = phase.block * settings_.blockSize;
      throw CommandFailure(child_->failure() + "; the block holds frames " + std::to_string(first) + " to " +
                           std::to_string(first + settings_.blockSize - 1));
    }
    // Looked at before the expected type, so that the child's own explanation wins over "out of
    // turn".
    if (message.type == bridge::kError) throw CommandFailure(message.text());
    if (message.type != expected) fail("the render process answered out of turn");
    return message.payload;
  }

  void send(uint32_t type, const void* payload, size_t bytes) {
    if (!child_->send(type, payload, bytes)) {
      // The child may have explained why before it went.
      receive(bridge::kOutput);
      fail("the render process stopped reading");
    }
  }

  void process(const float* input, const float* clip, float* output, int32_t frames) override {
    const size_t bytes = static_cast<size_t>(frames) * static_cast<size_t>(settings_.channels) * sizeof(float);
    const bool withClip = settings_.clipSource == RenderJobSettings::kStream;
    // A call larger than a slot's third goes through the channel even when memory is shared.
    if (shared_ && bytes <= slotThird_ * sizeof(float)) {
      // A chunk in a slot of the memory moves no audio; any other is copied through slot 0.
      int32_t slot = 0;
      while (slot < settings_.chunks && sharedChunk(slot).input != input) ++slot;
      const ChunkBuffers buffers = sharedChunk(slot < settings_.chunks ? slot : 0);
      // The child works within a single slot, so the output, and the clip factors if they are
      // streamed, must lie in the same slot as the input.
      const bool inPlace = slot < settings_.chunks && buffers.output == output && (!withClip || buffers.clip == clip);
      if (!inPlace) {
        slot = 0;
        std::memcpy(buffers.input, input, bytes);
        if (withClip) std::memcpy(buffers.clip, clip, bytes);
      }
      const bridge::SharedChunk chunk{frames, slot};
      send(bridge::kData, &chunk, sizeof chunk);
      const std::vector<char> done = receive(bridge::kOutput);
      int32_t doneFrames = 0;
      if (done.size() != sizeof doneFrames) fail("the render process answered with the wrong length");
      std::memcpy(&doneFrames, done.data(), sizeof doneFrames);
      if (doneFrames != frames) fail("the render process answered with the wrong length");
      if (!inPlace) std::memcpy(output, buffers.output, bytes);
      return;
    }
    // The order is fixed by what the child unpacks: frame count, input, clip factors. The buffer
    // is a member so that later calls can reuse its memory.
    request_.resize(sizeof frames + bytes * (withClip ? 2 : 1));
    std::memcpy(request_.data(), &frames, sizeof frames);
    std::memcpy(request_.data() + sizeof frames, input, bytes);
    if (withClip) std::memcpy(request_.data() + sizeof frames + bytes, clip, bytes);
    send(bridge::kData, request_.data(), request_.size());
    const std::vector<char> result = receive(bridge::kOutput);
    if (result.size() != bytes) fail("the render process answered with the wrong length");
    std::memcpy(output, result.data(), bytes);
  }

  ClipPinInfo clipPin() const override { return clipPin_; }

  // A caller that passes these buffers back to process() unchanged gets the path that copies no
  // audio.
  ChunkBuffers chunkBuffers(int32_t index) override {
    return shared_ ? sharedChunk(index) : heapChunks_.at(index);
  }

  void takeReady(const std::vector<char>& payload) {
    bridge::BridgeReady ready{};
    if (payload.size() != sizeof ready) fail("the render process's setup answer is damaged");
    std::memcpy(&ready, payload.data(), sizeof ready);
    clipPin_.present = ready.clipPinPresent != 0;
    clipPin_.defaultValue = ready.clipDefault;
    clipPin_.hasRange = ready.clipHasRange != 0;
    clipPin_.low = ready.clipLow;
    clipPin_.high = ready.clipHigh;
  }

  // The counts are read before the child is ended, yet a failure it reports while ending still
  // fails the render. No further request can follow.
  RenderStats finish() override {
    send(bridge::kEnd, nullptr, 0);
    const std::vector<char> payload = receive(bridge::kStats);
    BridgeStats counts{};
    if (payload.size() != sizeof counts) fail("the render process's counts are damaged");
    std::memcpy(&counts, payload.data(), sizeof counts);
    const std::string failure = child_->finish();
    if (!failure.empty()) throw CommandFailure("processing bridge: " + failure);
    RenderStats stats;
    stats.frames = counts.frames;
    stats.blocksProcessed = counts.blocksProcessed;
    stats.blocksSlept = counts.blocksSlept;
    stats.nanSamples = counts.nanSamples;
    return stats;
  }

  // Shared memory for the audio of each chunk, the largest call's, if the system and the child
  // give it; the channel carries the audio otherwise.
  void shareMemory(bool windowsChild) {
    if (settings_.maxFrames <= 0 || settings_.chunks <= 0) return;
    const size_t third = static_cast<size_t>(settings_.maxFrames) * static_cast<size_t>(settings_.channels);
    std::string why;
    std::unique_ptr<SharedMemory> memory =
        SharedMemory::create(static_cast<size_t>(settings_.chunks) * 3 * third * sizeof(float), &why);
    // Nothing has been sent yet, so the child simply never hears of shared memory.
    if (!memory) return;
    const std::string path = windowsChild ? windowsPath(memory->path()) : memory->path();
    const bridge::SharedLayout layout{memory->size(), settings_.chunks, 0};
    std::vector<char> request(sizeof layout + path.size());
    std::memcpy(request.data(), &layout, sizeof layout);
    // The path goes without a terminating null; the child takes the rest of the frame as its text.
    std::memcpy(request.data() + sizeof layout, path.data(), path.size());
    send(bridge::kShared, request.data(), request.size());
    const std::vector<char> answer = receive(bridge::kShared);
    memory->unlink();  // both have it now, or the child never will
    int32_t mapped = 0;
    if (answer.size() != sizeof mapped) fail("the render process's answer is damaged");
    std::memcpy(&mapped, answer.data(), sizeof mapped);
    // With any other answer the memory is released on return and `shared_` stays null.
    if (mapped == 1) {
      shared_ = std::move(memory);
      slotThird_ = third;
    }
  }

 private:
  // Needs `shared_`. With slotThird_ 2048, slot 1 has its input at sample 6144, its clip factors
  // at 8192 and its output at 10240.
  ChunkBuffers sharedChunk(int32_t slot) const {
    float* base = static_cast<float*>(shared_->data()) + static_cast<size_t>(slot) * 3 * slotThird_;
    ChunkBuffers buffers;
    buffers.input = base;
    buffers.clip = settings_.clipSource == RenderJobSettings::kStream ? base + slotThird_ : nullptr;
    buffers.output = base + 2 * slotThird_;
    return buffers;
  }

  // Ends the child first, so that what it reports can be added in brackets; the job cannot be used
  // afterwards.
  [[noreturn]] void fail(const std::string& why) {
    const std::string failure = child_->finish();
    throw CommandFailure("processing bridge: " + why + (failure.empty() ? "" : " (" + failure + ")"));
  }

  std::unique_ptr<ModuleChild> child_;
  RenderJobSettings settings_;
  ClipPinInfo clipPin_;
  std::vector<char> request_;
  std::unique_ptr<SharedMemory> shared_;
  size_t slotThird_ = 0;  // samples of each of a slot's input, clip factor and output
  // Initialised from settings_, so it must stay declared after it.
  HeapChunks heapChunks_{settings_};
};

}  // namespace

std::unique_ptr<RenderJob> openBridgedRenderJob(const std::vector<std::string>& command,
                                                const RenderJobSettings& settings, bool windowsChild) {
  ModuleChild::Settings limits;
  limits.stallMs = settings.watchdogMs;
  limits.inheritErrors = true;  // what the module says on standard error reaches the user
  limits.purpose = "render";
  std::string error;
  std::unique_ptr<ModuleChild> child = ModuleChild::start(command, limits, &error);
  if (!child) throw CommandFailure(error);
  auto job = std::make_unique<BridgedRenderJob>(std::move(child), settings);
  const BridgeSetup setup{bridge::kMagic,        settings.channels,  settings.sampleRate,
                          settings.blockSize,    settings.clipSource, settings.clipValue};
  job->send(bridge::kSetup, &setup, sizeof setup);
  // A module that cannot be loaded or opened shows up here, as the child's error text thrown by
  // receive().
  job->takeReady(job->receive(bridge::kReady));
  job->shareMemory(windowsChild);
  return job;
}

}  // namespace qvhost
