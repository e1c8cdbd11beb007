// How an output replaces the file before it on a POSIX system: where
// symbolic links lead (and where they are refused), what the new file keeps
// of the old one (owner, group, permission bits, ACL, extended attributes),
// output paths up to the system's limit, and what makes it durable (a power
// cut on an XFS image, the calls traced). Some cases set up files of other
// users or mount file system images and need root; they are skipped with a
// message otherwise. Not for the Windows program or the page.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "tests/e2e_cases.h"
#include "tests/tool_runner.h"

namespace fs = std::filesystem;

namespace {

const Bytes kScript = B({1}) + Entry(B({1, 2, 3, 4}), "x");
const std::string kTable = "// a.bt\r\n#define\t01020304\tx\r\n";
const std::string kNotes = "the victim's notes\n";
const std::string kCantExtract = CantExtract("a.bt");

class Replace : public ::testing::Test {
 protected:
  void SetUp() override {
    if (ToolIsWindowsBuild() || ToolIsBrowserPage()) GTEST_SKIP() << "POSIX files";
  }
};

bool IsRoot() { return geteuid() == 0; }

// ---- Symbolic links -----------------------------------------------------------

// Owners of the files the cases set up, none of them the tester.
constexpr unsigned kDirectoryOwner = 61001;
constexpr unsigned kStranger = 61002;
constexpr unsigned kSharedGroup = 61003;
constexpr unsigned kWriter = 61004;

struct LinkCase {
  const char* what;
  mode_t directoryMode;  // of the shared directory that holds the link
  unsigned linkOwner;    // 0: the tester
  bool followed;
};

// Where the link in the shared directory is on the output's way to
// victim/a.bt: the output itself, a directory the path names, or a
// directory that the target of the tester's own link names.
enum class LinkPlace { kOutput, kOnThePath, kInALinksTarget };

// Sets one of the kernel's fs.protected_* settings for the life of the
// object where it can, and puts the old value back.
struct ProtectedSetting {
  ProtectedSetting(const std::string& name, const std::string& value) : file("/proc/sys/fs/" + name) {
    std::ifstream(file) >> before;
    std::ofstream(file) << value << "\n";
    std::string now;
    std::ifstream(file) >> now;
    set = now == value;
  }
  ~ProtectedSetting() {
    if (!before.empty()) std::ofstream(file) << before << "\n";
  }
  ProtectedSetting(const ProtectedSetting&) = delete;
  ProtectedSetting& operator=(const ProtectedSetting&) = delete;
  std::string file;
  std::string before;
  bool set = false;
};

// A link in a shared directory that leads to victim/a.bt, and a.b beside
// it. In a sticky directory that everyone may write to, the kernel's rule
// (Linux's fs.protected_symlinks) holds for every link on the way, whatever
// the system is set to: a link is followed only when it belongs to the user
// or to the directory's owner. Run with the setting off, where it can be.
TEST_F(Replace, LinksFollowedOnlyWhereTheKernelWould) {
  if (!IsRoot()) GTEST_SKIP() << "needs root, to make a link of another user";
  const ProtectedSetting off("protected_symlinks", "0");
  const LinkCase cases[] = {
      {"another user's link in a sticky world-writable directory", 01777, kStranger, false},
      {"the directory owner's link there", 01777, kDirectoryOwner, true},
      {"the user's own link there", 01777, 0, true},
      {"another user's link in a world-writable directory without the sticky bit", 0777, kStranger, true},
      {"another user's link in a sticky directory only its owner may write to", 01755, kStranger, true},
  };
  const std::pair<LinkPlace, const char*> places[] = {{LinkPlace::kOutput, ", naming the output"},
                                                      {LinkPlace::kOnThePath, ", on the path"},
                                                      {LinkPlace::kInALinksTarget, ", in a link's target"}};
  for (const LinkCase& c : cases) {
    for (const auto& [where, placed] : places) {
      const std::string what = c.what + std::string(placed);
      // With the kernel's rule on, the input itself can't be read through the link.
      if (where == LinkPlace::kOnThePath && !off.set && !c.followed) continue;
      TempDir dir;
      const fs::path shared = dir.path / "shared";
      fs::create_directory(shared);
      WriteFileBytes(dir.path / "victim/a.bt", kNotes);
      std::string input = "a.b", link = "a.bt", table = kTable;
      if (where == LinkPlace::kOutput) {
        WriteFileBytes(shared / "a.b", kScript);
        fs::create_symlink("../victim/a.bt", shared / link);
      } else {
        link = "evil";
        fs::create_symlink("../victim", shared / link);
        if (where == LinkPlace::kOnThePath) {
          WriteFileBytes(dir.path / "victim/a.b", kScript);
          input = "evil/a.b";
          table = "// evil/a.bt" + kTable.substr(kTable.find('\r'));
        } else {
          WriteFileBytes(shared / "a.b", kScript);
          fs::create_symlink("evil/a.bt", shared / "a.bt");
        }
      }
      ASSERT_EQ(lchown((shared / link).c_str(), c.linkOwner, c.linkOwner), 0);
      ASSERT_EQ(chown(shared.c_str(), kDirectoryOwner, kDirectoryOwner), 0);
      ASSERT_EQ(chmod(shared.c_str(), c.directoryMode), 0);
      const auto before = FilesBelow(dir.path);
      ToolRun run = RunToolIn(shared, {"-e", input});
      EXPECT_EQ(AfterBanner(run.output), c.followed ? "" : CantExtract(input + "t")) << what;
      EXPECT_TRUE(fs::is_symlink(shared / link)) << what;
      EXPECT_EQ(ReadFileBytes(dir.path / "victim/a.bt"), c.followed ? table : kNotes) << what;
      EXPECT_EQ(FilesBelow(dir.path).size(), before.size()) << what << ": a temporary file is left";
    }
  }
}

// What another user may have put in a shared directory under the output's
// name. In a sticky directory that everyone may write to (as /tmp), the
// tool writes to no file there that belongs to neither the user nor the
// directory's owner, whatever the system's fs.protected_fifos and
// fs.protected_regular say: another user's FIFO would hand the victim's
// text to its reader, and another user's file, replaced, would give it
// that user's ownership and mode. The usual message, nothing read from the
// FIFO, every name as it was. The user's own FIFO, the directory owner's,
// or one in another directory is written directly, as any FIFO is; a socket
// can't be opened at all. Run with both settings off, where they can be.
enum class Kind { kFifo, kSocket, kRegular };

struct SharedFileCase {
  const char* what;
  Kind kind;
  mode_t directoryMode;  // of the shared directory that holds the file
  unsigned owner;        // 0: the tester
  bool written;
};

// Every name in dir (FIFOs and sockets too), with its kind and owner.
std::map<std::string, std::string> Entries(const fs::path& dir) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::directory_iterator(dir)) {
    struct stat info;
    if (lstat(entry.path().c_str(), &info) != 0) continue;
    entries[entry.path().filename().string()] =
        std::to_string(info.st_mode) + " " + std::to_string(info.st_uid) + " " + std::to_string(info.st_size);
  }
  return entries;
}

// Makes a socket file at path, as a server would, and leaves it there.
bool MakeSocket(const fs::path& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  if (fd < 0 || path.string().size() >= sizeof address.sun_path) return false;
  std::strcpy(address.sun_path, path.c_str());
  const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return bound;
}

// All that a reader of the FIFO open as fd (non-blocking) can read now.
std::string Drain(int fd) {
  std::string bytes;
  char piece[4096];
  for (ssize_t got; (got = read(fd, piece, sizeof piece)) > 0;) bytes.append(piece, static_cast<size_t>(got));
  return bytes;
}

TEST_F(Replace, OtherUsersFilesInSharedDirectoriesNotWritten) {
  if (!IsRoot()) GTEST_SKIP() << "needs root, to make files of other users";
  const ProtectedSetting fifosOff("protected_fifos", "0"), regularOff("protected_regular", "0");
  const SharedFileCase cases[] = {
      {"another user's FIFO in a sticky world-writable directory", Kind::kFifo, 01777, kStranger, false},
      {"the directory owner's FIFO there", Kind::kFifo, 01777, kDirectoryOwner, true},
      {"the user's own FIFO there", Kind::kFifo, 01777, 0, true},
      {"another user's FIFO in a world-writable directory without the sticky bit", Kind::kFifo, 0777, kStranger, true},
      {"another user's FIFO in a sticky directory only its owner may write to", Kind::kFifo, 01755, kStranger, true},
      {"another user's socket in a sticky world-writable directory", Kind::kSocket, 01777, kStranger, false},
      {"the user's own socket there", Kind::kSocket, 01777, 0, false},
      {"another user's socket in a directory without the sticky bit", Kind::kSocket, 0777, kStranger, false},
      {"another user's file in a sticky world-writable directory", Kind::kRegular, 01777, kStranger, false},
      {"the directory owner's file there", Kind::kRegular, 01777, kDirectoryOwner, true},
      {"another user's file in a world-writable directory without the sticky bit", Kind::kRegular, 0777, kStranger,
       true},
  };
  struct Option {
    std::string option, output, refused;
    ToolRun plainRun = {};  // what it prints and writes anywhere else
    std::string written = {};
  };
  Option options[] = {{"-e", "a.bt", kCantExtract}, {"-d", "a.bs", CantDecompile("a.bs")}};
  for (Option& o : options) {
    TempDir plain;
    WriteFileBytes(plain.path / "a.b", kScript);
    o.plainRun = RunToolIn(plain.path, {o.option, "a.b"});
    o.written = ReadFileBytes(plain.path / o.output);
    ASSERT_FALSE(o.written.empty());
  }
  for (const SharedFileCase& c : cases) {
    for (const Option& o : options) {
      const std::string& output = o.output;
      const std::string& expected = o.written;
      const std::string what = std::string(c.what) + ", " + o.option;
      TempDir dir;
      const fs::path shared = dir.path / "shared";
      WriteFileBytes(shared / "a.b", kScript);
      const fs::path named = shared / output;
      if (c.kind == Kind::kFifo) {
        ASSERT_EQ(mkfifo(named.c_str(), 0666), 0);
      } else if (c.kind == Kind::kSocket) {
        ASSERT_TRUE(MakeSocket(named));
      } else {
        WriteFileBytes(named, kNotes);
      }
      ASSERT_EQ(chmod(named.c_str(), 0666), 0);
      ASSERT_EQ(lchown(named.c_str(), c.owner, c.owner), 0);
      ASSERT_EQ(chown(shared.c_str(), kDirectoryOwner, kDirectoryOwner), 0);
      ASSERT_EQ(chmod(shared.c_str(), c.directoryMode), 0);
      // A reader waits at the FIFO, as an attacker's would.
      const int reader = c.kind == Kind::kFifo ? open(named.c_str(), O_RDONLY | O_NONBLOCK) : -1;
      ASSERT_TRUE(c.kind != Kind::kFifo || reader >= 0);
      auto before = Entries(shared);
      ToolRun run = RunToolIn(shared, {o.option, "a.b"});
      if (c.written) {
        EXPECT_EQ(run.output, o.plainRun.output) << what;
      } else {
        EXPECT_EQ(AfterBanner(run.output), o.refused) << what;
      }
      if (c.kind == Kind::kFifo) {
        EXPECT_EQ(Drain(reader), c.written ? expected : "") << what;
        close(reader);
      }
      auto after = Entries(shared);
      if (c.kind == Kind::kRegular) {
        EXPECT_EQ(ReadFileBytes(named), c.written ? expected : kNotes) << what;
        if (c.written) before.erase(output), after.erase(output);  // a new file, of another size
      }
      EXPECT_EQ(after, before) << what << ": a name changed, or a temporary file is left";
    }
  }
}

// The kernel follows at most 40 links on a path: a chain of 40 leads to its
// file, one of 41 or a loop is refused and left as it was.
TEST_F(Replace, LinkLoopAndOverlongChainRefused) {
  struct Chain {
    const char* what;
    int links;  // 0: a loop of two
    bool followed;
  };
  for (const Chain& c : {Chain{"a loop", 0, false}, Chain{"40 links", 40, true}, Chain{"41 links", 41, false}}) {
    TempDir dir;
    WriteFileBytes(dir.path / "a.b", kScript);
    if (c.links == 0) {
      fs::create_symlink("b", dir.path / "a.bt");
      fs::create_symlink("a.bt", dir.path / "b");
    } else {
      WriteFileBytes(dir.path / "end", kNotes);
      MakeLinkChain(dir.path, "a.bt", c.links, "end");
    }
    const auto before = FilesBelow(dir.path);
    ToolRun run = RunToolIn(dir.path, {"-e", "a.b"});
    EXPECT_EQ(AfterBanner(run.output), c.followed ? "" : kCantExtract) << c.what;
    auto expected = before;
    if (c.followed) expected["end"] = kTable;
    EXPECT_EQ(FilesBelow(dir.path), expected) << c.what;
    EXPECT_TRUE(fs::is_symlink(dir.path / "a.bt")) << c.what;
  }
}

// ---- What a replaced file keeps -------------------------------------------------

// Every extended attribute of a file (the ACL among them), by name.
std::map<std::string, std::string> Attributes(const fs::path& path) {
  std::map<std::string, std::string> attributes;
  char names[4096];
  const ssize_t size = llistxattr(path.c_str(), names, sizeof names);
  for (ssize_t at = 0; at < size; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
    char value[4096];
    const ssize_t length = lgetxattr(path.c_str(), names + at, value, sizeof value);
    attributes[names + at] = length < 0 ? "<unreadable>" : std::string(value, static_cast<size_t>(length));
  }
  return attributes;
}

// An ACL as the kernel stores it: a version, then tag, permissions and id
// per entry.
std::string Acl(std::initializer_list<std::tuple<uint16_t, uint16_t, uint32_t>> entries) {
  std::string acl(4, '\0');
  const uint32_t version = 2;
  std::memcpy(acl.data(), &version, 4);
  for (const auto& [tag, permissions, id] : entries) {
    char entry[8];
    std::memcpy(entry, &tag, 2);
    std::memcpy(entry + 2, &permissions, 2);
    std::memcpy(entry + 4, &id, 4);
    acl.append(entry, 8);
  }
  return acl;
}

constexpr uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20;
constexpr uint32_t kNoId = 0xFFFFFFFF;

// user:61002:rw-, group::r--, mask::rw-, other::---; and a user attribute.
// The replaced file's mode then shows the mask as its group bits (0660).
TEST_F(Replace, OutputKeepsItsAclAndExtendedAttributes) {
  if (ToolIsNpmPackage()) GTEST_SKIP() << "Node.js can neither read nor set ACLs and extended attributes (npm/README.md)";
  TempDir dir;
  WriteFileBytes(dir.path / "a.b", kScript);
  WriteFileBytes(dir.path / "a.bt", kNotes);
  const fs::path old = dir.path / "a.bt";
  const std::string acl =
      Acl({{kUserObj, 6, kNoId}, {kUser, 6, kStranger}, {kGroupObj, 4, kNoId}, {kMask, 6, kNoId}, {kOther, 0, kNoId}});
  if (setxattr(old.c_str(), "user.origin", "level editor", 12, 0) != 0 ||
      setxattr(old.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "the file system under " << dir.path << " keeps no ACL or extended attributes";
  }
  const auto attributes = Attributes(old);
  ASSERT_EQ(attributes.size(), 2u);
  struct stat before;
  ASSERT_EQ(stat(old.c_str(), &before), 0);
  ToolRun run = RunToolIn(dir.path, {"-e", "a.b"});
  EXPECT_EQ(AfterBanner(run.output), "");
  EXPECT_EQ(ReadFileBytes(old), kTable);
  EXPECT_EQ(Attributes(old), attributes);
  struct stat after;
  ASSERT_EQ(stat(old.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_NE(after.st_ino, before.st_ino) << "not replaced";
}

// A new output in a directory with a default ACL is made as open() makes a
// new file there (the ACL, narrowed to 0666, and the mode it gives), though
// its temporary file was private.
TEST_F(Replace, NewOutputInheritsTheDirectorysDefaultAcl) {
  if (ToolIsNpmPackage()) GTEST_SKIP() << "Node.js can neither read nor set ACLs (npm/README.md)";
  TempDir dir;
  WriteFileBytes(dir.path / "a.b", kScript);
  const std::string defaults =
      Acl({{kUserObj, 7, kNoId}, {kUser, 7, kStranger}, {kGroupObj, 5, kNoId}, {kMask, 7, kNoId}, {kOther, 5, kNoId}});
  if (setxattr(dir.path.c_str(), "system.posix_acl_default", defaults.data(), defaults.size(), 0) != 0) {
    GTEST_SKIP() << "the file system under " << dir.path << " keeps no ACL";
  }
  const fs::path probe = dir.path / "made-by-open";
  close(open(probe.c_str(), O_WRONLY | O_CREAT, 0666));
  struct stat expected, made;
  ASSERT_EQ(stat(probe.c_str(), &expected), 0);
  ToolRun run = RunToolIn(dir.path, {"-e", "a.b"});
  EXPECT_EQ(AfterBanner(run.output), "");
  ASSERT_EQ(stat((dir.path / "a.bt").c_str(), &made), 0);
  EXPECT_EQ(made.st_mode, expected.st_mode);
  EXPECT_EQ(Attributes(dir.path / "a.bt"), Attributes(probe));
}

// A user who is not root rewrites another user's file of their shared group:
// the new file is the writer's (only root can give a file away), but keeps
// the group, and so the other user's write access through it.
TEST_F(Replace, SharedGroupKeptForAnotherUser) {
  if (!IsRoot()) GTEST_SKIP() << "needs root, to make the users' files and run as one of them";
  TempDir dir;
  ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
  const fs::path shared = dir.path / "shared";
  WriteFileBytes(shared / "a.b", kScript);
  WriteFileBytes(shared / "a.bt", kNotes);
  ASSERT_EQ(chown(shared.c_str(), kDirectoryOwner, kSharedGroup), 0);
  ASSERT_EQ(chmod(shared.c_str(), 0775), 0);  // no set-group-ID: new files get the writer's group
  ASSERT_EQ(chown((shared / "a.bt").c_str(), kDirectoryOwner, kSharedGroup), 0);
  ASSERT_EQ(chmod((shared / "a.bt").c_str(), 0664), 0);
  ToolRun run = RunToolIn(shared, {"-e", "a.b"}, {.user = kWriter, .group = kWriter, .groups = {kSharedGroup}});
  ASSERT_EQ(run.exitStatus, 0) << "the tool did not start as the writer";
  EXPECT_EQ(AfterBanner(run.output), "");
  struct stat after;
  ASSERT_EQ(stat((shared / "a.bt").c_str(), &after), 0);
  EXPECT_EQ(ReadFileBytes(shared / "a.bt"), kTable);
  EXPECT_EQ(after.st_uid, kWriter);
  EXPECT_EQ(after.st_gid, kSharedGroup) << "the group was not kept";
  EXPECT_EQ(after.st_mode & 07777, 0664u);
}

// An output with a second name (a hard link) is split: its name gets the
// new file, the other name keeps the old one.
TEST_F(Replace, HardLinkedOutputIsSplit) {
  TempDir dir;
  WriteFileBytes(dir.path / "a.b", kScript);
  WriteFileBytes(dir.path / "a.bt", kNotes);
  fs::create_hard_link(dir.path / "a.bt", dir.path / "other name");
  ToolRun run = RunToolIn(dir.path, {"-e", "a.b"});
  EXPECT_EQ(AfterBanner(run.output), "");
  EXPECT_EQ(ReadFileBytes(dir.path / "a.bt"), kTable);
  EXPECT_EQ(ReadFileBytes(dir.path / "other name"), kNotes);
  EXPECT_EQ(fs::hard_link_count(dir.path / "other name"), 1u);
}

// ---- Long paths -------------------------------------------------------------------

// Makes the directories of a relative path below dir one at a time (the
// whole path may pass the system's limit for one call) and writes a file at
// its end; reads a file back the same way.
int OpenDeepDirectory(const fs::path& dir, const std::string& relative, bool create) {
  int folder = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  std::stringstream parts(relative);
  for (std::string part; folder >= 0 && std::getline(parts, part, '/');) {
    if (create) mkdirat(folder, part.c_str(), 0755);
    const int next = openat(folder, part.c_str(), O_RDONLY | O_DIRECTORY);
    close(folder);
    folder = next;
  }
  return folder;
}

// An output path of 4,085 to 4,095 bytes (the system takes up to 4,095):
// written, under a temporary name that is longer still.
TEST_F(Replace, OutputPathsUpToTheSystemsLimit) {
  if (ToolIsNpmPackage()) GTEST_SKIP() << "Node.js has no openat: a temporary file's whole path must fit the system's limit (npm/README.md)";
  for (size_t outputLength : {4085u, 4090u, 4095u}) {
    TempDir dir;
    // Directories of 200 bytes, then one that makes up the rest, then "a.bt".
    std::string folders;
    while (folders.size() + 201 + 4 + 1 < outputLength) folders += std::string(200, 'd') + "/";
    folders += std::string(outputLength - folders.size() - 4 - 1, 'e');
    const std::string input = folders + "/a.b";
    ASSERT_EQ(input.size() + 1, outputLength);
    const int folder = OpenDeepDirectory(dir.path, folders, true);
    ASSERT_GE(folder, 0);
    const int file = openat(folder, "a.b", O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(write(file, kScript.data(), kScript.size()), static_cast<ssize_t>(kScript.size()));
    close(file);
    ToolRun run = RunToolIn(dir.path, {"-e", input});
    EXPECT_EQ(AfterBanner(run.output), "") << outputLength << " bytes";
    std::string table(8192, '\0');
    const int written = openat(folder, "a.bt", O_RDONLY);
    table.resize(written < 0 ? 0 : static_cast<size_t>(std::max<ssize_t>(0, read(written, table.data(), table.size()))));
    if (written >= 0) close(written);
    EXPECT_EQ(table, "// " + input + "t\r\n#define\t01020304\tx\r\n") << outputLength << " bytes";
    close(folder);
    // Too deep for a removal by whole paths.
    EXPECT_EQ(std::system(("rm -rf '" + dir.path.string() + "'/*").c_str()), 0);
  }
}

// ---- Folders and disks that can't take the output -----------------------------------

// A folder or an output made append-only or immutable (chattr +a, +i):
// nothing can be renamed or removed there, so a temporary file made in such
// a folder would stay for good. Refused before anything is written; the
// old output stays and nothing is left. On an ext4 image of its own.
TEST_F(Replace, AppendOnlyOrImmutableRefusedBeforeWriting) {
  if (ToolIsNpmPackage()) GTEST_SKIP() << "Node.js can't ask for a file's append-only and immutable flags (npm/README.md)";
  if (std::system("command -v chattr >/dev/null && command -v mkfs.ext4 >/dev/null") != 0) {
    GTEST_SKIP() << "needs chattr and mkfs.ext4";
  }
  ScratchFileSystem disk("mkfs.ext4 -q -F", "8M");
  if (!disk.mounted) GTEST_SKIP() << "needs root, to mount an ext4 image";
  struct Flagged {
    const char* flag;
    const char* what;  // below the folder box: "." or a.bt
  };
  for (const Flagged& f : {Flagged{"+a", "."}, Flagged{"+i", "."}, Flagged{"+a", "a.bt"}, Flagged{"+i", "a.bt"}}) {
    const fs::path box = disk.path / "box";
    WriteFileBytes(box / "a.b", kScript);
    WriteFileBytes(box / "a.bt", kNotes);
    const auto before = FilesBelow(box);
    const std::string chattr = "chattr " + std::string(f.flag) + " '" + (box / f.what).string() + "'";
    ASSERT_EQ(std::system(chattr.c_str()), 0) << chattr;
    ToolRun run = RunToolIn(box, {"-e", "a.b"});
    EXPECT_EQ(AfterBanner(run.output), kCantExtract) << chattr;
    EXPECT_EQ(FilesBelow(box), before) << chattr;
    std::string undo = chattr;
    undo[std::strlen("chattr ")] = '-';
    ASSERT_EQ(std::system(undo.c_str()), 0) << undo;
    fs::remove_all(box);
  }
}

// On a disk one block from full, the new file's data fits but its extended
// attributes don't (ext2 with 128-byte inodes keeps them in a block of their
// own): the run fails, the old output keeps its bytes, ACL and attributes,
// and no temporary file is left. The disk is freed a block at a time until
// the run succeeds: never a new file without what the old one had.
TEST_F(Replace, AttributesThatDontFitFailTheRun) {
  if (ToolIsNpmPackage()) GTEST_SKIP() << "Node.js can neither read nor set ACLs and extended attributes (npm/README.md)";
  ScratchFileSystem disk("mkfs.ext2 -q -F -b 1024 -I 128 -m 0", "1M");
  if (!disk.mounted) GTEST_SKIP() << "needs root, to mount an ext2 image";
  const fs::path old = disk.path / "a.bt";
  WriteFileBytes(disk.path / "a.b", kScript);
  WriteFileBytes(old, kNotes);
  const std::string acl =
      Acl({{kUserObj, 6, kNoId}, {kUser, 4, kStranger}, {kGroupObj, 0, kNoId}, {kMask, 4, kNoId}, {kOther, 0, kNoId}});
  if (setxattr(old.c_str(), "user.origin", "level editor", 12, 0) != 0 ||
      setxattr(old.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "the ext2 image keeps no ACL or extended attributes";
  }
  const auto attributes = Attributes(old);
  // Full to the last block.
  const fs::path filler = disk.path / "filler";
  const int fd = open(filler.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  const std::string block(1024, 'f');
  off_t size = 0;
  while (write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size())) size += 1024;
  int failed = 0;
  bool succeeded = false;
  for (int freed = 0; freed < 16 && !succeeded; ++freed) {
    ASSERT_EQ(ftruncate(fd, size - 1024 * freed), 0);
    const auto before = FilesBelow(disk.path);
    ToolRun run = RunToolIn(disk.path, {"-e", "a.b"});
    succeeded = AfterBanner(run.output).empty();
    if (succeeded) {
      EXPECT_EQ(ReadFileBytes(old), kTable);
    } else {
      ++failed;
      EXPECT_EQ(AfterBanner(run.output), kCantExtract) << freed << " blocks freed";
      EXPECT_EQ(FilesBelow(disk.path), before) << freed << " blocks freed";
    }
    EXPECT_EQ(Attributes(old), attributes) << freed << " blocks freed" << (succeeded ? ", written" : "");
  }
  close(fd);
  EXPECT_TRUE(succeeded);
  EXPECT_GE(failed, 2) << "the data did not fill the last block";
}

// A script whose lines nest ever deeper ("{" and a line break, depth
// times): its source file is quadratic in it, a tab more on every line.
Bytes DeeplyNested(int depth) {
  Bytes script;
  for (int i = 0; i < depth; ++i) script += B({5, 1});
  return script + Entry(B({1, 2, 3, 4}), "x");
}

// On a tmpfs with room for half of the deep script's source, the run is
// refused before anything is written: no percentage shown, no temporary
// file, the old source as it was. With room for all of it and not a page
// more, it is written. With room for all but a page, it is not refused
// beforehand (a file system may store a little more than its free blocks
// say), but meets the full disk as it writes: the message after the
// percentages, and again nothing left.
TEST_F(Replace, OutputThatCantFitRefusedBeforeWriting) {
  constexpr int kDepth = 2000;
  const Bytes script = DeeplyNested(kDepth);
  const std::string oldSource = "an older source file\r\n";
  TempDir roomy;
  WriteFileBytes(roomy.path / "a.b", script);
  const ToolRun written = RunToolIn(roomy.path, {"-d", "a.b"});
  const std::string source = ReadFileBytes(roomy.path / "a.bs");
  ASSERT_GT(source.size(), size_t{kDepth} * kDepth / 2);
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const auto pages = [page](size_t bytes) { return (bytes + page - 1) / page; };
  const std::string message = CantDecompile("a.bs");
  enum Room { kHalf, kAllButAPage, kAll };
  for (Room r : {kHalf, kAllButAPage, kAll}) {
    const size_t forSource = r == kHalf ? pages(source.size()) / 2 : pages(source.size()) - (r == kAllButAPage);
    const size_t room = pages(script.size()) + pages(oldSource.size()) + forSource;
    ScratchFileSystem disk("", std::to_string(room * page));
    if (!disk.mounted) GTEST_SKIP() << "needs root, to mount a tmpfs";
    WriteFileBytes(disk.path / "a.b", script);
    WriteFileBytes(disk.path / "a.bs", oldSource);
    const auto before = FilesBelow(disk.path);
    ToolRun run = RunToolIn(disk.path, {"-d", "a.b"});
    const std::string printed = AfterBanner(run.output);
    if (r == kAll) {
      EXPECT_EQ(run.output, written.output);
      EXPECT_EQ(ReadFileBytes(disk.path / "a.bs"), source);
    } else if (r == kHalf) {
      EXPECT_EQ(printed, message) << "room for half";
      EXPECT_EQ(FilesBelow(disk.path), before) << "room for half";
    } else {
      EXPECT_TRUE(printed.size() > message.size() + 1 && printed.ends_with("\n" + message))
          << "room for all but a page: " << printed.substr(0, 200);
      EXPECT_EQ(FilesBelow(disk.path), before) << "room for all but a page";
    }
  }
}

// Name tokens that all ask for one long name: a name of 32 KiB asked for by
// 1,024 tokens gives 32 MiB of source from 37 KiB of input. The loader's
// bound counts every token's name, so on a tmpfs with room for the input
// many times over but for half of the source, the run is refused before
// anything is written: no percentage shown, no temporary file, the old
// source as it was. With room for all of it and not a page more, it is
// written.
TEST_F(Replace, LongNamesThatCantFitRefusedBeforeWriting) {
  constexpr size_t kTokens = 1024;
  const std::string name(32 * 1024, 'n');
  Bytes script;
  for (size_t i = 0; i < kTokens; ++i) script += B({22, 1, 2, 3, 4});
  script += B({1}) + Entry(B({1, 2, 3, 4}), name);
  const std::string oldSource = "an older source file\r\n";
  TempDir roomy;
  WriteFileBytes(roomy.path / "a.b", script);
  const ToolRun written = RunToolIn(roomy.path, {"-d", "a.b"});
  const std::string source = ReadFileBytes(roomy.path / "a.bs");
  ASSERT_GT(source.size(), kTokens * name.size());
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const auto pages = [page](size_t bytes) { return (bytes + page - 1) / page; };
  for (bool fits : {false, true}) {
    const size_t room = pages(script.size()) + pages(oldSource.size()) + pages(source.size()) / (fits ? 1 : 2);
    ScratchFileSystem disk("", std::to_string(room * page));
    if (!disk.mounted) GTEST_SKIP() << "needs root, to mount a tmpfs";
    WriteFileBytes(disk.path / "a.b", script);
    WriteFileBytes(disk.path / "a.bs", oldSource);
    const auto before = FilesBelow(disk.path);
    ToolRun run = RunToolIn(disk.path, {"-d", "a.b"});
    if (fits) {
      EXPECT_EQ(run.output, written.output);
      EXPECT_TRUE(ReadFileBytes(disk.path / "a.bs") == source) << "a.bs is not the source written with room";
    } else {
      EXPECT_EQ(AfterBanner(run.output), CantDecompile("a.bs"));
      EXPECT_EQ(FilesBelow(disk.path), before);
    }
  }
}

// ---- Room on a full disk that needs no block for a small file -------------

// Runs for the Windows program too (under Wine, as root), not for the page.
class RoomCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    if (ToolIsBrowserPage()) GTEST_SKIP() << "the page writes no files on a disk";
  }
};

// Fills the disk at dir to its last block: a file of it all, written until
// the disk refuses more, and flushed, so that no block is only promised;
// then files of one block each, for the blocks the big file's extent tree
// can't take (a file that grows needs a block for its map now and then).
void FillToTheLastBlock(const fs::path& dir) {
  const std::string block(1024, 'f');
  const int fd = open((dir / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  ASSERT_GE(fd, 0);
  for (int round = 0; round < 3; ++round) {
    while (write(fd, block.data(), block.size()) > 0) {
    }
    fsync(fd);
  }
  close(fd);
  for (int n = 0;; ++n) {
    const int one = open((dir / ("filler-" + std::to_string(n))).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (one < 0) break;
    const bool took = write(one, block.data(), block.size()) == static_cast<ssize_t>(block.size()) && fsync(one) == 0;
    close(one);
    if (!took) break;
  }
}

// ext4 with inline_data keeps a file of a few dozen bytes in its inode,
// without a block. Filled to its last block, such a disk still takes the
// 42-byte source file and the table of a small script, and they are
// written: an output that fits is never refused for want of room. Written
// by a user who is not root, for whom no block of root's reserve counts
// either; the Windows program runs as root under Wine, which counts only
// the room that every user has. The source of a deep script, which needs
// blocks, is still refused before a byte is written.
TEST_F(RoomCheck, SmallOutputsWrittenOnAFullDiskThatKeepsThemInTheirInodes) {
  if (std::system("command -v mkfs.ext4 >/dev/null") != 0) GTEST_SKIP() << "needs mkfs.ext4";
  ScratchFileSystem disk("mkfs.ext4 -q -F -O inline_data -I 256 -m 0", "4M");
  if (!disk.mounted) GTEST_SKIP() << "needs root, to mount an ext4 image with inline_data";
  struct Run {
    std::vector<std::string> args;
    std::string input, output;
    Bytes script;
    bool fits;
    ToolRun plain = {};  // what it prints and writes where there is room
    std::string written = {};
  };
  Run runs[] = {{{"-d", "t.b"}, "t.b", "t.bs", kScript, true},
                {{"-e", "t.b"}, "t.b", "t.bt", kScript, true},
                {{"-d", "deep.b"}, "deep.b", "deep.bs", DeeplyNested(400), false}};
  for (Run& r : runs) {
    TempDir roomy;
    WriteFileBytes(roomy.path / r.input, r.script);
    r.plain = RunToolIn(roomy.path, r.args);
    r.written = ReadFileBytes(roomy.path / r.output);
    WriteFileBytes(disk.path / r.input, r.script);
  }
  ASSERT_EQ(runs[0].written.size(), 42u);
  ASSERT_GT(runs[2].written.size(), 64u * 1024) << "the deep script's source needs blocks";
  ASSERT_EQ(chown(disk.path.c_str(), kWriter, kWriter), 0);
  FillToTheLastBlock(disk.path);
  struct statvfs room;
  ASSERT_EQ(statvfs(disk.path.c_str(), &room), 0);
  ASSERT_EQ(room.f_bavail, 0u) << "the disk is not full";
  const RunOptions options = ToolIsWindowsBuild() ? RunOptions{} : RunOptions{.user = kWriter, .group = kWriter};
  for (const Run& r : runs) {
    const std::string what = r.args[0] + " " + r.args[1];
    const auto before = FilesBelow(disk.path);
    ToolRun run = RunToolIn(disk.path, r.args, options);
    ASSERT_EQ(run.exitStatus, 0) << what;
    if (r.fits) {
      EXPECT_EQ(run.output, r.plain.output) << what;
      EXPECT_EQ(ReadFileBytes(disk.path / r.output), r.written) << what;
      EXPECT_EQ(FilesBelow(disk.path).size(), before.size() + 1) << what << ": not the output alone is new";
    } else {
      EXPECT_EQ(AfterBanner(run.output), CantDecompile(r.output)) << what;
      EXPECT_EQ(FilesBelow(disk.path), before) << what;
    }
  }
}

// ---- A power cut ------------------------------------------------------------------

// A run that reported success, then at once the machine stops: an XFS image
// shut down the way a power cut leaves it (what reached the disk and the
// file system's log stays, nothing else), then mounted again. The output
// must be the new table whole, not an empty file under the old name. Needs
// root, XFS and xfsprogs; skipped with a message otherwise.
TEST_F(Replace, PowerCutAfterASuccessfulRunKeepsTheNewOutput) {
  if (!IsRoot()) GTEST_SKIP() << "needs root, to mount a file system image";
  if (std::system("command -v mkfs.xfs >/dev/null && command -v xfs_io >/dev/null && grep -qw xfs "
                  "/proc/filesystems") != 0) {
    GTEST_SKIP() << "needs XFS and xfsprogs (mkfs.xfs, xfs_io)";
  }
  TempDir dir;
  const std::string image = (dir.path / "xfs.img").string(), mount = (dir.path / "mnt").string();
  fs::create_directory(mount);
  const std::string mountIt = "mount -o loop '" + image + "' '" + mount + "'";
  if (std::system(("truncate -s 320M '" + image + "' && mkfs.xfs -q '" + image + "' && " + mountIt).c_str()) != 0) {
    GTEST_SKIP() << "an XFS image can't be loop-mounted here";
  }
  WriteFileBytes(fs::path(mount) / "a.b", kScript);
  WriteFileBytes(fs::path(mount) / "a.bt", kNotes);
  sync();
  ToolRun run = RunToolIn(mount, {"-e", "a.b"});
  EXPECT_EQ(AfterBanner(run.output), "");
  // Shut down with the log flushed: the disk as a power cut right now leaves it.
  EXPECT_EQ(std::system(("xfs_io -x -c 'shutdown -f' '" + mount + "'").c_str()), 0);
  EXPECT_EQ(std::system(("umount '" + mount + "'").c_str()), 0);
  ASSERT_EQ(std::system(mountIt.c_str()), 0);
  EXPECT_EQ(ReadFileBytes(fs::path(mount) / "a.bt"), kTable);
  EXPECT_EQ(FilesBelow(mount).size(), 2u) << "a temporary file is left";
  EXPECT_EQ(std::system(("umount '" + mount + "'").c_str()), 0);
}

// ---- The calls, traced ----------------------------------------------------------

// What strace shows of a run: the calls named in `calls` (and those in
// `inject`, strace's -e inject=..., made to fail as it says), one a line.
struct TracedRun {
  ToolRun run;
  std::vector<std::string> lines;
};

bool CanTrace() { return std::system("strace -V >/dev/null 2>&1") == 0; }

TracedRun RunTraced(const fs::path& dir, const std::vector<std::string>& args, const std::string& calls,
                    const std::string& inject, RunOptions options = {}) {
  const fs::path trace = dir.string() + ".trace";
  WriteFileBytes(trace, "");  // strace runs as options.user, who may write it
  if (options.user != 0) {
    EXPECT_EQ(chown(trace.c_str(), options.user, options.group), 0);
  }
  options.tracer = {"strace", "-qq", "-o", trace.string(), "-e", "trace=" + calls};
  if (!inject.empty()) options.tracer.insert(options.tracer.end(), {"-e", "inject=" + inject});
  TracedRun traced{RunToolIn(dir, args, options), {}};
  std::ifstream lines(trace);
  for (std::string line; std::getline(lines, line);) traced.lines.push_back(line);
  fs::remove(trace);
  return traced;
}

constexpr char kSyncCalls[] = "openat,fdatasync,fsync,syncfs,rename,renameat,renameat2";

// The temporary file's creation and what makes it durable, in order.
std::vector<std::string> CreateSyncRename(const TracedRun& traced) {
  std::vector<std::string> calls;
  for (const std::string& line : traced.lines) {
    if (line.find("O_CREAT") != std::string::npos) {
      EXPECT_TRUE(std::regex_search(line, std::regex(", 0600\\) = \\d+$"))) << "not made 0600: " << line;
      calls.push_back("create");
    }
    for (const char* call : {"fdatasync(", "fsync(", "syncfs(", "rename"}) {
      if (line.starts_with(call)) calls.push_back(call);
    }
  }
  return calls;
}

// The folder box with a.b and an old a.bt (kNotes): the tester's own, or
// a drop box (0733) of root's, where the writer may put files but not list
// them, the two files the writer's. The options that run the tool as the
// one who writes there.
RunOptions MakeBox(const fs::path& box, bool dropBox) {
  WriteFileBytes(box / "a.b", kScript);
  WriteFileBytes(box / "a.bt", kNotes);
  if (!dropBox) return {};
  for (const char* name : {"a.b", "a.bt"}) EXPECT_EQ(chown((box / name).c_str(), kWriter, kWriter), 0);
  EXPECT_EQ(chmod(box.parent_path().c_str(), 0755), 0);
  EXPECT_EQ(chmod(box.c_str(), 0733), 0);
  return {.user = kWriter, .group = kWriter};
}

// The temporary file is made 0600, its data reaches the disk (fdatasync)
// before the rename, and the directory's entry after it: fsync of the
// directory, or, in a drop box that the user can't open for reading, syncfs
// on the new file's descriptor. A power cut can't be made here; this is the
// order that keeps either the old file or the whole new one.
TEST_F(Replace, TracedRunMakesItPrivateAndDurable) {
  if (!CanTrace()) GTEST_SKIP() << "strace is not installed";
  const char* configured = std::getenv("RIVO_E2E_TOOL");
  if (configured != nullptr && *configured != '\0') GTEST_SKIP() << "traces the tool built with the tests";
  for (bool dropBox : {false, true}) {
    if (dropBox && !IsRoot()) GTEST_SKIP() << "needs root, for a drop box of another user";
    TempDir dir;
    const fs::path box = dir.path / "box";
    const RunOptions options = MakeBox(box, dropBox);
    fs::permissions(box / "a.bt", fs::perms(0600));
    const TracedRun traced = RunTraced(box, {"-e", "a.b"}, kSyncCalls, "", options);
    EXPECT_EQ(AfterBanner(traced.run.output), "");
    const char* synced = dropBox ? "syncfs(" : "fsync(";
    EXPECT_EQ(CreateSyncRename(traced), (std::vector<std::string>{"create", "fdatasync(", "rename", synced}))
        << (dropBox ? "a drop box" : "a folder the user may read");
    EXPECT_EQ(ReadFileBytes(box / "a.bt"), kTable);
    EXPECT_EQ(fs::status(box / "a.bt").permissions(), fs::perms(0600));
  }
}

// Each call that makes the output durable or gives it what the old one had,
// made to fail (strace's fault injection): the run fails with the usual
// message. Before the rename the old output stays, with its attribute, and
// the temporary file is gone; a failure to write the directory's entry after
// it leaves the new file in place, not known to be on the disk. An
// attribute this user may not set at all (EPERM) is left out, as before.
TEST_F(Replace, EveryFailedSyncOrCopyFailsTheRun) {
  if (!CanTrace()) GTEST_SKIP() << "strace is not installed";
  const char* configured = std::getenv("RIVO_E2E_TOOL");
  if (configured != nullptr && *configured != '\0') GTEST_SKIP() << "traces the tool built with the tests";
  enum Outcome { kOldKept, kNewNotDurable, kAttributeLeftOut };
  struct Fault {
    const char* inject;
    bool dropBox;
    Outcome outcome;
  };
  const Fault faults[] = {
      {"fdatasync:error=EIO", false, kOldKept},       {"fsync:error=EIO", false, kNewNotDurable},
      {"syncfs:error=EIO", true, kNewNotDurable},     {"fsetxattr:error=ENOSPC", false, kOldKept},
      {"fsetxattr:error=EDQUOT", false, kOldKept},    {"fchmod:error=EIO", false, kOldKept},
      {"fsetxattr:error=EPERM", false, kAttributeLeftOut},
  };
  for (const Fault& f : faults) {
    if (f.dropBox && !IsRoot()) continue;  // a drop box of another user
    TempDir dir;
    const fs::path box = dir.path / "box";
    const RunOptions options = MakeBox(box, f.dropBox);
    if (setxattr((box / "a.bt").c_str(), "user.origin", "level editor", 12, 0) != 0) {
      GTEST_SKIP() << "the file system under " << dir.path << " keeps no extended attributes";
    }
    const auto attributes = Attributes(box / "a.bt");
    const auto before = FilesBelow(box);
    const TracedRun traced = RunTraced(box, {"-e", "a.b"}, "fdatasync,fsync,syncfs,fsetxattr,fchmod", f.inject, options);
    const bool injected = std::any_of(traced.lines.begin(), traced.lines.end(),
                                      [](const std::string& line) { return line.ends_with("(INJECTED)"); });
    EXPECT_TRUE(injected) << f.inject << ": no call failed";
    EXPECT_EQ(AfterBanner(traced.run.output), f.outcome == kAttributeLeftOut ? "" : kCantExtract) << f.inject;
    if (f.outcome == kOldKept) {
      EXPECT_EQ(FilesBelow(box), before) << f.inject;
      EXPECT_EQ(Attributes(box / "a.bt"), attributes) << f.inject;
    } else {
      EXPECT_EQ(ReadFileBytes(box / "a.bt"), kTable) << f.inject;
      EXPECT_EQ(FilesBelow(box).size(), before.size()) << f.inject << ": a temporary file is left";
    }
    if (f.outcome == kAttributeLeftOut) {
      EXPECT_TRUE(Attributes(box / "a.bt").empty()) << f.inject;
    }
  }
}

}  // namespace
