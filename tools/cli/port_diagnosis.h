#pragma once

#include <string>

#include "tools/cli/cli_context.h"

// Why the target's port does not open, and what to do about it.
std::string DescribeOpenFailure(const CliTarget& target);

// What to check when the device gives no valid answer.
std::string DescribeNoAnswer(const CliTarget& target);
