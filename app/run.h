// One run of the tool: banner, option, at most one action, release. Always 0.
#pragma once

int RunTool(int argc, char** argv);
