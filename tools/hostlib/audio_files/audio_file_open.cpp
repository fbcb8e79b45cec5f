// What both builds share of opening audio: the formats by name, and the reader for a path,
// which opens it once and looks at its first bytes to choose between the project's WAV code
// and the backend (libsndfile on Linux).
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "tools/hostlib/audio_files/audio_file.h"
#include "tools/hostlib/audio_files/wav_file.h"
#include "tools/hostlib/system/system_error.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace qvhost {

const ContainerName kContainerNames[] = {
    {"wav", ".wav .wave", "pcm16"},   {"wavex", "", "pcm16"},      {"rf64", ".rf64", "pcm16"},
    {"w64", ".w64", "pcm16"},         {"flac", ".flac", "pcm24"},  {"aiff", ".aif .aiff .aifc", "pcm16"},
    {"ogg", ".ogg .oga", "vorbis"},   {"opus", ".opus", "opus"},   {"mp3", ".mp3", "mp3"},
    {"caf", ".caf", "pcm16"},         {"au", ".au .snd", "pcm16"},
};
const size_t kContainerNameCount = sizeof kContainerNames / sizeof kContainerNames[0];

// Every encoding by name; a build writes those canWrite() allows.
constexpr const char* kEncodingNames[] = {"pcm8", "pcm16", "pcm24", "pcm32", "float", "double",
                                          "ulaw", "alaw", "vorbis", "opus", "mp3"};

const ContainerName* containerNamed(const std::string& name) {
  for (const ContainerName& entry : kContainerNames) {
    if (name == entry.name) return &entry;
  }
  return nullptr;
}

bool isWavContainer(const std::string& container) {
  return container == "wav" || container == "wavex" || container == "rf64";
}

const ContainerName* containerForPath(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension.empty()) return nullptr;
  for (const ContainerName& entry : kContainerNames) {
    const std::string list = std::string(" ") + entry.extensions + " ";
    if (list.find(" " + extension + " ") != std::string::npos) return &entry;
  }
  return nullptr;
}

bool resolveOutputFormat(const std::string& text, const AudioFormat& input, AudioFormat* output,
                         std::string* error) {
  AudioFormat chosen = input;
  const size_t colon = text.find(':');
  if (colon != std::string::npos) {
    chosen = AudioFormat{text.substr(0, colon), text.substr(colon + 1)};
  } else if (const ContainerName* container = containerNamed(text)) {
    chosen.container = text;
    // A container that cannot hold the input's encoding gets its usual one.
    if (!canWrite(chosen)) chosen.encoding = container->defaultEncoding;
  } else {
    chosen.encoding = text;
  }
  if (!canWrite(chosen)) {
    *error = "--format " + text + ": cannot write " + chosen.describe() + " (this build writes " +
             supportedFormatsText() + ")";
    return false;
  }
  *output = chosen;
  return true;
}

std::string supportedFormatsText() {
  std::string containers, encodings;
  for (const ContainerName& entry : kContainerNames) {
    if (!canWrite(AudioFormat{entry.name, entry.defaultEncoding})) continue;
    std::string extensions = entry.extensions;
    for (size_t at = extensions.find(' '); at != std::string::npos; at = extensions.find(' ', at)) {
      extensions.replace(at, 1, ", ");
      at += 2;
    }
    containers += std::string(containers.empty() ? "" : ", ") + entry.name +
                  (extensions.empty() ? "" : " (" + extensions + ")");
  }
  for (const char* encoding : kEncodingNames) {
    bool written = false;
    for (const ContainerName& entry : kContainerNames) written = written || canWrite(AudioFormat{entry.name, encoding});
    if (written) encodings += std::string(encodings.empty() ? "" : ", ") + encoding;
  }
  return "containers " + containers + "; encodings " + encodings;
}

std::unique_ptr<AudioReader> openAudioReader(const std::string& path, std::string* error) {
  std::FILE* file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = "cannot open '" + path + "': " + errnoText(errno);
    return nullptr;
  }
#if defined(_WIN32)
  if (file == stdin) _setmode(_fileno(stdin), _O_BINARY);
#endif
  // The first bytes say what it is; a stream cannot be asked twice, so they travel along.
  std::string prefix(12, '\0');
  prefix.resize(std::fread(&prefix[0], 1, prefix.size(), file));
  if (!startsAsWav(prefix)) return openOtherAudioReader(file, path, prefix, std::string(), error);
  bool otherEncoding = false;
  std::unique_ptr<AudioReader> reader = openWavReader(file, path, prefix, error, &otherEncoding);
  if (reader || !otherEncoding) return reader;
  // A WAV file in an encoding of its own (ADPCM, u-law, ...): the backend may read it.
  std::FILE* again = std::fopen(path.c_str(), "rb");
  if (again == nullptr) return nullptr;
  return openOtherAudioReader(again, path, std::string(), *error, error);
}

}  // namespace qvhost
