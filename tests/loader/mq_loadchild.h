// A load in a forked child with the file layer's write hook set, for the
// loader tests that fail or kill the program at one of its writes or
// syncs.  The child's console (standard output and error) goes into
// run.out and the file layer's one-second waits are skipped; the child
// ends with 0 when the load succeeded, else 9.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "loader/mq0main.h"
#include "services/ssfile.h"

namespace mq_test {

// Runs mq_main on words (words[0] the program's name) in a child: first
// setup (the hook's state in the child), then the load through hook, then
// done with mq_main's result.  False when the child could not be waited
// for (*p_status then as it was); else *p_status holds its wait status.
inline bool load_in_child(std::vector<std::string> words, long (*hook)(ss_file_write_t*),
                          const std::function<void()>& setup, const std::function<void(int)>& done,
                          int* p_status) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int fo = open("run.out", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fo, 1);
        dup2(fo, 2);
        if (setup) {
            setup();
        }
        ss_file_hooks_t hooks{};
        hooks.sleep_fn = [](long) {};
        SsFSetTestHooks(&hooks);
        SsFSetWriteHook(hook);
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        int rc = mq_main(static_cast<int>(words.size()), argv.data());
        if (done) {
            done(rc);
        }
        _exit(rc == 0 ? 0 : 9);
    }
    return pid > 0 && waitpid(pid, p_status, 0) == pid;
}

}  // namespace mq_test
