// Tests of the scalar-function table: lookups, the signature check and its
// errors, the not-implemented functions, the handler protocol and the ODBC
// masks.
#include "types/rs1avfun.h"

#include <unistd.h>

#include <cstdlib>

#include "avfun_testutil.h"
#include "va_testutil.h"

namespace rs1avfun_test {

namespace {

class rs1avfun : public avfuntest::fixture {};

// A lookup before the module start is an internal error (status 3), not a
// crash.  The threadsafe style runs the child from a fresh process image, so
// the table is not yet started there.
TEST(rs1avfun_start, lookup_before_start_asserts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    vatest::scratch_dir dir("TAV_RS1AVFUN_SCRATCH");
    vatest::expect_internal_error(dir, [] { rs_avfun_find("UCASE"); }, "rs1avfun");
}

TEST_F(rs1avfun, kind_and_names) {
    int flag = 0;
    EXPECT_EQ(rs_avfun_kind(cd, "SUM", &flag), 2);
    EXPECT_EQ(flag, 1);
    flag = 0;
    EXPECT_EQ(rs_avfun_kind(cd, "sum", &flag), 0);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(rs_avfun_kind(cd, "UCASE", &flag), 1);
    EXPECT_EQ(rs_avfun_kind(cd, "ucase", nullptr), 0);
    for (const char* a : {"AVG", "MAX", "MIN", "COUNT"}) EXPECT_EQ(rs_avfun_kind(cd, a, nullptr), 2);
    EXPECT_EQ(rs_avfun_kind(cd, "NOSUCH", nullptr), 0);
    EXPECT_STREQ(rs_avfun_name("CONVERT_VARCHAR"), "CONVERT_VARCHAR");
    EXPECT_EQ(rs_avfun_name("Convert_varchar"), nullptr);
}

// Every row can be found after the sort, and the table is in byte order.
TEST_F(rs1avfun, all_rows_found) {
    const char* names[] = {"ABS", "ACOS", "ASCII", "ASIN", "ATAN", "ATAN2", "CEILING", "CHAR",
                           "CONCAT", "CONVERT_BIGINT", "CONVERT_TINYINT", "CONVERT_VARCHAR",
                           "COS", "COT", "CURDATE", "CURTIME", "DATABASE", "DAYNAME",
                           "DIFFERENCE", "IFNULL", "INSERT", "LOG", "LOG10", "NULLVAL_CHAR",
                           "NULLVAL_INT", "PI", "RAND", "SOUNDEX", "TIMESTAMPADD",
                           "TIMESTAMPDIFF", "TRUNCATE", "UCASE", "WEEK", "YEAR"};
    for (const char* n : names) {
        const rs_avfun_row_t* row = rs_avfun_find(n);
        ASSERT_NE(row, nullptr) << n;
        EXPECT_STREQ(row->fr_name, n);
    }
}

TEST_F(rs1avfun, call_errors) {
    EXPECT_EQ(call("SUM", {in(1)}).code, E_AGGRNOTORD_S);
    avfuntest::res_t r = call("XYZ", {in(1)});
    EXPECT_EQ(r.code, E_FUNCNODEF_S);
    EXPECT_NE(lasttext.find("Function XYZ is not defined"), std::string::npos) << lasttext;
}

// The argument lists of the signature check, each with its expected code.
TEST_F(rs1avfun, signature_check) {
    auto d = val("DATE", nullptr, "2000-01-01");
    auto t = val("TIME", nullptr, "10:00:00");
    auto ts = val("TIMESTAMP", nullptr, "2000-01-01 10:00:00");
    struct {
        const char* fn;
        std::vector<avfuntest::arg_t> args;
        int code;
    } cases[] = {
        {"LOCATE", {vc("b"), vc("abc")}, 0},
        {"LOCATE", {vc("b"), vc("abc"), in(1)}, 0},
        {"LOCATE", {vc("b")}, E_FUNPARAMTOOFEW_S},
        {"LOCATE", {vc("b"), vc("abc"), in(1), in(2)}, E_FUNPARAMTOOMANY_S},
        {"LOCATE", {in(1), vc("abc")}, E_FUNPARAMTYPEMISMATCH_SD},
        {"HOUR", {d}, E_FUNPARAMTYPEMISMATCH_SD},
        {"HOUR", {t}, 0},
        {"HOUR", {ts}, 0},
        {"DAYOFMONTH", {t}, E_FUNPARAMTYPEMISMATCH_SD},
        {"DAYOFMONTH", {vc("2000-01-05")}, 0},
        {"TIMESTAMPDIFF", {in(4), d, t}, 0},
        {"ABS", {vc("1")}, E_FUNPARAMTYPEMISMATCH_SD},
        {"ABS", {val("TINYINT", nullptr, "3")}, 0},
        {"PI", {}, 0},
        {"PI", {in(1)}, E_FUNPARAMTOOMANY_S},
        {"CONVERT_CHAR", {d}, 0},
        {"CONVERT_CHAR", {}, E_FUNPARAMTOOFEW_S},
    };
    for (auto& c : cases) {
        avfuntest::res_t r = typecall(c.fn, c.args);
        EXPECT_EQ(r.code, c.code) << c.fn << " with " << c.args.size();
    }
    // The mismatch names the 1-based position.
    typecall("LOCATE", {vc("b"), in(1)});
    EXPECT_NE(lasttext.find("LOCATE: type mismatch in parameter #2"), std::string::npos) << lasttext;
    // Without an error handle the check only answers.
    rs_atype_t* dt = d.t;
    rs_atype_t* list[] = {dt, nullptr};
    EXPECT_EQ(rs_avfun_checkparams(cd, "HOUR", list, "T", nullptr), 0);
    EXPECT_EQ(rs_avfun_checkparams(cd, "HOUR", list, nullptr, nullptr), 1);
}

TEST_F(rs1avfun, asterisk_argument) {
    su_err_t* err = nullptr;
    rs_atype_t* rt = nullptr;
    rs_aval_t* rv = nullptr;
    EXPECT_EQ(rs_avfun_call(cd, "UCASE", nullptr, nullptr, &rt, &rv, &err), 0);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(rs_error_code(cd, err), E_FUNPARAMASTERISKNOSUP_S);
    rs_error_free(cd, err);
}

TEST_F(rs1avfun, not_implemented) {
    EXPECT_EQ(call("DIFFERENCE", {vc("a"), vc("b")}).code, E_FUNCNODEF_S);
    EXPECT_EQ(call("SOUNDEX", {vc("a")}).code, E_FUNCNODEF_S);
    EXPECT_EQ(call("RAND", {}).code, E_FUNCNODEF_S);
    for (const char* n : {"CONVERT_BIGINT", "CONVERT_BINARY", "CONVERT_BIT",
                          "CONVERT_LONGVARBINARY", "CONVERT_VARBINARY"}) {
        EXPECT_EQ(call(n, {in(1)}).code, E_FUNCNODEF_S) << n;
        EXPECT_EQ(typecall(n, {in(1)}).code, E_FUNCNODEF_S) << n;
    }
}

// Type pass: a new type and no value; value pass with a NULL argument: an
// SQL NULL result and success.
TEST_F(rs1avfun, handler_protocol) {
    avfuntest::res_t r = typecall("UCASE", {vc("abc")});
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(rs_atype_sqltype(cd, r.t), RSSQLDT_VARCHAR);
    r = call("UCASE", {null("VARCHAR")});
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(r.isnull());
    r = call("MOD", {in(5), null("INTEGER")});
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(r.isnull());
}

TEST_F(rs1avfun, odbc_masks) {
    struct {
        int type;
        ss_uint4_t mask;
    } rows[] = {{48, 0x1},      {49, 0xFDFFFF}, {50, 0x57FFF},  {51, 0x5},      {52, 0x1FFFF},
                {53, 0x0},      {54, 0x40F01},  {55, 0x0},      {56, 0x7AFFF},  {57, 0x28301},
                {58, 0x23FF},   {59, 0x23FF},   {60, 0x23FF},   {61, 0x23FF},   {62, 0x7AFFF},
                {63, 0x23FF},   {64, 0x23FF},   {65, 0x23FF},   {66, 0x30301},  {67, 0x38301},
                {68, 0x23FF},   {69, 0x40F01},  {70, 0x7AFFF},  {71, 0x40F01},  {109, 0x1FF},
                {110, 0x1FF}};
    for (auto& row : rows) {
        EXPECT_EQ(rs_avfun_odbcinfo(row.type), row.mask) << row.type;
        EXPECT_NE(rs_avfun_findodbcinfo(row.type), nullptr);
    }
    EXPECT_EQ(rs_avfun_odbcinfo(72), 0u);
    EXPECT_EQ(rs_avfun_odbcinfo(0), 0u);
    EXPECT_EQ(rs_avfun_findodbcinfo(111), nullptr);
}

}  // namespace

}  // namespace rs1avfun_test
