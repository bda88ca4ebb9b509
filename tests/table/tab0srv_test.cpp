// tab0srv tests: the host services through the host table (the info-level
// map, the settings, warnings, the internal-error report, reserved '$'
// names, the DDL slots), the sort slots over
// the real sorter, and SELECT and JOIN texts run by the interpreter over
// the real host table and a user connection of the table-level fixture,
// against the rows the relation cursor gives for the same constraints.
#include "table/tab0srv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "services/ssmem.h"
#include "services/su0inifi.h"
#include "sql/int01all.h"
#include "sql/int01dmf.h"
#include "sql/int01err.h"
#include "sql/int02lex.h"
#include "sql/int03gra.h"
#include "sql/int04exe.h"
#include "tab0db_fixture.h"
#include "table/tab0admi.h"
#include "table/tab0relc.h"
#include "table/tab0relh.h"
#include "table/xs0mgr.h"
#include "table/xs1sort.h"
#include "types/rs0aval.h"
#include "types/rs0avcv.h"
#include "types/rs0sqli.h"
#include "types/rs0sysi.h"

namespace tab0srv_test {

namespace {

using tab0db_fx::column;

// A cd with the SQL settings of an [SQL] section and no database; the
// configuration is a file in a directory of its own.
struct settingscd {
    // mkdtemp writes the final name into this buffer, so it must be an array of the object. The
    // template takes 24 bytes with its end, which fits in 32.
    char dir[32] = "/tmp/tab0srv_ini_XXXXXX";
    std::string path;
    su_inifile_t* ini = nullptr;
    rs_sqlcfg_t* cfg = nullptr;
    rs_sysi_t* cd = nullptr;
    // The caller passes just the lines of the section; an empty string leaves it empty, so the
    // defaults apply. The checks are EXPECT because the ASSERT forms return from the function,
    // which does not compile in a constructor.
    explicit settingscd(const std::string& sql) {
        EXPECT_NE(mkdtemp(dir), nullptr);
        path = std::string(dir) + "/tavro.ini";
        std::FILE* f = std::fopen(path.c_str(), "w");
        EXPECT_NE(f, nullptr);
        std::fputs(("[SQL]\n" + sql).c_str(), f);
        // The file is closed before it is read back, since buffered text might not be on disk yet.
        std::fclose(f);
        int found = 0;
        ini = su_inifile_init(path.c_str(), &found);
        EXPECT_EQ(found, 1);
        cfg = rs_sqlcfg_init(ini);
        cd = rs_sysi_init();
        rs_sysi_setsqlcfg(cd, cfg);
    }
    ~settingscd() {
        // Released in the reverse of the order they were built: the cd was given the settings, and
        // the settings were made from the configuration. The file goes before its directory, which
        // must be empty.
        rs_sysi_done(cd);
        rs_sqlcfg_done(cfg);
        su_inifile_done(ini);
        std::remove(path.c_str());
        rmdir(dir);
    }
    // A copy would release the same handles and remove the same directory a second time.
    settingscd(const settingscd&) = delete;
    settingscd& operator=(const settingscd&) = delete;
};

// The tests call through this table of functions, as the interpreter does, so they also check that
// each slot they use leads to the right function.
const sql_dmf_t* H() {
    return tb_srv_dmf();
}

TEST(tab0srv, info_level_map) {
    // The index is the configured level, the entry what the interpreter is told. Several levels
    // share an answer: 4, 5 and 6 all give 3, and 7 to 9 give 4.
    const int expected[10] = {0, 0, 1, 2, 3, 3, 3, 4, 4, 4};
    for (int level = 0; level < 10; level++) {
        settingscd s("SQLInfo = " + std::to_string(level) + "\n");
        EXPECT_EQ(H()->infolevel(s.cd, nullptr), expected[level]) << "SQLInfo " << level;
    }
}

TEST(tab0srv, settings_for_the_planner) {
    // A setting missing from a case shows its default: 2000 for the sort array, 4 for the join
    // path span and 10 for the unions. A sort array of 50 is raised to 100, a span of 0 hands back
    // the caller's 7, and turning the conversion off gives a count of 0.
    struct {
        const char* sql;
        int sortarraysize;
        int joinpathspan;   // with the caller's default 7
        int orstounions;
    } cases[] = {
        {"SortArraySize = 50\n", 100, 4, 10},
        {"SortArraySize = 100\n", 100, 4, 10},
        {"SortArraySize = 3000\nJoinPathSpan = 0\n", 3000, 7, 10},
        {"JoinPathSpan = 2\nConvertOrsToUnionsCount = 3\n", 2000, 2, 3},
        {"ConvertOrsToUnions = No\n", 2000, 4, 0},
    };
    for (const auto& c : cases) {
        settingscd s(c.sql);
        EXPECT_EQ(H()->sortarraysize(s.cd, nullptr, nullptr), c.sortarraysize) << c.sql;
        EXPECT_EQ(H()->joinpathspan(s.cd, nullptr, 7), c.joinpathspan) << c.sql;
        EXPECT_EQ(H()->orstounionscount(s.cd, nullptr), c.orstounions) << c.sql;
        EXPECT_EQ(H()->estorderkind(s.cd, nullptr), 0) << c.sql;
    }
}

TEST(tab0srv, warnings_only_when_on) {
    // Leaving the setting out works like No: nothing is printed.
    struct {
        const char* sql;
        const char* out;
    } cases[] = {
        {"Warning = Yes\n", "Warning 12: look here\n"},
        {"Warning = No\n", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        settingscd s(c.sql);
        // Capturing starts just before the call and is ended in the same round, so each case sees
        // its own output alone.
        testing::internal::CaptureStdout();
        H()->warning(s.cd, nullptr, 12, "look here");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << c.sql;
    }
}

TEST(tab0srv, memory_slots) {
    settingscd s("");
    // A null pointer makes the slot allocate. Growing from 16 to 4000 bytes must keep the old
    // content, which is checked at the last old byte, index 15.
    void* p = H()->mem_realloc(s.cd, nullptr, 16);
    ASSERT_NE(p, nullptr);
    std::memset(p, 'x', 16);
    p = H()->mem_realloc(s.cd, p, 4000);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(static_cast<char*>(p)[15], 'x');
    H()->mem_free(s.cd, p);
    // A value text of slot 26 and an error text of slot 110 are freed by
    // slot 105.
    rs_atype_t* at = H()->atype_create(s.cd, "VARCHAR", nullptr, 1, nullptr);
    // Inside a literal a quote is written twice, so this value holds one quote. Turning it into
    // text must double it again to give back the same literal.
    rs_aval_t* av = H()->aval_fromtext(s.cd, at, "'it''s'", nullptr);
    char* t = H()->aval_totext(s.cd, at, av);
    EXPECT_STREQ(t, "'it''s'");
    H()->mem_free(s.cd, t);
    // Freeing a value takes its type as an argument, so the value goes first.
    H()->aval_free(s.cd, at, av);
    H()->atype_free(s.cd, at);
}

// The one-call comparison of slot 118 against slot 33 asked < and then <>
// (the plain path it replaces), over every pair of a table of values of
// several types: equal and unequal numbers across integer, decimal and
// double, characters with and without trailing blanks, characters that do
// or do not read as numbers, and types that do not compare at all.
TEST(tab0srv, three_way_compare_agrees_with_two_relational_calls) {
    settingscd s("");
    struct val {
        const char* type;
        const char* pars;
        const char* text;
    };
    const val vals[] = {
        {"INTEGER", nullptr, "12"},      {"INTEGER", nullptr, "-3"},      {"INTEGER", nullptr, "0"},
        {"DECIMAL", "10,2", "12.00"},    {"DECIMAL", "10,2", "12.01"},    {"DECIMAL", "10,2", "-3.5"},
        {"DOUBLE PRECISION", nullptr, "12"}, {"DOUBLE PRECISION", nullptr, "2.5E1"},
        {"VARCHAR", nullptr, "'abc'"},   {"VARCHAR", nullptr, "'abc  '"}, {"VARCHAR", nullptr, "'abd'"},
        {"CHAR", "5", "'abc'"},          {"VARCHAR", nullptr, "'12'"},    {"VARCHAR", nullptr, "''"},
        {"DATE", nullptr, "2001-02-03"}, {"DATE", nullptr, "1999-12-31"},
    };
    // These two lists run parallel to vals: entry i of each belongs to the literal i, which the
    // trace message relies on.
    std::vector<rs_atype_t*> types;
    std::vector<rs_aval_t*> avals;
    for (const val& v : vals) {
        rs_atype_t* at = H()->atype_create(s.cd, v.type, v.pars, 1, nullptr);
        ASSERT_NE(at, nullptr) << v.type;
        su_err_t* err = nullptr;
        rs_aval_t* av = H()->aval_fromtext(s.cd, at, v.text, &err);
        ASSERT_NE(av, nullptr) << v.type << " " << v.text;
        types.push_back(at);
        avals.push_back(av);
    }
    int below = 0, equal = 0, above = 0;
    // Each value meets each other one in both orders, and itself, so 16 values give 256
    // comparisons. An answer that is right in one direction but not when the sides are swapped
    // shows up here.
    for (std::size_t i = 0; i < types.size(); i++) {
        for (std::size_t j = 0; j < types.size(); j++) {
            SCOPED_TRACE(std::string(vals[i].text) + " against " + vals[j].text);
            // Less is asked first and gives -1; if not less but unequal the answer is 1, otherwise
            // 0. For types that do not compare, whatever these two questions yield is what the
            // single call has to match.
            int plain = H()->aval_cmp(s.cd, types[i], avals[i], types[j], avals[j], SQL_RELOP_LT)         ? -1
                        : H()->aval_cmp(s.cd, types[i], avals[i], types[j], avals[j], SQL_RELOP_NOTEQUAL) ? 1
                                                                                                          : 0;
            // The comparison is exact: the slot has to return -1, 0 or 1 and not just a number of
            // the right sign.
            int c = H()->aval_cmp3(s.cd, types[i], avals[i], types[j], avals[j]);
            EXPECT_EQ(c, plain);
            (c < 0 ? below : c > 0 ? above : equal)++;
        }
    }
    // The table reaches all three answers, and more than the diagonal is equal.
    EXPECT_GT(below, 0);
    EXPECT_GT(above, 0);
    EXPECT_GT(equal, static_cast<int>(types.size()));
    for (std::size_t i = 0; i < types.size(); i++) {
        H()->aval_free(s.cd, types[i], avals[i]);
        H()->atype_free(s.cd, types[i]);
    }
}

using tab0srvDeathTest = testing::Test;

TEST_F(tab0srvDeathTest, internal_error_ends_the_process) {
    settingscd s("");
    char dir[] = "/tmp/tab0srv_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // The child process is expected to exit with code 3, and the message must carry the file name
    // and line given to the slot, x.c and 7. Its output is sent to standard error, where the
    // pattern is looked for.
    EXPECT_EXIT(
        {
            if (chdir(dir) != 0) std::abort();
            dup2(2, 1);
            H()->internalerror(s.cd, "x.c", 7);
        },
        testing::ExitedWithCode(3), "SQL Interpreter internal error: file x\\.c, line 7");
    std::string log = std::string(dir) + "/taverror.out";
    std::remove(log.c_str());
    rmdir(dir);
}

// The DDL slots are the administrative commands themselves; the schema
// slots refuse through the host table with the table level's text.
TEST(tab0srv, ddl_slots_are_the_administrative_commands) {
    const sql_dmf_t* d = H();
    // The slots have different signatures, so each is cast to a plain pointer to fit one table.
    // Equal addresses mean the slot is the command itself and not a wrapper around it.
    struct {
        const char* what;
        const void* slot;
        const void* op;
    } cases[] = {
        {"CREATE TABLE", reinterpret_cast<const void*>(d->table_create),
         reinterpret_cast<const void*>(&tb_admi_createtable)},
        {"DROP TABLE", reinterpret_cast<const void*>(d->table_drop), reinterpret_cast<const void*>(&tb_admi_droptable)},
        {"CREATE INDEX", reinterpret_cast<const void*>(d->index_create),
         reinterpret_cast<const void*>(&tb_admi_createindex)},
        {"DROP INDEX", reinterpret_cast<const void*>(d->index_drop), reinterpret_cast<const void*>(&tb_admi_dropindex)},
        {"CREATE SCHEMA", reinterpret_cast<const void*>(d->schema_create),
         reinterpret_cast<const void*>(&tb_admi_createschema)},
        {"DROP SCHEMA", reinterpret_cast<const void*>(d->schema_drop),
         reinterpret_cast<const void*>(&tb_admi_dropschema)},
        {"CREATE VIEW", reinterpret_cast<const void*>(d->view_create),
         reinterpret_cast<const void*>(&tb_admi_createview)},
        {"DROP VIEW", reinterpret_cast<const void*>(d->view_drop), reinterpret_cast<const void*>(&tb_admi_dropview)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.slot, c.op) << c.what;
    }
    // The message texts are registered before the schema calls, whose full text is compared below.
    tb_srv_registermsgs();
    settingscd s("");
    // The loop over a braced list compiles because both slots have the same function type. If one
    // signature changes, the two need separate calls.
    for (auto call : {d->schema_create, d->schema_drop}) {
        su_err_t* err = nullptr;
        EXPECT_EQ(call(s.cd, nullptr, "S", &err), 0);
        ASSERT_NE(err, nullptr);
        int code = 0;
        char* text = nullptr;
        // error_info gives a text that the caller frees with mem_free, while the error itself goes
        // through error_free.
        H()->error_info(s.cd, err, &code, &text);
        EXPECT_EQ(code, E_SCHEMANOSUP);
        EXPECT_STREQ(text, "TAVRO Table Error 13023: Schema is not supported");
        H()->mem_free(s.cd, text);
        H()->error_free(s.cd, err);
    }
}

// The slots the interpreter relies on are all filled; only those it never
// calls may stay empty, and this host fills them too.
TEST(tab0srv, every_slot_is_filled) {
    const sql_dmf_t* d = H();
    auto* slots = reinterpret_cast<void* const*>(d);
    // The loop reads the structure as an array of pointers, which holds only if it consists of
    // exactly 122 of them. Adding a slot stops the build here until this number and the loop's
    // bound are changed together.
    static_assert(sizeof(sql_dmf_t) == 122 * sizeof(void*));
    for (int i = 0; i < 122; i++) {
        EXPECT_NE(slots[i], nullptr) << "slot " << i;
    }
}

// ---- over the table-level fixture -----------------------------------------------------

constexpr long RELID1 = 22000;
// The distance between the two ids leaves room for the view test, which uses RELID1 + 50, that is
// 22050.
constexpr long RELID2 = 22100;

// The last field says whether NULL is allowed: A refuses it, while B and C accept it, which the
// rows with a NULL in C need.
const std::vector<column> cols1 = {
    {"A", "VARCHAR", nullptr, false},
    {"B", "INTEGER", nullptr, true},
    {"C", "VARCHAR", nullptr, true},
};
const std::vector<column> cols2 = {
    {"K", "INTEGER", nullptr, false},
    {"NAME", "VARCHAR", nullptr, true},
};

// One constraint of a relation cursor: SQL column, operator, literal.
struct constr {
    // Counted from 0 over the SQL columns, so in T1 column 1 is B.
    int col;
    int relop;
    // The text is not owned here. It has to live until the cursor has been built from it, as b
    // does in the join test.
    const char* literal;
};

class tab0srv_db : public tab0db_fx::fixture {
protected:
    void SetUp() override {
        tab0db_fx::fixture::SetUp();
        user_ = connect("U", 1, false);
        rs_sysi_setuserid(user_->cd(), 1);
    }
    void TearDown() override {
        // The handles are freed with the user's cd, so this comes before the fixture's own
        // TearDown.
        for (tb_relh_t* h : handles_) {
            tb_relh_free(user_->cd(), h);
        }
        tab0db_fx::fixture::TearDown();
    }
    rs_sysi_t* cd() { return user_->cd(); }

    // Relation name of schema U with the rows, given as SQL literals per
    // column, inserted and committed; its handle.
    tb_relh_t* table(const char* name, long relid, const std::vector<column>& cols, int secondcol,
                     const std::vector<std::vector<const char*>>& rows) {
        addrel("U", name, relid, cols, secondcol);
        su_err_t* err = nullptr;
        tb_relh_t* h = tb_relh_create(cd(), name, "U", nullptr, TB_RELH_DIRECT, nullptr, nullptr, &err);
        EXPECT_NE(h, nullptr);
        su_err_done(err);
        // Registered at once so that TearDown frees it; a test uses the returned handle but must
        // not free it.
        handles_.push_back(h);
        rs_ttype_t* tt = tb_relh_ttype(cd(), h);
        // One flag per SQL column of the relation's type, which may have more columns than the
        // list. Those in the list are marked as given, and any further ones stay 0.
        std::vector<int> given(rs_ttype_sql_nattrs(cd(), tt), 0);
        for (std::size_t i = 0; i < cols.size(); i++) {
            given[i] = 1;
        }
        for (const auto& r : rows) {
            rs_tval_t* tv = rs_tval_create(cd(), tt);
            for (std::size_t i = 0; i < r.size(); i++) {
                rs_atype_t* at = rs_ttype_sql_atype(cd(), tt, static_cast<int>(i));
                rs_aval_t* av = rs_aval_createconst(cd(), at, r[i], nullptr);
                EXPECT_NE(av, nullptr) << r[i];
                rs_tval_sql_setaval(cd(), tt, tv, static_cast<int>(i), av);
                rs_aval_free(cd(), at, av);
            }
            int rc;
            // A result of 3 means the insert has not finished, so the same call is repeated with
            // the same row until it gives another result; 1 is success.
            while ((rc = tb_relh_insert(cd(), user_->trans(), h, tt, tv, given.data(), &err)) == 3) {
            }
            EXPECT_EQ(rc, 1) << (err != nullptr ? err->text : "");
            su_err_done(err);
            err = nullptr;
            rs_tval_free(cd(), tt, tv);
        }
        EXPECT_EQ(commit(cd(), user_->trans()), 1);
        return h;
    }

    // The text "v1,v2" of the SQL columns of a row as the host writes
    // values.
    std::string rowtext(rs_ttype_t* tt, rs_tval_t* tv, const std::vector<int>& sel) {
        std::string s;
        // The values appear as SQL literals, for example 'a',2 with the quotes kept, and a missing
        // value as NULL. selectrows builds its rows in the same form, which makes the two results
        // comparable as strings.
        for (std::size_t i = 0; i < sel.size(); i++) {
            rs_atype_t* at = rs_ttype_sql_atype(cd(), tt, sel[i]);
            char* t = rs_aval_sqltext(cd(), at, rs_tval_sql_aval(cd(), tt, tv, sel[i]));
            s += (i > 0 ? "," : "") + std::string(t);
            SsMemFree(t);
        }
        return s;
    }

    // The rows a relation cursor of the handle gives under the
    // constraints, as texts of the selected columns.
    std::vector<std::string> cursorrows(tb_relh_t* h, const std::vector<int>& sel, const std::vector<constr>& cs) {
        tb_relcur_t* cur = tb_relcur_create(cd(), user_->trans(), h, TB_RELCUR_READ);
        rs_ttype_t* tt = tb_relh_ttype(cd(), h);
        // The types and values of the constraints are kept here and freed only after the cursor,
        // which was given their pointers.
        std::vector<std::pair<rs_atype_t*, rs_aval_t*>> vals;
        for (const constr& c : cs) {
            rs_atype_t* at = rs_atype_copy(cd(), rs_ttype_sql_atype(cd(), tt, c.col));
            rs_aval_t* av = rs_aval_createconst(cd(), at, c.literal, nullptr);
            vals.push_back({at, av});
            tb_relcur_constr(cd(), cur, c.col, c.relop, at, av, nullptr, nullptr);
        }
        // With all columns projected, the numbers in sel can be used directly as SQL column
        // numbers of the cursor's row.
        tb_relcur_projectall(cd(), cur);
        su_err_t* err = nullptr;
        EXPECT_EQ(tb_relcur_open(cd(), cur, &err), 1);
        su_err_done(err);
        tb_relcur_search(cd(), cur);
        std::vector<std::string> out;
        // AGAIN means the step is unfinished and is asked for again. DONE with a row adds it, and
        // DONE without one is the end. Any other answer fails the check and also ends the loop, so
        // an error cannot make it run forever.
        for (;;) {
            int done = 0;
            rs_tval_t* tv = tb_relcur_next(cd(), cur, &done, &err);
            if (done == TB_RELCUR_AGAIN) {
                continue;
            }
            EXPECT_EQ(done, TB_RELCUR_DONE);
            if (tv == nullptr || done != TB_RELCUR_DONE) {
                break;
            }
            out.push_back(rowtext(tb_relcur_ttype(cd(), cur), tv, sel));
        }
        su_err_done(err);
        tb_relcur_free(cd(), cur);
        for (auto& v : vals) {
            rs_aval_free(cd(), v.first, v.second);
            rs_atype_free(cd(), v.first);
        }
        // Neither side promises an order, so both results are sorted before they are compared.
        std::sort(out.begin(), out.end());
        return out;
    }

    tab0db_fx::userconn* user_ = nullptr;
    std::vector<tb_relh_t*> handles_;
};

// Runs one SELECT as the statement API will (parse, compile, DESCR,
// ESTREQ, FETCHFIRST and FETCH until EOT) on an interpreter context of the
// cd over the host table: the rows' texts sorted, or {"error N"}.
std::vector<std::string> selectrows(rs_sysi_t* cd, tb_trans_t* trans, const std::string& text) {
    // The interpreter's system object is used by everything below through ctx, including the final
    // frees, so it is released last.
    sql_sys_t* sys = tb_srv_createsql(cd);
    sql_ctx_t ctx{cd, sys, trans, 0};
    std::vector<std::string> out;
    long nparams = 0;
    sql_typedval_t* params = nullptr;
    auto errcode = [&]() {
        int code = 0;
        sql_sys_geterror(cd, sys, &code, nullptr, nullptr, nullptr);
        return std::vector<std::string>{"error " + std::to_string(code)};
    };
    // The parameters are filled by the parser but freed at the end of this function, whether or
    // not the text gave a tree.
    sql_parsetree_t* tree = sql_parse(&ctx, text.c_str(), &nparams, &params);
    if (tree == nullptr || tree->type != SQL_STMT_SELECT) {
        out = tree == nullptr ? errcode() : std::vector<std::string>{"not a SELECT"};
    } else {
        // The graph is given the address of this local copy, so the copy has to outlive the graph;
        // both end in this branch.
        sql_queryexpr_t q = tree->u.select;
        sql_graph_t* g = sql_graph_create(&ctx, SQL_GRAPH_QUERY, 0, &q, nullptr, nullptr, nullptr, nullptr, nullptr);
        auto request = [&](int type) {
            // The previous reply is dropped before a new request. A description belongs to the
            // receiver and is freed here, while a fetched row is just forgotten, since it is not
            // this function's to free.
            if (g->respayload != nullptr && g->restype == SQL_MSG_DESCRRES) {
                sql_descrres_free(&ctx, static_cast<sql_descrres_t*>(g->respayload));
            }
            g->respayload = nullptr;
            g->restype = 0;
            sql_msg_toroot(&ctx, g, type, nullptr);
            // A request may set off further messages inside the graph, so the queue is run until
            // it is empty; only then is the reply complete. A failing message stops the run with
            // false, and the caller reads the error code.
            while (g->qhead != nullptr) {
                if (!sql_graph_runmsg(&ctx, g)) {
                    return false;
                }
            }
            return true;
        };
        if (g == nullptr) {
            out = errcode();
        } else if (!request(SQL_MSG_DESCR) || g->restype != SQL_MSG_DESCRRES || !request(SQL_MSG_ESTREQ)) {
            out = errcode();
        } else {
            // The first request positions the query at its first row; after a row has arrived, the
            // type changes to FETCH for the following ones.
            int type = SQL_MSG_FETCHFIRST;
            // The bound keeps a graph that never reports its end from hanging the test. It also
            // limits a result to 1000 rows, far above what the tests here store.
            for (int guard = 0; guard < 1000; guard++) {
                if (!request(type)) {
                    // An error during fetching is added to the rows already collected, so a
                    // comparison with the expected rows fails and shows the code.
                    out.push_back(errcode()[0]);
                    break;
                }
                if (g->restype != SQL_MSG_FETCHRES) {
                    break;
                }
                rs_ttype_t* tt = g->root->rowtype;
                // The row belongs to the graph, so its texts are made before the next request is
                // sent.
                auto* row = static_cast<rs_tval_t*>(g->respayload);
                std::string s;
                int n = sql_dmf_ttype_ncols(&ctx, tt);
                for (int c = 0; c < n; c++) {
                    char* t = sql_dmf_aval_totext(&ctx, sql_dmf_ttype_coltype(&ctx, tt, c),
                                                  sql_dmf_tval_aval(&ctx, tt, row, c));
                    s += (c > 0 ? "," : "") + std::string(t);
                    sql_free(&ctx, t);
                }
                out.push_back(s);
                type = SQL_MSG_FETCH;
            }
            g->respayload = nullptr;
        }
        sql_graph_free(&ctx, g);
    }
    if (tree != nullptr) {
        sql_parsetree_free(&ctx, tree);
    }
    // After a failed parse some parameters may lack a value or a type, so each is tested. The
    // value goes before its type, which is needed to free it.
    for (long i = 0; i < nparams; i++) {
        if (params[i].value != nullptr) {
            sql_dmf_aval_free(&ctx, params[i].type, params[i].value);
        }
        if (params[i].type != nullptr) {
            sql_dmf_atype_free(&ctx, params[i].type);
        }
    }
    sql_free(&ctx, params);
    tb_srv_freesql(cd, sys);
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(tab0srv_db, select_gives_the_rows_of_the_relation_cursor) {
    tb_relh_t* t1 = table("T1", RELID1, cols1, 1,
                          {{"'a'", "2", "'x'"}, {"'b'", "1", "'y'"}, {"'c'", "1", "NULL"}, {"'d'", "3", "'z'"},
                           {"'e'", "4", "'w'"}});
    // sel and cs say by hand what the SELECT says, for the cursor to follow. With A > 'b' AND B <
    // 4, row b fails the first condition and e, with 4, the second; c and d remain and give 1 and
    // 3. The last case expects no rows from either side.
    struct {
        const char* sql;
        std::vector<int> sel;
        std::vector<constr> cs;
    } cases[] = {
        {"SELECT A, B, C FROM T1", {0, 1, 2}, {}},
        {"SELECT A, C FROM T1 WHERE B = 1", {0, 2}, {{1, RS_RELOP_EQUAL, "1"}}},
        {"SELECT B FROM T1 WHERE A > 'b' AND B < 4", {1}, {{0, RS_RELOP_GT, "'b'"}, {1, RS_RELOP_LT, "4"}}},
        {"SELECT A FROM T1 WHERE C IS NULL", {0}, {{2, RS_RELOP_ISNULL, "NULL"}}},
        {"SELECT A, B FROM T1 WHERE A = 'q'", {0, 1}, {{0, RS_RELOP_EQUAL, "'q'"}}},
    };
    // Makes sure the cursor really sees the five rows; otherwise two empty results could agree and
    // prove nothing.
    ASSERT_EQ(cursorrows(t1, {0}, {}).size(), 5u);
    for (const auto& c : cases) {
        std::vector<std::string> want = cursorrows(t1, c.sel, c.cs);
        EXPECT_EQ(selectrows(cd(), user_->trans(), c.sql), want) << c.sql;
    }
    std::vector<std::string> missing = selectrows(cd(), user_->trans(), "SELECT A FROM NOSUCH");
    ASSERT_EQ(missing.size(), 1u);
    // Searching backwards from position 0 tests for a prefix, so any error code is accepted as
    // long as the one entry is an error.
    EXPECT_EQ(missing[0].rfind("error ", 0), 0u) << missing[0];
    EXPECT_EQ(commit(cd(), user_->trans()), 1);
}

TEST_F(tab0srv_db, join_gives_the_rows_of_nested_cursors) {
    tb_relh_t* t1 = table("T1", RELID1, cols1, 1,
                          {{"'a'", "2", "'x'"}, {"'b'", "1", "'y'"}, {"'c'", "1", "NULL"}, {"'d'", "3", "'z'"},
                           {"'e'", "9", "'w'"}});
    // Row e of T1 has B = 9 and matches nothing here, and the row with K = 4 has no partner in T1.
    // The first join therefore gives four rows: a with two, b and c with one, and d with NULL.
    tb_relh_t* t2 = table("T2", RELID2, cols2, -1, {{"1", "'one'"}, {"2", "'two'"}, {"3", "NULL"}, {"4", "'four'"}});
    struct {
        const char* sql;
        std::vector<constr> outer;  // on T1
    } cases[] = {
        {"SELECT T1.A, T2.NAME FROM T1, T2 WHERE T1.B = T2.K", {}},
        {"SELECT T1.A, T2.NAME FROM T1, T2 WHERE T1.B = T2.K AND T1.A >= 'c'", {{0, RS_RELOP_GE, "'c'"}}},
    };
    for (const auto& c : cases) {
        // For each T1 row the T2 rows with K equal to its B.
        std::vector<std::string> want;
        for (const std::string& ab : cursorrows(t1, {0, 1}, c.outer)) {
            // The split at the first comma works because no value of A contains one: 'a',2 becomes
            // 'a' and 2, both still in literal form, so the second can be used as a constraint.
            std::string a = ab.substr(0, ab.find(','));
            std::string b = ab.substr(ab.find(',') + 1);
            // In SQL a NULL equals nothing, so such a row has no partner in the join and must not
            // be turned into a constraint.
            if (b == "NULL") {
                continue;
            }
            std::vector<constr> inner = {{0, RS_RELOP_EQUAL, b.c_str()}};
            for (const std::string& name : cursorrows(t2, {1}, inner)) {
                want.push_back(a + "," + name);
            }
        }
        std::sort(want.begin(), want.end());
        // Guards against a comparison of two empty results.
        EXPECT_FALSE(want.empty());
        EXPECT_EQ(selectrows(cd(), user_->trans(), c.sql), want) << c.sql;
    }
    EXPECT_EQ(commit(cd(), user_->trans()), 1);
}

// Slots 74 to 76: a view of the buffer is found with its text and its
// name goes to the names the statement used; a missing one is 13028.  The
// interpreter reads a table through it.
TEST_F(tab0srv_db, views_through_the_host) {
    table("T1", RELID1, cols1, 1, {{"'a'", "2", "'x'"}, {"'b'", "1", "'y'"}, {"'c'", "1", "NULL"}});
    rs_ttype_t* tt = rs_ttype_create(syscd_);
    rs_atype_t* at = rs_atype_create(syscd_, "VARCHAR", nullptr, true, nullptr);
    rs_ttype_sql_setatype(syscd_, tt, 0, at);
    // The view has one column, named A like the column its SELECT takes from T1.
    rs_ttype_sql_setaname(syscd_, tt, 0, "A");
    rs_atype_free(syscd_, at);
    rs_entname_t en;
    rs_entname_initbuf(&en, "U", "V");
    rs_viewh_t* vh = rs_viewh_init(syscd_, &en, RELID1 + 50, tt);
    rs_ttype_free(syscd_, tt);
    rs_viewh_setdeftext(syscd_, vh, "CREATE VIEW V AS SELECT A FROM T1 WHERE B = 1");
    // The buffer takes the reference.
    ASSERT_EQ(rs_rbuf_addviewh(syscd_, dbe_db_getrbuf(db_), vh), 1);

    // The list of used names has to exist before the view is looked up, as the search further down
    // expects to find V in it.
    rs_sysi_initnames(cd());
    su_err_t* err = nullptr;
    // No schema is given, and the view is found in U, the schema of the connected user. The next
    // lookup names U and asks for W, which does not exist.
    rs_viewh_t* found = H()->view_find(cd(), "V", nullptr, &err);
    ASSERT_NE(found, nullptr) << err->text;
    EXPECT_STREQ(H()->view_text(cd(), found), "CREATE VIEW V AS SELECT A FROM T1 WHERE B = 1");
    EXPECT_NE(su_rbt_search(rs_sysi_names(cd()), const_cast<char*>("V")), nullptr);
    H()->view_free(cd(), found);
    EXPECT_EQ(H()->view_find(cd(), "W", "U", &err), nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, E_VIEWNOTEXIST_S);
    su_err_done(err);
    err = nullptr;

    // The query reads the view's definition: of the three rows, b and c have B = 1, and a with 2
    // is left out.
    EXPECT_EQ(selectrows(cd(), user_->trans(), "SELECT A FROM V"), (std::vector<std::string>{"'b'", "'c'"}));
    EXPECT_EQ(commit(cd(), user_->trans()), 1);
}

TEST_F(tab0srv_db, sys_names_are_refused_to_users_only) {
    // A $ counts at the start of a name only: $X is refused to a user, while X$ and the empty name
    // are not. On the system cd even $X passes.
    struct {
        const char* name;
        int user;
        int sys;
    } cases[] = {
        {"$X", 1, 0},
        {"X", 0, 0},
        {"X$", 0, 0},
        {"", 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tb_srv_issysname(cd(), c.name), c.user) << c.name;
        EXPECT_EQ(tb_srv_issysname(syscd_, c.name), c.sys) << c.name;
    }
}

// Slots 95 to 102 over the database's sorter: no manager without
// TmpDir_1, else the rows put come back sorted forwards and backwards.
TEST_F(tab0srv_db, sort_slots_over_the_sorter) {
    rs_ttype_t* tt = rs_ttype_create(cd());
    rs_atype_t* at = rs_atype_create(cd(), "INTEGER", nullptr, true, nullptr);
    rs_ttype_sql_setatype(cd(), tt, 0, at);
    rs_ttype_sql_setaname(cd(), tt, 0, "N");
    // One sort key, column 0, and it is descending; the expected lists below follow from that.
    const int cols[1] = {0};
    const int desc[1] = {1};
    // No sort manager is attached to the cd yet, so the answer is null and there is nothing to
    // free.
    EXPECT_EQ(H()->sort_create(cd(), tt, 5000, 1, 1, cols, desc), nullptr);

    // The configuration names this directory by a relative path, so it is made in the current
    // directory before the manager is started.
    ASSERT_EQ(mkdir("sort", 0700), 0);
    writeini("[Sorter]\nTmpDir_1 = sort\n");
    int found = 0;
    su_inifile_t* ini = su_inifile_init("tavro.ini", &found);
    ASSERT_EQ(found, 1);
    xs_mgr_t* mgr = xs_mgr_init(db_, ini, 100);
    ASSERT_NE(mgr, nullptr);
    // From here on the slot finds a manager through the cd, and a create for the same row type now
    // succeeds.
    rs_sysi_setxsmgr(cd(), mgr);
    xs_sort_t* s = H()->sort_create(cd(), tt, 1000, 1, 1, cols, desc);
    ASSERT_NE(s, nullptr);
    rs_tval_t* tv = rs_tval_create(cd(), tt);
    const int n = 1000;
    for (int i = 0; i < n; i++) {
        // 7919 shares no factor with 1000, so the remainders run through each number from 0 to 999
        // once, in mixed order: 0, 919, 838 and so on. The sorted result is thus known exactly
        // without keeping the input.
        rs_aval_t* av = rs_aval_createconst(cd(), at, std::to_string((i * 7919) % n).c_str(), nullptr);
        rs_tval_sql_setaval(cd(), tt, tv, 0, av);
        rs_aval_free(cd(), at, av);
        // The same row object is refilled for each number, so the sorter cannot depend on it after
        // this call returns.
        ASSERT_EQ(H()->sort_put(cd(), s, tv, nullptr), 1);
    }
    rs_tval_free(cd(), tt, tv);
    int rc;
    // Sorting is done in steps; CONT asks for another call, and rows may be read only after READY.
    while ((rc = H()->sort_finish(cd(), s, nullptr)) == SQL_SORT_CONT) {
    }
    ASSERT_EQ(rc, SQL_SORT_READY);
    auto value = [&](rs_tval_t* row) {
        char* t = rs_aval_sqltext(cd(), at, rs_tval_sql_aval(cd(), tt, row, 0));
        int v = std::atoi(t);
        SsMemFree(t);
        return v;
    };
    auto drain = [&](bool forward) {
        std::vector<int> got;
        int flag = -1;
        // A null row ends the walk. The flag must be DONE there too, which tells the end of the
        // rows apart from a call that has to be repeated.
        for (rs_tval_t* row; (row = forward ? H()->sort_next(cd(), s, &flag) : H()->sort_prev(cd(), s, &flag)) != nullptr;) {
            EXPECT_EQ(flag, SQL_FETCH_DONE);
            got.push_back(value(row));
        }
        EXPECT_EQ(flag, SQL_FETCH_DONE);
        return got;
    };
    std::vector<int> down(n);
    for (int i = 0; i < n; i++) {
        down[i] = n - 1 - i;
    }
    std::vector<int> up(down.rbegin(), down.rend());
    EXPECT_EQ(drain(true), down);
    // Backward reading needs the position behind the last row, set here explicitly. From there the
    // descending result comes out ascending, 0 to 999. sort_begin then goes back to the front, and
    // a second forward pass must give the same rows.
    EXPECT_EQ(H()->sort_end(cd(), s), 1);
    EXPECT_EQ(drain(false), up);
    EXPECT_EQ(H()->sort_begin(cd(), s), 1);
    EXPECT_EQ(drain(true), down);
    // The sort is freed before its manager, and the cd stops pointing at the manager before that
    // is closed. The configuration goes after the manager started from it.
    H()->sort_free(cd(), s);
    rs_sysi_setxsmgr(cd(), nullptr);
    xs_mgr_done(mgr);
    su_inifile_done(ini);
    rs_atype_free(cd(), at);
    rs_ttype_free(cd(), tt);
    rmdir("sort");
}

}  // namespace

// The authorization slots reach the commands: SET is refused by its own
// command with its own code, not by a placeholder.
TEST(tab0srv, authorization_slots_reach_their_commands) {
    settingscd s("");
    su_err_t* err = nullptr;
    // The transaction is null and the cd has no database, yet the call returns 0 with an error, so
    // the refusal needs neither.
    EXPECT_EQ(H()->set(s.cd, nullptr, "X", &err), 0);
    ASSERT_NE(err, nullptr);
    int code = 0;
    char* text = nullptr;
    H()->error_info(s.cd, err, &code, &text);
    EXPECT_EQ(code, 13107);
    // Just the code is compared, but the text was handed out as well and has to be freed.
    H()->mem_free(s.cd, text);
    H()->error_free(s.cd, err);
}

}  // namespace tab0srv_test
