// FindValueName answers as a byte-by-byte scan of the value table would: the
// name after the first window data[q..q+3], q from keyOffset+1 up to size-4,
// that equals the key. Scanning per lookup would make a decompile pass
// quadratic, so the first lookup builds an index instead.
//
// The index is one hash table of 32-byte slots, each holding a key and its
// name, so that a lookup reads one cache line. It starts with the keys that
// begin entries, which nearly every name token asks for, each with the name
// after its earliest window anywhere in the table. A key that begins no entry
// (one missing from the table, or one that only occurs across names and
// entries) is looked for among every window, chained by hash in file order
// on the first such lookup, and then kept in a slot of its own while there
// is room.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "image/name_index.h"
#include "image/script_image.h"

namespace {

enum SlotKind : uint8_t { kEmpty, kInline, kInData, kAbsent };

// kInline: the name, at most kInlineName bytes, is in `name`, padded with
// 0x00. kInData: the name is longer or holds a line feed; `name` holds the
// window it follows, and the name is read from the image, where the padding
// after the data lets it be read in words.
struct NameSlot {
  uint32_t key;
  SlotKind kind;
  uint8_t length;
  char name[32 - 6];
};
static_assert(sizeof(NameSlot) == 32);

}  // namespace

struct NameIndex {
  NameSlot* slots = nullptr;  // null: couldn't be allocated; lookups then scan
  uint32_t shift = 0;
  uint32_t mask = 0;
  uint32_t room = 0;  // slots still free for keys that begin no entry
  // Every window, chained by hash in file order: heads[h] is the first window
  // of hash h, next[q - first] the one after window q; 0 ends a chain.
  uint32_t* heads = nullptr;
  uint32_t* next = nullptr;
  uint32_t headShift = 0;
  bool windowsBuilt = false;
};

namespace {

uint32_t LoadKey(const uint8_t* bytes) {
  uint32_t key;
  std::memcpy(&key, bytes, 4);
  return key;
}

// 2^n slots for count keys, at most half full; 0 when that is more than a
// 32-bit mask or the address space holds.
uint64_t CapacityFor(uint64_t count, size_t slotBytes) {
  uint64_t capacity = 16;
  while (capacity < 2 * count) capacity *= 2;
  if (capacity > (uint64_t{1} << 32) || capacity > SIZE_MAX / slotBytes) return 0;
  return capacity;
}

uint32_t ShiftFor(uint64_t capacity) { return static_cast<uint32_t>(32 - std::countr_zero(capacity)); }

// The windows are data[q..q+3] for first <= q <= last; none when first > last.
struct Windows {
  const uint8_t* data;
  uint64_t first;
  uint64_t last;
};

Windows WindowsOf(const ScriptImage& image) {
  return {image.data, uint64_t{image.keyOffset} + 1, image.size >= 4 ? uint64_t{image.size} - 4 : 0};
}

const char* NameAfter(const Windows& windows, uint64_t window) {
  return reinterpret_cast<const char*>(windows.data + window + 4);
}

// A key's slot, or the empty one where it would go: collisions probe onwards.
NameSlot& SlotFor(const NameIndex& index, uint32_t key) {
  uint32_t at = NameSlotOf(key, index.shift);
  while (index.slots[at].kind != kEmpty && index.slots[at].key != key) at = (at + 1) & index.mask;
  return index.slots[at];
}

void FillSlot(NameSlot& slot, const Windows& windows, uint64_t window) {
  const char* name = NameAfter(windows, window);
  size_t length = std::strlen(name);
  if (length <= kInlineName && std::memchr(name, '\n', length) == nullptr) {
    slot.kind = kInline;
    slot.length = static_cast<uint8_t>(length);
    std::memcpy(slot.name, name, length);
  } else {
    slot.kind = kInData;
    uint32_t at = static_cast<uint32_t>(window);
    std::memcpy(slot.name, &at, sizeof at);
  }
}

// Calls visit(window) for the window at the start of each entry, walking the
// entries as the table file lists them.
template <typename Visit>
void ForEachEntryWindow(const Windows& windows, Visit visit) {
  for (uint64_t window = windows.first; window <= windows.last;) {
    visit(window);
    window += 4 + std::strlen(NameAfter(windows, window)) + 2;  // past the 0x00 and the next marker
  }
}

// Which keys begin entries, one bit per hash of about 16 bits a key: most
// windows are no such key, and the bit says so without a probe of the slots.
struct KeyFilter {
  uint64_t* bits;
  uint32_t shift;
};

uint32_t FilterBit(const KeyFilter& filter, uint32_t key) { return (key * 0x85EBCA77u) >> filter.shift; }

KeyFilter MakeFilter(uint64_t keys) {
  uint32_t log2 = 6;
  while (log2 < 32 && (uint64_t{1} << log2) < 16 * keys) ++log2;
  return {static_cast<uint64_t*>(std::calloc((uint64_t{1} << log2) / 64, sizeof(uint64_t))), 32 - log2};
}

bool BuildSlots(NameIndex& index, const Windows& windows) {
  uint64_t count = 0;
  ForEachEntryWindow(windows, [&](uint64_t) { ++count; });
  uint64_t capacity = CapacityFor(count, sizeof(NameSlot));
  KeyFilter filter = MakeFilter(count);
  if (capacity != 0) index.slots = static_cast<NameSlot*>(std::calloc(capacity, sizeof(NameSlot)));
  if (index.slots == nullptr || filter.bits == nullptr) {
    std::free(filter.bits);
    return false;
  }
  index.shift = ShiftFor(capacity);
  index.mask = static_cast<uint32_t>(capacity - 1);
  uint64_t used = 0;
  ForEachEntryWindow(windows, [&](uint64_t window) {
    uint32_t key = LoadKey(windows.data + window);
    NameSlot& slot = SlotFor(index, key);
    if (slot.kind != kEmpty) return;
    slot = {key, kAbsent, 0, {}};  // its earliest window comes next
    uint32_t bit = FilterBit(filter, key);
    filter.bits[bit / 64] |= uint64_t{1} << (bit % 64);
    ++used;
  });
  for (uint64_t q = windows.first; q <= windows.last; ++q) {
    uint32_t key = LoadKey(windows.data + q);
    uint32_t bit = FilterBit(filter, key);
    if ((filter.bits[bit / 64] >> (bit % 64) & 1) == 0) continue;
    NameSlot& slot = SlotFor(index, key);
    if (slot.kind == kAbsent) FillSlot(slot, windows, q);
  }
  std::free(filter.bits);
  index.room = static_cast<uint32_t>(capacity * 3 / 4 - used);
  return true;
}

void BuildWindowChains(NameIndex& index, const Windows& windows) {
  index.windowsBuilt = true;
  if (windows.last < windows.first) return;
  const uint64_t count = windows.last + 1 - windows.first;
  const uint64_t heads = CapacityFor(count / 2, sizeof(uint32_t));  // a head or more per window
  if (heads != 0 && count <= SIZE_MAX / sizeof(uint32_t)) {
    index.heads = static_cast<uint32_t*>(std::calloc(heads, sizeof(uint32_t)));
    index.next = static_cast<uint32_t*>(std::malloc(count * sizeof(uint32_t)));
  }
  if (index.heads == nullptr || index.next == nullptr) {
    std::free(index.heads);
    std::free(index.next);
    index.heads = index.next = nullptr;
    return;
  }
  index.headShift = ShiftFor(heads);
  for (uint64_t q = windows.last + 1; q-- > windows.first;) {
    uint32_t& head = index.heads[NameSlotOf(LoadKey(windows.data + q), index.headShift)];
    index.next[q - windows.first] = head;
    head = static_cast<uint32_t>(q);
  }
}

// The earliest window equal to key, or 0; the plain scan when there are no
// chains.
uint64_t FindWindow(const NameIndex* index, const Windows& windows, uint32_t key) {
  if (index == nullptr || index->heads == nullptr) {
    for (uint64_t q = windows.first; q <= windows.last; ++q) {
      if (LoadKey(windows.data + q) == key) return q;
    }
    return 0;
  }
  for (uint32_t q = index->heads[NameSlotOf(key, index->headShift)]; q != 0; q = index->next[q - windows.first]) {
    if (LoadKey(windows.data + q) == key) return q;
  }
  return 0;
}

NameIndex* IndexOf(ScriptImage& image) {
  if (image.names == nullptr) {
    image.names = new (std::nothrow) NameIndex;
    if (image.names != nullptr && !BuildSlots(*image.names, WindowsOf(image))) {
      std::free(image.names->slots);
      image.names->slots = nullptr;
    }
  }
  return image.names;
}

ValueName NameInData(const Windows& windows, uint64_t window) {
  const char* name = NameAfter(windows, window);
  size_t length = std::strlen(name);
  return {name, static_cast<uint32_t>(length), std::memchr(name, '\n', length) != nullptr};
}

ValueName NameOf(const NameSlot& slot, const Windows& windows) {
  switch (slot.kind) {
    case kInline: return {slot.name, slot.length, false};
    case kInData: {
      uint32_t window;
      std::memcpy(&window, slot.name, sizeof window);
      return NameInData(windows, window);
    }
    default: return {nullptr, 0, false};
  }
}

// A key that begins no entry: from the chains of windows, kept in a slot of
// its own while there is room.
[[gnu::noinline]] ValueName FindOtherName(NameIndex* index, const Windows& windows, uint32_t key) {
  if (index != nullptr && !index->windowsBuilt) BuildWindowChains(*index, windows);
  uint64_t window = FindWindow(index, windows, key);
  if (index == nullptr || index->slots == nullptr || index->room == 0) {
    return window != 0 ? NameInData(windows, window) : ValueName{nullptr, 0, false};
  }
  --index->room;
  NameSlot& slot = SlotFor(*index, key);
  slot = {key, kAbsent, 0, {}};
  if (window != 0) FillSlot(slot, windows, window);
  return NameOf(slot, windows);
}

}  // namespace

ValueName FindValueName(const uint8_t* key) {
  const uint32_t wanted = LoadKey(key);
  const Windows windows = WindowsOf(Image);
  NameIndex* index = IndexOf(Image);
  if (index != nullptr && index->slots != nullptr) {
    const NameSlot& slot = SlotFor(*index, wanted);
    if (slot.kind != kEmpty) return NameOf(slot, windows);
  }
  return FindOtherName(index, windows, wanted);
}

NameSlotTable NameSlots() {
  static const NameSlot kNoSlot{};
  const NameIndex* index = IndexOf(Image);
  if (index == nullptr || index->slots == nullptr) return {reinterpret_cast<const uint8_t*>(&kNoSlot), 32};
  return {reinterpret_cast<const uint8_t*>(index->slots), index->shift};
}

void FreeNameIndex(NameIndex* index) {
  if (index == nullptr) return;
  std::free(index->slots);
  std::free(index->heads);
  std::free(index->next);
  delete index;
}
