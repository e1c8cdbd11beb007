// The input and output hooks of the test build: the smallest buffers, so that
// small scripts make many flushes and read many pieces, a planned failure of
// one flush or of the close, a change to the input while it is read, the
// clock that tells a recent input, a fixed hash for the name index, and the
// decompiler's check of each name token's name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

struct FaultPlan {
  size_t failFlush = 0;  // 1-based number of the output-file flush that fails; 0: none
  bool failClose = false;
};

extern FaultPlan Faults;
extern size_t FileFlushCount;  // output-file flushes since the plan was set

void PlanFaults(FaultPlan plan);

// Run once the first piece of the input has been read, as another program
// writing to the file then would; PlanFaults starts the count of pieces again.
extern std::function<void()> AfterFirstInputPiece;
extern size_t InputPieceCount;  // pieces of the input read since the plan was set

// Whether a recent input is guarded against writers while it is read. A test
// that plays the writer in its own process turns it off: its open for
// writing would wait for the tool's guard, that is for itself. PlanFaults
// turns it on again.
extern bool KeepWritersOutOfRecentInputs;

// The now by which the loader judges whether an input is recent, in the
// units of the system's file times (nanoseconds since 1970 on Linux): set,
// a case decides whether its file is recent or old, whatever the time its
// run took; unset, the system clock's. PlanFaults unsets it.
extern std::optional<int64_t> InputClock;

// The least size the last output file opened was said to take.
extern uint64_t LeastBytesOfLastOutput;

// The output files' buffer and the input's pieces: the smallest the layers
// take unless a test that runs the tool many times asks for larger ones.
// PlanFaults sets them back.
struct HookSizes {
  size_t outputBuffer;
  size_t inputPiece;
};
extern HookSizes BufferSizes;
