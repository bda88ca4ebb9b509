// tab1dd: the data dictionary: relation and view lookup by name (tab1dd),
// the readers that load a handle from the dictionary rows (tab1ddr) and
// the system tables' names, texts and fixed rows (tab1dds).
//
// A lookup answers from the database's relation buffer; a name the buffer
// knows only by id is read from the dictionary on a system connection of
// its own (committed at once) and handed to the buffer.  When the cd's
// transaction handle has a begun engine transaction, its own uncommitted
// creations are found (a relation of its own has no privilege entry) and
// its drops are missing.  A name whose dictionary row is gone is missing:
// it is read once per lookup, never again.
//
// Every lookup takes the cd first; errors go to p_errh when it is given
// (13011 "Table %.80s does not exist", 13028 "View %.80s does not exist",
// 13111 "Ambiguous entity name %.80s"), and nowhere otherwise.  A handle
// given out is a reference of the caller's (rs_relh_done, rs_viewh_done).
#pragma once

#include <cstddef>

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
// tb_dd_findrel for a relation read through a view: the relation's
// privileges are joined into the view's entry (none: nothing to join).
rs_relh_t* tb_dd_findrelviaview(rs_sysi_t* cd, rs_rbuf_t* rbuf, const rs_entname_t* relname, rs_viewh_t* viewh,
                                tb_priv_entry_t* viewentry, su_err_t** p_errh);
// A relation read through a view: the view is found first and its entry
// goes to *p_entry, joined with the privileges on the relation; a relation
// name without schema is tried in the view's schema first.
rs_relh_t* tb_dd_relbynameviaview(rs_sysi_t* cd, const rs_entname_t* relname, const rs_entname_t* viewname,
                                  tb_priv_entry_t** p_entry, su_err_t** p_errh);

// Fills the buffer at open from the dictionary, on a system connection of
// its own: a relation entry for every SYS_TABLES row whose TABLE_TYPE is
// exactly "BASE TABLE", a view entry for every other row, and name entries
// for the rows of SYS_PROCEDURES (code 3), SYS_EVENTS (5) and
// SYS_SEQUENCES (4) where those tables exist.  Names already known stay.
void tb_dd_loadnames(rs_sysi_t* cd, rs_rbuf_t* rbuf);
// The open's check of the owners: every schema of SYS_TABLES,
// SYS_PROCEDURES, SYS_EVENTS and SYS_SEQUENCES is _SYSTEM or a name of
// SYS_USERS (objects are made only in a user's schema, and a user whose
// schema holds objects is not dropped); any other is a damaged row, an
// inconsistent-file report.
void tb_dd_checkschemas(rs_sysi_t* cd);

// ---- system tables ----------------------------------------------------------------------
// The names, texts and fixed rows of the dictionary's tables (tab1dds).
// Every system table and view is in the schema RS_RELH_SYSSCHEMA; the
// twelve the engine defines itself (columns, keys, ids) come from
// engine/dbe4srli, the others from the CREATE texts below.

// The engine's twelve.
inline constexpr const char TB_DD_SYS_TABLES[] = "SYS_TABLES";
inline constexpr const char TB_DD_SYS_COLUMNS[] = "SYS_COLUMNS";
inline constexpr const char TB_DD_SYS_USERS[] = "SYS_USERS";
inline constexpr const char TB_DD_SYS_UROLE[] = "SYS_UROLE";
inline constexpr const char TB_DD_SYS_RELAUTH[] = "SYS_RELAUTH";
inline constexpr const char TB_DD_SYS_ATTAUTH[] = "SYS_ATTAUTH";
inline constexpr const char TB_DD_SYS_VIEWS[] = "SYS_VIEWS";
inline constexpr const char TB_DD_SYS_KEYPARTS[] = "SYS_KEYPARTS";
inline constexpr const char TB_DD_SYS_KEYS[] = "SYS_KEYS";
inline constexpr const char TB_DD_SYS_CARDINAL[] = "SYS_CARDINAL";
inline constexpr const char TB_DD_SYS_INFO[] = "SYS_INFO";
inline constexpr const char TB_DD_SYS_SYNONYM[] = "SYS_SYNONYM";
// Made by SQL at creation or upgrade.
inline constexpr const char TB_DD_SYS_TYPES[] = "SYS_TYPES";
inline constexpr const char TB_DD_SQL_LANGUAGES[] = "SQL_LANGUAGES";
inline constexpr const char TB_DD_SYS_FORKEYS[] = "SYS_FORKEYS";
inline constexpr const char TB_DD_SYS_FORKEYPARTS[] = "SYS_FORKEYPARTS";
inline constexpr const char TB_DD_SYS_PROCEDURES[] = "SYS_PROCEDURES";
inline constexpr const char TB_DD_SYS_TABLEMODES[] = "SYS_TABLEMODES";
inline constexpr const char TB_DD_SYS_EVENTS[] = "SYS_EVENTS";
inline constexpr const char TB_DD_SYS_SEQUENCES[] = "SYS_SEQUENCES";
inline constexpr const char TB_DD_SYS_TMP_HOTSTANDBY[] = "SYS_TMP_HOTSTANDBY";
// The system views.
inline constexpr const char TB_DD_VIEW_TABLES[] = "TABLES";
inline constexpr const char TB_DD_VIEW_COLUMNS[] = "COLUMNS";
inline constexpr const char TB_DD_VIEW_SERVER_INFO[] = "SERVER_INFO";

// SYS_TABLES.TABLE_TYPE.  At the name load only exactly TB_DD_BASETABLE
// (its terminator included) makes a relation; anything else is a view.
inline constexpr const char TB_DD_BASETABLE[] = "BASE TABLE";
inline constexpr const char TB_DD_VIEWTYPE[] = "VIEW";

// The flag columns' texts.
inline constexpr const char TB_DD_YES[] = "YES";
inline constexpr const char TB_DD_NO[] = "NO";

// Name formats.  A dropped column keeps its SYS_COLUMNS row under
// (column id, old name); generated key names take (schema, table) and, for
// unique and foreign keys, the key's number; older databases carry unique
// keys named by (table, number).
inline constexpr const char TB_DD_DELETEDCOLFMT[] = "$SYS_DELETED_%ld_%s";
inline constexpr const char TB_DD_PRIMKEYFMT[] = "$%s$%s_PRIMARYKEY";
inline constexpr const char TB_DD_CLUSTKEYFMT[] = "$%s$%s_CLUSTKEY";
inline constexpr const char TB_DD_UNQKEYFMT[] = "$%s$%s_UNQKEY_%u";
inline constexpr const char TB_DD_FORKEYFMT[] = "$%s$%s_FORKEY_%u";
inline constexpr const char TB_DD_OLDUNQKEYFMT[] = "$%s_UNQKEY_%u";

// A table made by SQL: its name, CREATE text and the CREATE INDEX text
// that follows it (or none).
struct tb_dd_sqltable_t {
    const char* st_name;
    const char* st_create;
    const char* st_index;
};
// The tables an upgrade adds when missing, in the order it makes them:
// SYS_FORKEYS (with its index), SYS_FORKEYPARTS, SYS_PROCEDURES,
// SYS_TABLEMODES, SYS_EVENTS, SYS_SEQUENCES, SYS_TMP_HOTSTANDBY.
inline constexpr int TB_DD_NUPGRADETABLES = 7;
extern const tb_dd_sqltable_t tb_dd_upgradetables_list[TB_DD_NUPGRADETABLES];
// The catalog's own tables made at creation.
extern const tb_dd_sqltable_t tb_dd_systypes_table;
extern const tb_dd_sqltable_t tb_dd_sqllanguages_table;

// The CREATE VIEW texts of the system views.
extern const char* const tb_dd_createview_tables;
extern const char* const tb_dd_createview_columns;
extern const char* const tb_dd_createview_serverinfo;

// The fixed SYS_INFO rows a new database gets, in order, and the INSERT
// texts that write them; the collation row follows them with its own
// format (su_collation_name of the code, the code).
struct tb_dd_inforow_t {
    const char* ir_property;
    const char* ir_valuestr;
    long ir_valueint;
    const char* ir_insert;
};
inline constexpr int TB_DD_NINFOROWS = 4;
extern const tb_dd_inforow_t tb_dd_inforows[TB_DD_NINFOROWS];
inline constexpr const char TB_DD_INFO_COLLATION[] = "COLLATION_SEQ";
inline constexpr const char TB_DD_INSERTCOLLATIONFMT[] = "INSERT INTO SYS_INFO VALUES ('COLLATION_SEQ', '%s', %d)";

// One SYS_TYPES row.  TB_DD_TYPENULL marks a NULL integer column; the
// literal prefix and suffix are both one apostrophe or both NULL.
inline constexpr long TB_DD_TYPENULL = -2147483647L - 1;
struct tb_dd_typerow_t {
    const char* tr_name;
    int tr_datatype;
    long tr_precision;
    bool tr_quoted;             // LITERAL_PREFIX and LITERAL_SUFFIX "'"
    const char* tr_createparams;
    long tr_nullable;
    long tr_casesensitive;
    long tr_searchable;
    long tr_unsigned;
    long tr_money;
    long tr_autoincrement;
    const char* tr_localname;
    long tr_minscale;
    long tr_maxscale;
};
// In the order of their INSERT statements (CHAR first, TINYINT last).
inline constexpr int TB_DD_NTYPEROWS = 17;
extern const tb_dd_typerow_t tb_dd_typerows[TB_DD_NTYPEROWS];

// The objects on which PUBLIC gets SELECT and REFERENCES (17) at the
// creation of a database, beside every table the upgrade makes.
inline constexpr ss_int4_t TB_DD_PUBLICPRIV = 17;
inline constexpr int TB_DD_NPUBLICTABLES = 13;
extern const char* const tb_dd_publictables[TB_DD_NPUBLICTABLES];

// "YES" or "NO".
const char* tb_dd_yesno(bool flag);
// True when the text starts with Y or y; none is false.
bool tb_dd_isyes(const char* text);

// ---- dictionary reading -----------------------------------------------------------------
// The readers (tab1ddr) build handles from the dictionary rows through an
// internal connection (its cd and transaction serve every cursor).  A
// relation or view without its SYS_TABLES row reads as none, and so does a
// view without its SYS_VIEWS row; rows missing further down give an empty
// row type, the default mode, kept counts or no keys.  A missing
// SYS_FORKEYS or SYS_FORKEYPARTS reads as no foreign keys and a missing
// SYS_TABLEMODES as no mode row (databases older than those tables are
// rolled forward before their upgrade); any other failure of the cursor
// interface is an internal error.

struct tb_tlicon_t;

// A new relation handle (one reference) with ROWID and ROWVER after the
// stored columns, its check text, mode, cardinality, keys and foreign keys.
rs_relh_t* tb_dd_readrel(tb_tlicon_t* tcon, long relid);
// A new view handle with its row type (no pseudo columns) and text.
rs_viewh_t* tb_dd_readview(tb_tlicon_t* tcon, long viewid);
// A new row type: attribute i is the i-th SYS_COLUMNS row of the id in
// column order; dropped columns stay under their changed names.
rs_ttype_t* tb_dd_readcolumns(tb_tlicon_t* tcon, long relid);
// A user relation's mode from its SYS_TABLEMODES row (PESSIMISTIC, then
// NOCHECK, then MAINMEMORY, so MAINMEMORY wins); without a row pessimistic
// when the database's Pessimistic setting is on.  System relations keep
// the default.
void tb_dd_readmodes(tb_tlicon_t* tcon, rs_relh_t* relh);
// The SYS_CARDINAL counts into the handle; without a row it keeps its own.
void tb_dd_readcardinal(tb_tlicon_t* tcon, rs_relh_t* relh);
void tb_dd_readkeys(tb_tlicon_t* tcon, rs_relh_t* relh);
void tb_dd_readkeyparts(tb_tlicon_t* tcon, rs_key_t* key);
// The reference keys of a user relation (SYS_FORKEYS by REF_REL_ID), each
// with an empty name, no flags and parts that are not ascending.
void tb_dd_readforkeys(tb_tlicon_t* tcon, rs_relh_t* relh);
// false when SYS_FORKEYPARTS does not exist; a stored key without parts
// is an internal error.
bool tb_dd_readforkeyparts(tb_tlicon_t* tcon, rs_key_t* key);

// The position of word in a table-mode text, or none (also for no text):
// only the word's first occurrence counts, when it starts the text or
// follows a blank; the character after it is not looked at.
const char* tb_dd_modeword_find(const char* text, const char* word);

// ---- writing: dictionary rows, ALTER, table modes, creation and drop ----------------------
//
// The writers take an internal connection (table/tab0tli.h) opened on the
// caller's transaction and use its cd; ids come from the connection's
// database.  With "existing" off a relation or view gets a new id, every
// column and key a new id (written into the handle's row type and keys);
// with it on the ids already in the handles are written (the engine's own
// tables at database creation).  A failed row write is latched in the
// transaction by the internal connection, so the commit fails with it.
// CONST_VALUE is binary: its data are the bytes of the constant's whole
// va (length header included), read back with a data binding.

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

// ---- ALTER TABLE SET SCHEMA ---------------------------------------------------------------

// Moves the table to another user's schema in trans: its SYS_TABLES row,
// the rename recorded in the engine transaction (the buffer's entry moves
// at the commit), the rights of an owner (63 with grant option, granted
// by auth's user) to the new owner and ALTER taken from the old owner's
// own row.  0, or the code of the reported error: 13046 when either schema
// is no user, 13013 when the new name is taken; nothing is written or held
// then.
int tb_dd_setschema(rs_sysi_t* cd, tb_trans_t* trans, rs_relh_t* relh, const char* newschema, rs_auth_t* auth,
                    su_err_t** p_errh);

// ---- catalog creation and upgrade (tab1ddk) ---------------------------------------------
// The catalog beyond the engine's twelve tables is made by running the
// fixed texts above through the interpreter, on the _SYSTEM cd inside the
// system connection's transaction; at every open an older database gains
// what it lacks.  Every catalog text is trusted: a failure is an internal
// error, except in tb_dd_createcatalog, which answers 0.

struct sql_sys_t;
struct su_rbt_t;

// The INSERT INTO SYS_TYPES text of row i of tb_dd_typerows into buf.
void tb_dd_typeinsert(int i, char* buf, std::size_t size);
// The names the upgrade's unique-key step works with: the old and new key
// names of a table's first unique key.
void tb_dd_oldunqkeyname(const char* table, char* buf, std::size_t size);
void tb_dd_newunqkeyname(const char* table, char* buf, std::size_t size);
// The CREATE TABLE SYS_SEQUENCES text for SYS_SEQUENCES2 (a new text).
char* tb_dd_sequences2text();

// One text as a statement of its own: 1.
int tb_dd_execsql(rs_sysi_t* cd, sql_sys_t* sys, tb_trans_t* trans, const char* text);
// The views, SYS_INFO rows, SQL_LANGUAGES, SYS_TYPES with its rows and the
// collation row of a new database: 1, or 0 at the first failed text.
int tb_dd_createcatalog(rs_sysi_t* cd, tb_trans_t* trans, sql_sys_t* sys, ss_int4_t collation);
// The missing tables of the upgrade list (their names added to the tree
// *p_created, made on first use), the SYS_TYPES rebuild and the default
// collation: 1 when it created or rebuilt a table.
int tb_dd_upgradetables(rs_sysi_t* cd, tb_trans_t* trans, sql_sys_t* sys, rs_rbuf_t* rbuf, su_rbt_t** p_created);
// SYS_TYPES made again when it lacks MINIMUM_SCALE, made when it is
// missing altogether: 1 when it did either.
int tb_dd_upgradesystypes(rs_sysi_t* cd, tb_trans_t* trans, sql_sys_t* sys, rs_rbuf_t* rbuf);
// true when the _SYSTEM table is a relation of rbuf and SYS_COLUMNS has
// the column for it.
bool tb_dd_columnexists(rs_sysi_t* cd, tb_trans_t* trans, rs_rbuf_t* rbuf, const char* table, const char* column);
// COLLATION_SEQ with a NULL VALUE_INT becomes ('FIN', 1); the insert of
// the row for a code.  The interpreter's result.
int tb_dd_defaultcollation(rs_sysi_t* cd, tb_trans_t* trans, sql_sys_t* sys);
int tb_dd_insertcollation(rs_sysi_t* cd, tb_trans_t* trans, sql_sys_t* sys, ss_int4_t collation);
// Old unique-key names of SYS_PROCEDURES and SYS_EVENTS replaced and
// SYS_SEQUENCES made again under its name with its rows, committed on a
// connection of its own: 1 when it did so.
int tb_dd_upgradeuniquekeys(rs_sysi_t* cd, sql_sys_t* sys);
// The SYS_TABLES row of the current name gets the new name, and the
// engine transaction records the rename (the log and the buffer follow
// it at commit).
void tb_dd_renametable(tb_tlicon_t* tcon, const char* name, const char* newname);
// SYS_INFO's row of the property, read on a connection of its own: 1 with
// VALUE_INT (or *p_isnull), and a copy of VALUE_STR (SsMemFree; none for
// NULL) when p_str is given; 0 when there is no row.
int tb_dd_getinfo(rs_sysi_t* cd, const char* property, long* p_int, bool* p_isnull, char** p_str);
// 1 with the COLLATION_SEQ code (1 for a NULL VALUE_INT), 0 with code 1
// when the row is missing.
int tb_dd_getcollation(rs_sysi_t* cd, ss_int4_t* p_code);
// The order of the created-names tree.
int tb_dd_cmpname(void* a, void* b);
