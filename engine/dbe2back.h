// dbe2back: online backup of an open database and the deletion of log files
// that a checkpoint has made unnecessary.
//
// A backup copies, step by step while the database stays open, the blocks
// of the database file set into a backup directory (each part under its own
// base name), then optionally the log files and the configuration file, and
// finally deletes the obsolete log files when asked.  The directory is
// checked first with a test file made exclusively (never through a symbolic
// link): a directory that already holds the test file, or in which the test
// file shows through a database or log directory, is refused.  Copies are
// made the same way, an old copy of the same name being removed first, so a
// link planted under a copy's name is never followed.
//
// Log ranges: the obsolete log files are [first, last): first is the lowest
// existing log file number below the current one, last the last file whose
// header's checkpoint number is below the current checkpoint number, that
// is the file that holds the latest checkpoint mark, which is always kept
// (at most the current file number).
//
// A copied database holds the image of the checkpoint its header names
// (blocks of earlier checkpoint periods are never overwritten while it is
// live), so it opens, as crashed, from that checkpoint; no checkpoint may
// complete while a backup runs (the database object refuses one).
#pragma once

#include <cstddef>

#include "services/ssc.h"
#include "services/su0error.h"

struct dbe_cfg_t;
struct dbe_file_t;
struct dbe_counter_t;
struct dbe_backup_t;

// The name of the directory check's test file and its contents.
#define DBE_BACKUP_TESTFILE "tavbakZZ.tmp"
#define DBE_BACKUP_TESTTEXT "Tavro backup test file\n"

// Checks a backup directory: 0; 10024 (DBE_ERR_ILLBACKUPDIR_S) when the
// test file's path does not fit 255 bytes, something of the test file's
// name is already there (a file or a link), or the test file is visible
// through the directory of a database file or of the log file template;
// 10030 (DBE_ERR_BACKUPDIRNOTEXIST_S) when the test file cannot be made.
// The test file is always removed again.  The error names the directory.
[[nodiscard]] int dbe_backup_checkdir(dbe_cfg_t* cfg, const char* dir, su_err_t** p_errh);

// Starts a backup into dir (null: [General] BackupDirectory).  With
// dbfilesonly only the database files are copied; otherwise BackupCopyLog,
// BackupDeleteLog and BackupCopyIniFile decide (logs are never copied when
// CheckpointDeleteLog is set, which warns when BackupCopyLog was given).
// The object, or null with *p_rc (and *p_errh) set to the error.
[[nodiscard]] dbe_backup_t* dbe_backup_init(dbe_cfg_t* cfg, dbe_file_t* file, dbe_counter_t* ctr,
                                            const char* dir, bool dbfilesonly, int* p_rc,
                                            su_err_t** p_errh);
// What a backup callback receives, in this order: the database blocks,
// the log blocks (when logs are copied), the configuration file (when it
// is copied) in pieces of 2048 bytes.
enum {
    DBE_BACKUP_DATA_DBBLOCKS = 0,
    DBE_BACKUP_DATA_LOGS = 1,
    DBE_BACKUP_DATA_INIFILE = 2
};
// Receives len bytes of one kind at byte offset off of its stream: 0, or
// an error code, which the step answers and which stops the backup.
typedef int dbe_backup_callback_t(void* ctx, int kind, unsigned long long off, const char* data,
                                  std::size_t len);
// A backup whose data goes to callback instead of copy files in a
// directory: no directory is checked and nothing is copied or removed in
// one; otherwise as dbe_backup_init (log deletion included).
[[nodiscard]] dbe_backup_t* dbe_backup_initcallback(dbe_cfg_t* cfg, dbe_file_t* file, dbe_counter_t* ctr,
                                                    dbe_backup_callback_t* callback, void* ctx,
                                                    bool dbfilesonly, int* p_rc, su_err_t** p_errh);
// One step: DBE_RC_CONT while copying, DBE_RC_END at the end, or an error
// (11005 for a short read, a file error of a copy, the callback's error,
// 10021).
[[nodiscard]] int dbe_backup_step(dbe_backup_t* b, su_err_t** p_errh);
// Frees the object, its copy files and its buffer.
void dbe_backup_done(dbe_backup_t* b);
// The backup directory of the object.
const char* dbe_backup_getdir(dbe_backup_t* b);

// The obsolete log files [*p_first, *p_last) (empty when equal).
void dbe_backup_getlogrange(dbe_counter_t* ctr, dbe_cfg_t* cfg, unsigned long* p_first,
                            unsigned long* p_last);
// Removes the existing log files numbered [from, to), each tried up to 5
// times: 0, or 10021 (DBE_ERR_LOGDELFAILED_S) naming the first file that
// stayed; deletion stops there.
[[nodiscard]] int dbe_backup_deletelogs(dbe_cfg_t* cfg, unsigned long from, unsigned long to,
                                        su_err_t** p_errh);
// With [General] CheckpointDeleteLog set, the obsolete log files are
// removed (dbe_backup_getlogrange, dbe_backup_deletelogs); otherwise
// nothing.  0 or 10021.
[[nodiscard]] int dbe_backup_deletelogsaftercp(dbe_counter_t* ctr, dbe_cfg_t* cfg, su_err_t** p_errh);
