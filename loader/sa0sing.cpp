// sa0sing: the record interface over the table level: connections (an
// internal-interface connection, its cd and a connection transaction),
// cursors with bound variables, row writes through the relation handle and
// relation cursors, searches and fetch, and the column iterator.
//
// The road of one row (sa_cur_insert) is prepared once at the open: every
// bound column's SQL position, physical position, type and length limit is
// resolved there, the "given" flags are fixed, and one row value and one
// autocommit transaction handle serve every insert.
#include "loader/sa0sing.h"

#include <sys/stat.h>

#include <climits>
#include <cstring>

#include "engine/dbe0db.h"
#include "engine/dbe0tref.h"
#include "engine/dbe6log.h"
#include "engine/dbe8cfg.h"
#include "engine/dbe8msg.h"
#include "loader/sa0uti.h"
#include "loader/sor1merg.h"
#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "services/su0chcvt.h"
#include "services/su0list.h"
#include "services/su0parr.h"
#include "services/su0rbtr.h"
#include "table/tab0blob.h"
#include "table/tab0relc.h"
#include "table/tab0relh.h"
#include "table/tab0tli.h"
#include "table/tab0tran.h"
#include "types/dt0date.h"
#include "types/dt1dfl.h"
#include "types/rs0atype.h"
#include "types/rs0aval.h"
#include "types/rs0avcv.h"
#include "types/rs0relh.h"
#include "types/rs0sysi.h"
#include "types/rs0ttype.h"
#include "types/rs0tval.h"
#include "types/uti0vad.h"
#include "types/uti0vtpb.h"

namespace {

// These marks sit in the chk field of a live connection or cursor. checkcon and checkcur assert on
// them at the start of the interface calls, and sa_disconnect and sa_cur_free put FREED_CHK there
// just before the memory goes.
constexpr int CON_CHK = 123;
constexpr int CUR_CHK = 321;
constexpr int FREED_CHK = -1;

// sa_connect sets the defaults, and the setters refuse anything under the minimums through
// setatleast: a sort buffer of 10240 bytes is taken, 10239 is refused and the old size stays.
constexpr long SORTBUF_DEFAULT = 61440;
constexpr long SORTBUF_MIN = 10240;
constexpr int SORTFILES_DEFAULT = 7;
constexpr int SORTFILES_MIN = 3;

// Blobs up to this size are read into a fetched row.
constexpr ss_uint4_t FETCH_BLOBLIMIT = 0x7ff0;

// Bind types.
enum {
    // The numbers are the keys of the switches in setfromvar, fetchinto, outclass and constrtype,
    // so a new type needs a case in the first two, which otherwise stop in ss_rc_error. Number 11
    // is not in use, and bind asserts that it never comes in.
    BT_INT = 0,
    BT_LONG = 1,
    BT_FLOAT = 2,
    BT_DOUBLE = 3,
    BT_DFL = 4,
    BT_STR = 5,
    BT_DATE = 6,
    BT_DATA = 7,
    BT_AVAL = 8,
    BT_CHARS = 9,
    BT_DYNDATA = 10,
    BT_DYNSTR = 12
};

// Relations of constraint items.
enum { REL_EQUAL = 0, REL_LE = 4, REL_GE = 5, REL_PREFIX = 6, REL_RANGESTART = 105 };

// Engine codes the interface maps to codes of its own.
constexpr int ERR_UNIQUE = 10005;
constexpr int ERR_LOSTUPDATE = 10006;
constexpr int ERR_PRIMUNIQUE = 10033;

// Table-name cache entry.
struct cacheentry_t {
    // Own copy of the name as the caller spelled it, and the key of the tree. The comparison is
    // strcmp, so two spellings that differ in case get two entries.
    char* name;
    rs_ttype_t* ttype;   // a shared link
    // Kept in the entry because cache_del receives nothing but the entry and still has to release
    // ttype.
    rs_sysi_t* cd;
};

}  // namespace

struct sa_con_t {
    int chk;
    tb_tlicon_t* tlicon;
    // Taken from tlicon, not owned: it is good only until sa_disconnect ends tlicon. Every cursor
    // of the connection works with this same pointer.
    rs_sysi_t* cd;
    // With 1, the state after sa_connect, each write runs in the cursor's actrans and is committed
    // at once. With 0 writes join trans and wait for sa_commit or sa_rollback, both of which set
    // this back to 1.
    int autocommit;
    su_err_t* errh;
    // Filled by errinfo when somebody first asks for the text, so it can be null while errh is
    // set. It is freed together with errh by clearerr.
    char* errstr;
    int errcode;
    su_rbt_t* cache;
    // Byte table for values on their way in, used by buildrow and addconstr. Null, as after
    // SA_CHSET_NOCONVERT, means that bytes pass as they are.
    ss_byte_t* c2s;
    // The table for the other way, used by fetchinto. Both tables are replaced together by
    // sa_con_setcharset, so they belong to the same kind and collation.
    ss_byte_t* s2c;
    // The sort limits are read when localsort creates its sort, so a change acts on the next
    // search and not on one already sorted.
    long sortbufsize;
    int sortmaxfiles;
    tb_trans_t* trans;
    // Read by writetrans before each autocommit write. The connection's own trans gets its option
    // directly in sa_con_setnointegrity.
    int nointegrity;
    ss_int4_t collation;
};

namespace {

// One bound column.
struct sa_colbind_t {
    int col;               // SQL position among the user columns
    int type;              // bind type
    int* nullflag;         // or none
    char* format;          // copy, or none
    void* var;
    std::size_t extra;     // type 7: the length pointer; type 9: the buffer size
    // Resolved at bind time from the table's row type.
    int phys;              // physical position in the table's rows
    rs_atype_t* atype;     // the column's type (the row type's)
    rs_aval_strconv_t strconv;  // the column type's text parser (types 5 and 12)
    bool pseudo;
    bool charcol;          // CHAR, VARCHAR or LONG VARCHAR: translated
    bool blankstrip;       // CHAR: trailing blanks do not count for the length
    ss_uint4_t maxlen;     // CHAR, VARCHAR, BINARY, VARBINARY: the column length; else 0
    // Fetch work: the text of a non-character value for types 5 and 12, and
    // the translated copy of a character value for types 5 and 7.
    char* outbuf;
    // Bytes allocated at outbuf; 0 until the first fetch that needs the buffer.
    std::size_t outcap;
    // Fetch work of the number and date types on a column of another
    // class: the value converted to the bind type's own type.
    rs_atype_t* convtype;
    // Created together with convtype by outvalue at the first need, so either both are set or
    // neither is.
    rs_aval_t* convval;
};

// One search condition. It owns atype and aval, while bind points into the cursor's binds. The
// value is fixed when the condition is added, so changing the bound variable later does not change
// the search.
struct sa_constr_t {
    int relop;
    sa_colbind_t* bind;
    rs_atype_t* atype;
    rs_aval_t* aval;
};

}  // namespace

// A cursor goes through fixed steps: create, bind columns, sa_cur_open, then add ORDER BY items
// and constraints, search and fetch. Inserts need only the open, while updates and deletes need a
// current row. Only sa_cur_open or sa_cur_free ends a search, and cur_enter guards the order of
// the calls.
struct sa_cur_t {
    int chk;
    // Not owned. Character tables, sort limits, autocommit and trans are read through it at the
    // time of each call, so the connection must outlive its cursors.
    sa_con_t* con;
    // The table-level search. It is null when no search runs, when its open was refused, and after
    // localsort has read all its rows.
    tb_relcur_t* relcur;
    rs_sysi_t* cd;
    su_pa_t* binds;             // sa_colbind_t, in binding order
    tb_relh_t* relh;
    // Obtained from relh, as ttype is obtained from this, so neither is freed on its own;
    // sa_cur_free releases only relh.
    rs_relh_t* rsrelh;
    rs_ttype_t* ttype;
    // Type of escval, which holds the '#' that likeprefix writes before special characters. Both
    // go to the table level with each constraint.
    rs_atype_t* esctype;
    rs_aval_t* escval;
    // Row type of the rows that relcur gives. Rows out of the local sort have ttype instead, so
    // fetch must hand the matching one to fetchinto.
    rs_ttype_t* searchttype;
    // Borrowed from relcur and set only when fetch reads directly from it. With a local sort it
    // stays null, so sa_cur_update and sa_cur_delete then answer SA_ERR_NOCURROW.
    rs_tval_t* currow;
    su_err_t* errh;
    // Set by the first sa_cur_open and not taken back, so the set of binds and their formats are
    // final from then on.
    bool opened;
    // True from sa_cur_search on, even when the search was refused or found nothing, until
    // endsearch.
    bool searching;
    // ORDER BY items and constraints stay until sa_cur_free. A second search after a new
    // sa_cur_open uses them again, along with those added since.
    su_pa_t* orderby;           // sa_ordkey_t
    su_pa_t* constrs;           // sa_constr_t
    // The number of ORDER BY items the table level says it serves itself. When it is less than the
    // number asked for, sa_cur_search sorts locally.
    int norderby;
    char* errstr;
    int errcode;
    sa_lsort_t* lsort;          // the local sort of the search, or none
    char* name;
    // Each cursor reads in a read-only transaction of its own, apart from both actrans and the
    // connection's trans. endsearch rolls it back.
    tb_trans_t* readtrans;
    // The write road, made once.
    rs_tval_t* row;             // reused by every insert and update
    rs_tval_t* sortrow;         // the last row read from the local sort
    int* given;                 // one flag per SQL column: bound and not pseudo
    // Number of SQL columns of the table, and so the length of given, which is indexed by SQL
    // position.
    int ncols;
    tb_trans_t* actrans;        // autocommit writes, created at the first
};

// A walk over the columns of one table. It holds its own link to the row type, so it does not
// depend on the cache entry staying in place.
struct sa_tupleiter_t {
    int ncols;
    int next;
    rs_sysi_t* cd;
    rs_ttype_t* ttype;
};

namespace {

// ---- errors ------------------------------------------------------------------------------

void clearerr(rs_sysi_t* cd, su_err_t** p_errh, char** p_errstr, int* p_errcode) {
    if (*p_errh != nullptr) {
        rs_error_free(cd, *p_errh);
        *p_errh = nullptr;
    }
    SsMemFree(*p_errstr);
    *p_errstr = nullptr;
    *p_errcode = 0;
}

// Returns 1 with code and text when there is an error, else 0 with both cleared; either out
// pointer may be null. The text still belongs to the connection or cursor: the caller must not
// free it, and it is gone once the error is cleared.
int errinfo(rs_sysi_t* cd, su_err_t* errh, char** p_errstr, int* p_errcode, int* p_code, const char** p_text) {
    if (errh == nullptr) {
        if (p_code != nullptr) {
            *p_code = 0;
        }
        if (p_text != nullptr) {
            *p_text = nullptr;
        }
        return 0;
    }
    // The text is asked for once per error and then reused, so repeated calls give the same
    // pointer.
    if (*p_errstr == nullptr) {
        rs_error_info(cd, errh, p_errcode, p_errstr);
    }
    if (p_code != nullptr) {
        *p_code = *p_errcode;
    }
    if (p_text != nullptr) {
        *p_text = *p_errstr;
    }
    return 1;
}

void checkcon(const sa_con_t* con) {
    ss_assert(con != nullptr && con->chk == CON_CHK);
}

void checkcur(const sa_cur_t* cur) {
    ss_assert(cur != nullptr && cur->chk == CUR_CHK);
}

void con_clearerr(sa_con_t* con) {
    clearerr(con->cd, &con->errh, &con->errstr, &con->errcode);
}

void cur_clearerr(sa_cur_t* cur) {
    clearerr(cur->cd, &cur->errh, &cur->errstr, &cur->errcode);
}

// The record-interface code as the cursor's error.
int cur_fail(sa_cur_t* cur, int code) {
    // The first error wins. When the table level has already left its own error, that one stays
    // for sa_cur_errorinfo, while the caller still gets code as the return value. The two can
    // therefore differ.
    if (cur->errh == nullptr) {
        rs_error_create(&cur->errh, code);
    }
    return code;
}

// What a cursor call needs of the cursor's state.
enum CurNeed : unsigned {
    NEED_CLOSED = 1U,    // not opened (binds and formats are fixed at the open)
    NEED_OPEN = 2U,      // opened
    NEED_NOSEARCH = 4U,  // no search running
    NEED_SEARCH = 8U,    // a search running
    NEED_ROW = 16U,      // a current row
};

// The start of every cursor call: the cursor checked, its last error
// cleared and its state tested against needs, the first unmet one failing
// the call with its code.
[[nodiscard]] int cur_enter(sa_cur_t* cur, unsigned needs) {
    checkcur(cur);
    // This also frees the text a caller may have got from sa_cur_errorinfo, so that text must be
    // copied before the next cursor call.
    cur_clearerr(cur);
    // The tests run from the outer state to the inner one. An update on a cursor that was never
    // opened thus reports SA_ERR_CURNOTOPEN, not the missing search or row that would be just as
    // true.
    if ((needs & NEED_CLOSED) != 0 && cur->opened) {
        return cur_fail(cur, SA_ERR_CUROPEN);
    }
    if ((needs & NEED_OPEN) != 0 && !cur->opened) {
        return cur_fail(cur, SA_ERR_CURNOTOPEN);
    }
    if ((needs & NEED_NOSEARCH) != 0 && cur->searching) {
        return cur_fail(cur, SA_ERR_SEARCHACTIVE);
    }
    if ((needs & NEED_SEARCH) != 0 && !cur->searching) {
        return cur_fail(cur, SA_ERR_NOSEARCH);
    }
    if ((needs & NEED_ROW) != 0 && cur->currow == nullptr) {
        return cur_fail(cur, SA_ERR_NOCURROW);
    }
    return SA_RC_SUCC;
}

// ---- the table-name cache ------------------------------------------------------------------

int cache_cmp(void* a, void* b) {
    return std::strcmp(static_cast<cacheentry_t*>(a)->name, static_cast<cacheentry_t*>(b)->name);
}

// Compares a bare name with an entry, so a lookup need not build an entry first. It must order
// names exactly as cache_cmp does, or searches would miss entries that are in the tree.
int cache_searchcmp(void* key, void* e) {
    return std::strcmp(static_cast<const char*>(key), static_cast<cacheentry_t*>(e)->name);
}

void cache_del(void* e) {
    cacheentry_t* ce = static_cast<cacheentry_t*>(e);
    SsMemFree(ce->name);
    rs_ttype_free(ce->cd, ce->ttype);
    SsMemFree(ce);
}

// ---- character sets --------------------------------------------------------------------------

void translate(const ss_byte_t* table, char* data, std::size_t n) {
    for (std::size_t i = 0; i < n; i++) {
        // The cast to an unsigned byte keeps the index in range where char is signed: byte 0xE4
        // would otherwise index at -28 instead of 228.
        data[i] = static_cast<char>(table[static_cast<ss_byte_t>(data[i])]);
    }
}

// The bind types whose variable holds text or raw bytes. This is only half of the test: callers
// also want a character column (charcol) and a table. BT_AVAL is left out, so such values pass
// untranslated.
bool translated_type(int type) {
    return type == BT_STR || type == BT_DATA || type == BT_CHARS || type == BT_DYNDATA || type == BT_DYNSTR;
}

void freetables(sa_con_t* con) {
    su_chcvt_freetable(con->c2s);
    su_chcvt_freetable(con->s2c);
    // Cleared because sa_con_setcharset may leave without making new tables, and null is what the
    // users of the tables test for.
    con->c2s = nullptr;
    con->s2c = nullptr;
}

// ---- transactions ------------------------------------------------------------------------------

// A statement step run until done: 1, or 0 with the error in *p_errh.
template <typename Step>
int rununtildone(rs_sysi_t* cd, tb_trans_t* trans, su_err_t** p_errh, Step step) {
    int done = 0;
    int ok = 0;
    // A step may return 1 with done still 0, which means call again. Any other result than 1 ends
    // the loop at once, whatever done says.
    do {
        ok = step(cd, trans, &done, p_errh);
    } while (ok == 1 && done == 0);
    return ok;
}

int stmtcommit(rs_sysi_t* cd, tb_trans_t* trans, su_err_t** p_errh) {
    return rununtildone(cd, trans, p_errh, tb_trans_stmtcommit);
}

// Passes no error pointer, so a rollback after a failed write cannot replace the error that
// explains the failure.
void stmtrollback(rs_sysi_t* cd, tb_trans_t* trans) {
    (void)rununtildone(cd, trans, nullptr, tb_trans_stmtrollback);
}

// ---- binds --------------------------------------------------------------------------------------

sa_colbind_t* bindofcol(sa_cur_t* cur, int col) {
    sa_colbind_t* b;
    // A column has at most one bind, because bind reuses the one it finds here.
    su_pa_do_get(cur->binds, i, b) {
        if (b->col == col) {
            return b;
        }
    }
    return nullptr;
}

// Gives -1 for a null name, which callers treat like an unknown one by testing for a negative
// position.
int colbyname(sa_cur_t* cur, const char* colname) {
    if (colname == nullptr) {
        return -1;
    }
    return rs_ttype_sql_anobyname(cur->cd, cur->ttype, colname);
}

// Shared by all the sa_cur_colbind calls. Binding a column again changes its type, variable and
// extra but keeps its null indicator, format and place in the order. Only the pointer is stored:
// inserts read the variable and fetches write it later, so it must live as long as the cursor is
// used.
int bind(sa_cur_t* cur, const char* colname, int type, void* var, std::size_t extra) {
    int entered = cur_enter(cur, NEED_CLOSED);
    if (entered != SA_RC_SUCC) {
        return entered;
    }
    int col = colbyname(cur, colname);
    if (col < 0) {
        return cur_fail(cur, SA_ERR_ILLCOLNAME);
    }
    ss_assert(type >= BT_INT && type <= BT_DYNSTR && type != 11);
    sa_colbind_t* b = bindofcol(cur, col);
    if (b == nullptr) {
        // The zeroed memory matters: a null nullflag and format mean none, a null convtype means
        // no work value yet, and a zero outcap makes outbuf allocate.
        b = static_cast<sa_colbind_t*>(SsMemCalloc(1, sizeof(sa_colbind_t)));
        b->col = col;
        rs_sysi_t* cd = cur->cd;
        // What depends only on the column is resolved here once. The type of the variable may
        // change with a new bind, so it is set below for old and new binds alike.
        b->phys = rs_ttype_sqltophys(cd, cur->ttype, col);
        b->atype = rs_ttype_atype(cd, cur->ttype, b->phys);
        b->strconv = rs_aval_strconv(b->atype);
        b->pseudo = rs_atype_pseudo(cd, b->atype);
        int sqltype = rs_atype_sqltype(cd, b->atype);
        b->charcol = sqltype == RSSQLDT_CHAR || sqltype == RSSQLDT_VARCHAR || sqltype == RSSQLDT_LONGVARCHAR;
        b->blankstrip = sqltype == RSSQLDT_CHAR;
        bool limited = sqltype == RSSQLDT_CHAR || sqltype == RSSQLDT_VARCHAR || sqltype == RSSQLDT_BINARY ||
                       sqltype == RSSQLDT_VARBINARY;
        ss_uint4_t len = rs_atype_length(cd, b->atype);
        // A VARCHAR(20) column gives 20. A LONG VARCHAR or INTEGER column, or one without a set
        // length, gives 0, which makes buildrow skip the length check.
        b->maxlen = limited && len != RS_LENGTH_NULL ? len : 0;
        (void)su_pa_insert(cur->binds, b);
    }
    b->type = type;
    b->var = var;
    b->extra = extra;
    return SA_RC_SUCC;
}

// The bound column of name for a null indicator, format or constraint: 106
// or 119 into *p_rc when there is none.
sa_colbind_t* boundcol(sa_cur_t* cur, const char* colname, int unbound, int* p_rc) {
    int col = colbyname(cur, colname);
    if (col < 0) {
        *p_rc = cur_fail(cur, SA_ERR_ILLCOLNAME);
        return nullptr;
    }
    sa_colbind_t* b = bindofcol(cur, col);
    if (b == nullptr) {
        *p_rc = cur_fail(cur, unbound);
    }
    // On success *p_rc is left alone, so callers set it to success beforehand.
    return b;
}

// convtype alone tells whether both work objects exist. The value goes first because freeing it
// still needs its type.
void freebind(rs_sysi_t* cd, sa_colbind_t* b) {
    if (b->convtype != nullptr) {
        rs_aval_free(cd, b->convtype, b->convval);
        rs_atype_free(cd, b->convtype);
    }
    SsMemFree(b->format);
    SsMemFree(b->outbuf);
    SsMemFree(b);
}

// Room for n bytes and a zero byte in the bind's fetch buffer.
char* outbuf(sa_colbind_t* b, std::size_t n) {
    if (b->outcap < n + 1) {
        // Doubling saves repeated growth over rows of rising length. With 100 bytes held, a
        // request for n = 150 gives 200, and one for n = 300 gives 301. Growing may move the
        // buffer, so a pointer handed out by an earlier fetch is then no longer good.
        std::size_t cap = b->outcap * 2 > n + 1 ? b->outcap * 2 : n + 1;
        b->outbuf = static_cast<char*>(SsMemRealloc(b->outbuf, cap));
        b->outcap = cap;
    }
    return b->outbuf;
}

// The bytes of a fixed buffer without its trailing blanks.
std::size_t charslen(const char* buf, std::size_t size) {
    // "ab" followed by two blanks in a buffer of 4 gives 2. All blanks, or size 0, gives 0 without
    // reading before the buffer.
    while (size > 0 && buf[size - 1] == ' ') {
        size--;
    }
    return size;
}

// ---- values in --------------------------------------------------------------------------------

enum { IN_OK = 0, IN_NULL = 1, IN_BAD = 2 };

// Sets aval of atype from the bound variable: IN_OK, IN_NULL for a null
// pointer of the pointer types (aval untouched), IN_BAD when the value does
// not convert.  fmt: the date format of type 5; strconv: atype's text
// parser (rs_aval_strconv).
int setfromvar(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, const sa_colbind_t* b, const char* fmt,
               rs_aval_strconv_t strconv) {
    const void* var = b->var;
    int ok = 0;
    switch (b->type) {
        case BT_INT:
            ok = rs_aval_setlong(cd, atype, aval, *static_cast<const int*>(var));
            break;
        case BT_LONG: {
            long v = *static_cast<const long*>(var);
            // long can be wider than the 4-byte integer it is cast to. A value such as 3000000000
            // is refused here, and the test stands before the call so that no cut value is ever
            // set.
            ok = v >= INT32_MIN && v <= INT32_MAX && rs_aval_setlong(cd, atype, aval, static_cast<ss_int4_t>(v));
            break;
        }
        case BT_FLOAT:
            ok = rs_aval_setfloat(cd, atype, aval, *static_cast<const float*>(var));
            break;
        case BT_DOUBLE:
            ok = rs_aval_setdouble(cd, atype, aval, *static_cast<const double*>(var));
            break;
        case BT_DFL:
            ok = rs_aval_setdfl(cd, atype, aval, *static_cast<const dt_dfl_t*>(var));
            break;
        case BT_STR: {
            const char* s = *static_cast<char* const*>(var);
            if (s == nullptr) {
                return IN_NULL;
            }
            // The parser comes from the caller and must fit atype. buildrow passes the column's
            // parser kept in the bind, while addconstr passes the one of the constraint's type,
            // which can differ from the column's.
            ok = strconv(cd, atype, aval, s, fmt);
            break;
        }
        case BT_DATE:
            ok = rs_aval_setdate(cd, atype, aval, static_cast<const dt_date_t*>(var));
            break;
        case BT_DATA: {
            const char* d = *static_cast<char* const*>(var);
            if (d == nullptr) {
                return IN_NULL;
            }
            // extra carries the address of the caller's length, not the length. It is read at
            // every insert, so the caller may change both data and length between rows.
            const unsigned int* lenp = reinterpret_cast<const unsigned int*>(b->extra);
            ok = rs_aval_setchar(cd, atype, aval, d, *lenp);
            break;
        }
        case BT_AVAL: {
            const va_t* va = *static_cast<va_t* const*>(var);
            if (va == nullptr) {
                return IN_NULL;
            }
            ok = rs_aval_setva(cd, atype, aval, va);
            break;
        }
        case BT_CHARS: {
            const char* buf = static_cast<const char*>(var);
            // Trailing blanks are padding of the fixed buffer and not part of the value: 10 bytes
            // holding "abc" and seven blanks are stored as 3 bytes.
            ok = rs_aval_setchar(cd, atype, aval, buf, charslen(buf, b->extra));
            break;
        }
        case BT_DYNDATA: {
            sa_dynva_t* dv = static_cast<sa_dynva_t*>(const_cast<void*>(var));
            ok = rs_aval_setchar(cd, atype, aval, sa_dynva_data(dv), static_cast<std::size_t>(sa_dynva_length(dv)));
            break;
        }
        case BT_DYNSTR: {
            const char* s = *static_cast<char* const*>(var);
            // Unlike type 5, a null pointer here breaks the caller's contract and is not taken as
            // a null value. For an insert or update, null is said with the null indicator, which
            // buildrow tests before it calls.
            ss_assert(s != nullptr);
            ok = strconv(cd, atype, aval, s, nullptr);
            break;
        }
        default:
            ss_rc_error(b->type);
    }
    return ok ? IN_OK : IN_BAD;
}

// Fills cur->row from the bound variables: 0, or 108 / 114.
int buildrow(sa_cur_t* cur) {
    rs_sysi_t* cd = cur->cd;
    const ss_byte_t* c2s = cur->con->c2s;
    sa_colbind_t* b;
    su_pa_do_get(cur->binds, i, b) {
        // A pseudo column takes no value, and sa_cur_open has cleared its flag in given to match.
        if (b->pseudo) {
            continue;
        }
        rs_aval_t* aval = rs_tval_aval(cd, cur->ttype, cur->row, b->phys);
        int in = IN_NULL;
        // A nonzero indicator means null whatever the variable holds; the variable is then not
        // even read.
        if (b->nullflag == nullptr || *b->nullflag == 0) {
            in = setfromvar(cd, b->atype, aval, b, b->format, b->strconv);
        }
        // Columns before this one have already been changed in cur->row. No write follows, and the
        // next buildrow sets each bound column anew.
        if (in == IN_BAD) {
            return SA_ERR_INVALIDDATA;
        }
        if (in == IN_NULL) {
            // Refused here, before curwrite begins a transaction, so there is nothing to undo.
            if (!rs_atype_nullallowed(cd, b->atype)) {
                return SA_ERR_NULLNOTALLOWED;
            }
            (void)rs_aval_setnull(cd, b->atype, aval);
            continue;
        }
        // Only a length limit or a translation needs another look at the bytes. An INTEGER column
        // has neither and is finished here.
        if (b->maxlen == 0 && !(b->charcol && c2s != nullptr && translated_type(b->type))) {
            continue;
        }
        va_index_t len = 0;
        char* data = rs_aval_chardata(cd, b->atype, aval, &len);
        if (b->charcol && c2s != nullptr && translated_type(b->type)) {
            // Done in place on the value just set, not on the caller's variable, which stays as it
            // was. One byte becomes one byte, so len still holds for the check below.
            translate(c2s, data, len);
        }
        if (b->maxlen > 0) {
            std::size_t n = len;
            // "abc" with four trailing blanks is 7 bytes. A CHAR(5) column counts 3 of them and
            // accepts the value, while a VARCHAR(5) column counts all 7 and refuses it.
            if (b->blankstrip) {
                n = charslen(data, n);
            }
            if (n > b->maxlen) {
                // Never cut a value silently: the row is refused whole.
                return SA_ERR_INVALIDDATA;
            }
        }
    }
    return SA_RC_SUCC;
}

// ---- values out ---------------------------------------------------------------------------------

rs_atype_t* constrtype(rs_sysi_t* cd, int type);

// The data type class the bind types 0 to 4 and 6 read.
int outclass(int type) {
    // The text and byte types give -1, which tells fetchinto not to look for a converted value.
    switch (type) {
        case BT_INT:
        case BT_LONG:
            return RS_DT_INTEGER;
        case BT_FLOAT:
            return RS_DT_FLOAT;
        case BT_DOUBLE:
            return RS_DT_DOUBLE;
        case BT_DFL:
            return RS_DT_DFLOAT;
        case BT_DATE:
            return RS_DT_DATE;
        default:
            return -1;
    }
}

// The value to read a number or date from: the column's own when its
// class is the bind type's, else the bind's work value converted from it
// (none when it does not convert).
rs_aval_t* outvalue(rs_sysi_t* cd, sa_colbind_t* b, rs_atype_t* at, rs_aval_t* av, rs_atype_t** p_at) {
    *p_at = at;
    if (rs_atype_datatype(cd, at) == outclass(b->type)) {
        return av;
    }
    // Made at the first row that needs it and kept for the following rows. Its content is
    // overwritten by each conversion, so the result holds only until this bind is fetched again.
    if (b->convtype == nullptr) {
        b->convtype = constrtype(cd, b->type);
        b->convval = rs_aval_create(cd, b->convtype);
    }
    *p_at = b->convtype;
    return rs_aval_assign(cd, b->convtype, b->convval, at, av, nullptr) ? b->convval : nullptr;
}

void fetchinto(sa_cur_t* cur, rs_ttype_t* ttype, rs_tval_t* row, sa_colbind_t* b) {
    rs_sysi_t* cd = cur->cd;
    const ss_byte_t* s2c = cur->con->s2c;
    // Looked up in the row type passed in rather than taken from b->phys: rows straight from the
    // search have searchttype, while b->phys was resolved for the table's own rows.
    int phys = rs_ttype_sqltophys(cd, ttype, b->col);
    rs_atype_t* at = rs_ttype_atype(cd, ttype, phys);
    rs_aval_t* av = rs_tval_aval(cd, ttype, row, phys);
    bool null = rs_aval_isnull(cd, at, av);
    // Written for every row, 0 as well as 1, so a null in one row does not linger into the next.
    if (b->nullflag != nullptr) {
        *b->nullflag = null ? 1 : 0;
    }
    bool xlate = b->charcol && s2c != nullptr && translated_type(b->type);
    bool ischar = rs_atype_datatype(cd, at) == RS_DT_CHAR;
    void* var = b->var;
    // The value's bytes, translated into the bind's buffer when needed; a
    // value of another class gives its stored bytes.
    auto bytes = [&](va_index_t* p_len) -> char* {
        if (!ischar) {
            va_t* va = rs_aval_va(cd, at, av);
            *p_len = va_netlen(va);
            return reinterpret_cast<char*>(va_getdataptr(va));
        }
        char* data = rs_aval_chardata(cd, at, av, p_len);
        if (!xlate) {
            return data;
        }
        // The translation works on a copy because the original bytes belong to the fetched row,
        // which must keep them in the stored character set.
        char* out = outbuf(b, *p_len);
        std::memcpy(out, data, *p_len);
        out[*p_len] = 0;
        translate(s2c, out, *p_len);
        return out;
    };
    // The value as text: character data as it is, other values printed.
    auto text = [&]() -> char* {
        if (ischar) {
            va_index_t len = 0;
            return bytes(&len);
        }
        char* out = outbuf(b, RS_AVCV_TEXTBUFSIZE + 16);
        std::size_t n = rs_aval_totext(cd, at, av, out, b->outcap);
        // A value that cannot be printed, or whose text would not fit, comes out as an empty
        // string and not as a cut one.
        if (n == 0 || n >= b->outcap) {
            out[0] = 0;
        }
        return out;
    };
    rs_atype_t* nat = at;
    // Stays null for a null column, for a value that does not convert and for the text and byte
    // types. The integer and floating types below then deliver 0, so only the null indicator tells
    // a null from a true zero.
    rs_aval_t* nav = null || outclass(b->type) < 0 ? nullptr : outvalue(cd, b, at, av, &nat);
    switch (b->type) {
        case BT_INT:
            *static_cast<int*>(var) = nav == nullptr ? 0 : rs_aval_long(cd, nat, nav);
            break;
        case BT_LONG:
            *static_cast<long*>(var) = nav == nullptr ? 0 : rs_aval_long(cd, nat, nav);
            break;
        case BT_FLOAT:
            *static_cast<float*>(var) = nav == nullptr ? 0.0f : rs_aval_float(cd, nat, nav);
            break;
        case BT_DOUBLE:
            *static_cast<double*>(var) = nav == nullptr ? 0.0 : rs_aval_double(cd, nat, nav);
            break;
        case BT_DFL:
            // With no value the caller's variable keeps its old content, and the date type below
            // does the same. A program that fetches nullable columns of these types has to look at
            // the null indicator.
            if (nav != nullptr) {
                *static_cast<dt_dfl_t*>(var) = rs_aval_dfl(cd, nat, nav);
            }
            break;
        // The caller gets a pointer to bytes of the row or of the bind's buffer, not a copy. It
        // must not free it, and must copy what it wants to keep beyond the next fetch or the end
        // of the search.
        case BT_STR:
            *static_cast<char**>(var) = null ? nullptr : text();
            break;
        case BT_DATE:
            if (nav != nullptr) {
                std::memcpy(var, rs_aval_date(cd, nat, nav), sizeof(dt_date_t));
            }
            break;
        case BT_DATA: {
            unsigned int* lenp = reinterpret_cast<unsigned int*>(b->extra);
            if (null) {
                *static_cast<char**>(var) = nullptr;
                *lenp = 0;
            } else {
                va_index_t len = 0;
                *static_cast<char**>(var) = bytes(&len);
                *lenp = static_cast<unsigned int>(len);
            }
            break;
        }
        case BT_AVAL:
            *static_cast<va_t**>(var) = null ? nullptr : rs_aval_va(cd, at, av);
            break;
        case BT_CHARS: {
            char* buf = static_cast<char*>(var);
            // The buffer is filled up with blanks and gets no zero byte. With size 5, "ab" becomes
            // "ab" and three blanks, while "abcdefg" is cut to "abcde". A null column leaves all
            // blanks.
            std::memset(buf, ' ', b->extra);
            if (!null) {
                va_index_t len = 0;
                char* data = bytes(&len);
                std::memcpy(buf, data, len < b->extra ? len : b->extra);
            }
            break;
        }
        case BT_DYNDATA: {
            sa_dynva_t* dv = static_cast<sa_dynva_t*>(var);
            if (null) {
                sa_dynva_reset(dv);
            } else {
                va_index_t len = 0;
                char* data = bytes(&len);
                sa_dynva_assign(dv, data, static_cast<ss_int4_t>(len));
            }
            break;
        }
        case BT_DYNSTR: {
            char** p = static_cast<char**>(var);
            if (null) {
                sa_dynstr_free(p);
            } else {
                sa_dynstr_assign(p, text());
            }
            break;
        }
        default:
            ss_rc_error(b->type);
    }
}

// ---- constraints -----------------------------------------------------------------------------

void freeconstr(rs_sysi_t* cd, sa_constr_t* c) {
    // The bind is not freed here, as the cursor's binds own it.
    rs_aval_free(cd, c->atype, c->aval);
    rs_atype_free(cd, c->atype);
    SsMemFree(c);
}

// The constraint value's type of a bind type.
rs_atype_t* constrtype(rs_sysi_t* cd, int type) {
    // The type follows the bound variable, not the column, so a constraint value is built in the
    // variable's own type. outvalue uses the same types for its work values on the number and date
    // types.
    switch (type) {
        case BT_INT:
        case BT_LONG:
            return rs_atype_createbysqltype(cd, RSSQLDT_INTEGER, -1, -1);
        case BT_FLOAT:
            return rs_atype_createbysqltype(cd, RSSQLDT_REAL, -1, -1);
        case BT_DOUBLE:
            return rs_atype_createbysqltype(cd, RSSQLDT_DOUBLE, -1, -1);
        case BT_DFL:
            return rs_atype_createbysqltype(cd, RSSQLDT_DECIMAL, 16, 2);
        case BT_STR:
        case BT_DYNSTR:
            return rs_atype_createbysqltype(cd, RSSQLDT_VARCHAR, 254, -1);
        case BT_DATE:
            return rs_atype_createbysqltype(cd, RSSQLDT_DATE, -1, -1);
        default:
            return rs_atype_createbysqltype(cd, RSSQLDT_VARBINARY, 254, -1);
    }
}

// The LIKE pattern of the first prefixlen characters of data: '#', '%' and
// '_' escaped with '#', then '%'.
void likeprefix(const char* data, std::size_t len, int prefixlen, char* out, std::size_t* p_outlen) {
    // With '_' as data's second character, "a_bc" and prefixlen 2 give the pattern a#_% of length
    // 4. A negative prefixlen counts as 0 and leaves just the '%'; one beyond len takes the whole
    // value. No zero byte is written, so the length must travel along.
    std::size_t n = prefixlen < 0 ? 0 : static_cast<std::size_t>(prefixlen);
    if (n > len) {
        n = len;
    }
    std::size_t o = 0;
    for (std::size_t i = 0; i < n; i++) {
        char c = data[i];
        if (c == '#' || c == '%' || c == '_') {
            out[o++] = '#';
        }
        out[o++] = c;
    }
    out[o++] = '%';
    *p_outlen = o;
}

// The cursor keeps the constraint, which owns at and av from here on.
void pushconstr(sa_cur_t* cur, int relop, sa_colbind_t* b, rs_atype_t* at, rs_aval_t* av) {
    sa_constr_t* c = static_cast<sa_constr_t*>(SsMemAlloc(sizeof(sa_constr_t)));
    c->relop = relop;
    // The pointer stays good: constraints can be added only after the open, when binds are no
    // longer added or changed, and sa_cur_free is the one place that frees them.
    c->bind = b;
    c->atype = at;
    c->aval = av;
    (void)su_pa_insert(cur->constrs, c);
}

// Takes the value out of the bound variable now and stores it as a constraint for the next
// sa_cur_search; nothing reaches the table level yet. The column must have been bound, and an
// unbound one gets the same code as an unknown name.
int addconstr(sa_cur_t* cur, const char* colname, int relop, int prefixlen) {
    int entered = cur_enter(cur, NEED_OPEN | NEED_NOSEARCH);
    if (entered != SA_RC_SUCC) {
        return entered;
    }
    int rc = SA_RC_SUCC;
    sa_colbind_t* b = boundcol(cur, colname, SA_ERR_ILLCOLNAME, &rc);
    if (b == nullptr) {
        return rc;
    }
    rs_sysi_t* cd = cur->cd;
    rs_atype_t* at = constrtype(cd, b->type);
    rs_aval_t* av = rs_aval_create(cd, at);
    // The bound value as the constraint's own type; a value that does not
    // convert (or none) constrains with NULL, which no row matches.
    sa_colbind_t tmp = *b;
    bool charvalue = b->type == BT_STR || b->type == BT_CHARS || b->type == BT_DYNDATA || b->type == BT_DYNSTR;
    if (setfromvar(cd, at, av, &tmp, nullptr, rs_aval_strconv(at)) != IN_OK) {
        (void)rs_aval_setnull(cd, at, av);
    } else if (translated_type(b->type) || (relop == REL_PREFIX && charvalue)) {
        va_index_t len = 0;
        char* data = rs_aval_chardata(cd, at, av, &len);
        // The translation comes before the pattern is built, so the '#' and '%' that likeprefix
        // adds are not translated themselves.
        if (b->charcol && cur->con->c2s != nullptr && translated_type(b->type)) {
            translate(cur->con->c2s, data, len);
        }
        if (relop == REL_PREFIX && charvalue) {
            // Each byte may need a '#' before it, and one '%' follows, so 2 * len + 1 bytes are
            // the most that likeprefix writes. An empty value still gets room for its '%'.
            char* pat = static_cast<char*>(SsMemAlloc(2 * static_cast<std::size_t>(len) + 2));
            std::size_t n = 0;
            likeprefix(data, len, prefixlen, pat, &n);
            (void)rs_aval_setchar(cd, at, av, pat, n);
            SsMemFree(pat);
        }
    }
    pushconstr(cur, relop, b, at, av);
    return SA_RC_SUCC;
}

// Items count in the order they were added, the first being the main sort key. The range flag
// marks an item whose range-start constraint, if it has one, tells a local sort where to begin.
int addorderby(sa_cur_t* cur, const char* colname, int asc, int range) {
    int entered = cur_enter(cur, NEED_OPEN | NEED_NOSEARCH);
    if (entered != SA_RC_SUCC) {
        return entered;
    }
    int col = colbyname(cur, colname);
    if (col < 0) {
        return cur_fail(cur, SA_ERR_ILLCOLNAME);
    }
    (void)su_pa_insert(cur->orderby, sa_ordkey_create(col, asc != 0, range != 0));
    return SA_RC_SUCC;
}

// ---- searches ------------------------------------------------------------------------------------

void endsearch(sa_cur_t* cur) {
    // Works on a cursor without a search too, since sa_cur_open and sa_cur_free call it in any
    // state.
    sa_lsort_free(cur->lsort);
    cur->lsort = nullptr;
    if (cur->sortrow != nullptr) {
        rs_tval_free(cur->cd, cur->ttype, cur->sortrow);
        cur->sortrow = nullptr;
    }
    // The table-level cursor reads under readtrans, so it is freed before that transaction is
    // ended below.
    if (cur->relcur != nullptr) {
        tb_relcur_free(cur->cd, cur->relcur);
        cur->relcur = nullptr;
    }
    // Only forgotten, not freed: it was borrowed from the table-level cursor that has just gone.
    // sortrow, in contrast, is the cursor's own and was freed above.
    cur->currow = nullptr;
    cur->searching = false;
    // The next search reads at a fresh read level.
    (void)sa_trans_endloop(cur->cd, cur->readtrans, 0, nullptr);
}

// The range values of a local sort: one field per ORDER BY item, the
// value of the range-start constraint on the item's column (in the
// column's stored form) where the item has the range flag, else an empty
// field.  *p_range stays none when no item has a range start.
void rangevalues(sa_cur_t* cur, dynvtpl_t* p_range) {
    rs_sysi_t* cd = cur->cd;
    bool any = false;
    sa_ordkey_t* ok;
    su_pa_do_get(cur->orderby, i, ok) {
        any = any || ok->ok_range;
    }
    if (!any) {
        return;
    }
    ss_byte_t empty[1];
    (void)dynvtpl_setvtpl(p_range, vtpl_setempty(vtpl_of(empty)));
    // Ordered by a with a range start of 10 and then by b without one, the tuple becomes (10,
    // empty). Each item adds exactly one field, so that fields and items stay in step.
    su_pa_do_get(cur->orderby, i, ok) {
        sa_constr_t* start = nullptr;
        if (ok->ok_range) {
            sa_constr_t* c;
            su_pa_do_get(cur->constrs, j, c) {
                // The loop does not stop at the first match, so when a column has several start
                // positions the one added last counts.
                if (c->bind->col == ok->ok_ano && c->relop == REL_RANGESTART) {
                    start = c;
                }
            }
        }
        if (start == nullptr) {
            (void)dynvtpl_appva(p_range, va_null);
            continue;
        }
        rs_atype_t* at = rs_ttype_sql_atype(cd, cur->ttype, ok->ok_ano);
        rs_aval_t* av = rs_aval_create(cd, at);
        // The constraint holds the value in the variable's type, while the sort needs it in the
        // column's stored form. A value that does not convert leaves an empty field, as if the
        // item had no start.
        if (rs_aval_assign(cd, at, av, start->atype, start->aval, nullptr)) {
            (void)dynvtpl_appva(p_range, rs_aval_va(cd, at, av));
        } else {
            (void)dynvtpl_appva(p_range, va_null);
        }
        rs_aval_free(cd, at, av);
    }
}

// Reads every row of the table-level search into a local sort: 0, 1 when
// nothing lies at or after the range start, 111 or 100.
int localsort(sa_cur_t* cur, const int* proj) {
    rs_sysi_t* cd = cur->cd;
    // The list just borrows the cursor's items for the creation of the sort. It is taken down
    // right after that, and sa_cur_free still frees the items themselves.
    su_list_t* items = su_list_init(nullptr);
    sa_ordkey_t* ok;
    su_pa_do_get(cur->orderby, i, ok) {
        (void)su_list_insertlast(items, ok);
    }
    dynvtpl_t range = nullptr;
    rangevalues(cur, &range);
    cur->lsort = sa_lsort_create(cd, cur->ttype, proj, items, cur->con->sortbufsize, cur->con->sortmaxfiles, range);
    dynvtpl_free(&range);
    su_list_done(items);
    if (cur->lsort == nullptr) {
        return cur_fail(cur, SA_ERR_SORTFAILED);
    }
    int rc = SA_RC_SUCC;
    for (;;) {
        // AGAIN means that a step was made but no row is ready yet. Only after another answer does
        // row count, and a null row without an error is the end of the search.
        int done = TB_RELCUR_AGAIN;
        rs_tval_t* row = nullptr;
        do {
            row = tb_relcur_next(cd, cur->relcur, &done, &cur->errh);
        } while (done == TB_RELCUR_AGAIN);
        if (done == TB_RELCUR_ERROR) {
            rc = SA_ERR_FAILED;
            break;
        }
        if (row == nullptr) {
            break;
        }
        (void)tb_blob_fetchsmall(cd, cur->searchttype, row, FETCH_BLOBLIMIT);
        // The row goes in only after its small blobs were read, because the table-level cursor is
        // gone by the time the sorted rows are fetched.
        if (!sa_lsort_add(cur->lsort, row)) {
            rc = SA_ERR_SORTFAILED;
            break;
        }
    }
    int empty = 0;
    if (rc == SA_RC_SUCC && !sa_lsort_sort(cur->lsort, &empty)) {
        rc = SA_ERR_SORTFAILED;
    }
    // Without a sort, and with relcur freed by sa_cur_search, later fetches find neither source
    // and answer SA_RC_END.
    if (rc != SA_RC_SUCC || empty) {
        sa_lsort_free(cur->lsort);
        cur->lsort = nullptr;
    }
    if (rc != SA_RC_SUCC) {
        return cur_fail(cur, rc);
    }
    return empty ? SA_RC_END : SA_RC_SUCC;
}

// Serves both directions from either source: the local sort if there is one, else the table-level
// cursor. The bound variables are filled only when a row is found, so at the end or on an error
// they keep the values of the last row.
int fetch(sa_cur_t* cur, bool forward) {
    int entered = cur_enter(cur, NEED_OPEN | NEED_SEARCH);
    if (entered != SA_RC_SUCC) {
        return entered;
    }
    rs_sysi_t* cd = cur->cd;
    // Forgotten before anything can fail, so after an error or at the end no update or delete can
    // hit the row fetched before.
    cur->currow = nullptr;
    if (tb_trans_beginifneeded(cd, cur->readtrans, &cur->errh) == TB_TRANS_REFUSED) {
        return cur_fail(cur, SA_ERR_FAILED);
    }
    rs_tval_t* row = nullptr;
    rs_ttype_t* ttype = cur->searchttype;
    if (cur->lsort != nullptr) {
        // The previous sorted row is released before the next one is read. Pointers that fetchinto
        // handed out into that row end here.
        if (cur->sortrow != nullptr) {
            rs_tval_free(cd, cur->ttype, cur->sortrow);
            cur->sortrow = nullptr;
        }
        // Negative is a failure and 0 the end in that direction; otherwise sortrow now holds a row
        // that the cursor must free.
        int got = forward ? sa_lsort_fetchnext(cur->lsort, &cur->sortrow)
                          : sa_lsort_fetchprev(cur->lsort, &cur->sortrow);
        if (got < 0) {
            return cur_fail(cur, SA_ERR_SORTFAILED);
        }
        if (got == 0) {
            return SA_RC_END;
        }
        row = cur->sortrow;
        ttype = cur->ttype;
    } else {
        if (cur->relcur == nullptr) {
            // The search was refused at its open: nothing to read.
            return SA_RC_END;
        }
        int done = TB_RELCUR_AGAIN;
        do {
            row = forward ? tb_relcur_next(cd, cur->relcur, &done, &cur->errh)
                          : tb_relcur_prev(cd, cur->relcur, &done, &cur->errh);
        } while (done == TB_RELCUR_AGAIN);
        if (done == TB_RELCUR_ERROR) {
            return cur_fail(cur, SA_ERR_FAILED);
        }
        if (row == nullptr) {
            return SA_RC_END;
        }
        (void)tb_blob_fetchsmall(cd, ttype, row, FETCH_BLOBLIMIT);
        cur->currow = row;
    }
    sa_colbind_t* b;
    su_pa_do_get(cur->binds, i, b) {
        fetchinto(cur, ttype, row, b);
    }
    return SA_RC_SUCC;
}

// ---- writes -------------------------------------------------------------------------------------

// The transaction of a write: the cursor's autocommit one, or the
// connection's with a statement begun.  None when the begin is refused.
tb_trans_t* writetrans(sa_cur_t* cur) {
    sa_con_t* con = cur->con;
    rs_sysi_t* cd = cur->cd;
    tb_trans_t* trans = con->trans;
    if (con->autocommit) {
        // Created at the first autocommit write and then used again for every later one until
        // sa_cur_free.
        if (cur->actrans == nullptr) {
            cur->actrans = tb_trans_create(cd);
        }
        trans = cur->actrans;
        // Set anew before each write because sa_con_setnointegrity may have been called since the
        // last one, and it reaches only the connection's own transaction.
        tb_trans_setopt(cd, trans, con->nointegrity ? TB_TRANSOPT_NOCHECK : TB_TRANSOPT_CHECKWRITES);
    }
    if (tb_trans_beginifneeded(cd, trans, &cur->errh) == TB_TRANS_REFUSED) {
        return nullptr;
    }
    if (!con->autocommit) {
        // Makes the write a statement inside the longer transaction, so that a failed write can be
        // undone alone while the earlier ones stay.
        tb_trans_stmtbegin(cd, trans);
    }
    return trans;
}

// The end of a write by the table level's result (1 done): with autocommit
// the transaction ends, else the statement does.
int writeend(sa_cur_t* cur, tb_trans_t* trans, int result) {
    sa_con_t* con = cur->con;
    rs_sysi_t* cd = cur->cd;
    if (result != 1) {
        // The code is taken from the write's own error. Both ways of undoing below are called
        // without an error pointer, so that error is still there for sa_cur_errorinfo.
        int rc = cur->errh != nullptr ? sa_con_maperr(cd, cur->errh) : SA_ERR_FAILED;
        if (con->autocommit) {
            (void)sa_trans_endloop(cd, trans, 0, nullptr);
        } else {
            stmtrollback(cd, trans);
        }
        return cur_fail(cur, rc);
    }
    if (con->autocommit) {
        // A write that went well can still be refused at the commit. sa_trans_endloop maps that
        // error, so a duplicate key found only here also comes back as SA_ERR_UNIQUE.
        int rc = sa_trans_endloop(cd, trans, 1, &cur->errh);
        return rc == SA_RC_SUCC ? rc : cur_fail(cur, rc);
    }
    if (stmtcommit(cd, trans, &cur->errh) != 1) {
        // Undoes only this statement. The connection's transaction goes on, and the caller decides
        // about it with sa_commit or sa_rollback.
        stmtrollback(cd, trans);
        return cur_fail(cur, cur->errh != nullptr ? sa_con_maperr(cd, cur->errh) : SA_ERR_FAILED);
    }
    return SA_RC_SUCC;
}

enum WriteKind { W_INSERT, W_UPDATE, W_DELETE };

// An insert of the built row, or an update (with it) or delete of the
// search's current row.
int curwrite(sa_cur_t* cur, WriteKind kind) {
    bool insert = kind == W_INSERT;
    // An insert needs no search and may run while one is active, whereas update and delete work on
    // the row of the last successful fetch.
    int entered = cur_enter(cur, insert ? NEED_OPEN : NEED_OPEN | NEED_SEARCH | NEED_ROW);
    if (entered != SA_RC_SUCC) {
        return entered;
    }
    if (kind != W_DELETE) {
        // The values are checked before a transaction is touched, so a bad value costs no begin
        // and no rollback.
        int rc = buildrow(cur);
        if (rc != SA_RC_SUCC) {
            return cur_fail(cur, rc);
        }
    }
    rs_sysi_t* cd = cur->cd;
    tb_trans_t* trans = writetrans(cur);
    if (trans == nullptr) {
        return cur_fail(cur, SA_ERR_FAILED);
    }
    int result;
    if (insert) {
        result = tb_relh_insertsa(cd, trans, cur->relh, cur->ttype, cur->row, cur->given, false, &cur->errh);
        // writeend takes every result but 1 as a failure, so after the abandon the write is undone
        // and reported like any other refused one.
        if (result == 3) {
            // Nothing in this program waits for a lock: give the insert up,
            // so the next one checks and writes its own row.
            tb_relh_insertabandon(cd, cur->relh);
        }
    } else {
        // Names the current row for the write. The row was read under readtrans, but the change
        // itself is made under trans. The reference is owned here and released whatever the result
        // was.
        dbe_tref_t* tref = tb_relcur_tref(cd, cur->relcur);
        result = kind == W_UPDATE
                     ? tb_relcur_updatebytref(cd, cur->relcur, trans, cur->row, cur->given, tref, false, &cur->errh)
                     : tb_relcur_deletebytref(cd, cur->relcur, trans, tref, &cur->errh);
        if (result == 3) {
            tb_relcur_writeabandon(cd, cur->relcur);
        }
        dbe_tref_done(tref);
    }
    return writeend(cur, trans, result);
}

// ---- settings ---------------------------------------------------------------------------------------

// A connection setting with a floor: a value below it is refused and the
// setting kept.
template <typename T>
int setatleast(T* setting, T value, T floor) {
    // The floor itself is allowed. The connection's error is not set, so the return value is the
    // only sign of a refusal.
    if (value < floor) {
        return SA_ERR_FAILED;
    }
    *setting = value;
    return SA_RC_SUCC;
}

// ---- database files ---------------------------------------------------------------------------------

bool samefile(const struct stat& a, const char* name) {
    struct stat b;
    // Files are compared by device and inode, so different spellings, relative paths and links to
    // one file count as the same. A name that cannot be looked up matches nothing.
    return name != nullptr && ::stat(name, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The directory part of path ("." when it has none) into out.
void dirof(const char* path, char* out, std::size_t size) {
    // "logs/a.dat" gives "logs", "/a.dat" gives "/" and "a.dat" gives ".". A directory that does
    // not fit is cut to size - 1 bytes.
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        std::strncpy(out, ".", size);
    } else if (slash == path) {
        std::strncpy(out, "/", size);
    } else {
        std::size_t n = static_cast<std::size_t>(slash - path);
        if (n >= size) {
            n = size - 1;
        }
        std::memcpy(out, path, n);
        out[n] = 0;
    }
    // strncpy writes no zero byte when the source fills the buffer, so one is set in any case.
    out[size - 1] = 0;
}

const char* baseof(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? path : slash + 1;
}

// True when path names a log file of the template (digit fields filled
// with digits) in the template's directory, whether or not it exists yet.
bool islogname(const char* path, const char* templ, char digitchar) {
    const char* pb = baseof(path);
    const char* tb = baseof(templ);
    // Equal lengths let the loop below index both names by the template alone. A template without
    // a digit field is never matched.
    if (std::strlen(pb) != std::strlen(tb) || std::strchr(tb, digitchar) == nullptr) {
        return false;
    }
    for (std::size_t i = 0; tb[i] != 0; i++) {
        // With '#' as the digit character, the template log###.dat matches log012.dat but not
        // log01x.dat, and the characters outside the digit fields must be equal.
        if (tb[i] == digitchar ? (pb[i] < '0' || pb[i] > '9') : pb[i] != tb[i]) {
            return false;
        }
    }
    char pdir[1024];
    char tdir[1024];
    dirof(path, pdir, sizeof pdir);
    dirof(templ, tdir, sizeof tdir);
    struct stat a;
    // The directories are compared as files, not as text, so ./log012.dat and log012.dat are both
    // found. The directory has to exist even though the log file need not.
    return ::stat(pdir, &a) == 0 && samefile(a, tdir);
}

}  // namespace

// ==== connections ================================================================================

sa_con_t* sa_connect(const char* servername, const char* username, const char* password) {
    SsDbgInit();
    sa_errtab_init();
    // An empty name or password is no login: the table level gives its own
    // system connection only for absent ones, and outside input must never
    // come near that.
    if (username == nullptr || password == nullptr || username[0] == 0 || password[0] == 0) {
        return nullptr;
    }
    tb_tlicon_t* tlicon = tb_tlicon_connect(servername, username, password);
    if (tlicon == nullptr) {
        return nullptr;
    }
    // Zeroed memory gives the empty error state and the null character tables that the
    // sa_con_setcharset call below starts from.
    sa_con_t* con = static_cast<sa_con_t*>(SsMemCalloc(1, sizeof(sa_con_t)));
    con->chk = CON_CHK;
    con->tlicon = tlicon;
    con->cd = tb_tlicon_cd(tlicon);
    con->autocommit = 1;
    con->cache = su_rbt_inittwocmp(cache_cmp, cache_searchcmp, cache_del);
    con->sortbufsize = SORTBUF_DEFAULT;
    con->sortmaxfiles = SORTFILES_DEFAULT;
    // Comes after chk and tlicon are set, because the call checks the mark and asks tlicon for the
    // collation.
    int rc = sa_con_setcharset(con, SA_CHSET_DEFAULT);
    ss_rc_assert(rc == SA_RC_SUCC, rc);
    con->trans = tb_trans_create(con->cd);
    tb_trans_setopt(con->cd, con->trans, TB_TRANSOPT_CHECKWRITES);
    con->nointegrity = 0;
    return con;
}

// The error, the transaction and the cache are released with cd, which comes from tlicon, so
// tlicon is ended after them. Cursors use cd when they are freed as well, so they must be freed
// before this call.
void sa_disconnect(sa_con_t* con) {
    checkcon(con);
    con_clearerr(con);
    tb_trans_free(con->cd, con->trans);
    su_rbt_done(con->cache);
    freetables(con);
    tb_tlicon_disconnect(con->tlicon);
    con->chk = FREED_CHK;
    SsMemFree(con);
}

// Both handles stay the property of the connection and must not be used after sa_disconnect.
void sa_con_getdbhandles(sa_con_t* con, rs_sysi_t** p_cd, dbe_db_t** p_db) {
    checkcon(con);
    *p_cd = con->cd;
    *p_db = tb_tlicon_db(con->tlicon);
}

tb_tlicon_t* sa_con_gettlicon(sa_con_t* con) {
    checkcon(con);
    return con->tlicon;
}

int sa_con_setcharset(sa_con_t* con, int kind) {
    checkcon(con);
    con_clearerr(con);
    con->collation = tb_tlicon_collation(con->tlicon);
    // Tested before the old tables are freed, so a refused kind leaves the present translation
    // working.
    if (kind < SA_CHSET_DEFAULT || kind > SA_CHSET_SCAND7BIT) {
        return SA_ERR_CHSETUNSUPP;
    }
    freetables(con);
    if (kind != SA_CHSET_NOCONVERT) {
        con->c2s = su_chcvt_c2stable(kind, con->collation);
        con->s2c = su_chcvt_s2ctable(kind, con->collation);
    }
    return SA_RC_SUCC;
}

// The format is set on cd, which all cursors of the connection share, so it acts on all of them
// and not just on cursors created later.
int sa_con_setdateformat(sa_con_t* con, const char* format) {
    checkcon(con);
    rs_sysi_setdateformat(con->cd, format);
    return SA_RC_SUCC;
}

int sa_con_settimeformat(sa_con_t* con, const char* format) {
    checkcon(con);
    rs_sysi_settimeformat(con->cd, format);
    return SA_RC_SUCC;
}

int sa_con_settimestampformat(sa_con_t* con, const char* format) {
    checkcon(con);
    rs_sysi_settimestampformat(con->cd, format);
    return SA_RC_SUCC;
}

int sa_con_setsortbufsize(sa_con_t* con, long bytes) {
    checkcon(con);
    return setatleast(&con->sortbufsize, bytes, SORTBUF_MIN);
}

int sa_con_setsortmaxfiles(sa_con_t* con, int count) {
    checkcon(con);
    return setatleast(&con->sortmaxfiles, count, SORTFILES_MIN);
}

// There is no way back: once called, the setting lasts as long as the connection. It covers the
// connection's transaction at once and each cursor's autocommit transaction from its next write.
int sa_con_setnointegrity(sa_con_t* con) {
    checkcon(con);
    con->nointegrity = 1;
    tb_trans_setopt(con->cd, con->trans, TB_TRANSOPT_NOCHECK);
    return SA_RC_SUCC;
}

// Holds only until the next sa_commit or sa_rollback, which both turn autocommit on again. A
// program that works in transactions calls this before each of them.
int sa_con_autocommitoff(sa_con_t* con) {
    checkcon(con);
    con->autocommit = 0;
    return SA_RC_SUCC;
}

// Commits or rolls back step by step until the table level says done. With p_errh the caller gets
// the engine's error and has to free it; without it the error is used for the return code and
// freed here.
int sa_trans_endloop(rs_sysi_t* cd, tb_trans_t* trans, int commit, su_err_t** p_errh) {
    su_err_t* local = nullptr;
    su_err_t** errh = p_errh != nullptr ? p_errh : &local;
    int done = 0;
    int ok = 0;
    do {
        ok = commit ? tb_trans_commit(cd, trans, &done, errh) : tb_trans_rollback(cd, trans, false, &done, errh);
    } while (ok == 1 && done == 0);
    int rc = SA_RC_SUCC;
    if (ok != 1) {
        // The mapping reads the error, so it must come before the local one is freed.
        rc = *errh != nullptr ? sa_con_maperr(cd, *errh) : SA_ERR_FAILED;
    }
    if (local != nullptr) {
        rs_error_free(cd, local);
    }
    return rc;
}

// Codes 10005 and 10033 both become SA_ERR_UNIQUE and 10006 becomes SA_ERR_LOSTUPDATE. Everything
// else is SA_ERR_FAILED, with the detail left in the error itself.
int sa_con_maperr(rs_sysi_t* cd, su_err_t* errh) {
    switch (rs_error_code(cd, errh)) {
        case ERR_UNIQUE:
        case ERR_PRIMUNIQUE:
            return SA_ERR_UNIQUE;
        case ERR_LOSTUPDATE:
            return SA_ERR_LOSTUPDATE;
        default:
            return SA_ERR_FAILED;
    }
}

// Ends only the connection's transaction; autocommit writes are already final. Autocommit is
// switched on before the commit is tried, so it is on even when the commit fails.
int sa_commit(sa_con_t* con) {
    checkcon(con);
    con->autocommit = 1;
    con_clearerr(con);
    return sa_trans_endloop(con->cd, con->trans, 1, &con->errh);
}

int sa_rollback(sa_con_t* con) {
    checkcon(con);
    con->autocommit = 1;
    con_clearerr(con);
    return sa_trans_endloop(con->cd, con->trans, 0, &con->errh);
}

int sa_con_errorinfo(sa_con_t* con, int* p_code, const char** p_text) {
    checkcon(con);
    return errinfo(con->cd, con->errh, &con->errstr, &con->errcode, p_code, p_text);
}

// The returned row type belongs to the cache. It goes away at sa_disconnect, or when sa_cur_create
// finds that the table is gone, so a caller that keeps it takes its own link, as
// sa_tupleiter_create does.
rs_ttype_t* sa_con_ttypefind(sa_con_t* con, const char* tablename) {
    checkcon(con);
    if (tablename == nullptr) {
        return nullptr;
    }
    su_rbt_node_t* node = su_rbt_search(con->cache, const_cast<char*>(tablename));
    if (node != nullptr) {
        return static_cast<cacheentry_t*>(su_rbtnode_getkey(node))->ttype;
    }
    su_err_t* errh = nullptr;
    tb_relh_t* relh = tb_relh_create(con->cd, tablename, nullptr, nullptr, TB_RELH_DIRECT, nullptr, nullptr, &errh);
    if (relh == nullptr) {
        if (errh != nullptr) {
            // The error is dropped and not kept in the connection, so a caller learns just that
            // there is no row type for the name.
            rs_error_free(con->cd, errh);
        }
        return nullptr;
    }
    cacheentry_t* ce = static_cast<cacheentry_t*>(SsMemAlloc(sizeof(cacheentry_t)));
    ce->name = SsMemStrdup(tablename);
    // The link is taken while the relation handle still exists; the handle is freed below, and the
    // cache entry then keeps the row type alive.
    ce->ttype = rs_ttype_copy(con->cd, rs_relh_ttype(con->cd, tb_relh_rsrelh(con->cd, relh)));
    ce->cd = con->cd;
    (void)su_rbt_insert(con->cache, ce);
    tb_relh_free(con->cd, relh);
    return ce->ttype;
}

// Tells whether path is a file of the connected database. Index files are recognised by identity
// and therefore must exist. Log files are recognised by the pattern of their names, which also
// covers logs not yet written.
int sa_con_isdbfile(sa_con_t* con, const char* path) {
    checkcon(con);
    if (path == nullptr) {
        return 0;
    }
    dbe_cfg_t* cfg = dbe_db_getcfg(tb_tlicon_db(con->tlicon));
    struct stat a;
    bool exists = ::stat(path, &a) == 0;
    bool found = false;
    if (exists) {
        su_pa_t* specs = su_pa_init();
        (void)dbe_cfg_getindexfilespecs(cfg, specs);
        for (unsigned i = 0; i < su_pa_size(specs); i++) {
            dbe_filespec_t* fs = static_cast<dbe_filespec_t*>(su_pa_getdata(specs, i));
            if (fs != nullptr) {
                found = found || samefile(a, dbe_filespec_getname(fs));
                // Each specification is released here, so the loop runs on after a match instead
                // of stopping.
                dbe_filespec_done(fs);
            }
        }
        su_pa_done(specs);
    }
    if (!found) {
        char* templ = nullptr;
        char digitchar = '#';
        (void)dbe_cfg_getlognametemplate(cfg, &templ);
        (void)dbe_cfg_getlogdigitchar(cfg, &digitchar);
        found = templ != nullptr && islogname(path, templ, digitchar);
        SsMemFree(templ);
    }
    return found ? 1 : 0;
}

// ==== cursors ======================================================================================

sa_cur_t* sa_cur_create(sa_con_t* con, const char* tablename) {
    checkcon(con);
    con_clearerr(con);
    rs_sysi_t* cd = con->cd;
    // Answers an unknown table before anything is allocated, and leaves the row type in the cache
    // for later calls.
    if (sa_con_ttypefind(con, tablename) == nullptr) {
        return nullptr;
    }
    tb_relh_t* relh = tb_relh_create(cd, tablename, nullptr, nullptr, TB_RELH_DIRECT, nullptr, nullptr, &con->errh);
    if (relh == nullptr) {
        // Dropped since its first lookup: the cached row type is stale.
        su_rbt_node_t* node = su_rbt_search(con->cache, const_cast<char*>(tablename));
        if (node != nullptr) {
            (void)su_rbt_delete(con->cache, node);
        }
        return nullptr;
    }
    // Zeroed, so the cursor starts unopened, without search, row, error or write transaction,
    // which is what the calls test for.
    sa_cur_t* cur = static_cast<sa_cur_t*>(SsMemCalloc(1, sizeof(sa_cur_t)));
    cur->chk = CUR_CHK;
    cur->con = con;
    cur->cd = cd;
    cur->relh = relh;
    cur->rsrelh = tb_relh_rsrelh(cd, relh);
    cur->ttype = rs_relh_ttype(cd, cur->rsrelh);
    cur->readtrans = tb_trans_create(cd);
    tb_trans_setopt(cd, cur->readtrans, TB_TRANSOPT_READONLY);
    cur->binds = su_pa_init();
    cur->esctype = rs_atype_createbysqltype(cd, RSSQLDT_VARCHAR, 254, -1);
    cur->escval = rs_aval_create(cd, cur->esctype);
    (void)rs_aval_setstr(cd, cur->esctype, cur->escval, "#");
    cur->orderby = su_pa_init();
    cur->constrs = su_pa_init();
    cur->name = SsMemStrdup(tablename);
    cur->ncols = rs_ttype_sql_nattrs(cd, cur->ttype);
    return cur;
}

void sa_cur_free(sa_cur_t* cur) {
    checkcur(cur);
    rs_sysi_t* cd = cur->cd;
    cur_clearerr(cur);
    // Must come first, as it needs ttype and readtrans, which go away further down.
    endsearch(cur);
    sa_colbind_t* b;
    su_pa_do_get(cur->binds, i, b) {
        freebind(cd, b);
    }
    su_pa_done(cur->binds);
    sa_ordkey_t* k;
    su_pa_do_get(cur->orderby, i, k) {
        sa_ordkey_free(k);
    }
    su_pa_done(cur->orderby);
    sa_constr_t* c;
    su_pa_do_get(cur->constrs, i, c) {
        freeconstr(cd, c);
    }
    su_pa_done(cur->constrs);
    if (cur->row != nullptr) {
        rs_tval_free(cd, cur->ttype, cur->row);
    }
    SsMemFree(cur->given);
    if (cur->actrans != nullptr) {
        tb_trans_free(cd, cur->actrans);
    }
    tb_trans_free(cd, cur->readtrans);
    rs_aval_free(cd, cur->esctype, cur->escval);
    rs_atype_free(cd, cur->esctype);
    // Freed after the row values, because ttype comes from this handle and is needed to free them.
    tb_relh_free(cd, cur->relh);
    SsMemFree(cur->name);
    cur->chk = FREED_CHK;
    SsMemFree(cur);
}

// Uses checkcur and not cur_enter, which would clear the very error that is asked for.
int sa_cur_errorinfo(sa_cur_t* cur, int* p_code, const char** p_text) {
    checkcur(cur);
    return errinfo(cur->cd, cur->errh, &cur->errstr, &cur->errcode, p_code, p_text);
}

int sa_cur_colbind_int(sa_cur_t* cur, const char* colname, int* p_int) {
    return bind(cur, colname, BT_INT, p_int, 0);
}

int sa_cur_colbind_long(sa_cur_t* cur, const char* colname, long* p_long) {
    return bind(cur, colname, BT_LONG, p_long, 0);
}

int sa_cur_colbind_float(sa_cur_t* cur, const char* colname, float* p_float) {
    return bind(cur, colname, BT_FLOAT, p_float, 0);
}

int sa_cur_colbind_double(sa_cur_t* cur, const char* colname, double* p_double) {
    return bind(cur, colname, BT_DOUBLE, p_double, 0);
}

int sa_cur_colbind_dfl(sa_cur_t* cur, const char* colname, dt_dfl_t* p_dfl) {
    return bind(cur, colname, BT_DFL, p_dfl, 0);
}

int sa_cur_colbind_str(sa_cur_t* cur, const char* colname, char** p_str) {
    return bind(cur, colname, BT_STR, p_str, 0);
}

int sa_cur_colbind_date(sa_cur_t* cur, const char* colname, dt_date_t* p_date) {
    return bind(cur, colname, BT_DATE, p_date, 0);
}

int sa_cur_colbind_data(sa_cur_t* cur, const char* colname, char** p_data, unsigned int* p_len) {
    // The address of the length travels as an integer in extra; setfromvar and fetchinto turn it
    // back into a pointer. It must not be null, since both of them use it without a test.
    return bind(cur, colname, BT_DATA, p_data, reinterpret_cast<std::size_t>(p_len));
}

int sa_cur_colbind_aval(sa_cur_t* cur, const char* colname, va_t** p_va) {
    return bind(cur, colname, BT_AVAL, p_va, 0);
}

// size is the full size of buf. All of it belongs to the value field, and no byte is set aside for
// a closing zero.
int sa_cur_colbind_chars(sa_cur_t* cur, const char* colname, char* buf, std::size_t size) {
    return bind(cur, colname, BT_CHARS, buf, size);
}

int sa_cur_colbind_dyndata(sa_cur_t* cur, const char* colname, sa_dynva_t* dynva) {
    return bind(cur, colname, BT_DYNDATA, dynva, 0);
}

int sa_cur_colbind_dynstr(sa_cur_t* cur, const char* colname, char** p_dynstr) {
    return bind(cur, colname, BT_DYNSTR, p_dynstr, 0);
}

int sa_cur_colsetnullflag(sa_cur_t* cur, const char* colname, int* p_nullflag) {
    // Asks nothing of the cursor's state, so an indicator can be set or changed even after the
    // open. A null p_nullflag takes the indicator away.
    int rc = cur_enter(cur, 0);
    sa_colbind_t* b = boundcol(cur, colname, SA_ERR_COLNOTBOUND, &rc);
    if (b != nullptr) {
        b->nullflag = p_nullflag;
    }
    return rc;
}

int sa_cur_colsetformat(sa_cur_t* cur, const char* colname, const char* format) {
    int entered = cur_enter(cur, NEED_CLOSED);
    if (entered != SA_RC_SUCC) {
        return entered;
    }
    int rc = SA_RC_SUCC;
    sa_colbind_t* b = boundcol(cur, colname, SA_ERR_COLNOTBOUND, &rc);
    if (b != nullptr) {
        SsMemFree(b->format);
        // The string is copied, so the caller may free its own. It serves type 5 values on their
        // way into a row; constraints are parsed without it.
        b->format = format != nullptr ? SsMemStrdup(format) : nullptr;
    }
    return rc;
}

// May be called again on an open cursor: that ends the running search and makes way for new
// constraints, while binds and row value stay.
int sa_cur_open(sa_cur_t* cur) {
    checkcur(cur);
    cur_clearerr(cur);
    endsearch(cur);
    rs_sysi_t* cd = cur->cd;
    // Made at the first open only. The binds cannot change afterwards, so row and given fit every
    // later write.
    if (cur->row == nullptr) {
        cur->row = rs_tval_create(cd, cur->ttype);
        cur->given = static_cast<int*>(SsMemCalloc(static_cast<std::size_t>(cur->ncols > 0 ? cur->ncols : 1), sizeof(int)));
        sa_colbind_t* b;
        su_pa_do_get(cur->binds, i, b) {
            cur->given[b->col] = b->pseudo ? 0 : 1;
        }
    }
    cur->opened = true;
    cur->searching = false;
    return SA_RC_SUCC;
}

int sa_cur_insert(sa_cur_t* cur) {
    return curwrite(cur, W_INSERT);
}

int sa_cur_update(sa_cur_t* cur) {
    return curwrite(cur, W_UPDATE);
}

int sa_cur_delete(sa_cur_t* cur) {
    return curwrite(cur, W_DELETE);
}

int sa_cur_orderby_asc(sa_cur_t* cur, const char* colname) {
    return addorderby(cur, colname, 1, 0);
}

int sa_cur_orderby_desc(sa_cur_t* cur, const char* colname) {
    return addorderby(cur, colname, 0, 0);
}

int sa_cur_orderby(sa_cur_t* cur, const char* colname) {
    return addorderby(cur, colname, 1, 1);
}

int sa_cur_constr_equal(sa_cur_t* cur, const char* colname) {
    return addconstr(cur, colname, REL_EQUAL, 0);
}

int sa_cur_constr_ge(sa_cur_t* cur, const char* colname) {
    return addconstr(cur, colname, REL_GE, 0);
}

int sa_cur_constr_le(sa_cur_t* cur, const char* colname) {
    return addconstr(cur, colname, REL_LE, 0);
}

int sa_cur_constr_prefix(sa_cur_t* cur, const char* colname, int prefixlen) {
    return addconstr(cur, colname, REL_PREFIX, prefixlen);
}

// Adds the start value and the ORDER BY item that carries the range flag. The constraint serves
// twice: sa_cur_search passes it down as "greater or equal", and a local sort takes it as its
// range start through rangevalues.
int sa_cur_setposition(sa_cur_t* cur, const char* colname) {
    int rc = addconstr(cur, colname, REL_RANGESTART, 0);
    if (rc != SA_RC_SUCC) {
        return rc;
    }
    return sa_cur_orderby(cur, colname);
}

int sa_cur_constr_data(sa_cur_t* cur, const char* colname, int relop, const char* data, unsigned int len) {
    // Unlike the constraints from bound values this one is added to a
    // running search; it takes effect at the next search.
    int entered = cur_enter(cur, NEED_OPEN | NEED_SEARCH);
    if (entered != SA_RC_SUCC) {
        return entered;
    }
    int rc = SA_RC_SUCC;
    sa_colbind_t* b = boundcol(cur, colname, SA_ERR_ILLCOLNAME, &rc);
    if (b == nullptr) {
        return rc;
    }
    rs_sysi_t* cd = cur->cd;
    // The value is always typed as bytes, whatever type the column's bind has, and is not
    // translated between character sets.
    rs_atype_t* at = constrtype(cd, BT_DATA);
    rs_aval_t* av = rs_aval_create(cd, at);
    if (data == nullptr || !rs_aval_setchar(cd, at, av, data, len)) {
        (void)rs_aval_setnull(cd, at, av);
    }
    pushconstr(cur, relop, b, at, av);
    return SA_RC_SUCC;
}

int sa_cur_searchforupdate(sa_cur_t* cur) {
    checkcur(cur);
    // Searches here are read-only: nothing in this build may ask for one
    // that locks its rows.
    ss_error;
    return SA_ERR_FAILED;
}

int sa_cur_searchbyrowid(sa_cur_t* cur, const char* rowid, unsigned int len) {
    checkcur(cur);
    (void)rowid;
    (void)len;
    // Rows are reached by key only in this build.
    ss_error;
    return SA_ERR_FAILED;
}

// Opens the table-level search with the bound columns, ORDER BY items and constraints gathered so
// far. When the table level cannot give the whole order, all rows are read and sorted here before
// the call returns. SA_RC_END means that the sort found nothing from the range start on.
int sa_cur_search(sa_cur_t* cur) {
    int entered = cur_enter(cur, NEED_OPEN | NEED_NOSEARCH);
    if (entered != SA_RC_SUCC) {
        return entered;
    }
    rs_sysi_t* cd = cur->cd;
    if (tb_trans_beginifneeded(cd, cur->readtrans, &cur->errh) == TB_TRANS_REFUSED) {
        return cur_fail(cur, SA_ERR_FAILED);
    }
    cur->relcur = tb_relcur_create(cd, cur->readtrans, cur->relh, TB_RELCUR_READ);
    unsigned nbinds = su_pa_nelems(cur->binds);
    // One place more than the binds, for the -1 that ends the list.
    int* proj = static_cast<int*>(SsMemAlloc((nbinds + 1) * sizeof(int)));
    unsigned n = 0;
    sa_colbind_t* b;
    su_pa_do_get(cur->binds, i, b) {
        proj[n++] = b->col;
    }
    proj[n] = -1;
    if (n > 0) {
        tb_relcur_project(cd, cur->relcur, proj);
    }
    sa_ordkey_t* k;
    su_pa_do_get(cur->orderby, i, k) {
        tb_relcur_orderby(cd, cur->relcur, k->ok_ano, true);
    }
    sa_constr_t* c;
    su_pa_do_get(cur->constrs, i, c) {
        // The table level is given no range-start relation, only the comparison it stands for.
        int relop = c->relop == REL_RANGESTART ? REL_GE : c->relop;
        tb_relcur_constr(cd, cur->relcur, c->bind->col, relop, c->atype, c->aval, cur->esctype, cur->escval);
    }
    // Set before the open is tried, so a refused search still counts as running. Fetches then
    // answer SA_RC_END, and new constraints need an sa_cur_open first.
    cur->searching = true;
    if (!tb_relcur_open(cd, cur->relcur, &cur->errh)) {
        tb_relcur_free(cd, cur->relcur);
        cur->relcur = nullptr;
        SsMemFree(proj);
        return cur_fail(cur, SA_ERR_OPENREFUSED);
    }
    int word = 0;
    cur->norderby = tb_relcur_norderby(cd, cur->relcur, &word);
    tb_relcur_search(cd, cur->relcur);
    cur->searchttype = tb_relcur_ttype(cd, cur->relcur);
    int rc = SA_RC_SUCC;
    // With two ORDER BY items of which the table level serves one, 1 < 2 and the rows go through
    // the local sort. Without any items the test is 0 < 0 at the least, and rows are read
    // directly.
    if (cur->norderby < static_cast<int>(su_pa_nelems(cur->orderby))) {
        rc = localsort(cur, n > 0 ? proj : nullptr);
        // The rows are all in the sort (or the search failed): the
        // table-level cursor has nothing more to give.
        tb_relcur_free(cd, cur->relcur);
        cur->relcur = nullptr;
    }
    SsMemFree(proj);
    return rc;
}

int sa_cur_fetchnext(sa_cur_t* cur) {
    return fetch(cur, true);
}

int sa_cur_fetchprev(sa_cur_t* cur) {
    return fetch(cur, false);
}

// ==== column iterator ===============================================================================

sa_tupleiter_t* sa_tupleiter_create(sa_con_t* con, const char* tablename) {
    checkcon(con);
    rs_ttype_t* ttype = sa_con_ttypefind(con, tablename);
    if (ttype == nullptr) {
        return nullptr;
    }
    sa_tupleiter_t* it = static_cast<sa_tupleiter_t*>(SsMemAlloc(sizeof(sa_tupleiter_t)));
    it->cd = con->cd;
    // An own link to the type, because the cache may drop its entry while the iterator is in use.
    it->ttype = rs_ttype_copy(con->cd, ttype);
    it->ncols = rs_ttype_sql_nattrs(con->cd, ttype);
    it->next = 0;
    return it;
}

int sa_tupleiter_next(sa_tupleiter_t* iter, const char** p_name, int* p_typeclass) {
    ss_assert(iter != nullptr);
    while (iter->next < iter->ncols) {
        // Moved on before the column is looked at, so a skipped pseudo column is not met again,
        // and once the end is reached each further call returns 0.
        int i = iter->next++;
        rs_atype_t* at = rs_ttype_sql_atype(iter->cd, iter->ttype, i);
        if (at == nullptr || rs_atype_pseudo(iter->cd, at)) {
            continue;
        }
        // Either out pointer may be null when the caller does not want that part.
        if (p_name != nullptr) {
            *p_name = rs_ttype_sql_aname(iter->cd, iter->ttype, i);
        }
        if (p_typeclass != nullptr) {
            *p_typeclass = rs_atype_datatype(iter->cd, at);
        }
        return 1;
    }
    return 0;
}

void sa_tupleiter_free(sa_tupleiter_t* iter) {
    ss_assert(iter != nullptr);
    rs_ttype_free(iter->cd, iter->ttype);
    SsMemFree(iter);
}
