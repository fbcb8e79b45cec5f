/*
 * Receives typed requests from a parent process in a loop and answers each with one message,
 * loading the module when a request first needs it. Checks and descriptions can run here or be
 * passed on to a further server, while a render keeps its state between requests. Its order is
 * fixed: the instances come first, then optionally the shared audio memory, then the chunks and
 * the closing counts. A request that fails is answered with a reason and the loop goes on; it ends
 * when the channel does.
 */
#include "tools/qvhost/module_server.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tools/hostlib/hosting/module_phase.h"
#include "tools/hostlib/processes/module_child.h"
#include "tools/hostlib/processes/shared_memory.h"
#include "tools/qvhost/cli.h"
#include "tools/qvhost/compare_record.h"
#include "tools/qvhost/declaration.h"
#include "tools/qvhost/module_client.h"
#include "tools/qvhost/module_file.h"
#include "tools/qvhost/render_job.h"
#include "tools/qvhost/server_messages.h"
#include "tools/qvhost/validate_checks.h"

namespace qvhost {

namespace {

using server::MessageReader;
using server::MessageWriter;

class ModuleServer {
 public:
  explicit ModuleServer(const std::string& modulePath) : modulePath_(modulePath) {}

  // Answers one request; false when the channel is gone.
  bool answer(uint32_t type, const std::vector<char>& payload) {
    // A CommandFailure thrown by any handler, for instance while the module loads, becomes a
    // refusal, so one failed request does not end the server. Other exception types pass through.
    try {
      switch (type) {
        case server::kDescribe: return describe(payload);
        case server::kRunCheck: return runCheck(payload);
        case server::kRecordTrace: return recordTrace(payload);
        case server::kMakeInstances: return makeInstances(payload);
        case server::kBindAudio: return bindAudio(payload);
        case server::kProcessChunk: return processChunk(payload);
        case server::kFinish: return finishRender();
        case server::kIsolate: return isolate(payload);
        default: return refuse("the module server received an unknown request");
      }
    } catch (const CommandFailure& failure) {
      return refuse(failure.what());
    }
  }

 private:
  // The result says whether the message was sent, not whether the request succeeded: a delivered
  // refusal returns true and the server keeps serving.
  static bool refuse(const std::string& why) { return ChildChannel::send(server::kFailed, why); }
  static bool reply(uint32_t type, const MessageWriter& fields) {
    return ChildChannel::send(type, fields.bytes().data(), fields.bytes().size());
  }

  // The module, loaded at the first request that needs it; its load failure answers every one.
  const ModuleLibrary& library() {
    if (!library_) library_ = loadModule(modulePath_);
    return *library_;
  }

  // The limits of the servers that this one starts for each request once asked to isolate them.
  bool isolate(const std::vector<char>& payload) {
    MessageReader in(payload);
    ModuleClient::Limits limits;
    limits.totalMs = in.i32();
    limits.stallMs = in.i32();
    limits.stallInModuleOnly = in.i32() == 1;
    limits.purpose = in.text();
    if (!in.complete()) return refuse("the module server received a damaged request");
    // Stored only once the whole request has been read, so a damaged one leaves the earlier mode
    // in force. A later request replaces the limits.
    isolated_ = std::make_unique<ModuleClient::Limits>(limits);
    return reply(server::kIsolating, MessageWriter());
  }

  bool describe(const std::vector<char>& payload) {
    MessageReader in(payload);
    const bool open = in.i32() == 1;
    if (!in.complete()) return refuse("the module server received a damaged request");
    MessageWriter out;
    // With isolation on, a temporary client does the work and is destroyed at the end of this
    // statement; library() is then not called, so this process does not load the module for it.
    server::put(out, isolated_ ? ModuleClient(modulePath_, *isolated_).describe(open) : readDeclaration(library(), open));
    return reply(server::kDeclaration, out);
  }

  bool runCheck(const std::vector<char>& payload) {
    MessageReader in(payload);
    const std::string name = in.text();
    // The seed travels as a signed 32-bit value and is cast back to the same bits: -1 becomes
    // 4294967295.
    const uint32_t seed = static_cast<uint32_t>(in.i32());
    if (!in.complete()) return refuse("the module server received a damaged request");
    // Looked up before anything is loaded, so an unknown name is refused without touching the
    // module.
    const ValidationCheck* check = findValidationCheck(name);
    if (check == nullptr) return refuse("no check named '" + name + "'");
    MessageWriter out;
    // A check of the file alone runs no code of the module, so it needs neither the module
    // loaded nor a server of its own.
    server::put(out, check->runOnFile != nullptr ? check->runOnFile(modulePath_)
                     : isolated_                 ? ModuleClient(modulePath_, *isolated_).runCheck(name, seed)
                                                 : runValidationCheck(*check, library(), seed));
    return reply(server::kCheckOutcome, out);
  }

  bool recordTrace(const std::vector<char>& payload) {
    MessageReader in(payload);
    const uint32_t seed = static_cast<uint32_t>(in.i32());
    if (!in.complete()) return refuse("the module server received a damaged request");
    Trace trace;
    std::string problem;
    if (!recordModuleTrace(library(), seed, &trace, &problem)) return refuse(modulePath_ + ": " + problem);
    MessageWriter out;
    server::put(out, trace);
    return reply(server::kTrace, out);
  }

  bool makeInstances(const std::vector<char>& payload) {
    // Nothing resets job_, not even finishRender(), so a server process makes instances for one
    // render only.
    if (job_) return refuse("the module server is rendering already");
    // Kept in a member because processChunk() needs the channel count and the clip source to size
    // each chunk.
    if (!server::take(payload, &settings_)) return refuse("the module server received no valid render setup");
    const ModuleLibrary& loaded = library();
    {
      // A host asks a module for its description before anything else.
      const PhaseScope phase(ModulePhase::kDescription);
      ModuleDescription description{};
      loaded.getModuleProperties()(SE_MODULE_INDEX, &description);
    }
    // Ownership of the library passes to the job here, so `loaded` must not be used after this
    // line.
    job_ = openLocalRenderJob(std::move(library_), settings_);
    MessageWriter out;
    server::put(out, job_->clipPin());
    return reply(server::kInstancesReady, out);
  }

  bool bindAudio(const std::vector<char>& payload) {
    MessageReader in(payload);
    const int64_t bytes = in.i64();
    const int32_t slots = in.i32();
    const std::string path = in.text();
    if (!job_ || !in.complete() || bytes <= 0 || slots <= 0) return refuse("the module server received a damaged request");
    std::string why;
    // A failed open is not a refusal: the reply carries 0 instead of 1, and chunks can still come
    // inline.
    shared_ = SharedMemory::open(path, static_cast<size_t>(bytes), &why);
    slots_ = shared_ ? slots : 0;
    return reply(server::kAudioBound, MessageWriter().i32(shared_ ? 1 : 0));
  }

  // A chunk in a slot of the shared memory (frames, slot), or inline (frames, input, clip).
  bool processChunk(const std::vector<char>& payload) {
    if (!job_) return refuse("the module server received audio before its instances");
    MessageReader in(payload);
    const int32_t frames = in.i32();
    const bool withClip = settings_.clipSource == RenderJobSettings::kStream;
    // A negative frame count is clamped to 0 before the cast, which would otherwise wrap it to a
    // huge size. The product counts samples over all channels: 480 frames of 2 channels make 960.
    const size_t samples = static_cast<size_t>(frames > 0 ? frames : 0) * static_cast<size_t>(settings_.channels);
    if (frames <= 0) return refuse("the module server received a damaged chunk");
    // With shared memory bound, exactly four bytes left after the frame count are taken as a slot
    // number; any other length is read as inline audio.
    if (shared_ && in.remaining() == sizeof(int32_t)) {
      const int32_t slot = in.i32();
      // Each slot holds three equal areas, counted in floats: 1048576 bytes in 4 slots give 262144
      // bytes or 65536 floats a slot, so 21845 for each area. Slot 1 then starts at float 65535,
      // since slots are spaced by three whole areas and the rounding remainder stays unused at the
      // end.
      const size_t third = shared_->size() / static_cast<size_t>(slots_) / sizeof(float) / 3;
      if (samples > third || slot < 0 || slot >= slots_) return refuse("the module server received a damaged chunk");
      float* base = static_cast<float*>(shared_->data()) + static_cast<size_t>(slot) * 3 * third;
      // Input, clip and output lie in that order within the slot. The output is written in place,
      // so the reply carries only the frame count.
      job_->process(base, withClip ? base + third : nullptr, base + 2 * third, frames);
      return reply(server::kChunkDone, MessageWriter().i32(frames));
    }
    input_.resize(samples);
    clip_.resize(withClip ? samples : 0);
    output_.resize(samples);
    in.raw(input_.data(), samples * sizeof(float));
    in.raw(clip_.data(), clip_.size() * sizeof(float));
    // Tested after all the reads but before process(), so a chunk of the wrong length never
    // reaches the job.
    if (!in.complete()) return refuse("the module server received a damaged chunk");
    job_->process(input_.data(), withClip ? clip_.data() : nullptr, output_.data(), frames);
    return reply(server::kChunkDone, MessageWriter().i32(frames).raw(output_.data(), samples * sizeof(float)));
  }

  bool finishRender() {
    if (!job_) return refuse("the module server has no render to finish");
    MessageWriter out;
    server::put(out, job_->finish());
    return reply(server::kRenderCounts, out);
  }

  std::string modulePath_;
  std::unique_ptr<ModuleClient::Limits> isolated_;  // set: every request in a server of its own
  std::unique_ptr<ModuleLibrary> library_;
  RenderJobSettings settings_;
  std::unique_ptr<RenderJob> job_;
  std::unique_ptr<SharedMemory> shared_;
  int32_t slots_ = 0;
  std::vector<float> input_, clip_, output_;
};

}  // namespace

int runModuleServer(const std::string& modulePath) {
  if (!ChildChannel::open()) throw CommandFailure("no channel to the qvhost that started this server");
  ModuleServer server(modulePath);
  uint32_t type = 0;
  std::vector<char> payload;
  while (ChildChannel::receive(&type, &payload)) {
    // False means that a reply could not be sent, which gives exit status 1; a receive that fails
    // ends the loop with status 0.
    if (!server.answer(type, payload)) return 1;
  }
  return 0;
}

}  // namespace qvhost
