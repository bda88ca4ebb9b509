// testri: a test double of the record interface and of the engine's merge
// calls, linked under the real loader objects into tavload-testri, so that
// the loader's whole behaviour can be run end to end before the database
// exists.  Test code only; nothing of the product links it.
//
// Files in the working directory:
//   testri.schema  the table, read at connect:
//                    TABLE name
//                    COL name type [NOTNULL] [UNIQUE]   (INTEGER, SMALLINT,
//                        DECIMAL, CHAR, VARCHAR, DATE, TIMESTAMP, VARBINARY;
//                        a length, as in VARCHAR(10) or DECIMAL(10,2), is
//                        accepted and ignored, so that one file also
//                        describes the table of a real database)
//                    ROWS n      the table already holds n rows (IFEMPTY)
//                    MERGE n     a merge is always due and takes n steps
//                  (without MERGE no merge is due and a merge ends at once);
//                    MERGEFAIL c  the first merge fails: once it ran, the
//                        engine's latched fatal error is c (else 0);
//                    READFAIL f n  reads of the file named f (the control
//                        or the data file, by the last part of its path)
//                        deliver its first n bytes, then fail with EIO
//                        (installed at connect, through the file layer's
//                        test hooks);
//                  the pseudo column ROWID always exists.
//   testri.rows    appended: every committed row as "ROW v1|v2|..." (every
//                  column in table order: the text received, \N for NULL or
//                  not bound, binary data as upper-case hexadecimal), then
//                  "COMMIT" per commit; "ROLLBACK n" for a batch of n rows
//                  rolled back (a failed commit or a disconnect with rows
//                  pending).
//   testri.calls   appended: CHARSET k, DATEFORMAT f, TIMEFORMAT f,
//                  TIMESTAMPFORMAT f, FORMAT column f, NOINTEGRITY.
// These three files are "the files of the open database" for
// sa_con_isdbfile.  The user name BAD is refused at connect.
//
// Checks as the record interface makes them: 106 unknown column, 102 bind
// after open, 119 null flag or format on an unbound column, 108 integer or
// decimal text that does not convert, 114 NULL into NOT NULL, 109 duplicate
// in a UNIQUE column (at insert with autocommit, at commit without; never
// with NOCHECK).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/dbe0db.h"
#include "loader/sa0sing.h"
#include "loader/sa0uti.h"
#include "services/ssdebug.h"
#include "services/ssfile.h"

namespace {

enum coltype_t { T_INTEGER, T_SMALLINT, T_DECIMAL, T_CHAR, T_VARCHAR, T_DATE, T_TIMESTAMP, T_VARBINARY, T_ROWID };

struct col_t {
    std::string name;
    coltype_t   type;
    bool        notnull;
    bool        unique;
};

struct table_t {
    std::string        name;
    std::vector<col_t> cols;  // ROWID last
    long               rows = 0;
    long               merge_steps = -1;
    int                merge_failcode = 0;
    std::vector<std::unordered_set<std::string>> committed;  // per column, UNIQUE ones only
};

table_t    schema;
bool       schema_loaded = false;
std::FILE* rows_file = nullptr;
std::FILE* calls_file = nullptr;

struct pending_t {
    std::string              line;
    std::vector<std::string> keys;  // per column; only UNIQUE ones used
    std::vector<bool>        keynull;
};

[[noreturn]] void die(const char* what, const std::string& detail) {
    std::fprintf(stderr, "testri: %s: %s\n", what, detail.c_str());
    std::exit(2);
}

// READFAIL: the file whose reads fail and the bytes it still delivers.
std::string readfail_name;
long        readfail_left = 0;

ssize_t readfail_read(int fd, void* buf, std::size_t n) {
    char link[64];
    char path[4096];
    std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    ssize_t len = ::readlink(link, path, sizeof(path) - 1);
    if (len > 0) {
        path[len] = 0;
        const char* base = std::strrchr(path, '/');
        base = base != nullptr ? base + 1 : path;
        if (readfail_name == base) {
            if (readfail_left <= 0) {
                errno = EIO;
                return -1;
            }
            if (n > static_cast<std::size_t>(readfail_left)) {
                n = static_cast<std::size_t>(readfail_left);
            }
            ssize_t got = ::read(fd, buf, n);
            if (got > 0) {
                readfail_left -= got;
            }
            return got;
        }
    }
    return ::read(fd, buf, n);
}

void load_schema() {
    std::FILE* f = std::fopen("testri.schema", "r");
    if (f == nullptr) {
        return;  // no table at all
    }
    char line[1024];
    while (std::fgets(line, sizeof(line), f) != nullptr) {
        std::vector<std::string> w;
        for (char* t = std::strtok(line, " \t\r\n"); t != nullptr; t = std::strtok(nullptr, " \t\r\n")) {
            w.push_back(t);
        }
        if (w.empty() || w[0][0] == '#') {
            continue;
        }
        if (w[0] == "TABLE" && w.size() == 2) {
            schema.name = w[1];
        } else if (w[0] == "ROWS" && w.size() == 2) {
            schema.rows = std::atol(w[1].c_str());
        } else if (w[0] == "MERGE" && w.size() == 2) {
            schema.merge_steps = std::atol(w[1].c_str());
        } else if (w[0] == "MERGEFAIL" && w.size() == 2) {
            schema.merge_failcode = std::atoi(w[1].c_str());
        } else if (w[0] == "READFAIL" && w.size() == 3) {
            readfail_name = w[1];
            readfail_left = std::atol(w[2].c_str());
            ss_file_hooks_t hooks{};
            hooks.read_fn = readfail_read;
            SsFSetTestHooks(&hooks);
        } else if (w[0] == "COL" && w.size() >= 3) {
            col_t c{w[1], T_CHAR, false, false};
            static const struct { const char* name; coltype_t type; } types[] = {
                {"INTEGER", T_INTEGER}, {"SMALLINT", T_SMALLINT}, {"DECIMAL", T_DECIMAL},
                {"CHAR", T_CHAR}, {"VARCHAR", T_VARCHAR}, {"DATE", T_DATE},
                {"TIMESTAMP", T_TIMESTAMP}, {"VARBINARY", T_VARBINARY},
            };
            // The double checks no lengths: "(...)" after the name goes.
            std::string tname = w[2];
            std::size_t open = tname.find('(');
            if (open != std::string::npos) {
                if (open == 0 || tname.back() != ')' || open + 2 >= tname.size() ||
                    tname.find_first_not_of("0123456789,", open + 1) != tname.size() - 1) {
                    die("bad column type", w[2]);
                }
                tname.resize(open);
            }
            bool found = false;
            for (const auto& t : types) {
                if (tname == t.name) {
                    c.type = t.type;
                    found = true;
                }
            }
            if (!found) {
                die("unknown column type", w[2]);
            }
            for (std::size_t i = 3; i < w.size(); i++) {
                if (w[i] == "NOTNULL") {
                    c.notnull = true;
                } else if (w[i] == "UNIQUE") {
                    c.unique = true;
                } else {
                    die("unknown column flag", w[i]);
                }
            }
            schema.cols.push_back(c);
        } else {
            die("bad schema line", w[0]);
        }
    }
    std::fclose(f);
    schema.cols.push_back(col_t{"ROWID", T_ROWID, false, false});
    schema.committed.resize(schema.cols.size());
    schema_loaded = true;
}

// Integer text: blanks, an optional sign, digits, blanks; within [lo, hi].
bool integer_text(const char* s, long long lo, long long hi) {
    while (*s == ' ') s++;
    const char* p = s;
    if (*p == '+' || *p == '-') p++;
    if (*p < '0' || *p > '9') return false;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(s, &end, 10);
    if (errno != 0 || v < lo || v > hi) return false;
    while (*end == ' ') end++;
    return *end == 0;
}

bool decimal_text(const char* s) {
    while (*s == ' ') s++;
    if (*s == '+' || *s == '-') s++;
    int digits = 0;
    while (*s >= '0' && *s <= '9') { s++; digits++; }
    if (*s == '.') {
        s++;
        while (*s >= '0' && *s <= '9') { s++; digits++; }
    }
    while (*s == ' ') s++;
    return digits > 0 && *s == 0;
}

void calls(const char* fmt, const char* a, const char* b = nullptr) {
    if (calls_file != nullptr) {
        std::fprintf(calls_file, fmt, a, b);
        std::fflush(calls_file);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Connections.

struct sa_con_t {
    int                    chk;
    int                    autocommit;
    int                    nointegrity;
    std::vector<pending_t> pending;
};

struct sa_cur_t {
    struct bind_t {
        int           kind = -1;  // 5 text, 7 data, 10 dynamic data; -1 not bound
        char**        p_str = nullptr;
        unsigned int* p_len = nullptr;
        sa_dynva_t*   dynva = nullptr;
        int*          nullflag = nullptr;
    };
    int                 chk;
    sa_con_t*           con;
    bool                open;
    bool                searching;
    long                fetched;
    std::vector<bind_t> binds;  // per column of the table
    pending_t           row;    // reused for every insert
};

namespace {

sa_con_t* the_con = nullptr;
char dummy_cd;
char dummy_db;

int column_index(const char* name) {
    for (std::size_t i = 0; i < schema.cols.size(); i++) {
        if (schema.cols[i].name == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool unique_ok(const pending_t& r, const std::vector<std::unordered_set<std::string>>& extra) {
    for (std::size_t i = 0; i < schema.cols.size(); i++) {
        if (!schema.cols[i].unique || r.keynull[i]) continue;
        if (schema.committed[i].count(r.keys[i]) != 0 || extra[i].count(r.keys[i]) != 0) return false;
    }
    return true;
}

void write_committed(const pending_t& r) {
    std::fwrite(r.line.data(), 1, r.line.size(), rows_file);
    for (std::size_t i = 0; i < schema.cols.size(); i++) {
        if (schema.cols[i].unique && !r.keynull[i]) schema.committed[i].insert(r.keys[i]);
    }
}

void write_rollback(sa_con_t* con) {
    std::fprintf(rows_file, "ROLLBACK %zu\n", con->pending.size());
    std::fflush(rows_file);
    con->pending.clear();
}

const char hexdigits[] = "0123456789ABCDEF";

}  // namespace

sa_con_t* sa_connect(const char* servername, const char* username, const char* password) {
    (void)servername;
    SsDbgInit();
    if (username == nullptr || password == nullptr || std::strcmp(username, "BAD") == 0) {
        return nullptr;
    }
    if (!schema_loaded) {
        load_schema();
    }
    rows_file = std::fopen("testri.rows", "a");
    calls_file = std::fopen("testri.calls", "a");
    if (rows_file == nullptr || calls_file == nullptr) {
        die("cannot open", "testri.rows / testri.calls");
    }
    std::setvbuf(rows_file, nullptr, _IOFBF, 1 << 16);
    the_con = new sa_con_t{123, 1, 0, {}};
    return the_con;
}

void sa_disconnect(sa_con_t* con) {
    ss_assert(con != nullptr && con->chk == 123);
    if (!con->pending.empty()) {
        write_rollback(con);
    }
    con->chk = -1;
    delete con;
    the_con = nullptr;
    std::fclose(rows_file);
    std::fclose(calls_file);
    rows_file = nullptr;
    calls_file = nullptr;
}

void sa_con_getdbhandles(sa_con_t* con, rs_sysi_t** p_cd, dbe_db_t** p_db) {
    ss_assert(con != nullptr && con->chk == 123);
    *p_cd = reinterpret_cast<rs_sysi_t*>(&dummy_cd);
    *p_db = reinterpret_cast<dbe_db_t*>(&dummy_db);
}

int sa_con_setcharset(sa_con_t* con, int kind) {
    ss_assert(con->chk == 123);
    if (kind < 0 || kind > 4) {
        return SA_ERR_CHSETUNSUPP;
    }
    char text[16];
    std::snprintf(text, sizeof(text), "%d", kind);
    calls("CHARSET %s\n", text);
    return SA_RC_SUCC;
}

int sa_con_setdateformat(sa_con_t* con, const char* format) {
    ss_assert(con->chk == 123);
    calls("DATEFORMAT %s\n", format != nullptr ? format : "");
    return SA_RC_SUCC;
}

int sa_con_settimeformat(sa_con_t* con, const char* format) {
    ss_assert(con->chk == 123);
    calls("TIMEFORMAT %s\n", format != nullptr ? format : "");
    return SA_RC_SUCC;
}

int sa_con_settimestampformat(sa_con_t* con, const char* format) {
    ss_assert(con->chk == 123);
    calls("TIMESTAMPFORMAT %s\n", format != nullptr ? format : "");
    return SA_RC_SUCC;
}

int sa_con_setnointegrity(sa_con_t* con) {
    ss_assert(con->chk == 123);
    con->nointegrity = 1;
    calls("NOINTEGRITY\n%s", "");
    return SA_RC_SUCC;
}

int sa_con_autocommitoff(sa_con_t* con) {
    ss_assert(con->chk == 123);
    con->autocommit = 0;
    return SA_RC_SUCC;
}

int sa_commit(sa_con_t* con) {
    ss_assert(con->chk == 123);
    con->autocommit = 1;
    if (!con->nointegrity) {
        std::vector<std::unordered_set<std::string>> batch(schema.cols.size());
        for (const pending_t& r : con->pending) {
            if (!unique_ok(r, batch)) {
                write_rollback(con);
                return SA_ERR_UNIQUE;
            }
            for (std::size_t i = 0; i < schema.cols.size(); i++) {
                if (schema.cols[i].unique && !r.keynull[i]) batch[i].insert(r.keys[i]);
            }
        }
    }
    for (const pending_t& r : con->pending) {
        write_committed(r);
    }
    con->pending.clear();
    std::fputs("COMMIT\n", rows_file);
    return SA_RC_SUCC;
}

int sa_rollback(sa_con_t* con) {
    ss_assert(con->chk == 123);
    con->autocommit = 1;
    write_rollback(con);
    return SA_RC_SUCC;
}

int sa_con_isdbfile(sa_con_t* con, const char* path) {
    ss_assert(con->chk == 123);
    struct stat a;
    if (::stat(path, &a) != 0) {
        return 0;
    }
    for (const char* name : {"testri.schema", "testri.rows", "testri.calls"}) {
        struct stat b;
        if (::stat(name, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
            return 1;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Cursors.

sa_cur_t* sa_cur_create(sa_con_t* con, const char* tablename) {
    ss_assert(con->chk == 123);
    if (!schema_loaded || schema.name != tablename) {
        return nullptr;
    }
    sa_cur_t* cur = new sa_cur_t;
    cur->chk = 321;
    cur->con = con;
    cur->open = false;
    cur->searching = false;
    cur->fetched = 0;
    cur->binds.resize(schema.cols.size());
    cur->row.keys.resize(schema.cols.size());
    cur->row.keynull.resize(schema.cols.size());
    return cur;
}

void sa_cur_free(sa_cur_t* cur) {
    ss_assert(cur->chk == 321);
    cur->chk = -1;
    delete cur;
}

namespace {

int bind(sa_cur_t* cur, const char* colname, int kind, char** p_str, unsigned int* p_len, sa_dynva_t* dynva) {
    ss_assert(cur->chk == 321);
    if (cur->open) return SA_ERR_CUROPEN;
    int i = column_index(colname);
    if (i < 0) return SA_ERR_ILLCOLNAME;
    sa_cur_t::bind_t& b = cur->binds[static_cast<std::size_t>(i)];
    b.kind = kind;
    b.p_str = p_str;
    b.p_len = p_len;
    b.dynva = dynva;
    return SA_RC_SUCC;
}

}  // namespace

int sa_cur_colbind_str(sa_cur_t* cur, const char* colname, char** p_str) {
    return bind(cur, colname, 5, p_str, nullptr, nullptr);
}

int sa_cur_colbind_data(sa_cur_t* cur, const char* colname, char** p_data, unsigned int* p_len) {
    return bind(cur, colname, 7, p_data, p_len, nullptr);
}

int sa_cur_colbind_dyndata(sa_cur_t* cur, const char* colname, sa_dynva_t* dynva) {
    return bind(cur, colname, 10, nullptr, nullptr, dynva);
}

int sa_cur_colsetnullflag(sa_cur_t* cur, const char* colname, int* p_nullflag) {
    ss_assert(cur->chk == 321);
    int i = column_index(colname);
    if (i < 0) return SA_ERR_ILLCOLNAME;
    sa_cur_t::bind_t& b = cur->binds[static_cast<std::size_t>(i)];
    if (b.kind < 0) return SA_ERR_COLNOTBOUND;
    b.nullflag = p_nullflag;
    return SA_RC_SUCC;
}

int sa_cur_colsetformat(sa_cur_t* cur, const char* colname, const char* format) {
    ss_assert(cur->chk == 321);
    if (cur->open) return SA_ERR_CUROPEN;
    int i = column_index(colname);
    if (i < 0) return SA_ERR_ILLCOLNAME;
    if (cur->binds[static_cast<std::size_t>(i)].kind < 0) return SA_ERR_COLNOTBOUND;
    calls("FORMAT %s %s\n", colname, format != nullptr ? format : "");
    return SA_RC_SUCC;
}

int sa_cur_open(sa_cur_t* cur) {
    ss_assert(cur->chk == 321);
    cur->open = true;
    cur->searching = false;
    return SA_RC_SUCC;
}

int sa_cur_insert(sa_cur_t* cur) {
    ss_assert(cur->chk == 321);
    if (!cur->open) return SA_ERR_CURNOTOPEN;
    sa_con_t* con = cur->con;
    pending_t& r = cur->row;
    r.line.assign("ROW ");
    const std::size_t n = schema.cols.size() - 1;  // without ROWID
    for (std::size_t i = 0; i < n; i++) {
        const col_t& c = schema.cols[i];
        const sa_cur_t::bind_t& b = cur->binds[i];
        if (i > 0) r.line.push_back('|');
        bool null = b.kind < 0 || (b.nullflag != nullptr && *b.nullflag != 0);
        const char* text = nullptr;
        std::size_t len = 0;
        if (!null && b.kind == 5) {
            text = *b.p_str;
            null = text == nullptr;
            len = null ? 0 : std::strlen(text);
        } else if (!null && b.kind == 7) {
            text = *b.p_str;
            null = text == nullptr;
            len = null ? 0 : *b.p_len;
        } else if (!null && b.kind == 10) {
            text = sa_dynva_data(b.dynva);
            len = static_cast<std::size_t>(sa_dynva_length(b.dynva));
        }
        if (null) {
            if (c.notnull) return SA_ERR_NULLNOTALLOWED;
            r.line.append("\\N");
            r.keynull[i] = true;
            continue;
        }
        r.keynull[i] = false;
        if (c.type == T_INTEGER && b.kind == 5 && !integer_text(text, INT_MIN, INT_MAX)) return SA_ERR_INVALIDDATA;
        if (c.type == T_SMALLINT && b.kind == 5 && !integer_text(text, -32768, 32767)) return SA_ERR_INVALIDDATA;
        if (c.type == T_DECIMAL && b.kind == 5 && !decimal_text(text)) return SA_ERR_INVALIDDATA;
        std::size_t at = r.line.size();
        if (c.type == T_VARBINARY && b.kind != 5) {
            for (std::size_t k = 0; k < len; k++) {
                unsigned char ch = static_cast<unsigned char>(text[k]);
                r.line.push_back(hexdigits[ch >> 4]);
                r.line.push_back(hexdigits[ch & 15]);
            }
        } else {
            r.line.append(text, len);
        }
        if (c.unique) r.keys[i].assign(r.line, at, std::string::npos);
    }
    r.line.push_back('\n');

    if (con->autocommit) {
        if (!con->nointegrity) {
            static const std::vector<std::unordered_set<std::string>> none(schema.cols.size());
            if (!unique_ok(r, none)) return SA_ERR_UNIQUE;
        }
        write_committed(r);
        std::fputs("COMMIT\n", rows_file);
    } else {
        con->pending.push_back(r);
    }
    return SA_RC_SUCC;
}

int sa_cur_search(sa_cur_t* cur) {
    ss_assert(cur->chk == 321);
    if (!cur->open) return SA_ERR_CURNOTOPEN;
    if (cur->searching) return SA_ERR_SEARCHACTIVE;
    cur->searching = true;
    cur->fetched = 0;
    return SA_RC_SUCC;
}

int sa_cur_fetchnext(sa_cur_t* cur) {
    ss_assert(cur->chk == 321);
    if (!cur->open) return SA_ERR_CURNOTOPEN;
    if (!cur->searching) return SA_ERR_NOSEARCH;
    if (cur->fetched >= schema.rows) return SA_RC_END;
    cur->fetched++;
    return SA_RC_SUCC;
}

// ---------------------------------------------------------------------------
// Engine merge calls.

namespace {
long merge_left = 0;
int merge_fatal = 0;  // the engine's latched fatal error
}

int dbe_db_getmergerounds(dbe_db_t* db) {
    (void)db;
    return schema.merge_steps >= 0 ? 1 : 0;
}

void dbe_db_mergestart(rs_sysi_t* cd, dbe_db_t* db) {
    (void)cd;
    (void)db;
    merge_left = schema.merge_steps > 0 ? schema.merge_steps : 0;
    if (schema.merge_failcode != 0) {
        merge_fatal = schema.merge_failcode;
        merge_left = 0;
    }
}

int dbe_db_mergeadvance(dbe_db_t* db, unsigned int n) {
    (void)db;
    (void)n;
    if (merge_left > 0) {
        merge_left--;
        return 1;
    }
    return 0;
}

void dbe_db_mergestop(dbe_db_t* db) {
    (void)db;
    merge_left = 0;
}

int dbe_db_getfatalerror(dbe_db_t* db) {
    (void)db;
    return merge_fatal;
}

// The merge loop's close entry asks it; the loader never calls that entry.
bool dbe_db_ischanged(dbe_db_t* db) {
    (void)db;
    return true;
}
