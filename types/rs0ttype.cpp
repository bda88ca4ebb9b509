// rs0ttype: tuple types (see rs0ttype.h): the shared copy-on-write body with
// its entries, name tree and user index map, and the handle operations.
#include "types/rs0ttype.h"

#include <cstring>

#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "types/rs0sysi.h"

namespace {

// Implements tuple types as handles over one reference-counted body, which is a single block of
// header plus entries. A setter first gets a body that its handle holds alone, appends an entry if
// the index asks for one, stores the possibly moved block back in the handle and lets a body-level
// function make the change. Readers go straight to the body and take no lock. The link count goes
// up and down under the connection context's mutex. Name strings belong to the entries; tree nodes
// only point at them, so a node goes before its string.
constexpr ss_uint4_t TTYPE_INITCAP = 4;

std::size_t body_size(ss_uint4_t capacity) {
    return sizeof(rs_ttype_body_t) + capacity * sizeof(rs_ttype_entry_t);
}

// The pointer is good only until the next append, which may move the block the entries live in.
rs_ttype_entry_t* body_entry(rs_ttype_body_t* body, int physindex) {
    ss_assert(physindex >= 0 && static_cast<ss_uint4_t>(physindex) < body->tb_nphys);
    return &rs_ttype_body_entries(body)[physindex];
}

// Inserts compare two nodes and searches compare a bare name with a node; both use strcmp, so they
// agree on the order.
su_rbt_t* nametree_init() {
    return su_rbt_inittwocmp(rs_ttype_namenodecmp, rs_ttype_namekeycmp, rs_ttype_namenode_done);
}

// The node that holds exactly this name, or null.
su_rbt_node_t* nametree_find(rs_ttype_body_t* body, const char* name) {
    return su_rbt_search(body->tb_nametree, const_cast<char*>(name));
}

// The handle's body, made private first when another handle shares it.
rs_ttype_body_t* ttype_writable(rs_sysi_t* cd, rs_ttype_t* ttype) {
    rs_ttype_body_t* body = ttype->tt_body;
    // Test, copy and decrement form one mutex section. Otherwise two handles could both see a
    // count of 2, both copy, and bring the old body to 0 with nobody left to free it. Inside it
    // the decrement cannot reach 0, because the count was above 1.
    rs_sysi_mutexenter(cd);
    if (body->tb_nlink > 1) {
        rs_ttype_body_t* copy = rs_ttype_body_copy(cd, body);
        body->tb_nlink--;
        ttype->tt_body = copy;
        body = copy;
    }
    rs_sysi_mutexexit(cd);
    return body;
}

// The writable body with physindex present: an index equal to the physical
// count appends one entry first.
rs_ttype_body_t* ttype_reach(rs_sysi_t* cd, rs_ttype_t* ttype, int physindex, bool userattr) {
    rs_ttype_body_t* body = ttype_writable(cd, ttype);
    ss_assert(physindex >= 0 && static_cast<ss_uint4_t>(physindex) <= body->tb_nphys);
    // With 3 entries, index 2 uses an existing entry, index 3 appends and index 4 fails the
    // assertion. userattr counts only for an append; an existing entry stays user or physical-only
    // as it was.
    if (static_cast<ss_uint4_t>(physindex) == body->tb_nphys) {
        body = rs_ttype_body_append(cd, body, userattr);
        ttype->tt_body = body;
    }
    return body;
}

// The writable body and the physical index of a user index; an index at or
// past the user count appends a user attribute.
rs_ttype_body_t* ttype_reachsql(rs_sysi_t* cd, rs_ttype_t* ttype, int sqlindex, int* p_physindex) {
    ss_assert(sqlindex >= 0);
    rs_ttype_body_t* body = ttype_writable(cd, ttype);
    // The new entry gets the next free user index, not the one asked for: with 2 user attributes,
    // index 5 appends user index 2, and a second call with 5 appends yet another entry.
    if (static_cast<ss_uint4_t>(sqlindex) >= body->tb_nuser) {
        body = rs_ttype_body_append(cd, body, true);
        ttype->tt_body = body;
        *p_physindex = static_cast<int>(body->tb_nphys) - 1;
    } else {
        *p_physindex = body->tb_indexmap[sqlindex];
    }
    return body;
}

}  // namespace

// ---- name nodes -------------------------------------------------------------

rs_ttype_namenode_t* rs_ttype_namenode_init(const char* name, int physindex) {
    rs_ttype_namenode_t* nn = static_cast<rs_ttype_namenode_t*>(SsMemAlloc(sizeof(rs_ttype_namenode_t)));
    // The node keeps the caller's pointer, so the string must live at least as long as the node.
    nn->nn_name = name;
    nn->nn_physindex = physindex;
    return nn;
}

void rs_ttype_namenode_done(void* node) { SsMemFree(node); }

int rs_ttype_namenodecmp(void* node1, void* node2) {
    return std::strcmp(static_cast<rs_ttype_namenode_t*>(node1)->nn_name,
                       static_cast<rs_ttype_namenode_t*>(node2)->nn_name);
}

int rs_ttype_namekeycmp(void* name, void* node) {
    return std::strcmp(static_cast<const char*>(name), static_cast<rs_ttype_namenode_t*>(node)->nn_name);
}

// ---- body -------------------------------------------------------------------

rs_ttype_body_t* rs_ttype_body_init(rs_sysi_t*) {
    rs_ttype_body_t* body = static_cast<rs_ttype_body_t*>(SsMemAlloc(body_size(TTYPE_INITCAP)));
    body->tb_nlink = 1;
    body->tb_nametree = nametree_init();
    // The map is allocated by the first user attribute, so readers must check an index against
    // tb_nuser before they touch it.
    body->tb_indexmap = nullptr;
    body->tb_nuser = 0;
    body->tb_nphys = 0;
    body->tb_capacity = TTYPE_INITCAP;
    return body;
}

// The caller must go on with the returned pointer and drop the old one. Only a body with a single
// holder may come here, since other handles would keep the address from before the move.
rs_ttype_body_t* rs_ttype_body_append(rs_sysi_t*, rs_ttype_body_t* body, bool userattr) {
    if (body->tb_nphys == body->tb_capacity) {
        ss_uint4_t cap = body->tb_capacity * 2;
        // Doubling takes the fifth append from 4 to 8 entries. The name tree survives the move
        // because its nodes hold string pointers and indexes, not entry addresses.
        body = static_cast<rs_ttype_body_t*>(SsMemRealloc(body, body_size(cap)));
        body->tb_capacity = cap;
        // The map always has as many slots as the block has entries. As tb_nuser never exceeds
        // tb_nphys, the store further down needs no check of its own.
        if (body->tb_indexmap != nullptr) {
            body->tb_indexmap =
                static_cast<ss_int4_t*>(SsMemRealloc(body->tb_indexmap, cap * sizeof(ss_int4_t)));
        }
    }
    ss_uint4_t phys = body->tb_nphys++;
    rs_ttype_entry_t* e = &rs_ttype_body_entries(body)[phys];
    e->te_name = nullptr;
    e->te_attrid = -1;
    e->te_sqlindex = -1;
    std::memset(&e->te_atype, 0, sizeof(e->te_atype));
    // Marks the zeroed type as not set; rs_ttype_sql_atype tests this kind and returns null for
    // it.
    e->te_atype.at_attrtype = RS_ATTRKIND_UNSET;
    if (userattr) {
        if (body->tb_indexmap == nullptr) {
            body->tb_indexmap = static_cast<ss_int4_t*>(SsMemAlloc(body->tb_capacity * sizeof(ss_int4_t)));
        }
        // Both directions of the mapping are written together: if physical entry 3 becomes user
        // attribute 1, te_sqlindex is 1 and tb_indexmap[1] is 3.
        e->te_sqlindex = static_cast<ss_int4_t>(body->tb_nuser);
        body->tb_indexmap[body->tb_nuser++] = static_cast<ss_int4_t>(phys);
    }
    return body;
}

// Only the type is replaced. Giving an existing entry another kind does not change its user index
// or the map.
void rs_ttype_body_setatype(rs_sysi_t*, rs_ttype_body_t* body, int physindex, const rs_atype_t* atype) {
    body_entry(body, physindex)->te_atype = *atype;
}

void rs_ttype_body_setaname(rs_sysi_t*, rs_ttype_body_t* body, int physindex, const char* name) {
    rs_ttype_entry_t* e = body_entry(body, physindex);
    if (e->te_name != nullptr) {
        // The old name leaves the tree only when the tree's node is this
        // entry's: a newer attribute may have taken the name over.
        su_rbt_node_t* n = nametree_find(body, e->te_name);
        // If entries 0 and 3 were both named A, the tree holds only the node for 3. Renaming 0
        // then finds index 3 and leaves that node alone. Renaming 3 removes it, and 0 does not
        // come back into the tree.
        if (n != nullptr &&
            static_cast<rs_ttype_namenode_t*>(su_rbtnode_getkey(n))->nn_physindex == physindex) {
            su_rbt_delete(body->tb_nametree, n);
        }
        SsMemFree(e->te_name);
        e->te_name = nullptr;
    }
    // A null name just clears the entry, which is by now out of the tree.
    if (name == nullptr) {
        return;
    }
    su_rbt_node_t* other = nametree_find(body, name);
    if (other != nullptr) {
        // The other attribute keeps its string but can no longer be found.
        su_rbt_delete(body->tb_nametree, other);
    }
    e->te_name = SsMemStrdup(name);
    // The node must point at the entry's own duplicate, not at the caller's string, which may go
    // away after the call.
    su_rbt_insert(body->tb_nametree, rs_ttype_namenode_init(e->te_name, physindex));
}

void rs_ttype_body_setattrid(rs_sysi_t*, rs_ttype_body_t* body, int physindex, long attrid) {
    body_entry(body, physindex)->te_attrid = static_cast<ss_int4_t>(attrid);
}

rs_ttype_body_t* rs_ttype_body_copy(rs_sysi_t*, const rs_ttype_body_t* body) {
    ss_uint4_t cap = body->tb_nphys > TTYPE_INITCAP ? body->tb_nphys : TTYPE_INITCAP;
    rs_ttype_body_t* copy = static_cast<rs_ttype_body_t*>(SsMemAlloc(body_size(cap)));
    // Brings over the counts and the used entries, but also the source's name, tree and map
    // pointers. Each of these has to be replaced below, or two bodies would free the same memory.
    std::memcpy(copy, body, body_size(body->tb_nphys));
    copy->tb_nlink = 1;
    copy->tb_capacity = cap;
    rs_ttype_entry_t* ce = rs_ttype_body_entries(copy);
    for (ss_uint4_t i = 0; i < copy->tb_nphys; i++) {
        if (ce[i].te_name != nullptr) {
            ce[i].te_name = SsMemStrdup(ce[i].te_name);
        }
    }
    // Only names that are in the source tree go into the new one: an
    // attribute whose name was taken over stays unfindable.
    copy->tb_nametree = nametree_init();
    su_rbt_t* src = body->tb_nametree;
    for (su_rbt_node_t* n = su_rbt_min(src, nullptr); n != nullptr; n = su_rbt_succ(src, n)) {
        int phys = static_cast<rs_ttype_namenode_t*>(su_rbtnode_getkey(n))->nn_physindex;
        // Nodes are built on the copy's own strings. An entry reached through the tree has a name,
        // so te_name is set here.
        su_rbt_insert(copy->tb_nametree, rs_ttype_namenode_init(ce[phys].te_name, phys));
    }
    // Without a source map the null pointer from the block copy is already right.
    if (body->tb_indexmap != nullptr) {
        copy->tb_indexmap = static_cast<ss_int4_t*>(SsMemAlloc(cap * sizeof(ss_int4_t)));
        std::memcpy(copy->tb_indexmap, body->tb_indexmap, body->tb_nuser * sizeof(ss_int4_t));
    }
    return copy;
}

void rs_ttype_body_done(rs_sysi_t*, rs_ttype_body_t* body) {
    // The tree goes first, while the strings its nodes point at still exist.
    su_rbt_done(body->tb_nametree);
    rs_ttype_entry_t* e = rs_ttype_body_entries(body);
    for (ss_uint4_t i = 0; i < body->tb_nphys; i++) {
        SsMemFree(e[i].te_name);
    }
    SsMemFree(body->tb_indexmap);
    SsMemFree(body);
}

// ---- handles ----------------------------------------------------------------

rs_ttype_t* rs_ttype_create(rs_sysi_t* cd) {
    rs_ttype_t* ttype = static_cast<rs_ttype_t*>(SsMemAlloc(sizeof(rs_ttype_t)));
    ttype->tt_body = rs_ttype_body_init(cd);
    return ttype;
}

void rs_ttype_free(rs_sysi_t* cd, rs_ttype_t* ttype) {
    rs_ttype_body_t* body = ttype->tt_body;
    rs_sysi_mutexenter(cd);
    ss_assert(body->tb_nlink > 0);
    // The outcome is kept in a local because the count may not be read after the mutex is left.
    // Only the caller that reached 0 tears the body down, and it can do so outside the mutex as no
    // handle is left to reach it.
    bool last = --body->tb_nlink == 0;
    rs_sysi_mutexexit(cd);
    if (last) {
        rs_ttype_body_done(cd, body);
    }
    SsMemFree(ttype);
}

rs_ttype_t* rs_ttype_copy(rs_sysi_t* cd, rs_ttype_t* ttype) {
    rs_ttype_t* copy = static_cast<rs_ttype_t*>(SsMemAlloc(sizeof(rs_ttype_t)));
    rs_sysi_mutexenter(cd);
    // No entry is copied here; the cost comes with the first setter on either handle while the
    // body is shared.
    ttype->tt_body->tb_nlink++;
    rs_sysi_mutexexit(cd);
    copy->tt_body = ttype->tt_body;
    return copy;
}

// ---- setters ----------------------------------------------------------------

void rs_ttype_setatype(rs_sysi_t* cd, rs_ttype_t* ttype, int physindex, const rs_atype_t* atype) {
    rs_ttype_body_t* body = ttype_reach(cd, ttype, physindex, atype->at_attrtype == RS_ATTRKIND_USER);
    rs_ttype_body_setatype(cd, body, physindex, atype);
}

void rs_ttype_setaname(rs_sysi_t* cd, rs_ttype_t* ttype, int physindex, const char* name) {
    // An append from here is physical-only and stays so. A new user attribute therefore needs its
    // type set first and its name second, or the setters by user index.
    rs_ttype_body_t* body = ttype_reach(cd, ttype, physindex, false);
    rs_ttype_body_setaname(cd, body, physindex, name);
}

void rs_ttype_setattrid(rs_sysi_t* cd, rs_ttype_t* ttype, int physindex, long attrid) {
    rs_ttype_body_t* body = ttype_reach(cd, ttype, physindex, false);
    rs_ttype_body_setattrid(cd, body, physindex, attrid);
}

void rs_ttype_sql_setatype(rs_sysi_t* cd, rs_ttype_t* ttype, int sqlindex, const rs_atype_t* atype) {
    int phys;
    rs_ttype_body_t* body = ttype_reachsql(cd, ttype, sqlindex, &phys);
    rs_ttype_body_setatype(cd, body, phys, atype);
}

void rs_ttype_sql_setaname(rs_sysi_t* cd, rs_ttype_t* ttype, int sqlindex, const char* name) {
    int phys;
    rs_ttype_body_t* body = ttype_reachsql(cd, ttype, sqlindex, &phys);
    rs_ttype_body_setaname(cd, body, phys, name);
}

// ---- readers ----------------------------------------------------------------

rs_atype_t* rs_ttype_sql_atype(rs_sysi_t*, rs_ttype_t* ttype, int sqlindex) {
    rs_ttype_body_t* body = ttype->tt_body;
    if (sqlindex < 0 || static_cast<ss_uint4_t>(sqlindex) >= body->tb_nuser) {
        return nullptr;
    }
    rs_ttype_entry_t* e = &rs_ttype_body_entries(body)[body->tb_indexmap[sqlindex]];
    // The pointer leads into the body, which other handles may share. Writing through it bypasses
    // copy on write, and a later setter on this handle can leave it stale.
    return e->te_atype.at_attrtype == RS_ATTRKIND_UNSET ? nullptr : &e->te_atype;
}

const char* rs_ttype_aname(rs_sysi_t*, rs_ttype_t* ttype, int physindex) {
    rs_ttype_body_t* body = ttype->tt_body;
    if (physindex < 0 || static_cast<ss_uint4_t>(physindex) >= body->tb_nphys) {
        return "";
    }
    const char* name = rs_ttype_body_entries(body)[physindex].te_name;
    return name != nullptr ? name : "";
}

const char* rs_ttype_sql_aname(rs_sysi_t* cd, rs_ttype_t* ttype, int sqlindex) {
    rs_ttype_body_t* body = ttype->tt_body;
    if (sqlindex < 0 || static_cast<ss_uint4_t>(sqlindex) >= body->tb_nuser) {
        return "";
    }
    return rs_ttype_aname(cd, ttype, body->tb_indexmap[sqlindex]);
}

int rs_ttype_anobyname(rs_sysi_t*, rs_ttype_t* ttype, const char* name) {
    su_rbt_node_t* n = nametree_find(ttype->tt_body, name);
    if (n == nullptr) {
        return -1;
    }
    return static_cast<rs_ttype_namenode_t*>(su_rbtnode_getkey(n))->nn_physindex;
}

int rs_ttype_sql_anobyname(rs_sysi_t* cd, rs_ttype_t* ttype, const char* name) {
    int phys = rs_ttype_anobyname(cd, ttype, name);
    if (phys < 0) {
        return -1;
    }
    // A physical-only attribute stores -1 here, so it gives the same answer as an unknown name.
    return rs_ttype_body_entries(ttype->tt_body)[phys].te_sqlindex;
}

long rs_ttype_attrid(rs_sysi_t*, rs_ttype_t* ttype, int physindex) {
    // Unlike the neighbouring readers, this one asserts the range instead of returning a default.
    return body_entry(ttype->tt_body, physindex)->te_attrid;
}

int rs_ttype_sqlindex(rs_sysi_t*, rs_ttype_t* ttype, int physindex) {
    rs_ttype_body_t* body = ttype->tt_body;
    if (physindex < 0 || static_cast<ss_uint4_t>(physindex) >= body->tb_nphys) {
        return -1;
    }
    return rs_ttype_body_entries(body)[physindex].te_sqlindex;
}

void rs_ttype_addpseudoatts(rs_sysi_t* cd, rs_ttype_t* ttype) {
    struct pseudo_t {
        const char* name;
        ss_uint4_t len;
        ss_uint1_t flags;
    };
    static const pseudo_t pseudos[] = {
        {"ROWID", 254, RS_ATYPE_FLAG_PSEUDO},
        {"ROWVER", 10, RS_ATYPE_FLAG_PSEUDO | RS_ATYPE_FLAG_NULLALLOWED},
    };
    for (const pseudo_t& p : pseudos) {
        rs_atype_t at;
        at.at_len = p.len;
        at.at_scale = -1;
        at.at_sqltype = RSSQLDT_VARBINARY;
        at.at_attrtype = RS_ATTRKIND_USER;
        at.at_flags = p.flags;
        // The type call appends at the current count because the kind is RS_ATTRKIND_USER, and the
        // name call then finds that entry present. With 3 physical and 2 user attributes, ROWID
        // becomes physical 3 and user 2, ROWVER physical 4 and user 3.
        int phys = rs_ttype_nattrs(cd, ttype);
        rs_ttype_setatype(cd, ttype, phys, &at);
        rs_ttype_setaname(cd, ttype, phys, p.name);
    }
}
