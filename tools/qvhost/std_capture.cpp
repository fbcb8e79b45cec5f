/*
 * Points descriptors 1 and 2 at newly created scratch files, then puts the originals back and
 * reads the files. The constructor saves a duplicate of each original descriptor and the path of
 * its file. release() uses both and resets them, so a second call leaves its strings untouched,
 * and the destructor can go through it too.
 */
#include "tools/qvhost/std_capture.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#include <windows.h>
#define QV_DUP _dup
#define QV_DUP2 _dup2
#define QV_CLOSE _close
#define QV_OPEN _open
#define QV_GETPID _getpid
#else
#include <unistd.h>
#define QV_DUP dup
#define QV_DUP2 dup2
#define QV_CLOSE close
#define QV_OPEN open
#define QV_GETPID getpid
#endif

namespace qvhost {

namespace {

std::string scratchPath(int stream) {
#if defined(_WIN32)
  const char* dir = std::getenv("TEMP");
  const std::string base = dir != nullptr ? dir : ".";
#else
  const char* dir = std::getenv("TMPDIR");
  const std::string base = dir != nullptr && *dir != '\0' ? dir : "/tmp";
#endif
  // Keeps paths within one process distinct: in process 812 the first capture takes 812-0-1 for
  // stdout and 812-1-2 for stderr.
  static int serial = 0;
  return base + "/qvhost-capture-" + std::to_string(QV_GETPID()) + "-" + std::to_string(serial++) + "-" +
         std::to_string(stream);
}

#if defined(_WIN32)
void pointStdHandle(int fd) {
  const DWORD which = fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
  // Code that writes through GetStdHandle does not look at the C runtime's descriptors, so the
  // handle has to follow each change.
  SetStdHandle(which, reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
}
#endif

std::string readAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

}  // namespace

StdStreamCapture::StdStreamCapture() {
  // Text buffered before the capture would otherwise end up in the scratch files.
  std::fflush(stdout);
  std::fflush(stderr);
  for (int stream = 0; stream < 2; ++stream) {
    const int fd = stream + 1;
    paths_[stream] = scratchPath(fd);
    // O_EXCL makes the open fail if the path already exists.
    const int file = QV_OPEN(paths_[stream].c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC, 0600);
    if (file < 0) return;
    saved_[stream] = QV_DUP(fd);
    QV_DUP2(file, fd);
    QV_CLOSE(file);
#if defined(_WIN32)
    pointStdHandle(fd);
#endif
  }
  active_ = true;
}

StdStreamCapture::~StdStreamCapture() {
  std::string ignored[2];
  release(&ignored[0], &ignored[1]);
}

void StdStreamCapture::release(std::string* out, std::string* err) {
  // Flushed while the descriptors still lead to the files; later, buffered text would go to the
  // restored streams.
  std::fflush(stdout);
  std::fflush(stderr);
  std::string* caught[2] = {out, err};
  for (int stream = 0; stream < 2; ++stream) {
    if (saved_[stream] >= 0) {
      QV_DUP2(saved_[stream], stream + 1);
      QV_CLOSE(saved_[stream]);
      saved_[stream] = -1;
#if defined(_WIN32)
      pointStdHandle(stream + 1);
#endif
    }
    if (!paths_[stream].empty()) {
      *caught[stream] = readAll(paths_[stream]);
      std::remove(paths_[stream].c_str());
      paths_[stream].clear();
    }
  }
  active_ = false;
}

}  // namespace qvhost
