#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace melvantra::testing {

// Runs a program with an argument list (never a shell) and returns what it printed.
inline std::string Capture(const std::vector<std::string>& argv, int* status = nullptr,
                           bool withStderr = false) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        if (withStderr) {
            ::dup2(pipeFds[1], 2);
        }
        ::close(pipeFds[0]);
        std::vector<char*> args;
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    std::string out;
    std::array<char, 65536> buffer;
    ssize_t got;
    while ((got = ::read(pipeFds[0], buffer.data(), buffer.size())) > 0) {
        out.append(buffer.data(), static_cast<std::size_t>(got));
    }
    ::close(pipeFds[0]);
    int st = 0;
    ::waitpid(pid, &st, 0);
    if (status != nullptr) {
        *status = st;
    }
    return out;
}

// Runs `body` in a child process as the unprivileged user "nobody" (root reads and writes
// everything, so permission cases need another user). Returns the child's exit code.
inline int RunAsNobody(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(99);
        }
        ::_exit(body());
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128;
}

// Runs `body` in a child process whose files may not grow past `bytes`: a disk that is full.
inline int RunWithFileLimit(rlim_t bytes, const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, bytes};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::_exit(body());
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128;
}

}  // namespace melvantra::testing
