#pragma once

#include <filesystem>
#include <string_view>

// Whether `path` (links followed) is a character device that the kernel's terminal drivers serve
// as a serial line: a UART, a USB serial adapter, or the far end of a pseudo-terminal. Decided
// without opening it, since opening some devices has effects of its own (/dev/ptmx makes a new
// pseudo-terminal, a console device switches the screen).
bool IsTerminalDevice(const std::filesystem::path& path);

// Whether the kernel's list of terminal drivers (the text of /proc/tty/drivers: name, node,
// major, minor range, type) has a serial driver ("serial" or "pty:slave") for this device number.
bool DriversListServesSerialLine(std::string_view drivers, unsigned major, unsigned minor);

// The same answer from the kernel's device classes when /proc/tty/drivers cannot be read (a
// service manager may hide /proc/tty): a tty-class device under `sysDevChar` (/sys/dev/char)
// that is no console, no virtual terminal and no /dev/tty or /dev/ptmx; and pseudo-terminal
// slaves, which have no such entry, by their fixed majors 136 to 143.
bool TtyClassServesSerialLine(const std::filesystem::path& sysDevChar, unsigned major,
                              unsigned minor);
