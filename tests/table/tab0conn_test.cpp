// tab0conn tests on the table-level fixture: the login as a table of
// names, passwords and kinds (letter case, wrong and empty texts, nulls,
// the kinds' rights, the stored form's length); stored forms cut short;
// the system connection for nulls, which its disconnect leaves alone; the
// last disconnect rolling back the open transaction; no password in the
// trace or the error log; and the interfaces beside the login: the kind
// connects and the extra reference, the user test without connecting,
// the user-exists test, the accessors and application info, the list
// hook, and the switch of a cd's effective user.
#include "table/tab0conn.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tab1privu_fixture.h"
#include "table/tab0tli.h"
#include "table/tab0tran.h"
#include "table/tab1priv.h"
#include "services/ssmem.h"
#include "services/su0list.h"
#include "engine/dbe0user.h"
#include "tav_testutil.h"
#include "types/rs0sysi.h"
#include "types/uti0dyn.h"
#include "types/va_testutil.h"

namespace tab0conn_test {

namespace {

// How a case logs in.
enum {
    // Negative, so that one int can carry either a login path or a kind: a value from 0 up goes
    // unchanged to tb_connect_bykind as its last argument.
    BYPASSWORD = -1,   // tb_connect_password on the fixture's object
    GLOBAL = -2        // tb_connect_global
    // 0 to 2: tb_connect_scramblepw, then tb_connect_bykind of that kind
};

// Gives the tests below the same four users and one role, and a single login call that hides which
// connect function is used. DBA has the administrator bit, CON the console bit, PLAIN and NINE
// neither.
class tab0conn : public tab1privu_fx::fixture {
protected:
    // The base fixture must run first, since the users are created through it. The database object
    // is then made the current one because tb_connect_global takes no database argument, so the
    // GLOBAL cases depend on this call.
    void SetUp() override {
        tab1privu_fx::fixture::SetUp();
        tb_db_setcurrent(&tdb_);
        mkuser("DBA", "SECRET1", TB_USER_ADMINBIT);
        mkuser("CON", "SECRET1", TB_USER_CONSOLEBIT);
        // The password lengths matter: PASSWORD has 8 characters and NINECHARS 9, which puts them
        // on either side of the step from an 8-byte to a 16-byte stored form.
        mkuser("PLAIN", "PASSWORD", 0);
        mkuser("NINE", "NINECHARS", 0);
        mkrole("R");
    }
    // Undoes SetUp in reverse order: the current database pointer is cleared while the object
    // still stands, so it is not left pointing at something the base fixture has taken down.
    void TearDown() override {
        tb_db_setcurrent(nullptr);
        tab1privu_fx::fixture::TearDown();
    }
    // Logs in by the path that how selects and returns the connection, or null when the login is
    // refused. The caller gives a user connection back with tb_disconnect.
    tb_connect_t* login(int how, const char* name, const char* password) {
        if (how == BYPASSWORD) {
            return tb_connect_password(&tdb_, "srv", name, password);
        }
        if (how == GLOBAL) {
            return tb_connect_global("srv", name, password);
        }
        // Nulls bypass tb_connect_scramblepw and the form is made by hand. A null password gives a
        // null form pointer; a null name with a password gives a form holding va_null, whatever
        // the password's text. So (null, "") tests a null name with a present form, while (null,
        // null) passes both as null.
        if (name == nullptr || password == nullptr) {
            dynva_t form = nullptr;
            if (password != nullptr) {
                form = dynva_init(va_null);
            }
            tb_connect_t* con = tb_connect_bykind(&tdb_, "srv", name, form, how);
            dynva_free(&form);
            return con;
        }
        char* cname = nullptr;
        dynva_t form = nullptr;
        // Both outputs belong to the caller. They are released below before the connection is
        // returned, so the tests use the connection with the scrambled name and form already gone.
        tb_connect_scramblepw(&tdb_, name, password, &cname, &form);
        tb_connect_t* con = tb_connect_bykind(&tdb_, "srv", cname, form, how);
        dynva_free(&form);
        SsMemFree(cname);
        return con;
    }
};

// Runs one table through all login paths. A case expects no connection, the system connection
// itself, or a new user connection, whose cd, rights and links to the database object are then
// checked field by field.
TEST_F(tab0conn, LoginByNamePasswordAndKind) {
    enum { NONE, SYSTEM, USER };
    struct cas {
        const char* what;
        int how;
        const char* name;
        const char* password;
        int result;
        const char* user;      // USER: the connection's user
        bool admin;
        bool console;
        // Zero skips the length check. The others show the form growing in steps of eight bytes: 7
        // and 8 characters are stored in 8 bytes, 9 characters in 16.
        std::size_t stored;    // USER: the length of the user's PASSW, 0 not looked at
    };
    // Each right is tried from both sides. Kind 1 accepts DBA but refuses CON and PLAIN; kind 2
    // accepts DBA and CON but refuses PLAIN; kind 0 lets the console user in as well.
    const cas cases[] = {
        {"lower-case answers", BYPASSWORD, "dba", "secret1", USER, "DBA", true, false, 8},
        {"upper case", BYPASSWORD, "DBA", "SECRET1", USER, "DBA", true, false, 0},
        {"mixed case", BYPASSWORD, "Dba", "SeCrEt1", USER, "DBA", true, false, 0},
        {"global", GLOBAL, "dba", "secret1", USER, "DBA", true, false, 0},
        {"wrong password", BYPASSWORD, "dba", "secret2", NONE, nullptr, false, false, 0},
        {"unknown user", BYPASSWORD, "nobody", "secret1", NONE, nullptr, false, false, 0},
        {"empty name and password", BYPASSWORD, "", "", NONE, nullptr, false, false, 0},
        {"empty name and password, global", GLOBAL, "", "", NONE, nullptr, false, false, 0},
        {"empty name and password, kind 0", 0, "", "", NONE, nullptr, false, false, 0},
        {"empty password", BYPASSWORD, "dba", "", NONE, nullptr, false, false, 0},
        {"empty name", BYPASSWORD, "", "secret1", NONE, nullptr, false, false, 0},
        {"nulls", BYPASSWORD, nullptr, nullptr, SYSTEM, nullptr, false, false, 0},
        {"nulls, global", GLOBAL, nullptr, nullptr, SYSTEM, nullptr, false, false, 0},
        {"nulls, kind 0", 0, nullptr, nullptr, SYSTEM, nullptr, false, false, 0},
        {"null password", BYPASSWORD, "dba", nullptr, NONE, nullptr, false, false, 0},
        {"null name", BYPASSWORD, nullptr, "secret1", NONE, nullptr, false, false, 0},
        {"null name, empty form", 0, nullptr, "", NONE, nullptr, false, false, 0},
        {"a role's name", BYPASSWORD, "r", "abc", NONE, nullptr, false, false, 0},
        {"8 characters", BYPASSWORD, "plain", "password", USER, "PLAIN", false, false, 8},
        {"9 characters", BYPASSWORD, "nine", "ninechars", USER, "NINE", false, false, 16},
        {"kind 1 for PRIV 0", 1, "plain", "password", NONE, nullptr, false, false, 0},
        {"kind 1 for an administrator", 1, "dba", "secret1", USER, "DBA", true, false, 0},
        {"kind 1 for a console user", 1, "con", "secret1", NONE, nullptr, false, false, 0},
        {"kind 2 for a console user", 2, "con", "secret1", USER, "CON", false, true, 0},
        {"kind 2 for an administrator", 2, "dba", "secret1", USER, "DBA", true, false, 0},
        {"kind 2 for PRIV 0", 2, "plain", "password", NONE, nullptr, false, false, 0},
        {"kind 0 for a console user", 0, "con", "secret1", USER, "CON", false, true, 0},
        {"kind 1 with a wrong password", 1, "dba", "secret2", NONE, nullptr, false, false, 0},
    };
    // Read once before the loop, as the logins are not expected to change the users. The lookups
    // by k.user below are reached in USER cases alone; the other cases have a null user, which
    // must not be used as a key.
    auto rows = users();
    for (const cas& k : cases) {
        SCOPED_TRACE(k.what);
        tb_connect_t* con = login(k.how, k.name, k.password);
        if (k.result == NONE) {
            EXPECT_EQ(con, nullptr);
            continue;
        }
        if (k.result == SYSTEM) {
            // Compared by address: nulls must give the connection embedded in the database object,
            // not a new one with similar rights.
            EXPECT_EQ(con, &tdb_.tdb_syscon);
            continue;
        }
        // Fatal checks, since the code below dereferences con and would otherwise run on a null
        // pointer or test the system connection as if it were a user's.
        ASSERT_NE(con, nullptr);
        ASSERT_NE(con, &tdb_.tdb_syscon);
        rs_sysi_t* cd = con->tc_cd;
        rs_auth_t* auth = rs_sysi_auth(cd);
        ASSERT_NE(auth, nullptr);
        const long id = rows[k.user].id;
        EXPECT_STREQ(rs_auth_username(cd, auth), k.user);
        EXPECT_EQ(rs_auth_userid(cd, auth), id);
        EXPECT_EQ(rs_sysi_userid(cd), id);
        EXPECT_EQ(rs_auth_isadmin(cd, auth) != 0, k.admin);
        // The field and the function differ for an administrator. For DBA the raw field is 0 while
        // rs_auth_isprivileged is nonzero; for CON both are set; for PLAIN neither is.
        EXPECT_EQ(auth->a_isprivileged != 0, k.console);
        EXPECT_EQ(rs_auth_isprivileged(cd, auth) != 0, k.admin || k.console);
        EXPECT_EQ(con->tc_nlink, 1);
        EXPECT_EQ(con->tc_sysmark, 0);
        EXPECT_EQ(con->tc_nolog, 0);
        EXPECT_EQ(con->tc_tdb, &tdb_);
        EXPECT_EQ(con->tc_db, db_);
        EXPECT_EQ(rs_sysi_db(cd), db_);
        // The cd's table connection is the system connection, not con itself, even though the cd
        // belongs to con.
        EXPECT_EQ(rs_sysi_tbcon(cd), &tdb_.tdb_syscon);
        EXPECT_NE(con->tc_prof, nullptr);
        EXPECT_EQ(rs_sysi_prof(cd), con->tc_prof);
        EXPECT_NE(con->tc_trans, nullptr);
        EXPECT_EQ(rs_sysi_trx(cd), con->tc_trans);
        EXPECT_EQ(rs_sysi_blobrefs(cd), con->tc_blobrefs);
        EXPECT_NE(rs_sysi_user(cd), nullptr);
        EXPECT_EQ(rs_sysi_sqlcfg(cd), tdb_.tdb_sqlcfg);
        EXPECT_EQ(rs_sysi_rbuf(cd), dbe_db_getrbuf(db_));
        if (k.stored != 0) {
            EXPECT_EQ(rows[k.user].passw.size(), k.stored);
        }
        tb_disconnect(con);
    }
    // The system cd keeps the id of no user.
    EXPECT_EQ(rs_sysi_userid(syscd_), -1);
}

// Replaces PLAIN's stored form with shortened copies and logs in with the right password each
// time. Five leading bytes still suffice, two do not, and a change in the fifth byte is noticed,
// so the bytes that remain are compared.
TEST_F(tab0conn, StoredFormsCutShort) {
    const std::string whole = users()["PLAIN"].passw;
    // The cases cut this form at 5, 2 and 1 bytes and change index 4, so its length is settled
    // before any of them is built.
    ASSERT_EQ(whole.size(), 8u);
    std::string flipped = whole.substr(0, 5);
    // Flipping a single bit guarantees a different byte whatever the form holds; index 4 is the
    // last of the five bytes kept.
    flipped[4] = static_cast<char>(flipped[4] ^ 0x40);
    struct cas {
        const char* what;
        std::string stored;
        bool loggedin;
    };
    const cas cases[] = {
        {"whole", whole, true},
        {"5 bytes", whole.substr(0, 5), true},
        {"5 bytes, the last differs", flipped, false},
        {"2 bytes", whole.substr(0, 2), false},
        {"1 byte", whole.substr(0, 1), false},
        {"empty", "", false},
    };
    for (const cas& k : cases) {
        SCOPED_TRACE(k.what);
        // Every case is cut from whole, taken before the loop, so a pass does not depend on what
        // the previous one stored. The read back makes sure the login is tried against the
        // intended bytes.
        setpassw("PLAIN", k.stored);
        ASSERT_EQ(users()["PLAIN"].passw, k.stored);
        tb_connect_t* con = tb_connect_password(&tdb_, nullptr, "plain", "password");
        EXPECT_EQ(con != nullptr, k.loggedin);
        if (con != nullptr) {
            tb_disconnect(con);
        }
    }
}

TEST_F(tab0conn, NullsGiveTheSystemConnectionWhichItsDisconnectLeavesAlone) {
    tb_connect_t* con = tb_connect_password(&tdb_, nullptr, nullptr, nullptr);
    ASSERT_EQ(con, &tdb_.tdb_syscon);
    EXPECT_EQ(con->tc_nlink, 1);
    tb_disconnect(con);
    // A second disconnect is allowed here because this is the system connection. On a user
    // connection with one reference the first call would already have ended it, and this one would
    // use a dead object.
    tb_disconnect(con);
    EXPECT_EQ(con->tc_nlink, 1);
    EXPECT_EQ(con->tc_cd, syscd_);
    EXPECT_EQ(rs_sysi_tbcon(syscd_), &tdb_.tdb_syscon);
    // The system cd still works.
    long id = -1;
    EXPECT_EQ(run([&](tb_tlicon_t* c) { return tb_user_find(c, "DBA", nullptr, &id, nullptr, nullptr); }), 1);
    EXPECT_EQ(id, users()["DBA"].id);
}

TEST_F(tab0conn, TheLastDisconnectRollsBackTheOpenTransaction) {
    tb_connect_t* con = tb_connect_password(&tdb_, nullptr, "dba", "secret1");
    ASSERT_NE(con, nullptr);
    // Works on the connection's own transaction, so the new user stays uncommitted there. Freeing
    // tcon does not end that transaction, which the isbegun check after it confirms.
    tb_tlicon_t* tcon = tb_tlicon_createtrans(con->tc_cd, con->tc_trans);
    long id = -1;
    su_err_t* err = nullptr;
    ASSERT_EQ(tb_user_create(tcon, "GONE", "SECRET1", 0, &id, &err), 1);
    tb_tlicon_free(tcon);
    EXPECT_TRUE(tb_trans_isbegun(con->tc_cd, con->tc_trans));
    // One more reference survives one disconnect with its transaction.
    con->tc_nlink = 2;
    // With two references this call only lowers the count to 1. The next one takes the last
    // reference, after which con must not be touched, so the outcome is read from the users
    // instead: GONE is absent because its insert was never committed.
    tb_disconnect(con);
    EXPECT_EQ(con->tc_nlink, 1);
    EXPECT_TRUE(tb_trans_isbegun(con->tc_cd, con->tc_trans));
    tb_disconnect(con);
    EXPECT_EQ(users().count("GONE"), 0u);
}

// Traces one accepted and one refused login, then searches the trace file and the error log for
// the passwords and for DBA's stored form.
TEST_F(tab0conn, NoPasswordInTheTraceOrTheErrorLog) {
    vatest::scratch_dir dir;
    const std::string info = dir.path + "/sqlinfo.out";
    rs_sysi_setsqlinfo(syscd_, 8, info.c_str());
    for (const char* pw : {"secret1", "wrongpw9"}) {
        tb_connect_t* con = tb_connect_password(&tdb_, nullptr, "dba", pw);
        if (con != nullptr) {
            tb_disconnect(con);
        }
    }
    // Tracing is switched off before the file is read, so reading the users below adds nothing to
    // it.
    rs_sysi_setsqlinfo(syscd_, 0, nullptr);
    const std::string form = users()["DBA"].passw;
    for (const std::string& file : {info, std::string("taverror.out")}) {
        SCOPED_TRACE(file);
        const std::string text = tav_test::read_file(file);
        // Both letter cases are searched, since the login accepts either and a password could be
        // written out after conversion as well as before.
        for (const char* secret : {"secret1", "SECRET1", "wrongpw9", "WRONGPW9"}) {
            EXPECT_EQ(text.find(secret), std::string::npos) << secret;
        }
        EXPECT_EQ(text.find(form), std::string::npos);
    }
}

// The kind connects take the stored form, as tb_connect_bykind does: a
// wrong password or a missing right gives none; one more reference
// survives one disconnect.
TEST_F(tab0conn, KindConnectsAndTheExtraReference) {
    struct cas {
        const char* what;
        // The three kind connects share this signature, so one table can drive them all.
        tb_connect_t* (*connect)(tb_db_t*, const char*, const char*, const va_t*);
        const char* name;
        const char* password;
        bool connects;
    };
    // The wrong password passwork differs from the right one in its eighth character alone, so the
    // comparison must reach the end of the name's 8-byte form.
    const cas cases[] = {
        {"user", tb_connect_user, "plain", "password", true},
        {"user, wrong password", tb_connect_user, "plain", "passwork", false},
        {"admin", tb_connect_admin, "dba", "secret1", true},
        {"admin for PRIV 0", tb_connect_admin, "plain", "password", false},
        {"admin, wrong password", tb_connect_admin, "dba", "secret2", false},
        {"console for a console user", tb_connect_console, "con", "secret1", true},
        {"console for PRIV 0", tb_connect_console, "plain", "password", false},
    };
    for (const cas& k : cases) {
        SCOPED_TRACE(k.what);
        char* cname = nullptr;
        dynva_t form = nullptr;
        tb_connect_scramblepw(&tdb_, k.name, k.password, &cname, &form);
        tb_connect_t* con = k.connect(&tdb_, "srv", cname, form);
        dynva_free(&form);
        SsMemFree(cname);
        EXPECT_EQ(con != nullptr, k.connects);
        if (con == nullptr) {
            continue;
        }
        // The count goes from 1 to 2 here, back to 1 at the first disconnect, and the second
        // disconnect ends the connection. Each link needs a disconnect of its own.
        tb_connect_link(con);
        EXPECT_EQ(con->tc_nlink, 2);
        tb_disconnect(con);
        EXPECT_EQ(con->tc_nlink, 1);
        EXPECT_NE(tb_connect_cd(con), nullptr) << "still alive";
        tb_disconnect(con);
    }
}

// The user test needs the password as a login does and connects nothing.
TEST_F(tab0conn, CheckUserWithoutConnecting) {
    // The test is asked through a connection of PLAIN, which has no rights itself, and still
    // reports on other users.
    tb_connect_t* con = tb_connect_password(&tdb_, nullptr, "plain", "password");
    ASSERT_NE(con, nullptr);
    struct cas {
        const char* what;
        const char* name;
        const char* password;
        int result;
        bool admin;
        bool console;
    };
    const cas cases[] = {
        {"an administrator", "dba", "secret1", 1, true, false},
        {"a console user", "CON", "SECRET1", 1, false, true},
        {"PRIV 0", "plain", "password", 1, false, false},
        {"wrong password", "dba", "secret2", 0, false, false},
        {"unknown user", "nobody", "secret1", 0, false, false},
        {"a role", "r", "secret1", 0, false, false},
        {"a name of one character", "d", "secret1", 0, false, false},
        {"a name with a hyphen", "d-a", "secret1", 0, false, false},
        {"a password of two characters", "dba", "se", 0, false, false},
        {"an empty password", "dba", "", 0, false, false},
        {"no password", "dba", nullptr, 0, false, false},
    };
    for (const cas& k : cases) {
        SCOPED_TRACE(k.what);
        // Both start as true, the opposite of what a refused test must report, so a call that left
        // them untouched would fail the case.
        bool admin = true;
        bool console = true;
        EXPECT_EQ(tb_connect_checkuser(con, k.name, k.password, &admin, &console), k.result);
        EXPECT_EQ(admin, k.admin);
        EXPECT_EQ(console, k.console);
    }
    // Either output may be null when the caller wants the result alone.
    EXPECT_EQ(tb_connect_checkuser(con, "dba", "secret1", nullptr, nullptr), 1);
    EXPECT_EQ(con->tc_nlink, 1);
    tb_disconnect(con);
}

// The name is matched exactly as given: _SYSTEM exists and _system does not, unlike at login,
// where dba finds DBA. A role such as R does not count as a user.
TEST_F(tab0conn, UserExists) {
    tb_connect_t* con = tb_connect_password(&tdb_, nullptr, "plain", "password");
    ASSERT_NE(con, nullptr);
    const struct {
        const char* name;
        int result;
    } cases[] = {{"_SYSTEM", 1}, {"_system", 0}, {"DBA", 1}, {"PLAIN", 1}, {"R", 0}, {"NOBODY", 0}};
    for (const auto& k : cases) {
        EXPECT_EQ(tb_connect_userexists(tb_connect_cd(con), tb_connect_trans(con), k.name), k.result) << k.name;
    }
    tb_disconnect(con);
}

TEST_F(tab0conn, AccessorsApplicationInfoAndSystemMark) {
    tb_connect_t* con = tb_connect_password(&tdb_, nullptr, "plain", "password");
    ASSERT_NE(con, nullptr);
    EXPECT_EQ(tb_connect_cd(con), con->tc_cd);
    EXPECT_EQ(tb_connect_trans(con), con->tc_trans);
    EXPECT_EQ(tb_connect_db(con), db_);
    EXPECT_EQ(tb_connect_nolog(con), 0);
    // Set directly in the field to show that the accessor follows it, then put back before the
    // connection is used further.
    con->tc_nolog = 1;
    EXPECT_EQ(tb_connect_nolog(con), 1);
    con->tc_nolog = 0;
    EXPECT_STREQ(tb_connect_appinfo(con), "");
    tb_connect_setappinfo(con, "nightly load");
    EXPECT_STREQ(tb_connect_appinfo(con), "nightly load");
    // The text is also handed to the engine user of the connection's cd, not just kept for the
    // accessor.
    EXPECT_STREQ(dbe_user_getappinfo(rs_sysi_user(con->tc_cd)), "nightly load");
    // A null connection is tolerated: setting does nothing and reading gives an empty string.
    tb_connect_setappinfo(nullptr, "lost");
    EXPECT_STREQ(tb_connect_appinfo(nullptr), "");
    EXPECT_EQ(con->tc_sysmark, 0);
    tb_connect_setsystem(con);
    EXPECT_EQ(con->tc_sysmark, 1);
    tb_disconnect(con);
}

namespace listhook {
// Records what the hook was called with. The test passes its address as the first argument, so the
// hook can reach it without a global.
struct seen {
    int calls = 0;
    void* arg1 = nullptr;
    void* arg3 = nullptr;
};
// Adds two items, each with a block of its own.
void hook(void* arg1, void* list, void* arg3) {
    auto* s = static_cast<seen*>(arg1);
    s->calls++;
    s->arg1 = arg1;
    s->arg3 = arg3;
    for (int i = 0; i < 2; i++) {
        auto* it = static_cast<tb_connect_listitem_t*>(SsMemAlloc(sizeof(tb_connect_listitem_t)));
        // Borrowed: arg3 is the address of a local variable of the test, so it must not be freed
        // with the item. The item and its block come from SsMemAlloc and are left to the list,
        // which the test releases with su_list_done alone.
        it->li_data = arg3;
        it->li_block = SsMemAlloc(16);
        su_list_insertlast(static_cast<su_list_t*>(list), it);
    }
}
}  // namespace listhook

TEST_F(tab0conn, TheListHook) {
    tb_connect_t* con = tb_connect_password(&tdb_, nullptr, "plain", "password");
    ASSERT_NE(con, nullptr);
    listhook::seen s;
    int third = 0;
    // The connection goes in as the second argument, but the hook receives the list in that place;
    // the first and third arguments pass through unchanged.
    su_list_t* none = tb_connect_calllisthook(&s, con, &third);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(su_list_length(none), 0u) << "no hook: an empty list";
    su_list_done(none);
    EXPECT_EQ(s.calls, 0);
    tb_connect_setlisthook(con, listhook::hook);
    EXPECT_EQ(tdb_.tdb_listhook, listhook::hook) << "kept in the database object";
    su_list_t* list = tb_connect_calllisthook(&s, con, &third);
    EXPECT_EQ(s.calls, 1);
    EXPECT_EQ(s.arg1, &s);
    EXPECT_EQ(s.arg3, &third);
    EXPECT_EQ(su_list_length(list), 2u);
    su_list_done(list);
    // The hook sits in the database object rather than in this connection, so it would outlast the
    // disconnect if it were not cleared.
    tb_connect_setlisthook(con, nullptr);
    tb_disconnect(con);
}

// The effective user switches to a known user, or one read from the
// users, and back; an unknown name is 23018.
TEST_F(tab0conn, PushAndPopTheEffectiveUser) {
    tb_connect_t* con = tb_connect_password(&tdb_, nullptr, "plain", "password");
    ASSERT_NE(con, nullptr);
    rs_sysi_t* cd = tb_connect_cd(con);
    // Fetched once and kept: the switches change this object in place, so the later checks see
    // each push and pop through the same pointer.
    rs_auth_t* auth = rs_sysi_auth(cd);
    auto rows = users();
    su_err_t* err = nullptr;
    ASSERT_EQ(tb_user_pushcontext(cd, tb_connect_trans(con), "DBA", &err), 1);
    EXPECT_EQ(rs_auth_userid(cd, auth), rows["DBA"].id);
    EXPECT_NE(rs_auth_isadmin(cd, auth), 0);
    // The login user stays PLAIN while the effective user is DBA, so the two ids must not be taken
    // for each other.
    EXPECT_EQ(rs_auth_loginuserid(cd, auth), rows["PLAIN"].id);
    // Known now: the second switch reads nothing.
    ASSERT_EQ(tb_user_pushcontext(cd, tb_connect_trans(con), "DBA", &err), 1);
    // Pushes nest even for the same user. After two pushes the first pop returns non-null with DBA
    // still in effect; the second returns null and PLAIN is back.
    EXPECT_NE(tb_user_popcontext(cd), nullptr) << "still DBA after one pop";
    EXPECT_EQ(rs_auth_userid(cd, auth), rows["DBA"].id);
    EXPECT_EQ(tb_user_popcontext(cd), nullptr);
    EXPECT_EQ(rs_auth_userid(cd, auth), rows["PLAIN"].id);
    EXPECT_EQ(rs_auth_isadmin(cd, auth), 0);
    EXPECT_EQ(tb_user_pushcontext(cd, tb_connect_trans(con), "NOBODY", &err), 0);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, 23018);
    su_err_done(err);
    err = nullptr;
    EXPECT_EQ(tb_user_pushcontext(cd, tb_connect_trans(con), "R", &err), 0) << "a role is no user";
    su_err_done(err);
    // A failed push leaves the effective user as it was and needs no pop.
    EXPECT_EQ(rs_auth_userid(cd, auth), rows["PLAIN"].id);
    tb_disconnect(con);
}

}  // namespace

}  // namespace tab0conn_test
