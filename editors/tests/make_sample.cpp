// Writes the script whose outputs the editors' grammar is tested on
// (editors/tests/grammar_test.sh): a line for every keyword the token table
// gives a word, each value form (texts that hold `"`, `)#` and `")#`, one
// over two lines), a key the table lacks, names in a row, a keyword glued
// to the name after it and AND right after a name.
//
//   make_grammar_sample OUTPUT
#include <cctype>
#include <cstdio>
#include <string>

#include "image/tokens.h"
#include "tests/script_bytes.h"

namespace {

const Bytes kX = B({0x10, 0x20, 0x30, 0x40});
const Bytes kY = B({0x11, 0x21, 0x31, 0x41});
const Bytes kUnknown = B({0x0A, 0x1B, 0x2C, 0x3D});

Bytes Op(op::Opcode opcode) { return Bytes(1, static_cast<char>(opcode)); }

// A token of the row, with the bytes it takes after its opcode (zeros).
Bytes TokenOf(const TokenRow& row) { return Op(row.opcode) + Bytes(row.length - 1, '\0'); }

bool IsWord(std::string_view text) {
  bool letters = false;
  for (char c : text) {
    if (c == ' ') continue;
    if (!std::isalpha(static_cast<unsigned char>(c))) return false;
    letters = true;
  }
  return letters;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_grammar_sample OUTPUT\n");
    return 2;
  }
  Bytes code;
  // Each keyword on a line of its own, then a newline token.
  for (const TokenRow& row : kTokenRows) {
    if ((row.kind == kFixed || row.kind == kEndcase) && IsWord(row.text)) code += TokenOf(row) + tok::kNewline;
  }
  code += Op(op::kGlobal) + Op(op::kDot) + tok::Name(kX) + tok::kNewline;
  code += tok::Name(kX) + Op(op::kAssign) + tok::Int(258) + Op(op::kSemicolon) + tok::kNewline;
  code += tok::Name(kX) + Op(op::kAssign) + tok::Float(1.5f) + Op(op::kPlus) + tok::Pair(-2.25f, 8.0f) +
          Op(op::kSemicolon) + tok::kNewline;
  code += tok::Name(kX) + Op(op::kAssign) + tok::Text(5, "plain") + Op(op::kSemicolon) + tok::kNewline;
  code += tok::Name(kX) + Op(op::kAssign) + tok::Text(9, "say \"hi\"") + Op(op::kSemicolon) + tok::kNewline;
  code += tok::Name(kX) + Op(op::kAssign) + tok::Text(4, "a)#b") + Op(op::kSemicolon) + tok::kNewline;
  code += tok::Name(kX) + Op(op::kAssign) + tok::Text(5, "a\")#b") + Op(op::kSemicolon) + tok::kNewline;
  code += tok::Name(kX) + Op(op::kAssign) + tok::Text(9, "two\nlines") + Op(op::kSemicolon) + tok::kNewline;
  code += tok::Name(kUnknown) + Op(op::kOpenParen) + tok::Name(kX) + tok::Name(kY) + Op(op::kCloseParen) +
          tok::kNewline;
  code += Op(op::kReturn) + tok::Name(kY) + Op(op::kSemicolon) + tok::kNewline;
  code += Op(op::kIf) + Bytes(2, '\0') + tok::Name(kX) + Op(op::kAnd) + tok::Name(kY) + tok::kNewline;
  const Bytes table = Entry(kX, "x") + Entry(kY, "y");
  const Bytes script = code + table;
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr || std::fwrite(script.data(), 1, script.size(), out) != script.size() || std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
