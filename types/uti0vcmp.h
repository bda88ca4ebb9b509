// uti0vcmp: comparisons of va and v-tuples on their encoded bytes (full,
// incremental with a remembered position for node searches, and with
// per-field directions), and the key prefix compression of index nodes with
// its inverse (expand) and the separator key of a node split.
//
// Prefix units: a common prefix is counted as one unit per equal data byte of
// a field plus one unit per field boundary passed, whatever the size of the
// next field's header.  Compression of key K against its predecessor P gives
// the prefix length n and the remainder R: a first field holding the bytes of
// K's field at the stopping point after the equal ones, then K's further
// fields.  Equal keys give n = all data bytes + one per inner boundary and R =
// one empty field.  The position of a compare state counts the same units.
//
// Blob marks: a field's header byte 255 (a value ending with a blob
// reference) is not data and counts no unit, so it cannot lie in a prefix.
// Whole fields of the prefix are copied from the predecessor with their
// headers.  The remainder's first field carries the mark of the key's field
// at the stopping point: it is written in the blob form when the key's field
// is a blob value and bytes of it are left; when none are (the key's field
// equals the predecessor's whole field) it is the empty field and the
// expanded field takes the predecessor's header.  Expansion gives the joined
// field the blob form by the same two rules; a separator never has it.
#pragma once

#include "services/ssdebug.h"
#include "types/uti0vtpb.h"

// Order of two va: unsigned bytes over the shorter data, then the shorter
// first.  Use the sign only.
int va_compare(const va_t* a, const va_t* b);

// Order of two tuples field by field (field order of va_compare); a tuple
// that equals the leading fields of a longer one is smaller.  Sign only.
int vtpl_compare(const vtpl_t* a, const vtpl_t* b);

// Direction array of vtpl_compare_dir: dir[0] = n, then n codes:
// 0 ascending; 1 descending with empty fields still first; other descending.
typedef ss_int4_t vtpl_dir_t;
// Compares the first dir[0] fields (missing fields read as empty); fields
// after them are not looked at.
int vtpl_compare_dir(const vtpl_t* a, const vtpl_t* b, const vtpl_dir_t* dir);

// Tail compare called when a search key and a node key are equal: (user
// data, argument of the compare call) -> signed result.
typedef int vtpl_cmpstate_callback_t(void* userdata, void* arg);

// Incremental compare state of one search key, used while a node's keys are
// scanned in order.
struct vtpl_cmpstate_t {
    ss_uint4_t cs_pos;            // units of the key known equal to the keys passed
    va_index_t cs_left;           // bytes left in the key's current field
    const ss_byte_t* cs_p;        // next unread byte of the key's current field
    const ss_byte_t* cs_end;      // end of the key's data
    const ss_byte_t* cs_start;    // start of the key's data (its first field)
    void* cs_userdata;            // handed to the callback
    vtpl_cmpstate_callback_t* cs_callback;  // NULL or the tail compare
};

// State of key (at least one data byte) at position 0 with no callback.
// Inline: every node search starts with one.
inline void vtpl_cmpstate_init(vtpl_cmpstate_t* cs, const vtpl_t* key, void* userdata) {
    ss_assert(vtpl_netlen(key) > 0);
    const ss_byte_t* d = va_getdataptr(vtpl_va(key));
    cs->cs_pos = 0;
    cs->cs_left = va_netlen_b(d);
    cs->cs_p = d + va_lenlen_h(d[0]);
    cs->cs_end = d + vtpl_netlen(key);
    cs->cs_start = d;
    cs->cs_userdata = userdata;
    cs->cs_callback = nullptr;
}
inline void vtpl_cmpstate_setcallback(vtpl_cmpstate_t* cs, vtpl_cmpstate_callback_t* cb) { cs->cs_callback = cb; }
inline ss_uint4_t vtpl_cmpstate_pos(const vtpl_cmpstate_t* cs) { return cs->cs_pos; }
// Compares the state's key with the node key that remainder stands for; call
// it only for a node key whose prefix length equals the state's position
// (for any other key, prefix length - position is the result).  Negative, 0
// or positive; a positive result advances the state past that key.
int vtpl_cmpstate_compare(vtpl_cmpstate_t* cs, const vtpl_t* remainder, void* cbarg);
// The whole rule of a node scan for one node key of prefix length n: the
// compare above when n equals the position, else n - position, except that a
// state the callback has moved past an equal key (the whole search key
// consumed) is below every later key that has more fields (n > position).
// Node searches that install a callback must use this form: the plain
// "n - position" would put the search key after such a key.  Likewise a
// node key stored equal to its predecessor (remainder one empty field) is
// below a state that passed the predecessor beyond its last field, though
// its prefix length is below the position.
int vtpl_cmpstate_comparekey_full(vtpl_cmpstate_t* cs, ss_uint4_t n, const vtpl_t* remainder,
                                  void* cbarg);
inline int vtpl_cmpstate_comparekey(vtpl_cmpstate_t* cs, ss_uint4_t n, const vtpl_t* remainder,
                                    void* cbarg) {
    // The common step of a node scan, decided in place: the node key's
    // remainder begins with a short field of its own bytes, the search key
    // has bytes left in its current field, and their first bytes differ.
    // The state stays where it is either way (the compare's own answer).
    if (n == cs->cs_pos && cs->cs_left != 0) {
        const ss_byte_t* b = reinterpret_cast<const ss_byte_t*>(remainder);
        if (b[0] >= 2 && b[0] < VA_LONGVALEN && b[1] != 0 && b[1] < VA_LONGVALEN) {
            int d = static_cast<int>(cs->cs_p[0]) - static_cast<int>(b[2]);
            if (d != 0) {
                return d;
            }
        }
    }
    return vtpl_cmpstate_comparekey_full(cs, n, remainder, cbarg);
}
// The common case of that rule, decided from n alone: true when a node key
// of prefix length n is certainly below the state's key (it shares more
// with the keys passed than the state's key does, and the state's key is
// not used up), so its bytes need not be read.  Same result as
// vtpl_cmpstate_comparekey's positive answer for such a key; the state does
// not move.
inline bool vtpl_cmpstate_passes(const vtpl_cmpstate_t* cs, ss_uint4_t n) {
    return n > cs->cs_pos && (cs->cs_left != 0 || cs->cs_p < cs->cs_end);
}

// Remainder of the state's key from its position (its compressed form
// against the last key passed); returns the position (the prefix length).
// vtpl_compress_cmpstate needs vtpl_cmpstate_remlen(cs) bytes of room.
va_index_t vtpl_cmpstate_remlen(const vtpl_cmpstate_t* cs);
ss_uint4_t vtpl_compress_cmpstate(vtpl_t* dest, const vtpl_cmpstate_t* cs);
ss_uint4_t dynvtpl_compress_cmpstate(dynvtpl_t* p_dest, const vtpl_cmpstate_t* cs);

// The caller-buffer forms below write into a dest that overlaps none of their
// inputs; the dynamic forms build a fresh block, so their inputs may be the
// old value.

// Remainder of key against prev into dest (room: vtpl_grosslen(key) + 5);
// returns the prefix length.
ss_uint4_t vtpl_compress(vtpl_t* dest, const vtpl_t* prev, const vtpl_t* key);
ss_uint4_t dynvtpl_compress(dynvtpl_t* p_dest, const vtpl_t* prev, const vtpl_t* key);

// The full key from prev, the remainder and the prefix length (a prefix
// longer than prev is an assertion; check stored lengths with
// vtpl_prefix_fits first).  Works between remainders too: a successor's
// remainder re-expanded by the difference of two prefix lengths against a
// deleted key's remainder gives its remainder against the deleted key's
// predecessor.  Room: vtpl_expandlen(prev, rem, n).
vtpl_t* vtpl_expandkey(vtpl_t* dest, const vtpl_t* prev, const vtpl_t* rem, ss_uint4_t n);
vtpl_t* dynvtpl_expandkey(dynvtpl_t* p_dest, const vtpl_t* prev, const vtpl_t* rem,
                          ss_uint4_t n);
va_index_t vtpl_expandlen(const vtpl_t* prev, const vtpl_t* rem, ss_uint4_t n);
// Checked: 1 when a prefix of n units can be taken from prev.
bool vtpl_prefix_fits(const vtpl_t* prev, ss_uint4_t n);

// The separator between prev and the next key (given by its remainder and
// prefix length): above prev, not above the next key, and as short as that
// allows.  Room: vtpl_expandlen(prev, rem, n).
vtpl_t* vtpl_separatorkey(vtpl_t* dest, const vtpl_t* prev, const vtpl_t* rem, ss_uint4_t n);
vtpl_t* dynvtpl_separatorkey(dynvtpl_t* p_dest, const vtpl_t* prev, const vtpl_t* rem,
                             ss_uint4_t n);

// ---- key shapes (the read check of node blocks) ------------------------------
//
// The shape of a v-tuple is what vtpl_prefix_fits and vtpl_expandlen read of
// a predecessor, without its data bytes: per field its end in prefix units
// and in data bytes of the tuple, and its first header byte (a length below
// VA_LONGVALEN, VA_LONGVALEN, or the blob mark VA_BLOBVALEN).  A node's keys
// can then be checked in order by carrying one shape from key to key: the
// shape of a key's expanded form follows from its predecessor's shape and
// the stored remainder alone, and no key is copied.  Each field also notes
// where its data lies when those bytes are one piece in the caller's
// buffer (a field of a stored tuple, or one taken whole or cut from such a
// field); a field joined from a cut field and remainder bytes has none.
//
// A stored key is read once: vtpl_shape_step checks its v-tuple and turns
// the shape into the one of its full form in the same pass.  The fields
// after the remainder's first are kept as a tail (their bytes, units and
// place) and read into the field list only when a later prefix reaches
// them (or vtpl_shape_materialize asks): most keys of a node differ from
// their successor early, and their later fields are never looked at again.

struct vtpl_shapefield_t {
    ss_uint4_t sf_units;        // prefix units up to the field's end, its boundary included
    ss_uint4_t sf_bytes;        // data bytes of the tuple up to the field's end
    const ss_byte_t* sf_data;   // its data bytes when one piece in the buffer, else NULL
    va_index_t sf_len;          // its data length
    ss_byte_t sf_head;          // first header byte
};

constexpr ss_uint4_t VTPL_SHAPE_INLINE = 32;

// Fields in place up to VTPL_SHAPE_INLINE; more grow on the heap
// (vtpl_shape_done frees them).
struct vtpl_shape_t {
    vtpl_shapefield_t* sh_f;
    ss_uint4_t sh_n;            // fields in the list
    ss_uint4_t sh_cap;
    const ss_byte_t* sh_tail;   // the fields after them (trusted bytes)
    va_index_t sh_tailbytes;
    ss_uint4_t sh_tailunits;
    vtpl_shapefield_t sh_inline[VTPL_SHAPE_INLINE];
};

void vtpl_shape_init(vtpl_shape_t* sh);
void vtpl_shape_done(vtpl_shape_t* sh);

enum vtpl_shapestep_rc_t {
    VTPL_SHAPE_OK = 0,
    VTPL_SHAPE_BADTUPLE = 1,    // not a v-tuple that fits, or no data
    VTPL_SHAPE_BADPREFIX = 2    // the prefix is longer than the predecessor
};

// One key of a node in order: rem (n bytes of room) holds its stored
// v-tuple.  VTPL_SHAPE_BADTUPLE unless vtpl_fits(rem, n, stored) and the
// tuple has data (never reads outside the n bytes).  For the first key
// (first set) the shape becomes the tuple's own and *p_full is its gross
// length; otherwise VTPL_SHAPE_BADPREFIX unless vtpl_prefix_fits(prev,
// prefix) for the prev of shape sh, and the shape becomes the one of
// vtpl_expandkey(prev, rem, prefix), its gross length vtpl_expandlen in
// *p_full.  After a failure the shape is undefined.
vtpl_shapestep_rc_t vtpl_shape_step(vtpl_shape_t* sh, const void* rem, std::size_t n, ss_uint4_t prefix,
                                    bool first, va_index_t* p_stored, va_index_t* p_full);
// Reads the tail into the field list: sh_f[0 .. sh_n) is then the whole
// shape.
void vtpl_shape_materialize(vtpl_shape_t* sh);
// The shape of t (a trusted tuple with data).
void vtpl_shape_set(vtpl_shape_t* sh, const vtpl_t* t);

// ---- expansion along a node ---------------------------------------------------
//
// A node walk expands each key against the one before it, which the walker
// holds in full.  The state of that full key keeps, per field from the
// first, its end in prefix units and in data bytes, its data length and its
// first header byte; fields are read into the list only when a prefix first
// reaches them, the rest of the key is a tail of unread fields after them.
// The next key then needs no walk from the start: the stopping field is
// found in the list, the key is written in one pass (v-tuple header, the
// whole fields before the stop in one copy, the joined field's header, its
// bytes from the full key, then the remainder's bytes after its first
// field's header in one copy), and the state becomes the new key's: the
// fields before the stop are the same, the joined field ends the list and
// the remainder's further fields are the new tail.  The bytes written are
// exactly vtpl_expandkey's.

struct vtpl_expfield_t {
    ss_uint4_t ef_units;   // prefix units up to the field's end, its boundary included
    ss_uint4_t ef_bytes;   // data bytes of the tuple up to the field's end
    va_index_t ef_len;     // its data length
    ss_byte_t ef_head;     // first header byte
};

constexpr ss_uint4_t VTPL_EXP_INLINE = 16;

// Fields in place up to VTPL_EXP_INLINE; more grow on the heap
// (vtpl_expstate_done frees them).  The record holds no pointer into
// itself, so it may be moved while no expansion runs.
struct vtpl_expstate_t {
    vtpl_expfield_t* es_heap;    // the list when it outgrew the in-place room, else NULL
    ss_uint4_t es_n;             // fields in the list
    ss_uint4_t es_cap;           // room of es_heap
    va_index_t es_tailbytes;     // bytes of the unread fields after them
    vtpl_expfield_t es_inline[VTPL_EXP_INLINE];
};

void vtpl_expstate_init(vtpl_expstate_t* es);
void vtpl_expstate_done(vtpl_expstate_t* es);
// The state of the full key t (nothing of it read yet).
inline void vtpl_expstate_reset(vtpl_expstate_t* es, const vtpl_t* t) {
    es->es_n = 0;
    es->es_tailbytes = vtpl_netlen(t);
}
// dest := vtpl_expandkey(prev, rem, n) for the prev whose state es holds
// (the same bytes); es becomes the state of dest.  A result longer than
// room bytes is an assertion, as is a prefix longer than prev.  dest
// overlaps neither prev nor rem.
vtpl_t* vtpl_expstate_expand(vtpl_expstate_t* es, vtpl_t* dest, va_index_t room, const vtpl_t* prev,
                             const vtpl_t* rem, ss_uint4_t n);
