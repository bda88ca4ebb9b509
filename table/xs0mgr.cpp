// xs0mgr: creation and freeing of the sorter manager (see xs0mgr.h).
#include "table/xs0mgr.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/dbe0db.h"
#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "services/su0error.h"
#include "table/xs1dbe.h"
#include "table/xs1sort.h"

// Builds the sorter's manager from the [Sorter] settings and a page source, and tears it down
// again. The folder checks come first when asked for, then the settings reader, the page memory
// sized as a share of the cache, and the temporary file manager that draws on that memory. The
// database form of xs_mgr_init wraps the block cache in a page source and hands it to the general
// form. The settings reader passes to the manager, which keeps it for xs_mgr_saveini until
// xs_mgr_done frees it.
void xs_mgr_checkdirs(su_inifile_t* ini)
{
    xs_cfg_t* cfg = xs_cfg_create(ini);
    char* path;
    ss_uint4_t size;
    for (int n = 1; xs_cfg_tmpdir(cfg, n, &path, &size); n++) {
        const std::string dir = path[0] != '\0' ? path : ".";
        struct stat st;
        int e = 0;
        if (stat(dir.c_str(), &st) != 0) {
            // Saved at once, since later calls may overwrite errno before the message is built.
            e = errno;
            if (e == ENOENT) {
                su_fatal_error("Sorter temporary directory: %s does not exist\n", path);
            }
        } else if (!S_ISDIR(st.st_mode)) {
            // stat succeeded on this path, so errno holds no reason and one is set by hand.
            e = ENOTDIR;
        } else {
            // The sorter makes its files here: one is made and removed
            // now, so that a folder it cannot write is found before any
            // statement needs it, not by the first large sort.
            std::string probe = dir + (dir.back() == '/' ? "" : "/") + "sxsprobeXXXXXX";
            // mkstemp replaces the X's in place, so it needs the writable buffer; unlink below
            // then finds the real file name in probe.
            int fd = mkstemp(probe.data());
            if (fd < 0) {
                e = errno;
            } else {
                ::close(fd);
                ::unlink(probe.c_str());
            }
        }
        if (e != 0) {
            su_fatal_error("Sorter temporary directory: %s cannot be used: %s (errno %d)\n", path,
                           std::strerror(e), e);
        }
        SsMemFree(path);
    }
    xs_cfg_free(cfg);
}

xs_mgr_t* xs_mgr_init(const xs_pagesrc_t* src, su_inifile_t* ini, ss_uint4_t sortarraysize, bool checkdirs)
{
    if (checkdirs) {
        xs_mgr_checkdirs(ini);
    }
    xs_cfg_t* cfg = xs_cfg_create(ini);
    char* path;
    ss_uint4_t size;
    // Asks just whether a first folder is set; the loop further down reads the path again. Without
    // a manager to own it, cfg is freed here.
    if (!xs_cfg_tmpdir(cfg, 1, &path, &size)) {
        xs_cfg_free(cfg);
        return nullptr;
    }
    SsMemFree(path);
    xs_registermsgs();
    // The engine's index build sorts through the manager's sorts.
    xs_sort_registerdbe();
    ss_uint4_t pct;
    (void)xs_cfg_maxcacheusepercent(cfg, &pct);
    if (pct < 10 || pct > 50) {
        su_fatal_error("Illegal value specified for parameter:\n[%s]\n%s=%u\n(legal range is %u - %u)\n",
                       "Sorter", "MaxCacheUsePercent", pct, 10u, 50u);
    }
    ss_assert(src->ps_blocksize > 0);
    ss_uint4_t blocksize = src->ps_blocksize;
    // Whole pages first, then the percentage: 8000000 bytes in blocks of 8192 are 976 pages, and
    // 30 percent of them gives 292.
    ss_uint4_t maxpages = (src->ps_cachesize / blocksize) * pct / 100;
    if (maxpages < 3) {
        maxpages = 3;
    }
    xs_mgr_t* mgr = static_cast<xs_mgr_t*>(SsMemAlloc(sizeof(xs_mgr_t)));
    // Copied by value, so the caller's page source may be a local variable, as it is in the
    // database form below.
    mgr->mg_src = *src;
    mgr->mg_cache = src->ps_ctx;
    mgr->mg_db = nullptr;
    mgr->mg_cfg = cfg;
    mgr->mg_mem = xs_mem_init(maxpages, blocksize, src->ps_ctx, src->ps_alloc, src->ps_free, src->ps_data);
    ss_uint4_t maxfiles;
    (void)xs_cfg_maxfilestotal(cfg, &maxfiles);
    mgr->mg_tfmgr = xs_tf_mgrinit(maxfiles, mgr->mg_mem, src->ps_stamp);
    for (int n = 1; xs_cfg_tmpdir(cfg, n, &path, &size); n++) {
        // The folder's size limit is handed over in whole blocks; a remainder is dropped.
        if (!xs_tf_adddir(mgr->mg_tfmgr, path, size / blocksize)) {
            su_fatal_error("Sorter temporary directory: %s does not exist\n", path);
        }
        SsMemFree(path);
    }
    mgr->mg_sortarraysize = sortarraysize;
    return mgr;
}

namespace {

// The slot is the page's handle, which cache_pagefree and cache_pagedata take back; the address of
// its bytes goes out through buf.
void* cache_pagealloc(void* cache, void** buf)
{
    char* b = nullptr;
    dbe_cache_slot_t* slot = dbe_db_sortreserveslot(static_cast<dbe_cache_t*>(cache), &b);
    *buf = b;
    return slot;
}

void cache_pagefree(void* cache, void* page)
{
    dbe_db_sortfreeslot(static_cast<dbe_cache_t*>(cache), static_cast<dbe_cache_slot_t*>(page));
}

void* cache_pagedata(void* page) { return dbe_db_sortslotbuf(static_cast<dbe_cache_slot_t*>(page)); }

}  // namespace

xs_mgr_t* xs_mgr_init(dbe_db_t* db, su_inifile_t* ini, ss_uint4_t sortarraysize, bool checkdirs)
{
    long cachesize = dbe_db_getcachesize(db);
    xs_pagesrc_t src = {};
    src.ps_ctx = dbe_db_getcache(db);
    src.ps_alloc = cache_pagealloc;
    src.ps_free = cache_pagefree;
    src.ps_data = cache_pagedata;
    src.ps_blocksize = dbe_db_getblocksize(db);
    // A negative size would turn into a huge unsigned one; as 0 it ends up at the minimum of 3
    // pages.
    src.ps_cachesize = cachesize > 0 ? static_cast<ss_uint4_t>(cachesize) : 0;
    src.ps_stamp = dbe_db_getstamp(db);
    src.ps_release = nullptr;
    xs_mgr_t* mgr = xs_mgr_init(&src, ini, sortarraysize, checkdirs);
    if (mgr != nullptr) {
        // Set after the general form has stored null; it makes xs_mgr_done give the sort memory
        // back to the database.
        mgr->mg_db = db;
    }
    return mgr;
}

void xs_mgr_saveini(xs_mgr_t* mgr, su_list_t* params)
{
    xs_cfg_save(mgr->mg_cfg, params);
}

void xs_mgr_done(xs_mgr_t* mgr)
{
    if (mgr == nullptr) {
        return;
    }
    // Reverse order of creation: the file manager was built on mg_mem, so it goes first, and the
    // cache is released after both are done with its pages.
    xs_tf_mgrdone(mgr->mg_tfmgr);
    xs_mem_done(mgr->mg_mem);
    xs_cfg_free(mgr->mg_cfg);
    if (mgr->mg_src.ps_release != nullptr) {
        mgr->mg_src.ps_release(mgr->mg_cache);
    }
    if (mgr->mg_db != nullptr) {
        dbe_db_releasesortmem(mgr->mg_db, static_cast<dbe_cache_t*>(mgr->mg_cache));
    }
    SsMemFree(mgr);
}
