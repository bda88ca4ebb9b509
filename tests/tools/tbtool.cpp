// tbtool: a test driver of the table level.  It opens the database named
// by tavro.ini through a user's connection (a new database's creation
// dialogue is answered on standard input), runs one command and closes it
// again, so that a test can make tables of any shape and look at what they
// hold in the forms of the record-interface double (tests/testri).
//
// Usage: tbtool [-c<dir>] <user> <password> <command> [args]
//   -c<dir>              work in dir (where tavro.ini is)
// Commands:
//   connect              prints "connected"
//   create T COL...      makes table T ([schema.]name); each COL is one argument
//                        "name type [NOTNULL] [UNIQUE]", the type with an
//                        optional length, e.g. "NAME VARCHAR(10) NOTNULL";
//                        prints "created T"
//   schema FILE          makes the table of a testri.schema file: TABLE,
//                        COL lines as above, ROWS n for n generated rows;
//                        MERGE, MERGEFAIL and READFAIL are refused (they
//                        describe the double's engine, not a table);
//                        prints "created T" (and "rows N")
//   dump T...            one line "ROW v1|v2|..." per row, every column in
//                        table order: the text of the value, \N for NULL,
//                        binary data as upper-case hexadecimal; the
//                        password column of SYS_USERS is shown as "*";
//                        with several tables each begins with "TABLE T"
//   count T              prints "count N"
// A table name in double quotes ("Mixed") keeps its case.
// UNIQUE makes a unique index T$U_<column> on the column.  Row i (from 1)
// of ROWS holds i in number and text columns, the date 2000-01-01 plus
// i - 1 days in DATE and TIMESTAMP ones (at midnight), and i as four bytes
// (high first) in binary ones; no NULLs.
// Errors print "tbtool: ..." on standard error and end with status 1 (2
// for bad usage).  The password never appears in any output.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "services/su0error.h"
#include "table/tab0admi.h"
#include "table/tab0tli.h"
#include "types/rs0atype.h"
#include "types/rs0aval.h"
#include "types/rs0avcv.h"
#include "types/rs0sysi.h"
#include "types/rs0ttype.h"

namespace {

[[noreturn]] void usage(const std::string& why) {
    std::fprintf(stderr, "tbtool: %s\nusage: tbtool [-c<dir>] <user> <password> <command> [args]\n", why.c_str());
    std::exit(2);
}

struct column {
    std::string name;
    std::string type;   // upper case, without the length
    std::string pars;   // the length (or precision and scale), or empty
    bool notnull = false;
    bool unique = false;
};

struct tabledef {
    std::string schema;  // empty: the user's
    std::string name;
    std::vector<column> cols;
    long rows = 0;
};

std::vector<std::string> words(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> w;
    std::string t;
    while (in >> t) {
        w.push_back(t);
    }
    return w;
}

std::string upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return s;
}

// "name type[(pars)] [NOTNULL] [UNIQUE]" into c; an error text or "".
std::string parsecolumn(const std::vector<std::string>& w, std::size_t from, column& c) {
    if (w.size() < from + 2) {
        return "a column needs a name and a type";
    }
    c.name = upper(w[from]);
    std::string t = upper(w[from + 1]);
    std::size_t open = t.find('(');
    if (open != std::string::npos) {
        if (t.back() != ')' || open == 0 || open + 2 >= t.size()) {
            return "bad type " + w[from + 1];
        }
        c.pars = t.substr(open + 1, t.size() - open - 2);
        t.resize(open);
    }
    c.type = t;
    for (std::size_t i = from + 2; i < w.size(); i++) {
        std::string f = upper(w[i]);
        if (f == "NOTNULL") {
            c.notnull = true;
        } else if (f == "UNIQUE") {
            c.unique = true;
        } else {
            return "unknown column flag " + w[i];
        }
    }
    return "";
}

// A name in double quotes keeps its case (as SQL's quoted names do).
std::string namepart(const std::string& s) {
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') {
        return s.substr(1, s.size() - 2);
    }
    return upper(s);
}

void setname(tabledef& t, const std::string& full) {
    std::size_t dot = full.find('.');
    if (dot == std::string::npos || full.front() == '"') {
        t.name = namepart(full);
    } else {
        t.schema = upper(full.substr(0, dot));
        t.name = namepart(full.substr(dot + 1));
    }
}

// A testri.schema file into t; an error text or "".
std::string readschema(const char* file, tabledef& t) {
    std::ifstream in(file);
    if (!in) {
        return std::string("cannot read ") + file;
    }
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> w = words(line);
        if (w.empty() || w[0][0] == '#') {
            continue;
        }
        if (w[0] == "TABLE" && w.size() == 2) {
            setname(t, w[1]);
        } else if (w[0] == "COL") {
            column c;
            std::string err = parsecolumn(w, 1, c);
            if (!err.empty()) {
                return err;
            }
            t.cols.push_back(c);
        } else if (w[0] == "ROWS" && w.size() == 2) {
            char* end = nullptr;
            t.rows = std::strtol(w[1].c_str(), &end, 10);
            if (*end != 0 || t.rows < 0) {
                return "bad row count " + w[1];
            }
        } else if (w[0] == "MERGE" || w[0] == "MERGEFAIL" || w[0] == "READFAIL") {
            return w[0] + " describes the double's engine, not a table: not supported";
        } else {
            return "bad schema line " + w[0];
        }
    }
    if (t.name.empty()) {
        return "no TABLE line";
    }
    if (t.cols.empty()) {
        return "no COL line";
    }
    return "";
}

std::string conerror(tb_tlicon_t* tcon, const char* what) {
    const char* text = nullptr;
    int code = 0;
    if (tb_tlicon_geterror(tcon, &text, &code) && text != nullptr) {
        return std::string(what) + ": " + text;
    }
    return what;
}

std::string errtext(su_err_t* err, const std::string& what) {
    std::string s = what;
    if (err != nullptr) {
        s += ": ";
        s += su_err_geterrstr(err);
        su_err_done(err);
    }
    return s;
}

bool isbinary(rs_sysi_t* cd, const rs_atype_t* at) {
    return std::strstr(rs_atype_name(cd, at), "BINARY") != nullptr;
}

// The text of row i's value of a column of type name.
std::string genvalue(const std::string& type, long i) {
    if (type == "DATE" || type == "TIMESTAMP") {
        using namespace std::chrono;
        year_month_day d{sys_days{year{2000} / January / 1} + days{i - 1}};
        char buf[32];
        std::snprintf(buf, sizeof(buf), "%04d-%02u-%02u%s", static_cast<int>(d.year()),
                      static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()),
                      type == "TIMESTAMP" ? " 00:00:00" : "");
        return buf;
    }
    if (type.find("BINARY") != std::string::npos) {
        std::string b(4, '\0');
        for (int k = 0; k < 4; k++) {
            b[static_cast<std::size_t>(k)] = static_cast<char>((static_cast<unsigned long>(i) >> (24 - 8 * k)) & 0xff);
        }
        return b;
    }
    return std::to_string(i);
}

// Makes the table, its unique indexes and its generated rows; an error
// text or "".
std::string maketable(tb_tlicon_t* tcon, const tabledef& t) {
    rs_sysi_t* cd = tb_tlicon_cd(tcon);
    const char* schema = t.schema.empty() ? nullptr : t.schema.c_str();
    rs_ttype_t* tt = rs_ttype_create(cd);
    for (std::size_t i = 0; i < t.cols.size(); i++) {
        const column& c = t.cols[i];
        su_err_t* err = nullptr;
        rs_atype_t* at = rs_atype_create(cd, c.type.c_str(), c.pars.empty() ? nullptr : c.pars.c_str(), !c.notnull,
                                         &err);
        if (at == nullptr) {
            rs_ttype_free(cd, tt);
            return errtext(err, "bad type " + c.type + " of column " + c.name);
        }
        rs_ttype_sql_setatype(cd, tt, static_cast<int>(i), at);
        rs_ttype_sql_setaname(cd, tt, static_cast<int>(i), c.name.c_str());
        rs_atype_free(cd, at);
    }
    (void)tb_tlicon_begin(tcon);
    su_err_t* err = nullptr;
    int ok = tb_admi_createtable(cd, tb_tlicon_trans(tcon), t.name.c_str(), schema, tt, nullptr, 0, nullptr, 0,
                                 nullptr, nullptr, nullptr, nullptr, &err);
    rs_ttype_free(cd, tt);
    if (!ok) {
        (void)tb_tlicon_rollback(tcon);
        return errtext(err, "cannot create table " + t.name);
    }
    for (const column& c : t.cols) {
        if (!c.unique) {
            continue;
        }
        std::string idx = t.name + "$U_" + c.name;
        char* cols[1] = {const_cast<char*>(c.name.c_str())};
        int desc[1] = {0};
        err = nullptr;
        if (!tb_admi_createindex(cd, tb_tlicon_trans(tcon), idx.c_str(), schema, t.name.c_str(), schema, 1, 1, cols,
                                 desc, &err)) {
            (void)tb_tlicon_rollback(tcon);
            return errtext(err, "cannot create index " + idx);
        }
    }
    if (tb_tlicon_commit(tcon) != 0) {
        return conerror(tcon, "cannot commit the table");
    }
    if (t.rows == 0) {
        return "";
    }
    tb_tlicur_t* cur = tb_tlicur_create(tcon, schema, t.name.c_str());
    if (cur == nullptr) {
        return conerror(tcon, "cannot open the new table");
    }
    std::vector<std::string> vals(t.cols.size());
    std::vector<char*> ptrs(t.cols.size());
    std::vector<ss_int4_t> lens(t.cols.size());
    for (std::size_t i = 0; i < t.cols.size(); i++) {
        const char* n = t.cols[i].name.c_str();
        if (t.cols[i].type.find("BINARY") != std::string::npos) {
            (void)tb_tlicur_binddata(cur, n, &ptrs[i], &lens[i]);
        } else {
            (void)tb_tlicur_bindstr(cur, n, &ptrs[i]);
        }
    }
    (void)tb_tlicon_begin(tcon);
    for (long r = 1; r <= t.rows; r++) {
        for (std::size_t i = 0; i < t.cols.size(); i++) {
            vals[i] = genvalue(t.cols[i].type, r);
            ptrs[i] = vals[i].data();
            lens[i] = static_cast<ss_int4_t>(vals[i].size());
        }
        int rc = tb_tlicur_insert(cur);
        if (rc != 0) {
            const char* text = nullptr;
            int code = 0;
            std::string why = "cannot insert row " + std::to_string(r) + " (" + std::to_string(rc) + ")";
            if (tb_tlicur_geterror(cur, &text, &code) && text != nullptr) {
                why += std::string(": ") + text;
            }
            tb_tlicur_free(cur);
            (void)tb_tlicon_rollback(tcon);
            return why;
        }
    }
    tb_tlicur_free(cur);
    if (tb_tlicon_commit(tcon) != 0) {
        return conerror(tcon, "cannot commit the rows");
    }
    return "";
}

// Walks the table: with lines, prints each row; the row count or -1.
long walk(tb_tlicon_t* tcon, const tabledef& t, bool lines, std::string& err) {
    const char* schema = t.schema.empty() ? nullptr : t.schema.c_str();
    tb_tlicur_t* cur = tb_tlicur_create(tcon, schema, t.name.c_str());
    if (cur == nullptr) {
        err = conerror(tcon, ("no table " + t.name).c_str());
        return -1;
    }
    rs_sysi_t* cd = tb_tlicon_cd(tcon);
    rs_ttype_t* tt = cur->tc_ttype;
    // Values are fetched in their stored form and printed by their type:
    // the cursor's text binding hands out the stored bytes of a
    // non-character column as they are.
    struct shown {
        std::string name;
        bool binary;
        bool masked;
        rs_atype_t* atype;
        rs_aval_t* aval;
    };
    std::vector<shown> cols;
    for (int i = 0; i < rs_ttype_sql_nattrs(cd, tt); i++) {
        rs_atype_t* at = rs_ttype_sql_atype(cd, tt, i);
        if (at == nullptr || rs_atype_pseudo(cd, at)) {
            continue;
        }
        std::string n = rs_ttype_sql_aname(cd, tt, i);
        cols.push_back({n, isbinary(cd, at), t.name == "SYS_USERS" && n == "PASSW", at, nullptr});
    }
    std::vector<va_t*> vas(cols.size());
    if (lines) {
        for (std::size_t i = 0; i < cols.size(); i++) {
            cols[i].aval = rs_aval_create(cd, cols[i].atype);
            (void)tb_tlicur_bindaval(cur, cols[i].name.c_str(), &vas[i]);
        }
    }
    auto freevals = [&]() {
        for (shown& c : cols) {
            if (c.aval != nullptr) {
                rs_aval_free(cd, c.atype, c.aval);
            }
        }
    };
    (void)tb_tlicon_begin(tcon);
    if (tb_tlicur_open(cur) != 0) {
        err = "cannot open a cursor on " + t.name;
        freevals();
        tb_tlicur_free(cur);
        return -1;
    }
    static const char hex[] = "0123456789ABCDEF";
    long n = 0;
    int rc = 0;
    std::string line;
    while ((rc = tb_tlicur_next(cur)) == TLI_RC_SUCC) {
        n++;
        if (!lines) {
            continue;
        }
        line = "ROW ";
        for (std::size_t i = 0; i < cols.size(); i++) {
            if (i > 0) {
                line += '|';
            }
            shown& c = cols[i];
            if (tb_tlicur_isnull(cur, c.name.c_str()) || vas[i] == nullptr) {
                line += "\\N";
                continue;
            }
            if (c.masked) {
                line += '*';
                continue;
            }
            (void)rs_aval_setva(cd, c.atype, c.aval, vas[i]);
            if (c.binary) {
                va_index_t len = 0;
                const char* data = rs_aval_chardata(cd, c.atype, c.aval, &len);
                for (va_index_t k = 0; k < len; k++) {
                    unsigned char ch = static_cast<unsigned char>(data[k]);
                    line += hex[ch >> 4];
                    line += hex[ch & 15];
                }
            } else if (rs_atype_ischar(cd, c.atype)) {
                va_index_t len = 0;
                const char* data = rs_aval_chardata(cd, c.atype, c.aval, &len);
                line.append(data, len);
            } else {
                char buf[RS_AVCV_TEXTBUFSIZE + 16];
                std::size_t n = rs_aval_totext(cd, c.atype, c.aval, buf, sizeof(buf));
                line.append(buf, n < sizeof(buf) ? n : sizeof(buf) - 1);
            }
        }
        std::printf("%s\n", line.c_str());
    }
    freevals();
    tb_tlicur_free(cur);
    if (rc != TLI_RC_END) {
        err = conerror(tcon, ("reading " + t.name + " failed").c_str());
        return -1;
    }
    if (tb_tlicon_commit(tcon) != 0) {
        err = conerror(tcon, "cannot commit the read");
        return -1;
    }
    return n;
}

int run(tb_tlicon_t* tcon, const std::string& cmd, int argc, char** argv) {
    std::string err;
    if (cmd == "connect") {
        std::printf("connected\n");
        return 0;
    }
    tabledef t;
    if (cmd == "create") {
        if (argc < 2) {
            usage("create needs a table and its columns");
        }
        setname(t, argv[0]);
        for (int i = 1; i < argc; i++) {
            column c;
            err = parsecolumn(words(argv[i]), 0, c);
            if (!err.empty()) {
                break;
            }
            t.cols.push_back(c);
        }
    } else if (cmd == "schema") {
        if (argc != 1) {
            usage("schema needs one file");
        }
        err = readschema(argv[0], t);
    } else if (cmd == "dump" || cmd == "count") {
        if (argc < 1 || (cmd == "count" && argc != 1)) {
            usage(cmd + " needs one table");
        }
        for (int i = 0; i < argc; i++) {
            tabledef ti;
            setname(ti, argv[i]);
            if (argc > 1) {
                std::printf("TABLE %s\n", argv[i]);
            }
            long n = walk(tcon, ti, cmd == "dump", err);
            if (n < 0) {
                std::fprintf(stderr, "tbtool: %s\n", err.c_str());
                return 1;
            }
            if (cmd == "count") {
                std::printf("count %ld\n", n);
            }
        }
        return 0;
    } else {
        usage("unknown command " + cmd);
    }
    if (err.empty()) {
        err = maketable(tcon, t);
    }
    if (!err.empty()) {
        std::fprintf(stderr, "tbtool: %s\n", err.c_str());
        return 1;
    }
    std::printf("created %s\n", t.name.c_str());
    if (t.rows > 0) {
        std::printf("rows %ld\n", t.rows);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int a = 1;
    if (a < argc && std::strncmp(argv[a], "-c", 2) == 0) {
        if (argv[a][2] == 0 || chdir(argv[a] + 2) != 0) {
            usage(std::string("cannot work in ") + (argv[a][2] == 0 ? "(no directory)" : argv[a] + 2));
        }
        a++;
    }
    if (argc - a < 3) {
        usage("missing arguments");
    }
    const char* user = argv[a];
    const char* password = argv[a + 1];
    std::string cmd = argv[a + 2];
    if (cmd != "connect" && cmd != "create" && cmd != "schema" && cmd != "dump" && cmd != "count") {
        usage("unknown command " + cmd);
    }
    tb_tlicon_t* tcon = tb_tlicon_connect("", user, password);
    if (tcon == nullptr) {
        std::fprintf(stderr, "tbtool: cannot connect as %s\n", user);
        return 1;
    }
    int rc = run(tcon, cmd, argc - a - 3, argv + a + 3);
    std::fflush(stdout);
    tb_tlicon_disconnect(tcon);
    return rc;
}
