// The two exports and the module's declaration, as a host sees them.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <set>
#include <vector>

#include "tests/support/module_under_test.h"
#include "tests/support/patterned_record.h"

namespace {

using qvtest::ModuleTest;
using qvtest::ModuleUnderTest;
using qvtest::PatternedRecord;

// Word numbers of the ModuleDescription; the host's record is longer than the six words.
constexpr size_t kNameWord = 0, kIdWord = 1, kAboutWord = 2, kLayerVersionWord = 5;
constexpr size_t kDescriptionWords = 6;

// Word numbers of a PinDescription.
enum PinWord : size_t {
  kVariable = 0, kDirection, kDatatype, kName, kDefaultText, kExtraText, kFlags, kReserved
};

// The module's pins by declaration index, which for this module is also the host pin index.
using qvtest::kClipPin;
using qvtest::kInputPin;
using qvtest::kOutputPin;

TEST(ModuleProperties, DescribesModuleZero) {
  ModuleDescription desc;
  std::memset(&desc, 0xAB, sizeof desc);
  EXPECT_EQ(ModuleUnderTest::getModuleProperties()(0, &desc), 1);
  EXPECT_STREQ(desc.name, "Quorvantine");
  EXPECT_EQ(desc.id, desc.name);
  ASSERT_NE(desc.about, nullptr);
  EXPECT_GT(std::strlen(desc.about), 0u);
  EXPECT_EQ(desc.layerVersion, SE_LAYER_VERSION);
}

// Whatever the index, layerVersion is written and nothing outside the written words is touched;
// only module 0 gets its texts.
TEST(ModuleProperties, WritesOnlyItsWordsForEveryIndex) {
  const int32_t indexes[] = {0, 1, 2, -1, INT32_MAX, INT32_MIN};
  for (int32_t index : indexes) {
    SCOPED_TRACE(index);
    PatternedRecord<16> record;
    const int32_t answer =
        ModuleUnderTest::getModuleProperties()(index, record.as<ModuleDescription>());
    const bool described = index == 0;
    EXPECT_EQ(answer, described ? 1 : 0);
    EXPECT_EQ(record.word(kLayerVersionWord), static_cast<uint32_t>(SE_LAYER_VERSION));
    for (size_t word = 0; word < record.size(); ++word) {
      if (word == kLayerVersionWord) continue;
      const bool textWord = word == kNameWord || word == kIdWord || word == kAboutWord;
      EXPECT_EQ(record.untouched(word), !(described && textWord)) << "word " << word;
    }
  }
}

// The texts are the library's constant data: the same addresses on every call, one line of
// credit with a contact address.
TEST(ModuleProperties, TextsAreConstantAndTheCreditIsOneLineWithAContact) {
  PatternedRecord<kDescriptionWords> first, second;
  ASSERT_EQ(ModuleUnderTest::getModuleProperties()(0, first.as<ModuleDescription>()), 1);
  ASSERT_EQ(ModuleUnderTest::getModuleProperties()(0, second.as<ModuleDescription>()), 1);
  for (size_t word : {kNameWord, kIdWord, kAboutWord}) EXPECT_EQ(first.word(word), second.word(word));
  EXPECT_EQ(first.word(kNameWord), first.word(kIdWord));
  const char* about = first.text(kAboutWord);
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(std::strpbrk(about, "\r\n"), nullptr) << about;
  EXPECT_NE(std::strchr(about, '@'), nullptr) << about;
}

TEST_F(ModuleTest, MakeModuleMakesOnlyModuleZeroOfTypeOne) {
  const struct {
    int32_t index, type;
  } refused[] = {{0, 2}, {1, 1}, {-1, 1}, {0, 0}, {0, -1}, {1, 2}, {INT32_MIN, 1}, {0, INT32_MAX}};
  for (const auto& call : refused) {
    SCOPED_TRACE(testing::Message() << "index " << call.index << " type " << call.type);
    EXPECT_EQ(host.createWith(call.index, call.type, true, nullptr), nullptr);
  }
  EXPECT_NE(host.createWith(0, 1, true, nullptr), nullptr);
  EXPECT_TRUE(qvhost::RecordingHost::strayCalls().empty());
}

TEST_F(ModuleTest, RecordHoldsTheFixedWordsTheHandleAndTheInstance) {
  void* const handles[] = {nullptr, reinterpret_cast<void*>(uintptr_t{0xC0FFEE01u}),
                           reinterpret_cast<void*>(uintptr_t{0xFFFFFFFFu})};
  for (void* handle : handles) {
    SCOPED_TRACE(handle);
    auto instance = host.create(true, handle);
    ASSERT_NE(instance, nullptr);
    const HostModuleRecord* record = instance->record();
    const auto* bytes = reinterpret_cast<const unsigned char*>(record);
    EXPECT_EQ(bytes[0], 0x4C);
    EXPECT_EQ(bytes[1], 0x50);
    EXPECT_EQ(bytes[2], 0x45);
    EXPECT_EQ(bytes[3], 0x53);
    EXPECT_EQ(record->recordVersion, 1);
    EXPECT_EQ(record->hostHandle, handle);
    EXPECT_EQ(record->reserved4, 0);
    for (int32_t word : record->reserved8) EXPECT_EQ(word, 0);
    EXPECT_NE(record->dispatchEntry, nullptr);
    EXPECT_NE(record->processEntry, nullptr);
    EXPECT_NE(record->eventEntry, nullptr);
    // The record is a member of the instance that `object` names, near its start.
    const auto object = reinterpret_cast<uintptr_t>(record->object);
    const auto at = reinterpret_cast<uintptr_t>(record);
    ASSERT_NE(object, 0u);
    EXPECT_GT(at, object);
    EXPECT_LT(at, object + 64);
  }
}

// Each instance has its own record inside its own instance; the entries are shared code.
TEST_F(ModuleTest, TwoInstancesHaveTheirOwnRecordAndInstance) {
  auto first = host.create();
  auto second = host.create();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  const auto a = reinterpret_cast<uintptr_t>(first->record());
  const auto b = reinterpret_cast<uintptr_t>(second->record());
  EXPECT_GE(a > b ? a - b : b - a, sizeof(HostModuleRecord));
  EXPECT_NE(first->object(), second->object());
  EXPECT_EQ(first->record()->dispatchEntry, second->record()->dispatchEntry);
  EXPECT_EQ(first->record()->eventEntry, second->record()->eventEntry);
  EXPECT_EQ(first->record()->processEntry, second->record()->processEntry);
  // Closing one leaves the other working.
  EXPECT_EQ(first->close(), 1);
  second->attachAudioBuffers(64);
  second->open();
  EXPECT_EQ(second->opcodes(), (std::vector<int32_t>{HOST_PIN_COUNT, HOST_PROCESS_CHANGED}));
}

TEST_F(ModuleTest, ConstructionAndProcessingBeforeOpenCallNothingAndWriteNothing) {
  auto instance = host.create();
  ASSERT_NE(instance, nullptr);
  EXPECT_TRUE(qvhost::RecordingHost::strayCalls().empty());
  EXPECT_TRUE(instance->calls().empty());

  ASSERT_EQ(instance->attachAudioBuffers(256), 3);
  instance->buffer(kInputPin)->fill(0.5f);
  instance->buffer(kClipPin)->fill(2.0f);
  instance->process(0, 256);
  instance->process(7, 100);
  for (int32_t i = 0; i < 256; ++i) {
    ASSERT_TRUE(qvhost::GuardedBuffer::isSentinel(instance->buffer(kOutputPin)->data()[i]))
        << "sample " << i;
  }
  EXPECT_TRUE(instance->buffer(kOutputPin)->guardsIntact());
  EXPECT_TRUE(instance->calls().empty());
}

// Without a callback every host call answers 0: the instance opens with no pins and still
// processes, takes events and closes.
TEST_F(ModuleTest, InstanceWithoutCallbackWorks) {
  void* const handle = reinterpret_cast<void*>(uintptr_t{0x13572468u});
  auto instance = host.create(false, handle);
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->record()->recordVersion, 1);
  EXPECT_EQ(instance->record()->hostHandle, handle);
  const ProcessFunction constructed = instance->processEntry();

  ASSERT_EQ(instance->attachAudioBuffers(512), 3);
  instance->buffer(kInputPin)->fill(0.25f);
  instance->buffer(kClipPin)->fill(1.0f);
  instance->open();
  EXPECT_NE(instance->processEntry(), constructed);
  instance->process(0, 512);
  const float* output = instance->buffer(kOutputPin)->data();
  for (int32_t i = 0; i < 512; ++i) ASSERT_FALSE(qvhost::GuardedBuffer::isSentinel(output[i]));
  EXPECT_TRUE(instance->buffer(kOutputPin)->guardsIntact());

  for (int32_t status : {PIN_STATUS_STEADY, PIN_STATUS_STREAMING}) {
    for (int32_t pin = 0; pin < 3; ++pin) instance->sendPinStatus(pin, status);
  }
  instance->process(0, 512);
  EXPECT_EQ(instance->close(), 1);
  EXPECT_TRUE(instance->calls().empty());
}

// The pin table: each declaration writes its own words and leaves every other word as the host
// put it.
TEST_F(ModuleTest, DescribePinWritesItsWordsAndKeepsTheRest) {
  struct Row {
    int32_t index;
    int32_t direction;
    const char* name;
    const char* defaultText;  // null: not written
    const char* extraText;    // null: not written
  };
  const Row rows[] = {
      {0, PIN_IN, "Input", "0", nullptr},
      {1, PIN_IN, "Clipfactor", "0.01", "100,0.01,100,0.01"},
      {2, PIN_OUT, "Output", nullptr, nullptr},
  };
  auto instance = host.create();
  ASSERT_NE(instance, nullptr);
  const auto object = reinterpret_cast<uintptr_t>(instance->object());
  std::set<uint32_t> variables;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PatternedRecord<8> record;
    // `value` is not part of the request.
    ASSERT_EQ(instance->dispatch(OP_DESCRIBE_PIN, row.index, 12345, record.data()), 1);
    EXPECT_EQ(record.word(kDirection), static_cast<uint32_t>(row.direction));
    EXPECT_EQ(record.word(kDatatype), static_cast<uint32_t>(PIN_TYPE_AUDIO));
    EXPECT_STREQ(record.text(kName), row.name);
    if (row.defaultText != nullptr) {
      EXPECT_STREQ(record.text(kDefaultText), row.defaultText);
    } else {
      EXPECT_TRUE(record.untouched(kDefaultText));
    }
    if (row.extraText != nullptr) {
      EXPECT_STREQ(record.text(kExtraText), row.extraText);
    } else {
      EXPECT_TRUE(record.untouched(kExtraText));
    }
    EXPECT_TRUE(record.untouched(kFlags));
    EXPECT_TRUE(record.untouched(kReserved));
    // The variable is a member of this instance, one pointer wide.
    const uint32_t variable = record.word(kVariable);
    EXPECT_GT(variable, object);
    EXPECT_LT(variable, object + 256);
    EXPECT_EQ(variable % sizeof(float*), 0u);
    variables.insert(variable);

    // A cleared record comes back with no flags and the same variable.
    PatternedRecord<8> cleared;
    std::memset(cleared.data(), 0, 32);
    ASSERT_EQ(instance->dispatch(OP_DESCRIBE_PIN, row.index, 0, cleared.data()), 1);
    EXPECT_EQ(cleared.word(kFlags), 0u);
    EXPECT_EQ(cleared.word(kReserved), 0u);
    EXPECT_EQ(cleared.word(kVariable), variable);
    if (row.extraText == nullptr) {
      EXPECT_EQ(cleared.word(kExtraText), 0u);
    }
  }
  EXPECT_EQ(variables.size(), 3u);
}

TEST_F(ModuleTest, DescribePinPastTheDeclarationsAnswersZeroAndWritesNothing) {
  auto instance = host.create();
  ASSERT_NE(instance, nullptr);
  for (int32_t index : {3, 4, -1, 100, INT32_MAX, INT32_MIN}) {
    SCOPED_TRACE(index);
    PatternedRecord<8> record;
    EXPECT_EQ(instance->dispatch(OP_DESCRIBE_PIN, index, 0, record.data()), 0);
    for (size_t word = 0; word < record.size(); ++word) EXPECT_TRUE(record.untouched(word));
  }
  EXPECT_TRUE(instance->calls().empty());
}

// Text handed to the host is shared constant data, not a copy per instance.
TEST_F(ModuleTest, PinTextsAreTheSameAddressesForEveryInstance) {
  auto first = host.create();
  auto second = host.create();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  for (int32_t index = 0; index < 3; ++index) {
    PatternedRecord<8> a, b;
    ASSERT_EQ(first->dispatch(OP_DESCRIBE_PIN, index, 0, a.data()), 1);
    ASSERT_EQ(second->dispatch(OP_DESCRIBE_PIN, index, 0, b.data()), 1);
    for (size_t word : {kName, kDefaultText, kExtraText}) EXPECT_EQ(a.word(word), b.word(word));
    EXPECT_NE(a.word(kVariable), b.word(kVariable));
  }
}

TEST_F(ModuleTest, OpenInstallsStreamingAndSendsOneNotice) {
  auto instance = openInstance();
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->opcodes(), (std::vector<int32_t>{HOST_PIN_COUNT, HOST_PROCESS_CHANGED}));
}

}  // namespace
