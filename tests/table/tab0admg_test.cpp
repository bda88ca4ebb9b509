// tab0admg tests: GRANT and REVOKE of object privileges as one table of
// statements (the grantor, the rows it holds before, the statement's
// flags, columns and grantees) and the SYS_RELAUTH and SYS_ATTAUTH rows
// they leave; a refused statement changes no row; a write failure latched
// in the transaction fails the command at once.  The objects beside
// tables: events and sequences take the table rights, procedures only
// EXECUTE, each lookup answering with its own refusal.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tab0db_fixture.h"
#include "tab1priv_rows.h"
#include "engine/dbe8msg.h"
#include "table/tab0admi.h"
#include "table/tab0relh.h"
#include "table/tab0seq.h"
#include "table/tab0tli.h"
#include "table/tab0tran.h"
#include "table/tab1priv.h"
#include "types/rs0cons.h"

namespace tab0admg_test {

namespace {

using tab0db_fx::column;
using tab0db_fx::userconn;

// SetUp creates the table under this id, and rows() reads only rights stored under it.
constexpr long TID = 24000;   // U1.T

// The expected SYS_ATTAUTH rows use the places in this list, counted from 0: K is 0, A is 1 and B
// is 2. In "11:1:8:10" the 1 is therefore column A.
const std::vector<column> tcols = {
    {"K", "INTEGER", nullptr, false},
    {"A", "INTEGER", nullptr, true},
    {"B", "INTEGER", nullptr, true},
};

// These ids appear as plain numbers in the expected rows: "12:1:11:NO" is a right of U2 given by
// U1. PUBLIC has no user row here and is stored as grantee 0.
constexpr long ADMIN = 10;   // ADM
constexpr long UID = 11;     // U1
constexpr long OTHER = 12;   // U2
constexpr long ROLE = 13;    // R

// A SYS_RELAUTH row held before the statement: grantee, PRIV, option, grantor.
struct relrow {
    long ur;
    // A sum of privilege bits, so that one row can hold several rights: 9 is SELECT (1) with
    // UPDATE (8), and 6 is INSERT (2) with DELETE (4).
    ss_int4_t priv;
    bool opt;
    long grantor;
};

// Gives each test the table U1.T, two more users and a role, with no rights on T granted yet.
// Tests add rights through write, run statements on connections from user, and read the outcome
// with rows.
class tab0admg : public tab1priv_rows::fixture {
protected:
    void SetUp() override {
        // The base fixture has to be set up before a relation or users can be added to it.
        tab1priv_rows::fixture::SetUp();
        addrel("U1", "T", TID, tcols);
        write([&](tb_tlicon_t* con) {
            tab1priv_rows::putusers(con, {{ADMIN, "ADM", "USER", 1},
                                          {UID, "U1", "USER", 0},
                                          {OTHER, "U2", "USER", 0},
                                          {ROLE, "R", "ROLE", 0}});
        });
    }

    // Every committed row of the table: "grantee:PRIV:grantor:option" of
    // SYS_RELAUTH, "grantee:column:PRIV:grantor" of SYS_ATTAUTH, sorted.
    std::vector<std::string> rows(const char* table) {
        // SYS_RELAUTH is read by the helper that the object tests use too; the cursor below serves
        // the column rights only.
        if (std::string(table) == "SYS_RELAUTH") {
            return tab1priv_rows::relauth(syscd_, TID);
        }
        std::vector<std::string> out;
        // Reads through a system connection of its own and not the one that ran the statement,
        // which is why the tests commit before they compare.
        tb_tlicon_t* con = tb_tlicon_createsys(syscd_);
        tb_tlicur_t* c = tb_tlicur_create(con, RS_RELH_SYSSCHEMA, table);
        // The cursor writes each fetched row into these variables, so they must live as long as it
        // does.
        ss_int4_t ur = 0, priv = 0, grantor = 0, col = 0;
        EXPECT_EQ(tb_tlicur_bindint(c, "UR_ID", &ur), 0);
        EXPECT_EQ(tb_tlicur_bindint(c, "PRIV", &priv), 0);
        EXPECT_EQ(tb_tlicur_bindint(c, "GRANT_ID", &grantor), 0);
        EXPECT_EQ(tb_tlicur_bindint(c, "ATTR_ID", &col), 0);
        // The restriction to T is set before the cursor is opened.
        EXPECT_EQ(tb_tlicur_constrlong(c, "REL_ID", RS_RELOP_EQUAL, TID), 0);
        EXPECT_EQ(tb_tlicur_open(c), 0);
        while (tb_tlicur_next(c) == 0) {
            out.push_back(std::to_string(ur) + ":" + std::to_string(col) + ":" + std::to_string(priv) + ":" +
                          std::to_string(grantor));
        }
        tb_tlicur_free(c);
        // Ends the reading transaction before the connection is freed.
        EXPECT_EQ(tb_tlicon_commit(con), 0);
        tb_tlicon_free(con);
        // Makes the result independent of the order in which rows are stored. The order is that of
        // strings, so "11:2:16:10" comes before "11:2:8:10", and the expected lists must be
        // written that way.
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Short names for the case tables. Each right is one bit, so they combine with |: SEL | INS is
// stored as 3, and UPD, REF and EXE show up as 8, 16 and 64 in the expected rows.
enum : int {
    ALL = TB_ADMI_PRIV_ALL,
    SEL = TB_ADMI_PRIV_SELECT,
    INS = TB_ADMI_PRIV_INSERT,
    DEL = TB_ADMI_PRIV_DELETE,
    UPD = TB_ADMI_PRIV_UPDATE,
    REF = TB_ADMI_PRIV_REFERENCES,
    EXE = TB_ADMI_PRIV_EXECUTE
};

// Each case stands alone: it stores its starting rows, runs one statement, commits, compares both
// rights tables and then clears the rights on T. Cases can therefore be added or moved without
// touching the others.
TEST_F(tab0admg, GrantAndRevoke) {
    struct cas {
        const char* what;
        bool byadmin;                  // else by U1
        std::vector<relrow> before;    // committed rows on T
        std::vector<std::string> attbefore;   // "grantee:column:PRIV" rows granted by ADM
        const char* table;
        int privs;
        // Empty lists mean a right on the whole table, kept in SYS_RELAUTH; named columns lead to
        // rows in SYS_ATTAUTH instead.
        std::vector<const char*> updcols;
        std::vector<const char*> refcols;
        bool grantopt;
        bool revoke;
        std::vector<const char*> grantees;
        int code;
        std::vector<std::string> relrows;   // after; for a refusal the rows before
        std::vector<std::string> attrows;
    };
    // Two cases show how ALL differs from a list of rights. U1 holds SELECT with grant option and
    // others without: ALL passes on just the SELECT and succeeds, while SEL | DEL is refused as a
    // whole. In the REVOKE UPDATE case 8 is taken out everywhere: 9 becomes 1, a column row of 24
    // becomes 16, and a column row of 8 disappears.
    const cas cases[] = {
        {"SELECT to PUBLIC stores grantee 0", true, {}, {}, "T", SEL, {}, {}, false, false, {"PUBLIC"}, 0,
         {"0:1:10:NO"}, {}},
        {"to a role and a user, with grant option", true, {}, {}, "T", SEL | INS, {}, {}, true, false, {"R", "U1"}, 0,
         {"11:3:10:YES", "13:3:10:YES"}, {}},
        {"to the grantor himself", true, {}, {}, "T", SEL, {}, {}, false, false, {"ADM"}, E_ILLUSERNAME_S, {}, {}},
        {"to a name that is no user or role", true, {}, {}, "T", SEL, {}, {}, false, false, {"U2", "NOBODY"},
         E_ILLUSERNAME_S, {}, {}},
        {"lower case is another name", true, {}, {}, "T", SEL, {}, {}, false, false, {"public"}, E_ILLUSERNAME_S,
         {}, {}},
        {"ALL with grant option only for SELECT grants SELECT",
         false, {{UID, 1, true, ADMIN}, {UID, 6, false, ADMIN}}, {}, "T", ALL, {}, {}, false, false, {"U2"}, 0,
         {"11:1:10:YES", "11:6:10:NO", "12:1:11:NO"}, {}},
        {"ALL without any grant option", false, {{UID, 7, false, ADMIN}}, {}, "T", ALL, {}, {}, false, false, {"U2"},
         E_NOGRANTOPTONTAB_S, {"11:7:10:NO"}, {}},
        {"DELETE without its grant option", false, {{UID, 1, true, ADMIN}, {UID, 4, false, ADMIN}}, {}, "T",
         SEL | DEL, {}, {}, false, false, {"U2"}, E_NOGRANTOPTONTAB_S, {"11:1:10:YES", "11:4:10:NO"}, {}},
        {"UPDATE (A) with grant option", true, {}, {}, "T", UPD, {"A"}, {}, true, false, {"U1"},
         E_COLGRANTOPTNOSUP, {}, {}},
        {"UPDATE (A) stores a right on A alone", true, {}, {}, "T", UPD, {"A"}, {}, false, false, {"U1"}, 0, {},
         {"11:1:8:10"}},
        {"UPDATE (B) and REFERENCES (A, B) with SELECT", true, {}, {}, "T", SEL | UPD | REF, {"B"}, {"A", "B"},
         false, false, {"U1"}, 0, {"11:1:10:NO"}, {"11:1:16:10", "11:2:16:10", "11:2:8:10"}},
        {"UPDATE (Z): no such column", true, {}, {}, "T", UPD, {"Z"}, {}, false, false, {"U1"},
         E_ATTRNOTEXISTONREL_SS, {}, {}},
        {"UPDATE on the table", true, {}, {}, "T", UPD, {}, {}, false, false, {"U1"}, 0, {"11:8:10:NO"}, {}},
        {"REVOKE UPDATE takes the table and the column rights",
         true, {{UID, 9, false, ADMIN}}, {"11:1:8", "11:2:24"}, "T", UPD, {}, {}, false, true, {"U1"}, 0,
         {"11:1:10:NO"}, {"11:2:16:10"}},
        {"REVOKE ignores the grant option flag", true, {{UID, 1, true, ADMIN}}, {}, "T", SEL, {}, {}, true, true,
         {"U1"}, 0, {}, {}},
        {"REVOKE ALL", true, {{UID, 31, false, ADMIN}}, {"11:1:8"}, "T", ALL, {}, {}, false, true, {"U1"}, 0, {},
         {}},
        {"EXECUTE on a table", true, {}, {}, "T", EXE, {}, {}, false, false, {"U1"}, E_EXECUTEONLYPROC, {}, {}},
        {"an unknown table", true, {}, {}, "NOSUCH", SEL, {}, {}, false, false, {"U1"}, E_RELNOTEXIST_S, {}, {}},
        {"a table the grantor cannot see", false, {}, {}, "T", SEL, {}, {}, false, false, {"U2"},
         E_RELNOTEXIST_S, {}, {}},
    };
    int n = 0;
    for (const cas& c : cases) {
        SCOPED_TRACE(c.what);
        // The starting rows are written straight through the privilege functions and not by a
        // GRANT, so a case can hold rights that do not depend on the command under test.
        write([&](tb_tlicon_t* con) {
            for (const relrow& r : c.before) {
                EXPECT_EQ(tb_priv_grantrel(con, false, r.grantor, r.opt, TID, r.priv, r.ur), 1);
            }
            for (const std::string& a : c.attbefore) {
                // Takes "11:2:24" apart: the part before the first colon is the grantee 11, stoi
                // reads 2 after it and stops at the next colon, and the part after the last colon
                // is the sum 24, UPDATE with REFERENCES.
                long ur = std::stol(a.substr(0, a.find(':')));
                int col = std::stoi(a.substr(a.find(':') + 1));
                ss_int4_t priv = std::stoi(a.substr(a.rfind(':') + 1));
                EXPECT_EQ(tb_priv_grantatt(con, false, ADMIN, TID, priv, ur, col), 1);
            }
        });
        std::string name = c.byadmin ? "ADM" : "U1";
        // The name, the id and the administrator flag must describe the same user, since the id is
        // what the rows record as grantor.
        userconn* u = user(name.c_str(), c.byadmin ? ADMIN : UID, c.byadmin);
        std::vector<char*> grantees;
        for (const char* g : c.grantees) {
            grantees.push_back(const_cast<char*>(g));
        }
        // The grantee list is passed without a count, so a null pointer ends it; the column lists
        // below go with their counts and need no end mark.
        grantees.push_back(nullptr);
        std::vector<char*> upd;
        for (const char* s : c.updcols) {
            upd.push_back(const_cast<char*>(s));
        }
        std::vector<char*> ref;
        for (const char* s : c.refcols) {
            ref.push_back(const_cast<char*>(s));
        }
        su_err_t* err = nullptr;
        // The schema U1 is named so that ADM finds the table as well. The same call serves GRANT
        // and REVOKE, the last flag choosing between them.
        int rc = tb_admi_grant(u->cd(), u->trans(), c.table, "U1", grantees.data(), c.privs,
                               static_cast<int>(upd.size()), upd.data(), static_cast<int>(ref.size()), ref.data(),
                               c.grantopt ? 1 : 0, c.revoke ? 1 : 0, &err);
        EXPECT_EQ(rc, c.code == 0 ? 1 : 0);
        // A missing error counts as code 0, so one comparison serves both the accepted and the
        // refused cases; the error's text is shown if it fails.
        EXPECT_EQ(err != nullptr ? err->code : 0, c.code) << (err != nullptr ? err->text : "");
        su_err_done(err);
        // Commits after a refusal too. If a refused statement had left a row behind, it would
        // become visible here and fail the comparisons below.
        EXPECT_EQ(commit(u->cd(), u->trans()), 1);
        EXPECT_EQ(rows("SYS_RELAUTH"), c.relrows);
        EXPECT_EQ(rows("SYS_ATTAUTH"), c.attrows);
        // Clears what is stored for T, so that the next case starts from nothing; its exact
        // comparison would otherwise also see the rows of this one.
        write([&](tb_tlicon_t* con) { EXPECT_EQ(tb_priv_droprel(con, TID), 1); });
        n++;
    }
}

// The error texts name the table and the column.
TEST_F(tab0admg, RefusalsNameWhatTheyRefuse) {
    userconn* u = user("U1", UID, false);
    // U1 gets SELECT (1) without grant option. With no right at all the table would be reported as
    // not existing, and the refusal for the missing option would not be reached.
    write([&](tb_tlicon_t* con) { EXPECT_EQ(tb_priv_grantrel(con, false, ADMIN, false, TID, 1, UID), 1); });
    userconn* a = user("ADM", ADMIN, true);
    char* grantees[] = {const_cast<char*>("U2"), nullptr};
    // The same list goes into both calls; the count nupd decides whether it is used, 0 for the
    // SELECT and 1 for the UPDATE.
    char* z[] = {const_cast<char*>("Z")};
    struct cas {
        userconn* who;
        int privs;
        int nupd;
        const char* text;
    };
    const cas cases[] = {
        {u, SEL, 0, "TAVRO Table Error 13048: No grant option privilege for table T"},
        {a, UPD, 1, "TAVRO Table Error 13015: Column Z does not exist on table T"},
    };
    for (const cas& c : cases) {
        su_err_t* err = nullptr;
        EXPECT_EQ(tb_admi_grant(c.who->cd(), c.who->trans(), "T", "U1", grantees, c.privs, c.nupd, z, 0, nullptr, 0, 0,
                                &err),
                  0);
        // The next line reads through the pointer, so the test must stop here if there is no
        // error.
        ASSERT_NE(err, nullptr);
        EXPECT_STREQ(err->text, c.text);
        su_err_done(err);
    }
}

// A committed REVOKE reaches a connection that already used the table:
// its next open is refused, while another user's rights stay.
TEST_F(tab0admg, ARevokeReachesAnOpenConnection) {
    // All three connections are made before the rights change and stay in use to the end of the
    // test.
    userconn* a = user("ADM", ADMIN, true);
    userconn* u = user("U1", UID, false);
    userconn* v = user("U2", OTHER, false);
    char* both[] = {const_cast<char*>("U1"), const_cast<char*>("U2"), nullptr};
    char* one[] = {const_cast<char*>("U1"), nullptr};
    su_err_t* err = nullptr;
    ASSERT_EQ(tb_admi_grant(a->cd(), a->trans(), "T", "U1", both, SEL, 0, nullptr, 0, nullptr, 0, 0, &err), 1);
    ASSERT_EQ(commit(a->cd(), a->trans()), 1);
    // Opens T as the given user and returns the error code, or 0 if it opened. The handle is freed
    // at once, so each call is an open of its own and not the use of an older handle.
    auto opens = [&](userconn* who) {
        su_err_t* e = nullptr;
        tb_relh_t* h = tb_relh_create(who->cd(), "T", "U1", nullptr, TB_RELH_DIRECT, nullptr, nullptr, &e);
        int code = e != nullptr ? e->code : 0;
        su_err_done(e);
        if (h != nullptr) {
            tb_relh_free(who->cd(), h);
        }
        return code;
    };
    // These opens belong to what is tested: they make both connections use the table before the
    // REVOKE, so that the later refusal shows a right being lost on a connection that had it.
    EXPECT_EQ(opens(u), 0);
    EXPECT_EQ(opens(v), 0);
    ASSERT_EQ(tb_admi_revoke(a->cd(), a->trans(), "T", "U1", one, SEL, 0, nullptr, 0, nullptr, &err), 1);
    // The other connections are expected to see the change from this commit on.
    ASSERT_EQ(commit(a->cd(), a->trans()), 1);
    // Without a right left, U1 is told that the table does not exist, not that a privilege is
    // missing.
    EXPECT_EQ(opens(u), E_RELNOTEXIST_S);
    EXPECT_EQ(opens(v), 0);
    // The row of U1 is gone, and that of U2 is left as it was: SELECT, granted by ADM, without
    // grant option.
    EXPECT_EQ(rows("SYS_RELAUTH"), std::vector<std::string>{"12:1:10:NO"});
}

// A write failure latched in the caller's transaction fails the command
// with its code, writing nothing, instead of reporting success.
TEST_F(tab0admg, ALatchedWriteFailsTheCommand) {
    userconn* a = user("ADM", ADMIN, true);
    su_err_t* err = nullptr;
    // The failure is latched in a transaction, so one has to be running first.
    ASSERT_NE(tb_trans_beginifneeded(a->cd(), a->trans(), &err), TB_TRANS_REFUSED);
    // Puts the error in directly instead of making a write fail, so the test needs no duplicate
    // row to provoke it.
    ASSERT_EQ(tb_trans_seterror(a->cd(), a->trans(), DBE_ERR_UNIQUE), 1);
    char* grantees[] = {const_cast<char*>("U1"), nullptr};
    // ADM granting SELECT to U1 is accepted in a transaction without a latched error, so the
    // refusal here comes from the latch alone.
    EXPECT_EQ(tb_admi_grant(a->cd(), a->trans(), "T", "U1", grantees, SEL, 0, nullptr, 0, nullptr, 0, 0, &err), 0);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, DBE_ERR_UNIQUE);
    su_err_done(err);
    // The released error must not be seen again: the variable is passed on to the rollback next.
    err = nullptr;
    int done = 0;
    // The rollback itself succeeds although the transaction carries an error, and leaves no rows
    // for the check below.
    EXPECT_EQ(tb_trans_rollback(a->cd(), a->trans(), false, &done, &err), 1);
    su_err_done(err);
    EXPECT_EQ(rows("SYS_RELAUTH"), std::vector<std::string>{});
}

// The system tables of events, procedures and sequences, and one of each
// in U1's schema, made by U1 (who then holds every right on them with
// grant option).
const std::vector<column> eventcols = {
    {"ID", "INTEGER", nullptr, false},          {"EVENT_NAME", "VARCHAR", nullptr, false},
    {"EVENT_PARAMCOUNT", "INTEGER", nullptr, false}, {"EVENT_PARAMTYPES", "LONG VARBINARY", nullptr, true},
    {"EVENT_TEXT", "VARCHAR", nullptr, true},    {"EVENT_SCHEMA", "VARCHAR", nullptr, false},
    {"CREATIME", "TIMESTAMP", nullptr, true},    {"TYPE", "INTEGER", nullptr, true},
};
const std::vector<column> proccols = {
    {"ID", "INTEGER", nullptr, false},          {"PROCEDURE_NAME", "VARCHAR", nullptr, false},
    {"PROCEDURE_TEXT", "LONG VARCHAR", nullptr, false}, {"PROCEDURE_BIN", "LONG VARBINARY", nullptr, true},
    {"PROCEDURE_SCHEMA", "VARCHAR", nullptr, false}, {"CREATIME", "TIMESTAMP", nullptr, true},
    {"TYPE", "INTEGER", nullptr, true},
};
const std::vector<column> seqcols = {
    {"ID", "INTEGER", nullptr, false},          {"SEQUENCE_NAME", "VARCHAR", nullptr, false},
    {"DENSE", "CHAR", "3", false},               {"SEQUENCE_SCHEMA", "VARCHAR", nullptr, false},
    {"CREATIME", "TIMESTAMP", nullptr, true},
};

// Adds to the users and the table T an event E, a sequence S and a procedure P, all owned by U1,
// and keeps the id of each, because the rights rows are stored under ids and not names.
class tab0admg_objects : public tab0admg {
protected:
    void SetUp() override {
        tab0admg::SetUp();
        // The three system tables must be there before the objects are created, as each object is
        // recorded in one of them.
        addrel("_SYSTEM", "SYS_EVENTS", 23000, eventcols);
        addrel("_SYSTEM", "SYS_PROCEDURES", 23010, proccols);
        addrel("_SYSTEM", "SYS_SEQUENCES", 23020, seqcols);
        // The objects are created by U1 without administrator rights, so the rights on them come
        // from having made them.
        userconn* u = user("U1", UID, false);
        su_err_t* err = nullptr;
        // The list of parameter types is ended by -1, so this one says that the event has none.
        const int notypes[] = {-1};
        // The text after << is evaluated only if the assertion fails, so err is not read on
        // success, when it may be null.
        ASSERT_EQ(tb_event_create(u->cd(), u->trans(), "E", "U1", "EVENT E", notypes, &err), 1) << err->text;
        ASSERT_EQ(tb_seq_create(u->cd(), u->trans(), "S", "U1", false, &err), 1) << err->text;
        ASSERT_EQ(tb_proc_create(u->cd(), u->trans(), "P", "U1", "BEGIN END", &err), 1) << err->text;
        ASSERT_EQ(commit(u->cd(), u->trans()), 1);
        // The finds follow the commit, so they look up the stored objects. ids_["E"] makes the map
        // entry whose address is handed over; entries of a std::map do not move when others are
        // added.
        ASSERT_EQ(tb_event_find(u->cd(), u->trans(), "E", "U1", nullptr, &ids_["E"], nullptr, nullptr, &err), 1);
        ASSERT_EQ(tb_seq_find(u->cd(), u->trans(), "S", "U1", &ids_["S"], nullptr, nullptr, &err), 1);
        ASSERT_EQ(tb_proc_find(u->cd(), u->trans(), "P", "U1", nullptr, nullptr, &ids_["P"], &err), 1);
        ASSERT_EQ(commit(u->cd(), u->trans()), 1);
        // With T in the same map, the test of all kinds can look up any object it knows by name.
        ids_["T"] = TID;
    }
    std::map<std::string, long> ids_;
};

// Unlike in GrantAndRevoke, nothing is cleared between cases, so their order matters. The SELECT
// granted on E in the third case is still expected as "12:1:11:NO" in the later cases on E, while
// on P the 64 of EXECUTE appears and is revoked again in the next case.
TEST_F(tab0admg_objects, EachKindOfObject) {
    struct cas {
        const char* what;
        const char* grantor;          // U1 owns E, S and P; U2 holds nothing at first; ADM sees T
        const char* object;
        int privs;
        std::vector<const char*> updcols;
        bool revoke;
        int code;
        std::vector<std::string> granted;   // the rows of U2 on the object after
    };
    // In order: the rows of U2 add up from case to case.
    const cas cases[] = {
        {"an event its grantor cannot see", "U2", "E", SEL, {}, false, E_RELNOTEXIST_S, {}},
        {"a procedure its grantor cannot see", "U2", "P", EXE, {}, false, 23005, {}},
        {"SELECT on an event", "U1", "E", SEL, {}, false, 0, {"12:1:11:NO"}},
        {"SELECT and UPDATE on a sequence", "U1", "S", SEL | UPD, {}, false, 0, {"12:9:11:NO"}},
        {"a column list on an event", "U1", "E", UPD, {"A"}, false, E_ILLGRANTORREVOKE, {"12:1:11:NO"}},
        {"a column list on a sequence", "U1", "S", SEL | REF, {"A"}, false, E_ILLGRANTORREVOKE, {"12:9:11:NO"}},
        {"EXECUTE on a procedure", "U1", "P", EXE, {}, false, 0, {"12:64:11:NO"}},
        {"REVOKE EXECUTE on a procedure", "U1", "P", EXE, {}, true, 0, {}},
        {"SELECT on a procedure", "U1", "P", SEL, {}, false, E_PROCONLYEXECUTE, {}},
        {"EXECUTE with DELETE on a procedure", "U1", "P", EXE | DEL, {}, false, E_PROCONLYEXECUTE, {}},
        {"EXECUTE on a table", "ADM", "T", EXE, {}, false, E_EXECUTEONLYPROC, {}},
        {"EXECUTE on an event", "U1", "E", EXE, {}, false, E_EXECUTEONLYPROC, {"12:1:11:NO"}},
        {"EXECUTE on a sequence", "U1", "S", EXE, {}, false, E_EXECUTEONLYPROC, {"12:9:11:NO"}},
        {"EXECUTE on nothing: the procedure lookup's error", "U1", "NOSUCH", EXE, {}, false, 23005, {}},
        {"SELECT on nothing: the table lookup's error", "U1", "NOSUCH", SEL, {}, false, E_RELNOTEXIST_S, {}},
    };
    for (const cas& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string who = c.grantor;
        // Maps the name to its id: U1, then U2, and ADM for what is left; ADM alone connects as
        // administrator.
        userconn* u = user(c.grantor, who == "U1" ? UID : who == "U2" ? OTHER : ADMIN, who == "ADM");
        // Granting to oneself is refused with an error of its own, so when U2 is the grantor the
        // grantee has to be U1.
        char* grantees[] = {const_cast<char*>(who == "U2" ? "U1" : "U2"), nullptr};
        std::vector<char*> upd;
        for (const char* s : c.updcols) {
            upd.push_back(const_cast<char*>(s));
        }
        su_err_t* err = nullptr;
        // One column list serves for both kinds of right: it always goes in as the UPDATE columns,
        // and as the REFERENCES columns only if REF is among the rights.
        int rc = tb_admi_grant(u->cd(), u->trans(), c.object, "U1", grantees, c.privs, static_cast<int>(upd.size()),
                               upd.data(), (c.privs & REF) != 0 ? static_cast<int>(upd.size()) : 0, upd.data(), 0,
                               c.revoke ? 1 : 0, &err);
        EXPECT_EQ(rc, c.code == 0 ? 1 : 0);
        EXPECT_EQ(err != nullptr ? err->code : 0, c.code) << (err != nullptr ? err->text : "");
        su_err_done(err);
        EXPECT_EQ(commit(u->cd(), u->trans()), 1);
        // NOSUCH has no id and so no rows to compare. count is used for the test because [] would
        // add an entry for the name.
        if (ids_.count(c.object) != 0) {
            std::vector<std::string> got;
            for (const std::string& r : tab1priv_rows::relauth(syscd_, ids_[c.object])) {
                // rfind with position 0 matches only at the start of the string. This keeps the
                // rows of U2 and leaves out the row that U1 holds as the maker of the object.
                if (r.rfind("12:", 0) == 0) {
                    got.push_back(r);
                }
            }
            EXPECT_EQ(got, c.granted);
        }
    }
}

// An object found in the grantor's own schema without a qualifier.
TEST_F(tab0admg_objects, TheGrantorsSchemaWithoutAQualifier) {
    userconn* u = user("U1", UID, false);
    char* grantees[] = {const_cast<char*>("U2"), nullptr};
    for (const char* object : {"E", "S", "P"}) {
        SCOPED_TRACE(object);
        su_err_t* err = nullptr;
        // Procedures take only EXECUTE, while events and sequences refuse it, so the right has to
        // follow the kind of object.
        int privs = std::string(object) == "P" ? EXE : SEL;
        // The null schema is the point of the test: E, S and P must be found through the schema of
        // the connected user U1.
        EXPECT_EQ(tb_admi_grant(u->cd(), u->trans(), object, nullptr, grantees, privs, 0, nullptr, 0, nullptr, 0, 0,
                                &err),
                  1)
            << (err != nullptr ? err->text : "");
        su_err_done(err);
    }
    // The three grants share one transaction and become visible together.
    EXPECT_EQ(commit(u->cd(), u->trans()), 1);
    // Looks at all rows on P, not just those of U2: the maker's 127 has the seven lowest bits set
    // (1+2+4+8+16+32+64) with grant option, and U2 has the 64 of EXECUTE without it.
    EXPECT_EQ(tab1priv_rows::relauth(syscd_, ids_["P"]), (std::vector<std::string>{"11:127:11:YES", "12:64:11:NO"}));
}

}  // namespace

}  // namespace tab0admg_test
