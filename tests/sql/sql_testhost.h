// sql_testhost: a host for the SQL interpreter's tests.
//
// It fills every slot of the host-function table (sql_dmf_t):
// - types, values and rows (slots 0 to 44) forward to the value model of
//   types/;
// - tables and cursors (45 to 73) run on in-memory tables with their rows,
//   a CHECK text, an access-plan text, cursors that hand out a copy of
//   the current row (valid until the next fetch), estimates or none, a number of
//   ORDER BY columns the "access path" delivers, refusals, and scripted
//   "not finished" answers (so that the interpreter's call-again paths run);
// - views (74 to 76) are texts by name;
// - DDL, users, roles, grants, SET (77 to 94, 116) and transactions (78 to
//   80) are recording stubs that answer success unless told to fail; the
//   table and view DDL also change the in-memory store;
// - sorting (95 to 102) answers "no external sorter" unless switched on,
//   then sorts in memory with scripted "not finished" answers;
// - memory (103 to 105) is a counting allocator that can refuse an
//   allocation; error handles (110, 111) are the services' su_err_t;
// - settings, info and warnings (106 to 109, 112 to 114) are fields of the
//   host (slots 4 to 7, 11, 12, 53 and 108, which the interpreter never
//   calls, are left empty); slot 115 records the report and then throws
//   sql_testhost_internalerror (or returns, when told so).
//
// Every slot call is appended to `calls` with a short text of its
// arguments, so tests can check what the interpreter asked for.
// One host owns one connection context (cd) and one SQL system.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "sql/int01dmf.h"
#include "sql/int01mai.h"

// Thrown by slot 115 after it recorded the report (throw_internalerror).
struct sql_testhost_internalerror {
    std::string file;
    int line;
};

struct sql_testhost_call {
    int slot;
    std::string text;
};

// One in-memory table.  Rows are owned by the table.
struct sql_testhost_table {
    std::string name;
    std::string schema;  // "" when none
    rs_ttype_t* ttype = nullptr;
    std::vector<rs_tval_t*> rows;
    const char* checktext() const { return has_check ? check.c_str() : nullptr; }
    bool has_check = false;
    std::string check;
    std::string plantext = "FULL SCAN";
    int mode = 0;
    // Estimates: slot 59 answers estlines_kind with estlines; slot 60
    // answers has_estcost with c0 and c1.
    int estlines_kind = SQL_ESTLINES_NONE;
    ss_uint4_t estlines = 0;
    bool has_estcost = false;
    ss_uint4_t c0 = 0;
    ss_uint4_t c1 = 0;
    // ORDER BY columns that the access path delivers (slot 62, at most the
    // number asked for); a cursor delivers rows sorted by that many of its
    // ORDER BY columns, otherwise in insertion order.
    int norderby = 0;
    int orderkind = 0;
    // Scripted "not finished" answers: before each real answer the slot
    // answers "call again" this many times.
    int next_conts = 0;
    int count_conts = 0;
    int insert_conts = 0;
    int update_conts = 0;
    int delete_conts = 0;
    // Refusals.
    bool open_fails = false;
    bool insert_fails = false;
    bool update_fails = false;
    bool update_checkfails = false;
    bool delete_fails = false;
    int fetch_fails_at = -1;  // the n-th delivered row (0-based) fails instead
    // A key on one INTEGER column (-1 none): a cursor with an "=" constraint
    // on it finds its rows through an index instead of reading the table,
    // and estimates 1 line.  The index is rebuilt when rows were added; the
    // key column is not updated.
    int keycol = -1;
    std::multimap<long, std::size_t> keyindex;
    std::size_t keyrows = 0;
};

class sql_testhost {
public:
    sql_testhost();
    ~sql_testhost();
    sql_testhost(const sql_testhost&) = delete;
    sql_testhost& operator=(const sql_testhost&) = delete;

    rs_sysi_t* cd;
    sql_dmf_t dmf;    // tests may replace single slots
    sql_sys_t* sys;   // created with the host on dmf, freed with it

    // A call context on the host's system.
    sql_ctx_t ctx(tb_trans_t* trans = nullptr, int infolevel = 0);
    // A transaction handle of the host (never looked into).
    tb_trans_t* trans();

    // ---- memory (slots 103 to 105)
    long nalloc = 0;       // allocations and reallocations of NULL
    long nrealloc = 0;     // reallocations of a block
    long nfree = 0;
    long liveblocks = 0;
    std::size_t livebytes = 0;
    long fail_alloc_at = -1;  // the allocation call with this number (nalloc + nrealloc) answers NULL

    // ---- internal errors (slot 115)
    bool throw_internalerror = true;
    std::vector<std::pair<std::string, int>> internalerrors;

    // ---- info and warnings (slots 112 to 114)
    int infolevel = 0;
    std::vector<std::pair<int, std::string>> warnings;    // code, text
    std::vector<std::pair<int, std::string>> printlines;  // level, text

    // ---- settings (slots 106 to 109)
    int sortarraysize = 2000;
    int estorderkind = 0;
    int orstounions = 10;

    std::string username = "TESTUSER";

    // ---- recording
    std::vector<sql_testhost_call> calls;
    int count_calls(int slot) const;
    // The text of the last call of a slot, "" when none.
    std::string last_call(int slot) const;

    // The next calls of a stub slot (45, 47, 74, 78 to 94, 96, 116) fail
    // with a host error {code, text}, until clear_failure.
    void fail_slot(int slot, int code, const std::string& text);
    void clear_failure(int slot);
    // "Not finished" answers before each result of slot 78, 80 or 97.
    std::map<int, int> conts;

    // ---- tables and views
    // columns: "A INTEGER, B VARCHAR(10) NOT NULL, C DECIMAL(16,2)"; with
    // pseudo the columns ROWID and ROWVER follow (flagged pseudo, NULL in
    // the rows).
    sql_testhost_table* add_table(const std::string& name, const std::string& columns,
                                  const std::string& schema = "", bool pseudo = false);
    // One row from SQL literal texts, one per column ("NULL" for NULL).
    void add_row(sql_testhost_table* t, const std::vector<std::string>& literals);
    sql_testhost_table* table(const std::string& name, const std::string& schema = "");
    // The rows of a table as texts "1,'a',NULL", one per row.
    std::vector<std::string> row_texts(sql_testhost_table* t);
    void add_view(const std::string& name, const std::string& text, const std::string& schema = "");
    bool has_view(const std::string& name, const std::string& schema = "") const;

    // ---- sorting (slots 95 to 102)
    bool external_sort = false;

    // The system's last error, read through sql_sys_geterror.
    int errcode();
    std::string errtext();
    int rserrcode();
    std::string rserrtext();

    // A host error handle as the host's functions make them.
    static su_err_t* make_error(int code, const std::string& text);

    // Implementation state, reached by the slot functions.
    struct impl;
    impl* im;

    // ---- statements: a text watched for in freed blocks (slot 105);
    // watch_hits counts the blocks that still held it when freed.
    std::string watch_freed;
    int watch_hits = 0;
};
