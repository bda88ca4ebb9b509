// Small file helpers shared by the test suites.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tav_test {

// The whole content of a file, or "" when it cannot be read.
inline std::string read_file(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Death-test prologue in the child: the console goes to standard error,
// where the death test matches it.
inline void death_setup() {
    std::fflush(stdout);
    dup2(2, 1);
}

inline bool file_exists(const std::string& name) {
    struct stat st;
    return stat(name.c_str(), &st) == 0;
}

// What print(fp) writes to a stream, as one string ("" when no temporary
// stream can be had).
template <class F>
std::string printed(F print) {
    std::FILE* fp = std::tmpfile();
    if (fp == nullptr) {
        return "";
    }
    print(fp);
    std::rewind(fp);
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, fp) != nullptr) {
        out += buf;
    }
    std::fclose(fp);
    return out;
}

// What a program run printed and how it ended.
struct run_result {
    std::string out;
    std::string err;
    int status;  // exit status, or 128 + signal
};

// Runs argv (argv[0] the program's path) in the working folder, in a
// session of its own (no terminal: a dialogue reads standard input), with
// standard input from the file "in" and its outputs caught in the files
// "out" and "err".
inline run_result run_program(std::vector<std::string> all) {
    std::vector<char*> argv;
    for (std::string& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        int fi = open("in", O_RDONLY);
        int fo = open("out", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int fe = open("err", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fi, 0);
        dup2(fo, 1);
        dup2(fe, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    run_result r;
    r.out = read_file("out");
    r.err = read_file("err");
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
    return r;
}

}  // namespace tav_test
