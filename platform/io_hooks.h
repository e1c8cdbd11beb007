// Seams in the input and output layer, and one in the loader's index. The
// shipped tool links io_hooks.cpp, which uses full-size buffers and blocks
// and never fails; the test build links its own versions, which use tiny
// buffers and blocks, fail a chosen flush or close, and change the input
// while it is read.
#pragma once

#include <cstddef>
#include <cstdint>

size_t OutputBufferSize();
// InputPieceSize (platform.h) is a seam too.
bool InjectFlushFailure();  // asked before every flush of an output file
bool InjectCloseFailure();  // asked before an output file is closed
void AfterInputPiece();     // told after each piece of the input is read
bool MayKeepWritersOut();   // asked before a recent input is guarded against writers
// The now by which an input's stamps are judged recent, given the system
// clock's: that one in the shipped tool; in the tests, one they choose, so
// that a file is recent or old as a case needs, however long it took.
int64_t InputClockNow(int64_t systemNow);
void OutputOpening(uint64_t leastBytes);  // told each output file's least size as it is opened
// The seed of the name index's hash (image/name_index.cpp): RandomSeed() in
// the shipped tool, a fixed one in the tests and the fuzz target, so that
// what they find happens again.
uint64_t NameHashSeed();
// Whether the decompiler checks each name token's name against a lookup of
// its key: in the tests and the fuzz target, which abort on a difference.
bool CheckNamesOfTokens();
