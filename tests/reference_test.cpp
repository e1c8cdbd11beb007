// The built tool against the reference reading (reference/reference.cpp) on whole
// scripts: a generated one of a few MiB, with every kind of token, and the
// shipped example. Every byte of the .bs, the .bt and standard output must
// agree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/e2e_cases.h"
#include "reference/reference.h"
#include "tests/tool_runner.h"

namespace fs = std::filesystem;

namespace {

struct ScriptCase {
  std::string name;
  std::string makeScriptArgs;  // make_script's arguments after the output; empty: the example
  ReferenceAction action;
};

void PrintTo(const ScriptCase& testCase, std::ostream* out) { *out << testCase.name; }

// The first differing offset and the bytes around it, not megabytes of text.
void ExpectSameBytes(const std::string& what, const std::string& expected, const std::string& actual) {
  if (expected == actual) return;
  size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  const size_t from = at > 40 ? at - 40 : 0;
  ADD_FAILURE() << what << " differs from the reference first at offset " << at << " (reference "
                << expected.size() << " bytes, tool " << actual.size() << ")\nreference: "
                << Escaped(expected.substr(from, 80)) << "\ntool:      " << Escaped(actual.substr(from, 80));
}

class ToolMatchesReference : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(ToolMatchesReference, OnWholeScript) {
  const ScriptCase& testCase = GetParam();
  TempDir dir;
  const fs::path input = dir.path / "w.b";
  if (testCase.makeScriptArgs.empty()) {
    fs::copy_file(fs::path(RIVO_SOURCE_DIR) / "examples/hello.b", input);
  } else {
    const std::string command =
        std::string("'") + RIVO_MAKE_SCRIPT + "' '" + input.string() + "' " + testCase.makeScriptArgs;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  const std::string file = ReadFileBytes(input);
  const bool decompile = testCase.action == ReferenceAction::kDecompile;

  ToolRun run = RunToolIn(dir.path, {decompile ? "-d" : "-e", "w.b"}, {.timeoutSeconds = 120});
  ASSERT_TRUE(run.finished) << "the run did not end";
  EXPECT_EQ(run.exitStatus, 0);
  const ReferenceRun reference = RunReference(testCase.action, "w.b", file);

  ExpectSameBytes("standard output after the banner", reference.printed, AfterBanner(run.output));
  const std::optional<std::string>& expected = decompile ? reference.source : reference.table;
  const fs::path output = dir.path / (decompile ? "w.bs" : "w.bt");
  ASSERT_TRUE(expected.has_value()) << "the reference wrote no file";
  ASSERT_TRUE(fs::exists(output)) << "the tool wrote no " << output.filename();
  ExpectSameBytes(output.filename().string(), *expected, ReadFileBytes(output));
}

// 3 MiB of code with 150 table entries: about a million tokens, every kind
// of them, a quarter of them names (3% absent from the table). The table is
// kept small because the reference scans it byte by byte for every name.
// Once more with keys that a fixed hash would crowd together.
const ScriptCase kCases[] = {
    {"Generated3MiBDecompiled", "3 150 2026", ReferenceAction::kDecompile},
    {"Generated3MiBCraftedKeysDecompiled", "3 150 2026 soup --keys=crafted:0x9E3779B1", ReferenceAction::kDecompile},
    {"Generated3MiBTable", "3 150 2026", ReferenceAction::kExtract},
    {"ExampleDecompiled", "", ReferenceAction::kDecompile},
    {"ExampleTable", "", ReferenceAction::kExtract},
};

INSTANTIATE_TEST_SUITE_P(, ToolMatchesReference, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ScriptCase>& info) { return info.param.name; });

}  // namespace
