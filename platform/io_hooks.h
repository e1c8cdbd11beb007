// Seams in the output layer. The shipped tool links io_hooks.cpp, which uses a
// full-size buffer and never fails; the test build links its own versions,
// which use a tiny buffer and fail a chosen flush or close.
#pragma once

#include <cstddef>

size_t OutputBufferSize();
// InputPieceSize (platform.h) is a seam too.
bool InjectFlushFailure();  // asked before every flush of an output file
bool InjectCloseFailure();  // asked before an output file is closed
