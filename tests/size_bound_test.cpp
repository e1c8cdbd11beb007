// Before the decompiler opens its output, the loader's walk of the code
// section knows how many bytes the source file will take at least, so that
// an output that can't fit is refused before a byte is written. That bound
// must never pass what the decompiler writes, and on the scripts a compiler
// makes it must come close: every token's kind, every line's indentation,
// names, numbers and texts, from a table of shapes and from generated and
// random scripts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "image/script_image.h"
#include "platform/platform.h"
#include "tests/script_bytes.h"
#include "tests/test_hooks.h"
#include "tests/tool_runner.h"
#include "writers/decompiler.h"
#include "writers/table_writer.h"

namespace {

struct Sizes {
  uint64_t bound;
  uint64_t written;
};

// The least size the writer gave for its output as it opened it, and the
// size of the file it wrote, for a -d (or -e) of dir/a.b.
Sizes BoundAndSize(const TempDir& dir, const Bytes& file, bool table = false) {
  const std::string path = (dir.path / "a.b").string();
  WriteFileBytes(path, file);
  PlanFaults({});
  BufferSizes = {64 * 1024, 4096};
  ScriptPath = path;
  LeastBytesOfLastOutput = UINT64_MAX;
  testing::internal::CaptureStdout();
  Sizes sizes{0, 0};
  if (OpenFileDe(table ? ImagePart::kValueTable : ImagePart::kWhole) == 1) {
    if (table) {
      ExtractValueTable();
    } else {
      Decompile();
    }
    sizes.bound = LeastBytesOfLastOutput;
    sizes.written = ReadFileBytes(path + (table ? "t" : "s")).size();
  }
  ConsoleFlush();
  const std::string printed = testing::internal::GetCapturedStdout();
  if (!table) {
    EXPECT_TRUE(printed.ends_with("\a")) << printed;
  }
  ReleaseImage();
  ReleaseScriptPath();
  return sizes;
}

struct Shape {
  std::string what;
  Bytes code;  // before the newline token that ends every code section here
  // Bytes the bound may fall short by: digits of numbers that it can't tell
  // from a number's most significant byte, and the CR written before each
  // line feed of a name or a text. Names themselves are counted exactly.
  uint64_t digits;
  uint64_t lineFeeds;
};

// A long name that many keys point into.
Bytes HugeName() {
  Bytes name;
  for (int i = 0; name.size() < 5000; ++i) name += std::to_string(i) + ',';
  name.resize(5000);
  return name;
}

const Bytes kTable = Entry("name", "found") + Entry("long", std::string(40, 'L')) + Entry("feed", "a\nb") +
                     Entry("n24_", std::string(24, 'a')) + Entry("n25_", std::string(25, 'b')) +
                     Entry("lfln", std::string(20, 'c') + "\n" + std::string(10, 'd') + "\n") +
                     Entry("huge", HugeName());
constexpr uint64_t kLineFeedsInTable = 3;

Bytes WindowOfHuge(size_t at) { return HugeName().substr(at, 4); }

std::vector<Shape> Shapes() {
  std::vector<Shape> shapes;
  // Every opcode alone, then after a long name, then before a newline token.
  for (int opcode = 0; opcode < 256; ++opcode) {
    const Bytes token = B({opcode}) + Bytes(8, '\x02');
    const std::string opcodeText = std::to_string(opcode);
    shapes.push_back({"opcode " + opcodeText + " alone", token, 8, 0});
    shapes.push_back({"opcode " + opcodeText + " after a long name", tok::Name("long") + token, 8, 0});
  }
  const Bytes deep = Bytes(300, '\x05') + Bytes(300, '\x03') + Bytes(100, '\x47');
  shapes.insert(shapes.end(), {
      {"names, known, long, with a line feed, missing, in a row",
       tok::Name("name") + tok::Name("long") + tok::Name("feed") + tok::Name("none") + B({7}) + tok::Name("name"), 0, 1},
      {"names of 24 and 25 bytes, a long one with line feeds, one of 5000 bytes asked for twice",
       tok::Name("n24_") + tok::Name("n25_") + tok::Name("lfln") + tok::Name("huge") + B({7}) + tok::Name("huge") +
           tok::Name("n24_"), 0, 2},
      {"keys inside a long name, from its end back to its start, and its last window",
       tok::Name(WindowOfHuge(4990)) + tok::Name(WindowOfHuge(2501)) + tok::Name(WindowOfHuge(1)) +
           tok::Name(WindowOfHuge(0)) + tok::Name(WindowOfHuge(4996)), 0, 0},
      {"a key found only across names", tok::Name(B({'d', 0, 0x2B, 'l'})), 0, 0},
      {"ints", tok::Int(0) + tok::Int(-1) + tok::Int(9) + tok::Int(10) + tok::Int(-10) + tok::Int(999999999) +
                   tok::Int(1000000000) + tok::Int(std::numeric_limits<int32_t>::min()) +
                   tok::Int(std::numeric_limits<int32_t>::max()), 4, 0},
      {"floats of every size",
       tok::Float(0) + tok::Float(-0.0f) + tok::Float(1) + tok::Float(9.99999999f) + tok::Float(10) +
           tok::Float(1e10f) + tok::Float(-3.4e38f) + tok::Float(1e-40f) + tok::Float(0.5f) +
           tok::Float(std::numeric_limits<float>::infinity()) + tok::Float(-std::numeric_limits<float>::quiet_NaN()) +
           tok::Pair(1024, -65536.5f) + tok::Pair(7, 8), 50, 0},
      {"texts", tok::Text(1, "one") + tok::Text(0, "") + tok::Text(-5, "a\nb") + tok::Text(12345, "xyz", 28), 4, 1},
      {"blocks, nested, each line indented",
       B({35, 1, 60, 1, 62, 0, 0, 0, 1, 32, 1, 71, 0, 0, 1, 5, 1, 3, 1, 4, 6, 1, 40, 33, 73, 1, 73, 9, 61, 1, 36}), 0, 0},
      {"endcase before a newline token and before anything else", B({35, 60, 62, 2, 2, 2, 73, 1, 73, 5, 73}), 0, 0},
      {"depths past 32767 wrap and indent nothing", Bytes(40000, '\x05') + B({1}) + Bytes(40000, '\x06') + B({1}), 0, 0},
      {"deep lines", deep + B({1}) + deep + B({1, 6, 1, 4, 1, 40, 1}), 0, 0},
  });
  return shapes;
}

// What each token writes is known to the bound, but for the CR before a line
// feed in a name or text, and some digits of numbers (the bound takes them
// from a number's most significant byte).
TEST(SizeBound, NeverMoreThanWrittenAndCloseOnEachShape) {
  TempDir dir;
  for (const Shape& shape : Shapes()) {
    const Sizes sizes = BoundAndSize(dir, shape.code + tok::kNewline + kTable);
    EXPECT_LE(sizes.bound, sizes.written) << shape.what;
    EXPECT_LE(sizes.written - sizes.bound, shape.digits + shape.lineFeeds) << shape.what;
  }
}

// Random bytes, most of them opcodes, and random tables: never more.
TEST(SizeBound, NeverMoreThanWrittenOnRandomScripts) {
  TempDir dir;
  std::mt19937 random(20261214);
  const uint8_t opcodes[] = {0, 1, 3, 4, 5, 6, 7, 9, 14, 15, 22, 22, 22, 23, 26, 27, 28, 31, 32, 33,
                             35, 36, 40, 45, 60, 61, 62, 63, 71, 72, 73, 0x2B, 10, 200};
  for (int round = 0; round < 300; ++round) {
    Bytes code;
    const size_t length = random() % 2000;
    for (size_t i = 0; i < length; ++i) code += static_cast<char>(opcodes[random() % std::size(opcodes)]);
    Bytes table = B({0x2B}) + Bytes(4, 'k');
    for (size_t i = random() % 200; i > 0; --i) table += static_cast<char>(opcodes[random() % std::size(opcodes)] | (random() % 2 ? 0 : 0x60));
    const Sizes sizes = BoundAndSize(dir, code + tok::kNewline + table);
    EXPECT_LE(sizes.bound, sizes.written) << "round " << round;
  }
}

// The scripts a compiler makes: the bound within a few percent.
TEST(SizeBound, CloseOnGeneratedScripts) {
  TempDir dir;
  for (const char* layout : {"structured", "soup"}) {
    const std::string path = (dir.path / "g.b").string();
    const std::string command = std::string("'") + RIVO_MAKE_SCRIPT + "' '" + path + "' 1 2000 7 " + layout;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const Sizes sizes = BoundAndSize(dir, ReadFileBytes(path));
    EXPECT_LE(sizes.bound, sizes.written) << layout;
    EXPECT_GE(sizes.bound, sizes.written * 0.9) << layout << ": " << sizes.bound << " of " << sizes.written;
    std::printf("%s: bound %llu of %llu bytes written\n", layout, static_cast<unsigned long long>(sizes.bound),
                static_cast<unsigned long long>(sizes.written));
  }
}

// The table file's size is known from its entries before a line is
// written: exactly, but for the CR before each line feed in a name.
TEST(SizeBound, TableFileExactButForLineFeedsInNames) {
  TempDir dir;
  struct Case {
    const char* what;
    Bytes table;
    uint64_t lineFeeds;
  };
  const Case cases[] = {
      {"no entry", B({0x2B, 1, 2, 3}), 0},
      {"names, empty and long", Entry("name", "found") + Entry("none", "") + Entry("long", std::string(300, 'L')), 0},
      {"line feeds in names", kTable + Entry("more", "\n\n"), kLineFeedsInTable + 2},
      {"a last name cut by the end", Entry("name", "x") + B({0x2B, 'k', 'e', 'y', 's', 'a', 'b'}), 0},
      {"a last window of four bytes", Entry("name", "x") + B({0x2B, 'k', 'e', 'y'}), 0},
  };
  for (const Case& c : cases) {
    const Sizes sizes = BoundAndSize(dir, tok::kNewline + c.table, true);
    EXPECT_EQ(sizes.bound + c.lineFeeds, sizes.written) << c.what;
  }
}

}  // namespace
