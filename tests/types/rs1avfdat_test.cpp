// Tests of the date, time, system and conversion functions: date parts with
// the names of days and months, interval arithmetic, IFNULL, the NULL
// functions and the CONVERT rows with their 1970-second conversions.
#include "types/rs1avfdat.h"

#include <ctime>

#include "avfun_testutil.h"

namespace rs1avfdat_test {

namespace {

using avfuntest::arg_t;
using avfuntest::res_t;

// Adds literal builders for the three date types and a reader for results. The builders pass the
// text through val() with no declared length, so a case can contrast a typed DATE, TIME or
// TIMESTAMP argument with the same text given as a VARCHAR through vc().
class rs1avfdat : public avfuntest::fixture {
protected:
    arg_t date(const char* s) { return val("DATE", nullptr, s); }
    arg_t time(const char* s) { return val("TIME", nullptr, s); }
    arg_t ts(const char* s) { return val("TIMESTAMP", nullptr, s); }
    // Turns a date-like result into text in the layout of its own SQL type, so a function that
    // returns the wrong type also fails the text comparison. An SQL NULL gives "<null>" without a
    // failure here; a call that did not succeed is reported by the EXPECT and also gives "<null>",
    // because its value must not be read.
    std::string datetext(const res_t& r) {
        char buf[DT_DATE_SQLBUFSIZE];
        EXPECT_EQ(r.rc, 1);
        if (r.rc != 1 || r.isnull()) return "<null>";
        int st = rs_atype_sqltype(cd, r.t);
        // A type that is neither DATE nor TIME is printed as a TIMESTAMP, so tests that care about
        // the exact type check it separately.
        int kind = st == RSSQLDT_DATE ? DT_DATE_KIND_DATE
                   : st == RSSQLDT_TIME ? DT_DATE_KIND_TIME : DT_DATE_KIND_TIMESTAMP;
        dt_date_datetoasciiz_sql(rs_aval_date(cd, r.t, r.v), kind, buf);
        return buf;
    }
};

// Days of the week count from Sunday as 1, so Friday 1999-01-01 is 6 and Sunday 1999-01-03 is 1.
// Weeks start on Monday and may belong to the previous year: Friday 2010-01-01 is still in week
// 53, and Monday 2010-01-04 opens week 1. Day 366 needs the leap year 2000. The cases mix typed
// values with VARCHAR text, which the functions must parse themselves.
TEST_F(rs1avfdat, date_parts) {
    struct {
        const char* fn;
        arg_t a;
        long want;
    } cases[] = {
        {"DAYOFWEEK", date("1999-01-01"), 6},
        {"DAYOFWEEK", vc("1999-01-03"), 1},
        {"DAYOFMONTH", ts("1999-01-31 10:00:00"), 31},
        {"DAYOFYEAR", date("2000-12-31"), 366},
        {"MONTH", date("2000-10-05"), 10},
        {"QUARTER", date("2000-10-05"), 4},
        {"QUARTER", date("2000-03-31"), 1},
        {"WEEK", date("2010-01-01"), 53},
        {"WEEK", date("2010-01-04"), 1},
        {"YEAR", date("1999-01-01"), 1999},
        {"HOUR", time("13:14:15"), 13},
        {"MINUTE", ts("2000-01-01 13:14:15"), 14},
        {"SECOND", vc("13:14:15"), 15},
    };
    for (auto& c : cases) {
        res_t r = call(c.fn, {c.a});
        EXPECT_EQ(lng(r), c.want) << c.fn;
        EXPECT_EQ(rs_atype_sqltype(cd, r.t), RSSQLDT_INTEGER);
    }
    EXPECT_EQ(text(call("DAYNAME", {date("1999-01-01")})), "Friday");
    EXPECT_EQ(text(call("DAYNAME", {date("1999-01-03")})), "Sunday");
    EXPECT_EQ(text(call("MONTHNAME", {date("1999-01-01")})), "January");
    EXPECT_EQ(text(call("MONTHNAME", {date("1999-12-01")})), "December");
    // Parameter errors: a DATE for T at the check, bad text in the handler.
    EXPECT_EQ(call("HOUR", {date("1999-01-01")}).code, E_FUNPARAMTYPEMISMATCH_SD);
    // A VARCHAR passes the type check, so hour 25 is found when the handler reads the text. The
    // code is therefore the illegal-value one, not the type mismatch of the call above.
    res_t r = call("HOUR", {vc("25:00:00")});
    EXPECT_EQ(r.code, E_FUNPARAMILLVALUE_SD);
    EXPECT_NE(lasttext.find("parameter #1"), std::string::npos);
    // The text is a valid time but carries no date, so there is no year to return.
    EXPECT_EQ(call("YEAR", {vc("10:00:00")}).code, E_FUNPARAMILLVALUE_SD);
    EXPECT_TRUE(call("YEAR", {null("DATE")}).isnull());
}

TEST_F(rs1avfdat, timestampadd_and_diff) {
    // Unit 6 steps by months. One month after January 31 would be February 31, so the day is
    // pulled back to the last day of the month, the 29th in leap year 2000.
    res_t r = call("TIMESTAMPADD", {in(6), in(1), ts("2000-01-31 00:00:00")});
    EXPECT_EQ(datetext(r), "2000-02-29 00:00:00");
    EXPECT_EQ(rs_atype_sqltype(cd, r.t), RSSQLDT_TIMESTAMP);
    // Unit 4 steps by days. A date-only text counts as midnight, and the result is still a full
    // timestamp.
    EXPECT_EQ(datetext(call("TIMESTAMPADD", {in(4), in(1), vc("2000-01-31")})), "2000-02-01 00:00:00");
    // These are the values next to the accepted units 0 to 8, one on each side.
    for (long unit : {9L, -1L}) {
        r = call("TIMESTAMPADD", {in(unit), in(1), ts("2000-01-31 00:00:00")});
        EXPECT_EQ(r.code, E_FUNPARAMILLVALUE_SD);
        EXPECT_NE(lasttext.find("parameter #1"), std::string::npos);
    }
    EXPECT_EQ(call("TIMESTAMPADD", {in(4), in(1), vc("nonsense")}).code, E_FUNPARAMILLVALUE_SD);
    // Unit 8 is legal, so no parameter is blamed; it is the result that cannot be represented,
    // which gives the general function failure.
    EXPECT_EQ(call("TIMESTAMPADD", {in(8), in(40000), ts("2000-01-01 00:00:00")}).code, E_FUNCFAILED_S);

    // A day and one second counts as 2 days, so a unit that has begun counts in full. The next
    // case, exactly 24 hours apart, stays at 24.
    EXPECT_EQ(lng(call("TIMESTAMPDIFF", {in(4), ts("2000-01-01 00:00:00"), ts("2000-01-02 00:00:01")})), 2);
    EXPECT_EQ(lng(call("TIMESTAMPDIFF", {in(3), date("2000-01-01"), date("2000-01-02")})), 24);
    EXPECT_EQ(call("TIMESTAMPDIFF", {in(9), date("2000-01-01"), date("2000-01-02")}).code, E_FUNPARAMILLVALUE_SD);
    r = call("TIMESTAMPDIFF", {in(1), vc("x"), date("2000-01-02")});
    EXPECT_NE(lasttext.find("parameter #2"), std::string::npos);
    r = call("TIMESTAMPDIFF", {in(1), date("2000-01-02"), vc("x")});
    EXPECT_NE(lasttext.find("parameter #3"), std::string::npos);
    // Nanoseconds over a day and seconds over a century do not fit an INTEGER.
    EXPECT_EQ(call("TIMESTAMPDIFF", {in(0), date("2000-01-01"), date("2000-01-02")}).code, E_FUNCFAILED_S);
    // The span is 36525 days, or 3155760000 seconds, above the INTEGER limit of 2147483647.
    EXPECT_EQ(call("TIMESTAMPDIFF", {in(1), date("1900-01-01"), date("2000-01-02")}).code, E_FUNCFAILED_S);
}

TEST_F(rs1avfdat, current_date_and_time) {
    // Taken before the calls, so finer fields may have moved on by the time they run; the year is
    // the field compared with it.
    std::time_t before = std::time(nullptr);
    res_t d = call("CURDATE", {});
    res_t t = call("CURTIME", {});
    res_t n = call("NOW", {});
    EXPECT_EQ(rs_atype_sqltype(cd, d.t), RSSQLDT_DATE);
    EXPECT_EQ(rs_atype_sqltype(cd, t.t), RSSQLDT_TIME);
    EXPECT_EQ(rs_atype_sqltype(cd, n.t), RSSQLDT_TIMESTAMP);
    std::tm lt;
    localtime_r(&before, &lt);
    dt_date_t* dd = rs_aval_date(cd, d.t, d.v);
    EXPECT_EQ(dt_date_year(dd), lt.tm_year + 1900);
    // A DATE result carries no time of day, so its hour reads as zero.
    EXPECT_EQ(dt_date_hour(dd), 0);
    EXPECT_TRUE(dt_date_istime(rs_aval_date(cd, t.t, t.v)));
    // NOW is expected in whole seconds, with no fraction left in the value.
    EXPECT_EQ(dt_date_fraction(rs_aval_date(cd, n.t, n.v)), 0u);
}

TEST_F(rs1avfdat, system_functions) {
    // Having no database name to give is a success with an SQL NULL, and that NULL still has a
    // proper VARCHAR type.
    res_t r = call("DATABASE", {});
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(r.isnull());
    EXPECT_EQ(rs_atype_sqltype(cd, r.t), RSSQLDT_VARCHAR);
    r = call("NULLVAL_INT", {});
    EXPECT_TRUE(r.isnull());
    EXPECT_EQ(rs_atype_sqltype(cd, r.t), RSSQLDT_INTEGER);
    EXPECT_TRUE(call("NULLVAL_CHAR", {}).isnull());

    r = call("IFNULL", {null("INTEGER"), in(5)});
    EXPECT_EQ(lng(r), 5);
    EXPECT_EQ(rs_atype_sqltype(cd, r.t), RSSQLDT_INTEGER);
    EXPECT_EQ(lng(call("IFNULL", {in(3), in(5)})), 3);
    // The result takes the type of the first argument even when that is NULL, so 7.5 is assigned
    // to an INTEGER and loses its fraction.
    EXPECT_EQ(lng(call("IFNULL", {null("INTEGER"), dec("7.5")})), 7);
    EXPECT_TRUE(call("IFNULL", {null("INTEGER"), null("INTEGER")}).isnull());
    EXPECT_EQ(text(call("IFNULL", {vc("a"), vc("b")})), "a");
    // The first argument is not NULL and the date would not be needed, yet the call fails: types
    // are checked whichever value is chosen. The type pass below must give the same error.
    r = call("IFNULL", {in(3), date("2000-01-01")});
    EXPECT_EQ(r.code, E_FUNPARAMTYPEMISMATCH_SD);
    EXPECT_NE(lasttext.find("parameter #2"), std::string::npos);
    EXPECT_EQ(typecall("IFNULL", {in(3), date("2000-01-01")}).code, E_FUNPARAMTYPEMISMATCH_SD);
    // b that cannot be assigned to a's type fails with the assignment's error.
    EXPECT_EQ(call("IFNULL", {null("SMALLINT"), in(100000)}).code, E_ILLASSIGN_SS);
}

TEST_F(rs1avfdat, convert) {
    EXPECT_EQ(lng(call("CONVERT_INTEGER", {vc("42")})), 42);
    EXPECT_EQ(lng(call("CONVERT_INTEGER", {ts("1970-01-02 00:00:00")})), 86400);
    // 24855 days of 86400 seconds make 2147472000. Adding 03:14:07, which is 11647 seconds,
    // reaches 2147483647, the largest INTEGER, so one second more must fail instead of wrapping.
    EXPECT_EQ(lng(call("CONVERT_INTEGER", {date("2038-01-19")})), 2147472000);
    EXPECT_EQ(lng(call("CONVERT_INTEGER", {ts("2038-01-19 03:14:07")})), 2147483647);
    EXPECT_EQ(call("CONVERT_INTEGER", {ts("2038-01-19 03:14:08")}).code, E_ILLASSIGN_SS);
    EXPECT_EQ(lng(call("CONVERT_INTEGER", {dbl("12.9")})), 12);
    EXPECT_EQ(lng(call("CONVERT_SMALLINT", {vc("-5")})), -5);
    EXPECT_EQ(call("CONVERT_TINYINT", {vc("1000")}).code, E_ILLASSIGN_SS);
    EXPECT_EQ(call("CONVERT_INTEGER", {vc("abc")}).code, E_ILLASSIGN_SS);

    // 86401 is one day and one second after the start of 1970. The three targets keep different
    // parts of it: both, the day alone, or the second alone.
    EXPECT_EQ(datetext(call("CONVERT_TIMESTAMP", {in(86401)})), "1970-01-02 00:00:01");
    EXPECT_EQ(datetext(call("CONVERT_DATE", {in(86401)})), "1970-01-02");
    EXPECT_EQ(datetext(call("CONVERT_TIME", {in(86401)})), "00:00:01");
    // Seconds before 1970 are refused, not turned into a 1969 date.
    EXPECT_EQ(call("CONVERT_DATE", {in(-1)}).code, E_ILLASSIGN_SS);
    EXPECT_EQ(datetext(call("CONVERT_DATE", {vc("2000-02-29")})), "2000-02-29");
    EXPECT_EQ(datetext(call("CONVERT_DATE", {ts("2000-02-29 10:00:00")})), "2000-02-29");
    // A DATE has no time of day to take over, so this fails instead of giving midnight. The
    // message must name both the source and the target type.
    res_t r = call("CONVERT_TIME", {date("2000-01-01")});
    EXPECT_EQ(r.code, E_ILLASSIGN_SS);
    EXPECT_NE(lasttext.find("DATE"), std::string::npos);
    EXPECT_NE(lasttext.find("TIME"), std::string::npos);
    EXPECT_EQ(call("CONVERT_DATE", {dbl("1.5")}).code, E_ILLASSIGN_SS);

    r = call("CONVERT_CHAR", {dec("12.5")});
    EXPECT_EQ(text(r), "12.5");
    EXPECT_EQ(rs_atype_sqltype(cd, r.t), RSSQLDT_VARCHAR);
    // CONVERT_CHAR yields a VARCHAR of 254, not a blank-filled CHAR, so "12.5" comes back without
    // trailing blanks.
    EXPECT_EQ(rs_atype_length(cd, r.t), 254u);
    EXPECT_EQ(text(call("CONVERT_VARCHAR", {in(-7)})), "-7");
    EXPECT_EQ(text(call("CONVERT_LONGVARCHAR", {date("2000-01-01")})), "2000-01-01");
    EXPECT_EQ(text(call("CONVERT_CHAR", {vc("abc")})), "abc");

    EXPECT_DOUBLE_EQ(dval(call("CONVERT_DOUBLE", {vc("2.5")})), 2.5);
    EXPECT_DOUBLE_EQ(dval(call("CONVERT_FLOAT", {in(3)})), 3.0);
    r = call("CONVERT_REAL", {in(3)});
    EXPECT_EQ(rs_atype_sqltype(cd, r.t), RSSQLDT_REAL);
    EXPECT_EQ(rs_aval_float(cd, r.t, r.v), 3.0f);
    r = call("CONVERT_NUMERIC", {vc("1.25")});
    EXPECT_EQ(rs_atype_sqltype(cd, r.t), RSSQLDT_DECIMAL);
    EXPECT_EQ(text(r), "1.25");
    EXPECT_TRUE(call("CONVERT_DECIMAL", {null("INTEGER")}).isnull());
}

}  // namespace

}  // namespace rs1avfdat_test
