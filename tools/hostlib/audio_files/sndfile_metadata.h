// The metadata of a file libsndfile reads or writes (Linux only): what the container holds of
// texts, layout, broadcast description, cue points and loops, and what it cannot hold.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/hostlib/audio_files/audio_metadata.h"

namespace qvhost {

// A name of the project's for a libsndfile code (a container, an encoding, a text).
struct SndfileName {
  const char* name;
  int code;
};

// What libsndfile tells of an open file: its texts, layout (a FLAC file's from its channel-mask
// tag, else FLAC's layout of the channel count), broadcast description, cue points and sampler
// loops, as far as its container (a libsndfile SF_FORMAT_ code) holds them.
void readSndfileMetadata(SNDFILE* file, int fd, int container, int32_t channels, AudioMetadata* metadata);
// Sets the metadata on a file opened for writing, before any audio; answers what the container
// cannot hold. `toFile`: a file, which a FLAC layout's tag can be added to once it is complete.
std::vector<std::string> writeSndfileMetadata(SNDFILE* file, int container, bool toFile, int32_t channels,
                                              const AudioMetadata& metadata);

}  // namespace qvhost
