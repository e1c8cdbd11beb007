// Number and key texts shared by the writers, formatted without printf: the
// same digits on every platform and no locale lookup per call.
#pragma once

#include <charconv>
#include <cstdint>

#include "image/script_image.h"
#include "platform/platform.h"

inline void PutKeyText(OutStream& out, const uint8_t* key) {
  char text[kKeyTextLength];
  FormatKeyText(key, text);
  Put(out, text, kKeyTextLength);
}

inline void PutDecimal(OutStream& out, int32_t value) {
  char text[12];
  auto end = std::to_chars(text, text + sizeof text, value).ptr;
  Put(out, text, static_cast<size_t>(end - text));
}

// Eight decimals, as "%.8f" prints them: exact digits rounded half to even,
// "inf", "-inf", "nan" and "-nan". 64 bytes hold any float widened to double.
inline void PutFixed8(OutStream& out, double value) {
  char text[64];
  auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 8).ptr;
  Put(out, text, static_cast<size_t>(end - text));
}
