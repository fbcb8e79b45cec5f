/*
 * Runs one test sequence in a child process and turns whatever becomes of that process into a
 * SequenceResult. The child runs the sequence, adds a leak check to a pass and sends the result
 * back as text; the parent receives it, waits for the exit and decides between the sent result, a
 * bad exit, a hang and a crash. A shared page carries the index of the operation in progress,
 * which outlives a child that dies without answering. On Windows the sequence runs in the calling
 * process.
 */
#include "verification/model/isolated_run.h"

#include <memory>
#include <string>

#include "tools/hostlib/processes/module_child.h"

#if !defined(_WIN32)
#include <sys/mman.h>
#endif

// LeakSanitizer's on-demand check, present only in sanitized builds.
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

namespace qvmodel {

SequenceResult runIsolated(const qvhost::ModuleLibrary& library, const Sequence& sequence,
                           const SequenceOptions& options, bool quiet) {
#if defined(_WIN32)
  (void)quiet;
  return runSequence(library, sequence, options);
#else
  // The operation in progress, in a page shared with the child so that a crash names it.
  void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return {true, -1, "crash", "cannot map a page for the child process"};
  auto* progress = static_cast<volatile int32_t*>(page);
  *progress = -1;
  qvhost::ModuleChild::Settings settings;
  settings.totalMs = options.timeoutMs;
  settings.quiet = quiet;
  settings.inheritErrors = !quiet;  // a sanitizer's or valgrind's report stays in sight
  settings.purpose = "model";
  std::string error;
  std::unique_ptr<qvhost::ModuleChild> child = qvhost::ModuleChild::call(
      [&]() {
        SequenceOptions childOptions = options;
        childOptions.progress = progress;
        SequenceResult result = runSequence(library, sequence, childOptions);
        // The weak symbol is null when no sanitizer is linked in, so its address is tested before
        // the call. A run that already failed keeps its own, more precise result.
        if (!result.failed && __lsan_do_recoverable_leak_check != nullptr &&
            __lsan_do_recoverable_leak_check() != 0) {
          result = {true, static_cast<int32_t>(sequence.size()) - 1, "leak",
                    "memory leaked (the leak report is above)"};
        }
        // The message goes last because it may hold line breaks itself: the reader splits at the
        // first three only.
        qvhost::ChildChannel::send(qvhost::channel::kResult,
                                   std::string(result.failed ? "1" : "0") + "\n" + std::to_string(result.failedAt) +
                                       "\n" + result.kind + "\n" + result.message);
        return 0;
      },
      settings, &error);
  if (!child) {
    munmap(page, 4096);
    return {true, -1, "crash", error};
  }
  qvhost::ModuleChild::Message answer;
  const bool complete = child->receive(&answer) && answer.type == qvhost::channel::kResult;
  const std::string failure = child->finish();
  const bool hung = child->exit().timedOut;
  // Read after the child has finished, so that the index is its last one, and before the page is
  // unmapped.
  const int32_t lastIndex = *progress;
  child.reset();
  munmap(page, 4096);

  SequenceResult result;
  if (complete) {
    const std::string text = answer.text();
    const size_t first = text.find('\n');
    const size_t second = text.find('\n', first + 1);
    const size_t third = text.find('\n', second + 1);
    result.failed = text[0] == '1';
    result.failedAt = std::stoi(text.substr(first + 1, second - first - 1));
    result.kind = text.substr(second + 1, third - second - 1);
    // Everything after the third break belongs to the message, further breaks included.
    result.message = third == std::string::npos ? std::string() : text.substr(third + 1);
    // A clean run whose process still ends badly: valgrind's verdict, for one.
    if (!result.failed && !failure.empty()) {
      result = {true, static_cast<int32_t>(sequence.size()) - 1, "exit",
                "the run passed but " + failure + " (see the report above)"};
    }
    return result;
  }
  result.failed = true;
  result.failedAt = lastIndex;
  result.kind = hung ? "hang" : "crash";
  result.message = failure.empty() ? "the process ended without a result (a sanitizer report, above when not quiet)"
                                   : failure;
  return result;
#endif
}

}  // namespace qvmodel
