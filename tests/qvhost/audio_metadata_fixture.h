// Metadata of every kind the project's WAV code keeps, and the comparison of what a file read
// back carries with it: for the WAV code's own tests and for renders through qvhost.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tools/hostlib/audio_files/audio_metadata.h"

namespace qvtest {

// Fills each optional part and gives each list at least two entries, so expectSameMetadata has
// something to compare in every branch when this is the wanted value.
inline qvhost::AudioMetadata everyKindOfMetadata() {
  qvhost::AudioMetadata m;
  m.channelMask = 0x33;  // front left and right, back left and right
  m.tags = {{"title", "Quad test"}, {"artist", "qvhost"}, {"comment", "odd"}, {"IENG", "an engineer"}};
  qvhost::BroadcastInfo b;
  b.description = "A description";
  b.originator = "qvhost test";
  b.originatorReference = "REF-0001";
  b.originationDate = "2026-12-31";
  b.originationTime = "23-59-58";
  // The cast keeps the shift in 64 bits; a plain int shifted by 32 would be undefined. A reader
  // that loses the high half returns 12345.
  b.timeReference = (uint64_t{1} << 32) + 12345;  // both halves of the 64-bit word
  b.version = 2;
  // 64 characters, the full width of the UMID field, with a different last one so that a value cut
  // short by one shows.
  b.umid = std::string(63, 'u') + "U";
  // Negative, so reading the field as unsigned shows; the BWF format counts in hundredths, making
  // this -23.00 LUFS.
  b.loudnessValue = -2300;
  b.maxTruePeakLevel = -100;
  b.codingHistory = "A=PCM,F=44100,W=24,M=quad,T=test\r\n";
  m.broadcast = b;
  // The ids have a gap, which exposes renumbering, and the second cue has an empty label.
  m.cues = {{1, 2, "start"}, {7, 9, ""}};
  qvhost::SamplerInfo sampler;
  sampler.midiUnityNote = 57;
  // Nanoseconds per sample at 44100 Hz: 1000000000 / 44100 is about 22675.7, rounded up.
  sampler.samplePeriod = 22676;
  sampler.loops = {{1, 0, 2, 8, 0, 0}, {7, 1, 3, 5, 0, 4}};
  m.sampler = sampler;
  return m;
}

// A failed ASSERT returns from this function only, so the caller goes on running. Lists are
// compared by position: equal entries in another order fail.
inline void expectSameMetadata(const qvhost::AudioMetadata& got, const qvhost::AudioMetadata& want) {
  EXPECT_EQ(got.channelMask, want.channelMask);
  ASSERT_EQ(got.tags.size(), want.tags.size());
  for (size_t i = 0; i < want.tags.size(); ++i) {
    EXPECT_EQ(got.tags[i].name, want.tags[i].name);
    EXPECT_EQ(got.tags[i].value, want.tags[i].value);
  }
  // Past this check, a wanted broadcast part means got has one too, so dereferencing both is
  // defined. If both lack it, nothing is compared.
  ASSERT_EQ(got.broadcast.has_value(), want.broadcast.has_value());
  if (want.broadcast) {
    const qvhost::BroadcastInfo& g = *got.broadcast;
    const qvhost::BroadcastInfo& w = *want.broadcast;
    EXPECT_EQ(g.description, w.description);
    EXPECT_EQ(g.originator, w.originator);
    EXPECT_EQ(g.originatorReference, w.originatorReference);
    EXPECT_EQ(g.originationDate, w.originationDate);
    EXPECT_EQ(g.originationTime, w.originationTime);
    EXPECT_EQ(g.timeReference, w.timeReference);
    EXPECT_EQ(g.version, w.version);
    EXPECT_EQ(g.umid, w.umid);
    EXPECT_EQ(g.loudnessValue, w.loudnessValue);
    EXPECT_EQ(g.maxTruePeakLevel, w.maxTruePeakLevel);
    EXPECT_EQ(g.codingHistory, w.codingHistory);
  }
  ASSERT_EQ(got.cues.size(), want.cues.size());
  for (size_t i = 0; i < want.cues.size(); ++i) {
    EXPECT_EQ(got.cues[i].id, want.cues[i].id);
    EXPECT_EQ(got.cues[i].position, want.cues[i].position);
    EXPECT_EQ(got.cues[i].label, want.cues[i].label);
  }
  ASSERT_EQ(got.sampler.has_value(), want.sampler.has_value());
  if (want.sampler) {
    EXPECT_EQ(got.sampler->midiUnityNote, want.sampler->midiUnityNote);
    EXPECT_EQ(got.sampler->samplePeriod, want.sampler->samplePeriod);
    // Equal sizes are required first because the loop indexes got's list by want's length.
    ASSERT_EQ(got.sampler->loops.size(), want.sampler->loops.size());
    for (size_t i = 0; i < want.sampler->loops.size(); ++i) {
      EXPECT_EQ(got.sampler->loops[i].cueId, want.sampler->loops[i].cueId);
      EXPECT_EQ(got.sampler->loops[i].type, want.sampler->loops[i].type);
      EXPECT_EQ(got.sampler->loops[i].start, want.sampler->loops[i].start);
      EXPECT_EQ(got.sampler->loops[i].end, want.sampler->loops[i].end);
      EXPECT_EQ(got.sampler->loops[i].playCount, want.sampler->loops[i].playCount);
    }
  }
}

}  // namespace qvtest
