// Windows: output files are binary, like everywhere (the output layer stores
// CR LF itself); standard output keeps the console's text mode; the shell's
// "pause" makes the wait after the usage text.
#include <io.h>
#include <windows.h>
// After windows.h: RtlGenRandom, from advapi32.dll.
#include <ntsecapi.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/system_io.h"

namespace {

FILE* File(intptr_t handle) { return reinterpret_cast<FILE*>(handle); }

bool WriteAll(HANDLE handle, const char* bytes, size_t count) {
  while (count > 0) {
    DWORD written = 0;
    DWORD piece = count < 0x10000000 ? static_cast<DWORD>(count) : 0x10000000;
    if (!WriteFile(handle, bytes, piece, &written, nullptr) || written == 0) return false;
    bytes += written;
    count -= written;
  }
  return true;
}

// Paths come in the code page that the command line was given in; the file
// functions take them as UTF-16, which also holds any final target of a link.
std::wstring Wide(const char* path) {
  int length = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, path, -1, wide.data(), length);
  wide.resize(static_cast<size_t>(length - 1));
  return wide;
}

// ---- The input --------------------------------------------------------------

// The file the run reads, which no output may replace.
struct FileIdentity {
  bool known = false;
  DWORD volume = 0;
  DWORD indexHigh = 0;
  DWORD indexLow = 0;
};
FileIdentity input;

bool IsTheInput(const BY_HANDLE_FILE_INFORMATION& info) {
  return input.known && info.dwVolumeSerialNumber == input.volume && info.nFileIndexHigh == input.indexHigh &&
         info.nFileIndexLow == input.indexLow;
}

bool StampOf(FILE* file, InputStamp* stamp, BY_HANDLE_FILE_INFORMATION* info) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (!GetFileInformationByHandle(handle, info)) return false;
  stamp->size = uint64_t{info->nFileSizeHigh} << 32 | info->nFileSizeLow;
  stamp->modified = static_cast<int64_t>(uint64_t{info->ftLastWriteTime.dwHighDateTime} << 32 |
                                         info->ftLastWriteTime.dwLowDateTime);
  return true;
}

// ---- Output files -----------------------------------------------------------

// The output being written. A regular file (or a new one) is written under a
// temporary name beside its final target and moved over it once whole;
// anything else (a device such as NUL) is written directly. Until it is
// whole, the temporary file is marked to be deleted when it is closed, so
// that however the process ends, it goes.
struct Output {
  HANDLE file = INVALID_HANDLE_VALUE;
  bool temporary = false;
  std::wstring target;
  std::wstring temporaryPath;
};
Output output;

// Held while the temporary file is put in place, and taken for good by a
// Ctrl+C, Ctrl+Break or a closed console window: the run then ends either
// before the move, and the temporary file is deleted, or after it.
CRITICAL_SECTION placing;

BOOL WINAPI StopByConsole(DWORD) {
  EnterCriticalSection(&placing);
  if (output.temporary) DeleteFileW(output.temporaryPath.c_str());
  return FALSE;  // the system's own handler ends the process
}

bool MarkForDeletion(HANDLE file, bool deleted) {
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = deleted ? TRUE : FALSE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

enum class Existing { kNone, kRegular, kOther, kRefused };

// What writing to path would change: its final target (through any links),
// and what it is now. The run's input and a directory are refused.
Existing Inspect(const std::wstring& path, std::wstring* target) {
  *target = path;
  HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Existing::kNone;
  Existing existing = Existing::kOther;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(file) == FILE_TYPE_DISK) {
    existing = Existing::kRefused;
    if (GetFileInformationByHandle(file, &info) && !IsTheInput(info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      existing = Existing::kRegular;
      wchar_t final[32768];
      DWORD length = GetFinalPathNameByHandleW(file, final, 32768, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
      if (length > 0 && length < 32768) target->assign(final, length);
    }
  }
  CloseHandle(file);
  return existing;
}

bool OpenTemporary(const std::wstring& target) {
  const size_t separator = target.find_last_of(L"\\/:");
  const size_t nameStart = separator == std::wstring::npos ? 0 : separator + 1;
  const std::wstring name = target.substr(0, nameStart + 200);  // room for the suffix
  EnterCriticalSection(&placing);
  for (int attempt = 0; attempt < 100 && !output.temporary; ++attempt) {
    const std::string suffix = TemporarySuffix(uint64_t{GetCurrentProcessId()} << 32 ^ GetTickCount64());
    const std::wstring path = name + Wide(suffix.c_str());
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) continue;
    if (file == INVALID_HANDLE_VALUE) break;
    MarkForDeletion(file, true);
    output = {file, true, target, path};
  }
  LeaveCriticalSection(&placing);
  return output.temporary;
}

bool OpenDirectly(const std::wstring& target) {
  HANDLE file = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  output = {file, false, target, {}};
  return true;
}

}  // namespace

void SysInit() {
  InitializeCriticalSection(&placing);
  SetConsoleCtrlHandler(StopByConsole, TRUE);
}

bool SysOpenOutput(const char* path, intptr_t* handle) {
  std::wstring target;
  bool opened = false;
  switch (Inspect(Wide(path), &target)) {
    case Existing::kNone:
    case Existing::kRegular: opened = OpenTemporary(target); break;
    case Existing::kOther: opened = OpenDirectly(target); break;
    case Existing::kRefused: break;
  }
  *handle = reinterpret_cast<intptr_t>(output.file);
  return opened;
}

bool SysWriteOutput(intptr_t handle, const char* bytes, size_t count) {
  return WriteAll(reinterpret_cast<HANDLE>(handle), bytes, count);
}

bool SysCloseOutput(intptr_t handle, bool keep) {
  EnterCriticalSection(&placing);
  bool kept = keep;
  if (output.temporary && kept) kept = MarkForDeletion(reinterpret_cast<HANDLE>(handle), false);
  kept = CloseHandle(reinterpret_cast<HANDLE>(handle)) != 0 && kept;
  if (output.temporary && kept) {
    kept = MoveFileExW(output.temporaryPath.c_str(), output.target.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
  }
  if (output.temporary && !kept) DeleteFileW(output.temporaryPath.c_str());
  output = {};
  LeaveCriticalSection(&placing);
  return kept;
}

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
  WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), bytes, count);
}

bool SysConsoleIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

void SysWaitForKey() { std::system("pause"); }

ReadResult SysOpenInput(const char* path, intptr_t* handle, InputStamp* stamp) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return ReadResult::CantOpen;
  struct _stati64 status;
  BY_HANDLE_FILE_INFORMATION info;
  if (_fstati64(_fileno(file), &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG ||
      !StampOf(file, stamp, &info)) {
    std::fclose(file);
    return ReadResult::CantOpen;
  }
  input = {true, info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  *handle = reinterpret_cast<intptr_t>(file);
  return ReadResult::Ok;
}

bool SysReadInput(intptr_t handle, void* into, size_t count) {
  return std::fread(into, 1, count, File(handle)) == count;
}

bool SysInputStamp(intptr_t handle, InputStamp* stamp) {
  BY_HANDLE_FILE_INFORMATION info;
  return StampOf(File(handle), stamp, &info);
}

void SysCloseInput(intptr_t handle) { std::fclose(File(handle)); }

uint64_t RandomSeed() {
  uint64_t bits;
  if (RtlGenRandom(&bits, sizeof bits)) return bits;
  return uint64_t{GetCurrentProcessId()} << 32 ^ GetTickCount64() ^ reinterpret_cast<uintptr_t>(&bits);
}

// Large pages need a privilege that a console program doesn't hold.
void AdviseRandomReads(void*, size_t) {}
