// dbe6btre: the B-tree object, its plain road: creation, the descent,
// the path operations, insert and delete, the exists lookup, the check,
// print and key sampling.  The shortcuts beside it are files of their own:
// the last leaf in dbe6btrel.cpp, the key filter in dbe6btref.cpp.
// Contract in dbe6btre.h.
#include "engine/dbe6btre.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/dbe6btreint.h"
#include "engine/dbe8msg.h"
#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "types/uti0vcmp.h"

namespace {

constexpr ss_uint4_t GATE_CHK = 0xf000f000u;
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
        if (c->n_unplaced) {
            (void)dbe_btree_placechild(go, t->b_rootaddr, nullptr, 0, c);
        }
        n = c;
    }
    return n;
}

// Insert up the path (dbe_btree_insertpath).  With sep given, a split of
// the leaf alone leaves its separator there and *p_leafonly true.
int insert_path(dbe_btree_t* t, dbe_btree_path_t* path, const dbe_bkey_t* k, dbe_bkey_t* sep,
                bool* p_leafonly) {
    alignas(8) ss_byte_t kb[DBE_BTREE_KEYBUF];
    dbe_bkey_t* key = dbe_bkey_of(kb);
    dbe_bkey_copy(key, k);
    if (p_leafonly != nullptr) {
        *p_leafonly = false;
    }
    for (int i = path->p_len - 1; i >= 0; i--) {
        dbe_bnode_t* n = path->p_nodes[i];
        dbe_bnode_splitrec_t sr{nullptr, 0};
        int rc = dbe_bnode_insertkey(n, key, nullptr, &sr);
        if (rc != DBE_RC_NODESPLIT) {
            if (sep != nullptr && rc == DBE_RC_SUCC && i == path->p_len - 2) {
                *p_leafonly = true;
            }
            return rc;
        }
        // The node was split: a new separator above it.
        dbe_btree_shapechanged(t);
        if (n->n_level == t->b_rootlevel) {
            rc = dbe_btree_newroot(t, n, sr.sr_key);
            dbe_bkey_done(sr.sr_key);
            return rc;
        }
        dbe_bkey_copy(key, sr.sr_key);
        if (sep != nullptr && i == path->p_len - 1) {
            dbe_bkey_copy(sep, sr.sr_key);
        }
        dbe_bkey_done(sr.sr_key);
    }
    ss_error;
}

int delete_mode(dbe_btree_t* t, const dbe_bkey_t* k, int cmpmode, bool deleteblobs) {
    dbe_btree_changed(t);
    // The remembered leaf and its range are those of the full order.
    bool front = false;
    dbe_bnode_t* leaf = nullptr;
    if (cmpmode == 1) {
        leaf = dbe_btree_reachfront(t, k);
        front = leaf != nullptr;
        if (leaf == nullptr) {
            leaf = dbe_btree_reachleaf(t, k);
            front = dbe_bnode_isfirstkey(leaf, k, 1);
        }
    } else {
        leaf = descend(t, k, cmpmode);
    }
    dbe_daddr_t addr = leaf->n_addr;
    int rc = dbe_bnode_deletekey(leaf, k, cmpmode, false, deleteblobs, front);
    dbe_bnode_release(leaf, false);
    if (rc != DBE_RC_NODEEMPTY && rc != DBE_RC_NODERELOCATE) {
        if (cmpmode == 1) {
            dbe_btree_notefront(t, rc == DBE_RC_SUCC && front, addr);
        }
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

// A node that cannot stand where it was reached (why; at: the node above
// it on the route, or none): released, then the database-file report, or
// under the index-check flag a debug line and false.
bool misplaced(dbe_bnode_t* c, const char* why, dbe_daddr_t at) {
    dbe_gobj_t* go = c->n_go;
    dbe_daddr_t addr = c->n_addr;
    int level = c->n_level;
    dbe_bnode_release(c, false);
    char text[192];
    if (at != DBE_DADDR_NULL) {
        std::snprintf(text, sizeof text, "illegal index block contents (%s), addr %ld, level %d, parent addr %ld", why,
                      static_cast<long>(addr), level, static_cast<long>(at));
    } else {
        std::snprintf(text, sizeof text, "illegal index block contents (%s), addr %ld, level %d", why,
                      static_cast<long>(addr), level);
    }
    if (dbe_bnode_getindexcheck(go)) {
        text[0] = 'I';
        SsDbgPrintf("%s\n", text);
        return false;
    }
    dbe_db_printfileerror(SS_SRC_FILE, __LINE__, 0, text);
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
        if (dbe_bnode_getindexcheck(go)) {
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

bool dbe_btree_placechild(dbe_gobj_t* go, dbe_daddr_t root, dbe_bnode_t* const* held, int nheld, dbe_bnode_t* c) {
    if (c->n_addr == root) {
        c->n_unplaced = false;
        dbe_bnode_droplastfull(c);
        return true;
    }
    if (c->n_count == 0) {
        dbe_bnode_droplastfull(c);
        // A node an entry leads to holds key values (an emptied node
        // leaves its parent at once): one that holds none is a damaged
        // block (a zeroed header reads so), never an empty range.
        return misplaced(c, "empty node", DBE_DADDR_NULL);
    }
    // Every block reached is placed: its two key values live on the stack
    // unless the key values may be longer than the buffers.
    alignas(8) ss_byte_t fb[DBE_BTREE_KEYBUF];
    alignas(8) ss_byte_t lb[DBE_BTREE_KEYBUF];
    const bool onstack = dbe_bkeyinfo_getmaxkeylen(go->go_bkeyinfo) <= DBE_BTREE_KEYBUF;
    dbe_bkey_t* first = onstack ? dbe_bkey_of(fb) : dbe_bkey_init(go->go_bkeyinfo);
    dbe_bkey_t* last = onstack ? dbe_bkey_of(lb) : dbe_bkey_init(go->go_bkeyinfo);
    dbe_bnode_fullkeyat(c, 0, first);
    // The block check built the last one from its own walk (any change of
    // the node's keys drops it): otherwise the node is expanded again.
    if (c->n_lastfull != nullptr && !c->n_dirty) {
        dbe_bkey_copy(last, c->n_lastfull);
    } else {
        dbe_bnode_fullkeyat(c, c->n_count - 1, last);
    }
    dbe_bnode_droplastfull(c);
    // The route: each node above c sends both key values to the next one.
    dbe_daddr_t a = root;
    dbe_daddr_t at = root;  // where the route left c's range
    bool ok = true;
    for (int i = 0; ok; i++) {
        dbe_bnode_t* n = held != nullptr ? held[i] : dbe_bnode_gettrapped(go, a);
        if (n == nullptr) {
            ok = false;
            break;
        }
        at = n->n_addr;
        int level = n->n_level;
        dbe_daddr_t x = level > 0 ? dbe_bnode_findchild(n, first, 1) : DBE_DADDR_NULL;
        dbe_daddr_t y = level > 0 ? dbe_bnode_findchild(n, last, 1) : DBE_DADDR_NULL;
        if (held == nullptr) {
            dbe_bnode_release(n, false);
        }
        dbe_daddr_t next = held != nullptr ? (i + 1 < nheld ? held[i + 1]->n_addr : c->n_addr) : x;
        ok = level > c->n_level && x == next && y == next;
        if (level == c->n_level + 1) {
            ok = ok && x == c->n_addr;
            break;
        }
        if (held != nullptr && i + 1 >= nheld) {
            ok = false;
            break;
        }
        a = x;
    }
    if (!onstack) {
        dbe_bkey_done(first);
        dbe_bkey_done(last);
    }
    if (ok) {
        c->n_unplaced = false;
        return true;
    }
    return misplaced(c, "key range", at);
}

// ---- creation --------------------------------------------------------------------

dbe_btree_t* dbe_btree_init(dbe_gobj_t* go, dbe_daddr_t rootaddr) {
    dbe_btree_t* t = static_cast<dbe_btree_t*>(SsMemAlloc(sizeof(dbe_btree_t)));
    t->b_go = go;
    t->b_gatechk = GATE_CHK;
    t->b_usegate = false;
    t->b_reserved = 0;
    t->b_shape = 0;
    t->b_lastchange = 0;
    t->b_notedchange = 0;
    t->b_notedshares[0] = DBE_BNODE_NOSHARE;
    t->b_notedshares[1] = DBE_BNODE_NOSHARE;
    std::memset(&t->b_last, 0, sizeof t->b_last);
    t->b_last.ll_addr = DBE_DADDR_NULL;
    t->b_nolastleaf = false;
    t->b_nofront = false;
    t->b_nolater = false;
    t->b_nfront = 0;
    t->b_nlater = 0;
    t->b_nentrywalks = 0;
    t->b_nlastleaf = 0;
    t->b_filter = nullptr;
    t->b_nfiltergrows = 0;
    std::memset(&t->b_tail, 0, sizeof t->b_tail);
    t->b_tail.ta_addr = DBE_DADDR_NULL;
    t->b_notail = false;
    t->b_ntail = 0;
    dbe_bnode_t* root;
    if (rootaddr == DBE_DADDR_NULL) {
        int rc;
        root = dbe_bnode_create(go, &rc);
        if (root == nullptr && rc >= SU_ERR_FILE_OPEN_FAILURE && rc <= SU_ERR_DUPLICATE_FILENAME) {
            // No block for the root (a full disk): the file's own message.
            dbe_db_printfileerror(SS_SRC_FILE, __LINE__, rc, nullptr);
        }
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
        // The root covers every key value: its first one is the sentinel,
        // at every level.  Any other node written over the root (a leaf of
        // the same tree, a misdirected write) would otherwise hide the
        // rest of the tree without a word.  Checked once, at the open.
        const vtpl_t* v = root->n_count > 0 ? dbe_bkey_getvtpl(dbe_bnode_keyat(root, 0)) : nullptr;
        if (v == nullptr || vtpl_grosslen(v) != sizeof sentinel_vtpl ||
            std::memcmp(v, sentinel_vtpl, sizeof sentinel_vtpl) != 0) {
            (void)misplaced(root, "root", DBE_DADDR_NULL);
            root = nullptr;
        }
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
    dbe_btree_lastdone(t);
    dbe_btree_taildone(t);
    dbe_btree_filterdone(t);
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
        if (n->n_unplaced) {
            (void)dbe_btree_placechild(go, t->b_rootaddr, path->p_nodes, path->p_len, n);
        }
        path->p_nodes[path->p_len++] = n;
    }
}

void dbe_btree_releasepath(dbe_btree_t* t, dbe_btree_path_t* path) {
    for (int i = path->p_len - 1; i >= 0; i--) {
        dbe_bnode_t* n = path->p_nodes[i];
        if (i > 0 && n->n_count == 0) {
            dbe_btree_shapechanged(t);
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
        // The node and its entry in the parent get a new address.
        dbe_btree_shapechanged(t);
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
    dbe_btree_changed(t);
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
    dbe_btree_shapechanged(t);
    dbe_bnode_release(r, false);
    return rc;
}

int dbe_btree_insertpath(dbe_btree_t* t, dbe_btree_path_t* path, const dbe_bkey_t* k) {
    dbe_btree_changed(t);
    ss_uint8_t h;
    if (dbe_btree_filterbegin(t, k, &h)) {
        dbe_btree_filterset(t, h);
    }
    return insert_path(t, path, k, nullptr, nullptr);
}

int dbe_btree_deletepath(dbe_btree_t* t, dbe_btree_path_t* path, const dbe_bkey_t* k, int cmpmode,
                         bool deleteblobs, bool* p_collapse) {
    dbe_btree_changed(t);
    int i = path->p_len - 1;
    int rc = dbe_bnode_deletekey(path->p_nodes[i], k, cmpmode, true, deleteblobs);
    while (rc == DBE_RC_NODEEMPTY) {
        // An emptied node: its entry leaves the parent.
        dbe_btree_shapechanged(t);
        i--;
        ss_assert(i >= 0);
        rc = dbe_bnode_deletekey(path->p_nodes[i], k, cmpmode, true, deleteblobs);
    }
    *p_collapse = t->b_rootlevel > 0 && path->p_nodes[0]->n_count == 1;
    return rc;
}

void dbe_btree_collapse(dbe_btree_t* t) {
    dbe_btree_changed(t);
    dbe_gobj_t* go = t->b_go;
    dbe_bnode_t* r = bnode_get(go, t->b_rootaddr, DBE_CACHE_READWRITE);
    while (r->n_level > 0 && r->n_count == 1) {
        dbe_btree_shapechanged(t);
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

namespace {

int insert_into(dbe_btree_t* t, const dbe_bkey_t* k, bool* p_lonedelmark, ss_uint4_t* p_shares) {
    ss_uint8_t before = t->b_lastchange;
    dbe_btree_changed(t);
    if (p_lonedelmark != nullptr) {
        *p_lonedelmark = false;
    }
    dbe_bnode_t* leaf = dbe_btree_reachleaf(t, k);
    // Behind the tail no key value follows k in its leaf: nothing shared
    // is noted, no lone delete mark is found, as by the search's insert.
    int rc = dbe_btree_tailinsert(t, leaf, k, before);
    if (rc == DBE_RC_SUCC) {
        if (p_shares != nullptr) {
            p_shares[0] = DBE_BNODE_NOSHARE;
            p_shares[1] = DBE_BNODE_NOSHARE;
        }
    } else {
        ss_uint4_t endoff;
        rc = dbe_bnode_insertkey(leaf, k, p_lonedelmark, nullptr, p_shares, &endoff);
        dbe_btree_tailnote(t, leaf, k, rc == DBE_RC_SUCC ? endoff : DBE_BNODE_NOEND);
    }
    dbe_bnode_release(leaf, false);
    if (p_shares != nullptr && rc == DBE_RC_SUCC && p_shares[0] != DBE_BNODE_NOSHARE &&
        p_shares[1] != DBE_BNODE_NOSHARE) {
        t->b_notedchange = t->b_lastchange;
        t->b_notedshares[0] = p_shares[0];
        t->b_notedshares[1] = p_shares[1];
    }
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
    } else if (dbe_btree_lastsplits(t, &path)) {
        // The remembered leaf splits: its range may carry over.
        alignas(8) ss_byte_t sb[DBE_BTREE_KEYBUF];
        dbe_bkey_t* sep = dbe_bkey_of(sb);
        bool leafonly;
        rc = insert_path(t, &path, k, sep, &leafonly);
        if (leafonly) {
            dbe_btree_afterleafsplit(t, &path, k, sep);
        }
    } else {
        rc = dbe_btree_insertpath(t, &path, k);
    }
    dbe_btree_releasepath(t, &path);
    return rc;
}

// insert_into with k entered into the tree's filter: its line is fetched
// while the insert runs.
int insert_shares(dbe_btree_t* t, const dbe_bkey_t* k, bool* p_lonedelmark, ss_uint4_t* p_shares) {
    ss_uint8_t h;
    if (!dbe_btree_filterbegin(t, k, &h)) {
        return insert_into(t, k, p_lonedelmark, p_shares);
    }
    int rc = insert_into(t, k, p_lonedelmark, p_shares);
    dbe_btree_filterset(t, h);
    return rc;
}

}  // namespace

int dbe_btree_insert(dbe_btree_t* t, const dbe_bkey_t* k, bool* p_lonedelmark) {
    return insert_shares(t, k, p_lonedelmark, nullptr);
}

int dbe_btree_insertnoted(dbe_btree_t* t, const dbe_bkey_t* k) {
    ss_uint4_t shares[2];
    return insert_shares(t, k, nullptr, shares);
}

ss_uint8_t dbe_btree_notedshares(const dbe_btree_t* t, ss_uint4_t* p_shares) {
    if (t->b_notedchange == 0 || t->b_notedchange != t->b_lastchange) {
        return 0;
    }
    p_shares[0] = t->b_notedshares[0];
    p_shares[1] = t->b_notedshares[1];
    return t->b_notedchange;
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
        if (c == nullptr || (c->n_unplaced && !dbe_btree_placechild(go, t->b_rootaddr, nullptr, 0, c))) {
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
    // A leaf's key values are needed only two at a time (and its first for
    // the sentinel): three buffers of the largest key value size serve
    // every leaf of the check.
    dbe_bkey_t* leafkeys[3];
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
    // An internal node's key values bound its children's: all of them are
    // kept, in one block, until its subtrees are checked.
    ss_byte_t* block = nullptr;
    if (level > 0 && count > 0) {
        block = static_cast<ss_byte_t*>(SsMemAlloc(count * ks));
    }
    const dbe_bkey_t* first = nullptr;
    const dbe_bkey_t* prev = nullptr;
    for (ss_uint4_t i = 0; ok && i < count; i++) {
        dbe_bkey_t* k = block != nullptr ? dbe_bkey_of(block + i * ks) : c->leafkeys[i == 0 ? 0 : 1 + i % 2];
        dbe_bnode_fullkeyat(n, i, k);
        // The first entry of an internal node stands for everything below.
        bool boundlo = lo != nullptr && (level == 0 || i > 0);
        if ((prev != nullptr && dbe_bkey_compare(prev, k) >= 0) ||
            (boundlo && dbe_bkey_compare(k, lo) < 0) ||
            (hi != nullptr && dbe_bkey_compare(k, hi) >= 0)) {
            SsFPrintf(c->fp, "Bad key order in index block at address %ld, level %d, key %d\n", addr,
                      level, static_cast<int>(i));
            ok = false;
        }
        if (i == 0) {
            first = k;
        }
        prev = k;
    }
    if (ok && level == 0 && c->leftmost) {
        const vtpl_t* v = dbe_bkey_getvtpl(first);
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
            child[i] = static_cast<dbe_daddr_t>(dbe_bkey_getaddr(dbe_bkey_of(block + i * ks)));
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
        ok = check_node(c, cn, i == 0 ? lo : dbe_bkey_of(block + i * ks),
                        i + 1 < count ? dbe_bkey_of(block + (i + 1) * ks) : hi);
    }
    SsMemFree(child);
    if (block != nullptr) {
        SsMemFree(block);
    }
    return ok;
}

}  // namespace

bool dbe_btree_check(dbe_btree_t* t, bool, std::FILE* fp) {
    bool was = dbe_bnode_getindexcheck(t->b_go);
    dbe_bnode_setindexcheck(t->b_go, true);
    std::size_t ks = t->b_go->go_bkeyinfo->ki_maxkeylen;
    ss_byte_t* leafblock = static_cast<ss_byte_t*>(SsMemAlloc(3 * ks));
    checker_t c{t->b_go, fp, true, {dbe_bkey_of(leafblock), dbe_bkey_of(leafblock + ks), dbe_bkey_of(leafblock + 2 * ks)}};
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
    SsMemFree(leafblock);
    dbe_bnode_setindexcheck(t->b_go, was);
    return ok;
}

// ---- print and key sampling ------------------------------------------------------

namespace {

// The full key values of a held node, expanded once in order (maximum-size
// buffers).
struct nodekeys_t {
    std::size_t n = 0;
    dbe_bkey_t** keys = nullptr;
    // The full forms side by side in one allocation, each from an offset
    // that is a multiple of 8: a maximum-size block per key would cost a
    // fresh page for each.
    ss_byte_t* arena = nullptr;
    nodekeys_t(const dbe_bnode_t* node, const dbe_bkeyinfo_t* ki) {
        n = node->n_count;
        keys = static_cast<dbe_bkey_t**>(SsMemCalloc(n + 1, sizeof(dbe_bkey_t*)));
        // One walk over the stored key values: reaching each by its index
        // walks from the node's start (or its last search-aid sample) again.
        std::size_t room = static_cast<std::size_t>(dbe_bkeyinfo_getmaxkeylen(ki)) + 8;
        std::vector<std::size_t> at(n);
        std::size_t used = 0;
        std::size_t cap = 0;
        dbe_bkey_t* prev = dbe_bkey_init(ki);
        dbe_bkey_t* cur = dbe_bkey_init(ki);
        const ss_byte_t* p = dbe_bnode_getkeydata(node);
        for (std::size_t i = 0; i < n; i++) {
            const dbe_bkey_t* stored = dbe_bkey_of(p);
            if (i == 0) {
                dbe_bkey_copy(cur, stored);
            } else {
                dbe_bkey_expand(cur, prev, stored);
            }
            std::size_t len = dbe_bkey_getlength(cur);
            if (used + len > cap) {
                cap = std::max(cap * 2, used + len + room);
                arena = static_cast<ss_byte_t*>(arena == nullptr ? SsMemAlloc(cap) : SsMemRealloc(arena, cap));
            }
            std::memcpy(arena + used, dbe_bkey_bytes(cur), len);
            at[i] = used;
            used += (len + 7) & ~static_cast<std::size_t>(7);
            std::swap(prev, cur);
            p += dbe_bkey_getlength(stored);
        }
        dbe_bkey_done(prev);
        dbe_bkey_done(cur);
        for (std::size_t i = 0; i < n; i++) {
            keys[i] = dbe_bkey_of(arena + at[i]);
        }
    }
    ~nodekeys_t() {
        SsMemFree(arena);
        SsMemFree(keys);
    }
    nodekeys_t(const nodekeys_t&) = delete;
    nodekeys_t& operator=(const nodekeys_t&) = delete;
};

struct printer_t {
    dbe_gobj_t* go;
    std::FILE* fp;
    bool keys;
};

// The key values of a node, indented six blanks per level, a "Key id" line
// whenever the key id changes.  SYS_USERS clustering key values show only
// their reference parts.  A protected call: false when it faulted.
bool print_keys(printer_t* p, const dbe_bnode_t* n) {
    return SsDbgCatch([&] {
               nodekeys_t nk(n, p->go->go_bkeyinfo);
               int ni = 6 * (n->n_level < 0 ? 0 : n->n_level > 64 ? 64 : n->n_level);
               long lastid = -2;
               for (std::size_t i = 0; i < nk.n; i++) {
                   long id = dbe_bkey_getkeyid(nk.keys[i]);
                   if (id != lastid) {
                       SsFPrintf(p->fp, "%*sKey id = %ld %s\n", ni, "", id,
                                 dbe_bkey_isclust(nk.keys[i]) ? "Clustering key" : "");
                       lastid = id;
                   }
                   SsFPrintf(p->fp, "%*s  %d:", ni, "", static_cast<int>(i));
                   dbe_bkey_fprintmasked(p->fp, nk.keys[i]);
               }
           }) != 0;
}

// Prints the subtree at n (held; released here).
bool print_node(printer_t* p, dbe_bnode_t* n) {
    long addr = static_cast<long>(n->n_addr);
    int level = n->n_level;
    int count = static_cast<int>(n->n_count);
    int len = static_cast<int>(n->n_len);
    long cpnum = static_cast<long>(n->n_cpnum);
    bool ok = true;
    if (level == 0) {
        SsFPrintf(p->fp, "L[cnt:%d,len:%d,addr:%ld,cpnum:%ld]\n", count, len, addr, cpnum);
        if (p->keys && !print_keys(p, n)) {
            SsFPrintf(p->fp, "Illegal index data block at address %ld, level %d\n", addr, level);
            ok = false;
        }
        dbe_bnode_release(n, false);
        return ok;
    }
    dbe_daddr_t* child = static_cast<dbe_daddr_t*>(SsMemAlloc((n->n_count + 1) * sizeof(dbe_daddr_t)));
    if (SsDbgCatch([&] {
            nodekeys_t nk(n, p->go->go_bkeyinfo);
            for (std::size_t i = 0; i < nk.n; i++) {
                child[i] = static_cast<dbe_daddr_t>(dbe_bkey_getaddr(nk.keys[i]));
            }
        }) == 0) {
        SsFPrintf(p->fp, "Error in index block at address %ld, level %d\n", addr, level);
        SsMemFree(child);
        dbe_bnode_release(n, false);
        return false;
    }
    // The children of the first half, the node itself, the second half; the
    // node stays held for its own print in the middle.
    int half = count / 2;
    for (int i = 0; i < count; i++) {
        if (i == half) {
            SsFPrintf(p->fp, "I%d[cnt:%d,len:%d,addr:%ld,cpnum:%ld]\n", level, count, len, addr, cpnum);
            if (p->keys && !print_keys(p, n)) {
                SsFPrintf(p->fp, "Illegal index block at address %ld, level %d\n", addr, level);
                ok = false;
            }
        }
        dbe_bnode_t* cn = dbe_btree_reachchild(p->go, child[i], level, DBE_CACHE_READONLY);
        if (cn == nullptr) {
            SsFPrintf(p->fp, "Illegal index block address %ld in index leaf at addr %ld, level %d\n",
                      static_cast<long>(child[i]), addr, level);
            ok = false;
            if (!p->keys) {
                break;
            }
            continue;
        }
        if (!print_node(p, cn)) {
            ok = false;
            if (!p->keys) {
                break;
            }
        }
    }
    SsMemFree(child);
    dbe_bnode_release(n, false);
    return ok;
}

struct sampler_t {
    dbe_gobj_t* go;
    dbe_bkey_t* b;   // full key values of the range's ends
    dbe_bkey_t* e;
};

// n sample key values of the subtree at node (held; released here) into
// holders[0..n).  False when a child could not be read: sampling ends.
bool sample_node(sampler_t* s, dbe_bnode_t* node, dynvtpl_t* holders, long n) {
    if (n < 1) {
        dbe_bnode_release(node, false);
        return true;
    }
    nodekeys_t nk(node, s->go->go_bkeyinfo);
    const vtpl_t* bv = dbe_bkey_getvtpl(s->b);
    const vtpl_t* ev = dbe_bkey_getvtpl(s->e);
    if (node->n_level == 0) {
        std::size_t i = 0;
        while (i < nk.n && vtpl_compare(dbe_bkey_getvtpl(nk.keys[i]), bv) < 0) {
            i++;
        }
        if (i < nk.n && vtpl_compare(dbe_bkey_getvtpl(nk.keys[i]), ev) < 0) {
            long c = 0;
            if (n > 9) {
                for (std::size_t j = i; j < nk.n && vtpl_compare(dbe_bkey_getvtpl(nk.keys[j]), ev) < 0; j++) {
                    c++;
                }
            }
            if (c > 10 && c >= n) {
                long step = c / n > 10 ? c / n : 10;
                long taken = 0;
                // The leaf's last key value is never taken.
                for (std::size_t j = i; taken < n && j < i + static_cast<std::size_t>(c) && j + 1 < nk.n; j++) {
                    if (static_cast<long>(j) % step == 0) {
                        dynvtpl_setvtpl(&holders[taken++], dbe_bkey_getvtpl(nk.keys[j]));
                    }
                }
            } else {
                dynvtpl_setvtpl(&holders[0], dbe_bkey_getvtpl(nk.keys[i]));
            }
        }
        dbe_bnode_release(node, false);
        return true;
    }
    // The children whose ranges meet [B, E).
    std::size_t f = 0;
    while (f < nk.n && dbe_bkey_compare(nk.keys[f], s->b) < 0) {
        f++;
    }
    std::size_t first = 0;
    if (f == nk.n) {
        first = nk.n - 1;
    } else if (f > 0 && dbe_bkey_compare(s->b, nk.keys[f]) < 0) {
        first = f - 1;
    } else {
        first = f;
    }
    long addr = static_cast<long>(node->n_addr);
    int level = node->n_level;
    std::vector<dbe_daddr_t> children;
    children.push_back(static_cast<dbe_daddr_t>(dbe_bkey_getaddr(nk.keys[first])));
    for (std::size_t i = first + 1; i < nk.n && dbe_bkey_compare(nk.keys[i], s->e) < 0; i++) {
        children.push_back(static_cast<dbe_daddr_t>(dbe_bkey_getaddr(nk.keys[i])));
    }
    dbe_bnode_release(node, false);
    long c = static_cast<long>(children.size());
    auto sample_child = [&](long k, dynvtpl_t* h, long m) {
        dbe_daddr_t a = children[static_cast<std::size_t>(k)];
        dbe_bnode_t* cn = dbe_btree_reachchild(s->go, a, level, DBE_CACHE_READONLY);
        if (cn == nullptr) {
            SsDbgPrintf("Bad index block address %ld found in index leaf at addr %ld, level %d\n",
                        static_cast<long>(a), addr, level);
            return false;
        }
        return sample_node(s, cn, h, m);
    };
    if (c >= n) {
        for (long k = 0; k < n; k++) {
            if (!sample_child(k * c / n, &holders[k], 1)) {
                return false;
            }
        }
    } else {
        for (long k = 0; k < c; k++) {
            long at = k * n / c;
            if (at >= n) {
                break;
            }
            if (!sample_child(k, &holders[at], n / c)) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

bool dbe_btree_print(std::FILE* fp, dbe_btree_t* t, bool keys) {
    bool was = dbe_bnode_getindexcheck(t->b_go);
    dbe_bnode_setindexcheck(t->b_go, true);
    printer_t p{t->b_go, fp, keys};
    bool ok;
    dbe_bnode_t* root = dbe_bnode_gettrapped(t->b_go, t->b_rootaddr);
    if (root == nullptr) {
        SsFPrintf(fp, "Illegal index root block address %ld\n", static_cast<long>(t->b_rootaddr));
        ok = false;
    } else {
        ok = print_node(&p, root);
    }
    dbe_bnode_setindexcheck(t->b_go, was);
    return ok;
}

void dbe_btree_samplekeys(dbe_btree_t* t, const vtpl_t* begin, const vtpl_t* end, dynvtpl_t* holders, int n) {
    if (n < 1) {
        return;
    }
    dbe_bkeyinfo_t* ki = t->b_go->go_bkeyinfo;
    ss_uint4_t maxlen = dbe_bkey_getmaxvtpllen(dbe_bkeyinfo_getmaxkeylen(ki));
    if (vtpl_grosslen(begin) > maxlen || vtpl_grosslen(end) > maxlen) {
        // A bound no key value can be: the range is not an index range.
        return;
    }
    sampler_t s{t->b_go, dbe_bkey_initleaf(ki, 0, 0, begin), dbe_bkey_initleaf(ki, 0, 0, end)};
    dbe_bnode_t* root = dbe_bnode_gettrapped(t->b_go, t->b_rootaddr);
    if (root != nullptr) {
        (void)sample_node(&s, root, holders, n);
    }
    dbe_bkey_done(s.b);
    dbe_bkey_done(s.e);
}
