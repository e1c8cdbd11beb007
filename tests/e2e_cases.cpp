/*
 * Runs one table-driven end-to-end case: it skips the case where the build, the browser page or
 * Node.js can't run it, writes the inputs into a temporary directory, runs the tool there and
 * checks what it printed and every file left below that directory. The marker @DIR@ in arguments,
 * printed text and outputs becomes the directory as typed on this build. Escaped makes byte
 * differences readable in failure messages.
 */
#include "tests/e2e_cases.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "tests/tool_runner.h"

// A newline becomes "\n" plus a real line break, so a diff shows lines. A backslash is doubled, so
// it can't pass for an escape. Control and non-ASCII bytes become \xHH: 0x80 gives "\x80".
std::string Escaped(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\n') {
      out += "\\n\n";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

namespace {

std::string TypedDirectory(const std::filesystem::path& dir, bool windows) {
  if (!windows) return dir.string();
  // "/tmp/x" becomes "Z:\tmp\x".
  std::string typed = "Z:" + dir.string();
  for (char& c : typed) {
    if (c == '/') c = '\\';
  }
  return typed;
}

std::string WithDirectory(std::string text, const std::string& typedDir) {
  static const std::string kMarker = "@DIR@";
  // The search resumes after the inserted directory, so a directory name that holds the marker is
  // never replaced again.
  for (size_t at = text.find(kMarker); at != std::string::npos;
       at = text.find(kMarker, at + typedDir.size())) {
    text.replace(at, kMarker.size(), typedDir);
  }
  return text;
}

// Whether every argument is UTF-8: Node.js hands a program its arguments
// as Unicode text, in which a byte that is not UTF-8 is lost.
bool ArgumentsAreUtf8(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    for (size_t at = 0; at < arg.size();) {
      const unsigned char lead = static_cast<unsigned char>(arg[at]);
      // The lead byte gives the sequence length: 0xC3 >> 5 is 6, so 2 bytes. A continuation byte
      // or a byte from 0xF8 up gives 0.
      const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
      if (length == 0 || at + length > arg.size()) return false;
      for (size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(arg[at + i]) & 0xC0) != 0x80) return false;
      }
      at += length;
    }
  }
  return true;
}

}  // namespace

void RunE2eCase(const E2eCase& testCase) {
  bool windows = ToolIsWindowsBuild();
  if ((testCase.where == Where::kPosixOnly && windows) ||
      (testCase.where == Where::kWindowsOnly && !windows)) {
    GTEST_SKIP() << "not for this build";
  }
  if (testCase.inBrowser == InBrowser::kNo && ToolIsBrowserPage()) GTEST_SKIP() << "not for the page";
  if (ToolIsNpmPackage() && !ArgumentsAreUtf8(testCase.args)) GTEST_SKIP() << "not UTF-8, which Node.js can't pass on";
  TempDir dir;
  for (const auto& [name, bytes] : testCase.inputs) WriteFileBytes(dir.path / name, bytes);
  if (testCase.setup) testCase.setup(dir.path);
  const std::string typedDir = TypedDirectory(dir.path, windows);
  // Inputs and files from setup are expected to stay byte for byte. Outputs then replace or add
  // entries.
  std::map<std::string, std::string> expectedFiles = FilesBelow(dir.path);
  for (const auto& [name, bytes] : testCase.outputs) expectedFiles[name] = WithDirectory(bytes, typedDir);
  std::vector<std::string> args;
  for (const std::string& arg : testCase.args) args.push_back(WithDirectory(arg, typedDir));
  const std::string expectedPrinted = WithDirectory(testCase.printed, typedDir);

  ToolRun run = RunToolIn(dir.path, args);
  ASSERT_TRUE(run.finished) << "the run did not end";
  EXPECT_EQ(run.exitStatus, 0);
  std::string printed = AfterBanner(run.output);
  // The Windows pause prompt after the expected text is cut off.
  if (!testCase.ends && windows) printed = printed.substr(0, expectedPrinted.size());
  EXPECT_EQ(Escaped(printed), Escaped(expectedPrinted));

  std::map<std::string, std::string> files = FilesBelow(dir.path);
  for (const auto& [name, bytes] : expectedFiles) {
    auto found = files.find(name);
    if (found == files.end()) {
      ADD_FAILURE() << "missing file " << name;
    } else {
      EXPECT_EQ(Escaped(found->second), Escaped(bytes)) << "in " << name;
    }
  }
  // Any other file fails the case, such as a leftover temporary file.
  for (const auto& [name, bytes] : files) {
    EXPECT_TRUE(expectedFiles.count(name)) << "unexpected file " << name << ":\n" << Escaped(bytes);
  }
}
