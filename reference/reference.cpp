// The reference reading of the format; see reference.h. Where the format
// leaves a choice, this follows the tool's documented one:
// - keyOffset 1: the single percentage is 0/0 and prints as "100%";
// - a pair of floats cut short by the end of the data reads the missing
//   bytes as 0x00;
// - NaN and infinity print as glibc's "%.8f" prints them;
// - a name or a text with no 0x00 ends at the end of the data;
// - a file of 4 GiB or more can't be read.
#include "reference/reference.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// The opcodes as this reading knows them, written out here rather than
// taken from the tool's token table, so that a slip in that table shows as a
// difference.
namespace vorn {
constexpr uint8_t kNewline = 1;
constexpr uint8_t kOpenBracket = 3;
constexpr uint8_t kCloseBracket = 4;
constexpr uint8_t kOpenBrace = 5;
constexpr uint8_t kCloseBrace = 6;
constexpr uint8_t kAssign = 7;
constexpr uint8_t kSemicolon = 9;
constexpr uint8_t kMinus = 10;
constexpr uint8_t kPlus = 11;
constexpr uint8_t kDivide = 12;
constexpr uint8_t kTimes = 13;
constexpr uint8_t kOpenParen = 14;
constexpr uint8_t kCloseParen = 15;
constexpr uint8_t kLess = 18;
constexpr uint8_t kGreater = 20;
constexpr uint8_t kName = 22;
constexpr uint8_t kInt = 23;
constexpr uint8_t kFloat = 26;
constexpr uint8_t kText = 27;
constexpr uint8_t kOtherText = 28;
constexpr uint8_t kPair = 31;
constexpr uint8_t kDo = 32;
constexpr uint8_t kWhile = 33;
constexpr uint8_t kBreak = 34;
constexpr uint8_t kFunction = 35;
constexpr uint8_t kEndfunction = 36;
constexpr uint8_t kEndif = 40;
constexpr uint8_t kReturn = 41;
constexpr uint8_t kIsnull = 44;
constexpr uint8_t kGlobal = 45;
constexpr uint8_t kAnd = 51;
constexpr uint8_t kNot = 57;
constexpr uint8_t kSwitch = 60;
constexpr uint8_t kEndswitch = 61;
constexpr uint8_t kCase = 62;
constexpr uint8_t kDefault = 63;
constexpr uint8_t kDot = 66;
constexpr uint8_t kIf = 71;
constexpr uint8_t kElse = 72;
constexpr uint8_t kEndcase = 73;
constexpr uint8_t kEntryMarker = 43;
}  // namespace vorn

namespace {

// printf, appended to text.
__attribute__((format(printf, 2, 3))) void AppendFormat(std::string& text, const char* format, ...) {
  char small[128];
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (length < static_cast<int>(sizeof small)) {
    text.append(small, static_cast<size_t>(length));
    return;
  }
  std::string large(static_cast<size_t>(length) + 1, '\0');
  va_start(args, format);
  std::vsnprintf(large.data(), large.size(), format, args);
  va_end(args);
  text.append(large, 0, static_cast<size_t>(length));
}

struct Image {
  const std::string& data;
  uint64_t size;
  uint64_t keyOffset;
};

// A byte of the data; past the end (only a cut pair of floats reads there) 0.
uint8_t ByteAt(const Image& image, uint64_t at) {
  return at < image.size ? static_cast<uint8_t>(image.data[at]) : 0;
}

uint32_t Uint32At(const Image& image, uint64_t at) {
  return uint32_t{ByteAt(image, at)} | uint32_t{ByteAt(image, at + 1)} << 8 |
         uint32_t{ByteAt(image, at + 2)} << 16 | uint32_t{ByteAt(image, at + 3)} << 24;
}

int32_t Int32At(const Image& image, uint64_t at) { return static_cast<int32_t>(Uint32At(image, at)); }

double FloatAt(const Image& image, uint64_t at) {
  uint32_t bits = Uint32At(image, at);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return static_cast<double>(value);
}

// Appends the bytes from `at` up to the next 0x00, or to the end of the
// data, and returns their count.
uint64_t AppendUntilNul(std::string& text, const Image& image, uint64_t at) {
  uint64_t end = at;
  while (end < image.size && image.data[end] != '\0') ++end;
  if (end > at) text.append(image.data, at, end - at);
  return end - at;
}

// The first 0x01 0x2B pair at p with p + 4 < size; the key offset is p + 1.
// 0: none.
uint64_t FindKeyOffset(const std::string& data) {
  for (uint64_t p = 0; p + 4 < data.size(); ++p) {
    if (data[p] == vorn::kNewline && data[p + 1] == vorn::kEntryMarker) return p + 1;
  }
  return 0;
}

// Scans the value table one byte at a time: the first position p from the
// key offset whose four bytes p+1 .. p+4 equal the key. The name starts at
// p+5 and runs up to the next 0x00; the result is where it starts.
std::optional<uint64_t> FindValueName(const Image& image, const uint8_t* key) {
  for (uint64_t p = image.keyOffset; p + 4 < image.size; ++p) {
    if (ByteAt(image, p + 1) == key[0] && ByteAt(image, p + 2) == key[1] && ByteAt(image, p + 3) == key[2] &&
        ByteAt(image, p + 4) == key[3]) {
      return p + 5;
    }
  }
  return std::nullopt;
}

void AppendKeyText(std::string& text, const Image& image, uint64_t at) {
  AppendFormat(text, "%02X%02X%02X%02X", ByteAt(image, at), ByteAt(image, at + 1), ByteAt(image, at + 2),
               ByteAt(image, at + 3));
}

std::string TableText(const Image& image, const std::string& tablePath) {
  std::string text = "// " + tablePath + "\n";
  uint64_t cursor = image.keyOffset;
  while (cursor + 4 < image.size) {
    text += "#define\t";
    AppendKeyText(text, image, cursor + 1);
    text += "\t";
    cursor += 5;
    cursor += AppendUntilNul(text, image, cursor);  // on the 0x00
    text += "\n";
    cursor += 1;
  }
  return text;
}

struct Layout {
  bool inFunction = false;
  bool inSwitch = false;
  bool inCase = false;
  bool inDo = false;
  int16_t braceDepth = 0;
  int16_t bracketDepth = 0;
  int16_t ifDepth = 0;
  bool afterName = false;
};

int16_t Plus(int16_t depth, int delta) { return static_cast<int16_t>(depth + delta); }

// count tabs when count is positive, none otherwise.
void AppendTabs(std::string& text, int count) {
  if (count > 0) text.append(static_cast<size_t>(count), '\t');
}

void AppendDepthTabs(std::string& text, const Layout& layout) {
  AppendTabs(text, layout.braceDepth);
  AppendTabs(text, layout.bracketDepth);
  AppendTabs(text, layout.ifDepth);
}

void AppendPercentage(std::string& printed, uint64_t cursor, uint64_t keyOffset) {
  if (keyOffset == 1) {
    printed += "100%\b\b\b\b";
    return;
  }
  double share = static_cast<double>(static_cast<uint32_t>(cursor)) /
                 static_cast<double>(static_cast<uint32_t>(keyOffset - 1));
  AppendFormat(printed, "%.0f%%\b\b\b\b", share * 100);
}

// Writes the token at the cursor and returns its length.
uint64_t WriteToken(const Image& image, uint64_t cursor, Layout& layout, std::string& text) {
  const uint8_t opcode = ByteAt(image, cursor);
  switch (opcode) {
    case vorn::kNewline:
      text += "\n";
      AppendTabs(text, layout.inFunction);
      AppendTabs(text, layout.inSwitch);
      AppendTabs(text, layout.inCase);
      AppendTabs(text, layout.inDo);
      AppendDepthTabs(text, layout);
      text += ":: ";
      layout.afterName = false;
      return 1;
    case vorn::kOpenBracket: text += "["; layout.bracketDepth = Plus(layout.bracketDepth, +1); return 1;
    case vorn::kCloseBracket: text += "]"; layout.bracketDepth = Plus(layout.bracketDepth, -1); return 1;
    case vorn::kOpenBrace: text += "{"; layout.braceDepth = Plus(layout.braceDepth, +1); return 1;
    case vorn::kCloseBrace: text += "}"; layout.braceDepth = Plus(layout.braceDepth, -1); return 1;
    case vorn::kAssign: text += " = "; layout.afterName = false; return 1;
    case vorn::kSemicolon: text += ";"; layout.afterName = false; return 1;
    case vorn::kMinus: text += " - "; layout.afterName = false; return 1;
    case vorn::kPlus: text += " + "; layout.afterName = false; return 1;
    case vorn::kDivide: text += " / "; layout.afterName = false; return 1;
    case vorn::kTimes: text += " * "; layout.afterName = false; return 1;
    case vorn::kOpenParen: text += "("; return 1;
    case vorn::kCloseParen: text += ") "; return 1;
    case vorn::kLess: text += " < "; layout.afterName = false; return 1;
    case vorn::kGreater: text += " > "; layout.afterName = false; return 1;
    case vorn::kName: {
      if (layout.afterName) text += " | ";
      const uint8_t key[4] = {ByteAt(image, cursor + 1), ByteAt(image, cursor + 2), ByteAt(image, cursor + 3),
                              ByteAt(image, cursor + 4)};
      std::optional<uint64_t> name = FindValueName(image, key);
      if (name) {
        AppendUntilNul(text, image, *name);
      } else {
        text += "#id(";
        AppendKeyText(text, image, cursor + 1);
        text += ")#";
      }
      layout.afterName = true;
      return 5;
    }
    case vorn::kInt: {
      int32_t value = Int32At(image, cursor + 1);
      AppendFormat(text, "#int(%d,%02X%02X%02X%02X)# ", value, ByteAt(image, cursor + 4),
                   ByteAt(image, cursor + 3), ByteAt(image, cursor + 2), ByteAt(image, cursor + 1));
      return 5;
    }
    case vorn::kFloat: AppendFormat(text, "#float(%.8f)# ", FloatAt(image, cursor + 1)); return 5;
    case vorn::kText:
    case vorn::kOtherText: {
      int32_t count = Int32At(image, cursor + 1);
      AppendFormat(text, "#text(%d,\"", count == 1 ? 0 : count);
      uint64_t length = AppendUntilNul(text, image, cursor + 5);
      text += "\")# ";
      return 5 + length + 1;  // through the 0x00 (or past the end of the data)
    }
    case vorn::kPair:
      AppendFormat(text, "#xy(%.8f, %.8f)# ", FloatAt(image, cursor + 1), FloatAt(image, cursor + 5));
      return 9;
    case vorn::kDo: text += "do"; layout.inDo = true; return 1;
    case vorn::kWhile: text += "while"; layout.inDo = false; return 1;
    case vorn::kBreak: text += "break"; return 1;
    case vorn::kFunction: text += "function "; layout.inFunction = true; return 1;
    case vorn::kEndfunction: text += "endfunction"; layout.inFunction = false; return 1;
    case vorn::kEndif: text += "endif"; layout.ifDepth = Plus(layout.ifDepth, -1); return 1;
    case vorn::kReturn: text += "return"; return 1;
    case vorn::kIsnull: text += " isnull "; layout.afterName = false; return 1;
    case vorn::kGlobal: text += "#GLOBAL#"; return 1;
    case vorn::kAnd: text += "AND "; layout.afterName = false; return 1;
    case vorn::kNot: text += "NOT "; layout.afterName = false; return 1;
    case vorn::kSwitch: text += "switch "; layout.inSwitch = true; return 1;
    case vorn::kEndswitch: text += "endswitch"; layout.inSwitch = false; layout.inCase = false; return 1;
    case vorn::kCase: text += "case "; layout.inCase = true; return 4;
    case vorn::kDefault: text += "default "; layout.inCase = true; return 4;
    case vorn::kDot: text += "."; return 1;
    case vorn::kIf: text += "if "; layout.ifDepth = Plus(layout.ifDepth, +1); return 3;
    case vorn::kElse: text += "else"; return 3;
    case vorn::kEndcase:
      text += "endcase";
      layout.inCase = false;
      if (ByteAt(image, cursor + 1) != vorn::kNewline) {
        text += "\n";
        AppendTabs(text, layout.inFunction);
        AppendTabs(text, layout.inSwitch);
        AppendDepthTabs(text, layout);
        layout.afterName = false;
      }
      return 2;
    default: return 1;  // no token: writes nothing
  }
}

// The source text, and on standard output a percentage before each token.
// False when it stopped at the limit.
bool Decompile(const Image& image, const std::string& tablePath, uint64_t limit, std::string& text,
               std::string& printed) {
  text = "#include <" + tablePath + ">\n\n#begin\n\n";
  Layout layout;
  uint64_t cursor = 0;
  while (cursor < image.keyOffset) {
    AppendPercentage(printed, cursor, image.keyOffset);
    cursor += WriteToken(image, cursor, layout, text);
    if (text.size() > limit) return false;
  }
  text += "\n\n#end";
  return true;
}

}  // namespace

std::optional<std::string> ReferenceValueName(const std::string& file, uint64_t keyOffset, const uint8_t* key) {
  const Image image{file, file.size(), keyOffset};
  std::optional<uint64_t> name = FindValueName(image, key);
  if (!name) return std::nullopt;
  std::string text;
  AppendUntilNul(text, image, *name);
  return text;
}

std::string StoredWithCrLf(const std::string& text) {
  std::string stored;
  size_t from = 0;
  for (size_t lineFeed = text.find('\n'); lineFeed != std::string::npos; lineFeed = text.find('\n', from)) {
    stored.append(text, from, lineFeed - from);
    stored += "\r\n";
    from = lineFeed + 1;
  }
  stored.append(text, from);
  return stored;
}

ReferenceRun RunReference(ReferenceAction action, const std::string& path, const std::string& file,
                          ReferenceRead read, uint64_t sourceLimit) {
  ReferenceRun run;
  if (read == ReferenceRead::kCantOpen) {
    run.printed = "-> ERROR:\tCan't open file " + path + "!\n";
    return run;
  }
  // The image's size is 32 bits: a larger file can't be read whole.
  if (read == ReferenceRead::kCantRead || file.size() > UINT32_MAX) {
    run.printed = "-> ERROR:\tCan't read file " + path + "!\n";
    return run;
  }
  const Image image{file, file.size(), FindKeyOffset(file)};
  if (image.keyOffset == 0) {
    run.printed = "-> ERROR:\tBad key offset!\n";
    return run;
  }
  const std::string tablePath = path + "t";
  if (action == ReferenceAction::kExtract) {
    run.table = StoredWithCrLf(TableText(image, tablePath));
    return run;
  }
  std::string text;
  if (!Decompile(image, tablePath, sourceLimit, text, run.printed)) {
    run.stoppedAtLimit = true;
    return run;
  }
  run.source = StoredWithCrLf(text);
  run.printed += "\a";
  return run;
}
