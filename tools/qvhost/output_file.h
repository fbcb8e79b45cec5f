// Where a command's output goes, decided once from the path the user gave, so that nothing
// ever changes the kind, owner or mode of an existing path:
//  - "-" is standard output, a stream;
//  - a symlink is followed to what it names;
//  - a FIFO, a character or block device or a socket is a stream, opened as it is;
//  - a regular file or a new name is written whole or not at all: the data goes to a temporary
//    file beside it, with the existing file's mode (and owner), renamed over it when complete;
//    a read-only file is refused. Where the file system offers it the temporary file has no
//    name until then (O_TMPFILE), otherwise a hidden one created exclusively, which a failure
//    or a terminating signal removes.
#pragma once

#include <cstdio>
#include <string>

namespace qvhost {

class OutputDestination {
 public:
  // Throws a CommandFailure naming the path when it cannot be written: a directory, a
  // read-only file, a missing directory, an owner that cannot be kept.
  explicit OutputDestination(const std::string& path);
  ~OutputDestination();
  OutputDestination(const OutputDestination&) = delete;
  OutputDestination& operator=(const OutputDestination&) = delete;

  bool isStream() const { return stream_ != nullptr; }
  bool isStandardOutput() const { return standardOutput_; }
  // A stream: open for writing in binary, owned by this object.
  std::FILE* stream() const { return stream_; }
  // A file: the temporary file to write (by this path only: it may name a descriptor), which
  // commit() puts in the target's place.
  const std::string& filePath() const { return temp_; }
  // The path as the user gave it, for messages.
  const std::string& name() const { return name_; }
  // Completes the output: the rename, or the stream's flush; throws a CommandFailure with the
  // system's reason if that fails.
  void commit();

 private:
  std::string name_;
  std::string target_;
  std::string temp_;
  std::FILE* stream_ = nullptr;
  bool standardOutput_ = false;
  bool committed_ = false;
  int pendingSlot_ = -1;  // where the signal handler finds the temporary file
  int anonymousFd_ = -1;  // the temporary file without a name, if it has none
};

// Writes `bytes` whole to the destination and commits it; a CommandFailure naming it, with the
// system's reason, when that fails. For outputs made in memory (an SVG plot, a report).
void writeWhole(OutputDestination& destination, const std::string& bytes);

// Whether OUT is written as a stream: "-", or an existing FIFO, device or socket (through links).
bool isStreamDestination(const std::string& path);

// For a crash handler: removes the temporary files of the outputs in progress, if any.
void removePendingOutput();

}  // namespace qvhost
