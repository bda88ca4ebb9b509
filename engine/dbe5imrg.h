// dbe5imrg: the index merge cursor (dbe_indmerge_t).  New key values pile
// up in the index system's Tamsel tree; a full merge walks the Tamsel tree
// and moves every key value that all transactions can see (committed at or
// below the merge level) into the storage tree without its words, applying
// delete marks on the way; a quick merge (merge level 0) only steps from
// leaf to leaf, which purges each leaf (aborted versions removed, committed
// ones stamped with their commit number).
//
// The cursor is a long-buffer B-tree search: it scans a private copy of
// each purged leaf, so deleting the key values it has passed from the
// Tamsel tree never moves it.  While a cursor exists the index system's
// merge-active flag is set and open searches reposition at leaf edges.
// A failing tree operation is a damaged database (fatal, unless the index
// checker runs: then it is printed and the merge fails); an unexpected
// answer of the cursor latches the database's fatal error and ends the
// merge, which is then not a finished one: its end purges nothing.
#pragma once

#include "engine/dbe5inde.h"
#include "engine/dbe6bsea.h"

// Key values a full merge moves in one run at most.
constexpr int DBE_INDMERGE_MAXRUN = 64;

struct dbe_indmerge_t {
    dbe_index_t* im_index;
    dbe_btrsea_t im_sea;
    dbe_btrsea_keycons_t im_kc;
    dbe_btrsea_valid_t im_valid;
    ss_int4_t im_commitbound;   // maximum transaction number at start
    ss_int4_t im_idbound;       // the transaction buffer's id limit at start
    dbe_bkey_t* im_workkey;     // committed leaf without words
    bool im_ended;
    int im_failcode;            // the cursor's unexpected answer, 0 none
    dbe_btree_t* im_tamsel;
    dbe_btree_t* im_storage;
    long im_nmovedkeys;
    long im_nmovedwrites;
    bool im_quick;
    bool im_changed;
    dbe_gobj_t* im_go;
    // A run of key values moved in one step: their copies, packed in
    // im_runbuf (im_runroom bytes); im_owed steps of the run are still to
    // be counted (each key value is one step, as when moved alone).
    const dbe_bkey_t* im_run[DBE_INDMERGE_MAXRUN];
    ss_byte_t* im_runbuf;
    ss_uint4_t im_runroom;
    int im_owed;
    // The cursor's answer that ended the last run, for the next step.
    bool im_stashed;
    int im_stashrc;
    dbe_srk_t* im_stashsrk;
};

// The merge cursor over the whole Tamsel tree; mergelevel 0 makes a quick
// merge.  commitbound is the maximum transaction number at start; the
// read-ahead is min(readahead, ReadAhead).
dbe_indmerge_t* dbe_indmerge_init(void* cd, dbe_index_t* ind, ss_int4_t mergelevel, ss_int4_t commitbound,
                                  long readahead);
// Up to n steps: 1 while there is more to do, 0 when the merge ended or
// failed (then dbe_indmerge_getfailcode gives the code the database
// latches as its fatal error).
int dbe_indmerge_advance(dbe_indmerge_t* m, unsigned int n);
// Key values and write units the merge took out of the Tamsel tree so far
// (purged and moved); both INT_MAX once the Tamsel tree is a single leaf.
void dbe_indmerge_getprogress(dbe_indmerge_t* m, long* p_nkeys, long* p_nwrites);
inline bool dbe_indmerge_isended(const dbe_indmerge_t* m) { return m->im_ended; }
inline int dbe_indmerge_getfailcode(const dbe_indmerge_t* m) { return m->im_failcode; }
inline bool dbe_indmerge_isquick(const dbe_indmerge_t* m) { return m->im_quick; }
// Frees the cursor: open searches let their positions go; after a merge
// that ended (not failed) the transaction buffer is purged up to the
// commit and id bounds; the merge-active flag is cleared.
void dbe_indmerge_done(dbe_indmerge_t* m);
