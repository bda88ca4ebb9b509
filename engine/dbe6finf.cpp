// dbe6finf: the database file set, file infos, header order and clean
// shutdown, and the I/O manager (see dbe6finf.h).
#include "engine/dbe6finf.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/dbe6cpm.h"
#include "engine/dbe7hdr.h"
#include "engine/dbe8clst.h"
#include "engine/dbe8cpls.h"
#include "engine/dbe8flst.h"
#include "engine/dbe8msg.h"
#include "services/ssdebug.h"
#include "services/ssfile.h"
#include "services/su0error.h"
#include "services/su0msgs.h"

// ------------------------------------------------------------ sorted int set

dbe_intset_t* dbe_intset_init()
{
    dbe_intset_t* set = new dbe_intset_t;
    set->is_count = 0;
    set->is_items = nullptr;
    return set;
}

unsigned dbe_intset_find(dbe_intset_t* set, long value)
{
    unsigned lo = 0, hi = set->is_count;
    while (lo < hi) {
        unsigned mid = lo + (hi - lo) / 2;
        if (set->is_items[mid] < value) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

dbe_intset_t* dbe_intset_add(dbe_intset_t* set, long value)
{
    unsigned pos = dbe_intset_find(set, value);
    if (pos < set->is_count && set->is_items[pos] == value) {
        return set;
    }
    long* items = new long[set->is_count + 1];
    std::copy(set->is_items, set->is_items + pos, items);
    items[pos] = value;
    std::copy(set->is_items + pos, set->is_items + set->is_count, items + pos + 1);
    delete[] set->is_items;
    set->is_items = items;
    set->is_count++;
    return set;
}

void dbe_intset_done(dbe_intset_t* set)
{
    delete[] set->is_items;
    delete set;
}

// ------------------------------------------------------------------ file info

[[noreturn]] static void finfo_fileerror(int line, int rc)
{
    dbe_db_printfileerror(SS_SRC_FILE, line, rc, nullptr);
}

static void free_specs(su_pa_t* specs)
{
    for (unsigned i = 0; i < su_pa_size(specs); i++) {
        dbe_filespec_t* fs = static_cast<dbe_filespec_t*>(su_pa_getdata(specs, i));
        if (fs != nullptr) {
            dbe_filespec_done(fs);
        }
    }
    su_pa_done(specs);
}

bool dbe_file_dbexists(dbe_cfg_t* cfg)
{
    su_pa_t* specs = su_pa_init();
    (void)dbe_cfg_getindexfilespecs(cfg, specs);
    bool exists = false;
    for (unsigned i = 0; i < su_pa_size(specs) && !exists; i++) {
        dbe_filespec_t* fs = static_cast<dbe_filespec_t*>(su_pa_getdata(specs, i));
        if (fs == nullptr) {
            continue;
        }
        // A file of no bytes holds no database: what a creation killed
        // before its first write, or an empty file made by hand, leaves.
        struct stat st;
        const char* name = dbe_filespec_getname(fs);
        exists = SsFExist(name) && stat(name, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
    }
    free_specs(specs);
    return exists;
}

std::string dbe_file_creatingname(const char* name)
{
    return std::string(name) + DBE_FILE_CREATINGSUFFIX;
}

namespace {

// A part that cannot be opened: the system's reason, when the file layer
// kept one for this file, goes with the message (the error log may not be
// where the user looks, or may not be writable either).
[[noreturn]] void openrefused(const char* name, int rc)
{
    ss_bfile_failure_t f;
    if (SsBLastFailure(&f) && std::strcmp(f.bf_name, name) == 0 && f.bf_err != 0) {
        su_fatal_error("Cannot open database file: %s error: %s (%d)\nThe system's reason: %s (errno %d)", name,
                       su_err_codename(rc), rc, std::strerror(f.bf_err), f.bf_err);
    }
    su_fatal_error("Cannot open database file: %s error: %s (%d)", name, su_err_codename(rc), rc);
}

void lockrefused(int rc)
{
    su_fatal_error("Error opening database file (probably server is already running)\nerror: %s (%d)\n",
                   su_err_codename(rc), rc);
}

// Before a creation: the parts a creation that died left under their
// creation names go, unless another process is creating the database now
// (its lock on the first part refuses ours; nothing is touched then).
void removestale(su_pa_t* specs)
{
    for (unsigned i = 0; i < su_pa_size(specs); i++) {
        auto* fs = static_cast<dbe_filespec_t*>(su_pa_getdata(specs, i));
        std::string name = dbe_file_creatingname(dbe_filespec_getname(fs));
        if (!SsFExist(name.c_str())) {
            continue;
        }
        if (i == 0) {
            ss_bfile_t* bf = SsBOpen(name.c_str(), 0, 0);
            if (bf == nullptr) {
                openrefused(name.c_str(), SU_ERR_FILE_OPEN_FAILURE);
            }
            bool locked = SsBLock(bf, 0, -1, SS_BLOCK_WRITE) != 0;
            SsBClose(bf);
            if (!locked) {
                lockrefused(SU_ERR_FILE_LOCK_FAILURE);
            }
        }
        if (!SsFRemove(name.c_str())) {
            int e = SsFErrno();
            su_fatal_error("Cannot remove database file %s left by an interrupted creation: %s (errno %d)",
                           name.c_str(), std::strerror(e), e);
        }
    }
}

}  // namespace

void dbe_file_publish(dbe_cfg_t* cfg)
{
    su_pa_t* specs = su_pa_init();
    (void)dbe_cfg_getindexfilespecs(cfg, specs);
    // The first part last: until it has its name the database is missing.
    for (unsigned i = su_pa_size(specs); i-- > 0;) {
        auto* fs = static_cast<dbe_filespec_t*>(su_pa_getdata(specs, i));
        if (fs == nullptr) {
            continue;
        }
        const char* name = dbe_filespec_getname(fs);
        std::string tmp = dbe_file_creatingname(name);
        if (!SsFExist(tmp.c_str())) {
            continue;
        }
        if (!SsFRename(tmp.c_str(), name)) {
            int e = SsFErrno();
            su_fatal_error("Cannot rename database file %s to %s: %s (errno %d)", tmp.c_str(), name,
                           std::strerror(e), e);
        }
        if (!SsFSyncDir(name)) {
            int e = SsFErrno();
            su_fatal_error("Cannot sync the folder of database file %s: %s (errno %d)", name, std::strerror(e),
                           e);
        }
    }
    free_specs(specs);
}

dbe_finfo_t* dbe_finfo_init(dbe_cfg_t* cfg)
{
    return dbe_finfo_init2(cfg, false);
}

dbe_finfo_t* dbe_finfo_init2(dbe_cfg_t* cfg, bool creating)
{
    // Block size, open flags and the parts.
    unsigned bs;
    bool bsfound = dbe_cfg_getindexblocksize(cfg, &bs);
    bool readonly;
    (void)dbe_cfg_getreadonly(cfg, &readonly);
    int flags = SU_SVF_LOCK | (readonly ? SU_SVF_READONLY : 0);
    su_pa_t* specs = su_pa_init();
    (void)dbe_cfg_getindexfilespecs(cfg, specs);
    if (!bsfound && !creating && su_pa_size(specs) > 0) {
        // An existing database opens with its own block size.
        dbe_filespec_t* first = static_cast<dbe_filespec_t*>(su_pa_getdata(specs, 0));
        unsigned probed;
        if (first != nullptr && dbe_header_probeblocksize(dbe_filespec_getname(first), &probed)) {
            bs = probed;
        }
    }
    long cachesize;
    (void)dbe_cfg_getcachesize(cfg, &cachesize);
    // Refused before anything is created: a block too small for the header,
    // a cache too small to run.
    dbe_cfg_checkindexsizes(bs, cachesize);

    // Only a missing file, or one of no bytes, is a new database; its byte
    // size is taken before the split file opens it.
    std::string firstname;
    unsigned long firstbytes = 0;
    if (su_pa_size(specs) > 0 && su_pa_getdata(specs, 0) != nullptr) {
        firstname = dbe_filespec_getname(static_cast<dbe_filespec_t*>(su_pa_getdata(specs, 0)));
        firstbytes = SsFExist(firstname.c_str()) ? SsFSize(firstname.c_str()) : 0;
    }
    if (creating) {
        removestale(specs);
    }

    su_svf_t* svf = su_svf_init(bs, flags);
    dbe_intset_t* devices = dbe_intset_init();
    for (unsigned i = 0; i < su_pa_size(specs); i++) {
        dbe_filespec_t* fs = static_cast<dbe_filespec_t*>(su_pa_getdata(specs, i));
        devices = dbe_intset_add(devices, dbe_filespec_getdevice(fs));
    }
    for (unsigned i = 0; i < su_pa_size(specs); i++) {
        dbe_filespec_t* fs = static_cast<dbe_filespec_t*>(su_pa_getdata(specs, i));
        long devindex = static_cast<long>(dbe_intset_find(devices, dbe_filespec_getdevice(fs)));
        std::string name = creating ? dbe_file_creatingname(dbe_filespec_getname(fs)) : dbe_filespec_getname(fs);
        int rc = su_svf_addfile2(svf, name.c_str(), dbe_filespec_getmaxsize(fs), i == 0, devindex);
        if (rc != 0) {
            openrefused(name.c_str(), rc);
        }
    }
    dbe_intset_done(devices);
    free_specs(specs);

    dbe_finfo_t* fi = new dbe_finfo_t;
    fi->fi_svf = svf;
    fi->fi_blocksize = bs;
    fi->fi_newfile = false;
    fi->fi_nblobblocks = 0;
    if (su_svf_getsize(svf) == 0) {
        if (firstbytes > 0 && !creating) {
            // Cut below one block: a damaged database, never written over.
            char text[320];
            std::snprintf(text, sizeof text, "file %.200s block 0: %lu bytes, less than one block of %u",
                          firstname.c_str(), firstbytes, bs);
            dbe_db_printfileerror(SS_SRC_FILE, __LINE__, 0, text);
        }
        fi->fi_newfile = true;
        int rc = su_svf_extendsize(svf, 4);
        if (rc == 0) {
            rc = su_svf_flush(svf);
        }
        if (rc != 0) {
            finfo_fileerror(__LINE__, rc);
        }
    }
    int rc = su_svf_lock(svf, 0, 4);
    if (rc != 0) {
        lockrefused(rc);
    }
    if (creating && SsFExist(firstname.c_str()) && SsFSize(firstname.c_str()) > 0) {
        // Another process finished its creation since the dialogue.
        lockrefused(SU_ERR_FILE_LOCK_FAILURE);
    }

    long percent, samplesize, dirtypercent, maxpagesem, cleanlimit;
    (void)dbe_cfg_getpreflushpercent(cfg, &percent);
    (void)dbe_cfg_getpreflushsamplesize(cfg, &samplesize);
    (void)dbe_cfg_getpreflushdirtypercent(cfg, &dirtypercent);
    (void)dbe_cfg_getmaxpagesemaphores(cfg, &maxpagesem);
    (void)dbe_cfg_getcleanpagesearchlimit(cfg, &cleanlimit);
    unsigned long nslot = static_cast<unsigned long>(cachesize) / bs;
    if (nslot > UINT_MAX) {
        nslot = UINT_MAX;
    }
    fi->fi_cache = dbe_cache_init(svf, static_cast<unsigned>(nslot), maxpagesem);
    (void)dbe_cache_setpreflush(fi->fi_cache, percent, samplesize, dirtypercent, cleanlimit);

    fi->fi_header = dbe_header_init(bs);
    if (fi->fi_newfile) {
        dbe_header_setnblocks(fi->fi_header, 4);
    }
    fi->fi_freelist = nullptr;
    fi->fi_chlist = nullptr;
    fi->fi_cplist = nullptr;
    fi->fi_savedheader = nullptr;
    fi->fi_cprec = nullptr;
    fi->fi_num = 0;
    return fi;
}

void dbe_finfo_initlists(dbe_finfo_t* fi, dbe_cfg_t* cfg, bool recovery)
{
    long extendincr, maxseqalloc;
    (void)dbe_cfg_getextendincrement(cfg, &extendincr);
    (void)dbe_cfg_getmaxseqalloc(cfg, &maxseqalloc);
    if (fi->fi_freelist != nullptr) {
        dbe_freelist_done(fi->fi_freelist);
        fi->fi_freelist = nullptr;
    }
    dbe_header_t* hdr = fi->fi_header;
    unsigned long real = su_svf_getsize(fi->fi_svf);
    unsigned long recorded = dbe_header_getnblocks(hdr);
    if (real < recorded || recorded < 4) {
        char text[128];
        std::snprintf(text, sizeof text, "header file size %lu blocks, file holds %lu", recorded, real);
        dbe_db_printfileerror(SS_SRC_FILE, __LINE__, 0, text);
    }
    ss_uint4_t cpnum = dbe_header_getcpnum(hdr);
    dbe_daddr_t nblocks = static_cast<dbe_daddr_t>(recovery ? real : recorded);
    fi->fi_freelist = dbe_freelist_init(fi->fi_svf, fi->fi_cache, dbe_header_getfreelistaddr(hdr),
                                        nblocks, extendincr, maxseqalloc, cpnum);
    if (fi->fi_chlist != nullptr) {
        dbe_chlist_done(fi->fi_chlist);
    }
    fi->fi_chlist = dbe_chlist_init(fi->fi_svf, fi->fi_cache, fi->fi_freelist, cpnum,
                                    dbe_header_getchlistaddr(hdr));
    dbe_freelist_setchlist(fi->fi_freelist, fi->fi_chlist);
    if (fi->fi_cplist != nullptr) {
        dbe_cplist_done(fi->fi_cplist);
    }
    fi->fi_cplist = dbe_cplist_load(fi->fi_svf, fi->fi_cache, fi->fi_freelist, fi->fi_chlist,
                                    dbe_header_getcplistaddr(hdr));
    if (recovery) {
        // Blocks allocated after the restored checkpoint hold nothing it
        // needs.  They are free before the checkpoint list is saved: a
        // database that crashed on a full disk has no other room for it.
        for (unsigned long a = real; a-- > recorded;) {
            int rc = dbe_freelist_free(fi->fi_freelist, static_cast<dbe_daddr_t>(a));
            ss_rc_assert(rc == 0, rc);
        }
        dbe_daddr_t cpaddr;
        int rc = dbe_cplist_save(fi->fi_cplist, cpnum, &cpaddr);
        if (rc != 0) {
            finfo_fileerror(__LINE__, rc);
        }
        dbe_header_setcplistaddr(hdr, cpaddr);
    }
}

void dbe_finfo_setopen(dbe_finfo_t* fi)
{
    if (fi->fi_savedheader != nullptr) {
        dbe_header_done(fi->fi_savedheader);
        fi->fi_savedheader = nullptr;
    }
    dbe_header_setstate(fi->fi_header, 2);
}

void dbe_finfo_saveclose(dbe_finfo_t* fi)
{
    dbe_header_t* hdr = fi->fi_header;
    ss_uint4_t cpnum = dbe_header_getcpnum(hdr);
    int rc;
    if (fi->fi_savedheader != nullptr) {
        dbe_daddr_t old = dbe_header_getcplistaddr(fi->fi_savedheader);
        if (old != DBE_DADDR_NULL) {
            rc = dbe_cplist_freechain(fi->fi_cplist, cpnum, old);
            if (rc != 0) {
                finfo_fileerror(__LINE__, rc);
            }
        }
        dbe_header_done(fi->fi_savedheader);
        fi->fi_savedheader = nullptr;
    }
    rc = dbe_chlist_flush(fi->fi_chlist);
    if (rc != 0) {
        finfo_fileerror(__LINE__, rc);
    }
    dbe_daddr_t flfirst, clfirst, nblocks;
    rc = dbe_freelist_save(fi->fi_freelist, cpnum, &flfirst, &nblocks);
    if (rc != 0) {
        finfo_fileerror(__LINE__, rc);
    }
    rc = dbe_chlist_save(fi->fi_chlist, cpnum, &clfirst);
    if (rc != 0) {
        finfo_fileerror(__LINE__, rc);
    }
    dbe_header_setfreelistaddr(hdr, flfirst);
    dbe_header_setnblocks(hdr, nblocks);
    dbe_header_setchlistaddr(hdr, clfirst);
    dbe_header_setstate(hdr, 1);
}

void dbe_finfo_writeheader0(dbe_finfo_t* fi)
{
    dbe_header_incwritecount(fi->fi_header);
    if (dbe_header_write(fi->fi_header, fi->fi_cache, 0) != 1) {
        finfo_fileerror(__LINE__, SU_ERR_FILE_WRITE_FAILURE);
    }
}

void dbe_finfo_writeheader1(dbe_finfo_t* fi)
{
    if (dbe_header_write(fi->fi_header, fi->fi_cache, 1) != 1) {
        finfo_fileerror(__LINE__, SU_ERR_FILE_WRITE_FAILURE);
    }
}

void dbe_finfo_done(dbe_finfo_t* fi)
{
    if (fi->fi_freelist != nullptr) {
        dbe_freelist_done(fi->fi_freelist);
    }
    dbe_header_done(fi->fi_header);
    if (fi->fi_savedheader != nullptr) {
        dbe_header_done(fi->fi_savedheader);
    }
    if (fi->fi_cplist != nullptr) {
        dbe_cplist_done(fi->fi_cplist);
    }
    if (fi->fi_chlist != nullptr) {
        dbe_chlist_done(fi->fi_chlist);
    }
    if (fi->fi_cprec != nullptr) {
        dbe_cprec_done(fi->fi_cprec);
    }
    dbe_cache_done(fi->fi_cache);
    su_svf_done(fi->fi_svf);
    delete fi;
}

// ------------------------------------------------------------------ file set

dbe_file_t* dbe_file_init(dbe_cfg_t* cfg)
{
    return dbe_file_init2(cfg, false);
}

dbe_file_t* dbe_file_init2(dbe_cfg_t* cfg, bool creating)
{
    dbe_file_t* file = new dbe_file_t;
    file->f_indexfile = dbe_finfo_init2(cfg, creating);
    file->f_blobfiles = nullptr;
    file->f_log = nullptr;
    return file;
}

void dbe_file_initlists(dbe_file_t* file, dbe_cfg_t* cfg, bool recovery)
{
    dbe_finfo_initlists(file->f_indexfile, cfg, recovery);
}

namespace {

// A header copy that names a file size below the 4 reserved blocks or
// above the file, or a tree, list or image block outside the file, is
// damaged like a torn one: it cannot have been written so.  Such a copy
// never serves the open, so that the other one can.
bool addrs_inside(dbe_header_t* hdr, unsigned long nblocks)
{
    unsigned long recorded = dbe_header_getnblocks(hdr);
    if (recorded < 4 || recorded > nblocks) {
        return false;
    }
    dbe_daddr_t (*const words[])(dbe_header_t*) = {
        dbe_header_gettamselroot,    dbe_header_getstorageroot, dbe_header_getfreelistaddr,
        dbe_header_getchlistaddr,    dbe_header_getcplistaddr,  dbe_header_gettrxlistaddr,
        dbe_header_getstmttrxlistaddr, dbe_header_getseqlistaddr, dbe_header_getmmiaddr,
        dbe_header_getreptrxlistaddr,
    };
    for (auto get : words) {
        dbe_daddr_t a = get(hdr);
        if (a != 0 && a != DBE_DADDR_NULL && (static_cast<unsigned long>(a) < 4 ||
                                              static_cast<unsigned long>(a) >= nblocks)) {
            return false;
        }
    }
    return true;
}

// A file cut short: shorter than the size a whole header copy records (or
// than the blocks of the header copies themselves).  Its own message, with
// both sizes, in place of the corrupted-headers one: the bytes that are
// there may be sound, the file's end is lost.
[[noreturn]] void cutshort(dbe_finfo_t* fi, unsigned long nblocks, unsigned long recorded)
{
    const char* name = su_svf_partname(fi->fi_svf, 0);
    unsigned long long have = static_cast<unsigned long long>(nblocks) * fi->fi_blocksize;
    if (nblocks > 0) {
        have = SsFSize(name);
    }
    char text[400];
    if (recorded != 0) {
        std::snprintf(text, sizeof text,
                      "file %.200s is shorter than its header records: %llu bytes, the header records %lu "
                      "blocks of %u bytes (%llu bytes)",
                      name, have, recorded, fi->fi_blocksize,
                      static_cast<unsigned long long>(recorded) * fi->fi_blocksize);
    } else {
        std::snprintf(text, sizeof text,
                      "file %.200s is shorter than its header records: %llu bytes, the header copies take "
                      "%u blocks of %u bytes (%llu bytes)",
                      name, have, 4u, fi->fi_blocksize, 4ull * fi->fi_blocksize);
    }
    dbe_db_printfileerror(SS_SRC_FILE, __LINE__, 0, text);
}

}  // namespace

int dbe_file_checkheaders(dbe_file_t* file)
{
    dbe_finfo_t* fi = file->f_indexfile;
    dbe_header_t* hdr = fi->fi_header;
    bool bsmismatch = false;
    unsigned long nblocks = su_svf_getsize(fi->fi_svf);
    if (nblocks < 4) {
        // Not even the reserved blocks: the size copy 0 records, when its
        // block is whole and valid, tells how much was lost.
        unsigned long recorded = 0;
        if (nblocks >= 1 && dbe_header_read(hdr, fi->fi_cache, 0) && dbe_header_getnblocks(hdr) > nblocks) {
            recorded = dbe_header_getnblocks(hdr);
        }
        cutshort(fi, nblocks, recorded);
    }

    bool good0 = dbe_header_read(hdr, fi->fi_cache, 0) && addrs_inside(hdr, nblocks);
    if (dbe_header_getblocksize(hdr) != fi->fi_blocksize) {
        bsmismatch = true;
    }
    ss_uint4_t w0 = good0 ? dbe_header_getwritecount(hdr) : 0;

    // Copy 1 goes into a temporary header when copy 0 is kept.
    dbe_header_t* h1 = good0 ? dbe_header_init(fi->fi_blocksize) : hdr;
    bool good1 = dbe_header_read(h1, fi->fi_cache, 1) && addrs_inside(h1, nblocks);
    ss_uint4_t w1 = good1 ? dbe_header_getwritecount(h1) : 0;
    if (h1 != hdr) {
        dbe_header_done(h1);
    }

    bool usecopy1 = false;
    int rc;
    if (good0 && !good1) {
        rc = DBE_WARN_HEADERSINCONSISTENT;
    } else if (good0 && good1 && w0 == w1) {
        rc = dbe_header_getstate(hdr) == 1 ? 0 : DBE_WARN_DATABASECRASHED;
    } else if (good0 && good1 && dbe_cpnum_cmp(w0, w1) < 0) {
        rc = DBE_WARN_HEADERSINCONSISTENT;
    } else if (good1) {
        // Copy 0 is newer than copy 1 or damaged: an interrupted header
        // write; the database continues from copy 1.
        usecopy1 = true;
        rc = DBE_WARN_HEADERSINCONSISTENT;
    } else {
        rc = bsmismatch ? DBE_ERR_WRONGBLOCKSIZE : DBE_ERR_HEADERSCORRUPT;
        if (!bsmismatch) {
            // Both copies refused: when a whole copy records more blocks
            // than the file has, the file was cut.
            unsigned long recorded = 0;
            for (int n = 0; n < 2; n++) {
                if (dbe_header_read(hdr, fi->fi_cache, n) && dbe_header_getnblocks(hdr) > nblocks) {
                    recorded = std::max(recorded, static_cast<unsigned long>(dbe_header_getnblocks(hdr)));
                }
            }
            if (recorded != 0) {
                cutshort(fi, nblocks, recorded);
            }
        }
    }
    if (usecopy1) {
        bool ok = dbe_header_read(hdr, fi->fi_cache, 1) && addrs_inside(hdr, nblocks);
        if (!ok || dbe_header_getwritecount(hdr) != w1) {
            rc = bsmismatch ? DBE_ERR_WRONGBLOCKSIZE : DBE_ERR_HEADERSCORRUPT;
        }
    }
    return rc;
}

void dbe_file_writeheaders(dbe_file_t* file)
{
    SsFGlobalFlush();
    dbe_finfo_writeheader0(file->f_indexfile);
    SsFGlobalFlush();
    dbe_finfo_writeheader1(file->f_indexfile);
    SsFGlobalFlush();
}

void dbe_file_flushclean(dbe_file_t* file)
{
    dbe_finfo_t* fi = file->f_indexfile;
    dbe_finfo_setopen(fi);
    dbe_file_writeheaders(file);
    dbe_finfo_saveclose(fi);
    dbe_cache_flushbegin(fi->fi_cache);
    while (dbe_cache_flushstep(fi->fi_cache, UINT_MAX) != 0) {
    }
    dbe_file_writeheaders(file);
}

void dbe_file_done(dbe_file_t* file)
{
    dbe_finfo_done(file->f_indexfile);
    // The log writer is closed by its owner before the file set in this
    // program (no log module opens one here yet).
    ss_assert(file->f_log == nullptr);
    delete file;
}

dbe_finfo_t* dbe_file_getfinfo(dbe_file_t* file, int n)
{
    if (file->f_blobfiles != nullptr) {
        return n >= 0 ? static_cast<dbe_finfo_t*>(su_pa_getdata(file->f_blobfiles, static_cast<unsigned>(n)))
                      : nullptr;
    }
    return n == 0 ? file->f_indexfile : nullptr;
}

// ---------------------------------------------------------------- I/O manager

dbe_iomgr_t* dbe_iomgr_init(dbe_file_t* file, dbe_cfg_t*)
{
    dbe_iomgr_t* iomgr = new dbe_iomgr_t;
    iomgr->iom_file = file;
    return iomgr;
}

void dbe_iomgr_done(dbe_iomgr_t* iomgr)
{
    delete iomgr;
}

static dbe_cache_t* iomgr_cache(dbe_iomgr_t* iomgr, int n)
{
    dbe_finfo_t* fi = dbe_file_getfinfo(iomgr->iom_file, n);
    ss_assert(fi != nullptr);
    return fi->fi_cache;
}

dbe_cache_slot_t* dbe_iomgr_reach(dbe_iomgr_t* iomgr, int n, dbe_daddr_t daddr, int mode,
                                  char** p_buf, int info)
{
    return dbe_cache_reach(iomgr_cache(iomgr, n), daddr, mode, p_buf, info);
}

void dbe_iomgr_release(dbe_iomgr_t* iomgr, int n, dbe_cache_slot_t* slot, int mode, int info)
{
    dbe_cache_release(iomgr_cache(iomgr, n), slot, mode, info);
}

void dbe_iomgr_prefetch(dbe_iomgr_t* iomgr, int n, dbe_daddr_t* addrs, int count)
{
    dbe_cache_t* cache = iomgr_cache(iomgr, n);
    std::sort(addrs, addrs + count);
    for (int i = 0; i < count; i++) {
        char* buf;
        dbe_cache_slot_t* slot = dbe_cache_reach(cache, addrs[i], DBE_CACHE_PREFETCH, &buf, 0);
        dbe_cache_release(cache, slot, DBE_CACHE_CLEAN, 0);
    }
}

void dbe_iomgr_prefetchwait(dbe_iomgr_t*, int) {}

long dbe_iomgr_getdevice(dbe_file_t* file, int n, dbe_daddr_t daddr)
{
    dbe_finfo_t* fi = dbe_file_getfinfo(file, n);
    if (fi == nullptr) {
        return -1;
    }
    return su_svf_partdevice(fi->fi_svf, daddr);
}
