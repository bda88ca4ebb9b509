// uti0vad: the variable-length attribute (va), the storage form of every
// column value and the building block of rows and keys (a v-tuple is a va
// whose data is a sequence of va, see uti0vtpb).  This module owns the va byte
// format, its readers and caller-buffer writers, the length trailer, the
// shared empty va, the checked validator for stored bytes, and the
// reference-counted va (refdva) whose count lives in the allocator block.
//
// Byte format (the layout is defined here and nowhere else):
//   first byte h 0..253   1-byte header, h data bytes follow at offset 1
//   h == 254              4-byte data length (little-endian) in bytes 1..4,
//                         data at offset 5; writers use it for 254 bytes or more
//   h == 255              as 254, but the data ends with a blob reference and
//                         the length counts it; always a 5-byte header
// Readers accept a 5-byte header for any length.  The empty va (one byte 0) is
// the NULL value.
//
// Length trailer (written behind a va so a sequence can be walked backwards):
//   1-byte header: one byte equal to h; 5-byte header: the 4-byte length
//   (little-endian) followed by the header byte.
//
// The readers are unchecked: they trust the bytes (misuse is an assertion at
// most).  Bytes read from blocks, log records or sort runs must first pass
// va_fits (or vtpl_fits for a v-tuple).
#pragma once

#include <cstddef>

#include "services/ssc.h"

// A va is only ever handled through pointers to its first header byte.  The
// type has no definition so that nothing copies or sizes it by accident.
struct va_t;
typedef ss_uint4_t va_index_t;

// A dynamic va: the owning pointer variable of a heap block holding one va.
typedef va_t* dynva_t;
// A reference-counted va: a heap va whose allocator block carries the count.
typedef va_t refdva_t;

constexpr ss_byte_t VA_LONGVALEN = 254;     // header byte of the 5-byte form
constexpr ss_byte_t VA_BLOBVALEN = 255;     // header byte of the blob form
constexpr va_index_t VA_MAXSHORTLEN = 253;  // longest data with a 1-byte header
constexpr int VA_LENGTHMAXLEN = 5;          // longest header
// Largest data length a heap va may have (its gross length must fit 32 bits).
constexpr va_index_t VA_MAXDYNLEN = 0xFFFFFFFBu;

// The shared read-only empty va (the NULL field).
extern const va_t* const va_null;

inline ss_byte_t* va_bytes(va_t* va) { return reinterpret_cast<ss_byte_t*>(va); }
inline const ss_byte_t* va_bytes(const va_t* va) {
    return reinterpret_cast<const ss_byte_t*>(va);
}
inline va_t* va_of(void* p) { return static_cast<va_t*>(p); }
inline const va_t* va_of(const void* p) { return static_cast<const va_t*>(p); }

// ---- reading (pointer to the first header byte) -------------------------

// Header length of a va starting with byte h: 1 or 5.
inline int va_lenlen_h(ss_byte_t h) { return h < VA_LONGVALEN ? 1 : VA_LENGTHMAXLEN; }
// Data length (byte-pointer form).
inline va_index_t va_netlen_b(const ss_byte_t* p) {
    return p[0] < VA_LONGVALEN ? p[0] : ss_le_load4(p + 1);
}
// Gross length (header + data), byte-pointer form.
inline va_index_t va_grosslen_b(const ss_byte_t* p) {
    return p[0] < VA_LONGVALEN ? p[0] + 1u : ss_le_load4(p + 1) + 5u;
}
inline va_index_t va_netlen(const va_t* va) { return va_netlen_b(va_bytes(va)); }
inline va_index_t va_grosslen(const va_t* va) { return va_grosslen_b(va_bytes(va)); }
inline int va_lenlen(const va_t* va) { return va_lenlen_h(va_bytes(va)[0]); }
// Header length a writer chooses for n data bytes.
inline int va_lenlen_for(va_index_t n) { return n <= VA_MAXSHORTLEN ? 1 : VA_LENGTHMAXLEN; }
// Gross length a writer produces for n data bytes (shortest header).
inline va_index_t va_grosslen_for(va_index_t n) { return n + va_lenlen_for(n); }
// 1 when the va is empty (the NULL value).
inline bool va_isnull(const va_t* va) { return va_netlen(va) == 0; }
// 1 when the va has the blob form (header byte 255).
inline bool va_isblob(const va_t* va) { return va_bytes(va)[0] == VA_BLOBVALEN; }

inline const ss_byte_t* va_getdataptr(const va_t* va) {
    return va_bytes(va) + va_lenlen(va);
}
inline ss_byte_t* va_getdataptr(va_t* va) { return va_bytes(va) + va_lenlen(va); }
// Data pointer; the data length goes to *p_len.
inline const ss_byte_t* va_getdata(const va_t* va, va_index_t* p_len) {
    *p_len = va_netlen(va);
    return va_getdataptr(va);
}
inline ss_byte_t* va_getdata(va_t* va, va_index_t* p_len) {
    *p_len = va_netlen(va);
    return va_getdataptr(va);
}

// Data length read backwards from a length trailer; p points at the
// trailer's last byte.
va_index_t va_trailerlen(const ss_byte_t* p);

// Unsigned compare of n bytes: difference of the first differing bytes, 0
// when all are equal.
int va_bytecmp(const void* a, const void* b, std::size_t n);

// Checked validator for bytes from outside the process's own memory: 1 when a
// va starts at p and lies wholly inside the n bytes at p, else 0.  Never reads
// outside the n bytes.  With p_grosslen set, the gross length goes there.
bool va_fits(const void* p, std::size_t n, va_index_t* p_grosslen = nullptr);

// ---- writing into a caller buffer (room for the gross length guaranteed) ---
// Sources must not lie inside the buffer being written (the dynamic va of
// uti0dyn allow it).

// Writes the shortest header for n data bytes; returns the header length.
inline int va_setlen(va_t* va, va_index_t n) {
    ss_byte_t* p = va_bytes(va);
    if (n <= VA_MAXSHORTLEN) {
        p[0] = static_cast<ss_byte_t>(n);
        return 1;
    }
    p[0] = VA_LONGVALEN;
    ss_le_store4(p + 1, n);
    return VA_LENGTHMAXLEN;
}
// Header for n bytes, then the n bytes when data is not NULL.
va_t* va_setdata(va_t* va, const void* data, va_index_t n);
// A NUL-terminated string with its NUL (data length strlen + 1).
va_t* va_setasciiz(va_t* va, const char* s);
// n bytes followed by one NUL byte (data length n + 1).
va_t* va_setdataandnull(va_t* va, const void* data, va_index_t n);
// Blob form: header 255 with length n + refn, the data bytes, then the
// blob reference bytes (a part is skipped when its source is NULL).
va_t* va_setblobdata(va_t* va, const void* data, va_index_t n, const void* blobref,
                     va_index_t refn);
// A copy of a whole va (header and data); the areas must not overlap.
va_t* va_setva(va_t* target, const va_t* source);
// A copy of the empty va.
va_t* va_copynull(va_t* va);
ss_byte_t* va_copynull_b(ss_byte_t* p);
// Append n bytes (or the data of another va) to the va already in the
// buffer.  A 1-byte header that must grow moves the data 4 bytes up first;
// a 5-byte header stays and becomes the ordinary 254 form.
va_t* va_appdata(va_t* va, const void* data, va_index_t n);
va_t* va_appva(va_t* va, const va_t* other);
// The length trailer right behind the va itself (room for lenlen more bytes).
va_t* va_addtrailer(va_t* va);
// The length trailer of va at p (va_lenlen(va) bytes); returns p.
ss_byte_t* va_puttrailer(ss_byte_t* p, const va_t* va);

// ---- reference-counted va -------------------------------------------------
// The first argument is the address of the owning pointer.  Blocks come from
// the allocator; their 16-bit link count is the reference count.

// A new reference-counted copy of va with count 1, stored in *p_rva (any old
// value there is not released).
refdva_t* refdva_init(refdva_t** p_rva, const va_t* va);
// A new owner of the block *p_rva points to (the caller has copied the
// pointer into the new owner's variable and passes that variable).  Returns
// the new count.  When the count is already at the allocator's cap the new
// owner gets a private copy with count 1 instead (*p_rva changes), and 1 is
// returned.
unsigned refdva_link(refdva_t** p_rva);
// Drops one reference: NULL does nothing (result 0); otherwise the count
// falls by one, the block is freed at 0, and *p_rva is set NULL in every
// case.  Returns the remaining count.
unsigned refdva_done(refdva_t** p_rva);
// Each drops the old value (refdva_done) and stores a fresh block with
// count 1 holding the new va; each returns the new block.
refdva_t* refdva_setva(refdva_t** p_rva, const va_t* va);
refdva_t* refdva_setdata(refdva_t** p_rva, const void* data, va_index_t n);
refdva_t* refdva_setdataandnull(refdva_t** p_rva, const void* data, va_index_t n);
refdva_t* refdva_setasciiz(refdva_t** p_rva, const char* s);
refdva_t* refdva_setlong(refdva_t** p_rva, ss_int4_t v);
// Float and double key forms: a NaN is refused (result NULL, the old value
// kept); zero of either sign is stored as +0.
refdva_t* refdva_setfloat(refdva_t** p_rva, float f);
refdva_t* refdva_setdouble(refdva_t** p_rva, double d);
// A fresh block holding a 255-form header for n bytes and room for them;
// the caller fills the data and the blob reference.
refdva_t* refdva_allocblob(refdva_t** p_rva, va_index_t n);
// The current count of a reference-counted va.
unsigned refdva_linkcount(const refdva_t* rva);
