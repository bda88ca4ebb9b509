// rs1avnu: numeric reading and comparison of attribute values: the getters
// that read numeric and character values as integer, float, double or
// decimal, the result type of binary arithmetic and the compares across
// types.  Value records and stored forms are those of rs0aval.h.
#include "types/rs1avnu.h"

#include <cctype>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

#include "services/ssdebug.h"
#include "services/ssscan.h"
#include "types/rs0atype.h"
#include "types/rs0avcv.h"
#include "types/rs0sysi.h"
#include "types/uti0vcmp.h"

namespace {

inline int avnu_class(const rs_atype_t* atype) {
    ss_dassert(atype->at_sqltype >= RSSQLDT_MIN && atype->at_sqltype <= RSSQLDT_MAX);
    return rs_atype_types[atype->at_sqltype - RSSQLDT_MIN].st_datatype;
}

inline bool avnu_isnumclass(int dtclass) {
    return dtclass == RS_DT_INTEGER || dtclass == RS_DT_FLOAT || dtclass == RS_DT_DOUBLE ||
           dtclass == RS_DT_DFLOAT;
}

// Only CHAR ignores trailing blanks: its stored values never keep them
// (they go when a value is stored or fitted to the type), so a CHAR value
// equals any character value that differs from it only in trailing
// blanks.  VARCHAR and LONG VARCHAR compare their bytes, blanks and all,
// in the order their keys have on disk, so that the sorter, the key
// search and this compare agree.
inline bool avnu_ischartype(const rs_atype_t* atype) {
    return atype->at_sqltype == RSSQLDT_CHAR;
}

inline int avnu_sign(int c) { return (c > 0) - (c < 0); }

template <class T>
inline int avnu_cmp3(T a, T b) {
    return (a > b) - (a < b);
}

// A double cut toward zero into the 32-bit range; NaN gives 0.
ss_int4_t avnu_dtol(double d) {
    if (std::isnan(d)) {
        return 0;
    }
    d = std::trunc(d);
    if (d >= 2147483647.0) {
        return INT32_MAX;
    }
    if (d <= -2147483648.0) {
        return INT32_MIN;
    }
    return static_cast<ss_int4_t>(d);
}

// Decimal integer text: blanks, a sign, digits; the rest is ignored; no
// digits give 0; beyond the 32-bit range the nearest bound.
ss_int4_t avnu_textlong(const char* s) {
    while (*s != '\0' && std::isspace(static_cast<unsigned char>(*s))) {
        s++;
    }
    bool neg = false;
    if (*s == '+' || *s == '-') {
        neg = *s == '-';
        s++;
    }
    long long v = 0;
    while (*s >= '0' && *s <= '9') {
        if (v <= 2147483648LL) {
            v = v * 10 + (*s - '0');
        }
        s++;
    }
    if (neg) {
        v = -v;
    }
    if (v > INT32_MAX) {
        return INT32_MAX;
    }
    if (v < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<ss_int4_t>(v);
}

// Character data compared with trailing blanks removed.
int avnu_textcmp(rs_sysi_t* cd, rs_atype_t* atype1, rs_aval_t* aval1, rs_atype_t* atype2,
                 rs_aval_t* aval2) {
    va_index_t n1;
    va_index_t n2;
    const char* p1 = rs_aval_chardata(cd, atype1, aval1, &n1);
    const char* p2 = rs_aval_chardata(cd, atype2, aval2, &n2);
    while (n1 > 0 && p1[n1 - 1] == ' ') {
        n1--;
    }
    while (n2 > 0 && p2[n2 - 1] == ' ') {
        n2--;
    }
    int c = std::memcmp(p1, p2, n1 < n2 ? n1 : n2);
    if (c != 0) {
        return avnu_sign(c);
    }
    return avnu_cmp3(n1, n2);
}


}  // namespace

// ---- getters --------------------------------------------------------------

ss_int4_t rs_avnu_getlong(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval) {
    switch (avnu_class(atype)) {
        case RS_DT_CHAR:
            return avnu_textlong(rs_aval_charptr(cd, atype, aval));
        case RS_DT_INTEGER:
            return rs_aval_long(cd, atype, aval);
        case RS_DT_FLOAT:
            return avnu_dtol(rs_aval_float(cd, atype, aval));
        case RS_DT_DOUBLE:
            return avnu_dtol(rs_aval_double(cd, atype, aval));
        case RS_DT_DFLOAT: {
            int v = 0;
            dt_dfl_getint(rs_aval_dfl(cd, atype, aval), &v);
            return v;
        }
        default:
            ss_rc_error(atype->at_sqltype);
    }
    return 0;
}

double rs_avnu_getdouble(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval) {
    switch (avnu_class(atype)) {
        case RS_DT_CHAR: {
            // A text that is no number reads as 0; one out of range keeps
            // the scanned magnitude, which the double setter then refuses.
            double d = 0.0;
            char* end;
            SsStrScanDouble(rs_aval_charptr(cd, atype, aval), &d, &end);
            return d;
        }
        case RS_DT_INTEGER:
            return rs_aval_long(cd, atype, aval);
        case RS_DT_FLOAT:
            return rs_aval_float(cd, atype, aval);
        case RS_DT_DOUBLE:
            return rs_aval_double(cd, atype, aval);
        case RS_DT_DFLOAT: {
            double d = 0.0;
            dt_dfl_getdouble(rs_aval_dfl(cd, atype, aval), &d);
            return d;
        }
        default:
            ss_rc_error(atype->at_sqltype);
    }
    return 0.0;
}

float rs_avnu_getfloat(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval) {
    if (avnu_class(atype) == RS_DT_FLOAT) {
        return rs_aval_float(cd, atype, aval);
    }
    double d = rs_avnu_getdouble(cd, atype, aval);
    // Narrowing beyond the float range is undefined behaviour: give the
    // infinity the narrowing would mean.
    if (d > FLT_MAX) {
        return HUGE_VALF;
    }
    if (d < -FLT_MAX) {
        return -HUGE_VALF;
    }
    return static_cast<float>(d);
}

dt_dfl_t rs_avnu_getdfl(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval) {
    dt_dfl_t dfl = dt_dfl_invalid();
    switch (avnu_class(atype)) {
        case RS_DT_CHAR:
            dt_dfl_setasciiz(&dfl, rs_aval_charptr(cd, atype, aval));
            break;
        case RS_DT_INTEGER:
            dt_dfl_setint(&dfl, rs_aval_long(cd, atype, aval));
            break;
        case RS_DT_FLOAT:
            dt_dfl_setdouble(&dfl, rs_aval_float(cd, atype, aval));
            break;
        case RS_DT_DOUBLE:
            dt_dfl_setdouble(&dfl, rs_aval_double(cd, atype, aval));
            break;
        case RS_DT_DFLOAT:
            dfl = rs_aval_dfl(cd, atype, aval);
            break;
        default:
            ss_rc_error(atype->at_sqltype);
    }
    return dfl;
}

// ---- arithmetic result type ----------------------------------------------

rs_atype_t* rs_avnu_arithtype(rs_sysi_t* cd, rs_atype_t* atype1, rs_atype_t* atype2) {
    int c1 = avnu_class(atype1);
    int c2 = avnu_class(atype2);
    if (c1 == RS_DT_FLOAT || c1 == RS_DT_DOUBLE || c2 == RS_DT_FLOAT || c2 == RS_DT_DOUBLE) {
        return rs_atype_createdouble(cd);
    }
    if (c1 == RS_DT_INTEGER && c2 == RS_DT_INTEGER) {
        return rs_atype_createinteger(cd);
    }
    return rs_atype_createdecimal(cd);
}

// ---- comparison -------------------------------------------------------------

int rs_avnu_cmpint(rs_sysi_t* cd, rs_atype_t* atype1, rs_aval_t* aval1, rs_atype_t* atype2,
                   rs_aval_t* aval2) {
    ss_int4_t l = rs_aval_long(cd, atype1, aval1);
    switch (avnu_class(atype2)) {
        case RS_DT_INTEGER:
            return avnu_cmp3(l, rs_aval_long(cd, atype2, aval2));
        case RS_DT_FLOAT:
            return avnu_cmp3(static_cast<float>(l), rs_aval_float(cd, atype2, aval2));
        case RS_DT_DOUBLE:
            return avnu_cmp3(static_cast<double>(l), rs_aval_double(cd, atype2, aval2));
        case RS_DT_DFLOAT: {
            dt_dfl_t d;
            dt_dfl_setint(&d, l);
            return dt_dfl_compare(d, rs_aval_dfl(cd, atype2, aval2));
        }
        default:
            ss_rc_error(atype2->at_sqltype);
    }
    return 0;
}

int rs_avnu_cmpnumeric(rs_sysi_t* cd, rs_atype_t* atype1, rs_aval_t* aval1, rs_atype_t* atype2,
                       rs_aval_t* aval2) {
    int c1 = avnu_class(atype1);
    int c2 = avnu_class(atype2);
    ss_dassert(avnu_isnumclass(c1) && avnu_isnumclass(c2));
    if (c1 == RS_DT_INTEGER) {
        return rs_avnu_cmpint(cd, atype1, aval1, atype2, aval2);
    }
    if (c2 == RS_DT_INTEGER) {
        return -rs_avnu_cmpint(cd, atype2, aval2, atype1, aval1);
    }
    if (c1 == RS_DT_DFLOAT && c2 == RS_DT_DFLOAT) {
        return dt_dfl_compare(rs_aval_dfl(cd, atype1, aval1), rs_aval_dfl(cd, atype2, aval2));
    }
    // Float, double and decimal against float or double: the arithmetic
    // result type is DOUBLE PRECISION, whose stored order is the numeric
    // order of the doubles.
    return avnu_cmp3(rs_avnu_getdouble(cd, atype1, aval1), rs_avnu_getdouble(cd, atype2, aval2));
}

int rs_avnu_cmp(rs_sysi_t* cd, rs_atype_t* atype1, rs_aval_t* aval1, rs_atype_t* atype2,
                rs_aval_t* aval2, bool* p_succ, su_err_t** p_errh) {
    ss_dassert(!rs_aval_isnull(cd, atype1, aval1) && !rs_aval_isnull(cd, atype2, aval2));
    if (p_succ != nullptr) {
        *p_succ = true;
    }
    int c1 = avnu_class(atype1);
    int c2 = avnu_class(atype2);
    if (c1 == c2) {
        if (c1 == RS_DT_CHAR && (avnu_ischartype(atype1) || avnu_ischartype(atype2)) &&
            va_netlen(rs_aval_va(cd, atype1, aval1)) > 0 &&
            va_netlen(rs_aval_va(cd, atype2, aval2)) > 0) {
            return avnu_textcmp(cd, atype1, aval1, atype2, aval2);
        }
        return avnu_sign(va_compare(rs_aval_va(cd, atype1, aval1), rs_aval_va(cd, atype2, aval2)));
    }
    if (avnu_isnumclass(c1) && avnu_isnumclass(c2)) {
        return rs_avnu_cmpnumeric(cd, atype1, aval1, atype2, aval2);
    }
    if (c1 == RS_DT_CHAR || c2 == RS_DT_CHAR) {
        // The character value takes the other value's type, then the two
        // compare as values of one type.
        bool charfirst = c1 == RS_DT_CHAR;
        rs_atype_t* ctype = charfirst ? atype1 : atype2;
        rs_aval_t* cval = charfirst ? aval1 : aval2;
        rs_atype_t* otype = charfirst ? atype2 : atype1;
        rs_aval_t* oval = charfirst ? aval2 : aval1;
        rs_aval_t tmp;
        rs_aval_initbuf(cd, otype, &tmp);
        int c = -1;
        if (rs_aval_assign(cd, otype, &tmp, ctype, cval, p_errh) &&
            !rs_aval_isnull(cd, otype, &tmp)) {
            c = charfirst ? rs_avnu_cmp(cd, otype, &tmp, otype, oval, p_succ, p_errh)
                          : rs_avnu_cmp(cd, otype, oval, otype, &tmp, p_succ, p_errh);
        } else if (p_succ != nullptr) {
            *p_succ = false;
        }
        rs_aval_freebuf(cd, otype, &tmp);
        return c;
    }
    rs_error_create(p_errh, E_CMPTYPECLASH_SS, rs_atype_name(cd, atype1), rs_atype_name(cd, atype2));
    if (p_succ != nullptr) {
        *p_succ = false;
    }
    return -1;
}

bool rs_avnu_relopcmp_err(rs_sysi_t* cd, rs_atype_t* atype1, rs_aval_t* aval1,
                          rs_atype_t* atype2, rs_aval_t* aval2, int relop, bool* p_succ,
                          su_err_t** p_errh) {
    bool succ = true;
    int c = rs_avnu_cmp(cd, atype1, aval1, atype2, aval2, &succ, p_errh);
    if (!succ) {
        c = -1;
    }
    if (p_succ != nullptr) {
        *p_succ = succ;
    }
    return rs_relop_holds(c, relop);
}

bool rs_avnu_relopcmp(rs_sysi_t* cd, rs_atype_t* atype1, rs_aval_t* aval1, rs_atype_t* atype2,
                      rs_aval_t* aval2, int relop) {
    return rs_avnu_relopcmp_err(cd, atype1, aval1, atype2, aval2, relop, nullptr, nullptr);
}
