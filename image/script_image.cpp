#include "image/script_image.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "image/name_index.h"
#include "image/tokens.h"
#include "platform/io_hooks.h"
#include "platform/platform.h"

ScriptImage Image;
std::string ScriptPath;
WorkCounts Work;

namespace {

// The key offset when it lies in the piece of the file at `offset`: the
// position of the 0x2B of the first 0x01 0x2B pair in the file, if that 0x2B
// is in the piece, at most size - 4. `before` is the byte before the piece.
// 0 when the piece holds none. Scanning for the rarer 0x2B visits the pairs
// in the same order as scanning for the 0x01.
uint32_t FindKeyOffset(const uint8_t* piece, uint32_t offset, size_t count, uint8_t before, uint32_t size) {
  const uint8_t* end = piece + count;
  for (const uint8_t* at = piece; at < end; ++at) {
    const uint8_t* from = at;
    at = static_cast<const uint8_t*>(std::memchr(at, 0x2B, static_cast<size_t>(end - at)));
    Work.loaded += static_cast<size_t>((at == nullptr ? end : at + 1) - from);
    if (at == nullptr) return 0;
    uint32_t position = offset + static_cast<uint32_t>(at - piece);
    if (uint64_t{position} + 4 > size) return 0;
    if (position > 0 && (at > piece ? at[-1] : before) == 0x01) return position;
  }
  return 0;
}

// Keeps the bytes of the file from the key offset on, found in the piece at
// `offset`, when only the value table is loaded: the image holds no more.
bool KeepValueTable(const uint8_t* piece, uint32_t offset, size_t count) {
  const uint32_t tableSize = Image.size - Image.keyOffset;
  Image.data = static_cast<uint8_t*>(std::malloc(size_t{tableSize} + kReadPadding));
  if (Image.data == nullptr) return false;
  Image.dataStart = Image.keyOffset;
  std::memcpy(Image.data, piece + (Image.keyOffset - offset), offset + count - Image.keyOffset);
  return true;
}

// Reads the file front to back in pieces and finds the key offset on the
// way. For the whole file every piece goes to its place in the image. For
// the value table, the pieces before it go through one scratch piece, so
// that the code section costs one read and no memory of its own.
bool LoadImage(InputFile& file, ImagePart part) {
  if (file.opened.size > UINT32_MAX || file.opened.size > SIZE_MAX - kReadPadding) return false;
  const uint32_t size = static_cast<uint32_t>(file.opened.size);
  const size_t pieceSize = InputPieceSize();
  Image.size = size;
  uint8_t* scratch = nullptr;
  if (part == ImagePart::kWhole) {
    Image.data = static_cast<uint8_t*>(std::malloc(size_t{size} + kReadPadding));
    if (Image.data == nullptr) return false;
  } else {
    scratch = static_cast<uint8_t*>(std::malloc(pieceSize));
    if (scratch == nullptr) return false;
  }
  uint8_t before = 0;
  bool ok = true;
  for (uint32_t offset = 0; ok && offset < size;) {
    const size_t count = size - offset < pieceSize ? size - offset : pieceSize;
    uint8_t* piece = Image.data != nullptr ? Image.data + (offset - Image.dataStart) : scratch;
    ok = ReadInput(file, piece, count);
    Work.loaded += count;
    if (ok && Image.keyOffset == 0) {
      Image.keyOffset = FindKeyOffset(piece, offset, count, before, size);
      if (Image.keyOffset != 0 && Image.data == nullptr) ok = KeepValueTable(piece, offset, count);
    }
    before = piece[count - 1];
    offset += static_cast<uint32_t>(count);
  }
  std::free(scratch);
  if (Image.data != nullptr) std::memset(Image.data + (size - Image.dataStart), 0, kReadPadding);
  return ok;
}

// Both outputs name the input in their first line: a line end in its name
// would add lines to them (a made-up #define line in the table file). Every
// character that some program's line splitting takes for one counts: LF, VT,
// FF, CR, FS, GS, RS (Python's str.splitlines takes them all), and NEL, LS
// and PS as UTF-8 (C2 85, E2 80 A8, E2 80 A9). A byte 0x85 alone is no NEL:
// it ends the UTF-8 of many letters (C3 85 is an A with a ring).
bool NameHoldsLineEnd(const std::string& name) {
  constexpr size_t kNone = std::string::npos;
  return name.find_first_of("\n\v\f\r\x1C\x1D\x1E") != kNone || name.find("\xC2\x85") != kNone ||
         name.find("\xE2\x80\xA8") != kNone || name.find("\xE2\x80\xA9") != kNone;
}

}  // namespace

int OpenFileDe(ImagePart part) {
  Image.failure = LoadFailure::kNone;
  InputFile file;
  // Such a name is refused before anything is read, as a file that can't be
  // opened.
  ReadResult result = NameHoldsLineEnd(ScriptPath) ? ReadResult::CantOpen : OpenInput(ScriptPath, file);
  if (result == ReadResult::Ok) {
    if (!LoadImage(file, part) || !InputUnchanged(file) || !InputConfirmed(file)) result = ReadResult::CantRead;
    CloseInput(file);
  }
  if (result != ReadResult::Ok) {
    Image.failure = result == ReadResult::CantOpen ? LoadFailure::kCantOpen : LoadFailure::kCantRead;
  } else if (Image.keyOffset == 0) {
    Image.failure = LoadFailure::kBadKeyOffset;
  } else if (part == ImagePart::kWhole && !IndexImage()) {
    // Indexed now, before any output is opened, the names need no more
    // memory once it is.
    Image.failure = LoadFailure::kCantRead;
  }
  if (Image.failure == LoadFailure::kNone) return 1;
  Image.keyOffset = 0;
  return 0;
}

bool IndexImage() {
  if (Image.dataStart != 0) return false;
  const uint8_t* table = Image.data + Image.keyOffset;
  Image.names = IndexValueTable(table, Image.size - Image.keyOffset, NameHashSeed());
  if (Image.names == nullptr) return false;
  CodeWalk walk = StartCodeWalk(Image.data, Image.keyOffset);
  uint32_t keys[kWalkStep];
  while (walk.at < walk.end) {
    const size_t count = WalkSome(walk, keys);
    if (!NoteNameTokens(*Image.names, keys, count)) return false;
  }
  if (!AnswerOtherKeys(*Image.names)) return false;
  Image.leastSourceBytes = walk.leastBytes + NameTokenBytes(*Image.names);
  const IndexWork work = WorkOfIndex(*Image.names);
  Work.walked += walk.at;
  Work.windows += work.tableBytes;
  Work.buckets += work.buckets;
  return true;
}

ValueName FindValueName(const uint8_t* key) {
  if (Image.names == nullptr) return {nullptr, 0};
  return FindName(*Image.names, key);
}

void ReleaseImage() {
  FreeNameIndex(Image.names);
  std::free(Image.data);
  Image = ScriptImage{};
}

void ReleaseScriptPath() { std::string().swap(ScriptPath); }
