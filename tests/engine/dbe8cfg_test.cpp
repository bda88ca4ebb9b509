// Tests of the engine configuration readers: defaults, computed defaults,
// clamps, the console warnings, the file specifications and the open-time
// size refusals.
#include "engine/dbe8cfg.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "services/ssmem.h"
#include "services/su0con.h"
#include "services/su0list.h"
#include "services/su0param.h"

#include "services/ssdebug_scratch.h"
#include "tav_testutil.h"

namespace dbe8cfg_test {

namespace {

// Console messages in the form "level:text", which is why the warnings expected in the tables
// start with "1:". SetUp empties the vector once per test and open() does not, so a test that
// opens several configurations and counts messages has to clear it itself.
std::vector<std::string> g_msgs;
void msg_hook(int level, const char* text)
{
    g_msgs.push_back(std::to_string(level) + ":" + text);
}

// Turns an ini text into a configuration object. The fixture owns the pair ini_ and cfg_: both are
// null until the first open(), are set together and are released together, the configuration
// before the ini file it was built from. A test must not release either of them.
class dbe8cfg_f : public ssdebug_scratch {
protected:
    // TAVRODIR is removed so that a value in the environment of whoever runs the tests cannot
    // reach the code under test. It is not put back afterwards. The hook is installed last, when
    // the message list is already empty.
    void SetUp() override
    {
        ssdebug_scratch::SetUp();
        unsetenv("TAVRODIR");
        g_msgs.clear();
        su_con_setmsgfunc(msg_hook);
    }
    // The hook is taken out first, so nothing reported while the objects are released lands in
    // g_msgs. Testing cfg_ alone is enough, because open() sets both pointers; a test that opened
    // nothing skips the release.
    void TearDown() override
    {
        su_con_setmsgfunc(nullptr);
        if (cfg_ != nullptr) {
            dbe_cfg_done(cfg_);
            su_inifile_done(ini_);
        }
        ssdebug_scratch::TearDown();
    }
    // Goes through a real tavro.ini in the current directory, replacing what an earlier call wrote
    // there. A second call first releases the earlier pair, so a dbe_cfg_t* kept from the first
    // call is dead from then on and the new result, or cfg_, has to be used.
    dbe_cfg_t* open(const std::string& text)
    {
        if (cfg_ != nullptr) {
            dbe_cfg_done(cfg_);
            su_inifile_done(ini_);
        }
        FILE* f = std::fopen("tavro.ini", "w");
        std::fputs(text.c_str(), f);
        std::fclose(f);
        int found = 0;
        ini_ = su_inifile_init("tavro.ini", &found);
        cfg_ = dbe_cfg_init(ini_);
        return cfg_;
    }
    su_inifile_t* ini_ = nullptr;
    dbe_cfg_t* cfg_ = nullptr;
};

// Fits a reader with an unsigned output to the long result of the table. The found flag is dropped
// here, so the table checks values and warnings while found_flag_and_defaults_of_missing_keys
// checks flags. A reader that stored nothing would show up as 0.
long u(bool (*fn)(dbe_cfg_t*, unsigned*), dbe_cfg_t* c)
{
    unsigned v = 0;
    fn(c, &v);
    return (long)v;
}
long l(bool (*fn)(dbe_cfg_t*, long*), dbe_cfg_t* c)
{
    long v = 0;
    fn(c, &v);
    return v;
}

// One row of the table. The warning is compared as a whole, level included, and nullptr demands
// that no message appears, so a silent clamp and a reported default count as different results.
// read is a std::function so that a row can also wrap a reader with a bool output.
struct cfg_case {
    const char* ini;
    std::function<long(dbe_cfg_t*)> read;
    long expect;
    const char* warning;  // the one console warning expected, or nullptr
};

}  // namespace

TEST_F(dbe8cfg_f, edge_cases_table)
{
    // 4000 is 7 * 512 + 416, so it is replaced by 8192 with a warning; 65536 is a multiple of 512
    // and is cut to 32768 silently. The computed hash size is half the merge interval: 5000 of
    // 10000, or 1224 of 2448 for a 256K cache. The interval is 10000 at 1M and 1000 at 64K.
    // TransactionHashSize=-1 is reported as 4294967295, its unsigned 32-bit form. MergeInterval=0
    // warns when read itself, but not when the hash size is read.
    const cfg_case cases[] = {
        // Block sizes.
        {"[IndexFile]\nBlockSize=4000\n", [](dbe_cfg_t* c) { return u(dbe_cfg_getindexblocksize, c); }, 8192,
         "1:Value 4000 for parameter [IndexFile]BlockSize is not multiple of 512, using default value 8192"},
        {"[IndexFile]\nBlockSize=65536\n", [](dbe_cfg_t* c) { return u(dbe_cfg_getindexblocksize, c); }, 32768,
         nullptr},
        {"[IndexFile]\nBlockSize=1024\n", [](dbe_cfg_t* c) { return u(dbe_cfg_getindexblocksize, c); }, 1024,
         nullptr},
        {"", [](dbe_cfg_t* c) { return u(dbe_cfg_getindexblocksize, c); }, 8192, nullptr},
        {"[Logging]\nBlockSize=100\n", [](dbe_cfg_t* c) { return u(dbe_cfg_getlogblocksize, c); }, 2048,
         "1:Value 100 for parameter [Logging]BlockSize is not multiple of 512, using default value 2048"},
        // A negative value would wrap in 32 bits to a multiple of 512 (-512
        // to 0xfffffe00, then clamped to 32768): it is no block size.
        {"[IndexFile]\nBlockSize=-512\n", [](dbe_cfg_t* c) { return u(dbe_cfg_getindexblocksize, c); }, 8192,
         "1:Value -512 for parameter [IndexFile]BlockSize is not multiple of 512, using default value 8192"},
        {"[Logging]\nBlockSize=-2048\n", [](dbe_cfg_t* c) { return u(dbe_cfg_getlogblocksize, c); }, 2048,
         "1:Value -2048 for parameter [Logging]BlockSize is not multiple of 512, using default value 2048"},
        // Computed defaults.
        {"", [](dbe_cfg_t* c) { return l(dbe_cfg_getmergeinterval, c); }, 10000, nullptr},
        {"", [](dbe_cfg_t* c) { return l(dbe_cfg_gettrxhashsize, c); }, 5000, nullptr},
        {"[IndexFile]\nCacheSize=1M\n", [](dbe_cfg_t* c) { return l(dbe_cfg_getmergeinterval, c); }, 10000,
         nullptr},
        {"[IndexFile]\nCacheSize=1M\n", [](dbe_cfg_t* c) { return l(dbe_cfg_gettrxhashsize, c); }, 5000, nullptr},
        {"[IndexFile]\nCacheSize=256K\n", [](dbe_cfg_t* c) { return l(dbe_cfg_getmergeinterval, c); }, 2448,
         nullptr},
        {"[IndexFile]\nCacheSize=256K\n", [](dbe_cfg_t* c) { return l(dbe_cfg_gettrxhashsize, c); }, 1224,
         nullptr},
        {"[IndexFile]\nCacheSize=64K\n", [](dbe_cfg_t* c) { return l(dbe_cfg_getmergeinterval, c); }, 1000,
         nullptr},
        {"[General]\nSearchBufferLimit=10\n", [](dbe_cfg_t* c) { return l(dbe_cfg_getsearchbufferlimit, c); },
         51, nullptr},
        {"", [](dbe_cfg_t* c) { return l(dbe_cfg_getsearchbufferlimit, c); }, 256, nullptr},
        // Configured values used as they are.
        {"[General]\nTransactionHashSize=77\n", [](dbe_cfg_t* c) { return l(dbe_cfg_gettrxhashsize, c); }, 77,
         nullptr},
        {"[General]\nMergeInterval=300\n", [](dbe_cfg_t* c) { return l(dbe_cfg_getmergeinterval, c); }, 300,
         nullptr},
        // Divisors and growth at 0 or below take their defaults, with a warning.
        {"[General]\nMergeInterval=0\n", [](dbe_cfg_t* c) { return l(dbe_cfg_getmergeinterval, c); }, 10000,
         "1:Illegal value 0 for parameter [General]MergeInterval, using default value 10000"},
        {"[General]\nTransactionHashSize=0\n", [](dbe_cfg_t* c) { return l(dbe_cfg_gettrxhashsize, c); }, 5000,
         "1:Illegal value 0 for parameter [General]TransactionHashSize, using default value 5000"},
        {"[General]\nTransactionHashSize=-1\n", [](dbe_cfg_t* c) { return l(dbe_cfg_gettrxhashsize, c); }, 5000,
         "1:Illegal value 4294967295 for parameter [General]TransactionHashSize, using default value 5000"},
        {"[General]\nTransactionHashSize=2000M\n", [](dbe_cfg_t* c) { return l(dbe_cfg_gettrxhashsize, c); },
         DBE_CFG_MAX_TRXHASHSIZE, nullptr},
        {"[General]\nMergeInterval=0\n", [](dbe_cfg_t* c) { return l(dbe_cfg_gettrxhashsize, c); }, 5000,
         nullptr},
        {"[IndexFile]\nExtendIncrement=0\n", [](dbe_cfg_t* c) { return l(dbe_cfg_getextendincrement, c); }, 50,
         "1:Illegal value 0 for parameter [IndexFile]ExtendIncrement, using default value 50"},
        {"[IndexFile]\nExtendIncrement=7\n", [](dbe_cfg_t* c) { return l(dbe_cfg_getextendincrement, c); }, 7,
         nullptr},
        // Silent clamps.
        {"[General]\nTableBufferSize=0\n", [](dbe_cfg_t* c) { return l(dbe_cfg_gettablebuffersize, c); },
         INT_MAX, nullptr},
        {"[General]\nTableBufferSize=3\n", [](dbe_cfg_t* c) { return l(dbe_cfg_gettablebuffersize, c); }, 5,
         nullptr},
        {"[General]\nLockHashSize=-1\n", [](dbe_cfg_t* c) { return l(dbe_cfg_getlockhashsize, c); }, 1000,
         nullptr},
        {"[IndexFile]\nCleanPageSearchLimit=0\n",
         [](dbe_cfg_t* c) { return l(dbe_cfg_getcleanpagesearchlimit, c); }, 1, nullptr},
        {"[IndexFile]\nMaxPageSemaphores=3\n", [](dbe_cfg_t* c) { return l(dbe_cfg_getmaxpagesemaphores, c); },
         10, nullptr},
        {"[IndexFile]\nPreFlushPercent=70\n", [](dbe_cfg_t* c) { return l(dbe_cfg_getpreflushpercent, c); }, 50,
         nullptr},
        {"[IndexFile]\nPreFlushSampleSize=-4\n",
         [](dbe_cfg_t* c) { return l(dbe_cfg_getpreflushsamplesize, c); }, 0, nullptr},
        {"[IndexFile]\nPreFlushDirtyPercent=95\n",
         [](dbe_cfg_t* c) { return l(dbe_cfg_getpreflushdirtypercent, c); }, 90, nullptr},
        // LogWriteMode.
        {"[Logging]\nLogWriteMode=7\n", [](dbe_cfg_t* c) { return l(dbe_cfg_getlogwritemode, c); }, 0,
         "1:Illegal value 7 for parameter [Logging]LogWriteMode, using default value 0"},
        {"[Logging]\nLogWriteMode=2\n", [](dbe_cfg_t* c) { return l(dbe_cfg_getlogwritemode, c); }, 2, nullptr},
        // Switches and suffixes.
        {"[General]\nReadOnly=yes\n",
         [](dbe_cfg_t* c) {
             // Starts as the opposite of the expected 1, so a reader that leaves its output
             // untouched fails the row.
             bool b = false;
             dbe_cfg_getreadonly(c, &b);
             return (long)b;
         },
         1, nullptr},
        {"[General]\nTransactionEarlyValidate=no\n",
         [](dbe_cfg_t* c) {
             // Starts true because this row expects 0; with false the row would pass even if
             // nothing were stored.
             bool b = true;
             dbe_cfg_gettrxearlyvalidate(c, &b);
             return (long)b;
         },
         0, nullptr},
        {"[IndexFile]\nCacheSize=8M\n", [](dbe_cfg_t* c) { return l(dbe_cfg_getcachesize, c); }, 8 << 20,
         nullptr},
    };
    int i = 0;
    for (const cfg_case& c : cases) {
        // The index is needed beside the text, since several rows share the empty ini and could
        // not be told apart in a failure report.
        SCOPED_TRACE(std::string("case ") + std::to_string(i++) + ": " + c.ini);
        // Cleared before open() rather than before the read, so a message given while the
        // configuration is being built counts against the row too.
        g_msgs.clear();
        dbe_cfg_t* cfg = open(c.ini);
        EXPECT_EQ(c.read(cfg), c.expect);
        if (c.warning == nullptr) {
            // The streamed g_msgs[0] is evaluated only when the expectation fails, that is when
            // the vector has an element, so the index is valid.
            EXPECT_TRUE(g_msgs.empty()) << g_msgs[0];
        } else {
            // ASSERT protects the index on the next line. It also leaves the whole test, so the
            // rows after a failing one are not run.
            ASSERT_EQ(g_msgs.size(), 1u);
            EXPECT_EQ(g_msgs[0], c.warning);
        }
    }
}

TEST_F(dbe8cfg_f, found_flag_and_defaults_of_missing_keys)
{
    // The reader fills two outputs from an ini that sets just LockWaitTimeOut. It answers true
    // with 12 in the first and 0 in the second.
    dbe_cfg_t* cfg = open("[General]\nLockWaitTimeOut=12\n");
    long a = 0, b = 0;
    EXPECT_TRUE(dbe_cfg_getlockwaittimeouts(cfg, &a, &b));
    EXPECT_EQ(a, 12);
    EXPECT_EQ(b, 0);
    unsigned bs = 0;
    // False reports that the key is absent, not that the call failed: the output still receives
    // the default. The checks below rely on the same rule for strings, characters and longs.
    EXPECT_FALSE(dbe_cfg_getindexblocksize(cfg, &bs));
    EXPECT_EQ(bs, 8192u);
    char* tmpl = nullptr;
    EXPECT_FALSE(dbe_cfg_getlognametemplate(cfg, &tmpl));
    EXPECT_STREQ(tmpl, "tav#####.log");
    // The string belongs to the caller even when it is the built-in default, so it has to be freed
    // on the not-found path as well.
    SsMemFree(tmpl);
    char dc = 0;
    EXPECT_FALSE(dbe_cfg_getlogdigitchar(cfg, &dc));
    EXPECT_EQ(dc, '#');
    char* dir = nullptr;
    EXPECT_FALSE(dbe_cfg_getbackupdir(cfg, &dir));
    EXPECT_STREQ(dir, "backup");
    SsMemFree(dir);
    // Needs no initial value, because the readers store their default even when they answer false.
    long v;
    EXPECT_FALSE(dbe_cfg_getmaxopenfiles(cfg, &v));
    EXPECT_EQ(v, 30);
    EXPECT_FALSE(dbe_cfg_getlogminsplitsize(cfg, &v));
    EXPECT_EQ(v, 0x100000);
    // A missing key is an ordinary case and gives no console message; the table's warnings come
    // from values that are present but unusable.
    EXPECT_TRUE(g_msgs.empty());
}

namespace {

// names, sizes and devices are parallel vectors indexed together, and the length of names sets the
// expected number of specifications. found may be false while one name is expected, since the
// default file is then put into the array.
struct spec_case {
    const char* ini;
    bool found;
    std::vector<std::string> names;
    std::vector<long> sizes;
    std::vector<long> devices;
    const char* warning;
};

}  // namespace

TEST_F(dbe8cfg_f, index_file_specifications)
{
    // An entry without a size is invalid. As FileSpec_1 it brings in the default file and the
    // answer false; as FileSpec_2 it ends the list, but a.db with 100 * 1048576 = 104857600 bytes
    // stays and the answer is true. The last row shows comma, blank and tab as separators, a
    // device number that defaults to 0, and a gap: without FileSpec_3 the entry FileSpec_4 is not
    // read, and no warning is given.
    const spec_case cases[] = {
        {"", false, {"tavro.db"}, {2147483647L}, {0}, nullptr},
        {"[IndexFile]\nFileSpec_1=a.db\n", false, {"tavro.db"}, {2147483647L}, {0},
         "1:Value for index file specification [IndexFile]FileSpec_1 is invalid, using default file tavro.db "
         "and max size 2147483647"},
        {"[IndexFile]\nFileSpec_1=a.db 100M\nFileSpec_2=b.db\n", true, {"a.db"}, {104857600L}, {0},
         "1:Value for index file specification [IndexFile]FileSpec_2 is invalid, all following index file "
         "specifications are ignored"},
        {"[IndexFile]\nFileSpec_1=a.db,10K,3\nFileSpec_2=b.db\t20K\nFileSpec_4=d.db 1K\n", true,
         {"a.db", "b.db"}, {10240, 20480}, {3, 0}, nullptr},
    };
    for (const spec_case& c : cases) {
        SCOPED_TRACE(c.ini);
        g_msgs.clear();
        dbe_cfg_t* cfg = open(c.ini);
        su_pa_t* pa = su_pa_init();
        EXPECT_EQ(dbe_cfg_getindexfilespecs(cfg, pa), c.found);
        // Must stop the test on a mismatch, because the loop reads the array by the index of the
        // expected names.
        ASSERT_EQ(su_pa_nelems(pa), c.names.size());
        for (unsigned i = 0; i < c.names.size(); i++) {
            dbe_filespec_t* fs = static_cast<dbe_filespec_t*>(su_pa_getdata(pa, i));
            EXPECT_EQ(dbe_filespec_getname(fs), c.names[i]);
            EXPECT_EQ(dbe_filespec_getmaxsize(fs), c.sizes[i]);
            EXPECT_EQ(dbe_filespec_getdevice(fs), c.devices[i]);
            // The specifications are handed to the caller, who releases them one by one before the
            // array that holds their pointers.
            dbe_filespec_done(fs);
        }
        su_pa_done(pa);
        if (c.warning == nullptr) {
            EXPECT_TRUE(g_msgs.empty());
        } else {
            ASSERT_EQ(g_msgs.size(), 1u);
            EXPECT_EQ(g_msgs[0], c.warning);
        }
    }
}

TEST_F(dbe8cfg_f, blob_file_readers)
{
    // The blob readers take the ini file and a number that selects the section, here [BLOBFile_2];
    // there is no [BLOBFile_1], so number 1 shows the defaults, such as 0x80000 (512K) for the
    // cache.
    open("[BLOBFile_2]\nCacheSize=1M\nFileSpec_1=blob.db 5M\nBlockSize=700\n");
    long v;
    EXPECT_TRUE(dbe_cfg_getblobcachesize(ini_, 2, &v));
    EXPECT_EQ(v, 1 << 20);
    EXPECT_FALSE(dbe_cfg_getblobcachesize(ini_, 1, &v));
    EXPECT_EQ(v, 0x80000);
    EXPECT_FALSE(dbe_cfg_getblobextendincrement(ini_, 2, &v));
    EXPECT_EQ(v, 50);
    unsigned bs;
    // 700 is no multiple of 512, so the value becomes 8192, yet the answer is true because the key
    // is present.
    EXPECT_TRUE(dbe_cfg_getblobblocksize(ini_, 2, &bs));
    EXPECT_EQ(bs, 8192u);
    su_pa_t* pa = su_pa_init();
    EXPECT_TRUE(dbe_cfg_getblobfilespecs(ini_, 2, pa));
    // Unlike the index file reader, this one adds no default file when the section is missing: the
    // array still holds one element afterwards.
    EXPECT_FALSE(dbe_cfg_getblobfilespecs(ini_, 1, pa));
    ASSERT_EQ(su_pa_nelems(pa), 1u);
    dbe_filespec_done(static_cast<dbe_filespec_t*>(su_pa_getdata(pa, 0)));
    su_pa_done(pa);
}

TEST_F(dbe8cfg_f, settings_listing)
{
    dbe_cfg_t* cfg = open("[IndexFile]\nFileSpec_1=a.db 10M ; main\n");
    su_list_t* params = su_param_init();
    dbe_cfg_writedefaults(cfg, params);
    // The value checks sit inside the loop and would pass unnoticed if a key were never listed;
    // these flags make a missing record a failure.
    bool saw_spec = false, saw_merge = false;
    su_list_do(params, n) {
        const char *sec, *key, *val;
        int flags;
        su_param_getrec(n, &sec, &key, &val, nullptr, &flags);
        if (std::string(key) == "FileSpec_1") {
            saw_spec = true;
            // The text after the semicolon in the ini line is a remark and must not appear in the
            // listed value.
            EXPECT_STREQ(val, "a.db 10M");
        }
        if (std::string(key) == "MergeInterval") {
            saw_merge = true;
            EXPECT_STREQ(val, "10000");
        }
    }
    EXPECT_TRUE(saw_spec);
    EXPECT_TRUE(saw_merge);
    su_param_done(params);

    // Releases the first configuration, so cfg above is no longer valid and the code below uses
    // cfg_. With an empty ini the listing has one record, the default file, marked with
    // SU_PARAM_FLAG_DEFAULT.
    open("");
    params = su_param_init();
    dbe_cfg_writefilespecs(cfg_, params);
    ASSERT_EQ(su_list_length(params), 1u);
    const char* val;
    int flags;
    su_param_getrec(su_list_first(params), nullptr, nullptr, &val, nullptr, &flags);
    EXPECT_STREQ(val, "tavro.db 2147483647");
    EXPECT_TRUE(flags & SU_PARAM_FLAG_DEFAULT);
    su_param_done(params);
}

namespace {

using tav_test::death_setup;

}  // namespace

using dbe8cfg_death = ssdebug_scratch;

TEST_F(dbe8cfg_death, too_small_block_and_cache_sizes_are_refused)
{
    // The cache must hold at least 21 blocks: 21 * 1024 = 21504 bytes here, and 21 * 8192 = 172032
    // bytes for the default block size. Both accepted calls simply return.
    dbe_cfg_checkindexsizes(1024, 21 * 1024);  // the smallest accepted pair
    dbe_cfg_checkindexsizes(8192, DBE_CFG_DEFAULT_CACHESIZE);
    // EXPECT_EXIT runs the statement in a child process, so the exit with code 3 does not end the
    // test itself. The expected text is a regular expression, hence the escaped brackets.
    EXPECT_EXIT(
        {
            death_setup();
            dbe_cfg_checkindexsizes(512, DBE_CFG_DEFAULT_CACHESIZE);
        },
        ::testing::ExitedWithCode(3),
        "Too small parameter value specified:\n\\[IndexFile\\]\nBlockSize=512\n\\(Absolute minimum is 1024\\)");
    // 20 * 8192 + 8191 = 171… is one byte short of 21 blocks, which pins the limit exactly.
    EXPECT_EXIT(
        {
            death_setup();
            dbe_cfg_checkindexsizes(8192, 20 * 8192 + 8191);
        },
        ::testing::ExitedWithCode(3),
        "Too small parameter value specified:\n\\[IndexFile\\]\nCacheSize=172031\n\\(Absolute minimum is 172032\\)");
    EXPECT_EXIT(
        {
            death_setup();
            dbe_cfg_checkindexsizes(8192, 2 * 8192);
        },
        ::testing::ExitedWithCode(3), "Fatal system error, program aborted.\nMessage: Too small parameter");
}

}  // namespace dbe8cfg_test
