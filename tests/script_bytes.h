// Building compiled scripts byte by byte, and the text-mode line ends that
// output files carry.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

// Any byte sequence; std::string holds 0x00 and 0x80..0xFF as well.
using Bytes = std::string;

inline Bytes B(std::initializer_list<int> bytes) {
  Bytes out;
  for (int b : bytes) out += static_cast<char>(b);
  return out;
}

inline Bytes Le32(uint32_t value) {
  return B({static_cast<int>(value & 0xFF), static_cast<int>(value >> 8 & 0xFF),
            static_cast<int>(value >> 16 & 0xFF), static_cast<int>(value >> 24)});
}

inline Bytes FloatBytes(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return Le32(bits);
}

// A value-table entry: marker, key, name, terminator.
inline Bytes Entry(const Bytes& key, const Bytes& name) { return "\x2B" + key + name + '\0'; }

// Tokens of the code section, by opcode.
namespace tok {
inline const Bytes kNewline = B({1});
inline Bytes Name(const Bytes& key) { return B({22}) + key; }
inline Bytes Int(int32_t value) { return B({23}) + Le32(static_cast<uint32_t>(value)); }
inline Bytes Float(float value) { return B({26}) + FloatBytes(value); }
inline Bytes Pair(float x, float y) { return B({31}) + FloatBytes(x) + FloatBytes(y); }
inline Bytes Text(int32_t count, const Bytes& text, int opcode = 27) {
  return B({opcode}) + Le32(static_cast<uint32_t>(count)) + text + '\0';
}
}  // namespace tok

// What an output file holds for a text written with plain line feeds.
inline std::string Crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}
