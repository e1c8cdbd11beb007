// Scanning the value table for each name token would make a decompile
// quadratic. The index answers every name token in time and memory linear in
// the file:
//
// 1. The keys that begin entries, which nearly every name token asks for, go
//    into one hash table, and one pass over every window of the value table
//    gives each its name, after its earliest window.
// 2. The name tokens, noted in order, take their names from that table; a
//    key that begins no entry (a missing name, or a key that only occurs
//    across names and entries) is kept as the key.
// 3. Those other keys go into a second table, which a second pass over the
//    windows answers in the same way, and their name tokens get their names.
//
// Each pass over the windows measures the names it hands out as it goes:
// windows come in file order, so the end of the name that the last window's
// name ran to is known until a window lies past it, and no byte is measured
// twice in a pass, however many keys point into one long name.
//
// Memory: a slot takes 8 bytes; the entries' table is at most three fifths
// full and the others' nine tenths, and the pass over the windows takes a
// filter of 16 and 8 bits a key; a long name (more than kInlineName bytes)
// takes 8 bytes more; a name token takes 4 bytes and a bit, in chunks that
// take no more than the tokens and one chunk. So the entries' keys take at
// most 2.6 times the value table (an entry takes 6 bytes or more), and the
// name tokens with their other keys at most 2.8 times the code section (a
// name token takes 5 bytes), less when the other keys repeat: the second
// table is sized for the keys it holds.
//
// Slots are chosen by a hash whose words are drawn anew for each index (the
// seed): with this hashing (simple tabulation), a table's slots fill evenly
// for any set of keys, so no table is slow to look up by the way its keys
// were chosen. The slots that keys get never change an answer.
#include "image/name_index.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/platform.h"

namespace {

// A NameRef is how a slot and the list of name tokens hold a name, as the
// cursor reads it (name_index.h): a short name's distance over its length in
// the low lengthBits bits, or over measure - 1 when it holds a line feed, or
// all ones there (measure) over a place among the long names. Two values are
// no name: kEmptySlot, a slot that holds no key, and kNoName (the long
// names' place 1), a key that no window equals (yet).
using NameRef = uint32_t;
constexpr NameRef kEmptySlot = 0;
constexpr uint32_t kNoNamePlace = 1;  // place 0 is never used, so that no reference is kEmptySlot

// Slots come in buckets of one cache line: a lookup compares the key with
// all of them at once, and only when its own bucket is full goes on to the
// next, which the entries' table, at most three fifths full, seldom needs.
constexpr unsigned kBucketSlots = 8;
struct KeyBucket {
  uint32_t keys[kBucketSlots];
  NameRef names[kBucketSlots];
};
constexpr size_t kBucketBytes = 64;
static_assert(sizeof(KeyBucket) == kBucketBytes);

struct KeyTable {
  KeyBucket* buckets = nullptr;
  void* block = nullptr;  // as allocated: the buckets start at a cache line in it
  uint32_t count = 0;
  uint64_t keys = 0;
};

// Each key's bucket comes from its four bytes: a word for each byte's value,
// xored, spread over the buckets. The filter that passes over the windows
// takes a cheaper hash, a product.
struct KeyHash {
  uint32_t words[4][256];
  uint64_t filterFactor;  // odd
};

// The names of the name tokens, in order, in chunks of kChunkNames: a list
// that grows without moving what it holds and takes no more than it holds
// and one chunk. Until the second table answers it, a name marked in `other`
// is the token's key, which begins no entry.
constexpr size_t kChunkNames = size_t{1} << 16;

struct NameChunk {
  NameRef names[kChunkNames + 1];  // and kRunEnd after the last
  uint64_t other[kChunkNames / 64];
};

struct NameList {
  NameChunk** chunks = nullptr;
  size_t chunkRoom = 0;
  size_t count = 0;
};

// The long names, in chunks as well, found as the windows are passed.
constexpr size_t kChunkLongNames = size_t{1} << 12;
struct LongNameList {
  LongName** chunks = nullptr;
  size_t chunkRoom = 0;
  size_t count = 0;
};

}  // namespace

struct NameIndex {
  KeyHash hash;
  KeyTable entries;  // the keys that begin entries
  KeyTable others;   // the name tokens' other keys
  const uint8_t* table = nullptr;
  uint32_t tableSize = 0;
  unsigned lengthBits = 0;
  uint32_t measure = 0;     // all ones in the length bits
  uint32_t shortCodes = 0;  // the codes of short names without a line feed: their lengths
  NameList list;          // the name of each name token, in order
  LongNameList longNames;
  uint64_t otherTokens = 0;  // name tokens whose names are still keys
  uint64_t nameBytes = 0;    // of the name tokens answered so far
  IndexWork work{};
};

namespace {

uint32_t LoadKey(const uint8_t* bytes) {
  uint32_t key;
  std::memcpy(&key, bytes, 4);
  return key;
}

// The next of a run of random numbers from one seed (splitmix64).
uint64_t NextRandom(uint64_t& state) {
  state += 0x9E3779B97F4A7C15u;
  uint64_t bits = state;
  bits = (bits ^ bits >> 30) * 0xBF58476D1CE4E5B9u;
  bits = (bits ^ bits >> 27) * 0x94D049BB133111EBu;
  return bits ^ bits >> 31;
}

void DrawHash(KeyHash& hash, uint64_t seed) {
  for (auto& byteWords : hash.words) {
    for (uint32_t& word : byteWords) word = static_cast<uint32_t>(NextRandom(seed) >> 32);
  }
  hash.filterFactor = NextRandom(seed) | 1;
}

uint32_t HashOf(const KeyHash& hash, uint32_t key) {
  return hash.words[0][key & 0xFF] ^ hash.words[1][key >> 8 & 0xFF] ^ hash.words[2][key >> 16 & 0xFF] ^
         hash.words[3][key >> 24];
}

uint32_t BucketOf(const KeyTable& table, uint32_t hash) {
  return static_cast<uint32_t>(uint64_t{hash} * table.count >> 32);
}

uint32_t NextBucket(const KeyTable& table, uint32_t bucket) { return bucket + 1 == table.count ? 0 : bucket + 1; }

// A table for count keys at most `fill` full, all empty. False when it
// can't be had.
bool MakeTable(KeyTable& table, uint64_t count, double fill) {
  const uint64_t buckets = static_cast<uint64_t>(static_cast<double>(count) / fill) / kBucketSlots + 1;
  if (buckets > UINT32_MAX || buckets >= SIZE_MAX / kBucketBytes) return false;
  table.block = std::calloc(buckets + 1, kBucketBytes);
  if (table.block == nullptr) return false;
  AdviseRandomReads(table.block, (buckets + 1) * kBucketBytes);
  const uintptr_t at = reinterpret_cast<uintptr_t>(table.block);
  table.buckets = reinterpret_cast<KeyBucket*>(at + (kBucketBytes - at % kBucketBytes) % kBucketBytes);
  table.count = static_cast<uint32_t>(buckets);
  return true;
}

void FreeTable(KeyTable& table) {
  std::free(table.block);
  table = KeyTable{};
}

// One bit per slot of the bucket: the slots in use, and those that hold key.
unsigned UsedSlots(const KeyBucket& bucket) {
  unsigned used = 0;
  for (unsigned i = 0; i < kBucketSlots; ++i) used |= static_cast<unsigned>(bucket.names[i] != kEmptySlot) << i;
  return used;
}

unsigned SlotsHolding(const KeyBucket& bucket, uint32_t key) {
  unsigned holding = 0;
  for (unsigned i = 0; i < kBucketSlots; ++i) holding |= static_cast<unsigned>(bucket.keys[i] == key) << i;
  return holding & UsedSlots(bucket);
}

constexpr unsigned kFullBucket = (1u << kBucketSlots) - 1;

// Four slots at once, in the compiler's vector type (SSE2 on x86,
// WebAssembly's SIMD in the page).
typedef uint32_t FourWords __attribute__((vector_size(16)));

FourWords LoadFour(const uint32_t* words) {
  FourWords four;
  std::memcpy(&four, words, sizeof four);
  return four;
}

// The name of the bucket's slot that holds key, kEmptySlot when none does:
// an empty slot's name is kEmptySlot, whatever its key. Slots are compared
// without a branch each: which one holds a key is a coin toss.
NameRef NameIn(const KeyBucket& bucket, uint32_t key) {
  const FourWords wanted = FourWords{} + key;
  const FourWords picked =
      (reinterpret_cast<FourWords>(LoadFour(bucket.keys) == wanted) & LoadFour(bucket.names)) |
      (reinterpret_cast<FourWords>(LoadFour(bucket.keys + 4) == wanted) & LoadFour(bucket.names + 4));
  return picked[0] | picked[1] | picked[2] | picked[3];
}

// The name of key: kNoName when no window equals it, and kEmptySlot when
// the table doesn't hold the key.
[[gnu::always_inline]] inline NameRef NameFor(const KeyTable& table, uint32_t key, uint32_t hash,
                                              uint64_t& buckets) {
  if (table.buckets == nullptr) return kEmptySlot;
  for (uint32_t at = BucketOf(table, hash);; at = NextBucket(table, at)) {
    const KeyBucket& bucket = table.buckets[at];
    ++buckets;
    const NameRef name = NameIn(bucket, key);
    if (name != kEmptySlot || UsedSlots(bucket) != kFullBucket) return name;
  }
}

// The key's name in the table, to be set; null when the table doesn't hold
// the key.
NameRef* Find(const KeyTable& table, uint32_t key, uint32_t hash, uint64_t& buckets) {
  for (uint32_t at = BucketOf(table, hash);; at = NextBucket(table, at)) {
    KeyBucket& bucket = table.buckets[at];
    ++buckets;
    const unsigned holding = SlotsHolding(bucket, key);
    if (holding != 0) return &bucket.names[std::countr_zero(holding)];
    if (UsedSlots(bucket) != kFullBucket) return nullptr;
  }
}

// Puts the key in the table, with no name yet, unless it is there.
void Insert(KeyTable& table, uint32_t key, uint32_t hash, NameRef noName, uint64_t& buckets) {
  for (uint32_t at = BucketOf(table, hash);; at = NextBucket(table, at)) {
    KeyBucket& bucket = table.buckets[at];
    ++buckets;
    if (SlotsHolding(bucket, key) != 0) return;
    const unsigned used = UsedSlots(bucket);
    if (used != kFullBucket) {
      const int free = std::countr_zero(~used);
      bucket.keys[free] = key;
      bucket.names[free] = noName;
      ++table.keys;
      return;
    }
  }
}

// Calls visit(key) for each key of the table.
template <typename Visit>
void ForEachKey(const KeyTable& table, Visit visit) {
  for (uint32_t at = 0; at < table.count; ++at) {
    const KeyBucket& bucket = table.buckets[at];
    for (unsigned i = 0; i < kBucketSlots; ++i) {
      if (bucket.names[i] != kEmptySlot) visit(bucket.keys[i]);
    }
  }
}

NameRef LongRef(const NameIndex& index, uint64_t place) {
  return static_cast<NameRef>(place << index.lengthBits) | index.measure;
}

NameRef NoName(const NameIndex& index) { return LongRef(index, kNoNamePlace); }

bool IsShort(const NameIndex& index, NameRef name) { return (name & index.measure) < index.shortCodes; }

// A short name with a line feed: its code is measure - 1, where there are
// length bits for it.
bool IsShortWithLineFeed(const NameIndex& index, NameRef name) {
  return index.lengthBits > 0 && (name & index.measure) == index.measure - 1;
}

// The longest short name.
size_t ShortestLong(const NameIndex& index) {
  return index.lengthBits > 0 ? std::min<size_t>(kInlineName, index.measure - 1) + 1 : 0;
}

LongName& LongNameAt(const LongNameList& names, size_t place) {
  return names.chunks[place / kChunkLongNames][place % kChunkLongNames];
}

// Room for one more in a list of chunks: a chunk more when the last is
// full, and room for more chunks, doubled, when that is full. False when it
// can't be had.
template <typename Item>
bool MakeRoomIn(Item**& chunks, size_t& chunkRoom, size_t count, size_t chunkItems, size_t chunkBytes) {
  if (count % chunkItems != 0) return true;
  const size_t chunk = count / chunkItems;
  if (chunk == chunkRoom) {
    const size_t room = chunkRoom == 0 ? 16 : 2 * chunkRoom;
    Item** more = static_cast<Item**>(std::realloc(chunks, room * sizeof(Item*)));
    if (more == nullptr) return false;
    chunks = more;
    chunkRoom = room;
  }
  chunks[chunk] = static_cast<Item*>(std::calloc(1, chunkBytes));
  return chunks[chunk] != nullptr;
}

bool AddLongName(NameIndex& index, LongName name) {
  LongNameList& names = index.longNames;
  if (!MakeRoomIn(names.chunks, names.chunkRoom, names.count, kChunkLongNames, kChunkLongNames * sizeof(LongName))) {
    return false;
  }
  LongNameAt(names, names.count++) = name;
  return true;
}

// Where the passes over the windows have measured to: the 0x00 that ends the
// name the last window's name ran to.
struct NameEnd {
  uint64_t at = 0;
};

// The name after the window at `window` (a distance from the key offset),
// noted; kEmptySlot when a long name can't be noted for want of memory.
NameRef NameAfter(NameIndex& index, NameEnd& end, uint64_t window) {
  const uint64_t start = window + 4;
  if (start > end.at) {
    const size_t length = std::strlen(reinterpret_cast<const char*>(index.table + start));
    index.work.tableBytes += length;
    end.at = start + length;
  }
  const uint64_t length = end.at - start;
  if (length < ShortestLong(index)) {
    // A short one is measured again where it is written: one that holds a
    // line feed is no longer copied as it stands.
    const bool lineFeed = std::memchr(index.table + start, '\n', length) != nullptr;
    if (lineFeed || length < index.shortCodes) {
      return static_cast<NameRef>(start << index.lengthBits | (lineFeed ? index.measure - 1 : length));
    }
  }
  const uint64_t place = index.longNames.count;
  if (!AddLongName(index, {static_cast<uint32_t>(start), static_cast<uint32_t>(length)})) return kEmptySlot;
  return LongRef(index, place);
}

ValueName NameOf(const NameIndex& index, NameRef name) {
  if (name == kEmptySlot) return {nullptr, 0};
  const char* bytes = reinterpret_cast<const char*>(index.table + (name >> index.lengthBits));
  if (IsShort(index, name)) return {bytes, name & index.measure};
  if (IsShortWithLineFeed(index, name)) return {bytes, static_cast<uint32_t>(std::strlen(bytes))};
  const LongName& longName = LongNameAt(index.longNames, name >> index.lengthBits);
  if (longName.distance == 0) return {nullptr, 0};
  return {reinterpret_cast<const char*>(index.table + longName.distance), longName.length};
}

// The bytes the decompiler writes for a name token's name: the name's, or
// those of "#id(" the key's hex digits ")#".
uint64_t BytesOf(const NameIndex& index, NameRef name) {
  const ValueName value = NameOf(index, name);
  return value.bytes == nullptr ? 4 + 8 + 2 : value.length;
}

// The windows are table[q..q+3] for first <= q <= last: every window after
// the key offset's byte that lies whole in the file.
struct Windows {
  uint64_t first;
  uint64_t last;
};

Windows WindowsOf(const NameIndex& index) { return {1, index.tableSize >= 4 ? uint64_t{index.tableSize} - 4 : 0}; }

// Calls visit(window) for the window at the start of each entry, walking the
// entries as the table file lists them.
template <typename Visit>
void ForEachEntryWindow(NameIndex& index, Visit visit) {
  const Windows windows = WindowsOf(index);
  for (uint64_t window = windows.first; window <= windows.last;) {
    visit(window);
    const uint64_t entry = 4 + std::strlen(reinterpret_cast<const char*>(index.table + window + 4)) + 2;
    index.work.tableBytes += entry;
    window += entry;  // past the 0x00 and the next marker
  }
}

// Some bits a key, one set for each: most windows are no key of the table,
// and their bit says so without a look at the table.
struct KeyFilter {
  uint64_t* words;
  uint64_t bits;
  uint64_t factor;
};

uint64_t FilterBit(const KeyFilter& filter, uint32_t key) { return (filter.factor * key >> 32) * filter.bits >> 32; }

bool HasBit(const KeyFilter& filter, uint64_t bit) { return (filter.words[bit / 64] >> (bit % 64) & 1) != 0; }

// A big table or filter is read at random, a cache miss a key: the work goes
// in batches, each of which first starts loading everything it will read.
constexpr size_t kBatch = 256;

// Gives each key of the table its name, after its earliest window, in one
// pass over them all. False when the memory for it can't be had.
bool FindEarliestWindows(NameIndex& index, KeyTable& table, unsigned bitsPerKey) {
  const uint64_t words = table.keys * bitsPerKey / 64 + 1;
  KeyFilter filter{nullptr, 64 * words, index.hash.filterFactor};
  if (words <= SIZE_MAX / sizeof(uint64_t)) filter.words = static_cast<uint64_t*>(std::calloc(words, sizeof(uint64_t)));
  if (filter.words == nullptr) return false;
  AdviseRandomReads(filter.words, words * sizeof(uint64_t));
  uint64_t bits[kBatch];
  size_t batched = 0;
  auto setBits = [&] {
    for (size_t i = 0; i < batched; ++i) filter.words[bits[i] / 64] |= uint64_t{1} << (bits[i] % 64);
    batched = 0;
  };
  ForEachKey(table, [&](uint32_t key) {
    bits[batched] = FilterBit(filter, key);
    __builtin_prefetch(filter.words + bits[batched] / 64, 1);
    if (++batched == kBatch) setBits();
  });
  setBits();
  const Windows windows = WindowsOf(index);
  const NameRef noName = NoName(index);
  const uint8_t* const data = index.table;
  NameEnd end;
  bool ok = true;
  uint32_t passed[kBatch];
  uint32_t hashes[kBatch];
  for (uint64_t from = windows.first; ok && from <= windows.last; from += kBatch) {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(kBatch, windows.last + 1 - from));
    index.work.tableBytes += count;
    for (size_t i = 0; i < count; ++i) {
      bits[i] = FilterBit(filter, LoadKey(data + from + i));
      __builtin_prefetch(filter.words + bits[i] / 64);
    }
    size_t passing = 0;
    for (size_t i = 0; i < count; ++i) {
      passed[passing] = static_cast<uint32_t>(i);
      passing += HasBit(filter, bits[i]);
    }
    for (size_t i = 0; i < passing; ++i) {
      hashes[i] = HashOf(index.hash, LoadKey(data + from + passed[i]));
      __builtin_prefetch(table.buckets + BucketOf(table, hashes[i]));
    }
    for (size_t i = 0; i < passing; ++i) {
      const uint64_t q = from + passed[i];
      NameRef* name = Find(table, LoadKey(data + q), hashes[i], index.work.buckets);
      if (name == nullptr || *name != noName) continue;
      *name = NameAfter(index, end, q);
      ok = ok && *name != kEmptySlot;
    }
  }
  std::free(filter.words);
  return ok;
}

bool IndexEntryKeys(NameIndex& index) {
  uint64_t count = 0;
  ForEachEntryWindow(index, [&](uint64_t) { ++count; });
  if (!MakeTable(index.entries, count, 0.6)) return false;
  uint32_t keys[kBatch];
  uint32_t hashes[kBatch];
  size_t batched = 0;
  const NameRef noName = NoName(index);
  auto insertBatch = [&] {
    for (size_t i = 0; i < batched; ++i) Insert(index.entries, keys[i], hashes[i], noName, index.work.buckets);
    batched = 0;
  };
  ForEachEntryWindow(index, [&](uint64_t window) {
    keys[batched] = LoadKey(index.table + window);
    hashes[batched] = HashOf(index.hash, keys[batched]);
    __builtin_prefetch(index.entries.buckets + BucketOf(index.entries, hashes[batched]));
    if (++batched == kBatch) insertBatch();
  });
  insertBatch();
  return FindEarliestWindows(index, index.entries, 16);
}

NameRef& ListName(const NameList& list, size_t n) { return list.chunks[n / kChunkNames]->names[n % kChunkNames]; }

// Calls visit(name, hash) for each name of the list that is still a key,
// until it returns false. They lie far apart in a long list, and their
// buckets in `table` at random: each batch first starts loading them all,
// then their buckets.
template <typename Visit>
void ForEachOther(const NameIndex& index, const KeyTable& table, Visit visit) {
  const NameList& list = index.list;
  NameRef* batch[kBatch];
  uint32_t hashes[kBatch];
  size_t batched = 0;
  bool going = true;
  auto visitBatch = [&] {
    for (size_t i = 0; i < batched; ++i) {
      hashes[i] = HashOf(index.hash, *batch[i]);
      __builtin_prefetch(table.buckets + BucketOf(table, hashes[i]));
    }
    for (size_t i = 0; i < batched && going; ++i) going = visit(*batch[i], hashes[i]);
    batched = 0;
  };
  for (size_t word = 0; going && word * 64 < list.count; ++word) {
    NameChunk& chunk = *list.chunks[word * 64 / kChunkNames];
    for (uint64_t marks = chunk.other[word % (kChunkNames / 64)]; marks != 0; marks &= marks - 1) {
      batch[batched] = &chunk.names[word * 64 % kChunkNames + static_cast<size_t>(std::countr_zero(marks))];
      __builtin_prefetch(batch[batched], 1);
      if (++batched == kBatch) visitBatch();
    }
  }
  if (going) visitBatch();
}

void FreeChunks(void** chunks, size_t count) {
  if (chunks == nullptr) return;
  for (size_t chunk = 0; chunk < count; ++chunk) std::free(chunks[chunk]);
  std::free(chunks);
}

// The table for the name tokens' other keys, with all of them. It is sized
// for as many keys as such tokens, the most there can be, unless a smaller
// one holds them: most scripts that miss a name ask for it again and again.
// A table too small is dropped at once for the next size, a pass over the
// list each: at most three passes.
bool MakeOthersTable(NameIndex& index) {
  constexpr double kFill = 0.9;
  const uint64_t others = index.otherTokens;
  const NameRef noName = NoName(index);
  for (uint64_t keys : {others / 64, others / 8, others}) {
    if (keys < 1024 && keys != others) continue;
    if (!MakeTable(index.others, keys, kFill)) return false;
    const uint64_t room = static_cast<uint64_t>(static_cast<double>(uint64_t{index.others.count} * kBucketSlots) * kFill);
    bool fits = true;
    ForEachOther(index, index.others, [&](NameRef& key, uint32_t hash) {
      Insert(index.others, key, hash, noName, index.work.buckets);
      fits = index.others.keys <= room;
      return fits;
    });
    if (fits) return true;
    FreeTable(index.others);
  }
  return false;
}

}  // namespace

NameIndex* IndexValueTable(const uint8_t* table, uint32_t tableSize, uint64_t seed) {
  NameIndex* index = new (std::nothrow) NameIndex;
  if (index == nullptr) return nullptr;
  DrawHash(index->hash, seed);
  index->table = table;
  index->tableSize = tableSize;
  index->lengthBits = static_cast<unsigned>(std::min(5, std::countl_zero(tableSize)));
  index->measure = (1u << index->lengthBits) - 1;
  index->shortCodes = index->lengthBits >= 2 ? index->measure - 1 : 0;
  // The long names' places 0 and 1: no name.
  if (!AddLongName(*index, {0, 0}) || !AddLongName(*index, {0, 0}) || !IndexEntryKeys(*index)) {
    FreeNameIndex(index);
    return nullptr;
  }
  return index;
}

bool NoteNameTokens(NameIndex& index, const uint32_t* keys, size_t count) {
  NameList& list = index.list;
  while (count > 0) {
    if (!MakeRoomIn(list.chunks, list.chunkRoom, list.count, kChunkNames, sizeof(NameChunk))) return false;
    // A batch that fits in the list's last chunk.
    const size_t first = list.count % kChunkNames;
    const size_t batch = std::min({kBatch, count, kChunkNames - first});
    NameChunk& chunk = *list.chunks[list.count / kChunkNames];
    uint32_t hashes[kBatch];
    for (size_t i = 0; i < batch; ++i) {
      hashes[i] = HashOf(index.hash, keys[i]);
      __builtin_prefetch(index.entries.buckets + BucketOf(index.entries, hashes[i]));
    }
    uint64_t bytes = 0;
    for (size_t i = 0; i < batch; ++i) {
      const size_t n = first + i;
      const NameRef name = NameFor(index.entries, keys[i], hashes[i], index.work.buckets);
      if (name != kEmptySlot) {
        chunk.names[n] = name;
        bytes += IsShort(index, name) ? name & index.measure : BytesOf(index, name);
      } else {
        chunk.names[n] = keys[i];
        chunk.other[n / 64] |= uint64_t{1} << (n % 64);
        ++index.otherTokens;
      }
    }
    chunk.names[first + batch] = kRunEnd;
    index.nameBytes += bytes;
    list.count += batch;
    keys += batch;
    count -= batch;
  }
  return true;
}

bool AnswerOtherKeys(NameIndex& index) {
  if (index.otherTokens == 0) return true;
  if (!MakeOthersTable(index) || !FindEarliestWindows(index, index.others, 8)) return false;
  ForEachOther(index, index.others, [&](NameRef& key, uint32_t hash) {
    const NameRef name = NameFor(index.others, key, hash, index.work.buckets);
    index.nameBytes += BytesOf(index, name);
    key = name;
    return true;
  });
  index.otherTokens = 0;
  return true;
}

uint64_t NameTokenBytes(const NameIndex& index) { return index.nameBytes; }

ValueName FindName(const NameIndex& index, const uint8_t* key) {
  const uint32_t wanted = LoadKey(key);
  const uint32_t hash = HashOf(index.hash, wanted);
  uint64_t buckets = 0;
  NameRef name = NameFor(index.entries, wanted, hash, buckets);
  if (name == kEmptySlot) name = NameFor(index.others, wanted, hash, buckets);
  return NameOf(index, name);
}

uint32_t NameTokenCount(const NameIndex& index) { return static_cast<uint32_t>(index.list.count); }

ValueName NameOfToken(const NameIndex& index, uint32_t n) {
  if (n >= index.list.count) return {nullptr, 0};
  return NameOf(index, ListName(index.list, n));
}

// Where a cursor points without a run.
const uint32_t kNoRun = kRunEnd;

NameCursor StartNames(const NameIndex* index) {
  NameCursor cursor;
  cursor.start = cursor.next = cursor.end = &kNoRun;
  if (index == nullptr) return cursor;
  cursor.index = index;
  cursor.table = index->table;
  cursor.lengthBits = index->lengthBits;
  cursor.measure = index->measure;
  cursor.shortCodes = index->shortCodes;
  cursor.noName = NoName(*index);
  return cursor;
}

bool NextNameRun(NameCursor& cursor) {
  cursor.taken += static_cast<uint32_t>(cursor.next - cursor.start);
  const NameIndex* index = cursor.index;
  if (index == nullptr || cursor.taken >= index->list.count) {
    cursor.start = cursor.next = cursor.end = &kNoRun;
    return false;
  }
  cursor.start = cursor.next = index->list.chunks[cursor.taken / kChunkNames]->names;
  cursor.end = cursor.start + std::min<size_t>(kChunkNames, index->list.count - cursor.taken);
  return true;
}

ValueName LongNameOf(const NameCursor& cursor, uint32_t reference) { return NameOf(*cursor.index, reference); }

IndexWork WorkOfIndex(const NameIndex& index) { return index.work; }

IndexCost CostOfLookups(const NameIndex& index) {
  IndexCost cost{0, 0};
  // The buckets looked in for key: up to its own, or to the first that isn't full.
  auto buckets = [&](const KeyTable& table, uint32_t key) {
    uint64_t count = 1;
    for (uint32_t at = BucketOf(table, HashOf(index.hash, key));; at = NextBucket(table, at), ++count) {
      const KeyBucket& bucket = table.buckets[at];
      if (SlotsHolding(bucket, key) != 0 || UsedSlots(bucket) != kFullBucket) return count;
    }
  };
  ForEachKey(index.entries, [&](uint32_t key) {
    ++cost.keys;
    cost.probes += buckets(index.entries, key);
  });
  ForEachKey(index.others, [&](uint32_t key) {
    ++cost.keys;
    cost.probes += buckets(index.entries, key) + buckets(index.others, key);
  });
  return cost;
}

void FreeNameIndex(NameIndex* index) {
  if (index == nullptr) return;
  FreeTable(index->entries);
  FreeTable(index->others);
  FreeChunks(reinterpret_cast<void**>(index->list.chunks), (index->list.count + kChunkNames - 1) / kChunkNames);
  FreeChunks(reinterpret_cast<void**>(index->longNames.chunks),
             (index->longNames.count + kChunkLongNames - 1) / kChunkLongNames);
  delete index;
}
