// qvhost compare: two builds that agree, and the first difference of builds that do not.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/qvhost/qvhost_cli_harness.h"

namespace qvcli {
namespace {

struct Comparison {
  const char* name;
  const char* candidate;  // a fixture library, by its base name
  const char* fault;      // QV_FIXTURE_FAULT for the run: the built-in faults ignore it
  int status;
  const char* detail;
};

class QvhostCompare : public QvhostCli, public testing::WithParamInterface<Comparison> {};

// Against the faultless fixture: an identical build agrees; one flipped output bit, fused
// arithmetic and one more host call are each named with both sides' values; a candidate that
// crashes fails the comparison.
TEST_P(QvhostCompare, NamesTheFirstDifference) {
  const Comparison& c = GetParam();
  if (c.fault != nullptr) setEnvironment("QV_FIXTURE_FAULT", c.fault);
  const std::string reference = c.fault != nullptr ? "fixture_last_bit" : "fixture_module";
  const Outcome run = qvhost({"compare", binary(reference + kLibrarySuffix), binary(std::string(c.candidate) + kLibrarySuffix)});
  EXPECT_EQ(run.status, c.status) << run.out << run.err;
  bool found = false;
  std::stringstream alternatives(c.detail);
  for (std::string alternative; std::getline(alternatives, alternative, '|');) {
    found = found || (run.out + run.err).find(alternative) != std::string::npos;
  }
  EXPECT_TRUE(found) << run.out << run.err;
}

const Comparison kComparisons[] = {
    {"same_build", "fixture_module", nullptr, 0, "agree in"},
    {"one_output_bit", "fixture_last_bit", nullptr, 1,
     "scenario material-block-1-offset-0: block 1000 (offset 0, 1 samples), sample 0: reference 0xB4E2681E "
     "(-4.21715356e-07), candidate 0xB4E2681F"},
    {"fused_arithmetic", "fixture_fused", nullptr, 1, ", sample 0: reference 0x"},
    {"one_more_host_call", "fixture_extra_call", nullptr, 1,
     "the candidate host call HOST_SAMPLE_CLOCK(3) index 0 value 0 ptr 0 during open"},
    {"candidate_crashes", "fixture_module", "crash", 1, "tracing the candidate '"},
    // Buffers moved under a held input: a module that keeps the addresses of its first block.
    {"old_buffer_addresses", "fixture_stale_buffer", nullptr, 1, "scenario held-moves-and-counts: "},
    // A declaration that clears a word of the host's record it does not set.
    {"pin_record_words", "fixture_module", "clears-records", 1, "writes words 0,1,2,3,4,5,6,7\""},
    // The current sample of a held input, at an element other than 0 of a moved buffer: a module
    // that reads element 0.
    {"current_value_element", "fixture_current_value_at_start", nullptr, 1, "scenario held-moves-and-counts: "},
    {"other_pin_default", "fixture_other_default", nullptr, 1,
     "the reference declares \"pin 1 default \"0.5\"\", the candidate \"pin 1 default \"0.25\"\""},
};

INSTANTIATE_TEST_SUITE_P(Cases, QvhostCompare, testing::ValuesIn(kComparisons),
                         [](const testing::TestParamInfo<Comparison>& param) { return param.param.name; });

// The JUnit report holds the exported names and one case per scenario; a flipped output bit
// fails the scenarios that see it, with the difference as the message.
TEST_F(QvhostCli, CompareWritesAJunitReport) {
  const Outcome run = qvhost({"compare", binary(std::string("fixture_module") + kLibrarySuffix),
                              binary(std::string("fixture_last_bit") + kLibrarySuffix), "--junit", path("report.xml")});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  const std::string report = readText(path("report.xml"));
  EXPECT_NE(report.find("<testcase classname=\"qvhost compare\" name=\"exported-names\"/>"), std::string::npos) << report;
  EXPECT_NE(report.find("<testcase classname=\"qvhost compare\" name=\"declaration\"/>"), std::string::npos) << report;
  EXPECT_NE(report.find("name=\"material-block-1-offset-0\">\n      <failure message=\"scenario material-block-1-offset-0: "
                        "block 1000"), std::string::npos) << report;
  EXPECT_GT(countOf(report, "<testcase "), 2u) << report;
  std::remove(path("report.xml").c_str());
}

}  // namespace
}  // namespace qvcli
