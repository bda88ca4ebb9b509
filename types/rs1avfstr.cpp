// rs1avfstr: the string scalar functions.  Each handler states its result
// type in the type pass and in the value pass leaves the result NULL when a
// required argument is NULL.  Results are built in a stack buffer when they
// are short and in one allocation otherwise.
#include "types/rs1avfstr.h"

#include <cstring>

#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "services/su0chcvt.h"
#include "types/rs0avcv.h"
#include "types/rs0sysi.h"
#include "types/rs1avnu.h"

namespace {

// A character argument as the functions read it.
struct avfstr_arg_t {
    const char* data;  // stored bytes
    ss_int8_t len;     // stored bytes used (at most base)
    ss_int8_t base;    // length with CHAR blank-fill: declared length for CHAR
    ss_int8_t decl;    // declared length (2147483647 for LONG VARCHAR)
};

// Reads argument i.  With blankfill a CHAR argument counts as padded to its
// declared length; with cut a non-CHAR one is cut to its declared length.
avfstr_arg_t avfstr_arg(rs_sysi_t* cd, rs_atype_t** atypes, rs_aval_t** avals, int i,
                        bool blankfill, bool cut) {
    avfstr_arg_t a;
    va_index_t n = 0;
    a.data = rs_aval_chardata(cd, atypes[i], avals[i], &n);
    a.decl = rs_atype_length(cd, atypes[i]);
    a.len = n;
    if (blankfill && rs_atype_sqltype(cd, atypes[i]) == RSSQLDT_CHAR) {
        if (a.len > a.decl) {
            a.len = a.decl;
        }
        a.base = a.decl;
    } else {
        if (cut && a.len > a.decl) {
            a.len = a.decl;
        }
        a.base = a.len;
    }
    return a;
}

// Copies the characters [from, to) of the argument to out, blanks where the
// stored data ends first; returns the bytes written.
ss_int8_t avfstr_copy(const avfstr_arg_t& a, ss_int8_t from, ss_int8_t to, char* out) {
    if (to <= from) {
        return 0;
    }
    ss_int8_t stored = a.len > from ? (a.len < to ? a.len : to) - from : 0;
    if (stored > 0) {
        std::memcpy(out, a.data + from, static_cast<size_t>(stored));
    }
    std::memset(out + (stored > 0 ? stored : 0), ' ',
                static_cast<size_t>(to - from - (stored > 0 ? stored : 0)));
    return to - from;
}

// The output buffer of one result.
class avfstr_buf_t {
public:
    explicit avfstr_buf_t(ss_int8_t n)
        : p_(n <= static_cast<ss_int8_t>(sizeof(stack_))
                 ? stack_
                 : static_cast<char*>(SsMemAlloc(static_cast<size_t>(n)))) {}
    ~avfstr_buf_t() {
        if (p_ != stack_) {
            SsMemFree(p_);
        }
    }
    avfstr_buf_t(const avfstr_buf_t&) = delete;
    avfstr_buf_t& operator=(const avfstr_buf_t&) = delete;
    char* get() { return p_; }

private:
    char stack_[256];
    char* p_;
};

int avfstr_setresult(rs_sysi_t* cd, rs_atype_t** p_res_atype, rs_aval_t** p_res_aval,
                     const char* data, ss_int8_t n) {
    int ok = rs_aval_setchar(cd, *p_res_atype, *p_res_aval, data, static_cast<size_t>(n));
    ss_assert(ok);
    return 1;
}

int avfstr_setlong(rs_sysi_t* cd, rs_atype_t** p_res_atype, rs_aval_t** p_res_aval,
                   ss_int8_t v) {
    int ok = rs_aval_setlong(cd, *p_res_atype, *p_res_aval, static_cast<ss_int4_t>(v));
    ss_assert(ok);
    return 1;
}

bool avfstr_iswhite(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f';
}

ss_int8_t avfstr_declsum(ss_int8_t l1, ss_int8_t l2) {
    const ss_int8_t lmax = RS_LENGTH_NULL;
    if (l1 >= lmax || l2 >= lmax || l1 + l2 > lmax - 1) {
        return lmax;
    }
    return l1 + l2;
}

ss_int8_t avfstr_getnum(rs_sysi_t* cd, rs_atype_t** atypes, rs_aval_t** avals, int i) {
    return rs_avnu_getlong(cd, atypes[i], avals[i]);
}

// The first occurrence of pat in s at or after from, -1 when none.
ss_int8_t avfstr_find(const char* s, ss_int8_t slen, const char* pat, ss_int8_t plen,
                      ss_int8_t from) {
    if (plen == 0) {
        return from <= slen ? from : -1;
    }
    for (ss_int8_t i = from; i + plen <= slen; i++) {
        if (s[i] == pat[0] && std::memcmp(s + i, pat, static_cast<size_t>(plen)) == 0) {
            return i;
        }
    }
    return -1;
}

int avfstr_mapcase(rs_sysi_t* cd, rs_atype_t** atypes, rs_aval_t** avals,
                   rs_atype_t** p_res_atype, rs_aval_t** p_res_aval, const ss_byte_t* map) {
    if (!rs_avfun_start(cd, rs_avfun_copytype(cd, atypes[0]), avals, p_res_atype, p_res_aval) ||
        rs_avfun_anynull(cd, atypes, avals, 1)) {
        return 1;
    }
    avfstr_arg_t s = avfstr_arg(cd, atypes, avals, 0, false, false);
    avfstr_buf_t out(s.len);
    SsChTranslate(out.get(), s.data, static_cast<size_t>(s.len), map);
    return avfstr_setresult(cd, p_res_atype, p_res_aval, out.get(), s.len);
}

}  // namespace

RS_AVFUN_HANDLER(rs_avfstr_ascii) {
    if (!rs_avfun_start(cd, rs_atype_createinteger(cd), avals, p_res_atype, p_res_aval) ||
        rs_avfun_anynull(cd, atypes, avals, 1)) {
        return 1;
    }
    avfstr_arg_t s = avfstr_arg(cd, atypes, avals, 0, false, false);
    int c = 0;
    if (s.len > 0) {
        c = static_cast<ss_byte_t>(s.data[0]);
        if (rs_avfun_collation() == 1) {
            c = SsChScand7Swap(c);
        }
    }
    return avfstr_setlong(cd, p_res_atype, p_res_aval, c);
}

RS_AVFUN_HANDLER(rs_avfstr_char) {
    if (!rs_avfun_start(cd, rs_avfun_strtype(cd, 254), avals, p_res_atype, p_res_aval) ||
        rs_avfun_anynull(cd, atypes, avals, 1)) {
        return 1;
    }
    int c = static_cast<ss_byte_t>(avfstr_getnum(cd, atypes, avals, 0) & 0xFF);
    if (rs_avfun_collation() == 1) {
        c = SsChScand7Swap(c);
    }
    char ch = static_cast<char>(c);
    return avfstr_setresult(cd, p_res_atype, p_res_aval, &ch, c == 0 ? 0 : 1);
}

RS_AVFUN_HANDLER(rs_avfstr_concat) {
    ss_int8_t l = avfstr_declsum(rs_atype_length(cd, atypes[0]), rs_atype_length(cd, atypes[1]));
    if (!rs_avfun_start(cd, rs_avfun_strtype(cd, l), avals, p_res_atype, p_res_aval) ||
        rs_avfun_anynull(cd, atypes, avals, 2)) {
        return 1;
    }
    avfstr_arg_t s1 = avfstr_arg(cd, atypes, avals, 0, true, true);
    avfstr_arg_t s2 = avfstr_arg(cd, atypes, avals, 1, true, true);
    avfstr_buf_t out(s1.base + s2.base);
    ss_int8_t n = avfstr_copy(s1, 0, s1.base, out.get());
    n += avfstr_copy(s2, 0, s2.base, out.get() + n);
    return avfstr_setresult(cd, p_res_atype, p_res_aval, out.get(), n);
}

// INSERT(s1, start, n, s2).  A start more than one past the end of s1 puts
// s2 right after s1 (no gap), so the result holds exactly the bytes made.
RS_AVFUN_HANDLER(rs_avfstr_insert) {
    ss_int8_t l1 = rs_atype_length(cd, atypes[0]);
    ss_int8_t l2 = rs_atype_length(cd, atypes[3]);
    if (!rs_avfun_start(cd, rs_avfun_strtype(cd, avfstr_declsum(l1, l2)), avals, p_res_atype,
                        p_res_aval) ||
        rs_avfun_anynull(cd, atypes, avals, 4)) {
        return 1;
    }
    ss_int8_t start = avfstr_getnum(cd, atypes, avals, 1);
    ss_int8_t cnt = avfstr_getnum(cd, atypes, avals, 2);
    if (start < 1 || start > l1 + l2) {
        return rs_avfun_failparam(cd, name, 2, p_res_atype, p_res_aval, p_errh);
    }
    if (cnt < 0) {
        return rs_avfun_failparam(cd, name, 3, p_res_atype, p_res_aval, p_errh);
    }
    avfstr_arg_t s1 = avfstr_arg(cd, atypes, avals, 0, true, false);
    avfstr_arg_t s2 = avfstr_arg(cd, atypes, avals, 3, true, false);
    ss_int8_t head = start - 1 < s1.base ? start - 1 : s1.base;
    ss_int8_t tailfrom = start - 1 + cnt;  // 0-based first character of the tail
    ss_int8_t tail = tailfrom < s1.base ? s1.base - tailfrom : 0;
    avfstr_buf_t out(head + s2.base + tail);
    ss_int8_t n = avfstr_copy(s1, 0, head, out.get());
    n += avfstr_copy(s2, 0, s2.base, out.get() + n);
    if (tail > 0) {
        n += avfstr_copy(s1, tailfrom, s1.base, out.get() + n);
    }
    return avfstr_setresult(cd, p_res_atype, p_res_aval, out.get(), n);
}

RS_AVFUN_HANDLER(rs_avfstr_lcase) {
    return avfstr_mapcase(cd, atypes, avals, p_res_atype, p_res_aval, rs_avfun_lowermap());
}

RS_AVFUN_HANDLER(rs_avfstr_ucase) {
    return avfstr_mapcase(cd, atypes, avals, p_res_atype, p_res_aval, rs_avfun_uppermap());
}

// LEFT and RIGHT: the first or the last cnt characters of the first argument.
static int avfstr_leftright(rs_sysi_t* cd, const char* name, rs_atype_t** atypes, rs_aval_t** avals,
                     rs_atype_t** p_res_atype, rs_aval_t** p_res_aval, su_err_t** p_errh,
                     bool from_right) {
    if (!rs_avfun_start(cd, rs_avfun_strtype(cd, rs_atype_length(cd, atypes[0])), avals,
                        p_res_atype, p_res_aval) ||
        rs_avfun_anynull(cd, atypes, avals, 2)) {
        return 1;
    }
    ss_int8_t cnt = avfstr_getnum(cd, atypes, avals, 1);
    if (cnt < 0) {
        return rs_avfun_failparam(cd, name, 2, p_res_atype, p_res_aval, p_errh);
    }
    avfstr_arg_t s = avfstr_arg(cd, atypes, avals, 0, true, false);
    ss_int8_t k = cnt < s.base ? cnt : s.base;
    avfstr_buf_t out(k);
    ss_int8_t n = from_right ? avfstr_copy(s, s.base - k, s.base, out.get())
                             : avfstr_copy(s, 0, k, out.get());
    return avfstr_setresult(cd, p_res_atype, p_res_aval, out.get(), n);
}

RS_AVFUN_HANDLER(rs_avfstr_left) {
    return avfstr_leftright(cd, name, atypes, avals, p_res_atype, p_res_aval, p_errh, false);
}

RS_AVFUN_HANDLER(rs_avfstr_right) {
    return avfstr_leftright(cd, name, atypes, avals, p_res_atype, p_res_aval, p_errh, true);
}

RS_AVFUN_HANDLER(rs_avfstr_length) {
    if (!rs_avfun_start(cd, rs_atype_createinteger(cd), avals, p_res_atype, p_res_aval) ||
        rs_avfun_anynull(cd, atypes, avals, 1)) {
        return 1;
    }
    avfstr_arg_t s = avfstr_arg(cd, atypes, avals, 0, false, false);
    return avfstr_setlong(cd, p_res_atype, p_res_aval, s.len);
}

// LOCATE(s1, s2 [, start]): a NULL start gives NULL like the other
// arguments; an empty s1 is found at start when start lies within s2.
RS_AVFUN_HANDLER(rs_avfstr_locate) {
    if (!rs_avfun_start(cd, rs_atype_createinteger(cd), avals, p_res_atype, p_res_aval) ||
        rs_avfun_anynull(cd, atypes, avals, 3)) {
        return 1;
    }
    ss_int8_t start = 1;
    if (atypes[2] != nullptr) {
        start = avfstr_getnum(cd, atypes, avals, 2);
        if (start < 1) {
            return rs_avfun_failparam(cd, name, 3, p_res_atype, p_res_aval, p_errh);
        }
    }
    avfstr_arg_t s1 = avfstr_arg(cd, atypes, avals, 0, false, false);
    avfstr_arg_t s2 = avfstr_arg(cd, atypes, avals, 1, false, false);
    ss_int8_t pos = 0;
    if (start <= s2.len) {
        ss_int8_t i = avfstr_find(s2.data, s2.len, s1.data, s1.len, start - 1);
        pos = i < 0 ? 0 : i + 1;
    }
    return avfstr_setlong(cd, p_res_atype, p_res_aval, pos);
}

RS_AVFUN_HANDLER(rs_avfstr_ltrim) {
    if (!rs_avfun_start(cd, rs_avfun_strtype(cd, rs_atype_length(cd, atypes[0])), avals,
                        p_res_atype, p_res_aval) ||
        rs_avfun_anynull(cd, atypes, avals, 1)) {
        return 1;
    }
    avfstr_arg_t s = avfstr_arg(cd, atypes, avals, 0, false, false);
    ss_int8_t i = 0;
    while (i < s.len && avfstr_iswhite(s.data[i])) {
        i++;
    }
    return avfstr_setresult(cd, p_res_atype, p_res_aval, s.data + i, s.len - i);
}

// RTRIM returns a CHAR argument unchanged: its stored form has no trailing
// blanks to remove.
RS_AVFUN_HANDLER(rs_avfstr_rtrim) {
    if (!rs_avfun_start(cd, rs_avfun_strtype(cd, rs_atype_length(cd, atypes[0])), avals,
                        p_res_atype, p_res_aval) ||
        rs_avfun_anynull(cd, atypes, avals, 1)) {
        return 1;
    }
    avfstr_arg_t s = avfstr_arg(cd, atypes, avals, 0, false, false);
    ss_int8_t n = s.len;
    if (rs_atype_sqltype(cd, atypes[0]) != RSSQLDT_CHAR) {
        while (n > 0 && avfstr_iswhite(s.data[n - 1])) {
            n--;
        }
    }
    return avfstr_setresult(cd, p_res_atype, p_res_aval, s.data, n);
}

// REPEAT and SPACE cut their result at 254 bytes, the length of their type.
constexpr ss_int8_t AVFSTR_SHORTMAX = 254;

RS_AVFUN_HANDLER(rs_avfstr_repeat) {
    if (!rs_avfun_start(cd, rs_avfun_strtype(cd, AVFSTR_SHORTMAX), avals, p_res_atype,
                        p_res_aval) ||
        rs_avfun_anynull(cd, atypes, avals, 2)) {
        return 1;
    }
    ss_int8_t cnt = avfstr_getnum(cd, atypes, avals, 1);
    if (cnt < 0) {
        return rs_avfun_failparam(cd, name, 2, p_res_atype, p_res_aval, p_errh);
    }
    avfstr_arg_t s = avfstr_arg(cd, atypes, avals, 0, false, false);
    char out[AVFSTR_SHORTMAX];
    ss_int8_t n = 0;
    for (ss_int8_t i = 0; i < cnt && s.len > 0 && n < AVFSTR_SHORTMAX; i++) {
        ss_int8_t k = s.len < AVFSTR_SHORTMAX - n ? s.len : AVFSTR_SHORTMAX - n;
        std::memcpy(out + n, s.data, static_cast<size_t>(k));
        n += k;
    }
    return avfstr_setresult(cd, p_res_atype, p_res_aval, out, n);
}

RS_AVFUN_HANDLER(rs_avfstr_space) {
    if (!rs_avfun_start(cd, rs_avfun_strtype(cd, AVFSTR_SHORTMAX), avals, p_res_atype,
                        p_res_aval) ||
        rs_avfun_anynull(cd, atypes, avals, 1)) {
        return 1;
    }
    ss_int8_t cnt = avfstr_getnum(cd, atypes, avals, 0);
    if (cnt < 0) {
        return rs_avfun_failparam(cd, name, 1, p_res_atype, p_res_aval, p_errh);
    }
    ss_int8_t n = cnt < AVFSTR_SHORTMAX ? cnt : AVFSTR_SHORTMAX;
    char out[AVFSTR_SHORTMAX];
    std::memset(out, ' ', static_cast<size_t>(n));
    return avfstr_setresult(cd, p_res_atype, p_res_aval, out, n);
}

RS_AVFUN_HANDLER(rs_avfstr_substring) {
    if (!rs_avfun_start(cd, rs_avfun_strtype(cd, rs_atype_length(cd, atypes[0])), avals,
                        p_res_atype, p_res_aval) ||
        rs_avfun_anynull(cd, atypes, avals, 3)) {
        return 1;
    }
    avfstr_arg_t s = avfstr_arg(cd, atypes, avals, 0, true, false);
    ss_int8_t start = avfstr_getnum(cd, atypes, avals, 1);
    ss_int8_t cnt = avfstr_getnum(cd, atypes, avals, 2);
    if (start < 1 || start > s.base) {
        return rs_avfun_failparam(cd, name, 2, p_res_atype, p_res_aval, p_errh);
    }
    if (cnt < 0) {
        return rs_avfun_failparam(cd, name, 3, p_res_atype, p_res_aval, p_errh);
    }
    ss_int8_t end = start - 1 + cnt;
    if (end > s.base) {
        end = s.base;
    }
    avfstr_buf_t out(end - (start - 1));
    ss_int8_t n = avfstr_copy(s, start - 1, end, out.get());
    return avfstr_setresult(cd, p_res_atype, p_res_aval, out.get(), n);
}

// REPLACE(s1, s2, s3).  The result type is taken from the declared lengths
// so that the result is never cut: VARCHAR(L1) when the replacement is not
// longer than the searched text, otherwise room for every possible
// occurrence growing (LONG VARCHAR beyond the VARCHAR lengths or with an
// unbounded length).  A value that still does not fit its type (a searched
// text stored shorter than its declared length) fails with 13085.
namespace {

rs_atype_t* avfstr_replacetype(rs_sysi_t* cd, rs_atype_t** atypes) {
    const ss_int8_t lmax = RS_LENGTH_NULL;
    ss_int8_t l1 = rs_atype_length(cd, atypes[0]);
    ss_int8_t l2 = rs_atype_length(cd, atypes[1]);
    ss_int8_t l3 = rs_atype_length(cd, atypes[2]);
    if (l1 >= lmax) {
        return rs_avfun_strtype(cd, lmax);
    }
    if (l3 <= l2) {
        return rs_avfun_strtype(cd, l1);
    }
    if (l3 >= lmax) {
        return rs_avfun_strtype(cd, lmax);
    }
    // l1 and l3 are below 2^31, so the product fits 64 bits.
    ss_int8_t bound = l1 * l3 / (l2 > 1 ? l2 : 1) + l1;
    return rs_avfun_strtype(cd, bound >= lmax ? lmax : bound);
}

}  // namespace

RS_AVFUN_HANDLER(rs_avfstr_replace) {
    if (!rs_avfun_start(cd, avfstr_replacetype(cd, atypes), avals, p_res_atype, p_res_aval) ||
        rs_avfun_anynull(cd, atypes, avals, 3)) {
        return 1;
    }
    avfstr_arg_t s1 = avfstr_arg(cd, atypes, avals, 0, true, false);
    avfstr_arg_t s2 = avfstr_arg(cd, atypes, avals, 1, false, false);
    avfstr_arg_t s3 = avfstr_arg(cd, atypes, avals, 2, false, false);
    const char* data = s1.data;
    ss_int8_t n = s1.len;
    if (s2.len == 0) {
        if (s1.len == 0) {
            data = s3.data;
            n = s3.len;
        }
    } else if (s3.len != s2.len || std::memcmp(s3.data, s2.data, static_cast<size_t>(s2.len)) != 0) {
        // s1 with CHAR blank-fill, then every non-overlapping occurrence.
        avfstr_buf_t padded(s1.base);
        ss_int8_t plen = avfstr_copy(s1, 0, s1.base, padded.get());
        ss_int8_t count = 0;
        for (ss_int8_t i = avfstr_find(padded.get(), plen, s2.data, s2.len, 0); i >= 0;
             i = avfstr_find(padded.get(), plen, s2.data, s2.len, i + s2.len)) {
            count++;
        }
        ss_int8_t rlen = plen + count * (s3.len - s2.len);
        ss_int8_t typelen = rs_atype_length(cd, *p_res_atype);
        if (rlen > typelen) {
            return rs_avfun_failerr(cd, p_res_atype, p_res_aval, p_errh, E_FUNCFAILED_S, name);
        }
        avfstr_buf_t out(rlen);
        ss_int8_t o = 0;
        ss_int8_t from = 0;
        for (ss_int8_t i = count > 0 ? avfstr_find(padded.get(), plen, s2.data, s2.len, 0) : -1;
             i >= 0; i = avfstr_find(padded.get(), plen, s2.data, s2.len, from)) {
            std::memcpy(out.get() + o, padded.get() + from, static_cast<size_t>(i - from));
            o += i - from;
            std::memcpy(out.get() + o, s3.data, static_cast<size_t>(s3.len));
            o += s3.len;
            from = i + s2.len;
        }
        std::memcpy(out.get() + o, padded.get() + from, static_cast<size_t>(plen - from));
        o += plen - from;
        ss_assert(o == rlen);
        return avfstr_setresult(cd, p_res_atype, p_res_aval, out.get(), o);
    }
    if (n > static_cast<ss_int8_t>(rs_atype_length(cd, *p_res_atype))) {
        return rs_avfun_failerr(cd, p_res_atype, p_res_aval, p_errh, E_FUNCFAILED_S, name);
    }
    return avfstr_setresult(cd, p_res_atype, p_res_aval, data, n);
}
