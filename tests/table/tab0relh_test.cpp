// tab0relh tests on the table-level fixture: opening a handle by name
// (found, missing, known only by id, ambiguous, the user's default schema
// first, the protected tables hidden from non-administrators, through a
// view); the insert's checks as one case table, each case saying what it
// writes and whether the caller's row stays as given; the call-again path
// through the database object's hook, continued and given up; and warm
// inserts that allocate nothing per row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "engine/dbe8msg.h"
#include "services/ssqmem.h"
#include "table/tab0relh.h"
#include "table/tab1priv.h"
#include "tab0db_fixture.h"
#include "types/rs0aval.h"

namespace tab0relh_test {

namespace {

using tab0db_fx::column;
using tab0db_fx::strof;
using tab0db_fx::userconn;

// Other tables in these tests sit at multiples of 100 above this number, so none of them lands on
// RELID + 1, the id rows() reads the stored entries under.
constexpr long RELID = 20000;

// The insert relation's SQL columns.
enum { C_ID, C_NAME, C_NN, C_C, C_ROWID, C_ROWVER, NSQL };

// The order must match C_ID to C_C above, because makerow() fills columns by position. The last
// field says whether NULL is allowed, so ID and NN are the NOT NULL columns, and NAME takes at
// most 10 characters.
const std::vector<column> insertcols = {
    {"ID", "VARCHAR", nullptr, false},
    {"NAME", "VARCHAR", "10", true},
    {"NN", "VARCHAR", nullptr, false},
    {"C", "CHAR", "5", true},
};

// The values of a row: nullptr is NULL.
struct values {
    // A std::string, unlike the other three, so an ID is never NULL here and may be built at run
    // time, as the 3000-character key is.
    std::string id;
    const char* name;
    const char* nn;
    const char* c;
};

// Each test starts with table U.T and an ordinary user U connected. makerow() builds the input,
// show() captures the caller's row before and after a call, and rows() reads back what the engine
// stored, so a test can check both sides of an insert.
class tab0relh : public tab0db_fx::fixture {
protected:
    // The base set-up has to run first, since addrel() and connect() work on the database it
    // prepares.
    void SetUp() override {
        tab0db_fx::fixture::SetUp();
        rel_ = addrel("U", "T", RELID, insertcols, C_NN);
        user_ = connect("U", 1, false);
    }
    rs_ttype_t* tt() { return rs_relh_ttype(syscd_, rel_); }
    // A new row of the insert relation.
    rs_tval_t* makerow(const values& v) {
        // The caller owns the returned row and must release it with rs_tval_free under the same
        // row type. A nullptr value is skipped and its column left as created, which the tests
        // read as NULL; ROWID and ROWVER are not filled in either.
        rs_sysi_t* cd = user_->cd();
        rs_tval_t* tv = rs_tval_create(cd, tt());
        const char* s[] = {v.id.c_str(), v.name, v.nn, v.c};
        for (int i = 0; i < 4; i++) {
            if (s[i] != nullptr) {
                // Starts at nullptr for each column and is freed after the set, so no value
                // carries over from one column to the next.
                dynva_t va = nullptr;
                dynva_setdataandnull(&va, s[i], static_cast<va_index_t>(std::strlen(s[i])));
                rs_tval_sql_setva(cd, tt(), tv, C_ID + i, va);
                dynva_free(&va);
            }
        }
        return tv;
    }
    // The row's SQL values as text ("<null>" for NULL), for comparing rows.
    std::vector<std::string> show(rs_tval_t* tv) {
        // Covers all six columns, including ROWID and ROWVER, so an insert that filled a pseudo
        // column in the caller's row would show up as a difference. The texts are compared only
        // with other results of show(), so the way va_netlen counts matters equally on both sides.
        std::vector<std::string> out;
        for (int i = 0; i < NSQL; i++) {
            va_t* va = rs_tval_sql_va(user_->cd(), tt(), tv, i);
            out.push_back(va_isnull(va) ? std::string("<null>")
                                          : std::string(reinterpret_cast<const char*>(va_getdataptr(va)),
                                                        va_netlen(va)));
        }
        return out;
    }
    // The stored rows as {id, NAME, C} texts ("<null>" for NULL).
    struct stored {
        std::string id;
        std::string name;
        std::string c;
        bool operator==(const stored& o) const { return id == o.id && name == o.name && c == o.c; }
        // Ordering by ID alone is enough because the cases use distinct IDs. It is text order, so
        // "12" comes between "1" and "6", and it has to agree with the key order in which rows()
        // returns the entries.
        bool operator<(const stored& o) const { return id < o.id; }
        friend void PrintTo(const stored& s, std::ostream* os) { *os << s.id << ":" << s.name << ":" << s.c; }
    };
    std::vector<stored> rows() {
        // These tuples stay owned here until freeall(), and the column values point into them, so
        // each text is copied into a string before they are released.
        std::vector<dynvtpl_t> keys = keyvalues(RELID + 1);
        std::vector<stored> out;
        for (dynvtpl_t t : keys) {
            // Entries carry one value ahead of the SQL columns, hence the 1 added to each
            // position: ID is read at 1, NAME at 2 and C at 4.
            const va_t* name = vtpl_getva_at(t, 1 + C_NAME);
            const va_t* c = vtpl_getva_at(t, 1 + C_C);
            out.push_back({strof(vtpl_getva_at(t, 1 + C_ID)), va_isnull(name) ? "<null>" : strof(name),
                           va_isnull(c) ? "<null>" : strof(c)});
        }
        freeall(keys);
        return out;
    }
    tb_relh_t* open(userconn* u) {
        su_err_t* err = nullptr;
        // A failure is reported with EXPECT, because an ASSERT cannot be used in a function that
        // returns a value; callers therefore assert on the handle themselves. They also free it
        // with tb_relh_free.
        tb_relh_t* h = tb_relh_create(u->cd(), "T", "U", nullptr, TB_RELH_DIRECT, nullptr, nullptr, &err);
        EXPECT_NE(h, nullptr) << (err != nullptr ? err->text : "");
        su_err_done(err);
        return h;
    }
    rs_relh_t* rel_ = nullptr;
    userconn* user_ = nullptr;
};

// ---- creation -----------------------------------------------------------------------

TEST_F(tab0relh, CreateFindsBufferedHandlesOnly) {
    // Two tables named A make the unqualified name ambiguous, which the default schema and view
    // cases below then resolve.
    addrel("S1", "A", RELID + 100, insertcols);
    addrel("S2", "A", RELID + 200, insertcols);
    rs_entname_t known;
    rs_entname_initbuf(&known, "U", "KNOWN");
    // Enters just the name and id in the buffer, with no relation handle behind them, so opening
    // U.KNOWN has to answer that the table does not exist.
    ASSERT_EQ(rs_rbuf_addrelname(syscd_, dbe_db_getrbuf(db_), &known, RELID + 300), 1);
    userconn* admin = connect("ADM", 2, true);
    userconn* inschema = connect("S2USER", 3, false);
    // With S2 as default schema this user gets S2.A for a plain "A", where user_ gets the
    // ambiguity error for the same name.
    rs_auth_setschema(inschema->cd(), rs_sysi_auth(inschema->cd()), "S2");
    rs_entname_t vn;
    rs_entname_initbuf(&vn, "S2", "V");
    // The view borrows the row type of U.T, as only its name and schema matter to these lookups.
    rs_viewh_t* view = rs_viewh_init(syscd_, &vn, RELID + 400, rs_relh_ttype(syscd_, rel_));
    ASSERT_EQ(rs_rbuf_addviewh(syscd_, dbe_db_getrbuf(db_), view), 1);

    struct cas {
        const char* what;
        userconn* u;
        const char* name;
        const char* schema;
        // Also selects the branch in the loop: 0 expects a refusal with code, while a nonzero
        // value expects a handle and leaves code unused.
        long relid;  // of the handle, or 0 for none
        int code;    // of the refusal
        const char* view = nullptr;  // read through the view S2.<view>
    };
    // A protected table is refused with the same code as a missing one, so an ordinary user cannot
    // tell the two apart. Through S2.V the plain name "A" gives RELID + 200, though read directly
    // it is ambiguous; "T" is not in S2 and is still found in U.
    const cas cases[] = {
        {"table with schema", user_, "T", "U", RELID, 0},
        {"table without schema, one schema has it", user_, "T", nullptr, RELID, 0},
        {"missing table", user_, "NOSUCH", "U", 0, E_RELNOTEXIST_S},
        {"name known by id only is not loaded", user_, "KNOWN", "U", 0, E_RELNOTEXIST_S},
        {"name in two schemas without schema", user_, "A", nullptr, 0, E_AMBIGUOUS_S},
        {"name in two schemas with schema", user_, "A", "S1", RELID + 100, 0},
        {"user's default schema tried first", inschema, "A", nullptr, RELID + 200, 0},
        {"protected table for a user", user_, "SYS_USERS", nullptr, 0, E_RELNOTEXIST_S},
        {"protected table for an administrator", admin, "SYS_USERS", nullptr, 300, 0},
        {"other system table for a user", user_, "SYS_INFO", nullptr, 1100, 0},
        {"through a view, its schema tried first", user_, "A", nullptr, RELID + 200, 0, "V"},
        {"through a view, table in another schema", user_, "T", nullptr, RELID, 0, "V"},
        {"through a missing view", user_, "T", "U", 0, E_VIEWNOTEXIST_S, "NOVIEW"},
    };
    for (const cas& c : cases) {
        SCOPED_TRACE(c.what);
        su_err_t* err = nullptr;
        tb_relh_t* h = tb_relh_create(c.u->cd(), c.name, c.schema, nullptr,
                                      c.view != nullptr ? TB_RELH_VIAVIEW : TB_RELH_DIRECT, c.view,
                                      c.view != nullptr ? "S2" : nullptr, &err);
        if (c.relid == 0) {
            EXPECT_EQ(h, nullptr);
            ASSERT_NE(err, nullptr);
            EXPECT_EQ(err->code, c.code);
            // The message must name what was not found: the view when that is missing, otherwise
            // the table.
            const char* named = c.code == E_VIEWNOTEXIST_S ? c.view : c.name;
            EXPECT_NE(std::string(err->text).find(named), std::string::npos) << err->text;
        } else {
            ASSERT_NE(h, nullptr) << (err != nullptr ? err->text : "");
            EXPECT_EQ(err, nullptr);
            EXPECT_EQ(rs_relh_relid(c.u->cd(), tb_relh_rsrelh(c.u->cd(), h)), c.relid);
            // No privilege entry is attached on creation; the insert test relies on this for its
            // cases with priv -1.
            EXPECT_EQ(tb_relh_priv(c.u->cd(), h), nullptr);
            EXPECT_EQ(h->rh_phase, TB_RELH_CHECK);
            tb_relh_free(c.u->cd(), h);
        }
        su_err_done(err);
    }
}

// The refusal comes even with every argument null, so it does not depend on what would be joined.
TEST_F(tab0relh, StoredJoinsAreRefused) {
    su_err_t* err = nullptr;
    EXPECT_EQ(tb_relh_createjoin(user_->cd(), nullptr, nullptr, nullptr, nullptr, 0, &err), nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, E_JOINRELNOSUP);
    EXPECT_NE(std::string(err->text).find("Join table is not supported"), std::string::npos) << err->text;
    su_err_done(err);
}

TEST_F(tab0relh, CreateForSqlRecordsTheName) {
    // The connection needs its set of names before the call, as that is where the opened table's
    // name is looked up afterwards.
    rs_sysi_initnames(user_->cd());
    su_err_t* err = nullptr;
    tb_relh_t* h = tb_relh_createforsql(user_->cd(), "T", "U", nullptr, TB_RELH_DIRECT, nullptr, nullptr, &err);
    ASSERT_NE(h, nullptr);
    EXPECT_NE(su_rbt_search(rs_sysi_names(user_->cd()), const_cast<char*>("T")), nullptr);
    tb_relh_free(user_->cd(), h);
}

// ---- insert -------------------------------------------------------------------------

TEST_F(tab0relh, InsertChecksAndWrites) {
    // Three times the declared length of NAME, so cutting to 10 characters is plain to see.
    const std::string thirty(30, 'v');
    const std::string longkey(3000, 'k');
    // One flag per SQL column, 1 meaning the statement gives a value. The two pseudo columns stay
    // 0, as giving ROWID is refused.
    constexpr int ALL[NSQL] = {1, 1, 1, 1, 0, 0};
    struct cas {
        const char* what;
        // An empty vector is passed on as a null pointer, which is answered with the same error as
        // giving ROWID.
        std::vector<int> flags;  // empty: no flags
        values v;
        bool normalise;
        ss_int4_t priv;   // -1: no privilege entry
        bool ddop;        // a dictionary operation is active on the table
        int rc;
        int code;         // 0 when done
        const char* text; // in the error text
        // nullptr and "<null>" differ here: the first says that no row is written at all, the
        // second that a row is written with NULL in the column.
        const char* name; // NAME as stored (nullptr: nothing written)
        const char* c;    // C as stored
        // False just where the insert adjusts the caller's own row: NAME cut from 30 to 10
        // characters, or "ab   " trimmed to "ab".
        bool keeprow;     // the caller's row is as given afterwards
    };
    std::vector<int> all(ALL, ALL + NSQL);
    std::vector<int> norowid = all;
    norowid[C_ROWID] = 1;
    std::vector<int> nonn = all;
    nonn[C_NN] = 0;
    std::vector<int> noname = all;
    noname[C_NAME] = 0;
    // Flags count, not the values held: row 5 holds "x" in NN yet is refused as not given, and row
    // 6 holds "n" in NAME yet stores NULL while the caller still sees "n". Row 4 asks for
    // normalisation with an over-long NAME, and its unchanged row shows that a refusal over NN
    // leaves no half-normalised values behind.
    const cas cases[] = {
        {"all columns given", all, {"1", "n", "x", "ab"}, false, -1, false, 1, 0, "", "n", "ab", true},
        {"no given flags", {}, {"2", "n", "x", nullptr}, false, -1, false, 0, E_NOINSPSEUDOCOL,
         "Insert not allowed on pseudo column", nullptr, nullptr, true},
        {"ROWID given", norowid, {"3", "n", "x", nullptr}, false, -1, false, 0, E_NOINSPSEUDOCOL,
         "Insert not allowed on pseudo column", nullptr, nullptr, true},
        {"NULL given for a NOT NULL column", all, {"4", thirty.c_str(), nullptr, "ab   "}, true, -1, false, 0,
         E_NULLNOTALLOWED_S, "NULL value given for NOT NULL column NN", nullptr, nullptr, true},
        {"NOT NULL column not given", nonn, {"5", "n", "x", nullptr}, false, -1, false, 0, E_INSNOTVAL_S,
         "No value specified for NOT NULL column NN", nullptr, nullptr, true},
        {"nullable column not given holding a value", noname, {"6", "n", "x", "ab"}, false, -1, false, 1, 0,
         "", "<null>", "ab", true},
        {"over-long VARCHAR with normalisation 0", all, {"7", thirty.c_str(), "x", nullptr}, false, -1, false, 1,
         0, "", thirty.c_str(), "<null>", true},
        {"over-long VARCHAR with normalisation 1", all, {"8", thirty.c_str(), "x", nullptr}, true, -1, false, 1,
         0, "", "vvvvvvvvvv", "<null>", false},
        {"CHAR loses trailing blanks with normalisation 0", all, {"9", "n", "x", "ab   "}, false, -1, false, 1,
         0, "", "n", "ab", false},
        {"a key value too long to stay in the row", all, {longkey, "n", "x", nullptr}, false, -1, false, 0,
         DBE_ERR_PRIMKEYBLOB, "Primary key can not contain blob attributes", nullptr, nullptr, true},
        {"no INSERT privilege", all, {"11", "n", "x", nullptr}, false, TB_PRIV_SELECT, false, 0, E_NOPRIV,
         "No privileges for operation", nullptr, nullptr, true},
        {"INSERT privilege", all, {"12", "n", "x", nullptr}, false, TB_PRIV_SELECT | TB_PRIV_INSERT, false, 1, 0,
         "", "n", "<null>", true},
        // Refused before the engine write: the commit finds no row.
        {"dictionary operation active", all, {"13", "n", "x", nullptr}, false, -1, true, 0, E_DDOP,
         "Data dictionary operation is active for accessed table or index", nullptr, nullptr, true},
    };
    for (const cas& c : cases) {
        SCOPED_TRACE(c.what);
        rs_sysi_t* cd = user_->cd();
        // A fresh handle for each case keeps the privilege entry of one case from reaching the
        // next.
        tb_relh_t* h = open(user_);
        ASSERT_NE(h, nullptr);
        // The handle points at this local entry, so the entry must outlive it; both end within the
        // same pass of the loop, the handle first.
        tb_priv_entry_t entry{RELID, c.priv, 0, nullptr, nullptr};
        if (c.priv != -1) {
            h->rh_priv = &entry;
        }
        if (c.ddop) {
            rs_relh_ddopbegin(cd, rel_);
        }
        // Taken before the insert, so that for a refused case the same list must come back after
        // the commit.
        std::vector<stored> before = rows();
        rs_tval_t* row = makerow(c.v);
        std::vector<std::string> given = show(row);
        // The insert takes a non-const pointer while the cases are const, so it works on a copy.
        std::vector<int> flags = c.flags;
        su_err_t* err = nullptr;
        int rc = tb_relh_insertsa(cd, user_->trans(), h, tt(), row, flags.empty() ? nullptr : flags.data(),
                                  c.normalise, &err);
        EXPECT_EQ(rc, c.rc);
        if (c.code == 0) {
            // The streamed text is evaluated only when the check fails, that is when err is set,
            // so a null err is not dereferenced.
            EXPECT_EQ(err, nullptr) << err->text;
        } else {
            ASSERT_NE(err, nullptr);
            EXPECT_EQ(err->code, c.code);
            EXPECT_NE(std::string(err->text).find(c.text), std::string::npos) << err->text;
        }
        su_err_done(err);
        // Done or refused, the handle must return to its starting phase with no private copy held,
        // ready for another insert.
        EXPECT_EQ(h->rh_phase, TB_RELH_CHECK);
        EXPECT_FALSE(h->rh_copied);
        if (c.keeprow) {
            EXPECT_EQ(show(row), given);
        }
        // Ended within the same case, or the inserts that follow on this table would be refused as
        // well.
        if (c.ddop) {
            rs_relh_ddopend(cd, rel_);
        }
        // The commit has to succeed after a refused insert too, so a refusal leaves the
        // transaction usable.
        EXPECT_EQ(commit(cd, user_->trans()), 1);
        std::vector<stored> after = rows();
        if (c.name != nullptr) {
            before.push_back({c.v.id, c.name, c.c});
            // The new row was appended at the end, while rows() gives key order, so the list is
            // sorted before the comparison.
            std::sort(before.begin(), before.end());
        }
        EXPECT_EQ(after, before);
        rs_tval_free(cd, tt(), row);
        tb_relh_free(cd, h);
    }
}

// The engine insert answering "wait" (through the database object's hook):
// continued, the kept row is written whatever the next call is given;
// given up, the next insert checks and writes its own row.
TEST_F(tab0relh, InsertCallAgainContinuedOrGivenUp) {
    for (bool giveup : {false, true}) {
        SCOPED_TRACE(giveup ? "given up" : "continued");
        rs_sysi_t* cd = user_->cd();
        // The IDs begin with the name of the round because rows committed in the first round are
        // still in the table during the second.
        std::string stale = giveup ? "given up stale" : "continued stale";
        std::string fresh = giveup ? "given up fresh" : "continued fresh";
        tb_relh_t* h = open(user_);
        ASSERT_NE(h, nullptr);
        std::vector<int> flags = {1, 0, 1, 1, 0, 0};  // NAME not given: a private copy
        rs_tval_t* first = makerow({stale, "stale", "x", nullptr});
        rs_tval_t* second = makerow({fresh, "fresh", "y", nullptr});
        std::vector<std::string> given = show(first);
        // Makes one engine insert answer "wait". The second call below succeeds without the hook
        // being reset, so the setting covers a single insert.
        tdb_.tdb_hooks.h_insertwaits = 1;
        su_err_t* err = nullptr;
        EXPECT_EQ(tb_relh_insertsa(cd, user_->trans(), h, tt(), first, flags.data(), false, &err), 3);
        EXPECT_EQ(err, nullptr);
        EXPECT_EQ(h->rh_phase, TB_RELH_PENDING);
        EXPECT_TRUE(h->rh_copied);
        // NAME was cleared in the private copy only; the caller's row still holds "stale".
        EXPECT_EQ(show(first), given);
        if (giveup) {
            tb_relh_insertabandon(cd, h);
            EXPECT_EQ(h->rh_phase, TB_RELH_CHECK);
            EXPECT_FALSE(h->rh_copied);
            EXPECT_EQ(h->rh_row, nullptr);
        }
        std::vector<int> all = {1, 1, 1, 1, 0, 0};
        // Passes another row and other flags on purpose. When continued, both are ignored and the
        // kept row goes in with NAME NULL; when given up, this row is checked and written as its
        // own insert.
        EXPECT_EQ(tb_relh_insertsa(cd, user_->trans(), h, tt(), second, all.data(), false, &err), 1);
        EXPECT_EQ(err, nullptr);
        EXPECT_EQ(h->rh_phase, TB_RELH_CHECK);
        EXPECT_EQ(commit(cd, user_->trans()), 1);
        std::vector<stored> want = {giveup ? stored{fresh, "fresh", "<null>"} : stored{stale, "<null>", "<null>"}};
        std::vector<stored> got;
        for (const stored& s : rows()) {
            // rfind with start position 0 tests for a prefix, which leaves out the row of the
            // other round.
            if (s.id.rfind(giveup ? "given up" : "continued", 0) == 0) {
                got.push_back(s);
            }
        }
        EXPECT_EQ(got, want);
        rs_tval_free(cd, tt(), first);
        rs_tval_free(cd, tt(), second);
        tb_relh_free(cd, h);
    }
}

// A handle freed with its insert pending drops the private copy (the
// sanitizer build sees a leak otherwise) and writes nothing.
TEST_F(tab0relh, FreeDropsPendingInsert) {
    rs_sysi_t* cd = user_->cd();
    tb_relh_t* h = open(user_);
    ASSERT_NE(h, nullptr);
    // NAME holds "n" but is flagged as not given, which forces the private copy whose release is
    // tested here.
    std::vector<int> flags = {1, 0, 1, 1, 0, 0};
    rs_tval_t* row = makerow({"1", "n", "x", nullptr});
    tdb_.tdb_hooks.h_insertwaits = 1;
    EXPECT_EQ(tb_relh_insertsa(cd, user_->trans(), h, tt(), row, flags.data(), false, nullptr), 3);
    EXPECT_TRUE(h->rh_copied);
    // The handle goes while the insert is still pending, without tb_relh_insertabandon, so freeing
    // must do that clean-up itself. The commit afterwards shows that nothing reached the table.
    tb_relh_free(cd, h);
    rs_tval_free(cd, tt(), row);
    EXPECT_EQ(commit(cd, user_->trans()), 1);
    EXPECT_TRUE(rows().empty());
}

}  // namespace

// The handle adds no allocation to the engine's insert road: warm inserts
// of rows that give every column, or leave columns out that hold NULL,
// allocate no more than the engine's own block splits (a bound of one per
// 8 rows catches any per-row allocation).
TEST_F(tab0relh, WarmInsertsAllocateNothingPerRow) {
    rs_sysi_t* cd = user_->cd();
    constexpr std::size_t N = 300;
    std::vector<rs_tval_t*> rowsin;
    // All 900 rows are built before any counting, so their own allocations stay out of the
    // measured rounds.
    for (std::size_t i = 0; i < 3 * N; i++) {
        char id[16];
        // Zero padding makes text order equal to number order, so the keys arrive in ascending
        // order, r0000000 to r0000899.
        std::snprintf(id, sizeof id, "r%07zu", i);
        rowsin.push_back(makerow({id, i % 2 == 0 ? "n" : nullptr, "x", nullptr}));
    }
    tb_relh_t* h = open(user_);
    ASSERT_NE(h, nullptr);
    std::vector<int> allgiven = {1, 1, 1, 1, 0, 0};
    // Used for odd rows, whose NAME and C are already NULL, so no value has to be cleared. Leaving
    // out a column that holds a value would need the private copy seen in the tests above.
    std::vector<int> nullsleft = {1, 0, 1, 0, 0, 0};
    for (std::size_t round = 0; round < 3; round++) {
        std::size_t before = SsQmemAllocCount();
        for (std::size_t i = round * N; i < (round + 1) * N; i++) {
            int* flags = i % 2 == 0 ? allgiven.data() : nullsleft.data();
            ASSERT_EQ(tb_relh_insertsa(cd, user_->trans(), h, tt(), rowsin[i], flags, false, nullptr), 1);
        }
        // Read before the commit, so only the inserts are counted.
        std::size_t allocs = SsQmemAllocCount() - before;
        if (round > 0) {  // the first transaction fills the engine's pools
            // The bound is 300 / 8 = 37. One allocation per row would give 300, and one in just
            // the odd rows 150, so either kind of regression fails.
            EXPECT_LE(allocs, N / 8) << "round " << round;
        }
        ASSERT_EQ(commit(cd, user_->trans()), 1);
    }
    EXPECT_EQ(rows().size(), 3 * N);
    tb_relh_free(cd, h);
    for (rs_tval_t* r : rowsin) {
        rs_tval_free(cd, tt(), r);
    }
}

}  // namespace tab0relh_test
