// A JUnit XML report, the form CI systems display: one test suite, one test case per check or
// scenario, a failure's reason as its message.
#pragma once

#include <string>
#include <vector>

namespace qvhost {

struct JunitCase {
  enum class Result { kPassed, kFailed, kSkipped };
  std::string name;
  Result result = Result::kPassed;
  std::string message;  // why it failed or was skipped
};

// Writes the report to `path`; a CommandFailure naming the file when it cannot be written.
void writeJunitReport(const std::string& path, const std::string& suite, const std::vector<JunitCase>& cases);

}  // namespace qvhost
