// Writes a large, realistic compiled Vorn script for benchmarks, the same
// bytes for the same arguments:
//
//   make_script <output> <code MiB> <table entries> [seed]
//
// The code section is a weighted mix of tokens (per million tokens about
// 260,000 names, 3% of them absent from the table, 170,000 newlines, 100,000
// ";", ...; see kMix), with blocks kept balanced and at most a few levels deep
// as in real scripts. It ends with a newline token, and no 0x01 0x2B pair
// occurs inside it. The value table has distinct keys and names of 4 to 24
// letters.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

enum Kind { kName, kInt, kFloat, kPair, kText, kOpen, kClose, kPlain };

struct MixRow {
  int perMillion;
  Kind kind;
  uint8_t opcode;  // kOpen/kClose: the opening and closing opcodes pair up by block
  uint8_t closer;
  uint8_t operandBytes;
};

// Per million tokens.
constexpr MixRow kMix[] = {
    {260000, kName, 22, 0, 4},  {170000, kPlain, 1, 0, 0},   {100000, kPlain, 9, 0, 0},
    {70000, kPlain, 14, 0, 0},  {70000, kPlain, 15, 0, 0},   {50000, kPlain, 7, 0, 0},
    {45000, kInt, 23, 0, 4},    {17000, kFloat, 26, 0, 4},   {7500, kPair, 31, 0, 8},
    {15000, kText, 27, 0, 0},   {14000, kPlain, 10, 0, 0},   {14000, kPlain, 11, 0, 0},
    {14000, kPlain, 12, 0, 0},  {14000, kPlain, 13, 0, 0},   {12000, kOpen, 3, 4, 0},
    {12000, kClose, 4, 3, 0},   {12000, kOpen, 5, 6, 0},     {12000, kClose, 6, 5, 0},
    {10000, kOpen, 62, 73, 3},  {10000, kClose, 73, 62, 1},  {7000, kOpen, 71, 40, 2},
    {7000, kClose, 40, 71, 0},  {3500, kOpen, 60, 61, 0},    {3500, kClose, 61, 60, 0},
    {10000, kOpen, 32, 33, 0},  {10000, kClose, 33, 32, 0},  {10000, kPlain, 41, 0, 0},
    {10000, kPlain, 66, 0, 0},  {10500, kPlain, 45, 0, 0},
};

constexpr int kMaxDepth = 6;

struct Generator {
  std::mt19937_64 random;
  std::vector<uint32_t> keys;
  std::unordered_set<uint32_t> keySet;
  std::vector<uint8_t> openBlocks;  // closers of the blocks open now
  std::string code;

  uint32_t Next(uint32_t bound) { return static_cast<uint32_t>(random() % bound); }

  void Put32(uint32_t value) {
    for (int i = 0; i < 4; ++i) code += static_cast<char>(value >> (8 * i) & 0xFF);
  }

  void PutFloat(float value) {
    uint32_t bits;
    static_assert(sizeof bits == sizeof value);
    std::memcpy(&bits, &value, 4);
    Put32(bits);
  }

  float SomeFloat() { return static_cast<float>(static_cast<int>(Next(2000000)) - 1000000) / 100.0f; }

  void Emit(const MixRow& row) {
    switch (row.kind) {
      case kName: {
        code += static_cast<char>(row.opcode);
        uint32_t key;
        if (Next(100) < 3) {
          do key = static_cast<uint32_t>(random()); while (keySet.count(key));
        } else {
          key = keys[Next(static_cast<uint32_t>(keys.size()))];
        }
        Put32(key);
        return;
      }
      case kInt:
        code += static_cast<char>(row.opcode);
        Put32(Next(4) == 0 ? static_cast<uint32_t>(random()) : Next(1000));
        return;
      case kFloat:
        code += static_cast<char>(row.opcode);
        PutFloat(SomeFloat());
        return;
      case kPair:
        code += static_cast<char>(row.opcode);
        PutFloat(SomeFloat());
        PutFloat(SomeFloat());
        return;
      case kText: {
        code += static_cast<char>(row.opcode);
        uint32_t length = Next(31);
        Put32(length);
        for (uint32_t i = 0; i < length; ++i) {
          code += Next(6) == 0 ? ' ' : static_cast<char>('a' + Next(26));
        }
        code += '\0';
        return;
      }
      case kOpen:
        if (openBlocks.size() >= kMaxDepth) return;
        openBlocks.push_back(row.closer);
        break;
      case kClose:
        // Only the innermost block may close; otherwise this draw is skipped.
        if (openBlocks.empty() || openBlocks.back() != row.opcode) return;
        openBlocks.pop_back();
        break;
      case kPlain:
        break;
    }
    code += static_cast<char>(row.opcode);
    for (int i = 0; i < row.operandBytes; ++i) code += static_cast<char>(Next(256));
  }
};

std::string MakeName(Generator& generator) {
  std::string name;
  uint32_t length = 4 + generator.Next(21);
  for (uint32_t i = 0; i < length; ++i) name += static_cast<char>('a' + generator.Next(26));
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: make_script <output> <code MiB> <table entries> [seed]\n");
    return 2;
  }
  const char* output = argv[1];
  double codeMiB = std::atof(argv[2]);
  long entries = std::atol(argv[3]);
  uint64_t seed = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 1;
  if (codeMiB <= 0 || entries <= 0) {
    std::fprintf(stderr, "make_script: the code size and the entry count must be positive\n");
    return 2;
  }

  Generator generator{std::mt19937_64(seed), {}, {}, {}, {}};
  std::string table;
  while (generator.keys.size() < static_cast<size_t>(entries)) {
    uint32_t key = static_cast<uint32_t>(generator.random());
    if (!generator.keySet.insert(key).second) continue;
    generator.keys.push_back(key);
    table += '\x2B';
    for (int i = 0; i < 4; ++i) table += static_cast<char>(key >> (8 * i) & 0xFF);
    table += MakeName(generator);
    table += '\0';
  }

  std::vector<const MixRow*> wheel;  // one slot per 500 tokens per million
  for (const MixRow& row : kMix) wheel.insert(wheel.end(), static_cast<size_t>(row.perMillion / 500), &row);
  const size_t target = static_cast<size_t>(codeMiB * 1024 * 1024);
  generator.code.reserve(target + 64);
  while (generator.code.size() + 1 < target) {
    generator.Emit(*wheel[generator.Next(static_cast<uint32_t>(wheel.size()))]);
  }
  generator.code += '\x01';
  // Operand bytes may form a 0x01 0x2B pair, which would end the code section
  // early; nudge such a 0x2B, which is never an opcode here.
  for (size_t i = 1; i < generator.code.size(); ++i) {
    if (generator.code[i] == '\x2B' && generator.code[i - 1] == '\x01') generator.code[i] = '\x2C';
  }

  FILE* file = std::fopen(output, "wb");
  if (file == nullptr) {
    std::perror(output);
    return 1;
  }
  bool ok = std::fwrite(generator.code.data(), 1, generator.code.size(), file) == generator.code.size() &&
            std::fwrite(table.data(), 1, table.size(), file) == table.size();
  ok = std::fclose(file) == 0 && ok;
  if (!ok) {
    std::perror(output);
    return 1;
  }
  return 0;
}
