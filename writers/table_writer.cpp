#include "writers/table_writer.h"

#include <cstring>

#include "image/script_image.h"
#include "platform/platform.h"
#include "writers/text_format.h"

void ExtractValueTable() {
  ScriptPath += 't';
  OutStream out;
  if (OutOpen(out, ScriptPath)) {
    Put(out, "// ");
    Put(out, ScriptPath);
    Put(out, "\n");
    // Each entry: a marker byte (not looked at), the key, the name up to 0x00.
    const uint8_t* data = Image.data;
    const size_t size = Image.size;
    size_t cursor = Image.keyOffset;
    while (size - cursor > 4 && !out.failed) {
      Put(out, "#define\t");
      PutKeyText(out, data + cursor + 1);
      Put(out, "\t");
      cursor += 5;
      cursor += PutUntilNul(out, reinterpret_cast<const char*>(data + cursor));  // on the 0x00
      Put(out, "\n");
      cursor = cursor < size ? cursor + 1 : size;
    }
    Image.cursor = static_cast<uint32_t>(cursor);
    if (OutClose(out)) return;
  }
  Put(Console, "-> ERROR:\tCan't extract table to ");
  Put(Console, ScriptPath);
  Put(Console, "!");
}
