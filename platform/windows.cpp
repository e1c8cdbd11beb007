// Windows. Inside the tool every name is UTF-8, as on the other systems: the
// command line is taken as UTF-16 and converted once, and each path goes
// back to UTF-16 (CP_UTF8, never the ANSI code page) where a file is opened,
// so that the file opened is the one the user named and a header holds the
// same bytes for the name as on Linux. Output files are binary, like
// everywhere (the output layer stores CR LF itself). Standard output is
// UTF-8 bytes in the C runtime's text mode when it is redirected, and UTF-16
// text when it is a console. The shell's "pause" makes the wait after the
// usage text.
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#include <aclapi.h>
// After windows.h: RtlGenRandom, from advapi32.dll.
#include <ntsecapi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/system_io.h"

namespace {

HANDLE Handle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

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

// ---- Names ------------------------------------------------------------------

// UTF-16 from the system as UTF-8. A name may hold a lone surrogate, which
// UTF-8 can't: it is written as the three bytes its code would take, which
// Wide() below rejects, so that such a name is not opened at all rather
// than taken for another one (the system's own conversion would make it
// U+FFFD, a character a different file's name may hold).
std::string Utf8(const wchar_t* text) {
  std::string utf8;
  for (; *text != L'\0'; ++text) {
    uint32_t code = static_cast<uint16_t>(*text);
    const uint32_t next = static_cast<uint16_t>(text[1]);
    if (code >= 0xD800 && code < 0xDC00 && next >= 0xDC00 && next < 0xE000) {
      code = 0x10000 + ((code - 0xD800) << 10) + (next - 0xDC00);
      ++text;
    }
    if (code < 0x80) {
      utf8 += static_cast<char>(code);
      continue;
    }
    // The lead byte, then six bits a byte, the highest first.
    const int following = code < 0x800 ? 1 : code < 0x10000 ? 2 : 3;
    static const unsigned char kLead[] = {0, 0xC0, 0xE0, 0xF0};
    utf8 += static_cast<char>(kLead[following] | code >> (6 * following));
    for (int shift = 6 * (following - 1); shift >= 0; shift -= 6) {
      utf8 += static_cast<char>(0x80 | (code >> shift & 0x3F));
    }
  }
  return utf8;
}

// A path as the file functions take it. Empty when it is not UTF-8: no file
// has that name, and the empty name opens nothing.
std::wstring Wide(const char* path) {
  int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<size_t>(length), L'\0');
  // The text just measured, into room for it: it can't fail now.
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide.data(), length);
  wide.resize(static_cast<size_t>(length - 1));
  return wide;
}

// The whole path of a file: a relative one as the system resolves it now,
// so that the temporary file and the move don't depend on the current
// directory, which ReplaceFileW needs under Wine.
std::wstring FullPath(const std::wstring& path) {
  DWORD length = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (length == 0) return path;
  std::wstring full(length, L'\0');
  length = GetFullPathNameW(path.c_str(), length, full.data(), nullptr);
  if (length == 0 || length >= full.size()) return path;
  full.resize(length);
  return full;
}

// ---- Standard output --------------------------------------------------------

// A console shows UTF-16 text: WriteConsoleW takes it, with the backspaces
// and the bell that the percentages and the end of a decompile need. Bytes
// of a character that a write cuts off wait for the next write.
bool toConsole = false;
std::string cutOff;

// How many of the bytes end on a whole character: all but those of a
// character that the next write completes.
size_t WholeCharacters(const std::string& utf8) {
  for (size_t back = 1; back <= 3 && back <= utf8.size(); ++back) {
    const unsigned char byte = static_cast<unsigned char>(utf8[utf8.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back ? utf8.size() - back : utf8.size();
  }
  return utf8.size();
}

void WriteToConsole(const char* bytes, size_t count) {
  cutOff.append(bytes, count);
  const size_t whole = WholeCharacters(cutOff);
  // Invalid bytes show as U+FFFD.
  const int length = MultiByteToWideChar(CP_UTF8, 0, cutOff.data(), static_cast<int>(whole), nullptr, 0);
  std::wstring text(static_cast<size_t>(length > 0 ? length : 0), L'\0');
  // The text just measured, into room for it: it can't fail now.
  MultiByteToWideChar(CP_UTF8, 0, cutOff.data(), static_cast<int>(whole), text.data(), length);
  cutOff.erase(0, whole);
  HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
  for (size_t at = 0; at < text.size();) {
    DWORD written = 0;
    const DWORD piece = text.size() - at < 8192 ? static_cast<DWORD>(text.size() - at) : 8192;
    if (!WriteConsoleW(console, text.data() + at, piece, &written, nullptr) || written == 0) return;
    at += written;
  }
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

// A second handle on the input that shares reading only: no one may open it
// for writing while it is there, and it can't be had while someone has.
HANDLE writersKeptOut = INVALID_HANDLE_VALUE;

bool IsTheInput(const BY_HANDLE_FILE_INFORMATION& info) {
  return input.known && info.dwVolumeSerialNumber == input.volume && info.nFileIndexHigh == input.indexHigh &&
         info.nFileIndexLow == input.indexLow;
}

int64_t Count(LARGE_INTEGER time) { return static_cast<int64_t>(time.QuadPart); }

bool StampOf(HANDLE file, InputStamp* stamp, BY_HANDLE_FILE_INFORMATION* info) {
  FILE_BASIC_INFO times;
  if (!GetFileInformationByHandle(file, info) ||
      !GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times)) {
    return false;
  }
  stamp->size = uint64_t{info->nFileSizeHigh} << 32 | info->nFileSizeLow;
  stamp->modified = Count(times.LastWriteTime);
  stamp->changed = Count(times.ChangeTime);
  return true;
}

// ---- Output files -----------------------------------------------------------

// An output from SysOpenOutput to SysCloseOutput, made by the one and
// reached through its handle by the others. A regular file (or a new one)
// is written under a temporary name beside its final target, and Commit
// puts it in place once it is whole; anything else (a device such as NUL)
// is written directly. The temporary file is made with the old file's
// protection already (nothing is left to copy at the end), and until
// Commit it is marked to be deleted when it is closed, so that however the
// process ends, it goes.
struct Output {
  HANDLE file = INVALID_HANDLE_VALUE;
  bool temporary = false;  // file is the temporary file, not the output itself
  bool replacing = false;  // the output existed when the run began
  std::wstring target;     // the output's final target, as a whole path
  std::wstring temporaryPath;
  std::wstring turnKey;    // one for one file, whatever name it was given by
};

Output* Of(intptr_t handle) { return reinterpret_cast<Output*>(handle); }

// The output whose temporary file is there, marked for deletion, for a
// console event to close (null while there is none): its handler is given
// no handle, so this is the one part of an output that the whole process
// sees. Set and cleared with outputLock held.
Output* temporaryThere = nullptr;

// Held whenever temporaryThere or the file it leads to changes, and taken
// for good by a console event: its handler runs on a thread of its own
// while the main thread may be writing the temporary file, which it then
// finds either not yet made, marked for deletion, or in the output's place,
// never between the two.
CRITICAL_SECTION outputLock;

// Ctrl+C, Ctrl+Break, a closed console window, a log-off or shut-down: the
// temporary file goes, and the run ends with the status Windows' own
// handler gives a Ctrl+C, so that a caller can tell a stopped run from one
// that ended by itself (0). TerminateProcess, not ExitProcess: the main
// thread stops wherever it is, and no end-of-process code of a DLL or of
// the C runtime runs that might wait for a lock the main thread held.
BOOL WINAPI StopByConsole(DWORD) {
  EnterCriticalSection(&outputLock);
  // Marked for deletion, the temporary file goes when its handle closes.
  // Left to the end of the process, under Wine that is only after a parent
  // may have seen the process end: closed here, it goes now. The main
  // thread may be writing through it: its write fails or lands in the
  // deleted file, and it stops at this lock or is ended first. Nothing to
  // do should the close fail: the end of the process closes it.
  if (temporaryThere != nullptr) CloseHandle(temporaryThere->file);
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  return TRUE;  // not reached: the call ends this thread too
}

bool MarkForDeletion(HANDLE file, bool deleted) {
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = deleted ? TRUE : FALSE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

DWORD ErrorOf(bool succeeded) { return succeeded ? ERROR_SUCCESS : GetLastError(); }

// Errors that another program's open handle on the output gives for a
// moment (a virus scanner, an indexer, another run of the tool replacing
// the same output), or a run at once that made or replaced the output
// first. A try that meets one is repeated, a bounded number of times, a
// little later.
bool MayPassSoon(DWORD error) {
  switch (error) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_ACCESS_DENIED:
    case ERROR_UNABLE_TO_REMOVE_REPLACED:
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
    case ERROR_FILE_NOT_FOUND:
      return true;
    default:
      return false;
  }
}

constexpr int kAttempts = 100;
constexpr DWORD kRetryMilliseconds = 20;

// The final path of an open file or folder, as the system gives it (after
// "\\?\", which lets it be longer than MAX_PATH); empty when the system
// can't tell.
std::wstring FinalPath(HANDLE file) {
  std::wstring final(32768, L'\0');
  const DWORD length = GetFinalPathNameByHandleW(file, final.data(), static_cast<DWORD>(final.size()),
                                                 FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0 || length >= final.size()) return {};
  final.resize(length);
  return final;
}

enum class Existing { kNone, kRegular, kOther, kRefused };

DWORD CopyProtection(HANDLE file, PSECURITY_DESCRIPTOR* protection);

// A file or a folder (FILE_FLAG_BACKUP_SEMANTICS) opened for no access, only
// to be looked at, in no one's way (every sharing mode).
HANDLE OpenToLookAt(const std::wstring& path) {
  return CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// What an open file is, for Inspect below; for a regular file, also its
// final path and its protection, or in *error why that can't be read.
Existing Classify(HANDLE file, std::wstring* target, PSECURITY_DESCRIPTOR* protection, DWORD* error) {
  *error = ERROR_SUCCESS;
  if (GetFileType(file) != FILE_TYPE_DISK) return Existing::kOther;
  BY_HANDLE_FILE_INFORMATION info;
  const DWORD refused = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY;
  if (!GetFileInformationByHandle(file, &info) || IsTheInput(info) || (info.dwFileAttributes & refused) != 0) {
    return Existing::kRefused;
  }
  *error = CopyProtection(file, protection);
  if (*error != ERROR_SUCCESS) return Existing::kRefused;
  const std::wstring final = FinalPath(file);
  if (!final.empty()) *target = final;
  return Existing::kRegular;
}

// What writing to path would change: its final target, through the links
// the system follows, as a whole path; what it is now; and for a regular
// file, its protection (CopyProtection), read from the file looked at.
// Refused: the run's input, a directory, a read-only file (as the system
// refuses to write one), a file whose protection can't be read, and a name
// the system can't resolve, such as links in a loop or a chain longer than
// it follows: those are never replaced. Another run may be replacing the
// file meanwhile (Wine's ReplaceFileW moves it away first): each try looks
// again.
Existing Inspect(const std::wstring& path, std::wstring* target, PSECURITY_DESCRIPTOR* protection) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) Sleep(kRetryMilliseconds);
    *target = FullPath(path);
    HANDLE file = OpenToLookAt(path);
    DWORD error = GetLastError();
    if (file == INVALID_HANDLE_VALUE && error == ERROR_FILE_NOT_FOUND) return Existing::kNone;
    if (file == INVALID_HANDLE_VALUE && MayPassSoon(error)) continue;
    if (file == INVALID_HANDLE_VALUE) return Existing::kRefused;
    const Existing existing = Classify(file, target, protection, &error);
    CloseHandle(file);  // opened for no access: closing it can't lose anything
    if (existing != Existing::kRefused || !MayPassSoon(error)) return existing;
  }
  return Existing::kRefused;
}

size_t NameStart(const std::wstring& path) {
  const size_t separator = path.find_last_of(L"\\/:");
  return separator == std::wstring::npos ? 0 : separator + 1;
}

// The unit of MayFitInRoom's margin. What NTFS stores without a cluster,
// a small file's data in its file record, is less than one record, of 1 or
// 4 KiB, whatever the cluster size.
constexpr uint64_t kRecordBytes = 4096;

// Whether an output of leastBytes can fit in the folder: at most what the
// system offers this user there (quotas included), while the old output
// still takes its room, and the margin of MayFitInRoom. A folder whose free
// space can't be told takes any output, and the writes find out.
bool RoomFor(const std::wstring& folder, uint64_t leastBytes) {
  ULARGE_INTEGER available;
  if (leastBytes == 0 || !GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) return true;
  return MayFitInRoom(leastBytes, available.QuadPart, kRecordBytes);
}

// The key under which runs that put one file in place take turns: the final
// path of its folder and its name, case-folded as the file system matches
// names, so that "a.bt" and "A.BT" in one folder, or one folder reached
// through a link, are one key. A folder that can't be opened keeps its
// whole path (its output can't be made either).
std::wstring TurnKey(const std::wstring& target) {
  const size_t nameStart = NameStart(target);
  std::wstring key = target.substr(0, nameStart);
  HANDLE folder = OpenToLookAt(key);
  if (folder != INVALID_HANDLE_VALUE) {
    const std::wstring final = FinalPath(folder);
    if (!final.empty()) key = final.ends_with(L'\\') ? final : final + L'\\';
    CloseHandle(folder);  // opened for no access: closing it can't lose anything
  }
  key += target.substr(nameStart);
  // The same text whether a path came from GetFinalPathNameByHandleW or
  // GetFullPathNameW.
  if (key.starts_with(L"\\\\?\\UNC\\")) key.replace(0, 8, L"\\\\");
  if (key.starts_with(L"\\\\?\\")) key.erase(0, 4);
  // The invariant upper case: NTFS compares names by upper-casing them.
  // The key is the same text (a mutex's name) for every run either way.
  std::wstring folded(key.size(), L'\0');
  const int length = LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, key.data(), static_cast<int>(key.size()),
                                  folded.data(), static_cast<int>(folded.size()));
  return length == static_cast<int>(key.size()) ? folded : key;
}

// The protection of the file that a new one replaces, for its temporary
// file: the old file's DACL and nothing else, so that no one may open the
// new text on its way who could not open the old one, and none of the
// folder's inherited rights is added. Execute rights are left out, a text
// needs none: Wine shows them as the x bits of the file's mode. ReplaceFileW
// puts the old file's DACL on the result again (which Wine doesn't).
// file: opened for no access; the protection is read through a second
// handle on the same file.
DWORD CopyProtection(HANDLE file, PSECURITY_DESCRIPTOR* protection) {
  HANDLE reader = ReOpenFile(file, READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             FILE_FLAG_BACKUP_SEMANTICS);
  if (reader == INVALID_HANDLE_VALUE) return GetLastError();
  ACL* dacl = nullptr;
  const DWORD error = GetSecurityInfo(reader, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                      nullptr, protection);
  CloseHandle(reader);  // opened to read the protection alone: closing it can't lose anything
  bool copied = error == ERROR_SUCCESS;
  for (DWORD index = 0; copied && dacl != nullptr && index < dacl->AceCount; ++index) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    copied = GetAce(dacl, index, reinterpret_cast<void**>(&ace)) != 0;
    if (!copied || ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    if (ace->Mask & GENERIC_ALL) ace->Mask = (ace->Mask & ~GENERIC_ALL) | FILE_ALL_ACCESS;
    ace->Mask &= ~(FILE_EXECUTE | GENERIC_EXECUTE);
  }
  copied = copied && SetSecurityDescriptorControl(*protection, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  if (copied) return ERROR_SUCCESS;
  const DWORD failed = error != ERROR_SUCCESS ? error : GetLastError();
  LocalFree(*protection);  // returns nothing to act on: the memory is the process's own
  *protection = nullptr;
  return failed;
}

// Makes the temporary file beside target, named after it ("a.bs" gives
// "a.bs.Xy12ab.tmp"), that no other run shares, with the given protection
// (none: made as any new file in that folder is), as *output.
DWORD MakeTemporary(const std::wstring& target, PSECURITY_DESCRIPTOR protection, bool replacing, Output* output) {
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, protection, FALSE};
  const std::wstring name = target.substr(0, NameStart(target) + 200);  // room for the suffix
  const std::wstring turnKey = TurnKey(target);
  DWORD error = ERROR_FILE_EXISTS;
  EnterCriticalSection(&outputLock);
  for (int attempt = 0; attempt < 100 && error == ERROR_FILE_EXISTS; ++attempt) {
    const std::wstring path = name + Wide(TemporarySuffix().c_str());
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              protection != nullptr ? &attributes : nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    error = ErrorOf(file != INVALID_HANDLE_VALUE);
    if (error != ERROR_SUCCESS) continue;
    error = ErrorOf(MarkForDeletion(file, true));
    if (error == ERROR_SUCCESS) {
      *output = {file, true, replacing, target, path, turnKey};
      temporaryThere = output;
    } else {
      // Not one byte written, and a file that a stop would leave: it goes
      // now. Should the system refuse that too, nothing else can be tried.
      CloseHandle(file);
      DeleteFileW(path.c_str());
    }
  }
  LeaveCriticalSection(&outputLock);
  return error;
}

// An output that is new (no protection) or a regular file: refused when it
// can't fit, else started under a temporary name. Nothing is made when it
// is refused.
DWORD OpenTemporary(const std::wstring& target, PSECURITY_DESCRIPTOR protection, uint64_t leastBytes,
                    Output* output) {
  if (!RoomFor(target.substr(0, NameStart(target)), leastBytes)) return ERROR_DISK_FULL;
  return MakeTemporary(target, protection, protection != nullptr, output);
}

DWORD OpenDirectly(const std::wstring& target, Output* output) {
  HANDLE file = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  *output = {file, false, false, target, {}, {}};
  return ERROR_SUCCESS;
}

// Runs of the tool that put one file in place take turns, through a named
// mutex per file: the replace of one never meets that of another, which
// would fail for a moment or, under Wine, whose ReplaceFileW moves the old
// file away under a name of its own first ("rf1A2B.tmp"), leave that file
// behind. A run that has waited too long goes ahead on its own tries.
constexpr DWORD kTurnWaitMilliseconds = 10000;

HANDLE TakeTurn(const std::wstring& key) {
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (wchar_t c : key) {
    hash ^= static_cast<uint16_t>(c);
    hash *= 1099511628211ull;
  }
  std::wstring name = L"Local\\rivoreriruru-";
  for (int shift = 60; shift >= 0; shift -= 4) name += L"0123456789abcdef"[hash >> shift & 0xF];
  HANDLE turn = CreateMutexW(nullptr, FALSE, name.c_str());
  if (turn == nullptr) return nullptr;  // no turns: the tries below still hold
  const DWORD waited = WaitForSingleObject(turn, kTurnWaitMilliseconds);
  // WAIT_ABANDONED: its last holder ended without giving it back; it is
  // this run's now.
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) return turn;
  CloseHandle(turn);  // not held: closing it gives nothing back
  return nullptr;
}

void EndTurn(HANDLE turn) {
  if (turn == nullptr) return;
  // Can't fail for a mutex this thread holds; and a run that ends gives
  // it back anyway.
  ReleaseMutex(turn);
  CloseHandle(turn);
}

// Puts the whole temporary file in place of target. An existing target is
// replaced with ReplaceFileW, which gives the new file the old one's
// permissions (ACL), attributes and other streams (an ACL it can't merge is
// no loss: the temporary file has the old DACL from the start); a new one
// is moved in, and only where nothing has taken the name meanwhile. Each
// try looks again at what is there.
DWORD PutInPlace(const std::wstring& temporary, const std::wstring& target) {
  DWORD error = ERROR_SUCCESS;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) Sleep(kRetryMilliseconds);
    error = ErrorOf(GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES);
    if (error == ERROR_SUCCESS) {
      error = ErrorOf(ReplaceFileW(target.c_str(), temporary.c_str(), nullptr,
                                   REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr, nullptr));
    } else if (error == ERROR_FILE_NOT_FOUND) {
      error = ErrorOf(MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH));
    }
    if (error == ERROR_SUCCESS || !MayPassSoon(error)) break;  // such as links in a loop, made meanwhile
  }
  return error;
}

// The one step that ends a replace: the temporary file reaches the disk
// (FlushFileBuffers), then takes the output's place; a move into a new name
// waits until the folder's entry is written too (MOVEFILE_WRITE_THROUGH).
// ReplaceFileW has no such flag: the file system writes the changed entry
// with its next log flush. The wait for the turn comes while the file is
// still marked for deletion, so that a run ended meanwhile leaves nothing
// behind. Returns ERROR_SUCCESS or why the output was not put in place; the
// temporary file is then gone, and whatever was there stays as it was.
DWORD Commit(const Output& output) {
  DWORD error = ErrorOf(FlushFileBuffers(output.file));
  HANDLE turn = error == ERROR_SUCCESS ? TakeTurn(output.turnKey) : nullptr;
  EnterCriticalSection(&outputLock);
  if (error == ERROR_SUCCESS) error = ErrorOf(MarkForDeletion(output.file, false));
  // Still marked for deletion when the step before failed: the close
  // removes it.
  const DWORD closed = ErrorOf(CloseHandle(output.file));
  if (error == ERROR_SUCCESS) error = closed;
  if (error == ERROR_SUCCESS) error = PutInPlace(output.temporaryPath, output.target);
  // A replace that failed half way (ReplaceFileW removed the old file and
  // could not move the new one in): the whole temporary file is now the
  // only copy of the output, and stays.
  const bool onlyCopy = error != ERROR_SUCCESS && output.replacing &&
                        GetFileAttributesW(output.target.c_str()) == INVALID_FILE_ATTRIBUTES &&
                        GetLastError() == ERROR_FILE_NOT_FOUND;
  // Gone already after a failed close; else, should it stay, nothing more
  // can be tried, and the old output is as it was.
  if (error != ERROR_SUCCESS && !onlyCopy) DeleteFileW(output.temporaryPath.c_str());
  EndTurn(turn);
  temporaryThere = nullptr;
  LeaveCriticalSection(&outputLock);
  return error;
}

}  // namespace

void SysInit() {
  InitializeCriticalSection(&outputLock);
  // Without it a console event ends the run by the system's own handler:
  // the temporary file still goes, and only the exit status and the wait
  // for a commit under way are lost.
  SetConsoleCtrlHandler(StopByConsole, TRUE);
  DWORD mode;
  toConsole = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

void SysCommandLine(int* argc, char*** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return;
  static std::vector<std::string> arguments;
  static std::vector<char*> pointers;
  for (int i = 0; i < count; ++i) arguments.push_back(Utf8(wide[i]));
  LocalFree(wide);  // returns nothing to act on: the memory is the process's own
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  *argc = count;
  *argv = pointers.data();
}

bool SysOpenOutput(const char* path, uint64_t leastBytes, intptr_t* handle) {
  std::wstring target;
  PSECURITY_DESCRIPTOR protection = nullptr;
  const std::wstring wide = Wide(path);
  Output* output = new (std::nothrow) Output;
  DWORD error = ERROR_ACCESS_DENIED;
  switch (wide.empty() || output == nullptr ? Existing::kRefused : Inspect(wide, &target, &protection)) {
    case Existing::kNone:
    case Existing::kRegular: error = OpenTemporary(target, protection, leastBytes, output); break;
    case Existing::kOther: error = OpenDirectly(target, output); break;
    case Existing::kRefused: break;
  }
  LocalFree(protection);  // returns nothing to act on: the memory is the process's own
  if (error != ERROR_SUCCESS) {
    delete output;
    return false;
  }
  *handle = reinterpret_cast<intptr_t>(output);
  return true;
}

bool SysWriteOutput(intptr_t handle, const char* bytes, size_t count) { return WriteAll(Of(handle)->file, bytes, count); }

bool SysCloseOutput(intptr_t handle, bool keep) {
  Output* output = Of(handle);
  bool kept;
  if (keep && output->temporary) {
    kept = Commit(*output) == ERROR_SUCCESS;
  } else {
    EnterCriticalSection(&outputLock);
    // A device's close tells whether its last bytes went; a temporary file
    // given up goes with the close, being still marked for deletion.
    kept = CloseHandle(output->file) != 0 && keep;
    if (temporaryThere == output) temporaryThere = nullptr;
    LeaveCriticalSection(&outputLock);
  }
  delete output;
  return kept;
}

// Redirected, standard output keeps the C runtime's text mode. A decompile
// writes hundreds of megabytes of percentages, with no line feed among
// them: text mode would change none of their bytes, but the C runtime looks
// at each one, so such runs go straight to the handle. What standard output
// refuses is lost, and the run goes on to write its files, as on Linux.
void SysWriteConsole(const char* bytes, size_t count) {
  if (toConsole) {
    WriteToConsole(bytes, count);
  } else if (std::memchr(bytes, '\n', count) != nullptr) {
    std::fwrite(bytes, 1, count, stdout);
    std::fflush(stdout);
  } else {
    WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), bytes, count);
  }
}

bool SysConsoleIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

// NUL is not told apart from a console by its file type: its output is made.
bool SysConsoleDiscards() { return false; }

// Whether a key came or the shell could not be run, the run ends next.
void SysWaitForKey() { std::system("pause"); }

ReadResult SysOpenInput(const char* path, intptr_t* handle, InputStamp* stamp) {
  const std::wstring wide = Wide(path);
  if (wide.empty()) return ReadResult::CantOpen;
  // Shared as the C runtime's fopen shares: others may read and write it.
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return ReadResult::CantOpen;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(file) != FILE_TYPE_DISK || !StampOf(file, stamp, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(file);  // opened for reading: closing it can't lose anything
    return ReadResult::CantOpen;
  }
  input = {true, info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  *handle = reinterpret_cast<intptr_t>(file);
  return ReadResult::Ok;
}

bool SysReadInput(intptr_t handle, void* into, size_t count) {
  char* at = static_cast<char*>(into);
  while (count > 0) {
    DWORD got = 0;
    const DWORD piece = count < 0x10000000 ? static_cast<DWORD>(count) : 0x10000000;
    if (!ReadFile(Handle(handle), at, piece, &got, nullptr) || got == 0) return false;  // shrank under us
    at += got;
    count -= got;
  }
  return true;
}

bool SysInputStamp(intptr_t handle, InputStamp* stamp) {
  BY_HANDLE_FILE_INFORMATION info;
  return StampOf(Handle(handle), stamp, &info);
}

bool SysClockNow(int64_t* now) {
  FILETIME clock;
  GetSystemTimeAsFileTime(&clock);
  *now = static_cast<int64_t>(uint64_t{clock.dwHighDateTime} << 32 | clock.dwLowDateTime);
  return true;
}

bool SysStampIsRecent(const InputStamp& stamp, int64_t now) {
  const int64_t twoSeconds = 2 * 10000000;  // in 100 ns, the units of a file time
  return stamp.modified > now - twoSeconds || stamp.changed > now - twoSeconds;
}

bool SysRewindInput(intptr_t handle) {
  LARGE_INTEGER start = {};
  return SetFilePointerEx(Handle(handle), start, nullptr, FILE_BEGIN) != 0;
}

WritersOut SysKeepWritersOut(intptr_t handle) {
  writersKeptOut = ReOpenFile(Handle(handle), GENERIC_READ, FILE_SHARE_READ, FILE_FLAG_SEQUENTIAL_SCAN);
  if (writersKeptOut != INVALID_HANDLE_VALUE) return WritersOut::kKept;
  return GetLastError() == ERROR_SHARING_VIOLATION ? WritersOut::kBeingWritten : WritersOut::kCantTell;
}

bool SysWritersStillOut(intptr_t) { return writersKeptOut != INVALID_HANDLE_VALUE; }

// Handles opened for reading: closing them can't lose anything.
void SysCloseInput(intptr_t handle) {
  if (writersKeptOut != INVALID_HANDLE_VALUE) CloseHandle(writersKeptOut);
  writersKeptOut = INVALID_HANDLE_VALUE;
  CloseHandle(Handle(handle));
}

uint64_t RandomSeed() {
  uint64_t bits;
  if (RtlGenRandom(&bits, sizeof bits)) return bits;
  return uint64_t{GetCurrentProcessId()} << 32 ^ GetTickCount64() ^ reinterpret_cast<uintptr_t>(&bits);
}

// Large pages need a privilege that a console program doesn't hold.
void AdviseRandomReads(void*, size_t) {}
