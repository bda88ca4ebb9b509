// xs2tfmgr: the external sorter's temporary files (xs_tf_t) and their
// manager (xs_tfmgr_t).
//
// Every run stream lives in a temporary file of its own: a paged file
// (su_vmem_t) with exactly one page buffer, a sorter page taken from the
// sort's reservation while the file is written or read and given back when
// the file is flushed.  The manager hands out file numbers from a bitmap,
// names each file "sxs" + the database stamp in 5 base-36 digits + "." +
// the number in 3 base-36 digits, puts number k into directory k mod the
// directory count and keeps each directory within its configured pages.
//
// Files are created exclusively (mode 0600) and never through a symbolic
// link; a leftover of the name is removed only when it is a regular file of
// the effective user, otherwise that file number is skipped.  All later
// opens of the name neither create it nor follow a link (the file layer's
// temporary-name rule), and the file is deleted when closed.
//
// File modes: 0 reading, 1 writing, 2 written and positioned for reading,
// 3 flushed (no buffer).  A file holds its buffer page only outside mode 3.
#pragma once

#include <cstddef>

#include "services/ssc.h"
#include "services/su0error.h"
#include "services/su0parr.h"
#include "services/su0vmem.h"
#include "table/xs2mem.h"

// Codes of the sorter's message table (its rows are in xs1sort).
enum {
    XS_OUTOFCFGDISKSPACE  = 24001,
    XS_OUTOFPHYSDISKSPACE = 24002,
    XS_OUTOFBUFFERS       = 24003,
    XS_ERR_TOOLONGROW     = 24004,
    XS_ERR_SORTFAILED     = 24005
};

// Largest count of file numbers: 3 base-36 digits.
constexpr ss_uint4_t XS_TF_MAXFILES = 46656;

struct xs_tfdir_t {
    char*      d_path;
    ss_uint4_t d_maxpages;
    ss_uint4_t d_used;
    ss_uint4_t d_reserved;
    ss_uint4_t d_fence;
};

struct xs_tfmgr_t {
    std::size_t tm_pagesize;
    ss_byte_t*  tm_bits;      // bit set = number in use
    ss_uint4_t  tm_maxfiles;
    su_pa_t*    tm_dirs;      // xs_tfdir_t*, in TmpDir order
    ss_uint4_t  tm_ndirs;
    xs_mem_t*   tm_mem;
    ss_uint4_t  tm_stamp;
    ss_uint4_t  tm_fence;
};

struct xs_tf_t {
    su_vmem_t*  tf_vmem;
    ss_uint4_t  tf_num;
    char*       tf_name;
    xs_tfmgr_t* tf_mgr;
    xs_mem_t*   tf_mem;
    xs_tfdir_t* tf_dir;
    int         tf_mode;
    su_pa_t*    tf_pages;     // page handle of the buffer page, at index 0
    std::size_t tf_pagesize;
    ss_uint4_t  tf_pospage;
    std::size_t tf_posoff;
    ss_byte_t*  tf_pinned;    // buffer of the pinned position page, or NULL
    ss_uint4_t  tf_endpage;
    std::size_t tf_endoff;
    ss_byte_t*  tf_tmpbuf;    // copy of a read that crossed a page, or NULL
    std::size_t tf_tmpsize;
    ss_uint4_t  tf_dirpages;  // directory pages this file has taken
    bool        tf_ioerr;     // a write-back failed: the contents are lost
};

// ---- manager ------------------------------------------------------------------

// maxfiles is clamped to XS_TF_MAXFILES so that two live files never share a
// name.
xs_tfmgr_t* xs_tf_mgrinit(ss_uint4_t maxfiles, xs_mem_t* mem, ss_uint4_t stamp);
void xs_tf_mgrdone(xs_tfmgr_t* mgr);
// 0 when path is not empty and not an existing directory; else the
// directory is appended and 1.
[[nodiscard]] int xs_tf_adddir(xs_tfmgr_t* mgr, const char* path, ss_uint4_t maxpages);
// A new open temporary file, or NULL.
xs_tf_t* xs_tf_create(xs_tfmgr_t* mgr);
void xs_tf_clearbit(xs_tfmgr_t* mgr, ss_uint4_t num);
ss_uint4_t xs_tf_namestamp(xs_tfmgr_t* mgr);
// The file name (SsMemFree it).
char* xs_tf_makename(const char* path, ss_uint4_t num, ss_uint4_t stamp);
inline xs_tfdir_t* xs_tf_getdir(xs_tfmgr_t* mgr, ss_uint4_t k) {
    return static_cast<xs_tfdir_t*>(su_pa_getdata(mgr->tm_dirs, k));
}

// ---- directory records ---------------------------------------------------------

xs_tfdir_t* xs_tf_newdir(const char* path, ss_uint4_t maxpages);
void xs_tf_freedir(xs_tfdir_t* dir);
const char* xs_tf_dirpath(xs_tfdir_t* dir);
[[nodiscard]] int xs_tf_diruse(xs_tfdir_t* dir, ss_uint4_t n, bool fromreserved);
void xs_tf_dirrelease(xs_tfdir_t* dir, ss_uint4_t n);
ss_uint4_t xs_tf_dirfree(xs_tfdir_t* dir);
[[nodiscard]] int xs_tf_dirreserve(xs_tfdir_t* dir, ss_uint4_t n);

// ---- files ---------------------------------------------------------------------

// Opens file number num in dir: NULL when it cannot be created.
xs_tf_t* xs_tf_open(xs_tfmgr_t* mgr, xs_tfdir_t* dir, xs_mem_t* mem, ss_uint4_t num, std::size_t pagesize);
// Closes, deletes and frees the file.
void xs_tf_close(xs_tf_t* tf);
// Appends at the position; the logical end becomes the new position.
// Errors 24001, 24002, 24005 in *errh.
[[nodiscard]] int xs_tf_write(xs_tf_t* tf, const void* bytes, std::size_t n, su_err_t** errh);
// n bytes at the position (the position does not move), or NULL past the
// logical end or when they cannot be read.  The bytes stay valid until the
// next operation on the file.
const ss_byte_t* xs_tf_readpos(xs_tf_t* tf, std::size_t n);
// Extends the last read of n bytes at the position to m bytes (m > n).
const ss_byte_t* xs_tf_readmore(xs_tf_t* tf, std::size_t n, std::size_t m);
// Moves the position; 0 when it would leave [0, logical end].
[[nodiscard]] int xs_tf_seek(xs_tf_t* tf, long delta);
// The bytes at the position that the pinned page holds, up to the page's
// end or the logical end, with their count in *p_avail; NULL when no page
// is pinned, a crossing read's copy is held or the file failed.  The
// reader's shortcut within one page: xs_tf_readpos and xs_tf_seek would
// give the same bytes and the same place.
inline const ss_byte_t* xs_tf_inpage(const xs_tf_t* tf, std::size_t* p_avail)
{
    if (tf->tf_pinned == nullptr || tf->tf_tmpbuf != nullptr || tf->tf_ioerr) {
        return nullptr;
    }
    std::size_t lim = tf->tf_pospage == tf->tf_endpage ? tf->tf_endoff
                      : tf->tf_pospage < tf->tf_endpage ? tf->tf_pagesize : 0;
    *p_avail = lim > tf->tf_posoff ? lim - tf->tf_posoff : 0;
    return tf->tf_pinned + tf->tf_posoff;
}
// Moves the position n bytes forwards within the pinned page (n at most
// what xs_tf_inpage gave): as xs_tf_seek(tf, n).
void xs_tf_skipinpage(xs_tf_t* tf, std::size_t n);
void xs_tf_reset(xs_tf_t* tf);
void xs_tf_seekend(xs_tf_t* tf);
// Empties the file for writing (mode 1): 0 when no buffer page can be had.
[[nodiscard]] int xs_tf_rewind(xs_tf_t* tf);
// Writes back and gives the buffer page up (mode 3).
void xs_tf_flush(xs_tf_t* tf);
// Takes a buffer page from the reservation for writing at the end (mode 1);
// 0 when none can be had.
[[nodiscard]] int xs_tf_startwrite(xs_tf_t* tf);
// A buffer when flushed, position 0, mode 0 (startread) or 2 (endwrite).
[[nodiscard]] int xs_tf_startread(xs_tf_t* tf);
[[nodiscard]] int xs_tf_endwrite(xs_tf_t* tf);
// Gives the file's pages back to its directory (the logical end becomes 0).
void xs_tf_releasespace(xs_tf_t* tf);
inline int xs_tf_mode(const xs_tf_t* tf) { return tf->tf_mode; }
inline const char* xs_tf_name(const xs_tf_t* tf) { return tf->tf_name; }
