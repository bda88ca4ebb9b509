// rs0key: key definitions and their parts (see types/rs0key.h).
#include "types/rs0key.h"

#include <cstdint>
#include <cstring>

#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "types/rs0sysi.h"

// Builds, reads and frees reference-counted key definitions whose parts sit in one growing array.
// A key starts empty in rs_key_init, gets its parts in order through rs_key_addpart, and is then
// queried by part index or, through the part map, by attribute number. Constants pass through
// rs_key_setpartconst, which frees the old one with rs_key_partfree before building a type and
// value; rs_key_done uses the same helper for each part at the last release. Changes to the
// reference count run under the rs_sysi mutex, while the part functions take no lock.
static inline rs_keypart_t* key_part(rs_key_t* key, int kpindex) {
    ss_dassert(kpindex >= 0 && kpindex < key->k_nparts);
    return &key->k_parts[kpindex];
}

rs_key_t* rs_key_init(rs_sysi_t* cd, const char* name, long keyid, bool unique, bool clustering,
                      bool primary, bool prejoined, int nrefparts) {
    (void)cd;
    ss_assert(name != nullptr);
    rs_key_t* key = static_cast<rs_key_t*>(SsMemCalloc(1, sizeof(rs_key_t)));
    key->k_nlink = 1;
    key->k_name = SsMemStrdup(name);
    key->k_id = static_cast<ss_int4_t>(keyid);
    ss_uint4_t flags = 0;
    if (clustering) flags |= RS_KEY_CLUSTERING;
    // A primary key is always unique, whatever the caller says.
    if (unique || primary) flags |= RS_KEY_UNIQUE;
    if (primary) flags |= RS_KEY_PRIMARY;
    if (prejoined) flags |= RS_KEY_PREJOINED;
    key->k_flags = flags;
    key->k_nrefparts = nrefparts;
    key->k_reftype = 0;
    key->k_nparts = 0;
    key->k_maxparts = 0;
    key->k_parts = nullptr;
    key->k_partmap = su_pa_init();
    return key;
}

// The value goes before its type, because freeing the value needs the type. Both pointers are
// cleared, so a second call does nothing. The part itself is a slot in the key's array and is not
// freed here.
void rs_key_partfree(rs_sysi_t* cd, rs_keypart_t* part) {
    if (part->kp_constaval != nullptr) {
        rs_aval_free(cd, part->kp_constatype, part->kp_constaval);
        part->kp_constaval = nullptr;
    }
    if (part->kp_constatype != nullptr) {
        rs_atype_free(cd, part->kp_constatype);
        part->kp_constatype = nullptr;
    }
}

void rs_key_done(rs_sysi_t* cd, rs_key_t* key) {
    ss_assert(key != nullptr && key->k_nlink > 0);
    rs_sysi_mutexenter(cd);
    // The new count is read while the mutex is held, so two threads dropping a count of 2 see 1
    // and 0, and only the second goes on to free the key.
    ss_uint4_t left = --key->k_nlink;
    rs_sysi_mutexexit(cd);
    if (left > 0) {
        return;
    }
    for (int i = 0; i < key->k_nparts; i++) {
        rs_key_partfree(cd, &key->k_parts[i]);
    }
    SsMemFree(key->k_parts);
    su_pa_done(key->k_partmap);
    SsMemFree(key->k_name);
    SsMemFree(key);
}

// The caller must already hold a reference; a count of 0 fails the assertion.
void rs_key_link(rs_sysi_t* cd, rs_key_t* key) {
    ss_assert(key != nullptr && key->k_nlink > 0);
    rs_sysi_mutexenter(cd);
    key->k_nlink++;
    rs_sysi_mutexexit(cd);
}

void rs_key_addpart(rs_sysi_t* cd, rs_key_t* key, int kpindex, int kind, bool ascending, int ano,
                    const va_t* constva) {
    // Parts arrive in key order; a gap or a repeat is a caller's bug.
    ss_assert(kpindex == key->k_nparts);
    if (key->k_nparts == key->k_maxparts) {
        // Room grows 0, 4, 8, 16, so the fifth part triggers the step from 4 to 8.
        int newmax = key->k_maxparts == 0 ? 4 : key->k_maxparts * 2;
        // The array may move here, so a part pointer taken before an add must not be used after
        // it.
        key->k_parts = static_cast<rs_keypart_t*>(
            SsMemRealloc(key->k_parts, static_cast<std::size_t>(newmax) * sizeof(rs_keypart_t)));
        key->k_maxparts = newmax;
    }
    rs_keypart_t* part = &key->k_parts[kpindex];
    part->kp_type = kind;
    part->kp_ascending = ascending ? 1 : 0;
    part->kp_ano = ano;
    // The grown memory is not cleared, and rs_key_setpartconst frees whatever these pointers hold,
    // so they must be null first.
    part->kp_constatype = nullptr;
    part->kp_constaval = nullptr;
    part->kp_index = kpindex;
    // The count goes up before the constant is set, because key_part asserts that the index is
    // below it.
    key->k_nparts++;
    if (constva != nullptr) {
        rs_key_setpartconst(cd, key, kpindex, constva);
    }
    if (ano >= 0) {
        unsigned int slot = static_cast<unsigned int>(ano);
        // An attribute that appears twice maps to its first part.
        if (!su_pa_indexinuse(key->k_partmap, slot)) {
            // Stored as index + 1 so that part 0 differs from an empty slot: part 0 is kept as 1
            // and rs_key_searchkpno turns it back into 0.
            su_pa_insertat(key->k_partmap, slot,
                           reinterpret_cast<void*>(static_cast<std::intptr_t>(kpindex) + 1));
        }
    }
}

void rs_key_setpartconst(rs_sysi_t* cd, rs_key_t* key, int kpindex, const va_t* constva) {
    rs_keypart_t* part = key_part(key, kpindex);
    // The old constant is gone before the new va is read, so constva must not point into this
    // part's own constant.
    rs_key_partfree(cd, part);
    if (constva == nullptr) {
        return;
    }
    rs_atype_t* atype = nullptr;
    switch (part->kp_type) {
        case RS_ATTRKIND_KEYCONSTCHAR:
        case RS_ATTRKIND_KEYCONSTCHAR2:
            atype = rs_atype_new(cd, part->kp_type, RS_DT_CHAR, RSSQLDT_VARCHAR, 0, 0, true);
            break;
        case RS_ATTRKIND_KEYCONSTRELID:
        case RS_ATTRKIND_KEYID:
            atype = rs_atype_new(cd, part->kp_type, RS_DT_INTEGER, RSSQLDT_INTEGER, 10, 0, true);
            break;
        default:
            ss_rc_error(part->kp_type);
    }
    rs_aval_t* aval = rs_aval_create(cd, atype);
    rs_aval_setva(cd, atype, aval, constva);
    part->kp_constatype = atype;
    part->kp_constaval = aval;
}

int rs_key_searchkpno(rs_sysi_t*, rs_key_t* key, int ano) {
    // A negative number would turn into a huge slot index in the unsigned cast below.
    if (ano < 0) {
        return -1;
    }
    void* e = su_pa_getdata(key->k_partmap, static_cast<unsigned int>(ano));
    if (e == nullptr) {
        return -1;
    }
    return static_cast<int>(reinterpret_cast<std::intptr_t>(e) - 1);
}

int rs_key_partkind(rs_sysi_t*, rs_key_t* key, int kpindex) { return key_part(key, kpindex)->kp_type; }
rs_atype_t* rs_key_partconsttype(rs_sysi_t*, rs_key_t* key, int kpindex) {
    return key_part(key, kpindex)->kp_constatype;
}
rs_aval_t* rs_key_partconstval(rs_sysi_t*, rs_key_t* key, int kpindex) {
    return key_part(key, kpindex)->kp_constaval;
}

void rs_key_setid(rs_sysi_t*, rs_key_t* key, long keyid) { key->k_id = static_cast<ss_int4_t>(keyid); }
const char* rs_key_name(rs_sysi_t*, rs_key_t* key) { return key->k_name; }
int rs_key_reftype(rs_sysi_t*, rs_key_t* key) { return key->k_reftype; }
void rs_key_setreftype(rs_sysi_t*, rs_key_t* key, int reftype) { key->k_reftype = reftype; }
// An empty name gives false, as the first character is then the terminator; rs_key_init rules out
// a null name.
bool rs_key_isgenname(rs_sysi_t*, rs_key_t* key) { return key->k_name[0] == '$'; }
bool rs_key_isprimary(rs_sysi_t*, rs_key_t* key) { return (key->k_flags & RS_KEY_PRIMARY) != 0; }
bool rs_key_isprejoined(rs_sysi_t*, rs_key_t* key) { return (key->k_flags & RS_KEY_PREJOINED) != 0; }
bool rs_key_isdropped(rs_sysi_t*, rs_key_t* key) { return (key->k_flags & RS_KEY_DROPPED) != 0; }
void rs_key_setdropped(rs_sysi_t*, rs_key_t* key) { key->k_flags |= RS_KEY_DROPPED; }
