// The audio file backend of the Windows build, which has no libsndfile: WAV only, through the
// project's own code.
#include "tools/hostlib/audio_files/audio_file.h"
#include "tools/hostlib/audio_files/wav_file.h"

namespace qvhost {

// Takes over `file` and closes it although nothing is read from it, so the caller must not use it
// again; stdin alone stays open. A refusal text from the WAV attempt goes out as it is, since it
// says more than the general message used when that text is empty.
std::unique_ptr<AudioReader> openOtherAudioReader(std::FILE* file, const std::string& name,
                                                  const std::string&, const std::string& wavRefusal,
                                                  std::string* error) {
  if (file != stdin) std::fclose(file);
  *error = !wavRefusal.empty() ? wavRefusal : "'" + name + "': not a WAV file (this build reads WAV only)";
  return nullptr;
}

std::unique_ptr<AudioWriter> openAudioWriter(const std::string& path, const AudioFormat& format,
                                             double sampleRate, int32_t channels,
                                             std::string* error,
                                             const AudioWriteOptions& options) {
  return openWavWriter(path, format, sampleRate, channels, error, options);
}

// Fails for every format it is given and leaves the stream open, unlike openOtherAudioReader;
// closing it stays with the caller.
std::unique_ptr<AudioWriter> openOtherStreamWriter(std::FILE*, const std::string& name,
                                                   const AudioFormat& format, double, int32_t,
                                                   std::string* error, const AudioWriteOptions&) {
  *error = "cannot write " + format.describe() + " to '" + name + "': this build writes only " +
           supportedFormatsText();
  return nullptr;
}

bool canWrite(const AudioFormat& format) {
  // Both halves must hold: a WAV container with an encoding the WAV writer lacks is refused too.
  return isWavContainer(format.container) && wavCanWrite(format.encoding);
}

// Streams add no restriction of their own, so the answer for a file holds here as well.
bool canWriteToStream(const AudioFormat& format) { return canWrite(format); }

}  // namespace qvhost
