// rs0tval: tuple values.  An rs_tval_t is one row: one embedded attribute
// value (types/rs0aval.h) per physical attribute of a tuple type
// (types/rs0ttype.h), in physical order.  The tuple type is never stored in
// the row; every operation is given it.
//
// Row buffer: a fetched row is read without copying column data.  The row
// holds a reference on one reference-counted row buffer (an allocator block
// whose link count is its reference count) and its values borrow
// (RS_AVAL_BORROWED) vas inside it.  The buffer lives while a row that
// borrows from it holds its reference; copies and projections share it.
// Values are never freed one by one; they are reset in place.
//
// Operations whose name contains sql take a user index and map it through
// the tuple type; the others take a physical index.
#pragma once

#include "services/ssc.h"
#include "types/rs0aval.h"
#include "types/rs0ttype.h"
#include "types/uti0vad.h"

struct rs_sysi_t;

// The row record; tv_nattrs values follow it in the same allocation
// (rs_tval_avals).
struct rs_tval_t {
    ss_byte_t* tv_rowbuf;   // referenced row buffer borrowed values point into, or NULL
    ss_uint4_t tv_nattrs;   // physical attribute count of the tuple type at creation
};

inline rs_aval_t* rs_tval_avals(rs_tval_t* tval) {
    return reinterpret_cast<rs_aval_t*>(reinterpret_cast<ss_byte_t*>(tval) + sizeof(rs_tval_t));
}
static_assert(sizeof(rs_tval_t) % alignof(rs_aval_t) == 0, "values follow the row header aligned");

// ---- lifecycle ------------------------------------------------------------

// A new row with no row buffer and uninitialised values (the caller
// initialises every value before use).
rs_tval_t* rs_tval_alloc(rs_sysi_t* cd, rs_ttype_t* ttype);
// A new row, every value NULL.
rs_tval_t* rs_tval_create(rs_sysi_t* cd, rs_ttype_t* ttype);
// Releases every value's owned data (borrowed data is only forgotten), the
// row buffer reference and the record.
void rs_tval_free(rs_sysi_t* cd, rs_ttype_t* ttype, rs_tval_t* tval);
// A new row sharing all data: owned vas gain a reference, borrowed values
// keep borrowing and the copy references the same row buffer; caches are
// dropped.  When nothing borrows, the copy has no row buffer and the
// source's row buffer is released from the source too.
rs_tval_t* rs_tval_copy(rs_sysi_t* cd, rs_ttype_t* ttype, rs_tval_t* tval);
// A new row whose non-NULL values own private copies of their vas.
rs_tval_t* rs_tval_copyown(rs_sysi_t* cd, rs_ttype_t* ttype, rs_tval_t* tval);

// ---- values -------------------------------------------------------------

// The embedded value takes a copy of aval (owned data shared, borrowed data
// copied; the cache dropped when the type's native-copy flag is 1); its old
// content is released first.
void rs_tval_setaval(rs_sysi_t* cd, rs_ttype_t* ttype, rs_tval_t* tval, int physindex, rs_aval_t* aval);
void rs_tval_sql_setaval(rs_sysi_t* cd, rs_ttype_t* ttype, rs_tval_t* tval, int sqlindex, rs_aval_t* aval);
// As rs_tval_setaval, then the record aval is freed.
void rs_tval_moveaval(rs_sysi_t* cd, rs_ttype_t* ttype, rs_tval_t* tval, int physindex, rs_aval_t* aval);

inline rs_aval_t* rs_tval_aval(rs_sysi_t*, rs_ttype_t*, rs_tval_t* tval, int physindex) {
    return &rs_tval_avals(tval)[physindex];
}
rs_aval_t* rs_tval_sql_aval(rs_sysi_t* cd, rs_ttype_t* ttype, rs_tval_t* tval, int sqlindex);

// rs_aval_setva on the embedded value: an owned copy, an empty va gives NULL.
// Non-zero on success (0: NULL refused by a NOT NULL type).
int rs_tval_setva(rs_sysi_t* cd, rs_ttype_t* ttype, rs_tval_t* tval, int physindex, const va_t* va);
int rs_tval_sql_setva(rs_sysi_t* cd, rs_ttype_t* ttype, rs_tval_t* tval, int sqlindex, const va_t* va);
// rs_aval_setvaref on the embedded value: it borrows va, which must lie in
// the row buffer attached with rs_tval_setrowbuf.
int rs_tval_setvaref(rs_sysi_t* cd, rs_ttype_t* ttype, rs_tval_t* tval, int physindex, va_t* va);
int rs_tval_sql_setvaref(rs_sysi_t* cd, rs_ttype_t* ttype, rs_tval_t* tval, int sqlindex, va_t* va);
// The value's va, or the shared NULL va for NULL.
inline va_t* rs_tval_va(rs_sysi_t* cd, rs_ttype_t*, rs_tval_t* tval, int physindex) {
    return rs_aval_va(cd, nullptr, &rs_tval_avals(tval)[physindex]);
}
va_t* rs_tval_sql_va(rs_sysi_t* cd, rs_ttype_t* ttype, rs_tval_t* tval, int sqlindex);

// ---- row-wide operations --------------------------------------------------

// Target value j (user index of ttype_t) takes source value map[j] (user
// index of ttype_s) for every j below n with map[j] not -1, sharing its data;
// the target then references the source's row buffer when it borrows from
// it.
void rs_tval_project(rs_sysi_t* cd, rs_ttype_t* ttype_s, rs_ttype_t* ttype_t, rs_tval_t* tval_s,
                     rs_tval_t* tval_t, int n, const int* map);
// Order of two rows over n user-index columns: -1, 0 or 1.  NULL sorts
// first; values of one class compare by their stored bytes, of different
// classes by rs_avnu_cmp.  ascending[i] is 1 for an ascending column, 0 for
// a descending one (which flips the sign).
int rs_tval_cmp(rs_sysi_t* cd, rs_ttype_t* ttype1, rs_ttype_t* ttype2, rs_tval_t* tval1,
                rs_tval_t* tval2, int n, const int* sqlindexes, const int* ascending);
// The next physical index after *p_pos (start with -1) whose value is in blob
// form: stored in *p_pos, result 1; 0 when none is left.
int rs_tval_nextblobattr(rs_sysi_t* cd, rs_ttype_t* ttype, rs_tval_t* tval, int* p_pos);
// Sum of the gross lengths of all values' vas, a NULL value counting 1.
ss_uint4_t rs_tval_grosslen(rs_sysi_t* cd, rs_ttype_t* ttype, rs_tval_t* tval);

// Checked test for a stored row (a v-tuple from a block, a log record or a
// sort run): 1 when a v-tuple starts at p and lies inside the n bytes
// (vtpl_fits), has no more fields than the tuple type has physical
// attributes, and each field fits the type of its attribute
// (rs_aval_vafits); missing trailing fields are NULL.  Never reads outside
// the n bytes.  With p_grosslen set, the row's gross length goes there.
bool rs_tval_vtplfits(rs_sysi_t* cd, rs_ttype_t* ttype, const void* p, std::size_t n,
                      va_index_t* p_grosslen = nullptr);
// rs_aval_fittotype on every character-class value; 1 when none was cut.
// The row buffer is released when no value borrows from it any more.
int rs_tval_trimcharattrs(rs_sysi_t* cd, rs_ttype_t* ttype, rs_tval_t* tval, bool truncate);
// Fills the cached native value of every non-NULL value.
void rs_tval_cacheall(rs_sysi_t* cd, rs_ttype_t* ttype, rs_tval_t* tval);

// ---- row buffer -----------------------------------------------------------

// Attaches a row buffer (an allocator block).  Values borrowing from a
// previous buffer become NULL and that buffer's reference is dropped.  With
// adopt the buffer is fresh and now owned by this row (its count is set to
// 1); otherwise one reference is added.  The caller then points values into
// it with rs_tval_setvaref.
void rs_tval_setrowbuf(rs_sysi_t* cd, rs_ttype_t* ttype, rs_tval_t* tval, void* buffer, bool adopt);
// Drops the row's reference to its row buffer (freed at 0) and clears the
// field.  No value may still borrow from it.
void rs_tval_releaserowbuf(rs_sysi_t* cd, rs_ttype_t* ttype, rs_tval_t* tval);
// Every borrowed value gets an owned copy, then the row buffer is released.
void rs_tval_detachrowbuf(rs_sysi_t* cd, rs_ttype_t* ttype, rs_tval_t* tval);
