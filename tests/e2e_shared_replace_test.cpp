// What replacing an output refuses, and what it leaves when many runs write
// one output at once. The page is left out: it writes no files of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e_cases.h"
#include "tests/tool_runner.h"

namespace fs = std::filesystem;

namespace {

const Bytes kScript = B({1}) + Entry(B({0x0A, 0x1B, 0x2C, 0x3D}), "abc");
const std::string kOldTable = "an older table file, which must stay as it is\r\n";
const std::string kCantExtract = CantExtract("a.bt");

// Outputs that are refused: the message, and every file (and link) as it
// was. A refused link is never replaced by a regular file.
std::vector<E2eCase> RefusedCases() {
  return {
      // Windows refuses to write a file with the read-only attribute (attrib
      // +r), which Wine keeps as a mode without write bits.
      {"ReadOnlyOutput", {{"a.b", kScript}, {"a.bt", kOldTable}}, {"-e", "a.b"}, kCantExtract, {},
       [](const fs::path& dir) { fs::permissions(dir / "a.bt", fs::perms(0444)); }, Where::kWindowsOnly, true,
       InBrowser::kNo},
      {"OutputLinksInALoop", {{"a.b", kScript}}, {"-e", "a.b"}, kCantExtract, {},
       [](const fs::path& dir) {
         fs::create_symlink("b.bt", dir / "a.bt");
         fs::create_symlink("a.bt", dir / "b.bt");
       },
       Where::kEverywhere, true, InBrowser::kNo},
      // Linux follows at most 40 links in a name; Wine on it one fewer.
      {"OutputLinkChainTooLong", {{"a.b", kScript}, {"end.bt", kOldTable}}, {"-e", "a.b"}, kCantExtract, {},
       [](const fs::path& dir) { MakeLinkChain(dir, "a.bt", 41, "end.bt"); }, Where::kEverywhere, true, InBrowser::kNo},
      {"OutputLinkChainFollowed", {{"a.b", kScript}, {"end.bt", kOldTable}}, {"-e", "a.b"}, "",
       {{"end.bt", Crlf("// a.bt\n#define\t0A1B2C3D\tabc\n")}}, [](const fs::path& dir) { MakeLinkChain(dir, "a.bt", 39, "end.bt"); },
       Where::kEverywhere, true, InBrowser::kNo},
  };
}

class ReplaceShared : public ::testing::Test {
 protected:
  void SetUp() override {
    if (ToolIsBrowserPage()) GTEST_SKIP() << "not for the page";
  }
};

// Twenty runs decompiling one script at once, first into a new output and
// then over an old one: each says it succeeded, and what is left is one
// whole output, the one a lone run writes, and no temporary file (neither
// the tool's nor the system's).
TEST_F(ReplaceShared, TwentyRunsAtOnceWritingOneOutput) {
  Bytes script;
  for (int i = 0; i < 200; ++i) script += tok::kNewline + tok::Name(B({0x0A, 0x1B, 0x2C, 0x3D}));
  script += kScript;
  TempDir alone;
  WriteFileBytes(alone.path / "a.b", script);
  RunToolIn(alone.path, {"-d", "a.b"});
  const std::string source = ReadFileBytes(alone.path / "a.bs");
  ASSERT_FALSE(source.empty());

  for (bool withOldOutput : {false, true}) {
    TempDir dir;
    WriteFileBytes(dir.path / "a.b", script);
    if (withOldOutput) WriteFileBytes(dir.path / "a.bs", kOldTable);
    std::vector<ToolProcess> runs;
    for (int i = 0; i < 20; ++i) runs.push_back(StartToolIn(dir.path, {"-d", "a.b"}, {.timeoutSeconds = 300}));
    int succeeded = 0;
    for (const ToolProcess& process : runs) {
      ToolRun run = FinishTool(process);
      EXPECT_TRUE(run.finished);
      const std::string printed = AfterBanner(run.output);
      if (printed.ends_with("100%\b\b\b\b\a") && printed.find("ERROR") == std::string::npos) {
        ++succeeded;
      } else {
        ADD_FAILURE() << "a run failed: " << Escaped(printed.substr(printed.size() > 200 ? printed.size() - 200 : 0));
      }
    }
    EXPECT_EQ(succeeded, 20) << (withOldOutput ? "with" : "without") << " an old output";
    const std::map<std::string, std::string> expected = {{"a.b", script}, {"a.bs", source}};
    EXPECT_TRUE(FilesBelow(dir.path) == expected) << "files left: " << FilesBelow(dir.path).size();
  }
}

}  // namespace

E2E_CASES(RefusedOutputs, RefusedCases());
