/*
 * Draws a render's progress as one line on standard error, rewritten in place after a carriage
 * return and only when the whole percentage has changed.
 */
#include "tools/qvhost/progress.h"

#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#define QV_ISATTY _isatty
#define QV_FILENO _fileno
#else
#include <unistd.h>
#define QV_ISATTY isatty
#define QV_FILENO fileno
#endif

namespace qvhost {

ProgressBar::ProgressBar(int64_t total)
    : total_(total), shown_(total > 0 && QV_ISATTY(QV_FILENO(stderr)) != 0) {}

ProgressBar::~ProgressBar() {
  // The longest line up to 100% is 54 characters (8 + 40 + 2 + 4), so 60 blanks cover it.
  if (shown_ && lastPercent_ >= 0) std::fprintf(stderr, "\r%60s\r", "");
}

void ProgressBar::update(int64_t done) {
  if (!shown_) return;
  const int percent = static_cast<int>(done * 100 / total_);
  if (percent == lastPercent_) return;
  lastPercent_ = percent;
  constexpr int kWidth = 40;
  char bar[kWidth + 1];
  for (int i = 0; i < kWidth; ++i) bar[i] = i < percent * kWidth / 100 ? '#' : '.';
  bar[kWidth] = '\0';
  std::fprintf(stderr, "\rrender [%s] %3d%%", bar, percent);
  std::fflush(stderr);
}

}  // namespace qvhost
