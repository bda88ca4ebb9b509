// dbe6bsea: the tests a B-tree search applies to each key value it finds:
// the transaction-visibility test against a validation record, the column
// constraint test, and the row-lock decision.  (The search cursor, key
// range and search key holder built on them come with the cursor.)
#pragma once

#include <vector>

#include "engine/dbe6bkey.h"
#include "engine/dbe7trxb.h"
#include "types/uti0vad.h"

// Validation record of a reader.
struct dbe_btrsea_valid_t {
    ss_int4_t v_lo;        // lowest commit number accepted
    ss_int4_t v_hi;        // highest commit number accepted (the read level)
    ss_int4_t v_own;       // the reader's transaction id
    ss_int4_t v_maxstmt;   // highest statement id of the reader it may see
    dbe_trxbuf_t* v_trxbuf;
};

// Visibility of key value k: true to accept.  *p_state gets the writer's
// state (2 for key values without words or without a record) and *p_writer
// the writer's transaction id (0 when not asked).  V, K (0 to 3) and O are
// the search's validation flag, kind and option.
bool dbe_btrsea_validatekey(const dbe_bkey_t* k, const dbe_btrsea_valid_t* v, bool V, int K, bool O,
                            int* p_state, ss_int4_t* p_writer);

// A column constraint: the key field at fieldno against value by relop.
struct dbe_btrsea_cons_t {
    int c_fieldno;
    int c_relop;
    const va_t* c_value;
    int c_escape;  // LIKE escape byte, or SU_LIKE_NOESCAPE
};

// True when every constraint holds for the v-tuple (a field beyond it is
// NULL).  Relops 0-5 compare, 6 is LIKE, 7 IS NULL, 8 IS NOT NULL, 103 and
// 105 always pass; any other is an internal error.
bool dbe_btrsea_constrok(const vtpl_t* vtpl, const std::vector<dbe_btrsea_cons_t>* cons);

// The engine user's current statement: 0 when the user has no current
// transaction, else 1 with the statement's transaction id (filled by the
// engine user; tests use a stand-in).
typedef int dbe_btrsea_curstmtfn_t(void* ctx, ss_int4_t* p_stmttrxid);

// The result of one found key value: 1000 (hand it out), 1001 (skip it) or,
// with lock check, 1016 when an unfinished foreign writer holds a key value
// that matches the constraints.
int dbe_btrsea_keyresult(const dbe_bkey_t* k, const dbe_btrsea_valid_t* v, bool V, int K, bool O,
                         const std::vector<dbe_btrsea_cons_t>* cons, bool lockcheck,
                         dbe_btrsea_curstmtfn_t* curstmt, void* curstmtctx);
