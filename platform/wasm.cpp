// The browser page: the tool runs in a Web Worker, and the worker's script
// (web/src/run/worker.js) is its operating system. The input files are the ones the
// page was given, looked up by the path as typed; output files are kept by
// the worker as the bytes written, so that the page can offer them for
// download; nothing waits for a key. The worker's functions are reached
// through Module.rivo.
//
// Standard output is kept as pieces with a repeat count rather than as one
// long text: while decompiling, the tool writes the percentage before every
// token, hundreds of MiB for a large script, and nearly all of it is the
// same few bytes over and over. A piece ends after four backspaces (the end
// of a percentage) or at the end of the output; a piece equal to the one
// before it adds to that one's count. The pieces joined give back every byte.
//
// The page shows each output file a screenful of lines at a time and needs
// where every line starts. Those offsets are noted here as the bytes go out,
// 16 at a time, while they are still in the cache, rather than in a second
// pass over hundreds of MiB in the worker.
#include <emscripten.h>
#include <wasm_simd128.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/system_io.h"

// clang-format off
EM_JS(int, rivo_out_open, (const char* path), {
  return Module.rivo.openOutput(UTF8ToString(path));
});
EM_JS(int, rivo_out_write, (int handle, const char* bytes, size_t count), {
  bytes >>>= 0;
  return Module.rivo.writeOutput(handle, HEAPU8.subarray(bytes, bytes + count));
});
// lineStarts: count offsets (their low 32 bits), copied out of the tool's memory.
EM_JS(int, rivo_out_close, (int handle, const uint32_t* lineStarts, size_t count), {
  lineStarts >>>= 0;
  return Module.rivo.closeOutput(handle, HEAPU32.slice(lineStarts >>> 2, (lineStarts >>> 2) + count));
});
EM_JS(void, rivo_out_remove, (const char* path), {
  Module.rivo.removeOutput(UTF8ToString(path));
});
// The input's size; -1 when there is no such file (or it is no file), -2
// when it can't be read.
EM_JS(double, rivo_input_size, (const char* path), {
  return Module.rivo.inputSize(UTF8ToString(path));
});
// Reads count bytes from offset on; 0 when they can't all be read.
EM_JS(int, rivo_input_read, (const char* path, uint8_t* buffer, double offset, double count), {
  return Module.rivo.readInput(UTF8ToString(path), buffer >>> 0, offset, count);
});
// The worker's random source.
EM_JS(void, rivo_random_fill, (uint8_t* bytes, size_t count), {
  bytes >>>= 0;
  crypto.getRandomValues(HEAPU8.subarray(bytes, bytes + count));
});
EM_JS(void, rivo_console_written, (const char* bytes, size_t count), {
  bytes >>>= 0;
  Module.rivo.consoleWritten(HEAPU8.subarray(bytes, bytes + count));
});
EM_JS(void, rivo_console_piece, (const char* bytes, size_t count, double repeats), {
  bytes >>>= 0;
  Module.rivo.consolePiece(HEAPU8.slice(bytes, bytes + count), repeats);
});
// clang-format on

namespace {

struct Piece {
  size_t start;  // in pieceBytes
  size_t length;
  uint64_t repeats;
};

std::string pieceBytes;
std::vector<Piece> pieces;
std::string carry;  // the start of a piece whose end has not been written yet

// The end of the first piece in [at, end): after the first four backspaces
// in a row, or null when there are none.
const char* PieceEnd(const char* at, const char* end) {
  while (at < end) {
    const char* backspace = static_cast<const char*>(std::memchr(at, '\b', static_cast<size_t>(end - at)));
    if (backspace == nullptr || end - backspace < 4) return nullptr;
    if (backspace[1] == '\b' && backspace[2] == '\b' && backspace[3] == '\b') return backspace + 4;
    at = backspace + 1;
  }
  return nullptr;
}

// How many copies of the piece of `length` bytes at `at` follow one another
// from there (at least the one there): the bytes repeat with that period.
// Compared a word at a time, as the percentages come in runs of many MiB.
size_t CopiesAt(const char* at, const char* end, size_t length) {
  const char* next = at + length;
  uint64_t word, before;
  while (end - next >= 8) {
    std::memcpy(&word, next, 8);
    std::memcpy(&before, next - length, 8);
    if (word != before) break;
    next += 8;
  }
  while (next < end && *next == *(next - length)) ++next;
  return static_cast<size_t>(next - at) / length;
}

void AddPiece(const char* at, size_t length) {
  pieces.push_back({pieceBytes.size(), length, 1});
  pieceBytes.append(at, length);
}

// Splits [at, end) into pieces; the rest after the last whole piece becomes
// the carry, unless this is the end of the output.
void AddPieces(const char* at, const char* end, bool last) {
  while (at < end) {
    if (!pieces.empty()) {
      Piece& previous = pieces.back();
      if (previous.length <= static_cast<size_t>(end - at) &&
          std::memcmp(at, pieceBytes.data() + previous.start, previous.length) == 0) {
        size_t copies = CopiesAt(at, end, previous.length);
        previous.repeats += copies;
        at += copies * previous.length;
        continue;
      }
    }
    const char* pieceEnd = PieceEnd(at, end);
    if (pieceEnd == nullptr) {
      if (last) AddPiece(at, static_cast<size_t>(end - at));
      else carry.assign(at, end);
      return;
    }
    AddPiece(at, static_cast<size_t>(pieceEnd - at));
    at = pieceEnd;
  }
}

// Where the lines of an open output file start: offset 0, then the offset
// after each line feed. Kept as 32 bits, which the worker widens when a file
// passes 4 GiB.
struct LineIndex {
  int handle;
  uint64_t written;
  std::vector<uint32_t> starts;
};

std::vector<LineIndex> lineIndexes;  // one per open output file

LineIndex* LineIndexOf(int handle) {
  for (LineIndex& index : lineIndexes) {
    if (index.handle == handle) return &index;
  }
  return nullptr;
}

void NoteLineStarts(LineIndex& index, const char* bytes, size_t count) {
  const v128_t lineFeed = wasm_i8x16_splat('\n');
  size_t at = 0;
  for (; at + 16 <= count; at += 16) {
    uint32_t found = static_cast<uint32_t>(wasm_i8x16_bitmask(wasm_i8x16_eq(wasm_v128_load(bytes + at), lineFeed)));
    while (found != 0) {
      index.starts.push_back(static_cast<uint32_t>(index.written + at + static_cast<size_t>(__builtin_ctz(found)) + 1));
      found &= found - 1;
    }
  }
  for (; at < count; ++at) {
    if (bytes[at] == '\n') index.starts.push_back(static_cast<uint32_t>(index.written + at + 1));
  }
  index.written += count;
}

}  // namespace

// Hands the whole standard output of the run to the worker, piece by piece,
// and starts the next run's afresh.
extern "C" EMSCRIPTEN_KEEPALIVE void RivoConsoleFinish() {
  std::string rest;
  rest.swap(carry);
  AddPieces(rest.data(), rest.data() + rest.size(), true);
  for (const Piece& piece : pieces) {
    rivo_console_piece(pieceBytes.data() + piece.start, piece.length, static_cast<double>(piece.repeats));
  }
  pieces.clear();
  pieceBytes.clear();
}

void SysInit() { lineIndexes.clear(); }

// The page keeps each output apart from the input, and offers it for
// download only once it is whole.
std::string outputPath;

bool SysOpenOutput(const char* path, uint64_t /*leastBytes*/, intptr_t* handle) {
  int opened = rivo_out_open(path);
  if (opened <= 0) return false;
  *handle = opened;
  outputPath = path;
  lineIndexes.push_back({opened, 0, {0}});
  return true;
}

bool SysWriteOutput(intptr_t handle, const char* bytes, size_t count) {
  LineIndex* index = LineIndexOf(static_cast<int>(handle));
  if (index != nullptr) NoteLineStarts(*index, bytes, count);
  return rivo_out_write(static_cast<int>(handle), bytes, count) != 0;
}

bool SysCloseOutput(intptr_t handle, bool keep) {
  LineIndex* index = LineIndexOf(static_cast<int>(handle));
  const bool closed = index != nullptr
                          ? rivo_out_close(static_cast<int>(handle), index->starts.data(), index->starts.size()) != 0
                          : rivo_out_close(static_cast<int>(handle), nullptr, 0) != 0;
  if (index != nullptr) lineIndexes.erase(lineIndexes.begin() + (index - lineIndexes.data()));
  const bool kept = closed && keep;
  if (!kept) rivo_out_remove(outputPath.c_str());
  return kept;
}

void SysWriteConsole(const char* bytes, size_t count) {
  if (carry.empty()) {
    AddPieces(bytes, bytes + count, false);
  } else {
    std::string joined;
    joined.swap(carry);
    joined.append(bytes, count);
    AddPieces(joined.data(), joined.data() + joined.size(), false);
  }
  rivo_console_written(bytes, count);
}

// Standard output is no terminal: it is kept whole, as a file would be.
bool SysConsoleIsTerminal() { return false; }

void SysWaitForKey() {}

namespace {

// An input file as the tool reads it: the path the worker knows it by, and
// how far it has been read.
struct InputRecord {
  std::string path;
  uint64_t position;
};

}  // namespace

ReadResult SysOpenInput(const char* path, intptr_t* handle, InputStamp* stamp) {
  double length = rivo_input_size(path);
  if (length == -1) return ReadResult::CantOpen;
  if (length < 0) return ReadResult::CantRead;
  InputRecord* file = new (std::nothrow) InputRecord{path, 0};
  if (file == nullptr) return ReadResult::CantRead;
  *handle = reinterpret_cast<intptr_t>(file);
  *stamp = {static_cast<uint64_t>(length), 0, 0};
  return ReadResult::Ok;
}

bool SysReadInput(intptr_t handle, void* into, size_t count) {
  InputRecord* file = reinterpret_cast<InputRecord*>(handle);
  if (rivo_input_read(file->path.c_str(), static_cast<uint8_t*>(into), static_cast<double>(file->position),
                      static_cast<double>(count)) == 0) {
    return false;
  }
  file->position += count;
  return true;
}

// A file given to the page can't change under it: a File that changes on
// disk fails to be read.
bool SysInputStamp(intptr_t handle, InputStamp* stamp) {
  *stamp = {static_cast<uint64_t>(rivo_input_size(reinterpret_cast<InputRecord*>(handle)->path.c_str())), 0, 0};
  return true;
}

// Nor is there a clock of its own to ask: a file is never recent here.
bool SysStampIsRecent(const InputStamp&) { return false; }

bool SysRewindInput(intptr_t handle) {
  reinterpret_cast<InputRecord*>(handle)->position = 0;
  return true;
}

WritersOut SysKeepWritersOut(intptr_t) { return WritersOut::kCantTell; }

bool SysWritersStillOut(intptr_t) { return false; }

void SysCloseInput(intptr_t handle) { delete reinterpret_cast<InputRecord*>(handle); }

void SysCommandLine(int*, char***) {}  // the arguments stay the bytes they are

uint64_t RandomSeed() {
  uint64_t bits;
  rivo_random_fill(reinterpret_cast<uint8_t*>(&bits), sizeof bits);
  return bits;
}

// The worker's memory is one WebAssembly memory: nothing to advise.
void AdviseRandomReads(void*, size_t) {}
