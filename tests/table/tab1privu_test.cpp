// tab1privu tests on the table-level fixture: the reserved names and the
// password rule of a new user, the stored form's length and bytes, the
// comparison of stored forms, the find by name and stored form, the
// built-in and ordinary roles, what the drops take with them, password
// changes, roles and their ids, and a membership granted twice.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "services/su0des.h"
#include "tab1privu_fixture.h"
#include "table/tab0tli.h"
#include "table/tab0tran.h"
#include "table/tab1priv.h"

namespace tab1privu_test {

namespace {

using tab1privu_fx::pwform;
using pairs_t = std::vector<std::pair<long, long>>;

// The tests work in one pattern: runerr or run performs an operation on its own internal
// connection and commits it, then users(), memberships() or grants() reads the tables back over a
// further connection. What a test compares is therefore committed state, and rows made by one step
// are still there for the next one in the same test.
class tab1privu : public tab1privu_fx::fixture {};

// Names are matched exactly: PUBLIC is refused while public is created. The password cases sit on
// both sides of each limit: 2 characters fail and 3 pass, 80 pass and 81 fail, and a blank or a
// dash is refused at any position tried here. Created users stay in the table for the later cases,
// so each case needs a name of its own.
TEST_F(tab1privu, CreateUserChecksReservedNamesAndThePasswordRule) {
    struct cas {
        const char* name;
        std::string password;
        int code;             // 0: created
        const char* text;
    };
    const cas cases[] = {
        {"PUBLIC", "SECRET1", E_SYSNAME_S, "Reserved system name PUBLIC"},
        {"_SYSTEM", "SECRET1", E_SYSNAME_S, "Reserved system name _SYSTEM"},
        {"SYS_ADMIN_ROLE", "SECRET1", E_SYSNAME_S, "Reserved system name SYS_ADMIN_ROLE"},
        {"SYS_CONSOLE_ROLE", "SECRET1", E_SYSNAME_S, "Reserved system name SYS_CONSOLE_ROLE"},
        {"public", "SECRET1", 0, ""},
        {"sys_admin_role", "SECRET1", 0, ""},
        {"TWO", "AB", E_ILLPASSWORD, "Illegal password"},
        {"LONG81", std::string(81, 'A'), E_ILLPASSWORD, "Illegal password"},
        {"BLANK", "HAS BLANK", E_ILLPASSWORD, "Illegal password"},
        {"DASH", "A-B-C", E_ILLPASSWORD, "Illegal password"},
        {"THREE", "ABC", 0, ""},
        {"LONG80", std::string(80, 'A'), 0, ""},
    };
    for (const cas& k : cases) {
        SCOPED_TRACE(k.name);
        long id = -1;
        // Starts at -1, which no case expects, so a 0 read later was really set by runerr and
        // means that no error handle came back.
        int code = -1;
        std::string text;
        int rc = runerr([&](tb_tlicon_t* c,
                            su_err_t** e) { return tb_user_create(c, k.name, k.password.c_str(), 0, &id, e); },
                        &code, &text);
        EXPECT_EQ(rc, k.code == 0 ? 1 : 0);
        EXPECT_EQ(code, k.code);
        EXPECT_EQ(text, k.text);
        auto rows = users();
        // A refused create must leave no row behind, even though run commits after a failed
        // operation too. There is no row to compare then, so the remaining checks are skipped.
        if (k.code != 0) {
            EXPECT_EQ(rows.count(k.name), 0u);
            continue;
        }
        // Must stop the test when the row is missing: the rows[k.name] lookups below would
        // otherwise insert a default userrow and compare against that.
        ASSERT_EQ(rows.count(k.name), 1u);
        EXPECT_EQ(rows[k.name].id, id);
        EXPECT_EQ(rows[k.name].type, "USER");
        EXPECT_EQ(rows[k.name].priv, 0);
        EXPECT_EQ(rows[k.name].passw, pwform(k.password));
    }
}

// The stored length is the password length rounded up to a multiple of 8: 9 characters give 16
// bytes, while exactly 8 stay at 8 with no extra block. The expected bytes are computed here with
// su_des_pwcrypt and not with pwform, so the check does not lean on the function that builds the
// form.
TEST_F(tab1privu, TheStoredFormIsTheTransformRoundedUpToWholeBlocks) {
    const std::pair<std::string, std::size_t> cases[] = {
        {"ABC", 8}, {"ABCDEFG", 8}, {"ABCDEFGH", 8}, {"ABCDEFGHI", 16},
        {"ABCDEFGHIJKLMNOP", 16}, {"ABCDEFGHIJKLMNOPQ", 24}, {std::string(80, 'Z'), 80},
    };
    int n = 0;
    for (const auto& [password, len] : cases) {
        SCOPED_TRACE(password);
        // The counter gives each password its own user, U0 to U6, since all of them remain in
        // SYS_USERS while the loop runs.
        const std::string name = "U" + std::to_string(n++);
        mkuser(name.c_str(), password.c_str(), 0);
        const std::string stored = users()[name].passw;
        EXPECT_EQ(stored.size(), len);
        // The transform over a buffer of whole blocks, as stored databases
        // were written.
        std::string buf(len, '\0');
        // The bytes after the password stay zero: ABC becomes three letters and five zero bytes
        // before the transform.
        buf.replace(0, password.size(), password);
        // The transform works in place and is given the password's length, not the buffer's; the
        // buffer is already sized to whole blocks.
        su_des_pwcrypt(buf.data(), password.size());
        EXPECT_EQ(stored, buf);
        // Three bytes is the length of the shortest password in the table, so this comparison fits
        // every case; it shows that the text is not stored as it was typed.
        EXPECT_NE(stored.substr(0, 3), password.substr(0, 3));
    }
}

// The comparison is not symmetric: a stored form may be cut short, a given one may not. 8 given
// against the first 5 stored matches, 5 given against 8 stored does not. The cut must also fall
// inside the last block: 13 stored bytes round up to 16 and match a 16-byte form, but 7 round up
// to 8 and do not. Stored forms of 0, 1 or 2 bytes are refused even where the bytes agree.
TEST_F(tab1privu, StoredFormsMatchWhenEqualOrACutStoredFormIsAPrefix) {
    const std::string f8 = pwform("SECRET12");
    const std::string f16 = pwform("NINECHARS");
    // Takes the string by value and changes one bit of the copy, so f8 stays intact for the other
    // cases.
    auto flip = [](std::string s, std::size_t i) {
        s[i] = static_cast<char>(s[i] ^ 0x01);
        return s;
    };
    struct cas {
        const char* what;
        std::string given;
        std::string stored;
        int match;
    };
    const cas cases[] = {
        {"both empty", "", "", 0},
        {"one byte each, equal", f8.substr(0, 1), f8.substr(0, 1), 0},
        {"8 bytes equal", f8, f8, 1},
        {"8 bytes, the first differs", flip(f8, 0), f8, 0},
        {"8 bytes, the last differs", flip(f8, 7), f8, 0},
        {"16 bytes equal", f16, f16, 1},
        {"16 given, 8 stored", f16, f8, 0},
        {"8 given, 16 stored", f8, f16, 0},
        {"stored cut to 5 bytes", f8, f8.substr(0, 5), 1},
        {"stored cut to 5 bytes, its last differs", f8, flip(f8.substr(0, 5), 4), 0},
        {"stored cut to 2 bytes", f8, f8.substr(0, 2), 0},
        {"stored cut to 1 byte", f8, f8.substr(0, 1), 0},
        {"stored cut inside the second block", f16, f16.substr(0, 13), 1},
        {"stored cut to the first block of two", f16, f16.substr(0, 7), 0},
        {"given cut to 5 bytes, stored whole", f8.substr(0, 5), f8, 0},
        {"5 bytes each, equal", f8.substr(0, 5), f8.substr(0, 5), 1},
        {"given cut to 6, stored to 5", f8.substr(0, 6), f8.substr(0, 5), 0},
    };
    for (const cas& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(tb_user_pwmatch(reinterpret_cast<const ss_byte_t*>(k.given.data()), k.given.size(),
                                  reinterpret_cast<const ss_byte_t*>(k.stored.data()), k.stored.size()),
                  k.match);
    }
}

// The name is looked up before the stored form is compared, which the D row with SECRET2 shows:
// the result is 0 and both flags are false, yet the id is filled in. With no form given the
// comparison is skipped and D is found with its flags. A role's name counts as not found, and d
// does not find D.
TEST_F(tab1privu, FindGivesTheFlagsOnlyForAUserWhoseFormMatches) {
    const long ida = mkuser("A", "SECRET1", 0);
    const long idb = mkuser("B", "SECRET1", TB_USER_ADMINBIT);
    const long idc = mkuser("C", "SECRET1", TB_USER_CONSOLEBIT);
    const long idd = mkuser("D", "SECRET1", TB_USER_ADMINBIT | TB_USER_CONSOLEBIT);
    mkrole("R");
    struct cas {
        const char* name;
        const char* password;  // none: no stored form given
        int found;
        long id;               // -1: left alone
        bool admin;
        bool console;
    };
    const cas cases[] = {
        {"A", "SECRET1", 1, ida, false, false},
        {"B", "SECRET1", 1, idb, true, false},
        {"C", "SECRET1", 1, idc, false, true},
        {"D", "SECRET1", 1, idd, true, true},
        {"D", "SECRET2", 0, idd, false, false},
        {"D", nullptr, 1, idd, true, true},
        {"d", "SECRET1", 0, -1, false, false},
        {"NOBODY", "SECRET1", 0, -1, false, false},
        {"R", nullptr, 0, -1, false, false},
    };
    for (const cas& k : cases) {
        SCOPED_TRACE(std::string(k.name) + " " + (k.password != nullptr ? k.password : "-"));
        va_t* form = nullptr;
        if (k.password != nullptr) {
            tb_user_pwform(k.password, std::strlen(k.password), &form);
        }
        long id = -1;
        // Both flags start as true so that an expected false proves tb_user_find cleared them,
        // also when it finds nobody.
        bool admin = true;
        bool console = true;
        EXPECT_EQ(run([&](tb_tlicon_t* c) { return tb_user_find(c, k.name, form, &id, &admin, &console); }),
                  k.found);
        EXPECT_EQ(id, k.id);
        EXPECT_EQ(admin, k.admin);
        EXPECT_EQ(console, k.console);
        dynva_free(&form);
    }
}

// The two built-in roles are kept as bits in the user's PRIV and add no SYS_UROLE row: admin gives
// 1, console makes it 3, and revoking admin leaves 2. Ordinary roles do the reverse, adding a
// membership row and leaving PRIV alone. Revoking a built-in role the user no longer has succeeds,
// while revoking an ordinary role from a non-member is an error.
TEST_F(tab1privu, RoleGrantsAndRevokesStepByStep) {
    const long u = mkuser("U", "SECRET1", 0);
    mkuser("V", "SECRET1", 0);
    const long r1 = mkrole("R1");
    mkrole("R2");
    struct step {
        bool revoke;
        const char* role;
        const char* user;
        int code;             // 0: done
        const char* text;
        long priv;            // U's PRIV after the step
        pairs_t members;      // SYS_UROLE after the step
    };
    // The order matters, as each row states the result of all steps up to it. The refused steps
    // run while U has PRIV 2 and the R1 membership, so a refusal that changed either would show.
    const step steps[] = {
        {false, "SYS_ADMIN_ROLE", "U", 0, "", 1, {}},
        {false, "SYS_CONSOLE_ROLE", "U", 0, "", 3, {}},
        {true, "SYS_ADMIN_ROLE", "U", 0, "", 2, {}},
        {true, "SYS_ADMIN_ROLE", "U", 0, "", 2, {}},
        {false, "R1", "U", 0, "", 2, {{u, r1}}},
        {true, "R2", "U", E_USERNOTFOUNDINROLE_SS, "User U not found in role R2", 2, {{u, r1}}},
        {false, "NOROLE", "U", E_NOTROLE_S, "Not a valid role name NOROLE", 2, {{u, r1}}},
        {false, "R1", "NOUSER", E_NOTUSER_S, "Not a valid user name NOUSER", 2, {{u, r1}}},
        {false, "R1", "R2", E_NOTUSER_S, "Not a valid user name R2", 2, {{u, r1}}},
        {false, "V", "U", E_NOTROLE_S, "Not a valid role name V", 2, {{u, r1}}},
        {false, "sys_admin_role", "U", E_NOTROLE_S, "Not a valid role name sys_admin_role", 2, {{u, r1}}},
        {true, "R1", "U", 0, "", 2, {}},
        {true, "SYS_CONSOLE_ROLE", "U", 0, "", 0, {}},
    };
    int n = 0;
    for (const step& s : steps) {
        SCOPED_TRACE("step " + std::to_string(n++));
        int code = -1;
        std::string text;
        int rc = runerr(
            [&](tb_tlicon_t* c, su_err_t** e) {
                return s.revoke ? tb_role_revoke(c, s.role, s.user, e) : tb_role_grant(c, s.role, s.user, e);
            },
            &code, &text);
        EXPECT_EQ(rc, s.code == 0 ? 1 : 0);
        EXPECT_EQ(code, s.code);
        EXPECT_EQ(text, s.text);
        // U's row is read even when the step names another user or role, so side effects on U are
        // caught as well.
        EXPECT_EQ(users()["U"].priv, s.priv);
        EXPECT_EQ(memberships(), s.members);
    }
}

TEST_F(tab1privu, AMembershipGrantedTwiceFailsTheTransaction) {
    mkuser("U", "SECRET1", 0);
    mkrole("R");
    // The connection is handled directly because both grants must share one transaction; run would
    // commit after each operation and expects that commit to succeed whenever the operation
    // returns 1.
    tb_tlicon_t* con = tb_tlicon_createsys(syscd_);
    su_err_t* err = nullptr;
    EXPECT_EQ(tb_role_grant(con, "R", "U", &err), 1);
    EXPECT_FALSE(tb_trans_isfailed(syscd_, tb_tlicon_trans(con)));
    // The unique key refuses the second row; the interface latches it.
    EXPECT_EQ(tb_role_grant(con, "R", "U", &err), 1);
    EXPECT_EQ(err, nullptr);
    EXPECT_TRUE(tb_trans_isfailed(syscd_, tb_tlicon_trans(con)));
    EXPECT_EQ(tb_tlicon_commit(con), TLI_ERR_FAILED);
    tb_tlicon_free(con);
    // The failed commit takes the first, valid grant with it. The user and the role were committed
    // earlier by mkuser and mkrole and are not part of this transaction.
    EXPECT_EQ(memberships(), pairs_t{});
}

TEST_F(tab1privu, DropsTakeTheirMembershipsAndPrivilegeRows) {
    const long u = mkuser("U", "SECRET1", 0);
    const long v = mkuser("V", "SECRET1", 0);
    const long r = mkrole("R");
    const long q = mkrole("Q");
    // The first pair names its type so that the bare braces after it can be deduced as the same
    // one.
    for (const auto& [user, role] : {std::pair{"U", "R"}, {"V", "R"}, {"U", "Q"}}) {
        int code = 0;
        ASSERT_EQ(runerr([&](tb_tlicon_t* c, su_err_t** e) { return tb_role_grant(c, role, user, e); }, &code), 1);
    }
    for (long grantee : {u, r, v}) {
        addgrant(100, grantee, TB_PRIV_SELECT);
        // A column number of 0 or more sends the row to SYS_ATTAUTH, where the call above, with
        // its default of -1, writes to SYS_RELAUTH. Each table ends up with three rows on relation
        // 100.
        addgrant(100, grantee, TB_PRIV_UPDATE, grantee == r ? 1 : 0);
    }
    const auto before = users();

    // Refusals change nothing.
    struct refusal {
        bool role;
        const char* name;
        int code;
        const char* text;
    };
    // Besides reserved and unknown names, each drop is tried on the wrong kind: the role Q as a
    // user and the user V as a role. Both are reported as not found.
    const refusal refusals[] = {
        {false, "PUBLIC", E_SYSNAME_S, "Reserved system name PUBLIC"},
        {false, "NOBODY", E_USERNOTFOUND_S, "User name NOBODY not found"},
        {false, "Q", E_USERNOTFOUND_S, "User name Q not found"},
        {true, "SYS_ADMIN_ROLE", E_SYSNAME_S, "Reserved system name SYS_ADMIN_ROLE"},
        {true, "NOROLE", E_ROLENOTFOUND_S, "Role name NOROLE not found"},
        {true, "V", E_ROLENOTFOUND_S, "Role name V not found"},
    };
    for (const refusal& k : refusals) {
        SCOPED_TRACE(k.name);
        int code = 0;
        std::string text;
        EXPECT_EQ(runerr([&](tb_tlicon_t* c,
                             su_err_t** e) { return k.role ? tb_role_drop(c, k.name, e) : tb_user_drop(c, k.name, e); },
                         &code, &text),
                  0);
        EXPECT_EQ(code, k.code);
        EXPECT_EQ(text, k.text);
        EXPECT_EQ(users().size(), before.size());
        EXPECT_EQ(memberships().size(), 3u);
    }

    int code = 0;
    // Dropping R removes the memberships of both U and V in it and R's own row from each privilege
    // table; U's membership in Q and the rows of U and V stay.
    ASSERT_EQ(runerr([&](tb_tlicon_t* c, su_err_t** e) { return tb_role_drop(c, "R", e); }, &code), 1);
    EXPECT_EQ(users().count("R"), 0u);
    EXPECT_EQ(memberships(), (pairs_t{{u, q}}));
    EXPECT_EQ(grants("SYS_RELAUTH"), (pairs_t{{100, u}, {100, v}}));
    EXPECT_EQ(grants("SYS_ATTAUTH"), (pairs_t{{100, u}, {100, v}}));

    ASSERT_EQ(runerr([&](tb_tlicon_t* c, su_err_t** e) { return tb_user_drop(c, "U", e); }, &code), 1);
    EXPECT_EQ(users().count("U"), 0u);
    EXPECT_EQ(memberships(), pairs_t{});
    EXPECT_EQ(grants("SYS_RELAUTH"), (pairs_t{{100, v}}));
    EXPECT_EQ(grants("SYS_ATTAUTH"), (pairs_t{{100, v}}));
    // Q outlives its last member, as dropping a user removes the membership but not the role.
    EXPECT_EQ(users().count("Q"), 1u);
    EXPECT_EQ(users().count("V"), 1u);
}

// U is made with the console bit so that a password change that reset PRIV would be noticed.
TEST_F(tab1privu, SetPasswordReplacesOnlyTheStoredForm) {
    const long u = mkuser("U", "OLDPW1", TB_USER_CONSOLEBIT);
    struct cas {
        const char* name;
        const char* password;
        int code;
        const char* text;
    };
    // The successful change has to come last, because every refused case expects U to still hold
    // the form of OLDPW1.
    const cas cases[] = {
        {"NOBODY", "NEWPW123", E_USERNOTFOUND_S, "User name NOBODY not found"},
        {"PUBLIC", "NEWPW123", E_SYSNAME_S, "Reserved system name PUBLIC"},
        {"U", "AB", E_ILLPASSWORD, "Illegal password"},
        {"U", "NEWPW123", 0, ""},
    };
    for (const cas& k : cases) {
        SCOPED_TRACE(std::string(k.name) + " " + k.password);
        int code = -1;
        std::string text;
        EXPECT_EQ(runerr([&](tb_tlicon_t* c, su_err_t** e) { return tb_user_setpassword(c, k.name, k.password, e); },
                         &code, &text),
                  k.code == 0 ? 1 : 0);
        EXPECT_EQ(code, k.code);
        EXPECT_EQ(text, k.text);
        const tab1privu_fx::userrow row = users()["U"];
        EXPECT_EQ(row.passw, pwform(k.code == 0 ? "NEWPW123" : "OLDPW1"));
        EXPECT_EQ(row.id, u);
        EXPECT_EQ(row.priv, TB_USER_CONSOLEBIT);
    }
}

// Users and roles draw their ids from one rising sequence, so a role made after a user gets the
// larger id.
TEST_F(tab1privu, RolesHaveNoPasswordAndShareTheUsersIds) {
    const long u = mkuser("U", "SECRET1", 0);
    const long r = mkrole("R");
    const long s = mkrole("S");
    EXPECT_LT(u, r);
    EXPECT_LT(r, s);
    int code = 0;
    std::string text;
    long id = -1;
    EXPECT_EQ(runerr([&](tb_tlicon_t* c, su_err_t** e) { return tb_role_create(c, "PUBLIC", 0, &id, e); }, &code,
                     &text),
              0);
    EXPECT_EQ(code, E_SYSNAME_S);
    EXPECT_EQ(text, "Reserved system name PUBLIC");
    // The refused create leaves the caller's id as it was.
    EXPECT_EQ(id, -1);

    auto rows = users();
    // The type is checked first because rows["R"] would insert an empty row if the role were
    // missing, and the two checks after it would pass on such a row.
    EXPECT_EQ(rows["R"].type, "ROLE");
    EXPECT_EQ(rows["R"].passw, "");
    EXPECT_EQ(rows["R"].priv, 0);
    EXPECT_EQ(rows.count("PUBLIC"), 0u);

    struct cas {
        const char* name;
        long any, user, role;   // -1: none
    };
    const cas cases[] = {
        {"U", u, u, -1},
        {"R", r, -1, r},
        {"X", -1, -1, -1},
    };
    for (const cas& k : cases) {
        SCOPED_TRACE(k.name);
        run([&](tb_tlicon_t* c) {
            // tb_user_idbyanyname returns the id itself, or -1 for an unknown name, and accepts
            // both kinds. The two lookups below return 1 or 0, pass the id through got and accept
            // only their own kind.
            EXPECT_EQ(tb_user_idbyanyname(c, k.name), k.any);
            long got = -1;
            EXPECT_EQ(tb_user_idbyname(c, k.name, &got), k.user >= 0 ? 1 : 0);
            EXPECT_EQ(got, k.user);
            // Reset so that the user id found just before cannot be taken for the result of the
            // role lookup, which leaves got alone when it finds nothing.
            got = -1;
            EXPECT_EQ(tb_role_idbyname(c, k.name, &got), k.role >= 0 ? 1 : 0);
            EXPECT_EQ(got, k.role);
            return 1;
        });
    }
}

}  // namespace

}  // namespace tab1privu_test
