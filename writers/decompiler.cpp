// One forward pass over the code section: each token's text goes to the
// source file as it is read, with the layout state deciding the indentation.
//
// The pass is the tool's hot loop: the write position stays in a local
// pointer (the buffer is flushed only when less than a token's room is left),
// the names come in order from the loader's index without a lookup, and the
// progress is counted rather than written per token.
#include "writers/decompiler.h"

#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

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
// the line end and kRowTabs tabs, of which its length takes the line end,
// so that most line starts are one copy.
using Rows = std::array<Token, 256>;
constexpr uint32_t kRowTabs = sizeof Token::text - 2;

void MakeRows(Rows& rows, const OutStream& out) {
  rows = kTokens;
  Token& newline = rows[op::kNewline];
  char* at = LineEndAt(out, newline.text);
  newline.textLength = static_cast<uint8_t>(at - newline.text);
  std::memset(at, '\t', kRowTabs);
}

// A row's text and what follows it in the row: kInlineName bytes that can be
// read from the row, of which its text is the first.
const char* RowBytes(const Token& row) {
  static_assert(offsetof(Token, text) == 0 && sizeof(Token) >= kInlineName);
  return reinterpret_cast<const char*>(&row);
}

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

// The tests and the fuzz target hold the loader's walk to this pass: the
// name it found for the n-th name token must be the one of this token's key.
void CheckName(const ValueName& name, const uint8_t* key) {
  const ValueName found = FindValueName(key);
  if (found.bytes != name.bytes || found.length != name.length) std::abort();
}

// The loader found the name of each name token, in the order they come. A
// short name without a line feed is copied in one move; any other goes
// through the stream, its line feeds as line ends; a key without a name is
// written as its key text.
char* WriteName(Pass& pass, char* at, size_t token, bool afterName) {
  const uint8_t* key = pass.data + token + 1;
  std::memcpy(at, " | ", 4);
  at += afterName ? 3 : 0;
  const uint32_t reference = NextReference(pass.names);
  const ValueName name = NameOfReference(pass.names, reference);
  if (pass.checkNames) CheckName(name, key);
  if (name.bytes == nullptr) {
    at = Append(at, "#id(", 4);
    FormatKeyText(key, at);
    return Append(at + kKeyTextLength, ")#", 2);
  }
  if (IsShortName(pass.names, reference)) {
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

// The slower ways of writing a token: the kinds but a fixed text, a line
// break and a short name, and those of them that take more (more than
// kRowTabs tabs, a name that is long, holds a line feed or is missing). The
// state is the one before the token.
char* WriteToken(Pass& pass, char* at, size_t token, const Token& row, const LayoutState& state) {
  const uint8_t* operands = pass.data + token + 1;
  switch (row.kind) {
    case kFixed:
      std::memcpy(at, row.text, sizeof row.text);
      return at + row.textLength;
    case kNewline: return WriteNewline(pass.out, at, row, NewlineTabs(state));
    case kName: return WriteName(pass, at, token, state.bar != 0);
    case kInt: return WriteInt(at, operands);
    case kFloat: return WriteFloat(at, operands);
    case kPair: return WritePair(at, operands);
    case kText: return WriteText(pass, at, token);
    case kEndcase: return WriteEndcase(pass, at, token, state);
  }
  return at;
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

// Writes the tokens from offset 0 while the cursor is below the key offset.
// The bound is checked between tokens only: the
// last token is written whole (the key offset is at least four bytes before
// the end, and a pair that runs past it reads the padding). A failed write
// is noticed before the next token. Returns how many tokens were written.
//
// Most tokens are a fixed text, a line break (its line end, tabs and ":: ")
// or a short name (with " | " before it after a name); those three are
// written by the same moves, without a branch on which it is. What the loop
// reads for every token stays in its own variables: a byte stored through
// the write position could be any of them to the compiler.
template <bool kCheckNames>
uint64_t WriteTokensOf(Pass& pass) {
  Progress progress = StartProgress(static_cast<uint32_t>(pass.keyOffset));
  uint64_t nextProgress = 0;
  uint64_t tokens = 0;
  LayoutState state;
  alignas(64) Rows rows;
  MakeRows(rows, pass.out);
  const uint8_t* const data = pass.data;
  NameCursor names = pass.names;
  char* at = Reserve(pass.out, kTokenRoom);
  const char* const limit = pass.out.buffer + pass.out.capacity - kTokenRoom;
  const size_t end = pass.keyOffset;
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
    const uint32_t tabs = NewlineTabs(state);
    const uint32_t reference = *names.next;
    if ((row.kind <= kName) & !(newline & (tabs > kRowTabs)) & !(name & !IsShortName(names, reference))) {
      const char* nameBytes = ShortNameBytes(names, reference);
      // Checked here too, so that the tests and the fuzz target hold this path to the index.
      if (kCheckNames && name) CheckName({nameBytes, reference & names.measure}, data + cursor + 1);
      std::memcpy(at, " | ", 4);
      at += state.bar & (0u - uint32_t{name});
      std::memcpy(at, Pick(name, nameBytes, RowBytes(row)), kInlineName);
      at += Pick<size_t>(name, reference & names.measure, row.textLength + (tabs & (0u - uint32_t{newline})));
      std::memcpy(at, ":: ", 4);
      at += size_t{newline} * 3;
      names.next += name;
      PrefetchNameAhead(names);
    } else {
      // A token written on through the stream (a long name, text or run of
      // tabs) may have met a failure and left the buffer empty.
      pass.names = names;
      at = WriteToken(pass, at, cursor, row, state);
      names = pass.names;
      if (pass.out.failed) break;
    }
    cursor += StepToken(state, row, data, cursor);
  }
  pass.names = names;
  Commit(pass.out, at);
  Work.decompiled += tokens;
  EndProgress(progress, tokens);
  return tokens;
}

uint64_t WriteTokens(Pass& pass) { return pass.checkNames ? WriteTokensOf<true>(pass) : WriteTokensOf<false>(pass); }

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
