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
// tb_dd_findrel for a relation read through a view: the relation's
// privileges are joined into the view's entry (none: nothing to join).
rs_relh_t* tb_dd_findrelviaview(rs_sysi_t* cd, rs_rbuf_t* rbuf, const rs_entname_t* relname, rs_viewh_t* viewh,
                                tb_priv_entry_t* viewentry, su_err_t** p_errh);
rs_relh_t* tb_dd_relbynameviaview(rs_sysi_t* cd, const rs_entname_t* relname, const rs_entname_t* viewname,
                                  tb_priv_entry_t** p_entry, su_err_t** p_errh);

// Fills the buffer at open from the dictionary, on a system connection of
// its own: a relation entry for every SYS_TABLES row whose TABLE_TYPE is
// exactly "BASE TABLE", a view entry for every other row, and name entries
// for the rows of SYS_PROCEDURES (code 3), SYS_EVENTS (5) and
// SYS_SEQUENCES (4) where those tables exist.  Names already known stay.
void tb_dd_loadnames(rs_sysi_t* cd, rs_rbuf_t* rbuf);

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
