// Tests of mq0main: the command line as it lands in the loader options
// record, the exit statuses of the run sequence, and the elapsed-time texts.
// Every run of mq_main happens in a child process (death tests), since it
// changes process-wide state and ends the process.
#include "loader/mq0main.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "loader/mq0msg.h"
#include "mq_scratch.h"
#include "services/ssdebug.h"

namespace mq0main_test {

namespace {

// The argv of one run, writable as a process's arguments are.
struct Argv {
    std::vector<std::string> words;
    std::vector<char*> ptrs;
    explicit Argv(std::vector<std::string> w) : words(std::move(w)) {
        words.insert(words.begin(), "tavload");
        for (auto& s : words) ptrs.push_back(s.data());
        ptrs.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(words.size()); }
    char** argv() { return ptrs.data(); }
};

Argv* current_args = nullptr;
// The record of the run in this process (mq_main_run), read by the exit
// callback.
mq_load_t* current_run = nullptr;

// Prints the options record on standard error when the run ends (the
// connect fails, so every run with valid arguments ends here, status 3).
void print_options() {
    std::string args;
    for (int i = 1; i < current_args->argc(); i++) {
        args += std::string(" ") + current_args->argv()[i];
    }
    std::fprintf(stderr, "[b=%d/%d e=%d/%d s=%d/%d n=%u/%d noint=%d empty=%d i=%s l=%s/%d c=%s args=%s]\n",
                 current_run->opt.commitbatch, current_run->opt.commitbatch_given, current_run->opt.maxerrors, current_run->opt.maxerrors_given,
                 current_run->opt.skip, current_run->opt.skip_given, current_run->opt.arraysize, current_run->opt.arraysize_given,
                 current_run->opt.nointegrity, current_run->opt.ifempty, current_run->opt.datafile ? current_run->opt.datafile : "-",
                 current_run->opt.logfile ? current_run->opt.logfile : "-", current_run->opt.logappend,
                 current_run->opt.ctlfile ? current_run->opt.ctlfile : "-", args.c_str());
}

// A regular expression matching text literally.
std::string literal(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::strchr("\\^$.|?*+()[]{}", c) != nullptr) out += '\\';
        out += c;
    }
    return out;
}

// The console question a connect asks in a folder without a database; with
// standard input at its end the answer is no, and the connect fails.
const char* const newdb_question = "Database does not exist. Do you want to create a new database (y/n)? ";

// Standard input at its end, so that the new-database question a connect
// asks is answered no and no terminal is ever read.
void no_input() {
    if (std::freopen("/dev/null", "r", stdin) == nullptr) {
        std::abort();
    }
}

// Every run of mq_main works in a scratch folder of its own, which the
// child removes when it exits: nothing the run writes (a database, a log,
// an error report) lands in the build tree or outlives the test.  The
// folder holds no database, so the connect fails after its question.
[[noreturn]] void run_main(Argv& a) {
    if (!mq_test::enter_own_scratch()) {
        std::abort();
    }
    no_input();
    current_args = &a;
    // The record stays on this frame while the exit callbacks run.
    mq_load_t ld;
    mq_load_init(&ld);
    current_run = &ld;
    SsDbgAddExitFunc(print_options);
    std::exit(mq_main_run(&ld, a.argc(), a.argv()));
}

TEST(mq0main_options, command_lines_fill_the_options_record) {
    struct Case {
        std::vector<std::string> args;
        std::string record;  // what print_options shows
    };
    const std::vector<Case> cases = {
        {{"u", "pw", "c.ctl"},
         "[b=1/0 e=50/0 s=0/0 n=10/0 noint=0 empty=0 i=- l=-/0 c=c.ctl args= u xx c.ctl]"},
        {{"server", "u", "secret", "c.ctl"},
         "[b=1/0 e=50/0 s=0/0 n=10/0 noint=0 empty=0 i=- l=-/0 c=c.ctl args= server u xxxxxx c.ctl]"},
        {{"-b", "100", "u", "p", "c"},
         "[b=100/1 e=50/0 s=0/0 n=10/0 noint=0 empty=0 i=- l=-/0 c=c args= -b 100 u x c]"},
        {{"-babc", "u", "p", "c"},
         "[b=0/1 e=50/0 s=0/0 n=10/0 noint=0 empty=0 i=- l=-/0 c=c args= -babc u x c]"},
        {{"-b", " -12x", "u", "p", "c"},
         "[b=-12/1 e=50/0 s=0/0 n=10/0 noint=0 empty=0 i=- l=-/0 c=c args= -b  -12x u x c]"},
        {{"-x", "ERRORS:5", "-x", "Skip:10", "u", "p", "c"},
         "[b=1/0 e=5/1 s=10/1 n=10/0 noint=0 empty=0 i=- l=-/0 c=c args= -x ERRORS:5 -x Skip:10 u x c]"},
        {{"-xEmptyTable", "-x", "nointegrity", "u", "p", "c"},
         "[b=1/0 e=50/0 s=0/0 n=10/0 noint=1 empty=1 i=- l=-/0 c=c args= -xEmptyTable -x nointegrity u x c]"},
        {{"-x", "errors:", "u", "p", "c"},
         "[b=1/0 e=0/1 s=0/0 n=10/0 noint=0 empty=0 i=- l=-/0 c=c args= -x errors: u x c]"},
        {{"-n20", "-i", "d.dat", "u", "p", "c"},
         "[b=1/0 e=50/0 s=0/0 n=20/1 noint=0 empty=0 i=d.dat l=-/0 c=c args= -n20 -i d.dat u x c]"},
        {{"-n-1", "u", "p", "c"},
         "[b=1/0 e=50/0 s=0/0 n=4294967295/1 noint=0 empty=0 i=- l=-/0 c=c args= -n-1 u x c]"},
        {{"-Lapp.log", "-l", "x.log", "u", "p", "c"},
         "[b=1/0 e=50/0 s=0/0 n=10/0 noint=0 empty=0 i=- l=x.log/1 c=c args= -Lapp.log -l x.log u x c]"},
        {{"-t", "-D", "/LEV:0", "--", "u", "p", "c"},
         "[b=1/0 e=50/0 s=0/0 n=10/0 noint=0 empty=0 i=- l=-/0 c=c args= -t -D /LEV:0 -- u x c]"},
    };
    for (const Case& k : cases) {
        Argv a(k.args);
        EXPECT_EXIT(run_main(a), testing::ExitedWithCode(3), literal(k.record)) << k.record;
    }
}

// The usage text as the console shows it.
const char* const usage_text =
    "Usage: tavload(s) [options] [servername] <username> <password> <control file>\n"
    "Options:\n"
    "  -b<records>         Number of records to commit in one batch\n"
    "  -c<dir>             Change working directory\n"
    "  -l<filename>        Write log entries to this file\n"
    "  -L<filename>        Append log entries to this file\n"
    "  -n<records>         Insert array size (network version)\n"
    "  -t                  Print load time\n"
    "  -x emptytable       Load data only if there are no rows in the table\n"
    "  -x errors:<count>   Maximum error count\n"
    "  -x nointegrity      No integrity checks during load (standalone version)\n"
    "  -x skip:<records>   Number of records to skip\n"
    "  -?                  Help = Usage\n";

[[noreturn]] void run_main_on_stderr(Argv& a) {
    SsDbgSetOptions("/STDERR");
    run_main(a);
}

TEST(mq0main_usage, wrong_command_lines_end_with_status_1) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"-?"},
        {"u", "p"},
        {"s", "u", "p", "c", "extra"},
        {"-q", "u", "p", "c"},
        {"-x", "bogus", "u", "p", "c"},
        {"-x", "skip", "u", "p", "c"},
        {"-x", "emptytable2", "u", "p", "c"},
        {"u", "p", "c", "-b"},  // options end at "u": four positionals, so this one connects
        {"-b"},
    };
    std::string usage_pattern = literal(usage_text);
    usage_pattern.insert(0, 1, '\n');
    usage_pattern.push_back('$');
    for (size_t i = 0; i < cases.size(); i++) {
        Argv a(cases[i]);
        // The usage text follows the banner and ends the output; no options
        // record is printed, since the run never gets to the connect.
        if (i == 8) {
            EXPECT_EXIT(run_main_on_stderr(a), testing::ExitedWithCode(3),
                        literal(newdb_question) + "TAVRO Marquill fatal error: Failed to connect to the server\n\\[")
                << "case " << i;
        } else {
            EXPECT_EXIT(run_main_on_stderr(a), testing::ExitedWithCode(1), usage_pattern)
                << "case " << i;
        }
    }
}

TEST(mq0main_run, failed_chdir_returns_1_before_connecting) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    Argv a({"-c", "/no/such/directory", "u", "p", "c"});
    EXPECT_EXIT(
        {
            SsDbgSetOptions("/STDERR");
            if (!mq_test::enter_own_scratch()) {
                std::abort();
            }
            current_args = &a;
            std::exit(mq_main(a.argc(), a.argv()));
        },
        testing::ExitedWithCode(1), "Failed to change directory to /no/such/directory\n$");
    char after[4096];
    ASSERT_NE(getcwd(after, sizeof(after)), nullptr);
    EXPECT_STREQ(cwd, after);
}

std::string* chdir_target = nullptr;

TEST(mq0main_run, chdir_happens_during_the_option_parse) {
    mq_test::scratch_dir scratch;
    ASSERT_FALSE(scratch.path().empty());
    std::string dir = scratch.path();
    chdir_target = &dir;
    Argv a({"-c", dir, "u", "p", "c"});
    EXPECT_EXIT(
        {
            no_input();
            SsDbgAddExitFunc([] {
                char here[4096];
                std::fprintf(stderr, "in the -c folder: %s\n",
                             getcwd(here, sizeof(here)) != nullptr && *chdir_target == here ? "yes" : "no");
            });
            std::exit(mq_main(a.argc(), a.argv()));
        },
        testing::ExitedWithCode(3), "in the -c folder: yes\n");
    chdir_target = nullptr;
}

TEST(mq0main_run, connect_failure_is_fatal_after_the_banner) {
    Argv a({"u", "p", "c"});
    EXPECT_EXIT(
        {
            SsDbgSetOptions("/STDERR");
            if (!mq_test::enter_own_scratch()) {
                std::abort();
            }
            no_input();
            std::exit(mq_main(a.argc(), a.argv()));
        },
        testing::ExitedWithCode(3),
        "^TAVRO Marquill \\(standalone\\) v\\.[^\n]+\n[^\n]*\n" + literal(newdb_question) +
            "TAVRO Marquill fatal error: Failed to connect to the server\n$");
}

TEST(mq0main_run, unopenable_control_file_is_fatal) {
    EXPECT_EXIT(
        {
            SsDbgSetOptions("/STDERR");
            mq_load_t ld;
            mq_load_init(&ld);
            mq_ctl_run(&ld, "/no/such/load.ctl");
        },
        testing::ExitedWithCode(3), "^TAVRO Marquill fatal error: Unable to open control file '/no/such/load\\.ctl'\n$");
}

TEST(mq0main_run, disconnect_without_a_connection_does_nothing) {
    mq_load_t ld;
    mq_load_init(&ld);
    ASSERT_EQ(ld.opt.con, nullptr);
    mq_disconnect(&ld);
    mq_disconnect(&ld);
    EXPECT_EQ(ld.opt.con, nullptr);
}

TEST(mq0main_time, elapsed_time_texts_keep_one_decimal) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {2.0, "2.0"},
        {1000.0 / 3.0, "333.3"},
        {59.99, "59.9"},
        {0.05, "0.0"},
        {125.0, "125.0"},
    };
    for (const Case& k : cases) {
        char buf[80];
        std::string got = mq_secs_text(k.value, buf, sizeof(buf));
        EXPECT_EQ(got, k.text) << k.value;
    }
    // A text with an exponent is printed unchanged.
    char buf[80];
    std::string big = mq_secs_text(1e60, buf, sizeof(buf));
    EXPECT_NE(big.find("e+"), std::string::npos) << big;
    EXPECT_EQ(big.find('.'), 1u) << big;
}

}  // namespace

namespace {

std::string read_all(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::string out;
    if (f == nullptr) return out;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

TEST(mq0main_summary, summary_and_load_time_lines) {
    struct Case {
        ss_uint8_t passed, failed;
        bool timing;
        double secs;
        std::string out;
    };
    const std::vector<Case> cases = {
        {100, 3, false, 0.0, "\rLoad completed, 100 rows loaded, 3 rows failed.\n"},
        {2500, 0, false, 0.0, "\rLoad completed succesfully, 2500 rows loaded.\n"},
        {0, 0, false, 0.0, "\rLoad completed succesfully, 0 rows loaded.\n"},
        // The counters go past 2^32.
        {5000000000u, 4294967297u, false, 0.0, "\rLoad completed, 5000000000 rows loaded, 4294967297 rows failed.\n"},
        // No load-time line at 0.01 s or less.
        {10, 0, true, 0.01, "\rLoad completed succesfully, 10 rows loaded.\n"},
        {10, 0, true, 0.0, "\rLoad completed succesfully, 10 rows loaded.\n"},
        {1000, 0, true, 3.0,
         "\rLoad completed succesfully, 1000 rows loaded.\n"
         "Load time 0 minutes, 3.0 seconds, 333.3 rows/second.\n"},
        {250, 1, true, 125.0,
         "\rLoad completed, 250 rows loaded, 1 rows failed.\n"
         "Load time 2 minutes, 5.0 seconds, 2.0 rows/second.\n"},
        {0, 0, true, 60.0,
         "\rLoad completed succesfully, 0 rows loaded.\n"
         "Load time 1 minutes, 0.0 seconds, 0.0 rows/second.\n"},
    };
    for (const Case& k : cases) {
        mq_load_t ld;
        mq_load_init(&ld);
        ld.rows_passed = k.passed;
        ld.rows_failed = k.failed;
        testing::internal::CaptureStdout();
        mq_print_summary(&ld, k.timing, k.secs);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), k.out) << k.passed << " " << k.secs;
    }
}

TEST(mq0main_summary, summary_goes_to_the_log_which_is_then_closed) {
    char tmpl[] = "/tmp/tav_mq0main_log.XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    mq_load_t ld;
    mq_load_init(&ld);
    ld.log = std::fopen(tmpl, "w");
    ASSERT_NE(ld.log, nullptr);
    ld.rows_passed = 5;
    testing::internal::CaptureStdout();
    mq_print_summary(&ld, false, 0.0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ld.log, nullptr);
    // The console's "\r" is not logged; the log ends with an empty line.
    EXPECT_EQ(read_all(tmpl), "Load completed succesfully, 5 rows loaded.\n\n");
    std::remove(tmpl);
}

}  // namespace

namespace {

// The scratch folders of the tests: a death-test child removes the folder
// it made, with what it wrote there, when it exits.
TEST(mq0main_scratch, a_child_removes_its_own_folder_when_it_exits) {
    mq_test::scratch_dir parent;
    ASSERT_FALSE(parent.path().empty());
    EXPECT_EXIT(
        {
            if (!mq_test::enter_own_scratch(parent.path())) {
                std::abort();
            }
            std::FILE* f = std::fopen("taverror.out", "w");
            std::fputs("x\n", f);
            std::fclose(f);
            std::fprintf(stderr, "wrote\n");
            std::exit(3);
        },
        testing::ExitedWithCode(3), "^wrote\n$");
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_empty(parent.path(), ec)) << parent.path();
    EXPECT_FALSE(ec);
}

}  // namespace

}  // namespace mq0main_test
