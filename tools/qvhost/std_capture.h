// Sends this process's standard output and standard error into files for as long as the object
// lives, at the level of the descriptors (and, on Windows, the standard handles), so that what a
// loaded module writes by any route is caught. What was caught is read back after release().
#pragma once

#include <string>

namespace qvhost {

class StdStreamCapture {
 public:
  StdStreamCapture();
  ~StdStreamCapture();
  StdStreamCapture(const StdStreamCapture&) = delete;
  StdStreamCapture& operator=(const StdStreamCapture&) = delete;

  bool active() const { return active_; }
  // Restores both streams; answers what was written to each while captured.
  void release(std::string* out, std::string* err);

 private:
  bool active_ = false;
  int saved_[2] = {-1, -1};
  std::string paths_[2];
};

}  // namespace qvhost
