#pragma once

#include "tools/cli/cli_context.h"

// quillon-cli: reads, configures and finds devices from scripts. Returns the exit code.
int RunCli(int argc, const char* const* argv, CliIo& io);
