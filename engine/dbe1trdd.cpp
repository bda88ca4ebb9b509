// dbe1trdd: the transaction data dictionary: the front end of schema
// changes on the transaction, the buffer of a transaction's changes, their
// commit steps and their apply or undo.  Contract in dbe1trdd.h.
#include "engine/dbe1trdd.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/dbe0db.h"
#include "engine/dbe0seq.h"
#include "engine/dbe0trx.h"
#include "engine/dbe6log.h"
#include "engine/dbe7ctr.h"
#include "engine/dbe8msg.h"
#include "services/ssdebug.h"
#include "types/rs0key.h"
#include "types/rs0rbuf.h"
#include "types/rs0relh.h"
#include "types/rs0sysi.h"

namespace {

// The check word stands in a buffer from dbe_trdd_init until dbe_trdd_done, which overwrites it
// with the second value just before the delete. The asserts on td_chk in the rollback, the commit
// step and the end compare against the first value.
constexpr ss_uint4_t TRDD_CHK = 0x54524444u;
constexpr ss_uint4_t TRDD_FREED = 0xdeadbeefu;

// Entity codes of name reservations in the relation buffer (0 matches any).
enum { NAME_ANY = 0, NAME_RELATION = 1, NAME_VIEW = 2, NAME_SEQUENCE = 4 };

// One operation.  The handle, key and view references are the operation's
// own; so is the name.
struct trddop_t {
    // The type decides which of the references below are set: relation and index operations carry
    // op_relh, index operations op_key as well, view operations op_viewh only. Sequence and name
    // operations carry no handle, just op_name and, for sequences, op_seqid.
    int op_type;
    ss_int4_t op_stmtid;   // statement of the operation, 0 for none
    rs_relh_t* op_relh;
    rs_key_t* op_key;
    rs_viewh_t* op_viewh;
    rs_entname_t* op_name;  // new name (3), sequence name (9, 10), name (11, 12)
    ss_int4_t op_seqid;
    bool op_started;        // the commit has begun its work on it (1, 5)
    // Taken from td_nextseq, which only grows. Cancels leave gaps in the numbers but never change
    // the order, so a revived operation can find its old place by comparing them.
    long op_seq;            // order of arrival
    ss_int4_t op_cancelledby;  // the statement that cancelled it, 0 while it stands
    int op_release;         // name reservation (entity code) to release when the cancel holds, -1 none
};

// Process-wide: the index build and drop the commit drives are code, the
// same for every database (each takes its transaction); the database object
// registers them, a test its stand-in.
const dbe_trdd_keyifc_t* keyifc = nullptr;

}  // namespace

// The buffer of one transaction's schema changes. The dbe_trx_ calls write the log record and add
// or cancel operations, dbe_trdd_commitstep does the long index work in small steps, and
// dbe_trdd_done applies or undoes what is left and frees the buffer. Statement calls in between
// settle or roll back the part that belongs to one statement.
struct dbe_trdd_t {
    ss_uint4_t td_chk;
    rs_sysi_t* td_cd;
    dbe_db_t* td_db;
    dbe_trx_t* td_trx;
    rs_rbuf_t* td_rbuf;
    // The buffer owns these operations. One leaves the list through a cancel, a statement rollback
    // or dbe_trdd_done; the commit steps only move td_commitpos over it.
    std::vector<trddop_t*> td_ops;  // in order of arrival
    bool td_stepinprogress;         // the current operation's first step ran
    dbe_tuple_keybuild_t* td_keybuild;
    dbe_tuple_keydrop_t* td_keydrop;
    // Filled by the first step of a relation drop. The references of their own keep the keys
    // usable over the many calls the drop may take.
    std::vector<rs_key_t*> td_dropkeys;  // keys of the relation being dropped, one reference each
    std::size_t td_dropkeypos;
    // Counts key build and key drop steps that reported more work to come. td_nlogwrites counts
    // only the drop steps among them and is handed to the database in dbe_trdd_done.
    long td_nwrites;
    long td_nlogwrites;
    // Once set it is not cleared, and dbe_trdd_stmtrollback asserts that it is unset: single
    // statements can be taken back only before the first commit step.
    bool td_commitstarted;
    // The open statement, 0 when none. New operations are stamped with it, and cancelop uses it to
    // tell whether a cancel can be final at once.
    ss_int4_t td_stmtid;
    std::size_t td_commitpos;
    bool td_applied;
    // Operations of earlier statements cancelled by the open one: a
    // rollback of that statement puts them back.
    std::vector<trddop_t*> td_cancelled;
    long td_nextseq;
};

// The pointer is kept, not the table's content, so the table must stay valid while transactions
// commit. It must be installed before a commit step meets a relation drop or an index operation,
// which asserts it.
void dbe_trdd_setkeyifc(const dbe_trdd_keyifc_t* ifc) { keyifc = ifc; }

namespace {

// ---- operations ------------------------------------------------------------------------

bool countsddop(int type) {
    // These operations hold a pending-operation count on their relation handle from addop on.
    // addop, cancelop, revivecancels and undoop must agree on this set, or the count would drift;
    // a type added here needs its rs_relh_ddopend in undoop too.
    return type == DBE_TRDD_DROPREL || type == DBE_TRDD_ALTERREL || type == DBE_TRDD_CREATEINDEX ||
           type == DBE_TRDD_DROPINDEX || type == DBE_TRDD_RELPROPS;
}

// Appends an operation stamped with the open statement and the next sequence number. It links the
// handles and copies the name, so the caller keeps its own references and may free its name
// afterwards.
trddop_t* addop(dbe_trdd_t* trdd, int type, rs_relh_t* relh, rs_key_t* key, rs_viewh_t* viewh,
                const rs_entname_t* name, ss_int4_t seqid) {
    rs_sysi_t* cd = trdd->td_cd;
    trddop_t* op = new trddop_t{type, trdd->td_stmtid, relh, key, viewh, nullptr, seqid, false, trdd->td_nextseq++,
                                0, -1};
    if (relh != nullptr) {
        rs_relh_link(cd, relh);
        if (countsddop(type)) {
            rs_relh_ddopbegin(cd, relh);
        }
    }
    if (key != nullptr) {
        rs_key_link(cd, key);
    }
    if (viewh != nullptr) {
        rs_viewh_link(cd, viewh);
    }
    if (name != nullptr) {
        op->op_name = rs_entname_copy(name);
    }
    trdd->td_ops.push_back(op);
    return op;
}

// Releases the operation's objects and frees it.
void freeop(dbe_trdd_t* trdd, trddop_t* op) {
    // Gives back only the references and the name copy. The pending-operation count and name
    // reservations are not touched, so cancelop, undoop or applyop has to settle them before the
    // operation comes here.
    rs_sysi_t* cd = trdd->td_cd;
    if (op->op_key != nullptr) {
        rs_key_done(cd, op->op_key);
    }
    if (op->op_relh != nullptr) {
        rs_relh_done(cd, op->op_relh);
    }
    if (op->op_viewh != nullptr) {
        rs_viewh_done(cd, op->op_viewh);
    }
    if (op->op_name != nullptr) {
        rs_entname_free(op->op_name);
    }
    delete op;
}

void releasename(dbe_trdd_t* trdd, const rs_entname_t* name, int code) {
    // A buffer made without a relation buffer holds no reservations to release, so undo and cancel
    // work without one; applyop, in contrast, asserts that it is there.
    if (trdd->td_rbuf != nullptr) {
        (void)rs_rbuf_releasename(trdd->td_cd, trdd->td_rbuf, name, code);
    }
}

// A cancelled operation leaves as if it had never been recorded: the
// pending-operation count it took is given back, a dropped index goes back
// into its relation handle, the name reservation release (an entity code,
// or -1) is made.  An operation of an earlier statement cancelled by the
// open statement waits for that statement's end: its rollback puts the
// operation back, its commit makes the cancel hold.
void cancelop(dbe_trdd_t* trdd, std::size_t i, int release = -1) {
    rs_sysi_t* cd = trdd->td_cd;
    trddop_t* op = trdd->td_ops[i];
    // The count goes back even when the operation is only parked below; revivecancels takes it
    // again if the cancelling statement rolls back.
    if (countsddop(op->op_type)) {
        rs_relh_ddopend(cd, op->op_relh);
    }
    if (op->op_type == DBE_TRDD_DROPINDEX && rs_relh_keybyid(cd, op->op_relh, rs_key_id(cd, op->op_key)) == nullptr) {
        // The link comes before the key is put back into the handle, because the operation's own
        // reference goes away with freeop.
        rs_key_link(cd, op->op_key);
        (void)rs_relh_addkey(cd, op->op_relh, op->op_key);
    }
    trdd->td_ops.erase(trdd->td_ops.begin() + static_cast<std::ptrdiff_t>(i));
    // With statement 7 open, cancelling an operation of statement 5 parks it with op_cancelledby
    // 7, since a rollback of 7 must bring it back. An operation of statement 7 itself is freed at
    // once: a rollback of 7 would remove it anyway. With no statement open (0) the cancel is final
    // too.
    if (trdd->td_stmtid != 0 && op->op_stmtid != trdd->td_stmtid) {
        op->op_cancelledby = trdd->td_stmtid;
        op->op_release = release;
        trdd->td_cancelled.push_back(op);
        return;
    }
    // The test is for zero or more, not for nonzero, because NAME_ANY is 0 and still asks for a
    // release; only -1 means none. Callers that pass a code do so for operations that carry
    // op_name.
    if (release >= 0) {
        releasename(trdd, op->op_name, release);
    }
    freeop(trdd, op);
}

// The cancels of every statement but keep hold: their releases are made
// and the operations freed.
void holdcancels(dbe_trdd_t* trdd, ss_int4_t keep) {
    std::size_t kept = 0;
    for (trddop_t* op : trdd->td_cancelled) {
        // A parked operation carries a nonzero statement id, so keep 0 matches none of them and
        // settles the whole list. The entries kept are moved to the front in place and the tail is
        // cut off after the loop.
        if (op->op_cancelledby == keep) {
            trdd->td_cancelled[kept++] = op;
            continue;
        }
        if (op->op_release >= 0) {
            releasename(trdd, op->op_name, op->op_release);
        }
        freeop(trdd, op);
    }
    trdd->td_cancelled.resize(kept);
}

// The operations the rolled-back statement cancelled stand again, in their
// places.
void revivecancels(dbe_trdd_t* trdd, ss_int4_t stmtid) {
    std::size_t kept = 0;
    for (trddop_t* op : trdd->td_cancelled) {
        if (op->op_cancelledby != stmtid) {
            trdd->td_cancelled[kept++] = op;
            continue;
        }
        op->op_cancelledby = 0;
        op->op_release = -1;
        // Takes back the count that cancelop returned when it parked the operation, so that a
        // later undo finds one to end.
        if (countsddop(op->op_type)) {
            rs_relh_ddopbegin(trdd->td_cd, op->op_relh);
        }
        // The operation goes before the first one that arrived later. With 0 and 2 left in the
        // list, a revived 1 is inserted in front of 2 and the list reads 0, 1, 2 again; if nothing
        // later remains it goes to the end.
        auto at = std::find_if(trdd->td_ops.begin(), trdd->td_ops.end(),
                               [&](const trddop_t* o) { return o->op_seq > op->op_seq; });
        trdd->td_ops.insert(at, op);
    }
    trdd->td_cancelled.resize(kept);
}

// The index of the first operation of the type for which match holds, or
// the number of operations.
template <typename F>
std::size_t findop(dbe_trdd_t* trdd, int type, F match) {
    // Callers compare the result with td_ops.size() to learn whether there was a match. The index
    // holds only until the next cancel or add, as cancelop erases from the list.
    for (std::size_t i = 0; i < trdd->td_ops.size(); i++) {
        if (trdd->td_ops[i]->op_type == type && match(trdd->td_ops[i])) {
            return i;
        }
    }
    return trdd->td_ops.size();
}

bool sameentname(const rs_entname_t* a, const rs_entname_t* b) { return rs_entname_cmp(a, b) == 0; }

// ---- undo and apply ------------------------------------------------------------------------

void undoop(dbe_trdd_t* trdd, trddop_t* op) {
    // Takes back what recording the operation did outside the buffer: name reservations, the
    // pending-operation count and the drop mark of a sequence. The caller frees the operation
    // afterwards.
    rs_sysi_t* cd = trdd->td_cd;
    switch (op->op_type) {
        case DBE_TRDD_CREATEREL:
            releasename(trdd, rs_relh_entname(cd, op->op_relh), NAME_RELATION);
            break;
        case DBE_TRDD_RENAMEREL:
            // Only the new name is given up; the relation still bears its old one, because the
            // rename reaches the relation buffer in applyop and not before.
            releasename(trdd, op->op_name, NAME_RELATION);
            break;
        case DBE_TRDD_DROPREL:
        case DBE_TRDD_DROPINDEX:
            // A commit that had begun to drop marked the handle or its key
            // dropped: the buffered handle goes, so the relation is loaded
            // again as it stands.
            if (op->op_started && trdd->td_rbuf != nullptr) {
                (void)rs_rbuf_droprelh(cd, trdd->td_rbuf, rs_relh_entname(cd, op->op_relh));
            }
            rs_relh_ddopend(cd, op->op_relh);
            break;
        case DBE_TRDD_RELPROPS:
            // The command may have changed the buffered handle before its
            // commit (a foreign key's reference key in the referenced
            // table's): the handle goes, as at the commit, so the relation
            // is loaded again as the dictionary has it.
            if (trdd->td_rbuf != nullptr) {
                (void)rs_rbuf_droprelh(cd, trdd->td_rbuf, rs_relh_entname(cd, op->op_relh));
            }
            rs_relh_ddopend(cd, op->op_relh);
            break;
        case DBE_TRDD_ALTERREL:
        case DBE_TRDD_CREATEINDEX:
            rs_relh_ddopend(cd, op->op_relh);
            break;
        case DBE_TRDD_CREATEVIEW:
            releasename(trdd, rs_viewh_entname(cd, op->op_viewh), NAME_VIEW);
            break;
        case DBE_TRDD_DROPVIEW:
        case DBE_TRDD_DELETENAME:
            // Recording these changed nothing outside the buffer and the log, as the names are
            // released only in applyop, so there is nothing to take back.
            break;
        case DBE_TRDD_CREATESEQ:
            // The sequence enters the sequence set only in applyop, so an undone create has just
            // its name reservation to give up.
            releasename(trdd, op->op_name, NAME_SEQUENCE);
            break;
        case DBE_TRDD_DROPSEQ:
            (void)dbe_seqset_unmarkdrop(dbe_db_getseqset(trdd->td_db), op->op_seqid, nullptr);
            break;
        case DBE_TRDD_INSERTNAME:
            releasename(trdd, op->op_name, NAME_ANY);
            break;
        default:
            ss_rc_error(op->op_type);
    }
}

// false when the apply failed.
bool applyop(dbe_trdd_t* trdd, trddop_t* op) {
    // Makes a committed operation visible in the relation buffer and the sequence set. The long
    // work on index values is not done here; the commit steps have gone through it before.
    rs_sysi_t* cd = trdd->td_cd;
    rs_rbuf_t* rbuf = trdd->td_rbuf;
    dbe_seqset_t* seqset = dbe_db_getseqset(trdd->td_db);
    ss_assert(rbuf != nullptr);
    switch (op->op_type) {
        case DBE_TRDD_CREATEREL:
            // The reservation held since the create becomes a real entry with the relation's id. A
            // zero result makes the whole dbe_trdd_done report a failure.
            return rs_rbuf_reservedtorel(cd, rbuf, rs_relh_entname(cd, op->op_relh),
                                         rs_relh_relid(cd, op->op_relh)) != 0;
        case DBE_TRDD_DROPREL: {
            // The name belongs to the handle, which the operation's own reference keeps alive, so
            // it can still be used for the release after the relation has left the buffer.
            rs_entname_t* name = rs_relh_entname(cd, op->op_relh);
            dbe_db_adddroppedrelid(trdd->td_db, rs_relh_relid(cd, op->op_relh));
            (void)rs_rbuf_removerel(cd, rbuf, name);
            (void)rs_rbuf_releasename(cd, rbuf, name, NAME_RELATION);
            return true;
        }
        case DBE_TRDD_ALTERREL:
        case DBE_TRDD_RELPROPS:
        case DBE_TRDD_CREATEINDEX:
        case DBE_TRDD_DROPINDEX:
            (void)rs_rbuf_droprelh(cd, rbuf, rs_relh_entname(cd, op->op_relh));
            // Dropping the buffered handle is enough for these four: the next user of the relation
            // loads it again with the changed definition.
            return true;
        case DBE_TRDD_RENAMEREL:
            (void)rs_rbuf_renamerel(cd, rbuf, rs_relh_entname(cd, op->op_relh), op->op_name);
            return true;
        case DBE_TRDD_CREATEVIEW:
            return rs_rbuf_reservedtoview(cd, rbuf, rs_viewh_entname(cd, op->op_viewh),
                                          rs_viewh_viewid(cd, op->op_viewh)) != 0;
        case DBE_TRDD_DROPVIEW: {
            rs_entname_t* name = rs_viewh_entname(cd, op->op_viewh);
            (void)rs_rbuf_removeview(cd, rbuf, name);
            (void)rs_rbuf_releasename(cd, rbuf, name, NAME_VIEW);
            return true;
        }
        case DBE_TRDD_CREATESEQ:
            (void)dbe_seqset_insert(seqset, op->op_seqid, nullptr);
            return true;
        case DBE_TRDD_DROPSEQ:
            (void)rs_rbuf_releasename(cd, rbuf, op->op_name, NAME_SEQUENCE);
            (void)dbe_seqset_delete(seqset, op->op_seqid, nullptr);
            return true;
        case DBE_TRDD_INSERTNAME:
            return true;
        case DBE_TRDD_DELETENAME:
            (void)rs_rbuf_releasename(cd, rbuf, op->op_name, NAME_ANY);
            return true;
        default:
            ss_rc_error(op->op_type);
            return false;
    }
}

// ---- the front end ---------------------------------------------------------------------------

// What every operation but the name operations passes first: the latched
// error, then the first-change mark.
int ddbegin(dbe_trx_t* trx) {
    // The latched error comes first, so a transaction that has already failed is not marked as a
    // writer and records no further change.
    int rc = dbe_trx_geterrcode(trx);
    return rc != 0 ? rc : dbe_trx_markwrite(trx);
}

dbe_trdd_t* gettrdd(dbe_trx_t* trx) {
    // The buffer is made at the first schema change, so a transaction without any has none. Code
    // that only looks asks dbe_trx_gettrdd instead and accepts nullptr.
    dbe_trdd_t* trdd = dbe_trx_gettrdd(trx);
    if (trdd == nullptr) {
        dbe_db_t* db = dbe_trx_getdb(trx);
        trdd = dbe_trdd_init(dbe_trx_getcd(trx), db, trx, dbe_db_getrbuf(db));
        dbe_trx_settrdd(trx, trdd);
    }
    return trdd;
}

// Log records carry the id of the current statement, not of the transaction, as the changes are
// bound to the statement that made them.
std::uint32_t stmtid(dbe_trx_t* trx) { return static_cast<std::uint32_t>(dbe_trx_getstmttrxid(trx)); }
std::uint32_t relidof(rs_sysi_t* cd, rs_relh_t* relh) { return static_cast<std::uint32_t>(rs_relh_relid(cd, relh)); }

// The result of a log write; a failure is latched, so the transaction
// cannot commit without its record.
int logged(dbe_trx_t* trx, int rc) {
    if (rc != 0) {
        (void)dbe_trx_seterrcode(trx, rc);
    }
    return rc;
}

int putaltertable(dbe_trx_t* trx, rs_relh_t* relh, unsigned flag) {
    dbe_log_t* log = dbe_trx_getlog(trx);
    // Without a log the change goes on unlogged and counts as a success; putindex does the same.
    if (log == nullptr) {
        return 0;
    }
    rs_sysi_t* cd = dbe_trx_getcd(trx);
    return logged(trx, dbe_log_putaltertable(log, DBE_LOGREC_ALTERTABLE, stmtid(trx), relidof(cd, relh),
                                             rs_relh_name(cd, relh), flag));
}

int putindex(dbe_trx_t* trx, int type, rs_relh_t* relh, rs_key_t* key) {
    dbe_log_t* log = dbe_trx_getlog(trx);
    if (log == nullptr) {
        return 0;
    }
    rs_sysi_t* cd = dbe_trx_getcd(trx);
    return logged(trx, dbe_log_putindex(log, type, stmtid(trx), relidof(cd, relh),
                                        static_cast<std::uint32_t>(rs_key_id(cd, key)), rs_key_name(cd, key)));
}

// A name without schema gets the schema of the connection's current user.
struct fullname_t {
    rs_entname_t fn_name;
    fullname_t(rs_sysi_t* cd, const rs_entname_t* name) {
        const char* schema = rs_entname_schema(name);
        // Without a cd, or when the cd has no user, the schema stays nullptr and the name is
        // looked up as it was given.
        rs_auth_t* auth = cd != nullptr ? rs_sysi_auth(cd) : nullptr;
        if (schema == nullptr && auth != nullptr) {
            schema = rs_auth_schema(cd, auth);
        }
        rs_entname_initbuf(&fn_name, schema, rs_entname_name(name));
    }
};

// The lookups walk the operations and look only at the types they search
// for; the name operations are passed over.
template <typename F>
bool lookup(dbe_trx_t* trx, int type, F match) {
    // Unlike findop this starts from the transaction and does not create a buffer: without one the
    // answer is simply no. It stops at the first match, so a match function may hand out its
    // result through captured variables.
    dbe_trdd_t* trdd = dbe_trx_gettrdd(trx);
    if (trdd == nullptr) {
        return false;
    }
    for (trddop_t* op : trdd->td_ops) {
        ss_rc_assert(op->op_type <= DBE_TRDD_DELETENAME, op->op_type);
        if (op->op_type == type && match(op)) {
            return true;
        }
    }
    return false;
}

}  // namespace

int dbe_trx_insertrel(dbe_trx_t* trx, rs_relh_t* relh) {
    int rc = ddbegin(trx);
    if (rc != 0) {
        return rc;
    }
    // The record is written before the operation is added. If the write fails, the buffer stays as
    // it was and the latched error keeps the transaction from committing.
    if (dbe_log_t* log = dbe_trx_getlog(trx); log != nullptr) {
        rs_sysi_t* cd = dbe_trx_getcd(trx);
        rc = logged(trx, dbe_log_putcreaterel(log, DBE_LOGREC_CREATETABLE_NEW, stmtid(trx), relidof(cd, relh),
                                              rs_relh_schema(cd, relh), rs_relh_name(cd, relh),
                                              su_pa_nelems(rs_relh_keys(cd, relh)),
                                              static_cast<unsigned>(rs_relh_nattrs(cd, relh))));
        if (rc != 0) {
            return rc;
        }
    }
    addop(gettrdd(trx), DBE_TRDD_CREATEREL, relh, nullptr, nullptr, nullptr, 0);
    return 0;
}

// Dropping a relation that this transaction created cancels the create instead of recording a
// drop, so the commit has no values to remove for it. The drop record is logged in both cases,
// because the create was logged when it was made.
int dbe_trx_deleterel(dbe_trx_t* trx, rs_relh_t* relh) {
    int rc = ddbegin(trx);
    if (rc != 0) {
        return rc;
    }
    rs_sysi_t* cd = dbe_trx_getcd(trx);
    if (dbe_log_t* log = dbe_trx_getlog(trx); log != nullptr) {
        rc = logged(trx, dbe_log_putdroprel(log, DBE_LOGREC_DROPTABLE, stmtid(trx), relidof(cd, relh),
                                            rs_relh_name(cd, relh)));
        if (rc != 0) {
            return rc;
        }
    }
    dbe_trdd_t* trdd = gettrdd(trx);
    const rs_entname_t* name = rs_relh_entname(cd, relh);
    // The create is looked for by full name, its index operations below by relation id.
    std::size_t created = findop(trdd, DBE_TRDD_CREATEREL,
                                 [&](trddop_t* op) { return sameentname(rs_relh_entname(cd, op->op_relh), name); });
    if (created == trdd->td_ops.size()) {
        addop(trdd, DBE_TRDD_DROPREL, relh, nullptr, nullptr, nullptr, 0);
        return 0;
    }
    // Created by this transaction: its index operations go, then the create.
    trddop_t* create = trdd->td_ops[created];
    long relid = rs_relh_relid(cd, create->op_relh);
    auto ofrel = [&](trddop_t* op) { return rs_relh_relid(cd, op->op_relh) == relid; };
    // The walk runs from the end because cancelop erases at i: the operations below i keep their
    // places. With create relation at 0 and two index creates at 1 and 2, it cancels 2, then 1,
    // and leaves 0.
    for (std::size_t i = trdd->td_ops.size(); i-- > 0;) {
        trddop_t* op = trdd->td_ops[i];
        if ((op->op_type == DBE_TRDD_CREATEINDEX || op->op_type == DBE_TRDD_DROPINDEX) && ofrel(op)) {
            cancelop(trdd, i);
        }
    }
    // The place of the create is looked up again by its pointer, since the cancels above may have
    // shifted it from the index found first.
    cancelop(trdd, findop(trdd, DBE_TRDD_CREATEREL, [&](trddop_t* op) { return op == create; }));
    return 0;
}

int dbe_trx_alterrel(dbe_trx_t* trx, rs_relh_t* relh, bool columnadded) {
    int rc = ddbegin(trx);
    if (rc == 0) {
        // The flag in the record is 1 when a column was added and 0 for other alterations;
        // dbe_trx_alterrelprops writes the same record with 0.
        rc = putaltertable(trx, relh, columnadded ? 1 : 0);
    }
    if (rc == 0) {
        addop(gettrdd(trx), DBE_TRDD_ALTERREL, relh, nullptr, nullptr, nullptr, 0);
    }
    return rc;
}

int dbe_trx_renamerel(dbe_trx_t* trx, rs_relh_t* relh, const rs_entname_t* newname) {
    int rc = ddbegin(trx);
    if (rc != 0) {
        return rc;
    }
    if (dbe_log_t* log = dbe_trx_getlog(trx); log != nullptr) {
        rs_sysi_t* cd = dbe_trx_getcd(trx);
        rc = logged(trx, dbe_log_putrenametable(log, stmtid(trx), relidof(cd, relh), rs_entname_schema(newname),
                                                rs_entname_name(newname)));
        if (rc != 0) {
            return rc;
        }
    }
    // Only the new name is stored. The old one is read from the handle in applyop, when the rename
    // is carried out.
    addop(gettrdd(trx), DBE_TRDD_RENAMEREL, relh, nullptr, nullptr, newname, 0);
    return 0;
}

int dbe_trx_createindex(dbe_trx_t* trx, rs_relh_t* relh, rs_key_t* key) {
    int rc = ddbegin(trx);
    if (rc != 0) {
        return rc;
    }
    rs_sysi_t* cd = dbe_trx_getcd(trx);
    // The check comes before the record: a refused index leaves nothing to
    // replay.
    const char* keyname = rs_key_name(cd, key);
    // The name is compared with the pending index creates of this transaction, whichever relation
    // they are on. Indexes that existed before the transaction are not looked at here.
    if (lookup(trx, DBE_TRDD_CREATEINDEX,
               [&](trddop_t* op) { return std::strcmp(rs_key_name(cd, op->op_key), keyname) == 0; })) {
        return E_KEYNAMEEXIST_S;
    }
    rc = putindex(trx, DBE_LOGREC_CREATEINDEX, relh, key);
    if (rc == 0) {
        addop(gettrdd(trx), DBE_TRDD_CREATEINDEX, relh, key, nullptr, nullptr, 0);
    }
    return rc;
}

int dbe_trx_dropindex(dbe_trx_t* trx, rs_relh_t* relh, rs_key_t* key) {
    int rc = ddbegin(trx);
    if (rc == 0) {
        rc = putindex(trx, DBE_LOGREC_DROPINDEX, relh, key);
    }
    if (rc != 0) {
        return rc;
    }
    rs_sysi_t* cd = dbe_trx_getcd(trx);
    dbe_trdd_t* trdd = gettrdd(trx);
    long keyid = rs_key_id(cd, key);
    // The match is by key id. An index created in this transaction has not been built yet, as
    // building waits for the commit steps, so cancelling the create leaves no values to drop.
    std::size_t created =
        findop(trdd, DBE_TRDD_CREATEINDEX, [&](trddop_t* op) { return rs_key_id(cd, op->op_key) == keyid; });
    if (created < trdd->td_ops.size()) {
        cancelop(trdd, created);
    } else {
        addop(trdd, DBE_TRDD_DROPINDEX, relh, key, nullptr, nullptr, 0);
    }
    return 0;
}

int dbe_trx_insertview(dbe_trx_t* trx, rs_viewh_t* viewh) {
    int rc = ddbegin(trx);
    if (rc != 0) {
        return rc;
    }
    if (dbe_log_t* log = dbe_trx_getlog(trx); log != nullptr) {
        rs_sysi_t* cd = dbe_trx_getcd(trx);
        rc = logged(trx, dbe_log_putcreaterel(log, DBE_LOGREC_CREATEVIEW_NEW, stmtid(trx),
                                              static_cast<std::uint32_t>(rs_viewh_viewid(cd, viewh)),
                                              rs_viewh_schema(cd, viewh), rs_viewh_name(cd, viewh), 0, 0));
        if (rc != 0) {
            return rc;
        }
    }
    addop(gettrdd(trx), DBE_TRDD_CREATEVIEW, nullptr, nullptr, viewh, nullptr, 0);
    return 0;
}

int dbe_trx_deleteview(dbe_trx_t* trx, rs_viewh_t* viewh) {
    int rc = ddbegin(trx);
    if (rc != 0) {
        return rc;
    }
    rs_sysi_t* cd = dbe_trx_getcd(trx);
    if (dbe_log_t* log = dbe_trx_getlog(trx); log != nullptr) {
        rc = logged(trx, dbe_log_putdroprel(log, DBE_LOGREC_DROPVIEW, stmtid(trx),
                                            static_cast<std::uint32_t>(rs_viewh_viewid(cd, viewh)),
                                            rs_viewh_name(cd, viewh)));
        if (rc != 0) {
            return rc;
        }
    }
    dbe_trdd_t* trdd = gettrdd(trx);
    const rs_entname_t* name = rs_viewh_entname(cd, viewh);
    // As with relations, a view created in this transaction loses its create operation. Otherwise
    // a drop is recorded, and the view leaves the relation buffer when that is applied.
    std::size_t created = findop(
        trdd, DBE_TRDD_CREATEVIEW, [&](trddop_t* op) { return sameentname(rs_viewh_entname(cd, op->op_viewh), name); });
    if (created < trdd->td_ops.size()) {
        cancelop(trdd, created);
    } else {
        addop(trdd, DBE_TRDD_DROPVIEW, nullptr, nullptr, viewh, nullptr, 0);
    }
    return 0;
}

// There is no result to check: a failed log write reaches the caller only through the error
// latched on the transaction, and no operation is recorded then.
void dbe_trx_alterrelprops(dbe_trx_t* trx, rs_relh_t* relh) {
    if (ddbegin(trx) == 0 && putaltertable(trx, relh, 0) == 0) {
        addop(gettrdd(trx), DBE_TRDD_RELPROPS, relh, nullptr, nullptr, nullptr, 0);
    }
}

int dbe_trx_createseq(dbe_trx_t* trx, ss_int4_t seqid, const rs_entname_t* name, bool dense) {
    int rc = ddbegin(trx);
    if (rc != 0) {
        return rc;
    }
    // The log write is counted before the log is asked for, so the count grows in a database
    // without a log too.
    dbe_trx_addlogwrite(trx);
    if (dbe_log_t* log = dbe_trx_getlog(trx); log != nullptr) {
        rc = logged(trx, dbe_log_putcreatectr(log, dense ? DBE_LOGREC_CREATESEQ : DBE_LOGREC_CREATECTR, stmtid(trx),
                                              static_cast<std::uint32_t>(seqid), rs_entname_name(name)));
        if (rc != 0) {
            return rc;
        }
    }
    addop(gettrdd(trx), DBE_TRDD_CREATESEQ, nullptr, nullptr, nullptr, name, seqid);
    return 0;
}

int dbe_trx_dropseq(dbe_trx_t* trx, ss_int4_t seqid, const rs_entname_t* name, bool dense) {
    int rc = ddbegin(trx);
    if (rc != 0) {
        return rc;
    }
    // The existence check comes before the record: a refused drop leaves
    // nothing to replay.
    dbe_seqset_t* seqset = dbe_db_getseqset(dbe_trx_getdb(trx));
    dbe_trdd_t* trdd = dbe_trx_gettrdd(trx);
    // A sequence created in this transaction is not in the sequence set until the apply, so the
    // buffer has to be asked as well. The buffer is only looked at here, so a refused drop does
    // not create one.
    bool created = trdd != nullptr && findop(trdd, DBE_TRDD_CREATESEQ, [&](trddop_t* op) {
                                          return op->op_seqid == seqid;
                                      }) < trdd->td_ops.size();
    if (!created && dbe_seqset_find(seqset, seqid) == nullptr) {
        return DBE_ERR_SEQNOTEXIST;
    }
    dbe_trx_addlogwrite(trx);
    if (dbe_log_t* log = dbe_trx_getlog(trx); log != nullptr) {
        rc = logged(trx, dbe_log_putdropctr(log, dense ? DBE_LOGREC_DROPSEQ : DBE_LOGREC_DROPCTR, stmtid(trx),
                                            static_cast<std::uint32_t>(seqid), rs_entname_name(name)));
        if (rc != 0) {
            return rc;
        }
    }
    trdd = gettrdd(trx);
    if (created) {
        std::size_t i = findop(trdd, DBE_TRDD_CREATESEQ, [&](trddop_t* op) { return op->op_seqid == seqid; });
        // The sequence was never entered into the set, so there is nothing to mark; its name
        // reservation is released once the cancel holds.
        cancelop(trdd, i, NAME_SEQUENCE);
        return 0;
    }
    // The mark is set now and the sequence deleted in applyop; undoop clears the mark. The
    // sequence was found in the set above, so a failure here is treated as an internal error.
    rc = dbe_seqset_markdrop(seqset, seqid, nullptr);
    ss_rc_assert(rc == 0, rc);
    addop(trdd, DBE_TRDD_DROPSEQ, nullptr, nullptr, nullptr, name, seqid);
    return 0;
}

int dbe_trx_insertname(dbe_trx_t* trx, const rs_entname_t* name) {
    // Name operations write no log record and do not pass ddbegin, so they neither check the
    // latched error nor mark the transaction as a writer.
    addop(gettrdd(trx), DBE_TRDD_INSERTNAME, nullptr, nullptr, nullptr, name, 0);
    return 0;
}

int dbe_trx_deletename(dbe_trx_t* trx, const rs_entname_t* name) {
    dbe_trdd_t* trdd = gettrdd(trx);
    // A name reserved by this transaction is given up by cancelling its insert. Any other name
    // stays reserved until applyop releases it at the commit, so a rollback has nothing to
    // restore.
    std::size_t reserved =
        findop(trdd, DBE_TRDD_INSERTNAME, [&](trddop_t* op) { return sameentname(op->op_name, name); });
    if (reserved < trdd->td_ops.size()) {
        cancelop(trdd, reserved, NAME_ANY);
    } else {
        addop(trdd, DBE_TRDD_DELETENAME, nullptr, nullptr, nullptr, name, 0);
    }
    return 0;
}

// Only logs the event: no operation is buffered, and the latched error is not checked first.
// dbe_trx_logrelidctr works the same way.
int dbe_trx_createuser(dbe_trx_t* trx) {
    int rc = dbe_trx_markwrite(trx);
    if (rc == 0 && dbe_trx_getlog(trx) != nullptr) {
        rc = logged(trx, dbe_log_putempty(dbe_trx_getlog(trx), DBE_LOGREC_CREATEUSER));
    }
    return rc;
}

int dbe_trx_logrelidctr(dbe_trx_t* trx) {
    int rc = dbe_trx_markwrite(trx);
    if (rc == 0 && dbe_trx_getlog(trx) != nullptr) {
        rc = logged(trx, dbe_log_putincsysctr(dbe_trx_getlog(trx), DBE_LOGREC_INCSYSCTR, DBE_CTR_KEYID));
    }
    return rc;
}

// ---- lookups ---------------------------------------------------------------------------------

namespace {

// The operation of the type whose relation or view bears the name
// (completed with the user's schema), or nullptr.
trddop_t* findbyname(dbe_trx_t* trx, int type, const rs_entname_t* name) {
    rs_sysi_t* cd = dbe_trx_getcd(trx);
    fullname_t full(cd, name);
    trddop_t* found = nullptr;
    (void)lookup(trx, type, [&](trddop_t* op) {
        // View operations carry op_viewh and no relation handle, relation operations the reverse,
        // so the pointer tells where the name is. The type passed in must be one of those, not a
        // sequence or name operation.
        const rs_entname_t* en =
            op->op_viewh != nullptr ? rs_viewh_entname(cd, op->op_viewh) : rs_relh_entname(cd, op->op_relh);
        found = sameentname(en, &full.fn_name) ? op : nullptr;
        return found != nullptr;
    });
    return found;
}

}  // namespace

// The handle returned is the operation's own and no reference is added for the caller. When
// nothing is found *p_relh is left as it was; the view and key lookups treat their results the
// same way.
bool dbe_trx_findinsertedrel(dbe_trx_t* trx, const rs_entname_t* name, rs_relh_t** p_relh) {
    trddop_t* op = findbyname(trx, DBE_TRDD_CREATEREL, name);
    if (op != nullptr) {
        *p_relh = op->op_relh;
    }
    return op != nullptr;
}

bool dbe_trx_isdeletedrel(dbe_trx_t* trx, const rs_entname_t* name) {
    // A relation both created and dropped by this transaction is not reported here, because
    // dbe_trx_deleterel cancels the create and records no drop.
    return findbyname(trx, DBE_TRDD_DROPREL, name) != nullptr;
}

bool dbe_trx_findcreatedkey(dbe_trx_t* trx, const rs_entname_t* name, rs_relh_t** p_relh, rs_key_t** p_key) {
    rs_sysi_t* cd = dbe_trx_getcd(trx);
    fullname_t full(cd, name);
    return lookup(trx, DBE_TRDD_CREATEINDEX, [&](trddop_t* op) {
        const char* schema = rs_relh_schema(cd, op->op_relh);
        const char* want = rs_entname_schema(&full.fn_name);
        // A key is looked up under the schema of its relation. A missing schema matches only
        // another missing one, and the null test comes first because strcmp must not be given
        // nullptr.
        bool sameschema = (schema == nullptr || want == nullptr) ? schema == want : std::strcmp(schema, want) == 0;
        if (!sameschema || std::strcmp(rs_key_name(cd, op->op_key), rs_entname_name(name)) != 0) {
            return false;
        }
        *p_relh = op->op_relh;
        *p_key = op->op_key;
        return true;
    });
}

bool dbe_trx_findinsertedview(dbe_trx_t* trx, const rs_entname_t* name, rs_viewh_t** p_viewh) {
    trddop_t* op = findbyname(trx, DBE_TRDD_CREATEVIEW, name);
    if (op != nullptr) {
        *p_viewh = op->op_viewh;
    }
    return op != nullptr;
}

bool dbe_trx_isdeletedview(dbe_trx_t* trx, const rs_entname_t* name) {
    return findbyname(trx, DBE_TRDD_DROPVIEW, name) != nullptr;
}

// ---- the buffer ------------------------------------------------------------------------------

dbe_trdd_t* dbe_trdd_init(rs_sysi_t* cd, dbe_db_t* db, dbe_trx_t* trx, rs_rbuf_t* rbuf) {
    dbe_trdd_t* trdd = new dbe_trdd_t{};
    trdd->td_chk = TRDD_CHK;
    trdd->td_cd = cd;
    trdd->td_db = db;
    trdd->td_trx = trx;
    trdd->td_rbuf = rbuf;
    // The buffer may be created in the middle of a statement, after dbe_trdd_setstmt could have
    // told it, so it asks the transaction for the open statement itself.
    trdd->td_stmtid = dbe_trx_isstmtactive(trx) ? dbe_trx_getstmttrxid(trx) : 0;
    return trdd;
}

void dbe_trdd_setstmt(dbe_trdd_t* trdd, ss_int4_t stmtid) {
    // An earlier statement that was not rolled back has ended well.
    holdcancels(trdd, stmtid);
    trdd->td_stmtid = stmtid;
}

// The statement's operations stay in the buffer until the transaction ends; only its cancels
// become final. With the statement id back at 0, later cancels take effect at once.
void dbe_trdd_stmtcommit(dbe_trdd_t* trdd) {
    holdcancels(trdd, 0);
    trdd->td_stmtid = 0;
}

void dbe_trdd_stmtrollback(dbe_trdd_t* trdd, ss_int4_t stmtid) {
    ss_assert(trdd->td_chk == TRDD_CHK && !trdd->td_commitstarted);
    // 0 marks operations recorded outside a statement. Letting it through would undo those as if
    // they belonged to one.
    if (stmtid == 0) {
        return;
    }
    std::size_t kept = 0;
    for (trddop_t* op : trdd->td_ops) {
        if (op->op_stmtid == stmtid) {
            undoop(trdd, op);
            freeop(trdd, op);
        } else {
            trdd->td_ops[kept++] = op;
        }
    }
    // The statement's own operations leave the list before the ones it cancelled are put back, so
    // the revived ones are placed among the operations that remain.
    trdd->td_ops.resize(kept);
    revivecancels(trdd, stmtid);
    if (trdd->td_stmtid == stmtid) {
        trdd->td_stmtid = 0;
    }
}

namespace {

void nextop(dbe_trdd_t* trdd) {
    // The step flag is cleared together with the move, so the next operation begins with its first
    // step. Both must change in one go.
    trdd->td_commitpos++;
    trdd->td_stepinprogress = false;
}

// One step of dropping a key's values: 1009 while values remain, 1002 at
// the key's end (its cursor freed), or the drop's error (cursor freed).
int dropkeystep(dbe_trdd_t* trdd) {
    int rc = keyifc->ki_keydropstep(trdd->td_keydrop);
    // Only a step that leaves values behind is counted. On the end or an error the cursor is freed
    // and td_keydrop cleared, so dbe_trdd_done does not free it a second time.
    if (rc == DBE_RC_CONT) {
        trdd->td_nwrites++;
        trdd->td_nlogwrites++;
        return rc;
    }
    keyifc->ki_keydropdone(trdd->td_keydrop);
    trdd->td_keydrop = nullptr;
    return rc;
}

void releasedropkeys(dbe_trdd_t* trdd) {
    for (rs_key_t* key : trdd->td_dropkeys) {
        rs_key_done(trdd->td_cd, key);
    }
    trdd->td_dropkeys.clear();
    trdd->td_dropkeypos = 0;
}

int droprelstep(dbe_trdd_t* trdd, trddop_t* op) {
    rs_sysi_t* cd = trdd->td_cd;
    // The first call only prepares: it marks the relation dropped, lets the database mark the
    // searches over it and collects the keys. A relation with two keys of two drop steps each
    // takes six calls: the preparation, two for each key and one that finds no key left.
    if (!trdd->td_stepinprogress) {
        trdd->td_stepinprogress = true;
        // Tells undoop that the handle has been marked dropped, so an abandoned commit throws the
        // buffered handle out as well.
        op->op_started = true;
        rs_relh_setdropped(cd, op->op_relh);
        dbe_db_markrelation(trdd->td_db, rs_relh_relid(cd, op->op_relh));
        su_pa_t* keys = rs_relh_keys(cd, op->op_relh);
        for (unsigned int i = 0; i < su_pa_size(keys); i++) {
            if (su_pa_indexinuse(keys, i)) {
                rs_key_t* key = static_cast<rs_key_t*>(su_pa_getdata(keys, i));
                rs_key_link(cd, key);
                trdd->td_dropkeys.push_back(key);
            }
        }
        trdd->td_dropkeypos = 0;
        return DBE_RC_CONT;
    }
    if (trdd->td_keydrop == nullptr) {
        if (trdd->td_dropkeypos == trdd->td_dropkeys.size()) {
            releasedropkeys(trdd);
            nextop(trdd);
            return DBE_RC_CONT;
        }
        trdd->td_keydrop =
            keyifc->ki_dropindexinit(trdd->td_trx, op->op_relh, trdd->td_dropkeys[trdd->td_dropkeypos]);
    }
    int rc = dropkeystep(trdd);
    // The end of one key is not the end of the relation, so it is turned into a request for
    // another call. Errors pass through and leave td_dropkeypos on the failing key.
    if (rc == DBE_RC_END) {
        trdd->td_dropkeypos++;
        return DBE_RC_CONT;
    }
    return rc;
}

int dropindexstep(dbe_trdd_t* trdd, trddop_t* op) {
    rs_sysi_t* cd = trdd->td_cd;
    if (!trdd->td_stepinprogress) {
        trdd->td_stepinprogress = true;
        op->op_started = true;
        // The key is marked and the searches over it are told before the first value goes; the
        // values are dropped from the next call on.
        rs_key_setdropped(cd, op->op_key);
        dbe_db_markkey(trdd->td_db, rs_key_id(cd, op->op_key));
        trdd->td_keydrop = keyifc->ki_dropindexinit(trdd->td_trx, op->op_relh, op->op_key);
        return DBE_RC_CONT;
    }
    int rc = dropkeystep(trdd);
    if (rc == DBE_RC_END) {
        nextop(trdd);
        return DBE_RC_CONT;
    }
    return rc;
}

int createindexstep(dbe_trdd_t* trdd, trddop_t* op, int* p_ddstate) {
    if (!trdd->td_stepinprogress) {
        trdd->td_stepinprogress = true;
        // The database counts a running index build from this step until the build ends or fails
        // below, and *p_ddstate follows it as 1 and 0. In calls between the two *p_ddstate is left
        // alone.
        dbe_db_ddopcount(trdd->td_db, true);
        *p_ddstate = 1;
        trdd->td_keybuild = keyifc->ki_createindexinit(trdd->td_trx, op->op_relh, op->op_key);
        return DBE_RC_CONT;
    }
    int rc = keyifc->ki_keybuildstep(trdd->td_keybuild);
    if (rc == DBE_RC_CONT) {
        trdd->td_nwrites++;
        return rc;
    }
    // The build is released and the count taken back before the result is looked at, so success
    // and failure leave the same state. Only success moves on to the next operation.
    keyifc->ki_keybuilddone(trdd->td_keybuild);
    trdd->td_keybuild = nullptr;
    dbe_db_ddopcount(trdd->td_db, false);
    *p_ddstate = 0;
    if (rc == DBE_RC_END) {
        nextop(trdd);
        return DBE_RC_CONT;
    }
    return rc;
}

}  // namespace

// Does one piece of commit work and returns. DBE_RC_CONT asks for another call, 0 says that the
// operations are through, and another value is the error of the index work. The caller loops until
// it stops getting DBE_RC_CONT, then calls dbe_trdd_done.
int dbe_trdd_commitstep(dbe_trdd_t* trdd, int* p_ddstate) {
    ss_assert(trdd->td_chk == TRDD_CHK);
    if (!trdd->td_commitstarted) {
        trdd->td_commitstarted = true;
        trdd->td_commitpos = 0;
        trdd->td_stepinprogress = false;
    }
    if (trdd->td_commitpos >= trdd->td_ops.size()) {
        return 0;
    }
    trddop_t* op = trdd->td_ops[trdd->td_commitpos];
    switch (op->op_type) {
        case DBE_TRDD_DROPREL:
        case DBE_TRDD_CREATEINDEX:
        case DBE_TRDD_DROPINDEX:
            ss_assert(keyifc != nullptr);
            break;
        default:
            // The other types need no work in steps. Each still takes one call to pass over, stays
            // in the list and has its effect in applyop.
            nextop(trdd);
            return DBE_RC_CONT;
    }
    switch (op->op_type) {
        case DBE_TRDD_DROPREL:
            return droprelstep(trdd, op);
        case DBE_TRDD_CREATEINDEX:
            return createindexstep(trdd, op, p_ddstate);
        default:
            return dropindexstep(trdd, op);
    }
}

// Ends the buffer: commit applies the remaining operations in order of arrival, otherwise they are
// undone. The trdd is freed in either case and must not be used afterwards, whatever the result.
int dbe_trdd_done(dbe_trdd_t* trdd, bool commit) {
    ss_assert(trdd->td_chk == TRDD_CHK);
    // A commit given up between two steps leaves its build or drop cursor open. Both are closed,
    // and the collected keys released, before the operations whose handles they work on are freed.
    if (trdd->td_keybuild != nullptr) {
        keyifc->ki_keybuilddone(trdd->td_keybuild);
        trdd->td_keybuild = nullptr;
    }
    if (trdd->td_keydrop != nullptr) {
        keyifc->ki_keydropdone(trdd->td_keydrop);
        trdd->td_keydrop = nullptr;
    }
    releasedropkeys(trdd);
    holdcancels(trdd, 0);
    bool failed = false;
    for (trddop_t* op : trdd->td_ops) {
        if (commit) {
            // applyop stands first so that it runs for later operations too after one has failed;
            // with the terms swapped the first failure would skip the rest. The failure is kept
            // and reported at the end.
            failed = !applyop(trdd, op) || failed;
            // Set as soon as one operation went through applyop, whether or not it succeeded. It
            // picks the 0 for the callback below; a rollback, or a commit with no operations left,
            // passes 1.
            trdd->td_applied = true;
        } else {
            undoop(trdd, op);
        }
        freeop(trdd, op);
    }
    trdd->td_ops.clear();
    dbe_db_addlogwrites(trdd->td_db, trdd->td_nlogwrites);
    (void)rs_sysi_callcallbackc(trdd->td_cd, trdd->td_applied ? 0 : 1);
    trdd->td_chk = TRDD_FREED;
    delete trdd;
    return failed ? DBE_ERR_FAILED : 0;
}

// Grows while the commit steps run, so a caller can read the progress between two calls.
long dbe_trdd_getwritecount(dbe_trdd_t* trdd) { return trdd->td_nwrites; }

// Cancelled operations waiting for their statement's end are not counted, as they have left
// td_ops.
long dbe_trdd_nops(dbe_trdd_t* trdd) { return static_cast<long>(trdd->td_ops.size()); }
