// Prints what other parts of the project take from the token table, so that
// no one keeps a copy of it by hand:
//   print_tokens keywords    the words the decompiler writes, for the page's
//                            colours: "opcode word", and " glued" where no
//                            space follows the word, so that a name may
//                            follow in the same run of letters ("returnx")
//   print_tokens dictionary  a libFuzzer dictionary: every token's opcode,
//                            and the byte pairs the format gives a meaning
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "image/tokens.h"

namespace {

// The word a row writes, when its text is one word of letters and spaces
// around it.
std::string_view WordOf(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const std::string_view word = text.substr(first, text.find_last_not_of(' ') + 1 - first);
  for (char c : word) {
    if (!std::isalpha(static_cast<unsigned char>(c))) return {};
  }
  return word;
}

void PrintKeywords() {
  std::puts("# The words the decompiler writes for opcodes: opcode, word, and \"glued\"");
  std::puts("# where no space follows the word. Made from the token table by print_tokens.");
  for (const TokenRow& row : kTokenRows) {
    const std::string_view word = WordOf(row.text);
    if (word.empty()) continue;
    const bool glued = !row.text.ends_with(' ');
    std::printf("%d %.*s%s\n", row.opcode, static_cast<int>(word.size()), word.data(), glued ? " glued" : "");
  }
}

// CamelCase as snake_case: OpenBracket as open_bracket.
std::string SnakeCase(std::string_view name) {
  std::string snake;
  for (char c : name) {
    if (std::isupper(static_cast<unsigned char>(c)) && !snake.empty()) snake += '_';
    snake += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return snake;
}

void PrintEntry(const std::string& name, std::initializer_list<uint8_t> bytes) {
  std::printf("%s=\"", name.c_str());
  for (uint8_t byte : bytes) std::printf("\\x%02X", byte);
  std::puts("\"");
}

void PrintDictionary() {
  std::puts("# libFuzzer dictionary for compiled Vorn scripts, made from the token table by print_tokens.");
  PrintEntry("value_table", {op::kNewline, op::kEntryMarker});
  PrintEntry("entry_marker", {op::kEntryMarker});
  for (const TokenRow& row : kTokenRows) PrintEntry(SnakeCase(row.name), {row.opcode});
  // "endcase" takes the byte after it, and breaks the line unless it is a newline token.
  PrintEntry("endcase_newline", {op::kEndcase, op::kNewline});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "keywords") == 0) {
    PrintKeywords();
  } else if (argc == 2 && std::strcmp(argv[1], "dictionary") == 0) {
    PrintDictionary();
  } else {
    std::fputs("usage: print_tokens keywords|dictionary\n", stderr);
    return 2;
  }
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
