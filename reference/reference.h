// A second, deliberately plain reading of the compiled script format and of
// what -d and -e make of it, kept apart from the tool's own code so that the
// two can be compared byte for byte (the differential fuzz target and the
// generated-script test). It is written for clarity only: every name lookup
// scans the value table byte by byte, every token goes through one switch,
// every text is built in a std::string, and the percentages are printf's.
//
// It covers the loader and the writer of one action: what they print on
// standard output and the file they leave. The banner and the front end's
// "-> ERROR:\tOpenFileDe failed!" are not part of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

enum class ReferenceAction { kDecompile, kExtract };

// How reading the input went: its bytes, or the loader's two failures.
enum class ReferenceRead { kOk, kCantOpen, kCantRead };

struct ReferenceRun {
  std::string printed;                // standard output
  std::optional<std::string> source;  // the .bs as stored (every LF as CR LF), if written
  std::optional<std::string> table;   // the .bt as stored, if written
  bool stoppedAtLimit = false;        // the source text passed sourceLimit; no .bs
};

// path: the input path as typed; file: its bytes. A harness whose tool cuts
// long outputs short may pass sourceLimit: the pass then stops after the
// token with which the source text passes that many bytes, prints no bell and
// writes no file, so that no input makes the reference build a huge text.
ReferenceRun RunReference(ReferenceAction action, const std::string& path, const std::string& file,
                          ReferenceRead read = ReferenceRead::kOk, uint64_t sourceLimit = UINT64_MAX);

// The name that the value table of file gives key: the bytes after the first
// 4-byte window from keyOffset on that equals the key, up to the next 0x00
// or the end of the data; none when no window does.
std::optional<std::string> ReferenceValueName(const std::string& file, uint64_t keyOffset, const uint8_t* key);

// Every LF as CR LF, as the output files store it.
std::string StoredWithCrLf(const std::string& text);
