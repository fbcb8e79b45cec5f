// Binding the pins at open: the walk over the declarations with its flags and repetition, the
// value a pin gets without a module variable, and Module's pins for the pin counts a host may
// report.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/declaring_module.h"
#include "tests/support/host_calls.h"
#include "tests/support/module_under_test.h"

namespace {

using qvtest::Call;
using qvtest::Calls;
using qvtest::DeclaringModule;
using qvtest::ModuleTest;

constexpr int32_t kNoMember = -1;
constexpr int32_t kTypeWithStorage = 6;  // a 32-bit value of the pin's own

// What a pin index ends up as after open.
struct Binding {
  enum Kind { kMember, kStorage, kNoValue, kUnbound } kind;
  int32_t member;  // kMember: which of the test's members
  int32_t datatype;
  uint32_t storageWord;  // kStorage: the pin's own value after binding
};
Binding member(int32_t which) { return {Binding::kMember, which, PIN_TYPE_AUDIO, 0}; }
Binding storage(int32_t datatype, uint32_t word) {
  return {Binding::kStorage, kNoMember, datatype, word};
}
Binding unbound() { return {Binding::kUnbound, kNoMember, 0, 0}; }

struct Decl {
  int32_t datatype;
  int32_t member;  // kNoMember: no module variable
  int32_t flags;
};
Decl audio(int32_t which, int32_t flags = 0) { return {PIN_TYPE_AUDIO, which, flags}; }

struct WalkCase {
  std::string name;
  std::vector<Decl> decls;
  std::optional<int32_t> pinCount;  // no value: the instance has no HostCallback
  std::vector<int32_t> describeCalls;
  Calls openCalls;
  std::vector<Binding> pins;  // by pin index, for every pin the host counted
};
void PrintTo(const WalkCase& c, std::ostream* out) { *out << c.name; }

constexpr int32_t kHostFlagBits =
    ~(PIN_FLAG_REPEATS | PIN_FLAG_NO_OBJECT | PIN_FLAG_FORCE_OBJECT);
constexpr intptr_t kBufferOfPin1 = 0x1000;
constexpr intptr_t kBufferOfPin2 = 0x2000;

const Calls kOpenOnly{qvtest::pinCountCall()};
const std::vector<Decl> kModuleShape{audio(0), audio(1), audio(2)};

std::vector<WalkCase> walkCases() {
  using qvtest::pinBufferCall;
  const Decl skipped = audio(1, PIN_FLAG_NO_OBJECT);
  const Decl forced = audio(1, PIN_FLAG_NO_OBJECT | PIN_FLAG_FORCE_OBJECT);
  const Decl objectlessRepeating{kTypeWithStorage, kNoMember,
                                 PIN_FLAG_NO_OBJECT | PIN_FLAG_REPEATS};
  const Decl forcedRepeating{kTypeWithStorage, kNoMember,
                             PIN_FLAG_NO_OBJECT | PIN_FLAG_REPEATS | PIN_FLAG_FORCE_OBJECT};
  return {
      {"ThreeDeclarationsThreePins", kModuleShape, 3, {0, 1, 2, 3, 2}, kOpenOnly,
       {member(0), member(1), member(2)}},
      {"SurplusHostPinStaysUnbound", kModuleShape, 4, {0, 1, 2, 3, 2}, kOpenOnly,
       {member(0), member(1), member(2), unbound()}},
      {"SurplusDeclarationGetsNoPin", kModuleShape, 2, {0, 1, 2, 1}, kOpenOnly,
       {member(0), member(1)}},
      {"CountZeroAsksForTheFirstDeclarationOnly", kModuleShape, 0, {0}, kOpenOnly, {}},
      {"NegativeCountAsksForTheFirstDeclarationOnly", kModuleShape, -1, {0}, kOpenOnly, {}},
      {"NoCallbackMeansNoPins", kModuleShape, std::nullopt, {0}, {}, {}},
      {"NothingDeclaredLeavesThePinsUnbound", {}, 2, {0}, kOpenOnly, {unbound(), unbound()}},
      {"RepeatingAudioAsksForEachBufferInOrder",
       {audio(0, PIN_FLAG_REPEATS)},
       3,
       {0, 1, 0},
       {qvtest::pinCountCall(), pinBufferCall(1), pinBufferCall(2)},
       {member(0), storage(PIN_TYPE_AUDIO, kBufferOfPin1), storage(PIN_TYPE_AUDIO, kBufferOfPin2)}},
      {"NoObjectUsesUpNoPinIndex", {audio(0), skipped, audio(2)}, 2, {0, 1, 2, 3, 2}, kOpenOnly,
       {member(0), member(2)}},
      {"ForceObjectCancelsNoObject", {audio(0), forced, audio(2)}, 2, {0, 1, 2, 1}, kOpenOnly,
       {member(0), member(1)}},
      {"LastDeclarationWithoutObjectDoesNotRepeat", {audio(0), objectlessRepeating}, 3,
       {0, 1, 2, 1}, kOpenOnly, {member(0), unbound(), unbound()}},
      {"ForcedLastDeclarationRepeats", {audio(0), forcedRepeating}, 3, {0, 1, 2, 1}, kOpenOnly,
       {member(0), storage(kTypeWithStorage, 0), storage(kTypeWithStorage, 0)}},
      {"OnlyTheLastDeclarationRepeats", {audio(0, PIN_FLAG_REPEATS), audio(1)}, 4, {0, 1, 2, 1},
       kOpenOnly, {member(0), member(1), unbound(), unbound()}},
      {"CountEndsTheWalkBeforeARepeatingDeclaration", {audio(0), audio(1, PIN_FLAG_REPEATS)}, 1,
       {0, 1, 0}, kOpenOnly, {member(0)}},
      {"HostFlagBitsBindNothing", {audio(0, kHostFlagBits)}, 2, {0, 1, 0}, kOpenOnly,
       {member(0), unbound()}},
  };
}

class PinWalk : public ModuleTest, public testing::WithParamInterface<WalkCase> {
 protected:
  float* members[3] = {};
};

TEST_P(PinWalk, BindsHostPinsToDeclarations) {
  const WalkCase& c = GetParam();
  std::vector<PinDescription> declarations;
  for (const Decl& d : c.decls) {
    declarations.push_back(qvtest::declaration(
        d.datatype, d.member == kNoMember ? nullptr : &members[d.member], d.flags));
  }
  auto instance = DeclaringModule::make(host, declarations, c.pinCount.has_value());
  instance->answers.pinCount = c.pinCount.value_or(0);
  instance->answers.pinBuffer = {{1, kBufferOfPin1}, {2, kBufferOfPin2}};
  DeclaringModule& module = DeclaringModule::of(*instance);

  instance->open();

  EXPECT_EQ(module.describeCalls, c.describeCalls);
  EXPECT_EQ(qvtest::takeCalls(*instance), c.openCalls);
  for (size_t i = 0; i < c.pins.size(); ++i) {
    SCOPED_TRACE("pin " + std::to_string(i));
    const Binding& expected = c.pins[i];
    const SEPin* pin = module.getPin(static_cast<int32_t>(i));
    if (expected.kind == Binding::kUnbound) {
      EXPECT_EQ(pin, nullptr);
      continue;
    }
    ASSERT_NE(pin, nullptr);
    EXPECT_EQ(pin->index, static_cast<int32_t>(i));
    EXPECT_EQ(pin->module, &module);
    EXPECT_EQ(pin->datatype, expected.datatype);
    EXPECT_EQ(pin->status, PIN_STATUS_STEADY);
    if (expected.kind == Binding::kMember) {
      EXPECT_EQ(pin->variable, &members[expected.member]);
    } else {
      EXPECT_EQ(pin->variable, &pin->storage);
      EXPECT_EQ(pin->storage.word, expected.storageWord);
    }
  }
  EXPECT_EQ(module.getPin(static_cast<int32_t>(c.pins.size())), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Declarations, PinWalk, testing::ValuesIn(walkCases()),
                         [](const auto& param) { return param.param.name; });

// The host's side of the same rule: attachAudioBuffers gives a buffer to exactly the audio
// declarations that get a pin and name a member. A declaration without a pin object is handed
// none, and every pin the layer binds to an audio member finds its buffer there.
TEST_F(ModuleTest, HostGivesBuffersToTheDeclarationsThatGetPins) {
  float* members[5] = {};
  auto instance = DeclaringModule::make(
      host, {qvtest::declaration(PIN_TYPE_AUDIO, &members[0]),
             qvtest::declaration(PIN_TYPE_AUDIO, &members[1], PIN_FLAG_NO_OBJECT),
             qvtest::declaration(PIN_TYPE_AUDIO, &members[2], PIN_FLAG_NO_OBJECT | PIN_FLAG_FORCE_OBJECT),
             qvtest::declaration(kTypeWithStorage, &members[3]),
             qvtest::declaration(PIN_TYPE_AUDIO, &members[4])});
  instance->answers.pinCount = 4;  // the declarations that get a pin object

  EXPECT_EQ(instance->attachAudioBuffers(16), 3);
  for (int32_t d : {0, 2, 4}) {
    ASSERT_NE(instance->buffer(d), nullptr) << "declaration " << d;
    EXPECT_EQ(members[d], instance->buffer(d)->data()) << "declaration " << d;
  }
  for (int32_t d : {1, 3}) {
    EXPECT_EQ(instance->buffer(d), nullptr) << "declaration " << d;
    EXPECT_EQ(members[d], nullptr) << "declaration " << d;
  }

  instance->open();
  DeclaringModule& module = DeclaringModule::of(*instance);
  const int32_t audioMembers[] = {0, 2, 4};  // of pins 0, 1 and 3
  const int32_t audioPins[] = {0, 1, 3};
  for (size_t i = 0; i < 3; ++i) {
    const SEPin* pin = module.getPin(audioPins[i]);
    ASSERT_NE(pin, nullptr);
    EXPECT_EQ(pin->variable, &members[audioMembers[i]]) << "pin " << audioPins[i];
  }
}

// The layer clears its own record before every describePin call of the walk, so a declaration
// that sets only some words never inherits another declaration's flags or variable.
TEST_F(ModuleTest, WalkHandsEachDeclarationAClearedRecord) {
  struct Recording final : SEModule_base {
    Recording() : SEModule_base(&qvhost::RecordingHost::callback, nullptr) {}
    bool describePin(int32_t index, PinDescription* description) noexcept override {
      received.push_back(*description);
      if (index > 1) return false;
      std::memset(description, 0xFF, sizeof *description);  // every flag, a wild variable
      description->datatype = PIN_TYPE_AUDIO;
      description->flags = PIN_FLAG_REPEATS;
      description->variableAddress = &unused;
      return true;
    }
    std::vector<PinDescription> received;
    float* unused = nullptr;
  };
  auto* module = new (std::nothrow) Recording();
  auto instance = host.adopt(module->hostRecord());
  instance->answers.pinCount = 4;
  instance->open();

  ASSERT_EQ(module->received.size(), 4u);  // 0, 1, 2 (false), then 1 again
  const PinDescription zero{};
  for (const PinDescription& received : module->received) {
    EXPECT_EQ(std::memcmp(&received, &zero, sizeof zero), 0);
  }
}

// init without a module variable, by data type: which width of the pin's own storage is cleared,
// and whether the pin's value lives there at all. Storage starts out with a pattern so that
// "untouched" and "cleared" differ.
struct StorageCase {
  int32_t datatype;
  bool hasValue;
  uint32_t storageWord;
};
void PrintTo(const StorageCase& c, std::ostream* out) { *out << "datatype " << c.datatype; }

class PinStorage : public ModuleTest, public testing::WithParamInterface<StorageCase> {};

constexpr uint32_t kPattern = 0xAAAAAAAAu;
constexpr intptr_t kHostBuffer = 0x12345678;

TEST_P(PinStorage, FollowsTheDataTypeTable) {
  const StorageCase& c = GetParam();
  auto instance = DeclaringModule::make(host, {});
  instance->answers.pinBuffer = {{7, kHostBuffer}};
  DeclaringModule& module = DeclaringModule::of(*instance);
  SEPin pin;
  pin.storage.word = kPattern;
  pin.status = PIN_STATUS_STREAMING;
  pin.variable = &pin;

  pin.init(&module, 7, c.datatype, nullptr);

  EXPECT_EQ(pin.module, &module);
  EXPECT_EQ(pin.index, 7);
  EXPECT_EQ(pin.datatype, c.datatype);
  EXPECT_EQ(pin.status, PIN_STATUS_STEADY);
  EXPECT_EQ(pin.variable, c.hasValue ? static_cast<void*>(&pin.storage) : nullptr);
  EXPECT_EQ(pin.storage.word, c.storageWord) << std::hex << pin.storage.word;
  const Calls expectedCalls =
      c.datatype == PIN_TYPE_AUDIO ? Calls{qvtest::pinBufferCall(7)} : Calls{};
  EXPECT_EQ(qvtest::takeCalls(*instance), expectedCalls);
}

INSTANTIATE_TEST_SUITE_P(
    DataTypes, PinStorage,
    testing::Values(StorageCase{0, true, 0xAAAA0000u}, StorageCase{1, false, kPattern},
                    StorageCase{2, false, kPattern}, StorageCase{3, false, kPattern},
                    StorageCase{4, true, 0xAAAAAA00u},
                    StorageCase{PIN_TYPE_AUDIO, true, static_cast<uint32_t>(kHostBuffer)},
                    StorageCase{6, true, 0}, StorageCase{7, false, kPattern},
                    StorageCase{8, true, 0}, StorageCase{9, false, kPattern},
                    StorageCase{-1, false, kPattern}, StorageCase{INT32_MIN, false, kPattern}));

TEST_F(ModuleTest, PinWithAModuleVariableClearsItsStorage) {
  auto instance = DeclaringModule::make(host, {});
  float* member = nullptr;
  SEPin pin;
  pin.storage.word = kPattern;
  pin.init(&DeclaringModule::of(*instance), 0, PIN_TYPE_AUDIO, &member);
  EXPECT_EQ(pin.variable, &member);
  EXPECT_EQ(pin.storage.word, 0u);
  EXPECT_TRUE(qvtest::takeCalls(*instance).empty());  // no HOST_PIN_BUFFER for a member
}

// Module through its exports, for every pin count that matters: what opening asks, and what a
// steady status event on each pin index leads to. The input's current sample is 0.0 while the
// clip factor and the output hold 0.5, so a report of 1 shows that pin 0 reads "Input"'s member.
struct CountCase {
  std::string name;
  std::optional<int32_t> pinCount;
  int32_t pinsThatEvaluate;  // events on pins below this run the evaluation
  bool reportsOutput;
};
void PrintTo(const CountCase& c, std::ostream* out) { *out << c.name; }

// Module's pins, which are also its declaration indexes.
using qvtest::kClipPin;
using qvtest::kInputPin;
using qvtest::kOutputPin;

class ModulePins : public ModuleTest, public testing::WithParamInterface<CountCase> {};

TEST_P(ModulePins, BindsWhatTheHostCounted) {
  const CountCase& c = GetParam();
  auto instance = host.create(c.pinCount.has_value());
  ASSERT_NE(instance, nullptr);
  instance->answers.pinCount = c.pinCount.value_or(0);
  instance->attachAudioBuffers(16);
  instance->buffer(kInputPin)->fill(0.5f);
  instance->buffer(kInputPin)->data()[0] = 0.0f;
  instance->buffer(kClipPin)->fill(0.5f);
  instance->buffer(kOutputPin)->fill(0.5f);

  instance->open();
  EXPECT_EQ(qvtest::takeCalls(*instance),
            (c.pinCount ? Calls{qvtest::pinCountCall(), qvtest::processChangedCall()} : Calls{}));

  for (int32_t pin = 0; pin < 4; ++pin) {
    SCOPED_TRACE("status event on pin " + std::to_string(pin));
    instance->sendPinStatus(pin, PIN_STATUS_STEADY);
    Calls expected;
    if (pin < c.pinsThatEvaluate) {
      expected = {qvtest::blockStartCall(kInputPin), qvtest::clockCall(),
                  qvtest::clockCall()};
      if (c.reportsOutput) {
        expected.push_back(qvtest::statusCall(kOutputPin, PIN_STATUS_ONE_CHANGE, 0));
      }
      if (pin == 0) expected.push_back(qvtest::processChangedCall());
    }
    EXPECT_EQ(qvtest::takeCalls(*instance), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    HostPinCounts, ModulePins,
    testing::Values(CountCase{"Three", 3, 3, true}, CountCase{"FourWithPin3Unbound", 4, 3, true},
                    CountCase{"TwoWithoutOutput", 2, 2, false},
                    CountCase{"OneWithInputOnly", 1, 1, false}, CountCase{"Zero", 0, 0, false},
                    CountCase{"Negative", -1, 0, false},
                    CountCase{"Smallest", INT32_MIN, 0, false},
                    CountCase{"NoCallback", std::nullopt, 0, false}),
    [](const auto& param) { return param.param.name; });

}  // namespace
