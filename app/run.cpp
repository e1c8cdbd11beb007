#include "app/run.h"

#include <cstring>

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

// Kept word for word as scripts and users know it, with the -c and -t that
// select no action here.
constexpr char kUsage[] =
    "usage:\trivoreriruru.exe -c -d -t [file]\n"
    "\t\t-d\tto decompile\n"
    "\t\t-c\tto compile\n"
    "\t\t-e\tto extract value table\n";

void RunAction(void (*writer)(), ImagePart part) {
  if (OpenFileDe(part) == 0) {
    Put(Console, "-> ERROR:\tOpenFileDe failed!");
    return;
  }
  writer();
}

}  // namespace

int RunTool(int argc, char** argv) {
  Put(Console, kBanner);
  // Both the option and the path are needed; with fewer, show how to call.
  if (argc < 3) {
    Put(Console, kUsage);
    WaitForKey();
    return 0;
  }
  ScriptPath = argv[2];
  if (std::strcmp(argv[1], "-d") == 0) {
    RunAction(Decompile, ImagePart::kWhole);
  } else if (std::strcmp(argv[1], "-e") == 0) {
    RunAction(ExtractValueTable, ImagePart::kValueTable);
  }
  ReleaseImage();
  ReleaseScriptPath();
  ConsoleFlush();
  return 0;
}
