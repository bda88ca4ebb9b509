// Tests of the configuration file reader: the search order, the line syntax
// and the value forms.
#include <gtest/gtest.h>

#include "services/ssmem.h"
#include "services/su0inifi.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tav_testutil.h"

namespace su0inifi_test {

namespace {

// Runs the configuration reader against real files in a scratch directory that the fixture creates
// and enters before a test and removes after it. The fixture holds the one handle under test:
// load() writes tavro.ini and opens it, while word() and lng() turn lookups into strings, so a
// missing value can stand in a table as "(none)". The working directory and TAVRODIR are
// process-wide and decide which file is found, so both are set before anything is opened. TearDown
// closes whatever ini_ still holds, so a test that closes the last reference itself has to clear
// or replace ini_.
class su0inifi_fx : public ::testing::Test {
protected:
    // Has to be writable, because mkdtemp replaces the six X's in place. Afterwards it holds the
    // absolute path of the scratch directory.
    char dir_[64];
    char old_[1024];
    su_inifile_t* ini_ = nullptr;

    void SetUp() override
    {
        std::strcpy(dir_, "/tmp/su0inifi_testXXXXXX");
        ASSERT_NE(mkdtemp(dir_), nullptr);
        // Taken before the chdir below, or TearDown would have no way back.
        ASSERT_NE(getcwd(old_, sizeof(old_)), nullptr);
        ASSERT_EQ(chdir(dir_), 0);
        // An inherited TAVRODIR is searched before the current directory and could hide the
        // tavro.ini that a test writes.
        unsetenv("TAVRODIR");
    }
    void TearDown() override
    {
        if (ini_ != nullptr) {
            su_inifile_done(ini_);
        }
        unsetenv("TAVRODIR");
        // Go back first: removing the directory the process stands in would leave the next test's
        // getcwd without a valid answer.
        ASSERT_EQ(chdir(old_), 0);
        ASSERT_EQ(tav_test::remove_tree(dir_), 0);
    }
    // Binary mode writes the bytes as given, which matters for the "\r\n" lines. A failed ASSERT
    // only returns from this helper; the calling test goes on.
    static void write_file(const std::string& name, const std::string& text)
    {
        FILE* f = std::fopen(name.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    void load(const std::string& text)
    {
        write_file("tavro.ini", text);
        // Starts at a value that is neither 0 nor 1, so a flag the call left unset would fail the
        // check.
        int found = -1;
        ini_ = su_inifile_init("tavro.ini", &found);
        ASSERT_EQ(found, 1);
    }
    // Gives the first word of a value as text. The reader hands out allocated memory, which is
    // copied into the result and released with SsMemFree; when nothing is found, the pointer must
    // be null and there is nothing to free.
    std::string word(const char* s, const char* k)
    {
        char* v = nullptr;
        if (!su_inifile_getvalue(ini_, s, k, &v)) {
            EXPECT_EQ(v, nullptr);
            return "(none)";
        }
        std::string r = v;
        SsMemFree(v);
        return r;
    }
    std::string lng(const char* s, const char* k)
    {
        // An unlikely number that shows whether a failed read wrote to the output. It must still
        // be there when the call returns 0.
        long v = -77;
        if (!su_inifile_getlong(ini_, s, k, &v)) {
            EXPECT_EQ(v, -77);  // untouched
            return "(none)";
        }
        return std::to_string(v);
    }
};

// The order of the lines matters. The keys from CACHESIZE to "x[1]" belong to the first section, "
// General" and Other follow, and the last header reopens the first section. NthKeyAndReferences
// counts on CACHESIZE, Key, Dup, Dup being its first four keys. A doubled backslash here puts one
// backslash at the end of the line in the file.
const char* const SAMPLE =
    "Orphan = 1\n"
    "; a comment\n"
    "[general]\n"
    "CACHESIZE = 8M\n"
    "Key = 5 ; five\n"
    "Dup = first\n"
    "Dup = second\n"
    "Num = 12abc\n"
    "Neg = -42\n"
    "Small = 100 k\n"
    "Y1 = y\n"
    "Y2 = Yes\n"
    "Y3 = yes\n"
    "N1 = no\n"
    "N2 = 1\n"
    "Empty =\n"
    "Blank =    ; only a comment\n"
    "Joined = abc\\\n"
    "def\n"
    "Crlf = win\r\n"
    "CrlfJoin = one\\\r\n"
    "two\r\n"
    "Dbl = -1.5e3\n"
    "List = a.db 100K, b.db 2M\n"
    "Coll = ISO 8859-1\n"
    "Big1 = 4096M\n"
    "Big2 = 3000M\n"
    "Big3 = 2147483648\n"
    "Big4 = 2048m\n"
    "Big5 = 2097152K\n"
    "Max1 = 2147483647\n"
    "Max2 = -2147483648\n"
    "Max3 = 2047M\n"
    "Max4 = 2097151K\n"
    "not a key line\n"
    "x[1] = bracket\n"
    "  = nameless\n"
    "[ General]\n"
    "CacheSize = 1\n"
    "[Other] trailing text\n"
    "Later = 3\n"
    "[GENERAL]\n"
    "Again = 7\n"
    "CacheSize = 9\n";

// Reads each row both as a number and as a word. K multiplies by 1024 and M by 1048576, so 8M is
// 8388608. The limits are those of 32 bits: 2047M is 2146435072 and fits, while 2048m is
// 2147483648, one above the maximum, and gives no number.
TEST_F(su0inifi_fx, LookupTable)
{
    load(SAMPLE);
    struct {
        const char* section;
        const char* key;
        // "(none)" here beside a text in as_word means that the key exists but its value cannot be
        // read as a number.
        const char* as_long;
        const char* as_word;
    } cases[] = {
        {"General", "CacheSize", "8388608", "8M"},   // case-insensitive, first wins
        {"GENERAL", "cachesize", "8388608", "8M"},
        {"General", "Key", "5", "5"},                // comment after the value
        {"General", "Dup", "(none)", "first"},
        {"General", "Num", "12", "12abc"},
        {"General", "Neg", "-42", "-42"},
        {"General", "Small", "102400", "100"},       // blank before the suffix
        {"General", "Empty", "(none)", "(none)"},
        {"General", "Blank", "(none)", "(none)"},
        {"General", "Joined", "(none)", "abcdef"},   // continuation line
        {"General", "Crlf", "(none)", "win"},        // "\r\n" ends the line
        {"General", "CrlfJoin", "(none)", "onetwo"},
        {"General", "Big1", "(none)", "4096M"},      // overflows are unreadable
        {"General", "Big2", "(none)", "3000M"},
        {"General", "Big3", "(none)", "2147483648"},
        {"General", "Big4", "(none)", "2048m"},
        {"General", "Big5", "(none)", "2097152K"},
        {"General", "Max1", "2147483647", "2147483647"},
        {"General", "Max2", "-2147483648", "-2147483648"},
        {"General", "Max3", "2146435072", "2047M"},
        {"General", "Max4", "2147482624", "2097151K"},
        {"General", "Orphan", "(none)", "(none)"},   // before any header: ignored
        {"General", "x[1]", "(none)", "(none)"},
        {"General", "Again", "7", "7"},              // a repeated header continues the section
        {"General", "Later", "(none)", "(none)"},
        {" General", "CacheSize", "1", "1"},         // the blank makes another section
        {"Other", "Later", "3", "3"},
        {"Missing", "Key", "(none)", "(none)"},
        {"General", "Missing", "(none)", "(none)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lng(c.section, c.key), c.as_long) << c.section << "/" << c.key;
        EXPECT_EQ(word(c.section, c.key), c.as_word) << c.section << "/" << c.key;
    }
}

// Covers the typed getters and the calls that expose the raw line. A switch is true for y, Yes and
// yes; "no" and even "1" are found but read as false, and an empty value counts as not found.
TEST_F(su0inifi_fx, SwitchesDoublesAndStrings)
{
    load(SAMPLE);
    struct {
        const char* key;
        int found;
        bool value;
    } switches[] = {
        {"Y1", 1, true}, {"Y2", 1, true}, {"Y3", 1, true}, {"N1", 1, false}, {"N2", 1, false}, {"Empty", 0, false},
    };
    for (const auto& s : switches) {
        bool v = false;
        EXPECT_EQ(su_inifile_getbool(ini_, "General", s.key, &v), s.found) << s.key;
        EXPECT_EQ(v, s.value) << s.key;
    }
    double d = 0;
    EXPECT_EQ(su_inifile_getdouble(ini_, "General", "Dbl", &d), 1);
    // -1.5e3 is exactly -1500, so comparing for equality is sound.
    EXPECT_EQ(d, -1500.0);
    // The text "y" is no number, so the double getter reports nothing found.
    EXPECT_EQ(su_inifile_getdouble(ini_, "General", "Y1", &d), 0);

    char* s = nullptr;
    EXPECT_EQ(su_inifile_getstring(ini_, "General", "Key", &s), 1);
    // getstring returns everything after the equals sign: the leading blank, the comment and the
    // line end. The word lookup gives just "5" for the same key.
    EXPECT_STREQ(s, " 5 ; five\n");
    SsMemFree(s);
    EXPECT_EQ(su_inifile_getstring(ini_, "General", "Nope", &s), 0);
    // s still held the freed string from above, so a null here proves that the failed call wrote
    // to it.
    EXPECT_EQ(s, nullptr);
    const char* line = su_inifile_findkeyline(ini_, "general", "key");
    EXPECT_STREQ(line, "Key = 5 ; five\n");
    const char* val = nullptr;
    EXPECT_EQ(su_inifile_findkeyvalue(ini_, "General", "Key", &val), 1);
    // "Key =" is five characters long, so the value starts at the blank after the equals sign.
    // Both pointers lead into the same stored line and are not freed here.
    EXPECT_EQ(val, line + 5);

    // The empty separator set takes the rest of the value, blanks included.
    unsigned pos = 0;
    EXPECT_EQ(su_inifile_scanvalue(ini_, "General", "Coll", "", &pos, &s), 1);
    // The blank after the equals sign and the one inside the name stay; the line end is dropped.
    EXPECT_STREQ(s, " ISO 8859-1");
    SsMemFree(s);
}

// Walks "a.db 100K, b.db 2M" with one position shared by the word and number scans. Each
// successful scan moves pos past what it read, so the two kinds can alternate. The null separator
// set splits at blanks and commas here.
TEST_F(su0inifi_fx, ScanningAListInTurn)
{
    load(SAMPLE);
    unsigned pos = 0;
    char* w = nullptr;
    long n = 0;
    ASSERT_EQ(su_inifile_scanvalue(ini_, "General", "List", nullptr, &pos, &w), 1);
    EXPECT_STREQ(w, "a.db");
    SsMemFree(w);
    ASSERT_EQ(su_inifile_scanlong(ini_, "General", "List", nullptr, &pos, &n), 1);
    EXPECT_EQ(n, 102400);
    ASSERT_EQ(su_inifile_scanvalue(ini_, "General", "List", nullptr, &pos, &w), 1);
    EXPECT_STREQ(w, "b.db");
    SsMemFree(w);
    ASSERT_EQ(su_inifile_scanlong(ini_, "General", "List", nullptr, &pos, &n), 1);
    EXPECT_EQ(n, 2097152);
    // At the end of the value both scans return 0 and leave pos alone, and the number scan keeps n
    // at its last value, 2097152 for 2M.
    unsigned end = pos;
    EXPECT_EQ(su_inifile_scanvalue(ini_, "General", "List", nullptr, &pos, &w), 0);
    EXPECT_EQ(su_inifile_scanlong(ini_, "General", "List", nullptr, &pos, &n), 0);
    EXPECT_EQ(pos, end);
    EXPECT_EQ(n, 2097152);
    // A suffix letter that is a separator is not a suffix.
    pos = 0;
    // With the letter k among the separators, "100 k" ends after the digits and stays 100, where
    // the table above gets 102400.
    ASSERT_EQ(su_inifile_scanlong(ini_, "General", "Small", " k", &pos, &n), 1);
    EXPECT_EQ(n, 100);
    // A position beyond the value reads nothing.
    pos = 1000;
    EXPECT_EQ(su_inifile_scanlong(ini_, "General", "Small", nullptr, &pos, &n), 0);
}

// Keys are numbered from 1 and come back in the spelling of the file, as allocated strings the
// caller frees. An index past the last key, or an unknown section, gives null.
TEST_F(su0inifi_fx, NthKeyAndReferences)
{
    load(SAMPLE);
    char* k = su_inifile_nthkey(ini_, "general", 1);
    EXPECT_STREQ(k, "CACHESIZE");
    SsMemFree(k);
    k = su_inifile_nthkey(ini_, "general", 4);  // the ignored duplicate counts too
    EXPECT_STREQ(k, "Dup");
    SsMemFree(k);
    // The section is found although its header line carries trailing text.
    k = su_inifile_nthkey(ini_, "other", 1);
    EXPECT_STREQ(k, "Later");
    SsMemFree(k);
    EXPECT_EQ(su_inifile_nthkey(ini_, "other", 2), nullptr);
    EXPECT_EQ(su_inifile_nthkey(ini_, "none", 1), nullptr);
    // Takes a second reference, so the done call below only drops one and the handle stays usable.
    // TearDown drops the last.
    su_inifile_link(ini_);
    su_inifile_done(ini_);
    EXPECT_EQ(lng("General", "Key"), "5");  // still alive
}

// Lines far longer than usual must be handled as one piece. If the comment were read in parts, its
// tail " hidden = 1" would look like a key of its own. The 1500 blanks before Padded are skipped
// as leading blanks.
TEST_F(su0inifi_fx, LongLinesAreReadWhole)
{
    std::string longval(5000, 'v');
    load("[s]\n; " + std::string(2000, 'c') + " hidden = 1\n" + "Long = " + longval + "\n" +
         std::string(1500, ' ') + "Padded = 2\n");
    EXPECT_EQ(word("s", "hidden"), "(none)");  // the tail of a comment is no key
    EXPECT_EQ(word("s", "Long"), longval);
    EXPECT_EQ(lng("s", "Padded"), "2");
}

// A missing file still yields a usable handle: found is 0 and lookups report nothing, so callers
// can apply their defaults without a special case.
TEST_F(su0inifi_fx, NoFileGivesEveryDefault)
{
    int found = -1;
    ini_ = su_inifile_init("tavro.ini", &found);
    EXPECT_EQ(found, 0);
    EXPECT_STREQ(su_inifile_filename(ini_), "tavro.ini");
    EXPECT_EQ(lng("General", "CacheSize"), "(none)");
    EXPECT_EQ(word("General", "CacheSize"), "(none)");
    su_inifile_done(ini_);
    ASSERT_EQ(setenv("TAVRODIR", "/nonexistent", 1), 0);
    ini_ = su_inifile_init("tavro.ini", &found);
    EXPECT_EQ(found, 0);
    // With TAVRODIR set, the reported name is the path in that directory even though nothing was
    // found there.
    EXPECT_STREQ(su_inifile_filename(ini_), "/nonexistent/tavro.ini");
    su_inifile_done(ini_);
    ini_ = su_inifile_initbuf("[a]\nb=1\n", 8, &found);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(lng("a", "b"), "(none)");
}

// The directories in TAVRODIR are tried from left to right, then the current directory. d1 stays
// empty, d2 and run each hold a tavro.ini, and the value of "where" tells which file was read.
TEST_F(su0inifi_fx, SearchOrder)
{
    std::string d1 = std::string(dir_) + "/d1";
    std::string d2 = std::string(dir_) + "/d2";
    std::string run = std::string(dir_) + "/run";
    ASSERT_EQ(mkdir(d1.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(d2.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
    ASSERT_EQ(chdir(run.c_str()), 0);
    write_file(d2 + "/tavro.ini", "[w]\nwhere = d2\n");
    write_file(run + "/tavro.ini", "[w]\nwhere = cwd\n");
    struct {
        const char* tavrodir;  // nullptr: unset
        std::string name;
        std::string where;
    } cases[] = {
        {"", run + "/tavro.ini", "cwd"},  // set below
        {nullptr, run + "/tavro.ini", "cwd"},
    };
    // cases[0] borrows this string's buffer through c_str(), so it must stay alive and unchanged
    // while the loop runs.
    std::string list = d1 + ":" + d2;
    cases[0].tavrodir = list.c_str();
    cases[0].name = d2 + "/tavro.ini";
    cases[0].where = "d2";
    for (const auto& c : cases) {
        if (c.tavrodir != nullptr) {
            ASSERT_EQ(setenv("TAVRODIR", c.tavrodir, 1), 0);
        } else {
            unsetenv("TAVRODIR");
        }
        int found = -1;
        ini_ = su_inifile_init("tavro.ini", &found);
        EXPECT_EQ(found, 1);
        // The name is the full path of the file that was opened, also when it came from the
        // current directory.
        EXPECT_EQ(su_inifile_filename(ini_), c.name);
        EXPECT_EQ(word("w", "where"), c.where);
        su_inifile_done(ini_);
        // Cleared so that an ASSERT leaving the test early does not make TearDown close the handle
        // twice.
        ini_ = nullptr;
    }
    // TAVRODIR without the file falls back to the current directory.
    ASSERT_EQ(setenv("TAVRODIR", d1.c_str(), 1), 0);
    int found = -1;
    ini_ = su_inifile_init("tavro.ini", &found);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(word("w", "where"), "cwd");
    su_inifile_done(ini_);
    ini_ = nullptr;
    // A relative name with a directory part.
    unsetenv("TAVRODIR");
    ASSERT_EQ(mkdir("sub", 0700), 0);
    // The path is relative to run, the current directory since the start of the test.
    write_file("sub/x.ini", "[w]\nwhere = bare\n");
    ini_ = su_inifile_init("sub/x.ini", &found);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(word("w", "where"), "bare");
    // A directory under the name is not a configuration file.
    su_inifile_done(ini_);
    ASSERT_EQ(mkdir("dir.ini", 0700), 0);
    ini_ = su_inifile_init("dir.ini", &found);
    EXPECT_EQ(found, 0);
}

// Edits the file in memory, saves it and opens it again, so the later checks can only pass on what
// reached the disk. Other lines, such as the two comments, must survive the edits.
TEST_F(su0inifi_fx, WritersRoundTrip)
{
    load("; head\n[A]\nx = 1\ny = 2\n; note\n[B]\nz = 3\n");
    std::string longval(200, 'L');
    // Section and key match without regard to case. The line keeps its place but takes the new
    // spelling, so the file later shows X=10.
    su_inifile_putstring(ini_, "a", "X", "10");       // replaces x's line
    su_inifile_putlong(ini_, "A", "w", -5);           // new key right after the header
    su_inifile_putdouble(ini_, "C", "d", 0.25);       // new section at the end
    su_inifile_putstring(ini_, "C", "long", longval.c_str());
    EXPECT_EQ(su_inifile_deletekey(ini_, "A", "y"), 1);
    // The second delete returns 0 because the key is already gone; deleting the section below
    // behaves the same way.
    EXPECT_EQ(su_inifile_deletekey(ini_, "A", "y"), 0);
    EXPECT_EQ(su_inifile_deletesection(ini_, "B"), 1);
    EXPECT_EQ(su_inifile_deletesection(ini_, "B"), 0);
    EXPECT_EQ(lng("A", "x"), "10");
    EXPECT_EQ(lng("A", "w"), "-5");
    char* k = su_inifile_nthkey(ini_, "A", 1);
    // w was added after x but comes first, since a new key goes directly under its header.
    EXPECT_STREQ(k, "w");
    SsMemFree(k);
    ASSERT_EQ(su_inifile_save(ini_), 1);
    su_inifile_done(ini_);
    ini_ = nullptr;

    int found = -1;
    ini_ = su_inifile_init("tavro.ini", &found);
    ASSERT_EQ(found, 1);
    EXPECT_EQ(lng("A", "x"), "10");
    EXPECT_EQ(lng("A", "w"), "-5");
    EXPECT_EQ(lng("A", "y"), "(none)");
    EXPECT_EQ(lng("B", "z"), "(none)");
    double d = 0;
    EXPECT_EQ(su_inifile_getdouble(ini_, "C", "d", &d), 1);
    EXPECT_EQ(d, 0.25);
    EXPECT_EQ(word("C", "long"), longval);  // written in continued pieces
    FILE* f = std::fopen("tavro.ini", "r");
    ASSERT_NE(f, nullptr);
    // Well above the 81 characters allowed, so an overlong line would show its excess in longest
    // instead of being split unnoticed.
    char line[256];
    std::size_t longest = 0;
    std::string text;
    while (std::fgets(line, sizeof(line), f) != nullptr) {
        longest = std::max(longest, std::strlen(line));
        text += line;
    }
    std::fclose(f);
    EXPECT_LE(longest, 81u);  // 79 characters, the backslash and the line end
    // The first 37 characters cover everything up to "long=". Section B is gone, its neighbour's
    // comment stays, and long precedes d because it was added later and went directly under the
    // header.
    EXPECT_EQ(text.substr(0, 37), "; head\n[A]\nw=-5\nX=10\n; note\n[C]\nlong=") << text;
    // The directory does not exist, so the save fails and returns 0.
    EXPECT_EQ(su_inifile_saveas(ini_, "nodir/tavro.ini"), 0);
    su_inifile_done(ini_);
    ini_ = su_inifile_initbuf("", 0, &found);
    EXPECT_EQ(su_inifile_saveas(ini_, "mem.ini"), 0);
}

}  // namespace

}  // namespace su0inifi_test
