// The layout of the source text: one row per opcode, what the token writes
// and how it changes the layout state (which sets the indentation of each
// line); how many bytes it takes comes from op::kTokenLengths. Opcodes
// without a row write nothing and take one byte. The decompiler writes by
// it; the loader's walk of the code section follows the same state to know,
// before anything is written, how long the source text will be at least.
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

// The depths of the layout state, by their place in LayoutState::depths;
// kNoDepth marks the tokens that change none.
enum Depth : uint8_t { kBrace, kBracket, kIf, kNoDepth };

// The layout state of one pass. Depths are 16-bit and wrap; a depth at or
// below zero indents nothing. depthTabs is the sum of the positive depths,
// kept as they change.
struct LayoutState {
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
  StateChange change;
};

using enum TokenKind;

// "endcase" clears afterName itself, and only when it breaks the line.
constexpr TokenRow kTokenRows[] = {
    // A line break with the indentation of the blocks open, then ":: ".
    {op::kNewline,       kNewline, "",             Clears(kAfterName)},
    // A name, and the values written as they are stored.
    {op::kName,          kName,    "",             Sets(kAfterName)},
    {op::kInt,           kInt,     "",             kNone},
    {op::kFloat,         kFloat,   "",             kNone},
    {op::kPair,          kPair,    "",             kNone},
    {op::kText,          kText,    "",             kNone},
    {op::kOtherText,     kText,    "",             kNone},
    // Brackets: each pair indents the lines inside it.
    {op::kOpenBracket,   kFixed,   "[",            Raises(kBracket)},
    {op::kCloseBracket,  kFixed,   "]",            Lowers(kBracket)},
    {op::kOpenBrace,     kFixed,   "{",            Raises(kBrace)},
    {op::kCloseBrace,    kFixed,   "}",            Lowers(kBrace)},
    {op::kOpenParen,     kFixed,   "(",            kNone},
    {op::kCloseParen,    kFixed,   ") ",           kNone},
    // Operators: each ends a list of names.
    {op::kAssign,        kFixed,   " = ",          Clears(kAfterName)},
    {op::kSemicolon,     kFixed,   ";",            Clears(kAfterName)},
    {op::kMinus,         kFixed,   " - ",          Clears(kAfterName)},
    {op::kPlus,          kFixed,   " + ",          Clears(kAfterName)},
    {op::kDivide,        kFixed,   " / ",          Clears(kAfterName)},
    {op::kTimes,         kFixed,   " * ",          Clears(kAfterName)},
    {op::kLess,          kFixed,   " < ",          Clears(kAfterName)},
    {op::kGreater,       kFixed,   " > ",          Clears(kAfterName)},
    {op::kIsnull,        kFixed,   " isnull ",     Clears(kAfterName)},
    {op::kAnd,           kFixed,   "AND ",         Clears(kAfterName)},
    {op::kNot,           kFixed,   "NOT ",         Clears(kAfterName)},
    // Blocks: the keyword that opens one sets its flag or raises its depth,
    // the one that closes it clears or lowers it.
    {op::kFunction,      kFixed,   "function ",    Sets(kInFunction)},
    {op::kEndfunction,   kFixed,   "endfunction",  Clears(kInFunction)},
    {op::kIf,            kFixed,   "if ",          Raises(kIf)},
    {op::kElse,          kFixed,   "else",         kNone},
    {op::kEndif,         kFixed,   "endif",        Lowers(kIf)},
    {op::kDo,            kFixed,   "do",           Sets(kInDo)},
    {op::kWhile,         kFixed,   "while",        Clears(kInDo)},
    {op::kSwitch,        kFixed,   "switch ",      Sets(kInSwitch)},
    {op::kEndswitch,     kFixed,   "endswitch",    Clears(kInSwitch | kInCase)},
    {op::kCase,          kFixed,   "case ",        Sets(kInCase)},
    {op::kDefault,       kFixed,   "default ",     Sets(kInCase)},
    {op::kEndcase,       kEndcase, "endcase",      Clears(kInCase)},
    // The rest change nothing.
    {op::kBreak,         kFixed,   "break",        kNone},
    {op::kReturn,        kFixed,   "return",       kNone},
    {op::kGlobal,        kFixed,   "#GLOBAL#",     kNone},
    {op::kDot,           kFixed,   ".",            kNone},
};

// The bytes a token of each kind writes at least, besides the indentation
// of its line break, a name and " | " before it, a number's digits past the
// first and a text's bytes: a line end (CR LF) and ":: "; "#int(" a digit ","
// eight hex digits ")# "; "#float(" and ")# " around the shortest float
// text, "inf"; two of them in "#xy(" ", " ")# "; "#text(" a digit ",\"" and
// "\")# "; "endcase". The decompiler's writers never write less (a test holds
// them to it); the walk that sums them adds what it knows of the rest.
constexpr uint8_t LeastBytesOf(TokenKind kind) {
  switch (kind) {
    case kFixed: return 0;  // the row's text
    case kNewline: return 2 + 3;
    case kName: return 0;
    case kInt: return 5 + 1 + 1 + 8 + 3;
    case kFloat: return 7 + 3 + 3;
    case kPair: return 4 + 3 + 2 + 3 + 3;
    case kText: return 6 + 1 + 2 + 4;
    case kEndcase: return 7;
  }
  return 0;
}

// A row as the printer uses it, in 32 bytes: the text padded to 24 bytes, so
// that it is copied in one fixed-size move like a name, and the state change as
// the flags to keep and to set and the depth to change. A row never straddles
// two cache lines.
struct alignas(32) Token {
  char text[24] = {};
  TokenKind kind = kFixed;
  uint8_t length = 1;      // a text runs on through its 0x00
  uint8_t textLength = 0;
  uint8_t keeps = 0xFF;
  uint8_t sets = 0;
  Depth depth = kNoDepth;
  int8_t delta = 0;
  uint8_t leastBytes = 0;  // the text of a fixed row, LeastBytesOf the others
};

constexpr std::array<Token, 256> BuildTokenTable() {
  std::array<Token, 256> table{};
  for (size_t opcode = 0; opcode < table.size(); ++opcode) table[opcode].length = op::kTokenLengths[opcode];
  for (const TokenRow& row : kTokenRows) {
    Token& token = table[row.opcode];
    for (size_t i = 0; i < row.text.size(); ++i) token.text[i] = row.text[i];
    token.kind = row.kind;
    token.textLength = static_cast<uint8_t>(row.text.size());
    token.leastBytes = row.kind == kFixed ? token.textLength : LeastBytesOf(row.kind);
    token.keeps = static_cast<uint8_t>(~row.change.clears);
    token.sets = row.change.sets;
    token.depth = row.change.depth;
    token.delta = row.change.delta;
  }
  return table;
}

static_assert(sizeof(Token) == 32);

constexpr std::array<Token, 256> kTokens = BuildTokenTable();

// The rows written as texts are the tokens whose length runs on through a 0x00.
static_assert([] {
  for (size_t opcode = 0; opcode < kTokens.size(); ++opcode) {
    if ((kTokens[opcode].kind == kText) != op::IsText(static_cast<uint8_t>(opcode))) return false;
  }
  return true;
}());

// One tab for each of inFunction, inSwitch, inCase and inDo that is set.
inline uint32_t FlagTabs(uint8_t flags) {
  static constexpr uint8_t kTabsOf[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
  static_assert((kInFunction | kInSwitch | kInCase | kInDo) == 0x0F);
  return kTabsOf[flags & 0x0F];
}

// The tabs after the line break of a newline token.
inline uint32_t NewlineTabs(const LayoutState& state) { return FlagTabs(state.flags) + state.depthTabs; }

// "endcase" breaks the line unless a newline token follows it (the byte
// after it, which it takes), indented for the function, the switch and the
// depths only, and ends a list of names.
inline bool EndcaseBreaksLine(const uint8_t* data, size_t token) { return data[token + 1] != op::kNewline; }
inline uint32_t EndcaseTabs(const LayoutState& state) {
  return FlagTabs(state.flags & (kInFunction | kInSwitch)) + state.depthTabs;
}

inline int32_t Positive(int16_t depth) { return depth > 0 ? depth : 0; }

// The state after a token of the row, but for "endcase", which also clears
// afterName when it breaks the line.
inline void Apply(LayoutState& state, const Token& row) {
  state.flags = static_cast<uint8_t>((state.flags & row.keeps) | row.sets);
  if (row.delta == 0) return;
  int16_t& depth = state.depths[row.depth];
  const int16_t before = depth;
  depth = static_cast<int16_t>(before + row.delta);
  state.depthTabs = static_cast<uint32_t>(static_cast<int32_t>(state.depthTabs) + Positive(depth) - Positive(before));
}

// The state after any token: "endcase" also clears afterName when it breaks
// the line.
inline void ApplyToken(LayoutState& state, const Token& row, const uint8_t* data, size_t token) {
  if (row.kind == kEndcase && EndcaseBreaksLine(data, token)) state.flags &= static_cast<uint8_t>(~kAfterName);
  Apply(state, row);
}
