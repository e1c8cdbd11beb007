// A compiled script held in memory: the code section (offset 0 up to the key
// offset) and the value table after it, a run of entries
//   0x2B marker, 4-byte key, name bytes, 0x00.
// The key offset is the position of the 0x2B in the first 0x01 0x2B pair.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct NameIndex;

// data holds the file from the offset dataStart on, then kReadPadding bytes
// of 0x00 that size doesn't count: every run of bytes in it ends at a 0x00,
// and may be read in words. The whole file starts at 0; when only the value
// table was loaded, data starts at keyOffset and holds nothing before it.
constexpr size_t kReadPadding = 32;

struct ScriptImage {
  uint8_t* data = nullptr;
  uint32_t dataStart = 0;
  uint32_t size = 0;
  uint32_t keyOffset = 0;      // never 0 once loaded
  NameIndex* names = nullptr;  // built by the loader for the whole file
};

// The one image and the input path of the run. The writers append their
// one-letter suffix to the path ("t" for the table file, "s" for the source).
extern ScriptImage Image;
extern std::string ScriptPath;

// What the writer of the run reads: the decompiler the whole file, the table
// file writer only the value table.
enum class ImagePart { kWhole, kValueTable };

// Loads ScriptPath into Image and finds the key offset; for the whole file it
// also indexes the names that the code section's name tokens ask for.
// Returns 1 when loaded, 0 after printing why not: an index that doesn't fit
// in memory makes the file one that can't be read.
int OpenFileDe(ImagePart part = ImagePart::kWhole);

// A name from the value table: its bytes, which end at a 0x00 and have at
// least kInlineName readable bytes from their start, and whether a line feed
// is among them. bytes is null for no name. The bytes stay valid until
// ReleaseImage.
constexpr size_t kInlineName = 24;
struct ValueName {
  const char* bytes;
  uint32_t length;
  bool hasLineFeed;
};

// The name after the first 4-byte window of the value table, in file order,
// that equals key: the bytes up to the next 0x00, at the end of the data at
// the latest. Windows start at every byte after the key offset, so a key may
// match across names and entries; the earliest one wins.
//
// It answers from the loader's index, which holds the key of every name
// token of the code section and nothing else: any other key, and every key
// of an image loaded without its code section, gets no name.
ValueName FindValueName(const uint8_t* key);

// The name tokens of the code section, in the order the decompiler meets
// them, as the loader found them for the whole file: how many there are,
// and the name of the n-th, counted from 0 (none past the last), which is
// the one FindValueName gives for its key. Asked for in order, each name is
// in the cache by the time it is asked for.
uint32_t NameTokenCount();
ValueName NameOfToken(uint32_t n);

// What the decompiler writes for the code section at least, in bytes, as the
// loader's walk of it found (its header and its end not counted): the fixed
// text of each token, line ends as CR LF, the tabs that indent each line,
// names, numbers and texts as far as their length is known before they are
// written. Never more than the decompiler writes; 0 without the index.
uint64_t LeastSourceBytes();

// The work of a run, counted where it is done, for the tests that bound how
// it grows with the input: bytes of the input the loader read and looked
// through, bytes of the code section the walk and the decompiler took, and
// of the value table the index and the table file writer passed, and the
// buckets the index read.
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
