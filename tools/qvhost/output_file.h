// Files that a command writes appear only when complete: the data goes to a temporary file
// beside the target, renamed over it at the end. A failure or an interrupt removes it.
#pragma once

#include <string>

namespace qvhost {

class TempOutput {
 public:
  explicit TempOutput(const std::string& target);
  ~TempOutput();  // removes the temporary file unless committed
  TempOutput(const TempOutput&) = delete;
  TempOutput& operator=(const TempOutput&) = delete;

  const std::string& path() const { return temp_; }
  // Renames the temporary file to the target; throws CommandFailure if that fails.
  void commit();

 private:
  std::string target_;
  std::string temp_;
  bool committed_ = false;
};

// Whether two paths name the same file, comparing canonical paths (and, on Linux, the file's
// identity when both exist); a path that does not exist yet is compared through its directory.
bool sameFile(const std::string& a, const std::string& b);
// The absolute path, with the directory resolved; the file itself need not exist.
std::string absolutePath(const std::string& path);
bool fileExists(const std::string& path);
// Throws a CommandFailure naming the file when it cannot be opened for reading.
void requireReadable(const std::string& path);

}  // namespace qvhost
