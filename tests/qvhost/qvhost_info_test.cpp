// qvhost info: the declaration of a module as a table and as JSON, for the module of this
// target and, on Linux, for the Windows module under wine.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <string>

#include "tests/qvhost/qvhost_cli_harness.h"
#include "verification/module_path.h"
#include "tools/hostlib/hosting/module_library.h"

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
// The Windows module under wine, through its server: described with its version resource, and
// validated. Everything the user sees comes from this process, whichever build ran the module:
// this system's line ends, and the module's path exactly as the user gave it, never the path by
// which wine reached it.
TEST_F(QvhostCli, WindowsModuleIsDescribedAndValidatedUnderWine) {
  const std::string given = qvhost::executableDirectory() + "/./Quorvantine.sem";
  const Outcome info = qvhost({"info", given});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("module         " + given + "\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("layer version  2230"), std::string::npos);
  EXPECT_NE(info.out.find("file version   " QV_EXPECTED_VERSION ".0"), std::string::npos) << info.out;
  const Outcome json = qvhost({"info", given, "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(nlohmann::json::parse(json.out, nullptr, false).value("module", ""), given) << json.out;
  const Outcome validate = qvhost({"validate", given, "--check", "file,pins,sleep", "--timeout", kCheckHangGuard});
  EXPECT_EQ(validate.status, 0) << validate.out << validate.err;
  EXPECT_NE(validate.out.find("validating '" + given + "' (seed 1)\n"), std::string::npos) << validate.out;
  // The file check of a Windows module runs in the Windows build, which looks its imports up.
  EXPECT_NE(validate.out.find("every imported name resolved"), std::string::npos) << validate.out;
  EXPECT_NE(validate.out.find("all 3 checks passed"), std::string::npos) << validate.out;
  // A failure that the server reports names the module as given too: a copy of the module whose
  // import names a DLL that no Windows has, which the Windows build cannot load.
  const std::string unloadable = path("unloadable.sem");
  {
    std::ifstream whole(given, std::ios::binary);
    std::string image((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
    const size_t import = image.find("KERNEL32.dll");
    ASSERT_NE(import, std::string::npos);
    image.replace(import, 12, "QVMISSNG.dll");
    std::ofstream(unloadable, std::ios::binary) << image;
  }
  const Outcome refused = qvhost({"info", unloadable});
  EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
  EXPECT_NE(refused.err.find("cannot load '" + unloadable + "' as a library"), std::string::npos) << refused.err;
  const Outcome unvalidated = qvhost({"validate", unloadable, "--check", "pins", "--timeout", kCheckHangGuard});
  EXPECT_EQ(unvalidated.status, 1) << unvalidated.out << unvalidated.err;
  EXPECT_NE(unvalidated.out.find("FAIL  load-and-open        cannot load '" + unloadable + "' as a library"),
            std::string::npos) << unvalidated.out;
  for (const Outcome* outcome : {&info, &json, &validate, &refused, &unvalidated}) {
    EXPECT_EQ(outcome->out.find('\r'), std::string::npos) << outcome->out;
    EXPECT_EQ(outcome->err.find('\r'), std::string::npos) << outcome->err;
    EXPECT_EQ((outcome->out + outcome->err).find("Z:"), std::string::npos) << outcome->out << outcome->err;
  }
}
#endif

}  // namespace
}  // namespace qvcli
