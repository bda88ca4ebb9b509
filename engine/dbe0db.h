// dbe0db: the engine's database object dbe_db_t, the engine's side of one
// open database.  It owns the file set and cache, the system counters, the
// transaction buffer and global transaction state, the lock manager, the
// index system and the main-memory index with their method tables, and the
// engine's settings; it is the write gate every change passes
// (dbe_db_markchanged), latches the first fatal engine error, keeps the
// statistics that schedule checkpoints and merges, and hands out relation,
// key, attribute, user and tuple ids.  It also holds the index merge entry
// points the loader calls between rows.
//
// The object is built in two halves: dbe_db_initbase creates it and its
// components over the database files named by the configuration (a
// missing file set is created and its header written at once), and
// dbe_db_donebase frees them; the whole open (header checks, recovery,
// stored lists) and close (checkpoint) are built on these.
#pragma once

#include "engine/dbe2back.h"
#include "engine/dbe4rfwd.h"
#include "engine/dbe6bnod.h"
#include "engine/dbe6mmi.h"
#include "engine/dbe7ctr.h"
#include "services/ssc.h"
#include "services/su0error.h"
#include "services/su0inifi.h"
#include "services/su0parr.h"
#include "types/uti0vtpb.h"

struct dbe_db_t;   // the engine's database object
struct rs_sysi_t;  // per-connection system context of the value layer
struct dbe_cfg_t;
struct dbe_file_t;
struct dbe_iomgr_t;
struct dbe_counter_t;
struct dbe_trxbuf_t;
struct dbe_gtrs_t;
struct dbe_lmgr_t;
struct dbe_log_t;
struct dbe_index_t;
struct dbe_mmi_t;
struct dbe_rtrx_t;
struct dbe_cache_t;
struct dbe_user_t;
struct dbe_cpm_t;
struct dbe_seqset_t;
struct dbe_blobmgr_t;
struct rs_rbuf_t;
struct dbe_relidlist_t;
struct dbe_trxpool_t;
struct dbe_tuple_bufs_t;

// Open states.
enum {
    DBE_DB_OPEN_NEW = 0,
    DBE_DB_OPEN_NORMAL = 1,
    DBE_DB_OPEN_RECOVERY = 2
};

// Kinds of dbe_db_trxended.
enum {
    DBE_DB_TRXEND_COMMIT = 0,
    DBE_DB_TRXEND_ABORT = 1,
    DBE_DB_TRXEND_ROLLBACK = 2
};

// Escalation limits of the configuration.
struct dbe_escalatelimits_t {
    long esc_checklimit;   // CheckEscalateLimit
    long esc_readlimit;    // ReadEscalateLimit
    long esc_locklimit;    // LockEscalateLimit
    bool esc_allowlockbounce;
};

// Statistics of the database object.
struct dbe_db_stat_t {
    long st_nidxwrites;     // NIdxWr: index writes since the last merge
    long st_nlogwrites;     // NLogWr: log writes since the last checkpoint
    long st_totidxwrites;   // TotIdxWr
    long st_totlogwrites;   // TotLogWr
    long st_quickmergeinterval;
    long st_qmrgrounds;
    long st_mrgrounds;
    long st_commitcnt;
    long st_abortcnt;
    long st_rollbcnt;
    long st_rdonlycnt;
    long st_stmtcnt;
    long st_stmtsincequickmerge;
};

// Replication hook events, offered by the transaction layer.
enum {
    DBE_REP_INSERT = 100,
    DBE_REP_DELETE = 101,
    DBE_REP_COMMIT = 102,
    DBE_REP_ABORT = 103,
    DBE_REP_STMTCOMMIT = 104,
    DBE_REP_STMTABORT = 105,
    DBE_REP_INCSEQ = 106,
    DBE_REP_SETSEQ = 107,
    DBE_REP_SQL = 108,
    DBE_REP_COMMITSQL = 109,
    DBE_REP_PREPARE = 110
};

struct rs_relh_t;

// What one offer carries: the transaction and statement ids and, by event,
// the relation and the row v-tuple (100), the tuple reference's v-tuple
// (101), the sequence id and value (106, 107) or the SQL text (108, 109).
struct dbe_rephookrec_t {
    ss_uint4_t rr_trxid;
    ss_uint4_t rr_stmttrxid;
    rs_relh_t* rr_relh;
    const void* rr_vtpl;
    long rr_seqid;
    ss_uint8_t rr_seqvalue;
    const char* rr_sql;
};

// A replication hook answers 0 (accepted: the transaction is replicated),
// DBE_RC_NOREP (not replicated) or an error code, which the transaction
// latches.
typedef int dbe_rephook_t(void* userdata, int event, const dbe_rephookrec_t* rec);

struct dbe_db_t {
    // Index method tables: the index system's, then the main-memory index's.
    dbe_indmethods_t db_indmethods;
    dbe_indmethods_t db_mmimethods;
    dbe_bkeyinfo_t db_bkeyinfo;
    rs_rbuf_t* db_rbuf;             // relation buffer (dbe_db_init), or null
    int db_openstate;
    dbe_gobj_t db_go;               // shared object block of the components
    dbe_rtrx_t* db_rtrx;            // replication transaction table, or null
    dbe_cfg_t* db_cfg;
    su_inifile_t* db_ini;
    dbe_file_t* db_file;            // holds the log writer once changed
    dbe_iomgr_t* db_iomgr;
    dbe_counter_t* db_ctr;
    dbe_trxbuf_t* db_trxbuf;
    dbe_gtrs_t* db_gtrs;
    dbe_index_t* db_index;
    dbe_mmi_t* db_mmi;
    dbe_cpm_t* db_cpm;              // checkpoint manager
    bool db_cpactive;
    su_pa_t* db_users;
    ss_uint4_t db_chk1;
    long db_nsearches;              // open relation searches
    double db_avgnsearches;
    void* db_backup;                // running online backup (dbe_backup_t), or null
    void* db_merge;                 // running index merge, or null
    int db_cpsuppress;
    dbe_db_stat_t db_stat;
    bool db_forcemerge;
    bool db_mergeisforced;          // the running merge was forced (dbe_db_forcemerge)
    // Transaction-buffer entries the last merge run to its end left behind
    // (0 before the first): a quick round is due by the buffer's size only
    // once it holds QuickMergeInterval entries more.
    long db_trxbufleft;
    long db_mergeinterval;
    bool db_mergewasrunning;
    long db_cpinterval;
    long db_savedcpinterval;
    long db_cachesize;
    bool db_earlyvalidate;          // TransactionEarlyValidate
    bool db_readonly;
    bool db_changed;                // the log is open and the header says open
    long db_ddopcount;
    dbe_escalatelimits_t db_esclimits;
    bool db_pessimistic;
    dbe_lmgr_t* db_lmgr;
    long db_lockwaittimeout;
    long db_optlockwaittimeout;
    int db_fatalerrcode;            // first fatal error, 0 none
    dbe_seqset_t* db_seqset;        // sequence set
    int db_hsbrole;
    long db_reptrxidmax;
    long db_repopcount;
    dbe_rephook_t* db_rephook;      // replication hook, or null (none in this program)
    void* db_rephookdata;
    bool db_ownbudget;              // the open took the open-file budget
    bool db_creating;               // a creation under the files' creation names, without a log
    dbe_relidlist_t* db_droppedrelids;  // dropped since the last take, or null
    long db_logsizetime;            // when the log size was last read (-1: never)
    long db_logsizekb;              // the log size then, in kB
    long (*db_timefn)();            // the log size cache's clock (null: SsTime; dbe_db_settimefn)
    dbe_trxpool_t* db_trxpool;      // transactions' entry pool (dbe0trx), or null
    dbe_tuple_bufs_t* db_tuplebufs; // the row operations' buffers kept across rows (dbe4tupl)
    ss_uint4_t db_chk2;
};

// ---- creation ------------------------------------------------------------------

// Creates the object over the database files of the configuration: the
// engine messages, the file set (a missing one is created: open state 0,
// counters at their new-database ids, header written as open), I/O manager,
// counters (loaded from an existing header), settings, lock manager,
// transaction buffer and global transaction state, block lists, index system
// and main-memory index with their method tables.  The ini file stays the
// caller's.  *p_state gets the open state.  An existing file's headers are
// checked as by dbe_db_init (fatal messages for damaged or foreign files)
// and a crashed database has its latest checkpoint restored.
dbe_db_t* dbe_db_initbase(su_inifile_t* ini, int* p_state);
// Frees what dbe_db_initbase built.  A changed database's counters and tree
// roots go into the header and the files are flushed and closed cleanly;
// after a latched fatal error nothing is written.
void dbe_db_donebase(dbe_db_t* db);
// For a new database the counters get their new-database ids; a changed
// database gets its log writer (none when logging is off).  0.
[[nodiscard]] int dbe_db_openlog(dbe_db_t* db);

// ---- open, create and close ------------------------------------------------------

// True when a database file named by the ini file's configuration exists and
// holds at least one byte (an empty file is a missing database).
bool dbe_db_exists(su_inifile_t* ini);
// Opens the database named by the ini file's configuration: in *p_state 2
// asks for recovery; out 0 (a new database, created with its first
// checkpoint and its mark in the log), 1 (normal) or 2 (recovery needed,
// the latest checkpoint restored).  Also takes the process's open-file
// budget (MaxOpenFiles), builds the relation buffer with the built-in
// system relations and loads what the last close saved.  Damaged or
// foreign files and a read-only configuration that would need the headers
// rewritten end the program with their fatal messages.  The ini file stays
// the caller's.
dbe_db_t* dbe_db_init(su_inifile_t* ini, int* p_state);
// A new database, as dbe_db_init gives one (open state 0), built under the
// creation names of its files (dbe_file_init2) and without a log: nothing
// the creation writes is needed after its last checkpoint.  dbe_db_done's
// clean close then renames the files into place, so that the database
// exists under its names only whole.  Ends the program with the log
// writer's message when an old log file would be taken for the new
// database's, before any file is made.
dbe_db_t* dbe_db_initnew(su_inifile_t* ini);
// Closes and frees the database: a changed one takes a checkpoint, saves
// its lists and is closed cleanly; after a latched fatal error nothing is
// written (the next open recovers).
void dbe_db_done(dbe_db_t* db);
// Roll-forward recovery of a database opened in state 2 (dbe_db_init),
// run before its log writer is opened (dbe_db_openlog), so that the writer
// opens the log file the reader settled on after the tail was cut.  user
// is the engine user the replay works as, relhfn the table level's
// relation lookup.  Answers the replay's result: 0, 1010 (the damaged tail
// after the checkpoint's mark was cut off) or an error (10016: damage
// before the mark or no mark while log files exist, nothing changed);
// *p_count: transactions committed after the mark.  Afterwards the
// transaction buffer keeps only committed transactions (unless the role is
// hot-standby slave); the caller opens the log and takes a checkpoint.
[[nodiscard]] int dbe_db_recover(dbe_db_t* db, dbe_user_t* user, dbe_rfwd_relhfn_t relhfn,
                                 unsigned long* p_count);
// A whole checkpoint when the database has changed: 0, or the latched fatal
// error, 10019 while an online backup runs, or 10046 while data-dictionary
// operations are active.
[[nodiscard]] int dbe_db_createcp(dbe_db_t* db);
// The checkpoint in steps, for callers that bound the work per call.
// db_createcp_start takes a checkpoint (kind DBE_BLOCK_CPRECORD) or a
// snapshot (DBE_BLOCK_SSRECORD): a running merge is stopped and started
// again afterwards, the checkpoint records, lists, roots and the
// main-memory image are saved and the mark goes into the log; 0 or the
// codes of dbe_db_createcp.  dbe_db_createcp_begin is the start of a
// checkpoint when the database has changed, else 0 with nothing started.
[[nodiscard]] int db_createcp_start(dbe_db_t* db, int kind);
[[nodiscard]] int dbe_db_createcp_begin(dbe_db_t* db);
// Up to 20 dirty blocks of the started checkpoint: DBE_RC_CONT while
// blocks remain, DBE_RC_END when done (or when the database never
// changed).
[[nodiscard]] int dbe_db_createcp_step(dbe_db_t* db);
// The end of the checkpoint after its last step: the headers name it, its
// predecessor (unless a snapshot) is deleted, obsolete log files go when
// CheckpointDeleteLog is set.  0.
[[nodiscard]] int dbe_db_createcp_end(dbe_db_t* db);
// Checkpoint suppression (nesting, no caller in this program): while
// suppressed CheckpointInterval reads INT_MAX and no merge round is due;
// the last allow restores the configured interval.
void dbe_db_suppresscp(dbe_db_t* db);
void dbe_db_allowcp(dbe_db_t* db);
// Whether the log writes since the last checkpoint exceed
// CheckpointInterval.
bool dbe_db_iscpdue(dbe_db_t* db);
// Writes a commit that waits for its lazy sync (log mode 3); nothing
// without a log.
void dbe_db_flushlazylog(dbe_db_t* db);
rs_rbuf_t* dbe_db_getrbuf(dbe_db_t* db);
dbe_cpm_t* dbe_db_getcpm(dbe_db_t* db);
dbe_seqset_t* dbe_db_getseqset(dbe_db_t* db);

// ---- the write gate and the fatal error -------------------------------------------

// Called before every change: 1 when changes may proceed; 0 with 10041 in
// *p_errh (when given) for a read-only database.  The first change of an
// open creates the log writer, frees the lists the header kept from the
// last close, and writes the header as open.
[[nodiscard]] int dbe_db_markchanged(dbe_db_t* db, su_err_t** p_errh);
// Latches the first fatal code and shows its message on the console; later
// codes are ignored.
void dbe_db_setfatalerror(dbe_db_t* db, int code);
// The latched code (also one latched by a component through the shared
// block), 0 when none.
int dbe_db_getfatalerror(dbe_db_t* db);

// ---- statistics ------------------------------------------------------------------

void dbe_db_addindexwrites(dbe_db_t* db, long n);
void dbe_db_addmergewrites(dbe_db_t* db, long n);
void dbe_db_addlogwrites(dbe_db_t* db, long n);
// A transaction ended: kind DBE_DB_TRXEND_*; a read-only one counts in
// RdonlyCnt, any other adds its nstmts statements.
void dbe_db_trxended(dbe_db_t* db, int kind, bool readonly, long nstmts);
const dbe_db_stat_t* dbe_db_getstat(dbe_db_t* db);
// NMrgWr: key values waiting for the merge (kept in the shared block, where
// the global transaction state hands them over).
long dbe_db_getmergewrites(dbe_db_t* db);

// ---- ids -------------------------------------------------------------------------

// Relations, views, events, procedures, sequences and keys share one counter.
long dbe_db_newrelid(dbe_db_t* db);
long dbe_db_newkeyid(dbe_db_t* db);
long dbe_db_newattrid(dbe_db_t* db);
long dbe_db_newuserid(dbe_db_t* db);
dbe_ctr8_t dbe_db_newtupleposition(dbe_db_t* db);
dbe_ctr8_t dbe_db_newtupleversion(dbe_db_t* db);

// ---- users and searches ------------------------------------------------------------

void dbe_db_searchopened(dbe_db_t* db);
void dbe_db_searchclosed(dbe_db_t* db);
// Cache bytes a relation search may use: the running average of open
// searches moves towards the current count, the cache size is divided by it.
long dbe_db_getcachepersearch(dbe_db_t* db);
// Count of active data-dictionary operations + 1 (flag set) or - 1.
void dbe_db_ddopcount(dbe_db_t* db, bool inc);
long dbe_db_getddopcount(dbe_db_t* db);
// A relation or a key was dropped: every user's searches over it abort.
void dbe_db_markrelation(dbe_db_t* db, long relid);
void dbe_db_markkey(dbe_db_t* db, long keyid);

// ---- dropped relations ---------------------------------------------------------------

// Relation ids dropped since the last take.
struct dbe_relidlist_t {
    long* rl_ids;
    long rl_n;
    long rl_cap;
};
void dbe_db_adddroppedrelid(dbe_db_t* db, long relid);
// The list (nullptr when nothing was dropped) is handed over and the
// database forgets it; free it with dbe_relidlist_done.
dbe_relidlist_t* dbe_db_takedroppedrelids(dbe_db_t* db);
void dbe_relidlist_done(dbe_relidlist_t* list);

// ---- getters and setters -------------------------------------------------------------

int dbe_db_getopenstate(dbe_db_t* db);
ss_uint4_t dbe_db_getcurtrxid(dbe_db_t* db);
ss_uint4_t dbe_db_getblocksize(dbe_db_t* db);
long dbe_db_getcachesize(dbe_db_t* db);
dbe_cache_t* dbe_db_getcache(dbe_db_t* db);
dbe_file_t* dbe_db_getfile(dbe_db_t* db);
// The blob manager (in the shared block); the object installs it for the
// blob streams (dbe_bstr_setdbif) while it is open.
dbe_blobmgr_t* dbe_db_getblobmgr(dbe_db_t* db);
dbe_cfg_t* dbe_db_getcfg(dbe_db_t* db);
su_inifile_t* dbe_db_getinifile(dbe_db_t* db);
dbe_index_t* dbe_db_getindex(dbe_db_t* db);
dbe_mmi_t* dbe_db_getmmi(dbe_db_t* db);
// 1: the main-memory index's table, 0: the index system's.
dbe_indmethods_t* dbe_db_getindmethods(dbe_db_t* db, int mmi);
dbe_gobj_t* dbe_db_getgobj(dbe_db_t* db);
dbe_tuple_bufs_t* dbe_db_gettuplebufs(dbe_db_t* db);
dbe_bkeyinfo_t* dbe_db_getbkeyinfo(dbe_db_t* db);
dbe_trxbuf_t* dbe_db_gettrxbuf(dbe_db_t* db);
dbe_gtrs_t* dbe_db_getgtrs(dbe_db_t* db);
dbe_counter_t* dbe_db_getcounter(dbe_db_t* db);
dbe_lmgr_t* dbe_db_getlockmgr(dbe_db_t* db);
// The log writer; null before the first change and when logging is off.
dbe_log_t* dbe_db_getlog(dbe_db_t* db);
dbe_rtrx_t* dbe_db_getrtrx(dbe_db_t* db);
const dbe_escalatelimits_t* dbe_db_getescalatelimits(dbe_db_t* db);
void dbe_db_getlockwaittimeouts(dbe_db_t* db, long* p_pessimistic, long* p_optimistic);
bool dbe_db_ispessimistic(dbe_db_t* db);
bool dbe_db_isearlyvalidate(dbe_db_t* db);
bool dbe_db_isreadonly(dbe_db_t* db);
void dbe_db_setreadonly(dbe_db_t* db, bool readonly);
bool dbe_db_ischanged(dbe_db_t* db);
// The header's creation time.
ss_uint4_t dbe_db_getstamp(dbe_db_t* db);
int dbe_db_gethsbrole(dbe_db_t* db);
// The hot-standby role: 0 standalone, 1 master, 2 slave.
void dbe_db_sethsbrole(dbe_db_t* db, int role);
// The highest replicated transaction id and the replication operation
// count (the table level saves and loads both).
long dbe_db_getreptrxidmax(dbe_db_t* db);
void dbe_db_setreptrxidmax(dbe_db_t* db, long v);
long dbe_db_getrepopcount(dbe_db_t* db);
void dbe_db_setrepopcount(dbe_db_t* db, long v);
void dbe_db_increpopcount(dbe_db_t* db);

// ---- users -----------------------------------------------------------------------

// Enters an engine user into the user array: its slot, the user id.  The
// running average of open searches grows by 2.0.
int dbe_db_adduser(dbe_db_t* db, dbe_user_t* user);
void dbe_db_removeuser(dbe_db_t* db, int slot);

// ---- gates -----------------------------------------------------------------------
//
// The checkpoint gate and the write gate pair would keep checkpoints and
// changes of other threads apart; with one thread they do nothing.
inline void dbe_db_cpgate_enter(dbe_db_t*) {}
inline void dbe_db_cpgate_exit(dbe_db_t*) {}
inline void dbe_db_writegate_enter(dbe_db_t*) {}
inline void dbe_db_writegate_exit(dbe_db_t*) {}

// ---- sizes -----------------------------------------------------------------------

// The database file set's size and its free blocks, in kB.
long dbe_db_getdbsize(dbe_db_t* db);
long dbe_db_getfreespace(dbe_db_t* db);
// The log files' size in kB, read from the log writer at most once every
// 60 seconds (the value read last is answered in between); 0 without a log.
long dbe_db_getlogsize(dbe_db_t* db);
// Test seam: the clock of the database's log size cache (null: SsTime).
typedef long dbe_db_timefn_t();
void dbe_db_settimefn(dbe_db_t* db, dbe_db_timefn_t* fn);

// The statistics record for monitoring (no caller in this program).
struct dbe_db_monstat_t {
    dbe_db_stat_t ms_stat;      // the statistics of dbe_db_getstat
    long ms_nmergewrites;       // NMrgWr
    long ms_nsearches;          // open relation searches
    double ms_avgnsearches;
    long ms_dbsizekb;
    long ms_freespacekb;
    long ms_logsizekb;
    bool ms_mergeactive;
    bool ms_backupactive;
};
void dbe_db_getmonstat(dbe_db_t* db, dbe_db_monstat_t* p_stat);

// ---- id record -------------------------------------------------------------------

// The id record: seven 32-bit words, little-endian: the key, attribute and
// user id counters, then the tuple-position and tuple-version counters,
// each as high word and low word.
constexpr std::size_t DBE_DB_IDSRECORD_LEN = 28;
// Stores the record into buf (DBE_DB_IDSRECORD_LEN bytes); *p_len gets its
// length.
void dbe_db_getidsrecord(dbe_db_t* db, ss_byte_t* buf, std::size_t* p_len);
// Raises each counter to at least the record's value (never lowers one).
void dbe_db_raiseids(dbe_db_t* db, const ss_byte_t* rec);

// ---- key samples -----------------------------------------------------------------

// Up to n sample key values of the key range [begin, end) into the holders
// (null holders stay null): from the storage tree, and when it gives none,
// from the Tamsel tree.  For the estimator.
void dbe_db_samplekeys(dbe_db_t* db, const vtpl_t* begin, const vtpl_t* end, dynvtpl_t* holders, int n);

// ---- sorter pages ----------------------------------------------------------------
//
// The table level's external sorter borrows its pages from the block cache:
// a page is an anonymous work slot whose buffer the sorter uses freely and
// which is discarded, never written to the database file, when it is given
// back.

// Called when the sorter manager is freed; nothing is left to release.
void dbe_db_releasesortmem(dbe_db_t* db, dbe_cache_t* cache);
// A work slot of the cache, its buffer in *p_buf.
dbe_cache_slot_t* dbe_db_sortreserveslot(dbe_cache_t* cache, char** p_buf);
// Gives a work slot back, its contents discarded.
void dbe_db_sortfreeslot(dbe_cache_t* cache, dbe_cache_slot_t* slot);
char* dbe_db_sortslotbuf(dbe_cache_slot_t* slot);

// ---- index merge (the entry points the programs' merge loop drives, table/tab0imrg) --

// Number of index-merge rounds due (0: none, also for a database unchanged
// since its open or while checkpoints are suppressed): NMrgWr /
// MergeInterval full rounds, plus one quick round when the statements since
// the last quick merge or the transaction buffer's entries exceed
// QuickMergeInterval.
int dbe_db_getmergerounds(dbe_db_t* db);

// Starts an index merge through the write gate (which marks the database
// changed): a full one up to the counters' merge level when forced or a
// full round is due, else a quick one.  Nothing happens when a merge
// already runs or the database refuses writes.
void dbe_db_mergestart(rs_sysi_t* cd, dbe_db_t* db);

// Advances the running merge by n steps: 1 while it has more to do, 0 when
// it ended, failed, or none runs.  A failed merge has latched its code as
// the database's fatal error (dbe_db_getfatalerror).
int dbe_db_mergeadvance(dbe_db_t* db, unsigned int n);

// Stops and frees the running merge (nothing when none runs): its progress
// leaves NIdxWr and NMrgWr (floored at 0); a merge that ended purges the
// transaction buffer up to the bounds it started with.
void dbe_db_mergestop(dbe_db_t* db);

// Runs a full merge to its end at once (a running merge is stopped first):
// with no transaction open this leaves no key value in the Tamsel tree and
// no entry in the transaction buffer.  0 when it ended; 10041 when the
// database refuses writes; the latched fatal error when it failed.
[[nodiscard]] int dbe_db_mergetoend(rs_sysi_t* cd, dbe_db_t* db);

// A forced full merge (no caller in this program): started when none runs,
// 1; 0 when a merge already runs or the database refuses writes.  A
// checkpoint taken meanwhile starts it again as a forced one.
int dbe_db_forcemerge(rs_sysi_t* cd, dbe_db_t* db);
// Stops the running merge when it is a forced one.
void dbe_db_stopforcedmerge(dbe_db_t* db);
// The full rounds due (the quick round left out), 0 as for
// dbe_db_getmergerounds.
int dbe_db_fullmergerounds(dbe_db_t* db);

// ---- online backup ---------------------------------------------------------------

// Starts an online backup into dir (null: [General] BackupDirectory), see
// dbe2back.h: 0; 10020 while a checkpoint is being created, 10019 while a
// backup runs, or the backup's start error.
[[nodiscard]] int dbe_db_backupstart(dbe_db_t* db, const char* dir, bool dbfilesonly, su_err_t** p_errh);
// The same with the data handed to callback instead of copy files (see
// dbe_backup_initcallback in dbe2back.h).
[[nodiscard]] int dbe_db_backupstartcallback(dbe_db_t* db, dbe_backup_callback_t* callback, void* ctx,
                                             bool dbfilesonly, su_err_t** p_errh);
// One step of the running backup: DBE_RC_CONT, DBE_RC_END (also when none
// runs) or an error.  The backup stays until dbe_db_backupstop.
[[nodiscard]] int dbe_db_backupstep(dbe_db_t* db, su_err_t** p_errh);
// Stops and frees a running backup (nothing when none runs).
void dbe_db_backupstop(dbe_db_t* db);
bool dbe_db_isbackupactive(dbe_db_t* db);
// [General] BackupDirectory (default "backup"); the caller frees it.
char* dbe_db_getbackupdir(dbe_db_t* db);
// The backup directory check of dbe2back.h on dir (null: BackupDirectory).
[[nodiscard]] int dbe_db_backupcheckdir(dbe_db_t* db, const char* dir, su_err_t** p_errh);

// ---- replication hook -------------------------------------------------------------

// Installs (or with null removes) the replication hook; nothing in this
// program installs one.
void dbe_db_setrephook(dbe_db_t* db, dbe_rephook_t* hook, void* userdata);
// Offers an event: the hook's answer, or DBE_RC_NOREP when none is set.
[[nodiscard]] int dbe_db_callrephook(dbe_db_t* db, int event, const dbe_rephookrec_t* rec);

// ---- diagnostics (dbe0dbdg.cpp) ------------------------------------------------------

// The statistics print: four header and value lines (searches and sizes,
// write counts, merge rounds, transaction counts), then the users, the
// relation buffer, the index system, the counters, the global transaction
// state and the lock manager under their headings.
void dbe_db_printinfo(std::FILE* fp, dbe_db_t* db);
// The block checker (no caller in this program): reads tavro.ini itself
// and every block of every database file from startblock on; each block's
// line (a bad one always, to the message log; others to the console unless
// errorsonly), with dump its bytes (SYS_USERS rows masked after their
// reference parts), with printnodes each node's key values (masked the
// same way), singleblock only the first block of each file; then the
// report of block types to the message log.  1 when every block read had a
// known type, 0 otherwise or when no block was read.
int dbe_db_checkblocks(long startblock, bool dump, bool errorsonly, bool printnodes, bool singleblock);
// The block reset (no caller in this program): text "I<address>"; the
// block at that address of the file set of tavro.ini is overwritten with a
// dummy empty node and the file flushed: 1, or 0 with a message in the
// message log.
int dbe_db_resetblock(const char* text);
// The index system's tree print with its checks, to the message log: 1
// when both trees are sound (no caller in this program).
int dbe_db_printtrees(dbe_db_t* db);
// The index system's tree check: 1 when both trees are sound.  While it
// runs the index merge is told the checker runs, so a failing tree
// operation of a merge meanwhile is only printed (no caller in this
// program).
int dbe_db_checktrees(dbe_db_t* db);
