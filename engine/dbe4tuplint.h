// dbe4tuplint: what the files of dbe4tupl share (the row operations in
// dbe4tupl.cpp, the index build and drop in dbe4tuplk.cpp).
#pragma once

#include "engine/dbe4tupl.h"

// The index method table of a relation's table mode (optimistic and
// pessimistic: the index system; main-memory: the main-memory index).
dbe_indmethods_t* dbe_tuple_methods(dbe_user_t* user, int tablemode);

// The v-tuple of key built from the stored clustering key value cvtpl of a
// row of relh (hasblobs: the row has blob attributes): 0 with *p_vtpl, in a
// buffer of tb (the database's, dbe_db_gettuplebufs) valid until the next
// key is built there, and *p_hasblobs; or 10038 for a value without a
// descending form.
[[nodiscard]] int dbe_tuple_storedkeyvtpl(dbe_tuple_bufs_t* tb, rs_sysi_t* cd, rs_relh_t* relh, rs_key_t* key,
                                          const vtpl_t* cvtpl, bool hasblobs, const vtpl_t** p_vtpl,
                                          bool* p_hasblobs);
