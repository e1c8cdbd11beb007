// Writes hello.b, a small compiled Vorn script, token by token. It holds
//
//   function Main(x)
//   {
//       x = 258;
//       Print("Hello, Vorn!");
//   }
//   endfunction
//
// as a code section of tokens (one opcode byte each, some with operands),
// then the value table that names the keys 10203040 (Main), AABBCCDD (x) and
// 5052544E (Print).
//
//   make_hello OUTPUT
#include <cstdint>
#include <cstdio>
#include <string>

#include "image/tokens.h"

namespace {

using Bytes = std::string;

const Bytes kMain = "\x10\x20\x30\x40";
const Bytes kX = "\xAA\xBB\xCC\xDD";
const Bytes kPrint = "\x50\x52\x54\x4E";

Bytes Op(op::Opcode opcode) { return Bytes(1, static_cast<char>(opcode)); }

Bytes Le32(uint32_t value) {
  Bytes bytes;
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>(value >> (8 * i) & 0xFF);
  return bytes;
}

Bytes Name(const Bytes& key) { return Op(op::kName) + key; }
Bytes Int(int32_t value) { return Op(op::kInt) + Le32(static_cast<uint32_t>(value)); }
// A text's count is its length; the text ends with a 0x00.
Bytes Text(const Bytes& text) { return Op(op::kText) + Le32(static_cast<uint32_t>(text.size())) + text + '\0'; }
Bytes Entry(const Bytes& key, const Bytes& name) { return Bytes(1, op::kEntryMarker) + key + name + '\0'; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_hello OUTPUT\n");
    return 2;
  }
  const Bytes code =
      Op(op::kFunction) + Name(kMain) + Op(op::kOpenParen) + Name(kX) + Op(op::kCloseParen) + Op(op::kNewline) +
      Op(op::kOpenBrace) + Op(op::kNewline) +
      Name(kX) + Op(op::kAssign) + Int(258) + Op(op::kSemicolon) + Op(op::kNewline) +
      Name(kPrint) + Op(op::kOpenParen) + Text("Hello, Vorn!") + Op(op::kCloseParen) + Op(op::kSemicolon) +
      Op(op::kNewline) +
      Op(op::kCloseBrace) + Op(op::kNewline) +
      Op(op::kEndfunction) + Op(op::kNewline);
  const Bytes table = Entry(kMain, "Main") + Entry(kX, "x") + Entry(kPrint, "Print");
  std::FILE* out = std::fopen(argv[1], "wb");
  const Bytes script = code + table;
  if (out == nullptr || std::fwrite(script.data(), 1, script.size(), out) != script.size() || std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
