// ssmain_probe: a program built on the real process entry (ssmain) with a
// stand-in for the loader main, so that the test log can be run as a whole
// process.  PROBE_MODE selects what mq_main does:
//   ok        return 0           fail       return 2
//   assert    an assertion failure (internal error, then the fatal exit)
//   terminate the fatal exit without a report, as a fatal loader message
//   name      print the test name made from argv
//   exectime  with the test name PROBE_NAME, update the history with
//             PROBE_ELAPSED seconds and print "marked avg prev"
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "services/ssdebug.h"
#include "services/ssmain.h"

extern const char mq_optstring[] = "b:c:D:i:n:l:L:tx:";

int mq_main(int argc, char* argv[]) {
    (void)argc;
    const char* mode = std::getenv("PROBE_MODE");
    if (mode == nullptr || std::strcmp(mode, "ok") == 0) {
        return 0;
    }
    if (std::strcmp(mode, "fail") == 0) {
        return 2;
    }
    if (std::strcmp(mode, "assert") == 0) {
        ss_assert(mode == nullptr);
    }
    if (std::strcmp(mode, "terminate") == 0) {
        SsDbgTerminate();
    }
    if (std::strcmp(mode, "name") == 0) {
        ss_testlog_settestname(argv);
        std::printf("%s\n", ss_testlog_gettestname());
        return 0;
    }
    if (std::strcmp(mode, "exectime") == 0) {
        char name[1024];
        std::snprintf(name, sizeof(name), "%s", std::getenv("PROBE_NAME"));
        char* names[] = {name, nullptr};
        ss_testlog_settestname(names);
        long avg = -1;
        long prev = -1;
        int marked = ss_testlog_exectime(std::atol(std::getenv("PROBE_ELAPSED")), &avg, &prev);
        std::printf("%d %ld %ld\n", marked, avg, prev);
        return 0;
    }
    return 99;
}
