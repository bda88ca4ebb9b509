// COUNT(*) alone over a block (its group input list is empty) has its
// tables read only the columns their condition and subqueries need
// (sys->projectnone), where the plain path reads every column.  Each query
// runs both ways through the real host and must give the same answer:
// conditions over several columns, NULLs, long values kept as blobs, LIKE
// on them, a join, outer references of a subquery, a view (flattened and
// grouped), HAVING, UNION, INSERT ... SELECT; and the projection must
// really be narrower where nothing else reads the rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql/int01dmf.h"
#include "sql_realhost_fixture.h"

namespace sql_realhost_project_test {

namespace {

// The column lists the TABLE units gave their cursors (host slot 57).
std::vector<std::vector<int>> g_projections;
void (*g_relcur_project)(rs_sysi_t*, tb_relcur_t*, const int*) = nullptr;

void recording_project(rs_sysi_t* host, tb_relcur_t* cur, const int* cols)
{
    std::vector<int> list;
    for (const int* p = cols; p != nullptr && *p != -1; p++)
        list.push_back(*p);
    g_projections.push_back(list);
    g_relcur_project(host, cur, cols);
}

class sql_realhost_project : public sql_realhost {
protected:
    sql_dmf_t recording{};

    void SetUp() override
    {
        sql_realhost::SetUp();
        if (HasFatalFailure())
            return;
        recording = *sys->dmf;
        g_relcur_project = recording.relcur_project;
        recording.relcur_project = recording_project;
        sys->dmf = &recording;
    }

    void tables()
    {
        const char* const ddl[] = {
            "CREATE TABLE T (K INTEGER NOT NULL PRIMARY KEY, I INTEGER, N NUMERIC(8,2), C VARCHAR(10), "
            "L VARCHAR(4000), D DATE)",
            "CREATE TABLE U (UK INTEGER NOT NULL PRIMARY KEY, UI INTEGER, UC VARCHAR(10))",
            "CREATE VIEW VT (K, I, C) AS SELECT K, I, C FROM T WHERE N > 1",
            "CREATE VIEW VG (I, CNT) AS SELECT I, COUNT(*) FROM T GROUP BY I",
            "CREATE TABLE W (K INTEGER NOT NULL PRIMARY KEY, CNT INTEGER)",
        };
        for (const char* t : ddl)
            ASSERT_EQ(exec(t), 0) << t << ": " << errtext();
        const char* const ns[] = {"1.50", "NULL", "7.00", "-2.25", "3.00"};
        const char* const cs[] = {"'ab'", "'b'", "NULL", "'abc'", "''", "'x'"};
        for (int k = 0; k < 60; k++) {
            std::string i = k % 7 == 3 ? "NULL" : std::to_string(k % 9);
            // Every fourth row holds a long value, stored beside the row.
            std::string l = k % 4 == 0 ? "'" + std::string(3000, static_cast<char>('a' + k % 3)) + "'"
                            : k % 4 == 1 ? "NULL"
                                         : "'s" + std::to_string(k) + "'";
            std::string sql = "INSERT INTO T VALUES (" + std::to_string(k) + ", " + i + ", " + ns[k % 5] + ", " +
                              cs[k % 6] + ", " + l + ", " + (k % 3 == 0 ? "NULL" : "'2026-12-0" +
                                                                                      std::to_string(k % 9 + 1) + "'") +
                              ")";
            ASSERT_EQ(exec(sql), 0) << sql << ": " << errtext();
        }
        for (int k = 0; k < 15; k++)
            ASSERT_EQ(exec("INSERT INTO U VALUES (" + std::to_string(k) + ", " +
                           (k % 4 == 2 ? "NULL" : std::to_string(k % 6)) + ", 'u" + std::to_string(k % 3) + "')"),
                      0)
                << errtext();
    }
};

TEST_F(sql_realhost_project, count_alone_reads_only_the_needed_columns_and_answers_the_same)
{
    tables();
    if (HasFatalFailure())
        return;
    const char* const queries[] = {
        "SELECT COUNT(*) FROM T",
        "SELECT COUNT(*) FROM T WHERE I + 0 = 4",
        "SELECT COUNT(*) FROM T WHERE I > 2 AND N < 5 OR C = 'ab'",
        "SELECT COUNT(*) FROM T WHERE I IS NULL OR N IS NULL",
        "SELECT COUNT(*) FROM T WHERE L LIKE 'aa%'",
        "SELECT COUNT(*) FROM T WHERE L LIKE '%b' OR L = 's6'",
        "SELECT COUNT(*) FROM T WHERE D > '2026-12-04' AND I + N > 3",
        "SELECT COUNT(*) FROM T, U WHERE T.I = U.UI AND U.UC <> 'u1'",
        "SELECT COUNT(*) FROM T WHERE EXISTS (SELECT * FROM U WHERE U.UI = T.I AND U.UC = T.C)",
        "SELECT COUNT(*) FROM T WHERE I IN (SELECT UI FROM U WHERE UK > 3)",
        "SELECT K FROM T WHERE (SELECT COUNT(*) FROM U WHERE U.UI = T.I) > 1 ORDER BY K",
        "SELECT K, (SELECT COUNT(*) FROM U WHERE U.UI + 0 < T.I) FROM T ORDER BY K",
        "SELECT COUNT(*) FROM VT WHERE I < 5",
        "SELECT COUNT(*) FROM VG WHERE CNT > 5",
        "SELECT COUNT(*) FROM T WHERE I < 5 HAVING COUNT(*) > 3",
        "SELECT COUNT(*), COUNT(*) + 1 FROM T WHERE C LIKE 'a%'",
        "SELECT COUNT(*) FROM T WHERE ROWNUM < 10",
        "SELECT COUNT(*) FROM T WHERE I = 99",
        "SELECT COUNT(*) FROM T WHERE I > 1 UNION ALL SELECT COUNT(*) FROM U WHERE UI + 0 > 1",
    };
    for (const char* q : queries) {
        SCOPED_TRACE(q);
        sys->projectnone = 0;
        rows_t want = query(q);
        sys->projectnone = 1;
        rows_t got = query(q);
        EXPECT_EQ(got, want);
        EXPECT_EQ(want.size() > 0 && want[0].rfind("error", 0) == 0, false) << want[0];
    }
    // Into a table: the same counts stored.
    for (int mode = 0; mode < 2; mode++) {
        sys->projectnone = mode;
        std::string k = std::to_string(mode * 10);
        EXPECT_EQ(exec("INSERT INTO W SELECT " + k + ", COUNT(*) FROM T WHERE N + 0 > 1"), 0) << errtext();
        EXPECT_EQ(exec("INSERT INTO W SELECT " + k + " + 1, COUNT(*) FROM T WHERE L LIKE 'b%'"), 0) << errtext();
    }
    rows_t stored = query("SELECT K, CNT FROM W ORDER BY K");
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored[2].substr(stored[2].find(',')), stored[0].substr(stored[0].find(',')));
    EXPECT_EQ(stored[3].substr(stored[3].find(',')), stored[1].substr(stored[1].find(',')));
    sys->projectnone = 1;
}

// Where only COUNT(*) reads the rows, the cursor is asked for the
// condition's columns alone; the plain path asks for all six.
TEST_F(sql_realhost_project, the_cursor_is_asked_for_the_condition_columns_alone)
{
    tables();
    if (HasFatalFailure())
        return;
    struct {
        const char* sql;
        std::vector<int> cols;
    } const cases[] = {
        {"SELECT COUNT(*) FROM T WHERE I + 0 = 4", {1}},
        {"SELECT COUNT(*) FROM T WHERE D > '2026-12-04' AND N < 5", {2, 5}},
        {"SELECT COUNT(*) FROM T WHERE L LIKE 'aa%'", {4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        sys->projectnone = 0;
        g_projections.clear();
        (void)query(c.sql);
        ASSERT_EQ(g_projections.size(), 1u);
        EXPECT_EQ(g_projections[0].size(), 6u);
        sys->projectnone = 1;
        g_projections.clear();
        (void)query(c.sql);
        ASSERT_EQ(g_projections.size(), 1u);
        EXPECT_EQ(g_projections[0], c.cols);
    }
}

}  // namespace

}  // namespace sql_realhost_project_test
