// The code section's tokens, each in one row of one table: its opcode, how
// many bytes it takes, how it is written and how it changes the layout state
// (the indentation of the lines after it). Everything else is made from this
// table: the opcode names, the lengths, the rows the walks and the decompiler
// go by, the page's keywords and the fuzz dictionary (print_tokens.cpp).
// A byte value without a row is no token: it writes nothing and takes one
// byte. And one step, StepToken, moves every walk of the code section on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// TOKEN(Name, opcode, length, kind, text, state change, least bytes)
//
// length counts the opcode and the bytes the token takes after it: "case ",
// "default ", "if " and "else" skip bytes they never read, "endcase" takes
// the byte after it, and a text runs on after its count through the 0x00 that
// ends it. A fixed token writes its text; the others are written by the
// decompiler's function for their kind. least: the bytes a token of the row
// writes at least, besides the indentation of a line break, a name and the
// " | " before it, a number's digits past the first and a text's bytes (see
// the kinds below).
#define VORN_TOKENS(TOKEN)                                                              \
  /* A line break with the indentation of the blocks open, then ":: ". */              \
  TOKEN(Newline,      1,  1, kNewline, "",            Clears(kAfterName),     2 + 3)   \
  /* A name from the value table, and the values as they are stored. */               \
  TOKEN(Name,         22, 5, kName,    "",            Sets(kAfterName),       0)       \
  TOKEN(Int,          23, 5, kInt,     "",            kNone,                  5 + 1 + 1 + 8 + 3) \
  TOKEN(Float,        26, 5, kFloat,   "",            kNone,                  7 + 3 + 3) \
  TOKEN(Text,         27, 5, kText,    "",            kNone,                  6 + 1 + 2 + 4) \
  TOKEN(OtherText,    28, 5, kText,    "",            kNone,                  6 + 1 + 2 + 4) \
  TOKEN(Pair,         31, 9, kPair,    "",            kNone,                  4 + 3 + 2 + 3 + 3) \
  /* Brackets: each pair indents the lines inside it. */                              \
  TOKEN(OpenBracket,  3,  1, kFixed,   "[",           Raises(kBracket),       1)       \
  TOKEN(CloseBracket, 4,  1, kFixed,   "]",           Lowers(kBracket),       1)       \
  TOKEN(OpenBrace,    5,  1, kFixed,   "{",           Raises(kBrace),         1)       \
  TOKEN(CloseBrace,   6,  1, kFixed,   "}",           Lowers(kBrace),         1)       \
  TOKEN(OpenParen,    14, 1, kFixed,   "(",           kNone,                  1)       \
  TOKEN(CloseParen,   15, 1, kFixed,   ") ",          kNone,                  2)       \
  /* Operators: each ends a list of names. */                                         \
  TOKEN(Assign,       7,  1, kFixed,   " = ",         Clears(kAfterName),     3)       \
  TOKEN(Semicolon,    9,  1, kFixed,   ";",           Clears(kAfterName),     1)       \
  TOKEN(Minus,        10, 1, kFixed,   " - ",         Clears(kAfterName),     3)       \
  TOKEN(Plus,         11, 1, kFixed,   " + ",         Clears(kAfterName),     3)       \
  TOKEN(Divide,       12, 1, kFixed,   " / ",         Clears(kAfterName),     3)       \
  TOKEN(Times,        13, 1, kFixed,   " * ",         Clears(kAfterName),     3)       \
  TOKEN(Less,         18, 1, kFixed,   " < ",         Clears(kAfterName),     3)       \
  TOKEN(Greater,      20, 1, kFixed,   " > ",         Clears(kAfterName),     3)       \
  TOKEN(Isnull,       44, 1, kFixed,   " isnull ",    Clears(kAfterName),     8)       \
  TOKEN(And,          51, 1, kFixed,   "AND ",        Clears(kAfterName),     4)       \
  TOKEN(Not,          57, 1, kFixed,   "NOT ",        Clears(kAfterName),     4)       \
  /* Blocks: the keyword that opens one sets its flag or raises its depth, */         \
  /* the one that closes it clears or lowers it. */                                   \
  TOKEN(Function,     35, 1, kFixed,   "function ",   Sets(kInFunction),      9)       \
  TOKEN(Endfunction,  36, 1, kFixed,   "endfunction", Clears(kInFunction),    11)      \
  TOKEN(If,           71, 3, kFixed,   "if ",         Raises(kIf),            3)       \
  TOKEN(Else,         72, 3, kFixed,   "else",        kNone,                  4)       \
  TOKEN(Endif,        40, 1, kFixed,   "endif",       Lowers(kIf),            5)       \
  TOKEN(Do,           32, 1, kFixed,   "do",          Sets(kInDo),            2)       \
  TOKEN(While,        33, 1, kFixed,   "while",       Clears(kInDo),          5)       \
  TOKEN(Switch,       60, 1, kFixed,   "switch ",     Sets(kInSwitch),        7)       \
  TOKEN(Endswitch,    61, 1, kFixed,   "endswitch",   Clears(kInSwitch | kInCase), 9)  \
  TOKEN(Case,         62, 4, kFixed,   "case ",       Sets(kInCase),          5)       \
  TOKEN(Default,      63, 4, kFixed,   "default ",    Sets(kInCase),          8)       \
  /* "endcase" also breaks the line, unless a line break follows (see */              \
  /* EndcaseBreaksLine), and then ends a list of names. */                            \
  TOKEN(Endcase,      73, 2, kEndcase, "endcase",     Clears(kInCase),        7)       \
  /* The rest change nothing. */                                                      \
  TOKEN(Break,        34, 1, kFixed,   "break",       kNone,                  5)       \
  TOKEN(Return,       41, 1, kFixed,   "return",      kNone,                  6)       \
  TOKEN(Global,       45, 1, kFixed,   "#GLOBAL#",    kNone,                  8)       \
  TOKEN(Dot,          66, 1, kFixed,   ".",           kNone,                  1)

// How a token is written. kFixed writes its row's text. The least bytes of
// the others: kNewline a line end (CR LF) and ":: "; kInt "#int(" a digit ","
// eight hex digits ")# "; kFloat "#float(" and ")# " around the shortest
// float text, "inf"; kPair two of those in "#xy(" ", " ")# "; kText "#text("
// a digit ",\"" and "\")# "; kEndcase "endcase". The decompiler never writes
// less (a test holds it to that).
enum class TokenKind : uint8_t { kFixed, kNewline, kName, kInt, kFloat, kPair, kText, kEndcase };
using enum TokenKind;

// The flags of the layout state.
enum Flag : uint8_t {
  kInFunction = 1,
  kInSwitch = 2,
  kInCase = 4,
  kInDo = 8,
  kAfterName = 16,  // a name just written: the next one takes " | " first
};

// The depths of the layout state, by their place in LayoutState::depths;
// kNoDepth marks the tokens that change none.
enum Depth : uint8_t { kBrace, kBracket, kIf, kNoDepth };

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

namespace op {

#define VORN_OPCODE(name, opcode, ...) k##name = opcode,
enum Opcode : uint8_t { VORN_TOKENS(VORN_OPCODE) };
#undef VORN_OPCODE

// The byte that starts each value-table entry. The code section ends with a
// newline token, so the first kNewline, kEntryMarker pair marks the table.
constexpr uint8_t kEntryMarker = 0x2B;

}  // namespace op

// A row as the table states it.
struct TokenRow {
  std::string_view name;
  op::Opcode opcode;
  uint8_t length;
  TokenKind kind;
  std::string_view text;
  StateChange change;
  uint8_t leastBytes;
};

#define VORN_ROW(name, opcode, length, kind, text, change, least) \
  TokenRow{#name, op::k##name, length, kind, text, change, least},
constexpr TokenRow kTokenRows[] = {VORN_TOKENS(VORN_ROW)};
#undef VORN_ROW

// How a number's text takes more than its shortest: which digit table of
// the walk its first number looks up, by its kind.
enum class NumberDigits : uint8_t { kNone, kInt, kFloat };
constexpr NumberDigits DigitsOf(TokenKind kind) {
  return kind == kInt || kind == kText ? NumberDigits::kInt
         : kind == kFloat || kind == kPair ? NumberDigits::kFloat
                                           : NumberDigits::kNone;
}

// The flags of the block a line is in, which indent it.
constexpr uint8_t kBlockFlags = kInFunction | kInSwitch | kInCase | kInDo;

// A row as the walks use it, in 32 bytes: the text padded to 16 bytes, so
// that it is copied in one fixed-size move, and the state change as the
// walks apply it: whether a name came last (bar: 3 for the " | " a name then
// takes, else 0) changes at most tokens and is kept apart; the indentation
// (the block flags and the depths) changes at few, which take the longer
// way (changesLayout). A row never straddles two cache lines.
struct alignas(32) Token {
  char text[16] = {};
  TokenKind kind = kFixed;
  uint8_t length = 1;  // a text runs on through its 0x00
  uint8_t textLength = 0;
  uint8_t keeps = 0xFF;  // block flags
  uint8_t sets = 0;
  Depth depth = kNoDepth;
  int8_t delta = 0;
  uint8_t leastBytes = 0;
  uint8_t barKeeps = 0xFF;  // 0 where the token sets or clears afterName
  uint8_t barSets = 0;      // 3 where it sets it
  bool changesLayout = false;
  NumberDigits digits = NumberDigits::kNone;
  // 1 for a newline token, and for a name token, as numbers: what a walk
  // adds or masks by them is taken without a branch on the kind.
  uint8_t isNewline = 0;
  uint8_t isName = 0;
};
static_assert(sizeof(Token) == 32);

constexpr std::array<Token, 256> BuildTokenTable() {
  std::array<Token, 256> table{};
  for (const TokenRow& row : kTokenRows) {
    Token& token = table[row.opcode];
    for (size_t i = 0; i < row.text.size(); ++i) token.text[i] = row.text[i];
    token.kind = row.kind;
    token.length = row.length;
    token.textLength = static_cast<uint8_t>(row.text.size());
    token.leastBytes = row.leastBytes;
    token.keeps = static_cast<uint8_t>(~row.change.clears | ~kBlockFlags);
    token.sets = row.change.sets & kBlockFlags;
    token.depth = row.change.depth;
    token.delta = row.change.delta;
    const bool namesChange = ((row.change.sets | row.change.clears) & kAfterName) != 0;
    token.barKeeps = namesChange ? 0 : 0xFF;
    token.barSets = (row.change.sets & kAfterName) != 0 ? 3 : 0;
    token.changesLayout =
        row.change.delta != 0 || ((row.change.sets | row.change.clears) & kBlockFlags) != 0 || row.kind == kEndcase;
    token.digits = DigitsOf(row.kind);
    token.isNewline = row.kind == kNewline;
    token.isName = row.kind == kName;
  }
  return table;
}

constexpr std::array<Token, 256> kTokens = BuildTokenTable();

// What the table promises the walks: one row per opcode; a fixed token writes
// its text and no more, which fits the row; only a text runs on past its
// length.
static_assert([] {
  bool seen[256] = {};
  for (const TokenRow& row : kTokenRows) {
    if (seen[row.opcode] || row.opcode == op::kEntryMarker || row.length == 0) return false;
    seen[row.opcode] = true;
    if (row.kind == kFixed && (row.leastBytes != row.text.size() || row.text.size() > 16)) return false;
    if (row.kind != kFixed && row.kind != kEndcase && !row.text.empty()) return false;
  }
  return true;
}());

// One tab for each of inFunction, inSwitch, inCase and inDo that is set.
inline uint32_t FlagTabs(uint8_t flags) {
  static constexpr uint8_t kTabsOf[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
  static_assert(kBlockFlags == 0x0F);
  return kTabsOf[flags & 0x0F];
}

// The layout state of one pass. Depths are 16-bit and wrap; a depth at or
// below zero indents nothing. depthTabs is the sum of the positive depths,
// and tabs those of a line break now, kept as they change. No field is an
// array, so that a walk may keep them all in registers.
struct LayoutState {
  uint32_t bar = 0;    // 3 when a name came last: the next name takes " | " first
  uint32_t tabs = 0;   // FlagTabs(flags) + depthTabs
  uint8_t flags = 0;   // the block flags
  int16_t brace = 0;
  int16_t bracket = 0;
  int16_t ifs = 0;
  uint32_t depthTabs = 0;
};

inline int16_t& DepthIn(LayoutState& state, Depth depth) {
  return depth == kBrace ? state.brace : depth == kBracket ? state.bracket : state.ifs;
}

// The tabs after the line break of a newline token.
inline uint32_t NewlineTabs(const LayoutState& state) { return state.tabs; }

// "endcase" breaks the line unless a newline token follows it (the byte
// after it, which it takes), indented for the function, the switch and the
// depths only, and then ends a list of names.
inline bool EndcaseBreaksLine(const uint8_t* data, size_t token) { return data[token + 1] != op::kNewline; }
inline uint32_t EndcaseTabs(const LayoutState& state) {
  return FlagTabs(state.flags & (kInFunction | kInSwitch)) + state.depthTabs;
}

// A text token's bytes after its count, the 0x00 that ends it included.
// data must end with a 0x00 (a loaded image does): a text without one ends
// there.
inline size_t TextBytes(const uint8_t* data, size_t token) {
  return std::strlen(reinterpret_cast<const char*>(data + token + 5)) + 1;
}

inline int32_t Positive(int16_t depth) { return depth > 0 ? depth : 0; }

// The state after a token that changes the indentation.
inline void ChangeLayout(LayoutState& state, const Token& row, const uint8_t* data, size_t token) {
  if (row.kind == kEndcase && EndcaseBreaksLine(data, token)) state.bar = 0;
  state.flags = static_cast<uint8_t>((state.flags & row.keeps) | row.sets);
  if (row.delta != 0) {
    int16_t& depth = DepthIn(state, row.depth);
    const int16_t before = depth;
    depth = static_cast<int16_t>(before + row.delta);
    state.depthTabs =
        static_cast<uint32_t>(static_cast<int32_t>(state.depthTabs) + Positive(depth) - Positive(before));
  }
  state.tabs = FlagTabs(state.flags) + state.depthTabs;
}

// The layout state after the token at `token`, of the row `row`.
inline void ChangeState(LayoutState& state, const Token& row, const uint8_t* data, size_t token) {
  state.bar = (state.bar & row.barKeeps) | row.barSets;
  if (row.changesLayout) ChangeLayout(state, row, data, token);
}

// The length of the token at `token`: its row's, and a text's bytes.
inline size_t TokenLength(const Token& row, const uint8_t* data, size_t token) {
  return row.kind == kText ? row.length + TextBytes(data, token) : row.length;
}

// The step from one token to the next, which every walk of the code section
// takes after the token at `token` (of the row `row`) is dealt with: the
// layout state after it, and its length.
inline size_t StepToken(LayoutState& state, const Token& row, const uint8_t* data, size_t token) {
  ChangeState(state, row, data, token);
  return TokenLength(row, data, token);
}

// The walk of a code section that the loader takes before anything is
// written: token by token, as the decompiler takes them, it hands out the
// keys of the name tokens in order and sums what the decompiler will write
// at least besides the names
// themselves (the name index counts those): each token's least bytes, the
// indentation of each line break (counted, never written, so that the sum
// costs the same for any depth), " | " between names, a number's sign and
// the digits its most significant byte shows, and a text's bytes. data must
// end with a 0x00 and be readable 8 bytes past the key offset (a loaded
// image is).
struct CodeWalk {
  const uint8_t* data = nullptr;
  size_t end = 0;  // the key offset
  size_t at = 0;   // the next token
  LayoutState state;
  uint64_t leastBytes = 0;
};

CodeWalk StartCodeWalk(const uint8_t* data, size_t keyOffset);

// Walks the tokens that start in the next kWalkStep bytes of the code
// section (or up to its end), and writes the keys of the name tokens among
// them (the four bytes after each opcode, loaded as they lie in memory) to
// keys, which has room for kWalkStep. Returns how many. The walk is over
// when walk.at reaches walk.end.
constexpr size_t kWalkStep = 1024;
size_t WalkSome(CodeWalk& walk, uint32_t* keys);
