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

// Writes the report to `path` whole or not at all; a CommandFailure naming the file, with the
// system's reason, when it cannot be written.
void writeJunitReport(const std::string& path, const std::string& suite, const std::vector<JunitCase>& cases);
// Before a run: a CommandFailure naming the file, with the system's reason, when a report
// could not be written there (a missing or read-only directory, a directory of that name).
void requireReportWritable(const std::string& path);

}  // namespace qvhost
