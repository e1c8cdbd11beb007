#include "tests/test_hooks.h"

#include "platform/io_hooks.h"
#include "platform/platform.h"

FaultPlan Faults;
size_t FileFlushCount = 0;
std::function<void()> AfterFirstInputPiece;
size_t InputPieceCount = 0;
bool KeepWritersOutOfRecentInputs = true;

void PlanFaults(FaultPlan plan) {
  Faults = plan;
  FileFlushCount = 0;
  InputPieceCount = 0;
  KeepWritersOutOfRecentInputs = true;
}

size_t OutputBufferSize() { return kReserveMax; }  // the smallest the output layer takes

bool InjectFlushFailure() { return ++FileFlushCount == Faults.failFlush; }

bool InjectCloseFailure() { return Faults.failClose; }

// A fixed hash, so that a failure happens again.
uint64_t NameHashSeed() { return 20261213; }

bool CheckNamesOfTokens() { return true; }

// A few bytes at a time, so that small scripts cross many piece boundaries.
size_t InputPieceSize() { return 5; }

bool MayKeepWritersOut() { return KeepWritersOutOfRecentInputs; }

void AfterInputPiece() {
  if (++InputPieceCount == 1 && AfterFirstInputPiece) AfterFirstInputPiece();
}
