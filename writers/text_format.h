// Number and key texts shared by the writers, formatted without printf: the
// same digits on every platform and no locale lookup per call.
#pragma once

#include <charconv>
#include <cstdio>
#include <cstdint>
#include <cstring>

#include "image/script_image.h"
#include "platform/platform.h"

inline void PutKeyText(OutStream& out, const uint8_t* key) {
  char text[kKeyTextLength];
  FormatKeyText(key, text);
  Put(out, text, kKeyTextLength);
}

inline char* FormatDecimal(char* at, int32_t value) { return std::to_chars(at, at + 11, value).ptr; }

// Room for any float in "%.8f": a sign, 39 integer digits, a point, 8 decimals.
constexpr size_t kFloatTextMax = 49;

// A float widened to double, as "%.8f" prints it: the exact binary value
// rounded half to even at the eighth decimal, "-" for every negative sign
// (also -0 and values that round to zero), and "inf", "-inf", "nan", "-nan".
inline char* FormatFloat8(char* at, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const bool negative = (bits >> 31) != 0;
  const uint32_t biased = bits >> 23 & 0xFF;
  const uint32_t fraction = bits & 0x7FFFFF;
  if (negative) *at++ = '-';
  if (biased == 0xFF) {
    std::memcpy(at, fraction != 0 ? "nan" : "inf", 3);
    return at + 3;
  }
  // value = mantissa * 2^exponent, mantissa below 2^24.
  const uint64_t mantissa = biased == 0 ? fraction : fraction | 0x800000;
  const int exponent = biased == 0 ? -149 : static_cast<int>(biased) - 150;
  constexpr uint64_t kScale = 100000000;  // 10^8
  uint64_t whole = 0;
  uint64_t decimals = 0;
  if (exponent >= 0) {
    if (exponent > 39) {
      // At 2^63 and beyond only the exact conversion of the library fits.
      double magnitude = static_cast<double>(negative ? -value : value);
      return at + std::snprintf(at, kFloatTextMax, "%.8f", magnitude);
    }
    whole = mantissa << exponent;
  } else if (exponent > -64) {
    // mantissa * 10^8 is below 2^51, so it and its halves are exact here.
    const int shift = -exponent;
    const uint64_t scaled = mantissa * kScale;
    uint64_t rounded = scaled >> shift;
    const uint64_t rest = scaled & ((uint64_t{1} << shift) - 1);
    const uint64_t half = uint64_t{1} << (shift - 1);
    if (rest > half || (rest == half && (rounded & 1) != 0)) ++rounded;
    whole = rounded / kScale;
    decimals = rounded % kScale;
  }  // else below 2^-63: rounds to zero
  at = std::to_chars(at, at + 20, whole).ptr;
  *at++ = '.';
  for (int digit = 7; digit >= 0; --digit) {
    at[digit] = static_cast<char>('0' + decimals % 10);
    decimals /= 10;
  }
  return at + 8;
}
