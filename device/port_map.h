#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "device/server_address.h"

// Ports are chosen by their number n, named "COMn" as on the device's label and in the settings
// file; these functions turn a number into the serial device that stands behind it.

inline constexpr int kFirstPortNumber = 1;
inline constexpr int kLastListedPortNumber = 256;

// "COM" followed by the number.
std::string ComPortName(int portNumber);

// Whether the port's full device name ("\\.\COMn") fits the 15 characters a port name may have;
// longer numbers are refused without touching the file system.
bool PortNumberFitsDeviceName(int portNumber);

// The folder whose entries "COMn" (normally symbolic links) override the fixed ranges:
// $XDG_CONFIG_HOME/Tarvel/QuillonRS485/ports, or ~/.config/Tarvel/QuillonRS485/ports.
std::filesystem::path PortOverrideFolder();

// Whether a device stands behind COMn: its path exists and, for the built-in serial ports that
// the kernel always lists (ttyS), a UART was found behind it. A port map entry that names a
// serial device server counts as present: only a connection can tell more.
bool PortIsPresent(int portNumber);

// The device path of COMn: the override entry when there is one (even a dangling link, so that a
// vanished device never silently becomes another one) and its folder is the user's own and
// private (FolderTrustProblem), else 1-32 /dev/ttyS0-31, 33-64
// /dev/ttyUSB0-31, 65-96 /dev/ttyACM0-31. None when the port cannot exist.
std::optional<std::filesystem::path> ResolvePortPath(int portNumber);

// The serial device server COMn names, when its port map entry links to "tcp://HOST:PORT" or
// "rfc2217://HOST:PORT".
std::optional<ServerAddress> PortServer(int portNumber);
