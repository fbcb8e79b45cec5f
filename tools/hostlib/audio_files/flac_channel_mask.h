// The speaker layout of a FLAC file as the tag WAVEFORMATEXTENSIBLE_CHANNEL_MASK of its Vorbis
// comment says it, for layouts beside the one FLAC fixes for each channel count. libsndfile
// neither writes nor reads that tag, so the project does, in a file libsndfile has written.
#pragma once

#include <cstdint>
#include <string>

namespace qvhost {

// The mask the tag gives, or 0 without one (or for bytes that are no FLAC metadata).
uint32_t readFlacChannelMask(int fd);
// Adds the tag to the complete FLAC file at `path`, moving its audio back by the bytes the tag
// takes. False, with the system's reason, if the file cannot be read or written.
bool writeFlacChannelMask(const std::string& path, uint32_t mask, std::string* error);

}  // namespace qvhost
