// tab1ddw: writing the dictionary rows of tables, views, keys and foreign
// keys, ALTER TABLE on the column rows, table modes, and deleting the rows
// of dropped objects (see tab1dd.h, "writing").  Every row goes through an
// internal cursor on the caller's transaction, so it commits and rolls
// back with the caller's work.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/dbe0db.h"
#include "engine/dbe1trdd.h"
#include "engine/dbe8msg.h"
#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "services/sstime.h"
#include "services/su0prof.h"
#include "table/tab0tli.h"
#include "table/tab0tran.h"
#include "table/tab1dd.h"
#include "table/tab1ddint.h"
#include "table/tab1priv.h"
#include "types/dt0date.h"
#include "types/rs0aval.h"
#include "types/rs0rbuf.h"
#include "types/rs0sysi.h"
#include "types/uti0vai.h"

using namespace tb_ddw;

namespace tb_ddw {

// Shared by the delete functions below, which pass the column that ties a row to the dropped
// object: ID, REL_ID or V_ID. Nothing is reported: a table without a cursor, a failed constraint
// or a failed open leaves the rows as they are.
void deleterows(tb_tlicon_t* tcon, const char* table, const char* column, long value) {
    tb_tlicur_t* c = syscursor(tcon, table);
    if (c == nullptr) {
        return;
    }
    // The constraint has to be in place before the open, as it decides which rows the cursor walks
    // and so which are deleted. A failure of either falls through to the free.
    if (tb_tlicur_constrint4(c, column, RS_RELOP_EQUAL, static_cast<ss_int4_t>(value)) == 0 &&
        tb_tlicur_open(c) == 0) {
        // Any nonzero answer ends the loop, the end of the rows and an error alike.
        while (tb_tlicur_next(c) == 0) {
            (void)tb_tlicur_delete(c);
        }
    }
    tb_tlicur_free(c);
}

// Returns 0 with the engine transaction in *p_trx, or an error code with *p_trx left untouched.
// Callers need the code even when they gave no p_errh, so it is returned as well as stored.
int begintrx(rs_sysi_t* cd, tb_trans_t* trans, dbe_trx_t** p_trx, su_err_t** p_errh) {
    su_err_t* err = nullptr;
    if (tb_trans_beginifneeded(cd, trans, &err) == TB_TRANS_REFUSED) {
        // The code is taken from the error first, because the branches below hand the error away
        // or free it. DBE_ERR_FAILED stands in when the refusal brought no error object.
        int code = err != nullptr ? rs_error_code(cd, err) : DBE_ERR_FAILED;
        // The error passes to the caller only if there is an empty place for it. An error already
        // stored there is kept, and the new one is freed so that it does not leak.
        if (p_errh != nullptr && *p_errh == nullptr) {
            *p_errh = err;
        } else {
            su_err_done(err);
        }
        return code;
    }
    *p_trx = tb_trans_dbetrx(cd, trans);
    return 0;
}

}  // namespace tb_ddw

namespace {

// The string binds take the address of a plain char pointer, so constant text has to lose its
// const to be bound.
char* mut(const char* s) { return const_cast<char*>(s); }

// The NULL flag of a bound column.
void setnull(tb_tlicur_t* c, const char* column, bool null) {
    (void)(null ? tb_tlicur_setnull(c, column) : tb_tlicur_clearnull(c, column));
}

// The encoded size columns of one column type.
struct colsizes {
    char* typname;
    ss_int4_t sqltype;
    ss_int4_t datatype;
    // This and precision are worked out by tb_dd_typesizes; the type's own length is not stored as
    // it stands.
    ss_int4_t charlen;
    ss_int4_t precision;
    ss_int4_t scale;
    ss_int4_t radix;
    // The two flags travel with the values because an integer bound to a column cannot say by
    // itself that the column is NULL.
    bool scalenull;
    bool radixnull;
};

// Collects everything the size columns need from one type, so that a new column and a modified one
// are encoded alike. A DECIMAL of length 10, for instance, gives charlen 12 and precision 10.
colsizes sizesof(rs_sysi_t* cd, const rs_atype_t* at) {
    colsizes s{};
    s.typname = mut(rs_atype_name(cd, at));
    s.sqltype = rs_atype_sqltype(cd, at);
    s.datatype = rs_atype_datatype(cd, at);
    long charlen = 0;
    long precision = 0;
    tb_dd_typesizes(s.sqltype, static_cast<long>(rs_atype_length(cd, at)), &charlen, &precision);
    s.charlen = static_cast<ss_int4_t>(charlen);
    s.precision = static_cast<ss_int4_t>(precision);
    s.scale = rs_atype_scale(cd, at);
    // A character type has no scale whatever its type object answers; for the other types -1 means
    // that there is none.
    s.scalenull = s.datatype == RS_DT_CHAR || s.scale == -1;
    s.radix = rs_atype_radix(cd, s.datatype);
    s.radixnull = s.radix == -1;
    return s;
}

// Binds the size columns of TB_DD_SYS_COLUMNS to s; setsizenulls sets their
// NULL flags from it (again after every fetch).
void bindsizes(tb_tlicur_t* c, colsizes* s) {
    (void)tb_tlicur_bindstr(c, "DATA_TYPE", &s->typname);
    (void)tb_tlicur_bindint(c, "SQL_DATA_TYPE_NUM", &s->sqltype);
    (void)tb_tlicur_bindint(c, "CHAR_MAX_LENGTH", &s->charlen);
    (void)tb_tlicur_bindint(c, "NUMERIC_PRECISION", &s->precision);
    (void)tb_tlicur_bindint(c, "NUMERIC_SCALE", &s->scale);
    (void)tb_tlicur_bindint(c, "NUMERIC_PREC_RADIX", &s->radix);
}
// Called after the values are assigned and before the row is written. The flags belong to the
// cursor and not to s, so those left by a fetched row or by the previous insert would otherwise go
// into the new row.
void setsizenulls(tb_tlicur_t* c, const colsizes& s) {
    // These four have a value for every type, so their flags are just cleared. The two below
    // depend on the type.
    for (const char* column : {"DATA_TYPE", "SQL_DATA_TYPE_NUM", "CHAR_MAX_LENGTH", "NUMERIC_PRECISION"}) {
        setnull(c, column, false);
    }
    setnull(c, "NUMERIC_SCALE", s.scalenull);
    setnull(c, "NUMERIC_PREC_RADIX", s.radixnull);
}

// One TB_DD_SYS_COLUMNS row, its cursor bound once for many inserts.
struct colrow {
    // The cursor is bound to the addresses of these members: insert assigns them and the cursor
    // reads them from here. Each must therefore stay at its place for as long as the cursor lives.
    ss_int4_t id = 0;
    ss_int4_t relid = 0;
    char* name = nullptr;
    ss_int4_t colno = 0;
    ss_int4_t attrtype = 0;
    char* nullable = nullptr;
    ss_int4_t nullodbc = 0;
    colsizes sizes{};
    tb_tlicur_t* cur = nullptr;

    // Binds each column once. A missing cursor is asserted, unlike in deleterows, since a column
    // row that is silently not written would leave the dictionary incomplete.
    explicit colrow(tb_tlicon_t* tcon) {
        cur = syscursor(tcon, TB_DD_SYS_COLUMNS);
        ss_assert(cur != nullptr);
        (void)tb_tlicur_bindint(cur, "ID", &id);
        (void)tb_tlicur_bindint(cur, "REL_ID", &relid);
        (void)tb_tlicur_bindstr(cur, "COLUMN_NAME", &name);
        (void)tb_tlicur_bindint(cur, "COLUMN_NUMBER", &colno);
        (void)tb_tlicur_bindint(cur, "DATA_TYPE_NUMBER", &sizes.datatype);
        (void)tb_tlicur_bindint(cur, "ATTR_TYPE", &attrtype);
        (void)tb_tlicur_bindstr(cur, "NULLABLE", &nullable);
        (void)tb_tlicur_bindint(cur, "NULLABLE_ODBC", &nullodbc);
        // Leaves out sizes.datatype, which is bound above as DATA_TYPE_NUMBER. The helper is
        // shared with tb_dd_modifycolumn, where that number cannot change.
        bindsizes(cur, &sizes);
    }
    ~colrow() { tb_tlicur_free(cur); }
    // A copy would free the same cursor twice, and its cursor would still be bound to the members
    // of the first object.
    colrow(const colrow&) = delete;
    colrow& operator=(const colrow&) = delete;

    // Fills the bound members from the type and writes one row. relid_ may be the id of a view as
    // well as of a table, as both keep their columns in the same dictionary table.
    void insert(rs_sysi_t* cd, long relid_, const char* name_, int colno_, const rs_atype_t* at, long id_) {
        id = static_cast<ss_int4_t>(id_);
        relid = static_cast<ss_int4_t>(relid_);
        name = mut(name_);
        colno = colno_;
        attrtype = rs_atype_attrkind(cd, at);
        const bool null = rs_atype_nullallowed(cd, at);
        nullable = mut(tb_dd_yesno(null));
        nullodbc = null ? 1 : 0;
        // The struct is assigned in place, so the addresses bound in the constructor stay valid.
        sizes = sizesof(cd, at);
        // Needed for every row: after an integer column with a scale, a CHAR column must turn the
        // NULL flag on, and the next numeric one must turn it off again.
        setsizenulls(cur, sizes);
        (void)tb_tlicur_insert(cur);
    }
};

// Writes the row that tables and views share. The type word tells them apart, and the caller has
// already settled the id and the schema.
void inserttablerow(tb_tlicon_t* tcon, long id, const char* name, const char* schema, const char* type,
                    const char* checkstring) {
    tb_tlicur_t* c = syscursor(tcon, TB_DD_SYS_TABLES);
    ss_assert(c != nullptr);
    ss_int4_t vid = static_cast<ss_int4_t>(id);
    char* vname = mut(name);
    char* vtype = mut(type);
    char* vschema = mut(schema);
    char* vcheck = mut(checkstring);
    // Bound by address like the other values, so it has to outlive the insert.
    dt_date_t now;
    tb_dd_now(&now);
    (void)tb_tlicur_bindint(c, "ID", &vid);
    (void)tb_tlicur_bindstr(c, "TABLE_NAME", &vname);
    (void)tb_tlicur_bindstr(c, "TABLE_TYPE", &vtype);
    (void)tb_tlicur_bindstr(c, "TABLE_SCHEMA", &vschema);
    (void)tb_tlicur_binddate(c, "CREATIME", &now);
    // Views pass nullptr here, and so may a table without a check; the column is then not bound at
    // all.
    if (checkstring != nullptr) {
        (void)tb_tlicur_bindstr(c, "CHECKSTRING", &vcheck);
    }
    (void)tb_tlicur_insert(c);
    tb_tlicur_free(c);
}

// The schema written for an object: its own, else the authorization's.
const char* schemaof(rs_sysi_t* cd, const char* schema, rs_auth_t* auth) {
    // The result may still be null, when the object has no schema and no authorization was given.
    // The text is borrowed from the handle or the authorization and is not to be freed.
    if (schema != nullptr || auth == nullptr) {
        return schema;
    }
    return rs_auth_schema(cd, auth);
}

// Binds CONST_VALUE to a constant va (none: NULL).  The column is
// binary: it holds the bytes of the whole va, length header included, as
// its data.
struct constbind {
    // Bound once per cursor; set then changes what the next insert writes. The pointer leads into
    // the va itself, so the va must live until that insert is done.
    char* data = nullptr;
    ss_int4_t len = 0;
    void bind(tb_tlicur_t* c) { (void)tb_tlicur_binddata(c, "CONST_VALUE", &data, &len); }
    void set(const va_t* va) {
        // The null pointer stands for SQL NULL, and the length is set to 0 with it so that no size
        // is left over from the previous part.
        data = va == nullptr ? nullptr : reinterpret_cast<char*>(const_cast<va_t*>(va));
        len = va == nullptr ? 0 : static_cast<ss_int4_t>(va_grosslen(va));
    }
};

// The word a mode counts by, the word it removes, and the word whose
// presence refuses it (none: never refused).
struct modeword {
    const char* add;
    const char* remove;
    const char* refusedby;
};
// Indexed directly by the mode number in tb_dd_settablemode, so the rows must stay in the order of
// the TB_DD_MODE_ values, and a new mode needs its row at the matching place.
constexpr modeword modewords[] = {
    {"OPTIMISTIC", "PESSIMISTIC", "MAINMEMORY"},
    {"PESSIMISTIC", "OPTIMISTIC", nullptr},
    {"NOCHECK", "CHECK", nullptr},
    {"CHECK", "NOCHECK", nullptr},
    {"MAINMEMORY", "OPTIMISTIC", nullptr},
};

// The set is spelled out instead of calling isspace, so the answer does not change with the locale
// and a negative char is no special case.
bool iswhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

// ==== small operations ==========================================================================

void tb_dd_now(dt_date_t* date) { (void)dt_date_settimet(date, SsTime(nullptr)); }

// Turns a SQL type and its declared length into the two sizes stored in the dictionary. Strings
// and decimals are sized by len after it is adjusted; the fixed types in the table below ignore
// it.
void tb_dd_typesizes(int sqltype, long len, long* p_charmaxlen, long* p_precision) {
    constexpr long maxlen = 2147483647L;
    switch (sqltype) {
        case RSSQLDT_CHAR:
        case RSSQLDT_BINARY:
            // No declared length, given as 0 or as the largest value, means one character: a plain
            // CHAR is stored as 1 and 1, while CHAR(20) gives 20 and 20.
            if (len == 0 || len == maxlen) {
                len = 1;
            }
            *p_charmaxlen = len;
            *p_precision = len;
            return;
        case RSSQLDT_VARCHAR:
        case RSSQLDT_LONGVARCHAR:
        case RSSQLDT_VARBINARY:
        case RSSQLDT_LONGVARBINARY:
            // For the varying types no length means no limit, the opposite of the CHAR case:
            // VARCHAR without a length is stored as 2147483647.
            if (len == 0) {
                len = maxlen;
            }
            *p_charmaxlen = len;
            *p_precision = len;
            return;
        case RSSQLDT_NUMERIC:
        case RSSQLDT_DECIMAL:
            // The cap comes before both sizes are derived, so neither can exceed it: DECIMAL(20)
            // gives precision 16 and length 18, DECIMAL(5) gives 5 and 7.
            if (len > 16) {
                len = 16;
            }
            *p_charmaxlen = len + 2;
            *p_precision = len;
            return;
        default:
            break;
    }
    struct fixed {
        int sqltype;
        long charmaxlen;
        long precision;
    };
    // Sizes that do not depend on a declared length. An INTEGER, for example, is stored with
    // length 4 and precision 10.
    static constexpr fixed table[] = {
        {RSSQLDT_INTEGER, 4, 10}, {RSSQLDT_SMALLINT, 2, 5}, {RSSQLDT_FLOAT, 8, 52}, {RSSQLDT_DOUBLE, 8, 52},
        {RSSQLDT_REAL, 4, 23},    {RSSQLDT_DATE, 6, 10},    {RSSQLDT_TIME, 6, 8},   {RSSQLDT_TIMESTAMP, 16, 26},
        {RSSQLDT_BIT, 1, 1},      {RSSQLDT_TINYINT, 1, 3},  {RSSQLDT_BIGINT, 20, 20},
    };
    for (const fixed& f : table) {
        if (f.sqltype == sqltype) {
            *p_charmaxlen = f.charmaxlen;
            *p_precision = f.precision;
            return;
        }
    }
    // Reached by a type that neither the switch nor the table knows. Both outputs are still
    // unwritten here, so a new SQL type needs its entry above.
    ss_rc_error(sqltype);
}

// Cuts the word and the white space after it out of text, in place: taking CHECK from "CHECK
// PESSIMISTIC" leaves "PESSIMISTIC". White space before the word stays, which is why the caller
// squeezes afterwards.
void tb_dd_modeword_remove(char* text, const char* word) {
    // The const can go because the answer points into text, which is writable.
    char* at = const_cast<char*>(tb_dd_modeword_find(text, word));
    if (at == nullptr) {
        return;
    }
    char* end = at + std::strlen(word);
    while (iswhite(*end)) {
        end++;
    }
    // Source and target overlap, which rules out memcpy. The extra byte moves the terminating null
    // along with the rest.
    std::memmove(at, end, std::strlen(end) + 1);
}

// Drops leading white space and turns each later run into one blank, so "  NOCHECK \t MAINMEMORY"
// becomes "NOCHECK MAINMEMORY". A run at the end also leaves a blank; the caller here ends its
// text with a word, so none arises.
void tb_dd_modeword_squeeze(char* text) {
    const char* from = text;
    while (iswhite(*from)) {
        from++;
    }
    // The write position never passes the read position, as each step writes at most one character
    // for every one it reads. That is what makes a second buffer unnecessary.
    char* to = text;
    while (*from != '\0') {
        if (iswhite(*from)) {
            *to++ = ' ';
            // One blank has been written for the whole run, so the rest of it is skipped
            // unwritten.
            while (iswhite(*from)) {
                from++;
            }
        } else {
            *to++ = *from++;
        }
    }
    *to = '\0';
}

// True only when the open worked and the first fetch met the end. Errors count as not empty, so
// tb_dd_addcolumn refuses a NOT NULL column on a table it could not read.
bool tb_dd_tableisempty(tb_tlicon_t* tcon, const rs_entname_t* name) {
    tb_tlicur_t* c = tb_tlicur_create(tcon, rs_entname_schema(name), rs_entname_name(name));
    if (c == nullptr) {
        return false;
    }
    bool empty = tb_tlicur_open(c) == 0 && tb_tlicur_next(c) == TLI_RC_END;
    tb_tlicur_free(c);
    return empty;
}

// ==== writing ===================================================================================

void tb_dd_insertrel(tb_tlicon_t* tcon, rs_relh_t* relh, rs_auth_t* auth, bool existing) {
    rs_sysi_t* cd = tb_tlicon_cd(tcon);
    // With existing set, the handle already carries its ids and they are written as they are.
    // Otherwise a new id is drawn and stored in the handle, where the later steps find it.
    if (!existing) {
        rs_relh_setrelid(cd, relh, dbe_db_newrelid(tb_tlicon_db(tcon)));
    }
    // Read after the step above, since the same id goes into the table row, the column rows and
    // the key rows.
    const long relid = rs_relh_relid(cd, relh);
    inserttablerow(tcon, relid, rs_relh_name(cd, relh), schemaof(cd, rs_relh_schema(cd, relh), auth), TB_DD_BASETABLE,
                   rs_relh_checkstring(cd, relh));
    (void)tb_dd_insertcolumns(tcon, relid, rs_relh_ttype(cd, relh), existing);
    // Comes after the columns: the key parts store column ids, and for a new table those are put
    // into the type only by tb_dd_insertcolumns.
    tb_dd_insertkeys(tcon, relh, auth, existing);
}

// Writes one row per stored column of a table or view through a single bound cursor. New ids are
// left in ttype, which is the caller's own object and is also the answer.
rs_ttype_t* tb_dd_insertcolumns(tb_tlicon_t* tcon, long relid, rs_ttype_t* ttype, bool existing) {
    rs_sysi_t* cd = tb_tlicon_cd(tcon);
    dbe_db_t* db = tb_tlicon_db(tcon);
    colrow row(tcon);
    const int n = rs_ttype_nattrs(cd, ttype);
    for (int i = 0; i < n; i++) {
        rs_atype_t* at = rs_ttype_atype(cd, ttype, i);
        // Pseudo columns get neither a row nor an id, but they still take up a position: i runs
        // on, so the stored number is the index in ttype.
        if (rs_atype_pseudo(cd, at)) {
            continue;
        }
        if (!existing) {
            // Stored in the type first and read back for the row below, so that the handle and the
            // dictionary agree on the id.
            rs_ttype_setattrid(cd, ttype, i, dbe_db_newattrid(db));
        }
        row.insert(cd, relid, rs_ttype_aname(cd, ttype, i), i, rs_ttype_atype(cd, ttype, i),
                   rs_ttype_attrid(cd, ttype, i));
    }
    return ttype;
}

// Expects the relation id and, for key parts, the column ids to be in the handle already.
void tb_dd_insertkeys(tb_tlicon_t* tcon, rs_relh_t* relh, rs_auth_t* auth, bool existing) {
    rs_sysi_t* cd = tb_tlicon_cd(tcon);
    rs_key_t* key;
    su_pa_do_get(rs_relh_keys(cd, relh), i, key) { tb_dd_insertkey(tcon, relh, key, auth, existing); }
}

// Writes the row of one key and then its parts. The order inside matters: the id must be set
// before it is copied into the bound variable, and the parts read it again from the key.
void tb_dd_insertkey(tb_tlicon_t* tcon, rs_relh_t* relh, rs_key_t* key, rs_auth_t* auth, bool existing) {
    rs_sysi_t* cd = tb_tlicon_cd(tcon);
    if (!existing) {
        rs_key_setid(cd, key, dbe_db_newkeyid(tb_tlicon_db(tcon)));
    }
    tb_tlicur_t* c = syscursor(tcon, TB_DD_SYS_KEYS);
    ss_assert(c != nullptr);
    ss_int4_t id = static_cast<ss_int4_t>(rs_key_id(cd, key));
    ss_int4_t relid = static_cast<ss_int4_t>(rs_relh_relid(cd, relh));
    char* name = mut(rs_key_name(cd, key));
    char* unique = mut(tb_dd_yesno(rs_key_isunique(cd, key)));
    // The same fact as KEY_UNIQUE in the opposite sense: a unique key stores 0 here.
    ss_int4_t nonunique = rs_key_isunique(cd, key) ? 0 : 1;
    char* clustering = mut(tb_dd_yesno(rs_key_isclustering(cd, key)));
    char* primary = mut(tb_dd_yesno(rs_key_isprimary(cd, key)));
    char* prejoined = mut(tb_dd_yesno(rs_key_isprejoined(cd, key)));
    char* schema = mut(schemaof(cd, rs_relh_schema(cd, relh), auth));
    // The key answers with the index of its last reference part, counted from 0, and the
    // dictionary stores a count: index 2 gives 3.
    ss_int4_t nref = rs_key_lastrefpart(cd, key) + 1;
    (void)tb_tlicur_bindint(c, "ID", &id);
    (void)tb_tlicur_bindint(c, "REL_ID", &relid);
    (void)tb_tlicur_bindstr(c, "KEY_NAME", &name);
    (void)tb_tlicur_bindstr(c, "KEY_UNIQUE", &unique);
    (void)tb_tlicur_bindint(c, "KEY_NONUNIQUE_ODBC", &nonunique);
    (void)tb_tlicur_bindstr(c, "KEY_CLUSTERING", &clustering);
    (void)tb_tlicur_bindstr(c, "KEY_PRIMARY", &primary);
    (void)tb_tlicur_bindstr(c, "KEY_PREJOINED", &prejoined);
    (void)tb_tlicur_bindstr(c, "KEY_SCHEMA", &schema);
    (void)tb_tlicur_bindint(c, "KEY_NREF", &nref);
    (void)tb_tlicur_insert(c);
    tb_tlicur_free(c);
    tb_dd_insertkeyparts(tcon, relh, key, existing);
}

// Writes one row per part, numbered from 0, all through one cursor. The key must already have its
// id and the columns theirs.
void tb_dd_insertkeyparts(tb_tlicon_t* tcon, rs_relh_t* relh, rs_key_t* key, bool existing) {
    rs_sysi_t* cd = tb_tlicon_cd(tcon);
    rs_ttype_t* ttype = rs_relh_ttype(cd, relh);
    tb_tlicur_t* c = syscursor(tcon, TB_DD_SYS_KEYPARTS);
    ss_assert(c != nullptr);
    ss_int4_t id = static_cast<ss_int4_t>(rs_key_id(cd, key));
    ss_int4_t relid = static_cast<ss_int4_t>(rs_relh_relid(cd, relh));
    ss_int4_t kpno = 0;
    ss_int4_t kind = 0;
    char* ascending = nullptr;
    ss_int4_t ano = 0;
    ss_int4_t attrid = 0;
    constbind cv;
    (void)tb_tlicur_bindint(c, "ID", &id);
    (void)tb_tlicur_bindint(c, "REL_ID", &relid);
    (void)tb_tlicur_bindint(c, "KEYP_NO", &kpno);
    (void)tb_tlicur_bindint(c, "ATTR_TYPE", &kind);
    (void)tb_tlicur_bindstr(c, "ASCENDING", &ascending);
    (void)tb_tlicur_bindint(c, "ATTR_NO", &ano);
    (void)tb_tlicur_bindint(c, "ATTR_ID", &attrid);
    cv.bind(c);
    ss_byte_t buf[VA_LONGBUFSIZE];
    const int nparts = rs_key_nparts(cd, key);
    for (int k = 0; k < nparts; k++) {
        kpno = k;
        kind = rs_key_partkind(cd, key, k);
        ascending = mut(tb_dd_yesno(rs_key_partasc(cd, key, k)));
        ano = rs_key_partano(cd, key, k);
        // A part numbered -1 refers to no column, so there is no id to look up in the type, and -1
        // is stored for both.
        attrid = ano == -1 ? -1 : static_cast<ss_int4_t>(rs_ttype_attrid(cd, ttype, ano));
        const va_t* constva = nullptr;
        // An existing key already holds its constants. In a new one the parts that carry the
        // relation id or the key id can be filled only now, once those ids are known.
        if (existing) {
            constva = rs_key_partconstva(cd, key, k);
        } else if (kind == RS_ATTRKIND_KEYCONSTRELID || kind == RS_ATTRKIND_KEYID) {
            // With relation 40 and key 57, a KEYID part gets 57 and a KEYCONSTRELID part gets 40.
            // The value is stored in the key as well as in the row, so the handle in memory
            // matches the dictionary.
            ss_int4_t value = kind == RS_ATTRKIND_KEYID ? id : relid;
            rs_key_setpartconst(cd, key, k, va_setlong(va_of(buf), value));
            constva = rs_key_partconstva(cd, key, k);
        }
        // Done for every part, also without a constant, or the row would repeat the constant of
        // the part before it.
        cv.set(constva);
        (void)tb_tlicur_insert(c);
    }
    tb_tlicur_free(c);
}

// Writes one foreign key row and its part rows, giving the key a new id. The only error it returns
// is a transaction that could not begin; after that each bind and insert must answer 0.
// createrelid is the value by which tb_dd_deleteforkeys finds the row again.
int tb_dd_insertforkeys(rs_sysi_t* cd, tb_trans_t* trans, rs_relh_t* relh, rs_key_t* key, rs_ttype_t* ttype,
                        long refrelid, long refkeyid, long createrelid, su_err_t** p_errh) {
    dbe_trx_t* trx = nullptr;
    if (int rc = begintrx(cd, trans, &trx, p_errh); rc != 0) {
        return rc;
    }
    // The counter's log record keeps recovery from giving the id again;
    // its answer is not examined.
    (void)tb_trans_ddrecord(cd, trans);
    // Remembered so that the check at the end blames this function only for a failure that
    // happened in it.
    const bool wasfailed = tb_trans_isfailed(cd, trans);
    tb_tlicon_t* tcon = tb_tlicon_createtrans(cd, trans);
    rs_sysi_t* tcd = tb_tlicon_cd(tcon);
    // Has to come before id is read from the key below: both the key row and its part rows carry
    // it.
    rs_key_setid(tcd, key, dbe_db_newkeyid(tb_tlicon_db(tcon)));

    tb_tlicur_t* c = syscursor(tcon, TB_DD_SYS_FORKEYS);
    ss_assert(c != nullptr);
    ss_int4_t id = static_cast<ss_int4_t>(rs_key_id(tcd, key));
    ss_int4_t vrefrel = static_cast<ss_int4_t>(refrelid);
    ss_int4_t vrefkey = static_cast<ss_int4_t>(refkeyid);
    ss_int4_t vcreate = static_cast<ss_int4_t>(createrelid);
    // A count made from an index, as in tb_dd_insertkey.
    ss_int4_t nref = rs_key_lastrefpart(tcd, key) + 1;
    ss_int4_t reftype = rs_key_reftype(tcd, key);
    char* schema = mut(rs_relh_schema(tcd, relh));
    ss_assert(tb_tlicur_bindint(c, "ID", &id) == 0);
    ss_assert(tb_tlicur_bindint(c, "REF_REL_ID", &vrefrel) == 0);
    ss_assert(tb_tlicur_bindint(c, "REF_KEY_ID", &vrefkey) == 0);
    ss_assert(tb_tlicur_bindint(c, "CREATE_REL_ID", &vcreate) == 0);
    ss_assert(tb_tlicur_bindint(c, "KEY_NREF", &nref) == 0);
    ss_assert(tb_tlicur_bindint(c, "REF_TYPE", &reftype) == 0);
    ss_assert(tb_tlicur_bindstr(c, "KEY_SCHEMA", &schema) == 0);
    ss_assert(tb_tlicur_insert(c) == 0);
    tb_tlicur_free(c);

    // The first cursor is already freed, so the variable can take the second one. id keeps its
    // value and is bound again, which links the parts to their key.
    c = syscursor(tcon, TB_DD_SYS_FORKEYPARTS);
    ss_assert(c != nullptr);
    ss_int4_t kpno = 0;
    ss_int4_t kind = 0;
    ss_int4_t ano = 0;
    ss_int4_t attrid = 0;
    constbind cv;
    ss_assert(tb_tlicur_bindint(c, "ID", &id) == 0);
    ss_assert(tb_tlicur_bindint(c, "KEYP_NO", &kpno) == 0);
    ss_assert(tb_tlicur_bindint(c, "ATTR_TYPE", &kind) == 0);
    ss_assert(tb_tlicur_bindint(c, "ATTR_NO", &ano) == 0);
    ss_assert(tb_tlicur_bindint(c, "ATTR_ID", &attrid) == 0);
    cv.bind(c);
    const int nparts = rs_key_nparts(tcd, key);
    for (int k = 0; k < nparts; k++) {
        kpno = k;
        kind = rs_key_partkind(tcd, key, k);
        ano = rs_key_partano(tcd, key, k);
        const va_t* constva = rs_key_partconstva(tcd, key, k);
        // A part with a constant gets column id -1 even when it has an attribute number, which is
        // still written in its own column. In tb_dd_insertkeyparts the number alone decides.
        attrid = constva != nullptr || ano == -1 ? -1 : static_cast<ss_int4_t>(rs_ttype_attrid(tcd, ttype, ano));
        cv.set(constva);
        ss_assert(tb_tlicur_insert(c) == 0);
    }
    tb_tlicur_free(c);
    // A transaction that had failed before the call is let through; one that failed during it is
    // not.
    ss_assert(wasfailed || !tb_trans_isfailed(cd, trans));
    tb_tlicon_free(tcon);
    return 0;
}

void tb_dd_insertview(tb_tlicon_t* tcon, rs_viewh_t* viewh, rs_auth_t* auth, bool existing) {
    rs_sysi_t* cd = tb_tlicon_cd(tcon);
    // View ids come from the same counter as table ids. Both kinds of object share the table and
    // column dictionary rows, so their ids must not collide.
    if (!existing) {
        rs_viewh_setviewid(cd, viewh, dbe_db_newrelid(tb_tlicon_db(tcon)));
    }
    const long viewid = rs_viewh_viewid(cd, viewh);
    inserttablerow(tcon, viewid, rs_viewh_name(cd, viewh), schemaof(cd, rs_viewh_schema(cd, viewh), auth),
                   TB_DD_VIEWTYPE, nullptr);
    tb_tlicur_t* c = syscursor(tcon, TB_DD_SYS_VIEWS);
    ss_assert(c != nullptr);
    ss_int4_t vid = static_cast<ss_int4_t>(viewid);
    char* text = mut(rs_viewh_deftext(cd, viewh));
    (void)tb_tlicur_bindint(c, "V_ID", &vid);
    (void)tb_tlicur_bindstr(c, "TEXT", &text);
    (void)tb_tlicur_insert(c);
    tb_tlicur_free(c);
    // A view without a column type gets its table row and its text but no column rows.
    if (rs_ttype_t* ttype = rs_viewh_ttype(cd, viewh); ttype != nullptr) {
        (void)tb_dd_insertcolumns(tcon, viewid, ttype, existing);
    }
}

// For a single column whose number and id the caller has already chosen. The handle only supplies
// the relation id and does not itself gain the column.
void tb_dd_insertcolumn(rs_sysi_t* cd, tb_tlicon_t* tcon, rs_relh_t* relh, const char* name, rs_atype_t* atype,
                        int colno, long colid) {
    colrow row(tcon);
    row.insert(cd, rs_relh_relid(cd, relh), name, colno, atype, colid);
}

// Appends a part for the new column to the stored clustering key. The key handle is only read, so
// it still has its old number of parts afterwards.
void tb_dd_insertcolkeypart(rs_sysi_t* cd, tb_tlicon_t* tcon, rs_relh_t* relh, rs_key_t* clusterkey, int kind,
                            int colno, long colid) {
    tb_tlicur_t* c = syscursor(tcon, TB_DD_SYS_KEYPARTS);
    ss_assert(c != nullptr);
    ss_int4_t id = static_cast<ss_int4_t>(rs_key_id(cd, clusterkey));
    ss_int4_t relid = static_cast<ss_int4_t>(rs_relh_relid(cd, relh));
    // Parts are numbered from 0, so the present count is the next free number: a key with parts 0
    // to 3 gets part 4.
    ss_int4_t kpno = rs_key_nparts(cd, clusterkey);
    ss_int4_t vkind = kind;
    char* ascending = mut(tb_dd_yesno(true));
    ss_int4_t ano = colno;
    ss_int4_t attrid = static_cast<ss_int4_t>(colid);
    (void)tb_tlicur_bindint(c, "ID", &id);
    (void)tb_tlicur_bindint(c, "REL_ID", &relid);
    (void)tb_tlicur_bindint(c, "KEYP_NO", &kpno);
    (void)tb_tlicur_bindint(c, "ATTR_TYPE", &vkind);
    (void)tb_tlicur_bindstr(c, "ASCENDING", &ascending);
    (void)tb_tlicur_bindint(c, "ATTR_NO", &ano);
    (void)tb_tlicur_bindint(c, "ATTR_ID", &attrid);
    (void)tb_tlicur_insert(c);
    tb_tlicur_free(c);
}

// ==== ALTER TABLE ===============================================================================

namespace {

// A user-visible column that is not a reserved name: its user index, or -1.
int visiblecolumn(rs_sysi_t* cd, rs_relh_t* relh, const char* name) {
    // A reserved name is answered like an unknown one, so it can be neither dropped, modified nor
    // renamed.
    if (rs_aname_isreserved(name)) {
        return -1;
    }
    return rs_ttype_sql_anobyname(cd, rs_relh_ttype(cd, relh), name);
}

// Records a column change in the engine transaction: 0 or the reported code.
int alterrel(rs_sysi_t* cd, tb_trans_t* trans, rs_relh_t* relh, bool columnadded, su_err_t** p_errh) {
    dbe_trx_t* trx = nullptr;
    int rc = begintrx(cd, trans, &trx, p_errh);
    if (rc == 0) {
        // Tells the engine which relation changed, and whether a column was added or an existing
        // one was altered. The ALTER TABLE functions do this last, after their dictionary rows are
        // written.
        rc = dbe_trx_alterrel(trx, relh, columnadded);
        // begintrx has already reported its own failure, so an error is created only for a code
        // that comes from the engine.
        if (rc != 0) {
            rs_error_create(p_errh, rc);
        }
    }
    return rc;
}

// Opens a cursor on the relation's TB_DD_SYS_COLUMNS row of the column, bound by
// bind, and fetches it: the cursor on the row, or none (freed) when there
// is no such row.
template <typename B>
tb_tlicur_t* columnrow(tb_tlicon_t* tcon, long relid, const char* name, B bind) {
    tb_tlicur_t* c = syscursor(tcon, TB_DD_SYS_COLUMNS);
    if (c == nullptr) {
        return nullptr;
    }
    // Binding before the fetch lets the row fill the caller's variables. They stay bound on
    // return, so the caller changes them and updates through the same cursor.
    bind(c);
    // Every step must succeed in this order. An error in any of them looks the same to the caller
    // as a missing row: the cursor is freed and nullptr returned.
    if (tb_tlicur_constrint4(c, "REL_ID", RS_RELOP_EQUAL, static_cast<ss_int4_t>(relid)) == 0 &&
        tb_tlicur_constrstr(c, "COLUMN_NAME", RS_RELOP_EQUAL, name) == 0 && tb_tlicur_open(c) == 0 &&
        tb_tlicur_next(c) == 0) {
        return c;
    }
    tb_tlicur_free(c);
    return nullptr;
}

// Stores the error and returns its code, so a caller can refuse in one statement.
int notexist(su_err_t** p_errh, const char* column, rs_sysi_t* cd, rs_relh_t* relh) {
    rs_error_create(p_errh, E_ATTRNOTEXISTONREL_SS, column, rs_relh_name(cd, relh));
    return E_ATTRNOTEXISTONREL_SS;
}

}  // namespace

// Checks the name and the NULL rule first, then writes a column row and a clustering key part, and
// records the change in the engine last. If that last step fails the rows are not taken back here;
// they go with the rollback of the caller's transaction.
int tb_dd_addcolumn(rs_sysi_t* cd, tb_trans_t* trans, rs_relh_t* relh, const char* name, rs_atype_t* atype,
                    rs_auth_t* /*auth*/, su_err_t** p_errh) {
    profdd prof(cd);
    rs_ttype_t* ttype = rs_relh_ttype(cd, relh);
    if (rs_ttype_anobyname(cd, ttype, name) >= 0 || rs_aname_isreserved(name)) {
        rs_error_create(p_errh, E_ATTREXISTONREL_SS, name, rs_relh_name(cd, relh));
        return E_ATTREXISTONREL_SS;
    }
    tb_tlicon_t* tcon = tb_tlicon_createtrans(cd, trans);
    // Rows already in the table would have no value for a NOT NULL column, so it is accepted only
    // on an empty one. The emptiness test is run only for such columns, since it opens the table.
    if (!rs_atype_nullallowed(cd, atype) && !tb_dd_tableisempty(tcon, rs_relh_entname(cd, relh))) {
        tb_tlicon_free(tcon);
        rs_error_create(p_errh, E_ILLNULLALLOWED_S, name);
        return E_ILLNULLALLOWED_S;
    }
    // The new column's number is the count of columns that are not pseudo columns: with numbers 0
    // to 2 in use it becomes 3.
    int colno = 0;
    const int n = rs_ttype_nattrs(cd, ttype);
    for (int i = 0; i < n; i++) {
        if (!rs_atype_pseudo(cd, rs_ttype_atype(cd, ttype, i))) {
            colno++;
        }
    }
    rs_sysi_t* tcd = tb_tlicon_cd(tcon);
    // Drawn once and passed to both inserts, so that the column row and the key part name the same
    // column.
    const long colid = dbe_db_newattrid(tb_tlicon_db(tcon));
    tb_dd_insertcolumn(tcd, tcon, relh, name, atype, colno, colid);
    tb_dd_insertcolkeypart(tcd, tcon, relh, rs_relh_clusterkey(cd, relh), rs_atype_attrkind(cd, atype), colno, colid);
    int rc = alterrel(cd, trans, relh, true, p_errh);
    tb_tlicon_free(tcon);
    return rc;
}

// The column row is not deleted. It is renamed and marked as dropped, and it keeps its id and
// number.
int tb_dd_dropcolumn(rs_sysi_t* cd, tb_trans_t* trans, rs_relh_t* relh, const char* name, rs_auth_t* /*auth*/,
                     su_err_t** p_errh) {
    profdd prof(cd);
    if (visiblecolumn(cd, relh, name) < 0) {
        return notexist(p_errh, name, cd, relh);
    }
    rs_ttype_t* ttype = rs_relh_ttype(cd, relh);
    // Counts the user columns that are left, pseudo columns and other kinds excluded, because the
    // last one may not be dropped.
    int ordinary = 0;
    const int n = rs_ttype_nattrs(cd, ttype);
    for (int i = 0; i < n; i++) {
        const rs_atype_t* at = rs_ttype_atype(cd, ttype, i);
        if (rs_atype_attrkind(cd, at) == RS_ATTRKIND_USER && !rs_atype_pseudo(cd, at)) {
            ordinary++;
        }
    }
    if (ordinary <= 1) {
        rs_error_create(p_errh, E_LASTCOLUMN);
        return E_LASTCOLUMN;
    }
    tb_tlicon_t* tcon = tb_tlicon_createtrans(cd, trans);
    ss_int4_t id = 0;
    char* colname = nullptr;
    ss_int4_t attrtype = 0;
    char* nullable = nullptr;
    ss_int4_t nullodbc = 0;
    // The lambda binds the locals by reference, so after the fetch they hold the old row, and
    // assigning them below sets what the update writes.
    tb_tlicur_t* c = columnrow(tcon, rs_relh_relid(cd, relh), name, [&](tb_tlicur_t* cur) {
        (void)tb_tlicur_bindint(cur, "ID", &id);
        (void)tb_tlicur_bindstr(cur, "COLUMN_NAME", &colname);
        (void)tb_tlicur_bindint(cur, "ATTR_TYPE", &attrtype);
        (void)tb_tlicur_bindstr(cur, "NULLABLE", &nullable);
        (void)tb_tlicur_bindint(cur, "NULLABLE_ODBC", &nullodbc);
    });
    if (c == nullptr) {
        tb_tlicon_free(tcon);
        return notexist(p_errh, name, cd, relh);
    }
    // The new name is made of the old one, the column id and the text of the format, so the buffer
    // has 40 bytes beyond the old name. snprintf cuts the text at that size instead of writing
    // past it.
    const std::size_t size = std::strlen(name) + 40;
    char* newname = static_cast<char*>(SsMemAlloc(size));
    // The id comes from the row just fetched. With it in the name, two dropped columns that had
    // the same name do not clash.
    std::snprintf(newname, size, TB_DD_DELETEDCOLFMT, static_cast<long>(id), name);
    colname = newname;
    attrtype = TB_DD_ATTRKIND_DROPPED;
    nullable = mut(tb_dd_yesno(true));
    nullodbc = 1;
    (void)tb_tlicur_update(c);
    tb_tlicur_free(c);
    // Freed only after the update, because colname, which the cursor reads, points at it.
    SsMemFree(newname);
    tb_tlicon_free(tcon);
    return alterrel(cd, trans, relh, false, p_errh);
}

// Rewrites the size columns of the stored row. The SQL type and its name may change, but not the
// underlying data type, so DATA_TYPE_NUMBER needs no update.
int tb_dd_modifycolumn(rs_sysi_t* cd, tb_trans_t* trans, rs_relh_t* relh, const char* name, rs_atype_t* atype,
                       rs_auth_t* /*auth*/, su_err_t** p_errh) {
    profdd prof(cd);
    const int sqlno = visiblecolumn(cd, relh, name);
    if (sqlno < 0) {
        return notexist(p_errh, name, cd, relh);
    }
    // sqlno counts user-visible columns, so it must be used with the sql_ accessor; as a plain
    // attribute index it could hit a different column.
    const rs_atype_t* old = rs_ttype_sql_atype(cd, rs_relh_ttype(cd, relh), sqlno);
    if (rs_atype_datatype(cd, old) != rs_atype_datatype(cd, atype)) {
        rs_error_create(p_errh, E_INCOMPATMODIFY_SSS, name, rs_atype_name(cd, old), rs_atype_name(cd, atype));
        return E_INCOMPATMODIFY_SSS;
    }
    tb_tlicon_t* tcon = tb_tlicon_createtrans(cd, trans);
    colsizes sizes{};
    tb_tlicur_t* c = columnrow(tcon, rs_relh_relid(cd, relh), name, [&](tb_tlicur_t* cur) { bindsizes(cur, &sizes); });
    if (c == nullptr) {
        tb_tlicon_free(tcon);
        return notexist(p_errh, name, cd, relh);
    }
    // Must follow columnrow, whose fetch has just filled sizes and the NULL flags from the old
    // row; set any earlier, the new values would be overwritten.
    sizes = sizesof(cd, atype);
    setsizenulls(c, sizes);
    (void)tb_tlicur_update(c);
    tb_tlicur_free(c);
    tb_tlicon_free(tcon);
    return alterrel(cd, trans, relh, false, p_errh);
}

// Changes nothing but the name in the column row; id, number and type stay.
int tb_dd_renamecolumn(rs_sysi_t* cd, tb_trans_t* trans, rs_relh_t* relh, const char* oldname,
                       const char* newname, rs_auth_t* /*auth*/, su_err_t** p_errh) {
    profdd prof(cd);
    if (visiblecolumn(cd, relh, oldname) < 0) {
        return notexist(p_errh, oldname, cd, relh);
    }
    // Renaming a column to its own name is refused here too, as the lookup then finds the column
    // itself.
    if (rs_aname_isreserved(newname) || rs_ttype_sql_anobyname(cd, rs_relh_ttype(cd, relh), newname) >= 0) {
        rs_error_create(p_errh, E_ATTREXISTONREL_SS, newname, rs_relh_name(cd, relh));
        return E_ATTREXISTONREL_SS;
    }
    tb_tlicon_t* tcon = tb_tlicon_createtrans(cd, trans);
    char* colname = nullptr;
    tb_tlicur_t* c = columnrow(tcon, rs_relh_relid(cd, relh), oldname,
                               [&](tb_tlicur_t* cur) { (void)tb_tlicur_bindstr(cur, "COLUMN_NAME", &colname); });
    if (c == nullptr) {
        tb_tlicon_free(tcon);
        return notexist(p_errh, oldname, cd, relh);
    }
    // The fetch left this pointing at the old name; the cursor takes the new one from the same
    // variable.
    colname = mut(newname);
    (void)tb_tlicur_update(c);
    tb_tlicur_free(c);
    tb_tlicon_free(tcon);
    return alterrel(cd, trans, relh, false, p_errh);
}

// ==== table modes ===============================================================================

int tb_dd_settablemodeop(rs_sysi_t* cd, tb_trans_t* trans, rs_relh_t* relh, int mode, su_err_t** p_errh) {
    profdd prof(cd);
    tb_tlicon_t* tcon = tb_tlicon_createtrans(cd, trans);
    // 1 means success and 0 a refusal with the error in p_errh, the reverse of the ALTER TABLE
    // functions above, which return 0 for success.
    int ok = tb_dd_settablemode(cd, tcon, relh, mode, p_errh);
    tb_tlicon_free(tcon);
    return ok;
}

// Keeps one row per table whose MODE text lists the words in force. Every refusal comes before the
// handle or the row is touched. Returns 1 when the mode is set or was set already, else 0.
int tb_dd_settablemode(rs_sysi_t* cd, tb_tlicon_t* tcon, rs_relh_t* relh, int mode, su_err_t** p_errh) {
    // The mode is used as an index into modewords further down, so it has to be in range.
    ss_assert(mode >= TB_DD_MODE_OPTIMISTIC && mode <= TB_DD_MODE_MAINMEMORY);
    if (rs_relh_issysrel(cd, relh)) {
        rs_error_create(p_errh, E_NOPRIV);
        return 0;
    }
    // Refused before the cursor is opened: a table that has foreign keys cannot be kept in main
    // memory.
    if (mode == TB_DD_MODE_MAINMEMORY && su_pa_nelems(rs_relh_refkeys(cd, relh)) > 0) {
        rs_error_create(p_errh, E_MMINOFORKEY);
        return 0;
    }
    tb_tlicur_t* c = syscursor(tcon, TB_DD_SYS_TABLEMODES);
    if (c == nullptr) {
        const char* text = nullptr;
        int code = 0;
        (void)tb_tlicon_geterror(tcon, &text, &code);
        rs_error_createtext(p_errh, code, text);
        return 0;
    }
    // Serves as the search value and also as the bound ID column, so a first row for the table is
    // inserted with the right id.
    ss_int4_t id = static_cast<ss_int4_t>(rs_relh_relid(cd, relh));
    char* modetext = nullptr;
    dt_date_t modtime;
    char* moduser = nullptr;
    (void)tb_tlicur_bindint(c, "ID", &id);
    (void)tb_tlicur_bindstr(c, "MODE", &modetext);
    (void)tb_tlicur_binddate(c, "MODIFY_TIME", &modtime);
    (void)tb_tlicur_bindstr(c, "MODIFY_USER", &moduser);
    // A table whose mode was never set has no row; found then turns the write at the end into an
    // insert instead of an update.
    bool found = tb_tlicur_constrint4(c, "ID", RS_RELOP_EQUAL, id) == 0 && tb_tlicur_open(c) == 0 &&
                 tb_tlicur_next(c) == 0;
    const modeword& w = modewords[mode];
    // modetext means something only after a fetch, so without a row the old text is taken as null.
    const char* old = found ? modetext : nullptr;
    // The word is there already: success without a write, which leaves the modify time and user as
    // they were and records no change.
    if (tb_dd_modeword_find(old, w.add) != nullptr) {
        tb_tlicur_free(c);
        return 1;
    }
    // Asking for OPTIMISTIC on a MAINMEMORY table ends here; the other modes have no such word.
    if (w.refusedby != nullptr && tb_dd_modeword_find(old, w.refusedby) != nullptr) {
        tb_tlicur_free(c);
        rs_error_create(p_errh, E_ILLTABMODECOMB);
        return 0;
    }
    // The handle is changed along with the stored text. The check modes use a flag of their own,
    // so they leave the concurrency mode alone.
    switch (mode) {
        case TB_DD_MODE_OPTIMISTIC:
            rs_relh_setmode(cd, relh, RS_RELMODE_OPTIMISTIC);
            break;
        case TB_DD_MODE_PESSIMISTIC:
            rs_relh_setmode(cd, relh, RS_RELMODE_PESSIMISTIC);
            break;
        case TB_DD_MODE_NOCHECK:
            rs_relh_setnocheck(cd, relh);
            break;
        case TB_DD_MODE_CHECK:
            rs_relh_clearnocheck(cd, relh);
            break;
        default:
            rs_relh_setmode(cd, relh, RS_RELMODE_MAINMEMORY);
            break;
    }
    // The old text, less the opposite word, a blank and the new word.
    const std::size_t oldlen = old != nullptr ? std::strlen(old) : 0;
    // The 2 covers the blank and the terminating null: "PESSIMISTIC" plus "NOCHECK" needs 11 + 7 +
    // 2 = 20 bytes. Taking a word out only makes the text shorter.
    char* text = static_cast<char*>(SsMemAlloc(oldlen + std::strlen(w.add) + 2));
    text[0] = '\0';
    if (old != nullptr) {
        std::memcpy(text, old, oldlen + 1);
        // From "OPTIMISTIC NOCHECK" to PESSIMISTIC, the removal leaves "NOCHECK" and the result is
        // "NOCHECK PESSIMISTIC". From "OPTIMISTIC" alone nothing is left, and the squeeze drops
        // the blank that then stands in front.
        tb_dd_modeword_remove(text, w.remove);
        std::strcat(text, " ");
    }
    std::strcat(text, w.add);
    tb_dd_modeword_squeeze(text);
    modetext = text;
    tb_dd_now(&modtime);
    moduser = mut(rs_auth_username(cd, rs_sysi_auth(cd)));
    setnull(c, "MODE", false);
    setnull(c, "MODIFY_TIME", false);
    // Without a user name the column is written as NULL; otherwise a flag left by the fetched row
    // has to be cleared.
    setnull(c, "MODIFY_USER", moduser == nullptr);
    (void)(found ? tb_tlicur_update(c) : tb_tlicur_insert(c));
    tb_tlicur_free(c);
    SsMemFree(text);
    // Notes the table as altered in the transaction. A mode that was already set returned earlier
    // and does not get here.
    tb_trans_ddalter(cd, tb_tlicon_trans(tcon), relh);
    return 1;
}

// ==== deleting ==================================================================================

void tb_dd_deleterel(tb_tlicon_t* tcon, rs_relh_t* relh) {
    // The handle must still be complete: its key list is what finds the key parts. Foreign keys go
    // by the table that created them.
    rs_sysi_t* cd = tb_tlicon_cd(tcon);
    const long relid = rs_relh_relid(cd, relh);
    deleterows(tcon, TB_DD_SYS_TABLES, "ID", relid);
    tb_dd_deletecolumns(tcon, relid);
    tb_dd_deletekeys(tcon, relh);
    tb_dd_deletemodes(tcon, relid);
    tb_dd_deleteforkeys(tcon, relh);
}

// A view has rows in three places, the shared table and column rows and its own text, and no keys
// or modes to remove.
void tb_dd_deleteview(tb_tlicon_t* tcon, rs_viewh_t* viewh) {
    rs_sysi_t* cd = tb_tlicon_cd(tcon);
    const long viewid = rs_viewh_viewid(cd, viewh);
    deleterows(tcon, TB_DD_SYS_TABLES, "ID", viewid);
    deleterows(tcon, TB_DD_SYS_VIEWS, "V_ID", viewid);
    tb_dd_deletecolumns(tcon, viewid);
}

// Removes one key and leaves the table's others. It needs two constraints, so it cannot use
// deleterows for the key row.
void tb_dd_deletekey(tb_tlicon_t* tcon, rs_relh_t* relh, rs_key_t* key) {
    rs_sysi_t* cd = tb_tlicon_cd(tcon);
    const ss_int4_t keyid = static_cast<ss_int4_t>(rs_key_id(cd, key));
    tb_tlicur_t* c = syscursor(tcon, TB_DD_SYS_KEYS);
    if (c != nullptr) {
        if (tb_tlicur_constrint4(c, "REL_ID", RS_RELOP_EQUAL, static_cast<ss_int4_t>(rs_relh_relid(cd, relh))) == 0 &&
            tb_tlicur_constrint4(c, "ID", RS_RELOP_EQUAL, keyid) == 0 && tb_tlicur_open(c) == 0) {
            while (tb_tlicur_next(c) == 0) {
                (void)tb_tlicur_delete(c);
            }
        }
        tb_tlicur_free(c);
    }
    // Done even when the key row could not be reached, as the parts are found by the key id alone.
    tb_dd_deletekeyparts(tcon, keyid);
}

void tb_dd_deletecolumns(tb_tlicon_t* tcon, long relid) { deleterows(tcon, TB_DD_SYS_COLUMNS, "REL_ID", relid); }

// The key rows go in one pass by relation id, but the parts are deleted key by key, with the ids
// taken from the handle. A key missing from the handle would leave its parts behind.
void tb_dd_deletekeys(tb_tlicon_t* tcon, rs_relh_t* relh) {
    rs_sysi_t* cd = tb_tlicon_cd(tcon);
    deleterows(tcon, TB_DD_SYS_KEYS, "REL_ID", rs_relh_relid(cd, relh));
    rs_key_t* key;
    su_pa_do_get(rs_relh_keys(cd, relh), i, key) { tb_dd_deletekeyparts(tcon, rs_key_id(cd, key)); }
}

void tb_dd_deletekeyparts(tb_tlicon_t* tcon, long keyid) { deleterows(tcon, TB_DD_SYS_KEYPARTS, "ID", keyid); }

void tb_dd_deletemodes(tb_tlicon_t* tcon, long relid) { deleterows(tcon, TB_DD_SYS_TABLEMODES, "ID", relid); }

// Works in three steps: delete the key rows while noting their ids and the tables they refer to,
// delete the parts of each key, then record a change on each buffered table that was referred to.
void tb_dd_deleteforkeys(tb_tlicon_t* tcon, rs_relh_t* relh) {
    rs_sysi_t* cd = tb_tlicon_cd(tcon);
    const long relid = rs_relh_relid(cd, relh);
    tb_tlicur_t* c = syscursor(tcon, TB_DD_SYS_FORKEYS);
    if (c == nullptr) {
        return;
    }
    // Every foreign key the table created goes with all its parts: the
    // referenced side's key included, whose row names the other table.
    std::vector<long> keyids;
    std::vector<long> referenced;
    ss_int4_t id = 0;
    ss_int4_t refrelid = 0;
    (void)tb_tlicur_bindint(c, "ID", &id);
    (void)tb_tlicur_bindint(c, "REF_REL_ID", &refrelid);
    if (tb_tlicur_constrint4(c, "CREATE_REL_ID", RS_RELOP_EQUAL, static_cast<ss_int4_t>(relid)) == 0 &&
        tb_tlicur_open(c) == 0) {
        while (tb_tlicur_next(c) == 0) {
            // Copied out because the next fetch overwrites id, and the parts are deleted only
            // after this cursor is freed.
            keyids.push_back(id);
            // The table itself is left out when a key refers to its own table, and a table
            // referred to by several keys is noted once: references to 7, 9 and 7 give 7 and 9.
            if (refrelid != relid &&
                std::find(referenced.begin(), referenced.end(), static_cast<long>(refrelid)) == referenced.end()) {
                referenced.push_back(refrelid);
            }
            (void)tb_tlicur_delete(c);
        }
    }
    tb_tlicur_free(c);
    for (long keyid : keyids) {
        tb_dd_deleteforkeyparts(tcon, keyid);
    }
    // A buffered handle of a referenced table still carries the dead key:
    // the change recorded makes the commit drop it from the buffer.
    rs_rbuf_t* rbuf = rs_sysi_rbuf(cd);
    for (long other : referenced) {
        rs_entname_t* name = nullptr;
        // The buffer knows no name for this id, so there is no handle to look for.
        if (rs_rbuf_relnamebyid(cd, rbuf, other, &name) == 0) {
            continue;
        }
        rs_relh_t* otherh = nullptr;
        long otherid = 0;
        // Only this answer comes with a handle. It is given back with rs_relh_done once the change
        // is recorded, and the name is freed in either case.
        if (rs_rbuf_findrel(cd, rbuf, name, &otherh, &otherid) == RSRBUF_BUFFERED) {
            tb_trans_ddalter(cd, tb_tlicon_trans(tcon), otherh);
            rs_relh_done(cd, otherh);
        }
        rs_entname_free(name);
    }
}

void tb_dd_deleteforkeyparts(tb_tlicon_t* tcon, long keyid) { deleterows(tcon, TB_DD_SYS_FORKEYPARTS, "ID", keyid); }

// ==== ALTER TABLE SET SCHEMA ====================================================================

namespace {

// Shared by the checks of the new and the old schema, which must both be names of known users.
int illegaluser(su_err_t** p_errh, const char* name) {
    rs_error_create(p_errh, E_ILLUSERNAME_S, name);
    return E_ILLUSERNAME_S;
}

}  // namespace

// Moves a table to another schema in a fixed order: check both owners, reserve the new name,
// update the table row, record the rename in the engine, then adjust the privileges. Returns 0 or
// an error code.
int tb_dd_setschema(rs_sysi_t* cd, tb_trans_t* trans, rs_relh_t* relh, const char* newschema, rs_auth_t* auth,
                    su_err_t** p_errh) {
    profdd prof(cd);
    const long relid = rs_relh_relid(cd, relh);
    const char* name = rs_relh_name(cd, relh);
    const char* oldschema = rs_relh_schema(cd, relh);
    tb_tlicon_t* tcon = tb_tlicon_createtrans(cd, trans);
    // Both owners are checked before anything is written or reserved, so
    // a refusal leaves neither a changed row nor a held name.
    long newid = -1;
    long oldid = -1;
    int rc = 0;
    if (!tb_user_idbyname(tcon, newschema, &newid)) {
        rc = illegaluser(p_errh, newschema);
    } else if (oldschema == nullptr || !tb_user_idbyname(tcon, oldschema, &oldid)) {
        rc = illegaluser(p_errh, oldschema != nullptr ? oldschema : "");
    }
    rs_entname_t newname;
    rs_entname_initbuf(&newname, newschema, name);
    rs_rbuf_t* rbuf = rs_sysi_rbuf(cd);
    // Holds the name in the new schema for this relation, so no other object can take it before
    // the commit. If it is taken already, the move ends with nothing written.
    if (rc == 0 && !rs_rbuf_reservename(cd, rbuf, &newname, RSRBUF_ENTITY_RELATION, relid)) {
        rs_error_create(p_errh, E_RELEXIST_S, name);
        rc = E_RELEXIST_S;
    }
    if (rc != 0) {
        tb_tlicon_free(tcon);
        return rc;
    }
    // Stays false when there is no cursor or the row cannot be fetched; both are reported below as
    // a missing relation.
    bool updated = false;
    if (tb_tlicur_t* c = syscursor(tcon, TB_DD_SYS_TABLES); c != nullptr) {
        char* schema = nullptr;
        (void)tb_tlicur_bindstr(c, "TABLE_SCHEMA", &schema);
        if (tb_tlicur_constrint4(c, "ID", RS_RELOP_EQUAL, static_cast<ss_int4_t>(relid)) == 0 &&
            tb_tlicur_open(c) == 0 && tb_tlicur_next(c) == 0) {
            // Assigned after the fetch, which has just put the old schema into the same variable.
            schema = mut(newschema);
            (void)tb_tlicur_update(c);
            updated = true;
        }
        tb_tlicur_free(c);
    }
    dbe_trx_t* trx = nullptr;
    if (!updated) {
        // The buffer knows a relation whose dictionary row is gone.
        rs_error_create(p_errh, E_RELNOTEXIST_S, name);
        rc = E_RELNOTEXIST_S;
    } else if ((rc = begintrx(cd, trans, &trx, p_errh)) == 0 && (rc = dbe_trx_renamerel(trx, relh, &newname)) != 0) {
        rs_error_create(p_errh, rc);
    }
    if (rc != 0) {
        // Not recorded: the reservation is ours to give back (a recorded
        // rename gives it back at the rollback, or moves the entry at the
        // commit).
        (void)rs_rbuf_releasename(cd, rbuf, &newname, RSRBUF_ENTITY_RELATION);
        tb_tlicon_free(tcon);
        return rc;
    }
    // The grantor is the authorization passed in, else that of the session, and -1 when there is
    // neither.
    rs_auth_t* a = auth != nullptr ? auth : rs_sysi_auth(cd);
    const long grantor = a != nullptr ? rs_auth_userid(cd, a) : -1;
    // The functions take a list of user ids; the -1 closes it.
    const long newowner[] = {newid, -1};
    const long oldowner[] = {oldid, -1};
    // These calls answer 0 for failure, and the second runs only if the first worked. The rename
    // is recorded by now, so a failure returns its code without releasing the name, which is left
    // to the rollback.
    if (tb_priv_grantrellist(tcon, false, grantor, true, relid, TB_PRIV_CREATOR, newowner, p_errh) == 0 ||
        tb_priv_grantrellist(tcon, true, oldid, false, relid, TB_PRIV_ALTER, oldowner, p_errh) == 0) {
        rc = p_errh != nullptr && *p_errh != nullptr ? rs_error_code(cd, *p_errh) : tb_trans_errcode(cd, trans);
    }
    tb_tlicon_free(tcon);
    return rc;
}
