/*
 * Forks a child that gives up root before it runs the check and hands the result back as its exit
 * status, so only 0 to 255 survive and 126 reads as failure.
 */
#include "tests/support/unprivileged.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

uid_t OrdinaryUser() {
    if (geteuid() != 0) {
        return geteuid();
    }
    const passwd* nobody = getpwnam("nobody");
    return nobody != nullptr ? nobody->pw_uid : 65534;
}

int RunAsOrdinaryUser(const std::function<int()>& check) {
    const uid_t user = OrdinaryUser();
    const pid_t child = fork();
    if (child == 0) {
        // The user id goes last: once root is dropped, the process may no longer change its
        // groups.
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0)) {
            _exit(126);
        }
        _exit(check());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) == 126) {
        return -1;
    }
    return WEXITSTATUS(status);
}
