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
  NameIndex* names = nullptr;  // built by the first FindValueName
};

// The one image and the input path of the run. The writers append their
// one-letter suffix to the path ("t" for the table file, "s" for the source).
extern ScriptImage Image;
extern std::string ScriptPath;

// What the writer of the run reads: the decompiler the whole file, the table
// file writer only the value table.
enum class ImagePart { kWhole, kValueTable };

// Loads ScriptPath into Image and finds the key offset. Returns 1 when loaded,
// 0 after printing why not.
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
ValueName FindValueName(const uint8_t* key);

// Where FindValueName looks first: the 32-byte slot at first + 32 *
// NameSlotOf(key, shift). A pass over many names starts loading each slot a
// little before it asks for the name. NameSlots builds the index; without one
// (no memory for it) every key's slot is the one at first.
struct NameSlotTable {
  const uint8_t* first;
  uint32_t shift;
};
NameSlotTable NameSlots();

// Tables of 2^n slots are indexed by the top n bits of key * 0x9E3779B1, which
// spreads neighbouring and patterned keys alike; a shift of 32 gives 0.
inline uint32_t NameSlotOf(uint32_t key, uint32_t shift) {
  return static_cast<uint32_t>(uint64_t{key * 0x9E3779B1u} >> shift);
}

// The loaded bytes at a file offset of at least dataStart.
inline const uint8_t* ImageBytesAt(uint32_t offset) { return Image.data + (offset - Image.dataStart); }

// Frees the data and the name index; the image is empty again.
void ReleaseImage();
void ReleaseScriptPath();
