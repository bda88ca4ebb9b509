// Tests of ssdebug: assertion reports and the fatal exit, taverror.out and
// its rotation, protected calls, exit callbacks, trace options and lines,
// version and statistics.
#include "services/ssdebug.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tav_testutil.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "services/ssenv.h"
#include "services/sssysres.h"

#include "ssdebug_scratch.h"

namespace ssdebug_test {

namespace {

using tav_test::read_file;

using tav_test::file_exists;

long file_size(const std::string& name) {
    struct stat st;
    return stat(name.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

void write_bytes(const std::string& name, long n) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    std::string chunk(4096, 'z');
    while (n > 0) {
        long k = n < 4096 ? n : 4096;
        out.write(chunk.data(), k);
        n -= k;
    }
}

// Each test runs in its own scratch directory, since the error log and the
// trace logs are written to the working directory.
class ssdebug_dir : public ssdebug_scratch {
protected:
    void SetUp() override {
        ssdebug_scratch::SetUp();
        // Defaults for the trace state that earlier tests may have changed.
        SsDbgSetOptions("/LEV:0/NOL/DIS/NOT/FIL:");
    }
    void TearDown() override {
        SsDbgSetOptions("/LEV:0/NOL/DIS/NOT/FIL:");
        ssdebug_scratch::TearDown();
    }
};

using tav_test::death_setup;

// A regular expression matching exactly the whole text.
std::string whole(const std::string& text) {
    std::string re = "^";
    for (char c : text) {
        if (std::strchr("\\^$.|?*+()[]{}", c) != nullptr) re += '\\';
        re += c;
    }
    return re + "$";
}

void print_cb1() { std::fputs("cb1\n", stdout); }
void print_cb2() { std::fputs("cb2\n", stdout); }

const char* const report_lines =
    "TAVRO internal error, please report the following information:\n"
    "Assertion failure: file ssfile.c, line 614\n"
    "Version: 02.20.0007\n"
    "Operating system: Linux ix86\n";

using ssdebug_death = ssdebug_dir;

TEST_F(ssdebug_death, assertion_report_callbacks_and_status_3) {
    EXPECT_EXIT(
        {
            death_setup();
            SsDbgAddExitFunc(print_cb1);
            SsDbgAddExitFunc(print_cb2);
            SsAssertFail("ssfile.c", 614);
        },
        // The console shows the report, then the callbacks, last registered first.
        ::testing::ExitedWithCode(3), whole(std::string(report_lines) + "cb2\ncb1\n"));
    // The error log holds a ctime line, the report and the closing newline.
    std::string log = read_file("taverror.out");
    std::size_t nl = log.find('\n');
    ASSERT_NE(nl, std::string::npos);
    EXPECT_EQ(nl, 24u) << "ctime line: " << log.substr(0, nl);
    EXPECT_EQ(log.substr(nl + 1), std::string(report_lines) + "\n");
}

TEST_F(ssdebug_death, assertion_with_code_and_second_error_during_exit) {
    EXPECT_EXIT(
        {
            death_setup();
            // An internal error inside an exit callback ends the process
            // without a second report or a second run of the callbacks.
            SsDbgAddExitFunc([] {
                std::fputs("callback\n", stdout);
                SsAssertFail("again.c", 2);
            });
            SsAssertFailCode("dbe6bnod.c", 77, 10005);
        },
        ::testing::ExitedWithCode(3),
        ::testing::AllOf(
            ::testing::HasSubstr("Assertion failure: file dbe6bnod.c, line 77\nCode: 10005\nVersion: "),
            ::testing::Not(::testing::HasSubstr("again.c")),
            ::testing::EndsWith("\ncallback\n")));
}

TEST_F(ssdebug_death, exit_runs_resource_cleanups_once) {
    EXPECT_EXIT(
        {
            death_setup();
            SsSysResInit();
            SsSysResAdd([](void*) { std::fputs("cleanup\n", stdout); }, nullptr);
            // A cleanup that exits again ends the process at once.
            SsSysResAdd([](void*) { SsExit(5); }, nullptr);
            SsExit(0);
        },
        ::testing::ExitedWithCode(5), whole("cleanup\n"));
}

TEST_F(ssdebug_death, fatal_exit_shows_text_as_it_stands) {
    EXPECT_EXIT(
        {
            death_setup();
            SsDbgFatalExit("100%s done %d\n");
        },
        ::testing::ExitedWithCode(3), whole("100%s done %d\n"));
}

TEST_F(ssdebug_dir, error_log_entry_and_rotation_boundary) {
    // Exactly the limit: stays.
    write_bytes("taverror.out", 1048576);
    EXPECT_EQ(SsDbgErrorLog("x"), 1);
    EXPECT_FALSE(file_exists("taverror.bak"));
    EXPECT_GT(file_size("taverror.out"), 1048576);
    // Now larger than the limit: moved to taverror.bak before the entry.
    long big = file_size("taverror.out");
    write_bytes("taverror.bak", 10);  // an old backup is replaced
    EXPECT_EQ(SsDbgErrorLog("second entry"), 1);
    EXPECT_EQ(file_size("taverror.bak"), big);
    std::string log = read_file("taverror.out");
    ASSERT_EQ(log.size(), 25u + std::strlen("second entry\n"));
    EXPECT_EQ(log.substr(25), "second entry\n");
}

TEST_F(ssdebug_dir, error_log_unwritable_gives_0) {
    ASSERT_EQ(mkdir("taverror.out", 0755), 0);
    EXPECT_EQ(SsDbgErrorLog("x"), 0);
}

TEST_F(ssdebug_dir, error_printf_logs_cut_text_and_calls_hook) {
    static std::string hooked;
    SsDbgSetErrorHook([](const char* t) { hooked = t; });
    std::string longtext(700, 'a');
    testing::internal::CaptureStdout();
    SsDbgErrorPrintf("%s:%d", longtext.c_str(), 5);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    SsDbgSetErrorHook(nullptr);
    EXPECT_EQ(hooked, std::string(511, 'a'));
    EXPECT_EQ(read_file("taverror.out").substr(25), std::string(511, 'a') + "\n");
}

// ------------------------------------------------------------ protected calls

TEST_F(ssdebug_dir, protected_call_returns_failure_silently) {
    bool after = false;
    testing::internal::CaptureStdout();
    int ok = SsDbgCatch([&] {
        SsAssertFail("dbe6bnod.c", 10);
        after = true;
    });
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ok, 0);
    EXPECT_FALSE(after);
    EXPECT_EQ(out, "");
    EXPECT_EQ(SsDbgGetCatchLevel(), 0);
    std::string log = read_file("taverror.out");
    EXPECT_NE(log.find("TAVRO internal error, please report the following information:\n"
                       "Assertion failure: file dbe6bnod.c, line 10\nVersion: 02.20.0007\n"),
              std::string::npos)
        << log;
    // A normal return reports success; a second failure gets its own report.
    EXPECT_EQ(SsDbgCatch([] {}), 1);
    EXPECT_EQ(SsDbgCatch([] { SsAssertFail("second.c", 20); }), 0);
    EXPECT_NE(read_file("taverror.out").find("file second.c, line 20"), std::string::npos);
}

void nest(int depth, int fail_at, int* reached, int* results) {
    *reached = depth;
    if (depth == fail_at) SsAssertFail("nest.c", depth);
    if (depth == SS_DBG_MAXCATCHLEVEL + 1) return;
    results[depth] = SsDbgCatch([&] { nest(depth + 1, fail_at, reached, results); });
    EXPECT_EQ(SsDbgGetCatchLevel(), depth);
}

TEST_F(ssdebug_dir, protected_calls_nest_ten_levels) {
    // The failure at level 10 returns to the innermost protector only; the
    // outer ones go on and return normally.
    int results[SS_DBG_MAXCATCHLEVEL + 2] = {};
    int reached = 0;
    nest(0, 10, &reached, results);
    EXPECT_EQ(reached, 10);
    EXPECT_EQ(results[9], 0);
    for (int i = 0; i < 9; i++) EXPECT_EQ(results[i], 1) << i;
    EXPECT_EQ(SsDbgGetCatchLevel(), 0);
}

TEST_F(ssdebug_dir, protected_call_past_ten_levels_fails_at_the_tenth) {
    int results[SS_DBG_MAXCATCHLEVEL + 2] = {};
    int reached = 0;
    nest(0, -1, &reached, results);
    // The eleventh level is refused by an assertion, which returns to the
    // tenth protector.
    EXPECT_EQ(reached, 10);
    EXPECT_EQ(results[9], 0);
    EXPECT_EQ(results[8], 1);
    EXPECT_NE(read_file("taverror.out").find("Assertion failure: file "), std::string::npos);
    EXPECT_EQ(SsDbgGetCatchLevel(), 0);
}

TEST_F(ssdebug_dir, internal_error_message_gets_own_line_and_is_cut) {
    SsDbgCatch([] { SsDbgInternalError("no newline %d", 7); });
    std::string log = read_file("taverror.out");
    EXPECT_NE(log.find("information:\nno newline 7\nVersion: 02.20.0007\n"), std::string::npos)
        << log;
    std::remove("taverror.out");
    SsDbgSetProtocol("tcp");
    SsDbgCatch([] { SsDbgInternalError("with protocol\n"); });
    SsDbgSetProtocol(nullptr);
    EXPECT_NE(read_file("taverror.out")
                  .find("with protocol\nVersion: 02.20.0007\nOperating system: Linux ix86\n"
                        "Communication protocol: tcp\n"),
              std::string::npos);
    std::remove("taverror.out");
    std::string longmsg(3000, 'm');
    SsDbgCatch([&] { SsDbgInternalError("%s", longmsg.c_str()); });
    log = read_file("taverror.out").substr(25);
    log.pop_back();  // the entry's closing newline
    EXPECT_EQ(log.size(), 1023u);
    const std::string tail = "m\nVersion: 02.20.0007\nOperating system: Linux ix86\n";
    EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
}

// ----------------------------------------------------------------- trace

TEST_F(ssdebug_dir, trace_levels_indent_and_log) {
    // The log opens at once with the 5000-byte limit: a file already that
    // large is moved to x.bak first.
    write_bytes("x.trc", 5000);
    SsDbgSetOptions("/LEV:2/LOG:x.trc/LIM:5000");
    EXPECT_EQ(ss_debug_level, 2);
    EXPECT_EQ(file_size("x.bak"), 5000);
    EXPECT_TRUE(file_exists("x.trc"));
    testing::internal::CaptureStdout();
    EXPECT_EQ(SsDbgPrintf2("two %d\n", 2), 1);
    SsDbgPrintf3("three\n");
    SsDbgPrintf1("one\n");
    SsDbgPrintf("zero\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "    two 2\none\nzero\n");
    SsDbgSetOptions("/LEV:3/THR");
    testing::internal::CaptureStdout();
    SsDbgPrintf3("three\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " 1:        three\n");
    SsDbgSetOptions("/NOT/NOL");
    std::string log = read_file("x.trc");
    EXPECT_NE(log.find("Operating system: Linux ix86\n    two 2\none\nzero\n 1:        three\n"),
              std::string::npos)
        << log;
}

TEST_F(ssdebug_dir, trace_option_order_decides_pairs) {
    SsDbgSetOptions("/LEV:1/NOD/DIS");  // /NOD comes later in the fixed order
    testing::internal::CaptureStdout();
    SsDbgPrintf1("hidden\n");
    SsPrintf("forced %s\n", "shown");  // SsPrintf is always printed
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "forced shown\n");
    SsDbgSetOptions("/DIS/NOL/LOG:y.trc");  // /NOL beats /LOG
    testing::internal::CaptureStdout();
    SsDbgPrintf1("visible\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "visible\n");
    EXPECT_EQ(read_file("y.trc").find("visible"), std::string::npos);
    // With display and log both off, unforced lines vanish; a level below 0
    // still lets user messages through.
    SsDbgSetOptions("/NOD/LEV:-1");
    testing::internal::CaptureStdout();
    SsDbgPrintf1("gone\n");
    SsDbgPrintf("gone\n");
    SsPrintf("user message\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "user message\n");
}

TEST_F(ssdebug_dir, trace_file_filters) {
    EXPECT_EQ(SsDbgFileOk("ssfile.c"), 1);  // no filter
    SsDbgSetOptions("/LEV:4/FIL:dbe");
    struct {
        const char* file;
        int ok;
    } cases[] = {{"dbe6bnod.c", 1}, {"DBE0DB.C", 1}, {"ssfile.c", 0}, {"db", 0}};
    for (const auto& c : cases) EXPECT_EQ(SsDbgFileOk(c.file), c.ok) << c.file;
    SsDbgSetOptions("/FIL:ss;dbe7,,su0/LEV:1");
    EXPECT_EQ(ss_debug_level, 1);
    EXPECT_EQ(SsDbgFileOk("ssfile.c"), 1);
    EXPECT_EQ(SsDbgFileOk("dbe7hdr.c"), 1);
    EXPECT_EQ(SsDbgFileOk("su0list.c"), 1);
    EXPECT_EQ(SsDbgFileOk("dbe6bnod.c"), 0);
}

TEST_F(ssdebug_dir, log_name_quotes_limit_and_done) {
    SsDbgSetOptions("/LOG:'sub/q.trc'");  // a quoted name may hold '/'
    EXPECT_FALSE(file_exists("sub"));     // no such directory: not opened, no crash
    SsDbgSetOptions("/NOL");
    SsDbgSetOptions("/LOG:\"unclosed/LEV:1");  // unclosed: name unchanged
    SsDbgSetOptions("/NOL");
    std::string longname(254, 'n');
    SsDbgSetLogFileName(longname.c_str());  // too long: ignored
    SsDbgSetOptions("/LOG:a.trc/UNL");
    EXPECT_TRUE(file_exists("a.trc"));
    SsDbgSetOptions("/DON");  // closes the trace log; the log flag stays
    testing::internal::CaptureStdout();
    SsDbgPrintf("after done\n");  // the next line opens the log again
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "after done\n");
    SsDbgFlush();
    EXPECT_NE(read_file("a.trc").find("after done"), std::string::npos);
    EXPECT_STREQ(SsDbgSetOptions("/LEV:0/SEM:x"), "/SEM:x");
    EXPECT_EQ(SsDbgSetOptions("/LEV:0"), nullptr);
    EXPECT_EQ(SsDbgFindOption("/a/LOG", "/log"), nullptr);
}

// Runs in a fresh process (threadsafe style re-executes the test alone), so
// SS_DEBUG has not been read yet.
TEST(ssdebug_env, ss_debug_environment_applied_once_first) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            char tmpl[] = "/tmp/ssdebug_env_XXXXXX";
            if (mkdtemp(tmpl) == nullptr || chdir(tmpl) != 0) std::exit(2);
            setenv("SS_DEBUG", "/LEV:2/LOG:x.trc/LIM:5000", 1);
            SsDbgSetOptions("/FLU");
            bool ok = ss_debug_level == 2 && file_exists("x.trc");
            setenv("SS_DEBUG", "/LEV:4", 1);
            SsDbgSetOptions("/FLU");  // SS_DEBUG is not read again
            ok = ok && ss_debug_level == 2;
            SsDbgFileOk("ssfile.c");
            SsDbgPrintf2("level two\n");
            ok = ok && read_file("x.trc").find("    level two\n") != std::string::npos;
            if (tav_test::remove_tree(tmpl) != 0) std::exit(3);
            std::fputs(ok ? "environment applied once\n" : "environment not applied as expected\n", stderr);
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^environment applied once\n$");
}

TEST_F(ssdebug_dir, fprintf_streams_and_log_printf) {
    testing::internal::CaptureStdout();
    SsFPrintf(SS_FPRINTF_DISCARD, "discarded\n");
    SsFPrintf(nullptr, "console %d\n", 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "console 1\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(SsLogPrintf("logged %s\n", "text"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "logged text\n");
    EXPECT_EQ(read_file("ssdebug.log"), "logged text\n");
}

TEST(ssdebug, version_environment_and_statistics) {
    EXPECT_STREQ(SsGetVersion(), "02.20.0007");
    EXPECT_STREQ(SsDbgGetAppTitle(), "TAVRO Application Error");
    EXPECT_STREQ(SsStatName(0), "File open");
    EXPECT_STREQ(SsStatName(SS_STAT_MEMSIZE), "Mem size");
    EXPECT_STREQ(SsStatName(SS_STAT_COUNT - 1), "");
    EXPECT_STREQ(SsStatName(SS_STAT_COUNT), "Non-existent");
    EXPECT_EQ(SsStatFlag(SS_STAT_TRANSBUF), 1);
    EXPECT_EQ(SsStatFlag(SS_STAT_FILELOCK), 0);
    EXPECT_EQ(SsStatNameMatch("fILE o", SS_STAT_FILEOPEN), 1);
    EXPECT_EQ(SsStatNameMatch("File openx", SS_STAT_FILEOPEN), 0);
    EXPECT_EQ(SsStatNameMatch(nullptr, SS_STAT_DBSIZE), 1);
    ss_stat[SS_STAT_FILEREAD] = 42;
    ss_uint4_t copy[SS_STAT_COUNT];
    SsStatCopy(copy);
    EXPECT_EQ(copy[SS_STAT_FILEREAD], 42u);
    SsGlobalInit();  // runs the processor self tests
    SsGlobalInit();
}

}  // namespace

}  // namespace ssdebug_test
