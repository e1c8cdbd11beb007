// One forward pass over the code section: each token's text goes to the
// source file as it is read, with the layout state deciding the indentation.
//
// The pass is the tool's hot loop: the write position stays in a local
// pointer (the buffer is flushed only when less than a token's room is left),
// and the progress is counted rather than written per token.
#include "writers/decompiler.h"

#include <cmath>
#include <cstring>

#include "image/script_image.h"
#include "platform/platform.h"
#include "writers/text_format.h"
#include "writers/token_table.h"

namespace {

// The percentage before every token, "%.0f%%\b\b\b\b" of cursor / (keyOffset-1)
// * 100. It changes about a hundred times a pass, so its text is made once per
// change, together with the cursor at which it can next change. On a terminal
// only the changes are written, each flushed at once. A file or a pipe gets a
// copy for every token: the pass counts the tokens, and the copies are
// written in runs when the text changes and at the end.
struct Progress {
  double divisor;
  uint32_t keyOffset;
  int percent;
  bool terminal;
  uint64_t paid;  // tokens whose copies are written
  char text[8];
  size_t textLength;
};

double PercentAt(const Progress& progress, uint64_t cursor) {
  return static_cast<double>(static_cast<uint32_t>(cursor)) / progress.divisor * 100.0;
}

// Writes the copies of the current text owed for the tokens up to `tokens`,
// as many as fit in the console's buffer at a time: one copy, then the
// copies made so far copied after themselves.
void PayCopies(Progress& progress, uint64_t tokens) {
  const size_t length = progress.textLength;
  while (progress.paid < tokens) {
    char* start = Reserve(Console, kReserveMax);
    uint64_t fit = (Console.capacity - Console.used) / length;
    uint64_t copies = tokens - progress.paid < fit ? tokens - progress.paid : fit;
    std::memcpy(start, progress.text, length);
    for (uint64_t made = 1; made < copies; made *= 2) {
      uint64_t more = made < copies - made ? made : copies - made;
      std::memcpy(start + made * length, start, more * length);
    }
    Commit(Console, start + copies * length);
    progress.paid += copies;
  }
}

void SetPercent(Progress& progress, int percent, uint64_t tokens) {
  if (!progress.terminal) PayCopies(progress, tokens);
  progress.percent = percent;
  char* at = progress.text;
  if (percent >= 100) *at++ = '1';
  if (percent >= 10) *at++ = static_cast<char>('0' + percent / 10 % 10);
  *at++ = static_cast<char>('0' + percent % 10);
  std::memcpy(at, "%\b\b\b\b", 5);
  progress.textLength = static_cast<size_t>(at + 5 - progress.text);
  if (progress.terminal) {
    Put(Console, progress.text, progress.textLength);
    ConsoleFlush();
  }
}

// The percentage at cursor, `tokens` tokens into the pass; returns the first
// cursor after it whose value reaches the next rounding edge (the value grows
// with the cursor, so a binary search finds it). With keyOffset 1 the single
// token's share is 0/0: it is the whole pass.
uint64_t UpdateProgress(Progress& progress, uint64_t cursor, uint64_t tokens) {
  if (progress.keyOffset == 1) {
    SetPercent(progress, 100, tokens);
    return UINT64_MAX;
  }
  // %.0f rounds the exact value half to even, as nearbyint does.
  int percent = static_cast<int>(std::nearbyint(PercentAt(progress, cursor)));
  if (percent != progress.percent) SetPercent(progress, percent, tokens);
  double edge = percent + 0.5;
  uint64_t low = cursor + 1, high = progress.keyOffset;  // the answer is in [low, high]
  while (low < high) {
    uint64_t middle = low + (high - low) / 2;
    if (PercentAt(progress, middle) >= edge) high = middle;
    else low = middle + 1;
  }
  return low;
}

Progress StartProgress(uint32_t keyOffset) {
  Progress progress{};
  progress.keyOffset = keyOffset;
  progress.divisor = static_cast<double>(keyOffset - 1);
  progress.terminal = ConsoleIsTerminal();
  progress.percent = -1;
  return progress;
}

void EndProgress(Progress& progress, uint64_t tokens) {
  if (!progress.terminal) PayCopies(progress, tokens);
}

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

// One tab for each of inFunction, inSwitch, inCase and inDo that is set.
size_t FlagTabs(uint8_t flags) {
  static constexpr uint8_t kTabsOf[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
  static_assert((kInFunction | kInSwitch | kInCase | kInDo) == 0x0F);
  return kTabsOf[flags & 0x0F];
}

char* WriteNewline(OutStream& out, char* at, size_t tabs) {
  at = LineEndAt(out, at);
  at = PutTabsAt(out, at, tabs);
  return Append(at, ":: ", 3);
}

// "endcase" takes the byte after it. Before a newline token it writes no line
// break of its own; before anything else it breaks the line, indented for the
// function, the switch and the depths only, and ends a list of names.
char* WriteEndcase(Pass& pass, char* at, size_t token, DecompileState& state) {
  at = Append(at, "endcase", 7);
  if (pass.data[token + 1] == 0x01) return at;
  at = LineEndAt(pass.out, at);
  state.flags &= static_cast<uint8_t>(~kAfterName);
  return PutTabsAt(pass.out, at, FlagTabs(state.flags & (kInFunction | kInSwitch)) + state.depthTabs);
}

char* WriteName(Pass& pass, char* at, size_t token, bool afterName) {
  const uint8_t* key = pass.data + token + 1;
  if (afterName) at = Append(at, " | ", 3);
  const ValueName name = FindValueName(key);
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

// A text token's bytes after its count, up to and with the 0x00 that ends the
// token (the data ends with a 0x00 too); the row's length covers the count.
size_t TextLength(const uint8_t* data, size_t token) {
  return std::strlen(reinterpret_cast<const char*>(data + token + 5)) + 1;
}

// The count is written as 0 when it is 1.
char* WriteText(Pass& pass, char* at, size_t token) {
  int32_t count = LoadInt32(pass.data + token + 1);
  at = FormatDecimal(Append(at, "#text(", 6), count == 1 ? 0 : count);
  at = Append(at, ",\"", 2);
  size_t length;
  at = PutUntilNulAt(pass.out, at, kTokenRoom - 32, reinterpret_cast<const char*>(pass.data + token + 5),
                     &length);
  return Append(at, "\")# ", 4);
}

// Half the tokens of a script write their row's text: they are told apart
// before the switch, which leaves its jump to the others.
char* WriteToken(Pass& pass, char* at, size_t token, const Token& row, DecompileState& state) {
  if (row.kind == kFixed) {
    std::memcpy(at, row.text, sizeof row.text);
    return at + row.textLength;
  }
  switch (row.kind) {
    case kFixed: return at;
    case kNewline: return WriteNewline(pass.out, at, FlagTabs(state.flags) + state.depthTabs);
    case kName: return WriteName(pass, at, token, (state.flags & kAfterName) != 0);
    case kInt: return WriteInt(at, pass.data + token + 1);
    case kFloat: return WriteFloat(at, pass.data + token + 1);
    case kPair: return WritePair(pass, at, token);
    case kText: return WriteText(pass, at, token);
    case kEndcase: return WriteEndcase(pass, at, token, state);
  }
  return at;
}

int32_t Positive(int16_t depth) { return depth > 0 ? depth : 0; }

void Apply(DecompileState& state, const Token& row) {
  state.flags = static_cast<uint8_t>((state.flags & row.keeps) | row.sets);
  if (row.delta == 0) return;
  int16_t& depth = state.depths[row.depth];
  const int16_t before = depth;
  depth = static_cast<int16_t>(before + row.delta);
  state.depthTabs = static_cast<uint32_t>(static_cast<int32_t>(state.depthTabs) + Positive(depth) - Positive(before));
}

size_t TokenLength(const uint8_t* data, size_t token, const Token& row) {
  return row.kind == kText ? row.length + TextLength(data, token) : row.length;
}

// The writing takes the token positions from a cursor that runs a few dozen
// tokens ahead and starts loading the slot of each name it passes: the slots
// are read at random, and this way a name is in the cache by the time it is
// written. It loads a slot for every token, the table's first for the tokens
// that are no name, because a test for names would be mispredicted as often
// as the writer's switch.
constexpr unsigned kRunAheadTokens = 32;

struct RunAhead {
  size_t positions[kRunAheadTokens];  // a ring: the writer's next token first
  size_t ahead;
  NameSlotTable slots;
};

// Puts the cursor's position in the ring at `slot` and moves it a token on;
// at the key offset it stays.
void StepAhead(const Pass& pass, RunAhead& run, unsigned slot) {
  const size_t token = run.ahead;
  run.positions[slot] = token;
  if (token >= pass.keyOffset) return;
  const Token& row = kTokens[pass.data[token]];
  uint32_t key;
  std::memcpy(&key, pass.data + token + 1, sizeof key);
  const size_t nameMask = 0 - static_cast<size_t>(row.kind == kName);
  __builtin_prefetch(run.slots.first + (size_t{32} * NameSlotOf(key, run.slots.shift) & nameMask));
  run.ahead = token + TokenLength(pass.data, token, row);
}

// Writes the tokens from offset 0 while the cursor is below keyOffset, and
// returns the cursor after the last one. The bound is checked between tokens
// only: the last token is written whole. Every token fits in the data but a
// pair near the end (the key offset is at least four bytes before the end).
// A failed write is noticed when the buffer is next full.
size_t WriteTokens(Pass& pass) {
  Progress progress = StartProgress(static_cast<uint32_t>(pass.keyOffset));
  uint64_t nextProgress = 0;
  uint64_t tokens = 0;
  DecompileState state;
  char* at = Reserve(pass.out, kTokenRoom);
  const char* const limit = pass.out.buffer + pass.out.capacity - kTokenRoom;
  RunAhead run{};
  run.slots = NameSlots();
  for (unsigned slot = 0; slot < kRunAheadTokens; ++slot) StepAhead(pass, run, slot);
  size_t cursor;
  for (unsigned slot = 0;; slot = (slot + 1) % kRunAheadTokens) {
    cursor = run.positions[slot];
    if (cursor >= pass.keyOffset) break;
    if (at > limit) {
      Commit(pass.out, at);
      at = Reserve(pass.out, kTokenRoom);
      if (pass.out.failed) break;
    }
    if (cursor >= nextProgress) nextProgress = UpdateProgress(progress, cursor, tokens);
    ++tokens;
    StepAhead(pass, run, slot);  // refills the slot just taken
    const Token& row = kTokens[pass.data[cursor]];
    at = WriteToken(pass, at, cursor, row, state);
    Apply(state, row);
  }
  Commit(pass.out, at);
  EndProgress(progress, tokens);
  pass.progressShown = tokens > 0;
  return cursor;
}

}  // namespace

void Decompile() {
  ScriptPath += 's';
  const std::string sourcePath = ScriptPath;
  Pass pass{};
  pass.data = Image.data;
  pass.size = Image.size;
  pass.keyOffset = Image.keyOffset;
  if (OutOpen(pass.out, sourcePath)) {
    ScriptPath.back() = 't';  // the header names the table file of the same input
    Put(pass.out, "#include <");
    Put(pass.out, ScriptPath);
    Put(pass.out, ">\n\n#begin\n\n");
    size_t cursor = WriteTokens(pass);
    Image.cursor = static_cast<uint32_t>(cursor < pass.size ? cursor : pass.size);
    Put(pass.out, "\n\n#end");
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
