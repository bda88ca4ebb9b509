// Tests of the quick allocator: the size table, chunk refill order, the
// realloc rules, large blocks, link counts, statistics and out of memory.
#include "services/ssqmem.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ssdebug_scratch.h"
#include "tav_testutil.h"

namespace ssqmem_test {

// The out-of-memory case asks for an impossible size: the system allocator
// must answer null instead of stopping the process itself (the sanitizer
// option for the services test executable is set in ssmem_test.cpp).

namespace {

using tav_test::death_setup;

using tav_test::read_file;

void fill(void* p, std::size_t n, unsigned seed) {
    for (std::size_t i = 0; i < n; i++) static_cast<unsigned char*>(p)[i] = static_cast<unsigned char>(seed + i);
}
bool check(const void* p, std::size_t n, unsigned seed) {
    for (std::size_t i = 0; i < n; i++) {
        if (static_cast<const unsigned char*>(p)[i] != static_cast<unsigned char>(seed + i)) return false;
    }
    return true;
}

// Blocks held by a test, in static storage so that keeping them does not
// allocate from the slots under test.
struct Keep {
    void* p[4096];
    std::size_t n = 0;
    void add(void* b) { p[n++] = b; }
    void release() {
        while (n > 0) SsQmemFree(p[--n]);
    }
};
Keep keep;

// Empties the free list of slot s so the next allocation refills.
void drain(int s) {
    std::size_t n = SsQmemFreeCount(s);
    std::size_t req = (std::size_t(1) << s) - SS_QMEM_HEADER;
    for (std::size_t i = 0; i < n; i++) keep.add(SsQmemAlloc(req));
}

}  // namespace

TEST(ssqmem, size_table) {
    struct {
        std::size_t n;
        int slot;
    } rows[] = {
        {0, 5},     {1, 5},     {16, 5},    {17, 6},    {48, 6},    {49, 7},     {112, 7},
        {113, 8},   {240, 8},   {241, 9},   {496, 9},   {497, 10},  {1008, 10},  {1009, 11},
        {2032, 11}, {2033, 12}, {4080, 12}, {4081, 31}, {5000, 31}, {100000, 31},
    };
    for (auto& r : rows) {
        void* p = SsQmemAlloc(r.n);
        EXPECT_EQ(SsQmemBlockSlot(p), r.slot) << "n=" << r.n;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u) << "n=" << r.n;
        EXPECT_EQ(SsQmemLinkGet(p), 0u) << "n=" << r.n;
        // The slot word and link count are the two 16-bit words below p.
        ss_uint2_t w[2];
        std::memcpy(w, static_cast<char*>(p) - 4, sizeof w);
        EXPECT_EQ(w[0], r.slot);
        EXPECT_EQ(w[1], 0);
        std::memset(p, 0xA5, r.n);  // the whole request is usable
        EXPECT_EQ(SsQmemBlockSlot(p), r.slot);
        SsQmemFree(p);
    }
}

TEST(ssqmem, refill_hands_out_lowest_block_first) {
    if (!SS_QMEM_POOLED) GTEST_SKIP() << "sanitizer build: no pooled blocks";
    drain(5);
    SsQmemStatT before, mid, after;
    SsQmemGetInfo(&before);
    char* first = static_cast<char*>(SsQmemAlloc(3));
    SsQmemGetInfo(&mid);
    std::size_t left = SsQmemFreeCount(5);
    // The other 127 blocks of the chunk follow at 32-byte steps.
    char* blocks[128];
    blocks[0] = first;
    for (int i = 1; i < 128; i++) blocks[i] = static_cast<char*>(SsQmemAlloc(16));
    SsQmemStatT full;
    SsQmemGetInfo(&full);
    void* extra = SsQmemAlloc(0);  // the 129th takes a new chunk
    SsQmemGetInfo(&after);

    EXPECT_EQ(mid.qms_nchunks, before.qms_nchunks + 1);
    EXPECT_EQ(mid.qms_chunkbytes, before.qms_chunkbytes + 4096);
    EXPECT_EQ(left, 127u);
    EXPECT_LE(mid.qms_minaddr, reinterpret_cast<std::uintptr_t>(first));
    EXPECT_GE(mid.qms_maxaddr, reinterpret_cast<std::uintptr_t>(first) + 16);
    int steps = 0;
    for (int i = 1; i < 128; i++) steps += blocks[i] == blocks[i - 1] + 32;
    EXPECT_EQ(steps, 127);
    EXPECT_EQ(full.qms_nchunks, before.qms_nchunks + 1);
    EXPECT_EQ(after.qms_nchunks, before.qms_nchunks + 2);
    for (char* b : blocks) keep.add(b);
    keep.add(extra);
    keep.release();
    EXPECT_EQ(SsQmemCheckAll(), 1);
    EXPECT_EQ(SsQmemCheckHeads(), 1);
}

TEST(ssqmem, refill_counts_per_slot) {
    if (!SS_QMEM_POOLED) GTEST_SKIP() << "sanitizer build: no pooled blocks";
    for (int s = SS_QMEM_MINSLOT; s <= SS_QMEM_MAXSLOT; s++) {
        drain(s);
        SsQmemStatT before, after;
        SsQmemGetInfo(&before);
        keep.add(SsQmemAlloc((std::size_t(1) << s) - SS_QMEM_HEADER));
        SsQmemGetInfo(&after);
        std::size_t left = SsQmemFreeCount(s);
        keep.release();
        std::size_t count = std::max<std::size_t>(4096 >> s, 4);
        EXPECT_EQ(after.qms_chunkbytes - before.qms_chunkbytes, count << s) << "slot " << s;
        EXPECT_EQ(left, count - 1) << "slot " << s;
    }
}

TEST(ssqmem, free_list_is_lifo) {
    if (!SS_QMEM_POOLED) GTEST_SKIP() << "sanitizer build: no pooled blocks";
    void* a = SsQmemAlloc(100);
    void* b = SsQmemAlloc(100);
    SsQmemFree(a);
    SsQmemFree(b);
    EXPECT_EQ(SsQmemAlloc(100), b);
    EXPECT_EQ(SsQmemAlloc(100), a);
    SsQmemFree(a);
    SsQmemFree(b);
}

TEST(ssqmem_realloc, pooled_rules) {
    if (!SS_QMEM_POOLED) GTEST_SKIP() << "sanitizer build: realloc always moves";
    struct {
        std::size_t from;  // request that sets the original block
        std::size_t to;
        bool kept;
        int newslot;
    } rows[] = {
        {100, 40, true, 7},    // 128-byte block, capacity 112
        {100, 17, true, 7},    // 17 + 16 > 128 / 4
        {100, 16, false, 5},   // fits a quarter: moves down
        {100, 112, true, 7},
        {100, 113, false, 8},  // beyond the capacity
        {10, 1, true, 5},      // the smallest block always stays
        {10, 0, true, 5},
        {40, 0, false, 5},     // 64-byte block: 0 + 16 is a quarter
        {40, 1, true, 6},
        {3000, 1009, true, 12},
        {3000, 1008, false, 10},
        {4080, 4081, false, 31},
    };
    for (auto& r : rows) {
        void* p = SsQmemAlloc(r.from);
        fill(p, r.from, 7);
        void* q = SsQmemRealloc(p, r.to);
        EXPECT_EQ(q == p, r.kept) << r.from << " -> " << r.to;
        EXPECT_EQ(SsQmemBlockSlot(q), r.newslot) << r.from << " -> " << r.to;
        EXPECT_TRUE(check(q, std::min(r.from, r.to), 7)) << r.from << " -> " << r.to;
        SsQmemFree(q);
    }
}

TEST(ssqmem_realloc, null_allocates_and_content_survives_moves) {
    void* p = SsQmemRealloc(nullptr, 20);
    EXPECT_EQ(SsQmemBlockSlot(p), 6);
    fill(p, 20, 3);
    p = SsQmemRealloc(p, 3000);
    EXPECT_TRUE(check(p, 20, 3));
    fill(p, 3000, 9);
    p = SsQmemRealloc(p, 50000);
    EXPECT_EQ(SsQmemBlockSlot(p), 31);
    EXPECT_TRUE(check(p, 3000, 9));
    SsQmemFree(p);
}

TEST(ssqmem_realloc, large_blocks) {
    SsQmemStatT s0, s1;
    SsQmemGetInfo(&s0);
    void* p = SsQmemAlloc(5000);
    SsQmemGetInfo(&s1);
    EXPECT_EQ(s1.qms_nlargeblocks, s0.qms_nlargeblocks + 1);
    EXPECT_EQ(s1.qms_largebytes, s0.qms_largebytes + 5000);
    fill(p, 5000, 1);

    p = SsQmemRealloc(p, 9000);  // stays a large block, may move
    SsQmemGetInfo(&s1);
    EXPECT_EQ(SsQmemBlockSlot(p), 31);
    EXPECT_EQ(SsQmemLinkGet(p), 0u);
    EXPECT_EQ(s1.qms_nlargeblocks, s0.qms_nlargeblocks + 1);
    EXPECT_EQ(s1.qms_largebytes, s0.qms_largebytes + 9000);
    EXPECT_TRUE(check(p, 5000, 1));

    p = SsQmemRealloc(p, 100);  // back into a pooled block
    SsQmemGetInfo(&s1);
    EXPECT_EQ(SsQmemBlockSlot(p), 7);
    EXPECT_TRUE(check(p, 100, 1));
    EXPECT_EQ(s1.qms_nlargeblocks, s0.qms_nlargeblocks + (SS_QMEM_POOLED ? 0 : 1));
    SsQmemFree(p);
    SsQmemGetInfo(&s1);
    EXPECT_EQ(s1.qms_nlargeblocks, s0.qms_nlargeblocks);
    EXPECT_EQ(s1.qms_largebytes, s0.qms_largebytes);
}

TEST(ssqmem, link_counts) {
    for (std::size_t n : {std::size_t(8), std::size_t(6000)}) {
        void* p = SsQmemAlloc(n);
        EXPECT_EQ(SsQmemLinkGet(p), 0u);
        SsQmemLinkInit(p);
        EXPECT_EQ(SsQmemLinkGet(p), 1u);
        EXPECT_EQ(SsQmemLinkInc(p), 2u);
        EXPECT_EQ(SsQmemLinkInc(p), 3u);
        EXPECT_EQ(SsQmemLinkInc2(static_cast<ss_byte_t*>(p)), 4u);
        EXPECT_EQ(SsQmemLinkGet(p), 4u);
        EXPECT_EQ(SsQmemLinkDec(p), 3u);
        EXPECT_EQ(SsQmemLinkDec2(static_cast<ss_byte_t*>(p)), 2u);
        EXPECT_EQ(SsQmemBlockSlot(p), n < 100 ? 5 : 31);  // the count leaves the slot alone
        SsQmemFree(p);
    }
    // A reused block starts again at 0.
    void* p = SsQmemAlloc(8);
    SsQmemLinkInit(p);
    SsQmemFree(p);
    p = SsQmemAlloc(8);
    EXPECT_EQ(SsQmemLinkGet(p), 0u);
    SsQmemFree(p);
}

using ssqmem_death = ssdebug_scratch;

TEST_F(ssqmem_death, link_count_never_wraps) {
    void* p = SsQmemAlloc(8);
    SsQmemLinkInit(p);
    for (unsigned i = 1; i < SS_QMEM_LINKMAX; i++) SsQmemLinkInc(p);
    EXPECT_EQ(SsQmemLinkGet(p), 0xFFFFu);
    EXPECT_EXIT(
        {
            death_setup();
            SsQmemLinkInc(p);
        },
        ::testing::ExitedWithCode(3), "Assertion failure");
    SsQmemFree(p);
}

TEST_F(ssqmem_death, out_of_memory) {
    EXPECT_EXIT(
        {
            death_setup();
            SsQmemAlloc(SIZE_MAX / 2);
        },
        ::testing::ExitedWithCode(3),
        "TAVRO Fatal error: Out of central memory \\(alloc size = 9223372036854775823, total bytes = "
        "[0-9]+\\)");
    // The internal-error report also went to the error log.
    std::string log = read_file("taverror.out");
    EXPECT_NE(log.find("TAVRO Fatal error: Out of central memory (alloc size = 9223372036854775823"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Version: "), std::string::npos) << log;
    EXPECT_EXIT(
        {
            death_setup();
            SsQmemCalloc(SIZE_MAX / 4, 8);
        },
        ::testing::ExitedWithCode(3), "Out of central memory");
    EXPECT_EXIT(
        {
            death_setup();
            void* p = SsQmemAlloc(5000);
            SsQmemRealloc(p, SIZE_MAX - 8);
        },
        ::testing::ExitedWithCode(3), "Out of central memory \\(alloc size = ");
}

#ifndef TAV_SANITIZE
// A real shortage: the address space is limited so that a 1 GiB block cannot
// be had.  (Not in the sanitizer build, whose shadow memory needs a large
// address space.)
TEST_F(ssqmem_death, out_of_memory_under_address_limit) {
    EXPECT_EXIT(
        {
            death_setup();
            struct rlimit rl;
            rl.rlim_cur = rl.rlim_max = std::size_t(512) << 20;
            if (setrlimit(RLIMIT_AS, &rl) != 0) std::_Exit(98);
            SsQmemAlloc(std::size_t(1) << 30);
        },
        ::testing::ExitedWithCode(3),
        "Out of central memory \\(alloc size = 1073741840, total bytes = [0-9]+\\)");
}
#endif

// A mixed workload against a model: contents survive every realloc, and the
// large-block statistics match the live large blocks.
TEST(ssqmem, random_workload_keeps_contents) {
    struct live_t {
        void* p;
        std::size_t n;
        unsigned seed;
    };
    static live_t live[256];
    for (auto& l : live) l = {nullptr, 0, 0};
    SsQmemStatT s0;
    SsQmemGetInfo(&s0);
    unsigned rnd = 12345;
    auto next = [&rnd] {
        rnd = rnd * 1103515245u + 12345u;
        return (rnd >> 8) & 0xFFFFFF;
    };
    auto size = [&] {
        unsigned k = next() % 10;
        return static_cast<std::size_t>(k < 6 ? next() % 120 : k < 9 ? next() % 4200 : next() % 20000);
    };
    for (int op = 0; op < 20000; op++) {
        live_t& l = live[next() % 256];
        if (l.p == nullptr) {
            l.n = size();
            l.seed = next();
            l.p = SsQmemAlloc(l.n);
            fill(l.p, l.n, l.seed);
        } else if (next() % 2 == 0) {
            std::size_t n = size();
            l.p = SsQmemRealloc(l.p, n);
            ASSERT_TRUE(check(l.p, std::min(n, l.n), l.seed)) << "op " << op;
            l.n = n;
            fill(l.p, l.n, l.seed);
        } else {
            ASSERT_TRUE(check(l.p, l.n, l.seed)) << "op " << op;
            SsQmemFree(l.p);
            l.p = nullptr;
        }
    }
    std::size_t nlarge = 0, large = 0;
    for (auto& l : live) {
        if (l.p != nullptr && (!SS_QMEM_POOLED || l.n > SS_QMEM_MAXPOOLED)) {
            nlarge++;
            large += l.n;
        }
    }
    SsQmemStatT s1;
    SsQmemGetInfo(&s1);
    EXPECT_EQ(s1.qms_nlargeblocks - s0.qms_nlargeblocks, nlarge);
    EXPECT_EQ(s1.qms_largebytes - s0.qms_largebytes, large);
    EXPECT_EQ(SsQmemCheckAll(), 1);
    for (auto& l : live) {
        if (l.p != nullptr) {
            EXPECT_TRUE(check(l.p, l.n, l.seed));
            SsQmemFree(l.p);
        }
    }
    SsQmemGetInfo(&s1);
    EXPECT_EQ(s1.qms_nlargeblocks, s0.qms_nlargeblocks);
    EXPECT_EQ(s1.qms_largebytes, s0.qms_largebytes);
}

TEST(ssqmem, calloc_and_strdup) {
    unsigned char* p = static_cast<unsigned char*>(SsQmemAlloc(200));
    std::memset(p, 0xFF, 200);
    SsQmemFree(p);
    p = static_cast<unsigned char*>(SsQmemCalloc(25, 8));  // likely the same block
    for (int i = 0; i < 200; i++) ASSERT_EQ(p[i], 0) << i;
    SsQmemFree(p);
    char* s = SsQmemStrdup("tavload");
    EXPECT_STREQ(s, "tavload");
    EXPECT_EQ(SsQmemBlockSlot(s), 5);
    SsQmemFree(s);
    SsQmemFree(nullptr);
}

TEST(ssqmem, hooks_are_the_quick_allocator) {
    EXPECT_EQ(ss_memhooks.alloc, &SsQmemAlloc);
    EXPECT_EQ(ss_memhooks.realloc, &SsQmemRealloc);
    EXPECT_EQ(ss_memhooks.free, &SsQmemFree);
    EXPECT_EQ(ss_memhooks.getinfo, &SsQmemGetInfo);
}

TEST(ssqmem, print_info) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    SsQmemPrintInfo(f);
    std::rewind(f);
    char line[256];
    std::string lines[5];
    for (auto& l : lines) {
        ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
        l = line;
    }
    std::fclose(f);
    EXPECT_EQ(lines[0], "Qmem slots:\n");
    EXPECT_EQ(lines[1],
              "   1    2    4    8   16   32   64  128  256  512 1024 2048 4096 \n");
    EXPECT_EQ(lines[2].size(), 13 * 5 + 1u);
    EXPECT_EQ(lines[3], "\n");  // no slot of 16 to 30 is 4096 bytes or less
    EXPECT_EQ(lines[4], "\n");
}

#ifdef TAV_SANITIZE
// In the sanitizer build every block is its own system block, so an overrun
// by one byte past the request is caught, pooled size or not.
TEST_F(ssqmem_death, sanitizer_sees_overruns) {
    for (std::size_t n : {std::size_t(5), std::size_t(100), std::size_t(5000)}) {
        EXPECT_DEATH(
            {
                char* volatile p = static_cast<char*>(SsQmemAlloc(n));
                p[n] = 'x';
            },
            "heap-buffer-overflow")
            << n;
    }
}
#endif

}  // namespace ssqmem_test
