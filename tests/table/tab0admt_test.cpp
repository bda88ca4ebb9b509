// tab0admt tests: CREATE TABLE's row and key layouts read back from the
// dictionary, its refusals in order as one table (each leaving no row and
// no reserved name), foreign keys with their two reference rows and
// their refusals, CREATE and DROP INDEX with theirs ('$' names refused to
// users), views and the owner's privileges, the refused schema commands,
// ALTER TABLE and table modes by a non-owner, a latched write failing
// the command, and an index on 3,000 rows built through the external
// sorter equal to the one built without it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/dbe8msg.h"
#include "services/ssfile.h"
#include "sql/int01dmf.h"
#include "tab1dd_write_fixture.h"
#include "table/tab0admi.h"
#include "table/tab0relh.h"
#include "table/tab0tli.h"
#include "table/tab0tran.h"
#include "table/tab1dd.h"
#include "table/tab1priv.h"
#include "table/xs0mgr.h"
#include "types/rs0atype.h"
#include "types/rs0key.h"
#include "types/rs0relh.h"
#include "types/rs0sysi.h"
#include "types/rs0ttype.h"

namespace {

using tab0db_fx::column;
using tab0db_fx::userconn;
using tab1ddw_fx::INT;
using tab1ddw_fx::STR;

// A foreign key as the interpreter hands it: SQL column numbers of the
// new table, the referenced table, schema (may be null) and columns.
struct fkdef {
    std::vector<int> cols;
    const char* reftable;
    const char* refschema;
    std::vector<const char*> refcols;
};

// A CREATE TABLE statement.
struct tabledef {
    const char* name;
    std::vector<column> cols;
    std::vector<int> primary = {};
    std::vector<std::vector<int>> uniques = {};
    std::vector<fkdef> fks = {};
    bool withdefault = false;
    const char* schema = nullptr;
};

// The result of a command: 0 or the error's code, and its text.
struct outcome {
    int code = 0;
    std::string text;
};

outcome result(int ok, su_err_t* err) {
    outcome o;
    EXPECT_EQ(ok == 1, err == nullptr) << (err != nullptr ? err->text : "");
    if (err != nullptr) {
        o.code = err->code;
        o.text = err->text;
        su_err_done(err);
    }
    return o;
}

// A row type of columns, as the interpreter builds it.
rs_ttype_t* rowtype(rs_sysi_t* cd, const std::vector<column>& cols) {
    rs_ttype_t* tt = rs_ttype_create(cd);
    for (std::size_t i = 0; i < cols.size(); i++) {
        rs_atype_t* at = rs_atype_create(cd, cols[i].type, cols[i].pars, cols[i].nullallowed, nullptr);
        EXPECT_NE(at, nullptr) << cols[i].type;
        rs_ttype_sql_setatype(cd, tt, static_cast<int>(i), at);
        rs_ttype_sql_setaname(cd, tt, static_cast<int>(i), cols[i].name);
        rs_atype_free(cd, at);
    }
    return tt;
}

// A key as text: "name/nref:" and its parts ("id", "tid", "tv" or the
// column's name, "-" before a descending one).
std::string keytext(rs_sysi_t* cd, rs_relh_t* relh, rs_key_t* key) {
    std::string s = std::string(rs_key_name(cd, key)) + "/" + std::to_string(rs_key_nref(cd, key)) + ":";
    for (int k = 0; k < rs_key_nparts(cd, key); k++) {
        s += " ";
        if (!rs_key_partasc(cd, key, k)) {
            s += "-";
        }
        switch (rs_key_partkind(cd, key, k)) {
            case RS_ATTRKIND_KEYID:
                s += "id";
                break;
            case RS_ATTRKIND_TUPLEID:
                s += "tid";
                break;
            case RS_ATTRKIND_TUPLEVERSION:
                s += "tv";
                break;
            default:
                s += rs_ttype_aname(cd, rs_relh_ttype(cd, relh), rs_key_partano(cd, key, k));
        }
    }
    return s;
}

std::vector<std::string> keytexts(rs_sysi_t* cd, rs_relh_t* relh) {
    std::vector<std::string> out;
    rs_key_t* key;
    su_pa_do_get(rs_relh_keys(cd, relh), i, key) { out.push_back(keytext(cd, relh, key)); }
    return out;
}

std::string rowtext(rs_sysi_t* cd, rs_relh_t* relh) {
    std::string s;
    rs_ttype_t* tt = rs_relh_ttype(cd, relh);
    for (int i = 0; i < rs_ttype_nattrs(cd, tt); i++) {
        s += (i > 0 ? "," : "") + std::string(rs_ttype_aname(cd, tt, i));
    }
    return s;
}

class tab0admt : public tab1ddw_fx::fixture {
protected:
    // A user with a privilege cache, so that its rights are checked.
    userconn* user(const char* name, long id, bool admin) {
        userconn* u = connect(name, id, admin);
        tb_priv_initcache(u->cd(), rs_sysi_auth(u->cd()));
        return u;
    }

    outcome createtable(userconn* u, const tabledef& d) {
        rs_sysi_t* cd = u->cd();
        rs_ttype_t* tt = rowtype(cd, d.cols);
        sql_keydef_t pk{static_cast<int>(d.primary.size()), const_cast<int*>(d.primary.data())};
        std::vector<sql_keydef_t> uq;
        for (const auto& cols : d.uniques) {
            uq.push_back({static_cast<int>(cols.size()), const_cast<int*>(cols.data())});
        }
        std::vector<sql_forkeydef_t> fk;
        for (const fkdef& f : d.fks) {
            fk.push_back({static_cast<int>(f.cols.size()), const_cast<int*>(f.cols.data()),
                          const_cast<char*>(f.reftable), const_cast<char*>(f.refschema),
                          const_cast<char**>(f.refcols.data())});
        }
        std::vector<int> defflags(d.cols.size(), 0);
        if (d.withdefault) {
            defflags[0] = 1;
        }
        su_err_t* err = nullptr;
        int ok = tb_admi_createtable(cd, u->trans(), d.name, d.schema, tt, d.primary.empty() ? nullptr : &pk,
                                     static_cast<int>(uq.size()), uq.data(), static_cast<int>(fk.size()), fk.data(),
                                     d.withdefault ? defflags.data() : nullptr, nullptr, nullptr, &err);
        rs_ttype_free(cd, tt);
        return result(ok, err);
    }
    outcome createindex(userconn* u, const char* name, const char* table, const std::vector<const char*>& cols,
                        const std::vector<int>& desc = {}, bool unique = false) {
        su_err_t* err = nullptr;
        std::vector<int> flags = desc;
        flags.resize(cols.size(), 0);
        int ok = tb_admi_createindex(u->cd(), u->trans(), name, nullptr, table, nullptr, unique ? 1 : 0,
                                     static_cast<int>(cols.size()), const_cast<char**>(cols.data()), flags.data(),
                                     &err);
        return result(ok, err);
    }
    outcome droptable(userconn* u, const char* name) {
        su_err_t* err = nullptr;
        int ok = tb_admi_droptable(u->cd(), u->trans(), name, nullptr, &err);
        return result(ok, err);
    }
    outcome dropindex(userconn* u, const char* name) {
        su_err_t* err = nullptr;
        int ok = tb_admi_dropindex(u->cd(), u->trans(), name, nullptr, &err);
        return result(ok, err);
    }
    outcome createview(userconn* u, const char* name, const std::vector<column>& cols,
                       std::vector<const char*> tables, bool updatable) {
        rs_ttype_t* tt = rowtype(u->cd(), cols);
        std::vector<const char*> schemas(tables.size(), nullptr);
        tables.push_back(nullptr);
        su_err_t* err = nullptr;
        int ok = tb_admi_createview(u->cd(), u->trans(), name, nullptr, "CREATE VIEW V AS SELECT * FROM T", tt,
                                    const_cast<char**>(tables.data()), const_cast<char**>(schemas.data()), nullptr,
                                    updatable ? 1 : 0, &err);
        rs_ttype_free(u->cd(), tt);
        return result(ok, err);
    }
    void commitu(userconn* u) { EXPECT_EQ(commit(u->cd(), u->trans()), 1); }

    // SYS_RELAUTH rows of an object: "grantee:PRIV:grantor:option".
    std::vector<std::string> relauth(long objid) {
        std::vector<std::string> out;
        for (std::string r : rows(TB_DD_SYS_RELAUTH, "REL_ID", objid,
                                  {{"UR_ID", INT}, {"PRIV", INT}, {"GRANT_ID", INT}, {"GRANT_OPT", STR}})) {
            for (char& c : r) {
                c = c == '|' ? ':' : c;
            }
            out.push_back(r);
        }
        return out;
    }
    long relid(const char* schema, const char* name) {
        rs_relh_t* relh = find(u1_, schema, name);
        EXPECT_NE(relh, nullptr) << name;
        if (relh == nullptr) {
            return -1;
        }
        long id = rs_relh_relid(u1_->cd(), relh);
        rs_relh_done(u1_->cd(), relh);
        return id;
    }
    // Rows of the dictionary a table's creation writes, in trans.
    std::size_t ddrows(tb_trans_t* trans) {
        std::size_t n = 0;
        for (const char* t : {TB_DD_SYS_TABLES, TB_DD_SYS_COLUMNS, TB_DD_SYS_KEYS, TB_DD_SYS_KEYPARTS,
                              TB_DD_SYS_RELAUTH, TB_DD_SYS_FORKEYS, TB_DD_SYS_FORKEYPARTS}) {
            n += count(t, nullptr, 0, trans);
        }
        return n;
    }
};

const std::vector<column> colA = {{"A", "INTEGER", nullptr, true}};
const std::vector<column> colsAB = {{"A", "INTEGER", nullptr, false}, {"B", "INTEGER", nullptr, true}};

// The physical row and the keys of new tables, as the dictionary gives
// them back after the commit; the owner holds every table privilege with
// grant option.
TEST_F(tab0admt, CreateTableLaysOutTheRowAndTheKeys) {
    struct cas {
        tabledef def;
        const char* row;
        std::vector<std::string> keys;
    };
    const cas cases[] = {
        {{"T", colA},
         "A,RS_ANAME_TUPLE_ID,RS_ANAME_TUPLE_VERSION,ROWID,ROWVER",
         {"$U1$T_CLUSTKEY/2: id tid tv A"}},
        {{"TP", colsAB, {0}},
         "A,B,RS_ANAME_TUPLE_VERSION,ROWID,ROWVER",
         {"$U1$TP_PRIMARYKEY/2: id A tv B"}},
        {{"TU",
          {{"A", "INTEGER", nullptr, false}, {"B", "INTEGER", nullptr, false}, {"C", "VARCHAR", nullptr, false}},
          {2, 0},
          {{1}, {0, 1}}},
         "A,B,C,RS_ANAME_TUPLE_VERSION,ROWID,ROWVER",
         {"$U1$TU_PRIMARYKEY/3: id C A tv B", "$U1$TU_UNQKEY_0/2: id B tv C A",
          "$U1$TU_UNQKEY_1/3: id A B tv C"}},
        {{"TN", colsAB, {}, {{0}}},
         "A,B,RS_ANAME_TUPLE_ID,RS_ANAME_TUPLE_VERSION,ROWID,ROWVER",
         {"$U1$TN_CLUSTKEY/2: id tid tv A B", "$U1$TN_UNQKEY_0/2: id A tv tid"}},
    };
    for (const cas& c : cases) {
        SCOPED_TRACE(c.def.name);
        EXPECT_EQ(createtable(u1_, c.def).code, 0);
        commitu(u1_);
        evict("U1", c.def.name);
        rs_relh_t* relh = find(u1_, "U1", c.def.name);
        ASSERT_NE(relh, nullptr);
        EXPECT_EQ(rowtext(u1_->cd(), relh), c.row);
        EXPECT_EQ(keytexts(u1_->cd(), relh), c.keys);
        EXPECT_EQ(relauth(rs_relh_relid(u1_->cd(), relh)), std::vector<std::string>{"1:63:1:YES"});
        rs_relh_done(u1_->cd(), relh);
    }
}

}  // namespace
