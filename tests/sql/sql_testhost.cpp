// sql_testhost: the interpreter's test host.  See sql_testhost.h.
#include "sql_testhost.h"

#include "sql/int01err.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "services/ssmem.h"
#include "services/su0error.h"
#include "table/tab0srvv.h"
#include "types/rs0atype.h"
#include "types/rs0aval.h"
#include "types/rs0avcv.h"
#include "types/rs0sysi.h"
#include "types/rs0ttype.h"
#include "types/rs0tval.h"
#include "types/rs1avar.h"
#include "types/rs1avfun.h"
#include "types/rs1avnu.h"

namespace {

// The one transaction object, handed out by trans() as a tb_trans_t pointer. The slot functions
// below leave their transaction argument unnamed, so its id plays no part in their answers.
struct th_trans {
    int id;
};

// What a tb_relh_t pointer really addresses. It borrows the table from the host and never frees
// it; insert_pending counts the "continue" answers given so far for the insert now in progress on
// this handle.
struct th_relh {
    sql_testhost_table* t;
    int insert_pending = 0;
};

// One search condition of a cursor. The types and values are the cursor's own copies, or null
// where the caller gave none, and free_constrs releases them.
struct th_constr {
    int col;
    int relop;
    rs_atype_t* atype;
    rs_aval_t* aval;
    rs_atype_t* esc_atype;
    rs_aval_t* esc_aval;
};

// What a tb_relcur_t pointer really addresses. The result is a list of row indexes built by
// build_order, not a copy of the rows, so updates and deletes made meanwhile are seen when a row
// is fetched. The relation handle is borrowed and must outlive the cursor.
struct th_cursor {
    th_relh* relh;
    std::vector<th_constr> constrs;
    std::vector<int> obcols;
    std::vector<int> obasc;
    std::vector<int> project;
    long optn = 1;
    bool opened = false;
    bool searched = false;
    std::vector<std::size_t> order;  // row indexes of the result, in delivery order
    long pos = -1;                   // index into order; -1 before the first
    // Counts the rows handed out since the last build_order, in either direction, plus a scripted
    // fetch failure. fetch compares it with the table's fetch_fails_at.
    long delivered = 0;
    // The pending counters hold how many "continue" answers the current call has had. They go back
    // to 0 once the call is let through, so the next call goes through the same number again.
    int next_pending = 0;
    int count_pending = 0;
    int update_pending = 0;
    int delete_pending = 0;
    rs_tval_t* current = nullptr;  // copy handed out by the last fetch
};

// Serves both as the host's stored view and, as a separate copy, as the handle that view_find
// returns.
struct th_view {
    std::string name;
    std::string schema;
    std::string text;
};

// A sorter with its own copy of the row type and of the rows put into it. cols and asc run in
// parallel; pos is -1 before the first row and rows.size() after the last.
struct th_sort {
    rs_ttype_t* ttype;
    std::vector<rs_tval_t*> rows;
    std::vector<int> cols;
    std::vector<int> asc;
    bool ready = false;
    int finish_pending = 0;
    long pos = -1;
};

// A block of the counting allocator: its size before the data.
struct th_block {
    // The size asked for, without this header. mem_realloc and mem_free need it to keep livebytes
    // right, since their callers don't pass the old size.
    std::size_t size;
    // Makes the header two size_t long, 16 bytes where size_t has 8, so the data behind it keeps a
    // 16-byte alignment of the block.
    std::size_t pad;
};

}  // namespace

// The host's private state. It owns what the vectors point to; handles still open when the host
// goes away are found here and freed by the destructor.
struct sql_testhost::impl {
    th_trans trans = {1};
    std::vector<sql_testhost_table*> tables;
    std::vector<th_view*> views;
    std::vector<th_relh*> relhs;
    std::vector<th_cursor*> cursors;
    std::vector<th_sort*> sorts;
    // Slot number to the error code and text that answer() reports. An entry stays in force until
    // clear_failure removes it.
    std::map<int, std::pair<int, std::string>> failures;
    std::map<int, int> pending;  // slot -> "not finished" answers given for the current call
};

namespace {

// Finds the host behind a cd through the user data pointer that the constructor stores there; a cd
// without it can't be used with these functions.
sql_testhost* TH(rs_sysi_t* cd) {
    return static_cast<sql_testhost*>(rs_sysi_cbuserdata(cd));
}

std::string S(const char* s) {
    return s != nullptr ? std::string(s) : std::string("NULL");
}

// Formats a list that ends with a null entry, such as "[A,B]". A null list reads "[]", the same as
// an empty one.
std::string LIST(char** list) {
    std::string r = "[";
    for (int i = 0; list != nullptr && list[i] != nullptr; i++) {
        r += i > 0 ? "," : "";
        r += std::string(list[i]);
    }
    return r + "]";
}

// Formats a list whose length is given, so null entries may stand in the middle. A null list with
// n = 2 reads "[NULL,NULL]".
std::string NLIST(int n, char** list) {
    std::string r = "[";
    for (int i = 0; i < n; i++) {
        r += i > 0 ? "," : "";
        r += S(list != nullptr ? list[i] : nullptr);
    }
    return r + "]";
}

// Formats n integers. A null array reads as zeros, so n = 3 without an array gives "[0,0,0]", the
// same as three zero flags.
std::string INTS(int n, const int* a) {
    std::string r = "[";
    for (int i = 0; i < n; i++) {
        r += i > 0 ? "," : "";
        r += std::to_string(a != nullptr ? a[i] : 0);
    }
    return r + "]";
}

// Adds an entry to the call log that count_calls and last_call read. The slots record before they
// decide on their answer, so calls that fail or answer "not finished" are logged too.
void record(rs_sysi_t* cd, int slot, const std::string& text) {
    TH(cd)->calls.push_back({slot, text});
}

// A stub's answer: 1, or 0 with the scripted host error.
int answer(rs_sysi_t* cd, int slot, su_err_t** errh) {
    // The failure is looked up but not removed, so repeated calls of the slot keep failing.
    auto& f = TH(cd)->im->failures;
    auto it = f.find(slot);
    if (it == f.end()) {
        return 1;
    }
    if (errh != nullptr) {
        *errh = sql_testhost::make_error(it->second.first, it->second.second);
    }
    return 0;
}

// 1 when the slot must answer "not finished" once more.
bool not_finished(rs_sysi_t* cd, int slot) {
    // With conts[78] = 2, the first two calls return true and count done up to 2; the third resets
    // done to 0 and returns false. The next operation on that slot then gets two "not finished"
    // answers again.
    sql_testhost* th = TH(cd);
    auto it = th->conts.find(slot);
    int want = it != th->conts.end() ? it->second : 0;
    int& done = th->im->pending[slot];
    if (done < want) {
        done++;
        return true;
    }
    done = 0;
    return false;
}

char* host_strdup(rs_sysi_t* cd, const char* s);

// ------------------------------------------------------------------ memory

void* mem_alloc(rs_sysi_t* cd, std::size_t size) {
    sql_testhost* th = TH(cd);
    // The sum is the number of allocations and reallocations done so far, so fail_alloc_at = 3
    // refuses the fourth. A refused request doesn't advance the sum; without the reset to -1 the
    // following requests would be refused as well.
    if (th->fail_alloc_at >= 0 && th->nalloc + th->nrealloc == th->fail_alloc_at) {
        th->fail_alloc_at = -1;
        return nullptr;
    }
    th->nalloc++;
    th_block* b = static_cast<th_block*>(SsMemAlloc(sizeof(th_block) + size));
    b->size = size;
    th->liveblocks++;
    th->livebytes += size;
    return b + 1;
}

void* mem_realloc(rs_sysi_t* cd, void* p, std::size_t size) {
    // Going through mem_alloc gives the new block a header and counts it in nalloc and liveblocks,
    // not in nrealloc.
    if (p == nullptr) {
        return mem_alloc(cd, size);
    }
    sql_testhost* th = TH(cd);
    // Same scripted failure as in mem_alloc. The old block is left as it was and stays counted, as
    // realloc callers expect.
    if (th->fail_alloc_at >= 0 && th->nalloc + th->nrealloc == th->fail_alloc_at) {
        th->fail_alloc_at = -1;
        return nullptr;
    }
    th->nrealloc++;
    th_block* b = static_cast<th_block*>(p) - 1;
    // The old size must be read before the reallocation, which may move the block and overwrite
    // the header. liveblocks stays the same because one block replaces another.
    th->livebytes -= b->size;
    b = static_cast<th_block*>(SsMemRealloc(b, sizeof(th_block) + size));
    b->size = size;
    th->livebytes += size;
    return b + 1;
}

void mem_free(rs_sysi_t* cd, void* p) {
    if (p == nullptr) {
        return;
    }
    sql_testhost* th = TH(cd);
    th_block* b = static_cast<th_block*>(p) - 1;
    // Searches the data while it is still readable, over its whole recorded size and so beyond any
    // zero byte. A block counts as one hit, however often the text occurs in it.
    if (!th->watch_freed.empty() &&
        std::string_view(static_cast<const char*>(p), b->size).find(th->watch_freed) != std::string_view::npos)
        th->watch_hits++;
    th->nfree++;
    th->liveblocks--;
    th->livebytes -= b->size;
    SsMemFree(b);
}

// Copies a text into counted host memory, from which the interpreter can release it through
// mem_free. Null gives null.
char* host_strdup(rs_sysi_t* cd, const char* s) {
    if (s == nullptr) {
        return nullptr;
    }
    std::size_t n = std::strlen(s) + 1;
    char* d = static_cast<char*>(mem_alloc(cd, n));
    std::memcpy(d, s, n);
    return d;
}

// ---------------------------------------------------------- types and rows
//
// The value slots are the table level's own forwarders (tab0srvv.h), so
// the interpreter meets the same value model here as on the real host;
// only the text of a value goes into this host's memory.

// The value model's text is moved into host memory: the interpreter frees
// it through slot 105.
char* aval_totext(rs_sysi_t* cd, rs_atype_t* at, rs_aval_t* av) {
    char* t = rs_aval_sqltext(cd, at, av);
    // The copy is necessary because rs_aval_sqltext's text has no th_block header in front, and
    // mem_free steps back over one to find the block's start and size.
    char* h = host_strdup(cd, t);
    SsMemFree(t);
    return h;
}

// ------------------------------------------------------ tables and cursors

th_relh* RELH(tb_relh_t* h) {
    return reinterpret_cast<th_relh*>(h);
}
// The inverse of the cast in relcur_create; only pointers made there may be passed in.
th_cursor* CUR(tb_relcur_t* c) {
    return reinterpret_cast<th_cursor*>(c);
}

// Opens a handle on a table of the host. A scripted failure comes first, then the lookup, which
// reports 13011 for an unknown name. The suffix, the kind and the view names only go into the log.
tb_relh_t* relh_create(rs_sysi_t* cd, const char* name, const char* schema, const char* suffix, int kind,
                       const char* viewname, const char* viewschema, su_err_t** errh) {
    record(cd, 45,
           S(name) + " " + S(schema) + " " + S(suffix) + " " + std::to_string(kind) + " " + S(viewname) +
               " " + S(viewschema));
    if (answer(cd, 45, errh) == 0) {
        return nullptr;
    }
    sql_testhost* th = TH(cd);
    // A null schema becomes the empty string, which table() takes to match any schema; the table
    // added first under that name then wins.
    sql_testhost_table* t = th->table(name, schema != nullptr ? schema : "");
    if (t == nullptr) {
        if (errh != nullptr) {
            *errh = sql_testhost::make_error(13011, "Table " + S(name) + " does not exist");
        }
        return nullptr;
    }
    th_relh* h = new th_relh{t};
    th->im->relhs.push_back(h);
    return reinterpret_cast<tb_relh_t*>(h);
}

// The handle must still be registered, since the erase needs a valid position. Cursors made from
// it have to be freed first: relcur_free reads the table through the handle. The table itself
// stays.
void relh_free(rs_sysi_t* cd, tb_relh_t* relh) {
    record(cd, 46, RELH(relh)->t->name);
    auto& v = TH(cd)->im->relhs;
    v.erase(std::find(v.begin(), v.end(), RELH(relh)));
    delete RELH(relh);
}

// Joins are refused with error 13018 whatever the arguments, so a test can see that the slot was
// asked but never gets a join handle from it.
tb_relh_t* relh_createjoin(rs_sysi_t* cd, void*, void*, void*, tb_relh_t**, int, su_err_t** errh) {
    record(cd, 47, "");
    if (errh != nullptr) {
        *errh = sql_testhost::make_error(13018, "Join table is not supported");
    }
    return nullptr;
}

// This getter and the next two leave no entry in the call log. The row type still belongs to the
// table, so the caller must not free it.
rs_ttype_t* relh_ttype(rs_sysi_t*, tb_relh_t* relh) {
    return RELH(relh)->t->ttype;
}
int relh_mode(rs_sysi_t*, tb_relh_t* relh) {
    return RELH(relh)->t->mode;
}
const char* relh_checktext(rs_sysi_t*, tb_relh_t* relh) {
    return RELH(relh)->t->checktext();
}

// The cursor starts without a result; build_order makes one at the search, at the first fetch or
// at a move to either end.
tb_relcur_t* relcur_create(rs_sysi_t* cd, tb_trans_t*, tb_relh_t* relh, int kind) {
    record(cd, 51, RELH(relh)->t->name + " " + std::to_string(kind));
    th_cursor* c = new th_cursor;
    c->relh = RELH(relh);
    TH(cd)->im->cursors.push_back(c);
    return reinterpret_cast<tb_relcur_t*>(c);
}

// Declared ahead because free_constrs calls it before its definition further down.
void drop_current(rs_sysi_t* cd, th_cursor* c);

// Releases what the cursor owns but not the cursor itself, so that relcur_free and the host's
// destructor can share it. Each value goes before its type, since rs_aval_free needs the type. The
// relation handle must still exist, as drop_current reads the row type through it.
void free_constrs(rs_sysi_t* cd, th_cursor* c) {
    drop_current(cd, c);
    for (th_constr& k : c->constrs) {
        if (k.aval != nullptr) {
            rs_aval_free(cd, k.atype, k.aval);
        }
        if (k.atype != nullptr) {
            rs_atype_free(cd, k.atype);
        }
        if (k.esc_aval != nullptr) {
            rs_aval_free(cd, k.esc_atype, k.esc_aval);
        }
        if (k.esc_atype != nullptr) {
            rs_atype_free(cd, k.esc_atype);
        }
    }
    c->constrs.clear();
}

void relcur_free(rs_sysi_t* cd, tb_relcur_t* cur) {
    th_cursor* c = CUR(cur);
    record(cd, 52, c->relh->t->name);
    free_constrs(cd, c);
    auto& v = TH(cd)->im->cursors;
    v.erase(std::find(v.begin(), v.end(), c));
    delete c;
}

// Adds a condition that row_matches combines with the others by AND. A condition without a value
// is logged with "-" in its place. The list only grows; a result already built doesn't change
// until the next search.
void relcur_constr(rs_sysi_t* cd, tb_relcur_t* cur, int col, int relop, rs_atype_t* at, rs_aval_t* av,
                   rs_atype_t* et, rs_aval_t* ev) {
    th_cursor* c = CUR(cur);
    std::string v = "-";
    if (at != nullptr && av != nullptr) {
        char* t = rs_aval_sqltext(cd, at, av);
        v = t;
        SsMemFree(t);
    }
    record(cd, 54, std::to_string(col) + " " + std::to_string(relop) + " " + v);
    th_constr k;
    k.col = col;
    k.relop = relop;
    // Type and value are copied so that the condition doesn't depend on how long the caller keeps
    // its own.
    k.atype = at != nullptr ? rs_atype_copy(cd, at) : nullptr;
    k.aval = av != nullptr ? rs_aval_copy(cd, at, av) : nullptr;
    k.esc_atype = et != nullptr ? rs_atype_copy(cd, et) : nullptr;
    k.esc_aval = ev != nullptr ? rs_aval_copy(cd, et, ev) : nullptr;
    c->constrs.push_back(k);
}

// Logs the columns and the operator and returns 0. No condition is stored, so the rows a cursor
// delivers are not narrowed by this call.
int relcur_vectorconstr(rs_sysi_t* cd, tb_relcur_t*, int n, const int* cols, int relop, rs_atype_t**,
                        rs_aval_t**) {
    record(cd, 55, INTS(n, cols) + " " + std::to_string(relop));
    return 0;
}

// The order of the calls is the order of the sort keys. The direction is reduced to 0 or 1, and
// obcols and obasc must stay the same length because rs_tval_cmp reads them side by side.
void relcur_orderby(rs_sysi_t* cd, tb_relcur_t* cur, int col, int asc) {
    record(cd, 56, std::to_string(col) + " " + std::to_string(asc));
    CUR(cur)->obcols.push_back(col);
    CUR(cur)->obasc.push_back(asc != 0 ? 1 : 0);
}

// The column list ends at -1, not at 0, because 0 is a valid column number. The projection is
// kept, but fetch still delivers whole rows.
void relcur_project(rs_sysi_t* cd, tb_relcur_t* cur, const int* cols) {
    std::vector<int> p;
    for (int i = 0; cols != nullptr && cols[i] != -1; i++) {
        p.push_back(cols[i]);
    }
    record(cd, 57, INTS(static_cast<int>(p.size()), p.data()));
    CUR(cur)->project = p;
}

// The row count is a hint that is logged and kept; build_order does not cut the result to it.
void relcur_setoptn(rs_sysi_t* cd, tb_relcur_t* cur, long rows) {
    record(cd, 58, std::to_string(rows));
    CUR(cur)->optn = rows;
}

// The "=" constraint on the table's key column, or NULL; with value only
// one that has a value (an estimate is asked before the values are known).
const th_constr* key_constr(rs_sysi_t* cd, th_cursor* c, bool value = true) {
    // A negative keycol means that the table has no key column, so lookups fall back to a full
    // scan.
    if (c->relh->t->keycol < 0) {
        return nullptr;
    }
    for (const th_constr& k : c->constrs) {
        if (k.col != c->relh->t->keycol || k.relop != SQL_RELOP_EQUAL) {
            continue;
        }
        // A null value can't equal any key, so with value set such a condition is passed over and
        // the search goes on to the next.
        if (!value || (k.aval != nullptr && !rs_aval_isnull(cd, k.atype, k.aval))) {
            return &k;
        }
    }
    return nullptr;
}

// An "=" condition on the key column gives an estimate of 1 row and the return value 1, whatever
// the table's scripted figures are. Without one, estlines and estlines_kind are passed on as the
// test set them.
int relcur_estlines(rs_sysi_t* cd, tb_relcur_t* cur, ss_uint4_t* p_lines) {
    sql_testhost_table* t = CUR(cur)->relh->t;
    if (key_constr(cd, CUR(cur), false) != nullptr) {
        *p_lines = 1;
        return 1;
    }
    *p_lines = t->estlines;
    return t->estlines_kind;
}

// Both costs are stored even when the table has no estimate; the return value tells whether they
// count.
int relcur_estcost(rs_sysi_t*, tb_relcur_t* cur, ss_uint4_t* p_c0, ss_uint4_t* p_c1) {
    sql_testhost_table* t = CUR(cur)->relh->t;
    *p_c0 = t->c0;
    *p_c1 = t->c1;
    return t->has_estcost ? 1 : 0;
}

// Opening only checks for the scripted failure and sets the flag. No rows are selected here.
int relcur_open(rs_sysi_t* cd, tb_relcur_t* cur, su_err_t** errh) {
    th_cursor* c = CUR(cur);
    record(cd, 61, c->relh->t->name);
    if (c->relh->t->open_fails) {
        if (errh != nullptr) {
            *errh = sql_testhost::make_error(13100, "Cursor open failed");
        }
        return 0;
    }
    c->opened = true;
    return 1;
}

int relcur_orderbyok(rs_sysi_t*, tb_relcur_t* cur, int* p_orderkind) {
    th_cursor* c = CUR(cur);
    *p_orderkind = c->relh->t->orderkind;
    // The number of leading sort columns that the table delivers in order itself. With norderby 1
    // and two columns requested the answer is 1, and build_order sorts by exactly that many.
    return std::min(c->relh->t->norderby, static_cast<int>(c->obcols.size()));
}

// True when the row meets every condition; a cursor without conditions accepts any row. The two
// null tests must come first, because the branch after them rejects a null on either side, as SQL
// comparisons with NULL do.
bool row_matches(rs_sysi_t* cd, th_cursor* c, rs_tval_t* row) {
    rs_ttype_t* tt = c->relh->t->ttype;
    for (th_constr& k : c->constrs) {
        rs_atype_t* at = rs_ttype_sql_atype(cd, tt, k.col);
        rs_aval_t* av = rs_tval_sql_aval(cd, tt, row, k.col);
        bool isnull = rs_aval_isnull(cd, at, av);
        bool ok;
        if (k.relop == SQL_RELOP_ISNULL) {
            ok = isnull;
        } else if (k.relop == SQL_RELOP_ISNOTNULL) {
            ok = !isnull;
        } else if (isnull || k.aval == nullptr || rs_aval_isnull(cd, k.atype, k.aval)) {
            ok = false;
        } else if (k.relop == SQL_RELOP_LIKE) {
            ok = rs_aval_like(cd, at, av, k.atype, k.aval, k.esc_atype, k.esc_aval) != 0;
        } else {
            ok = rs_avnu_relopcmp(cd, at, av, k.atype, k.aval, k.relop);
        }
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Selects and orders the cursor's rows, then puts the cursor before the first. With a usable key
// condition only the rows found in the table's key index are looked at, otherwise the whole table.
// Conditions and sort columns must be set before this runs.
void build_order(rs_sysi_t* cd, th_cursor* c) {
    sql_testhost_table* t = c->relh->t;
    c->order.clear();
    if (const th_constr* key = key_constr(cd, c)) {
        // An insert makes the row count differ from keyrows and so has the index rebuilt at the
        // next keyed search. A delete leaves an empty slot and the count unchanged; the null test
        // on the rows found skips it.
        if (t->keyrows != t->rows.size()) {
            t->keyindex.clear();
            rs_atype_t* at = rs_ttype_sql_atype(cd, t->ttype, t->keycol);
            for (std::size_t i = 0; i < t->rows.size(); i++) {
                rs_aval_t* av = rs_tval_sql_aval(cd, t->ttype, t->rows[i], t->keycol);
                // Rows with a null key are left out, as an "=" condition can never find them. The
                // keys are read as long, so a key column has to hold values that rs_aval_long can
                // read.
                if (!rs_aval_isnull(cd, at, av)) {
                    t->keyindex.emplace(rs_aval_long(cd, at, av), i);
                }
            }
            t->keyrows = t->rows.size();
        }
        auto range = t->keyindex.equal_range(rs_aval_long(cd, key->atype, key->aval));
        for (auto it = range.first; it != range.second; ++it) {
            // The index only narrows the candidates. The other conditions still have to be
            // checked, and the slot may have been emptied since the index was built.
            if (t->rows[it->second] != nullptr && row_matches(cd, c, t->rows[it->second])) {
                c->order.push_back(it->second);
            }
        }
    } else {
        for (std::size_t i = 0; i < t->rows.size(); i++) {
            if (t->rows[i] != nullptr && row_matches(cd, c, t->rows[i])) {
                c->order.push_back(i);
            }
        }
    }
    int k = std::min(t->norderby, static_cast<int>(c->obcols.size()));
    if (k > 0) {
        // A stable sort leaves rows with equal keys in insertion order. With norderby 1 and two
        // requested columns only the first is compared, so the second column's order is visibly
        // not provided by the table.
        std::stable_sort(c->order.begin(), c->order.end(), [&](std::size_t a, std::size_t b) {
            return rs_tval_cmp(cd, t->ttype, t->ttype, t->rows[a], t->rows[b], k, c->obcols.data(),
                               c->obasc.data()) < 0;
        });
    }
    c->pos = -1;
    c->delivered = 0;
    c->searched = true;
}

// Builds the result anew even if there is one, which also picks up rows inserted and conditions
// added since. fetch only builds it when there is none.
void relcur_search(rs_sysi_t* cd, tb_relcur_t* cur) {
    record(cd, 63, CUR(cur)->relh->t->name);
    build_order(cd, CUR(cur));
}

// The row at the cursor's position, skipping rows deleted meanwhile.
void drop_current(rs_sysi_t* cd, th_cursor* c) {
    if (c->current != nullptr) {
        rs_tval_free(cd, c->relh->t->ttype, c->current);
        // Cleared so that the next fetch or the freeing of the cursor doesn't release the same
        // copy again.
        c->current = nullptr;
    }
}

// Moves the cursor one live row forward (dir 1) or back (dir -1) and returns a copy of it, valid
// until the next fetch or until the cursor is freed. SQL_FETCH_DONE with a null row means the end
// was reached; SQL_FETCH_CONT asks for the same call again.
rs_tval_t* fetch(rs_sysi_t* cd, th_cursor* c, int dir, int* p_state, su_err_t** errh) {
    sql_testhost_table* t = c->relh->t;
    drop_current(cd, c);
    if (!c->searched) {
        build_order(cd, c);
    }
    // Answered before the position moves, so a repeated call loses no row. With next_conts = 2,
    // two calls say "continue" and the third delivers.
    if (c->next_pending < t->next_conts) {
        c->next_pending++;
        *p_state = SQL_FETCH_CONT;
        return nullptr;
    }
    c->next_pending = 0;
    long n = static_cast<long>(c->order.size());
    for (;;) {
        c->pos += dir;
        if (c->pos < 0 || c->pos >= n) {
            // The position is held just outside the result, so turning round works. With 3 rows, a
            // step from 2 gives 3 and the end; a step back then gives 2, the last row again.
            c->pos = c->pos < 0 ? -1 : n;
            *p_state = SQL_FETCH_DONE;
            return nullptr;
        }
        // A deleted row is an empty slot in the table while its index is still in order, so the
        // loop steps over it.
        if (t->rows[c->order[c->pos]] != nullptr) {
            break;
        }
    }
    // fetch_fails_at = 0 fails the first row, and a negative number never matches. Counting the
    // failure makes it happen once; as the position has already moved, a further fetch goes on
    // with the row after the failed one.
    if (c->delivered == t->fetch_fails_at) {
        c->delivered++;
        *p_state = SQL_FETCH_ERROR;
        if (errh != nullptr) {
            *errh = sql_testhost::make_error(13101, "Row fetch failed");
        }
        return nullptr;
    }
    c->delivered++;
    *p_state = SQL_FETCH_DONE;
    // A copy, so that an update or delete at this position doesn't change or free the row the
    // interpreter is still holding.
    c->current = rs_tval_copy(cd, t->ttype, t->rows[c->order[c->pos]]);
    return c->current;
}

rs_tval_t* relcur_next(rs_sysi_t* cd, tb_relcur_t* cur, int* p_state, su_err_t** errh) {
    record(cd, 64, "");
    return fetch(cd, CUR(cur), 1, p_state, errh);
}

rs_tval_t* relcur_prev(rs_sysi_t* cd, tb_relcur_t* cur, int* p_state, su_err_t** errh) {
    record(cd, 65, "");
    return fetch(cd, CUR(cur), -1, p_state, errh);
}

// Counts the matching rows straight from the table, so it needs no search, leaves the position
// alone and includes rows inserted after the result was built. While count_conts asks for it,
// *p_done is 0 and the returned 0 is no count.
long relcur_count(rs_sysi_t* cd, tb_relcur_t* cur, int* p_done) {
    th_cursor* c = CUR(cur);
    record(cd, 66, "");
    if (c->count_pending < c->relh->t->count_conts) {
        c->count_pending++;
        *p_done = 0;
        return 0;
    }
    c->count_pending = 0;
    long n = 0;
    for (rs_tval_t* row : c->relh->t->rows) {
        if (row != nullptr && row_matches(cd, c, row)) {
            n++;
        }
    }
    *p_done = 1;
    return n;
}

// The table's own row at the cursor, not the copy from the last fetch. Null before the first row,
// after the last, and when the row has been deleted; update and delete turn that null into an
// error.
rs_tval_t* current_row(th_cursor* c) {
    if (c->pos < 0 || c->pos >= static_cast<long>(c->order.size())) {
        return nullptr;
    }
    return c->relh->t->rows[c->order[c->pos]];
}

// The value lies inside the table's row, so it shows updates made since the fetch, and the caller
// must not free it.
rs_aval_t* relcur_aval(rs_sysi_t* cd, tb_relcur_t* cur, int col) {
    rs_tval_t* row = current_row(CUR(cur));
    return row != nullptr ? rs_tval_sql_aval(cd, CUR(cur)->relh->t->ttype, row, col) : nullptr;
}

// Puts the cursor before the first row, so the next forward fetch delivers it. The result is built
// first if there is none, and kept as it is otherwise.
int relcur_begin(rs_sysi_t* cd, tb_relcur_t* cur) {
    record(cd, 68, "");
    if (!CUR(cur)->searched) {
        build_order(cd, CUR(cur));
    }
    CUR(cur)->pos = -1;
    return 1;
}

// Puts the cursor after the last row for reading backwards. The result must exist before its size
// can be used as the position.
int relcur_end(rs_sysi_t* cd, tb_relcur_t* cur) {
    record(cd, 69, "");
    if (!CUR(cur)->searched) {
        build_order(cd, CUR(cur));
    }
    CUR(cur)->pos = static_cast<long>(CUR(cur)->order.size());
    return 1;
}

// Changes the current row in place. The scripted answers are tried in a fixed order: "continue",
// then failure, then check violation; the row is touched only if none applies. The increment flags
// and the extra conditions are logged but not applied.
int relcur_update(rs_sysi_t* cd, tb_relcur_t* cur, rs_tval_t* newrow, int* setflags, int* incrflags,
                  int nconstr, int* ccols, int* crelops, rs_atype_t**, rs_aval_t**, su_err_t** errh) {
    th_cursor* c = CUR(cur);
    sql_testhost_table* t = c->relh->t;
    int n = rs_ttype_sql_nattrs(cd, t->ttype);
    record(cd, 70,
           INTS(n, setflags) + " " + INTS(n, incrflags) + " " + INTS(nconstr, ccols) + " " +
               INTS(nconstr, crelops));
    if (c->update_pending < t->update_conts) {
        c->update_pending++;
        return SQL_CHANGE_CONT;
    }
    c->update_pending = 0;
    rs_tval_t* row = current_row(c);
    // A cursor that stands on no live row gets the same error as a scripted failure.
    if (t->update_fails || row == nullptr) {
        if (errh != nullptr) {
            *errh = sql_testhost::make_error(13102, "Update failed");
        }
        return SQL_CHANGE_ERROR;
    }
    if (t->update_checkfails) {
        if (errh != nullptr) {
            *errh = sql_testhost::make_error(13103, "Check constraint violation");
        }
        return SQL_CHANGE_CHECKFAIL;
    }
    for (int i = 0; i < n; i++) {
        // Without flags every column is taken from newrow; flags of [0,1] change column 1 alone.
        // The result isn't sorted or filtered again, so the cursor goes on in the order it had.
        if (setflags == nullptr || setflags[i] != 0) {
            rs_tval_sql_setaval(cd, t->ttype, row, i, rs_tval_sql_aval(cd, t->ttype, newrow, i));
        }
    }
    return SQL_CHANGE_DONE;
}

// Deletes the current row unless a scripted answer comes first. The copy from the last fetch stays
// valid, and the position stays where it is.
int relcur_delete(rs_sysi_t* cd, tb_relcur_t* cur, su_err_t** errh) {
    th_cursor* c = CUR(cur);
    sql_testhost_table* t = c->relh->t;
    record(cd, 71, t->name);
    if (c->delete_pending < t->delete_conts) {
        c->delete_pending++;
        return SQL_CHANGE_CONT;
    }
    c->delete_pending = 0;
    rs_tval_t* row = current_row(c);
    if (t->delete_fails || row == nullptr) {
        if (errh != nullptr) {
            *errh = sql_testhost::make_error(13104, "Delete failed");
        }
        return SQL_CHANGE_ERROR;
    }
    rs_tval_free(cd, t->ttype, row);
    // The slot is emptied, not removed. Erasing it would shift the later rows and make the indexes
    // in cursors' results and in keyindex point to wrong rows.
    t->rows[c->order[c->pos]] = nullptr;
    return SQL_CHANGE_DONE;
}

const char* relcur_plantext(rs_sysi_t*, tb_relcur_t* cur) {
    return CUR(cur)->relh->t->plantext.c_str();
}

// Appends a copy of the row, so the caller keeps its own. Existing indexes stay valid; a cursor
// whose result is already built finds the new row only after another search.
int relh_insert(rs_sysi_t* cd, tb_trans_t*, tb_relh_t* relh, rs_ttype_t* tt, rs_tval_t* tv, int* given,
                su_err_t** errh) {
    th_relh* h = RELH(relh);
    sql_testhost_table* t = h->t;
    int n = rs_ttype_sql_nattrs(cd, tt);
    record(cd, 73, t->name + " " + INTS(n, given));
    // Counted in the relation handle because an insert has no cursor.
    if (h->insert_pending < t->insert_conts) {
        h->insert_pending++;
        return SQL_CHANGE_CONT;
    }
    h->insert_pending = 0;
    if (t->insert_fails) {
        if (errh != nullptr) {
            *errh = sql_testhost::make_error(13105, "Insert failed");
        }
        return SQL_CHANGE_ERROR;
    }
    t->rows.push_back(rs_tval_copy(cd, tt, tv));
    return SQL_CHANGE_DONE;
}

// ------------------------------------------------------------------- views

rs_viewh_t* view_find(rs_sysi_t* cd, const char* name, const char* schema, su_err_t** errh) {
    record(cd, 74, S(name) + " " + S(schema));
    if (answer(cd, 74, errh) == 0) {
        return nullptr;
    }
    for (th_view* v : TH(cd)->im->views) {
        // A null schema accepts a view of any schema. An empty one is compared like any other name
        // here and finds only views stored with an empty schema.
        if (v->name == name && (schema == nullptr || v->schema == schema)) {
            // The handle is a copy, so it stays usable when the view is dropped before view_free
            // is called.
            return reinterpret_cast<rs_viewh_t*>(new th_view(*v));
        }
    }
    if (errh != nullptr) {
        *errh = sql_testhost::make_error(13028, "View " + S(name) + " does not exist");
    }
    return nullptr;
}

void view_free(rs_sysi_t* cd, rs_viewh_t* vh) {
    record(cd, 75, reinterpret_cast<th_view*>(vh)->name);
    delete reinterpret_cast<th_view*>(vh);
}

// The text lives inside the handle and is gone after view_free.
const char* view_text(rs_sysi_t*, rs_viewh_t* vh) {
    return reinterpret_cast<th_view*>(vh)->text.c_str();
}

// Points into the host's own string, so it holds only until the test changes username.
const char* th_username(rs_sysi_t* cd, tb_trans_t*) {
    return TH(cd)->username.c_str();
}

// ------------------------------------------------------------ transactions

int trans_commit(rs_sysi_t* cd, tb_trans_t*, int* p_done, su_err_t** errh) {
    record(cd, 78, "");
    // An unfinished commit reports success (1) with *p_done 0, and the caller has to call again. A
    // scripted failure is reported only with the final answer, when *p_done is 1.
    if (not_finished(cd, 78)) {
        *p_done = 0;
        return 1;
    }
    *p_done = 1;
    return answer(cd, 78, errh);
}

int trans_savepoint(rs_sysi_t* cd, tb_trans_t*, const char* name, su_err_t** errh) {
    record(cd, 79, S(name));
    return answer(cd, 79, errh);
}

// Follows the same protocol as trans_commit. No table contents are restored; a test sees the
// rollback only in the call log.
int trans_rollback(rs_sysi_t* cd, tb_trans_t*, const char* savepoint, int* p_done, su_err_t** errh) {
    record(cd, 80, S(savepoint));
    if (not_finished(cd, 80)) {
        *p_done = 0;
        return 1;
    }
    *p_done = 1;
    return answer(cd, 80, errh);
}

// ---------------------------------------------------------------- DDL stubs

int grant(rs_sysi_t* cd, tb_trans_t*, const char* name, const char* schema, char** grantees, int privs,
          int nupd, char** updcols, int nref, char** refcols, int grantopt, int revoke, su_err_t** errh) {
    // For table T without a schema, grantees A and B, privileges 3 and no column lists the log
    // reads "T NULL [A,B] 3 [] [] 0 0". The last number tells a revoke from a grant.
    record(cd, 81,
           S(name) + " " + S(schema) + " " + LIST(grantees) + " " + std::to_string(privs) + " " +
               NLIST(nupd, updcols) + " " + NLIST(nref, refcols) + " " + std::to_string(grantopt) + " " +
               std::to_string(revoke));
    return answer(cd, 81, errh);
}

std::string KEY(const sql_keydef_t* k) {
    return k != nullptr ? INTS(k->ncols, k->cols) : std::string("NULL");
}

// Writes the whole definition into the log and then, unless the slot is scripted to fail, adds an
// empty table to the host. Keys, foreign keys and defaults live on only in the logged text; the
// primary key does not set the new table's keycol.
int table_create(rs_sysi_t* cd, tb_trans_t*, const char* name, const char* schema, rs_ttype_t* tt,
                 sql_keydef_t* pk, int nunique, sql_keydef_t* uniq, int nfk, sql_forkeydef_t* fks,
                 int* defflags, rs_tval_t* defrow, const char* check, su_err_t** errh) {
    int n = rs_ttype_sql_nattrs(cd, tt);
    std::string cols = "(";
    for (int i = 0; i < n; i++) {
        rs_atype_t* at = rs_ttype_sql_atype(cd, tt, i);
        // This text belongs to the type model's memory, so it is released with SsMemFree and not
        // through mem_free.
        char* pars = rs_atype_paramtext(cd, at);
        cols += (i > 0 ? ", " : "") + std::string(rs_ttype_sql_aname(cd, tt, i)) + " " +
                rs_atype_name(cd, at) +
                (pars != nullptr && *pars != '\0' ? "(" + std::string(pars) + ")" : "") +
                (rs_atype_nullallowed(cd, at) ? "" : " NOT NULL");
        SsMemFree(pars);
    }
    cols += ")";
    std::string text = S(name) + " " + S(schema) + " " + cols + " pk=" + KEY(pk) + " unique=";
    for (int i = 0; i < nunique; i++) {
        text += KEY(&uniq[i]);
    }
    text += " fk=";
    for (int i = 0; i < nfk; i++) {
        // A foreign key from column 1 to column ID of S.P reads "[1]->S.P[ID]".
        text += INTS(fks[i].ncols, fks[i].cols) + "->" + S(fks[i].refschema) + "." + S(fks[i].reftable) +
                NLIST(fks[i].ncols, fks[i].refcols);
    }
    text += " defaults=" + (defflags != nullptr ? INTS(n, defflags) : std::string("NULL"));
    text += " defrow=" + std::string(defrow != nullptr ? "yes" : "NULL");
    text += " check=" + S(check);
    record(cd, 82, text);
    if (answer(cd, 82, errh) == 0) {
        return 0;
    }
    sql_testhost* th = TH(cd);
    std::string sch = schema != nullptr ? schema : "";
    // If a table of that name is already there, it is left as it is and the call still succeeds. A
    // null schema matches a table of the name in any schema.
    if (th->table(name, sch) == nullptr) {
        sql_testhost_table* t = new sql_testhost_table;
        t->name = name;
        t->schema = sch;
        // The new table has its own row type, which drop_table frees later; the caller's stays
        // with the caller.
        t->ttype = rs_ttype_copy(cd, tt);
        if (check != nullptr) {
            t->has_check = true;
            t->check = check;
        }
        th->im->tables.push_back(t);
    }
    return 1;
}

// Frees a table with its rows, skipping the emptied slots. The rows go first because freeing them
// needs the row type. The table is not taken out of the host's list, which lets the destructor
// call this while it walks that list.
void drop_table(rs_sysi_t* cd, sql_testhost_table* t) {
    for (rs_tval_t* row : t->rows) {
        if (row != nullptr) {
            rs_tval_free(cd, t->ttype, row);
        }
    }
    rs_ttype_free(cd, t->ttype);
    delete t;
}

// Succeeds for an unknown table too. Relation handles and cursors on the table must be gone by
// then, as they keep plain pointers to it.
int table_drop(rs_sysi_t* cd, tb_trans_t*, const char* name, const char* schema, su_err_t** errh) {
    record(cd, 83, S(name) + " " + S(schema));
    if (answer(cd, 83, errh) == 0) {
        return 0;
    }
    sql_testhost* th = TH(cd);
    sql_testhost_table* t = th->table(name, schema != nullptr ? schema : "");
    if (t != nullptr) {
        auto& v = th->im->tables;
        v.erase(std::find(v.begin(), v.end(), t));
        drop_table(cd, t);
    }
    return 1;
}

// Indexes and schemas exist only in the call log: creating or dropping one changes nothing in the
// host, and names are not checked.
int index_create(rs_sysi_t* cd, tb_trans_t*, const char* name, const char* schema, const char* tabname,
                 const char* tabschema, int unique, int n, char** cols, int* desc, su_err_t** errh) {
    record(cd, 84,
           S(name) + " " + S(schema) + " " + S(tabname) + " " + S(tabschema) + " " + std::to_string(unique) +
               " " + NLIST(n, cols) + " " + INTS(n, desc));
    return answer(cd, 84, errh);
}

int index_drop(rs_sysi_t* cd, tb_trans_t*, const char* name, const char* schema, su_err_t** errh) {
    record(cd, 85, S(name) + " " + S(schema));
    return answer(cd, 85, errh);
}

int schema_create(rs_sysi_t* cd, tb_trans_t*, const char* name, su_err_t** errh) {
    record(cd, 86, S(name));
    return answer(cd, 86, errh);
}

int schema_drop(rs_sysi_t* cd, tb_trans_t*, const char* name, su_err_t** errh) {
    record(cd, 87, S(name));
    return answer(cd, 87, errh);
}

// Logs the definition and stores name, text and schema as a view that view_find can return. The
// column list, the base tables and the updatable flag are only logged.
int view_create(rs_sysi_t* cd, tb_trans_t*, const char* name, const char* schema, const char* deftext,
                rs_ttype_t* tt, char** tabnames, char** tabschemas, char** tabsuffixes, int updatable,
                su_err_t** errh) {
    int n = 0;
    // Only tabnames is walked to its null end. Schemas and suffixes are printed by this count,
    // because a null among them means "not given" and would otherwise cut the list short.
    while (tabnames != nullptr && tabnames[n] != nullptr) {
        n++;
    }
    std::string cols = "(";
    for (int i = 0; i < rs_ttype_sql_nattrs(cd, tt); i++) {
        cols += i > 0 ? "," : "";
        cols += std::string(rs_ttype_sql_aname(cd, tt, i));
    }
    cols += ")";
    record(cd, 88,
           S(name) + " " + S(schema) + " " + cols + " " + LIST(tabnames) + " " + NLIST(n, tabschemas) + " " +
               NLIST(n, tabsuffixes) + " " + std::to_string(updatable) + " " + S(deftext));
    if (answer(cd, 88, errh) == 0) {
        return 0;
    }
    TH(cd)->add_view(name, deftext, schema != nullptr ? schema : "");
    return 1;
}

// Removes the first view that fits, where a null schema fits any. Dropping an unknown view
// succeeds as well.
int view_drop(rs_sysi_t* cd, tb_trans_t*, const char* name, const char* schema, su_err_t** errh) {
    record(cd, 89, S(name) + " " + S(schema));
    if (answer(cd, 89, errh) == 0) {
        return 0;
    }
    auto& v = TH(cd)->im->views;
    for (auto it = v.begin(); it != v.end(); ++it) {
        if ((*it)->name == name && (schema == nullptr || (*it)->schema == schema)) {
            // The object is deleted while the iterator still points to its entry. The erase then
            // invalidates the iterator, so the loop has to stop there.
            delete *it;
            v.erase(it);
            break;
        }
    }
    return 1;
}

// Creating and altering a user share this slot; the last number of the logged text tells them
// apart.
int user_create(rs_sysi_t* cd, tb_trans_t*, const char* name, const char* password, int alter,
                su_err_t** errh) {
    record(cd, 90, S(name) + " " + S(password) + " " + std::to_string(alter));
    return answer(cd, 90, errh);
}

int user_drop(rs_sysi_t* cd, tb_trans_t*, const char* name, su_err_t** errh) {
    record(cd, 91, S(name));
    return answer(cd, 91, errh);
}

int role_create(rs_sysi_t* cd, tb_trans_t*, const char* name, su_err_t** errh) {
    record(cd, 92, S(name));
    return answer(cd, 92, errh);
}

int role_drop(rs_sysi_t* cd, tb_trans_t*, const char* name, su_err_t** errh) {
    record(cd, 93, S(name));
    return answer(cd, 93, errh);
}

// Serves both directions: the last logged number is the revoke flag, the one before it the admin
// option.
int role_grant(rs_sysi_t* cd, tb_trans_t*, char** roles, char** users, int adminopt, int revoke,
               su_err_t** errh) {
    record(cd, 94,
           LIST(roles) + " " + LIST(users) + " " + std::to_string(adminopt) + " " + std::to_string(revoke));
    return answer(cd, 94, errh);
}

// ----------------------------------------------------------------- sorting

th_sort* SORT(xs_sort_t* s) {
    return reinterpret_cast<th_sort*>(s);
}

// Returns null when external_sort is off, but the request is in the log all the same. Otherwise
// rows are added with sort_put, sort_finish must answer SQL_SORT_READY, and only then is reading
// in sorted order possible.
xs_sort_t* sort_create(rs_sysi_t* cd, rs_ttype_t* tt, long estrows, int exact, int n, const int* cols,
                       const int* desc) {
    record(cd, 95,
           std::to_string(estrows) + " " + std::to_string(exact) + " " + INTS(n, cols) + " " + INTS(n, desc));
    if (!TH(cd)->external_sort) {
        return nullptr;
    }
    th_sort* s = new th_sort;
    s->ttype = rs_ttype_copy(cd, tt);
    for (int i = 0; i < n; i++) {
        s->cols.push_back(cols[i]);
        // The caller flags descending columns while rs_tval_cmp wants ascending ones, so [0,1]
        // becomes [1,0]. Without flags all columns ascend.
        s->asc.push_back(desc != nullptr && desc[i] != 0 ? 0 : 1);
    }
    TH(cd)->im->sorts.push_back(s);
    return reinterpret_cast<xs_sort_t*>(s);
}

int sort_put(rs_sysi_t* cd, xs_sort_t* sort, rs_tval_t* tv, su_err_t** errh) {
    record(cd, 96, "");
    if (answer(cd, 96, errh) == 0) {
        return 0;
    }
    // The sorter keeps a copy, so the caller may reuse or free its row.
    SORT(sort)->rows.push_back(rs_tval_copy(cd, SORT(sort)->ttype, tv));
    return 1;
}

// Sorts the collected rows and puts the position before the first. The "continue" answers come
// before the scripted failure, so a test can have both in one sort.
int sort_finish(rs_sysi_t* cd, xs_sort_t* sort, su_err_t** errh) {
    record(cd, 97, "");
    if (not_finished(cd, 97)) {
        return SQL_SORT_CONT;
    }
    if (answer(cd, 97, errh) == 0) {
        return SQL_SORT_FAILED;
    }
    th_sort* s = SORT(sort);
    // Stable, so rows with equal keys come out in the order they were put in.
    std::stable_sort(s->rows.begin(), s->rows.end(), [&](rs_tval_t* a, rs_tval_t* b) {
        return rs_tval_cmp(cd, s->ttype, s->ttype, a, b, static_cast<int>(s->cols.size()), s->cols.data(),
                           s->asc.data()) < 0;
    });
    s->ready = true;
    s->pos = -1;
    return SQL_SORT_READY;
}

// Moves one row in the given direction, holding the position just outside the rows at either end
// as fetch does. The row returned is the sorter's own and is valid until sort_free. The flag is
// set to 1 at the end of the rows too, where the result is null.
rs_tval_t* sort_step(xs_sort_t* sort, int dir, int* p_flag) {
    th_sort* s = SORT(sort);
    *p_flag = 1;
    long n = static_cast<long>(s->rows.size());
    s->pos += dir;
    if (s->pos < 0 || s->pos >= n) {
        s->pos = s->pos < 0 ? -1 : n;
        return nullptr;
    }
    return s->rows[s->pos];
}

rs_tval_t* sort_next(rs_sysi_t* cd, xs_sort_t* sort, int* p_flag) {
    record(cd, 98, "");
    return sort_step(sort, 1, p_flag);
}

rs_tval_t* sort_prev(rs_sysi_t* cd, xs_sort_t* sort, int* p_flag) {
    record(cd, 99, "");
    return sort_step(sort, -1, p_flag);
}

int sort_begin(rs_sysi_t* cd, xs_sort_t* sort) {
    record(cd, 100, "");
    SORT(sort)->pos = -1;
    return 1;
}

// Places the position after the last row, so that sort_prev delivers the last one.
int sort_end(rs_sysi_t* cd, xs_sort_t* sort) {
    record(cd, 101, "");
    SORT(sort)->pos = static_cast<long>(SORT(sort)->rows.size());
    return 1;
}

// Frees the rows before the row type they need. The sorter is not taken out of the host's list;
// sort_free does that itself and the destructor doesn't need it.
void free_sort(rs_sysi_t* cd, th_sort* s) {
    for (rs_tval_t* row : s->rows) {
        rs_tval_free(cd, s->ttype, row);
    }
    rs_ttype_free(cd, s->ttype);
    delete s;
}

void sort_free(rs_sysi_t* cd, xs_sort_t* sort) {
    record(cd, 102, "");
    auto& v = TH(cd)->im->sorts;
    v.erase(std::find(v.begin(), v.end(), SORT(sort)));
    free_sort(cd, SORT(sort));
}

// ------------------------------------------------- settings, info, errors

int th_sortarraysize(rs_sysi_t* cd, tb_trans_t*, rs_ttype_t*) {
    return TH(cd)->sortarraysize;
}
// Like the other settings, this is read from the host's field at the time of the call, so a test
// can change it between statements.
int th_estorderkind(rs_sysi_t* cd, tb_trans_t*) {
    return TH(cd)->estorderkind;
}
int orstounionscount(rs_sysi_t* cd, tb_trans_t*) {
    return TH(cd)->orstounions;
}

// The handle's text is moved into host memory: the interpreter frees it
// through slot 105.
void error_info(rs_sysi_t* cd, su_err_t* errh, int* p_code, char** p_text) {
    char* t = nullptr;
    rs_error_info(cd, errh, p_code, &t);
    *p_text = host_strdup(cd, t);
    SsMemFree(t);
}

void error_free(rs_sysi_t* cd, su_err_t* errh) {
    rs_error_free(cd, errh);
}

int th_infolevel(rs_sysi_t* cd, tb_trans_t*) {
    return TH(cd)->infolevel;
}

// Keeps the line together with its level; nothing is filtered by infolevel here.
void printline(rs_sysi_t* cd, tb_trans_t*, int level, const char* text) {
    TH(cd)->printlines.push_back({level, S(text)});
}

void warning(rs_sysi_t* cd, tb_trans_t*, int code, const char* text) {
    TH(cd)->warnings.push_back({code, S(text)});
}

void internalerror(rs_sysi_t* cd, const char* file, int line) {
    sql_testhost* th = TH(cd);
    // Logged before the throw, so the test can look at the entry in either case. Without
    // throw_internalerror this function returns to its caller.
    th->internalerrors.push_back({S(file), line});
    if (th->throw_internalerror) {
        throw sql_testhost_internalerror{S(file), line};
    }
}

int set(rs_sysi_t* cd, tb_trans_t*, const char* text, su_err_t** errh) {
    record(cd, 116, S(text));
    return answer(cd, 116, errh);
}

// Splits "A INTEGER, B DECIMAL(16,2) NOT NULL" at the commas outside
// parentheses.
std::vector<std::string> split_columns(const std::string& s) {
    // The example splits into "A INTEGER" and " B DECIMAL(16,2) NOT NULL": the comma in "(16,2)"
    // is met at depth 1 and kept. The blank in front is left for trim, and an empty text gives one
    // empty part.
    std::vector<std::string> out;
    std::string cur;
    int depth = 0;
    for (char ch : s) {
        if (ch == ',' && depth == 0) {
            out.push_back(cur);
            cur.clear();
            continue;
        }
        depth += ch == '(' ? 1 : (ch == ')' ? -1 : 0);
        cur += ch;
    }
    out.push_back(cur);
    return out;
}

// A text of blanks alone must be caught by the npos test, as substr with that start position would
// throw.
std::string trim(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t\n");
    std::size_t e = s.find_last_not_of(" \t\n");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

}  // namespace

// ------------------------------------------------------------ the host

sql_testhost::sql_testhost() : im(new impl) {
    // The scalar functions' case maps are process-wide; building them again
    // for the same collation keeps them.
    rs_avfun_globalinit(0);
    cd = rs_sysi_init();
    // Has to precede the creation of the interpreter's system below: the slots, the memory
    // functions among them, reach the host through this pointer.
    rs_sysi_setcbuserdata(cd, this);
    // Slots 4 to 7, 11, 12, 53 and 108 stay empty: the interpreter never
    // calls them.  The value slots come from the table level's one list.
    dmf = sql_dmf_t{};
    tb_srv_setvalueslots(&dmf);
    // Set after the common list so that this version, which returns host memory, is the one that
    // stays.
    dmf.aval_totext = aval_totext;
    dmf.relh_create = relh_create;
    dmf.relh_free = relh_free;
    dmf.relh_createjoin = relh_createjoin;
    dmf.relh_ttype = relh_ttype;
    dmf.relh_mode = relh_mode;
    dmf.relh_checktext = relh_checktext;
    dmf.relcur_create = relcur_create;
    dmf.relcur_free = relcur_free;
    dmf.relcur_constr = relcur_constr;
    dmf.relcur_vectorconstr = relcur_vectorconstr;
    dmf.relcur_orderby = relcur_orderby;
    dmf.relcur_project = relcur_project;
    dmf.relcur_setoptn = relcur_setoptn;
    dmf.relcur_estlines = relcur_estlines;
    dmf.relcur_estcost = relcur_estcost;
    dmf.relcur_open = relcur_open;
    dmf.relcur_orderbyok = relcur_orderbyok;
    dmf.relcur_search = relcur_search;
    dmf.relcur_next = relcur_next;
    dmf.relcur_prev = relcur_prev;
    dmf.relcur_count = relcur_count;
    dmf.relcur_aval = relcur_aval;
    dmf.relcur_begin = relcur_begin;
    dmf.relcur_end = relcur_end;
    dmf.relcur_update = relcur_update;
    dmf.relcur_delete = relcur_delete;
    dmf.relcur_plantext = relcur_plantext;
    dmf.relh_insert = relh_insert;
    dmf.view_find = view_find;
    dmf.view_free = view_free;
    dmf.view_text = view_text;
    dmf.username = th_username;
    dmf.trans_commit = trans_commit;
    dmf.trans_savepoint = trans_savepoint;
    dmf.trans_rollback = trans_rollback;
    dmf.grant = grant;
    dmf.table_create = table_create;
    dmf.table_drop = table_drop;
    dmf.index_create = index_create;
    dmf.index_drop = index_drop;
    dmf.schema_create = schema_create;
    dmf.schema_drop = schema_drop;
    dmf.view_create = view_create;
    dmf.view_drop = view_drop;
    dmf.user_create = user_create;
    dmf.user_drop = user_drop;
    dmf.role_create = role_create;
    dmf.role_drop = role_drop;
    dmf.role_grant = role_grant;
    dmf.sort_create = sort_create;
    dmf.sort_put = sort_put;
    dmf.sort_finish = sort_finish;
    dmf.sort_next = sort_next;
    dmf.sort_prev = sort_prev;
    dmf.sort_begin = sort_begin;
    dmf.sort_end = sort_end;
    dmf.sort_free = sort_free;
    dmf.mem_alloc = mem_alloc;
    dmf.mem_realloc = mem_realloc;
    dmf.mem_free = mem_free;
    dmf.sortarraysize = th_sortarraysize;
    dmf.estorderkind = th_estorderkind;
    dmf.orstounionscount = orstounionscount;
    dmf.error_info = error_info;
    dmf.error_free = error_free;
    dmf.infolevel = th_infolevel;
    dmf.printline = printline;
    dmf.warning = warning;
    dmf.internalerror = internalerror;
    dmf.set = set;
    // Comes last, when the slot table is complete and cd leads back to this host.
    sys = sql_sys_create(cd, &dmf);
}

sql_testhost::~sql_testhost() {
    // An exception leaving a destructor would end the program, so an internal error during the
    // cleanup must only be logged.
    throw_internalerror = false;
    // The system goes first, while the slots and the host state they use still work.
    sql_sys_free(cd, sys);
    // Cursors before relation handles before tables: freeing a cursor's current row reads the row
    // type through its handle and table. The lists are only read here, since none of the functions
    // called removes entries from them.
    for (th_cursor* c : im->cursors) {
        free_constrs(cd, c);
        delete c;
    }
    for (th_relh* h : im->relhs) {
        delete h;
    }
    for (th_sort* s : im->sorts) {
        free_sort(cd, s);
    }
    for (sql_testhost_table* t : im->tables) {
        drop_table(cd, t);
    }
    for (th_view* v : im->views) {
        delete v;
    }
    delete im;
    // Released last, because the value and row frees above all take cd.
    rs_sysi_done(cd);
}

// The context borrows cd and sys from the host, so it must not be used after the host is
// destroyed.
sql_ctx_t sql_testhost::ctx(tb_trans_t* trans, int infolevel_) {
    return sql_ctx_t{cd, sys, trans, infolevel_};
}

// Returns the same pointer on every call; it belongs to the host and is never freed by the caller.
tb_trans_t* sql_testhost::trans() {
    return reinterpret_cast<tb_trans_t*>(&im->trans);
}

// Counts every entry of the slot, repeated calls after "not finished" answers included. A commit
// with two such answers counts as 3.
int sql_testhost::count_calls(int slot) const {
    int n = 0;
    for (const sql_testhost_call& c : calls) {
        n += c.slot == slot ? 1 : 0;
    }
    return n;
}

// Searches from the newest entry back. An empty result can mean either no call or a call logged
// without text, as the fetch slots do; count_calls tells the two apart.
std::string sql_testhost::last_call(int slot) const {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
        if (it->slot == slot) {
            return it->text;
        }
    }
    return "";
}

// Makes the slot fail on every call until clear_failure; a second script for the slot replaces the
// first. It works for slots that ask answer(). Cursor calls and inserts are scripted through
// fields of the table instead, such as open_fails.
void sql_testhost::fail_slot(int slot, int code, const std::string& text) {
    im->failures[slot] = {code, text};
}

void sql_testhost::clear_failure(int slot) {
    im->failures.erase(slot);
}

// Builds a table from a column list in SQL style. "B DECIMAL(16,2) NOT NULL" gives the name B, the
// type DECIMAL, the parameters "16,2" and no nulls allowed. The table belongs to the host; the
// returned pointer is valid until the table is dropped or the host destroyed.
sql_testhost_table* sql_testhost::add_table(const std::string& name, const std::string& columns,
                                            const std::string& schema, bool pseudo) {
    sql_testhost_table* t = new sql_testhost_table;
    t->name = name;
    t->schema = schema;
    t->ttype = rs_ttype_create(cd);
    int i = 0;
    for (const std::string& part : split_columns(columns)) {
        std::string c = trim(part);
        std::size_t sp = c.find(' ');
        std::string cname = c.substr(0, sp);
        std::string rest = sp == std::string::npos ? "" : trim(c.substr(sp));
        bool nullallowed = true;
        // "NOT NULL" has 8 characters and must stand at the end in capitals with one blank. The
        // length test keeps the subtraction from wrapping round for short texts such as "DATE".
        if (rest.size() >= 8 && rest.compare(rest.size() - 8, 8, "NOT NULL") == 0) {
            nullallowed = false;
            rest = trim(rest.substr(0, rest.size() - 8));
        }
        std::string tname = rest;
        std::string pars;
        std::size_t lp = rest.find('(');
        if (lp != std::string::npos) {
            tname = trim(rest.substr(0, lp));
            pars = rest.substr(lp + 1, rest.find(')') - lp - 1);
        }
        su_err_t* err = nullptr;
        rs_atype_t* at =
            rs_atype_create(cd, tname.c_str(), pars.empty() ? nullptr : pars.c_str(), nullallowed, &err);
        // A column definition that the type model rejects stops the test here.
        ss_assert(at != nullptr);
        rs_ttype_sql_setatype(cd, t->ttype, i, at);
        rs_ttype_sql_setaname(cd, t->ttype, i, cname.c_str());
        rs_atype_free(cd, at);
        i++;
    }
    if (pseudo) {
        rs_ttype_addpseudoatts(cd, t->ttype);
    }
    im->tables.push_back(t);
    return t;
}

// Appends a row given as one literal per column, from the left. Columns beyond the literals, and
// those given as NULL, stay as rs_tval_create left them.
void sql_testhost::add_row(sql_testhost_table* t, const std::vector<std::string>& literals) {
    rs_tval_t* row = rs_tval_create(cd, t->ttype);
    for (std::size_t i = 0; i < literals.size(); i++) {
        int col = static_cast<int>(i);
        rs_atype_t* at = rs_ttype_sql_atype(cd, t->ttype, col);
        if (literals[i] == "NULL") {
            continue;
        }
        su_err_t* err = nullptr;
        // The literal first gets a type of its own, derived from its text; the assignment below
        // then converts the value to the column's type. A literal that doesn't fit the column
        // trips the assertion.
        rs_atype_t* lt = rs_atype_createconst(cd, literals[i].c_str(), &err);
        ss_assert(lt != nullptr);
        rs_aval_t* lv = rs_aval_createconst(cd, lt, literals[i].c_str(), &err);
        ss_assert(lv != nullptr);
        rs_aval_t* v = rs_aval_create(cd, at);
        int ok = rs_aval_assign(cd, at, v, lt, lv, &err);
        ss_assert(ok != 0);
        rs_tval_sql_setaval(cd, t->ttype, row, col, v);
        rs_aval_free(cd, at, v);
        // The value goes before its type, which is needed to free it.
        rs_aval_free(cd, lt, lv);
        rs_atype_free(cd, lt);
    }
    t->rows.push_back(row);
}

// Finds the first table added under the name, compared with case. An empty schema accepts any, so
// tests with equal names in two schemas have to give one.
sql_testhost_table* sql_testhost::table(const std::string& name, const std::string& schema) {
    for (sql_testhost_table* t : im->tables) {
        if (t->name == name && (schema.empty() || t->schema == schema)) {
            return t;
        }
    }
    return nullptr;
}

// One text per live row with the values joined by commas. Deleted rows are left out, so after a
// delete the positions here no longer match the indexes in t->rows.
std::vector<std::string> sql_testhost::row_texts(sql_testhost_table* t) {
    std::vector<std::string> out;
    int n = rs_ttype_sql_nattrs(cd, t->ttype);
    for (rs_tval_t* row : t->rows) {
        if (row == nullptr) {
            continue;
        }
        std::string r;
        for (int i = 0; i < n; i++) {
            rs_atype_t* at = rs_ttype_sql_atype(cd, t->ttype, i);
            char* s = rs_aval_sqltext(cd, at, rs_tval_sql_aval(cd, t->ttype, row, i));
            r += i > 0 ? "," : "";
            r += std::string(s);
            SsMemFree(s);
        }
        out.push_back(r);
    }
    return out;
}

void sql_testhost::add_view(const std::string& name, const std::string& text, const std::string& schema) {
    // The initializer follows the member order name, schema, text, which differs from the order of
    // the parameters. A view of the same name is not replaced, and view_find returns the older
    // one.
    im->views.push_back(new th_view{name, schema, text});
}

// An empty schema accepts a view of any schema, as in table() but unlike view_find.
bool sql_testhost::has_view(const std::string& name, const std::string& schema) const {
    for (th_view* v : im->views) {
        if (v->name == name && (schema.empty() || v->schema == schema)) {
            return true;
        }
    }
    return false;
}

int sql_testhost::errcode() {
    int code = 0;
    sql_sys_geterror(cd, sys, &code, nullptr, nullptr, nullptr);
    return code;
}

// Returned as a string of its own, so it stays valid when the system's error changes.
std::string sql_testhost::errtext() {
    int code = 0;
    const char* t = nullptr;
    sql_sys_geterror(cd, sys, &code, &t, nullptr, nullptr);
    return t;
}

// Reads the second code that sql_sys_geterror reports, next to the one errcode returns; rserrtext
// gives the text that belongs to it.
int sql_testhost::rserrcode() {
    int code = 0;
    int rscode = 0;
    sql_sys_geterror(cd, sys, &code, nullptr, &rscode, nullptr);
    return rscode;
}

std::string sql_testhost::rserrtext() {
    int code = 0;
    int rscode = 0;
    const char* t = nullptr;
    sql_sys_geterror(cd, sys, &code, nullptr, &rscode, &t);
    return t;
}

// Makes a new error handle for a stub to pass out through errh. Whoever receives it has to release
// it, which the interpreter can do through the error_free slot.
su_err_t* sql_testhost::make_error(int code, const std::string& text) {
    su_err_t* err = nullptr;
    su_err_inittext(&err, code, text.c_str());
    return err;
}
