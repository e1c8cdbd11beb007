// The source file and the progress output of -d, through the built tool.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>

#include "tests/e2e_cases.h"
#include "tests/tool_runner.h"

namespace fs = std::filesystem;

namespace {

const Bytes kMain = B({0x10, 0x20, 0x30, 0x40});
const Bytes kX = B({0xAA, 0xBB, 0xCC, 0xDD});
const Bytes kTwoLines = B({0x11, 0x22, 0x33, 0x44});
const Bytes kTable = Entry(kMain, "Main") + Entry(kX, "x") + Entry(kTwoLines, "two\nlines");
const Bytes kNl = tok::kNewline;

Bytes Op(std::initializer_list<int> bytes) { return B(bytes); }

size_t KeyOffsetOf(const Bytes& file) {
  for (size_t p = 0; p + 4 < file.size(); ++p) {
    if (file[p] == 0x01 && file[p + 1] == 0x2B) return p + 1;
  }
  return 0;
}

// What standard output carries: "%.0f%%\b\b\b\b" before each token the pass
// reads (those that start before the key offset), then the bell.
std::string ProgressOf(const Bytes& file, const std::vector<size_t>& tokenStarts) {
  size_t keyOffset = KeyOffsetOf(file);
  std::string out;
  for (size_t start : tokenStarts) {
    if (start >= keyOffset) break;
    double percent = keyOffset == 1 ? 100.0 : start / static_cast<double>(keyOffset - 1) * 100.0;
    char text[16];
    std::snprintf(text, sizeof text, "%.0f%%\b\b\b\b", percent);
    out += text;
  }
  return out + "\a";
}

std::string Source(const std::string& tablePath, const std::string& body) {
  return Crlf("#include <" + tablePath + ">\n\n#begin\n\n" + body + "\n\n#end");
}

// A case given as the tokens the pass reads, in order, then the value table.
E2eCase Decompiles(const std::string& name, const std::vector<Bytes>& tokens, const Bytes& table,
                   const std::string& body) {
  Bytes file;
  std::vector<size_t> starts;
  for (const Bytes& token : tokens) {
    starts.push_back(file.size());
    file += token;
  }
  file += table;
  return {name, {{"a.b", file}}, {"-d", "a.b"}, ProgressOf(file, starts), {{"a.bs", Source("a.bt", body)}}};
}

std::string Fixed8(float value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.8f", static_cast<double>(value));
  return text;
}

float FloatFromBits(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, 4);
  return value;
}

std::vector<E2eCase> NameCases() {
  std::vector<E2eCase> cases = {
      Decompiles("NamesInARow", {tok::Name(kMain), tok::Name(kX), kNl}, kTable, "Main | x\n:: "),
      Decompiles("NameAfterParenthesis", {tok::Name(kMain), Op({14}), tok::Name(kX), Op({15}), kNl},
                 kTable, "Main( | x) \n:: "),
      Decompiles("NameAfterDot", {tok::Name(kMain), Op({66}), tok::Name(kX), kNl}, kTable,
                 "Main. | x\n:: "),
      Decompiles("NameAfterValueAndReturn",
                 {tok::Name(kMain), tok::Int(7), Op({41}), tok::Name(kX), kNl}, kTable,
                 "Main#int(7,00000007)# return | x\n:: "),
      Decompiles("UnknownKey", {tok::Name(B({0xDE, 0xAD, 0xBE, 0xEF})), tok::Name(kX), kNl}, kTable,
                 "#id(DEADBEEF)# | x\n:: "),
      Decompiles("NameWithLineFeed", {tok::Name(kTwoLines), kNl}, kTable, "two\nlines\n:: "),
      Decompiles("LongNames", {tok::Name(kX), tok::Name(B({1, 1, 1, 1})), tok::Name(B({2, 2, 2, 2})), kNl},
                 Entry(kX, std::string(24, 'm')) + Entry(B({1, 1, 1, 1}), std::string(300, 'n')) +
                     Entry(B({2, 2, 2, 2}), std::string(100, 'o') + "\n" + std::string(99, 'p')),
                 std::string(24, 'm') + " | " + std::string(300, 'n') + " | " + std::string(100, 'o') + "\n" +
                     std::string(99, 'p') + "\n:: "),
      // Names just longer than the index keeps in its slots, under a key that
      // falls in the last slot of a one-entry table: nothing is read past it.
      Decompiles("NamesAroundTheSlotSize", {tok::Name(B({8, 0, 0, 0})), kNl},
                 Entry(B({8, 0, 0, 0}), std::string(25, 'q')), std::string(25, 'q') + "\n:: "),
      Decompiles("NameOfTheSlotSize", {tok::Name(B({8, 0, 0, 0})), kNl},
                 Entry(B({8, 0, 0, 0}), std::string(26, 'r')), std::string(26, 'r') + "\n:: "),
      Decompiles("NameRunningToEndOfData", {tok::Name(B({9, 9, 9, 9})), kNl},
                 Entry(kMain, "Main") + "\x2B" + B({9, 9, 9, 9}) + "open", "open\n:: "),
  };
  // Each of these tokens ends a name list: no " | " before the next name.
  const std::pair<int, const char*> clearing[] = {
      {1, "\n:: "}, {7, " = "}, {9, ";"},       {10, " - "},     {11, " + "}, {12, " / "},
      {13, " * "}, {18, " < "}, {20, " > "}, {44, " isnull "}, {51, "AND "}, {57, "NOT "}};
  for (const auto& [opcode, text] : clearing) {
    cases.push_back(Decompiles("NameListEndsAtOpcode" + std::to_string(opcode),
                               {tok::Name(kMain), Op({opcode}), tok::Name(kX), kNl}, kTable,
                               std::string("Main") + text + "x\n:: "));
  }
  return cases;
}

std::vector<E2eCase> ValueCases() {
  const uint32_t negativeNan = 0xFFC00001, positiveNan = 0x7FC00000;
  return {
      Decompiles("Ints",
                 {tok::Int(258), tok::Int(-1), tok::Int(std::numeric_limits<int32_t>::min()),
                  tok::Int(0x12345678), kNl},
                 kTable,
                 "#int(258,00000102)# #int(-1,FFFFFFFF)# #int(-2147483648,80000000)# "
                 "#int(305419896,12345678)# \n:: "),
      Decompiles("Floats",
                 {tok::Float(1.5f), tok::Float(-0.0f), tok::Float(0.001953125f),
                  tok::Float(std::numeric_limits<float>::max()), tok::Float(1e-10f),
                  tok::Float(0.1f), kNl},
                 kTable,
                 "#float(1.50000000)# #float(-0.00000000)# #float(0.00195312)# #float(" +
                     Fixed8(std::numeric_limits<float>::max()) +
                     ")# #float(0.00000000)# #float(0.10000000)# \n:: "),
      Decompiles("FloatsNotANumberOrInfinite",
                 {tok::Float(FloatFromBits(positiveNan)), tok::Float(FloatFromBits(negativeNan)),
                  tok::Float(INFINITY), tok::Float(-INFINITY), kNl},
                 kTable, "#float(nan)# #float(-nan)# #float(inf)# #float(-inf)# \n:: "),
      Decompiles("PairOfFloats", {tok::Pair(2.25f, -1024.0f), kNl}, kTable,
                 "#xy(2.25000000, -1024.00000000)# \n:: "),
      Decompiles("Texts",
                 {tok::Text(5, "hello"), tok::Text(1, ""), tok::Text(1, "one"), tok::Text(-3, "", 28),
                  tok::Text(0, "a\nb\x80\xFF\""), kNl},
                 kTable,
                 "#text(5,\"hello\")# #text(0,\"\")# #text(0,\"one\")# #text(-3,\"\")# "
                 "#text(0,\"a\nb\x80\xFF\"\")# \n:: "),
  };
}

std::vector<E2eCase> LayoutCases() {
  std::vector<Bytes> wrapping(32767, Op({5}));  // braceDepth 32767, the largest
  for (const Bytes& token : {kNl, Op({5}), kNl, Op({6}), kNl}) wrapping.push_back(token);
  const std::string tabs32767(32767, '\t');
  return {
      Decompiles("BlocksIndent",
                 {Op({35}), tok::Name(kMain), kNl, Op({5}), kNl, Op({32}), kNl, Op({3}), kNl,
                  Op({71, 0, 0}), kNl, Op({40}), kNl, Op({4}), kNl, Op({33}), kNl, Op({6}), kNl,
                  Op({36}), kNl},
                 kTable,
                 "function Main\n\t:: {\n\t\t:: do\n\t\t\t:: [\n\t\t\t\t:: if \n\t\t\t\t\t:: endif"
                 "\n\t\t\t\t:: ]\n\t\t\t:: while\n\t\t:: }\n\t:: endfunction\n:: "),
      Decompiles("SwitchAndCases",
                 {Op({60}), kNl, Op({62, 1, 1, 1}), kNl, Op({34}), kNl, Op({63, 5, 5, 5}), kNl,
                  Op({61}), kNl},
                 kTable, "switch \n\t:: case \n\t\t:: break\n\t\t:: default \n\t\t:: endswitch\n:: "),
      Decompiles("EndcaseBeforeNewline",
                 {Op({60}), Op({62, 0, 0, 0}), kNl, Op({73, 1}), tok::Name(kMain), kNl}, kTable,
                 "switch case \n\t\t:: endcaseMain\n\t:: "),
      Decompiles("EndcaseBeforeOtherByte",
                 {Op({35}), Op({60}), Op({62, 0, 0, 0}), kNl, Op({73, 9}), tok::Name(kMain), kNl},
                 kTable, "function switch case \n\t\t\t:: endcase\n\t\tMain\n\t\t:: "),
      Decompiles("EndcaseBeforeCaseOpcode",
                 {Op({60}), Op({73, 62}), Op({5}), Op({5}), Op({6}), kNl}, kTable,
                 "switch endcase\n\t{{}\n\t\t:: "),
      Decompiles("EndcaseKeepsNameListBeforeNewline",
                 {tok::Name(kMain), Op({73, 1}), tok::Name(kX), kNl}, kTable, "Mainendcase | x\n:: "),
      Decompiles("EndcaseEndsNameListWhenItBreaksTheLine",
                 {tok::Name(kMain), Op({73, 9}), tok::Name(kX), kNl}, kTable, "Mainendcase\nx\n:: "),
      Decompiles("EndcaseLeavesOutDo", {Op({32}), Op({73, 9}), Op({9}), kNl}, kTable,
                 "doendcase\n;\n\t:: "),
      Decompiles("ExtraClosingBrace", {Op({6}), kNl, Op({5}), kNl, Op({5}), kNl}, kTable,
                 "}\n:: {\n:: {\n\t:: "),
      // One more "{" wraps to -32768 (no tabs); one "}" wraps back.
      Decompiles("DepthWrapsAt16Bits", wrapping, kTable,
                 std::string(32767, '{') + "\n" + tabs32767 + ":: {\n:: }\n" + tabs32767 + ":: "),
      Decompiles("IfAndElseSkipOpcodes",
                 {Op({71, 5, 1}), tok::Name(kMain), kNl, Op({72, 1, 1}), Op({40}), kNl}, kTable,
                 "if Main\n\t:: elseendif\n:: "),
      Decompiles("CaseAndDefaultSkipOpcodes", {Op({62, 5, 5, 5}), Op({63, 1, 1, 1}), kNl}, kTable,
                 "case default \n\t:: "),
  };
}

// Tokens at the edges of the code section and opcodes with no token.
std::vector<E2eCase> EdgeCases() {
  std::vector<Bytes> unassigned;
  for (int op = 0; op < 256; ++op) {
    static const std::string assigned = {1,  3,  4,  5,  6,  7,  9,  10, 11, 12, 13, 14, 15, 18,
                                         20, 22, 23, 26, 27, 28, 31, 32, 33, 34, 35, 36, 40, 41,
                                         44, 45, 51, 57, 60, 61, 62, 63, 66, 71, 72, 73};
    if (assigned.find(static_cast<char>(op)) == std::string::npos) unassigned.push_back(Op({op}));
  }
  unassigned.push_back(kNl);
  const Bytes truncatedPair = B({31, 0x01, 0x2B, 0x80, 0x3F, 0x07});
  return {
      Decompiles("UnassignedOpcodesWriteNothing", unassigned, kTable, "\n:: "),
      Decompiles("OpcodePlusSignWritesNothing", {Op({9}), Op({0x2B}), Op({9}), kNl}, kTable,
                 ";;\n:: "),
      Decompiles("KeyOffsetOne", {kNl}, kTable, "\n:: "),
      // 109 / 200 * 100 is 54.500000000000007 in double precision and prints
      // as 55; in the x87 unit's wider registers it falls just below 54.5.
      {"PercentInDoublePrecision",
       {{"a.b", tok::Text(5, std::string(103, 'a')) + tok::Text(5, std::string(85, 'b')) + kNl + kTable}},
       {"-d", "a.b"}, "0%\b\b\b\b55%\b\b\b\b100%\b\b\b\b\a",
       {{"a.bs", Source("a.bt", "#text(5,\"" + std::string(103, 'a') + "\")# #text(5,\"" +
                                   std::string(85, 'b') + "\")# \n:: ")}}},
      // The pair that marks the value table lies inside a text: the text is
      // written whole and the pass ends after it.
      Decompiles("TokenReachingPastKeyOffset", {tok::Text(2, Bytes("a\x01\x2B") + kMain + "z")},
                 Entry(kX, "x"), "#text(2,\"a\x01+\x10 0@z\")# "),
      Decompiles("NameKeyHoldingThePair", {Op({22, 0x01, 0x2B, 0x33, 0x44})}, Entry(kMain, "Main"),
                 "#id(012B3344)#"),
      // The text takes the pair and the key; it runs to the end of the data.
      Decompiles("TextRunningToEndOfData", {B({27, 1, 0x2B, 0, 0}) + "abc"}, "",
                 "#text(11009,\"abc\")# "),
      {"TableOfTextRunningToEndOfData", {{"a.b", B({27, 1, 0x2B, 0, 0}) + "abc"}}, {"-e", "a.b"}, "",
       {{"a.bt", Crlf("// a.bt\n#define\t00006162\tc\n")}}},
      // Only six bytes: the second float's last three bytes lie past the end
      // and are read as 0x00.
      {"PairCutShortAtEndOfData", {{"a.b", truncatedPair}}, {"-d", "a.b"}, "0%\b\b\b\b\a",
       {{"a.bs", Source("a.bt", "#xy(" + Fixed8(FloatFromBits(0x3F802B01)) + ", " +
                                   Fixed8(FloatFromBits(0x00000007)) + ")# ")}}},
  };
}

// Every byte value as the last opcode of the code section, right before the
// newline token of the 0x01 0x2B pair, with the value table as short as it
// can be: the four key bytes 80 3F 41 42 end the data. A token longer than
// one byte takes the newline token and reads into the table, and a text or a
// pair of floats reaches the end of the data.
std::vector<E2eCase> OpcodeAtEndCases() {
  const Bytes table = B({0x2B, 0x80, 0x3F, 0x41, 0x42});
  const std::string valueBytes = "1065364225";  // 0x3F802B01 from the bytes 01 2B 80 3F
  struct Row {
    int opcode;
    std::string body;
    bool takesNewline = false;  // the token is longer than one byte
  };
  const std::string text = "#text(" + valueBytes + ",\"AB\")# ";
  const Row rows[] = {
      {1, "\n:: \n:: "},         {3, "[\n\t:: "},         {4, "]\n:: "},
      {5, "{\n\t:: "},           {6, "}\n:: "},            {7, " = \n:: "},
      {9, ";\n:: "},              {10, " - \n:: "},         {11, " + \n:: "},
      {12, " / \n:: "},           {13, " * \n:: "},         {14, "(\n:: "},
      {15, ") \n:: "},            {18, " < \n:: "},         {20, " > \n:: "},
      {22, "#id(012B803F)#", true},
      {23, "#int(" + valueBytes + ",3F802B01)# ", true},
      {26, "#float(" + Fixed8(FloatFromBits(0x3F802B01)) + ")# ", true},
      {27, text, true},            {28, text, true},
      {31, "#xy(" + Fixed8(FloatFromBits(0x3F802B01)) + ", " + Fixed8(FloatFromBits(0x4241)) + ")# ", true},
      {32, "do\n\t:: "},          {33, "while\n:: "},       {34, "break\n:: "},
      {35, "function \n\t:: "},   {36, "endfunction\n:: "}, {40, "endif\n:: "},
      {41, "return\n:: "},         {44, " isnull \n:: "},    {45, "#GLOBAL#\n:: "},
      {51, "AND \n:: "},           {57, "NOT \n:: "},        {60, "switch \n\t:: "},
      {61, "endswitch\n:: "},      {62, "case ", true},      {63, "default ", true},
      {66, ".\n:: "},              {71, "if ", true},        {72, "else", true},
      {73, "endcase", true},
  };
  std::vector<E2eCase> cases;
  for (int opcode = 0; opcode < 256; ++opcode) {
    Row row = {opcode, "\n:: "};  // no token: nothing, then the newline token
    for (const Row& assigned : rows) {
      if (assigned.opcode == opcode) row = assigned;
    }
    std::vector<Bytes> tokens = {Op({opcode}), kNl};
    if (row.takesNewline) tokens = {Op({opcode, 1})};
    cases.push_back(Decompiles("Opcode" + std::to_string(opcode), tokens, table, row.body));
  }
  return cases;
}

// Every depth at its largest, with every flag set: the one newline writes
// 4 + 3 * 32,767 tabs, the longest line break the format allows.
std::vector<E2eCase> DeepestLayoutCases() {
  std::vector<Bytes> tokens;
  std::string body;
  for (const auto& [token, text] : {std::pair{Op({3}), "["}, {Op({5}), "{"}, {Op({71, 0, 0}), "if "}}) {
    tokens.insert(tokens.end(), 32767, token);
    for (int i = 0; i < 32767; ++i) body += text;
  }
  for (const Bytes& token : {Op({35}), Op({60}), Op({62, 0, 0, 0}), Op({32}), kNl}) tokens.push_back(token);
  body += "function switch case do\n" + std::string(4 + 3 * 32767, '\t') + ":: ";
  return {Decompiles("EveryDepthAndFlagAtOnce", tokens, kTable, body)};
}

// The worked example, byte for byte: function Main(x) that sets x to 258.
std::vector<E2eCase> GoldenCases() {
  const Bytes script = B({35, 22, 0x10, 0x20, 0x30, 0x40, 14, 22, 0xAA, 0xBB, 0xCC, 0xDD, 15, 1, 5,
                          1,  22, 0xAA, 0xBB, 0xCC, 0xDD, 7,  23, 0x02, 0x01, 0x00, 0x00, 9, 1, 6,
                          1,  36, 1}) +
                       Entry(kMain, "Main") + Entry(kX, "x");
  const std::string source =
      "#include <a.bt>\r\n\r\n#begin\r\n\r\n"
      "function Main( | x) \r\n"
      "\t:: {\r\n"
      "\t\t:: x = #int(258,00000102)# ;\r\n"
      "\t\t:: }\r\n"
      "\t:: endfunction\r\n"
      ":: \r\n\r\n#end";
  const std::string progress =
      "0%\b\b\b\b3%\b\b\b\b19%\b\b\b\b22%\b\b\b\b38%\b\b\b\b41%\b\b\b\b44%\b\b\b\b47%\b\b\b\b"
      "50%\b\b\b\b66%\b\b\b\b69%\b\b\b\b84%\b\b\b\b88%\b\b\b\b91%\b\b\b\b94%\b\b\b\b97%\b\b\b\b"
      "100%\b\b\b\b\a";
  return {
      {"WorkedExample", {{"a.b", script}}, {"-d", "a.b"}, progress, {{"a.bs", source}}},
      {"HeaderNamesTableFileAsTyped", {{"sub/dir/a.b", B({1}) + kTable}}, {"-d", "sub/dir/a.b"},
       "100%\b\b\b\b\a", {{"sub/dir/a.bs", Source("sub/dir/a.bt", "\n:: ")}}},
      // An existing source file is replaced whole.
      {"SourceReplacesLongerFile", {{"a.b", script}, {"a.bs", std::string(5000, 'x')}}, {"-d", "a.b"},
       progress, {{"a.bs", source}}},
      {"SourceNameTakenByDirectory", {{"a.b", script}}, {"-d", "a.b"},
       CantDecompile("a.bs"), {},
       [](const fs::path& dir) { fs::create_directories(dir / "a.bs"); }, Where::kEverywhere, true,
       InBrowser::kNo},
      {"FullDiskSource", {{"a.b", B({1}) + kTable}}, {"-d", "a.b"},
       "100%\b\b\b\b\n-> ERROR:\tCan't decompile to a.bs!", {},
       [](const fs::path& dir) { fs::create_symlink("/dev/full", dir / "a.bs"); }, Where::kPosixOnly,
       true, InBrowser::kNo},
  };
}

// The source file's first line names the table file with the path exactly as
// a Windows user typed it.
std::vector<E2eCase> WindowsHeaderCases() {
  const Bytes script = B({1}) + kTable;
  const Where windows = Where::kWindowsOnly;
  return {
      {"Backslashes", {{"sub/dir/a.b", script}}, {"-d", "sub\\dir\\a.b"}, "100%\b\b\b\b\a",
       {{"sub/dir/a.bs", Source("sub\\dir\\a.bt", "\n:: ")}}, {}, windows},
      {"DriveLetterAndSpaces", {{"my dir/a b.b", script}}, {"-d", "@DIR@\\my dir\\a b.b"},
       "100%\b\b\b\b\a", {{"my dir/a b.bs", Source("@DIR@\\my dir\\a b.bt", "\n:: ")}}, {},
       windows},
  };
}

}  // namespace

E2E_CASES(DecompileNames, NameCases());
E2E_CASES(DecompileValues, ValueCases());
E2E_CASES(DecompileLayout, LayoutCases());
E2E_CASES(DecompileEdges, EdgeCases());
E2E_CASES(DecompileGolden, GoldenCases());
E2E_CASES(DecompileWindowsPaths, WindowsHeaderCases());
E2E_CASES(OpcodeAtEndOfCode, OpcodeAtEndCases());
E2E_CASES(DecompileDeepest, DeepestLayoutCases());
