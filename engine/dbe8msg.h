// dbe8msg: the engine's message codes and table (component
// SU_COMP_DATABASE: informative return codes 1000-1018, errors 10001-10050),
// the block type numbers and names shared by every block format, and the
// fatal report of a storage inconsistency (dbe_db_printfileerror).  It sits
// at the bottom of the engine (level 8) because the free list and the cache
// report file failures through it.
#pragma once

#include "services/ssc.h"

// Informative return codes (class rc, warnings 1004, 1005, 1012, 1013).
enum {
    DBE_RC_SUCC = 0,
    DBE_RC_FOUND = 1000,
    DBE_RC_NOTFOUND = 1001,
    DBE_RC_END = 1002,
    DBE_RC_NODESPLIT = 1003,
    DBE_WARN_HEADERSINCONSISTENT = 1004,
    DBE_WARN_DATABASECRASHED = 1005,
    DBE_RC_NODEEMPTY = 1006,
    DBE_RC_NODERELOCATE = 1007,
    DBE_RC_RESET = 1008,
    DBE_RC_CONT = 1009,
    DBE_RC_LOGFILE_TAIL_CORRUPT = 1010,
    DBE_RC_CHANGEDIRECTION = 1011,
    DBE_WARN_BLOBSIZE_OVERFLOW = 1012,
    DBE_WARN_BLOBSIZE_UNDERFLOW = 1013,
    DBE_RC_RETRY = 1014,
    DBE_RC_WAITLOCK = 1015,
    DBE_RC_LOCKTUPLE = 1016,
    DBE_RC_WAITFLUSH = 1017,
    DBE_RC_NOREP = 1018
};

// Errors.
enum {
    DBE_ERR_NOTFOUND = 10001,
    DBE_ERR_FAILED = 10002,
    DBE_ERR_REDEFINITION = 10004,
    DBE_ERR_UNIQUE = 10005,
    DBE_ERR_LOSTUPDATE = 10006,
    DBE_ERR_NOTSERIALIZABLE = 10007,
    DBE_ERR_SNAPSHOTNOTEXISTS = 10008,
    DBE_ERR_SNAPSHOTISNEWEST = 10009,
    DBE_ERR_NOCHECKPOINT = 10010,
    DBE_ERR_HEADERSCORRUPT = 10011,
    DBE_ERR_NODESPLITFAILED = 10012,
    DBE_ERR_TRXREADONLY = 10013,
    DBE_ERR_LOCKED = 10014,
    DBE_ERR_LOGFILE_CORRUPT = 10016,
    DBE_ERR_TOOLONGKEY = 10017,
    DBE_ERR_BACKUPACT = 10019,
    DBE_ERR_CPACT = 10020,
    DBE_ERR_LOGDELFAILED_S = 10021,
    DBE_ERR_WRONG_LOGFILE = 10023,
    DBE_ERR_ILLBACKUPDIR_S = 10024,
    DBE_ERR_TRXTIMEOUT = 10026,
    DBE_ERR_NOACTSEARCH = 10027,
    DBE_ERR_CHILDEXIST = 10028,
    DBE_ERR_PARENTNOTEXIST = 10029,
    DBE_ERR_BACKUPDIRNOTEXIST_S = 10030,
    DBE_ERR_DEADLOCK = 10031,
    DBE_ERR_WRONGBLOCKSIZE = 10032,
    DBE_ERR_PRIMUNIQUE = 10033,
    DBE_ERR_SEQEXIST = 10034,
    DBE_ERR_SEQNOTEXIST = 10035,
    DBE_ERR_SEQDDOP = 10036,
    DBE_ERR_SEQILLDATATYPE = 10037,
    DBE_ERR_ILLDESCVAL = 10038,
    DBE_ERR_ASSERT = 10039,
    DBE_ERR_LOGWRITEFAILURE = 10040,
    DBE_ERR_DBREADONLY = 10041,
    DBE_ERR_INDEXCHECKFAILED = 10042,
    DBE_ERR_PRIMKEYBLOB = 10043,
    DBE_ERR_FREELISTDUPLICATE = 10044,
    DBE_ERR_HSBSLAVE = 10045,
    DBE_ERR_DDOPACT = 10046,
    DBE_ERR_REPABORTED = 10047,
    DBE_ERR_REPSQL = 10048,
    DBE_ERR_REPNOTSLAVE = 10049,
    DBE_ERR_REPBLOB = 10050
};

// Block types: byte 0 of every database block.
enum dbe_blocktype_t {
    DBE_BLOCK_FREE = 0,
    DBE_BLOCK_FREELIST = 1,
    DBE_BLOCK_CHANGELIST = 2,
    DBE_BLOCK_BADBLOCKLIST = 3,
    DBE_BLOCK_CPLIST = 4,
    DBE_BLOCK_TRXLIST = 5,
    DBE_BLOCK_CPRECORD = 6,
    DBE_BLOCK_SSRECORD = 7,
    DBE_BLOCK_DBHEADER = 8,
    DBE_BLOCK_BLOBLIST = 9,
    DBE_BLOCK_BLOBDATA = 10,
    DBE_BLOCK_TREENODE = 11,
    DBE_BLOCK_BLOB1ST = 12,
    DBE_BLOCK_STMTTRXLIST = 13,
    DBE_BLOCK_SEQLIST = 14,
    DBE_BLOCK_RTRXLIST = 15,
    DBE_BLOCK_FREECACHEPAGE = 16,
    DBE_BLOCK_BAD = 17  // a block report's count of unknown types
};

// The descriptive text of a block type; "BAD BLOCK" for any unknown type.
const char* dbe_blocktype_name(int type);

// Number of rows of the engine message table.
constexpr int DBE_MSG_NROWS = 69;

// Registers the engine message table (component SU_COMP_DATABASE); a
// second call changes nothing.
void dbe_db_registermessages();

// Fatal report of a storage inconsistency; does not return.  File and
// virtual-file codes (11000-11008, 11010, 11011) give "%.160s. Check
// possible error info from file %s\n" with the code's text and
// "taverror.out", and for the codes a failed system call raises (open,
// write, disk full, read, lock, unlock) a second line "Failed file '%s':
// %s (errno %d)" with the file and the system's error of the binary file
// layer's last failure, when it recorded one; any other code gives "Database file inconsistent, restore
// the database from backup. (Error info: %s)\n" with text, or when text is
// null "file %s, line %d, code %d (%s)" ("file %s, line %d" for code 0).
// Before the report ends the program it calls the hook set here, once (a
// recovering open puts back what it wrote, so that a refused open leaves
// the files as they were); null clears it.
[[noreturn]] void dbe_db_printfileerror(const char* file, int line, int code, const char* text);
void dbe_db_setfileerrorhook(void (*hook)(void* ctx), void* ctx);
// The open refuses a log file: the file-error hook first puts back what the
// open wrote, then the program ends with the text of code (10016 or 10023)
// and a line naming the log file and, from the format, what is wrong.
[[noreturn]] void dbe_db_refuselog(int code, const char* logfile, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
