// xs0mgr: the external sorter's manager: the per-database root that owns
// the sorter's page memory (its share of the block cache), the temporary
// file manager with its directories and the [Sorter] settings reader.
// Without TmpDir_1 there is no manager and every sort request answers that
// the caller must sort in memory.
#pragma once

#include "services/su0inifi.h"
#include "table/xs2cfg.h"

// The manager over a page source (the database's block cache), or NULL
// when [Sorter] names no TmpDir_1.  sortarraysize: the [SQL] SortArraySize,
// at least 100.  A MaxCacheUsePercent outside 10..50 and a TmpDir_n that
// xs_mgr_checkdirs refuses are fatal configuration errors; checkdirs false
// leaves the folders unprobed, for a caller that has just checked them.
xs_mgr_t* xs_mgr_init(const xs_pagesrc_t* src, su_inifile_t* ini, ss_uint4_t sortarraysize,
                      bool checkdirs = true);
// The rule for every TmpDir_n: a folder the sorter can make its files in
// (an empty path is the current folder).  Otherwise the program ends with
// a fatal configuration error naming the folder and the reason: "Sorter
// temporary directory: %s does not exist\n" for a missing one, "Sorter
// temporary directory: %s cannot be used: %s (errno %d)\n" (the system's
// reason) for one that is not a folder or cannot be written.  The database
// open calls it before the database is opened or made, so that such a
// refusal writes nothing; xs_mgr_init calls it too.
void xs_mgr_checkdirs(su_inifile_t* ini);
// The manager of an open engine database: its pages are work slots of the
// database's block cache (dbe_db_sortreserveslot and the rest), its page
// size the block size, its share counted from CacheSize, and its file
// names carry the database stamp; freeing it calls dbe_db_releasesortmem.
struct dbe_db_t;
xs_mgr_t* xs_mgr_init(dbe_db_t* db, su_inifile_t* ini, ss_uint4_t sortarraysize, bool checkdirs = true);
// Frees the manager (NULL is ignored); its sorts must have been freed.
void xs_mgr_done(xs_mgr_t* mgr);
// Records the [Sorter] settings in a parameter list (xs_cfg_save).
void xs_mgr_saveini(xs_mgr_t* mgr, su_list_t* params);
