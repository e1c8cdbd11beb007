#include "writers/table_writer.h"

#include <cstring>

#include "image/script_image.h"
#include "platform/platform.h"
#include "writers/text_format.h"

void ExtractValueTable() {
  ScriptPath += 't';
  OutStream out;
  if (OutOpen(out, ScriptPath, 0)) {
    Put(out, "// ");
    Put(out, ScriptPath);
    Put(out, "\n");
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
    if (OutClose(out)) return;
  }
  Put(Console, "-> ERROR:\tCan't extract table to ");
  Put(Console, ScriptPath);
  Put(Console, "!");
}
