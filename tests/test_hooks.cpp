#include "tests/test_hooks.h"

#include "platform/io_hooks.h"
#include "platform/platform.h"

FaultPlan Faults;
size_t FileFlushCount = 0;
std::function<void()> AfterFirstInputPiece;

namespace {
size_t inputPieces = 0;
}

void PlanFaults(FaultPlan plan) {
  Faults = plan;
  FileFlushCount = 0;
  inputPieces = 0;
}

size_t OutputBufferSize() { return kReserveMax; }  // the smallest the output layer takes

bool InjectFlushFailure() { return ++FileFlushCount == Faults.failFlush; }

bool InjectCloseFailure() { return Faults.failClose; }

// Blocks of a few bytes: the walk of a small code section crosses many.
size_t CodeWalkBlockSize() { return 16; }

// A few bytes at a time, so that small scripts cross many piece boundaries.
size_t InputPieceSize() { return 5; }

void AfterInputPiece() {
  if (++inputPieces == 1 && AfterFirstInputPiece) AfterFirstInputPiece();
}
