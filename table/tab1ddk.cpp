// tab1ddk: the catalog's creation and upgrade (see the tab1ddk section of
// tab1dd.h): the fixed texts of tab1dds run through the interpreter in the
// order a database has always been built in, and the SYS_INFO readers the
// open takes the database's collation from.
#include <cstdio>
#include <cstring>

#include "engine/dbe0db.h"
#include "engine/dbe1trdd.h"
#include "engine/dbe8msg.h"
#include "services/ssdebug.h"
#include "services/ssltoa.h"
#include "services/ssmem.h"
#include "services/su0chcvt.h"
#include "services/su0rbtr.h"
#include "sql/int01mai.h"
#include "table/tab0tli.h"
#include "table/tab0tran.h"
#include "table/tab1dd.h"
#include "table/tab1msg.h"
#include "types/rs0relh.h"
#include "types/rs0sysi.h"

namespace {

// An integer of a SYS_TYPES row as SQL text.
void intlit(char* buf, std::size_t size, long v) {
    // TB_DD_TYPENULL marks a number the type does not have. It becomes the bare word NULL, so the
    // row holds an SQL NULL and not the mark's own number.
    if (v == TB_DD_TYPENULL) {
        SsSprintf(buf, size, "NULL");
    } else {
        SsSprintf(buf, size, "%ld", v);
    }
}

// A null pointer gives the bare word NULL. Other text goes between quotes exactly as it is, so it
// must hold no quote of its own.
void strlit(char* buf, std::size_t size, const char* s) {
    if (s == nullptr) {
        SsSprintf(buf, size, "NULL");
    } else {
        SsSprintf(buf, size, "'%s'", s);
    }
}

// Runs a trusted text inside the caller's transaction: a failure is an
// internal error naming the text's place.
void mustrun(rs_sysi_t* cd, sql_sys_t* sys, tb_trans_t* trans, const char* text, int index) {
    int ok = sql_sys_execdirect(cd, sys, trans, text);
    // The index becomes the code of the failed assertion, so callers number their texts to tell
    // one statement from another.
    ss_rc_assert(ok == 1, index);
}

// Both answers at the end mean the relation is there, whether or not its handle is buffered.
// Callers that need only yes or no pass a null p_id.
bool isrelation(rs_sysi_t* cd, rs_rbuf_t* rbuf, const char* table, long* p_id) {
    rs_entname_t en;
    rs_entname_initbuf(&en, RS_RELH_SYSSCHEMA, table);
    long id = 0;
    int rc = rs_rbuf_findrel(cd, rbuf, &en, nullptr, &id);
    if (p_id != nullptr) {
        *p_id = id;
    }
    return rc == RSRBUF_EXISTS || rc == RSRBUF_BUFFERED;
}

// Before a system table is made: its name must be free.  Only the system
// makes names in _SYSTEM, so a name there that is not a relation (a
// SYS_TABLES row whose type reads as a view) is a damaged dictionary row,
// which the creation would only meet as a failed statement.
void mustbefree(rs_sysi_t* cd, rs_rbuf_t* rbuf, const char* table) {
    rs_entname_t en;
    rs_entname_initbuf(&en, RS_RELH_SYSSCHEMA, table);
    // Both kinds are looked up, since either one would occupy the name. The report ends the
    // process, so a normal return means the name can be used.
    for (int kind : {RSRBUF_KIND_VIEW, RSRBUF_KIND_NAME}) {
        long id = 0;
        int rc = rs_rbuf_lookup(cd, rbuf, &en, nullptr, &id, kind);
        if (rc == RSRBUF_EXISTS || rc == RSRBUF_BUFFERED) {
            char text[120];
            SsSprintf(text, sizeof(text), "SYS_TABLES row of id %ld: the system table %s is not a base table",
                      id, table);
            dbe_db_printfileerror(__FILE__, __LINE__, 0, text);
        }
    }
}

// The created-names tree calls this for each name it drops; it pairs with the SsMemStrdup in
// addcreated.
void freename(void* e) { SsMemFree(e); }

// The tree is made with the first name, so *p_created must be null or a live tree on entry, and a
// null left as it was means no name was added. The tree holds its own copies, and a name already
// in it is not added twice.
void addcreated(su_rbt_t** p_created, const char* name) {
    if (*p_created == nullptr) {
        *p_created = su_rbt_init(tb_dd_cmpname, freename);
    }
    if (su_rbt_search(*p_created, const_cast<char*>(name)) == nullptr) {
        su_rbt_insert(*p_created, SsMemStrdup(name));
    }
}

// CREATE TABLE SYS_TYPES and its rows.
void makesystypes(rs_sysi_t* cd, sql_sys_t* sys, tb_trans_t* trans) {
    // Place 0 is the CREATE TABLE and row i reports as i + 1: a failure with code 4 is row 3 of
    // tb_dd_typerows.
    mustrun(cd, sys, trans, tb_dd_systypes_table.st_create, 0);
    char buf[512];
    for (int i = 0; i < TB_DD_NTYPEROWS; i++) {
        tb_dd_typeinsert(i, buf, sizeof buf);
        mustrun(cd, sys, trans, buf, i + 1);
    }
}

// A SYS_KEYS row of the name exists (seen by the connection).
bool keyexists(tb_tlicon_t* tcon, const char* keyname) {
    // The match is on KEY_NAME alone, whatever table the key belongs to, so the name asked for
    // must be spelled exactly as it was stored.
    tb_tlicur_t* c = tb_tlicur_create(tcon, RS_RELH_SYSSCHEMA, TB_DD_SYS_KEYS);
    ss_assert(c != nullptr);
    ss_int4_t id = 0;
    (void)tb_tlicur_bindint(c, "ID", &id);
    (void)tb_tlicur_constrstr(c, "KEY_NAME", RS_RELOP_EQUAL, keyname);
    int rc = tb_tlicur_open(c);
    ss_rc_assert(rc == 0, rc);
    rc = tb_tlicur_next(c);
    tb_tlicur_free(c);
    return rc == TLI_RC_SUCC;
}

}  // namespace

int tb_dd_cmpname(void* a, void* b) {
    return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
}

// Builds the INSERT of one type row into the caller's buffer. The creation and the upgrade both
// use it, so a new database and an upgraded one get the same rows.
void tb_dd_typeinsert(int i, char* buf, std::size_t size) {
    ss_assert(i >= 0 && i < TB_DD_NTYPEROWS);
    const tb_dd_typerow_t& r = tb_dd_typerows[i];
    // Each slot has room for the longest 64-bit number: 20 characters with the sign, and the NUL.
    char v[12][24];
    intlit(v[0], sizeof v[0], r.tr_precision);
    intlit(v[1], sizeof v[1], r.tr_nullable);
    intlit(v[2], sizeof v[2], r.tr_casesensitive);
    intlit(v[3], sizeof v[3], r.tr_searchable);
    intlit(v[4], sizeof v[4], r.tr_unsigned);
    intlit(v[5], sizeof v[5], r.tr_money);
    intlit(v[6], sizeof v[6], r.tr_autoincrement);
    intlit(v[7], sizeof v[7], r.tr_minscale);
    intlit(v[8], sizeof v[8], r.tr_maxscale);
    char params[40];
    strlit(params, sizeof params, r.tr_createparams);
    char local[40];
    strlit(local, sizeof local, r.tr_localname);
    // As SQL text, four quotes are a literal holding one quote: the outer two delimit it and the
    // inner two stand for one. The same value serves as both the prefix and the suffix of a
    // literal.
    const char* quote = r.tr_quoted ? "''''" : "NULL";
    // The statement names no columns, so the values must follow the column order of SYS_TYPES.
    // That is why the local name stands between v[6] and v[7], apart from the other text.
    SsSprintf(buf, size, "INSERT INTO SYS_TYPES VALUES ('%s',%d,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s)",
              r.tr_name, r.tr_datatype, v[0], quote, quote, params, v[1], v[2], v[3], v[4], v[5], v[6], local, v[7],
              v[8]);
}

// This must give the name byte for byte as an old database stored it, because
// tb_dd_upgradeuniquekeys searches for it by equality and then drops the index by it.
void tb_dd_oldunqkeyname(const char* table, char* buf, std::size_t size) {
    SsSprintf(buf, size, TB_DD_OLDUNQKEYFMT, table, 0u);
}

// Unlike the old form, the new name also carries the schema, so the two differ for the same table
// and the upgrade can tell them apart.
void tb_dd_newunqkeyname(const char* table, char* buf, std::size_t size) {
    SsSprintf(buf, size, TB_DD_UNQKEYFMT, RS_RELH_SYSSCHEMA, table, 0u);
}

// Makes the CREATE TABLE text of SYS_SEQUENCES2 from that of SYS_SEQUENCES, so both have the same
// columns. It counts on entry 5 of the upgrade list being SYS_SEQUENCES: reordering the list
// breaks it. The caller frees the text with SsMemFree.
char* tb_dd_sequences2text() {
    char* text = SsMemStrdup(tb_dd_upgradetables_list[5].st_create);
    char* paren = std::strchr(text, '(');
    ss_assert(paren != nullptr && paren > text);
    // The character before the first parenthesis is overwritten, so it must be a blank:
    // "SYS_SEQUENCES (" becomes "SYS_SEQUENCES2(". The length stays the same and the copy needs no
    // more room.
    paren[-1] = '2';
    return text;
}

// Runs one text as a statement of its own, begun and committed here, while the transaction stays
// open for the caller to commit. A failure ends in an assertion, so the answer is 1 whenever it
// returns.
int tb_dd_execsql(rs_sysi_t* cd, sql_sys_t* sys, tb_trans_t* trans, const char* text) {
    tb_trans_stmtbegin(cd, trans);
    int ok = sql_sys_execdirect(cd, sys, trans, text);
    ss_rc_assert(ok == 1, sys->errcode);
    // A statement commit can succeed without being finished, so it is called again until it sets
    // done.
    int done = 0;
    do {
        su_err_t* err = nullptr;
        ok = tb_trans_stmtcommit(cd, trans, &done, &err);
        ss_rc_assert(ok == 1, err != nullptr ? err->code : 0);
        su_err_done(err);
    } while (done == 0);
    return 1;
}

// Stops at the first text that fails and returns 0, with the earlier ones still in the caller's
// transaction, which is neither committed nor rolled back here. The SYS_TYPES rows come after the
// loop because its last text makes their table.
int tb_dd_createcatalog(rs_sysi_t* cd, tb_trans_t* trans, sql_sys_t* sys, ss_int4_t collation) {
    const char* texts[] = {tb_dd_createview_tables,        tb_dd_createview_columns,   tb_dd_inforows[0].ir_insert,
                           tb_dd_inforows[1].ir_insert,    tb_dd_inforows[2].ir_insert, tb_dd_inforows[3].ir_insert,
                           tb_dd_sqllanguages_table.st_create, tb_dd_createview_serverinfo,
                           tb_dd_systypes_table.st_create};
    for (const char* text : texts) {
        if (!sql_sys_execdirect(cd, sys, trans, text)) {
            return 0;
        }
    }
    char buf[512];
    for (int i = 0; i < TB_DD_NTYPEROWS; i++) {
        tb_dd_typeinsert(i, buf, sizeof buf);
        if (!sql_sys_execdirect(cd, sys, trans, buf)) {
            return 0;
        }
    }
    return tb_dd_insertcollation(cd, trans, sys, collation);
}

int tb_dd_upgradetables(rs_sysi_t* cd, tb_trans_t* trans, sql_sys_t* sys, rs_rbuf_t* rbuf, su_rbt_t** p_created) {
    int result = 0;
    for (int i = 0; i < TB_DD_NUPGRADETABLES; i++) {
        const tb_dd_sqltable_t& t = tb_dd_upgradetables_list[i];
        // A table that is already there is passed over, so a second run makes nothing.
        if (isrelation(cd, rbuf, t.st_name, nullptr)) {
            continue;
        }
        mustbefree(cd, rbuf, t.st_name);
        // The index goes with the table made here: a database that has the
        // table already never gets it from this list.
        mustrun(cd, sys, trans, t.st_create, 2 * i);
        if (t.st_index != nullptr) {
            // Table i reports as 2 * i and its index as 2 * i + 1: code 7 is the index of entry 3.
            mustrun(cd, sys, trans, t.st_index, 2 * i + 1);
        }
        addcreated(p_created, t.st_name);
        result = 1;
    }
    // A rebuilt SYS_TYPES counts in the result, but its name is not added to *p_created.
    if (tb_dd_upgradesystypes(cd, trans, sys, rbuf)) {
        result = 1;
    }
    (void)tb_dd_defaultcollation(cd, trans, sys);
    return result;
}

int tb_dd_upgradesystypes(rs_sysi_t* cd, tb_trans_t* trans, sql_sys_t* sys, rs_rbuf_t* rbuf) {
    if (!isrelation(cd, rbuf, TB_DD_SYS_TYPES, nullptr)) {
        // No SYS_TYPES at all: there is nothing to drop.
        mustbefree(cd, rbuf, TB_DD_SYS_TYPES);
        makesystypes(cd, sys, trans);
        return 1;
    }
    // This column is the mark of the present layout: a SYS_TYPES without it is dropped and built
    // again with its rows, one with it is left alone.
    if (tb_dd_columnexists(cd, trans, rbuf, TB_DD_SYS_TYPES, "MINIMUM_SCALE")) {
        return 0;
    }
    mustrun(cd, sys, trans, "DROP TABLE SYS_TYPES", 0);
    // The drop is committed before the name is made again.
    tb_tlicon_t* tcon = tb_tlicon_createtrans(cd, trans);
    int rc = tb_tlicon_commit(tcon);
    ss_rc_assert(rc == 0, tb_tlicon_errcode(tcon));
    // The commit ended the transaction the caller handed in, along with the work done in it
    // before. It is begun again because makesystypes and the caller go on using it.
    rc = tb_tlicon_begin(tcon);
    ss_rc_assert(rc == 0, tb_tlicon_errcode(tcon));
    tb_tlicon_free(tcon);
    makesystypes(cd, sys, trans);
    return 1;
}

// A missing table answers false just as a missing column does. The table's id is looked up first
// because SYS_COLUMNS rows refer to their table by REL_ID.
bool tb_dd_columnexists(rs_sysi_t* cd, tb_trans_t* trans, rs_rbuf_t* rbuf, const char* table, const char* column) {
    long relid = 0;
    if (!isrelation(cd, rbuf, table, &relid)) {
        return false;
    }
    tb_tlicon_t* tcon = tb_tlicon_createtrans(cd, trans);
    tb_tlicur_t* c = tb_tlicur_create(tcon, RS_RELH_SYSSCHEMA, TB_DD_SYS_COLUMNS);
    ss_assert(c != nullptr);
    ss_int4_t id = 0;
    (void)tb_tlicur_bindint(c, "ID", &id);
    (void)tb_tlicur_constrlong(c, "REL_ID", RS_RELOP_EQUAL, relid);
    (void)tb_tlicur_constrstr(c, "COLUMN_NAME", RS_RELOP_EQUAL, column);
    int rc = tb_tlicur_open(c);
    ss_rc_assert(rc == 0, rc);
    bool found = tb_tlicur_next(c) == TLI_RC_SUCC;
    tb_tlicur_free(c);
    tb_tlicon_free(tcon);
    return found;
}

int tb_dd_defaultcollation(rs_sysi_t* cd, tb_trans_t* trans, sql_sys_t* sys) {
    // Only a row whose VALUE_INT is still NULL is changed, so a collation already chosen is kept
    // and repeating the update does no harm. The 1 agrees with what tb_dd_getcollation answers for
    // a NULL.
    return sql_sys_execdirect(
        cd, sys, trans,
        "UPDATE SYS_INFO SET VALUE_STR='FIN', VALUE_INT=1 WHERE PROPERTY='COLLATION_SEQ' AND VALUE_INT IS NULL");
}

int tb_dd_insertcollation(rs_sysi_t* cd, tb_trans_t* trans, sql_sys_t* sys, ss_int4_t collation) {
    char buf[128];
    // The name and the number both come from the one code, so the two columns of the row agree.
    SsSprintf(buf, sizeof buf, TB_DD_INSERTCOLLATIONFMT, su_collation_name(collation), static_cast<int>(collation));
    return sql_sys_execdirect(cd, sys, trans, buf);
}

int tb_dd_upgradeuniquekeys(rs_sysi_t* cd, sql_sys_t* sys) {
    tb_tlicon_t* tcon = tb_tlicon_createsys(cd);
    char oldproc[128];
    tb_dd_oldunqkeyname(TB_DD_SYS_PROCEDURES, oldproc, sizeof oldproc);
    // The old key of SYS_PROCEDURES alone decides whether the whole upgrade runs, including the
    // SYS_EVENTS and SYS_SEQUENCES steps. Without it the function returns 0 and changes nothing.
    if (!keyexists(tcon, oldproc)) {
        tb_tlicon_free(tcon);
        return 0;
    }
    tb_trans_t* trans = tb_tlicon_trans(tcon);
    tb_trans_t* before = rs_sysi_trx(cd);
    // The session's current transaction is replaced by the system connection's while the
    // statements run, and the former one is put back at the end.
    rs_sysi_settrx(cd, trans);
    char oldev[128];
    char newproc[128];
    char newev[128];
    tb_dd_oldunqkeyname(TB_DD_SYS_EVENTS, oldev, sizeof oldev);
    tb_dd_newunqkeyname(TB_DD_SYS_PROCEDURES, newproc, sizeof newproc);
    tb_dd_newunqkeyname(TB_DD_SYS_EVENTS, newev, sizeof newev);
    char buf[512];
    SsSprintf(buf, sizeof buf, "DROP INDEX \"%s\"", oldproc);
    tb_dd_execsql(cd, sys, trans, buf);
    SsSprintf(buf, sizeof buf, "CREATE UNIQUE INDEX \"%s\" ON SYS_PROCEDURES(PROCEDURE_NAME,PROCEDURE_SCHEMA)",
              newproc);
    tb_dd_execsql(cd, sys, trans, buf);
    SsSprintf(buf, sizeof buf, "DROP INDEX \"%s\"", oldev);
    tb_dd_execsql(cd, sys, trans, buf);
    SsSprintf(buf, sizeof buf, "CREATE UNIQUE INDEX \"%s\" ON SYS_EVENTS(EVENT_NAME,EVENT_SCHEMA)", newev);
    tb_dd_execsql(cd, sys, trans, buf);
    // SYS_SEQUENCES is rebuilt through a second table: make it, copy the rows, drop the old one,
    // then rename. The copy must come before the drop, and the drop before the rename, which needs
    // the name free.
    char* seq2 = tb_dd_sequences2text();
    tb_dd_execsql(cd, sys, trans, seq2);
    SsMemFree(seq2);
    // SELECT * pairs the columns by position, so both tables must have the same columns in the
    // same order.
    tb_dd_execsql(cd, sys, trans, "INSERT INTO SYS_SEQUENCES2 SELECT * FROM SYS_SEQUENCES");
    tb_dd_execsql(cd, sys, trans, "DROP TABLE SYS_SEQUENCES");
    tb_dd_renametable(tcon, "SYS_SEQUENCES2", TB_DD_SYS_SEQUENCES);
    int rc = tb_tlicon_commit(tcon);
    ss_rc_assert(rc == 0, tb_tlicon_errcode(tcon));
    tb_tlicon_free(tcon);
    rs_sysi_settrx(cd, before);
    return 1;
}

// Renames a table in two places that must agree: its SYS_TABLES row, and the engine transaction
// through dbe_trx_renamerel. The row is found by name alone and its schema is read from it. A
// missing table is an assertion failure.
void tb_dd_renametable(tb_tlicon_t* tcon, const char* name, const char* newname) {
    rs_sysi_t* cd = tb_tlicon_cd(tcon);
    tb_trans_t* trans = tb_tlicon_trans(tcon);
    int rc = tb_tlicon_begin(tcon);
    ss_rc_assert(rc == 0, tb_tlicon_errcode(tcon));
    tb_tlicur_t* c = tb_tlicur_create(tcon, RS_RELH_SYSSCHEMA, TB_DD_SYS_TABLES);
    ss_assert(c != nullptr);
    ss_int4_t id = 0;
    char* tname = nullptr;
    char* schema = nullptr;
    (void)tb_tlicur_bindint(c, "ID", &id);
    (void)tb_tlicur_bindstr(c, "TABLE_NAME", &tname);
    (void)tb_tlicur_bindstr(c, "TABLE_SCHEMA", &schema);
    (void)tb_tlicur_constrstr(c, "TABLE_NAME", RS_RELOP_EQUAL, name);
    rc = tb_tlicur_open(c);
    ss_rc_assert(rc == 0, rc);
    rc = tb_tlicur_next(c);
    ss_rc_assert(rc == TLI_RC_SUCC, rc);
    rs_entname_t oldname;
    // The schema is needed for the new name after the cursor that fetched it is freed, so it is
    // copied.
    char* schemacopy = SsMemStrdup(schema);
    rs_entname_initbuf(&oldname, schemacopy, name);
    // The handle of the current name, so that the engine transaction
    // records the rename for the log and the buffer.
    tb_priv_entry_t* entry = nullptr;
    // The handle is taken while the row still has the old name; after the update this lookup would
    // ask for a name that is gone.
    rs_relh_t* relh = tb_dd_relbyname(cd, &oldname, &entry, nullptr);
    ss_assert(relh != nullptr);
    // The update writes what the bound variables point to, so pointing tname at the new name
    // changes that column, while the ID and the schema go back as fetched.
    tname = const_cast<char*>(newname);
    rc = tb_tlicur_update(c);
    ss_rc_assert(rc == 0, rc);
    tb_tlicur_free(c);
    rs_entname_t en;
    rs_entname_initbuf(&en, schemacopy, newname);
    rc = dbe_trx_renamerel(tb_trans_dbetrx(cd, trans), relh, &en);
    ss_rc_assert(rc == 0, rc);
    rs_relh_done(cd, relh);
    SsMemFree(schemacopy);
}

// Returns 1 when the property has a row and 0 otherwise. The outputs are set before anything can
// fail, so they read as NULL, 0 and no string when nothing is found. A string given through p_str
// belongs to the caller; p_str may be null.
int tb_dd_getinfo(rs_sysi_t* cd, const char* property, long* p_int, bool* p_isnull, char** p_str) {
    *p_int = 0;
    *p_isnull = true;
    if (p_str != nullptr) {
        *p_str = nullptr;
    }
    tb_tlicon_t* tcon = tb_tlicon_createsys(cd);
    tb_tlicur_t* c = tb_tlicur_create(tcon, RS_RELH_SYSSCHEMA, TB_DD_SYS_INFO);
    // A database without SYS_INFO is answered as one without the property, not as an error.
    if (c == nullptr) {
        tb_tlicon_free(tcon);
        return 0;
    }
    ss_int4_t vint = 0;
    char* vstr = nullptr;
    (void)tb_tlicur_bindint(c, "VALUE_INT", &vint);
    (void)tb_tlicur_bindstr(c, "VALUE_STR", &vstr);
    (void)tb_tlicur_constrstr(c, "PROPERTY", RS_RELOP_EQUAL, property);
    int found = 0;
    if (tb_tlicur_open(c) == 0 && tb_tlicur_next(c) == TLI_RC_SUCC) {
        found = 1;
        *p_isnull = tb_tlicur_isnull(c, "VALUE_INT") != 0;
        *p_int = *p_isnull ? 0 : vint;
        // The fetched string is copied because its cursor is freed before the caller sees it.
        if (p_str != nullptr && vstr != nullptr) {
            *p_str = SsMemStrdup(vstr);
        }
    }
    tb_tlicur_free(c);
    tb_tlicon_free(tcon);
    return found;
}

// A missing row and a NULL value both give code 1, but only the missing row returns 0, so the
// caller can tell them apart.
int tb_dd_getcollation(rs_sysi_t* cd, ss_int4_t* p_code) {
    long v = 0;
    bool isnull = true;
    int found = tb_dd_getinfo(cd, TB_DD_INFO_COLLATION, &v, &isnull, nullptr);
    *p_code = (found && !isnull) ? static_cast<ss_int4_t>(v) : 1;
    return found;
}
