// One forward pass over the code section: each token's text goes to the
// source file as it is read, with the layout state deciding the indentation.
//
// The pass is the tool's hot loop: the write position stays in a local
// pointer (the buffer is flushed only when less than a token's room is left),
// the names come in order from the loader's index without a lookup, and the
// progress is counted rather than written per token.
#include "writers/decompiler.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

#include "image/script_image.h"
#include "platform/io_hooks.h"
#include "platform/platform.h"
#include "writers/progress.h"
#include "writers/text_format.h"

namespace {

// Room for one token's text: the longest fixed-size one, a pair of floats,
// takes 107 bytes. Names, texts and long runs of tabs go on through the
// stream when they don't fit.
constexpr size_t kTokenRoom = 128;
static_assert(kTokenRoom <= kReserveMax);

struct Pass {
  OutStream out;
  const uint8_t* data;
  size_t keyOffset;
  NameCursor names;
  bool checkNames;  // each name against a lookup of its key (tests and fuzzing)
};

int32_t LoadInt32(const uint8_t* bytes) {
  uint32_t value = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
                   uint32_t{bytes[3]} << 24;
  return static_cast<int32_t>(value);
}

float LoadFloat(const uint8_t* bytes) {
  uint32_t bits = static_cast<uint32_t>(LoadInt32(bytes));
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

char* Append(char* at, const char* text, size_t length) {
  std::memcpy(at, text, length);
  return at + length;
}

// The token table as this pass writes by it: a newline token's row holds
// the line end and 16 tabs, of which its length takes the line end, so that
// most line starts are one copy.
using Rows = std::array<Token, 256>;

void MakeRows(Rows& rows, const OutStream& out) {
  rows = kTokens;
  Token& newline = rows[op::kNewline];
  char* at = LineEndAt(out, newline.text);
  newline.textLength = static_cast<uint8_t>(at - newline.text);
  std::memset(at, '\t', 16);
}

constexpr uint32_t kRowTabs = 16;

char* WriteNewline(OutStream& out, char* at, const Token& row, uint32_t tabs) {
  if (tabs <= kRowTabs) {
    std::memcpy(at, row.text, sizeof row.text);
    at += row.textLength + tabs;
  } else {
    at = PutTabsAt(out, LineEndAt(out, at), tabs);
  }
  std::memcpy(at, ":: ", 4);
  return at + 3;
}

char* WriteEndcase(Pass& pass, char* at, size_t token, const LayoutState& state) {
  at = Append(at, "endcase", 7);
  if (!EndcaseBreaksLine(pass.data, token)) return at;
  at = LineEndAt(pass.out, at);
  return PutTabsAt(pass.out, at, EndcaseTabs(state));
}

// Whether a line feed is among the first `length` (at most kInlineName)
// bytes at `bytes`, of which 32 can be read.
bool HasLineFeed(const char* bytes, uint32_t length) {
  typedef char Sixteen __attribute__((vector_size(16)));
  typedef uint64_t TwoWords __attribute__((vector_size(16)));
  static constexpr auto kFirst = [] {
    std::array<std::array<char, 32>, kInlineName + 1> masks{};
    for (size_t length = 0; length <= kInlineName; ++length) {
      for (size_t i = 0; i < length; ++i) masks[length][i] = -1;
    }
    return masks;
  }();
  Sixteen low, high, lowMask, highMask;
  std::memcpy(&low, bytes, 16);
  std::memcpy(&high, bytes + 16, 16);
  std::memcpy(&lowMask, kFirst[length].data(), 16);
  std::memcpy(&highMask, kFirst[length].data() + 16, 16);
  const TwoWords feeds =
      reinterpret_cast<TwoWords>(((low == '\n') & lowMask) | ((high == '\n') & highMask));
  return (feeds[0] | feeds[1]) != 0;
}

// The tests and the fuzz target hold the loader's walk to this pass: the
// name it found for the n-th name token must be the one of this token's key.
void CheckName(const ValueName& name, const uint8_t* key) {
  const ValueName found = FindValueName(key);
  if (found.bytes != name.bytes || found.length != name.length) std::abort();
}

// The loader found the name of each name token, in the order they come. A
// short name is copied in one move; one with a line feed, a long one, and
// none go the longer ways.
char* WriteName(Pass& pass, char* at, size_t token, bool afterName) {
  const uint8_t* key = pass.data + token + 1;
  std::memcpy(at, " | ", 4);
  at += afterName ? 3 : 0;
  const uint32_t reference = NextReference(pass.names);
  if (IsShortName(pass.names, reference)) {
    const char* bytes = ShortNameBytes(pass.names, reference);
    const uint32_t length = reference & pass.names.measure;
    if (pass.checkNames) CheckName({bytes, length}, key);
    if (!HasLineFeed(bytes, length)) {
      std::memcpy(at, bytes, kInlineName);
      return at + length;
    }
  }
  const ValueName name = NameOfReference(pass.names, reference);
  if (pass.checkNames) CheckName(name, key);
  if (name.bytes == nullptr) {
    at = Append(at, "#id(", 4);
    FormatKeyText(key, at);
    return Append(at + kKeyTextLength, ")#", 2);
  }
  size_t length;
  return PutUntilNulAt(pass.out, at, kTokenRoom - 8, name.bytes, &length);
}

char* WriteInt(char* at, const uint8_t* bytes) {
  const uint8_t mostSignificantFirst[4] = {bytes[3], bytes[2], bytes[1], bytes[0]};
  at = FormatDecimal(Append(at, "#int(", 5), LoadInt32(bytes));
  *at++ = ',';
  FormatKeyText(mostSignificantFirst, at);
  return Append(at + kKeyTextLength, ")# ", 3);
}

char* WriteFloat(char* at, const uint8_t* bytes) {
  at = FormatFloat8(Append(at, "#float(", 7), LoadFloat(bytes));
  return Append(at, ")# ", 3);
}

// A pair cut short by the end of the data reads the missing bytes as 0x00
// (the image's padding).
char* WritePair(char* at, const uint8_t* bytes) {
  at = FormatFloat8(Append(at, "#xy(", 4), LoadFloat(bytes));
  at = FormatFloat8(Append(at, ", ", 2), LoadFloat(bytes + 4));
  return Append(at, ")# ", 3);
}

// The count is written as 0 when it is 1.
char* WriteText(Pass& pass, char* at, size_t token) {
  int32_t count = LoadInt32(pass.data + token + 1);
  at = FormatDecimal(Append(at, "#text(", 6), count == 1 ? 0 : count);
  at = Append(at, ",\"", 2);
  size_t length;
  at = PutUntilNulAt(pass.out, at, kTokenRoom - 32, reinterpret_cast<const char*>(pass.data + token + 5),
                     &length);
  Work.decompiled += length;
  return Append(at, "\")# ", 4);
}

// Writes the tokens from offset 0 while the cursor is below keyOffset. The
// bound is checked between tokens only: the last token is written whole
// (the key offset is at least four bytes before the end, and a pair that
// runs past it reads the padding). A failed write is noticed before the next
// token. Returns how many tokens were written.
uint64_t WriteTokens(Pass& pass) {
  Progress progress = StartProgress(static_cast<uint32_t>(pass.keyOffset));
  uint64_t nextProgress = 0;
  uint64_t tokens = 0;
  LayoutState state;
  alignas(64) Rows rows;
  MakeRows(rows, pass.out);
  const uint8_t* const data = pass.data;
  const size_t end = pass.keyOffset;
  char* at = Reserve(pass.out, kTokenRoom);
  const char* const limit = pass.out.buffer + pass.out.capacity - kTokenRoom;
  for (size_t cursor = 0; cursor < end;) {
    if (at > limit) {
      Commit(pass.out, at);
      at = Reserve(pass.out, kTokenRoom);
      if (pass.out.failed) break;
    }
    if (cursor >= nextProgress) nextProgress = UpdateProgress(progress, cursor, tokens);
    ++tokens;
    const Token& row = rows[data[cursor]];
    const uint8_t* operands = data + cursor + 1;
    switch (row.kind) {
      case kFixed:
        std::memcpy(at, row.text, 16);
        at += row.textLength;
        break;
      case kNewline: at = WriteNewline(pass.out, at, row, NewlineTabs(state)); break;
      case kName: at = WriteName(pass, at, cursor, (state.flags & kAfterName) != 0); break;
      case kInt: at = WriteInt(at, operands); break;
      case kFloat: at = WriteFloat(at, operands); break;
      case kPair: at = WritePair(at, operands); break;
      case kText: at = WriteText(pass, at, cursor); break;
      case kEndcase: at = WriteEndcase(pass, at, cursor, state); break;
    }
    // A token written on through the stream (a long name, text or run of
    // tabs) may have met a failure and left the buffer empty.
    if (pass.out.failed) break;
    cursor += StepToken(state, row, data, cursor);
  }
  Commit(pass.out, at);
  Work.decompiled += tokens;
  EndProgress(progress, tokens);
  return tokens;
}

}  // namespace

DecompileResult Decompile() {
  ScriptPath += 's';
  const std::string sourcePath = ScriptPath;
  Pass pass{};
  pass.data = Image.data;
  pass.keyOffset = Image.keyOffset;
  pass.checkNames = CheckNamesOfTokens();
  pass.names = StartNames(Image.names);
  ScriptPath.back() = 't';  // the header names the table file of the same input
  const std::string header = "#include <" + ScriptPath + ">\n\n#begin\n\n";
  const std::string end = "\n\n#end";
  DecompileResult result{false, false};
  if (OutOpen(pass.out, sourcePath, FileBytes(header) + LeastSourceBytes() + FileBytes(end))) {
    Put(pass.out, header);
    result.printedProgress = WriteTokens(pass) > 0;
    // Every name the loader noted was taken, each by its own token.
    if (pass.checkNames && !pass.out.failed && Image.names != nullptr &&
        NamesTaken(pass.names) != NameTokenCount(*Image.names)) {
      std::abort();
    }
    Put(pass.out, end);
    result.written = OutClose(pass.out);
  }
  if (result.written) Put(Console, "\a");
  return result;
}
