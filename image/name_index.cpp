// FindValueName answers as a byte-by-byte scan of the value table would: the
// name after the first window data[q..q+3], q from keyOffset+1 up to size-4,
// that equals the key. A scan per lookup would make a decompile quadratic,
// so the loader indexes the keys that the code section asks for, in time
// and memory linear in the file:
//
// 1. The keys that begin entries, which nearly every name token asks for, go
//    into one hash table, and one pass over every window of the value table
//    gives each its name, after its earliest window.
// 2. One walk of the code section, token by token as the decompiler takes
//    them, notes each name token's name: from that table, or, for a key that
//    begins no entry (a missing name, or a key that only occurs across names
//    and entries), the key itself. The same walk sums what the decompiler
//    will write at least (LeastSourceBytes).
// 3. Those other keys go into a second table, which a second pass over the
//    windows answers in the same way, and their name tokens get their names.
//
// The decompiler then takes the names of its name tokens in order, without a
// lookup. A name is noted as a NameRef, which for most names holds the length
// too. Memory: a slot takes 8 bytes; the entries' table is at most three
// fifths full and the others' nine tenths, and the pass over the windows
// takes a filter of 16 and 8 bits a key; a name token takes 4 bytes and a
// bit, in chunks that take no more than the tokens and one chunk. So the
// entries' keys take at most 2.6 times the value table (an entry takes 6
// bytes or more), and the name tokens with their other keys at most 2.8
// times the code section (a name token takes 5 bytes), less when the other
// keys repeat: the second table is sized for the keys it holds.
//
// Slots are chosen by a hash whose words are drawn from the system's random
// source at each run (NameHashSeed; a fixed one in the tests and the fuzz
// target): with this hashing (simple tabulation), a table's slots
// fill evenly for any set of keys, so no table is slow to look up by the way
// its keys were chosen. The slots that keys get never change an answer.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "image/name_index.h"
#include "image/layout.h"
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

// The names of the name tokens, in the order the decompiler meets them, in
// chunks of kChunkNames: a list that grows without moving what it holds and
// takes no more than it holds and one chunk. Until the second table answers
// it, a name marked in `other` is the token's key, which begins no entry.
//
// The list holds a name as the decompiler copies it (NameCursor): a name that
// one move of kInlineName bytes can't copy as it stands (a longer one, or one
// with a line feed) holds all ones in its length bits, and so does no name,
// with an offset of 0 (no name starts at the key offset). After the last
// name of a chunk come words that are no name, as many as a pass reads ahead.
constexpr size_t kChunkNames = size_t{1} << 16;
constexpr NameRef kRunEnd = ~NameRef{0};

struct NameChunk {
  NameRef names[kChunkNames + kNameCursorAhead + 1];
  uint64_t other[kChunkNames / 64];
};

struct NameList {
  NameChunk** chunks = nullptr;  // room for as many as the code section can fill
  size_t count = 0;
};

}  // namespace

struct NameIndex {
  KeyHash hash;
  KeyTable entries;  // the keys that begin entries
  KeyTable others;   // the name tokens' other keys
  uint32_t keyOffset = 0;
  unsigned lengthBits = 0;
  NameList list;            // the name of each name token of the code section, in order
  uint64_t leastBytes = 0;  // what the decompiler writes for the code section at least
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
    ++Work.buckets;
    const NameRef name = NameIn(bucket, key);
    if (name != kEmptySlot || UsedSlots(bucket) != kFullBucket) return name;
  }
}

// The key's name in the table, to be set; null when the table doesn't hold
// the key.
NameRef* Find(const KeyTable& table, uint32_t key, uint32_t hash) {
  for (uint32_t at = BucketOf(table, hash);; at = NextBucket(table, at)) {
    KeyBucket& bucket = table.buckets[at];
    ++Work.buckets;
    const unsigned holding = SlotsHolding(bucket, key);
    if (holding != 0) return &bucket.names[std::countr_zero(holding)];
    if (UsedSlots(bucket) != kFullBucket) return nullptr;
  }
}

// Puts the key in the table, with no name yet, unless it is there.
void Insert(KeyTable& table, uint32_t key, uint32_t hash) {
  for (uint32_t at = BucketOf(table, hash);; at = NextBucket(table, at)) {
    KeyBucket& bucket = table.buckets[at];
    ++Work.buckets;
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

// A name as the list holds it.
NameRef ListRef(const NameIndex& index, NameRef name) {
  const uint32_t measure = (1u << index.lengthBits) - 1;
  if (name <= kNoName) return measure;
  return (name & measure) > kInlineName ? name | measure : name;
}

ValueName NameOfListed(const NameIndex& index, NameRef name) {
  if (name >> index.lengthBits == 0) return {nullptr, 0, false};
  return NameOf(index, name);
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
    const uint64_t entry = 4 + std::strlen(reinterpret_cast<const char*>(windows.data + window + 4)) + 2;
    Work.windows += entry;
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
    Work.windows += count;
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

NameRef& ListName(const NameList& list, size_t n) { return list.chunks[n / kChunkNames]->names[n % kChunkNames]; }

// Calls visit(key, hash) for each name of the list that is still a key,
// until it returns false. They lie far apart in a long list, and their
// buckets in `table` at random: each batch first starts loading them all,
// then their buckets.
template <typename Visit>
void ForEachOther(const NameList& list, const NameIndex& index, const KeyTable& table, Visit visit) {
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

// Name tokens take 5 bytes: a code section of `bytes` holds at most this many.
size_t MostNameTokens(size_t bytes) { return bytes / 5 + 1; }

bool MakeList(NameList& list, size_t codeBytes) {
  const size_t chunks = MostNameTokens(codeBytes) / kChunkNames + 1;
  list.chunks = static_cast<NameChunk**>(std::calloc(chunks, sizeof(NameChunk*)));
  return list.chunks != nullptr;
}

void FreeList(NameList& list) {
  if (list.chunks == nullptr) return;
  for (size_t chunk = 0; chunk * kChunkNames < list.count; ++chunk) std::free(list.chunks[chunk]);
  std::free(list.chunks);
  list = NameList{};
}

// Room for the next name. False when it can't be had.
bool MakeRoom(NameList& list) {
  if (list.count % kChunkNames != 0) return true;
  NameChunk* chunk = static_cast<NameChunk*>(std::calloc(1, sizeof(NameChunk)));
  if (chunk == nullptr) return false;
  std::fill(std::begin(chunk->names) + kChunkNames, std::end(chunk->names), kRunEnd);
  list.chunks[list.count / kChunkNames] = chunk;
  return true;
}

// The bytes a name is written in at least: its length as noted, none for a
// name to be measured (a long one, or one with a line feed, which may be
// short), or "#id(" the key's hex digits ")#".
uint64_t LeastNameBytes(const NameIndex& index, NameRef name) {
  const uint32_t measure = (1u << index.lengthBits) - 1;
  if (name <= kNoName) return 4 + 8 + 2;
  return (name & measure) == measure ? 0 : name & measure;
}

// The decimal digits, past the first, of a number of `bits` significant
// bits at least: it is 2^(bits - 1) or more, which has floor((bits - 1) *
// log10 2) + 1 digits; 1233 / 4096 is just below log10 2.
constexpr uint8_t MoreDigits(uint32_t bits) { return static_cast<uint8_t>((bits > 0 ? bits - 1 : 0) * 1233 >> 12); }

// What a number's text takes past its shortest, known from the last of its
// four bytes (the most significant): for an int or a text's count, its
// minus sign and digits past the first; for a float, its sign and, when
// finite, seven more than "inf" ("0.00000000") and its whole digits past the
// first. A text's count of 1 is written as 0: the byte is 0 then too.
using ByteTable = std::array<uint8_t, 256>;

constexpr ByteTable kPastIntByTopByte = [] {
  ByteTable bytes{};
  for (uint32_t top = 0; top < 256; ++top) {
    // The least magnitude with this top byte, at least: 2^24 * top, and
    // for a negative number (a top byte of 0x80 to 0xFF) 2^24 * (255 - top).
    const uint32_t magnitude = top < 0x80 ? top << 24 : (255 - top) << 24;
    uint32_t bits = 0;
    while (bits < 32 && (magnitude >> bits) != 0) ++bits;
    bytes[top] = static_cast<uint8_t>((top >= 0x80) + MoreDigits(bits));
  }
  return bytes;
}();

constexpr ByteTable kPastFloatByTopByte = [] {
  ByteTable bytes{};
  for (uint32_t top = 0; top < 256; ++top) {
    const uint32_t biased = (top & 0x7F) << 1;  // or one more: the next byte holds its last bit
    const bool finite = (top & 0x7F) != 0x7F;   // else it may be inf or nan
    const uint32_t wholeBits = biased >= 127 ? biased - 126 : 0;
    bytes[top] = static_cast<uint8_t>((top >> 7) + (finite ? 7 + MoreDigits(wholeBits) : 0));
  }
  return bytes;
}();

// By the token's kind: the table for its first number's top byte, and for
// its second's (a pair's second float); a table of zeros for the others.
constexpr ByteTable kNone{};
constexpr std::array<const ByteTable*, 8> kFirstNumber = {
    &kNone, &kNone, &kNone, &kPastIntByTopByte, &kPastFloatByTopByte, &kPastFloatByTopByte, &kPastIntByTopByte, &kNone};
constexpr std::array<const ByteTable*, 8> kSecondNumber = {&kNone, &kNone, &kNone, &kNone,
                                                          &kNone, &kPastFloatByTopByte, &kNone, &kNone};
static_assert(static_cast<int>(kInt) == 3 && static_cast<int>(kFloat) == 4 && static_cast<int>(kPair) == 5 &&
              static_cast<int>(kText) == 6 && static_cast<int>(kEndcase) == 7);

// All ones for the kinds whose line is indented (a newline token), and for
// those after which a name takes " | " (a name token).
constexpr std::array<uint32_t, 8> kIndented = {0, ~0u, 0, 0, 0, 0, 0, 0};
constexpr std::array<uint32_t, 8> kNamed = {0, 0, ~0u, 0, 0, 0, 0, 0};

// The walk of the code section: one token after the other, as the decompiler
// takes them. It notes each name token's name, looked up in the entries'
// table a batch at a time, and follows the layout state to sum what the
// decompiler will write at least: the fixed texts, line ends and their
// indentation, names, numbers and texts. The indentation is counted, never
// written, so the sum costs the same for any depth.
struct CodeWalk {
  NameIndex& index;
  NameList& list;
  uint64_t others = 0;      // names still keys
  uint64_t leastBytes = 0;  // the sum so far
  uint32_t keys[kBatch] = {};
};

// The names of a batch of keys from the entries' table; a key that begins
// no entry stays a key, marked. The list's count is a whole number of
// batches: the batch falls in one chunk.
bool NameBatch(CodeWalk& walk, size_t count) {
  static_assert(kChunkNames % kBatch == 0);
  const NameIndex& index = walk.index;
  if (count == 0) return true;
  if (!MakeRoom(walk.list)) return false;
  uint32_t hashes[kBatch];
  for (size_t i = 0; i < count; ++i) {
    hashes[i] = HashOf(index.hash, walk.keys[i]);
    __builtin_prefetch(index.entries.buckets + BucketOf(index.entries, hashes[i]));
  }
  NameChunk& chunk = *walk.list.chunks[walk.list.count / kChunkNames];
  const size_t first = walk.list.count % kChunkNames;
  uint64_t least = 0;
  for (size_t i = 0; i < count; ++i) {
    const NameRef name = NameFor(index.entries, walk.keys[i], hashes[i]);
    const size_t n = first + i;
    if (name != kEmptySlot) {
      chunk.names[n] = ListRef(index, name);
      least += LeastNameBytes(index, name);
    } else {
      chunk.names[n] = walk.keys[i];
      chunk.other[n / 64] |= uint64_t{1} << (n % 64);
      ++walk.others;
    }
  }
  walk.list.count += count;
  walk.leastBytes += least;
  return true;
}

// The bytes the token writes at least beyond its row's leastBytes, but for
// a name itself, which comes with its batch, "endcase" and a text's bytes.
// Tokens of every kind come in any order: this takes no branch on the kind,
// which would be mispredicted at every other token of a token soup.
uint32_t MoreBytesOf(const uint8_t* after, const Token& row, const LayoutState& state) {
  const size_t kind = static_cast<size_t>(row.kind);
  const uint32_t bar = (state.flags & kAfterName) != 0 ? 3 : 0;
  return (*kFirstNumber[kind])[after[3]] + (*kSecondNumber[kind])[after[7]] + (kIndented[kind] & NewlineTabs(state)) +
         (kNamed[kind] & bar);
}

bool WalkCode(CodeWalk& walk, const ScriptImage& image) {
  const uint8_t* data = image.data;
  const size_t end = image.keyOffset;
  LayoutState state;
  uint64_t least = 0;
  size_t batched = 0;
  size_t token = 0;
  while (token < end) {
    const Token& row = kTokens[data[token]];
    least += row.leastBytes + MoreBytesOf(data + token + 1, row, state);
    size_t length = row.length;
    if (row.kind >= kText) {
      if (row.kind == kText) {
        const size_t textBytes = op::TextBytes(data, token);
        least += textBytes - 1;
        length += textBytes;
      } else if (EndcaseBreaksLine(data, token)) {
        state.flags &= static_cast<uint8_t>(~kAfterName);
        least += 2 + EndcaseTabs(state);
      }
    }
    Apply(state, row);
    walk.keys[batched] = LoadKey(data + token + 1);
    batched += row.kind == kName;
    if (batched == kBatch) {
      if (!NameBatch(walk, batched)) return false;
      batched = 0;
    }
    token += length;
  }
  walk.leastBytes += least;
  Work.walked += token;  // each token's bytes once
  return NameBatch(walk, batched);
}

// The table for the name tokens' other keys, with all of them. It is sized
// for as many keys as such tokens, the most there can be, unless a smaller
// one holds them: most scripts that miss a name ask for it again and again.
// A table too small is dropped at once for the next size, a pass over the
// list each: at most three passes.
bool MakeOthersTable(NameIndex& index, const NameList& list, uint64_t others) {
  constexpr double kFill = 0.9;
  for (uint64_t keys : {others / 64, others / 8, others}) {
    if (keys < 1024 && keys != others) continue;
    if (!MakeTable(index.others, keys, kFill)) return false;
    const uint64_t room = static_cast<uint64_t>(static_cast<double>(uint64_t{index.others.count} * kBucketSlots) * kFill);
    bool fits = true;
    ForEachOther(list, index, index.others, [&](NameRef& key, uint32_t hash) {
      Insert(index.others, key, hash);
      fits = index.others.keys <= room;
      return fits;
    });
    if (fits) return true;
    FreeTable(index.others);
  }
  return false;
}

// Notes the name of each name token and what the decompiler will write at
// least; the keys that begin no entry go into the second table, which is
// then answered.
bool IndexNameTokens(NameIndex& index, const ScriptImage& image, const Windows& windows) {
  NameList& list = index.list;
  if (!MakeList(list, image.keyOffset)) return false;
  CodeWalk walk{index, list};
  if (!WalkCode(walk, image)) return false;
  index.leastBytes = walk.leastBytes;
  if (walk.others == 0) return true;
  if (!MakeOthersTable(index, list, walk.others) || !FindEarliestWindows(index, index.others, windows, 8)) return false;
  ForEachOther(list, index, index.others, [&](NameRef& key, uint32_t hash) {
    const NameRef name = NameFor(index.others, key, hash);
    index.leastBytes += LeastNameBytes(index, name);
    key = ListRef(index, name);
    return true;
  });
  return true;
}

// The list's last chunk ends where its names do.
void EndList(NameList& list) {
  if (list.count % kChunkNames != 0) {
    NameRef* after = &ListName(list, list.count);
    std::fill(after, after + kNameCursorAhead + 1, kRunEnd);
  }
}

}  // namespace

bool IndexNames(ScriptImage& image) {
  if (image.dataStart != 0) return false;
  NameIndex* index = new (std::nothrow) NameIndex;
  if (index == nullptr) return false;
  image.names = index;
  DrawHash(index->hash, NameHashSeed());
  index->keyOffset = image.keyOffset;
  index->lengthBits = static_cast<unsigned>(std::min(5, std::countl_zero(image.size - image.keyOffset)));
  const Windows windows = WindowsOf(image);
  if (!IndexEntryKeys(*index, windows) || !IndexNameTokens(*index, image, windows)) return false;
  EndList(index->list);
  return true;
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

uint32_t NameTokenCount() { return Image.names == nullptr ? 0 : static_cast<uint32_t>(Image.names->list.count); }

ValueName NameOfToken(uint32_t n) {
  const NameIndex* index = Image.names;
  if (index == nullptr || n >= index->list.count) return {nullptr, 0, false};
  return NameOfListed(*index, ListName(index->list, n));
}

// Where a cursor points without a run: words that are no name, as many as
// a pass may read ahead.
constexpr std::array<uint32_t, kNameCursorAhead + 1> kNoRun = [] {
  std::array<uint32_t, kNameCursorAhead + 1> words{};
  words.fill(kRunEnd);
  return words;
}();

NameCursor StartNames() {
  NameCursor cursor;
  cursor.start = cursor.next = cursor.end = kNoRun.data();
  if (Image.names == nullptr) return cursor;
  cursor.table = ImageBytesAt(Image.names->keyOffset);
  cursor.lengthBits = Image.names->lengthBits;
  cursor.measure = (1u << cursor.lengthBits) - 1;
  return cursor;
}

bool NextNameRun(NameCursor& cursor) {
  const NameIndex* index = Image.names;
  cursor.taken += static_cast<uint32_t>(cursor.next - cursor.start);
  if (index == nullptr || cursor.taken >= index->list.count) {
    cursor.start = cursor.next = cursor.end = kNoRun.data();
    return false;
  }
  static_assert(std::is_same_v<NameRef, uint32_t>);
  cursor.start = cursor.next = index->list.chunks[cursor.taken / kChunkNames]->names;
  cursor.end = cursor.start + std::min<size_t>(kChunkNames, index->list.count - cursor.taken);
  return true;
}

ValueName MeasuredName(const NameCursor&, uint32_t reference) { return NameOfListed(*Image.names, reference); }

uint64_t LeastSourceBytes() { return Image.names == nullptr ? 0 : Image.names->leastBytes; }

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
  FreeList(index->list);
  delete index;
}
