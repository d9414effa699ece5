#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "tests/support/line_reader.h"

// The simulator program run as a child process, driven through its standard input and output.
class SimProcess {
  public:
    // Starts quillon-sim with these arguments and waits for its "ready PATH" line.
    explicit SimProcess(const std::vector<std::string>& arguments);
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    const std::string& Path() const { return path; }
    // "modbus-tcp://127.0.0.1:PORT" of a simulator started with --gateway.
    const std::string& GatewayUrl() const { return gatewayUrl; }
    // Sends one command line and returns the reply line.
    std::string Command(const std::string& line);
    // How many whole requests the bridge has received so far; -1 when it does not say.
    long Requests();
    // Closes the simulator's input (its end of commands) and returns its exit status.
    int Finish();
    // Closes the simulator's input and lets it run, as a script's `quillon-sim ... &` does.
    void CloseInput();
    // Stops the simulator with a signal, as a user's ^C or a service manager does.
    int Stop(int signal);
    // What it printed on standard error so far (after Finish: all of it).
    std::string ErrorOutput();

    static std::string Program();

  private:
    std::string ReadLine(std::chrono::milliseconds timeout);

    pid_t pid = -1;
    int input = -1;
    int output = -1;
    int errors = -1;
    LineReader lines;
    std::string errorText;
    std::string path;
    std::string gatewayUrl;
    int exitStatus = -1;
};

// The write requests (function 16) in what `--log` printed so far; a line still being written is
// not counted.
std::size_t WriteRequestsIn(const std::string& simulatorLog);

// Runs a program to its end and returns its exit status and standard output.
int RunProgram(const std::vector<std::string>& arguments, std::string& output);
