#include "tools/hostlib/audio_files/audio_metadata.h"

namespace qvhost {

uint32_t usualChannelMask(int32_t channels) { return channels == 1 ? 0x4 : channels == 2 ? 0x3 : 0; }

std::string namedTags(const std::vector<std::string>& names) {
  std::string text = names.size() == 1 ? "the tag " : "the tags ";
  for (size_t i = 0; i < names.size(); ++i) text += (i == 0 ? "'" : ", '") + names[i] + "'";
  return text;
}

}  // namespace qvhost
