// su0vfil: virtual file handles under the process descriptor budget.
// Descriptors in use = idle + reserved + busy, and every operation that opens
// a descriptor keeps that sum within the budget.
//
// A handle record carries its own two list nodes (one for the manager's idle
// list, one for its file's busy or idle list) for its whole life, so lending
// and returning a descriptor only relinks nodes and never allocates.  The
// lists never hold a handle's node when they are done.
#include "services/su0vfil.h"

#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "services/su0list.h"

#include <cstring>

namespace {

constexpr unsigned VFH_CHK = 0xf000f000u;
constexpr int VFH_DEFAULT_MAX = 30;

}  // namespace

struct su_vfhandle_t {
    su_list_node_t  gnode;   // its node in the manager's idle list
    bool            inlru;   // gnode is linked there
    su_list_t*      flist;   // the file's list it is in (busy or idle), or nullptr
    su_list_node_t  fnode;   // its node there
    su_vfh_t*       file;
    ss_bfile_t*     bfile;
    bool            pers;
    su_vfhandle_t*  nextfree;
};

struct su_vfh_t {
    su_list_t*     busy;
    su_list_t*     idle;    // most recently returned first
    char*          name;
    bool           keepopen;
    int            flags;
    long           extra;
    su_vfhandle_t* pers;    // the permanent handle, or nullptr
};

namespace {

struct vfh_global_t {
    unsigned       chk;
    int            maxopen;
    int            reserved;  // permanent descriptors and open streams
    int            busy;      // non-permanent handles lent out
    su_list_t*     idle;      // idle non-permanent handles, most recent first
    su_list_t*     streams;   // streams reserved through su_vfh_fopen
    su_vfhandle_t* freerecs;
};

vfh_global_t* vfh_g = nullptr;

int idle_count(void)
{
    return (int)su_list_length(vfh_g->idle);
}

int in_use(void)
{
    return idle_count() + vfh_g->reserved + vfh_g->busy;
}

void su_vfh_freerec(su_vfhandle_t* h)
{
    if (h != nullptr) {
        h->nextfree = vfh_g->freerecs;
        vfh_g->freerecs = h;
    }
}

void su_vfh_lruremove(su_vfhandle_t* h)
{
    if (h->inlru) {
        su_list_detach(vfh_g->idle, &h->gnode);
        h->inlru = false;
    }
}

void su_vfh_lruadd(su_vfhandle_t* h)
{
    ss_dassert(!h->inlru && !h->pers);
    su_list_linkfirst(vfh_g->idle, &h->gnode);
    h->inlru = true;
}

// Takes the handle out of its file's list.
void su_vfh_fileremove(su_vfhandle_t* h)
{
    if (h->flist != nullptr) {
        su_list_detach(h->flist, &h->fnode);
        h->flist = nullptr;
    }
}

// Moves the handle to the front of its file's busy or idle list.
void su_vfh_movefront(su_vfhandle_t* h, su_list_t* to)
{
    su_vfh_fileremove(h);
    h->flist = to;
    su_list_linkfirst(to, &h->fnode);
}

void su_vfh_tobusy(su_vfhandle_t* h)
{
    su_vfh_movefront(h, h->file->busy);
    if (!h->pers) {
        vfh_g->busy++;
    }
}

void su_vfh_toidle(su_vfhandle_t* h)
{
    su_vfh_movefront(h, h->file->idle);
    if (!h->pers) {
        vfh_g->busy--;
        su_vfh_lruadd(h);
    }
}

su_vfhandle_t* su_vfh_openhandle(su_vfh_t* file, su_vfhandle_t* rec)
{
    if (rec == nullptr && vfh_g->freerecs != nullptr) {
        rec = vfh_g->freerecs;
        vfh_g->freerecs = rec->nextfree;
    }
    if (rec == nullptr) {
        rec = static_cast<su_vfhandle_t*>(SsMemAlloc(sizeof(su_vfhandle_t)));
    }
    bool pers = file->keepopen && file->pers == nullptr;
    // Only the permanent descriptor takes the lock-on-open: the locks belong
    // to open file descriptions, and the process's other descriptors of the
    // file would conflict with it.
    int flags = pers ? file->flags : (file->flags & ~SS_BF_LOCK);
    ss_bfile_t* bf = SsBOpen(file->name, flags, file->extra);
    if (bf == nullptr) {
        SsMemFree(rec);
        return nullptr;
    }
    rec->gnode = su_list_node_t{rec, nullptr, nullptr};
    rec->inlru = false;
    rec->flist = nullptr;
    rec->fnode = su_list_node_t{rec, nullptr, nullptr};
    rec->file = file;
    rec->bfile = bf;
    rec->pers = pers;
    rec->nextfree = nullptr;
    if (pers) {
        file->pers = rec;
    }
    return rec;
}

// Closes a handle's descriptor; the record is freed (dofree) or kept among
// the free records.
void su_vfh_closehandle(su_vfhandle_t* h, bool dofree)
{
    su_vfh_lruremove(h);
    su_vfh_fileremove(h);
    if (h->pers) {
        h->file->pers = nullptr;
        su_vfh_unreserve();
    }
    SsBClose(h->bfile);
    h->bfile = nullptr;
    if (dofree) {
        SsMemFree(h);
    } else {
        su_vfh_freerec(h);
    }
}

// Closes the least recently used idle handle; its record is returned for
// reuse (nullptr when nothing is idle).
su_vfhandle_t* su_vfh_closelru(void)
{
    su_list_node_t* last = su_list_last(vfh_g->idle);
    if (last == nullptr) {
        return nullptr;
    }
    su_vfhandle_t* h = static_cast<su_vfhandle_t*>(su_listnode_getdata(last));
    su_vfh_lruremove(h);
    su_vfh_fileremove(h);
    SsBClose(h->bfile);
    h->bfile = nullptr;
    return h;
}

// Reserve one place; *rec receives the record of the last handle closed for
// it (or nullptr).
bool su_vfh_reserve_rec(su_vfhandle_t** rec)
{
    *rec = nullptr;
    while (in_use() + 1 > vfh_g->maxopen && idle_count() > 0) {
        su_vfh_freerec(*rec);
        *rec = su_vfh_closelru();
    }
    if (in_use() + 1 > vfh_g->maxopen) {
        su_vfh_freerec(*rec);
        *rec = nullptr;
        return false;
    }
    vfh_g->reserved++;
    return true;
}

vfh_global_t* su_vfh_newglobal(int maxopen)
{
    vfh_global_t* g = static_cast<vfh_global_t*>(SsMemAlloc(sizeof(vfh_global_t)));
    g->chk = VFH_CHK;
    g->maxopen = maxopen;
    g->reserved = 0;
    g->busy = 0;
    g->idle = su_list_init(nullptr);
    g->streams = su_list_init(nullptr);
    g->freerecs = nullptr;
    return g;
}

void su_vfh_freeglobal(vfh_global_t* g)
{
    while (g->freerecs != nullptr) {
        su_vfhandle_t* h = g->freerecs;
        g->freerecs = h->nextfree;
        SsMemFree(h);
    }
    ss_assert(su_list_length(g->idle) == 0);  // its nodes belong to handles
    su_list_done(g->idle);
    su_list_done(g->streams);
    g->chk = 0;
    SsMemFree(g);
}

void su_vfh_setmax(int n)
{
    while (vfh_g->maxopen > n && in_use() >= vfh_g->maxopen && idle_count() > 0) {
        su_vfh_freerec(su_vfh_closelru());
        vfh_g->maxopen--;
    }
    vfh_g->maxopen = n;
}

FILE* vfh_fopen(const char* name, const char* mode, FILE* (*openfn)(const char*, const char*))
{
    if (vfh_g == nullptr) {
        return openfn(name, mode);
    }
    su_vfhandle_t* rec;
    if (!su_vfh_reserve_rec(&rec)) {
        return nullptr;
    }
    su_vfh_freerec(rec);
    FILE* f = openfn(name, mode);
    if (f == nullptr) {
        su_vfh_unreserve();
        return nullptr;
    }
    su_list_insertfirst(vfh_g->streams, f);
    return f;
}

}  // namespace

// --- Manager ----------------------------------------------------------------

int su_vfh_globalinit(int n)
{
    ss_assert(vfh_g == nullptr);
    int taken;
    if (n > 0 && SsFReserveFiles(n, &taken)) {
        vfh_g = su_vfh_newglobal(n);
        return 1;
    }
    int fallback = SsFReserveFiles(VFH_DEFAULT_MAX, &taken);
    ss_assert(fallback);
    vfh_g = su_vfh_newglobal(VFH_DEFAULT_MAX);
    return 0;
}

void su_vfh_globaldone(void)
{
    ss_assert(vfh_g != nullptr && vfh_g->chk == VFH_CHK);
    int taken;
    (void)SsFReserveFiles(-vfh_g->maxopen, &taken);  // giving back never fails
    su_vfhandle_t* h;
    while ((h = su_vfh_closelru()) != nullptr) {
        SsMemFree(h);
    }
    su_vfh_freeglobal(vfh_g);
    vfh_g = nullptr;
}

void su_vfh_setmaxopen(int n)
{
    ss_assert(vfh_g != nullptr);
    su_vfh_setmax(n);
}

int su_vfh_getmaxopen(void)
{
    return vfh_g != nullptr ? vfh_g->maxopen : 0;
}

int su_vfh_getreserved(void)
{
    return vfh_g != nullptr ? vfh_g->reserved : 0;
}

int su_vfh_getpinned(void)
{
    return vfh_g != nullptr ? vfh_g->busy : 0;
}

int su_vfh_getidle(void)
{
    return vfh_g != nullptr ? idle_count() : 0;
}

int su_vfh_getopen(void)
{
    return vfh_g != nullptr ? in_use() : 0;
}

// --- Virtual files -----------------------------------------------------------

su_vfh_t* su_vfh_init(const char* name, bool keepopen, int flags, long extra)
{
    ss_assert(vfh_g != nullptr && vfh_g->chk == VFH_CHK);
    ss_assert(name != nullptr);
    su_vfh_t* file = static_cast<su_vfh_t*>(SsMemAlloc(sizeof(su_vfh_t)));
    file->busy = su_list_init(nullptr);
    file->idle = su_list_init(nullptr);
    file->name = SsMemStrdup(name);
    file->keepopen = keepopen;
    file->flags = flags;
    file->extra = extra;
    file->pers = nullptr;
    if (keepopen) {
        su_vfhandle_t* rec;
        su_vfhandle_t* h = nullptr;
        if (su_vfh_reserve_rec(&rec)) {
            h = su_vfh_openhandle(file, rec);
            if (h == nullptr) {
                su_vfh_unreserve();
            }
        }
        if (h == nullptr) {
            su_list_done(file->busy);
            su_list_done(file->idle);
            SsMemFree(file->name);
            SsMemFree(file);
            return nullptr;
        }
        su_vfh_movefront(h, file->idle);
    }
    return file;
}

void su_vfh_done(su_vfh_t* file)
{
    ss_assert(file != nullptr);
    ss_assert(su_list_length(file->busy) == 0);
    su_list_node_t* n;
    while ((n = su_list_first(file->idle)) != nullptr) {
        su_vfh_closehandle(static_cast<su_vfhandle_t*>(su_listnode_getdata(n)), false);
    }
    su_list_done(file->busy);
    su_list_done(file->idle);
    SsMemFree(file->name);
    SsMemFree(file);
}

ss_bfile_t* su_vfh_beginaccess(su_vfh_t* file, su_vfhandle_t** out)
{
    ss_dassert(vfh_g != nullptr && file != nullptr);
    su_vfhandle_t* h = nullptr;
    su_list_node_t* first = su_list_first(file->idle);
    if (first != nullptr) {
        h = static_cast<su_vfhandle_t*>(su_listnode_getdata(first));
        su_vfh_lruremove(h);
    } else if (in_use() < vfh_g->maxopen) {
        h = su_vfh_openhandle(file, nullptr);
    } else if (idle_count() > 0) {
        h = su_vfh_openhandle(file, su_vfh_closelru());
    }
    *out = h;
    if (h == nullptr) {
        return nullptr;
    }
    su_vfh_tobusy(h);
    return h->bfile;
}

void su_vfh_endaccess(su_vfh_t* file, su_vfhandle_t* h)
{
    ss_dassert(h != nullptr && h->file == file && h->flist == file->busy);
    (void)file;
    su_vfh_toidle(h);
}

ss_bfile_t* su_vfh_beginaccesspers(su_vfh_t* file, su_vfhandle_t** out)
{
    su_vfhandle_t* h = file->pers;
    if (h == nullptr || h->flist != file->idle) {
        *out = nullptr;
        return nullptr;
    }
    su_vfh_tobusy(h);
    *out = h;
    return h->bfile;
}

int su_vfh_flush(su_vfh_t* file)
{
    int ok = 1;
    su_list_do(file->idle, n) {
        su_vfhandle_t* h = static_cast<su_vfhandle_t*>(su_listnode_getdata(n));
        if (!h->pers) {
            su_vfh_lruremove(h);
            vfh_g->busy++;
        }
    }
    su_list_do(file->idle, n) {
        su_vfhandle_t* h = static_cast<su_vfhandle_t*>(su_listnode_getdata(n));
        if (!SsBFlush(h->bfile)) {
            ok = 0;
        }
    }
    su_list_do(file->idle, n) {
        su_vfhandle_t* h = static_cast<su_vfhandle_t*>(su_listnode_getdata(n));
        if (!h->pers) {
            vfh_g->busy--;
            su_vfh_lruadd(h);
        }
    }
    return ok;
}

bool su_vfh_size(su_vfh_t* file, unsigned long* size)
{
    su_vfhandle_t* h;
    ss_bfile_t* bf = su_vfh_beginaccess(file, &h);
    if (bf == nullptr) {
        return false;
    }
    // SsBSize answers 0 on failure; only the handle's error tells a failed
    // query from an empty file.
    bf->err = 0;
    *size = SsBSize(bf);
    bool ok = bf->err == 0;
    su_vfh_endaccess(file, h);
    return ok;
}

void su_vfh_closeall(su_vfh_t* file)
{
    ss_assert(!file->keepopen);
    su_list_node_t* n;
    while ((n = su_list_first(file->idle)) != nullptr) {
        su_vfh_closehandle(static_cast<su_vfhandle_t*>(su_listnode_getdata(n)), false);
    }
}

const char* su_vfh_filename(su_vfh_t* file)
{
    return file->name;
}

bool su_vfh_getflag(su_vfh_t* file)
{
    return file->keepopen;
}

// --- Streams under the budget ----------------------------------------------

FILE* su_vfh_fopen(const char* name, const char* mode)
{
    return vfh_fopen(name, mode, SsFOpen);
}

FILE* su_vfh_fopen2(const char* name, const char* mode)
{
    return vfh_fopen(name, mode, SsFOpenB);
}

int su_vfh_fclose(FILE* f)
{
    if (f == nullptr) {
        return EOF;
    }
    // Only streams opened under this manager hold a reservation.
    if (vfh_g != nullptr) {
        su_list_do(vfh_g->streams, n) {
            if (su_listnode_getdata(n) == f) {
                su_list_unlink(vfh_g->streams, n);
                su_vfh_unreserve();
                break;
            }
        }
    }
    return std::fclose(f);
}

FILE* su_vfh_fileaddr(FILE* f)
{
    return f;
}

int su_vfh_reserve(void)
{
    if (vfh_g == nullptr) {
        return 1;
    }
    su_vfhandle_t* rec;
    if (!su_vfh_reserve_rec(&rec)) {
        return 0;
    }
    su_vfh_freerec(rec);
    return 1;
}

void su_vfh_unreserve(void)
{
    if (vfh_g != nullptr && vfh_g->reserved > 0) {
        vfh_g->reserved--;
    }
}
