// FindValueName must answer exactly as the byte-by-byte scan of the value
// table does: the first 4-byte window after the key offset that equals the
// key, across names and entries alike.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>

#include "image/script_image.h"
#include "platform/platform.h"
#include "reference/reference.h"
#include "tests/script_bytes.h"

namespace {

void Load(const Bytes& file, uint32_t keyOffset) {
  ReleaseImage();
  Image.data = static_cast<uint8_t*>(std::calloc(file.size() + kReadPadding, 1));
  std::memcpy(Image.data, file.data(), file.size());
  Image.size = static_cast<uint32_t>(file.size());
  Image.keyOffset = keyOffset;
}

// The name as the reference's byte-by-byte scan finds it.
void ExpectSameName(const Bytes& file, const uint8_t* key, const std::string& context) {
  std::optional<std::string> expected = ReferenceValueName(file, Image.keyOffset, key);
  ValueName actual = FindValueName(key);
  ASSERT_EQ(!expected, actual.bytes == nullptr) << context;
  if (!expected) return;
  const std::string& name = *expected;
  EXPECT_EQ(name, std::string(actual.bytes)) << context;
  EXPECT_EQ(name.size(), actual.length) << context;
  EXPECT_EQ(name.find('\n') != std::string::npos, actual.hasLineFeed) << context;
}

TEST(FindValueName, KnownCases) {
  const Bytes a = B({1, 2, 3, 4}), b = B({5, 6, 7, 8});
  struct Case {
    const char* what;
    Bytes table;  // after a one-byte code section
    Bytes key;
    std::optional<std::string> name;  // none: not found
  };
  const Case cases[] = {
      {"plain entry", Entry(a, "alpha") + Entry(b, "beta"), b, "beta"},
      {"duplicate key: the first wins", Entry(a, "one") + Entry(a, "two"), a, "one"},
      {"empty name", Entry(a, "") + Entry(b, "x"), a, ""},
      {"missing key", Entry(a, "alpha"), b, std::nullopt},
      {"match across a name and the next entry", Entry(a, B({5, 6})) + Entry(B({7, 8, 9, 9}), "z"),
       B({6, 0, 0x2B, 7}), "\x08\x09\x09z"},
      {"match inside a name before its own entry", Entry(a, B({5, 6, 7, 8}) + "in") + Entry(b, "own"),
       b, "in"},
      {"name running to the end of the data", Entry(a, "x") + "\x2B" + b + "open", b, "open"},
      {"window ending at the last byte", Entry(a, "x") + B({0x2B, 9, 9, 9, 9}), B({9, 9, 9, 9}), ""},
      {"no complete window", B({0x2B, 1, 2, 3}), B({1, 2, 3, 0}), std::nullopt},
      {"name of 23 bytes", Entry(a, std::string(23, 'm')), a, "mmmmmmmmmmmmmmmmmmmmmmm"},
      {"name of 24 bytes", Entry(a, std::string(24, 'm')), a, "mmmmmmmmmmmmmmmmmmmmmmmm"},
      {"long name", Entry(b, "x") + Entry(a, std::string(40, 'L') + "\x01"), a,
       std::string(40, 'L') + "\x01"},
      {"name of 300 bytes with a line feed", Entry(a, std::string(150, 'p') + "\n" + std::string(149, 'q')),
       a, std::string(150, 'p') + "\n" + std::string(149, 'q')},
      {"short name with a line feed", Entry(a, "two\nlines"), a, "two\nlines"},
  };
  for (const Case& c : cases) {
    Bytes file = B({1}) + c.table;
    Load(file, 1);
    const auto* key = reinterpret_cast<const uint8_t*>(c.key.data());
    ExpectSameName(file, key, c.what);
    ValueName found = FindValueName(key);
    if (!c.name) {
      EXPECT_EQ(found.bytes, nullptr) << c.what;
    } else if (found.bytes != nullptr) {
      EXPECT_EQ(std::string(found.bytes, found.length), *c.name) << c.what;
    }
  }
  ReleaseImage();
}

// Keys met first inside a long name: each gets the rest of that name, so the
// names the index keeps add up to far more than the table holds.
TEST(FindValueName, KeysFirstMetInsideALongName) {
  std::string alphabet;
  for (int round = 0; round < 4; ++round) alphabet += "abcdefghijklmnopqrstuvwxyz";
  Bytes table = Entry(B({9, 9, 9, 9}), alphabet);
  for (size_t at = 1; at + 4 <= 26; ++at) table += Entry(alphabet.substr(at, 4), "own" + std::to_string(at));
  Bytes file = B({1}) + table;
  Load(file, 1);
  for (size_t at = 0; at + 4 <= alphabet.size(); ++at) {
    ExpectSameName(file, reinterpret_cast<const uint8_t*>(alphabet.data() + at), "key at " + std::to_string(at));
  }
  ReleaseImage();
}

// Random tables over a small alphabet, so that keys repeat and match across
// entry boundaries often; keys are taken from the table and made up, and
// each is looked up twice.
TEST(FindValueName, MatchesTheByteScanOnRandomTables) {
  std::mt19937 random(20261212);
  const uint8_t alphabet[] = {0x00, 0x01, 0x2B, '\n', 'a', 'b'};
  for (int round = 0; round < 400; ++round) {
    Bytes file(1 + random() % 8, '\x05');
    file += '\x01';
    uint32_t keyOffset = static_cast<uint32_t>(file.size());
    size_t tableLength = random() % 300;
    for (size_t i = 0; i < tableLength; ++i) file += static_cast<char>(alphabet[random() % 6]);
    Load(file, keyOffset);
    uint8_t keys[150][4];
    const uint8_t* keyPointers[150];
    for (int lookup = 0; lookup < 150; ++lookup) {
      uint8_t* key = keys[lookup];
      if (lookup % 2 == 0 && file.size() >= 4) {
        std::memcpy(key, file.data() + random() % (file.size() - 3), 4);
      } else {
        for (int i = 0; i < 4; ++i) key[i] = alphabet[random() % 6];
      }
      keyPointers[lookup] = key;
      ExpectSameName(file, key, "round " + std::to_string(round));
    }
    // The same keys again, now answered from what the first lookups kept.
    for (int lookup = 0; lookup < 150; ++lookup) {
      ExpectSameName(file, keyPointers[lookup], "again, round " + std::to_string(round));
    }
  }
  ReleaseImage();
}

}  // namespace
