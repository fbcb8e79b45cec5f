// What the boundary cannot show of SEModule_base: the stored sample rate and block size, which
// hook each opcode reaches with which arguments, and setProcessFunction's change test. A small
// module of the test's own derives from the layer, linked in directly.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "host/se_module_base.h"
#include "tools/hostlib/hosting/sample_bits.h"

namespace {

using Log = std::vector<std::string>;

// Records every hook it reaches, and its own destruction, in a log that outlives it.
class ProbeModule final : public SEModule_base {
 public:
  ProbeModule(HostCallback hostCallback, Log* log) noexcept
      : SEModule_base(hostCallback, nullptr), log_(log) {}
  // Logging from the destructor lets a test see that closing destroyed the object, without
  // touching the probe once it is gone.
  ~ProbeModule() override { log_->push_back("destroyed"); }

  void onOpen() noexcept override { log_->push_back("open"); }
  void onClose() noexcept override { log_->push_back("close"); }
  void onHook8() noexcept override { log_->push_back("hook8"); }
  void onHook8Index(int32_t index) noexcept override {
    log_->push_back("hook8Index " + std::to_string(index));
  }
  // The text holds value, index and ptr in the hook's own order, with the pointer as a decimal
  // number, so 0x33 is logged as 51.
  void onHook12(int32_t value, int32_t index, void* ptr) noexcept override {
    log_->push_back("hook12 " + std::to_string(value) + " " + std::to_string(index) + " " +
                    std::to_string(reinterpret_cast<uintptr_t>(ptr)));
  }

 private:
  Log* log_;
};

struct Call {
  HostModuleRecord* record;
  int32_t opcode, index, value;
  void* ptr;
  float opt;
  ProcessFunction entryAtCall;  // what the record's process entry held when the call came
};
// Global because the callback is a plain function and gets no pointer to the fixture; SetUp resets
// both this and the answer before each test.
std::vector<Call> calls;
int32_t nextAnswer = 0;

// The record is read during the call itself, so entryAtCall shows whether a new function was
// already stored when the host heard of it.
int32_t SE_CALL recordingCallback(HostModuleRecord* record, int32_t opcode, int32_t index,
                                  int32_t value, void* ptr, float opt) {
  calls.push_back({record, opcode, index, value, ptr, opt, record->processEntry});
  return nextAnswer;
}

// The bodies do nothing; the tests only compare the two addresses and never run a block through
// them.
void SE_CALL firstFunction(void*, int32_t, int32_t) {}
void SE_CALL secondFunction(void*, int32_t, int32_t) {}

class LayerTest : public testing::Test {
 protected:
  void SetUp() override {
    calls.clear();
    nextAnswer = 0;
  }
  // The raw pointer has no owner in the fixture. OP_CLOSE destroys the probe, so each test ends by
  // dispatching it and must not use the probe afterwards.
  ProbeModule* make(HostCallback callback = recordingCallback) {
    ProbeModule* probe = new (std::nothrow) ProbeModule(callback, &log);
    EXPECT_NE(probe, nullptr);
    return probe;
  }
  // Goes through the record's dispatch entry, the way a host reaches a module, so the opcode
  // decoding is tested along with the hooks.
  static int32_t dispatch(SEModule_base* module, int32_t opcode, int32_t index = 0,
                          int32_t value = 0, void* ptr = nullptr, float opt = 0.0f) {
    HostModuleRecord* record = module->hostRecord();
    return record->dispatchEntry(record, opcode, index, value, ptr, opt);
  }
  // The dispatcher answers with the descriptor's address in an int32_t. It is widened to pointer
  // size before the cast, so the descriptor has to lie at an address that survives 32 bits.
  static const ProcessSlot* slotOf(SEModule_base* module) {
    const int32_t answer = dispatch(module, OP_PROCESS_SLOT);
    return reinterpret_cast<const ProcessSlotDescriptor*>(static_cast<intptr_t>(answer))->slot;
  }

  // A fixture member, so it is fresh for each test and still alive when the probe logs its
  // destruction.
  Log log;
};

TEST_F(LayerTest, SampleRateAndBlockSizeAreStoredAsTheyCome) {
  ProbeModule* probe = make();
  // These are the values a new instance holds before the host has sent either one.
  EXPECT_EQ(probe->currentSampleRate(), 44100.0f);
  EXPECT_EQ(probe->currentBlockSize(), 1024);

  // Zero, negative, infinite and NaN rates are stored without a range check. NaN has to stay last,
  // because the block size loop below expects to find it still stored.
  const float rates[] = {48000.0f, 44123.45f, 0.0f, -0.0f, -96000.0f,
                         std::numeric_limits<float>::denorm_min(),
                         std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::quiet_NaN()};
  for (float rate : rates) {
    SCOPED_TRACE(rate);
    // The rate travels in `opt`; `index` and `value` are not part of the request.
    EXPECT_EQ(dispatch(probe, OP_SAMPLE_RATE, 7, 22050, nullptr, rate), 0);
    // Bits are compared because == would fail for NaN and would take -0.0 for 0.0.
    EXPECT_EQ(qvhost::floatBits(probe->currentSampleRate()), qvhost::floatBits(rate));
    EXPECT_EQ(probe->currentBlockSize(), 1024);
  }
  for (int32_t size : {0, -5, 1, 48000, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(size);
    // The size travels in value; index 3 and opt 512 are decoys that must not be stored.
    EXPECT_EQ(dispatch(probe, OP_BLOCK_SIZE, 3, size, nullptr, 512.0f), 0);
    EXPECT_EQ(probe->currentBlockSize(), size);
    EXPECT_TRUE(std::isnan(probe->currentSampleRate()));
  }
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(log.empty());
  dispatch(probe, OP_CLOSE);
}

// Which overridable operation each opcode reaches, with which arguments; codes without an action
// reach none and leave the stored values alone.
TEST_F(LayerTest, EachOpcodeReachesItsHook) {
  ProbeModule* probe = make();
  // Both values differ from the defaults and from anything the rows send, so a row that overwrote
  // or reset them would show.
  dispatch(probe, OP_SAMPLE_RATE, 0, 0, nullptr, 96000.0f);
  dispatch(probe, OP_BLOCK_SIZE, 0, 333);
  struct Row {
    int32_t opcode, index, value;
    uintptr_t ptr;
    Log reached;
  };
  // OP_HOOK_8 reaches hook8 for any index listed, but goes on to hook8Index only for the positive
  // ones: 0 and -1 stop early, 3 does not. OP_HOOK_12 hands over value before index, so index 22
  // with value 11 logs as 11 22.
  const Row rows[] = {
      {OP_HOOK_8, 0, 5, 0, {"hook8"}},
      {OP_HOOK_8, -1, 5, 0, {"hook8"}},
      {OP_HOOK_8, INT32_MIN, 0, 0, {"hook8"}},
      {OP_HOOK_8, 3, 0, 0, {"hook8", "hook8Index 3"}},
      {OP_HOOK_8, INT32_MAX, 0, 0, {"hook8", "hook8Index 2147483647"}},
      {OP_HOOK_12, 22, 11, 0x33, {"hook12 11 22 51"}},
      {OP_HOOK_12, -4, INT32_MIN, 0, {"hook12 -2147483648 -4 0"}},
      {OP_OPEN, 4, 4, 4, {"open"}},
      {4, 1, 1, 1, {}},
      {5, 1, 1, 1, {}},
      {7, 1, 1, 1, {}},
      {9, 1, 1, 1, {}},
      {10, 1, 1, 1, {}},
      {11, 1, 1, 1, {}},
      {14, 1, 1, 1, {}},
      {-1, 1, 1, 1, {}},
      {INT32_MIN, 1, 1, 1, {}},
      {INT32_MAX, 1, 1, 1, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "opcode " << row.opcode << " index " << row.index);
    // Cleared for each row, so that the comparison sees only the hooks this opcode reached.
    log.clear();
    EXPECT_EQ(dispatch(probe, row.opcode, row.index, row.value,
                       reinterpret_cast<void*>(row.ptr), 1234.0f),
              0);
    EXPECT_EQ(log, row.reached);
    EXPECT_EQ(probe->currentSampleRate(), 96000.0f);
    EXPECT_EQ(probe->currentBlockSize(), 333);
  }
  EXPECT_TRUE(calls.empty());
  dispatch(probe, OP_CLOSE);
}

TEST_F(LayerTest, BaseDescribesNoPin) {
  ProbeModule* probe = make();
  unsigned char record[sizeof(PinDescription)];
  // A known fill makes any byte written by the base class visible; the answer 0 must come with the
  // record untouched.
  std::memset(record, 0x6B, sizeof record);
  for (int32_t index : {0, 1, -1}) {
    EXPECT_EQ(dispatch(probe, OP_DESCRIBE_PIN, index, 0, record), 0);
    for (unsigned char byte : record) ASSERT_EQ(byte, 0x6B);
  }
  dispatch(probe, OP_CLOSE);
}

TEST_F(LayerTest, CloseRunsOnCloseThenDestroysTheInstance) {
  ProbeModule* probe = make();
  EXPECT_EQ(dispatch(probe, OP_CLOSE), 1);
  // Only the log can be checked here, since the probe no longer exists.
  EXPECT_EQ(log, (Log{"close", "destroyed"}));
  EXPECT_TRUE(calls.empty());
}

// The pair counts as unchanged when the function is the one held and either the adjust matches
// or the held function is null; only a change is stored and announced.
TEST_F(LayerTest, SetProcessFunctionStoresAndAnnouncesOnlyChanges) {
  struct Step {
    ProcessFunction function;
    int32_t adjust;
    bool announced;
    ProcessFunction heldAfter;
    int32_t adjustAfter;
  };
  // Steps build on each other, each starting from the pair the last one left. After null is stored
  // with adjust 0, null with 9 counts as unchanged, so the adjust stays 0; firstFunction with 9
  // then changes both.
  const Step steps[] = {
      {&SEModule_base::processNothing, 0, false, &SEModule_base::processNothing, 0},
      {firstFunction, 0, true, firstFunction, 0},
      {firstFunction, 0, false, firstFunction, 0},
      {firstFunction, 5, true, firstFunction, 5},
      {firstFunction, 5, false, firstFunction, 5},
      {secondFunction, 5, true, secondFunction, 5},
      {firstFunction, 5, true, firstFunction, 5},
      {nullptr, 0, true, nullptr, 0},
      {nullptr, 9, false, nullptr, 0},
      {firstFunction, 9, true, firstFunction, 9},
  };
  ProbeModule* probe = make();
  // Fetched once and read after every step, which relies on the slot staying in place while its
  // contents change.
  const ProcessSlot* slot = slotOf(probe);
  int step = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(step++);
    calls.clear();
    probe->setProcessFunction(s.function, s.adjust);
    EXPECT_EQ(slot->function, s.heldAfter);
    EXPECT_EQ(slot->adjust, s.adjustAfter);
    // The record's process entry must follow the slot's function, whether or not the step was a
    // change.
    EXPECT_EQ(probe->hostRecord()->processEntry, s.heldAfter);
    if (s.announced) {
      ASSERT_EQ(calls.size(), 1u);
      const Call& notice = calls[0];
      EXPECT_EQ(notice.record, probe->hostRecord());
      EXPECT_EQ(notice.opcode, HOST_PROCESS_CHANGED);
      EXPECT_EQ(notice.index, 0);
      EXPECT_EQ(notice.value, 0);
      EXPECT_EQ(notice.ptr, nullptr);
      EXPECT_EQ(notice.opt, 0.0f);
      EXPECT_EQ(notice.entryAtCall, s.function);  // stored before the notice
    } else {
      EXPECT_TRUE(calls.empty());
    }
  }
  dispatch(probe, OP_CLOSE);
}

TEST_F(LayerTest, WithoutCallbackFunctionsChangeSilentlyAndHostCallsAnswerZero) {
  ProbeModule* probe = make(nullptr);
  probe->setProcessFunction(firstFunction, 3);
  EXPECT_EQ(probe->hostRecord()->processEntry, firstFunction);
  EXPECT_EQ(slotOf(probe)->function, firstFunction);
  EXPECT_EQ(slotOf(probe)->adjust, 3);
  // With no callback there is nobody to ask, so the answer is 0 and not an error.
  EXPECT_EQ(probe->hostCall(HOST_PIN_COUNT, 0, 0, nullptr, 0.0f), 0);
  EXPECT_EQ(probe->sampleClock(), 0);
  dispatch(probe, OP_CLOSE);
}

// hostCall passes its five arguments and the host's answer through unchanged.
TEST_F(LayerTest, HostCallForwardsArgumentsAndAnswerUnchanged) {
  ProbeModule* probe = make();
  // A large negative answer would expose a clamp or a conversion on the way back.
  nextAnswer = -123456789;
  int marker = 0;
  EXPECT_EQ(probe->hostCall(99, -7, INT32_MIN, &marker, 2.5f), -123456789);
  nextAnswer = INT32_MAX;
  EXPECT_EQ(probe->sampleClock(), INT32_MAX);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].record, probe->hostRecord());
  EXPECT_EQ(calls[0].opcode, 99);
  EXPECT_EQ(calls[0].index, -7);
  EXPECT_EQ(calls[0].value, INT32_MIN);
  EXPECT_EQ(calls[0].ptr, &marker);
  EXPECT_EQ(calls[0].opt, 2.5f);
  EXPECT_EQ(calls[1].record, probe->hostRecord());
  // sampleClock is a hostCall with this opcode and every other argument zero, and it returns the
  // host's answer as it is.
  EXPECT_EQ(calls[1].opcode, HOST_SAMPLE_CLOCK);
  EXPECT_EQ(calls[1].index, 0);
  EXPECT_EQ(calls[1].value, 0);
  EXPECT_EQ(calls[1].ptr, nullptr);
  EXPECT_EQ(calls[1].opt, 0.0f);
  dispatch(probe, OP_CLOSE);
}

}  // namespace
