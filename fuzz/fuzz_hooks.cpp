#include "fuzz/fuzz_hooks.h"

#include "platform/io_hooks.h"

size_t FuzzFlushCount = 0;
bool FuzzOutputCut = false;
uint64_t FuzzLeastBytes = 0;

size_t OutputBufferSize() { return kFuzzBufferSize; }

// Small pieces, so that the key offset falls at and across their edges.
size_t InputPieceSize() { return 64; }

bool InjectFlushFailure() {
  // Every flush but the one at the close carries a full buffer.
  if (++FuzzFlushCount > kFuzzOutputBound / kFuzzBufferSize) FuzzOutputCut = true;
  return FuzzOutputCut;
}

bool InjectCloseFailure() { return false; }

void AfterInputPiece() {}

bool MayKeepWritersOut() { return true; }

int64_t InputClockNow(int64_t systemNow) { return systemNow; }

void OutputOpening(uint64_t leastBytes) { FuzzLeastBytes = leastBytes; }
// A fixed hash, so that a finding happens again when its input is replayed.
uint64_t NameHashSeed() { return 20261213; }

bool CheckNamesOfTokens() { return true; }
