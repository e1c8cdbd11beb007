#include "app/run.h"

#include <cstring>

#include "app/messages.h"
#include "image/script_image.h"
#include "platform/platform.h"
#include "writers/decompiler.h"
#include "writers/table_writer.h"

namespace {

// Fourteen lines, each with its own line feed.
constexpr char kBanner[] =
    "__     __\n"
    "\\ \\   / /__  _ __ _ __\n"
    " \\ \\ / / _ \\| '__| '_ \\\n"
    "  \\ V / (_) | |  | | | |\n"
    "   \\_/ \\___/|_|  |_| |_|\n"
    "\n"
    " --------------------------------------------------\n"
    "|                  rivoreriruru                    |\n"
    "|--------------------------------------------------|\n"
    "|      Vorn scripts compiler and decompiler        |\n"
    "|   -d  compiled script to source text             |\n"
    "|   -e  value table to #define lines               |\n"
    " --------------------------------------------------\n"
    "\n";

void Print(Message message, std::string_view path = {}) { Put(Console, MessageText(message, path)); }

// Loads the input for the action; false, with the loader's message, when it
// can't.
bool Load(ImagePart part) {
  if (OpenFileDe(part) == 1) return true;
  switch (Image.failure) {
    case LoadFailure::kCantOpen: Print(Message::kCantOpenFile, ScriptPath); break;
    case LoadFailure::kCantRead: Print(Message::kCantReadFile, ScriptPath); break;
    case LoadFailure::kBadKeyOffset: Print(Message::kBadKeyOffset); break;
    case LoadFailure::kNone: break;
  }
  Print(Message::kOpenFileDeFailed);
  return false;
}

void ExtractAction() {
  const std::string table = ScriptPath + 't';
  if (Load(ImagePart::kValueTable) && !ExtractValueTable()) Print(Message::kCantExtractTable, table);
}

void DecompileAction() {
  const std::string source = ScriptPath + 's';
  if (!Load(ImagePart::kWhole)) return;
  const DecompileResult result = Decompile();
  if (result.written) return;
  // The percentages leave no line feed: the message starts its own line.
  if (result.printedProgress) Put(Console, "\n");
  Print(Message::kCantDecompile, source);
}

}  // namespace

int RunTool(int argc, char** argv) {
  Put(Console, kBanner);
  // Both the option and the path are needed; with fewer, show how to call.
  if (argc < 3) {
    Put(Console, kUsage.data(), kUsage.size());
    WaitForKey();
    return 0;
  }
  ScriptPath = argv[2];
  if (std::strcmp(argv[1], "-d") == 0) {
    DecompileAction();
  } else if (std::strcmp(argv[1], "-e") == 0) {
    ExtractAction();
  }
  ReleaseImage();
  ReleaseScriptPath();
  ConsoleFlush();
  return 0;
}
