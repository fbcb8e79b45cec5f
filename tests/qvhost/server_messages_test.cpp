// The one message format between qvhost and its module server, which the command line cannot
// take apart: every record comes back as it was written, and a payload cut short or carrying
// bytes beyond its record is refused, never read past its end.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/qvhost/server_messages.h"

namespace {

using qvhost::server::MessageWriter;

// Writes `value`, reads it back and compares with `same`; then refuses every shorter payload and
// the whole one with a byte more.
template <typename Record>
void expectExactRecord(const Record& value, const std::function<bool(const Record&, const Record&)>& same) {
  MessageWriter out;
  qvhost::server::put(out, value);
  const std::vector<char>& bytes = out.bytes();
  Record back{};
  ASSERT_TRUE(qvhost::server::take(bytes, &back));
  EXPECT_TRUE(same(value, back));
  for (size_t length = 0; length < bytes.size(); ++length) {
    const std::vector<char> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
    Record ignored{};
    EXPECT_FALSE(qvhost::server::take(cut, &ignored)) << "cut to " << length << " of " << bytes.size() << " bytes";
  }
  std::vector<char> longer = bytes;
  longer.push_back('\0');
  Record ignored{};
  EXPECT_FALSE(qvhost::server::take(longer, &ignored));
}

TEST(ServerMessages, DeclarationKeepsEveryByteAndEveryAbsentText) {
  qvhost::Declaration declaration;
  declaration.name = std::string("Quor\0vantine\xFF", 13);
  declaration.about = std::string();  // present and empty, unlike the absent identifier
  declaration.layerVersion = 2230;
  declaration.pins.push_back({0, 0, 5, 0, std::string("Input"), std::string("0"), std::nullopt});
  declaration.pins.push_back({1, 1, 5, 0x12, std::nullopt, std::nullopt, std::string("100,0.01")});
  expectExactRecord<qvhost::Declaration>(declaration, [](const auto& a, const auto& b) {
    if (a.name != b.name || a.id != b.id || a.about != b.about || a.layerVersion != b.layerVersion ||
        a.pins.size() != b.pins.size()) {
      return false;
    }
    for (size_t p = 0; p < a.pins.size(); ++p) {
      const qvhost::DeclaredPin& x = a.pins[p];
      const qvhost::DeclaredPin& y = b.pins[p];
      if (x.index != y.index || x.direction != y.direction || x.datatype != y.datatype || x.flags != y.flags ||
          x.name != y.name || x.defaultText != y.defaultText || x.extraText != y.extraText) {
        return false;
      }
    }
    return true;
  });
}

TEST(ServerMessages, TraceKeepsEveryKindOfEntry) {
  qvhost::Trace trace;
  trace.scenario("material");
  trace.declared(std::string("pin 1 default \"\0\"", 17));
  const float output[3] = {-0.0f, 1e-45f, 3.0f};
  trace.block(2, 1, 2, output);
  qvhost::TraceEntry call;
  call.kind = qvhost::TraceEntry::Kind::kCall;
  call.text = "block 2";
  call.numbers[0] = 10;
  call.numbers[3] = -1;
  trace.add(call);
  expectExactRecord<qvhost::Trace>(trace, [](const auto& a, const auto& b) {
    return qvhost::firstTraceDifference(a, b).empty() && a.entries().size() == b.entries().size();
  });
}

TEST(ServerMessages, RenderRecordsAndCheckOutcomesComeBackWhole) {
  qvhost::RenderJobSettings settings;
  settings.channels = 6;
  settings.sampleRate = 44123.45f;
  settings.blockSize = 17;
  settings.clipSource = qvhost::RenderJobSettings::kStream;
  settings.clipValue = -4.0f;
  settings.maxFrames = 1 << 17;
  settings.chunks = 3;
  expectExactRecord<qvhost::RenderJobSettings>(settings, [](const auto& a, const auto& b) {
    return a.channels == b.channels && a.sampleRate == b.sampleRate && a.blockSize == b.blockSize &&
           a.clipSource == b.clipSource && a.clipValue == b.clipValue && a.maxFrames == b.maxFrames &&
           a.chunks == b.chunks;
  });
  expectExactRecord<qvhost::ClipPinInfo>({true, 0.01f, true, 0.01f, 100.0f}, [](const auto& a, const auto& b) {
    return a.present == b.present && a.defaultValue == b.defaultValue && a.hasRange == b.hasRange &&
           a.low == b.low && a.high == b.high;
  });
  expectExactRecord<qvhost::RenderStats>({int64_t{1} << 40, 7, 3, 2}, [](const auto& a, const auto& b) {
    return a.frames == b.frames && a.blocksProcessed == b.blocksProcessed && a.blocksSlept == b.blocksSlept &&
           a.nanSamples == b.nanSamples;
  });
  qvhost::CheckOutcome warned{true, "3 other exports"};
  warned.warning = true;
  expectExactRecord<qvhost::CheckOutcome>(warned, [](const auto& a, const auto& b) {
    return a.passed == b.passed && a.warning == b.warning && a.detail == b.detail;
  });
}

// A length that claims more bytes than the payload holds is refused, and a settings record that
// no render can use is refused as well.
TEST(ServerMessages, LengthsAndSettingsThatCannotBeTrueAreRefused) {
  MessageWriter lying;
  lying.u32(1).i32(0).u32(0xFFFFFFF0u);  // one trace entry whose text claims 4 GB
  qvhost::Trace trace;
  EXPECT_FALSE(qvhost::server::take(lying.bytes(), &trace));

  for (const int32_t channels : {0, -1}) {
    qvhost::RenderJobSettings settings;
    settings.channels = channels;
    MessageWriter out;
    qvhost::server::put(out, settings);
    qvhost::RenderJobSettings back;
    EXPECT_FALSE(qvhost::server::take(out.bytes(), &back)) << channels << " channels";
  }
}

}  // namespace
