// The few calls that differ by operating system; one implementation file per
// system (posix.cpp, windows.cpp) is chosen by the build.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

void SysInit();
// Opens a file for binary writing, creating it or writing over it from its
// start; closing it drops whatever lies past the bytes written.
bool SysOpenOutput(const char* path, intptr_t* handle, bool* isRegularFile);
bool SysWriteOutput(intptr_t handle, const char* bytes, size_t count);
bool SysCloseOutput(intptr_t handle);
void SysRemoveOutput(const char* path);
void SysWriteConsole(const char* bytes, size_t count);
bool SysConsoleIsTerminal();
void SysWaitForKey();
ReadResult SysOpenInput(const char* path, intptr_t* handle, uint64_t* size);
bool SysReadInput(intptr_t handle, void* into, size_t count);
void SysCloseInput(intptr_t handle);
