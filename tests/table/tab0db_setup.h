// Test set-up of the database object's open: a scratch folder with a
// tavro.ini, and a child process without a controlling terminal (setsid)
// that gets the dialogue's answers on standard input, runs a body against
// the real open and close and prints what the parent checks; its standard
// output and error are collected.  The body reads the dictionary through
// internal connections of the system cd.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "services/ssdebug_scratch.h"
#include "sql/int01dmf.h"
#include "table/tab0admi.h"
#include "table/tab0conn.h"
#include "table/tab0tli.h"
#include "table/tab1dd.h"
#include "types/rs0atype.h"
#include "types/rs0sysi.h"
#include "types/rs0ttype.h"

namespace tab0dbopen_fx {

// The answers of a good creation: user DBA, password SECRET1.
inline constexpr const char CREATEANSWERS[] = "y\nDBA\nSECRET1\nSECRET1\n";

struct child {
    int status = -1;      // exit status, or -1 for a signal
    int signal = 0;
    std::string out;      // standard output and error
};

class fixture : public ssdebug_scratch {
protected:
    // tavro.ini with the database t.db and logs t####.log; extra is text
    // after them (further sections).
    void writeini(const std::string& extra = "") {
        std::string text =
            "[IndexFile]\nFileSpec_1 = t.db 2147483647\nBlockSize = 2048\nCacheSize = 262144\n"
            "[Logging]\nFileNameTemplate = t####.log\n" +
            extra;
        std::ofstream(dirfile("tavro.ini")) << text;
    }
    std::string dirfile(const char* name) { return dir_ + "/" + name; }
    bool exists(const char* name) { return access(dirfile(name).c_str(), F_OK) == 0; }
    std::string readfile(const char* name) {
        std::ifstream in(dirfile(name), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // Runs body in a child of its own session with answers on standard
    // input; the child's exit status is body's result.
    child run(const std::string& answers, const std::function<int()>& body) {
        std::string in = dirfile("answers.txt");
        std::string out = dirfile("child.out");
        std::ofstream(in) << answers;
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            setsid();
            int fi = open(in.c_str(), O_RDONLY);
            int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fi, 0);
            dup2(fo, 1);
            dup2(fo, 2);
            int rc = body();
            std::fflush(nullptr);
            _exit(rc);
        }
        child c;
        int st = 0;
        waitpid(pid, &st, 0);
        if (WIFEXITED(st)) {
            c.status = WEXITSTATUS(st);
        } else if (WIFSIGNALED(st)) {
            c.signal = WTERMSIG(st);
        }
        c.out = readfile("child.out");
        unlink(out.c_str());
        unlink(in.c_str());
        return c;
    }
};

// ---- readers used inside the child ----------------------------------------------------

// The system cd of the open database.
inline rs_sysi_t* syscd() { return tb_db_current()->tdb_syscon.tc_cd; }

// Rows of a _SYSTEM table: each row's bound integer and string columns
// as "v1|v2|..." (NULL as \N), in the cursor's order.
struct rowreader {
    std::vector<std::string> intcols;
    std::vector<std::string> strcols;
    std::vector<std::string> datacols;   // shown as their length
};
inline std::vector<std::string> rows(const char* table, const rowreader& r,
                                     const char* schema = RS_RELH_SYSSCHEMA) {
    std::vector<std::string> out;
    tb_tlicon_t* tcon = tb_tlicon_createsys(syscd());
    tb_tlicur_t* c = tb_tlicur_create(tcon, schema, table);
    if (c == nullptr) {
        tb_tlicon_free(tcon);
        return {"NOTABLE"};
    }
    std::vector<ss_int4_t> ints(r.intcols.size());
    std::vector<char*> strs(r.strcols.size());
    std::vector<char*> datas(r.datacols.size());
    std::vector<ss_int4_t> lens(r.datacols.size());
    for (std::size_t i = 0; i < r.intcols.size(); i++) {
        (void)tb_tlicur_bindint(c, r.intcols[i].c_str(), &ints[i]);
    }
    for (std::size_t i = 0; i < r.strcols.size(); i++) {
        (void)tb_tlicur_bindstr(c, r.strcols[i].c_str(), &strs[i]);
    }
    for (std::size_t i = 0; i < r.datacols.size(); i++) {
        (void)tb_tlicur_binddata(c, r.datacols[i].c_str(), &datas[i], &lens[i]);
    }
    if (tb_tlicur_open(c) == 0) {
        while (tb_tlicur_next(c) == TLI_RC_SUCC) {
            std::string line;
            auto add = [&](const std::string& col, const std::string& v) {
                if (!line.empty()) {
                    line += "|";
                }
                line += tb_tlicur_isnull(c, col.c_str()) ? std::string("\\N") : v;
            };
            for (std::size_t i = 0; i < r.intcols.size(); i++) {
                add(r.intcols[i], std::to_string(ints[i]));
            }
            for (std::size_t i = 0; i < r.strcols.size(); i++) {
                add(r.strcols[i], strs[i] != nullptr ? strs[i] : "");
            }
            for (std::size_t i = 0; i < r.datacols.size(); i++) {
                add(r.datacols[i], std::to_string(lens[i]));
            }
            out.push_back(line);
        }
    }
    tb_tlicur_free(c);
    tb_tlicon_free(tcon);
    return out;
}

// ---- work done inside the child ------------------------------------------------------

inline tb_tlicon_t* connectdba() { return tb_tlicon_connect("", "DBA", "SECRET1"); }

// Ids written twice in a dictionary table's ID column.
inline int duplicates(const char* table) {
    std::set<std::string> seen;
    int dups = 0;
    for (const std::string& id : rows(table, {{"ID"}, {}, {}})) {
        if (!seen.insert(id).second) {
            dups++;
        }
    }
    return dups;
}

// Creates table name (A INTEGER NOT NULL PRIMARY KEY, B VARCHAR) on the
// user's connection and commits: the creation's result.
inline int maketable(tb_tlicon_t* t, const char* name) {
    rs_sysi_t* cd = tb_tlicon_cd(t);
    rs_ttype_t* tt = rs_ttype_create(cd);
    rs_atype_t* a = rs_atype_create(cd, "INTEGER", nullptr, false, nullptr);
    rs_atype_t* b = rs_atype_create(cd, "VARCHAR", "20", true, nullptr);
    rs_ttype_sql_setatype(cd, tt, 0, a);
    rs_ttype_sql_setaname(cd, tt, 0, "A");
    rs_ttype_sql_setatype(cd, tt, 1, b);
    rs_ttype_sql_setaname(cd, tt, 1, "B");
    rs_atype_free(cd, a);
    rs_atype_free(cd, b);
    int col = 0;
    sql_keydef_t pk{1, &col};
    su_err_t* err = nullptr;
    (void)tb_tlicon_begin(t);
    int ok = tb_admi_createtable(cd, tb_tlicon_trans(t), name, nullptr, tt, &pk, 0, nullptr, 0, nullptr, nullptr,
                                 nullptr, nullptr, &err);
    su_err_done(err);
    rs_ttype_free(cd, tt);
    return ok && tb_tlicon_commit(t) == 0;
}

// Inserts rows first .. first + n - 1 into table name in one transaction.
inline int insertrows(tb_tlicon_t* t, const char* name, int first, int n) {
    tb_tlicur_t* c = tb_tlicur_create(t, nullptr, name);
    if (c == nullptr) {
        return 0;
    }
    ss_int4_t a = 0;
    (void)tb_tlicur_bindint(c, "A", &a);
    for (int i = 0; i < n; i++) {
        a = first + i;
        if (tb_tlicur_insert(c) != 0) {
            tb_tlicur_free(c);
            return 0;
        }
    }
    tb_tlicur_free(c);
    return tb_tlicon_commit(t) == 0;
}

}  // namespace tab0dbopen_fx
