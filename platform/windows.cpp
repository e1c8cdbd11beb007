// Windows: output files are binary, like everywhere (the output layer stores
// CR LF itself); standard output keeps the console's text mode; the shell's
// "pause" makes the wait after the usage text.
#include <io.h>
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

}  // namespace

void* SysAllocateTable(size_t bytes) { return std::calloc(bytes, 1); }

void SysInit() {}

bool SysOpenOutput(const char* path, intptr_t* handle, bool* isRegularFile) {
  FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  *isRegularFile = IsRegular(file);
  *handle = reinterpret_cast<intptr_t>(file);
  return true;
}

bool SysWriteOutput(intptr_t handle, const char* bytes, size_t count) {
  return std::fwrite(bytes, 1, count, File(handle)) == count;
}

bool SysCloseOutput(intptr_t handle) { return std::fclose(File(handle)) == 0; }

void SysRemoveOutput(const char* path) { std::remove(path); }

void SysWriteConsole(const char* bytes, size_t count) {
  std::fwrite(bytes, 1, count, stdout);
  std::fflush(stdout);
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
