// rs1avnu: numeric reading and comparison of attribute values: the getters
// that read any numeric or character value as a 32-bit integer, a float, a
// double or a decimal, the result type of binary arithmetic, and the value
// comparisons across types (same class on the stored forms, numbers by
// value, character text converted to the other operand's type).
#pragma once

#include "services/ssc.h"
#include "services/su0error.h"
#include "types/dt1dfl.h"
#include "types/rs0aval.h"

// ---- getters (the value must not be NULL nor of the date class) -----------

// Character text parsed as a decimal integer (leading blanks and a sign;
// whatever follows the digits is ignored; no digits give 0; beyond the
// 32-bit range the nearest bound); integer as is; float and double cut
// toward zero, clamped to the 32-bit range (NaN gives 0); decimal with the
// fraction cut, clamped.
ss_int4_t rs_avnu_getlong(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval);
// Character text scanned as a double (0 when it is no number); integer
// converted; float and double as stored; decimal through its text.
double rs_avnu_getdouble(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval);
// As rs_avnu_getdouble, narrowed to float (beyond the float range: an
// infinity of the same sign, which the float setter refuses).
float rs_avnu_getfloat(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval);
// Integer exactly; float and double through their 15-digit text; decimal as
// is; character text parsed as a decimal.  May be invalid (length 0) when
// the number does not fit a decimal.
dt_dfl_t rs_avnu_getdfl(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval);

// ---- result type of binary arithmetic -------------------------------------

// A new type (owned by the caller): DOUBLE PRECISION when either class is
// float or double, INTEGER when both are of the integer class, otherwise
// DECIMAL(16,2).
rs_atype_t* rs_avnu_arithtype(rs_sysi_t* cd, rs_atype_t* atype1, rs_atype_t* atype2);

// ---- comparison (neither value NULL) --------------------------------------

// Negative, 0 or positive.  Same class: the stored forms (character class
// with trailing blanks ignored); numbers by value; a character value against
// a number or a date is first assigned to the other's type.  *p_succ (when
// given) is set 1, or 0 when the values cannot be compared: a failed
// conversion (its error from the assignment) or an incompatible pair (13108);
// the error goes to *p_errh when it is given.
int rs_avnu_cmp(rs_sysi_t* cd, rs_atype_t* atype1, rs_aval_t* aval1, rs_atype_t* atype2,
                rs_aval_t* aval2, bool* p_succ, su_err_t** p_errh);
// Two numeric values by value: -1, 0 or 1.
int rs_avnu_cmpnumeric(rs_sysi_t* cd, rs_atype_t* atype1, rs_aval_t* aval1, rs_atype_t* atype2,
                       rs_aval_t* aval2);
// An integer value (first) against any numeric value: -1, 0 or 1.
int rs_avnu_cmpint(rs_sysi_t* cd, rs_atype_t* atype1, rs_aval_t* aval1, rs_atype_t* atype2,
                   rs_aval_t* aval2);
// The truth of relop (0 EQ, 1 NE, 2 LT, 3 GT, 4 LE, 5 GE; any other is an
// internal error).  Values that cannot be compared compare as less.
bool rs_avnu_relopcmp(rs_sysi_t* cd, rs_atype_t* atype1, rs_aval_t* aval1, rs_atype_t* atype2,
                      rs_aval_t* aval2, int relop);
// As rs_avnu_relopcmp; *p_succ is 0 (and the error in *p_errh when given)
// when the values cannot be compared.
bool rs_avnu_relopcmp_err(rs_sysi_t* cd, rs_atype_t* atype1, rs_aval_t* aval1,
                          rs_atype_t* atype2, rs_aval_t* aval2, int relop, bool* p_succ,
                          su_err_t** p_errh);
