/*
 * Holds the hook state of the test build in globals that the platform layer asks through the
 * functions below. PlanFaults puts every counter and setting back, so that each test starts from
 * its own plan.
 */
#include "tests/test_hooks.h"

#include "platform/io_hooks.h"
#include "platform/platform.h"

FaultPlan Faults;
size_t FileFlushCount = 0;
std::function<void()> AfterFirstInputPiece;
size_t InputPieceCount = 0;
bool KeepWritersOutOfRecentInputs = true;
std::optional<int64_t> InputClock;
constexpr HookSizes kSmallest{kReserveMax, 5};
HookSizes BufferSizes = kSmallest;

void PlanFaults(FaultPlan plan) {
  Faults = plan;
  FileFlushCount = 0;
  InputPieceCount = 0;
  KeepWritersOutOfRecentInputs = true;
  InputClock.reset();
  BufferSizes = kSmallest;
}

size_t OutputBufferSize() { return BufferSizes.outputBuffer; }

// Every flush raises the count first, so with failFlush 3 flushes 1 and 2 pass and the third
// fails; failFlush 0 never equals the count, which is at least 1.
bool InjectFlushFailure() { return ++FileFlushCount == Faults.failFlush; }

bool InjectCloseFailure() { return Faults.failClose; }

// A fixed hash, so that a failure happens again.
uint64_t NameHashSeed() { return 20261213; }

bool CheckNamesOfTokens() { return true; }

// A few bytes at a time, so that small scripts cross many piece boundaries.
size_t InputPieceSize() { return BufferSizes.inputPiece; }

bool MayKeepWritersOut() { return KeepWritersOutOfRecentInputs; }

// Unset, the system's own time passes through unchanged.
int64_t InputClockNow(int64_t systemNow) { return InputClock.value_or(systemNow); }

uint64_t LeastBytesOfLastOutput = 0;
void OutputOpening(uint64_t leastBytes) { LeastBytesOfLastOutput = leastBytes; }

void AfterInputPiece() {
  // The count rises on every piece; the callback runs only on the first.
  if (++InputPieceCount == 1 && AfterFirstInputPiece) AfterFirstInputPiece();
}
