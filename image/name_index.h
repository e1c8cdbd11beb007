// Inside the image: the lookup index behind FindValueName, which the loader
// builds for the whole file.
#pragma once

#include <cstdint>

struct NameIndex;
struct ScriptImage;

// Indexes the keys that the name tokens of image's code section hold into
// image.names. False when the memory for it can't be had; image.names is
// then freed with the image like a whole index.
bool IndexNames(ScriptImage& image);

void FreeNameIndex(NameIndex* index);

// What one lookup of each key in the index costs: the keys, and the buckets
// of slots read for all of them together. For the tests, which bound it.
struct IndexCost {
  uint64_t keys;
  uint64_t probes;
};
IndexCost CostOfLookups(const NameIndex& index);
