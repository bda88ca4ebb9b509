// sql_realhost_leafcount: COUNT(*) through the real host counts the same
// rows whether a step may count a whole storage-tree leaf or every row is
// stepped over alone (dbe_search_setleafcount off): over empty and one-row
// tables, merged tables of many leaves, rows deleted and inserted by the
// counting transaction and by another one, committed or not, rows still in
// the Tamsel tree, tables that share their first and last leaves with the
// tables beside them in the tree (the range begins and ends inside a leaf),
// counts with constraints (never counted by leaves), a reader whose window
// began before later commits, and after merges.
#include <gtest/gtest.h>

#include <string>

#include "engine/dbe0db.h"
#include "engine/dbe4srch.h"
#include "sql_realhost_fixture.h"
#include "table/tab0relc.h"
#include "table/tab0relh.h"

namespace sql_realhost_leafcount_test {

namespace {

// H: ID = 2 * i (the odd ids free for rows between), V = i, a wide P, for
// i in 0 to 1999, merged into the storage tree; G, created after it, puts
// its rows right after H's in the same tree.
class sql_realhost_leafcount : public sql_realhost {
protected:
    dbe_db_t* db = nullptr;

    void SetUp() override
    {
        sql_realhost::SetUp();
        db = rs_sysi_db(cd);
        ASSERT_NO_FATAL_FAILURE(make_dh(2));
        ASSERT_EQ(exec("CREATE TABLE G (ID INTEGER NOT NULL PRIMARY KEY)"), 0) << errtext();
        ASSERT_EQ(exec("INSERT INTO G SELECT N FROM D"), 0) << errtext();
        ASSERT_EQ(exec("CREATE TABLE E (ID INTEGER NOT NULL PRIMARY KEY)"), 0) << errtext();
        ASSERT_EQ(exec("CREATE TABLE O (ID INTEGER NOT NULL PRIMARY KEY)"), 0) << errtext();
        ASSERT_EQ(exec("INSERT INTO O VALUES (7)"), 0) << errtext();
        merge();
    }
    void TearDown() override
    {
        dbe_search_setleafcount(true);
        sql_realhost::TearDown();
    }
    void merge() { ASSERT_EQ(dbe_db_mergetoend(cd, db), 0); }

    // The query's one value in the connection's open transaction, which
    // stays open; -1 when there is none, -2 - code after an error.
    static long value(rs_sysi_t* c, sql_sys_t* s, tb_trans_t* tr, const std::string& sql)
    {
        sql_stmt_t* st = sql_stmt_prepare(c, s, tr, sql.c_str());
        if (st == nullptr)
            return -2 - s->errcode;
        long v = -1;
        if (rs_tval_t* r = sql_cursor_fetchnext(c, s, st); r != nullptr) {
            rs_ttype_t* tt = sql_stmt_resulttype(c, s, st);
            char* t = s->dmf->aval_totext(c, s->dmf->ttype_coltype(c, tt, 0), s->dmf->tval_aval(c, tt, r, 0));
            v = std::stol(t);
            s->dmf->mem_free(c, t);
        } else if (sql_stmt_failed(st)) {
            v = -2 - s->errcode;
        }
        sql_stmt_free(c, s, st);
        return v;
    }
    // The count both ways in that transaction, each the wanted one; the
    // leaf steps the first way took.
    static long both(rs_sysi_t* c, sql_sys_t* s, tb_trans_t* tr, const std::string& sql, long want)
    {
        SCOPED_TRACE(sql);
        long before = dbe_search_getleafcountsteps();
        dbe_search_setleafcount(true);
        EXPECT_EQ(value(c, s, tr, sql), want) << "counting by leaves";
        long steps = dbe_search_getleafcountsteps() - before;
        dbe_search_setleafcount(false);
        EXPECT_EQ(value(c, s, tr, sql), want) << "counting by rows";
        EXPECT_EQ(dbe_search_getleafcountsteps() - before, steps) << "the switch forces the plain path";
        dbe_search_setleafcount(true);
        return steps;
    }
    long both(const std::string& sql, long want) { return both(cd, sys, trans, sql, want); }
    // A change as a statement of the connection's open transaction, the
    // statement committed and the transaction left open: 0 or its code.
    static int change(rs_sysi_t* c, sql_sys_t* s, tb_trans_t* tr, const std::string& sql)
    {
        su_err_t* err = nullptr;
        EXPECT_NE(tb_trans_beginifneeded(c, tr, &err), TB_TRANS_REFUSED);
        su_err_done(err);
        err = nullptr;
        tb_trans_stmtbegin(c, tr);
        int rc = sql_sys_execdirect(c, s, tr, sql.c_str()) ? 0 : s->errcode;
        int done = 0;
        while (!done) {
            int ok = rc == 0 ? tb_trans_stmtcommit(c, tr, &done, &err) : tb_trans_stmtrollback(c, tr, &done, &err);
            if (!ok && rc == 0)
                rc = -1;
        }
        su_err_done(err);
        return rc;
    }
    int change(const std::string& sql) { return change(cd, sys, trans, sql); }
    static int change(other& o, const std::string& sql) { return change(o.cd, o.sys, tb_tlicon_trans(o.tcon), sql); }
    // COUNT(*) of H by the table level's step-wise count, a merge forced
    // whenever none runs and advanced a step between the count's calls.
    long count_amid_merges(int* p_merges)
    {
        su_err_t* err = nullptr;
        tb_relh_t* h = tb_relh_create(cd, "H", "DBA", nullptr, TB_RELH_DIRECT, nullptr, nullptr, &err);
        EXPECT_NE(h, nullptr);
        su_err_done(err);
        err = nullptr;
        if (h == nullptr)
            return -2;
        tb_relcur_t* c = tb_relcur_create(cd, trans, h, TB_RELCUR_READ);
        EXPECT_EQ(tb_relcur_open(cd, c, &err), 1);
        su_err_done(err);
        tb_relcur_search(cd, c);
        long n = -1;
        for (int call = 0; call < 10000; call++) {
            if (dbe_db_forcemerge(cd, db))
                ++*p_merges;
            (void)dbe_db_mergeadvance(db, 1);
            int done = 0;
            long r = tb_relcur_count(cd, c, &done);
            if (done) {
                n = r;
                break;
            }
        }
        tb_relcur_free(cd, c);
        tb_relh_free(cd, h);
        return n;
    }
    static int end(other& o, bool commit)
    {
        return sql_sys_execdirect(o.cd, o.sys, tb_tlicon_trans(o.tcon), commit ? "COMMIT WORK" : "ROLLBACK WORK")
                   ? 0
                   : o.sys->errcode;
    }
};

TEST_F(sql_realhost_leafcount, empty_one_row_and_merged_tables)
{
    EXPECT_EQ(both("SELECT COUNT(*) FROM E", 0), 0);
    both("SELECT COUNT(*) FROM O", 1);
    both("SELECT COUNT(*) FROM G", 10);
    EXPECT_GT(both("SELECT COUNT(*) FROM H", 2000), 10) << "the merged leaves are counted whole";
    // Constraints (a range and its key constraints) take the plain steps,
    // through either key.
    both("SELECT COUNT(*) FROM H WHERE ID >= 777 AND ID < 1501", 362);
    both("SELECT COUNT(*) FROM H WHERE ID > 3000", 499);
    both("SELECT COUNT(*) FROM H WHERE V >= 5", 1995);
    both("SELECT COUNT(*) FROM H WHERE V < 1000 AND V >= 0", 1000);
    EXPECT_EQ(run("COMMIT WORK"), 0) << errtext();
}

TEST_F(sql_realhost_leafcount, changes_of_the_counting_transaction_and_of_another)
{
    ASSERT_EQ(exec("CREATE USER U2 IDENTIFIED BY SECRET22"), 0) << errtext();
    ASSERT_EQ(exec("GRANT SELECT, INSERT, DELETE ON H TO U2"), 0) << errtext();
    other u("U2", "SECRET22");
    ASSERT_NE(u.tcon, nullptr);
    const std::string ucount = "SELECT COUNT(*) FROM DBA.H";
    // The other transaction reads first, so that its window is older than
    // the commits below.
    EXPECT_GT(both(u.cd, u.sys, tb_tlicon_trans(u.tcon), ucount, 2000), 0);

    // Uncommitted: the counting transaction deletes 100 rows and inserts
    // 50 between stored rows and 10 past them.
    ASSERT_EQ(change("DELETE FROM H WHERE ID >= 200 AND ID < 400"), 0) << errtext();
    ASSERT_EQ(change("INSERT INTO H SELECT 2 * (A.N * 10 + B.N) + 1001, 0, 'between' FROM D A, D B WHERE A.N < 5"),
              0)
        << errtext();
    ASSERT_EQ(change("INSERT INTO H SELECT 10000 + N, 0, 'past' FROM D"), 0) << errtext();
    both("SELECT COUNT(*) FROM H", 1960);
    both("SELECT COUNT(*) FROM H WHERE ID >= 100", 1910);
    both(u.cd, u.sys, tb_tlicon_trans(u.tcon), ucount, 2000);

    // Uncommitted in the other one too: it deletes and inserts elsewhere.
    ASSERT_EQ(change(u, "DELETE FROM DBA.H WHERE ID >= 3000 AND ID < 3100"), 0) << u.sys->errcode;
    ASSERT_EQ(change(u, "INSERT INTO DBA.H VALUES (3001, 1, 'other')"), 0) << u.sys->errcode;
    both("SELECT COUNT(*) FROM H", 1960);
    both(u.cd, u.sys, tb_tlicon_trans(u.tcon), ucount, 1951);

    // The counting transaction commits and the merge runs: the other one
    // still counts by its older window.
    EXPECT_EQ(run("COMMIT WORK"), 0) << errtext();
    merge();
    both("SELECT COUNT(*) FROM H", 1960);
    both(u.cd, u.sys, tb_tlicon_trans(u.tcon), ucount, 1951);
    EXPECT_EQ(end(u, true), 0);
    both("SELECT COUNT(*) FROM H", 1960);
    EXPECT_EQ(run("COMMIT WORK"), 0) << errtext();
    both("SELECT COUNT(*) FROM H", 1911);
    both(u.cd, u.sys, tb_tlicon_trans(u.tcon), ucount, 1911);
    EXPECT_EQ(end(u, false), 0);
    EXPECT_EQ(run("COMMIT WORK"), 0) << errtext();

    // Committed deletes (50 rows; the other 50 of the range went above)
    // before and after the merge that removes them.
    ASSERT_EQ(exec("DELETE FROM H WHERE V >= 1500 AND V < 1600"), 0) << errtext();
    both("SELECT COUNT(*) FROM H", 1861);
    both("SELECT COUNT(*) FROM H WHERE V >= 1000", 900);
    merge();
    EXPECT_GT(both("SELECT COUNT(*) FROM H", 1861), 10);
    both("SELECT COUNT(*) FROM H WHERE V >= 1000", 900);
    EXPECT_EQ(run("COMMIT WORK"), 0) << errtext();
}

// Merges move key values between the trees and purge leaves while a count
// is between its calls: each way counts every row once.
TEST_F(sql_realhost_leafcount, counts_while_a_merge_runs)
{
    int merges = 0;
    for (int round = 0; round < 4; round++) {
        SCOPED_TRACE(round);
        // Fresh changes in the Tamsel tree for the merges to move: rows
        // deleted, rows put back between and after the stored ones.
        const long lo = 400 * round;
        ASSERT_EQ(exec("DELETE FROM H WHERE ID >= " + std::to_string(lo) + " AND ID < " + std::to_string(lo + 100)),
                  0)
            << errtext();
        ASSERT_EQ(exec("INSERT INTO H SELECT " + std::to_string(lo + 1) + " + 2 * (A.N * 10 + B.N), 0, 'back' "
                       "FROM D A, D B WHERE A.N < 5"),
                  0)
            << errtext();
        for (bool on : {true, false}) {
            dbe_search_setleafcount(on);
            EXPECT_EQ(count_amid_merges(&merges), 2000) << (on ? "by leaves" : "by rows");
            EXPECT_EQ(run("COMMIT WORK"), 0) << errtext();
        }
        dbe_search_setleafcount(true);
    }
    EXPECT_GE(merges, 1);
    merge();
    EXPECT_GT(both("SELECT COUNT(*) FROM H", 2000), 10);
    EXPECT_EQ(run("COMMIT WORK"), 0) << errtext();
}

}  // namespace

}  // namespace sql_realhost_leafcount_test
