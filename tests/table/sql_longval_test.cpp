// Long values through the SQL interpreter on the real host: a text too long
// to stay in its row is stored as a blob (the row keeps its first bytes and
// a reference), and every read through SQL must see the whole value:
// functions, LIKE, ordering, the printed literal, and the value after the
// row was changed.  The database is made in a scratch folder as the
// command line makes it; statements run as it runs them (a transaction of
// their own each).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "services/ssdebug_scratch.h"
#include "sql/int01dmf.h"
#include "sql/int01mai.h"
#include "sql/int03gra.h"
#include "table/tab0srv.h"
#include "table/tab0tli.h"
#include "types/rs0sysi.h"

namespace {

using rows_t = std::vector<std::string>;

class sql_longval : public ssdebug_scratch {
protected:
    tb_tlicon_t* tcon = nullptr;
    rs_sysi_t* cd = nullptr;
    tb_trans_t* trans = nullptr;
    sql_sys_t* sys = nullptr;

    void SetUp() override
    {
        ssdebug_scratch::SetUp();
        std::ofstream("tavro.ini") << "[IndexFile]\nFileSpec_1 = t.db 2147483647\nBlockSize = 8192\n"
                                      "CacheSize = 1048576\n[Logging]\nFileNameTemplate = t####.log\n";
        ASSERT_EQ(create(), 0) << "the new database";
        tcon = tb_tlicon_connect("", "DBA", "SECRET1");
        ASSERT_NE(tcon, nullptr);
        cd = tb_tlicon_cd(tcon);
        trans = tb_tlicon_trans(tcon);
        sys = tb_srv_createsql(cd);
        ASSERT_NE(sys, nullptr);
    }
    void TearDown() override
    {
        if (sys != nullptr)
            tb_srv_freesql(cd, sys);
        if (tcon != nullptr)
            tb_tlicon_disconnect(tcon);
        ssdebug_scratch::TearDown();
    }

    // The database made in a child without a terminal that answers the
    // creation dialogue on standard input; its exit status.
    static int create()
    {
        std::ofstream("answers") << "y\nDBA\nSECRET1\nSECRET1\n";
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            setsid();
            int fi = open("answers", O_RDONLY);
            int fo = open("create.out", O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fi, 0);
            dup2(fo, 1);
            dup2(fo, 2);
            tb_tlicon_t* t = tb_tlicon_connect("", "DBA", "SECRET1");
            if (t == nullptr)
                _exit(1);
            tb_tlicon_disconnect(t);
            std::fflush(nullptr);
            _exit(0);
        }
        int st = 0;
        waitpid(pid, &st, 0);
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128;
    }

    std::string errtext() const
    {
        return std::to_string(sys->errcode) + " " + (sys->errtext != nullptr ? sys->errtext : "") + " [" +
               std::to_string(sys->rserrcode) + " " + (sys->rserrtext != nullptr ? sys->rserrtext : "") + "]";
    }
    int run(const std::string& sql) { return sql_sys_execdirect(cd, sys, trans, sql.c_str()) ? 0 : sys->errcode; }
    // A statement in a transaction of its own: 0 or its error code.
    int exec(const std::string& sql)
    {
        int rc = run(sql);
        if (rc != 0) {
            EXPECT_EQ(run("ROLLBACK WORK"), 0);
            return rc;
        }
        return run("COMMIT WORK");
    }
    // The rows of a query as "v1,v2" (SQL literals), then "error N" when a
    // fetch failed.
    rows_t query(const std::string& sql)
    {
        rows_t out;
        sql_stmt_t* s = sql_stmt_prepare(cd, sys, trans, sql.c_str());
        if (s == nullptr) {
            out.push_back("error " + std::to_string(sys->errcode));
            EXPECT_EQ(run("ROLLBACK WORK"), 0);
            return out;
        }
        rs_ttype_t* tt = sql_stmt_resulttype(cd, sys, s);
        const sql_dmf_t* d = sys->dmf;
        for (rs_tval_t* r = sql_cursor_fetchnext(cd, sys, s); r != nullptr; r = sql_cursor_fetchnext(cd, sys, s)) {
            std::string line;
            for (int c = 0; c < d->ttype_ncols(cd, tt); c++) {
                rs_atype_t* at = d->ttype_coltype(cd, tt, c);
                char* v = d->aval_totext(cd, at, d->tval_aval(cd, tt, r, c));
                line += (c > 0 ? "," : "") + std::string(v != nullptr ? v : "?");
                d->mem_free(cd, v);
            }
            out.push_back(line);
        }
        bool failed = sql_stmt_failed(s) != 0;
        if (failed)
            out.push_back("error " + std::to_string(sys->errcode));
        sql_stmt_free(cd, sys, s);
        EXPECT_EQ(run(failed ? "ROLLBACK WORK" : "COMMIT WORK"), 0) << errtext();
        return out;
    }

    // n characters: a repeating text whose last character is last.
    static std::string value(std::size_t n, char last)
    {
        std::string v;
        v.reserve(n);
        for (std::size_t i = 0; i + 1 < n; i++)
            v.push_back(static_cast<char>('a' + i % 23));
        v.push_back(last);
        return v;
    }
};

struct longcase {
    const char* coltype;
    std::size_t n;
};

// Values of 2.6 KB and up (the rows keep 255 bytes and the reference) read
// back whole: length, the end of the text, LIKE on a column the query
// fetches and on one it does not, ordering between two values that differ
// only in their last character, the printed literal, and all of it again
// after the row was updated.
TEST_F(sql_longval, long_values_reach_sql_whole)
{
    const longcase cases[] = {
        {"LONG VARCHAR", 2700},  {"VARCHAR(5000)", 2700},  {"VARCHAR(5000)", 4000},
        {"LONG VARCHAR", 8192},  {"VARCHAR(9000)", 8192},  {"LONG VARCHAR", 102400},
    };
    int t = 0;
    for (const longcase& c : cases) {
        SCOPED_TRACE(std::string(c.coltype) + " of " + std::to_string(c.n));
        std::string tab = "L" + std::to_string(t++);
        std::string z = value(c.n, 'Z');
        std::string y = value(c.n, 'Y');
        ASSERT_EQ(exec("CREATE TABLE " + tab + " (ID INTEGER NOT NULL, L " + c.coltype + ")"), 0) << errtext();
        ASSERT_EQ(exec("INSERT INTO " + tab + " VALUES (1, '" + z + "')"), 0) << errtext();
        ASSERT_EQ(exec("INSERT INTO " + tab + " VALUES (2, '" + y + "')"), 0) << errtext();
        std::string n = std::to_string(c.n);
        for (int pass = 0; pass < 2; pass++) {
            std::string one = pass == 0 ? "1" : "11";
            EXPECT_EQ(query("SELECT ID, LENGTH(L) FROM " + tab + " ORDER BY ID DESC"),
                      (pass == 0 ? rows_t{"2," + n, "1," + n} : rows_t{"11," + n, "2," + n}));
            EXPECT_EQ(query("SELECT ID FROM " + tab + " WHERE L LIKE '%Z'"), (rows_t{one}));
            EXPECT_EQ(query("SELECT ID, L FROM " + tab + " WHERE L LIKE '%Y'"), (rows_t{"2,'" + y + "'"}));
            EXPECT_EQ(query("SELECT COUNT(*) FROM " + tab + " WHERE L LIKE 'abc%Y'"), (rows_t{"1"}));
            EXPECT_EQ(query("SELECT SUBSTRING(L, " + std::to_string(c.n - 2) + ", 3) FROM " + tab + " WHERE ID = 2"),
                      (rows_t{"'" + y.substr(c.n - 3) + "'"}));
            EXPECT_EQ(query("SELECT ID FROM " + tab + " ORDER BY L"), (rows_t{"2", one}));
            EXPECT_EQ(query("SELECT ID FROM " + tab + " WHERE L = '" + z.substr(0, 200) + "'"), (rows_t{}));
            if (pass == 0) {
                ASSERT_EQ(exec("UPDATE " + tab + " SET ID = 11 WHERE ID = 1"), 0) << errtext();
            }
        }
        // A value made from a long one by a function is long again.
        ASSERT_EQ(exec("UPDATE " + tab + " SET L = CONCAT(L, 'Q') WHERE ID = 2"), 0) << errtext();
        EXPECT_EQ(query("SELECT LENGTH(L) FROM " + tab + " WHERE L LIKE '%YQ'"),
                  (rows_t{std::to_string(c.n + 1)}));
    }
}

// Ten megabytes in one value, made in the test.
TEST_F(sql_longval, ten_megabytes)
{
    const std::size_t n = 10u << 20;
    ASSERT_EQ(exec("CREATE TABLE BIG (ID INTEGER NOT NULL, L LONG VARCHAR)"), 0) << errtext();
    std::string z = value(n, 'Z');
    ASSERT_EQ(exec("INSERT INTO BIG VALUES (1, '" + z + "')"), 0) << errtext();
    EXPECT_EQ(query("SELECT ID, LENGTH(L) FROM BIG WHERE L LIKE '%Z'"), (rows_t{"1," + std::to_string(n)}));
    EXPECT_EQ(query("SELECT SUBSTRING(L, " + std::to_string(n - 2) + ", 3) FROM BIG"),
              (rows_t{"'" + z.substr(n - 3) + "'"}));
    rows_t whole = query("SELECT L FROM BIG");
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_TRUE(whole[0] == "'" + z + "'") << "the printed value has " << whole[0].size() << " bytes";
}

}  // namespace
