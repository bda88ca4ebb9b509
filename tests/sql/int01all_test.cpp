// Tests of interpreter memory, strings, pointer and word arrays and the
// small stack, on the test host's counting allocator.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sql/int01all.h"
#include "sql_testhost.h"

namespace int01all_test {

namespace {

// Each test gets a host and a context of its own, and the host counts each allocation,
// reallocation and free made through that context. The members initialise in the order they stand,
// so live0 is read after the context exists and holds the starting count of live blocks. TearDown
// compares against it, which makes each test a leak check too: whatever a test takes through ctx
// must be given back, by the test or by a function that takes ownership. Tests also read the
// counters directly to see when a call touches memory at all.
struct sql_all : ::testing::Test {
    sql_testhost h;
    sql_ctx_t ctx = h.ctx();
    long live0 = h.liveblocks;
    void TearDown() override {
        EXPECT_EQ(h.liveblocks, live0) << "interpreter memory left allocated";
    }
};

char* dup(sql_ctx_t* ctx, const char* s) {
    return sql_strdup(ctx, s);
}

TEST_F(sql_all, memory_goes_through_the_host) {
    long n0 = h.nalloc;
    void* p = sql_alloc(&ctx, 10);
    EXPECT_EQ(h.nalloc, n0 + 1);
    EXPECT_EQ(h.liveblocks, live0 + 1);
    p = sql_realloc(&ctx, p, 30);
    EXPECT_EQ(h.nrealloc, 1);
    void* q = sql_realloc(&ctx, nullptr, 5);  // NULL block: a new one
    EXPECT_EQ(h.nalloc, n0 + 2);
    sql_free(&ctx, p);
    sql_free(&ctx, q);
    sql_free(&ctx, nullptr);  // ignored
    char* r = nullptr;
    // The pointer goes in by address because the block may move. Starting from NULL this makes a
    // new block, as sql_realloc does.
    sql_reallocp(&ctx, &r, 4);
    ASSERT_NE(r, nullptr);
    sql_free(&ctx, r);
}

TEST_F(sql_all, a_refused_allocation_is_an_internal_error) {
    // The sum of allocations and reallocations so far is the number of the next request, so
    // exactly that one is refused. The sql_alloc after it succeeds without a reset, and the
    // trigger has to be set again for the realloc case.
    h.fail_alloc_at = h.nalloc + h.nrealloc;
    EXPECT_THROW((void)sql_alloc(&ctx, 8), sql_testhost_internalerror);
    void* p = sql_alloc(&ctx, 8);
    h.fail_alloc_at = h.nalloc + h.nrealloc;
    EXPECT_THROW((void)sql_realloc(&ctx, p, 16), sql_testhost_internalerror);
    // A refused sql_realloc leaves the old block alive and still owned by the caller. Without this
    // free TearDown would report it.
    sql_free(&ctx, p);
    ASSERT_EQ(h.internalerrors.size(), 2u);
    EXPECT_EQ(h.internalerrors[0].first, "int01all.c");
    EXPECT_EQ(h.internalerrors[1].first, "int01all.c");
}

TEST_F(sql_all, strings) {
    EXPECT_EQ(sql_strdup(&ctx, nullptr), nullptr);
    char* s = sql_strdup(&ctx, "abc");
    EXPECT_STREQ(s, "abc");
    sql_strappend(&ctx, &s, "de");
    EXPECT_STREQ(s, "abcde");
    sql_strappend(&ctx, &s, "");
    EXPECT_STREQ(s, "abcde");
    sql_free(&ctx, s);

    char* t = nullptr;
    // The result is both returned and stored through the pointer argument, so both are checked.
    // After any append only the updated pointer may be used, since the old block can be gone.
    EXPECT_STREQ(sql_strappend(&ctx, &t, "x"), "x");  // NULL counts as empty
    EXPECT_STREQ(t, "x");
    sql_free(&ctx, t);

    struct {
        const char* a;
        const char* b;
        // The results are exact, so sql_strcmp has to return -1, 0 or 1 and not just some negative
        // or positive number as strcmp may. NULL sorts before any string, the empty one included,
        // and equals only NULL. In the last case the byte 0xe4 is 228 and 'z' is 122; with signed
        // chars it would be -28 and the order would turn round.
        int expected;
    } cmp[] = {
        {nullptr, "a", -1}, {"a", nullptr, 1}, {nullptr, nullptr, 0}, {"", nullptr, 1},
        {"a", "a", 0},      {"a", "b", -1},    {"b", "a", 1},         {"ab", "a", 1},
        {"\xe4", "z", 1},  // byte-wise, unsigned
    };
    for (const auto& c : cmp) {
        EXPECT_EQ(sql_strcmp(c.a, c.b), c.expected) << (c.a ? c.a : "NULL") << " " << (c.b ? c.b : "NULL");
    }
}

// These arrays end in a NULL element that the length does not count. An array takes over the
// elements put into it, so the strings made with dup are released through the array and not one by
// one.
TEST_F(sql_all, pointer_arrays) {
    char** none = nullptr;
    EXPECT_EQ(sql_ptrarr_len(none), 0u);

    char** a = sql_ptrarr_new<char>(&ctx);
    EXPECT_EQ(sql_ptrarr_len(a), 0u);
    EXPECT_EQ(a[0], nullptr);
    sql_ptrarr_freeall(&ctx, a);

    char** b = nullptr;
    sql_ptrarr_append(&ctx, &b, dup(&ctx, "x"));  // appending to NULL makes one element
    ASSERT_EQ(sql_ptrarr_len(b), 1u);
    EXPECT_STREQ(b[0], "x");
    sql_ptrarr_append(&ctx, &b, dup(&ctx, "y"));
    ASSERT_EQ(sql_ptrarr_len(b), 2u);
    EXPECT_STREQ(b[1], "y");
    EXPECT_EQ(b[2], nullptr);

    char** c = sql_ptrarr_new1(&ctx, dup(&ctx, "z"));
    // Concat takes over both arrays: b is replaced by the result and c is not used or freed again.
    // The leak check in TearDown fails if either old array survives.
    b = sql_ptrarr_concat(&ctx, b, c);
    ASSERT_EQ(sql_ptrarr_len(b), 3u);
    EXPECT_STREQ(b[2], "z");

    // The map fills a second array with the callback's results and leaves b as it was, so both
    // need their own release later. The plus sign turns the lambda into a plain function pointer.
    char** m = sql_ptrarr_map(&ctx, b, +[](sql_ctx_t* cx, char* s) -> char* {
        char* r = sql_strdup(cx, s);
        sql_strappend(cx, &r, "!");
        return r;
    });
    ASSERT_EQ(sql_ptrarr_len(m), 3u);
    EXPECT_STREQ(m[0], "x!");
    EXPECT_STREQ(m[2], "z!");
    char** nomap = sql_ptrarr_map(&ctx, none, +[](sql_ctx_t*, char* s) { return s; });
    EXPECT_EQ(nomap, nullptr);

    // free calls the function on each element in order.
    static std::string order;
    // The lambdas below must convert to function pointers and so can't capture, which is why order
    // is static. A static keeps its text when the test is repeated in one process, so it is
    // cleared first.
    order.clear();
    sql_ptrarr_free(&ctx, m, +[](sql_ctx_t* cx, char* s) {
        order += s;
        sql_free(cx, s);
    });
    EXPECT_EQ(order, "x!y!z!");
    // For a NULL array the callback must not run at all; a single call would leave a "?" in order.
    sql_ptrarr_free(&ctx, none, +[](sql_ctx_t*, char*) { order += "?"; });
    EXPECT_EQ(order, "x!y!z!");

    char*** aa = nullptr;
    // The outer array now owns b and its three strings. sql_ptrarr_freeall2 releases the strings,
    // the inner arrays and the outer one, so b must not be freed separately.
    sql_ptrarr_append(&ctx, &aa, b);
    sql_ptrarr_append(&ctx, &aa, sql_ptrarr_new1(&ctx, dup(&ctx, "w")));
    sql_ptrarr_freeall2(&ctx, aa);
}

TEST_F(sql_all, concat_of_empty_arrays) {
    // Two empty arrays: NULL, both freed.
    char** e1 = sql_ptrarr_new<char>(&ctx);
    char** e2 = sql_ptrarr_new<char>(&ctx);
    EXPECT_EQ(sql_ptrarr_concat(&ctx, e1, e2), nullptr);
    // Checked here and not left to TearDown, so that a leak is pinned on concat and not on a later
    // step.
    EXPECT_EQ(h.liveblocks, live0);
    char** none = nullptr;
    EXPECT_EQ(sql_ptrarr_concat(&ctx, none, none), nullptr);

    // An empty first array and a non-empty second: the second's elements.
    char** e3 = sql_ptrarr_new<char>(&ctx);
    char** s = sql_ptrarr_new1(&ctx, dup(&ctx, "a"));
    sql_ptrarr_append(&ctx, &s, dup(&ctx, "b"));
    // The empty first array is consumed as well. Its block is not freed by the test, so concat has
    // to do it even though it adds no element.
    char** r = sql_ptrarr_concat(&ctx, e3, s);
    ASSERT_EQ(sql_ptrarr_len(r), 2u);
    EXPECT_STREQ(r[0], "a");
    EXPECT_STREQ(r[1], "b");
    sql_ptrarr_freeall(&ctx, r);

    char** t = sql_ptrarr_new1(&ctx, dup(&ctx, "c"));
    r = sql_ptrarr_concat(&ctx, none, t);
    ASSERT_EQ(sql_ptrarr_len(r), 1u);
    sql_ptrarr_freeall(&ctx, r);

    // A non-empty first and an empty second.
    char** u = sql_ptrarr_new1(&ctx, dup(&ctx, "d"));
    r = sql_ptrarr_concat(&ctx, u, sql_ptrarr_new<char>(&ctx));
    ASSERT_EQ(sql_ptrarr_len(r), 1u);
    EXPECT_STREQ(r[0], "d");
    sql_ptrarr_freeall(&ctx, r);
}

TEST_F(sql_all, word_arrays) {
    // Unlike pointer arrays, these carry no end mark: the caller keeps the length and passes it to
    // each call that needs one. They are plain blocks and go back through sql_free.
    int* a = sql_intarr_zalloc(&ctx, 4);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(a[i], 0);
        a[i] = i + 1;
    }
    sql_intarr_resize(&ctx, &a, 6);
    EXPECT_EQ(a[3], 4);  // kept
    // The third argument is the new length, not an index: length 7 grows the array from 6 words
    // and puts 42 at index 6.
    sql_intarr_setlast(&ctx, &a, 7, 42);
    EXPECT_EQ(a[0], 1);
    EXPECT_EQ(a[6], 42);
    // This clears the whole array and not only new words: a[0] was 1 a moment ago and reads 0 now.
    sql_intarr_resizezero(&ctx, &a, 3);
    EXPECT_EQ(a[0], 0);
    EXPECT_EQ(a[2], 0);
    a[1] = 5;
    sql_intarr_zero(a, 3);
    EXPECT_EQ(a[1], 0);
    sql_free(&ctx, a);

    int* b = nullptr;
    sql_intarr_setlast(&ctx, &b, 1, 9);  // from NULL
    EXPECT_EQ(b[0], 9);
    sql_free(&ctx, b);
    int* c = sql_intarr_alloc(&ctx, 2);
    sql_free(&ctx, c);
}

// Three ints of 4 bytes. The stack tests rely on the size being 12, both for the inline capacity
// and for the byte counts after growth.
struct elem12 {
    int a, b, c;
};
static_assert(sizeof(elem12) == 12);

TEST_F(sql_all, stack_inline_and_overflow_edges) {
    elem12 e;
    sql_stack_t st;
    // The stack is bound to the variable e. A push copies from e and a pop copies back into it, so
    // neither call names an element, and e must outlive the stack's use.
    sql_stack_init(&st, sizeof(e), &e);
    EXPECT_EQ(st.inlinecap, 16u);  // 200 / 12
    long a0 = h.nalloc;
    long r0 = h.nrealloc;
    for (int i = 1; i <= 16; i++) {
        e = {i, -i, i * 10};
        sql_stack_push(&ctx, &st);
    }
    EXPECT_EQ(h.nalloc, a0);  // 16 inline pushes touch no memory
    EXPECT_EQ(h.liveblocks, live0);
    // The byte counter shows the growth step: 12 bytes for the 17th element and 12 more for the
    // 18th, so the overflow block grows by one element at a time.
    std::size_t bytes0 = h.livebytes;
    e = {17, -17, 170};
    sql_stack_push(&ctx, &st);  // the 17th allocates room for one element
    EXPECT_EQ(h.nalloc, a0 + 1);
    EXPECT_EQ(h.livebytes, bytes0 + 12);
    std::size_t bytes1 = h.livebytes;
    e = {18, -18, 180};
    sql_stack_push(&ctx, &st);  // the 18th grows it to two
    EXPECT_EQ(h.nrealloc, r0 + 1);
    EXPECT_EQ(h.livebytes, bytes1 + 12);
    EXPECT_EQ(st.count, 18u);

    // Pop 18 and 17 from the overflow block, then one inline, then push
    // again: the block is kept until the stack is empty.
    sql_stack_pop(&ctx, &st);
    EXPECT_EQ(e.a, 18);
    EXPECT_EQ(e.b, -18);
    sql_stack_pop(&ctx, &st);
    EXPECT_EQ(e.a, 17);
    sql_stack_pop(&ctx, &st);
    EXPECT_EQ(e.a, 16);
    EXPECT_EQ(e.c, 160);
    e = {16, 0, 0};
    sql_stack_push(&ctx, &st);
    e = {17, 0, 0};
    sql_stack_push(&ctx, &st);
    EXPECT_EQ(h.nalloc, a0 + 1);
    EXPECT_EQ(h.nrealloc, r0 + 1);  // capacity already there
    // Elements 17 and 16 come from the second round of pushes and 15 down to 1 still from the
    // first loop, so this also shows that going back and forth over the inline edge left the lower
    // ones intact.
    for (int i = 17; i >= 1; i--) {
        sql_stack_pop(&ctx, &st);
        EXPECT_EQ(e.a, i);
    }
    EXPECT_EQ(st.count, 0u);
    EXPECT_EQ(st.overflow, nullptr);  // freed when the stack became empty
    // The capacity falls back to the 16 inline elements together with the freed block. Otherwise a
    // later 17th push would believe in room that is gone.
    EXPECT_EQ(st.cap, st.inlinecap);
    EXPECT_EQ(h.liveblocks, live0);

    // Popping an empty stack is a bug of the caller.
    EXPECT_THROW(sql_stack_pop(&ctx, &st), sql_testhost_internalerror);
    EXPECT_EQ(h.internalerrors.back().first, "int01all.c");
}

TEST_F(sql_all, stack_of_large_elements_has_no_inline_room) {
    char big[256];
    sql_stack_t st;
    sql_stack_init(&st, sizeof(big), big);
    // 200 / 256 is 0, so even the first push goes to the overflow block.
    EXPECT_EQ(st.inlinecap, 0u);
    std::size_t bytes0 = h.livebytes;
    for (int i = 0; i < 3; i++) {
        std::memset(big, 'a' + i, sizeof(big));
        sql_stack_push(&ctx, &st);
    }
    EXPECT_EQ(h.livebytes, bytes0 + 3 * sizeof(big));
    for (int i = 2; i >= 0; i--) {
        sql_stack_pop(&ctx, &st);
        // The first and the last byte are both checked to show that the full 256 bytes were
        // copied.
        EXPECT_EQ(big[0], 'a' + i);
        EXPECT_EQ(big[255], 'a' + i);
    }
    EXPECT_EQ(st.overflow, nullptr);

    // Exactly 200 bytes: one inline element.
    char e200[200];
    // Init gets no context and so can't release an old block. Reusing st works because the last
    // pop has already freed its overflow.
    sql_stack_init(&st, sizeof(e200), e200);
    EXPECT_EQ(st.inlinecap, 1u);
    long a0 = h.nalloc;
    sql_stack_push(&ctx, &st);
    EXPECT_EQ(h.nalloc, a0);
    sql_stack_push(&ctx, &st);
    EXPECT_EQ(h.nalloc, a0 + 1);
    // Both pops are needed: only an empty stack gives up its overflow block, and TearDown would
    // count it otherwise.
    sql_stack_pop(&ctx, &st);
    sql_stack_pop(&ctx, &st);
}

}  // namespace

}  // namespace int01all_test
