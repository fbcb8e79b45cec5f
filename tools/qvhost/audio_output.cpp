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

struct Extension {
  const char* extension;
  const char* container;
};

constexpr Extension kExtensions[] = {
    {".wav", "wav"},   {".wave", "wav"}, {".rf64", "rf64"}, {".w64", "w64"}, {".flac", "flac"},
    {".aif", "aiff"},  {".aiff", "aiff"}, {".aifc", "aiff"}, {".ogg", "ogg"}, {".oga", "ogg"},
    {".caf", "caf"},   {".au", "au"},    {".snd", "au"},
};

}  // namespace

std::string containerForExtension(const std::string& path) {
  const std::string extension = lowercase(std::filesystem::path(path).extension().string());
  for (const Extension& entry : kExtensions) {
    if (extension == entry.extension) return entry.container;
  }
  return "";
}

AudioFormat chooseOutputFormat(const std::string& outPath, const AudioFormat& base,
                               const std::string& option) {
  AudioFormat format = base;
  std::string error;
  const std::string container = containerForExtension(outPath);
  // The input's own container stays (with its encoding) when the extension agrees with it.
  const bool sameFamily = container == base.container ||
                          (container == "wav" && (base.container == "wavex" || base.container == "rf64"));
  if (option.empty() && !container.empty() && !sameFamily &&
      !resolveOutputFormat(container, base, &format, &error)) {
    throw usageError("'" + outPath + "': " + error + " (--format chooses another)");
  }
  if (!option.empty() && !resolveOutputFormat(lowercase(option), format, &format, &error)) {
    throw usageError(error);
  }
  return format;
}

std::unique_ptr<AudioWriter> openAudioOutput(const OutputDestination& destination,
                                             const AudioFormat& format, double sampleRate,
                                             int32_t channels, const AudioWriteOptions& options) {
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
