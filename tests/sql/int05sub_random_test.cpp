// A randomised differential test of subqueries: random tables with NULL
// values, queries with quantified comparisons, IN, EXISTS and scalar
// subqueries (correlated and not, some rewritten into joins, under nested
// loops and merges; aggregates of a grouped block read by its subqueries),
// each against a brute-force three-valued evaluation.
// A short fixed-seed pass runs always, a longer one with TAV_LONG_TESTS=1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "sql_query.h"
#include "sql_testhost.h"
#include "sql_unitgraph.h"

namespace int05sub_random_test {

namespace {

using val = std::optional<long>;
using rows_t = std::vector<std::string>;

// Three-valued logic of SQL. UNK is nonzero, so a bare if on a tri would take unknown for true;
// callers compare with T, as a WHERE or HAVING keeps a row only when its condition is true.
enum tri { F = 0, T = 1, UNK = 2 };

// The model's copy of a row of T, where an empty optional stands for NULL.
struct trow {
    val a, b;
};
struct urow {
    val x, y;
};

// The position of an operator is the code that cmp decodes, and the model below passes some codes
// as literals (0 is =, 1 is <>, 2 is <, 3 is >, 5 is >=), so the order here must not change alone.
const char* const OPS[] = {"=", "<>", "<", ">", "<=", ">="};

tri cmp(val l, int op, val r)
{
    // NULL on either side makes the result unknown, even for NULL = NULL. The test must come
    // before the dereferences below.
    if (!l || !r)
        return UNK;
    long a = *l, b = *r;
    bool v = op == 0 ? a == b : op == 1 ? a != b : op == 2 ? a < b : op == 3 ? a > b : op == 4 ? a <= b : a >= b;
    return v ? T : F;
}

// Unknown stays unknown when negated, which is why a plain boolean negation would not do.
tri tri_not(tri v) { return v == UNK ? UNK : v == T ? F : T; }

// ANY over the values: true when one comparison is, else unknown when one
// is, else false.  ALL: false when one is, else unknown when one is.
tri quantified(val l, int op, bool all, const std::vector<val>& vs)
{
    // Over no values the loop is skipped and the result is T for ALL and F for ANY, even when l is
    // NULL. Example: 2 > ALL (1, NULL, 0) gives T, UNK, T and so UNK, while 1 > ALL over the same
    // values stops at the first one with F.
    bool unk = false;
    for (val v : vs) {
        tri r = cmp(l, op, v);
        if (r == (all ? F : T))
            return r;
        // An unknown is only remembered, because a later value may still decide the result.
        unk = unk || r == UNK;
    }
    return unk ? UNK : all ? T : F;
}

std::string val_text(val v) { return v ? std::to_string(*v) : "NULL"; }

// An aggregate over the values: MAX, MIN, SUM, COUNT, COUNT(DISTINCT).
const char* const AGGRS[] = {"MAX", "MIN", "SUM", "COUNT", "COUNT"};

// The kind is an index into AGGRS; 3 and 4 share the name COUNT and 4 is the DISTINCT one. NULL
// values are skipped, so with none left MAX, MIN and SUM are NULL but a count is 0. Example: 2,
// NULL, 2 gives SUM 4, COUNT 2 and COUNT(DISTINCT) 1.
val aggregate(int kind, const std::vector<val>& vs)
{
    val r;
    std::vector<long> seen;
    long count = 0;
    for (val v : vs) {
        if (!v)
            continue;
        // Only the first occurrence of a value reaches the counter.
        if (kind == 4) {
            if (std::find(seen.begin(), seen.end(), *v) != seen.end())
                continue;
            seen.push_back(*v);
        }
        count++;
        if (kind == 0)
            r = !r || *v > *r ? v : r;
        else if (kind == 1)
            r = !r || *v < *r ? v : r;
        else if (kind == 2)
            r = (r ? *r : 0) + *v;
    }
    return kind >= 3 ? val(count) : r;
}

// Must agree with aggregate() on what each kind means: kind 4 with Y gives COUNT(DISTINCT Y), kind
// 2 gives SUM(Y).
std::string aggrtext(int kind, const char* arg)
{
    return std::string(AGGRS[kind]) + (kind == 4 ? "(DISTINCT " : "(") + arg + ")";
}
std::string lit(val v) { return v ? std::to_string(*v) : "NULL"; }

// Sorts a copy, so the caller's rows keep their order.
rows_t sorted(rows_t r)
{
    std::sort(r.begin(), r.end());
    return r;
}

TEST(sql_subqrandom, SubqueriesMatchABruteForceModel)
{
    // Only the presence of the variable counts: any value, even 0, selects the 400 rounds.
    const int rounds = std::getenv("TAV_LONG_TESTS") != nullptr ? 400 : 25;
    // One generator feeds tables and queries alike, so adding, dropping or moving a draw changes
    // every later case of the run.
    std::mt19937 rng(2718);
    // NULL for about one value in five, otherwise a number from 0 to range - 1.
    auto rval = [&](int range) -> val {
        if (rng() % 5 == 0)
            return std::nullopt;
        return static_cast<long>(rng() % range);
    };
    for (int round = 0; round < rounds; round++) {
        sql_testhost host;
        sql_ctx_t cd = host.ctx(host.trans());
        long live0 = host.liveblocks;
        // Small sort arrays make the ORDER and GROUP units read in passes.
        if (round % 2 == 1)
            host.sortarraysize = 2 + round % 3;
        sql_testhost_table* ht = host.add_table("T", "A INTEGER, B INTEGER");
        sql_testhost_table* hu = host.add_table("U", "X INTEGER, Y INTEGER");
        // Between 2 and 7 distinct numbers, few enough that equal values, and with them matches,
        // duplicates and groups, turn up often.
        int range = 2 + static_cast<int>(rng() % 6);
        std::vector<trow> t(rng() % 12);
        // Every third round U has at most 2 rows, otherwise up to 13. Both tables may be empty,
        // which reaches the rules for empty subqueries and for aggregates over no rows.
        std::vector<urow> u(rng() % (round % 3 == 0 ? 3 : 14));
        // Each row goes to the model and to the host with the same values. The vector keeps the
        // order of insertion, which the ordered cases rely on.
        for (auto& r : t) {
            r = {rval(range), rval(range)};
            host.add_row(ht, {lit(r.a), lit(r.b)});
        }
        for (auto& r : u) {
            r = {rval(range), rval(range)};
            host.add_row(hu, {lit(r.x), lit(r.y)});
        }
        for (int k = 0; k < 8; k++) {
            // Kind 4 has no label of its own and lands in the default branch. The next four values
            // are drawn for every kind, whether its query uses them or not.
            int kind = static_cast<int>(rng() % 12);
            int op = static_cast<int>(rng() % 6);
            int op2 = static_cast<int>(rng() % 6);
            bool flag = rng() % 2 == 0;
            long c = static_cast<long>(rng() % range);
            std::string sql;
            rows_t expected;
            bool ordered = false;  // the rows come in T's order
            switch (kind) {
            case 0: {  // A op ANY/ALL (SELECT X FROM U WHERE Y op2 c)
                sql = std::string("SELECT A, B FROM T WHERE A ") + OPS[op] + (flag ? " ALL" : " ANY") +
                      " (SELECT X FROM U WHERE Y " + OPS[op2] + " " + std::to_string(c) + ")";
                // The values the subquery returns: rows whose test on Y is unknown are left out,
                // but a NULL X stays in and can make the comparison unknown.
                std::vector<val> xs;
                for (auto& r : u)
                    if (cmp(r.y, op2, c) == T)
                        xs.push_back(r.x);
                for (auto& r : t)
                    if (quantified(r.a, op, flag, xs) == T)
                        expected.push_back(val_text(r.a) + "," + val_text(r.b));
                break;
            }
            case 1: {  // [NOT] EXISTS, correlated on one or two columns
                bool two = rng() % 2 == 0;
                sql = std::string("SELECT A, B FROM T WHERE ") + (flag ? "NOT " : "") +
                      "EXISTS (SELECT * FROM U WHERE U.X = T.A" + (two ? " AND U.Y > T.B" : "") + ")";
                // EXISTS is never unknown. A NULL in A or X merely gives no match, so a row with
                // NULL A is dropped by EXISTS and kept by NOT EXISTS.
                for (auto& r : t) {
                    bool found = false;
                    for (auto& s : u)
                        found = found || (cmp(s.x, 0, r.a) == T && (!two || cmp(s.y, 3, r.b) == T));
                    // The flag stands for NOT, so a row stays when found is true without it or
                    // false with it.
                    if (found != flag)
                        expected.push_back(val_text(r.a) + "," + val_text(r.b));
                }
                break;
            }
            case 2:  // [NOT] IN, maybe rewritten into a join
            case 5: {
                bool filter = rng() % 2 == 0;
                // Kind 5 is never negated; it has the extra condition on B instead.
                bool negated = kind == 2 && flag;
                sql = std::string("SELECT A, B FROM T WHERE A ") + (negated ? "NOT " : "") + "IN (SELECT X FROM U" +
                      (filter ? " WHERE Y < " + std::to_string(c) : "") + ")" +
                      (kind == 5 ? " AND B " + std::string(OPS[op]) + " " + std::to_string(c) : "");
                std::vector<val> xs;
                for (auto& r : u)
                    if (!filter || cmp(r.y, 2, c) == T)
                        xs.push_back(r.x);
                for (auto& r : t) {
                    // IN is = ANY. For A = 1 over 2 and NULL the result is UNK, and the negation
                    // below leaves it so: NOT IN drops the row as well.
                    tri v = quantified(r.a, 0, false, xs);
                    if (negated)
                        v = tri_not(v);
                    if (v == T && (kind != 5 || cmp(r.b, op, c) == T))
                        expected.push_back(val_text(r.a) + "," + val_text(r.b));
                }
                break;
            }
            case 3: {  // a correlated scalar in the select list
                sql = "SELECT A, (SELECT Y FROM U WHERE U.X = T.A AND U.Y >= " + std::to_string(c) + ") FROM T";
                // An error ends the expected list after the rows that precede it, so the
                // comparison depends on the order of T.
                ordered = true;
                for (auto& r : t) {
                    std::vector<val> ys;
                    for (auto& s : u)
                        if (cmp(s.x, 0, r.a) == T && cmp(s.y, 5, c) == T)
                            ys.push_back(s.y);
                    // Two rows are an error even when their Y values are equal. Outer rows before
                    // this one are still delivered, and nothing follows the error.
                    if (ys.size() > 1) {
                        expected.push_back("error 48");
                        break;
                    }
                    // The condition on Y keeps NULL out of ys, so a NULL here means that the
                    // subquery found no row.
                    expected.push_back(val_text(r.a) + "," + (ys.empty() ? "NULL" : val_text(ys[0])));
                }
                break;
            }
            case 6: {  // a grouped block with an uncorrelated scalar in HAVING
                sql = "SELECT X, COUNT(*) FROM U GROUP BY X HAVING COUNT(*) " + std::string(OPS[op]) +
                      " (SELECT COUNT(*) FROM T WHERE A = " + std::to_string(c) + ")";
                // COUNT(*) is a number even over no rows, so neither side of this HAVING is ever
                // NULL.
                long tc = 0;
                for (auto& r : t)
                    tc += cmp(r.a, 0, c) == T;
                std::vector<std::pair<val, long>> groups;
                for (auto& r : u) {
                    // Compares optionals, not with cmp: two empty ones are equal, so all NULL
                    // values of X fall into one group, as GROUP BY requires.
                    auto it = std::find_if(groups.begin(), groups.end(), [&](auto& g) { return g.first == r.x; });
                    if (it == groups.end())
                        groups.push_back({r.x, 1});
                    else
                        it->second++;
                }
                for (auto& [g, cnt] : groups)
                    if (cmp(cnt, op, tc) == T)
                        expected.push_back(val_text(g) + "," + std::to_string(cnt));
                break;
            }
            case 7: {  // a grouped block with a correlated EXISTS in HAVING
                sql = "SELECT X FROM U GROUP BY X HAVING " + std::string(flag ? "NOT " : "") +
                      "EXISTS (SELECT * FROM T WHERE T.A = U.X AND T.B " + OPS[op] + " " + std::to_string(c) + ")";
                std::vector<val> groups;
                for (auto& r : u)
                    if (std::find(groups.begin(), groups.end(), r.x) == groups.end())
                        groups.push_back(r.x);
                // For the NULL group no T.A compares true, so it appears only under NOT EXISTS.
                for (val g : groups) {
                    bool found = false;
                    for (auto& r : t)
                        found = found || (cmp(r.a, 0, g) == T && cmp(r.b, op, c) == T);
                    if (found != flag)
                        expected.push_back(val_text(g));
                }
                break;
            }
            case 8: {  // two outer tables, a subquery correlated with both
                sql = "SELECT A, Y FROM T, U WHERE A = X AND B " + std::string(OPS[op]) +
                      (flag ? " ALL" : " ANY") + " (SELECT Y FROM U U2 WHERE U2.X <> T.A AND U2.Y <> U.Y)";
                for (auto& r : t)
                    for (auto& s2 : u) {
                        if (cmp(r.a, 0, s2.x) != T)
                            continue;
                        // Rebuilt for each joined pair, since the subquery reads both A and Y of
                        // it. If the outer Y is NULL nothing qualifies, and ALL over the empty
                        // list then holds even for a NULL B.
                        std::vector<val> ys;
                        for (auto& w : u)
                            if (cmp(w.x, 1, r.a) == T && cmp(w.y, 1, s2.y) == T)
                                ys.push_back(w.y);
                        if (quantified(r.b, op, flag, ys) == T)
                            expected.push_back(val_text(r.a) + "," + val_text(s2.y));
                    }
                break;
            }
            case 9: {  // a grouped scalar subquery reading the outer row in its select list
                sql = "SELECT A, (SELECT COUNT(*) + B FROM U WHERE X " + std::string(OPS[op]) + " A) FROM T";
                ordered = true;
                // An aggregate without GROUP BY returns exactly one row, so there is neither an
                // error nor a NULL for a missing row. With no match and B = 4 the value is 0 + 4;
                // only a NULL B makes it NULL.
                for (auto& r : t) {
                    long cnt = 0;
                    for (auto& s2 : u)
                        cnt += cmp(s2.x, op, r.a) == T;
                    expected.push_back(val_text(r.a) + "," + (r.b ? std::to_string(cnt + *r.b) : "NULL"));
                }
                break;
            }
            case 10:  // an aggregate of the grouped block read by a subquery of HAVING
            case 11: {  // ... and by a scalar subquery of its select list
                int ag = static_cast<int>(rng() % 5);
                // Each group keeps its Y values, NULL ones included, because the aggregate is
                // chosen separately and skips them itself.
                std::vector<std::pair<val, std::vector<val>>> groups;
                for (auto& r : u) {
                    auto it = std::find_if(groups.begin(), groups.end(), [&](auto& g) { return g.first == r.x; });
                    if (it == groups.end())
                        groups.push_back({r.x, {r.y}});
                    else
                        it->second.push_back(r.y);
                }
                if (kind == 10) {
                    sql = "SELECT X FROM U GROUP BY X HAVING " + std::string(flag ? "NOT " : "") +
                          "EXISTS (SELECT * FROM T WHERE T.A " + OPS[op] + " " + aggrtext(ag, "U.Y") + ")";
                    for (auto& [g, ys] : groups) {
                        // NULL when a MAX, MIN or SUM meets only NULL values of Y. No row of T
                        // then matches, and the group passes only with NOT.
                        val m = aggregate(ag, ys);
                        bool found = false;
                        for (auto& r : t)
                            found = found || cmp(r.a, op, m) == T;
                        if (found != flag)
                            expected.push_back(val_text(g));
                    }
                } else {
                    sql = "SELECT X, (SELECT COUNT(*) FROM T WHERE T.B " + std::string(OPS[op]) + " " +
                          aggrtext(ag, "Y") + " + X) FROM U GROUP BY X";
                    for (auto& [g, ys] : groups) {
                        val m = aggregate(ag, ys);
                        // The sum is NULL if either part is. The group still gives a row, with a
                        // count of 0, because the condition is then true for no row of T.
                        val v = m && g ? val(*m + *g) : val();
                        long cnt = 0;
                        for (auto& r : t)
                            cnt += cmp(r.b, op, v) == T;
                        expected.push_back(val_text(g) + "," + std::to_string(cnt));
                    }
                }
                break;
            }
            default: {  // B op (correlated MAX)
                sql = std::string("SELECT A, B FROM T WHERE B ") + OPS[op] +
                      " (SELECT MAX(Y) FROM U WHERE U.X = T.A)";
                for (auto& r : t) {
                    // Stays NULL when no matching row has a Y; the comparison with B is then
                    // unknown and the row is dropped.
                    val m;
                    for (auto& s : u)
                        if (cmp(s.x, 0, r.a) == T && s.y && (!m || *s.y > *m))
                            m = s.y;
                    if (cmp(r.b, op, m) == T)
                        expected.push_back(val_text(r.a) + "," + val_text(r.b));
                }
                break;
            }
            }
            // Drawn before the query is opened, as it affects the plan chosen there. The expected
            // rows are the same for either setting.
            host.sys->optenabled = static_cast<int>(rng() % 2);
            {
                // The inner block ends the life of the query within each pass, so its memory is
                // released before the blocks are counted at the end of the round.
                sql_testquery q(host, cd);
                // A query that does not open ends the whole test, while a mismatch below is
                // reported and the run goes on.
                ASSERT_TRUE(q.open(sql)) << sql << ": " << q.errtext();
                rows_t got = q.fetchall(SQL_MSG_FETCHFIRST, SQL_MSG_FETCH, 100000);
                // Exact order is compared, and only forwards: a list that ends in an error
                // describes reading from the first row.
                if (ordered) {
                    EXPECT_EQ(got, expected) << "round " << round << ": " << sql;
                } else {
                    // These queries have no ORDER BY, so both sides are sorted first; a missing or
                    // repeated row still shows as a difference.
                    EXPECT_EQ(sorted(got), sorted(expected)) << "round " << round << ": " << sql;
                    // Reads the same open query again from its end, so this also checks that it
                    // can turn round after a complete forward pass.
                    EXPECT_EQ(sorted(q.fetchall(SQL_MSG_FETCHLAST, SQL_MSG_REVERSE, 100000)), sorted(expected))
                        << "round " << round << " backwards: " << sql;
                }
            }
            host.sys->optenabled = 1;
        }
        // Every query of the round is gone by now, so the count must be back at the value taken
        // before the tables were added.
        EXPECT_EQ(sql_test_liveblocks(host), live0) << "round " << round;
    }
}

}  // namespace

}  // namespace int05sub_random_test
