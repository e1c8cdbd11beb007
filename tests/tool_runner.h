// Runs the built tool as a process in a directory of its own and reads back
// what it printed and wrote.
//
// The command that starts the tool comes from RIVO_E2E_TOOL, its words
// separated by ';' (for example "wine;build/mingw/rivoreriruru.exe"); by
// default it is the tool built with the tests. RIVO_E2E_WINDOWS=1 marks a
// Windows build: its standard output has CR LF line ends from the console's
// text mode, which the runner turns back into LF. RIVO_E2E_BROWSER=1 marks
// the browser page run by web/run-headless, RIVO_E2E_NPM=1 the npm package's
// command under Node.js.
#pragma once

#include <filesystem>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct ToolRun {
  bool finished = false;  // false: killed after the time limit
  int exitStatus = -1;
  std::string output;     // standard output
};

bool ToolIsWindowsBuild();
bool ToolIsBrowserPage();
bool ToolIsNpmPackage();

struct RunOptions {
  int timeoutSeconds = 60;
  bool standardOutputClosed = false;  // the tool starts with descriptor 1 closed
  uint64_t fileSizeLimit = 0;         // RLIMIT_FSIZE of the tool, in bytes; 0: none
  int standardOutput = -1;            // a descriptor to give the tool as its standard output
                                      // instead of the capture file; -1: the capture file
  // Another user to run as (a test run by root): its user and group ids and
  // its supplementary groups; 0: the tester's own.
  unsigned user = 0;
  unsigned group = 0;
  std::vector<unsigned> groups = {};
  uint64_t addressSpaceLimit = 0;     // RLIMIT_AS of the tool, in bytes; 0: none
  // A program that starts the tool and watches it (strace and its options),
  // run with the limits and as the user above. Leak checks of a sanitized
  // build are then off: they can't run under a tracer.
  std::vector<std::string> tracer = {};
};

// A run of the tool that has started and not yet been waited for. Several
// may run in one directory at once.
struct ToolProcess {
  int pid = -1;
  std::filesystem::path capture;  // its standard output
  int timeoutSeconds = 60;
};

ToolProcess StartToolIn(const std::filesystem::path& dir, const std::vector<std::string>& args,
                        const RunOptions& options = {});
// Waits for the run to end, and kills it after its time limit.
ToolRun FinishTool(const ToolProcess& process);
ToolRun RunToolIn(const std::filesystem::path& dir, const std::vector<std::string>& args,
                  const RunOptions& options = {});

// Standard output after the banner; empty and a test failure when the banner
// isn't 14 lines.
std::string AfterBanner(const std::string& output);

// Every regular file below dir by its path relative to dir ('/' separated),
// with its bytes ("<large>" for a file over 64 MiB).
std::map<std::string, std::string> FilesBelow(const std::filesystem::path& dir);

std::string ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes);

// A chain of `links` symbolic links in dir, from `first` to `last`: first ->
// link2 -> link3 ... -> last.
void MakeLinkChain(const std::filesystem::path& dir, const std::string& first, int links, const std::string& last);

// A fresh directory under the system's temporary directory, removed with it.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path path;
};

// A file system of its own, mounted below a fresh directory and unmounted
// with the object: a loop-mounted image of `size` made by `mkfs` (for
// example "mkfs.ext2 -q -F -I 128"), or with an empty `mkfs` a tmpfs of
// `size` bytes. Needs root and the tools: `mounted` tells whether it worked.
struct ScratchFileSystem {
  ScratchFileSystem(const std::string& mkfs, const std::string& size);
  ~ScratchFileSystem();
  ScratchFileSystem(const ScratchFileSystem&) = delete;
  ScratchFileSystem& operator=(const ScratchFileSystem&) = delete;
  TempDir dir;
  std::filesystem::path path;  // where it is mounted
  bool mounted = false;
};
