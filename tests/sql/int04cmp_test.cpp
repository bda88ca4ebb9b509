// Tests of row comparison and binary search (int04cmp): where NULL sorts in
// each NULL mode, the deciding position, and the search's insertion point
// and difference position at both ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "sql/int02lex.h"
#include "sql/int04cmp.h"
#include "sql_testhost.h"

namespace int04cmp_test {

namespace {

class sql_rowcmp : public ::testing::Test {
protected:
    sql_testhost host;
    sql_ctx_t cd = host.ctx();
    sql_testhost_table* t = host.add_table("R", "A INTEGER, B INTEGER");

    // Row i of the table after adding it.
    rs_tval_t* row(const std::string& a, const std::string& b)
    {
        host.add_row(t, {a, b});
        return t->rows.back();
    }
    int cmp(sql_orderitem_t** order, rs_tval_t* r1, rs_tval_t* r2, int ncols, int mode, int* pos = nullptr)
    {
        return sql_row_cmp(&cd, order, t->ttype, t->ttype, r1, r2, ncols, pos, mode);
    }
};

TEST_F(sql_rowcmp, NullModesPlaceNullAsTheTableSays)
{
    rs_tval_t* nullrow = row("NULL", "5");
    rs_tval_t* valrow = row("1", "5");
    sql_orderitem_t asc{nullptr, 0, 0};
    sql_orderitem_t desc{nullptr, 0, 1};
    // -1: the row with NULL in A sorts first, 1: last.
    struct {
        int mode;
        int ascitem;
        int descitem;
        int plaincol;
    } cases[] = {
        {0, -1, 1, -1},
        {1, 1, -1, 1},
        {2, -1, -1, -1},
        {3, 1, 1, 1},
    };
    for (const auto& c : cases) {
        sql_orderitem_t* byasc[] = {&asc, nullptr};
        sql_orderitem_t* bydesc[] = {&desc, nullptr};
        EXPECT_EQ(cmp(byasc, nullrow, valrow, 0, c.mode), c.ascitem) << "mode " << c.mode;
        EXPECT_EQ(cmp(byasc, valrow, nullrow, 0, c.mode), -c.ascitem) << "mode " << c.mode;
        EXPECT_EQ(cmp(bydesc, nullrow, valrow, 0, c.mode), c.descitem) << "mode " << c.mode;
        EXPECT_EQ(cmp(bydesc, valrow, nullrow, 0, c.mode), -c.descitem) << "mode " << c.mode;
        EXPECT_EQ(cmp(nullptr, nullrow, valrow, 2, c.mode), c.plaincol) << "mode " << c.mode;
        EXPECT_EQ(cmp(nullptr, valrow, nullrow, 2, c.mode), -c.plaincol) << "mode " << c.mode;
        EXPECT_EQ(cmp(byasc, nullrow, nullrow, 2, c.mode), 0) << "two NULLs are equal";
    }
}

TEST_F(sql_rowcmp, OrderItemsDecideFirstAndReportTheirPosition)
{
    rs_tval_t* r12 = row("1", "2");
    rs_tval_t* r13 = row("1", "3");
    rs_tval_t* r22 = row("2", "2");
    sql_orderitem_t bdesc{nullptr, 1, 1};
    sql_orderitem_t* order[] = {&bdesc, nullptr};
    int pos = -1;
    EXPECT_EQ(cmp(order, r12, r13, 2, 0, &pos), 1) << "descending item negates";
    EXPECT_EQ(pos, 0);
    pos = -1;
    EXPECT_EQ(cmp(order, r12, r22, 2, 0, &pos), -1) << "equal on B, then column A";
    EXPECT_EQ(pos, 1) << "one item plus column 0";
    pos = -1;
    EXPECT_EQ(cmp(order, r12, r22, 0, 0, &pos), 0) << "with no columns only the items decide";
    EXPECT_EQ(pos, -1) << "equal rows leave the position";
    EXPECT_EQ(cmp(nullptr, r12, r13, 2, 0, &pos), -1);
    EXPECT_EQ(pos, 1);
}

TEST_F(sql_rowcmp, RowEquality)
{
    rs_tval_t* a = row("1", "NULL");
    rs_tval_t* b = row("1", "NULL");
    rs_tval_t* c = row("1", "2");
    EXPECT_EQ(sql_row_equal(&cd, t->ttype, nullptr, nullptr), 1);
    EXPECT_EQ(sql_row_equal(&cd, t->ttype, nullptr, a), 0);
    EXPECT_EQ(sql_row_equal(&cd, t->ttype, a, nullptr), 0);
    EXPECT_EQ(sql_row_equal(&cd, t->ttype, a, b), 1);
    EXPECT_EQ(sql_row_equal(&cd, t->ttype, a, c), 0);
}

TEST_F(sql_rowcmp, BinarySearchFindsOrGivesTheInsertionPoint)
{
    std::vector<rs_tval_t*> rows = {row("NULL", "0"), row("1", "10"), row("2", "20"), row("3", "30")};
    unsigned n = static_cast<unsigned>(rows.size());
    struct {
        const char* a;
        const char* b;
        int found;
        unsigned pos;
        int diffpos;  // -7: left as it was
    } cases[] = {
        {"NULL", "0", 1, 0, -7},
        {"2", "20", 1, 2, -7},
        {"2", "25", 0, 3, -7},  // inside: no difference position
        {"NULL", "-1", 0, 0, 1},  // before the first row, decided by B
        {"3", "40", 0, 4, 1},   // past the end: B decided against the last row
        {"4", "0", 0, 4, 0},    // past the end: A decided
    };
    for (const auto& c : cases) {
        rs_tval_t* key = row(c.a, c.b);
        unsigned pos = 99;
        int diffpos = -7;
        EXPECT_EQ(sql_row_bsearch(&cd, nullptr, t->ttype, key, n, t->ttype, rows.data(), 2, &pos, &diffpos, 0),
                  c.found)
            << c.a << "," << c.b;
        EXPECT_EQ(pos, c.pos) << c.a << "," << c.b;
        EXPECT_EQ(diffpos, c.diffpos) << c.a << "," << c.b;
    }
}

TEST_F(sql_rowcmp, BinarySearchInAnEmptyArray)
{
    rs_tval_t* key = row("1", "1");
    unsigned pos = 99;
    int diffpos = -7;
    EXPECT_EQ(sql_row_bsearch(&cd, nullptr, t->ttype, key, 0, t->ttype, nullptr, 2, &pos, &diffpos, 0), 0);
    EXPECT_EQ(pos, 0u);
    EXPECT_EQ(diffpos, 0);
}

TEST_F(sql_rowcmp, BinarySearchWithOrderItemsAndNullsLast)
{
    // Sorted by B descending with NULL last (mode 3).
    std::vector<rs_tval_t*> rows = {row("0", "30"), row("0", "20"), row("0", "NULL")};
    sql_orderitem_t bdesc{nullptr, 1, 1};
    sql_orderitem_t* order[] = {&bdesc, nullptr};
    unsigned pos = 99;
    int diffpos = -7;
    EXPECT_EQ(sql_row_bsearch(&cd, order, t->ttype, row("0", "NULL"), 3, t->ttype, rows.data(), 0, &pos,
                              &diffpos, 3),
              1);
    EXPECT_EQ(pos, 2u);
    EXPECT_EQ(sql_row_bsearch(&cd, order, t->ttype, row("0", "25"), 3, t->ttype, rows.data(), 0, &pos,
                              &diffpos, 3),
              0);
    EXPECT_EQ(pos, 1u);
    EXPECT_EQ(sql_row_bsearch(&cd, order, t->ttype, row("0", "40"), 3, t->ttype, rows.data(), 0, &pos,
                              &diffpos, 3),
              0);
    EXPECT_EQ(pos, 0u);
    EXPECT_EQ(diffpos, 0);
}

// The search looks the key's values up once; it must answer as the search
// of row compares does: found or not, the position and the deciding
// position, under every NULL mode, with and without order items, and with
// an order list too long for its table of columns.
TEST_F(sql_rowcmp, BinarySearchMatchesTheSearchOfRowCompares)
{
    std::mt19937 rng(118);
    const char* vals[] = {"NULL", "0", "1", "2", "3"};
    auto randrow = [&] { return row(vals[rng() % 5], vals[rng() % 5]); };
    for (int round = 0; round < 400; round++) {
        sql_orderitem_t items[17];
        sql_orderitem_t* order[18];
        int nitems = round % 50 == 0 ? 17 : static_cast<int>(rng() % 3);
        for (int i = 0; i < nitems; i++) {
            items[i] = {nullptr, static_cast<ss_uint4_t>(rng() % 2), static_cast<int>(rng() % 2)};
            order[i] = &items[i];
        }
        order[nitems] = nullptr;
        sql_orderitem_t** list = nitems == 0 && rng() % 2 == 0 ? nullptr : order;
        int ncols = static_cast<int>(rng() % 3);
        int mode = static_cast<int>(rng() % 4);
        std::vector<rs_tval_t*> rows;
        int m = static_cast<int>(rng() % 12);
        for (int i = 0; i < m; i++) rows.push_back(randrow());
        std::stable_sort(rows.begin(), rows.end(),
                         [&](rs_tval_t* a, rs_tval_t* b) { return cmp(list, a, b, ncols, mode) < 0; });
        rs_tval_t* key = randrow();
        unsigned n = static_cast<unsigned>(rows.size());
        // The search of row compares.
        unsigned lo = 0, hi = n;
        int wantdiff = 0, wantfound = 0;
        while (lo < hi) {
            unsigned mid = lo + (hi - lo) / 2;
            int r = cmp(list, key, rows[mid], ncols, mode, &wantdiff);
            if (r == 0) {
                wantfound = 1;
                lo = mid;
                break;
            }
            if (r > 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        unsigned pos = 99;
        int diffpos = -7;
        int found = sql_row_bsearch(&cd, list, t->ttype, key, n, t->ttype, rows.data(), ncols, &pos, &diffpos, mode);
        ASSERT_EQ(found, wantfound) << "round " << round;
        ASSERT_EQ(pos, lo) << "round " << round;
        if (!found && (lo == 0 || lo == n))
            ASSERT_EQ(diffpos, wantdiff) << "round " << round;
        else
            ASSERT_EQ(diffpos, -7) << "round " << round;
    }
}

// The search over values looked up when each row was added, starting at a
// hint, must answer as the search of row compares: over distinct rows of
// integers, CHAR and VARCHAR values with trailing blanks (a CHAR value
// ignores them, a VARCHAR one keeps them), decimals written with
// different scales, and NULLs, under every NULL mode, with keys that are
// in the array and keys that are not, and hints anywhere (in the array,
// at its end, beyond it).
TEST_F(sql_rowcmp, SearchOverLookedUpValuesMatchesTheSearchOfRowCompares)
{
    sql_testhost_table* m = host.add_table("M", "I INTEGER, C CHAR(3), V VARCHAR(3), D DECIMAL(6,3)");
    const char* ints[] = {"NULL", "-1", "0", "7"};
    const char* texts[] = {"NULL", "'a'", "'a '", "'a  '", "'b'", "' '", "''"};
    const char* decs[] = {"NULL", "1.5", "1.50", "1.500", "2", "2.0", "-0.25"};
    std::mt19937 rng(4711);
    auto randrow = [&] {
        host.add_row(m, {ints[rng() % 4], texts[rng() % 7], texts[rng() % 7], decs[rng() % 7]});
        return m->rows.back();
    };
    auto rowcmp = [&](sql_orderitem_t** order, rs_tval_t* a, rs_tval_t* b, int mode) {
        return sql_row_cmp(&cd, order, m->ttype, m->ttype, a, b, 0, nullptr, mode);
    };
    for (int round = 0; round < 600; round++) {
        sql_orderitem_t items[4];
        sql_orderitem_t* order[5];
        int nitems = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < nitems; i++) {
            items[i] = {nullptr, static_cast<ss_uint4_t>(rng() % 4), static_cast<int>(rng() % 2)};
            order[i] = &items[i];
        }
        order[nitems] = nullptr;
        int mode = static_cast<int>(rng() % 4);
        // Distinct rows in the compare's order, as the keys of the ORDER
        // unit are.
        std::vector<rs_tval_t*> rows;
        int want = static_cast<int>(rng() % 40);
        for (int i = 0; i < want; i++) {
            rs_tval_t* r = randrow();
            bool dup = false;
            for (rs_tval_t* x : rows)
                dup = dup || rowcmp(order, r, x, mode) == 0;
            if (!dup)
                rows.push_back(r);
        }
        std::sort(rows.begin(), rows.end(),
                  [&](rs_tval_t* a, rs_tval_t* b) { return rowcmp(order, a, b, mode) < 0; });
        unsigned n = static_cast<unsigned>(rows.size());
        std::vector<rs_aval_t*> vals(static_cast<std::size_t>(nitems) * (n + 1));
        for (unsigned i = 0; i < n; i++)
            ASSERT_EQ(sql_row_itemvals(&cd, order, m->ttype, rows[i], &vals[i * nitems]), nitems);
        for (int probe = 0; probe < 8; probe++) {
            rs_tval_t* key = probe % 2 == 0 && n > 0 ? rows[rng() % n] : randrow();
            unsigned hint = static_cast<unsigned>(rng() % (n + 3));
            unsigned wantpos = 99, pos = 98;
            int wantdiff = -7, diff = -7;
            int wantfound =
                sql_row_bsearch(&cd, order, m->ttype, key, n, m->ttype, rows.data(), 0, &wantpos, &wantdiff, mode);
            int found =
                sql_rowvals_bsearch(&cd, order, m->ttype, key, n, m->ttype, vals.data(), hint, &pos, &diff, mode);
            ASSERT_EQ(found, wantfound) << "round " << round << " hint " << hint;
            ASSERT_EQ(pos, wantpos) << "round " << round << " hint " << hint;
            ASSERT_EQ(diff, wantdiff) << "round " << round << " hint " << hint;
        }
    }
}

TEST_F(sql_rowcmp, ItemValuesRefuseAListTheSearchCannotTake)
{
    rs_tval_t* r = row("NULL", "2");
    sql_orderitem_t b{nullptr, 1, 0};
    sql_orderitem_t a{nullptr, 0, 1};
    sql_orderitem_t* two[] = {&b, &a, nullptr};
    rs_aval_t* vals[SQL_ROWVALS_MAX] = {};
    ASSERT_EQ(sql_row_itemvals(&cd, two, t->ttype, r, vals), 2);
    EXPECT_NE(vals[0], nullptr);
    EXPECT_EQ(vals[1], nullptr);  // A is NULL
    // Longer than the search takes, or an item that still names a column:
    // nothing is looked up.
    sql_orderitem_t* many[SQL_ROWVALS_MAX + 2];
    for (int i = 0; i <= SQL_ROWVALS_MAX; i++)
        many[i] = &b;
    many[SQL_ROWVALS_MAX + 1] = nullptr;
    rs_aval_t* marker = vals[0];
    vals[1] = marker;
    EXPECT_EQ(sql_row_itemvals(&cd, many, t->ttype, r, vals), -1);
    char name[] = "A";
    sql_colref_t colref{name, nullptr};
    sql_orderitem_t named{&colref, 0, 0};
    sql_orderitem_t* byname[] = {&b, &named, nullptr};
    EXPECT_EQ(sql_row_itemvals(&cd, byname, t->ttype, r, vals), -1);
    EXPECT_EQ(vals[1], marker);
}

TEST_F(sql_rowcmp, AnItemThatStillNamesAColumnIsAnInternalError)
{
    rs_tval_t* r = row("1", "2");
    char name[] = "A";
    sql_colref_t colref{name, nullptr};
    sql_orderitem_t item{&colref, 0, 0};
    sql_orderitem_t* order[] = {&item, nullptr};
    EXPECT_THROW(cmp(order, r, r, 0, 0), sql_testhost_internalerror);
    ASSERT_EQ(host.internalerrors.size(), 1u);
    EXPECT_EQ(host.internalerrors[0].first, "int04cmp.c");
}

}  // namespace

}  // namespace int04cmp_test
