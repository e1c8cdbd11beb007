// Node.js: the command of the npm package (npx rivoreriruru). The tool runs
// as WebAssembly in a worker thread of node, and the system it sees is
// Node's, reached through Module.system, which platform/node.js makes: the
// files through node:fs, standard output through its descriptor, the
// terminal through node:tty. This side only turns the tool's calls into
// those, with the bytes as views of the tool's memory; what a replace does
// on the disk (the private temporary file beside the output, flushed and
// renamed, and removed by a stop signal) is node.js's.
#include <emscripten.h>

#include <cstdint>
#include <cstring>

#include "platform/system_io.h"

// clang-format off
// An output opened: its handle, or 0 when it is refused or can't be made.
// roomMargin: kRoomMarginBlocks, what a file system may hold beyond its
// free blocks.
EM_JS(int, rivo_node_open_output, (const char* path, double leastBytes, double roomMargin), {
  return Module.system.openOutput(UTF8ToString(path), leastBytes, roomMargin);
});
EM_JS(int, rivo_node_write_output, (int handle, const char* bytes, size_t count), {
  bytes >>>= 0;
  return Module.system.writeOutput(handle, HEAPU8.subarray(bytes, bytes + count)) ? 1 : 0;
});
EM_JS(int, rivo_node_close_output, (int handle, int keep), {
  return Module.system.closeOutput(handle, keep !== 0) ? 1 : 0;
});
EM_JS(void, rivo_node_write_console, (const char* bytes, size_t count), {
  bytes >>>= 0;
  Module.system.writeConsole(HEAPU8.subarray(bytes, bytes + count));
});
EM_JS(int, rivo_node_console_is_terminal, (), {
  return Module.system.consoleIsTerminal() ? 1 : 0;
});
EM_JS(int, rivo_node_console_discards, (), {
  return Module.system.consoleDiscards() ? 1 : 0;
});
EM_JS(void, rivo_node_wait_for_key, (), {
  Module.system.waitForKey();
});
// The stamp's three numbers (size, modification and change time in
// nanoseconds), given as BigInts (written without the n of a BigInt literal,
// which the build's minifier can't read), stored as 64-bit words at stamp.
EM_JS(void, rivo_node_store_stamp, (int64_t* stamp, int handle), {
  var words = Module.system.inputStamp(handle);
  if (!words) return;
  stamp >>>= 0;
  for (var i = 0; i < 3; ++i) {
    var word = BigInt.asUintN(64, BigInt(words[i]));
    HEAPU32[(stamp >>> 2) + 2 * i] = Number(BigInt.asUintN(32, word));
    HEAPU32[(stamp >>> 2) + 2 * i + 1] = Number(word >> BigInt(32));
  }
});
// The input's handle; -1 when it can't be opened or is no regular file.
EM_JS(int, rivo_node_open_input, (const char* path), {
  return Module.system.openInput(UTF8ToString(path));
});
EM_JS(int, rivo_node_read_input, (int handle, char* into, size_t count), {
  into >>>= 0;
  return Module.system.readInput(handle, HEAPU8.subarray(into, into + count)) ? 1 : 0;
});
EM_JS(int, rivo_node_rewind_input, (int handle), {
  return Module.system.rewindInput(handle) ? 1 : 0;
});
EM_JS(void, rivo_node_close_input, (int handle), {
  Module.system.closeInput(handle);
});
EM_JS(double, rivo_node_clock_seconds, (), {
  return Date.now() / 1000;
});
EM_JS(void, rivo_node_random_fill, (uint8_t* bytes, size_t count), {
  bytes >>>= 0;
  Module.system.randomFill(HEAPU8.subarray(bytes, bytes + count));
});
// clang-format on

namespace {

bool StampOf(int handle, InputStamp* stamp) {
  int64_t words[3] = {-1, -1, -1};
  rivo_node_store_stamp(words, handle);
  if (words[0] < 0) return false;
  *stamp = {static_cast<uint64_t>(words[0]), words[1], words[2]};
  return true;
}

}  // namespace

void SysInit() {}

bool SysOpenOutput(const char* path, uint64_t leastBytes, intptr_t* handle) {
  const int opened = rivo_node_open_output(path, static_cast<double>(leastBytes), kRoomMarginBlocks);
  if (opened <= 0) return false;
  *handle = opened;
  return true;
}

bool SysWriteOutput(intptr_t handle, const char* bytes, size_t count) {
  return rivo_node_write_output(static_cast<int>(handle), bytes, count) != 0;
}

bool SysCloseOutput(intptr_t handle, bool keep) {
  return rivo_node_close_output(static_cast<int>(handle), keep ? 1 : 0) != 0;
}

void SysWriteConsole(const char* bytes, size_t count) { rivo_node_write_console(bytes, count); }

bool SysConsoleIsTerminal() { return rivo_node_console_is_terminal() != 0; }

bool SysConsoleDiscards() { return rivo_node_console_discards() != 0; }

void SysWaitForKey() { rivo_node_wait_for_key(); }

ReadResult SysOpenInput(const char* path, intptr_t* handle, InputStamp* stamp) {
  const int opened = rivo_node_open_input(path);
  if (opened <= 0) return ReadResult::CantOpen;
  if (!StampOf(opened, stamp)) {
    rivo_node_close_input(opened);
    return ReadResult::CantOpen;
  }
  *handle = opened;
  return ReadResult::Ok;
}

bool SysReadInput(intptr_t handle, void* into, size_t count) {
  return rivo_node_read_input(static_cast<int>(handle), static_cast<char*>(into), count) != 0;
}

bool SysInputStamp(intptr_t handle, InputStamp* stamp) { return StampOf(static_cast<int>(handle), stamp); }

// In nanoseconds, as the stamps; Date.now's milliseconds are plenty for a
// window of two seconds.
bool SysClockNow(int64_t* now) {
  *now = static_cast<int64_t>(rivo_node_clock_seconds() * 1e3) * 1000000;
  return true;
}

bool SysStampIsRecent(const InputStamp& stamp, int64_t now) {
  const int64_t recently = now - int64_t{2} * 1000000000;
  return stamp.modified > recently || stamp.changed > recently;
}

bool SysRewindInput(intptr_t handle) { return rivo_node_rewind_input(static_cast<int>(handle)) != 0; }

// Node offers no lease: a recent input is read twice.
WritersOut SysKeepWritersOut(intptr_t) { return WritersOut::kCantTell; }

bool SysWritersStillOut(intptr_t) { return false; }

void SysCloseInput(intptr_t handle) { rivo_node_close_input(static_cast<int>(handle)); }

void SysCommandLine(int*, char***) {}  // node hands the arguments over as UTF-8

uint64_t RandomSeed() {
  uint64_t bits;
  rivo_node_random_fill(reinterpret_cast<uint8_t*>(&bits), sizeof bits);
  return bits;
}

void AdviseRandomReads(void*, size_t) {}
