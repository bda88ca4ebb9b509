// Test fixture of the tuple operations and relation searches: the database
// fixture with a blob manager installed for the blob streams, two engine
// users, and test relations built in the test (integer primary key with a
// secondary key on a VARCHAR column, a LONG VARCHAR column and DATE and
// DOUBLE columns), rows made from plain values, and whole scans of a key
// straight through the index method table.
#pragma once

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "dbe0db_fixture.h"
#include "engine/dbe0bstr.h"
#include "engine/dbe0db.h"
#include "engine/dbe0tref.h"
#include "engine/dbe0trx.h"
#include "engine/dbe0user.h"
#include "engine/dbe4tupl.h"
#include "engine/dbe5inde.h"
#include "engine/dbe6blob.h"
#include "engine/dbe8msg.h"
#include "services/su0error.h"
#include "services/su0prof.h"
#include "types/rs0atype.h"
#include "types/rs0aval.h"
#include "types/rs0key.h"
#include "types/rs0relh.h"
#include "types/rs0sysi.h"
#include "types/rs0ttype.h"
#include "types/rs0tval.h"
#include "types/uti0dyn.h"
#include "types/uti0vai.h"
#include "types/uti0vtpb.h"

namespace dbe4tupl_fx {

// Columns of the test relation.
enum { C_ID = 0, C_NAME = 1, C_TEXT = 2, C_DATE = 3, C_DBL = 4, NCOLS = 5 };

inline dbe_blobmgr_t*& blobmgr_slot() {
    static dbe_blobmgr_t* mgr = nullptr;
    return mgr;
}
inline dbe_blobmgr_t* fx_getblobmgr(dbe_db_t*) { return blobmgr_slot(); }
inline int fx_markchanged(dbe_db_t* db) { return dbe_db_markchanged(db, nullptr) ? 0 : DBE_ERR_DBREADONLY; }
inline ss_uint4_t fx_trxid(dbe_trx_t* trx) { return static_cast<ss_uint4_t>(dbe_trx_gettrxid(trx)); }

// A relation of the test: relid, clustering key relid+1 (primary on ID
// unless bynamekey: then on NAME), secondary key relid+2 on NAME (its first
// part descending with descsecondary).
struct relation {
    rs_sysi_t* cd;
    rs_relh_t* relh;
    rs_key_t* ckey;
    rs_key_t* skey;
    long relid;
    relation(rs_sysi_t* c, long id, int mode, bool bynamekey = false, bool descsecondary = false) : cd(c), relid(id) {
        rs_ttype_t* tt = rs_ttype_create(cd);
        rs_atype_t* types[NCOLS] = {rs_atype_createinteger(cd), rs_atype_createvarchar(cd),
                                    rs_atype_createlongvarchar(cd), rs_atype_createdate(cd),
                                    rs_atype_createdouble(cd)};
        const char* names[NCOLS] = {"ID", "NAME", "TEXT", "D", "X"};
        for (int i = 0; i < NCOLS; i++) {
            rs_ttype_setatype(cd, tt, i, types[i]);
            rs_ttype_setaname(cd, tt, i, names[i]);
            rs_atype_free(cd, types[i]);
        }
        rs_entname_t* en = rs_entname_create("S", "T");
        relh = rs_relh_init(cd, en, relid, tt);
        rs_entname_free(en);
        rs_ttype_free(cd, tt);
        rs_relh_setmode(cd, relh, mode);
        ss_byte_t b[VA_LONGBUFSIZE];
        // Clustering key: the key id, the reference column, then every other
        // column.
        ckey = rs_key_init(cd, "C", relid + 1, true, true, true, false, 2);
        rs_key_addpart(cd, ckey, 0, RS_ATTRKIND_KEYID, true, -1, va_setlong(va_of(b), static_cast<ss_int4_t>(relid + 1)));
        int first = bynamekey ? C_NAME : C_ID;
        rs_key_addpart(cd, ckey, 1, RS_ATTRKIND_USER, true, first, nullptr);
        int kp = 2;
        for (int i = 0; i < NCOLS; i++) {
            if (i != first) {
                rs_key_addpart(cd, ckey, kp++, RS_ATTRKIND_USER, true, i, nullptr);
            }
        }
        skey = rs_key_init(cd, "S", relid + 2, false, false, false, false, 2);
        rs_key_addpart(cd, skey, 0, RS_ATTRKIND_KEYID, true, -1, va_setlong(va_of(b), static_cast<ss_int4_t>(relid + 2)));
        rs_key_addpart(cd, skey, 1, RS_ATTRKIND_USER, !descsecondary, first == C_ID ? C_NAME : C_ID, nullptr);
        rs_key_addpart(cd, skey, 2, RS_ATTRKIND_USER, true, first, nullptr);
        rs_relh_addkey(cd, relh, ckey);
        rs_relh_addkey(cd, relh, skey);
    }
    ~relation() { rs_relh_done(cd, relh); }
    relation(const relation&) = delete;
    relation& operator=(const relation&) = delete;
    rs_ttype_t* ttype() { return rs_relh_ttype(cd, relh); }
};

// A row of the relation: id, name (NULL when null), text (NULL when empty).
struct row {
    rs_sysi_t* cd;
    rs_ttype_t* tt;
    rs_tval_t* tv;
    row(relation& r, long id, const char* name, const std::string& text = "") : cd(r.cd), tt(r.ttype()) {
        tv = rs_tval_create(cd, tt);
        ss_byte_t b[VA_LONGBUFSIZE];
        rs_tval_setva(cd, tt, tv, C_ID, va_setlong(va_of(b), static_cast<ss_int4_t>(id)));
        setstr(C_NAME, name);
        if (!text.empty()) {
            setstr(C_TEXT, text.c_str());
        }
    }
    ~row() { rs_tval_free(cd, tt, tv); }
    row(const row&) = delete;
    row& operator=(const row&) = delete;
    void setstr(int col, const char* s) {
        if (s == nullptr) {
            rs_tval_setva(cd, tt, tv, col, va_null);
            return;
        }
        dynva_t va = nullptr;
        dynva_setdataandnull(&va, s, static_cast<va_index_t>(std::strlen(s)));
        rs_tval_setva(cd, tt, tv, col, va);
        dynva_free(&va);
    }
};

// One row as a scan sees it: its id and name ("" for NULL), from a
// clustering key value.
struct seen {
    long id;
    std::string name;
    bool operator==(const seen& o) const { return id == o.id && name == o.name; }
};
inline void PrintTo(const seen& s, std::ostream* os) { *os << s.id << ":" << s.name; }

inline std::string strof(const va_t* va) {
    va_index_t n = va_netlen(va);
    return n == 0 ? std::string() : std::string(reinterpret_cast<const char*>(va_getdataptr(va)), n - 1);
}

// A clustering key value written straight into the storage tree: the row
// {id, "x", NULL, date, double} with the given DATE and DOUBLE fields.
inline void putrow(dbe_db_t* db, relation& r, long id, const va_t* date, const va_t* dbl) {
    ss_byte_t b[VA_LONGBUFSIZE];
    dynvtpl_t t = nullptr;
    dynvtpl_appva(&t, va_setlong(va_of(b), static_cast<ss_int4_t>(r.relid + 1)));
    dynvtpl_appva(&t, va_setlong(va_of(b), static_cast<ss_int4_t>(id)));
    dynva_t name = nullptr;
    dynvtpl_appva(&t, dynva_setdataandnull(&name, "x", 1));
    dynva_free(&name);
    dynvtpl_appva(&t, va_null);
    dynvtpl_appva(&t, date);
    dynvtpl_appva(&t, dbl);
    dbe_indmethods_t* m = dbe_db_getindmethods(db, 0);
    ASSERT_EQ(m->im_insert(m->im_index, r.relid + 1, t, 0, 0, nullptr, nullptr,
                           DBE_INDEX_CLUST | DBE_INDEX_STORAGE),
              0);
    dynvtpl_free(&t);
}

// Every key value of key keyid of db that the transaction sees, in key
// order; the caller frees them (fixture::freeall).
inline std::vector<dynvtpl_t> scankey(dbe_db_t* db, dbe_trx_t* trx, long keyid) {
    ss_byte_t b[VA_LONGBUFSIZE];
    dynvtpl_t lo = nullptr;
    dynvtpl_t hi = nullptr;
    dynvtpl_appva(&lo, va_setlong(va_of(b), static_cast<ss_int4_t>(keyid)));
    dynvtpl_setnext(&hi, lo);
    dbe_indmethods_t* m = dbe_db_getindmethods(db, 0);
    dbe_btrsea_valid_t v = {1, dbe_trx_getsearchreadlevel(trx), dbe_trx_gettrxid(trx),
                            static_cast<ss_int4_t>(dbe_db_getcurtrxid(db)), nullptr};
    dbe_indrange_t range = {lo, hi};
    void* s = m->im_searchinit(nullptr, m->im_index, keyid, &v, &range, nullptr, 0);
    std::vector<dynvtpl_t> out;
    ss_int4_t stmt = dbe_trx_getstmttrxid(trx);
    for (;;) {
        dbe_srk_t* srk = nullptr;
        int rc = m->im_next(s, &stmt, nullptr, 0, &srk);
        if (rc == DBE_RC_NOTFOUND) {
            continue;
        }
        if (rc != DBE_RC_FOUND) {
            EXPECT_EQ(rc, DBE_RC_END);
            break;
        }
        dynvtpl_t t = nullptr;
        dynvtpl_setvtpl(&t, dbe_srk_getkeyvtpl(srk));
        out.push_back(t);
    }
    m->im_searchdone(s);
    dynvtpl_free(&lo);
    dynvtpl_free(&hi);
    return out;
}

class fixture : public dbe0db_fx::fixture {
protected:
    void SetUp() override {
        dbe0db_fx::fixture::SetUp();
        dbe_bstr_dbif_t dbif = {fx_getblobmgr, fx_markchanged, fx_trxid};
        dbe_bstr_setdbif(&dbif);
        startusers();
    }
    void TearDown() override {
        stopusers();
        dbe_bstr_setdbif(nullptr);
        dbe0db_fx::fixture::TearDown();
    }
    // One connection: its context with profiling, and its engine user.
    void connect(int i) {
        cd_[i] = rs_sysi_init();
        rs_sysi_setprof(cd_[i], su_prof_init());
        user_[i] = dbe_user_init(db_, cd_[i], "U");
    }
    // The user, then the context with its profiling and blob-reference set.
    void disconnect(int i) {
        if (user_[i] == nullptr) {
            return;
        }
        dbe_user_done(user_[i]);
        user_[i] = nullptr;
        su_prof_done(rs_sysi_prof(cd_[i]));
        rs_sysi_setprof(cd_[i], nullptr);
        if (dbe_blobrefset_t* set = rs_sysi_blobrefs(cd_[i]); set != nullptr) {
            dbe_blobrefset_done(set);
            rs_sysi_setblobrefs(cd_[i], nullptr);
        }
        rs_sysi_done(cd_[i]);
    }
    void startusers() {
        blobmgr_slot() = dbe_db_getblobmgr(db_);
        connect(0);
        connect(1);
    }
    void stopusers() {
        disconnect(0);
        disconnect(1);
        blobmgr_slot() = nullptr;
    }
    // Commits to the end (1009 means call again).
    static int commit(dbe_trx_t* trx, su_err_t** p_errh = nullptr) {
        int rc;
        while ((rc = dbe_trx_commit(trx, false, p_errh)) == DBE_RC_CONT) {
        }
        return rc;
    }
    static int commitq(dbe_trx_t* trx) {
        su_err_t* err = nullptr;
        int rc = commit(trx, &err);
        su_err_done(err);
        return rc;
    }
    static int ins(dbe_trx_t* trx, relation& r, long id, const char* name, const std::string& text = "") {
        row rw(r, id, name, text);
        su_err_t* err = nullptr;
        int rc = dbe_rel_insert(trx, r.relh, rw.tv, nullptr, &err);
        su_err_done(err);
        return rc;
    }
    // The tuple reference of the row with the given clustering value.
    static dbe_tref_t* tref(dbe_trx_t* trx, relation& r, long id) {
        ss_byte_t b[VA_LONGBUFSIZE];
        dynvtpl_t t = nullptr;
        dynvtpl_appva(&t, va_setlong(va_of(b), static_cast<ss_int4_t>(r.relid + 1)));
        dynvtpl_appva(&t, va_setlong(va_of(b), static_cast<ss_int4_t>(id)));
        dbe_tref_t* tr = dbe_tref_init();
        dbe_tref_initfromkey(r.cd, tr, r.ckey, t, static_cast<ss_uint4_t>(dbe_trx_gettrxid(trx)));
        dbe_tref_setreadlevel(tr, static_cast<ss_uint4_t>(dbe_trx_getsearchreadlevel(trx)));
        dynvtpl_free(&t);
        return tr;
    }
    static int del(dbe_trx_t* trx, relation& r, long id) {
        dbe_tref_t* tr = tref(trx, r, id);
        su_err_t* err = nullptr;
        int rc = dbe_rel_delete(trx, r.relh, tr, nullptr, &err);
        su_err_done(err);
        dbe_tref_done(tr);
        return rc;
    }
    static int upd(dbe_trx_t* trx, relation& r, long id, const char* name) {
        dbe_tref_t* tr = tref(trx, r, id);
        row rw(r, id, name);
        bool changed[NCOLS] = {false, true, false, false, false};
        su_err_t* err = nullptr;
        int rc = dbe_rel_update(trx, r.relh, tr, changed, rw.tv, nullptr, nullptr, &err);
        su_err_done(err);
        dbe_tref_done(tr);
        return rc;
    }
    // Every key value of key keyid the transaction sees, in key order.
    std::vector<dynvtpl_t> scankey(dbe_trx_t* trx, long keyid) { return dbe4tupl_fx::scankey(db_, trx, keyid); }
    static void freeall(std::vector<dynvtpl_t>& v) {
        for (dynvtpl_t& t : v) {
            dynvtpl_free(&t);
        }
        v.clear();
    }
    // The {id, name} pairs of the key's values the transaction sees, id and
    // name read from the given fields.
    std::vector<seen> pairs(dbe_trx_t* trx, long keyid, int idfield, int namefield) {
        std::vector<dynvtpl_t> keys = scankey(trx, keyid);
        std::vector<seen> out;
        out.reserve(keys.size());
        for (dynvtpl_t t : keys) {
            out.push_back({va_getlong(vtpl_getva_at(t, idfield)), strof(vtpl_getva_at(t, namefield))});
        }
        freeall(keys);
        return out;
    }
    // The rows of the relation the transaction sees, by the clustering key.
    std::vector<seen> scan(dbe_trx_t* trx, relation& r) { return pairs(trx, r.relid + 1, 1, 2); }
    // Key values of the secondary key {name, id}.
    std::vector<seen> scansecondary(dbe_trx_t* trx, relation& r) { return pairs(trx, r.relid + 2, 2, 1); }
    // The rows a new transaction of connection 0 sees.
    std::vector<seen> rows(relation& r) {
        dbe_trx_t* t = dbe_trx_begin(user_[0]);
        EXPECT_NE(t, nullptr);
        std::vector<seen> v = scan(t, r);
        EXPECT_EQ(commitq(t), 0);
        return v;
    }
    // Closes the database, checks its file and opens it again.
    void reopenchecked() {
        stopusers();
        close();
        EXPECT_EQ(dbe0db_fx::checkfile(), "");
        open();
        startusers();
    }
    // Connections 0 and 1 are made for every test; a test may connect a
    // third.
    rs_sysi_t* cd_[3] = {};
    dbe_user_t* user_[3] = {};
};

}  // namespace dbe4tupl_fx
