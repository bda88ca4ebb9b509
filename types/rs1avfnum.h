// rs1avfnum: the handlers of the numeric rows of the scalar-function table
// (types/rs1avfun.h gives the handler protocol): the one-argument double
// functions ABS to TAN, the two-argument ATAN2 and POWER, MOD, SIGN, PI,
// ROUND and TRUNCATE.  No trap handler is installed in this program, so the
// floating results are checked instead: a NaN, an infinity or a magnitude
// the DOUBLE setter refuses is the error 13073 "Math error".
#pragma once

#include "types/rs1avfun.h"

// Shared body of ABS, ACOS, ASIN, ATAN, CEILING, COS, COT, DEGREES, EXP,
// FLOOR, LOG, LOG10, RADIANS, SIN, SQRT and TAN (chosen by the name).
RS_AVFUN_HANDLER(rs_avfnum_func1);
// Shared body of ATAN2 and POWER.
RS_AVFUN_HANDLER(rs_avfnum_func2);
RS_AVFUN_HANDLER(rs_avfnum_mod);
RS_AVFUN_HANDLER(rs_avfnum_sign);
RS_AVFUN_HANDLER(rs_avfnum_pi);
// ROUND and TRUNCATE (chosen by the name).
RS_AVFUN_HANDLER(rs_avfnum_round);

// x^y as POWER computes it: an integral y (one that fits 32 bits) by binary
// exponentiation in extended precision, else the library power function.
// 0 when the result is undefined (0^0, 0 to a negative power).
int rs_avfnum_power(double x, double y, double* p_result);
