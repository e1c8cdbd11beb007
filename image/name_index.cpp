// FindValueName answers as a byte-by-byte scan of the value table would: the
// first window data[q..q+3], q from keyOffset+1 up to size-4, that equals the
// key. Scanning per lookup would make a decompile pass quadratic, so the first
// lookup builds an index instead, in two levels:
//
// - the keys that start entries (walking the table entry by entry), each with
//   a record of the name after the earliest window holding it anywhere in the
//   table. Nearly every name token asks for one of these; slots and records
//   are packed tight, so that they stay in the cache.
// - every window, for the few keys that start no entry (a key absent from the
//   table, or one that only occurs across names and entries). Built on the
//   first such lookup.
//
// Both are open-addressing hash tables; building each is linear in the size
// of the table.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "image/name_index.h"
#include "image/script_image.h"
#include "platform/platform.h"

namespace {

// A slot of the entry keys: 8 bytes, so that the slots of a table of tens of
// thousands of entries stay in the cache. record is where the key's name is
// in the record area; 0 marks an empty slot.
struct EntrySlot {
  uint32_t key;
  uint32_t record;
};

// A slot of the window keys: the earliest window holding the key; 0 marks an
// empty slot.
struct WindowSlot {
  uint32_t key;
  uint32_t window;
};

// A name record: its length (kLongName: 255 bytes or more), NameKind flags,
// then the name and a 0x00, or for a long name the window it follows.
constexpr uint8_t kLongName = 255;
enum NameKind : uint8_t { kPlain = 0, kWithLineFeed = 1 };
constexpr size_t kRecordSlack = 32;  // a name start has 24 readable bytes after it

constexpr uint32_t kUnset = UINT32_MAX;

}  // namespace

// Tables of 2^n slots are indexed by the top n bits of key * kGolden, which
// spreads neighbouring and patterned keys alike; collisions probe onwards.
struct NameIndex {
  EntrySlot* entries = nullptr;  // null: couldn't be allocated
  uint32_t entryMask = 0;
  uint32_t entryShift = 0;
  uint8_t* records = nullptr;
  WindowSlot* windows = nullptr;
  uint32_t windowMask = 0;
  uint32_t windowShift = 0;
  bool windowsBuilt = false;
};

namespace {

uint32_t LoadKey(const uint8_t* bytes) {
  uint32_t key;
  std::memcpy(&key, bytes, 4);
  return key;
}

constexpr uint32_t kGolden = 0x9E3779B1u;

uint32_t SlotOf(uint32_t key, uint32_t shift) {
  return static_cast<uint32_t>((uint64_t{key} * kGolden & 0xFFFFFFFFu) >> shift);
}

uint32_t ShiftFor(uint64_t capacity) { return static_cast<uint32_t>(32 - std::countr_zero(capacity)); }

// 2^n slots for count keys, at most half full, so that most lookups find
// their key in the first slot; 0 when that is more than a 32-bit mask or the
// address space holds.
uint64_t CapacityFor(uint64_t count, size_t slotBytes) {
  uint64_t capacity = 16;
  while (capacity < 2 * count) capacity *= 2;
  if (capacity > (uint64_t{1} << 32) || capacity > SIZE_MAX / slotBytes) return 0;
  return capacity;
}

// The windows are data[q..q+3] for first <= q <= last.
struct Windows {
  const uint8_t* data;
  uint32_t size;
  uint32_t first;
  uint32_t last;
  bool any;
};

Windows WindowsOf(const ScriptImage& image) {
  Windows windows{image.data, image.size, image.keyOffset + 1, 0, false};
  windows.any = image.size >= windows.first + 4;
  windows.last = windows.any ? image.size - 4 : 0;
  return windows;
}

const char* NameAfter(const Windows& windows, uint32_t window) {
  return reinterpret_cast<const char*>(windows.data + window + 4);
}

EntrySlot* FindEntrySlot(const NameIndex& index, uint32_t key) {
  uint32_t slot = SlotOf(key, index.entryShift);
  while (index.entries[slot].record != 0) {
    if (index.entries[slot].key == key) return &index.entries[slot];
    slot = (slot + 1) & index.entryMask;
  }
  return &index.entries[slot];
}

// Calls visit(window) for the window at the start of each entry, walking the
// entries as the table file lists them.
template <typename Visit>
void ForEachEntryWindow(const Windows& windows, Visit visit) {
  uint32_t marker = windows.first - 1;
  while (windows.size - marker > 4) {
    uint32_t window = marker + 1;
    visit(window);
    uint32_t nul = window + 4 + static_cast<uint32_t>(std::strlen(NameAfter(windows, window)));
    if (nul == windows.size) break;  // the last name runs to the end of the data
    marker = nul + 1;
  }
}

// Which keys start entries, one bit per hash: most windows are no such key,
// and the bit says so without a probe into the slots.
struct KeyFilter {
  uint64_t* bits;  // null: couldn't be allocated
  uint32_t shift;  // bit number = FilterHash(key) >> shift
};

uint32_t FilterHash(uint32_t key) { return key * 0x85EBCA77u; }

// About 16 bits a key, so that few other keys pass.
KeyFilter MakeFilter(uint64_t keys) {
  uint32_t log2 = 6;
  while (log2 < 32 && (uint64_t{1} << log2) < 16 * keys) ++log2;
  uint64_t words = (uint64_t{1} << log2) / 64;
  void* bits = words <= SIZE_MAX / sizeof(uint64_t) ? std::calloc(static_cast<size_t>(words), sizeof(uint64_t)) : nullptr;
  return {static_cast<uint64_t*>(bits), 32 - log2};
}

void FilterAdd(KeyFilter& filter, uint32_t key) {
  uint32_t bit = FilterHash(key) >> filter.shift;
  filter.bits[bit / 64] |= uint64_t{1} << (bit % 64);
}

bool FilterMayHold(const KeyFilter& filter, uint32_t key) {
  uint32_t bit = FilterHash(key) >> filter.shift;
  return (filter.bits[bit / 64] >> (bit % 64) & 1) != 0;
}

size_t RecordBytes(size_t nameLength) { return 2 + (nameLength < kLongName ? nameLength + 1 : sizeof(uint32_t)); }

// Writes the record of the name after window at `at`; returns its end.
uint8_t* WriteRecord(uint8_t* at, const Windows& windows, uint32_t window) {
  const char* name = NameAfter(windows, window);
  size_t length = std::strlen(name);
  *at++ = static_cast<uint8_t>(length < kLongName ? length : kLongName);
  *at++ = std::memchr(name, '\n', length) != nullptr ? kWithLineFeed : kPlain;
  if (length < kLongName) {
    std::memcpy(at, name, length + 1);
    return at + length + 1;
  }
  std::memcpy(at, &window, sizeof window);
  return at + sizeof window;
}

void BuildEntrySlots(NameIndex& index, const Windows& windows) {
  uint64_t count = 0;
  ForEachEntryWindow(windows, [&](uint32_t) { ++count; });
  uint64_t capacity = CapacityFor(count, sizeof(EntrySlot));
  KeyFilter filter = MakeFilter(count);
  if (capacity != 0) {
    index.entries = static_cast<EntrySlot*>(AllocateTable(static_cast<size_t>(capacity) * sizeof(EntrySlot)));
  }
  if (index.entries == nullptr || filter.bits == nullptr) {
    std::free(index.entries);
    std::free(filter.bits);
    index.entries = nullptr;
    return;
  }
  index.entryMask = static_cast<uint32_t>(capacity - 1);
  index.entryShift = ShiftFor(capacity);

  ForEachEntryWindow(windows, [&](uint32_t window) {
    uint32_t key = LoadKey(windows.data + window);
    EntrySlot* slot = FindEntrySlot(index, key);
    if (slot->record == 0) {
      *slot = {key, kUnset};  // the window comes next
      FilterAdd(filter, key);
    }
  });
  // The earliest window of each such key, wherever in the table it lies.
  for (uint32_t q = windows.first; windows.any && q <= windows.last; ++q) {
    uint32_t key = LoadKey(windows.data + q);
    if (!FilterMayHold(filter, key)) continue;
    EntrySlot* slot = FindEntrySlot(index, key);
    if (slot->record == kUnset) slot->record = q;
  }
  std::free(filter.bits);
  // A key met first across names may have a name that overlaps others, so
  // the records can take more room than the table: count it first.
  uint64_t recordBytes = 1 + kRecordSlack;  // offset 0 would read as an empty slot
  for (uint64_t i = 0; i < capacity; ++i) {
    if (index.entries[i].record != 0) recordBytes += RecordBytes(std::strlen(NameAfter(windows, index.entries[i].record)));
  }
  if (recordBytes <= UINT32_MAX) index.records = static_cast<uint8_t*>(AllocateTable(static_cast<size_t>(recordBytes)));
  if (index.records == nullptr) {
    std::free(index.entries);
    index.entries = nullptr;
    return;
  }
  uint8_t* at = index.records + 1;
  for (uint64_t i = 0; i < capacity; ++i) {
    EntrySlot& slot = index.entries[i];
    if (slot.record == 0) continue;
    uint32_t window = slot.record;
    slot.record = static_cast<uint32_t>(at - index.records);
    at = WriteRecord(at, windows, window);
  }
}

void BuildWindowSlots(NameIndex& index, const Windows& windows) {
  index.windowsBuilt = true;
  uint64_t capacity = CapacityFor(windows.any ? uint64_t{windows.last} - windows.first + 1 : 0, sizeof(WindowSlot));
  if (capacity == 0) return;
  index.windows = static_cast<WindowSlot*>(AllocateTable(static_cast<size_t>(capacity) * sizeof(WindowSlot)));
  if (index.windows == nullptr) return;
  index.windowMask = static_cast<uint32_t>(capacity - 1);
  index.windowShift = ShiftFor(capacity);
  for (uint32_t q = windows.first; windows.any && q <= windows.last; ++q) {
    uint32_t key = LoadKey(windows.data + q);
    uint32_t slot = SlotOf(key, index.windowShift);
    while (index.windows[slot].window != 0 && index.windows[slot].key != key) slot = (slot + 1) & index.windowMask;
    if (index.windows[slot].window == 0) index.windows[slot] = {key, q};  // else an earlier window has the key
  }
}

// The earliest window equal to key, or 0; the plain scan when the index could
// not be allocated.
uint32_t FindWindow(const NameIndex* index, const Windows& windows, uint32_t key) {
  if (index == nullptr || index->windows == nullptr) {
    for (uint32_t q = windows.first; windows.any && q <= windows.last; ++q) {
      if (LoadKey(windows.data + q) == key) return q;
    }
    return 0;
  }
  uint32_t slot = SlotOf(key, index->windowShift);
  while (index->windows[slot].window != 0) {
    if (index->windows[slot].key == key) return index->windows[slot].window;
    slot = (slot + 1) & index->windowMask;
  }
  return 0;
}

NameIndex* IndexOf(ScriptImage& image) {
  if (image.names == nullptr) {
    image.names = new (std::nothrow) NameIndex;
    if (image.names != nullptr) BuildEntrySlots(*image.names, WindowsOf(image));
  }
  return image.names;
}

ValueName NameAt(const char* name) {
  size_t length = std::strlen(name);
  return {name, static_cast<uint32_t>(length), std::memchr(name, '\n', length) != nullptr};
}

// Keys that start no entry, and a missing index.
[[gnu::noinline]] ValueName FindOtherName(uint32_t key) {
  Windows windows = WindowsOf(Image);
  NameIndex* index = IndexOf(Image);
  if (index != nullptr && !index->windowsBuilt) BuildWindowSlots(*index, windows);
  uint32_t window = FindWindow(index, windows, key);
  return window != 0 ? NameAt(NameAfter(windows, window)) : ValueName{nullptr, 0, false};
}

// The record of key's name, or 0 when no entry starts with key.
uint32_t FindRecord(const NameIndex& index, uint32_t key) {
  for (uint32_t slot = SlotOf(key, index.entryShift);; slot = (slot + 1) & index.entryMask) {
    const EntrySlot& entry = index.entries[slot];
    if (entry.record == 0 || entry.key == key) return entry.record;
  }
}

ValueName NameOfRecord(const NameIndex& index, uint32_t record) {
  const uint8_t* at = index.records + record;
  const char* name = reinterpret_cast<const char*>(at + 2);
  if (at[0] != kLongName) return {name, at[0], at[1] == kWithLineFeed};
  uint32_t window;
  std::memcpy(&window, name, sizeof window);
  return NameAt(NameAfter(WindowsOf(Image), window));
}

}  // namespace

ValueName FindValueName(const uint8_t* key) {
  uint32_t wanted = LoadKey(key);
  const NameIndex* index = IndexOf(Image);
  uint32_t record = index != nullptr && index->entries != nullptr ? FindRecord(*index, wanted) : 0;
  return record != 0 ? NameOfRecord(*index, record) : FindOtherName(wanted);
}

const NameIndex* BuiltIndex() {
  const NameIndex* index = IndexOf(Image);
  return index != nullptr && index->entries != nullptr ? index : nullptr;
}

void StartNameLookups(const uint8_t* const* keys, size_t count, NameLookup* lookups) {
  const NameIndex* index = BuiltIndex();
  for (size_t i = 0; i < count; ++i) {
    lookups[i] = {LoadKey(keys[i]), 0};
    if (index != nullptr) __builtin_prefetch(&index->entries[SlotOf(lookups[i].key, index->entryShift)]);
  }
}

void ContinueNameLookups(NameLookup* lookups, size_t count) {
  const NameIndex* index = BuiltIndex();
  if (index == nullptr) return;
  for (size_t i = 0; i < count; ++i) {
    uint32_t record = FindRecord(*index, lookups[i].key);
    lookups[i].record = record;
    if (record != 0) {
      __builtin_prefetch(index->records + record);
    } else if (index->windows != nullptr) {
      __builtin_prefetch(&index->windows[SlotOf(lookups[i].key, index->windowShift)]);
    }
  }
}

void FinishNameLookups(const NameLookup* lookups, size_t count, ValueName* names) {
  const NameIndex* index = BuiltIndex();
  for (size_t i = 0; i < count; ++i) {
    names[i] = lookups[i].record != 0 ? NameOfRecord(*index, lookups[i].record) : FindOtherName(lookups[i].key);
  }
}

void FreeNameIndex(NameIndex* index) {
  if (index == nullptr) return;
  std::free(index->entries);
  std::free(index->records);
  std::free(index->windows);
  delete index;
}
