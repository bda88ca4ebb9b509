// tab0relc tests on the table-level fixture: fetch order by ORDER BY with
// the backwards read of an all-descending order and its cost; the
// step-wise count; the open's refusals (privilege, deferred constraint
// errors); the pseudo columns ROWID and ROWVER in rows and constraints;
// engine errors and a dropped relation; positioning; the plan text and
// the trace lines by information level.
#include "table/tab0relc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/dbe0trx.h"
#include "engine/dbe7ctr.h"
#include "engine/dbe8msg.h"
#include "tab0db_fixture.h"
#include "table/est1pla.h"
#include "table/tab0relh.h"
#include "table/tab0tran.h"
#include "table/tab1priv.h"
#include "tav_testutil.h"
#include "types/rs0aval.h"
#include "types/rs0avcv.h"
#include "types/va_testutil.h"

namespace tab0relc_test {

namespace {

using tab0db_fx::column;
using tab0db_fx::strof;
using tab0db_fx::userconn;

// Tests that need a second relation in the same database use RELID + 10, so that the two ids stay
// apart.
constexpr long RELID = 21000;

// SQL columns of the test relation: the clustering key is (A, B, C), the
// secondary key S is (B, A).
enum { C_A, C_B, C_C, C_ROWID, C_ROWVER };

// The position in this list is the column's SQL number, so A, B and C must stay in the order of
// C_A, C_B and C_C. The last member tells whether the column takes NULL: A does not, which the
// update test relies on for its NOT NULL case.
const std::vector<column> cols = {
    {"A", "VARCHAR", nullptr, false},
    {"B", "INTEGER", nullptr, true},
    {"C", "VARCHAR", nullptr, true},
};

// The error a call left: none when code is 0, else one of that code (a
// fatal failure when there is none, so that the caller stops).
void expecterror(const su_err_t* err, int code) {
    // The text streamed after EXPECT_EQ is evaluated only when the expectation fails, so err->text
    // is not read while err is null.
    if (code == 0) {
        EXPECT_EQ(err, nullptr) << err->text;
    } else {
        // ASSERT leaves only this function. A caller that must stop as well wraps the call in
        // ASSERT_NO_FATAL_FAILURE, as the table-driven tests below do before they go on to use the
        // error.
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(err->code, code) << err->text;
    }
}

// One row to insert, in the order A, B, C. A null c leaves column C at NULL, while A and B are
// given a value by table().
struct rowdef {
    std::string a;
    long b;
    const char* c;
};

// Fixture with one connected user whose transaction the helpers share. Relations come from
// table(), cursors from cursor(), and each test frees its own cursors; the handles are kept here
// and freed at the end, after the cursors that read through them.
class tab0relc : public tab0db_fx::fixture {
protected:
    void SetUp() override {
        tab0db_fx::fixture::SetUp();
        user_ = connect("U", 1, false);
    }
    // Handles are freed through the user's own connection, so this runs before the base class
    // takes the database down. Some tests point rh_priv at an entry on their stack; it is cleared
    // first so that the free does not follow a pointer to a frame that is gone when a test stopped
    // early.
    void TearDown() override {
        for (tb_relh_t* h : handles_) {
            h->rh_priv = nullptr;
            tb_relh_free(user_->cd(), h);
        }
        tab0db_fx::fixture::TearDown();
    }
    rs_sysi_t* cd() { return user_->cd(); }
    // The renew test, the cursor renewed by tb_relcur_renew or, where the
    // search keeps its shape, by tb_relcur_renewvalues.
    void renewrestarts(bool byvalues);

    // A relation T<n> with the rows inserted and committed, and its handle.
    tb_relh_t* table(const char* name, long relid, const std::vector<rowdef>& rows, unsigned flags = 0) {
        // The relation starts in optimistic mode. A test that wants row locks switches the mode on
        // the handle's relation afterwards, as the waiting update does.
        addrel("U", name, relid, cols, C_B, RS_RELMODE_OPTIMISTIC, flags);
        su_err_t* err = nullptr;
        tb_relh_t* h = tb_relh_create(cd(), name, "U", nullptr, TB_RELH_DIRECT, nullptr, nullptr, &err);
        EXPECT_NE(h, nullptr);
        su_err_done(err);
        handles_.push_back(h);
        rs_ttype_t* tt = tb_relh_ttype(cd(), h);
        // One flag per SQL column: A, B and C are given and the two pseudo columns are not. C
        // counts as given even when the row definition has none, so its NULL is an explicit value
        // of the insert.
        int given[] = {1, 1, 1, 0, 0};
        for (const rowdef& r : rows) {
            rs_tval_t* tv = rs_tval_create(cd(), tt);
            dynva_t va = nullptr;
            // Length and bytes are passed separately, so a key value may have any length; the
            // ROWID test inserts values of over 600 characters through here.
            dynva_setdataandnull(&va, r.a.data(), static_cast<va_index_t>(r.a.size()));
            rs_tval_sql_setva(cd(), tt, tv, C_A, va);
            ss_byte_t b[VA_LONGBUFSIZE];
            rs_tval_sql_setva(cd(), tt, tv, C_B, va_setlong(va_of(b), static_cast<ss_int4_t>(r.b)));
            if (r.c != nullptr) {
                dynva_setdataandnull(&va, r.c, static_cast<va_index_t>(std::strlen(r.c)));
                rs_tval_sql_setva(cd(), tt, tv, C_C, va);
            }
            dynva_free(&va);
            EXPECT_EQ(tb_relh_insertsa(cd(), user_->trans(), h, tt, tv, given, false, &err), 1);
            su_err_done(err);
            err = nullptr;
            rs_tval_free(cd(), tt, tv);
        }
        // The commit ends the inserting transaction, so cursors made afterwards run in a new one
        // and a rollback in a test takes back just that test's own writes.
        EXPECT_EQ(commit(cd(), user_->trans()), 1);
        return h;
    }
    // The standard rows. A is unique and ascending, while B repeats the value 1 and starts with 2,
    // so the clustering key gives a, b, c, d, e and the key (B, A) gives b, c, a, d, e. A test can
    // therefore tell from the row order which key was read.
    static std::vector<rowdef> abrows() {
        return {{"a", 2, "x"}, {"b", 1, "y"}, {"c", 1, nullptr}, {"d", 3, "z"}, {"e", 4, "w"}};
    }

    tb_relcur_t* cursor(tb_relh_t* h, int kind = TB_RELCUR_READ) {
        return tb_relcur_create(cd(), user_->trans(), h, kind);
    }
    // A cursor over h projecting A and ROWID, its search started.
    tb_relcur_t* rowidcursor(tb_relh_t* h) {
        tb_relcur_t* c = cursor(h);
        // Projection lists end with -1. B and C are left out here, so rows of this cursor are not
        // meant for drain(), which reads B as well.
        int proj[] = {C_A, C_ROWID, -1};
        tb_relcur_project(cd(), c, proj);
        open(c);
        tb_relcur_search(cd(), c);
        return c;
    }
    // Opens, or fails the test with the open's error.
    void open(tb_relcur_t* c) {
        su_err_t* err = nullptr;
        ASSERT_EQ(tb_relcur_open(cd(), c, &err), 1) << (err != nullptr ? err->text : "");
    }
    // "A:B" of every row the cursor hands out in direction d.
    std::vector<std::string> drain(tb_relcur_t* c, int d = 1) {
        // Collects rows until a fetch returns none. AGAIN means that the fetch has not finished,
        // so the call is repeated; an error is reported as a test failure and then ends the loop,
        // since it brings no row. A and B must be among the projected columns, and the cursor must
        // have been searched.
        std::vector<std::string> out;
        rs_ttype_t* tt = tb_relcur_ttype(cd(), c);
        // A bound on the number of calls, so that a cursor which keeps answering AGAIN makes the
        // test fail instead of hanging.
        for (int guard = 0; guard < 10000; guard++) {
            int done = 0;
            su_err_t* err = nullptr;
            rs_tval_t* tv = d == 1 ? tb_relcur_next(cd(), c, &done, &err) : tb_relcur_prev(cd(), c, &done, &err);
            EXPECT_NE(done, TB_RELCUR_ERROR) << (err != nullptr ? err->text : "");
            su_err_done(err);
            if (done == TB_RELCUR_AGAIN) {
                continue;
            }
            if (tv == nullptr || done != TB_RELCUR_DONE) {
                break;
            }
            // The value is copied into a string at once, because the row belongs to the cursor and
            // the next fetch may replace it.
            out.push_back(strof(rs_tval_sql_va(cd(), tt, tv, C_A)) + ":" +
                          std::to_string(va_getlong(rs_tval_sql_va(cd(), tt, tv, C_B))));
        }
        return out;
    }
    // A character value of VARBINARY or VARCHAR type with the n bytes.
    struct charval {
        // Type and value are made and freed as a pair. Tests free the cursor or leave the scope
        // after handing the pair to tb_relcur_constr, so the object has to live at least until
        // that call returns.
        rs_atype_t* atype;
        rs_aval_t* aval;
        // With null set the value stays as rs_aval_create made it and the bytes are ignored. The
        // bytes carry their own length, so they may contain zero bytes, which the ROWVER test
        // needs.
        charval(rs_sysi_t* cd, const char* type, const std::string& bytes, bool null = false) : cd_(cd) {
            atype = rs_atype_create(cd, type, nullptr, true, nullptr);
            aval = rs_aval_create(cd, atype);
            if (!null) {
                (void)rs_aval_setchar(cd, atype, aval, bytes.data(), bytes.size());
            }
        }
        // The value goes first because freeing it needs its type.
        ~charval() {
            rs_aval_free(cd_, atype, aval);
            rs_atype_free(cd_, atype);
        }
        rs_sysi_t* cd_;
    };

    userconn* user_ = nullptr;
    std::vector<tb_relh_t*> handles_;
};

// ---- order --------------------------------------------------------------------------------

TEST_F(tab0relc, OrderByPicksTheKeyAndReadsAllDescendingBackwards) {
    // The same five rows are read in five orders. For each one the test checks the direction
    // chosen at the open, the number of order items the key delivers, the cost against an
    // ascending twin, and then the rows forwards and back.
    tb_relh_t* h = table("T", RELID, abrows());
    struct obdef {
        int col;
        bool asc;
    };
    struct cas {
        const char* what;
        std::vector<obdef> ob;
        bool backwards;
        // How many of the items given are delivered by the key itself. For A DESC, B ASC it is 0:
        // neither reading direction of a key gives that mix, so the rows come in plain key order
        // and sorting is left to the caller.
        int norderby;
        std::vector<std::string> rows;   // by tb_relcur_next
    };
    const std::vector<std::string> asc = {"a:2", "b:1", "c:1", "d:3", "e:4"};
    const std::vector<std::string> desc = {"e:4", "d:3", "c:1", "b:1", "a:2"};
    const cas cases[] = {
        {"no order", {}, false, 0, asc},
        {"A ASC, B ASC on the clustering key", {{C_A, true}, {C_B, true}}, false, 2, asc},
        {"A DESC, B DESC: the clustering key read backwards", {{C_A, false}, {C_B, false}}, true, 2, desc},
        {"B DESC, A DESC: the secondary key read backwards", {{C_B, false}, {C_A, false}}, true, 2,
         {"e:4", "d:3", "a:2", "c:1", "b:1"}},
        {"A DESC, B ASC: no second estimate", {{C_A, false}, {C_B, true}}, false, 0, asc},
    };
    for (const cas& k : cases) {
        SCOPED_TRACE(k.what);
        tb_relcur_t* c = cursor(h);
        for (const obdef& o : k.ob) {
            // Order items are given before the open, which is where the key and the reading
            // direction are settled. Their sequence matters: A then B matches the clustering key,
            // B then A the key S.
            tb_relcur_orderby(cd(), c, o.col, o.asc);
        }
        open(c);
        EXPECT_EQ(c->rc_backwards, k.backwards);
        // Starts at a value other than the expected 0, so that the check below also proves that
        // the call wrote to it.
        int word = 7;
        EXPECT_EQ(tb_relcur_norderby(cd(), c, &word), k.norderby);
        EXPECT_EQ(word, 0);
        // A backwards cursor keeps its items ascending, as the key is read;
        // any other keeps the directions given.
        std::size_t i = 0;
        for (su_list_node_t* n = su_list_first(c->rc_oblist); n != nullptr; n = su_list_next(c->rc_oblist, n), i++) {
            EXPECT_EQ(rs_ob_isasc(cd(), static_cast<rs_ob_t*>(su_listnode_getdata(n))), k.backwards || k.ob[i].asc);
        }
        if (k.backwards) {
            // The same order ascending costs a quarter less per row.
            tb_relcur_t* ref = cursor(h);
            for (const obdef& o : k.ob) {
                tb_relcur_orderby(cd(), ref, o.col, true);
            }
            open(ref);
            ss_int4_t refstart = 0, refdelay = 0;
            ASSERT_EQ(tb_relcur_estcost(cd(), ref, &refstart, &refdelay), 1);
            // The surcharge is an integer division: a delay of 3 would give 3 + 0 and hide it,
            // while 4 gives 4 + 1 = 5. The requirement keeps the comparison below meaningful.
            ASSERT_GE(refdelay, 4) << "a quarter of the delay must show";
            // The costs can be compared only if both cursors read the same key, so this is checked
            // first.
            EXPECT_EQ(rs_key_name(cd(), est_key(cd(), ref->rc_est)), rs_key_name(cd(), est_key(cd(), c->rc_est)));
            tb_relcur_free(cd(), ref);
            ss_int4_t start = 0, delay = 0;
            ASSERT_EQ(tb_relcur_estcost(cd(), c, &start, &delay), 1);
            EXPECT_EQ(start, refstart);
            // Only the delay per row grows for a backwards read, the start cost stays equal. With
            // an ascending delay of 8 the backwards one is 8 + 2 = 10.
            EXPECT_EQ(delay, refdelay + refdelay / 4);
        }
        tb_relcur_search(cd(), c);
        EXPECT_EQ(drain(c), k.rows);
        // The state follows the key's direction: a backwards cursor ends
        // at the key's begin.
        EXPECT_EQ(c->rc_state, k.backwards ? TB_RELCUR_BEGIN : TB_RELCUR_END);
        std::vector<std::string> back(k.rows.rbegin(), k.rows.rend());
        // The cursor now stands behind its last row, so fetching the previous rows hands out the
        // whole set in reverse. No new search is made in between, which also shows that the end of
        // the set can be left again.
        EXPECT_EQ(drain(c, 0), back);
        EXPECT_EQ(c->rc_state, k.backwards ? TB_RELCUR_END : TB_RELCUR_BEGIN);
        tb_relcur_free(cd(), c);
    }
}

// A cursor renewed from the last one, search after search, against a new
// cursor for each: the same rows, direction and key, with the estimate
// taken over exactly when the search has the last one's shape.
TEST_F(tab0relc, RenewedCursorMatchesANewOneAndKeepsTheEstimateOfTheSameShape) {
    tb_relh_t* h = table("T", RELID, abrows());
    // One constraint of a case. The value is written as text and converted to the column's own
    // type when it is given, so "1" serves for the INTEGER column B as well.
    struct consdef {
        int col;
        int relop;
        const char* value;  // NULL: the NULL value
    };
    struct cas {
        const char* what;
        std::vector<consdef> cons;
        bool desc;            // ORDER BY A DESC, B DESC
        std::vector<int> proj;  // empty: every column
        // Whether the estimate of the case before is taken over. It holds when columns, operators,
        // order and projection are all as in the previous case and just the values differ. The
        // cases therefore depend on their sequence: inserting or moving one changes what its
        // successor is compared with.
        bool kept;
        std::vector<std::string> rows;
    };
    const cas cases[] = {
        {"first: nothing to take over", {{C_B, RS_RELOP_EQUAL, "1"}}, false, {}, false, {"b:1", "c:1"}},
        {"a new value", {{C_B, RS_RELOP_EQUAL, "3"}}, false, {}, true, {"d:3"}},
        {"a value no row has", {{C_B, RS_RELOP_EQUAL, "9"}}, false, {}, true, {}},
        {"another operator", {{C_B, RS_RELOP_GT, "1"}}, false, {}, false, {"a:2", "d:3", "e:4"}},
        {"the same operator again", {{C_B, RS_RELOP_GT, "3"}}, false, {}, true, {"e:4"}},
        {"another column", {{C_A, RS_RELOP_EQUAL, "c"}}, false, {}, false, {"c:1"}},
        {"the NULL value: never true", {{C_A, RS_RELOP_EQUAL, nullptr}}, false, {}, false, {}},
        {"a value after the NULL one", {{C_A, RS_RELOP_EQUAL, "d"}}, false, {}, false, {"d:3"}},
        {"two constraints", {{C_A, RS_RELOP_GE, "b"}, {C_B, RS_RELOP_LT, "4"}}, false, {}, false,
         {"b:1", "c:1", "d:3"}},
        {"two with new values", {{C_A, RS_RELOP_GE, "c"}, {C_B, RS_RELOP_LT, "9"}}, false, {}, true,
         {"c:1", "d:3", "e:4"}},
        {"read backwards", {{C_B, RS_RELOP_GE, "2"}}, true, {}, false, {"e:4", "d:3", "a:2"}},
        {"backwards with a new value", {{C_B, RS_RELOP_GE, "4"}}, true, {}, true, {"e:4"}},
        {"no longer ordered", {{C_B, RS_RELOP_GE, "3"}}, false, {}, false, {"d:3", "e:4"}},
        {"another projection", {{C_B, RS_RELOP_GE, "3"}}, false, {C_A, C_B}, false, {"d:3", "e:4"}},
        {"that projection again: the key (B, A)", {{C_B, RS_RELOP_GE, "1"}}, false, {C_A, C_B}, true,
         {"b:1", "c:1", "a:2", "d:3", "e:4"}},
    };
    rs_ttype_t* tt = tb_relh_ttype(cd(), h);
    // Gives a cursor the whole search of a case, from projection to started search. The renewed
    // cursor and the new one both go through here, so any difference between them comes from the
    // renewal and not from how they were set up.
    auto give = [&](tb_relcur_t* c, const cas& k) {
        if (!k.proj.empty()) {
            std::vector<int> p = k.proj;
            p.push_back(-1);
            tb_relcur_project(cd(), c, p.data());
        }
        for (const consdef& d : k.cons) {
            // A copy of the column's type is used so that it can be freed right after the
            // constraint is given. Type and value are both released before the open, so the cursor
            // must not depend on the caller's objects.
            rs_atype_t* at = rs_atype_copy(cd(), rs_ttype_sql_atype(cd(), tt, d.col));
            rs_aval_t* av = rs_aval_create(cd(), at);
            if (d.value != nullptr) {
                ASSERT_EQ(rs_aval_setstr(cd(), at, av, d.value), 1);
            }
            tb_relcur_constr(cd(), c, d.col, d.relop, at, av, nullptr, nullptr);
            rs_aval_free(cd(), at, av);
            rs_atype_free(cd(), at);
        }
        if (k.desc) {
            tb_relcur_orderby(cd(), c, C_A, false);
            tb_relcur_orderby(cd(), c, C_B, false);
        }
        open(c);
        tb_relcur_search(cd(), c);
    };
    tb_relcur_t* c = nullptr;
    for (const cas& k : cases) {
        SCOPED_TRACE(k.what);
        // Remembered before the renewal, because the renewed cursor replaces the old one and c is
        // overwritten.
        est_estimate_t* before = c != nullptr ? c->rc_est : nullptr;
        // The first round passes a null cursor and gets a new one. In later rounds the old cursor
        // is handed over and must not be used or freed here any more; the one left after the loop
        // is freed once at its end.
        c = tb_relcur_renew(cd(), c, user_->trans(), h, TB_RELCUR_READ);
        give(c, k);
        EXPECT_EQ(c->rc_kept, nullptr) << "the kept lists go at the estimate";
        // The pointer is compared only where the estimate is expected to stay. In the other cases
        // a new estimate could by chance get the address of a freed one, so a check for inequality
        // would prove nothing.
        if (k.kept) {
            EXPECT_EQ(c->rc_est, before);
        }
        tb_relcur_t* ref = cursor(h);
        give(ref, k);
        // Rows alone would not show a wrong takeover, since several keys can give the same rows.
        // Direction, key, number of ordered items and plan text are therefore compared with a
        // cursor that had nothing to inherit.
        EXPECT_EQ(c->rc_backwards, ref->rc_backwards);
        EXPECT_EQ(rs_key_name(cd(), est_key(cd(), c->rc_est)), rs_key_name(cd(), est_key(cd(), ref->rc_est)));
        int word = 0;
        EXPECT_EQ(tb_relcur_norderby(cd(), c, &word), tb_relcur_norderby(cd(), ref, &word));
        EXPECT_EQ(std::string(tb_relcur_plantext(cd(), c)), std::string(tb_relcur_plantext(cd(), ref)));
        // Both cursors are drained against the same expected rows, in order. In the last case B >=
        // 1 with only A and B projected gives b:1 before a:2, which shows that the key (B, A) was
        // read.
        EXPECT_EQ(drain(c), k.rows);
        EXPECT_EQ(drain(ref), k.rows);
        tb_relcur_free(cd(), ref);
    }
    tb_relcur_free(cd(), c);
}

// A key search renewed outer row after outer row, as a join's inner table
// is, against a new cursor for each value: the renewed cursor makes the
// replaced one's engine search again over the new plan (its restart count
// grows) wherever the engine allows it, and both give the same rows for
// values present and absent, first and last, NULL, after rows the same
// transaction inserted and deleted between two restarts, and after a
// commit (a new transaction: a new search).  A cursor given only its new
// values (tb_relcur_renewvalues) wherever the operator stays and both
// values are not NULL does all of it as the renewed one does.
TEST_F(tab0relc, RenewedCursorRestartsItsEngineSearchAsANewOneWould) { renewrestarts(false); }
TEST_F(tab0relc, CursorGivenNewValuesRestartsItsEngineSearchAsANewOneWould) { renewrestarts(true); }

// Walks one cursor through the cases in sequence. For every case it changes the table if asked,
// brings the cursor to the new value by renewvalues or renew, and then compares restart count,
// refresh count, plan, state and rows with a cursor made from nothing. The cases build on each
// other, as inserted and deleted rows stay for the later ones.
void tab0relc::renewrestarts(bool byvalues) {
    tb_relh_t* h = table("T", RELID, abrows());
    rs_ttype_t* tt = tb_relh_ttype(cd(), h);
    // What happens to the table or the transaction before the cursor is renewed. The names carry
    // the affected key: bb and bc are inserted, c is deleted.
    enum change { NONE, INSERT_BB, INSERT_BC_STMT, DELETE_C, COMMIT, CHECKREADS };
    struct cas {
        const char* what;
        change before;        // done to the table before the renew
        const char* value;    // A relop value; NULL: the NULL value
        // Whether the engine search of the case before is used again. It is not in the first case,
        // after a NULL value, after a commit and when the operator changes.
        bool restarted;
        std::vector<std::string> rows;
        // The two defaults let most cases leave out the operator and the refresh flag; an equality
        // search that expects a refreshed plan still has to name the operator to reach the last
        // member.
        int relop = RS_RELOP_EQUAL;
        bool refreshed = false;  // the plan given its new range in place
    };
    const int GE = RS_RELOP_GE;
    const int GT = RS_RELOP_GT;
    const cas cases[] = {
        {"first: nothing to restart", NONE, "a", false, {"a:2"}},
        {"the first key again", NONE, "a", true, {"a:2"}, RS_RELOP_EQUAL, true},
        {"the last key", NONE, "e", true, {"e:4"}, RS_RELOP_EQUAL, true},
        {"absent, before the first", NONE, "0", true, {}, RS_RELOP_EQUAL, true},
        {"absent, after the last", NONE, "z", true, {}, RS_RELOP_EQUAL, true},
        {"absent, between two", NONE, "bb", true, {}, RS_RELOP_EQUAL, true},
        {"a row the transaction inserted", INSERT_BB, "bb", true, {"bb:7"}, RS_RELOP_EQUAL, true},
        {"a neighbour of the new row", NONE, "b", true, {"b:1"}, RS_RELOP_EQUAL, true},
        {"a row a later statement inserted", INSERT_BC_STMT, "bc", true, {"bc:8"}, RS_RELOP_EQUAL, true},
        {"a row the transaction deleted", DELETE_C, "c", true, {}, RS_RELOP_EQUAL, true},
        {"the row after it", NONE, "d", true, {"d:3"}, RS_RELOP_EQUAL, true},
        {"the NULL value: never true, no search", NONE, nullptr, false, {}},
        {"after the NULL one: a new search", NONE, "d", false, {"d:3"}},
        {"again: restarted", NONE, "b", true, {"b:1"}, RS_RELOP_EQUAL, true},
        {"after a commit: a new search", COMMIT, "bb", false, {"bb:7"}},
        {"then restarted in that transaction", NONE, "c", true, {}, RS_RELOP_EQUAL, true},
        {"another operator: a new search", NONE, "d", false, {"d:3", "e:4"}, GE},
        {"a range settled by its begin: refreshed", NONE, "bc", true, {"bc:8", "d:3", "e:4"}, GE, true},
        {"a range past the last key", NONE, "f", true, {}, GE, true},
        {"an open begin: a key constraint", NONE, "d", false, {"e:4"}, GT},
        {"a key constraint: planned anew", NONE, "b", true, {"bb:7", "bc:8", "d:3", "e:4"}, GT, false},
        {"a transaction that checks its reads", CHECKREADS, "b", false, {"b:1"}},
        {"its read set keeps the old plan: planned anew", NONE, "d", true, {"d:3"}},
        {"and again", NONE, "e", true, {"e:4"}},
    };
    // Operator of the constraint, read by give() through its reference capture. Until it is set to
    // the case's operator further down it still holds the previous one, and the test for "same
    // operator" depends on that.
    int relop = RS_RELOP_EQUAL;
    // Makes the search for one value of A, opens it and starts it. The renewed cursor, the
    // reference cursor and the deleting cursor all pass through here, each with the operator that
    // relop holds at that moment.
    auto give = [&](tb_relcur_t* c, const char* value) {
        rs_atype_t* at = rs_atype_copy(cd(), rs_ttype_sql_atype(cd(), tt, C_A));
        rs_aval_t* av = rs_aval_create(cd(), at);
        if (value != nullptr) {
            ASSERT_EQ(rs_aval_setstr(cd(), at, av, value), 1);
        }
        tb_relcur_constr(cd(), c, C_A, relop, at, av, nullptr, nullptr);
        rs_aval_free(cd(), at, av);
        rs_atype_free(cd(), at);
        open(c);
        tb_relcur_search(cd(), c);
    };
    // Carries out a case's change in the user's own transaction, so that the search renewed next
    // has to see it without a commit.
    auto apply = [&](change ch) {
        su_err_t* err = nullptr;
        if (ch == INSERT_BB || ch == INSERT_BC_STMT) {
            // Inside a statement of its own the row has a statement id that
            // the replaced search's window does not reach.
            bool stmt = ch == INSERT_BC_STMT;
            if (stmt) {
                tb_trans_stmtbegin(cd(), user_->trans());
            }
            rs_tval_t* tv = rs_tval_create(cd(), tt);
            dynva_t va = nullptr;
            // Both names are two characters long, hence the one fixed length for either.
            dynva_setdataandnull(&va, stmt ? "bc" : "bb", 2);
            rs_tval_sql_setva(cd(), tt, tv, C_A, va);
            ss_byte_t b[VA_LONGBUFSIZE];
            rs_tval_sql_setva(cd(), tt, tv, C_B, va_setlong(va_of(b), stmt ? 8 : 7));
            dynva_free(&va);
            int given[] = {1, 1, 1, 0, 0};
            EXPECT_EQ(tb_relh_insertsa(cd(), user_->trans(), h, tt, tv, given, false, &err), 1);
            rs_tval_free(cd(), tt, tv);
            int done = 0;
            // A statement commit may need several calls until it reports done. The condition on
            // stmt skips the loop for the insert made outside a statement, which has no statement
            // to commit.
            for (int guard = 0; stmt && guard < 100 && done == 0; guard++) {
                EXPECT_EQ(tb_trans_stmtcommit(cd(), user_->trans(), &done, &err), 1);
            }
        } else if (ch == DELETE_C) {
            tb_relcur_t* d = cursor(h, TB_RELCUR_FORDELETE);
            // The shared operator is set for the deleting cursor, which needs exactly the row c.
            // The cases before and at the deletion use equality, so the later comparison with the
            // previous operator is not disturbed.
            relop = RS_RELOP_EQUAL;
            give(d, "c");
            int done = 0;
            rs_tval_t* tv = nullptr;
            for (int guard = 0; guard < 100 && (done == TB_RELCUR_AGAIN); guard++) {
                tv = tb_relcur_next(cd(), d, &done, &err);
            }
            ASSERT_NE(tv, nullptr);
            // The delete needs a cursor standing on a row, which is why the fetch above is
            // asserted first.
            EXPECT_EQ(tb_relcur_delete(cd(), d, &err), 1);
            tb_relcur_free(cd(), d);
        } else if (ch == COMMIT || ch == CHECKREADS) {
            // For both changes the old transaction ends here. The option to check reads is set
            // afterwards, so it applies to the transaction that the next search begins and not to
            // the one just committed.
            EXPECT_EQ(commit(cd(), user_->trans()), 1);
            if (ch == CHECKREADS) {
                tb_trans_setopt(cd(), user_->trans(), TB_TRANSOPT_CHECKREADS);
            }
        }
        su_err_done(err);
    };
    tb_relcur_t* c = nullptr;
    const char* lastvalue = nullptr;
    for (const cas& k : cases) {
        SCOPED_TRACE(k.what);
        apply(k.before);
        // The count before the renewal, or -1 when there is no engine search to restart. It has to
        // be read now, since the renewal may replace the search. Starting from 0 in the first
        // case, the second expects 1 and the third 2.
        long before = c != nullptr && c->rc_dbcur != nullptr ? c->rc_dbcur->sea_nrestarts : -1;
        // A freed plan's address may come back for the next one: the
        // planner counts the plans it refreshes.
        rs_pla_t* oldplan = c != nullptr ? c->rc_plan : nullptr;
        long nrefreshed = est_plan_nrefreshed();
        // Becomes true when the cursor took its new value in place. It then keeps its constraint
        // and needs neither a renewal nor another open.
        bool values = false;
        if (byvalues && c != nullptr) {
            rs_atype_t* at = rs_atype_copy(cd(), rs_ttype_sql_atype(cd(), tt, C_A));
            rs_aval_t* av = rs_aval_create(cd(), at);
            if (k.value != nullptr) {
                ASSERT_EQ(rs_aval_setstr(cd(), at, av, k.value), 1);
            }
            // The operator is compared first, so renewvalues is not called when it differs. When
            // it refuses, the cursor stays usable and goes through the full renewal below.
            values = k.relop == relop && tb_relcur_renewvalues(cd(), c, user_->trans(), 1, &at, &av);
            rs_aval_free(cd(), at, av);
            rs_atype_free(cd(), at);
            // Refusal is expected when the old or the new value is NULL, since a search that can
            // never be true has no range to exchange. A commit in between does not prevent it: the
            // cursor is kept and only the engine search is made anew.
            EXPECT_EQ(values, k.relop == relop && k.value != nullptr && lastvalue != nullptr);
            if (values) {
                // No open is made here: the estimate of the last open still serves, and starting
                // the search is all that is left to do.
                tb_relcur_search(cd(), c);
            }
        }
        // Updated only after the comparisons with the previous case and before give() uses it.
        // Moving this up would make every case look like one with an unchanged operator.
        relop = k.relop;
        lastvalue = k.value;
        if (!values) {
            c = tb_relcur_renew(cd(), c, user_->trans(), h, TB_RELCUR_READ);
            give(c, k.value);
        }
        // The counter is global to the planner, so the difference is taken before the reference
        // cursor exists. The check is repeated after it to show that a new cursor adds nothing to
        // the count.
        EXPECT_EQ(est_plan_nrefreshed() - nrefreshed, k.refreshed ? 1 : 0);
        tb_relcur_t* ref = cursor(h);
        give(ref, k.value);
        EXPECT_EQ(est_plan_nrefreshed() - nrefreshed, k.refreshed ? 1 : 0) << "a new cursor's plan is made anew";
        if (k.refreshed) {
            // A refreshed plan is the same object with a new range, so here the pointer does have
            // to match.
            EXPECT_EQ(c->rc_plan, oldplan);
        }
        // Whether refreshed or made anew, no replaced plan may remain with the cursor once its
        // search has started.
        EXPECT_EQ(c->rc_oldplan, nullptr);
        if (c->rc_plan != nullptr && ref->rc_plan != nullptr) {
            // The plan as the planner makes it for these values.
            rs_pla_t* a = c->rc_plan;
            rs_pla_t* b = ref->rc_plan;
            // The plan reached by renewal is compared member by member with the one planned from
            // nothing. An error in a refreshed range could otherwise stay hidden as long as the
            // rows happen to be the same.
            EXPECT_EQ(rs_pla_isnonempty(cd(), a), rs_pla_isnonempty(cd(), b));
            bool ai = false;
            bool bi = false;
            // Turns a range bound into bytes that can be compared. A missing bound becomes a word
            // of its own, so that an open end matches only another open end.
            auto bytes = [](const vtpl_t* t) {
                return t == nullptr ? std::string("none")
                                    : std::string(reinterpret_cast<const char*>(t), vtpl_grosslen(t));
            };
            EXPECT_EQ(bytes(rs_pla_rangebegin(cd(), a, &ai)), bytes(rs_pla_rangebegin(cd(), b, &bi)));
            // The flag that comes with the begin is compared before both variables are used again
            // for the end of the range.
            EXPECT_EQ(ai, bi);
            EXPECT_EQ(bytes(rs_pla_rangeend(cd(), a, &ai)), bytes(rs_pla_rangeend(cd(), b, &bi)));
            EXPECT_EQ(ai, bi);
            int ca[3];
            int cb[3];
            rs_pla_counts(cd(), a, &ca[0], &ca[1], &ca[2]);
            rs_pla_counts(cd(), b, &cb[0], &cb[1], &cb[2]);
            EXPECT_EQ(std::vector<int>(ca, ca + 3), std::vector<int>(cb, cb + 3));
            int* sa = rs_pla_select(cd(), a, &ai);
            int* sb = rs_pla_select(cd(), b, &bi);
            EXPECT_EQ(ai, bi);
            // Both select lists end with -1. The elements are asserted equal before the end is
            // tested, so the two lists are known to end at the same place and neither is read past
            // its end.
            for (int i = 0; sa != nullptr && sb != nullptr; i++) {
                ASSERT_EQ(sa[i], sb[i]);
                if (sa[i] == -1) {
                    break;
                }
            }
        } else {
            // Reached when at least one cursor has no plan, as for the NULL value. Then the other
            // must have none either.
            EXPECT_EQ(c->rc_plan == nullptr, ref->rc_plan == nullptr);
        }
        if (k.restarted) {
            ASSERT_NE(c->rc_dbcur, nullptr);
            // Exactly one restart per renewal. A larger step would mean that the search was
            // started twice for one value.
            EXPECT_EQ(c->rc_dbcur->sea_nrestarts, before + 1);
        } else if (c->rc_dbcur != nullptr) {
            // A search that was not restarted is a new one and begins its own count at 0; there
            // may also be none at all, as for the NULL value.
            EXPECT_EQ(c->rc_dbcur->sea_nrestarts, 0);
        }
        EXPECT_EQ(c->rc_olddbcur, nullptr) << "the replaced search goes at the start";
        // The states are compared before the cursors are drained, because fetching moves them.
        EXPECT_EQ(c->rc_state, ref->rc_state);
        EXPECT_EQ(drain(ref), k.rows);
        EXPECT_EQ(drain(c), k.rows);
        tb_relcur_free(cd(), ref);
    }
    // Each renewed search handed its range to the read set, as the new
    // cursors did at their free.
    dbe_trx_t* trx = tb_trans_dbetrx(cd(), user_->trans());
    ASSERT_NE(trx, nullptr);
    // Counted since the transaction that checks its reads began, which covers the last three
    // cases. Their three reference cursors have been freed and the renewed cursor has replaced its
    // search twice, which makes 3 + 2 = 5.
    EXPECT_EQ(dbe_trx_nreadset(trx), 5);
    tb_relcur_free(cd(), c);
    // Freeing the cursor hands over the range of its last search, the sixth.
    EXPECT_EQ(dbe_trx_nreadset(trx), 6);
}

// Runs the same positioning steps on a forward and a backwards cursor. Begin and end mean those of
// the order asked for, not of the key: going to the end and stepping back gives e forwards and a
// backwards, though a is the first in the key.
TEST_F(tab0relc, PositioningAndValuesOnDemand) {
    tb_relh_t* h = table("T", RELID, abrows());
    struct cas {
        const char* what;
        bool backwards;
    } cases[] = {{"forward", false}, {"backwards", true}};
    for (const cas& k : cases) {
        SCOPED_TRACE(k.what);
        tb_relcur_t* c = cursor(h);
        if (k.backwards) {
            tb_relcur_orderby(cd(), c, C_A, false);
            tb_relcur_orderby(cd(), c, C_B, false);
        }
        // Only A is projected, so that the value of B asked for below cannot come with the fetched
        // row.
        int proj[] = {C_A, -1};
        tb_relcur_project(cd(), c, proj);
        open(c);
        ASSERT_EQ(c->rc_backwards, k.backwards);
        tb_relcur_search(cd(), c);
        ASSERT_EQ(tb_relcur_gotoend(cd(), c), 1);
        // From the end of the set the previous row is the order's last.
        int done = 0;
        rs_tval_t* tv = tb_relcur_prev(cd(), c, &done, nullptr);
        ASSERT_NE(tv, nullptr);
        EXPECT_EQ(done, TB_RELCUR_DONE);
        EXPECT_EQ(strof(rs_tval_sql_va(cd(), tb_relcur_ttype(cd(), c), tv, C_A)), k.backwards ? "a" : "e");
        // B is not projected: read on demand, kept until the next fetch.
        rs_aval_t* b = tb_relcur_aval(cd(), c, C_B);
        EXPECT_EQ(rs_aval_long(cd(), rs_ttype_sql_atype(cd(), tb_relcur_ttype(cd(), c), C_B), b), k.backwards ? 2 : 4);
        // The second request returns the same value object, so it was not read again.
        EXPECT_EQ(tb_relcur_aval(cd(), c, C_B), b);
        // Moving to the begin from the middle of the set needs no new search; the next fetch gives
        // the first row of the order.
        ASSERT_EQ(tb_relcur_gotobegin(cd(), c), 1);
        tv = tb_relcur_next(cd(), c, &done, nullptr);
        ASSERT_NE(tv, nullptr);
        EXPECT_EQ(strof(rs_tval_sql_va(cd(), tb_relcur_ttype(cd(), c), tv, C_A)), k.backwards ? "e" : "a");
        if (!k.backwards) {
            // Positioned on a row's key value, the next step reads it.
            rs_tval_t* at = rs_tval_copyown(cd(), tb_relcur_ttype(cd(), c), tv);
            ASSERT_NE(tb_relcur_next(cd(), c, &done, nullptr), nullptr);
            ASSERT_NE(tb_relcur_next(cd(), c, &done, nullptr), nullptr);
            // After two more fetches the cursor stands on c and is sent back to the key value of
            // a. It stands on no row then, and the next fetch returns a itself, not the row behind
            // it.
            ASSERT_EQ(tb_relcur_gototref(cd(), c, at), 1);
            EXPECT_EQ(c->rc_state, TB_RELCUR_NOROW);
            tv = tb_relcur_next(cd(), c, &done, nullptr);
            ASSERT_NE(tv, nullptr);
            EXPECT_EQ(strof(rs_tval_sql_va(cd(), tb_relcur_ttype(cd(), c), tv, C_A)), "a");
            rs_tval_free(cd(), tb_relcur_ttype(cd(), c), at);
        }
        tb_relcur_free(cd(), c);
    }
}

// ---- count ---------------------------------------------------------------------------------

TEST_F(tab0relc, CountRunsAHundredStepsACall) {
    std::vector<rowdef> rows;
    for (int i = 0; i < 250; i++) {
        char a[16];
        // The zero padding makes the order of the strings the order of the numbers, and each row
        // gets a key of its own.
        std::snprintf(a, sizeof a, "r%04d", i);
        rows.push_back({a, i, nullptr});
    }
    tb_relh_t* h = table("T", RELID, rows);
    tb_relcur_t* c = cursor(h);
    open(c);
    tb_relcur_search(cd(), c);
    // The second round starts where the first one ended, at the end of the set, without a call to
    // tb_relcur_search. It expects the same steps, so the count must start over by itself.
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round == 0 ? "first count" : "a new count restarts the search");
        struct step {
            long n;
            int done;
        };
        // With 250 rows and a hundred per call, the first call covers 100, the second 200 and the
        // third the remaining 50. The unfinished calls answer 0 and not a part of the sum, so a
        // caller may use the number only when done is 1.
        const step want[] = {{0, 0}, {0, 0}, {250, 1}};
        for (const step& s : want) {
            int done = -1;
            EXPECT_EQ(tb_relcur_count(cd(), c, &done), s.n);
            EXPECT_EQ(done, s.done);
        }
        EXPECT_EQ(c->rc_state, TB_RELCUR_END);
    }
    // On a row the count answers 0 at once and leaves the row.
    tb_relcur_search(cd(), c);
    int done = 0;
    ASSERT_NE(tb_relcur_next(cd(), c, &done, nullptr), nullptr);
    done = -1;
    // The 0 with done set is an answer about the cursor's position and not about the number of
    // rows: a cursor on a row is not counted, so that its position is kept.
    EXPECT_EQ(tb_relcur_count(cd(), c, &done), 0);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(c->rc_state, TB_RELCUR_ONROW);
    tb_relcur_free(cd(), c);
}

// ---- open ------------------------------------------------------------------------------------

TEST_F(tab0relc, OpenReportsPrivilegeAndDeferredConstraintErrors) {
    tb_relh_t* h = table("T", RELID, abrows(), tab0db_fx::MAKEREL_TUPLEVERSION);
    // One open that is allowed or refused. The members after the privilege describe a single
    // constraint and are ignored when type is null.
    struct cas {
        const char* what;
        int kind;
        ss_int4_t priv;              // -1: no entry
        int col;
        int relop;
        const char* type;            // of the constant, none for no constraint
        std::string value;
        bool null;
        int code;                    // 0: opens
    };
    const std::string rowid8192(8192, 'x');
    const cas cases[] = {
        {"no entry: every privilege", TB_RELCUR_READ, -1, 0, 0, nullptr, "", false, 0},
        {"SELECT for a read", TB_RELCUR_READ, TB_PRIV_SELECT, 0, 0, nullptr, "", false, 0},
        {"a read without SELECT", TB_RELCUR_READ, TB_PRIV_DELETE, 0, 0, nullptr, "", false, E_NOPRIV},
        {"update kind without SELECT", TB_RELCUR_FORUPDATE, TB_PRIV_UPDATE, 0, 0, nullptr, "", false, E_NOPRIV},
        {"delete kind without DELETE", TB_RELCUR_FORDELETE, TB_PRIV_SELECT, 0, 0, nullptr, "", false, E_NOPRIV},
        {"delete kind with DELETE", TB_RELCUR_FORDELETE, TB_PRIV_DELETE, 0, 0, nullptr, "", false, 0},
        {"kind 2 needs none", TB_RELCUR_NOPRIV, 0, 0, 0, nullptr, "", false, 0},
        {"255 characters", TB_RELCUR_READ, -1, C_A, RS_RELOP_EQUAL, "VARCHAR", std::string(255, 'q'), false, 0},
        {"256 characters", TB_RELCUR_READ, -1, C_A, RS_RELOP_EQUAL, "VARCHAR", std::string(256, 'q'), false,
         E_TOOLONGCONSTR_S},
        {"text on an INTEGER column", TB_RELCUR_READ, -1, C_B, RS_RELOP_EQUAL, "VARCHAR", "zz", false, 13079},
        {"ROWID <", TB_RELCUR_READ, -1, C_ROWID, RS_RELOP_LT, "VARBINARY", "", false, E_ILLPSEUDOCOLRELOP},
        {"ROWID of INTEGER type", TB_RELCUR_READ, -1, C_ROWID, RS_RELOP_EQUAL, "INTEGER", "", true,
         E_ILLPSEUDOCOLDATATYPE},
        {"ROWID of 8192 bytes", TB_RELCUR_READ, -1, C_ROWID, RS_RELOP_EQUAL, "VARBINARY", rowid8192, false,
         E_ILLPSEUDOCOLDATA},
        {"ROWID NULL", TB_RELCUR_READ, -1, C_ROWID, RS_RELOP_EQUAL, "VARBINARY", "", true, E_ILLPSEUDOCOLDATA},
        {"ROWID not a v-tuple", TB_RELCUR_READ, -1, C_ROWID, RS_RELOP_EQUAL, "VARBINARY", "\x09xy", false,
         E_ILLPSEUDOCOLDATA},
        {"ROWID of one field", TB_RELCUR_READ, -1, C_ROWID, RS_RELOP_EQUAL, "VARBINARY", std::string("\x02\x01q", 3),
         false, E_ILLPSEUDOCOLDATA},
        {"ROWVER NULL", TB_RELCUR_READ, -1, C_ROWVER, RS_RELOP_EQUAL, "VARBINARY", "", true, E_ILLPSEUDOCOLDATA},
    };
    for (const cas& k : cases) {
        SCOPED_TRACE(k.what);
        // The entry lives for one round of the loop while the handle lives longer, so the pointer
        // in the handle is cleared again at the end of the round.
        tb_priv_entry_t entry{};
        entry.pe_priv = k.priv;
        // A handle without an entry grants every privilege, which is what -1 selects. An entry
        // with 0 is something else: it grants none, and only the cursor kind that asks for none
        // opens with it.
        h->rh_priv = k.priv >= 0 ? &entry : nullptr;
        tb_relcur_t* c = cursor(h, k.kind);
        if (k.type != nullptr) {
            rs_atype_t* at = rs_atype_create(cd(), k.type, nullptr, true, nullptr);
            rs_aval_t* av = rs_aval_create(cd(), at);
            if (!k.null) {
                (void)rs_aval_setchar(cd(), at, av, k.value.data(), k.value.size());
            }
            va_index_t before = va_netlen(rs_aval_va(cd(), at, av));
            // Giving a constraint reports nothing, not even for a wrong type or an overlong value.
            // The error is kept with the cursor and comes out at the open below.
            tb_relcur_constr(cd(), c, k.col, k.relop, at, av, nullptr, nullptr);
            // The caller's value must not be altered while it is checked or converted; comparing
            // its length before and after the call shows this for the overlong and the mistyped
            // constants.
            EXPECT_EQ(before, va_netlen(rs_aval_va(cd(), at, av))) << "the caller's value is kept";
            rs_aval_free(cd(), at, av);
            rs_atype_free(cd(), at);
        }
        su_err_t* err = nullptr;
        EXPECT_EQ(tb_relcur_open(cd(), c, &err), k.code == 0 ? 1 : 0);
        ASSERT_NO_FATAL_FAILURE(expecterror(err, k.code));
        su_err_done(err);
        // A cursor whose open was refused still has to be freed.
        tb_relcur_free(cd(), c);
        h->rh_priv = nullptr;
    }
}

// ---- pseudo columns ----------------------------------------------------------------------------

TEST_F(tab0relc, RowidOfAFetchedRowFindsThatRow) {
    tb_relh_t* h = table("T", RELID, abrows());
    rs_ttype_t* tt = tb_relh_ttype(cd(), h);
    // Every row's ROWID, in key order.
    std::vector<std::string> rowids;
    {
        tb_relcur_t* c = rowidcursor(h);
        int done = 0;
        // The loop ends with the first fetch that returns no row. The test reads the row's bytes
        // directly instead of using drain(), since the ROWID is what it needs.
        while (rs_tval_t* tv = tb_relcur_next(cd(), c, &done, nullptr)) {
            va_index_t n = 0;
            char* d = rs_aval_chardata(cd(), rs_ttype_sql_atype(cd(), tt, C_ROWID),
                                       rs_tval_aval(cd(), tt, tv, rs_ttype_sqltophys(cd(), tt, C_ROWID)), &n);
            // The bytes belong to the fetched row and are copied, because they are used as
            // constraint values after this cursor has been freed.
            rowids.emplace_back(d, n);
        }
        tb_relcur_free(cd(), c);
    }
    // The cases below index this list by row number, so the test stops here when rows are missing.
    ASSERT_EQ(rowids.size(), 5u);
    struct cas {
        const char* what;
        int relop;
        std::size_t row;
        std::vector<std::string> want;
    } cases[] = {
        {"= the third row's ROWID", RS_RELOP_EQUAL, 2, {"c:1"}},
        {"<> the first row's ROWID", RS_RELOP_NOTEQUAL, 0, {"b:1", "c:1", "d:3", "e:4"}},
    };
    for (const cas& k : cases) {
        SCOPED_TRACE(k.what);
        // ROWID is the clustering key's reference: the key id and A.
        EXPECT_EQ(vtpl_vacount(vtpl_of(rowids[k.row].data())), 2);
        // A ROWID is given back as a plain VARBINARY constant, the way a client would return one
        // it had read before.
        charval v(cd(), "VARBINARY", rowids[k.row]);
        tb_relcur_t* c = cursor(h);
        tb_relcur_constr(cd(), c, C_ROWID, k.relop, v.atype, v.aval, nullptr, nullptr);
        open(c);
        tb_relcur_search(cd(), c);
        EXPECT_EQ(drain(c), k.want);
        tb_relcur_free(cd(), c);
    }
}

// The ROWID a fetch fills is built in blocks the cursor keeps from row
// to row: rows whose references grow and shrink get the bytes the
// engine's own ROWID value has, each row its own, and a copy of the row
// keeps them after the cursor has moved on and gone.
TEST_F(tab0relc, RowidBytesFollowEachRowWhateverTheirLength) {
    // The lengths of A are 1, 201, 1, 601 and 31. They go up and down on purpose: a block kept
    // from a longer row must not leave bytes behind in a shorter one, and a longer row must not
    // overrun the block of a shorter one.
    const std::vector<rowdef> rows = {{"a", 1, nullptr},
                                      {"b" + std::string(200, 'x'), 2, nullptr},
                                      {"c", 3, nullptr},
                                      {"d" + std::string(600, 'y'), 4, nullptr},
                                      {"e" + std::string(30, 'z'), 5, nullptr}};
    tb_relh_t* h = table("L", RELID, rows);
    rs_ttype_t* tt = tb_relh_ttype(cd(), h);
    rs_atype_t* at = rs_ttype_sql_atype(cd(), tt, C_ROWID);
    tb_relcur_t* c = rowidcursor(h);
    int done = 0;
    std::size_t n = 0;
    // One value is filled again for each row with the reference the engine builds, and is what the
    // fetched ROWID is measured against.
    rs_aval_t* want = rs_aval_create(cd(), at);
    std::vector<std::string> wanted;
    std::vector<rs_tval_t*> copies;
    while (rs_tval_t* tv = tb_relcur_next(cd(), c, &done, nullptr)) {
        SCOPED_TRACE(n);
        ASSERT_EQ(dbe_tref_getrowidaval(cd(), tb_relcur_trefptr(cd(), c), at, want,
                                        rs_relh_clusterkey(cd(), tb_relh_rsrelh(cd(), h))),
                  1);
        va_t* got = rs_tval_sql_va(cd(), tt, tv, C_ROWID);
        va_t* ref = rs_aval_va(cd(), at, want);
        // The lengths must agree before the bytes are compared, otherwise the comparison could
        // read past the shorter value.
        ASSERT_EQ(va_grosslen(got), va_grosslen(ref));
        EXPECT_EQ(std::memcmp(got, ref, va_grosslen(ref)), 0);
        wanted.emplace_back(reinterpret_cast<const char*>(ref), va_grosslen(ref));
        // The copies are checked only after the cursor is gone. If a copy shared the cursor's
        // blocks, it would by then hold another row's ROWID or freed memory.
        copies.push_back(rs_tval_copy(cd(), tt, tv));
        n++;
    }
    EXPECT_EQ(n, rows.size());
    rs_aval_free(cd(), at, want);
    tb_relcur_free(cd(), c);
    // A copy of a fetched row keeps its ROWID past the cursor.
    for (std::size_t k = 0; k < copies.size(); k++) {
        va_t* va = rs_tval_sql_va(cd(), tt, copies[k], C_ROWID);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(va), va_grosslen(va)), wanted[k]) << k;
        rs_tval_free(cd(), tt, copies[k]);
    }
}

// Reads and searches ROWVER on two relations with the same rows, one whose rows carry a version
// and one whose rows have none. A NULL version is shown as a single zero byte, and searching for
// that byte has to find exactly the rows without a version.
TEST_F(tab0relc, RowverZeroByteFindsTheNullVersions) {
    tb_relh_t* versioned = table("V", RELID, abrows(), tab0db_fx::MAKEREL_TUPLEVERSION);
    tb_relh_t* unversioned =
        table("N", RELID + 10, abrows(), tab0db_fx::MAKEREL_TUPLEVERSION | tab0db_fx::MAKEREL_NOTPRIMARY);
    struct cas {
        const char* what;
        tb_relh_t* h;
        int relop;
        std::size_t nrows;
    } cases[] = {
        {"= 0x00 where no row has a version", unversioned, RS_RELOP_EQUAL, 5},
        {"<> 0x00 where no row has a version", unversioned, RS_RELOP_NOTEQUAL, 0},
        {"= 0x00 where every row has one", versioned, RS_RELOP_EQUAL, 0},
        {"<> 0x00 where every row has one", versioned, RS_RELOP_NOTEQUAL, 5},
    };
    for (const cas& k : cases) {
        SCOPED_TRACE(k.what);
        // The length is given explicitly, since a string made from a literal holding a zero byte
        // would end in front of it and be empty.
        charval v(cd(), "VARBINARY", std::string(1, '\0'));
        tb_relcur_t* c = cursor(k.h);
        tb_relcur_constr(cd(), c, C_ROWVER, k.relop, v.atype, v.aval, nullptr, nullptr);
        open(c);
        tb_relcur_search(cd(), c);
        // Without versions the zero byte matches all five rows and its negation none; with
        // versions it is the other way round. A NULL version is thus compared like a value, so <>
        // does not lose rows through NULL logic.
        EXPECT_EQ(drain(c).size(), k.nrows);
        tb_relcur_free(cd(), c);
    }
    // A fetched ROWVER: 0x00 for a NULL version, else the version, which
    // finds its row again.
    for (tb_relh_t* h : {unversioned, versioned}) {
        rs_ttype_t* tt = tb_relh_ttype(cd(), h);
        tb_relcur_t* c = cursor(h);
        int proj[] = {C_A, C_B, C_ROWVER, -1};
        tb_relcur_project(cd(), c, proj);
        open(c);
        tb_relcur_search(cd(), c);
        int done = 0;
        rs_tval_t* tv = tb_relcur_next(cd(), c, &done, nullptr);
        // The first row is passed over and the second one used, which is b in key order. The
        // search by version further down must therefore return b:1.
        tv = tb_relcur_next(cd(), c, &done, nullptr);
        ASSERT_NE(tv, nullptr);
        va_index_t n = 0;
        char* d = rs_aval_chardata(cd(), rs_ttype_sql_atype(cd(), tt, C_ROWVER),
                                   rs_tval_aval(cd(), tt, tv, rs_ttype_sqltophys(cd(), tt, C_ROWVER)), &n);
        std::string ver(d, n);
        tb_relcur_free(cd(), c);
        if (h == unversioned) {
            EXPECT_EQ(ver, std::string(1, '\0'));
            // The zero byte stands for every row without a version and so cannot lead back to a
            // single one; the search by version is made for the other relation alone.
            continue;
        }
        // More than one byte, so a real version cannot be mistaken for the zero byte of a NULL
        // one.
        ASSERT_GT(ver.size(), 1u);
        charval v(cd(), "VARBINARY", ver);
        c = cursor(h);
        tb_relcur_constr(cd(), c, C_ROWVER, RS_RELOP_EQUAL, v.atype, v.aval, nullptr, nullptr);
        open(c);
        tb_relcur_search(cd(), c);
        EXPECT_EQ(drain(c), std::vector<std::string>{"b:1"});
        tb_relcur_free(cd(), c);
    }
}

// ROWID and ROWVER always have a value (a NULL version reads 0x00): IS NULL
// finds no row and IS NOT NULL every row, with or without versions.
TEST_F(tab0relc, PseudoColumnsAreNeverNull) {
    tb_relh_t* versioned = table("V", RELID, abrows(), tab0db_fx::MAKEREL_TUPLEVERSION);
    tb_relh_t* unversioned =
        table("N", RELID + 10, abrows(), tab0db_fx::MAKEREL_TUPLEVERSION | tab0db_fx::MAKEREL_NOTPRIMARY);
    struct cas {
        const char* what;
        int col;
        int relop;
        std::size_t nrows;
    } cases[] = {
        {"ROWID IS NULL", C_ROWID, RS_RELOP_ISNULL, 0},
        {"ROWID IS NOT NULL", C_ROWID, RS_RELOP_ISNOTNULL, 5},
        {"ROWVER IS NULL", C_ROWVER, RS_RELOP_ISNULL, 0},
        {"ROWVER IS NOT NULL", C_ROWVER, RS_RELOP_ISNOTNULL, 5},
    };
    for (tb_relh_t* h : {versioned, unversioned}) {
        for (const cas& k : cases) {
            SCOPED_TRACE(std::string(k.what) + (h == versioned ? ", versioned" : ", unversioned"));
            tb_relcur_t* c = cursor(h);
            // The pseudo columns are projected together with A and B, so that the test on NULL
            // runs on rows in which they are filled. A and B are there because drain() reads them.
            int proj[] = {C_A, C_B, C_ROWID, C_ROWVER, -1};
            tb_relcur_project(cd(), c, proj);
            // IS NULL and IS NOT NULL take no constant, so neither a type nor a value is given.
            tb_relcur_constr(cd(), c, k.col, k.relop, nullptr, nullptr, nullptr, nullptr);
            open(c);
            tb_relcur_search(cd(), c);
            EXPECT_EQ(drain(c).size(), k.nrows);
            tb_relcur_free(cd(), c);
        }
    }
}

// ---- failures -------------------------------------------------------------------------------------

TEST_F(tab0relc, FetchAfterAnEngineErrorIsDoneWithoutARow) {
    tb_relh_t* h = table("T", RELID, abrows());
    tb_relcur_t* c = cursor(h);
    open(c);
    tb_relcur_search(cd(), c);
    int done = 0;
    ASSERT_NE(tb_relcur_next(cd(), c, &done, nullptr), nullptr);
    // The error is set on the transaction while the cursor stands on a row, so it is the next
    // fetch that runs into it.
    ASSERT_EQ(tb_trans_seterror(cd(), user_->trans(), DBE_ERR_LOSTUPDATE), 1);
    su_err_t* err = nullptr;
    EXPECT_EQ(tb_relcur_next(cd(), c, &done, &err), nullptr);
    // The error is handed out once and leaves the cursor empty. The next fetch is an ordinary end
    // without a row or an error, so a caller that goes on fetching after a failure does not loop
    // on it.
    EXPECT_EQ(done, TB_RELCUR_ERROR);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, DBE_ERR_LOSTUPDATE);
    su_err_done(err);
    EXPECT_EQ(c->rc_state, TB_RELCUR_EMPTY);
    err = nullptr;
    EXPECT_EQ(tb_relcur_next(cd(), c, &done, &err), nullptr);
    EXPECT_EQ(done, TB_RELCUR_DONE);
    EXPECT_EQ(err, nullptr);
    done = -1;
    // An empty cursor has its count ready at once: 0 rows, done.
    EXPECT_EQ(tb_relcur_count(cd(), c, &done), 0);
    EXPECT_EQ(done, 1);
    tb_relcur_free(cd(), c);
    su_err_t* rb = nullptr;
    // The transaction still carries the error, so it is rolled back and not committed before the
    // fixture goes down.
    EXPECT_EQ(tb_trans_rollback(cd(), user_->trans(), false, &done, &rb), 1);
    su_err_done(rb);
}

// A search whose transaction the engine refuses to begin (no id left while
// another transaction is open) fails its fetch and its count with the
// refusal, never an empty answer; once ids are restarted it reads the rows.
TEST_F(tab0relc, SearchWhoseBeginIsRefusedFailsItsFetch) {
    tb_relh_t* h = table("T", RELID, abrows());
    userconn* other = connect("U2", 2, false);
    su_err_t* err = nullptr;
    // A second transaction has to be open before the ids run out. While it is, the engine cannot
    // restart them, and so the first user's transaction is refused.
    ASSERT_EQ(tb_trans_beginifneeded(other->cd(), other->trans(), &err), TB_TRANS_BEGUN);
    // Sets the counter to where no id is left, which the next line confirms, instead of using up
    // the ids one by one.
    db_->db_ctr->ctr_trxid = DBE_CTR_TRXIDLIMIT - 1;
    ASSERT_EQ(dbe_counter_trxidsleft(db_->db_ctr), 0u);
    tb_relcur_t* c = cursor(h);
    open(c);
    tb_relcur_search(cd(), c);
    int done = 0;
    // The search could not begin its transaction, and the count says so with -1. A 0 would look
    // like an empty table.
    EXPECT_EQ(tb_relcur_count(cd(), c, &done), -1);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(tb_relcur_next(cd(), c, &done, &err), nullptr);
    EXPECT_EQ(done, TB_RELCUR_ERROR);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(su_err_geterrcode(err), DBE_ERR_LOCKED);
    su_err_done(err);
    err = nullptr;
    // The refusal leaves the user's transaction not begun, so there is nothing to roll back and it
    // can begin later.
    EXPECT_FALSE(tb_trans_isbegun(cd(), user_->trans()));
    // With the last open transaction gone the ids can start again. The same cursor is then
    // searched once more and reads all rows, so a refused begin does not spoil the cursor.
    EXPECT_EQ(commit(other->cd(), other->trans()), 1);
    tb_relcur_search(cd(), c);
    EXPECT_EQ(drain(c).size(), abrows().size());
    tb_relcur_free(cd(), c);
    EXPECT_EQ(commit(cd(), user_->trans()), 1);
}

// The relation is marked as dropped after the open, so it is the search that meets the drop. It
// reports through the transaction's error code and not through the cursor: the fetch that follows
// is a plain end without a row.
TEST_F(tab0relc, SearchOnADroppedRelationIsEmptyAndFailsTheTransaction) {
    tb_relh_t* h = table("T", RELID, abrows());
    tb_relcur_t* c = cursor(h);
    open(c);
    rs_relh_setdropped(cd(), tb_relh_rsrelh(cd(), h));
    tb_relcur_search(cd(), c);
    EXPECT_EQ(c->rc_state, TB_RELCUR_EMPTY);
    EXPECT_EQ(tb_trans_errcode(cd(), user_->trans()), E_DDOP);
    int done = 0;
    EXPECT_EQ(tb_relcur_next(cd(), c, &done, nullptr), nullptr);
    EXPECT_EQ(done, TB_RELCUR_DONE);
    tb_relcur_free(cd(), c);
    su_err_t* rb = nullptr;
    EXPECT_EQ(tb_trans_rollback(cd(), user_->trans(), false, &done, &rb), 1);
    su_err_done(rb);
}

// ---- text -----------------------------------------------------------------------------------------

std::string pad(const std::string& s, std::size_t w) { return s.size() >= w ? s : s + std::string(w - s.size(), ' '); }

// Compares the plan text character by character. The access is padded to 50 characters; a
// constraint adds column, operator and value, each padded to 50 and followed by a blank, so a text
// with one constraint is 50 + 3 * 51 = 203 characters long.
TEST_F(tab0relc, PlanTextNamesTheAccessAndTheConstraints) {
    tb_relh_t* h = table("T", RELID, abrows());
    struct cas {
        const char* what;
        int col;          // -1: no constraint
        int relop;
        // Null has two meanings that depend on the operator. IS NULL has no value at all and shows
        // an empty field, while LIKE without a value waits for one and shows three dots.
        const char* value;  // none: still to come
        std::vector<int> proj;
        std::string want;
        // Without this order the cursor would be free to use another key. It is what brings the
        // cases onto S, where the projection then decides between INDEX and INDEX ONLY: C is not
        // part of S and has to be fetched from the data.
        bool orderbyb = false;  // ORDER BY B, which only S delivers
    };
    const cas cases[] = {
        {"no constraint: a scan of the table", -1, 0, nullptr, {}, pad("SCAN TABLE", 50)},
        {"A = 'b' on the primary key", C_A, RS_RELOP_EQUAL, "b", {},
         pad("PRIMARY KEY", 50) + pad("A", 50) + " " + pad("=", 50) + " " + pad("'b'", 50) + " "},
        {"B = 1 ordered by B on S, C fetched from the data", C_B, RS_RELOP_EQUAL, "1", {},
         pad("INDEX S", 50) + pad("B", 50) + " " + pad("=", 50) + " " + pad("1", 50) + " ", true},
        {"B = 1 ordered by B on S, only A and B", C_B, RS_RELOP_EQUAL, "1", {C_A, C_B},
         pad("INDEX ONLY S", 50) + pad("B", 50) + " " + pad("=", 50) + " " + pad("1", 50) + " ", true},
        {"IS NULL has no value", C_C, RS_RELOP_ISNULL, nullptr, {},
         pad("SCAN TABLE", 50) + pad("C", 50) + " " + pad("IS NULL", 50) + " " + pad("", 50) + " "},
        {"ordered by B without constraint: a scan of S", -1, 0, nullptr, {}, pad("SCAN S", 50), true},
        {"a value still to come", C_A, RS_RELOP_LIKE, nullptr, {},
         pad("PRIMARY KEY", 50) + pad("A", 50) + " " + pad("LIKE", 50) + " " + pad("...", 50) + " "},
    };
    for (const cas& k : cases) {
        SCOPED_TRACE(k.what);
        tb_relcur_t* c = cursor(h);
        // The text describes the estimate, which is made at the open, so it is empty before that.
        EXPECT_STREQ(tb_relcur_plantext(cd(), c), "") << "no estimate yet";
        if (!k.proj.empty()) {
            std::vector<int> p = k.proj;
            p.push_back(-1);
            tb_relcur_project(cd(), c, p.data());
        }
        if (k.col >= 0) {
            rs_ttype_t* tt = tb_relh_ttype(cd(), h);
            rs_atype_t* at = rs_atype_copy(cd(), rs_ttype_sql_atype(cd(), tt, k.col));
            rs_aval_t* av = nullptr;
            if (k.value != nullptr) {
                av = rs_aval_create(cd(), at);
                ASSERT_EQ(rs_aval_setstr(cd(), at, av, k.value), 1);
            }
            // For the value still to come the type is given and just the value is missing, whereas
            // IS NULL passes neither.
            tb_relcur_constr(cd(), c, k.col, k.relop, k.relop == RS_RELOP_ISNULL ? nullptr : at, av, nullptr,
                             nullptr);
            if (av != nullptr) {
                rs_aval_free(cd(), at, av);
            }
            rs_atype_free(cd(), at);
        }
        if (k.orderbyb) {
            tb_relcur_orderby(cd(), c, C_B, true);
        }
        open(c);
        EXPECT_EQ(std::string(tb_relcur_plantext(cd(), c)), k.want);
        tb_relcur_free(cd(), c);
    }
}

// Runs the same small search at several information levels and looks for whole lines in the trace
// file. The lines add up with the level: the key from 3 on, the estimate from 4, projection,
// constraints and order by 6, fetches and positioning by 8. A cursor set to notrace writes none of
// the lines looked for, even at 8.
TEST_F(tab0relc, TraceLinesByInformationLevel) {
    tb_relh_t* h = table("T", RELID, abrows());
    // The text stops in front of the number, so the test does not depend on the cost the estimate
    // arrives at.
    const char* estimate = "  Table level estimate:\n    table = T, key = C\n    delay = ";
    const char* usingkey = "  Table level: using key C\n";
    const char* project = "  Table level project: A B \n";
    const char* constr = "  Table level constr: A = 'b' \n";
    const char* orderby = "  Table level orderby: A DESC B DESC \n";
    const char* fetch = "  Table level fetch: found a row\n  Table level fetch: end of set\n";
    // The test itself does not call tb_relcur_gotoend; the line comes from the work of the
    // descending cursor's own search and fetches.
    const char* gotoend = "  Table level: goto end of set\n";
    struct cas {
        int level;
        bool notrace;
        std::vector<const char*> present;
        std::vector<const char*> absent;
    };
    const cas cases[] = {
        {2, false, {}, {usingkey, estimate, project, fetch}},
        {3, false, {usingkey}, {estimate, project}},
        {4, false, {usingkey, estimate}, {project, constr}},
        {6, false, {usingkey, estimate, project, constr, orderby}, {fetch, gotoend}},
        {8, false, {usingkey, estimate, project, constr, orderby, fetch, gotoend}, {}},
        {8, true, {}, {usingkey, estimate, project, fetch}},
    };
    for (const cas& k : cases) {
        SCOPED_TRACE(k.level);
        SCOPED_TRACE(k.notrace ? "notrace" : "");
        // Every case writes to a directory of its own, so the lines that must be absent cannot
        // come from an earlier case.
        vatest::scratch_dir dir;
        const std::string name = dir.path + "/sqlinfo.out";
        rs_sysi_setsqlinfo(cd(), k.level, name.c_str());
        tb_relcur_t* c = cursor(h);
        if (k.notrace) {
            // Set right after the cursor is made, in front of the projection, the constraint and
            // the order items, whose trace lines must not appear either.
            tb_relcur_notrace(cd(), c);
        }
        int proj[] = {C_A, C_B, -1};
        tb_relcur_project(cd(), c, proj);
        charval v(cd(), "VARCHAR", "b");
        tb_relcur_constr(cd(), c, C_A, RS_RELOP_EQUAL, v.atype, v.aval, nullptr, nullptr);
        tb_relcur_orderby(cd(), c, C_A, false);
        tb_relcur_orderby(cd(), c, C_B, false);
        open(c);
        tb_relcur_search(cd(), c);
        EXPECT_EQ(drain(c).size(), 1u);
        tb_relcur_free(cd(), c);
        // Tracing is switched off before the file is read, and the next case starts again with its
        // own level and file.
        rs_sysi_setsqlinfo(cd(), 0, nullptr);
        std::string text = tav_test::read_file(name);
        for (const char* p : k.present) {
            EXPECT_NE(text.find(p), std::string::npos) << p << "\n---\n" << text;
        }
        for (const char* a : k.absent) {
            EXPECT_EQ(text.find(a), std::string::npos) << a << "\n---\n" << text;
        }
    }
}

// ---- update and delete ---------------------------------------------------------------------

class tab0relcw : public tab0relc {
protected:
    // The stored rows as "A:B:C" ("-" for NULL), through a new cursor of
    // the user's transaction.
    std::vector<std::string> stored(tb_relh_t* h) {
        std::vector<std::string> out;
        rs_ttype_t* tt = tb_relh_ttype(cd(), h);
        // A cursor of its own is used, so the position of the cursor under test does not matter.
        // It runs in the user's transaction and therefore sees that transaction's writes before
        // they are committed.
        tb_relcur_t* c = cursor(h);
        open(c);
        tb_relcur_search(cd(), c);
        int done = 0;
        while (rs_tval_t* tv = tb_relcur_next(cd(), c, &done, nullptr)) {
            va_t* b = rs_tval_sql_va(cd(), tt, tv, C_B);
            va_t* cv = rs_tval_sql_va(cd(), tt, tv, C_C);
            out.push_back(strof(rs_tval_sql_va(cd(), tt, tv, C_A)) + ":" +
                          (va_isnull(b) ? std::string("-") : std::to_string(va_getlong(b))) + ":" +
                          (va_isnull(cv) ? std::string("-") : strof(cv)));
        }
        tb_relcur_free(cd(), c);
        return out;
    }
    // A cursor on the row with A = a (state 2).
    tb_relcur_t* onrow(tb_relh_t* h, const char* a) {
        // A is unique in the rows used, so one fetch puts the cursor on the row and a second one
        // would reach the end of the set. The caller frees the cursor.
        tb_relcur_t* c = cursor(h);
        charval v(cd(), "VARCHAR", a);
        tb_relcur_constr(cd(), c, C_A, RS_RELOP_EQUAL, v.atype, v.aval, nullptr, nullptr);
        open(c);
        tb_relcur_search(cd(), c);
        int done = 0;
        EXPECT_NE(tb_relcur_next(cd(), c, &done, nullptr), nullptr);
        EXPECT_EQ(c->rc_state, TB_RELCUR_ONROW);
        return c;
    }
    // A new-values row: B and C (nullptr NULL) by SQL column.
    rs_tval_t* newrow(tb_relh_t* h, const char* a, long b, bool bnull, const char* c) {
        rs_ttype_t* tt = tb_relh_ttype(cd(), h);
        // Columns not given here stay NULL in the new row. That is harmless for an update by
        // cursor, where the changed flags choose what is written, but an update by reference needs
        // the row whole. The caller frees the row.
        rs_tval_t* tv = rs_tval_create(cd(), tt);
        dynva_t va = nullptr;
        if (a != nullptr) {
            dynva_setdataandnull(&va, a, static_cast<va_index_t>(std::strlen(a)));
            rs_tval_sql_setva(cd(), tt, tv, C_A, va);
        }
        if (!bnull) {
            ss_byte_t buf[VA_LONGBUFSIZE];
            rs_tval_sql_setva(cd(), tt, tv, C_B, va_setlong(va_of(buf), static_cast<ss_int4_t>(b)));
        }
        if (c != nullptr) {
            dynva_setdataandnull(&va, c, static_cast<va_index_t>(std::strlen(c)));
            rs_tval_sql_setva(cd(), tt, tv, C_C, va);
        }
        dynva_free(&va);
        return tv;
    }
    // Returns the complete log. A test that wants to know what a call added remembers the size
    // before the call and looks at the text behind it.
    static std::string errorlog() { return tav_test::read_file("taverror.out"); }
};

// Brings a cursor into a wanted state, writes through it or by reference, and checks result,
// error, state, log and stored row. An update or delete by cursor works only on a row and leaves
// it. One by reference also works after the end and keeps the state, but it too is refused after a
// write or on an empty cursor.
TEST_F(tab0relcw, WritesByCursorState) {
    tb_relh_t* h = table("T", RELID, abrows());
    enum { UPDATE, DELETE, UPDATEBYTREF, DELETEBYTREF };
    struct cas {
        const char* what;
        int op;
        int state;         // brought about before the write
        int result;
        int code;          // 0: none
        int after;         // the state after the write
        // Writing before any row has been fetched is a wrong use of the interface and is logged
        // with the function's name. Writing when there is no current row any more is an ordinary
        // error and must leave the log as it was.
        const char* logged;  // the error log's new line, or none
    };
    const cas cases[] = {
        {"update opened, no search", UPDATE, TB_RELCUR_CREATED, 0, DBE_ERR_FAILED, TB_RELCUR_CREATED,
         "Bad cursor state, function tb_relcur_update, state 0"},
        {"delete opened, no search", DELETE, TB_RELCUR_CREATED, 0, DBE_ERR_FAILED, TB_RELCUR_CREATED,
         "Bad cursor state, function tb_relcur_delete, state 0"},
        {"update before the first row", UPDATE, TB_RELCUR_BEGIN, 0, DBE_ERR_FAILED, TB_RELCUR_BEGIN,
         "Bad cursor state, function tb_relcur_update, state 1"},
        {"update after a write", UPDATE, TB_RELCUR_NOROW, 0, E_UPDNOCUR, TB_RELCUR_NOROW, nullptr},
        {"delete after a write", DELETE, TB_RELCUR_NOROW, 0, E_DELNOCUR, TB_RELCUR_NOROW, nullptr},
        {"update after the end", UPDATE, TB_RELCUR_END, 0, E_UPDNOCUR, TB_RELCUR_END, nullptr},
        {"delete after the end", DELETE, TB_RELCUR_END, 0, E_DELNOCUR, TB_RELCUR_END, nullptr},
        {"update of an empty cursor", UPDATE, TB_RELCUR_EMPTY, 0, E_UPDNOCUR, TB_RELCUR_EMPTY, nullptr},
        {"delete of an empty cursor", DELETE, TB_RELCUR_EMPTY, 0, E_DELNOCUR, TB_RELCUR_EMPTY, nullptr},
        {"update on a row", UPDATE, TB_RELCUR_ONROW, 1, 0, TB_RELCUR_NOROW, nullptr},
        {"delete on a row", DELETE, TB_RELCUR_ONROW, 1, 0, TB_RELCUR_NOROW, nullptr},
        {"update by reference on a row", UPDATEBYTREF, TB_RELCUR_ONROW, 1, 0, TB_RELCUR_ONROW, nullptr},
        {"update by reference after the end", UPDATEBYTREF, TB_RELCUR_END, 1, 0, TB_RELCUR_END, nullptr},
        {"delete by reference after the end", DELETEBYTREF, TB_RELCUR_END, 1, 0, TB_RELCUR_END, nullptr},
        {"update by reference after a write", UPDATEBYTREF, TB_RELCUR_NOROW, 0, E_UPDNOCUR, TB_RELCUR_NOROW,
         nullptr},
        {"delete by reference of an empty cursor", DELETEBYTREF, TB_RELCUR_EMPTY, 0, E_DELNOCUR, TB_RELCUR_EMPTY,
         nullptr},
    };
    for (const cas& k : cases) {
        SCOPED_TRACE(k.what);
        // Row "d" is written in every case that writes; its reference is
        // taken by a cursor on it.
        tb_relcur_t* src = onrow(h, "d");
        // The reference outlives the cursor it was taken from and is released at the end of the
        // round, after the write that may use it.
        dbe_tref_t* tref = tb_relcur_tref(cd(), src);
        tb_relcur_free(cd(), src);
        tb_relcur_t* c = cursor(h);
        charval none(cd(), "VARCHAR", "zzz");
        if (k.state == TB_RELCUR_EMPTY) {
            // A and B of different classes: a constraint that can never hold.
            charval v(cd(), "VARCHAR", "d");
            // Both constraints are on A, one for d and one for zzz. No row can meet both, which
            // leaves the cursor empty after the search.
            tb_relcur_constr(cd(), c, C_A, RS_RELOP_EQUAL, v.atype, v.aval, nullptr, nullptr);
            tb_relcur_constr(cd(), c, C_A, RS_RELOP_EQUAL, none.atype, none.aval, nullptr, nullptr);
        } else {
            charval v(cd(), "VARCHAR", "d");
            tb_relcur_constr(cd(), c, C_A, RS_RELOP_EQUAL, v.atype, v.aval, nullptr, nullptr);
        }
        open(c);
        int done = 0;
        // Without a search the cursor stays as the open left it. With one and no fetch it stands
        // before the first row, or is empty if the constraints can never hold.
        if (k.state != TB_RELCUR_CREATED) {
            tb_relcur_search(cd(), c);
        }
        if (k.state == TB_RELCUR_ONROW || k.state == TB_RELCUR_NOROW || k.state == TB_RELCUR_END) {
            ASSERT_NE(tb_relcur_next(cd(), c, &done, nullptr), nullptr);
        }
        if (k.state == TB_RELCUR_NOROW) {
            // This state is reached by a real update to B = 30. The write under test is then
            // refused, so 30 and not the original 3 is the value expected in the table afterwards.
            rs_tval_t* nr = newrow(h, nullptr, 30, false, nullptr);
            int set[] = {0, 1, 0, 0, 0};
            ASSERT_EQ(tb_relcur_update(cd(), c, nr, set, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
            rs_tval_free(cd(), tb_relh_ttype(cd(), h), nr);
        }
        if (k.state == TB_RELCUR_END) {
            // The constraint matches a single row, so the second fetch already reaches the end.
            EXPECT_EQ(tb_relcur_next(cd(), c, &done, nullptr), nullptr);
        }
        // The state is confirmed before the write, so a failure below is due to the write and not
        // to the preparation.
        ASSERT_EQ(c->rc_state, k.state);
        std::size_t logsize = errorlog().size();
        rs_tval_t* nr = newrow(h, nullptr, 40, false, nullptr);
        int set[] = {0, 1, 0, 0, 0};
        su_err_t* err = nullptr;
        int rc = -1;
        switch (k.op) {
            case UPDATE:
                rc = tb_relcur_update(cd(), c, nr, set, nullptr, 0, nullptr, nullptr, nullptr, nullptr, &err);
                break;
            case DELETE:
                rc = tb_relcur_delete(cd(), c, &err);
                break;
            case UPDATEBYTREF: {
                // By reference the row is given whole.
                rs_tval_t* whole = newrow(h, "d", 40, false, "z");
                // No transaction is given here, and the row written is visible below through the
                // user's own transaction.
                rc = tb_relcur_updatebytref(cd(), c, nullptr, whole, set, tref, false, &err);
                rs_tval_free(cd(), tb_relh_ttype(cd(), h), whole);
                break;
            }
            case DELETEBYTREF:
                rc = tb_relcur_deletebytref(cd(), c, nullptr, tref, &err);
                break;
        }
        rs_tval_free(cd(), tb_relh_ttype(cd(), h), nr);
        EXPECT_EQ(rc, k.result);
        ASSERT_NO_FATAL_FAILURE(expecterror(err, k.code));
        su_err_done(err);
        EXPECT_EQ(c->rc_state, k.after);
        std::string added = errorlog().substr(logsize);
        if (k.logged != nullptr) {
            EXPECT_NE(added.find(k.logged), std::string::npos) << added;
        } else {
            EXPECT_EQ(added, "");
        }
        tb_relcur_free(cd(), c);
        dbe_tref_done(tref);
        std::vector<std::string> rows = stored(h);
        // The dash stands for a row that is not there, which is the expected result of a
        // successful delete.
        std::string d = "-";
        for (const std::string& r : rows) {
            if (r.rfind("d:", 0) == 0) {
                d = r;
            }
        }
        // A case that writes shows 40 or no row. A refused one shows the row as it was before: 30
        // after the preparing update, otherwise 3.
        bool writes = k.result == 1 && k.state != TB_RELCUR_NOROW;
        if (k.op == DELETE || k.op == DELETEBYTREF) {
            EXPECT_EQ(d, writes ? "-" : (k.state == TB_RELCUR_NOROW ? "d:30:z" : "d:3:z"));
        } else {
            EXPECT_EQ(d, writes ? "d:40:z" : (k.state == TB_RELCUR_NOROW ? "d:30:z" : "d:3:z"));
        }
        int rbdone = 0;
        su_err_t* rb = nullptr;
        // Takes back what the case wrote, so that each case starts with d:3:z.
        EXPECT_EQ(tb_trans_rollback(cd(), user_->trans(), false, &rbdone, &rb), 1);
        su_err_done(rb);
    }
}

// Updates row d, which holds B = 3 and C = z, through a cursor. Result 1 means written. Result 2
// means that the new row was refused for its values, and 0 that the update as such is not allowed,
// for its columns or for a missing privilege. After both refusals the stored row must be
// unchanged.
TEST_F(tab0relcw, UpdateChecksTheNewRow) {
    tb_relh_t* h = table("T", RELID, abrows());
    rs_atype_t* intt = rs_atype_create(cd(), "INTEGER", nullptr, true, nullptr);
    rs_aval_t* ten = rs_aval_create(cd(), intt);
    ASSERT_EQ(rs_aval_setlong(cd(), intt, ten, 10), 1);
    rs_aval_t* big = rs_aval_create(cd(), intt);
    ASSERT_EQ(rs_aval_setlong(cd(), intt, big, 2147483647), 1);
    struct cas {
        const char* what;
        std::vector<int> set;   // none: no changed flags
        // Flags for columns whose new value is added to the old one instead of replacing it. With
        // B = 3 an increment of 10 stores 13, and one of 2147483647 passes the INTEGER range and
        // is refused.
        std::vector<int> incr;
        const char* a;
        long b;
        bool bnull;
        const char* c;
        // Compares the new value of B with 10. For B < 10 the value 5 passes and 50 fails; a NULL
        // passes even B > 10, since only a comparison that is false refuses the row.
        int checkrelop;         // -1: no value check; else B <relop> 10
        ss_int4_t priv;         // -1: no entry
        // Privileges by column, for a user without UPDATE on the whole table. The last three
        // numbers belong to A, B and C, so with UPDATE at B a change of B is allowed and a change
        // of C is not.
        std::vector<ss_uint4_t> colmasks;
        int result;
        int code;
        const char* named;      // in the error text
        const char* stored;     // row d afterwards
    };
    const cas cases[] = {
        {"new values", {0, 1, 1, 0, 0}, {}, nullptr, 7, false, "new", -1, -1, {}, 1, 0, nullptr, "d:7:new"},
        {"an increment adds to the old value", {0, 1, 0, 0, 0}, {0, 1, 0, 0, 0}, nullptr, 10, false, nullptr, -1,
         -1, {}, 1, 0, nullptr, "d:13:z"},
        {"an increment that overflows", {0, 1, 0, 0, 0}, {0, 1, 0, 0, 0}, nullptr, 2147483647, false, nullptr, -1,
         -1, {}, 2, 13070, nullptr, "d:3:z"},
        {"NULL for a nullable column", {0, 1, 0, 0, 0}, {}, nullptr, 0, true, nullptr, -1, -1, {}, 1, 0, nullptr,
         "d:-:z"},
        {"NULL for the NOT NULL column", {1, 0, 0, 0, 0}, {}, nullptr, 0, false, nullptr, -1, -1, {}, 2,
         E_NULLNOTALLOWED_S, "A", "d:3:z"},
        {"a value check that holds", {0, 1, 0, 0, 0}, {}, nullptr, 5, false, nullptr, RS_RELOP_LT, -1, {}, 1, 0,
         nullptr, "d:5:z"},
        {"a value check that fails", {0, 1, 0, 0, 0}, {}, nullptr, 50, false, nullptr, RS_RELOP_LT, -1, {}, 2,
         E_CONSTRCHECKFAIL_S, "B", "d:3:z"},
        {"a NULL passes the value check", {0, 1, 0, 0, 0}, {}, nullptr, 0, true, nullptr, RS_RELOP_GT, -1, {}, 1,
         0, nullptr, "d:-:z"},
        {"no changed flags", {}, {}, nullptr, 1, false, nullptr, -1, -1, {}, 0, E_NOUPDPSEUDOCOL, nullptr, "d:3:z"},
        {"a changed ROWID", {0, 1, 0, 1, 0}, {}, nullptr, 1, false, nullptr, -1, -1, {}, 0, E_NOUPDPSEUDOCOL,
         nullptr, "d:3:z"},
        {"UPDATE on the table", {0, 1, 0, 0, 0}, {}, nullptr, 8, false, nullptr, -1, TB_PRIV_SELECT | TB_PRIV_UPDATE,
         {}, 1, 0, nullptr, "d:8:z"},
        {"no UPDATE", {0, 1, 0, 0, 0}, {}, nullptr, 8, false, nullptr, -1, TB_PRIV_SELECT, {}, 0, E_NOPRIV,
         nullptr, "d:3:z"},
        {"UPDATE on column B, B changed", {0, 1, 0, 0, 0}, {}, nullptr, 8, false, nullptr, -1, TB_PRIV_SELECT,
         {3, 0, TB_PRIV_UPDATE, 0}, 1, 0, nullptr, "d:8:z"},
        {"UPDATE on column B, C changed", {0, 0, 1, 0, 0}, {}, nullptr, 0, false, "new", -1, TB_PRIV_SELECT,
         {3, 0, TB_PRIV_UPDATE, 0}, 0, E_NOPRIV, nullptr, "d:3:z"},
    };
    rs_ttype_t* tt = tb_relh_ttype(cd(), h);
    for (const cas& k : cases) {
        SCOPED_TRACE(k.what);
        // The cursor is opened and put on the row before the privilege entry is set. What is
        // refused below is therefore the update and not the open.
        tb_relcur_t* c = onrow(h, "d");
        // A copy that can be changed is needed for the entry's pointer, and it has to live as long
        // as the handle points to the entry.
        std::vector<ss_uint4_t> masks = k.colmasks;
        tb_priv_entry_t entry{};
        entry.pe_priv = k.priv;
        entry.pe_colmasks = masks.empty() ? nullptr : masks.data();
        h->rh_priv = k.priv >= 0 ? &entry : nullptr;
        rs_tval_t* nr = newrow(h, k.a, k.b, k.bnull, k.c);
        std::vector<int> set = k.set;
        if (!set.empty() && set[C_ROWID] != 0) {
            // A value, so that NOT NULL does not refuse it first.
            dynva_t va = nullptr;
            dynva_setdataandnull(&va, "x", 1);
            rs_tval_sql_setva(cd(), tt, nr, C_ROWID, va);
            dynva_free(&va);
        }
        std::vector<int> incr = k.incr;
        int ccol = C_B;
        int crelop = k.checkrelop;
        rs_aval_t* cval = ten;
        su_err_t* err = nullptr;
        // The check is passed as arrays of columns, operators, types and values. One element is
        // enough here, so the addresses of single variables serve, and a count of 0 switches the
        // check off.
        int rc = tb_relcur_update(cd(), c, nr, set.empty() ? nullptr : set.data(), incr.empty() ? nullptr : incr.data(),
                                  k.checkrelop >= 0 ? 1 : 0, &ccol, &crelop, &intt, &cval, &err);
        EXPECT_EQ(rc, k.result);
        ASSERT_NO_FATAL_FAILURE(expecterror(err, k.code));
        if (k.code != 0 && k.named != nullptr) {
            EXPECT_NE(std::string(err->text).find(std::string("column ") + k.named), std::string::npos) << err->text;
        }
        su_err_done(err);
        // A refused row leaves the cursor on its row; a written one not.
        EXPECT_EQ(c->rc_state, k.result == 1 ? TB_RELCUR_NOROW : TB_RELCUR_ONROW);
        // The new row and its mask are kept by the cursor only while an update is waiting. After a
        // finished or refused one nothing may be left, or a later fetch or write could meet it.
        EXPECT_EQ(c->rc_updtval, nullptr);
        EXPECT_EQ(c->rc_updmask, nullptr);
        rs_tval_free(cd(), tt, nr);
        tb_relcur_free(cd(), c);
        // Cleared before the rows are read back, so that this read is not subject to the case's
        // privileges and the handle does not keep a pointer to this round's entry.
        h->rh_priv = nullptr;
        std::string d;
        for (const std::string& r : stored(h)) {
            if (r.rfind("d:", 0) == 0) {
                d = r;
            }
        }
        EXPECT_EQ(d, k.stored);
        int rbdone = 0;
        su_err_t* rb = nullptr;
        EXPECT_EQ(tb_trans_rollback(cd(), user_->trans(), false, &rbdone, &rb), 1);
        su_err_done(rb);
    }
    rs_aval_free(cd(), intt, ten);
    rs_aval_free(cd(), intt, big);
    rs_atype_free(cd(), intt);
}

// Counts the calls of the wait callback, so that the test can prove that a lock was really waited
// for.
int g_waits = 0;
void waitcb(void*) { g_waits++; }

// Two users work on one relation with row locks. The first user's update of row b has to wait for
// the other's read lock and is given up; the cursor then goes on to c and updates that. At the end
// b must be unchanged, which shows that the abandoned update was not carried out later.
TEST_F(tab0relcw, AnUpdateThatWaitsGivenUpWritesNothing) {
    tb_relh_t* h = table("P", RELID, abrows(), 0);
    // The mode is changed before either user reads, so both take row locks. In optimistic mode the
    // update would have nothing to wait for.
    rs_relh_setmode(cd(), tb_relh_rsrelh(cd(), h), RS_RELMODE_PESSIMISTIC);
    // The other user reads row b and holds it.
    userconn* other = connect("U2", 2, false);
    su_err_t* err = nullptr;
    // The other user needs a handle made through its own connection, and this handle is freed
    // through that connection too. It is not in handles_, which TearDown frees with the first
    // user's.
    tb_relh_t* h2 = tb_relh_create(other->cd(), "P", "U", nullptr, TB_RELH_DIRECT, nullptr, nullptr, &err);
    ASSERT_NE(h2, nullptr);
    tb_relcur_t* c2 = tb_relcur_create(other->cd(), other->trans(), h2, TB_RELCUR_READ);
    charval vb(other->cd(), "VARCHAR", "b");
    tb_relcur_constr(other->cd(), c2, C_A, RS_RELOP_EQUAL, vb.atype, vb.aval, nullptr, nullptr);
    ASSERT_EQ(tb_relcur_open(other->cd(), c2, &err), 1);
    tb_relcur_search(other->cd(), c2);
    int done = 0;
    // This fetch leaves the other user's transaction holding its lock on b, and it stays open
    // until the rollback further down.
    ASSERT_NE(tb_relcur_next(other->cd(), c2, &done, nullptr), nullptr);

    // This user's update of b must wait; it is given up, then c is
    // updated: only c is written.
    rs_sysi_setcallbacka(cd(), waitcb);
    rs_sysi_setcbuserdata(cd(), &g_waits);
    tb_trans_setlocktimeout(cd(), user_->trans(), 30);
    tb_relcur_t* c = cursor(h);
    open(c);
    tb_relcur_search(cd(), c);
    ASSERT_NE(tb_relcur_next(cd(), c, &done, nullptr), nullptr);  // a
    rs_tval_t* nr = newrow(h, nullptr, 90, false, nullptr);
    int set[] = {0, 1, 0, 0, 0};
    rs_tval_t* tv = nullptr;
    // A fetch may return without a row while it asks for a lock, so it is repeated a limited
    // number of times. Reading b succeeds although the other user reads it too; it is the write
    // that conflicts.
    for (int i = 0; i < 10 && tv == nullptr; i++) {
        tv = tb_relcur_next(cd(), c, &done, nullptr);  // b, once the read lock is granted
    }
    ASSERT_NE(tv, nullptr);
    ASSERT_EQ(strof(rs_tval_sql_va(cd(), tb_relcur_ttype(cd(), c), tv, C_A)), "b");
    // Result 3 is neither success nor failure: the update waits for its lock, no error is set, and
    // the cursor keeps the new row so that the update could be continued.
    EXPECT_EQ(tb_relcur_update(cd(), c, nr, set, nullptr, 0, nullptr, nullptr, nullptr, nullptr, &err), 3);
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(c->rc_state, TB_RELCUR_UPDATE);
    EXPECT_NE(c->rc_updtval, nullptr);
    // Gives the waiting update up and drops the kept row. The cursor then stands on no row, as
    // after a finished write, so the next fetch goes on with the row behind b.
    tb_relcur_writeabandon(cd(), c);
    EXPECT_EQ(c->rc_state, TB_RELCUR_NOROW);
    EXPECT_EQ(c->rc_updtval, nullptr);
    EXPECT_EQ(c->rc_updmask, nullptr);
    // The holder lets go; the wait was given up with the update, so the
    // next fetch asks for its own row lock.
    tb_relcur_free(other->cd(), c2);
    int rbdone = 0;
    su_err_t* rb = nullptr;
    // Ending the other transaction is what releases the lock on b; freeing its cursor came first,
    // while the transaction was still there.
    EXPECT_EQ(tb_trans_rollback(other->cd(), other->trans(), false, &rbdone, &rb), 1);
    su_err_done(rb);
    tb_relh_free(other->cd(), h2);
    tv = nullptr;
    for (int i = 0; i < 10 && tv == nullptr; i++) {
        tv = tb_relcur_next(cd(), c, &done, nullptr);
    }
    ASSERT_NE(tv, nullptr);
    // The row after b, so the abandoned update neither repeats b nor skips a row.
    ASSERT_EQ(strof(rs_tval_sql_va(cd(), tb_relcur_ttype(cd(), c), tv, C_A)), "c");
    rs_tval_t* nr2 = newrow(h, nullptr, 91, false, nullptr);
    EXPECT_EQ(tb_relcur_update(cd(), c, nr2, set, nullptr, 0, nullptr, nullptr, nullptr, nullptr, &err), 1)
        << (err != nullptr ? err->text : "");
    su_err_done(err);
    // Both new rows are the test's own and are freed here, the one of the abandoned update as
    // well: the cursor worked on its own copy.
    rs_tval_free(cd(), tb_relh_ttype(cd(), h), nr);
    rs_tval_free(cd(), tb_relh_ttype(cd(), h), nr2);
    tb_relcur_free(cd(), c);
    EXPECT_EQ(commit(cd(), user_->trans()), 1);
    // Callback and user data are taken away before the connection is used again or closed, with
    // the same pointer that was registered.
    rs_sysi_setcallbacka(cd(), nullptr);
    rs_sysi_clearcbuserdata(cd(), &g_waits);
    EXPECT_GE(g_waits, 1);
    // Only c has changed, from 1 to 91, and its C is still NULL. A 90 at b would mean that the
    // abandoned update had been written after all.
    EXPECT_EQ(stored(h), (std::vector<std::string>{"a:2:x", "b:1:y", "c:91:-", "d:3:z", "e:4:w"}));
}

// Writes by reference in a transaction other than the cursor's own. The two cases depend on their
// order, because both are committed: the update stores d:44:qqqq, and the delete then finds and
// removes that row.
TEST_F(tab0relcw, WritesByReferenceRunInTheGivenTransaction) {
    tb_relh_t* h = table("T", RELID, abrows());
    enum { UPDATE, DELETE };
    struct cas {
        const char* what;
        int op;
        const char* stored;  // row d once the given transaction commits
    } cases[] = {{"update", UPDATE, "d:44:qqqq"}, {"delete", DELETE, "-"}};
    for (const cas& k : cases) {
        SCOPED_TRACE(k.what);
        tb_relcur_t* c = onrow(h, "d");
        dbe_tref_t* tref = tb_relcur_tref(cd(), c);
        int done = 0;
        // The cursor is moved past its row, so the write can rely on nothing but the reference.
        EXPECT_EQ(tb_relcur_next(cd(), c, &done, nullptr), nullptr);
        ASSERT_EQ(c->rc_state, TB_RELCUR_END);
        // The transaction is created but not begun. The write is expected to begin it, which is
        // checked after the call.
        tb_trans_t* given = tb_trans_create(cd());
        su_err_t* err = nullptr;
        int rc;
        if (k.op == UPDATE) {
            rs_tval_t* whole = newrow(h, "d", 44, false, "qqqq");
            int set[] = {0, 1, 1, 0, 0};
            rc = tb_relcur_updatebytref(cd(), c, given, whole, set, tref, true, &err);
            rs_tval_free(cd(), tb_relh_ttype(cd(), h), whole);
        } else {
            rc = tb_relcur_deletebytref(cd(), c, given, tref, &err);
        }
        EXPECT_EQ(rc, 1) << (err != nullptr ? err->text : "");
        su_err_done(err);
        // The cursor's position belongs to its own transaction and is not touched by a write made
        // in another one.
        EXPECT_EQ(c->rc_state, TB_RELCUR_END);
        EXPECT_TRUE(tb_trans_isbegun(cd(), given));
        tb_relcur_free(cd(), c);
        dbe_tref_done(tref);
        // The user's transaction, which read the row, ends first and the writing one after it. The
        // rows are then read in a new transaction of the user that begins after both commits and
        // so sees the write.
        EXPECT_EQ(commit(cd(), user_->trans()), 1);
        EXPECT_EQ(commit(cd(), given), 1);
        tb_trans_free(cd(), given);
        std::string d = "-";
        for (const std::string& r : stored(h)) {
            if (r.rfind("d:", 0) == 0) {
                d = r;
            }
        }
        EXPECT_EQ(d, k.stored);
        // Ends the transaction that stored() began, so that the next case reads the table as the
        // last commit left it.
        EXPECT_EQ(commit(cd(), user_->trans()), 1);
    }
}

}  // namespace

}  // namespace tab0relc_test
