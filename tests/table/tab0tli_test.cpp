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

#include "engine/dbe7ctr.h"
#include "tab0db_fixture.h"
#include "table/tab0relc.h"
#include "table/tab0tran.h"
#include "types/rs0cons.h"
#include "types/uti0dyn.h"

namespace tab0tli_test {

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

    // A cursor on the table the helpers work on (TLIT unless a case
    // names another).
    tb_tlicur_t* cursor(tb_tlicon_t* con) {
        tb_tlicur_t* c = tb_tlicur_create(con, schema_, table_);
        EXPECT_NE(c, nullptr);
        return c;
    }
    // Inserts (id, i) on the connection: the write's result.
    // Without id the NOT NULL column ID is not given.
    int insert(tb_tlicon_t* con, ss_int4_t id, ss_int4_t i, bool withid = true) {
        tb_tlicur_t* c = cursor(con);
        if (withid) {
            EXPECT_EQ(tb_tlicur_bindint(c, "ID", &id), 0);
        }
        EXPECT_EQ(tb_tlicur_bindint(c, "I", &i), 0);
        int rc = tb_tlicur_insert(c);
        tb_tlicur_free(c);
        return rc;
    }
    // A cursor of the connection with ID and I bound to *p_id and *p_i,
    // open in ID order.
    tb_tlicur_t* idorder(tb_tlicon_t* con, ss_int4_t* p_id, ss_int4_t* p_i) {
        tb_tlicur_t* c = cursor(con);
        EXPECT_EQ(tb_tlicur_bindint(c, "ID", p_id), 0);
        EXPECT_EQ(tb_tlicur_bindint(c, "I", p_i), 0);
        EXPECT_EQ(tb_tlicur_orderby(c, "ID"), 0);
        EXPECT_EQ(tb_tlicur_open(c), 0);
        return c;
    }
    // "id:i" of every committed row, in ID order, read by a new connection.
    std::vector<std::string> stored() {
        tb_tlicon_t* con = tb_tlicon_createsys(ucd());
        ss_int4_t id = 0;
        ss_int4_t i = 0;
        tb_tlicur_t* c = idorder(con, &id, &i);
        std::vector<std::string> out;
        while (tb_tlicur_next(c) == 0) {
            out.push_back(std::to_string(id) + ":" + std::to_string(i));
        }
        tb_tlicur_free(c);
        EXPECT_EQ(tb_tlicon_commit(con), 0);
        tb_tlicon_free(con);
        return out;
    }
    // Deletes every row, for the next case.
    void clear() {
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
    static int commitcode(tb_tlicon_t* con, int* p_code) {
        int rc = tb_tlicon_commit(con);
        *p_code = tb_tlicon_errcode(con);
        return rc;
    }

    userconn* user_ = nullptr;
    const char* schema_ = "_SYSTEM";
    const char* table_ = "TLIT";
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
        clear();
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

// ==== cursors ====================================================================================

// The variables of every bind type.
struct vars {
    ss_int4_t id = 0;
    ss_int4_t i = 0;
    ss_int4_t l = 0;
    float f = 0;
    double d = 0;
    dt_dfl_t n{};
    char* s = nullptr;
    dt_date_t t{};
    char* b = nullptr;
    ss_int4_t blen = 0;
    va_t* v = nullptr;
};

struct bindcase {
    const char* col;
    int type;
    std::function<void*(vars&)> var;
    std::function<void(vars&)> setvalue;       // the value row's
    std::function<void(vars&)> setnullvar;     // the NULL row's, or none: the NULL flag
    std::function<void(vars&)> checkvalue;
    std::function<void(vars&)> checknull;      // after a NULL fetch on the value row's variables
};

dt_dfl_t dflof(long v, int e) {
    dt_dfl_t d{};
    EXPECT_EQ(dt_dfl_setlongexp(&d, v, e), 1);
    return d;
}
dt_date_t dateof(int y, int m, int md) {
    dt_date_t d{};
    EXPECT_EQ(dt_date_setdata(&d, y, m, md, 0, 0, 0, 0), 1);
    return d;
}

TEST_F(tab0tli, BindTypesRoundTripWithTheirNullRules) {
    static char text[] = "abc";
    static char bytes[] = {'\0', '\1', '\2'};
    dynva_t hello = nullptr;
    dynva_setdataandnull(&hello, "hello", 5);
    const dt_dfl_t dec = dflof(12345, -2);
    const dt_date_t day = dateof(2024, 2, 29);
    const std::vector<bindcase> cases = {
        {"I", TLI_TYPE_INT, [](vars& x) -> void* { return &x.i; }, [](vars& x) { x.i = 42; }, nullptr,
         [](vars& x) { EXPECT_EQ(x.i, 42); }, [](vars& x) { EXPECT_EQ(x.i, 0); }},
        {"L", TLI_TYPE_LONG, [](vars& x) -> void* { return &x.l; }, [](vars& x) { x.l = -7; }, nullptr,
         [](vars& x) { EXPECT_EQ(x.l, -7); }, [](vars& x) { EXPECT_EQ(x.l, 0); }},
        {"F", TLI_TYPE_FLOAT, [](vars& x) -> void* { return &x.f; }, [](vars& x) { x.f = 1.5f; }, nullptr,
         [](vars& x) { EXPECT_EQ(x.f, 1.5f); }, [](vars& x) { EXPECT_EQ(x.f, 0.0f); }},
        {"D", TLI_TYPE_DOUBLE, [](vars& x) -> void* { return &x.d; }, [](vars& x) { x.d = 2.25; }, nullptr,
         [](vars& x) { EXPECT_EQ(x.d, 2.25); }, [](vars& x) { EXPECT_EQ(x.d, 0.0); }},
        {"N", TLI_TYPE_DFL, [](vars& x) -> void* { return &x.n; }, [dec](vars& x) { x.n = dec; }, nullptr,
         [dec](vars& x) { EXPECT_EQ(dt_dfl_compare(x.n, dec), 0); },
         [dec](vars& x) { EXPECT_EQ(dt_dfl_compare(x.n, dec), 0) << "kept"; }},
        {"S", TLI_TYPE_STR, [](vars& x) -> void* { return &x.s; }, [](vars& x) { x.s = text; },
         [](vars& x) { x.s = nullptr; }, [](vars& x) { EXPECT_STREQ(x.s, "abc"); },
         [](vars& x) { EXPECT_EQ(x.s, nullptr); }},
        {"T", TLI_TYPE_DATE, [](vars& x) -> void* { return &x.t; }, [day](vars& x) { x.t = day; }, nullptr,
         [day](vars& x) { EXPECT_EQ(std::memcmp(&x.t, &day, sizeof day), 0); },
         [day](vars& x) { EXPECT_EQ(std::memcmp(&x.t, &day, sizeof day), 0) << "kept"; }},
        {"B", TLI_TYPE_DATA, [](vars& x) -> void* { return &x.b; },
         [](vars& x) {
             x.b = bytes;
             x.blen = 3;
         },
         [](vars& x) { x.b = nullptr; },
         [](vars& x) {
             ASSERT_EQ(x.blen, 3);
             EXPECT_EQ(std::memcmp(x.b, bytes, 3), 0);
         },
         [](vars& x) {
             EXPECT_EQ(x.b, nullptr);
             EXPECT_EQ(x.blen, 0);
         }},
        {"V", TLI_TYPE_AVAL, [](vars& x) -> void* { return &x.v; }, [hello](vars& x) { x.v = hello; },
         [](vars& x) { x.v = nullptr; }, [](vars& x) { EXPECT_EQ(tab0db_fx::strof(x.v), "hello"); },
         [](vars& x) { EXPECT_EQ(x.v, nullptr); }},
    };
    auto bindall = [&](tb_tlicur_t* c, vars& x) {
        EXPECT_EQ(tb_tlicur_bindint(c, "ID", &x.id), 0);
        for (const bindcase& b : cases) {
            EXPECT_EQ(tb_tlicur_bind(c, b.col, b.type, b.var(x), b.type == TLI_TYPE_DATA ? &x.blen : nullptr), 0);
        }
    };
    tb_tlicon_t* con = tb_tlicon_createsys(ucd());
    tb_tlicur_t* c = cursor(con);
    vars w;
    bindall(c, w);
    w.id = 1;
    for (const bindcase& b : cases) {
        b.setvalue(w);
    }
    ASSERT_EQ(tb_tlicur_insert(c), 0);
    // Row 2: NULL by the NULL flag, whatever the variable holds, or by a
    // null pointer.
    w.id = 2;
    for (const bindcase& b : cases) {
        if (b.setnullvar) {
            b.setnullvar(w);
        } else {
            EXPECT_EQ(tb_tlicur_setnull(c, b.col), 0);
        }
    }
    ASSERT_EQ(tb_tlicur_insert(c), 0);
    tb_tlicur_free(c);
    ASSERT_EQ(tb_tlicon_commit(con), 0);

    c = cursor(con);
    vars r;
    bindall(c, r);
    EXPECT_EQ(tb_tlicur_orderby(c, "ID"), 0);
    ASSERT_EQ(tb_tlicur_open(c), 0);
    ASSERT_EQ(tb_tlicur_next(c), 0);
    EXPECT_EQ(r.id, 1);
    for (const bindcase& b : cases) {
        SCOPED_TRACE(b.col);
        b.checkvalue(r);
        EXPECT_EQ(tb_tlicur_isnull(c, b.col), 0);
    }
    ASSERT_EQ(tb_tlicur_next(c), 0);
    EXPECT_EQ(r.id, 2);
    for (const bindcase& b : cases) {
        SCOPED_TRACE(b.col);
        b.checknull(r);
        EXPECT_EQ(tb_tlicur_isnull(c, b.col), 1);
    }
    EXPECT_EQ(tb_tlicur_next(c), TLI_RC_END);
    tb_tlicur_free(c);
    EXPECT_EQ(tb_tlicon_commit(con), 0);
    tb_tlicon_free(con);
    dynva_free(&hello);
}

TEST_F(tab0tli, TheInterfacesOwnCodes) {
    {
        tb_tlicon_t* con = tb_tlicon_createsys(ucd());
        ASSERT_EQ(insert(con, 1, 10), 0);
        ASSERT_EQ(tb_tlicon_commit(con), 0);
        tb_tlicon_free(con);
    }
    struct tcase {
        const char* name;
        int code;
        bool open;          // open the cursor (ID bound) before the call
        bool ourtext;       // the error object is the interface's own
        std::function<int(tb_tlicur_t*)> call;
    };
    static ss_int4_t id;
    static char* notanumber;
    static char abc[] = "abc";
    const tcase cases[] = {
        {"fetch before the open", 101, false, true, [](tb_tlicur_t* c) { return tb_tlicur_next(c); }},
        {"previous before the open", 101, false, true, [](tb_tlicur_t* c) { return tb_tlicur_prev(c); }},
        {"delete before the open", 101, false, true, [](tb_tlicur_t* c) { return tb_tlicur_delete(c); }},
        {"bind after the open", 102, true, true, [](tb_tlicur_t* c) { return tb_tlicur_bindint(c, "I", &id); }},
        {"constraint after the open", 102, true, true,
         [](tb_tlicur_t* c) { return tb_tlicur_constrint4(c, "ID", RS_RELOP_EQUAL, 99); }},
        {"ORDER BY after the open", 102, true, true, [](tb_tlicur_t* c) { return tb_tlicur_orderby(c, "ID"); }},
        {"a second open", 102, true, true, [](tb_tlicur_t* c) { return tb_tlicur_open(c); }},
        {"ORDER BY no key delivers", 103, false, true,
         [](tb_tlicur_t* c) {
             EXPECT_EQ(tb_tlicur_orderby(c, "S"), 0);
             return tb_tlicur_open(c);
         }},
        {"bind of an unknown column", 104, false, true,
         [](tb_tlicur_t* c) { return tb_tlicur_bindint(c, "NOSUCH", &id); }},
        {"ORDER BY an unknown column", 104, false, true,
         [](tb_tlicur_t* c) { return tb_tlicur_orderby(c, "NOSUCH"); }},
        {"constraint on an unknown column", 104, false, true,
         [](tb_tlicur_t* c) { return tb_tlicur_constrstr(c, "NOSUCH", RS_RELOP_EQUAL, "x"); }},
        {"NULL flag set on an unbound column", 104, false, true,
         [](tb_tlicur_t* c) { return tb_tlicur_setnull(c, "S"); }},
        {"NULL flag cleared on an unknown column", 104, false, true,
         [](tb_tlicur_t* c) { return tb_tlicur_clearnull(c, "NOSUCH"); }},
        {"NULL flag of an unknown column", 0, false, false,
         [](tb_tlicur_t* c) { return tb_tlicur_isnull(c, "NOSUCH"); }},
        {"a constraint value the column refuses", 105, false, false,
         [](tb_tlicur_t* c) {
             EXPECT_EQ(tb_tlicur_constrstr(c, "ID", RS_RELOP_EQUAL, "abc"), 0);
             return tb_tlicur_open(c);
         }},
        {"a bound value the column refuses", 106, false, true,
         [](tb_tlicur_t* c) {
             notanumber = abc;
             EXPECT_EQ(tb_tlicur_bindstr(c, "I", &notanumber), 0);
             return tb_tlicur_insert(c);
         }},
    };
    for (const tcase& t : cases) {
        SCOPED_TRACE(t.name);
        tb_tlicon_t* con = tb_tlicon_createsys(ucd());
        tb_tlicur_t* c = cursor(con);
        ss_int4_t boundid = 0;
        if (t.open) {
            ASSERT_EQ(tb_tlicur_bindint(c, "ID", &boundid), 0);
            ASSERT_EQ(tb_tlicur_open(c), 0);
        }
        EXPECT_EQ(t.call(c), t.code);
        const char* text = nullptr;
        int code = 0;
        EXPECT_EQ(tb_tlicur_geterror(c, &text, &code), t.code != 0 ? 1 : 0);
        if (t.ourtext) {
            EXPECT_EQ(code, t.code);
            const std::string unknown = "Unknown error code " + std::to_string(t.code);
            EXPECT_NE(std::strstr(text, unknown.c_str()), nullptr) << text;
        } else if (t.code != 0) {
            EXPECT_NE(code, 0);
        }
        if (t.open) {
            // Nothing the refused call asked for took effect: the one row
            // is still found.
            EXPECT_EQ(tb_tlicur_next(c), 0);
            EXPECT_EQ(boundid, 1);
        }
        tb_tlicur_free(c);
        tb_tlicon_free(con);
    }
    EXPECT_EQ(stored(), std::vector<std::string>{"1:10"});
}

TEST_F(tab0tli, OrderByIsTakenOnlyWhenAKeyDeliversIt) {
    struct tcase {
        std::vector<const char*> cols;
        int rc;
        std::vector<std::string> rows;
    };
    {
        tb_tlicon_t* con = tb_tlicon_createsys(ucd());
        ASSERT_EQ(insert(con, 1, 30), 0);
        ASSERT_EQ(insert(con, 2, 10), 0);
        ASSERT_EQ(insert(con, 3, 20), 0);
        ASSERT_EQ(tb_tlicon_commit(con), 0);
        tb_tlicon_free(con);
    }
    const tcase cases[] = {
        {{"ID"}, 0, {"1:30", "2:10", "3:20"}},
        {{"I"}, 0, {"2:10", "3:20", "1:30"}},
        {{"S"}, TLI_ERR_ORDERBY, {}},
        {{"I", "S"}, TLI_ERR_ORDERBY, {}},
    };
    for (const tcase& t : cases) {
        SCOPED_TRACE(t.cols[0]);
        tb_tlicon_t* con = tb_tlicon_createsys(ucd());
        tb_tlicur_t* c = cursor(con);
        ss_int4_t id = 0;
        ss_int4_t i = 0;
        EXPECT_EQ(tb_tlicur_bindint(c, "ID", &id), 0);
        EXPECT_EQ(tb_tlicur_bindint(c, "I", &i), 0);
        for (const char* col : t.cols) {
            EXPECT_EQ(tb_tlicur_orderby(c, col), 0);
        }
        EXPECT_EQ(tb_tlicur_open(c), t.rc);
        std::vector<std::string> got;
        if (t.rc == 0) {
            while (tb_tlicur_next(c) == 0) {
                got.push_back(std::to_string(id) + ":" + std::to_string(i));
            }
        } else {
            EXPECT_EQ(tb_tlicur_next(c), TLI_ERR_CURNOTOPEN);
        }
        EXPECT_EQ(got, t.rows);
        tb_tlicur_free(c);
        tb_tlicon_free(con);
    }
}

TEST_F(tab0tli, ConstraintsSelectRows) {
    tb_tlicon_t* con = tb_tlicon_createsys(ucd());
    for (ss_int4_t k = 1; k <= 4; k++) {
        ASSERT_EQ(insert(con, k, k * 10), 0);
    }
    ASSERT_EQ(tb_tlicon_commit(con), 0);
    struct tcase {
        const char* name;
        std::function<void(tb_tlicur_t*)> constr;
        std::vector<ss_int4_t> ids;
    };
    const tcase cases[] = {
        {"ID = 2", [](tb_tlicur_t* c) { EXPECT_EQ(tb_tlicur_constrint4(c, "ID", RS_RELOP_EQUAL, 2), 0); }, {2}},
        {"I >= 30", [](tb_tlicur_t* c) { EXPECT_EQ(tb_tlicur_constrlong(c, "I", RS_RELOP_GE, 30), 0); }, {3, 4}},
        {"S IS NULL and ID < 3",
         [](tb_tlicur_t* c) {
             EXPECT_EQ(tb_tlicur_constr(c, "S", RS_RELOP_ISNULL, nullptr, nullptr), 0);
             EXPECT_EQ(tb_tlicur_constrint4(c, "ID", RS_RELOP_LT, 3), 0);
         },
         {1, 2}},
    };
    for (const tcase& t : cases) {
        SCOPED_TRACE(t.name);
        tb_tlicur_t* c = cursor(con);
        ss_int4_t id = 0;
        EXPECT_EQ(tb_tlicur_bindint(c, "ID", &id), 0);
        t.constr(c);
        ASSERT_EQ(tb_tlicur_open(c), 0);
        std::vector<ss_int4_t> got;
        while (tb_tlicur_next(c) == 0) {
            got.push_back(id);
        }
        EXPECT_EQ(got, t.ids);
        tb_tlicur_free(c);
    }
    EXPECT_EQ(tb_tlicon_commit(con), 0);
    tb_tlicon_free(con);
}

// A failed write or statement commit: an internal connection answers 0
// and its commit fails with the latched code; with the internal flag 0
// the write answers 100 and the rest of the work commits.
TEST_F(tab0tli, FailedWritesAreLatchedOnInternalConnections) {
    struct tcase {
        const char* name;
        int internal;
        int presetlatch;             // a code already latched before the good insert
        bool badinsert;              // an insert of a NULL ID before the good one
        bool rival;                  // another transaction holds an insert of the good row's key
        int badrc;
        int goodrc;
        int commitrc;
        int commitcode;
        std::vector<std::string> rows;
    };
    const tcase cases[] = {
        {"internal, refused row", 1, 0, true, false, 0, 0, TLI_ERR_FAILED, 10002, {}},
        {"flag 0, refused row", 0, 0, true, false, TLI_ERR_FAILED, 0, 0, 0, {"2:20"}},
        // An engine code latched before: the engine refuses the write with it.
        {"internal, a code latched before", 1, 10005, false, false, 0, 0, TLI_ERR_FAILED, 10005, {}},
        {"flag 0, a code latched before", 0, 10005, false, false, 0, TLI_ERR_FAILED, TLI_ERR_FAILED, 10005, {}},
        // The write itself succeeds; the statement commit's unique check
        // finds the rival's key and fails.
        {"internal, failed statement commit", 1, 0, false, true, 0, 0, TLI_ERR_FAILED, 10033, {}},
        {"flag 0, failed statement commit", 0, 0, false, true, 0, TLI_ERR_FAILED, 0, 0, {}},
    };
    for (const tcase& t : cases) {
        SCOPED_TRACE(t.name);
        tb_tlicon_t* con = tb_tlicon_createsys(ucd());
        tb_tlicon_setinternal(con, t.internal);
        if (t.badinsert) {
            EXPECT_EQ(insert(con, 1, 10, false), t.badrc);
        }
        if (t.presetlatch != 0) {
            EXPECT_EQ(tb_tlicon_begin(con), 0);
            EXPECT_EQ(tb_trans_seterror(syscd_, tb_tlicon_trans(con), t.presetlatch), 1);
        }
        tb_tlicon_t* rival = nullptr;
        if (t.rival) {
            rival = tb_tlicon_createsys(ucd());
            EXPECT_EQ(insert(rival, 2, 99), 0);
        }
        EXPECT_EQ(insert(con, 2, 20), t.goodrc);
        int code = -1;
        EXPECT_EQ(commitcode(con, &code), t.commitrc);
        EXPECT_EQ(code, t.commitcode);
        tb_tlicon_free(con);
        if (rival != nullptr) {
            EXPECT_EQ(tb_tlicon_rollback(rival), 0);
            tb_tlicon_free(rival);
        }
        EXPECT_EQ(stored(), t.rows);
        clear();
    }
}

// A write whose transaction the engine refuses to begin (no id left while
// another transaction is open) leaves nothing to latch the failure in, so
// even an internal connection answers it: a 0 would read as written, and
// the idle transaction's commit would succeed.
TEST_F(tab0tli, AWriteWhoseBeginIsRefusedFails) {
    userconn* other = connect("U2", 2, false);
    su_err_t* err = nullptr;
    ASSERT_EQ(tb_trans_beginifneeded(other->cd(), other->trans(), &err), TB_TRANS_BEGUN);
    const ss_uint4_t saved = db_->db_ctr->ctr_trxid;
    db_->db_ctr->ctr_trxid = DBE_CTR_TRXIDLIMIT - 1;
    for (int internal : {1, 0}) {
        SCOPED_TRACE(internal);
        tb_tlicon_t* con = tb_tlicon_createtrans(ucd(), user_->trans());
        tb_tlicon_setinternal(con, internal);
        EXPECT_EQ(insert(con, 1, 10), TLI_ERR_FAILED);
        tb_tlicon_free(con);
        EXPECT_FALSE(tb_trans_isbegun(ucd(), user_->trans()));
    }
    db_->db_ctr->ctr_trxid = saved;
    EXPECT_EQ(commit(other->cd(), other->trans()), 1);
    EXPECT_TRUE(stored().empty());
}

// An internal connection in the caller's transaction latches a failed
// write outside any statement; a statement the caller runs afterwards
// fails at its commit with the latched code, and the caller's commit
// still fails with it, so the part of the change written before the
// failure is not committed.
TEST_F(tab0tli, ALatchOutlivesTheCallersNextStatement) {
    tb_trans_t* trans = user_->trans();
    tb_tlicon_t* con = tb_tlicon_createtrans(ucd(), trans);
    EXPECT_EQ(insert(con, 1, 10), 0);
    EXPECT_EQ(insert(con, 2, 20, false), 0);  // ID not given: refused, latched
    tb_tlicon_free(con);
    tb_trans_stmtbegin(ucd(), trans);
    int done = 0;
    su_err_t* err = nullptr;
    EXPECT_EQ(tb_trans_stmtcommit(ucd(), trans, &done, &err), 0);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(su_err_geterrcode(err), 10002);
    su_err_done(err);
    err = nullptr;
    EXPECT_EQ(tab0conn_fx::commit(ucd(), trans, &err), 0);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(su_err_geterrcode(err), 10002);
    su_err_done(err);
    EXPECT_EQ(stored(), std::vector<std::string>{});
}

int g_waits = 0;
void waitcb(void*) { g_waits++; }

// On a pessimistic table (not a system one: those take no row locks)
// another user reads row 2 and holds it.  The update of row 2 must wait
// and is given up at once; the cursor then moves to row 3 while the
// holder still holds row 2, and updates it.  Row 3's lock is its own
// request, not the retry of the wait given up, so the fetch and the
// update run at once; the lock timeout is short so that a wait left
// behind fails the case in a second or two instead of hanging it.
TEST_F(tab0tli, AnUpdateThatMustWaitIsGivenUpAndTheNextRowIsWritten) {
    constexpr long PRELID = RELID + 10;
    addrel("U", "TLIP", PRELID, cols, 1, RS_RELMODE_PESSIMISTIC);
    struct tcase {
        const char* name;
        int internal;
        int waitrc;                  // the update given up
        int nextrc;                  // the fetch of row 3
        int commitrc;
        int commitcode;
        std::vector<std::string> rows;
    };
    const tcase cases[] = {
        {"flag 0", 0, TLI_ERR_FAILED, 0, 0, 0, {"1:10", "2:20", "3:91"}},
        // The given-up write is latched: the fetch after it fails with the
        // latch and the commit too.
        {"internal", 1, 0, TLI_ERR_FAILED, TLI_ERR_FAILED, 10002, {"1:10", "2:20", "3:30"}},
    };
    schema_ = "U";
    table_ = "TLIP";
    userconn* other = connect("U2", 2, false);
    rs_sysi_setcallbacka(ucd(), waitcb);
    rs_sysi_setcbuserdata(ucd(), &g_waits);
    for (const tcase& t : cases) {
        SCOPED_TRACE(t.name);
        {
            tb_tlicon_t* con = tb_tlicon_createsys(ucd());
            for (ss_int4_t k = 1; k <= 3; k++) {
                ASSERT_EQ(insert(con, k, k * 10), 0);
            }
            ASSERT_EQ(tb_tlicon_commit(con), 0);
            tb_tlicon_free(con);
        }
        tb_tlicon_t* hcon = tb_tlicon_createsys(other->cd());
        tb_tlicur_t* hold = cursor(hcon);
        ss_int4_t hid = 0;
        EXPECT_EQ(tb_tlicur_bindint(hold, "ID", &hid), 0);
        EXPECT_EQ(tb_tlicur_constrint4(hold, "ID", RS_RELOP_EQUAL, 2), 0);
        ASSERT_EQ(tb_tlicur_open(hold), 0);
        ASSERT_EQ(tb_tlicur_next(hold), 0);
        ASSERT_EQ(hid, 2);

        tb_tlicon_t* con = tb_tlicon_createsys(ucd());
        tb_tlicon_setinternal(con, t.internal);
        tb_trans_setlocktimeout(ucd(), tb_tlicon_trans(con), 1);
        ss_int4_t id = 0;
        ss_int4_t i = 0;
        tb_tlicur_t* c = idorder(con, &id, &i);
        ASSERT_EQ(tb_tlicur_next(c), 0);
        ASSERT_EQ(tb_tlicur_next(c), 0);
        ASSERT_EQ(id, 2);
        const int waits = g_waits;
        i = 90;
        EXPECT_EQ(tb_tlicur_update(c), t.waitrc);
        EXPECT_GT(g_waits, waits) << "the update did not wait";
        EXPECT_EQ(c->tc_relcur->rc_state, TB_RELCUR_NOROW);
        EXPECT_EQ(c->tc_relcur->rc_updtval, nullptr);
        EXPECT_EQ(c->tc_relcur->rc_updmask, nullptr);
        EXPECT_EQ(tb_tlicur_next(c), t.nextrc);
        if (t.nextrc == 0) {
            EXPECT_EQ(id, 3);
            i = 91;
            EXPECT_EQ(tb_tlicur_update(c), 0);
        }
        tb_tlicur_free(c);
        int code = -1;
        EXPECT_EQ(commitcode(con, &code), t.commitrc);
        EXPECT_EQ(code, t.commitcode);
        tb_tlicon_free(con);
        // Once this transaction is over, and again once the holder's is.
        EXPECT_EQ(stored(), t.rows);
        tb_tlicur_free(hold);
        EXPECT_EQ(tb_tlicon_rollback(hcon), 0);
        tb_tlicon_free(hcon);
        EXPECT_EQ(stored(), t.rows);
        clear();
    }
    rs_sysi_setcallbacka(ucd(), nullptr);
    rs_sysi_clearcbuserdata(ucd(), &g_waits);
}

}  // namespace

}  // namespace tab0tli_test
