// tab0seq: events, procedures and sequences.  See tab0seq.h.
#include "table/tab0seq.h"

#include <cstdio>
#include <cstring>

#include "engine/dbe0db.h"
#include "engine/dbe0seq.h"
#include "engine/dbe1trdd.h"
#include "engine/dbe8msg.h"
#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "table/tab0tli.h"
#include "table/tab0tran.h"
#include "table/tab1priv.h"
#include "types/dt0date.h"
#include "types/rs0aval.h"
#include "types/rs0cons.h"
#include "types/rs0rbuf.h"
#include "types/rs0relh.h"
#include "types/rs0sysi.h"

namespace {

// What tells the three kinds of object apart.
struct objkind {
    // Constraints, binds and error codes all come from here, so the create, drop and find helpers
    // below contain no branch on the kind. The table is opened in schema _SYSTEM by rowcursor;
    // namecol and schemacol are the two columns that together identify a row in droprow and, when
    // a schema is given, in findobject.
    const char* table;
    const char* namecol;
    const char* schemacol;
    // Must be the same code when reserving and releasing: createbegin reserves under it,
    // createfail releases under it, and tb_seq_findname looks sequences up with it.
    int entity;           // code of the name reservation
    int existscode;       // create: the name is taken
    // Kept apart from findcode because a kind may report the two cases differently: a sequence
    // missing in a drop gives E_SEQNOTEXIST_S, in a find TB_E_SEQNOTFOUND_S.
    int dropcode;         // drop: no such object
    int findcode;         // find: no such object
    // Tested by findobject only. A drop asks for TB_PRIV_ALTER whatever the kind, unless the user
    // is an administrator.
    ss_int4_t findpriv;   // needed to find it
    ss_int4_t ownerprivs; // granted to the owner
};

constexpr objkind EVENT = {"SYS_EVENTS", "EVENT_NAME", "EVENT_SCHEMA", 5,
                           E_EVENTEXISTS_S, E_EVENTNOTEXIST_S, E_EVENTNOTEXIST_S, TB_PRIV_SELECT, 63};
// The only kind whose find needs TB_PRIV_EXECUTE, and all three of its codes are ones objerror
// formats itself.
constexpr objkind PROC = {"SYS_PROCEDURES", "PROCEDURE_NAME", "PROCEDURE_SCHEMA", 3,
                          TB_E_PROCEXISTS_S, TB_E_PROCNOTEXIST_S, TB_E_PROCNOTEXIST_S, TB_PRIV_EXECUTE, 127};
constexpr objkind SEQ = {"SYS_SEQUENCES", "SEQUENCE_NAME", "SEQUENCE_SCHEMA", 4,
                         E_SEQEXISTS_S, E_SEQNOTEXIST_S, TB_E_SEQNOTFOUND_S, TB_PRIV_SELECT, 63};

const char* const SYSSCHEMA = "_SYSTEM";

// The error of code about the named object; the codes outside the
// message table come with their own texts.
void objerror(su_err_t** p_errh, int code, const char* name) {
    // Stays null only on the default path, which returns before the formatting, so the snprintf
    // below never sees a null format.
    const char* fmt = nullptr;
    switch (code) {
        case TB_E_PROCNOTEXIST_S: fmt = "Procedure %.80s does not exist"; break;
        case TB_E_PROCEXISTS_S: fmt = "Procedure name %.80s conflicts with an existing entity"; break;
        case TB_E_SEQNOTFOUND_S: fmt = "Sequence %.80s does not exist"; break;
        default: rs_error_create(p_errh, code, name); return;
    }
    // The precision of 80 keeps the text within the buffer: the longest format has 49 fixed
    // characters, so 49 + 80 + 1 for the terminator is 130 of the 160 bytes. A longer name is cut
    // in the message only.
    char text[160];
    std::snprintf(text, sizeof(text), fmt, name);
    rs_error_createtext(p_errh, code, text);
}

// A null string is copied as "", so the result is always a fresh allocation that its receiver must
// free.
char* strcopy(const char* s) {
    if (s == nullptr) {
        s = "";
    }
    std::size_t n = std::strlen(s) + 1;
    char* d = static_cast<char*>(SsMemAlloc(n));
    std::memcpy(d, s, n);
    return d;
}

// The create and drop paths fall back to the user's name here, while findany falls back to the
// user's current schema from rs_auth_schema. The two can differ, so an unqualified drop does not
// necessarily address the object an unqualified find returns. The result may be the caller's own
// pointer, so it is not to be freed.
const char* defaultschema(rs_sysi_t* cd, const char* schema) {
    return schema != nullptr && schema[0] != '\0' ? schema : rs_auth_username(cd, rs_sysi_auth(cd));
}

// The connection's error (or the cursor's) as the caller's.
void tlierror(tb_tlicon_t* con, tb_tlicur_t* cur, su_err_t** p_errh) {
    const char* text = nullptr;
    int code = 0;
    // The cursor is asked first and the connection only when the cursor is absent or has no error.
    // Callers pass a null cursor when creating it failed, which leaves the connection as the only
    // source. When neither reports anything, E_NOPRIV stands in, so a 0 answer still carries an
    // error.
    if ((cur != nullptr && tb_tlicur_geterror(cur, &text, &code)) || tb_tlicon_geterror(con, &text, &code)) {
        rs_error_createtext(p_errh, code, text != nullptr ? text : "");
    } else {
        rs_error_create(p_errh, E_NOPRIV);
    }
}

// The latched failure of the transaction as the caller's error: the
// cursor's reason when it kept one, else the transaction's code.
void latchederror(rs_sysi_t* cd, tb_trans_t* trans, tb_tlicur_t* cur, su_err_t** p_errh) {
    const char* text = nullptr;
    int code = 0;
    // A cursor error with code 0 is not accepted as the reason; the transaction's own code is used
    // then. This differs from tlierror, which takes the cursor's code whatever it is.
    if (cur != nullptr && tb_tlicur_geterror(cur, &text, &code) && code != 0) {
        rs_error_createtext(p_errh, code, text != nullptr ? text : "");
    } else {
        rs_error_create(p_errh, tb_trans_errcode(cd, trans));
    }
}

// An internal connection on the caller's transaction and a cursor on the
// kind's table, both freed with it.
struct rowcursor {
    // The connection must outlive the cursor made on it, which is why the destructor frees the
    // cursor first. cur is null when the cursor could not be created, and each user of this type
    // tests that before binding anything.
    tb_tlicon_t* con = nullptr;
    tb_tlicur_t* cur = nullptr;
    rowcursor(rs_sysi_t* cd, tb_trans_t* trans, const objkind& k) {
        con = tb_tlicon_createtrans(cd, trans);
        cur = tb_tlicur_create(con, SYSSCHEMA, k.table);
    }
    ~rowcursor() {
        if (cur != nullptr) {
            tb_tlicur_free(cur);
        }
        tb_tlicon_free(con);
    }
    // A copy would free the same connection and cursor a second time in its destructor.
    rowcursor(const rowcursor&) = delete;
    rowcursor& operator=(const rowcursor&) = delete;
};

// ---- the owner's privileges ------------------------------------------------------

// May the user make an object in schema: 1 with the owner's id.
int schemaok(rs_sysi_t* cd, tb_trans_t* trans, const char* schema, long* p_owner, su_err_t** p_errh) {
    // The check concerns the schema alone, so the object name is left empty.
    rs_entname_t en;
    rs_entname_initbuf(&en, schema, "");
    return tb_priv_schemaok(cd, trans, &en, p_owner, p_errh);
}

// The owner gets privs with grant option, granted by himself, and the
// cache holds them at once for the creating transaction.
int grantowner(rs_sysi_t* cd, tb_trans_t* trans, long id, long owner, ss_int4_t privs, su_err_t** p_errh) {
    // A separate connection on the same transaction, so the privilege rows commit or roll back
    // together with the object's row.
    tb_tlicon_t* tcon = tb_tlicon_createtrans(cd, trans);
    const long grantees[] = {owner, -1};
    int ok = tb_priv_grantrellist(tcon, false, owner, true, id, privs, grantees, p_errh);
    tb_tlicon_free(tcon);
    // The cache is touched only after the rows are written; otherwise a failed create would leave
    // privileges cached for an object that has none stored.
    if (ok) {
        tb_priv_setcreator(cd, id, privs, true);
    }
    return ok;
}

// A dropped object's privilege rows go.
void dropprivs(rs_sysi_t* cd, tb_trans_t* trans, long id) {
    // The result of the delete is ignored, so a drop goes on to the engine's part even if no
    // privilege row was removed.
    tb_tlicon_t* tcon = tb_tlicon_createtrans(cd, trans);
    (void)tb_priv_droprel(tcon, id);
    tb_tlicon_free(tcon);
}

// ---- creation ---------------------------------------------------------------------

// Steps of every create up to the row: schema check, the dictionary mark,
// a new id, the name reserved in the relation buffer and in the engine
// transaction.  On success *en names the object (its schema string is
// schema or the user's name) and the reservation is held.
int createbegin(rs_sysi_t* cd, tb_trans_t* trans, const objkind& k, const char* name, const char* schema,
                rs_entname_t* en, long* p_id, long* p_owner, su_err_t** p_errh) {
    schema = defaultschema(cd, schema);
    // Comes before the transaction is begun or marked, so a user without rights on the schema
    // changes nothing. It also delivers the owner id that grantowner needs later.
    if (!schemaok(cd, trans, schema, p_owner, p_errh)) {
        return 0;
    }
    // Must precede the dictionary mark and tb_trans_dbetrx below, which both work on the begun
    // transaction. On refusal the error is left to the call, which is given p_errh.
    if (tb_trans_beginifneeded(cd, trans, p_errh) == TB_TRANS_REFUSED) {
        return 0;
    }
    int rc = tb_trans_ddrecord(cd, trans);
    if (rc != 0) {
        rs_error_create(p_errh, rc);
        return 0;
    }
    *p_id = dbe_db_newrelid(rs_sysi_db(cd));
    // The same en is used for the reservation, the engine's name and, through the caller, the
    // row's schema column, so all of them agree on the resolved schema.
    rs_entname_initbuf(en, schema, name);
    // Nothing needs undoing if this fails, since the reservation is the first step that holds
    // anything. From here on each failure has to release the name: the engine insert below does it
    // itself, later steps go through createfail.
    if (!rs_rbuf_reservename(cd, rs_sysi_rbuf(cd), en, k.entity, *p_id)) {
        objerror(p_errh, k.existscode, name);
        return 0;
    }
    rc = dbe_trx_insertname(tb_trans_dbetrx(cd, trans), en);
    if (rc != 0) {
        (void)rs_rbuf_releasename(cd, rs_sysi_rbuf(cd), en, k.entity);
        rs_error_create(p_errh, rc);
        return 0;
    }
    return 1;
}

// A failed create after createbegin: the name is free again.
int createfail(rs_sysi_t* cd, const objkind& k, const rs_entname_t* en) {
    (void)rs_rbuf_releasename(cd, rs_sysi_rbuf(cd), en, k.entity);
    return 0;
}

// Writes the row bound in rc and tests the latch: 1, or 0 with the error.
int insertrow(rs_sysi_t* cd, tb_trans_t* trans, rowcursor& rc, su_err_t** p_errh) {
    // Two separate tests are needed: the return code shows a failure the cursor reports at once,
    // the latch one that only the transaction knows of. Both run while the cursor is alive,
    // because the error text may have to be read from it.
    int r = tb_tlicur_insert(rc.cur);
    if (r != TLI_RC_SUCC) {
        tlierror(rc.con, rc.cur, p_errh);
        return 0;
    }
    if (tb_trans_isfailed(cd, trans)) {
        latchederror(cd, trans, rc.cur, p_errh);
        return 0;
    }
    return 1;
}

// Writes the row of a new object of kind k: the common columns are bound
// here, bindrest binds the others.  1, or 0 with the error.
template <typename Bind>
int insertobject(rs_sysi_t* cd, tb_trans_t* trans, const objkind& k, const char* name, const rs_entname_t* en,
                 long id, const char* idcol, Bind bindrest, su_err_t** p_errh) {
    rowcursor rc(cd, trans, k);
    if (rc.cur == nullptr) {
        tlierror(rc.con, nullptr, p_errh);
        return 0;
    }
    // The bound variables are handed over by address, so they have to stay in scope until
    // insertrow has run. The same holds for whatever bindrest binds, which is why the callers keep
    // those variables in their own frames and capture them by reference.
    ss_int4_t id4 = static_cast<ss_int4_t>(id);
    char* namevar = const_cast<char*>(name);
    char* schemavar = const_cast<char*>(rs_entname_schema(en));
    dt_date_t now;
    (void)dt_date_setnow(&now);
    (void)tb_tlicur_bindint(rc.cur, idcol, &id4);
    (void)tb_tlicur_bindstr(rc.cur, k.namecol, &namevar);
    (void)tb_tlicur_bindstr(rc.cur, k.schemacol, &schemavar);
    (void)tb_tlicur_binddate(rc.cur, "CREATIME", &now);
    // Runs after the common binds and before the insert; a column bound neither here nor above
    // gets no value from this code.
    bindrest(rc.cur);
    return insertrow(cd, trans, rc, p_errh);
}

// The row of an event or procedure and its owner's privileges.
template <typename Bind>
int createobject(rs_sysi_t* cd, tb_trans_t* trans, const objkind& k, const char* name, const char* schema,
                 const char* idcol, Bind bindrest, su_err_t** p_errh) {
    rs_entname_t en;
    long id = 0;
    long owner = 0;
    // If this fails there is nothing to release, hence the plain return; after it has succeeded
    // every failure goes through createfail.
    if (!createbegin(cd, trans, k, name, schema, &en, &id, &owner, p_errh)) {
        return 0;
    }
    if (!insertobject(cd, trans, k, name, &en, id, idcol, bindrest, p_errh)) {
        return createfail(cd, k, &en);
    }
    // Follows the row, so a failed insert never leaves grants behind. The id ties the two
    // together: it is the one stored in the row and the one the privileges are written for.
    if (!grantowner(cd, trans, id, owner, k.ownerprivs, p_errh)) {
        return createfail(cd, k, &en);
    }
    return 1;
}

// ---- drop -------------------------------------------------------------------------

// Finds the row of (name, schema), checks the right to drop it and
// deletes it: 1 with the id (and DENSE for sequences), or 0 with the
// kind's not-found error.
int droprow(rs_sysi_t* cd, tb_trans_t* trans, const objkind& k, const char* name, const char* schema,
            rs_entname_t* en, long* p_id, bool* p_dense, su_err_t** p_errh) {
    // Unlike findobject, a drop always searches one definite schema. Without one given it is the
    // user's name, so an object of the same name elsewhere is neither found nor reported as
    // ambiguous.
    schema = defaultschema(cd, schema);
    rs_entname_initbuf(en, schema, name);
    if (tb_trans_beginifneeded(cd, trans, p_errh) == TB_TRANS_REFUSED) {
        return 0;
    }
    rowcursor rc(cd, trans, k);
    if (rc.cur == nullptr) {
        tlierror(rc.con, nullptr, p_errh);
        return 0;
    }
    ss_int4_t id4 = 0;
    char* dense = nullptr;
    (void)tb_tlicur_bindint(rc.cur, "ID", &id4);
    // Only sequences pass p_dense, since DENSE is bound for them alone; events and procedures pass
    // null and skip the column.
    if (p_dense != nullptr) {
        (void)tb_tlicur_bindstr(rc.cur, "DENSE", &dense);
    }
    (void)tb_tlicur_constrstr(rc.cur, k.namecol, RS_RELOP_EQUAL, name);
    (void)tb_tlicur_constrstr(rc.cur, k.schemacol, RS_RELOP_EQUAL, schema);
    // The fetch fills id4 and dense, so the privilege lookup, which needs the id, can only come
    // after it.
    bool ok = tb_tlicur_open(rc.cur) == TLI_RC_SUCC && tb_tlicur_next(rc.cur) == TLI_RC_SUCC;
    if (ok && !rs_auth_isadmin(cd, rs_sysi_auth(cd))) {
        tb_priv_entry_t* entry = nullptr;
        tb_priv_getentry(cd, id4, false, &entry);
        // The right is looked up by the object's id, not by its schema, so a user other than the
        // owner can drop it when he holds ALTER on it.
        ok = tb_priv_has(entry, TB_PRIV_ALTER);
    }
    if (ok) {
        *p_id = id4;
        if (p_dense != nullptr) {
            *p_dense = dense != nullptr && std::strcmp(dense, "YES") == 0;
        }
        // The id and DENSE are taken out before this delete, as the engine's steps still need them
        // once the row is gone. A delete that succeeds but leaves the transaction failed counts as
        // failed.
        ok = tb_tlicur_delete(rc.cur) == TLI_RC_SUCC && !tb_trans_isfailed(cd, trans);
    }
    // Every failure after the cursor was made ends here with one code: no row, no ALTER right, a
    // refused delete or a failed transaction all read as "does not exist".
    if (!ok) {
        objerror(p_errh, k.dropcode, name);
        return 0;
    }
    return 1;
}

// The engine's part of a drop after the row: the privilege rows, the name.
int dropend(rs_sysi_t* cd, tb_trans_t* trans, long id, const rs_entname_t* en, su_err_t** p_errh) {
    dropprivs(cd, trans, id);
    // Counterpart of dbe_trx_insertname in createbegin; en must carry the same resolved schema and
    // name, which droprow has filled in.
    int rc = dbe_trx_deletename(tb_trans_dbetrx(cd, trans), en);
    if (rc != 0) {
        rs_error_create(p_errh, rc);
        return 0;
    }
    return 1;
}

// ---- find -------------------------------------------------------------------------

// Finds (name, schema or any schema) with the privilege the kind needs.
// bind(cursor) binds the kind's own columns; take() copies them out from
// the first row, drop() frees the copies again.
template <typename Bind, typename Take, typename Drop>
int findobject(rs_sysi_t* cd, tb_trans_t* trans, const objkind& k, const char* name, const char* schema,
               long* p_id, char** p_schema, Bind bind, Take take, Drop drop, su_err_t** p_errh) {
    rowcursor rc(cd, trans, k);
    if (rc.cur == nullptr) {
        tlierror(rc.con, nullptr, p_errh);
        return 0;
    }
    ss_int4_t id4 = 0;
    char* schemavar = nullptr;
    (void)tb_tlicur_bindint(rc.cur, "ID", &id4);
    (void)tb_tlicur_bindstr(rc.cur, k.schemacol, &schemavar);
    bind(rc.cur);
    (void)tb_tlicur_constrstr(rc.cur, k.namecol, RS_RELOP_EQUAL, name);
    // Without this constraint the search covers every schema, and that is the case in which a
    // second row can turn up below.
    if (schema != nullptr && schema[0] != '\0') {
        (void)tb_tlicur_constrstr(rc.cur, k.schemacol, RS_RELOP_EQUAL, schema);
    }
    if (tb_tlicur_open(rc.cur) != TLI_RC_SUCC) {
        tlierror(rc.con, rc.cur, p_errh);
        return 0;
    }
    if (tb_tlicur_next(rc.cur) != TLI_RC_SUCC) {
        objerror(p_errh, k.findcode, name);
        return 0;
    }
    tb_priv_entry_t* entry = nullptr;
    tb_priv_getentry(cd, id4, false, &entry);
    // A user lacking the privilege gets the same error as for a missing object.
    if (!tb_priv_has(entry, k.findpriv)) {
        objerror(p_errh, k.findcode, name);
        return 0;
    }
    // Written before the ambiguity test, so *p_id can be set even though the answer is 0. Callers
    // may use the outs only after a 1.
    if (p_id != nullptr) {
        *p_id = id4;
    }
    // schemavar and the kind's own variables describe the current row, so the copies are made
    // before the next fetch replaces it.
    char* schemacopy = p_schema != nullptr ? strcopy(schemavar) : nullptr;
    take();
    // A second match means that the name exists in more than one place, for instance A.P and B.P
    // when P is sought without a schema. The copies of the first row are then freed, and *p_schema
    // is never set.
    if (tb_tlicur_next(rc.cur) == TLI_RC_SUCC) {
        SsMemFree(schemacopy);
        drop();
        rs_error_create(p_errh, E_AMBIGUOUS_S, name);
        return 0;
    }
    if (p_schema != nullptr) {
        *p_schema = schemacopy;
    }
    return 1;
}

// The find in the user's current schema first, then in any.
template <typename Find>
int findany(rs_sysi_t* cd, const char* schema, Find find, su_err_t** p_errh) {
    // A given schema is searched alone; a miss there is final and its error goes to the caller.
    if (schema != nullptr && schema[0] != '\0') {
        return find(schema, p_errh);
    }
    const char* own = rs_auth_schema(cd, rs_sysi_auth(cd));
    // The null error out keeps a miss here from leaving an error for a search that may still
    // succeed. Any failure, including a missing privilege, leads on to the search over all
    // schemas, and only that one's error is reported. Trying the current schema first also means
    // that an object there wins where the wide search would call the name ambiguous.
    if (own != nullptr && own[0] != '\0' && find(own, nullptr)) {
        return 1;
    }
    return find(nullptr, p_errh);
}

}  // namespace

// ---- events -----------------------------------------------------------------------

ss_byte_t* tb_event_packtypes(const int* types, ss_int4_t* p_len) {
    int n = 0;
    // A null array counts as empty. As -1 ends the list, it cannot itself be passed as a type.
    while (types != nullptr && types[n] != -1) {
        n++;
    }
    *p_len = 2 * n;
    if (n == 0) {
        return nullptr;
    }
    auto* b = static_cast<ss_byte_t*>(SsMemAlloc(2 * static_cast<std::size_t>(n)));
    for (int i = 0; i < n; i++) {
        // Only the low half is kept: 65537 is stored as 1. The list {4, 12, -1} gives n = 2 and 4
        // bytes.
        auto t = static_cast<ss_uint2_t>(types[i] & 0xffff);
        std::memcpy(b + 2 * i, &t, 2);
    }
    return b;
}

int tb_event_unpacktypes(const ss_byte_t* data, ss_int4_t len, int** p_types) {
    *p_types = nullptr;
    if (data == nullptr || len < 2) {
        return 0;
    }
    // An odd trailing byte is dropped: 5 bytes hold 2 types. Fewer than 2 bytes were already
    // answered with 0 above.
    int n = len / 2;
    auto* t = static_cast<int*>(SsMemAlloc(sizeof(int) * static_cast<std::size_t>(n)));
    for (int i = 0; i < n; i++) {
        ss_uint2_t v;
        // Copied bytewise because the stored data need not be aligned for a 2-byte read. The value
        // comes back unsigned, between 0 and 65535, so a negative code that was packed does not
        // return as itself: -9 comes back as 65527.
        std::memcpy(&v, data + 2 * i, 2);
        t[i] = v;
    }
    *p_types = t;
    return n;
}

int tb_event_create(rs_sysi_t* cd, tb_trans_t* trans, const char* name, const char* schema, const char* text,
                    const int* paramtypes, su_err_t** p_errh) {
    ss_int4_t len = 0;
    ss_byte_t* packed = tb_event_packtypes(paramtypes, &len);
    // Taken from the packed length, so EVENT_PARAMCOUNT cannot disagree with the bytes stored: 6
    // bytes give 3.
    ss_int4_t count = len / 2;
    ss_int4_t type = 1;
    char* textvar = const_cast<char*>(text);
    char* packedvar = reinterpret_cast<char*>(packed);
    int ok = createobject(
        cd, trans, EVENT, name, schema, "ID",
        [&](tb_tlicur_t* cur) {
            (void)tb_tlicur_bindstr(cur, "EVENT_TEXT", &textvar);
            (void)tb_tlicur_bindint(cur, "EVENT_PARAMCOUNT", &count);
            (void)tb_tlicur_bindint(cur, "TYPE", &type);
            // An event without parameters leaves EVENT_PARAMTYPES unbound and has a count of 0;
            // tb_event_find reads a missing value back as 0 types.
            if (packed != nullptr) {
                (void)tb_tlicur_binddata(cur, "EVENT_PARAMTYPES", &packedvar, &len);
            }
        },
        p_errh);
    // Must wait until createobject has returned, since the cursor's insert reads the bytes through
    // packedvar. It runs for success and failure alike.
    SsMemFree(packed);
    return ok;
}

int tb_event_drop(rs_sysi_t* cd, tb_trans_t* trans, const char* name, const char* schema, su_err_t** p_errh) {
    rs_entname_t en;
    long id = 0;
    // dropend runs only when the row is gone, and it relies on the id and name that droprow has
    // stored.
    return droprow(cd, trans, EVENT, name, schema, &en, &id, nullptr, p_errh) &&
           dropend(cd, trans, id, &en, p_errh);
}

int tb_event_find(rs_sysi_t* cd, tb_trans_t* trans, const char* name, const char* schema, char** p_schema,
                  long* p_id, int* p_paramcount, int** p_paramtypes, su_err_t** p_errh) {
    char* data = nullptr;
    ss_int4_t len = 0;
    int* types = nullptr;
    // The count is the stored types' length over 2, as the types are.
    return findobject(
        cd, trans, EVENT, name, schema, p_id, p_schema,
        [&](tb_tlicur_t* cur) { (void)tb_tlicur_binddata(cur, "EVENT_PARAMTYPES", &data, &len); },
        [&]() {
            // A null data pointer forces the length to 0, so a stale len is never used.
            int n = tb_event_unpacktypes(reinterpret_cast<const ss_byte_t*>(data), data != nullptr ? len : 0,
                                         &types);
            if (p_paramcount != nullptr) {
                *p_paramcount = n;
            }
            if (p_paramtypes != nullptr) {
                *p_paramtypes = types;
            } else {
                // Someone must own the unpacked array: the caller when he asked for it, else it is
                // freed here at once.
                SsMemFree(types);
            }
        },
        [&]() {
            if (p_paramtypes != nullptr) {
                // Called only after the take step above, so *p_paramtypes holds this call's array.
                // Resetting it to null keeps the caller from freeing it again after an ambiguous
                // find.
                SsMemFree(*p_paramtypes);
                *p_paramtypes = nullptr;
            }
        },
        p_errh);
}

int tb_event_findany(rs_sysi_t* cd, tb_trans_t* trans, const char* name, const char* schema, char** p_schema,
                     long* p_id, int* p_paramcount, int** p_paramtypes, su_err_t** p_errh) {
    return findany(
        cd, schema,
        [&](const char* s, su_err_t** e) {
            // s replaces the caller's schema: the given one, the current one, or null for any.
            return tb_event_find(cd, trans, name, s, p_schema, p_id, p_paramcount, p_paramtypes, e);
        },
        p_errh);
}

// ---- procedures -----------------------------------------------------------------------

int tb_proc_create(rs_sysi_t* cd, tb_trans_t* trans, const char* name, const char* schema, const char* text,
                   su_err_t** p_errh) {
    ss_int4_t type = 1;
    char* textvar = const_cast<char*>(text);
    return createobject(
        cd, trans, PROC, name, schema, "ID",
        [&](tb_tlicur_t* cur) {
            (void)tb_tlicur_bindstr(cur, "PROCEDURE_TEXT", &textvar);
            (void)tb_tlicur_bindint(cur, "TYPE", &type);
        },
        p_errh);
}

int tb_proc_drop(rs_sysi_t* cd, tb_trans_t* trans, const char* name, const char* schema, su_err_t** p_errh) {
    rs_entname_t en;
    long id = 0;
    return droprow(cd, trans, PROC, name, schema, &en, &id, nullptr, p_errh) && dropend(cd, trans, id, &en, p_errh);
}

int tb_proc_find(rs_sysi_t* cd, tb_trans_t* trans, const char* name, const char* schema, char** p_schema,
                 char** p_text, long* p_id, su_err_t** p_errh) {
    char* text = nullptr;
    return findobject(
        cd, trans, PROC, name, schema, p_id, p_schema,
        [&](tb_tlicur_t* cur) { (void)tb_tlicur_bindstr(cur, "PROCEDURE_TEXT", &text); },
        [&]() {
            if (p_text != nullptr) {
                *p_text = strcopy(text);
            }
        },
        [&]() {
            if (p_text != nullptr) {
                // Undoes the copy when a second procedure matches, so the caller is not left
                // holding a text together with a 0 answer.
                SsMemFree(*p_text);
                *p_text = nullptr;
            }
        },
        p_errh);
}

int tb_proc_findany(rs_sysi_t* cd, tb_trans_t* trans, const char* name, const char* schema, char** p_schema,
                    char** p_text, long* p_id, su_err_t** p_errh) {
    return findany(
        cd, schema,
        [&](const char* s, su_err_t** e) { return tb_proc_find(cd, trans, name, s, p_schema, p_text, p_id, e); },
        p_errh);
}

// ---- sequences ------------------------------------------------------------------------

int tb_seq_create(rs_sysi_t* cd, tb_trans_t* trans, const char* name, const char* schema, bool dense,
                  su_err_t** p_errh) {
    rs_entname_t en;
    long id = 0;
    long owner = 0;
    // Does not go through createobject, because the engine's sequence has to be made between the
    // row and the grants.
    if (!createbegin(cd, trans, SEQ, name, schema, &en, &id, &owner, p_errh)) {
        return 0;
    }
    char* densevar = const_cast<char*>(dense ? "YES" : "NO");
    if (!insertobject(
            cd, trans, SEQ, name, &en, id, "ID",
            [&](tb_tlicur_t* cur) { (void)tb_tlicur_bindstr(cur, "DENSE", &densevar); }, p_errh)) {
        return createfail(cd, SEQ, &en);
    }
    // The engine's sequence gets the same id as the row; tb_seq_value later reaches the value by
    // that id alone. A failure here comes after the row was written, so undoing the row is left to
    // the transaction.
    int rc = dbe_trx_createseq(tb_trans_dbetrx(cd, trans), static_cast<ss_int4_t>(id), &en, dense);
    if (rc != 0) {
        rs_error_create(p_errh, rc);
        return createfail(cd, SEQ, &en);
    }
    if (!grantowner(cd, trans, id, owner, SEQ.ownerprivs, p_errh)) {
        return createfail(cd, SEQ, &en);
    }
    return 1;
}

int tb_seq_drop(rs_sysi_t* cd, tb_trans_t* trans, const char* name, const char* schema, su_err_t** p_errh) {
    rs_entname_t en;
    long id = 0;
    bool dense = false;
    if (!droprow(cd, trans, SEQ, name, schema, &en, &id, &dense, p_errh)) {
        return 0;
    }
    // The engine must be told whether the sequence is dense, and the row that says so is already
    // deleted; droprow handed the flag over for this call.
    int rc = dbe_trx_dropseq(tb_trans_dbetrx(cd, trans), static_cast<ss_int4_t>(id), &en, dense);
    if (rc != 0) {
        rs_error_create(p_errh, rc);
        return 0;
    }
    return dropend(cd, trans, id, &en, p_errh);
}

int tb_seq_find(rs_sysi_t* cd, tb_trans_t* trans, const char* name, const char* schema, long* p_id,
                char** p_schema, bool* p_dense, su_err_t** p_errh) {
    char* dense = nullptr;
    int ok = findobject(
        cd, trans, SEQ, name, schema, p_id, nullptr,
        [&](tb_tlicur_t* cur) { (void)tb_tlicur_bindstr(cur, "DENSE", &dense); },
        [&]() {
            if (p_dense != nullptr) {
                *p_dense = dense != nullptr && dense[0] == 'Y';
            }
        },
        []() {}, p_errh);
    // The copy is made only on success, so after a 0 there is nothing for the caller to free.
    if (ok && p_schema != nullptr) {
        *p_schema = strcopy(schema);
    }
    return ok;
}

int tb_seq_findany(rs_sysi_t* cd, tb_trans_t* trans, const char* name, const char* schema, long* p_id,
                   char** p_schema, bool* p_dense, su_err_t** p_errh) {
    return findany(
        cd, schema,
        [&](const char* s, su_err_t** e) { return tb_seq_find(cd, trans, name, s, p_id, p_schema, p_dense, e); },
        p_errh);
}

int tb_seq_findname(rs_sysi_t* cd, long seqid, char** p_name, char** p_schema) {
    rs_entname_t* en = nullptr;
    // Asks the relation buffer, not SYS_SEQUENCES, so it needs no transaction and checks no
    // privilege. On 0 both outs are left untouched.
    if (!rs_rbuf_reservednamebyid(cd, rs_sysi_rbuf(cd), seqid, SEQ.entity, &en)) {
        return 0;
    }
    *p_name = strcopy(rs_entname_name(en));
    *p_schema = strcopy(rs_entname_schema(en));
    // The looked-up name belongs to this function; the outs are separate copies and stay valid
    // after it is freed.
    rs_entname_free(en);
    return 1;
}

int tb_seq_value(rs_sysi_t* cd, tb_trans_t* trans, long seqid, bool dense, int op, rs_atype_t* atype,
                 rs_aval_t* aval, int* p_finished, su_err_t** p_errh) {
    // Checked before anything else, which is why the default branch of the switch below can stand
    // for TB_SEQ_SET alone.
    if (op != TB_SEQ_CURRENT && op != TB_SEQ_NEXT && op != TB_SEQ_SET) {
        ss_rc_error(op);
    }
    *p_finished = 1;
    // *p_finished is already 1 here, so a refused begin reads as a finished failure and a caller
    // that loops until finished stops.
    if (tb_trans_beginifneeded(cd, trans, p_errh) == TB_TRANS_REFUSED) {
        return 0;
    }
    dbe_seqset_t* ss = dbe_db_getseqset(rs_sysi_db(cd));
    dbe_trx_t* trx = tb_trans_dbetrx(cd, trans);
    auto id = static_cast<ss_int4_t>(seqid);
    int rc;
    switch (op) {
        case TB_SEQ_CURRENT: rc = dbe_seq_current(ss, trx, id, dense, atype, aval, p_errh); break;
        case TB_SEQ_NEXT: rc = dbe_seq_next(ss, trx, id, dense, atype, aval, p_errh); break;
        default: rc = dbe_seq_set(ss, trx, id, dense, atype, aval, p_errh); break;
    }
    // Not an error: the answer is 1 with *p_finished 0, and the caller repeats the call with the
    // same arguments. He must test *p_finished before using aval, since a 1 alone does not mean
    // that the operation is done.
    if (rc == DBE_RC_CONT) {
        *p_finished = 0;
        return 1;
    }
    return rc == 0 ? 1 : 0;
}

int tb_seq_current(rs_sysi_t* cd, tb_trans_t* trans, long seqid, bool dense, rs_atype_t* atype, rs_aval_t* aval,
                   int* p_finished, su_err_t** p_errh) {
    return tb_seq_value(cd, trans, seqid, dense, TB_SEQ_CURRENT, atype, aval, p_finished, p_errh);
}

int tb_seq_next(rs_sysi_t* cd, tb_trans_t* trans, long seqid, bool dense, rs_atype_t* atype, rs_aval_t* aval,
                int* p_finished, su_err_t** p_errh) {
    return tb_seq_value(cd, trans, seqid, dense, TB_SEQ_NEXT, atype, aval, p_finished, p_errh);
}

int tb_seq_set(rs_sysi_t* cd, tb_trans_t* trans, long seqid, bool dense, rs_atype_t* atype, rs_aval_t* aval,
               int* p_finished, su_err_t** p_errh) {
    return tb_seq_value(cd, trans, seqid, dense, TB_SEQ_SET, atype, aval, p_finished, p_errh);
}

