// uti0vtpb: v-tuple accessors, builders, trimming, truncation, the successor
// tuple, leading-field runs and the field index.  Layout in uti0vtpb.h.
#include "types/uti0vtpb.h"

#include <cstring>

#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "types/uti0dyn.h"

namespace {

inline const ss_byte_t* data_begin(const vtpl_t* t) { return va_getdataptr(vtpl_va(t)); }
inline const ss_byte_t* data_end(const vtpl_t* t) {
    return data_begin(t) + vtpl_netlen(t);
}

}  // namespace

// Steps from header to header by gross length without checking bounds, so the tuple must already
// hold whole fields (see vtpl_fits). An empty tuple gives 0.
int vtpl_vacount(const vtpl_t* t) {
    const ss_byte_t* p = data_begin(t);
    const ss_byte_t* e = p + vtpl_netlen(t);
    int n = 0;
    while (p < e) {
        p += va_grosslen_b(p);
        n++;
    }
    return n;
}

// n counts from 0. The walk starts at the first field on each call, so the cost grows with n;
// vtpl_index_init serves repeated lookups.
const va_t* vtpl_getva_at(const vtpl_t* t, int n) {
    const ss_byte_t* p = data_begin(t);
    const ss_byte_t* e = p + vtpl_netlen(t);
    for (; n > 0 && p < e; n--) {
        p += va_grosslen_b(p);
    }
    // Both tests are needed: n equal to the field count ends with n == 0 but p at the end, while a
    // larger or a negative n leaves n nonzero. All of these give va_null.
    return p < e && n == 0 ? va_of(p) : va_null;
}

// For writing into a field in place. The field must exist, and its length has to stay the same,
// since the fields after it are found by adding up lengths.
va_t* vtpl_getva_at_w(vtpl_t* t, int n) {
    const va_t* va = vtpl_getva_at(t, n);
    ss_assert(va != va_null);
    return const_cast<va_t*>(va);
}

const ss_byte_t* vtpl_end(const vtpl_t* t) {
    ss_assert(vtpl_netlen(t) > 0);
    return data_end(t);
}

namespace {

// 1 when the fields of the n data bytes at p end exactly at p + n.
bool fields_fit(const ss_byte_t* p, std::size_t n) {
    // Each field is checked against the bytes still left before it is stepped over. The
    // subtraction relies on va_fits admitting no g above n; a larger one would wrap the unsigned
    // n.
    while (n > 0) {
        va_index_t g;
        if (!va_fits(p, n, &g)) {
            return false;
        }
        p += g;
        n -= g;
    }
    return true;
}

}  // namespace

// Takes the tuple's own header at its word and checks only that the fields fill that length
// exactly. For bytes whose length is itself in doubt use vtpl_fits.
bool vtpl_consistent(const vtpl_t* t) { return fields_fit(data_begin(t), vtpl_netlen(t)); }

// Equality of encodings, not of values: the same field data under a 1-byte and under a 5-byte
// header is unequal here, though vtpl_run_compare gives 0 for it.
bool vtpl_equal(const vtpl_t* a, const vtpl_t* b) {
    va_index_t g = vtpl_grosslen(a);
    return g == vtpl_grosslen(b) && std::memcmp(a, b, g) == 0;
}

// Checks the outer header against n first, then that the fields fill the data exactly. Bytes after
// the tuple are allowed. Example: 3 1 'a' 0 fits (fields of 2 and 1 bytes), while 2 2 'a' does
// not, as its field needs 3 bytes where 2 are left. *p_grosslen is set only on success.
bool vtpl_fits(const void* p, std::size_t n, va_index_t* p_grosslen) {
    va_index_t g;
    if (!va_fits(p, n, &g)) {
        return false;
    }
    const ss_byte_t* b = static_cast<const ss_byte_t*>(p);
    int hl = va_lenlen_h(b[0]);
    if (!fields_fit(b + hl, g - hl)) {
        return false;
    }
    if (p_grosslen != nullptr) {
        *p_grosslen = g;
    }
    return true;
}

vtpl_t* vtpl_setempty(vtpl_t* t) {
    vtpl_bytes(t)[0] = 0;
    return t;
}

vtpl_t* vtpl_setvtpl(vtpl_t* target, const vtpl_t* source) {
    if (target != source) {
        std::memmove(target, source, vtpl_grosslen(source));
    }
    return target;
}

vtpl_t* vtpl_appva(vtpl_t* t, const va_t* va) {
    va_appdata(vtpl_va(t), va_bytes(va), va_grosslen(va));
    return t;
}

// Adds the fields of other one by one as fields of t: its outer header is left out. va_setvtpl is
// the nesting counterpart.
vtpl_t* vtpl_appvtpl(vtpl_t* t, const vtpl_t* other) {
    va_appdata(vtpl_va(t), data_begin(other), vtpl_netlen(other));
    return t;
}

// Stores the whole tuple, outer header included, as the data of a single va, so the result can be
// read back as a tuple.
va_t* va_setvtpl(va_t* target, const vtpl_t* t) {
    return va_setdata(target, vtpl_bytes(t), vtpl_grosslen(t));
}

// Drops the empty fields at the end; empty fields before a non-empty one stay. Returns the new
// gross length, or 0 when nothing was dropped, which is unambiguous because a gross length is at
// least 1. Example: 4 1 'a' 0 0 becomes 2 1 'a' and returns 3; a tuple of empty fields only
// becomes the empty tuple and returns 1.
va_index_t vtpl_trimtail(vtpl_t* t) {
    ss_byte_t* b = vtpl_bytes(t);
    int hl = va_lenlen(vtpl_va(t));
    const ss_byte_t* start = b + hl;
    const ss_byte_t* e = start + vtpl_netlen(t);
    const ss_byte_t* keep = start;  // end of the last non-empty field
    for (const ss_byte_t* p = start; p < e; p += va_grosslen_b(p)) {
        if (va_netlen_b(p) != 0) {
            keep = p + va_grosslen_b(p);
        }
    }
    if (keep == e) {
        return 0;
    }
    va_index_t n = static_cast<va_index_t>(keep - start);
    // The data now fits a 1-byte outer header, so it moves down by 4 bytes. Source and destination
    // can overlap, hence memmove.
    if (hl == VA_LENGTHMAXLEN && n <= VA_MAXSHORTLEN) {
        std::memmove(b + 1, b + 5, n);
        b[0] = static_cast<ss_byte_t>(n);
        return n + 1;
    }
    if (hl == 1) {
        b[0] = static_cast<ss_byte_t>(n);
    } else {
        ss_le_store4(b + 1, n);
    }
    return n + hl;
}

vtpl_t* vtpl_trim(vtpl_t* t) {
    vtpl_trimtail(t);
    return t;
}

// Cuts the tuple in place to at most gross bytes, outer header included. Whole fields are kept
// while they fit, and the field crossing the limit is shortened. Example: 7 1 'a' 4 'bcde' cut to
// 6 bytes has 5 for data; the first field takes 2, the second keeps its header and 'bc', giving 5
// 1 'a' 2 'bc'.
vtpl_t* vtpl_truncate(vtpl_t* t, va_index_t gross) {
    ss_byte_t* b = vtpl_bytes(t);
    int hl = va_lenlen(vtpl_va(t));
    ss_assert(gross >= static_cast<va_index_t>(hl));
    va_index_t n = vtpl_netlen(t);
    va_index_t avail = gross - hl;
    if (n <= avail) {
        return t;
    }
    ss_byte_t* d = b + hl;
    va_index_t o = 0;
    // Needs no test for the end of the data: the fields together are longer than avail, so one of
    // them must cross the limit.
    for (;;) {
        va_index_t g = va_grosslen_b(d + o);
        if (o + g > avail) {
            break;
        }
        o += g;
    }
    // The field at offset o crosses the limit; r bytes are left for it.
    va_index_t r = avail - o;
    ss_byte_t* f = d + o;
    // With r == 0 the limit falls on a field boundary and the crossing field vanishes entirely.
    // With r == 1 there is room for a header only, and an empty field remains.
    if (r > 0) {
        if (f[0] < VA_LONGVALEN) {
            f[0] = static_cast<ss_byte_t>(r - 1);
            // At least VA_LONGVALEN data bytes remain after a 5-byte header, so the long form is
            // still required and the data stays where it is. With less room the field is rewritten
            // below with a 1-byte header.
            o += r;
        } else if (r >= VA_LONGVALEN + 5) {
            f[0] = VA_LONGVALEN;  // the cut field is ordinary data
            ss_le_store4(f + 1, r - 5);
            o += r;
        } else {
            // A 5-byte header may hold a short field: what is kept is bounded
            // by the field's own data as well as by the room left.
            va_index_t dl = r - 1 > VA_MAXSHORTLEN ? VA_MAXSHORTLEN : r - 1;
            va_index_t fl = va_netlen_b(f);
            if (dl > fl) {
                dl = fl;
            }
            std::memmove(f + 1, f + 5, dl);
            f[0] = static_cast<ss_byte_t>(dl);
            o += dl + 1;
        }
    }
    if (hl == 1) {
        b[0] = static_cast<ss_byte_t>(o);  // shorter than before: still short
    } else {
        // The 5-byte outer header is kept even when o is small, so the data does not move;
        // vtpl_trimtail does shorten it.
        b[0] = VA_LONGVALEN;
        ss_le_store4(b + 1, o);
    }
    return t;
}

// ---- dynamic builders --------------------------------------------------------

namespace {

// The block may move, so pointers into the old one are dead afterwards; callers go on with the
// returned pointer. The bytes of a new block are not set.
vtpl_t* dyn_resize(dynvtpl_t* p, std::size_t gross) {
    void* q = *p == nullptr ? SsMemAlloc(gross) : SsMemRealloc(*p, gross);
    *p = vtpl_of(q);
    return *p;
}

// Tells whether src starts within the tuple's current bytes, in which case resizing the block
// would pull the source away.
bool inside(const dynvtpl_t* p, const void* src) {
    if (*p == nullptr || src == nullptr) {
        return false;
    }
    const ss_byte_t* b = vtpl_bytes(*p);
    const ss_byte_t* s = static_cast<const ss_byte_t*>(src);
    return s >= b && s < b + vtpl_grosslen(*p);
}

// Gross length after appending n data bytes to a tuple of header hl, data nd.
va_index_t appended_gross(int hl, va_index_t nd, va_index_t n) {
    // Written as a subtraction so that the test itself cannot overflow, as nd + n could.
    ss_assert(n < VA_MAXDYNLEN - nd);
    va_index_t total = nd + n;
    int nh = va_lenlen_for(total);
    // The outer header may grow but is never counted smaller than it is, because appending keeps a
    // long header. Example: 3 data bytes plus 2 take 6 bytes under a 1-byte header and 10 under a
    // 5-byte one.
    return total + (nh > hl ? nh : hl);
}

vtpl_t* dyn_appdata(dynvtpl_t* p, const ss_byte_t* data, va_index_t n) {
    if (*p == nullptr) {
        vtpl_setempty(dyn_resize(p, 1));
    }
    if (inside(p, data)) {
        // The source lives in the block that is about to move: copy it first.
        ss_byte_t* tmp = static_cast<ss_byte_t*>(SsMemAlloc(n));
        std::memcpy(tmp, data, n);
        // The copy lies outside the block, so this second call takes the direct path and the
        // recursion ends there.
        vtpl_t* t = dyn_appdata(p, tmp, n);
        SsMemFree(tmp);
        return t;
    }
    // The new size is worked out from the old header before the resize, and the block is grown
    // before va_appdata writes, since that call works in place.
    va_index_t g = appended_gross(va_lenlen(vtpl_va(*p)), vtpl_netlen(*p), n);
    vtpl_t* t = dyn_resize(p, g);
    va_appdata(vtpl_va(t), data, n);
    return t;
}

}  // namespace

// The room vtpl_appva needs in a caller's buffer, including the growth of the outer header from 1
// to 5 bytes.
va_index_t vtpl_grosslen_appva(const vtpl_t* t, const va_t* va) {
    return appended_gross(va_lenlen(vtpl_va(t)), vtpl_netlen(t), va_grosslen(va));
}

vtpl_t* dynvtpl_setvtpl(dynvtpl_t* p, const vtpl_t* source) {
    if (source == *p) {
        return *p;
    }
    va_index_t g = vtpl_grosslen(source);
    // The source is part of the old value, for example a tuple nested in one of its fields. It is
    // copied out before the old block is freed; a resize could move or cut it first.
    if (inside(p, source)) {
        vtpl_t* fresh = vtpl_of(SsMemAlloc(g));
        std::memcpy(fresh, source, g);
        dynvtpl_free(p);
        *p = fresh;
        return fresh;
    }
    vtpl_t* t = dyn_resize(p, g);
    std::memcpy(t, source, g);
    return t;
}

vtpl_t* dynvtpl_appva(dynvtpl_t* p, const va_t* va) {
    return dyn_appdata(p, va_bytes(va), va_grosslen(va));
}

vtpl_t* dynvtpl_appvtpl(dynvtpl_t* p, const vtpl_t* other) {
    return dyn_appdata(p, data_begin(other), vtpl_netlen(other));
}

va_t* dynva_setvtpl(dynva_t* p_dva, const vtpl_t* t) {
    return dynva_setdata(p_dva, vtpl_bytes(t), vtpl_grosslen(t));
}

vtpl_t* dynvtpl_trim(dynvtpl_t* p) {
    ss_assert(p != nullptr && *p != nullptr);
    // Trim first, then shrink the block to the new length; the other order would cut off live
    // data. The block is left alone when nothing was trimmed.
    if (vtpl_trimtail(*p) != 0) {
        dyn_resize(p, vtpl_grosslen(*p));
    }
    return *p;
}

// The result sorts above t and also above every longer tuple that begins with t's fields, because
// the last field itself becomes longer. Example: 4 1 'a' 1 'b' gives 5 1 'a' 2 'b' 0. target must
// not overlap t; dynvtpl_setnext allows that.
vtpl_t* vtpl_setnext(vtpl_t* target, const vtpl_t* t) {
    ss_assert(vtpl_netlen(t) > 0);
    const va_t* last = vtpl_firstva(t);
    for (const va_t* f = vtpl_nextva(t, last); f != nullptr; f = vtpl_nextva(t, f)) {
        last = f;
    }
    if (vtpl_bytes(t)[0] < VA_MAXSHORTLEN) {
        // A 1-byte header: the one-pass form when the last field's header
        // stays a 1-byte one too.
        vtpl_run_t r{data_begin(t), va_bytes(last), vtpl_netlen(t)};
        // A null result means nothing was written to target, so the general form below can start
        // afresh.
        if (vtpl_run_setnext(target, &r) != nullptr) {
            return target;
        }
    }
    // The fields before the last are copied as they are; the last one gets
    // one 0x00 byte more.
    std::size_t head = static_cast<std::size_t>(va_bytes(last) - data_begin(t));
    va_index_t lastnet = va_netlen(last) + 1;
    // Both lengths are encoded anew, since one more byte can push the last field's header, the
    // outer header or both from 1 byte to 5.
    ss_byte_t* p = vtpl_bytes(target) +
                   va_setlen(vtpl_va(target), static_cast<va_index_t>(head) + va_grosslen_for(lastnet));
    std::memcpy(p, data_begin(t), head);
    p += head;
    p += va_setlen(va_of(p), lastnet);
    std::memcpy(p, va_getdataptr(last), lastnet - 1);
    p[lastnet - 1] = 0;
    return target;
}

// ---- leading fields in place -------------------------------------------------

bool vtpl_run_init(vtpl_run_t* r, const vtpl_t* t, int n) {
    ss_assert(n > 0);
    const ss_byte_t* p = data_begin(t);
    const ss_byte_t* e = data_end(t);
    const ss_byte_t* last = p;
    for (; n > 0 && p < e; n--) {
        last = p;
        p += va_grosslen_b(p);
    }
    if (n > 0) {
        return false;
    }
    r->r_data = data_begin(t);
    r->r_last = last;
    r->r_net = static_cast<va_index_t>(p - r->r_data);
    return true;
}

namespace {

// A field's data and its length.
inline const ss_byte_t* field_data(const ss_byte_t* p, va_index_t* p_len) {
    // Any first byte from VA_LONGVALEN up, the blob mark included, means a 5-byte header with the
    // length in its last four bytes, little-endian.
    if (p[0] < VA_LONGVALEN) {
        *p_len = p[0];
        return p + 1;
    }
    *p_len = ss_le_load4(p + 1);
    return p + VA_LENGTHMAXLEN;
}

}  // namespace

// Orders the run against b as if the run were a tuple of its own, which saves building one with
// vtpl_run_set. Use the sign only, as memcmp's value is passed through.
int vtpl_run_compare(const vtpl_run_t* r, const vtpl_t* b) {
    const ss_byte_t* pa = r->r_data;
    const ss_byte_t* ea = pa + r->r_net;
    const ss_byte_t* pb = data_begin(b);
    const ss_byte_t* eb = data_end(b);
    while (pa < ea && pb < eb) {
        va_index_t la;
        va_index_t lb;
        const ss_byte_t* da = field_data(pa, &la);
        const ss_byte_t* db = field_data(pb, &lb);
        va_index_t m = la < lb ? la : lb;
        // Key fields are mostly short: their bytes are compared here, a
        // long common part by memcmp.
        va_index_t i = 0;
        if (m > 16) {
            int c = std::memcmp(da, db, m);
            if (c != 0) {
                return c;
            }
            i = m;
        }
        for (; i < m; i++) {
            if (da[i] != db[i]) {
                return da[i] < db[i] ? -1 : 1;
            }
        }
        // The common bytes are equal, so the shorter field is smaller, and this is settled before
        // later fields are looked at: ("a", "z") is below ("ab").
        if (la != lb) {
            return la < lb ? -1 : 1;
        }
        pa = da + la;
        pb = db + lb;
    }
    // The fields compared were all equal; the side that still has fields is the greater one.
    return pa < ea ? 1 : pb < eb ? -1 : 0;
}

// The run has no outer header of its own, so one is written for r_net before the fields are copied
// behind it.
vtpl_t* vtpl_run_set(vtpl_t* target, const vtpl_run_t* r) {
    ss_byte_t* o = vtpl_bytes(target) + va_setlen(vtpl_va(target), r->r_net);
    std::memcpy(o, r->r_data, r->r_net);
    return target;
}

vtpl_t* vtpl_run_setnext(vtpl_t* target, const vtpl_run_t* r) {
    // Both headers are 1-byte ones and stay so with one byte more: the copy
    // with both lengths one up and the 0x00 byte after it.
    ss_byte_t llen = r->r_last[0];
    // The tests are >=, not >, because each length is about to grow by one and must still fit a
    // 1-byte header. They come before the first write, so target is intact on a null return.
    if (r->r_net >= VA_MAXSHORTLEN || llen >= VA_MAXSHORTLEN) {
        return nullptr;
    }
    ss_byte_t* o = vtpl_bytes(target);
    o[0] = static_cast<ss_byte_t>(r->r_net + 1);
    std::memcpy(o + 1, r->r_data, r->r_net);
    // Must follow the copy, which brings in the old length. The field's header sits at its offset
    // in the run plus 1 for the outer header. Example: the run 1 'a' 2 'bc' becomes 6 1 'a' 3 'bc'
    // 0, with the changed header at byte 3.
    o[1 + (r->r_last - r->r_data)] = static_cast<ss_byte_t>(llen + 1);
    o[1 + r->r_net] = 0;
    return target;
}

vtpl_t* dynvtpl_setnext(dynvtpl_t* p, const vtpl_t* t) {
    ss_assert(vtpl_netlen(t) > 0);
    // Build into a fresh tuple: t may be *p itself.
    dynvtpl_t next = nullptr;
    vtpl_setempty(dyn_resize(&next, 1));
    const va_t* last = vtpl_firstva(t);
    for (const va_t* f = last; f != nullptr; f = vtpl_nextva(t, f)) {
        // Looks one field ahead, so that every field but the last is appended unchanged; a tuple
        // of one field appends nothing here.
        if (vtpl_nextva(t, f) == nullptr) {
            last = f;
            break;
        }
        dynvtpl_appva(&next, f);
    }
    dynva_t lastcopy = dynva_init(last);
    static const ss_byte_t zero = 0;
    dynva_appdata(&lastcopy, &zero, 1);
    dynvtpl_appva(&next, lastcopy);
    dynva_free(&lastcopy);
    // The old value is freed only now, after the last read of t.
    dynvtpl_free(p);
    *p = next;
    return next;
}

void dynvtpl_free(dynvtpl_t* p) {
    if (*p != nullptr) {
        SsMemFree(*p);
        *p = nullptr;
    }
}

// ---- field index -------------------------------------------------------------

namespace {

// The field pointers lie directly behind the struct in the same block, so resizing or freeing the
// block covers both. The assertion below keeps that array aligned.
inline const va_t** idx_fields(vtpl_index_t* idx) {
    return reinterpret_cast<const va_t**>(idx + 1);
}
inline const va_t* const* idx_fields(const vtpl_index_t* idx) {
    return reinterpret_cast<const va_t* const*>(idx + 1);
}
static_assert(sizeof(vtpl_index_t) % alignof(const va_t*) == 0);

// The index may move, so callers must replace their pointer with the result. vi_count is not set
// here, and for a new block the caller has to do it.
vtpl_index_t* idx_resize(vtpl_index_t* idx, ss_uint4_t capacity) {
    std::size_t sz = sizeof(vtpl_index_t) + static_cast<std::size_t>(capacity) * sizeof(va_t*);
    idx = static_cast<vtpl_index_t*>(idx == nullptr ? SsMemAlloc(sz) : SsMemRealloc(idx, sz));
    idx->vi_capacity = capacity;
    return idx;
}

}  // namespace

vtpl_index_t* vtpl_index_create(ss_uint4_t capacity) {
    vtpl_index_t* idx = idx_resize(nullptr, capacity);
    idx->vi_count = 0;
    idx->vi_vtpl = nullptr;
    return idx;
}

// Records a pointer to each field of t, so the index is valid only while t stays in place and
// unchanged. Capacity goes 29, 61, 125 and so on while filling, then is cut to the exact count.
vtpl_index_t* vtpl_index_init(const vtpl_t* t) {
    vtpl_index_t* idx = vtpl_index_create(29);
    idx->vi_vtpl = t;
    for (const va_t* f = vtpl_firstva(t); f != nullptr; f = vtpl_nextva(t, f)) {
        if (idx->vi_count == idx->vi_capacity) {
            idx = idx_resize(idx, 2 * idx->vi_capacity + 3);
        }
        idx_fields(idx)[idx->vi_count++] = f;
    }
    if (idx->vi_capacity != idx->vi_count) {
        idx = idx_resize(idx, idx->vi_count);
    }
    return idx;
}

// Reuses the block for another tuple and never shrinks it. Growth is one slot at a time: capacity
// 3 and a tuple of 5 fields means two resizes. Use the returned pointer.
vtpl_index_t* vtpl_index_reinit(vtpl_index_t* idx, const vtpl_t* t) {
    idx->vi_count = 0;
    idx->vi_vtpl = t;
    for (const va_t* f = vtpl_firstva(t); f != nullptr; f = vtpl_nextva(t, f)) {
        if (idx->vi_count == idx->vi_capacity) {
            idx = idx_resize(idx, idx->vi_capacity + 1);
        }
        idx_fields(idx)[idx->vi_count++] = f;
    }
    return idx;
}

const va_t* vtpl_index_getva(const vtpl_index_t* idx, ss_uint4_t n) {
    return n < idx->vi_count ? idx_fields(idx)[n] : va_null;
}

// Applies the field's byte offset in the indexed tuple to other. That is right only when other has
// the same header sizes and field lengths up to field n, as a copy has; nothing here checks it.
const va_t* vtpl_index_getva_of(const vtpl_index_t* idx, const vtpl_t* other, ss_uint4_t n) {
    if (n >= idx->vi_count) {
        return va_null;
    }
    std::ptrdiff_t off = va_bytes(idx_fields(idx)[n]) - vtpl_bytes(idx->vi_vtpl);
    return va_of(vtpl_bytes(other) + off);
}

// Gives an index with no fields yet, tied to t, with room for at least capacity of them. An idx
// that is large enough is reused, otherwise it may move; NULL makes a new one.
vtpl_index_t* vtpl_index_prepare(vtpl_index_t* idx, const vtpl_t* t, ss_uint4_t capacity) {
    if (idx == nullptr || idx->vi_capacity < capacity) {
        idx = idx_resize(idx, capacity);
    }
    idx->vi_count = 0;
    idx->vi_vtpl = t;
    return idx;
}

// Only the count goes down; the tuple and the capacity stay as they are.
void vtpl_index_droplast(vtpl_index_t* idx) {
    ss_assert(idx->vi_count > 0);
    idx->vi_count--;
}

void vtpl_index_done(vtpl_index_t* idx) { SsMemFree(idx); }
