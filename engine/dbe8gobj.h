// dbe8gobj: the database's shared object block (dbe_gobj_t) and the
// switches and counters of its speed shortcuts (dbe_hooks_t).  It sits at
// the bottom level so that every module may reach it: nodes, trees,
// searches, the transaction buffer, the index and the database object,
// which fills it.  Nothing here is stored in a file.
#pragma once

#include "engine/dbe8cach.h"
#include "services/ssc.h"

struct dbe_bnode_t;
struct dbe_bkeyinfo_t;
struct dbe_chlist_t;
struct dbe_freelist_t;
struct dbe_trxbuf_t;
struct vtpl_t;

// The switches and counters of a database's speed shortcuts, for tests and
// benchmarks.  A switch set to true takes its shortcut away, so that the
// plain path runs; a zeroed record, as the database's shared object block
// and the tests' own blocks start, has every shortcut on and its counters
// at 0.  An operation reads a switch at most once.
struct dbe_hooks_t {
    // dbe0trx: the single values before a widened unique entry of the same
    // key keep their own checks, instead of being checked by its range walk.
    bool h_plainruns;
    long h_nrunvalues;    // single values left to a widened entry's walk
    // dbe0trx: every value of a widened unique entry gets its full check,
    // also one plainly alone in both trees.
    bool h_plainshort;
    long h_nshortvalues;  // values decided without their full check
    // dbe5isea: a storage probe descends for every value, also one that lies
    // in the gap the last probe saw in the leaf it still holds.
    bool h_plaingap;
    long h_nprobegap;     // probes answered from the last one's gap
    // dbe6bnod: no node builds a search aid; searches use the samples
    // inserts and seeks left alone.  Read only where a build is due.
    bool h_noaidbuild;
    // dbe0trx: a unique check of a value the transaction inserted searches
    // both trees, also when seeks show that the storage tree holds nothing
    // in the value's range and the Tamsel tree nothing but the own version.
    bool h_plainalone;
    long h_nalonechecks;  // checks answered without the search
    // dbe0trx: only the Tamsel tree's insert, when it saw that the value's
    // neighbours differ from it, shows the Tamsel part of such a check; no
    // seek of that tree does.
    bool h_plainownseek;
    long h_nownseeks;     // checks among those whose Tamsel part a seek showed
    // dbe0trx: the seeks of those checks descend from the root every time,
    // also when the seek before reached the tree's last leaf and the key
    // value sought lies in it (dbe6bsea counts the seeks that did not).
    bool h_plainseeklast;
    long h_nseeklast;     // seeks that went to the last leaf without a descent
    // dbe0trx: the storage tree's part of those checks is always a seek,
    // also where the tree's key filter (dbe6btre) shows that the tree holds
    // no key value in the value's range.
    bool h_plainfilter;
    long h_nfiltered;     // checks among those whose storage part the filter answered
    long h_nfilterenters; // key ids whose stored key values were entered into the filter
    // dbe5imrg: a full merge moves every key value in a step of its own,
    // also those of a run at the front of a Tamsel leaf, which otherwise
    // leave the leaf in one pass (dbe_btree_deletefrontrun).
    bool h_plainmergerun;
    long h_nmergerunkeys;  // key values that left their leaf in such a pass
};

// The database's shared object block: what nodes, trees and searches need
// of the database without calling the database object.  The database
// object fills it and reads the latched fatal error back.

struct dbe_gobj_t {
    ss_uint4_t go_blocksize;        // index file block size
    dbe_cache_t* go_cache;          // index file block cache
    dbe_freelist_t* go_freelist;    // index file free list
    dbe_chlist_t* go_chlist;        // change list
    void* go_ctr;                   // system counters
    ss_uint4_t go_cpnum;            // current checkpoint number (kept by the database)
    dbe_trxbuf_t* go_trxbuf;
    void* go_blobmgr;
    void* go_iomgr;
    dbe_bkeyinfo_t* go_bkeyinfo;
    int go_fatalerrcode;            // first fatal error latched, 0 = none
    long go_nmergewrites;           // NMrgWr: key values waiting for the index merge
    // Deletes the blobs of a row whose clustering key value has blob
    // attributes: 0 or an error code.  Null: the blob manager go_blobmgr
    // (dbe_blobmgr_t) deletes them; tests put a stand-in here.
    int (*go_deletetupleblobs)(void* ctx, const vtpl_t* row);
    void* go_deletetupleblobs_ctx;
    // The current statement of the engine user of a connection context
    // (installed by the engine users; used by the searches' lock check): 0
    // when the user has no current transaction, else 1 with the statement's
    // transaction id.  Null: no user has a transaction.
    int (*go_curstmt)(void* cd, ss_int4_t* p_stmttrxid);
    dbe_hooks_t go_hooks;           // the speed shortcuts' switches and counters
    // Numbers the changes of the database's trees (in memory only): a
    // tree keeps the number of its last change, so one number names one
    // change of one tree.
    ss_uint8_t go_nchanges;
    // Index checks and prints set this while they run: node reads are then
    // protected calls, and a block that is not a sound node answers null
    // instead of ending the program.
    bool go_indexcheck;
    // The index checker runs (dbe_db_checktrees): a failing tree operation
    // of a merge meanwhile is only printed (merge.dbg), not the fatal
    // database-file report; the merge then ends as failed with its code.
    bool go_checkerrunning;
    // The search error print runs: a failure inside it prints nothing more.
    bool go_inerrorprint;
    // Test seam: the node split takes its new node from go_nodecreate and
    // hands it back through go_nodedispose (release, or free after a failed
    // split).  Null: the cache and free-list forms of dbe6bnod.
    dbe_bnode_t* (*go_nodecreate)(dbe_gobj_t* go, dbe_daddr_t nearaddr, int* p_rc);
    void (*go_nodedispose)(dbe_bnode_t* n, bool release);
};

// Latches rc as the database's fatal error (the first one stays).
inline void dbe_gobj_setfatalerror(dbe_gobj_t* go, int rc) {
    if (go->go_fatalerrcode == 0) {
        go->go_fatalerrcode = rc;
    }
}
inline ss_uint4_t dbe_gobj_getcpnum(const dbe_gobj_t* go) { return go->go_cpnum; }
