// dbe0db: the engine's database object dbe_db_t (open, create, close,
// recovery, checkpoint and merge scheduling).  For now it holds the index
// merge entry points the loader calls between rows; the database object
// itself comes with the engine.
#pragma once

struct dbe_db_t;   // the engine's database object
struct rs_sysi_t;  // per-connection system context of the value layer

// Number of index-merge rounds due (0: none).
int dbe_db_getmergerounds(dbe_db_t* db);

// Starts an index merge, quick or full as the schedule chooses; nothing
// happens when a merge already runs or the database refuses writes.
void dbe_db_mergestart(rs_sysi_t* cd, dbe_db_t* db);

// Advances the running merge by n steps: 1 while it has more to do, 0 when
// it ended, failed, or none runs.
int dbe_db_mergeadvance(dbe_db_t* db, unsigned int n);

// Stops and frees the running merge (nothing when none runs).
void dbe_db_mergestop(dbe_db_t* db);
