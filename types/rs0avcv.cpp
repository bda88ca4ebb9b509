// rs0avcv: value assignment by data type class, text parsing into any type,
// text and SQL-literal output, literal values and length fitting.  See
// rs0avcv.h for the contracts; the stored forms are those of rs0aval.h.
#include "types/rs0avcv.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "services/ssdebug.h"
#include "services/ssltoa.h"
#include "services/ssmem.h"
#include "services/ssscan.h"
#include "types/dt0date.h"
#include "types/dt1dfl.h"
#include "types/rs0atype.h"
#include "types/rs0sysi.h"
#include "types/rs1avnu.h"

namespace {

// Largest magnitude a REAL value may have (bit pattern 0x7effffff).
constexpr double AVCV_REAL_MAX = 1.7014117331926443e+38;
constexpr double AVCV_REAL_MIN = 1.1754943508222875e-38;

// Texts up to this size are converted in a stack buffer.
constexpr std::size_t AVCV_STACKBUF = 256;

inline int avcv_class(rs_sysi_t* cd, rs_atype_t* atype) { return rs_atype_datatype(cd, atype); }

inline bool avcv_isspace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The end rule of numbers in text: the end of the text or white space
// (whatever follows the white space is not examined).
inline bool avcv_endok(const char* p) { return *p == '\0' || avcv_isspace(*p); }

// The value made NULL even when its type does not allow NULL: the caller
// (the table level's NOT NULL check) decides about the NULL afterwards.
void avcv_forcenull(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval) {
    rs_atype_t t = *atype;
    t.at_flags |= RS_ATYPE_FLAG_NULLALLOWED;
    rs_aval_setnull(cd, &t, aval);
}

// The data now holds an ascending form (conversions never produce the
// descending key form).
inline void avcv_clrdesc(rs_aval_t* aval) { aval->ra_flags &= ~RS_AVAL_DESC; }

// Stores n bytes plus a NUL as the value's data (character and binary
// types).  Small data goes through a stack va, so an unshared block of the
// same size is reused without an allocation.
void avcv_storechars(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, const char* data,
                     std::size_t n) {
    ss_assert(n < VA_MAXDYNLEN);
    va_index_t vn = static_cast<va_index_t>(n);
    // Null data: room for n bytes is allocated and nothing is copied (the
    // caller fills it, as reading a blob into a value does).
    if (data != nullptr && vn + 1 + VA_LENGTHMAXLEN <= AVCV_STACKBUF) {
        ss_byte_t buf[AVCV_STACKBUF];
        va_setdataandnull(va_of(buf), data, vn);
        rs_aval_setva(cd, atype, aval, va_of(buf));
    } else {
        refdva_t* rva = nullptr;
        refdva_setdataandnull(&rva, data, vn);
        rs_aval_takeva(cd, atype, aval, rva);
    }
    avcv_clrdesc(aval);
}

// Integer text: white space, a sign, digits, then the end rule; the range
// of the SQL type (INTEGER the signed 32 bits, TINYINT -128..255, SMALLINT
// -32768..65535).  Overflow beyond 32 bits is refused, not wrapped.
bool avcv_parselong(const char* str, int sqltype, ss_int4_t* p_v) {
    long v = 0;
    char* end = nullptr;
    if (SsStrToLongChecked(str, &v, &end) != SS_STRTOL_OK || !avcv_endok(end)) {
        return false;
    }
    if ((sqltype == RSSQLDT_TINYINT && (v < -128 || v > 255)) ||
        (sqltype == RSSQLDT_SMALLINT && (v < -32768 || v > 65535))) {
        return false;
    }
    *p_v = static_cast<ss_int4_t>(v);
    return true;
}

bool avcv_parsedouble(const char* str, double* p_d) {
    char* end = nullptr;
    return SsStrScanDouble(str, p_d, &end) == 1 && avcv_endok(end);
}

// A decimal text must end like integer text does.  p is where the digits
// and points that dt_dfl_setasciiz read end; an exponent marker must have
// an integer after it, and the end rule holds after that integer.
bool avcv_dflendok(const char* p) {
    if (*p == 'e' || *p == 'E' || *p == 'd' || *p == 'D') {
        long e = 0;
        char* end = nullptr;
        if (SsStrToLongChecked(p + 1, &e, &end) == SS_STRTOL_NODIGITS) {
            return false;
        }
        p = end;
    }
    return avcv_endok(p);
}

bool avcv_parsedfl(const char* str, const rs_atype_t* atype, dt_dfl_t* p_dfl) {
    dt_dfl_t dfl = dt_dfl_invalid();
    const char* end = nullptr;
    if (!dt_dfl_setasciiz_end(&dfl, str, &end) || dt_dfl_overflow(dfl) || !avcv_dflendok(end)) {
        return false;
    }
    if (atype->at_sqltype == RSSQLDT_NUMERIC &&
        !dt_dfl_setscale(&dfl, static_cast<int>(atype->at_len), atype->at_scale)) {
        return false;
    }
    *p_dfl = dfl;
    return true;
}

bool avcv_parsedate(rs_sysi_t* cd, rs_atype_t* atype, const char* str, const char* dtfmt,
                    dt_date_t* p_date) {
    const char* mask = dtfmt != nullptr ? dtfmt : rs_atype_defaultformat(cd, atype);
    int kind = DT_DATE_KIND_TIMESTAMP;
    dt_date_t d{};
    int ok = dt_date_setasciiz_kind(&d, mask, str, &kind);
    if (!ok && mask != nullptr && atype->at_sqltype == RSSQLDT_TIMESTAMP) {
        // A time of day alone is a timestamp of today.
        ok = dt_date_setasciiz_kind(&d, rs_sysi_timeformat(cd), str, &kind);
    }
    if (!ok || !rs_aval_fitdatekind(atype->at_sqltype, kind, &d)) {
        return false;
    }
    *p_date = d;
    return true;
}

// The text of a non-NULL value into buf (at least RS_AVCV_TEXTBUFSIZE
// bytes, and DT_DFL_TEXTBUFSIZE for a decimal) without any cut; the length
// goes to *p_len.  False when the value has no text (a date whose masked
// text does not fit the 50-byte buffer, an unreadable decimal).
bool avcv_format(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, const char* dtfmt,
                 char* buf, std::size_t bufsize, const char** p_text, std::size_t* p_len) {
    switch (avcv_class(cd, atype)) {
        case RS_DT_CHAR: {
            va_index_t n = 0;
            const char* data = rs_aval_chardata(cd, atype, aval, &n);
            const void* nul = std::memchr(data, '\0', n);
            *p_text = data;
            *p_len = nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - data)
                                    : n;
            return true;
        }
        case RS_DT_INTEGER:
            SsLtoa(rs_aval_long(cd, atype, aval), buf, 10, 0, ' ', 1);
            break;
        case RS_DT_FLOAT:
            if (!SsDoubleToStr(rs_aval_float(cd, atype, aval), buf, RS_AVCV_TEXTBUFSIZE, 7)) {
                return false;
            }
            if (std::strlen(buf) > 13) {
                SsDoubleTrimZeros(buf, 14);
            }
            break;
        case RS_DT_DOUBLE:
            if (!SsDoubleToStr(rs_aval_double(cd, atype, aval), buf, RS_AVCV_TEXTBUFSIZE, 15)) {
                return false;
            }
            if (std::strlen(buf) > 22) {
                SsDoubleTrimZeros(buf, 23);
            }
            break;
        case RS_DT_DATE: {
            const dt_date_t* d = rs_aval_date(cd, atype, aval);
            const char* mask = dtfmt != nullptr ? dtfmt : rs_atype_defaultformat(cd, atype);
            if (mask != nullptr) {
                if (!dt_date_datetoasciiz(d, mask, buf, RS_AVCV_TEXTBUFSIZE)) {
                    return false;
                }
            } else {
                int kind = atype->at_sqltype == RSSQLDT_DATE   ? DT_DATE_KIND_DATE
                           : atype->at_sqltype == RSSQLDT_TIME ? DT_DATE_KIND_TIME
                                                               : DT_DATE_KIND_TIMESTAMP;
                if (!dt_date_datetoasciiz_sql(d, kind, buf)) {
                    return false;
                }
            }
            break;
        }
        case RS_DT_DFLOAT:
            // The whole text, so that a long one is seen as long rather than
            // cut to a placeholder.
            if (!dt_dfl_getasciiz(rs_aval_dfl(cd, atype, aval), buf, bufsize)) {
                return false;
            }
            break;
        default:
            ss_rc_error(avcv_class(cd, atype));
    }
    *p_text = buf;
    *p_len = std::strlen(buf);
    return true;
}

constexpr std::size_t AVCV_FMTBUFSIZE =
    DT_DFL_TEXTBUFSIZE > RS_AVCV_TEXTBUFSIZE ? DT_DFL_TEXTBUFSIZE : RS_AVCV_TEXTBUFSIZE;

// Assignment between the character class and another class: through the
// text of the source, which must be shorter than 50 characters.
bool avcv_assignbytext(rs_sysi_t* cd, rs_atype_t* dst_atype, rs_aval_t* dst_aval,
                       rs_atype_t* src_atype, rs_aval_t* src_aval, const char* dtfmt) {
    char fbuf[AVCV_FMTBUFSIZE];
    const char* text = nullptr;
    std::size_t len = 0;
    if (!avcv_format(cd, src_atype, src_aval, dtfmt, fbuf, sizeof(fbuf), &text, &len) ||
        len >= static_cast<std::size_t>(RS_AVCV_TEXTBUFSIZE)) {
        return false;
    }
    char tbuf[RS_AVCV_TEXTBUFSIZE];
    std::memcpy(tbuf, text, len);
    tbuf[len] = '\0';
    return rs_aval_setstrfmt(cd, dst_atype, dst_aval, tbuf, dtfmt) != 0;
}

// The range of an integer SQL type: INTEGER the signed 32 bits, TINYINT
// -128..255, SMALLINT -32768..65535.
void avcv_intrange(int sqltype, ss_int4_t* p_lo, ss_int4_t* p_hi) {
    if (sqltype == RSSQLDT_TINYINT) {
        *p_lo = -128;
        *p_hi = 255;
    } else if (sqltype == RSSQLDT_SMALLINT) {
        *p_lo = -32768;
        *p_hi = 65535;
    } else {
        *p_lo = INT32_MIN;
        *p_hi = INT32_MAX;
    }
}

// TINYINT and SMALLINT ranges of assignments from the integer class.
bool avcv_intrangeok(int dst_sqltype, ss_int4_t v) {
    ss_int4_t lo = 0;
    ss_int4_t hi = 0;
    avcv_intrange(dst_sqltype, &lo, &hi);
    return v >= lo && v <= hi;
}

// The integer of a numeric value for an integer target of SQL type
// dst_sqltype.  One rule for every source class: the value itself, fraction
// included, must lie in the target's range (so 2147483647.5 does not fit
// INTEGER and 255.5 does not fit TINYINT); then the fraction is cut toward
// zero.  False for a NaN or a value outside the range.
bool avcv_getlongchecked(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, int dst_sqltype,
                         ss_int4_t* p_v) {
    ss_int4_t lo = 0;
    ss_int4_t hi = 0;
    avcv_intrange(dst_sqltype, &lo, &hi);
    switch (avcv_class(cd, atype)) {
        case RS_DT_FLOAT:
        case RS_DT_DOUBLE: {
            double d = avcv_class(cd, atype) == RS_DT_FLOAT ? rs_aval_float(cd, atype, aval)
                                                            : rs_aval_double(cd, atype, aval);
            // Written so that a NaN fails both tests.
            if (!(d >= static_cast<double>(lo) && d <= static_cast<double>(hi))) {
                return false;
            }
            *p_v = static_cast<ss_int4_t>(std::trunc(d));
            return true;
        }
        case RS_DT_DFLOAT: {
            dt_dfl_t d = rs_aval_dfl(cd, atype, aval);
            dt_dfl_t dlo = dt_dfl_invalid();
            dt_dfl_t dhi = dt_dfl_invalid();
            long v = 0;
            if (dt_dfl_overflow(d) || !dt_dfl_setlong(&dlo, lo) || !dt_dfl_setlong(&dhi, hi) ||
                dt_dfl_compare(d, dlo) < 0 || dt_dfl_compare(d, dhi) > 0 ||
                !dt_dfl_getlong(d, &v)) {
                return false;
            }
            *p_v = static_cast<ss_int4_t>(v);
            return true;
        }
        default: {
            ss_int4_t v = rs_avnu_getlong(cd, atype, aval);
            if (v < lo || v > hi) {
                return false;
            }
            *p_v = v;
            return true;
        }
    }
}

bool avcv_assigndate(rs_sysi_t* cd, rs_atype_t* dst_atype, rs_aval_t* dst_aval,
                     rs_atype_t* src_atype, rs_aval_t* src_aval) {
    dt_date_t d = *rs_aval_date(cd, src_atype, src_aval);
    if (!rs_aval_fitdatekind(dst_atype->at_sqltype, rs_aval_datekind(src_atype->at_sqltype), &d)) {
        return false;
    }
    return rs_aval_setdate(cd, dst_atype, dst_aval, &d) != 0;
}

bool avcv_assignsameclass(rs_sysi_t* cd, rs_atype_t* dst_atype, rs_aval_t* dst_aval,
                          rs_atype_t* src_atype, rs_aval_t* src_aval, int dtclass) {
    int dst = dst_atype->at_sqltype;
    int src = src_atype->at_sqltype;
    bool samenumeric = src == RSSQLDT_NUMERIC && src_atype->at_len == dst_atype->at_len &&
                       src_atype->at_scale == dst_atype->at_scale;
    if (dst == RSSQLDT_NUMERIC && !samenumeric) {
        dt_dfl_t dfl = rs_aval_dfl(cd, src_atype, src_aval);
        if (dt_dfl_overflow(dfl) ||
            !dt_dfl_setscale(&dfl, static_cast<int>(dst_atype->at_len), dst_atype->at_scale)) {
            return false;
        }
        return rs_aval_setdfl(cd, dst_atype, dst_aval, dfl) != 0;
    }
    if (dst == src) {
        // The whole record: flags, shared data, and the cache unless it
        // points into the source's memory.
        rs_aval_copybuf(cd, dst_atype, dst_aval, src_aval);
        return true;
    }
    if (dtclass == RS_DT_DATE) {
        return avcv_assigndate(cd, dst_atype, dst_aval, src_atype, src_aval);
    }
    if (dtclass == RS_DT_INTEGER &&
        !avcv_intrangeok(dst, rs_aval_long(cd, src_atype, src_aval))) {
        return false;
    }
    // Character and binary data are fitted to the target length later
    // (rs_aval_fittotype), not here.
    if (!rs_aval_setva(cd, dst_atype, dst_aval, rs_aval_va(cd, src_atype, src_aval))) {
        return false;
    }
    avcv_clrdesc(dst_aval);
    return true;
}

inline bool avcv_isnumclass(int c) {
    return c == RS_DT_INTEGER || c == RS_DT_FLOAT || c == RS_DT_DOUBLE || c == RS_DT_DFLOAT;
}

// Between two different numeric classes.  The floating conversions need no
// trap frame: no trap reaches one in this program, and an infinity or NaN
// from a narrowing is refused by the setters' range rules.
bool avcv_assignnumeric(rs_sysi_t* cd, rs_atype_t* dst_atype, rs_aval_t* dst_aval,
                        rs_atype_t* src_atype, rs_aval_t* src_aval, int dst_class) {
    switch (dst_class) {
        case RS_DT_INTEGER: {
            ss_int4_t v = 0;
            return avcv_getlongchecked(cd, src_atype, src_aval, dst_atype->at_sqltype, &v) &&
                   rs_aval_setlong(cd, dst_atype, dst_aval, v) != 0;
        }
        case RS_DT_FLOAT:
            return rs_aval_setfloat(cd, dst_atype, dst_aval,
                                    rs_avnu_getfloat(cd, src_atype, src_aval)) != 0;
        case RS_DT_DOUBLE:
            return rs_aval_setdouble(cd, dst_atype, dst_aval,
                                     rs_avnu_getdouble(cd, src_atype, src_aval)) != 0;
        case RS_DT_DFLOAT: {
            dt_dfl_t dfl = rs_avnu_getdfl(cd, src_atype, src_aval);
            if (dt_dfl_overflow(dfl)) {
                return false;
            }
            if (dst_atype->at_sqltype == RSSQLDT_NUMERIC &&
                !dt_dfl_setscale(&dfl, static_cast<int>(dst_atype->at_len),
                                 dst_atype->at_scale)) {
                return false;
            }
            return rs_aval_setdfl(cd, dst_atype, dst_aval, dfl) != 0;
        }
        default:
            ss_rc_error(dst_class);
    }
}

}  // namespace

// ---- assignment -----------------------------------------------------------

int rs_aval_assignfmt(rs_sysi_t* cd, rs_atype_t* dst_atype, rs_aval_t* dst_aval,
                      rs_atype_t* src_atype, rs_aval_t* src_aval, const char* dtfmt,
                      su_err_t** p_errh) {
    if (rs_aval_isnull(cd, src_atype, src_aval)) {
        avcv_forcenull(cd, dst_atype, dst_aval);
        return 1;
    }
    int dc = avcv_class(cd, dst_atype);
    int sc = avcv_class(cd, src_atype);
    ss_rc_assert(dc >= RS_DT_CHAR && dc <= RS_DT_DFLOAT, dc);
    ss_rc_assert(sc >= RS_DT_CHAR && sc <= RS_DT_DFLOAT, sc);
    bool ok;
    if (dc == sc) {
        ok = avcv_assignsameclass(cd, dst_atype, dst_aval, src_atype, src_aval, dc);
    } else if (avcv_isnumclass(dc) && avcv_isnumclass(sc)) {
        ok = avcv_assignnumeric(cd, dst_atype, dst_aval, src_atype, src_aval, dc);
    } else if (dc == RS_DT_CHAR || sc == RS_DT_CHAR) {
        ok = avcv_assignbytext(cd, dst_atype, dst_aval, src_atype, src_aval, dtfmt);
    } else {
        ok = false;  // a date with a number
    }
    if (!ok) {
        rs_error_create(p_errh, E_ILLASSIGN_SS, rs_atype_name(cd, src_atype),
                        rs_atype_name(cd, dst_atype));
        return 0;
    }
    return 1;
}

int rs_aval_assign(rs_sysi_t* cd, rs_atype_t* dst_atype, rs_aval_t* dst_aval,
                   rs_atype_t* src_atype, rs_aval_t* src_aval, su_err_t** p_errh) {
    return rs_aval_assignfmt(cd, dst_atype, dst_aval, src_atype, src_aval, nullptr, p_errh);
}

// ---- text into a value ----------------------------------------------------

namespace {

// The parsers of rs_aval_setstrfmt, one per group of SQL types.  Each
// parses first and stores only a converted value, so a failed conversion
// leaves the value as it was.

int avcv_strchars(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, const char* str,
                  const char*) {
    avcv_storechars(cd, atype, aval, str, std::strlen(str));
    return 1;
}

int avcv_strlong(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, const char* str,
                 const char*) {
    ss_int4_t v = 0;
    return avcv_parselong(str, atype->at_sqltype, &v) && rs_aval_setlong(cd, atype, aval, v) ? 1
                                                                                             : 0;
}

int avcv_strreal(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, const char* str,
                 const char*) {
    double d = 0.0;
    if (!avcv_parsedouble(str, &d)) {
        return 0;
    }
    double m = std::fabs(d);
    if (m != 0.0 && (m < AVCV_REAL_MIN || m > AVCV_REAL_MAX)) {
        return 0;
    }
    return rs_aval_setfloat(cd, atype, aval, static_cast<float>(d)) ? 1 : 0;
}

int avcv_strdouble(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, const char* str,
                   const char*) {
    double d = 0.0;
    return avcv_parsedouble(str, &d) && rs_aval_setdouble(cd, atype, aval, d) ? 1 : 0;
}

int avcv_strdfl(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, const char* str,
                const char*) {
    dt_dfl_t dfl;
    return avcv_parsedfl(str, atype, &dfl) && rs_aval_setdfl(cd, atype, aval, dfl) ? 1 : 0;
}

int avcv_strdate(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, const char* str,
                 const char* dtfmt) {
    dt_date_t d;
    return avcv_parsedate(cd, atype, str, dtfmt, &d) && rs_aval_setdate(cd, atype, aval, &d) ? 1
                                                                                              : 0;
}

// BIT, BIGINT and the NULL type have no text form.
int avcv_strnone(rs_sysi_t*, rs_atype_t* atype, rs_aval_t*, const char*, const char*) {
    ss_rc_error(atype->at_sqltype);
}

}  // namespace

rs_aval_strconv_t rs_aval_strconv(const rs_atype_t* atype) {
    switch (atype->at_sqltype) {
        case RSSQLDT_CHAR:
        case RSSQLDT_VARCHAR:
        case RSSQLDT_LONGVARCHAR:
        case RSSQLDT_BINARY:
        case RSSQLDT_VARBINARY:
        case RSSQLDT_LONGVARBINARY:
            return avcv_strchars;
        case RSSQLDT_TINYINT:
        case RSSQLDT_SMALLINT:
        case RSSQLDT_INTEGER:
            return avcv_strlong;
        case RSSQLDT_REAL:
            return avcv_strreal;
        case RSSQLDT_FLOAT:
        case RSSQLDT_DOUBLE:
            return avcv_strdouble;
        case RSSQLDT_NUMERIC:
        case RSSQLDT_DECIMAL:
            return avcv_strdfl;
        case RSSQLDT_DATE:
        case RSSQLDT_TIME:
        case RSSQLDT_TIMESTAMP:
            return avcv_strdate;
        default:
            return avcv_strnone;
    }
}

int rs_aval_setstrfmt(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, const char* str,
                      const char* dtfmt) {
    return rs_aval_strconv(atype)(cd, atype, aval, str, dtfmt);
}

int rs_aval_setstr(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, const char* str) {
    return rs_aval_setstrfmt(cd, atype, aval, str, nullptr);
}

int rs_aval_setcharfmt(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, const char* data,
                       std::size_t n, const char* dtfmt) {
    if (avcv_class(cd, atype) == RS_DT_CHAR) {
        switch (atype->at_sqltype) {
            case RSSQLDT_CHAR:
            case RSSQLDT_VARCHAR:
            case RSSQLDT_LONGVARCHAR:
            case RSSQLDT_BINARY:
            case RSSQLDT_VARBINARY:
            case RSSQLDT_LONGVARBINARY:
                avcv_storechars(cd, atype, aval, data, n);
                return 1;
            default:
                ss_rc_error(atype->at_sqltype);
        }
    }
    ss_assert(data != nullptr);  // only character and binary values are filled in place
    char sbuf[AVCV_STACKBUF];
    char* text = n < sizeof(sbuf) ? sbuf : static_cast<char*>(SsMemAlloc(n + 1));
    std::memcpy(text, data, n);
    text[n] = '\0';
    int ok = rs_aval_setstrfmt(cd, atype, aval, text, dtfmt);
    if (text != sbuf) {
        SsMemFree(text);
    }
    return ok;
}

int rs_aval_setchar(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, const char* data,
                    std::size_t n) {
    return rs_aval_setcharfmt(cd, atype, aval, data, n, nullptr);
}

// ---- value to text --------------------------------------------------------

std::size_t rs_aval_totextfmt(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval,
                              const char* dtfmt, char* buf, std::size_t bufsize) {
    const char* text = "";
    std::size_t len = 0;
    char fbuf[AVCV_FMTBUFSIZE];
    if (!rs_aval_isnull(cd, atype, aval) &&
        !avcv_format(cd, atype, aval, dtfmt, fbuf, sizeof(fbuf), &text, &len)) {
        text = "";
        len = 0;
    }
    if (bufsize > 0) {
        std::size_t n = len < bufsize ? len : bufsize - 1;
        std::memcpy(buf, text, n);
        buf[n] = '\0';
    }
    return len;
}

std::size_t rs_aval_totext(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, char* buf,
                           std::size_t bufsize) {
    return rs_aval_totextfmt(cd, atype, aval, nullptr, buf, bufsize);
}

char* rs_aval_sqltext(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval) {
    if (rs_aval_isnull(cd, atype, aval)) {
        return SsMemStrdup("NULL");
    }
    if (avcv_class(cd, atype) != RS_DT_CHAR) {
        // A decimal gets its whole text: this text may be parsed again as
        // SQL, where a cut placeholder would change the value.
        char fbuf[AVCV_FMTBUFSIZE];
        const char* text = "";
        std::size_t len = 0;
        if (!avcv_format(cd, atype, aval, nullptr, fbuf, sizeof(fbuf), &text, &len)) {
            text = "";
            len = 0;
        }
        char* s = static_cast<char*>(SsMemAlloc(len + 1));
        std::memcpy(s, text, len);
        s[len] = '\0';
        return s;
    }
    va_index_t n = 0;
    const char* data = rs_aval_chardata(cd, atype, aval, &n);
    const void* nul = std::memchr(data, '\0', n);
    if (nul != nullptr) {
        n = static_cast<va_index_t>(static_cast<const char*>(nul) - data);
    }
    std::size_t quotes = 0;
    for (va_index_t i = 0; i < n; i++) {
        quotes += data[i] == '\'';
    }
    char* s = static_cast<char*>(SsMemAlloc(n + quotes + 3));
    char* p = s;
    *p++ = '\'';
    for (va_index_t i = 0; i < n; i++) {
        if (data[i] == '\'') {
            *p++ = '\'';
        }
        *p++ = data[i];
    }
    *p++ = '\'';
    *p = '\0';
    return s;
}

// ---- literals ---------------------------------------------------------------

rs_aval_t* rs_aval_createconst(rs_sysi_t* cd, rs_atype_t* atype, const char* sqlvalstr,
                               su_err_t** p_errh) {
    rs_aval_t* aval = rs_aval_create(cd, atype);
    rs_aval_setliteral(cd, atype, aval, true);
    if (sqlvalstr == nullptr || std::strcmp(sqlvalstr, "NULL") == 0) {
        return aval;
    }
    int dtclass = avcv_class(cd, atype);
    if (dtclass == RS_DT_CHAR) {
        std::size_t len = std::strlen(sqlvalstr);
        if (len < 2 || sqlvalstr[0] != '\'' || sqlvalstr[len - 1] != '\'') {
            rs_error_create(p_errh, E_ILLCHARCONST_S, sqlvalstr);
            rs_aval_free(cd, atype, aval);
            return nullptr;
        }
        // Between the first and the last quote, a doubled quote is one
        // quote; a pair whose second quote is the closing one is the quote
        // before the closing quote.  A lone quote is taken as it is.
        std::size_t last = len - 1;
        char* buf = static_cast<char*>(SsMemAlloc(len));
        std::size_t n = 0;
        for (std::size_t i = 1; i < last; i++) {
            buf[n++] = sqlvalstr[i];
            if (sqlvalstr[i] == '\'' && sqlvalstr[i + 1] == '\'') {
                if (i + 1 == last) {
                    break;
                }
                i++;
            }
        }
        rs_aval_setchar(cd, atype, aval, buf, n);
        rs_aval_setliteral(cd, atype, aval, true);
        SsMemFree(buf);
        return aval;
    }
    if (!rs_aval_setstr(cd, atype, aval, sqlvalstr)) {
        int code;
        switch (dtclass) {
            case RS_DT_INTEGER:
                code = E_ILLINTCONST_S;
                break;
            case RS_DT_FLOAT:
                code = E_ILLREALCONST_S;
                break;
            case RS_DT_DOUBLE:
                code = E_ILLDBLCONST_S;
                break;
            case RS_DT_DATE:
                code = E_ILLDATECONST_S;
                break;
            default:
                code = E_ILLDECCONST_S;
                break;
        }
        rs_error_create(p_errh, code, sqlvalstr);
        rs_aval_free(cd, atype, aval);
        return nullptr;
    }
    rs_aval_setliteral(cd, atype, aval, true);
    return aval;
}

// ---- fitting to the type --------------------------------------------------

int rs_aval_fittotype(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, bool truncate) {
    int sqltype = atype->at_sqltype;
    if (sqltype != RSSQLDT_CHAR && sqltype != RSSQLDT_VARCHAR && sqltype != RSSQLDT_BINARY &&
        sqltype != RSSQLDT_VARBINARY) {
        return 1;
    }
    // Without a cut only CHAR's blanks can go: the other types' data is
    // never looked at (each row of a load passes here).
    ss_uint4_t tlen = atype->at_len;
    bool cut = truncate && tlen != 0 && tlen != RS_LENGTH_NULL;
    if (!cut && sqltype != RSSQLDT_CHAR) {
        return 1;
    }
    if (rs_aval_isnull(cd, atype, aval) || rs_aval_isblob(cd, atype, aval)) {
        return 1;
    }
    va_index_t n = 0;
    const char* data = rs_aval_chardata(cd, atype, aval, &n);
    va_index_t newlen = n;
    int result = 1;
    if (cut && n > tlen) {
        newlen = tlen;
        result = 0;
    }
    if (sqltype == RSSQLDT_CHAR) {
        while (newlen > 0 && data[newlen - 1] == ' ') {
            newlen--;
        }
    }
    if (newlen != n) {
        // The new data is built before the old is released: data points
        // into it.  Borrowed data is never changed in place.
        refdva_t* rva = nullptr;
        refdva_setdataandnull(&rva, data, newlen);
        rs_aval_takeva(cd, atype, aval, rva);
    }
    return result;
}
