// xs2tfmgr: temporary files of the external sorter over the paged-file
// cache, their names, numbers and directory quotas (see xs2tfmgr.h).
#include "table/xs2tfmgr.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "services/ssdebug.h"
#include "services/ssfile.h"
#include "services/ssltoa.h"
#include "services/ssmem.h"
#include "services/su0bvec.h"
#include "types/rs0sysi.h"

namespace {

// Pages a run file grows by when it needs room (as a hole: no disk space is
// taken before the pages are written).
constexpr unsigned int TF_GROWPAGES = 16;

// The fence word is set last by xs_tf_mgrinit and cleared by xs_tf_mgrdone, so memory that does
// not hold a finished manager fails here before its fields are used.
void mgr_check(const xs_tfmgr_t* mgr)
{
    ss_assert(mgr != nullptr && mgr->tm_fence == SS_FENCE_WORD);
}

void dir_check(const xs_tfdir_t* dir)
{
    ss_assert(dir != nullptr && dir->d_fence == SS_FENCE_WORD);
}

// Marks number k as in use: bit k % 8 of byte k / 8, so number 10 is bit 2 of byte 1. The bound on
// k is the caller's to keep.
void setbit(xs_tfmgr_t* mgr, ss_uint4_t k)
{
    mgr->tm_bits[k / 8] = (ss_byte_t)(mgr->tm_bits[k / 8] | (1u << (k % 8)));
}

// An empty index 0 means the file is flushed. The handle kept here is what goes back to the
// sorter's memory; the buffer address that belongs to it goes to the paged file instead.
void* tf_page(xs_tf_t* tf)
{
    return su_pa_indexinuse(tf->tf_pages, 0) ? su_pa_getdata(tf->tf_pages, 0) : nullptr;
}

// The position as one byte offset, so that it can be compared with the logical end. With 4096-byte
// pages, page 2 and offset 10 give 8202.
unsigned long tf_abs(const xs_tf_t* tf)
{
    return (unsigned long)tf->tf_pospage * tf->tf_pagesize + tf->tf_posoff;
}

unsigned long tf_endabs(const xs_tf_t* tf)
{
    return (unsigned long)tf->tf_endpage * tf->tf_pagesize + tf->tf_endoff;
}

// The address released is computed from tf_pospage, so a caller has to unpin before it moves the
// position to another page. With no page pinned this does nothing.
void tf_unpin(xs_tf_t* tf, bool dirty)
{
    if (tf->tf_pinned != nullptr) {
        su_vmem_release(tf->tf_vmem, (long)((unsigned long)tf->tf_pospage * tf->tf_pagesize), dirty);
        tf->tf_pinned = nullptr;
    }
}

// A non-null copy also tells xs_tf_readmore that the last read crossed a page, so pointer and size
// are cleared together.
void tf_freetmp(xs_tf_t* tf)
{
    SsMemFree(tf->tf_tmpbuf);
    tf->tf_tmpbuf = nullptr;
    tf->tf_tmpsize = 0;
}

// Takes one page of the reservation as the file's buffer (mode unchanged).
bool tf_getbuffer(xs_tf_t* tf)
{
    // Only a flushed file may ask, since a file owns one buffer page at most. Callers set the new
    // mode after success, so a failure leaves the file flushed as it was.
    ss_assert(tf->tf_mode == 3 && tf_page(tf) == nullptr);
    void* buf;
    void* page = xs_mem_allocreserved(tf->tf_mem, &buf);
    if (page == nullptr) {
        return false;
    }
    su_vmem_addbuffers(tf->tf_vmem, 1, &buf);
    su_pa_insertat(tf->tf_pages, 0, page);
    return true;
}

// True when the n bytes from absolute offset a lie before the logical end.
bool tf_inside(const xs_tf_t* tf, unsigned long a, std::size_t n)
{
    // A range may end exactly at the logical end: with 100 bytes written, 10 bytes from offset 90
    // are inside and 11 are not. An empty range counts as outside, so xs_tf_readpos gives NULL for
    // n = 0.
    return n > 0 && a + n <= tf_endabs(tf);
}

// Copies n bytes from absolute offset a into dst page by page; nothing is
// pinned before or after.
bool tf_copy(xs_tf_t* tf, ss_byte_t* dst, unsigned long a, std::size_t n)
{
    // There is one page buffer per file, so a page still pinned would leave no buffer for the
    // pages reached below. For the same reason each page is released before the next one is
    // reached.
    ss_dassert(tf->tf_pinned == nullptr);
    while (n > 0) {
        unsigned long pg = a / tf->tf_pagesize;
        std::size_t off = (std::size_t)(a % tf->tf_pagesize);
        std::size_t len;
        ss_byte_t* p = static_cast<ss_byte_t*>(su_vmem_reach(tf->tf_vmem, (long)(pg * tf->tf_pagesize), &len));
        if (p == nullptr) {
            return false;
        }
        // The smaller of the rest of the page and the rest of the request. With 4096-byte pages,
        // 20 bytes from offset 4090 are copied as 6 and then 14 from the start of the next page.
        std::size_t k = tf->tf_pagesize - off < n ? tf->tf_pagesize - off : n;
        std::memcpy(dst, p + off, k);
        su_vmem_release(tf->tf_vmem, (long)(pg * tf->tf_pagesize), false);
        dst += k;
        a += k;
        n -= k;
    }
    return true;
}

// The name is free for an exclusive creation: a leftover regular file of
// the effective user is removed; anything else under the name keeps it.
bool tf_clearname(const char* name)
{
    struct stat st;
    // lstat looks at the name itself, so a symbolic link fails the regular-file test below instead
    // of being followed. A missing name is free; with any other error nothing is known about the
    // name, and it counts as taken.
    if (lstat(name, &st) != 0) {
        return errno == ENOENT;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        return false;
    }
    return SsFRemove(name) == 1;
}

xs_tf_t* tf_open(xs_tfmgr_t* mgr, xs_tfdir_t* dir, xs_mem_t* mem, ss_uint4_t num, std::size_t pagesize,
                 bool* taken);

}  // namespace

// ---- manager ------------------------------------------------------------------

xs_tfmgr_t* xs_tf_mgrinit(ss_uint4_t maxfiles, xs_mem_t* mem, ss_uint4_t stamp)
{
    if (maxfiles > XS_TF_MAXFILES) {
        maxfiles = XS_TF_MAXFILES;
    }
    xs_tfmgr_t* mgr = static_cast<xs_tfmgr_t*>(SsMemAlloc(sizeof(xs_tfmgr_t)));
    mgr->tm_pagesize = xs_mem_pagesize(mem);
    // One bit per number, rounded up to whole bytes, with one byte more so that the size is not
    // zero when maxfiles is 0. The cleared memory makes all numbers free at the start.
    mgr->tm_bits = static_cast<ss_byte_t*>(SsMemCalloc((maxfiles + 7) / 8 + 1, 1));
    mgr->tm_maxfiles = maxfiles;
    mgr->tm_dirs = su_pa_init();
    mgr->tm_ndirs = 0;
    mgr->tm_mem = mem;
    mgr->tm_stamp = stamp;
    mgr->tm_fence = SS_FENCE_WORD;
    return mgr;
}

// Open files point to the manager and to a directory record, and xs_tf_close uses both, so the
// files have to be closed before this call.
void xs_tf_mgrdone(xs_tfmgr_t* mgr)
{
    mgr_check(mgr);
    for (ss_uint4_t k = 0; k < mgr->tm_ndirs; k++) {
        xs_tf_freedir(xs_tf_getdir(mgr, k));
    }
    su_pa_done(mgr->tm_dirs);
    SsMemFree(mgr->tm_bits);
    mgr->tm_fence = 0;
    SsMemFree(mgr);
}

int xs_tf_adddir(xs_tfmgr_t* mgr, const char* path, ss_uint4_t maxpages)
{
    mgr_check(mgr);
    // An empty path skips the check. Names made from it have no directory part, so those files
    // land in the process's current directory.
    if (path[0] != '\0' && !SsFIsDir(path)) {
        return 0;
    }
    su_pa_insertat(mgr->tm_dirs, mgr->tm_ndirs, xs_tf_newdir(path, maxpages));
    mgr->tm_ndirs++;
    return 1;
}

// Takes a free number, marks it and opens that file in directory number % count: with 3
// directories, number 7 goes to directory 1. The bit stays set while the file is open, and
// xs_tf_close clears it.
xs_tf_t* xs_tf_create(xs_tfmgr_t* mgr)
{
    mgr_check(mgr);
    if (mgr->tm_ndirs == 0) {
        return nullptr;
    }
    // Numbers whose name is taken by something that is not ours stay set
    // while the search goes on, and are cleared after it.
    ss_uint4_t skipped[8];
    int nskipped = 0;
    xs_tf_t* tf = nullptr;
    for (;;) {
        long k = su_bitv_findfirst(mgr->tm_bits, (long)mgr->tm_maxfiles, 0);
        if (k < 0) {
            break;
        }
        ss_uint4_t num = (ss_uint4_t)k;
        // Set before the open, so that the search after a taken name finds another number and not
        // this one again.
        setbit(mgr, num);
        xs_tfdir_t* dir = xs_tf_getdir(mgr, num % mgr->tm_ndirs);
        bool taken;
        tf = tf_open(mgr, dir, mgr->tm_mem, num, mgr->tm_pagesize, &taken);
        if (tf != nullptr) {
            break;
        }
        // Only a taken name lets the search go on. Another failure, or a ninth taken name when the
        // array already holds eight, gives the number back and ends with NULL.
        if (!taken || nskipped == (int)(sizeof(skipped) / sizeof(skipped[0]))) {
            xs_tf_clearbit(mgr, num);
            break;
        }
        skipped[nskipped++] = num;
    }
    for (int i = 0; i < nskipped; i++) {
        xs_tf_clearbit(mgr, skipped[i]);
    }
    return tf;
}

void xs_tf_clearbit(xs_tfmgr_t* mgr, ss_uint4_t num)
{
    mgr_check(mgr);
    ss_assert(num < mgr->tm_maxfiles);
    mgr->tm_bits[num / 8] = (ss_byte_t)(mgr->tm_bits[num / 8] & ~(1u << (num % 8)));
}

ss_uint4_t xs_tf_namestamp(xs_tfmgr_t* mgr)
{
    mgr_check(mgr);
    return mgr->tm_stamp;
}

// For path /tmp, stamp 36 and number 37 the result is /tmp/sxs00010.011: both numbers are in base
// 36 and padded with zeros to a fixed width, which the size computed below relies on.
char* xs_tf_makename(const char* path, ss_uint4_t num, ss_uint4_t stamp)
{
    std::size_t plen = std::strlen(path);
    bool slash = plen > 0 && path[plen - 1] != '/';
    std::size_t n = plen + (slash ? 1 : 0) + 3 + 5 + 1 + 3 + 1;
    char* name = static_cast<char*>(SsMemAlloc(n));
    std::memcpy(name, path, plen);
    char* p = name + plen;
    if (slash) {
        *p++ = '/';
    }
    std::memcpy(p, "sxs", 3);
    p += 3;
    // The lowest digits only: the stamp and number are reduced first so
    // that SsLtoa writes exactly that many digits.
    SsLtoa((long)(stamp % 60466176u), p, 36, 5, '0', 0);
    p += 5;
    *p++ = '.';
    // 46656 is 36 to the third power, so the remainder fits three digits. Numbers from the manager
    // are below that and pass unchanged, which keeps the names of its live files apart.
    SsLtoa((long)(num % 46656u), p, 36, 3, '0', 0);
    p += 3;
    *p = '\0';
    return name;
}

// ---- directory records ---------------------------------------------------------

xs_tfdir_t* xs_tf_newdir(const char* path, ss_uint4_t maxpages)
{
    xs_tfdir_t* dir = static_cast<xs_tfdir_t*>(SsMemAlloc(sizeof(xs_tfdir_t)));
    dir->d_path = SsMemStrdup(path);
    dir->d_maxpages = maxpages;
    dir->d_used = 0;
    dir->d_reserved = 0;
    dir->d_fence = SS_FENCE_WORD;
    return dir;
}

void xs_tf_freedir(xs_tfdir_t* dir)
{
    dir_check(dir);
    SsMemFree(dir->d_path);
    dir->d_fence = 0;
    SsMemFree(dir);
}

const char* xs_tf_dirpath(xs_tfdir_t* dir)
{
    dir_check(dir);
    return dir->d_path;
}

// The result is unsigned, so it is right only while used plus reserved stays within the maximum.
// xs_tf_diruse and xs_tf_dirreserve keep that rule by testing before they add.
ss_uint4_t xs_tf_dirfree(xs_tfdir_t* dir)
{
    dir_check(dir);
    return dir->d_maxpages - dir->d_used - dir->d_reserved;
}

// Pages from the reservation move from reserved to used and leave the free count as it is; other
// pages come out of the free count. With a maximum of 100, 60 used and 30 reserved, an unreserved
// request for 10 succeeds and one for 11 returns 0 with nothing changed.
int xs_tf_diruse(xs_tfdir_t* dir, ss_uint4_t n, bool fromreserved)
{
    dir_check(dir);
    if (fromreserved) {
        if (dir->d_reserved < n) {
            return 0;
        }
        dir->d_reserved -= n;
    } else if (xs_tf_dirfree(dir) < n) {
        return 0;
    }
    dir->d_used += n;
    return 1;
}

void xs_tf_dirrelease(xs_tfdir_t* dir, ss_uint4_t n)
{
    dir_check(dir);
    ss_assert(dir->d_used >= n);
    dir->d_used -= n;
}

int xs_tf_dirreserve(xs_tfdir_t* dir, ss_uint4_t n)
{
    if (xs_tf_dirfree(dir) < n) {
        return 0;
    }
    dir->d_reserved += n;
    return 1;
}

// ---- files ---------------------------------------------------------------------

namespace {

// xs_tf_open; *taken tells that the name belongs to something else, so that
// the caller skips the number.
xs_tf_t* tf_open(xs_tfmgr_t* mgr, xs_tfdir_t* dir, xs_mem_t* mem, ss_uint4_t num, std::size_t pagesize,
                 bool* taken)
{
    *taken = false;
    char* name = xs_tf_makename(xs_tf_dirpath(dir), num, mgr->tm_stamp);
    if (!tf_clearname(name)) {
        *taken = true;
        SsMemFree(name);
        return nullptr;
    }
    if (!SsFCreateTmp(name)) {
        // Something appeared under the name since the look.
        *taken = SsFErrno() == EEXIST;
        SsMemFree(name);
        return nullptr;
    }
    void* buf;
    void* page = xs_mem_allocreserved(mem, &buf);
    su_vmem_t* vm = page != nullptr ? su_vmem_open(name, 1, &buf, pagesize) : nullptr;
    if (vm != nullptr) {
        // A run file is written page by page and removed when done: it grows
        // in steps (a hole the page writes fill), not by a write per page.
        su_vmem_setgrowstep(vm, TF_GROWPAGES);
    }
    if (vm == nullptr) {
        if (page != nullptr) {
            // The same pair of calls as in xs_tf_close and xs_tf_flush, the counterpart of
            // xs_mem_allocreserved. It is needed only when the page was had but the open failed.
            xs_mem_hold(mem, 1);
            xs_mem_freepage(mem, page);
        }
        (void)SsFRemove(name);
        SsMemFree(name);
        return nullptr;
    }
    xs_tf_t* tf = static_cast<xs_tf_t*>(SsMemAlloc(sizeof(xs_tf_t)));
    tf->tf_vmem = vm;
    tf->tf_num = num;
    tf->tf_name = name;
    tf->tf_mgr = mgr;
    tf->tf_mem = mem;
    tf->tf_dir = dir;
    tf->tf_mode = 1;
    tf->tf_pages = su_pa_init();
    su_pa_insertat(tf->tf_pages, 0, page);
    tf->tf_pagesize = pagesize;
    tf->tf_pospage = 0;
    tf->tf_posoff = 0;
    tf->tf_pinned = nullptr;
    tf->tf_endpage = 0;
    tf->tf_endoff = 0;
    tf->tf_tmpbuf = nullptr;
    tf->tf_tmpsize = 0;
    tf->tf_dirpages = 0;
    tf->tf_ioerr = false;
    // A new file is handed out flushed, so an idle file holds no buffer page. The mode was set to
    // 1 above because xs_tf_flush returns at once in mode 3 and would keep the page.
    xs_tf_flush(tf);
    return tf;
}

}  // namespace

xs_tf_t* xs_tf_open(xs_tfmgr_t* mgr, xs_tfdir_t* dir, xs_mem_t* mem, ss_uint4_t num, std::size_t pagesize)
{
    bool taken;
    return tf_open(mgr, dir, mem, num, pagesize, &taken);
}

void xs_tf_close(xs_tf_t* tf)
{
    tf_unpin(tf, false);
    xs_tf_clearbit(tf->tf_mgr, tf->tf_num);
    (void)su_vmem_closeremove(tf->tf_vmem);
    xs_tf_releasespace(tf);
    SsMemFree(tf->tf_name);
    // The buffer belongs to the paged file until that is closed, so the page is given back only
    // now. A flushed file has none to give.
    void* page = tf_page(tf);
    if (page != nullptr) {
        xs_mem_hold(tf->tf_mem, 1);
        xs_mem_freepage(tf->tf_mem, page);
    }
    su_pa_done(tf->tf_pages);
    tf_freetmp(tf);
    SsMemFree(tf);
}

// The logical end moves only after the last byte is copied. A write that fails midway leaves the
// end where it was, though the position may have moved and pages may have been added.
int xs_tf_write(xs_tf_t* tf, const void* bytes, std::size_t n, su_err_t** errh)
{
    ss_dassert(tf->tf_mode == 1);
    const ss_byte_t* src = static_cast<const ss_byte_t*>(bytes);
    if (tf->tf_ioerr) {
        rs_error_create(errh, XS_ERR_SORTFAILED);
        return 0;
    }
    while (n > 0) {
        if (tf->tf_pinned == nullptr) {
            long addr = (long)((unsigned long)tf->tf_pospage * tf->tf_pagesize);
            std::size_t len;
            // A page the file already has is reached again, such as the partly filled last page
            // when writing resumes after a flush. Only a page beyond the file's size is added and
            // charged to the directory.
            if ((unsigned long)tf->tf_pospage < su_vmem_getsize(tf->tf_vmem) / tf->tf_pagesize) {
                tf->tf_pinned = static_cast<ss_byte_t*>(su_vmem_reach(tf->tf_vmem, addr, &len));
                if (tf->tf_pinned == nullptr) {
                    rs_error_create(errh, XS_ERR_SORTFAILED);
                    return 0;
                }
            } else {
                if (!xs_tf_diruse(tf->tf_dir, 1, false)) {
                    rs_error_create(errh, XS_OUTOFCFGDISKSPACE);
                    return 0;
                }
                long got;
                tf->tf_pinned = static_cast<ss_byte_t*>(su_vmem_newpage(tf->tf_vmem, &got, &len));
                if (tf->tf_pinned == nullptr) {
                    // The page was not added: its directory space goes back.
                    xs_tf_dirrelease(tf->tf_dir, 1);
                    rs_error_create(errh, XS_OUTOFPHYSDISKSPACE);
                    return 0;
                }
                // Pages are added strictly in order. If the new page lay anywhere but at the
                // position, later reads would look for these bytes in the wrong place.
                ss_assert(got == addr);
                tf->tf_dirpages++;
            }
        }
        std::size_t room = tf->tf_pagesize - tf->tf_posoff;
        std::size_t k = n < room ? n : room;
        std::memcpy(tf->tf_pinned + tf->tf_posoff, src, k);
        src += k;
        n -= k;
        tf->tf_posoff += k;
        // A full page is released at once, and the next one is pinned only when more bytes come.
        // The offset thus stays below the page size, and a write that ends on a page edge adds no
        // empty page.
        if (tf->tf_posoff == tf->tf_pagesize) {
            tf_unpin(tf, true);
            tf->tf_posoff = 0;
            tf->tf_pospage++;
        }
    }
    tf->tf_endpage = tf->tf_pospage;
    tf->tf_endoff = tf->tf_posoff;
    return 1;
}

const ss_byte_t* xs_tf_readpos(xs_tf_t* tf, std::size_t n)
{
    unsigned long a = tf_abs(tf);
    if (tf->tf_ioerr || !tf_inside(tf, a, n)) {
        return nullptr;
    }
    tf_freetmp(tf);
    // Within one page the caller gets a pointer into the buffer, and the page stays pinned for the
    // next read. With 4096-byte pages, 10 bytes at offset 4086 still fit, while 11 need the copy
    // below.
    if (tf->tf_posoff + n <= tf->tf_pagesize) {
        if (tf->tf_pinned == nullptr) {
            std::size_t len;
            tf->tf_pinned = static_cast<ss_byte_t*>(
                su_vmem_reach(tf->tf_vmem, (long)((unsigned long)tf->tf_pospage * tf->tf_pagesize), &len));
            if (tf->tf_pinned == nullptr) {
                return nullptr;
            }
        }
        return tf->tf_pinned + tf->tf_posoff;
    }
    tf_unpin(tf, false);
    tf->tf_tmpbuf = static_cast<ss_byte_t*>(SsMemAlloc(n));
    tf->tf_tmpsize = n;
    if (!tf_copy(tf, tf->tf_tmpbuf, a, n)) {
        tf_freetmp(tf);
        return nullptr;
    }
    return tf->tf_tmpbuf;
}

const ss_byte_t* xs_tf_readmore(xs_tf_t* tf, std::size_t n, std::size_t m)
{
    ss_dassert(m > n);
    // Without a copy the last read lay in one page, so the longer read simply starts again. With
    // one, only the missing bytes are fetched: going from 5 to 40 bytes appends 35 from offset a +
    // 5. The position must not have moved since that read.
    if (tf->tf_tmpbuf == nullptr) {
        return xs_tf_readpos(tf, m);
    }
    ss_dassert(tf->tf_tmpsize == n);
    unsigned long a = tf_abs(tf);
    if (tf->tf_ioerr || !tf_inside(tf, a, m)) {
        return nullptr;
    }
    tf->tf_tmpbuf = static_cast<ss_byte_t*>(SsMemRealloc(tf->tf_tmpbuf, m));
    tf->tf_tmpsize = m;
    if (!tf_copy(tf, tf->tf_tmpbuf + n, a + n, m - n)) {
        tf_freetmp(tf);
        return nullptr;
    }
    return tf->tf_tmpbuf;
}

int xs_tf_seek(xs_tf_t* tf, long delta)
{
    // Signed, so that a step back past the start shows as a negative value and is refused. The
    // logical end itself is a valid position, although nothing can be read there.
    long a = (long)tf_abs(tf) + delta;
    if (a < 0 || (unsigned long)a > tf_endabs(tf)) {
        return 0;
    }
    ss_uint4_t pg = (ss_uint4_t)((unsigned long)a / tf->tf_pagesize);
    // A move within the page keeps the pin, which spares reaching the same page again.
    if (pg != tf->tf_pospage) {
        tf_unpin(tf, false);
    }
    tf->tf_pospage = pg;
    tf->tf_posoff = (std::size_t)((unsigned long)a % tf->tf_pagesize);
    return 1;
}

void xs_tf_skipinpage(xs_tf_t* tf, std::size_t n)
{
    ss_dassert(tf->tf_posoff + n <= tf->tf_pagesize);
    tf->tf_posoff += n;
    // The edge of a page is stored as offset 0 of the next page, the same form that xs_tf_seek
    // gives, and the pin goes with the page just left.
    if (tf->tf_posoff == tf->tf_pagesize) {
        tf_unpin(tf, false);
        tf->tf_pospage++;
        tf->tf_posoff = 0;
    }
}

void xs_tf_seekend(xs_tf_t* tf)
{
    if (tf->tf_endpage != tf->tf_pospage) {
        tf_unpin(tf, false);
    }
    tf->tf_pospage = tf->tf_endpage;
    tf->tf_posoff = tf->tf_endoff;
}

void xs_tf_reset(xs_tf_t* tf)
{
    // While writing, a partly filled page is still pinned and has to be released as dirty. At
    // offset 0 nothing waits, because xs_tf_write has already released the full page.
    tf_unpin(tf, tf->tf_mode == 1 && tf->tf_posoff != 0);
    tf->tf_pospage = 0;
    tf->tf_posoff = 0;
    tf_freetmp(tf);
}

int xs_tf_rewind(xs_tf_t* tf)
{
    if (tf->tf_mode == 3 && !tf_getbuffer(tf)) {
        return 0;
    }
    // The contents are being thrown away, so the page is not marked dirty.
    tf_unpin(tf, false);
    su_vmem_reset(tf->tf_vmem);
    tf->tf_pospage = 0;
    tf->tf_posoff = 0;
    xs_tf_releasespace(tf);
    tf_freetmp(tf);
    // A failed write-back concerned the old contents, so the emptied file can be used again.
    tf->tf_ioerr = false;
    tf->tf_mode = 1;
    return 1;
}

void xs_tf_flush(xs_tf_t* tf)
{
    if (tf->tf_mode == 3) {
        return;
    }
    // Writes out the partly filled last page, and must come before the buffers are dropped. An end
    // on a page edge leaves no such page.
    tf_unpin(tf, tf->tf_endoff != 0);
    tf->tf_mode = 3;
    void* page = tf_page(tf);
    ss_assert(page != nullptr);
    xs_mem_hold(tf->tf_mem, 1);
    if (!su_vmem_dropbuffers(tf->tf_vmem)) {
        // A page could not be written back: its rows are gone, so every
        // later read or write of this file fails.
        tf->tf_ioerr = true;
    }
    su_pa_remove(tf->tf_pages, 0);
    xs_mem_freepage(tf->tf_mem, page);
}

// The position stays where the flush left it, so writing goes on where it stopped. A file in mode
// 0 or 2 has to be flushed first, and after reading xs_tf_seekend must move the position to the
// end.
int xs_tf_startwrite(xs_tf_t* tf)
{
    if (tf->tf_mode == 1) {
        return 1;
    }
    ss_assert(tf->tf_mode == 3);
    if (!tf_getbuffer(tf)) {
        return 0;
    }
    tf->tf_mode = 1;
    return 1;
}

int xs_tf_startread(xs_tf_t* tf)
{
    if (tf->tf_mode == 3 && !tf_getbuffer(tf)) {
        return 0;
    }
    // Comes before the mode change: xs_tf_reset needs to see mode 1 to release the last partial
    // page as dirty. xs_tf_endwrite keeps the same order.
    xs_tf_reset(tf);
    tf->tf_mode = 0;
    return 1;
}

int xs_tf_endwrite(xs_tf_t* tf)
{
    if (tf->tf_mode == 3 && !tf_getbuffer(tf)) {
        return 0;
    }
    xs_tf_reset(tf);
    tf->tf_mode = 2;
    return 1;
}

void xs_tf_releasespace(xs_tf_t* tf)
{
    // Every page the file took from the directory goes back, also pages
    // added by a write that then failed before it moved the logical end.
    xs_tf_dirrelease(tf->tf_dir, tf->tf_dirpages);
    // Cleared so that a second call, such as the close after a rewind, does not give the same
    // pages back twice.
    tf->tf_dirpages = 0;
    tf->tf_endpage = 0;
    tf->tf_endoff = 0;
}
