// Tests of ssenv: environment and platform names.
#include "services/ssenv.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "ssdebug_scratch.h"

namespace ssenv_test {

namespace {

TEST(ssenv, names_of_environments) {
    EXPECT_STREQ(SsEnvOsName(), "Linux ix86");
    // An unknown os replaces the whole name, while an unknown cpu only changes its part: cpu 99
    // with os 11 still gives "Linux Unknown". For os 5 the version picks the bit width, and 0
    // leaves it out.
    struct {
        int cpu, os, version;
        const char* name;
    } cases[] = {
        {6, 12, 0, "Solaris SPARC"},
        {1, 5, 2, "OS/2 32 bit"},
        {1, 5, 1, "OS/2 16 bit"},
        {1, 5, 0, "OS/2"},
        {4, 8, 4, "AIX 4.x"},
        {1, 10, 3, "Novell NetWare 3.x"},
        {1, 8, 0, "AIX"},
        {1, 4, 0, "Windows NT ix86"},
        {3, 7, 0, "Digital UNIX Alpha AXP"},
        {1, 3, 9, "Windows 95"},
        {1, 40, 0, "Unknown environment"},
        {1, 0, 0, "Unknown environment"},
        {99, 11, 0, "Linux Unknown"},
    };
    for (const auto& c : cases) {
        char buf[64];
        EXPECT_STREQ(SsEnvNameOf(c.cpu, c.os, c.version, buf, sizeof(buf)), c.name) << c.os;
    }
    // Six bytes hold five characters and the terminating zero, so "Solaris SPARC" is cut to
    // "Solar".
    char tiny[6];
    EXPECT_STREQ(SsEnvNameOf(6, 12, 0, tiny, sizeof(tiny)), "Solar");
    EXPECT_STREQ(SsEnvCpuName(8), "CLIPPER");
    EXPECT_STREQ(SsEnvCpuName(9), "Unknown");
    EXPECT_STREQ(SsEnvOsKindName(17), "Windows CE");
    EXPECT_STREQ(SsEnvOsKindName(18), "Unknown");
}

TEST(ssenv, platform_table) {
    char buf[4];
    EXPECT_STREQ(SsEnvPlatformCode(buf), "lux");
    EXPECT_STREQ(SsEnvPlatform(), "lux");
    EXPECT_STREQ(SsEnvCodeName(12), "w32");
    EXPECT_STREQ(SsEnvCodeName(120), "dix");
    // Names do not map back one to one: code 12 is named "w32", yet looking up "W32" gives 11.
    EXPECT_EQ(SsEnvCodeByName("W32"), 11);
    EXPECT_EQ(SsEnvCodeByName("nnw"), 30);
    EXPECT_EQ(SsEnvCodeByName("LUX"), 100);
}

using ssenv_death = ssdebug_scratch;

TEST_F(ssenv_death, unknown_platform_is_an_assertion) {
    // Death tests match only stderr, so descriptor 1 is pointed at it. Flushing first keeps text
    // already buffered for stdout out of the matched output.
    auto to_console = [] {
        std::fflush(stdout);
        dup2(2, 1);  // the report goes to the console
    };
    // The statement runs in a child process, so the redirection and the exit leave the test runner
    // untouched.
    EXPECT_EXIT(
        {
            to_console();
            SsEnvCodeName(7);
        },
        ::testing::ExitedWithCode(3), "Assertion failure: file ssenv\\.cpp");
    EXPECT_EXIT(
        {
            to_console();
            SsEnvCodeByName("xyz");
        },
        ::testing::ExitedWithCode(3), "Assertion failure: file ssenv\\.cpp");
}

}  // namespace

}  // namespace ssenv_test
