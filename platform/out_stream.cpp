// Buffered output over the system calls in system_io.h: standard output and
// the output files, and the console's set-up and key wait.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/io_hooks.h"
#include "platform/platform.h"
#include "platform/system_io.h"

namespace {

constexpr size_t kConsoleBufferSize = 64 * 1024;
char consoleBuffer[kConsoleBufferSize];
bool consoleIsTerminal = false;
bool consoleDiscards = false;

}  // namespace

OutStream Console = {.buffer = consoleBuffer, .used = 0, .capacity = kConsoleBufferSize};

// FlushStream always empties the buffer: a console write's outcome is not checked, and a file that
// has failed has its bytes dropped, so later writes always find room.
void FlushStream(OutStream& stream) {
  if (stream.used == 0) return;
  if (!stream.isFile) {
    SysWriteConsole(stream.buffer, stream.used);
  } else if (!stream.failed) {
    // Once failed is set, later flushes of this file skip the system call, and OutClose asks the
    // system to drop the file.
    if (InjectFlushFailure() || !SysWriteOutput(stream.handle, stream.buffer, stream.used)) {
      stream.failed = true;
    }
  }
  stream.used = 0;
}

// Fills the buffer piece by piece, flushing when it is full: with capacity 256, used 200 and count
// 100, 56 bytes go in, then a flush, then 44.
void PutSlow(OutStream& stream, const char* bytes, size_t count) {
  if (stream.failed) return;
  while (count > 0) {
    if (stream.used == stream.capacity) FlushStream(stream);
    size_t room = stream.capacity - stream.used;
    size_t piece = count < room ? count : room;
    std::memcpy(stream.buffer + stream.used, bytes, piece);
    stream.used += piece;
    bytes += piece;
    count -= piece;
  }
}

// Each LF becomes CR LF: "a\nb" puts "a", "\r\n", "b". A final LF leaves nothing after it, so the
// loop ends there.
void PutTranslated(OutStream& stream, const char* bytes, size_t count) {
  const char* end = bytes + count;
  while (bytes < end) {
    const char* lineFeed = static_cast<const char*>(std::memchr(bytes, '\n', static_cast<size_t>(end - bytes)));
    const char* stop = lineFeed ? lineFeed : end;
    PutSlow(stream, bytes, static_cast<size_t>(stop - bytes));
    if (lineFeed == nullptr) break;
    PutSlow(stream, "\r\n", 2);
    bytes = lineFeed + 1;
  }
}

// With count 600 and a 256-byte run, the loop puts two whole runs and then the remaining 88.
void Fill(OutStream& stream, char byte, size_t count) {
  char run[kReserveMax];
  std::memset(run, byte, sizeof run);
  for (; count > sizeof run; count -= sizeof run) PutSlow(stream, run, sizeof run);
  PutSlow(stream, run, count);
}

// If the margin or the sum overflows 64 bits, the output is let through, since it can't be shown
// too large.
bool MayFitInRoom(uint64_t leastBytes, uint64_t freeBytes, uint64_t blockBytes) {
  uint64_t margin, room;
  if (__builtin_mul_overflow(blockBytes, kRoomMarginBlocks, &margin) ||
      __builtin_add_overflow(freeBytes, margin, &room)) {
    return true;
  }
  return leastBytes <= room;
}

std::string TemporarySuffix() {
  static uint64_t state = 0;
  // Or-ing in 1 keeps the state nonzero; a zero state would stay zero through the shifts and xors.
  if (state == 0) state = RandomSeed() | 1;
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string suffix = ".";
  for (int i = 0; i < 6; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    suffix += kLetters[state % (sizeof kLetters - 1)];
  }
  return suffix + ".tmp";
}

void ConsoleFlush() { FlushStream(Console); }

bool ConsoleIsTerminal() { return consoleIsTerminal; }

bool ConsoleDiscards() { return consoleDiscards; }

void WaitForKey() {
  // Flushing first makes the usage text visible before the wait.
  ConsoleFlush();
  SysWaitForKey();
}

bool OutOpen(OutStream& stream, const std::string& path, uint64_t leastBytes) {
  // Resetting clears failed and isFile left over from an earlier use of this stream.
  stream = OutStream{};
  OutputOpening(leastBytes);
  if (!SysOpenOutput(path.c_str(), leastBytes, &stream.handle)) return false;
  // At least kReserveMax, so that Reserve can always hand out its largest request.
  stream.capacity = std::max(OutputBufferSize(), kReserveMax);
  stream.buffer = static_cast<char*>(std::malloc(stream.capacity));
  stream.isFile = true;
  if (stream.buffer == nullptr) {
    // Without a buffer there is no writing; drop the file just made.
    SysCloseOutput(stream.handle, false);
    stream = OutStream{};
    return false;
  }
  return true;
}

bool OutClose(OutStream& stream) {
  FlushStream(stream);
  // A failed flush passes keep as false, and the return value tells whether the file was kept.
  const bool whole = !stream.failed && !InjectCloseFailure();
  const bool kept = SysCloseOutput(stream.handle, whole);
  std::free(stream.buffer);
  stream = OutStream{};
  return kept;
}

void PlatformInit() {
  SysInit();
  // These values are cached once here, so ConsoleIsTerminal and ConsoleDiscards answer false
  // before PlatformInit has run.
  consoleIsTerminal = SysConsoleIsTerminal();
  consoleDiscards = SysConsoleDiscards();
}

void CommandLine(int* argc, char*** argv) { SysCommandLine(argc, argv); }
