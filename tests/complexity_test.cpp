// No input may cost more than linear work: for each of the 256 byte values
// in a few shapes (a run of the byte; the byte inside a long text of each
// text opcode; the byte and 0x00 in turn; name tokens whose key is the byte
// four times; the byte and line breaks in turn; a value table of the byte),
// and in shapes of two parts that both grow (a long name whose windows are
// the keys of many entries; name tokens asking for long names and every
// window of them; long texts between runs of name tokens; lines of long
// names deep in blocks), the work that -d and -e do, as counted where it is
// done (bytes the loader reads and looks through, bytes of the code section
// the walk and the decompiler take, windows and entries of the value table
// passed and names measured, buckets of the name index read, bytes
// written), grows at most 9 times, and a little, when the input grows 8
// times. Counts, not clocks: a loaded machine can't make it flake, and a
// quadratic path fails it at any speed.
//
// The source text of lines that nest ever deeper, or of many name tokens
// that each ask for a long name, is quadratic by the format's own rules
// (each line holds its indentation, each token its name): the loader's
// bound of its size shows that before a byte is written, and such outputs
// are not written here; the work to find the bound must still be linear.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "image/script_image.h"
#include "platform/platform.h"
#include "tests/script_bytes.h"
#include "tests/test_hooks.h"
#include "tests/tool_runner.h"
#include "writers/decompiler.h"
#include "writers/table_writer.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kSmall = 4 * 1024;
constexpr size_t kLarge = 8 * kSmall;
// Past this bound a source file is not written (only lines nesting deeper
// and deeper, and many name tokens asking for long names, reach it).
constexpr uint64_t kWrittenAtMost = 2 << 20;

// A file of about `size` bytes of the shape, then the end of a code section
// and a value table with one entry (where the shape doesn't make its own).
using MakeShape = Bytes (*)(uint8_t byte, size_t size);

Bytes Repeat(const Bytes& piece, size_t size) {
  Bytes bytes;
  bytes.reserve(size + piece.size());
  while (bytes.size() < size) bytes += piece;
  return bytes;
}

const Bytes kEnd = tok::kNewline + Entry("kkkk", "name");

// A name of `length` bytes whose windows at every fourth byte all differ:
// {hi, lo, the byte, tail}, where hi:lo is the window's number in two digits
// that are never 0x00, nor 0x01 (a name token that holds such a window as
// its key then holds no 0x01 0x2B pair, which would start the value table).
// With the byte 0x00 it is many names of three bytes.
Bytes GroupWindow(uint8_t byte, size_t group, char tail = 'x') {
  return B({static_cast<int>(2 + group / 254 % 254), static_cast<int>(2 + group % 254), byte, tail});
}

Bytes VariedName(uint8_t byte, size_t length, char tail = 'x') {
  Bytes name;
  name.reserve(length + 4);
  for (size_t group = 0; name.size() < length; ++group) name += GroupWindow(byte, group, tail);
  name.resize(length);
  return name;
}

struct Shape {
  const char* what;
  MakeShape make;
};

const Shape kShapes[] = {
    {"a run of the byte", [](uint8_t byte, size_t size) { return Bytes(size, static_cast<char>(byte)) + kEnd; }},
    {"the byte inside a long text (27)",
     [](uint8_t byte, size_t size) { return tok::Text(7, Bytes(size, static_cast<char>(byte)), 27) + kEnd; }},
    {"the byte inside a long text (28)",
     [](uint8_t byte, size_t size) { return tok::Text(7, Bytes(size, static_cast<char>(byte)), 28) + kEnd; }},
    {"the byte and 0x00 in turn", [](uint8_t byte, size_t size) { return Repeat(B({byte, 0}), size) + kEnd; }},
    {"name tokens whose key is the byte four times",
     [](uint8_t byte, size_t size) { return Repeat(tok::Name(Bytes(4, static_cast<char>(byte))), size) + kEnd; }},
    {"the byte and line breaks in turn", [](uint8_t byte, size_t size) { return Repeat(B({byte, 1}), size) + kEnd; }},
    {"a value table of the byte",
     [](uint8_t byte, size_t size) {
       return Repeat(tok::Name(Bytes(4, static_cast<char>(byte))), 64) + tok::kNewline + "\x2B" +
              Bytes(size, static_cast<char>(byte));
     }},
    // Shapes of two parts, each of which grows with the input.

    // Half of the file one long name; each of many entries has a window of
    // it as its key, which first occurs inside the long name; eight name
    // tokens ask for each key.
    {"a long name whose windows are the keys of many entries, asked for by name tokens",
     [](uint8_t byte, size_t size) {
       const size_t keys = size / 92;
       Bytes code;
       Bytes entries;
       for (size_t group = 0; group < keys; ++group) entries += Entry(GroupWindow(byte, group), "");
       for (int round = 0; round < 8; ++round) {
         for (size_t group = 0; group < keys; ++group) code += tok::Name(GroupWindow(byte, group));
       }
       return code + tok::kNewline + Entry("long", VariedName(byte, size / 2)) + entries;
     }},
    // Two long names, a twenty-fourth of the file each; name tokens ask
    // for each name whole and, twice, for every window of both: keys that
    // begin no entry, whose names run to the end of their long name. Twice,
    // because the index sizes the table of such keys for the tokens that
    // ask: half full, a lookup reads about one bucket whatever its size,
    // where nine tenths full it reads more the larger the table (up to a
    // constant), more than the slack here allows between the two sizes.
    {"name tokens asking for long names and every window of them",
     [](uint8_t byte, size_t size) {
       const Bytes names[] = {VariedName(byte, size / 24, 'x'), VariedName(byte, size / 24, 'y')};
       Bytes code;
       for (size_t window = 0; window + 4 <= size / 24; ++window) {
         const Bytes windows = tok::Name(names[0].substr(window, 4)) + tok::Name(names[1].substr(window, 4));
         code += windows + windows + tok::Name("lngx") + tok::Name("lngy");
       }
       return code + tok::kNewline + Entry("lngx", names[0]) + Entry("lngy", names[1]);
     }},
    // Four long texts of the byte, each followed by as many bytes of name
    // tokens, in turn for a key that begins an entry and for the byte four
    // times.
    {"long texts between runs of name tokens",
     [](uint8_t byte, size_t size) {
       Bytes code;
       for (int text = 0; text < 4; ++text) {
         code += tok::Text(byte, Bytes(size / 8, static_cast<char>(byte)));
         const Bytes names = tok::Name("kkkk") + tok::Name(Bytes(4, static_cast<char>(byte)));
         code += Repeat(names, size / 8);
       }
       return code + kEnd;
     }},
    // A quarter of the file opens blocks, a quarter of it is lines that
    // each ask for a long name (in turn the name of an entry and one of a
    // few windows inside it), and half is that name.
    {"lines of long names, deep in blocks",
     [](uint8_t byte, size_t size) {
       Bytes code(size / 4, '\x05');  // "{"
       for (size_t line = 0; code.size() < size / 2; ++line) {
         code += tok::kNewline + tok::Name(line % 2 == 0 ? Bytes("deep") : GroupWindow(byte, line / 2 % 16));
       }
       return code + tok::kNewline + Entry("deep", VariedName(byte, size / 2));
     }},
};

// The counts of one run, by name.
using Counts = std::vector<std::pair<const char*, uint64_t>>;

uint64_t SizeOf(const std::string& path) {
  std::error_code error;
  const uintmax_t size = fs::file_size(path, error);
  return error ? 0 : size;
}

// Runs -e, then -d, on path as the tool would, and counts their work.
struct RunWork {
  Counts extract;
  Counts decompile;
  uint64_t bound;
  bool written;
};

RunWork RunBoth(const std::string& path, bool write) {
  RunWork run{};
  PlanFaults({});
  BufferSizes = {64 * 1024, 64 * 1024};
  testing::internal::CaptureStdout();
  Work = {};
  ScriptPath = path;
  if (OpenFileDe(ImagePart::kValueTable) == 1) ExtractValueTable();
  ReleaseImage();
  run.extract = {{"bytes loaded", Work.loaded}, {"table bytes extracted", Work.extracted},
                 {"bytes written", SizeOf(path + "t")}};
  Work = {};
  ScriptPath = path;
  if (OpenFileDe(ImagePart::kWhole) == 1) {
    run.bound = LeastSourceBytes();
    run.written = write || run.bound <= kWrittenAtMost;
    if (run.written) Decompile();
  }
  ReleaseImage();
  ReleaseScriptPath();
  ConsoleFlush();
  testing::internal::GetCapturedStdout();
  run.decompile = {{"bytes loaded", Work.loaded},
                   {"code bytes walked", Work.walked},
                   {"value-table bytes passed", Work.windows},
                   {"buckets read", Work.buckets},
                   {"tokens and text bytes decompiled", Work.decompiled},
                   {"bytes written", run.written ? SizeOf(path + "s") : 0}};
  std::remove((path + "t").c_str());
  std::remove((path + "s").c_str());
  return run;
}

// Outputs go where writing costs least: the durable replace syncs each one.
fs::path FastDirectory() {
  return access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm") : fs::temp_directory_path();
}

void ExpectLinear(const Counts& small, const Counts& large, const std::string& context) {
  constexpr uint64_t kSlack = 4096;
  for (size_t i = 0; i < small.size(); ++i) {
    EXPECT_LE(large[i].second, 9 * small[i].second + kSlack)
        << context << ": " << large[i].first << " " << small[i].second << " at " << kSmall << " bytes, "
        << large[i].second << " at " << kLarge;
  }
}

TEST(Complexity, WorkGrowsLinearlyForEveryByteInEveryShape) {
  std::string pattern = (FastDirectory() / "rivo-sweep-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::string path = pattern + "/a.b";
  int quadraticOutputs = 0;
  for (const Shape& shape : kShapes) {
    for (int value = 0; value < 256; ++value) {
      const uint8_t byte = static_cast<uint8_t>(value);
      const std::string context = std::string(shape.what) + ", byte " + std::to_string(value);
      WriteFileBytes(path, shape.make(byte, kLarge));
      const RunWork large = RunBoth(path, false);
      WriteFileBytes(path, shape.make(byte, kSmall));
      const RunWork small = RunBoth(path, large.written);
      ExpectLinear(small.extract, large.extract, "-e, " + context);
      ExpectLinear(small.decompile, large.decompile, "-d, " + context);
      if (!large.written) {
        // Left unwritten only where the format makes the text quadratic,
        // as the bound shows at both sizes.
        ++quadraticOutputs;
        EXPECT_GT(large.bound, 9 * small.bound) << context;
      }
      if (HasFailure()) break;
    }
  }
  std::printf("%d cases whose source text grows quadratically by the format were not written\n",
              quadraticOutputs);
  fs::remove_all(pattern);
}

}  // namespace
