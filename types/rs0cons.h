// rs0cons: descriptions of one relation search.  A search constraint
// (rs_cons_t) is one condition of a relation cursor: a relational operator,
// a column and a constant whose type is adapted to the column's type, so that
// the engine can later compare it byte-wise with stored values.  An order-by
// item (rs_ob_t) is one ORDER BY column.  The search plan (rs_pla_t) is what
// the planner hands the engine's relation search: the chosen key, the key
// range as begin and end key values (v-tuples, types/uti0vtpb.h), the plan
// constraints still to be tested on key values and on the data row, the
// recipe that rebuilds a row's tuple reference from a key value and the
// select array that says which key part delivers each needed column.
//
// Ownership: a constraint owns its type, its value and a remaining error
// object.  A plan holds one reference on its relation handle and on its key
// and owns its key values, its lists with their entries and its select
// array; it is reference-counted (rs_pla_link / rs_pla_done).
#pragma once

#include "services/ssc.h"
#include "services/su0error.h"
#include "services/su0list.h"
#include "types/rs0atype.h"
#include "types/rs0aval.h"
#include "types/uti0vad.h"
#include "types/uti0vtpb.h"

struct rs_sysi_t;
struct rs_relh_t;
struct rs_key_t;

// Relational operator codes of constraints, plan constraints and estimates
// (0 to 5 are declared with the value compare in types/rs0aval.h).  The
// vector codes are the parts of a row-value comparison; searches and
// estimates treat them like their plain counterparts.
enum {
    RS_RELOP_LIKE = 6,
    RS_RELOP_ISNULL = 7,
    RS_RELOP_ISNOTNULL = 8,
    RS_RELOP_LT_VECTOR = 102,
    RS_RELOP_GT_VECTOR = 103,
    RS_RELOP_LE_VECTOR = 104,
    RS_RELOP_GE_VECTOR = 105
};

// The printed form of a relop ("=", "IS NOT NULL", "VECTOR(<=)"), NULL for
// a code that is no relop.
const char* rs_cons_relopname(int relop);

// Flag bits of rs_cons_t::cons_flags.
enum : ss_uint4_t {
    RS_CONS_SOLVED = 0x01,       // covered by the plan's key range
    RS_CONS_ALWAYSFALSE = 0x02,  // can never be true
    RS_CONS_ESTIMATED = 0x04     // already counted by a sample range estimate
};

// A search constraint.  After adaptation the type is usually a copy of the
// column's type.  IS NULL and IS NOT NULL carry a NULL value; a constraint
// whose constant is still to come (a parameter) has a type and no value.
struct rs_cons_t {
    int cons_relop;
    int cons_ano;            // physical column index in the relation's tuple type
    rs_atype_t* cons_atype;  // owned, or NULL
    rs_aval_t* cons_aval;    // owned, or NULL
    int cons_escchar;        // LIKE escape character, -1 for none
    ss_uint4_t cons_flags;   // RS_CONS_*
    int cons_errcode;        // 0, or the error of a failed adaptation
    su_err_t* cons_err;      // owned error of a failed adaptation, or NULL
};

// ---- constraints ------------------------------------------------------------

// A new constraint on column ano of type col_atype.  A NULL constant makes
// the comparisons (=, <>, <, >, <=, >=, LIKE and the vector codes) always
// false; a constant of another data type class than the column's is adapted
// by rs_cons_convert (not for LIKE, IS NULL, IS NOT NULL).  Without a
// constant type the column's type is used.  A failed adaptation leaves its
// error code in the constraint and hands the error object to *p_errh when
// p_errh is given (the constraint then owns nothing of it).  Types and
// values are copied; the caller keeps its own.
rs_cons_t* rs_cons_create(rs_sysi_t* cd, int relop, int ano, rs_atype_t* const_atype,
                          rs_aval_t* const_aval, int escchar, rs_atype_t* col_atype,
                          su_err_t** p_errh);
// Frees the type, the value and a remaining error object.
void rs_cons_free(rs_sysi_t* cd, rs_cons_t* cons);
// cons (made by rs_cons_create) made again as rs_cons_create with these
// arguments would make it, in place: true.  Only where that copies the
// constant as given (a value that is not NULL, of the column's data type
// class or for LIKE) and cons has the same column, operator, escape and
// constant type, a value and no error or never-true mark; otherwise
// false, cons unchanged.
bool rs_cons_revalue(rs_sysi_t* cd, rs_cons_t* cons, int relop, int ano, rs_atype_t* const_atype,
                     rs_aval_t* const_aval, int escchar, rs_atype_t* col_atype);
// rs_cons_revalue would take the constant: true (nothing changed).
bool rs_cons_canrevalue(rs_sysi_t* cd, const rs_cons_t* cons, int relop, int ano, rs_atype_t* const_atype,
                        rs_aval_t* const_aval, int escchar, rs_atype_t* col_atype);

inline int rs_cons_relop(rs_sysi_t*, const rs_cons_t* cons) { return cons->cons_relop; }
inline int rs_cons_ano(rs_sysi_t*, const rs_cons_t* cons) { return cons->cons_ano; }
inline rs_atype_t* rs_cons_atype(rs_sysi_t*, const rs_cons_t* cons) { return cons->cons_atype; }
inline rs_aval_t* rs_cons_aval(rs_sysi_t*, const rs_cons_t* cons) { return cons->cons_aval; }
inline int rs_cons_escchar(rs_sysi_t*, const rs_cons_t* cons) { return cons->cons_escchar; }
void rs_cons_setescchar(rs_sysi_t* cd, rs_cons_t* cons, int escchar);

void rs_cons_setsolved(rs_sysi_t* cd, rs_cons_t* cons, bool flag);
bool rs_cons_issolved(rs_sysi_t* cd, const rs_cons_t* cons);
bool rs_cons_isalwaysfalse(rs_sysi_t* cd, const rs_cons_t* cons);
// Marks the constraint always false; a missing type becomes INTEGER(10) and
// a missing value a NULL value.
void rs_cons_setalwaysfalse(rs_sysi_t* cd, rs_cons_t* cons);
// The constraint becomes IS NOT NULL with a new INTEGER(10) type and a NULL
// value: true for every non-NULL column value.
void rs_cons_setnotnull(rs_sysi_t* cd, rs_cons_t* cons);
void rs_cons_setestimated(rs_sysi_t* cd, rs_cons_t* cons, bool flag);
bool rs_cons_isestimated(rs_sysi_t* cd, const rs_cons_t* cons);

// Sets relop and column and adapts the constant (const_atype, const_aval)
// to the column's type col_atype, replacing the constraint's type and
// value:
//  - a FLOAT, DOUBLE or DECIMAL constant on an INTEGER column becomes an
//    integer constant with the relop adjusted so that the result set is the
//    same (2.5: < 3, <= 2, = always false), or always false, or IS NOT NULL
//    when the constant lies outside the 32-bit range;
//  - a DOUBLE constant on a REAL column and a REAL or DOUBLE constant on a
//    DECIMAL column beyond the column's range decide the relop likewise;
//  - otherwise the constant is assigned to a value of the column's type; a
//    failure gives 13043 (a text constant on a date column) or 13079.
// Returns 0, or the error code, which with its error object stays in the
// constraint.  The old constant, error and always-false mark are dropped
// first.  Nothing of the constant is taken over.
int rs_cons_convert(rs_sysi_t* cd, rs_cons_t* cons, int relop, int ano, rs_atype_t* const_atype,
                    rs_aval_t* const_aval, rs_atype_t* col_atype);

// ---- order-by items -----------------------------------------------------------

constexpr int RS_CHK_OB = 113;

struct rs_ob_t {
    int ob_chk;        // RS_CHK_OB while the item lives
    int ob_ano;        // physical column index
    int ob_asc;        // 1 ascending, 0 descending
    int ob_solved;     // the chosen key already delivers this order
};

rs_ob_t* rs_ob_create(rs_sysi_t* cd, int ano, bool asc);
void rs_ob_free(rs_sysi_t* cd, rs_ob_t* ob);
int rs_ob_ano(rs_sysi_t* cd, const rs_ob_t* ob);
bool rs_ob_isasc(rs_sysi_t* cd, const rs_ob_t* ob);
void rs_ob_setasc(rs_sysi_t* cd, rs_ob_t* ob);
void rs_ob_setdesc(rs_sysi_t* cd, rs_ob_t* ob);
void rs_ob_setsolved(rs_sysi_t* cd, rs_ob_t* ob, bool flag);
bool rs_ob_issolved(rs_sysi_t* cd, const rs_ob_t* ob);

// ---- search plans -------------------------------------------------------------

// Flag bits of rs_pla_t::pla_flags.
enum : ss_uint4_t {
    RS_PLA_NONEMPTY = 0x01,    // the constraints can match rows
    RS_PLA_BEGININCL = 0x02,   // range begin inclusive
    RS_PLA_ENDINCL = 0x04,     // range end inclusive
    RS_PLA_FETCHROW = 0x08     // the data row must be fetched
};

// Select-array markers.
enum { RS_PLA_SELECT_END = -1, RS_PLA_SELECT_PLACEHOLDER = -2 };

// A plan constraint, tested on key values or on the data row.
struct rs_placons_t {
    int pc_kpno;      // key part index
    int pc_relop;
    va_t* pc_va;      // owned copy of the constant in the key's stored form
    int pc_escchar;   // LIKE escape character, -1 for none
};

// One recipe entry, per reference part of the clustering key.
struct rs_platref_t {
    int ptr_kpno;      // part index in the search key holding this part, or -1
    va_t* ptr_constva; // owned copy of the constant when the part is one, else NULL
};

struct rs_pla_t {
    int pla_nlink;
    rs_relh_t* pla_relh;         // one reference held
    rs_key_t* pla_key;           // one reference held
    ss_uint4_t pla_flags;        // RS_PLA_*
    vtpl_t* pla_begin;           // owned dynamic v-tuple, or NULL
    vtpl_t* pla_end;             // owned dynamic v-tuple, or NULL
    su_list_t* pla_keycons;      // rs_placons_t entries, or NULL
    su_list_t* pla_rowcons;      // rs_placons_t entries, or NULL
    su_list_t* pla_tref;         // rs_platref_t entries, or NULL
    int* pla_select;             // owned, RS_PLA_SELECT_END terminated, or NULL
    int pla_ncovered;
    int pla_nkeycons;
    int pla_nrowcons;
};

// A new plan with one reference.  Links relation and key, and takes over the
// key values (dynamic v-tuples), the three lists with their entries and the
// select array (SsMemAlloc'd).  A plan that cannot match rows (hasdata
// false) is given none of them (NULL); anything non-NULL it is given is
// still owned and freed with it.  A list made with a delete callback has
// its entries freed by that callback; otherwise the plan frees them.
rs_pla_t* rs_pla_init(rs_sysi_t* cd, rs_relh_t* relh, rs_key_t* key, bool hasdata,
                      vtpl_t* rangebegin, bool begininclusive, vtpl_t* rangeend,
                      bool endinclusive, su_list_t* keyconslist, su_list_t* rowconslist,
                      su_list_t* treflist, int* selectarr, bool fetchrow, int ncovered,
                      int nkeycons, int nrowcons);
void rs_pla_link(rs_sysi_t* cd, rs_pla_t* pla);
// References held.
int rs_pla_nlinks(rs_sysi_t* cd, const rs_pla_t* pla);
// A plan that can match rows gets a new range: it takes over the two key
// values (dynamic v-tuples) and frees its old ones.  Only its owner, with
// no other holder reading the range, may do so.
void rs_pla_setrange(rs_sysi_t* cd, rs_pla_t* pla, vtpl_t* rangebegin, bool begininclusive, vtpl_t* rangeend,
                     bool endinclusive);
// Drops one reference; the last drops the key and relation references and
// frees everything the plan owns.
void rs_pla_done(rs_sysi_t* cd, rs_pla_t* pla);

rs_relh_t* rs_pla_relh(rs_sysi_t* cd, rs_pla_t* pla);
long rs_pla_relid(rs_sysi_t* cd, rs_pla_t* pla);
rs_key_t* rs_pla_key(rs_sysi_t* cd, rs_pla_t* pla);
long rs_pla_keyid(rs_sysi_t* cd, rs_pla_t* pla);
// The plan's key is the relation's clustering key.
bool rs_pla_isclustering(rs_sysi_t* cd, rs_pla_t* pla);
bool rs_pla_isnonempty(rs_sysi_t* cd, rs_pla_t* pla);
// The range's begin or end key value (may be NULL) and, when p_inclusive is
// given, its inclusive flag.
vtpl_t* rs_pla_rangebegin(rs_sysi_t* cd, rs_pla_t* pla, bool* p_inclusive);
vtpl_t* rs_pla_rangeend(rs_sysi_t* cd, rs_pla_t* pla, bool* p_inclusive);
su_list_t* rs_pla_keyconslist(rs_sysi_t* cd, rs_pla_t* pla);
su_list_t* rs_pla_rowconslist(rs_sysi_t* cd, rs_pla_t* pla);
su_list_t* rs_pla_treflist(rs_sysi_t* cd, rs_pla_t* pla);
// The select array and, when p_fetchrow is given, the fetch-row flag.
int* rs_pla_select(rs_sysi_t* cd, rs_pla_t* pla, bool* p_fetchrow);
void rs_pla_counts(rs_sysi_t* cd, rs_pla_t* pla, int* p_ncovered, int* p_nkeycons,
                   int* p_nrowcons);

// Plan constraints.  The va is copied (NULL gives an entry without one).
rs_placons_t* rs_pla_conscreate(rs_sysi_t* cd, int kpno, int relop, const va_t* va, int escchar);
void rs_pla_consfree(rs_sysi_t* cd, rs_placons_t* pc);
int rs_pla_consrelop(rs_sysi_t* cd, const rs_placons_t* pc);
int rs_pla_conskpno(rs_sysi_t* cd, const rs_placons_t* pc);
va_t* rs_pla_consva(rs_sysi_t* cd, const rs_placons_t* pc);
int rs_pla_consescchar(rs_sysi_t* cd, const rs_placons_t* pc);

// Recipe entries.  A constant va is copied.
rs_platref_t* rs_pla_trefcreate(rs_sysi_t* cd, int kpno, const va_t* constva);
void rs_pla_treffree(rs_sysi_t* cd, rs_platref_t* tref);
bool rs_pla_trefisconst(rs_sysi_t* cd, const rs_platref_t* tref);
va_t* rs_pla_trefva(rs_sysi_t* cd, const rs_platref_t* tref);
int rs_pla_trefkpno(rs_sysi_t* cd, const rs_platref_t* tref);
