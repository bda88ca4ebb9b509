// Estimator and planner benchmark (run by `make bench`, never by the test
// suite).
//
// A relation of eight integer columns and eight keys (the clustering key
// and one secondary key per further column) holds 20,000 rows.  A search
// with six constraints (=, >, <, <>, IS NOT NULL, >=) is estimated and
// planned (est_estimate, est_plan, est_free), against the engine's own
// start of that planned search: dbe_cursor_init and its first
// dbe_cursor_next (the floor).  Both are timed over the same number of
// rounds and printed per round and as a ratio.
//
// Usage: est1est_bench [scratch directory] [rounds]   (default $TMPDIR or
// /tmp, 20000)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_scratch.h"
#include "engine/dbe0db.h"
#include "engine/dbe0trx.h"
#include "engine/dbe0user.h"
#include "engine/dbe4srch.h"
#include "engine/dbe4tupl.h"
#include "engine/dbe6blob.h"
#include "engine/dbe8msg.h"
#include "services/su0inifi.h"
#include "services/su0list.h"
#include "table/est1est.h"
#include "table/est1pla.h"
#include "types/rs0aval.h"
#include "types/rs0cons.h"
#include "types/rs0key.h"
#include "types/rs0relh.h"
#include "types/rs0sqli.h"
#include "types/rs0sysi.h"
#include "types/rs0ttype.h"
#include "types/rs0tval.h"
#include "types/uti0vai.h"

namespace {

// Sets the number of columns and of keys together, since makerelation builds key k on column k. It
// cannot go below 8: the constraints in main name columns 1 to 6 and the projection names column
// 7.
constexpr int NCOLS = 8;
constexpr long NROWS = 20000;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "bench: %s\n", what);
    std::exit(1);
}

// A commit may take several calls: DBE_RC_CONT means call again, and the first other code is the
// result. Callers therefore only compare it with 0.
int commit(dbe_trx_t* trx) {
    int rc;
    while ((rc = dbe_trx_commit(trx, false, nullptr)) == DBE_RC_CONT) {
    }
    return rc;
}

// Column i of row r.
long colval(long r, int i) { return i == 0 ? r : (r * (2 * i + 1)) % (100 * i); }

rs_relh_t* makerelation(rs_sysi_t* cd, dbe_db_t* db) {
    rs_ttype_t* tt = rs_ttype_create(cd);
    for (int i = 0; i < NCOLS; i++) {
        rs_atype_t* t = rs_atype_createinteger(cd);
        rs_ttype_setatype(cd, tt, i, t);
        char name[8];
        std::snprintf(name, sizeof(name), "C%d", i);
        rs_ttype_setaname(cd, tt, i, name);
        rs_atype_free(cd, t);
    }
    rs_entname_t* en = rs_entname_create("S", "BENCH");
    rs_relh_t* relh = rs_relh_init(cd, en, dbe_db_newrelid(db), tt);
    rs_entname_free(en);
    rs_ttype_free(cd, tt);
    ss_byte_t b[VA_LONGBUFSIZE];
    // Every key starts with its own key id as a constant part. Key 0 then holds all columns in
    // order, while key 3, for example, holds the id, column 3 and column 0.
    for (int k = 0; k < NCOLS; k++) {
        long keyid = dbe_db_newkeyid(db);
        char name[8];
        std::snprintf(name, sizeof(name), "K%d", k);
        rs_key_t* key = rs_key_init(cd, name, keyid, k == 0, k == 0, k == 0, false, 2);
        rs_key_addpart(cd, key, 0, RS_ATTRKIND_KEYID, true, -1, va_setlong(va_of(b), static_cast<ss_int4_t>(keyid)));
        rs_key_addpart(cd, key, 1, RS_ATTRKIND_USER, true, k, nullptr);
        int kp = 2;
        if (k == 0) {
            for (int i = 1; i < NCOLS; i++) {
                rs_key_addpart(cd, key, kp++, RS_ATTRKIND_USER, true, i, nullptr);
            }
        } else {
            // Column 0 differs in every row, so ending with it keeps apart the entries of rows
            // that share a value in column k.
            rs_key_addpart(cd, key, kp, RS_ATTRKIND_USER, true, 0, nullptr);
        }
        rs_relh_addkey(cd, relh, key);
    }
    return relh;
}

// Builds one constraint on column ano, using that column's own type for both the value and the
// constraint. With withvalue false the value stays as created and v is ignored, as IS NOT NULL
// needs no operand.
rs_cons_t* cons(rs_sysi_t* cd, rs_relh_t* relh, int relop, int ano, long v, bool withvalue = true) {
    rs_atype_t* ct = rs_ttype_atype(cd, rs_relh_ttype(cd, relh), ano);
    rs_aval_t* a = rs_aval_create(cd, ct);
    if (withvalue && rs_aval_setlong(cd, ct, a, static_cast<ss_int4_t>(v)) != 1) {
        die("cannot set a value");
    }
    rs_cons_t* c = rs_cons_create(cd, relop, ano, ct, a, -1, ct, nullptr);
    rs_aval_free(cd, ct, a);
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = bench_scratchname(argc > 1 ? argv[1] : nullptr, "tav_estbench.XXXXXX");
    long rounds = argc > 2 ? std::atol(argv[2]) : 20000;
    // Text that is not a number gives 0 from atol and stops here too. At least one round is needed
    // because the times are divided by rounds and the first loop must leave a plan for the second.
    if (rounds <= 0) {
        die("the number of rounds must be positive");
    }
    if (!bench_enterscratch(dir)) {
        die("cannot make the scratch directory");
    }
    if (!bench_writeini()) {
        die("cannot write tavro.ini");
    }
    int found = 0;
    su_inifile_t* ini = su_inifile_init("tavro.ini", &found);
    int state = 0;
    dbe_db_t* db = dbe_db_init(ini, &state);
    if (db == nullptr || dbe_db_openlog(db) != 0) {
        die("cannot open the database");
    }
    rs_sysi_t* cd = rs_sysi_init();
    rs_sqlcfg_t* cfg = rs_sqlcfg_init(nullptr);
    rs_sysi_setsqlcfg(cd, cfg);
    rs_sysi_setdb(cd, db);
    dbe_user_t* user = dbe_user_init(db, cd, "BENCH");
    rs_relh_t* relh = makerelation(cd, db);
    rs_ttype_t* tt = rs_relh_ttype(cd, relh);

    rs_tval_t* tv = rs_tval_create(cd, tt);
    dbe_trx_t* trx = dbe_trx_begin(user);
    // Rows count from 1, so column 0 runs from 1 to 20000 without repeats. The other columns
    // cycle: column 3 of row 100 is 700 % 300 = 100.
    for (long r = 1; r <= NROWS; r++) {
        for (int i = 0; i < NCOLS; i++) {
            (void)rs_aval_setlong(cd, rs_ttype_atype(cd, tt, i), rs_tval_aval(cd, tt, tv, i),
                                  static_cast<ss_int4_t>(colval(r, i)));
        }
        if (dbe_rel_insert(trx, relh, tv, nullptr, nullptr) != 0) {
            die("insert failed");
        }
        // Commits in batches of 1000 rows. Row 20000 also ends a batch, so the transaction begun
        // after it is empty and is ended by the commit that follows the loop.
        if (r % 1000 == 0) {
            if (commit(trx) != 0) {
                die("commit failed");
            }
            trx = dbe_trx_begin(user);
        }
    }
    if (commit(trx) != 0) {
        die("commit failed");
    }
    rs_relh_setcarddata(cd, relh, NROWS, NROWS * 40);

    su_list_t* conslist = su_list_init(nullptr);
    // Column 1 is 3r % 100, so the equality alone keeps one row in 100, or 200 rows. Row 35 meets
    // all six: its columns 1 to 6 are 5, 175, 245, 315, 385 and 455.
    std::vector<rs_cons_t*> cs = {
        cons(cd, relh, RS_RELOP_EQUAL, 1, 5),      cons(cd, relh, RS_RELOP_GT, 2, 10),
        cons(cd, relh, RS_RELOP_LT, 3, 250),       cons(cd, relh, RS_RELOP_NOTEQUAL, 4, 7),
        cons(cd, relh, RS_RELOP_ISNOTNULL, 5, 0, false), cons(cd, relh, RS_RELOP_GE, 6, 2),
    };
    for (rs_cons_t* c : cs) {
        su_list_insertlast(conslist, c);
    }
    su_list_t* orderby = su_list_init(nullptr);
    // Columns 0 and 7 are selected; -1 ends the array, which is passed without a length.
    int proj[] = {0, 7, -1};

    // Estimate and plan.  The first estimate samples the columns; later
    // ones use the samples kept on the relation handle.
    rs_pla_t* plan = nullptr;
    est_estimate_t* warm = est_estimate(cd, relh, conslist, proj, orderby, 0);
    // The name is printed long after this estimate is freed, so relh must stay alive until then.
    const char* keyname = rs_key_name(cd, est_key(cd, warm));
    est_free(cd, warm);
    double t0 = now();
    for (long i = 0; i < rounds; i++) {
        est_estimate_t* e = est_estimate(cd, relh, conslist, proj, orderby, 0);
        rs_pla_t* p = est_plan(cd, relh, est_key(cd, e), conslist, proj);
        est_free(cd, e);
        // Each round drops the plan of the round before, so exactly one is left for the cursor
        // loop. The time measured thus includes freeing plans.
        if (plan != nullptr) {
            rs_pla_done(cd, plan);
        }
        plan = p;
    }
    double t1 = now();

    // The floor: the engine opens the planned search and takes its first
    // step.
    trx = dbe_trx_begin(user);
    // One transaction serves all rounds; its begin and commit fall outside the timed span.
    long found_rows = 0;
    double t2 = now();
    for (long i = 0; i < rounds; i++) {
        // This extra link is undone by the rs_pla_done after dbe_cursor_init, so main's own
        // reference survives every round and is given up only in the cleanup.
        rs_pla_link(cd, plan);
        dbe_search_t* s = dbe_cursor_init(trx, tt, proj, plan, nullptr, 0, nullptr);
        rs_pla_done(cd, plan);
        int rc = dbe_cursor_next(s, trx, tv, nullptr, nullptr);
        found_rows += rc == DBE_RC_FOUND ? 1 : 0;
        dbe_cursor_done(s, trx);
    }
    double t3 = now();
    if (commit(trx) != 0) {
        die("commit failed");
    }
    // Seconds for the whole loop become microseconds per round: 0.5 s over 20000 rounds is 25 us.
    double plus = (t1 - t0) / static_cast<double>(rounds) * 1e6;
    double floor = (t3 - t2) / static_cast<double>(rounds) * 1e6;
    std::printf("estimate and plan: 8 keys, 6 constraints, key %s chosen: %.2f us per search\n", keyname, plus);
    std::printf("floor (dbe_cursor_init and the first dbe_cursor_next, %s): %.2f us; ratio %.2f\n",
                found_rows == rounds ? "a row found" : "no row found", floor, floor > 0 ? plus / floor : 0.0);

    rs_pla_done(cd, plan);
    su_list_done(orderby);
    su_list_done(conslist);
    // The constraints are freed through the vector, once the list that refers to them is gone.
    for (rs_cons_t* c : cs) {
        rs_cons_free(cd, c);
    }
    // Freed before relh, because tt was obtained from the relation handle.
    rs_tval_free(cd, tt, tv);
    rs_relh_done(cd, relh);
    dbe_user_done(user);
    dbe_db_done(db);
    rs_sysi_setdb(cd, nullptr);
    rs_sysi_setsqlcfg(cd, nullptr);
    rs_sqlcfg_done(cfg);
    // The set exists only if something created it on cd; the pointer is cleared so that cd is not
    // left referring to a freed set.
    if (dbe_blobrefset_t* set = rs_sysi_blobrefs(cd); set != nullptr) {
        dbe_blobrefset_done(set);
        rs_sysi_setblobrefs(cd, nullptr);
    }
    rs_sysi_done(cd);
    su_inifile_done(ini);
    if (!bench_leavescratch(dir)) {
        die("cannot remove the scratch directory (files left in it)");
    }
    return 0;
}
