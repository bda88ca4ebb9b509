// Test fixture of the table level over an engine database opened whole (as
// the table level opens it, recovery and log included): the database
// object with its embedded system connection and the system cd of the
// built-in user _SYSTEM filled as the open fills them, user connections
// beside it, relations built in code and put into the relation buffer
// next to the engine's built-in ones, and rows read back straight from a
// key.  The tear-down closes the database, opens it again and checks the
// file with the format checker.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/dbe0db.h"
#include "engine/dbe0trx.h"
#include "engine/dbe0user.h"
#include "engine/dbe5inde.h"
#include "engine/dbe6blob.h"
#include "engine/dbe8msg.h"
#include "engine/dbe0db_fixture.h"
#include "engine/dbe4tupl_fixture.h"
#include "tab0conn_setup.h"
#include "services/su0error.h"
#include "services/su0prof.h"
#include "table/tab0conn.h"
#include "table/tab0tran.h"
#include "table/tab1msg.h"
#include "types/rs0atype.h"
#include "types/rs0key.h"
#include "types/rs0rbuf.h"
#include "types/rs0relh.h"
#include "types/rs0sqli.h"
#include "types/rs0sysi.h"
#include "types/rs0ttype.h"
#include "types/rs0tval.h"
#include "types/uti0dyn.h"
#include "types/uti0vai.h"
#include "types/uti0vtpb.h"

namespace tab0db_fx {

// One column of a relation built in code: name, type name and parameter
// text (rs_atype_create), NULL allowed.
struct column {
    const char* name;
    const char* type;
    const char* pars;
    bool nullallowed;
};

// Flags of makerel.
enum : unsigned {
    MAKEREL_TUPLEVERSION = 1,   // a hidden tuple-version column after the columns
    MAKEREL_NOTPRIMARY = 2      // the clustering key is no primary key
};

// A relation for the relation buffer: the columns in order (with
// MAKEREL_TUPLEVERSION then the hidden tuple-version column, the last
// part of the clustering key, as the engine's relations have it) and then
// the pseudo columns ROWID and ROWVER; a primary clustering key (id
// relid + 1) on the first column that holds every column (so a key
// value's field i + 1 is column i), and with secondcol >= 0 a secondary
// key (relid + 2) on that column.  The engine gives a row a version only
// when the clustering key is primary.  One reference for the caller.
inline rs_relh_t* makerel(rs_sysi_t* cd, const char* schema, const char* name, long relid,
                          const std::vector<column>& cols, int secondcol = -1,
                          int mode = RS_RELMODE_OPTIMISTIC, unsigned flags = 0) {
    rs_ttype_t* tt = rs_ttype_create(cd);
    for (std::size_t i = 0; i < cols.size(); i++) {
        rs_atype_t* at = rs_atype_create(cd, cols[i].type, cols[i].pars, cols[i].nullallowed, nullptr);
        EXPECT_NE(at, nullptr) << cols[i].type;
        rs_ttype_setatype(cd, tt, static_cast<int>(i), at);
        rs_ttype_setaname(cd, tt, static_cast<int>(i), cols[i].name);
        rs_atype_free(cd, at);
    }
    const int ncols = static_cast<int>(cols.size());
    if (flags & MAKEREL_TUPLEVERSION) {
        rs_atype_t* at = rs_atype_new(cd, RS_ATTRKIND_TUPLEVERSION, RS_DT_CHAR, RSSQLDT_VARBINARY, 10, 0, true);
        rs_ttype_setatype(cd, tt, ncols, at);
        rs_atype_free(cd, at);
        rs_ttype_setaname(cd, tt, ncols, RS_ANAME_TUPLE_VERSION);
    }
    rs_entname_t en;
    rs_entname_initbuf(&en, schema, name);
    rs_relh_t* relh = rs_relh_init(cd, &en, relid, tt);
    rs_ttype_free(cd, tt);
    rs_relh_setmode(cd, relh, mode);
    ss_byte_t b[VA_LONGBUFSIZE];
    rs_key_t* ckey = rs_key_init(cd, "C", relid + 1, true, true, (flags & MAKEREL_NOTPRIMARY) == 0, false, 2);
    rs_key_addpart(cd, ckey, 0, RS_ATTRKIND_KEYID, true, -1, va_setlong(va_of(b), static_cast<ss_int4_t>(relid + 1)));
    for (std::size_t i = 0; i < cols.size(); i++) {
        rs_key_addpart(cd, ckey, static_cast<int>(i) + 1, RS_ATTRKIND_USER, true, static_cast<int>(i), nullptr);
    }
    if (flags & MAKEREL_TUPLEVERSION) {
        rs_key_addpart(cd, ckey, ncols + 1, RS_ATTRKIND_TUPLEVERSION, true, ncols, nullptr);
    }
    rs_relh_addkey(cd, relh, ckey);
    if (secondcol >= 0) {
        rs_key_t* skey = rs_key_init(cd, "S", relid + 2, false, false, false, false, 2);
        rs_key_addpart(cd, skey, 0, RS_ATTRKIND_KEYID, true, -1,
                       va_setlong(va_of(b), static_cast<ss_int4_t>(relid + 2)));
        rs_key_addpart(cd, skey, 1, RS_ATTRKIND_USER, true, secondcol, nullptr);
        rs_key_addpart(cd, skey, 2, RS_ATTRKIND_USER, true, 0, nullptr);
        rs_relh_addkey(cd, relh, skey);
    }
    rs_ttype_addpseudoatts(cd, rs_relh_ttype(cd, relh));
    return relh;
}

// The text of a character value ("" for NULL).
inline std::string strof(const va_t* va) {
    va_index_t n = va_netlen(va);
    return n == 0 ? std::string() : std::string(reinterpret_cast<const char*>(va_getdataptr(va)), n - 1);
}

// A user connection of the fixture: its own cd with authorization,
// profiling block, engine user, blob-reference set and transaction
// handle; its table connection is the system connection, as for every cd.
struct userconn {
    tb_connect_t con{};
    rs_sysi_t* cd() { return con.tc_cd; }
    tb_trans_t* trans() { return con.tc_trans; }
};

class fixture : public dbe0db_fx::fixture {
protected:
    void SetUp() override {
        dbe_faulthooks::fixture::SetUp();
        tb_srv_registermsgs();
        openwhole();
    }
    void TearDown() override {
        closewhole();
        openwhole();
        closewhole();
        EXPECT_EQ(dbe0db_fx::checkfile(), "");
        dbe_faulthooks::fixture::TearDown();
    }

    // Opens the database whole and fills the database object, its system
    // connection and the system cd: engine database, the _SYSTEM
    // authorization (user id -1, administrator), the relation buffer, the
    // engine user, the connection's fields, the blob-reference set, then
    // the SQL settings, the mutex word and the cd's table connection.
    void openwhole(const std::string& extra = "") {
        writeini(extra);
        (void)dbe0db_fx::wholeopen(&ini_, &db_);
        ASSERT_NE(db_, nullptr);
        ASSERT_EQ(dbe_db_openlog(db_), 0);
        tdb_ = tb_db_t{};
        syscd_ = tab0conn_fx::sysconnect(db_, ini_, &tdb_);
    }
    // Frees the user connections, the relations' buffer entries, the
    // system cd and its connection's parts, and closes the database.
    void closewhole() {
        for (userconn* u : users_) {
            freeuser(u);
        }
        users_.clear();
        if (syscd_ != nullptr) {
            tab0conn_fx::sysdisconnect(&tdb_, syscd_);
            syscd_ = nullptr;
            tdb_ = tb_db_t{};
        }
        dbe0db_fx::wholeclose(&ini_, &db_);
    }

    // A user connection of name (user id id) with a transaction handle,
    // freed by the tear-down.
    userconn* connect(const char* name, long id, bool admin) {
        userconn* u = new userconn;
        tab0conn_fx::userconnect(db_, &tdb_, &u->con, name, id, admin);
        users_.push_back(u);
        return u;
    }
    void freeuser(userconn* u) {
        tab0conn_fx::userdisconnect(&u->con);
        delete u;
    }

    // Builds a relation (makerel) and puts it into the relation buffer,
    // which keeps it until the database closes; the handle stays valid as
    // long as the database is open.
    rs_relh_t* addrel(const char* schema, const char* name, long relid, const std::vector<column>& cols,
                      int secondcol = -1, int mode = RS_RELMODE_OPTIMISTIC, unsigned flags = 0) {
        rs_relh_t* relh = makerel(syscd_, schema, name, relid, cols, secondcol, mode, flags);
        EXPECT_EQ(rs_rbuf_addrelh(syscd_, dbe_db_getrbuf(db_), relh), 1);
        return relh;
    }

    // Commits an engine transaction to the end: 0 or the code.
    static int commit(dbe_trx_t* trx) {
        su_err_t* err = nullptr;
        int rc;
        while ((rc = dbe_trx_commit(trx, false, &err)) == DBE_RC_CONT) {
        }
        su_err_done(err);
        return rc;
    }
    // Commits a transaction handle to the end: 1 or 0.
    static int commit(rs_sysi_t* cd, tb_trans_t* trans) {
        su_err_t* err = nullptr;
        int ok = tab0conn_fx::commit(cd, trans, &err);
        EXPECT_EQ(err, nullptr) << err->text;
        su_err_done(err);
        return ok;
    }

    // Every value of key keyid that a new transaction of the system cd
    // sees, in key order.
    std::vector<dynvtpl_t> keyvalues(long keyid) {
        dbe_trx_t* trx = dbe_trx_begin(rs_sysi_user(syscd_));
        EXPECT_NE(trx, nullptr);
        std::vector<dynvtpl_t> out = dbe4tupl_fx::scankey(db_, trx, keyid);
        EXPECT_EQ(commit(trx), 0);
        return out;
    }
    static void freeall(std::vector<dynvtpl_t>& v) {
        for (dynvtpl_t& t : v) {
            dynvtpl_free(&t);
        }
        v.clear();
    }

    tb_db_t tdb_{};
    rs_sysi_t* syscd_ = nullptr;
    std::vector<userconn*> users_;
};

}  // namespace tab0db_fx
