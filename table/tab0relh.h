// tab0relh: the relation handle tb_relh_t, a user's access to one table:
// the relation found by name with the user's privilege entry for it, and
// the step-wise insert of one row with the table level's checks.
//
// Creation hides a table the user may not use: without any privilege on
// it (or, for the protected system tables, without administrator rights)
// the answer is 13011 "Table %.80s does not exist", as for a missing one.
//
// Insert: a call runs the checks (given flags, INSERT privilege, pseudo
// columns, NOT NULL columns), then the engine insert.  A column the caller
// does not give is stored NULL: when the caller's row holds a value there,
// the handle inserts a private copy with that value NULL.  A row the
// checks refuse is left as it was given; nothing is written.  Result 3
// means call again: the engine insert is pending (phase 1) and the next
// call continues it with the row kept then, whatever it is given; a caller
// that gives up calls tb_relh_insertabandon.
#pragma once

#include "services/ssc.h"
#include "services/su0error.h"
#include "types/rs0relh.h"
#include "types/rs0ttype.h"
#include "types/rs0tval.h"

struct rs_sysi_t;
struct tb_trans_t;
struct tb_priv_entry_t;

// Kinds of tb_relh_create.
enum {
    TB_RELH_DIRECT = 0,
    TB_RELH_VIAVIEW = 2     // the table read through the named view
};

// Insert phases.
enum {
    TB_RELH_CHECK = 0,      // the next call runs the checks
    TB_RELH_PENDING = 1     // the engine insert is pending
};

struct tb_relh_t {
    ss_uint4_t rh_chk;
    rs_relh_t* rh_relh;          // one reference
    tb_priv_entry_t* rh_priv;    // none: every privilege
    int rh_phase;
    bool rh_copied;              // rh_row is the handle's private copy
    rs_tval_t* rh_row;           // the row of a pending insert
};

// The handle of the table (schema may be null), for kind TB_RELH_VIAVIEW
// read through the view (viewname, viewschema); none with the error.  The
// third name argument is not used.  With record the table name is added to
// the cd's names used by the statement.
tb_relh_t* tb_relh_init(rs_sysi_t* cd, const char* name, const char* schema, const char* ignored, int kind,
                        const char* viewname, const char* viewschema, bool record, su_err_t** p_errh);
tb_relh_t* tb_relh_create(rs_sysi_t* cd, const char* name, const char* schema, const char* ignored, int kind,
                          const char* viewname, const char* viewschema, su_err_t** p_errh);
// The interpreter's create: the name is recorded.
tb_relh_t* tb_relh_createforsql(rs_sysi_t* cd, const char* name, const char* schema, const char* ignored,
                                int kind, const char* viewname, const char* viewschema, su_err_t** p_errh);
// Stored joins are not supported: none with 13018.
tb_relh_t* tb_relh_createjoin(rs_sysi_t* cd, void* list1, void* list2, void* list3, tb_relh_t** relhs, int zero,
                              su_err_t** p_errh);
// Drops a pending insert, the relation reference and the handle.
void tb_relh_free(rs_sysi_t* cd, tb_relh_t* relh);

// One step of the insert of row (of row type ttype), givenflags one flag
// per SQL column (1: the caller gives it; none: 13056).  normalise 1 cuts
// character and binary values longer than their column, 0 leaves them
// whole; CHAR values lose their trailing blanks either way.  1 done, 0
// error (phase back to 0), 3 call again.
[[nodiscard]] int tb_relh_insertstep(rs_sysi_t* cd, tb_trans_t* trans, tb_relh_t* relh, rs_ttype_t* ttype,
                                     rs_tval_t* row, int* givenflags, su_err_t** p_errh, bool normalise);
// The interpreter's insert: normalisation 1.
[[nodiscard]] int tb_relh_insert(rs_sysi_t* cd, tb_trans_t* trans, tb_relh_t* relh, rs_ttype_t* ttype, rs_tval_t* row,
                                 int* givenflags, su_err_t** p_errh);
// The record interface's insert (the loader gives normalisation 0).
[[nodiscard]] int tb_relh_insertsa(rs_sysi_t* cd, tb_trans_t* trans, tb_relh_t* relh, rs_ttype_t* ttype,
                                   rs_tval_t* row, int* givenflags, bool normalise, su_err_t** p_errh);
// Drops a pending insert that its caller gives up: phase 0, the private
// copy freed, so the next insert checks and writes its own row.
void tb_relh_insertabandon(rs_sysi_t* cd, tb_relh_t* relh);

// tb_priv_has on the handle's entry.
bool tb_relh_haspriv(rs_sysi_t* cd, tb_relh_t* relh, ss_int4_t bits);
tb_priv_entry_t* tb_relh_priv(rs_sysi_t* cd, tb_relh_t* relh);
rs_relh_t* tb_relh_rsrelh(rs_sysi_t* cd, tb_relh_t* relh);
rs_ttype_t* tb_relh_ttype(rs_sysi_t* cd, tb_relh_t* relh);
const char* tb_relh_checktext(rs_sysi_t* cd, tb_relh_t* relh);
// Always 0.
int tb_relh_mode(rs_sysi_t* cd, tb_relh_t* relh);
rs_entname_t* tb_relh_name(rs_sysi_t* cd, tb_relh_t* relh);
