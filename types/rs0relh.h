// rs0relh: relation descriptions in memory.  This module owns
//   - rs_entname_t, a schema-qualified entity name and its order;
//   - rs_card_t, the shared row and byte counts of a relation (counts
//     saturate at 2147483647 and never go below 0);
//   - rs_relh_t, the relation handle: name, id, tuple type, keys and foreign
//     keys (types/rs0key.h), check text, defaults, table mode, NOCHECK,
//     pending data-dictionary operations, change counter, the column-sample
//     bookkeeping of the estimator and the cardinality;
//   - rs_viewh_t, the view handle;
//   - the reserved column names.
// Handles, cardinalities and keys are reference-counted; the relation
// buffer (types/rs0rbuf.h) caches the handles per database.  Relation and
// view ids up to 9999 (compared unsigned) and the schema "_SYSTEM" mark
// system objects.  Every operation except those of entity names takes the
// connection context first.
#pragma once

#include "services/ssc.h"
#include "services/su0parr.h"
#include "types/rs0key.h"
#include "types/rs0ttype.h"
#include "types/rs0tval.h"
#include "types/uti0vad.h"

struct rs_sysi_t;

// Largest id of a system relation or view.
constexpr ss_uint4_t RS_RELH_MAXSYSID = 9999;
// The schema of system objects.
#define RS_RELH_SYSSCHEMA "_SYSTEM"

// Table modes (SYS_TABLEMODES MODE).
enum {
    RS_RELMODE_OPTIMISTIC = 0,
    RS_RELMODE_PESSIMISTIC = 1,
    RS_RELMODE_MAINMEMORY = 2,
};

enum {
    RS_RELH_CHK = 105,
    RS_VIEWH_CHK = 110,
};

// ---- entity names ---------------------------------------------------------

struct rs_entname_t {
    char* en_schema;  // NULL when there is no schema
    char* en_name;
};

// Fills a caller's record with the given strings, not copied (never pass
// such a record to rs_entname_free).  An empty schema becomes NULL.
void rs_entname_initbuf(rs_entname_t* en, const char* schema, const char* name);
// A new record with copies; an empty or NULL schema becomes NULL.
rs_entname_t* rs_entname_create(const char* schema, const char* name);
void rs_entname_free(rs_entname_t* en);
rs_entname_t* rs_entname_copy(const rs_entname_t* en);
const char* rs_entname_schema(const rs_entname_t* en);
const char* rs_entname_name(const rs_entname_t* en);
// Names first (byte compare); with equal names a NULL schema sorts before
// any schema, two schemas compare by bytes, two NULL schemas are equal.
int rs_entname_cmp(const rs_entname_t* a, const rs_entname_t* b);
// Names only.
int rs_entname_namecmp(const rs_entname_t* a, const rs_entname_t* b);

// ---- cardinalities ----------------------------------------------------------

struct rs_card_t {
    ss_uint4_t cr_nlink;
    ss_int4_t cr_changed;  // counts changed since the last write-back
    ss_int4_t cr_ntuples;  // 0..2147483647
    ss_int4_t cr_nbytes;   // 0..2147483647
};

// A new cardinality with counts 0 and one reference.
rs_card_t* rs_card_init(rs_sysi_t* cd);
void rs_card_done(rs_sysi_t* cd, rs_card_t* card);
void rs_card_link(rs_sysi_t* cd, rs_card_t* card);
bool rs_card_ischanged(rs_sysi_t* cd, rs_card_t* card);
void rs_card_clearchanged(rs_sysi_t* cd, rs_card_t* card);
// Sets the counts (clamped into 0..2147483647); the changed flag is left.
void rs_card_setdata(rs_sysi_t* cd, rs_card_t* card, long ntuples, long nbytes);
// Counts and changed flag of source into target.
void rs_card_copydata(rs_sysi_t* cd, rs_card_t* target, rs_card_t* source);
// Adds the deltas (saturating) and sets the changed flag.
void rs_card_update(rs_sysi_t* cd, rs_card_t* card, long ntuples, long nbytes);
void rs_card_getdata(rs_sysi_t* cd, rs_card_t* card, long* p_ntuples, long* p_nbytes);
long rs_card_ntuples(rs_sysi_t* cd, rs_card_t* card);
long rs_card_nbytes(rs_sysi_t* cd, rs_card_t* card);
// One row of nbytes more / less (never below 0); sets the changed flag.
void rs_card_insrow(rs_sysi_t* cd, rs_card_t* card, long nbytes);
void rs_card_delrow(rs_sysi_t* cd, rs_card_t* card, long nbytes);

// ---- relation handles -----------------------------------------------------

// Samples of one attribute (estimator bookkeeping): sa_count owned sample
// vas sorted ascending, and the truncated percentage of distinct values.
struct rs_relh_samples_t {
    va_t** sa_vas;
    ss_uint4_t sa_count;
    ss_uint4_t sa_diffpct;
};

struct rs_relh_t {
    int rh_check;                 // RS_RELH_CHK
    ss_uint4_t rh_nlink;
    rs_entname_t* rh_name;        // owned
    ss_int4_t rh_relid;
    int rh_isdropped;
    int rh_nddop;                 // pending data-dictionary operations
    rs_ttype_t* rh_ttype;         // own handle on the shared tuple type
    su_pa_t* rh_keys;             // rs_key_t*, one reference each
    su_pa_t* rh_refkeys;          // foreign keys, one reference each
    char* rh_checkstring;         // owned or NULL
    ss_int4_t* rh_defflags;       // owned, one word per physical attribute, or NULL
    ss_uint4_t rh_ndefflags;
    rs_tval_t* rh_defrow;         // default values, present with rh_defflags
    int rh_mode;                  // RS_RELMODE_*
    ss_int4_t rh_changecount;     // pessimistic change counter
    int rh_nocheck;
    su_pa_t* rh_samples;          // rs_relh_samples_t* by physical attribute number
    int rh_sampled;               // a sampling attempt was made
    ss_uint4_t rh_nchanges;       // rows inserted and deleted since sampling
    long rh_sampledrows;          // row count at sampling, 0 without samples
    ss_uint4_t rh_mutexword;      // placeholder 0xf000f000
    rs_card_t* rh_card;           // own reference
};

// A new handle with one reference: the name copied, the tuple type shared,
// a new cardinality, no keys, no samples, mode optimistic.
rs_relh_t* rs_relh_init(rs_sysi_t* cd, const rs_entname_t* name, long relid, rs_ttype_t* ttype);
// Drops one reference; the last releases the cardinality, samples, name,
// defaults, check text, keys and tuple type and frees the handle.
void rs_relh_done(rs_sysi_t* cd, rs_relh_t* relh);
void rs_relh_link(rs_sysi_t* cd, rs_relh_t* relh);

// The getters every row operation calls are inline.
inline rs_ttype_t* rs_relh_ttype(rs_sysi_t*, rs_relh_t* relh) { return relh->rh_ttype; }
rs_entname_t* rs_relh_entname(rs_sysi_t* cd, rs_relh_t* relh);
const char* rs_relh_name(rs_sysi_t* cd, rs_relh_t* relh);
const char* rs_relh_schema(rs_sysi_t* cd, rs_relh_t* relh);  // NULL without schema
inline long rs_relh_relid(rs_sysi_t*, rs_relh_t* relh) { return relh->rh_relid; }
void rs_relh_setrelid(rs_sysi_t* cd, rs_relh_t* relh, long relid);
int rs_relh_nattrs(rs_sysi_t* cd, rs_relh_t* relh);
// 1 when the id is at most 9999 (unsigned) or the schema is exactly "_SYSTEM".
bool rs_relh_issysrel(rs_sysi_t* cd, rs_relh_t* relh);

// Keys.  The arrays may have empty slots.
inline su_pa_t* rs_relh_keys(rs_sysi_t*, rs_relh_t* relh) { return relh->rh_keys; }
inline su_pa_t* rs_relh_refkeys(rs_sysi_t*, rs_relh_t* relh) { return relh->rh_refkeys; }
rs_key_t* rs_relh_clusterkey(rs_sysi_t* cd, rs_relh_t* relh);
rs_key_t* rs_relh_primkey(rs_sysi_t* cd, rs_relh_t* relh);
// The key whose name equals the name part of the entity name, or NULL.
rs_key_t* rs_relh_keybyname(rs_sysi_t* cd, rs_relh_t* relh, const rs_entname_t* name);
rs_key_t* rs_relh_keybyid(rs_sysi_t* cd, rs_relh_t* relh, long keyid);
// The handle takes over the caller's reference; result 1.
int rs_relh_addkey(rs_sysi_t* cd, rs_relh_t* relh, rs_key_t* key);
int rs_relh_addrefkey(rs_sysi_t* cd, rs_relh_t* relh, rs_key_t* key);

// Check text (copied; NULL clears).
void rs_relh_setcheckstring(rs_sysi_t* cd, rs_relh_t* relh, const char* checkstring);
const char* rs_relh_checkstring(rs_sysi_t* cd, rs_relh_t* relh);

// Defaults: the flag array (one word per physical attribute) is copied and
// the row copied with rs_tval_copy; a NULL array clears both.
void rs_relh_setdefaults(rs_sysi_t* cd, rs_relh_t* relh, const ss_int4_t* defflags, rs_tval_t* defrow);
// The array and the row (each NULL when not set); result 1.
int rs_relh_defaults(rs_sysi_t* cd, rs_relh_t* relh, ss_int4_t** p_defflags, rs_tval_t** p_defrow);

// Drop state and pending data-dictionary operations.
void rs_relh_setdropped(rs_sysi_t* cd, rs_relh_t* relh);  // also one more pending operation
bool rs_relh_isdropped(rs_sysi_t* cd, rs_relh_t* relh);
void rs_relh_ddopbegin(rs_sysi_t* cd, rs_relh_t* relh);
void rs_relh_ddopend(rs_sysi_t* cd, rs_relh_t* relh);
bool rs_relh_isddop(rs_sysi_t* cd, rs_relh_t* relh);

void rs_relh_setmode(rs_sysi_t* cd, rs_relh_t* relh, int mode);
inline int rs_relh_mode(rs_sysi_t*, rs_relh_t* relh) { return relh->rh_mode; }
void rs_relh_setnocheck(rs_sysi_t* cd, rs_relh_t* relh);
void rs_relh_clearnocheck(rs_sysi_t* cd, rs_relh_t* relh);
inline bool rs_relh_isnocheck(rs_sysi_t*, rs_relh_t* relh) { return relh->rh_nocheck != 0; }

// Change counter: +1, restarting at 0 when it would become negative.
void rs_relh_changebegin(rs_sysi_t* cd, rs_relh_t* relh);
long rs_relh_changecount(rs_sysi_t* cd, rs_relh_t* relh);
// End bracket of a change or a search step: nothing to do.
inline void rs_relh_changeend(rs_sysi_t*, rs_relh_t*) {}
inline int rs_relh_accessmode(rs_sysi_t*, rs_relh_t*) { return 0; }

// Cardinality.
rs_card_t* rs_relh_card(rs_sysi_t* cd, rs_relh_t* relh);
// When card is another cardinality, its counts and changed flag are copied
// into the relation's own; returns the relation's own.
rs_card_t* rs_relh_takecard(rs_sysi_t* cd, rs_relh_t* relh, rs_card_t* card);
bool rs_relh_cardchanged(rs_sysi_t* cd, rs_relh_t* relh);
void rs_relh_clearcardchanged(rs_sysi_t* cd, rs_relh_t* relh);
void rs_relh_setcarddata(rs_sysi_t* cd, rs_relh_t* relh, long ntuples, long nbytes);
void rs_relh_updatecard(rs_sysi_t* cd, rs_relh_t* relh, long ntuples, long nbytes);
void rs_relh_carddata(rs_sysi_t* cd, rs_relh_t* relh, long* p_ntuples, long* p_nbytes);
long rs_relh_ntuples(rs_sysi_t* cd, rs_relh_t* relh);
long rs_relh_nbytes(rs_sysi_t* cd, rs_relh_t* relh);
// rs_card_insrow / rs_card_delrow, then rs_relh_notechange.
void rs_relh_insrow(rs_sysi_t* cd, rs_relh_t* relh, long nbytes);
void rs_relh_delrow(rs_sysi_t* cd, rs_relh_t* relh, long nbytes);

// Sample bookkeeping.  Counts one row change; after at least 2000 changes
// that exceed 20 % of the rows at sampling, all samples are dropped.
void rs_relh_notechange(rs_sysi_t* cd, rs_relh_t* relh);
// Frees all samples; changes, rows at sampling and the sampled flag become 0.
void rs_relh_dropsamples(rs_sysi_t* cd, rs_relh_t* relh);
// 1 when the attribute has samples.
bool rs_relh_hassamples(rs_sysi_t* cd, rs_relh_t* relh, int ano);
bool rs_relh_issampled(rs_sysi_t* cd, rs_relh_t* relh);
void rs_relh_setsampled(rs_sysi_t* cd, rs_relh_t* relh);

// ---- view handles ---------------------------------------------------------

struct rs_viewh_t {
    int vh_check;             // RS_VIEWH_CHK
    ss_uint4_t vh_nlink;
    rs_entname_t* vh_name;    // owned
    rs_ttype_t* vh_ttype;     // own handle on the shared tuple type, or NULL
    ss_int4_t vh_viewid;
    char* vh_deftext;         // owned, NULL until set
};

rs_viewh_t* rs_viewh_init(rs_sysi_t* cd, const rs_entname_t* name, long viewid, rs_ttype_t* ttype);
void rs_viewh_done(rs_sysi_t* cd, rs_viewh_t* viewh);
void rs_viewh_link(rs_sysi_t* cd, rs_viewh_t* viewh);
void rs_viewh_setdeftext(rs_sysi_t* cd, rs_viewh_t* viewh, const char* deftext);
const char* rs_viewh_deftext(rs_sysi_t* cd, rs_viewh_t* viewh);
void rs_viewh_setviewid(rs_sysi_t* cd, rs_viewh_t* viewh, long viewid);
long rs_viewh_viewid(rs_sysi_t* cd, rs_viewh_t* viewh);
rs_ttype_t* rs_viewh_ttype(rs_sysi_t* cd, rs_viewh_t* viewh);
const char* rs_viewh_name(rs_sysi_t* cd, rs_viewh_t* viewh);
rs_entname_t* rs_viewh_entname(rs_sysi_t* cd, rs_viewh_t* viewh);
const char* rs_viewh_schema(rs_sysi_t* cd, rs_viewh_t* viewh);
bool rs_viewh_issysview(rs_sysi_t* cd, rs_viewh_t* viewh);

// ---- reserved column names --------------------------------------------------

// 1 when the name is, byte for byte, "RS_ANAME_TUPLE_ID",
// "RS_ANAME_TUPLE_VERSION", "ROWID" or "ROWVER".
bool rs_aname_isreserved(const char* name);
