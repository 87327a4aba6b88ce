// A test's body run in a child process of its own, for what must not touch
// the test process: a stop signal, a change of user. What the child writes on
// stderr comes back with its exit code; a child that does not end within the
// wait limit is killed.
#pragma once

#include <poll.h>
#include <pwd.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "wait_until.h"

namespace interf_test {

struct child_outcome {
    int code;  // the exit code, 128 plus the signal that ended the child, or -1 when it did not end
    std::string told;
};

// `user`, when given, is who the child becomes before `body` runs (the test must run as root).
template <typename Body>
child_outcome run_in_child(Body body, const passwd *user = nullptr) {
    int told[2];
    if (::pipe(told) != 0) return {-1, "no pipe"};
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(told[1], STDERR_FILENO);
        ::close(told[0]);
        ::close(told[1]);
        if (user != nullptr &&
            (::setgroups(0, nullptr) != 0 || ::setgid(user->pw_gid) != 0 || ::setuid(user->pw_uid) != 0))
            ::_exit(99);
        ::_exit(body());
    }
    ::close(told[1]);
    if (child < 0) {
        ::close(told[0]);
        return {-1, "no child"};
    }
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait_limit_seconds);
    for (;;) {
        pollfd ready{told[0], POLLIN, 0};
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(child, SIGKILL);
            break;
        }
        if (::poll(&ready, 1, 100) <= 0) continue;
        char buffer[256];
        const ssize_t got = ::read(told[0], buffer, sizeof buffer);
        if (got <= 0) break;
        text.append(buffer, static_cast<size_t>(got));
    }
    ::close(told[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    const bool in_time = std::chrono::steady_clock::now() < deadline;
    if (!in_time) return {-1, text + "(the child did not end)"};
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), text};
}

}  // namespace interf_test
