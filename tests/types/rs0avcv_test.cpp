// Tests of value assignment and text conversion: the loader's field texts
// for every type (with and without masks), the assignment matrix with its
// range rules, text and SQL-literal output, literal values and fitting.
#include "types/rs0avcv.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "services/ssmem.h"
#include "services/ssscan.h"
#include "table/tab1msg.h"
#include "types/dt0date.h"
#include "types/dt1dfl.h"
#include "types/rs0atype.h"
#include "types/rs0sysi.h"
#include "types/uti0vad.h"
#include "types/uti0vaf.h"
#include "va_testutil.h"

namespace rs0avcv_test {

namespace {

// A context with the table-level messages, and types and values that are
// freed with the fixture.
class rs0avcv : public ::testing::Test {
protected:
    // Has to outlive every registered value and type, because their free calls take it; TearDown
    // therefore releases it last.
    rs_sysi_t* cd = nullptr;
    // Holds each type made through T. One type may serve several values, so types are freed only
    // after all the values.
    std::vector<rs_atype_t*> types;
    // Each value is kept with its type because rs_aval_free needs both. A value registered here
    // belongs to the fixture: a test that frees one itself must also take its entry out, or
    // TearDown frees it a second time.
    std::vector<std::pair<rs_atype_t*, rs_aval_t*>> vals;

    void SetUp() override {
        // The messages are registered before any test runs because several tests search the error
        // text for its wording and not just for its code.
        tb_srv_registermsgs();
        cd = rs_sysi_init();
    }
    void TearDown() override {
        // Values go first, since each free still uses the value's type; the types follow and the
        // context comes last. Another order would hand freed objects to these calls.
        for (auto& tv : vals) {
            rs_aval_free(cd, tv.first, tv.second);
        }
        for (rs_atype_t* t : types) {
            rs_atype_free(cd, t);
        }
        rs_sysi_done(cd);
    }
    // A type by name and parameter text ("NUMERIC", "5,2").
    rs_atype_t* T(const char* name, const char* pars = nullptr, bool nullallowed = true) {
        rs_atype_t* t = rs_atype_create(cd, name, pars, nullallowed, nullptr);
        // EXPECT is used and not ASSERT, because a fatal assertion returns without a value and so
        // cannot stand in a function that returns something.
        EXPECT_NE(t, nullptr) << name;
        types.push_back(t);
        return t;
    }
    // The new value is NULL until something is stored in it. Tests rely on this, both to get a
    // NULL source and to see that a failed conversion wrote nothing.
    rs_aval_t* V(rs_atype_t* t) {
        rs_aval_t* v = rs_aval_create(cd, t);
        vals.emplace_back(t, v);
        return v;
    }
    // A value of the type parsed from text (the parse must succeed).
    rs_aval_t* V(rs_atype_t* t, const char* text, const char* fmt = nullptr) {
        // The value is registered by the other overload before the parse, so it is freed even when
        // the parse fails. A null fmt leaves the choice of mask to the connection.
        rs_aval_t* v = V(t);
        EXPECT_EQ(rs_aval_setstrfmt(cd, t, v, text, fmt), 1) << text;
        return v;
    }
    std::string text(rs_atype_t* t, rs_aval_t* v, const char* fmt = nullptr) {
        char buf[400];
        std::size_t n = rs_aval_totextfmt(cd, t, v, fmt, buf, sizeof(buf));
        // The returned length is that of the full text, not of the part that fitted, so a length
        // below the buffer size proves that the compared string was not cut.
        EXPECT_LT(n, sizeof(buf));
        return std::string(buf);
    }
    // Reads the stored bytes by their length, so embedded NUL bytes and trailing blanks count in a
    // comparison. The text helper goes through the text conversion, which stops character data at
    // its first NUL.
    std::string data(rs_atype_t* t, rs_aval_t* v) {
        va_index_t n = 0;
        char* p = rs_aval_chardata(cd, t, v, &n);
        return std::string(p, n);
    }
    // Gives the current date in SQL form, so that an expected timestamp can be built by appending
    // a time, as in today() + " 10:30:00".
    static std::string today() {
        dt_date_t d;
        dt_date_setcurdate(&d);
        char buf[DT_DATE_SQLBUFSIZE];
        dt_date_datetoasciiz_sql(&d, DT_DATE_KIND_DATE, buf);
        return buf;
    }
};

// ---- text into values ---------------------------------------------------

struct parse_case {
    const char* type;
    // Null for a type that is created without length or precision.
    const char* pars;
    const char* in;
    bool ok;
    // Stays null for refused texts and is read only when the parse was expected to succeed and
    // did.
    const char* out;  // the value's text after a good parse
};

// Each row is parsed with the plain call that takes no mask, so the date rows show the default
// forms. The row's last column is compared with the value converted back to text, which means a
// row checks the parse and the output form together.
TEST_F(rs0avcv, FieldTextsForEveryType) {
    // A number may be followed by a blank and then anything, so "12 abc" gives 12 while "12abc" is
    // refused. The small integer types take the signed and the unsigned range together: TINYINT
    // runs from -128 to 255 and SMALLINT from -32768 to 65535. NUMERIC(5,2) rounds to two
    // decimals, 123.456 to 123.46, but has three places before the point, so 12345.6 fails. A
    // whole DECIMAL prints with its point, "100.". An empty text is a valid empty string for
    // VARCHAR but an error for the number types.
    const parse_case cases[] = {
        {"INTEGER", nullptr, "12", true, "12"},
        {"INTEGER", nullptr, "  -7", true, "-7"},
        {"INTEGER", nullptr, "+5", true, "5"},
        {"INTEGER", nullptr, "12 abc", true, "12"},
        {"INTEGER", nullptr, "12\t", true, "12"},
        {"INTEGER", nullptr, "12abc", false, nullptr},
        {"INTEGER", nullptr, "", false, nullptr},
        {"INTEGER", nullptr, "   ", false, nullptr},
        {"INTEGER", nullptr, "-", false, nullptr},
        {"INTEGER", nullptr, "1.5", false, nullptr},
        {"INTEGER", nullptr, "2147483647", true, "2147483647"},
        {"INTEGER", nullptr, "-2147483648", true, "-2147483648"},
        // Beyond 32 bits the text is refused, never wrapped.
        {"INTEGER", nullptr, "2147483648", false, nullptr},
        {"INTEGER", nullptr, "3000000000", false, nullptr},
        {"INTEGER", nullptr, "-2147483649", false, nullptr},
        {"TINYINT", nullptr, "4294967297", false, nullptr},
        {"TINYINT", nullptr, "255", true, "255"},
        {"TINYINT", nullptr, "256", false, nullptr},
        {"TINYINT", nullptr, "-128", true, "-128"},
        {"TINYINT", nullptr, "-129", false, nullptr},
        {"SMALLINT", nullptr, "40000", true, "40000"},
        {"SMALLINT", nullptr, "65535", true, "65535"},
        {"SMALLINT", nullptr, "65536", false, nullptr},
        {"SMALLINT", nullptr, "-32768", true, "-32768"},
        {"SMALLINT", nullptr, "-32769", false, nullptr},
        {"REAL", nullptr, "1.5", true, "1.5"},
        {"REAL", nullptr, "-0", true, "0"},
        {"REAL", nullptr, "1.7014117331926443e+38", true, "1.70141e+38"},
        {"REAL", nullptr, "1.8e38", false, nullptr},
        {"REAL", nullptr, "1e-40", false, nullptr},
        {"REAL", nullptr, "1.5x", false, nullptr},
        {"REAL", nullptr, "1e", false, nullptr},
        {"REAL", nullptr, "abc", false, nullptr},
        {"FLOAT", nullptr, "2.5 rest", true, "2.5"},
        {"DOUBLE PRECISION", nullptr, "1e300", true, "1e+300"},
        {"DOUBLE PRECISION", nullptr, "1e308", false, nullptr},
        {"DOUBLE PRECISION", nullptr, "0.1", true, "0.1"},
        {"DOUBLE PRECISION", nullptr, "", false, nullptr},
        {"DECIMAL", nullptr, "12.5", true, "12.5"},
        {"DECIMAL", nullptr, " -3.25 ", true, "-3.25"},
        {"DECIMAL", nullptr, "12,5", true, "12.5"},
        {"DECIMAL", nullptr, "1e2", true, "100."},
        {"DECIMAL", nullptr, "1.5E-1 x", true, "0.15"},
        // Decimal text ends like integer text.
        {"DECIMAL", nullptr, "12abc", false, nullptr},
        {"DECIMAL", nullptr, "1e", false, nullptr},
        {"DECIMAL", nullptr, "1e+", false, nullptr},
        {"DECIMAL", nullptr, "1.2.3", false, nullptr},
        {"DECIMAL", nullptr, "", false, nullptr},
        {"DECIMAL", nullptr, "123456789012345678901", false, nullptr},
        {"NUMERIC", "5,2", "123.456", true, "123.46"},
        {"NUMERIC", "5,2", "12345.6", false, nullptr},
        {"NUMERIC", "5,2", "-999.994", true, "-999.99"},
        {"NUMERIC", "5,2", "1x", false, nullptr},
        {"DATE", nullptr, "1999-12-31", true, "1999-12-31"},
        {"DATE", nullptr, "1999-12-31 23:59:59", true, "1999-12-31"},
        {"DATE", nullptr, "12:00:00", false, nullptr},
        {"DATE", nullptr, "1999-02-30", false, nullptr},
        {"TIME", nullptr, "10:30:00", true, "10:30:00"},
        {"TIME", nullptr, "1999-12-31 10:30:00", true, "10:30:00"},
        {"TIME", nullptr, "1999-12-31", false, nullptr},
        {"TIMESTAMP", nullptr, "1999-12-31 23:59:59", true, "1999-12-31 23:59:59"},
        {"TIMESTAMP", nullptr, "1999-12-31", true, "1999-12-31 00:00:00"},
        {"TIMESTAMP", nullptr, "garbage", false, nullptr},
        {"VARCHAR", nullptr, "abc", true, "abc"},
        {"VARCHAR", nullptr, "", true, ""},
        {"CHAR", "3", "a b ", true, "a b "},
        {"VARBINARY", nullptr, "xyz", true, "xyz"},
        {"LONG VARCHAR", nullptr, "long", true, "long"},
    };
    for (const parse_case& c : cases) {
        // Every row gets a new type and a new value, so nothing left by an earlier row can make a
        // later one pass.
        rs_atype_t* t = T(c.type, c.pars);
        rs_aval_t* v = V(t);
        int ok = rs_aval_setstr(cd, t, v, c.in);
        EXPECT_EQ(ok, c.ok ? 1 : 0) << c.type << " '" << c.in << "'";
        // Both conditions are needed: c.out is null for a row that should fail, and a value whose
        // parse failed has no text worth comparing.
        if (c.ok && ok) {
            EXPECT_FALSE(rs_aval_isnull(cd, t, v)) << c.type << " '" << c.in << "'";
            EXPECT_EQ(text(t, v), c.out) << c.type << " '" << c.in << "'";
        }
    }
}

TEST_F(rs0avcv, TimestampFromTimeTextGetsTodaysDate) {
    rs_atype_t* ts = T("TIMESTAMP");
    rs_aval_t* v = V(ts, "10:30:00");
    // The text holds only a time, so the date half must come from the clock.
    EXPECT_EQ(text(ts, v), today() + " 10:30:00");
}

TEST_F(rs0avcv, FailedParseKeepsTheOldValue) {
    rs_atype_t* i = T("INTEGER");
    rs_aval_t* v = V(i, "7");
    EXPECT_EQ(rs_aval_setstr(cd, i, v, "7x"), 0);
    EXPECT_EQ(rs_aval_long(cd, i, v), 7);
    rs_atype_t* n = T("NUMERIC", "3,1");
    rs_aval_t* d = V(n, "12.5");
    // NUMERIC(3,1) leaves two digits before the point, so the four digits of 1234 do not fit. The
    // refused text must not disturb the 12.5 stored before.
    EXPECT_EQ(rs_aval_setstr(cd, n, d, "1234"), 0);
    EXPECT_EQ(text(n, d), "12.5");
}

// The masks set on the connection stay in force until the end of the test, so the checks that
// expect the default date form have to come before them.
TEST_F(rs0avcv, DateMasksFromTheCallerAndTheConnection) {
    rs_atype_t* date = T("DATE");
    rs_atype_t* time = T("TIME");
    rs_atype_t* ts = T("TIMESTAMP");
    // A given mask.
    rs_aval_t* d = V(date);
    EXPECT_EQ(rs_aval_setstrfmt(cd, date, d, "31.12.1999", "DD.MM.YYYY"), 1);
    EXPECT_EQ(text(date, d), "1999-12-31");
    EXPECT_EQ(text(date, d, "DD.MM.YYYY"), "31.12.1999");
    // A given mask replaces the default form and is not tried in addition to it: the usual
    // year-first text is refused once DD.MM.YYYY is asked for.
    EXPECT_EQ(rs_aval_setstrfmt(cd, date, d, "1999-12-31", "DD.MM.YYYY"), 0);

    // The connection's masks apply when no mask is given, for input and
    // output.
    rs_sysi_setdateformat(cd, "DD/MM/YYYY");
    rs_sysi_settimeformat(cd, "HH.NN");
    rs_sysi_settimestampformat(cd, "YYYY-MM-DD HH.NN.SS");
    // From here on, calls without a mask read and write in the connection's forms, which is why
    // the text compared below comes back with slashes.
    rs_aval_t* d2 = V(date, "01/02/2003");
    EXPECT_EQ(text(date, d2), "01/02/2003");
    // A mask passed by the caller wins over the connection's mask.
    EXPECT_EQ(text(date, d2, "YYYY"), "2003");
    rs_aval_t* t = V(time, "10.30");
    EXPECT_EQ(text(time, t, "HH:NN:SS"), "10:30:00");
    rs_aval_t* s = V(ts, "2003-02-01 10.30.05");
    EXPECT_EQ(text(ts, s, "YYYY-MM-DD HH:NN:SS"), "2003-02-01 10:30:05");
    // A TIMESTAMP text that fails its mask is retried with the connection's
    // TIME mask and gets today's date.
    rs_aval_t* s2 = V(ts, "10.30");
    EXPECT_EQ(text(ts, s2, "YYYY-MM-DD HH:NN:SS"), today() + " 10:30:00");
    // DATE and TIME targets keep only their part of a masked timestamp.
    rs_aval_t* d3 = V(date);
    EXPECT_EQ(rs_aval_setstrfmt(cd, date, d3, "2003-02-01 10:30", "YYYY-MM-DD HH:NN"), 1);
    // The mask asks for hours and minutes as well, so 00:00 shows that the 10:30 of the input was
    // dropped and not merely hidden by the output form.
    EXPECT_EQ(text(date, d3, "YYYY-MM-DD HH:NN"), "2003-02-01 00:00");
    rs_aval_t* t3 = V(time);
    EXPECT_EQ(rs_aval_setstrfmt(cd, time, t3, "2003-02-01 10:30", "YYYY-MM-DD HH:NN"), 1);
    EXPECT_EQ(text(time, t3, "HH:NN"), "10:30");
    // Checks the kind of the stored value and not only its text: a timestamp that still carried
    // its date would print the same 10:30.
    EXPECT_EQ(dt_date_istime(rs_aval_date(cd, time, t3)), 1);
    // The mask delivers no time, so a TIME target has nothing to keep and the conversion fails.
    // The next line is the reverse case, a time without a date for a DATE target.
    EXPECT_EQ(rs_aval_setstrfmt(cd, time, t3, "2003-02-01", "YYYY-MM-DD"), 0);
    EXPECT_EQ(rs_aval_setstrfmt(cd, date, d3, "10:30", "HH:NN"), 0);
}

TEST_F(rs0avcv, DateTextThatDoesNotFitIsAFailedConversion) {
    rs_atype_t* date = T("DATE");
    rs_aval_t* d = V(date, "1999-12-31");
    // The mask is 64 characters long, 60 dashes and YYYY, while buf has room for 100. The result
    // of 0 is therefore not caused by the caller's buffer being too small.
    std::string mask(60, '-');
    mask += "YYYY";
    char buf[100];
    EXPECT_EQ(rs_aval_totextfmt(cd, date, d, mask.c_str(), buf, sizeof(buf)), 0u);
    // On failure the buffer still holds a terminated empty string, so a caller that prints it
    // without looking at the result does not read leftover bytes.
    EXPECT_STREQ(buf, "");
    rs_atype_t* vc = T("VARCHAR");
    rs_aval_t* s = V(vc);
    su_err_t* err = nullptr;
    // The same unfit mask must fail the assignment too, with an error, and not store an empty
    // string as if the conversion had worked.
    EXPECT_EQ(rs_aval_assignfmt(cd, vc, s, date, d, mask.c_str(), &err), 0);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(rs_error_code(cd, err), E_ILLASSIGN_SS);
    rs_error_free(cd, err);
}

TEST_F(rs0avcv, CharBytesThatAreNotNulTerminated) {
    rs_atype_t* vb = T("VARBINARY");
    rs_aval_t* b = V(vb);
    // The length counts the NUL in the middle; all three bytes have to be stored.
    EXPECT_EQ(rs_aval_setchar(cd, vb, b, "a\0b", 3), 1);
    EXPECT_EQ(data(vb, b), std::string("a\0b", 3));
    rs_atype_t* i = T("INTEGER");
    rs_aval_t* v = V(i);
    // With a length of 2 only "12" belongs to the field. A parse that ran on to the terminator of
    // the literal would give 123.
    EXPECT_EQ(rs_aval_setchar(cd, i, v, "123", 2), 1);
    EXPECT_EQ(rs_aval_long(cd, i, v), 12);
    // Builds a field of 301 bytes whose only digit is the last one. Leading blanks are skipped at
    // any such length, and a conversion that looked at just the first part of the field would find
    // no number.
    std::string longfield(300, ' ');
    longfield += "5";
    EXPECT_EQ(rs_aval_setchar(cd, i, v, longfield.data(), longfield.size()), 1);
    EXPECT_EQ(rs_aval_long(cd, i, v), 5);
    rs_atype_t* date = T("DATE");
    rs_aval_t* d = V(date);
    // The length of 10 ends the field before the "xx", so the mask matches the text exactly.
    EXPECT_EQ(rs_aval_setcharfmt(cd, date, d, "31.12.1999xx", 10, "DD.MM.YYYY"), 1);
    EXPECT_EQ(text(date, d), "1999-12-31");
    // A long character field goes to the heap and back.
    rs_atype_t* lvc = T("LONG VARCHAR");
    rs_aval_t* l = V(lvc);
    std::string big(5000, 'q');
    EXPECT_EQ(rs_aval_setchar(cd, lvc, l, big.data(), big.size()), 1);
    EXPECT_EQ(data(lvc, l), big);
}

// Null data gives a value with room for the bytes that the caller fills in
// place (a blob read into a value), short or long, with its NUL.
TEST_F(rs0avcv, NullCharDataAllocatesRoomWithoutCopying) {
    rs_atype_t* lvc = T("LONG VARCHAR");
    // The lengths run from an empty value through a short one to 70000 bytes, so that the room and
    // the closing NUL are checked for different storage sizes.
    for (std::size_t n : {std::size_t(0), std::size_t(10), std::size_t(300), std::size_t(70000)}) {
        // The value starts with other content, so the call must also replace existing data
        // correctly.
        rs_aval_t* v = V(lvc, "old");
        ASSERT_EQ(rs_aval_setchar(cd, lvc, v, nullptr, n), 1) << n;
        va_index_t len = 0;
        char* p = rs_aval_chardata(cd, lvc, v, &len);
        // The reported length leaves out the terminator, which sits at p[n]. This is an ASSERT
        // because the lines below read and write by n and would leave the buffer if the room were
        // smaller.
        ASSERT_EQ(len, n);
        EXPECT_EQ(p[n], '\0');
        // Writes exactly n bytes and so leaves the NUL at p[n] in place; the value sees the bytes
        // because p points into its own data.
        std::memset(p, 'z', n);
        EXPECT_EQ(data(lvc, v), std::string(n, 'z'));
        // The copy shows that bytes filled in place count as the value's data. It is not
        // registered in vals, so the test frees it itself.
        rs_aval_t* c = rs_aval_copy(cd, lvc, v);
        EXPECT_EQ(data(lvc, c), std::string(n, 'z'));
        rs_aval_free(cd, lvc, c);
    }
}

// ---- assignment -------------------------------------------------------------

struct assign_case {
    const char* stype;
    const char* spars;
    const char* in;
    const char* dtype;
    const char* dpars;
    bool ok;
    // The target's text after a good assignment; null where the assignment must fail.
    const char* out;
};

TEST_F(rs0avcv, AssignmentMatrix) {
    // Must live as long as the table below, whose rows keep the pointer from c_str(). Sixty digits
    // are far too many for an INTEGER.
    std::string digits60(60, '7');
    // The range is checked before the fraction is cut: 255.5 does not become 255 in a TINYINT but
    // fails, while 100.7 is inside the range and becomes 100. Sixty digits pass whole into
    // VARCHAR(10), because assignment does not apply the length; rs_aval_fittotype is the step
    // that does. A DATE and a TIME share no part and cannot be assigned to each other, a TIMESTAMP
    // can give either, and a DATE becomes a TIMESTAMP at midnight.
    const assign_case cases[] = {
        {"INTEGER", nullptr, "300", "TINYINT", nullptr, false, nullptr},
        {"INTEGER", nullptr, "255", "TINYINT", nullptr, true, "255"},
        {"INTEGER", nullptr, "-129", "TINYINT", nullptr, false, nullptr},
        {"SMALLINT", nullptr, "300", "TINYINT", nullptr, false, nullptr},
        {"INTEGER", nullptr, "40000", "SMALLINT", nullptr, true, "40000"},
        {"INTEGER", nullptr, "65536", "SMALLINT", nullptr, false, nullptr},
        {"TINYINT", nullptr, "-5", "INTEGER", nullptr, true, "-5"},
        {"VARCHAR", nullptr, "abc", "INTEGER", nullptr, false, nullptr},
        {"VARCHAR", nullptr, "12", "INTEGER", nullptr, true, "12"},
        {"VARCHAR", nullptr, digits60.c_str(), "INTEGER", nullptr, false, nullptr},
        {"VARCHAR", nullptr, digits60.c_str(), "VARCHAR", "10", true, digits60.c_str()},
        {"VARCHAR", nullptr, "300", "TINYINT", nullptr, false, nullptr},
        {"INTEGER", nullptr, "-42", "VARCHAR", nullptr, true, "-42"},
        {"DECIMAL", nullptr, "1.5", "CHAR", nullptr, true, "1.5"},
        {"VARCHAR", nullptr, "1999-12-31", "DATE", nullptr, true, "1999-12-31"},
        {"DATE", nullptr, "1999-12-31", "VARCHAR", nullptr, true, "1999-12-31"},
        {"DATE", nullptr, "1999-12-31", "TIME", nullptr, false, nullptr},
        {"TIME", nullptr, "10:30:00", "DATE", nullptr, false, nullptr},
        {"TIMESTAMP", nullptr, "1999-12-31 10:30:00", "DATE", nullptr, true, "1999-12-31"},
        {"TIMESTAMP", nullptr, "1999-12-31 10:30:00", "TIME", nullptr, true, "10:30:00"},
        {"DATE", nullptr, "1999-12-31", "TIMESTAMP", nullptr, true, "1999-12-31 00:00:00"},
        {"DATE", nullptr, "1999-12-31", "INTEGER", nullptr, false, nullptr},
        {"INTEGER", nullptr, "1", "DATE", nullptr, false, nullptr},
        {"DECIMAL", nullptr, "2.5", "TIMESTAMP", nullptr, false, nullptr},
        {"DOUBLE PRECISION", nullptr, "1e300", "REAL", nullptr, false, nullptr},
        {"DOUBLE PRECISION", nullptr, "2.5", "REAL", nullptr, true, "2.5"},
        {"REAL", nullptr, "2.5", "DOUBLE PRECISION", nullptr, true, "2.5"},
        {"DECIMAL", nullptr, "123.456", "NUMERIC", "5,2", true, "123.46"},
        {"DECIMAL", nullptr, "12345.6", "NUMERIC", "5,2", false, nullptr},
        {"NUMERIC", "6,3", "123.456", "NUMERIC", "5,2", true, "123.46"},
        {"NUMERIC", "5,2", "123.45", "DECIMAL", nullptr, true, "123.45"},
        {"INTEGER", nullptr, "123", "NUMERIC", "5,2", true, "123."},
        {"INTEGER", nullptr, "1234", "NUMERIC", "5,2", false, nullptr},
        {"INTEGER", nullptr, "-7", "DECIMAL", nullptr, true, "-7."},
        {"DOUBLE PRECISION", nullptr, "0.25", "DECIMAL", nullptr, true, "0.25"},
        {"DECIMAL", nullptr, "0.25", "DOUBLE PRECISION", nullptr, true, "0.25"},
        {"INTEGER", nullptr, "3", "REAL", nullptr, true, "3"},
        // Fractions are cut toward zero; a value (fraction included) outside
        // the INTEGER, TINYINT or SMALLINT range fails, whatever its class.
        {"DOUBLE PRECISION", nullptr, "3.9", "INTEGER", nullptr, true, "3"},
        {"DOUBLE PRECISION", nullptr, "-3.9", "INTEGER", nullptr, true, "-3"},
        {"DOUBLE PRECISION", nullptr, "-0.5", "INTEGER", nullptr, true, "0"},
        {"DOUBLE PRECISION", nullptr, "2147483647", "INTEGER", nullptr, true, "2147483647"},
        {"DOUBLE PRECISION", nullptr, "2147483647.5", "INTEGER", nullptr, false, nullptr},
        {"DECIMAL", nullptr, "2147483647.5", "INTEGER", nullptr, false, nullptr},
        {"DOUBLE PRECISION", nullptr, "-2147483648", "INTEGER", nullptr, true, "-2147483648"},
        {"DOUBLE PRECISION", nullptr, "-2147483648.5", "INTEGER", nullptr, false, nullptr},
        {"DECIMAL", nullptr, "-2147483648.5", "INTEGER", nullptr, false, nullptr},
        {"DOUBLE PRECISION", nullptr, "255", "TINYINT", nullptr, true, "255"},
        {"DOUBLE PRECISION", nullptr, "255.5", "TINYINT", nullptr, false, nullptr},
        {"REAL", nullptr, "255.5", "TINYINT", nullptr, false, nullptr},
        {"DECIMAL", nullptr, "255.5", "TINYINT", nullptr, false, nullptr},
        {"DECIMAL", nullptr, "-128.5", "TINYINT", nullptr, false, nullptr},
        {"DOUBLE PRECISION", nullptr, "-128.5", "TINYINT", nullptr, false, nullptr},
        {"DECIMAL", nullptr, "-128.9", "TINYINT", nullptr, false, nullptr},
        {"DECIMAL", nullptr, "-128", "TINYINT", nullptr, true, "-128"},
        {"DOUBLE PRECISION", nullptr, "65535.5", "SMALLINT", nullptr, false, nullptr},
        {"DECIMAL", nullptr, "65535.5", "SMALLINT", nullptr, false, nullptr},
        {"DECIMAL", nullptr, "65535", "SMALLINT", nullptr, true, "65535"},
        {"DOUBLE PRECISION", nullptr, "1e20", "INTEGER", nullptr, false, nullptr},
        {"DOUBLE PRECISION", nullptr, "-2147483649", "INTEGER", nullptr, false, nullptr},
        {"REAL", nullptr, "1e10", "INTEGER", nullptr, false, nullptr},
        {"DOUBLE PRECISION", nullptr, "100.7", "TINYINT", nullptr, true, "100"},
        {"DOUBLE PRECISION", nullptr, "300.5", "TINYINT", nullptr, false, nullptr},
        {"DECIMAL", nullptr, "1000000000000", "INTEGER", nullptr, false, nullptr},
        {"DECIMAL", nullptr, "-12.9", "SMALLINT", nullptr, true, "-12"},
        {"DECIMAL", nullptr, "70000", "SMALLINT", nullptr, false, nullptr},
        {"VARCHAR", nullptr, "abc", "VARBINARY", nullptr, true, "abc"},
    };
    for (const assign_case& c : cases) {
        rs_atype_t* st = T(c.stype, c.spars);
        rs_atype_t* dt = T(c.dtype, c.dpars);
        rs_aval_t* sv = V(st, c.in);
        // The target starts as NULL, so finding it NULL after a refused assignment shows that no
        // partial result was stored.
        rs_aval_t* dv = V(dt);
        su_err_t* err = nullptr;
        int ok = rs_aval_assign(cd, dt, dv, st, sv, &err);
        std::string what = std::string(c.stype) + " '" + c.in + "' -> " + c.dtype;
        EXPECT_EQ(ok, c.ok ? 1 : 0) << what;
        if (ok) {
            EXPECT_EQ(err, nullptr) << what;
            EXPECT_EQ(text(dt, dv), c.out) << what;
        } else {
            // Fatal, because the code and text of the error are read from err just below.
            ASSERT_NE(err, nullptr) << what;
            EXPECT_TRUE(rs_aval_isnull(cd, dt, dv)) << what;
            EXPECT_EQ(rs_error_code(cd, err), E_ILLASSIGN_SS) << what;
            std::string msg = rs_error_text(cd, err);
            // The names come from the types themselves and not from the table, so the message is
            // checked against what rs_atype_name reports, source first and target second.
            std::string names = std::string("from type ") + rs_atype_name(cd, st) + " to type " +
                                rs_atype_name(cd, dt);
            EXPECT_NE(msg.find(names), std::string::npos) << msg;
            rs_error_free(cd, err);
        }
    }
}

TEST_F(rs0avcv, TinyintMessageNamesBothTypes) {
    rs_atype_t* i = T("INTEGER");
    rs_atype_t* ti = T("TINYINT");
    rs_aval_t* v = V(i, "300");
    // A target that already holds a value shows what a NULL target cannot: the old content
    // survives the refusal.
    rs_aval_t* d = V(ti, "5");
    su_err_t* err = nullptr;
    EXPECT_EQ(rs_aval_assign(cd, ti, d, i, v, &err), 0);
    EXPECT_EQ(rs_aval_long(cd, ti, d), 5);  // a failed assignment changes nothing
    ASSERT_NE(err, nullptr);
    EXPECT_NE(std::string(rs_error_text(cd, err)).find(
                  "Illegal assignment from type INTEGER to type TINYINT"),
              std::string::npos)
        << rs_error_text(cd, err);
    rs_error_free(cd, err);
    // Without an error handle the failure is only the result.
    EXPECT_EQ(rs_aval_assign(cd, ti, d, i, v, nullptr), 0);
}

TEST_F(rs0avcv, TimeToTimestampGetsTodaysDate) {
    rs_atype_t* time = T("TIME");
    rs_atype_t* ts = T("TIMESTAMP");
    rs_aval_t* t = V(time, "10:30:00");
    rs_aval_t* s = V(ts);
    EXPECT_EQ(rs_aval_assign(cd, ts, s, time, t, nullptr), 1);
    EXPECT_EQ(text(ts, s), today() + " 10:30:00");
}

TEST_F(rs0avcv, AssignWithFormatBetweenTextAndDates) {
    rs_atype_t* vc = T("VARCHAR");
    rs_atype_t* date = T("DATE");
    rs_aval_t* s = V(vc, "31.12.1999");
    rs_aval_t* d = V(date);
    EXPECT_EQ(rs_aval_assignfmt(cd, date, d, vc, s, "DD.MM.YYYY", nullptr), 1);
    EXPECT_EQ(text(date, d), "1999-12-31");
    // The same text without the mask is refused, which shows that the mask of the call before
    // applied to that call alone.
    EXPECT_EQ(rs_aval_assign(cd, date, d, vc, s, nullptr), 0);
    rs_aval_t* back = V(vc);
    EXPECT_EQ(rs_aval_assignfmt(cd, vc, back, date, d, "YYYY/MM/DD", nullptr), 1);
    EXPECT_EQ(data(vc, back), "1999/12/31");
}

TEST_F(rs0avcv, NullSourceMakesTheTargetNullEvenWhenNotNull) {
    rs_atype_t* i = T("INTEGER");
    // The third argument makes this a type that does not allow NULL.
    rs_atype_t* nn = T("INTEGER", nullptr, false);
    rs_atype_t* vc = T("VARCHAR", nullptr, false);
    rs_aval_t* null = V(i);
    rs_aval_t* d = V(nn, "5");
    // Assignment does not enforce the type's NULL rule: it reports success and the target becomes
    // NULL. A result of 1 therefore does not tell a caller that a NOT NULL target has a value.
    EXPECT_EQ(rs_aval_assign(cd, nn, d, i, null, nullptr), 1);
    EXPECT_TRUE(rs_aval_isnull(cd, nn, d));
    rs_aval_t* s = V(vc, "x");
    // The same holds across different types; a NULL needs no conversion, so INTEGER to VARCHAR
    // succeeds as well.
    EXPECT_EQ(rs_aval_assign(cd, vc, s, i, null, nullptr), 1);
    EXPECT_TRUE(rs_aval_isnull(cd, vc, s));
}

TEST_F(rs0avcv, SameTypeSharesTheDataAndKeepsTheFlags) {
    rs_atype_t* dec = T("DECIMAL");
    rs_aval_t* src = V(dec, "12.5");
    // The mark is set on the source only, so finding it on the target afterwards shows that the
    // flags travel with the assignment.
    rs_aval_setliteral(cd, dec, src, true);
    rs_aval_t* dst = V(dec, "1");
    EXPECT_EQ(rs_aval_assign(cd, dec, dst, dec, src, nullptr), 1);
    // Equal pointers mean that the data is shared and not copied. The link count of 2 stands for
    // the two values, and each of them gives up one link when it is freed.
    EXPECT_EQ(dst->ra_va, src->ra_va);
    EXPECT_EQ(refdva_linkcount(src->ra_va), 2u);
    EXPECT_TRUE(rs_aval_isliteral(cd, dec, dst));
    EXPECT_EQ(text(dec, dst), "12.5");
    // Borrowed source data is copied into an owned va.
    rs_atype_t* vc = T("VARCHAR");
    ss_byte_t buf[16];
    rs_aval_t* b = V(vc);
    // The value now points into buf without owning it. Sharing such data would tie the target to
    // the lifetime of a buffer that it does not control.
    rs_aval_setvaref(cd, vc, b, va_setasciiz(va_of(buf), "abc"));
    rs_aval_t* c = V(vc);
    EXPECT_EQ(rs_aval_assign(cd, vc, c, vc, b, nullptr), 1);
    EXPECT_NE(c->ra_va, b->ra_va);
    EXPECT_EQ(c->ra_flags & RS_AVAL_BORROWED, 0u);
    // Changing the buffer after the assignment must not show in c; it would if c still pointed
    // there.
    buf[1] = 'X';
    EXPECT_EQ(data(vc, c), "abc");
}

TEST_F(rs0avcv, LongDecimalTextDoesNotBecomeAPlaceholder) {
    rs_atype_t* dec = T("DECIMAL");
    // Gives a text of 63 characters: "0.", sixty zeros and the 1.
    std::string small = "0." + std::string(60, '0') + "1";
    rs_aval_t* d = V(dec, small.c_str());
    char buf[300];
    EXPECT_EQ(rs_aval_totext(cd, dec, d, buf, sizeof(buf)), small.size());
    EXPECT_EQ(std::string(buf), small);
    // The text is 50 characters or more, so the character value is refused.
    rs_atype_t* vc = T("VARCHAR");
    rs_aval_t* s = V(vc);
    EXPECT_EQ(rs_aval_assign(cd, vc, s, dec, d, nullptr), 0);
    // SQL text is not bound by the limit that refused the VARCHAR above and gives all 63
    // characters. The caller owns the returned string and frees it with SsMemFree.
    char* sql = rs_aval_sqltext(cd, dec, d);
    EXPECT_EQ(std::string(sql), small);
    SsMemFree(sql);
}

// ---- text out -----------------------------------------------------------------

TEST_F(rs0avcv, TextIsCutToTheBufferAndReturnsTheFullLength) {
    rs_atype_t* vc = T("VARCHAR");
    std::string s60(60, 'x');
    rs_aval_t* v = V(vc, s60.c_str());
    char buf[20];
    // The filler makes a missing terminator visible: without the NUL at the end, the string read
    // from buf would go on past the 19 copied characters.
    std::memset(buf, '#', sizeof(buf));
    // The result is the full 60 although only 19 characters and a NUL fit into the 20 bytes. A
    // caller detects a cut text by a result that is not below the buffer size.
    EXPECT_EQ(rs_aval_totext(cd, vc, v, buf, sizeof(buf)), 60u);
    EXPECT_EQ(std::string(buf), std::string(19, 'x'));
    EXPECT_EQ(data(vc, v), s60);
    // A text of exactly size - 1 characters is not cut.
    char b4[4];
    rs_aval_t* w = V(vc, "abc");
    EXPECT_EQ(rs_aval_totext(cd, vc, w, b4, sizeof(b4)), 3u);
    EXPECT_STREQ(b4, "abc");
    // Character data stops at its first NUL byte.
    rs_atype_t* vb = T("VARBINARY");
    rs_aval_t* b = V(vb);
    // Five bytes are stored, but the text form ends at the NUL after "ab", so the length returned
    // below is 2.
    rs_aval_setchar(cd, vb, b, "ab\0cd", 5);
    EXPECT_EQ(rs_aval_totext(cd, vb, b, b4, sizeof(b4)), 2u);
    EXPECT_STREQ(b4, "ab");
}

// REAL is written with up to 6 significant digits and DOUBLE PRECISION with up to 14, so
// 0.333333333333333333 comes out with fourteen threes. DECIMAL keeps its point even without
// decimals, which gives "0." for zero.
TEST_F(rs0avcv, NumberTextForms) {
    struct {
        const char* type;
        const char* in;
        const char* out;
    } cases[] = {
        {"REAL", "1234567", "1.23457e+06"},
        {"REAL", "0.1", "0.1"},
        {"REAL", "-1.25e-10", "-1.25e-10"},
        {"DOUBLE PRECISION", "0.333333333333333333", "0.33333333333333"},
        {"DOUBLE PRECISION", "-1234567890123456789", "-1.2345678901235e+18"},
        {"INTEGER", "-2147483648", "-2147483648"},
        {"DECIMAL", "-0.5", "-0.5"},
        {"DECIMAL", "0", "0."},
    };
    for (const auto& c : cases) {
        rs_atype_t* t = T(c.type);
        rs_aval_t* v = V(t, c.in);
        EXPECT_EQ(text(t, v), c.out) << c.type << " " << c.in;
    }
}

// Each quote inside the text is doubled and the whole is then put in quotes: a text of two quotes
// becomes four plus two, six in all. NULL is written without quotes, which keeps it apart from the
// empty string.
TEST_F(rs0avcv, SqlLiteralText) {
    rs_atype_t* vc = T("VARCHAR");
    rs_atype_t* i = T("INTEGER");
    struct {
        rs_atype_t* t;
        const char* in;  // nullptr: NULL
        const char* out;
    } cases[] = {
        {vc, "it's", "'it''s'"},
        {vc, "", "''"},
        {vc, "''", "''''''"},
        {vc, nullptr, "NULL"},
        {i, "12", "12"},
        {i, nullptr, "NULL"},
    };
    for (const auto& c : cases) {
        // A value created without a text is NULL, which is how the rows with a null input get
        // their source.
        rs_aval_t* v = c.in != nullptr ? V(c.t, c.in) : V(c.t);
        char* s = rs_aval_sqltext(cd, c.t, v);
        EXPECT_STREQ(s, c.out);
        SsMemFree(s);
    }
}

// ---- literals -------------------------------------------------------------

TEST_F(rs0avcv, LiteralValues) {
    struct {
        const char* type;
        const char* lit;
        int code;         // 0: accepted
        const char* out;  // nullptr: a NULL value
    } cases[] = {
        {"VARCHAR", "'it''s'", 0, "it's"},
        {"VARCHAR", "''", 0, ""},
        {"VARCHAR", "'ab'''", 0, "ab'"},
        {"VARCHAR", "'ab''", 0, "ab'"},
        {"VARCHAR", "'a'b'", 0, "a'b"},
        {"CHAR", "'x  '", 0, "x  "},
        {"VARCHAR", "NULL", 0, nullptr},
        {"INTEGER", "NULL", 0, nullptr},
        {"DATE", "NULL", 0, nullptr},
        {"INTEGER", "12", 0, "12"},
        {"DECIMAL", "1.5", 0, "1.5"},
        {"DATE", "1999-12-31", 0, "1999-12-31"},
        {"VARCHAR", "null", E_ILLCHARCONST_S, nullptr},
        {"VARCHAR", "'abc", E_ILLCHARCONST_S, nullptr},
        {"VARCHAR", "'", E_ILLCHARCONST_S, nullptr},
        {"VARCHAR", "abc", E_ILLCHARCONST_S, nullptr},
        {"INTEGER", "null", E_ILLINTCONST_S, nullptr},
        {"SMALLINT", "70000", E_ILLINTCONST_S, nullptr},
        {"REAL", "null", E_ILLREALCONST_S, nullptr},
        {"DOUBLE PRECISION", "null", E_ILLDBLCONST_S, nullptr},
        {"DATE", "null", E_ILLDATECONST_S, nullptr},
        {"TIMESTAMP", "1999-13-01", E_ILLDATECONST_S, nullptr},
        {"DECIMAL", "null", E_ILLDECCONST_S, nullptr},
        {"NUMERIC", "null", E_ILLDECCONST_S, nullptr},
    };
    for (const auto& c : cases) {
        rs_atype_t* t = T(c.type);
        su_err_t* err = nullptr;
        // Success returns a new value and leaves err null; failure returns null and sets err. The
        // two branches below check both sides of this.
        rs_aval_t* v = rs_aval_createconst(cd, t, c.lit, &err);
        if (c.code != 0) {
            EXPECT_EQ(v, nullptr) << c.type << " " << c.lit;
            ASSERT_NE(err, nullptr) << c.type << " " << c.lit;
            EXPECT_EQ(rs_error_code(cd, err), c.code) << c.type << " " << c.lit;
            // The message must quote the refused literal, so that a user can find it in the
            // statement.
            EXPECT_NE(std::string(rs_error_text(cd, err)).find(c.lit), std::string::npos);
            rs_error_free(cd, err);
            // No value exists for a refused literal, so there is nothing to register or compare.
            continue;
        }
        ASSERT_NE(v, nullptr) << c.type << " " << c.lit;
        // The value was made by the tested call and not by V, so it has to be registered by hand
        // to be freed.
        vals.emplace_back(t, v);
        EXPECT_EQ(err, nullptr);
        EXPECT_TRUE(rs_aval_isliteral(cd, t, v)) << c.type << " " << c.lit;
        if (c.out == nullptr) {
            EXPECT_TRUE(rs_aval_isnull(cd, t, v)) << c.type << " " << c.lit;
        } else {
            EXPECT_EQ(text(t, v), c.out) << c.type << " " << c.lit;
        }
    }
    rs_atype_t* vc = T("VARCHAR");
    // A null literal pointer is accepted and gives a NULL value that is still marked as a literal.
    rs_aval_t* none = rs_aval_createconst(cd, vc, nullptr, nullptr);
    vals.emplace_back(vc, none);
    EXPECT_TRUE(rs_aval_isnull(cd, vc, none));
    EXPECT_TRUE(rs_aval_isliteral(cd, vc, none));
}

// ---- fitting ----------------------------------------------------------------

TEST_F(rs0avcv, FitToType) {
    struct {
        const char* type;
        const char* pars;
        const char* in;
        bool truncate;
        int result;
        const char* out;
    } cases[] = {
        {"CHAR", "5", "ab   ", false, 1, "ab"},
        {"CHAR", "5", "   ", false, 1, ""},
        {"CHAR", "5", " a b", false, 1, " a b"},
        {"CHAR", "3", "abcd  ", true, 0, "abc"},
        {"CHAR", "3", "ab    ", true, 0, "ab"},
        {"CHAR", "3", "abcdef", false, 1, "abcdef"},
        {"VARCHAR", "3", "abcdef", true, 0, "abc"},
        {"VARCHAR", "3", "abcdef", false, 1, "abcdef"},
        {"VARCHAR", "3", "ab  ", false, 1, "ab  "},
        {"VARCHAR", "3", "abc", true, 1, "abc"},
        {"VARCHAR", "0", "abcdef", true, 1, "abcdef"},
        {"VARBINARY", "2", "abc", true, 0, "ab"},
        {"BINARY", "2", "a  ", false, 1, "a  "},
        {"LONG VARCHAR", nullptr, "abc  ", true, 1, "abc  "},
    };
    for (const auto& c : cases) {
        rs_atype_t* t = T(c.type, c.pars);
        rs_aval_t* v = V(t, c.in);
        EXPECT_EQ(rs_aval_fittotype(cd, t, v, c.truncate), c.result) << c.type << " " << c.in;
        EXPECT_FALSE(rs_aval_isnull(cd, t, v));
        // Compares the stored bytes, because fitting changes the value itself and not just the way
        // it is printed.
        EXPECT_EQ(data(t, v), c.out) << c.type << " " << c.in;
    }
}

TEST_F(rs0avcv, FitLeavesNullBlobsAndBorrowedBuffersAlone) {
    rs_atype_t* t = T("VARCHAR", "3");
    rs_aval_t* null = V(t);
    EXPECT_EQ(rs_aval_fittotype(cd, t, null, true), 1);
    EXPECT_TRUE(rs_aval_isnull(cd, t, null));
    // A blob-form value is never fitted.
    ss_byte_t bbuf[64];
    va_setblobdata(va_of(bbuf), "abcdef", 6, "0123456789abc", 13);
    rs_aval_t* blob = V(t);
    rs_aval_setva(cd, t, blob, va_of(bbuf));
    EXPECT_EQ(rs_aval_fittotype(cd, t, blob, true), 1);
    // The 6 data bytes and the 13 bytes after them make 19. The length is unchanged although the
    // type allows 3 characters and cutting was asked for.
    EXPECT_EQ(va_netlen(rs_aval_va(cd, t, blob)), 19u);
    // A borrowed value gets its own cut copy; the row buffer is not changed.
    ss_byte_t rbuf[16];
    va_setasciiz(va_of(rbuf), "abcdef");
    rs_aval_t* b = V(t);
    // The value only refers to rbuf, so cutting in place would alter the buffer that belongs to
    // the row.
    rs_aval_setvaref(cd, t, b, va_of(rbuf));
    EXPECT_EQ(rs_aval_fittotype(cd, t, b, true), 0);
    EXPECT_EQ(data(t, b), "abc");
    // All six letters and the NUL are still there, so the cut was made in separate memory.
    EXPECT_EQ(vatest::va_data(va_of(rbuf)), vatest::bytes_t({'a', 'b', 'c', 'd', 'e', 'f', 0}));
    // The flag must be gone, since the value now holds its own copy and has to release it.
    EXPECT_EQ(b->ra_flags & RS_AVAL_BORROWED, 0u);
}

TEST(rs0avcv_death, TypesWithoutTextFormAreInternalErrors) {
    // Made by the parent, so that the child's leak check sees them held.
    vatest::scratch_dir dir;
    // This test runs without the fixture and with a null context, so it frees the type and the
    // value itself at the end, the value first.
    rs_atype_t* t = rs_atype_createbysqltype(nullptr, RSSQLDT_BIGINT, -1, -1);
    rs_aval_t* v = rs_aval_create(nullptr, t);
    vatest::expect_internal_error(dir, [&] { rs_aval_setstr(nullptr, t, v, "1"); }, "rs0avcv");
    rs_aval_free(nullptr, t, v);
    rs_atype_free(nullptr, t);
}

}  // namespace

// A decimal text is held against the rule as it reads on the whole text:
// dt_dfl_setasciiz, then the end of the number found by a scan of its own
// (blanks, a sign, digits and points, an exponent marker with an integer)
// and the end rule there.  Random texts of digits, points, signs, blanks and
// exponent markers, for DECIMAL and NUMERIC(8,2): the same answer, the same
// stored bytes, and a refused text leaves the old value.
namespace {

// Finds where the number ends and accepts only the end of the text or white space there. "1.5E-1
// x" stops at the blank and passes, "12abc" stops at the a and fails. Repeated points are skipped
// without complaint because dt_dfl_setasciiz, called before this, judges the number itself.
bool dfl_wholetext_endok(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '\n') p++;
    if (*p == '+' || *p == '-') p++;
    while ((*p >= '0' && *p <= '9') || *p == '.' || *p == ',') p++;
    if (*p == 'e' || *p == 'E' || *p == 'd' || *p == 'D') {
        long e = 0;
        char* end = nullptr;
        // A marker without digits after it, as in "1e" or "1e+", makes the whole text invalid.
        // Other outcomes for the exponent are not judged here.
        if (SsStrToLongChecked(p + 1, &e, &end) == SS_STRTOL_NODIGITS) return false;
        p = end;
    }
    // The cast is needed because isspace is undefined for negative values, which a plain char may
    // hold.
    return *p == '\0' || std::isspace(static_cast<unsigned char>(*p));
}

}  // namespace

TEST_F(rs0avcv, DecimalTextAgreesWithWholeTextRule) {
    // Setting the environment variable, to any value, raises the count from 50000 to a million for
    // a longer run.
    const int rounds = std::getenv("TAV_LONG_TESTS") != nullptr ? 1000000 : 50000;
    // The fixed seed repeats the same texts in every run with the same library, so a failure can
    // be reproduced.
    std::mt19937 rng(31);
    auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // The digits are listed four times to make them 40 of the 52 characters. With an even mix, few
    // texts would be valid numbers and the accepting path would hardly be tested.
    const char alphabet[] = "0123456789012345678901234567890123456789..,+- \teEdDx";
    rs_atype_t* dec = T("DECIMAL");
    rs_atype_t* num = T("NUMERIC", "8,2");
    int accepted = 0;
    for (int r = 0; r < rounds; r++) {
        std::string t;
        // The length is drawn once, from 0 to 16, so empty texts occur too. The upper index is
        // sizeof minus 2 because sizeof counts the closing NUL, which must not be drawn.
        for (int i = rnd(0, 16); i > 0; i--) t += alphabet[rnd(0, static_cast<int>(sizeof(alphabet)) - 2)];
        for (rs_atype_t* at : {dec, num}) {
            dt_dfl_t want = dt_dfl_invalid();
            // The order matters: want must be converted before it is tested for overflow, and
            // dt_dfl_setscale comes last because it changes want to the scaled number. That step
            // is made for NUMERIC only, and want then holds what should have been stored.
            bool ok = dt_dfl_setasciiz(&want, t.c_str()) && !dt_dfl_overflow(want) &&
                      dfl_wholetext_endok(t.c_str()) &&
                      (at != num || dt_dfl_setscale(&want, 8, 2));
            rs_aval_t* v = V(at, "7");
            ASSERT_EQ(rs_aval_setstr(cd, at, v, t.c_str()), ok ? 1 : 0) << "'" << t << "'";
            ss_byte_t buf[VA_DFLBUFSIZE];
            const va_t* stored = rs_aval_va(cd, at, v);
            std::string got(reinterpret_cast<const char*>(va_getdataptr(stored)), va_netlen(stored));
            if (ok) {
                // Comparing the stored form is stricter than comparing texts: two encodings of the
                // same number would count as a difference.
                const va_t* w = dt_dfl_getva(want, va_of(buf));
                ASSERT_EQ(got, std::string(reinterpret_cast<const char*>(va_getdataptr(w)), va_netlen(w)))
                    << "'" << t << "'";
                accepted++;
            } else {
                ASSERT_EQ(text(at, v), "7.") << "'" << t << "'";
            }
            // V registered this value last, so pop_back removes just its entry and TearDown does
            // not free it again. It also keeps vals from growing by two entries a round. If an
            // ASSERT above ends the test early, the entry is still there and TearDown frees the
            // value.
            rs_aval_free(cd, at, v);
            vals.pop_back();
        }
    }
    // Guards the test itself: if nearly all texts were refused, the comparison of stored bytes
    // would prove little. Each round can add two, so 50000 rounds must give more than 5000 out of
    // a possible 100000.
    EXPECT_GT(accepted, rounds / 10);
}

}  // namespace rs0avcv_test
