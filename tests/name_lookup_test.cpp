// The loader's index of names must answer exactly as the byte-by-byte scan
// of the value table does: the first 4-byte window after the key offset that
// equals the key, across names and entries alike. Each name token of the
// code section gets that name, in the order the decompiler meets the tokens,
// however the walk's steps fall against the list's chunks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "image/name_index.h"
#include "image/script_image.h"
#include "platform/platform.h"
#include "reference/reference.h"
#include "tests/script_bytes.h"
#include "tests/tool_runner.h"

namespace {

// The image of `file` as the loader leaves it for the whole file, with the
// key offset given rather than searched for: a code section may hold any
// bytes here.
void Load(const Bytes& file, uint32_t keyOffset) {
  ReleaseImage();
  Image.data = static_cast<uint8_t*>(std::calloc(file.size() + kReadPadding, 1));
  std::memcpy(Image.data, file.data(), file.size());
  Image.size = static_cast<uint32_t>(file.size());
  Image.keyOffset = keyOffset;
  ASSERT_TRUE(IndexImage());
}

ValueName NameOfTokenN(uint32_t n) { return NameOfToken(*Image.names, n); }
uint32_t NameTokens() { return NameTokenCount(*Image.names); }

// A code section of one name token for each key, ending with a newline token.
Bytes NameTokensFor(const std::vector<Bytes>& keys) {
  Bytes code;
  for (const Bytes& key : keys) code += tok::Name(key);
  return code + tok::kNewline;
}

void ExpectName(const std::optional<std::string>& expected, const ValueName& actual, const std::string& context) {
  ASSERT_EQ(!expected, actual.bytes == nullptr) << context;
  if (!expected) return;
  const std::string& name = *expected;
  EXPECT_EQ(name, std::string(actual.bytes)) << context;
  EXPECT_EQ(name.size(), actual.length) << context;
}

// The name of key, by key and by the name token `n` that holds it, as the
// reference's byte-by-byte scan finds it.
void ExpectSameName(const Bytes& file, const uint8_t* key, uint32_t n, const std::string& context) {
  std::optional<std::string> expected = ReferenceValueName(file, Image.keyOffset, key);
  ExpectName(expected, FindValueName(key), context + " (by key)");
  ExpectName(expected, NameOfTokenN(n), context + " (by token)");
}

// A code section that asks for each key in turn, before `table`: every key
// named, by key and by its token, as the byte-by-byte scan names it.
void ExpectEveryKeyNamedAsTheScan(const std::vector<Bytes>& keys, const Bytes& table, const std::string& context) {
  const Bytes code = NameTokensFor(keys);
  const Bytes file = code + table;
  Load(file, static_cast<uint32_t>(code.size()));
  for (uint32_t n = 0; n < keys.size(); ++n) {
    ExpectSameName(file, reinterpret_cast<const uint8_t*>(keys[n].data()), n, context + ", key " + std::to_string(n));
  }
}

TEST(FindValueName, KnownCases) {
  const Bytes a = B({1, 2, 3, 4}), b = B({5, 6, 7, 8});
  struct Case {
    const char* what;
    Bytes table;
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
      {"line feed after the 24th byte", Entry(a, std::string(30, 'r') + "\n"), a, std::string(30, 'r') + "\n"},
  };
  for (const Case& c : cases) {
    const Bytes code = NameTokensFor({c.key});
    const Bytes file = code + c.table;
    Load(file, static_cast<uint32_t>(code.size()));
    const auto* key = reinterpret_cast<const uint8_t*>(c.key.data());
    ExpectSameName(file, key, 0, c.what);
    const ValueName found = NameOfTokenN(0);
    if (!c.name) {
      EXPECT_EQ(found.bytes, nullptr) << c.what;
      continue;
    }
    ASSERT_NE(found.bytes, nullptr) << c.what;
    EXPECT_EQ(std::string(found.bytes, found.length), *c.name) << c.what;
  }
  ReleaseImage();
}

// Keys met first inside a long name: each gets the rest of that name, so the
// names add up to far more than the table holds.
TEST(FindValueName, KeysFirstMetInsideALongName) {
  std::string alphabet;
  for (int round = 0; round < 4; ++round) alphabet += "abcdefghijklmnopqrstuvwxyz";
  Bytes table = Entry(B({9, 9, 9, 9}), alphabet);
  for (size_t at = 1; at + 4 <= 26; ++at) table += Entry(alphabet.substr(at, 4), "own" + std::to_string(at));
  std::vector<Bytes> keys;
  for (size_t at = 0; at + 4 <= alphabet.size(); ++at) keys.push_back(alphabet.substr(at, 4));
  ExpectEveryKeyNamedAsTheScan(keys, table, "inside a long name");
  ReleaseImage();
}

// Random tables over a small alphabet, so that keys repeat and match across
// entry boundaries often; keys are taken from the table and made up, and
// each is asked for by two name tokens.
TEST(FindValueName, MatchesTheByteScanOnRandomTables) {
  std::mt19937 random(20261212);
  const uint8_t alphabet[] = {0x00, 0x01, 0x2B, '\n', 'a', 'b'};
  for (int round = 0; round < 400; ++round) {
    Bytes table = "\x2B";
    size_t tableLength = random() % 300;
    for (size_t i = 0; i < tableLength; ++i) table += static_cast<char>(alphabet[random() % 6]);
    std::vector<Bytes> keys;
    for (int lookup = 0; lookup < 75; ++lookup) {
      Bytes key;
      if (lookup % 2 == 0 && table.size() >= 4) {
        key = table.substr(random() % (table.size() - 3), 4);
      } else {
        for (int i = 0; i < 4; ++i) key += static_cast<char>(alphabet[random() % 6]);
      }
      keys.push_back(key);
    }
    const size_t distinct = keys.size();
    for (size_t i = 0; i < distinct; ++i) keys.push_back(keys[i]);
    ExpectEveryKeyNamedAsTheScan(keys, table, "round " + std::to_string(round));
  }
  ReleaseImage();
}

// The name tokens as a plain walk of the code section meets them.
std::vector<uint32_t> NameTokensWalked(const Bytes& file, size_t keyOffset) {
  const auto* data = reinterpret_cast<const uint8_t*>(file.c_str());
  std::vector<uint32_t> tokens;
  for (size_t token = 0; token < keyOffset;) {
    const Token& row = kTokens[data[token]];
    if (row.kind == kName) tokens.push_back(static_cast<uint32_t>(token));
    token += row.length + (row.kind == kText ? TextBytes(data, token) : 0);
  }
  return tokens;
}

// The name tokens the loader's walk notes are those of a plain walk, in order,
// however many (the list keeps them in chunks of 65,536): long texts, runs of
// name opcodes, random bytes and other tokens, over a few hundred KiB.
TEST(NameOfToken, NameTokensAreThoseOfAPlainWalk) {
  std::mt19937 random(20261213);
  const Bytes table = Entry(B({'n', 'a', 'm', 'e'}), "found") + Entry(B({22, 22, 22, 22}), "run");
  struct Piece {
    const char* what;
    Bytes (*make)(std::mt19937&);
  };
  const Piece pieces[] = {
      {"random bytes",
       [](std::mt19937& r) {
         Bytes bytes;
         for (int i = 0; i < 64; ++i) bytes += static_cast<char>(r() % 80);
         return bytes;
       }},
      {"name tokens", [](std::mt19937& r) { return tok::Name(r() % 2 == 0 ? "name" : B({22, 22, 22, 22})); }},
      {"a run of name opcodes", [](std::mt19937& r) { return Bytes(5 * (1 + r() % 4000) + r() % 5, '\x16'); }},
      {"a long text", [](std::mt19937& r) { return tok::Text(1, Bytes(r() % 40000, '\x16')); }},
      {"other tokens", [](std::mt19937& r) { return tok::Int(static_cast<int32_t>(r())) + tok::Pair(1, 2) + B({62, 22, 22, 22, 73, 22}); }},
  };
  for (int round = 0; round < 12; ++round) {
    Bytes code;
    while (code.size() < (round % 4 == 0 ? 700 : 300) * 1024) {
      const Piece& piece = pieces[random() % std::size(pieces)];
      code += piece.make(random);
    }
    code += tok::kNewline;
    const Bytes file = code + table;
    const std::vector<uint32_t> expected = NameTokensWalked(file, code.size());
    Load(file, static_cast<uint32_t>(code.size()));
    ASSERT_EQ(NameTokens(), expected.size()) << "round " << round;
    for (uint32_t n = 0; n < expected.size(); ++n) {
      ExpectSameName(file, reinterpret_cast<const uint8_t*>(file.data() + expected[n] + 1), n,
                     "round " + std::to_string(round) + ", name token at " + std::to_string(expected[n]));
      if (HasFailure()) return;
    }
    EXPECT_EQ(NameOfTokenN(NameTokens()).bytes, nullptr);
  }
  ReleaseImage();
}

// An image loaded for the table file holds no code section and no index:
// FindValueName gives no name, and reads nothing outside what was loaded.
TEST(FindValueName, NoNamesWithoutTheCodeSection) {
  ReleaseImage();
  const Bytes code = tok::Name("keyA") + tok::kNewline;
  const Bytes table = Entry("keyA", "alpha");
  const size_t keyOffset = code.size();
  Image.data = static_cast<uint8_t*>(std::calloc(table.size() + kReadPadding, 1));
  std::memcpy(Image.data, table.data(), table.size());
  Image.dataStart = static_cast<uint32_t>(keyOffset);
  Image.size = static_cast<uint32_t>(code.size() + table.size());
  Image.keyOffset = static_cast<uint32_t>(keyOffset);
  EXPECT_FALSE(IndexImage());
  EXPECT_EQ(FindValueName(reinterpret_cast<const uint8_t*>("keyA")).bytes, nullptr);
  ReleaseImage();
}

// The buckets a lookup of each key reads, on average, in the index of a
// script of 200,000 entries whose keys make_script chooses as `keys` says,
// with 1 MiB of names and other tokens.
double BucketsPerKey(const std::string& keys) {
  TempDir dir;
  const std::string path = (dir.path / "k.b").string();
  const std::string command = std::string("'") + RIVO_MAKE_SCRIPT + "' '" + path + "' 1 200000 7 soup " + keys;
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  const Bytes file = ReadFileBytes(path);
  size_t keyOffset = 1;
  while (keyOffset + 4 < file.size() && !(file[keyOffset - 1] == 1 && file[keyOffset] == 0x2B)) ++keyOffset;
  Load(file, static_cast<uint32_t>(keyOffset));
  const IndexCost cost = CostOfLookups(*Image.names);
  ReleaseImage();
  EXPECT_GT(cost.keys, 200000u) << keys;
  return static_cast<double>(cost.probes) / static_cast<double>(cost.keys);
}

// Keys chosen to fall into one run of slots under a hash of a fixed factor
// (any a multiplicative hash might use) cost no more to look up than keys
// drawn at random: the hash's words are drawn anew for each index.
TEST(NameIndex, CraftedKeysCostNoMoreThanRandomOnes) {
  const double random = BucketsPerKey("--keys=random");
  EXPECT_LT(random, 1.5);
  for (const char* crafted : {"--keys=crafted:0x9E3779B1", "--keys=crafted:0x85EBCA77", "--keys=crafted:1",
                              "--keys=crafted:0x01000193"}) {
    EXPECT_LE(BucketsPerKey(crafted), 2 * random) << crafted;
  }
}

}  // namespace
