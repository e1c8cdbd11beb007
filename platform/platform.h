// The tool's view of the operating system: standard output, the wait after
// the usage text, reading the input file, and the output files.
// Everything that differs between Linux, Windows and the browser lives behind
// this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/out_stream.h"

// Standard output. Not translated on Linux; the Windows console's text mode
// stays as it is.
extern OutStream Console;
void ConsoleFlush();
bool ConsoleIsTerminal();
// Whether standard output throws away what it is given: then what no one
// can see need not be made (the percentage's copies).
bool ConsoleDiscards();

// The wait after the usage text. On Windows the shell's "pause"; elsewhere a
// single key press when standard input is a terminal, and no wait otherwise.
void WaitForKey();

// Output files have CR LF line ends on every system: the output layer stores
// each line feed as CR LF itself, into files opened in binary mode, so that
// every build writes the same bytes. An output is replaced whole or not at
// all: OutOpen starts it under a temporary name beside the file it replaces
// (a device or a FIFO is written directly), and fails for the run's input
// file, which is never written. OutClose flushes and closes it and, when
// every write and the close succeeded, puts it in place of the old file; it
// reports whether it did. Otherwise the temporary file is removed and an old
// output stays as it was. A stop by a signal removes it too.
// leastBytes is what the writer knows the file will take at least (a lower
// bound, never more than it writes): an output that can't fit where it goes
// is refused before a byte is written.
bool OutOpen(OutStream& stream, const std::string& path, uint64_t leastBytes);
bool OutClose(OutStream& stream);

// The input file, read front to back. OpenInput takes regular files only
// (anything else can't be opened) and their size. ReadInput reads exactly the
// next count bytes; it fails on an error and when the file turns out shorter
// than its size said. InputUnchanged tells whether the file still has the
// size, modification and change time it had when opened, so that a file
// another program wrote to while it was read is not taken for either
// version. A file written within the last moments (its times within the
// clock step of file systems that count in whole seconds) may change without
// its times showing it: OpenInput keeps writers out of such a file while it
// is read, where the system can; where it can't (another program holds it
// open for writing, or the system has no such guard), ReadInput hashes what
// it reads and InputConfirmed reads it once more and compares.
// InputPieceSize is how much the loader reads at a time.
enum class ReadResult { Ok, CantOpen, CantRead };
struct InputStamp {
  uint64_t size = 0;
  int64_t modified = 0;  // in the system's own units
  int64_t changed = 0;   // the status change time, in the system's own units
};
struct InputFile {
  intptr_t handle = 0;
  InputStamp opened;
  bool recent = false;          // to be confirmed, by the guard or by a second read
  bool writersKeptOut = false;  // no writer could open it since it was opened
  uint64_t hash = 0;            // of what was read, when recent
};
ReadResult OpenInput(const std::string& path, InputFile& file);
bool ReadInput(InputFile& file, void* into, size_t count);
bool InputUnchanged(const InputFile& file);
// For a recent file that writers were not kept out of all along: reads it
// again, front to back in the same pieces, and tells whether it gave the
// same bytes and is still unchanged. True at once for any other file.
bool InputConfirmed(InputFile& file);
void CloseInput(InputFile& file);
size_t InputPieceSize();

// 64 bits from the system's random source, different at each run (from the
// clock and the process number should the system give none). Each system's
// file has its own.
uint64_t RandomSeed();

// Asks the system to back a large block that is read at random with large
// pages where it can, so that fewer reads miss the address translation.
// Nothing where it can't; the block is used alike either way.
void AdviseRandomReads(void* block, size_t bytes);

// Once at start-up, before any output.
void PlatformInit();
// Then, once: the arguments as UTF-8, as every path in the tool is.
void CommandLine(int* argc, char*** argv);
