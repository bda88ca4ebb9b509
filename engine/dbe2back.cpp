// dbe2back: online backup (directory check, copies of the database files,
// the log files and the configuration file) and the deletion of obsolete
// log files after a checkpoint.  Contract in dbe2back.h.
#include "engine/dbe2back.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/dbe6finf.h"
#include "engine/dbe6log.h"
#include "engine/dbe7ctr.h"
#include "engine/dbe8cfg.h"
#include "engine/dbe8msg.h"
#include "services/sscacmem.h"
#include "services/ssdebug.h"
#include "services/ssfile.h"
#include "services/ssfnsplt.h"
#include "services/ssmem.h"
#include "services/su0con.h"
#include "services/su0svfil.h"

namespace {

// Longest path the backup builds (with its terminator).
constexpr std::size_t BACKUP_MAXPATH = 255;
constexpr int BACKUP_REMOVE_ATTEMPTS = 5;
constexpr std::size_t BACKUP_INIPIECE = 2048;
constexpr long BACKUP_LASTMAX = 2147483647L;

enum { ST_DBBLOCKS = 0, ST_LOGS = 1, ST_INIFILE = 2, ST_DELETELOGS = 3, ST_ENDED = 4 };

// The log file template of the configuration.
struct logcfg_t {
    char* templ;
    char digitchar;
    unsigned bsize;
};

void logcfg_init(dbe_cfg_t* cfg, logcfg_t* lc) {
    (void)dbe_cfg_getlognametemplate(cfg, &lc->templ);
    (void)dbe_cfg_getlogdigitchar(cfg, &lc->digitchar);
    (void)dbe_cfg_getlogblocksize(cfg, &lc->bsize);
}

void logcfg_done(logcfg_t* lc) { SsMemFree(lc->templ); }

// The name of log file n, or null for a template without a digit field.
char* logname(const logcfg_t* lc, unsigned long n) { return dbe_log_makefilename(lc->templ, n, lc->digitchar); }

bool logexists(const logcfg_t* lc, unsigned long n) {
    char* name = logname(lc, n);
    bool e = name != nullptr && SsFExist(name);
    SsMemFree(name);
    return e;
}

// Splits path into its directory and base name and joins them into out
// (BACKUP_MAXPATH bytes): with dir, dir + "/" + the base name; without,
// the directory of path ("." when it has none) + "/" + name.  False when
// it does not fit.
bool join_path(const char* dir, const char* path, const char* name, char* out) {
    std::size_t n = std::strlen(path) + 1;
    char* pdir = static_cast<char*>(SsMemAlloc(n));
    char* base = static_cast<char*>(SsMemAlloc(n));
    bool ok = SsFnSplitPath(path, pdir, n, base, n) != 0;
    if (ok && dir != nullptr) {
        ok = SsFnMakePath(dir, base, out, BACKUP_MAXPATH) != 0;
    } else if (ok) {
        ok = SsFnMakePath(pdir[0] != '\0' ? pdir : ".", name, out, BACKUP_MAXPATH) != 0;
    }
    SsMemFree(base);
    SsMemFree(pdir);
    return ok;
}

// dir + "/" + the base name of path.
bool join_base(const char* dir, const char* path, char* out) { return join_path(dir, path, nullptr, out); }

// The directory part of path + "/" + name.
bool join_dirof(const char* path, const char* name, char* out) { return join_path(nullptr, path, name, out); }

// Removes name, up to BACKUP_REMOVE_ATTEMPTS times while it still exists:
// true when it is gone.
bool remove_tried(const char* name) {
    for (int i = 0; i < BACKUP_REMOVE_ATTEMPTS && SsFExist(name); i++) {
        (void)SsFRemove(name);
    }
    return !SsFExist(name);
}

// Makes a new, empty copy file at path: an old file (or link) of that name
// is removed, then the file is made exclusively, never through a link, and
// later opens of the name never follow one either.  0 or 11000.
int make_copyfile(const char* path) {
    (void)SsFRemove(path);
    return SsFCreateTmp(path) ? 0 : SU_ERR_FILE_OPEN_FAILURE;
}

// True when name shows in the directory of the path `where`.
bool visible_through(const char* where, const char* name, bool* toolong) {
    char probe[BACKUP_MAXPATH];
    if (!join_dirof(where, name, probe)) {
        *toolong = true;
        return false;
    }
    return SsFExist(probe) != 0;
}

// True when the test file shows through a database file's or the log
// template's directory.
bool testfile_seen_elsewhere(dbe_cfg_t* cfg) {
    bool seen = false;
    bool toolong = false;
    su_pa_t* specs = su_pa_init();
    (void)dbe_cfg_getindexfilespecs(cfg, specs);
    for (unsigned i = 0; i < su_pa_size(specs); i++) {
        dbe_filespec_t* fs = static_cast<dbe_filespec_t*>(su_pa_getdata(specs, i));
        if (fs != nullptr) {
            seen = seen || visible_through(dbe_filespec_getname(fs), DBE_BACKUP_TESTFILE, &toolong);
            dbe_filespec_done(fs);
        }
    }
    su_pa_done(specs);
    logcfg_t lc;
    logcfg_init(cfg, &lc);
    seen = seen || visible_through(lc.templ, DBE_BACKUP_TESTFILE, &toolong);
    logcfg_done(&lc);
    return seen;
}

}  // namespace

// ---- directory check ---------------------------------------------------------------

int dbe_backup_checkdir(dbe_cfg_t* cfg, const char* dir, su_err_t** p_errh) {
    char path[BACKUP_MAXPATH];
    if (SsFnMakePath(dir, DBE_BACKUP_TESTFILE, path, sizeof path) == 0) {
        su_err_init(p_errh, DBE_ERR_ILLBACKUPDIR_S, dir);
        return DBE_ERR_ILLBACKUPDIR_S;
    }
    // Made exclusively and never through a link: whatever already has the
    // name (a file, a planted link) refuses the directory.
    if (!SsFCreateTmp(path)) {
        int code = SsFErrno() == EEXIST ? DBE_ERR_ILLBACKUPDIR_S : DBE_ERR_BACKUPDIRNOTEXIST_S;
        su_err_init(p_errh, code, dir);
        return code;
    }
    bool written = false;
    ss_bfile_t* bf = SsBOpen(path, 0, 0);
    if (bf != nullptr) {
        written = SsBWrite(bf, 0, DBE_BACKUP_TESTTEXT, std::strlen(DBE_BACKUP_TESTTEXT)) != 0;
        SsBClose(bf);
    }
    bool seen = written && testfile_seen_elsewhere(cfg);
    (void)remove_tried(path);
    if (!written) {
        su_err_init(p_errh, DBE_ERR_BACKUPDIRNOTEXIST_S, dir);
        return DBE_ERR_BACKUPDIRNOTEXIST_S;
    }
    if (seen) {
        su_err_init(p_errh, DBE_ERR_ILLBACKUPDIR_S, dir);
        return DBE_ERR_ILLBACKUPDIR_S;
    }
    return 0;
}

// ---- log range and log deletion ------------------------------------------------------

void dbe_backup_getlogrange(dbe_counter_t* ctr, dbe_cfg_t* cfg, unsigned long* p_first, unsigned long* p_last) {
    logcfg_t lc;
    logcfg_init(cfg, &lc);
    unsigned long cur = dbe_counter_getlogfnum(ctr);
    unsigned long first = cur;
    while (first > 1 && logexists(&lc, first - 1)) {
        first--;
    }
    unsigned long last = first;
    if (dbe_log_findstartfile(lc.templ, lc.digitchar, lc.bsize, dbe_counter_getcpnum(ctr), first, &last) != 0) {
        // An unreadable header: nothing is known to be obsolete.
        last = first;
    }
    if (last > cur) {
        last = cur;
    }
    logcfg_done(&lc);
    *p_first = first;
    *p_last = last;
}

int dbe_backup_deletelogs(dbe_cfg_t* cfg, unsigned long from, unsigned long to, su_err_t** p_errh) {
    logcfg_t lc;
    logcfg_init(cfg, &lc);
    int rc = 0;
    for (unsigned long n = from; n < to && rc == 0; n++) {
        char* name = logname(&lc, n);
        if (name == nullptr) {
            break;
        }
        if (!remove_tried(name)) {
            su_err_init(p_errh, DBE_ERR_LOGDELFAILED_S, name);
            rc = DBE_ERR_LOGDELFAILED_S;
        }
        SsMemFree(name);
    }
    logcfg_done(&lc);
    return rc;
}

int dbe_backup_deletelogsaftercp(dbe_counter_t* ctr, dbe_cfg_t* cfg, su_err_t** p_errh) {
    bool del = false;
    (void)dbe_cfg_getcheckpointdeletelog(cfg, &del);
    if (!del) {
        return 0;
    }
    unsigned long first;
    unsigned long last;
    dbe_backup_getlogrange(ctr, cfg, &first, &last);
    SsDbgPrintf1("dbe_backup_deletelogsaftercp: %lu..%lu\n", first, last);
    return dbe_backup_deletelogs(cfg, first, last, p_errh);
}

// ---- online backup ---------------------------------------------------------------------

struct dbe_backup_t {
    int b_state;
    dbe_cfg_t* b_cfg;
    char* b_dir;
    dbe_file_t* b_file;
    su_svf_t* b_dbcopy;
    unsigned long b_ndbblocks;
    su_svf_t* b_logsvf;       // the log files copied, or null
    su_svf_t* b_logcopy;
    unsigned long b_nlogblocks;
    unsigned long b_next;      // next block of the current copy
    unsigned long b_end;
    char* b_buf;
    std::size_t b_bufsize;
    std::size_t b_blocksize;
    bool b_copylogs;
    bool b_deletelogs;
    bool b_copyini;
    unsigned long b_logfirst;  // the obsolete range [first, last)
    unsigned long b_loglast;
    unsigned long b_logcur;    // logs copied: [first, cur]
    SsCacMemT* b_pool;
    dbe_backup_callback_t* b_callback;  // receives the data instead of copies, or null
    void* b_cbctx;
};

namespace {

// Bytes of one copy buffer: 8192 / B blocks (1 above 8191 bytes), at most
// 0x20000000 bytes.
std::size_t copy_bufsize(std::size_t bs) {
    std::size_t n = bs > 8191 ? 1 : 8192 / bs;
    while (n > 1 && n * bs > 0x20000000u) {
        n--;
    }
    return n * bs;
}

// The names a copy of svf into dir will have made new and link-safe (as
// su_svf_initcopy names them).  0 or an error.
int make_copyfiles(const char* dir, su_svf_t* svf) {
    for (int i = 0; i < svf->svf_nused; i++) {
        su_svf_part_t* p = svf->svf_parts[i];
        if (i != svf->svf_nused - 1 && p->sp_size == 0) {
            continue;
        }
        char path[BACKUP_MAXPATH];
        if (!join_base(dir, su_vfh_filename(p->sp_vfh), path)) {
            return SU_ERR_TOO_LONG_FILENAME;
        }
        int rc = make_copyfile(path);
        if (rc != 0) {
            return rc;
        }
    }
    return 0;
}

// A split file over the existing log files [first, cur], each part sized
// to its file and the last unbounded; null when none exists.
su_svf_t* open_logs(const logcfg_t* lc, unsigned long first, unsigned long cur, int* p_rc) {
    su_svf_t* svf = nullptr;
    *p_rc = 0;
    for (unsigned long n = first; n <= cur && *p_rc == 0; n++) {
        char* name = logname(lc, n);
        if (name != nullptr && SsFExist(name) && SsFSize(name) >= lc->bsize) {
            if (svf == nullptr) {
                svf = su_svf_init(lc->bsize, SU_SVF_READONLY);
            }
            long max = n == cur ? BACKUP_LASTMAX : static_cast<long>(SsFSize(name) / lc->bsize * lc->bsize);
            *p_rc = su_svf_addfile(svf, name, max, false);
        }
        SsMemFree(name);
    }
    if (*p_rc != 0 && svf != nullptr) {
        su_svf_done(svf);
        svf = nullptr;
    }
    return svf;
}

// Removes from the backup directory the log copies from number n downward
// while they exist.  0 or 10021.
int remove_oldcopies(dbe_backup_t* b, const logcfg_t* lc, unsigned long n, su_err_t** p_errh) {
    for (; n >= 1; n--) {
        char* name = logname(lc, n);
        char path[BACKUP_MAXPATH];
        bool ok = name != nullptr && join_base(b->b_dir, name, path);
        SsMemFree(name);
        if (!ok || !SsFExist(path)) {
            return 0;
        }
        if (!remove_tried(path)) {
            su_err_init(p_errh, DBE_ERR_LOGDELFAILED_S, path);
            return DBE_ERR_LOGDELFAILED_S;
        }
    }
    return 0;
}

void backup_free(dbe_backup_t* b) {
    if (b->b_dbcopy != nullptr) {
        su_svf_done(b->b_dbcopy);
    }
    if (b->b_logcopy != nullptr) {
        su_svf_done(b->b_logcopy);
    }
    if (b->b_logsvf != nullptr) {
        su_svf_done(b->b_logsvf);
    }
    if (b->b_buf != nullptr) {
        SsCacMemFree(b->b_pool, b->b_buf);
    }
    if (b->b_pool != nullptr) {
        SsCacMemDone(b->b_pool);
    }
    SsMemFree(b->b_dir);
    SsMemFree(b);
}

// Copies one buffer of blocks from src to copy; at the end flushes and
// closes the copy.  0 while blocks remain, DBE_RC_END at the end, or an
// error.  lockedhead: blocks below 4 are read through the descriptors that
// hold the file locks.
int copy_blocks(dbe_backup_t* b, su_svf_t* src, su_svf_t** copy, bool lockedhead, int kind) {
    if (b->b_next < b->b_end) {
        unsigned long n = b->b_bufsize / b->b_blocksize;
        if (n > b->b_end - b->b_next) {
            n = b->b_end - b->b_next;
        }
        std::size_t nbytes = n * b->b_blocksize;
        std::size_t nread = 0;
        int rc = lockedhead && b->b_next < 4 ? su_svf_readlocked(src, b->b_next, b->b_buf, nbytes, &nread)
                                             : su_svf_read(src, b->b_next, b->b_buf, nbytes, &nread);
        if (rc == 0 && nread != nbytes) {
            rc = SU_ERR_FILE_READ_EOF;
        }
        if (rc == 0) {
            rc = b->b_callback != nullptr
                     ? b->b_callback(b->b_cbctx, kind, static_cast<unsigned long long>(b->b_next) * b->b_blocksize,
                                     b->b_buf, nbytes)
                     : su_svf_write(*copy, b->b_next, b->b_buf, nbytes);
        }
        if (rc != 0) {
            return rc;
        }
        b->b_next += n;
        return 0;
    }
    if (b->b_callback != nullptr) {
        return DBE_RC_END;
    }
    int rc = su_svf_flush(*copy);
    su_svf_done(*copy);
    *copy = nullptr;
    return rc != 0 ? rc : DBE_RC_END;
}

// Reads in to its end in pieces of BACKUP_INIPIECE bytes, each handed to
// put(offset, bytes, length): 0, put's error, or a read error.
template <class F>
int read_pieces(std::FILE* in, F put) {
    unsigned long long off = 0;
    char piece[BACKUP_INIPIECE];
    for (;;) {
        std::size_t n = std::fread(piece, 1, sizeof piece, in);
        if (n == 0) {
            return std::ferror(in) ? SU_ERR_FILE_READ_FAILURE : 0;
        }
        int rc = put(off, piece, n);
        if (rc != 0) {
            return rc;
        }
        off += n;
    }
}

// Hands the configuration file to the callback in pieces of
// BACKUP_INIPIECE bytes.  0 or an error.
int send_inifile(dbe_backup_t* b, const char* src, su_err_t** p_errh) {
    std::FILE* in = SsFOpenB(src, "rb");
    int rc = in == nullptr ? SU_ERR_FILE_OPEN_FAILURE : 0;
    if (rc == 0) {
        rc = read_pieces(in, [&](unsigned long long off, const char* piece, std::size_t n) {
            return b->b_callback(b->b_cbctx, DBE_BACKUP_DATA_INIFILE, off, piece, n);
        });
    }
    if (in != nullptr) {
        std::fclose(in);
    }
    if (rc != 0) {
        su_err_init(p_errh, rc, src);
    }
    return rc;
}

// Copies the configuration file into the backup directory (or hands it to
// the callback) in pieces of BACKUP_INIPIECE bytes.  0 or an error.
int copy_inifile(dbe_backup_t* b, su_err_t** p_errh) {
    const char* src = su_inifile_filename(dbe_cfg_getinifile(b->b_cfg));
    if (src == nullptr || !SsFExist(src)) {
        return 0;
    }
    if (b->b_callback != nullptr) {
        return send_inifile(b, src, p_errh);
    }
    char path[BACKUP_MAXPATH];
    if (!join_base(b->b_dir, src, path)) {
        su_err_init(p_errh, SU_ERR_TOO_LONG_FILENAME, src);
        return SU_ERR_TOO_LONG_FILENAME;
    }
    int rc = make_copyfile(path);
    std::FILE* in = rc == 0 ? SsFOpenB(src, "rb") : nullptr;
    ss_bfile_t* out = in != nullptr ? SsBOpen(path, 0, 0) : nullptr;
    if (out == nullptr) {
        rc = SU_ERR_FILE_OPEN_FAILURE;
    }
    if (rc == 0) {
        rc = read_pieces(in, [&](unsigned long long off, const char* piece, std::size_t n) {
            return SsBWrite(out, static_cast<unsigned long>(off), piece, n) ? 0 : SU_ERR_FILE_WRITE_FAILURE;
        });
    }
    if (out != nullptr) {
        if (rc == 0 && !SsBFlush(out)) {
            rc = SU_ERR_FILE_WRITE_FAILURE;
        }
        SsBClose(out);
    }
    if (in != nullptr) {
        std::fclose(in);
    }
    if (rc != 0) {
        su_err_init(p_errh, rc, path);
    }
    return rc;
}

}  // namespace

namespace {

// The start of both forms: with a callback no directory is checked and no
// copy file is made.
dbe_backup_t* backup_init(dbe_cfg_t* cfg, dbe_file_t* file, dbe_counter_t* ctr, const char* dir,
                          dbe_backup_callback_t* callback, void* cbctx, bool dbfilesonly, int* p_rc,
                          su_err_t** p_errh) {
    char* d = nullptr;
    int rc = 0;
    if (callback != nullptr) {
        d = SsMemStrdup("");
    } else {
        if (dir == nullptr) {
            (void)dbe_cfg_getbackupdir(cfg, &d);
        } else {
            d = SsMemStrdup(dir);
        }
        rc = dbe_backup_checkdir(cfg, d, p_errh);
    }
    if (rc != 0) {
        SsMemFree(d);
        *p_rc = rc;
        return nullptr;
    }
    dbe_backup_t* b = static_cast<dbe_backup_t*>(SsMemCalloc(1, sizeof(dbe_backup_t)));
    b->b_callback = callback;
    b->b_cbctx = cbctx;
    b->b_cfg = cfg;
    b->b_dir = d;
    b->b_file = file;
    if (!dbfilesonly) {
        bool cpdel = false;
        bool copylog = true;
        bool given = dbe_cfg_getbackupcopylog(cfg, &copylog);
        (void)dbe_cfg_getcheckpointdeletelog(cfg, &cpdel);
        (void)dbe_cfg_getbackupdeletelog(cfg, &b->b_deletelogs);
        (void)dbe_cfg_getbackupcopyinifile(cfg, &b->b_copyini);
        if (copylog && cpdel) {
            copylog = false;
            if (given) {
                su_con_warning("Conflicting parameters [General]BackupCopyLog=Yes and CheckpointDeleteLog=Yes");
            }
        }
        b->b_copylogs = copylog;
    }
    logcfg_t lc;
    logcfg_init(cfg, &lc);
    if (b->b_copylogs || b->b_deletelogs) {
        dbe_backup_getlogrange(ctr, cfg, &b->b_logfirst, &b->b_loglast);
        b->b_logcur = dbe_counter_getlogfnum(ctr);
    }
    if (b->b_deletelogs && callback == nullptr) {
        rc = remove_oldcopies(b, &lc, b->b_logfirst, p_errh);
    }
    dbe_finfo_t* fi = dbe_file_getfinfo(file, 0);
    b->b_blocksize = fi->fi_blocksize;
    if (callback != nullptr) {
        b->b_ndbblocks = su_svf_getsize(fi->fi_svf);
        if (b->b_copylogs) {
            b->b_logsvf = open_logs(&lc, b->b_logfirst, b->b_logcur, &rc);
            b->b_nlogblocks = b->b_logsvf != nullptr ? su_svf_getsize(b->b_logsvf) : 0;
        }
    } else {
        if (rc == 0) {
            rc = make_copyfiles(d, fi->fi_svf);
        }
        if (rc == 0) {
            b->b_dbcopy = su_svf_initcopy(d, fi->fi_svf, &b->b_ndbblocks, 0, &rc);
        }
    }
    if (rc == 0 && b->b_copylogs && callback == nullptr) {
        b->b_logsvf = open_logs(&lc, b->b_logfirst, b->b_logcur, &rc);
        if (rc == 0 && b->b_logsvf != nullptr) {
            rc = make_copyfiles(d, b->b_logsvf);
            if (rc == 0) {
                b->b_logcopy = su_svf_initcopy(d, b->b_logsvf, &b->b_nlogblocks, 0, &rc);
            }
        }
    }
    if (rc != 0 && rc != DBE_ERR_LOGDELFAILED_S) {
        su_err_init(p_errh, rc, d);
    }
    logcfg_done(&lc);
    if (rc != 0) {
        backup_free(b);
        *p_rc = rc;
        return nullptr;
    }
    b->b_bufsize = copy_bufsize(b->b_blocksize);
    b->b_pool = SsCacMemInit(b->b_bufsize, 1);
    b->b_buf = static_cast<char*>(SsCacMemAlloc(b->b_pool));
    b->b_state = ST_DBBLOCKS;
    b->b_next = 0;
    b->b_end = b->b_ndbblocks;
    *p_rc = 0;
    return b;
}

}  // namespace

dbe_backup_t* dbe_backup_init(dbe_cfg_t* cfg, dbe_file_t* file, dbe_counter_t* ctr, const char* dir,
                              bool dbfilesonly, int* p_rc, su_err_t** p_errh) {
    return backup_init(cfg, file, ctr, dir, nullptr, nullptr, dbfilesonly, p_rc, p_errh);
}

dbe_backup_t* dbe_backup_initcallback(dbe_cfg_t* cfg, dbe_file_t* file, dbe_counter_t* ctr,
                                      dbe_backup_callback_t* callback, void* ctx, bool dbfilesonly, int* p_rc,
                                      su_err_t** p_errh) {
    ss_assert(callback != nullptr);
    return backup_init(cfg, file, ctr, nullptr, callback, ctx, dbfilesonly, p_rc, p_errh);
}

int dbe_backup_step(dbe_backup_t* b, su_err_t** p_errh) {
    int rc = 0;
    switch (b->b_state) {
        case ST_DBBLOCKS:
            rc = copy_blocks(b, dbe_file_getfinfo(b->b_file, 0)->fi_svf, &b->b_dbcopy, true,
                             DBE_BACKUP_DATA_DBBLOCKS);
            if (rc == DBE_RC_END) {
                rc = 0;
                b->b_state = ST_INIFILE;
                if (b->b_logsvf != nullptr && (b->b_logcopy != nullptr || b->b_callback != nullptr)) {
                    // The log copy is a split file of log blocks.
                    b->b_state = ST_LOGS;
                    b->b_blocksize = su_svf_getblocksize(b->b_logsvf);
                    b->b_bufsize = b->b_bufsize / b->b_blocksize * b->b_blocksize;
                    if (b->b_bufsize == 0) {
                        SsCacMemFree(b->b_pool, b->b_buf);
                        SsCacMemDone(b->b_pool);
                        b->b_bufsize = b->b_blocksize;
                        b->b_pool = SsCacMemInit(b->b_bufsize, 1);
                        b->b_buf = static_cast<char*>(SsCacMemAlloc(b->b_pool));
                    }
                    b->b_next = 0;
                    b->b_end = b->b_nlogblocks;
                }
            }
            break;
        case ST_LOGS:
            rc = copy_blocks(b, b->b_logsvf, &b->b_logcopy, false, DBE_BACKUP_DATA_LOGS);
            if (rc == DBE_RC_END) {
                rc = 0;
                b->b_state = ST_INIFILE;
            }
            break;
        case ST_INIFILE:
            rc = b->b_copyini ? copy_inifile(b, p_errh) : 0;
            b->b_state = ST_DELETELOGS;
            return rc != 0 ? rc : DBE_RC_CONT;
        case ST_DELETELOGS:
            rc = b->b_deletelogs ? dbe_backup_deletelogs(b->b_cfg, b->b_logfirst, b->b_loglast, p_errh) : 0;
            b->b_state = ST_ENDED;
            return rc != 0 ? rc : DBE_RC_END;
        default:
            return DBE_RC_END;
    }
    if (rc != 0) {
        su_err_init(p_errh, rc, b->b_dir);
        return rc;
    }
    return DBE_RC_CONT;
}

void dbe_backup_done(dbe_backup_t* b) { backup_free(b); }

const char* dbe_backup_getdir(dbe_backup_t* b) { return b->b_dir; }
