#pragma once

#include <filesystem>

// Whether `path` (links followed) is a character device that the kernel's terminal drivers serve
// as a serial line: a UART, a USB serial adapter, or the far end of a pseudo-terminal. Decided
// without opening it, since opening some devices has effects of its own (/dev/ptmx makes a new
// pseudo-terminal, a console device switches the screen).
bool IsTerminalDevice(const std::filesystem::path& path);
