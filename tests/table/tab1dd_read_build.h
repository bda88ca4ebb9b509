// Relations built in code as CREATE TABLE builds them (the physical row:
// user columns, the tuple version, no tuple id with a primary key; the
// primary key as the clustering key holding the whole row; unique keys and
// foreign-key indexes completed with the clustering key's reference parts),
// and the SQL-made system tables the dictionary readers use, created in the
// dictionary through tb_dd_createrel.  Free of the test framework, so that
// the benchmark builds the same tables as the tests.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tab1dd_catcols.h"
#include "table/tab1dd.h"
#include "types/rs0atype.h"
#include "types/rs0key.h"
#include "types/rs0relh.h"
#include "types/rs0ttype.h"
#include "types/uti0vai.h"

namespace tab1dd_build {

// A column: name, type name and parameter text (rs_atype_create), NULL
// allowed.
struct col {
    const char* name;
    const char* type;
    const char* pars;
    bool nullable;
};

// The key-id part, then the columns, each ascending.
inline void addparts(rs_sysi_t* cd, rs_key_t* key, const std::vector<int>& anos) {
    rs_key_addpart(cd, key, 0, RS_ATTRKIND_KEYID, true, -1, nullptr);
    for (int a : anos) {
        rs_key_addpart(cd, key, rs_key_nparts(cd, key), a < 0 ? RS_ATTRKIND_TUPLEVERSION : RS_ATTRKIND_USER, true,
                       a < 0 ? -a - 1 : a, nullptr);
    }
}

// A new relation (id 0, new ids come with tb_dd_createrel): the columns,
// the tuple version, the pseudo columns; the primary key on pk (column
// indexes, at least one) as "$schema$name_PRIMARYKEY", a unique key
// "$schema$name_UNQKEY_n" per list of uniques, and a foreign-key index
// "$schema$name_FORKEY_n" per list of fkeys.  One reference for the caller.
inline rs_relh_t* buildrel(rs_sysi_t* cd, const char* schema, const char* name, const std::vector<col>& cols,
                           const std::vector<int>& pk, const std::vector<std::vector<int>>& uniques = {},
                           const std::vector<std::vector<int>>& fkeys = {}) {
    rs_ttype_t* tt = rs_ttype_create(cd);
    const int n = static_cast<int>(cols.size());
    for (int i = 0; i < n; i++) {
        rs_atype_t* at = rs_atype_create(cd, cols[i].type, cols[i].pars, cols[i].nullable, nullptr);
        rs_ttype_setatype(cd, tt, i, at);
        rs_ttype_setaname(cd, tt, i, cols[i].name);
        rs_atype_free(cd, at);
    }
    rs_atype_t* tv = rs_atype_new(cd, RS_ATTRKIND_TUPLEVERSION, RS_DT_CHAR, RSSQLDT_VARBINARY, 10, -1, true);
    rs_ttype_setatype(cd, tt, n, tv);
    rs_ttype_setaname(cd, tt, n, RS_ANAME_TUPLE_VERSION);
    rs_atype_free(cd, tv);
    rs_entname_t en;
    rs_entname_initbuf(&en, schema, name);
    rs_relh_t* relh = rs_relh_init(cd, &en, 0, tt);
    rs_ttype_free(cd, tt);
    const int tverpart = -n - 1;  // the tuple version in addparts' numbering

    auto keyname = [&](const char* fmt, unsigned k) {
        char buf[256];
        std::snprintf(buf, sizeof(buf), fmt, schema, name, k);
        return std::string(buf);
    };
    auto without = [&](const std::vector<int>& anos, const std::vector<int>& from) {
        std::vector<int> out;
        for (int a : from) {
            bool in = false;
            for (int b : anos) {
                in = in || a == b;
            }
            if (!in) {
                out.push_back(a);
            }
        }
        return out;
    };
    std::vector<int> all;
    for (int i = 0; i < n; i++) {
        all.push_back(i);
    }
    // Primary key: its columns, the tuple version, every other column.
    rs_key_t* pkey = rs_key_init(cd, keyname(TB_DD_PRIMKEYFMT, 0).c_str(), 0, true, true, true, false,
                                 static_cast<int>(pk.size()) + 1);
    std::vector<int> parts = pk;
    parts.push_back(tverpart);
    for (int a : without(pk, all)) {
        parts.push_back(a);
    }
    addparts(cd, pkey, parts);
    rs_relh_addkey(cd, relh, pkey);
    for (unsigned u = 0; u < uniques.size(); u++) {
        rs_key_t* key = rs_key_init(cd, keyname(TB_DD_UNQKEYFMT, u).c_str(), 0, true, false, false, false,
                                    static_cast<int>(uniques[u].size()) + 1);
        parts = uniques[u];
        parts.push_back(tverpart);
        for (int a : without(uniques[u], pk)) {
            parts.push_back(a);
        }
        addparts(cd, key, parts);
        rs_relh_addkey(cd, relh, key);
    }
    for (unsigned f = 0; f < fkeys.size(); f++) {
        rs_key_t* key = rs_key_init(cd, keyname(TB_DD_FORKEYFMT, f).c_str(), 0, false, false, false, false,
                                    static_cast<int>(fkeys[f].size()) + 1);
        parts = fkeys[f];
        for (int a : without(fkeys[f], pk)) {
            parts.push_back(a);
        }
        parts.push_back(tverpart);
        addparts(cd, key, parts);
        rs_relh_addkey(cd, relh, key);
    }
    rs_ttype_addpseudoatts(cd, rs_relh_ttype(cd, relh));
    return relh;
}

// The reference key of a foreign key: an empty name, the reference type,
// the key-id constant keyid, then the columns (ascending).
inline rs_key_t* buildrefkey(rs_sysi_t* cd, int reftype, long keyid, const std::vector<int>& anos) {
    rs_key_t* key = rs_key_init(cd, "", 0, false, false, false, false, static_cast<int>(anos.size()) + 1);
    rs_key_setreftype(cd, key, reftype);
    ss_byte_t b[VA_LONGBUFSIZE];
    rs_key_addpart(cd, key, 0, RS_ATTRKIND_KEYID, true, -1, va_setlong(va_of(b), static_cast<ss_int4_t>(keyid)));
    for (int a : anos) {
        rs_key_addpart(cd, key, rs_key_nparts(cd, key), RS_ATTRKIND_USER, true, a, nullptr);
    }
    return key;
}

// SYS_FORKEYS, SYS_FORKEYPARTS and SYS_TABLEMODES as their CREATE texts
// make them, created in the transaction (not committed): 0 or the first
// failure's code.
inline int createsystables(rs_sysi_t* cd, tb_trans_t* trans, su_err_t** p_errh) {
    struct systable {
        const char* name;
        std::vector<col> cols;
        std::vector<int> pk;
    };
    const systable tables[] = {
        {TB_DD_SYS_FORKEYS, tab1dd_catcols::forkeys<col>(), {1, 0}},
        {TB_DD_SYS_FORKEYPARTS, tab1dd_catcols::forkeyparts<col>(), {0, 1}},
        {TB_DD_SYS_TABLEMODES, tab1dd_catcols::tablemodes<col>(), {0}},
    };
    for (const systable& t : tables) {
        rs_relh_t* relh = buildrel(cd, RS_RELH_SYSSCHEMA, t.name, t.cols, t.pk);
        int rc = tb_dd_createrel(cd, trans, relh, rs_sysi_auth(cd), p_errh);
        rs_relh_done(cd, relh);
        if (rc != 0) {
            return rc;
        }
    }
    return 0;
}

}  // namespace tab1dd_build
