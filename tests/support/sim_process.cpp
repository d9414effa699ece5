/*
 * Runs the simulator as a child process behind three pipes and talks to it in lines: each command
 * written to its input is answered by one line on its output. Its error output is gathered in
 * `errorText` whenever it is asked for and while the child is ending. Finish is the one place that
 * collects the child, and Stop, the destructor and a failed start go through it. Apart from the
 * class, the code counts write requests in a simulator log and runs other programs to their end.
 */
#include "tests/support/sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>

namespace {

// The pointers lead into the strings of `arguments`, which must stay alive and unchanged until
// exec. The null pointer marks the end of the list for exec.
std::vector<char*> Argv(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    return argv;
}

// Needs a non-blocking descriptor: an empty pipe then ends the loop with an error, where a
// blocking one would wait for the child to write or exit.
void Drain(int fd, std::string& into) {
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) {
            return;
        }
        into.append(chunk, static_cast<std::size_t>(n));
    }
}

}  // namespace

std::string SimProcess::Program() {
    return std::string(QUILLON_BIN_DIR) + "/quillon-sim";
}

SimProcess::SimProcess(const std::vector<std::string>& arguments) {
    int in[2];
    int out[2];
    int err[2];
    // Close-on-exec also keeps a simulator started later from inheriting the write end of this
    // one's input; with that copy open, closing `input` would not give this simulator its end of
    // input.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot create pipes");
    }
    std::vector<std::string> all{Program()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    // The tests' bridge is A123456 unless a test names another.
    if (std::find(arguments.begin(), arguments.end(), "--serial") == arguments.end()) {
        all.insert(all.end(), {"--serial", "A123456"});
    }
    std::vector<char*> argv = Argv(all);
    pid = fork();
    if (pid == 0) {
        // The copies made by dup2 do not carry the close-on-exec flag, so just the three standard
        // streams survive execv.
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    input = in[1];
    output = out[0];
    lines = LineReader(output);
    errors = err[0];
    fcntl(errors, F_SETFL, O_NONBLOCK);
    std::string ready = ReadLine(std::chrono::seconds(10));
    if (ready.rfind("gateway ", 0) == 0) {
        gatewayUrl = ready.substr(8);
        ready = ReadLine(std::chrono::seconds(10));
    }
    if (ready.rfind("ready ", 0) != 0) {
        // The destructor does not run when a constructor throws, so the child is collected here,
        // which also fills `errorText` for the message.
        Finish();
        throw std::runtime_error("quillon-sim did not start: " + ready + " " + errorText);
    }
    path = ready.substr(6);
}

SimProcess::~SimProcess() {
    Finish();
}

std::string SimProcess::ReadLine(std::chrono::milliseconds timeout) {
    const std::string line = lines.Next(timeout);
    return line.empty() ? "(no reply)" : line;
}

std::string SimProcess::Command(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(input, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        return "(cannot send)";
    }
    const std::string reply = ReadLine(std::chrono::seconds(5));
    // A command can make the simulator report a new path, and Path() follows it from then on.
    if (reply.rfind("ready ", 0) == 0) {
        path = reply.substr(6);
    }
    return reply;
}

long SimProcess::Requests() {
    const std::string reply = Command("requests");
    return reply.rfind("requests ", 0) == 0 ? std::stol(reply.substr(9)) : -1;
}

void SimProcess::CloseInput() {
    if (input >= 0) {
        ::close(input);
        // With -1 a second call does nothing, instead of closing a descriptor that has since got
        // the same number.
        input = -1;
    }
}

int SimProcess::Finish() {
    if (pid > 0) {
        CloseInput();
        int status = 0;
        // The simulator ends at the end of its input; a hung one is stopped after a grace period.
        for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; ++waited) {
            // 500 rounds of 10 ms give the simulator about 5 s. The loop then goes on until
            // waitpid has collected the killed child.
            if (waited == 500) {
                kill(pid, SIGKILL);
            }
            usleep(10000);
            // Emptied while waiting, because a simulator blocked on a full error pipe would never
            // come to its end.
            Drain(errors, errorText);
        }
        Drain(errors, errorText);
        exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        ::close(output);
        ::close(errors);
        // Marks the child as collected, so later calls return the stored status and no signal goes
        // to a process number used again.
        pid = -1;
    }
    return exitStatus;
}

// A simulator that dies of the signal gives -1; one that handles it and exits gives its own
// status.
int SimProcess::Stop(int signal) {
    if (pid > 0) {
        kill(pid, signal);
    }
    return Finish();
}

std::string SimProcess::ErrorOutput() {
    if (pid > 0) {
        Drain(errors, errorText);
    }
    return errorText;
}

std::size_t WriteRequestsIn(const std::string& simulatorLog) {
    // Request lines read "[   28.604] <- 01 10 00 58 ...": the function code follows the
    // station.
    std::size_t writes = 0;
    std::size_t start = 0;
    for (std::size_t end = simulatorLog.find('\n'); end != std::string::npos;
         start = end + 1, end = simulatorLog.find('\n', start)) {
        const std::string_view line(simulatorLog.data() + start, end - start);
        // In the line above the arrow is at offset 12, the station at 15 and the function code at
        // 18, which is arrow + 6. The code is in hex, so "10" is function 16.
        const std::size_t arrow = line.find("<- ");
        const bool write = arrow != std::string_view::npos && line.size() >= arrow + 8 &&
                           line.substr(arrow + 6, 2) == "10";
        writes += write ? 1 : 0;
    }
    return writes;
}

int RunProgram(const std::vector<std::string>& arguments, std::string& output) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        return -1;
    }
    std::vector<char*> argv = Argv(arguments);
    const pid_t child = fork();
    if (child == 0) {
        // Both streams go into one pipe, so `output` holds error messages too, in the order they
        // were written.
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        const int devNull = ::open("/dev/null", O_RDONLY);
        dup2(devNull, STDIN_FILENO);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    ::close(out[1]);
    output.clear();
    char chunk[4096];
    ssize_t n;
    // Reads to the end of the pipe before waitpid: a child with more output than the pipe holds
    // would otherwise block while the parent waits for it.
    while ((n = ::read(out[0], chunk, sizeof chunk)) > 0) {
        output.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
