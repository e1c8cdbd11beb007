// The input file, read front to back over the system calls in system_io.h.
#include "platform/io_hooks.h"
#include "platform/platform.h"
#include "platform/system_io.h"

ReadResult OpenInput(const std::string& path, InputFile& file) {
  return SysOpenInput(path.c_str(), &file.handle, &file.opened);
}

bool ReadInput(InputFile& file, void* into, size_t count) {
  if (!SysReadInput(file.handle, into, count)) return false;
  AfterInputPiece();
  return true;
}

bool InputUnchanged(const InputFile& file) {
  InputStamp now;
  return SysInputStamp(file.handle, &now) && now.size == file.opened.size && now.modified == file.opened.modified;
}

void CloseInput(InputFile& file) { SysCloseInput(file.handle); }
