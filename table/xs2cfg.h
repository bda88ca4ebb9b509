// xs2cfg: the [Sorter] settings reader (xs_cfg_t) and the sorter manager's
// record (xs_mgr_t, created by xs0mgr).
//
// Keys and defaults: MaxCacheUsePercent 25 (legal 10 to 50), MaxFilesTotal
// 100 (at most 46656), TmpDir_n "directory [size]" (separators blank, tab,
// comma; size with K or M, read in 64 bits and capped at 4294967295 bytes;
// no size means that cap), MaxMemPerSort 57344, MaxFilesPerSort 7,
// MaxBytesPerStep 8192, MaxRowsPerStep 30.  The per-sort keys are read
// again at every sort creation.
#pragma once

#include "services/ssc.h"
#include "services/su0inifi.h"
#include "services/su0list.h"
#include "table/xs2mem.h"
#include "table/xs2tfmgr.h"

struct xs_cfg_t {
    su_inifile_t* c_ini;       // one reference held
    int           c_maxtmpdir; // highest n of a TmpDir_n found so far
};

// Where the manager's pages come from: a page source with the database's
// block size, cache size and stamp.  The engine's database object fills it
// from its block cache; tests fill it over plain memory.
struct xs_pagesrc_t {
    void*             ps_ctx;
    xs_pagealloc_fn_t ps_alloc;
    xs_pagefree_fn_t  ps_free;
    xs_pagedata_fn_t  ps_data;
    ss_uint4_t        ps_blocksize;
    ss_uint4_t        ps_cachesize;
    ss_uint4_t        ps_stamp;
    // Called when the manager is freed (the cache's hook); may be NULL.
    void            (*ps_release)(void* ctx);
};

struct dbe_db_t;

struct xs_mgr_t {
    xs_mem_t*    mg_mem;
    xs_tfmgr_t*  mg_tfmgr;
    void*        mg_cache;      // the page source's context
    dbe_db_t*    mg_db;         // the engine database over whose cache it sorts, or NULL
    xs_pagesrc_t mg_src;
    xs_cfg_t*    mg_cfg;
    ss_uint4_t   mg_sortarraysize;
};

xs_cfg_t* xs_cfg_create(su_inifile_t* ini);
void xs_cfg_free(xs_cfg_t* cfg);
// Each: 1 when the key was found, else 0 with the default in *value.
int xs_cfg_maxcacheusepercent(xs_cfg_t* cfg, ss_uint4_t* value);
int xs_cfg_maxmempersort(xs_cfg_t* cfg, ss_uint4_t* value);
int xs_cfg_maxfilespersort(xs_cfg_t* cfg, ss_uint4_t* value);
int xs_cfg_maxfilestotal(xs_cfg_t* cfg, ss_uint4_t* value);
int xs_cfg_maxbytesperstep(xs_cfg_t* cfg, ss_uint4_t* value);
int xs_cfg_maxrowsperstep(xs_cfg_t* cfg, ss_uint4_t* value);
// 1 with a new path (SsMemFree it) and the size in bytes; 0 with NULL and 0
// when TmpDir_n is missing.
int xs_cfg_tmpdir(xs_cfg_t* cfg, int n, char** path, ss_uint4_t* size);
// Records the settings in a parameter list (su0param): MaxCacheUsePercent,
// MaxMemPerSort, MaxFilesPerSort and MaxFilesTotal as numbers, then
// TmpDir_1 up to the highest TmpDir_n read so far as texts.  The step
// limits are not recorded.
void xs_cfg_save(xs_cfg_t* cfg, su_list_t* params);
