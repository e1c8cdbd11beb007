#include "image/tokens.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace {

// The decimal digits, past the first, of a number of `bits` significant
// bits at least: it is 2^(bits - 1) or more, which has floor((bits - 1) *
// log10 2) + 1 digits; 1233 / 4096 is just below log10 2.
constexpr uint8_t MoreDigits(uint32_t bits) { return static_cast<uint8_t>((bits > 0 ? bits - 1 : 0) * 1233 >> 12); }

// What a number's text takes past its shortest, known from the last of its
// four bytes (the most significant): for an int or a text's count, its
// minus sign and digits past the first; for a float, its sign and, when
// finite, seven more than "inf" ("0.00000000") and its whole digits past the
// first. A text's count of 1 is written as 0: the byte is 0 then too.
using ByteTable = std::array<uint8_t, 256>;

constexpr ByteTable kPastIntByTopByte = [] {
  ByteTable bytes{};
  for (uint32_t top = 0; top < 256; ++top) {
    // The least magnitude with this top byte, at least: 2^24 * top, and
    // for a negative number (a top byte of 0x80 to 0xFF) 2^24 * (255 - top).
    const uint32_t magnitude = top < 0x80 ? top << 24 : (255 - top) << 24;
    uint32_t bits = 0;
    while (bits < 32 && (magnitude >> bits) != 0) ++bits;
    bytes[top] = static_cast<uint8_t>((top >= 0x80) + MoreDigits(bits));
  }
  return bytes;
}();

constexpr ByteTable kPastFloatByTopByte = [] {
  ByteTable bytes{};
  for (uint32_t top = 0; top < 256; ++top) {
    const uint32_t biased = (top & 0x7F) << 1;  // or one more: the next byte holds its last bit
    const bool finite = (top & 0x7F) != 0x7F;   // else it may be inf or nan
    const uint32_t wholeBits = biased >= 127 ? biased - 126 : 0;
    bytes[top] = static_cast<uint8_t>((top >> 7) + (finite ? 7 + MoreDigits(wholeBits) : 0));
  }
  return bytes;
}();

uint32_t LoadKey(const uint8_t* bytes) {
  uint32_t key;
  std::memcpy(&key, bytes, 4);
  return key;
}

// The digits past the shortest of a number by its top byte, by
// NumberDigits: none, an int's (a text's count is one too), a float's (a
// pair's first float).
constexpr std::array<uint8_t, 3 * 256> kDigits = [] {
  std::array<uint8_t, 3 * 256> digits{};
  for (size_t top = 0; top < 256; ++top) {
    digits[256 + top] = kPastIntByTopByte[top];
    digits[512 + top] = kPastFloatByTopByte[top];
  }
  return digits;
}();

}  // namespace

CodeWalk StartCodeWalk(const uint8_t* data, size_t keyOffset) {
  CodeWalk walk;
  walk.data = data;
  walk.end = keyOffset;
  return walk;
}

size_t WalkSome(CodeWalk& walk, uint32_t* keys) {
  const uint8_t* const data = walk.data;
  size_t at = walk.at;
  const size_t stop = std::min(walk.end, at + kWalkStep);
  LayoutState state = walk.state;
  uint32_t* key = keys;
  uint64_t least = 0;
  // Tokens of every kind come in any order: what each adds is taken without
  // a branch on its kind, but for the few kinds that take more.
  while (at < stop) {
    const Token& row = kTokens[data[at]];
    least += row.leastBytes + (state.tabs & (0u - row.isNewline)) + (state.bar & (0u - row.isName)) +
             kDigits[static_cast<size_t>(row.digits) * 256 + data[at + 4]];
    *key = LoadKey(data + at + 1);
    key += row.isName;
    // Before the step: the tabs of "endcase" are those of the state before it.
    if (row.kind >= kPair) {
      if (row.kind == kPair) least += kPastFloatByTopByte[data[at + 8]];
      if (row.kind == kEndcase && EndcaseBreaksLine(data, at)) least += 2 + EndcaseTabs(state);
    }
    const size_t length = StepToken(state, row, data, at);
    if (row.kind == kText) least += length - row.length - 1;
    at += length;
  }
  walk.at = at;
  walk.state = state;
  walk.leastBytes += least;
  return static_cast<size_t>(key - keys);
}
