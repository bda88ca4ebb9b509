// engtest: a script driver of the storage engine for tests.  It reads one
// command a line from standard input, runs it on the database named by
// tavro.ini in the working directory, and prints one line per command with
// every result code (and the rows of a scan), so that a test can pipe a
// script through it and compare what it prints.
//
// Tables (built in, fixed ids; column ID INTEGER first everywhere):
//   T1  ID INTEGER primary key, NAME VARCHAR; secondary key on NAME
//   T2  ID INTEGER, NAME VARCHAR, clustered on the tuple id (no primary key)
//   TB  ID INTEGER primary key, DOC LONG VARCHAR
//   TP  as T1 (without the secondary key), pessimistic
//
// Commands ([N] is a transaction number 1..9, default 1; V is a value:
// "~" for NULL, "@L" for a generated text of L characters, else the word
// itself):
//   open                 prints "state S" (0 new, 1 normal, 2 recovery);
//                        a database in state 2 is rolled forward from the
//                        log, as the table level does it: "recover RC N"
//                        (N transactions committed after the checkpoint),
//                        then the log opens and a checkpoint is taken; a
//                        result other than 0 or 1010 ends the process at
//                        once, leaving the files as they are
//   close                rolls back open transactions, closes: "close"
//   crash                ends the process at once without closing
//   begin [N]            "begin N" ("begin N rc RC" when refused)
//   ins [N] T ID V       "ins RC"
//   del [N] T ID         "del RC" (10001 when the transaction sees no row)
//   upd [N] T ID V       "upd RC"; V "=" updates the row with its own value
//                        (no column changed)
//   stmt [N]             starts a statement: "stmt 0"
//   stmtcommit [N]       "stmtcommit RC"
//   stmtrollback [N]     "stmtrollback RC"
//   commit [N]           "commit RC" (the transaction ends either way)
//   rollback [N]         "rollback RC"
//   count [N] T          "count ROWS" ("count ROWS rc RC" when the walk
//                        or its own transaction's commit failed)
//   scan [N] T           one line "ID V" per row in key order (long values
//                        as "@L" when they are the generated text of length
//                        L, else "len L"), then "scan RC ROWS"
//                        count and scan without an open transaction N run
//                        in a transaction of their own that commits
//   merge [full] [STEPS] "merge due R steps S rc F": the rounds that were
//                        due, then a merge started (full: forced full,
//                        refused while a merge runs) and
//                        advanced to its end (or by STEPS steps, leaving it
//                        running; a later merge goes on with it), F the
//                        latched fatal error
//   checkpoint           "checkpoint RC"
//   stats                "stats commit C abort A rollback R rdonly D
//                        nidxwr I nmrgwr M trxbuf B due R tamsel K storage S"
//                        (K and S: key values in the two trees)
//   # ...                a comment, printed back
// An unknown command or a bad argument prints "error: ..." and ends the
// process with status 2.  End of input closes an open database.  Fatal
// engine errors end the process through the engine's fatal exit (status 3).
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/dbe0db.h"
#include "engine/dbe0tref.h"
#include "engine/dbe0trx.h"
#include "engine/dbe0user.h"
#include "engine/dbe4srch.h"
#include "engine/dbe4tupl.h"
#include "engine/dbe5inde.h"
#include "engine/dbe6blob.h"
#include "engine/dbe6bsea.h"
#include "engine/dbe7trxb.h"
#include "engine/dbe8msg.h"
#include "services/ssmem.h"
#include "services/su0error.h"
#include "services/su0inifi.h"
#include "services/su0list.h"
#include "services/su0prof.h"
#include "types/rs0atype.h"
#include "types/rs0aval.h"
#include "types/rs0cons.h"
#include "types/rs0key.h"
#include "types/rs0rbuf.h"
#include "types/rs0relh.h"
#include "types/rs0sysi.h"
#include "types/rs0ttype.h"
#include "types/rs0tval.h"
#include "types/uti0dyn.h"
#include "types/uti0vai.h"
#include "types/uti0vtpb.h"

namespace {

constexpr int MAXTRX = 9;

[[noreturn]] void fail(const std::string& why) {
    std::printf("error: %s\n", why.c_str());
    std::fflush(stdout);
    std::exit(2);
}

// The generated text of n characters.
std::string gentext(long n) {
    std::string s(static_cast<std::size_t>(n), 'a');
    for (long i = 0; i < n; i++) {
        s[static_cast<std::size_t>(i)] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    }
    return s;
}

// ---- the test relations ------------------------------------------------------------------

enum { KIND_PK, KIND_TUPLEID, KIND_BLOB };

struct tabledef {
    const char* name;
    long relid;   // clustering key relid+1, secondary key relid+2
    int kind;
    int mode;
    bool secondary;
};

const tabledef TABLES[] = {
    {"T1", 20001, KIND_PK, RS_RELMODE_OPTIMISTIC, true},
    {"T2", 20011, KIND_TUPLEID, RS_RELMODE_OPTIMISTIC, false},
    {"TB", 20021, KIND_BLOB, RS_RELMODE_OPTIMISTIC, false},
    {"TP", 20031, KIND_PK, RS_RELMODE_PESSIMISTIC, false},
};
constexpr int NTABLES = sizeof(TABLES) / sizeof(TABLES[0]);

// Columns: ID 0, the value column 1, the tuple id 2 (T2 only).
struct table {
    const tabledef* def;
    rs_relh_t* relh = nullptr;
    rs_key_t* ckey = nullptr;
    int sel[3] = {0, 1, -1};     // result row: ID and the value
    int idpart = 1;              // key part of ID in the clustering key
    int valpart = 2;             // key part of the value
};

va_t* longva(ss_byte_t* buf, long v) { return va_setlong(va_of(buf), static_cast<ss_int4_t>(v)); }

void addcolumn(rs_sysi_t* cd, rs_ttype_t* tt, int i, rs_atype_t* at, const char* name) {
    rs_ttype_setatype(cd, tt, i, at);
    rs_ttype_setaname(cd, tt, i, name);
    rs_atype_free(cd, at);
}

void buildtable(rs_sysi_t* cd, table* t) {
    const tabledef& d = *t->def;
    rs_ttype_t* tt = rs_ttype_create(cd);
    addcolumn(cd, tt, 0, rs_atype_createinteger(cd), "ID");
    if (d.kind == KIND_BLOB) {
        addcolumn(cd, tt, 1, rs_atype_createlongvarchar(cd), "DOC");
    } else {
        addcolumn(cd, tt, 1, rs_atype_createvarchar(cd), "NAME");
    }
    if (d.kind == KIND_TUPLEID) {
        addcolumn(cd, tt, 2, rs_atype_new(cd, RS_ATTRKIND_TUPLEID, RS_DT_CHAR, RSSQLDT_VARBINARY, 10, 0, false),
                  RS_ANAME_TUPLE_ID);
    }
    rs_entname_t* en = rs_entname_create("ENGTEST", d.name);
    t->relh = rs_relh_init(cd, en, d.relid, tt);
    rs_entname_free(en);
    rs_ttype_free(cd, tt);
    rs_relh_setmode(cd, t->relh, d.mode);
    ss_byte_t b[VA_LONGBUFSIZE];
    bool pk = d.kind != KIND_TUPLEID;
    t->ckey = rs_key_init(cd, "C", d.relid + 1, true, true, pk, false, 2);
    rs_key_addpart(cd, t->ckey, 0, RS_ATTRKIND_KEYID, true, -1, longva(b, d.relid + 1));
    int kp = 1;
    if (!pk) {
        rs_key_addpart(cd, t->ckey, kp++, RS_ATTRKIND_TUPLEID, true, 2, nullptr);
        t->idpart = 2;
        t->valpart = 3;
    }
    rs_key_addpart(cd, t->ckey, kp++, RS_ATTRKIND_USER, true, 0, nullptr);
    rs_key_addpart(cd, t->ckey, kp, RS_ATTRKIND_USER, true, 1, nullptr);
    rs_relh_addkey(cd, t->relh, t->ckey);
    if (d.secondary) {
        rs_key_t* skey = rs_key_init(cd, "S", d.relid + 2, false, false, false, false, 2);
        rs_key_addpart(cd, skey, 0, RS_ATTRKIND_KEYID, true, -1, longva(b, d.relid + 2));
        rs_key_addpart(cd, skey, 1, RS_ATTRKIND_USER, true, 1, nullptr);
        rs_key_addpart(cd, skey, 2, RS_ATTRKIND_USER, true, 0, nullptr);
        rs_relh_addkey(cd, t->relh, skey);
    }
}

// ---- the driver --------------------------------------------------------------------------

// One connection per transaction number: its context and engine user.
struct conn {
    rs_sysi_t* cd = nullptr;
    dbe_user_t* user = nullptr;
    dbe_trx_t* trx = nullptr;
};


class driver {
public:
    ~driver() { closedb(); }
    void line(const std::string& text);
    void closedb();

private:
    void open();
    void recover();
    conn& connof(int n);
    int trxarg(std::istringstream& in, std::string* p_next);
    table& tablearg(const std::string& name);
    dbe_trx_t* opentrx(int n) { return conns_[n].trx; }
    rs_tval_t* makerow(table& t, rs_sysi_t* cd, long id, const std::string& v);
    dbe_search_t* opencursor(conn& c, table& t, const long* id, int* p_rc);
    dbe_tref_t* findrow(conn& c, table& t, long id, rs_tval_t* oldrow, int* p_rc);
    int rowop(const std::string& cmd, conn& c, table& t, long id, const std::string& v);
    int scan(conn& c, table& t, bool print, long* p_rows);
    std::string valuetext(rs_sysi_t* cd, table& t, rs_tval_t* tv);
    int begin(conn& c);
    int commit(dbe_trx_t* trx);
    void merge(std::istringstream& in);
    long treekeys(dbe_btree_t* tree);
    void stats();

    su_inifile_t* ini_ = nullptr;
    dbe_db_t* db_ = nullptr;
    rs_sysi_t* relcd_ = nullptr;
    table tables_[NTABLES];
    conn conns_[MAXTRX + 1];
};

conn& driver::connof(int n) {
    conn& c = conns_[n];
    if (c.user == nullptr) {
        c.cd = rs_sysi_init();
        rs_sysi_setprof(c.cd, su_prof_init());
        c.user = dbe_user_init(db_, c.cd, "ENGTEST");
    }
    return c;
}

void driver::open() {
    if (db_ != nullptr) {
        fail("database already open");
    }
    int found = 0;
    ini_ = su_inifile_init("tavro.ini", &found);
    int state = DBE_DB_OPEN_NORMAL;
    db_ = dbe_db_init(ini_, &state);
    std::printf("state %d\n", state);
    std::fflush(stdout);
    relcd_ = rs_sysi_init();
    for (int i = 0; i < NTABLES; i++) {
        tables_[i] = table{};
        tables_[i].def = &TABLES[i];
        buildtable(relcd_, &tables_[i]);
    }
    if (state == DBE_DB_OPEN_RECOVERY) {
        recover();
    }
}

// The driver's tables by name, for the replay.
table* g_tables = nullptr;

rs_relh_t* tablebyname(rs_sysi_t* cd, const rs_entname_t* name, void** /*p_priv*/) {
    for (int i = 0; i < NTABLES; i++) {
        if (std::strcmp(rs_entname_name(name), TABLES[i].name) == 0) {
            rs_relh_link(cd, g_tables[i].relh);
            return g_tables[i].relh;
        }
    }
    return nullptr;
}

void driver::recover() {
    for (int i = 0; i < NTABLES; i++) {
        rs_entname_t* en = rs_entname_create("ENGTEST", TABLES[i].name);
        (void)rs_rbuf_addrelname(nullptr, dbe_db_getrbuf(db_), en, TABLES[i].relid);
        rs_entname_free(en);
    }
    g_tables = tables_;
    unsigned long n = 0;
    int rc = dbe_db_recover(db_, connof(0).user, tablebyname, &n);
    std::printf("recover %d %lu\n", rc, n);
    std::fflush(stdout);
    if (rc != 0 && rc != DBE_RC_LOGFILE_TAIL_CORRUPT) {
        // A close now would checkpoint over the committed work still only
        // in the log.
        _exit(0);
    }
    if (dbe_db_openlog(db_) != 0 || dbe_db_createcp(db_) != 0) {
        fail("the log or the checkpoint after recovery failed");
    }
}

void driver::closedb() {
    if (db_ == nullptr) {
        return;
    }
    for (conn& c : conns_) {
        if (c.trx != nullptr) {
            (void)dbe_trx_rollback(c.trx, nullptr);
            c.trx = nullptr;
        }
    }
    for (conn& c : conns_) {
        if (c.user == nullptr) {
            continue;
        }
        dbe_user_done(c.user);
        su_prof_done(rs_sysi_prof(c.cd));
        rs_sysi_setprof(c.cd, nullptr);
        if (dbe_blobrefset_t* set = rs_sysi_blobrefs(c.cd); set != nullptr) {
            dbe_blobrefset_done(set);
            rs_sysi_setblobrefs(c.cd, nullptr);
        }
        rs_sysi_done(c.cd);
        c = conn{};
    }
    for (table& t : tables_) {
        rs_relh_done(relcd_, t.relh);
        t.relh = nullptr;
    }
    rs_sysi_done(relcd_);
    relcd_ = nullptr;
    dbe_db_done(db_);
    db_ = nullptr;
    su_inifile_done(ini_);
    ini_ = nullptr;
}

// An optional transaction number; *p_next gets the word after it.
int driver::trxarg(std::istringstream& in, std::string* p_next) {
    std::string w;
    in >> w;
    if (!w.empty() && w.size() == 1 && w[0] >= '1' && w[0] <= '9') {
        if (p_next != nullptr) {
            in >> *p_next;
        }
        return w[0] - '0';
    }
    if (p_next != nullptr) {
        *p_next = w;
    } else if (!w.empty()) {
        fail("bad transaction number " + w);
    }
    return 1;
}

table& driver::tablearg(const std::string& name) {
    for (table& t : tables_) {
        if (name == t.def->name) {
            return t;
        }
    }
    fail("unknown table " + name);
}

rs_tval_t* driver::makerow(table& t, rs_sysi_t* cd, long id, const std::string& v) {
    rs_ttype_t* tt = rs_relh_ttype(cd, t.relh);
    rs_tval_t* tv = rs_tval_create(cd, tt);
    ss_byte_t b[VA_LONGBUFSIZE];
    rs_tval_setva(cd, tt, tv, 0, longva(b, id));
    if (v == "~") {
        rs_tval_setva(cd, tt, tv, 1, va_null);
    } else {
        std::string text = v[0] == '@' ? gentext(std::atol(v.c_str() + 1)) : v;
        dynva_t va = nullptr;
        dynva_setdataandnull(&va, text.data(), static_cast<va_index_t>(text.size()));
        rs_tval_setva(cd, tt, tv, 1, va);
        dynva_free(&va);
    }
    return tv;
}

// A cursor over the relation in clustering-key order, from the row with
// the given ID on when id is given (T2: always from its start); nullptr
// with the transaction's error code in *p_rc when it has failed.
dbe_search_t* driver::opencursor(conn& c, table& t, const long* id, int* p_rc) {
    ss_byte_t b[VA_LONGBUFSIZE];
    vtpl_t* lo = nullptr;
    vtpl_t* hi = nullptr;
    dynvtpl_appva(&lo, longva(b, t.def->relid + 1));
    if (id != nullptr && t.def->kind != KIND_TUPLEID) {
        dynvtpl_appva(&lo, longva(b, *id));
    }
    dynvtpl_setnext(&hi, lo);
    su_list_t* trefs = su_list_init(nullptr);
    su_list_insertlast(trefs, rs_pla_trefcreate(c.cd, -1, longva(b, t.def->relid + 1)));
    su_list_insertlast(trefs, rs_pla_trefcreate(c.cd, 1, nullptr));
    int* sel = static_cast<int*>(SsMemAlloc(3 * sizeof(int)));
    sel[0] = t.idpart;
    sel[1] = t.valpart;
    sel[2] = RS_PLA_SELECT_END;
    rs_pla_t* plan = rs_pla_init(c.cd, t.relh, t.ckey, true, lo, true, hi, false, nullptr, nullptr, trefs, sel,
                                 false, 0, 0, 0);
    su_err_t* err = nullptr;
    dbe_search_t* s = dbe_cursor_init(c.trx, rs_relh_ttype(c.cd, t.relh), t.sel, plan, nullptr, 0, &err);
    rs_pla_done(c.cd, plan);
    *p_rc = s == nullptr && err != nullptr ? su_err_geterrcode(err) : 0;
    su_err_done(err);
    return s;
}

// The tuple reference of the row with the given ID the transaction sees
// (the first one in key order for T2), its value column into oldrow when
// given; nullptr when there is none (*p_rc 10001) or the search failed
// (*p_rc its code).
dbe_tref_t* driver::findrow(conn& c, table& t, long id, rs_tval_t* oldrow, int* p_rc) {
    dbe_search_t* s = opencursor(c, t, &id, p_rc);
    if (s == nullptr) {
        return nullptr;
    }
    rs_ttype_t* tt = rs_relh_ttype(c.cd, t.relh);
    rs_tval_t* tv = rs_tval_create(c.cd, tt);
    dbe_tref_t* found = nullptr;
    int rc;
    while ((rc = dbe_cursor_next(s, c.trx, tv, nullptr, nullptr)) == DBE_RC_FOUND || rc == DBE_RC_NOTFOUND) {
        if (rc == DBE_RC_FOUND && va_getlong(rs_tval_va(c.cd, tt, tv, 0)) == id) {
            found = dbe_tref_copy(dbe_cursor_gettref(s));
            if (oldrow != nullptr) {
                rs_tval_setva(c.cd, tt, oldrow, 1, rs_tval_va(c.cd, tt, tv, 1));
            }
            break;
        }
    }
    if (found == nullptr && rc != DBE_RC_END) {
        *p_rc = rc;
    }
    rs_tval_free(c.cd, tt, tv);
    dbe_cursor_done(s, c.trx);
    return found;
}

int driver::rowop(const std::string& cmd, conn& c, table& t, long id, const std::string& v) {
    su_err_t* err = nullptr;
    int rc;
    if (cmd == "ins") {
        rs_tval_t* tv = makerow(t, c.cd, id, v);
        rc = dbe_rel_insert(c.trx, t.relh, tv, nullptr, &err);
        rs_tval_free(c.cd, rs_relh_ttype(c.cd, t.relh), tv);
    } else {
        rs_tval_t* tv = makerow(t, c.cd, id, v == "=" || v.empty() ? "~" : v);
        dbe_tref_t* tref = findrow(c, t, id, v == "=" ? tv : nullptr, &rc);
        if (tref == nullptr) {
            rc = rc != 0 ? rc : DBE_ERR_NOTFOUND;
        } else if (cmd == "del") {
            rc = dbe_rel_delete(c.trx, t.relh, tref, nullptr, &err);
        } else {
            bool changed[3] = {false, v != "=", false};
            rc = dbe_rel_update(c.trx, t.relh, tref, changed, tv, nullptr, nullptr, &err);
        }
        if (tref != nullptr) {
            dbe_tref_done(tref);
        }
        rs_tval_free(c.cd, rs_relh_ttype(c.cd, t.relh), tv);
    }
    su_err_done(err);
    return rc;
}

std::string driver::valuetext(rs_sysi_t* cd, table& t, rs_tval_t* tv) {
    rs_ttype_t* tt = rs_relh_ttype(cd, t.relh);
    const va_t* va = rs_tval_va(cd, tt, tv, 1);
    std::string text;
    if (va_isnull(va)) {
        return "~";
    }
    if (va_isblob(va)) {
        rs_atype_t* at = rs_ttype_atype(cd, tt, 1);
        rs_aval_t* av = rs_aval_create(cd, at);
        int rc = dbe_blobva_readtoaval(cd, dbe_db_getblobmgr(db_), va, at, av);
        if (rc != 0) {
            rs_aval_free(cd, at, av);
            char buf[32];
            std::snprintf(buf, sizeof buf, "blob error %d", rc);
            return buf;
        }
        const va_t* v = rs_aval_va(cd, at, av);
        text.assign(reinterpret_cast<const char*>(va_getdataptr(v)), va_netlen(v) - 1);
        rs_aval_free(cd, at, av);
    } else {
        text.assign(reinterpret_cast<const char*>(va_getdataptr(va)), va_netlen(va) - 1);
    }
    if (text.size() > 60) {
        long n = static_cast<long>(text.size());
        char buf[32];
        std::snprintf(buf, sizeof buf, text == gentext(n) ? "@%ld" : "len %ld", n);
        return buf;
    }
    return text;
}

// Walks the relation in clustering-key order: the rows in *p_rows, each
// printed when asked; the code that ended the walk (0 at its end).
int driver::scan(conn& c, table& t, bool print, long* p_rows) {
    *p_rows = 0;
    int rc = 0;
    dbe_search_t* s = opencursor(c, t, nullptr, &rc);
    if (s == nullptr) {
        return rc;
    }
    rs_ttype_t* tt = rs_relh_ttype(c.cd, t.relh);
    rs_tval_t* tv = rs_tval_create(c.cd, tt);
    long rows = 0;
    su_err_t* err = nullptr;
    while ((rc = dbe_cursor_next(s, c.trx, tv, nullptr, &err)) == DBE_RC_FOUND || rc == DBE_RC_NOTFOUND) {
        if (rc == DBE_RC_FOUND) {
            rows++;
            if (print) {
                std::printf("%ld %s\n", static_cast<long>(va_getlong(rs_tval_va(c.cd, tt, tv, 0))),
                            valuetext(c.cd, t, tv).c_str());
            }
        }
    }
    su_err_done(err);
    rs_tval_free(c.cd, tt, tv);
    dbe_cursor_done(s, c.trx);
    *p_rows = rows;
    return rc == DBE_RC_END ? 0 : rc;
}

// A new transaction of the connection: 0, or the code of a refused begin.
int driver::begin(conn& c) {
    su_err_t* err = nullptr;
    c.trx = dbe_trx_begin(c.user, &err);
    int rc = c.trx == nullptr ? (err != nullptr ? su_err_geterrcode(err) : DBE_ERR_LOCKED) : 0;
    su_err_done(err);
    return rc;
}

int driver::commit(dbe_trx_t* trx) {
    su_err_t* err = nullptr;
    int rc;
    while ((rc = dbe_trx_commit(trx, false, &err)) == DBE_RC_CONT) {
    }
    su_err_done(err);
    return rc;
}

void driver::merge(std::istringstream& in) {
    bool full = false;
    long maxsteps = -1;
    std::string w;
    while (in >> w) {
        if (w == "full") {
            full = true;
        } else if (!w.empty() && std::isdigit(static_cast<unsigned char>(w[0]))) {
            maxsteps = std::atol(w.c_str());
        } else {
            fail("bad merge argument " + w);
        }
    }
    int due = dbe_db_getmergerounds(db_);
    // The engine's forced merge: refused while a merge runs (that one goes
    // on, and the next merge follows the schedule again), started again as
    // forced by a checkpoint.
    if (!full || dbe_db_forcemerge(relcd_, db_) == 0) {
        dbe_db_mergestart(relcd_, db_);
    }
    long steps = 0;
    while ((maxsteps < 0 || steps < maxsteps) && dbe_db_mergeadvance(db_, 1) != 0) {
        steps++;
    }
    if (maxsteps < 0) {
        dbe_db_mergestop(db_);
    }
    std::printf("merge due %d steps %ld rc %d\n", due, steps, dbe_db_getfatalerror(db_));
}

// Key values in a tree, delete marks included, without validation.
long driver::treekeys(dbe_btree_t* tree) {
    dbe_btrsea_keycons_t kc{nullptr, nullptr, nullptr, nullptr};
    dbe_btrsea_t sea;
    dbe_btrsea_init(&sea, tree, &kc, nullptr, false, false, 0, false);
    long n = 0;
    dbe_srk_t* srk = nullptr;
    int rc;
    while ((rc = dbe_btrsea_next(&sea, &srk)) != DBE_RC_END) {
        if (rc == DBE_RC_FOUND) {
            n++;
        } else if (rc != DBE_RC_NOTFOUND) {
            break;
        }
    }
    dbe_btrsea_done(&sea);
    return n;
}

void driver::stats() {
    const dbe_db_stat_t* st = dbe_db_getstat(db_);
    dbe_index_t* ind = dbe_db_getindex(db_);
    std::printf("stats commit %ld abort %ld rollback %ld rdonly %ld nidxwr %ld nmrgwr %ld trxbuf %ld due %d "
                "tamsel %ld storage %ld\n",
                st->st_commitcnt, st->st_abortcnt, st->st_rollbcnt, st->st_rdonlycnt, st->st_nidxwrites,
                dbe_db_getmergewrites(db_), static_cast<long>(dbe_trxbuf_getcount(dbe_db_gettrxbuf(db_))),
                dbe_db_getmergerounds(db_), treekeys(dbe_index_gettamsel(ind)),
                treekeys(dbe_index_getstorage(ind)));
}

void driver::line(const std::string& text) {
    std::istringstream in(text);
    std::string cmd;
    if (!(in >> cmd)) {
        return;
    }
    if (cmd[0] == '#') {
        std::printf("%s\n", text.c_str());
        return;
    }
    if (cmd == "open") {
        open();
        return;
    }
    if (cmd == "crash") {
        std::fflush(stdout);
        _exit(0);
    }
    if (db_ == nullptr) {
        fail("no open database for " + cmd);
    }
    if (cmd == "close") {
        closedb();
        std::printf("close\n");
    } else if (cmd == "begin") {
        int n = trxarg(in, nullptr);
        conn& c = connof(n);
        if (c.trx != nullptr) {
            fail("transaction " + std::to_string(n) + " is open");
        }
        int rc = begin(c);
        std::printf(rc == 0 ? "begin %d\n" : "begin %d rc %d\n", n, rc);
    } else if (cmd == "ins" || cmd == "del" || cmd == "upd") {
        std::string tname;
        int n = trxarg(in, &tname);
        table& t = tablearg(tname);
        long id = 0;
        std::string v;
        if (!(in >> id) || (cmd != "del" && !(in >> v))) {
            fail("bad row arguments: " + text);
        }
        conn& c = connof(n);
        if (c.trx == nullptr) {
            fail("no transaction " + std::to_string(n));
        }
        std::printf("%s %d\n", cmd.c_str(), rowop(cmd, c, t, id, v));
    } else if (cmd == "count" || cmd == "scan") {
        std::string tname;
        int n = trxarg(in, &tname);
        table& t = tablearg(tname);
        conn& c = connof(n);
        bool own = c.trx == nullptr;
        long rows = 0;
        int rc = own ? begin(c) : 0;
        if (rc != 0) {
            own = false;
        } else {
            rc = scan(c, t, cmd == "scan", &rows);
        }
        if (own) {
            int crc = commit(c.trx);
            c.trx = nullptr;
            rc = rc != 0 ? rc : crc;
        }
        if (cmd == "count") {
            std::printf(rc == 0 ? "count %ld\n" : "count %ld rc %d\n", rows, rc);
        } else {
            std::printf("scan %d %ld\n", rc, rows);
        }
    } else if (cmd == "stmt" || cmd == "stmtcommit" || cmd == "stmtrollback" || cmd == "commit" ||
               cmd == "rollback") {
        int n = trxarg(in, nullptr);
        conn& c = connof(n);
        if (c.trx == nullptr) {
            fail("no transaction " + std::to_string(n));
        }
        int rc = 0;
        if (cmd == "stmt") {
            dbe_trx_stmtbegin(c.trx);
        } else if (cmd == "stmtcommit") {
            su_err_t* err = nullptr;
            rc = dbe_trx_stmtcommit(c.trx, &err);
            su_err_done(err);
        } else if (cmd == "stmtrollback") {
            rc = dbe_trx_stmtrollback(c.trx);
        } else if (cmd == "commit") {
            rc = commit(c.trx);
            c.trx = nullptr;
        } else {
            rc = dbe_trx_rollback(c.trx, nullptr);
            c.trx = nullptr;
        }
        std::printf("%s %d\n", cmd.c_str(), rc);
    } else if (cmd == "merge") {
        merge(in);
    } else if (cmd == "checkpoint") {
        std::printf("checkpoint %d\n", dbe_db_createcp(db_));
    } else if (cmd == "stats") {
        stats();
    } else {
        fail("unknown command " + cmd);
    }
}

}  // namespace

int main() {
    driver d;
    std::string text;
    while (std::getline(std::cin, text)) {
        d.line(text);
        std::fflush(stdout);
    }
    d.closedb();
    return 0;
}
