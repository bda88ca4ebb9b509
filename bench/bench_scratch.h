// The scratch directory of a benchmark that opens a database of its own:
// made under the directory given (or $TMPDIR, or /tmp) and entered, the
// configuration file of the database bench.db and its log files
// bench####.log written into it, and all of it removed at the end.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// The template of the scratch directory stem (ending in XXXXXX) under
// base, or under $TMPDIR or /tmp when base is none.
inline std::string bench_scratchname(const char* base, const char* stem) {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(base != nullptr ? base : (tmp != nullptr ? tmp : "/tmp")) + "/" + stem;
}

// Makes the directory of the template dir and enters it; false when it
// cannot.
inline bool bench_enterscratch(std::string& dir) {
    return mkdtemp(dir.data()) != nullptr && chdir(dir.c_str()) == 0;
}

// Writes tavro.ini, the configuration of the database; false when it
// cannot.
inline bool bench_writeini() {
    std::FILE* f = std::fopen("tavro.ini", "w");
    if (f == nullptr) {
        return false;
    }
    std::fputs("[IndexFile]\nFileSpec_1 = bench.db 2147483647\n[Logging]\nFileNameTemplate = bench####.log\n", f);
    std::fclose(f);
    return true;
}

// Removes the database's files and leaves and removes the directory dir;
// false when files were left in it.
inline bool bench_leavescratch(const std::string& dir) {
    std::remove("tavro.ini");
    std::remove("bench.db");
    for (int i = 1; i <= 99; i++) {
        char name[32];
        std::snprintf(name, sizeof(name), "bench%04d.log", i);
        std::remove(name);
    }
    return chdir("/") == 0 && rmdir(dir.c_str()) == 0;
}
