// The loader reads the input in pieces (a few bytes each in the test build)
// and finds the key offset on the way: the first 0x01 0x2B pair wins wherever
// it falls against the pieces' edges, and what a writer reads of the image is
// the file's own bytes, for the whole file and for the value table alone.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "image/script_image.h"
#include "platform/platform.h"
#include "tests/script_bytes.h"
#include "tests/test_hooks.h"
#include "tests/tool_runner.h"

namespace {

struct LoadCase {
  const char* what;
  Bytes file;
  uint32_t keyOffset;  // 0: none found
};

// The test pieces are 5 bytes: offsets 4|5, 9|10 are their edges.
const LoadCase kCases[] = {
    {"pair inside the first piece", B({7, 1, 0x2B, 1, 2, 3, 4, 0}), 2},
    {"0x01 ends a piece, 0x2B starts the next", B({7, 7, 7, 7, 1, 0x2B, 1, 2, 3, 4, 0}), 5},
    {"0x2B ends a piece", B({7, 7, 7, 1, 0x2B, 9, 9, 9, 9, 0}), 4},
    {"a 0x2B at a piece's start without 0x01 before it", B({7, 7, 7, 7, 7, 0x2B, 1, 0x2B, 1, 2, 3, 0}), 7},
    {"the first pair wins", B({1, 0x2B, 5, 5, 5, 1, 0x2B, 6, 6, 6, 6}), 1},
    {"pair four bytes before the end: too late", B({7, 7, 7, 7, 7, 7, 1, 0x2B, 0, 0}), 0},
    {"pair five bytes before the end", B({7, 7, 7, 7, 7, 1, 0x2B, 0, 0, 0}), 6},
    {"0x2B first in the file", B({0x2B, 1, 0x2B, 0, 0, 0}), 2},
    {"no pair", B({0x2B, 7, 1, 7, 0x2B, 0x2B, 1, 1}), 0},
    {"table over many pieces", B({1}) + Entry(B({1, 2, 3, 4}), "a name of some length") + Entry(B({5, 6, 7, 8}), "x"), 1},
};

TEST(Loader, FindsTheKeyOffsetAcrossPieces) {
  TempDir dir;
  const std::string path = (dir.path / "a.b").string();
  for (const LoadCase& c : kCases) {
    WriteFileBytes(path, c.file);
    for (ImagePart part : {ImagePart::kWhole, ImagePart::kValueTable}) {
      const bool whole = part == ImagePart::kWhole;
      ScriptPath = path;
      testing::internal::CaptureStdout();
      int loaded = OpenFileDe(part);
      ConsoleFlush();
      std::string printed = testing::internal::GetCapturedStdout();
      EXPECT_EQ(loaded, c.keyOffset != 0 ? 1 : 0) << c.what << (whole ? " (whole)" : " (table)");
      EXPECT_EQ(Image.keyOffset, c.keyOffset) << c.what;
      EXPECT_EQ(printed, "") << c.what;
      EXPECT_EQ(Image.failure, c.keyOffset != 0 ? LoadFailure::kNone : LoadFailure::kBadKeyOffset) << c.what;
      if (loaded == 1) {
        // The value table alone is all the image holds for it.
        const size_t from = whole ? 0 : c.keyOffset;
        ASSERT_EQ(Image.size, c.file.size()) << c.what;
        ASSERT_EQ(Image.dataStart, from) << c.what;
        EXPECT_EQ(Bytes(reinterpret_cast<const char*>(Image.data), c.file.size() - from), c.file.substr(from))
            << c.what;
        EXPECT_EQ(*ImageBytesAt(Image.size), 0) << c.what;  // the padding
      }
      ReleaseImage();
    }
  }
  ReleaseScriptPath();
}

constexpr int64_t kSecond = 1'000'000'000;
constexpr int64_t kHour = 3600 * kSecond;

// A file's times as the loader's stamps hold them: nanoseconds since 1970.
struct FileTimes {
  int64_t modified;
  int64_t changed;
};

FileTimes TimesOf(const std::string& path) {
  struct stat info;
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  const auto nanoseconds = [](const timespec& time) { return int64_t{time.tv_sec} * kSecond + time.tv_nsec; };
  return {nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

// Sets the loader's clock so that path, with the times it has now, is judged
// recent (the clock at its newest time) or old (2 s past it).
enum class Age { kRecent, kOld };
void JudgeAs(const std::string& path, Age age) {
  const FileTimes times = TimesOf(path);
  const int64_t newest = std::max(times.modified, times.changed);
  InputClock = age == Age::kRecent ? newest : newest + 2 * kSecond;
}

// Loads path whole and as the value table alone, each time after `prepare`
// wrote it, judged of each age given, and with `change` run once the first
// piece is read, as another program writing to the file then would: the
// loader must take neither version.
void ExpectChangedWhileReadCantBeRead(const std::string& path, std::initializer_list<Age> ages,
                                      const std::function<void()>& prepare, const std::function<void()>& change) {
  for (ImagePart part : {ImagePart::kWhole, ImagePart::kValueTable}) {
    for (Age age : ages) {
      const std::string what = std::string(part == ImagePart::kWhole ? "whole" : "table") +
                               (age == Age::kRecent ? ", recent" : ", old");
      prepare();
      ScriptPath = path;
      PlanFaults({});
      JudgeAs(path, age);
      KeepWritersOutOfRecentInputs = false;
      AfterFirstInputPiece = change;
      testing::internal::CaptureStdout();
      int loaded = OpenFileDe(part);
      ConsoleFlush();
      std::string printed = testing::internal::GetCapturedStdout();
      AfterFirstInputPiece = nullptr;
      EXPECT_EQ(loaded, 0) << what;
      EXPECT_EQ(printed, "") << what;
      EXPECT_EQ(Image.failure, LoadFailure::kCantRead) << what;
      ReleaseImage();
    }
  }
  ReleaseScriptPath();
}
// Another program writes a byte of the file in place while it is read: the
// size stays, and the loader takes neither version, whether it reads the
// file once (old: its times must not move) or twice (recent). The file's
// modification time is set an hour back first, so that the write moves it
// even where the file system's clock has not stepped since the file was
// made.
TEST(Loader, InputChangedWhileReadCantBeRead) {
  TempDir dir;
  const std::string path = (dir.path / "a.b").string();
  const Bytes file = B({1}) + Entry(B({1, 2, 3, 4}), "a name of some length");
  ExpectChangedWhileReadCantBeRead(
      path, {Age::kOld, Age::kRecent},
      [&] {
        WriteFileBytes(path, file);
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
      },
      [&] {
        std::fstream rewrite(path, std::ios::in | std::ios::out | std::ios::binary);
        rewrite.seekp(8);
        rewrite.put('X');
      });
}

// A file whose modification or change time is less than 2 s before the
// clock's now, or after it, is recent: a change within the same step of a
// coarse file-system clock would not show in its times. It is kept from
// writers while it is read; where the system can't do that, or a writer
// asked meanwhile, it is read twice, the second time to confirm the first.
// An older one is read once, unguarded. Each case sets the file's
// modification time an hour from the real clock's now (before or after: a
// clock that was ahead), which makes its change time now, and then the
// loader's clock from one of the two.
TEST(Loader, ARecentInputIsGuardedOrReadTwice) {
  TempDir dir;
  const std::string path = (dir.path / "a.b").string();
  // The test's own file, as a lease needs.
  std::filesystem::copy_file(std::string(RIVO_SOURCE_DIR) + "/examples/hello.b", path);
  const size_t pieces = (std::filesystem::file_size(path) + InputPieceSize() - 1) / InputPieceSize();
  // A writer that asks once the first piece is read: the guard makes it wait
  // (a non-blocking open fails at once), and the loader then confirms.
  const auto writerAsks = [&] {
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
    EXPECT_EQ(fd, -1) << "a writer got in while the input was guarded";
    if (fd >= 0) close(fd);
  };
  const auto writerGetsIn = [&] {
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
    EXPECT_GE(fd, 0) << "an old input was guarded";
    if (fd >= 0) close(fd);
  };
  enum From { kModified, kChanged };
  struct AgeCase {
    const char* what;
    int64_t modified;  // from the real clock's now, which becomes the change time
    From from;         // the loader's clock is set from this time ...
    int64_t after;     // ... this long after it
    bool guard;
    std::function<void()> duringRead;
    size_t reads;
  };
  const AgeCase cases[] = {
      {"changed at the clock's now", -kHour, kChanged, 0, false, nullptr, 2},
      {"changed 2 s less 1 ns before", -kHour, kChanged, 2 * kSecond - 1, false, nullptr, 2},
      {"changed 2 s before, modified long before", -kHour, kChanged, 2 * kSecond, false, nullptr, 1},
      {"modified 2 s less 1 ns before, changed long before", kHour, kModified, 2 * kSecond - 1, false, nullptr, 2},
      {"modified 2 s before, changed long before", kHour, kModified, 2 * kSecond, false, nullptr, 1},
      {"modified after the clock's now", kHour, kChanged, 2 * kSecond, false, nullptr, 2},
      {"recent, guarded", -kHour, kChanged, 0, true, nullptr, 1},
      {"recent, a writer asked while it was read", -kHour, kChanged, 0, true, writerAsks, 2},
      {"old, left open to writers", -kHour, kChanged, kHour, true, writerGetsIn, 1},
  };
  for (const AgeCase& c : cases) {
    std::filesystem::last_write_time(
        path, std::filesystem::file_time_type::clock::now() + std::chrono::nanoseconds(c.modified));
    const FileTimes times = TimesOf(path);
    ScriptPath = path;
    PlanFaults({});
    InputClock = (c.from == kModified ? times.modified : times.changed) + c.after;
    KeepWritersOutOfRecentInputs = c.guard;
    AfterFirstInputPiece = c.duringRead;
    EXPECT_EQ(OpenFileDe(ImagePart::kWhole), 1) << c.what;
    EXPECT_EQ(InputPieceCount, pieces * c.reads) << c.what;
    AfterFirstInputPiece = nullptr;
    ReleaseImage();
  }
  ReleaseScriptPath();
}

// A recent file that another program still holds open for writing (an
// editor, a sibling thread of the program that wrote it) can't be guarded:
// it is read twice and taken when both reads agree. A write through that
// descriptor while it is read gets it refused.
TEST(Loader, ARecentInputOpenForWritingIsReadTwice) {
  TempDir dir;
  const std::string path = (dir.path / "a.b").string();
  const Bytes script = B({1}) + Entry(B({1, 2, 3, 4}), "a name of some length");
  const size_t pieces = (script.size() + InputPieceSize() - 1) / InputPieceSize();
  for (bool writtenWhileRead : {false, true}) {
    WriteFileBytes(path, script);
    const int writer = open(path.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ScriptPath = path;
    PlanFaults({});
    JudgeAs(path, Age::kRecent);
    if (writtenWhileRead) AfterFirstInputPiece = [&] { EXPECT_EQ(pwrite(writer, "X", 1, 8), 1); };
    testing::internal::CaptureStdout();
    const int loaded = OpenFileDe(ImagePart::kWhole);
    ConsoleFlush();
    const std::string printed = testing::internal::GetCapturedStdout();
    AfterFirstInputPiece = nullptr;
    if (writtenWhileRead) {
      EXPECT_EQ(loaded, 0);
      EXPECT_EQ(printed, "");
      EXPECT_EQ(Image.failure, LoadFailure::kCantRead);
    } else {
      EXPECT_EQ(loaded, 1);
      EXPECT_EQ(printed, "");
      EXPECT_EQ(InputPieceCount, 2 * pieces);
    }
    close(writer);
    ReleaseImage();
  }
  ReleaseScriptPath();
}

// Another program rewrites the whole file in place, the same size, right
// after the loader read its first piece: on a file system that counts whole
// seconds, the times usually stay as they were. The second read sees only
// the new version, the first one both: the loader takes neither.
TEST(Loader, InputRewrittenWithinTheSameSecondCantBeRead) {
  // 128-byte inodes: file times in whole seconds.
  ScratchFileSystem folder("mkfs.ext2 -q -F -I 128", "8M");
  if (!folder.mounted) GTEST_SKIP() << "needs root and a loop-mounted ext2 image, for file times in whole seconds";
  const std::string path = (folder.path / "a.b").string();
  // They differ in the first piece too, so that what the first read gives
  // is neither.
  const Bytes first = B({7, 1}) + Entry(B({1, 2, 3, 4}), "a name of some length");
  const Bytes second = B({8, 1}) + Entry(B({1, 2, 3, 4}), "A NAME OF SOME LENGTH");
  ExpectChangedWhileReadCantBeRead(
      path, {Age::kRecent}, [&] { WriteFileBytes(path, first); },
      [&] {
        std::fstream rewrite(path, std::ios::in | std::ios::out | std::ios::binary);
        rewrite.write(second.data(), static_cast<std::streamsize>(second.size()));
      });
}

}  // namespace
