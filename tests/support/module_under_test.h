// The module that the suites test: the real library of this target, loaded through its exports,
// and a recording host over it.
#pragma once

#include <cstdint>

#include "tools/hostlib/hosting/module_library.h"
#include "tools/hostlib/hosting/recording_host.h"
#include "verification/module_path.h"

namespace qvtest {

// The module's pins by the index the host uses for each, in the order the module declares them.
constexpr int32_t kInputPin = 0;
constexpr int32_t kClipPin = 1;
constexpr int32_t kOutputPin = 2;

// Writes the three buffer addresses into the instance's members, as a host does before a call.
void bindClipBuffers(qvhost::HostedInstance& instance, const float* in, const float* clip,
                     float* out);

class ModuleUnderTest {
 public:
  // Loads $QV_MODULE or the module next to the test program; prints why on failure.
  static bool load();
  static const qvhost::ModuleLibrary& library();
  static GetModulePropertiesFunction getModuleProperties() { return library().getModuleProperties(); }
  static MakeModuleFunction makeModule() { return library().makeModule(); }
};

// Each test gets a fresh recording host over the module, and a check that nothing called the
// host for a record that no live instance owns.
class ModuleTest : public testing::Test {
 protected:
  ModuleTest() : host(ModuleUnderTest::library()) { qvhost::RecordingHost::clearStrayCalls(); }
  void TearDown() override;
  // A new instance with the recording callback, opened with three pins and buffers of `frames`.
  std::unique_ptr<qvhost::HostedInstance> openInstance(int32_t frames = 4096);

  qvhost::RecordingHost host;
};

}  // namespace qvtest
