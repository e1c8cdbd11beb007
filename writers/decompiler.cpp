// One forward pass over the code section: each token's text goes to the
// source file as it is read, with the layout state deciding the indentation.
//
// The pass is the tool's hot loop: the write position stays in a local
// pointer (the buffer is flushed only when less than a token's room is left),
// and the progress is counted rather than written per token.
#include "writers/decompiler.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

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

char* WriteEndcase(Pass& pass, char* at, size_t token, const LayoutState& state) {
  at = Append(at, "endcase", 7);
  if (!EndcaseBreaksLine(pass.data, token)) return at;
  at = LineEndAt(pass.out, at);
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
// The state is the one before the token.
char* WriteToken(Pass& pass, char* at, size_t token, const Token& row, LayoutState state) {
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

// The token table as this pass writes by it: a newline token's row holds
// the line end and 16 tabs, of which its length takes the line end, so that
// a fixed text and a line start are copied alike.
using Rows = std::array<Token, 256>;

void MakeRows(Rows& rows, const OutStream& out) {
  rows = kTokens;
  Token& newline = rows[op::kNewline];
  char* at = LineEndAt(out, newline.text);
  newline.textLength = static_cast<uint8_t>(at - newline.text);
  std::memset(at, '\t', 16);
}

// a when pick is set, else b, without a branch: in a token soup, which of
// the kinds comes next is a coin toss that a branch would lose half the
// time (and the compiler makes branches of the plain ?: here).
template <typename T>
T Pick(bool pick, T a, T b) {
  const uintptr_t mask = 0 - static_cast<uintptr_t>(pick);
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<T>((reinterpret_cast<uintptr_t>(a) & mask) | (reinterpret_cast<uintptr_t>(b) & ~mask));
  } else {
    return static_cast<T>((static_cast<uintptr_t>(a) & mask) | (static_cast<uintptr_t>(b) & ~mask));
  }
}

// 1 when the token before was a name (a name then takes " | "), else 0.
size_t AfterName(const LayoutState& state) {
  static_assert(kAfterName == 16);
  return state.flags >> 4 & 1;
}

// The row's length covers a text token up to its text.
size_t TokenLength(const uint8_t* data, size_t token, const Token& row) {
  return row.kind == kText ? row.length + op::TextBytes(data, token) : row.length;
}

// Writes the tokens from offset 0 while the cursor is below keyOffset. The
// bound is checked between tokens only: the last token is written whole. Every token fits in the data but a
// pair near the end (the key offset is at least four bytes before the end).
// A failed write is noticed before the next token.
//
// The three kinds that most tokens are, a fixed text, a newline token's line
// end, tabs and ":: ", and a name that fits one move (with " | " before it
// after a name), are written here by the same moves: in a token soup, which
// of them comes next is a coin toss that a branch would lose half the time.
// The rest, and those of the three that take more (more than 16 tabs, a name
// that is missing or long), go through WriteToken. What the
// loop reads for every token stays in its own variables: a byte stored
// through the write position could be any of them to the compiler.
void WriteTokens(Pass& pass) {
  Progress progress = StartProgress(static_cast<uint32_t>(pass.keyOffset));
  uint64_t nextProgress = 0;
  uint64_t tokens = 0;
  LayoutState state;
  static_assert(sizeof(Rows) == 8192);
  alignas(64) Rows rows;
  MakeRows(rows, pass.out);
  const uint8_t* const data = pass.data;
  const size_t end = pass.keyOffset;
  const bool checkNames = pass.checkNames;
  // Only the cursor's next changes in the loop, and its end where a run
  // ends, which WriteToken takes.
  NameCursor names = pass.names;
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
    static_assert(static_cast<int>(kFixed) == 0 && static_cast<int>(kNewline) == 1 && static_cast<int>(kName) == 2);
    const bool newline = row.kind == kNewline;
    const bool name = row.kind == kName;
    const size_t tabs = NewlineTabs(state);
    const uint32_t reference = *names.next;
    const bool common =
        (row.kind <= kName) & !(newline & (tabs > 16)) & !(name & !InlineReference(names, reference));
    if (common) {
      // Checked here too, so that the tests and the fuzz target take this path.
      if (checkNames && name) CheckName({ReferencedBytes(names, reference), 0, false}, data + cursor + 1);
      std::memcpy(at, " | ", 4);
      at += (size_t{name} & AfterName(state)) * 3;
      static_assert(sizeof row.text == kInlineName);
      std::memcpy(at, Pick(name, ReferencedBytes(names, reference), row.text), kInlineName);
      at += Pick<size_t>(name, reference & names.measure, row.textLength + (tabs & (0 - size_t{newline})));
      std::memcpy(at, ":: ", 4);
      at += size_t{newline} * 3;
      names.next += name;
      PrefetchNameAhead(names);
      Apply(state, row);
      cursor += row.length;
    } else {
      // A token written on through the stream (a long name, text or run of
      // tabs) may have met the failure and left the buffer empty.
      pass.names.next = names.next;
      at = WriteToken(pass, at, cursor, row, state);
      names.next = pass.names.next;
      names.end = pass.names.end;
      if (pass.out.failed) break;
      ApplyToken(state, row, data, cursor);
      cursor += TokenLength(data, cursor, row);
    }
  }
  pass.names.next = names.next;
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
