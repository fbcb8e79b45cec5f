/*
 * Drives one module instance step by step on behalf of a check. Opening makes the instance,
 * attaches its buffers, sends the setup opcodes in a fixed order and announces the inputs as
 * streaming. After that a check prepares host-side state (buffers, clock) and then calls an entry,
 * which hands back the host calls taken from the instance after that entry. The calls into the
 * module go through one wrapper, so a watcher sees them in pairs.
 */
#include "tools/qvhost/validate_session.h"

#include <cstring>

namespace qvhost {

namespace {

// Runs `body` between the watcher's two calls.
template <typename Body>
auto watched(CallWatcher* watcher, const char* call, Body body) -> decltype(body()) {
  if (watcher != nullptr) watcher->before(call);
  // A destructor makes the closing call because it runs after the return expression is evaluated,
  // even if the body throws, and so one template serves bodies with and without a result.
  struct After {
    CallWatcher* watcher;
    const char* call;
    ~After() {
      if (watcher != nullptr) watcher->after(call);
    }
  } after{watcher, call};
  return body();
}

}  // namespace

std::unique_ptr<Session> Session::open(const ModuleLibrary& library, const PinLayout& layout,
                                       int32_t blockSize, int32_t frames, CallWatcher* watcher,
                                       std::string* problem) {
  // The constructor is private, so std::make_unique could not reach it.
  std::unique_ptr<Session> session(new Session(layout, watcher));
  session->host_ = std::make_unique<RecordingHost>(library);
  session->frames_ = frames;
  session->instance_ = watched(watcher, "makeModule", [&] { return session->host_->create(); });
  if (!session->instance_) {
    *problem = "makeModule answered null";
    return nullptr;
  }
  HostedInstance& instance = *session->instance_;
  instance.answers.pinCount = layout.pinCount;
  watched(watcher, "OP_DESCRIBE_PIN", [&] { return instance.attachAudioBuffers(frames); });
  session->dispatch(OP_SAMPLE_RATE, 0, 0, nullptr, 48000.0f);
  session->dispatch(OP_BLOCK_SIZE, 0, blockSize);
  session->dispatch(OP_OPEN);
  // Taken before the streaming announcement, so the status events below add nothing to openCalls_.
  session->openCalls_ = instance.takeCalls();
  session->setClock(0);
  session->statusOfAllInputs(PIN_STATUS_STREAMING);
  instance.clearCalls();
  return session;
}

Session::~Session() {
  // A failed open leaves instance_ null, and a check may have closed already; neither case sends
  // OP_CLOSE. This close is watched too, so the watcher must outlive the session.
  if (instance_ && !instance_->closed()) close();
}

void Session::load(const Stimulus& stimulus, int32_t position, int32_t frames) {
  // Needs position + frames within the stimulus and frames within the buffer length given to open.
  for (size_t k = 0; k < layout_.inputs.size(); ++k) {
    std::memcpy(input(k).data(), stimulus.inputs[k].data() + position, static_cast<size_t>(frames) * sizeof(float));
  }
  output().fill(GuardedBuffer::sentinel());
}

void Session::hold(int32_t frames) {
  for (size_t k = 0; k < layout_.inputs.size(); ++k) {
    float* samples = input(k).data();
    for (int32_t i = 1; i < frames; ++i) samples[i] = samples[0];
  }
  output().fill(GuardedBuffer::sentinel());
}

void Session::setClock(int32_t clock) {
  instance_->answers.sampleClock = clock;
  for (int32_t pin = 0; pin < layout_.pinCount; ++pin) instance_->answers.blockStart[pin] = clock;
}

std::vector<HostCall> Session::process(int32_t offset, int32_t frames) {
  watched(watcher_, "the process entry", [&] { instance_->process(offset, frames); });
  return instance_->takeCalls();
}

std::vector<HostCall> Session::status(int32_t pin, int32_t status) {
  watched(watcher_, "the event entry", [&] { instance_->sendPinStatus(pin, status); });
  return instance_->takeCalls();
}

std::vector<HostCall> Session::event(const HostEvent& event) {
  watched(watcher_, "the event entry", [&] { instance_->sendEvent(event); });
  return instance_->takeCalls();
}

std::vector<HostCall> Session::statusOfAllInputs(int32_t status) {
  std::vector<HostCall> calls;
  for (size_t k = 0; k < layout_.inputs.size(); ++k) {
    // Inputs are told one after another, so the module passes through mixed states in between.
    const std::vector<HostCall> some = this->status(inputPin(k), status);
    calls.insert(calls.end(), some.begin(), some.end());
  }
  return calls;
}

int32_t Session::dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
  return watched(watcher_, "the dispatch entry", [&] { return instance_->dispatch(opcode, index, value, ptr, opt); });
}

int32_t Session::close() {
  return watched(watcher_, "OP_CLOSE", [&] { return instance_->close(); });
}

}  // namespace qvhost
