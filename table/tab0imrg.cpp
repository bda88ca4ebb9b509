// tab0imrg: the index merge loop the loader and the SQL command line share
// (see tab0imrg.h).  It calls the engine's merge entry points only, so the
// loader's test double of those entry points runs this same loop.
#include "table/tab0imrg.h"

#include "engine/dbe0db.h"

bool tb_imrg_isdue(dbe_db_t* db) { return dbe_db_getmergerounds(db) > 0; }

int tb_imrg_run(rs_sysi_t* cd, dbe_db_t* db, tb_imrg_reportfn_t* report, void* ctx) {
    dbe_db_mergestart(cd, db);
    unsigned long steps = 0;
    while (dbe_db_mergeadvance(db, 1) != 0) {
        if (report != nullptr) {
            report(ctx, steps, false);
        }
        steps++;
    }
    if (report != nullptr) {
        report(ctx, steps, true);
    }
    dbe_db_mergestop(db);
    // An advance also answers 0 when the merge failed: only the latch
    // tells the failure from the end.
    return dbe_db_getfatalerror(db);
}

int tb_imrg_check(rs_sysi_t* cd, dbe_db_t* db, tb_imrg_reportfn_t* report, void* ctx) {
    return tb_imrg_isdue(db) ? tb_imrg_run(cd, db, report, ctx) : 0;
}

int tb_imrg_atclose(rs_sysi_t* cd, dbe_db_t* db, tb_imrg_reportfn_t* report, void* ctx) {
    // No merge over a latched failure: the close then writes nothing and
    // the next open recovers.
    int fatal = dbe_db_getfatalerror(db);
    if (fatal != 0 || !dbe_db_ischanged(db)) {
        return fatal;
    }
    return tb_imrg_run(cd, db, report, ctx);
}
