// The page shows the words the decompiler writes as keywords, from its own
// list (web/keywords.txt). That list must say what the token table says:
// every word-writing token, its opcode, and whether the word is written
// without a space after it ("glued"), so that a name may follow at once.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "image/layout.h"

namespace {

struct PageKeyword {
  std::string word;
  bool glued;
};

std::map<int, PageKeyword> ReadPageKeywords() {
  std::ifstream file(std::string(RIVO_SOURCE_DIR) + "/web/keywords.txt");
  std::map<int, PageKeyword> keywords;
  for (std::string line; std::getline(file, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    int opcode;
    PageKeyword keyword;
    std::string glued;
    fields >> opcode >> keyword.word >> glued;
    keyword.glued = glued == "glued";
    keywords[opcode] = keyword;
  }
  return keywords;
}

// The rows that write a word of letters: the word, and whether a space follows.
std::map<int, PageKeyword> TableKeywords() {
  std::map<int, PageKeyword> keywords;
  for (const TokenRow& row : kTokenRows) {
    std::string text(row.text);
    const size_t first = text.find_first_not_of(' ');
    const size_t last = text.find_last_not_of(' ');
    if (first == std::string::npos) continue;
    const std::string word = text.substr(first, last - first + 1);
    bool letters = true;
    for (char c : word) letters = letters && std::isalpha(static_cast<unsigned char>(c));
    if (letters) keywords[row.opcode] = {word, last + 1 == text.size()};
  }
  return keywords;
}

TEST(PageKeywords, AreTheTokenTablesWords) {
  const std::map<int, PageKeyword> page = ReadPageKeywords();
  const std::map<int, PageKeyword> table = TableKeywords();
  ASSERT_FALSE(page.empty()) << "no web/keywords.txt";
  for (const auto& [opcode, keyword] : table) {
    auto found = page.find(opcode);
    if (found == page.end()) {
      ADD_FAILURE() << "the page lacks opcode " << opcode << ", \"" << keyword.word << "\"";
      continue;
    }
    EXPECT_EQ(found->second.word, keyword.word) << "opcode " << opcode;
    EXPECT_EQ(found->second.glued, keyword.glued) << "opcode " << opcode << ", \"" << keyword.word << "\"";
  }
  for (const auto& [opcode, keyword] : page) {
    EXPECT_TRUE(table.count(opcode)) << "the page has opcode " << opcode << ", \"" << keyword.word
                                     << "\", which writes no word";
  }
}

}  // namespace
