#include "tools/qvhost/audio_output.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "tools/qvhost/cli.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace qvhost {

namespace {

std::string lowercase(std::string text) {
  // The parameter is unsigned char because std::tolower is undefined for negative values other
  // than EOF.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool isStreamPath(const std::string& outPath) { return outPath == "-"; }

bool standardOutputIsTerminal() {
#if defined(_WIN32)
  return _isatty(_fileno(stdout)) != 0;
#else
  return isatty(STDOUT_FILENO) != 0;
#endif
}

// The container a --format text names ("flac", "flac:pcm16"), or null for an encoding alone.
const ContainerName* containerOfOption(const std::string& option) {
  const std::string text = lowercase(option);
  const std::string name = text.substr(0, text.find(':'));
  for (size_t i = 0; i < kContainerNameCount; ++i) {
    if (name == kContainerNames[i].name) return &kContainerNames[i];
  }
  return nullptr;
}

// Whether a file named for `named` may hold `written`: the same container, the WAV family
// (RF64 and extensible WAV are WAV files), or Opus in a file named .ogg.
bool nameFits(const ContainerName& named, const ContainerName& written) {
  const std::string a = named.name, b = written.name;
  return a == b || (isWavContainer(a) && isWavContainer(b)) || (a == "ogg" && b == "opus");
}

// The extension a file of the container gets: its first (extensible WAV, which has none of its
// own, is a .wav file).
std::string extensionOf(const ContainerName& container) {
  const std::string list = *container.extensions == '\0' ? ".wav" : container.extensions;
  return list.substr(0, list.find(' '));
}

}  // namespace

std::string outputNameForFormat(const std::string& name, const std::string& option) {
  const ContainerName* written = option.empty() ? nullptr : containerOfOption(option);
  if (written == nullptr) return name;
  const ContainerName* named = containerForPath(name);
  if (named != nullptr && nameFits(*named, *written)) return name;
  return std::filesystem::path(name).replace_extension(extensionOf(*written)).string();
}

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
  // The path the user gave is the file they get: an extension that names another container than
  // --format is refused rather than written under a misleading name or renamed.
  const ContainerName* written = containerOfOption(option);
  if (container != nullptr && written != nullptr && !nameFits(*container, *written)) {
    throw usageError("'" + outPath + "' has the extension of " + container->name + ", but --format " + option +
                     " writes " + written->name + ": name it '" + outputNameForFormat(outPath, option) +
                     "', or leave --format out");
  }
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

void refuseAudioToTerminal(const std::string& outPath) {
  if (isStreamPath(outPath) && standardOutputIsTerminal()) {
    throw usageError("standard output is a terminal, and audio is no text: send it to a file (> out.wav) or a "
                     "program (| ...), or give OUT a file name");
  }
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
