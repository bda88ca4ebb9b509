// A CHAR column against a VARCHAR or LONG VARCHAR column through the real
// host, in every statement shape that pairs two columns: joins (whatever
// method the planner takes), outer joins, IN, NOT IN, EXISTS, = ANY and
// = ALL subqueries, set operations, and DISTINCT and GROUP BY over a
// UNION ALL.  A CHAR value equals any character value that differs from
// it only in trailing blanks, while two VARCHAR values compare their
// bytes; each answer is checked against one worked out here from the
// rows the test stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "sql_realhost_fixture.h"

namespace sql_realhost_charmix_test {

namespace {

using value = std::optional<std::string>;

// Values that differ only in trailing blanks, or in blanks followed by a
// byte below blank (a tab), which sorts between them byte by byte.
const std::vector<value> lvalues = {"a", "a ", "b", std::nullopt, "a\t", "c ", "a \t", "ab", "d"};
const std::vector<value> rvalues = {"a", "a ", "a  ", "a\t", "a \t", "b", "b ", std::nullopt, "c", "a !", "ab", "d\t", "d "};
// Filler rows ('z...'), so that the tables are large enough for a merge
// join and their UNION for the sorter.
const int lfillers = 25;
const int rfillers = 75;

std::string rstrip(std::string s)
{
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

std::string literal(const std::string& s) { return "'" + s + "'"; }


bool ischar(const char* type) { return std::string(type).rfind("CHAR(", 0) == 0; }

struct row {
    int k;
    value v;
};

// The parameter: a sorter folder or none.  Each test runs every pair of
// column types without an index and with one on each column.
class sql_realhost_charmix : public sql_realhost, public ::testing::WithParamInterface<bool> {
protected:
    std::string extraini() const override
    {
        return GetParam() ? "[Sorter]\nTmpDir_1 = .\n[SQL]\nSortArraySize = 100\n" : "[SQL]\nSortArraySize = 100\n";
    }
    void shapes(const char* ltype, const char* rtype, bool indexes);
};

// Tables L (K, X ltype) and R (K, Y rtype), every shape, then the tables
// dropped.
void sql_realhost_charmix::shapes(const char* ltype, const char* rtype, bool indexes)
{
    const bool lchar = ischar(ltype);
    const bool rchar = ischar(rtype);
    ASSERT_EQ(exec(std::string("CREATE TABLE L (K INTEGER, X ") + ltype + ")"), 0) << errtext();
    ASSERT_EQ(exec(std::string("CREATE TABLE R (K INTEGER, Y ") + rtype + ")"), 0) << errtext();
    if (indexes) {
        ASSERT_EQ(exec("CREATE INDEX RY ON R (Y)"), 0) << errtext();
        ASSERT_EQ(exec("CREATE INDEX LX ON L (X)"), 0) << errtext();
    }

    // The rows as stored: a CHAR value keeps no trailing blanks.
    std::vector<row> lrows;
    std::vector<row> rrows;
    auto store = [&](const char* table, std::vector<row>& rows, const std::vector<value>& vals, bool charcol,
                     int fillers) {
        int k = 1;
        for (const value& v : vals) {
            std::string sql = std::string("INSERT INTO ") + table + " VALUES (" + std::to_string(k) + ", " +
                              (v ? literal(*v) : "NULL") + ")";
            ASSERT_EQ(run(sql), 0) << sql << ": " << errtext();
            rows.push_back({k, v && charcol ? value(rstrip(*v)) : v});
            k++;
        }
        for (int i = 0; i < fillers; i++, k++) {
            std::string v = "z" + std::to_string(i) + std::string(i % 3, ' ');
            std::string sql = std::string("INSERT INTO ") + table + " VALUES (" + std::to_string(k) + ", " +
                              literal(v) + ")";
            ASSERT_EQ(run(sql), 0) << sql << ": " << errtext();
            rows.push_back({k, charcol ? rstrip(v) : v});
        }
        ASSERT_EQ(run("COMMIT WORK"), 0) << errtext();
    };
    store("L", lrows, lvalues, lchar, lfillers);
    store("R", rrows, rvalues, rchar, rfillers);
    if (HasFatalFailure())
        return;
    // The stored rows read back as the rule says they were stored.
    for (auto [table, rows] : {std::pair{"L", &lrows}, std::pair{"R", &rrows}}) {
        rows_t want;
        for (const row& r : *rows)
            if (r.v)
                want.push_back(std::to_string(r.k) + "," + literal(*r.v));
        std::sort(want.begin(), want.end());
        rows_t got = query(std::string("SELECT K, ") + (table == std::string("L") ? "X" : "Y") + " FROM " + table +
                           " WHERE K IS NOT NULL AND " + (table == std::string("L") ? "X" : "Y") + " IS NOT NULL");
        std::sort(got.begin(), got.end());
        ASSERT_EQ(got, want) << table;
    }

    // The rule: with a CHAR side trailing blanks do not count.
    const bool padded = lchar || rchar;
    auto eq = [&](const value& a, const value& b) -> std::optional<bool> {
        if (!a || !b)
            return std::nullopt;
        return padded ? rstrip(*a) == rstrip(*b) : *a == *b;
    };
    auto ks = [](const std::vector<int>& v) {
        rows_t out;
        for (int k : v)
            out.push_back(std::to_string(k));
        return out;
    };
    auto pairs = [&](bool leftouter, bool rightouter) {
        rows_t out;
        for (const row& l : lrows) {
            bool any = false;
            for (const row& r : rrows)
                if (eq(l.v, r.v) == true) {
                    out.push_back(std::to_string(l.k) + "," + std::to_string(r.k));
                    any = true;
                }
            if (leftouter && !any)
                out.push_back(std::to_string(l.k) + ",NULL");
        }
        if (rightouter)
            for (const row& r : rrows) {
                bool any = false;
                for (const row& l : lrows)
                    any = any || eq(l.v, r.v) == true;
                if (!any)
                    out.push_back("NULL," + std::to_string(r.k));
            }
        return out;
    };
    // The keys of the outer rows whose quantified compare with the inner
    // rows (those that pass the filter) is true.
    auto quantified = [&](const std::vector<row>& outer, const std::vector<row>& inner, bool all, bool negate,
                          const std::function<bool(const row&)>& filter) {
        std::vector<int> out;
        for (const row& o : outer) {
            // Three-valued: ANY is true when one compare is, ALL false
            // when one is; NOT IN is the negated ANY.
            bool t = false, f = false, u = false;
            for (const row& i : inner) {
                if (!filter(i))
                    continue;
                std::optional<bool> e = eq(o.v, i.v);
                if (!e)
                    u = true;
                else if (*e)
                    t = true;
                else
                    f = true;
            }
            std::optional<bool> r;
            if (all)
                r = f ? std::optional<bool>(false) : u ? std::nullopt : std::optional<bool>(true);
            else
                r = t ? std::optional<bool>(true) : u ? std::nullopt : std::optional<bool>(false);
            if (negate && r)
                r = !*r;
            if (r == true)
                out.push_back(o.k);
        }
        return ks(out);
    };
    auto every = [](const row&) { return true; };
    auto small = [](const row& r) { return r.k <= 3; };
    // The set operations: the output has the first input's type; a row of
    // the first input (once) meets the rows of the second by the rule.
    auto setop = [&](const std::vector<row>& first, bool firstchar, const std::vector<row>& second,
                     const std::string& op) {
        auto stored = [&](const value& v) { return v && firstchar ? value(rstrip(*v)) : v; };
        auto same = [&](const value& a, const value& b) {
            if (!a || !b)
                return !a && !b;
            return firstchar ? rstrip(*a) == rstrip(*b) : *a == *b;
        };
        auto meets = [&](const value& a, const value& b) {
            if (!a || !b)
                return !a && !b;
            return eq(a, b) == true;
        };
        std::vector<value> out;
        auto add = [&](const value& v) {
            for (const value& o : out)
                if (same(o, v))
                    return;
            out.push_back(v);
        };
        if (op == "INTERSECT ALL" || op == "EXCEPT ALL") {
            // The i-th copy of a first-input value against the number of
            // second-input rows equal to it.
            std::vector<value> seen;
            for (const row& f : first) {
                long copy = 1;
                for (const value& v : seen)
                    copy += same(v, f.v) ? 1 : 0;
                seen.push_back(f.v);
                long m = 0;
                for (const row& s : second)
                    m += meets(f.v, s.v) ? 1 : 0;
                if ((op == "INTERSECT ALL") == (m >= copy))
                    out.push_back(stored(f.v));
            }
        }
        for (const row& f : first) {
            bool found = false;
            for (const row& s : second)
                found = found || meets(f.v, s.v);
            if (op == "UNION" || (op == "INTERSECT" && found) || (op == "EXCEPT" && !found))
                add(stored(f.v));
        }
        if (op == "UNION")
            for (const row& s : second)
                add(stored(s.v));
        if (op == "UNION ALL") {
            for (const row& f : first)
                out.push_back(stored(f.v));
            for (const row& s : second)
                out.push_back(stored(s.v));
        }
        rows_t r;
        for (const value& v : out)
            r.push_back(v ? literal(*v) : "NULL");
        return r;
    };
    // DISTINCT over a UNION ALL of L.X and R.Y in L.X's type, with counts.
    auto grouped = [&](bool counts) {
        std::vector<std::pair<value, int>> groups;
        auto add = [&](const value& v0) {
            value v = v0 && lchar ? value(rstrip(*v0)) : v0;
            for (auto& g : groups)
                if ((!g.first && !v) || (g.first && v && (lchar ? rstrip(*g.first) == rstrip(*v) : *g.first == *v))) {
                    g.second++;
                    return;
                }
            groups.push_back({v, 1});
        };
        for (const row& l : lrows)
            add(l.v);
        for (const row& r : rrows)
            add(r.v);
        rows_t out;
        for (auto& g : groups)
            out.push_back((g.first ? literal(*g.first) : "NULL") + (counts ? "," + std::to_string(g.second) : ""));
        return out;
    };

    ASSERT_EQ(exec("CREATE VIEW U (W) AS SELECT X FROM L UNION ALL SELECT Y FROM R"), 0) << errtext();
    struct shape {
        std::string sql;
        rows_t want;
    };
    const std::vector<shape> shapes = {
        // Joins: the planner merges two columns of one type and loops over
        // CHAR against VARCHAR (the inner read by a key range or a scan).
        {"SELECT L.K, R.K FROM L, R WHERE L.X = R.Y", pairs(false, false)},
        {"SELECT L.K, R.K FROM R, L WHERE R.Y = L.X", pairs(false, false)},
        {"SELECT L.K, R.K FROM L, R WHERE L.X = R.Y AND L.K < 40 AND R.K > 5", [&] {
             rows_t out;
             for (const std::string& p : pairs(false, false))
                 if (std::stoi(p) < 40 && std::stoi(p.substr(p.find(',') + 1)) > 5)
                     out.push_back(p);
             return out;
         }()},
        // An integer pair beside the character pair: a merge on it alone.
        {"SELECT L.K, R.K FROM L, R WHERE L.X = R.Y AND L.K = R.K", [&] {
             rows_t out;
             for (const std::string& p : pairs(false, false))
                 if (std::stoi(p) == std::stoi(p.substr(p.find(',') + 1)))
                     out.push_back(p);
             return out;
         }()},
        {"SELECT L.K, R.K FROM L LEFT OUTER JOIN R ON L.X = R.Y", pairs(true, false)},
        {"SELECT L.K, R.K FROM R LEFT OUTER JOIN L ON L.X = R.Y", pairs(false, true)},
        // Subqueries, the CHAR side outside and inside.
        {"SELECT K FROM L WHERE X IN (SELECT Y FROM R)", quantified(lrows, rrows, false, false, every)},
        {"SELECT K FROM R WHERE Y IN (SELECT X FROM L)", quantified(rrows, lrows, false, false, every)},
        {"SELECT K FROM L WHERE X NOT IN (SELECT Y FROM R WHERE Y IS NOT NULL)",
         quantified(lrows, rrows, false, true, [](const row& r) { return r.v.has_value(); })},
        {"SELECT K FROM R WHERE Y NOT IN (SELECT X FROM L WHERE X IS NOT NULL)",
         quantified(rrows, lrows, false, true, [](const row& r) { return r.v.has_value(); })},
        {"SELECT K FROM L WHERE X NOT IN (SELECT Y FROM R WHERE K <= 3)",
         quantified(lrows, rrows, false, true, small)},
        {"SELECT K FROM L WHERE EXISTS (SELECT K FROM R WHERE R.Y = L.X)",
         quantified(lrows, rrows, false, false, every)},
        {"SELECT K FROM R WHERE EXISTS (SELECT K FROM L WHERE L.X = R.Y)",
         quantified(rrows, lrows, false, false, every)},
        {"SELECT K FROM L WHERE NOT EXISTS (SELECT K FROM R WHERE R.Y = L.X)", [&] {
             std::vector<int> out;
             for (const row& l : lrows) {
                 bool any = false;
                 for (const row& r : rrows)
                     any = any || eq(l.v, r.v) == true;
                 if (!any)
                     out.push_back(l.k);
             }
             return ks(out);
         }()},
        {"SELECT K FROM L WHERE X = ANY (SELECT Y FROM R)", quantified(lrows, rrows, false, false, every)},
        {"SELECT K FROM R WHERE Y = ANY (SELECT X FROM L)", quantified(rrows, lrows, false, false, every)},
        {"SELECT K FROM L WHERE X = ALL (SELECT Y FROM R WHERE K <= 3)", quantified(lrows, rrows, true, false, small)},
        {"SELECT K FROM R WHERE Y = ALL (SELECT X FROM L WHERE K <= 3)", quantified(rrows, lrows, true, false, small)},
        {"SELECT K FROM L WHERE X <> ALL (SELECT Y FROM R WHERE K <= 3)",
         quantified(lrows, rrows, false, true, small)},
        // A value of the other type as a parameter of the table search.
        {"SELECT K FROM R WHERE Y = (SELECT X FROM L WHERE K = 2)",
         quantified(rrows, lrows, false, false, [](const row& r) { return r.k == 2; })},
        {"SELECT K FROM L WHERE X = (SELECT Y FROM R WHERE K = 3)",
         quantified(lrows, rrows, false, false, [](const row& r) { return r.k == 3; })},
        // Set operations in both orders.
        {"SELECT X FROM L UNION SELECT Y FROM R", setop(lrows, lchar, rrows, "UNION")},
        {"SELECT Y FROM R UNION SELECT X FROM L", setop(rrows, rchar, lrows, "UNION")},
        {"SELECT X FROM L INTERSECT SELECT Y FROM R", setop(lrows, lchar, rrows, "INTERSECT")},
        {"SELECT Y FROM R INTERSECT SELECT X FROM L", setop(rrows, rchar, lrows, "INTERSECT")},
        {"SELECT X FROM L EXCEPT SELECT Y FROM R", setop(lrows, lchar, rrows, "EXCEPT")},
        {"SELECT Y FROM R EXCEPT SELECT X FROM L", setop(rrows, rchar, lrows, "EXCEPT")},
        {"SELECT X FROM L INTERSECT ALL SELECT Y FROM R", setop(lrows, lchar, rrows, "INTERSECT ALL")},
        {"SELECT Y FROM R INTERSECT ALL SELECT X FROM L", setop(rrows, rchar, lrows, "INTERSECT ALL")},
        {"SELECT X FROM L EXCEPT ALL SELECT Y FROM R", setop(lrows, lchar, rrows, "EXCEPT ALL")},
        {"SELECT Y FROM R EXCEPT ALL SELECT X FROM L", setop(rrows, rchar, lrows, "EXCEPT ALL")},
        {"SELECT X FROM L UNION ALL SELECT Y FROM R", setop(lrows, lchar, rrows, "UNION ALL")},
        // DISTINCT and GROUP BY over a UNION ALL, in L.X's type.
        {"SELECT DISTINCT W FROM U", grouped(false)},
        {"SELECT W, COUNT(*) FROM U GROUP BY W", grouped(true)},
    };
    for (const shape& s : shapes) {
        rows_t want = s.want;
        std::sort(want.begin(), want.end());
        rows_t got = query(s.sql);
        std::sort(got.begin(), got.end());
        rows_t missing, extra;
        std::set_difference(want.begin(), want.end(), got.begin(), got.end(), std::back_inserter(missing));
        std::set_difference(got.begin(), got.end(), want.begin(), want.end(), std::back_inserter(extra));
        EXPECT_TRUE(missing.empty() && extra.empty())
            << s.sql << "\n  missing: " << testing::PrintToString(missing)
            << "\n  extra: " << testing::PrintToString(extra);
    }
    for (const char* t : {"DROP VIEW U", "DROP TABLE L", "DROP TABLE R"})
        ASSERT_EQ(exec(t), 0) << t << ": " << errtext();
}

TEST_P(sql_realhost_charmix, every_shape_keeps_the_char_rule)
{
    // The CHAR column on either side, against VARCHAR and LONG VARCHAR;
    // two columns of one type as the control.
    const std::pair<const char*, const char*> pairs[] = {
        {"CHAR(5)", "VARCHAR(10)"},  {"VARCHAR(10)", "CHAR(5)"},     {"CHAR(5)", "LONG VARCHAR"},
        {"LONG VARCHAR", "CHAR(5)"}, {"VARCHAR(10)", "VARCHAR(10)"}, {"CHAR(5)", "CHAR(5)"},
    };
    for (auto [ltype, rtype] : pairs)
        for (bool indexes : {false, true}) {
            // LONG VARCHAR is searched alike with an index or without, and
            // one type is the control.
            bool varchar = std::string(ltype) == "VARCHAR(10)" || std::string(rtype) == "VARCHAR(10)";
            if (indexes && !(varchar && std::string(ltype) != rtype))
                continue;
            SCOPED_TRACE(std::string(ltype) + " against " + rtype + (indexes ? ", indexes" : ""));
            shapes(ltype, rtype, indexes);
            if (HasFatalFailure())
                return;
        }
}

// A large VARCHAR table with an index, so that the join reads it by the
// index: a CHAR value searches the key range of its blank variants.
class sql_realhost_charindex : public sql_realhost {
protected:
    int blocksize() const override { return 8192; }
    long cachesize() const override { return 4 * 1024 * 1024; }
};

TEST_F(sql_realhost_charindex, char_against_varchar_by_the_index)
{
    ASSERT_EQ(exec("CREATE TABLE L (K INTEGER, X CHAR(20))"), 0) << errtext();
    ASSERT_EQ(exec("CREATE TABLE R (K INTEGER, Y VARCHAR(20))"), 0) << errtext();
    ASSERT_EQ(exec("CREATE INDEX RY ON R (Y)"), 0) << errtext();
    // Families of values (one per number) with their blank variants.
    int k = 1;
    for (int f = 0; f < 3000; f++) {
        for (const char* v : {"", " ", "  ", "\t", " \t", "!", "b"}) {
            if (f % 100 != 0 && *v != '\0')
                continue;
            std::string sql = "INSERT INTO R VALUES (" + std::to_string(k++) + ", 'v" + std::to_string(f) + v + "')";
            ASSERT_EQ(run(sql), 0) << errtext();
        }
    }
    k = 1;
    for (const char* v : {"v0", "v100", "v1700", "v5b", "v12!", "v3 b", "v3000"}) {
        ASSERT_EQ(run("INSERT INTO L VALUES (" + std::to_string(k++) + ", '" + v + "')"), 0) << errtext();
    }
    ASSERT_EQ(run("COMMIT WORK"), 0) << errtext();
    // The rows read back; a value is its literal without the quotes.
    auto table = [&](const std::string& sql) {
        std::vector<std::pair<int, std::string>> out;
        for (const std::string& r : query(sql)) {
            std::size_t c = r.find(',');
            out.push_back({std::stoi(r.substr(0, c)), r.substr(c + 2, r.size() - c - 3)});
        }
        return out;
    };
    auto lrows = table("SELECT K, X FROM L");
    auto rrows = table("SELECT K, Y FROM R");
    ASSERT_EQ(rrows.size(), 3180u);
    rows_t pairs;
    std::set<int> lin, rin;
    for (auto& [lk, lv] : lrows)
        for (auto& [rk, rv] : rrows)
            if (rstrip(lv) == rstrip(rv)) {
                pairs.push_back(std::to_string(lk) + "," + std::to_string(rk));
                lin.insert(lk);
                rin.insert(rk);
            }
    ASSERT_EQ(pairs.size(), 9u);
    auto keys = [](const std::set<int>& s) {
        rows_t out;
        for (int x : s)
            out.push_back(std::to_string(x));
        return out;
    };
    std::sort(pairs.begin(), pairs.end());
    std::string plan;
    for (const std::string& r : query("EXPLAIN PLAN FOR SELECT L.K, R.K FROM L, R WHERE L.X = R.Y"))
        plan += r + "\n";
    EXPECT_NE(plan.find("INDEX RY"), std::string::npos) << plan;
    struct {
        const char* sql;
        rows_t want;
    } cases[] = {
        {"SELECT L.K, R.K FROM L, R WHERE L.X = R.Y", pairs},
        {"SELECT L.K, R.K FROM R, L WHERE R.Y = L.X", pairs},
        {"SELECT K FROM L WHERE X IN (SELECT Y FROM R)", keys(lin)},
        {"SELECT K FROM R WHERE Y IN (SELECT X FROM L)", keys(rin)},
    };
    for (auto& c : cases) {
        rows_t got = query(c.sql);
        std::sort(got.begin(), got.end());
        std::sort(c.want.begin(), c.want.end());
        EXPECT_EQ(got, c.want) << c.sql;
    }
}

INSTANTIATE_TEST_SUITE_P(sorter, sql_realhost_charmix, ::testing::Bool());

}  // namespace

}  // namespace sql_realhost_charmix_test
