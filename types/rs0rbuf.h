// rs0rbuf: the relation buffer, the in-memory catalog cache of one database.
// A red-black tree of entries ordered by entity name (rs_entname_cmp: name,
// then schema, a missing schema first) maps every known relation and view
// name to its id and, when loaded, to its buffered handle
// (types/rs0relh.h).  Name reservations hold a name between the start and
// the commit of the DDL that creates it.  A relation entry keeps its
// cardinality after its handle is dropped, so the next handle of the same
// relation continues the counts.
//
// Handles of user relations and views (id above 9999, unsigned) sit in a
// least-recently-used list of bounded length; system handles are never
// evicted.  The buffer holds one reference on every buffered handle and on
// every kept cardinality.  Every operation takes the connection context and
// the buffer first.
#pragma once

#include <cstdio>

#include "services/ssc.h"
#include "services/su0list.h"
#include "services/su0rbtr.h"
#include "types/rs0relh.h"

struct rs_sysi_t;

// Entry kinds.
enum rs_rbuf_entrykind_t {
    RSRBUF_KIND_RELATION = 0,
    RSRBUF_KIND_VIEW = 1,
    RSRBUF_KIND_NAME = 2,   // name reservation
};

// Entity codes: 1 table, 2 view (reservations may carry other codes:
// 3 procedure, 4 sequence, 5 event).
enum {
    RSRBUF_ENTITY_RELATION = 1,
    RSRBUF_ENTITY_VIEW = 2,
};

// Lookup results.
enum rs_rbuf_ret_t {
    RSRBUF_EXISTS = 0,     // found without a buffered handle
    RSRBUF_NOTEXIST = 1,   // not found (or an entry of another kind)
    RSRBUF_BUFFERED = 2,   // found with a buffered handle
    RSRBUF_AMBIGUOUS = 3,  // a schema-less name that exists in several schemas
};

struct rs_rbuf_entry_t {
    int re_kind;                 // rs_rbuf_entrykind_t
    int re_entitycode;           // 1 relation, 2 view, or the reserved object's code
    rs_entname_t* re_name;       // owned
    long re_id;
    su_list_node_t* re_lrunode;  // node in the LRU list, or NULL
    int re_hashandle;
    rs_card_t* re_card;          // relations: a reference, kept after the handle goes
    void* re_handle;             // rs_relh_t* or rs_viewh_t*, one reference
};

struct rs_rbuf_t {
    su_rbt_t* rb_tree;           // rs_rbuf_entry_t by name; deleting frees the entry
    ss_uint4_t rb_mutexword;     // placeholder 0xf000f000
    su_list_t* rb_lru;           // entries with a buffered user handle, oldest first
    ss_uint4_t rb_maxbuffered;   // largest LRU length; 0xffffffff until set
    long rb_nlookups;
    long rb_nhits;
};

// Callback of rs_rbuf_iterbuffered: (context, 1 relation / 0 view, handle or
// NULL, id, cardinality or NULL).  Borrowed references, valid for the call.
typedef void (*rs_rbuf_iterfn_t)(void* ctx, int isrel, void* handle, long id, rs_card_t* card);

rs_rbuf_t* rs_rbuf_init(rs_sysi_t* cd);
// Releases every entry's cardinality and handle, the tree and the list.
void rs_rbuf_done(rs_sysi_t* cd, rs_rbuf_t* rbuf);
void rs_rbuf_setmaxbuffered(rs_sysi_t* cd, rs_rbuf_t* rbuf, long maxbuffered);

// Lookups (rs_rbuf_ret_t).  With p_handle a buffered handle is handed out
// with one more reference; p_id receives the id of an entry found.
int rs_rbuf_findrel(rs_sysi_t* cd, rs_rbuf_t* rbuf, const rs_entname_t* name, rs_relh_t** p_relh,
                    long* p_id);
int rs_rbuf_findview(rs_sysi_t* cd, rs_rbuf_t* rbuf, const rs_entname_t* name, rs_viewh_t** p_viewh,
                     long* p_id);
int rs_rbuf_lookup(rs_sysi_t* cd, rs_rbuf_t* rbuf, const rs_entname_t* name, void** p_handle,
                   long* p_id, int kind);

// Buffering handles (the buffer takes over the caller's reference when the
// result is 1).  0 when the name belongs to another kind or a reservation,
// or the entry already has a handle.
int rs_rbuf_addrelh(rs_sysi_t* cd, rs_rbuf_t* rbuf, rs_relh_t* relh);
int rs_rbuf_addviewh(rs_sysi_t* cd, rs_rbuf_t* rbuf, rs_viewh_t* viewh);

// Entries without handle; 0 when the name is found.
int rs_rbuf_addrelname(rs_sysi_t* cd, rs_rbuf_t* rbuf, const rs_entname_t* name, long relid);
int rs_rbuf_addviewname(rs_sysi_t* cd, rs_rbuf_t* rbuf, const rs_entname_t* name, long viewid);
inline int rs_rbuf_addrel(rs_sysi_t* cd, rs_rbuf_t* rbuf, const rs_entname_t* name, long relid) {
    return rs_rbuf_addrelname(cd, rbuf, name, relid);
}
inline int rs_rbuf_addview(rs_sysi_t* cd, rs_rbuf_t* rbuf, const rs_entname_t* name, long viewid) {
    return rs_rbuf_addviewname(cd, rbuf, name, viewid);
}

// Name reservations.
int rs_rbuf_reservename(rs_sysi_t* cd, rs_rbuf_t* rbuf, const rs_entname_t* name, int entitycode,
                        long id);
int rs_rbuf_releasename(rs_sysi_t* cd, rs_rbuf_t* rbuf, const rs_entname_t* name, int entitycode);
// 1 and a new copy of the name (freed by the caller) of the reservation with
// that id and code; 0 when none.
int rs_rbuf_reservednamebyid(rs_sysi_t* cd, rs_rbuf_t* rbuf, long id, int entitycode,
                             rs_entname_t** p_name);
void rs_rbuf_releaseallnames(rs_sysi_t* cd, rs_rbuf_t* rbuf);
// Removes the reservation (code 1 / 2) and adds the relation / view entry.
int rs_rbuf_reservedtorel(rs_sysi_t* cd, rs_rbuf_t* rbuf, const rs_entname_t* name, long relid);
int rs_rbuf_reservedtoview(rs_sysi_t* cd, rs_rbuf_t* rbuf, const rs_entname_t* name, long viewid);

// Removing entries (handle and cardinality released) and dropping handles
// (entry kept).  1 when an entry of the kind was found.
int rs_rbuf_removerel(rs_sysi_t* cd, rs_rbuf_t* rbuf, const rs_entname_t* name);
int rs_rbuf_removeview(rs_sysi_t* cd, rs_rbuf_t* rbuf, const rs_entname_t* name);
int rs_rbuf_droprelh(rs_sysi_t* cd, rs_rbuf_t* rbuf, const rs_entname_t* name);
int rs_rbuf_dropviewh(rs_sysi_t* cd, rs_rbuf_t* rbuf, const rs_entname_t* name);
// New name for a relation entry, keeping its id: the reservation of the new
// name (code 1) goes, the old entry goes (handle and cardinality released)
// and a relation entry is added under the new name.  0 when the old name is
// not a relation entry.
int rs_rbuf_renamerel(rs_sysi_t* cd, rs_rbuf_t* rbuf, const rs_entname_t* name,
                      const rs_entname_t* newname);

// 1 and a new copy of the name (freed by the caller) of the relation / view
// with that id; 0 when none.
int rs_rbuf_relnamebyid(rs_sysi_t* cd, rs_rbuf_t* rbuf, long relid, rs_entname_t** p_name);
int rs_rbuf_viewnamebyid(rs_sysi_t* cd, rs_rbuf_t* rbuf, long viewid, rs_entname_t** p_name);

// Calls fn for every relation and view entry, over a snapshot taken first,
// so that fn may change the buffer.
void rs_rbuf_iterbuffered(rs_sysi_t* cd, rs_rbuf_t* rbuf, void* ctx, rs_rbuf_iterfn_t fn);
// 1 when some entry's schema equals schema ignoring case.
int rs_rbuf_schemaexists(rs_sysi_t* cd, rs_rbuf_t* rbuf, const char* schema);
// Three report lines: buffered and total relations, views, hit rate.
void rs_rbuf_printinfo(std::FILE* fp, rs_rbuf_t* rbuf);
