#include "tools/qvhost/junit_report.h"

#include <sstream>

#include "tools/qvhost/cli.h"
#include "tools/qvhost/output_file.h"

namespace qvhost {

namespace {

// Text as XML character data in an attribute. Written by hand: the report is a few elements,
// and no XML library reaches both builds. Bytes that XML 1.0 cannot carry (control characters,
// bytes that are not UTF-8) become '?', so the report always parses.
std::string xmlText(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length of the UTF-8 sequence, 0 for a byte that cannot start one:
    // 0x41 gives 1, 0xC3 gives 2, 0xFF gives 0.
    size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    for (size_t k = 1; k < length; ++k) {
      // Every following byte must have the form 10xxxxxx; a sequence cut short by the end of the
      // text is refused as well.
      if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) length = 0;
    }
    if (length == 0 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r')) {
      // Only this one byte is replaced, and reading resumes at the next, so a valid character
      // after a broken lead byte is kept.
      out += '?';
      continue;
    }
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      // Line breaks and tabs are written as references because an XML parser turns raw ones in an
      // attribute into spaces.
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      case '\t': out += "&#9;"; break;
      default: out.append(text, i, length); break;
    }
    // The loop adds the remaining 1: for the bytes C3 A9, i moves on by 2 in total.
    i += length - 1;
  }
  return out;
}

}  // namespace

void writeJunitReport(const std::string& path, const std::string& suite, const std::vector<JunitCase>& cases) {
  size_t failures = 0, skipped = 0;
  for (const JunitCase& c : cases) {
    failures += c.result == JunitCase::Result::kFailed ? 1 : 0;
    skipped += c.result == JunitCase::Result::kSkipped ? 1 : 0;
  }
  std::ostringstream file;
  file << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       << "<testsuites>\n  <testsuite name=\"" << xmlText(suite) << "\" tests=\"" << cases.size() << "\" failures=\""
       << failures << "\" errors=\"0\" skipped=\"" << skipped << "\">\n";
  for (const JunitCase& c : cases) {
    file << "    <testcase classname=\"" << xmlText(suite) << "\" name=\"" << xmlText(c.name) << "\"";
    if (c.result == JunitCase::Result::kPassed) {
      file << "/>\n";
      continue;
    }
    const char* element = c.result == JunitCase::Result::kFailed ? "failure" : "skipped";
    file << ">\n      <" << element << " message=\"" << xmlText(c.message) << "\"/>\n    </testcase>\n";
  }
  file << "  </testsuite>\n</testsuites>\n";
  OutputDestination destination(path);
  writeWhole(destination, file.str());
}

void requireReportWritable(const std::string& path) {
  // Made and dropped: a path that cannot take the report fails here with the system's reason,
  // and nothing is left behind.
  const OutputDestination probe(path);
}

}  // namespace qvhost
