// The audio file backend of the Windows build: WAV through the project's own code.
#include "tools/hostlib/audio_file.h"
#include "tools/hostlib/wav_file.h"

namespace qvhost {

std::unique_ptr<AudioReader> openAudioReader(const std::string& path, std::string* error) {
  return openWavReader(path, error);
}

std::unique_ptr<AudioWriter> openAudioWriter(const std::string& path, const AudioFormat& format,
                                             double sampleRate, int32_t channels,
                                             std::string* error) {
  return openWavWriter(path, format, sampleRate, channels, error);
}

bool resolveOutputFormat(const std::string& text, const AudioFormat& input, AudioFormat* output,
                         std::string* error) {
  AudioFormat chosen = input;
  const size_t colon = text.find(':');
  if (colon != std::string::npos) {
    chosen = AudioFormat{text.substr(0, colon), text.substr(colon + 1)};
  } else if (text == "wav") {
    chosen.container = "wav";
  } else {
    chosen.encoding = text;
  }
  if (chosen.container != "wav" || !wavCanWrite(chosen.encoding)) {
    *error = "--format " + text + ": this build writes only " + supportedFormatsText();
    return false;
  }
  *output = chosen;
  return true;
}

std::string supportedFormatsText() {
  return "wav with pcm8, pcm16, pcm24, pcm32, float or double";
}

}  // namespace qvhost
