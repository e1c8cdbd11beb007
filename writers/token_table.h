// The code section's opcodes, one row each: what the token writes, how many
// bytes it takes (the opcode included) and how it changes the layout state.
// Opcodes without a row write nothing and take one byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// The layout state of one pass. Depths are 16-bit and wrap; a depth at or
// below zero indents nothing.
struct DecompileState {
  uint8_t flags = 0;
  int16_t braceDepth = 0;
  int16_t bracketDepth = 0;
  int16_t ifDepth = 0;
  int16_t noDepth = 0;     // what tokens that change no depth add their 0 to
  uint32_t depthTabs = 0;  // the three depths where positive, summed as they change
};

enum Flag : uint8_t {
  kInFunction = 1,
  kInSwitch = 2,
  kInCase = 4,
  kInDo = 8,
  kAfterName = 16,
};

// How a token is written. kFixed writes the row's text; the others have a
// small function each in the decompiler. The first three are the common ones
// (kFirstOther marks the end of them): the pass writes those without telling
// them apart by a branch.
enum class TokenKind : uint8_t { kFixed, kNewline, kName, kInt, kFloat, kPair, kText, kEndcase };
constexpr TokenKind kFirstOther = TokenKind::kInt;

// A depth, by its offset in the state.
constexpr uint8_t kBrace = offsetof(DecompileState, braceDepth);
constexpr uint8_t kBracket = offsetof(DecompileState, bracketDepth);
constexpr uint8_t kIf = offsetof(DecompileState, ifDepth);
constexpr uint8_t kNoDepth = offsetof(DecompileState, noDepth);

struct StateChange {
  uint8_t sets = 0;
  uint8_t clears = 0;
  uint8_t depth = kNoDepth;
  int16_t delta = 0;
};

constexpr StateChange kNone{};
constexpr StateChange Sets(uint8_t flags) { return {flags, 0}; }
constexpr StateChange Clears(uint8_t flags) { return {0, flags}; }
constexpr StateChange Raises(uint8_t depth) { return {0, 0, depth, +1}; }
constexpr StateChange Lowers(uint8_t depth) { return {0, 0, depth, -1}; }

struct TokenRow {
  uint8_t opcode;
  TokenKind kind;
  std::string_view text;
  uint8_t length;  // kText: up to its 0x00 instead
  StateChange change;
};

// A row as the printer uses it, in 32 bytes: the text padded to 24 so that it
// is copied in one fixed-size move, and the state change as a mask of the
// flags to keep, the flags to set, and the depth to change by its offset in
// the state (noDepth when none changes).
struct Token {
  char text[24] = {};
  TokenKind kind = TokenKind::kFixed;
  uint8_t length = 1;
  uint8_t textLength = 0;
  uint8_t keeps = 0xFF;
  uint8_t sets = 0;
  uint8_t depthOffset = kNoDepth;
  int16_t delta = 0;
};
static_assert(sizeof(Token) <= 32);

// What looking ahead needs of an opcode, in one byte: the token's length, 0
// for a text (its length comes from its 0x00), and kAheadName for a name.
constexpr uint8_t kAheadName = 0x80;

using enum TokenKind;

// "case ", "default ", "if " and "else" skip their operand bytes unread.
// "endcase" also takes the byte after it; it clears afterName itself, and only
// when it breaks the line.
constexpr TokenRow kTokenRows[] = {
    // op  kind      writes            len  state change
    {1,  kNewline, "",               1, Clears(kAfterName)},
    {3,  kFixed,   "[",              1, Raises(kBracket)},
    {4,  kFixed,   "]",              1, Lowers(kBracket)},
    {5,  kFixed,   "{",              1, Raises(kBrace)},
    {6,  kFixed,   "}",              1, Lowers(kBrace)},
    {7,  kFixed,   " = ",            1, Clears(kAfterName)},
    {9,  kFixed,   ";",              1, Clears(kAfterName)},
    {10, kFixed,   " - ",            1, Clears(kAfterName)},
    {11, kFixed,   " + ",            1, Clears(kAfterName)},
    {12, kFixed,   " / ",            1, Clears(kAfterName)},
    {13, kFixed,   " * ",            1, Clears(kAfterName)},
    {14, kFixed,   "(",              1, kNone},
    {15, kFixed,   ") ",             1, kNone},
    {18, kFixed,   " < ",            1, Clears(kAfterName)},
    {20, kFixed,   " > ",            1, Clears(kAfterName)},
    {22, kName,    "",               5, Sets(kAfterName)},
    {23, kInt,     "",               5, kNone},
    {26, kFloat,   "",               5, kNone},
    {27, kText,    "",               0, kNone},
    {28, kText,    "",               0, kNone},
    {31, kPair,    "",               9, kNone},
    {32, kFixed,   "do",             1, Sets(kInDo)},
    {33, kFixed,   "while",          1, Clears(kInDo)},
    {34, kFixed,   "break",          1, kNone},
    {35, kFixed,   "function ",      1, Sets(kInFunction)},
    {36, kFixed,   "endfunction",    1, Clears(kInFunction)},
    {40, kFixed,   "endif",          1, Lowers(kIf)},
    {41, kFixed,   "return",         1, kNone},
    {44, kFixed,   " isnull ",       1, Clears(kAfterName)},
    {45, kFixed,   "#GLOBAL#",       1, kNone},
    {51, kFixed,   "AND ",           1, Clears(kAfterName)},
    {57, kFixed,   "NOT ",           1, Clears(kAfterName)},
    {60, kFixed,   "switch ",        1, Sets(kInSwitch)},
    {61, kFixed,   "endswitch",      1, Clears(kInSwitch | kInCase)},
    {62, kFixed,   "case ",          4, Sets(kInCase)},
    {63, kFixed,   "default ",       4, Sets(kInCase)},
    {66, kFixed,   ".",              1, kNone},
    {71, kFixed,   "if ",            3, Raises(kIf)},
    {72, kFixed,   "else",           3, kNone},
    {73, kEndcase, "endcase",        2, Clears(kInCase)},
};

constexpr std::array<Token, 256> BuildTokenTable() {
  std::array<Token, 256> table{};
  for (const TokenRow& row : kTokenRows) {
    Token& token = table[row.opcode];
    token.kind = row.kind;
    token.length = row.length;
    token.textLength = static_cast<uint8_t>(row.text.size());
    for (size_t i = 0; i < row.text.size() && i < sizeof token.text; ++i) token.text[i] = row.text[i];
    token.keeps = static_cast<uint8_t>(~row.change.clears);
    token.sets = row.change.sets;
    token.depthOffset = row.change.depth;
    token.delta = row.change.delta;
  }
  return table;
}

constexpr bool TextsFit() {
  for (const TokenRow& row : kTokenRows) {
    if (row.text.size() > sizeof Token::text) return false;
  }
  return true;
}
static_assert(TextsFit(), "token texts are copied in fixed-size moves");

constexpr std::array<Token, 256> kTokens = BuildTokenTable();

constexpr std::array<uint8_t, 256> BuildAheadTable() {
  std::array<uint8_t, 256> table{};
  for (size_t op = 0; op < 256; ++op) {
    const Token& token = kTokens[op];
    table[op] = static_cast<uint8_t>((token.kind == TokenKind::kText ? 0 : token.length) |
                                     (token.kind == TokenKind::kName ? kAheadName : 0));
  }
  return table;
}

constexpr std::array<uint8_t, 256> kAhead = BuildAheadTable();
