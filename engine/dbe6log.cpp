// dbe6log: the log record layouts and the log writer.  The format and the
// durability of each LogWriteMode are described in dbe6log.h.
#include "engine/dbe6log.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "engine/dbe7ctr.h"
#include "engine/dbe8cfg.h"
#include "engine/dbe8msg.h"
#include "services/ssc.h"
#include "services/ssdebug.h"
#include "services/ssfile.h"
#include "services/ssltoa.h"
#include "services/ssmem.h"
#include "services/su0error.h"
#include "types/uti0vad.h"

namespace {

constexpr dbe_logrec_layout_t L_NONE = {false, false, false, 0};
constexpr dbe_logrec_layout_t L_TRX = {true, false, false, 0};
constexpr dbe_logrec_layout_t L_TUPLE = {true, true, true, -1};
constexpr dbe_logrec_layout_t L_VAR = {true, true, false, -1};
constexpr dbe_logrec_layout_t fixed(int n) { return {false, false, false, n}; }
constexpr dbe_logrec_layout_t trxfixed(int n) { return {true, false, false, n}; }

constexpr dbe_logrec_layout_t layouts[DBE_LOGREC_MAXTYPE + 1] = {
    L_NONE,       // 0 NOP
    fixed(16),    // 1 HEADER
    L_TUPLE,      // 2 INSTUPLE
    L_TUPLE,      // 3 DELTUPLE
    L_VAR,        // 4 BLOBSTART
    L_VAR,        // 5 BLOBALLOCLIST
    L_VAR,        // 6 BLOBALLOCLIST_CONT
    L_VAR,        // 7 BLOBDATA
    L_VAR,        // 8 BLOBDATA_CONT
    L_TRX,        // 9 ABORTTRX
    L_TRX,        // 10 COMMITTRX
    L_TRX,        // 11 PREPARETRX
    fixed(4),     // 12 CHECKPOINT_OLD
    fixed(4),     // 13 SNAPSHOT_OLD
    fixed(4),     // 14 DELSNAPSHOT
    L_VAR,        // 15 CREATETABLE
    L_VAR,        // 16 CREATEINDEX
    L_VAR,        // 17 DROPTABLE
    L_VAR,        // 18 DROPINDEX
    L_VAR,        // 19 CREATEVIEW
    L_VAR,        // 20 DROPVIEW
    L_NONE,       // 21 CREATEUSER
    L_VAR,        // 22 ALTERTABLE
    L_TUPLE,      // 23 INSTUPLEWITHBLOBS
    L_TUPLE,      // 24 INSTUPLENOBLOBS
    trxfixed(4),  // 25 COMMITSTMT
    fixed(1),     // 26 INCSYSCTR
    L_VAR,        // 27 CREATECTR
    L_VAR,        // 28 CREATESEQ
    L_VAR,        // 29 DROPCTR
    L_VAR,        // 30 DROPSEQ
    fixed(4),     // 31 INCCTR
    fixed(12),    // 32 SETCTR
    trxfixed(12), // 33 SETSEQ
    fixed(8),     // 34 CHECKPOINT_NEW
    fixed(8),     // 35 SNAPSHOT_NEW
    L_TRX,        // 36 SWITCHTOMASTER
    L_TRX,        // 37 SWITCHTOSLAVE
    trxfixed(4),  // 38 REPLICATRXSTART
    trxfixed(8),  // 39 REPLICASTMTSTART
    L_TRX,        // 40 ABORTSTMT
    L_VAR,        // 41 CREATETABLE_NEW
    L_VAR,        // 42 CREATEVIEW_NEW
    L_VAR,        // 43 RENAMETABLE
};

const char* const typenames[DBE_LOGREC_MAXTYPE + 1] = {
    "DBE_LOGREC_NOP",
    "DBE_LOGREC_HEADER",
    "DBE_LOGREC_INSTUPLE",
    "DBE_LOGREC_DELTUPLE",
    "DBE_LOGREC_BLOBSTART",
    "DBE_LOGREC_BLOBALLOCLIST",
    "DBE_LOGREC_BLOBALLOCLIST_CONT",
    "DBE_LOGREC_BLOBDATA",
    "DBE_LOGREC_BLOBDATA_CONT",
    "DBE_LOGREC_ABORTTRX",
    "DBE_LOGREC_COMMITTRX",
    "DBE_LOGREC_PREPARETRX",
    "DBE_LOGREC_CHECKPOINT_OLD",
    "DBE_LOGREC_SNAPSHOT_OLD",
    "DBE_LOGREC_DELSNAPSHOT",
    "DBE_LOGREC_CREATETABLE",
    "DBE_LOGREC_CREATEINDEX",
    "DBE_LOGREC_DROPTABLE",
    "DBE_LOGREC_DROPINDEX",
    "DBE_LOGREC_CREATEVIEW",
    "DBE_LOGREC_DROPVIEW",
    "DBE_LOGREC_CREATEUSER",
    "DBE_LOGREC_ALTERTABLE",
    "DBE_LOGREC_INSTUPLEWITHBLOBS",
    "DBE_LOGREC_INSTUPLENOBLOBS",
    "DBE_LOGREC_COMMITSTMT",
    "DBE_LOGREC_INCSYSCTR",
    "DBE_LOGREC_CREATECTR",
    "DBE_LOGREC_CREATESEQ",
    "DBE_LOGREC_DROPCTR",
    "DBE_LOGREC_DROPSEQ",
    "DBE_LOGREC_INCCTR",
    "DBE_LOGREC_SETCTR",
    "DBE_LOGREC_SETSEQ",
    "DBE_LOGREC_CHECKPOINT_NEW",
    "DBE_LOGREC_SNAPSHOT_NEW",
    "DBE_LOGREC_SWITCHTOMASTER",
    "DBE_LOGREC_SWITCHTOSLAVE",
    "DBE_LOGREC_REPLICATRXSTART",
    "DBE_LOGREC_REPLICASTMTSTART",
    "DBE_LOGREC_ABORTSTMT",
    "DBE_LOGREC_CREATETABLE_NEW",
    "DBE_LOGREC_CREATEVIEW_NEW",
    "DBE_LOGREC_RENAMETABLE",
};

// Writer defaults of [Logging].
constexpr unsigned DEFAULT_BLOCKSIZE = 2048;
constexpr long DEFAULT_MINSPLITSIZE = 0x100000;
constexpr const char* DEFAULT_TEMPLATE = "tav#####.log";
constexpr char DEFAULT_DIGITCHAR = '#';
// Complete blocks written since the last sync are handed to the kernel's
// write-back once they reach this many bytes, so that the commit's sync
// finds few of them left to write.  A hint only: the writes and syncs of
// the log stay what they are.
constexpr unsigned long WRITEBEHIND_BYTES = 128 * 1024;
// Complete blocks that follow one another in the file are handed to the
// file in one write of up to this many bytes instead of one write each:
// a block in a load costs a system call otherwise.  They go out before any
// other write, read, sync or hint of the log, so the order of everything
// the file sees, and what a sync makes durable, stay the same.
constexpr std::size_t BATCH_BYTES = 64 * 1024;


}  // namespace

struct dbe_log_t {
    dbe_counter_t* ctr;
    su_vfh_t*      vfh;         // the open log file
    ss_bfile_t*    bf;          // its pinned descriptor, held while open
    su_vfhandle_t* bfh;
    char*          fname;
    std::size_t    bsize;       // B
    std::size_t    cap;         // B - 4
    unsigned long  blockno;     // current block in the file
    std::size_t    pos;         // position in the current data area
    std::uint8_t*  buf;         // the current block, framed
    int            writemode;   // LogWriteMode 0..3
    int            toggle;      // ping-pong place of the current block (0 or 1)
    bool           partwritten; // a partial version of the current block is on disk
    char*          templ;
    char           digitchar;
    unsigned long  splitblocks; // MinSplitSize / B
    bool           pendingsync; // a forced record sits in the current block
    bool           lazy;        // a mode-3 commit waits for its sync
    bool           unsynced;    // a write since the last sync
    unsigned long  hintfrom;    // file offset: the complete blocks before it are synced
                                // or handed to write-back
    std::uint32_t  dbstamp;
    dbe_log_failurefn_t failfn;
    void*          failarg;
    bool           failed;
    unsigned long  nwrites;
    long           commitmaxwait;
    std::uint8_t*  batch;       // complete blocks not yet handed to the file
    std::size_t    batchcap;    // blocks it holds (BATCH_BYTES / B, at least 1)
    std::size_t    nbatch;      // blocks in it
    unsigned long  batchfrom;   // block number of the first
};

const dbe_logrec_layout_t& dbe_logrec_layout(int t)
{
    ss_assert(t >= 0 && t <= DBE_LOGREC_MAXTYPE);
    return layouts[t];
}

const char* dbe_log_rectypename(int type)
{
    static char other[32];
    if (type >= 0 && type <= DBE_LOGREC_MAXTYPE) {
        return typenames[type];
    }
    SsSprintf(other, sizeof other, "Rectype = %d", type);
    return other;
}

char* dbe_log_makefilename(const char* templ, unsigned long number, char digitchar)
{
    ss_assert(templ != nullptr);
    std::size_t n = std::strlen(templ);
    int ndigits = 0;
    for (std::size_t i = 0; i < n; i++) {
        if (templ[i] == digitchar) {
            ndigits++;
        }
    }
    if (ndigits < 4 || ndigits > 10) {
        return nullptr;
    }
    char digits[21];
    SsSprintf(digits, sizeof digits, "%020lu", number);
    char* name = SsMemStrdup(templ);
    // The leftmost digit character takes the highest of the used digits.
    int d = 20 - ndigits;
    for (std::size_t i = 0; i < n; i++) {
        if (name[i] == digitchar) {
            name[i] = digits[d++];
        }
    }
    return name;
}

std::uint8_t* dbe_log_allocblockbuf(std::size_t bsize)
{
    ss_assert(bsize >= 8);
    auto* b = static_cast<std::uint8_t*>(SsMemCalloc(1, bsize));
    b[0] = 1;
    b[1] = 1;
    dbe_log_settrailer(b, bsize);
    return b;
}

void dbe_log_freeblockbuf(std::uint8_t* buf)
{
    SsMemFree(buf);
}

namespace {

// The failure path of every write or sync of the log file.
int log_failure(dbe_log_t* log, unsigned long offset)
{
    log->failed = true;
    if (log->failfn != nullptr) {
        log->failfn(log->failarg);
    } else {
        // The error log may sit on the disk that failed (a full disk leaves
        // it empty): the system's error goes with the message.
        int err = SsBGetErrno(log->bf);
        if (err != 0) {
            su_fatal_error("Log file %s write failure at offset: %lu\n%s (errno %d)\n", log->fname, offset,
                           std::strerror(err), err);
        }
        su_fatal_error("Log file %s write failure at offset: %lu", log->fname, offset);
    }
    return DBE_ERR_LOGWRITEFAILURE;
}

// Hands the batched blocks to the file.  When the one write fails, the
// blocks go one by one, so that the failure names the block it names
// without the batch.
int write_batch(dbe_log_t* log)
{
    std::size_t n = log->nbatch;
    if (n == 0) {
        return 0;
    }
    log->nbatch = 0;
    unsigned long off = log->batchfrom * log->bsize;
    if (SsBWrite(log->bf, off, log->batch, n * log->bsize)) {
        return 0;
    }
    for (std::size_t i = 0; i < n; i++) {
        if (!SsBWrite(log->bf, off + i * log->bsize, log->batch + i * log->bsize, log->bsize)) {
            return log_failure(log, off + i * log->bsize);
        }
    }
    return 0;
}

// Syncs the file when anything was written since the last sync.
int log_sync(dbe_log_t* log)
{
    if (!log->unsynced) {
        return 0;
    }
    if (int rc = write_batch(log); rc != 0) {
        return rc;
    }
    if (!SsBFlush(log->bf)) {
        return log_failure(log, log->blockno * log->bsize);
    }
    log->unsynced = false;
    log->hintfrom = log->blockno * log->bsize;
    return 0;
}

// After a complete block: the complete blocks written since the last sync
// or hint go to write-back once they are WRITEBEHIND_BYTES.
void write_behind(dbe_log_t* log)
{
    unsigned long end = log->blockno * log->bsize;
    if (end >= log->hintfrom + WRITEBEHIND_BYTES) {
        if (write_batch(log) != 0) {
            return;  // the failure is the log's from now on
        }
        SsBWriteBehind(log->bf, log->hintfrom, end - log->hintfrom);
        log->hintfrom = end;
    }
}

void open_file(dbe_log_t* log, bool mustbeempty, bool newdb)
{
    char* name = dbe_log_makefilename(log->templ, dbe_counter_getlogfnum(log->ctr), log->digitchar);
    if (name == nullptr) {
        su_fatal_error("Illegal log file name template: %s", log->templ);
    }
    log->fname = name;
    log->vfh = su_vfh_init(name, true, 0, 0);
    if (log->vfh != nullptr) {
        log->bf = su_vfh_beginaccesspers(log->vfh, &log->bfh);
    }
    // Only the database file's header blocks are locked by the database;
    // the whole log file is locked here so that two databases on one
    // template never interleave one log.
    if (log->bf == nullptr || !SsBLock(log->bf, 0, -1, SS_BLOCK_WRITE)) {
        su_fatal_error("Logfile: %s cannot be opened", name);
    }
    unsigned long size = SsBSize(log->bf);
    log->blockno = size / log->bsize;
    log->hintfrom = log->blockno * log->bsize;
    if (log->blockno > 0 && mustbeempty) {
        su_fatal_error("Logfile: %s already exists", name);
    }
    if (log->blockno > 0 && newdb) {
        su_fatal_error("Old logfile: %s exists, but database is new", name);
    }
}

void close_file(dbe_log_t* log)
{
    if (log->bf != nullptr) {
        // Dropping the lock is implicit in closing the pinned descriptor.
        su_vfh_endaccess(log->vfh, log->bfh);
        log->bf = nullptr;
        log->bfh = nullptr;
    }
    if (log->vfh != nullptr) {
        su_vfh_done(log->vfh);
        log->vfh = nullptr;
    }
    SsMemFree(log->fname);
    log->fname = nullptr;
}

// Writes the current block image at block k.
int write_at(dbe_log_t* log, unsigned long k)
{
    return dbe_log_writeblock(log, k, log->buf, log->bsize);
}

// Writes the current block image, complete, at block k: into the batch
// when k follows the blocks in it.
int write_complete(dbe_log_t* log, unsigned long k)
{
    if (log->batchcap < 2) {
        return write_at(log, k);
    }
    if (log->nbatch > 0 && k != log->batchfrom + log->nbatch) {
        if (int rc = write_batch(log); rc != 0) {
            return rc;
        }
    }
    if (log->nbatch == 0) {
        log->batchfrom = k;
    }
    std::memcpy(log->batch + log->nbatch * log->bsize, log->buf, log->bsize);
    log->nbatch++;
    log->nwrites++;
    log->unsynced = true;
    return log->nbatch == log->batchcap ? write_batch(log) : 0;
}

// Moves to the next block: number + 1, block sequence byte seq + 1.
void next_block(dbe_log_t* log, std::uint8_t seq)
{
    log->blockno++;
    log->pos = 0;
    log->toggle = 0;
    log->partwritten = false;
    log->pendingsync = false;
    log->buf[0] = static_cast<std::uint8_t>(seq + 1);
    std::memset(log->buf + 2, 0, log->cap);
    dbe_log_settrailer(log->buf, log->bsize);
}

}  // namespace

int dbe_log_writeblock(dbe_log_t* log, unsigned long blockno, const void* data, std::size_t nbytes)
{
    if (int rc = write_batch(log); rc != 0) {
        return rc;
    }
    unsigned long off = blockno * log->bsize;
    log->nwrites++;
    log->unsynced = true;
    if (!SsBWrite(log->bf, off, data, nbytes)) {
        return log_failure(log, off);
    }
    return 0;
}

int dbe_log_readblock(dbe_log_t* log, unsigned long blockno, void* buf, std::size_t nbytes, std::size_t* nread)
{
    if (int rc = write_batch(log); rc != 0) {
        *nread = 0;
        return rc;
    }
    long n = SsBRead(log->bf, blockno * log->bsize, buf, nbytes);
    if (n < 0) {
        *nread = 0;
        return SU_ERR_FILE_READ_FAILURE;
    }
    *nread = static_cast<std::size_t>(n);
    return static_cast<std::size_t>(n) < nbytes ? SU_ERR_FILE_READ_EOF : 0;
}

unsigned long dbe_log_getnblocks(dbe_log_t* log)
{
    (void)write_batch(log);  // a failure is the log's from now on
    return SsBSize(log->bf) / log->bsize;
}

namespace {

// A log file that is not this database's own (its HEADER carries another
// database's stamp, or the number of another file: copied from another
// folder or from another place in the series) is refused before a byte
// is appended to it: the records would be lost to this database, and the
// file would be spoilt for its own.
void check_owner(dbe_log_t* log)
{
    std::uint8_t* b = dbe_log_allocblockbuf(log->bsize);
    std::size_t nread = 0;
    if (dbe_log_readblock(log, 0, b, log->bsize, &nread) != 0) {
        su_fatal_error("Logfile: %s cannot be opened", log->fname);
    }
    const std::uint8_t* d = b + 2;
    bool header = b[0] == b[log->bsize - 2] && b[1] == b[log->bsize - 1] && d[0] == DBE_LOGREC_HEADER;
    unsigned long fnum = header ? ss_le_load4(d + 1) : 0;
    std::uint32_t stamp = header ? ss_le_load4(d + 1 + 12) : 0;
    dbe_log_freeblockbuf(b);
    if (!header) {
        dbe_db_refuselog(DBE_ERR_WRONG_LOGFILE, log->fname, "it does not begin with a log file header");
    }
    if (stamp != log->dbstamp) {
        dbe_db_refuselog(DBE_ERR_WRONG_LOGFILE, log->fname, "its stamp %08lx is not the database's %08lx",
                         static_cast<unsigned long>(stamp), static_cast<unsigned long>(log->dbstamp));
    }
    if (fnum != dbe_counter_getlogfnum(log->ctr)) {
        dbe_db_refuselog(DBE_ERR_WRONG_LOGFILE, log->fname, "it holds log file %lu, the database needs log file %lu",
                         fnum, static_cast<unsigned long>(dbe_counter_getlogfnum(log->ctr)));
    }
}

}  // namespace

dbe_log_t* dbe_log_init(dbe_cfg_t* cfg, dbe_counter_t* ctr, bool newdb, std::uint32_t dbstamp)
{
    bool enabled = true;
    (void)dbe_cfg_getlogenabled(cfg, &enabled);
    if (!enabled) {
        return nullptr;
    }
    unsigned bsize = DEFAULT_BLOCKSIZE;
    long mode = 0;
    long minsplit = DEFAULT_MINSPLITSIZE;
    long maxwait = 200;
    char* templ = nullptr;
    char digitchar = DEFAULT_DIGITCHAR;
    (void)dbe_cfg_getlogblocksize(cfg, &bsize);
    (void)dbe_cfg_getlogwritemode(cfg, &mode);
    (void)dbe_cfg_getlogminsplitsize(cfg, &minsplit);
    if (!dbe_cfg_getlognametemplate(cfg, &templ) || templ == nullptr) {
        SsMemFree(templ);
        templ = SsMemStrdup(DEFAULT_TEMPLATE);
    }
    (void)dbe_cfg_getlogdigitchar(cfg, &digitchar);
    if (mode < 0 || mode > 3) {
        su_fatal_error("Unknown configuration: [%s]%s=%d\n", "Logging", "LogWriteMode", (int)mode);
    }
    if (mode == 1) {
        (void)dbe_cfg_getcommitmaxwait(cfg, &maxwait);
    }
    ss_assert(bsize >= 512);

    auto* log = static_cast<dbe_log_t*>(SsMemCalloc(1, sizeof(dbe_log_t)));
    log->ctr = ctr;
    log->bsize = bsize;
    log->cap = bsize - 4;
    log->writemode = (int)mode;
    log->templ = templ;
    log->digitchar = digitchar;
    log->splitblocks = minsplit > 0 ? (unsigned long)minsplit / bsize : 0;
    log->dbstamp = dbstamp;
    log->commitmaxwait = maxwait;
    log->buf = dbe_log_allocblockbuf(bsize);
    log->batchcap = BATCH_BYTES / bsize > 0 ? BATCH_BYTES / bsize : 1;
    log->batch = static_cast<std::uint8_t*>(SsMemAlloc(log->batchcap * bsize));
    open_file(log, false, newdb);
    if (log->blockno > 0) {
        check_owner(log);
        // Writing goes on in a new block after the last one.
        std::size_t nread = 0;
        if (dbe_log_readblock(log, log->blockno - 1, log->buf, bsize, &nread) != 0) {
            su_fatal_error("Logfile: %s cannot be opened", log->fname);
        }
        std::uint8_t seq = log->buf[0];
        log->blockno--;
        next_block(log, seq);
    } else {
        int rc = dbe_log_putheader(log, 0);
        ss_rc_assert(rc == 0, rc);
    }
    return log;
}

void dbe_log_checknewdb(dbe_cfg_t* cfg)
{
    bool enabled = true;
    (void)dbe_cfg_getlogenabled(cfg, &enabled);
    if (!enabled) {
        return;
    }
    unsigned bsize = DEFAULT_BLOCKSIZE;
    char* templ = nullptr;
    char digitchar = DEFAULT_DIGITCHAR;
    (void)dbe_cfg_getlogblocksize(cfg, &bsize);
    if (!dbe_cfg_getlognametemplate(cfg, &templ) || templ == nullptr) {
        SsMemFree(templ);
        templ = SsMemStrdup(DEFAULT_TEMPLATE);
    }
    (void)dbe_cfg_getlogdigitchar(cfg, &digitchar);
    char* name = dbe_log_makefilename(templ, 1, digitchar);
    if (name == nullptr) {
        su_fatal_error("Illegal log file name template: %s", templ);
    }
    SsMemFree(templ);
    if (bsize > 0 && SsFExist(name) && SsFSize(name) / bsize > 0) {
        su_fatal_error("Old logfile: %s exists, but database is new", name);
    }
    SsMemFree(name);
}

void dbe_log_done(dbe_log_t* log)
{
    if (log == nullptr) {
        return;
    }
    if (!log->failed) {
        (void)dbe_log_flushall(log);
    }
    close_file(log);
    dbe_log_freeblockbuf(log->buf);
    SsMemFree(log->batch);
    SsMemFree(log->templ);
    SsMemFree(log);
}

void dbe_log_setfailurecallback(dbe_log_t* log, dbe_log_failurefn_t fn, void* arg)
{
    log->failfn = fn;
    log->failarg = arg;
}

unsigned long dbe_log_getwritecount(dbe_log_t* log) { return log->nwrites; }
unsigned long dbe_log_getblockno(dbe_log_t* log) { return log->blockno; }
std::size_t dbe_log_getdatapos(dbe_log_t* log) { return log->pos; }
const char* dbe_log_getfilename(dbe_log_t* log) { return log->fname; }

int dbe_log_flush(dbe_log_t* log, bool sync, bool final)
{
    int rc;
    bool syncafter = sync || log->pendingsync || log->lazy;
    // A block that has never been written (in mode 0 no partial version of
    // it went out, mode 1 never writes a block twice) needs no sync before
    // its write: the sync after it makes it durable together with every
    // block written before it, and power loss before that sync leaves only
    // writes of records that no commit has answered for yet, which the
    // reader cuts at the first block missing from the sequence.  Only a
    // block that rewrites a version on the disk must find the blocks before
    // it durable first.
    bool firstwrite = log->pos > 0 && !log->partwritten && (log->writemode == 0 || log->writemode == 1) && !log->lazy;
    if (syncafter && !firstwrite && (rc = log_sync(log)) != 0) {
        return rc;
    }
    if (log->pos == 0) {
        log->lazy = false;
        return 0;
    }
    std::uint8_t* b = log->buf;
    // The rest of the data area beyond the records is zero already: records
    // are only ever appended to a zeroed area.
    bool full = log->pos == log->cap;
    if (!full && !final) {
        switch (log->writemode) {
            case 0:
                if (log->partwritten) {
                    log->toggle ^= 1;
                    syncafter = true;
                } else {
                    log->partwritten = true;
                    log->toggle = 0;
                }
                b[1]++;
                dbe_log_settrailer(b, log->bsize);
                rc = write_at(log, log->blockno + log->toggle);
                break;
            case 1:
                b[1]++;
                dbe_log_settrailer(b, log->bsize);
                rc = write_at(log, log->blockno);
                if (rc == 0) {
                    // Moving on: the rest of this block stays empty.
                    log->lazy = false;
                    next_block(log, b[0]);
                    return syncafter ? log_sync(log) : 0;
                }
                break;
            default:
                b[1]++;
                dbe_log_settrailer(b, log->bsize);
                rc = write_at(log, log->blockno);
                break;
        }
        log->lazy = false;
        if (rc != 0) {
            return rc;
        }
        return syncafter ? log_sync(log) : 0;
    }

    // A complete block.
    bool afterpartial = log->writemode == 0 && log->partwritten;
    if (afterpartial) {
        log->toggle ^= 1;
        syncafter = true;
    }
    b[1]++;
    dbe_log_settrailer(b, log->bsize);
    rc = write_complete(log, log->blockno + log->toggle);
    if (rc == 0 && afterpartial) {
        if (log->toggle == 1) {
            // The complete version went to the place after its own: make
            // it durable there before it replaces the forced partial
            // version at its own place.
            b[1]++;
            dbe_log_settrailer(b, log->bsize);
            if ((rc = log_sync(log)) == 0) {
                rc = write_at(log, log->blockno);
            }
        }
        // The place after holds a copy of this block, which the next
        // block's first write (made without a sync before it) would land on:
        // a tear there would show this block's records inside the next one.
        // Once the complete version is durable at its own place (a torn own
        // place is repaired from a whole place after as it stands, so the
        // two writes never go out together), that place is cleared: this
        // block's sequence byte and no data, so that a tear of the clear
        // shows a version of this block and a tear of the next block over
        // it shows zeros, where the reader stops.  The sync after the flush
        // makes the clear durable before the next block's first write.
        if (rc == 0 && (rc = log_sync(log)) == 0) {
            std::uint8_t* empty = dbe_log_allocblockbuf(log->bsize);
            empty[0] = b[0];
            empty[1] = static_cast<std::uint8_t>(b[1] + 1);
            dbe_log_settrailer(empty, log->bsize);
            rc = dbe_log_writeblock(log, log->blockno + 1, empty, log->bsize);
            dbe_log_freeblockbuf(empty);
        }
        if (rc == 0 && final) {
            // No stale partial copy may stay in the place after.
            std::uint8_t seq = b[0];
            std::uint8_t wseq = b[1];
            std::uint8_t* empty = dbe_log_allocblockbuf(log->bsize);
            empty[0] = static_cast<std::uint8_t>(seq + 1);
            empty[1] = static_cast<std::uint8_t>(wseq + 2);
            dbe_log_settrailer(empty, log->bsize);
            if ((rc = log_sync(log)) == 0) {
                rc = dbe_log_writeblock(log, log->blockno + 1, empty, log->bsize);
            }
            dbe_log_freeblockbuf(empty);
        }
    }
    log->lazy = false;
    if (rc != 0) {
        return rc;
    }
    next_block(log, b[0]);
    if (syncafter) {
        return log_sync(log);
    }
    write_behind(log);
    return 0;
}

int dbe_log_flushall(dbe_log_t* log)
{
    return dbe_log_flush(log, true, true);
}

int dbe_log_flushlazy(dbe_log_t* log)
{
    if (log->writemode == 3 && log->lazy) {
        return dbe_log_flush(log, false, false);
    }
    return 0;
}

int dbe_log_newfile(dbe_log_t* log, std::uint32_t cpnum)
{
    int rc;
    if (log->pos > 0 && (rc = dbe_log_flush(log, true, true)) != 0) {
        return rc;
    }
    if ((rc = log_sync(log)) != 0) {
        return rc;
    }
    (void)dbe_counter_newlogfnum(log->ctr);
    close_file(log);
    open_file(log, true, false);
    log->pos = 0;
    log->toggle = 0;
    log->partwritten = false;
    log->pendingsync = false;
    log->unsynced = false;
    return dbe_log_putheader(log, cpnum);
}

namespace {

// Classification of a record for the append.
enum { KIND_PLAIN, KIND_FORCE, KIND_LAZY };

int rec_kind(const dbe_log_t* log, int type)
{
    switch (type) {
        case DBE_LOGREC_HEADER:
        case DBE_LOGREC_DELSNAPSHOT:
        case DBE_LOGREC_SWITCHTOMASTER:
        case DBE_LOGREC_SWITCHTOSLAVE:
        case DBE_LOGREC_CHECKPOINT_NEW:
        case DBE_LOGREC_SNAPSHOT_NEW:
            return KIND_FORCE;
        case DBE_LOGREC_COMMITTRX:
        case DBE_LOGREC_PREPARETRX:
            return log->writemode == 3 ? KIND_LAZY : KIND_FORCE;
        default:
            return KIND_PLAIN;
    }
}

// State of one append.
struct put_t {
    int  kind;
    std::size_t remaining;   // bytes of the record still to be stored
};

// The data area is full: write the block.  The flush syncs when the record
// is forced or lazy and nothing of it remains.
int area_full(dbe_log_t* log, put_t& p)
{
    bool last = p.remaining == 0 && p.kind != KIND_PLAIN;
    if (last && p.kind == KIND_FORCE) {
        log->pendingsync = true;
    }
    if (last && p.kind == KIND_LAZY) {
        log->lazy = true;
    }
    int rc = dbe_log_flush(log, last, false);
    if (last) {
        p.kind = KIND_PLAIN;  // its sync is done
    }
    return rc;
}

// Copies n bytes into the data areas, flushing every area that fills.
int store(dbe_log_t* log, put_t& p, const std::uint8_t* src, std::size_t n)
{
    while (n > 0) {
        std::size_t room = log->cap - log->pos;
        std::size_t k = n < room ? n : room;
        std::memcpy(log->buf + 2 + log->pos, src, k);
        log->pos += k;
        src += k;
        n -= k;
        p.remaining -= k;
        if (log->pos == log->cap) {
            int rc = area_full(log, p);
            if (rc != 0) {
                return rc;
            }
        }
    }
    return 0;
}

}  // namespace

int dbe_log_put(dbe_log_t* log, int type, std::uint32_t trxid, const void* data, std::uint32_t len,
                std::size_t* nbytes)
{
    ss_assert(log != nullptr);
    ss_rc_assert(type > 0 && type <= DBE_LOGREC_MAXTYPE && type != DBE_LOGREC_INSTUPLE &&
                     type != DBE_LOGREC_CHECKPOINT_OLD && type != DBE_LOGREC_SNAPSHOT_OLD,
                 type);
    if (log->failed) {
        return SU_ERR_FILE_WRITE_FAILURE;
    }
    const dbe_logrec_layout_t& lay = layouts[type];
    // The reader parses by type: a type with a transaction id always has it.
    ss_rc_assert(!lay.hastrx || trxid != 0, type);
    int rc;
    if (type == DBE_LOGREC_CHECKPOINT_NEW || type == DBE_LOGREC_SNAPSHOT_NEW) {
        if (log->splitblocks > 0 && log->blockno > log->splitblocks) {
            if ((rc = dbe_log_newfile(log, ss_le_load4(data))) != 0) {
                return rc;
            }
        }
    }
    const auto* d = static_cast<const std::uint8_t*>(data);
    std::size_t datalen;
    std::size_t threshold;  // record bytes stored before raw blocks may follow
    std::size_t hdrlen = 1 + (lay.hastrx ? 4 : 0) + (lay.haslen ? 4 : 0);
    if (lay.istuple) {
        ss_assert(d != nullptr);
        datalen = va_grosslen_b(d);
        threshold = hdrlen + static_cast<std::size_t>(va_lenlen_h(d[0]));
    } else if (lay.haslen) {
        datalen = len;
        threshold = hdrlen;
    } else {
        ss_rc_assert(lay.fixedlen >= 0 && len == (std::uint32_t)lay.fixedlen, type);
        datalen = len;
        threshold = hdrlen + datalen;
    }
    put_t p;
    p.kind = rec_kind(log, type);
    p.remaining = hdrlen + datalen;
    std::size_t total = p.remaining;

    std::uint8_t hdr[9];
    std::size_t h = 0;
    hdr[h++] = static_cast<std::uint8_t>(type);
    if (lay.hastrx) {
        ss_le_store4(hdr + h, trxid);
        h += 4;
    }
    if (lay.haslen) {
        ss_le_store4(hdr + h, len);  // the relation id for a tuple record
        h += 4;
    }
    if (p.kind == KIND_PLAIN && total < log->cap - log->pos) {
        // The usual row record: it fits in the current data area without
        // filling it, so nothing is written or synced; the same bytes as
        // the piecewise store below.
        std::uint8_t* at = log->buf + 2 + log->pos;
        std::memcpy(at, hdr, h);
        if (datalen > 0) {
            std::memcpy(at + h, d, datalen);
        }
        log->pos += total;
        if (nbytes != nullptr) {
            *nbytes = total;
        }
        return 0;
    }
    if ((rc = store(log, p, hdr, h)) != 0) {
        return rc;
    }
    std::size_t stored = h;
    while (datalen > 0) {
        std::size_t whole = datalen / log->bsize;
        if (log->pos == 0 && whole > 0 && stored >= threshold) {
            // Raw blocks straight from the caller's memory.  A complete
            // framed block written since the last sync is synced first, so
            // that a torn block before them is never repaired from a raw
            // block taken for its newer version.
            if ((rc = log_sync(log)) != 0) {
                return rc;
            }
            std::size_t n = whole * log->bsize;
            if ((rc = dbe_log_writeblock(log, log->blockno, d, n)) != 0) {
                return rc;
            }
            log->blockno += whole;
            d += n;
            datalen -= n;
            stored += n;
            p.remaining -= n;
            if (p.kind == KIND_FORCE && datalen == 0) {
                if ((rc = log_sync(log)) != 0) {
                    return rc;
                }
                p.kind = KIND_PLAIN;
            }
            continue;
        }
        std::size_t room = log->cap - log->pos;
        std::size_t k = datalen < room ? datalen : room;
        // Stop at the raw boundary: once the area is flushed, whole blocks
        // of what remains go raw.
        if ((rc = store(log, p, d, k)) != 0) {
            return rc;
        }
        d += k;
        datalen -= k;
        stored += k;
    }
    if (log->pos > 0) {
        if (p.kind == KIND_FORCE) {
            log->pendingsync = true;
            rc = dbe_log_flush(log, true, false);
        } else if (p.kind == KIND_LAZY) {
            log->lazy = true;
            rc = 0;
        }
    } else if (p.kind != KIND_PLAIN) {
        // The record ended exactly with a block already written.
        rc = log_sync(log);
    }
    if (rc != 0) {
        return rc;
    }
    if (nbytes != nullptr) {
        *nbytes = total;
    }
    return 0;
}

// ---- Typed writers -------------------------------------------------------------

int dbe_log_puttrxend(dbe_log_t* log, int type, std::uint32_t trxid)
{
    ss_rc_assert(type == DBE_LOGREC_ABORTTRX || type == DBE_LOGREC_COMMITTRX, type);
    return dbe_log_put(log, type, trxid, nullptr, 0, nullptr);
}

int dbe_log_putcheckpoint(dbe_log_t* log, int type, std::uint32_t cpnum, std::uint32_t ts)
{
    ss_rc_assert(type == DBE_LOGREC_CHECKPOINT_NEW || type == DBE_LOGREC_SNAPSHOT_NEW, type);
    std::uint8_t d[8];
    ss_le_store4(d, cpnum);
    ss_le_store4(d + 4, ts);
    return dbe_log_put(log, type, 0, d, sizeof d, nullptr);
}

int dbe_log_puttuple(dbe_log_t* log, int type, std::uint32_t trxid, const void* vtpl, std::uint32_t relid)
{
    ss_rc_assert(type == DBE_LOGREC_DELTUPLE || type == DBE_LOGREC_INSTUPLEWITHBLOBS ||
                     type == DBE_LOGREC_INSTUPLENOBLOBS,
                 type);
    return dbe_log_put(log, type, trxid, vtpl, relid, nullptr);
}

namespace {

// A small record image: 32-bit words, 16-bit words and NUL-ended strings.
struct recbuf_t {
    std::uint8_t  inl[256];
    std::uint8_t* p = inl;
    std::size_t   len = 0;
    std::size_t   room = sizeof inl;

    recbuf_t() = default;
    recbuf_t(const recbuf_t&) = delete;
    recbuf_t& operator=(const recbuf_t&) = delete;
    ~recbuf_t()
    {
        if (p != inl) {
            SsMemFree(p);
        }
    }
    std::uint8_t* grow(std::size_t n)
    {
        if (len + n > room) {
            std::size_t nroom = (len + n) * 2;
            auto* np = static_cast<std::uint8_t*>(SsMemAlloc(nroom));
            std::memcpy(np, p, len);
            if (p != inl) {
                SsMemFree(p);
            }
            p = np;
            room = nroom;
        }
        std::uint8_t* at = p + len;
        len += n;
        return at;
    }
    void u32(std::uint32_t v) { ss_le_store4(grow(4), v); }
    void u16(unsigned v) { ss_le_store2(grow(2), static_cast<ss_uint2_t>(v)); }
    void str(const char* s)
    {
        std::size_t n = std::strlen(s) + 1;
        std::memcpy(grow(n), s, n);
    }
};

}  // namespace

int dbe_log_putcreaterel(dbe_log_t* log, int type, std::uint32_t trxid, std::uint32_t id, const char* schema,
                         const char* name, unsigned nkeys, unsigned nattrs)
{
    ss_rc_assert(type == DBE_LOGREC_CREATETABLE_NEW || type == DBE_LOGREC_CREATEVIEW_NEW, type);
    recbuf_t r;
    r.u32(id);
    r.u16(type == DBE_LOGREC_CREATEVIEW_NEW ? 0 : nkeys);
    r.u16(type == DBE_LOGREC_CREATEVIEW_NEW ? 0 : nattrs);
    r.str(name);
    if (schema != nullptr) {
        r.str(schema);
    }
    return dbe_log_put(log, type, trxid, r.p, (std::uint32_t)r.len, nullptr);
}

int dbe_log_putrenametable(dbe_log_t* log, std::uint32_t trxid, std::uint32_t relid, const char* schema,
                           const char* name)
{
    recbuf_t r;
    r.u32(relid);
    r.str(name);
    r.str(schema != nullptr ? schema : "");
    return dbe_log_put(log, DBE_LOGREC_RENAMETABLE, trxid, r.p, (std::uint32_t)r.len, nullptr);
}

int dbe_log_putaltertable(dbe_log_t* log, int type, std::uint32_t trxid, std::uint32_t relid, const char* name,
                          unsigned flag)
{
    ss_rc_assert(type == DBE_LOGREC_ALTERTABLE, type);
    recbuf_t r;
    r.u32(relid);
    r.u16(flag);
    r.str(name);
    return dbe_log_put(log, type, trxid, r.p, (std::uint32_t)r.len, nullptr);
}

int dbe_log_putdroprel(dbe_log_t* log, int type, std::uint32_t trxid, std::uint32_t id, const char* name)
{
    ss_rc_assert(type == DBE_LOGREC_DROPTABLE || type == DBE_LOGREC_DROPVIEW, type);
    return dbe_log_putidname(log, type, trxid, id, name);
}

int dbe_log_putindex(dbe_log_t* log, int type, std::uint32_t trxid, std::uint32_t relid, std::uint32_t keyid,
                     const char* name)
{
    ss_rc_assert(type == DBE_LOGREC_CREATEINDEX || type == DBE_LOGREC_DROPINDEX, type);
    recbuf_t r;
    r.u32(relid);
    r.u32(keyid);
    r.str(name);
    return dbe_log_put(log, type, trxid, r.p, (std::uint32_t)r.len, nullptr);
}

int dbe_log_putempty(dbe_log_t* log, int type)
{
    ss_rc_assert(type == DBE_LOGREC_CREATEUSER, type);
    return dbe_log_put(log, type, 0, nullptr, 0, nullptr);
}

int dbe_log_putstmt(dbe_log_t* log, int type, std::uint32_t trxid, std::uint32_t stmtid)
{
    if (type == DBE_LOGREC_COMMITSTMT) {
        std::uint8_t d[4];
        ss_le_store4(d, stmtid);
        return dbe_log_put(log, type, trxid, d, sizeof d, nullptr);
    }
    ss_rc_assert(type == DBE_LOGREC_ABORTSTMT, type);
    return dbe_log_put(log, type, stmtid, nullptr, 0, nullptr);
}

int dbe_log_putincsysctr(dbe_log_t* log, int type, int kind)
{
    ss_rc_assert(type == DBE_LOGREC_INCSYSCTR, type);
    std::uint8_t d = static_cast<std::uint8_t>(kind);
    return dbe_log_put(log, type, 0, &d, 1, nullptr);
}

int dbe_log_putidname(dbe_log_t* log, int type, std::uint32_t trxid, std::uint32_t id, const char* name)
{
    recbuf_t r;
    r.u32(id);
    r.str(name);
    return dbe_log_put(log, type, trxid, r.p, (std::uint32_t)r.len, nullptr);
}

int dbe_log_putcreatectr(dbe_log_t* log, int type, std::uint32_t trxid, std::uint32_t id, const char* name)
{
    ss_rc_assert(type == DBE_LOGREC_CREATECTR || type == DBE_LOGREC_CREATESEQ, type);
    return dbe_log_putidname(log, type, trxid, id, name);
}

int dbe_log_putdropctr(dbe_log_t* log, int type, std::uint32_t trxid, std::uint32_t id, const char* name)
{
    ss_rc_assert(type == DBE_LOGREC_DROPCTR || type == DBE_LOGREC_DROPSEQ, type);
    return dbe_log_putidname(log, type, trxid, id, name);
}

int dbe_log_putincctr(dbe_log_t* log, int type, std::uint32_t id)
{
    ss_rc_assert(type == DBE_LOGREC_INCCTR, type);
    std::uint8_t d[4];
    ss_le_store4(d, id);
    return dbe_log_put(log, type, 0, d, sizeof d, nullptr);
}

namespace {

void idvalue(std::uint8_t* d, std::uint32_t id, std::uint64_t value)
{
    ss_le_store4(d, id);
    ss_le_store4(d + 4, static_cast<std::uint32_t>(value));
    ss_le_store4(d + 8, static_cast<std::uint32_t>(value >> 32));
}

}  // namespace

int dbe_log_putsetctr(dbe_log_t* log, int type, std::uint32_t id, std::uint64_t value)
{
    ss_rc_assert(type == DBE_LOGREC_SETCTR, type);
    std::uint8_t d[12];
    idvalue(d, id, value);
    return dbe_log_put(log, type, 0, d, sizeof d, nullptr);
}

int dbe_log_putsetseq(dbe_log_t* log, int type, std::uint32_t trxid, std::uint32_t id, std::uint64_t value)
{
    ss_rc_assert(type == DBE_LOGREC_SETSEQ, type);
    std::uint8_t d[12];
    idvalue(d, id, value);
    return dbe_log_put(log, type, trxid, d, sizeof d, nullptr);
}

int dbe_log_putswitchrole(dbe_log_t* log, int type, std::uint32_t trxid)
{
    ss_rc_assert(type == DBE_LOGREC_SWITCHTOMASTER || type == DBE_LOGREC_SWITCHTOSLAVE, type);
    return dbe_log_put(log, type, trxid, nullptr, 0, nullptr);
}

int dbe_log_putreplicatrxstart(dbe_log_t* log, int type, std::uint32_t trxid, std::uint32_t w)
{
    ss_rc_assert(type == DBE_LOGREC_REPLICATRXSTART, type);
    std::uint8_t d[4];
    ss_le_store4(d, w);
    return dbe_log_put(log, type, trxid, d, sizeof d, nullptr);
}

int dbe_log_putreplicastmtstart(dbe_log_t* log, int type, std::uint32_t trxid, std::uint32_t w1,
                                std::uint32_t w2)
{
    ss_rc_assert(type == DBE_LOGREC_REPLICASTMTSTART, type);
    std::uint8_t d[8];
    ss_le_store4(d, w1);
    ss_le_store4(d + 4, w2);
    return dbe_log_put(log, type, trxid, d, sizeof d, nullptr);
}

int dbe_log_putheader(dbe_log_t* log, std::uint32_t cpnum)
{
    std::uint8_t d[16];
    ss_le_store4(d, (std::uint32_t)dbe_counter_getlogfnum(log->ctr));
    ss_le_store4(d + 4, cpnum != 0 ? cpnum : (std::uint32_t)dbe_counter_getcpnum(log->ctr));
    ss_le_store4(d + 8, (std::uint32_t)log->bsize);
    ss_le_store4(d + 12, log->dbstamp);
    return dbe_log_put(log, DBE_LOGREC_HEADER, 0, d, sizeof d, nullptr);
}

unsigned long dbe_log_getsizekb(dbe_log_t* log)
{
    unsigned long long bytes = (unsigned long long)(log->blockno + (log->pos > 0 ? 1 : 0)) * log->bsize;
    unsigned long n = dbe_counter_getlogfnum(log->ctr);
    while (n > 1) {
        n--;
        char* name = dbe_log_makefilename(log->templ, n, log->digitchar);
        if (name == nullptr) {
            break;
        }
        bool exists = SsFExist(name);
        if (exists) {
            bytes += (SsFSize(name) / log->bsize) * log->bsize;
        }
        SsMemFree(name);
        if (!exists) {
            break;
        }
    }
    return (unsigned long)((bytes + 512) / 1024);
}
