// A test fixture that runs each test in its own scratch directory under
// /tmp, for tests whose code writes taverror.out, trace logs or other files
// into the working directory (death tests' children inherit it).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "tav_testutil.h"

class ssdebug_scratch : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tav_scratch_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
        old_cwd_ = cwd;
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    void TearDown() override {
        ASSERT_EQ(chdir(old_cwd_.c_str()), 0);
        ASSERT_EQ(tav_test::remove_tree(dir_), 0);
    }
    std::string dir_;
    std::string old_cwd_;
};
