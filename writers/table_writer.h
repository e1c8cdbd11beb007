// The extract action: the value table as "#define" lines in the table file
// (the input path plus "t").
#pragma once

// Writes the table file for the loaded Image; true when it is whole in its
// place.
bool ExtractValueTable();
