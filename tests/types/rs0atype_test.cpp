// rs0atype tests: the type table, creation from names and parameter texts,
// literal typing, compatibility, parameter texts and the small queries.
#include "types/rs0atype.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "services/ssmem.h"
#include "table/tab1msg.h"

namespace rs0atype_test {

namespace {

// Gives each test its own session object cd and turns type objects into short strings, so that the
// tests can compare whole tables of cases. The helpers free the types and errors they create,
// which has to happen while cd is still alive, before TearDown.
class rs0atype : public ::testing::Test {
protected:
    void SetUp() override {
        // SetUp runs before each test, so the messages are registered repeatedly in one process
        // and the call has to tolerate that.
        tb_srv_registermsgs();
        cd = rs_sysi_init();
    }
    void TearDown() override { rs_sysi_done(cd); }

    // Creates and returns "NAME(len,scale)" with the null flag, or "ERR <code>".
    std::string create(const char* name, const char* pars, bool nullallowed = true) {
        // Starts as null so that both outcomes can be checked: a failure must fill it in, a
        // success must leave it null. On failure the error belongs to the caller, which reads the
        // code first and then frees it.
        su_err_t* err = nullptr;
        rs_atype_t* t = rs_atype_create(cd, name, pars, nullallowed, &err);
        if (t == nullptr) {
            EXPECT_NE(err, nullptr);
            std::string r = "ERR " + std::to_string(rs_error_code(cd, err));
            rs_error_free(cd, err);
            return r;
        }
        EXPECT_EQ(err, nullptr);
        EXPECT_EQ(rs_atype_nullallowed(cd, t), nullallowed);
        EXPECT_EQ(rs_atype_attrkind(cd, t), RS_ATTRKIND_USER);
        std::string r = describe(t);
        rs_atype_free(cd, t);
        return r;
    }

    // Shows the name stored for the type, not the one it was created with, so an alias such as DEC
    // appears as DECIMAL. The scale is printed even when it is 0.
    std::string describe(const rs_atype_t* t) {
        return std::string(rs_atype_name(cd, t)) + "(" + std::to_string(rs_atype_length(cd, t)) + "," +
               std::to_string(rs_atype_scale(cd, t)) + ")";
    }

    std::string constant(const char* text) {
        su_err_t* err = nullptr;
        rs_atype_t* t = rs_atype_createconst(cd, text, &err);
        if (t == nullptr) {
            // The code and the text are copied into the string before the error is freed.
            std::string r = "ERR " + std::to_string(rs_error_code(cd, err)) + " " + rs_error_text(cd, err);
            rs_error_free(cd, err);
            return r;
        }
        // A literal's type does not allow nulls, unlike the types from the standard constructors.
        EXPECT_FALSE(rs_atype_nullallowed(cd, t));
        std::string r = describe(t);
        rs_atype_free(cd, t);
        return r;
    }

    rs_sysi_t* cd = nullptr;
};

TEST_F(rs0atype, type_table_rows) {
    // The table is indexed by code minus RSSQLDT_MIN, so its rows must follow the codes without a
    // gap. One missing or swapped row would make lookups by code return another type's data.
    for (int code = RSSQLDT_MIN; code <= RSSQLDT_MAX; code++) {
        EXPECT_EQ(rs_atype_types[code - RSSQLDT_MIN].st_sqltype, code);
    }
    EXPECT_STREQ(rs_atype_sqltypename(cd, RSSQLDT_DOUBLE), "DOUBLE PRECISION");
    // The SQL names and the data classes cross over: FLOAT is held as a double and REAL as a
    // float. BIGINT is held as characters, and TIME shares the date class.
    EXPECT_EQ(rs_atype_sqltypedatatype(cd, RSSQLDT_FLOAT), RS_DT_DOUBLE);
    EXPECT_EQ(rs_atype_sqltypedatatype(cd, RSSQLDT_REAL), RS_DT_FLOAT);
    EXPECT_EQ(rs_atype_sqltypedatatype(cd, RSSQLDT_BIGINT), RS_DT_CHAR);
    EXPECT_EQ(rs_atype_sqltypedatatype(cd, RSSQLDT_TIME), RS_DT_DATE);
    EXPECT_EQ(rs_atype_sqltypedatatype(cd, RSSQLDT_NUMERIC), RS_DT_DFLOAT);
    // The name table is in byte order, so the binary search finds every row.
    for (int i = 0; i < 21; i++) {
        if (i > 0) {
            // The strict comparison also rules out duplicate names. std::string compares chars as
            // unsigned bytes, which is the order meant here; a new name must be inserted at its
            // sorted place or the search can miss it and its neighbours.
            EXPECT_LT(std::string(rs_atype_names[i - 1].tn_name), std::string(rs_atype_names[i].tn_name));
        }
        EXPECT_EQ(rs_atype_sqltypebyname(rs_atype_names[i].tn_name), rs_atype_names[i].tn_sqltype);
    }
    // BIT, BIGINT and NULL have type codes but cannot be looked up by name. The lookup is
    // case-sensitive, and 0 is its answer for no match.
    EXPECT_EQ(rs_atype_sqltypebyname("BIT"), 0);
    EXPECT_EQ(rs_atype_sqltypebyname("BIGINT"), 0);
    EXPECT_EQ(rs_atype_sqltypebyname("NULL"), 0);
    EXPECT_EQ(rs_atype_sqltypebyname("varchar"), 0);
}

TEST_F(rs0atype, create_from_name_and_parameter_text) {
    // Reading stops at the first character that does not belong to the number, so "10x" is 10, but
    // a comma must be followed by a scale. A null text selects the default, whereas an empty one
    // is an error for CHAR. Length 0 becomes 1 for CHAR and stays 0 for DECIMAL. INTEGER, DATE and
    // LONG VARCHAR ignore the text altogether.
    struct Case {
        const char* name;
        const char* pars;
        const char* want;
    } cases[] = {
        {"NUMERIC", "10x", "NUMERIC(10,0)"},
        {"NUMERIC", "10 , 3", "NUMERIC(10,3)"},
        {"NUMERIC", "10,", "ERR 13033"},
        {"NUMERIC", "x", "ERR 13033"},
        {"NUMERIC", nullptr, "NUMERIC(16,2)"},
        {"DECIMAL", "0", "DECIMAL(0,0)"},
        {"DEC", " +12,4", "DECIMAL(12,4)"},
        {"CHAR", "0", "CHAR(1)"},
        {"CHAR", "20", "CHAR(20)"},
        {"CHARACTER", "  7 trailing", "CHAR(7)"},
        {"CHAR", "", "ERR 13033"},
        {"VARCHAR", nullptr, "VARCHAR(254)"},
        {"CHARACTER VARYING", "30", "VARCHAR(30)"},
        {"BINARY", nullptr, "BINARY(1)"},
        {"VARBINARY", "100", "VARBINARY(100)"},
        {"LONG VARCHAR", "5", "LONG VARCHAR(2147483647,0)"},
        {"LONG VARBINARY", nullptr, "LONG VARBINARY(2147483647,0)"},
        {"INTEGER", "5,5", "INTEGER(10,0)"},
        {"INT", "garbage", "INTEGER(10,0)"},
        {"SMALLINT", nullptr, "SMALLINT(10,0)"},
        {"TINYINT", nullptr, "TINYINT(10,0)"},
        {"FLOAT", nullptr, "FLOAT(52,0)"},
        {"REAL", "10", "REAL(10,0)"},
        {"DOUBLE PRECISION", nullptr, "DOUBLE PRECISION(52,0)"},
        {"DATE", "3", "DATE(19,0)"},
        {"TIME", nullptr, "TIME(19,0)"},
        {"TIMESTAMP", nullptr, "TIMESTAMP(19,0)"},
        {"varchar", nullptr, "ERR 13032"},
        {"BIGINT", nullptr, "ERR 13032"},
        // Values the record cannot hold are refused.
        {"VARCHAR", "-5", "ERR 13033"},
        {"VARCHAR", "2147483647", "VARCHAR(2147483647,0)"},
        {"VARCHAR", "2147483648", "ERR 13033"},
        {"VARCHAR", "99999999999999999999999", "ERR 13033"},
        {"DECIMAL", "10,127", "DECIMAL(10,127)"},
        {"DECIMAL", "10,128", "ERR 13033"},
        {"DECIMAL", "10,-1", "ERR 13033"},
    };
    for (const Case& c : cases) {
        std::string want = c.want;
        // describe() prints the scale always; the table writes 0 scales short.
        std::string got = create(c.name, c.pars);
        // Expected texts without a comma get ",0" put before the closing bracket, so "CHAR(20)"
        // becomes "CHAR(20,0)". The "ERR" rows are left out because they have no bracket to insert
        // before.
        if (want.rfind("ERR", 0) != 0 && want.find(',') == std::string::npos) {
            want.insert(want.size() - 1, ",0");
        }
        EXPECT_EQ(got, want) << c.name << " / " << (c.pars ? c.pars : "(null)");
    }
    EXPECT_EQ(create("CHAR", "5", false), "CHAR(5,0)");
}

TEST_F(rs0atype, create_error_texts_and_null_out_parameter) {
    su_err_t* err = nullptr;
    EXPECT_EQ(rs_atype_create(cd, "varchar", nullptr, true, &err), nullptr);
    EXPECT_STREQ(rs_error_text(cd, err), "TAVRO Table Error 13032: Illegal type varchar");
    rs_error_free(cd, err);
    // The freed error is still in the pointer, so it is cleared before being used for the next
    // call.
    err = nullptr;
    EXPECT_EQ(rs_atype_create(cd, "NUMERIC", "10,", true, &err), nullptr);
    // The comma after 10 is part of the rejected parameter text, not punctuation of the message.
    EXPECT_STREQ(rs_error_text(cd, err), "TAVRO Table Error 13033: Illegal parameter 10, for type NUMERIC");
    rs_error_free(cd, err);
    // Without an out-parameter the failure is only the NULL result.
    EXPECT_EQ(rs_atype_create(cd, "NOSUCH", nullptr, true, nullptr), nullptr);
    EXPECT_EQ(rs_atype_createconst(cd, "1e99999", nullptr), nullptr);
}

TEST_F(rs0atype, literal_typing) {
    std::string q300 = "'" + std::string(300, 'a') + "'";
    // Quoted literals get the length of their content, but never less than 254: 'it''s' has four
    // characters and still gives 254, while 300 letters give 300. In the long quote case 600
    // quotes make 300 characters and the x one more, so 301. Without quotes, an e selects the
    // DOUBLE reading, which is why a bare "e" reports 13037 and "abc" 13036.
    struct Case {
        std::string text;
        std::string want;
    } cases[] = {
        {"'it''s'", "VARCHAR(254,0)"},
        {"''", "VARCHAR(254,0)"},
        {q300, "VARCHAR(300,0)"},
        // Doubled quotes count once.
        {"'" + std::string(300, '\'') + "'", "VARCHAR(254,0)"},
        {"'" + std::string(600, '\'') + "x'", "VARCHAR(301,0)"},
        {"1E5", "DOUBLE PRECISION(52,0)"},
        {"2.5e-3", "DOUBLE PRECISION(52,0)"},
        {"12", "DECIMAL(16,2)"},
        {"1.5", "DECIMAL(16,2)"},
        {"-7", "DECIMAL(16,2)"},
        {"1e99999", "ERR 13037 TAVRO Table Error 13037: Illegal DOUBLE PREC constant 1e99999"},
        {"e", "ERR 13037 TAVRO Table Error 13037: Illegal DOUBLE PREC constant e"},
        {"abc", "ERR 13036 TAVRO Table Error 13036: Illegal DECIMAL constant abc"},
        {"", "ERR 13036 TAVRO Table Error 13036: Illegal DECIMAL constant "},
    };
    for (const Case& c : cases) {
        // The label is cut to 40 characters so that a failure on the long quoted literals stays
        // readable.
        EXPECT_EQ(constant(c.text.c_str()), c.want) << c.text.substr(0, 40);
    }
}

TEST_F(rs0atype, paramtext) {
    // The table owns the types until the loop frees them. The returned text is a separate
    // allocation that the caller releases with SsMemFree. The scale appears for DECIMAL, while
    // INTEGER shows just its length.
    struct Case {
        rs_atype_t* t;
        const char* want;
    } cases[] = {
        {rs_atype_createdecimal(cd), "16,2"},
        {rs_atype_createvarchar(cd), "254"},
        {rs_atype_createlongvarchar(cd), "2147483647"},
        {rs_atype_createinteger(cd), "10"},
    };
    for (const Case& c : cases) {
        char* s = rs_atype_paramtext(cd, c.t);
        EXPECT_STREQ(s, c.want);
        SsMemFree(s);
        rs_atype_free(cd, c.t);
    }
}

TEST_F(rs0atype, standard_constructors) {
    // Holding the constructors as function pointers lets one loop check the shared defaults as
    // well as the individual values: nulls allowed, not pseudo, and an ordinary user attribute.
    struct Case {
        rs_atype_t* (*fn)(rs_sysi_t*);
        int sqltype;
        ss_uint4_t len;
        int scale;
    } cases[] = {
        {rs_atype_createvarchar, RSSQLDT_VARCHAR, 254, 0},
        {rs_atype_createlongvarchar, RSSQLDT_LONGVARCHAR, 2147483647u, 0},
        {rs_atype_createvarbinary, RSSQLDT_VARBINARY, 254, 0},
        {rs_atype_createlongvarbinary, RSSQLDT_LONGVARBINARY, 2147483647u, 0},
        {rs_atype_createinteger, RSSQLDT_INTEGER, 10, 0},
        {rs_atype_createsmallint, RSSQLDT_SMALLINT, 10, 0},
        {rs_atype_createtinyint, RSSQLDT_TINYINT, 10, 0},
        {rs_atype_createreal, RSSQLDT_REAL, 23, 0},
        {rs_atype_createdouble, RSSQLDT_DOUBLE, 52, 0},
        {rs_atype_createdecimal, RSSQLDT_DECIMAL, 16, 2},
        {rs_atype_createdate, RSSQLDT_DATE, 19, 0},
        {rs_atype_createtime, RSSQLDT_TIME, 19, 0},
        {rs_atype_createtimestamp, RSSQLDT_TIMESTAMP, 19, 0},
    };
    for (const Case& c : cases) {
        rs_atype_t* t = c.fn(cd);
        EXPECT_EQ(rs_atype_sqltype(cd, t), c.sqltype);
        EXPECT_EQ(rs_atype_length(cd, t), c.len);
        EXPECT_EQ(rs_atype_scale(cd, t), c.scale);
        EXPECT_TRUE(rs_atype_nullallowed(cd, t));
        EXPECT_FALSE(rs_atype_pseudo(cd, t));
        EXPECT_EQ(rs_atype_isuserattr(cd, t), 1);
        rs_atype_free(cd, t);
    }
}

TEST_F(rs0atype, new_copy_flags_and_bysqltype) {
    rs_atype_t* t = rs_atype_new(cd, RS_ATTRKIND_TUPLEID, RS_DT_CHAR, RSSQLDT_VARBINARY, 255, -1, false);
    EXPECT_EQ(rs_atype_attrkind(cd, t), RS_ATTRKIND_TUPLEID);
    EXPECT_EQ(rs_atype_isuserattr(cd, t), 0);
    // The -1 is stored as given here. rs_atype_createbysqltype, further down, takes -1 as a
    // request for the type's default instead.
    EXPECT_EQ(rs_atype_scale(cd, t), -1);
    EXPECT_FALSE(rs_atype_nullallowed(cd, t));
    rs_atype_setpseudo(cd, t, true);
    rs_atype_setnullallowed(cd, t, true);
    // Comparing the whole flag word shows that the two setters add their bits without disturbing
    // each other and that no further bit is set.
    EXPECT_EQ(t->at_flags, RS_ATYPE_FLAG_NULLALLOWED | RS_ATYPE_FLAG_PSEUDO);
    rs_atype_t* c = rs_atype_copy(cd, t);
    EXPECT_EQ(std::memcmp(c, t, sizeof(rs_atype_t)), 0);
    // Changing the original after the copy proves two things: clearing one flag keeps the other,
    // and the copy has its own flags. Both objects therefore need their own free.
    rs_atype_setnullallowed(cd, t, false);
    EXPECT_TRUE(rs_atype_pseudo(cd, t));
    EXPECT_FALSE(rs_atype_nullallowed(cd, t));
    EXPECT_TRUE(rs_atype_nullallowed(cd, c));
    rs_atype_free(cd, c);
    rs_atype_free(cd, t);

    t = rs_atype_createbysqltype(cd, RSSQLDT_NUMERIC, -1, -1);
    EXPECT_EQ(describe(t), "NUMERIC(16,2)");
    EXPECT_TRUE(rs_atype_nullallowed(cd, t));
    rs_atype_free(cd, t);
    t = rs_atype_createbysqltype(cd, RSSQLDT_CHAR, 40, 0);
    EXPECT_EQ(describe(t), "CHAR(40,0)");
    rs_atype_free(cd, t);
}

TEST_F(rs0atype, isvalid) {
    EXPECT_EQ(rs_atype_isvalid(cd, 0, RS_DT_INTEGER, RSSQLDT_INTEGER), 1);
    // BIT passes this check although it cannot be created by name. In the refusals that follow one
    // argument at a time is out of place: an attribute kind of 10, a data class of 6, SQL types
    // that are not accepted, or a class that does not belong to the type, such as a double for
    // REAL.
    EXPECT_EQ(rs_atype_isvalid(cd, 9, RS_DT_CHAR, RSSQLDT_BIT), 1);
    EXPECT_EQ(rs_atype_isvalid(cd, 10, RS_DT_INTEGER, RSSQLDT_INTEGER), 0);
    EXPECT_EQ(rs_atype_isvalid(cd, 0, 6, RSSQLDT_INTEGER), 0);
    EXPECT_EQ(rs_atype_isvalid(cd, 0, RS_DT_CHAR, RSSQLDT_NULL), 0);
    EXPECT_EQ(rs_atype_isvalid(cd, 0, RS_DT_CHAR, 13), 0);
    EXPECT_EQ(rs_atype_isvalid(cd, 0, RS_DT_CHAR, -8), 0);
    EXPECT_EQ(rs_atype_isvalid(cd, 0, RS_DT_DOUBLE, RSSQLDT_REAL), 0);
    EXPECT_EQ(rs_atype_isvalid(cd, 0, RS_DT_DOUBLE, RSSQLDT_FLOAT), 1);
}

TEST_F(rs0atype, assign_compatibility_is_symmetric) {
    const int codes[] = {RSSQLDT_CHAR,    RSSQLDT_VARCHAR, RSSQLDT_LONGVARBINARY, RSSQLDT_INTEGER,
                         RSSQLDT_TINYINT, RSSQLDT_REAL,    RSSQLDT_DOUBLE,        RSSQLDT_DECIMAL,
                         RSSQLDT_DATE,    RSSQLDT_TIME,    RSSQLDT_TIMESTAMP};
    // Independent statement of the rule. The DATE and TIME pair has to be tested first, because
    // both have the same data class and the equality test after it would accept them. Beyond equal
    // classes, numbers go with numbers, and characters go with dates in both directions.
    auto expected = [&](int a, int b) {
        int da = rs_atype_sqltypedatatype(cd, a);
        int db = rs_atype_sqltypedatatype(cd, b);
        auto num = [](int d) { return d == RS_DT_INTEGER || d == RS_DT_FLOAT || d == RS_DT_DOUBLE || d == RS_DT_DFLOAT; };
        if ((a == RSSQLDT_DATE && b == RSSQLDT_TIME) || (a == RSSQLDT_TIME && b == RSSQLDT_DATE)) return 0;
        if (da == db) return 1;
        if (num(da) && num(db)) return 1;
        if ((da == RS_DT_CHAR && db == RS_DT_DATE) || (da == RS_DT_DATE && db == RS_DT_CHAR)) return 1;
        return 0;
    };
    for (int a : codes) {
        for (int b : codes) {
            rs_atype_t* ta = rs_atype_createbysqltype(cd, a, -1, -1);
            rs_atype_t* tb = rs_atype_createbysqltype(cd, b, -1, -1);
            EXPECT_EQ(rs_atype_assigncompatible(cd, ta, tb), expected(a, b)) << a << " " << b;
            // Checks the symmetry directly on the function, apart from the expected table.
            EXPECT_EQ(rs_atype_assigncompatible(cd, ta, tb), rs_atype_assigncompatible(cd, tb, ta));
            rs_atype_free(cd, ta);
            rs_atype_free(cd, tb);
        }
    }
    // Spot checks written out.
    rs_atype_t* d = rs_atype_createdate(cd);
    rs_atype_t* tm = rs_atype_createtime(cd);
    rs_atype_t* ts = rs_atype_createtimestamp(cd);
    rs_atype_t* v = rs_atype_createvarchar(cd);
    rs_atype_t* i = rs_atype_createinteger(cd);
    // These results are written as plain numbers because the rule above takes its data classes
    // from the library itself. TIME goes with TIMESTAMP although it does not go with DATE, and
    // text goes with dates but not with integers.
    EXPECT_EQ(rs_atype_assigncompatible(cd, d, tm), 0);
    EXPECT_EQ(rs_atype_assigncompatible(cd, tm, ts), 1);
    EXPECT_EQ(rs_atype_assigncompatible(cd, v, d), 1);
    EXPECT_EQ(rs_atype_assigncompatible(cd, v, i), 0);
    for (rs_atype_t* t : {d, tm, ts, v, i}) {
        rs_atype_free(cd, t);
    }
}

TEST_F(rs0atype, class_queries_radix_and_default_formats) {
    rs_atype_t* v = rs_atype_createvarchar(cd);
    rs_atype_t* dec = rs_atype_createdecimal(cd);
    rs_atype_t* d = rs_atype_createdate(cd);
    rs_atype_t* tm = rs_atype_createtime(cd);
    rs_atype_t* ts = rs_atype_createtimestamp(cd);
    EXPECT_EQ(rs_atype_ischar(cd, v), 1);
    EXPECT_EQ(rs_atype_ischar(cd, dec), 0);
    EXPECT_EQ(rs_atype_isnumeric(cd, dec), 1);
    EXPECT_EQ(rs_atype_isnumeric(cd, d), 0);
    EXPECT_EQ(rs_atype_isnumeric(cd, v), 0);
    EXPECT_EQ(rs_atype_copynative(cd, dec), 1);
    EXPECT_STREQ(rs_atype_typename(cd, dec), "DECIMAL");

    // -1 stands for a class that has no number base; the two binary floating classes give 2,
    // integers and decimals 10.
    EXPECT_EQ(rs_atype_radix(cd, RS_DT_CHAR), -1);
    EXPECT_EQ(rs_atype_radix(cd, RS_DT_DATE), -1);
    EXPECT_EQ(rs_atype_radix(cd, RS_DT_INTEGER), 10);
    EXPECT_EQ(rs_atype_radix(cd, RS_DT_DFLOAT), 10);
    EXPECT_EQ(rs_atype_radix(cd, RS_DT_FLOAT), 2);
    EXPECT_EQ(rs_atype_radix(cd, RS_DT_DOUBLE), 2);

    // Until the session has a format set, the answer is null, so callers must be ready for that.
    // Afterwards the format is chosen by SQL type and not by data class, since DATE and TIME share
    // one class but need different formats. A character type has none in either state.
    EXPECT_EQ(rs_atype_defaultformat(cd, d), nullptr);
    rs_sysi_setdateformat(cd, "DD.MM.YYYY");
    rs_sysi_settimeformat(cd, "HH:NN");
    rs_sysi_settimestampformat(cd, "YYYY-MM-DD HH:NN:SS");
    EXPECT_STREQ(rs_atype_defaultformat(cd, d), "DD.MM.YYYY");
    EXPECT_STREQ(rs_atype_defaultformat(cd, tm), "HH:NN");
    EXPECT_STREQ(rs_atype_defaultformat(cd, ts), "YYYY-MM-DD HH:NN:SS");
    EXPECT_EQ(rs_atype_defaultformat(cd, v), nullptr);
    for (rs_atype_t* t : {v, dec, d, tm, ts}) {
        rs_atype_free(cd, t);
    }
}

using rs0atype_death = rs0atype;

// EXPECT_EXIT runs its block in a child process, so the change of directory and the redirected
// output do not reach the test program. It matches only what the child writes to stderr, hence the
// dup2. A failed chdir aborts, which is not exit code 3 and so fails the test.
TEST_F(rs0atype_death, radix_of_unknown_class_is_an_internal_error) {
    // The report goes to the console and the error log: run the child in a
    // scratch directory with its console on stderr.
    char dir[] = "/tmp/rs0atype_XXXXXX";
    // mkdtemp replaces the six X characters in place, so dir must be a writable array and not a
    // pointer to a literal.
    ASSERT_NE(mkdtemp(dir), nullptr);
    EXPECT_EXIT(
        {
            if (chdir(dir) != 0) std::abort();
            dup2(2, 1);
            rs_atype_radix(cd, 6);
        },
        ::testing::ExitedWithCode(3), "file rs0atype\\.cpp");
    // rmdir removes only an empty directory, so the log that the child left there has to be
    // deleted first.
    std::string log = std::string(dir) + "/taverror.out";
    std::remove(log.c_str());
    rmdir(dir);
}

}  // namespace

}  // namespace rs0atype_test
