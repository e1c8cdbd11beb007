// Number and key texts shared by the writers, formatted without printf: the
// same digits on every platform and no locale lookup per call.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/platform.h"

// Key text: a value-table key as its four bytes in file order, two uppercase
// hex digits each, as both writers show it.
constexpr size_t kKeyTextLength = 8;
inline void FormatKeyText(const uint8_t* key, char* text) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  for (int i = 0; i < 4; ++i) {
    text[2 * i] = kDigits[key[i] >> 4];
    text[2 * i + 1] = kDigits[key[i] & 0x0F];
  }
}

inline void PutKeyText(OutStream& out, const uint8_t* key) {
  char text[kKeyTextLength];
  FormatKeyText(key, text);
  Put(out, text, kKeyTextLength);
}

// A text's bytes in an output file, where each line feed takes two.
inline uint64_t FileBytes(std::string_view text) {
  uint64_t bytes = text.size();
  for (char c : text) bytes += c == '\n';
  return bytes;
}

inline char* FormatDecimal(char* at, int32_t value) { return std::to_chars(at, at + 11, value).ptr; }

// Room for any float in "%.8f": a sign, 39 integer digits, a point, 8 decimals.
constexpr size_t kFloatTextMax = 49;

// mantissa * 2^exponent in decimal, for the floats of 2^63 and beyond: up to
// 39 digits, worked out exactly in base 10^9.
inline char* FormatLargeWhole(char* at, uint64_t mantissa, int exponent) {
  constexpr uint32_t kBase = 1000000000;
  uint32_t limbs[5] = {static_cast<uint32_t>(mantissa % kBase), static_cast<uint32_t>(mantissa / kBase)};
  for (int i = 0; i < exponent; ++i) {
    uint32_t carry = 0;
    for (uint32_t& limb : limbs) {
      const uint64_t doubled = uint64_t{limb} * 2 + carry;
      limb = static_cast<uint32_t>(doubled % kBase);
      carry = static_cast<uint32_t>(doubled / kBase);
    }
  }
  int top = 4;
  while (top > 0 && limbs[top] == 0) --top;
  at = std::to_chars(at, at + 10, limbs[top]).ptr;
  for (int limb = top - 1; limb >= 0; --limb) {
    uint32_t digits = limbs[limb];
    for (int digit = 8; digit >= 0; --digit) {
      at[digit] = static_cast<char>('0' + digits % 10);
      digits /= 10;
    }
    at += 9;
  }
  return at;
}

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
      at = FormatLargeWhole(at, mantissa, exponent);
      std::memcpy(at, ".00000000", 9);
      return at + 9;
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
