// Buffered output: standard output and the output files (CR LF). The hot
// paths are inline; flushing and the system calls are in out_stream.cpp.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// A buffered byte stream. Writers append through Put and its relatives; the
// buffer goes to the system when it is full, on ConsoleFlush and on OutClose.
struct OutStream {
  char* buffer = nullptr;
  size_t used = 0;
  size_t capacity = 0;
  bool isFile = false;  // an output file: each LF written is stored as CR LF
  bool failed = false;  // a flush failed: everything after it is dropped
  intptr_t handle = 0;
};

void FlushStream(OutStream& stream);
void PutSlow(OutStream& stream, const char* bytes, size_t count);
void PutTranslated(OutStream& stream, const char* bytes, size_t count);

// The most that Reserve hands out at once; every buffer holds at least this.
constexpr size_t kReserveMax = 256;

// Room for count (at most kReserveMax) bytes at the end of the buffer,
// flushing first when there is less. The caller writes through the pointer
// and hands the end of what it wrote to Commit. Keeping the write position in
// a local pointer for a whole token spares reloading the stream after every
// byte stored.
inline char* Reserve(OutStream& stream, size_t count) {
  if (stream.capacity - stream.used < count) FlushStream(stream);
  return stream.buffer + stream.used;
}

inline void Commit(OutStream& stream, const char* end) {
  stream.used = static_cast<size_t>(end - stream.buffer);
}

// Copies the first count (at most 16) of 16 readable bytes, none of them a
// line feed, to reserved room in one move.
inline char* CopyShort(char* at, const char* bytes16, size_t count) {
  std::memcpy(at, bytes16, 16);
  return at + count;
}

// A line end in reserved room of two bytes.
inline char* LineEndAt(const OutStream& stream, char* at) {
  if (stream.isFile) *at++ = '\r';
  *at++ = '\n';
  return at;
}

// Any bytes; a line feed among them becomes the stream's line end.
inline void Put(OutStream& stream, const char* bytes, size_t count) {
  if (stream.isFile && std::memchr(bytes, '\n', count) != nullptr) {
    PutTranslated(stream, bytes, count);
  } else if (count <= stream.capacity - stream.used) {
    std::memcpy(stream.buffer + stream.used, bytes, count);
    stream.used += count;
  } else {
    PutSlow(stream, bytes, count);
  }
}

inline void Put(OutStream& stream, const char* text) { Put(stream, text, std::strlen(text)); }

inline void Put(OutStream& stream, const std::string& text) {
  Put(stream, text.data(), text.size());
}

// Writes the bytes of text before its first 0x00 at `at`, in reserved room of
// `room` bytes (at least 10), and returns the end of what it wrote; *count
// gets the number of bytes read. A line feed becomes the stream's line end. A
// text too long for the room goes on through Put, and the result is then
// fresh room of kReserveMax bytes. The text is read in 8-byte words, so up to
// 7 bytes after its 0x00 must be readable.
inline char* PutUntilNulAt(OutStream& stream, char* at, size_t room, const char* text, size_t* count) {
  static_assert(std::endian::native == std::endian::little);
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHighs = 0x8080808080808080u;
  constexpr uint64_t kLineFeeds = 0x0A0A0A0A0A0A0A0Au;
  const char* start = text;
  const char* limit = at + room - 10;  // a word and a line end still fit below it
  while (at <= limit) {
    uint64_t word;
    std::memcpy(&word, text, 8);
    std::memcpy(at, &word, 8);
    uint64_t feeds = word ^ kLineFeeds;
    // The lowest flag marks the first 0x00 or line feed (higher flags may be false).
    uint64_t flags = ((word - kOnes) & ~word) | ((feeds - kOnes) & ~feeds);
    flags &= kHighs;
    if (flags == 0) {
      at += 8;
      text += 8;
      continue;
    }
    size_t bytes = static_cast<size_t>(std::countr_zero(flags)) / 8;
    at += bytes;
    text += bytes;
    if (*text == '\0') {
      *count = static_cast<size_t>(text - start);
      return at;
    }
    at = LineEndAt(stream, at);
    ++text;
  }
  Commit(stream, at);
  size_t rest = std::strlen(text);
  Put(stream, text, rest);
  *count = static_cast<size_t>(text - start) + rest;
  return Reserve(stream, kReserveMax);
}

// Puts the bytes before the first 0x00 and returns their count.
inline size_t PutUntilNul(OutStream& stream, const char* text) {
  size_t count;
  Commit(stream, PutUntilNulAt(stream, Reserve(stream, 32), 32, text, &count));
  return count;
}

// Appends count copies of one byte (a run of tabs) without a call per byte.
void Fill(OutStream& stream, char byte, size_t count);

// Writes count tabs at `at` in reserved room of at least 16 bytes and returns
// the end; a longer run goes on through Fill, and the result is then fresh
// room of kReserveMax bytes.
inline char* PutTabsAt(OutStream& stream, char* at, size_t count) {
  static constexpr char kTabs[16] = {'\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t',
                                     '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t'};
  if (count <= 16) return CopyShort(at, kTabs, count);
  Commit(stream, at);
  Fill(stream, '\t', count);
  return Reserve(stream, kReserveMax);
}
