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
// the one FindValueName gives for its key. A pass over all of them takes
// them through a cursor (below).
uint32_t NameTokenCount();
ValueName NameOfToken(uint32_t n);

// The same names for a pass that takes them in order, without a call for
// each: a cursor over the runs in which the index keeps them. A name is
// kept as a reference: its distance from the key offset, shifted left by
// lengthBits, over its length. All ones in the length bits (measure) mark a
// name that one move of kInlineName bytes can't copy as it stands (a longer
// one, or one with a line feed), and no name, whose distance is 0. The
// words from next to kNameCursorAhead past it can always be read: past the
// end of a run they are all ones, so that a pass may read the next
// reference before it knows whether a name token comes, and read ahead.
constexpr ptrdiff_t kNameCursorAhead = 16;
struct NameCursor {
  const uint32_t* start = nullptr;  // the run being taken
  const uint32_t* next = nullptr;
  const uint32_t* end = nullptr;
  uint32_t taken = 0;              // names before that run
  const uint8_t* table = nullptr;  // the key offset's byte in the image, which distances count from
  uint32_t lengthBits = 0;
  uint32_t measure = 0;
};
NameCursor StartNames();
// The next run; false after the last name.
bool NextNameRun(NameCursor& cursor);
ValueName MeasuredName(const NameCursor& cursor, uint32_t reference);

// Whether a reference is a name to be copied as it stands.
inline bool InlineReference(const NameCursor& cursor, uint32_t reference) {
  return (reference & cursor.measure) != cursor.measure;
}

// Where a reference's name starts. Worked out as an address, not from the
// table's pointer: a pass may work it out for a reference that is no name
// (and then not read there).
inline const char* ReferencedBytes(const NameCursor& cursor, uint32_t reference) {
  return reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(cursor.table) + (reference >> cursor.lengthBits));
}

// Names lie at random in the value table: the one a few name tokens on
// starts loading now, both cache lines that its first kInlineName bytes
// may take, to be in the cache when it is asked for. (Past the last name
// the address is no name's, which a prefetch doesn't mind.)
inline void PrefetchNameAhead(const NameCursor& cursor) {
  const char* ahead = ReferencedBytes(cursor, cursor.next[kNameCursorAhead]);
  __builtin_prefetch(ahead);
  __builtin_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(ahead) + kInlineName - 1));
}

inline ValueName NextName(NameCursor& cursor) {
  if (cursor.next == cursor.end && !NextNameRun(cursor)) return {nullptr, 0, false};
  const uint32_t reference = *cursor.next++;
  PrefetchNameAhead(cursor);
  if (!InlineReference(cursor, reference)) return MeasuredName(cursor, reference);
  return {ReferencedBytes(cursor, reference), reference & cursor.measure, false};
}

// The names handed out so far.
inline uint32_t NamesTaken(const NameCursor& cursor) {
  return cursor.taken + static_cast<uint32_t>(cursor.next - cursor.start);
}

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
