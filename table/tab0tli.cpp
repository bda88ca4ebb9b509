// tab0tli: internal cursor connections and cursors.
#include "table/tab0tli.h"

#include <cstring>

#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "services/su0inifi.h"
#include "table/tab0blob.h"
#include "table/tab0conn.h"
#include "table/tab0relc.h"
#include "table/tab0relh.h"
#include "table/tab0tran.h"
#include "types/rs0avcv.h"
#include "types/rs0sysi.h"
#include "types/rs0tval.h"

namespace {

// Engine error codes pass into the latch as they are; anything else is
// latched as the generic failure.
constexpr int LATCH_LOW = 10000;
constexpr int LATCH_HIGH = 10051;
constexpr int LATCH_OTHER = 10002;

constexpr ss_uint4_t BLOB_LIMIT = 65535;

// The stored number tells a connection (205) from a cursor (206), so passing the wrong kind of
// object, or one already marked TB_TLI_FREED, stops at the assertion.
void check(const tb_tlicon_t* tcon) { ss_assert(tcon != nullptr && tcon->tc_chk == TB_TLICON_CHK); }
void check(const tb_tlicur_t* tcur) { ss_assert(tcur != nullptr && tcur->tc_chk == TB_TLICUR_CHK); }

// Connections and cursors keep the same three error fields, so both pass their addresses here. The
// pointers are reset after the release, which lets a second clear or a later geterror see a plain
// "no error" state.
void clearerror(rs_sysi_t* cd, su_err_t** p_errh, char** p_errstr, int* p_errcode) {
    if (*p_errh != nullptr) {
        rs_error_free(cd, *p_errh);
        *p_errh = nullptr;
    }
    SsMemFree(*p_errstr);
    *p_errstr = nullptr;
    *p_errcode = 0;
}

// Both outputs are optional: tb_tlicon_errcode asks for the code alone and passes null for the
// text. The returned text belongs to the connection or cursor and goes away at its next
// clearerror.
int geterror(rs_sysi_t* cd, su_err_t* errh, char** p_errstr, int* p_errcode, const char** p_text, int* p_code) {
    if (errh == nullptr) {
        if (p_text != nullptr) {
            *p_text = nullptr;
        }
        if (p_code != nullptr) {
            *p_code = 0;
        }
        return 0;
    }
    // The text and the code are produced together on the first request and kept. A null text
    // therefore means the stored code is not filled in yet, and replacing the error object without
    // clearing the text would bring back the old answer.
    if (*p_errstr == nullptr) {
        rs_error_info(cd, errh, p_errcode, p_errstr);
    }
    if (p_text != nullptr) {
        *p_text = *p_errstr;
    }
    if (p_code != nullptr) {
        *p_code = *p_errcode;
    }
    return 1;
}

tb_tlicon_t* newcon(tb_connect_t* tbcon, int internal, tb_trans_t* trans, int owntrans) {
    auto* tcon = static_cast<tb_tlicon_t*>(SsMemAlloc(sizeof(tb_tlicon_t)));
    tb_tlicon_init(tcon, tbcon, internal, trans, owntrans);
    return tcon;
}

// A commit-like step operation run until done: 0, or 100.
template <typename Step>
int rununtildone(tb_tlicon_t* tcon, su_err_t** p_errh, Step step) {
    // The step reports through done whether it has finished; a result of 1 with done still 0 means
    // it must be called again. Two calls giving 1 and done 0, then 1 and done 1, end as 0, while
    // any result other than 1 ends the loop at once as 100.
    int done = 0;
    int ok;
    do {
        ok = step(tcon->tc_cd, tcon->tc_trans, &done, p_errh);
    } while (ok == 1 && done == 0);
    return ok == 1 ? TLI_RC_SUCC : TLI_ERR_FAILED;
}

// ---- cursors ----------------------------------------------------------------------------

// The code as the cursor's error object too.
int seterror(tb_tlicur_t* tcur, int code) {
    // Callers clear the previous error earlier in the same operation, so the new object does not
    // land on top of one still held.
    rs_error_create(&tcur->tc_errh, code);
    return code;
}

// The SQL column of name, or -1.
int colbyname(tb_tlicur_t* tcur, const char* colname) {
    return rs_ttype_sql_anobyname(tcur->tc_cd, tcur->tc_ttype, colname);
}

// Gives the first binding met for the column. A column bound twice has two entries, and the NULL
// flag functions then reach just this one.
tb_tlibind_t* bindofcol(tb_tlicur_t* tcur, int col) {
    tb_tlibind_t* b;
    su_pa_do_get(tcur->tc_binds, i, b) {
        if (b->tb_col == col) {
            return b;
        }
    }
    return nullptr;
}

// What a bind type does: the type of a temporary constraint value, the
// fetch of a column's value (or NULL) into the variable, and the setting
// of a value from the variable (1, or 0 when it does not convert; a null
// pointer of the pointer types sets NULL).
struct bindtype_t {
    // Used by typedconstr alone, to build its temporary value; fetches and writes take the type
    // from the column itself.
    int bt_sqltype;
    void (*bt_fetch)(rs_sysi_t* cd, rs_atype_t* at, rs_aval_t* av, bool null, void* var, ss_int4_t* lenvar);
    int (*bt_set)(rs_sysi_t* cd, rs_atype_t* at, rs_aval_t* av, const void* var, const ss_int4_t* lenvar);
};

// Reads the caller's untyped variable as a T. For the pointer types T is itself a pointer, so var
// is then the address of the caller's pointer and not of the data.
template <typename T>
const T& varof(const void* var) {
    return *static_cast<const T*>(var);
}

// NULL for a null pointer, else set(value).
template <typename T, typename Set>
int setornull(rs_sysi_t* cd, rs_atype_t* at, rs_aval_t* av, T* value, Set set) {
    return value == nullptr ? rs_aval_setnull(cd, at, av) : set(value);
}

// A NULL column gives 0 here, the same as a stored 0; the caller tells them apart with
// tb_tlicur_isnull.
void fetchint4(rs_sysi_t* cd, rs_atype_t* at, rs_aval_t* av, bool null, void* var, ss_int4_t*) {
    *static_cast<ss_int4_t*>(var) = null ? 0 : rs_aval_long(cd, at, av);
}
int setint4(rs_sysi_t* cd, rs_atype_t* at, rs_aval_t* av, const void* var, const ss_int4_t*) {
    return rs_aval_setlong(cd, at, av, varof<ss_int4_t>(var));
}

// Indexed directly by TLI_TYPE_*, so the entries must stay in the order of that enum, and a new
// type needs both an entry here and a raised TLI_TYPE_MAX. For example, type 5 picks the VARCHAR
// entry.
const bindtype_t BINDTYPES[TLI_TYPE_MAX + 1] = {
    {RSSQLDT_INTEGER, fetchint4, setint4},  // TLI_TYPE_INT
    {RSSQLDT_INTEGER, fetchint4, setint4},  // TLI_TYPE_LONG
    {RSSQLDT_REAL,
     [](rs_sysi_t* cd, rs_atype_t* at, rs_aval_t* av, bool null, void* var, ss_int4_t*) {
         *static_cast<float*>(var) = null ? 0.0f : rs_aval_float(cd, at, av);
     },
     [](rs_sysi_t* cd, rs_atype_t* at, rs_aval_t* av, const void* var, const ss_int4_t*) {
         return rs_aval_setfloat(cd, at, av, varof<float>(var));
     }},
    {RSSQLDT_DOUBLE,
     [](rs_sysi_t* cd, rs_atype_t* at, rs_aval_t* av, bool null, void* var, ss_int4_t*) {
         *static_cast<double*>(var) = null ? 0.0 : rs_aval_double(cd, at, av);
     },
     [](rs_sysi_t* cd, rs_atype_t* at, rs_aval_t* av, const void* var, const ss_int4_t*) {
         return rs_aval_setdouble(cd, at, av, varof<double>(var));
     }},
    {RSSQLDT_DECIMAL,
     [](rs_sysi_t* cd, rs_atype_t* at, rs_aval_t* av, bool null, void* var, ss_int4_t*) {
         if (!null) {
             *static_cast<dt_dfl_t*>(var) = rs_aval_dfl(cd, at, av);
         }
     },
     [](rs_sysi_t* cd, rs_atype_t* at, rs_aval_t* av, const void* var, const ss_int4_t*) {
         return rs_aval_setdfl(cd, at, av, varof<dt_dfl_t>(var));
     }},
    {RSSQLDT_VARCHAR,
     [](rs_sysi_t* cd, rs_atype_t* at, rs_aval_t* av, bool null, void* var, ss_int4_t*) {
         *static_cast<char**>(var) = null ? nullptr : rs_aval_charptr(cd, at, av);
     },
     [](rs_sysi_t* cd, rs_atype_t* at, rs_aval_t* av, const void* var, const ss_int4_t*) {
         // The variable holds a char*, so one level is read first; a null there writes NULL even
         // when the binding's NULL flag is clear.
         return setornull(cd, at, av, varof<const char*>(var),
                          [&](const char* s) { return rs_aval_setstr(cd, at, av, s); });
     }},
    {RSSQLDT_DATE,
     [](rs_sysi_t* cd, rs_atype_t* at, rs_aval_t* av, bool null, void* var, ss_int4_t*) {
         if (!null) {
             std::memcpy(var, rs_aval_date(cd, at, av), sizeof(dt_date_t));
         }
     },
     [](rs_sysi_t* cd, rs_atype_t* at, rs_aval_t* av, const void* var, const ss_int4_t*) {
         // The variable is the date itself and not a pointer to one, so there is no null pointer
         // case; NULL is written through the binding's flag.
         return rs_aval_setdate(cd, at, av, static_cast<const dt_date_t*>(var));
     }},
    {RSSQLDT_VARBINARY,
     [](rs_sysi_t* cd, rs_atype_t* at, rs_aval_t* av, bool null, void* var, ss_int4_t* lenvar) {
         // Starts at 0 so that a NULL column reports length 0 along with the null pointer. The
         // length variable is written in both cases, so a binding of this type must have one.
         va_index_t len = 0;
         *static_cast<char**>(var) = null ? nullptr : rs_aval_chardata(cd, at, av, &len);
         *lenvar = static_cast<ss_int4_t>(len);
     },
     [](rs_sysi_t* cd, rs_atype_t* at, rs_aval_t* av, const void* var, const ss_int4_t* lenvar) {
         return setornull(cd, at, av, varof<const char*>(var), [&](const char* d) {
             // The length is read inside the callback, hence just for a non-null pointer; the
             // caller need not set it when writing NULL.
             return rs_aval_setchar(cd, at, av, d, static_cast<std::size_t>(*lenvar));
         });
     }},
    {RSSQLDT_VARBINARY,
     [](rs_sysi_t* cd, rs_atype_t* at, rs_aval_t* av, bool null, void* var, ss_int4_t*) {
         *static_cast<va_t**>(var) = null ? nullptr : rs_aval_va(cd, at, av);
     },
     [](rs_sysi_t* cd, rs_atype_t* at, rs_aval_t* av, const void* var, const ss_int4_t*) {
         return setornull(cd, at, av, varof<const va_t*>(var),
                          [&](const va_t* va) { return rs_aval_setva(cd, at, av, va); });
     }},
};

const bindtype_t& bindtype(int type) {
    // Guards the table access for every user of BINDTYPES, including typedconstr, which does not
    // pass through the check in tb_tlicur_bind.
    ss_rc_assert(type >= 0 && type <= TLI_TYPE_MAX, type);
    return BINDTYPES[type];
}

// Fills the binding from its column's value in a fetched row.
void fetchbind(rs_sysi_t* cd, rs_ttype_t* ttype, rs_tval_t* row, tb_tlibind_t* b) {
    rs_atype_t* at = rs_ttype_sql_atype(cd, ttype, b->tb_col);
    rs_aval_t* av = rs_tval_sql_aval(cd, ttype, row, b->tb_col);
    // The flag is refreshed at each fetch, so it overwrites whatever tb_tlicur_setnull or
    // tb_tlicur_clearnull left. For the types whose variable stays unchanged on NULL it is the one
    // sign that the old content is not this row's.
    b->tb_isnull = rs_aval_isnull(cd, at, av);
    bindtype(b->tb_type).bt_fetch(cd, at, av, b->tb_isnull, b->tb_var, b->tb_lenvar);
}

// Sets the binding's column in a new row: 1, or 0 when the value does
// not convert.
int writebind(rs_sysi_t* cd, rs_ttype_t* ttype, rs_tval_t* row, tb_tlibind_t* b) {
    rs_atype_t* at = rs_ttype_sql_atype(cd, ttype, b->tb_col);
    rs_aval_t* av = rs_tval_sql_aval(cd, ttype, row, b->tb_col);
    // The flag wins over the variable: once set, the column is written as NULL whatever the
    // variable holds, until the flag is cleared or a fetch delivers a value that is not NULL.
    if (b->tb_isnull) {
        return rs_aval_setnull(cd, at, av);
    }
    return bindtype(b->tb_type).bt_set(cd, at, av, b->tb_var, b->tb_lenvar);
}

// Begins the transaction when needed and, when the connection owns it, a
// statement: true, or false with the refusal as the cursor's error.
bool beginwrite(tb_tlicur_t* tcur) {
    if (tb_trans_beginifneeded(tcur->tc_cd, tcur->tc_trans, &tcur->tc_errh) == TB_TRANS_REFUSED) {
        return false;
    }
    // In a transaction owned by someone else no statement is begun, since its bounds are the
    // owner's business. writeend and writefailed test the same field, so begin and end stay
    // paired.
    if (tcur->tc_con->tc_owntrans) {
        tb_trans_stmtbegin(tcur->tc_cd, tcur->tc_trans);
    }
    return true;
}

// An internal connection's failed write is latched into its transaction
// and answered 0.  A transaction that holds no latch after that (its
// begin was refused, so it is idle) could not fail its commit, so the
// failure is the write's own result.
int latched(tb_tlicur_t* tcur) {
    // Latching has to come before the question: the answer 0 is allowed only if the transaction
    // now holds the failure and will refuse its commit.
    tb_tlicur_latcherror(tcur);
    return tb_trans_isfailed(tcur->tc_cd, tcur->tc_trans) ? TLI_RC_SUCC : TLI_ERR_FAILED;
}

// The failure of a write: the statement rolled back when the connection
// owns it; 100 for a user connection, the latch and 0 for an internal one.
int writefailed(tb_tlicur_t* tcur) {
    // The statement rollback leaves the cursor's error in place, which latched needs afterwards to
    // find the code, and which a user connection's caller reads.
    if (tcur->tc_con->tc_owntrans) {
        (void)tb_tlicon_stmtrollback(tcur->tc_con);
    }
    if (!tcur->tc_internal) {
        return TLI_ERR_FAILED;
    }
    return latched(tcur);
}

// The end of a write by the result of the layer below (1 done).
int writeend(tb_tlicur_t* tcur, int rc) {
    // Results 0 and 3 both count as failures here, 0 also being what the callers pass when
    // beginwrite refused.
    if (rc != 1) {
        return writefailed(tcur);
    }
    // Without ownership the write is finished at this point; it stays pending in the caller's
    // transaction and is settled by that transaction's commit or rollback.
    if (!tcur->tc_con->tc_owntrans) {
        return TLI_RC_SUCC;
    }
    // Each write on an owning connection is a statement of its own, so its end may still fail
    // after the layer below accepted the row. The commit puts its error into the connection, not
    // the cursor.
    if (tb_tlicon_stmtcommit(tcur->tc_con) == TLI_RC_SUCC) {
        return TLI_RC_SUCC;
    }
    if (!tcur->tc_internal) {
        return TLI_ERR_FAILED;
    }
    // The statement is gone with its writes: latch its failure, so that the
    // transaction cannot commit the rest of the change.
    rs_error_copy(&tcur->tc_errh, tcur->tc_con->tc_errh);
    return latched(tcur);
}

// A constraint through a temporary value of the bind type's SQL type set
// from var as a write of that bind type sets it: 105 when the value does
// not convert.
int typedconstr(tb_tlicur_t* tcur, const char* colname, int relop, int type, const void* var,
                const ss_int4_t* lenvar) {
    // The order of work is check, build, set, constrain, free. The checks repeat those of
    // tb_tlicur_constr so that an open cursor or an unknown column is answered before a temporary
    // value is made.
    rs_sysi_t* cd = tcur->tc_cd;
    tb_tlicur_clearerror(tcur);
    if (tcur->tc_isopen) {
        return seterror(tcur, TLI_ERR_CUROPEN);
    }
    if (colbyname(tcur, colname) < 0) {
        return seterror(tcur, TLI_ERR_COLNAME);
    }
    // The temporary value has the SQL type of the bind type, not of the column. An int constraint
    // on a DECIMAL column, for instance, is handed down as an INTEGER value.
    const bindtype_t& bt = bindtype(type);
    rs_atype_t* at = rs_atype_createbysqltype(cd, bt.bt_sqltype, -1, -1);
    rs_aval_t* av = rs_aval_create(cd, at);
    int rc;
    if (bt.bt_set(cd, at, av, var, lenvar) == 0) {
        rc = seterror(tcur, TLI_ERR_OPEN);
    } else {
        rc = tb_tlicur_constr(tcur, colname, relop, at, av);
    }
    // Reached on both branches, so the temporary value and type are released whether or not the
    // value converted. The value goes first because freeing it needs its type.
    rs_aval_free(cd, at, av);
    rs_atype_free(cd, at);
    return rc;
}

}  // namespace

// ==== connections ==========================================================================

void tb_tlicon_init(tb_tlicon_t* tcon, tb_connect_t* tbcon, int internal, tb_trans_t* trans, int owntrans) {
    // Every field of the structure is assigned here, and newcon relies on that for freshly
    // allocated memory; a field added to the structure must be set here too.
    tcon->tc_chk = TB_TLICON_CHK;
    tcon->tc_tbcon = tbcon;
    // The connection works with the table connection's cd, which need not be the cd given to
    // tb_tlicon_createsys or tb_tlicon_createtrans.
    tcon->tc_cd = tbcon->tc_cd;
    tcon->tc_trans = trans;
    tcon->tc_internal = internal;
    tcon->tc_owntrans = owntrans;
    tcon->tc_errh = nullptr;
    tcon->tc_errstr = nullptr;
    tcon->tc_errcode = 0;
}

tb_tlicon_t* tb_tlicon_createsys(rs_sysi_t* cd) {
    tb_connect_t* tbcon = rs_sysi_tbcon(cd);
    ss_assert(tbcon != nullptr);
    // The transaction is created for the caller's cd, while the connection's later calls on it use
    // the table connection's cd.
    tb_trans_t* trans = tb_trans_create(cd);
    if (tbcon->tc_nolog) {
        tb_trans_setnolog(cd, trans);
    }
    return newcon(tbcon, 1, trans, 1);
}

tb_tlicon_t* tb_tlicon_createtrans(rs_sysi_t* cd, tb_trans_t* trans) {
    tb_connect_t* tbcon = rs_sysi_tbcon(cd);
    ss_assert(tbcon != nullptr && trans != nullptr);
    return newcon(tbcon, 1, trans, 0);
}

void tb_tlicon_free(tb_tlicon_t* tcon) {
    check(tcon);
    // A borrowed transaction is left alone, so after tb_tlicon_createtrans the caller still has to
    // end and free it.
    if (tcon->tc_owntrans) {
        tb_trans_free(tcon->tc_cd, tcon->tc_trans);
    }
    tb_tlicon_clearerror(tcon);
    // Marked before the release so that check can stop a stale pointer, as long as the memory has
    // not been reused.
    tcon->tc_chk = TB_TLI_FREED;
    SsMemFree(tcon);
}

// The answer is 0 even when the begin is refused; a caller that must know has to look at the
// connection's error afterwards.
int tb_tlicon_begin(tb_tlicon_t* tcon) {
    check(tcon);
    tb_tlicon_clearerror(tcon);
    (void)tb_trans_beginifneeded(tcon->tc_cd, tcon->tc_trans, &tcon->tc_errh);
    return TLI_RC_SUCC;
}

int tb_tlicon_commit(tb_tlicon_t* tcon) {
    check(tcon);
    tb_tlicon_clearerror(tcon);
    return rununtildone(tcon, &tcon->tc_errh, tb_trans_commit);
}

int tb_tlicon_rollback(tb_tlicon_t* tcon) {
    check(tcon);
    tb_tlicon_clearerror(tcon);
    // The lambda fits the rollback, which takes an extra argument, to the shape rununtildone
    // expects of a step.
    return rununtildone(tcon, &tcon->tc_errh, [](rs_sysi_t* cd, tb_trans_t* trans, int* p_done, su_err_t** p_errh) {
        return tb_trans_rollback(cd, trans, false, p_done, p_errh);
    });
}

int tb_tlicon_stmtcommit(tb_tlicon_t* tcon) {
    check(tcon);
    tb_tlicon_clearerror(tcon);
    return rununtildone(tcon, &tcon->tc_errh, tb_trans_stmtcommit);
}

int tb_tlicon_stmtrollback(tb_tlicon_t* tcon) {
    check(tcon);
    // With no place given for an error, a failure of the rollback itself shows just as 100, and
    // the error that led to it stays readable.
    return rununtildone(tcon, nullptr, tb_trans_stmtrollback);
}

int tb_tlicon_geterror(tb_tlicon_t* tcon, const char** p_text, int* p_code) {
    check(tcon);
    return geterror(tcon->tc_cd, tcon->tc_errh, &tcon->tc_errstr, &tcon->tc_errcode, p_text, p_code);
}

int tb_tlicon_errcode(tb_tlicon_t* tcon) {
    int code = 0;
    (void)tb_tlicon_geterror(tcon, nullptr, &code);
    return code;
}

void tb_tlicon_clearerror(tb_tlicon_t* tcon) {
    check(tcon);
    clearerror(tcon->tc_cd, &tcon->tc_errh, &tcon->tc_errstr, &tcon->tc_errcode);
}

rs_sysi_t* tb_tlicon_cd(tb_tlicon_t* tcon) {
    check(tcon);
    return tcon->tc_cd;
}

tb_trans_t* tb_tlicon_trans(tb_tlicon_t* tcon) {
    check(tcon);
    return tcon->tc_trans;
}

dbe_db_t* tb_tlicon_db(tb_tlicon_t* tcon) {
    check(tcon);
    return tcon->tc_tbcon->tc_db;
}

ss_int4_t tb_tlicon_collation(tb_tlicon_t* tcon) {
    check(tcon);
    return tcon->tc_tbcon->tc_tdb->tdb_collation;
}

// Affects cursors created from now on. A cursor copies the flag at its creation, so existing ones
// keep answering failed writes the old way.
void tb_tlicon_setinternal(tb_tlicon_t* tcon, int internal) {
    check(tcon);
    tcon->tc_internal = internal;
}

// ==== cursors ==============================================================================

tb_tlicur_t* tb_tlicur_create(tb_tlicon_t* tcon, const char* schema, const char* name) {
    check(tcon);
    tb_tlicon_clearerror(tcon);
    rs_sysi_t* cd = tcon->tc_cd;
    // The table is looked up before anything is allocated, so a failure leaves nothing to release
    // and just the error in the connection.
    tb_relh_t* tbrelh = tb_relh_create(cd, name, schema, nullptr, TB_RELH_DIRECT, nullptr, nullptr, &tcon->tc_errh);
    if (tbrelh == nullptr) {
        return nullptr;
    }
    auto* tcur = static_cast<tb_tlicur_t*>(SsMemAlloc(sizeof(tb_tlicur_t)));
    tcur->tc_chk = TB_TLICUR_CHK;
    // The cursor keeps the plain pointer, and its writes read the connection's ownership flag and
    // end statements through it, so the connection must stay alive while the cursor is in use.
    tcur->tc_con = tcon;
    tcur->tc_cd = cd;
    tcur->tc_binds = su_pa_init();
    tcur->tc_trans = tcon->tc_trans;
    tcur->tc_tbrelh = tbrelh;
    // Both this and the row type below are obtained through the table handle, and tb_tlicur_free
    // releases neither on its own, just the handle.
    tcur->tc_relh = tb_relh_rsrelh(cd, tbrelh);
    tcur->tc_ttype = rs_relh_ttype(cd, tcur->tc_relh);
    // The escape value lives as long as the cursor because tb_tlicur_constr hands it over with
    // each constraint.
    tcur->tc_escatype = rs_atype_createvarchar(cd);
    tcur->tc_escaval = rs_aval_create(cd, tcur->tc_escatype);
    (void)rs_aval_setstr(cd, tcur->tc_escatype, tcur->tc_escaval, "\\");
    tcur->tc_relcur = tb_relcur_create(cd, tcur->tc_trans, tbrelh, TB_RELCUR_READ);
    tb_relcur_notrace(cd, tcur->tc_relcur);
    tcur->tc_curttype = nullptr;
    tcur->tc_errh = nullptr;
    tcur->tc_isopen = false;
    tcur->tc_norderby = 0;
    tcur->tc_internal = tcon->tc_internal;
    tcur->tc_errstr = nullptr;
    tcur->tc_errcode = 0;
    return tcur;
}

// Releases the binding records but not the variables they point to, which stay the caller's.
void tb_tlicur_free(tb_tlicur_t* tcur) {
    check(tcur);
    rs_sysi_t* cd = tcur->tc_cd;
    tb_tlicur_clearerror(tcur);
    tb_tlibind_t* b;
    su_pa_do_get(tcur->tc_binds, i, b) {
        ss_assert(b->tb_type >= 0 && b->tb_type <= TLI_TYPE_MAX);
        SsMemFree(b);
    }
    su_pa_done(tcur->tc_binds);
    // The relation cursor refers to the handle: it goes first.
    tb_relcur_free(cd, tcur->tc_relcur);
    tb_relh_free(cd, tcur->tc_tbrelh);
    // The value is freed before its type, as freeing it takes the type as an argument.
    rs_aval_free(cd, tcur->tc_escatype, tcur->tc_escaval);
    rs_atype_free(cd, tcur->tc_escatype);
    tcur->tc_chk = TB_TLI_FREED;
    SsMemFree(tcur);
}

// Stores the address, not the value: the variable must outlive every later fetch and write, and a
// write uses what it holds at that moment. A second binding of the same column is added beside the
// first and does not replace it.
int tb_tlicur_bind(tb_tlicur_t* tcur, const char* colname, int type, void* var, ss_int4_t* lenvar) {
    check(tcur);
    ss_assert(type >= 0 && type <= TLI_TYPE_MAX);
    tb_tlicur_clearerror(tcur);
    // Bindings must be complete before the open, because the open builds the column selection from
    // them. No function here sets tc_isopen back to false, so a cursor serves one successful open.
    if (tcur->tc_isopen) {
        return seterror(tcur, TLI_ERR_CUROPEN);
    }
    int col = colbyname(tcur, colname);
    if (col < 0) {
        return seterror(tcur, TLI_ERR_COLNAME);
    }
    auto* b = static_cast<tb_tlibind_t*>(SsMemAlloc(sizeof(tb_tlibind_t)));
    b->tb_col = col;
    b->tb_type = type;
    b->tb_isnull = false;
    b->tb_var = var;
    b->tb_lenvar = lenvar;
    (void)su_pa_insert(tcur->tc_binds, b);
    return TLI_RC_SUCC;
}

int tb_tlicur_bindint(tb_tlicur_t* tcur, const char* colname, ss_int4_t* var) {
    return tb_tlicur_bind(tcur, colname, TLI_TYPE_INT, var, nullptr);
}
int tb_tlicur_bindlong(tb_tlicur_t* tcur, const char* colname, ss_int4_t* var) {
    return tb_tlicur_bind(tcur, colname, TLI_TYPE_LONG, var, nullptr);
}
int tb_tlicur_bindfloat(tb_tlicur_t* tcur, const char* colname, float* var) {
    return tb_tlicur_bind(tcur, colname, TLI_TYPE_FLOAT, var, nullptr);
}
int tb_tlicur_binddouble(tb_tlicur_t* tcur, const char* colname, double* var) {
    return tb_tlicur_bind(tcur, colname, TLI_TYPE_DOUBLE, var, nullptr);
}
int tb_tlicur_binddfl(tb_tlicur_t* tcur, const char* colname, dt_dfl_t* var) {
    return tb_tlicur_bind(tcur, colname, TLI_TYPE_DFL, var, nullptr);
}
int tb_tlicur_bindstr(tb_tlicur_t* tcur, const char* colname, char** var) {
    return tb_tlicur_bind(tcur, colname, TLI_TYPE_STR, var, nullptr);
}
int tb_tlicur_binddate(tb_tlicur_t* tcur, const char* colname, dt_date_t* var) {
    return tb_tlicur_bind(tcur, colname, TLI_TYPE_DATE, var, nullptr);
}
int tb_tlicur_binddata(tb_tlicur_t* tcur, const char* colname, char** var, ss_int4_t* lenvar) {
    return tb_tlicur_bind(tcur, colname, TLI_TYPE_DATA, var, lenvar);
}
int tb_tlicur_bindaval(tb_tlicur_t* tcur, const char* colname, va_t** var) {
    return tb_tlicur_bind(tcur, colname, TLI_TYPE_AVAL, var, nullptr);
}

int tb_tlicur_nullflag(tb_tlicur_t* tcur, const char* colname, int mode) {
    check(tcur);
    ss_assert(mode == TLI_NULL_GET || mode == TLI_NULL_SET || mode == TLI_NULL_CLEAR);
    // The pending error is cleared in the GET mode as well, so read an error before asking
    // tb_tlicur_isnull.
    tb_tlicur_clearerror(tcur);
    int col = colbyname(tcur, colname);
    tb_tlibind_t* b = col >= 0 ? bindofcol(tcur, col) : nullptr;
    if (b == nullptr) {
        // In the GET mode an unknown or unbound column looks the same as a column that is not
        // NULL, and no error is set.
        return mode == TLI_NULL_GET ? 0 : seterror(tcur, TLI_ERR_COLNAME);
    }
    switch (mode) {
        case TLI_NULL_GET:
            return b->tb_isnull ? 1 : 0;
        case TLI_NULL_SET:
            b->tb_isnull = true;
            return TLI_RC_SUCC;
        default:
            b->tb_isnull = false;
            return TLI_RC_SUCC;
    }
}

int tb_tlicur_isnull(tb_tlicur_t* tcur, const char* colname) {
    return tb_tlicur_nullflag(tcur, colname, TLI_NULL_GET);
}
int tb_tlicur_setnull(tb_tlicur_t* tcur, const char* colname) {
    return tb_tlicur_nullflag(tcur, colname, TLI_NULL_SET);
}
int tb_tlicur_clearnull(tb_tlicur_t* tcur, const char* colname) {
    return tb_tlicur_nullflag(tcur, colname, TLI_NULL_CLEAR);
}

int tb_tlicur_orderby(tb_tlicur_t* tcur, const char* colname) {
    check(tcur);
    tb_tlicur_clearerror(tcur);
    if (tcur->tc_isopen) {
        return seterror(tcur, TLI_ERR_CUROPEN);
    }
    int col = colbyname(tcur, colname);
    if (col < 0) {
        return seterror(tcur, TLI_ERR_COLNAME);
    }
    tb_relcur_orderby(tcur->tc_cd, tcur->tc_relcur, col, true);
    // Counted so that tb_tlicur_open can compare the order asked for with the order the search
    // delivers.
    tcur->tc_norderby++;
    return TLI_RC_SUCC;
}

int tb_tlicur_constr(tb_tlicur_t* tcur, const char* colname, int relop, rs_atype_t* atype, rs_aval_t* aval) {
    check(tcur);
    tb_tlicur_clearerror(tcur);
    if (tcur->tc_isopen) {
        return seterror(tcur, TLI_ERR_CUROPEN);
    }
    int col = colbyname(tcur, colname);
    if (col < 0) {
        return seterror(tcur, TLI_ERR_COLNAME);
    }
    // Constraints add to what the relation cursor already holds; nothing is searched until the
    // open.
    tb_relcur_constr(tcur->tc_cd, tcur->tc_relcur, col, relop, atype, aval, tcur->tc_escatype, tcur->tc_escaval);
    return TLI_RC_SUCC;
}

int tb_tlicur_constrint4(tb_tlicur_t* tcur, const char* colname, int relop, ss_int4_t value) {
    return typedconstr(tcur, colname, relop, TLI_TYPE_INT, &value, nullptr);
}
int tb_tlicur_constrlong(tb_tlicur_t* tcur, const char* colname, int relop, long value) {
    return tb_tlicur_constrint4(tcur, colname, relop, static_cast<ss_int4_t>(value));
}
// Passes the address of the pointer, the same shape a bound char* variable has, so a null value
// becomes a constraint value of NULL.
int tb_tlicur_constrstr(tb_tlicur_t* tcur, const char* colname, int relop, const char* value) {
    return typedconstr(tcur, colname, relop, TLI_TYPE_STR, &value, nullptr);
}
int tb_tlicur_constrdate(tb_tlicur_t* tcur, const char* colname, int relop, const dt_date_t* value) {
    return typedconstr(tcur, colname, relop, TLI_TYPE_DATE, value, nullptr);
}
// The pointer and the length are both passed by address, matching a TLI_TYPE_DATA binding; with a
// null pointer the length is not looked at.
int tb_tlicur_constrdata(tb_tlicur_t* tcur, const char* colname, int relop, const char* data, ss_int4_t len) {
    return typedconstr(tcur, colname, relop, TLI_TYPE_DATA, &data, &len);
}
int tb_tlicur_constraval(tb_tlicur_t* tcur, const char* colname, int relop, const va_t* va) {
    return typedconstr(tcur, colname, relop, TLI_TYPE_AVAL, &va, nullptr);
}

int tb_tlicur_open(tb_tlicur_t* tcur) {
    check(tcur);
    rs_sysi_t* cd = tcur->tc_cd;
    tb_tlicur_clearerror(tcur);
    if (tcur->tc_isopen) {
        return seterror(tcur, TLI_ERR_CUROPEN);
    }
    const unsigned n = su_pa_nelems(tcur->tc_binds);
    // One slot more than the bindings, for the closing -1. Bindings on columns 2 and 0 give 2, 0,
    // -1, and a cursor with no bindings gives just -1.
    int* sel = static_cast<int*>(SsMemAlloc((n + 1) * sizeof(int)));
    unsigned k = 0;
    tb_tlibind_t* b;
    su_pa_do_get(tcur->tc_binds, i, b) { sel[k++] = b->tb_col; }
    sel[k] = -1;
    tb_relcur_project(cd, tcur->tc_relcur, sel);
    SsMemFree(sel);
    if (tb_relcur_open(cd, tcur->tc_relcur, &tcur->tc_errh) == 0) {
        // The relation cursor can refuse without an error object, and one is then made so that
        // geterror has something to tell. Otherwise its own error stays, and the code from
        // geterror may differ from the 105 returned.
        if (tcur->tc_errh == nullptr) {
            return seterror(tcur, TLI_ERR_OPEN);
        }
        return TLI_ERR_OPEN;
    }
    int word = 0;
    // With two ORDER BY columns asked for and a search that delivers one, the counts differ and
    // the answer is 103, before the search is started.
    if (tb_relcur_norderby(cd, tcur->tc_relcur, &word) != tcur->tc_norderby) {
        return seterror(tcur, TLI_ERR_ORDERBY);
    }
    // A refused begin is reported by the first fetch, whose search meets it.
    su_err_t* refused = nullptr;
    (void)tb_trans_beginifneeded(cd, tcur->tc_trans, &refused);
    rs_error_free(cd, refused);
    tb_relcur_search(cd, tcur->tc_relcur);
    // Fetched rows are laid out by this type, so tb_tlicur_fetch uses it, while tb_tlicur_write
    // builds its rows with the table's type.
    tcur->tc_curttype = tb_relcur_ttype(cd, tcur->tc_relcur);
    tcur->tc_isopen = true;
    return TLI_RC_SUCC;
}

int tb_tlicur_fetch(tb_tlicur_t* tcur, bool forward) {
    check(tcur);
    rs_sysi_t* cd = tcur->tc_cd;
    tb_tlicur_clearerror(tcur);
    if (!tcur->tc_isopen) {
        return seterror(tcur, TLI_ERR_CURNOTOPEN);
    }
    // The transaction may have ended since the open, so it is begun again if needed. A refusal is
    // dropped here to leave tc_errh empty for the error the fetch itself may set.
    su_err_t* refused = nullptr;
    (void)tb_trans_beginifneeded(cd, tcur->tc_trans, &refused);
    rs_error_free(cd, refused);
    int done;
    rs_tval_t* row;
    // The relation cursor may return without having reached a row or an end; it is then called
    // again in the same direction, and the caller sees none of these rounds.
    do {
        done = TB_RELCUR_AGAIN;
        row = forward ? tb_relcur_next(cd, tcur->tc_relcur, &done, &tcur->tc_errh)
                      : tb_relcur_prev(cd, tcur->tc_relcur, &done, &tcur->tc_errh);
    } while (done == TB_RELCUR_AGAIN);
    if (done == TB_RELCUR_ERROR) {
        return TLI_ERR_FAILED;
    }
    // A null row without an error is the end in the direction of travel. The bound variables and
    // NULL flags keep the values of the row fetched before.
    if (row == nullptr) {
        return TLI_RC_END;
    }
    // A blob whose bytes fall short is read as NULL, which the bindings show.
    (void)tb_blob_fetchsmall(cd, tcur->tc_curttype, row, BLOB_LIMIT);
    tb_tlibind_t* b;
    // Runs after the blob step so that the variables and flags show its outcome. The text and data
    // pointers set here point to values of this row and are not copies.
    su_pa_do_get(tcur->tc_binds, i, b) { fetchbind(cd, tcur->tc_curttype, row, b); }
    return TLI_RC_SUCC;
}

int tb_tlicur_next(tb_tlicur_t* tcur) { return tb_tlicur_fetch(tcur, true); }
int tb_tlicur_prev(tb_tlicur_t* tcur) { return tb_tlicur_fetch(tcur, false); }

int tb_tlicur_write(tb_tlicur_t* tcur, bool insert) {
    check(tcur);
    rs_sysi_t* cd = tcur->tc_cd;
    rs_ttype_t* ttype = tcur->tc_ttype;
    tb_tlicur_clearerror(tcur);
    const int ncols = rs_ttype_sql_nattrs(cd, ttype);
    // Zeroed, with one entry for each SQL column; a bound column gets 1. In a table of four
    // columns with bindings on 1 and 3 the flags become 0, 1, 0, 1, which tells the layer below
    // which columns carry a given value.
    int* flags = static_cast<int*>(SsMemCalloc(static_cast<std::size_t>(ncols), sizeof(int)));
    rs_tval_t* row = rs_tval_create(cd, ttype);
    tb_tlibind_t* b;
    su_pa_do_get(tcur->tc_binds, i, b) {
        // Conversion is finished for all bindings before the transaction is touched. A bad value
        // therefore ends as 106 even on an internal connection, with no statement to roll back and
        // nothing latched.
        if (writebind(cd, ttype, row, b) == 0) {
            rs_tval_free(cd, ttype, row);
            SsMemFree(flags);
            return seterror(tcur, TLI_ERR_VALUE);
        }
        flags[b->tb_col] = 1;
    }
    // Stays 0 when the begin is refused, which sends writeend down the failure path with the
    // refusal already in tc_errh.
    int rc = 0;
    if (beginwrite(tcur)) {
        if (insert) {
            rc = tb_relh_insert(cd, tcur->tc_trans, tcur->tc_tbrelh, ttype, row, flags, &tcur->tc_errh);
            // A result of 3 needs the write to be abandoned explicitly before the row is freed and
            // the statement ended; writeend then treats it as a failure like any result other than
            // 1.
            if (rc == 3) {
                tb_relh_insertabandon(cd, tcur->tc_tbrelh);
            }
        } else {
            rc = tb_relcur_update(cd, tcur->tc_relcur, row, flags, nullptr, 0, nullptr, nullptr, nullptr, nullptr,
                                  &tcur->tc_errh);
            if (rc == 3) {
                tb_relcur_writeabandon(cd, tcur->tc_relcur);
            }
        }
    }
    rs_tval_free(cd, ttype, row);
    SsMemFree(flags);
    return writeend(tcur, rc);
}

int tb_tlicur_insert(tb_tlicur_t* tcur) { return tb_tlicur_write(tcur, true); }
int tb_tlicur_update(tb_tlicur_t* tcur) { return tb_tlicur_write(tcur, false); }

int tb_tlicur_delete(tb_tlicur_t* tcur) {
    check(tcur);
    rs_sysi_t* cd = tcur->tc_cd;
    tb_tlicur_clearerror(tcur);
    // Checked before the transaction is begun, so this mistake is returned as 101 and not latched,
    // on an internal connection too.
    if (!tcur->tc_isopen) {
        return seterror(tcur, TLI_ERR_CURNOTOPEN);
    }
    int rc = 0;
    if (beginwrite(tcur)) {
        rc = tb_relcur_delete(cd, tcur->tc_relcur, &tcur->tc_errh);
        if (rc == 3) {
            tb_relcur_writeabandon(cd, tcur->tc_relcur);
        }
    }
    return writeend(tcur, rc);
}

void tb_tlicur_latcherror(tb_tlicur_t* tcur) {
    check(tcur);
    int code = tcur->tc_errh != nullptr ? rs_error_code(tcur->tc_cd, tcur->tc_errh) : 0;
    // Both bounds are included: 10051 passes unchanged, while 10052, or the 0 of a cursor without
    // an error object, becomes 10002. The latch thus gets a nonzero code in every case.
    if (code < LATCH_LOW || code > LATCH_HIGH) {
        code = LATCH_OTHER;
    }
    (void)tb_trans_seterror(tcur->tc_cd, tcur->tc_trans, code);
}

int tb_tlicur_geterror(tb_tlicur_t* tcur, const char** p_text, int* p_code) {
    check(tcur);
    return geterror(tcur->tc_cd, tcur->tc_errh, &tcur->tc_errstr, &tcur->tc_errcode, p_text, p_code);
}

void tb_tlicur_clearerror(tb_tlicur_t* tcur) {
    check(tcur);
    clearerror(tcur->tc_cd, &tcur->tc_errh, &tcur->tc_errstr, &tcur->tc_errcode);
}

// ==== user connections ======================================================================
// The first user connection of the process reads the configuration and
// opens the database; the last disconnect closes both.

namespace {

// Counts the user connections that hold the database open; internal connections are not counted.
// While it is above 0 the configuration object is kept.
ss_int4_t tli_nconnect = 0;
su_inifile_t* tli_inifile = nullptr;

// Drops one user connection's share of the database and configuration.
void tli_release() {
    // The database is closed before the configuration it was opened with is released.
    if (--tli_nconnect == 0) {
        tb_db_close();
        su_inifile_done(tli_inifile);
        tli_inifile = nullptr;
    }
}

}  // namespace

tb_tlicon_t* tb_tlicon_connect(const char* server, const char* username, const char* password) {
    // Tested before the count is raised, so this refusal has nothing to undo.
    if (username == nullptr || password == nullptr) {
        return nullptr;
    }
    // The old value is tested: the call that moves the count from 0 to 1 opens the database, and
    // one that finds 1 or more goes straight to the login.
    if (tli_nconnect++ == 0) {
        int found = 0;
        tli_inifile = su_inifile_init("tavro.ini", &found);
        if (!tb_db_open(tli_inifile)) {
            // Set back directly and not through tli_release, which would close a database that did
            // not open.
            tli_nconnect = 0;
            su_inifile_done(tli_inifile);
            tli_inifile = nullptr;
            return nullptr;
        }
    }
    tb_connect_t* tbcon = tb_connect_global(server, username, password);
    if (tbcon == nullptr) {
        // Gives back this call's share. If it was the first connection the count returns to 0 and
        // the database closes; otherwise the other connections keep it open.
        tli_release();
        return nullptr;
    }
    // The transaction is the table connection's own, so it is passed as not owned: writes open no
    // statements here, and the transaction is left to tb_disconnect.
    return newcon(tbcon, 0, tbcon->tc_trans, 0);
}

// User connections must end here and not in tb_tlicon_free, which neither disconnects nor lowers
// the count and so would keep the database open.
void tb_tlicon_disconnect(tb_tlicon_t* tcon) {
    check(tcon);
    // Done before the disconnect because freeing the error uses the cd taken from the table
    // connection.
    tb_tlicon_clearerror(tcon);
    tb_disconnect(tcon->tc_tbcon);
    tli_release();
    tcon->tc_chk = TB_TLI_FREED;
    SsMemFree(tcon);
}
