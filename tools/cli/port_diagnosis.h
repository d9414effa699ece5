#pragma once

#include <string>

#include "device/serial_connection.h"
#include "tools/cli/cli_context.h"

// Why the target's port did not open (the last failed Open of this thread unless given), and
// what to do about it; told from the failure and the port's facts, never by trying again.
std::string DescribeOpenFailure(const CliTarget& target,
                                const OpenFailure& failure = LastOpenFailureOnThisThread());

// What to check when the device gives no valid answer.
std::string DescribeNoAnswer(const CliTarget& target);
