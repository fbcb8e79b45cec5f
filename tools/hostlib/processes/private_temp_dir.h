// A directory of this process's own under the system's temporary directory, created
// exclusively with a name no other process can predict, and removed with its files at the end:
// files inside it cannot be planted or redirected by anyone else.
#pragma once

#include <string>

namespace qvhost {

class PrivateTempDir {
 public:
  // Throws a std::runtime_error with the system's reason if no directory can be made.
  explicit PrivateTempDir(const std::string& purpose);
  ~PrivateTempDir();
  PrivateTempDir(const PrivateTempDir&) = delete;
  PrivateTempDir& operator=(const PrivateTempDir&) = delete;

  std::string file(const std::string& name) const;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace qvhost
