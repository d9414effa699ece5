#pragma once

#include <functional>

// Runs a device action again while another program holds the port, or a serial device server
// refuses because another client holds its port, for up to 2 s: the window holds a port for one
// exchange at a time, under a second. Returns the action's last result.
int RetryWhileInUse(const std::function<int()>& action);
