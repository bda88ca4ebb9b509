// ssdebug: assertions, internal errors, the fatal exit, the error log and
// trace output.  (Provisional: prints the assertion text and exits 3.)
#include "services/ssdebug.h"

#include <cstdio>
#include <cstdlib>

void SsAssertFail(const char* file, int line) {
    std::fprintf(stdout, "Assertion failure: file %s, line %d\n", file, line);
    std::fflush(stdout);
    std::_Exit(3);
}

void SsAssertFailCode(const char* file, int line, int code) {
    std::fprintf(stdout, "Assertion failure: file %s, line %d\nCode: %d\n", file, line, code);
    std::fflush(stdout);
    std::_Exit(3);
}
