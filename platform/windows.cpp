// Windows: output files are binary, like everywhere (the output layer stores
// CR LF itself); standard output keeps the console's text mode; the shell's
// "pause" makes the wait after the usage text.
#include <io.h>
#include <windows.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/system_io.h"

namespace {

FILE* File(intptr_t handle) { return reinterpret_cast<FILE*>(handle); }

bool IsRegular(FILE* file) {
  struct _stati64 info;
  return _fstati64(_fileno(file), &info) == 0 && (info.st_mode & _S_IFMT) == _S_IFREG;
}

// Drops what is left of the old file past the last byte written.
bool CutAtWritePosition(FILE* file) {
  if (!IsRegular(file)) return true;
  if (std::fflush(file) != 0) return false;
  return SetEndOfFile(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)))) != 0;
}

}  // namespace

void SysInit() {}

// As on Linux, an output file that exists is written over from its start and
// cut at the end of the new bytes when it is closed, which spares the file
// system freeing its old space and allocating it again.
bool SysOpenOutput(const char* path, intptr_t* handle, bool* isRegularFile) {
  FILE* file = std::fopen(path, "r+b");
  if (file == nullptr) file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  *isRegularFile = IsRegular(file);
  *handle = reinterpret_cast<intptr_t>(file);
  return true;
}

bool SysWriteOutput(intptr_t handle, const char* bytes, size_t count) {
  return std::fwrite(bytes, 1, count, File(handle)) == count;
}

bool SysCloseOutput(intptr_t handle) {
  const bool cut = CutAtWritePosition(File(handle));
  return std::fclose(File(handle)) == 0 && cut;
}

void SysRemoveOutput(const char* path) { std::remove(path); }

// Standard output keeps the console's text mode. A decompile writes hundreds
// of megabytes of percentages, with no line feed among them: text mode would
// change none of their bytes, but the C runtime looks at each one, so such
// runs go straight to the handle.
void SysWriteConsole(const char* bytes, size_t count) {
  if (std::memchr(bytes, '\n', count) != nullptr) {
    std::fwrite(bytes, 1, count, stdout);
    std::fflush(stdout);
    return;
  }
  HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
  while (count > 0) {
    DWORD written = 0;
    DWORD piece = count < 0x10000000 ? static_cast<DWORD>(count) : 0x10000000;
    if (!WriteFile(handle, bytes, piece, &written, nullptr) || written == 0) return;
    bytes += written;
    count -= written;
  }
}

bool SysConsoleIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

void SysWaitForKey() { std::system("pause"); }

ReadResult SysOpenInput(const char* path, intptr_t* handle, uint64_t* size) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return ReadResult::CantOpen;
  struct _stati64 info;
  if (_fstati64(_fileno(file), &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) {
    std::fclose(file);
    return ReadResult::CantOpen;
  }
  *handle = reinterpret_cast<intptr_t>(file);
  *size = static_cast<uint64_t>(info.st_size);
  return ReadResult::Ok;
}

bool SysReadInput(intptr_t handle, void* into, size_t count) {
  return std::fread(into, 1, count, File(handle)) == count;
}

void SysCloseInput(intptr_t handle) { std::fclose(File(handle)); }
