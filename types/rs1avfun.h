// rs1avfun: the scalar-function table of the SQL dialect and its calls.  The
// interpreter asks rs_avfun_kind whether a name is a scalar function or an
// aggregate and evaluates a call with rs_avfun_call: once without values when
// the statement is compiled (type pass: only the result type), and once per
// evaluation with the argument values (value pass).  This module owns the
// sorted function table, the argument signature check, the ODBC
// function-support masks, the process-wide state (database collation, its
// case maps, the factor 180 / pi) and the helpers shared by the handlers.
// The handlers themselves live in rs1avfstr (string functions), rs1avfnum
// (numeric functions) and rs1avfdat (date, time, system and conversion
// functions).
//
// Handler protocol (every row's handler):
//   - atypes is a NULL-terminated array of argument types; avals a parallel
//     array of values, or NULL in the type pass;
//   - type pass: *p_res_atype gets a new type (the caller frees it),
//     *p_res_aval is set NULL, the result is 1;
//   - value pass: *p_res_atype and a new *p_res_aval that starts as SQL
//     NULL; a NULL required argument leaves the result NULL (result 1);
//   - on an error: the error goes to *p_errh when p_errh is given, the result
//     type and value are freed, both out-parameters are NULL, the result 0.
#pragma once

#include <cstdarg>

#include "services/ssc.h"
#include "services/su0error.h"
#include "types/rs0atype.h"
#include "types/rs0aval.h"

struct rs_sysi_t;

// Declares or defines a handler with the protocol's parameter list.
// A handler need not read every parameter.
#define RS_AVFUN_HANDLER(fn)                                                              \
    int fn([[maybe_unused]] rs_sysi_t* cd, [[maybe_unused]] const char* name,             \
           [[maybe_unused]] rs_atype_t** atypes, [[maybe_unused]] rs_aval_t** avals,      \
           rs_atype_t** p_res_atype, rs_aval_t** p_res_aval,                              \
           [[maybe_unused]] su_err_t** p_errh)

typedef int (*rs_avfun_handler_t)(rs_sysi_t* cd, const char* name, rs_atype_t** atypes,
                                  rs_aval_t** avals, rs_atype_t** p_res_atype,
                                  rs_aval_t** p_res_aval, su_err_t** p_errh);

// One row of the function table.  The signature holds one letter per
// argument position (C character, N numeric, D date, T time, S date or time,
// A any type; a lower-case letter marks an optional trailing argument); the
// empty text means no argument.
struct rs_avfun_row_t {
    const char* fr_name;  // upper case; matched exactly
    rs_avfun_handler_t fr_handler;
    const char* fr_signature;
};

// One row of the ODBC function-support table.
struct rs_avfun_odbcinfo_t {
    int oi_type;        // ODBC information type
    ss_uint4_t oi_mask; // ODBC bit mask
};

constexpr int RS_AVFUN_NROWS = 82;
constexpr int RS_AVFUN_NODBCINFO = 26;

// Results of rs_avfun_kind.
enum {
    RS_AVFUN_KIND_UNKNOWN = 0,
    RS_AVFUN_KIND_SCALAR = 1,
    RS_AVFUN_KIND_AGGREGATE = 2
};

// ---- module start and stop -------------------------------------------------

// Keeps the database collation (0 ISO 8859-1, 1 Fin), builds its case maps
// (again when the collation changes), computes 180 / pi and sorts both
// tables.  Called by the table level when it opens the database; every
// lookup before it is an internal error.
void rs_avfun_globalinit(int collation);
// Frees the case maps; the tables stay sorted.
void rs_avfun_globaldone();
void rs_avfun_sorttable();
void rs_avfun_sortodbcinfo();

// ---- lookups and calls -----------------------------------------------------

// 1 for a name of the function table, 2 for exactly SUM, AVG, MAX, MIN or
// COUNT, else 0.  *p_isfunc (when given) is set 1 in the first two cases.
int rs_avfun_kind(rs_sysi_t* cd, const char* name, int* p_isfunc);
// Evaluates a call by the handler protocol above.  An unknown name gives
// 13003 (an aggregate name) or 13007; a signature mismatch the error of
// rs_avfun_checkparams.  1 on success, 0 with an error.
int rs_avfun_call(rs_sysi_t* cd, const char* name, rs_atype_t** atypes, rs_aval_t** avals,
                  rs_atype_t** p_res_atype, rs_aval_t** p_res_aval, su_err_t** p_errh);
// 1 when the argument types fit the signature.  A NULL signature accepts
// anything; NULL atypes (a call written with *) gives 13082; then 13084 too
// many, 13086 type mismatch (1-based position), 13083 too few.
int rs_avfun_checkparams(rs_sysi_t* cd, const char* name, rs_atype_t** atypes,
                         const char* signature, su_err_t** p_errh);
// Reports 13007 "Function %.80s is not defined" for the name; returns 0.
int rs_avfun_notdefined(const char* name, su_err_t** p_errh);
// The handler of the functions that are not implemented: 13007, result 0.
int rs_avfun_notimpl(rs_sysi_t* cd, const char* name, rs_atype_t** atypes, rs_aval_t** avals,
                     rs_atype_t** p_res_atype, rs_aval_t** p_res_aval, su_err_t** p_errh);

const rs_avfun_row_t* rs_avfun_find(const char* name);
const rs_avfun_odbcinfo_t* rs_avfun_findodbcinfo(int infotype);
// The mask of an ODBC information type, 0 for an unknown type.
ss_uint4_t rs_avfun_odbcinfo(int infotype);
// The table's own text of the name, NULL when the name is unknown.
const char* rs_avfun_name(const char* name);

// ---- module state read by the handlers -------------------------------------

constexpr double RS_AVFUN_PI = 3.141592653589793;

int rs_avfun_collation();
const ss_byte_t* rs_avfun_uppermap();
const ss_byte_t* rs_avfun_lowermap();
double rs_avfun_radtodeg();  // 180 / pi

// ---- helpers of the handlers -----------------------------------------------

// Starts a handler with the new result type res_atype (ownership passes to
// *p_res_atype).  Type pass (avals NULL): *p_res_aval is set NULL and the
// result is false (the handler returns 1).  Value pass: *p_res_aval gets a
// new NULL value and the result is true.
bool rs_avfun_start(rs_sysi_t* cd, rs_atype_t* res_atype, rs_aval_t** avals,
                    rs_atype_t** p_res_atype, rs_aval_t** p_res_aval);
// True when one of the first n arguments that are present is NULL.
bool rs_avfun_anynull(rs_sysi_t* cd, rs_atype_t** atypes, rs_aval_t** avals, int n);
// Frees the result value and type, sets both out-parameters NULL and
// returns 0.  The second form first reports code (arguments as its message
// text wants them) into *p_errh when p_errh is given.
int rs_avfun_fail(rs_sysi_t* cd, rs_atype_t** p_res_atype, rs_aval_t** p_res_aval);
int rs_avfun_failerr(rs_sysi_t* cd, rs_atype_t** p_res_atype, rs_aval_t** p_res_aval,
                     su_err_t** p_errh, int code, ...);
// 13087 "illegal value in parameter #n" for the function, then the failure.
int rs_avfun_failparam(rs_sysi_t* cd, const char* name, int param, rs_atype_t** p_res_atype,
                       rs_aval_t** p_res_aval, su_err_t** p_errh);
// The type of a string result of length n: VARCHAR(n), or LONG VARCHAR when
// n is 2147483647 or more.
rs_atype_t* rs_avfun_strtype(rs_sysi_t* cd, ss_int8_t n);
// A copy of an argument's type that allows NULL (function results may be NULL).
rs_atype_t* rs_avfun_copytype(rs_sysi_t* cd, const rs_atype_t* atype);
