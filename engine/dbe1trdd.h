// dbe1trdd: the transaction data dictionary (dbe_trdd_t), the engine's side
// of schema changes.  The table level writes the system tables with
// ordinary row operations and announces each change to the engine
// transaction through the dbe_trx_* operations below.  Each operation
// writes its log record for roll-forward, and the buffer of the
// transaction keeps the change until the transaction ends: the transaction
// sees its own uncommitted objects by name, the commit builds the key
// values of a new index and deletes those of a dropped index or table step
// by step, and the free of the transaction applies the changes to the
// relation buffer and the sequence set, or undoes them.
//
// Operations (type, object, extra):
//    0 create table  relation handle       4 create index  relation, key
//    1 drop table    relation handle       5 drop index    relation, key
//    2 alter table   relation handle       6 create view   view handle
//    3 rename table  relation, new name    7 drop view     view handle
//    8 other table change (mode, foreign keys): relation handle
//    9 create sequence, 10 drop sequence: sequence id, name
//   11 reserve a name, 12 release a name: name (no log record)
// An operation holds one reference on its relation handle, key or view
// handle and an own copy of its names; the relation handles of 1, 2, 4, 5
// and 8 also count one pending data-dictionary operation on the relation.
//
// Invariants:
// - Duplicate and existence checks (13057, 10035) run before the log record
//   is written, so a refused operation leaves nothing in the log to replay.
// - A drop of an object this transaction created cancels the create: both
//   log records stay, no operation is left and no physical work is done.
//   When the create belongs to an earlier statement the cancel holds once
//   the dropping statement ends well; its rollback puts the create back.
// - While a commit builds an index the database's count of active
//   data-dictionary operations is raised (checkpoints refuse with 10046)
//   and the transaction's DD commit state is 1.
// - Any failure of a key build or of a key drop at commit ends the
//   transaction aborted.
#pragma once

#include "services/ssc.h"

struct dbe_db_t;
struct dbe_trx_t;
struct rs_sysi_t;
struct rs_rbuf_t;
struct rs_relh_t;
struct rs_viewh_t;
struct rs_key_t;
struct rs_entname_t;

struct dbe_trdd_t;

// Operation types.
enum dbe_trddop_type_t {
    DBE_TRDD_CREATEREL = 0,
    DBE_TRDD_DROPREL = 1,
    DBE_TRDD_ALTERREL = 2,
    DBE_TRDD_RENAMEREL = 3,
    DBE_TRDD_CREATEINDEX = 4,
    DBE_TRDD_DROPINDEX = 5,
    DBE_TRDD_CREATEVIEW = 6,
    DBE_TRDD_DROPVIEW = 7,
    DBE_TRDD_RELPROPS = 8,
    DBE_TRDD_CREATESEQ = 9,
    DBE_TRDD_DROPSEQ = 10,
    DBE_TRDD_INSERTNAME = 11,
    DBE_TRDD_DELETENAME = 12
};

// ---- the physical work at commit ------------------------------------------------------

// The step machines of index build and index drop that the commit drives,
// one step per call: a step answers 1009 (more to do), 1002 (done) or an
// error.  Installed once (nullptr: none); the table is not copied.
struct dbe_tuple_keybuild_t;
struct dbe_tuple_keydrop_t;
struct dbe_trdd_keyifc_t {
    dbe_tuple_keybuild_t* (*ki_createindexinit)(dbe_trx_t* trx, rs_relh_t* relh, rs_key_t* key);
    int (*ki_keybuildstep)(dbe_tuple_keybuild_t* kb);
    void (*ki_keybuilddone)(dbe_tuple_keybuild_t* kb);
    dbe_tuple_keydrop_t* (*ki_dropindexinit)(dbe_trx_t* trx, rs_relh_t* relh, rs_key_t* key);
    int (*ki_keydropstep)(dbe_tuple_keydrop_t* kd);
    void (*ki_keydropdone)(dbe_tuple_keydrop_t* kd);
};
void dbe_trdd_setkeyifc(const dbe_trdd_keyifc_t* ifc);

// ---- the front end on the transaction ---------------------------------------------------
//
// Each answers 0 or an error: the transaction's latched error, the
// first-change mark's 10041 or 10013 (not for the name operations), a log
// write error (latched), 13057 for a second index of one name, 10035 for a
// sequence that does not exist.  Every log record is written under the
// statement transaction id, and only when the transaction holds a log
// writer.

[[nodiscard]] int dbe_trx_insertrel(dbe_trx_t* trx, rs_relh_t* relh);
[[nodiscard]] int dbe_trx_deleterel(dbe_trx_t* trx, rs_relh_t* relh);
[[nodiscard]] int dbe_trx_alterrel(dbe_trx_t* trx, rs_relh_t* relh, bool columnadded);
[[nodiscard]] int dbe_trx_renamerel(dbe_trx_t* trx, rs_relh_t* relh, const rs_entname_t* newname);
[[nodiscard]] int dbe_trx_createindex(dbe_trx_t* trx, rs_relh_t* relh, rs_key_t* key);
[[nodiscard]] int dbe_trx_dropindex(dbe_trx_t* trx, rs_relh_t* relh, rs_key_t* key);
[[nodiscard]] int dbe_trx_insertview(dbe_trx_t* trx, rs_viewh_t* viewh);
[[nodiscard]] int dbe_trx_deleteview(dbe_trx_t* trx, rs_viewh_t* viewh);
// A change of mode or foreign keys; a failure is latched in the transaction.
void dbe_trx_alterrelprops(dbe_trx_t* trx, rs_relh_t* relh);
[[nodiscard]] int dbe_trx_createseq(dbe_trx_t* trx, ss_int4_t seqid, const rs_entname_t* name, bool dense);
[[nodiscard]] int dbe_trx_dropseq(dbe_trx_t* trx, ss_int4_t seqid, const rs_entname_t* name, bool dense);
[[nodiscard]] int dbe_trx_insertname(dbe_trx_t* trx, const rs_entname_t* name);
[[nodiscard]] int dbe_trx_deletename(dbe_trx_t* trx, const rs_entname_t* name);
// CREATEUSER for a new user or role.
[[nodiscard]] int dbe_trx_createuser(dbe_trx_t* trx);
// INCSYSCTR of the relation and key id counter.
[[nodiscard]] int dbe_trx_logrelidctr(dbe_trx_t* trx);

// Lookups of the transaction's own uncommitted objects by name (a name
// without schema takes the schema of the connection's current user).
// false when the transaction has no data-dictionary operations.  The
// handles handed out are borrowed: valid while the transaction lives.
bool dbe_trx_findinsertedrel(dbe_trx_t* trx, const rs_entname_t* name, rs_relh_t** p_relh);
bool dbe_trx_isdeletedrel(dbe_trx_t* trx, const rs_entname_t* name);
// By the key's name.
bool dbe_trx_findcreatedkey(dbe_trx_t* trx, const rs_entname_t* name, rs_relh_t** p_relh, rs_key_t** p_key);
bool dbe_trx_findinsertedview(dbe_trx_t* trx, const rs_entname_t* name, rs_viewh_t** p_viewh);
bool dbe_trx_isdeletedview(dbe_trx_t* trx, const rs_entname_t* name);

// ---- the buffer (the transaction calls these) ---------------------------------------------

// A new buffer of trx, which is made at its first DDL operation: the
// operations of its open statement (if any) belong to that statement.
dbe_trdd_t* dbe_trdd_init(rs_sysi_t* cd, dbe_db_t* db, dbe_trx_t* trx, rs_rbuf_t* rbuf);
// A statement began: its operations carry its id.
void dbe_trdd_setstmt(dbe_trdd_t* trdd, ss_int4_t stmtid);
// The open statement committed: later operations belong to no statement.
void dbe_trdd_stmtcommit(dbe_trdd_t* trdd);
// Undoes and removes the operations of the statement.
void dbe_trdd_stmtrollback(dbe_trdd_t* trdd, ss_int4_t stmtid);
// One step of the commit's physical work: 1009 while more remains, 0 when
// every operation is done, or the error of a key build or key drop.
// *p_ddstate is the transaction's DD commit state word: 1 while a build
// holds the database's count of active data-dictionary operations.
[[nodiscard]] int dbe_trdd_commitstep(dbe_trdd_t* trdd, int* p_ddstate);
// Applies (commit) or undoes every operation and frees the buffer (a
// running key build or drop is freed, its count not touched: the
// transaction releases it by its DD commit state).  0, or 10002 when an
// apply failed.
[[nodiscard]] int dbe_trdd_done(dbe_trdd_t* trdd, bool commit);
// Key values built or deleted by the commit so far.
long dbe_trdd_getwritecount(dbe_trdd_t* trdd);
// Operations held (tests and prints).
long dbe_trdd_nops(dbe_trdd_t* trdd);
