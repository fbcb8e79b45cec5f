/*
 * Creates module instances, calls them through their records and answers the callbacks they make.
 * The callback is static and receives only a record, so a process-wide registry under a mutex maps
 * records to instances: adopt() adds the entry and forget() removes it. A call for a registered
 * record is logged and answered by its instance; one for another record joins the stray list and
 * gets 0. Calls into a module run under a PhaseScope, so currentPhase() can tell which one is in
 * progress.
 */
#include "tools/hostlib/hosting/recording_host.h"

#include "tools/hostlib/hosting/module_phase.h"

#include <atomic>
#include <mutex>

#include "tools/hostlib/hosting/pin_layout.h"

namespace qvhost {

namespace {

// Which live instance owns a record. The callback has nothing but the record to go by.
struct Registry {
  // Guards both members below, since modules may call back on more than one thread.
  std::mutex mutex;
  std::map<HostModuleRecord*, HostedInstance*> instances;
  std::vector<HostCall> stray;
};

Registry& registry() {
  static Registry* shared = new Registry();  // never destroyed: modules may call until exit
  return *shared;
}

// Atomic because the observer is set on one thread and may be loaded by callbacks on another.
std::atomic<CallbackObserver*>& callbackObserver() {
  static std::atomic<CallbackObserver*> observer{nullptr};
  return observer;
}


}  // namespace

const char* hostOpcodeName(int32_t opcode) {
  switch (opcode) {
    case HOST_PIN_STATUS: return "HOST_PIN_STATUS";
    case HOST_SAMPLE_CLOCK: return "HOST_SAMPLE_CLOCK";
    case HOST_PIN_BUFFER: return "HOST_PIN_BUFFER";
    case HOST_PIN_BLOCK_START: return "HOST_PIN_BLOCK_START";
    case HOST_SLEEP: return "HOST_SLEEP";
    case HOST_PIN_COUNT: return "HOST_PIN_COUNT";
    case HOST_PROCESS_CHANGED: return "HOST_PROCESS_CHANGED";
    default: return "unknown";
  }
}

std::string describeHostCall(const HostCall& call) {
  // The number is printed beside the name, so that opcodes which all read "unknown" can still be
  // told apart.
  return std::string(hostOpcodeName(call.opcode)) + "(" + std::to_string(call.opcode) +
         ") index=" + std::to_string(call.index) + " value=" + std::to_string(call.value) +
         " ptr=" + std::to_string(call.ptrWord()) + " opt=" + std::to_string(call.opt);
}

// ---- HostedInstance ----

HostedInstance::~HostedInstance() {
  // record_ is null after close() or forget(), which keeps OP_CLOSE from being sent twice for one
  // record.
  if (record_ != nullptr) close();
}

int32_t HostedInstance::dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr,
                                 float opt) {
  // Setup opcodes such as OP_SAMPLE_RATE and OP_BLOCK_SIZE are reported as kDispatch.
  const PhaseScope phase(opcode == OP_OPEN            ? ModulePhase::kOpen
                         : opcode == OP_DESCRIBE_PIN  ? ModulePhase::kDescription
                                                      : ModulePhase::kDispatch);
  return record_->dispatchEntry(record_, opcode, index, value, ptr, opt);
}

int32_t HostedInstance::close() {
  int32_t answer = 0;
  {
    const PhaseScope phase(ModulePhase::kClose);
    answer = record_->dispatchEntry(record_, OP_CLOSE, 0, 0, nullptr, 0.0f);
  }
  // Unregistering waits until the module has returned, so callbacks it makes while closing still
  // find this instance and are logged here.
  forget();
  return answer;
}

void HostedInstance::forget() {
  std::lock_guard<std::mutex> lock(registry().mutex);
  registry().instances.erase(record_);
  record_ = nullptr;
}

bool HostedInstance::describePin(int32_t index, PinDescription* description) {
  return dispatch(OP_DESCRIBE_PIN, index, 0, description) != 0;
}

std::vector<PinDescription> HostedInstance::readDeclarations() {
  std::vector<PinDescription> declarations;
  for (int32_t index = 0; index < kMostDeclarations; ++index) {
    PinDescription description{};
    if (!describePin(index, &description)) break;
    declarations.push_back(description);
  }
  return declarations;
}

void HostedInstance::process(int32_t bufferOffset, int32_t sampleFrames) {
  // The counter is read before it is raised: the first process call is reported as block 0, and
  // blocks_ is then 1.
  const PhaseScope phase(ModulePhase::kBlock, blocks_++);
  record_->processEntry(record_->object, bufferOffset, sampleFrames);
}

void HostedInstance::sendEvent(const HostEvent& event) {
  const PhaseScope phase(ModulePhase::kEvent);
  record_->eventEntry(record_->object, &event);
}

void HostedInstance::sendPinStatus(int32_t pin, int32_t status) {
  HostEvent event{};
  event.type = EVENT_PIN_STATUS;
  event.valueA = status;
  event.valueC = pin;
  sleepRequested = false;  // a status event wakes a sleeping instance
  sendEvent(event);
}

int32_t HostedInstance::attachAudioBuffers(int32_t frames) {
  declarations_ = readDeclarations();
  // Frees the buffers of an earlier call, so pointers obtained through buffer() or data() before
  // this are no longer valid.
  buffers_.clear();
  const PinLayout layout = pinLayoutOf(declarations_);
  for (const std::vector<int32_t>* pins : {&layout.inputs, &layout.outputs}) {
    for (int32_t declaration : *pins) {
      auto buffer = std::make_unique<GuardedBuffer>(frames);
      *static_cast<float**>(declarations_[static_cast<size_t>(declaration)].variableAddress) = buffer->data();
      // Keyed by declaration index, as buffer() expects, not by host pin. Moving the unique_ptr
      // leaves the GuardedBuffer where it is, so the address just written to the module stays
      // good.
      buffers_[declaration] = std::move(buffer);
    }
  }
  return static_cast<int32_t>(layout.inputs.size() + layout.outputs.size());
}

GuardedBuffer* HostedInstance::buffer(int32_t declaration) {
  auto found = buffers_.find(declaration);
  return found == buffers_.end() ? nullptr : found->second.get();
}

void HostedInstance::writePinVariable(int32_t declaration, float* address) {
  PinDescription description{};
  // Asks the module afresh instead of using declarations_, so this works before
  // attachAudioBuffers() has run.
  if (describePin(declaration, &description) && description.variableAddress != nullptr) {
    *static_cast<float**>(description.variableAddress) = address;
  }
}

std::vector<HostCall> HostedInstance::takeCalls() {
  std::vector<HostCall> taken;
  // The swap hands over the log without copying it and leaves calls_ empty for the calls that
  // follow.
  taken.swap(calls_);
  return taken;
}

std::vector<int32_t> HostedInstance::opcodes() const {
  std::vector<int32_t> codes;
  for (const HostCall& call : calls_) codes.push_back(call.opcode);
  return codes;
}

int32_t HostedInstance::answer(const HostCall& call) {
  // Logged before the responder runs, so a responder that looks at calls() finds the present call
  // last.
  calls_.push_back(call);
  if (responder) {
    // An empty optional falls through to the configured answers. A value ends the call here, so a
    // HOST_SLEEP that the responder answers does not set sleepRequested.
    if (std::optional<int32_t> chosen = responder(call)) return *chosen;
  }
  switch (call.opcode) {
    case HOST_PIN_COUNT: return answers.pinCount;
    case HOST_SAMPLE_CLOCK: return answers.sampleClock;
    case HOST_PIN_BLOCK_START: {
      auto found = answers.blockStart.find(call.index);
      return found == answers.blockStart.end() ? 0 : found->second;
    }
    case HOST_PIN_BUFFER: {
      auto found = answers.pinBuffer.find(call.index);
      return found == answers.pinBuffer.end() ? 0 : static_cast<int32_t>(found->second);
    }
    case HOST_SLEEP:
      sleepRequested = true;
      return 0;
    default:
      return 0;
  }
}

// ---- RecordingHost ----

std::unique_ptr<HostedInstance> RecordingHost::create(bool withCallback, void* hostHandle) {
  return createWith(SE_MODULE_INDEX, SE_MODULE_TYPE_PROCESSOR, withCallback, hostHandle);
}

std::unique_ptr<HostedInstance> RecordingHost::createWith(int32_t index, int32_t type,
                                                          bool withCallback, void* hostHandle) {
  HostModuleRecord* record = nullptr;
  {
    // This scope ends before adopt(), so registering the record already counts as the host's own
    // phase.
    const PhaseScope phase(ModulePhase::kMake);
    record = library_.makeModule()(index, type, withCallback ? &RecordingHost::callback : nullptr, hostHandle);
  }
  return adopt(record);
}

std::unique_ptr<HostedInstance> RecordingHost::adopt(HostModuleRecord* record) {
  if (record == nullptr) return nullptr;
  // The constructor is private and open to this class only as a friend, which std::make_unique is
  // not.
  std::unique_ptr<HostedInstance> instance(new HostedInstance());
  instance->record_ = record;
  std::lock_guard<std::mutex> lock(registry().mutex);
  // The registry holds a plain pointer and owns nothing. The entry goes in close() or forget(),
  // and the destructor calls close() if neither has run.
  registry().instances[record] = instance.get();
  return instance;
}

// A host must expect a stack aligned to 4 bytes only when a 32-bit Windows module calls it.
#if defined(_WIN32)
__attribute__((force_align_arg_pointer))
#endif
int32_t SE_CALL RecordingHost::callback(HostModuleRecord* record, int32_t opcode, int32_t index,
                                        int32_t value, void* ptr, float opt) {
  const HostCall call{record, opcode, index, value, ptr, opt};
  // Loaded once, so that enter() and leave() of one call reach the same observer even if another
  // is set in between. An observer must therefore outlive the calls already in progress, not just
  // its replacement.
  CallbackObserver* observer = callbackObserver().load();
  if (observer != nullptr) observer->enter(call);
  HostedInstance* owner = nullptr;
  {
    // Held for the lookup only. The mutex is not recursive, and answer() may run a responder that
    // calls strayCalls() or closes another instance, both of which lock it again. The owner must
    // stay alive until its callbacks have returned.
    std::lock_guard<std::mutex> lock(registry().mutex);
    auto found = registry().instances.find(record);
    if (found == registry().instances.end()) {
      registry().stray.push_back(call);
    } else {
      owner = found->second;
    }
  }
  const int32_t answer = owner != nullptr ? owner->answer(call) : 0;
  if (observer != nullptr) observer->leave(call, answer);
  return answer;
}

void RecordingHost::setCallbackObserver(CallbackObserver* observer) {
  callbackObserver().store(observer);
}

std::vector<HostCall> RecordingHost::strayCalls() {
  std::lock_guard<std::mutex> lock(registry().mutex);
  // The copy is complete before the lock is released, so the caller can read it while modules go
  // on calling.
  return registry().stray;
}

void RecordingHost::clearStrayCalls() {
  std::lock_guard<std::mutex> lock(registry().mutex);
  registry().stray.clear();
}

PinLayout readPinLayout(const ModuleLibrary& library) {
  RecordingHost host(library);
  std::unique_ptr<HostedInstance> instance = host.create();
  if (!instance) {
    PinLayout layout;
    layout.problem = "makeModule answered null";
    return layout;
  }
  // The declarations are read without OP_OPEN, and the instance is closed on return. The
  // variableAddress values in the result must not be written through afterwards.
  return pinLayoutOf(instance->readDeclarations());
}

}  // namespace qvhost
