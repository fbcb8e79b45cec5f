// The soft-clip transfer as the host sees it in the output buffer: the worked values bit for bit,
// and the special inputs (zeros, infinities, NaN, subnormals, the largest finite values, the clip
// factors that cancel or invert the curve).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "tools/clip_cases/clip_hard_cases.h"
#include "verification/clip_reference.h"
#include "tests/support/clip_worked_values.h"
#include "tests/support/module_under_test.h"

namespace {

using qvtest::sampleText;
using qvtest::referenceClip;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kMax = std::numeric_limits<float>::max();
constexpr float kTiny = std::numeric_limits<float>::denorm_min();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

class ClipTransferTest : public qvtest::ModuleTest {
 protected:
  // Runs the pairs as one block from `offset` on and answers the stored samples.
  std::vector<float> clip(const std::vector<float>& x, const std::vector<float>& k,
                          int32_t offset) {
    auto instance = openInstance(static_cast<int32_t>(x.size()) + offset);
    if (instance == nullptr) return {};
    float* in = instance->buffer(0)->data();
    float* clipFactor = instance->buffer(1)->data();
    for (size_t i = 0; i < x.size(); ++i) {
      in[offset + i] = x[i];
      clipFactor[offset + i] = k[i];
    }
    instance->process(offset, static_cast<int32_t>(x.size()));
    const float* out = instance->buffer(2)->data() + offset;
    return std::vector<float>(out, out + x.size());
  }
};

using qvtest::WorkedValue;
using qvtest::kWorkedValues;

// The suites' own reference first: every other clip test compares the module with it.
TEST(ReferenceTransfer, GivesTheWorkedValuesBitForBit) {
  for (const WorkedValue& row : kWorkedValues) {
    EXPECT_TRUE(qvtest::sameSample(row.output, referenceClip(row.x, row.k)))
        << "k " << row.k << ", x " << row.x << ": expected " << sampleText(row.output)
        << ", reference " << sampleText(referenceClip(row.x, row.k));
  }
}

TEST_F(ClipTransferTest, WorkedTableBitForBit) {
  std::vector<float> x;
  std::vector<float> k;
  for (const WorkedValue& row : kWorkedValues) {
    x.push_back(row.x);
    k.push_back(row.k);
  }
  // Different offsets put each row into a different vector lane or into the scalar remainder.
  for (int32_t offset = 0; offset < 4; ++offset) {
    const std::vector<float> out = clip(x, k, offset);
    ASSERT_EQ(out.size(), x.size());
    for (size_t i = 0; i < out.size(); ++i) {
      const WorkedValue& row = kWorkedValues[i];
      EXPECT_TRUE(qvtest::sameSample(row.output, out[i]))
          << "k " << row.k << ", x " << row.x << ", offset " << offset << ": expected "
          << sampleText(row.output) << ", stored " << sampleText(out[i]);
    }
  }
}

// Where a fused, regrouped or wider evaluation would store a different float.
TEST_F(ClipTransferTest, PairsNearFloatMidpointsBitForBit) {
  std::vector<float> x;
  std::vector<float> k;
  for (const qvcases::HardClipCase& hard : qvcases::kHardClipCases) {
    x.push_back(qvtest::floatFromBits(hard.xBits));
    k.push_back(qvtest::floatFromBits(hard.kBits));
  }
  for (int32_t offset = 0; offset < 4; ++offset) {
    const std::vector<float> out = clip(x, k, offset);
    ASSERT_EQ(out.size(), x.size());
    for (size_t i = 0; i < out.size(); ++i) {
      const float expected = referenceClip(x[i], k[i]);
      EXPECT_TRUE(qvtest::sameSample(expected, out[i]))
          << "x " << sampleText(x[i]) << ", k " << sampleText(k[i]) << ", offset "
          << offset << ": expected " << sampleText(expected) << ", stored "
          << sampleText(out[i]);
    }
  }
}

enum class Outcome { kNotANumber, kZero, kSubnormal, kNormal };

struct SpecialCase {
  float x;
  float k;
  Outcome outcome;
};

const char* outcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kNotANumber: return "NaN";
    case Outcome::kZero: return "zero";
    case Outcome::kSubnormal: return "subnormal";
    case Outcome::kNormal: return "normal";
  }
  return "?";
}

bool hasOutcome(float value, Outcome outcome) {
  switch (std::fpclassify(value)) {
    case FP_NAN: return outcome == Outcome::kNotANumber;
    case FP_ZERO: return outcome == Outcome::kZero;
    case FP_SUBNORMAL: return outcome == Outcome::kSubnormal;
    case FP_NORMAL: return outcome == Outcome::kNormal;
    default: return false;  // an infinite output is never right
  }
}

std::vector<SpecialCase> specialCases() {
  std::vector<SpecialCase> cases;
  const float anyX[] = {0.0f, -0.0f, 1.0f, -1.0f, kTiny, kMax, -kMax, kInf, -kInf, kNaN};
  // A zero or infinite clip factor, or a NaN anywhere, gives NaN whatever the input.
  for (float x : anyX) {
    for (float k : {0.0f, -0.0f, kInf, -kInf, kNaN}) cases.push_back({x, k, Outcome::kNotANumber});
  }
  // An infinite input gives NaN, not the curve's limit of 0.
  for (float k : {1.0f, -1.0f, 1e-30f, 3e38f, -4.0f, kTiny, kMax}) {
    cases.push_back({kInf, k, Outcome::kNotANumber});
    cases.push_back({-kInf, k, Outcome::kNotANumber});
    cases.push_back({kNaN, k, Outcome::kNotANumber});
  }
  // Zero in, zero out, for every finite non-zero clip factor.
  for (float k : {1.0f, -1.0f, kTiny, -kTiny, kMax, -kMax, -4.0f, 100.0f}) {
    cases.push_back({0.0f, k, Outcome::kZero});
    cases.push_back({-0.0f, k, Outcome::kZero});
  }
  // k = -4 cancels the gain: zero for every finite input.
  for (float x : {1.0f, -1.0f, 0.5f, kTiny, -kTiny, kMax, -kMax, 1e30f, 1e-30f}) {
    cases.push_back({x, -4.0f, Outcome::kZero});
  }
  // Gradual underflow, never a flush: subnormal inputs, and results below the float range
  // from normal inputs, stay subnormal.
  cases.push_back({kTiny, 1.0f, Outcome::kSubnormal});
  cases.push_back({-kTiny, 1.0f, Outcome::kSubnormal});
  cases.push_back({1e-40f, 1.0f, Outcome::kSubnormal});
  cases.push_back({-1e-39f, 0.01f, Outcome::kSubnormal});
  cases.push_back({4e-40f, 100.0f, Outcome::kSubnormal});
  cases.push_back({1.0f, kMax, Outcome::kSubnormal});
  cases.push_back({kMax, 100.0f, Outcome::kSubnormal});
  cases.push_back({1e38f, -100.0f, Outcome::kSubnormal});
  // The largest finite values neither overflow nor lose the result.
  cases.push_back({kMax, 1.0f, Outcome::kNormal});
  cases.push_back({kMax, kTiny, Outcome::kNormal});
  cases.push_back({-kMax, kTiny, Outcome::kNormal});
  cases.push_back({1.0f, kTiny, Outcome::kNormal});
  cases.push_back({kMax, kMax, Outcome::kZero});
  cases.push_back({-kMax, -kMax, Outcome::kZero});
  // Negative clip factors: the curve of |k| scaled by (1 - |k|/4) / (1 + |k|/4).
  cases.push_back({1.0f, -8.0f, Outcome::kNormal});
  cases.push_back({0.5f, -100.0f, Outcome::kNormal});
  cases.push_back({-0.5f, -2.0f, Outcome::kNormal});
  cases.push_back({1.0f, -0.01f, Outcome::kNormal});
  return cases;
}

TEST_F(ClipTransferTest, SpecialInputs) {
  const std::vector<SpecialCase> cases = specialCases();
  std::vector<float> x;
  std::vector<float> k;
  for (const SpecialCase& special : cases) {
    x.push_back(special.x);
    k.push_back(special.k);
  }
  for (int32_t offset = 0; offset < 4; ++offset) {
    const std::vector<float> out = clip(x, k, offset);
    ASSERT_EQ(out.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
      const SpecialCase& special = cases[i];
      const float expected = referenceClip(special.x, special.k);
      EXPECT_TRUE(hasOutcome(out[i], special.outcome) && qvtest::sameSample(expected, out[i]))
          << "x " << sampleText(special.x) << ", k " << sampleText(special.k)
          << ", offset " << offset << ": expected " << outcomeName(special.outcome) << " "
          << sampleText(expected) << ", stored " << sampleText(out[i]);
    }
  }
}

#if !defined(_WIN32)
// README and the user guide write the shape constant as 0.28 in the formula and then state the
// value the module computes with; that value, parsed from each, gives the module's output bit
// for bit, where the double 0.28 gives other samples.
TEST_F(ClipTransferTest, DocumentsStateTheShapeConstantItComputesWith) {
  std::vector<float> x;
  std::vector<float> k;
  uint32_t state = 12345;
  auto uniform = [&state](float low, float high) {
    state = state * 1664525u + 1013904223u;
    return low + (high - low) * static_cast<float>(state >> 8) / 16777216.0f;
  };
  for (int i = 0; i < 4000; ++i) {
    x.push_back(uniform(-4.0f, 4.0f));
    k.push_back(uniform(0.01f, 16.0f));
  }
  const std::vector<float> out = clip(x, k, 0);
  ASSERT_EQ(out.size(), x.size());
  size_t differUnderDouble = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    if (!qvtest::sameSample(out[i], qvtest::referenceClipWithShape(x[i], k[i], 0.28))) ++differUnderDouble;
  }
  EXPECT_GT(differUnderDouble, 0u) << "the double 0.28 gives the same samples: the test cannot tell the constants apart";

  for (const char* document : {"README.md", "docs/user-guide.md"}) {
    std::ifstream file(std::string(QV_SOURCE_DIR "/") + document);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t at = text.find("0.28000");
    ASSERT_NE(at, std::string::npos) << document << " does not state the constant's value";
    const double stated = std::strtod(text.c_str() + at, nullptr);
    for (size_t i = 0; i < x.size(); ++i) {
      ASSERT_TRUE(qvtest::sameSample(out[i], qvtest::referenceClipWithShape(x[i], k[i], stated)))
          << document << " states " << text.substr(at, 20) << "; k " << k[i] << ", x " << x[i];
    }
  }
}
#endif

}  // namespace
