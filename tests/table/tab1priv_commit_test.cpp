// tab1priv commit tests: a command that takes rights away reaches another
// connection when it commits, also when that connection built its
// privilege entry between the command and the commit (from the rows
// still committed then); a rollback leaves the rights as they were.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tab0db_fixture.h"
#include "tab1priv_rows.h"
#include "table/tab0admi.h"
#include "table/tab0relh.h"
#include "table/tab0tli.h"
#include "table/tab0tran.h"
#include "table/tab1priv.h"

namespace tab1priv_commit_test {

namespace {

using tab0db_fx::column;
using tab0db_fx::userconn;

// U1.T0 to U1.T3 (ids 24100, 24110, ...) and the roles R0 to R3, one of
// each for every case.
constexpr int NCASES = 4;
constexpr long TID = 24100;

constexpr long ADMIN = 10;    // ADM
constexpr long OWNER = 11;    // U1
constexpr long READER = 12;   // U2
constexpr long ROLE = 13;     // R0, then R1 14 and so on

char* mut(const char* s) { return const_cast<char*>(s); }

class tab1priv_commit : public tab1priv_rows::fixture {
protected:
    void SetUp() override {
        tab1priv_rows::fixture::SetUp();
        struct userrow {
            long id;
            std::string name;
            const char* type;
            ss_int4_t priv;
        };
        std::vector<userrow> users = {{ADMIN, "ADM", "USER", 1}, {OWNER, "U1", "USER", 0}, {READER, "U2", "USER", 0}};
        for (int i = 0; i < NCASES; i++) {
            addrel("U1", ("T" + std::to_string(i)).c_str(), TID + 10 * i, {{"K", "INTEGER", nullptr, false}});
            users.push_back({ROLE + i, "R" + std::to_string(i), "ROLE", 0});
        }
        tb_tlicon_t* con = tb_tlicon_createsys(syscd_);
        for (const auto& u : users) {
            ASSERT_NO_FATAL_FAILURE(tab1priv_rows::putuser(con, u.id, u.name.c_str(), u.type, u.priv));
        }
        EXPECT_EQ(tb_tlicon_commit(con), 0);
        tb_tlicon_free(con);
        admin_ = user("ADM", ADMIN, true);
        reader_ = user("U2", READER, false);
    }

    // The code of opening the table for the reader (0: opened).  Each open
    // looks its privilege entry up again.
    int readeropens(const char* table) {
        su_err_t* e = nullptr;
        tb_relh_t* h = tb_relh_create(reader_->cd(), table, "U1", nullptr, TB_RELH_DIRECT, nullptr, nullptr, &e);
        int code = e != nullptr ? e->code : 0;
        su_err_done(e);
        if (h != nullptr) {
            tb_relh_free(reader_->cd(), h);
        }
        return code;
    }

    // SELECT on the table to the grantee, committed.
    void grantselect(const char* table, const char* grantee) {
        char* to[] = {mut(grantee), nullptr};
        su_err_t* err = nullptr;
        ASSERT_EQ(tb_admi_grant(admin_->cd(), admin_->trans(), table, "U1", to, TB_ADMI_PRIV_SELECT, 0, nullptr, 0,
                                nullptr, 0, 0, &err),
                  1);
        su_err_done(err);
        ASSERT_EQ(commit(admin_->cd(), admin_->trans()), 1);
    }
    // The role to U2, committed.
    void grantrole(const char* role) {
        char* roles[] = {mut(role), nullptr};
        char* users[] = {mut("U2"), nullptr};
        su_err_t* err = nullptr;
        ASSERT_EQ(tb_admi_grantrole(admin_->cd(), admin_->trans(), roles, users, 0, 0, &err), 1);
        su_err_done(err);
        ASSERT_EQ(commit(admin_->cd(), admin_->trans()), 1);
    }

    userconn* admin_ = nullptr;
    userconn* reader_ = nullptr;
};

// Each command takes U2's SELECT away, directly or through its role.  U2
// builds its entry before the command and again between the command and
// its end; after the end, U2 holds what the end left.
TEST_F(tab1priv_commit, TheEndOfTheTakingTransactionReachesEntriesBuiltBeforeIt) {
    using command = std::function<int(rs_sysi_t*, tb_trans_t*, const char* table, const char* role, su_err_t**)>;
    struct step {
        const char* what;
        bool viarole;   // SELECT granted to the role, the role to U2
        command run;
        bool commits;   // else rolled back
        int after;      // the reader's open after the end
    };
    command revokeselect = [](rs_sysi_t* cd, tb_trans_t* trans, const char* table, const char*, su_err_t** e) {
        char* from[] = {mut("U2"), nullptr};
        return tb_admi_revoke(cd, trans, table, "U1", from, TB_ADMI_PRIV_SELECT, 0, nullptr, 0, nullptr, e);
    };
    command revokerole = [](rs_sysi_t* cd, tb_trans_t* trans, const char*, const char* role, su_err_t** e) {
        char* roles[] = {mut(role), nullptr};
        char* users[] = {mut("U2"), nullptr};
        return tb_admi_grantrole(cd, trans, roles, users, 0, 1, e);
    };
    command droprole = [](rs_sysi_t* cd, tb_trans_t* trans, const char*, const char* role, su_err_t** e) {
        return tb_admi_droprole(cd, trans, role, e);
    };
    const step steps[NCASES] = {
        {"REVOKE SELECT committed", false, revokeselect, true, E_RELNOTEXIST_S},
        {"REVOKE role committed", true, revokerole, true, E_RELNOTEXIST_S},
        {"DROP ROLE committed", true, droprole, true, E_RELNOTEXIST_S},
        {"REVOKE SELECT rolled back", false, revokeselect, false, 0},
    };
    for (int i = 0; i < NCASES; i++) {
        const step& s = steps[i];
        SCOPED_TRACE(s.what);
        const std::string table = "T" + std::to_string(i);
        const std::string role = "R" + std::to_string(i);
        if (s.viarole) {
            grantselect(table.c_str(), role.c_str());
            grantrole(role.c_str());
        } else {
            grantselect(table.c_str(), "U2");
        }
        EXPECT_EQ(readeropens(table.c_str()), 0);
        su_err_t* err = nullptr;
        ASSERT_EQ(s.run(admin_->cd(), admin_->trans(), table.c_str(), role.c_str(), &err), 1);
        su_err_done(err);
        // Uncommitted: the reader reads the rows committed so far.
        EXPECT_EQ(readeropens(table.c_str()), 0);
        if (s.commits) {
            ASSERT_EQ(commit(admin_->cd(), admin_->trans()), 1);
        } else {
            int done = 0;
            ASSERT_EQ(tb_trans_rollback(admin_->cd(), admin_->trans(), false, &done, nullptr), 1);
        }
        EXPECT_EQ(readeropens(table.c_str()), s.after);
    }
}

}  // namespace

}  // namespace tab1priv_commit_test
