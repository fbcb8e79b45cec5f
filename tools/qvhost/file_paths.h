// Paths as the commands compare and check them: whether two name one file, the absolute form,
// and whether a file is there to read.
#pragma once

#include <string>

namespace qvhost {

// Whether two paths name the same file, comparing canonical paths (and, on Linux, the file's
// identity when both exist); a path that does not exist yet is compared through its directory.
bool sameFile(const std::string& a, const std::string& b);
// The absolute path, with the directory resolved; the file itself need not exist.
std::string absolutePath(const std::string& path);
bool fileExists(const std::string& path);
// Throws a CommandFailure naming the file when it cannot be opened for reading.
void requireReadable(const std::string& path);

}  // namespace qvhost
