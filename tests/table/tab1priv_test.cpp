// tab1priv tests: the checks on a privilege entry as one table of entries
// and questions (no entry passes everything; column masks count for "any"
// but not for a table bit; a column at or past the mask count has none),
// the protected table names compared exactly, and the lookups' answer of
// no entry; then, over a database, the SYS_RELAUTH and SYS_ATTAUTH rows
// of grants and revokes, the entries collected for a user (its own rows,
// PUBLIC's, its roles' but not theirs), the cache and its staleness after
// a revoke, what a user connection is refused through relation handles
// and cursors, the join through a view, PUBLIC's catalog and the schema
// check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tab0db_fixture.h"
#include "tab1priv_rows.h"
#include "table/tab0relc.h"
#include "table/tab0relh.h"
#include "table/tab0tli.h"
#include "table/tab1dd.h"
#include "table/tab1priv.h"
#include "types/rs0cons.h"

namespace tab1priv_test {

namespace {

// The entries are built by hand, so no database or cache takes part. Each one is put to the same
// ten questions, and a row of the table holds the expected answers in the order of the struct's
// fields.
TEST(tab1priv, ChecksOnAnEntry) {
    // Word 0 is the number of columns and the words after it are their masks. Here two columns are
    // covered: column 0 may be updated and column 1 has nothing. Column 2 lies past the count and
    // must be answered with no, without reading beyond the array.
    ss_uint4_t updcol0[] = {2, TB_PRIV_UPDATE, 0};
    // A mask array that covers no column. The entry still counts as having column rights, so
    // tb_priv_any and tb_priv_hascols say yes while each question about a column says no.
    ss_uint4_t nocols[] = {0};
    tb_priv_entry_t none0{1, 0, 0, nullptr, nullptr};
    tb_priv_entry_t selins{1, TB_PRIV_SELECT | TB_PRIV_INSERT, 0, nullptr, nullptr};
    tb_priv_entry_t alter{1, TB_PRIV_ALTER, 0, nullptr, nullptr};
    tb_priv_entry_t cols{1, 0, 0, updcol0, nullptr};
    tb_priv_entry_t emptycols{1, 0, 0, nocols, nullptr};
    // -1 sets every table bit, yet the masks are null, and the column questions are expected to
    // fail. tb_priv_hascol looks at the masks alone, so a caller that accepts a table right for a
    // column has to ask tb_priv_has as well.
    tb_priv_entry_t all{1, -1, -1, nullptr, nullptr};
    struct cas {
        const char* what;
        const tb_priv_entry_t* e;
        bool any, canalter, hascols;
        bool has_sel, has_selins, has_seldel;
        bool col0upd, col0ref, col1upd, col2upd;
    };
    // The first two rows show a difference that matters to callers: a null entry means
    // unrestricted, while an entry with no bits means no rights. Mixing them up would open a table
    // to a user who was granted nothing.
    const cas cases[] = {
        {"no entry", nullptr, true, true, true, true, true, true, true, true, true, true},
        {"no bits", &none0, false, false, false, false, false, false, false, false, false, false},
        {"SELECT and INSERT", &selins, true, false, false, true, true, false, false, false, false, false},
        {"ALTER", &alter, true, true, false, false, false, false, false, false, false, false},
        {"UPDATE on column 0 of 2", &cols, true, false, true, false, false, false, true, false, false, false},
        {"column masks of no column", &emptycols, true, false, true, false, false, false, false, false, false,
         false},
        {"every bit", &all, true, true, false, true, true, true, false, false, false, false},
    };
    for (const cas& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tb_priv_any(c.e), c.any);
        EXPECT_EQ(tb_priv_canalter(c.e), c.canalter);
        EXPECT_EQ(tb_priv_hascols(c.e), c.hascols);
        EXPECT_EQ(tb_priv_has(c.e, TB_PRIV_SELECT), c.has_sel);
        // With several bits in the question all of them must be held: the entry with SELECT and
        // INSERT passes this one and fails the next, which asks for SELECT and DELETE.
        EXPECT_EQ(tb_priv_has(c.e, TB_PRIV_SELECT | TB_PRIV_INSERT), c.has_selins);
        EXPECT_EQ(tb_priv_has(c.e, TB_PRIV_SELECT | TB_PRIV_DELETE), c.has_seldel);
        EXPECT_EQ(tb_priv_hascol(c.e, 0, TB_PRIV_UPDATE), c.col0upd);
        EXPECT_EQ(tb_priv_hascol(c.e, 0, TB_PRIV_REFERENCES), c.col0ref);
        EXPECT_EQ(tb_priv_hascol(c.e, 1, TB_PRIV_UPDATE), c.col1upd);
        EXPECT_EQ(tb_priv_hascol(c.e, 2, TB_PRIV_UPDATE), c.col2upd);
    }
}

// The comparison ignores neither case nor trailing blanks, so "sys_users" and "SYS_USERS " do not
// match. Being a catalog table is not enough either, as SYS_TABLES shows.
TEST(tab1priv, ProtectedNamesAreExact) {
    struct cas {
        const char* name;
        bool isprotected;
    };
    const cas cases[] = {
        {"SYS_USERS", true},  {"SYS_UROLE", true},  {"SYS_RELAUTH", true}, {"SYS_ATTAUTH", true},
        {"sys_users", false}, {"SYS_USERS ", false}, {"SYS_TABLES", false}, {"", false},
    };
    for (const cas& c : cases) {
        EXPECT_EQ(tb_priv_isprotected(c.name), c.isprotected) << "'" << c.name << "'";
    }
}

// Without a context there is no authorization and so no cache: every
// lookup answers no entry, as for _SYSTEM, and a view's join succeeds.
TEST(tab1priv, LookupsGiveNoEntry) {
    // The output starts at a real entry so that the check for null proves the lookup wrote it.
    // Starting from null, a lookup that forgot its output would pass.
    tb_priv_entry_t stale{7, 0, 0, nullptr, nullptr};
    tb_priv_entry_t* e = &stale;
    tb_priv_getentry(nullptr, 7, false, &e);
    EXPECT_EQ(e, nullptr);
    // A join with nothing to look up reports success with 1, even though both output pointers are
    // null.
    EXPECT_EQ(tb_priv_getviaview(nullptr, 7, false, 8, "S", nullptr, nullptr), 1);
}

// ==== over a database ==========================================================================

using tab0db_fx::column;
using tab0db_fx::userconn;

// Relation id that links T to its rows in SYS_RELAUTH and SYS_ATTAUTH, where it is stored as
// REL_ID.
constexpr long TID = 23000;   // U1.T
// First of three ids in a row; the view test uses VID, VID + 1 and VID + 2.
constexpr long VID = 23010;   // views over T
constexpr long SYS_TABLES_ID = 100;

// K is the clustering key.
const std::vector<column> tcols = {
    {"K", "INTEGER", nullptr, false},
    {"A", "INTEGER", nullptr, true},
    {"B", "INTEGER", nullptr, true},
};
// Positions in tcols, counted from 0. They serve as ATTR_ID in SYS_ATTAUTH, as index into column
// masks and as index of the columns an update sets, so a change to the order of tcols has to be
// made here too.
enum { C_K = 0, C_A = 1, C_B = 2 };

// SYS_USERS rows of the fixture.
constexpr long ADMIN = 10;   // ADM, administrator
constexpr long UID = 11;     // U1
constexpr long OWNER = 12;   // OWN
constexpr long ROLE = 13;    // R
constexpr long ROLE2 = 14;   // R2
constexpr long OTHER = 15;   // U2
// The grantee id that stands for PUBLIC. It gets no SYS_USERS row in SetUp, yet privilege rows
// under it count for other users.
constexpr long PUB = 0;

// A SYS_RELAUTH row to write: grantee, PRIV, grant option, grantor.
struct relrow {
    // The bits used in the tables below are 1 SELECT, 2 INSERT, 4 DELETE, 8 UPDATE, 16 REFERENCES
    // and 32 ALTER, so 5 is SELECT with DELETE and 17 is SELECT with REFERENCES.
    long ur;
    ss_int4_t priv;
    bool opt;
    long grantor;
};
// A SYS_ATTAUTH row to write: grantee, column, PRIV.
struct attrow {
    // The column is its position in tcols, and the bits are those of relrow. There is no grantor
    // field because grant() writes these rows in the name of ADMIN.
    long ur;
    int col;
    ss_int4_t priv;
};
// A SYS_UROLE row: user, role.
struct member {
    long u;
    long r;
};

// The table-driven tests share one cycle: store privilege rows and commit them, look at the
// result, then call cleanup so that the next case starts without rows. User connections are opened
// after the grants where a case needs a fresh entry.
class tab1privdb : public tab1priv_rows::fixture {
protected:
    void SetUp() override {
        // The base fixture comes first, since addrel and write work on the database and the system
        // connection it provides.
        tab1priv_rows::fixture::SetUp();
        addrel("U1", "T", TID, tcols);
        write([&](tb_tlicon_t* con) {
            // A fatal failure inside the lambda returns from the lambda alone; write then still
            // commits and frees its connection.
            ASSERT_NO_FATAL_FAILURE(tab1priv_rows::putusers(con, {{ADMIN, "ADM", "USER", 1},
                                                                  {UID, "U1", "USER", 0},
                                                                  {OWNER, "OWN", "USER", 0},
                                                                  {ROLE, "R", "ROLE", 0},
                                                                  {ROLE2, "R2", "ROLE", 0},
                                                                  {OTHER, "U2", "USER", 0}}));
            // Stores (1, 10, 100) and (2, 20, 200). The update cases need at least one row to
            // stand on, and the insert cases use the key 7 so that they do not collide with these.
            for (ss_int4_t k : {1, 2}) {
                tb_tlicur_t* c = tb_tlicur_create(con, "U1", "T");
                ASSERT_NE(c, nullptr);
                ss_int4_t a = k * 10;
                ss_int4_t b = k * 100;
                EXPECT_EQ(tb_tlicur_bindint(c, "K", &k), 0);
                EXPECT_EQ(tb_tlicur_bindint(c, "A", &a), 0);
                EXPECT_EQ(tb_tlicur_bindint(c, "B", &b), 0);
                EXPECT_EQ(tb_tlicur_insert(c), 0);
                tb_tlicur_free(c);
            }
        });
    }

    // Writes all three kinds of rows in one transaction on a system connection and commits them,
    // so a user connection can read them afterwards. It does not refresh an entry that a
    // connection has cached already.
    void grant(long obj, const std::vector<relrow>& rel, const std::vector<attrow>& att = {},
               const std::vector<member>& members = {}) {
        write([&](tb_tlicon_t* con) {
            for (const relrow& r : rel) {
                // The order of the arguments is easy to mix up: the grantor comes right after the
                // revoke flag, the grantee comes last, and both are plain ids.
                EXPECT_EQ(tb_priv_grantrel(con, false, r.grantor, r.opt, obj, r.priv, r.ur), 1);
            }
            for (const attrow& a : att) {
                EXPECT_EQ(tb_priv_grantatt(con, false, ADMIN, obj, a.priv, a.ur, a.col), 1);
            }
            for (const member& m : members) {
                // Role memberships are inserted straight into SYS_UROLE. The member may itself be
                // a role, which one of the cases below uses to nest R in R2.
                tb_tlicur_t* c = tb_tlicur_create(con, RS_RELH_SYSSCHEMA, "SYS_UROLE");
                ss_int4_t u = static_cast<ss_int4_t>(m.u);
                ss_int4_t r = static_cast<ss_int4_t>(m.r);
                EXPECT_EQ(tb_tlicur_bindint(c, "U_ID", &u), 0);
                EXPECT_EQ(tb_tlicur_bindint(c, "R_ID", &r), 0);
                EXPECT_EQ(tb_tlicur_insert(c), 0);
                tb_tlicur_free(c);
            }
        });
    }
    // Drops every privilege row of obj and every role membership.
    void cleanup(long obj) {
        // tb_priv_droprel has to remove the table rows as well as the column rows of obj, which
        // the two checks at the end confirm. Membership rows name no object, so SYS_UROLE is
        // emptied as a whole.
        write([&](tb_tlicon_t* con) {
            EXPECT_EQ(tb_priv_droprel(con, obj), 1);
            tb_tlicur_t* c = tb_tlicur_create(con, RS_RELH_SYSSCHEMA, "SYS_UROLE");
            EXPECT_EQ(tb_tlicur_open(c), 0);
            while (tb_tlicur_next(c) == 0) {
                EXPECT_EQ(tb_tlicur_delete(c), 0);
            }
            tb_tlicur_free(c);
        });
        // Read back after write has committed, because the helpers look through a connection of
        // their own.
        EXPECT_EQ(relauth(obj), std::vector<std::string>{});
        EXPECT_EQ(attauth(obj), std::vector<std::string>{});
    }

    // "grantee:PRIV:grantor:option" of every committed SYS_RELAUTH row of
    // obj, sorted.
    std::vector<std::string> relauth(long obj) { return tab1priv_rows::relauth(syscd_, obj); }
    // "grantee:column:PRIV" of every committed SYS_ATTAUTH row of obj,
    // sorted.
    std::vector<std::string> attauth(long obj) {
        // The bound variables are filled anew by each tb_tlicur_next, so the line is built inside
        // the loop before the next fetch.
        std::vector<std::string> out;
        tb_tlicon_t* con = tb_tlicon_createsys(syscd_);
        tb_tlicur_t* c = tb_tlicur_create(con, RS_RELH_SYSSCHEMA, "SYS_ATTAUTH");
        ss_int4_t ur = 0, col = 0, priv = 0;
        EXPECT_EQ(tb_tlicur_bindint(c, "UR_ID", &ur), 0);
        EXPECT_EQ(tb_tlicur_bindint(c, "ATTR_ID", &col), 0);
        EXPECT_EQ(tb_tlicur_bindint(c, "PRIV", &priv), 0);
        EXPECT_EQ(tb_tlicur_constrlong(c, "REL_ID", RS_RELOP_EQUAL, obj), 0);
        EXPECT_EQ(tb_tlicur_open(c), 0);
        while (tb_tlicur_next(c) == 0) {
            out.push_back(std::to_string(ur) + ":" + std::to_string(col) + ":" + std::to_string(priv));
        }
        tb_tlicur_free(c);
        EXPECT_EQ(tb_tlicon_commit(con), 0);
        tb_tlicon_free(con);
        // Sorting makes the result independent of the scan order. It compares text and not
        // numbers, so expected lists have to be written in string order.
        std::sort(out.begin(), out.end());
        return out;
    }

    // A handle on T (or through a view), or none with the code in *p_code.
    static tb_relh_t* open(userconn* u, const char* name, const char* schema, int* p_code,
                           const char* view = nullptr, const char* viewschema = nullptr) {
        su_err_t* err = nullptr;
        // Giving a view name switches the handle to the mode in which rights come through that
        // view. A returned handle belongs to the caller, who frees it with tb_relh_free.
        tb_relh_t* h = tb_relh_create(u->cd(), name, schema, nullptr, view != nullptr ? TB_RELH_VIAVIEW : TB_RELH_DIRECT,
                                      view, viewschema, &err);
        *p_code = err != nullptr ? err->code : 0;
        su_err_done(err);
        return h;
    }
    // A view of T's row type in the relation buffer.
    void addview(const char* schema, const char* name, long id) {
        rs_entname_t en;
        rs_entname_initbuf(&en, schema, name);
        // The view takes over T's row type, so a column number means the same column in the view
        // and in the table.
        rs_viewh_t* v = rs_viewh_init(syscd_, &en, id, ttypeof_t());
        EXPECT_EQ(rs_rbuf_addviewh(syscd_, dbe_db_getrbuf(db_), v), 1);
    }
    rs_ttype_t* ttypeof_t() {
        rs_entname_t en;
        rs_entname_initbuf(&en, "U1", "T");
        rs_relh_t* t = tb_dd_findrel(syscd_, dbe_db_getrbuf(db_), &en, nullptr, nullptr);
        rs_ttype_t* tt = rs_relh_ttype(syscd_, t);
        rs_relh_done(syscd_, t);
        return tt;
    }
};

// The operations of a case run in order within one transaction, so a later one must see the rows
// its predecessors wrote. The rows are compared after the commit.
TEST_F(tab1privdb, GrantsAndRevokesOfTableRights) {
    struct op {
        bool revoke;
        long grantor;
        bool opt;
        ss_int4_t bits;
    };
    // The digits in the names are the bits: g1 grants SELECT, g2 INSERT and g3 both in a single
    // row. r1 and r2 take them away again, and g1other has OTHER as its grantor.
    const op g1{false, ADMIN, false, 1}, g2{false, ADMIN, false, 2}, g3{false, ADMIN, false, 3},
        g1opt{false, ADMIN, true, 1}, r1{true, ADMIN, false, 1}, r2{true, ADMIN, false, 2},
        g1other{false, OTHER, false, 1};
    struct cas {
        const char* what;
        std::vector<op> ops;
        std::vector<std::string> rows;
    };
    // A row reads grantee:PRIV:grantor:option. Revoking 1 from a row with 3 leaves 2, and a row
    // left with 0 is deleted. A revoke covers the rows with and without grant option, but just
    // those of its own grantor: after g1, g1other and r1 the row of grantor 15 remains.
    const cas cases[] = {
        {"SELECT then INSERT: two rows", {g1, g2}, {"11:1:10:NO", "11:2:10:NO"}},
        {"the same grant twice: one row", {g1, g1}, {"11:1:10:NO"}},
        {"with and without grant option: two rows", {g1opt, g1}, {"11:1:10:NO", "11:1:10:YES"}},
        {"a revoke clears both", {g1opt, g1, r1}, {}},
        {"revoking SELECT from SELECT and INSERT leaves INSERT", {g3, r1}, {"11:2:10:NO"}},
        {"revoking INSERT then deletes the row", {g3, r1, r2}, {}},
        {"another grantor's row is untouched", {g1, g1other, r1}, {"11:1:15:NO"}},
        {"revoking what the row lacks keeps it", {g2, r1}, {"11:2:10:NO"}},
    };
    for (const cas& c : cases) {
        SCOPED_TRACE(c.what);
        write([&](tb_tlicon_t* con) {
            for (const op& o : c.ops) {
                // The result must be 1 even where a revoke finds nothing to take away, as in the
                // last case, where SELECT is revoked from a row that holds INSERT.
                EXPECT_EQ(tb_priv_grantrel(con, o.revoke, o.grantor, o.opt, TID, o.bits, UID), 1);
            }
        });
        EXPECT_EQ(relauth(TID), c.rows);
        cleanup(TID);
    }
}

TEST_F(tab1privdb, GrantsAndRevokesOfColumnRights) {
    struct op {
        bool revoke;
        int col;
        ss_int4_t bits;
    };
    struct cas {
        const char* what;
        std::vector<op> ops;
        std::vector<std::string> rows;
    };
    // In a revoke, column -1 stands for all columns. Bits are removed one by one here too: 24 is 8
    // + 16, so revoking 8 leaves a row with 16, while rows that held 8 alone disappear.
    const cas cases[] = {
        {"two columns", {{false, C_A, 8}, {false, C_B, 8}}, {"11:1:8", "11:2:8"}},
        {"the same grant twice", {{false, C_A, 8}, {false, C_A, 8}}, {"11:1:8"}},
        {"a revoke on one column", {{false, C_A, 8}, {false, C_B, 8}, {true, C_A, 8}}, {"11:2:8"}},
        {"a revoke on every column", {{false, C_A, 8}, {false, C_B, 8}, {true, -1, 8}}, {}},
        {"a revoke keeps the other bit", {{false, C_A, 24}, {true, -1, 8}}, {"11:1:16"}},
    };
    for (const cas& c : cases) {
        SCOPED_TRACE(c.what);
        write([&](tb_tlicon_t* con) {
            for (const op& o : c.ops) {
                EXPECT_EQ(tb_priv_grantatt(con, o.revoke, ADMIN, TID, o.bits, UID, o.col), 1);
            }
        });
        EXPECT_EQ(attauth(TID), c.rows);
        cleanup(TID);
    }
}

// Each case stores rows, reads the entry through a new connection and compares the table bits, the
// bits held with grant option and the column masks.
TEST_F(tab1privdb, EntriesCollectTheUserPublicAndItsRoles) {
    struct cas {
        const char* what;
        bool admin;
        bool sysrel;
        std::vector<relrow> rel;
        std::vector<attrow> att;
        std::vector<member> members;
        ss_int4_t priv;
        ss_int4_t grant;
        std::vector<ss_uint4_t> cols;   // word 0 the count; empty: none
    };
    // Bits from different rows are merged: PUBLIC's 1 and the role's 2 give 3. Own rows of 1 with
    // grant option and 6 without give 7, of which 1 may be passed on. The masks {3, 0, 16, 8}
    // cover K, A and B: nothing on K, PUBLIC's 16 on A, the user's 8 on B. On a system relation
    // the stored 2 is ignored and the answer is 17.
    const cas cases[] = {
        {"nothing granted", false, false, {}, {}, {}, 0, 0, {}},
        {"PUBLIC's SELECT and a role's INSERT",
         false, false, {{PUB, 1, false, ADMIN}, {ROLE, 2, false, ADMIN}}, {}, {{UID, ROLE}}, 3, 0, {}},
        {"own rows, one with grant option",
         false, false, {{UID, 1, true, ADMIN}, {UID, 6, false, ADMIN}}, {}, {}, 7, 1, {}},
        {"the roles of a role do not count",
         false, false, {{ROLE2, 4, false, ADMIN}}, {}, {{UID, ROLE}, {ROLE, ROLE2}}, 0, 0, {}},
        {"a role the user is not in does not count", false, false, {{ROLE, 4, false, ADMIN}}, {}, {}, 0, 0, {}},
        {"another user's rows do not count", false, false, {{OTHER, 1, true, ADMIN}}, {}, {}, 0, 0, {}},
        {"column rows of the user and of PUBLIC",
         false, false, {}, {{UID, C_B, 8}, {PUB, C_A, 16}}, {}, 0, 0, {3, 0, 16, 8}},
        {"a damaged column number grants nothing",
         false, false, {}, {{UID, 2147483647, 8}}, {}, 0, 0, {}},
        {"an administrator holds everything", true, false, {}, {}, {}, -1, -1, {}},
        {"a system relation gives SELECT and REFERENCES", false, true, {{UID, 2, false, ADMIN}}, {}, {}, 17, 0, {}},
        {"to an administrator too", true, true, {}, {}, {}, 17, 0, {}},
    };
    int n = 0;
    for (const cas& c : cases) {
        SCOPED_TRACE(c.what);
        const long obj = c.sysrel ? SYS_TABLES_ID : TID;
        grant(obj, c.rel, c.att, c.members);
        std::string name = "X" + std::to_string(n++);
        // A new connection for each case starts with an empty cache; a reused one could answer
        // with the entry of an earlier case. The made-up name does no harm, since the rows are
        // matched by id.
        userconn* u = user(name.c_str(), c.admin ? ADMIN : UID, c.admin);
        tb_priv_entry_t* e = nullptr;
        tb_priv_getentry(u->cd(), obj, c.sysrel, &e);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->pe_id, obj);
        EXPECT_EQ(e->pe_priv, c.priv);
        EXPECT_EQ(e->pe_grant, c.grant);
        std::vector<ss_uint4_t> cols;
        if (e->pe_colmasks != nullptr) {
            // Copies the count word and as many masks as it announces, so a count of 3 copies four
            // words. Null masks leave the vector empty, which is how the cases write "none".
            cols.assign(e->pe_colmasks, e->pe_colmasks + 1 + e->pe_colmasks[0]);
        }
        EXPECT_EQ(cols, c.cols);
        // Either kind of right is enough for tb_priv_any, so a user with nothing but a column mask
        // passes too.
        EXPECT_EQ(tb_priv_any(e), c.priv != 0 || !c.cols.empty());
        cleanup(obj);
    }
}

// A cached entry answers until a revoke makes the cache stale: a grant
// reaches only what the connection has not looked at; a revoke reaches the
// next lookup of an open connection, while a handle opened before keeps
// the entry it was opened with.
TEST_F(tab1privdb, ARevokeRefusesTheNextCheckOfAnOpenConnection) {
    // Connected before anything is granted. The first open below comes after the first grant and
    // is what builds the entry, so it finds SELECT.
    userconn* u = user("U1", UID);
    grant(TID, {{UID, 1, false, ADMIN}});
    int code = 0;
    tb_relh_t* before = open(u, "T", "U1", &code);
    ASSERT_NE(before, nullptr);
    // Kept for comparing addresses further down: the same pointer means the cache answered, a
    // different one that the rows were read again.
    tb_priv_entry_t* e1 = tb_relh_priv(u->cd(), before);
    EXPECT_EQ(e1->pe_priv, 1);

    grant(TID, {{UID, 2, false, ADMIN}});
    tb_priv_entry_t* e = nullptr;
    tb_priv_getentry(u->cd(), TID, false, &e);
    EXPECT_EQ(e, e1) << "a cached entry is not read again";
    EXPECT_EQ(e->pe_priv, 1);

    // Bits 3 take away both rows, SELECT and INSERT, that were granted one after the other.
    // Nothing is left for U1, so the reread entry has no rights and the table is reported as not
    // existing.
    write([&](tb_tlicon_t* con) { EXPECT_EQ(tb_priv_grantrel(con, true, ADMIN, false, TID, 3, UID), 1); });
    EXPECT_EQ(open(u, "T", "U1", &code), nullptr);
    EXPECT_EQ(code, E_RELNOTEXIST_S);
    // The handle still uses the entry from the first open, so making the cache stale must not free
    // entries that open handles refer to.
    EXPECT_EQ(tb_relh_priv(u->cd(), before)->pe_priv, 1) << "the older handle keeps its entry";
    tb_relh_free(u->cd(), before);

    // A creator's entry stays over a revoke elsewhere: a fresh read could
    // not see the rows of the creating transaction.
    tb_priv_setcreator(u->cd(), TID + 100, TB_PRIV_CREATOR, true);
    // Makes the cached entries stale directly, as a revoke on any object would. No privilege rows
    // were stored for this id, so a fresh read could not give the creator's bits expected below.
    tb_priv_invalidate();
    tb_priv_getentry(u->cd(), TID + 100, false, &e);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->pe_priv, TB_PRIV_CREATOR);
    EXPECT_EQ(e->pe_grant, TB_PRIV_CREATOR);
    // The two questions differ in what backs them: the creator's entry carries its bits with grant
    // option, while on T the user has lost its rows and never had the option.
    EXPECT_TRUE(tb_priv_hasgrant(u->cd(), TID + 100, false, TB_PRIV_SELECT));
    EXPECT_FALSE(tb_priv_hasgrant(u->cd(), TID, false, TB_PRIV_SELECT));
    cleanup(TID);
}

// What a user connection is refused through relation handles and cursors.
TEST_F(tab1privdb, RefusalsForAUserConnection) {
    enum action { OPEN, INSERT, SELECT, DELETE, UPDATE_A, UPDATE_B };
    struct cas {
        const char* what;
        bool admin;
        const char* schema;
        const char* table;
        std::vector<relrow> rel;
        std::vector<attrow> att;
        action act;
        int code;
    };
    // Two refusals are told apart. Without any right the open itself fails with E_RELNOTEXIST_S,
    // which hides that the table exists. With some right, even on a single column, the handle
    // opens and the operation that lacks its bit fails with E_NOPRIV.
    const cas cases[] = {
        {"a table without any privilege does not exist", false, "U1", "T", {}, {}, OPEN, E_RELNOTEXIST_S},
        {"a column right makes it visible", false, "U1", "T", {}, {{UID, C_A, 8}}, OPEN, 0},
        {"SYS_USERS for a non-administrator does not exist", false, RS_RELH_SYSSCHEMA, "SYS_USERS", {}, {}, OPEN,
         E_RELNOTEXIST_S},
        {"SYS_USERS for an administrator", true, RS_RELH_SYSSCHEMA, "SYS_USERS", {}, {}, OPEN, 0},
        {"an administrator's insert into SYS_TABLES", true, RS_RELH_SYSSCHEMA, "SYS_TABLES", {}, {}, INSERT,
         E_NOPRIV},
        {"INSERT without the bit", false, "U1", "T", {{UID, 1, false, ADMIN}}, {}, INSERT, E_NOPRIV},
        {"INSERT with it", false, "U1", "T", {{UID, 2, false, ADMIN}}, {}, INSERT, 0},
        {"SELECT without the bit", false, "U1", "T", {{UID, 2, false, ADMIN}}, {}, SELECT, E_NOPRIV},
        {"PUBLIC's SELECT serves every user", false, "U1", "T", {{PUB, 1, false, ADMIN}}, {}, SELECT, 0},
        {"DELETE without the bit", false, "U1", "T", {{UID, 1, false, ADMIN}}, {}, DELETE, E_NOPRIV},
        {"DELETE with it", false, "U1", "T", {{UID, 5, false, ADMIN}}, {}, DELETE, 0},
        {"an UPDATE right on A allows A", false, "U1", "T", {{UID, 1, false, ADMIN}}, {{UID, C_A, 8}}, UPDATE_A, 0},
        {"and refuses B", false, "U1", "T", {{UID, 1, false, ADMIN}}, {{UID, C_A, 8}}, UPDATE_B, E_NOPRIV},
        {"PUBLIC's UPDATE on the table allows B", false, "U1", "T", {{UID, 1, false, ADMIN}, {PUB, 8, false, ADMIN}},
         {}, UPDATE_B, 0},
    };
    int n = 0;
    for (const cas& c : cases) {
        SCOPED_TRACE(c.what);
        grant(TID, c.rel, c.att);
        std::string name = "X" + std::to_string(n++);
        userconn* u = user(name.c_str(), c.admin ? ADMIN : UID, c.admin);
        rs_sysi_t* cd = u->cd();
        int code = 0;
        tb_relh_t* h = open(u, c.table, c.schema, &code);
        // An open that fails in an INSERT or cursor case ends up here as well, so it is reported
        // as a wrong code and the null handle is never used.
        if (c.act == OPEN || h == nullptr) {
            EXPECT_EQ(code, c.code);
            EXPECT_EQ(h != nullptr, c.code == 0);
        } else {
            rs_ttype_t* tt = tb_relh_ttype(cd, h);
            su_err_t* err = nullptr;
            int rc = 1;
            if (c.act == INSERT) {
                rs_tval_t* tv = rs_tval_create(cd, tt);
                // Marks the attributes for which the caller supplies a value. K alone is given; A
                // and B may be null in T. For SYS_TABLES the right is missing, and that is the
                // error expected, whatever the row lacks.
                std::vector<int> given(static_cast<std::size_t>(rs_ttype_sql_nattrs(cd, tt)), 0);
                ss_byte_t b[VA_LONGBUFSIZE];
                rs_tval_sql_setva(cd, tt, tv, 0, va_setlong(va_of(b), 7));
                given[0] = 1;
                rc = tb_relh_insert(cd, u->trans(), h, tt, tv, given.data(), &err);
                rs_tval_free(cd, tt, tv);
            } else {
                // DELETE and SELECT are decided by the open alone: the cursor's mode tells which
                // right is needed, and no row is deleted. The update cases open a read cursor,
                // which is why they also hold SELECT.
                tb_relcur_t* cur = tb_relcur_create(cd, u->trans(), h,
                                                    c.act == DELETE ? TB_RELCUR_FORDELETE : TB_RELCUR_READ);
                rc = tb_relcur_open(cd, cur, &err);
                if (rc == 1 && (c.act == UPDATE_A || c.act == UPDATE_B)) {
                    // The cursor must stand on a row before it can update one, so the search is
                    // started and the first row fetched; the two rows of SetUp guarantee a hit.
                    tb_relcur_search(cd, cur);
                    int done = 0;
                    EXPECT_NE(tb_relcur_next(cd, cur, &done, nullptr), nullptr);
                    const int col = c.act == UPDATE_A ? C_A : C_B;
                    rs_tval_t* nr = rs_tval_create(cd, tt);
                    ss_byte_t b[VA_LONGBUFSIZE];
                    rs_tval_sql_setva(cd, tt, nr, col, va_setlong(va_of(b), 99));
                    // The new row carries a value for one column and this array names it. The
                    // right is checked for the named column: with UPDATE on A, setting A passes
                    // and setting B is refused.
                    std::vector<int> set(static_cast<std::size_t>(rs_ttype_sql_nattrs(cd, tt)), 0);
                    set[static_cast<std::size_t>(col)] = 1;
                    rc = tb_relcur_update(cd, cur, nr, set.data(), nullptr, 0, nullptr, nullptr, nullptr, nullptr,
                                          &err);
                    rs_tval_free(cd, tt, nr);
                }
                tb_relcur_free(cd, cur);
            }
            // Both signs of the outcome are checked: the code in err, taken as 0 when there is
            // none, and on the next line the return value, 1 for success and 0 for a refusal.
            EXPECT_EQ(err != nullptr ? err->code : 0, c.code) << (err != nullptr ? err->text : "");
            EXPECT_EQ(rc, c.code == 0 ? 1 : 0);
            su_err_done(err);
            err = nullptr;
            int done = 0;
            // Undoes the insert or update of the case, so the next one finds the same two rows and
            // the key 7 is free again.
            EXPECT_EQ(tb_trans_rollback(cd, u->trans(), false, &done, &err), 1);
            su_err_done(err);
        }
        if (h != nullptr) {
            tb_relh_free(cd, h);
        }
        cleanup(TID);
    }
}

// Through a view the relation's privileges are those of the view's owner;
// the view keeps its own ALTER bit, and only table bits decide.
TEST_F(tab1privdb, RightsThroughAView) {
    // The three owners cover the ways a schema name is resolved: OWN is an ordinary user, ADM an
    // administrator, and NOUSER has no SYS_USERS row at all.
    addview("OWN", "V", VID);
    addview("ADM", "VA", VID + 1);
    addview("NOUSER", "VN", VID + 2);
    struct cas {
        const char* what;
        const char* view;
        const char* viewschema;
        long viewid;
        std::vector<relrow> base;   // on T
        ss_int4_t priv;             // the joined entry's
        int deletecode;
    };
    // The user holds 37 = 1 + 4 + 32 on the view. With an owner who has 1 on T, SELECT and the
    // view's own ALTER remain: 33. With 5, or an administrator's full rights, DELETE stays too:
    // 37. A schema that is no user falls back to PUBLIC's 1, again 33.
    const cas cases[] = {
        {"an owner with SELECT only: no DELETE through the view", "V", "OWN", VID, {{OWNER, 1, false, ADMIN}},
         1 | 32, E_NOPRIV},
        {"an owner with SELECT and DELETE", "V", "OWN", VID, {{OWNER, 5, false, ADMIN}}, 1 | 4 | 32, 0},
        {"an administrator owner", "VA", "ADM", VID + 1, {}, 1 | 4 | 32, 0},
        {"a schema that is no user: PUBLIC's", "VN", "NOUSER", VID + 2, {{PUB, 1, false, ADMIN}}, 1 | 32,
         E_NOPRIV},
    };
    int n = 0;
    for (const cas& c : cases) {
        SCOPED_TRACE(c.what);
        grant(TID, c.base);
        // The user gets rights on the view but no row of its own on T. The UPDATE right on column
        // A is there to be dropped: the joined entry must come out without masks.
        grant(c.viewid, {{UID, 1 | 4 | 32, false, ADMIN}}, {{UID, C_A, 8}});
        std::string name = "X" + std::to_string(n++);
        userconn* u = user(name.c_str(), UID);
        int code = 0;
        // T is asked for without its schema and must still be found in U1, although the view
        // belongs to another one.
        tb_relh_t* h = open(u, "T", nullptr, &code, c.view, c.viewschema);
        ASSERT_NE(h, nullptr) << code;
        tb_priv_entry_t* e = tb_relh_priv(u->cd(), h);
        ASSERT_NE(e, nullptr);
        // The joined entry carries the id of the view and not that of T.
        EXPECT_EQ(e->pe_id, c.viewid);
        EXPECT_EQ(e->pe_priv, c.priv);
        EXPECT_EQ(e->pe_colmasks, nullptr) << "view columns are not mapped to base columns";
        su_err_t* err = nullptr;
        tb_relcur_t* cur = tb_relcur_create(u->cd(), u->trans(), h, TB_RELCUR_FORDELETE);
        // Opening for delete is where the missing bit shows, so no row has to be fetched or
        // deleted.
        EXPECT_EQ(tb_relcur_open(u->cd(), cur, &err), c.deletecode == 0 ? 1 : 0);
        EXPECT_EQ(err != nullptr ? err->code : 0, c.deletecode);
        su_err_done(err);
        tb_relcur_free(u->cd(), cur);
        tb_relh_free(u->cd(), h);
        // Both objects received rows in this case, so both are cleared before the next one.
        cleanup(TID);
        cleanup(c.viewid);
    }
}

// tb_priv_schemaok answers whether the user may create an object under the given name and whose id
// the object gets.
TEST_F(tab1privdb, TheSchemaOfANewObject) {
    struct cas {
        const char* what;
        bool admin;
        const char* schema;
        int result;
        long id;
        int code;
        const char* text;
    };
    // A schema left out means the user's own. An ordinary user gets E_NOPRIV for any other name,
    // whether it exists or not, while an administrator learns that the name is no user. On refusal
    // the id is still set, to that of the connection's own user.
    const cas cases[] = {
        {"the user's own schema", false, "U1", 1, UID, 0, nullptr},
        {"no schema", false, nullptr, 1, UID, 0, nullptr},
        {"a non-administrator in another schema", false, "OWN", 0, UID, E_NOPRIV, "TAVRO Table Error 13047: No privileges for operation"},
        {"an administrator in another user's schema", true, "OWN", 1, OWNER, 0, nullptr},
        {"an administrator in a schema that is no user", true, "NOUSER", 0, ADMIN, E_ILLUSERNAME_S,
         "TAVRO Table Error 13046: Illegal user name NOUSER"},
        {"a role is no user", true, "R", 0, ADMIN, E_ILLUSERNAME_S, "TAVRO Table Error 13046: Illegal user name R"},
        {"compared exactly", false, "u1", 0, UID, E_NOPRIV, "TAVRO Table Error 13047: No privileges for operation"},
    };
    // Two connections serve all cases, as the cases store no rows that would change the answer for
    // a later one.
    userconn* users[2] = {user("U1", UID), user("ADM", ADMIN, true)};
    for (const cas& c : cases) {
        SCOPED_TRACE(c.what);
        userconn* u = users[c.admin ? 1 : 0];
        rs_entname_t en;
        rs_entname_initbuf(&en, c.schema, "NEWT");
        // A value that no case expects, so a call that leaves the id unset is noticed.
        long id = -5;
        su_err_t* err = nullptr;
        EXPECT_EQ(tb_priv_schemaok(u->cd(), u->trans(), &en, &id, &err), c.result);
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(err != nullptr ? err->code : 0, c.code);
        if (c.text != nullptr) {
            ASSERT_NE(err, nullptr);
            EXPECT_STREQ(err->text, c.text);
        }
        su_err_done(err);
    }
}

// A new database: PUBLIC reads every catalog table and view.
TEST_F(tab1privdb, ANewDatabaseGrantsPublicTheCatalog) {
    // The ones the catalog's creation makes beside the engine's own.
    addrel(RS_RELH_SYSSCHEMA, "SYS_TYPES", 23100, tcols);
    addrel(RS_RELH_SYSSCHEMA, "SQL_LANGUAGES", 23110, tcols);
    addview(RS_RELH_SYSSCHEMA, "TABLES", 23120);
    addview(RS_RELH_SYSSCHEMA, "COLUMNS", 23121);
    addview(RS_RELH_SYSSCHEMA, "SERVER_INFO", 23122);
    // Has to run after the additions above, since the new tables and views are to receive their
    // rows along with the others.
    tb_priv_grantpublicsys(syscd_);
    // "0:17:-1:NO" is PUBLIC as grantee, SELECT and REFERENCES as 1 + 16, -1 as the grantor that
    // the system connection supplies, and no grant option.
    for (long id : {100L, 200L, 700L, 800L, 900L, 1000L, 1100L, 1300L, 23100L, 23110L, 23120L, 23121L, 23122L}) {
        EXPECT_EQ(relauth(id), std::vector<std::string>{"0:17:-1:NO"}) << id;
    }
    // These ids must stay without a PUBLIC row. A relation added to the grant by mistake would
    // show up here.
    for (long id : {300L, 400L, 500L, 600L}) {
        EXPECT_EQ(relauth(id), std::vector<std::string>{}) << id;
    }
}

// PUBLIC's SELECT and REFERENCES on the catalog, granted by the cd's user.
TEST_F(tab1privdb, PublicReadsTheCatalog) {
    // The null pointer ends the list; the array carries no count.
    const char* const tables[] = {"SYS_TABLES", "SYS_COLUMNS", nullptr};
    tb_priv_grantpublic(syscd_, tables, nullptr);
    EXPECT_EQ(relauth(SYS_TABLES_ID), std::vector<std::string>{"0:17:-1:NO"});
    EXPECT_EQ(relauth(200), std::vector<std::string>{"0:17:-1:NO"});
    // The upgrade's list: the tree's names, and the tree goes with it.
    su_rbt_t* names = su_rbt_init([](void* a, void* b) { return std::strcmp(static_cast<char*>(a), static_cast<char*>(b)); },
                                  nullptr);
    (void)su_rbt_insert(names, const_cast<char*>("SYS_INFO"));
    // The tree must not be used after this call. Its key is a string literal, which nothing may
    // free, so the tree was created with null as its second argument.
    tb_priv_grantpubliclist(syscd_, names);
    EXPECT_EQ(relauth(1100), std::vector<std::string>{"0:17:-1:NO"});
    // A second grant leaves the row alone.
    tb_priv_grantpublic(syscd_, tables, nullptr);
    // Still a single row: granting the same bits again from the same grantor adds nothing, so the
    // grant can be repeated on a database that has it.
    EXPECT_EQ(relauth(SYS_TABLES_ID), std::vector<std::string>{"0:17:-1:NO"});
    // An unknown name is not skipped but stops the program with an assertion, so a list must name
    // existing relations.
    const char* const missing[] = {"NO_SUCH_TABLE", nullptr};
    // The statement runs in a child process, so the assertion leaves this test's own process
    // running. The line number is matched by a pattern, and edits to tab1priv.cpp do not break the
    // check.
    EXPECT_DEATH(
        {
            dbe_faulthooks::death_setup();
            tb_priv_grantpublic(syscd_, missing, nullptr);
        },
        "Assertion failure: file tab1priv.cpp, line [0-9]+");
}

}  // namespace

}  // namespace tab1priv_test
