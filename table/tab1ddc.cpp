// tab1ddc: creation and drop of tables, views and indexes at the
// dictionary level, the foreign-key reference test, and the write-back of
// row counts to TB_DD_SYS_CARDINAL (see tab1dd.h, "writing").  The rows are
// written in the caller's transaction, and each change is recorded in its
// engine transaction, which keeps it until the commit.
#include "engine/dbe1trdd.h"
#include "engine/dbe8msg.h"
#include "services/ssdebug.h"
#include "table/tab0tli.h"
#include "table/tab0tran.h"
#include "table/tab1dd.h"
#include "table/tab1ddint.h"
#include "table/tab1priv.h"
#include "types/dt0date.h"
#include "types/rs0aval.h"
#include "types/rs0sysi.h"

using namespace tb_ddw;

namespace {

// After the rows: a write the connection latched fails the change at once
// (0, or the latched code reported).
int latched(rs_sysi_t* cd, tb_trans_t* trans, su_err_t** p_errh) {
    // The test is on the transaction, not on one connection, so a failure latched earlier in the
    // same transaction also ends the change here. The code goes to p_errh and is returned as well,
    // which lets the callers pass it on without a second report.
    if (!tb_trans_isfailed(cd, trans)) {
        return 0;
    }
    int rc = tb_trans_errcode(cd, trans);
    rs_error_create(p_errh, rc);
    return rc;
}

// Shared body of tb_dd_createrel and tb_dd_addrelrows. The order is begin, name test, rows,
// latched test, engine create. The rows come before the engine's create because tb_dd_insertrel
// gives the new ids that the handle then carries into dbe_trx_insertrel. With existing on, the
// name test and the engine's create are both left out.
int addrel(rs_sysi_t* cd, tb_trans_t* trans, rs_relh_t* relh, rs_auth_t* auth, bool existing, su_err_t** p_errh) {
    profdd prof(cd);
    dbe_trx_t* trx = nullptr;
    if (int rc = begintrx(cd, trans, &trx, p_errh); rc != 0) {
        return rc;
    }
    if (!existing) {
        // No p_errh is passed, because not finding the name is the good case here and must leave
        // no error behind.
        rs_relh_t* old = tb_dd_relbyname(cd, rs_relh_entname(cd, relh), nullptr, nullptr);
        if (old != nullptr) {
            // A name still found is no conflict when this transaction has dropped its relation, so
            // drop and create of the same name work in one transaction. The answer is taken before
            // the reference to old is given back, since the name comes from that handle.
            bool dropped = dbe_trx_isdeletedrel(trx, rs_relh_entname(cd, old));
            rs_relh_done(cd, old);
            if (!dropped) {
                rs_error_create(p_errh, E_RELEXIST_S, rs_relh_name(cd, relh));
                return E_RELEXIST_S;
            }
        }
    }
    tb_tlicon_t* tcon = tb_tlicon_createtrans(cd, trans);
    tb_dd_insertrel(tcon, relh, auth, existing);
    int rc = latched(cd, trans, p_errh);
    // The engine gets the relation only when its rows went in; a latched failure skips the create
    // and its code is the result.
    if (rc == 0 && !existing) {
        rc = dbe_trx_insertrel(trx, relh);
        if (rc != 0) {
            rs_error_create(p_errh, rc);
        }
    }
    tb_tlicon_free(tcon);
    return rc;
}

// The view counterpart of addrel, with the same order: the name must be free or dropped by this
// transaction, then the rows, then the engine's create unless existing is on.
int addview(rs_sysi_t* cd, tb_trans_t* trans, rs_viewh_t* viewh, rs_auth_t* auth, bool existing,
            su_err_t** p_errh) {
    profdd prof(cd);
    dbe_trx_t* trx = nullptr;
    if (int rc = begintrx(cd, trans, &trx, p_errh); rc != 0) {
        return rc;
    }
    if (!existing) {
        rs_viewh_t* old = tb_dd_viewbyname(cd, rs_viewh_entname(cd, viewh), nullptr, nullptr);
        if (old != nullptr) {
            bool dropped = dbe_trx_isdeletedview(trx, rs_viewh_entname(cd, old));
            rs_viewh_done(cd, old);
            if (!dropped) {
                rs_error_create(p_errh, E_VIEWEXIST_S, rs_viewh_name(cd, viewh));
                return E_VIEWEXIST_S;
            }
        }
    }
    tb_tlicon_t* tcon = tb_tlicon_createtrans(cd, trans);
    tb_dd_insertview(tcon, viewh, auth, existing);
    int rc = latched(cd, trans, p_errh);
    if (rc == 0 && !existing) {
        rc = dbe_trx_insertview(trx, viewh);
        if (rc != 0) {
            rs_error_create(p_errh, rc);
        }
    }
    tb_tlicon_free(tcon);
    return rc;
}

}  // namespace

// With existing off the name is tested, new ids are given and the engine creates the relation.
int tb_dd_createrel(rs_sysi_t* cd, tb_trans_t* trans, rs_relh_t* relh, rs_auth_t* auth, su_err_t** p_errh) {
    return addrel(cd, trans, relh, auth, false, p_errh);
}

// With existing on only the rows are written, under the ids already in the handle; a relation of
// the same name is not looked for.
int tb_dd_addrelrows(rs_sysi_t* cd, tb_trans_t* trans, rs_relh_t* relh, rs_auth_t* auth, su_err_t** p_errh) {
    return addrel(cd, trans, relh, auth, true, p_errh);
}

int tb_dd_createview(rs_sysi_t* cd, tb_trans_t* trans, rs_viewh_t* viewh, rs_auth_t* auth, su_err_t** p_errh) {
    return addview(cd, trans, viewh, auth, false, p_errh);
}

int tb_dd_addviewrows(rs_sysi_t* cd, tb_trans_t* trans, rs_viewh_t* viewh, rs_auth_t* auth, su_err_t** p_errh) {
    return addview(cd, trans, viewh, auth, true, p_errh);
}

int tb_dd_droprel(rs_sysi_t* cd, tb_trans_t* trans, const rs_entname_t* name, long* p_relid, rs_entname_t** p_name,
                  su_err_t** p_errh) {
    profdd prof(cd);
    tb_priv_entry_t* entry = nullptr;
    rs_relh_t* relh = tb_dd_relbyname(cd, name, &entry, p_errh);
    if (relh == nullptr) {
        return 0;
    }
    if (!tb_priv_canalter(entry)) {
        // Without rights the user cannot tell that the table exists.
        rs_error_create(p_errh, E_RELNOTEXIST_S, rs_entname_name(name));
        rs_relh_done(cd, relh);
        return 0;
    }
    *p_relid = rs_relh_relid(cd, relh);
    // Stays 0 on each refusal below, so they all share the release of the connection and the
    // handle at the end.
    int ok = 0;
    tb_tlicon_t* tcon = tb_tlicon_createtrans(cd, trans);
    dbe_trx_t* trx = nullptr;
    // The reference test comes first, so a refused drop has changed neither the engine transaction
    // nor the rows.
    if (tb_dd_isreferenced(tcon, relh)) {
        rs_error_create(p_errh, E_FORKEYREFEXIST_S, rs_relh_name(cd, relh));
    } else if (begintrx(cd, trans, &trx, p_errh) == 0) {
        // The engine's drop goes before the row deletes: when it refuses, the dictionary rows are
        // still untouched.
        if (int rc = dbe_trx_deleterel(trx, relh); rc != 0) {
            rs_error_create(p_errh, rc);
        } else {
            tb_dd_deleterel(tcon, relh);
            ok = 1;
            // The name belongs to the handle, so the caller's copy is made before the handle is
            // released below. It is made only for a successful drop.
            if (p_name != nullptr) {
                *p_name = rs_entname_copy(rs_relh_entname(cd, relh));
            }
        }
    }
    tb_tlicon_free(tcon);
    rs_relh_done(cd, relh);
    return ok;
}

int tb_dd_dropview(rs_sysi_t* cd, tb_trans_t* trans, const rs_entname_t* name, long* p_viewid,
                   rs_entname_t** p_name, su_err_t** p_errh) {
    profdd prof(cd);
    tb_priv_entry_t* entry = nullptr;
    rs_viewh_t* viewh = tb_dd_viewbyname(cd, name, &entry, p_errh);
    if (viewh == nullptr) {
        return 0;
    }
    // A view the user may not alter gets the same error as a missing one, as in tb_dd_droprel.
    if (!tb_priv_canalter(entry)) {
        rs_error_create(p_errh, E_VIEWNOTEXIST_S, rs_entname_name(name));
        rs_viewh_done(cd, viewh);
        return 0;
    }
    *p_viewid = rs_viewh_viewid(cd, viewh);
    int ok = 0;
    dbe_trx_t* trx = nullptr;
    if (begintrx(cd, trans, &trx, p_errh) == 0) {
        if (int rc = dbe_trx_deleteview(trx, viewh); rc != 0) {
            rs_error_create(p_errh, rc);
        } else {
            // The connection is opened only after the engine has accepted the drop; unlike
            // tb_dd_droprel there is no reference test that needs one earlier.
            tb_tlicon_t* tcon = tb_tlicon_createtrans(cd, trans);
            tb_dd_deleteview(tcon, viewh);
            tb_tlicon_free(tcon);
            ok = 1;
            if (p_name != nullptr) {
                *p_name = rs_entname_copy(rs_viewh_entname(cd, viewh));
            }
        }
    }
    rs_viewh_done(cd, viewh);
    return ok;
}

int tb_dd_createindex(rs_sysi_t* cd, tb_trans_t* trans, rs_relh_t* relh, rs_key_t* key, rs_auth_t* auth,
                      su_err_t** p_errh) {
    profdd prof(cd);
    tb_priv_entry_t* entry = nullptr;
    // The caller brings a handle instead of a name, so no lookup has supplied the privilege entry
    // and it is fetched by relation id.
    tb_priv_getentry(cd, rs_relh_relid(cd, relh), rs_relh_issysrel(cd, relh), &entry);
    if (!tb_priv_canalter(entry)) {
        rs_error_create(p_errh, E_RELNOTEXIST_S, rs_relh_name(cd, relh));
        // The caller's reference to the key is consumed on this early return too; a caller that
        // released it again would release it twice.
        rs_key_done(cd, key);
        return E_RELNOTEXIST_S;
    }
    dbe_trx_t* trx = nullptr;
    int rc = begintrx(cd, trans, &trx, p_errh);
    if (rc == 0) {
        tb_tlicon_t* tcon = tb_tlicon_createtrans(cd, trans);
        // The rows go first because this call gives the key its new id, which dbe_trx_createindex
        // must find in the handle.
        tb_dd_insertkey(tcon, relh, key, auth, false);
        tb_tlicon_free(tcon);
        rc = dbe_trx_createindex(trx, relh, key);
        // This code is reported with the key's name as its argument; the other codes are reported
        // without one.
        if (rc == E_KEYNAMEEXIST_S) {
            rs_error_create(p_errh, E_KEYNAMEEXIST_S, rs_key_name(cd, key));
        } else if (rc != 0) {
            rs_error_create(p_errh, rc);
        }
    }
    rs_key_done(cd, key);
    return rc;
}

int tb_dd_dropindex(rs_sysi_t* cd, tb_trans_t* trans, const rs_entname_t* keyname, su_err_t** p_errh) {
    profdd prof(cd);
    dbe_trx_t* trx = nullptr;
    if (int rc = begintrx(cd, trans, &trx, p_errh); rc != 0) {
        return rc;
    }
    rs_relh_t* relh = nullptr;
    rs_key_t* key = nullptr;
    // An index of this transaction's own is dropped without the checks:
    // its handles are the transaction's, borrowed.
    bool own = dbe_trx_findcreatedkey(trx, keyname, &relh, &key);
    if (!own) {
        tb_tlicon_t* tcon = tb_tlicon_createtrans(cd, trans);
        rs_entname_t* relname = nullptr;
        bool haskey = tb_dd_relofkey(tcon, keyname, &relname);
        tb_tlicon_free(tcon);
        tb_priv_entry_t* entry = nullptr;
        if (haskey) {
            // The lookup's own error is suppressed: a table that cannot be found is reported below
            // as a missing key.
            relh = tb_dd_relbyname(cd, relname, &entry, nullptr);
            rs_entname_free(relname);
        }
        if (relh != nullptr && tb_priv_canalter(entry)) {
            key = rs_relh_keybyname(cd, relh, keyname);
        }
        // A key without a SYS_KEYS row, a table not found, a missing ALTER right and a key the
        // handle does not know all end here with one answer, so a user without rights learns
        // nothing about the index.
        if (key == nullptr) {
            if (relh != nullptr) {
                rs_relh_done(cd, relh);
            }
            rs_error_create(p_errh, E_KEYNOTEXIST_S, rs_entname_name(keyname));
            return E_KEYNOTEXIST_S;
        }
    }
    int rc = 0;
    // This test also covers an index of the transaction's own, which skipped the checks above.
    if (rs_key_isclustering(cd, key)) {
        rs_error_create(p_errh, DBE_ERR_FAILED);
        rc = DBE_ERR_FAILED;
    } else {
        // The key came from the relation or from the transaction without a reference of its own.
        // This one keeps it valid through the engine's drop, because tb_dd_deletekey still reads
        // it afterwards.
        rs_key_link(cd, key);
        rc = dbe_trx_dropindex(trx, relh, key);
        if (rc != 0) {
            rs_error_create(p_errh, rc);
        } else {
            tb_tlicon_t* tcon = tb_tlicon_createtrans(cd, trans);
            tb_dd_deletekey(tcon, relh, key);
            tb_tlicon_free(tcon);
        }
        rs_key_done(cd, key);
    }
    // Only the looked-up relation is a reference of this function; the one from
    // dbe_trx_findcreatedkey is borrowed and must not be released.
    if (!own) {
        rs_relh_done(cd, relh);
    }
    return rc;
}

// Works in two steps: SYS_KEYS gives the table's id, then SYS_TABLES gives its schema and name.
// *p_name is set only when the result is true. For a key name without schema the first matching
// row decides.
bool tb_dd_relofkey(tb_tlicon_t* tcon, const rs_entname_t* keyname, rs_entname_t** p_name) {
    tb_tlicur_t* c = syscursor(tcon, TB_DD_SYS_KEYS);
    if (c == nullptr) {
        return false;
    }
    ss_int4_t relid = 0;
    (void)tb_tlicur_bindint(c, "REL_ID", &relid);
    const char* schema = rs_entname_schema(keyname);
    bool found = tb_tlicur_constrstr(c, "KEY_NAME", RS_RELOP_EQUAL, rs_entname_name(keyname)) == 0 &&
                 (schema == nullptr || tb_tlicur_constrstr(c, "KEY_SCHEMA", RS_RELOP_EQUAL, schema) == 0) &&
                 tb_tlicur_open(c) == 0 && tb_tlicur_next(c) == 0;
    // The first cursor can go now: the fetched id is in the local relid, which constrains the
    // second one.
    tb_tlicur_free(c);
    if (!found) {
        return false;
    }
    c = syscursor(tcon, TB_DD_SYS_TABLES);
    if (c == nullptr) {
        return false;
    }
    char* name = nullptr;
    char* relschema = nullptr;
    (void)tb_tlicur_bindstr(c, "TABLE_NAME", &name);
    (void)tb_tlicur_bindstr(c, "TABLE_SCHEMA", &relschema);
    found = tb_tlicur_constrint4(c, "ID", RS_RELOP_EQUAL, relid) == 0 && tb_tlicur_open(c) == 0 &&
            tb_tlicur_next(c) == 0;
    if (found) {
        *p_name = rs_entname_create(relschema, name);
    }
    tb_tlicur_free(c);
    return found;
}

bool tb_dd_isreferenced(tb_tlicon_t* tcon, rs_relh_t* relh) {
    // A database made before foreign keys existed has no TB_DD_SYS_FORKEYS: no
    // table references another there.
    tb_tlicur_t* c = syscursor(tcon, TB_DD_SYS_FORKEYS);
    if (c == nullptr) {
        return false;
    }
    const ss_int4_t relid = static_cast<ss_int4_t>(rs_relh_relid(tb_tlicon_cd(tcon), relh));
    // The second constraint leaves out a table's references to itself. For relation 40, a row with
    // REF_REL_ID 40 and CREATE_REL_ID 41 blocks the drop, while one with 40 in both columns does
    // not.
    bool referenced = tb_tlicur_constrint4(c, "REF_REL_ID", RS_RELOP_EQUAL, relid) == 0 &&
                      tb_tlicur_constrint4(c, "CREATE_REL_ID", RS_RELOP_NOTEQUAL, relid) == 0 &&
                      tb_tlicur_open(c) == 0 && tb_tlicur_next(c) == 0;
    tb_tlicur_free(c);
    return referenced;
}

void tb_dd_writecardinal(tb_tlicon_t* tcon, long relid, rs_card_t* card) {
    rs_sysi_t* cd = tb_tlicon_cd(tcon);
    tb_tlicur_t* c = syscursor(tcon, TB_DD_SYS_CARDINAL);
    // SYS_CARDINAL is one of the engine's own tables, so its absence is an internal error here,
    // not an older database as with SYS_FORKEYS.
    ss_assert(c != nullptr);
    ss_int4_t vrelid = static_cast<ss_int4_t>(relid);
    ss_int4_t cardin = 0;
    ss_int4_t size = 0;
    dt_date_t lastupd;
    (void)tb_tlicur_bindint(c, "REL_ID", &vrelid);
    (void)tb_tlicur_bindint(c, "CARDIN", &cardin);
    (void)tb_tlicur_bindint(c, "SIZE", &size);
    (void)tb_tlicur_binddate(c, "LAST_UPD", &lastupd);
    // The fetch decides between update and insert, and it overwrites the bound variables with the
    // old row.
    bool found = tb_tlicur_constrint4(c, "REL_ID", RS_RELOP_EQUAL, vrelid) == 0 && tb_tlicur_open(c) == 0 &&
                 tb_tlicur_next(c) == 0;
    // The new counts are set after the fetch for that reason. With 100 rows stored and 120 in
    // card, the fetch leaves cardin at 100 and this line makes it 120 before the write; set
    // earlier, the old 100 would be written back.
    cardin = card != nullptr ? static_cast<ss_int4_t>(rs_card_ntuples(cd, card)) : 0;
    size = card != nullptr ? static_cast<ss_int4_t>(rs_card_nbytes(cd, card)) : 0;
    tb_dd_now(&lastupd);
    (void)tb_tlicur_clearnull(c, "LAST_UPD");
    (void)(found ? tb_tlicur_update(c) : tb_tlicur_insert(c));
    tb_tlicur_free(c);
}

// Deletes by REL_ID, the same column tb_dd_writecardinal searches by.
void tb_dd_deletecardinal(tb_tlicon_t* tcon, long relid) { deleterows(tcon, TB_DD_SYS_CARDINAL, "REL_ID", relid); }
