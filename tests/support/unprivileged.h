#pragma once

#include <sys/types.h>

#include <functional>

// Runs `check` in a child process as an ordinary user (nobody, when the tests run as root; the
// tests' own user otherwise) and returns what it returned, or -1 when the child could not become
// that user or died. What the check changes in its process (the current folder, the
// environment) stays in the child.
int RunAsOrdinaryUser(const std::function<int()>& check);

// The user id RunAsOrdinaryUser runs as.
uid_t OrdinaryUser();
