/*
 * Words the metadata a file carries as phrases for messages, tags first and gathered into one
 * item, and gives the default speaker mask for mono and stereo.
 */
#include "tools/hostlib/audio_files/audio_metadata.h"

namespace qvhost {

uint32_t usualChannelMask(int32_t channels) { return channels == 1 ? 0x4 : channels == 2 ? 0x3 : 0; }

std::string namedTags(const std::vector<std::string>& names) {
  // An empty list would come out as a bare "the tags ", so metadataItems checks for names before
  // it calls this.
  std::string text = names.size() == 1 ? "the tag " : "the tags ";
  for (size_t i = 0; i < names.size(); ++i) text += (i == 0 ? "'" : ", '") + names[i] + "'";
  return text;
}

std::vector<std::string> metadataItems(const AudioMetadata& metadata) {
  std::vector<std::string> items;
  std::vector<std::string> names;
  for (const AudioTag& tag : metadata.tags) names.push_back(tag.name);
  if (!names.empty()) items.push_back(namedTags(names));
  if (metadata.broadcast) items.push_back(kBroadcastItem);
  if (!metadata.cues.empty()) items.push_back(kCuesItem);
  if (metadata.sampler) items.push_back(kSamplerItem);
  return items;
}

}  // namespace qvhost
