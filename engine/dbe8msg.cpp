// dbe8msg: the engine message table, block type names and the fatal
// storage-inconsistency report (see dbe8msg.h).
#include "engine/dbe8msg.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "services/ssfile.h"
#include "services/su0error.h"
#include "services/su0svfil.h"
#include "services/su0msgs.h"

namespace {

// Short forms of the registry's message classes, used as the second column of the table rows. RC
// rows carry an empty text, while the WARN, ERR and FATAL rows each have one.
constexpr int RC = SU_MSG_RC;
constexpr int WARN = SU_MSG_WARNING;
constexpr int ERR = SU_MSG_ERROR;
constexpr int FATAL = SU_MSG_FATAL;

// Row order is free: the registry sorts a table before its first lookup.
const su_msg_row_t dbe_msg_table[] = {
    {1000, RC, "DBE_RC_FOUND", ""},
    {1001, RC, "DBE_RC_NOTFOUND", ""},
    {1002, RC, "DBE_RC_END", ""},
    {1003, RC, "DBE_RC_NODESPLIT", ""},
    {1004, WARN, "DBE_WARN_HEADERSINCONSISTENT", "Database headers are inconsistent"},
    {1005, WARN, "DBE_WARN_DATABASECRASHED", "Database is crashed"},
    {1006, RC, "DBE_RC_NODEEMPTY", ""},
    {1007, RC, "DBE_RC_NODERELOCATE", ""},
    {1008, RC, "DBE_RC_RESET", ""},
    {1009, RC, "DBE_RC_CONT", ""},
    {1010, RC, "DBE_RC_LOGFILE_TAIL_CORRUPT", ""},
    {1011, RC, "DBE_RC_CHANGEDIRECTION", ""},
    {1012, WARN, "DBE_WARN_BLOBSIZE_OVERFLOW", "BLOB size overflow"},
    {1013, WARN, "DBE_WARN_BLOBSIZE_UNDERFLOW", "BLOB size underflow"},
    {1014, RC, "DBE_RC_RETRY", ""},
    {1015, RC, "DBE_RC_WAITLOCK", ""},
    {1016, RC, "DBE_RC_LOCKTUPLE", ""},
    {1017, RC, "DBE_RC_WAITFLUSH", ""},
    {1018, RC, "DBE_RC_NOREP", ""},
    {10001, ERR, "DBE_ERR_NOTFOUND", "Key value is not found"},
    {10002, ERR, "DBE_ERR_FAILED", "Operation failed"},
    {10003, RC, "", ""},
    {10004, ERR, "DBE_ERR_REDEFINITION", "Redefinition"},
    {10005, ERR, "DBE_ERR_UNIQUE", "Unique constraint violation"},
    {10006, ERR, "DBE_ERR_LOSTUPDATE", "Concurrency conflict, two transactions updated or deleted the same row"},
    {10007, ERR, "DBE_ERR_NOTSERIALIZABLE", "Transaction is not serializable"},
    {10008, ERR, "DBE_ERR_SNAPSHOTNOTEXISTS", "Snapshot does not exist"},
    {10009, ERR, "DBE_ERR_SNAPSHOTISNEWEST", "Snapshot is newest"},
    {10010, FATAL, "DBE_ERR_NOCHECKPOINT", "No checkpoint in database"},
    {10011, FATAL, "DBE_ERR_HEADERSCORRUPT", "Database headers are corrupted"},
    {10012, FATAL, "DBE_ERR_NODESPLITFAILED", "Node split failed"},
    {10013, ERR, "DBE_ERR_TRXREADONLY", "Transaction is read-only"},
    {10014, ERR, "DBE_ERR_LOCKED", "Resource is locked"},
    {10015, RC, "", ""},
    {10016, ERR, "DBE_ERR_LOGFILE_CORRUPT", "Log file is corrupted"},
    {10017, ERR, "DBE_ERR_TOOLONGKEY", "Too long key value"},
    {10018, RC, "", ""},
    {10019, ERR, "DBE_ERR_BACKUPACT", "Backup is already active"},
    {10020, ERR, "DBE_ERR_CPACT", "Checkpoint creation is active"},
    {10021, ERR, "DBE_ERR_LOGDELFAILED_S", "Failed to delete log file '%.80s'"},
    {10022, RC, "", ""},
    {10023, FATAL, "DBE_ERR_WRONG_LOGFILE", "Wrong log file, maybe the log file is from another database"},
    {10024, ERR, "DBE_ERR_ILLBACKUPDIR_S", "Illegal backup directory '%.80s'"},
    {10025, RC, "", ""},
    {10026, ERR, "DBE_ERR_TRXTIMEOUT", "Transaction is timed out"},
    {10027, ERR, "DBE_ERR_NOACTSEARCH", "No active search"},
    {10028, ERR, "DBE_ERR_CHILDEXIST", "Referential integrity violation, foreign key values exist"},
    {10029, ERR, "DBE_ERR_PARENTNOTEXIST", "Referential integrity violation, referenced column values do not exist"},
    {10030, ERR, "DBE_ERR_BACKUPDIRNOTEXIST_S", "Backup directory '%.80s' does not exist"},
    {10031, ERR, "DBE_ERR_DEADLOCK", "Transaction detected a deadlock, transaction is rolled back"},
    {10032, FATAL, "DBE_ERR_WRONGBLOCKSIZE", "Wrong database block size specified"},
    {10033, ERR, "DBE_ERR_PRIMUNIQUE", "Primary key unique constraint violation"},
    {10034, ERR, "DBE_ERR_SEQEXIST", "Sequence already exists"},
    {10035, ERR, "DBE_ERR_SEQNOTEXIST", "Sequence does not exist"},
    {10036, ERR, "DBE_ERR_SEQDDOP", "Data dictionary operation is active for accessed sequence"},
    {10037, ERR, "DBE_ERR_SEQILLDATATYPE", "Can not store sequence value, the target data type is illegal"},
    {10038, ERR, "DBE_ERR_ILLDESCVAL", "Illecal column value for descending index"},
    {10039, ERR, "DBE_ERR_ASSERT", "INTERNAL: Assertion failure"},
    {10040, ERR, "DBE_ERR_LOGWRITEFAILURE", "Log file write failure, probably the disk containing the log files is full"},
    {10041, ERR, "DBE_ERR_DBREADONLY", "Database is read-only"},
    {10042, ERR, "DBE_ERR_INDEXCHECKFAILED", "Database index check failed, the database file is corrupted"},
    {10044, ERR, "DBE_ERR_FREELISTDUPLICATE", "Database free block list corrupted, same block twice in free list"},
    {10043, ERR, "DBE_ERR_PRIMKEYBLOB", "Primary key can not contain blob attributes"},
    {10045, ERR, "DBE_ERR_HSBSLAVE", "This database is a hot standby slave, the database is read only"},
    {10046, ERR, "DBE_ERR_DDOPACT", "Operation failed, data dictionary operation is active"},
    {10047, ERR, "DBE_ERR_REPABORTED", "Replicated transaction is aborted"},
    {10048, ERR, "DBE_ERR_REPSQL", "Replicated transaction contains schema changes, operation failed"},
    {10049, ERR, "DBE_ERR_REPNOTSLAVE", "Slave server not available any more, transaction aborted"},
    {10050, ERR, "DBE_ERR_REPBLOB", "Replicated row contains BLOB columns that cannot be replicated"},
};
// 69 is 19 rows for codes 1000 to 1018 plus 50 rows for 10001 to 10050. Codes such as 10003 and
// 10015, which have no enum constant, still hold a row with empty strings, so dropping one of
// those rows stops the build here. A new message needs its row, its enum constant and a higher
// DBE_MSG_NROWS together.
static_assert(sizeof(dbe_msg_table) / sizeof(dbe_msg_table[0]) == DBE_MSG_NROWS);

// Indexed directly by block type, so the order must follow dbe_blocktype_t from DBE_BLOCK_FREE (0)
// to DBE_BLOCK_FREECACHEPAGE (16), 17 strings in all. No assertion ties the two together: a type
// added to the enum needs its string at the same position.
const char* const block_names[] = {
    "free block (for debug purposes)",
    "free list block",
    "change list from checkpoint",
    "bad block list",
    "live checkpoint list",
    "transaction list",
    "checkpoint record",
    "snapshot record",
    "database header record",
    "blob allocation list block",
    "blob data block",
    "B+-tree node",
    "blob 1st block",
    "transaction statement list",
    "sequence counter list",
    "replication transaction list",
    "free cache page (for debug purposes)",
};

}  // namespace

// Takes a plain int, so a type byte read from a damaged block can be passed in unchecked. The
// result is a string constant that the caller must not free.
const char* dbe_blocktype_name(int type)
{
    // The upper bound is the last named type, not DBE_BLOCK_BAD: 16 gives the last string, while
    // 17 and negative values go to the fallback text.
    if (type >= 0 && type <= DBE_BLOCK_FREECACHEPAGE) {
        return block_names[type];
    }
    return "BAD BLOCK";
}

void dbe_db_registermessages()
{
    // The table has static storage, so the pointer handed over stays valid for the whole run.
    su_err_registertable(SU_COMP_DATABASE, dbe_msg_table, DBE_MSG_NROWS);
}

namespace {

// Process-wide: the report ends the program and is made from places that
// hold no database (files, lists, nodes); only a recovering open sets it,
// to put its files back first.
void (*fileerror_hook)(void*) = nullptr;
// Handed back to the hook untouched. Whether a hook is set is decided by the function pointer
// alone.
void* fileerror_ctx = nullptr;

}  // namespace

// Holds one hook at a time: a second call replaces the first. Whatever ctx points to must stay
// alive until the hook is cleared or has run, because a report can come at any moment in between.
void dbe_db_setfileerrorhook(void (*hook)(void* ctx), void* ctx)
{
    fileerror_hook = hook;
    fileerror_ctx = ctx;
}

void dbe_db_refuselog(int code, const char* logfile, const char* fmt, ...)
{
    // The hook runs before the message is built, because su_fatal_error does not come back and
    // nothing could be restored after it.
    if (fileerror_hook != nullptr) {
        void (*hook)(void*) = fileerror_hook;
        // Cleared before the call, so that a file error reported from inside the hook finds no
        // hook and goes straight to its message instead of recursing.
        fileerror_hook = nullptr;
        hook(fileerror_ctx);
    }
    char why[256];
    va_list ap;
    // The variable part is formatted here, since su_fatal_error gets its own fixed format.
    // vsnprintf cuts the reason at 255 characters and always terminates it.
    va_start(ap, fmt);
    std::vsnprintf(why, sizeof why, fmt, ap);
    va_end(ap);
    su_fatal_error("%.200s\nLog file '%.200s': %s\n", su_err_codetext(code), logfile, why);
}

// Picks one of three endings: a file failure with system details, a file failure without them, or
// an inconsistent database. Each su_fatal_error call ends the program, so the branches need no
// return after it.
void dbe_db_printfileerror(const char* file, int line, int code, const char* text)
{
    if (fileerror_hook != nullptr) {
        void (*hook)(void*) = fileerror_hook;
        fileerror_hook = nullptr;
        hook(fileerror_ctx);
    }
    // 11009, the damaged free list, is left out of this range on purpose of the message: it falls
    // through to the inconsistency report below, as do engine codes such as 10044.
    if ((code >= 11000 && code <= 11008) || code == 11010 || code == 11011) {
        // The error log may sit on the very disk that failed (a full disk
        // leaves it empty): the failed file and the system's error go to
        // the console with the message, for the codes a system call raises.
        ss_bfile_failure_t f;
        // Relies on the numeric order of the codes: anything up to the read failure counts as
        // raised by a system call, and the lock and unlock codes are added by name.
        bool syscall = code <= SU_ERR_FILE_READ_FAILURE || code == SU_ERR_FILE_LOCK_FAILURE ||
                       code == SU_ERR_FILE_UNLOCK_FAILURE;
        // The configured size limit is excluded because no system call failed there, so a recorded
        // failure would belong to something else. SsBLastFailure is asked last and fills f only
        // when it answers true.
        if (syscall && code != SU_ERR_FILE_WRITE_CFG_EXCEEDED && SsBLastFailure(&f)) {
            su_fatal_error("%.160s. Check possible error info from file %s\nFailed file '%.200s': %s (errno %d)\n",
                           su_err_codetext(code), "taverror.out", f.bf_name, std::strerror(f.bf_err), f.bf_err);
        }
        // Reached for the remaining file codes, and for system call codes when no failure was
        // recorded.
        su_fatal_error("%.160s. Check possible error info from file %s\n", su_err_codetext(code),
                       "taverror.out");
    }
    // Declared outside the if block because text may point into it until the final call.
    char info[512];
    // A text from the caller replaces the default entirely, so file, line and code are then not
    // printed.
    if (text == nullptr) {
        if (code == 0) {
            std::snprintf(info, sizeof(info), "file %s, line %d", file, line);
        } else {
            std::snprintf(info, sizeof(info), "file %s, line %d, code %d (%s)", file, line, code,
                          su_err_codename(code));
        }
        text = info;
    }
    // The text goes in as an argument, not as the format, so percent signs in it are printed as
    // they are.
    su_fatal_error("Database file inconsistent, restore the database from backup. (Error info: %s)\n", text);
}
