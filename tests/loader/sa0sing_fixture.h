// Test fixture of the record interface on a real database: a scratch
// folder with a tavro.ini, a new database made by the first connect (the
// dialogue's answers preset), tables made with SQL through the interpreter
// on the table level, and a reader of committed rows through the table
// level's own internal cursors, independent of the interface under test.
#pragma once

#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loader/sa0sing.h"
#include "mq_scratch.h"
#include "services/su0con.h"
#include "sql/int01mai.h"
#include "table/tab0srv.h"
#include "table/tab0tli.h"
#include "table/tab0tran.h"
#include "types/rs0atype.h"
#include "types/rs0aval.h"
#include "types/rs0avcv.h"
#include "types/rs0sysi.h"
#include "types/rs0ttype.h"

namespace sa_fx {

// The administrator the dialogue makes.
inline constexpr const char* ADMIN = "DBA";
inline constexpr const char* ADMINPW = "SECRET1";

class db : public ::testing::Test {
protected:
    // Text after the engine sections of tavro.ini (further keys).
    virtual std::string extraini() { return ""; }
    // The folder the scratch folder is made in ("": TMPDIR, else /tmp).
    virtual std::string scratchparent() { return ""; }

    void SetUp() override {
        scratch_.emplace(scratchparent());
        ASSERT_FALSE(scratch_->path().empty());
        ASSERT_NE(getcwd(home_, sizeof home_), nullptr);
        ASSERT_EQ(chdir(scratch_->path().c_str()), 0);
        std::ofstream("tavro.ini") << "[IndexFile]\nFileSpec_1 = t.db 2147483647\nBlockSize = 2048\n"
                                      "CacheSize = 524288\n[Logging]\nFileNameTemplate = t####.log\n"
                                   << extraini();
        su_con_setdialoganswers(ADMIN, ADMINPW);
        con = sa_connect("", ADMIN, ADMINPW);
        su_con_setdialoganswers(nullptr, nullptr);
        ASSERT_NE(con, nullptr);
        rs_sysi_t* cd = nullptr;
        dbe_db_t* dbp = nullptr;
        sa_con_getdbhandles(con, &cd, &dbp);
        sys_ = tb_srv_createsql(cd);
    }

    void TearDown() override {
        if (con != nullptr) {
            rs_sysi_t* cd = cdof(con);
            tb_srv_freesql(cd, sys_);
            sa_disconnect(con);
            con = nullptr;
        }
        if (home_[0] != 0) {
            (void)chdir(home_);
        }
    }

    static rs_sysi_t* cdof(sa_con_t* c) {
        rs_sysi_t* cd = nullptr;
        dbe_db_t* dbp = nullptr;
        sa_con_getdbhandles(c, &cd, &dbp);
        return cd;
    }

    // Runs one SQL statement in a transaction of its own and commits it:
    // "" or the error.
    std::string sql(const std::string& text) {
        rs_sysi_t* cd = cdof(con);
        tb_trans_t* trans = tb_trans_create(cd);
        std::string err;
        if (!sql_sys_execdirect(cd, sys_, trans, text.c_str())) {
            err = "SQL error " + std::to_string(sys_->errcode) + " (" + std::to_string(sys_->rserrcode) + ") in " +
                  text;
            (void)sa_trans_endloop(cd, trans, 0, nullptr);
        } else if (sa_trans_endloop(cd, trans, 1, nullptr) != SA_RC_SUCC) {
            err = "commit failed: " + text;
        }
        tb_trans_free(cd, trans);
        return err;
    }

    // The committed rows of a table, "v1|v2|..." in table order (NULL as
    // \N), read through an internal cursor of the table level.
    std::vector<std::string> rows(const char* table) {
        rs_sysi_t* cd = cdof(con);
        std::vector<std::string> out;
        tb_tlicon_t* tcon = tb_tlicon_createsys(cd);
        tb_tlicur_t* cur = tb_tlicur_create(tcon, ADMIN, table);
        if (cur == nullptr) {
            tb_tlicon_free(tcon);
            return {"NOTABLE"};
        }
        rs_ttype_t* tt = cur->tc_ttype;
        std::vector<int> cols;
        for (int i = 0; i < rs_ttype_sql_nattrs(cd, tt); i++) {
            rs_atype_t* at = rs_ttype_sql_atype(cd, tt, i);
            if (at != nullptr && !rs_atype_pseudo(cd, at)) {
                cols.push_back(i);
            }
        }
        std::vector<va_t*> vas(cols.size());
        for (std::size_t k = 0; k < cols.size(); k++) {
            (void)tb_tlicur_bindaval(cur, rs_ttype_sql_aname(cd, tt, cols[k]), &vas[k]);
        }
        if (tb_tlicur_open(cur) == 0) {
            while (tb_tlicur_next(cur) == TLI_RC_SUCC) {
                std::string line;
                for (std::size_t k = 0; k < cols.size(); k++) {
                    if (k > 0) {
                        line += '|';
                    }
                    const char* name = rs_ttype_sql_aname(cd, tt, cols[k]);
                    if (tb_tlicur_isnull(cur, name) || vas[k] == nullptr) {
                        line += "\\N";
                        continue;
                    }
                    rs_atype_t* at = rs_ttype_sql_atype(cd, tt, cols[k]);
                    rs_aval_t* av = rs_aval_create(cd, at);
                    (void)rs_aval_setva(cd, at, av, vas[k]);
                    if (rs_atype_datatype(cd, at) == RS_DT_CHAR) {
                        va_index_t len = 0;
                        const char* d = rs_aval_chardata(cd, at, av, &len);
                        line.append(d, len);
                    } else {
                        char buf[RS_AVCV_TEXTBUFSIZE + 16];
                        std::size_t n = rs_aval_totext(cd, at, av, buf, sizeof buf);
                        line.append(buf, n < sizeof buf ? n : sizeof buf - 1);
                    }
                    rs_aval_free(cd, at, av);
                }
                out.push_back(line);
            }
        }
        tb_tlicur_free(cur);
        (void)tb_tlicon_commit(tcon);
        tb_tlicon_free(tcon);
        return out;
    }

    // The code of the cursor's last error (0 when none).
    static int curerr(sa_cur_t* cur) {
        int code = 0;
        (void)sa_cur_errorinfo(cur, &code, nullptr);
        return code;
    }

    sa_con_t* con = nullptr;
    // The SQL context of con (a test that disconnects frees it first).
    sql_sys_t* sys_ = nullptr;

private:
    std::optional<mq_test::scratch_dir> scratch_;
    char home_[4096] = {};
};

}  // namespace sa_fx
