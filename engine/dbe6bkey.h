// dbe6bkey: key values (dbe_bkey_t), the unit B-tree nodes store, the
// main-memory index keeps per row and search cursors hand out: builders,
// accessors, the full order, the node search state, prefix expansion and
// re-compression, index-key headers and separators, the key id and printing.
//
// Byte layout (the layout is defined here and nowhere else; little-endian,
// unaligned):
//   0        1      info byte: bits 0-1 word count w (0..2), 0x04 leaf,
//                   0x08 delete mark, 0x10 committed, 0x20 clustering key,
//                   0x40 row has blob attributes, 0x80 unused (0)
//   1        2      prefix length: v-tuple units shared with the previous key
//                   value of the same node and not stored (0 = stored whole)
//   3        4 x w  words, signed 32-bit
//   3 + 4w   rest   the key v-tuple, or its remainder when the prefix length
//                   is not 0 (compression of uti0vcmp)
// Forms: 0x06 Tamsel leaf {commit number, statement transaction id}, 0x04
// leaf without words, 0x05 leaf {transaction number}, 0x01 index key {child
// address}, 0x02 index key {child address, transaction number}.
//
// Key values are trusted internal data: node blocks are checked where they
// are read (dbe6bnod) before anything here looks at them.  Impossible word
// counts and compare modes are assertions.
#pragma once

#include <cstddef>
#include <cstdio>

#include "engine/dbe7trxb.h"
#include "types/uti0vcmp.h"
#include "types/uti0vtpb.h"

// A key value is only handled through pointers to its info byte.
struct dbe_bkey_t;

constexpr ss_byte_t DBE_BKEY_WORDMASK = 0x03;
constexpr ss_byte_t DBE_BKEY_LEAF = 0x04;
constexpr ss_byte_t DBE_BKEY_DELETEMARK = 0x08;
constexpr ss_byte_t DBE_BKEY_COMMITTED = 0x10;
constexpr ss_byte_t DBE_BKEY_CLUST = 0x20;
constexpr ss_byte_t DBE_BKEY_BLOB = 0x40;
constexpr int DBE_BKEY_HEADERLEN = 3;  // info byte and prefix length
constexpr int DBE_BKEY_MAXHEADERLEN = 11;

// Compare modes of the node search state: v-tuples only, or the full order.
constexpr int DBE_BKEY_CMP_VTPL = 100;
constexpr int DBE_BKEY_CMP_ALL = 101;

// Node and tree operations take compare mode 0 (v-tuple only) or 1 (full
// order); this is the one place that maps them onto the search state modes.
inline int dbe_bkey_cmpmode(int mode) {
    return mode == 0 ? DBE_BKEY_CMP_VTPL : DBE_BKEY_CMP_ALL;
}

// Bytes reserved for printing one key value; longer texts are cut.
constexpr std::size_t DBE_BKEY_PRINTBUFSIZE = 8192;

// Key info: the maximum key value size of the database.
struct dbe_bkeyinfo_t {
    ss_uint4_t ki_maxkeylen;
};

void dbe_bkey_initbkeyinfo(dbe_bkeyinfo_t* ki, ss_uint4_t maxkeylen);
inline ss_uint4_t dbe_bkeyinfo_getmaxkeylen(const dbe_bkeyinfo_t* ki) { return ki->ki_maxkeylen; }
// Longest key v-tuple callers may build: maximum key value size - 16.
inline ss_uint4_t dbe_bkey_getmaxvtpllen(ss_uint4_t maxkeylen) { return maxkeylen - 16; }
// Attribute length above which a row too long for a key moves attributes to
// blob storage.
inline ss_uint4_t dbe_bkey_getmaxinlineattr() { return 273; }

// ---- raw access ---------------------------------------------------------------

inline ss_byte_t* dbe_bkey_bytes(dbe_bkey_t* k) { return reinterpret_cast<ss_byte_t*>(k); }
inline const ss_byte_t* dbe_bkey_bytes(const dbe_bkey_t* k) {
    return reinterpret_cast<const ss_byte_t*>(k);
}
inline dbe_bkey_t* dbe_bkey_of(void* p) { return static_cast<dbe_bkey_t*>(p); }
inline const dbe_bkey_t* dbe_bkey_of(const void* p) { return static_cast<const dbe_bkey_t*>(p); }

inline ss_byte_t dbe_bkey_getinfo(const dbe_bkey_t* k) { return dbe_bkey_bytes(k)[0]; }
inline int dbe_bkey_nwords(const dbe_bkey_t* k) { return dbe_bkey_getinfo(k) & DBE_BKEY_WORDMASK; }
inline vtpl_t* dbe_bkey_getvtpl(dbe_bkey_t* k) {
    return vtpl_of(dbe_bkey_bytes(k) + DBE_BKEY_HEADERLEN + 4 * dbe_bkey_nwords(k));
}
inline const vtpl_t* dbe_bkey_getvtpl(const dbe_bkey_t* k) {
    return vtpl_of(dbe_bkey_bytes(k) + DBE_BKEY_HEADERLEN + 4 * dbe_bkey_nwords(k));
}
// Bytes of the header (info, prefix length, words).
inline ss_uint4_t dbe_bkey_gethdrlen(const dbe_bkey_t* k) {
    return static_cast<ss_uint4_t>(DBE_BKEY_HEADERLEN + 4 * dbe_bkey_nwords(k));
}
// Length of the key value: header plus gross length of the stored v-tuple.
inline ss_uint4_t dbe_bkey_getlength(const dbe_bkey_t* k) {
    return dbe_bkey_gethdrlen(k) + vtpl_grosslen(dbe_bkey_getvtpl(k));
}
inline ss_uint4_t dbe_bkey_getprefixlen(const dbe_bkey_t* k) {
    return ss_le_load2(dbe_bkey_bytes(k) + 1);
}
inline void dbe_bkey_setprefixlen(dbe_bkey_t* k, ss_uint4_t n) {
    ss_le_store2(dbe_bkey_bytes(k) + 1, static_cast<ss_uint2_t>(n));
}

// ---- construction ---------------------------------------------------------------

dbe_bkey_t* dbe_bkey_init(const dbe_bkeyinfo_t* ki);
dbe_bkey_t* dbe_bkey_initleaf(const dbe_bkeyinfo_t* ki, ss_int4_t word1, ss_int4_t trxid,
                              const vtpl_t* vtpl);
void dbe_bkey_setleaf(dbe_bkey_t* k, ss_int4_t word1, ss_int4_t trxid, const vtpl_t* vtpl);
dbe_bkey_t* dbe_bkey_initnotrxleaf(const dbe_bkeyinfo_t* ki, const vtpl_t* vtpl);
void dbe_bkey_setnotrxleaf(dbe_bkey_t* k);
dbe_bkey_t* dbe_bkey_initindex(const dbe_bkeyinfo_t* ki, ss_int4_t trxnum, ss_int4_t addr,
                               const vtpl_t* vtpl);
// Index-key header derived from src (v-tuple left empty).
dbe_bkey_t* dbe_bkey_initindexhdr(const dbe_bkeyinfo_t* ki, const dbe_bkey_t* src);
dbe_bkey_t* dbe_bkey_initindexkey(const dbe_bkeyinfo_t* ki, const dbe_bkey_t* full);
// Separator index key between prev (full) and q (stored against prev).
dbe_bkey_t* dbe_bkey_initindexkeyexpand(const dbe_bkeyinfo_t* ki, const dbe_bkey_t* prev,
                                        const dbe_bkey_t* q);
void dbe_bkey_done(dbe_bkey_t* k);

// Holders: a pointer variable owning an exact-size copy; each frees the old
// value first (the new value may be built from it).
void dbe_bkey_copyalloc(dbe_bkey_t** holder, const dbe_bkey_t* k);
void dbe_bkey_reinitleaf(dbe_bkey_t** holder, ss_int4_t word1, ss_int4_t trxid,
                         const vtpl_t* vtpl);
void dbe_bkey_expandalloc(dbe_bkey_t** holder, const dbe_bkey_t* prev, const dbe_bkey_t* q);
void dbe_bkey_clear(dbe_bkey_t** holder);

// ---- accessors -------------------------------------------------------------------

void dbe_bkey_setvtpl(dbe_bkey_t* k, const vtpl_t* vtpl);
inline ss_int4_t dbe_bkey_getword1(const dbe_bkey_t* k) {
    return static_cast<ss_int4_t>(ss_le_load4(dbe_bkey_bytes(k) + 3));
}
inline void dbe_bkey_setword1(dbe_bkey_t* k, ss_int4_t v) {
    ss_le_store4(dbe_bkey_bytes(k) + 3, static_cast<ss_uint4_t>(v));
}
inline bool dbe_bkey_hasword2(const dbe_bkey_t* k) { return (dbe_bkey_getinfo(k) & 0x02) != 0; }
inline ss_int4_t dbe_bkey_getword2(const dbe_bkey_t* k) {
    return static_cast<ss_int4_t>(ss_le_load4(dbe_bkey_bytes(k) + 7));
}
inline void dbe_bkey_setword2(dbe_bkey_t* k, ss_int4_t v) {
    ss_le_store4(dbe_bkey_bytes(k) + 7, static_cast<ss_uint4_t>(v));
}
inline ss_int4_t dbe_bkey_getaddr(const dbe_bkey_t* k) { return dbe_bkey_getword1(k); }
inline void dbe_bkey_setaddr(dbe_bkey_t* k, ss_int4_t a) { dbe_bkey_setword1(k, a); }
inline bool dbe_bkey_haswords(const dbe_bkey_t* k) { return dbe_bkey_nwords(k) != 0; }
inline bool dbe_bkey_isleaf(const dbe_bkey_t* k) { return (dbe_bkey_getinfo(k) & DBE_BKEY_LEAF) != 0; }
inline bool dbe_bkey_isdeletemark(const dbe_bkey_t* k) {
    return (dbe_bkey_getinfo(k) & DBE_BKEY_DELETEMARK) != 0;
}
inline bool dbe_bkey_iscommitted(const dbe_bkey_t* k) {
    return (dbe_bkey_getinfo(k) & DBE_BKEY_COMMITTED) != 0;
}
inline bool dbe_bkey_isclust(const dbe_bkey_t* k) { return (dbe_bkey_getinfo(k) & DBE_BKEY_CLUST) != 0; }
inline bool dbe_bkey_isblob(const dbe_bkey_t* k) { return (dbe_bkey_getinfo(k) & DBE_BKEY_BLOB) != 0; }
inline void dbe_bkey_setinfobits(dbe_bkey_t* k, ss_byte_t bits) { dbe_bkey_bytes(k)[0] |= bits; }
inline void dbe_bkey_setdeletemark(dbe_bkey_t* k) { dbe_bkey_setinfobits(k, DBE_BKEY_DELETEMARK); }
inline void dbe_bkey_cleardeletemark(dbe_bkey_t* k) {
    dbe_bkey_bytes(k)[0] &= static_cast<ss_byte_t>(~DBE_BKEY_DELETEMARK);
}
inline void dbe_bkey_setcommitted(dbe_bkey_t* k) { dbe_bkey_setinfobits(k, DBE_BKEY_COMMITTED); }
inline void dbe_bkey_setclust(dbe_bkey_t* k) { dbe_bkey_setinfobits(k, DBE_BKEY_CLUST); }
inline void dbe_bkey_setblob(dbe_bkey_t* k) { dbe_bkey_setinfobits(k, DBE_BKEY_BLOB); }
ss_int4_t dbe_bkey_gettrxnum(const dbe_bkey_t* k);
// Key id: the first field as an order-preserving integer, or -1 (v-tuple of
// 6 bytes or less, first field empty or longer than 9 bytes gross).
long dbe_bkey_getkeyid(const dbe_bkey_t* k);
void dbe_bkey_removetrxinfo(dbe_bkey_t* k);
// Whole key value by its length (dest must not overlap k).
void dbe_bkey_copy(dbe_bkey_t* dest, const dbe_bkey_t* k);
void dbe_bkey_copyleaf(dbe_bkey_t* dest, const dbe_bkey_t* src);
inline bool dbe_bkey_check(const dbe_bkey_t*) { return true; }
inline ss_uint4_t dbe_bkey_getnwrites(const dbe_bkey_t* k) { return dbe_bkey_getlength(k) / 20 + 1; }

// Fixed v-tuples, set with a prefix length of 0.
void dbe_bkey_setsentinel(dbe_bkey_t* k);
void dbe_bkey_setrangebegin(dbe_bkey_t* k);
void dbe_bkey_setrangeend(dbe_bkey_t* k);

// ---- order (both keys full unless stated) -----------------------------------------

int dbe_bkey_compare(const dbe_bkey_t* a, const dbe_bkey_t* b);
// Tie-break of equal v-tuples: delete mark first, then transaction numbers;
// only the headers are read, so the keys may be stored compressed.
int dbe_bkey_comparetrx(const dbe_bkey_t* a, const dbe_bkey_t* b);
int dbe_bkey_comparedeletemark(const dbe_bkey_t* a, const dbe_bkey_t* b);
int dbe_bkey_comparevtpl(const dbe_bkey_t* a, const dbe_bkey_t* b);
bool dbe_bkey_equalvtpl(const dbe_bkey_t* a, const dbe_bkey_t* b);

// Node search state of one key value: the incremental v-tuple compare and,
// in mode 101, the tie-break of the full order.
struct dbe_bkey_search_t {
    vtpl_cmpstate_t bs_cs;
    const dbe_bkey_t* bs_key;
};

// The tail compare of mode 101: the transaction order of two key values
// with equal v-tuples (user data: the search key).
int dbe_bkey_cmptail(void* userdata, void* arg);
// Ends the program with the internal-error report of a compare mode other
// than 100 and 101.
[[noreturn]] void dbe_bkey_badcmpmode(int mode);
// Inline: every node search starts with one.
inline void dbe_bkey_initcmp(dbe_bkey_search_t* s, const dbe_bkey_t* key, int mode) {
    if (mode != DBE_BKEY_CMP_VTPL && mode != DBE_BKEY_CMP_ALL) {
        dbe_bkey_badcmpmode(mode);
    }
    s->bs_key = key;
    vtpl_cmpstate_init(&s->bs_cs, dbe_bkey_getvtpl(key), const_cast<dbe_bkey_t*>(key));
    if (mode == DBE_BKEY_CMP_ALL) {
        vtpl_cmpstate_setcallback(&s->bs_cs, dbe_bkey_cmptail);
    }
}
// The search key against the next stored key value of a node scan, stored as
// it is in the node (compressed against the key before it).  The prefix
// length decides without reading the bytes unless it equals the state's
// position.  Negative: the search key is below it.
inline int dbe_bkey_searchstep(dbe_bkey_search_t* s, const dbe_bkey_t* stored) {
    if (vtpl_cmpstate_passes(&s->bs_cs, dbe_bkey_getprefixlen(stored))) {
        return 1;
    }
    return vtpl_cmpstate_comparekey(&s->bs_cs, dbe_bkey_getprefixlen(stored),
                                    dbe_bkey_getvtpl(stored),
                                    const_cast<dbe_bkey_t*>(stored));
}
// After a scan stopped: dest gets the search key's header and its remainder
// against the last stored key value it passed (room: maximum key size).
void dbe_bkey_compresscmp(const dbe_bkey_search_t* s, dbe_bkey_t* dest);
// After a scan stopped in front of the stored key value succ: true when
// succ re-compressed against the search key (dbe_bkey_recompress of succ
// against dbe_bkey_compresscmp's result) is succ byte for byte: its
// prefix length is not the search key's, or the first byte of its
// remainder (in a short first field of its own bytes) is not the search
// key's next one, so that the two share nothing beyond the prefix.
inline bool dbe_bkey_recompresskeeps(const dbe_bkey_search_t* s, const dbe_bkey_t* succ) {
    const vtpl_cmpstate_t* cs = &s->bs_cs;
    if (dbe_bkey_getprefixlen(succ) != cs->cs_pos) {
        return true;
    }
    const ss_byte_t* r = vtpl_bytes(dbe_bkey_getvtpl(succ));
    return cs->cs_left != 0 && r[0] - 2u <= VA_LONGVALEN - 3u && r[1] - 1u <= VA_LONGVALEN - 2u &&
           cs->cs_p[0] != r[2];
}

// ---- compression -----------------------------------------------------------------

// dest := q expanded against prev (dest overlaps neither).
void dbe_bkey_expand(dbe_bkey_t* dest, const dbe_bkey_t* prev, const dbe_bkey_t* q);
// The same along a node walk: es holds the state of prev (vtpl_expstate_t
// of uti0vcmp) and becomes dest's; dest has room bytes (more is an
// assertion).  Same bytes as dbe_bkey_expand.
void dbe_bkey_expandnext(dbe_bkey_t* dest, ss_uint4_t room, const dbe_bkey_t* prev,
                         const dbe_bkey_t* q, vtpl_expstate_t* es);
// The same where dest may be one of the inputs.
void dbe_bkey_expandto(const dbe_bkeyinfo_t* ki, dbe_bkey_t* dest, const dbe_bkey_t* prev,
                       const dbe_bkey_t* q);
// Room needed by the expansion of q against prev.
ss_uint4_t dbe_bkey_expandlen(const dbe_bkey_t* prev, const dbe_bkey_t* q);
// Successor s (stored against the old predecessor) re-compressed against
// the new key n inserted before it.
void dbe_bkey_recompress(dbe_bkey_t* dest, const dbe_bkey_t* n, const dbe_bkey_t* s);
// Successor s (stored against the deleted key d) re-compressed against d's
// predecessor.  Not for the case of dbe_bkey_deleteneedsprev.
void dbe_bkey_compressafterdelete(dbe_bkey_t* dest, const dbe_bkey_t* d, const dbe_bkey_t* s);
// True when k is stored as one empty field (prefix above 0).
bool dbe_bkey_isemptyremainder(const dbe_bkey_t* k);
// A deleted key d stored as one empty field is either equal to its
// predecessor or the predecessor with one empty field appended, and the two
// need different re-compressions of a successor s that shares more with d
// than d's prefix: then s must be compressed against the predecessor in
// full (dbe_bkey_compressagainst with s expanded).
bool dbe_bkey_deleteneedsprev(const dbe_bkey_t* d, const dbe_bkey_t* s);
// dest := full (prefix 0) compressed against the full key prev.
void dbe_bkey_compressagainst(dbe_bkey_t* dest, const dbe_bkey_t* prev, const dbe_bkey_t* full);

// ---- printing (cut at the buffer size, always terminated) ---------------------------

void dbe_bkey_tostr(char* buf, std::size_t size, const dbe_bkey_t* k);
void dbe_bkey_vtpltostr(char* buf, std::size_t size, const vtpl_t* vtpl);
void dbe_bkey_fprint(std::FILE* fp, const dbe_bkey_t* k);
void dbe_bkey_vtplfprint(std::FILE* fp, const vtpl_t* vtpl);
void dbe_bkey_dprint(int level, const dbe_bkey_t* k);
void dbe_bkey_vtpldprint(int level, const vtpl_t* vtpl);
// The print of error reports: a key value of the SYS_USERS clustering key
// (key id 391) shows only its reference parts (key id and user id), so no
// password transform reaches a trace file; any other key value in full.
void dbe_bkey_dprintmasked(int level, const dbe_bkey_t* k);
// The same to a stream (the block checker's node print).
void dbe_bkey_fprintmasked(std::FILE* fp, const dbe_bkey_t* k);
// The SYS_USERS clustering key id and the number of its reference parts
// (key id and user id): what a masked print shows of such a key value.
constexpr long DBE_BKEY_USERSKEYID = 391;
constexpr int DBE_BKEY_USERSNREF = 2;
