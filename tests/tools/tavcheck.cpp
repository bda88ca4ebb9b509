// tavcheck: checks database files read-only and prints what it finds.
// Usage: tavcheck [-b blocksize] [-n] file...   (-n: the file need not be
// cleanly closed; no census of owners).  Exit status 0 when no error was
// found, 1 when some were (the file is damaged), 2 on a usage error, 3 when
// none were but the database was not closed (a crash left it) or a header
// write was interrupted: it needs recovery, which its next open makes.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/tavchk.h"

int main(int argc, char** argv)
{
    tavchk::options opt;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "-b") == 0 && i + 1 < argc) {
            opt.blocksize = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else if (std::strcmp(argv[i], "-n") == 0) {
            opt.clean = false;
        } else if (argv[i][0] == '-') {
            std::fprintf(stderr, "Usage: tavcheck [-b blocksize] [-n] file...\n");
            return 2;
        } else {
            opt.files.push_back(argv[i]);
        }
    }
    if (opt.files.empty()) {
        std::fprintf(stderr, "Usage: tavcheck [-b blocksize] [-n] file...\n");
        return 2;
    }
    tavchk::result res;
    int n = tavchk::check(opt, &res);
    for (const std::string& s : res.notes) {
        std::printf("%s\n", s.c_str());
    }
    for (const std::string& s : res.errors) {
        std::printf("error: %s\n", s.c_str());
    }
    std::printf("%d error%s\n", n, n == 1 ? "" : "s");
    if (n == 0 && res.needs_recovery) {
        std::printf("needs recovery\n");
        return 3;
    }
    return n == 0 ? 0 : 1;
}
