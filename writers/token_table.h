// The code section's tokens, one row per opcode: what the token writes, how
// many bytes it takes (the opcode included) and how it changes the layout
// state. Opcodes without a row write nothing and take one byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "image/opcodes.h"

enum Flag : uint8_t {
  kInFunction = 1,
  kInSwitch = 2,
  kInCase = 4,
  kInDo = 8,
  kAfterName = 16,
};

// The depths of the layout state, by their place in DecompileState::depths;
// kNoDepth marks the tokens that change none.
enum Depth : uint8_t { kBrace, kBracket, kIf, kNoDepth };

// The layout state of one pass. Depths are 16-bit and wrap; a depth at or
// below zero indents nothing. depthTabs is the sum of the positive depths,
// kept as they change.
struct DecompileState {
  uint8_t flags = 0;
  int16_t depths[kNoDepth] = {};
  uint32_t depthTabs = 0;
};

// How a token is written: kFixed writes the row's text; the others have a
// small function each in the decompiler.
enum class TokenKind : uint8_t { kFixed, kNewline, kName, kInt, kFloat, kPair, kText, kEndcase };

struct StateChange {
  uint8_t sets = 0;
  uint8_t clears = 0;
  Depth depth = kNoDepth;
  int8_t delta = 0;
};

constexpr StateChange kNone{};
constexpr StateChange Sets(uint8_t flags) { return {flags, 0}; }
constexpr StateChange Clears(uint8_t flags) { return {0, flags}; }
constexpr StateChange Raises(Depth depth) { return {0, 0, depth, +1}; }
constexpr StateChange Lowers(Depth depth) { return {0, 0, depth, -1}; }

struct TokenRow {
  op::Opcode opcode;
  TokenKind kind;
  std::string_view text;
  uint8_t length;  // a text runs on up to its 0x00
  StateChange change;
};

using enum TokenKind;

// "case ", "default ", "if " and "else" skip their operand bytes unread.
// "endcase" also takes the byte after it; it clears afterName itself, and only
// when it breaks the line.
constexpr TokenRow kTokenRows[] = {
    // A line break with the indentation of the blocks open, then ":: ".
    {op::kNewline,       kNewline, "",             1, Clears(kAfterName)},
    // A name, and the values written as they are stored.
    {op::kName,          kName,    "",             5, Sets(kAfterName)},
    {op::kInt,           kInt,     "",             5, kNone},
    {op::kFloat,         kFloat,   "",             5, kNone},
    {op::kPair,          kPair,    "",             9, kNone},
    {op::kText,          kText,    "",             5, kNone},
    {op::kOtherText,     kText,    "",             5, kNone},
    // Brackets: each pair indents the lines inside it.
    {op::kOpenBracket,   kFixed,   "[",            1, Raises(kBracket)},
    {op::kCloseBracket,  kFixed,   "]",            1, Lowers(kBracket)},
    {op::kOpenBrace,     kFixed,   "{",            1, Raises(kBrace)},
    {op::kCloseBrace,    kFixed,   "}",            1, Lowers(kBrace)},
    {op::kOpenParen,     kFixed,   "(",            1, kNone},
    {op::kCloseParen,    kFixed,   ") ",           1, kNone},
    // Operators: each ends a list of names.
    {op::kAssign,        kFixed,   " = ",          1, Clears(kAfterName)},
    {op::kSemicolon,     kFixed,   ";",            1, Clears(kAfterName)},
    {op::kMinus,         kFixed,   " - ",          1, Clears(kAfterName)},
    {op::kPlus,          kFixed,   " + ",          1, Clears(kAfterName)},
    {op::kDivide,        kFixed,   " / ",          1, Clears(kAfterName)},
    {op::kTimes,         kFixed,   " * ",          1, Clears(kAfterName)},
    {op::kLess,          kFixed,   " < ",          1, Clears(kAfterName)},
    {op::kGreater,       kFixed,   " > ",          1, Clears(kAfterName)},
    {op::kIsnull,        kFixed,   " isnull ",     1, Clears(kAfterName)},
    {op::kAnd,           kFixed,   "AND ",         1, Clears(kAfterName)},
    {op::kNot,           kFixed,   "NOT ",         1, Clears(kAfterName)},
    // Blocks: the keyword that opens one sets its flag or raises its depth,
    // the one that closes it clears or lowers it.
    {op::kFunction,      kFixed,   "function ",    1, Sets(kInFunction)},
    {op::kEndfunction,   kFixed,   "endfunction",  1, Clears(kInFunction)},
    {op::kIf,            kFixed,   "if ",          3, Raises(kIf)},
    {op::kElse,          kFixed,   "else",         3, kNone},
    {op::kEndif,         kFixed,   "endif",        1, Lowers(kIf)},
    {op::kDo,            kFixed,   "do",           1, Sets(kInDo)},
    {op::kWhile,         kFixed,   "while",        1, Clears(kInDo)},
    {op::kSwitch,        kFixed,   "switch ",      1, Sets(kInSwitch)},
    {op::kEndswitch,     kFixed,   "endswitch",    1, Clears(kInSwitch | kInCase)},
    {op::kCase,          kFixed,   "case ",        4, Sets(kInCase)},
    {op::kDefault,       kFixed,   "default ",     4, Sets(kInCase)},
    {op::kEndcase,       kEndcase, "endcase",      2, Clears(kInCase)},
    // The rest change nothing.
    {op::kBreak,         kFixed,   "break",        1, kNone},
    {op::kReturn,        kFixed,   "return",       1, kNone},
    {op::kGlobal,        kFixed,   "#GLOBAL#",     1, kNone},
    {op::kDot,           kFixed,   ".",            1, kNone},
};

// A row as the printer uses it, in 32 bytes: the text padded to 24 bytes, so
// that it is copied in one fixed-size move like a name, and the state change as
// the flags to keep and to set and the depth to change. A row never straddles
// two cache lines.
struct alignas(32) Token {
  char text[24] = {};
  TokenKind kind = kFixed;
  uint8_t length = 1;
  uint8_t textLength = 0;
  uint8_t keeps = 0xFF;
  uint8_t sets = 0;
  Depth depth = kNoDepth;
  int8_t delta = 0;
};

constexpr std::array<Token, 256> BuildTokenTable() {
  std::array<Token, 256> table{};
  for (const TokenRow& row : kTokenRows) {
    Token& token = table[row.opcode];
    for (size_t i = 0; i < row.text.size(); ++i) token.text[i] = row.text[i];
    token.kind = row.kind;
    token.length = row.length;
    token.textLength = static_cast<uint8_t>(row.text.size());
    token.keeps = static_cast<uint8_t>(~row.change.clears);
    token.sets = row.change.sets;
    token.depth = row.change.depth;
    token.delta = row.change.delta;
  }
  return table;
}

static_assert(sizeof(Token) == 32);

constexpr std::array<Token, 256> kTokens = BuildTokenTable();
