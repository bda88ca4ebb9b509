// rs0avdsc: conversion of attribute values to and from the descending key
// form, and the rewrite of LIKE patterns for descending key parts.  The
// images and NULL markers are laid out in rs0avdsc.h.
#include "types/rs0avdsc.h"

#include <cstring>

#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "types/rs0atype.h"
#include "types/uti0vaf.h"
#include "types/uti0vai.h"
#include "types/uti0vcmp.h"

namespace {

// Images up to this gross size are built on the stack.
constexpr std::size_t AVDSC_STACKBUF = 256;

// The data and its net length, without a va length prefix. avdsc_ismarker compares both, and
// rs_aval_todesc stores them as the value's data when it is NULL.
struct avdsc_marker_t {
    const ss_byte_t* m_data;
    va_index_t m_len;
};

// The empty string is the single byte 00, so its image is FF. That is a proper prefix of this
// marker and sorts before it, which keeps NULL apart from the empty string.
constexpr ss_byte_t avdsc_m_char[] = {0xFF, 0x00};
// One byte longer than an image. The smallest integer, -2147483648, has the image FF FF FF FF, so
// only the extra 00 puts NULL after it.
constexpr ss_byte_t avdsc_m_int[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr ss_byte_t avdsc_m_dfl[] = {0xFF, 0xFF};
constexpr ss_byte_t avdsc_m_float[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr ss_byte_t avdsc_m_double[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
// Three bytes against the 11 of a date image, so the length alone tells the two apart.
constexpr ss_byte_t avdsc_m_date[] = {0xFF, 0xFF, 0xFF};

// The NULL marker of a type that has a descending form; any other type is
// an internal error.
avdsc_marker_t avdsc_marker(const rs_atype_t* atype) {
    // Chosen by SQL type, while the conversions switch on the data type class. Both rs_aval_todesc
    // and rs_aval_fromdesc call this first, so a type without a descending form is stopped before
    // its value is touched, even when that value is NULL.
    switch (atype->at_sqltype) {
        case RSSQLDT_CHAR:
        case RSSQLDT_VARCHAR:
        case RSSQLDT_LONGVARCHAR:
            return {avdsc_m_char, sizeof(avdsc_m_char)};
        case RSSQLDT_TINYINT:
        case RSSQLDT_SMALLINT:
        case RSSQLDT_INTEGER:
            return {avdsc_m_int, sizeof(avdsc_m_int)};
        case RSSQLDT_NUMERIC:
        case RSSQLDT_DECIMAL:
            return {avdsc_m_dfl, sizeof(avdsc_m_dfl)};
        case RSSQLDT_REAL:
            return {avdsc_m_float, sizeof(avdsc_m_float)};
        case RSSQLDT_FLOAT:
        case RSSQLDT_DOUBLE:
            return {avdsc_m_double, sizeof(avdsc_m_double)};
        case RSSQLDT_DATE:
        case RSSQLDT_TIME:
        case RSSQLDT_TIMESTAMP:
            return {avdsc_m_date, sizeof(avdsc_m_date)};
        default:
            // BIT, BIGINT, the binary types and the NULL type.
            ss_rc_error(atype->at_sqltype);
    }
}

// The lengths must be equal before the bytes are compared. This keeps memcmp inside the data, and
// keeps the integer image FF FF FF FF from passing for the five-byte marker.
inline bool avdsc_ismarker(const va_t* va, const avdsc_marker_t& m) {
    return va_netlen(va) == m.m_len && std::memcmp(va_getdataptr(va), m.m_data, m.m_len) == 0;
}

// The 4-byte image of an integer.  Unsigned arithmetic gives the 32-bit
// two's-complement wrap without undefined behaviour.
inline void avdsc_intimage(ss_int4_t x, ss_byte_t* out) {
    // A larger x gives a smaller u: 2147483647 gives 0, 5 gives 7FFFFFFA, -1 gives 80000000 and
    // -2147483648 gives FFFFFFFF.
    ss_uint4_t u = 2147483647u - static_cast<ss_uint4_t>(x);
    // The high byte goes first so that a byte-by-byte comparison follows the numeric order of u.
    out[0] = static_cast<ss_byte_t>(u >> 24);
    out[1] = static_cast<ss_byte_t>(u >> 16);
    out[2] = static_cast<ss_byte_t>(u >> 8);
    out[3] = static_cast<ss_byte_t>(u);
}

// Subtracting from the same constant undoes the image: 7F FF FF FA gives back 5. The caller must
// have made sure that four bytes are there.
inline ss_int4_t avdsc_intfromimage(const ss_byte_t* p) {
    // Each shifted byte is widened to unsigned first; as a promoted signed int, a high byte of 80
    // or more would be shifted into the sign bit.
    ss_uint4_t u = (static_cast<ss_uint4_t>(p[0]) << 24) | (static_cast<ss_uint4_t>(p[1]) << 16) |
                   (static_cast<ss_uint4_t>(p[2]) << 8) | p[3];
    return static_cast<ss_int4_t>(2147483647u - u);
}

// The negated decimal, false when it does not fit a decimal.
inline bool avdsc_negate(dt_dfl_t* p_dfl) {
    // Tested before and after, because the input may already be an overflow. When the second test
    // fails the decimal has been negated in place, so a caller that must keep its own passes a
    // copy.
    if (dt_dfl_overflow(*p_dfl)) {
        return false;
    }
    dt_dfl_negate(p_dfl);
    return !dt_dfl_overflow(*p_dfl);
}

// Stores src's data complemented as the value's data (an owned va).
void avdsc_setinverted(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, const va_t* src) {
    // src may be the value's own va, and is in the calls from rs_aval_todesc and rs_aval_fromdesc.
    // The complement is therefore finished in a separate buffer or block before the value's va is
    // replaced.
    va_index_t n = 0;
    const ss_byte_t* data = va_getdata(src, &n);
    if (va_grosslen_for(n) <= AVDSC_STACKBUF) {
        ss_byte_t buf[AVDSC_STACKBUF];
        va_t* va = va_of(buf);
        va_setlen(va, n);
        rs_aval_invertbytes(va_getdataptr(va), data, n);
        rs_aval_setva(cd, atype, aval, va);
    } else {
        // With null data the block only gets room for n bytes, which the next line fills. It is
        // then handed over to the value, so it is not released here.
        refdva_t* rva = nullptr;
        refdva_setdata(&rva, nullptr, n);
        rs_aval_invertbytes(va_getdataptr(rva), data, n);
        rs_aval_takeva(cd, atype, aval, rva);
    }
}

// The value's data replaced by data of n bytes (copied).
void avdsc_setdata(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, const void* data,
                   va_index_t n) {
    if (va_grosslen_for(n) <= AVDSC_STACKBUF) {
        ss_byte_t buf[AVDSC_STACKBUF];
        rs_aval_setva(cd, atype, aval, va_setdata(va_of(buf), data, n));
    } else {
        refdva_t* rva = nullptr;
        refdva_setdata(&rva, data, n);
        rs_aval_takeva(cd, atype, aval, rva);
    }
}

// Called after the new bytes are stored. The NULL flag must go, or rs_aval_fromdesc would return
// before looking at a stored marker; the cache must go because it would still describe the
// ascending value.
inline void avdsc_markdesc(rs_aval_t* aval) {
    aval->ra_flags = (aval->ra_flags & ~(RS_AVAL_NULL | RS_AVAL_CACHED)) | RS_AVAL_DESC;
}

}  // namespace

// ---- va-level conversions -------------------------------------------------

void rs_aval_invertbytes(void* dst, const void* src, std::size_t n) {
    ss_byte_t* d = static_cast<ss_byte_t*>(dst);
    const ss_byte_t* s = static_cast<const ss_byte_t*>(src);
    for (std::size_t i = 0; i < n; i++) {
        // Each byte is read before it is written, so dst may equal src. The cast drops the high
        // bits that ~ sets after promotion to int: 41 becomes BE.
        d[i] = static_cast<ss_byte_t>(~s[i]);
    }
}

void rs_aval_vainvert(refdva_t** p_va) {
    ss_assert(p_va != nullptr && *p_va != nullptr);
    va_index_t n = 0;
    ss_byte_t* data = va_getdata(*p_va, &n);
    // With a single link nobody else sees the block. A shared one must be left alone, since
    // changing it would alter the data of its other holders.
    if (refdva_linkcount(*p_va) == 1) {
        rs_aval_invertbytes(data, data, n);
        return;
    }
    refdva_t* fresh = nullptr;
    refdva_setdata(&fresh, nullptr, n);
    rs_aval_invertbytes(va_getdataptr(fresh), data, n);
    // Released only now, because data points into the old block until the complement has been
    // taken.
    refdva_done(p_va);
    *p_va = fresh;
}

void rs_aval_vadescint(refdva_t** p_va) {
    ss_assert(p_va != nullptr && *p_va != nullptr);
    ss_byte_t img[4];
    // The integer is read into the local image before *p_va is replaced.
    avdsc_intimage(va_getlong(*p_va), img);
    refdva_setdata(p_va, img, sizeof(img));
}

void rs_aval_vaascint(refdva_t** p_va) {
    // The integer NULL marker is five bytes long and fails this assertion, so a caller has to deal
    // with markers first.
    ss_assert(p_va != nullptr && *p_va != nullptr && va_netlen(*p_va) == 4);
    refdva_setlong(p_va, avdsc_intfromimage(va_getdataptr(*p_va)));
}

int rs_aval_vadescdfl(refdva_t** p_va, dt_dfl_t* p_dfl) {
    ss_assert(p_va != nullptr && *p_va != nullptr);
    dt_dfl_t local;
    dt_dfl_t* dfl = p_dfl;
    // Without a decimal from the caller the va is decoded into a local one. With one, the va's
    // content is not read, so the two must agree, and the caller's decimal ends up negated: 12.5
    // becomes -12.5.
    if (dfl == nullptr) {
        if (!dt_dfl_setva(&local, *p_va)) {
            return 0;
        }
        dfl = &local;
    }
    if (!avdsc_negate(dfl)) {
        return 0;
    }
    ss_byte_t buf[VA_DFLBUFSIZE];
    // *p_va is first written here, after every step that can fail.
    refdva_setva(p_va, dt_dfl_getva(*dfl, va_of(buf)));
    return 1;
}

int rs_aval_vaascdfl(refdva_t** p_va, dt_dfl_t* p_dfl) {
    ss_assert(p_va != nullptr && *p_va != nullptr);
    dt_dfl_t dfl;
    // Negation is its own inverse, so the same helper leads back to the ascending value. It works
    // on a local decimal, and *p_dfl is set only on success.
    if (!dt_dfl_setva(&dfl, *p_va) || !avdsc_negate(&dfl)) {
        return 0;
    }
    ss_byte_t buf[VA_DFLBUFSIZE];
    refdva_setva(p_va, dt_dfl_getva(dfl, va_of(buf)));
    if (p_dfl != nullptr) {
        *p_dfl = dfl;
    }
    return 1;
}

// ---- values ---------------------------------------------------------------

int rs_aval_todesc(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval) {
    avdsc_marker_t marker = avdsc_marker(atype);
    if (rs_aval_isnull(cd, atype, aval)) {
        avdsc_setdata(cd, atype, aval, marker.m_data, marker.m_len);
        avdsc_markdesc(aval);
        return 1;
    }
    // A second conversion would complement the bytes back to ascending order while the flag still
    // said descending. A converted NULL is caught here too, as its NULL flag is already cleared.
    ss_assert(!rs_aval_isdesc(cd, atype, aval));
    int ok = 1;
    switch (rs_atype_datatype(cd, atype)) {
        case RS_DT_INTEGER: {
            ss_byte_t img[4];
            avdsc_intimage(rs_aval_long(cd, atype, aval), img);
            avdsc_setdata(cd, atype, aval, img, sizeof(img));
            break;
        }
        case RS_DT_DFLOAT: {
            // The cached decimal when there is one, else decoded from the va.
            dt_dfl_t dfl = rs_aval_dfl(cd, atype, aval);
            // dfl is a copy, so returning here leaves the value and its flags unchanged.
            if (!avdsc_negate(&dfl)) {
                return 0;
            }
            ss_byte_t buf[VA_DFLBUFSIZE];
            rs_aval_setva(cd, atype, aval, dt_dfl_getva(dfl, va_of(buf)));
            break;
        }
        case RS_DT_FLOAT:
        case RS_DT_DOUBLE:
        case RS_DT_DATE:
            // These forms have a fixed length within their class, so complementing every byte
            // exactly reverses their byte order.
            avdsc_setinverted(cd, atype, aval, rs_aval_va(cd, atype, aval));
            break;
        case RS_DT_CHAR: {
            // The complemented NUL also reverses the order of a text and its prefix: "A" becomes
            // BE FF and "AB" becomes BE BD FF, so "AB" now sorts first.
            avdsc_setinverted(cd, atype, aval, rs_aval_va(cd, atype, aval));
            // Data that begins with the byte 0 and goes on has an image that
            // begins FF and then a non-zero byte: above the NULL marker.
            ss_byte_t mbuf[4];
            // The empty string's FF is below FF 00 and passes. The data 00 41 00 gives FF BE FF,
            // which is above the marker, so the result is 0.
            ok = va_compare(rs_aval_va(cd, atype, aval),
                            va_setdata(va_of(mbuf), marker.m_data, marker.m_len)) < 0
                     ? 1
                     : 0;
            break;
        }
        default:
            ss_rc_error(rs_atype_datatype(cd, atype));
    }
    // Also reached with ok 0, so that the flag agrees with the image the value now holds.
    avdsc_markdesc(aval);
    return ok;
}

int rs_aval_fromdesc(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval) {
    avdsc_marker_t marker = avdsc_marker(atype);
    if (rs_aval_isnull(cd, atype, aval)) {
        aval->ra_flags &= ~RS_AVAL_DESC;
        return 1;
    }
    const va_t* va = rs_aval_va(cd, atype, aval);
    // Tested before the length and end checks below, which would reject markers as damaged: the
    // integer marker has five bytes, and the character marker does not end in FF.
    if (avdsc_ismarker(va, marker)) {
        // The marker stands for NULL whatever the column's NULL rule.
        rs_atype_t t = *atype;
        // Only the local copy of the type is changed, so the column's own NULL rule stays as it
        // is.
        t.at_flags |= RS_ATYPE_FLAG_NULLALLOWED;
        rs_aval_setnull(cd, &t, aval);
        aval->ra_flags &= ~RS_AVAL_DESC;
        return 1;
    }
    va_index_t n = va_netlen(va);
    const ss_byte_t* data = va_getdataptr(va);
    switch (rs_atype_datatype(cd, atype)) {
        case RS_DT_INTEGER:
            if (n != 4) {
                return 0;
            }
            // data points into the value's own va, so the integer is worked out before the call
            // replaces it.
            rs_aval_setlong(cd, atype, aval, avdsc_intfromimage(data));
            break;
        case RS_DT_DFLOAT: {
            dt_dfl_t dfl;
            if (!dt_dfl_setva(&dfl, va) || !avdsc_negate(&dfl)) {
                return 0;
            }
            // Stores the ascending form with the decimal cached.
            rs_aval_setdfl(cd, atype, aval, dfl);
            break;
        }
        case RS_DT_FLOAT:
        case RS_DT_DOUBLE:
        case RS_DT_DATE: {
            // The class decides the exact length, as complementing alone would accept a damaged
            // image of the wrong size.
            va_index_t want = rs_atype_datatype(cd, atype) == RS_DT_FLOAT    ? 4
                              : rs_atype_datatype(cd, atype) == RS_DT_DOUBLE ? 8
                                                                              : DT_DATE_DATASIZE;
            if (n != want) {
                return 0;
            }
            avdsc_setinverted(cd, atype, aval, va);
            break;
        }
        case RS_DT_CHAR:
            // A character image ends with the complemented NUL.
            if (n == 0 || data[n - 1] != 0xFF) {
                // The test for n == 0 comes first because data[n - 1] would otherwise lie before
                // the data.
                return 0;
            }
            avdsc_setinverted(cd, atype, aval, va);
            break;
        default:
            ss_rc_error(rs_atype_datatype(cd, atype));
    }
    // Cleared last; the failure returns above leave the value still marked as descending.
    aval->ra_flags &= ~RS_AVAL_DESC;
    return 1;
}

// The data's trailing NUL is rewritten like other bytes and matches the FF that ends each
// character image: "A%" is 41 25 00 and becomes BE 25 FF, unless new_esc is itself FF and doubles
// that last byte.
void rs_aval_todesclike(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, int old_esc,
                        int new_esc) {
    // new_esc is narrowed to one byte below, so a value outside this range would turn into a
    // different escape.
    ss_assert(new_esc >= 0 && new_esc <= 255);
    if (rs_aval_isnull(cd, atype, aval)) {
        return;
    }
    va_index_t n = 0;
    const ss_byte_t* data = va_getdata(rs_aval_va(cd, atype, aval), &n);
    // Every byte becomes at most two.
    std::size_t cap = 2 * static_cast<std::size_t>(n);
    ss_byte_t sbuf[AVDSC_STACKBUF];
    // A separate buffer is needed because the output can outgrow the input, which still lies in
    // the value's va.
    ss_byte_t* out = cap <= sizeof(sbuf) ? sbuf : static_cast<ss_byte_t*>(SsMemAlloc(cap));
    const ss_byte_t esc = static_cast<ss_byte_t>(new_esc);
    std::size_t k = 0;
    for (va_index_t i = 0; i < n; i++) {
        ss_byte_t c = data[i];
        // Wildcards keep their own codes because the matcher looks for these bytes, not for their
        // complements.
        if (c == '%' || c == '_') {
            out[k++] = c;
        } else if (c == 0xA0 || c == 0xDA) {
            // Their complements are "_" and "%": taken literally.
            out[k++] = esc;
            out[k++] = static_cast<ss_byte_t>(~c);
        } else if (old_esc >= 0 && c == static_cast<ss_byte_t>(old_esc)) {
            // An escape that is the last byte of the data has nothing to escape and is dropped,
            // without reading past the end.
            if (i + 1 < n) {
                i++;
                // Escaped whatever the complement is: with "\" as the old escape and "!" as the
                // new one, 5C 25 becomes 21 DA, a literal percent sign in image form.
                out[k++] = esc;
                out[k++] = static_cast<ss_byte_t>(~data[i]);
            }
        } else {
            ss_byte_t ic = static_cast<ss_byte_t>(~c);
            // A complement equal to the new escape is doubled so that it reads as itself: with "!"
            // (21), the byte DE is written as 21 21.
            if (ic == esc) {
                out[k++] = esc;
            }
            out[k++] = ic;
        }
    }
    // Copies the pattern into the value, so a heap buffer can be freed right after.
    avdsc_setdata(cd, atype, aval, out, static_cast<va_index_t>(k));
    if (out != sbuf) {
        SsMemFree(out);
    }
    avdsc_markdesc(aval);
}
