// Tests of the va byte format: header forms, the empty va, writers, append
// with header growth, trailers, the validator and reference-counted va.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "services/ssqmem.h"
#include "types/uti0vad.h"
#include "types/uti0vaf.h"
#include "types/uti0vai.h"
#include "va_testutil.h"

namespace uti0vad_test {

using namespace vatest;

namespace {

// Each byte differs from its neighbours and the sequence repeats only after 256 bytes (3, 10, 17
// and so on), so data moved by a few bytes does not pass as correct.
bytes_t pattern(std::size_t n) {
    bytes_t b(n);
    for (std::size_t i = 0; i < n; i++) b[i] = static_cast<ss_byte_t>(i * 7 + 3);
    return b;
}

}  // namespace

// The lengths stand on both sides of the limit: 253 is the last with a one-byte header, 254 the
// first with five.
TEST(uti0vad, HeaderFormsByLength) {
    struct {
        va_index_t n;
        int lenlen;
    } cases[] = {{0, 1}, {1, 1}, {100, 1}, {253, 1}, {254, 5}, {255, 5}, {1000, 5}, {70000, 5}};
    for (auto& c : cases) {
        bytes_t src = pattern(c.n);
        // Leaves room for the longest header, whichever form is chosen.
        bytes_t buf(c.n + 5);
        va_t* va = va_setdata(va_of(buf.data()), src.data(), c.n);
        SCOPED_TRACE(c.n);
        EXPECT_EQ(va_lenlen(va), c.lenlen);
        EXPECT_EQ(va_netlen(va), c.n);
        EXPECT_EQ(va_grosslen(va), c.n + c.lenlen);
        EXPECT_EQ(va_grosslen_for(c.n), c.n + c.lenlen);
        if (c.lenlen == 1) {
            // A short header is the length itself. It stops at 253 because 0xFE and 0xFF mark the
            // two long forms.
            EXPECT_EQ(buf[0], c.n);
        } else {
            EXPECT_EQ(buf[0], 0xFE);
            // For 70000, which is 0x11170, the four length bytes are 70 11 01 00 in hex. The last
            // is 0 for all the lengths here, as they are below 2^24.
            EXPECT_EQ(buf[1], c.n & 0xFF);  // little-endian length
            EXPECT_EQ(buf[2], (c.n >> 8) & 0xFF);
            EXPECT_EQ(buf[3], (c.n >> 16) & 0xFF);
            EXPECT_EQ(buf[4], 0);
        }
        EXPECT_EQ(va_data(va), src);
        EXPECT_EQ(va_getdataptr(va), buf.data() + c.lenlen);
    }
}

// Readers go by the first byte and not by the length, so 3 bytes of data behind a long header make
// 8 in all.
TEST(uti0vad, ReadersAcceptLongHeaderForShortData) {
    const ss_byte_t b[] = {0xFE, 3, 0, 0, 0, 'a', 'b', 'c'};
    EXPECT_EQ(va_netlen(va_of(b)), 3u);
    EXPECT_EQ(va_grosslen(va_of(b)), 8u);
    EXPECT_EQ(va_lenlen(va_of(b)), 5);
}

TEST(uti0vad, BlobFormAlwaysHasFiveByteHeader) {
    const char data[] = "0123456789";
    const ss_byte_t ref[13] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    ss_byte_t buf[64];
    // Ten bytes would fit a short header, but the mark 0xFF needs the long form. The reference may
    // be NULL when its length is 0.
    va_t* va = va_setblobdata(va_of(buf), data, 10, nullptr, 0);
    EXPECT_EQ(buf[0], 0xFF);
    EXPECT_TRUE(va_isblob(va));
    EXPECT_EQ(va_lenlen(va), 5);
    EXPECT_EQ(va_grosslen(va), 15u);

    // The reference follows the data directly and counts in the net length: 10 + 13 = 23, with the
    // reference starting at 5 + 10 = 15.
    va_setblobdata(va_of(buf), data, 10, ref, 13);
    EXPECT_EQ(va_netlen(va), 23u);
    EXPECT_EQ(std::memcmp(buf + 5, data, 10), 0);
    EXPECT_EQ(std::memcmp(buf + 15, ref, 13), 0);
}

// The empty value is a single zero byte, a short header with length 0. Its gross length is
// therefore 1 and not 0.
TEST(uti0vad, SharedEmptyVaIsNull) {
    EXPECT_EQ(va_bytes(va_null)[0], 0);
    EXPECT_EQ(va_netlen(va_null), 0u);
    EXPECT_EQ(va_grosslen(va_null), 1u);
    EXPECT_TRUE(va_isnull(va_null));
    // Filled with something other than zero, so that the write of the empty value shows.
    ss_byte_t buf[8] = {7, 7};
    va_copynull(va_of(buf));
    EXPECT_EQ(buf[0], 0);
    EXPECT_TRUE(va_isnull(va_of(buf)));
}

TEST(uti0vad, StringWriters) {
    ss_byte_t buf[16];
    // The closing zero belongs to the data, so "abc" has length 4.
    va_setasciiz(va_of(buf), "abc");
    EXPECT_EQ(va_image(va_of(buf)), (bytes_t{4, 'a', 'b', 'c', 0}));
    va_setdataandnull(va_of(buf), "xy", 2);
    EXPECT_EQ(va_image(va_of(buf)), (bytes_t{3, 'x', 'y', 0}));
    // With NULL as the source only the header is written, and the caller supplies the data
    // afterwards.
    va_setdata(va_of(buf), nullptr, 3);  // header only
    EXPECT_EQ(buf[0], 3);
    ss_byte_t copy[16];
    va_setasciiz(va_of(buf), "q");
    va_setva(va_of(copy), va_of(buf));
    EXPECT_EQ(va_image(va_of(copy)), (bytes_t{2, 'q', 0}));
}

TEST(uti0vad, AppendCrossingTheShortLimitMovesData) {
    bytes_t src = pattern(253);
    bytes_t buf(300);
    va_t* va = va_setdata(va_of(buf.data()), src.data(), 253);
    EXPECT_EQ(va_grosslen(va), 254u);
    const ss_byte_t one = 0x99;
    // The header grows from one byte to five inside the same buffer, so the 253 bytes must move up
    // by four, onto a range that overlaps their old place, before the new byte goes in at the end.
    va_appdata(va, &one, 1);
    EXPECT_EQ(buf[0], 0xFE);
    EXPECT_EQ(ss_le_load4(buf.data() + 1), 254u);
    EXPECT_EQ(va_grosslen(va), 259u);
    bytes_t want = src;
    want.push_back(one);
    EXPECT_EQ(va_data(va), want);

    // Appending to a 5-byte header keeps it; appending small data stays short.
    va_appdata(va, "ab", 2);
    EXPECT_EQ(va_netlen(va), 256u);
    ss_byte_t small[16];
    va_setdata(va_of(small), "ab", 2);
    ss_byte_t other[8];
    va_setdata(va_of(other), "cd", 2);
    va_appva(va_of(small), va_of(other));
    EXPECT_EQ(va_image(va_of(small)), (bytes_t{4, 'a', 'b', 'c', 'd'}));
}

// The trailer repeats the length after the data with its deciding byte last, so a reader that
// knows only the end of a value can find its start.
TEST(uti0vad, TrailersReadBackwards) {
    // A sequence of va, each followed by its trailer, walked from the end.
    const va_index_t lens[] = {0, 5, 253, 254, 1000, 3};
    bytes_t buf(4096);
    std::size_t off = 0;
    for (va_index_t n : lens) {
        bytes_t src = pattern(n);
        va_t* va = va_setdata(va_of(buf.data() + off), src.data(), n);
        va_addtrailer(va);
        // The trailer is as long as the header, so lenlen is added a second time; length 254 takes
        // 259 + 5 = 264 bytes.
        off += va_grosslen(va) + va_lenlen(va);
    }
    std::size_t end = off;
    for (int i = 5; i >= 0; i--) {
        va_index_t n = va_trailerlen(buf.data() + end - 1);
        ASSERT_EQ(n, lens[i]);
        // The size of the trailer is worked out again from the length alone. This works because
        // va_setdata chose the header form by the same limit.
        int hl = va_lenlen_for(n);
        end -= hl;                     // the trailer
        end -= n + hl;                 // the va itself
        EXPECT_EQ(va_netlen(va_of(buf.data() + end)), n);
    }
    // The walk has to end exactly at the start; any wrong step would leave a remainder.
    EXPECT_EQ(end, 0u);

    ss_byte_t va[300];
    ss_byte_t tr[5];
    va_setdata(va_of(va), nullptr, 260);
    va_puttrailer(tr, va_of(va));
    // The long trailer puts the mark after the four length bytes, the reverse of the header,
    // because it is read from its last byte.
    EXPECT_EQ(tr[4], 0xFE);
    EXPECT_EQ(ss_le_load4(tr), 260u);
    EXPECT_EQ(va_trailerlen(tr + 4), 260u);
}

TEST(uti0vad, ByteCompare) {
    EXPECT_LT(va_bytecmp("ab", "ac", 2), 0);
    EXPECT_GT(va_bytecmp("\xff", "\x01", 1), 0);  // unsigned
    EXPECT_EQ(va_bytecmp("abc", "abd", 2), 0);
    EXPECT_EQ(va_bytecmp("x", "y", 0), 0);
}

// The size passed in is the number of bytes at hand, and header and data must both fit in it. In
// the overflow row 0xFFFFFFFF + 5 would wrap to 4 in 32 bits and seem to fit into 6, so the sum
// must not be taken that way.
TEST(uti0vad, ValidatorRefusesBytesThatDoNotFit) {
    struct {
        bytes_t b;
        std::size_t n;
        bool ok;
    } cases[] = {
        {{0}, 1, true},
        {{}, 0, false},
        {{3, 'a', 'b', 'c'}, 4, true},
        {{3, 'a', 'b', 'c'}, 3, false},
        {{0xFE, 1, 0}, 3, false},                   // header cut
        {{0xFE, 1, 0, 0, 0, 'x'}, 6, true},
        {{0xFE, 2, 0, 0, 0, 'x'}, 6, false},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0}, 6, false},  // length overflows
        {{0xFF, 0, 0, 0, 0}, 5, true},
    };
    for (auto& c : cases) {
        va_index_t g = 0;
        EXPECT_EQ(va_fits(c.b.data(), c.n, &g), c.ok) << c.b.size() << " " << c.n;
        // The gross length is checked only when the bytes were accepted.
        if (c.ok) {
            EXPECT_EQ(g, va_grosslen_b(c.b.data()));
        }
    }
}

TEST(uti0vad_refdva, SharedOwnersAndRelease) {
    ss_byte_t buf[16];
    va_setasciiz(va_of(buf), "abc");
    refdva_t* a = nullptr;
    refdva_init(&a, va_of(buf));
    EXPECT_EQ(refdva_linkcount(a), 1u);
    // A second owner first copies the pointer and then links it; the copy alone does not raise the
    // count.
    refdva_t* b = a;
    EXPECT_EQ(refdva_link(&b), 2u);
    EXPECT_EQ(b, a);
    // Returns the number of owners left and clears the handle it was given; the block lives on
    // until the count reaches 0.
    EXPECT_EQ(refdva_done(&a), 1u);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(va_image(b), (bytes_t{4, 'a', 'b', 'c', 0}));  // still alive
    EXPECT_EQ(refdva_done(&b), 0u);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(refdva_done(&b), 0u);  // NULL: nothing happens
}

TEST(uti0vad_refdva, SettersReplaceTheOldValue) {
    refdva_t* r = nullptr;
    refdva_setasciiz(&r, "hello");
    refdva_t* other = r;
    refdva_link(&other);
    // The handle gives up its link and gets a new block, so the other owner keeps "hello" and its
    // count falls from 2 to 1.
    refdva_setlong(&r, 120);  // the shared block stays with the other owner
    EXPECT_EQ(va_image(r), (bytes_t{2, 0xF8, 0x00}));
    EXPECT_EQ(refdva_linkcount(r), 1u);
    EXPECT_EQ(refdva_linkcount(other), 1u);
    EXPECT_EQ(va_image(other), (bytes_t{6, 'h', 'e', 'l', 'l', 'o', 0}));

    // This handle is the only owner, so the value must be copied before the old block is released.
    refdva_setva(&other, other);  // from its own value
    EXPECT_EQ(va_image(other), (bytes_t{6, 'h', 'e', 'l', 'l', 'o', 0}));
    refdva_setdata(&other, "xy", 2);
    EXPECT_EQ(va_image(other), (bytes_t{2, 'x', 'y'}));
    refdva_setdataandnull(&other, "xy", 2);
    EXPECT_EQ(va_image(other), (bytes_t{3, 'x', 'y', 0}));

    refdva_setfloat(&r, 1.0f);
    EXPECT_EQ(va_image(r), (bytes_t{4, 0xBF, 0x80, 0, 0}));
    // NaN is refused with a NULL result and the old value stays, so the return value must not be
    // stored over the handle.
    EXPECT_EQ(refdva_setfloat(&r, std::numeric_limits<float>::quiet_NaN()), nullptr);
    EXPECT_EQ(va_image(r), (bytes_t{4, 0xBF, 0x80, 0, 0}));  // kept
    EXPECT_EQ(refdva_setdouble(&r, std::nan("")), nullptr);
    refdva_setdouble(&r, -0.0);
    EXPECT_EQ(va_image(r), (bytes_t{8, 0x80, 0, 0, 0, 0, 0, 0, 0}));

    // Only the header is set up, with the blob mark and the length; the caller fills in the 20
    // bytes.
    refdva_allocblob(&r, 20);
    EXPECT_EQ(va_bytes(r)[0], 0xFF);
    EXPECT_EQ(va_netlen(r), 20u);
    std::memset(va_getdataptr(r), 'z', 20);
    refdva_done(&r);
    refdva_done(&other);
}

TEST(uti0vad_refdva, LinkAtTheCapCopies) {
    refdva_t* a = nullptr;
    ss_byte_t buf[8];
    refdva_init(&a, va_setdata(va_of(buf), "k", 1));
    // Starts at 1 because refdva_init already gave the first link. The loop links a temporary
    // pointer, since refdva_link may change the handle it gets.
    for (unsigned i = 1; i < SS_QMEM_LINKMAX; i++) {
        refdva_t* tmp = a;
        refdva_link(&tmp);
    }
    ASSERT_EQ(refdva_linkcount(a), SS_QMEM_LINKMAX);
    refdva_t* b = a;
    // At the cap the count cannot rise, so the handle is given a new copy with a count of 1. After
    // a link a caller must therefore use the handle, and not the pointer it came from.
    EXPECT_EQ(refdva_link(&b), 1u);
    EXPECT_NE(b, a);
    EXPECT_EQ(refdva_linkcount(a), SS_QMEM_LINKMAX);
    EXPECT_EQ(va_image(b), va_image(a));
    refdva_done(&b);
    for (unsigned i = 0; i < SS_QMEM_LINKMAX; i++) {
        // refdva_done clears the handle it gets, so a temporary keeps the pointer for the next
        // round; the last round frees the block.
        refdva_t* tmp = a;
        refdva_done(&tmp);
    }
}

}  // namespace uti0vad_test
