// A progress bar on standard error, drawn only when standard error is a terminal.
#pragma once

#include <chrono>
#include <cstdint>

namespace qvhost {

class ProgressBar {
 public:
  explicit ProgressBar(int64_t total);
  ~ProgressBar();  // clears the bar
  void update(int64_t done);

 private:
  int64_t total_;
  bool shown_;
  int lastPercent_ = -1;
};

}  // namespace qvhost
