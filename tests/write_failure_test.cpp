// A write that fails part-way: the writer stops at the first failed flush (or
// at the close), prints its message once on a line of its own, leaves no
// partial file and the output of an earlier run as it was; the next run
// without a failure writes the whole file. The test hooks give the output
// files the smallest buffer, so a small script makes many flushes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/messages.h"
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
  Message message;
};

const Action kActions[] = {
    {"-e", 't', Message::kCantExtractTable},
    {"-d", 's', Message::kCantDecompile},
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

// What a failed run must have printed: a part of the clean run's output (the
// progress up to the failure; never the bell), then the message, once, last,
// at the start of a line: after percentages a line feed comes first.
void ExpectFailureOutput(const std::string& printed, const std::string& cleanPrinted,
                         const std::string& message, const std::string& context) {
  ASSERT_GE(printed.size(), message.size()) << context << ":\n" << printed;
  size_t before = printed.size() - message.size();
  EXPECT_EQ(printed.substr(before), message) << context << ": the message does not end the output";
  EXPECT_EQ(printed.find(message), before) << context << ": the message is printed twice";
  if (before > 0) {
    EXPECT_EQ(printed[before - 1], '\n') << context << ": the message does not start a line";
    --before;
  }
  EXPECT_EQ(cleanPrinted.compare(0, before, printed, 0, before), 0)
      << context << ": printed more than the clean run did before the failure";
  EXPECT_EQ(printed.find('\a'), std::string::npos) << context << ": bell after a failure";
}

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
  const std::string message = MessageText(action.message, output.string());

  for (size_t failing = 1; failing <= flushes + 1; ++failing) {
    // flushes + 1: every flush went through and the close fails.
    bool failClose = failing > flushes;
    std::string context = failClose ? "failed close" : "failed flush " + std::to_string(failing);
    // The output of an earlier run stays as it was, and nothing else is left.
    const std::string earlier = "an earlier run's output\r\n" + complete.substr(0, failing * 7);
    WriteFileBytes(output, earlier);
    PlanFaults({failClose ? 0 : failing, failClose});
    std::string printed = RunInProcess(action.option, input);
    EXPECT_EQ(FileFlushCount, failClose ? flushes : failing) << context << ": went on flushing";
    ExpectFailureOutput(printed, cleanPrinted, message, context);
    EXPECT_EQ(ReadFileBytes(output), earlier) << context << ": the earlier output changed";
    EXPECT_EQ(FilesBelow(dir.path).size(), 2u) << context << ": a partial file is left";

    PlanFaults({});
    EXPECT_EQ(RunInProcess(action.option, input), cleanPrinted) << "clean run after the " << context;
    EXPECT_EQ(ReadFileBytes(output), complete) << "clean run after the " << context;
  }
}

// Lines indented by more tabs than the buffer holds go on through the
// stream, and the buffer stays nearly empty: the pass must still stop at the
// failed flush, not write percentages to the end of the code section.
TEST(WriteFailureInLongRuns, PassStopsAtTheFailedFlush) {
  TempDir dir;
  const fs::path input = dir.path / "a.b";
  WriteFileBytes(input, Bytes(300, '\x05') + Bytes(2000, '\x01') + Entry(B({1, 2, 3, 4}), "x"));
  PlanFaults({6, false});
  const std::string printed = RunInProcess("-d", input);
  EXPECT_EQ(FileFlushCount, 6u);
  EXPECT_TRUE(printed.ends_with("\n" + MessageText(Message::kCantDecompile, (dir.path / "a.bs").string())));
  EXPECT_EQ(printed.find("50%"), std::string::npos) << "went on after the failure, " << printed.size() << " bytes";
  PlanFaults({});
}

INSTANTIATE_TEST_SUITE_P(, WriteFailure, testing::ValuesIn(kActions),
                         [](const testing::TestParamInfo<Action>& info) {
                           return std::string(info.param.option + 1);
                         });

}  // namespace
