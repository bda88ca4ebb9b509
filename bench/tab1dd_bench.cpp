// Dictionary load benchmark (run by `make bench`, never by the test suite).
//
// 1,000 tables of ten columns (an INTEGER primary key, one unique key, one
// secondary index) are created through tb_dd_createrel in one database
// opened as the table level opens it, beside the catalog's foreign-key and
// mode tables.  Each round empties the relation buffer of their handles
// (the names stay known, as after the name load at open) and loads every
// table by name with tb_dd_relbyname, which reads it from the dictionary
// on a system connection of its own.  The floor fetches the same
// dictionary rows through internal cursors alone: per table one system
// connection, the same cursors with the same bound columns and equality
// constraints, every row fetched, no handle built.  The two sides run in
// turn, each first in every other round, and each is reported by its best
// round.
//
// Printed: the ratio (load time / floor time) and the times per table.
//
// Usage: tab1dd_bench [scratch directory] [tables] [rounds]   (default
// $TMPDIR or /tmp, 1000 tables, 5 rounds)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_scratch.h"
#include "bench/bench_tabledb.h"
#include "engine/dbe0db.h"
#include "services/su0error.h"
#include "services/su0inifi.h"
#include "table/tab0conn.h"
#include "table/tab0tli.h"
#include "table/tab0tran.h"
#include "table/tab1dd.h"
#include "table/tab1msg.h"
#include "tests/table/tab0conn_setup.h"
#include "tests/table/tab1dd_read_build.h"
#include "types/rs0rbuf.h"

namespace {

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "bench: %s\n", what);
    std::exit(1);
}
[[noreturn]] void dieerr(const char* what, su_err_t* err) {
    std::fprintf(stderr, "bench: %s: %s\n", what, err != nullptr ? err->text : "(no error)");
    std::exit(1);
}

struct database : bench_tabledb {
    database() : bench_tabledb(true) {}
};

std::string tablename(int i) {
    char buf[16];
    std::snprintf(buf, sizeof(buf), "T%04d", i);
    return buf;
}

void commit(database& d) {
    su_err_t* err = nullptr;
    if (tab0conn_fx::commit(d.user.tc_cd, d.user.tc_trans, &err) != 1) {
        dieerr("commit failed", err);
    }
}

// The tables, committed in groups of 100; their ids in order.
std::vector<long> createtables(database& d, int n) {
    rs_sysi_t* cd = d.user.tc_cd;
    su_err_t* err = nullptr;
    if (tab1dd_build::createsystables(cd, d.user.tc_trans, &err) != 0) {
        dieerr("the catalog tables", err);
    }
    commit(d);
    std::vector<long> ids;
    for (int i = 0; i < n; i++) {
        std::string name = tablename(i);
        rs_relh_t* relh = tab1dd_build::buildrel(cd, "BENCH", name.c_str(),
                                                 {{"ID", "INTEGER", nullptr, false},
                                                  {"CODE", "VARCHAR", "20", false},
                                                  {"NAME", "VARCHAR", "80", true},
                                                  {"QTY", "INTEGER", nullptr, true},
                                                  {"PRICE", "DECIMAL", "12,2", true},
                                                  {"RATE", "DOUBLE PRECISION", nullptr, true},
                                                  {"DAY", "DATE", nullptr, true},
                                                  {"FLAG", "CHAR", "3", true},
                                                  {"SMALL", "SMALLINT", nullptr, true},
                                                  {"NOTE", "LONG VARCHAR", nullptr, true}},
                                                 {0}, {{1}}, {{3}});
        if (tb_dd_createrel(cd, d.user.tc_trans, relh, rs_sysi_auth(cd), &err) != 0) {
            dieerr("tb_dd_createrel failed", err);
        }
        ids.push_back(rs_relh_relid(cd, relh));
        rs_relh_done(cd, relh);
        if (i % 100 == 99) {
            commit(d);
        }
    }
    commit(d);
    return ids;
}

// Drops every table's buffered handle; the names stay known.
void coldbuffer(database& d, int n) {
    rs_rbuf_t* rbuf = dbe_db_getrbuf(d.db);
    for (int i = 0; i < n; i++) {
        std::string name = tablename(i);
        rs_entname_t en;
        rs_entname_initbuf(&en, "BENCH", name.c_str());
        (void)rs_rbuf_droprelh(d.syscd, rbuf, &en);
    }
}

double seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double loadall(database& d, int n) {
    coldbuffer(d, n);
    rs_sysi_t* cd = d.user.tc_cd;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; i++) {
        std::string name = tablename(i);
        rs_entname_t en;
        rs_entname_initbuf(&en, "BENCH", name.c_str());
        rs_relh_t* relh = tb_dd_relbyname(cd, &en, nullptr, nullptr);
        if (relh == nullptr) {
            die("a table did not load");
        }
        rs_relh_done(cd, relh);
    }
    return seconds(t0);
}

// ---- the floor ---------------------------------------------------------------------------

// The bound columns of one cursor: integers, strings and binary data.
struct scan {
    const char* table;
    const char* bycol;
    std::vector<const char*> ints;
    std::vector<const char*> strs;
    bool optional = false;
    const char* data = nullptr;
};

// Every row of one table with bycol = id; the first integer of each row
// goes to *p_firsts when given.  Rows fetched.
long fetch(tb_tlicon_t* con, const scan& s, long id, std::vector<ss_int4_t>* p_firsts = nullptr) {
    tb_tlicur_t* c = tb_tlicur_create(con, RS_RELH_SYSSCHEMA, s.table);
    if (c == nullptr) {
        if (s.optional) {
            tb_tlicon_clearerror(con);
            return 0;
        }
        die("a floor cursor was not created");
    }
    ss_int4_t ints[12] = {};
    char* strs[12] = {};
    for (std::size_t k = 0; k < s.ints.size(); k++) {
        (void)tb_tlicur_bindint(c, s.ints[k], &ints[k]);
    }
    for (std::size_t k = 0; k < s.strs.size(); k++) {
        (void)tb_tlicur_bindstr(c, s.strs[k], &strs[k]);
    }
    char* data = nullptr;
    ss_int4_t len = 0;
    if (s.data != nullptr) {
        (void)tb_tlicur_binddata(c, s.data, &data, &len);
    }
    (void)tb_tlicur_constrlong(c, s.bycol, RS_RELOP_EQUAL, id);
    if (tb_tlicur_open(c) != 0) {
        die("a floor cursor did not open");
    }
    long rows = 0;
    while (tb_tlicur_next(c) == TLI_RC_SUCC) {
        if (p_firsts != nullptr) {
            p_firsts->push_back(ints[0]);
        }
        rows++;
    }
    tb_tlicur_free(c);
    return rows;
}

double floorall(database& d, const std::vector<long>& ids, long* p_rows) {
    static const scan columns = {TB_DD_SYS_COLUMNS,
                                 "REL_ID",
                                 {"ID", "SQL_DATA_TYPE_NUM", "DATA_TYPE_NUMBER", "CHAR_MAX_LENGTH",
                                  "NUMERIC_PRECISION", "NUMERIC_SCALE", "ATTR_TYPE"},
                                 {"COLUMN_NAME", "NULLABLE"}};
    static const scan tables = {TB_DD_SYS_TABLES, "ID", {},
                                {"TABLE_NAME", "TABLE_TYPE", "TABLE_SCHEMA", "CHECKSTRING"}};
    static const scan modes = {TB_DD_SYS_TABLEMODES, "ID", {}, {"MODE"}, true};
    static const scan cardinal = {TB_DD_SYS_CARDINAL, "REL_ID", {"CARDIN", "SIZE"}, {}};
    static const scan keys = {TB_DD_SYS_KEYS,
                              "REL_ID",
                              {"ID", "KEY_NREF"},
                              {"KEY_NAME", "KEY_UNIQUE", "KEY_CLUSTERING", "KEY_PRIMARY", "KEY_PREJOINED",
                               "KEY_SCHEMA"}};
    static const scan keyparts = {TB_DD_SYS_KEYPARTS, "ID", {"ATTR_TYPE", "ATTR_NO"}, {"ASCENDING"}, false,
                                  "CONST_VALUE"};
    static const scan forkeys = {TB_DD_SYS_FORKEYS, "REF_REL_ID", {"ID", "REF_TYPE", "KEY_NREF"}, {}, true};
    rs_sysi_t* cd = d.user.tc_cd;
    long rows = 0;
    std::vector<ss_int4_t> keyids;
    auto t0 = std::chrono::steady_clock::now();
    for (long id : ids) {
        tb_tlicon_t* con = tb_tlicon_createsys(cd);
        rows += fetch(con, columns, id);
        rows += fetch(con, tables, id);
        rows += fetch(con, modes, id);
        rows += fetch(con, cardinal, id);
        keyids.clear();
        rows += fetch(con, keys, id, &keyids);
        for (ss_int4_t k : keyids) {
            rows += fetch(con, keyparts, k);
        }
        rows += fetch(con, forkeys, id);
        (void)tb_tlicon_commit(con);
        tb_tlicon_free(con);
    }
    double t = seconds(t0);
    *p_rows = rows;
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = bench_scratchname(argc > 1 ? argv[1] : nullptr, "tav_ddbench.XXXXXX");
    int n = argc > 2 ? std::atoi(argv[2]) : 1000;
    int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
    if (n <= 0 || rounds <= 0) {
        die("the table count and the rounds must be positive");
    }
    if (!bench_enterscratch(dir)) {
        die("cannot make the scratch directory");
    }
    {
        database d;
        std::vector<long> ids = createtables(d, n);
        double best_load = 0;
        double best_floor = 0;
        long rows = 0;
        for (int round = 1; round <= rounds; round++) {
            double tl;
            double tf;
            if (round % 2 == 1) {
                tl = loadall(d, n);
                tf = floorall(d, ids, &rows);
            } else {
                tf = floorall(d, ids, &rows);
                tl = loadall(d, n);
            }
            std::printf("  round %d: load by name %.3f s, internal cursors alone %.3f s\n", round, tl, tf);
            best_load = round == 1 ? tl : std::min(best_load, tl);
            best_floor = round == 1 ? tf : std::min(best_floor, tf);
        }
        double nn = static_cast<double>(n);
        std::printf("dictionary load: %d ten-column tables (%ld dictionary rows), tb_dd_relbyname into a cold "
                    "relation buffer %.3f s (%.1f us per table) against the same rows through internal cursors "
                    "%.3f s (%.1f us per table); ratio %.2f (best of %d rounds each)\n",
                    n, rows, best_load, best_load / nn * 1e6, best_floor, best_floor / nn * 1e6,
                    best_floor > 0 ? best_load / best_floor : 0.0, rounds);
    }
    if (!bench_leavescratch(dir)) {
        die("cannot remove the scratch directory (files left in it)");
    }
    return 0;
}
