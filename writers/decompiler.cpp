// One forward pass over the code section: each token's text goes to the
// source file as it is read, with the layout state deciding the indentation.
//
// The pass is the tool's hot loop: the write position stays in a local
// pointer (the buffer is flushed only when less than a token's room is left),
// and the progress is counted rather than written per token.
#include "writers/decompiler.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "image/layout.h"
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
  size_t size;
  size_t keyOffset;
  NameCursor names;
  bool checkNames;     // each name against a lookup of its key (tests and fuzzing)
  bool progressShown;  // a percentage went to standard output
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

char* WriteNewline(OutStream& out, char* at, size_t tabs) {
  at = LineEndAt(out, at);
  at = PutTabsAt(out, at, tabs);
  return Append(at, ":: ", 3);
}

char* WriteEndcase(Pass& pass, char* at, size_t token, LayoutState& state) {
  at = Append(at, "endcase", 7);
  if (!EndcaseBreaksLine(pass.data, token)) return at;
  at = LineEndAt(pass.out, at);
  state.flags &= static_cast<uint8_t>(~kAfterName);
  return PutTabsAt(pass.out, at, EndcaseTabs(state));
}

// The tests and the fuzz target hold the loader's walk to this pass: the
// name it found for the n-th name token must be the one of this token's key.
void CheckName(const ValueName& name, const uint8_t* key) {
  if (FindValueName(key).bytes != name.bytes) std::abort();
}

// The loader found the name of each name token, in the order they come.
char* WriteName(Pass& pass, char* at, size_t token, bool afterName) {
  const uint8_t* key = pass.data + token + 1;
  if (afterName) at = Append(at, " | ", 3);
  const ValueName name = NextName(pass.names);
  if (pass.checkNames) CheckName(name, key);
  if (name.bytes == nullptr) {
    at = Append(at, "#id(", 4);
    FormatKeyText(key, at);
    return Append(at + kKeyTextLength, ")#", 2);
  }
  if (name.length <= kInlineName && !name.hasLineFeed) {
    std::memcpy(at, name.bytes, kInlineName);
    return at + name.length;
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

// A pair cut short by the end of the data reads the missing bytes as 0x00.
char* WritePair(const Pass& pass, char* at, size_t token) {
  uint8_t bytes[8] = {};
  size_t available = pass.size - (token + 1);
  std::memcpy(bytes, pass.data + token + 1, available < 8 ? available : 8);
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

// A fixed text is copied whole in one fixed-size move (the row pads it).
char* WriteToken(Pass& pass, char* at, size_t token, const Token& row, LayoutState& state) {
  switch (row.kind) {
    case kFixed:
      std::memcpy(at, row.text, sizeof row.text);
      return at + row.textLength;
    case kNewline: return WriteNewline(pass.out, at, NewlineTabs(state));
    case kName: return WriteName(pass, at, token, (state.flags & kAfterName) != 0);
    case kInt: return WriteInt(at, pass.data + token + 1);
    case kFloat: return WriteFloat(at, pass.data + token + 1);
    case kPair: return WritePair(pass, at, token);
    case kText: return WriteText(pass, at, token);
    case kEndcase: return WriteEndcase(pass, at, token, state);
  }
  return at;
}

// A line end and as many tabs as a line takes without a run of its own.
struct LineStart {
  char bytes[24];
  size_t lineEnd;
};

LineStart LineStartOf(const OutStream& out) {
  LineStart start{};
  char* at = LineEndAt(out, start.bytes);
  start.lineEnd = static_cast<size_t>(at - start.bytes);
  std::memset(at, '\t', 16);
  return start;
}

// A fixed text, or a newline token's line end, tabs and ":: ", in the same
// moves: in a token soup, which of the two comes next is a coin toss that a
// branch would lose half the time. More than 16 tabs go through the stream.
char* WriteFixedOrNewline(Pass& pass, char* at, const Token& row, const LayoutState& state, const LineStart& start) {
  const bool newline = row.kind == kNewline;
  const size_t tabs = newline ? NewlineTabs(state) : 0;
  if (tabs > 16) return WriteNewline(pass.out, at, tabs);
  std::memcpy(at, newline ? start.bytes : row.text, sizeof row.text);
  at += newline ? start.lineEnd + tabs : row.textLength;
  std::memcpy(at, ":: ", 4);
  return at + (newline ? 3 : 0);
}

// The row's length covers a text token up to its text.
size_t TokenLength(const uint8_t* data, size_t token, const Token& row) {
  return row.kind == kText ? row.length + op::TextBytes(data, token) : row.length;
}

// Writes the tokens from offset 0 while the cursor is below keyOffset. The
// bound is checked between tokens only: the last token is written whole. Every token fits in the data but a
// pair near the end (the key offset is at least four bytes before the end).
// A failed write is noticed before the next token.
void WriteTokens(Pass& pass) {
  Progress progress = StartProgress(static_cast<uint32_t>(pass.keyOffset));
  uint64_t nextProgress = 0;
  uint64_t tokens = 0;
  LayoutState state;
  const LineStart lineStart = LineStartOf(pass.out);
  char* at = Reserve(pass.out, kTokenRoom);
  const char* const limit = pass.out.buffer + pass.out.capacity - kTokenRoom;
  for (size_t cursor = 0; cursor < pass.keyOffset;) {
    // A token written on through the stream (a long name, text or run of
    // tabs) may have met the failure and left the buffer empty: it is
    // noticed here too, not only when the buffer is next full.
    if (at > limit || pass.out.failed) {
      Commit(pass.out, at);
      at = Reserve(pass.out, kTokenRoom);
      if (pass.out.failed) break;
    }
    if (cursor >= nextProgress) nextProgress = UpdateProgress(progress, cursor, tokens);
    ++tokens;
    const Token& row = kTokens[pass.data[cursor]];
    static_assert(static_cast<int>(kFixed) == 0 && static_cast<int>(kNewline) == 1);
    at = row.kind <= kNewline ? WriteFixedOrNewline(pass, at, row, state, lineStart)
                              : WriteToken(pass, at, cursor, row, state);
    Apply(state, row);
    cursor += TokenLength(pass.data, cursor, row);
  }
  Commit(pass.out, at);
  Work.decompiled += tokens;
  EndProgress(progress, tokens);
  pass.progressShown = tokens > 0;
}

}  // namespace

void Decompile() {
  ScriptPath += 's';
  const std::string sourcePath = ScriptPath;
  Pass pass{};
  pass.data = Image.data;
  pass.size = Image.size;
  pass.keyOffset = Image.keyOffset;
  pass.checkNames = CheckNamesOfTokens();
  pass.names = StartNames();
  ScriptPath.back() = 't';  // the header names the table file of the same input
  const std::string header = "#include <" + ScriptPath + ">\n\n#begin\n\n";
  const std::string end = "\n\n#end";
  if (OutOpen(pass.out, sourcePath, FileBytes(header) + LeastSourceBytes() + FileBytes(end))) {
    Put(pass.out, header);
    WriteTokens(pass);
    if (NamesTaken(pass.names) != NameTokenCount() && pass.checkNames && !pass.out.failed) std::abort();
    Put(pass.out, end);
    if (OutClose(pass.out)) {
      Put(Console, "\a");
      return;
    }
  }
  // The percentages leave no line feed: the message starts its own line.
  if (pass.progressShown) Put(Console, "\n");
  Put(Console, "-> ERROR:\tCan't decompile to ");
  Put(Console, sourcePath);
  Put(Console, "!");
}
