// The bytes that the C runtime's heap has handed out and not taken back, in this process: what
// a leak makes grow. Measured from the allocator itself, so that it sees a module's allocations
// as well as the host's.
#pragma once

#include <cstdint>

namespace qvhost {

// -1 when the allocator in this process gives no figure.
int64_t heapBytesInUse();

}  // namespace qvhost
