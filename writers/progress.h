// The percentage that -d prints before every token: "%.0f%%\b\b\b\b" of
// cursor / (keyOffset - 1) * 100, both taken as unsigned 32-bit values.
//
// It changes about a hundred times a pass, so its text is made once per
// change, together with the cursor at which it can next change. On a
// terminal only the changes are written, each flushed at once. A file or a
// pipe gets a copy for every token: the pass counts the tokens, and the
// copies are written in runs when the text changes and at the end. Output
// that is thrown away (/dev/null) gets none.
#pragma once

#include <cstddef>
#include <cstdint>

struct Progress {
  double divisor;
  uint32_t keyOffset;
  int percent;
  bool terminal;
  bool discarded;
  uint64_t paid;  // tokens whose copies are written
  char text[8];
  size_t textLength;
};

Progress StartProgress(uint32_t keyOffset);

// The percentage before the token at cursor, `tokens` tokens into the pass.
// Returns the first cursor at which it can change: the pass calls again
// there, not before.
uint64_t UpdateProgress(Progress& progress, uint64_t cursor, uint64_t tokens);

// After the last of `tokens` tokens: the copies still owed.
void EndProgress(Progress& progress, uint64_t tokens);
