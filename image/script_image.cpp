#include "image/script_image.h"

#include <cstdlib>

#include "image/name_index.h"
#include "platform/platform.h"

ScriptImage Image;
std::string ScriptPath;

namespace {

void PrintPathError(const char* what) {
  Put(Console, "-> ERROR:\tCan't ");
  Put(Console, what);
  Put(Console, " file ");
  Put(Console, ScriptPath);
  Put(Console, "!\n");
}

// The offset of the 0x2B in the first 0x01 0x2B pair that starts at least five
// bytes before the end, or 0. Scanning for the rarer 0x2B visits the pairs in
// the same order as scanning for the 0x01.
uint32_t FindKeyOffset(const uint8_t* data, uint32_t size) {
  if (size < 5) return 0;
  const uint8_t* last = data + size - 4;  // the last position of the 0x2B
  const uint8_t* at = data + 1;
  while (at <= last) {
    at = static_cast<const uint8_t*>(std::memchr(at, 0x2B, static_cast<size_t>(last - at) + 1));
    if (at == nullptr) return 0;
    if (at[-1] == 0x01) return static_cast<uint32_t>(at - data);
    ++at;
  }
  return 0;
}

}  // namespace

int OpenFileDe() {
  switch (ReadWholeFile(ScriptPath, &Image.data, &Image.size)) {
    case ReadResult::CantOpen:
      PrintPathError("open");
      return 0;
    case ReadResult::CantRead:
      PrintPathError("read");
      return 0;
    case ReadResult::Ok:
      break;
  }
  Image.keyOffset = FindKeyOffset(Image.data, Image.size);
  if (Image.keyOffset == 0) {
    Put(Console, "-> ERROR:\tBad key offset!\n");
    return 0;
  }
  return 1;
}

void ReleaseImage() {
  FreeNameIndex(Image.names);
  std::free(Image.data);
  Image = ScriptImage{};
}

void ReleaseScriptPath() { std::string().swap(ScriptPath); }
