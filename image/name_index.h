// The names of a value table, indexed for the keys that a code section's name
// tokens hold. A name token's name is the one after the first 4-byte window
// of the value table, in file order, that equals its key: the bytes up to the
// next 0x00 (at the end of the data at the latest). Windows start at every
// byte after the key offset, so a key may match across names and entries; the
// earliest one wins. Building the index costs time and memory linear in the
// file, whatever it holds.
//
// It is built in three steps: IndexValueTable, then NoteNameTokens for the
// name tokens' keys in the order of the code section, then AnswerOtherKeys.
// It then answers any key that a name token holds, and hands the names of the
// name tokens out in order through a cursor, without a lookup each.
#pragma once

#include <cstddef>
#include <cstdint>

struct NameIndex;

// A name from the value table: its bytes, which end at a 0x00, and its
// length. bytes is null for no name. The bytes stay valid as long as the
// table's.
struct ValueName {
  const char* bytes;
  uint32_t length;
};

// A name is short when one move of kInlineName bytes takes it whole. Every
// name can be read that far (the table is followed by padding).
constexpr size_t kInlineName = 24;

// The value table of a file: the key offset's byte at table[0], size - keyOffset
// bytes in all, followed by at least 32 bytes of 0x00. seed chooses the
// hash. Null when the memory for it can't be had.
NameIndex* IndexValueTable(const uint8_t* table, uint32_t tableSize, uint64_t seed);

// Notes the next count name tokens of the code section by their keys (the four
// bytes after each opcode, loaded as they lie in memory). False when the
// memory for them can't be had.
bool NoteNameTokens(NameIndex& index, const uint32_t* keys, size_t count);

// After the last name token: gives the keys that begin no entry their names.
// False when the memory for it can't be had.
bool AnswerOtherKeys(NameIndex& index);

// The bytes of every name token's name, counted once each (a line feed as
// one), and for a key without a name those of "#id(" its key text ")#".
uint64_t NameTokenBytes(const NameIndex& index);

// The name of key, as the first window that equals it names it; none for a
// key that no noted name token holds.
ValueName FindName(const NameIndex& index, const uint8_t* key);

// The name tokens noted: how many, and the name of the n-th, counted from 0
// (none past the last).
uint32_t NameTokenCount(const NameIndex& index);
ValueName NameOfToken(const NameIndex& index, uint32_t n);

// The names of the name tokens for a pass that takes them in order: a cursor
// over the runs in which the index keeps them. A name is kept as a reference:
// a short name without a line feed as its distance from the key offset,
// shifted left by lengthBits, over its length (a code below shortCodes); a
// short one with a line feed likewise over measure - 1; any other (a long
// one, or no name) as all ones in the length bits (measure) over its place
// among the long names. The word after the last name of each run is
// kRunEnd, which is no short name, so that a pass may read the next
// reference before it knows whether a name token comes.
struct LongName {
  uint32_t distance;  // from the key offset; 0 for no name
  uint32_t length;
};
struct NameCursor {
  const uint32_t* start = nullptr;  // the run being taken
  const uint32_t* next = nullptr;
  const uint32_t* end = nullptr;
  uint32_t taken = 0;              // names before that run
  const uint8_t* table = nullptr;  // the key offset's byte, which distances count from
  uint32_t lengthBits = 0;
  uint32_t measure = 0;
  uint32_t shortCodes = 0;
  uint32_t noName = 0;  // the reference of no name
  const NameIndex* index = nullptr;
};
NameCursor StartNames(const NameIndex* index);
// The next run; false after the last name.
bool NextNameRun(NameCursor& cursor);

constexpr uint32_t kRunEnd = ~uint32_t{0};

// Whether a reference is a short name without a line feed, which one move
// of kInlineName bytes writes as it stands.
inline bool IsShortName(const NameCursor& cursor, uint32_t reference) {
  return (reference & cursor.measure) < cursor.shortCodes;
}

// The bytes of a short name.
inline const char* ShortNameBytes(const NameCursor& cursor, uint32_t reference) {
  return reinterpret_cast<const char*>(cursor.table + (reference >> cursor.lengthBits));
}

ValueName LongNameOf(const NameCursor& cursor, uint32_t reference);

inline ValueName NameOfReference(const NameCursor& cursor, uint32_t reference) {
  if (!IsShortName(cursor, reference)) return LongNameOf(cursor, reference);
  return {ShortNameBytes(cursor, reference), reference & cursor.measure};
}

// Names lie at random in the value table: the one a few name tokens on
// starts loading now, both cache lines that a short name may take, to be in
// the cache when it is asked for.
constexpr ptrdiff_t kNameCursorAhead = 16;
inline void PrefetchNameAhead(const NameCursor& cursor) {
  if (cursor.end - cursor.next <= kNameCursorAhead) return;
  const uint32_t reference = cursor.next[kNameCursorAhead];
  const uint8_t* ahead = cursor.table + (reference >> cursor.lengthBits);
  __builtin_prefetch(ahead);
  __builtin_prefetch(ahead + kInlineName - 1);
}

// The reference of the next name token, the cursor moved past it (no name
// past the last).
inline uint32_t NextReference(NameCursor& cursor) {
  if (cursor.next == cursor.end && !NextNameRun(cursor)) return cursor.noName;
  PrefetchNameAhead(cursor);
  return *cursor.next++;
}

// The names handed out so far.
inline uint32_t NamesTaken(const NameCursor& cursor) {
  return cursor.taken + static_cast<uint32_t>(cursor.next - cursor.start);
}

// The work the index did, counted where it is done: value-table bytes passed
// (windows looked at, entries walked, names measured) and buckets read.
struct IndexWork {
  uint64_t tableBytes;
  uint64_t buckets;
};
IndexWork WorkOfIndex(const NameIndex& index);

// What one lookup of each key in the index costs: the keys, and the buckets
// of slots read for all of them together. For the tests, which bound it.
struct IndexCost {
  uint64_t keys;
  uint64_t probes;
};
IndexCost CostOfLookups(const NameIndex& index);

void FreeNameIndex(NameIndex* index);
