// The two exports and the module's declaration, as a host sees them.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/module_under_test.h"

namespace {

using qvtest::ModuleTest;
using qvtest::ModuleUnderTest;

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

TEST_F(ModuleTest, OpenInstallsStreamingAndSendsOneNotice) {
  auto instance = openInstance();
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->opcodes(), (std::vector<int32_t>{HOST_PIN_COUNT, HOST_PROCESS_CHANGED}));
}

}  // namespace
