// dbe5isea: the index search (dbe_indsea_t): one key range of the index
// system walked in key order, forwards or backwards, as one stream merged
// from a B-tree search cursor on the Tamsel tree and one on the storage
// tree.  Both cursors look one key value ahead; the stream takes the
// smaller (forwards) or the larger (backwards) of the two, so a range that
// lies in one tree steps only that tree's cursor.  The search hides the key
// versions that visible delete marks cancel: in key order a row's delete
// marks come before its versions, and each mark cancels one version, the
// oldest first, so a row inserted and deleted several times before a merge
// shows only when it has more visible versions than marks (forwards the
// marks are counted first; backwards the newest version is held until the
// row's versions and marks are counted), repositions after its positions were released, after a change
// of direction and, during an index merge, at leaf edges, and answers the
// row a caller was refused (1016) again at its next step.  It is reached
// through slots 3 to 19 of the method table (dbe5inde).
//
// A second, simpler search walks the Tamsel tree alone under a validation
// window; the transaction checks use it.
//
// Invariants: a key value is handed out at most once per pass in one
// direction; every position the search resumes from is a key value built
// from the last one it consumed, so a reposition never repeats or skips a
// version, except that a row whose marks and versions are still being
// counted (nothing of it handed out yet) is read again from its start, and
// that step counts it to its end without answering 1001 on the way (so a
// search makes progress while a merge stands still between its steps);
// nothing is allocated per step.
#pragma once

#include <cstdio>
#include <vector>

#include "engine/dbe5inde.h"
#include "engine/dbe6bsea.h"

struct rs_sysi_t;

// One of the two cursors with its look-ahead result.
struct dbe_indsea_cur_t {
    dbe_btrsea_t c_sea;
    dbe_srk_t* c_srk;   // holder of the pending result (the cursor's own)
    int c_rc;           // pending result
    bool c_valid;       // c_rc is pending (false: step before use)
};

struct dbe_indsea_t {
    int is_flags;                 // DBE_INDSEA_* below
    dbe_index_t* is_index;
    dbe_bkey_t* is_beginkey;      // {begin v-tuple, delete mark, words 0}, or null
    dbe_bkey_t* is_endkey;        // {end v-tuple, words 0 and 0x7ffffffe}, or null
    dbe_btrsea_keycons_t is_kc;
    dbe_btrsea_valid_t is_valid;
    dbe_indsea_cur_t is_tamsel;
    dbe_indsea_cur_t is_storage;
    dbe_indsea_cur_t* is_cur;     // cursor of the last key value handed out
    // Forward: visible delete marks of the v-tuple of is_delmarkkey not yet
    // matched with a version (each mark cancels one version of its row).
    int is_ndelmark;
    dbe_bkey_t* is_delmarkkey;
    // Backward: the newest version of a v-tuple is held back until all its
    // versions and marks are counted; it is live when there are more.
    bool is_held;
    dbe_srk_t* is_heldsrk;
    int is_nheldver;              // versions of the held v-tuple seen
    int is_nheldmark;             // delete marks of the held v-tuple seen
    dbe_bkey_t* is_lastkey;       // the last key value handed out
    bool is_haslast;
    dbe_bkey_t* is_poskey;        // the last key value consumed in this direction
    // It is is_lastkey's (a handed-out key value is consumed too): one copy
    // of it is kept, in is_lastkey, until that changes; read it through
    // the module's poskey().
    bool is_posislast;
    bool is_haspos;
    dbe_bkey_t* is_tmpkey;        // repositions build their key value here
    int is_atend;                 // 1 past the end, -1 before the beginning, 0 neither
    rs_sysi_t* is_cd;
    bool is_mergeaware;
    // Links of the index system's lists.
    dbe_indsea_t* is_allprev;
    dbe_indsea_t* is_allnext;
    dbe_indsea_t* is_lruprev;
    dbe_indsea_t* is_lrunext;
    bool is_inlru;
    bool is_registered;
    int is_dir;                   // 1 forward, 0 backward
    bool is_V;
    int is_K;
    bool is_O;
    bool is_lockcheck;
    long is_id;
    bool is_longseq;
    bool is_noreadahead;
    bool is_released;             // positions let go; two blocks no longer counted
    ss_uint4_t is_gate;
    int is_readaheadsize;
    bool is_curinit;              // both cursors initialised and not yet done
};

enum {
    DBE_INDSEA_NOTSTARTED = 0x01,
    DBE_INDSEA_RETRY = 0x04,      // reread the last key value's row
    DBE_INDSEA_REPOSITION = 0x08  // positions released: resume after the last consumed
};

// Slot 3.  valid: the 20-byte validation record (copied, the index's
// transaction buffer put in its last word); range: begin and end v-tuples
// (either may be null; copied); cons: column constraints (outlive the
// search).  keyid and lockmode are the main-memory index's.
dbe_indsea_t* dbe_indsea_init(rs_sysi_t* cd, dbe_index_t* ind, long keyid, const dbe_btrsea_valid_t* valid,
                              const dbe_indrange_t* range, const std::vector<dbe_btrsea_cons_t>* cons,
                              int lockmode);
void dbe_indsea_done(dbe_indsea_t* sea);
// The search as slot 3 would make it, over a search made by slot 3 (open
// or idle): its key buffers are reused, nothing else carries over.
void dbe_indsea_reinit(dbe_indsea_t* sea, rs_sysi_t* cd, dbe_index_t* ind, long keyid,
                       const dbe_btrsea_valid_t* valid, const dbe_indrange_t* range,
                       const std::vector<dbe_btrsea_cons_t>* cons, int lockmode);
// Ends the search's walk and takes it off the index system's lists while
// its owner keeps it for a later dbe_indsea_reinit (or dbe_indsea_done).
void dbe_indsea_idle(dbe_indsea_t* sea);
// Slots 5 and 6: 1000 DBE_RC_FOUND with *p_srk (valid until the next call),
// 1001 DBE_RC_NOTFOUND (nothing now: call again), 1002 DBE_RC_END, 1016
// DBE_RC_LOCKTUPLE (a key value of an unfinished writer, in *p_srk; the next
// call reads the row again), or 10039 from a cursor.  stmttrxid, mt and
// lockwait are the main-memory index's.
[[nodiscard]] int dbe_indsea_next(dbe_indsea_t* sea, const ss_int4_t* stmttrxid, dbe_mmitrx_t* mt, long lockwait,
                                  dbe_srk_t** p_srk);
[[nodiscard]] int dbe_indsea_prev(dbe_indsea_t* sea, const ss_int4_t* stmttrxid, dbe_mmitrx_t* mt, long lockwait,
                                  dbe_srk_t** p_srk);
// A count's forward step over the rest of a storage-tree leaf: right
// after a storage key value was handed out, and while the Tamsel tree holds
// nothing not yet handed out below the leaf's upper bound, the number of
// key values of the leaf after it that plain forward steps would hand out
// one by one (dbe_btrsea_countleaf: no delete marks, each visible by its
// header words alone); the search then stands as those steps leave it, the
// last of them handed out in *p_srk.  0 when the shortcut does not apply
// (nothing handed out; the caller takes a plain step).
[[nodiscard]] long dbe_indsea_countleaf(dbe_indsea_t* sea, dbe_srk_t** p_srk);
// A new validation record; the next step resumes after the last key value
// handed out.
void dbe_indsea_reset(dbe_indsea_t* sea, const dbe_btrsea_valid_t* valid);
// Positions past the end: the next prev gives the last key value.
void dbe_indsea_gotoend(dbe_indsea_t* sea);
// The next step forward starts at the v-tuple (clamped into the range).  0.
[[nodiscard]] int dbe_indsea_setposition(dbe_indsea_t* sea, const vtpl_t* vtpl);
// The search again over [vtpl, its range's end) with its window,
// constraints and settings, as dbe_indsea_reinit over that range would
// make it, forwards: vtpl is not below the range's begin.  A cursor whose
// held leaf holds the new begin (dbe_btrsea_restartinleaf) starts there
// without a descent, one whose last level-1 node does
// (dbe_btrsea_restartfromparent) descends from there.
void dbe_indsea_restartat(dbe_indsea_t* sea, const vtpl_t* vtpl);
// The search again over the new range [begin, end] (both given), as
// dbe_indsea_reinit with its cd, index, window, constraints and settings
// over that range would make it: a cursor whose held leaf holds the new
// begin within the leaf's own bounds (dbe_btrsea_restartrange) starts there
// without a descent, one whose last level-1 node does
// (dbe_btrsea_restartfromparent) descends from there.
void dbe_indsea_restartrange(dbe_indsea_t* sea, const vtpl_t* begin, const vtpl_t* end);
void dbe_indsea_setvalidation(dbe_indsea_t* sea, int kind, bool option);
void dbe_indsea_setlockcheck(dbe_indsea_t* sea);
long dbe_indsea_getsearchid(dbe_indsea_t* sea);
// The last key value handed out, or the range's end when none or when the
// search ended (the whole range counts as covered): its v-tuple into
// *p_vtpl and its statement trx id (0 without words).  1.
int dbe_indsea_getcurkey(dbe_indsea_t* sea, dynvtpl_t* p_vtpl, ss_int4_t* p_stmttrxid);
void dbe_indsea_setretry(dbe_indsea_t* sea, bool on);
// Lets the cursors' leaves go; the next step finds its place again.
void dbe_indsea_release(dbe_indsea_t* sea);
void dbe_indsea_setlongseq(dbe_indsea_t* sea);
void dbe_indsea_clearlongseq(dbe_indsea_t* sea);
void dbe_indsea_noreadahead(dbe_indsea_t* sea);
void dbe_indsea_setreadaheadsize(dbe_indsea_t* sea, int blocks);

// Releases the positions when held (the index system's buffer bound and
// the end of a merge).
void dbe_indsea_releasepositions(dbe_indsea_t* sea);

// The search line of the index system's print, and its header.
void dbe_indsea_printheader(std::FILE* fp);
void dbe_indsea_print(std::FILE* fp, dbe_indsea_t* sea);

// ---- Tamsel-only search --------------------------------------------------------------

struct dbe_indsea_tamsel_t {
    dbe_btrsea_t ts_sea;
    dbe_bkey_t* ts_beginkey;
    dbe_bkey_t* ts_endkey;
    dbe_btrsea_keycons_t ts_kc;
    dbe_btrsea_valid_t ts_valid;
};

// Key values of the Tamsel tree in the range whose writers are visible in
// the window {lowest, highest commit number, own trx id, 0x7ffffffe},
// validation on with kind 0 and the given option.
dbe_indsea_tamsel_t* dbe_indsea_tamselinit(rs_sysi_t* cd, dbe_index_t* ind, ss_int4_t owntrxid, ss_int4_t hi,
                                           ss_int4_t lo, const dbe_indrange_t* range,
                                           const std::vector<dbe_btrsea_cons_t>* cons, bool option);
// The cursor's next result (dbe_btrsea_next).
// The search over a new range and window, over one made by
// dbe_indsea_tamselinit: its key buffers and its cursor record are reused.
void dbe_indsea_tamselreinit(dbe_indsea_tamsel_t* ts, rs_sysi_t* cd, dbe_index_t* ind, ss_int4_t owntrxid,
                             ss_int4_t hi, ss_int4_t lo, const dbe_indrange_t* range,
                             const std::vector<dbe_btrsea_cons_t>* cons, bool option);
[[nodiscard]] int dbe_indsea_tamselnext(dbe_indsea_tamsel_t* ts, dbe_srk_t** p_srk);
void dbe_indsea_tamseldone(dbe_indsea_tamsel_t* ts);

// ---- storage probe -------------------------------------------------------------------

// A cursor over the storage tree that reads its key values as they are
// stored, every writer's and every delete mark (no window): the first one
// at or above a v-tuple, for a caller that proves from it that no key
// value begins with that v-tuple's fields.  Probes for ascending v-tuples
// go on in the leaf the last one held while it holds the new one
// (dbe_btrsea_restartinleaf), else from the level-1 node above it
// (dbe_btrsea_restartfromparent), else from the root.  The v-tuples of the
// probes of one opening ascend (none below the one before it).  A probe
// whose answer came from the leaf its start reached knows that the tree
// holds no key value from its begin up to that answer (none at all above
// it when the leaf was the last one): while that leaf stays current, a
// later probe for a v-tuple in that gap has the same answer, without a
// step.  It holds one leaf while open; dbe_indsea_probeidle lets it go.
struct dbe_indsea_probe_t {
    dbe_btrsea_t p_sea;
    dbe_bkey_t* p_beginkey;
    dbe_btrsea_keycons_t p_kc;
    dbe_index_t* p_index;
    bool p_curinit;  // p_sea initialised (and not yet done)
    bool p_open;     // p_sea walks the range of the current opening
    // The last probe's answer (1000 or 1002) came from the leaf the cursor
    // still holds (in its holder, p_srk, when found).
    bool p_gap;
    int p_gaprc;
    dbe_srk_t* p_srk;
    long p_ngap;  // answers from a gap not yet added to the hooks record's count
};

dbe_indsea_probe_t* dbe_indsea_probeinit();
// The first key value of the storage tree not below {vtpl, delete mark,
// 0}: 1000 with its v-tuple in *p_first (valid until the next call), 1002
// when there is none, or a cursor error.
[[nodiscard]] int dbe_indsea_probefirst(dbe_indsea_probe_t* p, rs_sysi_t* cd, dbe_index_t* ind, const vtpl_t* vtpl,
                                        const vtpl_t** p_first);
// An answer comes from the gap the last probe saw when the probed value
// lies in it (unless the database's hooks record says h_plaingap); such
// answers are counted in its h_nprobegap when the probe is let go or done.
// Lets the probe's leaf go; the next probe opens it again.
void dbe_indsea_probeidle(dbe_indsea_probe_t* p);
void dbe_indsea_probedone(dbe_indsea_probe_t* p);
