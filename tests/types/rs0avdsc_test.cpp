// Tests of the descending key form: the exact images and NULL markers (a
// persistent format), the reversed order of images under the va compare,
// the round trip back to the ascending form, and the LIKE pattern rewrite.
#include "types/rs0avdsc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "services/ssmem.h"
#include "types/rs0atype.h"
#include "types/rs0avcv.h"
#include "types/rs0sysi.h"
#include "types/uti0vaf.h"
#include "types/uti0vai.h"
#include "types/uti0vcmp.h"
#include "va_testutil.h"

namespace rs0avdsc_test {

namespace {

using vatest::bytes_t;
using vatest::va_data;

// Holds the types and values a test makes, so the test bodies free nothing themselves. T and V
// register each object in a list, and TearDown releases both lists before it closes the context.
class rs0avdsc : public ::testing::Test {
protected:
    rs_sysi_t* cd = nullptr;
    std::vector<rs_atype_t*> types;
    // Each value is kept with the type it was made for, because rs_aval_free needs that same type.
    std::vector<std::pair<rs_atype_t*, rs_aval_t*>> vals;

    void SetUp() override { cd = rs_sysi_init(); }
    void TearDown() override {
        // Values go before types: rs_aval_free is given the type, so the type must still exist at
        // this point.
        for (auto& tv : vals) {
            rs_aval_free(cd, tv.first, tv.second);
        }
        for (rs_atype_t* t : types) {
            rs_atype_free(cd, t);
        }
        rs_sysi_done(cd);
    }
    rs_atype_t* T(const char* name, const char* pars = nullptr, bool nullallowed = true) {
        rs_atype_t* t = rs_atype_create(cd, name, pars, nullallowed, nullptr);
        EXPECT_NE(t, nullptr) << name;
        types.push_back(t);
        return t;
    }
    // A value parsed from text, or NULL for nullptr.
    rs_aval_t* V(rs_atype_t* t, const char* text = nullptr) {
        rs_aval_t* v = rs_aval_create(cd, t);
        vals.emplace_back(t, v);
        // Without text the value stays as rs_aval_create left it, which is NULL. An empty string
        // is not the same thing: "" is parsed and gives an empty value.
        if (text != nullptr) {
            EXPECT_EQ(rs_aval_setstr(cd, t, v, text), 1) << text;
        }
        return v;
    }
    // Built on V, so the value starts as NULL, is already registered for freeing, and only then
    // gets its number.
    rs_aval_t* I(rs_atype_t* t, ss_int4_t x) {
        rs_aval_t* v = V(t);
        rs_aval_setlong(cd, t, v, x);
        return v;
    }
    // The data bytes of the value's va without the length prefix, so expected images are written
    // as plain byte lists.
    bytes_t D(rs_atype_t* t, rs_aval_t* v) { return va_data(rs_aval_va(cd, t, v)); }
    std::string text(rs_atype_t* t, rs_aval_t* v) {
        char buf[100];
        rs_aval_totext(cd, t, v, buf, sizeof(buf));
        return buf;
    }
};

// The image is 2147483647 - x, stored as four big-endian bytes and read as unsigned. For x = 1
// that is 0x7FFFFFFE, for x = -1 it is 0x80000000, and the smallest integer gives 0xFFFFFFFF, so
// the whole range fits without wrapping.
TEST_F(rs0avdsc, IntegerImages) {
    rs_atype_t* t = T("INTEGER");
    struct {
        ss_int4_t x;
        bytes_t img;
    } cases[] = {
        {0, {0x7F, 0xFF, 0xFF, 0xFF}},
        {-1, {0x80, 0x00, 0x00, 0x00}},
        {1, {0x7F, 0xFF, 0xFF, 0xFE}},
        {2147483647, {0x00, 0x00, 0x00, 0x00}},
        {-2147483647 - 1, {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        rs_aval_t* v = I(t, c.x);
        EXPECT_EQ(rs_aval_todesc(cd, t, v), 1);
        EXPECT_EQ(D(t, v), c.img) << c.x;
        EXPECT_TRUE(rs_aval_isdesc(cd, t, v));
        EXPECT_FALSE(rs_aval_isnull(cd, t, v));
        // No cached number may survive the conversion, since the va now holds the image and not
        // the number that was set.
        EXPECT_EQ(v->ra_flags & RS_AVAL_CACHED, 0u);
    }
    // The smallest integer's image is still below the NULL marker.
    rs_aval_t* lo = I(t, -2147483647 - 1);
    rs_aval_t* null = V(t);
    rs_aval_todesc(cd, t, lo);
    rs_aval_todesc(cd, t, null);
    // The image is FF FF FF FF and the marker is the same four bytes followed by 00. They agree
    // over the shorter length, so the longer marker compares greater.
    EXPECT_LT(va_compare(rs_aval_va(cd, t, lo), rs_aval_va(cd, t, null)), 0);
}

// Fixes the marker bytes for each type. For the integer and floating types the marker is an image
// of all FF bytes with one 00 added. For the character types it is FF 00, one byte longer than the
// image of the empty string.
TEST_F(rs0avdsc, NullMarkersByClass) {
    struct {
        const char* type;
        bytes_t marker;
    } cases[] = {
        {"CHAR", {0xFF, 0x00}},
        {"VARCHAR", {0xFF, 0x00}},
        {"LONG VARCHAR", {0xFF, 0x00}},
        {"TINYINT", {0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
        {"SMALLINT", {0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
        {"INTEGER", {0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
        {"NUMERIC", {0xFF, 0xFF}},
        {"DECIMAL", {0xFF, 0xFF}},
        {"REAL", {0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
        {"FLOAT", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
        {"DOUBLE PRECISION", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
        {"DATE", {0xFF, 0xFF, 0xFF}},
        {"TIME", {0xFF, 0xFF, 0xFF}},
        {"TIMESTAMP", {0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        // Also on a NOT NULL type: the marker is data, not a NULL.
        for (bool nullallowed : {true, false}) {
            rs_atype_t* t = T(c.type, nullptr, nullallowed);
            rs_aval_t* v = V(t);
            EXPECT_EQ(rs_aval_todesc(cd, t, v), 1);
            EXPECT_FALSE(rs_aval_isnull(cd, t, v));
            EXPECT_TRUE(rs_aval_isdesc(cd, t, v));
            EXPECT_EQ(D(t, v), c.marker) << c.type;
            // The way back must recognise the marker and restore a real NULL, also for the NOT
            // NULL type. The descending flag has to go as well, or the value would be taken for an
            // image again.
            rs_aval_fromdesc(cd, t, v);
            EXPECT_TRUE(rs_aval_isnull(cd, t, v)) << c.type;
            EXPECT_FALSE(rs_aval_isdesc(cd, t, v)) << c.type;
        }
    }
}

TEST_F(rs0avdsc, CharacterImagesAndTheZeroByteRule) {
    rs_atype_t* t = T("VARCHAR");
    rs_aval_t* abc = V(t, "abc");
    EXPECT_EQ(rs_aval_todesc(cd, t, abc), 1);
    // Each byte is complemented, the terminating NUL included: 0x61 becomes 0x9E, 0x62 becomes
    // 0x9D, 0x63 becomes 0x9C and 0x00 becomes 0xFF. The final FF makes "ab" sort after "abc", the
    // reverse of the ascending order.
    EXPECT_EQ(D(t, abc), bytes_t({0x9E, 0x9D, 0x9C, 0xFF}));
    rs_aval_t* empty = V(t, "");
    EXPECT_EQ(rs_aval_todesc(cd, t, empty), 1);
    // Only the complemented terminator remains. This is the highest image a string may have and
    // still sorts just below the marker FF 00.
    EXPECT_EQ(D(t, empty), bytes_t({0xFF}));
    // Data beginning with the byte 0 and going on sorts above the marker.
    rs_aval_t* z = V(t);
    // The complement would be FF BE FF. Its second byte BE is above the 00 of the marker, so the
    // value would land after NULL and the conversion reports 0.
    rs_aval_setchar(cd, t, z, "\0A", 2);
    EXPECT_EQ(rs_aval_todesc(cd, t, z), 0);
    rs_aval_t* z1 = V(t);
    // A single zero byte would give FF FF once the terminator is complemented too, which is again
    // above FF 00.
    rs_aval_setchar(cd, t, z1, "\0", 1);
    EXPECT_EQ(rs_aval_todesc(cd, t, z1), 0);
    // A zero byte later on is fine.
    rs_aval_t* z2 = V(t);
    // Here the image starts with BE, which already decides the compare against the FF of the
    // marker, so later FF bytes do no harm.
    rs_aval_setchar(cd, t, z2, "A\0", 2);
    EXPECT_EQ(rs_aval_todesc(cd, t, z2), 1);
}

TEST_F(rs0avdsc, RoundTripForEveryClass) {
    struct {
        const char* type;
        const char* pars;
        const char* in;
    } cases[] = {
        {"INTEGER", nullptr, "-123456"}, {"SMALLINT", nullptr, "65535"},
        {"TINYINT", nullptr, "-5"},      {"DECIMAL", nullptr, "-12.75"},
        {"NUMERIC", "8,3", "99999.999"}, {"DECIMAL", nullptr, "0"},
        {"REAL", nullptr, "-2.5"},       {"DOUBLE PRECISION", nullptr, "1e-300"},
        {"FLOAT", nullptr, "0"},         {"DATE", nullptr, "1999-12-31"},
        {"TIME", nullptr, "23:59:59"},   {"TIMESTAMP", nullptr, "2000-01-01 00:00:01"},
        {"VARCHAR", nullptr, "hello"},   {"CHAR", "5", "ab"},
        {"LONG VARCHAR", nullptr, ""},
    };
    for (const auto& c : cases) {
        rs_atype_t* t = T(c.type, c.pars);
        rs_aval_t* v = V(t, c.in);
        // Bytes and text are saved first because the conversion replaces the value in place.
        bytes_t asc = D(t, v);
        std::string before = text(t, v);
        ASSERT_EQ(rs_aval_todesc(cd, t, v), 1) << c.type;
        // Only the decimal zero is its own negation.
        if (rs_atype_datatype(cd, t) != RS_DT_DFLOAT || std::string(c.in) != "0") {
            EXPECT_NE(D(t, v), asc) << c.type;
        }
        EXPECT_EQ(rs_aval_fromdesc(cd, t, v), 1) << c.type;
        EXPECT_FALSE(rs_aval_isdesc(cd, t, v));
        EXPECT_FALSE(rs_aval_isnull(cd, t, v));
        // The bytes must match exactly, not just the printed text, because keys are compared by
        // their bytes.
        EXPECT_EQ(D(t, v), asc) << c.type << " " << c.in;
        EXPECT_EQ(text(t, v), before) << c.type;
    }
}

TEST_F(rs0avdsc, FromDescRebuildsIntegerAndCachesDecimal) {
    rs_atype_t* it = T("INTEGER");
    rs_aval_t* v = V(it);
    // An image that arrives as stored bytes (as read from a key).
    ss_byte_t img[] = {4, 0x7F, 0xFF, 0xFF, 0xFA};  // 2147483647 - 5
    rs_aval_setva(cd, it, v, va_of(img));
    // Marks the bytes as an image that is already descending, without converting them.
    // rs_aval_fromdesc then has to work from the stored bytes alone.
    rs_aval_setdesc(cd, it, v);
    EXPECT_EQ(rs_aval_fromdesc(cd, it, v), 1);
    ss_byte_t form[VA_LONGBUFSIZE];
    // The result must equal what va_setlong builds for 5, so that a value rebuilt from a key has
    // the same bytes as one set directly.
    EXPECT_EQ(D(it, v), va_data(va_setlong(va_of(form), 5)));
    EXPECT_EQ(rs_aval_long(cd, it, v), 5);

    rs_atype_t* dt = T("DECIMAL");
    rs_aval_t* d = V(dt, "3.5");
    rs_aval_todesc(cd, dt, d);
    EXPECT_EQ(rs_aval_fromdesc(cd, dt, d), 1);
    // Turning a decimal back means decoding and negating it, and the decoded number stays in the
    // value as its cached form.
    EXPECT_NE(d->ra_flags & RS_AVAL_CACHED, 0u);
    EXPECT_EQ(text(dt, d), "3.5");
}

// Each class has its own shape check on the way back: an integer image needs four bytes, a string
// image must end in FF, and a DOUBLE PRECISION image needs eight bytes. A bad shape gives 0
// instead of a value.
TEST_F(rs0avdsc, DamagedImagesAreRefused) {
    rs_atype_t* it = T("INTEGER");
    rs_aval_t* v = V(it);
    ss_byte_t three[] = {3, 1, 2, 3};
    rs_aval_setva(cd, it, v, va_of(three));
    rs_aval_setdesc(cd, it, v);
    EXPECT_EQ(rs_aval_fromdesc(cd, it, v), 0);
    rs_atype_t* vc = T("VARCHAR");
    rs_aval_t* s = V(vc);
    ss_byte_t noterm[] = {2, 0x9E, 0x9D};  // no complemented NUL at the end
    rs_aval_setva(cd, vc, s, va_of(noterm));
    rs_aval_setdesc(cd, vc, s);
    EXPECT_EQ(rs_aval_fromdesc(cd, vc, s), 0);
    rs_atype_t* rt = T("DOUBLE PRECISION");
    rs_aval_t* r = V(rt);
    ss_byte_t four[] = {4, 1, 2, 3, 4};
    rs_aval_setva(cd, rt, r, va_of(four));
    rs_aval_setdesc(cd, rt, r);
    EXPECT_EQ(rs_aval_fromdesc(cd, rt, r), 0);
}

// For random values of each class the images sort in reverse, NULL last.
TEST_F(rs0avdsc, ImagesReverseTheOrder) {
    // The fixed seed makes a failing run repeatable with the same build.
    std::mt19937 rng(42);
    struct cls {
        const char* type;
        std::function<std::string()> gen;
    };
    // Both bounds are inclusive. The generators below share this one random stream, so adding a
    // draw to one of them changes the values all later ones get.
    auto num = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<cls> classes = {
        {"INTEGER", [&] { return std::to_string(num(-2147483647, 2147483647)); }},
        {"SMALLINT", [&] { return std::to_string(num(-32768, 65535)); }},
        {"DECIMAL",
         [&] { return std::to_string(num(-99999, 99999)) + "." + std::to_string(num(0, 999)); }},
        {"REAL", [&] { return std::to_string(num(-100000, 100000) / 7.0); }},
        {"DOUBLE PRECISION",
         [&] { return std::to_string(num(-100000, 100000)) + "e" + std::to_string(num(-50, 50)); }},
        {"TIMESTAMP",
         [&] {
             char b[40];
             // Days stop at 28 so that each month and year combination is a valid date.
             snprintf(b, sizeof(b), "%04d-%02d-%02d %02d:%02d:%02d", num(1, 9999), num(1, 12),
                      num(1, 28), num(0, 23), num(0, 59), num(0, 59));
             return std::string(b);
         }},
        {"VARCHAR",
         [&] {
             std::string s;
             int n = num(0, 6);
             // Bytes start at 1 because a leading zero byte is refused by rs_aval_todesc. The
             // length may be 0, so the empty string is covered too.
             for (int i = 0; i < n; i++) s += static_cast<char>(num(1, 255));
             return s;
         }},
    };
    for (cls& c : classes) {
        rs_atype_t* t = T(c.type);
        struct item {
            bytes_t asc;
            bytes_t desc;
            bool null;
        };
        std::vector<item> items;
        for (int i = 0; i < 60; i++) {
            rs_aval_t* v = V(t);
            // Items 0, 15, 30 and 45 are NULL. Having several of them also tests that two NULL
            // markers compare equal.
            bool null = i % 15 == 0;
            if (!null) {
                std::string s = c.gen();
                ASSERT_EQ(rs_aval_setchar(cd, t, v, s.data(), s.size()), 1) << c.type << " " << s;
            }
            // Taken before the conversion, as afterwards the value holds only the image.
            bytes_t asc = D(t, v);
            ASSERT_EQ(rs_aval_todesc(cd, t, v), 1) << c.type;
            items.push_back({asc, D(t, v), null});
        }
        auto vacmp = [](const bytes_t& a, const bytes_t& b) {
            // va_compare needs the length prefix that bytes_t lacks, so both sides are rebuilt in
            // local buffers. Generators that produce longer values would need larger buffers here.
            ss_byte_t ba[64], bb[64];
            return va_compare(va_setdata(va_of(ba), a.data(), static_cast<va_index_t>(a.size())),
                              va_setdata(va_of(bb), b.data(), static_cast<va_index_t>(b.size())));
        };
        // All 3600 ordered pairs are tried, each item with itself included, so equality and both
        // directions are covered.
        for (const item& a : items) {
            for (const item& b : items) {
                int dc = vacmp(a.desc, b.desc);
                if (a.null || b.null) {
                    // NULL against NULL gives 0. Otherwise the side that is NULL must be the
                    // greater one, whatever the other value is.
                    int want = a.null == b.null ? 0 : (a.null ? 1 : -1);
                    EXPECT_EQ((dc > 0) - (dc < 0), want) << c.type;
                } else {
                    int ac = vacmp(a.asc, b.asc);
                    // Only signs are compared, as va_compare need not return exactly -1 or 1. The
                    // right side is the negated sign: if ac is -3 it gives 1, so dc has to be
                    // positive.
                    EXPECT_EQ((dc > 0) - (dc < 0), (ac < 0) - (ac > 0)) << c.type;
                }
            }
        }
    }
}

TEST_F(rs0avdsc, BorrowedDataIsNotChangedInPlace) {
    rs_atype_t* t = T("VARCHAR");
    ss_byte_t row[16];
    va_setasciiz(va_of(row), "abc");
    rs_aval_t* v = V(t);
    // The value now refers to the caller's buffer instead of owning its bytes. The conversion has
    // to move to storage of its own before it complements anything, otherwise the row would be
    // damaged.
    rs_aval_setvaref(cd, t, v, va_of(row));
    EXPECT_EQ(rs_aval_todesc(cd, t, v), 1);
    EXPECT_EQ(va_data(va_of(row)), bytes_t({'a', 'b', 'c', 0}));
    EXPECT_EQ(v->ra_flags & RS_AVAL_BORROWED, 0u);
    // A shared va is not changed either.
    rs_aval_t* a = V(t, "xyz");
    rs_aval_t* b = rs_aval_copy(cd, t, a);
    // The copy is registered too, so TearDown frees it along with the values made by V.
    vals.emplace_back(t, b);
    rs_aval_todesc(cd, t, b);
    EXPECT_EQ(text(t, a), "xyz");
}

TEST_F(rs0avdsc, VaLevelConversions) {
    refdva_t* va = nullptr;
    refdva_setlong(&va, 7);
    // The conversions take the address of the pointer because they may have to replace the va.
    // 2147483647 - 7 is 0x7FFFFFF8.
    rs_aval_vadescint(&va);
    EXPECT_EQ(va_data(va), bytes_t({0x7F, 0xFF, 0xFF, 0xF8}));
    rs_aval_vaascint(&va);
    EXPECT_EQ(va_getlong(va), 7);

    // vainvert is its own inverse and leaves other owners alone.
    refdva_setasciiz(&va, "ab");
    refdva_t* other = va;
    // With a second reference the bytes are shared, so the inversion must give va a new object and
    // leave the old one to other.
    refdva_link(&other);
    rs_aval_vainvert(&va);
    EXPECT_NE(va, other);
    EXPECT_EQ(va_data(va), bytes_t({0x9E, 0x9D, 0xFF}));
    EXPECT_EQ(va_data(other), bytes_t({'a', 'b', 0}));
    rs_aval_vainvert(&va);
    EXPECT_EQ(va_data(va), va_data(other));
    refdva_done(&other);

    dt_dfl_t d;
    ASSERT_EQ(dt_dfl_setasciiz(&d, "-4.25"), 1);
    ss_byte_t fbuf[VA_DFLBUFSIZE];
    refdva_setva(&va, dt_dfl_getva(d, va_of(fbuf)));
    bytes_t asc = va_data(va);
    // A decimal has no complemented form: its image is the ordinary encoding of the negated
    // number, so -4.25 becomes the bytes of 4.25.
    ASSERT_EQ(rs_aval_vadescdfl(&va, nullptr), 1);
    dt_dfl_t pos;
    dt_dfl_setasciiz(&pos, "4.25");
    EXPECT_EQ(va_data(va), va_data(dt_dfl_getva(pos, va_of(fbuf))));
    dt_dfl_t back;
    ASSERT_EQ(rs_aval_vaascdfl(&va, &back), 1);
    EXPECT_EQ(va_data(va), asc);
    EXPECT_EQ(dt_dfl_compare(back, d), 0);
    // The given decimal is negated in place and used instead of the va.
    dt_dfl_t given = d;
    // At this point va and given both hold -4.25. The call must leave the negated number 4.25 in
    // given as well.
    ASSERT_EQ(rs_aval_vadescdfl(&va, &given), 1);
    EXPECT_EQ(dt_dfl_compare(given, pos), 0);
    refdva_done(&va);

    ss_byte_t src[3] = {0x00, 0x0F, 0xF0};
    ss_byte_t dst[3];
    rs_aval_invertbytes(dst, src, 3);
    EXPECT_EQ(bytes_t(dst, dst + 3), bytes_t({0xFF, 0xF0, 0x0F}));
}

// Wildcards stay as they are, while literal bytes and the terminator are complemented. In "ab%"
// the result is 9E 9D, then 25 unchanged, then FF. An old escape of -1 means that the pattern has
// none.
TEST_F(rs0avdsc, LikePatternRewrite) {
    rs_atype_t* t = T("VARCHAR");
    struct {
        std::string pat;
        int old_esc;
        int new_esc;
        bytes_t out;
    } cases[] = {
        {"ab%", -1, '\\', {0x9E, 0x9D, 0x25, 0xFF}},
        {"_a", -1, '\\', {0x5F, 0x9E, 0xFF}},
        // Bytes whose complements are "%" and "_" are taken literally.
        {"\xDA", -1, '\\', {0x5C, 0x25, 0xFF}},
        {"\xA0", -1, '\\', {0x5C, 0x5F, 0xFF}},
        // The old escape goes; what it escaped gets the new escape.
        {"a!%", '!', '\\', {0x9E, 0x5C, 0xDA, 0xFF}},
        {"!!", '!', '\\', {0x5C, 0xDE, 0xFF}},
        // A complement equal to the new escape is escaped.
        {"\xA3", -1, '\\', {0x5C, 0x5C, 0xFF}},
    };
    for (const auto& c : cases) {
        rs_aval_t* v = V(t);
        rs_aval_setchar(cd, t, v, c.pat.data(), c.pat.size());
        rs_aval_todesclike(cd, t, v, c.old_esc, c.new_esc);
        // For "a!%" with the old escape "!", the literal "%" becomes 0xDA and gets 0x5C in front,
        // which gives 9E 5C DA FF.
        EXPECT_EQ(D(t, v), c.out) << c.pat;
        EXPECT_TRUE(rs_aval_isdesc(cd, t, v));
    }
}

// A rewritten pattern matches the descending images of the texts the
// original matches.
TEST_F(rs0avdsc, RewrittenPatternMatchesImages) {
    rs_atype_t* t = T("VARCHAR");
    rs_atype_t* esct = T("VARCHAR");
    struct {
        const char* pat;
        const char* s;
        bool match;
    } cases[] = {
        {"ab%", "abcdef", true}, {"ab%", "xab", false}, {"a_c", "abc", true},
        {"%c", "abc", true},     {"a_c", "abbc", false},
    };
    for (const auto& c : cases) {
        rs_aval_t* p = V(t, c.pat);
        rs_aval_t* s = V(t, c.s);
        rs_aval_t* e = V(esct, "\\");
        // The match in ascending form is checked first, because the next two calls rewrite both
        // the pattern and the text in place.
        ASSERT_EQ(rs_aval_like(cd, t, s, t, p, nullptr, nullptr), c.match ? 1 : 0);
        rs_aval_todesclike(cd, t, p, -1, '\\');
        ASSERT_EQ(rs_aval_todesc(cd, t, s), 1);
        // The escape value must be the same character that was given to rs_aval_todesclike. For
        // "a_c" the rewritten pattern is 9E 5F 9C FF, and it matches the image 9E 9D 9C FF of
        // "abc".
        EXPECT_EQ(rs_aval_like(cd, t, s, t, p, esct, e), c.match ? 1 : 0) << c.pat << " " << c.s;
    }
}

TEST(rs0avdsc_death, TypesWithoutDescendingFormAreInternalErrors) {
    for (int sqltype : {RSSQLDT_BINARY, RSSQLDT_VARBINARY, RSSQLDT_LONGVARBINARY, RSSQLDT_BIGINT}) {
        SCOPED_TRACE(sqltype);
        // Made by the parent, so that the child's leak check sees them held.
        vatest::scratch_dir dir;
        rs_atype_t* t = rs_atype_createbysqltype(nullptr, sqltype, -1, -1);
        rs_aval_t* v = rs_aval_create(nullptr, t);
        // The conversion runs in a child process that is expected to end with an internal error
        // naming rs0avdsc. The parent's value is not affected and is freed normally below.
        vatest::expect_internal_error(dir, [&] { rs_aval_todesc(nullptr, t, v); }, "rs0avdsc");
        rs_aval_free(nullptr, t, v);
        rs_atype_free(nullptr, t);
    }
}

}  // namespace

}  // namespace rs0avdsc_test
