// uti0vcmp: va and v-tuple comparisons, the node-search compare state, and
// key prefix compression, expansion and separator keys (see uti0vcmp.h for
// the prefix units).
#include "types/uti0vcmp.h"

#include <cstdint>
#include <cstring>

#include "services/ssdebug.h"
#include "services/ssmem.h"

namespace {

// A field being walked: its data and length, and the next field's start.
struct field_t {
    const ss_byte_t* d;
    va_index_t len;
    const ss_byte_t* next;
};

inline field_t field_at(const ss_byte_t* p) {
    field_t f;
    int hl = va_lenlen_h(p[0]);
    f.len = va_netlen_b(p);
    f.d = p + hl;
    f.next = f.d + f.len;
    return f;
}

inline const ss_byte_t* tdata(const vtpl_t* t) { return va_getdataptr(vtpl_va(t)); }
inline const ss_byte_t* tend(const vtpl_t* t) { return tdata(t) + vtpl_netlen(t); }

// Offset of the first byte where a and b differ within their first m bytes,
// or m when those are equal: eight bytes at a time, the rest singly.
inline std::size_t first_difference(const ss_byte_t* a, const ss_byte_t* b, std::size_t m) {
    std::size_t d = 0;
    for (; d + 8 <= m; d += 8) {
        ss_uint8_t x = ss_le_load8(a + d) ^ ss_le_load8(b + d);
        if (x != 0) {
            return d + static_cast<std::size_t>(__builtin_ctzll(x) / 8);
        }
    }
    while (d < m && a[d] == b[d]) {
        d++;
    }
    return d;
}

// The order of two fields' data: the bytes as unsigned, then the length.
// Sort fields are mostly a few bytes long, for which a call of memcmp
// costs more than the compare itself.
inline int data_compare(const ss_byte_t* a, va_index_t la, const ss_byte_t* b, va_index_t lb) {
    va_index_t m = la < lb ? la : lb;
    std::size_t d = first_difference(a, b, m);
    if (d < m) {
        return a[d] < b[d] ? -1 : 1;
    }
    return la < lb ? -1 : la > lb ? 1 : 0;
}

// Writes a tuple header for n data bytes at p; returns the header length.
inline int put_header(ss_byte_t* p, va_index_t n) { return va_setlen(va_of(p), n); }

// n bytes from s to d (no overlap): the short copies of a key value's
// pieces in line, longer ones by memcpy.
inline void copy_bytes(ss_byte_t* d, const ss_byte_t* s, std::size_t n) {
    if (n > 16) {
        std::memcpy(d, s, n);
    } else if (n >= 8) {
        std::uint64_t a, b;
        std::memcpy(&a, s, 8);
        std::memcpy(&b, s + n - 8, 8);
        std::memcpy(d, &a, 8);
        std::memcpy(d + n - 8, &b, 8);
    } else if (n >= 4) {
        std::uint32_t a, b;
        std::memcpy(&a, s, 4);
        std::memcpy(&b, s + n - 4, 4);
        std::memcpy(d, &a, 4);
        std::memcpy(d + n - 4, &b, 4);
    } else if (n > 0) {
        d[0] = s[0];
        d[n / 2] = s[n / 2];
        d[n - 1] = s[n - 1];
    }
}

// Gross length of a field of n data bytes written by put_field.
inline va_index_t field_grosslen(va_index_t n, bool blob) {
    return blob ? n + VA_LENGTHMAXLEN : va_grosslen_for(n);
}

// Writes a field of the bytes a (na) followed by b (nb) at p, in the blob
// form when blob is set, else with the shortest header; returns the bytes
// written.
// Writes the header of a field of n data bytes at p (the blob form when
// blob is set, else the shortest); returns its length.
inline int put_fieldhead(ss_byte_t* p, va_index_t n, bool blob) {
    if (blob) {
        p[0] = VA_BLOBVALEN;
        ss_le_store4(p + 1, n);
        return VA_LENGTHMAXLEN;
    }
    return put_header(p, n);
}

va_index_t put_field(ss_byte_t* p, const ss_byte_t* a, va_index_t na, const ss_byte_t* b,
                     va_index_t nb, bool blob = false) {
    int hl = put_fieldhead(p, na + nb, blob);
    if (na > 0) {
        std::memcpy(p + hl, a, na);
    }
    if (nb > 0) {
        std::memcpy(p + hl + na, b, nb);
    }
    return hl + na + nb;
}

}  // namespace

int va_compare(const va_t* a, const va_t* b) {
    va_index_t la, lb;
    const ss_byte_t* da = va_getdata(a, &la);
    const ss_byte_t* db = va_getdata(b, &lb);
    return data_compare(da, la, db, lb);
}


// The bytes of two tuples are equal up to their first difference, and so are
// all their fields that end before it, headers included: the field by field
// compare starts with the field holding that byte.  When one tuple's bytes
// are all a prefix of the other's, its fields are the other's first fields.
int vtpl_compare(const vtpl_t* a, const vtpl_t* b) {
    const ss_byte_t* pa = tdata(a);
    const ss_byte_t* ea = tend(a);
    const ss_byte_t* pb = tdata(b);
    const ss_byte_t* eb = tend(b);
    std::size_t na = static_cast<std::size_t>(ea - pa);
    std::size_t nb = static_cast<std::size_t>(eb - pb);
    std::size_t d = first_difference(pa, pb, na < nb ? na : nb);
    if (d == na || d == nb) {
        return na < nb ? -1 : na > nb ? 1 : 0;
    }
    const ss_byte_t* at = pa + d;
    for (;;) {
        field_t f = field_at(pa);
        if (f.next > at) {
            if (at >= f.d) {
                // Inside the data of two fields with the same header.
                return *at < pb[d] ? -1 : 1;
            }
            break;
        }
        pa = f.next;
    }
    pb += pa - tdata(a);
    while (pa < ea && pb < eb) {
        field_t fa = field_at(pa);
        field_t fb = field_at(pb);
        int c = data_compare(fa.d, fa.len, fb.d, fb.len);
        if (c != 0) {
            return c;
        }
        pa = fa.next;
        pb = fb.next;
    }
    if (pa < ea) {
        return 1;
    }
    if (pb < eb) {
        return -1;
    }
    return 0;
}

int vtpl_compare_dir(const vtpl_t* a, const vtpl_t* b, const vtpl_dir_t* dir) {
    ss_int4_t n = dir[0];
    const ss_byte_t* pa = tdata(a);
    const ss_byte_t* ea = tend(a);
    const ss_byte_t* pb = tdata(b);
    const ss_byte_t* eb = tend(b);
    static const ss_byte_t empty = 0;
    for (ss_int4_t i = 0; i < n; i++) {
        field_t fa = field_at(pa < ea ? pa : &empty);
        field_t fb = field_at(pb < eb ? pb : &empty);
        int c = data_compare(fa.d, fa.len, fb.d, fb.len);
        if (c != 0) {
            ss_int4_t code = dir[1 + i];
            if (code == 0) {
                return c;
            }
            if (code == 1 && (fa.len == 0 || fb.len == 0)) {
                return c;
            }
            return -c;
        }
        if (pa < ea) {
            pa = fa.next;
        }
        if (pb < eb) {
            pb = fb.next;
        }
    }
    return 0;
}

// ---- compare state -------------------------------------------------------------

namespace {

// The compare of a state still at its key's start with a whole key, decided
// on the two encodings at once: up to the first differing byte they hold
// the same field headers and bytes, so when that byte lies in the data of
// a field of the short header form in both, the field rule answers with
// that byte, and the units before it are the whole fields passed (each its
// length and one for its end) and the field's bytes before it.  Any other
// case (a difference in a header, one encoding the start of the other, a
// field of the long or blob form on the way) is left to the caller's walk
// (false).
bool compare_fromstart(vtpl_cmpstate_t* cs, const vtpl_t* key, int* p_r) {
    const ss_byte_t* a = cs->cs_start;
    const ss_byte_t* b = tdata(key);
    va_index_t alen = static_cast<va_index_t>(cs->cs_end - a);
    va_index_t blen = vtpl_netlen(key);
    va_index_t m = alen < blen ? alen : blen;
    va_index_t d = static_cast<va_index_t>(first_difference(a, b, m));
    if (d == m) {
        return false;
    }
    ss_uint4_t units = 0;
    for (va_index_t o = 0;;) {
        ss_byte_t h = a[o];
        if (h >= VA_LONGVALEN || d == o) {
            return false;
        }
        if (d <= o + h) {
            va_index_t i = d - o - 1;
            int r = static_cast<int>(a[d]) - static_cast<int>(b[d]);
            if (r > 0) {
                cs->cs_pos = units + i;
                cs->cs_left = h - i;
                cs->cs_p = a + d;
            }
            *p_r = r;
            return true;
        }
        units += h + 1u;
        o += h + 1u;
    }
}

}  // namespace

int vtpl_cmpstate_compare(vtpl_cmpstate_t* cs, const vtpl_t* remainder, void* cbarg) {
    int r;
    if (cs->cs_pos == 0 && compare_fromstart(cs, remainder, &r)) {
        return r;
    }
    ss_uint4_t pos = cs->cs_pos;
    const ss_byte_t* kp = cs->cs_p;
    va_index_t kleft = cs->cs_left;
    const ss_byte_t* rp = tdata(remainder);
    const ss_byte_t* re = tend(remainder);
    static const ss_byte_t empty = 0;
    for (;;) {
        field_t rf = field_at(rp < re ? rp : &empty);
        const ss_byte_t* rnext = rp < re ? rf.next : re;
        va_index_t m = kleft < rf.len ? kleft : rf.len;
        for (va_index_t i = 0; i < m; i++) {
            if (kp[i] != rf.d[i]) {
                int d = static_cast<int>(kp[i]) - static_cast<int>(rf.d[i]);
                if (d > 0) {
                    cs->cs_pos = pos + i;
                    cs->cs_left = kleft - i;
                    cs->cs_p = kp + i;
                }
                return d;
            }
        }
        if (rf.len < kleft) {
            // The node key's field ends first: the search key is greater.
            cs->cs_pos = pos + rf.len;
            cs->cs_left = kleft - rf.len;
            cs->cs_p = kp + rf.len;
            return 1;
        }
        if (kleft < rf.len) {
            return -1;
        }
        pos += m;
        kp += m;
        if (kp >= cs->cs_end) {
            // The search key has no further field.
            if (rnext < re) {
                return -1;
            }
            if (cs->cs_callback == nullptr) {
                return 0;
            }
            int r = cs->cs_callback(cs->cs_userdata, cbarg);
            if (r >= 1) {
                cs->cs_pos = pos;
                cs->cs_left = 0;
                cs->cs_p = kp;
            }
            return r;
        }
        // Pass the field boundary of the search key.
        field_t kf = field_at(kp);
        pos += 1;
        kp = kf.d;
        kleft = kf.len;
        if (rnext >= re) {
            cs->cs_pos = pos;
            cs->cs_left = kleft;
            cs->cs_p = kp;
            return 1;
        }
        rp = rnext;
    }
}

int vtpl_cmpstate_comparekey_full(vtpl_cmpstate_t* cs, ss_uint4_t n, const vtpl_t* remainder,
                                  void* cbarg) {
    if (n == cs->cs_pos) {
        return vtpl_cmpstate_compare(cs, remainder, cbarg);
    }
    if (n < cs->cs_pos && vtpl_grosslen(remainder) == 2 && vtpl_bytes(remainder)[1] == 0) {
        // A remainder of one empty field with a prefix below the position
        // is a key equal to the one before it (in a strictly sorted node no
        // other key compresses so): the state passed that key on its bytes,
        // so it is above this one as well.
        return 1;
    }
    if (n > cs->cs_pos && cs->cs_left == 0 && cs->cs_p >= cs->cs_end) {
        // The search key is used up: a node key sharing more with the keys
        // passed than the search key has extends it with further fields.
        return -1;
    }
    return n > cs->cs_pos ? 1 : -1;
}

namespace {

// The remainder's first field keeps the blob mark of the key's field when it
// holds bytes of its own; an empty one takes its header from the
// predecessor's field on expansion (build_expand).  The key's current field
// is the one ending where the state's bytes left end: found here, once per
// compression, so that the compares carry nothing for it.
bool state_remblob(const vtpl_cmpstate_t* cs) {
    if (cs->cs_left == 0) {
        return false;
    }
    const ss_byte_t* fend = cs->cs_p + cs->cs_left;
    for (const ss_byte_t* p = cs->cs_start; p < cs->cs_end;) {
        field_t f = field_at(p);
        if (f.next == fend) {
            return p[0] == VA_BLOBVALEN;
        }
        p = f.next;
    }
    return false;
}

}  // namespace

va_index_t vtpl_cmpstate_remlen(const vtpl_cmpstate_t* cs) {
    va_index_t rest = static_cast<va_index_t>(cs->cs_end - (cs->cs_p + cs->cs_left));
    return va_grosslen_for(field_grosslen(cs->cs_left, state_remblob(cs)) + rest);
}

ss_uint4_t vtpl_compress_cmpstate(vtpl_t* dest, const vtpl_cmpstate_t* cs) {
    const ss_byte_t* restp = cs->cs_p + cs->cs_left;
    va_index_t rest = static_cast<va_index_t>(cs->cs_end - restp);
    bool blob = state_remblob(cs);
    ss_byte_t* p = vtpl_bytes(dest);
    p += put_header(p, field_grosslen(cs->cs_left, blob) + rest);
    p += put_field(p, cs->cs_p, cs->cs_left, nullptr, 0, blob);
    if (rest > 0) {
        std::memcpy(p, restp, rest);
    }
    return cs->cs_pos;
}

ss_uint4_t dynvtpl_compress_cmpstate(dynvtpl_t* p_dest, const vtpl_cmpstate_t* cs) {
    vtpl_t* t = vtpl_of(SsMemAlloc(vtpl_cmpstate_remlen(cs)));
    ss_uint4_t n = vtpl_compress_cmpstate(t, cs);
    dynvtpl_free(p_dest);
    *p_dest = t;
    return n;
}

// ---- compression ---------------------------------------------------------------

namespace {

// Result of comparing key against prev for compression: the prefix length,
// and the remainder as (first field bytes, further fields bytes).
struct split_t {
    ss_uint4_t n;
    const ss_byte_t* first;
    va_index_t firstlen;
    bool firstblob;  // the first field is written in the blob form
    const ss_byte_t* rest;
    va_index_t restlen;
};

// The key's field at the stopping point (header at h) gives the remainder's
// first field its blob mark when bytes of it are left; a field all of whose
// bytes are shared (the key equals its predecessor there) is written empty
// and takes the predecessor's header back on expansion.
inline void split_setfirst(split_t* s, const ss_byte_t* h, const field_t& kf, va_index_t i) {
    s->first = kf.d + i;
    s->firstlen = kf.len - i;
    s->firstblob = h[0] == VA_BLOBVALEN && s->firstlen > 0;
    s->rest = kf.next;
}

split_t compress_split(const vtpl_t* prev, const vtpl_t* key) {
    const ss_byte_t* pp = tdata(prev);
    const ss_byte_t* pe = tend(prev);
    const ss_byte_t* kp = tdata(key);
    const ss_byte_t* ke = tend(key);
    ss_assert(kp < ke);
    split_t s;
    s.n = 0;
    if (pp >= pe) {
        // Nothing in common with an empty predecessor: the whole key.
        field_t kf = field_at(kp);
        split_setfirst(&s, kp, kf, 0);
        s.restlen = static_cast<va_index_t>(ke - kf.next);
        return s;
    }
    for (;;) {
        field_t pf = field_at(pp);
        field_t kf = field_at(kp);
        va_index_t m = pf.len < kf.len ? pf.len : kf.len;
        va_index_t i = 0;
        while (i < m && pf.d[i] == kf.d[i]) {
            i++;
        }
        s.n += i;
        if (i < m || pf.len != kf.len || kf.next >= ke) {
            split_setfirst(&s, kp, kf, i);
            s.restlen = static_cast<va_index_t>(ke - kf.next);
            return s;
        }
        s.n += 1;
        kp = kf.next;
        if (pf.next < pe) {
            pp = pf.next;
            continue;
        }
        field_t nf = field_at(kp);
        split_setfirst(&s, kp, nf, 0);
        s.restlen = static_cast<va_index_t>(ke - nf.next);
        return s;
    }
}

va_index_t split_grosslen(const split_t& s) {
    return va_grosslen_for(field_grosslen(s.firstlen, s.firstblob) + s.restlen);
}

void split_write(vtpl_t* dest, const split_t& s) {
    ss_byte_t* p = vtpl_bytes(dest);
    p += put_header(p, field_grosslen(s.firstlen, s.firstblob) + s.restlen);
    p += put_field(p, s.first, s.firstlen, nullptr, 0, s.firstblob);
    if (s.restlen > 0) {
        std::memcpy(p, s.rest, s.restlen);
    }
}

// Where a prefix of n units ends inside prev: the bytes of whole fields
// before the stopping field, the stopping field (NULL past the end) with
// its header length and data length, and the count of its bytes in the
// prefix.
struct stop_t {
    va_index_t wholelen;
    const ss_byte_t* field;
    int fieldhl;
    va_index_t fieldlen;
    va_index_t nbytes;
    bool ok;
};

inline stop_t prefix_stop(const vtpl_t* prev, ss_uint4_t n) {
    const ss_byte_t* start = tdata(prev);
    const ss_byte_t* pp = start;
    const ss_byte_t* pe = tend(prev);
    stop_t st;
    st.field = nullptr;
    st.fieldhl = 0;
    st.fieldlen = 0;
    while (pp < pe) {
        int hl = 1;
        va_index_t len = pp[0];
        if (len >= VA_LONGVALEN) {
            hl = VA_LENGTHMAXLEN;
            len = ss_le_load4(pp + 1);
        }
        if (len >= n) {
            st.field = pp;
            st.fieldhl = hl;
            st.fieldlen = len;
            break;
        }
        n -= len + 1;
        pp += static_cast<va_index_t>(hl) + len;
    }
    st.wholelen = static_cast<va_index_t>(pp - start);
    st.nbytes = n;
    st.ok = st.field != nullptr || n == 0;
    return st;
}

// A remainder: its first field's data, length and blob mark, and all its
// bytes from that data on (the first field's data, then the further
// fields, one piece).  A remainder without fields reads as one empty field.
struct rem_t {
    const ss_byte_t* d;
    va_index_t len;
    va_index_t bytes;
    bool blob;
};

inline rem_t rem_of(const vtpl_t* rem) {
    const ss_byte_t* rb = vtpl_bytes(rem);
    const ss_byte_t* rp = rb + (rb[0] < VA_LONGVALEN ? 1 : VA_LENGTHMAXLEN);
    const ss_byte_t* re = rp + va_netlen_b(rb);
    rem_t r;
    r.d = rp;
    r.len = 0;
    r.blob = false;
    if (rp < re) {
        if (rp[0] < VA_LONGVALEN) {
            r.len = rp[0];
            r.d = rp + 1;
        } else {
            r.len = ss_le_load4(rp + 1);
            r.d = rp + VA_LENGTHMAXLEN;
            r.blob = rp[0] == VA_BLOBVALEN;
        }
    }
    r.bytes = static_cast<va_index_t>(re - r.d);
    return r;
}

// Header length of a joined field of len data bytes.
inline int joined_hl(va_index_t len, bool blob) {
    return blob || len > VA_MAXSHORTLEN ? VA_LENGTHMAXLEN : 1;
}

// Writes an expanded key at p: the tuple header for datalen data bytes,
// the whole fields of the predecessor (wholelen bytes at pdata), the joined
// field (the header for len data bytes, in the blob form when blob; its
// first nbytes bytes from the predecessor's field after the whole fields,
// whose header is oldhl bytes long) and then rcopy bytes at rd.  When the
// joined field's header keeps the old one's length, the predecessor's
// bytes are one copy and the header is written over.
inline void write_expanded(ss_byte_t* p, va_index_t datalen, const ss_byte_t* pdata,
                           va_index_t wholelen, int oldhl, va_index_t nbytes, va_index_t len,
                           bool blob, const ss_byte_t* rd, va_index_t rcopy) {
    p += put_header(p, datalen);
    if (nbytes > 0 && oldhl == joined_hl(len, blob)) {
        va_index_t c = wholelen + static_cast<va_index_t>(oldhl) + nbytes;
        copy_bytes(p, pdata, c);
        put_fieldhead(p + wholelen, len, blob);
        p += c;
    } else {
        copy_bytes(p, pdata, wholelen);
        p += wholelen;
        p += put_fieldhead(p, len, blob);
        if (nbytes > 0) {
            copy_bytes(p, pdata + wholelen + oldhl, nbytes);
            p += nbytes;
        }
    }
    copy_bytes(p, rd, rcopy);
}

// Builds the expanded key (sep false) or the separator (sep true) into dest,
// or only returns its gross length when dest is NULL.
va_index_t build_expand(vtpl_t* dest, const vtpl_t* prev, const vtpl_t* rem, ss_uint4_t n,
                        bool sep) {
    stop_t st = prefix_stop(prev, n);
    ss_assert(st.ok);  // the prefix is longer than prev
    rem_t r = rem_of(rem);
    bool blob = r.blob;
    // An empty first field of the remainder after all bytes of the
    // predecessor's field: the key's field equals that field, header
    // included (as for the whole fields before it).
    if (st.field != nullptr && r.len == 0 && st.nbytes == st.fieldlen && st.nbytes > 0) {
        blob = st.field[0] == VA_BLOBVALEN;
    }
    va_index_t tail;  // bytes taken from rem's first field
    va_index_t restlen = r.bytes - r.len;
    if (sep) {
        // A separator is cut from the key: ordinary data, never a blob value.
        tail = st.field != nullptr && r.len > 0 ? 1 : 0;
        restlen = 0;
        blob = false;
    } else {
        tail = r.len;
    }
    va_index_t len = st.nbytes + tail;
    va_index_t datalen = st.wholelen + field_grosslen(len, blob) + restlen;
    va_index_t gross = va_grosslen_for(datalen);
    if (dest != nullptr) {
        write_expanded(vtpl_bytes(dest), datalen, tdata(prev), st.wholelen, st.fieldhl, st.nbytes,
                       len, blob, r.d, tail + restlen);
    }
    return gross;
}

vtpl_t* dyn_build(dynvtpl_t* p_dest, const vtpl_t* prev, const vtpl_t* rem, ss_uint4_t n,
                  bool sep) {
    // A fresh block: prev or rem may be the old value.
    vtpl_t* t = vtpl_of(SsMemAlloc(build_expand(nullptr, prev, rem, n, sep)));
    build_expand(t, prev, rem, n, sep);
    dynvtpl_free(p_dest);
    *p_dest = t;
    return t;
}

}  // namespace

ss_uint4_t vtpl_compress(vtpl_t* dest, const vtpl_t* prev, const vtpl_t* key) {
    split_t s = compress_split(prev, key);
    split_write(dest, s);
    return s.n;
}

ss_uint4_t dynvtpl_compress(dynvtpl_t* p_dest, const vtpl_t* prev, const vtpl_t* key) {
    split_t s = compress_split(prev, key);
    vtpl_t* t = vtpl_of(SsMemAlloc(split_grosslen(s)));
    split_write(t, s);
    dynvtpl_free(p_dest);
    *p_dest = t;
    return s.n;
}

vtpl_t* vtpl_expandkey(vtpl_t* dest, const vtpl_t* prev, const vtpl_t* rem, ss_uint4_t n) {
    build_expand(dest, prev, rem, n, false);
    return dest;
}

vtpl_t* dynvtpl_expandkey(dynvtpl_t* p_dest, const vtpl_t* prev, const vtpl_t* rem,
                          ss_uint4_t n) {
    return dyn_build(p_dest, prev, rem, n, false);
}

va_index_t vtpl_expandlen(const vtpl_t* prev, const vtpl_t* rem, ss_uint4_t n) {
    return build_expand(nullptr, prev, rem, n, false);
}

bool vtpl_prefix_fits(const vtpl_t* prev, ss_uint4_t n) { return prefix_stop(prev, n).ok; }

vtpl_t* vtpl_separatorkey(vtpl_t* dest, const vtpl_t* prev, const vtpl_t* rem, ss_uint4_t n) {
    build_expand(dest, prev, rem, n, true);
    return dest;
}

vtpl_t* dynvtpl_separatorkey(dynvtpl_t* p_dest, const vtpl_t* prev, const vtpl_t* rem,
                             ss_uint4_t n) {
    return dyn_build(p_dest, prev, rem, n, true);
}

// ---- key shapes -----------------------------------------------------------------

namespace {

// Room for count fields (the first sh_n are kept).
void shape_reserve(vtpl_shape_t* sh, ss_uint4_t count) {
    if (count <= sh->sh_cap) {
        return;
    }
    ss_uint4_t cap = sh->sh_cap;
    while (cap < count) {
        cap *= 2;
    }
    auto* f = static_cast<vtpl_shapefield_t*>(SsMemAlloc(cap * sizeof(vtpl_shapefield_t)));
    std::memcpy(f, sh->sh_f, sh->sh_n * sizeof(vtpl_shapefield_t));
    if (sh->sh_f != sh->sh_inline) {
        SsMemFree(sh->sh_f);
    }
    sh->sh_f = f;
    sh->sh_cap = cap;
}

inline ss_uint4_t shape_units(const vtpl_shapefield_t* f, ss_uint4_t n) {
    return n == 0 ? 0 : f[n - 1].sf_units;
}

inline ss_uint4_t shape_bytes(const vtpl_shapefield_t* f, ss_uint4_t n) {
    return n == 0 ? 0 : f[n - 1].sf_bytes;
}

// va_fits's rule for one header at b with n > 0 bytes of room: the gross
// length, or 0 when it does not fit.
inline std::size_t va_room(const ss_byte_t* b, std::size_t n) {
    std::size_t gross;
    if (b[0] < VA_LONGVALEN) {
        gross = static_cast<std::size_t>(b[0]) + 1;
    } else {
        if (n < VA_LENGTHMAXLEN) {
            return 0;
        }
        gross = static_cast<std::size_t>(ss_le_load4(b + 1)) + VA_LENGTHMAXLEN;
        if (gross > 0xFFFFFFFFu) {
            return 0;
        }
    }
    return gross <= n ? gross : 0;
}

}  // namespace

void vtpl_shape_init(vtpl_shape_t* sh) {
    sh->sh_f = sh->sh_inline;
    sh->sh_n = 0;
    sh->sh_cap = VTPL_SHAPE_INLINE;
    sh->sh_tail = nullptr;
    sh->sh_tailbytes = 0;
    sh->sh_tailunits = 0;
}

void vtpl_shape_done(vtpl_shape_t* sh) {
    if (sh->sh_f != sh->sh_inline) {
        SsMemFree(sh->sh_f);
    }
    vtpl_shape_init(sh);
}

void vtpl_shape_materialize(vtpl_shape_t* sh) {
    const ss_byte_t* q = sh->sh_tail;
    const ss_byte_t* e = q + sh->sh_tailbytes;
    ss_uint4_t units = shape_units(sh->sh_f, sh->sh_n);
    ss_uint4_t bytes = shape_bytes(sh->sh_f, sh->sh_n);
    while (q < e) {
        field_t fd = field_at(q);
        if (sh->sh_n == sh->sh_cap) {
            shape_reserve(sh, sh->sh_n + 1);
        }
        units += fd.len + 1;
        bytes += static_cast<ss_uint4_t>(fd.next - q);
        vtpl_shapefield_t* sf = &sh->sh_f[sh->sh_n++];
        sf->sf_units = units;
        sf->sf_bytes = bytes;
        sf->sf_data = fd.d;
        sf->sf_len = fd.len;
        sf->sf_head = q[0];
        q = fd.next;
    }
    sh->sh_tail = nullptr;
    sh->sh_tailbytes = 0;
    sh->sh_tailunits = 0;
}

// Every n from 0 to the units of all fields is a prefix of the tuple (the
// units of field j's data run on from those of the fields before it, and
// the end of the last field is the one prefix that stops in no field).  A
// prefix stops in the first field whose end passes it, or in none when it
// is the whole tuple; the joined field then follows the rules of
// build_expand (not the separator).  The remainder's further fields are
// only checked and counted here: they are the new shape's tail.
vtpl_shapestep_rc_t vtpl_shape_step(vtpl_shape_t* sh, const void* rem, std::size_t n, ss_uint4_t prefix,
                                    bool first, va_index_t* p_stored, va_index_t* p_full) {
    const ss_byte_t* b = static_cast<const ss_byte_t*>(rem);
    if (b == nullptr || n < 1) {
        return VTPL_SHAPE_BADTUPLE;
    }
    std::size_t gross = va_room(b, n);
    if (gross == 0) {
        return VTPL_SHAPE_BADTUPLE;
    }
    const ss_byte_t* q = b + va_lenlen_h(b[0]);
    std::size_t m = gross - static_cast<std::size_t>(q - b);
    if (m == 0) {
        return VTPL_SHAPE_BADTUPLE;
    }
    // The remainder's first field.
    std::size_t g = va_room(q, m);
    if (g == 0) {
        return VTPL_SHAPE_BADTUPLE;
    }
    ss_byte_t rhead = q[0];
    int rfh = va_lenlen_h(rhead);
    const ss_byte_t* rdata = q + rfh;
    va_index_t rlen = static_cast<va_index_t>(g - static_cast<std::size_t>(rfh));
    const ss_byte_t* rest = q + g;
    va_index_t restlen = static_cast<va_index_t>(m - g);
    // The further fields: checked, and their units counted (a field's
    // units, its data length + 1, are its gross length less 4 for a 5-byte
    // header).
    ss_uint4_t nlong = 0;
    q = rest;
    m -= g;
    while (m > 0) {
        if (q[0] < VA_LONGVALEN) {
            g = static_cast<std::size_t>(q[0]) + 1;
            if (g > m) {
                return VTPL_SHAPE_BADTUPLE;
            }
        } else {
            g = va_room(q, m);
            if (g == 0) {
                return VTPL_SHAPE_BADTUPLE;
            }
            nlong++;
        }
        q += g;
        m -= g;
    }
    ss_uint4_t restunits = restlen - (VA_LENGTHMAXLEN - 1) * nlong;
    ss_uint4_t j = 0;
    vtpl_shapefield_t joined;
    if (first) {
        joined.sf_units = rlen + 1;
        joined.sf_bytes = static_cast<ss_uint4_t>(rfh) + rlen;
        joined.sf_data = rdata;
        joined.sf_len = rlen;
        joined.sf_head = rhead;
    } else {
        ss_uint4_t known = shape_units(sh->sh_f, sh->sh_n);
        if (prefix > known + sh->sh_tailunits) {
            return VTPL_SHAPE_BADPREFIX;
        }
        if (prefix > known && sh->sh_tailbytes > 0) {
            // The prefix reaches into the tail: its fields are needed now.
            // (A prefix that ends at the boundary before the tail takes no
            // byte of its first field, and that field's header plays no
            // part.)
            vtpl_shape_materialize(sh);
        }
        const vtpl_shapefield_t* f = sh->sh_f;
        ss_uint4_t hi = sh->sh_n;
        while (j < hi) {
            ss_uint4_t mid = j + (hi - j) / 2;
            if (f[mid].sf_units > prefix) {
                hi = mid;
            } else {
                j = mid + 1;
            }
        }
        va_index_t nbytes = prefix - shape_units(f, j);
        bool blob = rhead == VA_BLOBVALEN;
        if (j < sh->sh_n && rlen == 0 && nbytes == f[j].sf_len && nbytes > 0) {
            blob = f[j].sf_head == VA_BLOBVALEN;
        }
        // The joined field's bytes are one piece when either part is empty.
        const ss_byte_t* data = nullptr;
        if (nbytes == 0) {
            data = rdata;
        } else if (rlen == 0) {
            data = f[j].sf_data;
        }
        va_index_t len = nbytes + rlen;
        joined.sf_units = shape_units(f, j) + len + 1;
        joined.sf_bytes = shape_bytes(f, j) + field_grosslen(len, blob);
        joined.sf_data = data;
        joined.sf_len = len;
        joined.sf_head = blob ? VA_BLOBVALEN
                              : (va_lenlen_for(len) == 1 ? static_cast<ss_byte_t>(len) : VA_LONGVALEN);
    }
    if (j == sh->sh_cap) {
        sh->sh_n = j;
        shape_reserve(sh, j + 1);
    }
    sh->sh_f[j] = joined;
    sh->sh_n = j + 1;
    sh->sh_tail = rest;
    sh->sh_tailbytes = restlen;
    sh->sh_tailunits = restunits;
    *p_stored = static_cast<va_index_t>(gross);
    *p_full = first ? static_cast<va_index_t>(gross) : va_grosslen_for(joined.sf_bytes + restlen);
    return VTPL_SHAPE_OK;
}

void vtpl_shape_set(vtpl_shape_t* sh, const vtpl_t* t) {
    va_index_t stored;
    va_index_t full;
    vtpl_shapestep_rc_t rc = vtpl_shape_step(sh, t, vtpl_grosslen(t), 0, true, &stored, &full);
    ss_assert(rc == VTPL_SHAPE_OK);
}

// ---- expansion along a node -----------------------------------------------------

namespace {

inline vtpl_expfield_t* exp_fields(vtpl_expstate_t* es) {
    return es->es_heap != nullptr ? es->es_heap : es->es_inline;
}

// Room for count fields (the first es_n are kept).
vtpl_expfield_t* exp_reserve(vtpl_expstate_t* es, ss_uint4_t count) {
    ss_uint4_t cap = es->es_heap != nullptr ? es->es_cap : VTPL_EXP_INLINE;
    if (count <= cap) {
        return exp_fields(es);
    }
    while (cap < count) {
        cap *= 2;
    }
    auto* f = static_cast<vtpl_expfield_t*>(SsMemAlloc(cap * sizeof(vtpl_expfield_t)));
    std::memcpy(f, exp_fields(es), es->es_n * sizeof(vtpl_expfield_t));
    if (es->es_heap != nullptr) {
        SsMemFree(es->es_heap);
    }
    es->es_heap = f;
    es->es_cap = cap;
    return f;
}

// Reads fields of the tail of the key at data (its data bytes) into the
// list until one ends past n units or the tail is used up.
vtpl_expfield_t* exp_readto(vtpl_expstate_t* es, const ss_byte_t* data, ss_uint4_t n) {
    vtpl_expfield_t* f = exp_fields(es);
    ss_uint4_t units = es->es_n == 0 ? 0 : f[es->es_n - 1].ef_units;
    ss_uint4_t bytes = es->es_n == 0 ? 0 : f[es->es_n - 1].ef_bytes;
    while (units <= n && es->es_tailbytes > 0) {
        const ss_byte_t* q = data + bytes;
        field_t fd = field_at(q);
        va_index_t g = static_cast<va_index_t>(fd.next - q);
        ss_assert(g <= es->es_tailbytes);
        units += fd.len + 1;
        bytes += g;
        es->es_tailbytes -= g;
        f = exp_reserve(es, es->es_n + 1);
        vtpl_expfield_t* ef = &f[es->es_n++];
        ef->ef_units = units;
        ef->ef_bytes = bytes;
        ef->ef_len = fd.len;
        ef->ef_head = q[0];
    }
    return f;
}

}  // namespace

void vtpl_expstate_init(vtpl_expstate_t* es) {
    es->es_heap = nullptr;
    es->es_n = 0;
    es->es_cap = 0;
    es->es_tailbytes = 0;
}

void vtpl_expstate_done(vtpl_expstate_t* es) {
    if (es->es_heap != nullptr) {
        SsMemFree(es->es_heap);
    }
    vtpl_expstate_init(es);
}

// The rules are build_expand's (not the separator's): the prefix stops in
// the first field whose end passes it, or in none when it is the whole
// key; the joined field takes the remainder's blob mark, or the full key's
// field's header when the remainder's first field is empty after all of
// that field's bytes.
vtpl_t* vtpl_expstate_expand(vtpl_expstate_t* es, vtpl_t* dest, va_index_t room, const vtpl_t* prev,
                             const vtpl_t* rem, ss_uint4_t n) {
    const ss_byte_t* pb = vtpl_bytes(prev);
    const ss_byte_t* pdata = pb + (pb[0] < VA_LONGVALEN ? 1 : VA_LENGTHMAXLEN);
    vtpl_expfield_t* f = exp_fields(es);
    if (es->es_n == 0 || f[es->es_n - 1].ef_units <= n) {
        f = exp_readto(es, pdata, n);
    }
    // The stopping field j: the first whose end passes n (a node's keys
    // mostly stop in one of their first fields).
    ss_uint4_t j = 0;
    ss_uint4_t cnt = es->es_n;
    if (cnt <= 8) {
        while (j < cnt && f[j].ef_units <= n) {
            j++;
        }
    } else {
        ss_uint4_t hi = cnt;
        while (j < hi) {
            ss_uint4_t mid = j + (hi - j) / 2;
            if (f[mid].ef_units > n) {
                hi = mid;
            } else {
                j = mid + 1;
            }
        }
    }
    ss_uint4_t wunits = j == 0 ? 0 : f[j - 1].ef_units;
    va_index_t wholelen = j == 0 ? 0 : f[j - 1].ef_bytes;
    va_index_t nbytes = n - wunits;
    ss_assert(j < cnt || nbytes == 0);  // the prefix is longer than prev
    rem_t r = rem_of(rem);
    bool blob = r.blob;
    if (r.len == 0 && nbytes > 0 && nbytes == f[j].ef_len) {
        blob = f[j].ef_head == VA_BLOBVALEN;
    }
    va_index_t restlen = r.bytes - r.len;
    va_index_t len = nbytes + r.len;
    int fhl = joined_hl(len, blob);
    va_index_t fgross = len + static_cast<va_index_t>(fhl);
    va_index_t datalen = wholelen + fgross + restlen;
    ss_assert(va_grosslen_for(datalen) <= room);
    write_expanded(vtpl_bytes(dest), datalen, pdata, wholelen, nbytes > 0 ? va_lenlen_h(f[j].ef_head) : 0,
                   nbytes, len, blob, r.d, r.bytes);
    // The state of dest.
    if (j >= VTPL_EXP_INLINE) {
        f = exp_reserve(es, j + 1);
    }
    vtpl_expfield_t* ef = &f[j];
    ef->ef_units = wunits + len + 1;
    ef->ef_bytes = wholelen + fgross;
    ef->ef_len = len;
    ef->ef_head = blob ? VA_BLOBVALEN : (fhl == 1 ? static_cast<ss_byte_t>(len) : VA_LONGVALEN);
    es->es_n = j + 1;
    es->es_tailbytes = restlen;
    return dest;
}
