// Tests of path split, join and directory-list search.
#include <gtest/gtest.h>

#include "services/ssfnsplt.h"
#include "services/ssmem.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tav_testutil.h"

namespace ssfnsplt_test {

namespace {

// A result needs strlen(dir) + strlen(file) + 2 bytes: one for a separator and one for the
// terminator. "ab" with "cd" therefore succeeds at size 6 and fails at 5.
TEST(ssfnsplt, MakePath)
{
    struct {
        const char* dir;
        const char* file;
        std::size_t size;
        int ok;
        const char* out;
    } cases[] = {
        {"a/", "b", 16, 1, "a/b"},
        {"/x", "y", 16, 1, "/x/y"},
        {"", "b", 16, 1, "b"},
        {"/", "etc", 16, 1, "/etc"},
        {"ab", "cd", 6, 1, "ab/cd"},   // 2 + 2 + 2 = 6 fits
        {"ab", "cd", 5, 0, nullptr},
        {"ab/", "cd", 6, 0, nullptr},  // the rule counts the separator place even when dir has one
        {"ab/", "cd", 7, 1, "ab/cd"},
    };
    for (const auto& c : cases) {
        char out[16];
        EXPECT_EQ(SsFnMakePath(c.dir, c.file, out, c.size), c.ok) << c.dir << " " << c.file;
        // The rows expected to fail hold a null text, and what a failed call leaves in the buffer
        // is not pinned down here.
        if (c.ok) {
            EXPECT_STREQ(out, c.out);
        }
    }
}

// Each row is split in two ways and then joined again, so the three functions are checked against
// one another on the same path.
TEST(ssfnsplt, SplitPathAndExt)
{
    struct {
        const char* path;
        const char* dir;
        const char* file;
        const char* base;
        const char* ext;
    } cases[] = {
        {"/a/b/c.ini", "/a/b/", "c.ini", "c", "ini"},
        {"c.ini", "", "c.ini", "c", "ini"},
        {"/x/arch.tar.gz", "/x/", "arch.tar.gz", "arch", "tar.gz"},  // cut at the first '.'
        {"dir.d/file", "dir.d/", "file", "file", ""},
        {"/", "/", "", "", ""},
        {"", "", "", "", ""},
    };
    for (const auto& c : cases) {
        char dir[32], file[32], base[32], ext[32];
        ASSERT_EQ(SsFnSplitPath(c.path, dir, sizeof(dir), file, sizeof(file)), 1) << c.path;
        EXPECT_STREQ(dir, c.dir);
        EXPECT_STREQ(file, c.file);
        ASSERT_EQ(SsFnSplitExt(c.path, dir, sizeof(dir), base, sizeof(base), ext, sizeof(ext)), 1);
        EXPECT_STREQ(dir, c.dir);
        EXPECT_STREQ(base, c.base);
        EXPECT_STREQ(ext, c.ext);
        char made[64];
        ASSERT_EQ(SsFnMakeExt(c.dir, c.base, c.ext, made, sizeof(made)), 1);
        // The rebuilt path is compared when the file name is non-empty and has at most one dot. A
        // name without a dot passes this filter because strchr and strrchr both return null, so
        // "dir.d/file" also shows that an empty extension adds no trailing dot.
        if (c.file[0] != '\0' && std::strchr(c.file, '.') == std::strrchr(c.file, '.')) {
            EXPECT_STREQ(made, c.path);
        }
    }
    // Six bytes hold five characters and the terminator. "/abcd/" has six characters and fails as
    // a directory, "/abc/" and "efghi" have five each and fit exactly, and "efghij" fails as a
    // file name.
    char dir[6], file[6];
    // Parts with their terminators must fit.
    EXPECT_EQ(SsFnSplitPath("/abcd/e", dir, 6, file, 6), 0);
    EXPECT_EQ(SsFnSplitPath("/abc/efghi", dir, 6, file, 6), 1);
    EXPECT_EQ(SsFnSplitPath("/abc/efghij", dir, 6, file, 6), 0);
    char out[8];
    // "abc.ini" is seven characters, so eight bytes are just enough and seven are refused.
    EXPECT_EQ(SsFnMakeExt("", "abc", "ini", out, 8), 1);
    EXPECT_STREQ(out, "abc.ini");
    EXPECT_EQ(SsFnMakeExt("", "abc", "ini", out, 7), 0);
}

TEST(ssfnsplt, CopyTrimAndCharSet)
{
    // The ':' stands at index 7, so the range from s to s + 7 covers the blanks, the inner text
    // and the tab but excludes the colon. The end pointer is exclusive.
    const char* s = "  a b \t:x";
    char out[8];
    EXPECT_EQ(SsFnCopyTrim(s, s + 7, out, sizeof(out)), 1);
    EXPECT_STREQ(out, "a b");
    // A range of nothing but blanks is a success with an empty text, not a failure.
    EXPECT_EQ(SsFnCopyTrim(s, s + 2, out, sizeof(out)), 1);
    EXPECT_STREQ(out, "");
    // The limit applies to the trimmed text: "a b" needs four bytes with its terminator, so three
    // are too few.
    EXPECT_EQ(SsFnCopyTrim(s, s + 7, out, 3), 0);
    // One entry per possible byte value.
    char table[256];
    SsFnCharSet(table, ":;");
    EXPECT_EQ(*SsFnSkipTo(s, table), ':');
    // Without a member of the set in the text, the scan stops at the terminator, so the result can
    // be dereferenced without a null check.
    EXPECT_EQ(*SsFnSkipTo("abc", table), '\0');
}

// Runs each test inside a fresh temporary directory that is also the working directory, because an
// empty list entry makes the search try the bare name relative to it.
class ssfnsplt_search : public ::testing::Test {
protected:
    char dir_[64];
    char old_[1024];
    std::string d1_, d2_;

    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so the template has to sit in a writable
        // array.
        std::strcpy(dir_, "/tmp/ssfnsplt_testXXXXXX");
        ASSERT_NE(mkdtemp(dir_), nullptr);
        ASSERT_NE(getcwd(old_, sizeof(old_)), nullptr);
        ASSERT_EQ(chdir(dir_), 0);
        // These paths are absolute, so list entries built from them do not depend on the working
        // directory.
        d1_ = std::string(dir_) + "/d1";
        d2_ = std::string(dir_) + "/d2";
        ASSERT_EQ(mkdir(d1_.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(d2_.c_str(), 0700), 0);
    }
    void TearDown() override
    {
        // Leave the temporary directory before its tree is removed; later tests then start from
        // the original directory.
        ASSERT_EQ(chdir(old_), 0);
        ASSERT_EQ(tav_test::remove_tree(dir_), 0);
    }
    static void touch(const std::string& p)
    {
        FILE* f = std::fopen(p.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    // Turns the search result into a string so that tests can compare it directly, with "(none)"
    // standing for a null result. The text is copied before SsMemFree releases the returned block.
    static std::string search(const char* name, const std::string& list)
    {
        char* r = SsFnSearchPath(name, list.c_str());
        std::string s = r != nullptr ? r : "(none)";
        SsMemFree(r);
        return s;
    }
};

TEST_F(ssfnsplt_search, OrderOfTheList)
{
    // Three entries: d1, a blank one, and d2 with blanks around it that must be trimmed off. The
    // files are created from the last entry to the first, so every new file has to win over those
    // found before.
    std::string list = d1_ + ": :  " + d2_ + "  ";
    EXPECT_EQ(search("name", list), "(none)");
    touch(d2_ + "/name");
    EXPECT_EQ(search("name", list), d2_ + "/name");
    touch("name");  // the empty entry: the bare name, before d2
    EXPECT_EQ(search("name", list), "name");
    touch(d1_ + "/name");
    EXPECT_EQ(search("name", list), d1_ + "/name");
    // A directory under the name is no candidate.
    ASSERT_EQ(mkdir((d1_ + "/dirname").c_str(), 0700), 0);
    EXPECT_EQ(search("dirname", list), "(none)");
}

TEST_F(ssfnsplt_search, EmptyEntriesCountOnce)
{
    touch("bare");
    EXPECT_EQ(search("bare", ""), "bare");
    EXPECT_EQ(search("bare", "::"), "bare");
    // The file "bare" exists in the working directory, but this list has no empty entry, so the
    // bare name is not tried.
    EXPECT_EQ(search("bare", d1_), "(none)");
    EXPECT_EQ(search("bare", ":"), "bare");
    // The second empty entry adds no candidate: with "bare" gone nothing is
    // found and nothing is tried twice (observable only as no result).
    ASSERT_EQ(unlink("bare"), 0);
    EXPECT_EQ(search("bare", " : " + d1_ + " : "), "(none)");
    touch(d1_ + "/bare");
    EXPECT_EQ(search("bare", " : " + d1_ + " : "), d1_ + "/bare");
    EXPECT_EQ(SsFnNoPath(), nullptr);
}

}  // namespace

}  // namespace ssfnsplt_test
