// Tests of the interpreter's errors and warnings: every text, the last
// error with its host error, bounded formatting.
#include <gtest/gtest.h>

#include <string>

#include "sql/int01err.h"
#include "sql_testhost.h"

namespace int01err_test {

namespace {

// How a row's placeholders are filled: none, one name, line and word.
enum argkind { NONE, NAME, LINEWORD };

// One row of the tables below. The args value has to match the placeholders in the interpreter's
// text for that code, since it decides which arguments go into the call.
struct textcase {
    int code;
    argkind args;
    const char* expected;
};

// The codes run from 0 to 89 without a gap. Texts are not unique: 9 and 78 both read "row fetch
// failed", 35 and 47 both "not in use anymore", so the test compares the code as well as the text.
// Row 1 alone takes a line and a word, and row 14 prints its name without quotes.
const textcase error_cases[] = {
    {0, NONE, "no error"},
    {1, LINEWORD, "syntax error (line 3 near 'WHERE')"},
    {2, NAME, "table 'N' can not be opened"},
    {3, NAME, "table 'N' can not be created"},
    {4, NAME, "illegal field definition 'N'"},
    {5, NAME, "table 'N' can not be dropped"},
    {6, NAME, "illegal value specified for column 'N'"},
    {7, NONE, "insert failed"},
    {8, NONE, "delete failed"},
    {9, NONE, "row fetch failed"},
    {10, NAME, "view 'N' can not be created"},
    {11, NAME, "view 'N' can not be dropped"},
    {12, NAME, "illegal view definition 'N'"},
    {13, NAME, "illegal column name 'N'"},
    {14, NAME, "call to function N failed"},
    {15, NONE, "arithmetics error"},
    {16, NONE, "update failed"},
    {17, NONE, "view is not updatable"},
    {18, NONE, "inserted row does not meet check option condition"},
    {19, NONE, "updated row does not meet check option condition"},
    {20, NONE, "illegal CHECK constraint"},
    {21, NONE, "insert failed because of CHECK constraint"},
    {22, NONE, "update failed because of CHECK constraint"},
    {23, NONE, "illegal DEFAULT value"},
    {24, NONE, "incorrect number of items in VALUES list"},
    {25, NONE, "duplicate columns in INSERT column list"},
    {26, NONE, "at least one column definition required in CREATE TABLE"},
    {27, NONE, "illegal REFERENCES column list"},
    {28, NONE, "only one PRIMARY KEY allowed in CREATE TABLE"},
    {29, NONE, "GRANT failed"},
    {30, NONE, "REVOKE failed"},
    {31, NONE, "multiple instances of a privilege type"},
    {32, NAME, "illegal constant 'N'"},
    {33, NONE, "column name list of illegal length"},
    {34, NONE, "UPDATE expression of illegal type"},
    {35, NONE, "not in use anymore"},
    {36, NONE, "nested aggregate functions"},
    {37, NONE, "aggregate function with no arguments"},
    {38, NONE, "set operation between different row types"},
    {39, NONE, "COMMIT WORK failed"},
    {40, NONE, "ROLLBACK WORK failed"},
    {41, NONE, "savepoint could not be created"},
    {42, NAME, "could not create index 'N'"},
    {43, NAME, "could not drop index 'N'"},
    {44, NAME, "could not create schema 'N'"},
    {45, NAME, "could not drop schema 'N'"},
    {46, NONE, "illegal ORDER BY specification"},
    {47, NONE, "not in use anymore"},
    {48, NONE, "subquery returns more than one row"},
    {49, NAME, "illegal expression 'N'"},
    {50, NAME, "ambiguous column name 'N'"},
    {51, NAME, "non-existent function 'N'"},
    {52, NAME, "non-existent cursor 'N'"},
    {53, NONE, "function call sequence error"},
    {54, NONE, "illegal use of a parameter"},
    {55, NONE, "illegal parameter value"},
    {56, NONE, "only ANDs and simple conditions allowed in UPDATE CHECK"},
    {57, NONE, "opening the cursor did not succeed"},
    {58, NAME, "column 'N' is not a GROUP BY item"},
    {59, NONE, "comparison between incompatible types"},
    {60, NONE, "reference to the INSERT table not allowed in the source query"},
    {61, NONE, "reference to the UPDATE table not allowed in subquery"},
    {62, NONE, "reference to the DELETE table not allowed in subquery"},
    {63, NONE, "subquery returns more than one column"},
    {64, NAME, "cursor 'N' not updatable"},
    {65, NONE, "insert or update tried on pseudo column"},
    {66, NAME, "could not create user 'N'"},
    {67, NAME, "could not alter user 'N'"},
    {68, NAME, "could not drop user 'N'"},
    {69, NAME, "could not create role 'N'"},
    {70, NAME, "could not drop role 'N'"},
    {71, NONE, "GRANT <role> failed"},
    {72, NONE, "REVOKE <role> failed"},
    {73, NONE, "comparison of vectors of different length"},
    {74, NONE, "expression '*' not compatible with aggregate expression"},
    {75, NAME, "illegal reference to table 'N'"},
    {76, NAME, "ambiguous table name 'N'"},
    {77, NONE, "illegal use of aggregate expression"},
    {78, NONE, "row fetch failed"},
    {79, NONE, "subqueries not allowed in CHECK constraints"},
    {80, NONE, "sorting failed"},
    {81, NONE, "SET syntax results in error"},
    {82, NONE, "improper type used with LIKE"},
    {83, NONE, "syntax error"},
    {84, NAME, "parser error 'N'"},
    {85, NONE, "incorrect number of columns in subquery for INSERT"},
    {86, NONE, "illegal ROWNUM constraint (only ROWNUM < n allowed)"},
    {87, NONE, "incompatible types"},
    {88, NONE, "subquery not allowed in UPDATE expression"},
    {89, NONE, "illegal use of NULL"},
};

// Codes 0 to 27. Code 0 is raised like the rest and must reach the host with its own text, "no
// warning". A new warning needs a row here and a higher count in the test, and it moves the first
// unknown code, 28, that an_unknown_code_is_an_internal_error uses.
const textcase warning_cases[] = {
    {0, NONE, "no warning"},
    {1, NONE, "ANSI X3.135-1989 compatibility: DEFAULT should be before constraints"},
    {2, NAME, "ANSI X3.135-1989 compatibility: illegal identifier 'N'"},
    {3, NAME, "Rdb compatibility: illegal identifier 'N'"},
    {4, NAME, "ANSI X3.135-1989 compatibility: illegal literal 'N'"},
    {5, NONE, "Oracle compatibility: use ANY instead of SOME"},
    {6, NONE, "ANSI X3.135-1989 compatibility: token '!=' illegal, use '<>'"},
    {7, NONE, "ANSI X3.135-1989 compatibility: use DISTINCT instead of UNIQUE"},
    {8, NONE, "ANSI X3.135-1989 compatibility: syntax '+=' not allowed"},
    {9, NONE, "ANSI X3.135-1989 compatibility: CHECK in UPDATE not allowed"},
    {10, NONE, "ANSI X3.135-1989 compatibility: \"identifier\" syntax not allowed"},
    {11, NONE, "ANSI X3.135-1989 compatibility: multiple DISTINCTs not allowed"},
    {12, NONE, "ANSI X3.135-1989 compatibility: vector predicates not allowed"},
    {13, NONE, "ANSI X3.135-1989 compatibility: LEFT OUTER JOIN not allowed"},
    {14, NONE, "ANSI X3.135-1989 compatibility: AS <column/table id> not allowed"},
    {15, NONE, "ANSI X3.135-1989 compatibility: FOR READ ONLY/UPDATE not allowed"},
    {16, NONE, "ANSI X3.135-1989 compatibility: identifiers beginning with \"_\" not allowed"},
    {17, NONE, "ANSI X3.135-1989 compatibility: syntax <table>.* not allowed"},
    {18, NONE, "ANSI X3.135-1989 compatibility: syntax DATE '...' not allowed"},
    {19, NAME, "reserved word 'N'"},
    {20, NONE, "ANSI X3.135-1989 compatibility: NULL not allowed in SELECT list"},
    {21, NONE, "Use '+' instead of '||'"},
    {22, NONE, "ANSI X3.135-1989 compatibility: set operations in VIEWs not allowed"},
    {23, NONE, "ANSI X3.135-1989 compatibility: UNIONs in subqueries not allowed"},
    {24, NONE, "ANSI X3.135-1989 compatibility: empty IN lists not allowed"},
    {25, NONE, "ANSI X3.135-1989 compatibility: INTO required after INSERT"},
    {26, NONE, "ANSI X3.135-1989 compatibility: redundant NULL column constraint"},
    {27, NONE, "ANSI X3.135-1989 compatibility: column names not allowed in ORDER BY for UNION"},
};

// Raises one table row with just the arguments its text names. The handle errh goes through
// untouched, and nullptr means that no host error lies behind the SQL error.
void raise_error(sql_ctx_t* ctx, su_err_t* errh, const textcase& c) {
    switch (c.args) {
        case NONE: sql_error(ctx, errh, c.code); break;
        case NAME: sql_error(ctx, errh, c.code, "N"); break;
        case LINEWORD: sql_error(ctx, errh, c.code, 3, "WHERE"); break;
    }
}

// The counterpart for warnings takes no host error handle. Its result is not read back with
// geterror, because a warning lands in the host's warnings list and leaves the last error alone.
void raise_warning(sql_ctx_t* ctx, const textcase& c) {
    switch (c.args) {
        case NONE: sql_warning(ctx, c.code); break;
        case NAME: sql_warning(ctx, c.code, "N"); break;
        case LINEWORD: sql_warning(ctx, c.code, 3, "WHERE"); break;
    }
}

// A copy of the system's last error. The strings own their characters, so a value read earlier can
// still be compared after the next sql_error has replaced the texts inside the system.
struct lasterror {
    int code;
    std::string text;
    // The host's own error code, 0 when the SQL error was raised without a handle; rstext is then
    // empty.
    int rscode;
    std::string rstext;
};

// Reads the last error through the four output pointers of sql_sys_geterror. The codes go straight
// into e, the texts by way of two local pointers that are copied before the return.
lasterror geterror(sql_testhost& h) {
    lasterror e;
    const char* t = nullptr;
    const char* rt = nullptr;
    sql_sys_geterror(h.cd, h.sys, &e.code, &t, &e.rscode, &rt);
    // Assigning a null pointer to a std::string is undefined, so this counts on an empty text, not
    // a null one, when there is no error. a_new_system_has_no_error covers that state.
    e.text = t;
    e.rstext = rt;
    return e;
}

TEST(sql_err, every_error_and_warning_has_its_text) {
    // The counts tie the tables to the interpreter's range: 90 rows for codes 0 to 89, 28 for 0 to
    // 27. A row dropped by mistake stops the test here instead of passing unnoticed.
    ASSERT_EQ(sizeof(error_cases) / sizeof(error_cases[0]), 90u);
    ASSERT_EQ(sizeof(warning_cases) / sizeof(warning_cases[0]), 28u);
    sql_testhost h;
    sql_ctx_t ctx = h.ctx(h.trans());
    // Each round replaces the last error of the one before, so geterror sees this row's error. Row
    // 0 gives "no error", unlike a system on which nothing was raised, whose text is empty.
    for (const textcase& c : error_cases) {
        raise_error(&ctx, nullptr, c);
        lasterror e = geterror(h);
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.text, c.expected) << "error " << c.code;
        // No handle was passed, so neither a host code nor a host text may turn up.
        EXPECT_EQ(e.rscode, 0);
        EXPECT_EQ(e.rstext, "");
    }
    for (const textcase& c : warning_cases) {
        raise_warning(&ctx, c);
        // Calling back() on an empty vector is undefined, so the test stops here if the warning
        // did not arrive.
        ASSERT_FALSE(h.warnings.empty());
        EXPECT_EQ(h.warnings.back().first, c.code);
        EXPECT_EQ(h.warnings.back().second, c.expected) << "warning " << c.code;
    }
    // One entry for each warning row and no more, which also shows that the 90 errors raised first
    // put nothing in the warnings list.
    EXPECT_EQ(h.warnings.size(), 28u);
    EXPECT_TRUE(h.internalerrors.empty());
}

TEST(sql_err, a_new_system_has_no_error) {
    sql_testhost h;
    lasterror e = geterror(h);
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(e.text, "");
    EXPECT_EQ(e.rscode, 0);
    EXPECT_EQ(e.rstext, "");
    // The codes may be read without the texts.
    int code = -1;
    // Both codes start at -1, so the zeros expected below must have been written by the call.
    int rscode = -1;
    sql_sys_geterror(h.cd, h.sys, &code, nullptr, &rscode, nullptr);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(rscode, 0);
}

TEST(sql_err, last_error_keeps_its_host_error_until_replaced) {
    sql_testhost h;
    sql_ctx_t ctx = h.ctx(h.trans());
    // The baseline is taken before the first error; the later counts are measured against it and
    // show which texts the system still holds.
    long live = h.liveblocks;

    // The handle is made in the call and given up to sql_error. The block count below leaves room
    // for the two texts only, so the caller must not use or free the handle afterwards.
    sql_error(&ctx, sql_testhost::make_error(13011, "Table X does not exist"), 2, "X");
    lasterror e = geterror(h);
    EXPECT_EQ(e.code, 2);
    EXPECT_EQ(e.text, "table 'X' can not be opened");
    EXPECT_EQ(e.rscode, 13011);
    EXPECT_EQ(e.rstext, "Table X does not exist");
    // The host's text is not merged into the SQL text.
    EXPECT_EQ(e.text.find("does not exist"), std::string::npos);
    EXPECT_EQ(h.liveblocks, live + 2);  // the two texts, host memory freed

    // A warning neither changes nor clears it.
    sql_warning(&ctx, 6);
    e = geterror(h);
    EXPECT_EQ(e.code, 2);
    EXPECT_EQ(e.rscode, 13011);
    EXPECT_EQ(e.rstext, "Table X does not exist");
    // The warning went to the host's list instead, as its single entry.
    ASSERT_EQ(h.warnings.size(), 1u);
    EXPECT_EQ(h.warnings[0].first, 6);

    // A second error with a handle replaces both.
    sql_error(&ctx, sql_testhost::make_error(13028, "View V does not exist"), 10, "V");
    e = geterror(h);
    EXPECT_EQ(e.code, 10);
    EXPECT_EQ(e.text, "view 'V' can not be created");
    EXPECT_EQ(e.rscode, 13028);
    EXPECT_EQ(e.rstext, "View V does not exist");

    // An error without a handle clears the host code and text.
    sql_error(&ctx, nullptr, 13, "T.C");
    e = geterror(h);
    EXPECT_EQ(e.code, 13);
    EXPECT_EQ(e.text, "illegal column name 'T.C'");
    EXPECT_EQ(e.rscode, 0);
    EXPECT_EQ(e.rstext, "");
    // One block is left, the SQL text for code 13. Both texts of the view error are gone, its host
    // text included, although no new host text took its place.
    EXPECT_EQ(h.liveblocks, live + 1);
}

TEST(sql_err, texts_are_cut_at_199_characters) {
    sql_testhost h;
    sql_ctx_t ctx = h.ctx();
    // With 300 characters the name alone is longer than the limit. The opening "illegal column
    // name '" takes 21 characters, so 178 of the A's fit and the closing quote is lost.
    std::string name(300, 'A');
    sql_error(&ctx, nullptr, 13, name.c_str());
    lasterror e = geterror(h);
    ASSERT_EQ(e.text.size(), 199u);
    EXPECT_EQ(e.text, ("illegal column name '" + name).substr(0, 199));

    // Warnings have the same limit: "reserved word '" takes 15 characters, which leaves room for
    // 184 A's.
    sql_warning(&ctx, 19, name.c_str());
    ASSERT_EQ(h.warnings.back().second.size(), 199u);
    EXPECT_EQ(h.warnings.back().second, ("reserved word '" + name).substr(0, 199));

    // Exactly 199 characters fit whole.
    std::string fit(199 - std::string("illegal column name ''").size(), 'B');
    // The fixed part with both quotes is 22 characters, so fit has 177: 21 + 177 + 1 = 199. The
    // closing quote must survive, which catches a limit that is one too low.
    sql_error(&ctx, nullptr, 13, fit.c_str());
    EXPECT_EQ(geterror(h).text, "illegal column name '" + fit + "'");
}

TEST(sql_err, an_unknown_code_is_an_internal_error) {
    sql_testhost h;
    sql_ctx_t ctx = h.ctx();
    // Code 7 is known and adds no internal error, so the count of 1 below comes from code 90
    // alone.
    sql_error(&ctx, nullptr, 7);
    // 90 is the first code past the error table. The test host turns the internal error into an
    // exception, so the call does not return; the macro catches it and the test goes on.
    EXPECT_THROW(sql_error(&ctx, sql_testhost::make_error(1, "x"), 90), sql_testhost_internalerror);
    ASSERT_EQ(h.internalerrors.size(), 1u);
    EXPECT_EQ(h.internalerrors[0].first, "int01err.c");
    // The other end of the range: a negative code must be refused before it is used to look up a
    // text.
    EXPECT_THROW(sql_error(&ctx, nullptr, -1), sql_testhost_internalerror);
    EXPECT_THROW(sql_warning(&ctx, 28), sql_testhost_internalerror);
    // One entry for each refused code in the order raised, 90, -1 and 28, so index 2 below belongs
    // to the warning.
    ASSERT_EQ(h.internalerrors.size(), 3u);
    EXPECT_EQ(h.internalerrors[2].first, "int01err.c");
    // The refused warning 28 was not delivered to the host as an ordinary warning.
    EXPECT_TRUE(h.warnings.empty());
}

TEST(sql_err, qualified_names_print_schema_name_and_suffix) {
    // The parts of a qualified name, with nullptr for a part that is missing. The schema goes in
    // front with a point and the text behind in brackets, so "T", "S" and "X Y" print as S.T[X Y].
    struct {
        const char* name;
        const char* schema;
        const char* text;
        const char* expected;
    } cases[] = {
        {"T", nullptr, nullptr, "table 'T' can not be created"},
        {"T", "S", nullptr, "table 'S.T' can not be created"},
        {"T", nullptr, "X", "table 'T[X]' can not be created"},
        {"T", "S", "X Y", "table 'S.T[X Y]' can not be created"},
    };
    sql_testhost h;
    sql_ctx_t ctx = h.ctx();
    for (const auto& c : cases) {
        // Code 3 is the text "table '...' can not be created". Each call brings a fresh handle,
        // because the one before was used up, and the host's code and text must come through
        // beside the composed name.
        sql_error_name(&ctx, sql_testhost::make_error(13001, "host says no"), 3, c.name, c.schema, c.text);
        lasterror e = geterror(h);
        EXPECT_EQ(e.text, c.expected);
        EXPECT_EQ(e.rscode, 13001);
        EXPECT_EQ(e.rstext, "host says no");
    }
    char small[8];
    // Eight bytes hold seven characters and the terminator. "SCHEMA." fills them exactly, so
    // nothing of the name or the suffix follows. The result is cut and still terminated, and the
    // call returns it for direct use.
    EXPECT_STREQ(sql_qualname_print(small, sizeof(small), "TABLE", "SCHEMA", "X"), "SCHEMA.");
}

}  // namespace

}  // namespace int01err_test
