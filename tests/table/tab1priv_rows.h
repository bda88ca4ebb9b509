// Test helpers over the privilege tables: SYS_USERS rows stored by hand,
// the committed SYS_RELAUTH rows of an object read back as the tests
// compare them, and a fixture whose user connections carry a privilege
// cache, as the login gives them one.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tab0db_fixture.h"
#include "table/tab0tli.h"
#include "table/tab1priv.h"
#include "types/rs0relh.h"

namespace tab1priv_rows {

// Stores a SYS_USERS row through the connection; the caller commits.
inline void putuser(tb_tlicon_t* con, long idv, const char* namev, const char* typev, ss_int4_t privv) {
    tb_tlicur_t* c = tb_tlicur_create(con, RS_RELH_SYSSCHEMA, "SYS_USERS");
    ASSERT_NE(c, nullptr);
    ss_int4_t id = static_cast<ss_int4_t>(idv);
    ss_int4_t priv = privv;
    char* name = const_cast<char*>(namev);
    char* type = const_cast<char*>(typev);
    EXPECT_EQ(tb_tlicur_bindint(c, "ID", &id), 0);
    EXPECT_EQ(tb_tlicur_bindstr(c, "NAME", &name), 0);
    EXPECT_EQ(tb_tlicur_bindstr(c, "TYPE", &type), 0);
    EXPECT_EQ(tb_tlicur_bindint(c, "PRIV", &priv), 0);
    EXPECT_EQ(tb_tlicur_insert(c), 0);
    tb_tlicur_free(c);
}

// A SYS_USERS row as putusers stores it.
struct user {
    long id;
    const char* name;
    const char* type;    // "USER" or "ROLE"
    ss_int4_t priv;
};

// Stores the rows in their order; stops at the first that fails.
inline void putusers(tb_tlicon_t* con, const std::vector<user>& users) {
    for (const user& u : users) {
        ASSERT_NO_FATAL_FAILURE(putuser(con, u.id, u.name, u.type, u.priv));
    }
}

// "grantee:PRIV:grantor:option" of every committed SYS_RELAUTH row of obj
// (option "-" when null, its padding cut), sorted.
inline std::vector<std::string> relauth(rs_sysi_t* syscd, long obj) {
    std::vector<std::string> out;
    tb_tlicon_t* con = tb_tlicon_createsys(syscd);
    tb_tlicur_t* c = tb_tlicur_create(con, RS_RELH_SYSSCHEMA, "SYS_RELAUTH");
    ss_int4_t ur = 0, priv = 0, grantor = 0;
    char* opt = nullptr;
    EXPECT_EQ(tb_tlicur_bindint(c, "UR_ID", &ur), 0);
    EXPECT_EQ(tb_tlicur_bindint(c, "PRIV", &priv), 0);
    EXPECT_EQ(tb_tlicur_bindint(c, "GRANT_ID", &grantor), 0);
    EXPECT_EQ(tb_tlicur_bindstr(c, "GRANT_OPT", &opt), 0);
    EXPECT_EQ(tb_tlicur_constrlong(c, "REL_ID", RS_RELOP_EQUAL, obj), 0);
    EXPECT_EQ(tb_tlicur_open(c), 0);
    while (tb_tlicur_next(c) == 0) {
        std::string o = opt != nullptr ? opt : "-";
        o.erase(o.find_last_not_of(' ') + 1);
        out.push_back(std::to_string(ur) + ":" + std::to_string(priv) + ":" + std::to_string(grantor) + ":" + o);
    }
    tb_tlicur_free(c);
    EXPECT_EQ(tb_tlicon_commit(con), 0);
    tb_tlicon_free(con);
    std::sort(out.begin(), out.end());
    return out;
}

class fixture : public tab0db_fx::fixture {
protected:
    // A user connection with a privilege cache, as the login makes it.
    tab0db_fx::userconn* user(const char* name, long id, bool admin = false) {
        tab0db_fx::userconn* u = connect(name, id, admin);
        tb_priv_initcache(u->cd(), rs_sysi_auth(u->cd()));
        return u;
    }

    // Runs f on a system connection and commits.
    void write(const std::function<void(tb_tlicon_t*)>& f) {
        tb_tlicon_t* con = tb_tlicon_createsys(syscd_);
        f(con);
        EXPECT_EQ(tb_tlicon_commit(con), 0) << tb_tlicon_errcode(con);
        tb_tlicon_free(con);
    }
};

}  // namespace tab1priv_rows
