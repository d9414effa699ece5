#include "tools/cli/cli_context.h"

#include <poll.h>

#include <algorithm>
#include <cctype>

#include "base/utf8_escape.h"
#include "config/xml_text.h"
#include "device/device_address.h"
#include "device/device_snapshot.h"
#include "device/port_map.h"
#include "device/server_address.h"

namespace {

bool AllDigits(const std::string& text) {
    return !text.empty() && text.size() <= 9 && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
}

bool HasComPrefix(const std::string& text) {
    return text.size() > 3 && std::toupper(static_cast<unsigned char>(text[0])) == 'C' &&
           std::toupper(static_cast<unsigned char>(text[1])) == 'O' &&
           std::toupper(static_cast<unsigned char>(text[2])) == 'M';
}

// A port as the tool prints it, "COM33 (/dev/ttyUSB0)" (in every JSON document and message),
// names COM33: what one command printed, the next one takes.
std::string PortNamed(const std::string& text) {
    const std::size_t open = text.find(" (");
    if (HasComPrefix(text) && open != std::string::npos && text.back() == ')' &&
        AllDigits(text.substr(3, open - 3))) {
        return text.substr(0, open);
    }
    return text;
}

}  // namespace

bool ParsePortArgument(const std::string& given, DevicePort& port, std::string& name) {
    const std::string text = PortNamed(given);
    if (text.empty()) {
        return false;
    }
    const bool comName = HasComPrefix(text);
    const std::string digits = comName ? text.substr(3) : text;
    if (comName && !AllDigits(digits)) {
        return false;  // "COM-1", "COMx": a mistyped port, not a file name
    }
    // A URL that does not parse is a mistyped server, not a file name.
    if (text.find("://") != std::string::npos && !ParseServerAddress(text)) {
        return false;
    }
    // A device path has a folder ("/dev/ttyUSB0", "./pty"): "COM", "-1" or "A123456" names none.
    if (!AllDigits(digits) && text.find('/') == std::string::npos) {
        return false;
    }
    if (!AllDigits(digits)) {
        port = DevicePort(std::filesystem::path(text));
        name = Shown(text);
        return true;
    }
    const int number = std::stoi(digits);
    if (number < kFirstPortNumber) {
        return false;
    }
    port = DevicePort(number);
    name = ComPortName(number);
    if (const auto server = PortServer(number)) {
        name += " (" + server->Url() + ")";
    } else if (const auto path = ResolvePortPath(number)) {
        name += " (" + Shown(path->string()) + ")";
    }
    return true;
}

std::string NoPortMessage(const std::string& text) {
    // Appended piece by piece: GCC 12 at -O3 warns wrongly about "'" + a temporary string.
    std::string message = "'";
    message += Shown(text);
    message +=
        "' is no port; use COMn, n, a device path, tcp://HOST:PORT, rfc2217://HOST:PORT, "
        "modbus-tcp://HOST[:PORT] or their TLS forms tcp+tls://, rfc2217+tls://, "
        "mbaps://HOST[:PORT]";
    // "ttyUSB0" for /dev/ttyUSB0: the one it may mean, never taken for it.
    std::error_code ignored;
    if (const std::filesystem::path device = std::filesystem::path("/dev") / text;
        !text.empty() && text.find('/') == std::string::npos && text[0] != '.' &&
        std::filesystem::exists(device, ignored)) {
        message += " (the device path is " + Shown(device.string()) + ")";
    }
    return message;
}

std::ostream& CliIo::Info() {
    static std::ostream nowhere(nullptr);
    return quiet ? nowhere : out;
}

bool CliIo::OutputGone() const {
    if (!out) {
        return true;
    }
    pollfd output{outputDescriptor, 0, 0};
    return outputDescriptor >= 0 && ::poll(&output, 1, 0) == 1 && (output.revents & POLLERR) != 0;
}

std::string LineText(int line) {
    const DeviceSnapshot texts;  // the string table of now
    return Utf8(texts.PortConfigText(line));
}

std::string LineSettingsKeeper(const DevicePort& port) {
    switch (WhoSetsLineSettings(port)) {
        case LineSettingsSetBy::Gateway:
            return "the gateway";
        case LineSettingsSetBy::Server:
            return "the server";
        case LineSettingsSetBy::ThisTool:
            break;
    }
    return {};
}

std::string AtLineText(const DevicePort& port, int line) {
    const std::string keeper = LineSettingsKeeper(port);
    return keeper.empty() ? "at " + LineText(line) : "at " + keeper + "'s line settings";
}

std::string Utf8(const XCStringW& text) {
    XCStringA bytes;
    Utf16ToUtf8(bytes, text.Data());
    return EscapeInvalidUtf8(bytes.Str());
}

std::string Shown(const std::string& text) {
    return EscapeForTerminal(text);
}

std::string Shown(const XCStringW& text) {
    return Shown(Utf8(text));
}
