// A write that fails part-way: the writer stops at the first failed flush (or
// at the close), prints its message once, and leaves no partial file; the next
// run without a failure writes the whole file. The test hooks give the output
// files the smallest buffer, so a small script makes many flushes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/run.h"
#include "tests/script_bytes.h"
#include "tests/test_hooks.h"
#include "tests/tool_runner.h"

namespace fs = std::filesystem;

namespace {

std::string RunInProcess(const std::string& option, const fs::path& input) {
  std::vector<std::string> words = {"rivoreriruru", option, input.string()};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  testing::internal::CaptureStdout();
  RunTool(static_cast<int>(argv.size()), argv.data());
  return AfterBanner(testing::internal::GetCapturedStdout());
}

struct Action {
  const char* option;
  char suffix;
  const char* message;
};

const Action kActions[] = {
    {"-e", 't', "-> ERROR:\tCan't extract table to "},
    {"-d", 's', "-> ERROR:\tCan't decompile to "},
};

// Short and long names, a long text and deep indentation, so that every way
// of writing meets a flush somewhere.
Bytes SampleScript() {
  Bytes code = B({35}) + tok::Name(B({1, 2, 3, 4})) + B({14, 15, 1}) + Bytes(20, '\x05') + B({1});
  Bytes table;
  for (int i = 0; i < 40; ++i) {
    std::string name = "name_" + std::to_string(i) + "\nline" + std::string(i * 3, 'x');
    table += Entry(B({i, i, 7, 7}), name);
    code += tok::Name(B({i, i, 7, 7})) + B({7}) + tok::Int(i * 1000) + tok::Pair(1.5f, i) + B({9, 1});
  }
  code += tok::Text(300, std::string(300, 't')) + B({1});
  return code + Bytes(20, '\x06') + B({1, 36, 1}) + table;
}

class WriteFailure : public testing::TestWithParam<Action> {};

TEST_P(WriteFailure, EveryFlushAndTheClose) {
  const Action& action = GetParam();
  TempDir dir;
  fs::path input = dir.path / "a.b";
  fs::path output = dir.path / (std::string("a.b") + action.suffix);
  WriteFileBytes(input, SampleScript());

  PlanFaults({});
  std::string cleanPrinted = RunInProcess(action.option, input);
  size_t flushes = FileFlushCount;
  std::string complete = ReadFileBytes(output);
  ASSERT_GT(flushes, 20u);
  const std::string message = action.message + output.string() + "!";

  for (size_t failing = 1; failing <= flushes; ++failing) {
    fs::remove(output);
    PlanFaults({failing, false});
    std::string printed = RunInProcess(action.option, input);
    EXPECT_EQ(FileFlushCount, failing) << "went on flushing after flush " << failing << " failed";
    EXPECT_NE(printed.find(message), std::string::npos) << "flush " << failing;
    EXPECT_EQ(printed.find(message), printed.rfind(message)) << "message twice, flush " << failing;
    EXPECT_EQ(printed.find('\a'), std::string::npos) << "bell after a failure, flush " << failing;
    EXPECT_FALSE(fs::exists(output)) << "partial file left after flush " << failing;
  }

  PlanFaults({0, true});
  std::string printed = RunInProcess(action.option, input);
  EXPECT_NE(printed.find(message), std::string::npos);
  EXPECT_FALSE(fs::exists(output)) << "file left after a failed close";

  PlanFaults({});
  EXPECT_EQ(RunInProcess(action.option, input), cleanPrinted);
  EXPECT_EQ(ReadFileBytes(output), complete);
}

INSTANTIATE_TEST_SUITE_P(, WriteFailure, testing::ValuesIn(kActions),
                         [](const testing::TestParamInfo<Action>& info) {
                           return std::string(info.param.option + 1);
                         });

}  // namespace
