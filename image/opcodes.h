// The opcodes of a compiled script's code section: one byte per token, named
// by what the decompiler writes for it. A byte value without a name here is no token:
// it writes nothing and takes one byte. The token table, the reference
// reading, the benchmark's generator, the example's maker and the page's
// keywords all take their opcodes from this list; the decompiler and the
// loader's walk of the code section take the tokens' lengths from here too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace op {

enum Opcode : uint8_t {
  kNewline = 1,        // a line break and its indentation, then ":: "
  kOpenBracket = 3,    // "["
  kCloseBracket = 4,   // "]"
  kOpenBrace = 5,      // "{"
  kCloseBrace = 6,     // "}"
  kAssign = 7,         // " = "
  kSemicolon = 9,      // ";"
  kMinus = 10,         // " - "
  kPlus = 11,          // " + "
  kDivide = 12,        // " / "
  kTimes = 13,         // " * "
  kOpenParen = 14,     // "("
  kCloseParen = 15,    // ") "
  kLess = 18,          // " < "
  kGreater = 20,       // " > "
  kName = 22,          // a 4-byte key, written as its name from the value table
  kInt = 23,           // a 32-bit integer
  kFloat = 26,         // a 32-bit float
  kText = 27,          // a 32-bit count, then bytes up to a 0x00
  kOtherText = 28,     // the same, written alike
  kPair = 31,          // two 32-bit floats
  kDo = 32,            // "do"
  kWhile = 33,         // "while"
  kBreak = 34,         // "break"
  kFunction = 35,      // "function "
  kEndfunction = 36,   // "endfunction"
  kEndif = 40,         // "endif"
  kReturn = 41,        // "return"
  kIsnull = 44,        // " isnull "
  kGlobal = 45,        // "#GLOBAL#"
  kAnd = 51,           // "AND "
  kNot = 57,           // "NOT "
  kSwitch = 60,        // "switch "
  kEndswitch = 61,     // "endswitch"
  kCase = 62,          // "case ", then 3 bytes skipped
  kDefault = 63,       // "default ", then 3 bytes skipped
  kDot = 66,           // "."
  kIf = 71,            // "if ", then 2 bytes skipped
  kElse = 72,          // "else", then 2 bytes skipped
  kEndcase = 73,       // "endcase", and the byte after it
};

// How many bytes each token takes, its opcode included: 1 for a byte that is
// no token. "case ", "default ", "if " and "else" take bytes they never
// read, "endcase" the byte after it; a text token (kText, kOtherText) runs on
// after its count through the 0x00 that ends its text (TokenLength).
constexpr std::array<uint8_t, 256> kTokenLengths = [] {
  std::array<uint8_t, 256> lengths{};
  lengths.fill(1);
  lengths[kName] = lengths[kInt] = lengths[kFloat] = 5;
  lengths[kText] = lengths[kOtherText] = 5;
  lengths[kPair] = 9;
  lengths[kCase] = lengths[kDefault] = 4;
  lengths[kIf] = lengths[kElse] = 3;
  lengths[kEndcase] = 2;
  return lengths;
}();

constexpr bool IsText(uint8_t opcode) { return opcode == kText || opcode == kOtherText; }

// A text token's bytes after its count, the 0x00 that ends it included.
// data must end with a 0x00 (a loaded image does): a text without one ends
// there.
inline size_t TextBytes(const uint8_t* data, size_t token) {
  return std::strlen(reinterpret_cast<const char*>(data + token + 5)) + 1;
}

// The length of the token at `token`, as the decompiler walks the code section.
inline size_t TokenLength(const uint8_t* data, size_t token) {
  const uint8_t opcode = data[token];
  return kTokenLengths[opcode] + (IsText(opcode) ? TextBytes(data, token) : 0);
}

// The byte that starts each value-table entry. The code section ends with a
// newline token, so the first kNewline, kEntryMarker pair marks the table.
constexpr uint8_t kEntryMarker = 0x2B;

}  // namespace op
