// The decompile action: the code section as source text in the source file
// (the input path plus "s"), with the progress and a bell on standard output.
#pragma once

// Writes the source file for the loaded Image; reports its own failures.
void Decompile();
