// Tests of the byte streams: transfer result codes, reach and release,
// done and abort (falling back to done), and unsupported operations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "services/su0bstre.h"

#include "ssdebug_scratch.h"
#include "tav_testutil.h"

namespace su0bstre_test {

namespace {

// A stream over a fixed text, moving at most `chunk` bytes per transfer.
struct Source {
    std::string data;
    // Both src_read and src_release move this position, so reading and reaching share one view of
    // what is left.
    std::size_t pos = 0;
    std::size_t chunk = 10;
    int done_calls = 0;
    int abort_calls = 0;
    // Counts released bytes alone, unlike pos, which also advances on reads.
    std::size_t released = 0;
    // The sink collects its bytes here and leaves data and pos untouched, so one Source can serve
    // writing and reaching in the same test.
    std::string written;
};

std::size_t src_read(void* ctx, char* buf, std::size_t size) {
    Source* s = static_cast<Source*>(ctx);
    // The smallest of the request, the chunk and the remainder wins. At the end of the text, or
    // for a request of 0, this returns 0, which the stream reports as its end code.
    std::size_t n = std::min({size, s->chunk, s->data.size() - s->pos});
    std::memcpy(buf, s->data.data() + s->pos, n);
    s->pos += n;
    return n;
}
std::size_t sink_write(void* ctx, char* buf, std::size_t size) {
    Source* s = static_cast<Source*>(ctx);
    // A short count is a normal result here: 6 bytes offered with a chunk of 4 store 4, and the
    // caller has to offer the rest again.
    std::size_t n = std::min(size, s->chunk);
    s->written.append(buf, n);
    return n;
}
char* src_reach(void* ctx, std::size_t* p_size) {
    Source* s = static_cast<Source*>(ctx);
    *p_size = s->data.size() - s->pos;
    // Hands out a pointer into the text without copying or moving pos. Until src_release is
    // called, a second reach gives the same bytes.
    return s->data.data() + s->pos;
}
void src_release(void* ctx, std::size_t count) {
    Source* s = static_cast<Source*>(ctx);
    s->pos += count;
    s->released += count;
}
void src_done(void* ctx) { static_cast<Source*>(ctx)->done_calls++; }
void src_abort(void* ctx) { static_cast<Source*>(ctx)->abort_calls++; }

TEST(su0bstre, ReadCodesTable) {
    struct Case {
        std::string data;
        std::size_t chunk;
        std::size_t ask;
        int rc;
        std::size_t count;
    };
    const Case cases[] = {
        {"", 10, 16, SU_BSTREAM_RC_END, 0},
        {"0123456789abcdef", 10, 16, SU_BSTREAM_RC_SUCC, 10},
        {"0123456789abcdef", 10, 4, SU_BSTREAM_RC_SUCC, 4},
        {"xyz", 10, 16, SU_BSTREAM_RC_SUCC, 3},
        {"xyz", 10, 0, SU_BSTREAM_RC_END, 0},
    };
    for (const Case& c : cases) {
        Source s;
        s.data = c.data;
        s.chunk = c.chunk;
        su_bstream_t* bs = su_bstream_initread(src_read, nullptr, nullptr, src_done, nullptr, &s);
        char buf[32];
        // The odd starting value shows whether the read stores a count even when it transfers
        // nothing.
        std::size_t count = 999;
        EXPECT_EQ(su_bstream_read(bs, buf, c.ask, &count), c.rc) << c.data << " " << c.ask;
        EXPECT_EQ(count, c.count);
        su_bstream_done(bs);
    }
}

TEST(su0bstre, ReadToEnd) {
    Source s;
    s.data = std::string(25, 'q');
    su_bstream_t* bs = su_bstream_initread(src_read, nullptr, nullptr, src_done, src_abort, &s);
    EXPECT_EQ(bs->bs_mode, 1);
    EXPECT_EQ(su_bstream_getctx(bs), &s);
    char buf[64];
    std::size_t count, total = 0;
    int rounds = 0;
    // The 25 bytes arrive as 10, 10 and 5, which makes three successful rounds although buf has
    // room for all of them. The fourth transfer moves nothing, ends the loop and sets count to 0.
    while (su_bstream_read(bs, buf, sizeof(buf), &count) == SU_BSTREAM_RC_SUCC) {
        total += count;
        rounds++;
    }
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(total, 25u);
    EXPECT_EQ(rounds, 3);
    su_bstream_done(bs);
    EXPECT_EQ(s.done_calls, 1);
    EXPECT_EQ(s.abort_calls, 0);
}

TEST(su0bstre, WriteAndReachRelease) {
    Source s;
    s.data = "abcdef";
    s.chunk = 4;
    su_bstream_t* bs = su_bstream_initwrite(sink_write, src_reach, src_release, src_done, src_abort, &s);
    EXPECT_EQ(bs->bs_mode, 0);
    std::size_t count = 0;
    EXPECT_EQ(su_bstream_write(bs, "123456", 6, &count), SU_BSTREAM_RC_SUCC);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(s.written, "1234");
    std::size_t avail = 0;
    // The write and read variants of reach both end in src_reach here. Releasing 2 of the 6 bytes
    // moves pos, so the next reach starts at 'c' with 4 left, and the two releases add up to 6.
    char* p = su_bstream_reachwrite(bs, &avail);
    EXPECT_EQ(avail, 6u);
    EXPECT_EQ(*p, 'a');
    su_bstream_releasewrite(bs, 2);
    p = su_bstream_reachread(bs, &avail);
    EXPECT_EQ(avail, 4u);
    EXPECT_EQ(*p, 'c');
    su_bstream_releaseread(bs, 4);
    EXPECT_EQ(s.released, 6u);
    // With an abort function present, abort calls it and leaves the done function alone.
    su_bstream_abort(bs);
    EXPECT_EQ(s.abort_calls, 1);
    EXPECT_EQ(s.done_calls, 0);
}

TEST(su0bstre, AbortWithoutAbortFunctionCallsDone) {
    Source s;
    // The last argument is the mode, 1 for a reading stream as su_bstream_initread sets it, and
    // the null before the context is the absent abort function.
    su_bstream_t* bs = su_bstream_init(src_read, nullptr, nullptr, src_done, nullptr, &s, 1);
    su_bstream_abort(bs);
    EXPECT_EQ(s.done_calls, 1);
    EXPECT_EQ(s.abort_calls, 0);
}

su_bstream_t* g_dying_stream = nullptr;

using tav_test::death_setup;

using su0bstre_death = ssdebug_scratch;

TEST_F(su0bstre_death, UnsupportedOperationIsAssertion) {
    EXPECT_EXIT(
        {
            death_setup();
            su_bstream_unsupported();
        },
        ::testing::ExitedWithCode(3), "Assertion failure: file su0bstre\\.cpp");
    Source s;
    // This stream has no reach function, so reaching on it must end in the same assertion as the
    // direct call above. The stream is created inside the statement, which runs in the child
    // process, so the parent has nothing to close.
    EXPECT_EXIT(
        {
            death_setup();
            // Kept reachable so that the leak checker ignores it at exit.
            g_dying_stream = su_bstream_initread(src_read, nullptr, nullptr, src_done, nullptr, &s);
            std::size_t n;
            su_bstream_reachread(g_dying_stream, &n);
        },
        ::testing::ExitedWithCode(3), "Assertion failure: file su0bstre\\.cpp");
}

}  // namespace

}  // namespace su0bstre_test
