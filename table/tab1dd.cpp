// tab1dd: relation and view lookup by name (see tab1dd.h).
#include "table/tab1dd.h"

#include "engine/dbe1trdd.h"
#include "services/ssdebug.h"
#include "table/tab0tli.h"
#include "table/tab0tran.h"
#include "table/tab1priv.h"
#include "types/rs0sysi.h"

namespace {

// Reads a handle of a name the buffer knows only by id, on a system
// connection of its own, and hands it to the buffer; a buffer that
// refuses it (another handle got there first) keeps its own.  false when
// the dictionary has no such object.
bool loadrel(rs_sysi_t* cd, rs_rbuf_t* rbuf, long id) {
    tb_tlicon_t* tcon = tb_tlicon_createsys(cd);
    rs_relh_t* relh = tb_dd_readrel(tcon, id);
    (void)tb_tlicon_commit(tcon);
    tb_tlicon_free(tcon);
    if (relh == nullptr) {
        return false;
    }
    if (rs_rbuf_addrelh(cd, rbuf, relh) == 0) {
        rs_relh_done(cd, relh);
    }
    return true;
}

bool loadview(rs_sysi_t* cd, rs_rbuf_t* rbuf, long id) {
    tb_tlicon_t* tcon = tb_tlicon_createsys(cd);
    rs_viewh_t* viewh = tb_dd_readview(tcon, id);
    (void)tb_tlicon_commit(tcon);
    tb_tlicon_free(tcon);
    if (viewh == nullptr) {
        return false;
    }
    if (rs_rbuf_addviewh(cd, rbuf, viewh) == 0) {
        rs_viewh_done(cd, viewh);
    }
    return true;
}

// The engine transaction of the cd's transaction handle, none when it has
// none begun.
dbe_trx_t* owntrx(rs_sysi_t* cd) {
    tb_trans_t* trans = rs_sysi_trx(cd);
    return trans != nullptr && tb_trans_isbegun(cd, trans) ? tb_trans_dbetrx(cd, trans) : nullptr;
}

struct kindops {
    bool isview;
    int notexistcode;
};

// The relation or view of a name: the buffer's handle (loaded from the
// dictionary when the buffer knows only the name), then the transaction's
// own creations and drops.  A name whose load finds no dictionary row, or
// whose loaded handle the buffer does not answer with, is missing: it is
// never read a second time.  *p_own tells a handle of the transaction's
// own creation.  Errors are reported here.
void* findhandle(rs_sysi_t* cd, rs_rbuf_t* rbuf, const rs_entname_t* name, const kindops& k, bool* p_own,
                 su_err_t** p_errh) {
    *p_own = false;
    void* handle = nullptr;
    bool loaded = false;
    for (;;) {
        long id = 0;
        int rc = k.isview ? rs_rbuf_findview(cd, rbuf, name, reinterpret_cast<rs_viewh_t**>(&handle), &id)
                          : rs_rbuf_findrel(cd, rbuf, name, reinterpret_cast<rs_relh_t**>(&handle), &id);
        if (rc == RSRBUF_EXISTS && !loaded) {
            loaded = true;
            if (k.isview ? loadview(cd, rbuf, id) : loadrel(cd, rbuf, id)) {
                continue;
            }
            rc = RSRBUF_NOTEXIST;
        }
        switch (rc) {
            case RSRBUF_BUFFERED:
                break;
            case RSRBUF_AMBIGUOUS:
                rs_error_create(p_errh, E_AMBIGUOUS_S, rs_entname_name(name));
                return nullptr;
            case RSRBUF_EXISTS:
            case RSRBUF_NOTEXIST:
                handle = nullptr;
                break;
            default:
                ss_rc_error(rc);
        }
        break;
    }
    if (dbe_trx_t* trx = owntrx(cd); trx != nullptr) {
        if (handle == nullptr) {
            if (k.isview) {
                rs_viewh_t* viewh = nullptr;
                if (dbe_trx_findinsertedview(trx, name, &viewh) && viewh != nullptr) {
                    rs_viewh_link(cd, viewh);
                    handle = viewh;
                    *p_own = true;
                }
            } else {
                rs_relh_t* relh = nullptr;
                if (dbe_trx_findinsertedrel(trx, name, &relh) && relh != nullptr) {
                    rs_relh_link(cd, relh);
                    handle = relh;
                    *p_own = true;
                }
            }
        } else if (k.isview) {
            auto* viewh = static_cast<rs_viewh_t*>(handle);
            if (dbe_trx_isdeletedview(trx, rs_viewh_entname(cd, viewh))) {
                rs_viewh_done(cd, viewh);
                handle = nullptr;
            }
        } else {
            auto* relh = static_cast<rs_relh_t*>(handle);
            if (dbe_trx_isdeletedrel(trx, rs_relh_entname(cd, relh))) {
                rs_relh_done(cd, relh);
                handle = nullptr;
            }
        }
    }
    if (handle == nullptr) {
        rs_error_create(p_errh, k.notexistcode, rs_entname_name(name));
    }
    return handle;
}

constexpr kindops RELATION = {false, E_RELNOTEXIST_S};
constexpr kindops VIEW = {true, E_VIEWNOTEXIST_S};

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
    bool own = false;
    auto* relh = static_cast<rs_relh_t*>(findhandle(cd, rbuf, name, RELATION, &own, p_errh));
    // The creator may do anything with a relation of its own transaction.
    if (relh != nullptr && p_entry != nullptr && !own) {
        tb_priv_getentry(cd, rs_relh_relid(cd, relh), rs_relh_issysrel(cd, relh), p_entry);
    }
    return relh;
}

rs_relh_t* tb_dd_relbyname(rs_sysi_t* cd, const rs_entname_t* name, tb_priv_entry_t** p_entry, su_err_t** p_errh) {
    return byname(cd, name, p_entry, p_errh, tb_dd_findrel);
}

rs_viewh_t* tb_dd_findview(rs_sysi_t* cd, rs_rbuf_t* rbuf, const rs_entname_t* name, tb_priv_entry_t** p_entry,
                           su_err_t** p_errh) {
    bool own = false;
    auto* viewh = static_cast<rs_viewh_t*>(findhandle(cd, rbuf, name, VIEW, &own, p_errh));
    // A view of the transaction's own creation has its entry like any other.
    if (viewh != nullptr && p_entry != nullptr) {
        tb_priv_getentry(cd, rs_viewh_viewid(cd, viewh), rs_viewh_issysview(cd, viewh), p_entry);
    }
    return viewh;
}

rs_viewh_t* tb_dd_viewbyname(rs_sysi_t* cd, const rs_entname_t* name, tb_priv_entry_t** p_entry,
                             su_err_t** p_errh) {
    return byname(cd, name, p_entry, p_errh, tb_dd_findview);
}

rs_relh_t* tb_dd_findrelviaview(rs_sysi_t* cd, rs_rbuf_t* rbuf, const rs_entname_t* relname, rs_viewh_t* viewh,
                                tb_priv_entry_t* viewentry, su_err_t** p_errh) {
    bool own = false;
    auto* relh = static_cast<rs_relh_t*>(findhandle(cd, rbuf, relname, RELATION, &own, p_errh));
    if (relh != nullptr && viewentry != nullptr && !own) {
        (void)tb_priv_getviaview(cd, rs_relh_relid(cd, relh), rs_relh_issysrel(cd, relh), rs_viewh_viewid(cd, viewh),
                                 rs_viewh_schema(cd, viewh), viewentry, p_errh);
    }
    return relh;
}

rs_relh_t* tb_dd_relbynameviaview(rs_sysi_t* cd, const rs_entname_t* relname, const rs_entname_t* viewname,
                                  tb_priv_entry_t** p_entry, su_err_t** p_errh) {
    rs_viewh_t* viewh = tb_dd_viewbyname(cd, viewname, p_entry, p_errh);
    if (viewh == nullptr) {
        return nullptr;
    }
    rs_rbuf_t* rbuf = rs_sysi_rbuf(cd);
    tb_priv_entry_t* viewentry = p_entry != nullptr ? *p_entry : nullptr;
    rs_relh_t* relh = nullptr;
    const char* viewschema = rs_viewh_schema(cd, viewh);
    if (rs_entname_schema(relname) == nullptr && viewschema != nullptr) {
        rs_entname_t inschema;
        rs_entname_initbuf(&inschema, viewschema, rs_entname_name(relname));
        relh = tb_dd_findrelviaview(cd, rbuf, &inschema, viewh, viewentry, nullptr);
    }
    if (relh == nullptr) {
        relh = tb_dd_findrelviaview(cd, rbuf, relname, viewh, viewentry, p_errh);
    }
    rs_viewh_done(cd, viewh);
    return relh;
}
