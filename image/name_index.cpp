// FindValueName answers as a byte-by-byte scan of the value table would: the
// first window data[q..q+3], q from keyOffset+1 up to size-4, that equals the
// key. Instead of scanning per lookup, the first lookup hashes every window
// once, keeping only the earliest position of each distinct key, so a whole
// decompile pass stays linear in the file size.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "image/name_index.h"
#include "image/script_image.h"

struct NameIndex {
  uint32_t* slots;  // window positions, 0 for an empty slot; null: too big, scan instead
  uint32_t mask;
};

namespace {

uint32_t LoadKey(const uint8_t* bytes) {
  uint32_t key;
  std::memcpy(&key, bytes, 4);
  return key;
}

uint32_t Hash(uint32_t key) {
  key ^= key >> 16;
  key *= 0x7FEB352Du;
  key ^= key >> 15;
  key *= 0x846CA68Bu;
  key ^= key >> 16;
  return key;
}

NameIndex* BuildNameIndex(const uint8_t* data, uint32_t size, uint32_t keyOffset) {
  uint32_t first = keyOffset + 1;
  uint32_t windows = size >= first + 4 ? size - 3 - first : 0;
  uint64_t capacity = 16;
  while (capacity < 2ull * windows) capacity *= 2;
  auto* index = static_cast<NameIndex*>(std::malloc(sizeof(NameIndex)));
  if (index == nullptr) return nullptr;
  bool fits = capacity <= (uint64_t{1} << 32) && capacity <= SIZE_MAX / sizeof(uint32_t);
  uint32_t* slots =
      fits ? static_cast<uint32_t*>(std::calloc(static_cast<size_t>(capacity), sizeof(uint32_t)))
           : nullptr;
  index->slots = slots;
  index->mask = static_cast<uint32_t>(capacity - 1);
  if (slots == nullptr) return index;
  for (uint32_t q = first; q < first + windows; ++q) {
    uint32_t key = LoadKey(data + q);
    uint32_t slot = Hash(key) & index->mask;
    while (slots[slot] != 0 && LoadKey(data + slots[slot]) != key) slot = (slot + 1) & index->mask;
    if (slots[slot] == 0) slots[slot] = q;  // else an earlier window holds this key
  }
  return index;
}

// The plain scan, for when the index can't be allocated.
uint32_t ScanForKey(const uint8_t* data, uint32_t size, uint32_t keyOffset, uint32_t key) {
  for (uint32_t q = keyOffset + 1; q + 4 <= size; ++q) {
    if (LoadKey(data + q) == key) return q;
  }
  return 0;
}

uint32_t WindowOf(uint32_t key) {
  if (Image.names == nullptr) Image.names = BuildNameIndex(Image.data, Image.size, Image.keyOffset);
  const NameIndex* index = Image.names;
  if (index == nullptr || index->slots == nullptr) return ScanForKey(Image.data, Image.size, Image.keyOffset, key);
  uint32_t slot = Hash(key) & index->mask;
  while (index->slots[slot] != 0) {
    if (LoadKey(Image.data + index->slots[slot]) == key) return index->slots[slot];
    slot = (slot + 1) & index->mask;
  }
  return 0;
}

}  // namespace

ValueName FindValueName(const uint8_t* key) {
  uint32_t window = WindowOf(LoadKey(key));
  if (window == 0) return {nullptr, 0};
  const uint8_t* name = Image.data + window + 4;
  const uint8_t* end = Image.data + Image.size;
  const void* nul = std::memchr(name, 0, static_cast<size_t>(end - name));
  return {name, static_cast<size_t>((nul ? static_cast<const uint8_t*>(nul) : end) - name)};
}

void FreeNameIndex(NameIndex* index) {
  if (index == nullptr) return;
  std::free(index->slots);
  std::free(index);
}
