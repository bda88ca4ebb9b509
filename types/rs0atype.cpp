// rs0atype: attribute types, the SQL type table and the name table, type
// creation from names and parameter texts, literal typing and assignment
// compatibility.  See rs0atype.h.
#include "types/rs0atype.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "services/ssscan.h"
#include "types/dt1dfl.h"

// The SQL type table, indexed by code + 7.
const rs_atype_info_t rs_atype_types[RSSQLDT_COUNT] = {
    {RSSQLDT_BIT, "BIT", RS_DT_CHAR, 0, 0, 1},
    {RSSQLDT_TINYINT, "TINYINT", RS_DT_INTEGER, 10, 0, 0},
    {RSSQLDT_BIGINT, "BIGINT", RS_DT_CHAR, 0, 0, 1},
    {RSSQLDT_LONGVARBINARY, "LONG VARBINARY", RS_DT_CHAR, RS_LENGTH_NULL, 0, 1},
    {RSSQLDT_VARBINARY, "VARBINARY", RS_DT_CHAR, 254, 0, 1},
    {RSSQLDT_BINARY, "BINARY", RS_DT_CHAR, 1, 0, 1},
    {RSSQLDT_LONGVARCHAR, "LONG VARCHAR", RS_DT_CHAR, RS_LENGTH_NULL, 0, 1},
    {RSSQLDT_NULL, "NULL", RS_DT_CHAR, 0, 0, 1},
    {RSSQLDT_CHAR, "CHAR", RS_DT_CHAR, 1, 0, 1},
    {RSSQLDT_NUMERIC, "NUMERIC", RS_DT_DFLOAT, 16, 2, 1},
    {RSSQLDT_DECIMAL, "DECIMAL", RS_DT_DFLOAT, 16, 2, 1},
    {RSSQLDT_INTEGER, "INTEGER", RS_DT_INTEGER, 10, 0, 0},
    {RSSQLDT_SMALLINT, "SMALLINT", RS_DT_INTEGER, 10, 0, 0},
    {RSSQLDT_FLOAT, "FLOAT", RS_DT_DOUBLE, 52, 0, 0},
    {RSSQLDT_REAL, "REAL", RS_DT_FLOAT, 23, 0, 0},
    {RSSQLDT_DOUBLE, "DOUBLE PRECISION", RS_DT_DOUBLE, 52, 0, 0},
    {RSSQLDT_DATE, "DATE", RS_DT_DATE, 19, 0, 1},
    {RSSQLDT_TIME, "TIME", RS_DT_DATE, 19, 0, 1},
    {RSSQLDT_TIMESTAMP, "TIMESTAMP", RS_DT_DATE, 19, 0, 1},
    {RSSQLDT_VARCHAR, "VARCHAR", RS_DT_CHAR, 254, 0, 1},
};

// The name table, sorted by plain byte compare for the binary search.
const rs_atype_name_t rs_atype_names[21] = {
    {"BINARY", RSSQLDT_BINARY},
    {"CHAR", RSSQLDT_CHAR},
    {"CHARACTER", RSSQLDT_CHAR},
    {"CHARACTER VARYING", RSSQLDT_VARCHAR},
    {"DATE", RSSQLDT_DATE},
    {"DEC", RSSQLDT_DECIMAL},
    {"DECIMAL", RSSQLDT_DECIMAL},
    {"DOUBLE PRECISION", RSSQLDT_DOUBLE},
    {"FLOAT", RSSQLDT_FLOAT},
    {"INT", RSSQLDT_INTEGER},
    {"INTEGER", RSSQLDT_INTEGER},
    {"LONG VARBINARY", RSSQLDT_LONGVARBINARY},
    {"LONG VARCHAR", RSSQLDT_LONGVARCHAR},
    {"NUMERIC", RSSQLDT_NUMERIC},
    {"REAL", RSSQLDT_REAL},
    {"SMALLINT", RSSQLDT_SMALLINT},
    {"TIME", RSSQLDT_TIME},
    {"TIMESTAMP", RSSQLDT_TIMESTAMP},
    {"TINYINT", RSSQLDT_TINYINT},
    {"VARBINARY", RSSQLDT_VARBINARY},
    {"VARCHAR", RSSQLDT_VARCHAR},
};

namespace {

// Counted from the table, so the bounds of the binary search follow its size. The array is
// declared with 21 rows; a new name needs that number raised too, and a declared size above the
// filled rows would leave null names for strcmp to read.
constexpr int NNAMES = static_cast<int>(sizeof(rs_atype_names) / sizeof(rs_atype_names[0]));

// Largest length and scale a type record can hold as a created type.
constexpr long long MAX_LENGTH = 2147483647LL;
// The scale lives in at_scale, a signed one-byte field, so 127 is the largest value that comes
// back unchanged.
constexpr long long MAX_SCALE = 127;

// The other creation routines, apart from rs_atype_copy, end here. The casts narrow without a
// range check, so the caller must pass a scale and codes that fit one byte. The record comes from
// SsMemAlloc and belongs to the caller, who releases it with rs_atype_free.
rs_atype_t* alloc_type(int attrtype, int sqltype, ss_uint4_t len, int scale, bool nullallowed) {
    rs_atype_t* atype = static_cast<rs_atype_t*>(SsMemAlloc(sizeof(rs_atype_t)));
    atype->at_len = len;
    atype->at_scale = static_cast<ss_int1_t>(scale);
    atype->at_sqltype = static_cast<ss_int1_t>(sqltype);
    atype->at_attrtype = static_cast<ss_uint1_t>(attrtype);
    atype->at_flags = nullallowed ? RS_ATYPE_FLAG_NULLALLOWED : 0;
    return atype;
}

// Takes length and scale from the row of the SQL type table and allows nulls: RSSQLDT_DECIMAL
// gives 16,2 and RSSQLDT_VARCHAR gives length 254.
rs_atype_t* create_default(int sqltype) {
    const rs_atype_info_t* info = rs_atype_sqltypeinfo(sqltype);
    return alloc_type(RS_ATTRKIND_USER, sqltype, info->st_deflen, info->st_defscale, true);
}

// Reads a decimal number at *pp: leading white space and one sign allowed,
// at least one digit.  The value saturates far above any valid length so
// that a huge number is still seen as out of range.  0 when no digit.
int read_number(const char** pp, long long* value) {
    const char* p = *pp;
    // The cast matters: isspace and isdigit are undefined for a negative char, which a byte above
    // 127 can be.
    while (std::isspace(static_cast<unsigned char>(*p))) {
        p++;
    }
    bool neg = false;
    if (*p == '+' || *p == '-') {
        neg = (*p == '-');
        p++;
    }
    if (!std::isdigit(static_cast<unsigned char>(*p))) {
        // *pp and *value are still untouched here, so a caller's default survives a failed read.
        return 0;
    }
    long long v = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        // A value below 100000000000 takes one more digit, so the result never passes
        // 999999999999. That is well above MAX_LENGTH and cannot overflow a long long; further
        // digits are skipped but still consumed.
        if (v < 100000000000LL) {
            v = v * 10 + (*p - '0');
        }
        p++;
    }
    *value = neg ? -v : v;
    *pp = p;
    return 1;
}

}  // namespace

// Codes start at RSSQLDT_MIN, which is -7, so BIT lands in row 0, NULL (code 0) in row 7 and
// VARCHAR (code 12) in row 19. A code outside the range stops at the assertion instead of reading
// past the table. The row is static and must not be freed.
const rs_atype_info_t* rs_atype_sqltypeinfo(int sqltype) {
    ss_rc_assert(sqltype >= RSSQLDT_MIN && sqltype <= RSSQLDT_MAX, sqltype);
    return &rs_atype_types[sqltype - RSSQLDT_MIN];
}

// Key first and table row second, the argument order of a bsearch comparator. The compare is
// case-sensitive, so "integer" does not match "INTEGER"; callers must pass upper-case names with
// single blanks, as the table spells them.
int rs_atype_namecmp(const void* name, const void* row) {
    return std::strcmp(static_cast<const char*>(name), static_cast<const rs_atype_name_t*>(row)->tn_name);
}

// Halves the range lo..hi until the name matches: "DEC" probes rows 10, 4, 7 and then finds itself
// at 5. This works only while rs_atype_names stays in strcmp order; a misplaced row could become
// unreachable.
int rs_atype_sqltypebyname(const char* typename_) {
    int lo = 0;
    int hi = NNAMES - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        int c = rs_atype_namecmp(typename_, &rs_atype_names[mid]);
        if (c == 0) {
            return rs_atype_names[mid].tn_sqltype;
        }
        if (c < 0) {
            hi = mid - 1;
        } else {
            lo = mid + 1;
        }
    }
    // 0 is also the code of RSSQLDT_NULL, but "NULL" has no row in the name table, so here it can
    // only mean an unknown name. BIT and BIGINT have no row there either and cannot be created by
    // name.
    return 0;
}

// Looks the name up, starts from the table's default length and scale, and lets the parameter text
// replace them. On failure it sets *p_errh and returns nullptr before anything has been allocated.
rs_atype_t* rs_atype_create(rs_sysi_t*, const char* typename_, const char* pars, bool nullallowed,
                            su_err_t** p_errh) {
    ss_assert(typename_ != nullptr);
    int sqltype = rs_atype_sqltypebyname(typename_);
    if (sqltype == 0) {
        rs_error_create(p_errh, E_ILLTYPE_S, typename_);
        return nullptr;
    }
    const rs_atype_info_t* info = rs_atype_sqltypeinfo(sqltype);
    // Held as long long until the range check below, so that an oversized number is refused there
    // rather than wrapped by a narrower type.
    long long len = info->st_deflen;
    long long scale = info->st_defscale;

    switch (sqltype) {
        case RSSQLDT_CHAR:
        case RSSQLDT_VARCHAR:
        case RSSQLDT_BINARY:
        case RSSQLDT_VARBINARY:
            if (pars != nullptr) {
                const char* p = pars;
                if (!read_number(&p, &len)) {
                    rs_error_create(p_errh, E_ILLTYPEPARAM_SS, pars, typename_);
                    return nullptr;
                }
                // An explicit 0 means the default: VARCHAR with "0" gets 254 and CHAR gets 1. A
                // negative length passes through here and is refused by the range check after the
                // switch.
                if (len == 0) {
                    len = info->st_deflen;
                }
            }
            break;
        case RSSQLDT_NUMERIC:
        case RSSQLDT_DECIMAL:
        case RSSQLDT_FLOAT:
        case RSSQLDT_REAL:
        case RSSQLDT_DOUBLE:
            if (pars != nullptr) {
                const char* p = pars;
                if (!read_number(&p, &len)) {
                    rs_error_create(p_errh, E_ILLTYPEPARAM_SS, pars, typename_);
                    return nullptr;
                }
                // read_number skips white space only in front of a number, so blanks before the
                // comma are passed here; "10 , 2" reads as length 10 and scale 2.
                while (std::isspace(static_cast<unsigned char>(*p))) {
                    p++;
                }
                if (*p == ',') {
                    p++;
                    if (!read_number(&p, &scale)) {
                        rs_error_create(p_errh, E_ILLTYPEPARAM_SS, pars, typename_);
                        return nullptr;
                    }
                } else {
                    // A length given alone sets the scale to 0, not to the table default: DECIMAL
                    // with "10" becomes 10,0, while DECIMAL without parameters becomes 16,2.
                    scale = 0;
                }
            }
            break;
        // The remaining types ignore the parameter text: INTEGER with "5" keeps its default length
        // 10.
        default:
            break;
    }
    // A length or scale the record cannot hold would come back as another
    // number; refuse it like a bad parameter text.
    if (len < 0 || len > MAX_LENGTH || scale < 0 || scale > MAX_SCALE) {
        rs_error_create(p_errh, E_ILLTYPEPARAM_SS, pars != nullptr ? pars : "", typename_);
        return nullptr;
    }
    return alloc_type(RS_ATTRKIND_USER, sqltype, static_cast<ss_uint4_t>(len), static_cast<int>(scale),
                      nullallowed);
}

void rs_atype_free(rs_sysi_t*, rs_atype_t* atype) {
    SsMemFree(atype);
}

// The copy is a separate allocation, so changing its flags leaves the source alone, and each of
// the two needs its own rs_atype_free.
rs_atype_t* rs_atype_copy(rs_sysi_t*, const rs_atype_t* atype) {
    rs_atype_t* copy = static_cast<rs_atype_t*>(SsMemAlloc(sizeof(rs_atype_t)));
    *copy = *atype;
    return copy;
}

// Picks the type from the literal's spelling: a leading quote gives VARCHAR, an exponent letter
// gives DOUBLE PRECISION, anything else must parse as a decimal. A plain integer such as 42
// therefore types as DECIMAL. The resulting types do not allow nulls.
rs_atype_t* rs_atype_createconst(rs_sysi_t*, const char* sqlvalstr, su_err_t** p_errh) {
    ss_assert(sqlvalstr != nullptr);
    // The quote test has to come first, because a string such as 'HELLO' contains an E and would
    // otherwise be scanned as a double.
    if (sqlvalstr[0] == '\'') {
        // Counts the characters between the quotes. For 'it''s' the doubled quote adds one, the
        // last quote ends the loop, and the count is 4.
        long long count = 0;
        const char* p = sqlvalstr + 1;
        while (*p != '\0') {
            if (*p == '\'') {
                // A doubled quote is one character, unless it ends the text:
                // then the first quote closes the literal.
                if (p[1] == '\'' && p[2] != '\0') {
                    count++;
                    p += 2;
                    continue;
                }
                break;
            }
            count++;
            p++;
        }
        // 254 is the minimum, so short and empty literals get the same length as a default
        // VARCHAR; a literal of 300 characters gets 300.
        long long len = count > 254 ? count : 254;
        if (len > MAX_LENGTH) {
            len = MAX_LENGTH;
        }
        return alloc_type(RS_ATTRKIND_USER, RSSQLDT_VARCHAR, static_cast<ss_uint4_t>(len), 0, false);
    }
    if (std::strchr(sqlvalstr, 'E') != nullptr || std::strchr(sqlvalstr, 'e') != nullptr) {
        double d;
        char* end;
        if (!SsStrScanDouble(sqlvalstr, &d, &end)) {
            rs_error_create(p_errh, E_ILLDBLCONST_S, sqlvalstr);
            return nullptr;
        }
        return alloc_type(RS_ATTRKIND_USER, RSSQLDT_DOUBLE, 52, 0, false);
    }
    // The parsed value is used only to check the literal. An integer part too large for the 7-byte
    // mantissa is refused, and the type is 16,2 whatever digits were written.
    dt_dfl_t dfl{};
    if (!dt_dfl_setasciiz(&dfl, sqlvalstr)) {
        rs_error_create(p_errh, E_ILLDECCONST_S, sqlvalstr);
        return nullptr;
    }
    return alloc_type(RS_ATTRKIND_USER, RSSQLDT_DECIMAL, 16, 2, false);
}

// Stores the arguments as given, without defaults. The unnamed int is ignored, since the data type
// is looked up from sqltype when needed; sqltype must therefore be a code of the type table.
rs_atype_t* rs_atype_new(rs_sysi_t*, int attrtype, int, int sqltype, long len, long scale, bool nullallowed) {
    return alloc_type(attrtype, sqltype, static_cast<ss_uint4_t>(len), static_cast<int>(scale), nullallowed);
}

// A negative length or scale asks for the table default, each on its own: RSSQLDT_DECIMAL with 10
// and -1 gives 10,2. A 0 is kept as 0, unlike the length 0 of a CHAR parameter text in
// rs_atype_create.
rs_atype_t* rs_atype_createbysqltype(rs_sysi_t*, int sqltype, long len, long scale) {
    const rs_atype_info_t* info = rs_atype_sqltypeinfo(sqltype);
    if (len < 0) {
        len = static_cast<long>(info->st_deflen);
    }
    if (scale < 0) {
        scale = info->st_defscale;
    }
    return alloc_type(RS_ATTRKIND_USER, sqltype, static_cast<ss_uint4_t>(len), static_cast<int>(scale), true);
}

rs_atype_t* rs_atype_createvarchar(rs_sysi_t*) { return create_default(RSSQLDT_VARCHAR); }
rs_atype_t* rs_atype_createlongvarchar(rs_sysi_t*) { return create_default(RSSQLDT_LONGVARCHAR); }
rs_atype_t* rs_atype_createvarbinary(rs_sysi_t*) { return create_default(RSSQLDT_VARBINARY); }
rs_atype_t* rs_atype_createlongvarbinary(rs_sysi_t*) { return create_default(RSSQLDT_LONGVARBINARY); }
rs_atype_t* rs_atype_createinteger(rs_sysi_t*) { return create_default(RSSQLDT_INTEGER); }
rs_atype_t* rs_atype_createsmallint(rs_sysi_t*) { return create_default(RSSQLDT_SMALLINT); }
rs_atype_t* rs_atype_createtinyint(rs_sysi_t*) { return create_default(RSSQLDT_TINYINT); }
rs_atype_t* rs_atype_createreal(rs_sysi_t*) { return create_default(RSSQLDT_REAL); }
rs_atype_t* rs_atype_createdouble(rs_sysi_t*) { return create_default(RSSQLDT_DOUBLE); }
rs_atype_t* rs_atype_createdecimal(rs_sysi_t*) { return create_default(RSSQLDT_DECIMAL); }
rs_atype_t* rs_atype_createdate(rs_sysi_t*) { return create_default(RSSQLDT_DATE); }
rs_atype_t* rs_atype_createtime(rs_sysi_t*) { return create_default(RSSQLDT_TIME); }
rs_atype_t* rs_atype_createtimestamp(rs_sysi_t*) { return create_default(RSSQLDT_TIMESTAMP); }

// Tests the ranges before indexing the table directly, so a bad code returns 0 instead of hitting
// the assertion in rs_atype_sqltypeinfo. RSSQLDT_NULL is refused although it has a row. The data
// type must match the row: TINYINT goes with RS_DT_INTEGER, BIGINT with RS_DT_CHAR.
int rs_atype_isvalid(rs_sysi_t*, int attrtype, int datatype, int sqltype) {
    if (attrtype < 0 || attrtype > RS_ATTRKIND_UNSET || datatype < 0 || datatype > RS_DT_DFLOAT) {
        return 0;
    }
    if (sqltype < RSSQLDT_MIN || sqltype > RSSQLDT_MAX || sqltype == RSSQLDT_NULL) {
        return 0;
    }
    return rs_atype_types[sqltype - RSSQLDT_MIN].st_datatype == datatype ? 1 : 0;
}

void rs_atype_setnullallowed(rs_sysi_t*, rs_atype_t* atype, bool flag) {
    if (flag) {
        atype->at_flags |= RS_ATYPE_FLAG_NULLALLOWED;
    } else {
        // Clears this one bit and keeps the others. The complement is computed as an int, and the
        // cast brings it back to the width of at_flags.
        atype->at_flags &= static_cast<ss_uint1_t>(~RS_ATYPE_FLAG_NULLALLOWED);
    }
}

void rs_atype_setpseudo(rs_sysi_t*, rs_atype_t* atype, bool flag) {
    if (flag) {
        atype->at_flags |= RS_ATYPE_FLAG_PSEUDO;
    } else {
        atype->at_flags &= static_cast<ss_uint1_t>(~RS_ATYPE_FLAG_PSEUDO);
    }
}

// The record holds no data type of its own; deriving it from at_sqltype means the two cannot
// disagree.
int rs_atype_datatype(rs_sysi_t*, const rs_atype_t* atype) {
    return rs_atype_sqltypeinfo(atype->at_sqltype)->st_datatype;
}

int rs_atype_sqltypedatatype(rs_sysi_t*, int sqltype) {
    return rs_atype_sqltypeinfo(sqltype)->st_datatype;
}

// Goes by the storage type, so the binary types, BIT and BIGINT count as character types too.
int rs_atype_ischar(rs_sysi_t* cd, const rs_atype_t* atype) {
    return rs_atype_datatype(cd, atype) == RS_DT_CHAR ? 1 : 0;
}

// Follows the data type in the table, so BIGINT, stored as RS_DT_CHAR, is not numeric here.
int rs_atype_isnumeric(rs_sysi_t* cd, const rs_atype_t* atype) {
    switch (rs_atype_datatype(cd, atype)) {
        case RS_DT_INTEGER:
        case RS_DT_FLOAT:
        case RS_DT_DOUBLE:
        case RS_DT_DFLOAT:
            return 1;
        default:
            return 0;
    }
}

int rs_atype_copynative(rs_sysi_t*, const rs_atype_t* atype) {
    return rs_atype_sqltypeinfo(atype->at_sqltype)->st_copynative;
}

// Gives the name in the type table, not the one used at creation: a type created as "INT" reports
// "INTEGER". The text is static and must not be freed.
const char* rs_atype_name(rs_sysi_t*, const rs_atype_t* atype) {
    return rs_atype_sqltypeinfo(atype->at_sqltype)->st_name;
}

const char* rs_atype_typename(rs_sysi_t* cd, const rs_atype_t* atype) {
    return rs_atype_name(cd, atype);
}

const char* rs_atype_sqltypename(rs_sysi_t*, int sqltype) {
    return rs_atype_sqltypeinfo(sqltype)->st_name;
}

// Gives "16,2" for length 16 and scale 2, and "10" when the scale is 0; rs_atype_create reads a
// lone length for DECIMAL back as scale 0. The text is a new allocation that the caller owns.
char* rs_atype_paramtext(rs_sysi_t*, const rs_atype_t* atype) {
    // Two 64-bit numbers of at most 20 digits, the comma and the NUL need 42 bytes.
    char buf[48];
    if (atype->at_scale != 0) {
        std::snprintf(buf, sizeof(buf), "%lu,%lu", static_cast<unsigned long>(atype->at_len),
                      static_cast<unsigned long>(static_cast<long>(atype->at_scale)));
    } else {
        std::snprintf(buf, sizeof(buf), "%lu", static_cast<unsigned long>(atype->at_len));
    }
    return SsMemStrdup(buf);
}

// The answer is the same with a1 and a2 swapped. Equal data types, two numeric types, or a
// character and a date type are compatible; a character type with a numeric one is not, which
// makes BIGINT and INTEGER incompatible.
int rs_atype_assigncompatible(rs_sysi_t* cd, const rs_atype_t* a1, const rs_atype_t* a2) {
    int dt1 = rs_atype_datatype(cd, a1);
    int dt2 = rs_atype_datatype(cd, a2);
    if (dt1 == dt2) {
        // DATE, TIME and TIMESTAMP share one data type, so only the SQL types tell them apart.
        // DATE and TIME exclude each other, while TIMESTAMP goes with either.
        if (dt1 == RS_DT_DATE) {
            int s1 = a1->at_sqltype;
            int s2 = a2->at_sqltype;
            if ((s1 == RSSQLDT_DATE && s2 == RSSQLDT_TIME) || (s1 == RSSQLDT_TIME && s2 == RSSQLDT_DATE)) {
                return 0;
            }
        }
        return 1;
    }
    bool num1 = rs_atype_isnumeric(cd, a1) != 0;
    bool num2 = rs_atype_isnumeric(cd, a2) != 0;
    if (num1 && num2) {
        return 1;
    }
    if ((dt1 == RS_DT_CHAR && dt2 == RS_DT_DATE) || (dt1 == RS_DT_DATE && dt2 == RS_DT_CHAR)) {
        return 1;
    }
    return 0;
}

// Takes a data type, not an SQL type code. The result is the base in which the length counts
// digits: 10 for INTEGER's 10, 2 for DOUBLE PRECISION's 52, and -1 where no base applies.
int rs_atype_radix(rs_sysi_t*, int datatype) {
    switch (datatype) {
        case RS_DT_CHAR:
        case RS_DT_DATE:
            return -1;
        case RS_DT_INTEGER:
        case RS_DT_DFLOAT:
            return 10;
        case RS_DT_FLOAT:
        case RS_DT_DOUBLE:
            return 2;
        default:
            // No return follows, so ss_rc_error must not come back.
            ss_rc_error(datatype);
    }
}

// The format comes from cd, so the same type can give different texts for different cd. Types
// other than these three give nullptr, which callers must expect.
const char* rs_atype_defaultformat(rs_sysi_t* cd, const rs_atype_t* atype) {
    switch (atype->at_sqltype) {
        case RSSQLDT_DATE:
            return rs_sysi_dateformat(cd);
        case RSSQLDT_TIME:
            return rs_sysi_timeformat(cd);
        case RSSQLDT_TIMESTAMP:
            return rs_sysi_timestampformat(cd);
        default:
            return nullptr;
    }
}
