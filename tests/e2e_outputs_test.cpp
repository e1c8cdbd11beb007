// What a run leaves behind when it doesn't end as planned: stopped by a
// signal, past a file-size limit, started without standard output, or run
// twice at once. An output is replaced whole or not at all, and no temporary
// file stays. The page is left out: it has no processes to stop and writes
// no files.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <tuple>

#include "tests/e2e_cases.h"
#include "tests/tool_runner.h"

namespace fs = std::filesystem;

namespace {

class Outputs : public ::testing::Test {
 protected:
  // A generated script large enough that a run is well under way when its
  // first bytes reach the disk, and that the console's text is written
  // before them; made once for the suite (each test runs in a process of
  // its own).
  static void SetUpTestSuite() {
    script = new TempDir;
    if (ToolIsBrowserPage()) return;
    const std::string command =
        std::string("'") + RIVO_MAKE_SCRIPT + "' '" + (script->path / "big.b").string() + "' 32 20000 7 structured";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  static void TearDownTestSuite() {
    delete script;
    delete source;
    source = nullptr;
  }
  void SetUp() override {
    if (ToolIsBrowserPage()) GTEST_SKIP() << "not for the page";
  }
  static TempDir* script;
  static std::string* source;

  void CopyScript(const fs::path& to) { fs::copy_file(script->path / "big.b", to); }

  // The source file an undisturbed run writes, made when a test first asks:
  // a run of the big script is slow under the sanitizers or Wine, and the
  // tests that never compare would pay for it too.
  static const std::string& UndisturbedSource() {
    if (source == nullptr) {
      TempDir dir;
      fs::copy_file(script->path / "big.b", dir.path / "big.b");
      ToolRun run = RunToolIn(dir.path, {"-d", "big.b"}, {.timeoutSeconds = 300});
      EXPECT_TRUE(run.finished);
      source = new std::string(ReadFileBytes(dir.path / "big.bs"));
    }
    return *source;
  }
};

TempDir* Outputs::script = nullptr;
std::string* Outputs::source = nullptr;

const std::string kOldSource = "an older source file, longer than any this run could write before the stop\r\n";

// Waits until a file other than `known` appears in dir and holds bytes.
bool WaitForNewFileWithBytes(const fs::path& dir, const std::map<std::string, std::string>& known) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      std::error_code error;
      const std::string name = entry.path().filename().string();
      if (!known.count(name) && fs::file_size(entry.path(), error) > 0 && !error) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

std::string Names(const std::map<std::string, std::string>& files) {
  std::string names;
  for (const auto& [name, bytes] : files) names += name + " (" + std::to_string(bytes.size()) + " bytes) ";
  return names;
}

// Why what a stopped run printed after the banner is not percentages alone,
// in the order a run prints them, the last perhaps cut short where a write
// of the console's buffer ended; empty when it is. A message or the bell
// would be neither.
std::string WhyNotPercentagesAlone(const std::string& printed) {
  int last = 0;
  for (size_t at = 0; at < printed.size();) {
    bool matched = false;
    for (int percent = last; percent <= 100 && !matched; ++percent) {
      const std::string piece = std::to_string(percent) + "%\b\b\b\b";
      if (printed.compare(at, piece.size(), piece) == 0) {
        last = percent;
        at += piece.size();
        matched = true;
      } else if (printed.size() - at < piece.size() && piece.starts_with(printed.substr(at))) {
        return "";
      }
    }
    if (!matched) {
      return "at byte " + std::to_string(at) + ", after " + std::to_string(last) + "%: " +
             Escaped(printed.substr(at, 60));
    }
  }
  return "";
}

// Stopped after its first bytes reached the disk: an old output stays byte
// for byte, a new one never appears, the temporary file is gone, and it
// printed no message: the banner and the percentages up to the stop.
struct Stop {
  int signalNumber;
  const char* name;
  bool windowsToo = false;  // Wine keeps some of the others for itself
};

void PrintTo(const Stop& stop, std::ostream* out) { *out << stop.name; }

class StoppedBySignal : public Outputs, public ::testing::WithParamInterface<Stop> {};

TEST_P(StoppedBySignal, LeavesNoPartialOutput) {
  const int signalNumber = GetParam().signalNumber;
  if (ToolIsWindowsBuild() && !GetParam().windowsToo) GTEST_SKIP() << "a POSIX signal";
  if (ToolIsNpmPackage() && signalNumber >= SIGRTMIN) GTEST_SKIP() << "Node.js can't catch a real-time signal";
  for (bool withOldOutput : {true, false}) {
    TempDir dir;
    CopyScript(dir.path / "big.b");
    if (withOldOutput) WriteFileBytes(dir.path / "big.bs", std::string(1000, 'x') + kOldSource);
    const auto before = FilesBelow(dir.path);
    ToolProcess process = StartToolIn(dir.path, {"-d", "big.b"});
    ASSERT_TRUE(WaitForNewFileWithBytes(dir.path, before)) << "no temporary file was written";
    kill(process.pid, signalNumber);
    ToolRun run = FinishTool(process);
    ASSERT_TRUE(run.finished);
    if (!ToolIsWindowsBuild()) {
      EXPECT_EQ(run.exitStatus, 128 + signalNumber) << "not ended by the signal";
    }
    EXPECT_EQ(WhyNotPercentagesAlone(AfterBanner(run.output)), "")
        << (withOldOutput ? "with" : "without") << " an old output, printed after the banner";
    // Compared whole, reported by name: a stray file holds megabytes.
    const auto after = FilesBelow(dir.path);
    EXPECT_TRUE(after == before) << (withOldOutput ? "with" : "without") << " an old output, left: " << Names(after);
  }
}

INSTANTIATE_TEST_SUITE_P(, StoppedBySignal,
                         ::testing::Values(Stop{SIGTERM, "Terminated", true}, Stop{SIGINT, "Interrupted", true},
                                           Stop{SIGHUP, "HungUp", true}, Stop{SIGQUIT, "Quit"},
                                           Stop{SIGALRM, "AlarmClock"}, Stop{SIGVTALRM, "VirtualTimer"},
                                           Stop{SIGPROF, "ProfilingTimer"}, Stop{SIGUSR1, "User1"},
                                           Stop{SIGUSR2, "User2"}, Stop{SIGXCPU, "CpuLimit"},
                                           Stop{SIGRTMIN + 1, "RealTime"}),
                         [](const ::testing::TestParamInfo<Stop>& info) { return info.param.name; });

// A name of 64 KiB used 40 times: a source and a table of more than the
// limit, with little on standard output (which the limit holds to as well).
Bytes ScriptWithLongName() {
  const Bytes key = B({1, 2, 3, 4});
  Bytes code;
  for (int i = 0; i < 40; ++i) code += tok::Name(key) + tok::kNewline;
  return code + Entry(key, std::string(64 * 1024, 'n')) + Entry(B({5, 6, 7, 8}), std::string(1 << 20, 'm'));
}

// Past a file-size limit the write fails like any other: the message, the
// old output as it was, no temporary file, and the run ends normally.
TEST_F(Outputs, FileSizeLimitLeavesTheOldOutput) {
  if (ToolIsWindowsBuild()) GTEST_SKIP() << "a file-size limit is a POSIX one";
  for (const auto& [option, suffix, message] :
       {std::tuple<std::string, std::string, std::string>{"-d", "s", "\n" + CantDecompile("a.bs")},
        std::tuple<std::string, std::string, std::string>{"-e", "t", CantExtract("a.bt")}}) {
    TempDir dir;
    WriteFileBytes(dir.path / "a.b", ScriptWithLongName());
    WriteFileBytes(dir.path / ("a.b" + suffix), kOldSource);
    const auto before = FilesBelow(dir.path);
    ToolRun run = RunToolIn(dir.path, {option, "a.b"}, {.fileSizeLimit = 1 << 20});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitStatus, 0);
    const std::string printed = AfterBanner(run.output);
    EXPECT_TRUE(printed.ends_with(message)) << option << ": " << Escaped(printed);
    EXPECT_EQ(FilesBelow(dir.path), before) << option;
  }
}

// An output name that is a symbolic link: its final target is replaced, the
// link stays a link; a failed write leaves both as they were.
TEST_F(Outputs, LinkedOutputReplacesItsTarget) {
  TempDir dir;
  WriteFileBytes(dir.path / "a.b", ScriptWithLongName());
  WriteFileBytes(dir.path / "kept/old.bt", kOldSource);
  fs::create_symlink("kept/old.bt", dir.path / "a.bt");
  if (!ToolIsWindowsBuild()) {
    const auto before = FilesBelow(dir.path);
    RunToolIn(dir.path, {"-e", "a.b"}, {.fileSizeLimit = 1 << 20});
    EXPECT_EQ(FilesBelow(dir.path), before) << "after a failed write";
  }
  ToolRun run = RunToolIn(dir.path, {"-e", "a.b"});
  EXPECT_EQ(AfterBanner(run.output), "");
  EXPECT_TRUE(fs::is_symlink(dir.path / "a.bt"));
  EXPECT_EQ(fs::read_symlink(dir.path / "a.bt"), "kept/old.bt");
  EXPECT_TRUE(ReadFileBytes(dir.path / "kept/old.bt").starts_with("// a.bt\r\n#define\t01020304\tnnn"));
  EXPECT_EQ(FilesBelow(dir.path).size(), 2u) << "a temporary file is left";
}

TEST_F(Outputs, ReplacedOutputKeepsItsPermissions) {
  if (ToolIsWindowsBuild()) GTEST_SKIP() << "POSIX permission bits";
  TempDir dir;
  WriteFileBytes(dir.path / "a.b", B({1}) + Entry(B({1, 2, 3, 4}), "x"));
  WriteFileBytes(dir.path / "a.bt", kOldSource);
  fs::permissions(dir.path / "a.bt", fs::perms(0640));
  RunToolIn(dir.path, {"-e", "a.b"});
  EXPECT_EQ(fs::status(dir.path / "a.bt").permissions(), fs::perms(0640));
  // A new output is made as any new file: 0666 less the umask.
  const mode_t mask = umask(0);
  umask(mask);
  RunToolIn(dir.path, {"-d", "a.b"});
  EXPECT_EQ(fs::status(dir.path / "a.bs").permissions(), fs::perms(0666 & ~mask));
}

// The temporary file is the writer's alone until it is whole: 0600 while
// it is written, whatever the old file and the umask allow, and the old
// file's mode only once it takes its place.
TEST_F(Outputs, TemporaryFileIsPrivateUntilWhole) {
  if (ToolIsWindowsBuild()) GTEST_SKIP() << "POSIX permission bits";
  TempDir dir;
  CopyScript(dir.path / "big.b");
  WriteFileBytes(dir.path / "big.bs", kOldSource);
  fs::permissions(dir.path / "big.bs", fs::perms(0644));
  const auto before = FilesBelow(dir.path);
  ToolProcess process = StartToolIn(dir.path, {"-d", "big.b"});
  ASSERT_TRUE(WaitForNewFileWithBytes(dir.path, before)) << "no temporary file was written";
  for (const auto& entry : fs::directory_iterator(dir.path)) {
    if (!before.count(entry.path().filename().string())) {
      EXPECT_EQ(entry.symlink_status().permissions(), fs::perms(0600)) << entry.path();
    }
  }
  ToolRun run = FinishTool(process);
  EXPECT_TRUE(AfterBanner(run.output).ends_with("100%\b\b\b\b\a"));
  EXPECT_EQ(fs::status(dir.path / "big.bs").permissions(), fs::perms(0644));
  EXPECT_EQ(FilesBelow(dir.path).size(), 2u);
}

// In a sticky directory that everyone may write to (as /tmp), another user
// puts a file under the output's name while the run writes its temporary
// file: the run doesn't replace it, which would give the new text that
// user's ownership and mode, but fails with the usual message, and leaves
// that file as it is and no temporary file.
TEST_F(Outputs, OtherUsersFilePutInPlaceMeanwhileNotReplaced) {
  if (ToolIsWindowsBuild()) GTEST_SKIP() << "POSIX owners";
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to make another user's file";
  constexpr unsigned kStranger = 61002;
  TempDir dir;
  const fs::path shared = dir.path / "shared";
  fs::create_directory(shared);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  CopyScript(shared / "big.b");
  const auto before = FilesBelow(shared);
  ToolProcess process = StartToolIn(shared, {"-d", "big.b"});
  ASSERT_TRUE(WaitForNewFileWithBytes(shared, before)) << "no temporary file was written";
  const fs::path planted = dir.path / "planted";
  WriteFileBytes(planted, kOldSource);
  ASSERT_EQ(chown(planted.c_str(), kStranger, kStranger), 0);
  ASSERT_EQ(chmod(planted.c_str(), 0666), 0);
  fs::rename(planted, shared / "big.bs");
  ToolRun run = FinishTool(process);
  ASSERT_TRUE(run.finished);
  EXPECT_TRUE(AfterBanner(run.output).ends_with("\n-> ERROR:\tCan't decompile to big.bs!"))
      << Escaped(AfterBanner(run.output).substr(0, 100));
  EXPECT_TRUE(ReadFileBytes(shared / "big.bs") == kOldSource) << "replaced";  // compared whole: megabytes
  struct stat after;
  ASSERT_EQ(stat((shared / "big.bs").c_str(), &after), 0);
  EXPECT_EQ(after.st_uid, kStranger);
  EXPECT_EQ(FilesBelow(shared).size(), 2u) << "a temporary file is left";
}

// Standard output is a pipe that its reader made non-blocking, and reads
// slowly: the tool waits for room rather than dropping what it prints, so
// that the last line, the message of a failed write, arrives too.
TEST_F(Outputs, NonBlockingPipeReadSlowlyGetsEverything) {
  if (ToolIsWindowsBuild()) GTEST_SKIP() << "a POSIX pipe";
  TempDir dir;
  // 20,000 tokens: a percentage for each, some 160 KB, more than a pipe holds.
  WriteFileBytes(dir.path / "a.b", Bytes(20000, '\x09') + B({1}) + Entry(B({1, 2, 3, 4}), "x"));
  fs::create_symlink("/dev/full", dir.path / "a.bs");
  const std::string expected = RunToolIn(dir.path, {"-d", "a.b"}).output;
  ASSERT_TRUE(expected.ends_with("\n-> ERROR:\tCan't decompile to a.bs!"));
  int pipe[2];
  ASSERT_EQ(pipe2(pipe, O_CLOEXEC), 0);
  ASSERT_EQ(fcntl(pipe[1], F_SETFL, fcntl(pipe[1], F_GETFL) | O_NONBLOCK), 0);
  ToolProcess process = StartToolIn(dir.path, {"-d", "a.b"}, {.standardOutput = pipe[1]});
  close(pipe[1]);
  std::string read;
  char piece[4096];
  for (ssize_t got; (got = ::read(pipe[0], piece, sizeof piece)) != 0;) {
    if (got > 0) read.append(piece, static_cast<size_t>(got));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  close(pipe[0]);
  ASSERT_TRUE(FinishTool(process).finished);
  EXPECT_EQ(read.size(), expected.size());
  EXPECT_TRUE(read == expected) << "ends with: " << Escaped(read.substr(read.size() - std::min<size_t>(read.size(), 60)));
}

// Started with standard output closed: the source file is the one an
// ordinary run writes, and holds nothing of the console's text.
TEST_F(Outputs, StandardOutputClosed) {
  TempDir dir;
  CopyScript(dir.path / "big.b");
  ToolRun run = RunToolIn(dir.path, {"-d", "big.b"}, {.standardOutputClosed = true});
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_TRUE(ReadFileBytes(dir.path / "big.bs") == UndisturbedSource()) << "the source file differs";
  EXPECT_EQ(FilesBelow(dir.path).size(), 2u);
}

// Two runs writing the same output at once: each writes its own temporary
// file, and the output is whole, as either run alone writes it.
TEST_F(Outputs, TwoRunsAtOnce) {
  TempDir dir;
  CopyScript(dir.path / "big.b");
  ToolProcess first = StartToolIn(dir.path, {"-d", "big.b"});
  ToolProcess second = StartToolIn(dir.path, {"-d", "big.b"});
  for (const ToolProcess& process : {first, second}) {
    ToolRun run = FinishTool(process);
    ASSERT_TRUE(run.finished);
    EXPECT_TRUE(AfterBanner(run.output).ends_with("100%\b\b\b\b\a"));
  }
  EXPECT_TRUE(ReadFileBytes(dir.path / "big.bs") == UndisturbedSource()) << "the source file differs";
  EXPECT_EQ(FilesBelow(dir.path).size(), 2u);
}

}  // namespace
