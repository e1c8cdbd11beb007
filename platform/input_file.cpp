// The input file, read front to back over the system calls in system_io.h.
#include <cstdlib>
#include <cstring>

#include "platform/io_hooks.h"
#include "platform/platform.h"
#include "platform/system_io.h"

namespace {

// A 64-bit hash of the pieces read so far, chained piece by piece: both reads
// of a recent file go in the same pieces, so equal bytes give equal hashes.
// Eight bytes at a time, multiplied and rotated, so that a changed byte
// anywhere changes the whole.
uint64_t HashPiece(uint64_t hash, const unsigned char* bytes, size_t count) {
  constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15u;
  hash ^= count * kMultiplier;
  for (; count >= 8; bytes += 8, count -= 8) {
    uint64_t word;
    std::memcpy(&word, bytes, 8);
    hash = (hash ^ word) * kMultiplier;
    hash ^= hash >> 29;
  }
  uint64_t tail = 0;
  std::memcpy(&tail, bytes, count);
  hash = (hash ^ tail) * kMultiplier;
  return hash ^ hash >> 32;
}

// A clock that can't be read can't tell that a file is old.
bool StampIsRecent(const InputStamp& stamp) {
  int64_t now;
  return !SysClockNow(&now) || SysStampIsRecent(stamp, InputClockNow(now));
}

}  // namespace

ReadResult OpenInput(const std::string& path, InputFile& file) {
  const ReadResult result = SysOpenInput(path.c_str(), &file.handle, &file.opened);
  if (result != ReadResult::Ok || !StampIsRecent(file.opened)) return result;
  file.recent = true;
  // A file that another program holds open for writing (an editor, a
  // sibling thread of the program that wrote it) can't be guarded: it is
  // read twice, like one where the system offers no guard, and refused only
  // when the two reads differ or its stamps move.
  file.writersKeptOut = MayKeepWritersOut() && SysKeepWritersOut(file.handle) == WritersOut::kKept;
  return result;
}

bool ReadInput(InputFile& file, void* into, size_t count) {
  if (!SysReadInput(file.handle, into, count)) return false;
  if (file.recent) file.hash = HashPiece(file.hash, static_cast<const unsigned char*>(into), count);
  AfterInputPiece();
  return true;
}

bool InputUnchanged(const InputFile& file) {
  InputStamp now;
  return SysInputStamp(file.handle, &now) && now.size == file.opened.size && now.modified == file.opened.modified &&
         now.changed == file.opened.changed;
}

bool InputConfirmed(InputFile& file) {
  if (!file.recent || (file.writersKeptOut && SysWritersStillOut(file.handle))) return true;
  const size_t pieceSize = InputPieceSize();
  unsigned char* piece = static_cast<unsigned char*>(std::malloc(pieceSize));
  bool same = piece != nullptr && SysRewindInput(file.handle);
  const uint64_t first = file.hash;
  file.hash = 0;
  for (uint64_t left = file.opened.size; same && left > 0;) {
    const size_t count = left < pieceSize ? static_cast<size_t>(left) : pieceSize;
    same = ReadInput(file, piece, count);
    left -= count;
  }
  std::free(piece);
  return same && file.hash == first && InputUnchanged(file);
}

void CloseInput(InputFile& file) { SysCloseInput(file.handle); }
