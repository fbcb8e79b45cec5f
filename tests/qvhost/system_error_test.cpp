// The Windows build's words for a system failure: an error code and a status code (which the
// loader and a child's exit can carry) each give text and their number, never the bare number.
#include <gtest/gtest.h>

#include <string>

#include "tools/hostlib/system/system_error.h"

namespace {

TEST(WindowsErrorText, GivesWordsAndTheNumberInItsUsualForm) {
  struct Case {
    unsigned long code;
    const char* number;
  };
  for (const Case& c : {Case{2, "(error 2)"}, Case{126, "(error 126)"}, Case{0x80000003ul, "(status 0x80000003)"},
                        Case{0xC0000135ul, "(status 0xC0000135)"}, Case{0x7FFFFFFFul, "(error 2147483647)"}}) {
    const std::string text = qvhost::windowsErrorText(c.code);
    const size_t at = text.find(c.number);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(at + std::string(c.number).size(), text.size()) << text;
    EXPECT_GT(at, 10u) << "no words before the number: " << text;
    EXPECT_EQ(text.find("2147483651"), std::string::npos) << text;
  }
}

}  // namespace
