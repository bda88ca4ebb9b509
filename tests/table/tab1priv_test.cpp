// tab1priv tests: the checks on a privilege entry as one table of entries
// and questions (no entry passes everything; column masks count for "any"
// but not for a table bit; a column at or past the mask count has none),
// the protected table names compared exactly, and the lookups' answer of
// no entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "table/tab1priv.h"

namespace {

TEST(tab1priv, ChecksOnAnEntry) {
    ss_uint4_t updcol0[] = {2, TB_PRIV_UPDATE, 0};
    ss_uint4_t nocols[] = {0};
    tb_priv_entry_t none0{1, 0, 0, nullptr, nullptr};
    tb_priv_entry_t selins{1, TB_PRIV_SELECT | TB_PRIV_INSERT, 0, nullptr, nullptr};
    tb_priv_entry_t alter{1, TB_PRIV_ALTER, 0, nullptr, nullptr};
    tb_priv_entry_t cols{1, 0, 0, updcol0, nullptr};
    tb_priv_entry_t emptycols{1, 0, 0, nocols, nullptr};
    tb_priv_entry_t all{1, -1, -1, nullptr, nullptr};
    struct cas {
        const char* what;
        const tb_priv_entry_t* e;
        bool any, canalter, hascols;
        bool has_sel, has_selins, has_seldel;
        bool col0upd, col0ref, col1upd, col2upd;
    };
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
        EXPECT_EQ(tb_priv_has(c.e, TB_PRIV_SELECT | TB_PRIV_INSERT), c.has_selins);
        EXPECT_EQ(tb_priv_has(c.e, TB_PRIV_SELECT | TB_PRIV_DELETE), c.has_seldel);
        EXPECT_EQ(tb_priv_hascol(c.e, 0, TB_PRIV_UPDATE), c.col0upd);
        EXPECT_EQ(tb_priv_hascol(c.e, 0, TB_PRIV_REFERENCES), c.col0ref);
        EXPECT_EQ(tb_priv_hascol(c.e, 1, TB_PRIV_UPDATE), c.col1upd);
        EXPECT_EQ(tb_priv_hascol(c.e, 2, TB_PRIV_UPDATE), c.col2upd);
    }
}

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

// Until the privilege rows are read every lookup answers no entry, as for
// the _SYSTEM authorization, and a view's join succeeds.
TEST(tab1priv, LookupsGiveNoEntry) {
    tb_priv_entry_t stale{7, 0, 0, nullptr, nullptr};
    tb_priv_entry_t* e = &stale;
    tb_priv_getentry(nullptr, 7, false, &e);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(tb_priv_getviaview(nullptr, 7, false, 8, "S", nullptr, nullptr), 1);
}

}  // namespace
