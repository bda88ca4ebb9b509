// su0vmem: the virtual-memory page cache (su_vmem_t): a fixed set of page
// buffers over one file, kept in a least-recently-used ring with a hash from
// file address to page.  Pages are pinned while in use, dirty pages are
// written back when their buffer is needed, and new pages are appended at
// the end of the file.  The file is named by the caller or is a new
// temporary file ("sv" prefix, in TMPDIR) created exclusively by the file
// layer; the buffers are the caller's or come from a buffer pool.  The
// external sorter keeps its run files in these caches.  Descriptors are
// borrowed per access from a virtual file (su0vfil), so a handle manager
// must exist while a cache is used.
#pragma once

#include <cstddef>

#include "services/sscacmem.h"
#include "services/su0vfil.h"

// Cache statistics, in this order; counted only while attached.
struct su_vmem_stat_t {
    long  vs_minchain;    // shortest hash chain
    long  vs_maxchain;    // longest hash chain
    float vs_avgchain;    // average length of the used chains
    float vs_zero1;       // kept 0
    long  vs_usedbuckets;
    long  vs_nbuckets;
    long  vs_nchained;    // pages in the hash
    long  vs_reaches;
    long  vs_misses;
    long  vs_writes;      // page writes
    float vs_hitpct;      // (reaches - misses) * 100 / reaches, 0 without reaches
    float vs_zero2;       // kept 0
};

// One page buffer.
struct su_vmem_page_t {
    long            vp_addr;    // file address, -1 when it holds no page
    void*           vp_buf;
    bool            vp_dirty;
    int             vp_pin;
    bool            vp_pooled;  // the buffer came from the cache's pool
    su_vmem_page_t* vp_prev;    // ring links (sentinel: the cache's ring)
    su_vmem_page_t* vp_next;
    su_vmem_page_t* vp_hnext;   // hash chain
};

struct su_vmem_t {
    int              vm_chk;       // 8675 while alive
    int              vm_npages;
    std::size_t      vm_pagesize;
    char*            vm_name;      // own copy
    su_vfh_t*        vm_vfh;
    unsigned long    vm_size;      // logical size in bytes
    unsigned long    vm_filesize;  // file size in bytes
    unsigned long    vm_growstep;  // bytes a new page grows the file by at least
    su_vmem_page_t   vm_ring;      // sentinel; next = most recently used
    long             vm_nbuckets;  // hash divisor is the page size
    su_vmem_page_t** vm_buckets;
    su_vmem_stat_t*  vm_stat;      // or nullptr
    SsCacMemT*       vm_pool;      // nullptr when the buffers are the caller's
};

// Opens a cache of npages pages of pagesize bytes over name (created when
// missing, its size kept) or, with name nullptr, over a new temporary file
// (up to 10 attempts).  buffers: an array of npages caller buffers, or
// nullptr for buffers from a new pool.  nullptr when no file could be
// opened.
su_vmem_t* su_vmem_open(const char* name, int npages, void** buffers, std::size_t pagesize);

// The buffer of the page at address (a multiple of the page size), pinned;
// *pagesize receives the page size.  nullptr when every buffer is pinned, or
// when writing back the buffer's old page or reading the new one failed.
void* su_vmem_reach(su_vmem_t* vm, long address, std::size_t* pagesize);
// The buffer of a new page appended at the end of the file, pinned; its
// address goes to *address.  The buffer keeps its old contents.  nullptr
// when every buffer is pinned, or the old page's write-back or the growth of
// the file failed (the sizes are then unchanged).
void* su_vmem_newpage(su_vmem_t* vm, long* address, std::size_t* pagesize);
// A new page that needs room grows the file by at least npages pages (one
// page unless set), so that a file written page by page grows in one write
// per npages pages.  Only for a file removed when done: the bytes beyond the
// logical size stay in the file (as a hole) until it is removed.
void su_vmem_setgrowstep(su_vmem_t* vm, unsigned int npages);
// Unpins the page at address, marking it dirty when asked.  The page must be
// cached and pinned.
void su_vmem_release(su_vmem_t* vm, long address, bool dirty);

unsigned long su_vmem_getsize(su_vmem_t* vm);
std::size_t su_vmem_pagesize(su_vmem_t* vm);
// Sets the logical size to n; below the old size the cached pages at or
// above n are forgotten unwritten.  When n differs from the file size the
// file is grown to n bytes (one zero byte at n - 1); files are never
// shortened, so a smaller n gives 0.  The file size is recorded as n.  1 or
// 0.
int su_vmem_setsize(su_vmem_t* vm, unsigned long n);
// 0 when n exceeds the logical size; else forgets the pages at or above n,
// sets the logical size to n and gives 1.
int su_vmem_dropabove(su_vmem_t* vm, unsigned long n);
// Forgets every page unwritten, sets both sizes to 0, clears the statistics,
// closes the file's descriptors and removes the file.  The next access
// creates it again (exclusively for a temporary file).
void su_vmem_reset(su_vmem_t* vm);
// Writes every dirty page and syncs the file; a failure is an assertion
// failure.
void su_vmem_flush(su_vmem_t* vm);
// Writes back the dirty pages and removes every page (pool buffers and the
// pool are freed, caller buffers go back to the caller); no pages remain.
// 1, or 0 when a write-back failed (that page's data is lost).
int su_vmem_dropbuffers(su_vmem_t* vm);
// Adds n pages with the caller's buffers at the cold end of the ring; the
// hash is rebuilt with n more buckets and the statistics are cleared.
void su_vmem_addbuffers(su_vmem_t* vm, int n, void** buffers);

// Closes the cache: without remove the dirty pages are written back first;
// with remove the file is deleted.  1, or 0 when a write-back failed.
int su_vmem_close(su_vmem_t* vm, bool remove);
int su_vmem_closekeep(su_vmem_t* vm);
int su_vmem_closeremove(su_vmem_t* vm);

// Attaches a statistics record (counters cleared, chain figures computed);
// from then on reaches, misses and writes are counted into it.
void su_vmem_getstats(su_vmem_t* vm, su_vmem_stat_t* stat);
// Recomputes the chain figures and the hit percentage of the attached
// record.
void su_vmem_printstats(su_vmem_t* vm);
