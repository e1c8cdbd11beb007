#include "writers/decompiler.h"

// The source file writer comes next; for now "-d" only loads the script.
void Decompile() {}
