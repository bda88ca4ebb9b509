// Tests of statements (int01mai): prepare, execute, parameters, cursors
// in four directions, cursor names, ids, COMMIT in steps, UPDATE SET
// ROWNUM, the staged refusals and sql_sys_execdirect, on test-host
// tables.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "sql/int01all.h"
#include "sql/int01dmf.h"
#include "sql/int01err.h"
#include "sql/int01mai.h"
#include "sql/int02lex.h"
#include "sql_testhost.h"
#include "sql_unitgraph.h"

namespace int01mai_test {

namespace {

// Runs statements against a host with a table T1 of three rows. The helpers below hide the calls'
// common arguments and turn rows and errors into strings, so that tests can compare whole results.
class sql_statements : public ::testing::Test {
protected:
    sql_testhost host;
    tb_trans_t* tr = host.trans();
    sql_ctx_t cd = host.ctx(tr);
    // Taken before the tables are added, so the check at the end covers what the interpreter
    // allocated for the test.
    long live0 = sql_test_liveblocks(host);
    sql_testhost_table* t1 = nullptr;

    void SetUp() override
    {
        t1 = host.add_table("T1", "A INTEGER, B VARCHAR(10)");
        host.add_row(t1, {"1", "'a'"});
        host.add_row(t1, {"2", "'b'"});
        host.add_row(t1, {"3", "'c'"});
    }

    void TearDown() override
    {
        // Each prepared statement is linked into the system until it is freed. This comes before
        // the memory check, so a forgotten free shows up by name and not just as a wrong block
        // count.
        EXPECT_EQ(host.sys->stmts, nullptr) << "a statement left behind";
        EXPECT_EQ(sql_test_liveblocks(host), live0) << "interpreter memory left allocated";
    }

    // Uses the fixture's transaction unless another is given. The result is null when the text
    // does not compile, with the reason in the last error; otherwise the test must pass it to
    // free.
    sql_stmt_t* prepare(const std::string& text, tb_trans_t* trans = nullptr)
    {
        return sql_stmt_prepare(host.cd, host.sys, trans != nullptr ? trans : tr, text.c_str());
    }

    void free(sql_stmt_t* s) { sql_stmt_free(host.cd, host.sys, s); }

    // "1,'a'" for a row of the statement's result.
    std::string text(sql_stmt_t* s, rs_tval_t* row)
    {
        // A null row stands for both ends of the result and for a failed fetch. Tests that need to
        // tell them apart also ask sql_stmt_failed.
        if (row == nullptr)
            return "EOT";
        rs_ttype_t* tt = sql_stmt_resulttype(host.cd, host.sys, s);
        std::string r;
        for (int c = 0; c < sql_dmf_ttype_ncols(&cd, tt); c++) {
            rs_atype_t* at = sql_dmf_ttype_coltype(&cd, tt, c);
            // The text is a fresh block for each column and is freed as soon as it is appended, or
            // TearDown would count it.
            char* v = host.dmf.aval_totext(host.cd, at, sql_dmf_tval_aval(&cd, tt, row, c));
            if (c > 0)
                r += ",";
            r += v;
            sql_free(&cd, v);
        }
        return r;
    }

    // Sets parameter i from an SQL literal of the given type.
    int setparam(sql_stmt_t* s, long i, const char* tname, const char* literal)
    {
        // The type and the value are temporary and are freed after the call whether it was
        // accepted or not. The statement must therefore keep a copy of its own.
        rs_atype_t* at = sql_dmf_atype_create(&cd, tname, nullptr, 1, nullptr);
        rs_aval_t* av = sql_dmf_aval_fromtext(&cd, at, literal, nullptr);
        int ok = sql_stmt_setparam(host.cd, host.sys, s, i, at, av);
        sql_dmf_aval_free(&cd, at, av);
        sql_dmf_atype_free(&cd, at);
        return ok;
    }

    std::vector<std::string> fetchall(sql_stmt_t* s)
    {
        std::vector<std::string> rows;
        // The loop ends at the first null row, which can mean the end or an error. The check below
        // tells which, so a failed fetch leaves a last entry such as "error 55" after the rows
        // read before it.
        for (rs_tval_t* r = sql_cursor_fetchnext(host.cd, host.sys, s); r != nullptr;
             r = sql_cursor_fetchnext(host.cd, host.sys, s))
            rows.push_back(text(s, r));
        if (sql_stmt_failed(s))
            rows.push_back("error " + std::to_string(host.errcode()));
        return rows;
    }

    // How often the message trace (info level 4) named the word since
    // printline number from; a request the root passes on counts once per
    // unit.
    int traced(const std::string& word, std::size_t from = 0)
    {
        // The search resumes one character after each hit, so a word found several times in one
        // line is counted each time.
        int n = 0;
        for (std::size_t i = from; i < host.printlines.size(); i++)
            for (std::size_t p = host.printlines[i].second.find(word); p != std::string::npos;
                 p = host.printlines[i].second.find(word, p + 1))
                n++;
        return n;
    }

    // Prepare and execute one text; the error code, 0 on success.
    int exec(const std::string& sql)
    {
        // The code is read only after a failure. The last error is kept until another replaces it,
        // so after a success it could belong to an earlier statement.
        return sql_sys_execdirect(host.cd, host.sys, tr, sql.c_str()) ? 0 : host.errcode();
    }
};

using rows_t = std::vector<std::string>;

TEST_F(sql_statements, fetch_directions)
{
    // One fetch and the row it must give, written as text() prints it, with "EOT" for no row.
    struct step {
        char dir;  // n next, p previous, f first, l last
        const char* row;
    };
    struct scase {
        const char* name;
        std::vector<step> steps;
    } cases[] = {
        {"forward to the end and again", {{'n', "1,'a'"}, {'n', "2,'b'"}, {'n', "3,'c'"}, {'n', "EOT"}, {'n', "EOT"}}},
        {"back from the end", {{'l', "3,'c'"}, {'p', "2,'b'"}, {'p', "1,'a'"}, {'p', "EOT"}}},
        {"turning round", {{'n', "1,'a'"}, {'n', "2,'b'"}, {'p', "1,'a'"}, {'n', "2,'b'"}}},
        {"first after last", {{'l', "3,'c'"}, {'f', "1,'a'"}, {'n', "2,'b'"}}},
        {"reverse before any fetch", {{'p', "EOT"}, {'n', "1,'a'"}}},
    };
    // Each case runs through the fetch calls and again through their step
    // functions, called until they report done.
    using stepfn = rs_tval_t* (*)(rs_sysi_t*, sql_sys_t*, sql_stmt_t*, int*);
    // Calls a step function until it sets done and returns what the last call gave. The limit of
    // 10000 keeps a function that never finishes from hanging the run; the check on done then
    // fails.
    auto stepped = [&](stepfn f, sql_stmt_t* s) {
        int done = 0;
        rs_tval_t* r = nullptr;
        for (int n = 0; !done && n < 10000; n++)
            r = f(host.cd, host.sys, s, &done);
        EXPECT_EQ(done, 1);
        return r;
    };
    for (bool steps : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (steps ? " (steps)" : ""));
            // Each case gets a new statement and so a cursor in front of the first row. That is
            // why a previous fetch made first gives EOT and the next one still finds row 1.
            sql_stmt_t* s = prepare("SELECT A, B FROM T1");
            ASSERT_NE(s, nullptr) << host.errtext();
            for (const auto& st : c.steps) {
                rs_tval_t* r = nullptr;
                switch (st.dir) {
                case 'n':
                    r = steps ? stepped(sql_cursor_fetchnextstep, s) : sql_cursor_fetchnext(host.cd, host.sys, s);
                    break;
                case 'p':
                    r = steps ? stepped(sql_cursor_fetchprevstep, s) : sql_cursor_fetchprev(host.cd, host.sys, s);
                    break;
                case 'f':
                    r = steps ? stepped(sql_cursor_fetchfirststep, s) : sql_cursor_fetchfirst(host.cd, host.sys, s);
                    break;
                default:
                    r = steps ? stepped(sql_cursor_fetchlaststep, s) : sql_cursor_fetchlast(host.cd, host.sys, s);
                    break;
                }
                EXPECT_EQ(text(s, r), st.row) << st.dir;
            }
            // Running off either end is not a failure, and the cursor can still be turned round
            // there.
            EXPECT_FALSE(sql_stmt_failed(s));
            free(s);
        }
}

TEST_F(sql_statements, reverse_before_fetch_sends_nothing)
{
    sql_stmt_t* s = prepare("SELECT A FROM T1");
    ASSERT_NE(s, nullptr);
    int done = 0;
    EXPECT_EQ(sql_cursor_fetchprevstep(host.cd, host.sys, s, &done), nullptr);
    // The first step already reports done, since there is nothing in front of an unopened cursor
    // to look for.
    EXPECT_EQ(done, 1);
    EXPECT_EQ(host.count_calls(63), 0) << "no cursor was opened";
    free(s);
}

TEST_F(sql_statements, ids_from_one_and_never_zero)
{
    sql_stmt_t* a = prepare("SELECT A FROM T1");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->id, 1);
    // From here the counter is set by hand to reach its edges. After INT_MAX the next id is
    // INT_MIN.
    host.sys->lastid = INT_MAX;
    sql_stmt_t* b = prepare("SELECT A FROM T1");
    EXPECT_EQ(b->id, INT_MIN);
    // One more than -1 would be 0, so the counter has to step over it to 1.
    host.sys->lastid = -1;
    sql_stmt_t* c = prepare("SELECT A FROM T1");
    EXPECT_EQ(c->id, 1) << "0 names no statement";
    free(a);
    free(b);
    free(c);
}

TEST_F(sql_statements, cursor_names_per_transaction)
{
    int word = 0;
    // Only the address counts: it has to differ from tr, and the local word gives it something
    // valid to point at.
    tb_trans_t* other = reinterpret_cast<tb_trans_t*>(&word);  // never looked into
    sql_stmt_t* a = prepare("SELECT A FROM T1");
    sql_stmt_t* b = prepare("SELECT A FROM T1");
    sql_stmt_t* c = prepare("SELECT A FROM T1", other);
    EXPECT_TRUE(sql_cursor_setname(host.cd, host.sys, a, "C1"));
    EXPECT_FALSE(sql_cursor_setname(host.cd, host.sys, b, "C1")) << "taken in the same transaction";
    // Even the same name for the same statement is refused. A statement has to give up its name
    // first.
    EXPECT_FALSE(sql_cursor_setname(host.cd, host.sys, a, "C1")) << "this statement has it";
    EXPECT_TRUE(sql_cursor_setname(host.cd, host.sys, c, "C1")) << "another transaction";
    EXPECT_EQ(sql_cursor_findbyname(host.sys, tr, "C1"), a);
    EXPECT_EQ(sql_cursor_findbyname(host.sys, other, "C1"), c);
    // A null name takes the name away, so the lookup finds nothing and b can then have C1.
    EXPECT_TRUE(sql_cursor_setname(host.cd, host.sys, a, nullptr));
    EXPECT_EQ(sql_cursor_findbyname(host.sys, tr, "C1"), nullptr);
    EXPECT_TRUE(sql_cursor_setname(host.cd, host.sys, b, "C1"));
    free(a);
    free(b);
    free(c);
}

TEST_F(sql_statements, parameters)
{
    sql_stmt_t* s = prepare("SELECT B FROM T1 WHERE A > ?");
    ASSERT_NE(s, nullptr) << host.errtext();
    EXPECT_EQ(sql_stmt_paramcount(s), 1);
    // Parameters are numbered from 0, so with one marker index 1 is already out of range and has
    // no type.
    EXPECT_NE(sql_stmt_paramtype(s, 0), nullptr);
    EXPECT_EQ(sql_stmt_paramtype(s, 1), nullptr);
    EXPECT_EQ(fetchall(s), rows_t{"error 55"}) << "unset marker";
    sql_stmt_free(host.cd, host.sys, s);

    // The message trace is needed for the checks on RESET, OPTN and ESTREQ below, and it is
    // switched on before the statement is prepared.
    host.infolevel = 4;
    s = prepare("SELECT B FROM T1 WHERE A > ?");
    ASSERT_TRUE(setparam(s, 0, "INTEGER", "1"));
    EXPECT_EQ(fetchall(s), (rows_t{"'b'", "'c'"}));
    // New values start the cursor over with OPTN and ESTREQ again.
    std::size_t from = host.printlines.size();
    // The cursor has already run to its end. The new value must still bring it back to the start
    // and give the rows above 2, without the statement being prepared again.
    ASSERT_TRUE(setparam(s, 0, "INTEGER", "2"));
    EXPECT_EQ(fetchall(s), rows_t{"'c'"});
    EXPECT_GT(traced("RESET", from), 0);
    EXPECT_GT(traced("OPTN(1)", from), 0);
    EXPECT_GT(traced("ESTREQ", from), 0);
    // A refused parameter gives error 55 in both forms: an index past the last marker, and a
    // VARCHAR value for a marker compared with an INTEGER column.
    EXPECT_FALSE(setparam(s, 1, "INTEGER", "2"));
    EXPECT_EQ(host.errcode(), 55);
    EXPECT_FALSE(setparam(s, 0, "VARCHAR", "'x'"));
    EXPECT_EQ(host.errcode(), 55);
    free(s);
}

TEST_F(sql_statements, unset_parameters_fail_at_execute)
{
    // Evaluating these with no value read a null pointer or asserted.
    for (const char* q : {"SELECT ? || 'x' FROM T1", "SELECT ? * A FROM T1", "SELECT A FROM T1 WHERE A IN (?, 2)"}) {
        SCOPED_TRACE(q);
        sql_stmt_t* s = prepare(q);
        // Preparing succeeds, since a marker without a value is not an error until the statement
        // runs.
        ASSERT_NE(s, nullptr) << host.errtext();
        EXPECT_EQ(fetchall(s), rows_t{"error 55"});
        free(s);
    }
    // sql_sys_execdirect leaves no chance to set a value, so a marker fails at once and no row may
    // be added.
    EXPECT_EQ(exec("INSERT INTO T1 VALUES (?, 'z')"), 55);
    EXPECT_EQ(host.row_texts(t1).size(), 3u);
}

TEST_F(sql_statements, fetch_rows_change_sends_optn_again)
{
    host.infolevel = 4;
    sql_stmt_t* s = prepare("SELECT A FROM T1");
    EXPECT_EQ(text(s, sql_cursor_fetchnext(host.cd, host.sys, s)), "1");
    // Trace lines before this point belong to opening the cursor, which would send the same
    // messages.
    std::size_t from = host.printlines.size();
    sql_cursor_setfetchrows(host.cd, host.sys, s, 10);
    // Each change is followed by one fetch. With the first one above that makes three, just the
    // rows T1 has, so a fourth fetch in this test would need another row.
    EXPECT_NE(sql_cursor_fetchnext(host.cd, host.sys, s), nullptr);
    EXPECT_GT(traced("OPTN(10)", from), 0);
    EXPECT_GT(traced("ESTREQ", from), 0);
    from = host.printlines.size();
    sql_cursor_setfetchrows(host.cd, host.sys, s, 10);
    EXPECT_NE(sql_cursor_fetchnext(host.cd, host.sys, s), nullptr);
    EXPECT_EQ(traced("OPTN", from) + traced("ESTREQ", from), 0) << "the same number sends nothing";
    free(s);
}

TEST_F(sql_statements, statement_errors)
{
    // Texts with the error each must leave, 0 for success. A SELECT that compiles ends in 53,
    // which tells it apart from one refused while compiling.
    struct ecase {
        const char* sql;
        int error;
    } cases[] = {
        {"SELECT A FROM T1", 53},                      // a SELECT is fetched
        {"SELEC A FROM T1", 1},                        // no statement left
        {"CREATE TABLE T2 (A INTEGER CHECK (A > ?))", 54},  // marker in DDL
        {"DROP TABLE T9 WHERE", 1},
        {"INSERT INTO T1 VALUES (1)", 24},
        {"INSERT INTO T1 VALUES (1, 'a', 2)", 24},
        {"INSERT INTO T1 (A, A) VALUES (1, 2)", 25},
        {"INSERT INTO T1 (C) VALUES (1)", 13},
        {"INSERT INTO T1 VALUES ('x', 'a')", 6},
        {"INSERT INTO T3 (X, Y) SELECT A FROM T1", 85},
        {"INSERT INTO T3 SELECT A, B, A FROM T1", 85},
        {"INSERT INTO T1 SELECT A, B FROM T1", 60},
        {"SELECT A FROM T1 WHERE A IN (SELECT A FROM T1)", 53},
        {"SELECT A, COUNT(*) FROM T1 GROUP BY A", 53},  // grouped: compiles, is fetched
        {"UPDATE T1 SET C = 1", 13},
        {"UPDATE T1 SET T9.A = 1", 13},
        {"UPDATE T1 SET A = COUNT(A)", 49},
        {"UPDATE T1 SET A = X + 1", 13},
        {"UPDATE T1 SET A = B", 34},
        {"UPDATE T1 SET A = 0 CHECK (A > 0)", 19},
        {"UPDATE T1 SET A = NULL CHECK (A > 0)", 0},  // unknown passes
        {"UPDATE T1 SET A = A + 1 CHECK (Q > 0)", 13},
    };
    // The INSERT ... SELECT cases need a target other than T1, because reading from the target
    // table is an error in itself, 60.
    host.add_table("T3", "X INTEGER, Y VARCHAR(10)");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        // The cases share T1 without putting it back. The one that succeeds sets A to NULL in all
        // rows, so a case added after it finds no numbers there.
        EXPECT_EQ(exec(c.sql), c.error) << host.errtext();
    }
    // Just the number of rows is compared, as the successful UPDATE has changed their contents.
    // None of the refused INSERTs may have left a row.
    EXPECT_EQ(host.row_texts(t1).size(), 3u);
}

// A searched UPDATE reads ROWNUM as the number of the row it changes.
TEST_F(sql_statements, update_set_rownum)
{
    EXPECT_EQ(exec("UPDATE T1 SET A = ROWNUM * 10"), 0) << host.errtext();
    // ROWNUM runs from 1, so the three rows get 1 * 10, 2 * 10 and 3 * 10.
    EXPECT_EQ(host.row_texts(t1), (rows_t{"10,'a'", "20,'b'", "30,'c'"}));
}

TEST_F(sql_statements, insert_values_and_query)
{
    EXPECT_EQ(exec("INSERT INTO T1 VALUES (4, 'd')"), 0) << host.errtext();
    // The column list is in the opposite order to the table. The values follow the list, so the
    // row is stored as 5,'e'.
    EXPECT_EQ(exec("INSERT INTO T1 (B, A) VALUES ('e', 5)"), 0) << host.errtext();
    // A column left out of the list becomes NULL, which shows as "6,NULL" in the rows copied to
    // T2.
    EXPECT_EQ(exec("INSERT INTO T1 (A) VALUES (6)"), 0) << host.errtext();
    host.add_table("T2", "X INTEGER, Y VARCHAR(20)");
    sql_stmt_t* s = prepare("INSERT INTO T2 SELECT A, B FROM T1 WHERE A > ?");
    ASSERT_NE(s, nullptr) << host.errtext();
    ASSERT_TRUE(setparam(s, 0, "INTEGER", "4"));
    EXPECT_TRUE(sql_stmt_execute(host.cd, host.sys, s)) << host.errtext();
    // Rows 5 and 6 are above 4.
    EXPECT_EQ(sql_stmt_rowcount(s), 2);
    // New values reach the source's search too.
    ASSERT_TRUE(setparam(s, 0, "INTEGER", "2"));
    EXPECT_TRUE(sql_stmt_execute(host.cd, host.sys, s)) << host.errtext();
    // With 2 as the limit rows 3 to 6 qualify. The count is for this run alone, 4 and not 6, while
    // T2 keeps the rows of both runs.
    EXPECT_EQ(sql_stmt_rowcount(s), 4);
    free(s);
    EXPECT_EQ(host.row_texts(host.table("T2")),
              (rows_t{"5,'e'", "6,NULL", "3,'c'", "4,'d'", "5,'e'", "6,NULL"}));
}

TEST_F(sql_statements, insert_query_failing_at_the_third_row)
{
    // The statement fails and says how far it came; taking the two rows
    // back is the caller's ROLLBACK WORK.
    sql_testhost_table* t2 = host.add_table("T2", "X INTEGER, Y VARCHAR(20)");
    // Counted from 0, so two rows are read and inserted before the fetch of the third fails.
    t1->fetch_fails_at = 2;
    sql_stmt_t* s = prepare("INSERT INTO T2 SELECT A, B FROM T1");
    ASSERT_NE(s, nullptr) << host.errtext();
    EXPECT_FALSE(sql_stmt_execute(host.cd, host.sys, s));
    EXPECT_EQ(host.errcode(), 9);
    // The count stays readable after the failure and gives the rows inserted up to then.
    EXPECT_EQ(sql_stmt_rowcount(s), 2);
    free(s);
    EXPECT_EQ(exec("ROLLBACK WORK"), 0);
    // -1 switches the failure off again, so that the statement after it tests the interpreter and
    // not the host's refusal.
    t1->fetch_fails_at = -1;
    EXPECT_EQ(exec("DELETE FROM T2"), 0) << "the next statement runs";
    EXPECT_TRUE(host.row_texts(t2).empty());
}

TEST_F(sql_statements, prepared_insert_with_markers)
{
    sql_stmt_t* s = prepare("INSERT INTO T1 VALUES (?, ?)");
    ASSERT_NE(s, nullptr) << host.errtext();
    ASSERT_EQ(sql_stmt_paramcount(s), 2);
    for (int i = 0; i < 2; i++) {
        // Both markers get new values in each round, and the same prepared statement runs again
        // with 10 and then 11.
        ASSERT_TRUE(setparam(s, 0, "INTEGER", std::to_string(10 + i).c_str()));
        ASSERT_TRUE(setparam(s, 1, "VARCHAR", "'p'"));
        EXPECT_TRUE(sql_stmt_execute(host.cd, host.sys, s)) << host.errtext();
        EXPECT_EQ(sql_stmt_rowcount(s), 1);
    }
    free(s);
    EXPECT_EQ(host.row_texts(t1).back(), "11,'p'");
}

TEST_F(sql_statements, update_searched)
{
    // The rows in after are compared for successful cases only.
    struct ucase {
        const char* sql;
        int error;
        rows_t after;
    } cases[] = {
        {"UPDATE T1 SET A = A * 10 WHERE A > 1", 0, {"1,'a'", "20,'b'", "30,'c'"}},
        {"UPDATE T1 SET B = NULL, A = A + 1 CHECK (A < 3)", 19, {"1,'a'", "2,'b'", "3,'c'"}},
        // The CHECK is resolved whatever the first item: it used to be
        // read unresolved after a first item setting NULL.
        {"UPDATE T1 SET B = NULL CHECK (A < 9)", 0, {"1,NULL", "2,NULL", "3,NULL"}},
        // The host adds the increment; this one stores the payload's value.
        {"UPDATE T1 SET A += 5 WHERE A = 1", 0, {"5,'a'", "2,'b'", "3,'c'"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        std::vector<rs_tval_t*> saved;
        // Each case starts from the same three rows, so deep copies are kept here and put back at
        // the end of the round.
        for (rs_tval_t* r : t1->rows)
            saved.push_back(sql_dmf_tval_copy(&cd, t1->ttype, r));
        EXPECT_EQ(exec(c.sql), c.error) << host.errtext();
        // After a failure only the number of rows is certain. In the second case row 1 passes with
        // A = 2 and row 2 fails with A = 3, so by then row 1 may already have been changed.
        if (c.error == 0)
            EXPECT_EQ(host.row_texts(t1), c.after);
        else
            EXPECT_EQ(host.row_texts(t1).size(), 3u);
        // The rows the case left are freed before the copies take their places in the table.
        for (rs_tval_t* r : t1->rows)
            sql_dmf_tval_free(&cd, t1->ttype, r);
        t1->rows = saved;
    }
}

TEST_F(sql_statements, update_check_with_increments_goes_to_the_table)
{
    // The host refuses the update on its own check. That gives error 22, where a CHECK evaluated
    // by the interpreter gives 19; the code thus shows which side did the checking.
    t1->update_checkfails = true;
    EXPECT_EQ(exec("UPDATE T1 SET A += 1 CHECK (A < 10)"), 22) << host.errtext();
    t1->update_checkfails = false;
    // The refused statement has already raised its warnings, and the count below is for the second
    // run alone.
    host.warnings.clear();
    EXPECT_EQ(exec("UPDATE T1 SET A += 1 CHECK (A < 10)"), 0) << host.errtext();
    EXPECT_EQ(host.last_call(70), "[1,0] [1,0] [0] [2]") << "A < 10 sent as a check on column 0";
    ASSERT_EQ(host.warnings.size(), 2u);
    // Warning 8 is for the '+=' syntax and 9 for the CHECK, in that order.
    EXPECT_EQ(host.warnings[0].first, 8);
    EXPECT_EQ(host.warnings[1].first, 9);
    // A condition sent to the table has to be made of simple conditions joined by AND, so the OR
    // is refused with 56.
    EXPECT_EQ(exec("UPDATE T1 SET A += 1 CHECK (A < 10 OR A > 20)"), 56);
}

TEST_F(sql_statements, delete_searched)
{
    EXPECT_EQ(exec("DELETE FROM T1 WHERE A >= 2"), 0) << host.errtext();
    EXPECT_EQ(host.row_texts(t1), rows_t{"1,'a'"});
}

TEST_F(sql_statements, commit_in_steps)
{
    // The host answers three times that it is not done, so the COMMIT has to call the slot a
    // fourth time to finish.
    host.conts[78] = 3;
    EXPECT_EQ(exec("COMMIT WORK"), 0);
    EXPECT_EQ(host.count_calls(78), 4);
    host.fail_slot(78, 10001, "log full");
    // The SQL error is 39, and the host's own code stays readable beside it.
    EXPECT_EQ(exec("COMMIT WORK"), 39);
    EXPECT_EQ(host.rserrcode(), 10001);
    host.conts[80] = 1;
    EXPECT_EQ(exec("ROLLBACK WORK"), 0);
    EXPECT_EQ(host.count_calls(80), 2);
}

TEST_F(sql_statements, dispatch_and_simple_handlers)
{
    // A statement, the host slot it must end in and the SQL error for a refusal by that slot.
    // CREATE USER and ALTER USER share slot 90 and differ in the error only, 66 against 67.
    struct dcase {
        const char* sql;
        int slot;
        int error;  // when the slot refuses
    } cases[] = {
        {"CREATE SAVEPOINT S1", 79, 41}, {"CREATE SCHEMA AUTHORIZATION S1", 86, 44},
        {"DROP SCHEMA S1", 87, 45},      {"DROP USER U1", 91, 68},
        {"CREATE ROLE R1", 92, 69},      {"DROP ROLE R1", 93, 70},
        {"DROP INDEX I1", 85, 43},       {"DROP TABLE T1", 83, 5},
        {"DROP VIEW V1", 89, 11},        {"CREATE USER U1 IDENTIFIED BY PW", 90, 66},
        {"ALTER USER U1 IDENTIFIED BY PW", 90, 67}, {"SET X", 116, 81},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        // If a statement went to another slot it would not meet this refusal and the expected
        // error would not appear. Being refused also keeps T1 in place after DROP TABLE T1.
        host.fail_slot(c.slot, 10002, "refused");
        EXPECT_EQ(exec(c.sql), c.error);
        EXPECT_EQ(host.rserrcode(), 10002);
        // The refusal is lifted before the next case, so no case can fail through the slot of an
        // earlier one.
        host.clear_failure(c.slot);
    }
}

TEST_F(sql_statements, execdirect_syntax_error_leaves_no_statement)
{
    EXPECT_EQ(sql_sys_execdirect(host.cd, host.sys, tr, "SELECT FROM"), 0);
    EXPECT_EQ(host.errcode(), 1);
    // A text that does not parse must leave nothing linked into the system, as the caller has no
    // statement to free.
    EXPECT_EQ(host.sys->stmts, nullptr);
}

TEST_F(sql_statements, next_statement_runs_after_an_arithmetic_error)
{
    // This row supplies the zero divisor. The second query picks the row with 3 instead and must
    // run normally.
    host.add_row(t1, {"0", "'z'"});
    sql_stmt_t* s = prepare("SELECT 6 / A FROM T1 WHERE A = 0");
    EXPECT_EQ(fetchall(s), rows_t{"error 15"});
    EXPECT_EQ(sql_cursor_fetchnext(host.cd, host.sys, s), nullptr) << "a failed cursor stays failed";
    free(s);
    s = prepare("SELECT 6 / A FROM T1 WHERE A = 3");
    // 6 / 3 gives the number 2, whose text ends in a point.
    EXPECT_EQ(fetchall(s), rows_t{"2."});
    free(s);
}

TEST_F(sql_statements, user_password_copies_are_zeroed)
{
    // The host looks for this text in the blocks that are freed and counts what it finds, so it
    // has to be set before the statements run.
    host.watch_freed = "SECRETPW";
    for (const char* q : {"CREATE USER U1 IDENTIFIED BY SECRETPW", "ALTER USER U1 IDENTIFIED BY SECRETPW"}) {
        SCOPED_TRACE(q);
        // Counted for each statement separately, so a hit is reported under the text that caused
        // it.
        host.watch_hits = 0;
        EXPECT_EQ(exec(q), 0) << host.errtext();
        EXPECT_EQ(host.watch_hits, 0) << "a freed block still held the password";
    }
    // Without this the test would also pass if the password had been lost on the way and never
    // reached the host.
    EXPECT_NE(host.last_call(90).find("SECRETPW"), std::string::npos) << "the host got it";
}

}  // namespace

namespace {

// Positioned UPDATE and DELETE through a named cursor.
class sql_positioned : public sql_statements {
protected:
    // An open cursor named C1 on T1 that selects only column A. The tests move it with next() and
    // then change the row it stands on.
    sql_stmt_t* cur = nullptr;

    void SetUp() override
    {
        // The base part comes first because it creates T1, which the cursor is prepared on.
        sql_statements::SetUp();
        host.add_table("T2", "X INTEGER");
        cur = prepare("SELECT A FROM T1");
        ASSERT_NE(cur, nullptr) << host.errtext();
        ASSERT_TRUE(sql_cursor_setname(host.cd, host.sys, cur, "C1"));
    }
    void TearDown() override
    {
        // The cursor must go before the base TearDown, which expects the system's statement list
        // to be empty.
        free(cur);
        sql_statements::TearDown();
    }
    rs_tval_t* next() { return sql_cursor_fetchnext(host.cd, host.sys, cur); }
};

TEST_F(sql_positioned, update_and_delete)
{
    struct pcase {
        const char* sql;
        // Decides where the cursor stands. With three rows, 0 leaves it before the first and 4
        // takes it past the last; neither is a row, so both give error 53.
        int fetches;  // before the statement
        int error;
        rows_t after;
    } cases[] = {
        // B is not in the cursor's select list, read and set all the same.
        {"UPDATE T1 SET B = 'z' WHERE CURRENT OF C1", 1, 0, {"1,'z'", "2,'b'", "3,'c'"}},
        {"UPDATE T1 SET A = A + 10, B = B WHERE CURRENT OF C1", 2, 0, {"1,'a'", "12,'b'", "3,'c'"}},
        {"DELETE FROM T1 WHERE CURRENT OF C1", 3, 0, {"1,'a'", "2,'b'"}},
        {"UPDATE T1 SET A = 1 WHERE CURRENT OF C1", 0, 53, {"1,'a'", "2,'b'", "3,'c'"}},
        {"DELETE FROM T1 WHERE CURRENT OF C1", 4, 53, {"1,'a'", "2,'b'", "3,'c'"}},
        // Without increments the CHECK is the interpreter's, on the new row.
        {"UPDATE T1 SET A = 50 CHECK (A < 10) WHERE CURRENT OF C1", 1, 19, {"1,'a'", "2,'b'", "3,'c'"}},
        {"UPDATE T1 SET B = NULL CHECK (A < 10) WHERE CURRENT OF C1", 1, 0, {"1,NULL", "2,'b'", "3,'c'"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        std::vector<rs_tval_t*> saved;
        for (rs_tval_t* r : t1->rows)
            saved.push_back(sql_dmf_tval_copy(&cd, t1->ttype, r));
        // Closing puts the cursor back in front of the first row, so the fetches of each case
        // count from there. The statement and its name stay usable.
        sql_cursor_close(host.cd, host.sys, cur);
        for (int i = 0; i < c.fetches; i++)
            (void)next();
        EXPECT_EQ(exec(c.sql), c.error) << host.errtext();
        // Checked after failures too, unlike in the searched UPDATE: one row is concerned, and a
        // refused change must leave it as it was.
        EXPECT_EQ(host.row_texts(t1), c.after);
        // A deleted row can leave a null entry in the table's list, which must not be freed as a
        // row.
        for (rs_tval_t* r : t1->rows)
            if (r != nullptr)
                sql_dmf_tval_free(&cd, t1->ttype, r);
        t1->rows = saved;
        t1->keyrows = 0;
    }
}

TEST_F(sql_positioned, prepare_errors)
{
    // An INSERT statement accepts a cursor name as well, so the name C2 exists and the refusal
    // with 52 comes from the kind of statement.
    sql_stmt_t* ins = prepare("INSERT INTO T2 VALUES (1)");
    ASSERT_TRUE(sql_cursor_setname(host.cd, host.sys, ins, "C2"));
    sql_stmt_t* join = prepare("SELECT T1.A FROM T1, T2");
    ASSERT_TRUE(sql_cursor_setname(host.cd, host.sys, join, "C3"));
    const struct {
        const char* sql;
        int error;
    } cases[] = {
        {"UPDATE T1 SET A = 1 WHERE CURRENT OF NOPE", 52},
        {"DELETE FROM T1 WHERE CURRENT OF C2", 52},  // not a SELECT
        {"UPDATE T1 SET A = 1 WHERE CURRENT OF C3", 64},
        {"UPDATE T1 SET Z = 1 WHERE CURRENT OF C1", 13},
        {"UPDATE T1 SET A += 1 CHECK (A < 10 OR A > 20) WHERE CURRENT OF C1", 0},  // 56 only per row
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        // The statements are prepared and never run, so only errors found while compiling count
        // here. The CHECK with an OR passes for that reason; its error 56 would come at execution.
        sql_stmt_t* s = prepare(c.sql);
        EXPECT_EQ(s != nullptr ? 0 : host.errcode(), c.error) << host.errtext();
        if (s != nullptr)
            free(s);
    }
    // Another transaction does not see the cursor.
    int word = 0;
    // The cursor is open to its own transaction only, so the same text that names C1 correctly is
    // refused here. The result is null and nothing has to be freed.
    EXPECT_EQ(prepare("DELETE FROM T1 WHERE CURRENT OF C1", reinterpret_cast<tb_trans_t*>(&word)), nullptr);
    EXPECT_EQ(host.errcode(), 52);
    free(ins);
    free(join);
}

TEST_F(sql_positioned, increments_send_the_check_to_the_table)
{
    // A positioned statement needs a current row when it runs, so the cursor is moved to row 1
    // first.
    ASSERT_NE(next(), nullptr);
    sql_stmt_t* s = prepare("UPDATE T1 SET A += 5 CHECK (A < 10) WHERE CURRENT OF C1");
    ASSERT_NE(s, nullptr) << host.errtext();
    EXPECT_TRUE(sql_stmt_execute(host.cd, host.sys, s)) << host.errtext();
    EXPECT_EQ(sql_stmt_rowcount(s), 1);
    // The same record as for the searched UPDATE with an increment, so both forms pass the column,
    // the increment and the check to the table alike.
    EXPECT_EQ(host.last_call(70), "[1,0] [1,0] [0] [2]");
    // A second positioned UPDATE of the same row starts from the first's.
    sql_stmt_t* s2 = prepare("UPDATE T1 SET B = 'q' WHERE CURRENT OF C1");
    EXPECT_TRUE(sql_stmt_execute(host.cd, host.sys, s2)) << host.errtext();
    free(s2);
    free(s);
    // Neither update moved the cursor, so the next fetch goes on from row 1 to row 2.
    EXPECT_EQ(text(cur, next()), "2");
}

TEST_F(sql_positioned, coltablename)
{
    host.add_table("T3", "X INTEGER", "S");
    // Three kinds of column: a plain one, an expression, and one of a table that has both a schema
    // and an alias.
    sql_stmt_t* s = prepare("SELECT A, A + 1, Z.X FROM T1, S.T3 Z");
    ASSERT_NE(s, nullptr) << host.errtext();
    EXPECT_EQ(std::string(sql_stmt_coltablename(host.cd, host.sys, s, 0)), "T1");
    // An expression comes from no single table and gives an empty text, as does column 3, which is
    // past the end of the select list. The result is not null in either case.
    EXPECT_EQ(std::string(sql_stmt_coltablename(host.cd, host.sys, s, 1)), "");
    // The alias Z is not reported; the name is that of the table itself with its schema.
    EXPECT_EQ(std::string(sql_stmt_coltablename(host.cd, host.sys, s, 2)), "S.T3");
    EXPECT_EQ(std::string(sql_stmt_coltablename(host.cd, host.sys, s, 3)), "");
    EXPECT_EQ(std::string(sql_stmt_coltablename(host.cd, host.sys, cur, 0)), "T1");
    free(s);
}

}  // namespace

namespace {

// sql_cursor_updaterow and sql_cursor_deleterow on the row a cursor
// stands on.
TEST_F(sql_positioned, cursor_calls_change_the_current_row)
{
    rs_ttype_t* rt = sql_stmt_resulttype(host.cd, host.sys, cur);
    // Builds a changed copy of a result row with column 0 set from a literal. The value is freed
    // right after it is set, so the row must hold its own copy, and the caller frees the row.
    auto rowof = [&](rs_tval_t* from, const char* a) {
        rs_tval_t* r = sql_dmf_tval_copy(&cd, rt, from);
        rs_atype_t* at = sql_dmf_ttype_coltype(&cd, rt, 0);
        rs_aval_t* av = sql_dmf_aval_fromtext(&cd, at, a, nullptr);
        sql_dmf_tval_setaval(&cd, rt, r, 0, av);
        sql_dmf_aval_free(&cd, at, av);
        return r;
    };
    // The cursor is prepared but has not been fetched from, so there is no current row to delete.
    EXPECT_FALSE(sql_cursor_deleterow(host.cd, host.sys, cur)) << "not on a row yet";
    EXPECT_EQ(host.errcode(), 53);
    rs_tval_t* fetched = next();
    ASSERT_NE(fetched, nullptr);
    rs_tval_t* r = rowof(fetched, "7");
    // With both arrays null, every column of the result row is taken as a plain new value.
    EXPECT_TRUE(sql_cursor_updaterow(host.cd, host.sys, cur, r, nullptr, nullptr)) << host.errtext();
    // The pointer got from the fetch shows the new value, so it leads to the cursor's own row and
    // is not a copy.
    EXPECT_EQ(text(cur, fetched), "7") << "the cursor's row follows";
    sql_dmf_tval_free(&cd, rt, r);
    // Still on the row: an increment goes to the table, the cursor's row
    // keeps the value it had.
    r = rowof(fetched, "3");
    // One flag for each result column. The same array is passed twice, as the columns to set and
    // as the columns to increment, so A is both.
    const int set[] = {1};
    EXPECT_TRUE(sql_cursor_updaterow(host.cd, host.sys, cur, r, set, set)) << host.errtext();
    EXPECT_EQ(text(cur, fetched), "7");
    // Compares just the first ten characters, which cover the column and its increment flag.
    EXPECT_EQ(host.last_call(70).substr(0, 10), "[1,0] [1,0");
    sql_dmf_tval_free(&cd, rt, r);
    // A positioned UPDATE after the calls starts from their row.
    EXPECT_EQ(exec("UPDATE T1 SET B = 'q' WHERE CURRENT OF C1"), 0) << host.errtext();
    // The first two characters are the value of A and the comma. Skipping them limits the check to
    // B, because A depends on how the test host stores an increment.
    EXPECT_EQ(host.row_texts(t1)[0].substr(2), "'q'");
    EXPECT_TRUE(sql_cursor_deleterow(host.cd, host.sys, cur)) << host.errtext();
    EXPECT_EQ(host.row_texts(t1), (rows_t{"2,'b'", "3,'c'"}));
    EXPECT_FALSE(sql_cursor_deleterow(host.cd, host.sys, cur)) << "a deleted row is left";
    EXPECT_EQ(host.errcode(), 53);
    // Deleting left the cursor between rows, and fetching on from there reaches row 2 without
    // skipping it.
    EXPECT_EQ(text(cur, next()), "2");

    // A computed column has no table column to go to; a join is not
    // updatable at all.
    host.add_row(host.table("T2"), {"5"});
    for (const char* q : {"SELECT A + 1 FROM T1", "SELECT T1.A FROM T1, T2"}) {
        SCOPED_TRACE(q);
        sql_stmt_t* s = prepare(q);
        ASSERT_NE(s, nullptr) << host.errtext();
        rs_tval_t* f = sql_cursor_fetchnext(host.cd, host.sys, s);
        ASSERT_NE(f, nullptr);
        // The fetched row is handed back unchanged, so the refusal with 64 comes from the query
        // and not from the values.
        EXPECT_FALSE(sql_cursor_updaterow(host.cd, host.sys, s, f, nullptr, nullptr));
        EXPECT_EQ(host.errcode(), 64);
        free(s);
    }
    sql_stmt_t* join = prepare("SELECT T1.A FROM T1, T2");
    ASSERT_NE(sql_cursor_fetchnext(host.cd, host.sys, join), nullptr);
    EXPECT_FALSE(sql_cursor_deleterow(host.cd, host.sys, join));
    EXPECT_EQ(host.errcode(), 64);
    free(join);
    // None of the refused calls has touched the table.
    EXPECT_EQ(host.row_texts(t1), (rows_t{"2,'b'", "3,'c'"}));
}

}  // namespace
namespace {

// A cursor over an OR reads through an OPT unit and a UNION chain: a
// positioned change goes to the JOIN that stands on the row, its table
// row passing the units whole (it used to update nothing).
TEST_F(sql_positioned, changes_through_an_or)
{
    sql_stmt_t* s = prepare("SELECT A FROM T1 WHERE A = 1 OR A = 3");
    ASSERT_NE(s, nullptr) << host.errtext();
    ASSERT_TRUE(sql_cursor_setname(host.cd, host.sys, s, "C9"));
    // Makes sure the query still compiles to the form this test is about; with another root the
    // checks below could pass without going through these units.
    ASSERT_EQ(s->graph->root->type, SQL_UNIT_OPT);
    EXPECT_EQ(text(s, sql_cursor_fetchnext(host.cd, host.sys, s)), "1");
    // B is not in the select list, so the change depends on the full table row that comes up
    // through the units and not only on the result row.
    EXPECT_EQ(exec("UPDATE T1 SET B = 'z' WHERE CURRENT OF C9"), 0) << host.errtext();
    EXPECT_EQ(host.row_texts(t1), (rows_t{"1,'z'", "2,'b'", "3,'c'"}));
    // The second row comes from the other half of the OR, so the change that follows has to find a
    // different JOIN than the first did.
    rs_tval_t* r = sql_cursor_fetchnext(host.cd, host.sys, s);
    EXPECT_EQ(text(s, r), "3");
    rs_ttype_t* rt = sql_stmt_resulttype(host.cd, host.sys, s);
    rs_tval_t* nr = sql_dmf_tval_copy(&cd, rt, r);
    rs_atype_t* at = sql_dmf_ttype_coltype(&cd, rt, 0);
    rs_aval_t* av = sql_dmf_aval_fromtext(&cd, at, "4", nullptr);
    sql_dmf_tval_setaval(&cd, rt, nr, 0, av);
    sql_dmf_aval_free(&cd, at, av);
    // Sets A from 3 to 4, after which the row no longer meets the cursor's condition. It stays the
    // current row all the same.
    EXPECT_TRUE(sql_cursor_updaterow(host.cd, host.sys, s, nr, nullptr, nullptr)) << host.errtext();
    sql_dmf_tval_free(&cd, rt, nr);
    EXPECT_EQ(host.row_texts(t1), (rows_t{"1,'z'", "2,'b'", "4,'c'"}));
    // Deletes the row that was just updated, so the position has to follow the new contents,
    // 4,'c', and not those that were fetched.
    EXPECT_EQ(exec("DELETE FROM T1 WHERE CURRENT OF C9"), 0) << host.errtext();
    EXPECT_EQ(host.row_texts(t1), (rows_t{"1,'z'", "2,'b'"}));
    free(s);
}

}  // namespace

}  // namespace int01mai_test
