// On a terminal the progress shows each percentage once, as it changes, and
// the usage text waits for one key press. Runs the tool on a pseudo-terminal.
//
// Each wait here is for an event: the tool's output, a change of the
// terminal's mode, the tool's end (through a pidfd). None has a deadline: a
// tool that hangs is stopped by the test runner's time limit.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/pidfd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/script_bytes.h"
#include "tests/tool_runner.h"

namespace {

// The tool: RIVO_E2E_TOOL when it names one program (the npm package's
// command), else the one built with the tests.
std::string ToolPath() {
  const char* configured = std::getenv("RIVO_E2E_TOOL");
  return configured != nullptr && *configured != '\0' ? configured : RIVO_DEFAULT_TOOL;
}

// The tool started as a shell starts it: on a terminal of its own, its
// controlling terminal, with standard input, output and error on it. A
// test that stops early leaves the tool to the destructor, which ends it.
struct TerminalTool {
  TerminalTool(const std::filesystem::path& dir, std::vector<std::string> args);
  ~TerminalTool();
  TerminalTool(const TerminalTool&) = delete;
  TerminalTool& operator=(const TerminalTool&) = delete;
  pid_t pid = -1;     // -1 once waited for
  int ended = -1;     // a pidfd: readable once the tool has ended
  int terminal = -1;  // the side the test reads and types on
  int device = -1;    // the tool's side
  std::string raw;    // what the tool wrote so far, as the terminal gave it
};

TerminalTool::TerminalTool(const std::filesystem::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), ToolPath());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  EXPECT_EQ(openpty(&terminal, &device, nullptr, nullptr, nullptr), 0);
  pid = fork();
  if (pid == 0) {
    setsid();
    ioctl(device, TIOCSCTTY, 0);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(device, fd);
    close(terminal);
    close(device);
    // Ctrl+\ dumps no core.
    struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    if (chdir(dir.c_str()) != 0) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  ended = pidfd_open(pid, 0);
  EXPECT_GE(ended, 0) << "no pidfd";
}

TerminalTool::~TerminalTool() {
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  for (int fd : {ended, terminal, device}) close(fd);
}

// Reads what the tool wrote and is there now, without waiting.
void ReadWhatIsThere(TerminalTool& tool) {
  const int flags = fcntl(tool.terminal, F_GETFL);
  fcntl(tool.terminal, F_SETFL, flags | O_NONBLOCK);
  char buffer[4096];
  for (ssize_t got; (got = read(tool.terminal, buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;  // EAGAIN: all is read
    tool.raw.append(buffer, static_cast<size_t>(got));
  }
  fcntl(tool.terminal, F_SETFL, flags);
}

// Reads what the tool writes until `text` is in it, or until the tool has
// ended when there is no text: whether the text came.
bool ReadUntil(TerminalTool& tool, const std::string& text = "") {
  while (text.empty() || tool.raw.find(text) == std::string::npos) {
    pollfd ready[] = {{tool.terminal, POLLIN, 0}, {tool.ended, POLLIN, 0}};
    if (poll(ready, 2, -1) < 0) continue;  // EINTR
    ReadWhatIsThere(tool);
    if (ready[1].revents != 0) {
      ReadWhatIsThere(tool);  // what it wrote right before its end
      return !text.empty() && tool.raw.find(text) != std::string::npos;
    }
  }
  return true;
}

// Waits for the tool's end, reading what it writes meanwhile; its wait status.
int WaitForEnd(TerminalTool& tool) {
  ReadUntil(tool);
  int status = 0;
  EXPECT_EQ(waitpid(tool.pid, &status, 0), tool.pid);
  tool.pid = -1;
  return status;
}

// What the tool wrote, with the terminal's CR LF turned back into LF.
std::string Printed(const TerminalTool& tool) {
  std::string printed;
  const std::string& raw = tool.raw;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) printed += raw[i];
  }
  return printed;
}

// Waits until the tool has turned off the terminal's echo, or has ended:
// whether it did. The mode changes without a word on the terminal, so it is
// looked at again every few milliseconds, for as long as that takes (a wait
// that never turns it off is left to the test runner's time limit).
bool WaitForEchoOff(TerminalTool& tool) {
  for (;;) {
    struct termios mode;
    if (tcgetattr(tool.device, &mode) != 0) return false;
    if ((mode.c_lflag & ECHO) == 0) return true;
    pollfd ended = {tool.ended, POLLIN, 0};
    if (poll(&ended, 1, 2) > 0) return false;
  }
}

const std::string kUsage =
    "usage:\trivoreriruru.exe -c -d -t [file]\n\t\t-d\tto decompile\n\t\t-c\tto compile\n"
    "\t\t-e\tto extract value table\n";
const std::string kPrompt = "Press any key to continue . . . ";

TEST(Terminal, ProgressShowsEachPercentageOnce) {
  TempDir dir;
  // 1,000 tokens: every percentage from 0 to 100, each for several tokens.
  Bytes script(999, '\x09');
  script += B({1}) + Entry(B({1, 2, 3, 4}), "x");
  WriteFileBytes(dir.path / "a.b", script);
  TerminalTool tool(dir.path, {"-d", "a.b"});
  const int status = WaitForEnd(tool);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  std::string expected;
  for (int percent = 0; percent <= 100; ++percent) expected += std::to_string(percent) + "%\b\b\b\b";
  EXPECT_EQ(AfterBanner(Printed(tool)), expected + "\a");
}

// The key is typed as a user at the wait types it, once the terminal is set
// to single keys without echo: the terminal then shows the prompt and the
// line end written after the key, and not the key.
TEST(Terminal, UsageWaitsForOneKey) {
  TempDir dir;
  TerminalTool tool(dir.path, {});
  ASSERT_TRUE(ReadUntil(tool, kPrompt)) << "ended without the prompt";
  ASSERT_TRUE(WaitForEchoOff(tool)) << "ended, or the wait did not turn off the echo";
  ASSERT_EQ(write(tool.terminal, "k", 1), 1);
  const int status = WaitForEnd(tool);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  EXPECT_EQ(AfterBanner(Printed(tool)), kUsage + kPrompt + "\n");
}

// Ctrl+C or Ctrl+\ at the key wait ends the run by SIGINT or SIGQUIT, and
// the terminal gets back its echo and its line editing, which the wait had
// turned off.
TEST(Terminal, InterruptedWaitPutsTheTerminalBack) {
  struct Key {
    const char* typed;
    int signalNumber;
  };
  for (const Key key : {Key{"\x03", SIGINT}, Key{"\x1c", SIGQUIT}}) {
    TempDir dir;
    TerminalTool tool(dir.path, {});
    struct termios before;
    ASSERT_EQ(tcgetattr(tool.device, &before), 0);
    ASSERT_TRUE(ReadUntil(tool, kPrompt)) << "ended without the prompt";
    // The prompt is written before the terminal is changed: wait for the change.
    ASSERT_TRUE(WaitForEchoOff(tool)) << "ended, or the wait did not turn off the echo";
    ASSERT_EQ(write(tool.terminal, key.typed, 1), 1);  // as typed
    const int status = WaitForEnd(tool);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == key.signalNumber) << "not ended by " << key.signalNumber;
    struct termios after;
    ASSERT_EQ(tcgetattr(tool.device, &after), 0);
    EXPECT_EQ(after.c_lflag & (ECHO | ICANON), before.c_lflag & (ECHO | ICANON)) << "after " << key.signalNumber;
  }
}

// With standard input not a terminal there is no one to press a key: the
// usage text is printed and the run ends at once. Its standard input is a
// pipe that holds a key: a wait would take it, so the key must still be
// there once the run has ended.
TEST(Terminal, UsageDoesNotWaitWithoutATerminal) {
  TempDir dir;
  int input[2], output[2];
  ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
  ASSERT_EQ(write(input[1], "k", 1), 1);
  const pid_t child = fork();
  if (child == 0) {
    dup2(input[0], STDIN_FILENO);
    dup2(output[1], STDOUT_FILENO);
    if (chdir(dir.path.c_str()) != 0) _exit(127);
    const std::string tool = ToolPath();
    execl(tool.c_str(), tool.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(output[1]);
  std::string printed;
  char buffer[4096];
  for (ssize_t got; (got = read(output[0], buffer, sizeof buffer)) != 0;) {
    if (got > 0) printed.append(buffer, static_cast<size_t>(got));
    if (got < 0 && errno != EINTR) break;
  }
  close(output[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  int keysLeft = -1;
  ASSERT_EQ(ioctl(input[0], FIONREAD, &keysLeft), 0);
  EXPECT_EQ(keysLeft, 1) << "the run read its standard input";
  EXPECT_EQ(AfterBanner(printed), kUsage);
  for (int fd : {input[0], input[1]}) close(fd);
}

}  // namespace
