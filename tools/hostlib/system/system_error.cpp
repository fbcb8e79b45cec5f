#include "tools/hostlib/system/system_error.h"

#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace qvhost {

std::string errnoText(int code) {
#if defined(_WIN32)
  char buffer[256];
  if (strerror_s(buffer, sizeof buffer, code) != 0) return "error " + std::to_string(code);
  return buffer;
#else
  char buffer[256];
  // The GNU strerror_r answers a pointer that may or may not be `buffer`.
  return strerror_r(code, buffer, sizeof buffer);
#endif
}

std::string exceptionName(uint32_t code) {
  struct Named {
    uint32_t code;
    const char* name;
  };
  static const Named kNames[] = {
      {0xC0000005u, "EXCEPTION_ACCESS_VIOLATION"},    {0xC0000006u, "EXCEPTION_IN_PAGE_ERROR"},
      {0xC000001Du, "EXCEPTION_ILLEGAL_INSTRUCTION"}, {0xC0000096u, "EXCEPTION_PRIV_INSTRUCTION"},
      {0xC0000094u, "EXCEPTION_INT_DIVIDE_BY_ZERO"},  {0xC0000095u, "EXCEPTION_INT_OVERFLOW"},
      {0xC00000FDu, "EXCEPTION_STACK_OVERFLOW"},      {0xC000008Cu, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED"},
      {0xC000008Du, "EXCEPTION_FLT_DENORMAL_OPERAND"}, {0xC000008Eu, "EXCEPTION_FLT_DIVIDE_BY_ZERO"},
      {0xC000008Fu, "EXCEPTION_FLT_INEXACT_RESULT"},  {0xC0000090u, "EXCEPTION_FLT_INVALID_OPERATION"},
      {0xC0000091u, "EXCEPTION_FLT_OVERFLOW"},        {0xC0000092u, "EXCEPTION_FLT_STACK_CHECK"},
      {0xC0000093u, "EXCEPTION_FLT_UNDERFLOW"},       {0xC0000025u, "EXCEPTION_NONCONTINUABLE_EXCEPTION"},
      {0xC0000026u, "EXCEPTION_INVALID_DISPOSITION"}, {0xC0000409u, "STATUS_STACK_BUFFER_OVERRUN"},
      {0xC0000374u, "STATUS_HEAP_CORRUPTION"},        {0x80000003u, "EXCEPTION_BREAKPOINT"},
      {0x80000004u, "EXCEPTION_SINGLE_STEP"},         {0x80000002u, "EXCEPTION_DATATYPE_MISALIGNMENT"},
      {0xE06D7363u, "a C++ exception"}};
  for (const Named& entry : kNames) {
    if (entry.code == code) return entry.name;
  }
  char text[32];
  std::snprintf(text, sizeof text, "exception 0x%08X", static_cast<unsigned>(code));
  return text;
}

#if defined(_WIN32)
namespace {

// A message table's text for `code`, without its trailing line break and full stop; "" if none.
std::string messageText(DWORD source, HMODULE table, unsigned long code) {
  char buffer[512];
  DWORD length = FormatMessageA(source | FORMAT_MESSAGE_IGNORE_INSERTS, table, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                buffer, sizeof buffer, nullptr);
  while (length > 0 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r' ||
                        buffer[length - 1] == ' ' || buffer[length - 1] == '.')) {
    --length;
  }
  return std::string(buffer, length);
}

}  // namespace

std::string windowsErrorText(unsigned long code) {
  // A status code (top bit set) rather than an error code: ntdll's table has its words, and its
  // number reads as the hexadecimal that the documentation uses.
  const bool status = (code & 0x80000000ul) != 0;
  std::string text = messageText(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code);
  if (text.empty() && status) text = messageText(FORMAT_MESSAGE_FROM_HMODULE, GetModuleHandleA("ntdll.dll"), code);
  char number[32];
  std::snprintf(number, sizeof number, status ? "status 0x%08lX" : "error %lu", code);
  if (text.empty() && status) text = exceptionName(code);
  if (text.empty() || text.rfind("exception 0x", 0) == 0) {
    text = status ? "a failure status that the system has no text for" : "an error that the system has no text for";
  }
  // Some texts name their subject as an insert ("Bad EXE format for %1"), left unfilled here.
  for (size_t at = text.find("%1"); at != std::string::npos; at = text.find("%1")) text.replace(at, 2, "the file");
  return text + " (" + number + ")";
}
#endif

}  // namespace qvhost
