// dbe6btre: the B-tree object.  Contract in dbe6btre.h.
#include "engine/dbe6btre.h"

#include <cstring>

#include "engine/dbe8msg.h"
#include "services/ssdebug.h"
#include "services/ssmem.h"

namespace {

constexpr ss_uint4_t GATE_CHK = 0xf000f000u;
constexpr std::size_t KEYBUF = 11000;
const ss_byte_t sentinel_vtpl[] = {0x02, 0x01, 0x00};

dbe_bnode_t* reach(dbe_gobj_t* go, dbe_daddr_t addr, int mode) {
    if (mode == DBE_CACHE_READONLY) {
        return dbe_bnode_gettrapped(go, addr);
    }
    return bnode_get(go, addr, mode);
}

// The leaf for a change of k, reached for update (fast path).
dbe_bnode_t* descend(dbe_btree_t* t, const dbe_bkey_t* k, int cmpmode) {
    dbe_gobj_t* go = t->b_go;
    dbe_bnode_t* n = bnode_get(go, t->b_rootaddr, DBE_CACHE_READWRITE);
    while (n->n_level > 0) {
        dbe_daddr_t child = dbe_bnode_findchild(n, k, cmpmode);
        dbe_bnode_t* c = dbe_btree_reachchild(go, child, n->n_level, DBE_CACHE_READWRITE);
        dbe_bnode_release(n, false);
        n = c;
    }
    return n;
}

int delete_mode(dbe_btree_t* t, const dbe_bkey_t* k, int cmpmode, bool deleteblobs) {
    dbe_bnode_t* leaf = descend(t, k, cmpmode);
    int rc = dbe_bnode_deletekey(leaf, k, cmpmode, false, deleteblobs);
    dbe_bnode_release(leaf, false);
    if (rc != DBE_RC_NODEEMPTY && rc != DBE_RC_NODERELOCATE) {
        return rc;
    }
    dbe_btree_path_t path;
    dbe_btree_getpath(t, k, cmpmode, &path);
    bool collapse = false;
    if (rc == DBE_RC_NODERELOCATE) {
        rc = dbe_btree_relocatepath(t, &path);
        if (rc == DBE_RC_SUCC) {
            rc = dbe_btree_deletepath(t, &path, k, cmpmode, deleteblobs, &collapse);
        }
    } else {
        rc = dbe_btree_deletepath(t, &path, k, cmpmode, deleteblobs, &collapse);
    }
    dbe_btree_releasepath(t, &path);
    if (collapse) {
        dbe_btree_collapse(t);
    }
    return rc;
}

}  // namespace

dbe_bnode_t* dbe_btree_reachchild(dbe_gobj_t* go, dbe_daddr_t addr, int parentlevel, int mode) {
    dbe_bnode_t* c = reach(go, addr, mode);
    if (c == nullptr) {
        return nullptr;
    }
    if (c->n_level != parentlevel - 1) {
        int level = c->n_level;
        dbe_bnode_release(c, false);
        if (dbe_bnode_getindexcheck()) {
            SsDbgPrintf("Illegal index block level %d, addr %ld, parent level %d\n", level,
                        static_cast<long>(addr), parentlevel);
            return nullptr;
        }
        char text[160];
        std::snprintf(text, sizeof text, "illegal index block level %d, addr %ld, parent level %d",
                      level, static_cast<long>(addr), parentlevel);
        dbe_db_printfileerror(SS_SRC_FILE, __LINE__, 0, text);
    }
    return c;
}

// ---- creation --------------------------------------------------------------------

dbe_btree_t* dbe_btree_init(dbe_gobj_t* go, dbe_daddr_t rootaddr) {
    dbe_btree_t* t = static_cast<dbe_btree_t*>(SsMemAlloc(sizeof(dbe_btree_t)));
    t->b_go = go;
    t->b_gatechk = GATE_CHK;
    t->b_usegate = false;
    t->b_reserved = 0;
    dbe_bnode_t* root;
    if (rootaddr == DBE_DADDR_NULL) {
        int rc;
        root = dbe_bnode_create(go, &rc);
        ss_rc_assert(root != nullptr, rc);
        ss_assert(root->n_addr > 3);
        alignas(8) ss_byte_t kb[32];
        dbe_bkey_t* s = dbe_bkey_of(kb);
        dbe_bkey_setleaf(s, 0, 0, vtpl_of(sentinel_vtpl));
        dbe_bkey_setcommitted(s);
        rc = dbe_bnode_insertkey(root, s, nullptr, nullptr);
        ss_rc_assert(rc == DBE_RC_SUCC, rc);
    } else {
        root = dbe_bnode_gettrapped(go, rootaddr);
        ss_assert(root != nullptr);
    }
    t->b_rootaddr = root->n_addr;
    t->b_rootlevel = root->n_level;
    dbe_bnode_release(root, false);
    return t;
}

dbe_daddr_t dbe_btree_done(dbe_btree_t* t) {
    ss_assert(t->b_gatechk == GATE_CHK);
    dbe_daddr_t a = t->b_rootaddr;
    t->b_gatechk = SS_CHK_FREED;
    SsMemFree(t);
    return a;
}

void dbe_btree_setgate(dbe_btree_t* t, bool usegate) { t->b_usegate = usegate; }

// ---- paths -----------------------------------------------------------------------

void dbe_btree_getpath(dbe_btree_t* t, const dbe_bkey_t* k, int cmpmode, dbe_btree_path_t* path) {
    dbe_gobj_t* go = t->b_go;
    dbe_bnode_t* n = bnode_get(go, t->b_rootaddr, DBE_CACHE_READWRITE);
    path->p_len = 0;
    path->p_nodes[path->p_len++] = n;
    while (n->n_level > 0) {
        ss_assert(path->p_len < DBE_BTREE_MAXPATH);
        dbe_daddr_t child = dbe_bnode_findchild(n, k, cmpmode);
        n = dbe_btree_reachchild(go, child, n->n_level, DBE_CACHE_READWRITE);
        path->p_nodes[path->p_len++] = n;
    }
}

void dbe_btree_releasepath(dbe_btree_t*, dbe_btree_path_t* path) {
    for (int i = path->p_len - 1; i >= 0; i--) {
        dbe_bnode_t* n = path->p_nodes[i];
        if (i > 0 && n->n_count == 0) {
            dbe_bnode_free(n);
        } else {
            dbe_bnode_release(n, false);
        }
    }
    path->p_len = 0;
}

int dbe_btree_relocatepath(dbe_btree_t* t, dbe_btree_path_t* path) {
    dbe_gobj_t* go = t->b_go;
    ss_uint4_t cur = dbe_gobj_getcpnum(go);
    for (int i = path->p_len - 1; i >= 0; i--) {
        dbe_bnode_t* n = path->p_nodes[i];
        if (n->n_cpnum == cur) {
            break;
        }
        dbe_daddr_t newaddr;
        int rc;
        dbe_bnode_t* r = dbe_bnode_relocate(n, &newaddr, &rc);
        if (r == nullptr) {
            return rc;
        }
        path->p_nodes[i] = r;
        dbe_bnode_setcpnum(r, cur);
        if (i == 0) {
            t->b_rootaddr = newaddr;
        } else {
            dbe_bnode_setchildaddr(path->p_nodes[i - 1], dbe_bnode_keyat(r, 0), newaddr);
        }
    }
    return DBE_RC_SUCC;
}

int dbe_btree_newroot(dbe_btree_t* t, dbe_bnode_t* oldroot, const dbe_bkey_t* sep) {
    dbe_gobj_t* go = t->b_go;
    int rc;
    dbe_bnode_t* r = dbe_bnode_create(go, &rc);
    if (r == nullptr) {
        return rc;
    }
    dbe_bnode_setlevelabove(r, oldroot);
    dbe_bkey_t* first = dbe_bkey_initindexkey(go->go_bkeyinfo, dbe_bnode_keyat(oldroot, 0));
    dbe_bkey_setaddr(first, static_cast<ss_int4_t>(oldroot->n_addr));
    rc = dbe_bnode_insertkey(r, first, nullptr, nullptr);
    dbe_bkey_done(first);
    if (rc == DBE_RC_SUCC) {
        rc = dbe_bnode_insertkey(r, sep, nullptr, nullptr);
    }
    if (rc == DBE_RC_SUCC) {
        t->b_rootaddr = r->n_addr;
        t->b_rootlevel = r->n_level;
    }
    dbe_bnode_release(r, false);
    return rc;
}

int dbe_btree_insertpath(dbe_btree_t* t, dbe_btree_path_t* path, const dbe_bkey_t* k) {
    alignas(8) ss_byte_t kb[KEYBUF];
    dbe_bkey_t* key = dbe_bkey_of(kb);
    dbe_bkey_copy(key, k);
    for (int i = path->p_len - 1; i >= 0; i--) {
        dbe_bnode_t* n = path->p_nodes[i];
        dbe_bnode_splitrec_t sr{nullptr, 0};
        int rc = dbe_bnode_insertkey(n, key, nullptr, &sr);
        if (rc != DBE_RC_NODESPLIT) {
            return rc;
        }
        if (n->n_level == t->b_rootlevel) {
            rc = dbe_btree_newroot(t, n, sr.sr_key);
            dbe_bkey_done(sr.sr_key);
            return rc;
        }
        dbe_bkey_copy(key, sr.sr_key);
        dbe_bkey_done(sr.sr_key);
    }
    ss_error;
}

int dbe_btree_deletepath(dbe_btree_t* t, dbe_btree_path_t* path, const dbe_bkey_t* k, int cmpmode,
                         bool deleteblobs, bool* p_collapse) {
    int i = path->p_len - 1;
    int rc = dbe_bnode_deletekey(path->p_nodes[i], k, cmpmode, true, deleteblobs);
    while (rc == DBE_RC_NODEEMPTY) {
        i--;
        ss_assert(i >= 0);
        rc = dbe_bnode_deletekey(path->p_nodes[i], k, cmpmode, true, deleteblobs);
    }
    *p_collapse = t->b_rootlevel > 0 && path->p_nodes[0]->n_count == 1;
    return rc;
}

void dbe_btree_collapse(dbe_btree_t* t) {
    dbe_gobj_t* go = t->b_go;
    dbe_bnode_t* r = bnode_get(go, t->b_rootaddr, DBE_CACHE_READWRITE);
    while (r->n_level > 0 && r->n_count == 1) {
        dbe_daddr_t child = static_cast<dbe_daddr_t>(dbe_bkey_getaddr(dbe_bnode_keyat(r, 0)));
        int level = r->n_level;
        dbe_bnode_free(r);
        r = dbe_btree_reachchild(go, child, level, DBE_CACHE_READWRITE);
        t->b_rootaddr = child;
        t->b_rootlevel = level - 1;
    }
    dbe_bnode_release(r, false);
}

// ---- insert and delete -----------------------------------------------------------

int dbe_btree_insert(dbe_btree_t* t, const dbe_bkey_t* k, bool* p_lonedelmark) {
    if (p_lonedelmark != nullptr) {
        *p_lonedelmark = false;
    }
    dbe_bnode_t* leaf = descend(t, k, 1);
    int rc = dbe_bnode_insertkey(leaf, k, p_lonedelmark, nullptr);
    dbe_bnode_release(leaf, false);
    if (rc != DBE_RC_NODESPLIT && rc != DBE_RC_NODERELOCATE) {
        return rc;
    }
    dbe_btree_path_t path;
    dbe_btree_getpath(t, k, 1, &path);
    if (rc == DBE_RC_NODERELOCATE) {
        rc = dbe_btree_relocatepath(t, &path);
        if (rc == DBE_RC_SUCC) {
            rc = dbe_btree_insertpath(t, &path, k);
        }
    } else {
        rc = dbe_btree_insertpath(t, &path, k);
    }
    dbe_btree_releasepath(t, &path);
    return rc;
}

int dbe_btree_delete(dbe_btree_t* t, const dbe_bkey_t* k) { return delete_mode(t, k, 1, false); }
int dbe_btree_deletefreeblobs(dbe_btree_t* t, const dbe_bkey_t* k) { return delete_mode(t, k, 1, true); }
int dbe_btree_deletevalue(dbe_btree_t* t, const dbe_bkey_t* k) { return delete_mode(t, k, 0, true); }

bool dbe_btree_exists(dbe_btree_t* t, const dbe_bkey_t* k) {
    dbe_gobj_t* go = t->b_go;
    dbe_bnode_t* n = dbe_bnode_gettrapped(go, t->b_rootaddr);
    if (n == nullptr) {
        return false;
    }
    while (n->n_level > 0) {
        dbe_daddr_t child = dbe_bnode_findchild(n, k, 1);
        dbe_bnode_t* c = dbe_btree_reachchild(go, child, n->n_level, DBE_CACHE_READONLY);
        dbe_bnode_release(n, false);
        if (c == nullptr) {
            return false;
        }
        n = c;
    }
    bool found = dbe_bnode_keyexists(n, k);
    dbe_bnode_release(n, false);
    return found;
}

// ---- check -----------------------------------------------------------------------

namespace {

struct checker_t {
    dbe_gobj_t* go;
    std::FILE* fp;
    bool leftmost;
};

// Checks the subtree at n (held; released here) whose keys must be at or
// above lo (null: none) and below hi (null: none).
bool check_node(checker_t* c, dbe_bnode_t* n, const dbe_bkey_t* lo, const dbe_bkey_t* hi) {
    dbe_gobj_t* go = c->go;
    long addr = static_cast<long>(n->n_addr);
    int level = n->n_level;
    ss_uint4_t count = n->n_count;
    bool ok = true;
    if (count == 0) {
        SsFPrintf(c->fp, "Bad index block at address %ld, level %d\n", addr, level);
        ok = false;
    }
    std::size_t ks = go->go_bkeyinfo->ki_maxkeylen;
    dbe_bkey_t** keys = static_cast<dbe_bkey_t**>(SsMemCalloc(count + 1, sizeof(dbe_bkey_t*)));
    for (ss_uint4_t i = 0; ok && i < count; i++) {
        keys[i] = dbe_bkey_of(SsMemAlloc(ks));
        dbe_bnode_fullkeyat(n, i, keys[i]);
        // The first entry of an internal node stands for everything below.
        bool boundlo = lo != nullptr && (level == 0 || i > 0);
        if ((i > 0 && dbe_bkey_compare(keys[i - 1], keys[i]) >= 0) ||
            (boundlo && dbe_bkey_compare(keys[i], lo) < 0) ||
            (hi != nullptr && dbe_bkey_compare(keys[i], hi) >= 0)) {
            SsFPrintf(c->fp, "Bad key order in index block at address %ld, level %d, key %d\n", addr,
                      level, static_cast<int>(i));
            ok = false;
        }
    }
    if (ok && level == 0 && c->leftmost) {
        const vtpl_t* v = dbe_bkey_getvtpl(keys[0]);
        if (vtpl_grosslen(v) != 3 || std::memcmp(v, sentinel_vtpl, 3) != 0) {
            SsFPrintf(c->fp, "No sentinel in the leftmost leaf at address %ld\n", addr);
            ok = false;
        }
    }
    if (level == 0) {
        c->leftmost = false;
    }
    dbe_daddr_t* child = nullptr;
    if (ok && level > 0) {
        child = static_cast<dbe_daddr_t*>(SsMemAlloc(count * sizeof(dbe_daddr_t)));
        for (ss_uint4_t i = 0; i < count; i++) {
            child[i] = static_cast<dbe_daddr_t>(dbe_bkey_getaddr(keys[i]));
        }
    }
    dbe_bnode_release(n, false);
    for (ss_uint4_t i = 0; ok && child != nullptr && i < count; i++) {
        dbe_bnode_t* cn = dbe_btree_reachchild(go, child[i], level, DBE_CACHE_READONLY);
        if (cn == nullptr) {
            SsFPrintf(c->fp, "Bad index block address %ld found in index leaf at addr %ld, level %d\n",
                      static_cast<long>(child[i]), addr, level);
            ok = false;
            break;
        }
        ok = check_node(c, cn, i == 0 ? lo : keys[i], i + 1 < count ? keys[i + 1] : hi);
    }
    SsMemFree(child);
    for (ss_uint4_t i = 0; i < count; i++) {
        if (keys[i] != nullptr) {
            SsMemFree(keys[i]);
        }
    }
    SsMemFree(keys);
    return ok;
}

}  // namespace

bool dbe_btree_check(dbe_btree_t* t, bool, std::FILE* fp) {
    bool was = dbe_bnode_getindexcheck();
    dbe_bnode_setindexcheck(true);
    checker_t c{t->b_go, fp, true};
    bool ok;
    dbe_bnode_t* root = dbe_bnode_gettrapped(t->b_go, t->b_rootaddr);
    if (root == nullptr || root->n_level != t->b_rootlevel) {
        SsFPrintf(fp, "Illegal index root block address %ld\n", static_cast<long>(t->b_rootaddr));
        if (root != nullptr) {
            dbe_bnode_release(root, false);
        }
        ok = false;
    } else {
        ok = check_node(&c, root, nullptr, nullptr);
    }
    dbe_bnode_setindexcheck(was);
    return ok;
}
