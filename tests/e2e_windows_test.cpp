// Where the Windows program's outputs meet what only Windows has, run under
// Wine (the "windows.*" tests; skipped against the other builds): a console
// event during a run (Wine turns SIGINT into Ctrl+C), runs at once on one
// output named in different cases, and the protection of a replaced output
// as Wine shows it in the file's mode.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e_cases.h"
#include "tests/tool_runner.h"

namespace fs = std::filesystem;

namespace {

class WindowsProgram : public ::testing::Test {
 protected:
  // A script large enough for -e and -d alike that a run is well under way
  // when its first bytes reach the disk; made once.
  static void SetUpTestSuite() {
    script = new TempDir;
    if (!ToolIsWindowsBuild()) return;
    const std::string command =
        std::string("'") + RIVO_MAKE_SCRIPT + "' '" + (script->path / "big.b").string() + "' 4 1500000 7";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  static void TearDownTestSuite() { delete script; }
  void SetUp() override {
    if (!ToolIsWindowsBuild()) GTEST_SKIP() << "the Windows build under Wine";
  }
  static TempDir* script;
};

TempDir* WindowsProgram::script = nullptr;

bool Ended(const ToolProcess& process) {
  siginfo_t info = {};
  return waitid(P_PID, static_cast<id_t>(process.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0;
}

// The tool's temporary files in dir ("a.bt.Xy12ab.tmp") by their mode, and
// whether one of them holds bytes.
bool TemporaryFilesSeen(const fs::path& dir, std::set<unsigned>* modes) {
  bool holdsBytes = false;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    struct stat info;
    if (name.ends_with(".tmp") && std::count(name.begin(), name.end(), '.') >= 3 &&
        stat(entry.path().c_str(), &info) == 0) {
      modes->insert(info.st_mode & 07777);
      holdsBytes = holdsBytes || info.st_size > 0;
    }
  }
  return holdsBytes;
}

// The files by name and size, for a message.
std::string Listed(const std::map<std::string, std::string>& files) {
  std::string listed;
  for (const auto& [name, bytes] : files) listed += name + " (" + std::to_string(bytes.size()) + " bytes) ";
  return listed;
}

// Ctrl+C during a run, after its first bytes reached the temporary file. Wine
// delivers SIGINT as Windows does Ctrl+C: a new thread in the program runs
// its console handlers, and Wine's default one would end it with 0, as if a
// whole -e. An old output stays byte for byte, a new one never appears,
// nothing else is left, and the run ends with STATUS_CONTROL_C_EXIT
// (0xC000013A), of which a Linux parent sees the low byte.
TEST_F(WindowsProgram, CtrlCRemovesTheTemporaryFileAndEndsWithControlCExit) {
  for (const std::string option : {"-e", "-d"}) {
    for (bool withOldOutput : {false, true}) {
      const std::string what = option + (withOldOutput ? " over an old output" : " into a new one");
      TempDir dir;
      fs::copy_file(script->path / "big.b", dir.path / "big.b");
      if (withOldOutput) WriteFileBytes(dir.path / (option == "-e" ? "big.bt" : "big.bs"), "an old output\r\n");
      const auto before = FilesBelow(dir.path);
      ToolProcess process = StartToolIn(dir.path, {option, "big.b"}, {.timeoutSeconds = 300});
      std::set<unsigned> modes;
      while (!TemporaryFilesSeen(dir.path, &modes) && !Ended(process)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ASSERT_FALSE(Ended(process)) << what << ": ended before its temporary file held bytes";
      kill(process.pid, SIGINT);
      ToolRun run = FinishTool(process);
      ASSERT_TRUE(run.finished) << what;
      EXPECT_EQ(run.exitStatus, 0x3A) << what;
      const auto after = FilesBelow(dir.path);
      EXPECT_TRUE(after == before) << what << ": left: " << Listed(after);
    }
  }
}

// Runs at once on one script typed in four cases, so that their outputs are
// one file named in four cases, started a little apart, so that some find
// the output made and some don't: every run succeeds, and what is left is
// the script and one output, whole (naming the table file as one of the
// runs typed it), and nothing else: no temporary file of the tool's, nor of
// Wine's ReplaceFileW ("rf1A2B.tmp", left when two replaces of one file
// meet). The runs must take turns on the one file whether they find it made
// or not and however they typed its name: half the rounds start with an
// old output, half without.
TEST_F(WindowsProgram, RunsOnOneOutputNamedInDifferentCasesLeaveOneWholeFile) {
  const std::string command = std::string("'") + RIVO_MAKE_SCRIPT + "' '" + (script->path / "a.b").string() + "' 1 100 3";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  TempDir alone;
  fs::copy_file(script->path / "a.b", alone.path / "a.b");
  RunToolIn(alone.path, {"-d", "a.b"});
  const std::string source = ReadFileBytes(alone.path / "a.bs");
  const std::string body = source.substr(source.find('\n') + 1);
  ASSERT_FALSE(body.empty());
  const std::vector<std::string> names = {"a.b", "A.B", "a.B", "A.b", "a.b", "A.B", "a.B", "A.b"};
  for (int round = 0; round < 6; ++round) {
    TempDir dir;
    fs::copy_file(script->path / "a.b", dir.path / "a.b");
    if (round % 2 == 1) WriteFileBytes(dir.path / "a.bs", "an old output\r\n");
    std::vector<ToolProcess> runs;
    for (const std::string& name : names) {
      runs.push_back(StartToolIn(dir.path, {"-d", name}, {.timeoutSeconds = 300}));
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    for (const ToolProcess& process : runs) {
      ToolRun run = FinishTool(process);
      EXPECT_TRUE(run.finished);
      EXPECT_TRUE(AfterBanner(run.output).ends_with("100%\b\b\b\b\a")) << "round " << round;
    }
    const auto files = FilesBelow(dir.path);
    ASSERT_EQ(files.size(), 2u) << "round " << round << ": left: " << Listed(files);
    for (const auto& [file, bytes] : files) {
      if (file == "a.b") continue;
      const std::string header = bytes.substr(0, bytes.find('\n') + 1);
      EXPECT_TRUE(std::find_if(names.begin(), names.end(), [&](const std::string& name) {
                    return header == "#include <" + name + "t>\r\n";
                  }) != names.end())
          << Escaped(header);
      EXPECT_TRUE(bytes.substr(header.size()) == body) << "round " << round << ": " << file << " is not whole";
    }
  }
}

// The protection of a replaced output, as Wine shows it in the unix mode.
// Wine makes a new file's mode from its DACL (the user's rights for the
// owner and the group alike, Everyone's for all, less the wineserver's
// umask, which is this test's), and a file's DACL from its mode (leaving
// the group out). So the temporary file, while it exists, and the result
// have the old file's owner and others bits, the owner's as the group's
// less the umask, and no execute bit: a temporary file made for its owner
// alone would close the result to the others the old file was open to.
TEST_F(WindowsProgram, ReplacedOutputKeepsItsProtectionAsWineShowsIt) {
  const mode_t umaskNow = umask(0);
  umask(umaskNow);
  const std::string command = std::string("'") + RIVO_MAKE_SCRIPT + "' '" + (script->path / "mid.b").string() + "' 8 5000 7";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  for (unsigned old : {0600u, 0644u, 0666u}) {
    const unsigned owner = old & 0600;
    const unsigned expected = (owner | owner >> 3 | (old & 06)) & ~umaskNow;
    TempDir dir;
    fs::copy_file(script->path / "mid.b", dir.path / "mid.b");
    WriteFileBytes(dir.path / "mid.bs", "an old output\r\n");
    ASSERT_EQ(chmod((dir.path / "mid.bs").c_str(), old), 0);
    ToolProcess process = StartToolIn(dir.path, {"-d", "mid.b"}, {.timeoutSeconds = 300});
    std::set<unsigned> modes;
    while (!Ended(process)) TemporaryFilesSeen(dir.path, &modes);
    ToolRun run = FinishTool(process);
    ASSERT_TRUE(run.finished);
    EXPECT_TRUE(AfterBanner(run.output).ends_with("\a"));
    EXPECT_FALSE(modes.empty()) << "no temporary file was seen";
    for (unsigned mode : modes) EXPECT_EQ(mode, expected) << std::oct << "a temporary file of mode 0" << mode << " for 0" << old;
    struct stat result;
    ASSERT_EQ(stat((dir.path / "mid.bs").c_str(), &result), 0);
    EXPECT_EQ(result.st_mode & 07777, expected) << std::oct << "the result of replacing 0" << old;
  }
}

}  // namespace
