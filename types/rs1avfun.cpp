// rs1avfun: the scalar-function table, the signature check, the ODBC
// function-support masks, the module state and the helpers that the handlers
// of rs1avfstr, rs1avfnum and rs1avfdat share.  The table is kept in the
// order written below and sorted by name (plain byte compare) when the
// module starts; lookups are binary searches with the same compare, so names
// match exactly and case-sensitively.
#include "types/rs1avfun.h"

#include <algorithm>
#include <cstring>

#include "services/ssdebug.h"
#include "services/su0chcvt.h"
#include "types/rs0sysi.h"
#include "types/rs1avfdat.h"
#include "types/rs1avfnum.h"
#include "types/rs1avfstr.h"

namespace {

// Each row joins a name, its handler and a signature with one letter per argument in call order; a
// lower-case letter marks an argument that may be left out, so "CCn" lets LOCATE take two or
// three. Several names share a handler, which tells them apart by the name it is passed. A new
// function needs its row here and a matching RS_AVFUN_NROWS, since a row left empty would hand a
// null name to the sort.
rs_avfun_row_t avfun_table[RS_AVFUN_NROWS] = {
    // string functions
    {"ASCII", rs_avfstr_ascii, "C"},
    {"CHAR", rs_avfstr_char, "N"},
    {"CONCAT", rs_avfstr_concat, "CC"},
    {"DIFFERENCE", rs_avfun_notimpl, "CC"},
    {"INSERT", rs_avfstr_insert, "CNNC"},
    {"LCASE", rs_avfstr_lcase, "C"},
    {"LEFT", rs_avfstr_left, "CN"},
    {"LENGTH", rs_avfstr_length, "C"},
    {"LOCATE", rs_avfstr_locate, "CCn"},
    {"LTRIM", rs_avfstr_ltrim, "C"},
    {"REPEAT", rs_avfstr_repeat, "CN"},
    {"REPLACE", rs_avfstr_replace, "CCC"},
    {"RIGHT", rs_avfstr_right, "CN"},
    {"RTRIM", rs_avfstr_rtrim, "C"},
    {"SOUNDEX", rs_avfun_notimpl, "C"},
    {"SPACE", rs_avfstr_space, "N"},
    {"SUBSTRING", rs_avfstr_substring, "CNN"},
    {"UCASE", rs_avfstr_ucase, "C"},
    // numeric functions
    {"ABS", rs_avfnum_func1, "N"},
    {"ACOS", rs_avfnum_func1, "N"},
    {"ASIN", rs_avfnum_func1, "N"},
    {"ATAN", rs_avfnum_func1, "N"},
    {"ATAN2", rs_avfnum_func2, "NN"},
    {"CEILING", rs_avfnum_func1, "N"},
    {"COS", rs_avfnum_func1, "N"},
    {"COT", rs_avfnum_func1, "N"},
    {"DEGREES", rs_avfnum_func1, "N"},
    {"EXP", rs_avfnum_func1, "N"},
    {"FLOOR", rs_avfnum_func1, "N"},
    {"LOG", rs_avfnum_func1, "N"},
    {"LOG10", rs_avfnum_func1, "N"},
    {"MOD", rs_avfnum_mod, "NN"},
    {"PI", rs_avfnum_pi, ""},
    {"POWER", rs_avfnum_func2, "NN"},
    {"RADIANS", rs_avfnum_func1, "N"},
    {"RAND", rs_avfun_notimpl, "n"},
    {"ROUND", rs_avfnum_round, "NN"},
    {"SIGN", rs_avfnum_sign, "N"},
    {"SIN", rs_avfnum_func1, "N"},
    {"SQRT", rs_avfnum_func1, "N"},
    {"TAN", rs_avfnum_func1, "N"},
    {"TRUNCATE", rs_avfnum_round, "NN"},
    // date and time functions
    {"CURDATE", rs_avfdat_curdate, ""},
    {"CURTIME", rs_avfdat_curdate, ""},
    {"DAYNAME", rs_avfdat_datepart, "D"},
    {"DAYOFMONTH", rs_avfdat_datepart, "D"},
    {"DAYOFWEEK", rs_avfdat_datepart, "D"},
    {"DAYOFYEAR", rs_avfdat_datepart, "D"},
    {"HOUR", rs_avfdat_datepart, "T"},
    {"MINUTE", rs_avfdat_datepart, "T"},
    {"MONTH", rs_avfdat_datepart, "D"},
    {"MONTHNAME", rs_avfdat_datepart, "D"},
    {"NOW", rs_avfdat_curdate, ""},
    {"QUARTER", rs_avfdat_datepart, "D"},
    {"SECOND", rs_avfdat_datepart, "T"},
    {"TIMESTAMPADD", rs_avfdat_timestampadd, "NNS"},
    {"TIMESTAMPDIFF", rs_avfdat_timestampdiff, "NSS"},
    {"WEEK", rs_avfdat_datepart, "D"},
    {"YEAR", rs_avfdat_datepart, "D"},
    // system functions
    {"DATABASE", rs_avfdat_nullval, ""},
    {"IFNULL", rs_avfdat_ifnull, "AA"},
    // conversions
    {"CONVERT_BIGINT", rs_avfun_notimpl, "A"},
    {"CONVERT_BINARY", rs_avfun_notimpl, "A"},
    {"CONVERT_BIT", rs_avfun_notimpl, "A"},
    {"CONVERT_CHAR", rs_avfun_convert, "A"},
    {"CONVERT_DATE", rs_avfun_convert, "A"},
    {"CONVERT_DECIMAL", rs_avfun_convert, "A"},
    {"CONVERT_DOUBLE", rs_avfun_convert, "A"},
    {"CONVERT_FLOAT", rs_avfun_convert, "A"},
    {"CONVERT_INTEGER", rs_avfun_convert, "A"},
    {"CONVERT_LONGVARBINARY", rs_avfun_notimpl, "A"},
    {"CONVERT_LONGVARCHAR", rs_avfun_convert, "A"},
    {"CONVERT_NUMERIC", rs_avfun_convert, "A"},
    {"CONVERT_REAL", rs_avfun_convert, "A"},
    {"CONVERT_SMALLINT", rs_avfun_convert, "A"},
    {"CONVERT_TIME", rs_avfun_convert, "A"},
    {"CONVERT_TIMESTAMP", rs_avfun_convert, "A"},
    {"CONVERT_TINYINT", rs_avfun_convert, "A"},
    {"CONVERT_VARBINARY", rs_avfun_notimpl, "A"},
    {"CONVERT_VARCHAR", rs_avfun_convert, "A"},
    {"NULLVAL_CHAR", rs_avfdat_nullval, ""},
    {"NULLVAL_INT", rs_avfdat_nullval, ""},
};

// Support bits per ODBC information type. They are written by hand and not derived from the
// function table, so giving RAND, DIFFERENCE or SOUNDEX a real handler also means setting its bit
// here. 0xFDFFFF, for instance, has one of its 24 bits clear, the one for RAND.
rs_avfun_odbcinfo_t avfun_odbcinfo[RS_AVFUN_NODBCINFO] = {
    {48, 0x1},        // SQL_CONVERT_FUNCTIONS
    {49, 0xFDFFFF},   // SQL_NUMERIC_FUNCTIONS: all but RAND
    {50, 0x57FFF},    // SQL_STRING_FUNCTIONS: all but DIFFERENCE and SOUNDEX
    {51, 0x5},        // SQL_SYSTEM_FUNCTIONS: user name, IFNULL
    {52, 0x1FFFF},    // SQL_TIMEDATE_FUNCTIONS
    {53, 0x0},        // SQL_CONVERT_BIGINT
    {54, 0x40F01},    // SQL_CONVERT_BINARY
    {55, 0x0},        // SQL_CONVERT_BIT
    {56, 0x7AFFF},    // SQL_CONVERT_CHAR
    {57, 0x28301},    // SQL_CONVERT_DATE
    {58, 0x23FF},     // SQL_CONVERT_DECIMAL
    {59, 0x23FF},     // SQL_CONVERT_DOUBLE
    {60, 0x23FF},     // SQL_CONVERT_FLOAT
    {61, 0x23FF},     // SQL_CONVERT_INTEGER
    {62, 0x7AFFF},    // SQL_CONVERT_LONGVARCHAR
    {63, 0x23FF},     // SQL_CONVERT_NUMERIC
    {64, 0x23FF},     // SQL_CONVERT_REAL
    {65, 0x23FF},     // SQL_CONVERT_SMALLINT
    {66, 0x30301},    // SQL_CONVERT_TIME
    {67, 0x38301},    // SQL_CONVERT_TIMESTAMP
    {68, 0x23FF},     // SQL_CONVERT_TINYINT
    {69, 0x40F01},    // SQL_CONVERT_VARBINARY
    {70, 0x7AFFF},    // SQL_CONVERT_VARCHAR
    {71, 0x40F01},    // SQL_CONVERT_LONGVARBINARY
    {109, 0x1FF},     // SQL_TIMEDATE_ADD_INTERVALS
    {110, 0x1FF},     // SQL_TIMEDATE_DIFF_INTERVALS
};

// Process-wide state; written only by rs_avfun_globalinit / globaldone.
bool avfun_started = false;
// Stays -1 until the first rs_avfun_globalinit; after that it is 0 or 1.
int avfun_collation = -1;
// Both case maps are owned by this module and are built and released together, so a non-null upper
// map also stands for the lower one.
const ss_byte_t* avfun_upper = nullptr;
const ss_byte_t* avfun_lower = nullptr;
// Degrees per radian; 0.0 until rs_avfun_globalinit computes it.
double avfun_radtodeg = 0.0;

// Aggregates have no row in the function table; their names are kept only so that they can be told
// from unknown ones.
const char* const avfun_aggrnames[] = {"SUM", "AVG", "MAX", "MIN", "COUNT"};

// Accepts a type code for a signature letter (either case).
bool avfun_letteraccepts(char letter, int sqltype) {
    // Character types also pass for the date and time letters D, T and S. Only the type is judged
    // here; whether the text holds a usable date is left to the handler.
    bool ischar = sqltype == RSSQLDT_CHAR || sqltype == RSSQLDT_VARCHAR ||
                  sqltype == RSSQLDT_LONGVARCHAR;
    switch (letter) {
        case 'C':
        case 'c':
            return ischar;
        case 'N':
        case 'n':
            // The range test relies on the codes from NUMERIC to DOUBLE being contiguous and all
            // numeric; TINYINT and BIGINT are tested on their own.
            return (sqltype >= RSSQLDT_NUMERIC && sqltype <= RSSQLDT_DOUBLE) ||
                   sqltype == RSSQLDT_TINYINT || sqltype == RSSQLDT_BIGINT;
        case 'D':
        case 'd':
            // A plain TIME is refused because it has no date part; a TIMESTAMP has both parts and
            // passes for D as well as T.
            return ischar || sqltype == RSSQLDT_DATE || sqltype == RSSQLDT_TIMESTAMP;
        case 'T':
        case 't':
            return ischar || sqltype == RSSQLDT_TIME || sqltype == RSSQLDT_TIMESTAMP;
        case 'S':
        case 's':
            return ischar || sqltype == RSSQLDT_DATE || sqltype == RSSQLDT_TIME ||
                   sqltype == RSSQLDT_TIMESTAMP;
        case 'A':
        case 'a':
            return true;
        default:
            // An unknown letter is a mistake in the table, not in the user's call, so it is raised
            // as a program error. The end of a signature does not get here, as
            // rs_avfun_checkparams tests for it first.
            ss_rc_error(letter);
    }
}

// The terminating zero does not count as optional, so callers must test for the end of the
// signature separately.
bool avfun_isoptional(char letter) { return letter >= 'a' && letter <= 'z'; }

}  // namespace

// ---- module start and stop -------------------------------------------------

void rs_avfun_sorttable() {
    // Must order by the same compare as rs_avfun_find, or the binary search would miss rows. The
    // names are distinct, so sorting again at a later start gives the same order.
    std::sort(avfun_table, avfun_table + RS_AVFUN_NROWS,
              [](const rs_avfun_row_t& a, const rs_avfun_row_t& b) {
                  return std::strcmp(a.fr_name, b.fr_name) < 0;
              });
}

void rs_avfun_sortodbcinfo() {
    std::sort(avfun_odbcinfo, avfun_odbcinfo + RS_AVFUN_NODBCINFO,
              [](const rs_avfun_odbcinfo_t& a, const rs_avfun_odbcinfo_t& b) {
                  return a.oi_type < b.oi_type;
              });
}

// May be called repeatedly. The same collation keeps the existing maps, and another one replaces
// them, which invalidates map pointers handed out earlier.
void rs_avfun_globalinit(int collation) {
    ss_rc_assert(collation == 0 || collation == 1, collation);
    // Compares with the collation of the previous start, so this has to come before
    // avfun_collation is overwritten.
    if (avfun_upper != nullptr && collation != avfun_collation) {
        // Maps of another collation: they are rebuilt for this one.
        rs_avfun_globaldone();
    }
    avfun_collation = collation;
    // True at the first start, after rs_avfun_globaldone, and when the maps of another collation
    // have just been released above.
    if (avfun_upper == nullptr) {
        avfun_upper = su_chcvt_uppertable(collation);
        avfun_lower = su_chcvt_lowertable(collation);
    }
    avfun_radtodeg = 180.0 / RS_AVFUN_PI;
    rs_avfun_sorttable();
    rs_avfun_sortodbcinfo();
    // Set last, since the lookups assert this flag and depend on both tables being sorted.
    avfun_started = true;
}

// Releases only the case maps. The sorted tables, the collation and the started flag stay, so
// lookups still work, while the map accessors assert until the next rs_avfun_globalinit.
void rs_avfun_globaldone() {
    su_chcvt_freetable(avfun_upper);
    su_chcvt_freetable(avfun_lower);
    // The null pointers make the next rs_avfun_globalinit build new maps, even for the same
    // collation.
    avfun_upper = nullptr;
    avfun_lower = nullptr;
}

int rs_avfun_collation() { return avfun_collation; }

// The map remains the module's property: callers must not free it, nor keep it across
// rs_avfun_globaldone or a change of collation.
const ss_byte_t* rs_avfun_uppermap() {
    ss_assert(avfun_upper != nullptr);
    return avfun_upper;
}

const ss_byte_t* rs_avfun_lowermap() {
    ss_assert(avfun_lower != nullptr);
    return avfun_lower;
}

double rs_avfun_radtodeg() { return avfun_radtodeg; }

// ---- lookups ---------------------------------------------------------------

const rs_avfun_row_t* rs_avfun_find(const char* name) {
    // Before the start the table is still in its written order, where a binary search could miss
    // names that are present.
    ss_assert(avfun_started);
    const rs_avfun_row_t* end = avfun_table + RS_AVFUN_NROWS;
    const rs_avfun_row_t* p =
        std::lower_bound(static_cast<const rs_avfun_row_t*>(avfun_table), end, name, [](const rs_avfun_row_t& row, const char* n) {
            return std::strcmp(row.fr_name, n) < 0;
        });
    // lower_bound gives the first row not below the name, which may be another function: "LOG1"
    // lands on LOG10. The equality test turns such a near hit into not found.
    if (p != end && std::strcmp(p->fr_name, name) == 0) {
        return p;
    }
    return nullptr;
}

const rs_avfun_odbcinfo_t* rs_avfun_findodbcinfo(int infotype) {
    ss_assert(avfun_started);
    const rs_avfun_odbcinfo_t* end = avfun_odbcinfo + RS_AVFUN_NODBCINFO;
    const rs_avfun_odbcinfo_t* p = std::lower_bound(
        static_cast<const rs_avfun_odbcinfo_t*>(avfun_odbcinfo), end, infotype,
        [](const rs_avfun_odbcinfo_t& row, int t) { return row.oi_type < t; });
    // As with names, the search may stop at a larger type: 100 lands on 109 and is rejected here.
    if (p != end && p->oi_type == infotype) {
        return p;
    }
    return nullptr;
}

ss_uint4_t rs_avfun_odbcinfo(int infotype) {
    const rs_avfun_odbcinfo_t* p = rs_avfun_findodbcinfo(infotype);
    // An unknown type gives 0, the same as a known type with an empty mask such as 53. A caller
    // that must tell them apart uses rs_avfun_findodbcinfo.
    return p != nullptr ? p->oi_mask : 0;
}

const char* rs_avfun_name(const char* name) {
    const rs_avfun_row_t* row = rs_avfun_find(name);
    // Returns the table's own string, which stays valid after the caller's name buffer is gone.
    return row != nullptr ? row->fr_name : nullptr;
}

int rs_avfun_kind(rs_sysi_t*, const char* name, int* p_isfunc) {
    int kind = RS_AVFUN_KIND_UNKNOWN;
    // Rows served by rs_avfun_notimpl count as scalar too, so SOUNDEX is a known name here
    // although calling it fails.
    if (rs_avfun_find(name) != nullptr) {
        kind = RS_AVFUN_KIND_SCALAR;
    } else {
        for (const char* a : avfun_aggrnames) {
            if (std::strcmp(a, name) == 0) {
                kind = RS_AVFUN_KIND_AGGREGATE;
                break;
            }
        }
    }
    // The flag is only ever set to 1 and is left alone for an unknown name, so the caller must
    // initialise it.
    if (p_isfunc != nullptr && kind != RS_AVFUN_KIND_UNKNOWN) {
        *p_isfunc = 1;
    }
    return kind;
}

// ---- calls -----------------------------------------------------------------

int rs_avfun_notdefined(const char* name, su_err_t** p_errh) {
    rs_error_create(p_errh, E_FUNCNODEF_S, name);
    return 0;
}

// Handler of the names that are known but not supported. It reports the same error as a missing
// name, but rs_avfun_call checks the arguments first, so SOUNDEX with a number gives a type
// mismatch instead.
int rs_avfun_notimpl(rs_sysi_t*, const char* name, rs_atype_t**, rs_aval_t**,
                     rs_atype_t** p_res_atype, rs_aval_t** p_res_aval, su_err_t** p_errh) {
    *p_res_atype = nullptr;
    *p_res_aval = nullptr;
    return rs_avfun_notdefined(name, p_errh);
}

int rs_avfun_checkparams(rs_sysi_t*, const char* name, rs_atype_t** atypes,
                         const char* signature, su_err_t** p_errh) {
    // A null signature switches checking off, whereas an empty one, as for PI, admits no
    // arguments.
    if (signature == nullptr) {
        return 1;
    }
    // A null array is an error of its own. A call without arguments is passed as an array whose
    // first entry is null.
    if (atypes == nullptr) {
        rs_error_create(p_errh, E_FUNPARAMASTERISKNOSUP_S, name);
        return 0;
    }
    const char* sig = signature;
    int i = 0;
    // Arguments and letters advance in step until the null that ends the array. For LOCATE with
    // "CCn", two arguments stop at 'n' and pass, one stops at the second 'C' and is too few, and a
    // fourth meets the end of the signature and is too many.
    for (; atypes[i] != nullptr; i++, sig++) {
        if (*sig == '\0') {
            rs_error_create(p_errh, E_FUNPARAMTOOMANY_S, name);
            return 0;
        }
        if (!avfun_letteraccepts(*sig, atypes[i]->at_sqltype)) {
            // Positions in messages count from 1.
            rs_error_create(p_errh, E_FUNPARAMTYPEMISMATCH_SD, name, i + 1);
            return 0;
        }
    }
    // Only the first unused letter is examined, so optional letters must stand at the end of a
    // signature.
    if (*sig != '\0' && !avfun_isoptional(*sig)) {
        rs_error_create(p_errh, E_FUNPARAMTOOFEW_S, name);
        return 0;
    }
    return 1;
}

// Runs one call: lookup, signature check, then the handler. With avals null it is a type pass that
// yields only the result type. On success the result type, and in a value pass the value, go to
// the caller; on failure both outputs are null and an error has been created.
int rs_avfun_call(rs_sysi_t* cd, const char* name, rs_atype_t** atypes, rs_aval_t** avals,
                  rs_atype_t** p_res_atype, rs_aval_t** p_res_aval, su_err_t** p_errh) {
    *p_res_atype = nullptr;
    *p_res_aval = nullptr;
    const rs_avfun_row_t* row = rs_avfun_find(name);
    if (row == nullptr) {
        // An aggregate used as an ordinary function gets its own message, not that of an undefined
        // name.
        if (rs_avfun_kind(cd, name, nullptr) == RS_AVFUN_KIND_AGGREGATE) {
            rs_error_create(p_errh, E_AGGRNOTORD_S, name);
        } else {
            rs_error_create(p_errh, E_FUNCNODEF_S, name);
        }
        return 0;
    }
    if (!rs_avfun_checkparams(cd, name, atypes, row->fr_signature, p_errh)) {
        return 0;
    }
    // Passes the row's name, since shared handlers choose their function by it.
    int rc = row->fr_handler(cd, row->fr_name, atypes, avals, p_res_atype, p_res_aval, p_errh);
    // Checks the handler's contract: success always sets a type, though the value may be null in a
    // type pass, and failure leaves neither behind.
    ss_dassert(rc ? *p_res_atype != nullptr : (*p_res_atype == nullptr && *p_res_aval == nullptr));
    return rc;
}

// ---- helpers of the handlers -----------------------------------------------

bool rs_avfun_start(rs_sysi_t* cd, rs_atype_t* res_atype, rs_aval_t** avals,
                    rs_atype_t** p_res_atype, rs_aval_t** p_res_aval) {
    *p_res_atype = res_atype;
    if (avals == nullptr) {
        *p_res_aval = nullptr;
        return false;
    }
    *p_res_aval = rs_aval_create(cd, res_atype);
    return true;
}

// Stops at the end of the argument array, so n may count optional arguments: LOCATE passes 3 even
// when called with two.
bool rs_avfun_anynull(rs_sysi_t* cd, rs_atype_t** atypes, rs_aval_t** avals, int n) {
    for (int i = 0; i < n && atypes[i] != nullptr; i++) {
        if (rs_aval_isnull(cd, atypes[i], avals[i])) {
            return true;
        }
    }
    return false;
}

// Undoes rs_avfun_start and returns 0, so that a handler can end with a single return statement.
int rs_avfun_fail(rs_sysi_t* cd, rs_atype_t** p_res_atype, rs_aval_t** p_res_aval) {
    if (*p_res_aval != nullptr) {
        // The value goes first because freeing it needs its type.
        rs_aval_free(cd, *p_res_atype, *p_res_aval);
        *p_res_aval = nullptr;
    }
    if (*p_res_atype != nullptr) {
        rs_atype_free(cd, *p_res_atype);
        *p_res_atype = nullptr;
    }
    return 0;
}

// The arguments after code must match in number and type what that error's message expects, as the
// compiler cannot check them.
int rs_avfun_failerr(rs_sysi_t* cd, rs_atype_t** p_res_atype, rs_aval_t** p_res_aval,
                     su_err_t** p_errh, int code, ...) {
    va_list args;
    va_start(args, code);
    rs_error_vcreate(p_errh, code, args);
    va_end(args);
    return rs_avfun_fail(cd, p_res_atype, p_res_aval);
}

// param counts from 1, as in the signature check: SUBSTRING reports a bad start as 2 and a bad
// count as 3.
int rs_avfun_failparam(rs_sysi_t* cd, const char* name, int param, rs_atype_t** p_res_atype,
                       rs_aval_t** p_res_aval, su_err_t** p_errh) {
    return rs_avfun_failerr(cd, p_res_atype, p_res_aval, p_errh, E_FUNPARAMILLVALUE_SD, name,
                            param);
}

// Makes VARCHAR(n), or LONG VARCHAR once n reaches RS_LENGTH_NULL. CONCAT of declared lengths 10
// and 20 gives VARCHAR(30); if either is unbounded, avfstr_declsum returns the limit and the
// result is LONG VARCHAR.
rs_atype_t* rs_avfun_strtype(rs_sysi_t* cd, ss_int8_t n) {
    if (n >= static_cast<ss_int8_t>(RS_LENGTH_NULL)) {
        return rs_atype_createlongvarchar(cd);
    }
    return rs_atype_new(cd, RS_ATTRKIND_USER, RS_DT_CHAR, RSSQLDT_VARCHAR, static_cast<long>(n), 0,
                        true);
}

// Works on a copy, so the argument's own type stays unchanged and rs_avfun_fail can free the
// result type. NULL is allowed even if the argument's type forbids it, because the result value
// may be NULL.
rs_atype_t* rs_avfun_copytype(rs_sysi_t* cd, const rs_atype_t* atype) {
    rs_atype_t* t = rs_atype_copy(cd, atype);
    rs_atype_setnullallowed(cd, t, true);
    return t;
}
