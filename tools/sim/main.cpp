#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <iostream>

#include "tools/sim/sim_options.h"
#include "tools/sim/sim_server.h"

namespace {

int stopPipe[2] = {-1, -1};

void RequestStop(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(stopPipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
    SimOptions options;
    if (const std::optional<int> exitCode =
            ParseSimOptions(argc, argv, options, std::cout, std::cerr)) {
        return *exitCode;
    }
    if (::pipe2(stopPipe, O_CLOEXEC) != 0) {
        std::cerr << "quillon-sim: cannot create a pipe\n";
        return 1;
    }
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A reader of our output that went away must not kill the simulator before it cleans up.
    signal(SIGPIPE, SIG_IGN);
    // Commands come from a script or a pipe; at a terminal the simulator just runs until ^C.
    const int commandFd = isatty(STDIN_FILENO) || !options.commands ? -1 : STDIN_FILENO;
    SimServer server(options, std::cout, std::cerr);
    return server.Run(commandFd, stopPipe[0]);
}
