// The system's own words for a failure: errno on Linux and in the C runtime, GetLastError codes
// on Windows (whose load errors would otherwise show as bare numbers such as 126 or 193).
#pragma once

#include <cstdint>
#include <string>

namespace qvhost {

// strerror(code), safe to call from several threads.
std::string errnoText(int code);

// The name of a Windows exception or status code ("EXCEPTION_ACCESS_VIOLATION", else the code
// in hex), for reports of a crash; both builds read a Windows child's.
std::string exceptionName(uint32_t code);

#if defined(_WIN32)
// FormatMessage's text for a GetLastError code, without its trailing line break, followed by
// the number: "The specified module could not be found (error 126)"; for a status code (top bit
// set) ntdll's text and the number in hexadecimal: "... (status 0x80000003)".
std::string windowsErrorText(unsigned long code);
#endif

}  // namespace qvhost
