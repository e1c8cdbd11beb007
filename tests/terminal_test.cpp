// On a terminal the progress shows each percentage once, as it changes, and
// the usage text waits for one key press. Runs the tool on a pseudo-terminal.
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <poll.h>
#include <string>
#include <thread>

#include "tests/script_bytes.h"
#include "tests/tool_runner.h"

namespace {

struct TerminalRun {
  std::string output;  // with the terminal's CR LF turned back into LF
  bool finished = false;
};

// Runs the tool with standard input and output on a terminal; `keys` are
// typed once `waitFor` has appeared in the output.
TerminalRun RunOnTerminal(const std::filesystem::path& dir, std::vector<std::string> args,
                          const std::string& waitFor = "", const std::string& keys = "") {
  args.insert(args.begin(), RIVO_DEFAULT_TOOL);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int terminal = -1;
  pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  TerminalRun run;
  bool typed = keys.empty();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string raw;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready = {terminal, POLLIN, 0};
    if (poll(&ready, 1, 20) > 0) {
      char buffer[4096];
      ssize_t got = read(terminal, buffer, sizeof buffer);
      if (got > 0) raw.append(buffer, static_cast<size_t>(got));
    }
    if (!typed && raw.find(waitFor) != std::string::npos) {
      EXPECT_EQ(write(terminal, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
      typed = true;
    }
    if (waitpid(child, &status, WNOHANG) == child) {
      run.finished = true;
      break;
    }
  }
  if (!run.finished) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  // Drain what the tool wrote before it ended.
  for (pollfd ready = {terminal, POLLIN, 0}; poll(&ready, 1, 50) > 0;) {
    char buffer[4096];
    ssize_t got = read(terminal, buffer, sizeof buffer);
    if (got <= 0) break;
    raw.append(buffer, static_cast<size_t>(got));
  }
  close(terminal);
  for (size_t i = 0; i < raw.size(); ++i) {
    if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) run.output += raw[i];
  }
  return run;
}

TEST(Terminal, ProgressShowsEachPercentageOnce) {
  TempDir dir;
  // 1,000 tokens: every percentage from 0 to 100, each for several tokens.
  Bytes script(999, '\x09');
  script += B({1}) + Entry(B({1, 2, 3, 4}), "x");
  WriteFileBytes(dir.path / "a.b", script);
  TerminalRun run = RunOnTerminal(dir.path, {"-d", "a.b"});
  ASSERT_TRUE(run.finished);
  std::string expected;
  for (int percent = 0; percent <= 100; ++percent) expected += std::to_string(percent) + "%\b\b\b\b";
  EXPECT_EQ(AfterBanner(run.output), expected + "\a");
}

TEST(Terminal, UsageWaitsForOneKey) {
  TempDir dir;
  const std::string prompt = "Press any key to continue . . . ";
  TerminalRun run = RunOnTerminal(dir.path, {}, prompt, "k");
  ASSERT_TRUE(run.finished) << "the wait did not end on a key press";
  std::string printed = AfterBanner(run.output);
  EXPECT_EQ(printed.substr(0, printed.find(prompt)),
            "usage:\trivoreriruru.exe -c -d -t [file]\n\t\t-d\tto decompile\n\t\t-c\tto compile\n"
            "\t\t-e\tto extract value table\n");
  EXPECT_NE(printed.find(prompt), std::string::npos);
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
    int terminal = -1, device = -1;
    ASSERT_EQ(openpty(&terminal, &device, nullptr, nullptr, nullptr), 0);
    struct termios before;
    ASSERT_EQ(tcgetattr(device, &before), 0);
    pid_t child = fork();
    if (child == 0) {
      setsid();
      ioctl(device, TIOCSCTTY, 0);
      for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(device, fd);
      struct rlimit noCore = {0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      if (chdir(dir.path.c_str()) != 0) _exit(127);
      execl(RIVO_DEFAULT_TOOL, RIVO_DEFAULT_TOOL, static_cast<char*>(nullptr));
      _exit(127);
    }
    std::string raw;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (raw.find("Press any key") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd ready = {terminal, POLLIN, 0};
      char buffer[4096];
      ssize_t got = poll(&ready, 1, 20) > 0 ? read(terminal, buffer, sizeof buffer) : 0;
      if (got > 0) raw.append(buffer, static_cast<size_t>(got));
    }
    // The prompt is written before the terminal is changed: wait for the change.
    struct termios during;
    while (tcgetattr(device, &during) == 0 && (during.c_lflag & ECHO) != 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(during.c_lflag & ECHO, 0u) << "the wait did not turn off the echo";
    ASSERT_EQ(write(terminal, key.typed, 1), 1);  // as typed
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == key.signalNumber) << "not ended by " << key.signalNumber;
    struct termios after;
    ASSERT_EQ(tcgetattr(device, &after), 0);
    EXPECT_EQ(after.c_lflag & (ECHO | ICANON), before.c_lflag & (ECHO | ICANON)) << "after " << key.signalNumber;
    close(terminal);
    close(device);
  }
}

TEST(Terminal, UsageDoesNotWaitWithoutATerminal) {
  TempDir dir;
  ToolRun run = RunToolIn(dir.path, {}, {.timeoutSeconds = 10});
  ASSERT_TRUE(run.finished) << "waited for a key with standard input not a terminal";
}

}  // namespace
