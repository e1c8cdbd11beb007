// libFuzzer target: arbitrary bytes as a compiled script, through the tool's
// run as `-e` and `-d` (the front end, the loader and each writer, in this
// process), and through the plain reference reading in
// reference/reference.cpp. The bytes go to
// a file in a private directory under $TMPDIR (else /dev/shm, a tmpfs, or
// /tmp); the writers put their files beside it. Standard output goes to a
// memory file that the harness reads back after each step.
//
// After each writer the harness checks what the tool promises about its
// output file: it exists after a clean run and is gone after a failed one,
// and no temporary file is left beside it;
// after the run, the image and the path must be empty again; the source
// file is never smaller than the size the loader bound it to. And every
// byte must be the reference's: the .bt, the .bs and standard output. An
// output cut by the fuzz hooks leaves no file to compare; then standard
// output must be the percentages of the tokens written so far (the
// reference's, up to where the tool stopped) and the error message.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/messages.h"
#include "app/run.h"
#include "fuzz/fuzz_hooks.h"
#include "image/script_image.h"
#include "platform/platform.h"
#include "reference/reference.h"

namespace {

std::string workDir;
std::string inputPath;

void RemoveWorkFiles() {
  if (workDir.empty()) return;
  for (const char* suffix : {"", "t", "s"}) unlink((inputPath + suffix).c_str());
  rmdir(workDir.c_str());
}

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

void WriteInput(const uint8_t* data, size_t size) {
  int fd = open(inputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  while (size > 0) {
    ssize_t written = write(fd, data, size);
    if (written <= 0) std::abort();
    data += written;
    size -= static_cast<size_t>(written);
  }
  close(fd);
}

// Files in the work directory other than the input and its two outputs.
int OtherFiles() {
  DIR* dir = opendir(workDir.c_str());
  if (dir == nullptr) std::abort();
  int others = 0;
  for (dirent* entry; (entry = readdir(dir)) != nullptr;) {
    const std::string name = entry->d_name;
    if (name != "." && name != ".." && name != "in.b" && name != "in.bt" && name != "in.bs") ++others;
  }
  closedir(dir);
  return others;
}

// Checks what a run left of its output: only a cut output may be missing,
// and a cut one must be gone; no temporary file stays.
void CheckOutputLeft(const std::string& output, bool written) {
  if (Exists(output) != written) {
    std::fprintf(stderr, "%s: %s\n", output.c_str(),
                 written ? "no file after a clean run" : "a file left by a run that didn't write it whole");
    std::abort();
  }
  if (OtherFiles() != 0) {
    std::fprintf(stderr, "a temporary file is left beside %s\n", output.c_str());
    std::abort();
  }
}

// The reference builds no source text much longer than any the tool may
// finish here; past this it stops, and the tool must have cut its file. A
// cut comes at the latest one buffer and one token (at most 98,305 tabs)
// after the bound, well below this.
constexpr uint64_t kReferenceSourceLimit = 4 * kFuzzOutputBound;

std::string ReadWhole(int fd, size_t size) {
  std::string bytes(size, '\0');
  size_t done = 0;
  while (done < size) {
    ssize_t got = pread(fd, bytes.data() + done, size - done, static_cast<off_t>(done));
    if (got <= 0) std::abort();
    done += static_cast<size_t>(got);
  }
  return bytes;
}

std::string ReadFileBytes(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) std::abort();
  std::string bytes = ReadWhole(fd, static_cast<size_t>(info.st_size));
  close(fd);
  return bytes;
}

// What the tool printed since the last call; standard output is emptied.
std::string TakePrinted() {
  ConsoleFlush();
  struct stat info;
  if (fstat(STDOUT_FILENO, &info) != 0) std::abort();
  std::string printed = ReadWhole(STDOUT_FILENO, static_cast<size_t>(info.st_size));
  if (ftruncate(STDOUT_FILENO, 0) != 0 || lseek(STDOUT_FILENO, 0, SEEK_SET) != 0) std::abort();
  return printed;
}

// Bytes around `at`, readable: printable ASCII as it is, the rest as \xNN.
std::string Around(const std::string& bytes, size_t at) {
  size_t from = at > 24 ? at - 24 : 0;
  size_t to = std::min(bytes.size(), at + 40);
  std::string text;
  for (size_t i = from; i < to; ++i) {
    if (i == at) text += "[>]";
    unsigned char byte = static_cast<unsigned char>(bytes[i]);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      text += static_cast<char>(byte);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      text += escaped;
    }
  }
  return text;
}

void Fail(const char* what) {
  std::fprintf(stderr, "== the tool and the reference differ: %s\n", what);
  std::abort();
}

// Aborts at the first byte where the tool's output differs from the reference's.
void ExpectSame(const char* what, const std::string& expected, const std::string& actual) {
  if (expected == actual) return;
  size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  std::fprintf(stderr,
               "== the tool and the reference differ: %s, first at offset %zu\n"
               "   reference: %zu bytes: %s\n"
               "   tool:      %zu bytes: %s\n",
               what, at, expected.size(), Around(expected, at).c_str(), actual.size(),
               Around(actual, at).c_str());
  std::abort();
}

// A cut output is one that grew past the bound: the reference's must be long too.
void ExpectLongEnough(const char* what, const std::optional<std::string>& reference) {
  if (reference && reference->size() <= kFuzzOutputBound / 2) {
    std::fprintf(stderr, "== the tool cut %s, which the reference writes in %zu bytes\n", what,
                 reference->size());
    std::abort();
  }
}

void CheckTable(const ReferenceRun& reference, bool cut, const std::string& printed) {
  if (cut) {
    ExpectLongEnough("the .bt", reference.table);
    const std::string message = MessageText(Message::kCantExtractTable, inputPath + "t");
    ExpectSame("stdout of -e (its file cut)", message, printed);
    return;
  }
  if (!reference.table) Fail("the tool wrote a .bt, the reference none");
  ExpectSame(".bt", *reference.table, ReadFileBytes(inputPath + "t"));
  ExpectSame("stdout of -e", reference.printed, printed);
}

void CheckSource(const ReferenceRun& reference, bool cut, const std::string& printed) {
  if (cut) {
    ExpectLongEnough("the .bs", reference.source);
    // The percentages of the tokens written before the failure, then the
    // message on a line of its own.
    const std::string message = MessageText(Message::kCantDecompile, inputPath + "s");
    size_t percentages = printed.size() >= message.size() ? printed.size() - message.size() : 0;
    ExpectSame("stdout of -d (its file cut), the message", message, printed.substr(percentages));
    if (percentages > 0) ExpectSame("stdout of -d (its file cut), before the message", "\n", printed.substr(--percentages, 1));
    std::string expected = reference.printed;
    if (!expected.empty() && expected.back() == '\a') expected.pop_back();
    if (reference.stoppedAtLimit && percentages > expected.size()) {
      Fail("the tool wrote on past the reference's limit before its output was cut");
    }
    ExpectSame("stdout of -d (its file cut), the percentages", expected.substr(0, percentages),
               printed.substr(0, percentages));
    return;
  }
  if (reference.stoppedAtLimit) Fail("the tool wrote a .bs longer than the reference's limit");
  if (!reference.source) Fail("the tool wrote a .bs, the reference none");
  ExpectSame(".bs", *reference.source, ReadFileBytes(inputPath + "s"));
  ExpectSame("stdout of -d", reference.printed, printed);
}

// The size the decompiler said its file takes at least never passes it.
void CheckSizeBound(uint64_t bound, const std::string& source) {
  if (bound > source.size()) {
    std::fprintf(stderr, "== the size bound of the source file, %llu bytes, passes its %zu bytes\n",
                 static_cast<unsigned long long>(bound), source.size());
    std::abort();
  }
}

constexpr size_t kBannerLines = 14;

// Runs the tool on the input with `option`, as its command line does, and
// returns what it printed after the banner. The run must leave nothing
// loaded behind.
std::string RunAction(const char* option, char suffix) {
  unlink((inputPath + suffix).c_str());
  FuzzFlushCount = 0;
  FuzzOutputCut = false;
  FuzzLeastBytes = 0;
  std::string path = inputPath;
  std::string optionText = option;
  char program[] = "rivoreriruru";
  char* argv[] = {program, optionText.data(), path.data(), nullptr};
  ::RunTool(3, argv);
  if (Image.data != nullptr || Image.names != nullptr || Image.size != 0 || Image.keyOffset != 0 ||
      Image.dataStart != 0 || !ScriptPath.empty()) {
    std::fprintf(stderr, "the image or the path was not released\n");
    std::abort();
  }
  const std::string printed = TakePrinted();
  size_t after = 0;
  for (size_t line = 0; line < kBannerLines; ++line) after = printed.find('\n', after) + 1;
  return printed.substr(after);
}

// A run whose input can't be loaded prints the loader's message as the
// reference gives it, then the front end's. True when it was loaded.
bool CheckLoad(const ReferenceRun& reference, bool referenceLoaded, const std::string& printed) {
  const std::string failed = MessageText(Message::kOpenFileDeFailed);
  const bool loaded = !printed.ends_with(failed);
  if (loaded != referenceLoaded) {
    Fail(loaded ? "the tool loaded the input, the reference didn't" : "the reference loaded the input, the tool didn't");
  }
  if (!loaded) ExpectSame("stdout of the loader", reference.printed + failed, printed);
  return loaded;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Standard output first: the platform layer asks at start-up whether it is a terminal.
  int printed = memfd_create("rivo-fuzz-stdout", MFD_CLOEXEC);
  if (printed < 0 || dup2(printed, STDOUT_FILENO) < 0) std::abort();
  close(printed);
  PlatformInit();
  // libFuzzer times each input with SIGALRM and is stopped by SIGUSR1 and
  // SIGUSR2: it installs its own handlers for them after this, where the
  // tool's (which end the run) have not taken them first.
  for (int signalNumber : {SIGALRM, SIGUSR1, SIGUSR2}) signal(signalNumber, SIG_DFL);
  const char* base = std::getenv("TMPDIR");
  if (base == nullptr || *base == '\0') base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string pattern = std::string(base) + "/rivo-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  workDir = pattern;
  inputPath = workDir + "/in.b";
  std::atexit(RemoveWorkFiles);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file(reinterpret_cast<const char*>(data), size);
  const ReferenceRun table = RunReference(ReferenceAction::kExtract, inputPath, file);
  const ReferenceRun source =
      RunReference(ReferenceAction::kDecompile, inputPath, file, ReferenceRead::kOk, kReferenceSourceLimit);

  WriteInput(data, size);
  const std::string extracted = RunAction("-e", 't');
  if (CheckLoad(table, table.table.has_value(), extracted)) {
    CheckOutputLeft(inputPath + "t", !FuzzOutputCut);
    CheckTable(table, FuzzOutputCut, extracted);
  }
  const std::string decompiled = RunAction("-d", 's');
  if (CheckLoad(source, source.source.has_value() || source.stoppedAtLimit, decompiled)) {
    CheckOutputLeft(inputPath + "s", !FuzzOutputCut);
    CheckSource(source, FuzzOutputCut, decompiled);
    if (!FuzzOutputCut) CheckSizeBound(FuzzLeastBytes, ReadFileBytes(inputPath + "s"));
  }
  ExpectSame("stdout after the run", "", TakePrinted());
  return 0;
}
