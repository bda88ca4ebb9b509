// A randomised pass over set operations where a table could stand, on the
// real host: views over every set operation joined with tables and with
// one another, subqueries over every set operation that read the outer
// row, and parameter markers beside aggregates.  The rows of the views and
// subqueries are computed here from the tables' own rows; a statement with
// markers is compared with the same statement with the values written in.
// A short pass with a fixed seed runs by default; TAV_LONG_TESTS runs a
// long one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "sql/int01dmf.h"
#include "sql/int01mai.h"
#include "sql_realhost_fixture.h"

namespace sql_realhost_setrand_test {

namespace {

using val = std::optional<long>;  // nullopt is NULL
using bag = std::vector<val>;
using tuple = std::vector<val>;

std::string lit(const val& v) { return v ? std::to_string(*v) : "NULL"; }

enum setop { UNION_D, UNION_ALL, INTERSECT_D, INTERSECT_ALL, EXCEPT_D, EXCEPT_ALL, NSETOPS };
const char* const setop_sql[NSETOPS] = {"UNION", "UNION ALL", "INTERSECT", "INTERSECT ALL", "EXCEPT", "EXCEPT ALL"};

// A set operation on two bags; NULL matches NULL, as set operations
// compare rows.
bag apply(int op, bag l, const bag& r)
{
    auto count = [](const bag& b, const val& v) { return static_cast<long>(std::count(b.begin(), b.end(), v)); };
    bag dl = l;
    std::sort(dl.begin(), dl.end());
    dl.erase(std::unique(dl.begin(), dl.end()), dl.end());
    bag out;
    switch (op) {
    case UNION_ALL:
        out = l;
        out.insert(out.end(), r.begin(), r.end());
        break;
    case UNION_D:
        out = l;
        out.insert(out.end(), r.begin(), r.end());
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        break;
    default:
        for (const val& v : dl) {
            long n = count(l, v), m = count(r, v);
            long k = op == INTERSECT_D ? (m > 0 ? 1 : 0)
                     : op == INTERSECT_ALL ? std::min(n, m)
                     : op == EXCEPT_D     ? (m == 0 ? 1 : 0)
                                          : std::max(0L, n - m);
            out.insert(out.end(), static_cast<std::size_t>(k), v);
        }
        break;
    }
    return out;
}

// Comparisons: 0 false, 1 true, 2 unknown.
enum cmpop { EQ, LT, GT, LE, NE, NCMPS };
const char* const cmp_sql[NCMPS] = {"=", "<", ">", "<=", "<>"};

int compare(int op, const val& a, const val& b)
{
    if (!a || !b)
        return 2;
    switch (op) {
    case EQ: return *a == *b;
    case LT: return *a < *b;
    case GT: return *a > *b;
    case LE: return *a <= *b;
    default: return *a != *b;
    }
}

int and3(int a, int b) { return a == 0 || b == 0 ? 0 : a == 1 && b == 1 ? 1 : 2; }
int or3(int a, int b) { return a == 1 || b == 1 ? 1 : a == 0 && b == 0 ? 0 : 2; }
int not3(int a) { return a == 2 ? 2 : 1 - a; }

class sql_realhost_setrand : public sql_realhost {
protected:
    using rowset = std::vector<std::string>;

    std::mt19937 rng{20261218};
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
    val randval() { return pick(6) == 0 ? val{} : val{pick(4)}; }

    // Tables R1 to R3 (A, B) and the views over them, with their rows.
    struct source {
        std::string name;
        std::vector<std::string> cols;
        std::vector<tuple> rows;
    };
    std::vector<source> tables;
    std::vector<source> views;

    // One branch of a set operation over a table: SELECT A FROM R [WHERE
    // B op c], uncorrelated.
    std::string branch(int t, bag* out)
    {
        std::string sql = "SELECT A FROM " + tables[t].name;
        int op = pick(NCMPS);
        long c = pick(4);
        bool filtered = pick(2) == 0;
        if (filtered)
            sql += " WHERE B " + std::string(cmp_sql[op]) + " " + std::to_string(c);
        for (const tuple& r : tables[t].rows)
            if (!filtered || compare(op, r[1], val{c}) == 1)
                out->push_back(r[0]);
        return sql;
    }

    void schema()
    {
        for (int t = 0; t < 3; t++) {
            source s{"R" + std::to_string(t + 1), {"A", "B"}, {}};
            ASSERT_EQ(exec("CREATE TABLE " + s.name + " (A INTEGER, B INTEGER)"), 0) << errtext();
            int n = t == 2 ? 4 : 7;
            for (int i = 0; i < n; i++) {
                tuple r{randval(), randval()};
                ASSERT_EQ(exec("INSERT INTO " + s.name + " VALUES (" + lit(r[0]) + ", " + lit(r[1]) + ")"), 0)
                    << errtext();
                s.rows.push_back(r);
            }
            tables.push_back(s);
        }
        // One view per set operation, then one over two of them.
        for (int op = 0; op < NSETOPS; op++) {
            bag l, r;
            std::string ql = branch(pick(3), &l);
            std::string qr = branch(pick(3), &r);
            source v{"VS" + std::to_string(op), {"A"}, {}};
            ASSERT_EQ(exec("CREATE VIEW " + v.name + " AS " + ql + " " + setop_sql[op] + " " + qr), 0)
                << v.name << ": " << errtext();
            for (const val& x : apply(op, l, r))
                v.rows.push_back({x});
            views.push_back(v);
        }
        int op = pick(NSETOPS);
        int a = pick(NSETOPS), b = pick(NSETOPS);
        bag l, r;
        for (const tuple& t : views[a].rows)
            l.push_back(t[0]);
        for (const tuple& t : views[b].rows)
            r.push_back(t[0]);
        source v{"VNEST", {"A"}, {}};
        ASSERT_EQ(exec("CREATE VIEW VNEST AS SELECT A FROM " + views[a].name + " " + setop_sql[op] + " SELECT A FROM " +
                       views[b].name),
                  0)
            << errtext();
        for (const val& x : apply(op, l, r))
            v.rows.push_back({x});
        views.push_back(v);
    }

    // The rows of a query as "v1,v2", with integer markers set to the
    // given values; "error N" alone when the prepare failed, appended
    // when a fetch failed.
    rowset rows(const std::string& sql, const std::vector<long>& params = {})
    {
        rowset out;
        sql_stmt_t* st = prepare_into(sql, out);
        if (st == nullptr)
            return out;
        const sql_dmf_t* d = sys->dmf;
        rs_atype_t* at = d->atype_create(cd, "INTEGER", nullptr, 1, nullptr);
        bool ok = true;
        for (std::size_t i = 0; i < params.size() && ok; i++) {
            rs_aval_t* av = d->aval_fromtext(cd, at, std::to_string(params[i]).c_str(), nullptr);
            ok = sql_stmt_setparam(cd, sys, st, static_cast<long>(i), at, av) != 0;
            d->aval_free(cd, at, av);
        }
        d->atype_free(cd, at);
        if (!ok) {
            out.push_back("setparam error " + std::to_string(sys->errcode));
        } else {
            rs_ttype_t* tt = sql_stmt_resulttype(cd, sys, st);
            for (rs_tval_t* r = sql_cursor_fetchnext(cd, sys, st); r != nullptr; r = sql_cursor_fetchnext(cd, sys, st))
                out.push_back(text(tt, r));
            if (sql_stmt_failed(st) != 0) {
                out.push_back("error " + std::to_string(sys->errcode));
                ok = false;
            }
        }
        sql_stmt_free(cd, sys, st);
        EXPECT_EQ(run(ok ? "COMMIT WORK" : "ROLLBACK WORK"), 0) << errtext();
        return out;
    }

    bool same(const std::string& sql, rowset want, rowset got, const std::string& how)
    {
        std::sort(want.begin(), want.end());
        std::sort(got.begin(), got.end());
        if (want == got)
            return true;
        auto show = [](const rowset& r) {
            std::string t;
            for (const std::string& s : r)
                t += "  " + s + "\n";
            return t;
        };
        ADD_FAILURE() << sql << "\n" << how << ":\n" << show(want) << "got:\n" << show(got);
        return false;
    }

    // A join of views and tables on their A columns (a view or two among
    // them), now and then grouped, distinct or ordered; the rows are
    // joined here.
    bool one_join()
    {
        int n = 2 + pick(2);
        std::vector<const source*> src;
        src.push_back(&views[pick(static_cast<int>(views.size()))]);
        for (int i = 1; i < n; i++)
            src.push_back(pick(2) == 0 ? &views[pick(static_cast<int>(views.size()))] : &tables[pick(3)]);
        std::shuffle(src.begin(), src.end(), rng);
        // Each conjunct: Qi.A op Qj.A, or Qi.B op c on a table.
        struct atom {
            int qa, ca, op, qb, cb;
            long c;
        };
        std::vector<atom> conj;
        for (int i = 0; i + 1 < n; i++)
            conj.push_back({i, 0, pick(4) == 0 ? pick(NCMPS) : EQ, i + 1, 0, 0});
        for (int i = 0; i < n; i++)
            if (src[i]->cols.size() > 1 && pick(3) == 0)
                conj.push_back({i, 1, pick(NCMPS), -1, 0, pick(4)});
        bool orred = pick(4) == 0;
        atom orl{0, 0, EQ, -1, 0, pick(4)}, orr{n - 1, 0, GT, -1, 0, pick(3)};
        int shape = pick(5);  // 0 grouped, 1 distinct, 2 ordered, else plain
        std::string from, where;
        for (int i = 0; i < n; i++)
            from += (i > 0 ? ", " : "") + src[i]->name + " Q" + std::to_string(i);
        auto col = [&](int q, int c) { return "Q" + std::to_string(q) + "." + src[q]->cols[c]; };
        for (const atom& a : conj)
            where += (where.empty() ? "" : " AND ") + col(a.qa, a.ca) + " " + cmp_sql[a.op] + " " +
                     (a.qb >= 0 ? col(a.qb, a.cb) : std::to_string(a.c));
        if (orred)
            where += " AND (" + col(orl.qa, 0) + " = " + std::to_string(orl.c) + " OR " + col(orr.qa, 0) + " > " +
                     std::to_string(orr.c) + ")";
        // The select list: Q0.A and the last input's last column.
        int last = n - 1;
        int lastcol = static_cast<int>(src[last]->cols.size()) - 1;
        std::string sql;
        if (shape == 0)
            sql = "SELECT " + col(0, 0) + ", COUNT(*) FROM " + from + " WHERE " + where + " GROUP BY " + col(0, 0);
        else
            sql = std::string("SELECT ") + (shape == 1 ? "DISTINCT " : "") + col(0, 0) + ", " + col(last, lastcol) +
                  " FROM " + from + " WHERE " + where + (shape == 2 ? " ORDER BY 2 DESC, 1" : "");

        std::vector<std::pair<val, val>> joined;
        std::vector<std::size_t> at(n, 0);
        auto value = [&](int q, int c) { return src[q]->rows[at[q]][c]; };
        bool empty = false;
        for (const source* s : src)
            empty = empty || s->rows.empty();
        while (!empty) {
            int v = 1;
            for (const atom& a : conj)
                v = and3(v, compare(a.op, value(a.qa, a.ca), a.qb >= 0 ? value(a.qb, a.cb) : val{a.c}));
            if (orred)
                v = and3(v, or3(compare(EQ, value(0, 0), val{orl.c}), compare(GT, value(last, 0), val{orr.c})));
            if (v == 1)
                joined.push_back({value(0, 0), value(last, lastcol)});
            int q = n - 1;
            while (q >= 0 && ++at[q] == src[q]->rows.size())
                at[q--] = 0;
            if (q < 0)
                break;
        }
        rowset want;
        if (shape == 0) {
            std::vector<val> keys;
            for (const auto& p : joined)
                keys.push_back(p.first);
            std::sort(keys.begin(), keys.end());
            for (std::size_t i = 0; i < keys.size();) {
                std::size_t j = i;
                while (j < keys.size() && keys[j] == keys[i])
                    j++;
                want.push_back(lit(keys[i]) + "," + std::to_string(j - i));
                i = j;
            }
        } else {
            for (const auto& p : joined)
                want.push_back(lit(p.first) + "," + lit(p.second));
            if (shape == 1) {
                std::sort(want.begin(), want.end());
                want.erase(std::unique(want.begin(), want.end()), want.end());
            }
        }
        // Compared as bags: an ORDER unit above the join must not change
        // which rows come.
        return same(sql, want, rows(sql), "joined here");
    }

    // One branch of a subquery's set operation: SELECT A FROM R Xk, with a
    // condition on the outer row, a constant, or none.
    struct sqbranch {
        int t, kind, op;  // kind 0 none, 1 X.B op O.B, 2 X.A op O.A, 3 X.B op c
        long c;
    };
    std::string branch_sql(const sqbranch& b, int k)
    {
        std::string x = "X" + std::to_string(k);
        std::string sql = "SELECT A FROM " + tables[b.t].name + " " + x;
        switch (b.kind) {
        case 1: return sql + " WHERE " + x + ".B " + cmp_sql[b.op] + " O.B";
        case 2: return sql + " WHERE " + x + ".A " + cmp_sql[b.op] + " O.A";
        case 3: return sql + " WHERE " + x + ".B " + cmp_sql[b.op] + " " + std::to_string(b.c);
        default: return sql;
        }
    }
    bag branch_rows(const sqbranch& b, const tuple& o)
    {
        bag out;
        for (const tuple& r : tables[b.t].rows) {
            int v = b.kind == 1   ? compare(b.op, r[1], o[1])
                    : b.kind == 2 ? compare(b.op, r[0], o[0])
                    : b.kind == 3 ? compare(b.op, r[1], val{b.c})
                                  : 1;
            if (v == 1)
                out.push_back(r[0]);
        }
        return out;
    }

    // A predicate over a set operation whose branches read the outer row:
    // EXISTS, NOT EXISTS, IN, NOT IN, a comparison with ANY or ALL; the
    // outer query plain or grouped (then only O.A is read inside).
    bool one_correlated()
    {
        bool grouped = pick(5) == 0;
        int nb = pick(3) == 0 ? 3 : 2;
        std::vector<sqbranch> br;
        for (int i = 0; i < nb; i++) {
            int kind = pick(4);
            if (grouped && kind == 1)
                kind = 2;
            br.push_back({pick(3), kind, pick(NCMPS), pick(4)});
        }
        if (br[0].kind == 0 || br[0].kind == 3)
            br[0].kind = grouped ? 2 : 1 + pick(2);
        int op1 = pick(NSETOPS), op2 = pick(NSETOPS);
        bool leftdeep = pick(2) == 0;
        std::string sq;
        if (nb == 2)
            sq = branch_sql(br[0], 1) + " " + setop_sql[op1] + " " + branch_sql(br[1], 2);
        else if (leftdeep)
            sq = "(" + branch_sql(br[0], 1) + " " + setop_sql[op1] + " " + branch_sql(br[1], 2) + ") " + setop_sql[op2] +
                 " " + branch_sql(br[2], 3);
        else
            sq = branch_sql(br[0], 1) + " " + setop_sql[op1] + " (" + branch_sql(br[1], 2) + " " + setop_sql[op2] +
                 " " + branch_sql(br[2], 3) + ")";
        int pred = pick(6);  // EXISTS, NOT EXISTS, IN, NOT IN, ANY, ALL
        int qop = pick(NCMPS);
        std::string p;
        switch (pred) {
        case 0: p = "EXISTS (" + sq + ")"; break;
        case 1: p = "NOT EXISTS (" + sq + ")"; break;
        case 2: p = "O.A IN (" + sq + ")"; break;
        case 3: p = "O.A NOT IN (" + sq + ")"; break;
        case 4: p = "O.A " + std::string(cmp_sql[qop]) + " ANY (" + sq + ")"; break;
        default: p = "O.A " + std::string(cmp_sql[qop]) + " ALL (" + sq + ")"; break;
        }
        int ot = pick(3);
        std::string sql = grouped ? "SELECT O.A, COUNT(*) FROM " + tables[ot].name + " O GROUP BY O.A HAVING " + p
                                  : "SELECT O.A, O.B FROM " + tables[ot].name + " O WHERE " + p;

        auto holds = [&](const tuple& o) {
            bag s;
            if (nb == 2)
                s = apply(op1, branch_rows(br[0], o), branch_rows(br[1], o));
            else if (leftdeep)
                s = apply(op2, apply(op1, branch_rows(br[0], o), branch_rows(br[1], o)), branch_rows(br[2], o));
            else
                s = apply(op1, branch_rows(br[0], o), apply(op2, branch_rows(br[1], o), branch_rows(br[2], o)));
            int any = 0, all = 1;
            int cop = pred == 2 || pred == 3 ? EQ : qop;
            for (const val& x : s) {
                int c = compare(cop, o[0], x);
                any = or3(any, c);
                all = and3(all, c);
            }
            switch (pred) {
            case 0: return !s.empty();
            case 1: return s.empty();
            case 2: return any == 1;
            case 3: return not3(any) == 1;
            case 4: return any == 1;
            default: return all == 1;
            }
        };
        rowset want;
        if (grouped) {
            std::vector<val> keys;
            for (const tuple& o : tables[ot].rows)
                keys.push_back(o[0]);
            std::sort(keys.begin(), keys.end());
            for (std::size_t i = 0; i < keys.size();) {
                std::size_t j = i;
                while (j < keys.size() && keys[j] == keys[i])
                    j++;
                if (holds(tuple{keys[i], val{}}))
                    want.push_back(lit(keys[i]) + "," + std::to_string(j - i));
                i = j;
            }
        } else {
            for (const tuple& o : tables[ot].rows)
                if (holds(o))
                    want.push_back(lit(o[0]) + "," + lit(o[1]));
        }
        return same(sql, want, rows(sql), "computed here");
    }

    // Markers beside aggregates, grouped or not, over a table or a set
    // operation's view; compared with the statement with the values
    // written in.  A marker with no neighbour to type it is error 54.
    bool one_marker()
    {
        const source& s = pick(2) == 0 ? tables[pick(3)] : views[pick(static_cast<int>(views.size()))];
        static const char* const forms[] = {
            "SELECT ? + 0, COUNT(*) FROM S",
            "SELECT A, ? + A, COUNT(*) FROM S GROUP BY A",
            "SELECT A, MAX(A) + ? FROM S GROUP BY A HAVING COUNT(*) >= ?",
            "SELECT COUNT(*), SUM(A) FROM S WHERE A > ?",
            "SELECT A FROM S GROUP BY A HAVING COUNT(*) > ? ORDER BY 1",
            "SELECT MIN(A), ? * 2 FROM S HAVING COUNT(*) > ?",
            "SELECT ? - A, COUNT(*) FROM S WHERE A <> ? GROUP BY A",
            "SELECT DISTINCT ? + 1, MAX(A) FROM S GROUP BY A",
            "SELECT A, COUNT(*) FROM S GROUP BY A HAVING MAX(A) + ? > ? ORDER BY 2",
            "SELECT O.A, COUNT(*) FROM S O GROUP BY O.A HAVING EXISTS (SELECT A FROM R1 X1 WHERE X1.A = O.A + ? "
            "EXCEPT ALL SELECT A FROM R2 X2 WHERE X2.A < ?)",
            "SELECT O.A FROM S O WHERE O.A IN (SELECT A FROM R2 X1 WHERE X1.A >= O.A - ? INTERSECT ALL "
            "SELECT A FROM R3 X2 WHERE X2.B <> ?)",
            "SELECT ?, COUNT(*) FROM S",
            "SELECT ? FROM S GROUP BY A",
        };
        const int nforms = static_cast<int>(std::size(forms));
        int f = pick(nforms);
        std::string form = forms[f];
        std::string sql, literal;
        std::vector<long> params;
        for (std::size_t i = 0; i < form.size(); i++) {
            if (form[i] == 'S' && (i + 1 == form.size() || form[i + 1] == ' ') && form[i - 1] == ' ') {
                sql += s.name;
                literal += s.name;
            } else if (form[i] == '?') {
                long v = pick(4);
                params.push_back(v);
                sql += "?";
                literal += std::to_string(v);
            } else {
                sql += form[i];
                literal += form[i];
            }
        }
        rowset got = rows(sql, params);
        if (f >= nforms - 2)
            return same(sql, rowset{"error 54"}, got, "refused at prepare");
        // A literal is a DECIMAL and prints "3.", a marker takes its
        // neighbour's type: the values are compared.
        rowset want = rows(literal);
        if (!want.empty() && want.back().rfind("error", 0) == 0) {
            ADD_FAILURE() << literal << ": " << want.back();
            return false;
        }
        for (rowset* rs : {&want, &got})
            for (std::string& r : *rs) {
                std::string t;
                for (std::size_t i = 0; i < r.size(); i++)
                    if (!(r[i] == '.' && i > 0 && std::isdigit(static_cast<unsigned char>(r[i - 1])) &&
                          (i + 1 == r.size() || r[i + 1] == ',')))
                        t += r[i];
                r = t;
            }
        return same(sql + " with " + literal, want, got, "with the values written in");
    }
};

TEST_F(sql_realhost_setrand, set_operations_in_joins_subqueries_and_beside_markers)
{
    schema();
    ASSERT_FALSE(HasFatalFailure());
    const int rounds = std::getenv("TAV_LONG_TESTS") != nullptr ? 1500 : 60;
    int failures = 0;
    for (int i = 0; i < rounds && failures < 10; i++) {
        failures += one_join() ? 0 : 1;
        failures += one_correlated() ? 0 : 1;
        failures += one_marker() ? 0 : 1;
    }
    // Every view still reads as computed after them.
    for (const source& v : views) {
        rowset want;
        for (const tuple& t : v.rows)
            want.push_back(lit(t[0]));
        (void)same("SELECT A FROM " + v.name, want, rows("SELECT A FROM " + v.name), "computed here");
    }
}

}  // namespace

}  // namespace sql_realhost_setrand_test
