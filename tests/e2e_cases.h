// A table-driven end-to-end case: input files, the command line, and what the
// run must print (after the banner) and leave behind.
//
// In the arguments, the printed text and the contents of the output files,
// @DIR@ stands for the case's directory as a user types it: /tmp/rivo-test-x
// for the Linux build, Z:\tmp\rivo-test-x for the Windows build under Wine
// (whose drive Z: is the root of the Linux file system).
#pragma once

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "app/messages.h"
#include "tests/script_bytes.h"

enum class Where { kEverywhere, kPosixOnly, kWindowsOnly };

// Whether a case runs against the browser page too (web/run-headless, the
// "browser.*" tests). The page keeps the files it writes until they are
// downloaded, so an output path that is taken by a folder, full or a FIFO
// means nothing to it. Skipped there, for that reason:
//   TableFile.OutputNameTakenByDirectory, DecompileGolden.SourceNameTakenByDirectory,
//   SpecialFiles.FullDiskOutput, SpecialFiles.OutputIsFifoWithoutReader,
//   DecompileGolden.FullDiskSource, the four InputNeverOverwritten cases
//   (an output name linked to the input; the page keeps the two apart), and
//   the RefusedOutputs cases (a read-only output, output links; the page
//   writes no file over another), and LineEndInName.Lone85InName (a name
//   that is not UTF-8, which no file given to a page has).
// The Windows-only cases are skipped as for the Linux build. Every other case
// runs: a path that is no regular file (missing, a folder, a FIFO, a device)
// is not given to the page, which then can't open it, as the tool can't.
enum class InBrowser { kYes, kNo };

struct E2eCase {
  std::string name;
  std::vector<std::pair<std::string, Bytes>> inputs = {};
  std::vector<std::string> args = {};
  std::string printed = {};  // standard output after the banner
  std::vector<std::pair<std::string, Bytes>> outputs = {};  // files the run creates or rewrites
  std::function<void(const std::filesystem::path&)> setup = {};  // special files
  Where where = Where::kEverywhere;
  bool ends = true;  // false: the Windows shell's "pause" prompt may follow `printed`
  InBrowser inBrowser = InBrowser::kYes;
};

inline void PrintTo(const E2eCase& testCase, std::ostream* out) { *out << testCase.name; }

// Runs every case against the tool; each test file registers its own table.
void RunE2eCase(const E2eCase& testCase);
std::string Escaped(const std::string& bytes);

#define E2E_CASES(suite, table)                                                        \
  class suite : public ::testing::TestWithParam<E2eCase> {};                           \
  TEST_P(suite, Run) { RunE2eCase(GetParam()); }                                       \
  INSTANTIATE_TEST_SUITE_P(, suite, ::testing::ValuesIn(table),                        \
                           [](const ::testing::TestParamInfo<E2eCase>& info) {         \
                             return info.param.name;                                   \
                           })

// Messages of the tool, for the expected outputs, from its own table
// (which a unit test holds to the words users and scripts know).
inline std::string CantOpen(const std::string& path) {
  return MessageText(Message::kCantOpenFile, path) + MessageText(Message::kOpenFileDeFailed);
}
inline std::string CantRead(const std::string& path) {
  return MessageText(Message::kCantReadFile, path) + MessageText(Message::kOpenFileDeFailed);
}
inline const std::string kBadKeyOffset = MessageText(Message::kBadKeyOffset) + MessageText(Message::kOpenFileDeFailed);
inline std::string CantExtract(const std::string& path) { return MessageText(Message::kCantExtractTable, path); }
inline std::string CantDecompile(const std::string& path) { return MessageText(Message::kCantDecompile, path); }
inline const std::string kUsageText(kUsage);
