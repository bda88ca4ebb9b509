// Tests of the checked allocation wrappers and of the global operator new /
// operator delete routed through the allocator hooks.
#include "services/ssmem.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "services/ssdebug.h"
#include "services/ssqmem.h"

#include "ssdebug_scratch.h"
#include "tav_testutil.h"

namespace ssmem_test {

#ifdef TAV_SANITIZE
// For the whole services test executable: the out-of-memory cases here and in
// ssqmem_test.cpp ask for impossible sizes, which the system allocator must
// answer with null instead of stopping the process itself.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace {

using tav_test::death_setup;

SsQmemStatT stat_now() {
    SsQmemStatT s;
    ss_memhooks.getinfo(&s);
    return s;
}
}  // namespace

TEST(ssmem, zero_sizes_are_taken_as_one) {
    void* p = SsMemAlloc(0);
    ASSERT_NE(p, nullptr);
    static_cast<char*>(p)[0] = 'x';
    p = SsMemRealloc(p, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(static_cast<char*>(p)[0], 'x');
    SsMemFree(p);
    for (auto [count, size] : {std::pair<std::size_t, std::size_t>{0, 0}, {0, 7}, {7, 0}}) {
        unsigned char* q = static_cast<unsigned char*>(SsMemCalloc(count, size));
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(q[0], 0);
        SsMemFree(q);
    }
    SsMemFree(nullptr);
}

TEST(ssmem, allocation_count_counts_blocks_handed_out) {
    std::size_t c0 = SsQmemAllocCount();
    void* p = SsMemAlloc(40);
    EXPECT_EQ(SsQmemAllocCount(), c0 + 1);
    SsMemFree(p);
    void* big = SsMemAlloc(100000);
    EXPECT_EQ(SsQmemAllocCount(), c0 + 2);
    big = SsMemRealloc(big, 200000);  // a large block resized
    EXPECT_EQ(SsQmemAllocCount(), c0 + 3);
    SsMemFree(big);
    EXPECT_EQ(SsQmemAllocCount(), c0 + 3);  // frees are not counted
}

TEST(ssmem, calloc_realloc_strdup) {
    unsigned char* p = static_cast<unsigned char*>(SsMemCalloc(300, 20));
    for (int i = 0; i < 6000; i++) ASSERT_EQ(p[i], 0);
    EXPECT_EQ(SsQmemBlockSlot(p), 31);
    std::memset(p, 'a', 6000);
    p = static_cast<unsigned char*>(SsMemRealloc(p, 10));
    EXPECT_EQ(std::memcmp(p, "aaaaaaaaaa", 10), 0);
    SsMemFree(p);
    char* s = SsMemStrdup("");
    EXPECT_STREQ(s, "");
    SsMemFree(s);
    p = static_cast<unsigned char*>(SsMemRealloc(nullptr, 40));
    EXPECT_NE(p, nullptr);
    SsMemFree(p);
    SsMemInit();
}

TEST(ssmem, operator_new_goes_through_the_hooks) {
    SsQmemStatT s0 = stat_now();
    char* big = new char[10000];
    SsQmemStatT s1 = stat_now();
    EXPECT_EQ(SsQmemBlockSlot(big), 31);
    EXPECT_EQ(s1.qms_nlargeblocks, s0.qms_nlargeblocks + 1);
    EXPECT_EQ(s1.qms_largebytes, s0.qms_largebytes + 10000);
    delete[] big;
    EXPECT_EQ(stat_now().qms_nlargeblocks, s0.qms_nlargeblocks);

    auto v = std::make_unique<std::vector<int>>(1000);  // 4000 bytes of data
    EXPECT_EQ(SsQmemBlockSlot(v->data()), 12);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(v.get()) % 16, 0u);
    std::string text(5000, 'z');
    EXPECT_EQ(SsQmemBlockSlot(text.data()), 31);
    int* one = new (std::nothrow) int(5);
    EXPECT_EQ(SsQmemBlockSlot(one), 5);
    delete one;
}

TEST(ssmem, aligned_new) {
    struct alignas(64) wide {
        char c[64];
    };
    SsQmemStatT s0 = stat_now();
    for (int i = 0; i < 20; i++) {
        wide* w = new wide;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(w) % 64, 0u);
        std::memset(w->c, i, sizeof w->c);
        wide* arr = new wide[100];  // 6400 bytes: a large block underneath
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(arr) % 64, 0u);
        std::memset(arr, i, sizeof(wide) * 100);
        delete[] arr;
        delete w;
    }
    SsQmemStatT s1 = stat_now();
    EXPECT_EQ(s1.qms_nlargeblocks, s0.qms_nlargeblocks);
    EXPECT_EQ(s1.qms_largebytes, s0.qms_largebytes);
}

using ssmem_death = ssdebug_scratch;

// The advice leaves every byte as it was, whatever the range: aligned or
// not, inside one huge page or across several, empty, or null.
TEST(ssmem, huge_page_advice_keeps_the_bytes) {
    const std::size_t n = 3 * SS_MEM_HUGEPAGE + 12345;
    unsigned char* p = static_cast<unsigned char*>(SsMemAlloc(n));
    for (std::size_t i = 0; i < n; i++) {
        p[i] = static_cast<unsigned char>(i * 131 + 7);
    }
    const struct {
        std::size_t off, len;
    } ranges[] = {{0, n}, {1, n - 1}, {4096, SS_MEM_HUGEPAGE}, {100, 200}, {0, 0}, {SS_MEM_HUGEPAGE - 1, 2}};
    for (const auto& r : ranges) {
        SsMemAdviseHuge(p + r.off, r.len);
    }
    SsMemAdviseHuge(nullptr, n);
    std::size_t bad = 0;
    for (std::size_t i = 0; i < n; i++) {
        bad += p[i] != static_cast<unsigned char>(i * 131 + 7);
    }
    EXPECT_EQ(bad, 0u);
    SsMemFree(p);
}

TEST_F(ssmem_death, calloc_overflow_is_out_of_memory) {
    EXPECT_EXIT(
        {
            death_setup();
            SsMemCalloc(SIZE_MAX / 2, 3);
        },
        ::testing::ExitedWithCode(3), "TAVRO Fatal error: Out of central memory \\(alloc size = ");
}

// Out of memory in a nothrow new answers null, also under a protected call,
// where the fatal exit would otherwise throw into the noexcept operator and
// end the process in std::terminate.
TEST_F(ssmem_death, nothrow_new_answers_null_when_memory_runs_out) {
    struct {
        std::size_t n;
        std::size_t align;  // 0: the plain forms
    } cases[] = {
        {SIZE_MAX, 0},       // beyond the block header's room
        {SIZE_MAX / 2, 0},   // refused by the system
        {SIZE_MAX - 8, 64},  // beyond the alignment's room
        {SIZE_MAX / 2, 64},
    };
    for (const auto& c : cases) {
        void* one = &one;
        void* arr = &arr;
        int rc = SsDbgCatch([&] {
            if (c.align == 0) {
                one = operator new(c.n, std::nothrow);
                arr = operator new[](c.n, std::nothrow);
            } else {
                one = operator new(c.n, std::align_val_t(c.align), std::nothrow);
                arr = operator new[](c.n, std::align_val_t(c.align), std::nothrow);
            }
        });
        EXPECT_EQ(rc, 1) << c.n << " " << c.align;
        EXPECT_EQ(one, nullptr) << c.n << " " << c.align;
        EXPECT_EQ(arr, nullptr) << c.n << " " << c.align;
    }
    // Memory that is there still comes from the hooks.
    void* p = operator new(100, std::align_val_t(64), std::nothrow);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 64, 0u);
    operator delete(p, std::align_val_t(64), std::nothrow);
}

// Inside a no-throw scope (the nothrow new and every delete run in one) a
// fatal exit ends the process with its report, even under a protector.
TEST_F(ssmem_death, fatal_exit_in_a_nothrow_scope_ends_the_process) {
    EXPECT_EXIT(
        {
            death_setup();
            SsDbgCatch([] {
                SsDbgNoThrowScope scope;
                SsAssertFail("ssqmem.c", 7);
            });
            std::_Exit(9);
        },
        ::testing::ExitedWithCode(3), "Assertion failure: file ssqmem\\.c, line 7\n");
    // Once the scope is closed the protector catches again.
    EXPECT_EQ(SsDbgCatch([] {
                  { SsDbgNoThrowScope scope; }
                  SsAssertFail("ssqmem.c", 8);
              }),
              0);
}

}  // namespace ssmem_test
