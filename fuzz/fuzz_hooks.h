// The input and output hooks of the fuzz build: a 64 KiB output buffer (the
// shipped tool's is 1 MiB), small input pieces and blocks of the code
// section's walk, and a failed flush once one
// output file has taken more than kFuzzOutputBound bytes, so that no input
// makes the fuzzer write for long. The writer then takes its own
// write-failure path.
#pragma once

#include <cstddef>

constexpr size_t kFuzzBufferSize = 64 * 1024;
constexpr size_t kFuzzOutputBound = 256 * 1024;

// Flushes of the current output file; the harness sets it to 0 before each writer.
extern size_t FuzzFlushCount;
// Whether a flush of the current output file was failed on purpose.
extern bool FuzzOutputCut;
