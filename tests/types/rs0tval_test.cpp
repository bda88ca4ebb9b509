// rs0tval tests: row lifetimes with a shared row buffer (copy, projection
// and free in both orders), row-buffer replacement and detaching, compare,
// trimming, blob walking, gross length, caching and value setters.
#include "types/rs0tval.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "services/ssmem.h"
#include "services/ssqmem.h"
#include "types/rs0avcv.h"
#include "types/rs0sysi.h"
#include "types/uti0vaf.h"
#include "types/uti0vai.h"

namespace rs0tval_test {

namespace {

// Attributes are nullable and of the user kind, so new rows can start as all NULL and user indexes
// match physical ones unless a test changes the kind.
rs_atype_t tval_mktype(int sqltype, ss_uint4_t len, int scale = 0) {
    rs_atype_t at{};
    at.at_len = len;
    at.at_scale = static_cast<ss_int1_t>(scale);
    at.at_sqltype = static_cast<ss_int1_t>(sqltype);
    at.at_attrtype = RS_ATTRKIND_USER;
    at.at_flags = RS_ATYPE_FLAG_NULLALLOWED;
    return at;
}

// Column order of the test tuple type.
enum { C_INT = 0, C_VC = 1, C_CH = 2, C_DBL = 3, C_VC2 = 4, NCOLS = 5 };

// All tests share the column layout of tt. They free their rows themselves, since freeing a row
// needs both tt and cd, which TearDown takes away.
class rs0tval : public ::testing::Test {
protected:
    void SetUp() override {
        cd = rs_sysi_init();
        tt = rs_ttype_create(cd);
        const rs_atype_t types[NCOLS] = {tval_mktype(RSSQLDT_INTEGER, 10), tval_mktype(RSSQLDT_VARCHAR, 10),
                                         tval_mktype(RSSQLDT_CHAR, 3), tval_mktype(RSSQLDT_DOUBLE, 52),
                                         tval_mktype(RSSQLDT_VARCHAR, 10)};
        for (int i = 0; i < NCOLS; i++) {
            rs_ttype_sql_setatype(cd, tt, i, &types[i]);
        }
    }
    void TearDown() override {
        rs_ttype_free(cd, tt);
        rs_sysi_done(cd);
    }

    rs_atype_t* at(int i) { return rs_ttype_atype(cd, tt, i); }
    rs_aval_t* av(rs_tval_t* tv, int i) { return rs_tval_aval(cd, tt, tv, i); }

    // The text of a character value, "NULL" for NULL.
    std::string text(rs_tval_t* tv, int i) { return text(tt, tv, i); }
    std::string text(rs_ttype_t* t, rs_tval_t* tv, int i) {
        rs_atype_t* a = rs_ttype_atype(cd, t, i);
        rs_aval_t* v = rs_tval_aval(cd, t, tv, i);
        // NULL has to be tested before the data is asked for. The result is a copy made with the
        // reported length, so it stays valid after the row is freed.
        if (rs_aval_isnull(cd, a, v)) {
            return "NULL";
        }
        va_index_t n = 0;
        char* p = rs_aval_chardata(cd, a, v, &n);
        return std::string(p, n);
    }

    // The value is built in a local buffer that ends with this call, so the row must take its own
    // copy; a borrowed reference would dangle. A failed ASSERT here leaves only this helper, and
    // the calling test goes on. The text with its header and NUL must fit in 300 bytes.
    void setstr(rs_tval_t* tv, int i, const char* s) {
        ss_byte_t buf[300];
        ASSERT_TRUE(rs_tval_setva(cd, tt, tv, i, va_setasciiz(va_of(buf), s)));
    }

    // A row buffer holding the given strings as consecutive vas; their
    // addresses go to vas.
    ss_byte_t* mkrowbuf(std::initializer_list<const char*> strs, va_t** vas) {
        // The strings together must fit in 512 bytes; nothing checks this. The caller receives the
        // single reference to the buffer and has to free it or hand it to a row.
        ss_byte_t* buf = static_cast<ss_byte_t*>(SsMemAlloc(512));
        ss_byte_t* p = buf;
        int k = 0;
        for (const char* s : strs) {
            vas[k++] = va_setasciiz(va_of(p), s);
            // The gross length covers the length byte, the text and its NUL. "hello" takes 1 + 5 +
            // 1 = 7 bytes, so the next value starts at offset 7.
            p += va_grosslen(va_of(p));
        }
        return buf;
    }

    // A row whose VARCHAR columns borrow from a fresh adopted row buffer.
    rs_tval_t* borrowedrow(const char* s1, const char* s2, ss_byte_t** p_buf = nullptr) {
        va_t* vas[2];
        ss_byte_t* buf = mkrowbuf({s1, s2}, vas);
        rs_tval_t* tv = rs_tval_create(cd, tt);
        // The buffer must be attached before the references are set, because attaching one sets
        // borrowed values to NULL. Adopting hands over the reference from the allocation, so the
        // count stays 1 and the row's free releases the buffer.
        rs_tval_setrowbuf(cd, tt, tv, buf, true);
        EXPECT_TRUE(rs_tval_setvaref(cd, tt, tv, C_VC, vas[0]));
        EXPECT_TRUE(rs_tval_setvaref(cd, tt, tv, C_VC2, vas[1]));
        // The integer does not come from the row buffer, so it shows whether values that are not
        // borrowed survive the handling of the buffer.
        EXPECT_TRUE(rs_aval_setlong(cd, at(C_INT), av(tv, C_INT), 42));
        if (p_buf != nullptr) {
            *p_buf = buf;
        }
        return tv;
    }

    rs_sysi_t* cd = nullptr;
    rs_ttype_t* tt = nullptr;
};

TEST_F(rs0tval, create_is_all_null) {
    rs_tval_t* tv = rs_tval_create(cd, tt);
    for (int i = 0; i < NCOLS; i++) {
        EXPECT_TRUE(rs_aval_isnull(cd, at(i), av(tv, i)));
        // A NULL column yields the shared va_null address itself, so pointers are compared here,
        // not contents.
        EXPECT_EQ(rs_tval_va(cd, tt, tv, i), va_null);
    }
    // A NULL takes one byte, its zero length, so five columns give 5. Setting "abc" makes one of
    // them a length byte, three characters and a NUL, 5 bytes in place of 1, for a total of 9.
    EXPECT_EQ(rs_tval_grosslen(cd, tt, tv), static_cast<ss_uint4_t>(NCOLS));
    setstr(tv, C_VC, "abc");  // 1 + 4 bytes instead of 1
    EXPECT_EQ(rs_tval_grosslen(cd, tt, tv), static_cast<ss_uint4_t>(NCOLS + 4));
    rs_tval_free(cd, tt, tv);

    // Three NULL columns give a gross length of 3.
    rs_ttype_t* t3 = rs_ttype_create(cd);
    rs_atype_t it = tval_mktype(RSSQLDT_INTEGER, 10);
    for (int i = 0; i < 3; i++) {
        rs_ttype_sql_setatype(cd, t3, i, &it);
    }
    rs_tval_t* tv3 = rs_tval_create(cd, t3);
    EXPECT_EQ(rs_tval_grosslen(cd, t3, tv3), 3u);
    rs_tval_free(cd, t3, tv3);
    rs_ttype_free(cd, t3);
}

// Source and copy are freed in both orders, and the one that is left must stay readable in full:
// borrowed text, owned text and the integer.
TEST_F(rs0tval, copy_shares_rowbuf_free_in_both_orders) {
    for (bool source_first : {true, false}) {
        ss_byte_t* buf = nullptr;
        rs_tval_t* src = borrowedrow("hello", "world", &buf);
        setstr(src, C_CH, "own");
        EXPECT_EQ(SsQmemLinkGet(buf), 1u);
        rs_tval_t* cp = rs_tval_copy(cd, tt, src);
        // The copy borrows from the same buffer and takes a reference of its own, so either row
        // can go first.
        EXPECT_EQ(cp->tv_rowbuf, buf);
        EXPECT_EQ(SsQmemLinkGet(buf), 2u);
        // Owned data is shared, not copied.
        EXPECT_EQ(rs_tval_va(cd, tt, cp, C_CH), rs_tval_va(cd, tt, src, C_CH));
        // Owned character data has its own link count, separate from that of the row buffer: one
        // link for each of the two rows.
        EXPECT_EQ(refdva_linkcount(rs_tval_va(cd, tt, src, C_CH)), 2u);
        // The cache does not travel with a copy; the copied value starts without the cached flag.
        EXPECT_EQ(av(cp, C_CH)->ra_flags & RS_AVAL_CACHED, 0u);

        rs_tval_t* first = source_first ? src : cp;
        rs_tval_t* second = source_first ? cp : src;
        rs_tval_free(cd, tt, first);
        // Freeing the first row must drop exactly one reference. At 0 the reads below would go
        // into freed memory.
        EXPECT_EQ(SsQmemLinkGet(buf), 1u);
        EXPECT_EQ(text(second, C_VC), "hello");
        EXPECT_EQ(text(second, C_VC2), "world");
        EXPECT_EQ(text(second, C_CH), "own");
        EXPECT_EQ(rs_aval_long(cd, at(C_INT), av(second, C_INT)), 42);
        rs_tval_free(cd, tt, second);  // frees the buffer (the sanitizer build checks)
    }
}

// A row buffer whose count is at the allocator's cap cannot gain another
// reference: the copy and the projection take private copies instead.
TEST_F(rs0tval, rowbuf_count_at_cap_copies_data) {
    ss_byte_t* buf = nullptr;
    rs_tval_t* src = borrowedrow("capped", "row", &buf);
    *ss_qmem_linkp(buf) = SS_QMEM_LINKMAX;
    rs_tval_t* cp = rs_tval_copy(cd, tt, src);
    EXPECT_EQ(cp->tv_rowbuf, nullptr);
    EXPECT_EQ(av(cp, C_VC)->ra_flags & RS_AVAL_BORROWED, 0u);
    rs_tval_t* pr = rs_tval_create(cd, tt);
    const int map[] = {C_INT, C_VC2};
    // Target column i takes source column map[i]. Column 0 gets the integer and column 1, C_VC,
    // gets the source's C_VC2, which is why pr shows "row" there.
    rs_tval_project(cd, tt, tt, src, pr, 2, map);
    EXPECT_EQ(pr->tv_rowbuf, nullptr);
    // Neither operation may touch a count that is at the cap, not even for a moment.
    EXPECT_EQ(SsQmemLinkGet(buf), SS_QMEM_LINKMAX);
    *ss_qmem_linkp(buf) = 1;
    // With the count set back to 1, freeing the source releases the buffer. The reads below
    // succeed only if cp and pr hold data of their own.
    rs_tval_free(cd, tt, src);
    EXPECT_EQ(text(cp, C_VC), "capped");
    EXPECT_EQ(text(pr, C_VC), "row");
    EXPECT_EQ(rs_aval_long(cd, at(C_INT), av(pr, C_INT)), 42);
    rs_tval_free(cd, tt, cp);
    rs_tval_free(cd, tt, pr);
}

TEST_F(rs0tval, copy_without_borrowers_releases_source_rowbuf) {
    ss_byte_t* buf = nullptr;
    rs_tval_t* src = borrowedrow("a", "b", &buf);
    // Replace the borrowed values by owned ones: nothing borrows any more.
    setstr(src, C_VC, "x");
    setstr(src, C_VC2, "y");
    SsQmemLinkInc(buf);  // a reference of the test's own, to watch the count
    // Copying can change the source: as no value borrows any longer, both rows end up without the
    // buffer and the source's reference is dropped. The count goes from 2 to 1, the test's own.
    rs_tval_t* cp = rs_tval_copy(cd, tt, src);
    EXPECT_EQ(cp->tv_rowbuf, nullptr);
    EXPECT_EQ(src->tv_rowbuf, nullptr);
    EXPECT_EQ(SsQmemLinkGet(buf), 1u);
    // Taking the count to 0 does not free the memory, so the last holder has to call SsMemFree
    // itself.
    EXPECT_EQ(SsQmemLinkDec(buf), 0u);
    SsMemFree(buf);
    EXPECT_EQ(text(cp, C_VC), "x");
    rs_tval_free(cd, tt, src);
    rs_tval_free(cd, tt, cp);
}

TEST_F(rs0tval, new_rowbuf_nulls_borrowed_values_only) {
    rs_tval_t* tv = borrowedrow("old1", "old2");
    setstr(tv, C_CH, "own");
    va_t* vas[1];
    ss_byte_t* buf2 = mkrowbuf({"new"}, vas);
    // The values that pointed into the old buffer become NULL, since their data goes with it. The
    // owned text and the integer stay as they are.
    rs_tval_setrowbuf(cd, tt, tv, buf2, true);
    EXPECT_EQ(text(tv, C_VC), "NULL");
    EXPECT_EQ(text(tv, C_VC2), "NULL");
    EXPECT_EQ(text(tv, C_CH), "own");
    EXPECT_EQ(rs_aval_long(cd, at(C_INT), av(tv, C_INT)), 42);
    ASSERT_TRUE(rs_tval_setvaref(cd, tt, tv, C_VC, vas[0]));
    EXPECT_EQ(text(tv, C_VC), "new");

    // A buffer attached without adopt gains a reference; attaching the
    // current buffer again keeps it alive.
    SsQmemLinkInc(buf2);  // the caller's own reference
    // The count is 2 before the call, one for the row and one for the caller. The row gains a
    // reference for the new attachment and gives up the one for the old, which leaves 2 again.
    rs_tval_setrowbuf(cd, tt, tv, buf2, false);
    EXPECT_EQ(SsQmemLinkGet(buf2), 2u);
    // Attaching the same buffer again still sets the borrowed values to NULL, so references have
    // to be set anew after each attachment.
    EXPECT_EQ(text(tv, C_VC), "NULL");
    rs_tval_free(cd, tt, tv);
    EXPECT_EQ(SsQmemLinkGet(buf2), 1u);
    SsQmemLinkDec(buf2);
    SsMemFree(buf2);
}

TEST_F(rs0tval, detach_and_release) {
    ss_byte_t* buf = nullptr;
    rs_tval_t* tv = borrowedrow("keep", "me", &buf);
    rs_tval_t* cp = rs_tval_copy(cd, tt, tv);
    // Detaching first turns the borrowed values into owned copies and then drops the row's
    // reference. The copy cp still holds the other one, so the count is 1.
    rs_tval_detachrowbuf(cd, tt, tv);
    EXPECT_EQ(tv->tv_rowbuf, nullptr);
    EXPECT_EQ(av(tv, C_VC)->ra_flags & RS_AVAL_BORROWED, 0u);
    EXPECT_EQ(SsQmemLinkGet(buf), 1u);
    rs_tval_free(cd, tt, cp);  // the last reference: the buffer goes
    EXPECT_EQ(text(tv, C_VC), "keep");
    EXPECT_EQ(text(tv, C_VC2), "me");

    rs_tval_t* own = rs_tval_copyown(cd, tt, tv);
    // In contrast to rs_tval_copy, which shares owned data and raises its link count, this copy
    // has its own data at another address with a link count of 1.
    EXPECT_NE(rs_tval_va(cd, tt, own, C_VC), rs_tval_va(cd, tt, tv, C_VC));
    EXPECT_EQ(refdva_linkcount(rs_tval_va(cd, tt, own, C_VC)), 1u);
    EXPECT_EQ(text(own, C_VC2), "me");
    EXPECT_TRUE(rs_aval_isnull(cd, at(C_DBL), av(own, C_DBL)));
    rs_tval_free(cd, tt, tv);
    rs_tval_free(cd, tt, own);
}

// The source is freed, and the only reference to its buffer with it, before the copy is read.
// Anything still borrowed in the copy would show up as a read of freed memory.
TEST_F(rs0tval, copyown_of_borrowed_row_needs_no_buffer) {
    rs_tval_t* tv = borrowedrow("p", "q");
    rs_tval_t* own = rs_tval_copyown(cd, tt, tv);
    EXPECT_EQ(own->tv_rowbuf, nullptr);
    rs_tval_free(cd, tt, tv);
    EXPECT_EQ(text(own, C_VC), "p");
    EXPECT_EQ(rs_aval_long(cd, at(C_INT), av(own, C_INT)), 42);
    rs_tval_free(cd, tt, own);
}

TEST_F(rs0tval, project_shares_source_rowbuf) {
    ss_byte_t* buf = nullptr;
    rs_tval_t* src = borrowedrow("s1", "s2", &buf);
    // Target: (VARCHAR, INTEGER, VARCHAR) taking source columns 4, 0, -1.
    rs_ttype_t* t2 = rs_ttype_create(cd);
    rs_ttype_sql_setatype(cd, t2, 0, at(C_VC));
    rs_ttype_sql_setatype(cd, t2, 1, at(C_INT));
    rs_ttype_sql_setatype(cd, t2, 2, at(C_VC));
    rs_tval_t* dst = rs_tval_create(cd, t2);
    ss_byte_t b[16];
    ASSERT_TRUE(rs_tval_setva(cd, t2, dst, 2, va_setasciiz(va_of(b), "mine")));
    const int map[] = {C_VC2, C_INT, -1};
    rs_tval_project(cd, tt, t2, src, dst, 3, map);
    // Column 0 of the target now borrows from the source's buffer, so the target has to hold a
    // reference as well; it alone keeps "s2" readable once the source is freed.
    EXPECT_EQ(dst->tv_rowbuf, buf);
    EXPECT_EQ(SsQmemLinkGet(buf), 2u);
    rs_tval_free(cd, tt, src);
    EXPECT_EQ(text(t2, dst, 0), "s2");
    EXPECT_EQ(rs_aval_long(cd, at(C_INT), rs_tval_aval(cd, t2, dst, 1)), 42);
    EXPECT_EQ(text(t2, dst, 2), "mine");
    rs_tval_free(cd, t2, dst);
    rs_ttype_free(cd, t2);
}

// A target that borrows from a buffer of its own and keeps one of those
// values (map -1) must not be left pointing into a freed buffer.
TEST_F(rs0tval, project_keeps_unreplaced_borrowed_values) {
    rs_tval_t* src = borrowedrow("src1", "src2");
    for (bool same_buffer : {false, true}) {
        // In one pass the target has its own buffer, which is about to be replaced; in the other
        // it already shares the source's.
        rs_tval_t* dst = same_buffer ? rs_tval_copy(cd, tt, src) : borrowedrow("dst1", "dst2");
        const int map[] = {-1, C_VC2};  // keep column 0, replace column 1
        // Column 1 is C_VC and takes "src2". Columns 2 to 4 lie beyond the count of 2 and are kept
        // like a column mapped to -1. With separate buffers, "dst2" in C_VC2 must therefore become
        // owned before the target lets go of its old buffer.
        rs_tval_project(cd, tt, tt, src, dst, 2, map);
        EXPECT_EQ(text(dst, C_VC), same_buffer ? "src2" : "src2");
        EXPECT_EQ(text(dst, C_VC2), same_buffer ? "src2" : "dst2");
        EXPECT_EQ(rs_aval_long(cd, at(C_INT), av(dst, C_INT)), 42);
        EXPECT_EQ(dst->tv_rowbuf, src->tv_rowbuf);
        rs_tval_free(cd, tt, dst);
    }
    // Projecting only owned values into a row that borrows from the same
    // buffer keeps the reference its other values need.
    rs_tval_t* dst = rs_tval_copy(cd, tt, src);
    setstr(src, C_CH, "own");
    // Only column 2 is replaced, by a value that does not borrow. Columns 1 and 4 still point into
    // the shared buffer, so the target's reference must stay even though this projection had no
    // need of it.
    const int map2[] = {-1, -1, C_CH};
    rs_tval_project(cd, tt, tt, src, dst, 3, map2);
    EXPECT_EQ(dst->tv_rowbuf, src->tv_rowbuf);
    // The target is now the only holder of the buffer, and "src1" is read from it.
    rs_tval_free(cd, tt, src);
    EXPECT_EQ(text(dst, C_VC), "src1");
    EXPECT_EQ(text(dst, C_CH), "own");
    rs_tval_free(cd, tt, dst);
}

TEST_F(rs0tval, cmp_table) {
    rs_tval_t* a = rs_tval_create(cd, tt);
    rs_tval_t* b = rs_tval_create(cd, tt);
    // These serve as direction lists of one entry: 1 sorts ascending and 0 descending.
    const int one = 1, zero = 0;
    // n = 0 and all-NULL rows are equal.
    EXPECT_EQ(rs_tval_cmp(cd, tt, tt, a, b, 0, nullptr, nullptr), 0);
    const int c_int[] = {C_INT};
    EXPECT_EQ(rs_tval_cmp(cd, tt, tt, a, b, 1, c_int, &one), 0);
    // NULL first ascending, last descending.
    ASSERT_TRUE(rs_aval_setlong(cd, at(C_INT), av(b, C_INT), -5));
    // Row a is still NULL and b holds -5. A descending column reverses the place of NULL too, so
    // the result simply changes sign.
    EXPECT_EQ(rs_tval_cmp(cd, tt, tt, a, b, 1, c_int, &one), -1);
    EXPECT_EQ(rs_tval_cmp(cd, tt, tt, a, b, 1, c_int, &zero), 1);
    EXPECT_EQ(rs_tval_cmp(cd, tt, tt, b, a, 1, c_int, &one), 1);
    EXPECT_EQ(rs_tval_cmp(cd, tt, tt, b, a, 1, c_int, &zero), -1);
    // Integers by their order-preserving form (negative below positive).
    ASSERT_TRUE(rs_aval_setlong(cd, at(C_INT), av(a, C_INT), 3));
    EXPECT_EQ(rs_tval_cmp(cd, tt, tt, a, b, 1, c_int, &one), 1);
    EXPECT_EQ(rs_tval_cmp(cd, tt, tt, a, b, 1, c_int, &zero), -1);
    // Same class: bytes, trailing blanks count.
    setstr(a, C_VC, "ab");
    setstr(b, C_VC, "ab ");
    const int c_vc[] = {C_VC};
    // As a prefix of "ab ", the shorter "ab" sorts first; both columns are VARCHAR, so the blank
    // is not ignored.
    EXPECT_EQ(rs_tval_cmp(cd, tt, tt, a, b, 1, c_vc, &one), -1);
    // The first differing column decides; equal columns are passed.
    setstr(b, C_VC, "ab");
    ASSERT_TRUE(rs_aval_setlong(cd, at(C_INT), av(b, C_INT), 3));
    setstr(a, C_VC2, "b");
    setstr(b, C_VC2, "a");
    const int cols[] = {C_VC, C_INT, C_VC2};
    const int dirs[] = {1, 0, 0};
    // The first two columns are equal, so "b" against "a" in C_VC2 decides: 1 ascending, turned
    // into -1 by the descending flag. With a count of 2 that column is never reached and the rows
    // are equal.
    EXPECT_EQ(rs_tval_cmp(cd, tt, tt, a, b, 3, cols, dirs), -1);
    const int dirs2[] = {1, 1, 1};
    EXPECT_EQ(rs_tval_cmp(cd, tt, tt, a, b, 3, cols, dirs2), 1);
    EXPECT_EQ(rs_tval_cmp(cd, tt, tt, a, b, 2, cols, dirs2), 0);

    // Different classes compare by value: INTEGER 3 against DOUBLE 2.5 / 3.
    rs_ttype_t* t2 = rs_ttype_create(cd);
    rs_ttype_sql_setatype(cd, t2, 0, at(C_DBL));
    rs_tval_t* d = rs_tval_create(cd, t2);
    // One column number serves both rows, so 0 means the INTEGER in tt and the DOUBLE in t2.
    const int c0[] = {0};
    ASSERT_TRUE(rs_aval_setdouble(cd, at(C_DBL), rs_tval_aval(cd, t2, d, 0), 2.5));
    EXPECT_EQ(rs_tval_cmp(cd, tt, t2, a, d, 1, c0, &one), 1);
    EXPECT_EQ(rs_tval_cmp(cd, t2, tt, d, a, 1, c0, &one), -1);
    ASSERT_TRUE(rs_aval_setdouble(cd, at(C_DBL), rs_tval_aval(cd, t2, d, 0), 3.0));
    EXPECT_EQ(rs_tval_cmp(cd, tt, t2, a, d, 1, c0, &one), 0);
    rs_tval_free(cd, t2, d);
    rs_ttype_free(cd, t2);

    // A CHAR column against a VARCHAR one ignores trailing blanks, as the
    // value compare does: column 2 is CHAR in tt and VARCHAR in t3.
    rs_ttype_t* t3 = rs_ttype_create(cd);
    for (int i = 0; i < NCOLS; i++) {
        // The compare uses the same column number in both types, so t3 repeats the layout of tt
        // and differs only at C_CH.
        rs_ttype_sql_setatype(cd, t3, i, at(i == C_CH ? C_VC : i));
    }
    rs_tval_t* e = rs_tval_create(cd, t3);
    const int c_ch[] = {C_CH};
    setstr(a, C_CH, "ab");
    // Trailing blanks are dropped, not padded in: "ab" is a plain prefix of "ab\x01" and sorts
    // below it. Padding with a blank, which is above \x01, would give the opposite result. In "ab
    // c" the blank is not trailing and counts.
    const struct {
        const char* vc;
        int want;
    } vcs[] = {{"ab  ", 0}, {"ab", 0}, {"ab\x01", -1}, {"a", 1}, {"ab c", -1}};
    for (auto [vc, want] : vcs) {
        ASSERT_TRUE(rs_aval_setstr(cd, at(C_VC), rs_tval_aval(cd, t3, e, C_CH), vc));
        EXPECT_EQ(rs_tval_cmp(cd, tt, t3, a, e, 1, c_ch, &one), want) << vc;
        // Swapping the rows must give the exact opposite, whichever side has the CHAR column.
        EXPECT_EQ(rs_tval_cmp(cd, t3, tt, e, a, 1, c_ch, &one), -want) << vc;
    }
    rs_tval_free(cd, t3, e);
    rs_ttype_free(cd, t3);
    rs_tval_free(cd, tt, a);
    rs_tval_free(cd, tt, b);
}

TEST_F(rs0tval, trimcharattrs) {
    rs_tval_t* tv = rs_tval_create(cd, tt);
    // The column is CHAR of length 3, but setting a value does not enforce that, so four
    // characters are stored.
    setstr(tv, C_CH, "abcd");
    // With false nothing is cut, and the result is 1 although the value is too long. With true the
    // result is 0 when a value was cut, and 1 on the next pass, when "abc" already fits.
    EXPECT_EQ(rs_tval_trimcharattrs(cd, tt, tv, false), 1);
    EXPECT_EQ(text(tv, C_CH), "abcd");
    EXPECT_EQ(rs_tval_trimcharattrs(cd, tt, tv, true), 0);
    EXPECT_EQ(text(tv, C_CH), "abc");
    EXPECT_EQ(rs_tval_trimcharattrs(cd, tt, tv, true), 1);
    rs_tval_free(cd, tt, tv);

    // A cut borrowed value owns its data afterwards; the row buffer goes
    // once no value borrows from it.
    for (bool other_borrower : {true, false}) {
        va_t* vas[2];
        ss_byte_t* buf = mkrowbuf({"this is too long", "short"}, vas);
        tv = rs_tval_create(cd, tt);
        rs_tval_setrowbuf(cd, tt, tv, buf, true);
        ASSERT_TRUE(rs_tval_setvaref(cd, tt, tv, C_VC, vas[0]));
        if (other_borrower) {
            ASSERT_TRUE(rs_tval_setvaref(cd, tt, tv, C_VC2, vas[1]));
        }
        // The text has 16 characters and the column holds 10, which leaves "this is to". The cut
        // value gets its own data, so the bytes in the row buffer, which others may share, need
        // not change.
        EXPECT_EQ(rs_tval_trimcharattrs(cd, tt, tv, true), 0);
        EXPECT_EQ(text(tv, C_VC), "this is to");
        EXPECT_EQ(av(tv, C_VC)->ra_flags & RS_AVAL_BORROWED, 0u);
        // The buffer stays attached as long as C_VC2 borrows from it. Without that second
        // borrower, cutting the only borrowed value releases it.
        EXPECT_EQ(tv->tv_rowbuf, other_borrower ? buf : nullptr);
        if (other_borrower) {
            EXPECT_EQ(text(tv, C_VC2), "short");
        }
        rs_tval_free(cd, tt, tv);
    }
}

TEST_F(rs0tval, nextblobattr_and_cacheall) {
    rs_tval_t* tv = rs_tval_create(cd, tt);
    ss_byte_t b[64];
    const ss_byte_t ref[13] = {1, 0, 0, 0, 100, 0, 0, 0, 0, 7, 0, 0, 0};
    // The buffer b is used again for the next value, which works because the row keeps its own
    // copy.
    ASSERT_TRUE(rs_tval_setva(cd, tt, tv, C_VC, va_setblobdata(va_of(b), "pre", 3, ref, 13)));
    ASSERT_TRUE(rs_tval_setva(cd, tt, tv, C_VC2, va_setblobdata(va_of(b), "x", 1, ref, 13)));
    setstr(tv, C_CH, "abc");
    // The position goes in and out: the search starts behind it, so -1 begins at column 0 and each
    // hit is passed back in to find the next one. When nothing is left, the result is 0 and the
    // position keeps the last hit.
    int pos = -1;
    ASSERT_EQ(rs_tval_nextblobattr(cd, tt, tv, &pos), 1);
    EXPECT_EQ(pos, C_VC);
    ASSERT_EQ(rs_tval_nextblobattr(cd, tt, tv, &pos), 1);
    EXPECT_EQ(pos, C_VC2);
    EXPECT_EQ(rs_tval_nextblobattr(cd, tt, tv, &pos), 0);
    EXPECT_EQ(pos, C_VC2);

    ASSERT_TRUE(rs_aval_setdouble(cd, at(C_DBL), av(tv, C_DBL), 1.5));
    setstr(tv, C_VC, "plain");
    for (int i = 0; i < NCOLS; i++) {
        // Setting or reading a value may already have cached it, so the flags are cleared first.
        // What is set afterwards is the work of rs_tval_cacheall.
        av(tv, i)->ra_flags &= ~RS_AVAL_CACHED;
    }
    rs_tval_cacheall(cd, tt, tv);
    EXPECT_EQ(av(tv, C_INT)->ra_flags & RS_AVAL_CACHED, 0u);  // NULL stays uncached
    EXPECT_NE(av(tv, C_DBL)->ra_flags & RS_AVAL_CACHED, 0u);
    EXPECT_NE(av(tv, C_CH)->ra_flags & RS_AVAL_CACHED, 0u);
    EXPECT_EQ(av(tv, C_DBL)->ra_cache.c_double, 1.5);
    rs_tval_free(cd, tt, tv);
}

TEST_F(rs0tval, setaval_moveaval_and_sql_forms) {
    rs_tval_t* src = borrowedrow("borrowed", "b2");
    rs_tval_t* tv = rs_tval_create(cd, tt);
    // A borrowed value set into another row becomes owned data.
    rs_tval_setaval(cd, tt, tv, C_VC, av(src, C_VC));
    EXPECT_EQ(av(tv, C_VC)->ra_flags & RS_AVAL_BORROWED, 0u);
    // Reading the value after its source row and row buffer are gone shows that the new row does
    // not depend on them.
    rs_tval_free(cd, tt, src);
    EXPECT_EQ(text(tv, C_VC), "borrowed");

    rs_aval_t* v = rs_aval_create(cd, at(C_INT));
    ASSERT_TRUE(rs_aval_setlong(cd, at(C_INT), v, 7));
    // The row takes over v, so the test must neither use nor free it from here on.
    rs_tval_moveaval(cd, tt, tv, C_INT, v);
    EXPECT_EQ(rs_aval_long(cd, at(C_INT), av(tv, C_INT)), 7);

    // Through user indexes of a type with a hidden column in front.
    rs_ttype_t* t2 = rs_ttype_create(cd);
    rs_atype_t hid = tval_mktype(RSSQLDT_INTEGER, 10);
    hid.at_attrtype = RS_ATTRKIND_TUPLEID;
    rs_ttype_setatype(cd, t2, 0, &hid);
    // User index 0 is the second physical column here, since the hidden one at physical 0 has no
    // user index.
    rs_ttype_sql_setatype(cd, t2, 0, at(C_VC));
    rs_tval_t* r2 = rs_tval_create(cd, t2);
    ss_byte_t b[16];
    ASSERT_TRUE(rs_tval_sql_setva(cd, t2, r2, 0, va_setasciiz(va_of(b), "u0")));
    EXPECT_EQ(rs_tval_sql_aval(cd, t2, r2, 0), rs_tval_aval(cd, t2, r2, 1));
    EXPECT_EQ(rs_tval_sql_va(cd, t2, r2, 0), rs_tval_va(cd, t2, r2, 1));
    // The hidden column must still be NULL; a call that took the user index for a physical one
    // would have written here.
    EXPECT_EQ(rs_tval_va(cd, t2, r2, 0), va_null);
    // The source value is owned this time, so the row shares its data and both report the same
    // address, where a borrowed value would have been copied.
    rs_tval_sql_setaval(cd, t2, r2, 0, av(tv, C_VC));
    EXPECT_EQ(rs_tval_sql_va(cd, t2, r2, 0), rs_tval_va(cd, tt, tv, C_VC));  // shared
    rs_tval_free(cd, t2, r2);
    rs_ttype_free(cd, t2);
    rs_tval_free(cd, tt, tv);
}

}  // namespace

namespace {

typedef std::vector<ss_byte_t> row_bytes_t;

// A v-tuple image (shortest headers) of the given field images.
row_bytes_t row_of(const std::vector<row_bytes_t>& fields) {
    row_bytes_t data;
    for (const row_bytes_t& f : fields) data.insert(data.end(), f.begin(), f.end());
    row_bytes_t out;
    if (data.size() <= 253) {
        out.push_back(static_cast<ss_byte_t>(data.size()));
    } else {
        out = {0xFE, 0, 0, 0, 0};
        ss_le_store4(out.data() + 1, static_cast<ss_uint4_t>(data.size()));
    }
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Only the gross length is copied out of the buffer, so the image has no unused bytes at its end
// that would spoil the row's length.
row_bytes_t int_field(ss_int4_t v) {
    ss_byte_t b[VA_LONGBUFSIZE];
    va_setlong(va_of(b), v);
    return row_bytes_t(b, b + va_grosslen(va_of(b)));
}
// The image of "ab" is the length 3, the two characters and the NUL. An empty string is still a
// length byte of 1 and a NUL, and so differs from NULL.
row_bytes_t str_field(const char* s) {
    ss_byte_t b[300];
    va_setasciiz(va_of(b), s);
    return row_bytes_t(b, b + va_grosslen(va_of(b)));
}
row_bytes_t dbl_field(double d) {
    ss_byte_t b[VA_DOUBLEBUFSIZE];
    va_setdouble(va_of(b), d);
    return row_bytes_t(b, b + va_grosslen(va_of(b)));
}

}  // namespace

TEST_F(rs0tval, VtplFitsChecksEveryFieldAgainstItsAttribute) {
    // A NULL field is a lone length byte of 0.
    const row_bytes_t null_field = {0};
    // The length byte agrees with the five bytes behind it, so the field is well formed in itself
    // and has to be refused for its size as a double.
    const row_bytes_t five_bytes = {5, 0xBF, 0xF0, 0, 0, 0};
    // The length of 2 covers just the two letters, so the data ends without a NUL.
    const row_bytes_t no_nul = {2, 'a', 'b'};
    struct {
        row_bytes_t row;
        bool ok;
        const char* what;
    } cases[] = {
        {row_of({int_field(7), str_field("ab"), str_field("abc"), dbl_field(2.5), str_field("")}),
         true, "every column"},
        {row_of({}), true, "no fields: every column NULL"},
        {row_of({int_field(7), null_field, str_field("x")}), true, "missing trailing fields"},
        {row_of({int_field(7), str_field("ab"), str_field("abc"), five_bytes}), false,
         "a double of 5 bytes"},
        {row_of({int_field(7), no_nul}), false, "character data without its NUL"},
        {row_of({str_field("ab")}), false, "text where an integer belongs"},
        {row_of({int_field(1), str_field("a"), str_field("b"), dbl_field(1), str_field("c"),
                 str_field("d")}),
         false, "more fields than attributes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // With no spare room behind the row, a check that reads past its end leaves the
        // allocation, where a sanitizer build can notice it.
        std::vector<ss_byte_t> buf(c.row.begin(), c.row.end());  // exact size
        va_index_t g = 0;
        EXPECT_EQ(rs_tval_vtplfits(cd, tt, buf.data(), buf.size(), &g), c.ok);
        if (c.ok) {
            // For an accepted row the reported gross length is the header plus the data, the whole
            // buffer. The shortest case, a row without fields, is one byte long, so cutting it
            // leaves a size of 0, which must be refused too.
            EXPECT_EQ(g, buf.size());
            // a row cut short is refused whatever its fields
            EXPECT_FALSE(rs_tval_vtplfits(cd, tt, buf.data(), buf.size() - 1));
        }
    }
}

}  // namespace rs0tval_test
