// The Windows build's WAV reader (the project's own code; built here for the fuzzer): any bytes
// either open as a file whose every frame reads back, or are refused with a message. Never a
// loop, a read past the data, or a length the file does not hold.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/hostlib/audio_files/wav_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  std::FILE* file = fmemopen(bytes.data(), bytes.size(), "rb");
  if (file == nullptr) return 0;
  std::string error;
  std::unique_ptr<qvhost::AudioReader> reader = qvhost::openWavReader(file, "fuzz.wav", &error);
  if (!reader) {
    if (error.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  const qvhost::AudioFileInfo& info = reader->info();
  if (info.channels <= 0 || info.frames < 0) std::abort();
  // The frames it announces lie inside the input, so reading them all is bounded by its size.
  if (static_cast<uint64_t>(info.frames) * static_cast<uint64_t>(info.channels) > size) std::abort();
  std::vector<float> chunk(static_cast<size_t>(info.channels) * 256);
  int64_t total = 0;
  for (;;) {
    const int64_t got = reader->read(chunk.data(), 256);
    if (got < 0) std::abort();  // what the header announced is all there
    if (got == 0) break;
    total += got;
  }
  if (total != info.frames) std::abort();
  return 0;
}
