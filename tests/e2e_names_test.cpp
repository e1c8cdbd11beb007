// File names beyond ASCII, as a user types them: the run opens the file so
// named, and not one whose name merely looks alike, writes its outputs
// beside it, and shows the name in the outputs' first lines and in its
// messages as UTF-8, the same bytes on every build. (This file is UTF-8, and
// so are its strings.)
#include <gtest/gtest.h>

#include "tests/e2e_cases.h"

namespace {

const Bytes kKey = B({0x0A, 0x1B, 0x2C, 0x3D});
// The smallest script that decompiles: a newline token, then the table.
const Bytes kSmallest = B({1, 0x2B, 0x0A, 0x1B, 0x2C});

std::string Table(const std::string& path, const std::string& lines) { return Crlf("// " + path + "\n" + lines); }

std::string SmallestSource(const std::string& tablePath) {
  return Crlf("#include <" + tablePath + ">\n\n#begin\n\n\n:: \n\n#end");
}

std::vector<E2eCase> NameCases() {
  return {
      // "ł" has no place in a Western code page, whose best fit for it is
      // "l": the run must read ł.b and write ł.bt, and leave the user's
      // l.bt alone.
      {"LookalikeNameBesideItsAsciiTwin",
       {{"ł.b", B({1}) + Entry(kKey, "from ł.b")}, {"l.b", B({1}) + Entry(kKey, "from l.b")},
        {"l.bt", "the user's own l.bt\r\n"}},
       {"-e", "ł.b"}, "", {{"ł.bt", Table("ł.bt", "#define\t0A1B2C3D\tfrom ł.b\n")}}},
      // No single-byte code page holds these at all.
      {"CjkNameDecompiles", {{"日本.b", kSmallest}}, {"-d", "日本.b"}, "100%\b\b\b\b\a",
       {{"日本.bs", SmallestSource("日本.bt")}}},
      // A name a Western code page does hold: still UTF-8 in the header.
      {"AccentedNameInHeaderAsUtf8", {{"café.b", B({1}) + Entry(kKey, "abc")}}, {"-e", "café.b"}, "",
       {{"café.bt", Table("café.bt", "#define\t0A1B2C3D\tabc\n")}}},
      {"NonAsciiFolderAndName", {{"déjà/łódź.b", kSmallest}}, {"-d", "déjà/łódź.b"}, "100%\b\b\b\b\a",
       {{"déjà/łódź.bs", SmallestSource("déjà/łódź.bt")}}},
      // The message names the file as typed, in UTF-8 (standard output is
      // a file here, not a console).
      {"MissingNonAsciiNameInMessage", {{"l.b", kSmallest}}, {"-d", "日本-ł.b"}, CantOpen("日本-ł.b")},
  };
}

}  // namespace

E2E_CASES(NonAsciiNames, NameCases());
