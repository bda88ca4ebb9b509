// Tests of attribute values: lifecycle, sharing and borrowing, the native
// getters and setters with their range rules, compare, LIKE and the date
// projections.
#include "types/rs0aval.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "services/ssmem.h"
#include "types/rs0atype.h"
#include "types/rs0avcv.h"
#include "types/rs0sysi.h"
#include "types/uti0vaf.h"
#include "types/uti0vai.h"
#include "va_testutil.h"

namespace rs0aval_test {

namespace {

using vatest::bytes_t;
using vatest::va_data;

// A context and a few standard types; values made through the fixture are
// freed with it.
class rs0aval : public ::testing::Test {
protected:
    rs_sysi_t* cd = nullptr;
    rs_atype_t* t_int = nullptr;
    rs_atype_t* t_small = nullptr;
    rs_atype_t* t_real = nullptr;
    rs_atype_t* t_double = nullptr;
    rs_atype_t* t_dec = nullptr;
    rs_atype_t* t_vc = nullptr;
    rs_atype_t* t_vb = nullptr;
    rs_atype_t* t_date = nullptr;
    rs_atype_t* t_time = nullptr;
    rs_atype_t* t_ts = nullptr;
    rs_atype_t* t_intnn = nullptr;  // INTEGER NOT NULL

    // The context comes first because every type constructor takes it. t_intnn is a second INTEGER
    // type that differs from t_int only by the cleared null permission, so the NULL rules can be
    // tested on two otherwise equal types.
    void SetUp() override {
        cd = rs_sysi_init();
        t_int = rs_atype_createinteger(cd);
        t_small = rs_atype_createsmallint(cd);
        t_real = rs_atype_createreal(cd);
        t_double = rs_atype_createdouble(cd);
        t_dec = rs_atype_createdecimal(cd);
        t_vc = rs_atype_createvarchar(cd);
        t_vb = rs_atype_createvarbinary(cd);
        t_date = rs_atype_createdate(cd);
        t_time = rs_atype_createtime(cd);
        t_ts = rs_atype_createtimestamp(cd);
        t_intnn = rs_atype_createinteger(cd);
        rs_atype_setnullallowed(cd, t_intnn, false);
    }
    // Types go before the context because rs_atype_free still needs it. Only types and context are
    // released here: a test frees the values it made itself, with the type they were made with,
    // before its body ends. A new type in the fixture must be added to this list.
    void TearDown() override {
        for (rs_atype_t* t : {t_int, t_small, t_real, t_double, t_dec, t_vc, t_vb, t_date, t_time,
                              t_ts, t_intnn}) {
            rs_atype_free(cd, t);
        }
        rs_sysi_done(cd);
    }
    // Makes a value of type t from a C string. The va is built in a local buffer that dies on
    // return, so the value is set with rs_aval_setva, which keeps no pointer to it, and not with
    // rs_aval_setvaref. The text must fit in 300 bytes together with its header and NUL. The
    // caller frees the result.
    rs_aval_t* text(rs_atype_t* t, const char* s) {
        rs_aval_t* v = rs_aval_create(cd, t);
        ss_byte_t buf[300];
        EXPECT_TRUE(rs_aval_setva(cd, t, v, va_setasciiz(va_of(buf), s)));
        return v;
    }
    // Builds the string from pointer and length, so a NUL inside the data survives. The length
    // leaves out the closing NUL: "hello" gives 5. Being static, it takes the context as a
    // parameter.
    static std::string str(rs_sysi_t* cd, rs_atype_t* t, rs_aval_t* v) {
        va_index_t n;
        char* p = rs_aval_chardata(cd, t, v, &n);
        return std::string(p, n);
    }
};

TEST_F(rs0aval, NewValueIsNullAndReadsAsTheSharedNullVa) {
    rs_aval_t* v = rs_aval_create(cd, t_int);
    EXPECT_TRUE(rs_aval_isnull(cd, t_int, v));
    // This compares pointers: a NULL value hands out the shared va_null itself, not some other
    // empty va.
    EXPECT_EQ(rs_aval_va(cd, t_int, v), va_null);
    EXPECT_FALSE(rs_aval_isblob(cd, t_int, v));
    // The whole flag word is compared, so a new value must also start without the cached,
    // borrowed, literal, mark and descending flags.
    EXPECT_EQ(v->ra_flags, (ss_uint4_t)RS_AVAL_NULL);
    rs_aval_free(cd, t_int, v);
}

TEST_F(rs0aval, SetLongStoresTheIntegerFormAndCaches) {
    rs_aval_t* v = rs_aval_create(cd, t_int);
    // One value object is reused for all the numbers, so each round also checks that the form and
    // the cache of the previous number are replaced. The list ends with both limits of the 32-bit
    // range.
    for (ss_int4_t x : {0, -1, 119, 120, -121, 65535, INT32_MAX, INT32_MIN}) {
        ASSERT_EQ(rs_aval_setlong(cd, t_int, v, x), 1);
        EXPECT_FALSE(rs_aval_isnull(cd, t_int, v));
        ss_byte_t buf[VA_LONGBUFSIZE];
        // The expected bytes come from va_setlong in a separate buffer, which ties the stored form
        // to the encoder and not to a table written by hand.
        EXPECT_EQ(va_data(rs_aval_va(cd, t_int, v)), va_data(va_setlong(va_of(buf), x))) << x;
        EXPECT_EQ(rs_aval_long(cd, t_int, v), x);
        // A fresh read of the stored form agrees with the cache.
        v->ra_flags &= ~RS_AVAL_CACHED;
        EXPECT_EQ(rs_aval_long(cd, t_int, v), x);
    }
    // The setter keeps its contract of accepting every value, also for a
    // SMALLINT target (assignment and parsing check the narrow ranges).
    rs_aval_t* s = rs_aval_create(cd, t_small);
    EXPECT_EQ(rs_aval_setlong(cd, t_small, s, 100000), 1);
    EXPECT_EQ(rs_aval_long(cd, t_small, s), 100000);
    rs_aval_free(cd, t_small, s);
    rs_aval_free(cd, t_int, v);
}

TEST_F(rs0aval, FloatRangeRule) {
    // This is the largest float below 2^127, that is 2^127 - 2^103. The next float up is 2^127
    // itself and is already refused, so the accepted range ends well before FLT_MAX, which is
    // about 3.4e38. At the small end FLT_MIN is the last accepted magnitude; denormals such as
    // 1e-40 are refused, but zero is allowed.
    const float maxok = 1.7014117331926443e+38f;
    struct {
        float f;
        int ok;
    } cases[] = {
        {maxok, 1},
        {-maxok, 1},
        {std::nextafter(maxok, INFINITY), 0},
        {FLT_MAX, 0},
        {FLT_MIN, 1},
        {std::nextafter(FLT_MIN, 0.0f), 0},
        {1e-40f, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {INFINITY, 0},
        {1.5f, 1},
        {0.0f, 1},
    };
    for (const auto& c : cases) {
        // Each case gets a new value, which starts as NULL. That is what lets the refused cases
        // prove that nothing was written.
        rs_aval_t* r = rs_aval_create(cd, t_real);
        EXPECT_EQ(rs_aval_setfloat(cd, t_real, r, c.f), c.ok) << c.f;
        if (c.ok) {
            EXPECT_EQ(rs_aval_float(cd, t_real, r), c.f);
        } else {
            EXPECT_TRUE(rs_aval_isnull(cd, t_real, r));  // unchanged
        }
        rs_aval_free(cd, t_real, r);
    }
}

TEST_F(rs0aval, NegativeZeroIsStoredAsPositiveZero) {
    rs_aval_t* r = rs_aval_create(cd, t_real);
    ASSERT_EQ(rs_aval_setfloat(cd, t_real, r, -0.0f), 1);
    // Zero has the sign bit set and the rest clear in the stored form. With its sign kept, -0.0f
    // would become 7F FF FF FF, the second form of zero that VaFitsChecksLengthAndFormPerType
    // expects to be refused. As values are compared by their bytes, two forms would make equal
    // zeros unequal.
    EXPECT_EQ(va_data(rs_aval_va(cd, t_real, r)), (bytes_t{0x80, 0, 0, 0}));
    // The sign bit is tested directly because -0.0f == 0.0f is true in C++, so an equality check
    // could not tell the two apart.
    EXPECT_FALSE(std::signbit(rs_aval_float(cd, t_real, r)));
    rs_aval_t* d = rs_aval_create(cd, t_double);
    ASSERT_EQ(rs_aval_setdouble(cd, t_double, d, -0.0), 1);
    EXPECT_EQ(va_data(rs_aval_va(cd, t_double, d)), (bytes_t{0x80, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(std::signbit(rs_aval_double(cd, t_double, d)));
    rs_aval_free(cd, t_real, r);
    rs_aval_free(cd, t_double, d);
}

TEST_F(rs0aval, DoubleRangeRule) {
    // The same rule one size up: this is the largest double below 2^1023, and the next double,
    // 2^1023, is refused. The REAL rows use the float limit instead: 2e38 fits a float but lies
    // above 2^127, so it is refused although DOUBLE PRECISION would take it.
    const double maxok = 8.988465674311579e+307;
    struct {
        rs_atype_t* type;
        double d;
        int ok;
    } cases[] = {
        {t_double, maxok, 1},
        {t_double, -maxok, 1},
        {t_double, std::nextafter(maxok, INFINITY), 0},
        {t_double, DBL_MIN, 1},
        {t_double, std::nextafter(DBL_MIN, 0.0), 0},
        {t_double, std::numeric_limits<double>::quiet_NaN(), 0},
        {t_double, -INFINITY, 0},
        {t_double, 1e300, 1},
        // Into REAL the double is narrowed and the REAL range applies.
        {t_real, 1e300, 0},
        {t_real, 1.7014117331926443e+38, 1},
        {t_real, 2e38, 0},
        {t_real, 2.5, 1},
        {t_real, 1e-40, 0},
        {t_real, 1e-50, 0},  // narrows to 0 but is no zero
        {t_real, 0.0, 1},
        {t_real, std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto& c : cases) {
        rs_atype_t* t = c.type;
        rs_aval_t* v = rs_aval_create(cd, t);
        EXPECT_EQ(rs_aval_setdouble(cd, t, v, c.d), c.ok) << c.d;
        // A DOUBLE PRECISION value must return the exact input. A REAL value can only return what
        // is left after narrowing, so its expected result is narrowed in the same way before
        // comparing.
        if (c.ok && t == t_double) {
            EXPECT_EQ(rs_aval_double(cd, t, v), c.d);
        } else if (c.ok) {
            EXPECT_EQ(rs_aval_float(cd, t, v), static_cast<float>(c.d));
        } else {
            EXPECT_TRUE(rs_aval_isnull(cd, t, v));
        }
        rs_aval_free(cd, t, v);
    }
}

TEST_F(rs0aval, RefusedSetterKeepsTheOldValue) {
    rs_aval_t* r = rs_aval_create(cd, t_real);
    ASSERT_EQ(rs_aval_setfloat(cd, t_real, r, 3.0f), 1);
    // The second setter fails on a value that already holds data, so the check must come before
    // any old data or cache is touched. The read of 3.0 on the next line shows that both are
    // intact.
    EXPECT_EQ(rs_aval_setfloat(cd, t_real, r, 1e-40f), 0);
    EXPECT_EQ(rs_aval_float(cd, t_real, r), 3.0f);
    rs_aval_t* d = rs_aval_create(cd, t_dec);
    dt_dfl_t dfl;
    ASSERT_TRUE(dt_dfl_setasciiz(&dfl, "12.5"));
    ASSERT_EQ(rs_aval_setdfl(cd, t_dec, d, dfl), 1);
    // An invalid decimal would store the empty va, a NULL behind a clear
    // NULL flag: it is refused.
    EXPECT_EQ(rs_aval_setdfl(cd, t_dec, d, dt_dfl_invalid()), 0);
    EXPECT_FALSE(rs_aval_isnull(cd, t_dec, d));
    EXPECT_EQ(dt_dfl_compare(rs_aval_dfl(cd, t_dec, d), dfl), 0);
    // The same refusal on a target that is still NULL: it must stay NULL and not turn into a value
    // with a cleared flag and no data.
    rs_aval_t* e = rs_aval_create(cd, t_dec);
    EXPECT_EQ(rs_aval_setdfl(cd, t_dec, e, dt_dfl_invalid()), 0);
    EXPECT_TRUE(rs_aval_isnull(cd, t_dec, e));
    rs_aval_free(cd, t_real, r);
    rs_aval_free(cd, t_dec, d);
    rs_aval_free(cd, t_dec, e);
}

TEST_F(rs0aval, DecimalStoresTheKeyFormAndReadsBack) {
    rs_aval_t* d = rs_aval_create(cd, t_dec);
    for (const char* s : {"0", "12.5", "-12.5", "99999999999999.99", "-0.01"}) {
        dt_dfl_t dfl;
        ASSERT_TRUE(dt_dfl_setasciiz(&dfl, s));
        ASSERT_EQ(rs_aval_setdfl(cd, t_dec, d, dfl), 1);
        ss_byte_t buf[VA_DFLBUFSIZE];
        // The stored bytes must equal those of dt_dfl_getva for the same decimal. The one value is
        // reused for all five texts, so shorter and longer forms replace each other.
        EXPECT_EQ(va_data(rs_aval_va(cd, t_dec, d)), va_data(dt_dfl_getva(dfl, va_of(buf)))) << s;
        d->ra_flags &= ~RS_AVAL_CACHED;  // decode the stored form
        EXPECT_EQ(dt_dfl_compare(rs_aval_dfl(cd, t_dec, d), dfl), 0) << s;
    }
    rs_aval_free(cd, t_dec, d);
}

TEST_F(rs0aval, CopySharesOwnedDataAndOutlivesTheSource) {
    rs_aval_t* d = rs_aval_create(cd, t_dec);
    dt_dfl_t dfl;
    ASSERT_TRUE(dt_dfl_setasciiz(&dfl, "123.45"));
    ASSERT_EQ(rs_aval_setdfl(cd, t_dec, d, dfl), 1);
    ASSERT_TRUE(d->ra_flags & RS_AVAL_CACHED);
    rs_aval_t* c = rs_aval_copy(cd, t_dec, d);
    // The copy points to the same reference-counted data, so the count goes from 1 to 2 and no
    // bytes are duplicated. Freeing the source below only takes it back to 1.
    EXPECT_EQ(c->ra_va, d->ra_va);
    EXPECT_EQ(refdva_linkcount(c->ra_va), 2u);
    // Decimal caches are not copied (native-copy flag 1).
    EXPECT_FALSE(c->ra_flags & RS_AVAL_CACHED);
    rs_aval_free(cd, t_dec, d);
    EXPECT_EQ(refdva_linkcount(c->ra_va), 1u);
    // The copy has no cache and its source is gone, so this read has to decode the shared bytes
    // that the copy alone now keeps alive.
    EXPECT_EQ(dt_dfl_compare(rs_aval_dfl(cd, t_dec, c), dfl), 0);
    rs_aval_free(cd, t_dec, c);

    // Integer caches are copied (native-copy flag 0).
    rs_aval_t* i = rs_aval_create(cd, t_int);
    rs_aval_setlong(cd, t_int, i, 7);
    rs_aval_t* ic = rs_aval_copy(cd, t_int, i);
    EXPECT_TRUE(ic->ra_flags & RS_AVAL_CACHED);
    EXPECT_EQ(rs_aval_long(cd, t_int, ic), 7);
    rs_aval_free(cd, t_int, i);
    rs_aval_free(cd, t_int, ic);
}

TEST_F(rs0aval, SettingASharedValueLeavesItsCopiesAlone) {
    // Fixed-size values are overwritten in place only while unshared.
    struct {
        rs_atype_t* type;
    } types[] = {{t_int}, {t_double}, {t_real}};
    for (const auto& tc : types) {
        rs_atype_t* t = tc.type;
        rs_aval_t* v = rs_aval_create(cd, t);
        // Setting a long into REAL or DOUBLE PRECISION converts it, so 5 is stored as 5.0 and the
        // same calls serve all three types.
        ASSERT_EQ(rs_aval_setlong(cd, t, v, 5), 1);
        va_t* before = v->ra_va;
        ASSERT_EQ(rs_aval_setlong(cd, t, v, 6), 1);
        // INTEGER is left out of the pointer check because its stored form varies in length with
        // the number, whereas a REAL always takes 4 bytes and a DOUBLE PRECISION 8.
        if (t != t_int) {
            EXPECT_EQ(v->ra_va, before);  // same size, unshared: reused
        }
        rs_aval_t* c = rs_aval_copy(cd, t, v);
        // The copy now holds a second reference to the data. Writing 8 over the shared bytes would
        // also change the copy from 6 to 8, so the setter has to give v storage of its own first.
        ASSERT_EQ(rs_aval_setlong(cd, t, v, 8), 1);
        EXPECT_NE(v->ra_va, c->ra_va);
        // Both caches are dropped so that the reads below decode the stored bytes. An INTEGER copy
        // takes the cache along and would otherwise answer 6 even if its bytes had been
        // overwritten.
        c->ra_flags &= ~RS_AVAL_CACHED;
        v->ra_flags &= ~RS_AVAL_CACHED;
        if (t == t_int) {
            EXPECT_EQ(rs_aval_long(cd, t, c), 6);
            EXPECT_EQ(rs_aval_long(cd, t, v), 8);
        } else if (t == t_double) {
            EXPECT_EQ(rs_aval_double(cd, t, c), 6.0);
            EXPECT_EQ(rs_aval_double(cd, t, v), 8.0);
        } else {
            EXPECT_EQ(rs_aval_float(cd, t, c), 6.0f);
            EXPECT_EQ(rs_aval_float(cd, t, v), 8.0f);
        }
        rs_aval_free(cd, t, v);
        rs_aval_free(cd, t, c);
    }
}

TEST_F(rs0aval, BorrowedDataIsNeverReleasedAndIsCopiedOnCopy) {
    ss_byte_t row[32];
    va_t* va = va_setasciiz(va_of(row), "borrowed");
    rs_aval_t* v = rs_aval_create(cd, t_vc);
    ASSERT_TRUE(rs_aval_setvaref(cd, t_vc, v, va));
    EXPECT_TRUE(v->ra_flags & RS_AVAL_BORROWED);
    // The value holds the caller's va itself, not a copy. The row buffer must therefore stay in
    // place and unchanged for as long as v is borrowed and read.
    EXPECT_EQ(rs_aval_va(cd, t_vc, v), va);
    EXPECT_EQ(str(cd, t_vc, v), "borrowed");

    rs_aval_t* c = rs_aval_copy(cd, t_vc, v);
    // A copy cannot count a reference on borrowed data, so it gets its own block with a link count
    // of 1. Sharing the pointer would tie the copy to the life of the row.
    EXPECT_NE(c->ra_va, va);
    EXPECT_FALSE(c->ra_flags & RS_AVAL_BORROWED);
    EXPECT_FALSE(c->ra_flags & RS_AVAL_CACHED);  // its cache pointed into the row
    EXPECT_EQ(refdva_linkcount(c->ra_va), 1u);
    // From here until it is set again, v points to overwritten bytes and must not be read: the
    // header byte would now be 'z', 122, a length far beyond the 32-byte row. Only the copy is
    // read.
    std::memset(row, 'z', sizeof(row));  // the row buffer goes away
    EXPECT_EQ(str(cd, t_vc, c), "borrowed");
    rs_aval_free(cd, t_vc, c);

    // Unborrow makes an owned copy; freeing never touches the caller's va
    // (the sanitizer build would catch a free of the stack buffer).
    va = va_setasciiz(va_of(row), "again");
    ASSERT_TRUE(rs_aval_setvaref(cd, t_vc, v, va));
    rs_aval_unborrow(cd, t_vc, v);
    EXPECT_FALSE(v->ra_flags & RS_AVAL_BORROWED);
    EXPECT_NE(v->ra_va, va);
    EXPECT_EQ(str(cd, t_vc, v), "again");
    // v owns the copy made by unborrow at this point. Borrowing again has to release that copy,
    // and the free that follows runs on a borrowed value, so both paths of ownership are covered.
    ASSERT_TRUE(rs_aval_setvaref(cd, t_vc, v, va));
    rs_aval_free(cd, t_vc, v);
}

TEST_F(rs0aval, VaSettersAndNullRules) {
    ss_byte_t buf[16];
    rs_aval_t* v = rs_aval_create(cd, t_intnn);
    // NOT NULL: setnull refuses and changes nothing.
    EXPECT_EQ(rs_aval_setnull(cd, t_intnn, v), 0);
    ASSERT_EQ(rs_aval_setva(cd, t_intnn, v, va_setlong(va_of(buf), 42)), 1);
    EXPECT_FALSE(v->ra_flags & RS_AVAL_CACHED);
    // rs_aval_setva stores bytes and leaves no cache, so this is the first decoding of the 42. The
    // refused calls below must keep that number.
    EXPECT_EQ(rs_aval_long(cd, t_intnn, v), 42);
    EXPECT_EQ(rs_aval_setnull(cd, t_intnn, v), 0);
    EXPECT_EQ(rs_aval_setva(cd, t_intnn, v, va_null), 0);
    // An empty va is refused through the borrowing setter just as through the copying one. The
    // cast is needed only because the setter takes a non-const va while va_null is const.
    EXPECT_EQ(rs_aval_setvaref(cd, t_intnn, v, const_cast<va_t*>(va_null)), 0);
    EXPECT_FALSE(rs_aval_isnull(cd, t_intnn, v));
    EXPECT_EQ(rs_aval_long(cd, t_intnn, v), 42);
    rs_aval_free(cd, t_intnn, v);

    // NULL allowed: an empty va makes the value NULL.
    rs_aval_t* n = rs_aval_create(cd, t_int);
    ASSERT_EQ(rs_aval_setlong(cd, t_int, n, 1), 1);
    EXPECT_EQ(rs_aval_setva(cd, t_int, n, va_null), 1);
    EXPECT_TRUE(rs_aval_isnull(cd, t_int, n));
    EXPECT_EQ(rs_aval_va(cd, t_int, n), va_null);
    // A value may be set from its own data.
    ASSERT_EQ(rs_aval_setlong(cd, t_int, n, 300), 1);
    // The source lies in the storage that the setter is about to replace. Letting go of the old
    // data before the new bytes are secured would read released memory, so this order matters
    // inside rs_aval_setva.
    ASSERT_EQ(rs_aval_setva(cd, t_int, n, rs_aval_va(cd, t_int, n)), 1);
    EXPECT_EQ(rs_aval_long(cd, t_int, n), 300);
    rs_aval_free(cd, t_int, n);
}

TEST_F(rs0aval, TakeVaAdoptsTheReference) {
    rs_aval_t* v = rs_aval_create(cd, t_vc);
    refdva_t* rva = nullptr;
    refdva_setasciiz(&rva, "taken");
    // The reference passes from the caller to the value: the pointer is the same and the count
    // stays 1. The test must not release rva afterwards, since freeing v does that.
    ASSERT_EQ(rs_aval_takeva(cd, t_vc, v, rva), 1);
    EXPECT_EQ(v->ra_va, rva);
    EXPECT_EQ(refdva_linkcount(rva), 1u);
    EXPECT_EQ(str(cd, t_vc, v), "taken");
    // An empty va makes the value NULL and is released (the leak checker
    // of the sanitizer build sees a missed release).
    refdva_t* empty = nullptr;
    refdva_setdata(&empty, nullptr, 0);
    // Two references end here: the value drops its "taken" data and the empty va handed in is
    // released as well. The call returns 1 because t_vc allows NULL.
    EXPECT_EQ(rs_aval_takeva(cd, t_vc, v, empty), 1);
    EXPECT_TRUE(rs_aval_isnull(cd, t_vc, v));
    rs_aval_free(cd, t_vc, v);
}

TEST_F(rs0aval, CharacterData) {
    rs_aval_t* v = text(t_vc, "hello");
    // The length starts at a wrong number, so the 5 checked below can only have been written by
    // rs_aval_chardata. The length pointer may also be null, as the comparison with
    // rs_aval_charptr shows.
    va_index_t n = 99;
    EXPECT_STREQ(rs_aval_chardata(cd, t_vc, v, &n), "hello");
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(rs_aval_charptr(cd, t_vc, v), rs_aval_chardata(cd, t_vc, v, nullptr));
    rs_aval_free(cd, t_vc, v);
    // Binary data may hold any byte, NUL included.
    ss_byte_t buf[16];
    const char raw[] = {'a', 0, 'b', 0};
    rs_aval_t* b = rs_aval_create(cd, t_vb);
    // All four bytes are stored, but the last one is the closing NUL that binary data carries too.
    // The value therefore reads as 3 bytes, a, NUL, b, and the expected string needs an explicit
    // length because a C string would stop after the a.
    ASSERT_TRUE(rs_aval_setva(cd, t_vb, b, va_setdata(va_of(buf), raw, 4)));
    EXPECT_EQ(str(cd, t_vb, b), std::string("a\0b", 3));
    rs_aval_free(cd, t_vb, b);
}

TEST_F(rs0aval, BlobFormIsReported) {
    ss_byte_t buf[64];
    const ss_byte_t ref[13] = {1, 2, 3};
    rs_aval_t* v = rs_aval_create(cd, t_vc);
    // The va holds the 3-byte prefix and a 13-byte reference behind a 5-byte header, 21 bytes in
    // all. Setting plain text over it afterwards must clear the report, so the answer follows the
    // data now stored and not the type.
    ASSERT_TRUE(rs_aval_setva(cd, t_vc, v, va_setblobdata(va_of(buf), "abc", 3, ref, 13)));
    EXPECT_TRUE(rs_aval_isblob(cd, t_vc, v));
    ASSERT_TRUE(rs_aval_setva(cd, t_vc, v, va_setasciiz(va_of(buf), "abc")));
    EXPECT_FALSE(rs_aval_isblob(cd, t_vc, v));
    rs_aval_free(cd, t_vc, v);
}

TEST_F(rs0aval, FlagsOfTheirOwn) {
    rs_aval_t* v = rs_aval_create(cd, t_int);
    EXPECT_FALSE(rs_aval_isliteral(cd, t_int, v));
    rs_aval_setliteral(cd, t_int, v, true);
    rs_aval_setmark(cd, t_int, v);
    rs_aval_setdesc(cd, t_int, v);
    EXPECT_TRUE(rs_aval_isliteral(cd, t_int, v));
    EXPECT_TRUE(rs_aval_ismark(cd, t_int, v));
    EXPECT_TRUE(rs_aval_isdesc(cd, t_int, v));
    // Setting a native value writes the ascending form: DESC goes, the
    // literal mark and the free mark stay.
    rs_aval_setlong(cd, t_int, v, 3);
    EXPECT_FALSE(rs_aval_isdesc(cd, t_int, v));
    EXPECT_TRUE(rs_aval_isliteral(cd, t_int, v));
    EXPECT_TRUE(rs_aval_ismark(cd, t_int, v));
    rs_aval_setliteral(cd, t_int, v, false);
    EXPECT_FALSE(rs_aval_isliteral(cd, t_int, v));
    rs_aval_free(cd, t_int, v);
}

TEST_F(rs0aval, InPlaceRecordsForEmbeddingOwners) {
    // The records live in storage of the owner, here the stack, and start uninitialised.
    // rs_aval_initbuf has to run before rs_aval_copybuf, which replaces whatever the target record
    // holds.
    rs_aval_t slots[2];
    rs_aval_initbuf(cd, t_vc, &slots[0]);
    rs_aval_initbuf(cd, t_vc, &slots[1]);
    rs_aval_t* src = text(t_vc, "shared");
    rs_aval_copybuf(cd, t_vc, &slots[0], src);
    rs_aval_copybuf(cd, t_vc, &slots[1], src);
    // Three holders share one block: src and both slots. Freeing src leaves 2.
    EXPECT_EQ(refdva_linkcount(src->ra_va), 3u);
    rs_aval_free(cd, t_vc, src);
    // Source and target already share the same data. The target gives up one reference and takes
    // one, so the count must still be 2. A missed release would leave 3.
    rs_aval_copybuf(cd, t_vc, &slots[1], &slots[0]);  // same va: stays alive
    EXPECT_EQ(refdva_linkcount(slots[0].ra_va), 2u);
    EXPECT_EQ(str(cd, t_vc, &slots[1]), "shared");
    // Only the contents are released and the record is left as NULL, because the memory of the
    // record belongs to its owner. The other slot keeps its own reference until its own call.
    rs_aval_freebuf(cd, t_vc, &slots[0]);
    EXPECT_TRUE(rs_aval_isnull(cd, t_vc, &slots[0]));
    rs_aval_freebuf(cd, t_vc, &slots[1]);
}

TEST_F(rs0aval, CompareIsByteWiseWithNullFirst) {
    rs_aval_t* a = rs_aval_create(cd, t_int);
    rs_aval_t* b = rs_aval_create(cd, t_int);
    rs_aval_t* n = rs_aval_create(cd, t_int);
    rs_aval_setlong(cd, t_int, a, -5);
    rs_aval_setlong(cd, t_int, b, 1000);
    // NULL takes part as an ordinary lowest value: it is less than -5, and two NULLs are equal.
    // This is an ordering for keys and sorting, not the SQL rule under which a comparison with
    // NULL is unknown.
    struct {
        rs_aval_t* x;
        rs_aval_t* y;
        bool eq, ne, lt, gt, le, ge;
    } cases[] = {
        {a, b, false, true, true, false, true, false},
        {b, a, false, true, false, true, false, true},
        {a, a, true, false, false, false, true, true},
        {n, a, false, true, true, false, true, false},
        {n, n, true, false, false, false, true, true},
    };
    for (const auto& c : cases) {
        // The results are listed in the order of the relop constants, because the constant itself
        // is used as the index below. Changing the order or the numbering of the constants means
        // changing this array and the table columns.
        bool want[] = {c.eq, c.ne, c.lt, c.gt, c.le, c.ge};
        for (int relop = RS_RELOP_EQUAL; relop <= RS_RELOP_GE; relop++) {
            EXPECT_EQ(rs_aval_cmp(cd, t_int, c.x, t_int, c.y, relop), want[relop]) << relop;
        }
    }
    rs_aval_free(cd, t_int, a);
    rs_aval_free(cd, t_int, b);
    rs_aval_free(cd, t_int, n);
}

TEST_F(rs0aval, Like) {
    rs_aval_t* s = text(t_vc, "a%bc");
    struct {
        const char* pattern;
        const char* escape;
        int want;
    } cases[] = {
        {"a%", nullptr, 1},
        {"a_bc", nullptr, 1},
        {"b%", nullptr, 0},
        {"a\\%bc", "\\", 1},
        {"a\\%%", "\\", 1},
        {"ax%bc", "x", 1},
        {"ax%", "x", 0},
        {"a\\xbc", "\\", 0},
    };
    for (const auto& c : cases) {
        rs_aval_t* p = text(t_vc, c.pattern);
        rs_aval_t* e = c.escape ? text(t_vc, c.escape) : nullptr;
        // Without an escape both its type and its value are passed as null, so the two arguments
        // always go together.
        EXPECT_EQ(rs_aval_like(cd, t_vc, s, t_vc, p, e ? t_vc : nullptr, e), c.want)
            << c.pattern;
        if (e) rs_aval_free(cd, t_vc, e);
        rs_aval_free(cd, t_vc, p);
    }
    // Not of the character class: false, no error.
    rs_aval_t* i = rs_aval_create(cd, t_int);
    rs_aval_setlong(cd, t_int, i, 12);
    rs_aval_t* p = text(t_vc, "%");
    // The INTEGER value is tried once as the subject and once as the pattern. Even the pattern %,
    // which matches any text, gives 0 for it.
    EXPECT_EQ(rs_aval_like(cd, t_int, i, t_vc, p, nullptr, nullptr), 0);
    EXPECT_EQ(rs_aval_like(cd, t_vc, p, t_int, i, nullptr, nullptr), 0);
    rs_aval_free(cd, t_vc, p);
    rs_aval_free(cd, t_int, i);
    rs_aval_free(cd, t_vc, s);
}

TEST_F(rs0aval, DateSetterAndProjections) {
    dt_date_t ts;
    ASSERT_TRUE(dt_date_setasciiz(&ts, nullptr, "1999-12-31 23:59:59"));
    rs_aval_t* v = rs_aval_create(cd, t_ts);
    ASSERT_EQ(rs_aval_setdate(cd, t_ts, v, &ts), 1);
    // The raw date bytes are compared, so a TIMESTAMP value must keep every field as given, the
    // time included.
    EXPECT_EQ(std::memcmp(rs_aval_date(cd, t_ts, v), &ts, DT_DATE_DATASIZE), 0);

    dt_date_t want_date;
    ASSERT_TRUE(dt_date_setasciiz(&want_date, nullptr, "1999-12-31"));
    dt_date_t want_time;
    ASSERT_TRUE(dt_date_setasciiz(&want_time, nullptr, "23:59:59"));
    dt_date_t out;
    // The projections write to out and leave the value alone, so one value serves all three. DATE
    // clears the time of day, TIME clears the date, and TIMESTAMP keeps both.
    ASSERT_EQ(rs_aval_asdate(cd, t_ts, v, &out), 1);
    EXPECT_EQ(dt_date_cmp(&out, &want_date), 0);
    ASSERT_EQ(rs_aval_astime(cd, t_ts, v, &out), 1);
    EXPECT_EQ(dt_date_cmp(&out, &want_time), 0);
    ASSERT_EQ(rs_aval_astimestamp(cd, t_ts, v, &out), 1);
    EXPECT_EQ(dt_date_cmp(&out, &ts), 0);
    rs_aval_free(cd, t_ts, v);

    // Character text, parsed without a mask.
    struct {
        const char* s;
        int asdate, astime, astimestamp;
    } texts[] = {
        {"12:00:00", 0, 1, 1},
        {"1999-12-31 23:59:59", 1, 1, 1},
        {"1999-12-31", 1, 0, 1},
        {"not a date", 0, 0, 0},
    };
    for (const auto& c : texts) {
        rs_aval_t* t = text(t_vc, c.s);
        EXPECT_EQ(rs_aval_asdate(cd, t_vc, t, &out), c.asdate) << c.s;
        // The result is checked before the next projection writes to out again. Hour, minute and
        // second are not negative, so a sum of 0 means that each of them is 0.
        if (c.asdate) {
            EXPECT_EQ(dt_date_hour(&out) + dt_date_min(&out) + dt_date_sec(&out), 0);
            EXPECT_EQ(dt_date_year(&out), 1999);
        }
        EXPECT_EQ(rs_aval_astime(cd, t_vc, t, &out), c.astime) << c.s;
        if (c.astime) {
            EXPECT_TRUE(dt_date_istime(&out));
        }
        EXPECT_EQ(rs_aval_astimestamp(cd, t_vc, t, &out), c.astimestamp) << c.s;
        rs_aval_free(cd, t_vc, t);
    }

    // A TIME value as a timestamp gets today's date; DATE and TIME do not
    // cross.
    dt_date_t tm;
    ASSERT_TRUE(dt_date_setasciiz(&tm, nullptr, "10:30:00"));
    rs_aval_t* tv = rs_aval_create(cd, t_time);
    ASSERT_EQ(rs_aval_setdate(cd, t_time, tv, &tm), 1);
    EXPECT_EQ(rs_aval_asdate(cd, t_time, tv, &out), 0);
    ASSERT_EQ(rs_aval_astimestamp(cd, t_time, tv, &out), 1);
    dt_date_t today;
    dt_date_setcurdate(&today);
    EXPECT_EQ(dt_date_year(&out), dt_date_year(&today));
    EXPECT_EQ(dt_date_mday(&out), dt_date_mday(&today));
    EXPECT_EQ(dt_date_hour(&out), 10);
    EXPECT_EQ(dt_date_min(&out), 30);
    rs_aval_t* dv = rs_aval_create(cd, t_date);
    ASSERT_EQ(rs_aval_setdate(cd, t_date, dv, &want_date), 1);
    EXPECT_EQ(rs_aval_astime(cd, t_date, dv, &out), 0);
    // An INTEGER belongs to no date class, so its projections return 0 and nothing is converted.
    rs_aval_t* iv = rs_aval_create(cd, t_int);
    rs_aval_setlong(cd, t_int, iv, 1);
    EXPECT_EQ(rs_aval_asdate(cd, t_int, iv, &out), 0);
    EXPECT_EQ(rs_aval_astimestamp(cd, t_int, iv, &out), 0);
    rs_aval_free(cd, t_int, iv);
    rs_aval_free(cd, t_date, dv);
    rs_aval_free(cd, t_time, tv);
}

TEST(rs0aval_datekind, OneRuleFitsEveryKindToEveryTarget) {
    // The rule shared by text parsing, date assignment and the projections.
    dt_date_t ts;
    ASSERT_TRUE(dt_date_setasciiz(&ts, nullptr, "1999-12-31 23:59:59"));
    dt_date_t today;
    dt_date_setcurdate(&today);
    // The rule goes by the kind it is told, not by the fields. A DATE target with kind DATE
    // therefore leaves the 23:59:59 of the input in place, while kind TIMESTAMP makes it clear the
    // time. The columns of a refused row are not looked at.
    struct {
        int target;
        int kind;
        bool ok;
        bool date_kept;  // year 1999 (or today's date for a time given a date)
        bool time_kept;  // 23:59:59
    } cases[] = {
        {RSSQLDT_DATE, DT_DATE_KIND_DATE, true, true, true},
        {RSSQLDT_DATE, DT_DATE_KIND_TIME, false, false, false},
        {RSSQLDT_DATE, DT_DATE_KIND_TIMESTAMP, true, true, false},
        {RSSQLDT_TIME, DT_DATE_KIND_DATE, false, false, false},
        {RSSQLDT_TIME, DT_DATE_KIND_TIME, true, true, true},
        {RSSQLDT_TIME, DT_DATE_KIND_TIMESTAMP, true, false, true},
        {RSSQLDT_TIMESTAMP, DT_DATE_KIND_DATE, true, true, true},
        {RSSQLDT_TIMESTAMP, DT_DATE_KIND_TIMESTAMP, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.target << " " << c.kind);
        // rs_aval_fitdatekind changes the date in place, so each row starts from a fresh copy.
        dt_date_t d = ts;
        ASSERT_EQ(rs_aval_fitdatekind(c.target, c.kind, &d), c.ok);
        if (!c.ok) {
            continue;
        }
        EXPECT_EQ(dt_date_year(&d), c.date_kept ? 1999 : 0);
        EXPECT_EQ(dt_date_hour(&d), c.time_kept ? 23 : 0);
    }
    // A time alone for a timestamp gets today's date.
    dt_date_t tm;
    ASSERT_TRUE(dt_date_setasciiz(&tm, nullptr, "10:30:00"));
    // This pair stands outside the table because its year depends on the day of the run. The time
    // fields must come through unchanged.
    ASSERT_TRUE(rs_aval_fitdatekind(RSSQLDT_TIMESTAMP, DT_DATE_KIND_TIME, &tm));
    EXPECT_EQ(dt_date_year(&tm), dt_date_year(&today));
    EXPECT_EQ(dt_date_hour(&tm), 10);
    EXPECT_EQ(rs_aval_datekind(RSSQLDT_DATE), DT_DATE_KIND_DATE);
    EXPECT_EQ(rs_aval_datekind(RSSQLDT_TIME), DT_DATE_KIND_TIME);
    EXPECT_EQ(rs_aval_datekind(RSSQLDT_TIMESTAMP), DT_DATE_KIND_TIMESTAMP);
}

TEST_F(rs0aval, SettersConvertIntoOtherClasses) {
    rs_aval_t* s = rs_aval_create(cd, t_vc);
    ASSERT_EQ(rs_aval_setlong(cd, t_vc, s, -123), 1);
    EXPECT_EQ(str(cd, t_vc, s), "-123");
    rs_aval_t* d = rs_aval_create(cd, t_dec);
    ASSERT_EQ(rs_aval_setlong(cd, t_dec, d, 42), 1);
    long l = 0;
    ASSERT_TRUE(dt_dfl_getlong(rs_aval_dfl(cd, t_dec, d), &l));
    EXPECT_EQ(l, 42);
    rs_aval_t* i = rs_aval_create(cd, t_int);
    // The fraction is cut off, not rounded: 7.9 becomes 7.
    ASSERT_EQ(rs_aval_setdouble(cd, t_int, i, 7.9), 1);
    EXPECT_EQ(rs_aval_long(cd, t_int, i), 7);
    dt_dfl_t dfl;
    ASSERT_TRUE(dt_dfl_setasciiz(&dfl, "2.5"));
    rs_aval_t* r = rs_aval_create(cd, t_double);
    ASSERT_EQ(rs_aval_setdfl(cd, t_double, r, dfl), 1);
    EXPECT_EQ(rs_aval_double(cd, t_double, r), 2.5);
    // The range rule of the temporary still applies, and a refused
    // conversion leaves a NULL target NULL.
    rs_aval_t* i2 = rs_aval_create(cd, t_int);
    // An integer could hold 0, the nearest whole number, yet the call fails: the float is checked
    // against the REAL range before it is converted, and 1e-40 is below FLT_MIN.
    EXPECT_EQ(rs_aval_setfloat(cd, t_int, i2, 1e-40f), 0);
    EXPECT_TRUE(rs_aval_isnull(cd, t_int, i2));
    // A date into a character value goes through TIMESTAMP.
    dt_date_t ts;
    ASSERT_TRUE(dt_date_setasciiz(&ts, nullptr, "2001-02-03 04:05:06"));
    ASSERT_EQ(rs_aval_setdate(cd, t_vc, s, &ts), 1);
    // Only the first 19 characters are compared, the length of "2001-02-03 04:05:06", so the check
    // does not depend on anything the conversion may print after the seconds.
    EXPECT_EQ(str(cd, t_vc, s).substr(0, 19), "2001-02-03 04:05:06");
    rs_aval_free(cd, t_int, i2);
    rs_aval_free(cd, t_double, r);
    rs_aval_free(cd, t_int, i);
    rs_aval_free(cd, t_dec, d);
    rs_aval_free(cd, t_vc, s);
}

TEST(rs0aval_death, ImpossibleRelopIsAnInternalError) {
    // Made by the parent, so that the child's leak check sees them held.
    vatest::scratch_dir dir;
    rs_atype_t* t = rs_atype_createinteger(nullptr);
    rs_aval_t* v = rs_aval_create(nullptr, t);
    // The six relops are numbered from 0 to 5, as the indexing in CompareIsByteWiseWithNullFirst
    // relies on, so 6 is the first number without a meaning. The values themselves are valid,
    // which leaves the relop as the only cause of the error.
    vatest::expect_internal_error(dir, [&] { rs_aval_cmp(nullptr, t, v, t, v, 6); }, "rs0aval");
    rs_aval_free(nullptr, t, v);
    rs_atype_free(nullptr, t);
}

}  // namespace

namespace {

// A va image from a header byte form and data bytes: h 0 for the 1-byte
// header, 254 or 255 for the 5-byte one.
bytes_t va_img(int h, const bytes_t& d) {
    std::size_t hl = h == 0 ? 1 : 5;
    // The data bytes are taken as they are, so malformed vas can be built too. For example, h 254
    // with the data 'a', 0 gives FE 02 00 00 00 61 00: the mark, the length as 4 little-endian
    // bytes, then the data.
    bytes_t out(hl + d.size());
    if (h == 0) {
        // The length must stay below 254 here, since 254 and 255 in the first byte announce the
        // 5-byte header. Longer data needs one of those forms.
        out[0] = static_cast<ss_byte_t>(d.size());
    } else {
        out[0] = static_cast<ss_byte_t>(h);
        ss_le_store4(out.data() + 1, static_cast<ss_uint4_t>(d.size()));
    }
    std::copy(d.begin(), d.end(), out.begin() + static_cast<std::ptrdiff_t>(hl));
    return out;
}

bytes_t data_of(const va_t* va) { return va_data(va); }

bytes_t long_data(ss_int4_t v) {
    // Like its siblings below, this returns the encoded data without the header, so that va_img
    // can put any header in front of it, the wrong one included.
    ss_byte_t b[VA_LONGBUFSIZE];
    return data_of(va_setlong(va_of(b), v));
}
bytes_t float_data(float f) {
    ss_byte_t b[VA_FLOATBUFSIZE];
    return data_of(va_setfloat(va_of(b), f));
}
bytes_t double_data(double d) {
    ss_byte_t b[VA_DOUBLEBUFSIZE];
    return data_of(va_setdouble(va_of(b), d));
}
bytes_t dfl_data(const char* text) {
    dt_dfl_t dfl;
    // EXPECT is used because an ASSERT macro can only stand in a function that returns void.
    EXPECT_TRUE(dt_dfl_setasciiz(&dfl, text)) << text;
    ss_byte_t b[VA_DFLBUFSIZE];
    return data_of(dt_dfl_getva(dfl, va_of(b)));
}
bytes_t dfl_data_ms(ss_int8_t mant, int scale) {
    dt_dfl_t dfl;
    // Taking mantissa and scale directly reaches the limits: the mantissa runs from -2^55 to 2^55
    // - 1, which is the 36028797018963967 used in the table, and the scale up to 255.
    EXPECT_TRUE(dt_dfl_setmantscale(&dfl, mant, scale));
    ss_byte_t b[VA_DFLBUFSIZE];
    return data_of(dt_dfl_getva(dfl, va_of(b)));
}
// The 11 date bytes of the given fields (not validated).
bytes_t date_data(int y, int mo, int d, int h, int mi, int s, ss_uint4_t ns) {
    bytes_t b(DT_DATE_DATASIZE);
    // The year is stored with 0x8000 added and its high byte first: 1999 is 0x07CF and becomes 87
    // CF. This makes the order of the bytes follow the order of the years. The fraction fills the
    // last four bytes in the same byte order, from index 7 to 10.
    ss_be_store2(b.data(), static_cast<ss_uint2_t>(y + 0x8000));
    b[2] = static_cast<ss_byte_t>(mo);
    b[3] = static_cast<ss_byte_t>(d);
    b[4] = static_cast<ss_byte_t>(h);
    b[5] = static_cast<ss_byte_t>(mi);
    b[6] = static_cast<ss_byte_t>(s);
    ss_be_store4(b.data() + 7, ns);
    return b;
}
bytes_t cat(bytes_t a, const bytes_t& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST_F(rs0aval, VaFitsChecksLengthAndFormPerType) {
    // 13 bytes is exactly the size of a blob reference, so 12 is the nearest length that must
    // fail.
    const bytes_t blob13(13, 7), blob12(12, 7);
    // Each refused row breaks one rule. Alternative spellings of a number are refused because
    // values are compared by bytes, and two forms of one number would differ. Only the form
    // counts, not the narrow range: SMALLINT accepts 40000. Dates follow the calendar, so 29
    // February passes in 2000 but not in 1900, which is divisible by 100 and not by 400.
    struct {
        rs_atype_t* type;
        bytes_t va;
        bool ok;
        const char* what;
    } cases[] = {
        // every type: the empty va is NULL, also with a 5-byte header
        {t_vc, {0}, true, "NULL"},
        {t_int, {0xFE, 0, 0, 0, 0}, true, "NULL, 5-byte header"},
        {t_date, {0}, true, "NULL"},
        {t_dec, {0xFF, 0, 0, 0, 0}, false, "empty blob form"},
        // character and binary: the data ends with its NUL, or a blob form
        // with room for the reference
        {t_vc, va_img(0, {0}), true, "empty string"},
        {t_vc, va_img(0, {'a', 'b', 0}), true, "ab"},
        {t_vc, va_img(254, {'a', 0}), true, "5-byte header"},
        {t_vc, va_img(0, {'a', 'b'}), false, "no NUL"},
        {t_vb, va_img(0, {0, 1, 2, 0}), true, "bytes"},
        {t_vb, va_img(0, {0, 1, 2}), false, "bytes without NUL"},
        {t_vc, va_img(255, blob13), true, "blob reference alone"},
        {t_vc, va_img(255, cat(bytes_t(255, 'x'), blob13)), true, "blob with prefix"},
        {t_vc, va_img(255, blob12), false, "blob shorter than a reference"},
        // integer forms: exactly what the encoder writes
        {t_int, va_img(0, long_data(0)), true, "0"},
        {t_int, va_img(0, long_data(119)), true, "119"},
        {t_int, va_img(0, long_data(-377)), true, "-377"},
        {t_int, va_img(0, long_data(INT32_MIN)), true, "min"},
        {t_int, va_img(0, long_data(INT32_MAX)), true, "max"},
        {t_small, va_img(0, long_data(40000)), true, "SMALLINT 40000"},
        {t_int, va_img(254, long_data(1000)), true, "5-byte header"},
        {t_int, va_img(0, {0xF9, 0x05}), false, "3-byte lead with 1 byte"},
        {t_int, va_img(0, {0xF9, 0x00, 0x05}), false, "longer form than needed"},
        {t_int, va_img(0, {0x80, 0x00}), false, "trailing byte"},
        {t_int, va_img(0, {0x00, 1, 2, 3, 4}), false, "foreign first byte"},
        {t_int, va_img(0, {0xFC, 1, 2, 3, 4, 5}), false, "6 data bytes"},
        {t_int, va_img(255, long_data(5)), false, "blob form"},
        // REAL: 4 bytes of an encoded float
        {t_real, va_img(0, float_data(1.0f)), true, "1.0"},
        {t_real, va_img(0, float_data(-2.5f)), true, "-2.5"},
        {t_real, va_img(0, float_data(0.0f)), true, "0"},
        {t_real, va_img(0, {0x7F, 0xFF, 0xFF, 0xFF}), false, "second form of zero"},
        {t_real, va_img(0, {0xFF, 0xC0, 0x00, 0x00}), false, "NaN"},
        {t_real, va_img(0, {0xBF, 0x80, 0x00}), false, "3 bytes"},
        {t_real, va_img(0, double_data(1.0)), false, "a double"},
        // DOUBLE PRECISION: 8 bytes of an encoded double
        {t_double, va_img(0, double_data(2.5)), true, "2.5"},
        {t_double, va_img(254, double_data(-1e300)), true, "5-byte header"},
        {t_double, va_img(0, {0xBF, 0xF0, 0, 0, 0}), false, "5 bytes"},
        {t_double, va_img(0, cat(double_data(2.5), {0})), false, "9 bytes"},
        {t_double, va_img(0, {0xFF, 0xF8, 0, 0, 0, 0, 0, 0}), false, "NaN"},
        // dates: 11 bytes of a valid date part (or none) and time
        {t_date, va_img(0, date_data(1999, 12, 31, 0, 0, 0, 0)), true, "date"},
        {t_time, va_img(0, date_data(0, 0, 0, 23, 59, 59, 999999999)), true, "time"},
        {t_ts, va_img(0, date_data(2000, 2, 29, 10, 30, 0, 5)), true, "timestamp"},
        {t_date, va_img(0, {0x87, 0xCF, 12}), false, "3 bytes"},
        {t_date, va_img(0, cat(date_data(1999, 12, 31, 0, 0, 0, 0), {0})), false, "12 bytes"},
        {t_date, va_img(0, date_data(1999, 13, 1, 0, 0, 0, 0)), false, "month 13"},
        {t_date, va_img(0, date_data(1900, 2, 29, 0, 0, 0, 0)), false, "29 February 1900"},
        {t_date, va_img(0, date_data(0, 1, 1, 0, 0, 0, 0)), false, "year 0"},
        {t_ts, va_img(0, date_data(2000, 1, 1, 24, 0, 0, 0)), false, "hour 24"},
        {t_ts, va_img(0, date_data(2000, 1, 1, 0, 0, 0, 1000000000)), false, "fraction"},
        // decimals: 1 to 10 bytes that decode to a valid decimal whose
        // form they are
        {t_dec, va_img(0, dfl_data("0")), true, "0"},
        {t_dec, va_img(0, dfl_data("1")), true, "1"},
        {t_dec, va_img(0, dfl_data("-0.5")), true, "-0.5"},
        {t_dec, va_img(0, dfl_data("0.001")), true, "0.001"},
        {t_dec, va_img(0, dfl_data("36028797018963967")), true, "largest mantissa"},
        {t_dec, va_img(0, dfl_data_ms(-(INT64_C(1) << 55), 0)), true, "smallest mantissa"},
        {t_dec, va_img(0, dfl_data_ms(-(INT64_C(1) << 55), 255)), true, "smallest, scale 255"},
        {t_dec, va_img(0, {0x81}), false, "one byte that is not zero"},
        {t_dec, va_img(0, {0xC0, 0x81, 0x00}), false, "trailing zero digit"},
        {t_dec, va_img(0, {0xC0, 0x64}), false, "digit 100"},
        {t_dec, va_img(0, bytes_t(11, 0xC5)), false, "11 bytes"},
        {t_dec, va_img(0, {0xFF, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63}), false,
         "mantissa too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << rs_atype_name(cd, c.type) << ": " << c.what);
        // The heap block ends with the last byte of the va, so a sanitizer build notices a read
        // even one byte too far.
        std::vector<ss_byte_t> buf(c.va.begin(), c.va.end());  // exact size
        // rs_aval_vafits gets no buffer size and has to rely on the length in the header. va_fits
        // checks first that this length stays inside the buffer. It also catches a badly written
        // table row before it is taken for a wrong verdict.
        ASSERT_TRUE(va_fits(buf.data(), buf.size()));
        EXPECT_EQ(rs_aval_vafits(cd, c.type, va_of(buf.data())), c.ok);
    }
}

TEST_F(rs0aval, VaFitsMakesEveryGetterSafeOnRandomBytes) {
    // Random vas in buffers of their exact size; whatever passes is read by
    // the getters, printed and compared (the sanitizer build catches a read
    // outside).  Each type sees some accepted images.
    rs_atype_t* types[] = {t_int, t_small, t_real, t_double, t_dec, t_vc, t_date, t_ts};
    // The fixed seed gives the same sequence in every run, so a failure can be repeated.
    std::mt19937 rng(13);
    for (rs_atype_t* t : types) {
        SCOPED_TRACE(rs_atype_name(cd, t));
        int passed = 0;
        for (int i = 0; i < 20000; i++) {
            // Lengths from 0 to 12 cover the empty va, the 4 and 8 bytes of the floating types,
            // decimals of up to 10 bytes and the 11 bytes of a date, plus one length beyond.
            std::size_t n = rng() % 13;
            bytes_t d(n);
            for (auto& x : d) {
                // About a third of the bytes are drawn from 0 to 31. This raises the share of zero
                // bytes to about 1.3 percent from 0.4, and character data passes only if it ends
                // in one.
                x = static_cast<ss_byte_t>(rng() % 3 == 0 ? rng() % 32 : rng());
            }
            // Eleven random bytes rarely make a valid date, so every second image of that length
            // is replaced by a real one. Days stop at 28 to fit every month. This gives roughly
            // 770 valid dates for each type.
            if (i % 2 == 0 && n == DT_DATE_DATASIZE) {
                d = date_data(1 + static_cast<int>(rng() % 3000), 1 + static_cast<int>(rng() % 12),
                              1 + static_cast<int>(rng() % 28), static_cast<int>(rng() % 24),
                              static_cast<int>(rng() % 60), 0, 0);
            }
            bytes_t img = va_img(rng() % 8 == 0 ? 254 : 0, d);
            std::vector<ss_byte_t> buf(img.begin(), img.end());
            if (!rs_aval_vafits(cd, t, va_of(buf.data()))) {
                continue;
            }
            passed++;
            rs_aval_t* v = rs_aval_create(cd, t);
            // The value borrows buf, so the getters read the exact-size block itself and not a
            // copy of it. buf is declared before v and outlives it, as v is freed at the end of
            // the same round. An empty image also returns 1 because all the types in the list
            // allow NULL.
            ASSERT_EQ(rs_aval_setvaref(cd, t, v, va_of(buf.data())), 1);
            char text[DT_DFL_TEXTBUFSIZE];
            if (!rs_aval_isnull(cd, t, v)) {
                // The text is at most a few characters longer than the short data, so the length
                // returned has to stay below the buffer size. NULL values are left out of this
                // step but still take part in the copy and the comparison.
                EXPECT_LT(rs_aval_totext(cd, t, v, text, sizeof(text)), sizeof(text));
            }
            // The copy of a borrowed value has storage of its own, so the comparison sets the
            // bytes in buf against a separate block. A NULL image must compare equal to its copy
            // as well.
            rs_aval_t* w = rs_aval_copy(cd, t, v);
            EXPECT_TRUE(rs_aval_cmp(cd, t, v, t, w, RS_RELOP_EQUAL));
            rs_aval_free(cd, t, w);
            rs_aval_free(cd, t, v);
        }
        EXPECT_GT(passed, 20);
    }
}

}  // namespace rs0aval_test
