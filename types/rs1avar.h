// rs1avar: value arithmetic and aggregates.  The binary and unary arithmetic
// operators over attribute values (result type by the data type classes,
// then one of three kernels: 32-bit integer, double, decimal), character
// concatenation through the scalar function CONCAT, and the phases of the
// aggregates SUM, AVG, MIN, MAX and COUNT.  The getters, the result-type
// rule and the compares used here live in rs1avnu.
//
// No floating-point trap handler is installed: every kernel checks its
// operands and its result instead (zero divisors, the one integer quotient
// that does not fit, 32-bit overflow, NaN, infinities and the range of the
// DOUBLE setter) and reports the error the trap would have given.
#pragma once

#include "services/ssc.h"
#include "services/su0error.h"
#include "types/rs0atype.h"
#include "types/rs0aval.h"

struct rs_sysi_t;

// Arithmetic operator codes.
enum {
    RS_AROP_PLUS = 0,
    RS_AROP_MINUS = 1,
    RS_AROP_TIMES = 2,
    RS_AROP_DIVIDE = 3,
    RS_AROP_POWER = 4,
    RS_AROP_UNMINUS = 5  // unary: the second operand is ignored
};

// Aggregate phases.
enum {
    RS_AGGR_TYPE = 0,   // result type
    RS_AGGR_START = 1,  // start of a group
    RS_AGGR_ROW = 2,    // one row's argument
    RS_AGGR_END = 3     // end of a group: the result
};

// Computes op over the two operands (for RS_AROP_UNMINUS the second is
// ignored).  *p_res_atype gets a new type (the caller frees it); when
// p_res_aval is given, *p_res_aval gets a new value (the caller frees it),
// NULL when an operand is NULL.  Without p_res_aval only the type is
// computed and the operand values may be NULL pointers.  Two character
// operands with RS_AROP_PLUS are concatenated by the scalar function
// CONCAT; any other use of a character operand gives 13002, a date operand
// 13041.  1 on success; 0 with the error in *p_errh (when given) and both
// out-parameters NULL.
int rs_avnu_arith(rs_sysi_t* cd, rs_atype_t** p_res_atype, rs_aval_t** p_res_aval,
                  rs_atype_t* atype1, rs_aval_t* aval1, rs_atype_t* atype2, rs_aval_t* aval2,
                  int op, su_err_t** p_errh);
// rs_avnu_arith into a value kept from an earlier call: res_atype is the
// result type that rs_avnu_arith gave for operands of these types and
// res_aval a value of it, which receives the result (its old data is
// reused where it fits).  1 on success; 0 with the error of rs_avnu_arith
// (the value is then unspecified); 2, with nothing done, for operands that
// rs_avnu_arith does not compute with a kernel (character or date
// operands) or when res_atype is not their result type's class: the
// caller then uses rs_avnu_arith.  An integer plus or minus a decimal of
// scale 0 (a column and an integer literal) is computed in 64-bit integers
// where that gives the decimal kernel's result, bytes and all.
int rs_avnu_arithinto(rs_sysi_t* cd, rs_atype_t* res_atype, rs_aval_t* res_aval, rs_atype_t* atype1,
                      rs_aval_t* aval1, rs_atype_t* atype2, rs_aval_t* aval2, int op, su_err_t** p_errh);

// The sign of (value 1 op value 2) against value 3 (-1 below, 0 equal, 1
// above), as rs_avnu_arith and then rs_avnu_cmp would give it, without the
// result value: only plus and minus over whole numbers (integer-class
// values and decimals without a fraction) whose result fits the kernel's
// range.  2, with nothing done, for every other case (a NULL, another
// class or operator, a fraction, a result the kernel refuses): the caller
// then takes the plain way.
int rs_avnu_arithcmp(rs_sysi_t* cd, rs_atype_t* atype1, rs_aval_t* aval1, rs_atype_t* atype2,
                     rs_aval_t* aval2, int op, rs_atype_t* atype3, rs_aval_t* aval3);

// The kernels: the operands are read by the getters of rs1avnu and the
// result is stored into res_aval (of type res_atype).  A NULL operand gives
// a NULL result.  1 on success; 0 with an error and res_aval unchanged.
//   integer: 32-bit; 13009 for a zero divisor, 13070 for a result outside
//     the 32-bit range (also -2147483648 / -1); power is exact for a
//     non-negative exponent, a negative one gives the quotient cut toward
//     zero (13009 for 0 to a negative power);
//   double: 13009 for a zero divisor; a NaN, infinite or out-of-range
//     result 13072;
//   decimal: 13009 for a zero divisor, 13042 for power, an overflowed
//     result 13070.
int rs_avnu_arithlong(rs_sysi_t* cd, rs_atype_t* res_atype, rs_aval_t* res_aval,
                      rs_atype_t* atype1, rs_aval_t* aval1, rs_atype_t* atype2,
                      rs_aval_t* aval2, int op, su_err_t** p_errh);
int rs_avnu_arithdouble(rs_sysi_t* cd, rs_atype_t* res_atype, rs_aval_t* res_aval,
                        rs_atype_t* atype1, rs_aval_t* aval1, rs_atype_t* atype2,
                        rs_aval_t* aval2, int op, su_err_t** p_errh);
int rs_avnu_arithdfl(rs_sysi_t* cd, rs_atype_t* res_atype, rs_aval_t* res_aval,
                     rs_atype_t* atype1, rs_aval_t* aval1, rs_atype_t* atype2,
                     rs_aval_t* aval2, int op, su_err_t** p_errh);

// One phase of the aggregate name ("SUM", "AVG", "MAX", "MIN" or "COUNT",
// matched exactly).  atypes is a NULL-terminated list with the argument's
// type, or NULL for COUNT(*); avals the parallel values (read in
// RS_AGGR_ROW only).  The caller keeps per aggregate the result type
// (*p_res_atype, created in RS_AGGR_TYPE and freed by the caller), the
// result value (*p_res_aval, created in RS_AGGR_START when it is NULL and
// freed by the caller) and the counter *p_count.
//   RS_AGGR_TYPE: SUM and AVG give DOUBLE PRECISION (13004 without an
//     argument, 13005 for a character, 13006 for a date argument); MIN and
//     MAX a copy of the argument's type with NULL allowed; COUNT INTEGER.
//   RS_AGGR_START: the result NULL (COUNT: 0) and the counter 0.
//   RS_AGGR_ROW: NULL arguments are skipped (COUNT(*) counts every row).
//   RS_AGGR_END: SUM and AVG stay NULL without rows; AVG divides by the
//     counter; COUNT gives the counter.
// In the first two phases a list without a first type or with a second
// one gives 13004 and an unknown name 13040.  1 on success, 0 with an
// error in *p_errh (when given).
int rs_avnu_aggr(rs_sysi_t* cd, const char* name, int phase, rs_atype_t** atypes,
                 rs_aval_t** avals, ss_int4_t* p_count, rs_atype_t** p_res_atype,
                 rs_aval_t** p_res_aval, su_err_t** p_errh);
