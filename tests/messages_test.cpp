// The tool's messages, word for word as users and their scripts read them:
// the one table every message is printed from (the end-to-end tests take
// their expected output from it too, so it is pinned here).
#include <gtest/gtest.h>

#include "app/messages.h"

namespace {

TEST(Messages, AreWordForWord) {
  const struct {
    Message message;
    const char* text;
  } cases[] = {
      {Message::kCantOpenFile, "-> ERROR:\tCan't open file d/a.b!\n"},
      {Message::kCantReadFile, "-> ERROR:\tCan't read file d/a.b!\n"},
      {Message::kBadKeyOffset, "-> ERROR:\tBad key offset!\n"},
      {Message::kOpenFileDeFailed, "-> ERROR:\tOpenFileDe failed!"},
      {Message::kCantExtractTable, "-> ERROR:\tCan't extract table to d/a.b!"},
      {Message::kCantDecompile, "-> ERROR:\tCan't decompile to d/a.b!"},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageText(c.message, "d/a.b"), c.text);
  EXPECT_EQ(kUsage,
            "usage:\trivoreriruru.exe -c -d -t [file]\n\t\t-d\tto decompile\n\t\t-c\tto compile\n"
            "\t\t-e\tto extract value table\n");
}

}  // namespace
