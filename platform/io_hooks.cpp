/*
 * Shipped answers for the seams: 1 MiB output buffers, 64 KiB input pieces, no injected failures,
 * the system clock as given, and names unchecked.
 */
#include "platform/io_hooks.h"

#include "platform/platform.h"

size_t OutputBufferSize() { return 1024 * 1024; }
size_t InputPieceSize() { return 64 * 1024; }
bool InjectFlushFailure() { return false; }
bool InjectCloseFailure() { return false; }
void AfterInputPiece() {}
bool MayKeepWritersOut() { return true; }
int64_t InputClockNow(int64_t systemNow) { return systemNow; }
void OutputOpening(uint64_t) {}
// A random seed per run, unlike the tests' fixed one.
uint64_t NameHashSeed() { return RandomSeed(); }
bool CheckNamesOfTokens() { return false; }
