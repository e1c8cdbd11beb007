#include "app/run.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  PlatformInit();
  return RunTool(argc, argv);
}
