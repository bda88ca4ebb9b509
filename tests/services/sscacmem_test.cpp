// Tests of the fixed-size buffer pool and its budget of takes.
#include "services/sscacmem.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "services/ssqmem.h"

#include "ssdebug_scratch.h"
#include "tav_testutil.h"

namespace sscacmem_test {

namespace {

using tav_test::death_setup;

}  // namespace

TEST(sscacmem, buffers_of_the_pool_size) {
    SsCacMemT* pool = SsCacMemInit(8192, 3);
    void* a = SsCacMemAlloc(pool);
    void* b = SsCacMemAlloc(pool);
    EXPECT_NE(a, b);
    std::memset(a, 1, 8192);
    std::memset(b, 2, 8192);
    EXPECT_EQ(SsQmemBlockSlot(a), 31);
    SsCacMemFree(pool, a);
    SsCacMemFree(pool, b);
    SsCacMemDone(pool);
}

// A region reads as zero wherever it is first touched (no page of it was
// cleared by hand), takes writes to its last byte, and a region of nothing
// is none.  The sizes: below a huge page, and several of them, uneven.
TEST(sscacmem, region_zero_where_first_touched) {
    for (std::size_t bytes : {std::size_t(8192) * 3, (std::size_t(5) << 20) + 8192}) {
        unsigned char* r = static_cast<unsigned char*>(SsCacMemRegionAlloc(bytes));
        ASSERT_NE(r, nullptr) << bytes;
        for (std::size_t at : {std::size_t(0), bytes / 2 + 1, bytes - 1}) {
            EXPECT_EQ(r[at], 0) << bytes << " at " << at;
            r[at] = 0xA5;
            EXPECT_EQ(r[at], 0xA5);
        }
        SsCacMemRegionFree(r, bytes);
    }
    EXPECT_EQ(SsCacMemRegionAlloc(0), nullptr);
    SsCacMemRegionFree(nullptr, 0);
}

using sscacmem_death = ssdebug_scratch;

TEST_F(sscacmem_death, budget_counts_takes_not_buffers_out) {
    SsCacMemT* pool = SsCacMemInit(100, 2);
    void* a = SsCacMemAlloc(pool);
    SsCacMemFree(pool, a);  // giving back does not raise the budget
    void* b = SsCacMemAlloc(pool);
    EXPECT_EQ(pool->cm_count, 0);
    EXPECT_EXIT(
        {
            death_setup();
            SsCacMemAlloc(pool);
        },
        ::testing::ExitedWithCode(3), "Assertion failure: file .*sscacmem.cpp");
    SsCacMemFree(pool, b);
    SsCacMemDone(pool);
}

}  // namespace sscacmem_test
