// libFuzzer target: arbitrary bytes as a compiled script, through the loader,
// the table file writer and the decompiler, as `-e` and `-d` run them. The
// bytes go to a file in a private directory under $TMPDIR (else /dev/shm, a
// tmpfs, or /tmp); the writers put their files beside it. Standard output
// goes to /dev/null.
//
// After each writer the harness checks what the tool promises about its
// output file: it exists after a clean run and is gone after a failed one;
// after the release, the image and the path must be empty again.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_hooks.h"
#include "image/script_image.h"
#include "platform/platform.h"
#include "writers/decompiler.h"
#include "writers/table_writer.h"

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

// One writer on the loaded image, the way the tool's run calls it.
void RunWriter(void (*writer)(), char suffix) {
  const std::string output = inputPath + suffix;
  unlink(output.c_str());
  ScriptPath = inputPath;
  FuzzFlushCount = 0;
  FuzzOutputCut = false;
  writer();
  // Only a cut output may be missing, and a cut one must be gone.
  if (Exists(output) == FuzzOutputCut) {
    std::fprintf(stderr, "%s: %s after %s run\n", output.c_str(),
                 FuzzOutputCut ? "partial file left" : "no file", FuzzOutputCut ? "a cut" : "a clean");
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  PlatformInit();
  int null = open("/dev/null", O_WRONLY);
  if (null < 0 || dup2(null, STDOUT_FILENO) < 0) std::abort();
  close(null);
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
  WriteInput(data, size);
  ScriptPath = inputPath;
  if (OpenFileDe() != 0) {
    RunWriter(ExtractValueTable, 't');
    RunWriter(Decompile, 's');
  }
  ReleaseImage();
  ReleaseScriptPath();
  // The next input starts from nothing this one left behind.
  if (Image.data != nullptr || Image.names != nullptr || Image.size != 0 || Image.keyOffset != 0 ||
      Image.cursor != 0 || !ScriptPath.empty()) {
    std::fprintf(stderr, "the image or the path was not released\n");
    std::abort();
  }
  ConsoleFlush();
  return 0;
}
