// A compiled script held in memory: the code section (offset 0 up to the key
// offset) and the value table after it, a run of entries
//   0x2B marker, 4-byte key, name bytes, 0x00.
// The key offset is the position of the 0x2B in the first 0x01 0x2B pair.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "image/name_index.h"
#include "image/tokens.h"

// data holds the file from the offset dataStart on, then kReadPadding bytes
// of 0x00 that size doesn't count: every run of bytes in it ends at a 0x00,
// and may be read in words. The whole file starts at 0; when only the value
// table was loaded, data starts at keyOffset and holds nothing before it.
constexpr size_t kReadPadding = 32;

// Why a load failed: the file can't be opened (or is no regular file, or its
// name holds a line end), can't be read whole (nor indexed in the memory
// there is), or holds no 0x01 0x2B pair.
enum class LoadFailure : uint8_t { kNone, kCantOpen, kCantRead, kBadKeyOffset };

struct ScriptImage {
  uint8_t* data = nullptr;
  uint32_t dataStart = 0;
  uint32_t size = 0;
  uint32_t keyOffset = 0;      // never 0 once loaded
  NameIndex* names = nullptr;  // built by the loader for the whole file
  uint64_t leastSourceBytes = 0;
  LoadFailure failure = LoadFailure::kNone;
};

// The one image and the input path of the run. The writers append their
// one-letter suffix to the path ("t" for the table file, "s" for the source).
extern ScriptImage Image;
extern std::string ScriptPath;

// What the writer of the run reads: the decompiler the whole file, the table
// file writer only the value table.
enum class ImagePart { kWhole, kValueTable };

// Loads ScriptPath into Image and finds the key offset; for the whole file it
// also indexes the names that the code section's name tokens ask for and
// sums what the decompiler will write at least. Returns 1 when loaded, 0
// when not, with Image.failure saying why: an index that doesn't fit in
// memory makes the file one that can't be read.
int OpenFileDe(ImagePart part = ImagePart::kWhole);

// The index of the whole file in Image, whose key offset is set, and the
// least size of its source text: the loader's last step.
bool IndexImage();

// The name after the first 4-byte window of the value table, in file order,
// that equals key: the bytes up to the next 0x00, at the end of the data at
// the latest. It answers from the loader's index, which holds the key of
// every name token of the code section and nothing else: any other key, and
// every key of an image loaded without its code section, gets no name.
ValueName FindValueName(const uint8_t* key);

// What the decompiler writes for the code section at least, in bytes, as the
// loader found (its header and its end not counted): the fixed text of each
// token, line ends as CR LF, the tabs that indent each line, names, numbers
// and texts as far as their length is known before they are written. Never
// more than the decompiler writes; 0 without the index.
inline uint64_t LeastSourceBytes() { return Image.leastSourceBytes; }

// The work of a run, counted where it is done, for the tests that bound how
// it grows with the input: bytes of the input the loader read and looked
// through, bytes of the code section the walk and the decompiler took, of
// the value table the index and the table file writer passed, and the
// buckets the index read as it was built.
struct WorkCounts {
  uint64_t loaded = 0;
  uint64_t walked = 0;
  uint64_t windows = 0;
  uint64_t buckets = 0;
  uint64_t decompiled = 0;
  uint64_t extracted = 0;
};
extern WorkCounts Work;

// The loaded bytes at a file offset of at least dataStart.
inline const uint8_t* ImageBytesAt(uint32_t offset) { return Image.data + (offset - Image.dataStart); }

// Frees the data and the name index; the image is empty again.
void ReleaseImage();
void ReleaseScriptPath();
