// Long values through the SQL interpreter on the real host: a text too long
// to stay in its row is stored as a blob (the row keeps its first bytes and
// a reference), and every read through SQL must see the whole value:
// functions, LIKE, ordering, the printed literal, and the value after the
// row was changed.  The database is made in a scratch folder as the
// command line makes it; statements run as it runs them (a transaction of
// their own each).
#include <gtest/gtest.h>

#include <string>

#include "sql_realhost_fixture.h"

namespace sql_longval_test {

namespace {

// The values need rows of a larger block and a cache that holds them.
class sql_longval : public sql_realhost {
protected:
    int blocksize() const override { return 8192; }
    long cachesize() const override { return 1048576; }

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
// only in their last character, the inner table's value through a join,
// the printed literal, and all of it again after the row was updated; two
// equal values make one group.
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
            // The inner table's value through a join.
            EXPECT_EQ(query("SELECT A.ID, LENGTH(B.L), SUBSTRING(B.L, " + n + ", 1) FROM " + tab + " A, " + tab +
                            " B WHERE A.ID = B.ID ORDER BY A.ID"),
                      (pass == 0 ? rows_t{"1," + n + ",'Z'", "2," + n + ",'Y'"}
                                 : rows_t{"2," + n + ",'Y'", "11," + n + ",'Z'"}));
            EXPECT_EQ(query("SELECT ID FROM " + tab + " WHERE L = '" + z.substr(0, 200) + "'"), (rows_t{}));
            if (pass == 0) {
                ASSERT_EQ(exec("UPDATE " + tab + " SET ID = 11 WHERE ID = 1"), 0) << errtext();
            }
        }
        // A value made from a long one by a function is long again.
        ASSERT_EQ(exec("UPDATE " + tab + " SET L = CONCAT(L, 'Q') WHERE ID = 2"), 0) << errtext();
        EXPECT_EQ(query("SELECT LENGTH(L) FROM " + tab + " WHERE L LIKE '%YQ'"),
                  (rows_t{std::to_string(c.n + 1)}));
        // Two equal values stored apart (each its own blob) make one group.
        ASSERT_EQ(exec("INSERT INTO " + tab + " VALUES (3, '" + z + "')"), 0) << errtext();
        EXPECT_EQ(query("SELECT COUNT(*) FROM " + tab + " GROUP BY L HAVING COUNT(*) > 1"), (rows_t{"2"}));
    }
}

// A positioned change reads the long column its cursor's select list
// leaves out whole, and writes the longer value.
TEST_F(sql_longval, a_positioned_change_reads_an_unselected_long_value_whole)
{
    ASSERT_EQ(exec("CREATE TABLE P (ID INTEGER NOT NULL, L LONG VARCHAR)"), 0) << errtext();
    ASSERT_EQ(exec("INSERT INTO P VALUES (1, '" + value(3000, 'Z') + "')"), 0) << errtext();
    sql_stmt_t* c = sql_stmt_prepare(cd, sys, trans, "SELECT ID FROM P");
    ASSERT_NE(c, nullptr) << errtext();
    ASSERT_TRUE(sql_cursor_setname(cd, sys, c, "C1"));
    ASSERT_NE(sql_cursor_fetchfirst(cd, sys, c), nullptr) << errtext();
    EXPECT_EQ(run("UPDATE P SET L = L || 'Q' WHERE CURRENT OF C1"), 0) << errtext();
    sql_stmt_free(cd, sys, c);
    EXPECT_EQ(run("COMMIT WORK"), 0) << errtext();
    EXPECT_EQ(query("SELECT LENGTH(L), SUBSTRING(L, 2999, 3) FROM P"), (rows_t{"3001,'iZQ'"}));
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

}  // namespace sql_longval_test
