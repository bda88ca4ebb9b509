// sa0uti: record-interface utilities: the dynamic data buffer sa_dynva_t
// (bind type 10), a length-counted byte buffer that either owns its data
// (always followed by one zero byte) or aliases the caller's bytes, with one
// shared, never-written empty text standing for "no data".
#pragma once

#include "services/ssc.h"

// Dynamic data buffer.  The first three fields are the buffer's contract;
// capacity lets an owned buffer be refilled with any length up to it
// without a new allocation (the per-record road of the loader).
struct sa_dynva_t {
    ss_int4_t length;    // bytes of data
    char*     data;      // the data; the shared empty text when there is none
    int       alias;     // 1: data is the caller's, never freed or resized here
    ss_int4_t capacity;  // owned bytes available before the zero byte (0: not owned)
};

// The longest data a buffer holds.
constexpr ss_int4_t SA_DYNVA_MAXLEN = 0x7ffffffe;

// A new buffer: length 0, the shared empty text, alias 0.
sa_dynva_t* sa_dynva_new(void);

// Empties the buffer and frees it.
void sa_dynva_free(sa_dynva_t* dynva);

// Frees owned data; length 0, the shared empty text, alias 0.
void sa_dynva_reset(sa_dynva_t* dynva);

// Empties the buffer, then stores a copy of the length bytes at data and a
// zero byte after them.
void sa_dynva_assign(sa_dynva_t* dynva, const void* data, ss_int4_t length);

// Empties the buffer, then points at the caller's bytes without copying
// (alias 1); the caller keeps them alive while the buffer refers to them.
void sa_dynva_alias(sa_dynva_t* dynva, const void* data, ss_int4_t length);

// Appends a copy of the bytes, followed by a zero byte; an alias is first
// replaced by an owned copy of the caller's data.  The result is owned.
void sa_dynva_append(sa_dynva_t* dynva, const void* data, ss_int4_t length);

// Sets the length: 0 empties the buffer; the same length changes nothing;
// otherwise an alias is first replaced by an owned copy, the data is resized,
// new bytes are blanks (0x20) and a zero byte follows.  An owned buffer keeps
// its storage when it shrinks or empties, so that refilling it costs no
// allocation; sa_dynva_reset gives the storage back.
void sa_dynva_setlength(sa_dynva_t* dynva, ss_int4_t length);

// The data pointer (never null) and the length.
char* sa_dynva_data(sa_dynva_t* dynva);
ss_int4_t sa_dynva_length(const sa_dynva_t* dynva);
