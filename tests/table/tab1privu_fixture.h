// Test fixture of users and roles over the table-level fixture: the user
// and role operations run on an internal connection of the system cd and
// are committed, and the rows of SYS_USERS, SYS_UROLE, SYS_RELAUTH and
// SYS_ATTAUTH are read back as the tests compare them.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tab0db_fixture.h"
#include "table/tab0tli.h"
#include "table/tab1priv.h"

namespace tab1privu_fx {

// A SYS_USERS row.
struct userrow {
    long id = -1;
    std::string type;
    long priv = 0;
    bool passwnull = true;
    std::string passw;    // the stored bytes
};

// An error text without its "... Error nnnnn: " head.
inline std::string message(const std::string& text) {
    std::size_t at = text.find(": ");
    return at == std::string::npos ? text : text.substr(at + 2);
}

class fixture : public tab0db_fx::fixture {
protected:
    // Runs op on a new internal connection of the system cd and commits:
    // op's result (the commit must succeed when op succeeded).
    int run(const std::function<int(tb_tlicon_t*)>& op) {
        tb_tlicon_t* con = tb_tlicon_createsys(syscd_);
        int rc = op(con);
        int crc = tb_tlicon_commit(con);
        if (rc == 1) {
            EXPECT_EQ(crc, 0) << "commit";
        }
        tb_tlicon_free(con);
        return rc;
    }
    // run with an error handle: op's result and the error's code (0: none)
    // and message (its text after the "... Error nnnnn: " head).
    int runerr(const std::function<int(tb_tlicon_t*, su_err_t**)>& op, int* p_code, std::string* p_text = nullptr) {
        su_err_t* err = nullptr;
        int rc = run([&](tb_tlicon_t* con) { return op(con, &err); });
        *p_code = err != nullptr ? err->code : 0;
        if (p_text != nullptr) {
            *p_text = err != nullptr ? message(err->text) : "";
        }
        su_err_done(err);
        return rc;
    }

    // A user made by tb_user_create with its texts as given: its id.
    long mkuser(const char* name, const char* password, ss_int4_t priv) {
        long id = -1;
        int code = 0;
        EXPECT_EQ(runerr([&](tb_tlicon_t* c, su_err_t** e) { return tb_user_create(c, name, password, priv, &id, e); },
                         &code),
                  1)
            << name << " " << code;
        return id;
    }
    long mkrole(const char* name) {
        long id = -1;
        int code = 0;
        EXPECT_EQ(runerr([&](tb_tlicon_t* c, su_err_t** e) { return tb_role_create(c, name, 0, &id, e); }, &code), 1)
            << name << " " << code;
        return id;
    }

    // Every SYS_USERS row by name.
    std::map<std::string, userrow> users() {
        std::map<std::string, userrow> out;
        run([&](tb_tlicon_t* con) {
            tb_tlicur_t* c = tb_tlicur_create(con, "_SYSTEM", "SYS_USERS");
            EXPECT_NE(c, nullptr);
            ss_int4_t id = 0;
            ss_int4_t priv = 0;
            char* name = nullptr;
            char* type = nullptr;
            char* pw = nullptr;
            ss_int4_t pwlen = 0;
            EXPECT_EQ(tb_tlicur_bindint(c, "ID", &id), 0);
            EXPECT_EQ(tb_tlicur_bindstr(c, "NAME", &name), 0);
            EXPECT_EQ(tb_tlicur_bindstr(c, "TYPE", &type), 0);
            EXPECT_EQ(tb_tlicur_bindint(c, "PRIV", &priv), 0);
            EXPECT_EQ(tb_tlicur_binddata(c, "PASSW", &pw, &pwlen), 0);
            EXPECT_EQ(tb_tlicur_open(c), 0);
            while (tb_tlicur_next(c) == 0) {
                userrow r;
                r.id = id;
                r.type = type;
                r.priv = priv;
                r.passwnull = pw == nullptr;
                if (pw != nullptr) {
                    r.passw.assign(pw, static_cast<std::size_t>(pwlen));
                }
                out[name] = r;
            }
            tb_tlicur_free(c);
            return 1;
        });
        return out;
    }

    // The rows of a system table as the values of two integer columns.
    std::vector<std::pair<long, long>> pairs(const char* table, const char* col1, const char* col2) {
        std::vector<std::pair<long, long>> out;
        run([&](tb_tlicon_t* con) {
            tb_tlicur_t* c = tb_tlicur_create(con, "_SYSTEM", table);
            EXPECT_NE(c, nullptr);
            ss_int4_t a = 0;
            ss_int4_t b = 0;
            EXPECT_EQ(tb_tlicur_bindint(c, col1, &a), 0);
            EXPECT_EQ(tb_tlicur_bindint(c, col2, &b), 0);
            EXPECT_EQ(tb_tlicur_open(c), 0);
            while (tb_tlicur_next(c) == 0) {
                out.emplace_back(a, b);
            }
            tb_tlicur_free(c);
            return 1;
        });
        return out;
    }
    // SYS_UROLE as (U_ID, R_ID).
    std::vector<std::pair<long, long>> memberships() { return pairs("SYS_UROLE", "U_ID", "R_ID"); }
    // SYS_RELAUTH or SYS_ATTAUTH as (REL_ID, UR_ID).
    std::vector<std::pair<long, long>> grants(const char* table) { return pairs(table, "REL_ID", "UR_ID"); }

    // A table privilege row (SYS_RELAUTH) or, with col >= 0, a column
    // privilege row (SYS_ATTAUTH) of grantee on relid, as the grants write
    // them.
    void addgrant(long relid, long grantee, ss_int4_t priv, int col = -1) {
        run([&](tb_tlicon_t* con) {
            tb_tlicur_t* c = tb_tlicur_create(con, "_SYSTEM", col < 0 ? "SYS_RELAUTH" : "SYS_ATTAUTH");
            EXPECT_NE(c, nullptr);
            ss_int4_t rel = static_cast<ss_int4_t>(relid);
            ss_int4_t ur = static_cast<ss_int4_t>(grantee);
            ss_int4_t grantor = -1;
            ss_int4_t attr = col;
            char* no = const_cast<char*>("NO");
            EXPECT_EQ(tb_tlicur_bindint(c, "REL_ID", &rel), 0);
            EXPECT_EQ(tb_tlicur_bindint(c, "UR_ID", &ur), 0);
            EXPECT_EQ(tb_tlicur_bindint(c, "PRIV", &priv), 0);
            EXPECT_EQ(tb_tlicur_bindint(c, "GRANT_ID", &grantor), 0);
            if (col < 0) {
                EXPECT_EQ(tb_tlicur_bindstr(c, "GRANT_OPT", &no), 0);
            } else {
                EXPECT_EQ(tb_tlicur_bindint(c, "ATTR_ID", &attr), 0);
            }
            EXPECT_EQ(tb_tlicur_insert(c), 0);
            tb_tlicur_free(c);
            return 1;
        });
    }
    // Replaces the stored PASSW of the user by bytes.
    void setpassw(const char* name, const std::string& bytes) {
        run([&](tb_tlicon_t* con) {
            tb_tlicur_t* c = tb_tlicur_create(con, "_SYSTEM", "SYS_USERS");
            EXPECT_NE(c, nullptr);
            char* pw = nullptr;
            ss_int4_t pwlen = 0;
            EXPECT_EQ(tb_tlicur_binddata(c, "PASSW", &pw, &pwlen), 0);
            EXPECT_EQ(tb_tlicur_constrstr(c, "NAME", RS_RELOP_EQUAL, name), 0);
            EXPECT_EQ(tb_tlicur_open(c), 0);
            EXPECT_EQ(tb_tlicur_next(c), 0) << name;
            std::string copy = bytes;
            pw = copy.data();
            pwlen = static_cast<ss_int4_t>(copy.size());
            EXPECT_EQ(tb_tlicur_update(c), 0);
            tb_tlicur_free(c);
            return 1;
        });
    }
};

// The stored form of a password as bytes.
inline std::string pwform(const std::string& password) {
    va_t* form = nullptr;
    tb_user_pwform(password.data(), password.size(), &form);
    va_index_t n = 0;
    const ss_byte_t* p = va_getdata(form, &n);
    std::string out(reinterpret_cast<const char*>(p), n);
    dynva_free(&form);
    return out;
}

}  // namespace tab1privu_fx
