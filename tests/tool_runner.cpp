/*
 * Starts the tool as a child process, with standard input from /dev/null and standard output in a
 * capture file beside its directory. FinishTool then polls for its end against a deadline, kills
 * its whole process group when it is late, and reads back and removes the capture. StartToolIn and
 * FinishTool are apart so that several runs can go at once; RunToolIn joins them. The rest makes
 * temporary directories, link chains and mounted scratch file systems, and reads and writes files.
 */
#include "tests/tool_runner.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Words are split at ';' and empty ones dropped, so "wine;;x.exe" gives two words.
std::vector<std::string> ToolCommand() {
  const char* configured = std::getenv("RIVO_E2E_TOOL");
  std::string words = configured && *configured ? configured : RIVO_DEFAULT_TOOL;
  std::vector<std::string> command;
  std::stringstream stream(words);
  for (std::string word; std::getline(stream, word, ';');) {
    if (!word.empty()) command.push_back(word);
  }
  return command;
}

std::string WithoutCarriageReturnsBeforeLineFeeds(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

}  // namespace

bool ToolIsWindowsBuild() {
  const char* windows = std::getenv("RIVO_E2E_WINDOWS");
  return windows != nullptr && std::string(windows) == "1";
}

bool ToolIsBrowserPage() {
  const char* browser = std::getenv("RIVO_E2E_BROWSER");
  return browser != nullptr && std::string(browser) == "1";
}

bool ToolIsNpmPackage() {
  const char* npm = std::getenv("RIVO_E2E_NPM");
  return npm != nullptr && std::string(npm) == "1";
}

ToolProcess StartToolIn(const fs::path& dir, const std::vector<std::string>& args, const RunOptions& options) {
  std::vector<std::string> words = options.tracer;
  const std::vector<std::string> tool = ToolCommand();
  words.insert(words.end(), tool.begin(), tool.end());
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  // Standard output goes to a file beside the directory, not into it.
  static int runs = 0;
  ToolProcess process;
  // The counter gives each run its own capture, e.g. the second run in /tmp/rivo-test-ab12 writes
  // /tmp/rivo-test-ab12.stdout2.
  process.capture = dir.string() + ".stdout" + std::to_string(++runs);
  process.timeoutSeconds = options.timeoutSeconds;
  pid_t child = fork();
  if (child == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(process.capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || chdir(dir.c_str()) != 0) _exit(127);
    dup2(in, STDIN_FILENO);
    // A given descriptor replaces the capture, which is still created and so still read back,
    // empty.
    dup2(options.standardOutput >= 0 ? options.standardOutput : out, STDOUT_FILENO);
    // Closed after dup2, so descriptor 1 stays closed across exec.
    if (options.standardOutputClosed) close(STDOUT_FILENO);
    if (options.fileSizeLimit != 0) {
      struct rlimit limit = {options.fileSizeLimit, options.fileSizeLimit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    }
    // A run ended by SIGQUIT or SIGXCPU leaves no core file in the directory.
    struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    // The tool is opened while still root: the other user may not reach it
    // by its path (a build in a private directory), and runs it by the
    // descriptor (a tracer by its name in /proc, the descriptor left open).
    const size_t toolWord = options.tracer.size();
    // Without a tracer the descriptor is only for fexecve, so it is closed on exec; with one it
    // must stay open for the tracer to open the /proc path.
    const int tool = options.user != 0 ? open(argv[toolWord], O_RDONLY | (toolWord == 0 ? O_CLOEXEC : 0)) : -1;
    std::string toolByDescriptor = "/proc/self/fd/" + std::to_string(tool);
    if (tool >= 0 && toolWord > 0) argv[toolWord] = toolByDescriptor.data();
    if (toolWord > 0) {
      const char* sanitizer = std::getenv("ASAN_OPTIONS");
      // detect_leaks=0 is appended after any options already set.
      setenv("ASAN_OPTIONS", (std::string(sanitizer ? sanitizer : "") + ":detect_leaks=0").c_str(), 1);
    }
    if (options.user != 0) {
      std::vector<gid_t> groups(options.groups.begin(), options.groups.end());
      if (tool < 0) _exit(127);
      // setuid comes last: once root is dropped, setgroups and setgid would be refused.
      if (setgroups(groups.size(), groups.data()) != 0 || setgid(options.group) != 0 ||
          setuid(options.user) != 0) {
        _exit(127);
      }
    }
    // Set after the user change and inherited through exec, so the limit binds the tracer as well
    // as the tool.
    if (options.addressSpaceLimit != 0) {
      struct rlimit limit = {options.addressSpaceLimit, options.addressSpaceLimit};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
    }
    // kill(-pid) in FinishTool then reaches the tracer and every child it started.
    setpgid(0, 0);  // so that a hanging run can be killed with its children
    if (tool >= 0 && toolWord == 0) fexecve(tool, argv.data(), environ);
    // Reached only when fexecve failed or was not used; execvp searches PATH for a bare name such
    // as "wine".
    execvp(argv[0], argv.data());
    _exit(127);
  }
  process.pid = child;
  return process;
}

ToolRun FinishTool(const ToolProcess& process) {
  ToolRun run;
  // A run that never started gives finished false, status -1 and no output.
  if (process.pid < 0) return run;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(process.timeoutSeconds);
  int status = 0;
  run.finished = true;
  while (waitpid(process.pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      // The child itself is killed too, as it may be killed before it reached setpgid and so have
      // no group yet.
      kill(-process.pid, SIGKILL);
      kill(process.pid, SIGKILL);
      waitpid(process.pid, &status, 0);
      run.finished = false;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // A signal maps to 128 plus its number, as a shell reports it: SIGKILL (9) gives 137. A killed
  // run keeps -1.
  if (run.finished) run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.output = ReadFileBytes(process.capture);
  fs::remove(process.capture);
  // Only CR directly before LF goes; a lone CR stays.
  if (ToolIsWindowsBuild()) run.output = WithoutCarriageReturnsBeforeLineFeeds(run.output);
  return run;
}

ToolRun RunToolIn(const fs::path& dir, const std::vector<std::string>& args, const RunOptions& options) {
  return FinishTool(StartToolIn(dir, args, options));
}

std::string AfterBanner(const std::string& output) {
  size_t at = 0;
  // The text after the 14th line feed: output of exactly 14 lines gives an empty string and no
  // failure.
  for (int line = 0; line < 14; ++line) {
    at = output.find('\n', at);
    if (at == std::string::npos) {
      ADD_FAILURE() << "the banner is not 14 lines:\n" << output;
      return {};
    }
    ++at;
  }
  return output.substr(at);
}

std::map<std::string, std::string> FilesBelow(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    // symlink_status keeps links from being followed; links and directories are skipped.
    if (entry.symlink_status().type() != fs::file_type::regular) continue;
    std::string name = fs::relative(entry.path(), dir).generic_string();
    // Huge (sparse) inputs are listed, not read.
    files[name] = entry.file_size() > (64u << 20) ? "<large>" : ReadFileBytes(entry.path());
  }
  return files;
}

std::string ReadFileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void MakeLinkChain(const fs::path& dir, const std::string& first, int links, const std::string& last) {
  for (int i = 1; i <= links; ++i) {
    // With links 3, first "a" and last "t": a -> link2, link2 -> link3, link3 -> t. With links 1:
    // first -> last; with 0 nothing is made.
    const std::string from = i == 1 ? first : "link" + std::to_string(i);
    fs::create_symlink(i == links ? last : "link" + std::to_string(i + 1), dir / from);
  }
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "rivo-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place; without a directory no test can go on.
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  path = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code form keeps the destructor from throwing on a directory already gone.
  fs::remove_all(path, ignored);
}

ScratchFileSystem::ScratchFileSystem(const std::string& mkfs, const std::string& size) {
  path = dir.path / "mnt";
  fs::create_directory(path);
  const std::string image = (dir.path / "image").string();
  const std::string command =
      mkfs.empty() ? "mount -t tmpfs -o size=" + size + " tmpfs '" + path.string() + "'"
                   : "truncate -s " + size + " '" + image + "' && " + mkfs + " '" + image + "' >/dev/null 2>&1 && mount -o loop '" +
                         image + "' '" + path.string() + "'";
  // Tried only as root; any failed step leaves mounted false, and then the destructor unmounts
  // nothing.
  mounted = geteuid() == 0 && std::system((command + " 2>/dev/null").c_str()) == 0;
}

ScratchFileSystem::~ScratchFileSystem() {
  // The member dir is removed after this body, so only a mount that has been undone leaves an
  // empty tree behind.
  if (mounted && std::system(("umount '" + path.string() + "'").c_str()) != 0) ADD_FAILURE() << "umount " << path;
}
