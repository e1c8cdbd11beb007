// Linux: the POSIX calls, and Linux's own where they serve better (O_PATH,
// sync_file_range, /proc/self/fd for the extended attributes of a descriptor).
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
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

// Writes all of it: a short write goes on with the rest, and a descriptor
// that another program made non-blocking (a pipe or terminal it shares with
// the tool) is waited for until it takes more, rather than given up on.
bool WriteAll(int fd, const char* bytes, size_t count) {
  while (count > 0) {
    ssize_t written = write(fd, bytes, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
      struct pollfd ready = {fd, POLLOUT, 0};
      if (poll(&ready, 1, -1) < 0 && errno != EINTR) return false;
      continue;
    }
    bytes += written;
    count -= static_cast<size_t>(written);
  }
  return true;
}

int Fd(intptr_t handle) { return static_cast<int>(handle); }

// ---- What a stop by a signal must undo ------------------------------------

// The output being written under a temporary name (that name, in the
// directory open as temporaryFolder), and the terminal as it was before the
// key wait changed it: a signal that ends the run removes the one and puts
// back the other. Both are kept where the handler can use them without
// allocating.
char temporaryName[NAME_MAX + 1];
volatile sig_atomic_t temporaryFolder = -1;
struct termios savedTerminal;
volatile sig_atomic_t terminalChanged = 0;

// Every signal whose default action ends the process and that a handler may
// catch, but those that report a fault of the tool itself (SIGSEGV, SIGBUS,
// SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS). SIGPIPE stays ignored (see
// SysInit); SIGXFSZ too.
const int kStopSignals[] = {
    SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGVTALRM, SIGPROF, SIGUSR1, SIGUSR2, SIGXCPU,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

sigset_t StopSignals() {
  sigset_t stops;
  sigemptyset(&stops);
  for (int stop : kStopSignals) sigaddset(&stops, stop);
#ifdef SIGRTMIN
  for (int stop = SIGRTMIN; stop <= SIGRTMAX; ++stop) sigaddset(&stops, stop);
#endif
  return stops;
}

void StopBySignal(int signalNumber) {
  if (temporaryFolder >= 0) unlinkat(temporaryFolder, temporaryName, 0);
  if (terminalChanged) tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
  // Ended by the same signal, so that the shell sees the interruption.
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

// Catches the stop signals that still have their default action: a run
// started in the background of a script keeps ignoring SIGINT, as the shell
// asked, and a signal ignored by whoever started the tool stays ignored. (A
// signal can have a handler already only where the tool's code runs inside
// another program, such as the fuzzer, which times its inputs with SIGALRM:
// that handler stays too.)
void CatchStopSignals() {
  struct sigaction action = {};
  action.sa_handler = StopBySignal;
  action.sa_mask = StopSignals();
  for (int stop = 1; stop < NSIG; ++stop) {
    struct sigaction before;
    if (sigismember(&action.sa_mask, stop) == 1 && sigaction(stop, nullptr, &before) == 0 &&
        before.sa_handler == SIG_DFL) {
      sigaction(stop, &action, nullptr);
    }
  }
}

// Holds the stop signals back while the temporary file is made or put in
// place, so that the handler sees it either there under its name or gone.
struct SignalsHeld {
  sigset_t before;
  SignalsHeld() {
    const sigset_t stops = StopSignals();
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

int64_t Nanoseconds(const struct timespec& time) { return int64_t{time.tv_sec} * 1000000000 + time.tv_nsec; }

InputStamp StampOf(const struct stat& info) {
  return {static_cast<uint64_t>(info.st_size), Nanoseconds(info.st_mtim), Nanoseconds(info.st_ctim)};
}

// ---- Output files -----------------------------------------------------------

// The output being written. A regular file (or a new one) is written under a
// temporary name beside its final target, in the directory open as folder,
// and renamed over it once whole; anything else (a device, a FIFO) is
// written directly.
struct Output {
  int fd = -1;
  int folder = -1;
  bool temporary = false;
  std::string name;      // the output's name in folder
  uint64_t written = 0;  // bytes handed to the system so far
};
Output output;

// The permission bits that open() leaves out of a new file.
mode_t creationMask = 022;

// The kernel follows at most this many symbolic links on one path.
constexpr int kMaxLinks = 40;

// "a/b" gives the directory "a/" and the name "b"; "b" gives "." and "b".
void SplitPath(const std::string& path, std::string* folder, std::string* name) {
  const size_t slash = path.rfind('/');
  *folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  *name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// Open for reading where the directory allows it, so that the rename can be
// made durable with an fsync; one that may be written but not read is still
// a place for an output.
int OpenFolder(int at, const std::string& path) {
  int folder = openat(at, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0 && errno == EACCES) folder = openat(at, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return folder;
}

// The kernel's rule for links in shared directories (Linux's
// fs.protected_symlinks), kept whatever the system is set to: in a sticky
// directory that everyone may write to, such as /tmp, a link is followed
// only when it belongs to the user or to the directory's owner. Anyone could
// have put it there to point at a file of the user's.
bool MayFollow(int folder, const struct stat& link) {
  struct stat directory;
  if (fstat(folder, &directory) != 0) return false;
  const bool shared = (directory.st_mode & S_ISVTX) != 0 && (directory.st_mode & S_IWOTH) != 0;
  return !shared || link.st_uid == geteuid() || link.st_uid == directory.st_uid;
}

// Where writing to path lands: the directory that holds its final target,
// open, the target's name there, and what it is now (if anything). Symbolic
// links are followed as the kernel would follow them; a loop, too long a
// chain, or a link that MayFollow refuses gives false.
struct Place {
  int folder = -1;
  std::string name;
  bool exists = false;
  struct stat existing = {};
};

bool FindPlace(const char* path, Place* place) {
  std::string folderPath;
  SplitPath(path, &folderPath, &place->name);
  int folder = OpenFolder(AT_FDCWD, folderPath);
  for (int links = 0; folder >= 0 && !place->name.empty(); ++links) {
    place->exists = fstatat(folder, place->name.c_str(), &place->existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (!place->exists && errno != ENOENT) break;
    if (!place->exists || !S_ISLNK(place->existing.st_mode)) {
      place->folder = folder;
      return true;
    }
    if (links == kMaxLinks || !MayFollow(folder, place->existing)) break;
    char target[PATH_MAX];
    const ssize_t length = readlinkat(folder, place->name.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<size_t>(length) == sizeof target) break;
    SplitPath(std::string(target, static_cast<size_t>(length)), &folderPath, &place->name);
    const int next = OpenFolder(folder, folderPath);
    close(folder);
    folder = next;
  }
  if (folder >= 0) close(folder);
  return false;
}

// Makes a new file beside the output, named after it ("a.bs" gives
// "a.bs.Xy12ab.tmp"), that no other run shares. It is made private (0600,
// whatever the umask, and a default ACL of the directory narrowed to that)
// and gets what the replaced file had only once it is whole, so that no one
// reads it on the way who could not read the old one.
bool OpenTemporary(int folder, const std::string& name) {
  const std::string stem = name.substr(0, NAME_MAX - 20);  // room for the suffix
  SignalsHeld held;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temporary = stem + TemporarySuffix();
    int fd = openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return false;
    std::memcpy(temporaryName, temporary.c_str(), temporary.size() + 1);
    temporaryFolder = folder;
    output = {fd, folder, true, name, 0};
    return true;
  }
  return false;
}

bool OpenDirectly(int folder, const std::string& name) {
  // O_NONBLOCK: a FIFO without a reader fails at once instead of hanging.
  int fd = openat(folder, name.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return false;
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  output = {fd, -1, false, name, 0};
  return true;
}

// ---- What a replaced file had -------------------------------------------------

constexpr char kAccessAcl[] = "system.posix_acl_access";
constexpr char kDefaultAcl[] = "system.posix_acl_default";

// The C library reads extended attributes by path only; this one names the
// file open as fd, also one opened just to be looked at (O_PATH).
std::string PathOfDescriptor(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// An extended attribute's value; empty when there is none.
std::string Attribute(const std::string& path, const char* name) {
  for (;;) {
    const ssize_t size = getxattr(path.c_str(), name, nullptr, 0);
    if (size <= 0) return {};
    std::string value(static_cast<size_t>(size), '\0');
    const ssize_t got = getxattr(path.c_str(), name, value.data(), value.size());
    if (got >= 0) return value.substr(0, static_cast<size_t>(got));
    if (errno != ERANGE) return {};  // ERANGE: it grew in between
  }
}

// Copies the extended attributes of the file open as from (user ones, a
// security label, ...) to the one open as to, as cp --preserve=all does:
// each one the system lets this user set, the rest left out. The access ACL
// is not among them: it goes on last (KeepWhatItHad).
void CopyAttributes(int from, int to) {
  const std::string path = PathOfDescriptor(from);
  const ssize_t size = listxattr(path.c_str(), nullptr, 0);
  if (size <= 0) return;
  std::string names(static_cast<size_t>(size), '\0');
  const ssize_t got = listxattr(path.c_str(), names.data(), names.size());
  if (got <= 0) return;
  names.resize(static_cast<size_t>(got));
  for (size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1) {
    const char* name = names.c_str() + at;
    if (std::strcmp(name, kAccessAcl) == 0) continue;
    const std::string value = Attribute(path, name);
    fsetxattr(to, name, value.data(), value.size(), 0);
  }
}

// The replaced file's owner and group, each where the system allows: a user
// other than root can't give the file away, but keeps the group when a
// member of it. The permission bits to give then: the set-user-ID and
// set-group-ID bits only with the owner and group they were set for.
mode_t KeepOwner(int fd, const struct stat& replaced) {
  mode_t mode = replaced.st_mode & 07777;
  if (fchown(fd, replaced.st_uid, replaced.st_gid) == 0) return mode;
  mode &= static_cast<mode_t>(~S_ISUID);
  if (fchown(fd, static_cast<uid_t>(-1), replaced.st_gid) != 0) mode &= static_cast<mode_t>(~S_ISGID);
  return mode;
}

// A new output gets what open() gives a new file: 0666 less the umask or,
// in a directory with a default ACL, that ACL narrowed to 0666 as the kernel
// narrows it (the owner's, the mask's, or without a mask the group's, and
// the others' entries). The ACL's form: a 4-byte version, then 8 bytes per
// entry: tag, permissions (16 bits each) and a 32-bit id.
void MakeLikeANewFile(int fd, int folder) {
  constexpr uint16_t kOwner = 0x01, kGroup = 0x04, kMask = 0x10, kOthers = 0x20;
  std::string acl = Attribute(PathOfDescriptor(folder), kDefaultAcl);
  const bool wellFormed = acl.size() > 4 && (acl.size() - 4) % 8 == 0;
  bool hasMask = false;
  for (size_t at = 4; wellFormed && at < acl.size(); at += 8) {
    uint16_t tag;
    std::memcpy(&tag, &acl[at], 2);
    hasMask = hasMask || tag == kMask;
  }
  for (size_t at = 4; wellFormed && at < acl.size(); at += 8) {
    uint16_t tag, permissions;
    std::memcpy(&tag, &acl[at], 2);
    std::memcpy(&permissions, &acl[at + 2], 2);
    if (tag == kOwner || tag == kOthers || tag == (hasMask ? kMask : kGroup)) permissions &= 06;
    std::memcpy(&acl[at + 2], &permissions, 2);
  }
  if (!wellFormed || fsetxattr(fd, kAccessAcl, acl.data(), acl.size(), 0) != 0) fchmod(fd, 0666 & ~creationMask);
}

// Gives the whole temporary file what the file it replaces has now:
// extended attributes, owner and group, permission bits, then the access
// ACL, in that order: the attributes while the file is still this user's
// and writable, the ACL after the mode, which would otherwise narrow its
// mask. With no file to replace, what a new file gets.
void KeepWhatItHad(int fd) {
  const int replaced = openat(output.folder, output.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  struct stat old;
  if (replaced < 0 || fstat(replaced, &old) != 0 || !S_ISREG(old.st_mode)) {
    MakeLikeANewFile(fd, output.folder);
  } else {
    CopyAttributes(replaced, fd);
    fchmod(fd, KeepOwner(fd, old));
    const std::string acl = Attribute(PathOfDescriptor(replaced), kAccessAcl);
    if (!acl.empty()) fsetxattr(fd, kAccessAcl, acl.data(), acl.size(), 0);
  }
  if (replaced >= 0) close(replaced);
}

}  // namespace

void SysInit() {
  OpenClosedStandardStreams();
  // A reader that goes away early must not kill the run: the exit status is
  // always 0, and the run goes on to write its files. A write to a pipe
  // without a reader fails instead (EPIPE): on standard output the message is
  // lost, to an output that is a FIFO it is the usual failed write. Ignored
  // for the whole run, also when sent, so no SIGPIPE can end it halfway.
  signal(SIGPIPE, SIG_IGN);
  // A file-size limit makes a write fail, which the writer reports.
  signal(SIGXFSZ, SIG_IGN);
  creationMask = umask(0);
  umask(creationMask);
  CatchStopSignals();
}

bool SysOpenOutput(const char* path, uint64_t /*leastBytes*/, intptr_t* handle) {
  Place place;
  if (!FindPlace(path, &place)) return false;
  bool opened;
  if (place.exists && IsTheInput(place.existing)) {
    opened = false;
  } else if (place.exists && !S_ISREG(place.existing.st_mode)) {
    opened = OpenDirectly(place.folder, place.name);  // a directory fails here
  } else if (place.exists && faccessat(place.folder, place.name.c_str(), W_OK, 0) != 0) {
    opened = false;  // a write-protected output stays as it is
  } else {
    opened = OpenTemporary(place.folder, place.name);
  }
  if (!opened || !output.temporary) close(place.folder);
  *handle = output.fd;
  return opened;
}

bool SysWriteOutput(intptr_t handle, const char* bytes, size_t count) {
  if (!WriteAll(Fd(handle), bytes, count)) return false;
  // Starts writing the piece back to the disk now, so that the wait for the
  // whole file at the end (SysCloseOutput) is short.
  if (output.temporary) {
    sync_file_range(Fd(handle), static_cast<off_t>(output.written), static_cast<off_t>(count), SYNC_FILE_RANGE_WRITE);
  }
  output.written += count;
  return true;
}

// A whole temporary file gets what the old output had, reaches the disk, and
// only then takes the output's name; the directory then reaches the disk
// too, so that a crash or a power cut after a run that reported success
// finds the new file in place, and one before it the old one.
bool SysCloseOutput(intptr_t handle, bool keep) {
  const int fd = Fd(handle);
  bool kept = keep;
  if (output.temporary && kept) {
    KeepWhatItHad(fd);
    kept = fdatasync(fd) == 0;
  }
  kept = close(fd) == 0 && kept;
  if (output.temporary) {
    {
      SignalsHeld held;
      if (kept) kept = renameat(output.folder, temporaryName, output.folder, output.name.c_str()) == 0;
      if (!kept) unlinkat(output.folder, temporaryName, 0);
      temporaryFolder = -1;
    }
    if (kept) fsync(output.folder);
    close(output.folder);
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
  *stamp = StampOf(info);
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
  *stamp = StampOf(info);
  return true;
}

bool SysStampIsRecent(const InputStamp& stamp) {
  struct timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return true;
  const int64_t recently = Nanoseconds(now) - int64_t{2} * 1000000000;
  return stamp.modified > recently || stamp.changed > recently;
}

bool SysRewindInput(intptr_t handle) { return lseek(Fd(handle), 0, SEEK_SET) == 0; }

// A read lease: an open for writing then waits until the tool closes the
// file. The system announces such a wait with a signal, SIGIO unless told
// otherwise, which would end the run; SIGURG, whose default is to do
// nothing, is asked for instead. Leases are Linux's: elsewhere there is no
// guard.
WritersOut SysKeepWritersOut(intptr_t handle) {
#ifdef F_SETLEASE
  if (fcntl(Fd(handle), F_SETSIG, SIGURG) == 0 && fcntl(Fd(handle), F_SETLEASE, F_RDLCK) == 0) {
    return WritersOut::kKept;
  }
  if (errno == EAGAIN) return WritersOut::kBeingWritten;
#endif
  return WritersOut::kCantTell;
}

bool SysWritersStillOut(intptr_t handle) {
#ifdef F_GETLEASE
  return fcntl(Fd(handle), F_GETLEASE) == F_RDLCK;
#else
  return false;
#endif
}

void SysCloseInput(intptr_t handle) { close(Fd(handle)); }

void SysCommandLine(int*, char***) {}  // the arguments stay the bytes they are

uint64_t RandomSeed() {
  uint64_t bits;
  if (getentropy(&bits, sizeof bits) == 0) return bits;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return uint64_t(getpid()) << 32 ^ uint64_t(now.tv_sec) << 20 ^ uint64_t(now.tv_nsec);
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
