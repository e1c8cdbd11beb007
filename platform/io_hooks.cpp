#include "platform/io_hooks.h"

size_t OutputBufferSize() { return 1024 * 1024; }
size_t InputPieceSize() { return 64 * 1024; }
bool InjectFlushFailure() { return false; }
bool InjectCloseFailure() { return false; }
void AfterInputPiece() {}
bool MayKeepWritersOut() { return true; }
size_t CodeWalkBlockSize() { return 16 * 1024; }
