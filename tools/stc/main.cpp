/*
 * Runs the tool on the standard streams and returns its exit code.
 */
#include <iostream>

#include "tools/stc/stc_tool.h"

int main(int argc, char** argv) {
    return RunStcTool(argc, argv, std::cout, std::cerr);
}
