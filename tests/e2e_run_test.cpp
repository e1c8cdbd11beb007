// The run sequence, the loader and the table file, through the built tool.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <tuple>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/e2e_cases.h"
#include "tests/tool_runner.h"

namespace fs = std::filesystem;

namespace {

const Bytes kKey = B({0x0A, 0x1B, 0x2C, 0x3D});
const Bytes kKey2 = B({0x10, 0x20, 0x30, 0x40});
// The smallest whole script: a newline token, then one entry.
const Bytes kExample = B({1}) + Entry(kKey, "abc");
const std::string kExampleTable = Crlf("// a.bt\n#define\t0A1B2C3D\tabc\n");

std::string Table(const std::string& path, const std::string& lines) {
  return Crlf("// " + path + "\n" + lines);
}

void MakeDirectory(const fs::path& path) { fs::create_directories(path); }

using Outputs = std::vector<std::pair<std::string, Bytes>>;

std::vector<E2eCase> RunCases() {
  std::vector<E2eCase> cases = {
      {"NoArgumentsShowUsage", {}, {}, kUsageText, {}, {}, Where::kEverywhere, false},
      {"OptionWithoutPathShowsUsage", {{"a.b", kExample}}, {"-e"}, kUsageText, {}, {},
       Where::kEverywhere, false},
      {"PathAloneShowsUsage", {{"a.b", kExample}}, {"a.b"}, kUsageText, {}, {},
       Where::kEverywhere, false},
      {"ArgumentsAfterPathIgnored", {{"a.b", kExample}}, {"-e", "a.b", "-d", "x"}, "",
       {{"a.bt", kExampleTable}}},
      {"MissingFileDecompile", {}, {"-d", "missing.b"}, CantOpen("missing.b")},
      {"MissingFileExtract", {}, {"-e", "missing.b"}, CantOpen("missing.b")},
      {"DirectoryAsInput", {}, {"-e", "dir.b"}, CantOpen("dir.b"), {},
       [](const fs::path& dir) { MakeDirectory(dir / "dir.b"); }},
      {"EmptyFile", {{"a.b", ""}}, {"-e", "a.b"}, kBadKeyOffset},
      {"EmptyFileDecompile", {{"a.b", ""}}, {"-d", "a.b"}, kBadKeyOffset},
      {"OneByte", {{"a.b", B({1})}}, {"-e", "a.b"}, kBadKeyOffset},
      {"TwoBytePair", {{"a.b", B({1, 0x2B})}}, {"-e", "a.b"}, kBadKeyOffset},
      {"FourBytesWithPair", {{"a.b", B({1, 0x2B, 0, 0})}}, {"-e", "a.b"}, kBadKeyOffset},
      {"NoPair", {{"a.b", B({5, 1, 6, 0x2B, 0x2B, 1, 9, 9, 9})}}, {"-d", "a.b"}, kBadKeyOffset},
      {"PairFourBeforeEndNotFound", {{"a.b", B({0, 0, 1, 0x2B, 0, 0})}}, {"-e", "a.b"},
       kBadKeyOffset},
      {"PairFiveBeforeEndFound", {{"a.b", B({0, 1, 0x2B, 0, 0, 0})}}, {"-e", "a.b"}, "",
       {{"a.bt", Table("a.bt", "")}}},
      {"FiveBytesStartingWithPair", {{"a.b", B({1, 0x2B, 0x0A, 0x1B, 0x2C})}}, {"-e", "a.b"}, "",
       {{"a.bt", Table("a.bt", "")}}},
      {"FileTruncatesExistingOutput",
       {{"a.b", kExample}, {"a.bt", "old contents, much longer" + std::string(5000, '.')}},
       {"-e", "a.b"}, "", {{"a.bt", kExampleTable}}},
  };
  for (const char* option : {"-x", "-c", "-t", "-D", "-E", "-dx", "-", "d", "--d", ""}) {
    std::string name = std::string("NoActionFor") + (*option ? "" : "Empty");
    for (const char* c = option; *c; ++c) name += std::isalpha(*c) ? *c : '_';
    cases.push_back({name, {{"a.b", kExample}}, {option, "a.b"}, ""});
  }
  return cases;
}

std::vector<E2eCase> TableCases() {
  return {
      {"ExampleTable", {{"a.b", kExample}}, {"-e", "a.b"}, "", {{"a.bt", kExampleTable}}},
      {"EntriesWithEmptyAndRawNames",
       {{"s.b", B({1}) + Entry(kKey, "Main") + Entry(kKey2, "") + Entry(B({0, 0, 0, 0}), "x\ny") +
                    Entry(B({0xFF, 0xFE, 0x80, 0x7F}), B({0x80, 0xFF, 0x07, 0x0D, 0x09}))}},
       {"-e", "s.b"}, "",
       {{"s.bt", Table("s.bt", "#define\t0A1B2C3D\tMain\n#define\t10203040\t\n#define\t00000000\tx\ny\n"
                              "#define\tFFFE807F\t\x80\xFF\x07\x0D\x09\n")}}},
      {"NameRunsToEndOfData", {{"a.b", B({1}) + Entry(kKey, "abc") + "\x2B" + kKey2 + "tail"}},
       {"-e", "a.b"}, "",
       {{"a.bt", Table("a.bt", "#define\t0A1B2C3D\tabc\n#define\t10203040\ttail\n")}}},
      {"TrailingBytesReadAsEntries", {{"a.b", kExample + B({0, 0, 0, 0, 0}) + "xy"}},
       {"-e", "a.b"}, "",
       {{"a.bt", Table("a.bt", "#define\t0A1B2C3D\tabc\n#define\t00000000\txy\n")}}},
      {"FourTrailingBytesAreNoEntry", {{"a.b", kExample + B({7, 7, 7, 7})}}, {"-e", "a.b"}, "",
       {{"a.bt", kExampleTable}}},
      // The first pair wins even inside the code section; the marker byte is
      // never looked at, so the walk runs on across the real table.
      {"FirstPairWinsInsideCodeSection",
       {{"a.b", B({5, 1, 0x2B, 0x33, 0x44, 0x55, 0x66}) + "nm" + '\0' + B({1}) + Entry(kKey, "abc")}},
       {"-e", "a.b"}, "",
       {{"a.bt", Table("a.bt", "#define\t33445566\tnm\n#define\t2B0A1B2C\t=abc\n")}}},
      {"PathInSubdirectoryAsTyped", {{"sub/dir/a.b", kExample}}, {"-e", "sub/dir/a.b"}, "",
       {{"sub/dir/a.bt", Table("sub/dir/a.bt", "#define\t0A1B2C3D\tabc\n")}}},
      {"PathWithDotsAndSpaces", {{"my dir/a.b", kExample}}, {"-e", "./my dir/../my dir/a.b"}, "",
       {{"my dir/a.bt", Table("./my dir/../my dir/a.bt", "#define\t0A1B2C3D\tabc\n")}}},
      {"AbsolutePathAsTyped", {{"sub/a.b", kExample}}, {"-e", "@DIR@/sub/a.b"}, "",
       {{"sub/a.bt", Table("@DIR@/sub/a.bt", "#define\t0A1B2C3D\tabc\n")}}},
      {"OutputNameTakenByDirectory", {{"a.b", kExample}}, {"-e", "a.b"},
       CantExtract("a.bt"), {},
       [](const fs::path& dir) { MakeDirectory(dir / "a.bt"); }, Where::kEverywhere, true, InBrowser::kNo},
  };
}

// An output name that is the input itself, through a hard or a symbolic
// link: the writer's message, and the script stays as it was.
std::vector<E2eCase> InputNeverOverwrittenCases() {
  const Bytes script = B({1}) + Entry(kKey, "abc");
  std::vector<E2eCase> cases;
  for (const auto& [option, suffix, message] :
       {std::tuple{"-e", "t", CantExtract("a.bt")},
        std::tuple{"-d", "s", CantDecompile("a.bs")}}) {
    const std::string output = std::string("a.b") + suffix;
    const std::string action = option[1] == 'e' ? "Table" : "Source";
    cases.push_back({action + "HardLinkedToInput", {{"a.b", script}}, {option, "a.b"}, message, {},
                     [output](const fs::path& dir) { fs::create_hard_link(dir / "a.b", dir / output); },
                     Where::kEverywhere, true, InBrowser::kNo});
    cases.push_back({action + "SymbolicLinkToInput", {{"a.b", script}}, {option, "a.b"}, message, {},
                     [output](const fs::path& dir) { fs::create_symlink("a.b", dir / output); },
                     Where::kEverywhere, true, InBrowser::kNo});
  }
  return cases;
}

// Paths longer than any fixed buffer: 300 characters of directories, and a
// single name longer than the system takes.
std::vector<E2eCase> PathCases() {
  std::string deep;
  for (int i = 0; i < 6; ++i) deep += std::string(50, static_cast<char>('a' + i)) + "/";
  std::string tooLong(300, 'n');
  return {
      {"LongPathWorks", {{deep + "a.b", kExample}}, {"-e", deep + "a.b"}, "",
       {{deep + "a.bt", Table(deep + "a.bt", "#define\t0A1B2C3D\tabc\n")}}},
      {"OverlongNameCantBeOpened", {}, {"-e", tooLong}, CantOpen(tooLong)},
      {"FileOf4GiBCantBeRead", {}, {"-e", "big.b"}, CantRead("big.b"), {},
       [](const fs::path& dir) {
         WriteFileBytes(dir / "big.b", "");
         fs::resize_file(dir / "big.b", 4ull << 30);  // sparse: takes no disk space
       }},
  };
}

// A line end in the input's name would add lines to both outputs, whose
// first line names it (a made-up #define line in the table file, a header
// split in two): every character that some program's line splitting takes
// for one (Python's str.splitlines takes them all) is refused before
// anything is read, as a file that can't be opened, and no output is
// written. A name that holds one byte of such a character, or a neighbour
// of one, is a name like any other.
std::vector<E2eCase> LineEndInNameCases() {
  const std::pair<const char*, std::string> refused[] = {
      {"LineFeeds", "evil\n#define\nDEADBEEF\nInjected\nx.b"},
      {"CarriageReturn", "a\rb.b"},
      {"VerticalTab", "evil\v#define\tDEADBEEF\tInjected\vx.b"},
      {"FormFeed", "a\fb.b"},
      {"FileSeparator", "a\x1C" "b.b"},
      {"GroupSeparator", "a\x1D" "b.b"},
      {"RecordSeparator", "a\x1E" "b.b"},
      {"NextLine", "evil\xC2\x85#define\tDEADBEEF\tInjected\xC2\x85x.b"},
      {"LineSeparator", "a\xE2\x80\xA8" "b.b"},
      {"ParagraphSeparator", "a\xE2\x80\xA9" "b.b"},
  };
  std::vector<E2eCase> cases;
  for (const auto& [what, name] : refused) {
    for (const char* option : {"-e", "-d"}) {
      const std::string action = option[1] == 'e' ? "Extract" : "Decompile";
      cases.push_back({std::string(what) + "InName" + action, {{name, kExample}}, {option, name}, CantOpen(name)});
    }
  }
  // Windows names hold no control characters, and neither they nor a
  // page's files a byte that is not UTF-8.
  const std::tuple<const char*, std::string, Where, InBrowser> innocent[] = {
      {"LetterEndingIn85", "\xC3\x85" "b.b", Where::kEverywhere, InBrowser::kYes},
      {"NeighbourOfLineSeparator", "a\xE2\x80\xA7" "b.b", Where::kEverywhere, InBrowser::kYes},
      {"Lone85", "a\x85" "b.b", Where::kPosixOnly, InBrowser::kNo},
      {"UnitSeparator", "a\x1F" "b.b", Where::kPosixOnly, InBrowser::kYes},
  };
  for (const auto& [what, name, where, inBrowser] : innocent) {
    cases.push_back({std::string(what) + "InName", {{name, kExample}}, {"-e", name}, "",
                     {{name + "t", Table(name + "t", "#define\t0A1B2C3D\tabc\n")}}, {}, where, true, inBrowser});
  }
  return cases;
}

// Special files that only a POSIX system has.
std::vector<E2eCase> PosixCases() {
  return {
      {"FifoAsInput", {}, {"-d", "fifo.b"}, CantOpen("fifo.b"), {},
       [](const fs::path& dir) { mkfifo((dir / "fifo.b").c_str(), 0644); }, Where::kPosixOnly},
      {"DeviceAsInput", {}, {"-e", "/dev/zero"}, CantOpen("/dev/zero"), {}, {}, Where::kPosixOnly},
      {"FullDiskOutput", {{"a.b", kExample}}, {"-e", "a.b"}, CantExtract("a.bt"),
       {}, [](const fs::path& dir) { fs::create_symlink("/dev/full", dir / "a.bt"); },
       Where::kPosixOnly, true, InBrowser::kNo},
      {"OutputIsFifoWithoutReader", {{"a.b", kExample}}, {"-e", "a.b"},
       CantExtract("a.bt"), {},
       [](const fs::path& dir) { mkfifo((dir / "a.bt").c_str(), 0644); }, Where::kPosixOnly, true,
       InBrowser::kNo},
  };
}

// Paths as a Windows user types them: backslashes, a drive letter, spaces,
// "." and "..". The table file's first line repeats the path exactly so.
std::vector<E2eCase> WindowsPathCases() {
  const std::string entry = "#define\t0A1B2C3D\tabc\n";
  const Where windows = Where::kWindowsOnly;
  return {
      {"Backslashes", {{"sub/dir/a.b", kExample}}, {"-e", "sub\\dir\\a.b"}, "",
       {{"sub/dir/a.bt", Table("sub\\dir\\a.bt", entry)}}, {}, windows},
      {"MixedSeparators", {{"sub/dir/a.b", kExample}}, {"-e", "sub/dir\\a.b"}, "",
       {{"sub/dir/a.bt", Table("sub/dir\\a.bt", entry)}}, {}, windows},
      {"DriveLetterAndSpaces", {{"my dir/a b.b", kExample}}, {"-e", "@DIR@\\my dir\\a b.b"}, "",
       {{"my dir/a b.bt", Table("@DIR@\\my dir\\a b.bt", entry)}}, {}, windows},
      // A drive letter without a separator: relative to that drive's current
      // directory, here the case's own.
      {"DriveRelativePath", {{"a.b", kExample}}, {"-e", "z:a.b"}, "",
       {{"a.bt", Table("z:a.bt", entry)}}, {}, windows},
      {"DotAndDotDot", {{"a.b", kExample}}, {"-e", ".\\sub\\..\\a.b"}, "",
       {{"a.bt", Table(".\\sub\\..\\a.bt", entry)}},
       [](const fs::path& dir) { MakeDirectory(dir / "sub"); }, windows},
      {"MissingFileWithBackslashes", {}, {"-e", "no\\such.b"}, CantOpen("no\\such.b"), {}, {},
       windows},
      {"DirectoryWithDriveLetter", {}, {"-d", "@DIR@\\dir.b"}, CantOpen("@DIR@\\dir.b"), {},
       [](const fs::path& dir) { MakeDirectory(dir / "dir.b"); }, windows},
  };
}

// Damaged inputs, each with both actions: too short to hold a value table
// (0 to 4 bytes; 5 is the least that does), and the pair only at the very end.
std::vector<E2eCase> DamagedInputCases() {
  const Bytes fiveBytes = B({1, 0x2B, 0x0A, 0x1B, 0x2C});
  std::vector<E2eCase> cases;
  const std::string source = Crlf("#include <a.bt>\n\n#begin\n\n\n:: \n\n#end");
  for (size_t length = 0; length <= 5; ++length) {
    Bytes file = fiveBytes.substr(0, length);
    std::string name = "FirstBytesOfAScript" + std::to_string(length);
    bool loads = length == 5;
    cases.push_back({name + "Extract", {{"a.b", file}}, {"-e", "a.b"}, loads ? "" : kBadKeyOffset,
                     loads ? Outputs{{"a.bt", Table("a.bt", "")}} : Outputs{}});
    cases.push_back({name + "Decompile", {{"a.b", file}}, {"-d", "a.b"},
                     loads ? "100%\b\b\b\b\a" : kBadKeyOffset,
                     loads ? Outputs{{"a.bs", source}} : Outputs{}});
  }
  for (const char* option : {"-e", "-d"}) {
    std::string action = option[1] == 'e' ? "Extract" : "Decompile";
    cases.push_back({"PairAtVeryEnd" + action, {{"a.b", B({5, 1, 9, 1, 1, 0x2B})}}, {option, "a.b"},
                     kBadKeyOffset});
    cases.push_back({"OnlyPairsTooLate" + action, {{"a.b", B({0x2B, 7, 7, 1, 0x2B, 1, 0x2B})}},
                     {option, "a.b"}, kBadKeyOffset});
  }
  return cases;
}

// Inputs that are no regular file, with each action: "Can't open file" at once.
std::vector<E2eCase> SpecialInputCases() {
  std::vector<E2eCase> cases;
  for (const char* option : {"-e", "-d"}) {
    std::string action = option[1] == 'e' ? "Extract" : "Decompile";
    cases.push_back({"DirectoryInput" + action, {}, {option, "in.b"}, CantOpen("in.b"), {},
                     [](const fs::path& dir) { MakeDirectory(dir / "in.b"); }});
    cases.push_back({"FifoInput" + action, {}, {option, "in.b"}, CantOpen("in.b"), {},
                     [](const fs::path& dir) { mkfifo((dir / "in.b").c_str(), 0644); },
                     Where::kPosixOnly});
    for (const char* device : {"/dev/zero", "/dev/null", "/dev/full"}) {
      std::string deviceName = std::string(device + 5);
      deviceName[0] = static_cast<char>(std::toupper(deviceName[0]));
      cases.push_back({"Device" + deviceName + "Input" + action, {}, {option, device}, CantOpen(device),
                       {}, {}, Where::kPosixOnly});
    }
  }
  return cases;
}

// A value table of six million entries of 6 bytes (36 MB) needs far more
// memory for its index than for the file.
Bytes ScriptWithShortEntries() {
  Bytes script = tok::Name(kKey) + tok::kNewline;
  script.reserve(script.size() + 36'000'000);
  for (uint32_t key = 1; key <= 6'000'000; ++key) script += Entry(Le32(key), "");
  return script;
}

// As large, but with one name over the whole table: a small index.
Bytes ScriptWithOneLongName(size_t size) {
  const Bytes code = tok::Name(kKey) + tok::kNewline;
  return code + Entry(kKey, std::string(size - code.size() - 6, 'n'));
}

// With room for the file but not for the index, -d stops before it writes
// anything, with the loader's messages, as for a file too large for memory.
TEST(Memory, IndexBeyondTheMemoryLimitCantBeRead) {
  if (ToolIsWindowsBuild() || ToolIsBrowserPage()) GTEST_SKIP() << "an address-space limit is a POSIX one";
  if (ToolIsNpmPackage()) GTEST_SKIP() << "Node.js takes more address space than the limit before it starts the tool";
  const Bytes shortEntries = ScriptWithShortEntries();
  const uint64_t limit = shortEntries.size() + (32 << 20);
  for (const auto& [file, loads] : {std::pair{ScriptWithOneLongName(shortEntries.size()), true},
                                    std::pair{shortEntries, false}}) {
    TempDir dir;
    WriteFileBytes(dir.path / "a.b", file);
    ToolRun run = RunToolIn(dir.path, {"-d", "a.b"}, {.addressSpaceLimit = limit});
    ASSERT_TRUE(run.finished);
    // A sanitized build can't even start within the limit: it prints nothing.
    if (run.output.empty()) GTEST_SKIP() << "the tool doesn't start within the limit (a sanitized build)";
    EXPECT_EQ(run.exitStatus, 0);
    const std::string printed = AfterBanner(run.output);
    if (loads) {
      EXPECT_TRUE(printed.ends_with("\a")) << Escaped(printed);
      EXPECT_TRUE(fs::exists(dir.path / "a.bs"));
    } else {
      EXPECT_EQ(printed, CantRead("a.b"));
      EXPECT_EQ(FilesBelow(dir.path).size(), 1u) << "only the input";
    }
  }
}

// 161 MiB of name tokens (just past 2^25 of them) whose keys begin no entry:
// each of 4,096 keys is found inside a name only, and gets the rest of it.
// Their names and the table that answers their keys fit in 4 times the
// input and 64 MiB of address space, which bounds what a 32-bit program or
// a commit charge allows too: the list of names takes no more than it holds
// (a list grown by doubling, which may take twice that, fails the bound),
// and the table is sized for the keys, not for the tokens.
TEST(Memory, NameTokensWithOtherKeysDecompileWithinFourTimesTheInput) {
  if (ToolIsWindowsBuild() || ToolIsBrowserPage()) GTEST_SKIP() << "an address-space limit is a POSIX one";
  if (ToolIsNpmPackage()) GTEST_SKIP() << "Node.js takes more address space than the limit before it starts the tool";
  constexpr size_t kSize = 161 << 20;
  constexpr uint32_t kKeys = 4096;
  auto key = [](uint64_t n) { return B({0x80 | static_cast<int>(n & 0x3F), 0x80 | static_cast<int>(n >> 6 & 0x3F), 'Q', 'Q'}); };
  Bytes table;
  for (uint32_t n = 0; n < kKeys; ++n) table += Entry("entr", "x" + key(n) + "y");
  Bytes script;
  script.reserve(kSize + 16);
  uint64_t tokens = 0;
  for (; script.size() + table.size() + 6 < kSize; ++tokens) {
    script += tok::Name(key(tokens % kKeys));
  }
  script += tok::kNewline + table;
  TempDir dir;
  WriteFileBytes(dir.path / "a.b", script);
  const fs::path printed = dir.path / "printed";
  const int out = open(printed.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(out, 0);
  const uint64_t limit = 4 * uint64_t{script.size()} + (64 << 20);
  ToolRun run = RunToolIn(dir.path, {"-d", "a.b"}, {.timeoutSeconds = 300, .standardOutput = out, .addressSpaceLimit = limit});
  close(out);
  ASSERT_TRUE(run.finished);
  const uintmax_t printedBytes = fs::file_size(printed);
  // A sanitized build can't even start within the limit: it prints nothing.
  if (printedBytes == 0) GTEST_SKIP() << "the tool doesn't start within the limit (a sanitized build)";
  EXPECT_EQ(run.exitStatus, 0);
  std::ifstream tail(printed, std::ios::binary);
  tail.seekg(-64, std::ios::end);
  const std::string end((std::istreambuf_iterator<char>(tail)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(end.ends_with("100%\b\b\b\b\a")) << Escaped(end);
  // The header, each name "y" (after the first one as " | y"), the newline
  // token's line end and ":: ", and the end.
  const uint64_t header = std::string("#include <a.bt>\r\n\r\n#begin\r\n\r\n").size();
  EXPECT_EQ(fs::file_size(dir.path / "a.bs"), header + 4 * tokens - 3 + 5 + std::string("\r\n\r\n#end").size());
}

}  // namespace

E2E_CASES(RunSequence, RunCases());
E2E_CASES(DamagedInput, DamagedInputCases());
E2E_CASES(SpecialInput, SpecialInputCases());
E2E_CASES(TableFile, TableCases());
E2E_CASES(Paths, PathCases());
E2E_CASES(InputNeverOverwritten, InputNeverOverwrittenCases());
E2E_CASES(SpecialFiles, PosixCases());
E2E_CASES(LineEndInName, LineEndInNameCases());
E2E_CASES(WindowsPaths, WindowsPathCases());
