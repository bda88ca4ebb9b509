// rs0atype: attribute types.  An rs_atype_t describes one column, literal
// or intermediate value: SQL type code, length or precision, scale, the
// NULL-allowed and pseudo-column flags, and the attribute kind.  Everything
// that depends on the SQL type code goes through the one constant table
// rs_atype_types (indexed by code + 7), whose class column decides how a
// value's bytes are converted, compared and keyed.  The module also owns the
// sorted name table used to create types by name and the typing of SQL
// literals.
#pragma once

#include "services/ssc.h"
#include "types/rs0sysi.h"

// SQL type codes (column "code" of rs_atype_types).
enum rs_sqldatatype_t {
    RSSQLDT_BIT = -7,
    RSSQLDT_TINYINT = -6,
    RSSQLDT_BIGINT = -5,
    RSSQLDT_LONGVARBINARY = -4,
    RSSQLDT_VARBINARY = -3,
    RSSQLDT_BINARY = -2,
    RSSQLDT_LONGVARCHAR = -1,
    RSSQLDT_NULL = 0,
    RSSQLDT_CHAR = 1,
    RSSQLDT_NUMERIC = 2,
    RSSQLDT_DECIMAL = 3,
    RSSQLDT_INTEGER = 4,
    RSSQLDT_SMALLINT = 5,
    RSSQLDT_FLOAT = 6,
    RSSQLDT_REAL = 7,
    RSSQLDT_DOUBLE = 8,
    RSSQLDT_DATE = 9,
    RSSQLDT_TIME = 10,
    RSSQLDT_TIMESTAMP = 11,
    RSSQLDT_VARCHAR = 12
};

enum { RSSQLDT_MIN = -7, RSSQLDT_MAX = 12, RSSQLDT_COUNT = 20 };

// Data type classes: every conversion, caching, comparison and key-form rule
// switches on the class, not on the SQL type code.
enum rs_datatype_t {
    RS_DT_CHAR = 0,
    RS_DT_INTEGER = 1,
    RS_DT_FLOAT = 2,
    RS_DT_DOUBLE = 3,
    RS_DT_DATE = 4,
    RS_DT_DFLOAT = 5
};

// Attribute kinds.
enum rs_attrtype_t {
    RS_ATTRKIND_USER = 0,
    RS_ATTRKIND_TUPLEID = 1,
    RS_ATTRKIND_TUPLEVERSION = 2,
    RS_ATTRKIND_KEYCONSTCHAR = 4,   // constant key part with character data
    RS_ATTRKIND_KEYCONSTCHAR2 = 5,  // constant key part with character data
    RS_ATTRKIND_KEYCONSTRELID = 6,  // constant key part: the relation id
    RS_ATTRKIND_KEYID = 7,          // constant key part: the key id
    RS_ATTRKIND_UNSET = 9           // tuple-type entry whose type is not set
};

// Flag bits of rs_atype_t::at_flags.
enum {
    RS_ATYPE_FLAG_NULLALLOWED = 0x01,
    RS_ATYPE_FLAG_PSEUDO = 0x02
};

// Lengths of the unbounded types (LONG VARCHAR, LONG VARBINARY).
constexpr ss_uint4_t RS_LENGTH_NULL = 2147483647u;

// Names of the hidden tuple-id and tuple-version columns of a stored row.
#define RS_ANAME_TUPLE_ID "RS_ANAME_TUPLE_ID"
#define RS_ANAME_TUPLE_VERSION "RS_ANAME_TUPLE_VERSION"

// The 8-byte type record.  Types embedded in a tuple type are owned by the
// tuple type; a type created by the functions below is freed with
// rs_atype_free.
struct rs_atype_t {
    ss_uint4_t at_len;       // length, or numeric precision in digits
    ss_int1_t at_scale;      // digits after the point (NUMERIC, DECIMAL); -1 pseudo columns
    ss_int1_t at_sqltype;    // rs_sqldatatype_t
    ss_uint1_t at_attrtype;  // rs_attrtype_t
    ss_uint1_t at_flags;     // RS_ATYPE_FLAG_*
};
static_assert(sizeof(rs_atype_t) == 8, "rs_atype_t is 8 bytes");

// One row of the SQL type table.
struct rs_atype_info_t {
    int st_sqltype;
    const char* st_name;
    int st_datatype;       // rs_datatype_t
    ss_uint4_t st_deflen;
    int st_defscale;
    int st_copynative;     // 1: a copied value must drop its cached native value
};

// One row of the name table (sorted by name, case-sensitive byte order).
struct rs_atype_name_t {
    const char* tn_name;
    int tn_sqltype;
};

extern const rs_atype_info_t rs_atype_types[RSSQLDT_COUNT];
extern const rs_atype_name_t rs_atype_names[21];

// The type table row of an SQL type code (assertion on a code outside -7..12).
const rs_atype_info_t* rs_atype_sqltypeinfo(int sqltype);

// Creation from a type name and an optional parameter text ("10", "16,2").
// NULL with 13032 (unknown name) or 13033 (bad parameter, length above
// 2147483647, scale outside 0..127) created into p_errh when it is given.
rs_atype_t* rs_atype_create(rs_sysi_t* cd, const char* typename_, const char* pars, bool nullallowed,
                            su_err_t** p_errh);
void rs_atype_free(rs_sysi_t* cd, rs_atype_t* atype);
rs_atype_t* rs_atype_copy(rs_sysi_t* cd, const rs_atype_t* atype);
// The NOT NULL type of an SQL literal text: a quoted literal is VARCHAR, a
// text with E or e is DOUBLE PRECISION, anything else must be a decimal
// number (DECIMAL(16,2)).  NULL with 13036 or 13037.
rs_atype_t* rs_atype_createconst(rs_sysi_t* cd, const char* sqlvalstr, su_err_t** p_errh);
// A type with exactly these fields (pseudo flag clear); the class is ignored.
rs_atype_t* rs_atype_new(rs_sysi_t* cd, int attrtype, int datatype, int sqltype, long len, long scale,
                         bool nullallowed);
// A NULL-allowed user type; a negative length or scale takes the default.
rs_atype_t* rs_atype_createbysqltype(rs_sysi_t* cd, int sqltype, long len, long scale);

rs_atype_t* rs_atype_createvarchar(rs_sysi_t* cd);
rs_atype_t* rs_atype_createlongvarchar(rs_sysi_t* cd);
rs_atype_t* rs_atype_createvarbinary(rs_sysi_t* cd);
rs_atype_t* rs_atype_createlongvarbinary(rs_sysi_t* cd);
rs_atype_t* rs_atype_createinteger(rs_sysi_t* cd);
rs_atype_t* rs_atype_createsmallint(rs_sysi_t* cd);
rs_atype_t* rs_atype_createtinyint(rs_sysi_t* cd);
rs_atype_t* rs_atype_createreal(rs_sysi_t* cd);
rs_atype_t* rs_atype_createdouble(rs_sysi_t* cd);
rs_atype_t* rs_atype_createdecimal(rs_sysi_t* cd);
rs_atype_t* rs_atype_createdate(rs_sysi_t* cd);
rs_atype_t* rs_atype_createtime(rs_sysi_t* cd);
rs_atype_t* rs_atype_createtimestamp(rs_sysi_t* cd);

// 1 when kind <= 9, class <= 5, code in -7..12 and not 0, and the table's
// class of the code is the class.
int rs_atype_isvalid(rs_sysi_t* cd, int attrtype, int datatype, int sqltype);

// Field access.  The inline bodies keep per-row paths free of calls.
inline int rs_atype_sqltype(rs_sysi_t*, const rs_atype_t* atype) { return atype->at_sqltype; }
inline ss_uint4_t rs_atype_length(rs_sysi_t*, const rs_atype_t* atype) { return atype->at_len; }
inline int rs_atype_scale(rs_sysi_t*, const rs_atype_t* atype) { return atype->at_scale; }
inline int rs_atype_attrkind(rs_sysi_t*, const rs_atype_t* atype) { return atype->at_attrtype; }
inline int rs_atype_isuserattr(rs_sysi_t*, const rs_atype_t* atype) {
    return atype->at_attrtype == RS_ATTRKIND_USER;
}
inline bool rs_atype_nullallowed(rs_sysi_t*, const rs_atype_t* atype) {
    return (atype->at_flags & RS_ATYPE_FLAG_NULLALLOWED) != 0;
}
inline bool rs_atype_pseudo(rs_sysi_t*, const rs_atype_t* atype) {
    return (atype->at_flags & RS_ATYPE_FLAG_PSEUDO) != 0;
}
void rs_atype_setnullallowed(rs_sysi_t* cd, rs_atype_t* atype, bool flag);
void rs_atype_setpseudo(rs_sysi_t* cd, rs_atype_t* atype, bool flag);

// The class of the type, and of an SQL type code.
int rs_atype_datatype(rs_sysi_t* cd, const rs_atype_t* atype);
int rs_atype_sqltypedatatype(rs_sysi_t* cd, int sqltype);
// 1 when the class is RS_DT_CHAR.
int rs_atype_ischar(rs_sysi_t* cd, const rs_atype_t* atype);
// 1 for the classes INTEGER, FLOAT, DOUBLE and DFLOAT.
int rs_atype_isnumeric(rs_sysi_t* cd, const rs_atype_t* atype);
// The native-copy flag of the type's SQL type.
int rs_atype_copynative(rs_sysi_t* cd, const rs_atype_t* atype);

// Constant name of the type's SQL type (rs_atype_name and rs_atype_typename
// are the same), and of a code.
const char* rs_atype_name(rs_sysi_t* cd, const rs_atype_t* atype);
const char* rs_atype_typename(rs_sysi_t* cd, const rs_atype_t* atype);
const char* rs_atype_sqltypename(rs_sysi_t* cd, int sqltype);
// New text (SsMemFree) "len,scale" when the scale is not 0, else "len".
char* rs_atype_paramtext(rs_sysi_t* cd, const rs_atype_t* atype);

// 1 when values of one type may be assigned to the other (symmetric).
int rs_atype_assigncompatible(rs_sysi_t* cd, const rs_atype_t* a1, const rs_atype_t* a2);

// SQL type code of a type name, 0 when unknown (case-sensitive).
int rs_atype_sqltypebyname(const char* typename_);
// Compare of a name with a name-table row (plain byte compare).
int rs_atype_namecmp(const void* name, const void* row);
// -1 for CHAR and DATE, 10 for INTEGER and DFLOAT, 2 for FLOAT and DOUBLE.
int rs_atype_radix(rs_sysi_t* cd, int datatype);
// The connection's DATE, TIME or TIMESTAMP mask for those types (may be
// NULL), NULL for every other type.
const char* rs_atype_defaultformat(rs_sysi_t* cd, const rs_atype_t* atype);
