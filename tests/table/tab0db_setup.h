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
#include "table/tab0conn.h"
#include "table/tab0tli.h"
#include "table/tab1dd.h"
#include "types/rs0sysi.h"

namespace tab0db_fx {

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

}  // namespace tab0db_fx
