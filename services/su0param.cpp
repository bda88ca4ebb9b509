// su0param: configuration parameter lists (records of keys as read, with
// their defaults and how each value was obtained).
#include "services/su0param.h"

#include <cstdio>

#include "services/ssdebug.h"
#include "services/ssmem.h"

namespace {

// Builds lists of configuration parameters, each record holding the value in effect, its default
// and flags telling its kind and origin. The getters read a key from the configuration, fall back
// to the default when that fails, and hand the result to the matching su_param_add function; these
// turn numbers and switches into text and meet in this one place, where the record is allocated
// and appended. Key, value and default are copied, but the section pointer is stored as given, so
// the caller's section text must outlive the list.
void add(su_list_t* list, const char* section, const char* key, const char* value,
         const char* defval, int flags) {
    ss_assert(list != nullptr && key != nullptr);
    su_param_t* p = static_cast<su_param_t*>(SsMemAlloc(sizeof(su_param_t)));
    p->p_section = section;
    p->p_key = SsMemStrdup(key);
    p->p_value = SsMemStrdup(value != nullptr ? value : "");
    p->p_default = SsMemStrdup(defval != nullptr ? defval : "");
    p->p_flags = flags;
    su_list_insertlast(list, p);
}

const char* yesno(bool b) { return b ? "yes" : "no"; }

}  // namespace

// Giving su_param_freerec to the list ties each record's memory to the list, so callers need not
// free records one by one.
su_list_t* su_param_init() { return su_list_init(su_param_freerec); }

void su_param_done(su_list_t* list) { su_list_done(list); }

// p_section is left alone because the record only borrows it; the other three texts are the copies
// made when the record was added.
void su_param_freerec(void* rec) {
    su_param_t* p = static_cast<su_param_t*>(rec);
    SsMemFree(p->p_key);
    SsMemFree(p->p_value);
    SsMemFree(p->p_default);
    SsMemFree(p);
}

void su_param_addstr(su_list_t* list, const char* section, const char* key, const char* value,
                     const char* defval, int flags) {
    add(list, section, key, value, defval, flags | SU_PARAM_FLAG_STR);
}

void su_param_addlong(su_list_t* list, const char* section, const char* key, long value,
                      long defval, int flags) {
    // The longest 64-bit value, "-9223372036854775808", takes 20 characters and a terminator, so
    // 32 bytes are enough.
    char vbuf[32];
    char dbuf[32];
    std::snprintf(vbuf, sizeof(vbuf), "%ld", value);
    std::snprintf(dbuf, sizeof(dbuf), "%ld", defval);
    add(list, section, key, vbuf, dbuf, flags | SU_PARAM_FLAG_LONG);
}

void su_param_addbool(su_list_t* list, const char* section, const char* key, bool value,
                      bool defval, int flags) {
    add(list, section, key, yesno(value), yesno(defval), flags | SU_PARAM_FLAG_BOOL);
}

void su_param_getlong(su_list_t* list, su_inifile_t* ini, const char* section, const char* key,
                      long defval, int flags) {
    long value = defval;
    if (!su_inifile_getlong(ini, section, key, &value)) {
        // Sets the default again so that a failed read cannot leave a partial result in the
        // record.
        value = defval;
        flags |= SU_PARAM_FLAG_DEFAULT;
    }
    su_param_addlong(list, section, key, value, defval, flags);
}

void su_param_getbool(su_list_t* list, su_inifile_t* ini, const char* section, const char* key,
                      bool defval, int flags) {
    char* word = nullptr;
    bool value = defval;
    if (su_inifile_getvalue(ini, section, key, &word) && word != nullptr) {
        // Only the first letter counts: "Yes" and "y" are on, while "on", "1" and an empty word
        // are off. Such words still count as read, so they do not get the default flag.
        value = word[0] == 'y' || word[0] == 'Y';
    } else {
        flags |= SU_PARAM_FLAG_DEFAULT;
    }
    if (word != nullptr) SsMemFree(word);
    su_param_addbool(list, section, key, value, defval, flags);
}

void su_param_getstr(su_list_t* list, su_inifile_t* ini, const char* section, const char* key,
                     const char* defval, int flags) {
    char* word = nullptr;
    if (su_inifile_getvalue(ini, section, key, &word) && word != nullptr) {
        su_param_addstr(list, section, key, word, defval, flags);
    } else {
        su_param_addstr(list, section, key, defval, defval, flags | SU_PARAM_FLAG_DEFAULT);
    }
    // The word belongs to this function, and the record already holds its own copy.
    if (word != nullptr) SsMemFree(word);
}

int su_param_getrec(su_list_node_t* node, const char** p_section, const char** p_key,
                    const char** p_value, const char** p_default, int* p_flags) {
    ss_assert(node != nullptr);
    // The texts handed out point into the record, so they are valid only as long as it stays in
    // the list.
    const su_param_t* p = static_cast<const su_param_t*>(su_listnode_getdata(node));
    ss_assert(p != nullptr);
    if (p_section != nullptr) *p_section = p->p_section;
    if (p_key != nullptr) *p_key = p->p_key;
    if (p_value != nullptr) *p_value = p->p_value;
    if (p_default != nullptr) *p_default = p->p_default;
    if (p_flags != nullptr) *p_flags = p->p_flags;
    return p->p_flags;
}
