// dbe5inde: the index system (dbe_index_t): the two B-trees every disk
// index of a database lives in.  The Tamsel tree receives every new key
// value tagged with its commit-number word and statement transaction id;
// the storage tree holds committed key values without words, into which
// the index merge moves them.  Each key v-tuple begins with its key id, so
// one pair of trees serves every key of every relation.  Searches and
// tuple operations reach the index system only through its method table
// (dbe_indmethods_t, dbe6mmi.h), which the main-memory index fills too.
//
// The index system also keeps the registry of open index searches
// (dbe5isea) and bounds the cache blocks idle searches hold: every search
// that holds its cursor positions counts two blocks, and when the count
// passes SearchBufferLimit the least recently stepped searches let their
// positions go (they find their place again at their next step).
#pragma once

#include <cstdio>

#include "engine/dbe6btre.h"
#include "engine/dbe6mmi.h"
#include "engine/dbe7trxb.h"

struct dbe_cfg_t;
struct dbe_indsea_t;

// Insert and delete flags of slots 1 and 2.
enum {
    DBE_INDEX_COMMITTED = 0x01,   // key value committed (0x10)
    DBE_INDEX_BLOB = 0x02,        // row has blob attributes (0x40)
    DBE_INDEX_CLUST = 0x04,       // clustering key value (0x20)
    DBE_INDEX_DELETEMARK = 0x08,  // delete mark (0x08)
    DBE_INDEX_STORAGE = 0x10      // straight into (or out of) the storage tree
};

struct dbe_index_t {
    dbe_btree_t* ind_tamsel;
    dbe_btree_t* ind_storage;
    bool ind_mergeactive;         // an index merge cursor exists
    dbe_trxbuf_t* ind_trxbuf;
    // All open searches (for printing), and the searches that may hold
    // tree blocks, least recently stepped first (intrusive links of
    // dbe_indsea_t, so a step allocates nothing).
    dbe_indsea_t* ind_allfirst;
    dbe_indsea_t* ind_lrufirst;
    dbe_indsea_t* ind_lrulast;
    long ind_nsearches;
    ss_uint4_t ind_gatechk;
    int ind_gate;
    long ind_searchidctr;
    long ind_seqsealimit;         // LongSequentialSearchLimit
    long ind_seabuflimit;         // SearchBufferLimit, in blocks
    long ind_seabufused;          // two per search that holds its positions
    long ind_readahead;           // ReadAhead
    bool ind_earlyvalidate;       // TransactionEarlyValidate
    dbe_gobj_t* ind_go;
    dbe_bkeyinfo_t* ind_ki;
    ss_uint4_t ind_maxinlineattr;
    ss_uint4_t ind_maxvtpllen;    // longest key v-tuple accepted
    bool ind_usebtreegate;
    dbe_bkey_t* ind_key;          // insert and delete build their key value here
};

// The index system over the shared block's cache and key info, with the
// trees at the two root addresses (DBE_DADDR_NULL: create a new one; the
// storage tree is created first).  Equal addresses other than -1 are a
// damaged header: the file error report ends the program.  Reads
// UseBtreeGate, LongSequentialSearchLimit, SearchBufferLimit, ReadAhead and
// TransactionEarlyValidate from cfg.
dbe_index_t* dbe_index_init(dbe_gobj_t* go, dbe_cfg_t* cfg, dbe_daddr_t tamselroot, dbe_daddr_t storageroot);
// Closes both trees (their roots to the out parameters, for the header)
// and frees the object; no search may be open.
void dbe_index_done(dbe_index_t* ind, dbe_daddr_t* p_tamselroot, dbe_daddr_t* p_storageroot);
void dbe_index_getroots(dbe_index_t* ind, dbe_daddr_t* p_tamselroot, dbe_daddr_t* p_storageroot);
// Fills the method table's 19 slots; im_index is set to ind.
void dbe_index_initmethods(dbe_index_t* ind, dbe_indmethods_t* m);

// Slot 1: 0, 10017 DBE_ERR_TOOLONGKEY (the key v-tuple is longer than the
// maximum), or the tree's answer (10005 DBE_ERR_UNIQUE for an equal key
// value).  keyid, mt and rowid are the main-memory index's.
[[nodiscard]] int dbe_index_insert(dbe_index_t* ind, long keyid, const vtpl_t* vtpl, ss_int4_t cnumword,
                                   ss_int4_t stmttrxid, dbe_mmitrx_t* mt, dbe_mmi_rowidholder_t* rowid,
                                   int flags);
// Slot 2: a delete is a new key version, a delete mark inserted into the
// Tamsel tree (*p_lonedelmark: no other version of the v-tuple is in its
// leaf); a version of the same v-tuple and words (the same statement's own
// insert) is removed instead, unless it is a row value with blobs; with
// DBE_INDEX_STORAGE the key
// value leaves the storage tree with its blobs.  0 or the tree's answer.
[[nodiscard]] int dbe_index_delete(dbe_index_t* ind, long keyid, const vtpl_t* vtpl, ss_int4_t cnumword,
                                   ss_int4_t stmttrxid, dbe_mmitrx_t* mt, int flags, bool* p_lonedelmark);
// The storage-tree halves of slots 1 and 2.
[[nodiscard]] int dbe_index_insertstorage(dbe_index_t* ind, const vtpl_t* vtpl, int flags);
[[nodiscard]] int dbe_index_deletestorage(dbe_index_t* ind, const vtpl_t* vtpl, int flags);
// The key info bits of insert flags.
ss_byte_t dbe_index_setkeyflags(int flags);

// "  Mrgact Btrgate NSea SeqSeaLim Seabuf: used limit\n", the numbers,
// the tree heights, the transaction buffer, the cache and the searches.
void dbe_index_print(std::FILE* fp, dbe_index_t* ind);
// 1 when both trees are sound (dbe_btree_check).
int dbe_index_checktrees(dbe_index_t* ind, std::FILE* fp);
// Both trees printed with their keys and checked, to fp: a dashed line,
// the time, "Tamsel tree:", its print, "Tamsel tree is ok." or "Tamsel
// tree is NOT ok!", then the same for the storage tree.  1 when both are
// sound.
int dbe_index_printtrees(dbe_index_t* ind, std::FILE* fp);

// A merge cursor was created: the flag is set and every open search
// repositions when it crosses a leaf boundary.  Its end releases every
// open search's positions and clears both.
void dbe_index_mergestart(dbe_index_t* ind);
void dbe_index_mergestop(dbe_index_t* ind);

// ---- accessors of the search and merge modules ----------------------------------------

inline dbe_btree_t* dbe_index_gettamsel(dbe_index_t* ind) { return ind->ind_tamsel; }
inline dbe_btree_t* dbe_index_getstorage(dbe_index_t* ind) { return ind->ind_storage; }
inline dbe_trxbuf_t* dbe_index_gettrxbuf(dbe_index_t* ind) { return ind->ind_trxbuf; }
inline dbe_gobj_t* dbe_index_getgobj(dbe_index_t* ind) { return ind->ind_go; }
inline dbe_bkeyinfo_t* dbe_index_getbkeyinfo(dbe_index_t* ind) { return ind->ind_ki; }
inline bool dbe_index_ismergeactive(dbe_index_t* ind) { return ind->ind_mergeactive; }
inline long dbe_index_getreadahead(dbe_index_t* ind) { return ind->ind_readahead; }
inline ss_uint4_t dbe_index_getmaxvtpllen(dbe_index_t* ind) { return ind->ind_maxvtpllen; }
inline ss_uint4_t dbe_index_getmaxinlineattr(dbe_index_t* ind) { return ind->ind_maxinlineattr; }
inline long dbe_index_getsearchbufused(dbe_index_t* ind) { return ind->ind_seabufused; }
long dbe_index_nextsearchid(dbe_index_t* ind);

// The search registry (dbe5isea): a new search registers (its two blocks
// counted); a step takes it out of the LRU list first (its blocks counted
// again when it had released them; other searches release theirs while the
// count is above the limit) and puts it back at the end after; a closed
// or released search unregisters.
void dbe_index_registersearch(dbe_index_t* ind, dbe_indsea_t* sea);
void dbe_index_unregistersearch(dbe_index_t* ind, dbe_indsea_t* sea);
void dbe_index_beginstep(dbe_index_t* ind, dbe_indsea_t* sea);
void dbe_index_endstep(dbe_index_t* ind, dbe_indsea_t* sea);
// Takes sea out of the LRU list and stops counting its blocks (the search
// released its positions).
void dbe_index_searchreleased(dbe_index_t* ind, dbe_indsea_t* sea);
