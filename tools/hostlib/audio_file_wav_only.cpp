// The audio file backend of the Windows build: WAV through the project's own code.
#include "tools/hostlib/audio_file.h"
#include "tools/hostlib/wav_file.h"

namespace qvhost {

// Hands opening for reading and writing straight to the WAV code, and turns a --format text into a
// container and encoding. resolveOutputFormat checks its choice before giving it out;
// openAudioWriter passes its format on unchecked.
std::unique_ptr<AudioReader> openAudioReader(const std::string& path, std::string* error) {
  return openWavReader(path, error);
}

std::unique_ptr<AudioWriter> openAudioWriter(const std::string& path, const AudioFormat& format,
                                             double sampleRate, int32_t channels,
                                             std::string* error,
                                             const AudioWriteOptions& options) {
  return openWavWriter(path, format, sampleRate, channels, error, options);
}

bool resolveOutputFormat(const std::string& text, const AudioFormat& input, AudioFormat* output,
                         std::string* error) {
  // Whatever the text leaves unnamed stays as the input has it: with wav:pcm16 as input, "rf64"
  // gives rf64:pcm16 and "float" gives wav:float.
  AudioFormat chosen = input;
  const size_t colon = text.find(':');
  if (colon != std::string::npos) {
    chosen = AudioFormat{text.substr(0, colon), text.substr(colon + 1)};
  } else if (text == "wav" || text == "wavex" || text == "rf64") {
    chosen.container = text;
  } else {
    chosen.encoding = text;
  }
  // Tests both halves, since either may come from the input; on refusal *output stays untouched.
  if ((chosen.container != "wav" && chosen.container != "wavex" && chosen.container != "rf64") ||
      !wavCanWrite(chosen.encoding)) {
    *error = "--format " + text + ": this build writes only " + supportedFormatsText();
    return false;
  }
  *output = chosen;
  return true;
}

// Fixed text, to be kept in step with the containers tested above and with wavCanWrite.
std::string supportedFormatsText() {
  return "wav, wavex or rf64 with pcm8, pcm16, pcm24, pcm32, float or double";
}

}  // namespace qvhost
