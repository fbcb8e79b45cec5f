// A host that creates module instances through a library's exports, answers their callbacks from
// configured values, owns their audio buffers and logs every call that reaches it. The test
// suites and qvhost drive modules through it exactly as a host application does: only through
// the exports, the records and the members that the pin declarations name.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/se_boundary.h"
#include "tools/hostlib/hosting/guarded_buffer.h"
#include "tools/hostlib/hosting/module_library.h"
#include "tools/hostlib/hosting/pin_layout.h"

namespace qvhost {

// The most declarations a host reads from one module. A faulty module may describe declarations
// without end; the walk stops here, which keeps the buffers a render gives every audio pin of
// every instance within bounds.
constexpr int32_t kMostDeclarations = 256;

// One call of the HostCallback, as it arrived.
struct HostCall {
  HostModuleRecord* record;
  int32_t opcode;
  int32_t index;
  int32_t value;
  void* ptr;
  float opt;

  intptr_t ptrWord() const { return reinterpret_cast<intptr_t>(ptr); }
};

std::string describeHostCall(const HostCall& call);
const char* hostOpcodeName(int32_t opcode);

class HostedInstance {
 public:
  // What the callback answers. Unset entries answer 0.
  struct Answers {
    int32_t pinCount = 3;
    int32_t sampleClock = 0;
    std::map<int32_t, int32_t> blockStart;  // HOST_PIN_BLOCK_START by pin
    std::map<int32_t, intptr_t> pinBuffer;  // HOST_PIN_BUFFER by pin
  };

  HostedInstance(const HostedInstance&) = delete;
  HostedInstance& operator=(const HostedInstance&) = delete;
  ~HostedInstance();  // closes the instance unless it was closed already

  HostModuleRecord* record() const { return record_; }
  void* object() const { return record_->object; }
  bool closed() const { return record_ == nullptr; }

  // ---- The host's side of the record ----
  int32_t dispatch(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                   float opt = 0.0f);
  void open() { dispatch(OP_OPEN); }
  int32_t close();  // OP_CLOSE; the record is gone afterwards
  // For an instance that the caller closed itself through the record: stop hosting it without
  // another OP_CLOSE.
  void forget();
  void setSampleRate(float rate) { dispatch(OP_SAMPLE_RATE, 0, 0, nullptr, rate); }
  void setBlockSize(int32_t size) { dispatch(OP_BLOCK_SIZE, 0, size); }
  bool describePin(int32_t index, PinDescription* description);
  // The declarations in order, from 0 up to the first that the module does not describe, and at
  // most kMostDeclarations of them: the one walk over a module's declarations that every part
  // of the host makes.
  std::vector<PinDescription> readDeclarations();
  void process(int32_t bufferOffset, int32_t sampleFrames);
  void sendEvent(const HostEvent& event);
  void sendPinStatus(int32_t pin, int32_t status);
  ProcessFunction processEntry() const { return record_->processEntry; }

  // ---- Audio buffers ----
  // Describes the declared pins and gives every audio pin a buffer of `frames` samples, writing
  // its address into the member that the declaration names. An audio pin is a declaration that
  // gets a host pin (pinDeclarationHasObject), is of PIN_TYPE_AUDIO and names a member, as in
  // PinLayout. Answers the number of audio pins.
  int32_t attachAudioBuffers(int32_t frames);
  // The buffer of a declared audio pin, by declaration index; null if it has none.
  GuardedBuffer* buffer(int32_t declaration);
  // Writes `address` into the member that a declaration names, as the host does for buffers.
  void writePinVariable(int32_t declaration, float* address);
  // The declarations as the host read them.
  const std::vector<PinDescription>& declarations() const { return declarations_; }

  // ---- Callback state and log ----
  Answers answers;
  // Consulted first; an answer here wins over `answers`.
  std::function<std::optional<int32_t>(const HostCall&)> responder;
  // Whether the module asked to sleep since the last status event.
  bool sleepRequested = false;

  const std::vector<HostCall>& calls() const { return calls_; }
  std::vector<HostCall> takeCalls();
  void clearCalls() { calls_.clear(); }
  std::vector<int32_t> opcodes() const;

 private:
  friend class RecordingHost;
  HostedInstance() = default;
  int32_t answer(const HostCall& call);

  HostModuleRecord* record_ = nullptr;
  int64_t blocks_ = 0;  // process calls so far: the block a crash or hang is reported in
  std::vector<HostCall> calls_;
  std::vector<PinDescription> declarations_;
  std::map<int32_t, std::unique_ptr<GuardedBuffer>> buffers_;
};

// Sees every callback as it arrives, before it is logged and answered, and once it has been
// answered: for checks that must run at the moment of the call (floating-point state, counting
// the module's own allocations, snapshots of the buffers). Runs on the calling thread.
class CallbackObserver {
 public:
  virtual ~CallbackObserver() = default;
  virtual void enter(const HostCall& call) = 0;
  virtual void leave(const HostCall& call, int32_t answer) = 0;
};

class RecordingHost {
 public:
  explicit RecordingHost(const ModuleLibrary& library) : library_(library) {}

  // makeModule(0, 1, ...) with this host's callback (or none); null if the module answered null.
  std::unique_ptr<HostedInstance> create(bool withCallback = true, void* hostHandle = nullptr);
  // makeModule with any arguments; a non-null answer is adopted like create()'s.
  std::unique_ptr<HostedInstance> createWith(int32_t index, int32_t type, bool withCallback,
                                             void* hostHandle);
  // Hosts an instance that was made some other way (a test's own module built on the layer) as
  // if makeModule had answered `record`: its calls of callback() are logged and answered, and the
  // HostedInstance closes it. Null for a null record.
  std::unique_ptr<HostedInstance> adopt(HostModuleRecord* record);

  const ModuleLibrary& library() const { return library_; }

  // The callback handed to modules. Calls for a record that no live instance owns (during
  // makeModule, or after OP_CLOSE) are kept in strayCalls().
  static int32_t SE_CALL callback(HostModuleRecord* record, int32_t opcode, int32_t index,
                                  int32_t value, void* ptr, float opt);
  static std::vector<HostCall> strayCalls();
  static void clearStrayCalls();
  // One observer for every instance of every host; null (the default) for none. Not owned.
  static void setCallbackObserver(CallbackObserver* observer);

 private:
  const ModuleLibrary& library_;
};

// Reads the declarations of one new instance (HostedInstance::readDeclarations) and lays them
// out; `problem` says so if makeModule answers null.
PinLayout readPinLayout(const ModuleLibrary& library);

}  // namespace qvhost
