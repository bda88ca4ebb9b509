// rs0relh: entity names, cardinalities, relation handles, view handles and
// the reserved column names (see types/rs0relh.h).
#include "types/rs0relh.h"

#include <cstdint>
#include <cstring>

#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "types/rs0sysi.h"

// ---- entity names ---------------------------------------------------------

void rs_entname_initbuf(rs_entname_t* en, const char* schema, const char* name) {
    // An empty schema is stored as NULL so that rs_entname_cmp sees one form of "no schema"; a
    // stored "" would compare as different from NULL. The casts only fit the field type: the
    // record borrows both strings, so they must outlive it.
    en->en_schema = (schema != nullptr && schema[0] != '\0') ? const_cast<char*>(schema) : nullptr;
    en->en_name = const_cast<char*>(name);
}

// The caller owns the record and gives it back with rs_entname_free. A NULL name stops at the
// assertion, while a NULL schema is a normal case.
rs_entname_t* rs_entname_create(const char* schema, const char* name) {
    ss_assert(name != nullptr);
    rs_entname_t* en = static_cast<rs_entname_t*>(SsMemAlloc(sizeof(rs_entname_t)));
    en->en_schema = (schema != nullptr && schema[0] != '\0') ? SsMemStrdup(schema) : nullptr;
    en->en_name = SsMemStrdup(name);
    return en;
}

void rs_entname_free(rs_entname_t* en) {
    if (en == nullptr) {
        return;
    }
    // The schema is NULL for an unqualified name, so this call and the ones like it on optional
    // strings rely on SsMemFree accepting NULL.
    SsMemFree(en->en_schema);
    SsMemFree(en->en_name);
    SsMemFree(en);
}

// Going through rs_entname_create gives the copy its own strings, so a record filled by
// rs_entname_initbuf can be copied and the copy kept after the borrowed strings are gone.
rs_entname_t* rs_entname_copy(const rs_entname_t* en) {
    return rs_entname_create(en->en_schema, en->en_name);
}

const char* rs_entname_schema(const rs_entname_t* en) { return en->en_schema; }
const char* rs_entname_name(const rs_entname_t* en) { return en->en_name; }

// Comparing the name before the schema keeps equal names next to each other in a sorted container,
// the schema-less one first: T, then A.T, then B.T, then U. A search by name alone can therefore
// start at the schema-less position and walk forward. The compare is case-sensitive, and changing
// it changes the order of every tree built on it.
int rs_entname_cmp(const rs_entname_t* a, const rs_entname_t* b) {
    int c = std::strcmp(a->en_name, b->en_name);
    if (c != 0) {
        return c;
    }
    if (a->en_schema == nullptr) {
        return b->en_schema == nullptr ? 0 : -1;
    }
    if (b->en_schema == nullptr) {
        return 1;
    }
    return std::strcmp(a->en_schema, b->en_schema);
}

// Gives 0 for A.T and B.T, which rs_entname_cmp tells apart. It is a coarser form of the same
// order, so names it finds equal are neighbours there.
int rs_entname_namecmp(const rs_entname_t* a, const rs_entname_t* b) {
    return std::strcmp(a->en_name, b->en_name);
}

// ---- cardinalities ----------------------------------------------------------

// Counts live in 0..2147483647: a big load saturates instead of wrapping.
static ss_int4_t card_clamp(long long v) {
    if (v < 0) return 0;
    if (v > INT32_MAX) return INT32_MAX;
    return static_cast<ss_int4_t>(v);
}

// A delta beyond the range of the counts has the same effect as the range's
// width, and so the sum below cannot overflow.
static long long card_clampdelta(long v) {
    // The lower limit is enough to empty any count: 2147483647 plus -2147483647 is 0. The upper
    // one is enough to fill it: 10 plus 2147483647 is 2147483657, which card_clamp brings back to
    // 2147483647.
    if (v < -static_cast<long>(INT32_MAX)) return -static_cast<long long>(INT32_MAX);
    if (v > INT32_MAX) return INT32_MAX;
    return v;
}

rs_card_t* rs_card_init(rs_sysi_t*) {
    rs_card_t* card = static_cast<rs_card_t*>(SsMemAlloc(sizeof(rs_card_t)));
    card->cr_nlink = 1;
    card->cr_changed = 0;
    card->cr_ntuples = 0;
    card->cr_nbytes = 0;
    return card;
}

// Drops one reference. The remaining count is read inside the mutex and tested outside it, so
// exactly one caller sees 0 and frees the record. Reading cr_nlink again after the mutex is left
// could touch a record another holder has already freed.
void rs_card_done(rs_sysi_t* cd, rs_card_t* card) {
    ss_assert(card != nullptr && card->cr_nlink > 0);
    rs_sysi_mutexenter(cd);
    ss_uint4_t left = --card->cr_nlink;
    rs_sysi_mutexexit(cd);
    if (left == 0) {
        SsMemFree(card);
    }
}

// The caller must already hold a reference or otherwise keep the record alive; a count of 0 cannot
// be raised again and fails the assertion.
void rs_card_link(rs_sysi_t* cd, rs_card_t* card) {
    ss_assert(card != nullptr && card->cr_nlink > 0);
    rs_sysi_mutexenter(cd);
    card->cr_nlink++;
    rs_sysi_mutexexit(cd);
}

bool rs_card_ischanged(rs_sysi_t*, rs_card_t* card) { return card->cr_changed != 0; }
void rs_card_clearchanged(rs_sysi_t*, rs_card_t* card) { card->cr_changed = 0; }

void rs_card_setdata(rs_sysi_t* cd, rs_card_t* card, long ntuples, long nbytes) {
    rs_sysi_mutexenter(cd);
    card->cr_ntuples = card_clamp(ntuples);
    card->cr_nbytes = card_clamp(nbytes);
    rs_sysi_mutexexit(cd);
}

// The flag travels with the counts, so a change not yet written back stays marked on the target.
// The reference counts are not touched.
void rs_card_copydata(rs_sysi_t* cd, rs_card_t* target, rs_card_t* source) {
    rs_sysi_mutexenter(cd);
    target->cr_ntuples = source->cr_ntuples;
    target->cr_nbytes = source->cr_nbytes;
    target->cr_changed = source->cr_changed;
    rs_sysi_mutexexit(cd);
}

void rs_card_update(rs_sysi_t* cd, rs_card_t* card, long ntuples, long nbytes) {
    rs_sysi_mutexenter(cd);
    // Each sum is formed in 64 bits and then clamped, and the two counts are clamped
    // independently. With 5 rows, a delta of -8 gives -3 and is stored as 0, so a later +8 leads
    // to 8 and not back to 5.
    card->cr_ntuples = card_clamp(static_cast<long long>(card->cr_ntuples) + card_clampdelta(ntuples));
    card->cr_nbytes = card_clamp(static_cast<long long>(card->cr_nbytes) + card_clampdelta(nbytes));
    card->cr_changed = 1;
    rs_sysi_mutexexit(cd);
}

// Reads both counts in one mutex section, so the pair belongs to the same update. Either pointer
// may be NULL when that count is not wanted.
void rs_card_getdata(rs_sysi_t* cd, rs_card_t* card, long* p_ntuples, long* p_nbytes) {
    rs_sysi_mutexenter(cd);
    if (p_ntuples != nullptr) *p_ntuples = card->cr_ntuples;
    if (p_nbytes != nullptr) *p_nbytes = card->cr_nbytes;
    rs_sysi_mutexexit(cd);
}

long rs_card_ntuples(rs_sysi_t*, rs_card_t* card) { return card->cr_ntuples; }
long rs_card_nbytes(rs_sysi_t*, rs_card_t* card) { return card->cr_nbytes; }

// A row's length is itself clamped first, so that no delta can overflow.
void rs_card_insrow(rs_sysi_t* cd, rs_card_t* card, long nbytes) {
    rs_card_update(cd, card, 1, card_clamp(nbytes));
}

// The length is clamped before it is negated, so a negative length counts as 0 and a delete cannot
// raise the byte count. A length of 100 becomes a delta of -100.
void rs_card_delrow(rs_sysi_t* cd, rs_card_t* card, long nbytes) {
    rs_card_update(cd, card, -1, -static_cast<long>(card_clamp(nbytes)));
}

// ---- relation handles -----------------------------------------------------

static inline void relh_check(const rs_relh_t* relh) {
    ss_assert(relh != nullptr && relh->rh_check == RS_RELH_CHK);
}

// The id is compared unsigned, so 0 to 9999 are system ids while -1 becomes 4294967295 and is not.
// A higher id still counts as a system object when its schema matches exactly, including case.
static bool is_sysobject(ss_int4_t id, const char* schema) {
    if (static_cast<ss_uint4_t>(id) <= RS_RELH_MAXSYSID) {
        return true;
    }
    return schema != nullptr && std::strcmp(schema, RS_RELH_SYSSCHEMA) == 0;
}

rs_relh_t* rs_relh_init(rs_sysi_t* cd, const rs_entname_t* name, long relid, rs_ttype_t* ttype) {
    ss_assert(name != nullptr && ttype != nullptr);
    // Zeroed memory supplies the starting state of the fields not set below: no defaults, no check
    // text, not dropped, no pending operations, and all counters 0.
    rs_relh_t* relh = static_cast<rs_relh_t*>(SsMemCalloc(1, sizeof(rs_relh_t)));
    relh->rh_check = RS_RELH_CHK;
    relh->rh_nlink = 1;
    relh->rh_name = rs_entname_copy(name);
    relh->rh_relid = static_cast<ss_int4_t>(relid);
    relh->rh_ttype = rs_ttype_copy(cd, ttype);
    relh->rh_keys = su_pa_init();
    relh->rh_refkeys = su_pa_init();
    relh->rh_mode = RS_RELMODE_OPTIMISTIC;
    relh->rh_samples = su_pa_init();
    relh->rh_mutexword = 0xf000f000u;
    relh->rh_card = rs_card_init(cd);
    return relh;
}

// The row is freed by means of rh_ttype, so this must run while the handle still holds its tuple
// type. The fields are reset so that the handle is left in the "no defaults" state.
static void relh_freedefaults(rs_sysi_t* cd, rs_relh_t* relh) {
    if (relh->rh_defrow != nullptr) {
        rs_tval_free(cd, relh->rh_ttype, relh->rh_defrow);
        relh->rh_defrow = nullptr;
    }
    SsMemFree(relh->rh_defflags);
    relh->rh_defflags = nullptr;
    relh->rh_ndefflags = 0;
}

// Gives back the reference the array holds on each key, then frees the array. Keys that are also
// referenced elsewhere live on.
static void relh_freekeys(rs_sysi_t* cd, su_pa_t* keys) {
    rs_key_t* key;
    su_pa_do_get(keys, i, key) {
        rs_key_done(cd, key);
    }
    su_pa_done(keys);
}

void rs_relh_done(rs_sysi_t* cd, rs_relh_t* relh) {
    relh_check(relh);
    rs_sysi_mutexenter(cd);
    ss_assert(relh->rh_nlink > 0);
    ss_uint4_t left = --relh->rh_nlink;
    // The mutex is left before the teardown, since rs_card_done enters it itself. With no
    // references left, nobody else should be using the handle.
    rs_sysi_mutexexit(cd);
    if (left > 0) {
        return;
    }
    rs_card_done(cd, relh->rh_card);
    // The samples go before their array, because su_pa_done is given only the array and knows
    // nothing of the values each entry owns.
    rs_relh_dropsamples(cd, relh);
    su_pa_done(relh->rh_samples);
    rs_entname_free(relh->rh_name);
    relh_freedefaults(cd, relh);
    SsMemFree(relh->rh_checkstring);
    relh_freekeys(cd, relh->rh_keys);
    relh_freekeys(cd, relh->rh_refkeys);
    // The tuple type goes after relh_freedefaults, which needs it to free the default row.
    rs_ttype_free(cd, relh->rh_ttype);
    relh->rh_check = -1;
    SsMemFree(relh);
}

void rs_relh_link(rs_sysi_t* cd, rs_relh_t* relh) {
    relh_check(relh);
    rs_sysi_mutexenter(cd);
    relh->rh_nlink++;
    rs_sysi_mutexexit(cd);
}

rs_entname_t* rs_relh_entname(rs_sysi_t*, rs_relh_t* relh) { return relh->rh_name; }
const char* rs_relh_name(rs_sysi_t*, rs_relh_t* relh) { return relh->rh_name->en_name; }
const char* rs_relh_schema(rs_sysi_t*, rs_relh_t* relh) { return relh->rh_name->en_schema; }
void rs_relh_setrelid(rs_sysi_t*, rs_relh_t* relh, long relid) {
    relh->rh_relid = static_cast<ss_int4_t>(relid);
}
int rs_relh_nattrs(rs_sysi_t* cd, rs_relh_t* relh) { return rs_ttype_nattrs(cd, relh->rh_ttype); }

// The answer follows the current id and schema, so rs_relh_setrelid can change it for an existing
// handle.
bool rs_relh_issysrel(rs_sysi_t*, rs_relh_t* relh) {
    relh_check(relh);
    return is_sysobject(relh->rh_relid, relh->rh_name->en_schema);
}


// Returns the first key in array order that has any of the given flag bits, or NULL. The result is
// borrowed from the handle; a caller that keeps it longer needs its own reference.
static rs_key_t* relh_keybyflag(rs_relh_t* relh, ss_uint4_t flag) {
    rs_key_t* key;
    su_pa_do_get(relh->rh_keys, i, key) {
        if ((key->k_flags & flag) != 0) {
            return key;
        }
    }
    return nullptr;
}

rs_key_t* rs_relh_clusterkey(rs_sysi_t*, rs_relh_t* relh) {
    return relh_keybyflag(relh, RS_KEY_CLUSTERING);
}
rs_key_t* rs_relh_primkey(rs_sysi_t*, rs_relh_t* relh) { return relh_keybyflag(relh, RS_KEY_PRIMARY); }

rs_key_t* rs_relh_keybyname(rs_sysi_t*, rs_relh_t* relh, const rs_entname_t* name) {
    rs_key_t* key;
    su_pa_do_get(relh->rh_keys, i, key) {
        if (std::strcmp(key->k_name, name->en_name) == 0) {
            return key;
        }
    }
    return nullptr;
}

rs_key_t* rs_relh_keybyid(rs_sysi_t*, rs_relh_t* relh, long keyid) {
    rs_key_t* key;
    su_pa_do_get(relh->rh_keys, i, key) {
        // The wanted id is narrowed to 32 bits, the width in which k_id is compared.
        if (key->k_id == static_cast<ss_int4_t>(keyid)) {
            return key;
        }
    }
    return nullptr;
}

// The reference now belongs to the handle and is released by relh_freekeys, so the caller must not
// release it as well. Duplicate names or ids are not checked; the lookups return whichever comes
// first in the array.
int rs_relh_addkey(rs_sysi_t*, rs_relh_t* relh, rs_key_t* key) {
    ss_assert(key != nullptr);
    su_pa_insert(relh->rh_keys, key);
    return 1;
}

int rs_relh_addrefkey(rs_sysi_t*, rs_relh_t* relh, rs_key_t* key) {
    ss_assert(key != nullptr);
    su_pa_insert(relh->rh_refkeys, key);
    return 1;
}

void rs_relh_setcheckstring(rs_sysi_t*, rs_relh_t* relh, const char* checkstring) {
    // Copying before freeing allows the handle's own current text to be passed in.
    char* copy = checkstring != nullptr ? SsMemStrdup(checkstring) : nullptr;
    SsMemFree(relh->rh_checkstring);
    relh->rh_checkstring = copy;
}

const char* rs_relh_checkstring(rs_sysi_t*, rs_relh_t* relh) { return relh->rh_checkstring; }

void rs_relh_setdefaults(rs_sysi_t* cd, rs_relh_t* relh, const ss_int4_t* defflags, rs_tval_t* defrow) {
    // Copy first: the new defaults may come from this very handle.
    ss_int4_t* flags = nullptr;
    rs_tval_t* row = nullptr;
    ss_uint4_t n = 0;
    // Without a flag array the row is ignored too, so a default row is never stored without its
    // flags.
    if (defflags != nullptr) {
        n = static_cast<ss_uint4_t>(rs_ttype_nattrs(cd, relh->rh_ttype));
        // At least one word is allocated, so rh_defflags is non-NULL whenever defaults are set,
        // even with no attributes.
        flags = static_cast<ss_int4_t*>(SsMemAlloc((n > 0 ? n : 1) * sizeof(ss_int4_t)));
        if (n > 0) {
            std::memcpy(flags, defflags, n * sizeof(ss_int4_t));
        }
        if (defrow != nullptr) {
            row = rs_tval_copy(cd, relh->rh_ttype, defrow);
        }
    }
    relh_freedefaults(cd, relh);
    relh->rh_defflags = flags;
    relh->rh_ndefflags = n;
    relh->rh_defrow = row;
}

// Hands out the handle's own array and row, not copies. They stay valid until the defaults are
// next set or the handle is freed.
int rs_relh_defaults(rs_sysi_t*, rs_relh_t* relh, ss_int4_t** p_defflags, rs_tval_t** p_defrow) {
    if (p_defflags != nullptr) *p_defflags = relh->rh_defflags;
    if (p_defrow != nullptr) *p_defrow = relh->rh_defrow;
    return 1;
}

// The pending operation added here keeps rs_relh_isddop true until a matching rs_relh_ddopend. The
// dropped flag itself is not cleared by that call.
void rs_relh_setdropped(rs_sysi_t* cd, rs_relh_t* relh) {
    relh->rh_isdropped = 1;
    rs_relh_ddopbegin(cd, relh);
}
bool rs_relh_isdropped(rs_sysi_t*, rs_relh_t* relh) { return relh->rh_isdropped != 0; }

void rs_relh_ddopbegin(rs_sysi_t* cd, rs_relh_t* relh) {
    rs_sysi_mutexenter(cd);
    relh->rh_nddop++;
    rs_sysi_mutexexit(cd);
}

// Each call must pair with an earlier rs_relh_ddopbegin or rs_relh_setdropped; an extra one fails
// the assertion.
void rs_relh_ddopend(rs_sysi_t* cd, rs_relh_t* relh) {
    rs_sysi_mutexenter(cd);
    ss_assert(relh->rh_nddop > 0);
    relh->rh_nddop--;
    rs_sysi_mutexexit(cd);
}

bool rs_relh_isddop(rs_sysi_t*, rs_relh_t* relh) { return relh->rh_nddop > 0; }

void rs_relh_setmode(rs_sysi_t*, rs_relh_t* relh, int mode) { relh->rh_mode = mode; }
void rs_relh_setnocheck(rs_sysi_t*, rs_relh_t* relh) { relh->rh_nocheck = 1; }
void rs_relh_clearnocheck(rs_sysi_t*, rs_relh_t* relh) { relh->rh_nocheck = 0; }

void rs_relh_changebegin(rs_sysi_t* cd, rs_relh_t* relh) {
    rs_sysi_mutexenter(cd);
    // The counter wraps in unsigned arithmetic and restarts at 0 instead of
    // going negative.
    ss_uint4_t next = static_cast<ss_uint4_t>(relh->rh_changecount) + 1u;
    // At 2147483647 the next value is 2147483648, which is above the limit, so 0 is stored.
    // Compare counter values for equality, not for order, because of this restart.
    relh->rh_changecount = next > static_cast<ss_uint4_t>(INT32_MAX) ? 0 : static_cast<ss_int4_t>(next);
    rs_sysi_mutexexit(cd);
}

long rs_relh_changecount(rs_sysi_t*, rs_relh_t* relh) { return relh->rh_changecount; }

rs_card_t* rs_relh_card(rs_sysi_t*, rs_relh_t* relh) { return relh->rh_card; }

rs_card_t* rs_relh_takecard(rs_sysi_t* cd, rs_relh_t* relh, rs_card_t* card) {
    if (card != nullptr && card != relh->rh_card) {
        // Only the values are copied, so pointers already handed out by rs_relh_card stay valid.
        // The caller keeps its reference on the other cardinality.
        rs_card_copydata(cd, relh->rh_card, card);
    }
    return relh->rh_card;
}

bool rs_relh_cardchanged(rs_sysi_t* cd, rs_relh_t* relh) { return rs_card_ischanged(cd, relh->rh_card); }
void rs_relh_clearcardchanged(rs_sysi_t* cd, rs_relh_t* relh) { rs_card_clearchanged(cd, relh->rh_card); }
void rs_relh_setcarddata(rs_sysi_t* cd, rs_relh_t* relh, long ntuples, long nbytes) {
    rs_card_setdata(cd, relh->rh_card, ntuples, nbytes);
}
void rs_relh_updatecard(rs_sysi_t* cd, rs_relh_t* relh, long ntuples, long nbytes) {
    rs_card_update(cd, relh->rh_card, ntuples, nbytes);
}
void rs_relh_carddata(rs_sysi_t* cd, rs_relh_t* relh, long* p_ntuples, long* p_nbytes) {
    rs_card_getdata(cd, relh->rh_card, p_ntuples, p_nbytes);
}
long rs_relh_ntuples(rs_sysi_t* cd, rs_relh_t* relh) { return rs_card_ntuples(cd, relh->rh_card); }
long rs_relh_nbytes(rs_sysi_t* cd, rs_relh_t* relh) { return rs_card_nbytes(cd, relh->rh_card); }

// Inserts and deletes both count as changes for the samples. Inserting a row and deleting it again
// restores the row count but adds 2 to rh_nchanges.
void rs_relh_insrow(rs_sysi_t* cd, rs_relh_t* relh, long nbytes) {
    rs_card_insrow(cd, relh->rh_card, nbytes);
    rs_relh_notechange(cd, relh);
}

void rs_relh_delrow(rs_sysi_t* cd, rs_relh_t* relh, long nbytes) {
    rs_card_delrow(cd, relh->rh_card, nbytes);
    rs_relh_notechange(cd, relh);
}

// ---- sample bookkeeping -----------------------------------------------------

void rs_relh_notechange(rs_sysi_t* cd, rs_relh_t* relh) {
    // The counter stops at its maximum, since wrapping to 0 would make heavily changed samples
    // look fresh.
    if (relh->rh_nchanges < UINT32_MAX) {
        relh->rh_nchanges++;
    }
    // The test on rh_sampledrows also guards the division. The percentage is truncated and must
    // exceed 20: with 10000 sampled rows, 2099 changes give 20 and keep the samples, while 2100
    // give 21 and drop them. For small tables the 2000-change minimum decides.
    if (relh->rh_nchanges >= 2000 && relh->rh_sampledrows > 0 &&
        static_cast<long long>(relh->rh_nchanges) * 100 / relh->rh_sampledrows > 20) {
        rs_relh_dropsamples(cd, relh);
    }
}

void rs_relh_dropsamples(rs_sysi_t*, rs_relh_t* relh) {
    rs_relh_samples_t* s;
    su_pa_do_get(relh->rh_samples, i, s) {
        for (ss_uint4_t j = 0; j < s->sa_count; j++) {
            SsMemFree(s->sa_vas[j]);
        }
        SsMemFree(s->sa_vas);
        SsMemFree(s);
    }
    su_pa_removeall(relh->rh_samples);
    // Clearing these with the samples turns off the staleness test in rs_relh_notechange until a
    // new row count is recorded, and makes rs_relh_issampled false again.
    relh->rh_nchanges = 0;
    relh->rh_sampledrows = 0;
    relh->rh_sampled = 0;
}

bool rs_relh_hassamples(rs_sysi_t*, rs_relh_t* relh, int ano) {
    // Must come before the cast below, which would turn -1 into index 4294967295.
    if (ano < 0) {
        return false;
    }
    rs_relh_samples_t* s =
        static_cast<rs_relh_samples_t*>(su_pa_getdata(relh->rh_samples, static_cast<unsigned int>(ano)));
    return s != nullptr && s->sa_count > 0;
}

bool rs_relh_issampled(rs_sysi_t*, rs_relh_t* relh) { return relh->rh_sampled != 0; }
void rs_relh_setsampled(rs_sysi_t*, rs_relh_t* relh) { relh->rh_sampled = 1; }

// ---- view handles ---------------------------------------------------------

static inline void viewh_check(const rs_viewh_t* viewh) {
    ss_assert(viewh != nullptr && viewh->vh_check == RS_VIEWH_CHK);
}

rs_viewh_t* rs_viewh_init(rs_sysi_t* cd, const rs_entname_t* name, long viewid, rs_ttype_t* ttype) {
    ss_assert(name != nullptr);
    // This memory is not zeroed, unlike that of rs_relh_init, so every field has to be set here,
    // including any added later.
    rs_viewh_t* viewh = static_cast<rs_viewh_t*>(SsMemAlloc(sizeof(rs_viewh_t)));
    viewh->vh_check = RS_VIEWH_CHK;
    viewh->vh_nlink = 1;
    viewh->vh_name = rs_entname_copy(name);
    // A view may have no tuple type; rs_viewh_done and users of rs_viewh_ttype have to allow for
    // NULL.
    viewh->vh_ttype = ttype != nullptr ? rs_ttype_copy(cd, ttype) : nullptr;
    viewh->vh_viewid = static_cast<ss_int4_t>(viewid);
    viewh->vh_deftext = nullptr;
    return viewh;
}

// Works like rs_relh_done: the count drops inside the mutex, and only the caller that brings it to
// 0 goes on to free the parts.
void rs_viewh_done(rs_sysi_t* cd, rs_viewh_t* viewh) {
    viewh_check(viewh);
    rs_sysi_mutexenter(cd);
    ss_assert(viewh->vh_nlink > 0);
    ss_uint4_t left = --viewh->vh_nlink;
    rs_sysi_mutexexit(cd);
    if (left > 0) {
        return;
    }
    rs_entname_free(viewh->vh_name);
    if (viewh->vh_ttype != nullptr) {
        rs_ttype_free(cd, viewh->vh_ttype);
    }
    SsMemFree(viewh->vh_deftext);
    viewh->vh_check = -1;
    SsMemFree(viewh);
}

void rs_viewh_link(rs_sysi_t* cd, rs_viewh_t* viewh) {
    viewh_check(viewh);
    rs_sysi_mutexenter(cd);
    viewh->vh_nlink++;
    rs_sysi_mutexexit(cd);
}

void rs_viewh_setdeftext(rs_sysi_t*, rs_viewh_t* viewh, const char* deftext) {
    // The copy is made first, so the text returned by rs_viewh_deftext can be passed back in.
    // Pointers obtained from that getter earlier are invalid afterwards.
    char* copy = deftext != nullptr ? SsMemStrdup(deftext) : nullptr;
    SsMemFree(viewh->vh_deftext);
    viewh->vh_deftext = copy;
}

const char* rs_viewh_deftext(rs_sysi_t*, rs_viewh_t* viewh) { return viewh->vh_deftext; }
void rs_viewh_setviewid(rs_sysi_t*, rs_viewh_t* viewh, long viewid) {
    viewh->vh_viewid = static_cast<ss_int4_t>(viewid);
}
long rs_viewh_viewid(rs_sysi_t*, rs_viewh_t* viewh) { return viewh->vh_viewid; }
rs_ttype_t* rs_viewh_ttype(rs_sysi_t*, rs_viewh_t* viewh) { return viewh->vh_ttype; }
const char* rs_viewh_name(rs_sysi_t*, rs_viewh_t* viewh) { return viewh->vh_name->en_name; }
rs_entname_t* rs_viewh_entname(rs_sysi_t*, rs_viewh_t* viewh) { return viewh->vh_name; }
const char* rs_viewh_schema(rs_sysi_t*, rs_viewh_t* viewh) { return viewh->vh_name->en_schema; }

bool rs_viewh_issysview(rs_sysi_t*, rs_viewh_t* viewh) {
    viewh_check(viewh);
    return is_sysobject(viewh->vh_viewid, viewh->vh_name->en_schema);
}

// ---- reserved column names --------------------------------------------------

bool rs_aname_isreserved(const char* name) {
    // The match is case-sensitive, so "ROWID" is reserved and "rowid" is not; a caller wanting to
    // ignore case must convert the name first. The name must not be NULL.
    static const char* const reserved[] = {RS_ANAME_TUPLE_ID, RS_ANAME_TUPLE_VERSION, "ROWID", "ROWVER"};
    for (const char* r : reserved) {
        if (std::strcmp(name, r) == 0) {
            return true;
        }
    }
    return false;
}
