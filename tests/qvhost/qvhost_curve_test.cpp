// qvhost curve: the transfer curves as an SVG drawing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/qvhost/qvhost_cli_harness.h"

namespace qvcli {
namespace {

TEST_F(QvhostCli, CurveDrawsOneLabelledLinePerClipFactor) {
  const Outcome run = qvhost({"curve", nativeModule(), "--k", "0.5,2,-4", "--range", "3", path("curve.svg")});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string svg = readText(path("curve.svg"));
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_NE(svg.find("</svg>"), std::string::npos);
  EXPECT_EQ(countOf(svg, "<path "), 3u);
  for (const char* text : {">k = 0.5<", ">k = 2<", ">k = -4<", ">input sample<", ">output sample<", ">-3<", ">3<"}) {
    EXPECT_NE(svg.find(text), std::string::npos) << text;
  }
  // Reference lines at full scale and at unity gain, named in the legend.
  EXPECT_EQ(countOf(svg, "<line class=\"reference\""), 3u);
  for (const char* text : {">full scale (+1)<", ">full scale (-1)<", ">unity gain (out = in)<"}) {
    EXPECT_NE(svg.find(text), std::string::npos) << text;
  }
  EXPECT_NE(run.out.find(": 3 curves over [-3, 3]"), std::string::npos) << run.out;
  // A colour of its own for every curve, however many; one curve is "1 curve".
  const Outcome many = qvhost({"curve", nativeModule(), "--k", "1,2,3,4,5,6,7,8,9,10,11,12,13,14", path("many.svg")});
  ASSERT_EQ(many.status, 0) << many.err;
  const std::string manySvg = readText(path("many.svg"));
  std::vector<std::string> colours;
  for (size_t at = manySvg.find("<path "); at != std::string::npos; at = manySvg.find("<path ", at + 1)) {
    const size_t from = manySvg.find("stroke=\"", at) + 8;
    colours.push_back(manySvg.substr(from, manySvg.find('"', from) - from));
  }
  ASSERT_EQ(colours.size(), 14u);
  std::sort(colours.begin(), colours.end());
  EXPECT_EQ(std::unique(colours.begin(), colours.end()), colours.end()) << "two curves share a colour";
  const Outcome one = qvhost({"curve", nativeModule(), "--k", "2", path("one.svg")});
  EXPECT_NE(one.out.find(": 1 curve over"), std::string::npos) << one.out;
  // k = 0 gives NaN everywhere: a legend entry that says so, and no line.
  ASSERT_EQ(qvhost({"curve", nativeModule(), "--k", "0,1", path("zero.svg")}).status, 0);
  const std::string zero = readText(path("zero.svg"));
  EXPECT_EQ(countOf(zero, "<path "), 1u);
  EXPECT_NE(zero.find("k = 0 (no finite output)"), std::string::npos);
}

}  // namespace
}  // namespace qvcli
