// Tests of the DDL and administration handlers (int01maid) through
// sql_sys_execdirect on the test host: the arguments each host call gets,
// the errors before it and the host's refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql/int01all.h"
#include "sql/int01err.h"
#include "sql/int01mai.h"
#include "sql_testhost.h"
#include "sql_unitgraph.h"

namespace int01maid_test {

namespace {

// Runs SQL statements through sql_sys_execdirect against a test host that holds table T1, and
// compares the resulting error code with the expected one. For accepted statements the tests also
// look at the host call recorded under a slot number, and fail_slot makes such a call refuse so
// that the error path can be checked. exec turns each statement into one number for those
// comparisons. Every test gets its own fixture and so its own host, and TearDown requires that no
// statement is left open and that the live block count is back at its starting value.
class sql_ddl : public ::testing::Test {
protected:
    sql_testhost host;
    tb_trans_t* tr = host.trans();
    // Must stay declared after host, since members are initialised in declaration order. The count
    // is taken before SetUp adds T1, so the comparison in TearDown covers that step too.
    long live0 = sql_test_liveblocks(host);

    void SetUp() override { host.add_table("T1", "A INTEGER, B VARCHAR(10)"); }
    void TearDown() override
    {
        EXPECT_EQ(host.sys->stmts, nullptr);
        EXPECT_EQ(sql_test_liveblocks(host), live0) << "interpreter memory left allocated";
    }

    // Gives 0 on success and the host's error code on refusal. An exception gives -1, which no
    // case expects, and is recorded without ending the test, so later rows still run.
    int exec(const std::string& sql)
    {
        try {
            return sql_sys_execdirect(host.cd, host.sys, tr, sql.c_str()) ? 0 : host.errcode();
        } catch (...) {
            ADD_FAILURE() << "internal error "
                          << (host.internalerrors.empty() ? std::string("?") : host.internalerrors.back().first);
            return -1;
        }
        return sql_sys_execdirect(host.cd, host.sys, tr, sql.c_str()) ? 0 : host.errcode();
    }
};

// slot and call matter only when error is 0, so failing rows carry 0 and nullptr. A successful row
// may also leave call null where the test doesn't compare the arguments.
struct ddlcase {
    const char* sql;
    int error;         // 0: success
    int slot;          // the host call on success
    const char* call;  // its recorded arguments
};

TEST_F(sql_ddl, create_table)
{
    // Key columns appear as zero-based positions in the order the key lists them: UNIQUE (B, A) on
    // columns A, B gives [1,0]. Column and table CHECKs are joined by AND, with the OR condition
    // bracketed to keep its meaning.
    const ddlcase cases[] = {
        {"CREATE TABLE T2 (A INTEGER NOT NULL PRIMARY KEY, B CHAR(5) NOT NULL UNIQUE, C INTEGER NOT NULL, D INTEGER)", 0,
         82,
         "T2 NULL (A INTEGER(10) NOT NULL, B CHAR(5) NOT NULL, C INTEGER(10) NOT NULL, D INTEGER(10)) pk=[0] unique=[1] "
         "fk= defaults=NULL defrow=NULL check=NULL"},
        {"CREATE TABLE T2 (A INTEGER DEFAULT 7, B VARCHAR(9) DEFAULT USER, UNIQUE (B, A))", 0, 82,
         "T2 NULL (A INTEGER(10), B VARCHAR(9)) pk=NULL unique=[1,0] fk= defaults=[1,2] defrow=yes check=NULL"},
        {"CREATE TABLE T2 (A INTEGER, B INTEGER, FOREIGN KEY (A, B) REFERENCES S.T1)", 0, 82,
         "T2 NULL (A INTEGER(10), B INTEGER(10)) pk=NULL unique= fk=[0,1]->S.T1[A,B] defaults=NULL defrow=NULL "
         "check=NULL"},
        {"CREATE TABLE T2 (A INTEGER CHECK (A > 0), B INTEGER, CHECK (B = 1 OR B = 2))", 0, 82,
         "T2 NULL (A INTEGER(10), B INTEGER(10)) pk=NULL unique= fk= defaults=NULL defrow=NULL "
         "check=A > 0. AND (B = 1. OR B = 2.)"},
        {"CREATE TABLE T2 (PRIMARY KEY (A))", 26, 0, nullptr},
        {"CREATE TABLE T2 (A INTEGER NOT NULL PRIMARY KEY, B INTEGER, PRIMARY KEY (B))", 28, 0, nullptr},
        {"CREATE TABLE T2 (A NOSUCHTYPE)", 4, 0, nullptr},
        {"CREATE TABLE T2 (A INTEGER NOT NULL DEFAULT NULL)", 23, 0, nullptr},
        {"CREATE TABLE T2 (A INTEGER, B INTEGER, FOREIGN KEY (A, B) REFERENCES T1 (A))", 27, 0, nullptr},
        {"CREATE TABLE T2 (A INTEGER, UNIQUE (C))", 13, 0, nullptr},
        {"CREATE TABLE T2 (A INTEGER, UNIQUE (T2.A))", 50, 0, nullptr},
        {"CREATE TABLE T2 (A INTEGER CHECK (A IN (SELECT A FROM T1)))", 79, 0, nullptr},
        // The CHECK against the new columns first: a stored text naming a
        // missing column could never be read back.
        {"CREATE TABLE T2 (A INTEGER CHECK (Z > 0))", 13, 0, nullptr},
        {"CREATE TABLE T2 (A INTEGER CHECK (A > 'x'))", 59, 0, nullptr},
        {"CREATE TABLE T2 (A INTEGER CHECK (T9.A > 0))", 13, 0, nullptr},
        {"CREATE TABLE T2 (A INTEGER CHECK (SUM(A) > 0))", 20, 0, nullptr},
        {"CREATE TABLE T2 (A INTEGER CHECK (ROWNUM < 3))", 20, 0, nullptr},
    };
    // All rows reuse the name T2, so a created table is dropped before the next row, and a
    // rejected statement must leave none behind.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(exec(c.sql), c.error) << host.errtext();
        if (c.error == 0) {
            EXPECT_EQ(host.last_call(c.slot), c.call);
            EXPECT_EQ(exec("DROP TABLE T2"), 0);
        } else {
            EXPECT_EQ(host.table("T2"), nullptr);
        }
    }
    // T2 doesn't exist here, so the refusal comes from the forced failure alone. The statement
    // reports 3, while the host's own 13001 stays readable through rserrcode.
    host.fail_slot(82, 13001, "table exists");
    EXPECT_EQ(exec("CREATE TABLE T2 (A INTEGER)"), 3);
    EXPECT_EQ(host.rserrcode(), 13001);
}

TEST_F(sql_ddl, stored_check_reads_back)
{
    // ASSERT, because the inserts mean nothing without the table.
    ASSERT_EQ(exec("CREATE TABLE T2 (A INTEGER CHECK (A BETWEEN 1 AND 5), B VARCHAR(4) CHECK (B LIKE 'x%'))"), 0)
        << host.errtext();
    EXPECT_EQ(exec("INSERT INTO T2 VALUES (3, 'xy')"), 0) << host.errtext();
    // 9 lies outside 1 to 5 while 'xy' still matches 'x%', so only the check on A can cause error
    // 21.
    EXPECT_EQ(exec("INSERT INTO T2 VALUES (9, 'xy')"), 21);
}

TEST_F(sql_ddl, views_indexes_grants)
{
    const ddlcase cases[] = {
        {"CREATE VIEW V1 (X, Y) AS SELECT A, B FROM T1", 0, 88, nullptr},
        {"CREATE VIEW V2 (X) AS SELECT A, B FROM T1", 33, 0, nullptr},
        {"CREATE VIEW V3 AS SELECT Z FROM T1", 13, 0, nullptr},
        {"CREATE UNIQUE INDEX I1 ON T1 (A DESC, B)", 0, 84, nullptr},
        {"GRANT SELECT, UPDATE (B) ON T1 TO PUBLIC, U1", 0, 81, nullptr},
        {"REVOKE INSERT, DELETE ON T1 FROM U1", 0, 81, nullptr},
        {"GRANT R1 TO U1 WITH ADMIN OPTION", 0, 94, nullptr},
        // Only the keyword means every user.
        {"GRANT SELECT ON T1 TO \"PUBLIC\"", 29, 0, nullptr},
        {"REVOKE SELECT ON T1 FROM \"PUBLIC\"", 30, 0, nullptr},
        {"GRANT R1 TO \"PUBLIC\"", 71, 0, nullptr},
        {"REVOKE R1 FROM U1, \"PUBLIC\"", 72, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        // Calls pile up over the rows; the count marks where this statement's own begin.
        int calls = static_cast<int>(host.calls.size());
        EXPECT_EQ(exec(c.sql), c.error) << host.errtext();
        if (c.error == 0) {
            EXPECT_NE(host.last_call(c.slot), "");
        } else {
            // A rejected statement may still make other host calls, but none with a slot from 81
            // to 94.
            for (std::size_t i = calls; i < host.calls.size(); i++)
                EXPECT_TRUE(host.calls[i].slot < 81 || host.calls[i].slot > 94) << "no DDL call";
        }
    }
}

TEST_F(sql_ddl, refusals_carry_the_host_error)
{
    // GRANT and REVOKE share a slot yet report different errors: 29 and 30 for slot 81, 71 and 72
    // for slot 94.
    const struct {
        const char* sql;
        int slot;
        int error;
    } cases[] = {
        {"CREATE VIEW V1 AS SELECT A FROM T1", 88, 10},
        {"CREATE INDEX I1 ON T1 (A)", 84, 42},
        {"GRANT SELECT ON T1 TO U1", 81, 29},
        {"REVOKE SELECT ON T1 FROM U1", 81, 30},
        {"GRANT R1 TO U1", 94, 71},
        {"REVOKE R1 FROM U1", 94, 72},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        host.fail_slot(c.slot, 13002, "refused");
        EXPECT_EQ(exec(c.sql), c.error);
        EXPECT_EQ(host.rserrcode(), 13002);
        // Lifts the forced refusal so that it doesn't carry over into later rows.
        host.clear_failure(c.slot);
    }
}

}  // namespace

}  // namespace int01maid_test
