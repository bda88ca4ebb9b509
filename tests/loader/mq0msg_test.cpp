// Tests of mq0msg: level prefixes, console and loader-log output, and the
// fatal end of a run (status 3, log closed).
#include "loader/mq0msg.h"

#include <gtest/gtest.h>

#include "tav_testutil.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "loader/mq0main.h"
#include "mq_scratch.h"
#include "services/ssdebug.h"

namespace mq0msg_test {

namespace {

using tav_test::read_file;

// A load record as a run starts.
mq_load_t fresh_load() {
    mq_load_t ld;
    mq_load_init(&ld);
    return ld;
}

// The member order matters: path is built from scratch.path(), so scratch has to stay declared
// before it. When no folder could be made, path would be just "/load.log", and the assertion in
// SetUp ends the test before its body can open that.
class mq0msg_log : public ::testing::Test {
protected:
    mq_test::scratch_dir scratch;
    std::string path = scratch.path() + "/load.log";
    mq_load_t ld = fresh_load();
    void SetUp() override { ASSERT_FALSE(scratch.path().empty()); }
    // Runs before the members are destroyed, so a log that is still open is closed before scratch
    // removes its folder, even when an ASSERT ended the body early.
    void TearDown() override { mq_log_close(&ld); }
};

TEST(mq0msg, prefixes_of_the_levels) {
    EXPECT_STREQ(mq_message_prefix(MQ_MSG_INFO), "");
    EXPECT_STREQ(mq_message_prefix(MQ_MSG_WARNING), "TAVRO Marquill warning: ");
    EXPECT_STREQ(mq_message_prefix(MQ_MSG_ERROR), "TAVRO Marquill error: ");
    EXPECT_STREQ(mq_message_prefix(MQ_MSG_FATAL), "TAVRO Marquill fatal error: ");
}

TEST(mq0msg, console_output_without_a_log) {
    mq_load_t ld = fresh_load();
    ASSERT_EQ(ld.log, nullptr);
    testing::internal::CaptureStdout();
    mq_message(&ld, MQ_MSG_INFO, "Load completed succesfully, %lu rows loaded.\n", 7ul);
    mq_message(&ld, MQ_MSG_WARNING, "w\n");
    // A '%' inside an argument is printed, never taken for a conversion.
    mq_message(&ld, MQ_MSG_ERROR, "Insert failed, row %ld: %s (%d)\n", 3l, "100% %s %n", 109);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Load completed succesfully, 7 rows loaded.\n"
              "TAVRO Marquill warning: w\n"
              "TAVRO Marquill error: Insert failed, row 3: 100% %s %n (109)\n");
}

TEST(mq0msg, long_messages_are_printed_whole) {
    mq_load_t ld = fresh_load();
    // With 5000 characters, a formatting buffer of 4096 bytes would cut the name and lose the
    // closing quote and newline, which the exact comparison below would show.
    std::string name(5000, 'n');
    testing::internal::CaptureStdout();
    mq_message(&ld, MQ_MSG_ERROR, "Column '%s' x\n", name.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "TAVRO Marquill error: Column '" + name + "' x\n");
}

TEST_F(mq0msg_log, messages_also_reach_the_open_log) {
    ld.log = std::fopen(path.c_str(), "w");
    ASSERT_NE(ld.log, nullptr);
    testing::internal::CaptureStdout();
    mq_message(&ld, MQ_MSG_INFO, "%s\n", "info");
    mq_message(&ld, MQ_MSG_ERROR, "Insert failed, row %ld: %s (%d)\n", 1l, "Operation failed", 100);
    std::string out = testing::internal::GetCapturedStdout();
    // Flushed after every message: readable while the log is still open.
    EXPECT_EQ(read_file(path), "info\nTAVRO Marquill error: Insert failed, row 1: Operation failed (100)\n");
    EXPECT_EQ(out, read_file(path));
    mq_log_close(&ld);
    // The null pointer is what lets mq_log_close be called again, here and in TearDown.
    EXPECT_EQ(ld.log, nullptr);
    mq_log_close(&ld);  // closing twice is harmless
}

TEST_F(mq0msg_log, fatal_message_closes_the_log_and_ends_with_status_3) {
    // The block runs in a child process, so its assignment to ld.log never reaches the parent,
    // whose ld.log stays null. The folder survives the child's exit because scratch belongs to the
    // parent. EXPECT_EXIT matches the child's standard error as a regular expression, hence the
    // escaped dot.
    EXPECT_EXIT(
        {
            SsDbgSetOptions("/STDERR");
            ld.log = std::fopen(path.c_str(), "w");
            mq_message(&ld, MQ_MSG_FATAL, "Unable to open input file '%s'\n", "data.dat");
        },
        testing::ExitedWithCode(3), "TAVRO Marquill fatal error: Unable to open input file 'data\\.dat'");
    EXPECT_EQ(read_file(path), "TAVRO Marquill fatal error: Unable to open input file 'data.dat'\n");
}

// The run the exit callback reports on.
const mq_load_t* exit_run = nullptr;

// An exit callback takes no argument, so the record comes through exit_run. It prints on standard
// error because EXPECT_EXIT does not look at standard output.
void exit_callback() {
    std::fprintf(stderr, "exit callback ran, connection %s\n", exit_run->opt.con == nullptr ? "none" : "kept");
}

TEST(mq0msg_fatal, runs_the_exit_callbacks_without_a_connection) {
    // The record is a local of the block, yet exit_run stays valid in the callback: the process
    // ends inside mq_message, without unwinding this frame.
    EXPECT_EXIT(
        {
            mq_load_t ld = fresh_load();
            exit_run = &ld;
            SsDbgAddExitFunc(exit_callback);
            mq_message(&ld, MQ_MSG_FATAL, "Maximum error count %lu reached.\n", 3ul);
        },
        testing::ExitedWithCode(3), "exit callback ran, connection none");
}

}  // namespace

}  // namespace mq0msg_test
