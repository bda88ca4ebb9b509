// Tests of ssmain: the process entry and the test log, run as whole
// processes through ssmain_probe (the real entry with a stand-in loader
// main; see ssmain_probe.cpp for its modes).
#include <gtest/gtest.h>

#include "tav_testutil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace ssmain_test {

namespace {

// The result is made absolute because run_probe changes to the scratch directory before execve,
// where a relative path would no longer lead to the probe. If realpath fails, the unresolved path
// is returned and the failure shows up as exit status 127 in the run.
std::string probe_path() {
    std::string p;
    if (const char* dir = std::getenv("TAV_TEST_BINARY_DIR")) {
        p = std::string(dir) + "/tests/e2e/ssmain_probe";
    } else {
        p = "e2e/ssmain_probe";
    }
    char buf[PATH_MAX];
    if (realpath(p.c_str(), buf) != nullptr) {
        return buf;
    }
    return p;
}

struct ProbeRun {
    int status;       // exit status, or -1 when the process did not exit
    std::string out;  // standard output
};

// Runs the probe with argv[0] = argv0, the further args and exactly the
// given environment (plus the sanitizer options of this process), in cwd.
ProbeRun run_probe(const std::string& argv0, const std::vector<std::string>& args,
              std::map<std::string, std::string> env, const std::string& cwd) {
    // emplace leaves an entry that the caller already gave, so a test can still set its own
    // sanitizer options.
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (const char* v = std::getenv(keep)) env.emplace(keep, v);
    }
    std::vector<std::string> argv_s = {argv0};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<std::string> env_s;
    for (auto& [k, v] : env) env_s.push_back(k + "=" + v);
    // These arrays point into the strings of argv_s and env_s, so both vectors must be complete
    // before the first pointer is taken and stay unchanged until execve; growing them could move
    // the strings. Both arrays end with a null pointer, as execve requires.
    std::vector<char*> argv_p, env_p;
    for (auto& s : argv_s) argv_p.push_back(s.data());
    argv_p.push_back(nullptr);
    for (auto& s : env_s) env_p.push_back(s.data());
    env_p.push_back(nullptr);

    // The path is worked out before the fork, like the argument arrays, so that the child has
    // nothing left to allocate and only makes system calls.
    std::string exe = probe_path();
    int fds[2];
    if (pipe(fds) != 0) return {-1, ""};
    pid_t pid = fork();
    if (pid == 0) {
        // Only standard output is captured. Standard error stays that of the test process, so
        // sanitizer reports and the like do not disturb the comparisons of the output.
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        // The child leaves with _exit so that it neither runs the exit handlers of the test
        // process nor flushes its copied stdio buffers. Status 126 means that the directory could
        // not be entered, 127 that the probe could not be started.
        if (chdir(cwd.c_str()) != 0) _exit(126);
        execve(exe.c_str(), argv_p.data(), env_p.data());
        _exit(127);
    }
    // The parent's copy of the write end must go first, or the read loop would never see the end
    // of the output.
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int st = 0;
    // The wait comes after the output is drained: a child that writes more than the pipe holds
    // would otherwise block while the parent waits for it.
    waitpid(pid, &st, 0);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

using tav_test::read_file;

void write_file(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

bool exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

// Gives each test its own directory, which serves both as log path and as history path, so entries
// left by one test cannot change the times or text that another expects.
class ssmain_testlog : public ::testing::Test {
protected:
    std::string dir;
    std::string log() const { return dir + "/tavlux.log"; }
    std::string tdb() const { return dir + "/tavlux.tdb"; }

    void SetUp() override {
        // mkdtemp writes the final name into its argument, so this has to be a modifiable array
        // and not a string literal.
        char tmpl[] = "/tmp/tav_ssmain.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        ASSERT_EQ(tav_test::remove_tree(dir), 0);
    }
    // The basic environment for a logged run. TAVLOGALL and TAVNONSTOP are left out on purpose of
    // the individual tests, which add them where the entry of a passed run or a fresh log is
    // wanted.
    std::map<std::string, std::string> logenv(const std::string& mode) const {
        return {{"TAVMAKELOG", "1"}, {"SSLOGFILEPATH", dir}, {"SSEXECTIMESPATH", dir}, {"PROBE_MODE", mode}};
    }
    // Elapsed seconds of the one "time:" line of the log (a run may cross
    // a second boundary, so it is 0 or 1 for these quick runs).
    long logged_elapsed() const {
        std::string text = read_file(log());
        size_t p = text.find("time:\tlast:");
        if (p == std::string::npos) return -1;
        // The 11 is the length of "time:\tlast:", so atol starts at the number and stops at the
        // blank before "prev:". A log without a time line gives -1, which no run can produce.
        return std::atol(text.c_str() + p + 11);
    }
};

TEST_F(ssmain_testlog, without_makelog_status_is_the_loaders_and_no_file_is_touched) {
    // Both paths are set here, so it is the absence of TAVMAKELOG alone that keeps the files from
    // being created.
    ProbeRun r = run_probe("tavload", {"a"}, {{"PROBE_MODE", "fail"}, {"SSLOGFILEPATH", dir},
                                         {"SSEXECTIMESPATH", dir}}, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(exists(log()));
    EXPECT_FALSE(exists(tdb()));
    r = run_probe("tavload", {}, {{"PROBE_MODE", "ok"}}, dir);
    EXPECT_EQ(r.status, 0);
}

TEST_F(ssmain_testlog, first_passed_run_with_logall) {
    auto env = logenv("ok");
    env["TAVLOGALL"] = "1";
    ProbeRun r = run_probe("/usr/bin/tavload.exe", {"A", "B"}, env, dir);
    EXPECT_EQ(r.status, 0);
    // The elapsed time is read back from the log and used in the expected history as well, so the
    // two files are checked against each other whichever second the run ended in.
    long e = logged_elapsed();
    ASSERT_TRUE(e == 0 || e == 1) << read_file(log());
    std::string es = std::to_string(e);
    EXPECT_EQ(read_file(log()), "test:\ttavload a b\ntime:\tlast:" + es + " prev:0,avg:0\nstatus:\tOK\n\n");
    // A test without a history line gets its first time in all four places, while the log reports
    // prev and avg as 0 because nothing was known before the run.
    EXPECT_EQ(read_file(tdb()), "tavload_a_b " + es + " " + es + " " + es + " " + es + "\n");
    EXPECT_FALSE(exists(dir + "/tavlux.BDT"));
}

TEST_F(ssmain_testlog, passed_run_without_logall_writes_only_the_history) {
    // With an all-zero history a run of 0 seconds is within the limits, but 1 second is already
    // beyond 20 percent of an average of 0 and brings the NOTE mark. Both outcomes are therefore
    // accepted below.
    write_file(tdb(), "other 1 2 3 4 \ntavload_a_b 0 0 0 0 \n");
    ProbeRun r = run_probe("tavload", {"a", "b"}, logenv("ok"), dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(log()), "");
    std::string h = read_file(tdb());
    // The window moves by one; the other test's line is kept as it was.
    EXPECT_TRUE(h == "other 1 2 3 4 \ntavload_a_b 0 0 0 0 \n" ||
                h == "other 1 2 3 4 \ntavload_a_b 0 0 0 1 NOTE !!!!\n")
        << h;
}

TEST_F(ssmain_testlog, run_far_below_its_history_checks_time) {
    // The average of 10 puts the lower limit at 8 seconds, so a run of 0 or 1 is marked either
    // way. The exit status stays 0: an unusual time is only reported in the log.
    write_file(tdb(), "tavload 10 10 10 10\n");
    auto env = logenv("ok");
    env["TAVLOGALL"] = "1";
    ProbeRun r = run_probe("tavload", {}, env, dir);
    EXPECT_EQ(r.status, 0);
    long e = logged_elapsed();
    EXPECT_EQ(read_file(log()), "test:\ttavload\ntime:\tlast:" + std::to_string(e) +
                                    " prev:10,avg:10\nstatus:\tCHECK TIME\n\n");
    EXPECT_EQ(read_file(tdb()), "tavload 10 10 10 " + std::to_string(e) + " NOTE !!!!\n");
}

TEST_F(ssmain_testlog, nonstop_starts_the_log_afresh) {
    write_file(log(), "old entry\n");
    auto env = logenv("fail");
    ProbeRun r = run_probe("tavload", {}, env, dir);
    // The loader main returned 2, but with the log switched on the process still ends with 0 and
    // the failure is found only in the log entry.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(log()), "old entry\ntavload\nstatus:\tASSERT\n\n");
    env["TAVNONSTOP"] = "1";
    r = run_probe("tavload", {}, env, dir);
    // Both the old entry and the one from the first run must be gone, which shows that the file is
    // emptied and not just appended to.
    EXPECT_EQ(read_file(log()), "tavload\nstatus:\tASSERT\n\n");
}

TEST_F(ssmain_testlog, assertion_writes_an_assert_entry_and_ends_with_status_0) {
    ProbeRun r = run_probe("tavload", {"x"}, logenv("assert"), dir);
    EXPECT_EQ(r.status, 0);
    std::string text = read_file(log());
    // rfind with position 0 can match only at the start, so this is a prefix test; the saved error
    // text that follows is examined separately because it names a source file and line.
    ASSERT_EQ(text.rfind("tavload x\nstatus:\tASSERT\n", 0), 0u) << text;
    std::string saved = text.substr(std::strlen("tavload x\nstatus:\tASSERT\n"));
    EXPECT_NE(saved.find("Assertion failure: file"), std::string::npos) << saved;
    // The saved error text is bounded (255 characters and the final "\n").
    EXPECT_LE(saved.size(), 256u);
    // The report is also shown on the console.
    EXPECT_NE(r.out.find("Assertion failure: file"), std::string::npos);
    EXPECT_FALSE(exists(tdb()));
}

TEST_F(ssmain_testlog, fatal_exit_goes_through_the_exit_callback) {
    ProbeRun r = run_probe("tavload", {"u"}, logenv("terminate"), dir);
    EXPECT_EQ(r.status, 0);
    // No report was made before this exit, so the entry has an empty line where an assertion would
    // have its saved text.
    EXPECT_EQ(read_file(log()), "tavload u\nstatus:\tASSERT\n\n");
}

TEST_F(ssmain_testlog, unset_paths_and_unopenable_log_end_with_status_255) {
    // Each run supplies one setting more than the last, which pins the order of the checks: log
    // path, history path, then the opening of the log. The loader main would return 0 in all of
    // them, so 255 comes from the log handling.
    ProbeRun r = run_probe("tavload", {}, {{"TAVMAKELOG", "1"}, {"PROBE_MODE", "ok"}}, dir);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Testlog error: SSLOGFILEPATH not properly set\n");

    r = run_probe("tavload", {}, {{"TAVMAKELOG", "1"}, {"SSLOGFILEPATH", ""}, {"PROBE_MODE", "ok"}}, dir);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Testlog error: SSLOGFILEPATH not properly set\n");

    r = run_probe("tavload", {}, {{"TAVMAKELOG", "1"}, {"SSLOGFILEPATH", dir}, {"PROBE_MODE", "ok"}}, dir);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Testlog error: SSEXECTIMESPATH not properly set\n");

    // The path already ends in a slash and the message shows just one before the file name,
    // whereas the plain directory used elsewhere gets its slash added.
    r = run_probe("tavload", {}, {{"TAVMAKELOG", "1"}, {"SSLOGFILEPATH", dir + "/missing/"},
                                  {"SSEXECTIMESPATH", dir}, {"PROBE_MODE", "ok"}}, dir);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Cannot open testlog '" + dir + "/missing/tavlux.log'\n"
                     "Check that SSLOGFILEPATH and SSEXECTIMESPATH are properly set\n");
}

TEST_F(ssmain_testlog, test_names) {
    struct Case {
        std::string argv0;
        std::vector<std::string> args;
        std::string name;
    };
    // The directory and the last extension are dropped from argv[0] only, so "tavload.a.b" gives
    // "tavload.a" while the argument "x.Y" keeps its dot. Letters are lowered, Latin-1 ones
    // included, and blanks become underscores. Option values are not positionals: in "-b 5 User
    // Secret load.ctl" the 5 belongs to -b, which leaves three positionals and masks "Secret".
    const std::vector<Case> cases = {
        {"/usr/bin/tavload.exe", {"A", "B"}, "tavload_a_b"},
        {"c:\\bin\\TavLoad.EXE", {}, "tavload"},
        {"some.dir/tavload", {"x.Y"}, "tavload_x.y"},
        {"tavload.a.b", {}, "tavload.a"},
        {"tavload", {"two words", "\xC4\xD6"}, "tavload_two_words_\xE4\xF6"},
        // The password (next-to-last of three or four positionals) is masked.
        {"tavload", {"-b", "5", "User", "Secret", "load.ctl"}, "tavload_-b_5_user_x_load.ctl"},
        {"tavload", {"srv", "u", "pw", "c.ctl"}, "tavload_srv_u_x_c.ctl"},
        {"tavload", {"-tx", "skip:3", "-Lout.log", "u", "pw", "c.ctl"}, "tavload_-tx_skip:3_-lout.log_u_x_c.ctl"},
        {"tavload", {"u", "pw"}, "tavload_u_pw"},
    };
    for (const Case& k : cases) {
        ProbeRun r = run_probe(k.argv0, k.args, {{"PROBE_MODE", "name"}}, dir);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, k.name + "\n") << k.argv0;
    }
    // A name longer than the bound is cut at 254 characters.
    ProbeRun r = run_probe("tavload", {std::string(400, 'q')}, {{"PROBE_MODE", "name"}}, dir);
    EXPECT_EQ(r.out, "tavload_" + std::string(254 - 8, 'q') + "\n");
}

TEST_F(ssmain_testlog, exectime_marks_runs_beyond_twenty_percent) {
    struct Case {
        std::string history;  // times of the test's line, or "" for no line
        long elapsed;
        std::string result;   // "marked avg prev"
        std::string line;     // the test's line afterwards
    };
    // The average is an integer and is taken before the new time enters the window: 3 4 5 6 gives
    // 18 / 4 = 4, and 6 lies above 4.8, so it is marked. Exactly 20 percent is still accepted, as
    // 12 and 8 are for an average of 10. The last time does not matter: 20 after 10 10 10 20 is
    // marked against the average of 12.
    const std::vector<Case> cases = {
        {"10 10 10 10", 13, "1 10 10", "x 10 10 10 13 NOTE !!!!"},
        {"10 10 10 10", 12, "0 10 10", "x 10 10 10 12 "},
        {"10 10 10 10", 8, "0 10 10", "x 10 10 10 8 "},
        {"10 10 10 10", 7, "1 10 10", "x 10 10 10 7 NOTE !!!!"},
        {"0 0 0 0", 1, "1 0 0", "x 0 0 0 1 NOTE !!!!"},
        {"0 0 0 0", 0, "0 0 0", "x 0 0 0 0 "},
        {"3 4 5 6", 6, "1 4 6", "x 4 5 6 6 NOTE !!!!"},
        {"5 5 5 5", 6, "0 5 5", "x 5 5 5 6 "},
        {"10 10 10 20", 20, "1 12 20", "x 10 10 20 20 NOTE !!!!"},
        {"", 5, "0 0 0", "x 5 5 5 5"},
    };
    for (const Case& k : cases) {
        // The neighbours must survive untouched. The name "xy" begins with the tested name "x", so
        // a comparison by prefix alone would be caught here.
        std::string before = "first 1 1 1 1 \n";
        // The old line carries a mark in every case, so the unmarked results also prove that a
        // stale NOTE is dropped when the line is rewritten.
        if (!k.history.empty()) before += "x " + k.history + " NOTE !!!!\n";
        before += "xy 2 2 2 2 \n";
        write_file(tdb(), before);
        ProbeRun r = run_probe("probe", {}, {{"PROBE_MODE", "exectime"}, {"PROBE_NAME", "x"},
                                        {"PROBE_ELAPSED", std::to_string(k.elapsed)},
                                        {"SSEXECTIMESPATH", dir}}, dir);
        EXPECT_EQ(r.out, k.result + "\n") << k.history << " / " << k.elapsed;
        // A new test is appended at the end, while a known one is replaced where it stands.
        std::string want = k.history.empty()
                               ? before + k.line + "\n"
                               : "first 1 1 1 1 \n" + k.line + "\nxy 2 2 2 2 \n";
        EXPECT_EQ(read_file(tdb()), want) << k.history << " / " << k.elapsed;
    }
}

TEST_F(ssmain_testlog, exectime_creates_the_history) {
    ProbeRun r = run_probe("probe", {}, {{"PROBE_MODE", "exectime"}, {"PROBE_NAME", "x"},
                                    {"PROBE_ELAPSED", "4"}, {"SSEXECTIMESPATH", dir}}, dir);
    EXPECT_EQ(r.out, "0 0 0\n");
    EXPECT_EQ(read_file(tdb()), "x 4 4 4 4\n");
}

TEST_F(ssmain_testlog, history_is_kept_when_its_copy_cannot_be_written) {
    const std::string before = "first 1 1 1 1 \nx 10 10 10 10 \n";
    // The updated history is written under this name first and takes the place of the old file
    // only when it is complete.
    const std::string tmp = dir + "/tavlux.BDT";
    auto run = [&] {
        return run_probe("probe", {}, {{"PROBE_MODE", "exectime"}, {"PROBE_NAME", "x"},
                                      {"PROBE_ELAPSED", "13"}, {"SSEXECTIMESPATH", dir}}, dir);
    };
    // The temporary file cannot be opened (a directory holds its name): the
    // run is still measured, and the failure is reported, not an assertion.
    write_file(tdb(), before);
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    ProbeRun r = run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Testlog error: cannot write execution-time file '" + tmp + "'\n1 10 10\n");
    EXPECT_EQ(read_file(tdb()), before);
    ASSERT_EQ(rmdir(tmp.c_str()), 0);

    // The copy's writes fail (the device is full): the old history stays and
    // the partial copy is removed.
    ASSERT_EQ(symlink("/dev/full", tmp.c_str()), 0);
    r = run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Testlog error: cannot write execution-time file '" + tmp + "'\n1 10 10\n");
    struct stat st;
    // lstat looks at the name itself. Had the link been renamed over the history, stat would
    // follow it to the device and not show the link.
    ASSERT_EQ(lstat(tdb().c_str(), &st), 0);
    ASSERT_TRUE(S_ISREG(st.st_mode));  // never replaced by the copy
    EXPECT_EQ(read_file(tdb()), before);
    // Here too lstat is needed, since a check that follows links would ask about /dev/full, which
    // exists whether or not the link was removed.
    EXPECT_NE(lstat(tmp.c_str(), &st), 0);
}

TEST_F(ssmain_testlog, long_test_name_is_updated_in_place) {
    std::string longname(200, 'n');
    for (int run = 0; run < 3; run++) {
        ProbeRun r = run_probe("probe", {}, {{"PROBE_MODE", "exectime"}, {"PROBE_NAME", longname},
                                        {"PROBE_ELAPSED", std::to_string(run + 1)},
                                        {"SSEXECTIMESPATH", dir}}, dir);
        EXPECT_EQ(r.status, 0);
    }
    // The first run stores 1 1 1 1, the second shifts in 2 and the third 3, leaving 1 1 2 3. The
    // average before the third run is 5 / 4 = 1, so 3 seconds are marked.
    EXPECT_EQ(read_file(tdb()), longname + " 1 1 2 3 NOTE !!!!\n");

    // The same through whole runs of the entry: one line, never duplicated.
    write_file(tdb(), "");
    for (int run = 0; run < 2; run++) {
        run_probe(std::string(200, 'p'), {}, logenv("ok"), dir);
    }
    std::string h = read_file(tdb());
    // The first newline being the last character means exactly one line. For an empty file both
    // sides would wrap to the same value, so the name check that follows is needed as well.
    EXPECT_EQ(h.find('\n'), h.size() - 1) << h;
    EXPECT_EQ(h.rfind(std::string(200, 'p') + " ", 0), 0u) << h;
}

}  // namespace

}  // namespace ssmain_test
