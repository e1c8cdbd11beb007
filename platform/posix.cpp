// Linux: the POSIX calls, and Linux's own where they serve better (O_PATH,
// statx, syncfs, sync_file_range, /proc/self/fd for the extended attributes
// of a descriptor).
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <linux/capability.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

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

// An output from SysOpenOutput to SysCloseOutput, made by the one and
// reached through its handle by the others. A regular file (or a new one)
// is written under a temporary name beside its final target and put in
// place by Commit once whole; anything else (a device, a FIFO) is written
// directly.
struct Replacement {
  int fd = -1;                  // what is written: the temporary file, or the output itself
  int folder = -1;              // the final target's directory, for a temporary file
  bool folderReadable = false;  // open for reading, not only O_PATH: its fsync writes the rename
  bool temporary = false;
  char temporaryName[NAME_MAX + 1] = {};
  std::string name;      // the final target's name in folder
  uint64_t written = 0;  // bytes handed to the system so far
};

Replacement* Of(intptr_t handle) { return reinterpret_cast<Replacement*>(handle); }

// A signal that ends the run removes the temporary file while it is there
// under its name: temporaryThere points at its output then (set and cleared
// with the stop signals held), and is null otherwise. A handler is given no
// handle, so this is the one part of an output that the whole process sees.
// The handler also puts back the terminal as it was before the key wait
// changed it. It uses both without allocating.
std::atomic<const Replacement*> temporaryThere{nullptr};
static_assert(std::atomic<const Replacement*>::is_always_lock_free, "read by a signal handler");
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

// The run ends here whatever these calls return: there is nothing else to
// try, and no one to tell.
void StopBySignal(int signalNumber) {
  if (const Replacement* there = temporaryThere.load()) unlinkat(there->folder, there->temporaryName, 0);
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
      sigaction(stop, &action, nullptr);  // fails only for a signal no handler may catch
    }
  }
}

// Holds the stop signals back while the temporary file is made or put in
// place, so that the handler sees it either there under its name or gone.
// (sigprocmask fails only for an unknown "how", which these never give.)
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
// Without /dev/null to open it stays closed: nothing better can be done.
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

// The permission bits that open() leaves out of a new file.
mode_t creationMask = 022;

// The kernel follows at most this many symbolic links on one path.
constexpr int kMaxLinks = 40;

// The kernel's rules for shared directories, kept whatever the system is
// set to: in a sticky directory that everyone may write to, such as /tmp,
// anyone could have put a file under any name, so only one that belongs to
// the user or to the directory's owner is taken as it is. A link of anyone
// else's there is not followed (Linux's fs.protected_symlinks): it could
// point at a file of the user's. A file of anyone else's there is neither
// written to nor replaced (fs.protected_fifos and fs.protected_regular,
// which refuse an open that may create a file when it finds one): a FIFO
// would hand the output to whoever reads it, and a replaced file would give
// the new text that file's owner and permissions.
bool Trusted(int folder, const struct stat& file) {
  struct stat directory;
  if (fstat(folder, &directory) != 0) return false;
  const bool shared = (directory.st_mode & S_ISVTX) != 0 && (directory.st_mode & S_IWOTH) != 0;
  return !shared || file.st_uid == geteuid() || file.st_uid == directory.st_uid;
}

// Where writing to path lands: the directory that holds its final target,
// open, the target's name there, and what it is now (if anything).
struct Place {
  int folder = -1;
  bool folderReadable = false;
  std::string name;
  bool exists = false;
  struct stat existing = {};
};

// The names of a path, the first at the back, as the walk takes them. A
// path that ends in '/' names a directory: "." after its last name makes
// the walk ask for one.
void PushNames(const std::string& path, std::vector<std::string>* names) {
  if (!path.empty() && path.back() == '/') names->push_back(".");
  size_t end = path.size();
  while (end > 0) {
    const size_t slash = path.rfind('/', end - 1);
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    if (end > start) names->push_back(path.substr(start, end - start));
    if (slash == std::string::npos) break;
    end = slash;
  }
}

// Replaces *folder with next.
void MoveTo(int* folder, int next) {
  close(*folder);  // an O_PATH descriptor: nothing to write back, nothing to report
  *folder = next;
}

// Walks path one name at a time from the working directory (or the root),
// as the kernel would, with every symbolic link on the way held to Trusted,
// not only the last (the kernel holds them all to its rule only when
// fs.protected_symlinks is set): a link another user put in /tmp leads
// nowhere, whether it names the output or a directory above it. At most
// kMaxLinks links in all; a loop, too long a chain or a refused link gives
// false. Each directory is opened O_PATH and O_NOFOLLOW, and a link is read
// through its own descriptor, so that what is checked is what is followed.
bool WalkTo(const std::string& path, Place* place) {
  std::vector<std::string> names;
  PushNames(path, &names);
  int folder = open(path.starts_with('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (int links = 0; folder >= 0 && !names.empty();) {
    const std::string name = names.back();
    names.pop_back();
    const bool last = names.empty();
    // O_DIRECTORY: a directory on the way is an automount point's too.
    int next = last ? -1 : openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next >= 0) {
      MoveTo(&folder, next);
      continue;
    }
    if (!last && errno != ENOTDIR) break;
    next = openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      if (!last || errno != ENOENT) break;
      place->folder = folder;
      place->name = name;
      return true;
    }
    struct stat info;
    const bool known = fstat(next, &info) == 0;
    if (!known || !S_ISLNK(info.st_mode)) {
      close(next);                 // O_PATH: nothing to report
      if (!known || !last) break;  // no directory where the path goes on
      place->folder = folder;
      place->name = name;
      place->exists = true;
      place->existing = info;
      return true;
    }
    char target[PATH_MAX];
    const bool followed = ++links <= kMaxLinks && Trusted(folder, info);
    const ssize_t length = followed ? readlinkat(next, "", target, sizeof target) : -1;
    close(next);  // O_PATH: nothing to report
    if (length <= 0 || static_cast<size_t>(length) == sizeof target) break;
    const std::string linkTarget(target, static_cast<size_t>(length));
    PushNames(linkTarget, &names);
    if (linkTarget.starts_with('/')) MoveTo(&folder, open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  if (folder >= 0) close(folder);  // O_PATH: nothing to report
  return false;
}

// Where writing to path lands, its directory open for reading where the
// user may read it, so that the rename can be made durable with an fsync;
// one that may be written but not read (a drop box) stays open O_PATH.
bool FindPlace(const char* path, Place* place) {
  if (!WalkTo(path, place)) return false;
  const int readable = openat(place->folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (readable < 0 && errno != EACCES) {
    close(place->folder);  // O_PATH: nothing to report
    return false;
  }
  if (readable >= 0) MoveTo(&place->folder, readable);
  place->folderReadable = readable >= 0;
  return true;
}

// Whether the file named in folder ("": folder itself) is append-only or
// immutable, as chattr +a and +i make it, where its file system tells. No
// file could be renamed or removed in such a directory, nor over such a
// file: a temporary file made there would stay whole-size for good. Where
// it can't be asked, the calls that follow find out.
bool Unchangeable(int folder, const char* name) {
  struct statx info;
  if (statx(folder, name, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, 0, &info) != 0) return false;
  return (info.stx_attributes & info.stx_attributes_mask & (STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE)) != 0;
}

// File systems that take room for every byte written: a compressing one
// (Btrfs, ZFS, ...) may fit a large output of tabs in little room, and the
// room a network or FUSE file system reports may be anyone's guess; there
// an output is never refused for want of room.
bool TakesRoomForEveryByte(const struct statfs& system) {
  switch (static_cast<unsigned long>(system.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // XFS
    case 0x01021994:  // tmpfs
    case 0x4D44:      // FAT
    case 0x2011BAB0:  // exFAT
      return true;
    default:
      return false;
  }
}

// Whether the process may use the blocks a file system keeps back for root
// (ext4's reserve): as root, or with CAP_SYS_RESOURCE.
bool MayUseRootsReserve() {
  if (geteuid() == 0) return true;
  struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  struct __user_cap_data_struct data[2] = {};
  return syscall(SYS_capget, &header, data) == 0 && (data[0].effective & (1u << CAP_SYS_RESOURCE)) != 0;
}

// Whether leastBytes can fit in the room that the file system of folder
// offers this process now (MayFitInRoom: a little more than its free blocks
// may). Never false for an output that would fit: true where that can't be
// told.
bool MayFit(int folder, uint64_t leastBytes) {
  struct statfs system;
  if (leastBytes == 0 || fstatfs(folder, &system) != 0 || !TakesRoomForEveryByte(system)) return true;
  const uint64_t unit = static_cast<uint64_t>(system.f_frsize != 0 ? system.f_frsize : system.f_bsize);
  const uint64_t blocks = static_cast<uint64_t>(MayUseRootsReserve() ? system.f_bfree : system.f_bavail);
  uint64_t room;
  return __builtin_mul_overflow(blocks, unit, &room) || MayFitInRoom(leastBytes, room, unit);
}

// Makes a new file beside the output, named after it ("a.bs" gives
// "a.bs.Xy12ab.tmp"), that no other run shares. It is made private (0600,
// whatever the umask, and a default ACL of the directory narrowed to that)
// and gets what the replaced file had only once it is whole, so that no one
// reads it on the way who could not read the old one.
bool OpenTemporary(const Place& place, Replacement* output) {
  const std::string stem = place.name.substr(0, NAME_MAX - 20);  // room for the suffix
  SignalsHeld held;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temporary = stem + TemporarySuffix();
    int fd = openat(place.folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return false;
    output->fd = fd;
    output->folder = place.folder;
    output->folderReadable = place.folderReadable;
    output->temporary = true;
    std::memcpy(output->temporaryName, temporary.c_str(), temporary.size() + 1);
    output->name = place.name;
    temporaryThere = output;
    return true;
  }
  return false;
}

// Opens the device or FIFO that place names now, and only the one that was
// looked at there: a file put in its place meanwhile is refused.
bool OpenDirectly(const Place& place, Replacement* output) {
  // O_NONBLOCK: a FIFO without a reader fails at once instead of hanging.
  int fd = openat(place.folder, place.name.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat opened;
  if (fstat(fd, &opened) != 0 || opened.st_dev != place.existing.st_dev || opened.st_ino != place.existing.st_ino) {
    close(fd);  // nothing written: nothing to report
    return false;
  }
  // Blocking again for the writes; should that fail, WriteAll waits for a
  // non-blocking descriptor itself.
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  output->fd = fd;
  output->name = place.name;
  return true;
}

// Removes the temporary file, if it is still there. When that fails (an I/O
// error), nothing is left to try: the run reports the output failed either
// way.
void RemoveTemporary(const Replacement& output) {
  SignalsHeld held;
  if (temporaryThere.load() != &output) return;
  unlinkat(output.folder, output.temporaryName, 0);
  temporaryThere = nullptr;
}

// ---- What a replaced file had -------------------------------------------------

constexpr char kAccessAcl[] = "system.posix_acl_access";
constexpr char kDefaultAcl[] = "system.posix_acl_default";

// The C library reads extended attributes by path only; this one names the
// file open as fd, also one opened just to be looked at (O_PATH).
std::string PathOfDescriptor(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// A variable-sized answer of the kernel into *bytes: get(nullptr, 0) says
// its size, get(data, size) gives it, and ERANGE means it grew in between,
// so it is asked again. 0, whenUnsupported where the file system keeps no
// such thing (ENOTSUP), or the error.
template <typename Get>
int ReadSized(std::string* bytes, int whenUnsupported, Get get) {
  for (;;) {
    const ssize_t size = get(nullptr, 0);
    if (size < 0) return errno == ENOTSUP ? whenUnsupported : errno;
    bytes->assign(static_cast<size_t>(size), '\0');
    const ssize_t got = get(bytes->data(), bytes->size());
    if (got >= 0) {
      bytes->resize(static_cast<size_t>(got));
      return 0;
    }
    if (errno != ERANGE) return errno;
  }
}

// An extended attribute's value into *value: 0, ENODATA where the file has
// none (or its file system keeps none), or the error.
int ReadAttribute(const std::string& path, const char* name, std::string* value) {
  return ReadSized(value, ENODATA,
                   [&](char* data, size_t size) { return getxattr(path.c_str(), name, data, size); });
}

// The names of the extended attributes of the file at path, each ended by
// 0x00: 0 (none where the file system keeps none) or the error.
int ListAttributes(const std::string& path, std::string* names) {
  return ReadSized(names, 0, [&](char* data, size_t size) { return listxattr(path.c_str(), data, size); });
}

// Attributes that this user may not set on any file at all are left out, as
// cp --preserve=all leaves them out: trusted.* for a user who is not root
// (EPERM), a security label the system's policy keeps to itself (EACCES,
// EPERM), a name the file system takes from no one (ENOTSUP). No state of
// the disk would let the new file have them. Any other failure (a full disk,
// a quota, an I/O error) fails the run, since the new file would lose what
// the old one has.
bool MayNotSetAtAll(int error) { return error == EPERM || error == EACCES || error == ENOTSUP; }

// Copies the extended attributes of the file open as from (user ones, a
// security label, ...) to the temporary file: 0 or the error. The access
// ACL is not among them: it goes on last (CopyFrom).
int CopyAttributes(int from, const Replacement& output) {
  const std::string path = PathOfDescriptor(from);
  std::string names;
  int error = ListAttributes(path, &names);
  for (size_t at = 0; error == 0 && at < names.size(); at += std::strlen(names.c_str() + at) + 1) {
    const char* name = names.c_str() + at;
    std::string value;
    if (std::strcmp(name, kAccessAcl) == 0) continue;
    error = ReadAttribute(path, name, &value);
    if (error == ENODATA) error = 0;  // removed since it was listed
    else if (error == 0 && fsetxattr(output.fd, name, value.data(), value.size(), 0) != 0) {
      error = MayNotSetAtAll(errno) ? 0 : errno;
    }
  }
  return error;
}

// The replaced file's owner and group, each where the system allows: a user
// other than root can't give the file away, but keeps the group when a
// member of it (so a failed fchown is no error). The permission bits to
// give then: the set-user-ID and set-group-ID bits only with the owner and
// group they were set for.
mode_t KeepOwner(const struct stat& replaced, const Replacement& output) {
  mode_t mode = replaced.st_mode & 07777;
  if (fchown(output.fd, replaced.st_uid, replaced.st_gid) == 0) return mode;
  mode &= static_cast<mode_t>(~S_ISUID);
  if (fchown(output.fd, static_cast<uid_t>(-1), replaced.st_gid) != 0) mode &= static_cast<mode_t>(~S_ISGID);
  return mode;
}

// Gives the temporary file what the file open as from has now: extended
// attributes, owner and group, permission bits, then the access ACL, in
// that order: the attributes while the file is still this user's and
// writable, the ACL after the mode, which would otherwise narrow its mask.
// An ACL that can't be copied fails the run whatever the reason: without it
// the mode's group bits are the ACL's mask, which may let the group read
// what only named users could. 0 or the error.
int CopyFrom(int from, const struct stat& replaced, const Replacement& output) {
  int error = CopyAttributes(from, output);
  if (error == 0 && fchmod(output.fd, KeepOwner(replaced, output)) != 0) error = errno;
  std::string acl;
  if (error == 0) error = ReadAttribute(PathOfDescriptor(from), kAccessAcl, &acl);
  if (error == 0 && fsetxattr(output.fd, kAccessAcl, acl.data(), acl.size(), 0) != 0) error = errno;
  return error == ENODATA ? 0 : error;
}

// A new output gets what open() gives a new file: 0666 less the umask or,
// in a directory with a default ACL, that ACL narrowed to 0666 as the kernel
// narrows it (the owner's, the mask's, or without a mask the group's, and
// the others' entries). The ACL's form: a 4-byte version, then 8 bytes per
// entry: tag, permissions (16 bits each) and a 32-bit id. 0 or the error.
int MakeLikeANewFile(const Replacement& output) {
  constexpr uint16_t kOwner = 0x01, kGroup = 0x04, kMask = 0x10, kOthers = 0x20;
  std::string acl;
  const int error = ReadAttribute(PathOfDescriptor(output.folder), kDefaultAcl, &acl);
  if (error == ENODATA) return fchmod(output.fd, 0666 & ~creationMask) == 0 ? 0 : errno;
  if (error != 0) return error;
  if (acl.size() <= 4 || (acl.size() - 4) % 8 != 0) return EINVAL;  // not as the kernel stores one
  bool hasMask = false;
  for (size_t at = 4; at < acl.size(); at += 8) {
    uint16_t tag;
    std::memcpy(&tag, &acl[at], 2);
    hasMask = hasMask || tag == kMask;
  }
  for (size_t at = 4; at < acl.size(); at += 8) {
    uint16_t tag, permissions;
    std::memcpy(&tag, &acl[at], 2);
    std::memcpy(&permissions, &acl[at + 2], 2);
    if (tag == kOwner || tag == kOthers || tag == (hasMask ? kMask : kGroup)) permissions &= 06;
    std::memcpy(&acl[at + 2], &permissions, 2);
  }
  return fsetxattr(output.fd, kAccessAcl, acl.data(), acl.size(), 0) == 0 ? 0 : errno;
}

// Gives the whole temporary file what the file it replaces has now, or with
// none (or something other than a regular file there now) what a new file
// gets. A file that another user has put under the output's name in a
// shared directory since the output was opened is not replaced (Trusted).
// 0 or the error.
int KeepWhatItHad(const Replacement& output) {
  const int replaced = openat(output.folder, output.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (replaced < 0) return errno == ENOENT ? MakeLikeANewFile(output) : errno;
  struct stat old;
  int error = fstat(replaced, &old) != 0 ? errno : 0;
  if (error == 0 && !Trusted(output.folder, old)) error = EACCES;
  if (error == 0) error = S_ISREG(old.st_mode) ? CopyFrom(replaced, old, output) : MakeLikeANewFile(output);
  close(replaced);  // O_PATH: nothing to report
  return error;
}

// ---- Putting it in place --------------------------------------------------------

// Renames the temporary file over the output, with the stop signals held so
// that the handler sees it under one name or the other. 0 or the error.
int PutInPlace(const Replacement& output) {
  SignalsHeld held;
  if (renameat(output.folder, output.temporaryName, output.folder, output.name.c_str()) != 0) return errno;
  temporaryThere = nullptr;
  return 0;
}

// Writes the directory's changed entry to the disk. fsync of the directory
// where it could be opened for reading; otherwise (a drop box, writable but
// not readable, open O_PATH only, which fsync refuses) syncfs on the new
// file's own descriptor, still open: it writes what the whole file system
// holds back, the entry among it. 0 or the error.
int MakeRenameDurable(const Replacement& output) {
  const int result = output.folderReadable ? fsync(output.folder) : syncfs(output.fd);
  return result == 0 ? 0 : errno;
}

// Puts the whole temporary file in place of the output: it gets what the
// old file had, its data reaches the disk, it takes the output's name, and
// that name reaches the disk too, so that a crash or a power cut after a
// run that reported success finds the new file in place, and one before
// the rename the old one. Every step's failure is the run's (as git takes a
// failed fsync): 0 or the error of the first step that failed. After the
// rename the new file stays in place, but the run can't say it is durable.
int Commit(const Replacement& output) {
  int error = KeepWhatItHad(output);
  if (error == 0 && fdatasync(output.fd) != 0) error = errno;
  if (error == 0) error = PutInPlace(output);
  if (error == 0) error = MakeRenameDurable(output);
  return error;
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

// Another user's file in a shared directory is refused (Trusted), whatever
// it is. A regular output (or a new one) is refused before anything is
// written where the temporary file could not be put in place or removed
// (an append-only or immutable directory or output), and where leastBytes
// can't fit in the room left.
bool SysOpenOutput(const char* path, uint64_t leastBytes, intptr_t* handle) {
  Place place;
  if (!FindPlace(path, &place)) return false;
  Replacement* output = new (std::nothrow) Replacement;
  bool opened = false;
  if (output == nullptr || (place.exists && IsTheInput(place.existing))) {
    // never written
  } else if (place.exists && !Trusted(place.folder, place.existing)) {
    // another user's, put where anyone may put a file
  } else if (place.exists && !S_ISREG(place.existing.st_mode)) {
    opened = OpenDirectly(place, output);  // a directory fails here
  } else if (place.exists && faccessat(place.folder, place.name.c_str(), W_OK, 0) != 0) {
    // a write-protected output stays as it is
  } else if (Unchangeable(place.folder, "") || (place.exists && Unchangeable(place.folder, place.name.c_str()))) {
    // nothing could be put in place there
  } else if (MayFit(place.folder, leastBytes)) {
    opened = OpenTemporary(place, output);
  }
  // A directory descriptor: nothing to write back, nothing to report.
  if (!opened || !output->temporary) close(place.folder);
  if (!opened) {
    delete output;
    return false;
  }
  *handle = reinterpret_cast<intptr_t>(output);
  return true;
}

bool SysWriteOutput(intptr_t handle, const char* bytes, size_t count) {
  Replacement* output = Of(handle);
  if (!WriteAll(output->fd, bytes, count)) return false;
  // Starts writing the piece back to the disk now, so that the wait for the
  // whole file at the end (fdatasync in Commit) is short. Only a request:
  // a failure to write back comes back from that fdatasync.
  if (output->temporary) {
    sync_file_range(output->fd, static_cast<off_t>(output->written), static_cast<off_t>(count), SYNC_FILE_RANGE_WRITE);
  }
  output->written += count;
  return true;
}

bool SysCloseOutput(intptr_t handle, bool keep) {
  Replacement* output = Of(handle);
  int error = keep ? 0 : ECANCELED;
  if (error == 0 && output->temporary) error = Commit(*output);
  // A file system that writes late (NFS) may report a failed write here.
  if (close(output->fd) != 0 && error == 0) error = errno;
  if (output->temporary) {
    RemoveTemporary(*output);  // unless it was put in place
    close(output->folder);     // a directory descriptor: nothing to write back, nothing to report
  }
  delete output;
  return error == 0;
}

// A message that can't be written has nowhere else to go.
void SysWriteConsole(const char* bytes, size_t count) { WriteAll(STDOUT_FILENO, bytes, count); }

bool SysConsoleIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

bool SysConsoleDiscards() {
  struct stat out, null;
  return fstat(STDOUT_FILENO, &out) == 0 && S_ISCHR(out.st_mode) && stat("/dev/null", &null) == 0 &&
         S_ISCHR(null.st_mode) && out.st_rdev == null.st_rdev;
}

// A terminal that can't be set to single keys waits for a whole line.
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

bool SysClockNow(int64_t* now) {
  struct timespec clock;
  if (clock_gettime(CLOCK_REALTIME, &clock) != 0) return false;
  *now = Nanoseconds(clock);
  return true;
}

bool SysStampIsRecent(const InputStamp& stamp, int64_t now) {
  const int64_t recently = now - int64_t{2} * 1000000000;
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
  if (errno == EAGAIN) return WritersOut::kBeingWritten;  // open for writing, by another program or this one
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

void SysCloseInput(intptr_t handle) { close(Fd(handle)); }  // only read: nothing to report

void SysCommandLine(int*, char***) {}  // the arguments stay the bytes they are

uint64_t RandomSeed() {
  uint64_t bits;
  if (getentropy(&bits, sizeof bits) == 0) return bits;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return uint64_t(getpid()) << 32 ^ uint64_t(now.tv_sec) << 20 ^ uint64_t(now.tv_nsec);
}

// Linux's transparent huge pages, for the whole pages of the block. Only
// advice: the block works alike without.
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
