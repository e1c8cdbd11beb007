// The tool with its files in memory: in the browser page's workers
// (web/src/run/worker.js) and in the npm package's library (npm/index.js),
// both through platform/wasm.js, which is its operating system there. The
// input files are the ones given, looked up by the path as typed; output
// files are kept as the bytes written, so that the page can offer them for
// download and the library hand them back; nothing waits for a key.
// wasm.js's functions are reached through Module.rivo.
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
//
// An output whose least size (as the decompiler counts it before writing)
// passes what the worker's memory can still take is refused before a byte
// is written, and the worker is told its size, which the page names; one
// that runs out of memory as it is written (the worker's pieces, or the
// line index here) fails as a write fails. Neither stops the tool short.
#include <emscripten.h>
#include <emscripten/heap.h>
#include <malloc.h>
#include <unistd.h>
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
// An output not opened: its least size passes the room the worker has.
EM_JS(void, rivo_out_refused, (const char* path, double leastBytes, double room), {
  Module.rivo.refuseOutput(UTF8ToString(path), leastBytes, room);
});
// The input's size; -1 when there is no such file (or it is no file), -2
// when it can't be read.
EM_JS(double, rivo_input_size, (const char* path), {
  return Module.rivo.inputSize(UTF8ToString(path));
});
// Reads count bytes from offset on into buffer; 0 when they can't all be read.
EM_JS(int, rivo_input_read, (const char* path, uint8_t* buffer, double offset, double count), {
  buffer >>>= 0;
  return Module.rivo.readInput(UTF8ToString(path), HEAPU8.subarray(buffer, buffer + count), offset);
});
// The system's random source.
EM_JS(void, rivo_random_fill, (uint8_t* bytes, size_t count), {
  bytes >>>= 0;
  Module.rivo.randomFill(HEAPU8.subarray(bytes, bytes + count));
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
// passes 4 GiB. Grown with realloc, so that a lack of memory fails the write
// rather than the tool.
struct LineIndex {
  uint64_t written;
  uint32_t* starts;
  size_t count;
  size_t capacity;
};

// An output from SysOpenOutput to SysCloseOutput, made by the one and
// reached through its handle by the others.
struct OutputFile {
  int worker;        // the worker's handle of it
  std::string path;  // as the worker knows it, to drop it when it is not kept
  LineIndex lines;
};

OutputFile* Of(intptr_t handle) { return reinterpret_cast<OutputFile*>(handle); }

// The output open now, if any: a run that the worker saw fail (its
// WebAssembly stopped short) never closed it, and the next run's SysInit
// frees it. The one part of an output that the whole module sees.
OutputFile* openOutput = nullptr;

// Room for `more` starts after those noted; false when memory is short.
bool RoomForStarts(LineIndex& index, size_t more) {
  if (index.capacity - index.count >= more) return true;
  size_t capacity = index.capacity * 2 > index.count + more ? index.capacity * 2 : index.count + more;
  void* grown = std::realloc(index.starts, capacity * sizeof(uint32_t));
  if (grown == nullptr) return false;
  index.starts = static_cast<uint32_t*>(grown);
  index.capacity = capacity;
  return true;
}

// A block holds at most one line feed per byte: room for that many (and the
// few stores past the last that the loop below makes) is made first, so
// that the loop only stores. It takes 64 bytes a step, one mask of their
// line feeds, and stores the first four starts of the mask without a test:
// the output's lines are a few dozen bytes long, so that nearly every step
// has at most four, and the steps take no branch that depends on how many.
// A store past the last start is overwritten by the next, or is past the
// count.
bool NoteLineStarts(LineIndex& index, const char* bytes, size_t count) {
  constexpr size_t kStoredAtOnce = 4;
  if (!RoomForStarts(index, count + kStoredAtOnce)) return false;
  const v128_t lineFeed = wasm_i8x16_splat('\n');
  uint32_t* next = index.starts + index.count;
  // The start after a line feed at `at` is base + at (its low 32 bits).
  const uint32_t base = static_cast<uint32_t>(index.written) + 1;
  size_t at = 0;
  for (; at + 64 <= count; at += 64) {
    const char* block = bytes + at;
    const uint64_t mask0 = static_cast<uint32_t>(wasm_i8x16_bitmask(wasm_i8x16_eq(wasm_v128_load(block), lineFeed)));
    const uint64_t mask1 = static_cast<uint32_t>(wasm_i8x16_bitmask(wasm_i8x16_eq(wasm_v128_load(block + 16), lineFeed)));
    const uint64_t mask2 = static_cast<uint32_t>(wasm_i8x16_bitmask(wasm_i8x16_eq(wasm_v128_load(block + 32), lineFeed)));
    const uint64_t mask3 = static_cast<uint32_t>(wasm_i8x16_bitmask(wasm_i8x16_eq(wasm_v128_load(block + 48), lineFeed)));
    uint64_t found = mask0 | mask1 << 16 | mask2 << 32 | mask3 << 48;
    const uint32_t from = base + static_cast<uint32_t>(at);
    const int foundCount = __builtin_popcountll(found);
    // The top bit set keeps the count of trailing zeros defined when no
    // line feed is left; it changes no count where one is.
    constexpr uint64_t kTop = uint64_t{1} << 63;
    for (size_t i = 0; i < kStoredAtOnce; ++i) {
      next[i] = from + static_cast<uint32_t>(__builtin_ctzll(found | kTop));
      found &= found - 1;
    }
    for (uint32_t* more = next + kStoredAtOnce; found != 0; found &= found - 1) {
      *more++ = from + static_cast<uint32_t>(__builtin_ctzll(found));
    }
    next += foundCount;
  }
  for (; at < count; ++at) {
    if (bytes[at] == '\n') *next++ = base + static_cast<uint32_t>(at);
  }
  index.count = static_cast<size_t>(next - index.starts);
  index.written += count;
  return true;
}

void DropOutput(OutputFile* output) {
  if (openOutput == output) openOutput = nullptr;
  std::free(output->lines.starts);
  delete output;
}

// What the worker's memory can still take: its most (-sMAXIMUM_MEMORY)
// less what the tool holds now (its input, the copy it reads and its index
// of names). An output is kept beside it, in the worker and then in the
// page, and none is kept that could not have fitted there.
uint64_t OutputRoom() {
  const struct mallinfo heap = mallinfo();
  const uint64_t top = reinterpret_cast<uintptr_t>(sbrk(0));
  const uint64_t inUse = top - static_cast<uint64_t>(heap.fordblks);
  const uint64_t most = emscripten_get_heap_max();
  return most > inUse ? most - inUse : 0;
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

void SysInit() {
  if (openOutput != nullptr) DropOutput(openOutput);
}

// The page offers an output for download only once it is whole.
bool SysOpenOutput(const char* path, uint64_t leastBytes, intptr_t* handle) {
  const uint64_t room = OutputRoom();
  if (leastBytes > room) {
    rivo_out_refused(path, static_cast<double>(leastBytes), static_cast<double>(room));
    return false;
  }
  OutputFile* output = new (std::nothrow) OutputFile{0, {}, {0, nullptr, 1, 1}};
  if (output == nullptr) return false;
  output->lines.starts = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t)));
  if (output->lines.starts == nullptr) {
    DropOutput(output);
    return false;
  }
  output->lines.starts[0] = 0;
  output->path = path;
  output->worker = rivo_out_open(path);
  if (output->worker <= 0) {
    DropOutput(output);
    return false;
  }
  openOutput = output;
  *handle = reinterpret_cast<intptr_t>(output);
  return true;
}

bool SysWriteOutput(intptr_t handle, const char* bytes, size_t count) {
  OutputFile* output = Of(handle);
  if (!NoteLineStarts(output->lines, bytes, count)) return false;
  return rivo_out_write(output->worker, bytes, count) != 0;
}

bool SysCloseOutput(intptr_t handle, bool keep) {
  OutputFile* output = Of(handle);
  const bool kept = rivo_out_close(output->worker, output->lines.starts, output->lines.count) != 0 && keep;
  if (!kept) rivo_out_remove(output->path.c_str());
  DropOutput(output);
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

bool SysConsoleDiscards() { return false; }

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

// Nor is there a clock of its own to ask: any now will do, as a file is
// never recent here.
bool SysClockNow(int64_t* now) {
  *now = 0;
  return true;
}

bool SysStampIsRecent(const InputStamp&, int64_t) { return false; }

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
