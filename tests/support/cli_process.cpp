/*
 * Runs quillon-cli through fork and execv in a temporary folder of its own and collects its
 * output, exit code and peak memory. Arguments and file names are prepared before the fork; the
 * child then sets up descriptors, signals and rights before it executes. A piped output reaches
 * the folder only when Wait drains it. Reaping sets pid to -1, after which Signal does nothing and
 * Wait returns the stored code.
 */
#include "tests/support/cli_process.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

std::string ReadWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The program as another user can start it. The build folder may sit in a folder only root may
// enter (a clone in root's home), so the program, its string tables and its icon are copied once
// into a temporary folder anyone may read, removed when the test program ends.
class ReachableCopy {
  public:
    ReachableCopy() : owner(getpid()) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quillon-bin-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create a temporary folder");
        }
        folder = pattern;
        // mkdtemp makes the folder 0700; without the wider mode another user could not reach the
        // program in it.
        std::filesystem::permissions(folder, std::filesystem::perms(0755));
        for (const auto& entry : std::filesystem::directory_iterator(QUILLON_BIN_DIR)) {
            const std::filesystem::path name = entry.path().filename();
            if (name == "quillon-cli" || name.extension() == ".stc" || name == "Tarvel.ico") {
                std::filesystem::copy_file(entry.path(), folder / name);
            }
        }
    }
    ~ReachableCopy() {
        // A forked child that ends normally must not take the copy from its parent.
        if (getpid() == owner) {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    }
    std::filesystem::path Program() const { return folder / "quillon-cli"; }

  private:
    pid_t owner;
    std::filesystem::path folder;
};

std::string ProgramFor(const std::optional<uid_t>& user) {
    if (!user) {
        return std::string(QUILLON_BIN_DIR) + "/quillon-cli";
    }
    // Built by the first call that names a user and reused by later ones. The constructor calls
    // this before fork, so the parent owns the copy.
    static const ReachableCopy copy;
    return copy.Program().string();
}

}  // namespace

uid_t UnprivilegedUser() {
    const passwd* nobody = getpwnam("nobody");
    return nobody != nullptr ? nobody->pw_uid : 65534;
}

CliProcess::CliProcess(const std::vector<std::string>& arguments, std::optional<uid_t> user,
                       Output output, const std::string& terminal,
                       std::optional<rlim_t> fileBytes) {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillon-cli-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    folder = pattern;
    std::vector<std::string> all{ProgramFor(user)};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : all) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const std::string out = (folder / "out").string();
    const std::string err = (folder / "err").string();
    int pipeEnds[2] = {-1, -1};
    if (output != Output::File && pipe(pipeEnds) != 0) {
        throw std::runtime_error("cannot make a pipe");
    }
    pid = fork();
    if (pid == 0) {
        const int in =
            terminal.empty() ? ::open("/dev/null", O_RDONLY) : ::open(terminal.c_str(), O_RDWR);
        // Opened before the user switch below, because the folder is 0700 and the new user could
        // not enter it.
        int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The inherited read end must go: while the child kept it, a ClosedPipe would still have a
        // reader and writes to it would not fail.
        if (output != Output::File) {
            ::close(pipeEnds[0]);
            outFd = pipeEnds[1];
        }
        const int errFd =
            terminal.empty() ? ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644) : in;
        dup2(in, STDIN_FILENO);
        dup2(outFd, STDOUT_FILENO);
        dup2(errFd, STDERR_FILENO);
        // The test's own blocked or ignored signals must not leak into the program.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // execv resets handlers but keeps the mask and ignored signals, so both are undone here.
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
            ::signal(signal, SIG_DFL);
        }
        // Groups go first, because setuid gives up the right to change them; the user id doubles
        // as group id. Exit code 126 means this switch failed, 127 that execv did.
        if (user && (setgroups(0, nullptr) != 0 || setgid(*user) != 0 || setuid(*user) != 0)) {
            _exit(126);
        }
        // An ignored signal stays ignored across execv, so SIGXFSZ does not kill the program at
        // the limit.
        if (fileBytes) {
            const rlimit limit{*fileBytes, *fileBytes};
            setrlimit(RLIMIT_FSIZE, &limit);
            ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails, as on a full disk
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (output == Output::ClosedPipe) {
        ::close(pipeEnds[0]);
    } else if (output == Output::Pipe) {
        outputPipe = pipeEnds[0];
    }
    // Wait reads to the end of the pipe, which never comes while the parent itself holds a write
    // end.
    if (output != Output::File) {
        ::close(pipeEnds[1]);
    }
}

CliProcess::~CliProcess() {
    if (pid > 0) {
        kill(pid, SIGKILL);
        Wait();
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

void CliProcess::Signal(int signal) {
    if (pid > 0) {
        kill(pid, signal);
    }
}

// Drains the pipe before reaping: a child that has filled it blocks until someone reads, so
// waiting for the child first could hang. An exit with 3 returns 3; a death by SIGKILL (9) returns
// 128 + 9 = 137.
int CliProcess::Wait() {
    if (outputPipe >= 0) {
        std::ofstream kept(folder / "out", std::ios::binary);
        char chunk[4096];
        ssize_t n = 0;
        while ((n = ::read(outputPipe, chunk, sizeof chunk)) > 0) {
            kept.write(chunk, n);
        }
        ::close(outputPipe);
        outputPipe = -1;
    }
    if (pid > 0) {
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        maxResident = usage.ru_maxrss;
        exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        pid = -1;
    }
    return exitCode;
}

// With Output::Pipe the text is there only after Wait; with Output::File it can be read while the
// program runs.
std::string CliProcess::Out() const {
    return ReadWhole(folder / "out");
}

std::string CliProcess::Err() const {
    return ReadWhole(folder / "err");
}
