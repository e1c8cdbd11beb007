// Runs the built tool as a process in a directory of its own and reads back
// what it printed and wrote.
//
// The command that starts the tool comes from RIVO_E2E_TOOL, its words
// separated by ';' (for example "wine;build/mingw/rivoreriruru.exe"); by
// default it is the tool built with the tests. RIVO_E2E_WINDOWS=1 marks a
// Windows build: its standard output has CR LF line ends from the console's
// text mode, which the runner turns back into LF. RIVO_E2E_BROWSER=1 marks
// the browser page run by web/run-headless.
#pragma once

#include <filesystem>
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

ToolRun RunToolIn(const std::filesystem::path& dir, const std::vector<std::string>& args,
                  int timeoutSeconds = 60);

// Standard output after the banner; empty and a test failure when the banner
// isn't 14 lines.
std::string AfterBanner(const std::string& output);

// Every regular file below dir by its path relative to dir ('/' separated),
// with its bytes ("<large>" for a file over 64 MiB).
std::map<std::string, std::string> FilesBelow(const std::filesystem::path& dir);

std::string ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes);

// A fresh directory under the system's temporary directory, removed with it.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path path;
};
