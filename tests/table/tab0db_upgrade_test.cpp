// Tests of the catalog's upgrade at open, on databases made older by hand
// after their creation: missing tables, a SYS_TYPES without MINIMUM_SCALE,
// a collation row without its code, and the old unique-key names with the
// rebuild of SYS_SEQUENCES, also when the process dies right after it.
#include <map>

#include "tab0db_setup.h"
#include "sql/int01dmf.h"
#include "table/tab0admi.h"
#include "table/tab0tran.h"
#include "table/tab1msg.h"
#include "tools/tavchk.h"
#include "types/rs0atype.h"
#include "types/rs0ttype.h"

namespace tab0db_upgrade_test {

namespace {

using namespace tab0dbopen_fx;

// Runs op on a system connection of its own and commits: 1 when both
// succeeded.
int onsystem(const std::function<int(rs_sysi_t*, tb_trans_t*, su_err_t**)>& op) {
    // syscd() reads the open database, so this is called inside a child that has connected.
    rs_sysi_t* cd = syscd();
    tb_tlicon_t* tcon = tb_tlicon_createsys(cd);
    (void)tb_tlicon_begin(tcon);
    su_err_t* err = nullptr;
    // op returns nonzero for success, the convention of tb_admi_droptable. A call that returns 0
    // for success must be turned round by the caller, as with tb_dd_dropcolumn below.
    int ok = op(cd, tb_tlicon_trans(tcon), &err);
    if (!ok && err != nullptr) {
        // Goes to the child's output, which craft's ASSERT prints, so the reason for a refusal
        // appears in the test's report.
        std::printf("refused %d %s\n", err->code, err->text);
    }
    su_err_done(err);
    // A failed op is never committed, so several changes made in one op take effect together or
    // not at all.
    ok = ok && tb_tlicon_commit(tcon) == 0;
    tb_tlicon_free(tcon);
    return ok;
}

// SYS_TABLES as "id name" lines, by name.
std::map<std::string, std::string> tables() {
    std::map<std::string, std::string> m;
    for (const std::string& r : rows(TB_DD_SYS_TABLES, {{"ID"}, {"TABLE_NAME"}, {}})) {
        // "12|SYS_TYPES" becomes m["SYS_TYPES"] = "12". The key is the name without its schema, so
        // of two tables with the same name one entry remains.
        m[r.substr(r.find('|') + 1)] = r.substr(0, r.find('|'));
    }
    return m;
}

// The map sorts by name, so listings from two runs can be compared line by line even if ids
// changed.
void printtables() {
    for (const auto& [name, id] : tables()) {
        std::printf("table %s %s\n", name.c_str(), id.c_str());
    }
}

// PUBLIC's privilege on each _SYSTEM table that has one.
void printpublic() {
    // The map turned round, from id to name, because SYS_RELAUTH holds table ids.
    std::map<std::string, std::string> byid;
    for (const auto& [name, id] : tables()) {
        byid[id] = name;
    }
    for (const std::string& r : rows(TB_DD_SYS_RELAUTH, {{"REL_ID", "UR_ID", "PRIV"}, {}, {}})) {
        std::string rest = r.substr(r.find('|') + 1);
        if (rest.compare(0, 2, "0|") == 0) {
            std::printf("public %s %s\n", byid[r.substr(0, r.find('|'))].c_str(), rest.substr(2).c_str());
        }
    }
}

// Takes lines that begin with prefix, in the order printed and with the prefix still on them; the
// same text later in a line doesn't count.
std::vector<std::string> lines(const std::string& out, const char* prefix) {
    std::vector<std::string> v;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
        if (l.compare(0, std::strlen(prefix), prefix) == 0) {
            v.push_back(l);
        }
    }
    return v;
}

// Each test starts from a new, closed database, changes its catalog with craft and opens it again
// with look. The upgrade runs inside the connect, so look's body already sees its result.
class tab0dbup : public fixture {
protected:
    void SetUp() override {
        fixture::SetUp();
        tb_srv_registermsgs();
        writeini();
        child c = run(CREATEANSWERS, [] {
            tb_tlicon_t* t = connectdba();
            if (t == nullptr) {
                return 1;
            }
            tb_tlicon_disconnect(t);
            return 0;
        });
        // A fatal failure in SetUp makes the test framework skip the test's body, so no test runs
        // without a database.
        ASSERT_EQ(c.status, 0) << c.out;
    }
    // Opens the database, runs craft on it and closes it.
    void craft(const std::function<int()>& body) {
        // This connect upgrades too, so whatever an earlier craft made old is already replaced
        // when body starts. All that must be old together belongs in the last craft before look.
        child c = run("", [&] {
            tb_tlicon_t* t = connectdba();
            int ok = t != nullptr && body();
            tb_tlicon_disconnect(t);
            return ok ? 0 : 1;
        });
        ASSERT_EQ(c.status, 0) << c.out;
    }
    // Opens, prints what look sees and closes (or, with crash, ends
    // without a close).
    child look(const std::function<void()>& body, bool crash = false) {
        // The body runs in a forked copy of the process, so variables it changes don't reach the
        // test; it has to print what the test needs.
        return run("", [&] {
            tb_tlicon_t* t = connectdba();
            if (t == nullptr) {
                return 1;
            }
            body();
            // Without the disconnect the child still returns 0, and run() ends it with _exit, so
            // nothing closes the database on the way out.
            if (!crash) {
                tb_tlicon_disconnect(t);
            }
            return 0;
        });
    }
    std::string checkfile() {
        tavchk::options opt;
        opt.files.push_back(dirfile("t.db"));
        tavchk::result res;
        return tavchk::check(opt, &res) == 0 ? std::string() : tavchk::errors_text(res);
    }
};

TEST_F(tab0dbup, MissingTablesAreMadeAndGrantedToPublic) {
    child before = look(printtables);
    ASSERT_EQ(before.status, 0) << before.out;
    craft([] {
        // Both drops share one transaction, so the next open finds both tables missing or, if one
        // drop fails, the test stops at craft.
        return onsystem([](rs_sysi_t* cd, tb_trans_t* tr, su_err_t** e) {
            return tb_admi_droptable(cd, tr, TB_DD_SYS_TABLEMODES, RS_RELH_SYSSCHEMA, e) &&
                   tb_admi_droptable(cd, tr, TB_DD_SYS_TMP_HOTSTANDBY, RS_RELH_SYSSCHEMA, e);
        });
    });
    child after = look([] {
        printtables();
        printpublic();
    });
    ASSERT_EQ(after.status, 0) << after.out;
    // Exactly the two dropped tables are new; every other keeps its id.
    std::vector<std::string> b = lines(before.out, "table ");
    std::vector<std::string> a = lines(after.out, "table ");
    // The loop walks both lists by one index, so they must be equally long.
    ASSERT_EQ(a.size(), b.size()) << after.out;
    std::vector<std::string> changed;
    for (std::size_t i = 0; i < a.size(); i++) {
        // A table dropped and made again keeps its name but gets a new id, so its line differs.
        if (a[i] != b[i]) {
            // Cuts out the name: in "table SYS_TABLEMODES 31" it starts at 6, the last blank is at
            // 20, and 20 - 6 gives its 14 characters.
            changed.push_back(a[i].substr(6, a[i].rfind(' ') - 6));
        }
    }
    EXPECT_EQ(changed, (std::vector<std::string>{TB_DD_SYS_TABLEMODES, TB_DD_SYS_TMP_HOTSTANDBY})) << after.out;
    EXPECT_NE(after.out.find("public SYS_TABLEMODES 17\n"), std::string::npos) << after.out;
    EXPECT_NE(after.out.find("public SYS_TMP_HOTSTANDBY 17\n"), std::string::npos) << after.out;
    EXPECT_EQ(checkfile(), "");
}

TEST_F(tab0dbup, AnOldSysTypesIsRebuiltOnce) {
    // The id tells whether the table was made anew, and the row count whether it was filled again.
    auto show = [] {
        std::printf("id %s\n", tables()[TB_DD_SYS_TYPES].c_str());
        std::printf("types %zu\n", rows(TB_DD_SYS_TYPES, {{"MINIMUM_SCALE"}, {"TYPE_NAME"}, {}}).size());
    };
    child orig = look(show);
    ASSERT_EQ(orig.status, 0) << orig.out;
    craft([] {
        return onsystem([](rs_sysi_t* cd, tb_trans_t* tr, su_err_t** e) {
            // SYS_TYPES as older versions had it: no MINIMUM_SCALE.
            rs_entname_t en;
            rs_entname_initbuf(&en, RS_RELH_SYSSCHEMA, TB_DD_SYS_TYPES);
            tb_priv_entry_t* entry = nullptr;
            rs_relh_t* relh = tb_dd_relbyname(cd, &en, &entry, e);
            if (relh == nullptr) {
                return 0;
            }
            // tb_dd_dropcolumn returns 0 for success, so the comparison turns it into the nonzero
            // that onsystem expects.
            int ok = tb_dd_dropcolumn(cd, tr, relh, "MINIMUM_SCALE", rs_sysi_auth(cd), e) == 0;
            // The handle from tb_dd_relbyname is released whether or not the drop succeeded.
            rs_relh_done(cd, relh);
            return ok;
        });
    });
    child first = look(show);
    ASSERT_EQ(first.status, 0) << first.out;
    // A changed id proves that the table was replaced and not merely given the column.
    EXPECT_NE(lines(first.out, "id "), lines(orig.out, "id ")) << first.out;
    EXPECT_NE(first.out.find("types 17\n"), std::string::npos) << first.out;
    child second = look(show);
    ASSERT_EQ(second.status, 0) << second.out;
    // The same id at the next open shows that the rebuilt table is accepted as current and isn't
    // rebuilt each time.
    EXPECT_EQ(lines(second.out, "id "), lines(first.out, "id ")) << second.out;
    EXPECT_NE(second.out.find("types 17\n"), std::string::npos) << second.out;

    // No SYS_TYPES at all: made and filled without a drop.
    craft([] {
        return onsystem([](rs_sysi_t* cd, tb_trans_t* tr, su_err_t** e) {
            return tb_admi_droptable(cd, tr, TB_DD_SYS_TYPES, RS_RELH_SYSSCHEMA, e);
        });
    });
    child made = look(show);
    ASSERT_EQ(made.status, 0) << made.out;
    EXPECT_NE(made.out.find("types 17\n"), std::string::npos) << made.out;
    EXPECT_EQ(checkfile(), "");
}

TEST_F(tab0dbup, ACollationRowWithoutItsCodeBecomesFin) {
    // SetUp's database has code 0 and "ISO 8859-1". Once the code is null that text doesn't count:
    // the upgrade must write 1 and "FIN", in capitals, where a missing row gives "Fin".
    craft([] {
        tb_tlicon_t* tcon = tb_tlicon_createsys(syscd());
        tb_tlicur_t* c = tb_tlicur_create(tcon, RS_RELH_SYSSCHEMA, TB_DD_SYS_INFO);
        char* str = nullptr;
        ss_int4_t v = 0;
        (void)tb_tlicur_bindstr(c, "VALUE_STR", &str);
        (void)tb_tlicur_bindint(c, "VALUE_INT", &v);
        (void)tb_tlicur_constrstr(c, "PROPERTY", RS_RELOP_EQUAL, TB_DD_INFO_COLLATION);
        // The update acts on the row the cursor stands on, so next must have fetched it before
        // VALUE_INT is set to null.
        int ok = tb_tlicur_open(c) == 0 && tb_tlicur_next(c) == TLI_RC_SUCC &&
                 tb_tlicur_setnull(c, "VALUE_INT") == 0 && tb_tlicur_update(c) == 0;
        tb_tlicur_free(c);
        ok = ok && tb_tlicon_commit(tcon) == 0;
        tb_tlicon_free(tcon);
        return ok;
    });
    child c = look([] {
        for (const std::string& r : rows(TB_DD_SYS_INFO, {{"VALUE_INT"}, {"PROPERTY", "VALUE_STR"}, {}})) {
            std::printf("info %s\n", r.c_str());
        }
    });
    ASSERT_EQ(c.status, 0) << c.out;
    EXPECT_NE(c.out.find("info 1|COLLATION_SEQ|FIN\n"), std::string::npos) << c.out;
}

TEST_F(tab0dbup, OldUniqueKeyNamesAreReplacedAndSequencesRebuilt) {
    // The names come from the catalog's own functions, so the test follows any change in how they
    // are formed.
    char oldproc[128];
    char oldev[128];
    char newproc[128];
    char newev[128];
    tb_dd_oldunqkeyname(TB_DD_SYS_PROCEDURES, oldproc, sizeof oldproc);
    tb_dd_oldunqkeyname(TB_DD_SYS_EVENTS, oldev, sizeof oldev);
    tb_dd_newunqkeyname(TB_DD_SYS_PROCEDURES, newproc, sizeof newproc);
    tb_dd_newunqkeyname(TB_DD_SYS_EVENTS, newev, sizeof newev);
    // A sequence row to carry over, then the keys under their old names
    // (the next open upgrades them).
    craft([] {
        tb_tlicon_t* tcon = tb_tlicon_createsys(syscd());
        tb_tlicur_t* c = tb_tlicur_create(tcon, RS_RELH_SYSSCHEMA, TB_DD_SYS_SEQUENCES);
        char name[] = "S1";
        char dense[] = "NO";
        char schema[] = "DBA";
        // The cursor binds the address of a char pointer, so each value needs a writable array and
        // a pointer variable of its own.
        char* pname = name;
        char* pdense = dense;
        char* pschema = schema;
        ss_int4_t id = 77777;
        (void)tb_tlicur_bindstr(c, "SEQUENCE_NAME", &pname);
        (void)tb_tlicur_bindint(c, "ID", &id);
        (void)tb_tlicur_bindstr(c, "DENSE", &pdense);
        (void)tb_tlicur_bindstr(c, "SEQUENCE_SCHEMA", &pschema);
        int ok = tb_tlicur_insert(c) == 0;
        tb_tlicur_free(c);
        ok = ok && tb_tlicon_commit(tcon) == 0;
        tb_tlicon_free(tcon);
        return ok;
    });
    // This must be the second craft: its own connect would already have upgraded old key names
    // left by the first, and the sequence row would then be added after the rebuild.
    craft([&] {
        return onsystem([&](rs_sysi_t* cd, tb_trans_t* tr, su_err_t** e) {
            char pn[] = "PROCEDURE_NAME";
            char ps[] = "PROCEDURE_SCHEMA";
            char en[] = "EVENT_NAME";
            char es[] = "EVENT_SCHEMA";
            char* pcols[] = {pn, ps};
            char* ecols[] = {en, es};
            // The new keys are dropped and the old names put on the same columns in one
            // transaction, so a failure at any of the four steps leaves the catalog as it was.
            return tb_admi_dropindex(cd, tr, newproc, nullptr, e) && tb_admi_dropindex(cd, tr, newev, nullptr, e) &&
                   tb_admi_createindex(cd, tr, oldproc, nullptr, TB_DD_SYS_PROCEDURES, nullptr, 1, 2, pcols,
                                       nullptr, e) &&
                   tb_admi_createindex(cd, tr, oldev, nullptr, TB_DD_SYS_EVENTS, nullptr, 1, 2, ecols, nullptr, e);
        });
    });
    auto show = [] {
        for (const std::string& r : rows(TB_DD_SYS_KEYS, {{}, {"KEY_NAME"}, {}})) {
            if (r.find("UNQKEY") != std::string::npos) {
                std::printf("key %s\n", r.c_str());
            }
        }
        for (const std::string& r : rows(TB_DD_SYS_SEQUENCES, {{"ID"}, {"SEQUENCE_NAME", "SEQUENCE_SCHEMA"}, {}})) {
            std::printf("seq %s\n", r.c_str());
        }
        std::map<std::string, std::string> t = tables();
        // Prints 1 if a SYS_SEQUENCES2 is still in the catalog, 0 if not; after the upgrade it
        // must be gone.
        std::printf("seq2 %d\n", static_cast<int>(t.count("SYS_SEQUENCES2")));
    };
    // The upgrade runs, and the process dies before any close.
    child up = look(show, true);
    ASSERT_EQ(up.status, 0) << up.out;
    // The same checks run on the upgrading process and on a new open after its crash, so the
    // upgrade must have survived without a close. This second look does close the database, which
    // checkfile needs.
    for (child c : {up, look(show)}) {
        EXPECT_NE(c.out.find(std::string("key ") + newproc + "\n"), std::string::npos) << c.out;
        EXPECT_NE(c.out.find(std::string("key ") + newev + "\n"), std::string::npos) << c.out;
        // The newline in the search text keeps a name from matching the start of a longer one.
        EXPECT_EQ(c.out.find(std::string("key ") + oldproc + "\n"), std::string::npos) << c.out;
        EXPECT_EQ(c.out.find(std::string("key ") + oldev + "\n"), std::string::npos) << c.out;
        EXPECT_NE(c.out.find("seq 77777|S1|DBA\n"), std::string::npos) << c.out;
        EXPECT_NE(c.out.find("seq2 0\n"), std::string::npos) << c.out;
    }
    EXPECT_EQ(checkfile(), "");
}

}  // namespace

}  // namespace tab0db_upgrade_test
