// Small file helpers shared by the test suites.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include <cstddef>
#include <filesystem>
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

// Removes the file or folder name and all it holds, as `rm -rf` would
// (nothing there is no failure): 0 when it is gone, -1 when something could
// not be removed.  In the process itself: a sanitizer test program pays
// dearly for every shell and program it starts.
inline int remove_tree(const std::string& name) {
    std::error_code ec;
    std::filesystem::remove_all(name, ec);
    return ec ? -1 : 0;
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
// standard input from the file in and its outputs caught in the files
// "out" and "err" (with merged, both in "out", as they came, and err "").
inline run_result run_program(std::vector<std::string> all, const char* in = "in", bool merged = false) {
    std::vector<char*> argv;
    for (std::string& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::fflush(nullptr);
    // Spawned, not forked: a fork copies the whole address map of the test
    // program (under the sanitizers a large one) only for the child to
    // replace it at once.
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, in, O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "out", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (merged) {
        posix_spawn_file_actions_adddup2(&files, 1, 2);
    } else {
        posix_spawn_file_actions_addopen(&files, 2, "err", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &files, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&files);
    int st = 0;
    if (rc != 0) {
        st = 127 << 8;  // as a child that could not exec the program ends
    } else {
        waitpid(pid, &st, 0);
    }
    run_result r;
    r.out = read_file("out");
    r.err = merged ? "" : read_file("err");
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
    return r;
}

// A child process in a session of its own (no controlling terminal) whose
// standard input and output are pipes the parent keeps: the parent writes
// the child's input and reads what it prints, for as long as it likes (a
// program killed while its input is still open ends as a crash would end
// it).  The child runs body() and then ends with status 0; to run a
// program, body execs it and ends with 127 when it cannot.
class piped_child {
public:
    template <class F>
    explicit piped_child(F body) {
        int in[2];
        int out[2];
        if (pipe(in) != 0) {
            return;
        }
        if (pipe(out) != 0) {
            close(in[0]);
            close(in[1]);
            return;
        }
        // Nothing buffered before the fork may reach the child's output.
        std::fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            setsid();
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[0]);
            close(in[1]);
            close(out[0]);
            close(out[1]);
            body();
            std::fflush(nullptr);
            _exit(0);
        }
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    piped_child(const piped_child&) = delete;
    piped_child& operator=(const piped_child&) = delete;
    ~piped_child() {
        if (pid_ > 0) {
            (void)finish(SIGKILL);
        }
        close_input();
        if (out_ >= 0) {
            close(out_);
        }
    }

    bool started() const { return pid_ > 0; }
    // The child's process id (-1 once it has ended or when none started).
    pid_t pid() const { return pid_; }

    // Writes all of text to the child's standard input: true when it went.
    bool send(const std::string& text) {
        return in_ >= 0 && write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    // The end of the child's input.
    void close_input() {
        if (in_ >= 0) {
            close(in_);
            in_ = -1;
        }
    }
    // What the child prints, until it closes its output or, with lines,
    // until that many lines have come in all.
    std::string receive(std::size_t lines = static_cast<std::size_t>(-1)) {
        std::string got;
        std::size_t seen = 0;
        char buf[512];
        while (out_ >= 0 && seen < lines) {
            ssize_t n = read(out_, buf, sizeof buf);
            if (n <= 0) {
                break;
            }
            got.append(buf, static_cast<std::size_t>(n));
            for (ssize_t i = 0; i < n; i++) {
                seen += buf[i] == '\n';
            }
        }
        return got;
    }
    // Sends sig to the child (when not 0) and waits for its end: its wait
    // status (or -1 when there is no child).
    int finish(int sig = 0) {
        if (pid_ <= 0) {
            return -1;
        }
        if (sig != 0) {
            kill(pid_, sig);
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
};

}  // namespace tav_test
