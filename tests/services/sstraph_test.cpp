// Tests of sstraph: frames, codes delivered to frames, passing a code on to
// the frame below, and the cooperation with protected calls.
#include "services/sstraph.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "services/ssdebug.h"
#include "ssdebug_scratch.h"

namespace sstraph_test {

namespace {

TEST(sstraph, frames_push_pop_and_normal_return) {
    int slot = -1;
    EXPECT_EQ(SsTrapDepth(0), 0);
    // Push writes the index of the new frame into slot, counting from 0, so the first frame gives
    // slot 0 and depth 1.
    SsTrapPush(&slot);
    EXPECT_EQ(slot, 0);
    EXPECT_EQ(SsTrapDepth(0), 1);
    SsTrapPop(slot);
    EXPECT_EQ(SsTrapDepth(0), 0);
    int ran = 0;
    EXPECT_EQ(SsTrapRun(&slot, [&] { ran = 1; }), 0);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(SsTrapDepth(0), 1);  // the caller pops
    SsTrapPop(slot);
}

TEST(sstraph, raise_passes_a_code_to_the_frame_below) {
    int outer_slot = -1;
    bool after_raise = false;
    int inner_code = -1;
    int code = SsTrapRun(&outer_slot, [&] {
        int slot = -1;
        // This run leaves its frame on the stack, so slot becomes 1 above the outer frame 0 and
        // the depth is 2. The raise names slot 1 and is therefore delivered to frame 0: the outer
        // run returns the code, and the inner frame is gone without a pop.
        inner_code = SsTrapRun(&slot, [] {});
        EXPECT_EQ(SsTrapDepth(0), 2);
        // Not a floating-point code: pass it on.
        SsTrapRaise(SS_TRAP_SEGV, slot);
        after_raise = true;
    });
    EXPECT_EQ(inner_code, 0);
    EXPECT_EQ(code, SS_TRAP_SEGV);
    EXPECT_FALSE(after_raise);
    EXPECT_EQ(SsTrapDepth(0), 1);
    SsTrapPop(outer_slot);
    EXPECT_EQ(SsTrapDepth(0), 0);
}

using sstraph_dir = ssdebug_scratch;

TEST_F(sstraph_dir, fatal_exit_through_frames_unwinds_them) {
    int result = SsDbgCatch([] {
        int slot;
        SsTrapRun(&slot, [] {
            int s2;
            // The innermost SsDbgCatch has returned before ss_error runs, so the exit must reach
            // the outermost catch, across two frames that nobody pops.
            SsTrapRun(&s2, [] { SsDbgCatch([] {}); ss_error; });
        });
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(SsTrapDepth(0), 0);
}

TEST(sstraph, codes_and_signals) {
    struct {
        // A sig of -1 marks a code without a signal. Codes 10 and 23 both give SIGFPE, while 9 and
        // 24 on either side give none.
        int code, sig;
    } cases[] = {
        {1, SIGABRT}, {2, SIGILL}, {3, SIGINT}, {5, SIGSEGV}, {6, SIGTERM}, {7, SIGUSR1},
        {8, SIGUSR2}, {10, SIGFPE}, {23, SIGFPE}, {4, -1}, {9, -1}, {24, -1}, {0, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(ss_trap_tosignal(c.code), c.sig) << c.code;
    EXPECT_EQ(ss_trap_install(4, SIG_DFL), -1);
}

using sstraph_death = ssdebug_scratch;

TEST_F(sstraph_death, raise_without_frame_below_is_an_assertion) {
    EXPECT_EXIT(
        {
            std::fflush(stdout);
            dup2(2, 1);  // the report goes to the console
            int slot;
            SsTrapPush(&slot);
            SsTrapRaise(SS_TRAP_FPE, slot);
        },
        ::testing::ExitedWithCode(3), "Assertion failure: file sstraph\\.cpp");
    EXPECT_EXIT(
        {
            std::fflush(stdout);
            dup2(2, 1);
            SsTrapRaise(SS_TRAP_FPE, 1);
        },
        ::testing::ExitedWithCode(3), "Assertion failure: file sstraph\\.cpp");
}

}  // namespace

}  // namespace sstraph_test
