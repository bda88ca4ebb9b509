// dbe6finf: the database file set.  A file info (dbe_finfo_t) is one logical
// file of fixed-size blocks, the index file, spread over the physical parts
// of the [IndexFile] file specifications as one split virtual file, with its
// block cache, in-memory header and persistent block lists; the file set
// (dbe_file_t) groups the index file, a slot for blob files (never configured
// here) and the log writer; the I/O manager (dbe_iomgr_t) routes the reach
// and release of a block of file n to that file's cache.
//
// Blocks 0 and 1 hold the two header copies, blocks 2 and 3 are reserved; a
// new file is created with 4 blocks.  Blocks 0 to 3 are locked for writing
// while the file is open (an open-file-description lock on the first part's
// permanent descriptor), which keeps a second process out.
//
// Header writes keep one complete copy at every moment: copy 0 of every file
// (write counter incremented, synced), then copy 1 with the same counter
// (synced).  A failed sync or write ends the program through the file error
// report before any header claims the data.  The clean close saves the lists
// into the header with state 2, flushes every block, and writes the headers
// again with state 1.
#pragma once

#include <string>

#include "engine/dbe8cach.h"
#include "engine/dbe8cfg.h"
#include "services/ssc.h"
#include "services/su0parr.h"
#include "services/su0svfil.h"

struct dbe_freelist_t;
struct dbe_chlist_t;
struct dbe_cplist_t;
struct dbe_header_t;
struct dbe_cprec_t;
struct dbe_log_t;

// Sorted set of distinct 32-bit integers: count, then the items ascending.
struct dbe_intset_t {
    unsigned  is_count;
    long*     is_items;
};

dbe_intset_t* dbe_intset_init();
// The set with value added (no change when present).
dbe_intset_t* dbe_intset_add(dbe_intset_t* set, long value);
// The position of value, or of its insertion point.
unsigned dbe_intset_find(dbe_intset_t* set, long value);
void dbe_intset_done(dbe_intset_t* set);

struct dbe_finfo_t {
    dbe_cache_t*    fi_cache;
    dbe_freelist_t* fi_freelist;   // nullptr until the lists are opened
    su_svf_t*       fi_svf;
    unsigned        fi_blocksize;
    bool            fi_newfile;    // the file had no blocks when opened
    dbe_chlist_t*   fi_chlist;
    dbe_cplist_t*   fi_cplist;
    dbe_header_t*   fi_header;
    dbe_header_t*   fi_savedheader;
    dbe_cprec_t*    fi_cprec;
    int             fi_num;        // 0 for the index file
    long            fi_nblobblocks; // blob blocks taken from this file's free list and not given back
};

struct dbe_file_t {
    dbe_finfo_t* f_indexfile;
    su_pa_t*     f_blobfiles;      // nullptr: blob files are never configured
    dbe_log_t*   f_log;            // nullptr until the database opens the log
};

struct dbe_iomgr_t {
    dbe_file_t* iom_file;
};

// True when the file of any [IndexFile] specification exists as a regular
// file of at least one byte (nothing is opened).
bool dbe_file_dbexists(dbe_cfg_t* cfg);
dbe_file_t* dbe_file_init(dbe_cfg_t* cfg);
// A creation's files: each part under its name with this suffix, until the
// whole new database is on disk and dbe_file_publish gives the parts their
// names.  So a creation cut short by a kill, a power loss or a full disk
// leaves no database under the configured names: the next run finds it
// missing and offers the creation again.
inline constexpr const char DBE_FILE_CREATINGSUFFIX[] = ".creating";
std::string dbe_file_creatingname(const char* name);
// dbe_file_init for a creation: the parts are opened under their creation
// names, which a creation that died left are removed first (refused with
// the lock message while another process holds them).
dbe_file_t* dbe_file_init2(dbe_cfg_t* cfg, bool creating);
// Renames a creation's parts to their names, the first part last, and syncs
// their folders; called with every block written and synced and the lock
// still held.  A failure is fatal, with the system's error text.
void dbe_file_publish(dbe_cfg_t* cfg);
void dbe_file_initlists(dbe_file_t* file, dbe_cfg_t* cfg, bool recovery);
// The open-time check of both header copies: 0, DBE_WARN_HEADERSINCONSISTENT,
// DBE_WARN_DATABASECRASHED, DBE_ERR_HEADERSCORRUPT or DBE_ERR_WRONGBLOCKSIZE.
[[nodiscard]] int dbe_file_checkheaders(dbe_file_t* file);
void dbe_file_writeheaders(dbe_file_t* file);
void dbe_file_flushclean(dbe_file_t* file);
void dbe_file_done(dbe_file_t* file);
dbe_finfo_t* dbe_file_getfinfo(dbe_file_t* file, int n);

dbe_finfo_t* dbe_finfo_init(dbe_cfg_t* cfg);
dbe_finfo_t* dbe_finfo_init2(dbe_cfg_t* cfg, bool creating);
void dbe_finfo_initlists(dbe_finfo_t* fi, dbe_cfg_t* cfg, bool recovery);
void dbe_finfo_setopen(dbe_finfo_t* fi);
void dbe_finfo_saveclose(dbe_finfo_t* fi);
void dbe_finfo_done(dbe_finfo_t* fi);
void dbe_finfo_writeheader0(dbe_finfo_t* fi);
void dbe_finfo_writeheader1(dbe_finfo_t* fi);

dbe_iomgr_t* dbe_iomgr_init(dbe_file_t* file, dbe_cfg_t* cfg);
void dbe_iomgr_done(dbe_iomgr_t* iomgr);
dbe_cache_slot_t* dbe_iomgr_reach(dbe_iomgr_t* iomgr, int n, dbe_daddr_t daddr, int mode,
                                  char** p_buf, int info);
void dbe_iomgr_release(dbe_iomgr_t* iomgr, int n, dbe_cache_slot_t* slot, int mode, int info);
// Sorts addrs ascending in place and reads the blocks into the cache in that
// order.
void dbe_iomgr_prefetch(dbe_iomgr_t* iomgr, int n, dbe_daddr_t* addrs, int count);
void dbe_iomgr_prefetchwait(dbe_iomgr_t* iomgr, int n);
// The device number of the part that holds the block, -1 when none.
long dbe_iomgr_getdevice(dbe_file_t* file, int n, dbe_daddr_t daddr);
