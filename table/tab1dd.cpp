// tab1dd: relation and view lookup by name (see tab1dd.h).
#include "table/tab1dd.h"

#include "services/ssdebug.h"
#include "table/tab1priv.h"
#include "types/rs0sysi.h"

namespace {

// The buffer's answer for a relation or a view: the handle (a reference)
// or none with the error reported.  A name known without a handle would be
// loaded from the dictionary; until loading exists it counts as missing.
void* findhandle(rs_sysi_t* cd, rs_rbuf_t* rbuf, const rs_entname_t* name, bool isview, int notexistcode,
                 su_err_t** p_errh) {
    void* handle = nullptr;
    long id = 0;
    int rc = isview ? rs_rbuf_findview(cd, rbuf, name, reinterpret_cast<rs_viewh_t**>(&handle), &id)
                    : rs_rbuf_findrel(cd, rbuf, name, reinterpret_cast<rs_relh_t**>(&handle), &id);
    switch (rc) {
        case RSRBUF_BUFFERED:
            return handle;
        case RSRBUF_AMBIGUOUS:
            rs_error_create(p_errh, E_AMBIGUOUS_S, rs_entname_name(name));
            return nullptr;
        case RSRBUF_EXISTS:
        case RSRBUF_NOTEXIST:
            rs_error_create(p_errh, notexistcode, rs_entname_name(name));
            return nullptr;
        default:
            ss_rc_error(rc);
            return nullptr;
    }
}

// The user's default schema, none without one.
const char* defaultschema(rs_sysi_t* cd) {
    rs_auth_t* auth = rs_sysi_auth(cd);
    return auth != nullptr ? rs_auth_schema(cd, auth) : nullptr;
}

// A name without a schema is looked for in the user's default schema
// first, silently, then as written; only the last try reports the error.
template <typename H>
H* byname(rs_sysi_t* cd, const rs_entname_t* name, tb_priv_entry_t** p_entry, su_err_t** p_errh,
          H* (*find)(rs_sysi_t*, rs_rbuf_t*, const rs_entname_t*, tb_priv_entry_t**, su_err_t**)) {
    if (p_entry != nullptr) {
        *p_entry = nullptr;
    }
    rs_rbuf_t* rbuf = rs_sysi_rbuf(cd);
    if (rs_entname_schema(name) == nullptr) {
        const char* schema = defaultschema(cd);
        if (schema != nullptr) {
            rs_entname_t inschema;
            rs_entname_initbuf(&inschema, schema, rs_entname_name(name));
            if (H* h = find(cd, rbuf, &inschema, p_entry, nullptr); h != nullptr) {
                return h;
            }
        }
    }
    return find(cd, rbuf, name, p_entry, p_errh);
}

}  // namespace

rs_relh_t* tb_dd_findrel(rs_sysi_t* cd, rs_rbuf_t* rbuf, const rs_entname_t* name, tb_priv_entry_t** p_entry,
                         su_err_t** p_errh) {
    rs_relh_t* relh =
        static_cast<rs_relh_t*>(findhandle(cd, rbuf, name, false, E_RELNOTEXIST_S, p_errh));
    if (relh != nullptr && p_entry != nullptr) {
        tb_priv_getentry(cd, rs_relh_relid(cd, relh), rs_relh_issysrel(cd, relh), p_entry);
    }
    return relh;
}

rs_relh_t* tb_dd_relbyname(rs_sysi_t* cd, const rs_entname_t* name, tb_priv_entry_t** p_entry, su_err_t** p_errh) {
    return byname(cd, name, p_entry, p_errh, tb_dd_findrel);
}

rs_viewh_t* tb_dd_findview(rs_sysi_t* cd, rs_rbuf_t* rbuf, const rs_entname_t* name, tb_priv_entry_t** p_entry,
                           su_err_t** p_errh) {
    rs_viewh_t* viewh =
        static_cast<rs_viewh_t*>(findhandle(cd, rbuf, name, true, E_VIEWNOTEXIST_S, p_errh));
    if (viewh != nullptr && p_entry != nullptr) {
        tb_priv_getentry(cd, rs_viewh_viewid(cd, viewh), rs_viewh_issysview(cd, viewh), p_entry);
    }
    return viewh;
}

rs_viewh_t* tb_dd_viewbyname(rs_sysi_t* cd, const rs_entname_t* name, tb_priv_entry_t** p_entry,
                             su_err_t** p_errh) {
    return byname(cd, name, p_entry, p_errh, tb_dd_findview);
}

rs_relh_t* tb_dd_relbynameviaview(rs_sysi_t* cd, const rs_entname_t* relname, const rs_entname_t* viewname,
                                  tb_priv_entry_t** p_entry, su_err_t** p_errh) {
    rs_viewh_t* viewh = tb_dd_viewbyname(cd, viewname, p_entry, p_errh);
    if (viewh == nullptr) {
        return nullptr;
    }
    rs_rbuf_t* rbuf = rs_sysi_rbuf(cd);
    rs_relh_t* relh = nullptr;
    const char* viewschema = rs_viewh_schema(cd, viewh);
    if (rs_entname_schema(relname) == nullptr && viewschema != nullptr) {
        rs_entname_t inschema;
        rs_entname_initbuf(&inschema, viewschema, rs_entname_name(relname));
        relh = tb_dd_findrel(cd, rbuf, &inschema, nullptr, nullptr);
    }
    if (relh == nullptr) {
        relh = tb_dd_findrel(cd, rbuf, relname, nullptr, p_errh);
    }
    if (relh != nullptr && p_entry != nullptr) {
        (void)tb_priv_getviaview(cd, rs_relh_relid(cd, relh), rs_relh_issysrel(cd, relh), rs_viewh_viewid(cd, viewh),
                                 viewschema, *p_entry, p_errh);
    }
    rs_viewh_done(cd, viewh);
    return relh;
}
