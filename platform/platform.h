// The tool's view of the operating system: standard output, the wait after
// the usage text, reading the input file whole, and text-mode output files.
// Everything that differs between Linux and Windows lives behind this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// A buffered byte stream: standard output or an output file. Writers append
// through Put/Fill; the buffer goes to the system only when it is full, on
// ConsoleFlush and on OutClose.
struct OutStream {
  char* buffer = nullptr;
  size_t used = 0;
  size_t capacity = 0;
  bool isFile = false;
  bool isRegularFile = false;  // only a regular file is removed after a failure
  bool failed = false;         // a flush failed: everything after it is dropped
  intptr_t handle = 0;
  std::string path;
};

void FlushStream(OutStream& stream);
void PutSlow(OutStream& stream, const char* bytes, size_t count);

inline void Put(OutStream& stream, const char* bytes, size_t count) {
  if (count <= stream.capacity - stream.used) {
    std::memcpy(stream.buffer + stream.used, bytes, count);
    stream.used += count;
  } else {
    PutSlow(stream, bytes, count);
  }
}

inline void Put(OutStream& stream, const char* text) { Put(stream, text, std::strlen(text)); }

inline void Put(OutStream& stream, const std::string& text) {
  Put(stream, text.data(), text.size());
}

// Appends count copies of one byte (a run of tabs) without a call per byte.
void Fill(OutStream& stream, char byte, size_t count);

// Standard output. Not translated on Linux; the Windows console's text mode
// stays as it is.
extern OutStream Console;
void ConsoleFlush();
bool ConsoleIsTerminal();

// The wait after the usage text. On Windows the shell's "pause"; elsewhere a
// single key press when standard input is a terminal, and no wait otherwise.
void WaitForKey();

// Output files are text-mode files of the reference platform: every line feed
// is stored as CR LF. OutOpen creates or truncates the file. OutClose flushes
// and closes it and reports whether every write and the close succeeded; when
// one failed, a regular file is removed so no partial file is left behind.
bool OutOpen(OutStream& stream, const std::string& path);
bool OutClose(OutStream& stream);

enum class ReadResult { Ok, CantOpen, CantRead };

// Reads a regular file whole into a new malloc'd buffer (never null on Ok,
// even for an empty file). Anything but a regular file can't be opened;
// a file of 4 GiB or more can't be read.
ReadResult ReadWholeFile(const std::string& path, uint8_t** data, uint32_t* size);

// Once at start-up, before any output.
void PlatformInit();
