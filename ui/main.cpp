#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ui/application.h"

namespace {

bool Set(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && value[0] != '\0';
}

bool IsOwnOption(const char* argument) {
    return std::strcmp(argument, "--version") == 0 || std::strcmp(argument, "--help") == 0 ||
           std::strcmp(argument, "-h") == 0;
}

// Qt's own options, taken as Qt takes them: a style, a style sheet, a platform and the like with
// their value ("-style fusion" or "-style=fusion"), and a few alone.
constexpr const char* kQtOptionsWithValue[] = {
    "-style",         "-stylesheet", "-platform",        "-platformpluginpath",
    "-platformtheme", "-plugin",     "-qwindowgeometry", "-qwindowicon",
    "-qwindowtitle",  "-session",    "-display",         "-geometry"};
constexpr const char* kQtFlags[] = {"-reverse", "-widgetcount", "-nograb", "-dograb"};

// How many arguments the Qt option at argv[i] spans: 1 or 2; 0 when it is none, or its value is
// missing.
int QtOptionLength(int i, int argc, char** argv) {
    for (const char* flag : kQtFlags) {
        if (std::strcmp(argv[i], flag) == 0) {
            return 1;
        }
    }
    for (const char* option : kQtOptionsWithValue) {
        const std::size_t length = std::strlen(option);
        if (std::strncmp(argv[i], option, length) == 0 && argv[i][length] == '=') {
            return 1;
        }
        if (std::strcmp(argv[i], option) == 0) {
            return i + 1 < argc ? 2 : 0;
        }
    }
    return 0;
}

// The first argument the window does not take: anything but one of its own options, alone, or
// Qt's standard options.
const char* Unexpected(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (IsOwnOption(argv[i])) {
            if (argc != 2) {
                return argv[i == 1 ? 2 : i];
            }
            continue;
        }
        const int length = QtOptionLength(i, argc, argv);
        if (length == 0) {
            return argv[i];
        }
        i += length - 1;
    }
    return nullptr;
}

// An argument on standard error with its control characters escaped: it never steers the
// terminal.
void PrintEscaped(const char* text) {
    for (const char* c = text; *c != '\0'; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (byte < 0x20 || byte == 0x7F) {
            std::fprintf(stderr, "\\x%02X", byte);
        } else {
            std::fputc(byte, stderr);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The window takes no options of its own but Qt's; these two answer without opening it, and
    // anything else is refused rather than ignored.
    if (const char* unexpected = Unexpected(argc, argv); unexpected != nullptr) {
        std::fprintf(stderr, "quillon-rs485: the window takes no '");
        PrintEscaped(unexpected);
        std::fprintf(stderr, "'; usage: quillon-rs485 [--help | --version]\n");
        return 64;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("quillon-rs485 %s\n", QUILLON_VERSION);
        return 0;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf(
            "usage: quillon-rs485 [--help | --version]\n\n"
            "Reads a Quillon RS-485 to LoRa bridge every five seconds and writes its parameters.\n"
            "Choose the port, line settings and station in the window; right click (or\n"
            "Shift+F10) for Find device, the exchange log, the device history and\n"
            "configurations. quillon-cli does the same from a terminal. See man quillon-rs485.\n\n"
            "Qt's standard options are taken: -style NAME, -stylesheet FILE, -platform NAME,\n"
            "-reverse and the others Qt documents.\n");
        return 0;
    }
    // Without a display Qt would abort with advice about reinstalling; a platform chosen by
    // QT_QPA_PLATFORM (offscreen, vnc) needs none.
    if (!Set("QT_QPA_PLATFORM") && !Set("DISPLAY") && !Set("WAYLAND_DISPLAY")) {
        std::fprintf(stderr,
                     "quillon-rs485: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); "
                     "start it in a desktop session, or use quillon-cli\n");
        return 1;
    }
    return RunApplication(argc, argv);
}
