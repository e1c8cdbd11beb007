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

#include "tests/script_bytes.h"

enum class Where { kEverywhere, kPosixOnly, kWindowsOnly };

struct E2eCase {
  std::string name;
  std::vector<std::pair<std::string, Bytes>> inputs = {};
  std::vector<std::string> args = {};
  std::string printed = {};  // standard output after the banner
  std::vector<std::pair<std::string, Bytes>> outputs = {};  // files the run creates or rewrites
  std::function<void(const std::filesystem::path&)> setup = {};  // special files
  Where where = Where::kEverywhere;
  bool ends = true;  // false: the Windows shell's "pause" prompt may follow `printed`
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

// Messages of the tool, for the expected outputs.
inline std::string CantOpen(const std::string& path) {
  return "-> ERROR:\tCan't open file " + path + "!\n-> ERROR:\tOpenFileDe failed!";
}
inline std::string CantRead(const std::string& path) {
  return "-> ERROR:\tCan't read file " + path + "!\n-> ERROR:\tOpenFileDe failed!";
}
inline const std::string kBadKeyOffset = "-> ERROR:\tBad key offset!\n-> ERROR:\tOpenFileDe failed!";
inline const std::string kUsageText =
    "usage:\trivoreriruru.exe -c -d -t [file]\n\t\t-d\tto decompile\n\t\t-c\tto compile\n"
    "\t\t-e\tto extract value table\n";
