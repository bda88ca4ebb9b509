// tab0tli tests on the table-level fixture: internal connections (their
// transactions, commits and errors) and internal cursors (bind types and
// their NULL rules, the interface's own codes, the ORDER BY refusal, the
// latch of failed writes and statement commits, a write given up while it
// waits for a lock).
#include "table/tab0tli.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tab0db_fixture.h"
#include "table/tab0relc.h"
#include "table/tab0tran.h"
#include "types/rs0cons.h"
#include "types/uti0dyn.h"

namespace {

using tab0db_fx::column;
using tab0db_fx::userconn;

constexpr long RELID = 22000;

// The table's columns; ID is the clustering key, I the secondary key's.
const std::vector<column> cols = {
    {"ID", "INTEGER", nullptr, false},
    {"I", "INTEGER", nullptr, true},
    {"L", "INTEGER", nullptr, true},
    {"F", "REAL", nullptr, true},
    {"D", "DOUBLE PRECISION", nullptr, true},
    {"N", "DECIMAL", "16,2", true},
    {"S", "VARCHAR", nullptr, true},
    {"T", "DATE", nullptr, true},
    {"B", "VARBINARY", nullptr, true},
    {"V", "VARCHAR", nullptr, true},
};

class tab0tli : public tab0db_fx::fixture {
protected:
    void SetUp() override {
        tab0db_fx::fixture::SetUp();
        user_ = connect("U", 1, false);
        addrel("_SYSTEM", "TLIT", RELID, cols, 1);
    }
    void TearDown() override { tab0db_fx::fixture::TearDown(); }
    rs_sysi_t* ucd() { return user_->cd(); }

    tb_tlicur_t* cursor(tb_tlicon_t* con) {
        tb_tlicur_t* c = tb_tlicur_create(con, "_SYSTEM", "TLIT");
        EXPECT_NE(c, nullptr);
        return c;
    }
    // Inserts (id, i) on the connection: the write's result.
    int insert(tb_tlicon_t* con, ss_int4_t id, ss_int4_t i, bool idnull = false) {
        tb_tlicur_t* c = cursor(con);
        EXPECT_EQ(tb_tlicur_bindint(c, "ID", &id), 0);
        EXPECT_EQ(tb_tlicur_bindint(c, "I", &i), 0);
        if (idnull) {
            EXPECT_EQ(tb_tlicur_setnull(c, "ID"), 0);
        }
        int rc = tb_tlicur_insert(c);
        tb_tlicur_free(c);
        return rc;
    }
    // "id:i" of every committed row, in ID order, read by a new connection.
    std::vector<std::string> stored() {
        tb_tlicon_t* con = tb_tlicon_createsys(ucd());
        tb_tlicur_t* c = cursor(con);
        ss_int4_t id = 0;
        ss_int4_t i = 0;
        EXPECT_EQ(tb_tlicur_bindint(c, "ID", &id), 0);
        EXPECT_EQ(tb_tlicur_bindint(c, "I", &i), 0);
        EXPECT_EQ(tb_tlicur_orderby(c, "ID"), 0);
        EXPECT_EQ(tb_tlicur_open(c), 0);
        std::vector<std::string> out;
        while (tb_tlicur_next(c) == 0) {
            out.push_back(std::to_string(id) + ":" + std::to_string(i));
        }
        tb_tlicur_free(c);
        EXPECT_EQ(tb_tlicon_commit(con), 0);
        tb_tlicon_free(con);
        return out;
    }
    static int commitcode(tb_tlicon_t* con, int* p_code) {
        int rc = tb_tlicon_commit(con);
        *p_code = tb_tlicon_errcode(con);
        return rc;
    }

    userconn* user_ = nullptr;
};

// ==== connections ==============================================================================

TEST_F(tab0tli, AnInternalConnectionRunsOnTheSystemConnection) {
    tdb_.tdb_collation = 1;
    tb_tlicon_t* con = tb_tlicon_createsys(ucd());
    EXPECT_EQ(con->tc_chk, TB_TLICON_CHK);
    EXPECT_EQ(tb_tlicon_cd(con), syscd_);
    EXPECT_EQ(tb_tlicon_db(con), db_);
    EXPECT_EQ(tb_tlicon_collation(con), 1);
    EXPECT_EQ(con->tc_internal, 1);
    EXPECT_EQ(con->tc_owntrans, 1);
    // Its own transaction belongs to the cd it was made from.
    EXPECT_EQ(tb_tlicon_trans(con)->tr_cd, ucd());
    tb_tlicon_setinternal(con, 0);
    EXPECT_EQ(con->tc_internal, 0);
    tb_tlicon_free(con);
}

TEST_F(tab0tli, NoLoggingOfTheTableConnectionReachesTheOwnTransaction) {
    for (int nolog : {0, 1}) {
        tdb_.tdb_syscon.tc_nolog = nolog;
        tb_tlicon_t* con = tb_tlicon_createsys(ucd());
        EXPECT_EQ(tb_tlicon_trans(con)->tr_nolog, nolog == 1) << nolog;
        tb_tlicon_free(con);
    }
    tdb_.tdb_syscon.tc_nolog = 0;
}

TEST_F(tab0tli, FreeingAConnectionEndsOnlyItsOwnTransaction) {
    struct tcase {
        const char* name;
        bool owntrans;
        bool commit;
        std::vector<std::string> rows;
    };
    const tcase cases[] = {
        {"createsys freed without commit", true, false, {}},
        {"createsys committed", true, true, {"1:10"}},
        {"createtrans freed, the caller commits", false, true, {"1:10"}},
        {"createtrans freed, the caller rolls back", false, false, {}},
    };
    for (const tcase& t : cases) {
        SCOPED_TRACE(t.name);
        tb_tlicon_t* con = t.owntrans ? tb_tlicon_createsys(ucd()) : tb_tlicon_createtrans(ucd(), user_->trans());
        EXPECT_EQ(insert(con, 1, 10), 0);
        if (t.owntrans && t.commit) {
            EXPECT_EQ(tb_tlicon_commit(con), 0);
        }
        tb_tlicon_free(con);
        if (!t.owntrans) {
            // The caller's transaction is still open with the row in it.
            ASSERT_TRUE(tb_trans_isbegun(ucd(), user_->trans()));
            if (t.commit) {
                EXPECT_EQ(commit(ucd(), user_->trans()), 1);
            } else {
                int done = 0;
                EXPECT_EQ(tb_trans_rollback(ucd(), user_->trans(), false, &done, nullptr), 1);
            }
        }
        EXPECT_EQ(stored(), t.rows);
        // Leave the table empty for the next case.
        tb_tlicon_t* del = tb_tlicon_createsys(ucd());
        tb_tlicur_t* c = cursor(del);
        EXPECT_EQ(tb_tlicur_open(c), 0);
        while (tb_tlicur_next(c) == 0) {
            EXPECT_EQ(tb_tlicur_delete(c), 0);
        }
        tb_tlicur_free(c);
        EXPECT_EQ(tb_tlicon_commit(del), 0);
        tb_tlicon_free(del);
    }
}

TEST_F(tab0tli, ConnectionErrorsAreKeptFetchedOnceAndCleared) {
    tb_tlicon_t* con = tb_tlicon_createsys(ucd());
    const char* text = nullptr;
    int code = -1;
    EXPECT_EQ(tb_tlicon_geterror(con, &text, &code), 0);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(tb_tlicur_create(con, "_SYSTEM", "NOSUCH"), nullptr);
    ASSERT_EQ(tb_tlicon_geterror(con, &text, &code), 1);
    EXPECT_EQ(code, 13011);
    EXPECT_NE(std::strstr(text, "NOSUCH"), nullptr) << text;
    const char* again = nullptr;
    EXPECT_EQ(tb_tlicon_geterror(con, &again, &code), 1);
    EXPECT_EQ(again, text);
    EXPECT_EQ(tb_tlicon_errcode(con), 13011);
    tb_tlicon_clearerror(con);
    EXPECT_EQ(tb_tlicon_errcode(con), 0);
    // The next failing operation replaces the error; a successful one
    // clears it.
    EXPECT_EQ(tb_tlicur_create(con, "_SYSTEM", "NOSUCH"), nullptr);
    EXPECT_EQ(tb_tlicon_commit(con), 0);
    EXPECT_EQ(tb_tlicon_errcode(con), 0);
    tb_tlicon_free(con);
}

TEST_F(tab0tli, TransactionCallsRunToTheEnd) {
    tb_tlicon_t* con = tb_tlicon_createsys(ucd());
    EXPECT_EQ(tb_tlicon_begin(con), 0);
    EXPECT_TRUE(tb_trans_isbegun(syscd_, tb_tlicon_trans(con)));
    EXPECT_EQ(insert(con, 1, 10), 0);
    EXPECT_EQ(tb_tlicon_rollback(con), 0);
    EXPECT_FALSE(tb_trans_isbegun(syscd_, tb_tlicon_trans(con)));
    EXPECT_EQ(insert(con, 2, 20), 0);
    EXPECT_EQ(tb_tlicon_stmtcommit(con), 0);
    EXPECT_EQ(tb_tlicon_stmtrollback(con), 0);
    EXPECT_EQ(tb_tlicon_commit(con), 0);
    tb_tlicon_free(con);
    EXPECT_EQ(stored(), std::vector<std::string>{"2:20"});
}

}  // namespace
