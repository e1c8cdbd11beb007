// The few calls that differ by operating system; one implementation file per
// system (posix.cpp, windows.cpp, and wasm.cpp for the browser page's
// worker) is chosen by the build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

void SysInit();
// Output files, one at a time. SysOpenOutput refuses the run's input. A
// regular file, or a new one, is written under a temporary name beside it
// (beside a symbolic link's final target), anything else directly. The
// handle it gives leads to what the system's file keeps of that output,
// until SysCloseOutput. SysCloseOutput closes it and, with keep set, puts the temporary file in
// place of the output; otherwise, or when that fails, it removes it, and
// whatever was there stays as it was. It returns whether the output was
// written whole.
// leastBytes: the file's size at least, as OutOpen was told.
bool SysOpenOutput(const char* path, uint64_t leastBytes, intptr_t* handle);
// Whether an output of leastBytes may fit in freeBytes of free room on a
// file system of blockBytes blocks: false only when it passes the room by
// more than kRoomMarginBlocks blocks. A file system may store a small file
// where it counts no free block (ext4's inline data in the file's inode,
// NTFS's resident data in its file record), so an output a little larger
// than the free room may still fit, and is tried; where it doesn't, its
// writing fails as on any full disk.
constexpr uint64_t kRoomMarginBlocks = 4;
bool MayFitInRoom(uint64_t leastBytes, uint64_t freeBytes, uint64_t blockBytes);
// What a temporary file's name adds to the name of the file it replaces:
// ".Xy12ab.tmp", six letters or digits different at each call, from a run
// of numbers that the system's random source starts.
std::string TemporarySuffix();
bool SysWriteOutput(intptr_t handle, const char* bytes, size_t count);
bool SysCloseOutput(intptr_t handle, bool keep);
void SysWriteConsole(const char* bytes, size_t count);
bool SysConsoleIsTerminal();
// Whether standard output throws away what it is given (Linux's /dev/null).
bool SysConsoleDiscards();
void SysWaitForKey();
// SysOpenInput remembers the file as the run's input, which no output may
// replace; the stamps tell whether it changed while it was read.
ReadResult SysOpenInput(const char* path, intptr_t* handle, InputStamp* stamp);
bool SysReadInput(intptr_t handle, void* into, size_t count);
bool SysInputStamp(intptr_t handle, InputStamp* stamp);
// The system clock's now, in the units of an InputStamp's times; false when
// it can't be read.
bool SysClockNow(int64_t* now);
// Whether the file's modification or change time is less than 2 seconds
// before now, or after it: then a change made within the same step of a
// coarse file-system clock would not show in the stamp.
bool SysStampIsRecent(const InputStamp& stamp, int64_t now);
// Back to the first byte, for a second read.
bool SysRewindInput(intptr_t handle);
// Keeps other programs from opening the input for writing until it is
// closed (Linux: a read lease, whose breaking makes a writer's open wait;
// Windows: a second handle that shares reading only). kBeingWritten: another
// program holds it open for writing now. kCantTell: the system offers no
// such guard here (another user's file on Linux, a file system without
// leases). Without the guard, either way, the file is read twice.
enum class WritersOut { kKept, kBeingWritten, kCantTell };
WritersOut SysKeepWritersOut(intptr_t handle);
// Whether no writer has asked for the file since SysKeepWritersOut kept
// them out (one that asked waits, unless it waited longer than the system
// lets a lease hold it: 45 s by default on Linux).
bool SysWritersStillOut(intptr_t handle);
void SysCloseInput(intptr_t handle);
// Replaces argc and argv with the command line as UTF-8 where the system
// gives it otherwise (Windows: UTF-16); elsewhere leaves them as they are.
void SysCommandLine(int* argc, char*** argv);
