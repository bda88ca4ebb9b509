// su0param: configuration parameter lists.
//
// A parameter list records, for each configuration key read through it, the
// section, key, value, default and how the value was obtained, so that a
// component can list its effective settings.  It is a su_list_t of su_param_t
// records whose delete callback (su_param_freerec) frees each record.
#pragma once

#include "services/su0inifi.h"
#include "services/su0list.h"

enum {
    SU_PARAM_FLAG_LONG = 0x01,     // value is a number
    SU_PARAM_FLAG_STR = 0x02,      // value is a text
    SU_PARAM_FLAG_BOOL = 0x04,     // value is a switch ("yes" / "no")
    SU_PARAM_FLAG_DEFAULT = 0x08   // key missing or unreadable: default used
    // Higher bits are the caller's own marks.
};

struct su_param_t {
    const char* p_section;   // the caller's text, not copied
    char*       p_key;       // own copies from here on
    char*       p_value;
    char*       p_default;
    int         p_flags;
};

// An empty parameter list.
su_list_t* su_param_init();
// Free the list with its records.
void su_param_done(su_list_t* list);
// The list's delete callback: frees the copies and the record.
void su_param_freerec(void* rec);

// Append a record; flags gain SU_PARAM_FLAG_STR / _LONG ("%ld") / _BOOL
// ("yes" or "no").  A null value or default is recorded as "".
void su_param_addstr(su_list_t* list, const char* section, const char* key, const char* value,
                     const char* defval, int flags);
void su_param_addlong(su_list_t* list, const char* section, const char* key, long value,
                      long defval, int flags);
void su_param_addbool(su_list_t* list, const char* section, const char* key, bool value,
                      bool defval, int flags);

// Read the key from the configuration (the default, with
// SU_PARAM_FLAG_DEFAULT, when it is missing or unreadable) and append it.
void su_param_getlong(su_list_t* list, su_inifile_t* ini, const char* section, const char* key,
                      long defval, int flags);
// A first word beginning with 'y' or 'Y' is on, any other word off.
void su_param_getbool(su_list_t* list, su_inifile_t* ini, const char* section, const char* key,
                      bool defval, int flags);
// The first word of the value.
void su_param_getstr(su_list_t* list, su_inifile_t* ini, const char* section, const char* key,
                     const char* defval, int flags);

// The fields of a list node's record (any out pointer may be null); returns
// the flags.  The texts stay owned by the record.
int su_param_getrec(su_list_node_t* node, const char** p_section, const char** p_key,
                    const char** p_value, const char** p_default, int* p_flags);
