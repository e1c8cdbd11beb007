// The decompile action: the code section as source text in the source file
// (the input path plus "s"), with the progress and a bell on standard output.
#pragma once

struct DecompileResult {
  bool written;          // the source file is whole in its place
  bool printedProgress;  // percentages went to standard output (and no line feed after them)
};

// Writes the source file for the loaded Image.
DecompileResult Decompile();
