// FindValueName answers as a byte-by-byte scan of the value table would: the
// name after the first window data[q..q+3], q from keyOffset+1 up to size-4,
// that equals the key. A scan per lookup would make a decompile quadratic,
// so the loader indexes the keys that the code section asks for, in time
// and memory linear in the file:
//
// 1. The keys that begin entries, which nearly every name token asks for, go
//    into one hash table, and one pass over every window of the value table
//    gives each its name, after its earliest window.
// 2. A walk of the code section, token by token as the decompiler takes
//    them, notes each name token's name: from that table, or, for a key that
//    begins no entry (a missing name, or a key that only occurs across names
//    and entries), the key itself.
// 3. Those other keys go into a second table, which a second pass over the
//    windows answers in the same way, and their name tokens get their names.
//
// The decompiler then takes the names of its name tokens in order, without a
// lookup. A name is noted as a NameRef, which for most names holds the length
// too. Memory: a slot takes 8 bytes; the entries' table is at most three
// fifths full and the others' nine tenths, and the pass over the windows
// takes a filter of 16 and 8 bits a key; a name token takes 4 bytes and a
// bit. So the entries' keys take at most 2.6 times the value table (an entry
// takes 6 bytes or more), and the name tokens with their other keys at most
// 2.8 times the code section (a name token takes 5 bytes).
//
// Slots are chosen by a hash whose words are drawn from the system's random
// source at each run: with this hashing (simple tabulation), a table's slots
// fill evenly for any set of keys, so no table is slow to look up by the way
// its keys were chosen. The slots that keys get never change an answer.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "image/name_index.h"
#include "image/opcodes.h"
#include "image/script_image.h"
#include "platform/io_hooks.h"
#include "platform/platform.h"

namespace {

// A NameRef: where a name starts, as its distance from the key offset, and
// in the low lengthBits bits its length, or all ones for a name to be
// measured (a longer one, or one with a line feed). lengthBits is as many as
// the value table's size leaves of 32, at most 5. Two values are no name:
using NameRef = uint32_t;
constexpr NameRef kEmptySlot = 0;  // a slot that holds no key
constexpr NameRef kNoName = 1;     // a key that no window equals (yet)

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

}  // namespace

struct NameIndex {
  KeyHash hash;
  KeyTable entries;  // the keys that begin entries
  KeyTable others;   // the name tokens' other keys
  uint32_t keyOffset = 0;
  unsigned lengthBits = 0;
  // The name of each name token of the code section, in order.
  NameRef* tokenNames = nullptr;
  uint32_t nameTokens = 0;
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
// an empty slot's name is kEmptySlot, whatever its key. Without a branch per
// slot this is three times as fast as a loop over the slots.
NameRef NameIn(const KeyBucket& bucket, uint32_t key) {
  const FourWords wanted = FourWords{} + key;
  const FourWords picked =
      (reinterpret_cast<FourWords>(LoadFour(bucket.keys) == wanted) & LoadFour(bucket.names)) |
      (reinterpret_cast<FourWords>(LoadFour(bucket.keys + 4) == wanted) & LoadFour(bucket.names + 4));
  return picked[0] | picked[1] | picked[2] | picked[3];
}

// The name of key: kNoName when no window equals it, and kEmptySlot when
// the table doesn't hold the key.
[[gnu::always_inline]] inline NameRef NameFor(const KeyTable& table, uint32_t key, uint32_t hash) {
  if (table.buckets == nullptr) return kEmptySlot;
  for (uint32_t at = BucketOf(table, hash);; at = NextBucket(table, at)) {
    const KeyBucket& bucket = table.buckets[at];
    const NameRef name = NameIn(bucket, key);
    if (name != kEmptySlot || UsedSlots(bucket) != kFullBucket) return name;
  }
}

// The key's name in the table, to be set; null when the table doesn't hold
// the key.
NameRef* Find(const KeyTable& table, uint32_t key, uint32_t hash) {
  for (uint32_t at = BucketOf(table, hash);; at = NextBucket(table, at)) {
    KeyBucket& bucket = table.buckets[at];
    const unsigned holding = SlotsHolding(bucket, key);
    if (holding != 0) return &bucket.names[std::countr_zero(holding)];
    if (UsedSlots(bucket) != kFullBucket) return nullptr;
  }
}

// Puts the key in the table, with no name yet, unless it is there.
void Insert(KeyTable& table, uint32_t key, uint32_t hash) {
  for (uint32_t at = BucketOf(table, hash);; at = NextBucket(table, at)) {
    KeyBucket& bucket = table.buckets[at];
    if (SlotsHolding(bucket, key) != 0) return;
    const unsigned used = UsedSlots(bucket);
    if (used != kFullBucket) {
      const int free = std::countr_zero(~used);
      bucket.keys[free] = key;
      bucket.names[free] = kNoName;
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

// A name's bytes up to the next 0x00. Most names are short and hold no line
// feed: the first 0x00 or line feed among the first kInlineName bytes, found
// in one go, is then their end.
static_assert(std::endian::native == std::endian::little && kInlineName == 24 && kReadPadding >= 32);

typedef uint8_t SixteenBytes __attribute__((vector_size(16)));
typedef uint64_t TwoWords __attribute__((vector_size(16)));

// The bytes from `bytes` that are a 0x00 or a line feed, as 0xFF.
TwoWords EndMarks(const char* bytes) {
  SixteenBytes sixteen;
  std::memcpy(&sixteen, bytes, sizeof sixteen);
  return reinterpret_cast<TwoWords>((sixteen == 0) | (sixteen == '\n'));
}

// One bit for each byte of a word whose bytes are 0xFF or 0x00: the
// product gathers the bytes' low bits into its top byte.
uint32_t ByteBits(uint64_t marks) {
  return static_cast<uint32_t>((marks & 0x0101010101010101u) * 0x0102040810204080u >> 56);
}

ValueName NameAt(const uint8_t* bytes) {
  const char* name = reinterpret_cast<const char*>(bytes);
  const TwoWords low = EndMarks(name);
  const TwoWords high = EndMarks(name + 16);
  // Names of every length come in random order: a branch per word would be
  // mispredicted half the time.
  const uint32_t ends = ByteBits(low[0]) | ByteBits(low[1]) << 8 | ByteBits(high[0]) << 16 | 1u << kInlineName;
  const size_t end = static_cast<size_t>(std::countr_zero(ends));
  if (end < kInlineName && name[end] == '\0') return {name, static_cast<uint32_t>(end), false};
  const size_t length = std::strlen(name);
  return {name, static_cast<uint32_t>(length), std::memchr(name, '\n', length) != nullptr};
}

// The name after the window at `window`, noted.
NameRef NameAfter(const NameIndex& index, uint64_t window) {
  const ValueName name = NameAt(ImageBytesAt(static_cast<uint32_t>(window + 4)));
  const uint32_t measure = (1u << index.lengthBits) - 1;
  const uint32_t length = name.hasLineFeed || name.length > measure ? measure : name.length;
  return static_cast<NameRef>(window + 4 - index.keyOffset) << index.lengthBits | length;
}

ValueName NameOf(const NameIndex& index, NameRef name) {
  if (name <= kNoName) return {nullptr, 0, false};
  const uint32_t measure = (1u << index.lengthBits) - 1;
  const uint8_t* bytes = ImageBytesAt(index.keyOffset + (name >> index.lengthBits));
  if ((name & measure) == measure) return NameAt(bytes);
  return {reinterpret_cast<const char*>(bytes), name & measure, false};
}

// The windows are data[q..q+3] for first <= q <= last; none when first > last.
struct Windows {
  const uint8_t* data;
  uint64_t first;
  uint64_t last;
};

// Of an image that holds the whole file.
Windows WindowsOf(const ScriptImage& image) {
  return {image.data, uint64_t{image.keyOffset} + 1, image.size >= 4 ? uint64_t{image.size} - 4 : 0};
}

// Calls visit(window) for the window at the start of each entry, walking the
// entries as the table file lists them.
template <typename Visit>
void ForEachEntryWindow(const Windows& windows, Visit visit) {
  for (uint64_t window = windows.first; window <= windows.last;) {
    visit(window);
    window += 4 + std::strlen(reinterpret_cast<const char*>(windows.data + window + 4)) + 2;  // past the 0x00 and the next marker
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
// On 10 million entries (a 204 MB script) the index took 8.2 s of CPU
// without, 4.1 s with.
constexpr size_t kBatch = 256;

// Gives each key of the table its name, after its earliest window, in one
// pass over them all.
bool FindEarliestWindows(const NameIndex& index, KeyTable& table, const Windows& windows, unsigned bitsPerKey) {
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
  uint32_t passed[kBatch];
  uint32_t hashes[kBatch];
  for (uint64_t from = windows.first; from <= windows.last; from += kBatch) {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(kBatch, windows.last + 1 - from));
    for (size_t i = 0; i < count; ++i) {
      bits[i] = FilterBit(filter, LoadKey(windows.data + from + i));
      __builtin_prefetch(filter.words + bits[i] / 64);
    }
    size_t passing = 0;
    for (size_t i = 0; i < count; ++i) {
      passed[passing] = static_cast<uint32_t>(i);
      passing += HasBit(filter, bits[i]);
    }
    for (size_t i = 0; i < passing; ++i) {
      hashes[i] = HashOf(index.hash, LoadKey(windows.data + from + passed[i]));
      __builtin_prefetch(table.buckets + BucketOf(table, hashes[i]));
    }
    for (size_t i = 0; i < passing; ++i) {
      const uint64_t q = from + passed[i];
      NameRef* name = Find(table, LoadKey(windows.data + q), hashes[i]);
      if (name != nullptr && *name == kNoName) *name = NameAfter(index, q);
    }
  }
  std::free(filter.words);
  return true;
}

bool IndexEntryKeys(NameIndex& index, const Windows& windows) {
  uint64_t count = 0;
  ForEachEntryWindow(windows, [&](uint64_t) { ++count; });
  if (!MakeTable(index.entries, count, 0.6)) return false;
  uint32_t keys[kBatch];
  uint32_t hashes[kBatch];
  size_t batched = 0;
  auto insertBatch = [&] {
    for (size_t i = 0; i < batched; ++i) Insert(index.entries, keys[i], hashes[i]);
    batched = 0;
  };
  ForEachEntryWindow(windows, [&](uint64_t window) {
    keys[batched] = LoadKey(windows.data + window);
    hashes[batched] = HashOf(index.hash, keys[batched]);
    __builtin_prefetch(index.entries.buckets + BucketOf(index.entries, hashes[batched]));
    if (++batched == kBatch) insertBatch();
  });
  insertBatch();
  return FindEarliestWindows(index, index.entries, windows, 16);
}

// The walk of the code section that finds its name tokens. A token's length
// is known only from its opcode, so one walk is a chain of dependent loads;
// this one walks kWalks blocks of the code section at once, each from its
// first byte. A block that starts inside a token is walked wrongly at first,
// but soon falls in step with the tokens the decompiler takes; after each
// round of blocks a check in file order keeps only the name tokens that the
// decompiler meets, and walks again, alone, whatever part of a block was out
// of step. Four walks at once take 45 ms where one takes 81 ms on the
// benchmark's 64 MiB token soup.
// The blocks are CodeWalkBlockSize() bytes (16 KiB; the tests and the fuzz
// target take small ones, so that small scripts cross many blocks).
constexpr unsigned kWalks = 4;

struct BlockWalk {
  size_t start;
  size_t end;
  size_t next;      // the token after the last one taken
  uint32_t* names;  // the name tokens met, in order: room for one more than a block can hold
  size_t nameCount;
};

// Name tokens take 5 bytes: a block holds this many, and a walk writes one more.
size_t NamesInBlock(size_t block) { return block / 5 + 2; }

// Notes the token in names if it is a name token (without a branch: it is
// as often as not); returns the token after it.
size_t NoteToken(const uint8_t* data, size_t token, uint32_t* names, size_t& count) {
  names[count] = static_cast<uint32_t>(token);
  count += data[token] == op::kName;
  return token + op::TokenLength(data, token);
}

void Take(const uint8_t* data, BlockWalk& walk) { walk.next = NoteToken(data, walk.next, walk.names, walk.nameCount); }

// 1 while the walk is inside its block: the four are tested without a branch each.
unsigned Walking(const BlockWalk& walk) { return walk.next < walk.end; }

void WalkBlocks(const uint8_t* data, BlockWalk (&walks)[kWalks]) {
  static_assert(kWalks == 4);
  while (Walking(walks[0]) & Walking(walks[1]) & Walking(walks[2]) & Walking(walks[3])) {
    for (BlockWalk& walk : walks) Take(data, walk);
  }
  for (BlockWalk& walk : walks) {
    while (Walking(walk)) Take(data, walk);
  }
}

// Adds to `names` the name tokens of the block that the decompiler meets,
// whose walk enters the block at the token `from`, at or after its start;
// returns the first token after the block.
size_t KeepNamesInStep(const uint8_t* data, const BlockWalk& walk, size_t from, uint32_t* names, size_t& count) {
  if (from >= walk.end) return from;  // the block lies inside one token
  size_t wrong = walk.start;
  size_t right = from;
  while (wrong != right && right < walk.end) {
    if (wrong < right) {
      wrong += op::TokenLength(data, wrong);
      continue;
    }
    right = NoteToken(data, right, names, count);
  }
  if (right >= walk.end) return right;  // out of step through the whole block
  for (size_t i = 0; i < walk.nameCount; ++i) {
    if (walk.names[i] >= right) names[count++] = walk.names[i];
  }
  return walk.next;
}

// Calls visit(keys, hashes, count) for the keys of the code section's name
// tokens, in runs of up to kWalks blocks' worth, in the order the decompiler
// meets them; hashes has room for as many. It stops when visit returns
// false. False when it didn't walk the whole code section.
template <typename Visit>
bool ForEachNameKeys(const ScriptImage& image, Visit visit) {
  const size_t block = CodeWalkBlockSize();
  const size_t blockNames = NamesInBlock(block);
  // The walks' names, then the round's names and their hashes.
  uint32_t* lists = static_cast<uint32_t*>(std::malloc(3 * kWalks * blockNames * sizeof(uint32_t)));
  if (lists == nullptr) return false;
  BlockWalk walks[kWalks];
  for (unsigned i = 0; i < kWalks; ++i) walks[i].names = lists + i * blockNames;
  uint32_t* names = lists + kWalks * blockNames;
  uint32_t* hashes = names + kWalks * blockNames;
  const uint8_t* data = image.data;
  const size_t end = image.keyOffset;
  size_t next = 0;  // the decompiler's next token
  bool whole = true;
  for (size_t start = 0; whole && start < end; start += kWalks * block) {
    for (unsigned i = 0; i < kWalks; ++i) {
      BlockWalk& walk = walks[i];
      walk.start = std::min(start + i * block, end);
      walk.end = std::min(walk.start + block, end);
      walk.next = walk.start;
      walk.nameCount = 0;
    }
    WalkBlocks(data, walks);
    size_t count = 0;
    for (const BlockWalk& walk : walks) next = KeepNamesInStep(data, walk, next, names, count);
    for (size_t i = 0; i < count; ++i) names[i] = LoadKey(data + names[i] + 1);
    whole = visit(names, hashes, count);
  }
  std::free(lists);
  return whole;
}

// The name tokens' names as the walk finds them, or, marked in `other`, a
// key that begins no entry, until the second table answers it.
struct NameList {
  NameRef* names = nullptr;
  uint64_t* other = nullptr;
  size_t count = 0;
  size_t room = 0;
};

// Makes room for `more` names.
bool MakeRoom(NameList& list, size_t more) {
  if (list.names != nullptr && list.count + more <= list.room) return true;
  size_t room = list.room == 0 ? 4096 : 2 * list.room;
  while (room < list.count + more) room *= 2;
  if (room >= SIZE_MAX / sizeof(NameRef) - 1) return false;
  void* names = std::realloc(list.names, room * sizeof(NameRef));
  if (names == nullptr) return false;
  list.names = static_cast<NameRef*>(names);
  void* marks = std::realloc(list.other, room / 8);
  if (marks == nullptr) return false;
  list.other = static_cast<uint64_t*>(marks);
  std::memset(list.other + list.room / 64, 0, (room - list.room) / 8);
  list.room = room;
  return true;
}

// Calls visit(key, hash) for each name of the list that is still a key.
// They lie far apart in a long list, and their buckets in `table` at
// random: each batch first starts loading them all, then their buckets.
template <typename Visit>
void ForEachOther(NameList& list, const NameIndex& index, const KeyTable& table, Visit visit) {
  size_t batch[kBatch];
  uint32_t hashes[kBatch];
  size_t batched = 0;
  auto visitBatch = [&] {
    for (size_t i = 0; i < batched; ++i) {
      hashes[i] = HashOf(index.hash, list.names[batch[i]]);
      __builtin_prefetch(table.buckets + BucketOf(table, hashes[i]));
    }
    for (size_t i = 0; i < batched; ++i) visit(list.names[batch[i]], hashes[i]);
    batched = 0;
  };
  for (size_t word = 0; word * 64 < list.count; ++word) {
    for (uint64_t marks = list.other[word]; marks != 0; marks &= marks - 1) {
      batch[batched] = word * 64 + static_cast<size_t>(std::countr_zero(marks));
      __builtin_prefetch(list.names + batch[batched], 1);
      if (++batched == kBatch) visitBatch();
    }
  }
  visitBatch();
}

// Notes the name of each name token; the keys that begin no entry go into
// the second table, which is then answered.
bool IndexNameTokens(NameIndex& index, const ScriptImage& image, const Windows& windows) {
  NameList list;
  uint64_t others = 0;
  bool made = ForEachNameKeys(image, [&](const uint32_t* keys, uint32_t* hashes, size_t count) {
    if (!MakeRoom(list, count)) return false;
    for (size_t i = 0; i < count; ++i) hashes[i] = HashOf(index.hash, keys[i]);
    constexpr size_t kAhead = 16;  // each bucket starts loading a few keys before it is looked in
    for (size_t i = 0; i < count; ++i) {
      if (i + kAhead < count) __builtin_prefetch(index.entries.buckets + BucketOf(index.entries, hashes[i + kAhead]));
      const NameRef name = NameFor(index.entries, keys[i], hashes[i]);
      if (name != kEmptySlot) {
        list.names[list.count] = name;
      } else {
        list.names[list.count] = keys[i];
        list.other[list.count / 64] |= uint64_t{1} << (list.count % 64);
        ++others;
      }
      ++list.count;
    }
    return true;
  });
  if (made && others > 0) {
    made = MakeTable(index.others, others, 0.9);
    if (made) ForEachOther(list, index, index.others, [&](uint32_t key, uint32_t hash) { Insert(index.others, key, hash); });
    made = made && FindEarliestWindows(index, index.others, windows, 8);
    if (made) {
      ForEachOther(list, index, index.others,
                   [&](NameRef& key, uint32_t hash) { key = NameFor(index.others, key, hash); });
    }
  }
  std::free(list.other);
  if (!made) {
    std::free(list.names);
    return false;
  }
  index.tokenNames = list.names;
  index.nameTokens = static_cast<uint32_t>(list.count);
  return true;
}

}  // namespace

bool IndexNames(ScriptImage& image) {
  if (image.dataStart != 0) return false;
  NameIndex* index = new (std::nothrow) NameIndex;
  if (index == nullptr) return false;
  image.names = index;
  DrawHash(index->hash, RandomSeed());
  index->keyOffset = image.keyOffset;
  index->lengthBits = static_cast<unsigned>(std::min(5, std::countl_zero(image.size - image.keyOffset)));
  const Windows windows = WindowsOf(image);
  return IndexEntryKeys(*index, windows) && IndexNameTokens(*index, image, windows);
}

ValueName FindValueName(const uint8_t* key) {
  const NameIndex* index = Image.names;
  if (index == nullptr) return {nullptr, 0, false};
  const uint32_t wanted = LoadKey(key);
  const uint32_t hash = HashOf(index->hash, wanted);
  NameRef name = NameFor(index->entries, wanted, hash);
  if (name == kEmptySlot) name = NameFor(index->others, wanted, hash);
  return NameOf(*index, name);
}

uint32_t NameTokenCount() { return Image.names == nullptr ? 0 : Image.names->nameTokens; }

ValueName NameOfToken(uint32_t n) {
  const NameIndex* index = Image.names;
  if (index == nullptr || n >= index->nameTokens) return {nullptr, 0, false};
  // Names lie at random in the value table: the one a few name tokens on
  // starts loading now, both cache lines that its first kInlineName bytes
  // may take, to be in the cache when it is asked for.
  constexpr uint32_t kAhead = 16;
  const NameRef ahead = index->tokenNames[std::min(n + kAhead, index->nameTokens - 1)];
  const uint8_t* bytes = ImageBytesAt(index->keyOffset + (ahead >> index->lengthBits));
  __builtin_prefetch(bytes);
  __builtin_prefetch(bytes + kInlineName - 1);
  return NameOf(*index, index->tokenNames[n]);
}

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
  std::free(index->tokenNames);
  delete index;
}
