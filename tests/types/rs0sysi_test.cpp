// rs0sysi tests: the connection context (NULL safety, overrides, masks,
// callbacks, names, SQL-info writing), the authorization switches and the
// error wrappers.
#include "types/rs0sysi.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "services/ssmem.h"
#include "table/tab1msg.h"
#include "tav_testutil.h"

namespace rs0sysi_test {

namespace {

// Exercises the connection context, the authorization records it can own and the thin error
// wrappers. The base fixture gives each test one fresh context with a single reference and drops
// that reference afterwards; a derived fixture adds a temporary directory for log files. The
// context only borrows the SQL settings, so tests release those after the context has been
// detached or released, while an authorization handed to it is freed along with it. A test that
// releases cd itself must leave a new context or null there for TearDown.
class rs0sysi : public ::testing::Test {
protected:
    void SetUp() override {
        // Registered before anything else because the error test below expects the finished
        // message text of code 13011.
        tb_srv_registermsgs();
        cd = rs_sysi_init();
    }
    void TearDown() override { rs_sysi_done(cd); }
    rs_sysi_t* cd = nullptr;
};

TEST_F(rs0sysi, initial_values) {
    // The creator holds the first reference, which TearDown gives back.
    EXPECT_EQ(cd->si_nlink, 1);
    EXPECT_EQ(cd->si_chk, RS_SYSI_CHK);
    EXPECT_EQ(cd->si_mutexword, 0u);
    EXPECT_EQ(rs_sysi_userid(cd), -1);
    // -1 means that the connection has no level of its own, so the level in the settings applies;
    // 0 would be a real level.
    EXPECT_EQ(cd->si_sqlinfolevel, -1);
    EXPECT_EQ(rs_sysi_auth(cd), nullptr);
    EXPECT_EQ(rs_sysi_sqlcfg(cd), nullptr);
    EXPECT_EQ(rs_sysi_names(cd), nullptr);
    EXPECT_EQ(rs_sysi_spareword(cd), 0);
    rs_sysi_setmutexword(cd, 0xf000f000u);
    EXPECT_EQ(cd->si_mutexword, 0xf000f000u);
}

TEST_F(rs0sysi, null_context_is_safe) {
    EXPECT_EQ(rs_sysi_userid(nullptr), -1);
    EXPECT_EQ(rs_sysi_sqlcfg(nullptr), nullptr);
    EXPECT_EQ(rs_sysi_prof(nullptr), nullptr);
    EXPECT_EQ(rs_sysi_xsmgr(nullptr), nullptr);
    EXPECT_EQ(rs_sysi_dateformat(nullptr), nullptr);
    EXPECT_EQ(rs_sysi_cbuserdata(nullptr), nullptr);
    EXPECT_EQ(rs_sysi_names(nullptr), nullptr);
    EXPECT_EQ(rs_sysi_spareword(nullptr), 0);
    // With no context there is no callback to ask, so the flag passed in comes back unchanged.
    EXPECT_EQ(rs_sysi_callcallbackc(nullptr, 4), 4);
    EXPECT_EQ(rs_sysi_callcallbackb(nullptr), 0);
    // The same 2000 that the settings use by default.
    EXPECT_EQ(rs_sysi_sortarraysize(nullptr), 2000);
    // The calls from here on have no result to check; the test passes if they return without
    // touching the null context.
    rs_sysi_setxsmgr(nullptr, nullptr);
    rs_sysi_setdateformat(nullptr, "YYYY");
    rs_sysi_setsortarraysize(nullptr, 5);
    rs_sysi_setspareword(nullptr, 5);
    rs_sysi_callcallbacka(nullptr);
    rs_sysi_printsqlinfo(nullptr, 1, "x");
    rs_sysi_link(nullptr);
    rs_sysi_done(nullptr);
}

TEST_F(rs0sysi, references_and_plain_fields) {
    rs_sysi_link(cd);
    EXPECT_EQ(cd->si_nlink, 2);
    // With two references done only counts down, so cd may still be read on the next line.
    rs_sysi_done(cd);
    EXPECT_EQ(cd->si_nlink, 1);

    // Opaque objects are only stored and returned.
    auto* rbuf = reinterpret_cast<rs_rbuf_t*>(0x10);
    auto* user = reinterpret_cast<dbe_user_t*>(0x20);
    auto* tbcon = reinterpret_cast<tb_connect_t*>(0x30);
    auto* trx = reinterpret_cast<tb_trans_t*>(0x40);
    auto* db = reinterpret_cast<dbe_db_t*>(0x50);
    auto* xs = reinterpret_cast<xs_mgr_t*>(0x60);
    auto* refs = reinterpret_cast<dbe_blobrefset_t*>(0x70);
    auto* prof = reinterpret_cast<su_prof_t*>(0x80);
    rs_sysi_setrbuf(cd, rbuf);
    rs_sysi_setuser(cd, user);
    rs_sysi_settbcon(cd, tbcon);
    rs_sysi_settrx(cd, trx);
    rs_sysi_setdb(cd, db);
    rs_sysi_setxsmgr(cd, xs);
    rs_sysi_setblobrefs(cd, refs);
    rs_sysi_setprof(cd, prof);
    rs_sysi_setuserid(cd, 42);
    rs_sysi_setspareword(cd, 9);
    EXPECT_EQ(rs_sysi_rbuf(cd), rbuf);
    EXPECT_EQ(rs_sysi_user(cd), user);
    EXPECT_EQ(rs_sysi_tbcon(cd), tbcon);
    EXPECT_EQ(rs_sysi_trx(cd), trx);
    EXPECT_EQ(rs_sysi_db(cd), db);
    EXPECT_EQ(rs_sysi_xsmgr(cd), xs);
    EXPECT_EQ(rs_sysi_blobrefs(cd), refs);
    EXPECT_EQ(rs_sysi_prof(cd), prof);
    EXPECT_EQ(rs_sysi_userid(cd), 42);
    EXPECT_EQ(rs_sysi_spareword(cd), 9);
}

TEST_F(rs0sysi, date_masks_are_copies) {
    char mask[] = "YYYY-MM-DD";
    rs_sysi_setdateformat(cd, mask);
    // Changes the caller's buffer after the call; the stored mask must not follow.
    mask[0] = 'X';
    EXPECT_STREQ(rs_sysi_dateformat(cd), "YYYY-MM-DD");
    rs_sysi_settimeformat(cd, "HH:NN");
    rs_sysi_settimestampformat(cd, "DD.MM.YYYY HH:NN");
    // Setting a mask again replaces the earlier one, and the timestamp mask beside it stays as it
    // was.
    rs_sysi_settimeformat(cd, "HH");
    EXPECT_STREQ(rs_sysi_timeformat(cd), "HH");
    EXPECT_STREQ(rs_sysi_timestampformat(cd), "DD.MM.YYYY HH:NN");
    // Null removes the mask, so the getter returns null again rather than an empty string.
    rs_sysi_setdateformat(cd, nullptr);
    EXPECT_EQ(rs_sysi_dateformat(cd), nullptr);
    // The remaining masks are freed with the context (the leak checker sees it).
}

TEST_F(rs0sysi, overrides_fall_back_to_the_settings) {
    // Built without a file, so the values in the table below are the built-in ones.
    rs_sqlcfg_t* cfg = rs_sqlcfg_init(nullptr);
    rs_sysi_setsqlcfg(cd, cfg);
    // One row per override: its setter, its getter and the value that shows through while no
    // override is set.
    struct Case {
        void (*set)(rs_sysi_t*, long);
        long (*get)(rs_sysi_t*);
        long setting;
    } cases[] = {
        {rs_sysi_setsortarraysize, rs_sysi_sortarraysize, 2000},
        {rs_sysi_setjoinpathspan, rs_sysi_joinpathspan, 4},
        {rs_sysi_setconvertorstounionscount, rs_sysi_convertorstounionscount, 10},
        {rs_sysi_setoptimizerows, rs_sysi_optimizerows, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.get(cd), c.setting);
        c.set(cd, 500);
        EXPECT_EQ(c.get(cd), 500);
        // 0 has to count as a real override. That is why -1, and not 0, takes an override away.
        c.set(cd, 0);
        EXPECT_EQ(c.get(cd), 0);
        c.set(cd, -1);
        EXPECT_EQ(c.get(cd), c.setting);
    }
    // Written directly into the settings so that the two levels differ and the flag's effect is
    // visible: true picks 5, false picks 2.
    cfg->sc_info = 2;
    cfg->sc_sqlinfo = 5;
    EXPECT_EQ(rs_sysi_sqlinfolevel(cd, true), 5);
    EXPECT_EQ(rs_sysi_sqlinfolevel(cd, false), 2);
    // A level on the connection hides both settings, whichever way the flag is given.
    rs_sysi_setsqlinfo(cd, 7, nullptr);
    EXPECT_EQ(rs_sysi_sqlinfolevel(cd, true), 7);
    EXPECT_EQ(rs_sysi_sqlinfolevel(cd, false), 7);
    rs_sysi_setsqlinfo(cd, -1, nullptr);
    EXPECT_EQ(rs_sysi_sqlinfolevel(cd, true), 5);
    // Detached before it is freed, because the context lives on until TearDown and must not keep a
    // dangling pointer.
    rs_sysi_setsqlcfg(cd, nullptr);
    rs_sqlcfg_done(cfg);
}

// The callbacks are plain function pointers that can't capture, so cb_a reports through these
// globals. The test resets the counter before using it.
int g_calls_a = 0;
void* g_data_seen = nullptr;
void cb_a(void* data) {
    g_calls_a++;
    g_data_seen = data;
}
// Returns -1 for null data, so a call made without user data would show up as -1 instead of the
// expected 0.
int cb_b(void* data) { return data != nullptr ? 17 : -1; }
// Packs both arguments into one number, so user 3 with flag 1 gives 301 and swapped arguments
// would give 103.
int cb_c(long userid, int flag) { return static_cast<int>(userid) * 100 + flag; }

TEST_F(rs0sysi, callbacks_and_user_data) {
    // Without a registered callback the flag comes back as it was and the second call yields 0.
    EXPECT_EQ(rs_sysi_callcallbackc(cd, 7), 7);
    EXPECT_EQ(rs_sysi_callcallbackb(cd), 0);
    rs_sysi_setcallbacka(cd, cb_a);
    rs_sysi_setcallbackb(cd, cb_b);
    rs_sysi_setcallbackc(cd, cb_c);
    g_calls_a = 0;
    // Without user data the lock calls do nothing.
    rs_sysi_callcallbacka(cd);
    EXPECT_EQ(g_calls_a, 0);
    EXPECT_EQ(rs_sysi_callcallbackb(cd), 0);
    int token = 0;
    rs_sysi_setcbuserdata(cd, &token);
    rs_sysi_callcallbacka(cd);
    EXPECT_EQ(g_calls_a, 1);
    EXPECT_EQ(g_data_seen, &token);
    EXPECT_EQ(rs_sysi_callcallbackb(cd), 17);
    rs_sysi_setuserid(cd, 3);
    EXPECT_EQ(rs_sysi_callcallbackc(cd, 1), 301);
    // Clearing with other data keeps the stored data.
    int other = 0;
    // Clearing works only with the pointer that is stored, so one holder can't remove data that
    // another has set.
    rs_sysi_clearcbuserdata(cd, &other);
    EXPECT_EQ(rs_sysi_cbuserdata(cd), &token);
    rs_sysi_clearcbuserdata(cd, &token);
    EXPECT_EQ(rs_sysi_cbuserdata(cd), nullptr);
}

TEST_F(rs0sysi, used_names) {
    rs_sysi_addusedname(cd, "T1");  // no set yet: ignored
    EXPECT_EQ(rs_sysi_names(cd), nullptr);
    rs_sysi_initnames(cd);
    su_rbt_t* names = rs_sysi_names(cd);
    ASSERT_NE(names, nullptr);
    // A second call keeps the existing set; a new one would lose the names collected so far.
    rs_sysi_initnames(cd);
    EXPECT_EQ(rs_sysi_names(cd), names);
    char buf[8] = "T1";
    rs_sysi_addusedname(cd, buf);
    // Reuses the buffer for another name. Had the set stored the pointer, both entries would now
    // read T2.
    buf[1] = '2';
    rs_sysi_addusedname(cd, buf);
    rs_sysi_addusedname(cd, "T1");
    // Three additions but two names, since the repeated T1 is not stored again.
    EXPECT_EQ(su_rbt_nelems(names), 2u);
    rs_sysi_suspendinfo(cd, true);
    // Names are ignored while information is suspended, and adding the same one after the
    // suspension works.
    rs_sysi_addusedname(cd, "T3");
    EXPECT_EQ(su_rbt_nelems(names), 2u);
    rs_sysi_suspendinfo(cd, false);
    rs_sysi_addusedname(cd, "T3");
    EXPECT_EQ(su_rbt_nelems(names), 3u);
    // The cast is needed because the search takes a non-const key.
    EXPECT_NE(su_rbt_search(names, const_cast<char*>("T2")), nullptr);
    // Level 0 frees the set.
    rs_sysi_setsqlinfo(cd, 0, nullptr);
    EXPECT_EQ(rs_sysi_names(cd), nullptr);
    rs_sysi_initnames(cd);
    // Left in the set on purpose, so that releasing the context has to free a name.
    rs_sysi_addusedname(cd, "kept until done");
}

// Moves each test into its own temporary directory, since the log names used are relative.
class rs0sysi_info : public rs0sysi {
protected:
    void SetUp() override {
        rs0sysi::SetUp();
        char tmpl[] = "/tmp/rs0sysi_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        char buf[4096];
        ASSERT_NE(getcwd(buf, sizeof(buf)), nullptr);
        olddir = buf;
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }
    void TearDown() override {
        // The context goes first, which closes its log before the directory is removed. The
        // pointer is cleared afterwards because nothing valid is behind it.
        rs0sysi::TearDown();
        cd = nullptr;
        ASSERT_EQ(chdir(olddir.c_str()), 0);
        ASSERT_EQ(tav_test::remove_tree(dir), 0);
    }
    static std::string read_file(const std::string& name) {
        std::ifstream f(name);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    std::string dir, olddir;
};

TEST_F(rs0sysi_info, connection_info_file_opened_lazily_and_suspended) {
    rs_sqlcfg_t* cfg = rs_sqlcfg_init(nullptr);
    rs_sysi_setsqlcfg(cd, cfg);
    rs_sysi_setsqlinfo(cd, 4, "conn.txt");
    // Setting level and name opens nothing yet; the first printed item creates the log.
    EXPECT_EQ(cd->si_sqlinfolog, nullptr);
    rs_sysi_printsqlinfo(cd, 1, "first\n");
    EXPECT_NE(cd->si_sqlinfolog, nullptr);
    rs_sysi_suspendinfo(cd, true);
    // Suspension silences only this call. rs_sysi_writesqlinfo on the next line writes regardless,
    // which is why "written" appears in the expected text and "hidden" does not.
    rs_sysi_printsqlinfo(cd, 1, "hidden\n");
    rs_sysi_writesqlinfo(cd, 1, "written\n");
    rs_sysi_suspendinfo(cd, false);
    rs_sysi_printsqlinfo(cd, 1, "second\n");
    std::string text = read_file("conn.txt");
    // The expected lines are joined into one string, so their order is checked, as is that nothing
    // stands between them.
    EXPECT_NE(text.find("-- SQL info help:\n--   EST(lines, exact, c0, c1, order)\nfirst\nwritten\nsecond\n"),
              std::string::npos);
    EXPECT_EQ(text.find("hidden"), std::string::npos);
    // Level 0 closes the connection's log; the next item opens it again.
    rs_sysi_setsqlinfo(cd, 0, nullptr);
    EXPECT_EQ(cd->si_sqlinfolog, nullptr);
    rs_sysi_setsqlinfo(cd, 2, "");  // an empty name keeps the stored one
    EXPECT_STREQ(cd->si_sqlinfofname, "conn.txt");
    rs_sysi_printsqlinfo(cd, 1, "third\n");
    EXPECT_NE(read_file("conn.txt").find("third\n"), std::string::npos);
    // The context closes its log at done, before the settings go.
    rs_sysi_done(cd);
    // Gives TearDown a live context to release, now that the tested one is gone.
    cd = rs_sysi_init();
    rs_sqlcfg_done(cfg);
}

TEST_F(rs0sysi_info, shared_info_log_without_a_connection_file) {
    rs_sqlcfg_t* cfg = rs_sqlcfg_init(nullptr);
    cfg->sc_infofilename = SsMemStrdup("shared.txt");
    // A second context on the same settings stands for another connection.
    rs_sysi_t* cd2 = rs_sysi_init();
    rs_sysi_setsqlcfg(cd, cfg);
    rs_sysi_setsqlcfg(cd2, cfg);
    rs_sysi_printsqlinfo(cd, 1, "from one\n");
    rs_sysi_printsqlinfo(cd2, 1, "from two\n");
    // The same pointer, so both connections write to one log and their lines come out in call
    // order.
    EXPECT_EQ(cd->si_sqlinfolog, cd2->si_sqlinfolog);
    // Gives up only the second context's link; the first must still be able to write through the
    // shared log.
    rs_sysi_done(cd2);
    rs_sysi_printsqlinfo(cd, 1, "one again\n");
    std::string text = read_file("shared.txt");
    EXPECT_NE(text.find("from one\nfrom two\none again\n"), std::string::npos);
    size_t help = text.find("-- SQL info help:");
    // The second connection joined an open log, so no second help text is written.
    EXPECT_EQ(text.find("-- SQL info help:", help + 1), std::string::npos);
    rs_sysi_done(cd);
    cd = rs_sysi_init();
    rs_sqlcfg_done(cfg);
}

TEST_F(rs0sysi_info, no_settings_writes_nothing) {
    rs_sysi_setsqlinfo(cd, 3, "never.txt");
    rs_sysi_printsqlinfo(cd, 1, "x\n");
    // Level and file name are both set, yet without settings the file is not even created.
    EXPECT_EQ(access("never.txt", F_OK), -1);
}

class rs0sysi_auth : public rs0sysi {};

TEST_F(rs0sysi_auth, login_user_schema_and_flags) {
    char name[] = "ALICE";
    rs_auth_t* auth = rs_auth_create(cd, name, 5, 0);
    // Alters the buffer after creation; the record must have its own copy of the name.
    name[0] = 'X';
    EXPECT_STREQ(rs_auth_username(cd, auth), "ALICE");
    // Until a schema is set, the login name serves as the schema.
    EXPECT_STREQ(rs_auth_schema(cd, auth), "ALICE");
    EXPECT_EQ(rs_auth_userid(cd, auth), 5);
    EXPECT_EQ(rs_auth_loginuserid(cd, auth), 5);
    EXPECT_EQ(rs_auth_isadmin(cd, auth), 0);
    EXPECT_EQ(rs_auth_isprivileged(cd, auth), 0);
    EXPECT_EQ(rs_auth_isswitched(cd, auth), 0);
    rs_auth_setprivflag(cd, auth);
    // The flag raises the privileged state alone; it doesn't make the user an administrator.
    EXPECT_EQ(rs_auth_isprivileged(cd, auth), 1);
    EXPECT_EQ(rs_auth_isadmin(cd, auth), 0);
    rs_auth_setschema(cd, auth, "SALES");
    EXPECT_STREQ(rs_auth_schema(cd, auth), "SALES");
    // Null takes the schema away and brings the login name back.
    rs_auth_setschema(cd, auth, nullptr);
    EXPECT_STREQ(rs_auth_schema(cd, auth), "ALICE");
    su_rbt_t* cache = su_rbt_init(rs_sysi_namecmp, rs_sysi_namefree);
    // The name is duplicated on the heap because the tree releases its entries through
    // rs_sysi_namefree.
    su_rbt_insert(cache, SsMemStrdup("priv"));
    rs_auth_setprivcache(cd, auth, cache);
    EXPECT_EQ(rs_auth_privcache(cd, auth), cache);
    // Owned by the context now: freed with it.
    rs_sysi_setauth(cd, auth);
    EXPECT_EQ(rs_sysi_auth(cd), auth);
}

TEST_F(rs0sysi_auth, system_authorization) {
    rs_auth_t* sys = rs_auth_create(cd, "_SYSTEM", -1, 1);
    EXPECT_EQ(rs_auth_isadmin(cd, sys), 1);
    // An administrator counts as privileged without rs_auth_setprivflag being called.
    EXPECT_EQ(rs_auth_isprivileged(cd, sys), 1);
    EXPECT_EQ(rs_auth_userid(cd, sys), -1);
    rs_auth_free(cd, sys);
}

TEST_F(rs0sysi_auth, switches) {
    rs_auth_t* auth = rs_auth_create(cd, "ALICE", 5, 0);
    // Bob is an administrator and Carol is not, so the admin checks below tell which record is in
    // force.
    rs_auth_t* bob = rs_auth_create(cd, "BOB", 6, 1);
    rs_auth_t* carol = rs_auth_create(cd, "CAROL", 7, 0);
    su_rbt_t* bobcache = su_rbt_init(rs_sysi_namecmp, rs_sysi_namefree);
    rs_auth_setprivcache(cd, bob, bobcache);
    // The login record takes over both known users, so neither is freed separately in this test.
    rs_auth_addknown(cd, auth, bob);
    rs_auth_addknown(cd, auth, carol);
    // A duplicate name is refused and freed.
    rs_auth_addknown(cd, auth, rs_auth_create(cd, "BOB", 99, 0));

    // An unknown name returns 0 and changes nothing, which the next two lines confirm.
    EXPECT_EQ(rs_auth_switchto(cd, auth, "DAVE"), 0);
    EXPECT_EQ(rs_auth_isswitched(cd, auth), 0);
    EXPECT_EQ(rs_auth_userid(cd, auth), 5);

    EXPECT_EQ(rs_auth_switchto(cd, auth, "BOB"), 1);
    EXPECT_EQ(rs_auth_isswitched(cd, auth), 1);
    // User id, admin state and privilege cache now come from Bob, while login id, schema and user
    // name stay Alice's.
    EXPECT_EQ(rs_auth_userid(cd, auth), 6);
    EXPECT_EQ(rs_auth_loginuserid(cd, auth), 5);
    EXPECT_EQ(rs_auth_isadmin(cd, auth), 1);
    EXPECT_EQ(rs_auth_privcache(cd, auth), bobcache);
    EXPECT_STREQ(rs_auth_schema(cd, auth), "ALICE");
    EXPECT_STREQ(rs_auth_username(cd, auth), "ALICE");

    // Switches stack: Carol is placed on top of Bob, who comes back when she is left.
    EXPECT_EQ(rs_auth_switchto(cd, auth, "CAROL"), 1);
    EXPECT_EQ(rs_auth_userid(cd, auth), 7);
    EXPECT_EQ(rs_auth_isadmin(cd, auth), 0);
    // A failed switch leaves the stack alone, so Carol remains in force.
    EXPECT_EQ(rs_auth_switchto(cd, auth, "DAVE"), 0);
    EXPECT_EQ(rs_auth_userid(cd, auth), 7);

    // Returns the record in force after the step back, which is Bob; null on the next return means
    // the login user is active again.
    EXPECT_EQ(rs_auth_switchback(cd, auth), bob);
    EXPECT_EQ(rs_auth_userid(cd, auth), 6);
    EXPECT_EQ(rs_auth_switchback(cd, auth), nullptr);
    EXPECT_EQ(rs_auth_isswitched(cd, auth), 0);
    EXPECT_EQ(rs_auth_userid(cd, auth), 5);
    EXPECT_EQ(rs_auth_privcache(cd, auth), nullptr);
    // With nothing left to undo the call just returns null, so an extra one does no harm.
    EXPECT_EQ(rs_auth_switchback(cd, auth), nullptr);
    // Freed while switched: the known users go with the record.
    EXPECT_EQ(rs_auth_switchto(cd, auth, "CAROL"), 1);
    rs_auth_free(cd, auth);
}

class rs0sysi_error : public rs0sysi {};

TEST_F(rs0sysi_error, wrappers) {
    rs_error_create(nullptr, E_RELNOTEXIST_S, "T");  // nothing to create into
    su_err_t* err = nullptr;
    rs_error_create(&err, E_RELNOTEXIST_S, "T");
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(rs_error_code(cd, err), 13011);
    // The stored text is complete: component, code and message, with the argument filled in.
    EXPECT_STREQ(rs_error_text(cd, err), "TAVRO Table Error 13011: Table T does not exist");
    int code = 0;
    char* text = nullptr;
    rs_error_info(cd, err, &code, &text);
    EXPECT_EQ(code, 13011);
    EXPECT_STREQ(text, rs_error_text(cd, err));
    // The text handed out is a separate allocation, so the caller frees it with SsMemFree and the
    // error keeps its own.
    EXPECT_NE(text, rs_error_text(cd, err));
    SsMemFree(text);
    // The code pointer may be null when only the text is wanted; that text is a new copy again and
    // needs its own free.
    rs_error_info(cd, err, nullptr, &text);
    SsMemFree(text);

    su_err_t* copy = nullptr;
    rs_error_copy(&copy, err);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(rs_error_code(cd, copy), 13011);
    EXPECT_STREQ(rs_error_text(cd, copy), rs_error_text(cd, err));
    // Original and copy are separate objects, so each gets its own free.
    rs_error_free(cd, copy);
    rs_error_free(cd, err);
    rs_error_free(cd, nullptr);

    err = nullptr;
    // Takes text that is already complete, so no prefix or argument is added, though the code is
    // still kept.
    rs_error_createtext(&err, E_ILLASSIGN_SS, "ready text");
    EXPECT_EQ(rs_error_code(cd, err), 13039);
    EXPECT_STREQ(rs_error_text(cd, err), "ready text");
    rs_error_free(cd, err);
    rs_error_createtext(nullptr, 1, "x");
}

}  // namespace

}  // namespace rs0sysi_test
