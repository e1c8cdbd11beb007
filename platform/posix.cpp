// Linux and other POSIX systems.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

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

// ---- What a stop by a signal must undo ------------------------------------

// The output being written under a temporary name, and the terminal as it
// was before the key wait changed it: a signal that ends the run removes the
// one and puts back the other. Both are kept where the handler can use them
// without allocating.
char temporaryPath[PATH_MAX];
volatile sig_atomic_t temporaryExists = 0;
struct termios savedTerminal;
volatile sig_atomic_t terminalChanged = 0;

const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void StopBySignal(int signalNumber) {
  if (temporaryExists) unlink(temporaryPath);
  if (terminalChanged) tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
  // Ended by the same signal, so that the shell sees the interruption.
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

// Catches the stop signals that are not ignored: a run started in the
// background of a script keeps ignoring SIGINT, as the shell asked.
void CatchStopSignals() {
  struct sigaction action = {};
  action.sa_handler = StopBySignal;
  sigemptyset(&action.sa_mask);
  for (int stop : kStopSignals) sigaddset(&action.sa_mask, stop);
  for (int stop : kStopSignals) {
    struct sigaction before;
    if (sigaction(stop, nullptr, &before) == 0 && before.sa_handler != SIG_IGN) sigaction(stop, &action, nullptr);
  }
}

// Holds the stop signals back while the temporary file is made or put in
// place, so that the handler sees it either there under its name or gone.
struct SignalsHeld {
  sigset_t before;
  SignalsHeld() {
    sigset_t stops;
    sigemptyset(&stops);
    for (int stop : kStopSignals) sigaddset(&stops, stop);
    sigprocmask(SIG_BLOCK, &stops, &before);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &before, nullptr); }
};

// A descriptor of 0, 1 or 2 that was closed when the tool started would be
// the next file opened: an output file would then get the console's text.
void OpenClosedStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

// ---- The input --------------------------------------------------------------

// The file the run reads, which no output may replace.
struct FileIdentity {
  bool known = false;
  dev_t device = 0;
  ino_t inode = 0;
};
FileIdentity input;

bool IsTheInput(const struct stat& info) {
  return input.known && info.st_dev == input.device && info.st_ino == input.inode;
}

int64_t ModifiedNanoseconds(const struct stat& info) {
  return int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec;
}

// ---- Output files -----------------------------------------------------------

// The output being written. A regular file (or a new one) is written under a
// temporary name beside its final target and renamed over it once whole;
// anything else (a device, a FIFO) is written directly.
struct Output {
  int fd = -1;
  bool temporary = false;
  std::string target;
};
Output output;

// The file that writing to path would change: symbolic links followed to
// their final target, so that a link stays a link and its target is
// replaced. Empty when the links run in a loop.
std::string FinalTarget(const std::string& path) {
  std::string target = path;
  for (int hops = 0; hops < 40; ++hops) {
    char link[PATH_MAX];
    ssize_t length = readlink(target.c_str(), link, sizeof link);
    if (length < 0) return target;  // no link: the file itself, or no file yet
    std::string next(link, static_cast<size_t>(length));
    size_t slash = target.rfind('/');
    if (!next.starts_with('/') && slash != std::string::npos) next = target.substr(0, slash + 1) + next;
    target = next;
  }
  return {};
}

uint64_t Seed() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return uint64_t(getpid()) << 32 ^ uint64_t(now.tv_sec) << 20 ^ uint64_t(now.tv_nsec);
}

// Where the system allows: someone else's file that can't be given back
// becomes the writer's own, as any save makes it.
void KeepOwnerAndMode(int fd, const struct stat& replaced) {
  if (fchown(fd, replaced.st_uid, replaced.st_gid) != 0) {
    // kept as the writer's
  }
  fchmod(fd, replaced.st_mode & 07777);
}

// Makes a new file beside target, named after it ("a.bs" gives
// "a.bs.Xy12ab.tmp"), that no other run shares. A new output is made as
// open() makes files; a replaced one keeps its owner and permission bits
// where the system allows.
bool OpenTemporary(const std::string& target, const struct stat* replaced) {
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string name = target.substr(folder.size()).substr(0, 200);  // room for the suffix
  SignalsHeld held;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = folder + name + TemporarySuffix(Seed());
    if (path.size() >= sizeof temporaryPath) return false;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return false;
    std::memcpy(temporaryPath, path.c_str(), path.size() + 1);
    temporaryExists = 1;
    if (replaced != nullptr) KeepOwnerAndMode(fd, *replaced);
    output = {fd, true, target};
    return true;
  }
  return false;
}

bool OpenDirectly(const std::string& target) {
  // O_NONBLOCK: a FIFO without a reader fails at once instead of hanging.
  int fd = open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  output = {fd, false, target};
  return true;
}

}  // namespace

void SysInit() {
  OpenClosedStandardStreams();
  // A reader that goes away early must not kill the run: the exit status is
  // always 0, and a failed console write is simply dropped.
  signal(SIGPIPE, SIG_IGN);
  // A file-size limit makes a write fail, which the writer reports.
  signal(SIGXFSZ, SIG_IGN);
  CatchStopSignals();
}

bool SysOpenOutput(const char* path, intptr_t* handle) {
  const std::string target = FinalTarget(path);
  if (target.empty()) return false;
  struct stat existing;
  const bool exists = stat(target.c_str(), &existing) == 0;
  if (exists && IsTheInput(existing)) return false;
  bool opened;
  if (exists && !S_ISREG(existing.st_mode)) {
    opened = OpenDirectly(target);  // a directory fails here
  } else if (exists && access(target.c_str(), W_OK) != 0) {
    opened = false;  // a write-protected output stays as it is
  } else {
    opened = OpenTemporary(target, exists ? &existing : nullptr);
  }
  *handle = output.fd;
  return opened;
}

bool SysWriteOutput(intptr_t handle, const char* bytes, size_t count) {
  return WriteAll(Fd(handle), bytes, count);
}

bool SysCloseOutput(intptr_t handle, bool keep) {
  bool kept = close(Fd(handle)) == 0 && keep;
  if (output.temporary) {
    SignalsHeld held;
    if (kept) kept = rename(temporaryPath, output.target.c_str()) == 0;
    if (!kept) unlink(temporaryPath);
    temporaryExists = 0;
  }
  output = {};
  return kept;
}

void SysWriteConsole(const char* bytes, size_t count) { WriteAll(STDOUT_FILENO, bytes, count); }

bool SysConsoleIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

void SysWaitForKey() {
  if (isatty(STDIN_FILENO) != 1) return;
  static const char kPrompt[] = "Press any key to continue . . . ";
  WriteAll(STDOUT_FILENO, kPrompt, sizeof kPrompt - 1);
  if (tcgetattr(STDIN_FILENO, &savedTerminal) == 0) {
    struct termios single = savedTerminal;
    single.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    single.c_cc[VMIN] = 1;
    single.c_cc[VTIME] = 0;
    terminalChanged = 1;
    tcsetattr(STDIN_FILENO, TCSANOW, &single);
  }
  char key;
  while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
  }
  if (terminalChanged) tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
  terminalChanged = 0;
  WriteAll(STDOUT_FILENO, "\n", 1);
}

ReadResult SysOpenInput(const char* path, intptr_t* handle, InputStamp* stamp) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is then
  // refused below like every other file that is not a regular one.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return ReadResult::CantOpen;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return ReadResult::CantOpen;
  }
  input = {true, info.st_dev, info.st_ino};
  *handle = fd;
  *stamp = {static_cast<uint64_t>(info.st_size), ModifiedNanoseconds(info)};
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

bool SysInputStamp(intptr_t handle, InputStamp* stamp) {
  struct stat info;
  if (fstat(Fd(handle), &info) != 0) return false;
  *stamp = {static_cast<uint64_t>(info.st_size), ModifiedNanoseconds(info)};
  return true;
}

void SysCloseInput(intptr_t handle) { close(Fd(handle)); }

uint64_t RandomSeed() {
  uint64_t bits;
  if (getentropy(&bits, sizeof bits) == 0) return bits;
  return Seed();
}

// Linux's transparent huge pages, for the whole pages of the block.
void AdviseRandomReads(void* block, size_t bytes) {
#ifdef MADV_HUGEPAGE
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t from = (reinterpret_cast<uintptr_t>(block) + page - 1) / page * page;
  const uintptr_t to = (reinterpret_cast<uintptr_t>(block) + bytes) / page * page;
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)block;
  (void)bytes;
#endif
}
