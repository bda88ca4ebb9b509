// rs0samp: storing column samples on the relation handle and the
// sample-based row estimates (binary search, short scans over equal
// samples, the few-matches rule).
#include "types/rs0samp.h"

#include <algorithm>
#include <cstring>

#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "services/su0slike.h"
#include "types/rs0cons.h"
#include "types/rs0key.h"
#include "types/sqlest.h"
#include "types/uti0vcmp.h"

namespace {

// The bounds check comes first because the in-use query is made with an unsigned index. An
// attribute with no entry, or with an empty sample set, gives null, so later code can divide by
// sa_count without testing for zero.
rs_relh_samples_t* samp_get(rs_relh_t* relh, int ano) {
    if (ano < 0 || static_cast<unsigned int>(ano) >= su_pa_size(relh->rh_samples) ||
        !su_pa_indexinuse(relh->rh_samples, static_cast<unsigned int>(ano))) {
        return nullptr;
    }
    auto* s = static_cast<rs_relh_samples_t*>(
        su_pa_getdata(relh->rh_samples, static_cast<unsigned int>(ano)));
    return (s != nullptr && s->sa_count > 0) ? s : nullptr;
}

// Each sample is its own allocation, so the copies go first, then the pointer array, then the
// struct that holds the count.
void samp_free(rs_relh_samples_t* s) {
    for (ss_uint4_t i = 0; i < s->sa_count; i++) {
        SsMemFree(s->sa_vas[i]);
    }
    SsMemFree(s->sa_vas);
    SsMemFree(s);
}

// A negative tuple count is raised to 0, which keeps the unsigned division in
// rs_relh_rowsforsamples meaningful.
long samp_rows(rs_sysi_t* cd, rs_relh_t* relh) {
    long rows = rs_card_ntuples(cd, rs_relh_card(cd, relh));
    return rows < 0 ? 0 : rows;
}

// Sort and binary-search order of the samples.
bool rs_relh_samplecmp(const va_t* a, const va_t* b) { return va_compare(a, b) < 0; }
int rs_relh_samplesearchcmp(const va_t* sample, const va_t* value) {
    return va_compare(sample, value);
}

// The first sample not below value (the first equal one, or the insertion
// position).
ss_uint4_t samp_lowerbound(const rs_relh_samples_t* s, ss_uint4_t from, const va_t* value) {
    // The answer stays within lo..hi, with hi exclusive. For samples 2, 5, 5, 9 and value 5, mid
    // goes 2, 1, 0 and the result is 1; for value 10 it is 4, the sample count, so the result may
    // not be a valid index.
    ss_uint4_t lo = from;
    ss_uint4_t hi = s->sa_count;
    while (lo < hi) {
        ss_uint4_t mid = lo + (hi - lo) / 2;
        if (rs_relh_samplesearchcmp(s->sa_vas[mid], value) < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

// Expects p to be the lower bound of value, so the equal samples form one run starting there. The
// result minus p is the number of equal samples, and p comes back unchanged when there are none.
ss_uint4_t samp_skipequal(const rs_relh_samples_t* s, ss_uint4_t p, const va_t* value) {
    while (p < s->sa_count && va_compare(s->sa_vas[p], value) == 0) {
        p++;
    }
    return p;
}

// Rows for n matching samples out of m: each sample stands for rows / m
// rows; n stays below m so that no estimate claims every row.
long rs_relh_rowsforsamples(long rows, ss_uint4_t m, ss_uint4_t n) {
    // With 10000 rows and 100 samples q is 100, so 5 matches give 5 * 100 + 50 = 550 rows. If all
    // 100 match, n becomes 99 and the result is 9950. The added half share keeps n = 0 from
    // meaning no rows when q is at least 2.
    unsigned long q = static_cast<unsigned long>(rows) / m;
    if (n > m - 1) {
        n = m - 1;
    }
    return static_cast<long>(q * n + q / 2);
}

// The guess for at most one matching sample, from the relation size and
// the distinct percentage of the samples.
long rs_relh_rowsfewmatches(long rows, const rs_relh_samples_t* s, int relop, bool valuegiven) {
    long c = sql_tupleest(rows, static_cast<int>(s->sa_diffpct));
    long q = rows / static_cast<long>(s->sa_count);
    long res;
    // With a known value the guess is capped at half of one sample's share, since a more common
    // value would probably have hit more samples.
    if (valuegiven && c > q / 2) {
        res = q / 2;
    } else if (c == 1 && rows > 10000) {
        // A guess of one row is raised for larger relations. With 1000000 rows and 100 samples q
        // is 10000, giving 10 * 2 + 1 = 21; with 20000 rows q is 200, giving 2.
        res = q < 1000 ? 2 : (q / 1000) * 2 + 1;
    } else {
        res = c;
    }
    // The guess so far counts equal rows, so the unequal ones are the remainder.
    if (valuegiven && relop == RS_RELOP_NOTEQUAL) {
        res = rows - res;
    }
    return res;
}

// Data of a character-class stored form without its trailing NUL.
const char* samp_chardata(const va_t* va, std::size_t* p_len) {
    // The zero test keeps an empty field from wrapping the length around.
    va_index_t len;
    const ss_byte_t* data = va_getdata(va, &len);
    *p_len = len > 0 ? len - 1 : 0;
    return reinterpret_cast<const char*>(data);
}

// p is the lower bound of value, or 0 when there is no value or the operator is LIKE. Apart from
// LIKE, each case turns p and the run of equal samples into a match count n.
long rs_relh_estrelop(long rows, const rs_relh_samples_t* s, ss_uint4_t p, int relop,
                      const va_t* value, int escape) {
    ss_uint4_t m = s->sa_count;
    bool given = value != nullptr;
    ss_uint4_t n = 0;
    switch (relop) {
        case RS_RELOP_EQUAL:
        case RS_RELOP_NOTEQUAL: {
            ss_uint4_t k = given ? samp_skipequal(s, p, value) - p : 0;
            if (k <= 1) {
                return rs_relh_rowsfewmatches(rows, s, relop, given);
            }
            n = (relop == RS_RELOP_EQUAL) ? k : m - k;
            break;
        }
        case RS_RELOP_LT:
        case RS_RELOP_LT_VECTOR:
            // Samples before the lower bound are strictly smaller. For 2, 5, 5, 9 and value 5, p
            // is 1, so LT counts 1, LE 3, GT 1 and GE 3.
            n = p;
            break;
        case RS_RELOP_LE:
        case RS_RELOP_LE_VECTOR:
            n = given ? samp_skipequal(s, p, value) : p;
            break;
        case RS_RELOP_GT:
        case RS_RELOP_GT_VECTOR:
            n = m - (given ? samp_skipequal(s, p, value) : p);
            break;
        case RS_RELOP_GE:
        case RS_RELOP_GE_VECTOR:
            n = m - p;
            break;
        case RS_RELOP_LIKE: {
            if (given) {
                std::size_t patlen;
                const char* pat = samp_chardata(value, &patlen);
                // Matches of a pattern need not be neighbours in sort order, so each sample is
                // tested and p is not used.
                for (ss_uint4_t i = 0; i < m; i++) {
                    std::size_t len;
                    const char* text = samp_chardata(s->sa_vas[i], &len);
                    n += static_cast<ss_uint4_t>(su_like_match(text, len, pat, patlen, escape));
                }
            }
            if (n <= 1) {
                return rs_relh_rowsfewmatches(rows, s, relop, given);
            }
            break;
        }
        default:
            ss_rc_error(relop);
    }
    return rs_relh_rowsforsamples(rows, m, n);
}

long rs_relh_estrange(long rows, const rs_relh_samples_t* s, ss_uint4_t p, const va_t* begin,
                      bool begin_incl, const va_t* end, bool end_incl, bool fewmatches) {
    ss_uint4_t m = s->sa_count;
    if (begin != nullptr && !begin_incl) {
        p = samp_skipequal(s, p, begin);
    }
    ss_uint4_t i = m;
    if (end != nullptr) {
        // Searching from p rather than from 0 keeps i at or above p. A range whose end sorts
        // before its begin therefore gives i - p = 0 instead of an unsigned wrap.
        i = samp_lowerbound(s, p, end);
        if (end_incl) {
            i = samp_skipequal(s, i, end);
        }
    }
    if (fewmatches && i - p <= 1) {
        return rs_relh_rowsfewmatches(rows, s, RS_RELOP_EQUAL, true);
    }
    return rs_relh_rowsforsamples(rows, m, i - p);
}

}  // namespace

void rs_relh_setsamples(rs_sysi_t* cd, rs_relh_t* relh, int ano, vtpl_t** keyvalues, int count) {
    ss_assert(relh != nullptr && ano >= 0);
    // Zero marks a handle not yet sampled, so samples of further attributes keep the first row
    // count and change count. While the relation has no rows the mark stays 0 and the next call
    // sets both again.
    if (relh->rh_sampledrows == 0) {
        relh->rh_nchanges = 0;
        relh->rh_sampledrows = samp_rows(cd, relh);
    }
    // Old samples go before the early returns below, so a call that stores nothing also leaves no
    // stale ones.
    if (su_pa_indexinuse(relh->rh_samples, static_cast<unsigned int>(ano))) {
        samp_free(static_cast<rs_relh_samples_t*>(
            su_pa_remove(relh->rh_samples, static_cast<unsigned int>(ano))));
    }
    if (count <= 0 || keyvalues == nullptr) {
        return;
    }
    rs_key_t* key = rs_relh_clusterkey(cd, relh);
    // Translates the attribute number into its position among the clustering key parts, which is
    // how the fields of the key values are addressed.
    int kpno = key != nullptr ? rs_key_searchkpno(cd, key, ano) : -1;
    if (kpno < 0) {
        return;
    }
    auto* s = static_cast<rs_relh_samples_t*>(SsMemAlloc(sizeof(rs_relh_samples_t)));
    s->sa_count = static_cast<ss_uint4_t>(count);
    s->sa_vas = static_cast<va_t**>(SsMemAlloc(sizeof(va_t*) * s->sa_count));
    for (ss_uint4_t i = 0; i < s->sa_count; i++) {
        // A key shorter than the part reads the field as the empty va.
        const va_t* field = vtpl_getva_at(keyvalues[i], kpno);
        // The copy takes the full stored size of the field, so the samples do not depend on the
        // caller's key values afterwards.
        va_t* copy = static_cast<va_t*>(SsMemAlloc(va_grosslen(field)));
        va_setva(copy, field);
        s->sa_vas[i] = copy;
    }
    // Both the binary search and the distinct count below rely on this order.
    std::sort(s->sa_vas, s->sa_vas + s->sa_count, rs_relh_samplecmp);
    ss_uint4_t distinct = 1;
    for (ss_uint4_t i = 1; i < s->sa_count; i++) {
        if (va_compare(s->sa_vas[i - 1], s->sa_vas[i]) != 0) {
            distinct++;
        }
    }
    // The fraction is cut off: 3 distinct values in 4 samples give 75, and 1 in 300 gives 0.
    s->sa_diffpct = static_cast<ss_uint4_t>(static_cast<double>(distinct) / s->sa_count * 100.0);
    su_pa_insertat(relh->rh_samples, static_cast<unsigned int>(ano), s);
}

int rs_relh_estimate(rs_sysi_t* cd, rs_relh_t* relh, int ano, int relop, va_t* value,
                     bool begin_incl, va_t* end, bool end_incl, bool fewmatches, int escape,
                     long* p_nrows) {
    ss_assert(relh != nullptr && p_nrows != nullptr);
    const rs_relh_samples_t* s = samp_get(relh, ano);
    if (s == nullptr) {
        *p_nrows = RS_RELH_EST_NOSAMPLES;
        return 0;
    }
    long rows = samp_rows(cd, relh);
    ss_uint4_t p = 0;
    // A pattern has no place in the sort order, so LIKE skips the search. A null value leaves p at
    // 0, which for a range means an open begin.
    if (relop != RS_RELOP_LIKE && value != nullptr) {
        p = samp_lowerbound(s, 0, value);
    }
    if (relop == RS_RELH_EST_RANGE) {
        *p_nrows = rs_relh_estrange(rows, s, p, value, begin_incl, end, end_incl, fewmatches);
    } else {
        *p_nrows = rs_relh_estrelop(rows, s, p, relop, value, escape);
    }
    return 1;
}

int rs_relh_estconstr(rs_sysi_t* cd, rs_relh_t* relh, int ano, int relop, va_t* value, int escape,
                      long* p_nrows) {
    // The range arguments are placeholders that the operator path does not read.
    return rs_relh_estimate(cd, relh, ano, relop, value, false, nullptr, false, false, escape,
                            p_nrows);
}

int rs_relh_estrangeconstr(rs_sysi_t* cd, rs_relh_t* relh, int ano, va_t* begin, bool begin_incl,
                           va_t* end, bool end_incl, bool fewmatches, long* p_nrows) {
    return rs_relh_estimate(cd, relh, ano, RS_RELH_EST_RANGE, begin, begin_incl, end, end_incl,
                            fewmatches, SU_LIKE_NOESCAPE, p_nrows);
}
