// Tests of the configuration parameter lists: records added directly and
// read from a configuration file, with their value, default and flags.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "services/su0inifi.h"
#include "services/su0param.h"

namespace su0param_test {

namespace {

// Builds parameter lists and compares every record with a table of section, key, value, default
// and flags. Records come from the add calls, which are given the value, or from the get calls,
// which look it up through a configuration handle and use the default when it cannot be read.
// records() copies the list into Rec objects, so the comparison is by text and no longer depends
// on the list. The fixture supplies a scratch tavro.ini for the lookups, while the remaining tests
// need no such file.
struct Rec {
    std::string section, key, value, defval;
    // The low bits tell the kind: 0x01 number, 0x02 string, 0x04 switch. 0x08 marks a value taken
    // from the default, and 0x10 and 0x20 are passed through from the caller. A missing number
    // added with 0x10 thus shows 0x19.
    int flags;
    bool operator==(const Rec&) const = default;
};

// Lets a failed comparison print the record. The stream is set back to decimal, or later numbers
// would come out in hexadecimal.
std::ostream& operator<<(std::ostream& os, const Rec& r) {
    return os << "{" << r.section << "," << r.key << "," << r.value << "," << r.defval << ",0x"
              << std::hex << r.flags << std::dec << "}";
}

std::vector<Rec> records(su_list_t* list) {
    std::vector<Rec> out;
    su_list_do(list, n) {
        const char *s, *k, *v, *d;
        int f = -1;
        // The flags come back twice, as the result and through the pointer, and both must agree.
        int rf = su_param_getrec(n, &s, &k, &v, &d, &f);
        EXPECT_EQ(rf, f);
        // Copies the texts while the list is alive. Building a string from null is not allowed, so
        // getrec has to give an empty text for a missing value.
        out.push_back({s, k, v, d, f});
    }
    return out;
}

// A scratch directory holding tavro.ini, entered for the test's duration.
class su0param_ini : public ::testing::Test {
protected:
    void SetUp() override {
        char cwd[1024];
        ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
        // Kept before the chdir below so that TearDown can return.
        old_cwd_ = cwd;
        char tmpl[] = "/tmp/su0param_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        // Otherwise a TAVRODIR from the environment could lead the search to another tavro.ini.
        unsetenv("TAVRODIR");
        FILE* f = std::fopen("tavro.ini", "w");
        ASSERT_NE(f, nullptr);
        std::fputs(
            "[General]\n"
            "CacheSize = 8M\n"
            "Switch1 = No\n"
            "Switch2 = yes\n"
            "Switch3 = Y ; on\n"
            "Bad = 12x\n"
            "Huge = 4096M\n"
            "Name = tav.db 100K\n"
            "Empty =\n",
            f);
        std::fclose(f);
        int found = 0;
        ini_ = su_inifile_init("tavro.ini", &found);
        ASSERT_EQ(found, 1);
    }
    void TearDown() override {
        // Still null when SetUp stopped before opening the file.
        if (ini_ != nullptr) su_inifile_done(ini_);
        // The file goes first, because rmdir removes only an empty directory.
        std::remove((dir_ + "/tavro.ini").c_str());
        // Reports the failure without leaving the function, so the rmdir below still runs.
        if (chdir(old_cwd_.c_str()) != 0) ADD_FAILURE() << "chdir back";
        rmdir(dir_.c_str());
    }
    std::string old_cwd_, dir_;
    su_inifile_t* ini_ = nullptr;
};

// Values are stored as text whatever their kind: numbers in decimal, switches as yes or no, and a
// null string as an empty one.
TEST(su0param, AddTable) {
    su_list_t* list = su_param_init();
    su_param_addstr(list, "General", "Dir", "backup", "backup", 0);
    su_param_addlong(list, "General", "MaxOpenFiles", 30, 30, 0x10);
    su_param_addlong(list, "IndexFile", "Neg", -5, 2147483647, 0x30);
    su_param_addbool(list, "General", "ReadOnly", false, true, 0x10);
    su_param_addstr(list, "Sorter", "TmpDir_1", nullptr, "", SU_PARAM_FLAG_DEFAULT);
    std::vector<Rec> want = {
        {"General", "Dir", "backup", "backup", 0x02},
        {"General", "MaxOpenFiles", "30", "30", 0x11},
        {"IndexFile", "Neg", "-5", "2147483647", 0x31},
        {"General", "ReadOnly", "no", "yes", 0x14},
        {"Sorter", "TmpDir_1", "", "", 0x0a},
    };
    EXPECT_EQ(records(list), want);
    su_param_done(list);
}

TEST(su0param, RecordCopiesKeyValueAndDefault) {
    su_list_t* list = su_param_init();
    static const char section[] = "General";
    char key[] = "Key";
    char value[] = "value";
    char defval[] = "def";
    su_param_addstr(list, section, key, value, defval, 0);
    // Spoils the caller's buffers after the call. The record must still show the old texts, which
    // proves that it holds copies.
    key[0] = value[0] = defval[0] = 'X';
    const char *s, *k, *v, *d;
    su_param_getrec(su_list_first(list), &s, &k, &v, &d, nullptr);
    // Compares addresses, not letters. The section text therefore has to live as long as the list.
    EXPECT_EQ(s, section);  // the section is the caller's text
    EXPECT_STREQ(k, "Key");
    EXPECT_STREQ(v, "value");
    EXPECT_STREQ(d, "def");
    su_param_done(list);
}

// Each call adds one record, in call order, even when the same key is asked for again. The default
// is recorded beside the value found, so CacheSize shows 8388608 next to 4194304, which is
// 0x400000.
TEST_F(su0param_ini, GetFromConfigurationTable) {
    su_list_t* list = su_param_init();
    su_param_getlong(list, ini_, "General", "MaxOpenFiles", 30, 0x10);  // missing
    su_param_getlong(list, ini_, "General", "CacheSize", 0x400000, 0);
    // The lookup ignores case, but the record keeps the spelling of the caller.
    su_param_getlong(list, ini_, "general", "cachesize", 1, 0x20);     // case-insensitive
    su_param_getlong(list, ini_, "General", "Bad", 7, 0);               // reads as 12
    // 4096M is 4294967296, beyond the 32-bit range, so 9 is used and the record carries the
    // default mark 0x08.
    su_param_getlong(list, ini_, "General", "Huge", 9, 0);              // overflow: default
    su_param_getlong(list, ini_, "Other", "CacheSize", 3, 0);           // no such section
    su_param_getbool(list, ini_, "General", "Switch1", true, 0);
    su_param_getbool(list, ini_, "General", "Switch2", false, 0x10);
    su_param_getbool(list, ini_, "General", "Switch3", false, 0);
    su_param_getbool(list, ini_, "General", "Missing", true, 0);
    su_param_getbool(list, ini_, "General", "Empty", false, 0);         // empty: not found
    su_param_getstr(list, ini_, "General", "Name", "x.db", 0);          // first word
    su_param_getstr(list, ini_, "General", "Nothing", "", 0x10);
    su_param_getstr(list, ini_, "General", "Empty", "dflt", 0);
    std::vector<Rec> want = {
        {"General", "MaxOpenFiles", "30", "30", 0x19},
        {"General", "CacheSize", "8388608", "4194304", 0x01},
        {"general", "cachesize", "8388608", "1", 0x21},
        {"General", "Bad", "12", "7", 0x01},
        {"General", "Huge", "9", "9", 0x09},
        {"Other", "CacheSize", "3", "3", 0x09},
        {"General", "Switch1", "no", "yes", 0x04},
        {"General", "Switch2", "yes", "no", 0x14},
        {"General", "Switch3", "yes", "no", 0x04},
        {"General", "Missing", "yes", "yes", 0x0c},
        {"General", "Empty", "no", "no", 0x0c},
        {"General", "Name", "tav.db", "x.db", 0x02},
        {"General", "Nothing", "", "", 0x1a},
        {"General", "Empty", "dflt", "dflt", 0x0a},
    };
    std::vector<Rec> got = records(list);
    // Stops on a wrong count, since the loop below indexes got by the size of want.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); i++) EXPECT_EQ(got[i], want[i]) << "record " << i;
    su_param_done(list);
}

// Works without the fixture, which would have written a tavro.ini. The handle opened without a
// file still serves lookups, and each record falls back to its default with 0x08 set: the switch
// shows 0x10 + 0x08 + 0x04 = 0x1c.
TEST(su0param, MissingFileGivesDefaults) {
    char tmpl[] = "/tmp/su0param_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    char cwd[1024];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(chdir(tmpl), 0);
    unsetenv("TAVRODIR");
    int found = 1;
    su_inifile_t* ini = su_inifile_init("tavro.ini", &found);
    EXPECT_EQ(found, 0);
    su_list_t* list = su_param_init();
    su_param_getlong(list, ini, "General", "MaxOpenFiles", 30, 0x10);
    su_param_getbool(list, ini, "General", "ReadOnly", false, 0x10);
    su_param_getstr(list, ini, "General", "BackupDirectory", "backup", 0);
    std::vector<Rec> want = {
        {"General", "MaxOpenFiles", "30", "30", 0x19},
        {"General", "ReadOnly", "no", "no", 0x1c},
        {"General", "BackupDirectory", "backup", "backup", 0x0a},
    };
    EXPECT_EQ(records(list), want);
    su_param_done(list);
    su_inifile_done(ini);
    // Leaves the scratch directory before it is removed, so later tests start from a directory
    // that exists.
    ASSERT_EQ(chdir(cwd), 0);
    rmdir(tmpl);
}

}  // namespace

}  // namespace su0param_test
