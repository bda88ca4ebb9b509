// su0vmem: the virtual-memory page cache: the page ring (most recently used
// at the front), the address hash, pinning, write-back and the file under
// it.  Every file access borrows a descriptor from the cache's virtual file
// and gives it back at once.
#include "services/su0vmem.h"

#include "services/ssdebug.h"
#include "services/ssfile.h"
#include "services/ssmem.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int VMEM_CHK = 8675;
constexpr int VMEM_TMPATTEMPTS = 10;
// The file is locked whole when a descriptor opens (0x01); 0x04 is kept
// from the file's historical flags and has no effect.  Pages go to the file
// and back by system call: a page is written whole, so a mapping would only
// fault it in from the file first.
constexpr int VMEM_OPENFLAGS = 0x01 | 0x04 | SS_BF_NOMAP;

void vmem_check(const su_vmem_t* vm)
{
    ss_assert(vm != nullptr && vm->vm_chk == VMEM_CHK);
}

void vmem_clearstats(su_vmem_t* vm)
{
    if (vm->vm_stat != nullptr) {
        std::memset(vm->vm_stat, 0, sizeof(*vm->vm_stat));
    }
}

// --- Ring -------------------------------------------------------------------------

void su_vmem_lruunlink(su_vmem_page_t* p)
{
    p->vp_prev->vp_next = p->vp_next;
    p->vp_next->vp_prev = p->vp_prev;
    p->vp_prev = p->vp_next = p;
}

// Links p at the front (most recently used), or at the back.
void su_vmem_lruinsert(su_vmem_t* vm, su_vmem_page_t* p, bool front)
{
    su_vmem_page_t* s = &vm->vm_ring;
    if (front) {
        p->vp_prev = s;
        p->vp_next = s->vp_next;
    } else {
        p->vp_next = s;
        p->vp_prev = s->vp_prev;
    }
    p->vp_prev->vp_next = p;
    p->vp_next->vp_prev = p;
}

void vmem_tofront(su_vmem_t* vm, su_vmem_page_t* p)
{
    su_vmem_lruunlink(p);
    su_vmem_lruinsert(vm, p, true);
}

// The least recently used unpinned page, or nullptr.
su_vmem_page_t* vmem_victim(su_vmem_t* vm)
{
    for (su_vmem_page_t* p = vm->vm_ring.vp_prev; p != &vm->vm_ring; p = p->vp_prev) {
        if (p->vp_pin == 0) {
            return p;
        }
    }
    return nullptr;
}

// --- Hash ---------------------------------------------------------------------------

long vmem_bucket(const su_vmem_t* vm, long addr)
{
    return (long)(((unsigned long)addr / vm->vm_pagesize) % (unsigned long)vm->vm_nbuckets);
}

void su_vmem_hashinit(su_vmem_t* vm, long nbuckets)
{
    vm->vm_nbuckets = nbuckets;
    vm->vm_buckets = nbuckets > 0
        ? static_cast<su_vmem_page_t**>(SsMemCalloc((std::size_t)nbuckets, sizeof(su_vmem_page_t*)))
        : nullptr;
}

void su_vmem_hashfree(su_vmem_t* vm)
{
    SsMemFree(vm->vm_buckets);
    vm->vm_buckets = nullptr;
    vm->vm_nbuckets = 0;
}

void su_vmem_hashadd(su_vmem_t* vm, su_vmem_page_t* p)
{
    ss_dassert(p->vp_addr >= 0 && vm->vm_nbuckets > 0);
    long b = vmem_bucket(vm, p->vp_addr);
    p->vp_hnext = vm->vm_buckets[b];
    vm->vm_buckets[b] = p;
}

void su_vmem_hashremove(su_vmem_t* vm, su_vmem_page_t* p)
{
    if (p->vp_addr < 0) {
        return;
    }
    su_vmem_page_t** link = &vm->vm_buckets[vmem_bucket(vm, p->vp_addr)];
    while (*link != nullptr && *link != p) {
        link = &(*link)->vp_hnext;
    }
    ss_dassert(*link == p);
    if (*link == p) {
        *link = p->vp_hnext;
    }
    p->vp_hnext = nullptr;
}

su_vmem_page_t* su_vmem_hashfind(const su_vmem_t* vm, long addr)
{
    if (vm->vm_nbuckets == 0) {
        return nullptr;
    }
    su_vmem_page_t* p = vm->vm_buckets[vmem_bucket(vm, addr)];
    while (p != nullptr && p->vp_addr != addr) {
        p = p->vp_hnext;
    }
    return p;
}

// Rebuilds the hash with nbuckets buckets over the pages that hold one.
void su_vmem_hashresize(su_vmem_t* vm, long nbuckets)
{
    su_vmem_hashfree(vm);
    su_vmem_hashinit(vm, nbuckets);
    for (su_vmem_page_t* p = vm->vm_ring.vp_next; p != &vm->vm_ring; p = p->vp_next) {
        if (p->vp_addr >= 0) {
            su_vmem_hashadd(vm, p);
        }
    }
}

// --- Pages and the file ----------------------------------------------------------------

su_vmem_page_t* vmem_newpage(su_vmem_t* vm, void* buf, bool pooled)
{
    su_vmem_page_t* p = static_cast<su_vmem_page_t*>(SsMemAlloc(sizeof(su_vmem_page_t)));
    p->vp_addr = -1;
    p->vp_buf = buf;
    p->vp_dirty = false;
    p->vp_pin = 0;
    p->vp_pooled = pooled;
    p->vp_hnext = nullptr;
    p->vp_prev = p->vp_next = p;
    su_vmem_lruinsert(vm, p, false);
    vm->vm_npages++;
    return p;
}

// Unlinks and frees every page; pool buffers go back to the pool.
void vmem_freepages(su_vmem_t* vm)
{
    while (vm->vm_ring.vp_next != &vm->vm_ring) {
        su_vmem_page_t* p = vm->vm_ring.vp_next;
        su_vmem_lruunlink(p);
        if (p->vp_pooled) {
            SsCacMemFree(vm->vm_pool, p->vp_buf);
        }
        SsMemFree(p);
    }
    vm->vm_npages = 0;
}

// The page no longer holds any address; its data is dropped unwritten.
void vmem_forget(su_vmem_t* vm, su_vmem_page_t* p)
{
    su_vmem_hashremove(vm, p);
    p->vp_addr = -1;
    p->vp_dirty = false;
    p->vp_pin = 0;
    // An empty page is the first to be reused.
    su_vmem_lruunlink(p);
    su_vmem_lruinsert(vm, p, false);
}

void vmem_forgetabove(su_vmem_t* vm, unsigned long n)
{
    su_vmem_page_t* p = vm->vm_ring.vp_next;
    for (int k = vm->vm_npages; k > 0; k--) {
        su_vmem_page_t* next = p->vp_next;
        if (p->vp_addr >= 0 && (unsigned long)p->vp_addr >= n) {
            vmem_forget(vm, p);
        }
        p = next;
    }
}

// One positioned write of the whole page at its address: true on success,
// which clears the dirty flag.
bool su_vmem_writepage(su_vmem_t* vm, su_vmem_page_t* p)
{
    ss_dassert(p->vp_addr >= 0);
    if (vm->vm_stat != nullptr) {
        vm->vm_stat->vs_writes++;
    }
    su_vfhandle_t* h;
    ss_bfile_t* bf = su_vfh_beginaccess(vm->vm_vfh, &h);
    if (bf == nullptr) {
        return false;
    }
    int ok = SsBWrite(bf, (unsigned long)p->vp_addr, p->vp_buf, vm->vm_pagesize);
    su_vfh_endaccess(vm->vm_vfh, h);
    if (!ok) {
        return false;
    }
    p->vp_dirty = false;
    return true;
}

// Gives page p the address addr: its old page is written back when dirty
// and, with read, the new one is read from the file (a short read at the end
// of the file leaves the rest of the buffer as it was).  On success the page
// is pinned, at the front of the ring and hashed.
bool su_vmem_loadpage(su_vmem_t* vm, su_vmem_page_t* p, long addr, bool read)
{
    if (vm->vm_stat != nullptr) {
        vm->vm_stat->vs_misses++;
    }
    if (p->vp_dirty && !su_vmem_writepage(vm, p)) {
        return false;
    }
    su_vmem_hashremove(vm, p);
    p->vp_addr = -1;
    if (read) {
        su_vfhandle_t* h;
        ss_bfile_t* bf = su_vfh_beginaccess(vm->vm_vfh, &h);
        if (bf == nullptr) {
            return false;
        }
        long got = SsBRead(bf, (unsigned long)addr, p->vp_buf, vm->vm_pagesize);
        su_vfh_endaccess(vm->vm_vfh, h);
        if (got < 0) {
            return false;
        }
    }
    p->vp_addr = addr;
    p->vp_pin++;
    vmem_tofront(vm, p);
    su_vmem_hashadd(vm, p);
    return true;
}

// Makes the virtual file for name and reads the file's size (creating the
// file when missing): false when no descriptor could be opened.
bool su_vmem_openfile(su_vmem_t* vm, const char* name)
{
    su_vfh_t* vfh = su_vfh_init(name, false, VMEM_OPENFLAGS, (long)vm->vm_pagesize);
    if (vfh == nullptr) {
        return false;
    }
    unsigned long size;
    if (!su_vfh_size(vfh, &size)) {
        su_vfh_done(vfh);
        return false;
    }
    vm->vm_vfh = vfh;
    vm->vm_name = SsMemStrdup(name);
    vm->vm_size = size;
    vm->vm_filesize = size;
    return true;
}

// Grows the file to n bytes when n lies beyond the recorded file size: 1,
// 0 when n is smaller (files are never shortened), -1 when the write failed.
// The file size is recorded as n unless the write failed.
int vmem_growfile(su_vmem_t* vm, unsigned long n)
{
    int rc = 1;
    if (n > vm->vm_filesize) {
        su_vfhandle_t* h;
        ss_bfile_t* bf = su_vfh_beginaccess(vm->vm_vfh, &h);
        if (bf == nullptr) {
            return -1;
        }
        int ok = SsBExtend(bf, n);
        su_vfh_endaccess(vm->vm_vfh, h);
        if (!ok) {
            return -1;
        }
    } else if (n < vm->vm_filesize) {
        rc = 0;
    }
    vm->vm_filesize = n;
    return rc;
}

}  // namespace

// --- Life ----------------------------------------------------------------------------

su_vmem_t* su_vmem_open(const char* name, int npages, void** buffers, std::size_t pagesize)
{
    ss_assert(npages >= 0 && pagesize > 0);
    su_vmem_t* vm = static_cast<su_vmem_t*>(SsMemAlloc(sizeof(su_vmem_t)));
    vm->vm_chk = VMEM_CHK;
    vm->vm_npages = 0;
    vm->vm_pagesize = pagesize;
    vm->vm_name = nullptr;
    vm->vm_vfh = nullptr;
    vm->vm_size = 0;
    vm->vm_filesize = 0;
    vm->vm_growstep = pagesize;
    vm->vm_ring.vp_prev = vm->vm_ring.vp_next = &vm->vm_ring;
    vm->vm_stat = nullptr;
    vm->vm_pool = nullptr;
    bool opened = false;
    if (name != nullptr) {
        opened = su_vmem_openfile(vm, name);
    } else {
        for (int k = 0; k < VMEM_TMPATTEMPTS && !opened; k++) {
            char* tmp = SsFTmpName("sv");
            if (tmp == nullptr) {
                continue;
            }
            opened = su_vmem_openfile(vm, tmp);
            if (!opened) {
                (void)SsFRemove(tmp);  // best effort: the name is not used again
            }
            SsMemFree(tmp);
        }
    }
    if (!opened) {
        vm->vm_chk = 0;
        SsMemFree(vm);
        return nullptr;
    }
    su_vmem_hashinit(vm, npages > 0 ? npages : 1);
    if (buffers == nullptr && npages > 0) {
        vm->vm_pool = SsCacMemInit(pagesize, npages);
    }
    for (int i = 0; i < npages; i++) {
        if (buffers != nullptr) {
            vmem_newpage(vm, buffers[i], false);
        } else {
            vmem_newpage(vm, SsCacMemAlloc(vm->vm_pool), true);
        }
    }
    return vm;
}

int su_vmem_close(su_vmem_t* vm, bool remove)
{
    vmem_check(vm);
    int rc = 1;
    if (!remove) {
        for (su_vmem_page_t* p = vm->vm_ring.vp_next; p != &vm->vm_ring; p = p->vp_next) {
            if (p->vp_dirty && p->vp_addr >= 0 && !su_vmem_writepage(vm, p)) {
                rc = 0;
            }
        }
    }
    su_vfh_done(vm->vm_vfh);
    if (remove) {
        // A run file that cannot be removed is left in TMPDIR; nothing reads
        // it again.
        (void)SsFRemove(vm->vm_name);
    }
    vmem_freepages(vm);
    if (vm->vm_pool != nullptr) {
        SsCacMemDone(vm->vm_pool);
    }
    su_vmem_hashfree(vm);
    SsMemFree(vm->vm_name);
    vm->vm_chk = 0;
    SsMemFree(vm);
    return rc;
}

int su_vmem_closekeep(su_vmem_t* vm)
{
    return su_vmem_close(vm, false);
}

int su_vmem_closeremove(su_vmem_t* vm)
{
    return su_vmem_close(vm, true);
}

// --- Pages ------------------------------------------------------------------------------

void* su_vmem_reach(su_vmem_t* vm, long address, std::size_t* pagesize)
{
    ss_dassert(vm != nullptr && vm->vm_chk == VMEM_CHK);
    ss_dassert(address >= 0 && (unsigned long)address % vm->vm_pagesize == 0);
    *pagesize = vm->vm_pagesize;
    if (vm->vm_stat != nullptr) {
        vm->vm_stat->vs_reaches++;
    }
    su_vmem_page_t* p = su_vmem_hashfind(vm, address);
    if (p != nullptr) {
        p->vp_pin++;
        vmem_tofront(vm, p);
        return p->vp_buf;
    }
    p = vmem_victim(vm);
    if (p == nullptr || !su_vmem_loadpage(vm, p, address, true)) {
        return nullptr;
    }
    return p->vp_buf;
}

void* su_vmem_newpage(su_vmem_t* vm, long* address, std::size_t* pagesize)
{
    ss_dassert(vm != nullptr && vm->vm_chk == VMEM_CHK);
    *pagesize = vm->vm_pagesize;
    if (vm->vm_stat != nullptr) {
        vm->vm_stat->vs_reaches++;
    }
    su_vmem_page_t* p = vmem_victim(vm);
    if (p == nullptr) {
        return nullptr;
    }
    long addr = (long)vm->vm_size;
    // The victim is emptied before the file grows, so a failure leaves the
    // sizes as they were.
    if (!su_vmem_loadpage(vm, p, addr, false)) {
        return nullptr;
    }
    unsigned long need = vm->vm_size + vm->vm_pagesize;
    if (need > vm->vm_filesize &&
        vmem_growfile(vm, std::max(need, vm->vm_filesize + vm->vm_growstep)) < 0) {
        vmem_forget(vm, p);
        return nullptr;
    }
    vm->vm_size += vm->vm_pagesize;
    *address = addr;
    return p->vp_buf;
}

void su_vmem_setgrowstep(su_vmem_t* vm, unsigned int npages)
{
    vmem_check(vm);
    vm->vm_growstep = (unsigned long)(npages > 0 ? npages : 1) * vm->vm_pagesize;
}

void su_vmem_release(su_vmem_t* vm, long address, bool dirty)
{
    ss_dassert(vm != nullptr && vm->vm_chk == VMEM_CHK);
    su_vmem_page_t* p = su_vmem_hashfind(vm, address);
    ss_assert(p != nullptr && p->vp_pin > 0);
    p->vp_pin--;
    if (dirty) {
        p->vp_dirty = true;
    }
}

// --- Sizes ---------------------------------------------------------------------------------

unsigned long su_vmem_getsize(su_vmem_t* vm)
{
    vmem_check(vm);
    return vm->vm_size;
}

std::size_t su_vmem_pagesize(su_vmem_t* vm)
{
    vmem_check(vm);
    return vm->vm_pagesize;
}

int su_vmem_setsize(su_vmem_t* vm, unsigned long n)
{
    vmem_check(vm);
    if (n < vm->vm_size) {
        vmem_forgetabove(vm, n);
    }
    vm->vm_size = n;
    int rc = vmem_growfile(vm, n);
    if (rc < 0) {
        // The growth failed; the size is recorded all the same.
        vm->vm_filesize = n;
        return 0;
    }
    return rc;
}

int su_vmem_dropabove(su_vmem_t* vm, unsigned long n)
{
    vmem_check(vm);
    if (n > vm->vm_size) {
        return 0;
    }
    vmem_forgetabove(vm, n);
    vm->vm_size = n;
    return 1;
}

void su_vmem_reset(su_vmem_t* vm)
{
    vmem_check(vm);
    vmem_forgetabove(vm, 0);
    vm->vm_size = 0;
    vm->vm_filesize = 0;
    vmem_clearstats(vm);
    su_vfh_closeall(vm->vm_vfh);
    // The file layer creates a removed temporary file again exclusively (and
    // never through a symbolic link) at its next open.  A failed removal
    // leaves the old bytes in place behind the new sizes of 0.
    (void)SsFRemove(vm->vm_name);
}

void su_vmem_flush(su_vmem_t* vm)
{
    vmem_check(vm);
    for (su_vmem_page_t* p = vm->vm_ring.vp_next; p != &vm->vm_ring; p = p->vp_next) {
        if (p->vp_dirty && p->vp_addr >= 0) {
            bool written = su_vmem_writepage(vm, p);
            ss_assert(written);
        }
    }
    su_vfhandle_t* h;
    ss_bfile_t* bf = su_vfh_beginaccess(vm->vm_vfh, &h);
    ss_assert(bf != nullptr);
    int ok = SsBFlush(bf);
    su_vfh_endaccess(vm->vm_vfh, h);
    ss_assert(ok);
}

// --- Buffers -----------------------------------------------------------------------------------

int su_vmem_dropbuffers(su_vmem_t* vm)
{
    vmem_check(vm);
    int rc = 1;
    for (su_vmem_page_t* p = vm->vm_ring.vp_next; p != &vm->vm_ring; p = p->vp_next) {
        if (p->vp_dirty && p->vp_addr >= 0 && !su_vmem_writepage(vm, p)) {
            rc = 0;
        }
    }
    vmem_freepages(vm);
    if (vm->vm_pool != nullptr) {
        SsCacMemDone(vm->vm_pool);
        vm->vm_pool = nullptr;
    }
    // No page is hashed any more; the next addbuffers rebuilds the hash.
    su_vmem_hashfree(vm);
    return rc;
}

void su_vmem_addbuffers(su_vmem_t* vm, int n, void** buffers)
{
    vmem_check(vm);
    ss_assert(n >= 0 && (n == 0 || buffers != nullptr));
    for (int i = 0; i < n; i++) {
        vmem_newpage(vm, buffers[i], false);
    }
    long nb = vm->vm_nbuckets + n;
    su_vmem_hashresize(vm, nb > 0 ? nb : 1);
    vmem_clearstats(vm);
}

// --- Statistics ----------------------------------------------------------------------------------

void su_vmem_getstats(su_vmem_t* vm, su_vmem_stat_t* stat)
{
    vmem_check(vm);
    vm->vm_stat = stat;
    vmem_clearstats(vm);
    su_vmem_printstats(vm);
}

void su_vmem_printstats(su_vmem_t* vm)
{
    vmem_check(vm);
    su_vmem_stat_t* st = vm->vm_stat;
    if (st == nullptr) {
        return;
    }
    long minc = 0;
    long maxc = 0;
    long used = 0;
    long chained = 0;
    for (long b = 0; b < vm->vm_nbuckets; b++) {
        long len = 0;
        for (su_vmem_page_t* p = vm->vm_buckets[b]; p != nullptr; p = p->vp_hnext) {
            len++;
        }
        if (len == 0) {
            continue;
        }
        minc = used == 0 || len < minc ? len : minc;
        maxc = len > maxc ? len : maxc;
        used++;
        chained += len;
    }
    st->vs_minchain = minc;
    st->vs_maxchain = maxc;
    st->vs_avgchain = used > 0 ? (float)chained / (float)used : 0.0f;
    st->vs_zero1 = 0.0f;
    st->vs_usedbuckets = used;
    st->vs_nbuckets = vm->vm_nbuckets;
    st->vs_nchained = chained;
    st->vs_hitpct = st->vs_reaches > 0
        ? (float)(st->vs_reaches - st->vs_misses) * 100.0f / (float)st->vs_reaches
        : 0.0f;
    st->vs_zero2 = 0.0f;
}
