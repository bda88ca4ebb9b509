// uti0vtpb: v-tuples (vtpl), the storage form of rows, index keys, search
// limits and sort records: accessors, builders in caller buffers and on the
// heap, trimming and truncation, the successor tuple, runs of leading
// fields, the field index, and the checked validator for stored tuples.
//
// Layout: a v-tuple is a va (uti0vad.h) whose data is the concatenation of
// its fields, each a complete va.  There is no field table: field i is found
// by skipping i fields.  A field at or past the field count reads as the
// shared empty va, so an empty field and a missing trailing field are the
// same to every reader.
#pragma once

#include "types/uti0vad.h"

struct vtpl_t;
// A dynamic v-tuple: the owning pointer variable of a heap block.
typedef vtpl_t* dynvtpl_t;

// A v-tuple is a va; these change only the static type.
inline va_t* vtpl_va(vtpl_t* t) { return reinterpret_cast<va_t*>(t); }
inline const va_t* vtpl_va(const vtpl_t* t) { return reinterpret_cast<const va_t*>(t); }
inline vtpl_t* vtpl_of(void* p) { return static_cast<vtpl_t*>(p); }
inline const vtpl_t* vtpl_of(const void* p) { return static_cast<const vtpl_t*>(p); }
inline ss_byte_t* vtpl_bytes(vtpl_t* t) { return reinterpret_cast<ss_byte_t*>(t); }
inline const ss_byte_t* vtpl_bytes(const vtpl_t* t) {
    return reinterpret_cast<const ss_byte_t*>(t);
}

// ---- accessors (unchecked: the tuple is trusted) ---------------------------

inline va_index_t vtpl_grosslen_b(const ss_byte_t* p) { return va_grosslen_b(p); }
inline va_index_t vtpl_grosslen(const vtpl_t* t) { return va_grosslen_b(vtpl_bytes(t)); }
inline va_index_t vtpl_netlen(const vtpl_t* t) { return va_netlen_b(vtpl_bytes(t)); }
// Number of fields.
int vtpl_vacount(const vtpl_t* t);
// Field n (from 0), or the shared empty va when n is at or past the count.
const va_t* vtpl_getva_at(const vtpl_t* t, int n);
// Writable form of the same (n must be below the field count).
va_t* vtpl_getva_at_w(vtpl_t* t, int n);
// First field, or NULL for an empty tuple; next field after va, or NULL.
inline const va_t* vtpl_firstva(const vtpl_t* t) {
    return vtpl_netlen(t) == 0 ? nullptr : va_of(va_getdataptr(vtpl_va(t)));
}
// Inline: every walk over a row's fields (type checks, field indexes,
// compares) steps with it.
inline const va_t* vtpl_nextva(const vtpl_t* t, const va_t* va) {
    const ss_byte_t* p = va_bytes(va) + va_grosslen(va);
    return p < va_getdataptr(vtpl_va(t)) + vtpl_netlen(t) ? va_of(p) : nullptr;
}
// Pointer just behind the tuple's data; an empty tuple is an assertion.
const ss_byte_t* vtpl_end(const vtpl_t* t);
// 1 when the fields end exactly at the end of the data (never reads past it).
bool vtpl_consistent(const vtpl_t* t);
// 1 when both tuples have the same gross length and bytes.
bool vtpl_equal(const vtpl_t* a, const vtpl_t* b);

// Checked validator for bytes from blocks, log records and sort runs: 1 when
// a v-tuple starts at p, lies inside the n bytes at p, and each of its fields
// lies inside its data with the last one ending exactly at the data's end.
// Never reads outside the n bytes.  With p_grosslen set, the gross length
// goes there.
bool vtpl_fits(const void* p, std::size_t n, va_index_t* p_grosslen = nullptr);

// ---- builders in a caller buffer (room guaranteed; each returns the tuple) --
// A source must not lie inside the buffer being written (the dynamic forms
// below allow it).

// The empty tuple (no fields).
vtpl_t* vtpl_setempty(vtpl_t* t);
vtpl_t* vtpl_setvtpl(vtpl_t* target, const vtpl_t* source);
// Append a va (header and data) as the next field; the tuple header grows
// from 1 to 5 bytes when needed.
vtpl_t* vtpl_appva(vtpl_t* t, const va_t* va);
// Append all fields of another tuple.
vtpl_t* vtpl_appvtpl(vtpl_t* t, const vtpl_t* other);
// The successor bound of dynvtpl_setnext (t has at least one field) in a
// buffer of vtpl_nextroom(t) bytes.
vtpl_t* vtpl_setnext(vtpl_t* target, const vtpl_t* t);
inline std::size_t vtpl_nextroom(const vtpl_t* t) { return vtpl_grosslen(t) + 2 * VA_LENGTHMAXLEN + 1; }
// A va whose data is the whole tuple including its header.
va_t* va_setvtpl(va_t* target, const vtpl_t* t);
// Drop trailing empty fields in place: returns the new gross length, or 0 when
// no field was dropped.  A 5-byte header shrinks to 1 byte (data moved down)
// when the new data length is 253 or less.
va_index_t vtpl_trimtail(vtpl_t* t);
vtpl_t* vtpl_trim(vtpl_t* t);
// Cut a tuple in place to at most gross bytes (at least its header length):
// whole fields that fit stay, the field crossing the limit keeps the bytes
// that fit (its header shrinks to 1 byte at 253 data bytes or less; when 255
// to 258 bytes are left for it, it keeps 253 data bytes; a cut field is
// ordinary data, never the blob form), later fields go.  The tuple keeps its
// header form (long keys have the 5-byte one).  Returns the tuple.
vtpl_t* vtpl_truncate(vtpl_t* t, va_index_t gross);

// ---- leading fields in place -------------------------------------------------
// The first n fields of a tuple as the run of its bytes they are, so that a
// caller compares them, or builds their tuple or its successor bound, in
// one pass over them instead of copying them into a tuple of their own
// first.
struct vtpl_run_t {
    const ss_byte_t* r_data;  // the first field
    const ss_byte_t* r_last;  // the n-th field
    va_index_t r_net;         // bytes of the n fields
};
// The first n fields (n > 0) of t: false when t has fewer.
bool vtpl_run_init(vtpl_run_t* r, const vtpl_t* t, int n);
// The sign of vtpl_compare (uti0vcmp.h) of the tuple of r's fields with b.
int vtpl_run_compare(const vtpl_run_t* r, const vtpl_t* b);
// Gross length of the tuple of r's fields.
inline va_index_t vtpl_run_grosslen(const vtpl_run_t* r) { return va_grosslen_for(r->r_net); }
// The tuple of r's fields in target (vtpl_run_grosslen bytes).
vtpl_t* vtpl_run_set(vtpl_t* target, const vtpl_run_t* r);
// vtpl_setnext of the tuple of r's fields, in target (r_net + 2 bytes), when
// its header and its last field's are 1-byte ones that stay so with one byte
// more; else nullptr, nothing written.
vtpl_t* vtpl_run_setnext(vtpl_t* target, const vtpl_run_t* r);

// ---- dynamic builders (address of the owning pointer; exact size) ----------

vtpl_t* dynvtpl_setvtpl(dynvtpl_t* p_dvtpl, const vtpl_t* source);
// Append to a dynamic tuple; a NULL pointer starts from the empty tuple.
vtpl_t* dynvtpl_appva(dynvtpl_t* p_dvtpl, const va_t* va);
vtpl_t* dynvtpl_appvtpl(dynvtpl_t* p_dvtpl, const vtpl_t* other);
va_t* dynva_setvtpl(dynva_t* p_dva, const vtpl_t* t);
// vtpl_trim on a dynamic tuple (NULL is an assertion), then shrink the block.
vtpl_t* dynvtpl_trim(dynvtpl_t* p_dvtpl);
// The smallest tuple greater than every tuple whose leading fields equal all
// fields of t: the fields of t with one 0x00 byte appended to the last one
// (t has at least one field).
vtpl_t* dynvtpl_setnext(dynvtpl_t* p_dvtpl, const vtpl_t* t);
void dynvtpl_free(dynvtpl_t* p_dvtpl);
// Exact gross size of the tuple with va appended (for caller buffers).
va_index_t vtpl_grosslen_appva(const vtpl_t* t, const va_t* va);

// ---- field index ------------------------------------------------------------

// Direct access to the fields of one tuple (not owned by the index).
struct vtpl_index_t {
    ss_uint4_t vi_capacity;
    ss_uint4_t vi_count;
    const vtpl_t* vi_vtpl;
    // vi_capacity field pointers follow in the same block
};

vtpl_index_t* vtpl_index_create(ss_uint4_t capacity);
// Index of t: capacity starts at 29, grows to 2 x capacity + 3 when full, and
// the block shrinks to the field count at the end.
vtpl_index_t* vtpl_index_init(const vtpl_t* t);
// Refill an existing index for another tuple, growing one slot at a time;
// returns the (possibly moved) index.
vtpl_index_t* vtpl_index_reinit(vtpl_index_t* idx, const vtpl_t* t);
const va_t* vtpl_index_getva(const vtpl_index_t* idx, ss_uint4_t n);
// Field n of another tuple with the same layout (same offsets) as the indexed
// one, or the empty va.
const va_t* vtpl_index_getva_of(const vtpl_index_t* idx, const vtpl_t* other, ss_uint4_t n);
inline ss_uint4_t vtpl_index_count(const vtpl_index_t* idx) { return idx->vi_count; }
void vtpl_index_droplast(vtpl_index_t* idx);
// An index to be filled by the caller's own walk over t (one that checks
// each field as it goes, say, so the fields are not walked twice): at least
// capacity slots, none in use; returns the (possibly new or moved) index.
// The walk stores field pointers of t in vtpl_index_slots and ends with
// vtpl_index_setcount.
vtpl_index_t* vtpl_index_prepare(vtpl_index_t* idx, const vtpl_t* t, ss_uint4_t capacity);
inline const va_t** vtpl_index_slots(vtpl_index_t* idx) { return reinterpret_cast<const va_t**>(idx + 1); }
inline void vtpl_index_setcount(vtpl_index_t* idx, ss_uint4_t n) { idx->vi_count = n; }
void vtpl_index_done(vtpl_index_t* idx);
