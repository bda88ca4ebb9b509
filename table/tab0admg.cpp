// tab0admg: GRANT and REVOKE of object privileges (module tab0admi, see
// tab0admi.h): finds the object (a procedure for EXECUTE; else a view, a
// table, an event or a sequence), checks the grantor's grant options,
// resolves the grantees and hands the rows to tab1priv.
#include "table/tab0admi.h"

#include <cstring>
#include <vector>

#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "table/tab0relh.h"
#include "table/tab0seq.h"
#include "table/tab0srv.h"
#include "table/tab0tli.h"
#include "table/tab0tran.h"
#include "table/tab1priv.h"
#include "types/rs0cons.h"
#include "types/rs0relh.h"
#include "types/rs0sysi.h"
#include "types/rs0ttype.h"

namespace {

// The object of a grant: a view, a table, an event, a sequence or a
// procedure.
struct grantobj {
    long id = 0;
    bool sys = false;
    bool proc = false;
    rs_ttype_t* ttype = nullptr;   // of the view or table; none for the others
    rs_viewh_t* viewh = nullptr;
    tb_relh_t* relh = nullptr;
};

// A view, a table, an event or a sequence of the name, in that order.
// Only the table lookup reports its error: when nothing is found the
// command fails with it, so a missing object reads as a missing table.
// The view is looked up as a statement reads one, so a view the user
// holds no right on is passed over like a missing one and the answer
// does not tell that it exists.
bool findobject(rs_sysi_t* cd, tb_trans_t* trans, const char* name, const char* schema, grantobj* o,
                su_err_t** p_errh) {
    o->viewh = tb_srv_viewfind(cd, name, schema, nullptr);
    if (o->viewh != nullptr) {
        o->id = rs_viewh_viewid(cd, o->viewh);
        o->sys = rs_viewh_issysview(cd, o->viewh);
        o->ttype = rs_viewh_ttype(cd, o->viewh);
        return true;
    }
    su_err_t* relerr = nullptr;
    o->relh = tb_relh_create(cd, name, schema, nullptr, TB_RELH_DIRECT, nullptr, nullptr, &relerr);
    if (o->relh != nullptr) {
        rs_relh_t* rsrelh = tb_relh_rsrelh(cd, o->relh);
        o->id = rs_relh_relid(cd, rsrelh);
        o->sys = rs_relh_issysrel(cd, rsrelh);
        o->ttype = rs_relh_ttype(cd, rsrelh);
        return true;
    }
    if (tb_event_findany(cd, trans, name, schema, nullptr, &o->id, nullptr, nullptr, nullptr) == 1 ||
        tb_seq_findany(cd, trans, name, schema, &o->id, nullptr, nullptr, nullptr) == 1) {
        su_err_done(relerr);
        return true;
    }
    if (p_errh != nullptr) {
        *p_errh = relerr;
    } else {
        su_err_done(relerr);
    }
    return false;
}

// The procedure of the name; its lookup's error when there is none.
bool findproc(rs_sysi_t* cd, tb_trans_t* trans, const char* name, const char* schema, grantobj* o,
              su_err_t** p_errh) {
    if (tb_proc_findany(cd, trans, name, schema, nullptr, nullptr, &o->id, p_errh) != 1) {
        return false;
    }
    o->proc = true;
    return true;
}

// The lookup's error out replaced by code.
void replaceerror(su_err_t** p_errh, int code) {
    if (p_errh != nullptr) {
        su_err_done(*p_errh);
        *p_errh = nullptr;
    }
    rs_error_create(p_errh, code);
}

void freeobject(rs_sysi_t* cd, grantobj* o) {
    if (o->viewh != nullptr) {
        rs_viewh_done(cd, o->viewh);
    }
    if (o->relh != nullptr) {
        tb_relh_free(cd, o->relh);
    }
}

// The SQL column numbers of names (ended by -1), or false with 13015 for a
// name that is no column of the object.  Column rights are checked by the
// SQL column number, so that is what the rows keep.
bool mapcolumns(rs_sysi_t* cd, const grantobj& o, const char* objname, int n, char** names, std::vector<int>* cols,
                su_err_t** p_errh) {
    for (int i = 0; i < n; i++) {
        int ano = rs_ttype_sql_anobyname(cd, o.ttype, names[i]);
        if (ano < 0) {
            rs_error_create(p_errh, E_ATTRNOTEXISTONREL_SS, names[i], objname);
            return false;
        }
        cols->push_back(ano);
    }
    cols->push_back(-1);
    return true;
}

// A write's outcome: latched failures fail the command at once.
bool writefailed(rs_sysi_t* cd, tb_trans_t* trans, su_err_t** p_errh) {
    if (!tb_trans_isfailed(cd, trans)) {
        return false;
    }
    if (p_errh != nullptr && *p_errh == nullptr) {
        rs_error_create(p_errh, tb_trans_errcode(cd, trans));
    }
    return true;
}

// One column right (bit) of the statement: with a column list it is
// granted or revoked on those columns; revoked without one, on every
// column.
struct colright {
    ss_int4_t bit;
    bool given;                // the flag is in the statement
    bool haslist;
    std::vector<int> cols;
};

}  // namespace

int tb_admi_grant(rs_sysi_t* cd, tb_trans_t* trans, const char* name, const char* schema, char** grantees,
                  int privs, int nupdcols, char** updcols, int nrefcols, char** refcols, int grantoption, int revoke,
                  su_err_t** p_errh) {
    rs_auth_t* auth = rs_sysi_auth(cd);
    // A transaction whose earlier write failed can only roll back; its
    // reads would answer nothing and mislead the checks below.
    if (writefailed(cd, trans, p_errh)) {
        return 0;
    }
    grantobj o;
    if ((privs & TB_ADMI_PRIV_EXECUTE) != 0) {
        if (!findproc(cd, trans, name, schema, &o, p_errh)) {
            // EXECUTE on an object that is there but no procedure is told
            // as such, not as a missing procedure.
            grantobj other;
            if (findobject(cd, trans, name, schema, &other, nullptr)) {
                freeobject(cd, &other);
                replaceerror(p_errh, E_EXECUTEONLYPROC);
            }
            return 0;
        }
    } else if (!findobject(cd, trans, name, schema, &o, p_errh)) {
        // Likewise a right other than EXECUTE named on a procedure.
        grantobj proc;
        if (findproc(cd, trans, name, schema, &proc, nullptr)) {
            replaceerror(p_errh, E_PROCONLYEXECUTE);
        }
        return 0;
    }
    if (o.proc && (privs & ~TB_ADMI_PRIV_EXECUTE) != 0) {
        rs_error_create(p_errh, E_PROCONLYEXECUTE);
        return 0;
    }
    bool grantopt = revoke == 0 && grantoption != 0;
    ss_int4_t bits = 0;
    colright upd{TB_PRIV_UPDATE, (privs & TB_ADMI_PRIV_UPDATE) != 0, nupdcols > 0, {}};
    colright ref{TB_PRIV_REFERENCES, (privs & TB_ADMI_PRIV_REFERENCES) != 0, nrefcols > 0, {}};
    int code = 0;
    if ((privs & TB_ADMI_PRIV_ALL) != 0) {
        for (ss_int4_t b : {TB_PRIV_SELECT, TB_PRIV_REFERENCES, TB_PRIV_INSERT, TB_PRIV_DELETE, TB_PRIV_UPDATE}) {
            if (tb_priv_hasgrant(cd, o.id, o.sys, b)) {
                bits |= b;
            }
        }
        if (bits == 0) {
            code = E_NOGRANTOPTONTAB_S;
        }
        // ALL names the whole table: a revoke also takes the column rights.
        upd.given = (bits & TB_PRIV_UPDATE) != 0;
        upd.haslist = false;
        ref.given = (bits & TB_PRIV_REFERENCES) != 0;
        ref.haslist = false;
    } else {
        const struct {
            int flag;
            ss_int4_t bit;
        } plain[] = {{TB_ADMI_PRIV_SELECT, TB_PRIV_SELECT},
                     {TB_ADMI_PRIV_INSERT, TB_PRIV_INSERT},
                     {TB_ADMI_PRIV_DELETE, TB_PRIV_DELETE},
                     {TB_ADMI_PRIV_EXECUTE, TB_PRIV_EXECUTE}};
        for (const auto& p : plain) {
            if (code == 0 && (privs & p.flag) != 0) {
                if (!tb_priv_hasgrant(cd, o.id, o.sys, p.bit)) {
                    code = E_NOGRANTOPTONTAB_S;
                }
                bits |= p.bit;
            }
        }
        for (colright* r : {&upd, &ref}) {
            if (code != 0 || !r->given) {
                continue;
            }
            if (r->haslist && o.ttype == nullptr) {
                code = E_ILLGRANTORREVOKE;
            } else if (!tb_priv_hasgrant(cd, o.id, o.sys, r->bit)) {
                code = E_NOGRANTOPTONTAB_S;
            } else if (!r->haslist) {
                bits |= r->bit;
            } else if (grantopt) {
                code = E_COLGRANTOPTNOSUP;
            }
        }
    }
    if (code == E_NOGRANTOPTONTAB_S) {
        rs_error_create(p_errh, code, name);
    } else if (code != 0) {
        rs_error_create(p_errh, code);
    }
    bool ok = code == 0;
    if (ok && upd.given && upd.haslist) {
        ok = mapcolumns(cd, o, name, nupdcols, updcols, &upd.cols, p_errh);
    }
    if (ok && ref.given && ref.haslist) {
        ok = mapcolumns(cd, o, name, nrefcols, refcols, &ref.cols, p_errh);
    }
    tb_tlicon_t* tcon = ok ? tb_tlicon_createtrans(cd, trans) : nullptr;
    long grantor = rs_auth_userid(cd, auth);
    std::vector<long> ids;
    for (char** g = grantees; ok && *g != nullptr; g++) {
        long id = 0;
        if (std::strcmp(*g, "PUBLIC") == 0) {
            id = 0;
        } else if ((id = tb_user_idbyanyname(tcon, *g)) == -1 || id == grantor) {
            rs_error_create(p_errh, E_ILLUSERNAME_S, *g);
            ok = false;
        }
        ids.push_back(id);
    }
    ids.push_back(-1);
    if (ok && bits != 0) {
        ok = tb_priv_grantrellist(tcon, revoke != 0, grantor, grantopt, o.id, bits, ids.data(), p_errh) == 1 &&
             !writefailed(cd, trans, p_errh);
    }
    for (colright* r : {&upd, &ref}) {
        if (ok && r->given && (r->haslist || revoke != 0)) {
            ok = tb_priv_grantattlist(tcon, revoke != 0, grantor, o.id, r->bit, ids.data(),
                                      r->haslist ? r->cols.data() : nullptr, p_errh) == 1 &&
                 !writefailed(cd, trans, p_errh);
        }
    }
    if (tcon != nullptr) {
        tb_tlicon_free(tcon);
    }
    freeobject(cd, &o);
    return ok ? 1 : 0;
}

int tb_admi_revoke(rs_sysi_t* cd, tb_trans_t* trans, const char* name, const char* schema, char** grantees,
                   int privs, int nupdcols, char** updcols, int nrefcols, char** refcols, su_err_t** p_errh) {
    return tb_admi_grant(cd, trans, name, schema, grantees, privs, nupdcols, updcols, nrefcols, refcols, 0, 1,
                         p_errh);
}
