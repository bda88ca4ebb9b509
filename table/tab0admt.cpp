// tab0admt: CREATE and DROP of tables, indexes and views, the refused
// schema commands, ALTER TABLE and table modes (module tab0admi, see the
// section "tables, indexes and views" of tab0admi.h).  The commands build
// the relation and key descriptions and hand them to the dictionary.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/dbe1trdd.h"
#include "services/ssdebug.h"
#include "services/su0svfil.h"
#include "sql/int01dmf.h"
#include "table/tab0admi.h"
#include "table/tab0relh.h"
#include "table/tab0srv.h"
#include "table/tab0tli.h"
#include "table/tab0tran.h"
#include "table/tab1dd.h"
#include "table/tab1priv.h"
#include "types/rs0atype.h"
#include "types/rs0key.h"
#include "types/rs0rbuf.h"
#include "types/rs0relh.h"
#include "types/rs0sqli.h"
#include "types/rs0sysi.h"
#include "types/rs0ttype.h"

namespace {

// The dictionary keeps names in VARCHAR(254) columns (SYS_INFO's
// IDENTIFIER_LENGTH): a longer name would be cut there and then name
// nothing, so it is refused before anything is written.  No message of
// the table level says "too long name"; the system's one for a name longer
// than it holds serves for tables, views and indexes, and a column gets
// the column's own "Illegal column name".
constexpr std::size_t MAXNAME = 254;

bool toolong(const char* name) { return name != nullptr && std::strlen(name) > MAXNAME; }

// False with the error when the object's name or one of its columns'
// (ttype none: no columns) is too long.
bool namesfit(rs_sysi_t* cd, const char* name, rs_ttype_t* ttype, su_err_t** p_errh) {
    if (toolong(name)) {
        rs_error_create(p_errh, SU_ERR_TOO_LONG_FILENAME);
        return false;
    }
    const int n = ttype != nullptr ? rs_ttype_sql_nattrs(cd, ttype) : 0;
    for (int i = 0; i < n; i++) {
        const char* col = rs_ttype_sql_aname(cd, ttype, i);
        if (toolong(col)) {
            rs_error_create(p_errh, E_ILLCOLNAME_S, col);
            return false;
        }
    }
    return true;
}

bool isadmin(rs_sysi_t* cd) {
    rs_auth_t* auth = rs_sysi_auth(cd);
    return auth != nullptr && rs_auth_isadmin(cd, auth) != 0;
}

// The schema of a command that defaults it: the current user's name.
const char* defaulted(rs_sysi_t* cd, const char* schema) {
    return schema != nullptr && schema[0] != '\0' ? schema : tb_admi_username(cd, nullptr);
}

// The schema of a command that looks the name up: none for empty.
const char* given(const char* schema) {
    return schema != nullptr && schema[0] != '\0' ? schema : nullptr;
}

// After a write: true, or false with the latched code reported.
bool latchok(rs_sysi_t* cd, tb_trans_t* trans, su_err_t** p_errh) {
    if (!tb_trans_isfailed(cd, trans)) {
        return true;
    }
    rs_error_create(p_errh, tb_trans_errcode(cd, trans));
    return false;
}

// The transaction's engine transaction, begun when needed, or none with
// the refusal reported.
dbe_trx_t* enginetrx(rs_sysi_t* cd, tb_trans_t* trans, su_err_t** p_errh) {
    if (tb_trans_beginifneeded(cd, trans, p_errh) == TB_TRANS_REFUSED) {
        return nullptr;
    }
    return tb_trans_dbetrx(cd, trans);
}

std::string keyname(const char* fmt, const char* schema, const char* name, unsigned n = 0) {
    const std::size_t size = std::strlen(schema) + std::strlen(name) + 40;
    std::string s(size, '\0');
    int len = std::snprintf(s.data(), size, fmt, schema, name, n);
    s.resize(static_cast<std::size_t>(len));
    return s;
}

bool isconstkind(int kind) {
    return kind >= RS_ATTRKIND_KEYCONSTCHAR && kind <= RS_ATTRKIND_KEYID;
}

// The key's leading parts that hold constants.
int nconstparts(rs_sysi_t* cd, rs_key_t* key) {
    int k = 0;
    while (k < rs_key_nparts(cd, key) && isconstkind(rs_key_partkind(cd, key, k))) {
        k++;
    }
    return k;
}

void addpart(rs_sysi_t* cd, rs_key_t* key, int kind, bool asc, int ano) {
    rs_key_addpart(cd, key, rs_key_nparts(cd, key), kind, asc, ano, nullptr);
}

// A key that starts with the key-id constant, to be given its id by the
// dictionary.
rs_key_t* newkey(rs_sysi_t* cd, const std::string& name, bool unique, bool clustering, bool primary, int nref) {
    rs_key_t* key = rs_key_init(cd, name.c_str(), 0, unique, clustering, primary, false, nref);
    addpart(cd, key, RS_ATTRKIND_KEYID, true, -1);
    return key;
}

int tuplevercol(rs_sysi_t* cd, rs_relh_t* relh) {
    return rs_ttype_anobyname(cd, rs_relh_ttype(cd, relh), RS_ANAME_TUPLE_VERSION);
}

// Appends to key each reference part of the clustering key (a user column
// or the tuple id) it does not hold yet, with that part's direction.
void tb_admi_addkeyparts(rs_sysi_t* cd, rs_relh_t* relh, rs_key_t* key) {
    rs_key_t* ckey = rs_relh_clusterkey(cd, relh);
    for (int k = 0; k < rs_key_nref(cd, ckey); k++) {
        const int kind = rs_key_partkind(cd, ckey, k);
        if (isconstkind(kind)) {
            continue;
        }
        ss_rc_assert(kind == RS_ATTRKIND_USER || kind == RS_ATTRKIND_TUPLEID, kind);
        const int ano = rs_key_partano(cd, ckey, k);
        if (rs_key_searchkpno(cd, key, ano) < 0) {
            addpart(cd, key, kind, rs_key_partasc(cd, ckey, k), ano);
        }
    }
}

// A key of relh that a foreign key on the physical columns refcols may
// reference: a generated name, its first part after the constants a user
// column, its reference parts exactly those columns in order, none of
// them allowing NULL.
bool tb_admi_keymatch(rs_sysi_t* cd, rs_relh_t* relh, rs_key_t* key, const std::vector<int>& refcols) {
    if (key == nullptr || !rs_key_isgenname(cd, key)) {
        return false;
    }
    const int first = nconstparts(cd, key);
    const int n = static_cast<int>(refcols.size());
    if (first >= rs_key_nparts(cd, key) || rs_key_partkind(cd, key, first) != RS_ATTRKIND_USER ||
        first + n != rs_key_nref(cd, key) || first + n > rs_key_nparts(cd, key)) {
        return false;
    }
    rs_ttype_t* tt = rs_relh_ttype(cd, relh);
    for (int i = 0; i < n; i++) {
        const int k = first + i;
        if (rs_key_partkind(cd, key, k) != RS_ATTRKIND_USER || rs_key_partano(cd, key, k) != refcols[i] ||
            rs_atype_nullallowed(cd, rs_ttype_atype(cd, tt, refcols[i]))) {
            return false;
        }
    }
    return true;
}

// One foreign key of a CREATE TABLE while it is made.
struct forkey {
    tb_relh_t* tbrelh = nullptr;   // the referenced table's handle; none for the new table itself
    rs_relh_t* refrelh = nullptr;  // the referenced relation (borrowed)
    rs_key_t* refkey = nullptr;    // its key that the foreign key references
    rs_key_t* index = nullptr;     // the index on the new table (owned by the new relation)
    std::vector<int> cols;         // physical columns of the new table
    std::vector<int> refcols;      // physical columns of the referenced table
};

void freeforkeys(rs_sysi_t* cd, std::vector<forkey>& fks) {
    for (forkey& f : fks) {
        if (f.tbrelh != nullptr) {
            tb_relh_free(cd, f.tbrelh);
        }
    }
    fks.clear();
}

// Checks and builds the foreign keys of the new relation relh (schema
// sch, name name), adding their indexes to it: true, or false with the
// error.
bool makeforkeys(rs_sysi_t* cd, rs_relh_t* relh, const char* sch, const char* name, int nforkey,
                 const sql_forkeydef_t* defs, std::vector<forkey>& fks, su_err_t** p_errh) {
    rs_ttype_t* newtt = rs_relh_ttype(cd, relh);
    for (int n = 0; n < nforkey; n++) {
        const sql_forkeydef_t& d = defs[n];
        fks.emplace_back();
        forkey& f = fks.back();
        const char* refschema = defaulted(cd, d.refschema);
        if (std::strcmp(d.reftable, name) == 0 && std::strcmp(refschema, sch) == 0) {
            f.refrelh = relh;
        } else {
            f.tbrelh = tb_relh_create(cd, d.reftable, given(d.refschema), nullptr, TB_RELH_DIRECT, nullptr, nullptr,
                                      p_errh);
            if (f.tbrelh == nullptr) {
                return false;
            }
            f.refrelh = tb_relh_rsrelh(cd, f.tbrelh);
            if (rs_relh_mode(cd, f.refrelh) == RS_RELMODE_MAINMEMORY &&
                su_pa_nelems(rs_relh_refkeys(cd, f.refrelh)) > 0) {
                rs_error_create(p_errh, E_MMINOFORKEY);
                return false;
            }
        }
        rs_ttype_t* reftt = rs_relh_ttype(cd, f.refrelh);
        const char* refname = rs_relh_name(cd, f.refrelh);
        std::vector<int> refsql;
        for (int i = 0; i < d.ncols; i++) {
            const int sqlno = rs_ttype_sql_anobyname(cd, reftt, d.refcols[i]);
            if (sqlno < 0 || rs_aname_isreserved(d.refcols[i])) {
                rs_error_create(p_errh, E_ATTRNOTEXISTONREL_SS, d.refcols[i], refname);
                return false;
            }
            const int refano = rs_ttype_sqltophys(cd, reftt, sqlno);
            const int ano = rs_ttype_sqltophys(cd, newtt, d.cols[i]);
            if (rs_atype_datatype(cd, rs_ttype_atype(cd, reftt, refano)) !=
                rs_atype_datatype(cd, rs_ttype_atype(cd, newtt, ano))) {
                rs_error_create(p_errh, E_FORKINCOMPATDTYPE_S, rs_ttype_aname(cd, newtt, ano));
                return false;
            }
            refsql.push_back(sqlno);
            f.refcols.push_back(refano);
            f.cols.push_back(ano);
        }
        if (f.tbrelh != nullptr && !isadmin(cd)) {
            tb_priv_entry_t* entry = tb_relh_priv(cd, f.tbrelh);
            bool ok = tb_priv_has(entry, TB_PRIV_REFERENCES);
            if (!ok && tb_priv_hascols(entry)) {
                ok = true;
                for (int sqlno : refsql) {
                    ok = ok && tb_priv_hascol(entry, sqlno, TB_PRIV_REFERENCES);
                }
            }
            if (!ok) {
                rs_error_create(p_errh, E_NOREFERENCESPRIV_S, refname);
                return false;
            }
        }
        rs_key_t* primkey = rs_relh_primkey(cd, f.refrelh);
        if (tb_admi_keymatch(cd, f.refrelh, primkey, f.refcols)) {
            f.refkey = primkey;
        } else {
            rs_key_t* key;
            su_pa_do_get(rs_relh_keys(cd, f.refrelh), i, key) {
                if (f.refkey == nullptr && rs_key_isunique(cd, key) && tb_admi_keymatch(cd, f.refrelh, key, f.refcols)) {
                    f.refkey = key;
                }
            }
        }
        if (f.refkey == nullptr) {
            rs_error_create(p_errh, E_FORKNOTUNQK_S, refname);
            return false;
        }
        rs_key_t* ix = newkey(cd, keyname(TB_DD_FORKEYFMT, sch, name, static_cast<unsigned>(n)), false, false, false,
                              d.ncols + 1);
        for (int ano : f.cols) {
            addpart(cd, ix, RS_ATTRKIND_USER, true, ano);
        }
        tb_admi_addkeyparts(cd, relh, ix);
        addpart(cd, ix, RS_ATTRKIND_TUPLEVERSION, true, tuplevercol(cd, relh));
        rs_relh_addkey(cd, relh, ix);
        f.index = ix;
    }
    return true;
}

// A reference key: the leading constant parts of from, then the columns.
rs_key_t* refkeyof(rs_sysi_t* cd, rs_key_t* from, const std::vector<int>& cols, int reftype) {
    const int nconst = nconstparts(cd, from);
    rs_key_t* key = rs_key_init(cd, "", 0, false, false, false, false, nconst + static_cast<int>(cols.size()));
    for (int k = 0; k < nconst; k++) {
        rs_key_addpart(cd, key, k, rs_key_partkind(cd, from, k), rs_key_partasc(cd, from, k), -1,
                       rs_key_partconstva(cd, from, k));
    }
    for (int ano : cols) {
        addpart(cd, key, RS_ATTRKIND_USER, true, ano);
    }
    rs_key_setreftype(cd, key, reftype);
    return key;
}

// The two reference keys of each foreign key once the new relation is in
// the dictionary: true, or false with the error.
bool forkeyrows(rs_sysi_t* cd, tb_trans_t* trans, rs_relh_t* relh, std::vector<forkey>& fks, su_err_t** p_errh) {
    const long relid = rs_relh_relid(cd, relh);
    for (forkey& f : fks) {
        rs_key_t* toparent = refkeyof(cd, f.index, f.refcols, 2);
        rs_key_t* tochild = refkeyof(cd, f.refkey, f.cols, 1);
        if (f.refrelh != relh) {
            tb_trans_ddalter(cd, trans, f.refrelh);
        }
        rs_relh_addrefkey(cd, f.refrelh, toparent);
        rs_relh_addrefkey(cd, relh, tochild);
        if (tb_dd_insertforkeys(cd, trans, f.refrelh, toparent, rs_relh_ttype(cd, f.refrelh),
                                rs_relh_relid(cd, f.refrelh), rs_key_id(cd, f.index), relid, p_errh) != 0 ||
            !latchok(cd, trans, p_errh)) {
            return false;
        }
        if (tb_dd_insertforkeys(cd, trans, relh, tochild, rs_relh_ttype(cd, relh), relid, rs_key_id(cd, f.refkey),
                                relid, p_errh) != 0 ||
            !latchok(cd, trans, p_errh)) {
            return false;
        }
    }
    return true;
}

// The owner's privileges on a new object, in the rows and in the cache.
bool grantowner(rs_sysi_t* cd, tb_trans_t* trans, long objid, long ownerid, ss_int4_t bits, bool grant,
                su_err_t** p_errh) {
    tb_tlicon_t* tcon = tb_tlicon_createtrans(cd, trans);
    (void)tb_priv_grantrel(tcon, false, ownerid, grant, objid, bits, ownerid);
    tb_tlicon_free(tcon);
    if (!latchok(cd, trans, p_errh)) {
        return false;
    }
    tb_priv_setcreator(cd, objid, bits, grant);
    return true;
}

// Reserves the name of a new table or view in the relation buffer (taken:
// the code) and in the engine transaction: true, or false with the error
// and nothing reserved.
bool reservename(rs_sysi_t* cd, tb_trans_t* trans, const rs_entname_t* en, int entity, int takencode,
                 su_err_t** p_errh) {
    rs_rbuf_t* rbuf = rs_sysi_rbuf(cd);
    if (!rs_rbuf_reservename(cd, rbuf, en, entity, -1)) {
        rs_error_create(p_errh, takencode, rs_entname_name(en));
        return false;
    }
    dbe_trx_t* trx = enginetrx(cd, trans, p_errh);
    int rc = trx != nullptr ? dbe_trx_insertname(trx, en) : -1;
    if (rc != 0) {
        if (rc > 0) {
            rs_error_create(p_errh, rc);
        }
        (void)rs_rbuf_releasename(cd, rbuf, en, entity);
        return false;
    }
    return true;
}

// The relation of a new table: the user columns of ttype, the tuple id
// without a primary key, the tuple version and the pseudo columns.
rs_relh_t* newrelation(rs_sysi_t* cd, const rs_entname_t* en, rs_ttype_t* ttype, bool hasprimkey,
                       const char* checktext) {
    rs_ttype_t* tt = rs_ttype_create(cd);
    const int n = rs_ttype_sql_nattrs(cd, ttype);
    for (int i = 0; i < n; i++) {
        rs_ttype_setatype(cd, tt, i, rs_ttype_sql_atype(cd, ttype, i));
        rs_ttype_setaname(cd, tt, i, rs_ttype_sql_aname(cd, ttype, i));
    }
    int next = n;
    if (!hasprimkey) {
        rs_atype_t* at = rs_atype_new(cd, RS_ATTRKIND_TUPLEID, RS_DT_CHAR, RSSQLDT_VARBINARY, 10, 0, false);
        rs_ttype_setatype(cd, tt, next, at);
        rs_ttype_setaname(cd, tt, next, RS_ANAME_TUPLE_ID);
        rs_atype_free(cd, at);
        next++;
    }
    rs_atype_t* at = rs_atype_new(cd, RS_ATTRKIND_TUPLEVERSION, RS_DT_CHAR, RSSQLDT_VARBINARY, 10, -1, true);
    rs_ttype_setatype(cd, tt, next, at);
    rs_ttype_setaname(cd, tt, next, RS_ANAME_TUPLE_VERSION);
    rs_atype_free(cd, at);
    rs_relh_t* relh = rs_relh_init(cd, en, 0, tt);
    ss_assert(relh != nullptr);
    rs_ttype_free(cd, tt);
    rs_ttype_addpseudoatts(cd, rs_relh_ttype(cd, relh));
    if (checktext != nullptr) {
        rs_relh_setcheckstring(cd, relh, checktext);
    }
    return relh;
}

// The columns of a primary key or unique constraint (SQL numbers of the
// new table, which are its physical numbers): true, or false with the
// NOT NULL or duplicate error.
bool keycolumns(rs_sysi_t* cd, rs_relh_t* relh, const sql_keydef_t& d, int nullcode, int dupcode,
                std::vector<int>* cols, su_err_t** p_errh) {
    rs_ttype_t* tt = rs_relh_ttype(cd, relh);
    for (int i = 0; i < d.ncols; i++) {
        const int c = d.cols[i];
        ss_rc_assert(c >= 0 && c < rs_ttype_sql_nattrs(cd, tt), c);
        if (rs_atype_nullallowed(cd, rs_ttype_atype(cd, tt, c))) {
            rs_error_create(p_errh, nullcode);
            return false;
        }
        for (int prev : *cols) {
            if (prev == c) {
                rs_error_create(p_errh, dupcode, rs_ttype_aname(cd, tt, c));
                return false;
            }
        }
        cols->push_back(c);
    }
    return true;
}

// The clustering key: the primary key on cols (key id, cols, tuple
// version, every other user column) or, without one, the tuple id's.
rs_key_t* clusterkey(rs_sysi_t* cd, rs_relh_t* relh, const char* sch, const char* name, const std::vector<int>* cols,
                     int nusercols) {
    rs_ttype_t* tt = rs_relh_ttype(cd, relh);
    const int tv = tuplevercol(cd, relh);
    rs_key_t* key;
    if (cols != nullptr) {
        key = newkey(cd, keyname(TB_DD_PRIMKEYFMT, sch, name), true, true, true,
                     static_cast<int>(cols->size()) + 1);
        for (int c : *cols) {
            addpart(cd, key, RS_ATTRKIND_USER, true, c);
        }
        addpart(cd, key, RS_ATTRKIND_TUPLEVERSION, true, tv);
    } else {
        key = newkey(cd, keyname(TB_DD_CLUSTKEYFMT, sch, name), false, true, false, 2);
        addpart(cd, key, RS_ATTRKIND_TUPLEID, true, rs_ttype_anobyname(cd, tt, RS_ANAME_TUPLE_ID));
        addpart(cd, key, RS_ATTRKIND_TUPLEVERSION, true, tv);
    }
    for (int i = 0; i < nusercols; i++) {
        if (rs_key_searchkpno(cd, key, i) < 0) {
            addpart(cd, key, RS_ATTRKIND_USER, true, i);
        }
    }
    return key;
}

}  // namespace

int tb_admi_createtable(rs_sysi_t* cd, tb_trans_t* trans, const char* name, const char* schema, rs_ttype_t* ttype,
                        sql_keydef_t* primkey, int nunique, sql_keydef_t* unique, int nforkey,
                        sql_forkeydef_t* forkeys, int* defflags, rs_tval_t* /*defrow*/, const char* checktext,
                        su_err_t** p_errh) {
    const char* sch = defaulted(cd, schema);
    rs_entname_t en;
    rs_entname_initbuf(&en, sch, name);
    if (defflags != nullptr) {
        rs_error_create(p_errh, E_DEFNOSUP);
        return 0;
    }
    if (!namesfit(cd, name, ttype, p_errh)) {
        return 0;
    }
    long ownerid = -1;
    if (!tb_priv_schemaok(cd, trans, &en, &ownerid, p_errh)) {
        return 0;
    }
    if (!reservename(cd, trans, &en, RSRBUF_ENTITY_RELATION, E_RELEXIST_S, p_errh)) {
        return 0;
    }
    const int n = rs_ttype_sql_nattrs(cd, ttype);
    for (int i = 0; i < n; i++) {
        const char* col = rs_ttype_sql_aname(cd, ttype, i);
        int code = rs_aname_isreserved(col) ? E_SYSNAME_S : 0;
        for (int j = 0; code == 0 && j < i; j++) {
            if (std::strcmp(col, rs_ttype_sql_aname(cd, ttype, j)) == 0) {
                code = E_ATTREXISTONREL_SS;
            }
        }
        if (code != 0) {
            rs_error_create(p_errh, code, col, name);
            (void)rs_rbuf_releasename(cd, rs_sysi_rbuf(cd), &en, RSRBUF_ENTITY_RELATION);
            return 0;
        }
    }
    rs_relh_t* relh = newrelation(cd, &en, ttype, primkey != nullptr, checktext);
    std::vector<forkey> fks;
    bool ok = true;
    {
        std::vector<int> pkcols;
        ok = primkey == nullptr ||
             keycolumns(cd, relh, *primkey, E_PRIMKCOLNOTNULL, E_PRIMKDUPCOL_S, &pkcols, p_errh);
        if (ok) {
            rs_relh_addkey(cd, relh, clusterkey(cd, relh, sch, name, primkey != nullptr ? &pkcols : nullptr, n));
        }
    }
    for (int u = 0; ok && u < nunique; u++) {
        std::vector<int> cols;
        ok = keycolumns(cd, relh, unique[u], E_UNQKCOLNOTNULL, E_UNQKDUPCOL_S, &cols, p_errh);
        if (ok) {
            rs_key_t* key = newkey(cd, keyname(TB_DD_UNQKEYFMT, sch, name, static_cast<unsigned>(u)), true, false,
                                   false, unique[u].ncols + 1);
            for (int c : cols) {
                addpart(cd, key, RS_ATTRKIND_USER, true, c);
            }
            addpart(cd, key, RS_ATTRKIND_TUPLEVERSION, true, tuplevercol(cd, relh));
            tb_admi_addkeyparts(cd, relh, key);
            rs_relh_addkey(cd, relh, key);
        }
    }
    ok = ok && makeforkeys(cd, relh, sch, name, nforkey, forkeys, fks, p_errh);
    ok = ok && tb_dd_createrel(cd, trans, relh, rs_sysi_auth(cd), p_errh) == 0;
    if (!ok) {
        (void)rs_rbuf_releasename(cd, rs_sysi_rbuf(cd), &en, RSRBUF_ENTITY_RELATION);
    } else {
        // The table is in the dictionary now: its name stays reserved
        // whatever follows, until the transaction ends.
        ok = grantowner(cd, trans, rs_relh_relid(cd, relh), ownerid, TB_PRIV_CREATOR, true, p_errh) &&
             forkeyrows(cd, trans, relh, fks, p_errh);
    }
    freeforkeys(cd, fks);
    rs_relh_done(cd, relh);
    return ok ? 1 : 0;
}

namespace {

// The tail of DROP TABLE and DROP VIEW: the object's privilege rows go,
// then its name in the engine transaction.
int afterdrop(rs_sysi_t* cd, tb_trans_t* trans, long id, rs_entname_t* copy, su_err_t** p_errh) {
    bool ok = latchok(cd, trans, p_errh);
    if (ok) {
        tb_tlicon_t* tcon = tb_tlicon_createtrans(cd, trans);
        (void)tb_priv_droprel(tcon, id);
        tb_tlicon_free(tcon);
        ok = latchok(cd, trans, p_errh);
    }
    if (ok) {
        int rc = dbe_trx_deletename(tb_trans_dbetrx(cd, trans), copy);
        if (rc != 0) {
            rs_error_create(p_errh, rc);
            ok = false;
        }
    }
    rs_entname_free(copy);
    return ok ? 1 : 0;
}

// DROP TABLE and DROP VIEW: ddrop takes the object out of the dictionary.
int dropobject(rs_sysi_t* cd, tb_trans_t* trans, const char* name, const char* schema,
               int (*ddrop)(rs_sysi_t*, tb_trans_t*, const rs_entname_t*, long*, rs_entname_t**, su_err_t**),
               su_err_t** p_errh) {
    rs_entname_t en;
    rs_entname_initbuf(&en, given(schema), name);
    long id = 0;
    rs_entname_t* copy = nullptr;
    if (!ddrop(cd, trans, &en, &id, &copy, p_errh)) {
        return 0;
    }
    return afterdrop(cd, trans, id, copy, p_errh);
}

}  // namespace

int tb_admi_droptable(rs_sysi_t* cd, tb_trans_t* trans, const char* name, const char* schema, su_err_t** p_errh) {
    return dropobject(cd, trans, name, schema, tb_dd_droprel, p_errh);
}

int tb_admi_dropview(rs_sysi_t* cd, tb_trans_t* trans, const char* name, const char* schema, su_err_t** p_errh) {
    return dropobject(cd, trans, name, schema, tb_dd_dropview, p_errh);
}

int tb_admi_createindex(rs_sysi_t* cd, tb_trans_t* trans, const char* name, const char* /*schema*/,
                        const char* tabname, const char* tabschema, int unique, int ncols, char** cols,
                        int* descflags, su_err_t** p_errh) {
    if (!namesfit(cd, name, nullptr, p_errh)) {
        return 0;
    }
    tb_relh_t* tbrelh =
        tb_relh_create(cd, tabname, given(tabschema), nullptr, TB_RELH_DIRECT, nullptr, nullptr, p_errh);
    if (tbrelh == nullptr) {
        return 0;
    }
    rs_relh_t* relh = tb_relh_rsrelh(cd, tbrelh);
    rs_ttype_t* tt = rs_relh_ttype(cd, relh);
    rs_entname_t en;
    rs_entname_initbuf(&en, rs_relh_schema(cd, relh), name);
    long ownerid = -1;
    bool ok = tb_priv_schemaok(cd, trans, &en, &ownerid, p_errh) != 0;
    if (ok && !isadmin(cd) && !tb_priv_canalter(tb_relh_priv(cd, tbrelh))) {
        rs_error_create(p_errh, E_RELNOTEXIST_S, tabname);
        ok = false;
    }
    if (ok && rs_relh_keybyname(cd, relh, &en) != nullptr) {
        rs_error_create(p_errh, E_KEYNAMEEXIST_S, name);
        ok = false;
    }
    for (int i = 0; ok && i < ncols; i++) {
        if (rs_aname_isreserved(cols[i])) {
            rs_error_create(p_errh, E_ILLCOLNAME_S, cols[i]);
            ok = false;
        }
    }
    if (ok && tb_srv_issysname(cd, name)) {
        rs_error_create(p_errh, E_SYSNAME_S, name);
        ok = false;
    }
    rs_key_t* key = nullptr;
    if (ok) {
        key = newkey(cd, name, unique != 0, false, false, ncols + 1);
        for (int i = 0; ok && i < ncols; i++) {
            const int sqlno = rs_ttype_sql_anobyname(cd, tt, cols[i]);
            const int ano = sqlno >= 0 ? rs_ttype_sqltophys(cd, tt, sqlno) : -1;
            const bool desc = descflags != nullptr && descflags[i] != 0;
            if (ano < 0) {
                rs_error_create(p_errh, E_ATTRNOTEXISTONREL_SS, cols[i], tabname);
                ok = false;
            } else if (rs_key_searchkpno(cd, key, ano) >= 0) {
                rs_error_create(p_errh, E_INDEXDUPCOL_S, cols[i]);
                ok = false;
            } else {
                const int sqltype = rs_atype_sqltype(cd, rs_ttype_atype(cd, tt, ano));
                if (desc && (sqltype == RSSQLDT_BINARY || sqltype == RSSQLDT_VARBINARY ||
                             sqltype == RSSQLDT_LONGVARBINARY)) {
                    rs_error_create(p_errh, E_DESCBINARYNOSUP);
                    ok = false;
                } else {
                    addpart(cd, key, RS_ATTRKIND_USER, !desc, ano);
                }
            }
        }
        if (!ok) {
            rs_key_done(cd, key);
        }
    }
    if (ok) {
        const int tv = tuplevercol(cd, relh);
        if (tv >= 0) {
            addpart(cd, key, RS_ATTRKIND_TUPLEVERSION, true, tv);
        }
        tb_admi_addkeyparts(cd, relh, key);
        ok = tb_dd_createindex(cd, trans, relh, key, rs_sysi_auth(cd), p_errh) == 0 && latchok(cd, trans, p_errh);
    }
    tb_relh_free(cd, tbrelh);
    return ok ? 1 : 0;
}

int tb_admi_dropindex(rs_sysi_t* cd, tb_trans_t* trans, const char* name, const char* schema, su_err_t** p_errh) {
    if (tb_srv_issysname(cd, name)) {
        rs_error_create(p_errh, E_SYSNAME_S, name);
        return 0;
    }
    rs_entname_t en;
    rs_entname_initbuf(&en, defaulted(cd, schema), name);
    return tb_dd_dropindex(cd, trans, &en, p_errh) == 0 && latchok(cd, trans, p_errh) ? 1 : 0;
}

int tb_admi_createschema(rs_sysi_t* /*cd*/, tb_trans_t* /*trans*/, const char* /*name*/, su_err_t** p_errh) {
    rs_error_create(p_errh, E_SCHEMANOSUP);
    return 0;
}

int tb_admi_dropschema(rs_sysi_t* /*cd*/, tb_trans_t* /*trans*/, const char* /*name*/, su_err_t** p_errh) {
    rs_error_create(p_errh, E_SCHEMANOSUP);
    return 0;
}

namespace {

// The owner's privileges on a new view over the tables: SELECT, or with
// updatable the four data privileges when the user holds them on the
// first table; the grant option only when held on every table.  False
// with 13047 (or the lookup's error) when a table cannot be read.
bool viewprivs(rs_sysi_t* cd, char** tabnames, char** tabschemas, bool updatable, ss_int4_t* p_bits, bool* p_grant,
               su_err_t** p_errh) {
    constexpr ss_int4_t DATA = TB_PRIV_SELECT | TB_PRIV_INSERT | TB_PRIV_DELETE | TB_PRIV_UPDATE;
    ss_int4_t bits = TB_PRIV_SELECT;
    bool grant = true;
    for (int i = 0; tabnames != nullptr && tabnames[i] != nullptr; i++) {
        rs_entname_t en;
        rs_entname_initbuf(&en, tabschemas != nullptr ? given(tabschemas[i]) : nullptr, tabnames[i]);
        tb_priv_entry_t* entry = nullptr;
        rs_relh_t* relh = tb_dd_relbyname(cd, &en, &entry, p_errh);
        if (relh == nullptr) {
            return false;
        }
        const long relid = rs_relh_relid(cd, relh);
        const bool sys = rs_relh_issysrel(cd, relh);
        rs_relh_done(cd, relh);
        if (i == 0 && updatable) {
            if (tb_priv_has(entry, DATA)) {
                bits = DATA;
            } else if (!tb_priv_has(entry, TB_PRIV_SELECT)) {
                rs_error_create(p_errh, E_NOPRIV);
                return false;
            }
            grant = tb_priv_hasgrant(cd, relid, sys, bits);
        }
        if (!tb_priv_has(entry, TB_PRIV_SELECT)) {
            rs_error_create(p_errh, E_NOPRIV);
            return false;
        }
        grant = grant && tb_priv_hasgrant(cd, relid, sys, TB_PRIV_SELECT);
    }
    *p_bits = bits;
    *p_grant = grant;
    return true;
}

}  // namespace

int tb_admi_createview(rs_sysi_t* cd, tb_trans_t* trans, const char* name, const char* schema, const char* deftext,
                       rs_ttype_t* ttype, char** tabnames, char** tabschemas, char** /*tabsuffixes*/, int updatable,
                       su_err_t** p_errh) {
    rs_entname_t en;
    rs_entname_initbuf(&en, defaulted(cd, schema), name);
    if (!namesfit(cd, name, ttype, p_errh)) {
        return 0;
    }
    long ownerid = -1;
    if (!tb_priv_schemaok(cd, trans, &en, &ownerid, p_errh)) {
        return 0;
    }
    if (!reservename(cd, trans, &en, RSRBUF_ENTITY_VIEW, E_VIEWEXIST_S, p_errh)) {
        return 0;
    }
    bool ok = true;
    const int n = ttype != nullptr ? rs_ttype_sql_nattrs(cd, ttype) : 0;
    for (int i = 0; ok && i < n; i++) {
        const char* col = rs_ttype_sql_aname(cd, ttype, i);
        if (rs_aname_isreserved(col)) {
            rs_error_create(p_errh, E_ILLCOLNAME_S, col);
            ok = false;
        }
    }
    // The privileges are settled before the view is written, so that a
    // view the user may not make leaves no row.
    ss_int4_t bits = 0;
    bool grant = false;
    ok = ok && viewprivs(cd, tabnames, tabschemas, updatable != 0, &bits, &grant, p_errh);
    rs_viewh_t* viewh = nullptr;
    if (ok) {
        viewh = rs_viewh_init(cd, &en, 0, ttype);
        rs_viewh_setdeftext(cd, viewh, deftext);
        ok = tb_dd_createview(cd, trans, viewh, rs_sysi_auth(cd), p_errh) == 0;
    }
    if (!ok) {
        (void)rs_rbuf_releasename(cd, rs_sysi_rbuf(cd), &en, RSRBUF_ENTITY_VIEW);
    } else {
        ok = grantowner(cd, trans, rs_viewh_viewid(cd, viewh), ownerid, bits | TB_PRIV_ALTER, grant, p_errh);
    }
    if (viewh != nullptr) {
        rs_viewh_done(cd, viewh);
    }
    return ok ? 1 : 0;
}

namespace {

// The table of an ALTER: its handle when the user is an administrator or
// holds ALTER on it, else none with the error (13047).
tb_relh_t* altertarget(rs_sysi_t* cd, const char* name, const char* schema, su_err_t** p_errh) {
    tb_relh_t* tbrelh = tb_relh_create(cd, name, given(schema), nullptr, TB_RELH_DIRECT, nullptr, nullptr, p_errh);
    if (tbrelh != nullptr && !isadmin(cd) && !tb_priv_canalter(tb_relh_priv(cd, tbrelh))) {
        tb_relh_free(cd, tbrelh);
        rs_error_create(p_errh, E_NOPRIV);
        return nullptr;
    }
    return tbrelh;
}

}  // namespace

int tb_admi_altertable(rs_sysi_t* cd, tb_trans_t* trans, const char* name, const char* schema, int op,
                       const char* colname, const char* newname, rs_atype_t* atype, su_err_t** p_errh) {
    ss_rc_assert(op >= TB_ADMI_ALTER_ADDCOLUMN && op <= TB_ADMI_ALTER_SETSCHEMA, op);
    const char* newcol = op == TB_ADMI_ALTER_ADDCOLUMN ? colname : op == TB_ADMI_ALTER_RENAMECOLUMN ? newname : nullptr;
    if (toolong(newcol)) {
        rs_error_create(p_errh, E_ILLCOLNAME_S, newcol);
        return 0;
    }
    if (op == TB_ADMI_ALTER_SETSCHEMA && toolong(newname)) {
        rs_error_create(p_errh, SU_ERR_TOO_LONG_FILENAME);
        return 0;
    }
    tb_relh_t* tbrelh = altertarget(cd, name, schema, p_errh);
    if (tbrelh == nullptr) {
        return 0;
    }
    rs_relh_t* relh = tb_relh_rsrelh(cd, tbrelh);
    rs_auth_t* auth = rs_sysi_auth(cd);
    int rc = 0;
    switch (op) {
        case TB_ADMI_ALTER_ADDCOLUMN:
            rc = tb_dd_addcolumn(cd, trans, relh, colname, atype, auth, p_errh);
            break;
        case TB_ADMI_ALTER_DROPCOLUMN:
            rc = tb_dd_dropcolumn(cd, trans, relh, colname, auth, p_errh);
            break;
        case TB_ADMI_ALTER_MODIFYCOLUMN:
            rc = tb_dd_modifycolumn(cd, trans, relh, colname, atype, auth, p_errh);
            break;
        case TB_ADMI_ALTER_RENAMECOLUMN:
            rc = tb_dd_renamecolumn(cd, trans, relh, colname, newname, auth, p_errh);
            break;
        default:
            rc = tb_dd_setschema(cd, trans, relh, newname, auth, p_errh);
            break;
    }
    const bool ok = rc == 0 && latchok(cd, trans, p_errh);
    tb_relh_free(cd, tbrelh);
    return ok ? 1 : 0;
}

int tb_admi_settablemode(rs_sysi_t* cd, tb_trans_t* trans, const char* name, const char* schema, int mode,
                         su_err_t** p_errh) {
    tb_relh_t* tbrelh = altertarget(cd, name, schema, p_errh);
    if (tbrelh == nullptr) {
        return 0;
    }
    const bool ok = tb_dd_settablemodeop(cd, trans, tb_relh_rsrelh(cd, tbrelh), mode, p_errh) != 0 &&
                    latchok(cd, trans, p_errh);
    tb_relh_free(cd, tbrelh);
    return ok ? 1 : 0;
}
