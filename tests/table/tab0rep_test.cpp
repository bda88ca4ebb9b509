// tab0rep tests: the hot-standby record as case tables: the role and the
// counters read from the rows (exact role texts, decimal prefixes, no row,
// no table), the counters saved and loaded again with a row rewritten
// only when its value changes, and the role set step by step with the
// role-switch log records it writes.  SYS_TMP_HOTSTANDBY is made as its
// CREATE text lays it out.
#include "tab1dd_write_fixture.h"

#include <string>
#include <vector>

#include "engine/dbe6log.h"
#include "engine/dbe8msg.h"
#include "table/tab0rep.h"
#include "types/dt0date.h"

namespace tab0rep_test {

namespace {

using tab0db_fx::userconn;

char* mut(const char* s) { return const_cast<char*>(s); }

// The MODTIME written by the tests' own rows: a write by tab0rep replaces
// it with the time now.
constexpr int MARKYEAR = 2001;

// A property row as read back; rewritten false when MODTIME still holds
// the tests' mark.
struct row {
    std::string property;
    std::string value;
    std::string schema;
    bool rewritten;
    bool operator==(const row&) const = default;
};
std::ostream& operator<<(std::ostream& os, const row& r) {
    return os << r.property << "|" << r.value << "|" << r.schema << (r.rewritten ? "|new" : "|mark");
}

class tab0rep : public tab1ddw_fx::fixture {
protected:
    void makehsb() {
        createtable(sys_, {RS_RELH_SYSSCHEMA,
                           TB_DD_SYS_TMP_HOTSTANDBY,
                           {{"PROPERTY", "VARCHAR", nullptr, false},
                            {"VALUE", "VARCHAR", nullptr, false},
                            {"HOTSTANDBY_SCHEMA", "VARCHAR", nullptr, true},
                            {"MODTIME", "TIMESTAMP", nullptr, true}},
                           {0}});
    }

    // Every row with MODTIME set to the mark (so that a later write shows);
    // rows in the order of the key.
    std::vector<row> rowsmarked() {
        std::vector<row> out;
        tb_tlicon_t* con = tb_tlicon_createsys(syscd_);
        tb_tlicur_t* c = tb_tlicur_create(con, RS_RELH_SYSSCHEMA, TB_DD_SYS_TMP_HOTSTANDBY);
        EXPECT_NE(c, nullptr);
        char* prop = nullptr;
        char* value = nullptr;
        char* schema = nullptr;
        dt_date_t modtime{};
        EXPECT_EQ(tb_tlicur_bindstr(c, "PROPERTY", &prop), 0);
        EXPECT_EQ(tb_tlicur_bindstr(c, "VALUE", &value), 0);
        EXPECT_EQ(tb_tlicur_bindstr(c, "HOTSTANDBY_SCHEMA", &schema), 0);
        EXPECT_EQ(tb_tlicur_binddate(c, "MODTIME", &modtime), 0);
        EXPECT_EQ(tb_tlicur_open(c), 0);
        while (tb_tlicur_next(c) == 0) {
            bool marked = !tb_tlicur_isnull(c, "MODTIME") && dt_date_year(&modtime) == MARKYEAR;
            out.push_back({prop, value, schema != nullptr ? schema : "-", !marked});
            EXPECT_EQ(dt_date_setdata(&modtime, MARKYEAR, 1, 1, 0, 0, 0, 0), 1);
            (void)tb_tlicur_clearnull(c, "MODTIME");
            EXPECT_EQ(tb_tlicur_update(c), 0);
        }
        tb_tlicur_free(c);
        EXPECT_EQ(tb_tlicon_commit(con), 0);
        tb_tlicon_free(con);
        return out;
    }

    // Replaces the rows by (property, value) pairs, marked, schema "X".
    void setrows(const std::vector<std::pair<const char*, const char*>>& props) {
        tb_tlicon_t* con = tb_tlicon_createsys(syscd_);
        tb_tlicur_t* c = tb_tlicur_create(con, RS_RELH_SYSSCHEMA, TB_DD_SYS_TMP_HOTSTANDBY);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(tb_tlicur_open(c), 0);
        while (tb_tlicur_next(c) == 0) {
            EXPECT_EQ(tb_tlicur_delete(c), 0);
        }
        tb_tlicur_free(c);
        for (const auto& [p, v] : props) {
            c = tb_tlicur_create(con, RS_RELH_SYSSCHEMA, TB_DD_SYS_TMP_HOTSTANDBY);
            char* prop = mut(p);
            char* value = mut(v);
            char* schema = mut("X");
            dt_date_t modtime{};
            EXPECT_EQ(dt_date_setdata(&modtime, MARKYEAR, 1, 1, 0, 0, 0, 0), 1);
            EXPECT_EQ(tb_tlicur_bindstr(c, "PROPERTY", &prop), 0);
            EXPECT_EQ(tb_tlicur_bindstr(c, "VALUE", &value), 0);
            EXPECT_EQ(tb_tlicur_bindstr(c, "HOTSTANDBY_SCHEMA", &schema), 0);
            EXPECT_EQ(tb_tlicur_binddate(c, "MODTIME", &modtime), 0);
            EXPECT_EQ(tb_tlicur_insert(c), 0);
            tb_tlicur_free(c);
        }
        EXPECT_EQ(tb_tlicon_commit(con), 0);
        tb_tlicon_free(con);
    }

    // tb_hsb_getprop on a connection of its own: found, and the number.
    std::pair<int, long> getprop(const char* property) {
        tb_tlicon_t* con = tb_tlicon_createsys(u1_->cd());
        long v = -99;
        int found = tb_hsb_getprop(con, property, &v);
        EXPECT_EQ(tb_tlicon_commit(con), 0);
        tb_tlicon_free(con);
        return {found, v};
    }

    // The role-switch records in the log so far.
    std::vector<int> switches() {
        std::vector<int> out;
        for (const logrec& r : logrecords()) {
            if (r.type == DBE_LOGREC_SWITCHTOMASTER || r.type == DBE_LOGREC_SWITCHTOSLAVE) {
                out.push_back(r.type);
            }
        }
        return out;
    }
};

// What the rows say.  Only the exact texts MASTER and SLAVE give a role; a
// value reads as its leading decimal number.
TEST_F(tab0rep, ReadsTheRoleAndTheCountersFromTheRows) {
    struct rowcase {
        const char* what;
        bool table;
        std::vector<std::pair<const char*, const char*>> rows;
        int role;
        std::pair<int, long> opcount;   // REPOPCOUNT: found, number
    };
    const rowcase cases[] = {
        {"no table", false, {}, TB_HSB_STANDALONE, {0, -99}},
        {"no rows", true, {}, TB_HSB_STANDALONE, {0, -99}},
        {"master", true, {{"MODE", "MASTER"}, {"REPOPCOUNT", "123"}}, TB_HSB_MASTER, {1, 123}},
        {"slave", true, {{"MODE", "SLAVE"}, {"REPOPCOUNT", "  -45x"}}, TB_HSB_SLAVE, {1, -45}},
        {"standalone", true, {{"MODE", "STANDALONE"}, {"REPOPCOUNT", "abc"}}, TB_HSB_STANDALONE, {1, 0}},
        {"lower case", true, {{"MODE", "master"}, {"REPOPCOUNT", "+7"}}, TB_HSB_STANDALONE, {1, 7}},
        {"trailing blank", true, {{"MODE", "SLAVE "}, {"REPOPCOUNT", ""}}, TB_HSB_STANDALONE, {1, 0}},
    };
    bool made = false;
    for (const rowcase& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.table) {
            if (!made) {
                makehsb();
                made = true;
            }
            setrows(c.rows);
        }
        EXPECT_EQ(tb_hsb_getmode(u1_->cd()), c.role);
        EXPECT_EQ(getprop(TB_HSB_REPOPCOUNT), c.opcount);
        EXPECT_EQ(getprop(TB_HSB_REPTRXIDMAX).first, 0);
    }
}

// Saving writes a counter's row only when its text changes; loading puts
// the stored numbers back, and a database without the table keeps its
// counters and writes nothing.
TEST_F(tab0rep, CountersAreWrittenOnlyWhenTheyChange) {
    tb_hsb_savecounters(u1_->cd());
    dbe_db_setreptrxidmax(db_, 5);
    tb_hsb_loadcounters(u1_->cd());
    EXPECT_EQ(dbe_db_getreptrxidmax(db_), 5);
    makehsb();
    struct step {
        long trxidmax;
        long opcount;
        std::vector<row> after;
    };
    const step steps[] = {
        {0, 0, {{"REPOPCOUNT", "0", "U1", true}, {"REPTRXIDMAX", "0", "U1", true}}},
        {0, 0, {{"REPOPCOUNT", "0", "U1", false}, {"REPTRXIDMAX", "0", "U1", false}}},
        {2147483648L, 0, {{"REPOPCOUNT", "0", "U1", false}, {"REPTRXIDMAX", "2147483648", "U1", true}}},
        {2147483648L, -3, {{"REPOPCOUNT", "-3", "U1", true}, {"REPTRXIDMAX", "2147483648", "U1", false}}},
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.opcount);
        dbe_db_setreptrxidmax(db_, s.trxidmax);
        dbe_db_setrepopcount(db_, s.opcount);
        tb_hsb_savecounters(u1_->cd());
        EXPECT_EQ(rowsmarked(), s.after);
    }
    dbe_db_setreptrxidmax(db_, 1);
    dbe_db_setrepopcount(db_, 1);
    tb_hsb_loadcounters(u1_->cd());
    EXPECT_EQ(dbe_db_getreptrxidmax(db_), 2147483648L);
    EXPECT_EQ(dbe_db_getrepopcount(db_), -3);
}

// The role set step by step: a changed row to master or slave logs the
// switch in the writing transaction, standalone and an unchanged row log
// nothing; without the table, or on a read-only database, nothing is
// written.
TEST_F(tab0rep, SettingTheRoleWritesItsRowAndLogsTheSwitch) {
    EXPECT_EQ(tb_hsb_setmaster(u1_->cd(), db_), E_RELNOTEXIST_S);
    EXPECT_EQ(switches(), std::vector<int>{});
    makehsb();
    struct step {
        int (*set)(rs_sysi_t*, dbe_db_t*);
        bool readonly;
        int rc;
        std::vector<row> after;
        std::vector<int> logged;
    };
    constexpr int M = DBE_LOGREC_SWITCHTOMASTER;
    constexpr int S = DBE_LOGREC_SWITCHTOSLAVE;
    const step steps[] = {
        {tb_hsb_setmaster, false, 0, {{"MODE", "MASTER", "U1", true}}, {M}},
        {tb_hsb_setmaster, false, 0, {{"MODE", "MASTER", "U1", false}}, {M}},
        {tb_hsb_setslave, false, 0, {{"MODE", "SLAVE", "U1", true}}, {M, S}},
        {tb_hsb_setmaster, true, DBE_ERR_DBREADONLY, {{"MODE", "SLAVE", "U1", false}}, {M, S}},
        {tb_hsb_setstandalone, false, 0, {{"MODE", "STANDALONE", "U1", true}}, {M, S}},
        {tb_hsb_setstandalone, false, 0, {{"MODE", "STANDALONE", "U1", false}}, {M, S}},
        {tb_hsb_setslave, false, 0, {{"MODE", "SLAVE", "U1", true}}, {M, S, S}},
    };
    int i = 0;
    for (const step& s : steps) {
        SCOPED_TRACE(i++);
        dbe_db_setreadonly(db_, s.readonly);
        EXPECT_EQ(s.set(u1_->cd(), db_), s.rc);
        dbe_db_setreadonly(db_, false);
        EXPECT_EQ(rowsmarked(), s.after);
        EXPECT_EQ(switches(), s.logged);
    }
    EXPECT_EQ(tb_hsb_getmode(u1_->cd()), TB_HSB_SLAVE);
}

TEST_F(tab0rep, ARoleOutsideTheThreeIsAnInternalError) {
    makehsb();
    EXPECT_DEATH(
        {
            dbe_faulthooks::death_setup();
            (void)tb_hsb_setmode(u1_->cd(), db_, 3);
        },
        "Assertion failure: file tab0rep.cpp, line [0-9]+\nCode: 3");
}

}  // namespace

}  // namespace tab0rep_test
