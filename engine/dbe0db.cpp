// dbe0db: the engine's database object.  Until the storage engine exists
// there is no Tamsel tree to merge: no merge is ever due, a started merge
// has nothing to do and ends at once.
#include "engine/dbe0db.h"

int dbe_db_getmergerounds(dbe_db_t* db) {
    (void)db;
    return 0;
}

void dbe_db_mergestart(rs_sysi_t* cd, dbe_db_t* db) {
    (void)cd;
    (void)db;
}

int dbe_db_mergeadvance(dbe_db_t* db, unsigned int n) {
    (void)db;
    (void)n;
    return 0;
}

void dbe_db_mergestop(dbe_db_t* db) {
    (void)db;
}
