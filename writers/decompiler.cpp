// One forward pass over the code section: each token's text goes to the
// source file as it is read, with the layout state deciding the indentation.
#include "writers/decompiler.h"

#include <cmath>
#include <cstring>

#include "image/script_image.h"
#include "platform/platform.h"
#include "writers/text_format.h"
#include "writers/token_table.h"

namespace {

// The percentage before every token, "%.0f%%\b\b\b\b" of cursor / (keyOffset-1)
// * 100. It only changes about a hundred times a pass, so its text is made
// once per change. On a terminal only the changes are written, each flushed
// at once; a file or a pipe gets every one.
struct Progress {
  double divisor;
  double nextEdge;  // the text can't change before the value reaches this
  int percent;
  bool terminal;
  bool unshown;  // the terminal doesn't show the current text yet
  char text[8];
  size_t textLength;
};

void SetPercent(Progress& progress, int percent) {
  progress.percent = percent;
  progress.unshown = true;
  char* at = progress.text;
  if (percent >= 100) *at++ = '1';
  if (percent >= 10) *at++ = static_cast<char>('0' + percent / 10 % 10);
  *at++ = static_cast<char>('0' + percent % 10);
  std::memcpy(at, "%\b\b\b\b", 5);
  progress.textLength = static_cast<size_t>(at + 5 - progress.text);
}

Progress StartProgress(uint32_t keyOffset) {
  Progress progress{};
  progress.divisor = static_cast<double>(keyOffset - 1);
  progress.terminal = ConsoleIsTerminal();
  // With keyOffset 1 the single token's share is 0/0: it is the whole pass.
  progress.nextEdge = progress.divisor == 0 ? INFINITY : -1;
  SetPercent(progress, 100);
  return progress;
}

void ShowProgress(Progress& progress, size_t cursor) {
  double value = static_cast<double>(static_cast<uint32_t>(cursor)) / progress.divisor * 100.0;
  if (value >= progress.nextEdge) {
    // %.0f rounds the exact value half to even, as nearbyint does.
    int percent = static_cast<int>(std::nearbyint(value));
    progress.nextEdge = percent + 0.5;
    if (percent != progress.percent) SetPercent(progress, percent);
  }
  if (!progress.terminal) {
    Put(Console, progress.text, progress.textLength);
  } else if (progress.unshown) {
    Put(Console, progress.text, progress.textLength);
    ConsoleFlush();
    progress.unshown = false;
  }
}

struct Pass {
  OutStream out;
  const uint8_t* data;
  size_t size;
  DecompileState state;
};

int32_t LoadInt32(const uint8_t* bytes) {
  uint32_t value = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
                   uint32_t{bytes[3]} << 24;
  return static_cast<int32_t>(value);
}

double LoadFloat(const uint8_t* bytes) {
  uint32_t bits = static_cast<uint32_t>(LoadInt32(bytes));
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

size_t Positive(int16_t depth) { return depth > 0 ? static_cast<size_t>(depth) : 0; }

size_t DepthTabs(const DecompileState& state) {
  return Positive(state.braceDepth) + Positive(state.bracketDepth) + Positive(state.ifDepth);
}

size_t FlagTabs(uint8_t flags) {
  return std::size_t{(flags & kInFunction) != 0} + ((flags & kInSwitch) != 0) +
         ((flags & kInCase) != 0) + ((flags & kInDo) != 0);
}

void WriteNewline(Pass& pass) {
  Put(pass.out, "\n");
  Fill(pass.out, '\t', FlagTabs(pass.state.flags) + DepthTabs(pass.state));
  Put(pass.out, ":: ");
}

// "endcase" takes the byte after it. Before a newline token it writes no line
// break of its own; before anything else it breaks the line, indented for the
// function, the switch and the depths only.
void WriteEndcase(Pass& pass, size_t at) {
  Put(pass.out, "endcase");
  if (pass.data[at + 1] == 0x01) return;
  Put(pass.out, "\n");
  Fill(pass.out, '\t', FlagTabs(pass.state.flags & (kInFunction | kInSwitch)) + DepthTabs(pass.state));
  pass.state.flags &= static_cast<uint8_t>(~kAfterName);
}

void WriteName(Pass& pass, size_t at) {
  if (pass.state.flags & kAfterName) Put(pass.out, " | ");
  ValueName name = FindValueName(pass.data + at + 1);
  if (name.bytes != nullptr) {
    Put(pass.out, reinterpret_cast<const char*>(name.bytes), name.length);
  } else {
    Put(pass.out, "#id(");
    PutKeyText(pass.out, pass.data + at + 1);
    Put(pass.out, ")#");
  }
}

void WriteInt(Pass& pass, size_t at) {
  const uint8_t* bytes = pass.data + at + 1;
  const uint8_t mostSignificantFirst[4] = {bytes[3], bytes[2], bytes[1], bytes[0]};
  Put(pass.out, "#int(");
  PutDecimal(pass.out, LoadInt32(bytes));
  Put(pass.out, ",");
  PutKeyText(pass.out, mostSignificantFirst);
  Put(pass.out, ")# ");
}

void WriteFloat(Pass& pass, size_t at) {
  Put(pass.out, "#float(");
  PutFixed8(pass.out, LoadFloat(pass.data + at + 1));
  Put(pass.out, ")# ");
}

// A pair cut short by the end of the data reads the missing bytes as 0x00.
void WritePair(Pass& pass, size_t at) {
  uint8_t bytes[8] = {};
  size_t available = pass.size - (at + 1);
  std::memcpy(bytes, pass.data + at + 1, available < 8 ? available : 8);
  Put(pass.out, "#xy(");
  PutFixed8(pass.out, LoadFloat(bytes));
  Put(pass.out, ", ");
  PutFixed8(pass.out, LoadFloat(bytes + 4));
  Put(pass.out, ")# ");
}

// A count (1 is written as 0), then the bytes up to 0x00, which ends the token.
// Returns the token's length.
size_t WriteText(Pass& pass, size_t at) {
  int32_t count = LoadInt32(pass.data + at + 1);
  size_t start = at + 5;
  const void* nul = std::memchr(pass.data + start, 0, pass.size - start);
  size_t end = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - pass.data) : pass.size;
  Put(pass.out, "#text(");
  PutDecimal(pass.out, count == 1 ? 0 : count);
  Put(pass.out, ",\"");
  Put(pass.out, reinterpret_cast<const char*>(pass.data + start), end - start);
  Put(pass.out, "\")# ");
  return end - at + 1;
}

void Apply(DecompileState& state, const StateChange& change) {
  state.flags = static_cast<uint8_t>((state.flags | change.sets) & ~change.clears);
  if (change.depth != nullptr) state.*change.depth = static_cast<int16_t>(state.*change.depth + change.delta);
}

// Writes one token and returns its length. Every token fits in the data but a
// pair near the end (the key offset is at least four bytes before the end).
size_t WriteToken(Pass& pass, size_t at) {
  const Token& token = kTokens[pass.data[at]];
  size_t length = token.length;
  switch (token.kind) {
    case kFixed: Put(pass.out, token.text.data(), token.text.size()); break;
    case kNewline: WriteNewline(pass); break;
    case kName: WriteName(pass, at); break;
    case kInt: WriteInt(pass, at); break;
    case kFloat: WriteFloat(pass, at); break;
    case kPair: WritePair(pass, at); break;
    case kText: length = WriteText(pass, at); break;
    case kEndcase: WriteEndcase(pass, at); break;
  }
  Apply(pass.state, token.change);
  return length;
}

}  // namespace

void Decompile() {
  ScriptPath += 's';
  const std::string sourcePath = ScriptPath;
  Pass pass{};
  pass.data = Image.data;
  pass.size = Image.size;
  if (OutOpen(pass.out, sourcePath)) {
    ScriptPath.back() = 't';  // the header names the table file of the same input
    Put(pass.out, "#include <");
    Put(pass.out, ScriptPath);
    Put(pass.out, ">\n\n#begin\n\n");
    Progress progress = StartProgress(Image.keyOffset);
    size_t cursor = 0;
    // The bound is checked between tokens only: the last token is written whole.
    while (cursor < Image.keyOffset && !pass.out.failed) {
      ShowProgress(progress, cursor);
      cursor += WriteToken(pass, cursor);
    }
    Image.cursor = static_cast<uint32_t>(cursor < pass.size ? cursor : pass.size);
    Put(pass.out, "\n\n#end");
    if (OutClose(pass.out)) {
      Put(Console, "\a");
      return;
    }
  }
  Put(Console, "-> ERROR:\tCan't decompile to ");
  Put(Console, sourcePath);
  Put(Console, "!");
}
