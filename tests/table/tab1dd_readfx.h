// Fixture of the dictionary readers' and lookups' tests: the table-level
// fixture with the SQL-made system tables the readers use (SYS_FORKEYS,
// SYS_FORKEYPARTS, SYS_TABLEMODES and the object tables of the name load)
// put into the relation buffer as the catalog's upgrade would leave them,
// any of them left out on request, and dictionary rows written through
// internal cursors on the system connection.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tab0db_fixture.h"
#include "tab1dd_catcols.h"
#include "table/tab0tli.h"
#include "table/tab1dd.h"
#include "types/rs0atype.h"
#include "types/uti0vai.h"

namespace tab1dd_fx {

using tab0db_fx::column;

// One column value of a row to insert: an integer, a string, or a va
// stored as binary data (the form of a key part's constant); a column not
// given is NULL.
struct fv {
    const char* col;
    int kind;  // 0 integer, 1 string, 2 va, 3 the bytes s of length i
    long i;
    const char* s;
    const va_t* va;
};
inline fv I(const char* col, long i) { return {col, 0, i, nullptr, nullptr}; }
inline fv S(const char* col, const char* s) { return {col, 1, 0, s, nullptr}; }
inline fv V(const char* col, const va_t* va) { return {col, 2, 0, nullptr, va}; }
inline fv B(const char* col, const char* bytes, long len) { return {col, 3, len, bytes, nullptr}; }

// The SQL-made tables of the catalog, with the ids the fixture gives them.
enum : unsigned {
    SYST_FORKEYS = 1,
    SYST_FORKEYPARTS = 2,
    SYST_TABLEMODES = 4,
    SYST_PROCEDURES = 8,
    SYST_EVENTS = 16,
    SYST_SEQUENCES = 32,
    SYST_READERS = SYST_FORKEYS | SYST_FORKEYPARTS | SYST_TABLEMODES,
};

class fixture : public tab0db_fx::fixture {
protected:
    void SetUp() override {
        tab0db_fx::fixture::SetUp();
        addsystables(SYST_READERS);
    }

    // Puts the chosen SQL-made system tables into the buffer.  Their
    // clustering keys hold every column in column order, which gives the
    // readers the order of the real tables' primary keys.
    void addsystables(unsigned which) {
        if (which & SYST_FORKEYS) {
            addrel(RS_RELH_SYSSCHEMA, TB_DD_SYS_FORKEYS, 10100, tab1dd_catcols::forkeys<column>());
        }
        if (which & SYST_FORKEYPARTS) {
            rs_relh_t* parts =
                addrel(RS_RELH_SYSSCHEMA, TB_DD_SYS_FORKEYPARTS, 10110, tab1dd_catcols::forkeyparts<column>());
            // Unique on (ID, KEYP_NO) as its primary key, not on ID alone.
            rs_relh_clusterkey(syscd_, parts)->k_nrefparts = 3;
        }
        if (which & SYST_TABLEMODES) {
            addrel(RS_RELH_SYSSCHEMA, TB_DD_SYS_TABLEMODES, 10120, tab1dd_catcols::tablemodes<column>());
        }
        if (which & SYST_PROCEDURES) {
            addrel(RS_RELH_SYSSCHEMA, TB_DD_SYS_PROCEDURES, 10130,
                   {{"ID", "INTEGER", nullptr, false},
                    {"PROCEDURE_NAME", "VARCHAR", nullptr, false},
                    {"PROCEDURE_SCHEMA", "VARCHAR", nullptr, false}});
        }
        if (which & SYST_EVENTS) {
            addrel(RS_RELH_SYSSCHEMA, TB_DD_SYS_EVENTS, 10140,
                   {{"ID", "INTEGER", nullptr, false},
                    {"EVENT_NAME", "VARCHAR", nullptr, false},
                    {"EVENT_SCHEMA", "VARCHAR", nullptr, false}});
        }
        if (which & SYST_SEQUENCES) {
            addrel(RS_RELH_SYSSCHEMA, TB_DD_SYS_SEQUENCES, 10150,
                   {{"SEQUENCE_NAME", "VARCHAR", nullptr, false},
                    {"ID", "INTEGER", nullptr, false},
                    {"SEQUENCE_SCHEMA", "VARCHAR", nullptr, false}});
        }
    }

    // Inserts one row into a _SYSTEM table and commits it.
    void put(const char* table, const std::vector<fv>& vals) {
        tb_tlicon_t* con = tb_tlicon_createsys(syscd_);
        tb_tlicur_t* c = tb_tlicur_create(con, RS_RELH_SYSSCHEMA, table);
        ASSERT_NE(c, nullptr) << table;
        std::vector<ss_int4_t> ints(vals.size());
        std::vector<char*> strs(vals.size());
        std::vector<char*> datas(vals.size());
        std::vector<ss_int4_t> lens(vals.size());
        for (std::size_t k = 0; k < vals.size(); k++) {
            const fv& v = vals[k];
            int rc;
            if (v.kind == 0) {
                ints[k] = static_cast<ss_int4_t>(v.i);
                rc = tb_tlicur_bindint(c, v.col, &ints[k]);
            } else if (v.kind == 1) {
                strs[k] = const_cast<char*>(v.s);
                rc = tb_tlicur_bindstr(c, v.col, &strs[k]);
            } else {
                datas[k] = v.kind == 2 ? reinterpret_cast<char*>(const_cast<va_t*>(v.va)) : const_cast<char*>(v.s);
                lens[k] = static_cast<ss_int4_t>(v.kind == 2 ? va_grosslen(v.va) : v.i);
                rc = tb_tlicur_binddata(c, v.col, &datas[k], &lens[k]);
            }
            EXPECT_EQ(rc, 0) << table << "." << v.col;
        }
        EXPECT_EQ(tb_tlicur_insert(c), 0) << table;
        tb_tlicur_free(c);
        EXPECT_EQ(tb_tlicon_commit(con), 0) << table;
        tb_tlicon_free(con);
    }

    // Deletes the rows of a _SYSTEM table whose column col equals id.
    void del(const char* table, const char* col, long id) {
        tb_tlicon_t* con = tb_tlicon_createsys(syscd_);
        tb_tlicur_t* c = tb_tlicur_create(con, RS_RELH_SYSSCHEMA, table);
        ASSERT_NE(c, nullptr) << table;
        EXPECT_EQ(tb_tlicur_constrlong(c, col, RS_RELOP_EQUAL, id), 0);
        EXPECT_EQ(tb_tlicur_open(c), 0);
        while (tb_tlicur_next(c) == 0) {
            EXPECT_EQ(tb_tlicur_delete(c), 0);
        }
        tb_tlicur_free(c);
        EXPECT_EQ(tb_tlicon_commit(con), 0);
        tb_tlicon_free(con);
    }

    void puttable(long id, const char* schema, const char* name, const char* type = TB_DD_BASETABLE,
                  const char* check = nullptr) {
        std::vector<fv> v = {I("ID", id), S("TABLE_NAME", name), S("TABLE_TYPE", type), S("TABLE_SCHEMA", schema),
                             S("CREATIME", "2026-01-01 00:00:00")};
        if (check != nullptr) {
            v.push_back(S("CHECKSTRING", check));
        }
        put(TB_DD_SYS_TABLES, v);
    }

    // A SYS_COLUMNS row; a negative charlen, precision or scale is NULL.
    struct colrow {
        const char* name;
        const char* typname;
        int sqltype;
        int dtclass;
        long charlen;
        long precision;
        long scale;
        bool nullable;
        int attrtype;
    };
    void putcolumn(long relid, int colno, long id, const colrow& r) {
        std::vector<fv> v = {I("ID", id),
                             I("REL_ID", relid),
                             S("COLUMN_NAME", r.name),
                             I("COLUMN_NUMBER", colno),
                             S("DATA_TYPE", r.typname),
                             I("SQL_DATA_TYPE_NUM", r.sqltype),
                             I("DATA_TYPE_NUMBER", r.dtclass),
                             S("NULLABLE", r.nullable ? "YES" : "NO"),
                             I("NULLABLE_ODBC", r.nullable ? 1 : 0),
                             I("ATTR_TYPE", r.attrtype)};
        if (r.charlen >= 0) {
            v.push_back(I("CHAR_MAX_LENGTH", r.charlen));
        }
        if (r.precision >= 0) {
            v.push_back(I("NUMERIC_PRECISION", r.precision));
        }
        if (r.scale >= 0) {
            v.push_back(I("NUMERIC_SCALE", r.scale));
        }
        put(TB_DD_SYS_COLUMNS, v);
    }

    void putkey(long relid, long keyid, const char* name, bool unique, bool clustering, bool primary, int nref,
                const char* schema) {
        put(TB_DD_SYS_KEYS, {I("ID", keyid), I("REL_ID", relid), S("KEY_NAME", name),
                             S("KEY_UNIQUE", tb_dd_yesno(unique)), I("KEY_NONUNIQUE_ODBC", unique ? 0 : 1),
                             S("KEY_CLUSTERING", tb_dd_yesno(clustering)), S("KEY_PRIMARY", tb_dd_yesno(primary)),
                             S("KEY_PREJOINED", "NO"), S("KEY_SCHEMA", schema), I("KEY_NREF", nref)});
    }
    // A part; a constant part holds the integer constant (kinds 6 and 7).
    void putkeypart(long relid, long keyid, int partno, int kind, int ano, bool asc, long constant = 0) {
        ss_byte_t b[VA_LONGBUFSIZE];
        std::vector<fv> v = {I("ID", keyid),        I("REL_ID", relid), I("KEYP_NO", partno),
                             I("ATTR_ID", -1),      I("ATTR_NO", ano),  I("ATTR_TYPE", kind),
                             S("ASCENDING", tb_dd_yesno(asc))};
        if (kind == RS_ATTRKIND_KEYCONSTRELID || kind == RS_ATTRKIND_KEYID) {
            v.push_back(V("CONST_VALUE", va_setlong(va_of(b), static_cast<ss_int4_t>(constant))));
        }
        put(TB_DD_SYS_KEYPARTS, v);
    }
    void putforkey(long id, long refrelid, long createrelid, long refkeyid, int reftype, int nref) {
        put(TB_DD_SYS_FORKEYS, {I("ID", id), I("REF_REL_ID", refrelid), I("CREATE_REL_ID", createrelid),
                                I("REF_KEY_ID", refkeyid), I("REF_TYPE", reftype), I("KEY_NREF", nref)});
    }
    void putforkeypart(long id, int partno, int kind, int ano, long constant = 0) {
        ss_byte_t b[VA_LONGBUFSIZE];
        std::vector<fv> v = {I("ID", id), I("KEYP_NO", partno), I("ATTR_NO", ano), I("ATTR_ID", -1),
                             I("ATTR_TYPE", kind)};
        if (kind == RS_ATTRKIND_KEYCONSTRELID || kind == RS_ATTRKIND_KEYID) {
            v.push_back(V("CONST_VALUE", va_setlong(va_of(b), static_cast<ss_int4_t>(constant))));
        }
        put(TB_DD_SYS_FORKEYPARTS, v);
    }
    void putmode(long relid, const char* mode) {
        put(TB_DD_SYS_TABLEMODES, {I("ID", relid), S("MODE", mode)});
    }
    void putcardinal(long relid, long ntuples, long nbytes) {
        put(TB_DD_SYS_CARDINAL, {I("REL_ID", relid), I("CARDIN", ntuples), I("SIZE", nbytes)});
    }

    // A plain user table in the dictionary: ID INTEGER NOT NULL and
    // V VARCHAR(20), a primary clustering key on ID (key id relid + 1)
    // holding both columns.
    void putplaintable(long relid, const char* schema, const char* name) {
        puttable(relid, schema, name);
        putcolumn(relid, 0, relid + 10, {"ID", "INTEGER", RSSQLDT_INTEGER, RS_DT_INTEGER, 4, 10, 0, false, 0});
        putcolumn(relid, 1, relid + 11, {"V", "VARCHAR", RSSQLDT_VARCHAR, RS_DT_CHAR, 20, 20, -1, true, 0});
        // Key names are unique in the whole database.
        putkey(relid, relid + 1, ("$PK" + std::to_string(relid)).c_str(), true, true, true, 2, schema);
        putkeypart(relid, relid + 1, 0, RS_ATTRKIND_KEYID, -1, true, relid + 1);
        putkeypart(relid, relid + 1, 1, RS_ATTRKIND_USER, 0, true);
        putkeypart(relid, relid + 1, 2, RS_ATTRKIND_USER, 1, true);
    }

    // Reads a relation or view on a system connection of its own
    // (committed).
    template <typename H>
    H* readsys(H* (*read)(tb_tlicon_t*, long), long id) {
        tb_tlicon_t* con = tb_tlicon_createsys(syscd_);
        H* h = read(con, id);
        EXPECT_EQ(tb_tlicon_commit(con), 0);
        tb_tlicon_free(con);
        return h;
    }
    rs_relh_t* readrel(long relid) { return readsys(tb_dd_readrel, relid); }
    rs_viewh_t* readview(long viewid) { return readsys(tb_dd_readview, viewid); }

    rs_rbuf_t* rbuf() { return dbe_db_getrbuf(db_); }
};

// The names of a row type's attributes, in order.
inline std::vector<std::string> anames(rs_sysi_t* cd, rs_ttype_t* tt) {
    std::vector<std::string> out;
    for (int i = 0; i < rs_ttype_nattrs(cd, tt); i++) {
        out.emplace_back(rs_ttype_aname(cd, tt, i));
    }
    return out;
}

}  // namespace tab1dd_fx
