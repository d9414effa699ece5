#include <cstdio>
#include <cstring>

#include "ui/application.h"

int main(int argc, char** argv) {
    // The window takes no options; --version alone answers without opening it.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("quillon-rs485 %s\n", QUILLON_VERSION);
        return 0;
    }
    return RunApplication(argc, argv);
}
