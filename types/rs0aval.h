// rs0aval: attribute values.  A value (rs_aval_t) holds one value of one
// attribute type (types/rs0atype.h) in the storage form that rows and keys use
// (a va, types/uti0vad.h), plus a cache of its decoded native form.  This
// module owns the value record, its lifecycle (create, copy, free, the
// in-place forms used by tuple values), data sharing by reference-counted va
// and borrowing, the native getters and setters with their range rules, the
// byte-wise compare, LIKE and the DATE / TIME / TIMESTAMP projections.
// Conversions between types and to and from text live in rs0avcv; the
// descending key form in rs0avdsc.
//
// Stored form of the data by data type class:
//   RS_DT_CHAR     the characters or bytes followed by one NUL byte
//   RS_DT_INTEGER  the order-preserving integer form (types/uti0vai.h)
//   RS_DT_FLOAT    the 4-byte float form (types/uti0vaf.h)
//   RS_DT_DOUBLE   the 8-byte double form (types/uti0vaf.h)
//   RS_DT_DATE     the 11 date bytes (types/dt0date.h)
//   RS_DT_DFLOAT   the decimal key form (dt_dfl_getva, types/uti0vaf.h)
// Every operation takes the connection context and the value's type before
// the value; the type is never stored in the value.
#pragma once

#include <cstddef>

#include "services/ssc.h"
#include "services/su0error.h"
#include "types/dt0date.h"
#include "types/dt1dfl.h"
#include "types/uti0vad.h"

struct rs_sysi_t;
struct rs_atype_t;

// Flag bits of rs_aval_t::ra_flags.
enum : ss_uint4_t {
    RS_AVAL_NULL = 0x01,      // the value is NULL
    RS_AVAL_CACHED = 0x02,    // ra_cache is valid
    RS_AVAL_LITERAL = 0x04,   // made from an SQL literal
    RS_AVAL_DESC = 0x08,      // the data holds the descending key form
    RS_AVAL_MARK = 0x10,      // free mark of rs_aval_setmark / rs_aval_ismark
    RS_AVAL_BORROWED = 0x20,  // ra_va points into memory the value does not own
};

// Relational operators of rs_aval_cmp.
enum {
    RS_RELOP_EQUAL = 0,
    RS_RELOP_NOTEQUAL = 1,
    RS_RELOP_LT = 2,
    RS_RELOP_GT = 3,
    RS_RELOP_LE = 4,
    RS_RELOP_GE = 5,
};

// Whether a three-way compare result c satisfies relop (0 to 5).
bool rs_relop_holds(int c, int relop);

// The cached native value; which member is valid follows from the class of
// the value's type.  The decimal lives inside the record, so setting and
// dropping a decimal cache allocates nothing.
union rs_aval_cache_t {
    ss_int4_t c_long;           // RS_DT_INTEGER
    float c_float;              // RS_DT_FLOAT
    double c_double;            // RS_DT_DOUBLE
    const ss_byte_t* c_ptr;     // RS_DT_CHAR, RS_DT_DATE: first data byte of ra_va
    dt_dfl_t c_dfl;             // RS_DT_DFLOAT
};

// Invariants: a NULL value has RS_AVAL_NULL set, RS_AVAL_CACHED and
// RS_AVAL_BORROWED clear and ra_va NULL.  A non-NULL owned value holds one
// reference on ra_va (a refdva_t); a borrowed one only points at the va.
// Whenever the data changes the cache is replaced or dropped.
struct rs_aval_t {
    ss_uint4_t ra_flags;
    va_t* ra_va;
    rs_aval_cache_t ra_cache;
};

// ---- lifecycle and data ---------------------------------------------------

// A new NULL value.
rs_aval_t* rs_aval_create(rs_sysi_t* cd, rs_atype_t* atype);
// Releases owned data (borrowed data is only forgotten) and frees the record.
void rs_aval_free(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval);
// A new value with the same flags and data: borrowed data is copied into an
// owned va, owned data gains a reference; the cache is dropped when the
// type's native-copy flag is 1.
rs_aval_t* rs_aval_copy(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval);

// In-place forms for values embedded in other records (tuple values): a
// record made NULL without any old content; the content released (the
// record itself is not freed; it is left NULL); and the target record made a
// copy of the source as rs_aval_copy does, its old content released first.
void rs_aval_initbuf(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval);
void rs_aval_freebuf(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval);
void rs_aval_copybuf(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* target, const rs_aval_t* source);

inline bool rs_aval_isnull(rs_sysi_t*, rs_atype_t*, const rs_aval_t* aval) {
    return (aval->ra_flags & RS_AVAL_NULL) != 0;
}
// 0 without any change when the type does not allow NULL; else the content
// is released, the value becomes NULL and the result is 1.
int rs_aval_setnull(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval);
// An empty va sets NULL as rs_aval_setnull does; otherwise the value gets an
// owned copy of va.  Non-zero on success.
int rs_aval_setva(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, const va_t* va);
// An empty va sets NULL; otherwise the value borrows va (the caller keeps it
// alive while the value uses it).
int rs_aval_setvaref(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, va_t* va);
// Takes over the reference the caller holds on rva (no new reference).  An
// empty va sets NULL and releases rva.
int rs_aval_takeva(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, refdva_t* rva);
// Replaces borrowed data by an owned copy.
void rs_aval_unborrow(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval);
// The data va, or the shared NULL va for a NULL value.
inline va_t* rs_aval_va(rs_sysi_t*, rs_atype_t*, const rs_aval_t* aval) {
    return (aval->ra_flags & RS_AVAL_NULL) ? const_cast<va_t*>(va_null) : aval->ra_va;
}
// 1 when the value has data whose first byte is 255 (blob form).
bool rs_aval_isblob(rs_sysi_t* cd, rs_atype_t* atype, const rs_aval_t* aval);

// Bytes of the stored blob reference that end the data of a blob-form value
// (its fields are the engine's to check).
constexpr va_index_t RS_AVAL_BLOBREFLEN = 13;

// Checked test, per attribute type, for a va that comes from outside memory
// (a block, a log record, a sort run) and already lies inside its buffer
// (va_fits): 1 when its length and form fit the stored form of the type's
// class, so that the unchecked getters may read it.  The empty va (NULL)
// fits every type (NOT NULL is the table level's check).  Character and
// binary data end with their NUL byte, or are a blob form with room for the
// reference; integers, floats, doubles, dates and decimals must be exactly
// the form their encoder writes (uti0vai.h, uti0vaf.h, dt0date.h).  The
// ascending form only: the descending key form is not a column value.
bool rs_aval_vafits(rs_sysi_t* cd, rs_atype_t* atype, const va_t* va);
// The same for a type of the data type class datatype (RS_DT_...).
bool rs_aval_vafits_class(int datatype, const va_t* va);

inline bool rs_aval_isliteral(rs_sysi_t*, rs_atype_t*, const rs_aval_t* aval) {
    return (aval->ra_flags & RS_AVAL_LITERAL) != 0;
}
void rs_aval_setliteral(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, bool literal);
inline bool rs_aval_isdesc(rs_sysi_t*, rs_atype_t*, const rs_aval_t* aval) {
    return (aval->ra_flags & RS_AVAL_DESC) != 0;
}
void rs_aval_setdesc(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval);
void rs_aval_setmark(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval);
inline bool rs_aval_ismark(rs_sysi_t*, rs_atype_t*, const rs_aval_t* aval) {
    return (aval->ra_flags & RS_AVAL_MARK) != 0;
}

// ---- native getters (the value must not be NULL; each fills the cache) -----

// The character or binary data and, when p_len is given, its length without
// the trailing NUL.
char* rs_aval_chardata(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, va_index_t* p_len);
char* rs_aval_charptr(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval);
ss_int4_t rs_aval_long(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval);
float rs_aval_float(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval);
double rs_aval_double(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval);
dt_dfl_t rs_aval_dfl(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval);
// Pointer to the 11 date bytes inside the value's data.
dt_date_t* rs_aval_date(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval);

// ---- native setters: 1 on success, 0 on refusal ---------------------------
// On the type's own class the value is stored directly; on another class it
// is converted through a temporary value of the standard type and assigned
// (rs_aval_assign).

// Every 32-bit value is accepted (TINYINT and SMALLINT ranges are checked
// by assignment and text parsing, not here).
int rs_aval_setlong(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, ss_int4_t v);
// NaN refused; zero stored as +0; else |f| in 1.1754943508222875e-38 ..
// 1.7014117331926443e+38.
int rs_aval_setfloat(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, float f);
// NaN refused; zero stored as +0; else |d| in 2.2250738585072014e-308 ..
// 8.988465674311579e+307.  Into a REAL value the double is narrowed to float
// and rs_aval_setfloat applies.
int rs_aval_setdouble(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, double d);
// An invalid (overflowed) decimal is refused and the value keeps its content.
int rs_aval_setdfl(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, dt_dfl_t dfl);
int rs_aval_setdate(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, const dt_date_t* date);

// ---- comparison, LIKE and date projections --------------------------------

// The truth of relop (RS_RELOP_*) over the two vas compared byte-wise (NULL
// values compare as the empty va).  Another relop is an internal error.
bool rs_aval_cmp(rs_sysi_t* cd, rs_atype_t* atype1, rs_aval_t* aval1, rs_atype_t* atype2,
                 rs_aval_t* aval2, int relop);
// 0 unless both the string and the pattern are of the character class; the
// escape is the first byte of an escape value of that class, else none.
int rs_aval_like(rs_sysi_t* cd, rs_atype_t* s_atype, rs_aval_t* s_aval, rs_atype_t* p_atype,
                 rs_aval_t* p_aval, rs_atype_t* esc_atype, rs_aval_t* esc_aval);
// The kind of date (DT_DATE_KIND_*) a DATE, TIME or TIMESTAMP type holds.
int rs_aval_datekind(int sqltype);
// The one rule that fits a date of a kind (parsed from text, or the kind of
// a date value's own type) to a DATE, TIME or TIMESTAMP target: DATE refuses
// a time alone and drops the time of a timestamp; TIME refuses a date alone
// and drops the date of a timestamp; TIMESTAMP gives a time alone today's
// date.  False when the date lacks the part the target needs.
bool rs_aval_fitdatekind(int sqltype, int kind, dt_date_t* d);
// The value as a DATE, TIME or TIMESTAMP into *p_date; 1 on success.
int rs_aval_asdate(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, dt_date_t* p_date);
int rs_aval_astime(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, dt_date_t* p_date);
int rs_aval_astimestamp(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, dt_date_t* p_date);
