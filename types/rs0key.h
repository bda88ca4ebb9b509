// rs0key: key definitions.  An rs_key_t describes one index or one foreign
// key of a relation: its name, id, flags (clustering, unique, primary,
// prejoined, dropped), how many leading parts form its reference prefix, and
// its parts (rs_keypart_t) in key order.  A part is a user column, the tuple
// id or version, or a constant (character data, the relation id or the key
// id) with its own type and value.  The part map answers "which part is this
// attribute" without a scan.
//
// Keys are reference-counted: rs_key_init gives one reference, rs_key_link
// adds one, rs_key_done drops one and frees the key and everything it owns at
// the last.  Every operation takes the connection context first.
#pragma once

#include "services/ssc.h"
#include "services/su0parr.h"
#include "types/rs0atype.h"
#include "types/rs0aval.h"
#include "types/uti0vad.h"

struct rs_sysi_t;

// Flag bits of rs_key_t::k_flags.
enum : ss_uint4_t {
    RS_KEY_CLUSTERING = 0x01,
    RS_KEY_UNIQUE = 0x02,
    RS_KEY_PRIMARY = 0x04,
    RS_KEY_PREJOINED = 0x08,
    RS_KEY_DROPPED = 0x10,
};

// One key part.
struct rs_keypart_t {
    ss_int4_t kp_type;          // attribute kind (rs_attrtype_t)
    ss_int4_t kp_ascending;     // 1 ascending, 0 descending
    ss_int4_t kp_ano;           // physical attribute index, -1 for a constant
    rs_atype_t* kp_constatype;  // type of the constant, valid while kp_constaval is set
    rs_aval_t* kp_constaval;    // the constant, NULL when the part has none
    ss_int4_t kp_index;         // position of the part in the key
};

struct rs_key_t {
    ss_uint4_t k_nlink;         // reference count
    char* k_name;               // owned; "$..." names are made by the system
    ss_int4_t k_id;             // index or foreign-key id
    ss_uint4_t k_flags;         // RS_KEY_*
    ss_int4_t k_nrefparts;      // leading parts forming the reference prefix
    ss_int4_t k_reftype;        // foreign-key reference type
    ss_int4_t k_nparts;         // parts in k_parts
    ss_int4_t k_maxparts;       // room in k_parts
    rs_keypart_t* k_parts;      // owned array
    su_pa_t* k_partmap;         // attribute number -> part index + 1 (as an integer)
};

// ---- lifecycle ------------------------------------------------------------

// A new key with one reference and no parts; the name is copied.  Primary
// implies unique.
rs_key_t* rs_key_init(rs_sysi_t* cd, const char* name, long keyid, bool unique, bool clustering,
                      bool primary, bool prejoined, int nrefparts);
// Drops one reference; the last frees every part's constant, the parts, the
// part map and the name.
void rs_key_done(rs_sysi_t* cd, rs_key_t* key);
void rs_key_link(rs_sysi_t* cd, rs_key_t* key);

// ---- parts ------------------------------------------------------------------

// Appends a part.  kpindex must equal the current part count (anything else
// is an internal error).  A constant va (kinds 4 to 7 only) is set with
// rs_key_setpartconst; a part with an attribute number other than -1 enters
// the part map.
void rs_key_addpart(rs_sysi_t* cd, rs_key_t* key, int kpindex, int kind, bool ascending, int ano,
                    const va_t* constva);
// Replaces the constant of a part.  With a va: kinds 4 and 5 get a VARCHAR
// type of length 0, kinds 6 and 7 an INTEGER(10) type, both carrying the
// part's kind and NULL allowed, and a value holding a copy of the va; any
// other kind is an internal error.  NULL only frees the old constant.
void rs_key_setpartconst(rs_sysi_t* cd, rs_key_t* key, int kpindex, const va_t* constva);
// Frees a part's constant type and value.
void rs_key_partfree(rs_sysi_t* cd, rs_keypart_t* part);

// Part index of an attribute, -1 when the attribute is not a part.
int rs_key_searchkpno(rs_sysi_t* cd, rs_key_t* key, int ano);

// Part fields (kpindex below the part count).
int rs_key_partkind(rs_sysi_t* cd, rs_key_t* key, int kpindex);
// The getters the row operations call for every part of every row are
// inline.
inline int rs_key_partano(rs_sysi_t*, rs_key_t* key, int kpindex) { return key->k_parts[kpindex].kp_ano; }
inline bool rs_key_partasc(rs_sysi_t*, rs_key_t* key, int kpindex) {
    return key->k_parts[kpindex].kp_ascending != 0;
}
inline bool rs_key_partisconst(rs_sysi_t*, rs_key_t* key, int kpindex) {
    return key->k_parts[kpindex].kp_constaval != nullptr;
}
rs_atype_t* rs_key_partconsttype(rs_sysi_t* cd, rs_key_t* key, int kpindex);
rs_aval_t* rs_key_partconstval(rs_sysi_t* cd, rs_key_t* key, int kpindex);
// The constant's va, NULL when the part has no constant.
inline va_t* rs_key_partconstva(rs_sysi_t* cd, rs_key_t* key, int kpindex) {
    const rs_keypart_t* part = &key->k_parts[kpindex];
    return part->kp_constaval == nullptr ? nullptr : rs_aval_va(cd, part->kp_constatype, part->kp_constaval);
}

// ---- fields ---------------------------------------------------------------

inline int rs_key_nparts(rs_sysi_t*, rs_key_t* key) { return key->k_nparts; }
inline long rs_key_id(rs_sysi_t*, rs_key_t* key) { return key->k_id; }
void rs_key_setid(rs_sysi_t* cd, rs_key_t* key, long keyid);
const char* rs_key_name(rs_sysi_t* cd, rs_key_t* key);
inline int rs_key_nref(rs_sysi_t*, rs_key_t* key) { return key->k_nrefparts; }
// Reference part count - 1.
inline int rs_key_lastrefpart(rs_sysi_t*, rs_key_t* key) { return key->k_nrefparts - 1; }
int rs_key_reftype(rs_sysi_t* cd, rs_key_t* key);
void rs_key_setreftype(rs_sysi_t* cd, rs_key_t* key, int reftype);
// 1 when the name begins with "$".
bool rs_key_isgenname(rs_sysi_t* cd, rs_key_t* key);
inline bool rs_key_isclustering(rs_sysi_t*, rs_key_t* key) { return (key->k_flags & RS_KEY_CLUSTERING) != 0; }
inline bool rs_key_isunique(rs_sysi_t*, rs_key_t* key) { return (key->k_flags & RS_KEY_UNIQUE) != 0; }
bool rs_key_isprimary(rs_sysi_t* cd, rs_key_t* key);
bool rs_key_isprejoined(rs_sysi_t* cd, rs_key_t* key);
bool rs_key_isdropped(rs_sysi_t* cd, rs_key_t* key);
void rs_key_setdropped(rs_sysi_t* cd, rs_key_t* key);
