// tab0admi tests of the user, role and SET commands on the table-level
// fixture, run by logged-in connections of an administrator and of a
// plain user: each command's refusals as a case table (none changes a
// row), CREATE USER followed by a login with the texts given, the role
// grants with a write that fails part-way, and no password in the trace,
// the error texts or the error log.
#include "table/tab0admi.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/dbe8msg.h"
#include "tab1privu_fixture.h"
#include "table/tab0conn.h"
#include "table/tab0tran.h"
#include "table/tab0relh.h"
#include "table/tab1priv.h"
#include "tav_testutil.h"
#include "types/rs0sysi.h"
#include "types/va_testutil.h"

namespace tab0admi_test {

namespace {

using pairs_t = std::vector<std::pair<long, long>>;

// Who runs a command.
enum { DBA, PLAIN };

// What cmd brings back from one command: the return value as the command gave it, and the code and
// message copied out of the error object, which cmd has released by then.
struct outcome {
    // 1 when the command succeeded; runsteps expects 0 from a refused one.
    int rc;
    int code;           // 0: no error
    std::string text;   // the message
};

using command = std::function<int(rs_sysi_t*, tb_trans_t*, su_err_t**)>;

// One command of a case table, its error code and message (none: not
// compared).
struct step {
    // Goes to SCOPED_TRACE, so a failed check names the step it came from.
    const char* what;
    // DBA or PLAIN, used as the index into con_.
    int who;
    command run;
    int code;             // 0: done
    // A null pointer skips the comparison, while "" is compared and demands that no message came
    // back.
    const char* text;
};

// Each test starts with the users DBA, PLAIN and V, the role R1 and two open logins. Tests pass
// commands to cmd or runsteps, which run them on one of these logins, and then read the stored
// rows back through users() and memberships().
class tab0admi : public tab1privu_fx::fixture {
protected:
    // The base fixture must be set up first, because the users and the logins live in its
    // database. The users must be there before the logins that name them.
    void SetUp() override {
        tab1privu_fx::fixture::SetUp();
        mkuser("DBA", "SECRET1", TB_USER_ADMINBIT);
        mkuser("PLAIN", "SECRET1", 0);
        mkuser("V", "SECRET1", 0);
        mkrole("R1");
        // The names and passwords were stored in upper case and are given here in lower case, so
        // every test already depends on the login converting both.
        con_[DBA] = tb_connect_password(&tdb_, nullptr, "dba", "secret1");
        con_[PLAIN] = tb_connect_password(&tdb_, nullptr, "plain", "secret1");
        ASSERT_NE(con_[DBA], nullptr);
        ASSERT_NE(con_[PLAIN], nullptr);
    }
    // The connections belong to the fixture's database and are closed before the base class takes
    // it down. googletest calls TearDown even when an ASSERT in SetUp failed, so an entry may
    // still be null here.
    void TearDown() override {
        for (tb_connect_t* c : con_) {
            if (c != nullptr) {
                tb_disconnect(c);
            }
        }
        tab1privu_fx::fixture::TearDown();
    }

    // Runs the command on the connection's transaction, then commits it
    // when the command succeeded and rolls it back when it failed.
    outcome cmd(int who, const command& f) {
        // The command gets the connection's own system handle and transaction, so it runs with the
        // privileges of the user who logged in.
        tb_connect_t* con = con_[who];
        su_err_t* err = nullptr;
        // The command runs inside this initializer and fills err, which is why the code and text
        // can only be set afterwards.
        outcome out{f(con->tc_cd, con->tc_trans, &err), 0, ""};
        if (err != nullptr) {
            out.code = err->code;
            out.text = tab1privu_fx::message(err->text);
            su_err_done(err);
        }
        // Success must come without an error and the commit must succeed as well. A test that
        // expects the commit itself to fail therefore cannot use cmd.
        if (out.rc == 1) {
            EXPECT_EQ(out.code, 0);
            EXPECT_EQ(commit(con->tc_cd, con->tc_trans), 1);
        } else {
            // The rollback removes whatever the failed command had already written and leaves the
            // connection usable for the next step.
            int done = 0;
            EXPECT_EQ(tb_trans_rollback(con->tc_cd, con->tc_trans, false, &done, nullptr), 1);
        }
        return out;
    }
    // The rows the commands write, as one text.
    std::string snapshot() {
        // Users and roles both come from users(), so a role created or dropped shows up here as
        // well as a changed user.
        std::string s;
        for (const auto& [name, r] : users()) {
            // The length goes before the stored password form, so the form's end is clear even if
            // it holds a colon or a line feed.
            s += name + ":" + r.type + ":" + std::to_string(r.priv) + ":" + std::to_string(r.passw.size()) + ":" +
                 r.passw + "\n";
        }
        // Memberships are pairs of ids, user first and role second.
        for (const auto& [u, r] : memberships()) {
            s += std::to_string(u) + "/" + std::to_string(r) + "\n";
        }
        return s;
    }
    // Runs the steps in order: each answers its code and message, and a
    // refused one changes no row.
    void runsteps(const std::vector<step>& steps) {
        for (const step& s : steps) {
            SCOPED_TRACE(s.what);
            // Taken anew for each step, since an earlier step that succeeded may have changed
            // rows. A refused step is compared with the state just before it, not with the start
            // of the table.
            const std::string before = snapshot();
            outcome o = cmd(s.who, s.run);
            EXPECT_EQ(o.rc, s.code == 0 ? 1 : 0);
            EXPECT_EQ(o.code, s.code);
            if (s.text != nullptr) {
                EXPECT_EQ(o.text, s.text);
            }
            if (s.code != 0) {
                EXPECT_EQ(snapshot(), before) << "a refused command changed rows";
            }
        }
    }
    // Opens a login of its own and closes it at once, leaving the connections in con_ alone. It
    // tests the committed password, as cmd commits before it returns.
    bool canlogin(const char* name, const char* password) {
        tb_connect_t* c = tb_connect_password(&tdb_, nullptr, name, password);
        if (c != nullptr) {
            tb_disconnect(c);
        }
        return c != nullptr;
    }

    tb_connect_t* con_[2] = {nullptr, nullptr};
};

// The lambda keeps copies of the pointers, not of the texts, so name and password must outlive the
// command; the callers pass string literals. With alter set to 1 the same call changes the
// password of an existing user.
command createuser(const char* name, const char* password, int alter = 0) {
    return [=](rs_sysi_t* cd, tb_trans_t* tr, su_err_t** e) {
        return tb_admi_createuser(cd, tr, name, password, alter, e);
    };
}

// A user name has at least two characters, so the statement's one-letter
// u is refused; uu stands in for it.
TEST_F(tab0admi, CreateUserThenLoginWithTheTextsGiven) {
    outcome o = cmd(DBA, createuser("u", "secret9"));
    EXPECT_EQ(o.code, E_ILLUSERNAME_S);
    o = cmd(DBA, createuser("uu", "secret9"));
    ASSERT_EQ(o.rc, 1) << o.text;
    auto rows = users();
    ASSERT_EQ(rows.count("UU"), 1u);
    EXPECT_EQ(rows["UU"].priv, 0);
    // The row holds the form computed from the upper-case password, which is why both secret9 and
    // SECRET9 log in below.
    EXPECT_EQ(rows["UU"].passw, tab1privu_fx::pwform("SECRET9"));
    EXPECT_TRUE(canlogin("uu", "secret9"));
    EXPECT_TRUE(canlogin("UU", "SECRET9"));
    EXPECT_FALSE(canlogin("uu", "secret8"));
    tb_connect_t* c = tb_connect_password(&tdb_, nullptr, "uu", "secret9");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(rs_auth_isadmin(c->tc_cd, rs_sysi_auth(c->tc_cd)), 0);
    // The login gives the connection its privilege checks: another user's
    // table without a grant is hidden.
    mkuser("OWNER", "SECRET1", 0);
    addrel("OWNER", "T", 30000, {{"ID", "INTEGER", nullptr, false}});
    su_err_t* err = nullptr;
    tb_relh_t* h = tb_relh_create(c->tc_cd, "T", "OWNER", nullptr, TB_RELH_DIRECT, nullptr, nullptr, &err);
    EXPECT_EQ(h, nullptr);
    ASSERT_NE(err, nullptr);
    // The answer is that the table does not exist, rather than that a privilege is missing, so the
    // plain user does not learn that OWNER has a table T.
    EXPECT_EQ(su_err_geterrcode(err), E_RELNOTEXIST_S);
    su_err_done(err);
    tb_disconnect(c);
}

TEST_F(tab0admi, CreateAndAlterUser) {
    ASSERT_EQ(cmd(DBA, createuser("uu", "secret9")).rc, 1);
    const std::vector<step> steps = {
        {"an existing user", DBA, createuser("UU", "abc"), E_NAMEEXISTS_S, "Name UU already exists"},
        {"an existing user, other case", DBA, createuser("uu", "abc"), E_NAMEEXISTS_S, "Name UU already exists"},
        {"a role's name", DBA, createuser("r1", "abc"), E_NAMEEXISTS_S, "Name R1 already exists"},
        {"by a plain user", PLAIN, createuser("ww", "secret9"), E_NOPRIV, "No privileges for operation"},
        {"a name with '-'", DBA, createuser("a-b", "secret9"), E_ILLUSERNAME_S, "Illegal user name a-b"},
        {"a name of one letter", DBA, createuser("x", "secret9"), E_ILLUSERNAME_S, "Illegal user name x"},
        {"a password of two letters", DBA, createuser("ww", "ab"), E_ILLPASSWORD, "Illegal password"},
        {"a password with a blank", DBA, createuser("ww", "has blank"), E_ILLPASSWORD, "Illegal password"},
        {"a name reserved once converted", DBA, createuser("public", "secret9"), E_SYSNAME_S,
         "Reserved system name PUBLIC"},
        {"alter by the user himself", PLAIN, createuser("plain", "newpw1", 1), 0, ""},
        {"alter of another by a plain user", PLAIN, createuser("uu", "newpw1", 1), E_NOPRIV,
         "No privileges for operation"},
        {"alter by an administrator", DBA, createuser("uu", "newpw2", 1), 0, ""},
        {"alter of no user", DBA, createuser("nobody", "newpw2", 1), E_USERNOTFOUND_S,
         "User name NOBODY not found"},
        {"alter with a bad password", DBA, createuser("uu", "a-b-c", 1), E_ILLPASSWORD, "Illegal password"},
    };
    // The order matters: PLAIN's refused change of uu to newpw1 comes before the administrator's
    // change to newpw2, and the bad password comes after it. That newpw2 still logs in shows that
    // neither refusal touched the password.
    runsteps(steps);
    EXPECT_TRUE(canlogin("uu", "newpw2"));
    EXPECT_FALSE(canlogin("uu", "secret9"));
    EXPECT_TRUE(canlogin("plain", "newpw1"));
    EXPECT_EQ(users().count("WW"), 0u);
}

TEST_F(tab0admi, DropUser) {
    mkuser("U", "SECRET1", 0);
    mkuser("OWNER", "SECRET1", 0);
    addrel("OWNER", "T", 30000, {{"ID", "INTEGER", nullptr, false}});
    // The inner lambda copies the name pointer, so the command stays valid after drop has
    // returned.
    auto drop = [](const char* name) -> command {
        return [=](rs_sysi_t* cd, tb_trans_t* tr, su_err_t** e) { return tb_admi_dropuser(cd, tr, name, e); };
    };
    const std::vector<step> steps = {
        {"by a plain user", PLAIN, drop("U"), E_NOPRIV, "No privileges for operation"},
        {"oneself in other letter case", DBA, drop("dba"), E_ILLUSERNAME_S, "Illegal user name dba"},
        {"oneself", DBA, drop("DBA"), E_ILLUSERNAME_S, "Illegal user name DBA"},
        {"a user whose schema holds a table", DBA, drop("OWNER"), E_SCHEMAOBJECTS,
         "There are schema objects for this user, drop failed"},
        {"no user", DBA, drop("NOBODY"), E_USERNOTFOUND_S, "User name NOBODY not found"},
        {"a role", DBA, drop("R1"), E_USERNOTFOUND_S, "User name R1 not found"},
        {"a reserved name", DBA, drop("PUBLIC"), E_SYSNAME_S, "Reserved system name PUBLIC"},
        {"a user", DBA, drop("U"), 0, ""},
    };
    // U is dropped in the last step, so the plain user's attempt in the first one meets an
    // existing user and is refused for the missing privilege.
    runsteps(steps);
    EXPECT_EQ(users().count("U"), 0u);
    EXPECT_FALSE(canlogin("u", "secret1"));
}

TEST_F(tab0admi, CreateAndDropRole) {
    auto create = [](const char* name) -> command {
        return [=](rs_sysi_t* cd, tb_trans_t* tr, su_err_t** e) { return tb_admi_createrole(cd, tr, name, e); };
    };
    auto drop = [](const char* name) -> command {
        return [=](rs_sysi_t* cd, tb_trans_t* tr, su_err_t** e) { return tb_admi_droprole(cd, tr, name, e); };
    };
    // R2 is created halfway through the table, so the plain user's drop after it names a role that
    // exists. V is a user, and dropping it as a role must answer that no such role was found.
    const std::vector<step> steps = {
        {"create by a plain user", PLAIN, create("R2"), E_NOPRIV, "No privileges for operation"},
        {"create with a name with '-'", DBA, create("a-b"), E_ILLROLENAME_S, "Illegal role name a-b"},
        {"create with a user's name", DBA, create("DBA"), E_NAMEEXISTS_S, "Name DBA already exists"},
        {"create with a role's name", DBA, create("R1"), E_NAMEEXISTS_S, "Name R1 already exists"},
        {"create with a reserved name", DBA, create("PUBLIC"), E_SYSNAME_S, "Reserved system name PUBLIC"},
        {"create", DBA, create("R2"), 0, ""},
        {"drop by a plain user", PLAIN, drop("R2"), E_NOPRIV, "No privileges for operation"},
        {"drop of no role", DBA, drop("NOROLE"), E_ROLENOTFOUND_S, "Role name NOROLE not found"},
        {"drop of a user", DBA, drop("V"), E_ROLENOTFOUND_S, "Role name V not found"},
        {"drop", DBA, drop("R2"), 0, ""},
    };
    runsteps(steps);
    EXPECT_EQ(users().count("R2"), 0u);
    EXPECT_EQ(users().count("R1"), 1u);
}

TEST_F(tab0admi, GrantAndRevokeRoles) {
    mkuser("U", "SECRET1", 0);
    // Membership rows hold ids, so the ids are read by name here for the comparison after the
    // steps.
    const long v = users()["V"].id;
    const long r1 = users()["R1"].id;
    auto grant = [](std::vector<const char*> roles, std::vector<const char*> us, int revoke,
                    int adminoption = 0) -> command {
        // tb_admi_grantrole takes arrays of char* ended by a null pointer. They are built anew
        // inside each call from the vectors the lambda copied, so they live exactly as long as the
        // call.
        return [=](rs_sysi_t* cd, tb_trans_t* tr, su_err_t** e) {
            std::vector<char*> rl;
            std::vector<char*> ul;
            for (const char* r : roles) {
                rl.push_back(const_cast<char*>(r));
            }
            for (const char* x : us) {
                ul.push_back(const_cast<char*>(x));
            }
            rl.push_back(nullptr);
            ul.push_back(nullptr);
            return tb_admi_grantrole(cd, tr, rl.data(), ul.data(), adminoption, revoke, e);
        };
    };
    const std::vector<step> steps = {
        {"with admin option", DBA, grant({"R1"}, {"U"}, 0, 1), E_ADMINOPTNOSUP, "Admin option is not supported"},
        {"by a plain user", PLAIN, grant({"R1"}, {"U"}, 0), E_NOPRIV, "No privileges for operation"},
        {"to oneself among others", DBA, grant({"R1"}, {"U", "DBA"}, 0), E_ILLUSERNAME_S, "Illegal user name DBA"},
        {"two roles to two users", DBA, grant({"R1", "SYS_CONSOLE_ROLE"}, {"U", "V"}, 0), 0, ""},
        {"no role", DBA, grant({"NOROLE"}, {"U"}, 0), E_NOTROLE_S, "Not a valid role name NOROLE"},
        {"no user", DBA, grant({"R1"}, {"NOUSER"}, 0), E_NOTUSER_S, "Not a valid user name NOUSER"},
        {"revoke from one", DBA, grant({"R1"}, {"U"}, 1), 0, ""},
        // U is no member now: the command stops there and its revoke from
        // V goes with the rollback.
        {"revoke from a non-member first", DBA, grant({"R1"}, {"U", "V"}, 1), E_USERNOTFOUNDINROLE_SS,
         "User U not found in role R1"},
    };
    runsteps(steps);
    // The grant gave R1 to both U and V, and the revoke then took it from U. V's pair is the only
    // one left: SYS_CONSOLE_ROLE adds no membership row but sets a bit in the user's privileges,
    // checked at the end of the test.
    EXPECT_EQ(memberships(), (pairs_t{{v, r1}}));
    // A membership granted twice: the unique key refuses the second row
    // at the commit, which then fails and stores nothing.
    const std::string before = snapshot();
    tb_connect_t* con = con_[DBA];
    su_err_t* err = nullptr;
    // Called directly rather than through cmd, which would expect the commit to succeed. The
    // command itself answers 1, although V already holds R1.
    EXPECT_EQ(grant({"R1"}, {"U", "V"}, 0)(con->tc_cd, con->tc_trans, &err), 1);
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(tab0conn_fx::commit(con->tc_cd, con->tc_trans, &err), 0);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, DBE_ERR_PRIMUNIQUE);
    su_err_done(err);
    // U's new membership was valid by itself, yet it is gone too: the failed commit stores none of
    // the transaction's rows.
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(users()["U"].priv, TB_USER_CONSOLEBIT);
    EXPECT_EQ(users()["V"].priv, TB_USER_CONSOLEBIT);
}

// An insert the relation handle gives up is latched in the transaction:
// the command fails at once with the latched code instead of answering
// success for a row that is not there.
TEST_F(tab0admi, ACommandFailsAtOnceAfterALatchedWrite) {
    mkuser("UU", "SECRET1", 0);
    auto grant = [](const char* role, const char* user) -> command {
        return [=](rs_sysi_t* cd, tb_trans_t* tr, su_err_t** e) {
            char* rl[] = {const_cast<char*>(role), nullptr};
            char* ul[] = {const_cast<char*>(user), nullptr};
            return tb_admi_grantrole(cd, tr, rl, ul, 0, 0, e);
        };
    };
    const std::vector<step> steps = {
        {"create user", DBA, createuser("ww", "secret9"), DBE_ERR_FAILED, nullptr},
        {"create role", DBA,
         [](rs_sysi_t* cd, tb_trans_t* tr, su_err_t** e) { return tb_admi_createrole(cd, tr, "R2", e); },
         DBE_ERR_FAILED, nullptr},
        {"grant a role", DBA, grant("R1", "UU"), DBE_ERR_FAILED, nullptr},
    };
    for (const step& s : steps) {
        // Armed before every step because one use takes it from 1 to 0. The check after the step
        // proves that the command really reached an insert, and did not fail earlier for another
        // reason.
        tdb_.tdb_hooks.h_insertwaits = 1;
        runsteps({s});
        EXPECT_EQ(tdb_.tdb_hooks.h_insertwaits, 0) << s.what;
    }
    EXPECT_EQ(users().count("WW"), 0u);
    EXPECT_EQ(users().count("R2"), 0u);
    EXPECT_EQ(memberships(), pairs_t{});
}

TEST_F(tab0admi, SetIsRefusedAndTheUserNameIsTheLogins) {
    outcome o = cmd(DBA, [](rs_sysi_t* cd, tb_trans_t* tr, su_err_t** e) {
        return tb_admi_set(cd, tr, "SCHEMA X", e);
    });
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.code, E_ILLSETOPER);
    EXPECT_EQ(o.text, "Illegal set operation");
    // The logins were made as dba and plain; the name reported is the converted, upper-case one.
    EXPECT_STREQ(tb_admi_username(con_[DBA]->tc_cd, con_[DBA]->tc_trans), "DBA");
    EXPECT_STREQ(tb_admi_username(con_[PLAIN]->tc_cd, con_[PLAIN]->tc_trans), "PLAIN");
}

TEST_F(tab0admi, NoPasswordInTheTraceTheErrorsOrTheErrorLog) {
    vatest::scratch_dir dir;
    const std::string info = dir.path + "/sqlinfo.out";
    // The trace is turned on for the system handle and for the administrator's connection, both
    // writing to the same file, so the commands below run with it on.
    rs_sysi_setsqlinfo(syscd_, 8, info.c_str());
    rs_sysi_setsqlinfo(con_[DBA]->tc_cd, 8, info.c_str());
    std::string texts;
    // The commands cover success and refusal: a create, the same create again, a password refused
    // for its '-', a change to other77, and a change for a user who does not exist. Their messages
    // are collected to be searched with the files.
    for (const command& f : {createuser("uu", "secret9"), createuser("uu", "secret9"), createuser("ww", "bad-pw9"),
                             createuser("uu", "other77", 1), createuser("nobody", "other77", 1)}) {
        texts += cmd(DBA, f).text + "\n";
    }
    EXPECT_TRUE(canlogin("uu", "other77"));
    EXPECT_FALSE(canlogin("uu", "secret9"));
    // Both traces are turned off before the file is read, and before the scratch directory goes
    // away at the end of the test.
    rs_sysi_setsqlinfo(con_[DBA]->tc_cd, 0, nullptr);
    rs_sysi_setsqlinfo(syscd_, 0, nullptr);
    // The stored form of the current password, made from other77, must not appear in the outputs
    // either.
    const std::string form = users()["UU"].passw;
    ASSERT_EQ(form.size(), 8u);
    const std::pair<const char*, std::string> outputs[] = {
        {"trace", tav_test::read_file(info)},
        {"error log", tav_test::read_file("taverror.out")},
        {"error texts", texts},
    };
    for (const auto& [what, text] : outputs) {
        SCOPED_TRACE(what);
        // The search is case-sensitive and passwords are converted to upper case on the way in, so
        // each one is looked for in both spellings.
        for (const char* secret : {"secret9", "SECRET9", "bad-pw9", "BAD-PW9", "other77", "OTHER77"}) {
            EXPECT_EQ(text.find(secret), std::string::npos) << secret;
        }
        EXPECT_EQ(text.find(form), std::string::npos);
    }
}

}  // namespace

}  // namespace tab0admi_test
