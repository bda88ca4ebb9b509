// dbe4rfwd: roll-forward recovery.  After an unclean close the database
// files hold the image of the last checkpoint and the log holds everything
// done since; roll-forward brings the database up to date in two passes
// over the log, each reading it once, in order:
//
//   scan    finds the checkpoint's mark (the last mark carrying the restored
//           checkpoint's number and time stamp, or the header of a log file
//           begun after it) and the outcome of every transaction logged
//           after it; it keeps only per-transaction state (outcomes in
//           commit order, statement-to-transaction maps, rolled-back
//           statements) and enters it into the transaction buffer at its
//           end, committed transactions getting new commit numbers in
//           commit order.  It cuts the log only at a clean end or at damage
//           after the mark (1010); damage before the mark, or an end
//           without the mark while log files exist, is 10016 with the log
//           left exactly as it was.
//   replay  re-does, from the mark on, the row, blob, sequence and counter
//           changes of the committed transactions: rows go into the trees
//           as committed key values without logging or key checks; the
//           tuple position and version counters end at least at the highest
//           tuple id and version of any replayed row.
//
// Schema records (create and drop of relations, views, indexes, sequences,
// alter and rename) go to one dispatch function, dbe_rfwd_replayschema, the
// seam through which the data-dictionary and index-build modules replay
// them.  The database object runs both passes (dbe_db_recover) before the
// log writer is opened.
#pragma once

#include <cstddef>

#include "engine/dbe6log.h"
#include "services/ssc.h"

struct dbe_cfg_t;
struct dbe_db_t;
struct dbe_hdrrec_t;
struct dbe_user_t;
struct dbe_rtrx_t;
struct dbe_trxinfo_t;
struct rs_sysi_t;
struct rs_relh_t;
struct rs_entname_t;
struct dbe_rfwd_t;

// The table level's lookup of a relation handle by name during replay: a
// handle with one reference for the caller (released when roll-forward
// ends), or nullptr when there is no such relation.  p_priv receives the
// caller's privileges on it (may be ignored).
typedef rs_relh_t* (*dbe_rfwd_relhfn_t)(rs_sysi_t* cd, const rs_entname_t* name, void** p_priv);

// Creates the roll-forward object over the database's log files (read
// through a log reader opened here), counters, transaction buffer,
// sequences and relation buffer; user is the engine user (and cd) the
// replay works as.  dbstamp is the database stamp every log file header
// must carry; cpts the restored checkpoint's time stamp; hsbrole the
// current hot-standby role; rtrx the replication transaction table.
dbe_rfwd_t* dbe_rfwd_init(dbe_db_t* db, dbe_user_t* user, dbe_rfwd_relhfn_t relhfn, ss_uint4_t dbstamp,
                          ss_uint4_t cpts, int hsbrole, dbe_rtrx_t* rtrx);
// Closes the reader, releases the relation handles taken, frees the object.
void dbe_rfwd_done(dbe_rfwd_t* rf);

// Checks, before an open writes anything, the log a recovery will read
// from the restored checkpoint (its header record rec, stamp and time
// stamp; lastfnum the log file number of the header before the restore): every log file there from the checkpoint's on, none missing or
// cut short before a later one, each this database's own, the mark found,
// and no damage that later synced writes follow (a torn tail is only what
// the writes after the last sync left).  A log that fails ends the program
// with 10016 or 10023 and the name of the log file; the repairs of a torn
// tail are left to the recovery.  Nothing without a log (LogEnabled off).
void dbe_rfwd_checklog(dbe_cfg_t* cfg, const dbe_hdrrec_t* rec, unsigned long lastfnum, ss_uint4_t dbstamp,
                       ss_uint4_t cpts, std::size_t maxkeylen);

// The scan pass: 0, 1010 (DBE_RC_LOGFILE_TAIL_CORRUPT: damage after the
// mark, the log cut before it), 10016 (damage before the mark, an end
// without the mark, or a PREPARETRX record; nothing changed) or a reader
// error.  *p_ncommitted: transactions committed after the mark;
// *p_repseen: replication records were seen.  A log file of another
// database or a checkpoint number that does not fit ends the program with
// 10023; ambiguous old-style checkpoint records with "Checkpoint records
// are ambiguous".
[[nodiscard]] int dbe_rfwd_scan(dbe_rfwd_t* rf, long* p_ncommitted, bool* p_repseen);
// The replay pass (after a scan that answered 0 or 1010): 0 or 1010 (the
// same tail condition), 10016 for a logged row that is not a v-tuple or
// blob data without its start, 10002 when a rebuilt blob's writer gives no
// room.
// A relation id the relation buffer does not know ends the program with
// "relid = %ld not found\n", a name the lookup does not resolve with
// "relname = %s not found\n"; a failed row replay is an internal error.
[[nodiscard]] int dbe_rfwd_replay(dbe_rfwd_t* rf);

int dbe_rfwd_gethsbrole(dbe_rfwd_t* rf);
long dbe_rfwd_getreptrxidmax(dbe_rfwd_t* rf);

// ---- the schema-record seam ------------------------------------------------------

// What a schema replay may use: the reader stands on the record (its typed
// readers in dbe6log.h give the fields).
struct dbe_rfwd_schemactx_t {
    dbe_db_t* sc_db;
    dbe_user_t* sc_user;
    rs_sysi_t* sc_cd;
    dbe_logrd_t* sc_rd;
    dbe_rfwd_relhfn_t sc_relhfn;
    int sc_type;             // record type
    ss_int4_t sc_trxid;      // the record's transaction id
    dbe_trxinfo_t* sc_info;  // that transaction's info, or nullptr
    bool sc_committed;       // the transaction committed after the mark
};

// Replays one schema record (types 15 to 22 but 21, 27 to 30, 41 to 43):
// 0 or an error.  A record that changes a relation's description must
// forget the relation's cached handle (dbe_rfwd_forgetrel) so that the
// next row record loads it again.
[[nodiscard]] int dbe_rfwd_replayschema(dbe_rfwd_t* rf, const dbe_rfwd_schemactx_t* sc);
// Releases the handle of relation relid the replay holds (nothing when it
// holds none).
void dbe_rfwd_forgetrel(dbe_rfwd_t* rf, long relid);
