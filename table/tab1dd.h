// tab1dd: relation and view lookup by name.  So far the lookups answer
// from the handles already in the database's relation buffer: a name the
// buffer knows only by id is not loaded from the dictionary yet, and is
// answered as missing.
//
// Every lookup takes the cd first; errors go to p_errh when it is given
// (13011 "Table %.80s does not exist", 13028 "View %.80s does not exist",
// 13111 "Ambiguous entity name %.80s"), and nowhere otherwise.  A handle
// given out is a reference of the caller's (rs_relh_done, rs_viewh_done).
#pragma once

#include "services/su0error.h"
#include "types/rs0rbuf.h"
#include "types/rs0relh.h"

struct rs_sysi_t;
struct tb_priv_entry_t;

// The relation of the name in rbuf with the cd's privilege entry for it
// (p_entry may be null: no entry wanted), or none.
rs_relh_t* tb_dd_findrel(rs_sysi_t* cd, rs_rbuf_t* rbuf, const rs_entname_t* name, tb_priv_entry_t** p_entry,
                         su_err_t** p_errh);
// By name in the cd's relation buffer: a name without schema is tried in
// the user's default schema first, then in any schema.  *p_entry is set to
// none first.
rs_relh_t* tb_dd_relbyname(rs_sysi_t* cd, const rs_entname_t* name, tb_priv_entry_t** p_entry, su_err_t** p_errh);

rs_viewh_t* tb_dd_findview(rs_sysi_t* cd, rs_rbuf_t* rbuf, const rs_entname_t* name, tb_priv_entry_t** p_entry,
                           su_err_t** p_errh);
rs_viewh_t* tb_dd_viewbyname(rs_sysi_t* cd, const rs_entname_t* name, tb_priv_entry_t** p_entry,
                             su_err_t** p_errh);
// A relation read through a view: the view is found first and its entry
// goes to *p_entry, joined with the privileges on the relation; a relation
// name without schema is tried in the view's schema first.
rs_relh_t* tb_dd_relbynameviaview(rs_sysi_t* cd, const rs_entname_t* relname, const rs_entname_t* viewname,
                                  tb_priv_entry_t** p_entry, su_err_t** p_errh);

// ---- writing: dictionary rows, ALTER, table modes, creation and drop ----------------------
//
// The writers take an internal connection (table/tab0tli.h) opened on the
// caller's transaction and use its cd; ids come from the connection's
// database.  With "existing" off a relation or view gets a new id, every
// column and key a new id (written into the handle's row type and keys);
// with it on the ids already in the handles are written (the engine's own
// tables at database creation).  A failed row write is latched in the
// transaction by the internal connection, so the commit fails with it.
// Key-part constants are stored in CONST_VALUE as their own value (the
// va), read back with a va binding.

struct rs_auth_t;
struct tb_tlicon_t;
struct tb_trans_t;
struct dt_date_t;

// Modes of tb_dd_settablemodeop.
enum {
    TB_DD_MODE_OPTIMISTIC = 0,
    TB_DD_MODE_PESSIMISTIC = 1,
    TB_DD_MODE_NOCHECK = 2,
    TB_DD_MODE_CHECK = 3,
    TB_DD_MODE_MAINMEMORY = 4
};

// SYS_COLUMNS ATTR_TYPE of a dropped column.
constexpr int TB_DD_ATTRKIND_DROPPED = 8;

// The local time now in whole seconds, fraction 0.
void tb_dd_now(dt_date_t* date);
const char* tb_dd_yesno(bool flag);
// CHAR_MAX_LENGTH and NUMERIC_PRECISION of a column of SQL type sqltype
// and length (or precision) len; a code outside the table is an internal
// error.
void tb_dd_typesizes(int sqltype, long len, long* p_charmaxlen, long* p_precision);

// Mode words: removes the first occurrence that counts (it starts the
// text or follows a blank) with the white space after it; squeeze drops
// leading white space and makes every run of white space one blank.
void tb_dd_modeword_remove(char* text, const char* word);
void tb_dd_modeword_squeeze(char* text);

// True when the table has no row.  A table on which no cursor opens is
// not empty: the answer guards ADD of a NOT NULL column.
bool tb_dd_tableisempty(tb_tlicon_t* tcon, const rs_entname_t* name);

// Rows of a table: SYS_TABLES, SYS_COLUMNS, then SYS_KEYS and
// SYS_KEYPARTS of every key in the handle's order.
void tb_dd_insertrel(tb_tlicon_t* tcon, rs_relh_t* relh, rs_auth_t* auth, bool existing);
// One SYS_COLUMNS row per stored attribute (pseudo columns have none);
// returns ttype.
rs_ttype_t* tb_dd_insertcolumns(tb_tlicon_t* tcon, long relid, rs_ttype_t* ttype, bool existing);
void tb_dd_insertkeys(tb_tlicon_t* tcon, rs_relh_t* relh, rs_auth_t* auth, bool existing);
void tb_dd_insertkey(tb_tlicon_t* tcon, rs_relh_t* relh, rs_key_t* key, rs_auth_t* auth, bool existing);
void tb_dd_insertkeyparts(tb_tlicon_t* tcon, rs_relh_t* relh, rs_key_t* key, bool existing);
// One reference key of a foreign key: a new id for the key, its SYS_FORKEYS
// row (KEY_SCHEMA the schema of relh) and its SYS_FORKEYPARTS rows (column
// ids from ttype), on a connection of its own in trans.  0, or the code of
// a refused begin (reported).  A failure of the rows is an internal error.
int tb_dd_insertforkeys(rs_sysi_t* cd, tb_trans_t* trans, rs_relh_t* relh, rs_key_t* key, rs_ttype_t* ttype,
                        long refrelid, long refkeyid, long createrelid, su_err_t** p_errh);
// SYS_TABLES, SYS_VIEWS and, with a row type, SYS_COLUMNS.
void tb_dd_insertview(tb_tlicon_t* tcon, rs_viewh_t* viewh, rs_auth_t* auth, bool existing);
// One column row, and its part appended to the clustering key.
void tb_dd_insertcolumn(rs_sysi_t* cd, tb_tlicon_t* tcon, rs_relh_t* relh, const char* name, rs_atype_t* atype,
                        int colno, long colid);
void tb_dd_insertcolkeypart(rs_sysi_t* cd, tb_tlicon_t* tcon, rs_relh_t* relh, rs_key_t* clusterkey, int kind,
                            int colno, long colid);

// ALTER TABLE on the dictionary rows, recorded in the engine transaction:
// 0 or the code of the reported error.  The handle itself is unchanged;
// the commit drops it from the buffer so that it is loaded again.
// A NOT NULL column is added only to an empty table (13076).
int tb_dd_addcolumn(rs_sysi_t* cd, tb_trans_t* trans, rs_relh_t* relh, const char* name, rs_atype_t* atype,
                    rs_auth_t* auth, su_err_t** p_errh);
// The column keeps its row and values under "$SYS_DELETED_<id>_<name>".
int tb_dd_dropcolumn(rs_sysi_t* cd, tb_trans_t* trans, rs_relh_t* relh, const char* name, rs_auth_t* auth,
                     su_err_t** p_errh);
// Only within the column's data type class (13080).
int tb_dd_modifycolumn(rs_sysi_t* cd, tb_trans_t* trans, rs_relh_t* relh, const char* name, rs_atype_t* atype,
                       rs_auth_t* auth, su_err_t** p_errh);
int tb_dd_renamecolumn(rs_sysi_t* cd, tb_trans_t* trans, rs_relh_t* relh, const char* oldname,
                       const char* newname, rs_auth_t* auth, su_err_t** p_errh);

// Sets a table mode (TB_DD_MODE_*) in the handle and in its SYS_TABLEMODES
// row: 1 done or already so (nothing written), 0 refused with the error
// reported.  The op form runs on a connection of its own in trans.
int tb_dd_settablemodeop(rs_sysi_t* cd, tb_trans_t* trans, rs_relh_t* relh, int mode, su_err_t** p_errh);
int tb_dd_settablemode(rs_sysi_t* cd, tb_tlicon_t* tcon, rs_relh_t* relh, int mode, su_err_t** p_errh);

// Deleting rows.  deleterel also deletes the foreign keys the table
// created with all their parts, the referenced side's included, and
// marks every buffered relation they referenced as changed, so that its
// handle is loaded again without the dead key.  Tables that do not exist
// (an older database) have no rows to delete.
void tb_dd_deleterel(tb_tlicon_t* tcon, rs_relh_t* relh);
void tb_dd_deleteview(tb_tlicon_t* tcon, rs_viewh_t* viewh);
void tb_dd_deletekey(tb_tlicon_t* tcon, rs_relh_t* relh, rs_key_t* key);
void tb_dd_deletecolumns(tb_tlicon_t* tcon, long relid);
void tb_dd_deletekeys(tb_tlicon_t* tcon, rs_relh_t* relh);
void tb_dd_deletekeyparts(tb_tlicon_t* tcon, long keyid);
void tb_dd_deletemodes(tb_tlicon_t* tcon, long relid);
void tb_dd_deleteforkeys(tb_tlicon_t* tcon, rs_relh_t* relh);
void tb_dd_deleteforkeyparts(tb_tlicon_t* tcon, long keyid);

// Creation and drop in the caller's transaction.  The results: 0 or the
// code of the reported error (13013, 13029, 13011, 13057 and the engine's
// codes); the drops give 1 done, 0 failed.  Rows written before a refusal
// go with the caller's rollback.
//
// A new relation: its name must be free (13013) unless this transaction
// dropped it; rows with new ids, then the engine's create.
int tb_dd_createrel(rs_sysi_t* cd, tb_trans_t* trans, rs_relh_t* relh, rs_auth_t* auth, su_err_t** p_errh);
// The rows of a relation the engine already has, with its own ids.
int tb_dd_addrelrows(rs_sysi_t* cd, tb_trans_t* trans, rs_relh_t* relh, rs_auth_t* auth, su_err_t** p_errh);
int tb_dd_createview(rs_sysi_t* cd, tb_trans_t* trans, rs_viewh_t* viewh, rs_auth_t* auth, su_err_t** p_errh);
int tb_dd_addviewrows(rs_sysi_t* cd, tb_trans_t* trans, rs_viewh_t* viewh, rs_auth_t* auth, su_err_t** p_errh);
// Without ALTER the table does not exist (13011); a table another table's
// foreign key references is not dropped (13106).  *p_relid is set once
// the table is found; *p_name (may be null) gets a copy of its full name.
int tb_dd_droprel(rs_sysi_t* cd, tb_trans_t* trans, const rs_entname_t* name, long* p_relid, rs_entname_t** p_name,
                  su_err_t** p_errh);
int tb_dd_dropview(rs_sysi_t* cd, tb_trans_t* trans, const rs_entname_t* name, long* p_viewid,
                   rs_entname_t** p_name, su_err_t** p_errh);
// The key's rows with a new key id, then the engine's create (13057 for a
// name this transaction created already).  Takes over the caller's
// reference to the key in every case.
int tb_dd_createindex(rs_sysi_t* cd, tb_trans_t* trans, rs_relh_t* relh, rs_key_t* key, rs_auth_t* auth,
                      su_err_t** p_errh);
// 13014 for a key that is missing or hidden, 10002 for a clustering key.
int tb_dd_dropindex(rs_sysi_t* cd, tb_trans_t* trans, const rs_entname_t* keyname, su_err_t** p_errh);
// true when SYS_KEYS has the key (by name, and by schema when it has one):
// *p_name gets a new copy of its table's (schema, name).
bool tb_dd_relofkey(tb_tlicon_t* tcon, const rs_entname_t* keyname, rs_entname_t** p_name);
// true when another table's foreign key references the relation.
bool tb_dd_isreferenced(tb_tlicon_t* tcon, rs_relh_t* relh);
// The relation's SYS_CARDINAL row, updated or inserted: the counts of
// card (0 and 0 without one) and LAST_UPD now.
void tb_dd_writecardinal(tb_tlicon_t* tcon, long relid, rs_card_t* card);
void tb_dd_deletecardinal(tb_tlicon_t* tcon, long relid);
