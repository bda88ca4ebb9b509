// tab1priv: privilege rows, the per-authorization cache of privilege
// entries and the checks on them (see tab1priv.h).
#include "table/tab1priv.h"

#include <cstring>

#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "table/tab0tli.h"
#include "table/tab0tran.h"
#include "table/tab1dd.h"
#include "types/dt0date.h"
#include "types/rs0cons.h"
#include "types/rs0rbuf.h"
#include "types/rs0relh.h"
#include "types/rs0sysi.h"

namespace {

// Matched by exact name in tb_priv_isprotected. The array has no nullptr at its end because that
// check walks it with a range-based for, unlike the two lists below.
const char* const protected_tables[] = {"SYS_USERS", "SYS_UROLE", "SYS_RELAUTH", "SYS_ATTAUTH"};

// Both public lists are walked until nullptr, so a name added here must stay in front of it.
// tb_priv_grantpublic asserts that each listed object is found.
const char* const public_tables[] = {"SYS_TABLES",  "SYS_COLUMNS", "SYS_VIEWS", "SYS_KEYPARTS",
                                     "SYS_KEYS",    "SYS_CARDINAL", "SYS_INFO", "SYS_SYNONYM",
                                     "SYS_TYPES",   "SQL_LANGUAGES", nullptr};
const char* const public_views[] = {"TABLES", "COLUMNS", "SERVER_INFO", nullptr};

// The id under which PUBLIC stands as a grantee in UR_ID. tb_priv_collect reads its rows for every
// user.
constexpr long PUBLIC_ID = 0;
constexpr ss_int4_t COLNO_MAX = 32767;      // above every column number of a row type

// Counts the revokes and drops of the process.  A cached entry read
// under an older count is stale; 0 marks an entry that never is.
unsigned long g_generation = 1;
// g_generation starts at 1 and only counts up, so a slot stamped 0 is told apart from those
// stamped with a count.
constexpr unsigned long GEN_PINNED = 0;

// ---- entries --------------------------------------------------------------------------

tb_priv_entry_t* entry_new(long id, ss_int4_t priv, ss_int4_t grant) {
    // The memory is raw, so each field is set here. The masks and the view tree start as nullptr
    // and are made only when a column grant is read or a view is resolved.
    auto* e = static_cast<tb_priv_entry_t*>(SsMemAlloc(sizeof(tb_priv_entry_t)));
    e->pe_id = id;
    e->pe_priv = priv;
    e->pe_grant = grant;
    e->pe_colmasks = nullptr;
    e->pe_viewtree = nullptr;
    return e;
}

// An entry owns its column masks and its view tree. The tree is made with entry_delete as its
// deleter, so su_rbt_done also frees the entries of the relations below a view.
void entry_free(tb_priv_entry_t* e) {
    SsMemFree(e->pe_colmasks);
    if (e->pe_viewtree != nullptr) {
        su_rbt_done(e->pe_viewtree);
    }
    SsMemFree(e);
}

void entry_delete(void* e) { entry_free(static_cast<tb_priv_entry_t*>(e)); }

// The order of the trees below: by object id.
int idcmp(long x, long y) { return x < y ? -1 : (x > y ? 1 : 0); }

int entry_cmp(void* a, void* b) {
    return idcmp(static_cast<tb_priv_entry_t*>(a)->pe_id, static_cast<tb_priv_entry_t*>(b)->pe_id);
}

// Searches pass the address of a long, not an entry, hence a second comparison next to entry_cmp.
// Both must order alike or lookups would miss inserted nodes.
int entry_keycmp(void* key, void* e) {
    return idcmp(*static_cast<long*>(key), static_cast<tb_priv_entry_t*>(e)->pe_id);
}

// ---- the cache ------------------------------------------------------------------------

// An entry of the cache and the ones it replaced, which handles opened
// before may still use.
struct entrybox {
    // Owned by the box. It is freed only with the whole slot, so a pointer given out by
    // tb_priv_getentry outlives a later refresh.
    tb_priv_entry_t* eb_entry;
    // The next older box, nullptr at the end of the chain. Each replacement adds one, so the chain
    // grows until the cache itself is freed.
    entrybox* eb_older;
};

// One object's element of an authorization's cache.
struct cacheslot {
    long cs_id;
    unsigned long cs_gen;   // g_generation when read, or GEN_PINNED
    entrybox* cs_box;
};

// Deleter of the cache tree: frees the current entry and every older one, so no handle may use an
// entry after its cache is gone.
void slot_delete(void* p) {
    auto* slot = static_cast<cacheslot*>(p);
    entrybox* b = slot->cs_box;
    while (b != nullptr) {
        // Read before the box is freed, since the link lives inside it.
        entrybox* older = b->eb_older;
        entry_free(b->eb_entry);
        SsMemFree(b);
        b = older;
    }
    SsMemFree(slot);
}

int slot_cmp(void* a, void* b) { return idcmp(static_cast<cacheslot*>(a)->cs_id, static_cast<cacheslot*>(b)->cs_id); }

int slot_keycmp(void* key, void* s) { return idcmp(*static_cast<long*>(key), static_cast<cacheslot*>(s)->cs_id); }

// Gives nullptr when there is no connection, no authorization or no cache. tb_priv_getentry then
// hands out no entry, which the checks below take as permission.
su_rbt_t* cacheof(rs_sysi_t* cd) {
    if (cd == nullptr) {
        return nullptr;
    }
    rs_auth_t* auth = rs_sysi_auth(cd);
    return auth != nullptr ? rs_auth_privcache(cd, auth) : nullptr;
}

// Makes e the cache's entry of its object; an entry there before stays
// alive behind it.
void cache_put(su_rbt_t* cache, tb_priv_entry_t* e, unsigned long gen) {
    long id = e->pe_id;
    auto* box = static_cast<entrybox*>(SsMemAlloc(sizeof(entrybox)));
    box->eb_entry = e;
    box->eb_older = nullptr;
    // The slot is changed in place rather than deleted and inserted again, because deleting it
    // would run slot_delete and free entries that open handles still hold.
    if (su_rbt_node_t* n = su_rbt_search(cache, &id); n != nullptr) {
        auto* slot = static_cast<cacheslot*>(su_rbtnode_getkey(n));
        box->eb_older = slot->cs_box;
        slot->cs_box = box;
        // The new stamp replaces the old one, so a pinned slot becomes an ordinary one, or the
        // reverse, according to the latest caller.
        slot->cs_gen = gen;
        return;
    }
    auto* slot = static_cast<cacheslot*>(SsMemAlloc(sizeof(cacheslot)));
    slot->cs_id = id;
    slot->cs_gen = gen;
    slot->cs_box = box;
    su_rbt_node_t* n = su_rbt_insert(cache, slot);
    // The search above found no slot with this id, so the insert cannot meet a duplicate.
    ss_assert(n != nullptr);
}

// ---- rows -----------------------------------------------------------------------------

bool isyes(const char* s) {
    if (s == nullptr) {
        return false;
    }
    // Trailing blanks are ignored, so a padded value still counts: "YES  " has length 5, is cut to
    // 3 and matches. "yes" and "YESS" do not match.
    std::size_t n = std::strlen(s);
    while (n > 0 && s[n - 1] == ' ') {
        n--;
    }
    return n == 3 && std::memcmp(s, "YES", 3) == 0;
}

// A cursor on a system table of the privileges; they are always there.
tb_tlicur_t* syscursor(tb_tlicon_t* tcon, const char* name) {
    tb_tlicur_t* c = tb_tlicur_create(tcon, RS_RELH_SYSSCHEMA, name);
    ss_assert(c != nullptr);
    return c;
}

// Must come before mustopen, so that the cursor opens with the restriction in place. A refused
// constraint stops the program rather than letting a grant or delete run over too many rows.
void constrid(tb_tlicur_t* c, const char* col, long value) {
    int rc = tb_tlicur_constrlong(c, col, RS_RELOP_EQUAL, value);
    ss_rc_assert(rc == TLI_RC_SUCC, rc);
}

void mustopen(tb_tlicur_t* c) {
    int rc = tb_tlicur_open(c);
    ss_rc_assert(rc == TLI_RC_SUCC, rc);
}

// Takes bits out of every matching row of an open cursor whose PRIV is
// bound to *p_priv: updated when bits remain, deleted when none.
void revokerows(tb_tlicur_t* c, ss_int4_t* p_priv, ss_int4_t bits) {
    while (tb_tlicur_next(c) == TLI_RC_SUCC) {
        // Rows that hold none of the bits are left untouched, which avoids needless writes.
        if ((*p_priv & bits) == 0) {
            continue;
        }
        *p_priv &= ~bits;
        // The update writes back the bound variable. With PRIV 5, revoking 4 leaves 1 and the row
        // is updated; revoking 5 leaves 0 and the row is deleted.
        if (*p_priv != 0) {
            (void)tb_tlicur_update(c);
        } else {
            (void)tb_tlicur_delete(c);
        }
    }
}

// An open cursor on the grants of table that grantor gave grantee on the
// object (on its column col unless -1), with PRIV bound to *p_priv and,
// where p_opt is given, GRANT_OPT to *p_opt.
tb_tlicur_t* opengrants(tb_tlicon_t* tcon, const char* table, long objid, int col, long granteeid, long grantorid,
                       ss_int4_t* p_priv, char** p_opt) {
    tb_tlicur_t* c = syscursor(tcon, table);
    (void)tb_tlicur_bindint(c, "PRIV", p_priv);
    // SYS_ATTAUTH has no GRANT_OPT column, so callers working on it pass nullptr here.
    if (p_opt != nullptr) {
        (void)tb_tlicur_bindstr(c, "GRANT_OPT", p_opt);
    }
    constrid(c, "REL_ID", objid);
    constrid(c, "UR_ID", granteeid);
    constrid(c, "GRANT_ID", grantorid);
    // With -1 the cursor covers all columns of the object. That is how a column revoke without a
    // column list reaches each of its rows.
    if (col != -1) {
        constrid(c, "ATTR_ID", col);
    }
    mustopen(c);
    return c;
}

// Stores a new grant row of table, on the object's column col unless -1;
// opt is its GRANT_OPT, none for a column grant, which has no such column.
void insertgrant(tb_tlicon_t* tcon, const char* table, long objid, int col, long granteeid, long grantorid,
                 ss_int4_t bits, const char* opt) {
    tb_tlicur_t* c = syscursor(tcon, table);
    // The binds take addresses, so the values are copied into variables of the bound type that
    // live until the insert has run.
    ss_int4_t relid = static_cast<ss_int4_t>(objid);
    ss_int4_t attrid = col;
    ss_int4_t urid = static_cast<ss_int4_t>(granteeid);
    ss_int4_t grantid = static_cast<ss_int4_t>(grantorid);
    ss_int4_t priv = bits;
    char* optvar = const_cast<char*>(opt);
    dt_date_t now;
    (void)dt_date_setnow(&now);
    (void)tb_tlicur_bindint(c, "REL_ID", &relid);
    if (col != -1) {
        (void)tb_tlicur_bindint(c, "ATTR_ID", &attrid);
    }
    (void)tb_tlicur_bindint(c, "UR_ID", &urid);
    (void)tb_tlicur_bindint(c, "PRIV", &priv);
    (void)tb_tlicur_bindint(c, "GRANT_ID", &grantid);
    (void)tb_tlicur_binddate(c, "GRANT_TIM", &now);
    if (opt != nullptr) {
        (void)tb_tlicur_bindstr(c, "GRANT_OPT", &optvar);
    }
    (void)tb_tlicur_insert(c);
    tb_tlicur_free(c);
}

// Deletes every row of table whose column equals value.
void deleteall(tb_tlicon_t* tcon, const char* table, const char* col, long value) {
    // The PRIV bits are not looked at and no grantor is named, so the rows of all grantees and
    // grantors go.
    tb_tlicur_t* c = syscursor(tcon, table);
    constrid(c, col, value);
    mustopen(c);
    while (tb_tlicur_next(c) == TLI_RC_SUCC) {
        (void)tb_tlicur_delete(c);
    }
    tb_tlicur_free(c);
}

// Grows a column mask array to hold column col (new words zero).
void growmasks(ss_uint4_t** p_masks, int col) {
    // Layout of a mask array: word 0 holds the number of columns covered, word 1 + col the
    // privilege bits of column col. nullptr stands for no columns.
    ss_uint4_t* m = *p_masks;
    ss_uint4_t n = m != nullptr ? m[0] : 0;
    ss_uint4_t want = static_cast<ss_uint4_t>(col) + 1;
    if (m != nullptr && want <= n) {
        return;
    }
    // One word more than the columns, for the count. Growing from nothing for column 2 gives want
    // 3, four words allocated, words 1 to 3 zeroed and word 0 set to 3.
    m = static_cast<ss_uint4_t*>(SsMemRealloc(m, (want + 1) * sizeof(ss_uint4_t)));
    // Starts at the old count, so masks already collected survive the growth. The new words must
    // be zero because the caller ORs bits into them.
    for (ss_uint4_t i = n; i < want; i++) {
        m[1 + i] = 0;
    }
    m[0] = want;
    *p_masks = m;
}

// The ids of the roles the user is a member of (ended by -1; SsMemFree).
long* rolesof(tb_tlicon_t* tcon, long userid) {
    tb_tlicur_t* c = syscursor(tcon, "SYS_UROLE");
    ss_int4_t rid = 0;
    (void)tb_tlicur_bindint(c, "R_ID", &rid);
    constrid(c, "U_ID", userid);
    mustopen(c);
    std::size_t n = 0;
    std::size_t cap = 4;
    long* ids = static_cast<long*>(SsMemAlloc(cap * sizeof(long)));
    while (tb_tlicur_next(c) == TLI_RC_SUCC) {
        // Keeps one place free for the closing -1. With a capacity of 4, three ids fit, and the
        // fourth first doubles the array to 8.
        if (n + 1 == cap) {
            cap *= 2;
            ids = static_cast<long*>(SsMemRealloc(ids, cap * sizeof(long)));
        }
        ids[n++] = rid;
    }
    ids[n] = -1;
    tb_tlicur_free(c);
    return ids;
}

// Commits and frees a connection made for reading.
void endread(tb_tlicon_t* tcon) {
    (void)tb_tlicon_commit(tcon);
    tb_tlicon_free(tcon);
}

// The entry of a non-administrator: its collected privileges and, under a
// user switch, the login user's too.
tb_priv_entry_t* collectentry(rs_sysi_t* cd, rs_auth_t* auth, long id) {
    tb_priv_entry_t* e = entry_new(id, 0, 0);
    tb_tlicon_t* tcon = tb_tlicon_createsys(cd);
    // Starts from the zeroed entry. The collecting functions only add bits, so the second call
    // below forms the union of both users' privileges.
    tb_priv_collect(tcon, id, rs_auth_userid(cd, auth), &e->pe_priv, &e->pe_grant, &e->pe_colmasks);
    if (rs_auth_isswitched(cd, auth)) {
        tb_priv_collect(tcon, id, rs_auth_loginuserid(cd, auth), &e->pe_priv, &e->pe_grant, &e->pe_colmasks);
    }
    endread(tcon);
    return e;
}

}  // namespace

// ---- rows -----------------------------------------------------------------------------

int tb_priv_grantrel(tb_tlicon_t* tcon, bool revoke, long grantorid, bool grantopt, long objid, ss_int4_t bits,
                     long granteeid) {
    ss_int4_t priv = 0;
    char* opt = nullptr;
    tb_tlicur_t* c = opengrants(tcon, "SYS_RELAUTH", objid, -1, granteeid, grantorid, &priv, &opt);
    // A revoke ignores grantopt: it takes the bits from each row this grantor gave this grantee,
    // whether or not the row carries the grant option.
    if (revoke) {
        revokerows(c, &priv, bits);
        tb_tlicur_free(c);
        tb_trans_setprivchanged(tb_tlicon_cd(tcon), tb_tlicon_trans(tcon));
        return 1;
    }
    bool found = false;
    // Each fetch refills priv and opt. Only an identical row counts as found: if a row has PRIV 3
    // and 1 is granted, a second row is stored, and readers OR the two together.
    while (!found && tb_tlicur_next(c) == TLI_RC_SUCC) {
        found = priv == bits && isyes(opt) == grantopt;
    }
    tb_tlicur_free(c);
    if (found) {
        return 1;
    }
    insertgrant(tcon, "SYS_RELAUTH", objid, -1, granteeid, grantorid, bits, grantopt ? "YES" : "NO");
    return 1;
}

int tb_priv_grantrellist(tb_tlicon_t* tcon, bool revoke, long grantorid, bool grantopt, long objid,
                         ss_int4_t bits, const long* granteeids, su_err_t** p_errh) {
    // The list ends with -1. Failure is read from the transaction, not from the return value of
    // tb_priv_grantrel, which is 1 either way.
    for (const long* g = granteeids; *g != -1; g++) {
        (void)tb_priv_grantrel(tcon, revoke, grantorid, grantopt, objid, bits, *g);
        if (tb_trans_isfailed(tb_tlicon_cd(tcon), tb_tlicon_trans(tcon))) {
            rs_error_create(p_errh, tb_trans_errcode(tb_tlicon_cd(tcon), tb_tlicon_trans(tcon)));
            return 0;
        }
    }
    return 1;
}

int tb_priv_grantatt(tb_tlicon_t* tcon, bool revoke, long grantorid, long objid, ss_int4_t bits, long granteeid,
                     int col) {
    ss_int4_t priv = 0;
    tb_tlicur_t* c = opengrants(tcon, "SYS_ATTAUTH", objid, col, granteeid, grantorid, &priv, nullptr);
    // A revoke may come with col -1, meaning all columns, so the check that col is a real column
    // stands after this branch.
    if (revoke) {
        revokerows(c, &priv, bits);
        tb_tlicur_free(c);
        tb_trans_setprivchanged(tb_tlicon_cd(tcon), tb_tlicon_trans(tcon));
        return 1;
    }
    ss_assert(col >= 0);
    bool found = false;
    while (!found && tb_tlicur_next(c) == TLI_RC_SUCC) {
        found = priv == bits;
    }
    tb_tlicur_free(c);
    if (found) {
        return 1;
    }
    insertgrant(tcon, "SYS_ATTAUTH", objid, col, granteeid, grantorid, bits, nullptr);
    return 1;
}

int tb_priv_grantattcols(tb_tlicon_t* tcon, bool revoke, long grantorid, long objid, ss_int4_t bits,
                         long granteeid, const int* cols, su_err_t** p_errh) {
    rs_sysi_t* cd = tb_tlicon_cd(tcon);
    tb_trans_t* trans = tb_tlicon_trans(tcon);
    // No column list means every column, which is allowed only for a revoke. A grant must name its
    // columns, as each one gets its own row.
    if (cols == nullptr) {
        ss_assert(revoke);
        (void)tb_priv_grantatt(tcon, revoke, grantorid, objid, bits, granteeid, -1);
    } else {
        // Stops at the first column that fails the transaction. The check after the loop then
        // turns that failure into an error for the caller.
        for (const int* c = cols; *c != -1 && !tb_trans_isfailed(cd, trans); c++) {
            (void)tb_priv_grantatt(tcon, revoke, grantorid, objid, bits, granteeid, *c);
        }
    }
    if (tb_trans_isfailed(cd, trans)) {
        rs_error_create(p_errh, tb_trans_errcode(cd, trans));
        return 0;
    }
    return 1;
}

int tb_priv_grantattlist(tb_tlicon_t* tcon, bool revoke, long grantorid, long objid, ss_int4_t bits,
                         const long* granteeids, const int* cols, su_err_t** p_errh) {
    for (const long* g = granteeids; *g != -1; g++) {
        // The error was already created for the failing grantee, so it is passed on as it is and
        // the remaining grantees are skipped.
        if (tb_priv_grantattcols(tcon, revoke, grantorid, objid, bits, *g, cols, p_errh) == 0) {
            return 0;
        }
    }
    return 1;
}

int tb_priv_deleterelauth(tb_tlicon_t* tcon, long objid) {
    deleteall(tcon, "SYS_RELAUTH", "REL_ID", objid);
    return 1;
}

int tb_priv_deleteattauth(tb_tlicon_t* tcon, long objid) {
    deleteall(tcon, "SYS_ATTAUTH", "REL_ID", objid);
    return 1;
}

int tb_priv_droprel(tb_tlicon_t* tcon, long objid) {
    (void)tb_priv_deleterelauth(tcon, objid);
    (void)tb_priv_deleteattauth(tcon, objid);
    // Marks the transaction as having changed privileges, as the revoking branches above do. The
    // two delete functions do not mark it when called on their own.
    tb_trans_setprivchanged(tb_tlicon_cd(tcon), tb_tlicon_trans(tcon));
    return 1;
}

// Adds to *p_priv and *p_grant without clearing them, so the caller must set them first. This lets
// one pair of variables gather the rows of several grantees.
void tb_priv_readrelauth(tb_tlicon_t* tcon, long objid, long urid, ss_int4_t* p_priv, ss_int4_t* p_grant) {
    tb_tlicur_t* c = syscursor(tcon, "SYS_RELAUTH");
    ss_int4_t priv = 0;
    char* opt = nullptr;
    (void)tb_tlicur_bindint(c, "PRIV", &priv);
    (void)tb_tlicur_bindstr(c, "GRANT_OPT", &opt);
    constrid(c, "REL_ID", objid);
    constrid(c, "UR_ID", urid);
    mustopen(c);
    while (tb_tlicur_next(c) == TLI_RC_SUCC) {
        *p_priv |= priv;
        // Only rows with the option add to the grant bits. Rows of PRIV 1 with YES and PRIV 2 with
        // NO give privileges 3 but grant bits 1.
        if (isyes(opt)) {
            *p_grant |= priv;
        }
    }
    tb_tlicur_free(c);
}

void tb_priv_readattauth(tb_tlicon_t* tcon, long objid, long urid, ss_uint4_t** p_colmasks) {
    tb_tlicur_t* c = syscursor(tcon, "SYS_ATTAUTH");
    ss_int4_t priv = 0;
    ss_int4_t attr = 0;
    (void)tb_tlicur_bindint(c, "PRIV", &priv);
    (void)tb_tlicur_bindint(c, "ATTR_ID", &attr);
    constrid(c, "REL_ID", objid);
    constrid(c, "UR_ID", urid);
    mustopen(c);
    while (tb_tlicur_next(c) == TLI_RC_SUCC) {
        // A stored number outside any row type (a damaged row) grants
        // nothing, rather than sizing the masks by it.
        if (attr < 0 || attr > COLNO_MAX) {
            continue;
        }
        // Must come before the store below: it makes word 1 + attr exist and may move the array,
        // which is why the pointer is read again through p_colmasks.
        growmasks(p_colmasks, attr);
        (*p_colmasks)[1 + attr] |= static_cast<ss_uint4_t>(priv);
    }
    tb_tlicur_free(c);
}

// Unites what the user holds directly, through PUBLIC and through each role. A caller that passes
// no p_colmasks leaves column grants out altogether.
void tb_priv_collect(tb_tlicon_t* tcon, long objid, long userid, ss_int4_t* p_priv, ss_int4_t* p_grant,
                     ss_uint4_t** p_colmasks) {
    auto one = [&](long urid) {
        tb_priv_readrelauth(tcon, objid, urid, p_priv, p_grant);
        if (p_colmasks != nullptr) {
            tb_priv_readattauth(tcon, objid, urid, p_colmasks);
        }
    };
    one(userid);
    // When the user is PUBLIC itself its rows have just been read, so a second pass would add
    // nothing.
    if (userid != PUBLIC_ID) {
        one(PUBLIC_ID);
    }
    long* roles = rolesof(tcon, userid);
    for (const long* r = roles; *r != -1; r++) {
        one(*r);
    }
    SsMemFree(roles);
}

// ---- cache and checks -----------------------------------------------------------------

void tb_priv_initcache(rs_sysi_t* cd, rs_auth_t* auth) {
    // An existing cache is kept, since open handles may point at entries in it.
    if (auth->a_privcache == nullptr) {
        rs_auth_setprivcache(cd, auth, su_rbt_inittwocmp(slot_cmp, slot_keycmp, slot_delete));
    }
}

// Frees nothing. Slots stamped with the old count no longer match and are read again at their next
// lookup: one stamped 5 is stale once the count is 6.
void tb_priv_invalidate() { g_generation++; }

// Leaves *p_entry as nullptr when there is no cache. Otherwise the entry belongs to the cache and
// the caller must not free it.
void tb_priv_getentry(rs_sysi_t* cd, long id, bool sysrel, tb_priv_entry_t** p_entry) {
    *p_entry = nullptr;
    su_rbt_t* cache = cacheof(cd);
    if (cache == nullptr) {
        return;
    }
    if (su_rbt_node_t* n = su_rbt_search(cache, &id); n != nullptr) {
        auto* slot = static_cast<cacheslot*>(su_rbtnode_getkey(n));
        // A stale slot falls through to a fresh read. cache_put then places the new entry in front
        // and keeps the old one alive behind it.
        if (slot->cs_gen == g_generation || slot->cs_gen == GEN_PINNED) {
            *p_entry = slot->cs_box->eb_entry;
            return;
        }
    }
    rs_auth_t* auth = rs_sysi_auth(cd);
    tb_priv_entry_t* e;
    if (sysrel) {
        // System relations get a fixed set of bits and no grant bits, whoever asks. This is tested
        // before the administrator case, so administrators get the same entry for them.
        e = entry_new(id, TB_PRIV_SYSREL, 0);
    } else if (rs_auth_isadmin(cd, auth)) {
        // -1 has every bit set, so any test on the privilege or grant bits succeeds without
        // reading a row.
        e = entry_new(id, -1, -1);
    } else {
        e = collectentry(cd, auth, id);
    }
    cache_put(cache, e, g_generation);
    *p_entry = e;
}

// Narrows a view's entry by what the view's owner may do on one underlying relation. Called once
// for each relation, it leaves the view with the bits that all of them allow.
int tb_priv_getviaview(rs_sysi_t* cd, long relid, bool sysrel, long, const char* viewschema,
                       tb_priv_entry_t* viewentry, su_err_t**) {
    if (viewentry == nullptr) {
        return 1;
    }
    if (viewentry->pe_viewtree == nullptr) {
        viewentry->pe_viewtree = su_rbt_inittwocmp(entry_cmp, entry_keycmp, entry_delete);
    } else if (su_rbt_search(viewentry->pe_viewtree, &relid) != nullptr) {
        // This relation has already been joined into the view's entry, so the rows need not be
        // read again.
        return 1;
    }
    tb_priv_entry_t* re;
    if (sysrel) {
        re = entry_new(relid, TB_PRIV_SYSREL, 0);
    } else {
        rs_auth_t* auth = rs_sysi_auth(cd);
        bool useradmin = auth != nullptr && rs_auth_isadmin(cd, auth);
        long ownerid = PUBLIC_ID;
        bool owneradmin = false;
        tb_tlicon_t* tcon = tb_tlicon_createsys(cd);
        if (viewschema == nullptr || !tb_user_find(tcon, viewschema, nullptr, &ownerid, &owneradmin, nullptr)) {
            // With no schema or no such user, only what PUBLIC and its roles hold on the relation
            // counts. Both values are set again in case the search changed them.
            ownerid = PUBLIC_ID;
            owneradmin = false;
        }
        if (useradmin || owneradmin) {
            // If the user or the owner is an administrator, the relation takes no privilege bits
            // from the view.
            re = entry_new(relid, -1, -1);
        } else {
            re = entry_new(relid, 0, 0);
            // The owner's rows are read, not the current user's, so a user can reach data through
            // a view without a grant on the relation itself. Column grants are not collected.
            tb_priv_collect(tcon, relid, ownerid, &re->pe_priv, &re->pe_grant, nullptr);
        }
        endread(tcon);
    }
    // The tree owns the entry from here on and also records that the relation is done. The join
    // below only reads it.
    su_rbt_node_t* n = su_rbt_insert(viewentry->pe_viewtree, re);
    ss_assert(n != nullptr);
    tb_priv_joinview(viewentry, re);
    return 1;
}

void tb_priv_joinview(tb_priv_entry_t* viewentry, const tb_priv_entry_t* relentry) {
    // ALTER is kept out of the narrowing, so the view keeps or lacks it by its own grants. Leaving
    // ALTER aside, a view with bits 3 over a relation with bits 1 ends with 1.
    viewentry->pe_priv &= relentry->pe_priv | TB_PRIV_ALTER;
    // Column grants on the view are dropped, as the relation's entry holds no column masks to
    // narrow them by. tb_priv_hascol is then false for each column of this entry.
    SsMemFree(viewentry->pe_colmasks);
    viewentry->pe_colmasks = nullptr;
}

void tb_priv_setcreator(rs_sysi_t* cd, long id, ss_int4_t bits, bool grant) {
    su_rbt_t* cache = cacheof(cd);
    if (cache == nullptr) {
        return;
    }
    // Pinned, so tb_priv_getentry returns it without reading the privilege rows, and
    // tb_priv_invalidate does not make it stale.
    cache_put(cache, entry_new(id, bits, grant ? bits : 0), GEN_PINNED);
}

bool tb_priv_hasgrant(rs_sysi_t* cd, long id, bool sysrel, ss_int4_t bits) {
    tb_priv_entry_t* e = nullptr;
    tb_priv_getentry(cd, id, sysrel, &e);
    // One common bit is enough here, whereas tb_priv_has wants them all. With grant bits 1, asking
    // for 3 succeeds.
    return e == nullptr || (e->pe_grant & bits) != 0;
}

bool tb_priv_canalter(const tb_priv_entry_t* entry) {
    return entry == nullptr || (entry->pe_priv & TB_PRIV_ALTER) != 0;
}

bool tb_priv_any(const tb_priv_entry_t* entry) {
    // The mask array exists once a column row has been read, so a user with only column grants
    // also counts as having some privilege.
    return entry == nullptr || entry->pe_priv != 0 || entry->pe_colmasks != nullptr;
}

bool tb_priv_has(const tb_priv_entry_t* entry, ss_int4_t bits) {
    // All the bits must be there: an entry with 1 fails a request for 3. A missing entry passes,
    // as in the other checks.
    return entry == nullptr || (entry->pe_priv & bits) == bits;
}

bool tb_priv_hascols(const tb_priv_entry_t* entry) { return entry == nullptr || entry->pe_colmasks != nullptr; }

bool tb_priv_hascol(const tb_priv_entry_t* entry, int col, ss_int4_t bits) {
    if (entry == nullptr) {
        return true;
    }
    const ss_uint4_t* m = entry->pe_colmasks;
    // Columns past the last one with a grant have no word in the array, so the bound must be
    // tested before indexing. With a count of 3, column 3 is refused.
    if (m == nullptr || col < 0 || static_cast<ss_uint4_t>(col) >= m[0]) {
        return false;
    }
    // Looks at the column's own mask only. A privilege on the whole relation does not show here
    // and has to be tested with tb_priv_has.
    return (m[1 + col] & static_cast<ss_uint4_t>(bits)) != 0;
}

// ---- PUBLIC's catalog and the schema check ----------------------------------------------

void tb_priv_grantpublic(rs_sysi_t* cd, const char* const* tables, const char* const* views) {
    rs_rbuf_t* rbuf = rs_sysi_rbuf(cd);
    long grantor = rs_sysi_userid(cd);
    // The grants run on a connection of their own and are committed together below, after both
    // lists. Either list may be nullptr.
    tb_tlicon_t* tcon = tb_tlicon_createsys(cd);
    for (const char* const* t = tables; t != nullptr && *t != nullptr; t++) {
        rs_entname_t en;
        rs_entname_initbuf(&en, RS_RELH_SYSSCHEMA, *t);
        rs_relh_t* relh = tb_dd_findrel(cd, rbuf, &en, nullptr, nullptr);
        ss_assert(relh != nullptr);
        (void)tb_priv_grantrel(tcon, false, grantor, false, rs_relh_relid(cd, relh), TB_PRIV_SYSREL, PUBLIC_ID);
        rs_relh_done(cd, relh);
    }
    for (const char* const* v = views; v != nullptr && *v != nullptr; v++) {
        rs_entname_t en;
        rs_entname_initbuf(&en, RS_RELH_SYSSCHEMA, *v);
        rs_viewh_t* viewh = tb_dd_findview(cd, rbuf, &en, nullptr, nullptr);
        ss_assert(viewh != nullptr);
        (void)tb_priv_grantrel(tcon, false, grantor, false, rs_viewh_viewid(cd, viewh), TB_PRIV_SYSREL, PUBLIC_ID);
        rs_viewh_done(cd, viewh);
    }
    int rc = tb_tlicon_commit(tcon);
    ss_rc_assert(rc == TLI_RC_SUCC, tb_tlicon_errcode(tcon));
    tb_tlicon_free(tcon);
}

void tb_priv_grantpublicsys(rs_sysi_t* cd) { tb_priv_grantpublic(cd, public_tables, public_views); }

// Takes over the tree of names and frees it at the end; the caller must not use it afterwards.
void tb_priv_grantpubliclist(rs_sysi_t* cd, su_rbt_t* names) {
    std::size_t n = su_rbt_nelems(names);
    // One place more than the names, for the nullptr that ends the list. The array only borrows
    // the strings from the tree.
    auto** list = static_cast<const char**>(SsMemAlloc((n + 1) * sizeof(char*)));
    std::size_t i = 0;
    for (su_rbt_node_t* node = su_rbt_min(names, nullptr); node != nullptr; node = su_rbt_succ(names, node)) {
        list[i++] = static_cast<const char*>(su_rbtnode_getkey(node));
    }
    list[i] = nullptr;
    tb_priv_grantpublic(cd, list, nullptr);
    SsMemFree(list);
    // Must come after the grants, since the names in the list are the tree's own keys.
    su_rbt_done(names);
}

int tb_priv_schemaok(rs_sysi_t* cd, tb_trans_t* trans, const rs_entname_t* name, long* p_userid,
                     su_err_t** p_errh) {
    rs_auth_t* auth = rs_sysi_auth(cd);
    *p_userid = rs_auth_userid(cd, auth);
    const char* schema = rs_entname_schema(name);
    // No schema, or the user's own, needs no further right, and *p_userid already holds the
    // current user's id.
    if (schema == nullptr || std::strcmp(schema, rs_auth_username(cd, auth)) == 0) {
        return 1;
    }
    // Tested before the schema is looked up, so an ordinary user gets the same error whether or
    // not that user name exists.
    if (!rs_auth_isadmin(cd, auth)) {
        rs_error_create(p_errh, E_NOPRIV);
        return 0;
    }
    // Uses the caller's transaction rather than a new one, so the connection is freed here without
    // a commit.
    tb_tlicon_t* tcon = tb_tlicon_createtrans(cd, trans);
    long id = 0;
    bool found = tb_user_find(tcon, schema, nullptr, &id, nullptr, nullptr) != 0;
    tb_tlicon_free(tcon);
    if (!found) {
        rs_error_create(p_errh, E_ILLUSERNAME_S, schema);
        return 0;
    }
    *p_userid = id;
    return 1;
}

bool tb_priv_isprotected(const char* name) {
    for (const char* p : protected_tables) {
        // The comparison is exact and takes case into account, so name must be spelled as in the
        // list.
        if (std::strcmp(p, name) == 0) {
            return true;
        }
    }
    return false;
}
