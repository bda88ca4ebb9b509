// tab1ddr: dictionary reading (see the "dictionary reading" section of
// tab1dd.h).  Every reader runs equality-constrained internal cursors on
// the _SYSTEM tables and relies on their clustering keys' order: columns
// come in COLUMN_NUMBER order and key parts in KEYP_NO order, so neither
// number is bound, and rs_key_addpart refuses a part out of turn.
//
// A failure of the cursor interface is a bug or a broken catalog, and ends
// the process, with one exception: a database made before SYS_FORKEYS,
// SYS_FORKEYPARTS or SYS_TABLEMODES existed is read, by roll-forward, before
// the upgrade adds them, so a missing one of these reads as no rows.
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "engine/dbe0db.h"
#include "engine/dbe8msg.h"
#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "table/tab0tli.h"
#include "table/tab1dd.h"
#include "types/rs0atype.h"
#include "types/rs0aval.h"
#include "types/rs0key.h"
#include "types/rs0relh.h"
#include "types/rs0ttype.h"
#include "types/uti0vad.h"

namespace {

// A cursor on a _SYSTEM table; none when the table does not exist and
// mayabsent is set.  Any other failure is an internal error.
tb_tlicur_t* syscursor(tb_tlicon_t* tcon, const char* table, bool mayabsent = false) {
    tb_tlicur_t* c = tb_tlicur_create(tcon, RS_RELH_SYSSCHEMA, table);
    if (c == nullptr) {
        int code = tb_tlicon_errcode(tcon);
        ss_rc_assert(mayabsent && code == E_RELNOTEXIST_S, code);
        tb_tlicon_clearerror(tcon);
    }
    return c;
}

// A cursor call that must answer 0.  The readers name only columns the
// system tables have: one the cursor does not find is missing from the
// table's SYS_COLUMNS rows, a damaged row.
void must(int rc) {
    if (rc == TLI_ERR_COLNAME) {
        dbe_db_printfileerror(__FILE__, __LINE__, 0,
                              "SYS_COLUMNS rows of a system table: a column it has is missing");
    }
    ss_rc_assert(rc == TLI_RC_SUCC, rc);
}

// The next row: true with a row, false at the end; anything else is an
// internal error.
bool nextrow(tb_tlicur_t* c) {
    int rc = tb_tlicur_next(c);
    ss_rc_assert(rc == TLI_RC_SUCC || rc == TLI_RC_END, rc);
    return rc == TLI_RC_SUCC;
}

// Constrains col = id and opens.
void openbyid(tb_tlicur_t* c, const char* col, long id) {
    must(tb_tlicur_constrlong(c, col, RS_RELOP_EQUAL, id));
    must(tb_tlicur_open(c));
}

// A name column as the fetch bound it (data and length without the
// stored NUL): a stored name is at least one byte, none of them zero,
// and its NUL; anything else is a damaged dictionary row, which would
// read as another name (a shorter one, or past the value).
const char* namecolumn(const char* data, ss_int4_t len, const char* table, const char* col, long id) {
    if (data == nullptr || len < 1 || std::memchr(data, 0, static_cast<std::size_t>(len)) != nullptr ||
        data[len] != '\0') {
        char text[120];
        std::snprintf(text, sizeof(text), "%s row of id %ld: %s is not a name", table, id, col);
        dbe_db_printfileerror(__FILE__, __LINE__, 0, text);
    }
    return data;
}

// The SYS_TABLES row of an id: entity name and check text copied out.
struct tablerow {
    rs_entname_t* name = nullptr;
    char* checkstring = nullptr;
};

bool readtablerow(tb_tlicon_t* tcon, long id, tablerow* out) {
    tb_tlicur_t* c = syscursor(tcon, TB_DD_SYS_TABLES);
    char* name = nullptr;
    ss_int4_t namelen = 0;
    char* type = nullptr;
    char* schema = nullptr;
    ss_int4_t schemalen = 0;
    char* check = nullptr;
    must(tb_tlicur_binddata(c, "TABLE_NAME", &name, &namelen));
    must(tb_tlicur_bindstr(c, "TABLE_TYPE", &type));
    must(tb_tlicur_binddata(c, "TABLE_SCHEMA", &schema, &schemalen));
    must(tb_tlicur_bindstr(c, "CHECKSTRING", &check));
    openbyid(c, "ID", id);
    bool found = nextrow(c);
    if (found) {
        out->name = rs_entname_create(namecolumn(schema, schemalen, TB_DD_SYS_TABLES, "TABLE_SCHEMA", id),
                                      namecolumn(name, namelen, TB_DD_SYS_TABLES, "TABLE_NAME", id));
        out->checkstring = check != nullptr ? SsMemStrdup(check) : nullptr;
    }
    tb_tlicur_free(c);
    return found;
}

void freetablerow(tablerow* row) {
    if (row->name != nullptr) {
        rs_entname_free(row->name);
    }
    if (row->checkstring != nullptr) {
        SsMemFree(row->checkstring);
    }
}

// CONST_VALUE holds a part's constant as the bytes of its va; anything
// else is a damaged dictionary row.
const va_t* constantva(const char* data, ss_int4_t len, rs_key_t* key, int partno) {
    const auto* b = reinterpret_cast<const ss_byte_t*>(data);
    if (len < 1 || va_lenlen_h(b[0]) > len || static_cast<ss_int4_t>(va_grosslen_b(b)) != len) {
        char text[80];
        std::snprintf(text, sizeof(text), "constant of part %d of key %ld is not a value", partno,
                      static_cast<long>(key->k_id));
        dbe_db_printfileerror(__FILE__, __LINE__, 0, text);
    }
    return reinterpret_cast<const va_t*>(b);
}

// The parts of one key from SYS_KEYPARTS or SYS_FORKEYPARTS; false when
// the foreign-key table is missing.
bool readparts(tb_tlicon_t* tcon, rs_key_t* key, bool forkey) {
    rs_sysi_t* cd = tb_tlicon_cd(tcon);
    tb_tlicur_t* c = syscursor(tcon, forkey ? TB_DD_SYS_FORKEYPARTS : TB_DD_SYS_KEYPARTS, forkey);
    if (c == nullptr) {
        return false;
    }
    ss_int4_t kind = 0;
    ss_int4_t ano = 0;
    char* asc = nullptr;
    char* constdata = nullptr;
    ss_int4_t constlen = 0;
    must(tb_tlicur_bindint(c, "ATTR_TYPE", &kind));
    must(tb_tlicur_bindint(c, "ATTR_NO", &ano));
    must(tb_tlicur_binddata(c, "CONST_VALUE", &constdata, &constlen));
    if (!forkey) {
        must(tb_tlicur_bindstr(c, "ASCENDING", &asc));
    }
    openbyid(c, "ID", rs_key_id(cd, key));
    for (int i = 0; nextrow(c); i++) {
        // A constant part and only a constant part holds a constant; the
        // kinds are the row type's and the constants'.
        bool isconst = kind >= RS_ATTRKIND_KEYCONSTCHAR && kind <= RS_ATTRKIND_KEYID;
        if ((!isconst && (kind < RS_ATTRKIND_USER || kind > RS_ATTRKIND_TUPLEVERSION)) ||
            isconst != (constdata != nullptr)) {
            char text[120];
            std::snprintf(text, sizeof(text), "part %d of key %ld: kind %ld %s a constant", i,
                          static_cast<long>(rs_key_id(cd, key)), static_cast<long>(kind),
                          constdata != nullptr ? "with" : "without");
            dbe_db_printfileerror(__FILE__, __LINE__, 0, text);
        }
        const va_t* constva = constdata != nullptr ? constantva(constdata, constlen, key, i) : nullptr;
        rs_key_addpart(cd, key, i, kind, !forkey && tb_dd_isyes(asc), ano, constva);
    }
    tb_tlicur_free(c);
    return true;
}

// A key as the engine and the planner take it: every key value starts
// with the key id, so part 0 is the key-id constant; the reference parts
// are among the parts; a column part names a column of the row type; a
// constant part holds its constant.
const char* keydamage(rs_sysi_t* cd, rs_ttype_t* ttype, rs_key_t* key) {
    int n = rs_key_nparts(cd, key);
    if (n < 2) {
        return "fewer than two parts";
    }
    if (rs_key_nref(cd, key) < 1 || rs_key_nref(cd, key) > n) {
        return "KEY_NREF is not a part count";
    }
    for (int i = 0; i < n; i++) {
        int kind = rs_key_partkind(cd, key, i);
        int ano = rs_key_partano(cd, key, i);
        bool isconst = kind >= RS_ATTRKIND_KEYCONSTCHAR && kind <= RS_ATTRKIND_KEYID;
        if ((i == 0) != (kind == RS_ATTRKIND_KEYID)) {
            return "the key-id part is not part 0";
        }
        // (The parts' kinds and constants were checked as they were read.)
        if (!isconst && (ano < 0 || ano >= rs_ttype_nattrs(cd, ttype))) {
            return "a part that names no column";
        }
        // A key holds a column once: its part map, its search ranges and
        // the row it carries count on it.
        for (int j = 0; !isconst && j < i; j++) {
            if (!rs_key_partisconst(cd, key, j) && rs_key_partano(cd, key, j) == ano) {
                return "two parts that name one column";
            }
        }
    }
    return nullptr;
}

[[noreturn]] void keyerror(long relid, long keyid, const char* what) {
    char text[200];
    std::snprintf(text, sizeof(text), "SYS_KEYS row of id %ld (relation %ld): %s", keyid, relid, what);
    dbe_db_printfileerror(__FILE__, __LINE__, 0, text);
}

}  // namespace

const char* tb_dd_modeword_find(const char* text, const char* word) {
    if (text == nullptr) {
        return nullptr;
    }
    // Only the first occurrence counts, and what follows it is not looked
    // at: stored modes were written and read by this rule.
    const char* p = std::strstr(text, word);
    if (p == nullptr || (p != text && p[-1] != ' ')) {
        return nullptr;
    }
    return p;
}

rs_ttype_t* tb_dd_readcolumns(tb_tlicon_t* tcon, long relid) {
    rs_sysi_t* cd = tb_tlicon_cd(tcon);
    rs_ttype_t* ttype = rs_ttype_create(cd);
    tb_tlicur_t* c = syscursor(tcon, TB_DD_SYS_COLUMNS);
    ss_int4_t id = 0;
    char* name = nullptr;
    ss_int4_t sqltype = 0;
    ss_int4_t dtclass = 0;
    ss_int4_t charlen = 0;
    ss_int4_t precision = 0;
    ss_int4_t scale = 0;
    char* nullable = nullptr;
    ss_int4_t attrtype = 0;
    must(tb_tlicur_bindint(c, "ID", &id));
    must(tb_tlicur_bindstr(c, "COLUMN_NAME", &name));
    must(tb_tlicur_bindint(c, "SQL_DATA_TYPE_NUM", &sqltype));
    must(tb_tlicur_bindint(c, "DATA_TYPE_NUMBER", &dtclass));
    must(tb_tlicur_bindint(c, "CHAR_MAX_LENGTH", &charlen));
    must(tb_tlicur_bindint(c, "NUMERIC_PRECISION", &precision));
    must(tb_tlicur_bindint(c, "NUMERIC_SCALE", &scale));
    must(tb_tlicur_bindstr(c, "NULLABLE", &nullable));
    must(tb_tlicur_bindint(c, "ATTR_TYPE", &attrtype));
    openbyid(c, "REL_ID", relid);
    for (int i = 0; nextrow(c); i++) {
        // The type table is indexed by the code and its class: a code or
        // class that is none of the table's, or a kind no column has, is
        // a damaged row, refused before any value is read by it.
        if (!rs_atype_isvalid(cd, attrtype, dtclass, sqltype) ||
            (attrtype != RS_ATTRKIND_USER && attrtype != RS_ATTRKIND_TUPLEID &&
             attrtype != RS_ATTRKIND_TUPLEVERSION && attrtype != TB_DD_ATTRKIND_DROPPED)) {
            char text[160];
            std::snprintf(text, sizeof(text),
                          "SYS_COLUMNS row of id %ld (column %d of relation %ld): type %ld, class %ld, kind %ld",
                          static_cast<long>(id), i, relid, static_cast<long>(sqltype),
                          static_cast<long>(dtclass), static_cast<long>(attrtype));
            dbe_db_printfileerror(__FILE__, __LINE__, 0, text);
        }
        long len;
        long sc;
        if (dtclass == RS_DT_CHAR) {
            len = charlen;
            sc = scale;  // a NULL reads 0
        } else {
            len = tb_tlicur_isnull(c, "NUMERIC_PRECISION") ? 2147483647L : precision;
            sc = tb_tlicur_isnull(c, "NUMERIC_SCALE") ? -1 : scale;
        }
        rs_atype_t* at = rs_atype_new(cd, attrtype, dtclass, sqltype, len, sc, tb_dd_isyes(nullable));
        rs_ttype_setatype(cd, ttype, i, at);
        rs_atype_free(cd, at);
        rs_ttype_setaname(cd, ttype, i, name);
        rs_ttype_setattrid(cd, ttype, i, id);
    }
    tb_tlicur_free(c);
    return ttype;
}

rs_relh_t* tb_dd_readrel(tb_tlicon_t* tcon, long relid) {
    rs_sysi_t* cd = tb_tlicon_cd(tcon);
    rs_ttype_t* ttype = tb_dd_readcolumns(tcon, relid);
    rs_ttype_addpseudoatts(cd, ttype);
    tablerow row;
    if (!readtablerow(tcon, relid, &row)) {
        rs_ttype_free(cd, ttype);
        return nullptr;
    }
    rs_relh_t* relh = rs_relh_init(cd, row.name, relid, ttype);
    rs_ttype_free(cd, ttype);
    if (row.checkstring != nullptr) {
        rs_relh_setcheckstring(cd, relh, row.checkstring);
    }
    freetablerow(&row);
    tb_dd_readmodes(tcon, relh);
    tb_dd_readcardinal(tcon, relh);
    tb_dd_readkeys(tcon, relh);
    tb_dd_readforkeys(tcon, relh);
    return relh;
}

rs_viewh_t* tb_dd_readview(tb_tlicon_t* tcon, long viewid) {
    rs_sysi_t* cd = tb_tlicon_cd(tcon);
    rs_ttype_t* ttype = tb_dd_readcolumns(tcon, viewid);
    tablerow row;
    if (!readtablerow(tcon, viewid, &row)) {
        rs_ttype_free(cd, ttype);
        return nullptr;
    }
    rs_viewh_t* viewh = rs_viewh_init(cd, row.name, viewid, ttype);
    rs_ttype_free(cd, ttype);
    freetablerow(&row);

    tb_tlicur_t* c = syscursor(tcon, TB_DD_SYS_VIEWS);
    char* text = nullptr;
    must(tb_tlicur_bindstr(c, "TEXT", &text));
    openbyid(c, "V_ID", viewid);
    bool found = nextrow(c);
    if (found) {
        rs_viewh_setdeftext(cd, viewh, text);
    }
    tb_tlicur_free(c);
    if (!found) {
        // A view is its text: without it there is nothing to load.
        rs_viewh_done(cd, viewh);
        return nullptr;
    }
    return viewh;
}

void tb_dd_readmodes(tb_tlicon_t* tcon, rs_relh_t* relh) {
    rs_sysi_t* cd = tb_tlicon_cd(tcon);
    if (rs_relh_issysrel(cd, relh)) {
        return;
    }
    tb_tlicur_t* c = syscursor(tcon, TB_DD_SYS_TABLEMODES, true);
    bool found = false;
    if (c != nullptr) {
        char* mode = nullptr;
        must(tb_tlicur_bindstr(c, "MODE", &mode));
        openbyid(c, "ID", rs_relh_relid(cd, relh));
        found = nextrow(c);
        if (found) {
            if (tb_dd_modeword_find(mode, "PESSIMISTIC") != nullptr) {
                rs_relh_setmode(cd, relh, RS_RELMODE_PESSIMISTIC);
            }
            if (tb_dd_modeword_find(mode, "NOCHECK") != nullptr) {
                rs_relh_setnocheck(cd, relh);
            }
            if (tb_dd_modeword_find(mode, "MAINMEMORY") != nullptr) {
                rs_relh_setmode(cd, relh, RS_RELMODE_MAINMEMORY);
            }
        }
        tb_tlicur_free(c);
    }
    if (!found && dbe_db_ispessimistic(tb_tlicon_db(tcon))) {
        rs_relh_setmode(cd, relh, RS_RELMODE_PESSIMISTIC);
    }
}

void tb_dd_readcardinal(tb_tlicon_t* tcon, rs_relh_t* relh) {
    rs_sysi_t* cd = tb_tlicon_cd(tcon);
    tb_tlicur_t* c = syscursor(tcon, TB_DD_SYS_CARDINAL);
    ss_int4_t ntuples = 0;
    ss_int4_t nbytes = 0;
    must(tb_tlicur_bindint(c, "CARDIN", &ntuples));
    must(tb_tlicur_bindint(c, "SIZE", &nbytes));
    openbyid(c, "REL_ID", rs_relh_relid(cd, relh));
    if (nextrow(c)) {
        rs_relh_setcarddata(cd, relh, ntuples, nbytes);
    }
    tb_tlicur_free(c);
}

void tb_dd_readkeys(tb_tlicon_t* tcon, rs_relh_t* relh) {
    rs_sysi_t* cd = tb_tlicon_cd(tcon);
    tb_tlicur_t* c = syscursor(tcon, TB_DD_SYS_KEYS);
    char* name = nullptr;
    ss_int4_t id = 0;
    char* unique = nullptr;
    char* clustering = nullptr;
    char* primary = nullptr;
    char* prejoined = nullptr;
    char* schema = nullptr;
    ss_int4_t nref = 0;
    must(tb_tlicur_bindstr(c, "KEY_NAME", &name));
    must(tb_tlicur_bindint(c, "ID", &id));
    must(tb_tlicur_bindstr(c, "KEY_UNIQUE", &unique));
    must(tb_tlicur_bindstr(c, "KEY_CLUSTERING", &clustering));
    must(tb_tlicur_bindstr(c, "KEY_PRIMARY", &primary));
    must(tb_tlicur_bindstr(c, "KEY_PREJOINED", &prejoined));
    must(tb_tlicur_bindstr(c, "KEY_SCHEMA", &schema));
    must(tb_tlicur_bindint(c, "KEY_NREF", &nref));
    long relid = rs_relh_relid(cd, relh);
    openbyid(c, "REL_ID", relid);
    int nclust = 0;
    while (nextrow(c)) {
        rs_key_t* key = rs_key_init(cd, name, id, tb_dd_isyes(unique), tb_dd_isyes(clustering),
                                    tb_dd_isyes(primary), tb_dd_isyes(prejoined), nref);
        // The parts' cursor is a second one, opened while this one stays on
        // its row.
        tb_dd_readkeyparts(tcon, key);
        // Refused here, before a search plan or a key value is made of it.
        if (const char* what = keydamage(cd, rs_relh_ttype(cd, relh), key)) {
            keyerror(relid, id, what);
        }
        nclust += rs_key_isclustering(cd, key) ? 1 : 0;
        rs_relh_addkey(cd, relh, key);
    }
    tb_tlicur_free(c);
    // The clustering key's value carries the row: a table with keys has
    // one.
    if (nclust > 1 || (nclust == 0 && su_pa_nelems(rs_relh_keys(cd, relh)) > 0)) {
        char text[120];
        std::snprintf(text, sizeof(text), "SYS_KEYS rows of relation %ld: %d clustering keys", relid, nclust);
        dbe_db_printfileerror(__FILE__, __LINE__, 0, text);
    }
}

void tb_dd_readkeyparts(tb_tlicon_t* tcon, rs_key_t* key) {
    (void)readparts(tcon, key, false);
}

void tb_dd_readforkeys(tb_tlicon_t* tcon, rs_relh_t* relh) {
    rs_sysi_t* cd = tb_tlicon_cd(tcon);
    if (rs_relh_issysrel(cd, relh)) {
        return;
    }
    tb_tlicur_t* c = syscursor(tcon, TB_DD_SYS_FORKEYS, true);
    if (c == nullptr) {
        return;
    }
    ss_int4_t id = 0;
    ss_int4_t reftype = 0;
    ss_int4_t nref = 0;
    must(tb_tlicur_bindint(c, "ID", &id));
    must(tb_tlicur_bindint(c, "REF_TYPE", &reftype));
    must(tb_tlicur_bindint(c, "KEY_NREF", &nref));
    openbyid(c, "REF_REL_ID", rs_relh_relid(cd, relh));
    while (nextrow(c)) {
        rs_key_t* key = rs_key_init(cd, "", id, false, false, false, false, nref);
        rs_key_setreftype(cd, key, reftype);
        if (!tb_dd_readforkeyparts(tcon, key)) {
            // No SYS_FORKEYPARTS: no key can have been stored whole, so
            // none is read (this is the first key, the table is the same
            // for every one).
            rs_key_done(cd, key);
            break;
        }
        rs_relh_addrefkey(cd, relh, key);
    }
    tb_tlicur_free(c);
}

bool tb_dd_readforkeyparts(tb_tlicon_t* tcon, rs_key_t* key) {
    rs_sysi_t* cd = tb_tlicon_cd(tcon);
    if (!readparts(tcon, key, true)) {
        return false;
    }
    ss_rc_assert(rs_key_nparts(cd, key) > 0, rs_key_id(cd, key));
    return true;
}

namespace {

// The names of SYS_USERS (users and roles): the schemas an object can
// have besides _SYSTEM.
using ownerset = std::set<std::string, std::less<>>;

ownerset readowners(tb_tlicon_t* tcon) {
    ownerset owners;
    tb_tlicur_t* c = syscursor(tcon, TB_DD_SYS_USERS);
    char* name = nullptr;
    must(tb_tlicur_bindstr(c, "NAME", &name));
    must(tb_tlicur_open(c));
    while (nextrow(c)) {
        if (name != nullptr) {
            owners.emplace(name);
        }
    }
    tb_tlicur_free(c);
    return owners;
}

// An object is made only in the schema of an existing user, and a user
// whose schema holds objects cannot be dropped: a schema that names no
// user is a damaged row (a changed byte of "_SYSTEM" would otherwise hide
// a system table from the upgrade, which would make it again).
const char* ownedschema(const char* schema, const ownerset& owners, const char* table, const char* col, long id) {
    if (std::strcmp(schema, RS_RELH_SYSSCHEMA) != 0 && owners.find(schema) == owners.end()) {
        char text[200];
        std::snprintf(text, sizeof(text), "%s row of id %ld: %s %.80s names no user", table, id, col, schema);
        dbe_db_printfileerror(__FILE__, __LINE__, 0, text);
    }
    return schema;
}

// Name entries of code from every row of a table, when it exists.
void loadobjectnames(tb_tlicon_t* tcon, rs_rbuf_t* rbuf, const char* table, const char* namecol,
                     const char* schemacol, int entitycode) {
    rs_sysi_t* cd = tb_tlicon_cd(tcon);
    tb_tlicur_t* c = syscursor(tcon, table, true);
    if (c == nullptr) {
        return;
    }
    ss_int4_t id = 0;
    char* name = nullptr;
    ss_int4_t namelen = 0;
    char* schema = nullptr;
    ss_int4_t schemalen = 0;
    must(tb_tlicur_bindint(c, "ID", &id));
    must(tb_tlicur_binddata(c, namecol, &name, &namelen));
    must(tb_tlicur_binddata(c, schemacol, &schema, &schemalen));
    must(tb_tlicur_open(c));
    while (nextrow(c)) {
        rs_entname_t en;
        rs_entname_initbuf(&en, namecolumn(schema, schemalen, table, schemacol, id),
                           namecolumn(name, namelen, table, namecol, id));
        (void)rs_rbuf_reservename(cd, rbuf, &en, entitycode, id);
    }
    tb_tlicur_free(c);
}

// The schemas of every row of a table, when it exists, against the owners.
void checkschemas(tb_tlicon_t* tcon, const char* table, const char* schemacol, const ownerset& owners) {
    tb_tlicur_t* c = syscursor(tcon, table, true);
    if (c == nullptr) {
        return;
    }
    ss_int4_t id = 0;
    char* schema = nullptr;
    ss_int4_t schemalen = 0;
    must(tb_tlicur_bindint(c, "ID", &id));
    must(tb_tlicur_binddata(c, schemacol, &schema, &schemalen));
    must(tb_tlicur_open(c));
    while (nextrow(c)) {
        (void)ownedschema(namecolumn(schema, schemalen, table, schemacol, id), owners, table, schemacol, id);
    }
    tb_tlicur_free(c);
}

}  // namespace

void tb_dd_checkschemas(rs_sysi_t* cd) {
    tb_tlicon_t* tcon = tb_tlicon_createsys(cd);
    const ownerset owners = readowners(tcon);
    checkschemas(tcon, TB_DD_SYS_TABLES, "TABLE_SCHEMA", owners);
    checkschemas(tcon, TB_DD_SYS_PROCEDURES, "PROCEDURE_SCHEMA", owners);
    checkschemas(tcon, TB_DD_SYS_EVENTS, "EVENT_SCHEMA", owners);
    checkschemas(tcon, TB_DD_SYS_SEQUENCES, "SEQUENCE_SCHEMA", owners);
    (void)tb_tlicon_commit(tcon);
    tb_tlicon_free(tcon);
}

void tb_dd_loadnames(rs_sysi_t* cd, rs_rbuf_t* rbuf) {
    tb_tlicon_t* tcon = tb_tlicon_createsys(cd);
    tb_tlicur_t* c = syscursor(tcon, TB_DD_SYS_TABLES);
    ss_int4_t id = 0;
    char* name = nullptr;
    ss_int4_t namelen = 0;
    char* type = nullptr;
    char* schema = nullptr;
    ss_int4_t schemalen = 0;
    must(tb_tlicur_bindint(c, "ID", &id));
    must(tb_tlicur_binddata(c, "TABLE_NAME", &name, &namelen));
    must(tb_tlicur_bindstr(c, "TABLE_TYPE", &type));
    must(tb_tlicur_binddata(c, "TABLE_SCHEMA", &schema, &schemalen));
    must(tb_tlicur_open(c));
    while (nextrow(c)) {
        rs_entname_t en;
        rs_entname_initbuf(&en, namecolumn(schema, schemalen, TB_DD_SYS_TABLES, "TABLE_SCHEMA", id),
                           namecolumn(name, namelen, TB_DD_SYS_TABLES, "TABLE_NAME", id));
        // A name already known (the engine's own tables) stays as it is.
        if (type != nullptr && std::strcmp(type, TB_DD_BASETABLE) == 0) {
            (void)rs_rbuf_addrel(cd, rbuf, &en, id);
        } else {
            (void)rs_rbuf_addview(cd, rbuf, &en, id);
        }
    }
    tb_tlicur_free(c);
    loadobjectnames(tcon, rbuf, TB_DD_SYS_PROCEDURES, "PROCEDURE_NAME", "PROCEDURE_SCHEMA", 3);
    loadobjectnames(tcon, rbuf, TB_DD_SYS_EVENTS, "EVENT_NAME", "EVENT_SCHEMA", 5);
    loadobjectnames(tcon, rbuf, TB_DD_SYS_SEQUENCES, "SEQUENCE_NAME", "SEQUENCE_SCHEMA", 4);
    (void)tb_tlicon_commit(tcon);
    tb_tlicon_free(tcon);
}
