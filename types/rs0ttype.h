// rs0ttype: tuple types.  An rs_ttype_t is the ordered attribute list of a
// relation, view, search result or intermediate row: per attribute its name,
// its attribute type (types/rs0atype.h) and its data-dictionary attribute id.
// It tells physical attributes (everything stored in a row, the hidden
// tuple-id and tuple-version columns included) from user attributes (those
// SQL sees, the pseudo columns ROWID and ROWVER included) and maps user
// indexes to physical ones.
//
// The handle is one pointer to a shared body.  rs_ttype_copy only adds a
// reference to the body; every setter first gives the handle a private copy
// of a shared body (copy on write), so a change through one handle is never
// seen through another.  The body owns the attribute names, a red-black tree
// of the names (newest attribute wins for a duplicate name) and the user
// index map.
//
// Every operation takes the connection context first and the handle second.
// Physical indexes are the order of the stored row; user indexes that of the
// SQL columns.  Entries are only ever appended at the end: an index equal to
// the current count appends one entry.
#pragma once

#include "services/ssc.h"
#include "services/su0rbtr.h"
#include "types/rs0atype.h"

struct rs_sysi_t;

// One attribute.
struct rs_ttype_entry_t {
    char* te_name;          // owned copy of the name, NULL while not set
    ss_int4_t te_attrid;    // data-dictionary attribute id, -1 while not set
    ss_int4_t te_sqlindex;  // user index, -1 for a physical-only attribute
    rs_atype_t te_atype;    // kind RS_ATTRKIND_UNSET while the type is not set
};

// Name-tree node: the entry's own name string (not a copy) and the physical
// index of the entry.  Deleting a node frees only the node.
struct rs_ttype_namenode_t {
    const char* nn_name;
    int nn_physindex;
};

// The shared body.  The entries follow the header in the same allocation
// (rs_ttype_body_entries); the block grows by one entry per append.
struct rs_ttype_body_t {
    ss_uint4_t tb_nlink;      // handles sharing the body
    su_rbt_t* tb_nametree;    // rs_ttype_namenode_t by name (strcmp order)
    ss_int4_t* tb_indexmap;   // user index -> physical index; NULL while no user attribute
    ss_uint4_t tb_nuser;      // number of user attributes
    ss_uint4_t tb_nphys;      // number of physical attributes
    ss_uint4_t tb_capacity;   // entries the block has room for
};

// The handle.
struct rs_ttype_t {
    rs_ttype_body_t* tt_body;
};

inline rs_ttype_entry_t* rs_ttype_body_entries(rs_ttype_body_t* body) {
    return reinterpret_cast<rs_ttype_entry_t*>(reinterpret_cast<ss_byte_t*>(body) +
                                               sizeof(rs_ttype_body_t));
}
static_assert(sizeof(rs_ttype_body_t) % alignof(rs_ttype_entry_t) == 0,
              "entries follow the body header aligned");

// ---- handles ------------------------------------------------------------

// New handle with an empty body (reference count 1).
rs_ttype_t* rs_ttype_create(rs_sysi_t* cd);
// Frees the handle; the body (names, tree, index map) goes with its last
// handle.
void rs_ttype_free(rs_sysi_t* cd, rs_ttype_t* ttype);
// New handle sharing the body.
rs_ttype_t* rs_ttype_copy(rs_sysi_t* cd, rs_ttype_t* ttype);

// ---- setters by physical index (index <= physical count) ---------------

// Copies the type into the entry.  An index equal to the physical count
// appends an entry, a user attribute when the type's kind is
// RS_ATTRKIND_USER.
void rs_ttype_setatype(rs_sysi_t* cd, rs_ttype_t* ttype, int physindex, const rs_atype_t* atype);
// Sets an owned copy of the name; another attribute of the same name leaves
// the name tree (it keeps its string).  An index equal to the count appends a
// physical-only entry.
void rs_ttype_setaname(rs_sysi_t* cd, rs_ttype_t* ttype, int physindex, const char* name);
// Sets the attribute id (an index equal to the count appends a physical-only
// entry).
void rs_ttype_setattrid(rs_sysi_t* cd, rs_ttype_t* ttype, int physindex, long attrid);

// ---- setters by user index ---------------------------------------------
// The user index is mapped to its physical index; an index at or past the
// user count appends a user attribute at the end.

void rs_ttype_sql_setatype(rs_sysi_t* cd, rs_ttype_t* ttype, int sqlindex, const rs_atype_t* atype);
void rs_ttype_sql_setaname(rs_sysi_t* cd, rs_ttype_t* ttype, int sqlindex, const char* name);

// ---- readers --------------------------------------------------------------

inline int rs_ttype_nattrs(rs_sysi_t*, const rs_ttype_t* ttype) {
    return static_cast<int>(ttype->tt_body->tb_nphys);
}
inline int rs_ttype_sql_nattrs(rs_sysi_t*, const rs_ttype_t* ttype) {
    return static_cast<int>(ttype->tt_body->tb_nuser);
}
// The embedded type of a physical attribute (no range check: the index must
// be below the physical count).
inline rs_atype_t* rs_ttype_atype(rs_sysi_t*, rs_ttype_t* ttype, int physindex) {
    return &rs_ttype_body_entries(ttype->tt_body)[physindex].te_atype;
}
// The physical index of a user index; the user count gives the physical
// count (the next append position); larger or negative gives -1.
inline int rs_ttype_sqltophys(rs_sysi_t*, const rs_ttype_t* ttype, int sqlindex) {
    const rs_ttype_body_t* b = ttype->tt_body;
    if (sqlindex < 0 || static_cast<ss_uint4_t>(sqlindex) > b->tb_nuser) {
        return -1;
    }
    if (static_cast<ss_uint4_t>(sqlindex) == b->tb_nuser) {
        return static_cast<int>(b->tb_nphys);
    }
    return b->tb_indexmap[sqlindex];
}
// The embedded type of a user attribute; NULL when the index is out of
// range or the type is not set.
rs_atype_t* rs_ttype_sql_atype(rs_sysi_t* cd, rs_ttype_t* ttype, int sqlindex);
// The name, or "" when the index is out of range or the name is not set.
const char* rs_ttype_aname(rs_sysi_t* cd, rs_ttype_t* ttype, int physindex);
const char* rs_ttype_sql_aname(rs_sysi_t* cd, rs_ttype_t* ttype, int sqlindex);
// Physical index of the attribute that has the name, -1 when none.
int rs_ttype_anobyname(rs_sysi_t* cd, rs_ttype_t* ttype, const char* name);
// User index of the name, -1 when unknown or a physical-only attribute.
int rs_ttype_sql_anobyname(rs_sysi_t* cd, rs_ttype_t* ttype, const char* name);
// Attribute id of a physical attribute (-1 when not set).
long rs_ttype_attrid(rs_sysi_t* cd, rs_ttype_t* ttype, int physindex);
// User index of a physical attribute, -1 for a physical-only one.
int rs_ttype_sqlindex(rs_sysi_t* cd, rs_ttype_t* ttype, int physindex);

// Appends the pseudo columns "ROWID" (VARBINARY(254), NOT NULL) and
// "ROWVER" (VARBINARY(10), NULL allowed), both user attributes of scale -1
// with the pseudo flag.
void rs_ttype_addpseudoatts(rs_sysi_t* cd, rs_ttype_t* ttype);

// ---- body level ----------------------------------------------------------
// The same operations on a body that the caller owns alone (no copy on
// write).  rs_ttype_body_init makes an empty body with count 1;
// rs_ttype_body_copy a private copy (count 1: names duplicated, a new name
// tree, a copy of the map); rs_ttype_body_done frees a body whatever its
// count.  rs_ttype_body_append adds one entry and returns the body, which
// may have moved.

rs_ttype_body_t* rs_ttype_body_init(rs_sysi_t* cd);
rs_ttype_body_t* rs_ttype_body_append(rs_sysi_t* cd, rs_ttype_body_t* body, bool userattr);
void rs_ttype_body_setatype(rs_sysi_t* cd, rs_ttype_body_t* body, int physindex, const rs_atype_t* atype);
void rs_ttype_body_setaname(rs_sysi_t* cd, rs_ttype_body_t* body, int physindex, const char* name);
void rs_ttype_body_setattrid(rs_sysi_t* cd, rs_ttype_body_t* body, int physindex, long attrid);
rs_ttype_body_t* rs_ttype_body_copy(rs_sysi_t* cd, const rs_ttype_body_t* body);
void rs_ttype_body_done(rs_sysi_t* cd, rs_ttype_body_t* body);

// Name nodes of the tree.
rs_ttype_namenode_t* rs_ttype_namenode_init(const char* name, int physindex);
void rs_ttype_namenode_done(void* node);
// Insert compare of two nodes, and search compare of a name with a node.
int rs_ttype_namenodecmp(void* node1, void* node2);
int rs_ttype_namekeycmp(void* name, void* node);
