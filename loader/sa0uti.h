// sa0uti: record-interface utilities: the dynamic data buffer sa_dynva_t
// (bind type 10), a length-counted byte buffer that either owns its data
// (always followed by one zero byte) or aliases the caller's bytes, with one
// shared, never-written empty text standing for "no data"; dynamic strings
// (bind type 12) over the same empty text; thin date and decimal wrappers
// that answer record-interface codes; the interface's message table.
#pragma once

#include <cstddef>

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

// ---------------------------------------------------------------------------
// Dynamic strings (bind type 12): a program variable holding a text
// pointer.  The empty state is the shared empty text; any other text is
// owned by the variable.

typedef char* sa_dynstr_t;

// The shared empty text, the initial value of a dynamic string.
char* sa_dynstr_empty(void);

// Frees the text unless it is the shared empty text; the variable holds
// the shared empty text afterwards and stays usable.
void sa_dynstr_free(sa_dynstr_t* p_dynstr);

// Frees the old text and stores a copy of text (the empty text stores the
// shared empty text).
void sa_dynstr_assign(sa_dynstr_t* p_dynstr, const char* text);

// Appends a copy of text (an empty text changes nothing).
void sa_dynstr_concat(sa_dynstr_t* p_dynstr, const char* text);

// ---------------------------------------------------------------------------
// Date and decimal wrappers: 0 on success, 100 on failure unless said
// otherwise.

struct dt_date_t;
struct dt_dfl_t;

// A new zeroed date value (11 bytes), and its free.
dt_date_t* sa_date_create(void);
void sa_date_free(dt_date_t* date);

// Parses a date, time or timestamp text (mask nullptr: the maskless forms).
int sa_date_setasciiz(dt_date_t* date, const char* text, const char* mask);

// The local date and time of t seconds since 1970; t == 0 zeroes the date
// and fails.
int sa_date_settimet(dt_date_t* date, long t);

// Prints the date with the mask (nullptr: maskless) into buf of bufsize
// bytes; 100 when the text and its zero byte do not fit (buf then holds
// the empty text when bufsize > 0).
int sa_date_getasciiz(const dt_date_t* date, const char* mask, char* buf, std::size_t bufsize);

// Seconds since 1970 of the date, read as local time.
int sa_date_gettimet(const dt_date_t* date, long* p_t);

// Decimal arithmetic into *p_res: 100 when the result is invalid.
int sa_dfl_sum(dt_dfl_t* p_res, const dt_dfl_t* a, const dt_dfl_t* b);
int sa_dfl_diff(dt_dfl_t* p_res, const dt_dfl_t* a, const dt_dfl_t* b);
int sa_dfl_prod(dt_dfl_t* p_res, const dt_dfl_t* a, const dt_dfl_t* b);
int sa_dfl_div(dt_dfl_t* p_res, const dt_dfl_t* a, const dt_dfl_t* b);

// -1, 0 or 1; -1 also when either value is invalid.
int sa_dfl_compare(const dt_dfl_t* a, const dt_dfl_t* b);

// 1 when the decimal is invalid (overflowed), else 0.
int sa_dfl_overflow(const dt_dfl_t* a);

// Always 0.
int sa_dfl_underflow(const dt_dfl_t* a);

// Parses a decimal text.
int sa_dfl_setasciiz(dt_dfl_t* dfl, const char* text);

// Prints the decimal into buf of bufsize bytes; 100 when it is invalid or
// its text and zero byte do not fit.
int sa_dfl_getasciiz(const dt_dfl_t* dfl, char* buf, std::size_t bufsize);

// ---------------------------------------------------------------------------
// The record interface's message table (component 8, codes 15001 to 15004),
// registered by every connect; only the first registration counts.

enum {
    SAP_ERR_SYNTAXERROR_SD = 15001,
    SAP_ERR_ILLCOLNAME_S   = 15002,
    SAP_ERR_TOOMANYPARAMS  = 15003,
    SAP_ERR_TOOFEWPARAMS   = 15004
};

void sa_errtab_init(void);
