#pragma once

#include <ostream>

// quillon-stc: compiles, dumps and checks string table files. Returns the exit code: 0 done,
// 1 a file error, 64 a usage error.
int RunStcTool(int argc, const char* const* argv, std::ostream& out, std::ostream& err);
