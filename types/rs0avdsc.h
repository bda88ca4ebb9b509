// rs0avdsc: the descending key form of attribute values.  Index keys
// compare byte by byte, so a key part declared descending stores each value
// in an order-reversing image, and NULL as a per-class marker that sorts
// after every image of its class.  The bytes are written into index keys on
// disk: this is a persistent format, laid out here.
//
// Images (va data) by SQL type:
//   CHAR, VARCHAR, LONG VARCHAR   every data byte complemented (the trailing
//                                 NUL becomes FF); NULL marker FF 00
//   TINYINT, SMALLINT, INTEGER    4 bytes big-endian of 2147483647 - x in
//                                 32-bit two's complement; marker FF FF FF FF 00
//   NUMERIC, DECIMAL              decimal key form (dt_dfl_getva) of -x;
//                                 marker FF FF
//   REAL                          the 4-byte float form complemented;
//                                 marker FF FF FF FF 00
//   FLOAT, DOUBLE PRECISION       the 8-byte double form complemented;
//                                 marker eight FF and 00
//   DATE, TIME, TIMESTAMP         the 11 date bytes complemented; marker FF FF FF
//   BIT, BIGINT, the binary types and the NULL type have no descending form.
// A value in this form carries RS_AVAL_DESC, has no valid cache and is never
// NULL (even when it stands for NULL).
#pragma once

#include <cstddef>

#include "services/ssc.h"
#include "types/dt1dfl.h"
#include "types/rs0aval.h"

struct rs_sysi_t;
struct rs_atype_t;

// Converts the value in place to its descending form and sets RS_AVAL_DESC.
// 1, or 0 when it cannot be stored in a descending key: a character image
// that does not sort below the character marker (data beginning with the
// byte 0 followed by more bytes) or a decimal whose negation does not fit;
// the caller refuses the row (DBE_ERR_ILLDESCVAL).  After 0 a character
// value holds its unusable image and a decimal is left as it was; neither
// may be stored.
int rs_aval_todesc(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval);
// Back to the ascending form: the class marker gives NULL (also on a NOT
// NULL type), any other image the value; clears RS_AVAL_DESC.  A decimal
// comes back with its decimal cached.  1, or 0 when the bytes are no image
// of the type (a damaged key value): the value is then left as it was.
int rs_aval_fromdesc(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval);
// Rewrites a LIKE pattern value so that it matches the descending images of
// the texts the pattern matches: the wildcards % and _ stay, every other
// byte is complemented and escaped with new_esc where its complement would
// read as a wildcard or as new_esc; the old escape (-1: none) is dropped
// and the byte it escaped is escaped with new_esc.  Sets RS_AVAL_DESC.
void rs_aval_todesclike(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, int old_esc,
                        int new_esc);

// Copies n bytes from src to dst complementing each (the areas may be the
// same).
void rs_aval_invertbytes(void* dst, const void* src, std::size_t n);
// Replaces *p_va by a va of the same length with every data byte
// complemented (its own inverse).  An unshared block is changed in place.
void rs_aval_vainvert(refdva_t** p_va);
// Integer form to the 4-byte image, and back to the integer form.
void rs_aval_vadescint(refdva_t** p_va);
void rs_aval_vaascint(refdva_t** p_va);
// Decimal key form to the key form of the negated value.  With p_dfl given
// that decimal (the value's own, decoded) is negated in place and used
// instead of decoding the va.  0 and *p_va unchanged when the decimal is
// unreadable or its negation does not fit a decimal.
int rs_aval_vadescdfl(refdva_t** p_va, dt_dfl_t* p_dfl);
// The reverse; the decoded (re-negated) decimal goes to *p_dfl when it is
// given.  0 and *p_va unchanged when the image is no decimal.
int rs_aval_vaascdfl(refdva_t** p_va, dt_dfl_t* p_dfl);
