// Writes a large compiled Vorn script for benchmarks, the same bytes for the
// same arguments:
//
//   make_script <output> <code MiB> <table entries> [seed] [soup|structured]
//               [--name-letters=MIN-MAX] [--keys=random|spread|crafted:M]
//
// Two layouts of the code section, both ending with a newline token and with
// no 0x01 0x2B pair inside:
//
// - soup (the default): a weighted mix of tokens in random order (per million
//   tokens about 260,000 names, 3% of them absent from the table, 170,000
//   newlines, 100,000 ";", ...; see kMix), with blocks kept balanced and at
//   most a few levels deep. Nothing predicts the next token.
// - structured: the code as a compiler would emit it: functions holding
//   blocks of statements (assignments, calls with argument lists, if/else,
//   switch with cases, do/while, return, break), a statement per line, names
//   drawn from the function's own few names or from the whole table (3%
//   absent), ints, floats, pairs and short texts as operands. It stops after
//   the function that reaches the size, so it is a little larger.
//
// The value table is the same for both: distinct keys and names of 4 to 24
// letters (--name-letters=0-0 gives entries of 6 bytes, the shortest). The
// keys are drawn at random (--keys=random, the default), or, for tables of
// tens of millions of entries, numbered and mixed so that they are distinct
// without a set of them (--keys=spread). --keys=crafted:M makes the keys
// that a hash multiplying by the odd number M and keeping the top bits puts
// in one run of slots: key j is j times the inverse of M, mod 2^32, for
// j = 1, 2, ...; the keys missing from the table carry on the run.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "image/tokens.h"

namespace {

enum Kind { kName, kInt, kFloat, kPair, kText, kOpen, kClose, kPlain };

struct MixRow {
  int perMillion;
  Kind kind;
  op::Opcode opcode;  // kOpen/kClose: the opening and closing opcodes pair up by block
  uint8_t closer;
  uint8_t operandBytes;
};

// Per million tokens.
constexpr MixRow kMix[] = {
    {260000, kName, op::kName, 0, 4},
    {170000, kPlain, op::kNewline, 0, 0},
    {100000, kPlain, op::kSemicolon, 0, 0},
    {70000, kPlain, op::kOpenParen, 0, 0},
    {70000, kPlain, op::kCloseParen, 0, 0},
    {50000, kPlain, op::kAssign, 0, 0},
    {45000, kInt, op::kInt, 0, 4},
    {17000, kFloat, op::kFloat, 0, 4},
    {7500, kPair, op::kPair, 0, 8},
    {15000, kText, op::kText, 0, 0},
    {14000, kPlain, op::kMinus, 0, 0},
    {14000, kPlain, op::kPlus, 0, 0},
    {14000, kPlain, op::kDivide, 0, 0},
    {14000, kPlain, op::kTimes, 0, 0},
    {12000, kOpen, op::kOpenBracket, op::kCloseBracket, 0},
    {12000, kClose, op::kCloseBracket, op::kOpenBracket, 0},
    {12000, kOpen, op::kOpenBrace, op::kCloseBrace, 0},
    {12000, kClose, op::kCloseBrace, op::kOpenBrace, 0},
    {10000, kOpen, op::kCase, op::kEndcase, 3},
    {10000, kClose, op::kEndcase, op::kCase, 1},
    {7000, kOpen, op::kIf, op::kEndif, 2},
    {7000, kClose, op::kEndif, op::kIf, 0},
    {3500, kOpen, op::kSwitch, op::kEndswitch, 0},
    {3500, kClose, op::kEndswitch, op::kSwitch, 0},
    {10000, kOpen, op::kDo, op::kWhile, 0},
    {10000, kClose, op::kWhile, op::kDo, 0},
    {10000, kPlain, op::kReturn, 0, 0},
    {10000, kPlain, op::kDot, 0, 0},
    {10500, kPlain, op::kGlobal, 0, 0},
};

constexpr int kMaxDepth = 6;

// How the table's keys are chosen.
struct KeyChoice {
  enum { kRandom, kSpread, kCrafted } way = kRandom;
  uint32_t inverse = 0;  // kCrafted: the inverse of M
};

// A bijection of 32-bit numbers (murmur3's finaliser).
uint32_t Spread(uint32_t number) {
  number ^= number >> 16;
  number *= 0x85EBCA6Bu;
  number ^= number >> 13;
  number *= 0xC2B2AE35u;
  return number ^ number >> 16;
}

struct Generator {
  std::mt19937_64 random;
  KeyChoice choice;
  std::vector<uint32_t> keys;
  std::unordered_set<uint32_t> keySet;  // kRandom
  uint32_t numbered = 0;                // the keys numbered so far, the table's first
  std::vector<uint8_t> openBlocks;  // closers of the blocks open now
  std::string code;
  // Structured layout: the keys of the current function's own names, and the
  // do loops around the statement being written (a break needs one).
  std::vector<uint32_t> locals;
  int loops;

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

  // A key that no key before it was: drawn, or numbered.
  uint32_t NewKey() {
    if (choice.way == KeyChoice::kRandom) {
      uint32_t key;
      do key = static_cast<uint32_t>(random()); while (keySet.count(key));
      return key;
    }
    const uint32_t number = ++numbered;
    return choice.way == KeyChoice::kSpread ? Spread(number) : number * choice.inverse;
  }

  // A key of the table, or 3 times in 100 one that is not in it.
  uint32_t SomeKey() {
    uint32_t key;
    if (Next(100) < 3) {
      key = NewKey();
    } else {
      key = keys[Next(static_cast<uint32_t>(keys.size()))];
    }
    return key;
  }

  void PutInt() {
    code += static_cast<char>(op::kInt);
    Put32(Next(4) == 0 ? static_cast<uint32_t>(random()) : Next(1000));
  }

  void PutFloatToken() {
    code += static_cast<char>(op::kFloat);
    PutFloat(SomeFloat());
  }

  void PutPair() {
    code += static_cast<char>(op::kPair);
    PutFloat(SomeFloat());
    PutFloat(SomeFloat());
  }

  // Its count is its length; it ends with 0x00.
  void PutText(uint8_t opcode) {
    code += static_cast<char>(opcode);
    uint32_t length = Next(31);
    Put32(length);
    for (uint32_t i = 0; i < length; ++i) {
      code += Next(6) == 0 ? ' ' : static_cast<char>('a' + Next(26));
    }
    code += '\0';
  }

  void Emit(const MixRow& row) {
    switch (row.kind) {
      case kName:
        code += static_cast<char>(row.opcode);
        Put32(SomeKey());
        return;
      case kInt:
        PutInt();
        return;
      case kFloat:
        PutFloatToken();
        return;
      case kPair:
        PutPair();
        return;
      case kText:
        PutText(row.opcode);
        return;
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

std::string MakeName(Generator& generator, uint32_t minLetters, uint32_t maxLetters) {
  std::string name;
  uint32_t length = minLetters + generator.Next(maxLetters - minLetters + 1);
  for (uint32_t i = 0; i < length; ++i) name += static_cast<char>('a' + generator.Next(26));
  return name;
}

// The structured layout.

constexpr int kMaxNesting = 4;  // if, do and switch inside one another

void Put(Generator& g, uint8_t opcode) { g.code += static_cast<char>(opcode); }

// An opcode with operand bytes that the decompiler skips (jump offsets and
// the like).
void PutWithSkipped(Generator& g, uint8_t opcode, int skipped) {
  Put(g, opcode);
  for (int i = 0; i < skipped; ++i) g.code += static_cast<char>(g.Next(256));
}

// Half the names are the function's own (its parameters and locals), the
// rest any name of the table, as callees and globals are.
void PutName(Generator& g) {
  Put(g, op::kName);
  bool local = !g.locals.empty() && g.Next(2) == 0;
  g.Put32(local ? g.locals[g.Next(static_cast<uint32_t>(g.locals.size()))] : g.SomeKey());
}

void PutExpression(Generator& g, int depth);

// name ( arg arg ... ): the arguments follow one another, with no separator.
void PutCall(Generator& g, int depth) {
  PutName(g);
  Put(g, op::kOpenParen);
  for (uint32_t args = g.Next(5); args > 0; --args) PutExpression(g, depth + 2);
  Put(g, op::kCloseParen);
}

void PutOperand(Generator& g, int depth) {
  uint32_t pick = g.Next(100);
  bool nest = depth < 2;
  if (pick < 42) {
    PutName(g);
  } else if (pick < 60) {
    g.PutInt();
  } else if (pick < 67) {
    g.PutFloatToken();
  } else if (pick < 70) {
    g.PutPair();
  } else if (pick < 76) {
    g.PutText(g.Next(4) == 0 ? op::kOtherText : op::kText);
  } else if (pick < 84 && nest) {
    PutCall(g, depth);
  } else if (pick < 90) {
    PutName(g);
    Put(g, op::kDot);
    PutName(g);
  } else if (pick < 95 && nest) {
    PutName(g);
    Put(g, op::kOpenBracket);
    PutExpression(g, depth + 1);
    Put(g, op::kCloseBracket);
  } else if (nest) {
    Put(g, op::kOpenParen);
    PutExpression(g, depth + 1);
    Put(g, op::kCloseParen);
  } else {
    PutName(g);
  }
}

void PutExpression(Generator& g, int depth) {
  static constexpr uint8_t kOperators[] = {op::kPlus, op::kPlus, op::kMinus, op::kTimes, op::kDivide, op::kLess, op::kGreater, op::kAnd};
  PutOperand(g, depth);
  for (uint32_t more = g.Next(depth == 0 ? 4 : 2); more > 0; --more) {
    Put(g, kOperators[g.Next(sizeof kOperators)]);
    PutOperand(g, depth);
  }
}

void PutCondition(Generator& g) {
  uint32_t pick = g.Next(10);
  if (pick == 0) {
    PutName(g);
    Put(g, op::kIsnull);
  } else if (pick == 1) {
    Put(g, op::kNot);
    PutOperand(g, 1);
  } else {
    PutOperand(g, 1);
    Put(g, g.Next(2) == 0 ? op::kLess : op::kGreater);
    PutOperand(g, 1);
    if (g.Next(4) == 0) {
      Put(g, op::kAnd);
      PutCondition(g);
    }
  }
}

void PutStatement(Generator& g, int nesting);

void PutStatements(Generator& g, int nesting, uint32_t count) {
  for (; count > 0; --count) PutStatement(g, nesting);
}

// { statements }, each brace on a line of its own.
void PutBlock(Generator& g, int nesting) {
  Put(g, op::kOpenBrace);
  Put(g, op::kNewline);
  PutStatements(g, nesting, 1 + g.Next(5));
  Put(g, op::kCloseBrace);
  Put(g, op::kNewline);
}

void PutIf(Generator& g, int nesting) {
  PutWithSkipped(g, op::kIf, 2);
  PutCondition(g);
  Put(g, op::kNewline);
  PutBlock(g, nesting + 1);
  if (g.Next(3) == 0) {
    PutWithSkipped(g, op::kElse, 2);
    Put(g, op::kNewline);
    PutBlock(g, nesting + 1);
  }
  Put(g, op::kEndif);
  Put(g, op::kNewline);
}

void PutDoWhile(Generator& g, int nesting) {
  Put(g, op::kDo);
  Put(g, op::kNewline);
  ++g.loops;
  PutBlock(g, nesting + 1);
  --g.loops;
  Put(g, op::kWhile);
  Put(g, op::kOpenParen);
  PutCondition(g);
  Put(g, op::kCloseParen);
  Put(g, op::kSemicolon);
  Put(g, op::kNewline);
}

// switch ( expr ), then cases of a label and statements, each closed by
// endcase and the byte it takes with it: a newline token mostly, sometimes
// another byte (then endcase breaks the line itself).
void PutSwitch(Generator& g, int nesting) {
  Put(g, op::kSwitch);
  Put(g, op::kOpenParen);
  PutExpression(g, 1);
  Put(g, op::kCloseParen);
  Put(g, op::kNewline);
  uint32_t cases = 1 + g.Next(6);
  bool withDefault = g.Next(2) == 0;
  for (uint32_t i = 0; i < cases + (withDefault ? 1 : 0); ++i) {
    if (i < cases) {
      PutWithSkipped(g, op::kCase, 3);
      if (g.Next(4) == 0) g.PutText(27); else g.PutInt();
    } else {
      PutWithSkipped(g, op::kDefault, 3);
    }
    Put(g, op::kNewline);
    PutStatements(g, nesting + 1, 1 + g.Next(4));
    if (g.Next(2) == 0) {
      Put(g, op::kBreak);
      Put(g, op::kSemicolon);
      Put(g, op::kNewline);
    }
    Put(g, op::kEndcase);
    g.code += g.Next(4) == 0 ? static_cast<char>(g.Next(256)) : static_cast<char>(op::kNewline);
  }
  Put(g, op::kEndswitch);
  Put(g, op::kNewline);
}

// The target of an assignment: a name, a member or an element.
void PutTarget(Generator& g) {
  PutName(g);
  uint32_t pick = g.Next(10);
  if (pick == 0) {
    Put(g, op::kDot);
    PutName(g);
  } else if (pick == 1) {
    Put(g, op::kOpenBracket);
    PutExpression(g, 1);
    Put(g, op::kCloseBracket);
  }
}

void PutStatement(Generator& g, int nesting) {
  uint32_t pick = g.Next(100);
  bool compound = nesting < kMaxNesting;
  if (pick >= 72 && pick < 84 && compound) {
    PutIf(g, nesting);
  } else if (pick >= 84 && pick < 89 && compound) {
    PutDoWhile(g, nesting);
  } else if (pick >= 89 && pick < 92 && compound) {
    PutSwitch(g, nesting);
  } else if (pick >= 92 && pick < 95 && g.loops > 0) {
    Put(g, op::kBreak);
    Put(g, op::kSemicolon);
    Put(g, op::kNewline);
  } else if (pick >= 95) {
    Put(g, op::kReturn);
    if (g.Next(2) == 0) PutExpression(g, 0);
    Put(g, op::kSemicolon);
    Put(g, op::kNewline);
  } else if (pick >= 45 && pick < 72) {
    PutCall(g, 0);
    Put(g, op::kSemicolon);
    Put(g, op::kNewline);
  } else {
    PutTarget(g);
    Put(g, op::kAssign);
    PutExpression(g, 0);
    Put(g, op::kSemicolon);
    Put(g, op::kNewline);
  }
}

// function name ( params ), its block, endfunction; now and then a global
// before it.
void PutFunction(Generator& g) {
  if (g.Next(8) == 0) {
    Put(g, op::kGlobal);
    PutName(g);
    Put(g, op::kAssign);
    PutOperand(g, 2);
    Put(g, op::kSemicolon);
    Put(g, op::kNewline);
  }
  g.locals.clear();
  for (uint32_t count = 3 + g.Next(10); count > 0; --count) g.locals.push_back(g.SomeKey());
  Put(g, op::kFunction);
  PutName(g);
  Put(g, op::kOpenParen);
  for (uint32_t params = g.Next(5); params > 0; --params) PutName(g);
  Put(g, op::kCloseParen);
  Put(g, op::kNewline);
  Put(g, op::kOpenBrace);
  Put(g, op::kNewline);
  PutStatements(g, 0, 3 + g.Next(12));
  Put(g, op::kReturn);
  Put(g, op::kSemicolon);
  Put(g, op::kNewline);
  Put(g, op::kCloseBrace);
  Put(g, op::kNewline);
  Put(g, op::kEndfunction);
  Put(g, op::kNewline);
}

// The inverse of an odd number, mod 2^32 (Newton's iteration).
uint32_t Inverse(uint32_t odd) {
  uint32_t inverse = odd;
  for (int i = 0; i < 5; ++i) inverse *= 2 - odd * inverse;
  return inverse;
}

// Reads the options after the positional arguments; false on a bad one.
bool ReadOptions(int argc, char** argv, int first, KeyChoice& choice, uint32_t& minLetters, uint32_t& maxLetters) {
  for (int i = first; i < argc; ++i) {
    const char* option = argv[i];
    unsigned long low = 0;
    unsigned long high = 0;
    char* end = nullptr;
    if (std::strncmp(option, "--name-letters=", 15) == 0) {
      low = std::strtoul(option + 15, &end, 10);
      if (*end != '-') return false;
      high = std::strtoul(end + 1, &end, 10);
      if (*end != '\0' || low > high || high > 200) return false;
      minLetters = static_cast<uint32_t>(low);
      maxLetters = static_cast<uint32_t>(high);
    } else if (std::strcmp(option, "--keys=random") == 0) {
      choice.way = KeyChoice::kRandom;
    } else if (std::strcmp(option, "--keys=spread") == 0) {
      choice.way = KeyChoice::kSpread;
    } else if (std::strncmp(option, "--keys=crafted:", 15) == 0) {
      const unsigned long long factor = std::strtoull(option + 15, &end, 0);
      if (*end != '\0' || factor % 2 == 0 || factor > UINT32_MAX) return false;
      choice.way = KeyChoice::kCrafted;
      choice.inverse = Inverse(static_cast<uint32_t>(factor));
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int positional = 1;
  while (positional < argc && std::strncmp(argv[positional], "--", 2) != 0) ++positional;
  const char* layout = positional > 5 ? argv[5] : "soup";
  bool structured = std::strcmp(layout, "structured") == 0;
  KeyChoice choice;
  uint32_t minLetters = 4;
  uint32_t maxLetters = 24;
  if (positional < 4 || positional > 6 || (!structured && std::strcmp(layout, "soup") != 0) ||
      !ReadOptions(argc, argv, positional, choice, minLetters, maxLetters)) {
    std::fprintf(stderr,
                 "usage: make_script <output> <code MiB> <table entries> [seed] [soup|structured]\n"
                 "                   [--name-letters=MIN-MAX] [--keys=random|spread|crafted:M]\n");
    return 2;
  }
  const char* output = argv[1];
  double codeMiB = std::atof(argv[2]);
  long entries = std::atol(argv[3]);
  uint64_t seed = positional > 4 ? std::strtoull(argv[4], nullptr, 10) : 1;
  if (codeMiB <= 0 || entries <= 0 || static_cast<unsigned long>(entries) >= UINT32_MAX / 2) {
    std::fprintf(stderr, "make_script: the code size and the entry count must be positive (and below 2^31)\n");
    return 2;
  }

  Generator generator{std::mt19937_64(seed), choice, {}, {}, 0, {}, {}, {}, 0};
  generator.keys.reserve(static_cast<size_t>(entries));
  std::string table;
  while (generator.keys.size() < static_cast<size_t>(entries)) {
    const uint32_t key = generator.NewKey();
    if (choice.way == KeyChoice::kRandom) generator.keySet.insert(key);
    generator.keys.push_back(key);
    table += static_cast<char>(op::kEntryMarker);
    for (int i = 0; i < 4; ++i) table += static_cast<char>(key >> (8 * i) & 0xFF);
    table += MakeName(generator, minLetters, maxLetters);
    table += '\0';
  }

  const size_t target = static_cast<size_t>(codeMiB * 1024 * 1024);
  if (structured) {
    generator.code.reserve(target + (1 << 16));
    // Every function ends with a newline token.
    while (generator.code.size() < target) PutFunction(generator);
  } else {
    std::vector<const MixRow*> wheel;  // one slot per 500 tokens per million
    for (const MixRow& row : kMix) wheel.insert(wheel.end(), static_cast<size_t>(row.perMillion / 500), &row);
    generator.code.reserve(target + 64);
    while (generator.code.size() + 1 < target) {
      generator.Emit(*wheel[generator.Next(static_cast<uint32_t>(wheel.size()))]);
    }
    generator.code += static_cast<char>(op::kNewline);
  }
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
