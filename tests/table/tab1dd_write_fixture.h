// Test fixture of the dictionary writers on the table-level fixture:
// tables built in code as CREATE TABLE lays them out (user columns, the
// tuple id without a primary key, the tuple version, the pseudo columns;
// a primary or tuple-id clustering key, unique keys, indexes and the two
// reference keys of a foreign key), the catalog tables that SQL makes
// (SYS_FORKEYS with its index, SYS_FORKEYPARTS, SYS_TABLEMODES) created
// through the writers, and the rows of a system table read back through
// internal cursors.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tab0db_fixture.h"
#include "tab1dd_catcols.h"
#include "table/tab0tli.h"
#include "table/tab0tran.h"
#include "table/tab1dd.h"
#include "types/rs0aval.h"
#include "types/uti0vai.h"

namespace tab1ddw_fx {

using tab0db_fx::column;
using tab0db_fx::userconn;

// A table as CREATE TABLE gets it: columns, primary-key column numbers
// (none: a clustering key on the tuple id) and unique constraints.
struct tabledef {
    const char* schema;
    const char* name;
    std::vector<column> cols;
    std::vector<int> primary = {};
    std::vector<std::vector<int>> uniques = {};
    const char* checkstring = nullptr;
};

inline std::string keyname(const char* fmt, const char* schema, const char* name, unsigned n = 0) {
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt, schema, name, n);
    return buf;
}

// The index of the tuple-version column.
inline int tvcol(rs_sysi_t* cd, rs_relh_t* relh) {
    return rs_ttype_anobyname(cd, rs_relh_ttype(cd, relh), RS_ANAME_TUPLE_VERSION);
}

// Appends the clustering key's reference parts (user columns and the
// tuple id) that the key does not hold yet.
inline void addclusterparts(rs_sysi_t* cd, rs_relh_t* relh, rs_key_t* key, const std::vector<int>& cols) {
    rs_key_t* ckey = rs_relh_clusterkey(cd, relh);
    for (int k = 1; k < rs_key_nref(cd, ckey); k++) {
        int ano = rs_key_partano(cd, ckey, k);
        bool held = false;
        for (int c : cols) {
            held = held || c == ano;
        }
        if (!held) {
            rs_key_addpart(cd, key, rs_key_nparts(cd, key), rs_key_partkind(cd, ckey, k), true, ano, nullptr);
        }
    }
}

// A key on cols: the key-id part first; an index (CREATE INDEX, unique
// constraint) then has the tuple version before the missing clustering
// parts, a foreign-key index after them.  Ids are given by the writer.
inline rs_key_t* buildindex(rs_sysi_t* cd, rs_relh_t* relh, const std::string& name, const std::vector<int>& cols,
                            bool unique, bool forkey = false) {
    rs_key_t* key = rs_key_init(cd, name.c_str(), 0, unique, false, false, false, static_cast<int>(cols.size()) + 1);
    rs_key_addpart(cd, key, 0, RS_ATTRKIND_KEYID, true, -1, nullptr);
    for (int c : cols) {
        rs_key_addpart(cd, key, rs_key_nparts(cd, key), RS_ATTRKIND_USER, true, c, nullptr);
    }
    if (!forkey) {
        rs_key_addpart(cd, key, rs_key_nparts(cd, key), RS_ATTRKIND_TUPLEVERSION, true, tvcol(cd, relh), nullptr);
    }
    addclusterparts(cd, relh, key, cols);
    if (forkey) {
        rs_key_addpart(cd, key, rs_key_nparts(cd, key), RS_ATTRKIND_TUPLEVERSION, true, tvcol(cd, relh), nullptr);
    }
    return key;
}

// The relation handle of a table definition, id 0 (one reference).
inline rs_relh_t* buildrel(rs_sysi_t* cd, const tabledef& d) {
    rs_ttype_t* tt = rs_ttype_create(cd);
    const int ncols = static_cast<int>(d.cols.size());
    for (int i = 0; i < ncols; i++) {
        rs_atype_t* at = rs_atype_create(cd, d.cols[i].type, d.cols[i].pars, d.cols[i].nullallowed, nullptr);
        EXPECT_NE(at, nullptr) << d.cols[i].type;
        rs_ttype_setatype(cd, tt, i, at);
        rs_ttype_setaname(cd, tt, i, d.cols[i].name);
        rs_atype_free(cd, at);
    }
    int next = ncols;
    int tid = -1;
    if (d.primary.empty()) {
        tid = next++;
        rs_atype_t* at = rs_atype_new(cd, RS_ATTRKIND_TUPLEID, RS_DT_CHAR, RSSQLDT_VARBINARY, 10, 0, false);
        rs_ttype_setatype(cd, tt, tid, at);
        rs_ttype_setaname(cd, tt, tid, RS_ANAME_TUPLE_ID);
        rs_atype_free(cd, at);
    }
    const int tv = next;
    rs_atype_t* at = rs_atype_new(cd, RS_ATTRKIND_TUPLEVERSION, RS_DT_CHAR, RSSQLDT_VARBINARY, 10, -1, true);
    rs_ttype_setatype(cd, tt, tv, at);
    rs_ttype_setaname(cd, tt, tv, RS_ANAME_TUPLE_VERSION);
    rs_atype_free(cd, at);
    rs_entname_t en;
    rs_entname_initbuf(&en, d.schema, d.name);
    rs_relh_t* relh = rs_relh_init(cd, &en, 0, tt);
    rs_ttype_free(cd, tt);
    if (d.checkstring != nullptr) {
        rs_relh_setcheckstring(cd, relh, d.checkstring);
    }
    rs_key_t* ckey;
    if (!d.primary.empty()) {
        ckey = rs_key_init(cd, keyname(TB_DD_PRIMKEYFMT, d.schema, d.name).c_str(), 0, true, true, true, false,
                           static_cast<int>(d.primary.size()) + 1);
        rs_key_addpart(cd, ckey, 0, RS_ATTRKIND_KEYID, true, -1, nullptr);
        for (int c : d.primary) {
            rs_key_addpart(cd, ckey, rs_key_nparts(cd, ckey), RS_ATTRKIND_USER, true, c, nullptr);
        }
        rs_key_addpart(cd, ckey, rs_key_nparts(cd, ckey), RS_ATTRKIND_TUPLEVERSION, true, tv, nullptr);
        for (int i = 0; i < ncols; i++) {
            bool inpk = false;
            for (int c : d.primary) {
                inpk = inpk || c == i;
            }
            if (!inpk) {
                rs_key_addpart(cd, ckey, rs_key_nparts(cd, ckey), RS_ATTRKIND_USER, true, i, nullptr);
            }
        }
    } else {
        ckey = rs_key_init(cd, keyname(TB_DD_CLUSTKEYFMT, d.schema, d.name).c_str(), 0, false, true, false, false, 2);
        rs_key_addpart(cd, ckey, 0, RS_ATTRKIND_KEYID, true, -1, nullptr);
        rs_key_addpart(cd, ckey, 1, RS_ATTRKIND_TUPLEID, true, tid, nullptr);
        rs_key_addpart(cd, ckey, 2, RS_ATTRKIND_TUPLEVERSION, true, tv, nullptr);
        for (int i = 0; i < ncols; i++) {
            rs_key_addpart(cd, ckey, rs_key_nparts(cd, ckey), RS_ATTRKIND_USER, true, i, nullptr);
        }
    }
    rs_relh_addkey(cd, relh, ckey);
    for (std::size_t n = 0; n < d.uniques.size(); n++) {
        rs_relh_addkey(cd, relh,
                       buildindex(cd, relh, keyname(TB_DD_UNQKEYFMT, d.schema, d.name, static_cast<unsigned>(n)),
                                  d.uniques[n], true));
    }
    rs_ttype_addpseudoatts(cd, rs_relh_ttype(cd, relh));
    return relh;
}

// A reference key: the key-id constant of keyid, then the columns.
inline rs_key_t* buildrefkey(rs_sysi_t* cd, long keyid, const std::vector<int>& cols, int reftype) {
    rs_key_t* key = rs_key_init(cd, "", 0, false, false, false, false, static_cast<int>(cols.size()) + 1);
    ss_byte_t buf[VA_LONGBUFSIZE];
    rs_key_addpart(cd, key, 0, RS_ATTRKIND_KEYID, true, -1, va_setlong(va_of(buf), static_cast<ss_int4_t>(keyid)));
    for (int c : cols) {
        rs_key_addpart(cd, key, rs_key_nparts(cd, key), RS_ATTRKIND_USER, true, c, nullptr);
    }
    rs_key_setreftype(cd, key, reftype);
    return key;
}

// Column kinds of rows().
// DATE shows "date" for a value: its time is the write's.
enum coltype { INT, STR, CONSTVA, DATE };
struct col {
    const char* name;
    coltype type;
};

class fixture : public tab0db_fx::fixture {
protected:
    void SetUp() override {
        tab0db_fx::fixture::SetUp();
        sys_ = connect("_SYSTEM", -1, true);
        u1_ = connect("U1", 1, false);
        if (withcatalog_) {
            makecatalog();
        }
    }
    void TearDown() override { tab0db_fx::fixture::TearDown(); }

    // The catalog tables the SQL of a new database makes.
    void makecatalog() {
        rs_sysi_t* cd = sys_->cd();
        rs_relh_t* fk =
            buildrel(cd, {RS_RELH_SYSSCHEMA, TB_DD_SYS_FORKEYS, tab1dd_catcols::forkeys<column>(), {1, 0}});
        ASSERT_EQ(create(sys_, fk), 0);
        rs_key_t* ix = buildindex(cd, fk, "SYS_KEY_FORKEYS_CREATE_REL_ID", {2}, false);
        su_err_t* err = nullptr;
        EXPECT_EQ(tb_dd_createindex(cd, sys_->trans(), fk, ix, rs_sysi_auth(cd), &err), 0);
        su_err_done(err);
        rs_relh_done(cd, fk);
        ASSERT_EQ(commit(cd, sys_->trans()), 1);
        createtable(sys_, {RS_RELH_SYSSCHEMA, TB_DD_SYS_FORKEYPARTS, tab1dd_catcols::forkeyparts<column>(), {0, 1}});
        createtable(sys_, {RS_RELH_SYSSCHEMA, TB_DD_SYS_TABLEMODES, tab1dd_catcols::tablemodes<column>(), {0}});
    }

    // Reserves the name as CREATE TABLE does and writes the relation in
    // u's transaction (committed when asked): createrel's answer.
    int create(userconn* u, rs_relh_t* relh, bool docommit = true, su_err_t** p_errh = nullptr) {
        rs_sysi_t* cd = u->cd();
        (void)rs_rbuf_reservename(cd, rs_sysi_rbuf(cd), rs_relh_entname(cd, relh), RSRBUF_ENTITY_RELATION, -1);
        su_err_t* err = nullptr;
        int rc = tb_dd_createrel(cd, u->trans(), relh, rs_sysi_auth(cd), p_errh != nullptr ? p_errh : &err);
        su_err_done(err);
        if (rc == 0 && docommit) {
            EXPECT_EQ(commit(cd, u->trans()), 1);
        }
        return rc;
    }
    // A table made and committed by u: its relation id.
    long createtable(userconn* u, const tabledef& d) {
        rs_relh_t* relh = buildrel(u->cd(), d);
        EXPECT_EQ(create(u, relh), 0) << d.name;
        long relid = rs_relh_relid(u->cd(), relh);
        rs_relh_done(u->cd(), relh);
        return relid;
    }
    // The relation by name for u (loaded from the dictionary when the
    // buffer knows only its name), a reference of the caller's, or none.
    rs_relh_t* find(userconn* u, const char* schema, const char* name, int* p_code = nullptr) {
        rs_entname_t en;
        rs_entname_initbuf(&en, schema, name);
        su_err_t* err = nullptr;
        rs_relh_t* relh = tb_dd_relbyname(u->cd(), &en, nullptr, &err);
        if (p_code != nullptr) {
            *p_code = err != nullptr ? rs_error_code(u->cd(), err) : 0;
        }
        su_err_done(err);
        return relh;
    }
    // Drops the buffered handle so that the next lookup reads the rows.
    void evict(const char* schema, const char* name) {
        rs_entname_t en;
        rs_entname_initbuf(&en, schema, name);
        (void)rs_rbuf_droprelh(syscd_, rs_sysi_rbuf(syscd_), &en);
    }
    // As CREATE TABLE of child does for a foreign key on fkcols to the
    // primary key of parent (child itself when parent is null) on refcols:
    // child written with its foreign-key index, then the two reference
    // keys, the parent's change recorded; all committed.
    void createwithforkey(userconn* u, const tabledef& child, const std::vector<int>& fkcols, rs_relh_t* parent,
                          const std::vector<int>& refcols) {
        rs_sysi_t* cd = u->cd();
        rs_relh_t* relh = buildrel(cd, child);
        rs_key_t* fkix = buildindex(cd, relh, keyname(TB_DD_FORKEYFMT, child.schema, child.name), fkcols, false, true);
        rs_relh_addkey(cd, relh, fkix);
        ASSERT_EQ(create(u, relh, false), 0);
        rs_relh_t* ref = parent != nullptr ? parent : relh;
        rs_key_t* refkey = rs_relh_primkey(cd, ref);
        rs_key_t* toparent = buildrefkey(cd, rs_key_id(cd, fkix), refcols, 2);
        rs_key_t* tochild = buildrefkey(cd, rs_key_id(cd, refkey), fkcols, 1);
        if (parent != nullptr) {
            tb_trans_ddalter(cd, u->trans(), parent);
        }
        rs_relh_addrefkey(cd, ref, toparent);
        rs_relh_addrefkey(cd, relh, tochild);
        su_err_t* err = nullptr;
        EXPECT_EQ(tb_dd_insertforkeys(cd, u->trans(), ref, toparent, rs_relh_ttype(cd, ref), rs_relh_relid(cd, ref),
                                      rs_key_id(cd, fkix), rs_relh_relid(cd, relh), &err),
                  0);
        EXPECT_EQ(tb_dd_insertforkeys(cd, u->trans(), relh, tochild, rs_relh_ttype(cd, relh), rs_relh_relid(cd, relh),
                                      rs_key_id(cd, refkey), rs_relh_relid(cd, relh), &err),
                  0);
        su_err_done(err);
        EXPECT_EQ(commit(cd, u->trans()), 1);
        rs_relh_done(cd, relh);
    }
    void rollback(userconn* u) {
        int done = 0;
        EXPECT_EQ(tb_trans_rollback(u->cd(), u->trans(), false, &done, nullptr), 1);
    }

    // The rows of a system table whose integer column where equals value
    // (where none: every row), each as its columns' texts joined by '|'
    // ("-" for NULL; a binary column holding a constant's va as its integer).  Read in trans, or in a
    // transaction of its own that sees committed rows only.
    std::vector<std::string> rows(const char* table, const char* where, long value, const std::vector<col>& cols,
                                  tb_trans_t* trans = nullptr) {
        rs_sysi_t* cd = u1_->cd();
        tb_tlicon_t* con = trans != nullptr ? tb_tlicon_createtrans(cd, trans) : tb_tlicon_createsys(cd);
        std::vector<std::string> out;
        tb_tlicur_t* c = tb_tlicur_create(con, RS_RELH_SYSSCHEMA, table);
        EXPECT_NE(c, nullptr) << table;
        if (c != nullptr) {
            std::vector<ss_int4_t> ints(cols.size());
            std::vector<char*> strs(cols.size());
            std::vector<char*> vas(cols.size());
            std::vector<ss_int4_t> lens(cols.size());
            std::vector<dt_date_t> dates(cols.size());
            for (std::size_t i = 0; i < cols.size(); i++) {
                int rc = cols[i].type == INT   ? tb_tlicur_bindint(c, cols[i].name, &ints[i])
                         : cols[i].type == STR  ? tb_tlicur_bindstr(c, cols[i].name, &strs[i])
                         : cols[i].type == DATE ? tb_tlicur_binddate(c, cols[i].name, &dates[i])
                                                : tb_tlicur_binddata(c, cols[i].name, &vas[i], &lens[i]);
                EXPECT_EQ(rc, 0) << cols[i].name;
            }
            if (where != nullptr) {
                EXPECT_EQ(tb_tlicur_constrint4(c, where, RS_RELOP_EQUAL, static_cast<ss_int4_t>(value)), 0);
            }
            EXPECT_EQ(tb_tlicur_open(c), 0);
            while (tb_tlicur_next(c) == 0) {
                std::string line;
                for (std::size_t i = 0; i < cols.size(); i++) {
                    if (i > 0) {
                        line += "|";
                    }
                    if (tb_tlicur_isnull(c, cols[i].name)) {
                        line += "-";
                    } else if (cols[i].type == INT) {
                        line += std::to_string(ints[i]);
                    } else if (cols[i].type == STR) {
                        line += strs[i];
                    } else if (cols[i].type == DATE) {
                        line += "date";
                    } else {
                        va_index_t gross = 0;
                        EXPECT_TRUE(va_fits(vas[i], static_cast<std::size_t>(lens[i]), &gross));
                        EXPECT_EQ(gross, static_cast<va_index_t>(lens[i]));
                        line += std::to_string(va_getlong(reinterpret_cast<const va_t*>(vas[i])));
                    }
                }
                out.push_back(line);
            }
            tb_tlicur_free(c);
        }
        if (trans == nullptr) {
            EXPECT_EQ(tb_tlicon_commit(con), 0);
        }
        tb_tlicon_free(con);
        return out;
    }
    std::size_t count(const char* table, const char* where, long value, tb_trans_t* trans = nullptr) {
        return rows(table, where, value, {}, trans).size();
    }

    bool withcatalog_ = true;
    userconn* sys_ = nullptr;
    userconn* u1_ = nullptr;
};

}  // namespace tab1ddw_fx
