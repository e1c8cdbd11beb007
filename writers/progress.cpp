#include "writers/progress.h"

#include <cmath>
#include <cstring>

#include "platform/platform.h"

namespace {

double PercentAt(const Progress& progress, uint64_t cursor) {
  return static_cast<double>(static_cast<uint32_t>(cursor)) / progress.divisor * 100.0;
}

// Writes the copies of the current text owed for the tokens up to `tokens`,
// as many as fit in the console's buffer at a time: one copy, then the
// copies made so far copied after themselves.
void PayCopies(Progress& progress, uint64_t tokens) {
  const size_t length = progress.textLength;
  while (progress.paid < tokens) {
    char* start = Reserve(Console, kReserveMax);
    uint64_t fit = (Console.capacity - Console.used) / length;
    uint64_t copies = tokens - progress.paid < fit ? tokens - progress.paid : fit;
    std::memcpy(start, progress.text, length);
    for (uint64_t made = 1; made < copies; made *= 2) {
      uint64_t more = made < copies - made ? made : copies - made;
      std::memcpy(start + made * length, start, more * length);
    }
    Commit(Console, start + copies * length);
    progress.paid += copies;
  }
}

void SetPercent(Progress& progress, int percent, uint64_t tokens) {
  if (!progress.terminal) PayCopies(progress, tokens);
  progress.percent = percent;
  char* at = progress.text;
  if (percent >= 100) *at++ = '1';
  if (percent >= 10) *at++ = static_cast<char>('0' + percent / 10 % 10);
  *at++ = static_cast<char>('0' + percent % 10);
  std::memcpy(at, "%\b\b\b\b", 5);
  progress.textLength = static_cast<size_t>(at + 5 - progress.text);
  if (progress.terminal) {
    Put(Console, progress.text, progress.textLength);
    ConsoleFlush();
  }
}

}  // namespace

// The next cursor is the first whose value reaches the next rounding edge
// (the value grows with the cursor, so a binary search finds it). With
// keyOffset 1 the single token's share is 0/0: it is the whole pass.
uint64_t UpdateProgress(Progress& progress, uint64_t cursor, uint64_t tokens) {
  if (progress.discarded) return UINT64_MAX;
  if (progress.keyOffset == 1) {
    SetPercent(progress, 100, tokens);
    return UINT64_MAX;
  }
  // %.0f rounds the exact value half to even, as nearbyint does.
  int percent = static_cast<int>(std::nearbyint(PercentAt(progress, cursor)));
  if (percent != progress.percent) SetPercent(progress, percent, tokens);
  double edge = percent + 0.5;
  uint64_t low = cursor + 1, high = progress.keyOffset;  // the answer is in [low, high]
  while (low < high) {
    uint64_t middle = low + (high - low) / 2;
    if (PercentAt(progress, middle) >= edge) high = middle;
    else low = middle + 1;
  }
  return low;
}

Progress StartProgress(uint32_t keyOffset) {
  Progress progress{};
  progress.keyOffset = keyOffset;
  progress.divisor = static_cast<double>(keyOffset - 1);
  progress.terminal = ConsoleIsTerminal();
  progress.discarded = ConsoleDiscards();
  progress.percent = -1;
  return progress;
}

void EndProgress(Progress& progress, uint64_t tokens) {
  if (!progress.terminal && !progress.discarded) PayCopies(progress, tokens);
}
