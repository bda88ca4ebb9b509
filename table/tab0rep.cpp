// tab0rep: the hot-standby mode record (see tab0rep.h): the MODE,
// REPTRXIDMAX and REPOPCOUNT rows of SYS_TMP_HOTSTANDBY, read and written
// through internal cursors.
#include "table/tab0rep.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/dbe0db.h"
#include "engine/dbe0rep.h"
#include "services/ssdebug.h"
#include "table/tab0tli.h"
#include "table/tab0tran.h"
#include "table/tab1dd.h"
#include "types/rs0sysi.h"

namespace {

// The bound column variables are plain char*, so the constant strings that write stores in them
// need this cast.
char* mut(const char* s) { return const_cast<char*>(s); }

// A property row's cursor with the four columns bound and the constraint
// PROPERTY = property, opened and fetched once.
struct proprow {
    // open gives the cursor the addresses of the four fields below: a fetch fills them, and an
    // insert or update takes the row from them.
    tb_tlicur_t* cur = nullptr;
    char* property = nullptr;
    char* value = nullptr;
    char* schema = nullptr;
    dt_date_t modtime{};
    // Decides between update and insert in write. Any fetch result other than success leaves it
    // false, so open can return true without a row.
    bool found = false;

    // false when the table is missing or the search cannot be opened.
    bool open(tb_tlicon_t* tcon, const char* prop) {
        cur = tb_tlicur_create(tcon, RS_RELH_SYSSCHEMA, TB_DD_SYS_TMP_HOTSTANDBY);
        if (cur == nullptr) {
            tb_tlicon_clearerror(tcon);
            return false;
        }
        (void)tb_tlicur_bindstr(cur, "PROPERTY", &property);
        (void)tb_tlicur_bindstr(cur, "VALUE", &value);
        (void)tb_tlicur_bindstr(cur, "HOTSTANDBY_SCHEMA", &schema);
        (void)tb_tlicur_binddate(cur, "MODTIME", &modtime);
        // On this failure cur stays set and the destructor frees it.
        if (tb_tlicur_constrstr(cur, "PROPERTY", RS_RELOP_EQUAL, prop) != TLI_RC_SUCC ||
            tb_tlicur_open(cur) != TLI_RC_SUCC) {
            return false;
        }
        found = tb_tlicur_next(cur) == TLI_RC_SUCC;
        return true;
    }

    // The row as value says: inserted when there was none, updated when
    // its VALUE differs, else left alone.  true when written.
    bool write(rs_sysi_t* cd, const char* prop, const char* newvalue) {
        // A stored NULL never counts as equal, so it is overwritten. With "SLAVE" stored and
        // "SLAVE" asked for, nothing is written and tb_hsb_setmode then logs no switch.
        if (found && value != nullptr && std::strcmp(value, newvalue) == 0) {
            return false;
        }
        rs_auth_t* auth = rs_sysi_auth(cd);
        schema = mut(auth != nullptr ? rs_auth_username(cd, auth) : nullptr);
        tb_dd_now(&modtime);
        // Only the pointer is kept, so the caller's string must stay valid until the update or
        // insert below.
        value = mut(newvalue);
        for (const char* column : {"PROPERTY", "VALUE", "MODTIME"}) {
            (void)tb_tlicur_clearnull(cur, column);
        }
        (void)(schema != nullptr ? tb_tlicur_clearnull(cur, "HOTSTANDBY_SCHEMA")
                                 : tb_tlicur_setnull(cur, "HOTSTANDBY_SCHEMA"));
        if (found) {
            (void)tb_tlicur_update(cur);
        } else {
            // Needed for an insert only: on an update the field still holds the fetched name,
            // which matched the constraint.
            property = mut(prop);
            (void)tb_tlicur_insert(cur);
        }
        // The results of the update and insert are dropped, so true means the write was attempted;
        // tb_hsb_setmode learns of a failure from the transaction's state.
        return true;
    }

    proprow() = default;
    // A copy would free cur a second time, and the cursor would stay bound to the fields of the
    // original.
    proprow(const proprow&) = delete;
    proprow& operator=(const proprow&) = delete;
    ~proprow() {
        if (cur != nullptr) {
            tb_tlicur_free(cur);
        }
    }
};

// tb_hsb_getmode compares the stored VALUE with these same texts, so a change here must be made
// there too.
const char* roletext(int role) {
    switch (role) {
        case TB_HSB_MASTER:
            return "MASTER";
        case TB_HSB_STANDALONE:
            return "STANDALONE";
        case TB_HSB_SLAVE:
            return "SLAVE";
        default:
            ss_rc_error(role);
            return nullptr;
    }
}

// The role switch's log record in the connection's transaction: 0 or the
// engine's code.
int switchrole(tb_tlicon_t* tcon, dbe_db_t* db, int role) {
    dbe_trx_t* trx = tb_trans_dbetrx(tb_tlicon_cd(tcon), tb_tlicon_trans(tcon));
    // The engine transaction must already exist; tb_hsb_setmode calls this only after it has
    // written the mode row.
    ss_assert(trx != nullptr);
    dbe_rep_t* rep = dbe_rep_create(db);
    su_err_t* err = nullptr;
    // Any role but TB_HSB_MASTER is logged as slave, so the caller has to keep TB_HSB_STANDALONE
    // out.
    int rc = role == TB_HSB_MASTER ? dbe_rep_setmaster(rep, trx, &err) : dbe_rep_setslave(rep, trx, &err);
    su_err_done(err);
    dbe_rep_free(rep);
    return rc;
}

}  // namespace

// ==== properties ================================================================================

void tb_hsb_putprop(rs_sysi_t* cd, tb_tlicon_t* tcon, const char* property, const char* value) {
    // Does nothing when the row cannot be opened, and leaves the commit to the caller.
    proprow row;
    if (row.open(tcon, property)) {
        (void)row.write(cd, property, value);
    }
}

// On 0, *p_value is untouched. On 1 it is always set: "42" gives 42, while NULL or text without
// leading digits gives 0.
int tb_hsb_getprop(tb_tlicon_t* tcon, const char* property, long* p_value) {
    proprow row;
    if (!row.open(tcon, property) || !row.found) {
        return 0;
    }
    *p_value = row.value != nullptr ? std::strtol(row.value, nullptr, 10) : 0;
    return 1;
}

// ==== the role ==================================================================================

int tb_hsb_setmode(rs_sysi_t* cd, dbe_db_t* db, int role) {
    const char* text = roletext(role);
    tb_tlicon_t* tcon = tb_tlicon_createsys(cd);
    int rc = 0;
    bool written = false;
    {
        // The block ends the cursor's life before the transaction is committed or rolled back and
        // the connection freed.
        proprow row;
        if (!row.open(tcon, TB_HSB_MODE)) {
            rc = E_RELNOTEXIST_S;
        } else {
            written = row.write(cd, TB_HSB_MODE, text);
        }
    }
    tb_trans_t* trans = tb_tlicon_trans(tcon);
    // write reports no errors, so a failed update or insert is picked up here, before anything is
    // logged.
    if (rc == 0 && tb_trans_isfailed(tb_tlicon_cd(tcon), trans)) {
        rc = tb_trans_errcode(tb_tlicon_cd(tcon), trans);
    }
    // The switch is logged only with a row that says so.
    if (rc == 0 && written && role != TB_HSB_STANDALONE) {
        rc = switchrole(tcon, db, role);
    }
    // The row and the role switch share one transaction: if switchrole fails, the rollback also
    // undoes the new MODE value. A failed commit replaces the 0 with its own code.
    if (rc == 0) {
        if (tb_tlicon_commit(tcon) != TLI_RC_SUCC) {
            rc = tb_tlicon_errcode(tcon);
        }
    } else {
        (void)tb_tlicon_rollback(tcon);
    }
    tb_tlicon_free(tcon);
    return rc;
}

int tb_hsb_setmaster(rs_sysi_t* cd, dbe_db_t* db) { return tb_hsb_setmode(cd, db, TB_HSB_MASTER); }
int tb_hsb_setslave(rs_sysi_t* cd, dbe_db_t* db) { return tb_hsb_setmode(cd, db, TB_HSB_SLAVE); }
int tb_hsb_setstandalone(rs_sysi_t* cd, dbe_db_t* db) { return tb_hsb_setmode(cd, db, TB_HSB_STANDALONE); }

int tb_hsb_getmode(rs_sysi_t* cd) {
    tb_tlicon_t* tcon = tb_tlicon_createsys(cd);
    // Stays the answer when the table or row is missing, VALUE is NULL, or its text is neither of
    // the two compared below.
    int role = TB_HSB_STANDALONE;
    {
        proprow row;
        if (row.open(tcon, TB_HSB_MODE) && row.found && row.value != nullptr) {
            if (std::strcmp(row.value, "MASTER") == 0) {
                role = TB_HSB_MASTER;
            } else if (std::strcmp(row.value, "SLAVE") == 0) {
                role = TB_HSB_SLAVE;
            }
        }
    }
    (void)tb_tlicon_commit(tcon);
    tb_tlicon_free(tcon);
    return role;
}

// ==== the counters ==============================================================================

void tb_hsb_savecounters(rs_sysi_t* cd) {
    tb_tlicon_t* tcon = tb_tlicon_createsys(cd);
    dbe_db_t* db = tb_tlicon_db(tcon);
    // Room for any 64-bit long: the longest, -9223372036854775808, takes 20 characters and the
    // terminator.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%ld", dbe_db_getreptrxidmax(db));
    tb_hsb_putprop(cd, tcon, TB_HSB_REPTRXIDMAX, buf);
    // buf can be reused because the first tb_hsb_putprop has finished its write and freed its
    // cursor. Both counters are then committed together.
    std::snprintf(buf, sizeof buf, "%ld", dbe_db_getrepopcount(db));
    tb_hsb_putprop(cd, tcon, TB_HSB_REPOPCOUNT, buf);
    (void)tb_tlicon_commit(tcon);
    tb_tlicon_free(tcon);
}

void tb_hsb_loadcounters(rs_sysi_t* cd) {
    tb_tlicon_t* tcon = tb_tlicon_createsys(cd);
    dbe_db_t* db = tb_tlicon_db(tcon);
    long v = 0;
    // A counter without a row keeps the value the database already has. Sharing v is harmless,
    // since it is used only after a call that has just set it.
    if (tb_hsb_getprop(tcon, TB_HSB_REPTRXIDMAX, &v)) {
        dbe_db_setreptrxidmax(db, v);
    }
    if (tb_hsb_getprop(tcon, TB_HSB_REPOPCOUNT, &v)) {
        dbe_db_setrepopcount(db, v);
    }
    (void)tb_tlicon_commit(tcon);
    tb_tlicon_free(tcon);
}
