// Who a run is, in a form that outlives it: the names of its scratch directories carry it, so
// that a later run can tell the scratch of a run that was killed (SIGKILL, a power cut) from
// that of one still working, even after the system has given the pid to another process.
#pragma once

#include <string>

namespace qvhost {

// This process: its pid, its start time, and on Linux its pid namespace ("4711.98231.4026531836";
// Windows: "4711.133487212345678901", the pid and the creation time). No '-' in it.
std::string thisRunTag();

// False only when the run `tag` names has certainly ended: no process has its pid, or the one
// that has it started at another time. A tag of another pid namespace, or one that cannot be
// read, counts as alive: its scratch is not this run's to remove.
bool runIsAlive(const std::string& tag);

}  // namespace qvhost
