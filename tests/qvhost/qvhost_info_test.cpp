// qvhost info: the declaration of a module as a table and as JSON, for the module of this
// target and, on Linux, for the Windows module under wine.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "tests/qvhost/qvhost_cli_harness.h"
#include "verification/module_path.h"

namespace qvcli {
namespace {

TEST_F(QvhostCli, InfoShowsTheDeclarationAsTableAndJson) {
  const Outcome table = qvhost({"info", nativeModule()});
  ASSERT_EQ(table.status, 0) << table.err;
  for (const char* line : {"name           Quorvantine", "identifier     Quorvantine", "layer version  2230",
                           "pins           3"}) {
    EXPECT_NE(table.out.find(line), std::string::npos) << line << "\n" << table.out;
  }
  EXPECT_NE(table.out.find("1  Clipfactor  in         audio  0.01     100,0.01,100,0.01  0x0000"), std::string::npos)
      << table.out;
  EXPECT_NE(table.out.find("2  Output      out        audio  -        -                  0x0000"), std::string::npos);

  const Outcome json = qvhost({"info", nativeModule(), "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  const nlohmann::json document = nlohmann::json::parse(json.out, nullptr, false);
  ASSERT_FALSE(document.is_discarded()) << json.out;
  EXPECT_EQ(document["layerVersion"], 2230);
  ASSERT_EQ(document["pins"].size(), 3u) << json.out;
  EXPECT_EQ(document["pins"][0], nlohmann::json::parse(R"({"index": 0, "name": "Input", "direction": "in", "datatype": 5,
      "type": "audio", "default": "0", "extra": null, "flags": 0})"));
  EXPECT_EQ(document["pins"][1]["extra"], "100,0.01,100,0.01");

  // The Windows module carries a version resource, the Linux one none to show.
  const bool windowsModule = std::string(qvtest::nativeModuleFileName()) == "Quorvantine.sem";
  EXPECT_EQ(table.out.find("file version   " QV_EXPECTED_VERSION ".0") != std::string::npos, windowsModule)
      << table.out;
  EXPECT_EQ(document["versionResource"].is_null(), !windowsModule) << json.out;
}

#if !defined(_WIN32)
// The Windows module under wine, through the bridge: described with its version resource, and
// validated.
TEST_F(QvhostCli, WindowsModuleIsDescribedAndValidatedUnderWine) {
  const Outcome info = qvhost({"info", binary("Quorvantine.sem")});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("layer version  2230"), std::string::npos);
  EXPECT_NE(info.out.find("file version   " QV_EXPECTED_VERSION ".0"), std::string::npos) << info.out;
  const Outcome validate = qvhost({"validate", binary("Quorvantine.sem"), "--check", "pins,sleep", "--timeout", kCheckHangGuard});
  EXPECT_EQ(validate.status, 0) << validate.out << validate.err;
  EXPECT_NE(validate.out.find("all 2 checks passed"), std::string::npos) << validate.out;
}
#endif

}  // namespace
}  // namespace qvcli
