// The Windows program's own output layer, in process under Wine (the cross
// build has no test framework): an output that can't fit where it goes is
// refused before anything is made, and one that fits is never refused.
//
//   windows_output_test.exe           in an empty folder: outputs far larger
//                                     than any disk, and small ones
//   windows_output_test.exe exact     in an empty folder on a file system of
//                                     fixed size (a small tmpfs): 64 KiB more
//                                     than the room refused, one byte more
//                                     tried and failed at the full disk, the
//                                     room itself written whole
//
// Prints each check; exits with 1 when one failed.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/system_io.h"

namespace {

int failures = 0;

void Check(bool holds, const char* what) {
  std::printf("%s: %s\n", holds ? "ok" : "FAILED", what);
  if (!holds) ++failures;
}

// The names in the current folder.
std::vector<std::string> Files() {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA("*", &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    if (std::strcmp(found.cFileName, ".") != 0 && std::strcmp(found.cFileName, "..") != 0) {
      names.push_back(found.cFileName);
    }
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return names;
}

std::string Contents(const char* path) {
  std::string bytes;
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return "<missing>";
  char piece[65536];
  for (size_t got; (got = std::fread(piece, 1, sizeof piece, file)) > 0;) bytes.append(piece, got);
  std::fclose(file);
  return bytes;
}

// Opens path for leastBytes, writes `bytes` and keeps it; false when the
// open was refused or the output not put in place.
bool WriteOutput(const char* path, uint64_t leastBytes, const std::string& bytes) {
  intptr_t handle = 0;
  if (!SysOpenOutput(path, leastBytes, &handle)) return false;
  const bool written = SysWriteOutput(handle, bytes.data(), bytes.size());
  return SysCloseOutput(handle, written) && written;
}

uint64_t FreeBytesHere() {
  ULARGE_INTEGER available;
  return GetDiskFreeSpaceExW(L".\\", &available, nullptr, nullptr) ? available.QuadPart : 0;
}

void BeyondAnyDisk() {
  const uint64_t huge = uint64_t{1} << 62;
  Check(!WriteOutput("new.bt", huge, "x"), "a new output larger than the disk is refused");
  Check(Files().empty(), "... and nothing is made");
  Check(WriteOutput("old.bt", 0, "old"), "an output of no known size is written");
  Check(!WriteOutput("old.bt", huge, "new"), "a replacing output larger than the disk is refused");
  Check(Contents("old.bt") == "old" && Files().size() == 1, "... and the old one stays, alone");
  Check(WriteOutput("old.bt", 3, "new") && Contents("old.bt") == "new", "a small one replaces it");
  Check(WriteOutput("NUL", huge, "x"), "a device takes any size");
  DeleteFileA("old.bt");
}

void AtTheExactRoom() {
  const uint64_t room = FreeBytesHere();
  Check(room > 0 && room < (64u << 20), "the file system offers a little room");
  if (room == 0 || room >= (64u << 20)) return;
  Check(!WriteOutput("a.bt", room + (64u << 10), "x"), "64 KiB more than the room is refused");
  Check(Files().empty(), "... and nothing is made");
  // A file system may keep a small file where it counts no free cluster,
  // so a little more than the room is tried; here it can't fit.
  intptr_t handle = 0;
  const bool opened = SysOpenOutput("a.bt", room + 1, &handle);
  Check(opened, "one byte more than the room is not refused beforehand");
  if (opened) {
    const std::string over(static_cast<size_t>(room + 1), 'x');
    const bool written = SysWriteOutput(handle, over.data(), over.size());
    Check(!written, "... its writing meets the full disk");
    Check(!SysCloseOutput(handle, written), "... it is not kept");
  }
  Check(Files().empty(), "... and nothing is left");
  const std::string whole(static_cast<size_t>(room), 'x');
  Check(WriteOutput("a.bt", room, whole), "the room itself is not refused, and is written");
  Check(Contents("a.bt") == whole && Files().size() == 1, "... whole, and alone");
  DeleteFileA("a.bt");
}

}  // namespace

int main(int argc, char** argv) {
  SysInit();
  if (!Files().empty()) {
    std::printf("run it in an empty folder\n");
    return 2;
  }
  if (argc > 1 && std::strcmp(argv[1], "exact") == 0) {
    AtTheExactRoom();
  } else {
    BeyondAnyDisk();
  }
  return failures == 0 ? 0 : 1;
}
