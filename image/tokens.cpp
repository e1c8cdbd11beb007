#include "image/tokens.h"

#include <array>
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

}  // namespace

CodeWalk StartCodeWalk(const uint8_t* data, size_t keyOffset) {
  CodeWalk walk;
  walk.data = data;
  walk.end = keyOffset;
  return walk;
}

// A row as the walk reads it. Most tokens write a fixed text, a line break,
// a name or a number and change nothing but whether a name came last: those
// go without a branch on their kind (in a token soup, which kind comes next
// is a coin toss that a branch would lose half the time). The rest (a block
// keyword or bracket, which changes the indentation, a text, "endcase", a
// pair) take a branch, rare in any script.
struct WalkRow {
  uint8_t length;     // of the others: up to their text
  uint8_t least;      // the row's least bytes
  uint8_t newline;    // 1 for a newline token: it adds its line's tabs
  uint8_t name;       // 1 for a name token
  uint8_t afterName;  // whether a name came last, after it: 0, 1, or 2 for as before
  uint8_t rare;       // the token takes the branch
  uint16_t digits;    // where its number's table of digits starts in kDigits (0: no number)
};

// The digits past the shortest of a number by its top byte: none, an int's,
// a float's.
constexpr std::array<uint8_t, 3 * 256> kDigits = [] {
  std::array<uint8_t, 3 * 256> digits{};
  for (size_t top = 0; top < 256; ++top) {
    digits[256 + top] = kPastIntByTopByte[top];
    digits[512 + top] = kPastFloatByTopByte[top];
  }
  return digits;
}();

constexpr std::array<WalkRow, 256> kWalkRows = [] {
  std::array<WalkRow, 256> rows{};
  for (size_t opcode = 0; opcode < 256; ++opcode) {
    const Token& token = kTokens[opcode];
    WalkRow& row = rows[opcode];
    row.length = token.length;
    row.least = token.leastBytes;
    row.newline = token.kind == kNewline;
    row.name = token.kind == kName;
    const bool clearsName = (token.keeps & kAfterName) == 0;
    const bool setsName = (token.sets & kAfterName) != 0;
    row.afterName = setsName ? 1 : clearsName ? 0 : 2;
    row.digits = token.kind == kInt ? 256 : token.kind == kFloat ? 512 : 0;
    const uint8_t blockFlags = kInFunction | kInSwitch | kInCase | kInDo;
    row.rare = token.delta != 0 || ((token.sets | static_cast<uint8_t>(~token.keeps)) & blockFlags) != 0 ||
               token.kind == kText || token.kind == kEndcase || token.kind == kPair;
  }
  return rows;
}();

size_t WalkToNames(CodeWalk& walk, uint32_t* keys, size_t most) {
  const uint8_t* const data = walk.data;
  const size_t end = walk.end;
  size_t at = walk.at;
  LayoutState state = walk.state;
  // The tabs of a line break now, and whether a name came last (1 or 0),
  // kept apart from the state: they change only at rare tokens and at
  // names and operators.
  uint32_t tabs = NewlineTabs(state);
  uint32_t afterName = (state.flags & kAfterName) != 0;
  uint64_t least = 0;
  size_t names = 0;
  while (at < end && names < most) {
    const WalkRow& row = kWalkRows[data[at]];
    least += row.least + (tabs & (0u - row.newline)) + (3 * afterName & (0u - row.name)) + kDigits[row.digits + data[at + 4]];
    keys[names] = LoadKey(data + at + 1);
    names += row.name;
    afterName = row.afterName == 2 ? afterName : row.afterName;
    size_t length = row.length;
    if (row.rare) {
      const Token& token = kTokens[data[at]];
      state.flags = static_cast<uint8_t>((state.flags & ~kAfterName) | (afterName << 4));
      if (token.kind == kText) least += kPastIntByTopByte[data[at + 4]] + TextBytes(data, at) - 1;
      if (token.kind == kPair) least += kPastFloatByTopByte[data[at + 4]] + kPastFloatByTopByte[data[at + 8]];
      if (token.kind == kEndcase && EndcaseBreaksLine(data, at)) least += 2 + EndcaseTabs(state);
      length = StepToken(state, token, data, at);
      tabs = NewlineTabs(state);
      afterName = (state.flags & kAfterName) != 0;
    }
    at += length;
  }
  walk.at = at;
  walk.state.flags = static_cast<uint8_t>((state.flags & ~kAfterName) | (afterName << 4));
  walk.state.depths[kBrace] = state.depths[kBrace];
  walk.state.depths[kBracket] = state.depths[kBracket];
  walk.state.depths[kIf] = state.depths[kIf];
  walk.state.depthTabs = state.depthTabs;
  walk.leastBytes += least;
  return names;
}
