// rs0aval: attribute values: record lifecycle, data sharing and borrowing,
// native getters and setters, byte-wise compare, LIKE and the date
// projections.  The record and the storage forms are described in rs0aval.h.
#include "types/rs0aval.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "services/su0slike.h"
#include "types/rs0atype.h"
#include "types/rs0avcv.h"
#include "types/uti0vaf.h"
#include "types/uti0vai.h"
#include "types/uti0vcmp.h"

namespace {

// Largest accepted magnitudes: half the largest float and double (bit
// patterns 0x7effffff and 0x7fdfffffffffffff), so that a sum of two stored
// values cannot overflow.
constexpr float AVAL_FLOAT_MAX = 1.7014117331926443e+38f;
constexpr double AVAL_DOUBLE_MAX = 8.988465674311579e+307;

inline const rs_atype_info_t& aval_info(const rs_atype_t* atype) {
    ss_dassert(atype->at_sqltype >= RSSQLDT_MIN && atype->at_sqltype <= RSSQLDT_MAX);
    return rs_atype_types[atype->at_sqltype - RSSQLDT_MIN];
}

inline int aval_class(const rs_atype_t* atype) { return aval_info(atype).st_datatype; }

inline bool aval_owned(const rs_aval_t* aval) {
    return aval->ra_va != nullptr && (aval->ra_flags & RS_AVAL_BORROWED) == 0;
}

// Releases owned data, forgets borrowed data and drops the cache.  The flags
// other than CACHED and BORROWED are left to the caller.
void aval_dropdata(rs_aval_t* aval) {
    if (aval_owned(aval)) {
        refdva_done(&aval->ra_va);
    }
    aval->ra_va = nullptr;
    aval->ra_flags &= ~(RS_AVAL_CACHED | RS_AVAL_BORROWED);
}

// Makes the value own a copy of src (which may be the value's own data).  A
// block that nobody else shares and that has the same size is overwritten in
// place, so setting fixed-size values row after row allocates nothing.  The
// value is no longer NULL, borrowed or cached.
void aval_storeva(rs_aval_t* aval, const va_t* src) {
    va_index_t g = va_grosslen(src);
    if (aval_owned(aval) && refdva_linkcount(aval->ra_va) == 1 &&
        va_grosslen(aval->ra_va) == g) {
        if (src != aval->ra_va) {
            std::memmove(aval->ra_va, src, g);
        }
    } else {
        refdva_t* fresh = nullptr;
        refdva_init(&fresh, src);
        aval_dropdata(aval);
        aval->ra_va = fresh;
    }
    aval->ra_flags &= ~(RS_AVAL_NULL | RS_AVAL_BORROWED | RS_AVAL_CACHED);
}

// The data of a native setter's direct path: a new ascending form.
void aval_storenative(rs_aval_t* aval, const va_t* src) {
    aval_storeva(aval, src);
    aval->ra_flags &= ~RS_AVAL_DESC;
}

// The standard NULL-allowed user type of an SQL type code, for the
// temporaries of the converting setters (kept on the stack).
rs_atype_t aval_stdtype(int sqltype) {
    const rs_atype_info_t& info = rs_atype_types[sqltype - RSSQLDT_MIN];
    rs_atype_t t;
    t.at_len = info.st_deflen;
    t.at_scale = static_cast<ss_int1_t>(info.st_defscale);
    t.at_sqltype = static_cast<ss_int1_t>(sqltype);
    t.at_attrtype = RS_ATTRKIND_USER;
    t.at_flags = RS_ATYPE_FLAG_NULLALLOWED;
    return t;
}

// Converting path of the setters: set a temporary value of the standard
// type with the same setter, assign it to the target, free it.
template <class Set>
int aval_setconverted(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, int sqltype,
                      Set set) {
    rs_atype_t ttype = aval_stdtype(sqltype);
    rs_aval_t tval;
    rs_aval_initbuf(cd, &ttype, &tval);
    int ok = set(&ttype, &tval);
    if (ok) {
        ok = rs_aval_assign(cd, atype, aval, &ttype, &tval, nullptr);
    }
    rs_aval_freebuf(cd, &ttype, &tval);
    return ok ? 1 : 0;
}

bool aval_ischartype(int sqltype) {
    return sqltype == RSSQLDT_CHAR || sqltype == RSSQLDT_VARCHAR ||
           sqltype == RSSQLDT_LONGVARCHAR;
}

// Parses the text of a character value as a date, a time or a timestamp.
bool aval_parsechar(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, dt_date_t* p_date,
                    int* p_kind) {
    const char* text = rs_aval_charptr(cd, atype, aval);
    return dt_date_setasciiz_kind(p_date, nullptr, text, p_kind) != 0;
}

}  // namespace

// ---- lifecycle ----------------------------------------------------------

void rs_aval_initbuf(rs_sysi_t*, rs_atype_t*, rs_aval_t* aval) {
    aval->ra_flags = RS_AVAL_NULL;
    aval->ra_va = nullptr;
    std::memset(&aval->ra_cache, 0, sizeof(aval->ra_cache));
}

void rs_aval_freebuf(rs_sysi_t*, rs_atype_t*, rs_aval_t* aval) {
    aval_dropdata(aval);
    aval->ra_flags = RS_AVAL_NULL;
}

void rs_aval_copybuf(rs_sysi_t*, rs_atype_t* atype, rs_aval_t* target, const rs_aval_t* source) {
    if (target == source) {
        return;
    }
    // Take the new reference before the old one goes: both may share a va.
    va_t* va = source->ra_va;
    ss_uint4_t flags = source->ra_flags;
    if (va != nullptr) {
        if (flags & RS_AVAL_BORROWED) {
            refdva_t* fresh = nullptr;
            refdva_init(&fresh, va);
            va = fresh;
            flags &= ~RS_AVAL_BORROWED;
        } else {
            refdva_link(&va);
        }
    }
    aval_dropdata(target);
    target->ra_flags = flags;
    target->ra_va = va;
    target->ra_cache = source->ra_cache;
    if (rs_atype_types[atype->at_sqltype - RSSQLDT_MIN].st_copynative) {
        // Such caches point into the source's memory.
        target->ra_flags &= ~RS_AVAL_CACHED;
    }
}

rs_aval_t* rs_aval_create(rs_sysi_t* cd, rs_atype_t* atype) {
    rs_aval_t* aval = static_cast<rs_aval_t*>(SsMemAlloc(sizeof(rs_aval_t)));
    rs_aval_initbuf(cd, atype, aval);
    return aval;
}

void rs_aval_free(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval) {
    rs_aval_freebuf(cd, atype, aval);
    SsMemFree(aval);
}

rs_aval_t* rs_aval_copy(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval) {
    rs_aval_t* copy = rs_aval_create(cd, atype);
    rs_aval_copybuf(cd, atype, copy, aval);
    return copy;
}

int rs_aval_setnull(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval) {
    if (!rs_atype_nullallowed(cd, atype)) {
        return 0;
    }
    aval_dropdata(aval);
    aval->ra_flags = (aval->ra_flags & ~RS_AVAL_DESC) | RS_AVAL_NULL;
    return 1;
}

int rs_aval_setva(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, const va_t* va) {
    if (va_netlen(va) == 0) {
        return rs_aval_setnull(cd, atype, aval);
    }
    aval_storeva(aval, va);
    return 1;
}

int rs_aval_setvaref(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, va_t* va) {
    if (va_netlen(va) == 0) {
        return rs_aval_setnull(cd, atype, aval);
    }
    if (aval_owned(aval) && aval->ra_va == va) {
        // Borrowing its own data would leave the block without an owner.
        return 1;
    }
    aval_dropdata(aval);
    aval->ra_va = va;
    aval->ra_flags = (aval->ra_flags & ~(RS_AVAL_NULL | RS_AVAL_CACHED)) | RS_AVAL_BORROWED;
    return 1;
}

int rs_aval_takeva(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, refdva_t* rva) {
    if (va_netlen(rva) == 0) {
        int ok = rs_aval_setnull(cd, atype, aval);
        if (aval->ra_va != rva) {
            refdva_done(&rva);
        }
        return ok;
    }
    if (aval_owned(aval) && aval->ra_va == rva) {
        // The caller handed back a second reference to the same block.
        refdva_done(&rva);
    } else {
        aval_dropdata(aval);
        aval->ra_va = rva;
    }
    aval->ra_flags &= ~(RS_AVAL_NULL | RS_AVAL_CACHED | RS_AVAL_BORROWED);
    return 1;
}

void rs_aval_unborrow(rs_sysi_t*, rs_atype_t*, rs_aval_t* aval) {
    if ((aval->ra_flags & RS_AVAL_BORROWED) == 0) {
        return;
    }
    refdva_t* fresh = nullptr;
    refdva_init(&fresh, aval->ra_va);
    aval->ra_va = fresh;
    aval->ra_flags &= ~(RS_AVAL_BORROWED | RS_AVAL_CACHED);
}

bool rs_aval_vafits(rs_sysi_t*, rs_atype_t* atype, const va_t* va) {
    return rs_aval_vafits_class(aval_class(atype), va);
}

bool rs_aval_vafits_class(int datatype, const va_t* va) {
    va_index_t n = va_netlen(va);
    if (n == 0) {
        return !va_isblob(va);
    }
    switch (datatype) {
        case RS_DT_CHAR:
            if (va_isblob(va)) {
                return n >= RS_AVAL_BLOBREFLEN;
            }
            return va_getdataptr(va)[n - 1] == '\0';
        case RS_DT_INTEGER:
            return !va_isblob(va) && va_islongform(va);
        case RS_DT_FLOAT:
            return !va_isblob(va) && va_isfloatform(va);
        case RS_DT_DOUBLE:
            return !va_isblob(va) && va_isdoubleform(va);
        case RS_DT_DATE:
            return !va_isblob(va) && dt_date_isvaform(va);
        case RS_DT_DFLOAT:
            return !va_isblob(va) && dt_dfl_isvaform(va);
        default:
            ss_rc_error(datatype);
    }
}

bool rs_aval_isblob(rs_sysi_t*, rs_atype_t*, const rs_aval_t* aval) {
    return (aval->ra_flags & RS_AVAL_NULL) == 0 && aval->ra_va != nullptr &&
           va_isblob(aval->ra_va);
}

void rs_aval_setliteral(rs_sysi_t*, rs_atype_t*, rs_aval_t* aval, bool literal) {
    if (literal) {
        aval->ra_flags |= RS_AVAL_LITERAL;
    } else {
        aval->ra_flags &= ~RS_AVAL_LITERAL;
    }
}

void rs_aval_setdesc(rs_sysi_t*, rs_atype_t*, rs_aval_t* aval) { aval->ra_flags |= RS_AVAL_DESC; }

void rs_aval_setmark(rs_sysi_t*, rs_atype_t*, rs_aval_t* aval) { aval->ra_flags |= RS_AVAL_MARK; }

// ---- native getters -------------------------------------------------------

char* rs_aval_chardata(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, va_index_t* p_len) {
    char* p = rs_aval_charptr(cd, atype, aval);
    if (p_len != nullptr) {
        va_index_t n = va_netlen(aval->ra_va);
        *p_len = n > 0 ? n - 1 : 0;
    }
    return p;
}

char* rs_aval_charptr(rs_sysi_t*, rs_atype_t*, rs_aval_t* aval) {
    ss_dassert(!(aval->ra_flags & RS_AVAL_NULL) && aval->ra_va != nullptr);
    if ((aval->ra_flags & RS_AVAL_CACHED) == 0) {
        aval->ra_cache.c_ptr = va_getdataptr(aval->ra_va);
        aval->ra_flags |= RS_AVAL_CACHED;
    }
    return const_cast<char*>(reinterpret_cast<const char*>(aval->ra_cache.c_ptr));
}

ss_int4_t rs_aval_long(rs_sysi_t*, rs_atype_t*, rs_aval_t* aval) {
    ss_dassert(!(aval->ra_flags & RS_AVAL_NULL) && aval->ra_va != nullptr);
    if ((aval->ra_flags & RS_AVAL_CACHED) == 0) {
        aval->ra_cache.c_long = va_getlong(aval->ra_va);
        aval->ra_flags |= RS_AVAL_CACHED;
    }
    return aval->ra_cache.c_long;
}

float rs_aval_float(rs_sysi_t*, rs_atype_t*, rs_aval_t* aval) {
    ss_dassert(!(aval->ra_flags & RS_AVAL_NULL) && aval->ra_va != nullptr);
    if ((aval->ra_flags & RS_AVAL_CACHED) == 0) {
        aval->ra_cache.c_float = va_getfloat(aval->ra_va);
        aval->ra_flags |= RS_AVAL_CACHED;
    }
    return aval->ra_cache.c_float;
}

double rs_aval_double(rs_sysi_t*, rs_atype_t*, rs_aval_t* aval) {
    ss_dassert(!(aval->ra_flags & RS_AVAL_NULL) && aval->ra_va != nullptr);
    if ((aval->ra_flags & RS_AVAL_CACHED) == 0) {
        aval->ra_cache.c_double = va_getdouble(aval->ra_va);
        aval->ra_flags |= RS_AVAL_CACHED;
    }
    return aval->ra_cache.c_double;
}

dt_dfl_t rs_aval_dfl(rs_sysi_t*, rs_atype_t*, rs_aval_t* aval) {
    ss_dassert(!(aval->ra_flags & RS_AVAL_NULL) && aval->ra_va != nullptr);
    if ((aval->ra_flags & RS_AVAL_CACHED) == 0) {
        // Stored bytes that are no decimal give an invalid decimal, which
        // arithmetic and compares report; it is not cached.
        if (!dt_dfl_setva(&aval->ra_cache.c_dfl, aval->ra_va)) {
            return dt_dfl_invalid();
        }
        aval->ra_flags |= RS_AVAL_CACHED;
    }
    return aval->ra_cache.c_dfl;
}

dt_date_t* rs_aval_date(rs_sysi_t*, rs_atype_t*, rs_aval_t* aval) {
    ss_dassert(!(aval->ra_flags & RS_AVAL_NULL) && aval->ra_va != nullptr);
    if ((aval->ra_flags & RS_AVAL_CACHED) == 0) {
        aval->ra_cache.c_ptr = va_getdataptr(aval->ra_va);
        aval->ra_flags |= RS_AVAL_CACHED;
    }
    // dt_date_t is a plain array of 11 bytes (alignment 1).
    return reinterpret_cast<dt_date_t*>(const_cast<ss_byte_t*>(aval->ra_cache.c_ptr));
}

// ---- native setters -------------------------------------------------------

int rs_aval_setlong(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, ss_int4_t v) {
    if (aval_class(atype) != RS_DT_INTEGER) {
        return aval_setconverted(cd, atype, aval, RSSQLDT_INTEGER,
                                 [&](rs_atype_t* t, rs_aval_t* a) {
                                     return rs_aval_setlong(cd, t, a, v);
                                 });
    }
    ss_byte_t buf[VA_LONGBUFSIZE];
    aval_storenative(aval, va_setlong(va_of(buf), v));
    aval->ra_cache.c_long = v;
    aval->ra_flags |= RS_AVAL_CACHED;
    return 1;
}

int rs_aval_setfloat(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, float f) {
    if (std::isnan(f)) {
        return 0;
    }
    if (f == 0.0f) {
        f = 0.0f;  // a negative zero is stored as +0
    } else {
        float m = std::fabs(f);
        if (m < FLT_MIN || m > AVAL_FLOAT_MAX) {
            return 0;
        }
    }
    if (aval_class(atype) != RS_DT_FLOAT) {
        return aval_setconverted(cd, atype, aval, RSSQLDT_REAL,
                                 [&](rs_atype_t* t, rs_aval_t* a) {
                                     return rs_aval_setfloat(cd, t, a, f);
                                 });
    }
    ss_byte_t buf[VA_FLOATBUFSIZE];
    aval_storenative(aval, va_setfloat(va_of(buf), f));
    aval->ra_cache.c_float = f;
    aval->ra_flags |= RS_AVAL_CACHED;
    return 1;
}

int rs_aval_setdouble(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, double d) {
    if (std::isnan(d)) {
        return 0;
    }
    int dtclass = aval_class(atype);
    if (dtclass == RS_DT_FLOAT) {
        // Narrowing a double beyond the float range is undefined; such a
        // value lies outside the REAL range anyway.
        if (std::fabs(d) > FLT_MAX) {
            return 0;
        }
        // A non-zero double too small for a float would narrow to 0 and be
        // accepted as zero, while a slightly larger one (a subnormal float)
        // is refused: refuse both.
        float f = static_cast<float>(d);
        if (f == 0.0f && d != 0.0) {
            return 0;
        }
        return rs_aval_setfloat(cd, atype, aval, f);
    }
    if (d == 0.0) {
        d = 0.0;
    } else {
        double m = std::fabs(d);
        if (m < DBL_MIN || m > AVAL_DOUBLE_MAX) {
            return 0;
        }
    }
    if (dtclass != RS_DT_DOUBLE) {
        return aval_setconverted(cd, atype, aval, RSSQLDT_DOUBLE,
                                 [&](rs_atype_t* t, rs_aval_t* a) {
                                     return rs_aval_setdouble(cd, t, a, d);
                                 });
    }
    ss_byte_t buf[VA_DOUBLEBUFSIZE];
    aval_storenative(aval, va_setdouble(va_of(buf), d));
    aval->ra_cache.c_double = d;
    aval->ra_flags |= RS_AVAL_CACHED;
    return 1;
}

int rs_aval_setdfl(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, dt_dfl_t dfl) {
    // An invalid decimal has the empty va as its stored form, which would
    // read as NULL behind a clear NULL flag: refuse it.
    if (dt_dfl_overflow(dfl)) {
        return 0;
    }
    if (aval_class(atype) != RS_DT_DFLOAT) {
        return aval_setconverted(cd, atype, aval, RSSQLDT_DECIMAL,
                                 [&](rs_atype_t* t, rs_aval_t* a) {
                                     return rs_aval_setdfl(cd, t, a, dfl);
                                 });
    }
    ss_byte_t buf[VA_DFLBUFSIZE];
    aval_storenative(aval, dt_dfl_getva(dfl, va_of(buf)));
    aval->ra_cache.c_dfl = dfl;
    aval->ra_flags |= RS_AVAL_CACHED;
    return 1;
}

int rs_aval_setdate(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, const dt_date_t* date) {
    if (aval_class(atype) != RS_DT_DATE) {
        dt_date_t copy = *date;
        return aval_setconverted(cd, atype, aval, RSSQLDT_TIMESTAMP,
                                 [&](rs_atype_t* t, rs_aval_t* a) {
                                     return rs_aval_setdate(cd, t, a, &copy);
                                 });
    }
    ss_byte_t buf[DT_DATE_VASIZE];
    aval_storenative(aval, dt_date_getva(date, va_of(buf)));
    aval->ra_cache.c_ptr = va_getdataptr(aval->ra_va);
    aval->ra_flags |= RS_AVAL_CACHED;
    return 1;
}

// ---- comparison, LIKE, projections ---------------------------------------

bool rs_relop_holds(int c, int relop) {
    switch (relop) {
        case RS_RELOP_EQUAL:
            return c == 0;
        case RS_RELOP_NOTEQUAL:
            return c != 0;
        case RS_RELOP_LT:
            return c < 0;
        case RS_RELOP_GT:
            return c > 0;
        case RS_RELOP_LE:
            return c <= 0;
        case RS_RELOP_GE:
            return c >= 0;
        default:
            ss_rc_error(relop);
    }
    return false;
}

bool rs_aval_cmp(rs_sysi_t* cd, rs_atype_t* atype1, rs_aval_t* aval1, rs_atype_t* atype2,
                 rs_aval_t* aval2, int relop) {
    return rs_relop_holds(va_compare(rs_aval_va(cd, atype1, aval1), rs_aval_va(cd, atype2, aval2)),
                          relop);
}

int rs_aval_like(rs_sysi_t* cd, rs_atype_t* s_atype, rs_aval_t* s_aval, rs_atype_t* p_atype,
                 rs_aval_t* p_aval, rs_atype_t* esc_atype, rs_aval_t* esc_aval) {
    if (aval_class(s_atype) != RS_DT_CHAR || aval_class(p_atype) != RS_DT_CHAR) {
        return 0;
    }
    int esc = -1;
    if (esc_atype != nullptr && esc_aval != nullptr && aval_class(esc_atype) == RS_DT_CHAR &&
        !rs_aval_isnull(cd, esc_atype, esc_aval)) {
        esc = static_cast<unsigned char>(rs_aval_charptr(cd, esc_atype, esc_aval)[0]);
    }
    va_index_t slen;
    va_index_t plen;
    const char* s = rs_aval_chardata(cd, s_atype, s_aval, &slen);
    const char* p = rs_aval_chardata(cd, p_atype, p_aval, &plen);
    return su_like_match(s, slen, p, plen, esc);
}

int rs_aval_datekind(int sqltype) {
    switch (sqltype) {
        case RSSQLDT_DATE:
            return DT_DATE_KIND_DATE;
        case RSSQLDT_TIME:
            return DT_DATE_KIND_TIME;
        case RSSQLDT_TIMESTAMP:
            return DT_DATE_KIND_TIMESTAMP;
        default:
            ss_rc_error(sqltype);
    }
}

bool rs_aval_fitdatekind(int sqltype, int kind, dt_date_t* d) {
    switch (sqltype) {
        case RSSQLDT_DATE:
            if (kind == DT_DATE_KIND_TIME) {
                return false;
            }
            if (kind == DT_DATE_KIND_TIMESTAMP) {
                dt_date_datepart(d);
            }
            return true;
        case RSSQLDT_TIME:
            if (kind == DT_DATE_KIND_DATE) {
                return false;
            }
            if (kind == DT_DATE_KIND_TIMESTAMP) {
                dt_date_timepart(d);
            }
            return true;
        case RSSQLDT_TIMESTAMP:
            if (kind == DT_DATE_KIND_TIME) {
                dt_date_addcurdate(d);
            }
            return true;
        default:
            ss_rc_error(sqltype);
    }
}

namespace {

// The value as a date of the target SQL type: a character value through its
// text, a date value by its own kind; every other type fails.
int aval_asdatetype(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, int target,
                    dt_date_t* p_date) {
    int kind = DT_DATE_KIND_TIMESTAMP;
    dt_date_t d;
    if (aval_ischartype(atype->at_sqltype)) {
        if (!aval_parsechar(cd, atype, aval, &d, &kind)) {
            return 0;
        }
    } else if (aval_class(atype) == RS_DT_DATE) {
        d = *rs_aval_date(cd, atype, aval);
        kind = rs_aval_datekind(atype->at_sqltype);
    } else {
        return 0;
    }
    if (!rs_aval_fitdatekind(target, kind, &d)) {
        return 0;
    }
    *p_date = d;
    return 1;
}

}  // namespace

int rs_aval_asdate(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, dt_date_t* p_date) {
    return aval_asdatetype(cd, atype, aval, RSSQLDT_DATE, p_date);
}

int rs_aval_astime(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, dt_date_t* p_date) {
    return aval_asdatetype(cd, atype, aval, RSSQLDT_TIME, p_date);
}

int rs_aval_astimestamp(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, dt_date_t* p_date) {
    return aval_asdatetype(cd, atype, aval, RSSQLDT_TIMESTAMP, p_date);
}
