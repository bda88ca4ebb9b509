// dbe6bkey: key values: builders, accessors, order, node search state,
// compression and printing.  Layout in dbe6bkey.h.
#include "engine/dbe6bkey.h"

#include <cstdarg>
#include <cstring>

#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "types/uti0vai.h"
#include "types/uti0vtpb.h"

namespace {

const ss_byte_t sentinel_vtpl[] = {0x02, 0x01, 0x00};
const ss_byte_t rangebegin_vtpl[] = {0x03, 0x02, 0x00, 0x00};
const ss_byte_t rangeend_vtpl[] = {0x0A, 0x09, 0xFF, 0xFF, 0xFF, 0xFF,
                                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The caller owns the buffer and frees it with dbe_bkey_done. The builders below copy a v-tuple
// into it without checking its length, so header and v-tuple together must fit in ki_maxkeylen
// bytes.
dbe_bkey_t* alloc_max(const dbe_bkeyinfo_t* ki) {
    // The longest header is 11 bytes (3 plus two words of 4), so more than 16 leaves at least 6
    // bytes for a v-tuple.
    ss_assert(ki->ki_maxkeylen > 16);
    return dbe_bkey_of(SsMemAlloc(ki->ki_maxkeylen));
}

// Writes the info byte and words, prefix length 0; returns the v-tuple place.
vtpl_t* set_header(dbe_bkey_t* k, ss_byte_t info, ss_int4_t w1, ss_int4_t w2) {
    // The info byte goes in first because the v-tuple's place is worked out from its word count.
    // With info 0x06 the words lie at offsets 3 and 7 and the v-tuple at 11; with 0x04 it lies at
    // 3. A word the info byte does not announce is not written, whatever w1 and w2 hold.
    ss_byte_t* p = dbe_bkey_bytes(k);
    p[0] = info;
    ss_le_store2(p + 1, 0);
    int w = info & DBE_BKEY_WORDMASK;
    ss_assert(w != 3);
    if (w >= 1) {
        ss_le_store4(p + 3, static_cast<ss_uint4_t>(w1));
    }
    if (w == 2) {
        ss_le_store4(p + 7, static_cast<ss_uint4_t>(w2));
    }
    return dbe_bkey_getvtpl(k);
}

// Copies the info byte, prefix length and words of src into dest.
void copy_header(dbe_bkey_t* dest, const dbe_bkey_t* src) {
    // The prefix length of src comes along, so a caller that stores a different remainder must set
    // its own prefix length afterwards. Once this is done dbe_bkey_getvtpl(dest) points to the
    // right place.
    std::memcpy(dbe_bkey_bytes(dest), dbe_bkey_bytes(src), dbe_bkey_gethdrlen(src));
}

// Info byte and word 2 of the index-key header derived from src.
ss_byte_t indexhdr_info(const dbe_bkey_t* src, ss_int4_t* p_word2) {
    // Word 1 of an index key is the address, so a leaf's transaction number has to move to word 2
    // and its own word 1 is dropped. A leaf with words 5 and 42 gives info 0x02 with word 2 = 42,
    // and dbe_bkey_gettrxnum answers 42 for both keys, which keeps their order the same. Of the
    // flags, just the delete mark is carried over.
    int w = dbe_bkey_nwords(src);
    ss_byte_t mark = dbe_bkey_getinfo(src) & DBE_BKEY_DELETEMARK;
    *p_word2 = 0;
    if (dbe_bkey_isleaf(src)) {
        switch (w) {
            // Without words the leaf's transaction number counts as 0, and an index key with one
            // word, the address, reads as 0 too.
            case 0: return static_cast<ss_byte_t>(0x01 | mark);
            case 1: *p_word2 = dbe_bkey_getword1(src); return static_cast<ss_byte_t>(0x02 | mark);
            case 2: *p_word2 = dbe_bkey_getword2(src); return static_cast<ss_byte_t>(0x02 | mark);
            default: ss_rc_error(w);
        }
    }
    // An index key has at least its address word, so a count of 0 is an error here although it is
    // valid for a leaf.
    switch (w) {
        case 1: return static_cast<ss_byte_t>(0x01 | mark);
        case 2: *p_word2 = dbe_bkey_getword2(src); return static_cast<ss_byte_t>(0x02 | mark);
        default: ss_rc_error(w);
    }
}

// Bounded text builder for the printers.
struct textbuf_t {
    char* buf;
    std::size_t size;
    // Characters written so far, without the closing null. It stays at or below size - 1, so buf
    // is a terminated string after each call.
    std::size_t len;
};

void tb_init(textbuf_t* tb, char* buf, std::size_t size) {
    ss_assert(size > 0);
    tb->buf = buf;
    tb->size = size;
    tb->len = 0;
    buf[0] = '\0';
}

void tb_printf(textbuf_t* tb, const char* fmt, ...) SS_PRINTF_FMT(2, 3);
void tb_printf(textbuf_t* tb, const char* fmt, ...) {
    // A full buffer drops further text silently; the printers need no checks of their own between
    // calls.
    if (tb->len + 1 >= tb->size) {
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(tb->buf + tb->len, tb->size - tb->len, fmt, ap);
    va_end(ap);
    // After a formatting error the text is cut back to what stood before this call.
    if (n < 0) {
        tb->buf[tb->len] = '\0';
        return;
    }
    // vsnprintf returns the length it wanted to write, not what it wrote, so the step is clamped.
    // With size 10 and len 7 the room is 2; a result of 5 moves len to 9, and the next call
    // returns at once.
    std::size_t room = tb->size - tb->len - 1;
    tb->len += static_cast<std::size_t>(n) < room ? static_cast<std::size_t>(n) : room;
}

// Parentheses and the backslash are left out on purpose of the format: tb_vtpl uses them as its
// own marks, so such data bytes appear as hex escapes and cannot be mistaken for structure.
bool printable(ss_byte_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == ' ';
}

// Writes the net length and then the fields, each as its length and bytes in parentheses. A
// v-tuple with the single field "ab" has net length 3 (one length byte and two data bytes) and
// prints as 3(2(ab)).
void tb_vtpl(textbuf_t* tb, const vtpl_t* vtpl) {
    if (vtpl == nullptr) {
        tb_printf(tb, "NULL");
        return;
    }
    va_index_t n = vtpl_netlen(vtpl);
    tb_printf(tb, "%u(", static_cast<unsigned>(n));
    const ss_byte_t* p = va_getdataptr(vtpl_va(vtpl));
    const ss_byte_t* e = p + n;
    while (p < e && tb->len + 1 < tb->size) {
        va_index_t flen = va_netlen_b(p);
        const ss_byte_t* d = p + va_lenlen_h(p[0]);
        // The fields of a trusted tuple end inside its data; the clip keeps
        // a printer of a damaged tuple inside it all the same.
        if (d > e) {
            d = e;
        }
        if (flen > static_cast<va_index_t>(e - d)) {
            flen = static_cast<va_index_t>(e - d);
        }
        // The length printed is the one after clipping, so it matches the bytes that follow unless
        // the text buffer runs out.
        tb_printf(tb, "%u(", static_cast<unsigned>(flen));
        for (va_index_t i = 0; i < flen && tb->len + 1 < tb->size; i++) {
            if (printable(d[i])) {
                tb_printf(tb, "%c", d[i]);
            } else {
                tb_printf(tb, "\\%02X", d[i]);
            }
        }
        tb_printf(tb, ")");
        p = d + flen;
    }
    tb_printf(tb, ")");
}

}  // namespace

void dbe_bkey_initbkeyinfo(dbe_bkeyinfo_t* ki, ss_uint4_t maxkeylen) { ki->ki_maxkeylen = maxkeylen; }

// ---- construction ---------------------------------------------------------------

dbe_bkey_t* dbe_bkey_init(const dbe_bkeyinfo_t* ki) {
    dbe_bkey_t* k = alloc_max(ki);
    // The result is a leaf key with both words 0, an empty v-tuple and no flags beyond the leaf
    // bit, ready for the setters.
    vtpl_setempty(set_header(k, 0x06, 0, 0));
    return k;
}

dbe_bkey_t* dbe_bkey_initleaf(const dbe_bkeyinfo_t* ki, ss_int4_t word1, ss_int4_t trxid,
                              const vtpl_t* vtpl) {
    dbe_bkey_t* k = alloc_max(ki);
    dbe_bkey_setleaf(k, word1, trxid, vtpl);
    return k;
}

// The info byte is written anew, so a delete mark or other flag that k had is lost and must be set
// again after this call. k needs room for 11 bytes plus the gross length of vtpl.
void dbe_bkey_setleaf(dbe_bkey_t* k, ss_int4_t word1, ss_int4_t trxid, const vtpl_t* vtpl) {
    vtpl_setvtpl(set_header(k, 0x06, word1, trxid), vtpl);
}

// A leaf key without words: dbe_bkey_gettrxnum answers 0 for it, and the v-tuple starts right
// after the 3-byte header.
dbe_bkey_t* dbe_bkey_initnotrxleaf(const dbe_bkeyinfo_t* ki, const vtpl_t* vtpl) {
    dbe_bkey_t* k = alloc_max(ki);
    vtpl_setvtpl(set_header(k, 0x04, 0, 0), vtpl);
    return k;
}

void dbe_bkey_setnotrxleaf(dbe_bkey_t* k) { vtpl_setempty(set_header(k, 0x04, 0, 0)); }

dbe_bkey_t* dbe_bkey_initindex(const dbe_bkeyinfo_t* ki, ss_int4_t trxnum, ss_int4_t addr,
                               const vtpl_t* vtpl) {
    dbe_bkey_t* k = alloc_max(ki);
    // The parameters come as trxnum, addr but are stored the other way round: the address is word
    // 1 and the transaction number word 2.
    vtpl_setvtpl(set_header(k, 0x02, addr, trxnum), vtpl);
    return k;
}

dbe_bkey_t* dbe_bkey_initindexhdr(const dbe_bkeyinfo_t* ki, const dbe_bkey_t* src) {
    ss_int4_t w2;
    ss_byte_t info = indexhdr_info(src, &w2);
    dbe_bkey_t* k = alloc_max(ki);
    // The address word starts as 0 and the v-tuple empty; whoever uses this header fills in both.
    vtpl_setempty(set_header(k, info, 0, w2));
    return k;
}

dbe_bkey_t* dbe_bkey_initindexkey(const dbe_bkeyinfo_t* ki, const dbe_bkey_t* full) {
    // With a prefix length above 0 the stored v-tuple is just a remainder, and copying it would
    // give an index key that lacks its leading part.
    ss_dassert(dbe_bkey_getprefixlen(full) == 0);
    dbe_bkey_t* k = dbe_bkey_initindexhdr(ki, full);
    vtpl_setvtpl(dbe_bkey_getvtpl(k), dbe_bkey_getvtpl(full));
    return k;
}

dbe_bkey_t* dbe_bkey_initindexkeyexpand(const dbe_bkeyinfo_t* ki, const dbe_bkey_t* prev,
                                        const dbe_bkey_t* q) {
    dbe_bkey_t* k = dbe_bkey_initindexhdr(ki, q);
    // q is still compressed against prev, so its prefix length goes along and the separator can be
    // formed without expanding q first. prev must be the whole key that q was compressed against.
    vtpl_separatorkey(dbe_bkey_getvtpl(k), dbe_bkey_getvtpl(prev), dbe_bkey_getvtpl(q),
                      dbe_bkey_getprefixlen(q));
    return k;
}

void dbe_bkey_done(dbe_bkey_t* k) { SsMemFree(k); }

void dbe_bkey_copyalloc(dbe_bkey_t** holder, const dbe_bkey_t* k) {
    // The copy is allocated to its exact length, so a longer key value must not be written into it
    // later; replace it through one of the holder functions instead.
    ss_uint4_t n = dbe_bkey_getlength(k);
    dbe_bkey_t* c = dbe_bkey_of(SsMemAlloc(n));
    std::memcpy(c, k, n);
    // The old key is freed after the copy is made, so k may be the key that the holder has now.
    // The holder must be null or own its key beforehand.
    dbe_bkey_clear(holder);
    *holder = c;
}

void dbe_bkey_reinitleaf(dbe_bkey_t** holder, ss_int4_t word1, ss_int4_t trxid,
                         const vtpl_t* vtpl) {
    // 11 is the header of a leaf key with two words, which is the form dbe_bkey_setleaf writes. As
    // the old key goes last, vtpl may point into it.
    dbe_bkey_t* c = dbe_bkey_of(SsMemAlloc(vtpl_grosslen(vtpl) + 11));
    dbe_bkey_setleaf(c, word1, trxid, vtpl);
    dbe_bkey_clear(holder);
    *holder = c;
}

void dbe_bkey_expandalloc(dbe_bkey_t** holder, const dbe_bkey_t* prev, const dbe_bkey_t* q) {
    dbe_bkey_t* c = dbe_bkey_of(SsMemAlloc(dbe_bkey_expandlen(prev, q)));
    dbe_bkey_expand(c, prev, q);
    // prev may be the holder's present key: a walk can replace each key by its successor in one
    // holder, because prev is read to its end before it is freed.
    dbe_bkey_clear(holder);
    *holder = c;
}

void dbe_bkey_clear(dbe_bkey_t** holder) {
    if (*holder != nullptr) {
        SsMemFree(*holder);
        *holder = nullptr;
    }
}

// ---- accessors -------------------------------------------------------------------

void dbe_bkey_setvtpl(dbe_bkey_t* k, const vtpl_t* vtpl) {
    // The new v-tuple is stored whole, so an old prefix length would claim leading bytes that are
    // not missing. Words and flags stay as they are.
    dbe_bkey_setprefixlen(k, 0);
    vtpl_setvtpl(dbe_bkey_getvtpl(k), vtpl);
}

// The number sits in the last word of a leaf key but in word 2 of an index key, whose word 1 is
// the address. An index key with one word therefore answers 0 and not its address.
ss_int4_t dbe_bkey_gettrxnum(const dbe_bkey_t* k) {
    int w = dbe_bkey_nwords(k);
    if (dbe_bkey_isleaf(k)) {
        switch (w) {
            case 0: return 0;
            case 1: return dbe_bkey_getword1(k);
            case 2: return dbe_bkey_getword2(k);
            default: ss_rc_error(w);
        }
    }
    switch (w) {
        case 1: return 0;
        case 2: return dbe_bkey_getword2(k);
        default: ss_rc_error(w);
    }
}

// Reads the first field of the v-tuple as stored, which is the key id as long as the prefix length
// is 0. -1 means that no id could be read.
long dbe_bkey_getkeyid(const dbe_bkey_t* k) {
    const vtpl_t* t = dbe_bkey_getvtpl(k);
    // A v-tuple of six bytes or fewer answers -1 without a look at its fields, even if the first
    // of them would read as a number.
    if (vtpl_grosslen(t) <= 6) {
        return -1;
    }
    const va_t* f = vtpl_firstva(t);
    // va_getlong is reached just for a first field that has data and takes at most nine bytes with
    // its length.
    if (f == nullptr || va_grosslen(f) > 9 || va_netlen(f) == 0) {
        return -1;
    }
    return va_getlong(f);
}

void dbe_bkey_removetrxinfo(dbe_bkey_t* k) {
    ss_byte_t* p = dbe_bkey_bytes(k);
    int w = dbe_bkey_nwords(k);
    // An index key keeps word 1, its address, since that is not transaction information; a leaf
    // key keeps no word.
    int keep = dbe_bkey_isleaf(k) ? 0 : 1;
    ss_assert(w != 3);
    if (w <= keep) {
        return;
    }
    const vtpl_t* t = dbe_bkey_getvtpl(k);
    // The ranges can overlap, hence memmove. For a leaf with two words the v-tuple moves from
    // offset 11 to 3. The info byte must change after this, because dbe_bkey_getvtpl finds the old
    // place from the old word count.
    std::memmove(p + DBE_BKEY_HEADERLEN + 4 * keep, t, vtpl_grosslen(t));
    p[0] = static_cast<ss_byte_t>((p[0] & ~DBE_BKEY_WORDMASK) | keep);
}

void dbe_bkey_copy(dbe_bkey_t* dest, const dbe_bkey_t* k) {
    std::memcpy(dest, k, dbe_bkey_getlength(k));
}

void dbe_bkey_copyleaf(dbe_bkey_t* dest, const dbe_bkey_t* src) {
    // src is taken to be stored whole: its v-tuple is copied as it stands. dest keeps its own word
    // count and word 1, so its header may be of another size than src's.
    dbe_bkey_setprefixlen(dest, 0);
    vtpl_setvtpl(dbe_bkey_getvtpl(dest), dbe_bkey_getvtpl(src));
    // The transaction number is taken over when both keys have two words; otherwise dest's words
    // stay untouched.
    if (dbe_bkey_nwords(dest) == 2 && dbe_bkey_nwords(src) == 2) {
        dbe_bkey_setword2(dest, dbe_bkey_getword2(src));
    }
    ss_byte_t* p = dbe_bkey_bytes(dest);
    ss_byte_t si = dbe_bkey_getinfo(src);
    p[0] = static_cast<ss_byte_t>((p[0] & ~(DBE_BKEY_CLUST | DBE_BKEY_BLOB)) |
                                  (si & (DBE_BKEY_CLUST | DBE_BKEY_BLOB | DBE_BKEY_DELETEMARK)));
}

// The three setters below replace the v-tuple alone. The words and flags stay, so they still take
// part in dbe_bkey_compare.
void dbe_bkey_setsentinel(dbe_bkey_t* k) { dbe_bkey_setvtpl(k, vtpl_of(sentinel_vtpl)); }
void dbe_bkey_setrangebegin(dbe_bkey_t* k) { dbe_bkey_setvtpl(k, vtpl_of(rangebegin_vtpl)); }
void dbe_bkey_setrangeend(dbe_bkey_t* k) { dbe_bkey_setvtpl(k, vtpl_of(rangeend_vtpl)); }

// ---- order -----------------------------------------------------------------------

int dbe_bkey_comparedeletemark(const dbe_bkey_t* a, const dbe_bkey_t* b) {
    bool da = dbe_bkey_isdeletemark(a);
    bool db = dbe_bkey_isdeletemark(b);
    // A delete mark sorts before a version with the same v-tuple, which is what lets a forward
    // search count the marks of a row before it meets the versions.
    return da == db ? 0 : (da ? -1 : 1);
}

int dbe_bkey_comparetrx(const dbe_bkey_t* a, const dbe_bkey_t* b) {
    int c = dbe_bkey_comparedeletemark(a, b);
    if (c != 0) {
        return c;
    }
    // The number decides only between two marks or two versions. With equal v-tuples a mark of
    // transaction 90 comes before a version of transaction 40.
    return dbe_trxid_cmp(dbe_bkey_gettrxnum(a), dbe_bkey_gettrxnum(b));
}

int dbe_bkey_comparevtpl(const dbe_bkey_t* a, const dbe_bkey_t* b) {
    // Remainders cut against different predecessors have no meaningful order, so both keys must be
    // expanded first.
    ss_dassert(dbe_bkey_getprefixlen(a) == 0 && dbe_bkey_getprefixlen(b) == 0);
    return vtpl_compare(dbe_bkey_getvtpl(a), dbe_bkey_getvtpl(b));
}

bool dbe_bkey_equalvtpl(const dbe_bkey_t* a, const dbe_bkey_t* b) {
    return vtpl_equal(dbe_bkey_getvtpl(a), dbe_bkey_getvtpl(b));
}

int dbe_bkey_compare(const dbe_bkey_t* a, const dbe_bkey_t* b) {
    int c = dbe_bkey_comparevtpl(a, b);
    return c != 0 ? c : dbe_bkey_comparetrx(a, b);
}

void dbe_bkey_badcmpmode(int mode) {
    ss_rc_error(mode);
}

// The comparison after the v-tuple in callback form. The sign is that of userdata against arg, and
// it gives the order of the two keys only when their v-tuples are equal.
int dbe_bkey_cmptail(void* userdata, void* arg) {
    return dbe_bkey_comparetrx(static_cast<const dbe_bkey_t*>(userdata), static_cast<const dbe_bkey_t*>(arg));
}

void dbe_bkey_compresscmp(const dbe_bkey_search_t* s, dbe_bkey_t* dest) {
    std::memcpy(dest, s->bs_key, dbe_bkey_gethdrlen(s->bs_key));
    // The comparison state already knows how far the search key agrees with the key it was
    // compared with, so the remainder comes from it without a second comparison. The header copied
    // above brought bs_key's own prefix length, which the next line replaces.
    ss_uint4_t n = vtpl_compress_cmpstate(dbe_bkey_getvtpl(dest), &s->bs_cs);
    dbe_bkey_setprefixlen(dest, n);
}

// ---- compression -----------------------------------------------------------------

ss_uint4_t dbe_bkey_expandlen(const dbe_bkey_t* prev, const dbe_bkey_t* q) {
    // The exact size dbe_bkey_expand needs for dest: q's header is kept and just the v-tuple
    // grows. prev must be whole.
    return dbe_bkey_gethdrlen(q) +
           vtpl_expandlen(dbe_bkey_getvtpl(prev), dbe_bkey_getvtpl(q), dbe_bkey_getprefixlen(q));
}

namespace {

// The prefix compression carries a blob value's form through the
// remainder (uti0vcmp), but nodes written before it did hold remainders
// whose blob value came back in the plain 5-byte form.  The row's
// blob-attribute list (its last field) names the fields that hold blob
// values; their header byte is set back to the blob form, so such nodes
// read right too.  A blob value's data never fits the 1-byte form, so the
// lengths do not change.
void restore_blobforms(vtpl_t* t) {
    const va_t* list = nullptr;
    for (const va_t* f = vtpl_firstva(t); f != nullptr; f = vtpl_nextva(t, f)) {
        // The loop leaves the last field in list; an empty v-tuple leaves it null, n stays 0 and
        // nothing is changed.
        list = f;
    }
    va_index_t n = 0;
    const ss_byte_t* d = list != nullptr ? va_getdata(list, &n) : nullptr;
    ss_uint4_t fi = 0;
    for (const va_t* f = vtpl_firstva(t); f != nullptr && f != list; f = vtpl_nextva(t, f), fi++) {
        // The list's data is read as 2-byte field numbers from offset 2 on, counted from 0. Six
        // bytes give two numbers, at offsets 2 and 4; a single byte left over at the end is
        // ignored.
        for (va_index_t li = 2; li + 1 < n; li += 2) {
            // A field that already has the blob form fails this test and is left alone, so running
            // over the same v-tuple twice does no harm.
            if (ss_le_load2(d + li) == fi && va_bytes(f)[0] == VA_LONGVALEN) {
                // The value lies in the caller's writable key v-tuple.
                va_bytes(const_cast<va_t*>(f))[0] = VA_BLOBVALEN;
            }
        }
    }
}

}  // namespace

void dbe_bkey_expand(dbe_bkey_t* dest, const dbe_bkey_t* prev, const dbe_bkey_t* q) {
    // dest is written while prev and q are still being read; dbe_bkey_expandto serves callers
    // whose buffers coincide.
    ss_dassert(dest != prev && dest != q);
    ss_uint4_t n = dbe_bkey_getprefixlen(q);
    copy_header(dest, q);
    dbe_bkey_setprefixlen(dest, 0);
    vtpl_expandkey(dbe_bkey_getvtpl(dest), dbe_bkey_getvtpl(prev), dbe_bkey_getvtpl(q), n);
    // A key value stored with prefix length 0 kept its own field headers and needs no repair. The
    // test is on dest, which has q's info byte by now.
    if (n != 0 && dbe_bkey_isblob(dest) && dbe_bkey_isleaf(dest)) {
        restore_blobforms(dbe_bkey_getvtpl(dest));
    }
}

void dbe_bkey_expandnext(dbe_bkey_t* dest, ss_uint4_t room, const dbe_bkey_t* prev,
                         const dbe_bkey_t* q, vtpl_expstate_t* es) {
    ss_dassert(dest != prev && dest != q);
    ss_uint4_t n = dbe_bkey_getprefixlen(q);
    const ss_byte_t* qb = dbe_bkey_bytes(q);
    ss_byte_t* db = dbe_bkey_bytes(dest);
    // The header in copies of fixed size (this runs for every key value of
    // a node walk): the info byte, then the words.
    int w = qb[0] & DBE_BKEY_WORDMASK;
    ss_uint4_t hl = static_cast<ss_uint4_t>(DBE_BKEY_HEADERLEN + 4 * w);
    // Must hold before the subtraction below: room is unsigned, and a header as long as the room
    // or longer would leave no place for the v-tuple or wrap round to a huge limit.
    ss_assert(hl < room);
    db[0] = qb[0];
    db[1] = 0;
    db[2] = 0;
    if (w == 2) {
        std::memcpy(db + DBE_BKEY_HEADERLEN, qb + DBE_BKEY_HEADERLEN, 8);
    } else if (w == 1) {
        std::memcpy(db + DBE_BKEY_HEADERLEN, qb + DBE_BKEY_HEADERLEN, 4);
    }
    vtpl_t* v = vtpl_of(db + hl);
    // es carries knowledge of the v-tuple expanded last from one call to the next, so the calls
    // must follow the key order of the node, with the dest of one call as the prev of the next.
    // Two buffers used in turn satisfy the assertion above.
    vtpl_expstate_expand(es, v, room - hl, dbe_bkey_getvtpl(prev), vtpl_of(qb + hl), n);
    if (n != 0 && dbe_bkey_isblob(dest) && dbe_bkey_isleaf(dest)) {
        // Headers may change: the state starts again from dest's bytes.
        restore_blobforms(v);
        vtpl_expstate_reset(es, v);
    }
}

void dbe_bkey_expandto(const dbe_bkeyinfo_t* ki, dbe_bkey_t* dest, const dbe_bkey_t* prev,
                       const dbe_bkey_t* q) {
    if (dest != prev && dest != q) {
        dbe_bkey_expand(dest, prev, q);
        return;
    }
    // With dest equal to prev or q the key is built aside and copied once both have been read.
    // This costs an allocation per call, so a walk over many keys does better with separate
    // buffers.
    dbe_bkey_t* tmp = alloc_max(ki);
    dbe_bkey_expand(tmp, prev, q);
    dbe_bkey_copy(dest, tmp);
    dbe_bkey_done(tmp);
}

// Gives the form of s after n is put in before it. Both n and s come in compressed against the
// same old predecessor, and dest must be a buffer apart from them.
void dbe_bkey_recompress(dbe_bkey_t* dest, const dbe_bkey_t* n, const dbe_bkey_t* s) {
    ss_uint4_t np = dbe_bkey_getprefixlen(n);
    ss_uint4_t sp = dbe_bkey_getprefixlen(s);
    if (sp != np) {
        // Below: s differs from n where it differed from the old predecessor.
        // Above: only a key n whose v-tuple equals its predecessor's (stored
        // as one empty field) leaves s sharing more with the predecessor
        // than n does; against n, s is then stored as it was.
        dbe_bkey_copy(dest, s);
        return;
    }
    copy_header(dest, s);
    // With equal prefix lengths both remainders start at the same place, so comparing them finds
    // what s shares with n beyond it. If both prefixes are 4 and the remainders share 3 more, s is
    // stored with prefix length 7.
    ss_uint4_t c = vtpl_compress(dbe_bkey_getvtpl(dest), dbe_bkey_getvtpl(n), dbe_bkey_getvtpl(s));
    dbe_bkey_setprefixlen(dest, sp + c);
}

bool dbe_bkey_isemptyremainder(const dbe_bkey_t* k) {
    const vtpl_t* t = dbe_bkey_getvtpl(k);
    // One field without data is how a v-tuple equal to its predecessor's is stored. The prefix
    // length must be above 0, since a whole v-tuple may really consist of one empty field.
    return dbe_bkey_getprefixlen(k) > 0 && vtpl_grosslen(t) == 2 && vtpl_bytes(t)[1] == 0;
}

bool dbe_bkey_deleteneedsprev(const dbe_bkey_t* d, const dbe_bkey_t* s) {
    // s leans on more leading bytes than d's prefix covers, and d's empty remainder does not have
    // them; they can be had just from the key before d.
    return dbe_bkey_isemptyremainder(d) && dbe_bkey_getprefixlen(d) < dbe_bkey_getprefixlen(s);
}

void dbe_bkey_compressafterdelete(dbe_bkey_t* dest, const dbe_bkey_t* d, const dbe_bkey_t* s) {
    ss_uint4_t a = dbe_bkey_getprefixlen(d);
    ss_uint4_t b = dbe_bkey_getprefixlen(s);
    ss_assert(!dbe_bkey_deleteneedsprev(d, s));
    // What s shares with d lies within what d shares with its own predecessor, so the stored form
    // of s stays right when d goes.
    if (a >= b) {
        dbe_bkey_copy(dest, s);
        return;
    }
    copy_header(dest, s);
    // d's remainder holds the bytes that s will miss. With prefix lengths 2 for d and 5 for s,
    // three are put back in front of s's remainder, and s is then stored with prefix length 2.
    vtpl_expandkey(dbe_bkey_getvtpl(dest), dbe_bkey_getvtpl(d), dbe_bkey_getvtpl(s), b - a);
    dbe_bkey_setprefixlen(dest, a);
    // Fields can be counted from the start only in a whole v-tuple, so with a prefix left the blob
    // forms wait for the later expansion.
    if (a == 0 && dbe_bkey_isblob(dest) && dbe_bkey_isleaf(dest)) {
        // s is stored whole from now on.
        restore_blobforms(dbe_bkey_getvtpl(dest));
    }
}

// ---- printing --------------------------------------------------------------------

void dbe_bkey_vtpltostr(char* buf, std::size_t size, const vtpl_t* vtpl) {
    textbuf_t tb;
    tb_init(&tb, buf, size);
    tb_vtpl(&tb, vtpl);
}

void dbe_bkey_tostr(char* buf, std::size_t size, const dbe_bkey_t* k) {
    textbuf_t tb;
    tb_init(&tb, buf, size);
    if (k == nullptr) {
        tb_printf(&tb, "NULL");
        return;
    }
    ss_byte_t info = dbe_bkey_getinfo(k);
    int w = info & DBE_BKEY_WORDMASK;
    bool leaf = (info & DBE_BKEY_LEAF) != 0;
    // A leaf key fresh from dbe_bkey_setleaf with words 5 and 42 starts as Lius2:0[5,42], followed
    // by its key id and its v-tuple.
    tb_printf(&tb, "%c%c%c%c%d:%u", leaf ? 'L' : 'I', (info & DBE_BKEY_DELETEMARK) ? 'd' : 'i',
              (info & DBE_BKEY_COMMITTED) ? 'c' : 'u', (info & DBE_BKEY_CLUST) ? 'c' : 's', w,
              static_cast<unsigned>(dbe_bkey_getprefixlen(k)));
    // Stops before the v-tuple, whose place follows from the word count and is unknown for a count
    // of 3.
    if (w == 3) {
        // Printing must never fault, whatever it is shown.
        tb_printf(&tb, "[*** ERROR ***]");
        return;
    }
    if (w == 1) {
        tb_printf(&tb, "[%ld]", static_cast<long>(dbe_bkey_getword1(k)));
    } else if (w == 2) {
        tb_printf(&tb, "[%ld,%ld]", static_cast<long>(dbe_bkey_getword1(k)),
                  static_cast<long>(dbe_bkey_getword2(k)));
    } else if (leaf) {
        tb_printf(&tb, "[]");
    } else {
        // An index key without its address word is marked as an error, but its v-tuple is still
        // printed.
        tb_printf(&tb, "[*** ERROR ***]");
    }
    if (leaf) {
        tb_printf(&tb, "%ld:", dbe_bkey_getkeyid(k));
    }
    tb_vtpl(&tb, dbe_bkey_getvtpl(k));
}

void dbe_bkey_fprint(std::FILE* fp, const dbe_bkey_t* k) {
    // The text is cut at DBE_BKEY_PRINTBUFSIZE without notice, so a long key value may lack its
    // end and closing parentheses.
    char* buf = static_cast<char*>(SsMemAlloc(DBE_BKEY_PRINTBUFSIZE));
    dbe_bkey_tostr(buf, DBE_BKEY_PRINTBUFSIZE, k);
    SsFPrintf(fp, "%s\n", buf);
    SsMemFree(buf);
}

void dbe_bkey_vtplfprint(std::FILE* fp, const vtpl_t* vtpl) {
    char* buf = static_cast<char*>(SsMemAlloc(DBE_BKEY_PRINTBUFSIZE));
    dbe_bkey_vtpltostr(buf, DBE_BKEY_PRINTBUFSIZE, vtpl);
    SsFPrintf(fp, "%s\n", buf);
    SsMemFree(buf);
}

namespace {

void dprint_text(int level, const char* text) {
    switch (level) {
        case 1: SsDbgPrintf1("%s\n", text); break;
        case 2: SsDbgPrintf2("%s\n", text); break;
        case 3: SsDbgPrintf3("%s\n", text); break;
        case 4: SsDbgPrintf4("%s\n", text); break;
        // A level outside 1 to 4 is printed through the plain SsDbgPrintf.
        default: SsDbgPrintf("%s\n", text); break;
    }
}

}  // namespace

void dbe_bkey_dprint(int level, const dbe_bkey_t* k) {
    char* buf = static_cast<char*>(SsMemAlloc(DBE_BKEY_PRINTBUFSIZE));
    dbe_bkey_tostr(buf, DBE_BKEY_PRINTBUFSIZE, k);
    dprint_text(level, buf);
    SsMemFree(buf);
}

namespace {

// Prints k through print(level, fp, key), a key value of the SYS_USERS
// clustering key cut to its reference parts.
void print_masked(int level, std::FILE* fp, const dbe_bkey_t* k,
                  void (*print)(int level, std::FILE* fp, const dbe_bkey_t* k)) {
    if (dbe_bkey_getkeyid(k) != DBE_BKEY_USERSKEYID) {
        print(level, fp, k);
        return;
    }
    const vtpl_t* t = dbe_bkey_getvtpl(k);
    // One byte is enough for an empty v-tuple. dynvtpl_appva gets the pointer's address because
    // the buffer may move as it grows, so ref must be read afresh after the loop.
    dynvtpl_t ref = vtpl_of(SsMemAlloc(1));
    vtpl_setempty(ref);
    // A v-tuple with fewer fields than DBE_BKEY_USERSNREF is taken with the fields it has.
    int n = vtpl_vacount(t) < DBE_BKEY_USERSNREF ? vtpl_vacount(t) : DBE_BKEY_USERSNREF;
    for (int i = 0; i < n; i++) {
        dynvtpl_appva(&ref, vtpl_getva_at(t, i));
    }
    // The header as it stands, the v-tuple cut (never longer than k's).
    dbe_bkey_t* m = dbe_bkey_of(static_cast<ss_byte_t*>(SsMemAlloc(dbe_bkey_getlength(k))));
    dbe_bkey_copy(m, k);
    dbe_bkey_setvtpl(m, ref);
    // m and ref are freed right after this, so the print function must not keep the pointer.
    print(level, fp, m);
    SsMemFree(dbe_bkey_bytes(m));
    dynvtpl_free(&ref);
}

}  // namespace

void dbe_bkey_dprintmasked(int level, const dbe_bkey_t* k) {
    // A lambda without captures converts to the plain function pointer print_masked takes; the
    // file argument is unused here, as the level is in dbe_bkey_fprintmasked.
    print_masked(level, nullptr, k, [](int lv, std::FILE*, const dbe_bkey_t* key) { dbe_bkey_dprint(lv, key); });
}

void dbe_bkey_fprintmasked(std::FILE* fp, const dbe_bkey_t* k) {
    print_masked(0, fp, k, [](int, std::FILE* f, const dbe_bkey_t* key) { dbe_bkey_fprint(f, key); });
}

void dbe_bkey_vtpldprint(int level, const vtpl_t* vtpl) {
    char* buf = static_cast<char*>(SsMemAlloc(DBE_BKEY_PRINTBUFSIZE));
    dbe_bkey_vtpltostr(buf, DBE_BKEY_PRINTBUFSIZE, vtpl);
    dprint_text(level, buf);
    SsMemFree(buf);
}

void dbe_bkey_compressagainst(dbe_bkey_t* dest, const dbe_bkey_t* prev, const dbe_bkey_t* full) {
    copy_header(dest, full);
    // prev and full must both be whole, since n is counted from the start of their v-tuples;
    // dbe_bkey_recompress is the counterpart for keys that are already compressed.
    ss_uint4_t n = vtpl_compress(dbe_bkey_getvtpl(dest), dbe_bkey_getvtpl(prev), dbe_bkey_getvtpl(full));
    dbe_bkey_setprefixlen(dest, n);
}
