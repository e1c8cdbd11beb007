// The tool's view of the operating system: standard output, the wait after
// the usage text, reading the input file, and text-mode output files.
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

// The wait after the usage text. On Windows the shell's "pause"; elsewhere a
// single key press when standard input is a terminal, and no wait otherwise.
void WaitForKey();

// Output files are text-mode files of the reference platform: every line feed
// is stored as CR LF, by the output layer itself on every system, into files
// opened in binary mode, so that every build writes the same bytes. OutOpen
// creates the file or opens it to be written over. OutClose flushes it, leaves
// it holding exactly what was written, closes it and reports whether every
// write and the close succeeded; when one failed, a regular file is removed so
// no partial file is left behind.
bool OutOpen(OutStream& stream, const std::string& path);
bool OutClose(OutStream& stream);

// The input file, read front to back. OpenInput takes regular files only
// (anything else can't be opened) and their size. ReadInput reads exactly the
// next count bytes; it fails on an error and when the file turns out shorter
// than its size said. InputPieceSize is how much the loader reads at a time.
enum class ReadResult { Ok, CantOpen, CantRead };
struct InputFile {
  intptr_t handle = 0;
  uint64_t size = 0;
};
ReadResult OpenInput(const std::string& path, InputFile& file);
bool ReadInput(InputFile& file, void* into, size_t count);
void CloseInput(InputFile& file);
size_t InputPieceSize();

// Once at start-up, before any output.
void PlatformInit();
