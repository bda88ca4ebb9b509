// bench_newdb: what the benchmarks on the real table level share around a
// database of their own: the clock they time with, and the child process
// that makes the database through the new-database dialogue (the first
// connect asks whether to create it and for the administrator's name and
// password, on a terminal or on standard input).
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>

#include "bench/bench_scratch.h"

// Seconds on the steady clock.
inline double bench_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs fn in a child of its own session (no terminal) in the current
// folder, with standard input answering the dialogue (create, user,
// password twice) and standard output going nowhere, so the prompts are
// not seen; fn gets a descriptor of the real standard output.  The
// child's exit status (fn's result), or -1 when the answers cannot be
// written or the child did not end normally.
inline int bench_inchild(const char* user, const char* password, const std::function<int(int)>& fn) {
    std::FILE* f = std::fopen("answers.txt", "w");
    if (f == nullptr) {
        return -1;
    }
    std::fprintf(f, "y\n%s\n%s\n%s\n", user, password, password);
    std::fclose(f);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        int out = dup(1);
        int in = open("answers.txt", O_RDONLY);
        int null = open("/dev/null", O_WRONLY);
        dup2(in, 0);
        dup2(null, 1);
        int rc = fn(out);
        std::fflush(nullptr);
        _exit(rc);
    }
    int st = 0;
    bool waited = pid > 0 && waitpid(pid, &st, 0) == pid;
    std::remove("answers.txt");
    return waited && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}
