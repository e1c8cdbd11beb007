// The tool's view of the operating system: standard output, the wait after
// the usage text, reading the input file whole, and text-mode output files.
// Everything that differs between Linux and Windows lives behind this header.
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
// opened in binary mode, so that every build writes the same bytes. OutOpen creates or truncates the file. OutClose flushes
// and closes it and reports whether every write and the close succeeded; when
// one failed, a regular file is removed so no partial file is left behind.
bool OutOpen(OutStream& stream, const std::string& path);
bool OutClose(OutStream& stream);

enum class ReadResult { Ok, CantOpen, CantRead };

// Reads a regular file whole into a new malloc'd buffer (never null on Ok,
// even for an empty file), followed by kReadPadding bytes of 0x00 that size
// doesn't count: every run of bytes in it ends at a 0x00, and may be read in
// words. Anything but a regular file can't be opened; a file of 4 GiB or
// more can't be read.
constexpr size_t kReadPadding = 32;
ReadResult ReadWholeFile(const std::string& path, uint8_t** data, uint32_t* size);

// A zeroed block for a large table read at random, freed with std::free.
// Where the system offers large pages, a big table gets them, which spares
// most of the address-translation misses of random reads.
void* AllocateTable(size_t bytes);

// Once at start-up, before any output.
void PlatformInit();
