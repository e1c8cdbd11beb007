// Linux and other POSIX systems.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/system_io.h"

namespace {

bool WriteAll(int fd, const char* bytes, size_t count) {
  while (count > 0) {
    ssize_t written = write(fd, bytes, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += written;
    count -= static_cast<size_t>(written);
  }
  return true;
}

int Fd(intptr_t handle) { return static_cast<int>(handle); }

// Drops what is left of the old file past the last byte written.
bool CutAtWritePosition(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0) return false;
  if (!S_ISREG(info.st_mode)) return true;
  off_t end = lseek(fd, 0, SEEK_CUR);
  return end >= 0 && (end == info.st_size || ftruncate(fd, end) == 0);
}

}  // namespace

void SysInit() {
  // A reader that goes away early must not kill the run: the exit status is
  // always 0, and a failed console write is simply dropped.
  signal(SIGPIPE, SIG_IGN);
}

// An output file that exists is written over from its start and cut at the
// end of the new bytes when it is closed, not truncated when it is opened:
// truncating first makes the file system free the old file's blocks and
// allocate new ones (ext4 also starts writing the file back at the close),
// which cost a decompile that rewrites its own 200 MB output a fifth of its
// time, waiting on the disk.
bool SysOpenOutput(const char* path, intptr_t* handle, bool* isRegularFile) {
  // O_NONBLOCK: a FIFO without a reader fails at once instead of hanging.
  int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return false;
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  struct stat info;
  *isRegularFile = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  *handle = fd;
  return true;
}

bool SysWriteOutput(intptr_t handle, const char* bytes, size_t count) {
  return WriteAll(Fd(handle), bytes, count);
}

bool SysCloseOutput(intptr_t handle) {
  const bool cut = CutAtWritePosition(Fd(handle));
  return close(Fd(handle)) == 0 && cut;
}

void SysRemoveOutput(const char* path) { unlink(path); }

void SysWriteConsole(const char* bytes, size_t count) { WriteAll(STDOUT_FILENO, bytes, count); }

bool SysConsoleIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

void SysWaitForKey() {
  if (isatty(STDIN_FILENO) != 1) return;
  static const char kPrompt[] = "Press any key to continue . . . ";
  WriteAll(STDOUT_FILENO, kPrompt, sizeof kPrompt - 1);
  struct termios saved;
  bool raw = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (raw) {
    struct termios single = saved;
    single.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    single.c_cc[VMIN] = 1;
    single.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &single);
  }
  char key;
  while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
  }
  if (raw) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  WriteAll(STDOUT_FILENO, "\n", 1);
}

ReadResult SysOpenInput(const char* path, intptr_t* handle, uint64_t* size) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is then
  // refused below like every other file that is not a regular one.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return ReadResult::CantOpen;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return ReadResult::CantOpen;
  }
  *handle = fd;
  *size = static_cast<uint64_t>(info.st_size);
  return ReadResult::Ok;
}

bool SysReadInput(intptr_t handle, void* into, size_t count) {
  char* at = static_cast<char*>(into);
  while (count > 0) {
    ssize_t got = read(Fd(handle), at, count);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;  // an error, or the file shrank under us
    at += got;
    count -= static_cast<size_t>(got);
  }
  return true;
}

void SysCloseInput(intptr_t handle) { close(Fd(handle)); }
