// One opened instance for the checks that drive a module step by step: buffers on every audio
// pin, the inputs announced as streaming, and every call into the module made through here, so
// that a check can watch each one (CallWatcher).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/hostlib/hosting/recording_host.h"
#include "tools/qvhost/validate_rig.h"

namespace qvhost {

// Told around every call that a Session (or the check through it) makes into the module.
class CallWatcher {
 public:
  virtual ~CallWatcher() = default;
  virtual void before(const char* call) = 0;
  virtual void after(const char* call) = 0;
};

class Session {
 public:
  // Makes and opens an instance: sample rate, block size, buffers of `frames` samples, open,
  // every input announced as streaming. Null, with the reason in `problem`, if none is made.
  static std::unique_ptr<Session> open(const ModuleLibrary& library, const PinLayout& layout,
                                       int32_t blockSize, int32_t frames, CallWatcher* watcher,
                                       std::string* problem);
  ~Session();

  HostedInstance& instance() { return *instance_; }
  // The host calls the module made while it was made, described and opened.
  const std::vector<HostCall>& openCalls() const { return openCalls_; }
  const PinLayout& layout() const { return layout_; }
  GuardedBuffer& input(size_t k) { return *instance_->buffer(layout_.inputs[k]); }
  GuardedBuffer& output() { return *instance_->buffer(layout_.outputs[0]); }
  int32_t inputPin(size_t k) const { return layout_.pinIndex[static_cast<size_t>(layout_.inputs[k])]; }

  // Copies the stimulus from `position` into the inputs; fills the output with the sentinel.
  void load(const Stimulus& stimulus, int32_t position, int32_t frames);
  // Holds every input at the value of its first sample now in the buffer.
  void hold(int32_t frames);
  // The host's clock: element 0 of every buffer is at `clock`.
  void setClock(int32_t clock);

  // Calls into the module, each watched; the host calls made during it are answered.
  std::vector<HostCall> process(int32_t offset, int32_t frames);
  std::vector<HostCall> status(int32_t pin, int32_t status);
  std::vector<HostCall> event(const HostEvent& event);
  std::vector<HostCall> statusOfAllInputs(int32_t status);
  int32_t dispatch(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr, float opt = 0.0f);
  // OP_CLOSE; answers its answer. The session is done afterwards.
  int32_t close();

 private:
  Session(const PinLayout& layout, CallWatcher* watcher) : layout_(layout), watcher_(watcher) {}
  PinLayout layout_;
  CallWatcher* watcher_;
  std::unique_ptr<RecordingHost> host_;
  std::unique_ptr<HostedInstance> instance_;
  int32_t frames_ = 0;
  std::vector<HostCall> openCalls_;
};

}  // namespace qvhost
