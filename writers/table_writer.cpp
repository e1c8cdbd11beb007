#include "writers/table_writer.h"

#include <cstring>
#include <string>

#include "image/script_image.h"
#include "platform/platform.h"
#include "writers/text_format.h"

namespace {

// "#define", a tab, the key text, a tab, and the line end CR LF.
constexpr uint64_t kLineBytes = 8 + kKeyTextLength + 1 + 2;

// What the table file's lines take at least: each entry's line with its
// name, less the CR that a line feed in a name adds.
uint64_t LeastLinesBytes() {
  uint64_t bytes = 0;
  for (uint32_t cursor = Image.keyOffset; Image.size - cursor > 4;) {
    const size_t name = std::strlen(reinterpret_cast<const char*>(ImageBytesAt(cursor + 5)));
    bytes += kLineBytes + name;
    cursor += 5 + static_cast<uint32_t>(name);
    cursor = cursor < Image.size ? cursor + 1 : Image.size;
  }
  return bytes;
}

}  // namespace

bool ExtractValueTable() {
  ScriptPath += 't';
  OutStream out;
  const std::string header = "// " + ScriptPath + "\n";
  if (OutOpen(out, ScriptPath, FileBytes(header) + LeastLinesBytes())) {
    Put(out, header);
    // Each entry: a marker byte (not looked at), the key, the name up to 0x00.
    const uint32_t size = Image.size;
    uint32_t cursor = Image.keyOffset;
    const uint32_t start = cursor;
    while (size - cursor > 4 && !out.failed) {
      Put(out, "#define\t");
      PutKeyText(out, ImageBytesAt(cursor + 1));
      Put(out, "\t");
      cursor += 5;
      cursor += static_cast<uint32_t>(PutUntilNul(out, reinterpret_cast<const char*>(ImageBytesAt(cursor))));
      Put(out, "\n");  // the cursor was on the 0x00
      cursor = cursor < size ? cursor + 1 : size;
    }
    Work.extracted += cursor - start;
    return OutClose(out);
  }
  return false;
}
