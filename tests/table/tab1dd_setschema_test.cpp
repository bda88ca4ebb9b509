// tab1dd SET SCHEMA tests: moving U1.T to another user's schema as a case
// table (a schema that is no user, a name taken there, an owner that is no
// user, a move committed and one rolled back) with the SYS_TABLES row,
// the names the lookup finds and the privilege rows each leaves; and a
// move committed, then the database reopened without a checkpoint, so
// that the roll-forward replays the rename.
#include "tab1dd_write_fixture.h"
#include "tab1dd_crashfx.h"
#include "tab1priv_rows.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/dbe0db.h"
#include "table/tab1priv.h"

namespace tab1dd_setschema_test {

namespace {

using tab1ddw_fx::col;
using tab1ddw_fx::INT;
using tab1ddw_fx::STR;
using tab0db_fx::userconn;

constexpr long U1ID = 1;
constexpr long U2ID = 2;
constexpr long ADMID = 3;

const std::vector<tab0db_fx::column> tcols = {{"A", "INTEGER", nullptr, false}};

class tab1dd_setschema : public tab1dd_crashfx::fixture<tab1ddw_fx::fixture> {
protected:
    void SetUp() override {
        tab1ddw_fx::fixture::SetUp();
        tb_tlicon_t* con = tb_tlicon_createsys(syscd_);
        const struct {
            long id;
            const char* name;
            ss_int4_t priv;
        } users[] = {{U1ID, "U1", 0}, {U2ID, "U2", 0}, {ADMID, "ADM", 1}};
        for (const auto& u : users) {
            ASSERT_NO_FATAL_FAILURE(tab1priv_rows::putuser(con, u.id, u.name, "USER", u.priv));
        }
        EXPECT_EQ(tb_tlicon_commit(con), 0);
        tb_tlicon_free(con);
        adm_ = connect("ADM", ADMID, true);
        relid_ = createtable(u1_, {"U1", "T", tcols, {0}});
        // The owner's row as CREATE TABLE writes it.
        con = tb_tlicon_createsys(syscd_);
        (void)tb_priv_grantrel(con, false, U1ID, true, relid_, TB_PRIV_CREATOR, U1ID);
        EXPECT_EQ(tb_tlicon_commit(con), 0);
        tb_tlicon_free(con);
    }

    // SYS_TABLES.TABLE_SCHEMA of the relation, in trans or committed.
    std::vector<std::string> schemaof(long relid, tb_trans_t* trans = nullptr) {
        return rows(TB_DD_SYS_TABLES, "ID", relid, {{"TABLE_SCHEMA", STR}}, trans);
    }
    // The relation's SYS_RELAUTH rows "grantee:PRIV:grantor:option".
    std::vector<std::string> privrows(long relid) {
        return rows(TB_DD_SYS_RELAUTH, "REL_ID", relid,
                    {{"UR_ID", INT}, {"PRIV", INT}, {"GRANT_ID", INT}, {"GRANT_OPT", STR}});
    }
    // The id the lookup of schema.name finds for the administrator, or 0.
    long idof(const char* schema, const char* name) {
        rs_relh_t* relh = find(adm_, schema, name);
        long id = relh != nullptr ? rs_relh_relid(adm_->cd(), relh) : 0;
        if (relh != nullptr) {
            rs_relh_done(adm_->cd(), relh);
        }
        return id;
    }
    // tb_dd_setschema of schema.name by the administrator: the result and
    // the reported text (empty for none).
    int setschema(const char* schema, const char* name, const char* newschema, std::string* p_text) {
        rs_sysi_t* cd = adm_->cd();
        rs_relh_t* relh = find(adm_, schema, name);
        EXPECT_NE(relh, nullptr) << schema << "." << name;
        if (relh == nullptr) {
            return -1;
        }
        su_err_t* err = nullptr;
        int rc = tb_dd_setschema(cd, adm_->trans(), relh, newschema, rs_sysi_auth(cd), &err);
        *p_text = err != nullptr ? err->text : "";
        EXPECT_EQ(err != nullptr ? rs_error_code(cd, err) : 0, rc);
        su_err_done(err);
        rs_relh_done(cd, relh);
        return rc;
    }

    userconn* adm_ = nullptr;
    long relid_ = 0;
};

bool endswith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_F(tab1dd_setschema, MovesAndTheirRefusals) {
    const long takenid = createtable(u1_, {"U2", "T", tcols, {0}});
    const long lostid = createtable(u1_, {"GONE", "T", tcols, {0}});
    const std::vector<std::string> ownerrow = {std::to_string(U1ID) + "|63|1|YES"};
    struct tcase {
        const char* what;
        const char* from;      // schema of the table moved
        const char* to;
        bool commits;          // else rolled back
        int rc;
        const char* error;     // the reported message, or none
        const char* schema;    // TABLE_SCHEMA after the end
        std::vector<std::string> privs;   // SYS_RELAUTH of U1.T after the end
    };
    const tcase cases[] = {
        {"no such user", "U1", "NOBODY", true, E_ILLUSERNAME_S, "Illegal user name NOBODY", "U1", ownerrow},
        {"name taken", "U1", "U2", true, E_RELEXIST_S, "Table name T conflicts with an existing entity", "U1",
         ownerrow},
        {"owner no user", "GONE", "U1", true, E_ILLUSERNAME_S, "Illegal user name GONE", "GONE", {}},
        {"rolled back", "U1", "ADM", false, 0, nullptr, "U1", ownerrow},
        {"committed", "U1", "ADM", true, 0, nullptr, "ADM", {"1|31|1|YES", "3|63|3|YES"}},
    };
    for (const tcase& t : cases) {
        SCOPED_TRACE(t.what);
        const long id = std::string(t.from) == "GONE" ? lostid : relid_;
        std::string text;
        EXPECT_EQ(setschema(t.from, "T", t.to, &text), t.rc);
        if (t.error != nullptr) {
            EXPECT_TRUE(endswith(text, t.error)) << text;
            // A refusal writes nothing in the transaction.
            EXPECT_EQ(schemaof(id, adm_->trans()), std::vector<std::string>{t.from});
        } else {
            EXPECT_EQ(text, "");
            EXPECT_EQ(schemaof(id, adm_->trans()), std::vector<std::string>{t.to});
        }
        if (t.commits) {
            EXPECT_EQ(commit(adm_->cd(), adm_->trans()), 1);
        } else {
            rollback(adm_);
        }
        EXPECT_EQ(schemaof(id), std::vector<std::string>{t.schema});
        EXPECT_EQ(idof(t.schema, "T"), id);
        if (std::string(t.schema) != t.from) {
            EXPECT_EQ(idof(t.from, "T"), 0);
        }
        if (id == relid_) {
            EXPECT_EQ(privrows(relid_), t.privs);
        }
        EXPECT_EQ(idof("U2", "T"), takenid);
    }
}

// The rename is in the log: the move committed and the process killed
// before any checkpoint, the roll-forward replays it and the table is
// found under its new name only.
TEST_F(tab1dd_setschema, AMoveCommittedBeforeAKillIsRolledForward) {
    closewhole();
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dbe_faulthooks::death_setup();
        openwhole();
        sys_ = connect("_SYSTEM", -1, true);
        u1_ = connect("U1", U1ID, false);
        adm_ = connect("ADM", ADMID, true);
        tb_dd_loadnames(syscd_, dbe_db_getrbuf(db_));
        std::string text;
        if (setschema("U1", "T", "U2", &text) != 0 || commit(adm_->cd(), adm_->trans()) != 1) {
            _exit(3);
        }
        kill(getpid(), SIGKILL);
        _exit(1);
    }
    ASSERT_NO_FATAL_FAILURE(expectkilled(pid));

    // As the open does: the names first, then the roll-forward.
    unsigned long ntrx = 0;
    ASSERT_NO_FATAL_FAILURE(recover(true, &ntrx));
    EXPECT_GT(ntrx, 0u);
    sys_ = connect("_SYSTEM", -1, true);
    u1_ = connect("U1", U1ID, false);
    adm_ = connect("ADM", ADMID, true);
    EXPECT_EQ(schemaof(relid_), std::vector<std::string>{"U2"});
    EXPECT_EQ(idof("U2", "T"), relid_);
    EXPECT_EQ(idof("U1", "T"), 0);
}

}  // namespace

}  // namespace tab1dd_setschema_test
