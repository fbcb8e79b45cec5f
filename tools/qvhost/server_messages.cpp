/*
 * Turns the records that qvhost and its module server exchange into payload bytes and back. The
 * fields carry no names or tags, so each put and its take must list the same fields in the same
 * order, and a change to one needs the same change to the other. A take fills the record as it
 * reads and judges the payload at the end, so after a false answer the record may be partly
 * overwritten. Flags travel as 0 or 1, and anything but 1 reads as false.
 */
#include "tools/qvhost/server_messages.h"

namespace qvhost {

namespace server {

// The optional texts keep an absent text distinct from an empty one. The number of pins goes ahead
// of them, as the reader has no other way to know where they end.
void put(MessageWriter& out, const Declaration& declaration) {
  out.optionalText(declaration.name).optionalText(declaration.id).optionalText(declaration.about);
  out.i32(declaration.layerVersion).u32(static_cast<uint32_t>(declaration.pins.size()));
  for (const DeclaredPin& pin : declaration.pins) {
    out.i32(pin.index).i32(pin.direction).i32(pin.datatype).i32(pin.flags);
    out.optionalText(pin.name).optionalText(pin.defaultText).optionalText(pin.extraText);
  }
}

bool take(const std::vector<char>& payload, Declaration* declaration) {
  MessageReader in(payload);
  declaration->name = in.optionalText();
  declaration->id = in.optionalText();
  declaration->about = in.optionalText();
  declaration->layerVersion = in.i32();
  const uint32_t pins = in.u32();
  declaration->pins.clear();
  // The damage check bounds the loop: a count far larger than the payload stops at the first pin
  // that runs past the end, instead of adding blank pins up to the count.
  for (uint32_t i = 0; i < pins && !in.damaged(); ++i) {
    DeclaredPin pin;
    pin.index = in.i32();
    pin.direction = in.i32();
    pin.datatype = in.i32();
    pin.flags = in.i32();
    pin.name = in.optionalText();
    pin.defaultText = in.optionalText();
    pin.extraText = in.optionalText();
    declaration->pins.push_back(pin);
  }
  return in.complete();
}

void put(MessageWriter& out, const CheckOutcome& outcome) {
  out.i32(outcome.passed ? 1 : 0).i32(outcome.warning ? 1 : 0).i32(outcome.endedInProcessing ? 1 : 0);
  out.text(outcome.detail);
}

bool take(const std::vector<char>& payload, CheckOutcome* outcome) {
  MessageReader in(payload);
  outcome->passed = in.i32() == 1;
  outcome->warning = in.i32() == 1;
  outcome->endedInProcessing = in.i32() == 1;
  outcome->detail = in.text();
  return in.complete();
}

void put(MessageWriter& out, const Trace& trace) {
  out.u32(static_cast<uint32_t>(trace.entries().size()));
  for (const TraceEntry& entry : trace.entries()) {
    out.i32(static_cast<int32_t>(entry.kind)).text(entry.text);
    // No count is sent for the numbers; the reader takes as many as its own TraceEntry holds.
    for (int32_t number : entry.numbers) out.i32(number);
    out.u32(static_cast<uint32_t>(entry.samples.size()));
    out.raw(entry.samples.data(), entry.samples.size() * sizeof(uint32_t));
  }
}

// Entries are added without clearing the trace first, and those read before a failure stay in it.
bool take(const std::vector<char>& payload, Trace* trace) {
  MessageReader in(payload);
  const uint32_t entries = in.u32();
  for (uint32_t i = 0; i < entries && !in.damaged(); ++i) {
    TraceEntry entry;
    const int32_t kind = in.i32();
    // Checked before the cast, so that no entry gets a kind outside the enumeration's range.
    if (kind < static_cast<int32_t>(TraceEntry::Kind::kScenario) || kind > static_cast<int32_t>(TraceEntry::Kind::kDeclared)) {
      return false;
    }
    entry.kind = static_cast<TraceEntry::Kind>(kind);
    entry.text = in.text();
    for (int32_t& number : entry.numbers) number = in.i32();
    const uint32_t samples = in.u32();
    // Compared before the resize, so that a damaged count cannot ask for a huge allocation. With
    // 10 bytes left, at most 10 / 4 = 2 samples are accepted. Dividing what remains avoids the
    // overflow that multiplying the count could cause.
    if (samples > in.remaining() / sizeof(uint32_t)) return false;
    entry.samples.resize(samples);
    in.raw(entry.samples.data(), entry.samples.size() * sizeof(uint32_t));
    trace->add(std::move(entry));
  }
  return in.complete();
}

// The watchdog time is left out, so the receiver's record keeps the value it had.
void put(MessageWriter& out, const RenderJobSettings& settings) {
  out.i32(settings.channels).f32(settings.sampleRate).i32(settings.blockSize).i32(settings.clipSource);
  out.f32(settings.clipValue).i32(settings.maxFrames).i32(settings.chunks);
}

bool take(const std::vector<char>& payload, RenderJobSettings* settings) {
  MessageReader in(payload);
  settings->channels = in.i32();
  settings->sampleRate = in.f32();
  settings->blockSize = in.i32();
  settings->clipSource = in.i32();
  settings->clipValue = in.f32();
  settings->maxFrames = in.i32();
  settings->chunks = in.i32();
  // A block size of 0 would keep the local job's loop from advancing. The clip source is a plain
  // integer, so its range is checked here too.
  return in.complete() && settings->channels > 0 && settings->blockSize > 0 &&
         settings->clipSource >= RenderJobSettings::kPinDefault && settings->clipSource <= RenderJobSettings::kStream;
}

// The bounds are written even when there is no range, which keeps the payload at five fields of
// four bytes.
void put(MessageWriter& out, const ClipPinInfo& clipPin) {
  out.i32(clipPin.present ? 1 : 0).f32(clipPin.defaultValue).i32(clipPin.hasRange ? 1 : 0);
  out.f32(clipPin.low).f32(clipPin.high);
}

bool take(const std::vector<char>& payload, ClipPinInfo* clipPin) {
  MessageReader in(payload);
  clipPin->present = in.i32() == 1;
  clipPin->defaultValue = in.f32();
  clipPin->hasRange = in.i32() == 1;
  clipPin->low = in.f32();
  clipPin->high = in.f32();
  return in.complete();
}

void put(MessageWriter& out, const RenderStats& stats) {
  out.i64(stats.frames).i64(stats.blocksProcessed).i64(stats.blocksSlept).i64(stats.nanSamples);
}

bool take(const std::vector<char>& payload, RenderStats* stats) {
  MessageReader in(payload);
  stats->frames = in.i64();
  stats->blocksProcessed = in.i64();
  stats->blocksSlept = in.i64();
  stats->nanSamples = in.i64();
  return in.complete();
}

}  // namespace server

}  // namespace qvhost
