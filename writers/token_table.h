// The code section's opcodes, one row each: what the token writes, how many
// bytes it takes (the opcode included) and how it changes the layout state.
// Opcodes without a row write nothing and take one byte.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// The layout state of one pass. Depths are 16-bit and wrap; a depth at or
// below zero indents nothing.
struct DecompileState {
  uint8_t flags = 0;
  int16_t braceDepth = 0;
  int16_t bracketDepth = 0;
  int16_t ifDepth = 0;
};

enum Flag : uint8_t {
  kInFunction = 1,
  kInSwitch = 2,
  kInCase = 4,
  kInDo = 8,
  kAfterName = 16,
};

// How a token is written. kFixed writes the row's text; the others have a
// small function each in the decompiler.
enum class TokenKind : uint8_t { kFixed, kNewline, kName, kInt, kFloat, kPair, kText, kEndcase };

struct StateChange {
  uint8_t sets = 0;
  uint8_t clears = 0;
  int16_t DecompileState::*depth = nullptr;
  int16_t delta = 0;
};

constexpr StateChange kNone{};
constexpr StateChange Sets(uint8_t flags) { return {flags, 0}; }
constexpr StateChange Clears(uint8_t flags) { return {0, flags}; }
constexpr StateChange Raises(int16_t DecompileState::*depth) { return {0, 0, depth, +1}; }
constexpr StateChange Lowers(int16_t DecompileState::*depth) { return {0, 0, depth, -1}; }

struct Token {
  TokenKind kind = TokenKind::kFixed;
  std::string_view text = "";  // never a null view: its bytes go to memcpy even when empty
  uint8_t length = 1;  // kText: up to its 0x00 instead
  StateChange change;
};

struct TokenRow {
  uint8_t opcode;
  Token token;
};

using enum TokenKind;
constexpr auto kBrace = &DecompileState::braceDepth;
constexpr auto kBracket = &DecompileState::bracketDepth;
constexpr auto kIf = &DecompileState::ifDepth;

// "case ", "default ", "if " and "else" skip their operand bytes unread.
// "endcase" also takes the byte after it; it clears afterName itself, and only
// when it breaks the line.
constexpr TokenRow kTokenRows[] = {
    // op   kind       writes            len  state change
    {1,  {kNewline, "",               1, Clears(kAfterName)}},
    {3,  {kFixed,   "[",              1, Raises(kBracket)}},
    {4,  {kFixed,   "]",              1, Lowers(kBracket)}},
    {5,  {kFixed,   "{",              1, Raises(kBrace)}},
    {6,  {kFixed,   "}",              1, Lowers(kBrace)}},
    {7,  {kFixed,   " = ",            1, Clears(kAfterName)}},
    {9,  {kFixed,   ";",              1, Clears(kAfterName)}},
    {10, {kFixed,   " - ",            1, Clears(kAfterName)}},
    {11, {kFixed,   " + ",            1, Clears(kAfterName)}},
    {12, {kFixed,   " / ",            1, Clears(kAfterName)}},
    {13, {kFixed,   " * ",            1, Clears(kAfterName)}},
    {14, {kFixed,   "(",              1, kNone}},
    {15, {kFixed,   ") ",             1, kNone}},
    {18, {kFixed,   " < ",            1, Clears(kAfterName)}},
    {20, {kFixed,   " > ",            1, Clears(kAfterName)}},
    {22, {kName,    "",               5, Sets(kAfterName)}},
    {23, {kInt,     "",               5, kNone}},
    {26, {kFloat,   "",               5, kNone}},
    {27, {kText,    "",               0, kNone}},
    {28, {kText,    "",               0, kNone}},
    {31, {kPair,    "",               9, kNone}},
    {32, {kFixed,   "do",             1, Sets(kInDo)}},
    {33, {kFixed,   "while",          1, Clears(kInDo)}},
    {34, {kFixed,   "break",          1, kNone}},
    {35, {kFixed,   "function ",      1, Sets(kInFunction)}},
    {36, {kFixed,   "endfunction",    1, Clears(kInFunction)}},
    {40, {kFixed,   "endif",          1, Lowers(kIf)}},
    {41, {kFixed,   "return",         1, kNone}},
    {44, {kFixed,   " isnull ",       1, Clears(kAfterName)}},
    {45, {kFixed,   "#GLOBAL#",       1, kNone}},
    {51, {kFixed,   "AND ",           1, Clears(kAfterName)}},
    {57, {kFixed,   "NOT ",           1, Clears(kAfterName)}},
    {60, {kFixed,   "switch ",        1, Sets(kInSwitch)}},
    {61, {kFixed,   "endswitch",      1, Clears(kInSwitch | kInCase)}},
    {62, {kFixed,   "case ",          4, Sets(kInCase)}},
    {63, {kFixed,   "default ",       4, Sets(kInCase)}},
    {66, {kFixed,   ".",              1, kNone}},
    {71, {kFixed,   "if ",            3, Raises(kIf)}},
    {72, {kFixed,   "else",           3, kNone}},
    {73, {kEndcase, "endcase",        2, Clears(kInCase)}},
};

constexpr std::array<Token, 256> BuildTokenTable() {
  std::array<Token, 256> table{};
  for (const TokenRow& row : kTokenRows) table[row.opcode] = row.token;
  return table;
}

constexpr std::array<Token, 256> kTokens = BuildTokenTable();

constexpr bool EveryTextHasBytes() {
  for (const Token& token : kTokens) {
    if (token.text.data() == nullptr) return false;
  }
  return true;
}
static_assert(EveryTextHasBytes(), "a token's text is a null view");
