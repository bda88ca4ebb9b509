// rs0tval: tuple values (see rs0tval.h): the row record with its embedded
// values, the reference-counted row buffer that borrowed values point into,
// and the row-wide operations (copy, projection, compare, trimming).
#include "types/rs0tval.h"

#include <cstring>

#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "services/ssqmem.h"
#include "types/rs0atype.h"
#include "types/rs0avcv.h"
#include "types/rs1avnu.h"
#include "types/uti0vcmp.h"
#include "types/uti0vtpb.h"

namespace {

// Keeps a row as one block, a header followed by its values in physical order, and does the
// row-wide work on it. A value is NULL, owns a reference-counted va, or borrows a va that normally
// lies in the row's buffer. The row holds one counted reference to that buffer for all its
// borrowed values, so before the reference goes they must be copied, cleared or known to be
// absent. The tuple type is not stored in the row, so each call must pass one that matches it.
// Functions by user index map it to the physical index first.
inline bool aval_borrowed(const rs_aval_t* av) {
    return (av->ra_flags & (RS_AVAL_NULL | RS_AVAL_BORROWED)) == RS_AVAL_BORROWED;
}
// The null test matters because callers go on to link ra_va, and a value may carry neither flag
// and still have no va.
inline bool aval_owned(const rs_aval_t* av) {
    return (av->ra_flags & (RS_AVAL_NULL | RS_AVAL_BORROWED)) == 0 && av->ra_va != nullptr;
}

// The table is indexed without a range check, so the type must have been set.
// rs_tval_trimcharattrs and rs_tval_cacheall test for RS_ATTRKIND_UNSET before they call this.
inline int datatype_of(const rs_atype_t* atype) {
    return rs_atype_types[atype->at_sqltype - RSSQLDT_MIN].st_datatype;
}

std::size_t tval_size(ss_uint4_t n) { return sizeof(rs_tval_t) + n * sizeof(rs_aval_t); }

// One more reference to a row buffer; false when its count is at the cap.
bool rowbuf_link(ss_byte_t* buf) {
    // At the cap the count stays as it is, and the caller has to manage without a reference.
    if (SsQmemLinkGet(buf) >= SS_QMEM_LINKMAX) {
        return false;
    }
    SsQmemLinkInc(buf);
    return true;
}

// Clears the row's pointer as well, so a second release does nothing and a row without a buffer
// may be passed.
void rowbuf_release(ss_byte_t** p_buf) {
    ss_byte_t* buf = *p_buf;
    if (buf == nullptr) {
        return;
    }
    *p_buf = nullptr;
    if (SsQmemLinkDec(buf) == 0) {
        SsMemFree(buf);
    }
}

bool tval_anyborrowed(rs_tval_t* tval) {
    rs_aval_t* av = rs_tval_avals(tval);
    for (ss_uint4_t i = 0; i < tval->tv_nattrs; i++) {
        if (aval_borrowed(&av[i])) {
            return true;
        }
    }
    return false;
}

// Must run while the buffer is still alive, since the private copies are made from it.
void tval_unborrowall(rs_sysi_t* cd, rs_ttype_t* ttype, rs_tval_t* tval) {
    rs_aval_t* av = rs_tval_avals(tval);
    for (ss_uint4_t i = 0; i < tval->tv_nattrs; i++) {
        if (aval_borrowed(&av[i])) {
            rs_aval_unborrow(cd, rs_ttype_atype(cd, ttype, static_cast<int>(i)), &av[i]);
        }
    }
}

// Gives tval a reference to buf for values it copied from another row; when
// the count cannot grow, the borrowed values take private copies instead.
void tval_sharerowbuf(rs_sysi_t* cd, rs_ttype_t* ttype, rs_tval_t* tval, ss_byte_t* buf) {
    // The row must hold no buffer reference at this point, because tv_rowbuf is overwritten
    // without a release. The source row keeps buf alive meanwhile.
    if (rowbuf_link(buf)) {
        tval->tv_rowbuf = buf;
    } else {
        tval_unborrowall(cd, ttype, tval);
        tval->tv_rowbuf = nullptr;
    }
}

int sqlphys(rs_sysi_t* cd, rs_ttype_t* ttype, int sqlindex) {
    int phys = rs_ttype_sqltophys(cd, ttype, sqlindex);
    // rs_ttype_sqltophys also accepts the user count and answers with the append position. With 3
    // user attributes index 3 would give a physical index that has no value in the row, so the
    // second condition refuses it.
    ss_assert(phys >= 0 && sqlindex < rs_ttype_sql_nattrs(cd, ttype));
    return phys;
}

}  // namespace

// ---- lifecycle --------------------------------------------------------------

rs_tval_t* rs_tval_alloc(rs_sysi_t* cd, rs_ttype_t* ttype) {
    // The values are left uninitialised and the caller must fill each one. The row keeps this
    // attribute count even if the tuple type grows later.
    ss_uint4_t n = static_cast<ss_uint4_t>(rs_ttype_nattrs(cd, ttype));
    rs_tval_t* tval = static_cast<rs_tval_t*>(SsMemAlloc(tval_size(n)));
    tval->tv_rowbuf = nullptr;
    tval->tv_nattrs = n;
    return tval;
}

rs_tval_t* rs_tval_create(rs_sysi_t* cd, rs_ttype_t* ttype) {
    rs_tval_t* tval = rs_tval_alloc(cd, ttype);
    rs_aval_t* av = rs_tval_avals(tval);
    for (ss_uint4_t i = 0; i < tval->tv_nattrs; i++) {
        rs_aval_initbuf(cd, rs_ttype_atype(cd, ttype, static_cast<int>(i)), &av[i]);
    }
    return tval;
}

void rs_tval_free(rs_sysi_t* cd, rs_ttype_t* ttype, rs_tval_t* tval) {
    // Values are freed before the buffer, as borrowed ones still point into it.
    rs_aval_t* av = rs_tval_avals(tval);
    for (ss_uint4_t i = 0; i < tval->tv_nattrs; i++) {
        rs_aval_freebuf(cd, rs_ttype_atype(cd, ttype, static_cast<int>(i)), &av[i]);
    }
    rowbuf_release(&tval->tv_rowbuf);
    SsMemFree(tval);
}

// Owned values share their va through one more reference and borrowed ones share the buffer, so
// little data is duplicated. The source may change too: it loses its buffer if none of its values
// borrows.
rs_tval_t* rs_tval_copy(rs_sysi_t* cd, rs_ttype_t* ttype, rs_tval_t* tval) {
    std::size_t size = tval_size(tval->tv_nattrs);
    rs_tval_t* copy = static_cast<rs_tval_t*>(SsMemAlloc(size));
    std::memcpy(copy, tval, size);
    // The block copy brought the source's pointer along without a reference; left in place, it
    // would be released once too often.
    copy->tv_rowbuf = nullptr;
    rs_aval_t* av = rs_tval_avals(copy);
    bool anyborrowed = false;
    for (ss_uint4_t i = 0; i < copy->tv_nattrs; i++) {
        av[i].ra_flags &= ~RS_AVAL_CACHED;
        if (aval_owned(&av[i])) {
            refdva_link(&av[i].ra_va);
        } else if (aval_borrowed(&av[i])) {
            anyborrowed = true;
        }
    }
    if (anyborrowed) {
        // If the source has no buffer, the copied values go on pointing at the same outside
        // memory, which must then outlive both rows.
        if (tval->tv_rowbuf != nullptr) {
            tval_sharerowbuf(cd, ttype, copy, tval->tv_rowbuf);
        }
    } else {
        // Nothing borrows from the source's buffer any more.
        rowbuf_release(&tval->tv_rowbuf);
    }
    return copy;
}

// The result has its own copy of each va and no row buffer, so it may outlive the source and its
// buffer.
rs_tval_t* rs_tval_copyown(rs_sysi_t* cd, rs_ttype_t* ttype, rs_tval_t* tval) {
    rs_tval_t* copy = rs_tval_alloc(cd, ttype);
    // The tuple type may have gained attributes since the row was made. With 5 attributes and a
    // row of 3, the copy has room for 5 values but counts 3, and only those are filled.
    ss_assert(copy->tv_nattrs >= tval->tv_nattrs);
    copy->tv_nattrs = tval->tv_nattrs;
    rs_aval_t* src = rs_tval_avals(tval);
    rs_aval_t* dst = rs_tval_avals(copy);
    for (ss_uint4_t i = 0; i < tval->tv_nattrs; i++) {
        if ((src[i].ra_flags & RS_AVAL_NULL) || src[i].ra_va == nullptr) {
            rs_aval_initbuf(cd, rs_ttype_atype(cd, ttype, static_cast<int>(i)), &dst[i]);
            continue;
        }
        dst[i] = src[i];
        // The struct assignment copied the source's pointer, which is cleared so that refdva_init
        // starts from an empty one.
        dst[i].ra_va = nullptr;
        refdva_init(&dst[i].ra_va, src[i].ra_va);
        // The va is now the copy's own. With the borrowed flag left on, it would be treated as
        // part of a buffer and not be freed.
        dst[i].ra_flags &= ~(RS_AVAL_BORROWED | RS_AVAL_CACHED);
    }
    return copy;
}

// ---- values -----------------------------------------------------------------

void rs_tval_setaval(rs_sysi_t* cd, rs_ttype_t* ttype, rs_tval_t* tval, int physindex, rs_aval_t* aval) {
    ss_dassert(physindex >= 0 && static_cast<ss_uint4_t>(physindex) < tval->tv_nattrs);
    rs_aval_copybuf(cd, rs_ttype_atype(cd, ttype, physindex), &rs_tval_avals(tval)[physindex], aval);
}

void rs_tval_sql_setaval(rs_sysi_t* cd, rs_ttype_t* ttype, rs_tval_t* tval, int sqlindex, rs_aval_t* aval) {
    rs_tval_setaval(cd, ttype, tval, sqlphys(cd, ttype, sqlindex), aval);
}

void rs_tval_moveaval(rs_sysi_t* cd, rs_ttype_t* ttype, rs_tval_t* tval, int physindex, rs_aval_t* aval) {
    rs_tval_setaval(cd, ttype, tval, physindex, aval);
    // The value is freed with the row's attribute type, so it must suit that type, and the caller
    // must not use it afterwards.
    rs_aval_free(cd, rs_ttype_atype(cd, ttype, physindex), aval);
}

rs_aval_t* rs_tval_sql_aval(rs_sysi_t* cd, rs_ttype_t* ttype, rs_tval_t* tval, int sqlindex) {
    return &rs_tval_avals(tval)[sqlphys(cd, ttype, sqlindex)];
}

int rs_tval_setva(rs_sysi_t* cd, rs_ttype_t* ttype, rs_tval_t* tval, int physindex, const va_t* va) {
    ss_dassert(physindex >= 0 && static_cast<ss_uint4_t>(physindex) < tval->tv_nattrs);
    return rs_aval_setva(cd, rs_ttype_atype(cd, ttype, physindex), &rs_tval_avals(tval)[physindex], va);
}

int rs_tval_sql_setva(rs_sysi_t* cd, rs_ttype_t* ttype, rs_tval_t* tval, int sqlindex, const va_t* va) {
    return rs_tval_setva(cd, ttype, tval, sqlphys(cd, ttype, sqlindex), va);
}

int rs_tval_setvaref(rs_sysi_t* cd, rs_ttype_t* ttype, rs_tval_t* tval, int physindex, va_t* va) {
    ss_dassert(physindex >= 0 && static_cast<ss_uint4_t>(physindex) < tval->tv_nattrs);
    return rs_aval_setvaref(cd, rs_ttype_atype(cd, ttype, physindex), &rs_tval_avals(tval)[physindex], va);
}

int rs_tval_sql_setvaref(rs_sysi_t* cd, rs_ttype_t* ttype, rs_tval_t* tval, int sqlindex, va_t* va) {
    return rs_tval_setvaref(cd, ttype, tval, sqlphys(cd, ttype, sqlindex), va);
}

va_t* rs_tval_sql_va(rs_sysi_t* cd, rs_ttype_t* ttype, rs_tval_t* tval, int sqlindex) {
    return rs_tval_va(cd, ttype, tval, sqlphys(cd, ttype, sqlindex));
}

// ---- row-wide operations ----------------------------------------------------

void rs_tval_project(rs_sysi_t* cd, rs_ttype_t* ttype_s, rs_ttype_t* ttype_t, rs_tval_t* tval_s,
                     rs_tval_t* tval_t, int n, const int* map) {
    // map[j] is the source user index for target user index j, and -1 leaves the target value
    // alone: with {2, -1, 0}, target 0 takes source 2, target 1 stays and target 2 takes source 0.
    // The rows must differ because a target value is freed before its source is read.
    ss_assert(tval_s != tval_t);
    rs_aval_t* sav = rs_tval_avals(tval_s);
    rs_aval_t* tav = rs_tval_avals(tval_t);
    ss_byte_t* oldbuf = tval_t->tv_rowbuf;
    ss_byte_t* srcbuf = tval_s->tv_rowbuf;

    if (oldbuf != nullptr && oldbuf != srcbuf) {
        // The target's buffer goes away below.  Values about to be replaced
        // just forget it; values that stay get their own copies first, so
        // that nothing is left pointing into a freed buffer.
        for (int j = 0; j < n; j++) {
            if (map[j] != -1) {
                int tp = sqlphys(cd, ttype_t, j);
                if (aval_borrowed(&tav[tp])) {
                    rs_aval_freebuf(cd, rs_ttype_atype(cd, ttype_t, tp), &tav[tp]);
                }
            }
        }
        // What still borrows now is outside the map or mapped to -1. Clearing the others first
        // saves copying bytes that are about to be overwritten.
        tval_unborrowall(cd, ttype_t, tval_t);
    }

    bool anyborrowed = false;
    for (int j = 0; j < n; j++) {
        if (map[j] == -1) {
            continue;
        }
        int tp = sqlphys(cd, ttype_t, j);
        int sp = sqlphys(cd, ttype_s, map[j]);
        rs_aval_t* t = &tav[tp];
        // Drops what the target owned before the assignment overwrites its pointer. Values cleared
        // in the first pass come through here a second time.
        rs_aval_freebuf(cd, rs_ttype_atype(cd, ttype_t, tp), t);
        *t = sav[sp];
        t->ra_flags &= ~RS_AVAL_CACHED;
        if (aval_owned(t)) {
            refdva_link(&t->ra_va);
        } else if (aval_borrowed(t)) {
            anyborrowed = true;
        }
    }

    if (oldbuf != nullptr && oldbuf == srcbuf) {
        // Same buffer: keep the one reference while anything borrows.
        if (!anyborrowed && !tval_anyborrowed(tval_t)) {
            rowbuf_release(&tval_t->tv_rowbuf);
        }
        return;
    }
    // By now no value points into the old buffer, and tv_rowbuf has to be empty before
    // tval_sharerowbuf fills it.
    rowbuf_release(&tval_t->tv_rowbuf);
    if (anyborrowed && srcbuf != nullptr) {
        tval_sharerowbuf(cd, ttype_t, tval_t, srcbuf);
    }
}

int rs_tval_cmp(rs_sysi_t* cd, rs_ttype_t* ttype1, rs_ttype_t* ttype2, rs_tval_t* tval1,
                rs_tval_t* tval2, int n, const int* sqlindexes, const int* ascending) {
    for (int i = 0; i < n; i++) {
        // One user index serves both rows, though its physical place may differ between them.
        int c = sqlindexes[i];
        int p1 = sqlphys(cd, ttype1, c);
        int p2 = sqlphys(cd, ttype2, c);
        rs_atype_t* at1 = rs_ttype_atype(cd, ttype1, p1);
        rs_atype_t* at2 = rs_ttype_atype(cd, ttype2, p2);
        rs_aval_t* av1 = &rs_tval_avals(tval1)[p1];
        rs_aval_t* av2 = &rs_tval_avals(tval2)[p2];
        bool null1 = rs_aval_isnull(cd, at1, av1);
        bool null2 = rs_aval_isnull(cd, at2, av2);
        int r;
        if (null1 || null2) {
            // Two NULLs are equal and a NULL comes before other values. The direction applies to
            // this as well: NULL against 5 gives -1 ascending and 1 descending.
            r = null1 == null2 ? 0 : (null1 ? -1 : 1);
        } else if (datatype_of(at1) == datatype_of(at2) &&
                   (at1->at_sqltype == at2->at_sqltype ||
                    (at1->at_sqltype != RSSQLDT_CHAR && at2->at_sqltype != RSSQLDT_CHAR))) {
            // One class compares its stored bytes, except that a CHAR value
            // against another character type ignores trailing blanks, as
            // the value compare does (two CHAR values keep none).
            r = va_compare(rs_aval_va(cd, at1, av1), rs_aval_va(cd, at2, av2));
        } else {
            bool succ = true;
            r = rs_avnu_cmp(cd, at1, av1, at2, av2, &succ, nullptr);
        }
        if (r != 0) {
            r = r < 0 ? -1 : 1;
            // The direction goes by key position, not by column: for sqlindexes {4, 1}, column 1
            // uses ascending[1]. The first key that differs decides.
            return ascending[i] ? r : -r;
        }
    }
    return 0;
}

int rs_tval_nextblobattr(rs_sysi_t*, rs_ttype_t*, rs_tval_t* tval, int* p_pos) {
    // rs_aval_isblob without a call and a type lookup per column: every
    // fetched row asks.
    const rs_aval_t* av = rs_tval_avals(tval);
    // A negative position starts the search, and each hit is where the next call resumes. With
    // blobs at 1 and 4, calls starting from -1 give 1, then 4, then return 0 with the position
    // still 4.
    int start = *p_pos < 0 ? 0 : *p_pos + 1;
    for (int i = start; static_cast<ss_uint4_t>(i) < tval->tv_nattrs; i++) {
        if ((av[i].ra_flags & RS_AVAL_NULL) == 0 && av[i].ra_va != nullptr && va_isblob(av[i].ra_va)) {
            *p_pos = i;
            return 1;
        }
    }
    return 0;
}

ss_uint4_t rs_tval_grosslen(rs_sysi_t* cd, rs_ttype_t* ttype, rs_tval_t* tval) {
    rs_aval_t* av = rs_tval_avals(tval);
    ss_uint4_t len = 0;
    for (ss_uint4_t i = 0; i < tval->tv_nattrs; i++) {
        len += va_grosslen(rs_aval_va(cd, rs_ttype_atype(cd, ttype, static_cast<int>(i)), &av[i]));
    }
    return len;
}

int rs_tval_trimcharattrs(rs_sysi_t* cd, rs_ttype_t* ttype, rs_tval_t* tval, bool truncate) {
    rs_aval_t* av = rs_tval_avals(tval);
    int allfit = 1;
    for (ss_uint4_t i = 0; i < tval->tv_nattrs; i++) {
        rs_atype_t* at = rs_ttype_atype(cd, ttype, static_cast<int>(i));
        if (at->at_attrtype != RS_ATTRKIND_UNSET && datatype_of(at) == RS_DT_CHAR) {
            if (!rs_aval_fittotype(cd, at, &av[i], truncate)) {
                // The loop carries on after a value that does not fit, so the remaining columns
                // are still processed.
                allfit = 0;
            }
        }
    }
    // Fitting may have replaced the last borrowed value, in which case the buffer is no longer
    // needed.
    if (tval->tv_rowbuf != nullptr && !tval_anyborrowed(tval)) {
        rowbuf_release(&tval->tv_rowbuf);
    }
    return allfit;
}

void rs_tval_cacheall(rs_sysi_t* cd, rs_ttype_t* ttype, rs_tval_t* tval) {
    rs_aval_t* av = rs_tval_avals(tval);
    for (ss_uint4_t i = 0; i < tval->tv_nattrs; i++) {
        rs_atype_t* at = rs_ttype_atype(cd, ttype, static_cast<int>(i));
        if (rs_aval_isnull(cd, at, &av[i]) || at->at_attrtype == RS_ATTRKIND_UNSET) {
            continue;
        }
        // The accessors are called for their effect on the value; their results are dropped. A
        // data type without a case here ends in ss_error.
        switch (datatype_of(at)) {
            case RS_DT_CHAR:
                rs_aval_chardata(cd, at, &av[i], nullptr);
                break;
            case RS_DT_INTEGER:
                rs_aval_long(cd, at, &av[i]);
                break;
            case RS_DT_FLOAT:
                rs_aval_float(cd, at, &av[i]);
                break;
            case RS_DT_DOUBLE:
                rs_aval_double(cd, at, &av[i]);
                break;
            case RS_DT_DATE:
                rs_aval_date(cd, at, &av[i]);
                break;
            case RS_DT_DFLOAT:
                rs_aval_dfl(cd, at, &av[i]);
                break;
            default:
                ss_error;
        }
    }
}

// ---- row buffer -------------------------------------------------------------

void rs_tval_setrowbuf(rs_sysi_t*, rs_ttype_t*, rs_tval_t* tval, void* buffer, bool adopt) {
    ss_byte_t* buf = static_cast<ss_byte_t*>(buffer);
    ss_assert(buf != nullptr);
    // The new reference first: the new buffer may be the old one.
    if (adopt) {
        // Adopting starts the buffer's count afresh, so it is meant for a buffer that nobody holds
        // a reference to yet. Otherwise the row joins the existing holders.
        SsQmemLinkInit(buf);
    } else {
        SsQmemLinkInc(buf);
    }
    if (tval->tv_rowbuf != nullptr) {
        // What rs_aval_freebuf does to a borrowed value, without a call
        // and a type lookup per column of every row.
        rs_aval_t* av = rs_tval_avals(tval);
        for (ss_uint4_t i = 0; i < tval->tv_nattrs; i++) {
            // Values borrowed from the old buffer become NULL, while owned ones stay. New borrowed
            // values therefore have to be put in after this call, not before.
            if (aval_borrowed(&av[i])) {
                av[i].ra_va = nullptr;
                av[i].ra_flags = RS_AVAL_NULL;
            }
        }
        rowbuf_release(&tval->tv_rowbuf);
    }
    tval->tv_rowbuf = buf;
}

// The values are not touched, so none may still borrow from the buffer when it is next read;
// rs_tval_detachrowbuf is the variant that keeps them.
void rs_tval_releaserowbuf(rs_sysi_t*, rs_ttype_t*, rs_tval_t* tval) { rowbuf_release(&tval->tv_rowbuf); }

void rs_tval_detachrowbuf(rs_sysi_t* cd, rs_ttype_t* ttype, rs_tval_t* tval) {
    // The copies come first, because the release may free the memory they are made from.
    tval_unborrowall(cd, ttype, tval);
    rowbuf_release(&tval->tv_rowbuf);
}

// ---- checked test for stored rows ----------------------------------------------

bool rs_tval_vtplfits(rs_sysi_t* cd, rs_ttype_t* ttype, const void* p, std::size_t n,
                      va_index_t* p_grosslen) {
    va_index_t g = 0;
    // The overall layout is tested against n before the loop steps from field to field, since the
    // walk relies on the lengths stored in the data.
    if (!vtpl_fits(p, n, &g)) {
        return false;
    }
    const vtpl_t* t = vtpl_of(p);
    int nattrs = rs_ttype_nattrs(cd, ttype);
    int i = 0;
    for (const va_t* f = vtpl_firstva(t); f != nullptr; f = vtpl_nextva(t, f), i++) {
        // More fields than attributes fail, fewer pass: with 3 attributes, a row of 2 fields is
        // accepted and a fourth field is refused at i = 3.
        if (i >= nattrs || !rs_aval_vafits(cd, rs_ttype_atype(cd, ttype, i), f)) {
            return false;
        }
    }
    // The length is handed out only on success; after a false result the caller's variable is
    // unchanged.
    if (p_grosslen != nullptr) {
        *p_grosslen = g;
    }
    return true;
}
