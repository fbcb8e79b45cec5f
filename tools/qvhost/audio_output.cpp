#include "tools/qvhost/audio_output.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "tools/qvhost/cli.h"

namespace qvhost {

namespace {

std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool isStreamPath(const std::string& outPath) { return outPath == "-"; }

}  // namespace

void checkOutputFormatName(const std::string& outPath, const std::string& option) {
  const std::string extension = std::filesystem::path(outPath).extension().string();
  if (option.empty() && !isStreamPath(outPath) && !extension.empty() && containerForPath(outPath) == nullptr) {
    throw usageError("'" + outPath + "': no format of this build has the extension '" + extension +
                     "' (it writes " + supportedFormatsText() + "; --format chooses one)");
  }
  const ContainerName* container = containerForPath(outPath);
  if (option.empty() && container != nullptr && !canWrite(AudioFormat{container->name, container->defaultEncoding})) {
    throw usageError("'" + outPath + "': this build cannot write " + container->name + " (it writes " +
                     supportedFormatsText() + "; --format chooses one)");
  }
  if (option.empty()) return;
  AudioFormat format;
  std::string error;
  if (!resolveOutputFormat(lowercase(option), AudioFormat{container != nullptr ? container->name : "wav",
                                                          container != nullptr ? container->defaultEncoding : "pcm16"},
                           &format, &error)) {
    throw usageError(error);
  }
}

AudioFormat chooseOutputFormat(const std::string& outPath, const AudioFormat& base,
                               const std::string& option, bool* encodingReplaced) {
  checkOutputFormatName(outPath, option);
  AudioFormat format = base;
  std::string error;
  const ContainerName* named = containerForPath(outPath);
  // Standard output is a WAV stream unless --format says otherwise.
  const std::string container = isStreamPath(outPath) ? "wav" : named != nullptr ? named->name : "";
  // The input's own container stays (with its encoding) when the extension agrees with it.
  const bool sameFamily = container == base.container || (container == "wav" && isWavContainer(base.container)) ||
                          (container == "opus" && base.container == "ogg" && base.encoding == "opus");
  if (!container.empty() && !sameFamily && !resolveOutputFormat(container, base, &format, &error)) {
    throw usageError("'" + outPath + "': " + error + " (--format chooses another)");
  }
  if (!option.empty() && !resolveOutputFormat(lowercase(option), format, &format, &error)) {
    throw usageError(error);
  }
  // An encoding taken from the input that the container cannot hold (an MP3's in WAV, MS-ADPCM
  // in WAV as this build writes it) gives way to the container's usual one.
  const bool encodingAsked = !option.empty() && containerNamed(lowercase(option)) == nullptr;
  const ContainerName* written = containerNamed(format.container);
  if (!encodingAsked && written != nullptr && !canWrite(format)) format.encoding = written->defaultEncoding;
  if (encodingReplaced != nullptr) *encodingReplaced = !encodingAsked && format.encoding != base.encoding;
  return format;
}

std::unique_ptr<AudioWriter> openAudioOutput(const OutputDestination& destination,
                                             const AudioFormat& format, double sampleRate,
                                             int32_t channels, const AudioWriteOptions& given) {
  AudioWriteOptions options = given;
  options.name = destination.name();  // messages name OUT, never the temporary file
  std::string error;
  std::unique_ptr<AudioWriter> writer =
      destination.isStream()
          ? openAudioStreamWriter(destination.stream(), destination.name(), format, sampleRate,
                                  channels, &error, options)
          : openAudioWriter(destination.filePath(), format, sampleRate, channels, &error, options);
  if (!writer) throw CommandFailure(error);
  return writer;
}

}  // namespace qvhost
