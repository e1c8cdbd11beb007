// The input and output hooks of the fuzz build: a 64 KiB output buffer (the
// shipped tool's is 1 MiB), small input pieces, and a failed flush once one
// output file has taken more than kFuzzOutputBound bytes, so that no input
// makes the fuzzer write for long. The writer then takes its own
// write-failure path. The name index's hash is fixed, so that a finding
// happens again, and the decompiler checks each name token's name.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kFuzzBufferSize = 64 * 1024;
constexpr size_t kFuzzOutputBound = 256 * 1024;

// Flushes of the current output file; the harness sets it to 0 before each writer.
extern size_t FuzzFlushCount;
// Whether a flush of the current output file was failed on purpose.
extern bool FuzzOutputCut;
// The least size the last output file opened was said to take.
extern uint64_t FuzzLeastBytes;
