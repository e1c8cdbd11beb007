/*
 * Initialises the platform, takes the command line, then runs the tool; the exit status is always
 * RunTool's 0.
 */
#include "app/run.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  PlatformInit();
  CommandLine(&argc, &argv);
  return RunTool(argc, argv);
}
