// fuzz_forkrun: runs one whole load of tavload over the record-interface
// test double (tests/testri) in a forked child, for the loader fuzz targets.
// A load may end the process (the fatal message exits with status 3), so it
// cannot run in the fuzzer's own process; the child's coverage counters are
// copied back through shared memory, so the fuzzer still sees what the
// input reached.  Statuses 0, 1 and 3 are the loader's own ends; a signal or
// a sanitizer's exit status is a fault, reported as a crash of this input.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "loader/mq0main.h"

extern "C" {
// Bounds of the fuzzer's inline 8-bit coverage counters (made by the linker).
extern std::uint8_t __start___sancov_cntrs[] __attribute__((weak, visibility("hidden")));
extern std::uint8_t __stop___sancov_cntrs[] __attribute__((weak, visibility("hidden")));

void __sanitizer_cov_8bit_counters_init(std::uint8_t* start, std::uint8_t* stop);

// Leaks at a fatal end are by design (the process ends); the sanitizer's own
// exit status is kept apart from the loader's statuses.
const char* __asan_default_options() { return "detect_leaks=0:exitcode=77"; }
const char* __ubsan_default_options() { return "print_stacktrace=1"; }
}

namespace fuzzrun {

constexpr int FAULT_STATUS = 77;

struct state_t {
    std::string dir;
    std::uint8_t* shared = nullptr;
    std::size_t ncounters = 0;
};

inline state_t& state() {
    static state_t s;
    return s;
}

inline void remove_dir() { std::filesystem::remove_all(state().dir); }

// The scratch folder of the runs and the shared counter copy; the folder is
// removed when the fuzzer ends.
inline void init() {
    state_t& s = state();
    char tmpl[] = "/tmp/tav_fuzz_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    s.dir = tmpl;
    std::atexit(remove_dir);
    s.ncounters = static_cast<std::size_t>(__stop___sancov_cntrs - __start___sancov_cntrs);
    // The counters are handed to the fuzzer here: with the references above
    // in the program the compiler's own registration is not made.
    __sanitizer_cov_8bit_counters_init(__start___sancov_cntrs, __stop___sancov_cntrs);
    if (s.ncounters > 0) {
        void* p = mmap(nullptr, s.ncounters, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                       -1, 0);
        if (p == MAP_FAILED) std::abort();
        s.shared = static_cast<std::uint8_t*>(p);
    }
}

inline void child_counters_out() {
    state_t& s = state();
    if (s.shared != nullptr) std::memcpy(s.shared, __start___sancov_cntrs, s.ncounters);
}

// Registered in the child after the fuzzer's own exit handler, so it runs
// first: the loader's exit is the end of this run, not a fault of the
// fuzzer's process.
inline void child_exit(int status, void*) {
    std::fflush(stdout);
    child_counters_out();
    _exit(status);
}

inline void write_file(const char* name, const void* data, std::size_t n) {
    int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) _exit(FAULT_STATUS);
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w <= 0) _exit(FAULT_STATUS);
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    close(fd);
}

// One load: testri.schema, load.ctl and load.dat in the scratch folder, then
// "tavload U P load.ctl" in a child.  Aborts (a crash of this input) when
// the child ends other than by one of the loader's statuses.
inline void run_load(const std::string& schema, const void* ctl, std::size_t ctllen,
                     const void* dat, std::size_t datlen) {
    state_t& s = state();
    if (s.shared != nullptr) std::memset(s.shared, 0, s.ncounters);
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
        alarm(20);  // a hang is a fault too
        if (chdir(s.dir.c_str()) != 0) _exit(FAULT_STATUS);
        for (const char* f : {"testri.rows", "testri.calls", "load.log", "load.bad"}) unlink(f);
        write_file("testri.schema", schema.data(), schema.size());
        write_file("load.ctl", ctl, ctllen);
        write_file("load.dat", dat, datlen);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
        on_exit(child_exit, nullptr);  // the loader's fatal end exits
        char a0[] = "tavload", a1[] = "U", a2[] = "P", a3[] = "load.ctl";
        char* argv[] = {a0, a1, a2, a3, nullptr};
        int rc = mq_main(4, argv);
        std::fflush(stdout);
        child_counters_out();
        _exit(rc);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    if (s.shared != nullptr) std::memcpy(__start___sancov_cntrs, s.shared, s.ncounters);
    if (WIFSIGNALED(status)) {
        std::fprintf(stderr, "fuzz_forkrun: the load ended by signal %d\n", WTERMSIG(status));
        std::abort();
    }
    int rc = WEXITSTATUS(status);
    if (rc != 0 && rc != 1 && rc != 3) {
        std::fprintf(stderr, "fuzz_forkrun: the load ended with status %d\n", rc);
        std::abort();
    }
}

}  // namespace fuzzrun
