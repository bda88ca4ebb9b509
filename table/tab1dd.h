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
