// dbe4srli: the built-in system relations (see dbe4srli.h).  The source
// tables below are written per relation and per key, as the dictionary
// shows them; the first use of the process turns them into the four row
// tables (attribute ids and key-part column references resolved, creation
// times set) and every open builds the relation handles from those rows.
#include "engine/dbe4srli.h"

#include <cstring>

#include "services/ssdebug.h"
#include "types/rs0atype.h"
#include "types/rs0key.h"
#include "types/rs0rbuf.h"
#include "types/rs0relh.h"
#include "types/rs0ttype.h"
#include "types/uti0vai.h"

namespace {

// ---- source tables ----------------------------------------------------------

// A column type as the dictionary describes it.
struct srli_type {
    const char* name;
    int sqltype;
    long charlen;
    long precision;
    long radix;
    long scale;
};

// Short alias for the table entries below. The prepared rows carry it through unchanged, so
// readers of the rows compare against DBE_SRLI_NONE.
constexpr long NONE = DBE_SRLI_NONE;
// The initializers follow the field order of srli_type: name, SQL type, character length,
// precision, radix, scale. Character and binary types give a character length and no precision;
// the others give a precision and no character length. srli_ttype relies on this split when it
// picks the one length it passes on.
constexpr srli_type T_INTEGER = {"INTEGER", RSSQLDT_INTEGER, NONE, 10, 10, 0};
constexpr srli_type T_SMALLINT = {"SMALLINT", RSSQLDT_SMALLINT, NONE, 10, 10, 0};
constexpr srli_type T_VARCHAR = {"VARCHAR", RSSQLDT_VARCHAR, 254, NONE, NONE, NONE};
constexpr srli_type T_CHAR3 = {"CHAR", RSSQLDT_CHAR, 3, NONE, NONE, NONE};
// 2147483647 is 2^31 - 1, the largest value that fits a long even where long has only 32 bits.
constexpr srli_type T_LONGVARCHAR = {"LONG VARCHAR", RSSQLDT_LONGVARCHAR, 2147483647L, NONE, NONE,
                                     NONE};
constexpr srli_type T_TIMESTAMP = {"TIMESTAMP", RSSQLDT_TIMESTAMP, NONE, 19, NONE, NONE};
constexpr srli_type T_VARBINARY = {"VARBINARY", RSSQLDT_VARBINARY, 254, NONE, NONE, NONE};

// A column's number is not stored: it is the entry's index in its c_ array, and the attribute id
// follows from it. Reordering entries, or inserting one before the end, therefore renumbers later
// columns and changes their attribute ids.
struct srli_col {
    const char* name;
    const srli_type* type;
    bool notnull;
    int kind;  // rs_attrtype_t
};

constexpr bool NN = true;   // NOT NULL
constexpr bool NUL = false; // NULL allowed
constexpr int USR = RS_ATTRKIND_USER;
// Used just for the tuple id columns that close c_relauth and c_attauth. The kind travels from
// here through the column row into the key-part row, and reaches both the tuple type and the key.
constexpr int TID = RS_ATTRKIND_TUPLEID;

// TABLE_SCHEMA, for example, is entry 3 of relation 100, so its attribute id becomes 100 + 3 + 1 =
// 104.
constexpr srli_col c_tables[] = {
    {"ID", &T_INTEGER, NN, USR},          {"TABLE_NAME", &T_VARCHAR, NN, USR},
    {"TABLE_TYPE", &T_VARCHAR, NN, USR},  {"TABLE_SCHEMA", &T_VARCHAR, NN, USR},
    {"TABLE_CATALOG", &T_VARCHAR, NUL, USR}, {"CREATIME", &T_TIMESTAMP, NN, USR},
    {"CHECKSTRING", &T_LONGVARCHAR, NUL, USR}, {"REMARKS", &T_LONGVARCHAR, NUL, USR},
};
// With 17 columns this is the widest relation, and it has more columns than dbe_srli_colrow_t has
// fields: DATA_TYPE_NUMBER, NULLABLE_ODBC, FORMAT, DEFAULT_VAL and REMARKS have no counterpart in
// the prepared row.
constexpr srli_col c_columns[] = {
    {"ID", &T_INTEGER, NN, USR},
    {"REL_ID", &T_INTEGER, NN, USR},
    {"COLUMN_NAME", &T_VARCHAR, NN, USR},
    {"COLUMN_NUMBER", &T_INTEGER, NN, USR},
    {"DATA_TYPE", &T_VARCHAR, NN, USR},
    {"SQL_DATA_TYPE_NUM", &T_SMALLINT, NN, USR},
    {"DATA_TYPE_NUMBER", &T_INTEGER, NN, USR},
    {"CHAR_MAX_LENGTH", &T_INTEGER, NUL, USR},
    {"NUMERIC_PRECISION", &T_INTEGER, NUL, USR},
    {"NUMERIC_PREC_RADIX", &T_SMALLINT, NUL, USR},
    {"NUMERIC_SCALE", &T_SMALLINT, NUL, USR},
    {"NULLABLE", &T_CHAR3, NN, USR},
    {"NULLABLE_ODBC", &T_SMALLINT, NN, USR},
    {"FORMAT", &T_VARCHAR, NUL, USR},
    {"DEFAULT_VAL", &T_VARBINARY, NUL, USR},
    {"ATTR_TYPE", &T_INTEGER, NUL, USR},
    {"REMARKS", &T_LONGVARCHAR, NUL, USR},
};
constexpr srli_col c_users[] = {
    {"ID", &T_INTEGER, NN, USR},   {"NAME", &T_VARCHAR, NN, USR},
    {"TYPE", &T_VARCHAR, NN, USR}, {"PRIV", &T_INTEGER, NN, USR},
    {"PASSW", &T_VARBINARY, NUL, USR}, {"PRIORITY", &T_INTEGER, NUL, USR},
};
constexpr srli_col c_urole[] = {
    {"U_ID", &T_INTEGER, NN, USR},
    {"R_ID", &T_INTEGER, NN, USR},
};
// The tuple id is listed as an ordinary entry, number 6, so it gets its own column row with
// attribute id 507. The tuple version differs: it has no entry here and is added by srli_ttype.
constexpr srli_col c_relauth[] = {
    {"REL_ID", &T_INTEGER, NN, USR},      {"UR_ID", &T_INTEGER, NN, USR},
    {"PRIV", &T_INTEGER, NN, USR},        {"GRANT_ID", &T_INTEGER, NUL, USR},
    {"GRANT_TIM", &T_TIMESTAMP, NUL, USR}, {"GRANT_OPT", &T_CHAR3, NN, USR},
    {RS_ANAME_TUPLE_ID, &T_VARBINARY, NN, TID},
};
constexpr srli_col c_attauth[] = {
    {"REL_ID", &T_INTEGER, NN, USR},   {"UR_ID", &T_INTEGER, NN, USR},
    {"ATTR_ID", &T_INTEGER, NN, USR},  {"PRIV", &T_INTEGER, NN, USR},
    {"GRANT_ID", &T_INTEGER, NUL, USR}, {"GRANT_TIM", &T_TIMESTAMP, NUL, USR},
    {RS_ANAME_TUPLE_ID, &T_VARBINARY, NN, TID},
};
constexpr srli_col c_views[] = {
    {"V_ID", &T_INTEGER, NN, USR},
    {"TEXT", &T_LONGVARCHAR, NN, USR},
    {"CHECKSTRING", &T_LONGVARCHAR, NUL, USR},
    {"REMARKS", &T_LONGVARCHAR, NUL, USR},
};
constexpr srli_col c_keyparts[] = {
    {"ID", &T_INTEGER, NN, USR},      {"REL_ID", &T_INTEGER, NN, USR},
    {"KEYP_NO", &T_INTEGER, NN, USR}, {"ATTR_ID", &T_INTEGER, NUL, USR},
    {"ATTR_NO", &T_INTEGER, NUL, USR}, {"ATTR_TYPE", &T_INTEGER, NUL, USR},
    {"CONST_VALUE", &T_VARBINARY, NUL, USR}, {"ASCENDING", &T_CHAR3, NN, USR},
};
constexpr srli_col c_keys[] = {
    {"ID", &T_INTEGER, NN, USR},
    {"REL_ID", &T_INTEGER, NN, USR},
    {"KEY_NAME", &T_VARCHAR, NN, USR},
    {"KEY_UNIQUE", &T_CHAR3, NN, USR},
    {"KEY_NONUNIQUE_ODBC", &T_SMALLINT, NN, USR},
    {"KEY_CLUSTERING", &T_CHAR3, NN, USR},
    {"KEY_PRIMARY", &T_CHAR3, NN, USR},
    {"KEY_PREJOINED", &T_CHAR3, NN, USR},
    {"KEY_SCHEMA", &T_VARCHAR, NN, USR},
    {"KEY_NREF", &T_INTEGER, NN, USR},
};
constexpr srli_col c_cardinal[] = {
    {"REL_ID", &T_INTEGER, NN, USR},
    {"CARDIN", &T_INTEGER, NN, USR},
    {"SIZE", &T_INTEGER, NN, USR},
    {"LAST_UPD", &T_TIMESTAMP, NUL, USR},
};
constexpr srli_col c_info[] = {
    {"PROPERTY", &T_VARCHAR, NN, USR},
    {"VALUE_STR", &T_VARCHAR, NUL, USR},
    {"VALUE_INT", &T_INTEGER, NUL, USR},
};
constexpr srli_col c_synonym[] = {
    {"TARGET_ID", &T_INTEGER, NN, USR},
    {"SYNON", &T_INTEGER, NN, USR},
};

// Attribute ids start at id + 1 and key ids at id + 91, so the spacing of ids by at least 100
// keeps the numbers of different relations apart. SYS_COLUMNS uses 201 to 217 for its columns, 218
// for the tuple version and 291 for its key.
struct srli_rel {
    long id;
    const char* name;
    const char* remarks;
    const srli_col* cols;
    int ncols;
};

// Deduces the length from the array type, so the count cannot drift from the array. A plain
// pointer does not match the parameter and fails to compile.
template <size_t N>
constexpr int count_of(const srli_col (&)[N]) {
    return static_cast<int>(N);
}
// Expands to two initializers, filling the cols and ncols fields of srli_rel together.
#define SRLI_COLS(a) a, count_of(a)

// In id order.
constexpr srli_rel s_rels[] = {
    {100, "SYS_TABLES", "System table describing tables", SRLI_COLS(c_tables)},
    {200, "SYS_COLUMNS", "System table describing columns", SRLI_COLS(c_columns)},
    {300, "SYS_USERS", "System table describing users", SRLI_COLS(c_users)},
    {400, "SYS_UROLE", "System table describing users' group memberships", SRLI_COLS(c_urole)},
    {500, "SYS_RELAUTH", "System table describing users' relationwise privileges",
     SRLI_COLS(c_relauth)},
    {600, "SYS_ATTAUTH", "System table describing users' attributewise privileges",
     SRLI_COLS(c_attauth)},
    {700, "SYS_VIEWS", "System table describing views", SRLI_COLS(c_views)},
    {800, "SYS_KEYPARTS", "System table describing key parts", SRLI_COLS(c_keyparts)},
    {900, "SYS_KEYS", "System table describing key names", SRLI_COLS(c_keys)},
    {1000, "SYS_CARDINAL", "System table describing relation cardinality", SRLI_COLS(c_cardinal)},
    {1100, "SYS_INFO", "System table describing system information", SRLI_COLS(c_info)},
    {1300, "SYS_SYNONYM", "System table describing table synonyms (future extension)",
     SRLI_COLS(c_synonym)},
};
#undef SRLI_COLS

// Set by the widest key: SYS_KEY_COLUMNS_ID names all 17 columns of SYS_COLUMNS. A longer key
// needs a larger value here, or its initializer does not compile.
constexpr int SRLI_MAXKEYPARTS = 17;

// A key; its parts after the key-id constant are named by column.
struct srli_key {
    long id;
    const char* name;
    // Must be the id of an entry in s_rels; srli_build looks the relation up to resolve the part
    // names and asserts that it was found.
    long relid;
    bool unique;
    // In s_keys the first key of each relation is unique, clustering and primary, and it names
    // every column of that relation. To keep this, a column added to a c_ array has to be added to
    // that key too; the build does not check it.
    bool clustering;
    bool primary;
    // Counts the key-id constant, which is absent from parts. SYS_KEY_TABLES_NAME has 3: the
    // constant plus two of its three named columns.
    int nref;
    // The extra slot guarantees a terminator even for a key with 17 names. Slots without an
    // initializer are null, so loops over the parts stop at the first of them.
    const char* parts[SRLI_MAXKEYPARTS + 1];  // NULL-terminated
};

constexpr bool Y = true;
constexpr bool N_ = false;

// In key id order.
constexpr srli_key s_keys[] = {
    {191, "SYS_KEY_TABLES_ID", 100, Y, Y, Y, 2,
     {"ID", "TABLE_NAME", "TABLE_TYPE", "TABLE_SCHEMA", "TABLE_CATALOG", "CREATIME", "CHECKSTRING",
      "REMARKS"}},
    {192, "SYS_KEY_TABLES_NAME", 100, Y, N_, N_, 3, {"TABLE_NAME", "TABLE_SCHEMA", "ID"}},
    {291, "SYS_KEY_COLUMNS_ID", 200, Y, Y, Y, 3,
     {"REL_ID", "COLUMN_NUMBER", "ID", "COLUMN_NAME", "DATA_TYPE", "SQL_DATA_TYPE_NUM",
      "DATA_TYPE_NUMBER", "CHAR_MAX_LENGTH", "NUMERIC_PRECISION", "NUMERIC_PREC_RADIX",
      "NUMERIC_SCALE", "NULLABLE", "NULLABLE_ODBC", "FORMAT", "DEFAULT_VAL", "ATTR_TYPE",
      "REMARKS"}},
    {391, "SYS_KEY_USERS_ID", 300, Y, Y, Y, 2, {"ID", "NAME", "TYPE", "PRIV", "PASSW", "PRIORITY"}},
    {392, "SYS_KEY_USERS_NAME", 300, Y, N_, N_, 2, {"NAME", "ID"}},
    {491, "SYS_KEY_UROLE_U_ID", 400, Y, Y, Y, 3, {"U_ID", "R_ID"}},
    {492, "SYS_KEY_UROLE_R_ID", 400, Y, N_, N_, 3, {"R_ID", "U_ID"}},
    {591, "SYS_KEY_RELAUTH", 500, Y, Y, Y, 7,
     {"REL_ID", "UR_ID", "PRIV", "GRANT_ID", "GRANT_TIM", "GRANT_OPT", RS_ANAME_TUPLE_ID}},
    {691, "SYS_KEY_ATTAUTH", 600, Y, Y, Y, 6,
     {"REL_ID", "UR_ID", "ATTR_ID", "PRIV", "GRANT_ID", "GRANT_TIM", RS_ANAME_TUPLE_ID}},
    {791, "SYS_KEY_VIEWS_V_ID", 700, Y, Y, Y, 2, {"V_ID", "TEXT", "CHECKSTRING", "REMARKS"}},
    {891, "SYS_KEY_KEYPARTS_ID", 800, Y, Y, Y, 3,
     {"ID", "KEYP_NO", "REL_ID", "ATTR_ID", "ATTR_NO", "ATTR_TYPE", "CONST_VALUE", "ASCENDING"}},
    {892, "SYS_KEY_KEYPARTS_REL", 800, Y, N_, N_, 4, {"REL_ID", "ID", "KEYP_NO"}},
    {991, "SYS_KEY_KEYS_REL", 900, Y, Y, Y, 3,
     {"REL_ID", "ID", "KEY_NAME", "KEY_UNIQUE", "KEY_NONUNIQUE_ODBC", "KEY_CLUSTERING",
      "KEY_PRIMARY", "KEY_PREJOINED", "KEY_SCHEMA", "KEY_NREF"}},
    {992, "SYS_KEY_KEYS_NAME", 900, Y, N_, N_, 2, {"KEY_NAME", "REL_ID", "ID"}},
    {1091, "SYS_KEY_CARDINAL_REL", 1000, Y, Y, Y, 2, {"REL_ID", "CARDIN", "SIZE", "LAST_UPD"}},
    {1191, "SYS_KEY_INFO_PROPERTY", 1100, Y, Y, Y, 2, {"PROPERTY", "VALUE_STR", "VALUE_INT"}},
    {1391, "SYS_KEY_SYNONYM_SYNON", 1300, Y, Y, Y, 2, {"SYNON", "TARGET_ID"}},
    {1392, "SYS_KEY_SYNONYM_TARGET", 1300, Y, N_, N_, 3, {"TARGET_ID", "SYNON"}},
};

constexpr int NRELS = static_cast<int>(sizeof(s_rels) / sizeof(s_rels[0]));
constexpr int NKEYS = static_cast<int>(sizeof(s_keys) / sizeof(s_keys[0]));

// Evaluated at compile time because the result sizes an array in srli_rows_t. The twelve relations
// add up to 78 columns; the tuple versions are not counted.
constexpr int count_cols() {
    int n = 0;
    for (const srli_rel& r : s_rels) {
        n += r.ncols;
    }
    return n;
}
// Counts the named parts alone, 93 over the 18 keys. The key-id constant and the tuple version of
// each key have no row, and srli_key adds them itself.
constexpr int count_keyparts() {
    int n = 0;
    for (const srli_key& k : s_keys) {
        for (int i = 0; k.parts[i] != nullptr; i++) {
            n++;
        }
    }
    return n;
}
constexpr int NCOLS = count_cols();
constexpr int NKEYPARTS = count_keyparts();

// ---- the prepared row tables -------------------------------------------------

struct srli_rows_t {
    // The arrays have exactly the size of the source tables, and their pointers lead to constant
    // strings, never back into the struct, so srli_build can return it by value.
    dbe_srli_relrow_t rel[NRELS];
    dbe_srli_colrow_t col[NCOLS];
    dbe_srli_keyrow_t key[NKEYS];
    dbe_srli_keypartrow_t keypart[NKEYPARTS];
};

// Returns string literals, so the rows can keep the pointer for the life of the process. isyes
// turns the text back into a bool.
const char* yesno(bool b) { return b ? "YES" : "NO"; }

// Yes/no fields are read by their first letter.
bool isyes(const char* s) { return s[0] == 'Y' || s[0] == 'y'; }

// The column row of (relation id, column number), by binary search over the
// rows sorted on that pair.
const dbe_srli_colrow_t* find_col(const dbe_srli_colrow_t* cols, long relid, long colno) {
    // The rows come in as a parameter because srli_build calls this while the static in srli_rows
    // is still being initialized; going through srli_rows here would re-enter that initialization.
    // All column rows must already be filled.
    int lo = 0;
    int hi = NCOLS;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        const dbe_srli_colrow_t& c = cols[mid];
        // Keeps everything before lo smaller than the wanted pair and everything from hi on not
        // smaller. For (200, 0) the range of 78 rows narrows to lo = hi = 8, the first row after
        // the eight of SYS_TABLES.
        if (c.cr_relid < relid || (c.cr_relid == relid && c.cr_colno < colno)) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    // The loop ends at the first row not smaller than the pair, which may be another column or one
    // past the end, so both the bound and the match need checking.
    if (lo < NCOLS && cols[lo].cr_relid == relid && cols[lo].cr_colno == colno) {
        return &cols[lo];
    }
    return nullptr;
}

const srli_rel* find_relsrc(long relid) {
    for (const srli_rel& r : s_rels) {
        if (r.id == relid) {
            return &r;
        }
    }
    return nullptr;
}

long colno_byname(const srli_rel* rel, const char* name) {
    // The comparison is exact, including case. The index found is the column number; -1 means that
    // the relation has no such column, which srli_build turns into an assertion on a misspelled
    // key part.
    for (int i = 0; i < rel->ncols; i++) {
        if (std::strcmp(rel->cols[i].name, name) == 0) {
            return i;
        }
    }
    return -1;
}

// The row tables from the source tables, sorted as the builder reads them
// (relations by id, columns by relation and number, keys by id, key parts
// by key and number), with attribute ids, the key parts' attribute
// references and the creation time filled.
srli_rows_t srli_build() {
    srli_rows_t rows;
    dbe_srli_relrow_t* relrows = rows.rel;
    dbe_srli_colrow_t* colrows = rows.col;
    dbe_srli_keyrow_t* keyrows = rows.key;
    dbe_srli_keypartrow_t* keypartrows = rows.keypart;
    // Read once, so all the relation rows carry the same creation time.
    SsTimeT now = SsTime(nullptr);
    int nc = 0;
    for (int i = 0; i < NRELS; i++) {
        const srli_rel& r = s_rels[i];
        // Strictly ascending ids rule out duplicates too. The order matters later: find_col
        // searches the column rows by it, and dbe_srli_initsysrels walks relation and column rows
        // in step.
        ss_assert(i == 0 || s_rels[i - 1].id < r.id);
        relrows[i] = {r.id, r.name, "BASE TABLE", RS_RELH_SYSSCHEMA, nullptr, now, nullptr,
                      r.remarks};
        for (int c = 0; c < r.ncols; c++) {
            // The source flag says NOT NULL while the row says nullable, hence the negation below:
            // a NN column gets "NO".
            const srli_col& col = r.cols[c];
            const srli_type* t = col.type;
            colrows[nc++] = {r.id + c + 1,     r.id,       col.name,   c,
                             t->name,          t->sqltype, t->charlen, t->precision,
                             t->radix,         t->scale,   yesno(!col.notnull),
                             col.kind};
        }
    }
    ss_assert(nc == NCOLS);
    int np = 0;
    for (int i = 0; i < NKEYS; i++) {
        const srli_key& k = s_keys[i];
        ss_assert(i == 0 || s_keys[i - 1].id < k.id);
        const srli_rel* rel = find_relsrc(k.relid);
        // Allows two keys at most per relation, with the ids dbe_srli_initsysrels will probe for.
        // A third key needs this check widened.
        ss_assert(rel != nullptr && (k.id == k.relid + 91 || k.id == k.relid + 92));
        keyrows[i] = {k.id,           k.relid,         k.name,     yesno(k.unique),
                      yesno(k.clustering), yesno(k.primary), yesno(false),
                      RS_RELH_SYSSCHEMA, k.nref};
        for (int p = 0; k.parts[p] != nullptr; p++) {
            long colno = colno_byname(rel, k.parts[p]);
            ss_assert(colno >= 0);
            const dbe_srli_colrow_t* col = find_col(colrows, k.relid, colno);
            ss_assert(col != nullptr);
            // The part number is p + 1 because part 0 is the key-id constant. For TABLE_SCHEMA in
            // key 192, p is 1, so the row gets part number 2, column number 3 and attribute id
            // 104.
            keypartrows[np++] = {k.id, k.relid, p + 1, colno, col->cr_attrid, col->cr_attrkind,
                                 nullptr, yesno(true)};
        }
    }
    ss_assert(np == NKEYPARTS);
    return rows;
}

// Process-wide and read only once built: the built-in dictionary is the
// same for every database the process opens, built at its first use (whose
// time is the creation time every one of them shows).
const srli_rows_t& srli_rows() {
    // A function-local static is initialized once, and concurrent first callers wait for it to
    // finish, so no caller sees half-built rows.
    static const srli_rows_t rows = srli_build();
    return rows;
}

const dbe_srli_keyrow_t* find_keyrow(long keyid) {
    for (const dbe_srli_keyrow_t& k : srli_rows().key) {
        // Null for an unknown id is a normal result: dbe_srli_initsysrels uses it to find the end
        // of a relation's keys.
        if (k.kr_id == keyid) {
            return &k;
        }
    }
    return nullptr;
}

// The tuple type of a relation: its columns, then the tuple version.
rs_ttype_t* srli_ttype(rs_sysi_t* cd, const dbe_srli_relrow_t* rel, const dbe_srli_colrow_t* cols,
                       int ncols) {
    // Expects cols to point at the relation's first column row and ncols to be at least 1, since
    // the last row is read for the tuple version's id. The caller has to free the returned type.
    rs_ttype_t* ttype = rs_ttype_create(cd);
    for (int i = 0; i < ncols; i++) {
        const dbe_srli_colrow_t& c = cols[i];
        ss_assert(c.cr_relid == rel->rr_id && c.cr_colno == i);
        // One length serves all types: INTEGER has no character length and yields its precision
        // 10, CHAR yields 3, and TIMESTAMP yields 19 with its missing scale turned into 0.
        long len = c.cr_charlen != DBE_SRLI_NONE ? c.cr_charlen : c.cr_precision;
        long scale = c.cr_scale != DBE_SRLI_NONE ? c.cr_scale : 0;
        rs_atype_t* at = rs_atype_new(cd, c.cr_attrkind, rs_atype_sqltypedatatype(cd, c.cr_sqltype),
                                      c.cr_sqltype, len, scale, isyes(c.cr_nullable));
        rs_ttype_setatype(cd, ttype, i, at);
        rs_atype_free(cd, at);
        rs_ttype_setaname(cd, ttype, i, c.cr_name);
        rs_ttype_setattrid(cd, ttype, i, c.cr_attrid);
    }
    // The tuple version takes the position right after the last column, where srli_key refers to
    // it by the number ncols. Its attribute id continues the sequence: 109 for SYS_TABLES, whose
    // last column has 108.
    rs_atype_t* at = rs_atype_new(cd, RS_ATTRKIND_TUPLEVERSION, RS_DT_CHAR, RSSQLDT_VARBINARY, 10, 0,
                                  true);
    rs_ttype_setatype(cd, ttype, ncols, at);
    rs_atype_free(cd, at);
    rs_ttype_setaname(cd, ttype, ncols, RS_ANAME_TUPLE_VERSION);
    rs_ttype_setattrid(cd, ttype, ncols, cols[ncols - 1].cr_attrid + 1);
    return ttype;
}

// One key of a relation with ncols columns (the tuple version at ncols).
rs_key_t* srli_key(rs_sysi_t* cd, const dbe_srli_keyrow_t* kr, int ncols) {
    rs_key_t* key = rs_key_init(cd, kr->kr_name, kr->kr_id, isyes(kr->kr_unique),
                                isyes(kr->kr_clustering), isyes(kr->kr_primary),
                                isyes(kr->kr_prejoined), static_cast<int>(kr->kr_nref));
    ss_byte_t vabuf[VA_LONGBUFSIZE];
    va_t* keyidva = va_setlong(va_of(vabuf), static_cast<ss_int4_t>(kr->kr_id));
    // Part 0 is a constant holding the key's own id, so it has no column and passes -1 as the
    // column number.
    rs_key_addpart(cd, key, 0, RS_ATTRKIND_KEYID, true, -1, keyidva);
    int kpindex = 1;
    // Scans the rows of all keys and picks those of this one. They are stored in part order, and
    // the assertion confirms that the numbers run from 1 without a gap.
    for (const dbe_srli_keypartrow_t& kp : srli_rows().keypart) {
        if (kp.kp_keyid != kr->kr_id) {
            continue;
        }
        ss_assert(kp.kp_partno == kpindex && kp.kp_constvalue == nullptr);
        rs_key_addpart(cd, key, kpindex, kp.kp_kind, isyes(kp.kp_ascending),
                       static_cast<int>(kp.kp_colno), nullptr);
        kpindex++;
    }
    // The tuple version closes every key. Key 192 ends up with five parts: the constant at 0, its
    // three columns at 1 to 3 and the tuple version at 4.
    rs_key_addpart(cd, key, kpindex, RS_ATTRKIND_TUPLEVERSION, true, ncols, nullptr);
    return key;
}

}  // namespace

// The pointer leads into the static rows, shared by the whole process, so the caller must not free
// it. Like the three functions below, a call builds the tables if nothing has yet.
const dbe_srli_relrow_t* dbe_srli_relrows(int* p_n) {
    *p_n = NRELS;
    return srli_rows().rel;
}

// Holds the declared columns only; the tuple version that each built relation also has is not
// among these rows.
const dbe_srli_colrow_t* dbe_srli_colrows(int* p_n) {
    *p_n = NCOLS;
    return srli_rows().col;
}

const dbe_srli_keyrow_t* dbe_srli_keyrows(int* p_n) {
    *p_n = NKEYS;
    return srli_rows().key;
}

// Part numbers start at 1 here, because neither the key-id constant nor the closing tuple version
// has a row.
const dbe_srli_keypartrow_t* dbe_srli_keypartrows(int* p_n) {
    *p_n = NKEYPARTS;
    return srli_rows().keypart;
}

void dbe_srli_initsysrels(rs_sysi_t* cd, rs_rbuf_t* rbuf) {
    const srli_rows_t& rows = srli_rows();
    const dbe_srli_colrow_t* colrows = rows.col;
    // Index of the current relation's first column row. It moves forward only, which works because
    // both tables are in relation id order: SYS_TABLES takes rows 0 to 7, and SYS_COLUMNS starts
    // at 8.
    int col0 = 0;
    for (const dbe_srli_relrow_t& rel : rows.rel) {
        ss_assert(std::strcmp(rel.rr_type, "BASE TABLE") == 0);
        int ncols = 0;
        // The bound is tested first so that the last relation does not read past the end of the
        // column rows.
        while (col0 + ncols < NCOLS && colrows[col0 + ncols].cr_relid == rel.rr_id) {
            ncols++;
        }
        ss_assert(ncols > 0);
        rs_ttype_t* ttype = srli_ttype(cd, &rel, &colrows[col0], ncols);
        col0 += ncols;

        rs_entname_t en;
        rs_entname_initbuf(&en, rel.rr_schema, rel.rr_name);
        rs_relh_t* relh = rs_relh_init(cd, &en, rel.rr_id, ttype);
        rs_ttype_free(cd, ttype);

        // Key ids are probed upward from relation id + 91 until one is missing: for SYS_TABLES 191
        // and 192 are found and 193 ends the loop. Ids must therefore be consecutive, as a key
        // behind a gap would not be added.
        for (long k = 0;; k++) {
            const dbe_srli_keyrow_t* kr = find_keyrow(rel.rr_id + 91 + k);
            if (kr == nullptr) {
                break;
            }
            rs_relh_addkey(cd, relh, srli_key(cd, kr, ncols));
        }
        // Works on the type held by the handle, since the local one has been freed above.
        rs_ttype_addpseudoatts(cd, rs_relh_ttype(cd, relh));
        // From here the buffer owns the handle, so it is not freed in this function.
        int added = rs_rbuf_addrelh(cd, rbuf, relh);
        ss_assert(added == 1);
    }
    // Every column row must have been used. A leftover means a row whose relation id did not match
    // the relation being built when its turn came.
    ss_assert(col0 == NCOLS);
}
