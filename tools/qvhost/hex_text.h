// Bytes as hex digits and back: texts of any bytes that must travel as one word (in compare's
// traces, in the declaration a child hands its parent).
#pragma once

#include <string>

namespace qvhost {

inline std::string toHex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 0xF];
  }
  return hex;
}

// Pairs of hex digits; a trailing odd digit is ignored.
inline std::string fromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

}  // namespace qvhost
