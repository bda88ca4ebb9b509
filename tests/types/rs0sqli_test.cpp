// rs0sqli tests: the [SQL] settings read from a tavro.ini found through
// TAVRODIR, the cost reset, the parameter list, and the SQL-info log.
#include "types/rs0sqli.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "services/ssmsglog.h"
#include "services/su0param.h"
#include "tav_testutil.h"

namespace rs0sqli_test {

namespace {

// Checks how the SQL settings come out of a configuration file and how the SQL-info log built on
// them behaves. Each test runs in its own temporary directory, so relative log names land there,
// and TearDown restores the old directory and environment. A test usually calls load() first,
// which writes the file, reads it into ini and builds cfg from it, then asks the getters or opens
// logs. Both pointers belong to the fixture, so a test that releases one early must set it to
// nullptr or TearDown would release it twice.
class rs0sqli : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/rs0sqli_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        char buf[4096];
        ASSERT_NE(getcwd(buf, sizeof(buf)), nullptr);
        olddir = buf;
        ASSERT_EQ(chdir(dir.c_str()), 0);
        const char* old = std::getenv("TAVRODIR");
        // Remembers unset apart from set but empty, so that TearDown can unset the variable again
        // instead of leaving it empty.
        hadenv = old != nullptr;
        if (hadenv) {
            // Copied into a string because a later setenv may invalidate the pointer getenv
            // returned.
            oldenv = old;
        }
    }
    void TearDown() override {
        // Either pointer can be null here: a test without load() has no ini, and some tests
        // release cfg themselves. The settings go before the file they were made from.
        if (cfg != nullptr) {
            rs_sqlcfg_done(cfg);
        }
        if (ini != nullptr) {
            su_inifile_done(ini);
        }
        if (hadenv) {
            setenv("TAVRODIR", oldenv.c_str(), 1);
        } else {
            unsetenv("TAVRODIR");
        }
        // Steps out of the temporary directory before it is deleted.
        ASSERT_EQ(chdir(olddir.c_str()), 0);
        ASSERT_EQ(tav_test::remove_tree(dir), 0);
    }

    // Writes tavro.ini into a subdirectory named by TAVRODIR (not the
    // current directory), reads it and makes the settings.
    void load(const std::string& sqlsection) {
        std::string confdir = dir + "/conf";
        // EEXIST is accepted because a test may call load() twice in the same directory.
        ASSERT_TRUE(mkdir(confdir.c_str(), 0700) == 0 || errno == EEXIST);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is read below. Opening it also truncates, so a second load() starts
        // from an empty file.
        std::ofstream(confdir + "/tavro.ini") << "[SQL]\n" << sqlsection;
        setenv("TAVRODIR", confdir.c_str(), 1);
        int found = 0;
        ini = su_inifile_init("tavro.ini", &found);
        // A fatal assertion in a helper leaves only the helper, so after a failure here the test
        // body goes on with cfg still null.
        ASSERT_EQ(found, 1);
        cfg = rs_sqlcfg_init(ini);
    }

    // Reads the whole file at once; a file that can't be opened gives an empty string rather than
    // an error.
    static std::string read_file(const std::string& name) {
        std::ifstream f(name);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }

    std::string dir, olddir, oldenv;
    bool hadenv = false;
    // load() overwrites ini and cfg without releasing them, so both must be released before it is
    // called again.
    su_inifile_t* ini = nullptr;
    rs_sqlcfg_t* cfg = nullptr;
};

TEST_F(rs0sqli, defaults_without_configuration) {
    // With no file object every setting takes its built-in value.
    cfg = rs_sqlcfg_init(nullptr);
    EXPECT_EQ(rs_sqlcfg_getinfo(cfg, false), 0);
    EXPECT_EQ(rs_sqlcfg_getinfo(cfg, true), 0);
    EXPECT_EQ(cfg->sc_infofilename, nullptr);
    EXPECT_TRUE(cfg->sc_infofileflush);
    EXPECT_EQ(cfg->sc_infofilesize, 1000000);
    EXPECT_EQ(rs_sqlcfg_getwarning(cfg), 0);
    EXPECT_EQ(rs_sqlcfg_getsortarraysize(cfg), 2000);
    EXPECT_EQ(rs_sqlcfg_getjoinpathspan(cfg), 4);
    EXPECT_EQ(rs_sqlcfg_getconvertorstounionscount(cfg), 10);
    EXPECT_EQ(rs_sqlcfg_getstatementcache(cfg), 10);
    EXPECT_EQ(rs_sqlcfg_getprocedurecache(cfg), 5);
    EXPECT_EQ(rs_sqlcfg_getestsamplelimit(cfg), 500);
    EXPECT_EQ(rs_sqlcfg_getestsamplecount(cfg), 100);
    EXPECT_EQ(rs_sqlcfg_getestsamplemin(cfg), 10);
    EXPECT_EQ(rs_sqlcfg_getoptimizerows(cfg), 1);
    EXPECT_EQ(rs_sqlcfg_getuserangeestimates(cfg), 1);
    // The starting value is 0.05, while rs_sqlcfg_setdefaultcosts stores 0.01. It is the one cost
    // whose two defaults differ, so they can't share a constant.
    EXPECT_DOUBLE_EQ(rs_sqlcfg_getequalselectivity(cfg), 0.05);
    EXPECT_DOUBLE_EQ(rs_sqlcfg_getnotequalselectivity(cfg), 0.9);
    EXPECT_DOUBLE_EQ(rs_sqlcfg_getcompareselectivity(cfg), 0.2);
    EXPECT_DOUBLE_EQ(rs_sqlcfg_getlikeselectivity(cfg), 1.0 / 30.0);
    EXPECT_DOUBLE_EQ(rs_sqlcfg_getisnullselectivity(cfg), 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(rs_sqlcfg_getisnotnullselectivity(cfg), 2.0 / 3.0);
    EXPECT_DOUBLE_EQ(rs_sqlcfg_getnoselectivity(cfg), 1.0);
    EXPECT_DOUBLE_EQ(rs_sqlcfg_gethitrateforindex(cfg), 0.8);
    EXPECT_DOUBLE_EQ(rs_sqlcfg_gethitratefordata(cfg), 0.8);
    EXPECT_DOUBLE_EQ(rs_sqlcfg_getdatasizeperindex(cfg), 4.0);
    EXPECT_DOUBLE_EQ(rs_sqlcfg_getmaxkeyentrysize(cfg), 30.0);
    EXPECT_DOUBLE_EQ(rs_sqlcfg_getprejoindensity(cfg), 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(rs_sqlcfg_gettimeforindexsearch(cfg), 1000.0);
    EXPECT_DOUBLE_EQ(rs_sqlcfg_gettimeperindexentry(cfg), 300.0);
    EXPECT_DOUBLE_EQ(rs_sqlcfg_getblockaccesstime(cfg), 25000.0);
}

TEST_F(rs0sqli, clampinfo) {
    // Pairs of input and expected level: negative input rises to 0, 9 is the highest level kept,
    // and 10 and 15 both come down to 9.
    const int cases[][2] = {{-5, 0}, {0, 0}, {3, 3}, {9, 9}, {10, 9}, {15, 9}};
    for (const auto& c : cases) {
        EXPECT_EQ(rs_sqlcfg_clampinfo(c[0]), c[1]) << c[0];
    }
}

TEST_F(rs0sqli, info_levels_are_clamped_and_sqlinfo_follows_info) {
    // SQLInfo is left out on purpose, so the second check sees the level taken over from Info, 15
    // cut to 9.
    load("Info=15\n");
    EXPECT_EQ(rs_sqlcfg_getinfo(cfg, false), 9);
    EXPECT_EQ(rs_sqlcfg_getinfo(cfg, true), 9);
}

TEST_F(rs0sqli, sqlinfo_below_zero_is_zero) {
    // With a key of its own SQLInfo no longer follows Info, and -2 is raised to 0 independently of
    // the 3.
    load("Info=3\nSQLInfo=-2\n");
    EXPECT_EQ(rs_sqlcfg_getinfo(cfg, false), 3);
    EXPECT_EQ(rs_sqlcfg_getinfo(cfg, true), 0);
}

TEST_F(rs0sqli, values_read_from_the_file) {
    // The input mixes size suffixes, blanks around the equals sign, repeated keys and unreadable
    // values, so one load covers the parser's special cases.
    load("SortArraySize=4K\nJoinPathSpan = 7\nConvertOrsToUnionsCount=25\nStatementCache=3\n"
         "ProcedureCache=2M\nEstSampleLimit=9\nEstSampleCount=8\nEstSampleMin=1\nOptimizeRows=0\n"
         "Warning=yes\nUseRangeEstimates=no\nInfoFileFlush=No\nInfoFileSize=123\n"
         "InfoFileName=sqlinfo.txt trailing words\n"
         "EqualSelectivity=0.5\nBlockAccessTime=7.25\nJoinPathSpan=99\nLikeSelectivity=junk\n"
         "StatementCache=junk\n");
    // The K suffix multiplies by 1024, so 4K is 4096; M below multiplies by 1048576.
    EXPECT_EQ(rs_sqlcfg_getsortarraysize(cfg), 4096);
    EXPECT_EQ(rs_sqlcfg_getjoinpathspan(cfg), 7);  // the first of two equal keys wins
    EXPECT_EQ(rs_sqlcfg_getconvertorstounionscount(cfg), 25);
    // Stays 3 although a second StatementCache line with an unreadable value follows.
    EXPECT_EQ(rs_sqlcfg_getstatementcache(cfg), 3);
    EXPECT_EQ(rs_sqlcfg_getprocedurecache(cfg), 2 * 1048576);
    EXPECT_EQ(rs_sqlcfg_getestsamplelimit(cfg), 9);
    EXPECT_EQ(rs_sqlcfg_getestsamplecount(cfg), 8);
    EXPECT_EQ(rs_sqlcfg_getestsamplemin(cfg), 1);
    EXPECT_EQ(rs_sqlcfg_getoptimizerows(cfg), 0);
    EXPECT_EQ(rs_sqlcfg_getwarning(cfg), 1);
    EXPECT_EQ(rs_sqlcfg_getuserangeestimates(cfg), 0);
    EXPECT_FALSE(cfg->sc_infofileflush);
    EXPECT_EQ(cfg->sc_infofilesize, 123);
    ASSERT_NE(cfg->sc_infofilename, nullptr);
    // The name ends at the first blank, so the words after it are dropped.
    EXPECT_STREQ(cfg->sc_infofilename, "sqlinfo.txt");
    EXPECT_DOUBLE_EQ(rs_sqlcfg_getequalselectivity(cfg), 0.5);
    EXPECT_DOUBLE_EQ(rs_sqlcfg_getblockaccesstime(cfg), 7.25);
    // An unreadable value keeps the default.
    EXPECT_DOUBLE_EQ(rs_sqlcfg_getlikeselectivity(cfg), 1.0 / 30.0);
}

TEST_F(rs0sqli, convertorstounions_no_makes_the_count_zero) {
    load("ConvertOrsToUnions=no\nConvertOrsToUnionsCount=25\n");
    // The switch beats the number: 25 is in the file, but "no" turns it into 0.
    EXPECT_EQ(rs_sqlcfg_getconvertorstounionscount(cfg), 0);
}

TEST_F(rs0sqli, convertorstounions_yes_or_absent_keeps_the_count) {
    load("ConvertOrsToUnions=yes\nConvertOrsToUnionsCount=25\n");
    EXPECT_EQ(rs_sqlcfg_getconvertorstounionscount(cfg), 25);
    // Releases the first pair and clears the pointers, since the second load() would otherwise
    // overwrite them and leak both.
    rs_sqlcfg_done(cfg);
    cfg = nullptr;
    su_inifile_done(ini);
    ini = nullptr;
    load("ConvertOrsToUnionsCount=30\n");
    EXPECT_EQ(rs_sqlcfg_getconvertorstounionscount(cfg), 30);
}

TEST_F(rs0sqli, setdefaultcosts_resets_every_double) {
    // Sets each cost to 0.5, which is none of the defaults, so a field missed by the reset would
    // keep 0.5 and fail its check.
    load("EqualSelectivity=0.5\nNotequalSelectivity=0.5\nCompareSelectivity=0.5\nLikeSelectivity=0.5\n"
         "IsnullSelectivity=0.5\nIsnotnullSelectivity=0.5\nNoSelectivity=0.5\nHitRateForIndex=0.5\n"
         "HitRateForData=0.5\nDataSizePerIndex=0.5\nMaxKeyEntrySize=0.5\nPrejoinDensity=0.5\n"
         "TimeForIndexSearch=0.5\nTimePerIndexEntry=0.5\nBlockAccessTime=0.5\nSortArraySize=77\n");
    // Shows that a file value really arrived before the reset, otherwise the checks below could
    // pass without it doing anything.
    EXPECT_DOUBLE_EQ(rs_sqlcfg_getprejoindensity(cfg), 0.5);
    rs_sqlcfg_setdefaultcosts(cfg);
    EXPECT_DOUBLE_EQ(rs_sqlcfg_getequalselectivity(cfg), 0.01);
    EXPECT_DOUBLE_EQ(rs_sqlcfg_getnotequalselectivity(cfg), 0.9);
    EXPECT_DOUBLE_EQ(rs_sqlcfg_getcompareselectivity(cfg), 0.2);
    EXPECT_DOUBLE_EQ(rs_sqlcfg_getlikeselectivity(cfg), 1.0 / 30.0);
    EXPECT_DOUBLE_EQ(rs_sqlcfg_getisnullselectivity(cfg), 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(rs_sqlcfg_getisnotnullselectivity(cfg), 2.0 / 3.0);
    EXPECT_DOUBLE_EQ(rs_sqlcfg_getnoselectivity(cfg), 1.0);
    EXPECT_DOUBLE_EQ(rs_sqlcfg_gethitrateforindex(cfg), 0.8);
    EXPECT_DOUBLE_EQ(rs_sqlcfg_gethitratefordata(cfg), 0.8);
    EXPECT_DOUBLE_EQ(rs_sqlcfg_getdatasizeperindex(cfg), 4.0);
    EXPECT_DOUBLE_EQ(rs_sqlcfg_getmaxkeyentrysize(cfg), 30.0);
    EXPECT_DOUBLE_EQ(rs_sqlcfg_getprejoindensity(cfg), 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(rs_sqlcfg_gettimeforindexsearch(cfg), 1000.0);
    EXPECT_DOUBLE_EQ(rs_sqlcfg_gettimeperindexentry(cfg), 300.0);
    EXPECT_DOUBLE_EQ(rs_sqlcfg_getblockaccesstime(cfg), 25000.0);
    // The integers are not costs.
    EXPECT_EQ(rs_sqlcfg_getsortarraysize(cfg), 77);
}

TEST_F(rs0sqli, adddefaults_records_four_keys) {
    // Only this key is in the file, so its record must carry 300 while the other three carry
    // built-in values.
    load("SortArraySize=300\n");
    su_list_t* params = su_param_init();
    rs_sqlcfg_adddefaults(ini, params);
    // Has to be fatal: the loop indexes want by list position, and a longer list would run past
    // its four rows.
    ASSERT_EQ(su_list_length(params), 4u);
    const char* want[][2] = {{"Info", "0"}, {"SortArraySize", "300"}, {"JoinPathSpan", "4"}, {"ProcedureCache", "5"}};
    int i = 0;
    for (su_list_node_t* n = su_list_first(params); n != nullptr; n = su_list_next(params, n), i++) {
        const char* section;
        const char* key;
        const char* value;
        su_param_getrec(n, &section, &key, &value, nullptr, nullptr);
        EXPECT_STREQ(section, "SQL");
        EXPECT_STREQ(key, want[i][0]);
        EXPECT_STREQ(value, want[i][1]);
    }
    su_param_done(params);
}

TEST_F(rs0sqli, info_log_help_lines_cut_and_shared_reference) {
    load("InfoFileName=sqlinfo.txt\n");
    // A null file name asks for the log shared through the settings, here the one named by
    // InfoFileName.
    SsMsgLogT* log = rs_sqlcfg_openinfolog(cfg, nullptr);
    ASSERT_NE(log, nullptr);
    // The shared log is linked again for a second caller.
    SsMsgLogT* log2 = rs_sqlcfg_openinfolog(cfg, nullptr);
    EXPECT_EQ(log2, log);
    // Gives back only the second caller's link, so log stays usable for the writes below. A null
    // log is accepted as well.
    rs_sqlcfg_releaseinfolog(cfg, log2);
    rs_sqlcfg_releaseinfolog(cfg, nullptr);

    // Longer than one item may be: of the 5000 characters 3800 are kept, and no line end is added
    // after the cut.
    std::string big(5000, 'q');
    rs_sqlcfg_writeinfo(cfg, log, 1, big.c_str());
    rs_sqlcfg_writeinfo(cfg, log, 1, "\nend\n");
    rs_sqlcfg_writeinfo(cfg, nullptr, 1, "nowhere\n");
    // Flushed at once (InfoFileFlush defaults to yes): readable before close.
    std::string text = read_file("sqlinfo.txt");
    size_t help = text.find("-- SQL info help:\n--   EST(lines, exact, c0, c1, order)\n");
    ASSERT_NE(help, std::string::npos);
    // The help text is written once per log, not once per item.
    EXPECT_EQ(text.find("-- SQL info help:", help + 1), std::string::npos);
    size_t q = text.find('q');
    ASSERT_NE(q, std::string::npos);
    // Compares everything from the first q to the end of the file, so it also proves that the
    // write to the null log added nothing here.
    EXPECT_EQ(text.substr(q), std::string(3800, 'q') + "\nend\n");
    rs_sqlcfg_closeinfolog(log);
    // The settings still hold their own reference; done releases it.
    rs_sqlcfg_done(cfg);
    cfg = nullptr;
    EXPECT_EQ(read_file("sqlinfo.txt").find("nowhere"), std::string::npos);
}

TEST_F(rs0sqli, connection_log_and_trace_log) {
    load("InfoFileSize=100000\n");
    // A connection's own file: a separate log of the caller's.
    SsMsgLogT* own = rs_sqlcfg_openinfolog(cfg, "own.txt");
    ASSERT_NE(own, nullptr);
    rs_sqlcfg_writeinfo(cfg, own, 2, "own line\n");
    rs_sqlcfg_closeinfolog(own);
    // The settings keep no reference to a connection's own log, so the caller's close above was
    // the only release it needed.
    EXPECT_EQ(cfg->sc_infolog, nullptr);
    std::string owntext = read_file("own.txt");
    EXPECT_NE(owntext.find("-- SQL info help:\n--   EST(lines, exact, c0, c1, order)\nown line\n"), std::string::npos);

    // Without InfoFileName the shared trace log is used.
    SsMsgLogT* log = rs_sqlcfg_openinfolog(cfg, nullptr);
    ASSERT_NE(log, nullptr);
    rs_sqlcfg_writeinfo(cfg, log, 1, "traced\n");
    rs_sqlcfg_closeinfolog(log);
    rs_sqlcfg_done(cfg);
    cfg = nullptr;
    // The trace log is created in the current directory, which is the temporary one.
    std::string trace = read_file("tavtrace.out");
    EXPECT_NE(trace.find("-- SQL info help:\n--   EST(lines, exact, c0, c1, order)\ntraced\n"), std::string::npos);
}

TEST_F(rs0sqli, unopenable_info_file_gives_no_log) {
    // The directory nodir is never created, so opening fails. The failed open must leave
    // sc_infolog null, and the caller gets null, which rs_sqlcfg_writeinfo accepts.
    load("InfoFileName=nodir/sub/sqlinfo.txt\n");
    EXPECT_EQ(rs_sqlcfg_openinfolog(cfg, nullptr), nullptr);
    EXPECT_EQ(cfg->sc_infolog, nullptr);
    EXPECT_EQ(rs_sqlcfg_openinfolog(cfg, "nodir/x.txt"), nullptr);
}

}  // namespace

}  // namespace rs0sqli_test
