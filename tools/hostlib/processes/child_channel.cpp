// The child's side of the channel (module_child.h), what both platforms share: frames, and the
// reporter that sends the module's phase.
#include <cstring>

#include "tools/hostlib/processes/child_channel_platform.h"
#include "tools/hostlib/processes/module_child.h"

namespace qvhost {

namespace {

// A small frame goes out in one write, which a pipe keeps whole: the crash handler writes its
// frame without the lock, and must not land inside another thread's frame.
bool writeFrame(const channel::FrameHeader& header, const void* payload, size_t bytes) {
  char small[512];
  if (bytes + sizeof header <= sizeof small) {
    std::memcpy(small, &header, sizeof header);
    if (bytes > 0) std::memcpy(small + sizeof header, payload, bytes);
    return channel_platform::writeAll(small, sizeof header + bytes);
  }
  return channel_platform::writeAll(&header, sizeof header) && channel_platform::writeAll(payload, bytes);
}

}  // namespace

void reportProgressUntilClosed() {
  // Checked every few milliseconds, so that the module's own calls cost no system call.
  PhaseMark sent{ModulePhase::kHost, -2};
  for (;;) {
    const PhaseMark now = currentPhase();
    if (now != sent) {
      const channel::ProgressFrame progress{static_cast<int32_t>(now.phase), 0, now.block};
      if (!ChildChannel::send(channel::kProgress, &progress, sizeof progress)) return;
      sent = now;
    }
    channel_platform::pauseMs(5);
  }
}

bool ChildChannel::send(uint32_t type, const void* payload, size_t bytes) {
  const channel::FrameHeader header{type, static_cast<uint32_t>(bytes)};
  channel_platform::lock();
  const bool ok = writeFrame(header, payload, bytes);
  channel_platform::unlock();
  return ok;
}

bool ChildChannel::receive(uint32_t* type, std::vector<char>* payload) {
  channel::FrameHeader header{};
  if (!channel_platform::readAll(&header, sizeof header)) return false;
  payload->resize(header.bytes);
  *type = header.type;
  return header.bytes == 0 || channel_platform::readAll(payload->data(), header.bytes);
}

}  // namespace qvhost
