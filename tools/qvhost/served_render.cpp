/*
 * Renders by sending requests to a module server and waiting for the answer to each. The
 * constructor has the instances made and then offers the server shared memory for the audio;
 * process() sends one chunk at a time, and finish() fetches the counts and ends the client. Where
 * the server has mapped the memory, a request needs only the frame count and a slot number,
 * otherwise the samples travel in the request and the answer. Replies pass through answer(), which
 * turns a refusal, a lost server or an unexpected type into a CommandFailure.
 */
#include "tools/qvhost/served_render.h"

#include <cstring>
#include <string>
#include <vector>

#include "tools/hostlib/hosting/module_phase.h"
#include "tools/hostlib/processes/shared_memory.h"
#include "tools/qvhost/cli.h"
#include "tools/qvhost/module_client.h"
#include "tools/qvhost/server_messages.h"
#include "tools/qvhost/windows_build.h"

namespace qvhost {

namespace {

using Reply = ModuleClient::Reply;

class ServedRenderJob final : public RenderJob {
 public:
  // The instances come first and the memory second. The clip pin's description arrives with the
  // setup answer and is kept, so clipPin() needs no request.
  ServedRenderJob(const std::string& modulePath, const RenderJobSettings& settings)
      : client_(modulePath, limitsFor(settings)), settings_(settings) {
    server::MessageWriter setup;
    server::put(setup, settings);
    if (!server::take(answer(client_.request(server::kMakeInstances, setup), server::kInstancesReady), &clipPin_)) {
      fail("the render process's setup answer is damaged");
    }
    shareMemory();
  }

  void process(const float* input, const float* clip, float* output, int32_t frames) override {
    const size_t bytes = static_cast<size_t>(frames) * static_cast<size_t>(settings_.channels) * sizeof(float);
    const bool withClip = settings_.clipSource == RenderJobSettings::kStream;
    // A chunk larger than a slot goes through the channel even when memory is shared.
    if (shared_ && bytes <= slotThird_ * sizeof(float)) {
      // A chunk in a slot of the memory moves no audio; any other is copied through slot 0.
      int32_t slot = 0;
      while (slot < settings_.chunks && sharedChunk(slot).input != input) ++slot;
      const ChunkBuffers buffers = sharedChunk(slot < settings_.chunks ? slot : 0);
      const bool inPlace = slot < settings_.chunks && buffers.output == output && (!withClip || buffers.clip == clip);
      if (!inPlace) {
        slot = 0;
        std::memcpy(buffers.input, input, bytes);
        if (withClip) std::memcpy(buffers.clip, clip, bytes);
      }
      const int32_t chunk[2] = {frames, slot};
      const std::vector<char> result =
          answer(client_.request(server::kProcessChunk, chunk, sizeof chunk), server::kChunkDone);
      server::MessageReader done(result);
      // The server repeats the frame count, and nothing may follow it, since the audio is already
      // in the slot.
      if (done.i32() != frames || !done.complete()) fail("the render process answered with the wrong length");
      if (!inPlace) std::memcpy(output, buffers.output, bytes);
      return;
    }
    // The payload is the frame count, the input and then any clip stream: 1024 stereo frames with
    // a clip take 4 + 8192 + 8192 = 16388 bytes. The buffer is a member so that its capacity is
    // reused from call to call.
    request_.resize(sizeof frames + bytes * (withClip ? 2 : 1));
    std::memcpy(request_.data(), &frames, sizeof frames);
    std::memcpy(request_.data() + sizeof frames, input, bytes);
    if (withClip) std::memcpy(request_.data() + sizeof frames + bytes, clip, bytes);
    // The answer needs a name, because the reader refers to the payload instead of copying it.
    const std::vector<char> result =
        answer(client_.request(server::kProcessChunk, request_.data(), request_.size()), server::kChunkDone);
    server::MessageReader done(result);
    // The length is compared before the samples are copied, so an answer of the wrong size leaves
    // the output untouched.
    if (done.i32() != frames || done.remaining() != bytes || !done.raw(output, bytes)) {
      fail("the render process answered with the wrong length");
    }
  }

  ClipPinInfo clipPin() const override { return clipPin_; }

  ChunkBuffers chunkBuffers(int32_t index) override { return shared_ ? sharedChunk(index) : heapChunks_.at(index); }

  // The counts must be asked for before the client is finished. A failure reported while finishing
  // still fails the render, although the counts have arrived.
  RenderStats finish() override {
    RenderStats stats;
    if (!server::take(answer(client_.request(server::kFinish), server::kRenderCounts), &stats)) {
      fail("the render process's counts are damaged");
    }
    const std::string failure = client_.finish();
    if (!failure.empty()) throw CommandFailure("processing bridge: " + failure);
    return stats;
  }

 private:
  // Static and given the settings as an argument, because client_ is built before settings_ is.
  // The watchdog time acts here, as the client's stall limit; it is not part of the setup message.
  static ModuleClient::Limits limitsFor(const RenderJobSettings& settings) {
    ModuleClient::Limits limits;
    limits.stallMs = settings.watchdogMs;
    limits.inheritErrors = true;  // what the module says on standard error reaches the user
    limits.purpose = "render";
    return limits;
  }

  // The answer's fields; a refusal, or why the server failed (the module's phase and crash, or
  // that it hung, with the frames of the block), becomes the failure.
  std::vector<char> answer(const Reply& reply, uint32_t expected) {
    if (reply.kind == Reply::Kind::kRefused) throw CommandFailure(reply.text);
    if (reply.kind == Reply::Kind::kLost) {
      if (reply.text.empty()) throw CommandFailure("the render process ended without an answer");
      // The phase tells whether the module was inside a block when the server was lost; only then
      // can frames be named. Block 3 at a block size of 1024 gives frames 3072 to 4095.
      const PhaseMark phase = client_.lastPhase();
      if (phase.phase != ModulePhase::kBlock) throw CommandFailure(reply.text);
      const int64_t first = phase.block * settings_.blockSize;
      throw CommandFailure(reply.text + "; the block holds frames " + std::to_string(first) + " to " +
                           std::to_string(first + settings_.blockSize - 1));
    }
    if (reply.type != expected) fail("the render process answered out of turn");
    return reply.payload;
  }

  // Shared memory for the audio of each chunk, the largest call's, if the system and the server
  // give it; the channel carries the audio otherwise.
  void shareMemory() {
    if (settings_.maxFrames <= 0 || settings_.chunks <= 0) return;
    // Samples in one buffer of a slot. Two chunks of 4096 stereo frames need 2 * 3 * 8192 floats,
    // or 196608 bytes.
    const size_t third = static_cast<size_t>(settings_.maxFrames) * static_cast<size_t>(settings_.channels);
    std::string why;
    std::unique_ptr<SharedMemory> memory =
        SharedMemory::create(static_cast<size_t>(settings_.chunks) * 3 * third * sizeof(float), &why);
    // Not an error: without memory the render goes on over the channel.
    if (!memory) return;
    // A server of the Windows build needs the path in its own form.
    const std::string path = client_.windowsServer() ? windowsPath(memory->path()) : memory->path();
    server::MessageWriter layout;
    layout.i64(static_cast<int64_t>(memory->size())).i32(settings_.chunks).text(path);
    const std::vector<char> bound = answer(client_.request(server::kBindAudio, layout), server::kAudioBound);
    memory->unlink();  // both have it now, or the server never will
    server::MessageReader mapped(bound);
    const int32_t answerMapped = mapped.i32();
    if (!mapped.complete()) fail("the render process's answer is damaged");
    // Any other number leaves shared_ empty, which keeps process() on the channel, and the memory
    // is released on return. A refusal, by contrast, has already ended the render in answer().
    if (answerMapped == 1) {
      shared_ = std::move(memory);
      slotThird_ = third;
    }
  }

  // Each slot holds input, clip and output in that order, and the clip's third is reserved even
  // when unused. With thirds of 8192 samples, slot 1 starts at sample 24576 and its output at
  // 40960.
  ChunkBuffers sharedChunk(int32_t slot) const {
    float* base = static_cast<float*>(shared_->data()) + static_cast<size_t>(slot) * 3 * slotThird_;
    ChunkBuffers buffers;
    buffers.input = base;
    buffers.clip = settings_.clipSource == RenderJobSettings::kStream ? base + slotThird_ : nullptr;
    buffers.output = base + 2 * slotThird_;
    return buffers;
  }

  // The client is finished first, so that whatever it reports about the server's end can be added
  // to the message.
  [[noreturn]] void fail(const std::string& why) {
    const std::string failure = client_.finish();
    throw CommandFailure("processing bridge: " + why + (failure.empty() ? "" : " (" + failure + ")"));
  }

  ModuleClient client_;
  RenderJobSettings settings_;
  ClipPinInfo clipPin_;
  std::vector<char> request_;
  std::unique_ptr<SharedMemory> shared_;
  size_t slotThird_ = 0;  // samples of each of a slot's input, clip factor and output
  HeapChunks heapChunks_{settings_};
};

}  // namespace

std::unique_ptr<RenderJob> openRenderJob(const std::string& modulePath, const RenderJobSettings& settings) {
  return std::make_unique<ServedRenderJob>(modulePath, settings);
}

}  // namespace qvhost
