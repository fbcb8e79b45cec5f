// What the child's side of the channel (child_channel.cpp) asks of each platform's part
// (child_channel_posix.cpp, child_channel_windows.cpp).
#pragma once

#include <cstddef>

namespace qvhost {
namespace channel_platform {

// Exact-length transfers: to the channel (once taken over), from standard input.
bool writeAll(const void* data, size_t bytes);
bool readAll(void* data, size_t bytes);
// The lock around one frame, for the reporter thread and the main thread.
void lock();
void unlock();
void pauseMs(int ms);

}  // namespace channel_platform

// The reporter thread's loop: sends the phase whenever it changes, until the channel fails.
void reportProgressUntilClosed();

}  // namespace qvhost
