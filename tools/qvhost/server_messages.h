// The one message format between qvhost and its module server (module_server.h), spoken alike
// by both builds, so that the Linux build reaches a Windows module through the Windows build
// under wine the same way it reaches its own. A message is one frame of the child channel
// (module_child.h): a type, and a payload of fields in order, each little-endian as both builds
// are: 32- and 64-bit integers, 32-bit floats, and byte strings (a 32-bit length, the bytes;
// an absent text has the length 0xFFFFFFFF).
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tools/qvhost/compare_trace.h"
#include "tools/qvhost/declaration.h"
#include "tools/qvhost/render_job.h"
#include "tools/qvhost/validate_checks.h"

namespace qvhost {

namespace server {

// Requests, parent to server. Every request gets one answer before the next is sent.
enum Request : uint32_t {
  kDescribe = 1,       // open (int32: 0 or 1)                      -> kDeclaration
  kRunCheck = 2,       // check name, seed (int32)                  -> kCheckOutcome
  kRecordTrace = 3,    // seed (int32)                              -> kTrace
  kMakeInstances = 4,  // RenderSetup: makes one instance a channel -> kInstancesReady
  kBindAudio = 5,      // bytes (int64), slots (int32), path        -> kAudioBound (int32: 1 if mapped)
  kProcessChunk = 6,   // frames, slot (int32) or frames and audio  -> kChunkDone
  kFinish = 7,         //                                           -> kRenderCounts
  // From now on every kDescribe and kRunCheck runs in a server of its own that this one starts
  // with these limits, so that a module that crashes or hangs ends that child only: total ms,
  // stall ms (int32, negative: none), stall in the module only (int32 0 or 1), purpose
  //                                                                  -> kIsolating
  kIsolate = 8,
};

// Answers, server to parent. kFailed (text) answers any request the server could not do.
enum Answer : uint32_t {
  kDeclaration = 101,
  kCheckOutcome = 102,
  kTrace = 103,
  kInstancesReady = 104,
  kAudioBound = 105,
  kChunkDone = 106,
  kRenderCounts = 107,
  kIsolating = 108,
  kFailed = 199,
};

// Fields appended to a message's payload.
class MessageWriter {
 public:
  MessageWriter& i32(int32_t value) { return raw(&value, sizeof value); }
  MessageWriter& u32(uint32_t value) { return raw(&value, sizeof value); }
  MessageWriter& i64(int64_t value) { return raw(&value, sizeof value); }
  MessageWriter& f32(float value) { return raw(&value, sizeof value); }
  MessageWriter& text(const std::string& value) {
    u32(static_cast<uint32_t>(value.size()));
    return raw(value.data(), value.size());
  }
  MessageWriter& optionalText(const std::optional<std::string>& value) {
    if (!value) return u32(kAbsent);
    return text(*value);
  }
  MessageWriter& raw(const void* data, size_t bytes) {
    if (bytes == 0) return *this;
    const size_t at = bytes_.size();
    bytes_.resize(at + bytes);
    std::memcpy(bytes_.data() + at, data, bytes);
    return *this;
  }
  const std::vector<char>& bytes() const { return bytes_; }

  static constexpr uint32_t kAbsent = 0xFFFFFFFFu;

 private:
  std::vector<char> bytes_;
};

// Fields taken from a payload in the order they were written. A read past the end, or a length
// that does not fit, marks the message damaged and answers zeros; check damaged() once at the end.
class MessageReader {
 public:
  explicit MessageReader(const std::vector<char>& bytes) : bytes_(bytes) {}
  explicit MessageReader(std::vector<char>&&) = delete;  // it reads the payload where it lies
  int32_t i32() { return scalar<int32_t>(); }
  uint32_t u32() { return scalar<uint32_t>(); }
  int64_t i64() { return scalar<int64_t>(); }
  float f32() { return scalar<float>(); }
  std::string text() {
    const std::optional<std::string> value = optionalText();
    if (!value) damaged_ = true;
    return value.value_or("");
  }
  std::optional<std::string> optionalText() {
    const uint32_t length = u32();
    if (length == MessageWriter::kAbsent) return std::nullopt;
    if (!fits(length)) return std::string();
    std::string value(bytes_.data() + at_, length);
    at_ += length;
    return value;
  }
  // `bytes` raw bytes into `to`.
  bool raw(void* to, size_t bytes) {
    if (!fits(bytes)) return false;
    if (bytes > 0) std::memcpy(to, bytes_.data() + at_, bytes);
    at_ += bytes;
    return true;
  }
  size_t remaining() const { return bytes_.size() - at_; }
  bool damaged() const { return damaged_; }
  // True when every byte was read and nothing was missing.
  bool complete() const { return !damaged_ && at_ == bytes_.size(); }

 private:
  template <typename T>
  T scalar() {
    T value{};
    raw(&value, sizeof value);
    return value;
  }
  bool fits(size_t bytes) {
    if (bytes > bytes_.size() - at_) damaged_ = true;
    return !damaged_;
  }

  const std::vector<char>& bytes_;
  size_t at_ = 0;
  bool damaged_ = false;
};

// The records that requests and answers carry, each written and read in one place. A take
// answers false for a payload that is damaged or has bytes left over.
void put(MessageWriter& out, const Declaration& declaration);
bool take(const std::vector<char>& payload, Declaration* declaration);
void put(MessageWriter& out, const CheckOutcome& outcome);
bool take(const std::vector<char>& payload, CheckOutcome* outcome);
void put(MessageWriter& out, const Trace& trace);
bool take(const std::vector<char>& payload, Trace* trace);
// kMakeInstances: what the instances are made and bound for.
void put(MessageWriter& out, const RenderJobSettings& settings);
bool take(const std::vector<char>& payload, RenderJobSettings* settings);
void put(MessageWriter& out, const ClipPinInfo& clipPin);
bool take(const std::vector<char>& payload, ClipPinInfo* clipPin);
void put(MessageWriter& out, const RenderStats& stats);
bool take(const std::vector<char>& payload, RenderStats* stats);

}  // namespace server

}  // namespace qvhost
