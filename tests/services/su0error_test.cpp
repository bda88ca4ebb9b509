// Tests of su0error: error objects, the return-code assertion and the fatal
// system error exits.
#include "services/su0error.h"

#include <gtest/gtest.h>

#include "tav_testutil.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "services/ssmem.h"

#include "ssdebug_scratch.h"

namespace su0error_test {

namespace {

using tav_test::read_file;

using tav_test::death_setup;

// A regular expression matching exactly the whole_re text.
std::string whole_re(const std::string& text) {
    // Death tests accept a match anywhere in the output, so the anchors are needed to catch extra
    // text before or after. Characters with a meaning in regular expressions get a backslash;
    // otherwise the dot in "aborted." would match any character.
    std::string re = "^";
    for (char c : text) {
        if (std::strchr("\\^$.|?*+()[]{}", c) != nullptr) re += '\\';
        re += c;
    }
    return re + "$";
}

TEST(su0error, objects_carry_code_and_text) {
    su_err_init(nullptr, 11000);  // no out-parameter: nothing is made
    su_err_t* err = nullptr;
    su_err_init(&err, 11010);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(su_err_geterrcode(err), 11010);
    EXPECT_STREQ(su_err_geterrstr(err), "TAVRO Utility Error 11010: Too long file name");
    int code = 0;
    char* text = nullptr;
    // The text handed out is a separate copy that the caller releases with SsMemFree, while
    // su_err_geterrstr points at the text in the object.
    su_err_getcodetext(err, &code, &text);
    EXPECT_EQ(code, 11010);
    EXPECT_STREQ(text, su_err_geterrstr(err));
    EXPECT_NE(text, su_err_geterrstr(err));
    SsMemFree(text);
    // Either output may be left out by passing null.
    su_err_getcodetext(err, nullptr, nullptr);
    su_err_t* copy = nullptr;
    su_err_copy(&copy, err);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->code, 11010);
    EXPECT_STREQ(copy->text, err->text);
    su_err_copy(&copy, nullptr);  // nothing for an absent error
    su_err_done(copy);
    su_err_done(err);
    su_err_done(nullptr);
    // The percent sign shows that the text is stored as it is and not used as a format.
    su_err_inittext(&err, 13001, "own 100% text");
    EXPECT_STREQ(err->text, "own 100% text");
    su_err_done(err);
    // An unknown code still makes an object, with a text that names the number.
    su_err_init(&err, 4711);
    EXPECT_STREQ(err->text, "TAVRO Internal Error: Unknown error code 4711");
    su_err_done(err);
}

using su0error_death = ssdebug_scratch;

TEST_F(su0error_death, fatal_error_prints_message_and_exits_3) {
    EXPECT_EXIT(
        {
            death_setup();
            su_fatal_error("%s", "abc");
        },
        ::testing::ExitedWithCode(3), whole_re("Fatal system error, program aborted.\nMessage: abc\n"));
    // The exit happens in a child process, so the parent checks the log through the file the child
    // left behind.
    EXPECT_NE(read_file("taverror.out").find("Fatal system error, program aborted.\nMessage: abc\n"),
              std::string::npos);
}

TEST_F(su0error_death, fatal_error_text_is_bounded) {
    // The heading up to the end of "Message: " is 46 characters long. With the limit of 511 and
    // the closing newline, 511 - 46 - 1 = 464 of the 1000 letters remain.
    std::string big(1000, 'q');
    EXPECT_EXIT(
        {
            death_setup();
            su_fatal_error("%s", big.c_str());
        },
        // 511 characters in all, the last one the newline.
        ::testing::ExitedWithCode(3), whole_re("Fatal system error, program aborted.\nMessage: " +
                                            std::string(511 - 46 - 1, 'q') + "\n"));
}

TEST_F(su0error_death, fatal_code_shows_display_text) {
    EXPECT_EXIT(
        {
            death_setup();
            su_fatal_code(11002);
        },
        ::testing::ExitedWithCode(3), whole_re("TAVRO Utility Fatal Error 11002: File write failed, disk full"));
}

TEST_F(su0error_death, assertrc_reports_code_and_name) {
    EXPECT_EXIT(
        {
            death_setup();
            su_err_assertrc("tab0relh.c", 88, "rc == 0", 11007);
        },
        ::testing::ExitedWithCode(3),
        "Assertion failure: file tab0relh\\.c, line 88\nCode: 11007 \\(SU_ERR_FILE_LOCK_FAILURE\\)\nVersion: ");
    // The failed condition itself is not part of the report.
    EXPECT_EQ(read_file("taverror.out").find("rc == 0"), std::string::npos);
    // This is a plain search, so the brackets stand without the backslashes that the pattern above
    // needs.
    EXPECT_NE(read_file("taverror.out").find("Code: 11007 (SU_ERR_FILE_LOCK_FAILURE)\n"), std::string::npos);
}

TEST_F(su0error_death, fatal_error_inside_protected_call_returns) {
    testing::internal::CaptureStdout();
    // Runs in the test process itself, unlike the exits above: the fatal error must come back as
    // result 0 instead of ending the program. The message still goes to the file, but not to
    // standard output.
    int ok = SsDbgCatch([] { su_fatal_error("inside %d", 1); });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(ok, 0);
    EXPECT_NE(read_file("taverror.out").find("Message: inside 1\n"), std::string::npos);
}

}  // namespace

}  // namespace su0error_test
