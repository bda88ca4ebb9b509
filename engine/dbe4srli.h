// dbe4srli: the built-in system relations.  The data dictionary lives in
// system tables, and the engine must read those tables before any of their
// rows is known; so the definitions of the twelve core system relations are
// carried here in four static tables shaped like rows of SYS_TABLES,
// SYS_COLUMNS, SYS_KEYS and SYS_KEYPARTS.  At every open of a database the
// relation handles are built from them into the database's relation buffer
// (types/rs0rbuf.h); when a database is created the table level writes the
// same rows into the dictionary.
//
// Invariants of the tables (checked by the preparation):
//   - every relation is in schema "_SYSTEM" with type "BASE TABLE";
//   - a column's attribute id is its relation id + column number + 1 (not
//     stored in the source rows, filled by the preparation);
//   - a key's id is its relation id + 91 + k for its k-th key, k from 0;
//     part 0 of every key is the key-id constant (not a key-part row), and
//     its number of reference parts counts that part.
#pragma once

#include "services/ssc.h"
#include "services/sstime.h"

struct rs_sysi_t;
struct rs_rbuf_t;

// A field of a source row that holds no value (NULL in the dictionary).
constexpr long DBE_SRLI_NONE = -1;

// A row of SYS_TABLES.
struct dbe_srli_relrow_t {
    long rr_id;
    const char* rr_name;
    const char* rr_type;        // "BASE TABLE"
    const char* rr_schema;      // "_SYSTEM"
    const char* rr_catalog;     // NULL
    SsTimeT rr_creatime;        // 0 until the first preparation of the process
    const char* rr_checkstring; // NULL
    const char* rr_remarks;
};

// A row of SYS_COLUMNS.
struct dbe_srli_colrow_t {
    long cr_attrid;             // relation id + column number + 1 (prepared)
    long cr_relid;
    const char* cr_name;
    long cr_colno;              // from 0
    const char* cr_typename;
    int cr_sqltype;
    long cr_charlen;            // character types, else DBE_SRLI_NONE
    long cr_precision;          // other types, else DBE_SRLI_NONE
    long cr_radix;              // numeric types, else DBE_SRLI_NONE
    long cr_scale;              // numeric types, else DBE_SRLI_NONE
    const char* cr_nullable;    // "YES" or "NO"
    int cr_attrkind;            // rs_attrtype_t
};

// A row of SYS_KEYS.
struct dbe_srli_keyrow_t {
    long kr_id;
    long kr_relid;
    const char* kr_name;
    const char* kr_unique;      // "YES" / "NO", each
    const char* kr_clustering;
    const char* kr_primary;
    const char* kr_prejoined;
    const char* kr_schema;      // "_SYSTEM"
    long kr_nref;               // reference parts, the key-id part counted
};

// A row of SYS_KEYPARTS.
struct dbe_srli_keypartrow_t {
    long kp_keyid;
    long kp_relid;
    long kp_partno;             // from 1 (part 0 is the key-id constant)
    long kp_colno;              // column number of the part's column
    long kp_attrid;             // that column's attribute id (prepared)
    int kp_kind;                // 0 user column, 1 tuple id
    const char* kp_constvalue;  // NULL
    const char* kp_ascending;   // "YES"
};

// The prepared tables (sorted, attribute ids and creation times filled).
// Counts are written to the out arguments.
const dbe_srli_relrow_t* dbe_srli_relrows(int* p_n);
const dbe_srli_colrow_t* dbe_srli_colrows(int* p_n);
const dbe_srli_keyrow_t* dbe_srli_keyrows(int* p_n);
const dbe_srli_keypartrow_t* dbe_srli_keypartrows(int* p_n);

// Builds the relation handles of the twelve built-in relations and adds
// each to the relation buffer (which takes over the handles).  The tables
// are prepared on the first call of the process.
void dbe_srli_initsysrels(rs_sysi_t* cd, rs_rbuf_t* rbuf);
