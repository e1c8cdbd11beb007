// FindValueName must answer exactly as the byte-by-byte scan of the value
// table does: the first 4-byte window after the key offset that equals the
// key, across names and entries alike.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "image/script_image.h"
#include "tests/script_bytes.h"

namespace {

// The scan as the file format defines it, one byte at a time.
ValueName ScanLikeTheFormat(const Bytes& file, uint32_t keyOffset, const uint8_t* key) {
  const auto* data = reinterpret_cast<const uint8_t*>(file.data());
  for (size_t p = keyOffset; p + 4 < file.size(); ++p) {
    if (std::memcmp(data + p + 1, key, 4) == 0) {
      size_t end = p + 5;
      while (end < file.size() && data[end] != 0) ++end;
      return {data + p + 5, end - (p + 5)};
    }
  }
  return {nullptr, 0};
}

void Load(const Bytes& file, uint32_t keyOffset) {
  ReleaseImage();
  Image.data = static_cast<uint8_t*>(std::malloc(file.size() + 1));
  std::memcpy(Image.data, file.data(), file.size());
  Image.size = static_cast<uint32_t>(file.size());
  Image.keyOffset = keyOffset;
}

// Compares by offset into the file and length, so both sides may point into
// their own copy.
void ExpectSameName(const Bytes& file, const uint8_t* key, const std::string& context) {
  ValueName expected = ScanLikeTheFormat(file, Image.keyOffset, key);
  ValueName actual = FindValueName(key);
  ASSERT_EQ(expected.bytes == nullptr, actual.bytes == nullptr) << context;
  if (expected.bytes == nullptr) return;
  EXPECT_EQ(expected.bytes - reinterpret_cast<const uint8_t*>(file.data()), actual.bytes - Image.data)
      << context;
  EXPECT_EQ(expected.length, actual.length) << context;
}

TEST(FindValueName, KnownCases) {
  const Bytes a = B({1, 2, 3, 4}), b = B({5, 6, 7, 8});
  struct Case {
    const char* what;
    Bytes table;  // after a one-byte code section
    Bytes key;
    const char* name;  // nullptr: not found
  };
  const Case cases[] = {
      {"plain entry", Entry(a, "alpha") + Entry(b, "beta"), b, "beta"},
      {"duplicate key: the first wins", Entry(a, "one") + Entry(a, "two"), a, "one"},
      {"empty name", Entry(a, "") + Entry(b, "x"), a, ""},
      {"missing key", Entry(a, "alpha"), b, nullptr},
      {"match across a name and the next entry", Entry(a, B({5, 6})) + Entry(B({7, 8, 9, 9}), "z"),
       B({6, 0, 0x2B, 7}), "\x08\x09\x09z"},
      {"match inside a name before its own entry", Entry(a, B({5, 6, 7, 8}) + "in") + Entry(b, "own"),
       b, "in"},
      {"name running to the end of the data", Entry(a, "x") + "\x2B" + b + "open", b, "open"},
      {"window ending at the last byte", Entry(a, "x") + B({0x2B, 9, 9, 9, 9}), B({9, 9, 9, 9}), ""},
      {"no complete window", B({0x2B, 1, 2, 3}), B({1, 2, 3, 0}), nullptr},
  };
  for (const Case& c : cases) {
    Bytes file = B({1}) + c.table;
    Load(file, 1);
    const auto* key = reinterpret_cast<const uint8_t*>(c.key.data());
    ExpectSameName(file, key, c.what);
    ValueName found = FindValueName(key);
    if (c.name == nullptr) {
      EXPECT_EQ(found.bytes, nullptr) << c.what;
    } else if (found.bytes != nullptr) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(found.bytes), found.length), c.name) << c.what;
    }
  }
  ReleaseImage();
}

// Random tables over a small alphabet, so that keys repeat and match across
// entry boundaries often; keys are taken from the table and made up.
TEST(FindValueName, MatchesTheByteScanOnRandomTables) {
  std::mt19937 random(20261212);
  const uint8_t alphabet[] = {0x00, 0x01, 0x2B, 'a', 'b'};
  for (int round = 0; round < 400; ++round) {
    Bytes file(1 + random() % 8, '\x05');
    file += '\x01';
    uint32_t keyOffset = static_cast<uint32_t>(file.size());
    size_t tableLength = random() % 300;
    for (size_t i = 0; i < tableLength; ++i) file += static_cast<char>(alphabet[random() % 5]);
    Load(file, keyOffset);
    for (int lookup = 0; lookup < 60; ++lookup) {
      uint8_t key[4];
      if (lookup % 2 == 0 && file.size() >= 4) {
        std::memcpy(key, file.data() + random() % (file.size() - 3), 4);
      } else {
        for (uint8_t& byte : key) byte = alphabet[random() % 5];
      }
      ExpectSameName(file, key, "round " + std::to_string(round));
    }
  }
  ReleaseImage();
}

}  // namespace
