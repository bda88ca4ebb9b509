// dbe6bnod: B-tree node objects, the check of blocks read from the file,
// and the operations inside one node, with the node split.  Layout and
// contract in dbe6bnod.h.  The search aid of sampled key values that a
// node search starts from lives beside this plain path, in dbe6bnoda.cpp.
#include "engine/dbe6bnod.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/dbe6blob.h"
#include "engine/dbe8clst.h"
#include "engine/dbe8flst.h"
#include "engine/dbe6bnodint.h"
#include "engine/dbe8msg.h"
#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "services/sstime.h"
#include "types/uti0vai.h"
#include "types/uti0vtpb.h"

using namespace dbe_bnode_int;

namespace {

dbe_bnode_t* default_create(dbe_gobj_t* go, dbe_daddr_t nearaddr, int* p_rc) {
    return dbe_bnode_createnear(go, nearaddr, p_rc);
}

void default_dispose(dbe_bnode_t* n, bool release) {
    if (release) {
        dbe_bnode_release(n, false);
    } else {
        dbe_bnode_free(n);
    }
}

// The split's new node and its return: the database's seam, else the forms
// above.
dbe_bnode_t* node_create(dbe_gobj_t* go, dbe_daddr_t nearaddr, int* p_rc) {
    return go->go_nodecreate != nullptr ? go->go_nodecreate(go, nearaddr, p_rc)
                                        : default_create(go, nearaddr, p_rc);
}

void node_dispose(dbe_bnode_t* n, bool release) {
    dbe_gobj_t* go = n->n_go;
    if (go->go_nodedispose != nullptr) {
        go->go_nodedispose(n, release);
    } else {
        default_dispose(n, release);
    }
}

}  // namespace

void dbe_bnode_setallocator(dbe_gobj_t* go, dbe_bnode_createfn_t* create, dbe_bnode_disposefn_t* dispose) {
    go->go_nodecreate = create;
    go->go_nodedispose = dispose;
}

void dbe_bnode_setindexcheck(dbe_gobj_t* go, bool on) { go->go_indexcheck = on; }
bool dbe_bnode_getindexcheck(const dbe_gobj_t* go) { return go->go_indexcheck; }

// ---- nodes in the cache ----------------------------------------------------------

namespace {

// A block that is not a sound node: the database-file report, or under
// the index-check flag a debug line and null.
dbe_bnode_t* bad_block(dbe_gobj_t* go, dbe_cache_slot_t* slot, dbe_daddr_t addr, int type,
                       const char* why, const char* routine, int mode) {
    dbe_cache_release(go->go_cache, slot, DBE_CACHE_CLEAN, 0);
    if (go->go_indexcheck) {
        if (type != DBE_BLOCK_TREENODE) {
            SsDbgPrintf("Illegal index block type %d, addr %ld\n", type, static_cast<long>(addr));
        } else {
            SsDbgPrintf("Illegal index block contents (%s), addr %ld\n", why, static_cast<long>(addr));
        }
        return nullptr;
    }
    char text[256];
    if (type != DBE_BLOCK_TREENODE) {
        std::snprintf(text, sizeof text, "illegal index block type %d, addr %ld, routine %s, reachmode %d",
                      type, static_cast<long>(addr), routine, mode);
    } else {
        std::snprintf(text, sizeof text,
                      "illegal index block contents (%s), addr %ld, routine %s, reachmode %d", why,
                      static_cast<long>(addr), routine, mode);
    }
    dbe_db_printfileerror(SS_SRC_FILE, __LINE__, 0, text);
}

// The used bytes of a node block (header and key data, as its header's
// length says), clamped to the block: what the known-contents table digests
// and a partial read brings.
std::size_t used_of(const ss_byte_t* b, std::size_t blocksize) {
    return std::min<std::size_t>(dbe_bnode_getusedbytes(b), blocksize);
}

std::size_t cache_usedfn(const char* block, std::size_t blocksize) {
    return used_of(reinterpret_cast<const ss_byte_t*>(block), blocksize);
}

// The bytes of a node's block behind its used length are zero in the slot,
// so that a slot filled by a partial read holds what a whole read gives, and
// every block written is determined by its nodes alone: where a node's key
// data shrinks from oldlen, the freed bytes are cleared.
inline void clear_freed(dbe_bnode_t* n, ss_uint4_t oldlen) {
    if (n->n_len < oldlen) {
        std::memset(n->n_keys + n->n_len, 0, oldlen - n->n_len);
    }
}

// The node object of a reached slot: the attached one, or a new one built
// from the block after the read check.  The check is skipped for bytes the
// cache knows sound at this address: the very bytes last written there from
// a node object, or last read and checked there (every other block, and the
// first read of each after an open, is checked in full); the cache's
// partial read of such a block has compared its digest already.  A block
// read whole gets its tail behind the used bytes cleared.
dbe_bnode_t* attach(dbe_gobj_t* go, dbe_cache_slot_t* slot, char* buf, dbe_daddr_t addr,
                    const char* routine, int mode) {
    dbe_bnode_t* n = static_cast<dbe_bnode_t*>(dbe_cache_slotobject(slot));
    ss_byte_t* b = reinterpret_cast<ss_byte_t*>(buf);
    if (n != nullptr) {
        n->n_addr = addr;
        return n;
    }
    const char* why = "block type";
    if (b[0] != DBE_BLOCK_TREENODE) {
        return bad_block(go, slot, addr, b[0], why, routine, mode);
    }
    bool unplaced = false;
    keybuf_t lastbuf;
    bool haslast = false;
    if (!dbe_cache_takereadknown(go->go_cache, slot)) {
        std::size_t used = used_of(b, go->go_blocksize);
        ss_uint8_t digest = dbe_cache_digest(b, used);
        if (!dbe_cache_isknown(go->go_cache, addr, digest, used)) {
            if (!dbe_bnode_checkblocklast(b, go->go_blocksize, go->go_bkeyinfo->ki_maxkeylen, &why, lastbuf.k())) {
                return bad_block(go, slot, addr, b[0], why, routine, mode);
            }
            haslast = ss_le_load2(b + 7) > 0;
            dbe_cache_setknown(go->go_cache, addr, digest, used);
            // Sound in itself, it may still be another node's bytes (a
            // misdirected write, a block copied over this one).
            unplaced = true;
        }
        std::memset(b + used, 0, go->go_blocksize - used);
    }
    n = dbe_bnode_initobj(slot, b, addr, go, unplaced && haslast ? lastbuf.k() : nullptr);
    n->n_unplaced = unplaced;
    if (!dbe_cache_setslotobject(slot, n)) {
        dbe_bnode_freeobj(n);
        n = static_cast<dbe_bnode_t*>(dbe_cache_slotobject(slot));
    }
    return n;
}

}  // namespace

dbe_bnode_t* dbe_bnode_createnear(dbe_gobj_t* go, dbe_daddr_t nearaddr, int* p_rc) {
    dbe_daddr_t addr = DBE_DADDR_NULL;
    int rc = DBE_RC_NOTFOUND;
    if (nearaddr != DBE_DADDR_NULL) {
        rc = dbe_freelist_allocnear(go->go_freelist, nearaddr, &addr);
    }
    if (rc != DBE_RC_SUCC) {
        rc = dbe_freelist_alloc(go->go_freelist, &addr);
    }
    if (rc != DBE_RC_SUCC) {
        *p_rc = rc;
        return nullptr;
    }
    char* buf;
    dbe_cache_slot_t* slot = dbe_cache_reach(go->go_cache, addr, DBE_CACHE_WRITEONLY, &buf, 0);
    dbe_bnode_t* n = dbe_bnode_initnew(slot, reinterpret_cast<ss_byte_t*>(buf), addr, go);
    if (!dbe_cache_setslotobject(slot, n)) {
        // An object left from a reader of the old block: ours replaces it.
        dbe_bnode_t* old = static_cast<dbe_bnode_t*>(dbe_cache_slotobject(slot));
        dbe_bnode_sidx_t* own = old->n_sidx;
        *old = *n;
        old->n_sidx = own;
        sidx_drop(old);
        dbe_bnode_freeobj(n);
        n = old;
    }
    *p_rc = DBE_RC_SUCC;
    return n;
}

void dbe_bnode_setcache(dbe_gobj_t* go, dbe_cache_t* cache) {
    go->go_cache = cache;
    // Blocks with attached objects are node blocks: the cache digests and
    // reads only their used bytes.
    (void)dbe_cache_setusedfn(cache, cache_usedfn);
}

dbe_bnode_t* dbe_bnode_create(dbe_gobj_t* go, int* p_rc) {
    return dbe_bnode_createnear(go, DBE_DADDR_NULL, p_rc);
}

dbe_bnode_t* bnode_get(dbe_gobj_t* go, dbe_daddr_t addr, int mode) {
    char* buf;
    dbe_cache_slot_t* slot = dbe_cache_reach(go->go_cache, addr, mode, &buf, 0);
    return attach(go, slot, buf, addr, "bnode_get", mode);
}

dbe_bnode_t* dbe_bnode_gettrapped(dbe_gobj_t* go, dbe_daddr_t addr) {
    if (!go->go_indexcheck) {
        return bnode_get(go, addr, DBE_CACHE_READONLY);
    }
    dbe_bnode_t* n = nullptr;
    if (!SsDbgCatch([&] { n = bnode_get(go, addr, DBE_CACHE_READONLY); })) {
        return nullptr;
    }
    return n;
}

dbe_bnode_t* dbe_bnode_getforupdate(dbe_gobj_t* go, dbe_daddr_t addr) {
    return bnode_get(go, addr, DBE_CACHE_READWRITE);
}

void dbe_bnode_writeback(dbe_bnode_t* n, int releasemode) {
    dbe_bnode_writeheader(n);
    n->n_lastuse = false;
    dbe_cache_release(n->n_go->go_cache, static_cast<dbe_cache_slot_t*>(n->n_cacheslot),
                      releasemode, 0);
}

void dbe_bnode_release(dbe_bnode_t* n, bool lastuse) {
    int mode;
    if (lastuse || n->n_lastuse) {
        mode = n->n_dirty ? DBE_CACHE_DIRTYLASTUSE : DBE_CACHE_CLEANLASTUSE;
    } else {
        mode = n->n_dirty ? DBE_CACHE_DIRTY : DBE_CACHE_CLEAN;
    }
    dbe_bnode_writeback(n, mode);
}

void dbe_bnode_free(dbe_bnode_t* n) {
    dbe_gobj_t* go = n->n_go;
    dbe_daddr_t addr = n->n_addr;
    ss_uint4_t cpnum = n->n_cpnum;
    // The cache frees the attached object with the slot.
    dbe_cache_release(go->go_cache, static_cast<dbe_cache_slot_t*>(n->n_cacheslot), DBE_CACHE_IGNORE, 0);
    int rc;
    if (cpnum != dbe_gobj_getcpnum(go)) {
        rc = dbe_chlist_add(go->go_chlist, cpnum, addr);
    } else {
        rc = dbe_freelist_free(go->go_freelist, addr);
    }
    ss_rc_assert(rc == DBE_RC_SUCC, rc);
}

dbe_bnode_t* dbe_bnode_relocate(dbe_bnode_t* n, dbe_daddr_t* p_newaddr, int* p_rc) {
    dbe_gobj_t* go = n->n_go;
    dbe_daddr_t newaddr;
    int rc = dbe_freelist_alloc(go->go_freelist, &newaddr);
    if (rc == DBE_RC_SUCC) {
        rc = dbe_chlist_add(go->go_chlist, n->n_cpnum, n->n_addr);
        if (rc != DBE_RC_SUCC) {
            (void)dbe_freelist_free(go->go_freelist, newaddr);
        }
    }
    if (rc != DBE_RC_SUCC) {
        dbe_gobj_setfatalerror(go, rc);
        *p_rc = rc;
        return nullptr;
    }
    // The header goes with the data.
    dbe_bnode_writeheader(n);
    bool lastuse = n->n_lastuse;
    ss_uint4_t seq = n->n_seqinscount;
    ss_uint4_t lastpos = n->n_lastinspos;
    char* buf;
    dbe_cache_slot_t* slot = dbe_cache_relocate(go->go_cache, static_cast<dbe_cache_slot_t*>(n->n_cacheslot),
                                                newaddr, &buf);
    n = attach(go, slot, buf, newaddr, "dbe_bnode_relocate", 0);
    n->n_addr = newaddr;
    n->n_dirty = true;
    n->n_lastuse = lastuse;
    n->n_seqinscount = seq;
    n->n_lastinspos = lastpos;
    *p_newaddr = newaddr;
    *p_rc = DBE_RC_SUCC;
    return n;
}

dbe_bnode_t* dbe_bnode_initbuf(dbe_gobj_t* go) {
    char* buf;
    dbe_cache_slot_t* slot = dbe_cache_reserveslot(go->go_cache, &buf);
    dbe_bnode_t* n = dbe_bnode_initnew(slot, reinterpret_cast<ss_byte_t*>(buf), DBE_DADDR_NULL, go);
    return n;
}

void dbe_bnode_donebuf(dbe_bnode_t* n) {
    n->n_p[0] = 0;
    dbe_cache_freeslot(n->n_go->go_cache, static_cast<dbe_cache_slot_t*>(n->n_cacheslot));
    dbe_bnode_freeobj(n);
}

// ---- block check -----------------------------------------------------------------

namespace {

// The blob marks dbe_bkey_expand gives back to a blob row's fields (from
// the row's blob-attribute list, its last field): fields 0 .. count - 2
// named in the list whose header is the plain 5-byte one take the blob
// mark.  list is the last field's data.
void shape_restoreblobforms(vtpl_shape_t* sh, const ss_byte_t* list) {
    ss_uint4_t last = sh->sh_n - 1;
    va_index_t n = sh->sh_f[last].sf_len;
    for (va_index_t li = 2; li + 1 < n; li += 2) {
        ss_uint4_t fi = ss_le_load2(list + li);
        if (fi < last && sh->sh_f[fi].sf_head == VA_LONGVALEN) {
            sh->sh_f[fi].sf_head = VA_BLOBVALEN;
        }
    }
}

// What a key's full form holds at a unit offset d from where its stored
// v-tuple t (a checked one) begins: a data byte (0 to 255), FIELD_END where
// a field ends and another follows, KEY_END where the last field ends,
// PAST_END beyond.  A v-tuple without fields reads as one empty field.
constexpr int FIELD_END = -1;
constexpr int KEY_END = -2;
constexpr int PAST_END = -3;

int stored_token(const ss_byte_t* t, ss_uint4_t d) {
    bool shorthdr = t[0] < VA_LONGVALEN;
    const ss_byte_t* p = t + (shorthdr ? 1 : VA_LENGTHMAXLEN);
    const ss_byte_t* e = p + (shorthdr ? t[0] : ss_le_load4(t + 1));
    if (p >= e) {
        return d == 0 ? KEY_END : PAST_END;
    }
    for (;;) {
        ss_uint4_t len = p[0];
        int hl = 1;
        if (p[0] >= VA_LONGVALEN) {
            len = ss_le_load4(p + 1);
            hl = VA_LENGTHMAXLEN;
        }
        const ss_byte_t* data = p + hl;
        if (d < len) {
            return data[d];
        }
        d -= len;
        p = data + len;
        if (p >= e) {
            return d == 0 ? KEY_END : PAST_END;
        }
        if (d == 0) {
            return FIELD_END;
        }
        d -= 1;
    }
}

// The keys of a node walked in order, for what the previous key's full
// form holds at a unit position: that is held by the stored bytes of the
// latest key whose prefix length is not above the position (the keys
// after it share the position with it).  The keys kept have strictly
// rising prefix lengths, the latest on top.
class prefix_stack_t {
public:
    void push(ss_uint4_t prefix, const ss_byte_t* stored, ss_uint4_t index) {
        while (n_ > 0 && at(n_ - 1).prefix >= prefix) {
            n_--;
        }
        if (n_ < INLINE) {
            inline_[n_] = {prefix, stored, index};
        } else {
            more_.resize(n_ - INLINE + 1);
            more_[n_ - INLINE] = {prefix, stored, index};
        }
        n_++;
    }
    // What key prev (the one before the key being checked) holds at unit
    // position m.
    int token(ss_uint4_t m, ss_uint4_t prev) const {
        ss_uint4_t i = n_;
        while (i > 1 && at(i - 1).prefix > m) {
            i--;
        }
        const entry_t& e = at(i - 1);
        int t = stored_token(e.stored, m - e.prefix);
        // A later key went on past that key's end with more fields: from
        // there on the keys have a field end at m.
        return t == KEY_END && e.index != prev ? FIELD_END : t;
    }

private:
    struct entry_t {
        ss_uint4_t prefix;
        const ss_byte_t* stored;
        ss_uint4_t index;
    };
    static constexpr ss_uint4_t INLINE = 64;
    const entry_t& at(ss_uint4_t i) const { return i < INLINE ? inline_[i] : more_[i - INLINE]; }
    entry_t inline_[INLINE];
    std::vector<entry_t> more_;
    ss_uint4_t n_ = 0;
};

struct shape_holder_t {
    vtpl_shape_t sh;
    shape_holder_t() { vtpl_shape_init(&sh); }
    ~shape_holder_t() { vtpl_shape_done(&sh); }
    shape_holder_t(const shape_holder_t&) = delete;
    shape_holder_t& operator=(const shape_holder_t&) = delete;
};

}  // namespace

// The keys are walked in order carrying the shape of the previous key's
// full form (uti0vcmp): its prefix fit and the length of the next full form
// follow from it, so no key is copied or expanded.
bool dbe_bnode_checkblock(const ss_byte_t* block, ss_uint4_t blocksize, ss_uint4_t maxkeylen,
                          const char** p_why) {
    return dbe_bnode_checkblocklast(block, blocksize, maxkeylen, p_why, nullptr);
}

// The last key value's full form follows from the walk: its fields' header
// bytes and lengths are in the shape, their bytes one piece in the block
// where the shape knows them, else read unit by unit through the prefix
// stack (a field joined from a cut one and the remainder).
bool dbe_bnode_checkblocklast(const ss_byte_t* block, ss_uint4_t blocksize, ss_uint4_t maxkeylen,
                              const char** p_why, dbe_bkey_t* last) {
    const char* why = nullptr;
    auto fail = [&](const char* w) {
        why = w;
        return false;
    };
    auto run = [&]() -> bool {
        if (blocksize < DBE_BNODE_HEADERLEN || block[0] != DBE_BLOCK_TREENODE) {
            return fail("block type");
        }
        ss_uint4_t len = ss_le_load2(block + 5);
        ss_uint4_t count = ss_le_load2(block + 7);
        int level = block[10];
        if (len > blocksize - DBE_BNODE_HEADERLEN) {
            return fail("key data length");
        }
        if (maxkeylen > KEYBUF) {
            return fail("block size");
        }
        const ss_byte_t* p = block + DBE_BNODE_HEADERLEN;
        const ss_byte_t* end = p + len;
        shape_holder_t prev;
        prefix_stack_t stack;
        // The full forms of the keys, expanded only on demand and never
        // twice: only when a blob row's marks must be read from its own
        // last field and those bytes are not one piece in the block.
        std::unique_ptr<expander_t> lag;
        const ss_byte_t* lastkey = nullptr;
        ss_uint4_t lasthdr = 0;
        for (ss_uint4_t i = 0; i < count; i++) {
            if (end - p < DBE_BKEY_HEADERLEN) {
                return fail("key count");
            }
            ss_byte_t info = p[0];
            int w = info & DBE_BKEY_WORDMASK;
            bool leaf = (info & DBE_BKEY_LEAF) != 0;
            if (w == 3 || (info & 0x80) != 0 || leaf != (level == 0) || (!leaf && w == 0)) {
                return fail("key info");
            }
            ss_uint4_t hdr = DBE_BKEY_HEADERLEN + 4u * static_cast<ss_uint4_t>(w);
            ss_uint4_t prefix = ss_le_load2(p + 1);
            if (static_cast<ss_uint4_t>(end - p) < hdr) {
                return fail("key header");
            }
            // The stored v-tuple, checked as vtpl_fits does, and the shape
            // of the key's full form in one pass.
            va_index_t gross;
            va_index_t full;
            vtpl_shapestep_rc_t rc = vtpl_shape_step(&prev.sh, p + hdr, static_cast<std::size_t>(end - p - hdr),
                                                     prefix, i == 0, &gross, &full);
            if (rc == VTPL_SHAPE_BADTUPLE) {
                return fail("key v-tuple");
            }
            if (i > 0 && rc == VTPL_SHAPE_OK) {
                // The engine stores the longest prefix a key shares with
                // the one before it (a node search relies on that), and
                // keys ascend: where the prefix ends, the key holds more
                // than the one before it.  A field end of both, or the
                // end of one and a field end of the other, would have been
                // shared; equal v-tuples end together.
                int was = stack.token(prefix, i - 1);
                int now = stored_token(p + hdr, 0);
                if (was != PAST_END && !(was == KEY_END && now == KEY_END)) {
                    if (was == KEY_END) {
                        was = FIELD_END;
                    }
                    if (now == was) {
                        return fail("prefix length");
                    }
                    if (now < was) {
                        return fail("key order");
                    }
                }
            }
            stack.push(prefix, p + hdr, i);
            if (i == 0) {
                if (prefix != 0) {
                    return fail("first prefix length");
                }
                if (hdr + gross > maxkeylen) {
                    return fail("key length");
                }
            } else {
                if (rc == VTPL_SHAPE_BADPREFIX) {
                    return fail("prefix length");
                }
                if (hdr + full > maxkeylen) {
                    return fail("key length");
                }
                if (prefix != 0 && (info & DBE_BKEY_BLOB) != 0 && leaf) {
                    vtpl_shape_materialize(&prev.sh);
                    const ss_byte_t* list = prev.sh.sh_f[prev.sh.sh_n - 1].sf_data;
                    if (list == nullptr) {
                        if (lag == nullptr) {
                            lag = std::make_unique<expander_t>(block + DBE_BNODE_HEADERLEN);
                        }
                        const vtpl_t* t = dbe_bkey_getvtpl(lag->upto(i));
                        const va_t* f = vtpl_getva_at(t, static_cast<int>(prev.sh.sh_n - 1));
                        list = va_getdataptr(f);
                    }
                    shape_restoreblobforms(&prev.sh, list);
                }
            }
            lastkey = p;
            lasthdr = hdr;
            p += hdr + gross;
        }
        if (p != end) {
            return fail("key data length");
        }
        if (last != nullptr && count > 0) {
            vtpl_shape_materialize(&prev.sh);
            const vtpl_shapefield_t* f = prev.sh.sh_f;
            ss_uint4_t nf = prev.sh.sh_n;
            ss_uint4_t data = 0;
            for (ss_uint4_t j = 0; j < nf; j++) {
                data += (f[j].sf_head >= VA_LONGVALEN ? VA_LENGTHMAXLEN : 1) + f[j].sf_len;
            }
            ss_byte_t* d = dbe_bkey_bytes(last);
            std::memcpy(d, lastkey, lasthdr);
            dbe_bkey_setprefixlen(last, 0);
            ss_byte_t* q = d + lasthdr;
            if (data <= VA_MAXSHORTLEN) {
                *q++ = static_cast<ss_byte_t>(data);
            } else {
                *q++ = VA_LONGVALEN;
                ss_le_store4(q, data);
                q += 4;
            }
            for (ss_uint4_t j = 0; j < nf; j++) {
                va_index_t flen = f[j].sf_len;
                if (f[j].sf_head >= VA_LONGVALEN) {
                    *q++ = f[j].sf_head;
                    ss_le_store4(q, flen);
                    q += 4;
                } else {
                    *q++ = static_cast<ss_byte_t>(flen);
                }
                if (f[j].sf_data != nullptr) {
                    std::memcpy(q, f[j].sf_data, flen);
                    q += flen;
                } else {
                    ss_uint4_t u0 = j == 0 ? 0 : f[j - 1].sf_units;
                    for (va_index_t m = 0; m < flen; m++) {
                        int t = stack.token(u0 + m, count - 1);
                        ss_assert(t >= 0);
                        *q++ = static_cast<ss_byte_t>(t);
                    }
                }
            }
        }
        return true;
    };
    bool ok = run();
    if (!ok && p_why != nullptr) {
        *p_why = why;
    }
    return ok;
}

// ---- node objects ----------------------------------------------------------------

dbe_bnode_t* dbe_bnode_initobj(void* slot, ss_byte_t* buf, dbe_daddr_t addr, dbe_gobj_t* go,
                               const dbe_bkey_t* lastfull) {
    std::size_t room = sidx_keyroom(go);
    // The last key value rides in the object's allocation, behind the aid:
    // the cache frees the object alone.
    std::size_t at = (sizeof(dbe_bnode_t) + (room > 0 ? sidx_size(room) : 0) + 7) & ~static_cast<std::size_t>(7);
    std::size_t lastlen = lastfull != nullptr ? dbe_bkey_getlength(lastfull) : 0;
    dbe_bnode_t* n = static_cast<dbe_bnode_t*>(SsMemAlloc(at + lastlen));
    n->n_sidx = nullptr;
    n->n_lastfull = nullptr;
    if (room > 0) {
        n->n_sidx = reinterpret_cast<dbe_bnode_sidx_t*>(n + 1);
        sidx_initroom(n, room);
    }
    // After the aid's set-up, whose drop of the samples forgets the key.
    if (lastfull != nullptr) {
        ss_byte_t* k = reinterpret_cast<ss_byte_t*>(n) + at;
        std::memcpy(k, dbe_bkey_bytes(lastfull), lastlen);
        n->n_lastfull = dbe_bkey_of(k);
    }
    n->n_len = ss_le_load2(buf + 5);
    n->n_count = ss_le_load2(buf + 7);
    n->n_level = buf[10];
    n->n_info = buf[11];
    n->n_go = go;
    n->n_cacheslot = slot;
    n->n_addr = addr;
    n->n_dirty = false;
    n->n_lastuse = false;
    n->n_unplaced = false;
    n->n_seqinscount = buf[9];
    n->n_lastinspos = 0;
    n->n_cpnum = ss_le_load4(buf + 1);
    n->n_p = buf;
    n->n_keys = buf + DBE_BNODE_HEADERLEN;
    return n;
}

dbe_bnode_t* dbe_bnode_initnew(void* slot, ss_byte_t* buf, dbe_daddr_t addr, dbe_gobj_t* go) {
    std::memset(buf, 0, go->go_blocksize);
    buf[0] = DBE_BLOCK_TREENODE;
    ss_le_store4(buf + 1, dbe_gobj_getcpnum(go));
    dbe_bnode_t* n = dbe_bnode_initobj(slot, buf, addr, go);
    n->n_dirty = true;
    return n;
}

void dbe_bnode_writeheader(dbe_bnode_t* n) {
    if (!n->n_dirty) {
        return;
    }
    if (n->n_seqinscount > 255) {
        n->n_seqinscount = 255;
    }
    ss_byte_t* b = n->n_p;
    ss_le_store4(b + 1, n->n_cpnum);
    ss_le_store2(b + 5, static_cast<ss_uint2_t>(n->n_len));
    ss_le_store2(b + 7, static_cast<ss_uint2_t>(n->n_count));
    b[9] = static_cast<ss_byte_t>(n->n_seqinscount);
    b[10] = static_cast<ss_byte_t>(n->n_level);
    b[11] = static_cast<ss_byte_t>(n->n_info);
    n->n_dirty = false;
}

void dbe_bnode_freeobj(dbe_bnode_t* n) { SsMemFree(n); }

void dbe_bnode_droplastfull(dbe_bnode_t* n) { n->n_lastfull = nullptr; }

void dbe_bnode_setcpnum(dbe_bnode_t* n, ss_uint4_t cpnum) {
    n->n_cpnum = cpnum;
    ss_le_store4(n->n_p + 1, cpnum);
    n->n_dirty = true;
}

void dbe_bnode_setlevelabove(dbe_bnode_t* n, const dbe_bnode_t* below) {
    n->n_level = below->n_level + 1;
    n->n_dirty = true;
}

dbe_bkey_t* dbe_bnode_keyat(const dbe_bnode_t* n, ss_uint4_t i) {
    ss_assert(i < n->n_count);
    return key_at(place_of(n, i));
}

void dbe_bnode_fullkeyat(const dbe_bnode_t* n, ss_uint4_t i, dbe_bkey_t* dest) {
    ss_assert(i < n->n_count);
    expander_t ex(n);
    dbe_bkey_copy(dest, expand_to(n, &ex, i));
}

void dbe_bnode_copy(dbe_bnode_t* dest, const dbe_bnode_t* src) {
    ss_uint4_t oldlen = dest->n_len;
    dest->n_len = src->n_len;
    dest->n_count = src->n_count;
    dest->n_level = src->n_level;
    dest->n_addr = src->n_addr;
    dest->n_seqinscount = src->n_seqinscount;
    dest->n_lastinspos = src->n_lastinspos;
    dest->n_info = src->n_info;
    dest->n_cpnum = src->n_cpnum;
    std::memcpy(dest->n_p, src->n_p, DBE_BNODE_HEADERLEN + src->n_len);
    clear_freed(dest, oldlen);
    sidx_drop(dest);
}

// ---- search ----------------------------------------------------------------------

namespace {

// The one pass of a node search: the index of the first stored key value k
// does not exceed, the last compare result, that key value's place and the
// place of the one before it (null for the first).
ss_uint4_t scan(const dbe_bnode_t* n, dbe_bkey_search_t* s, const dbe_bkey_t* k, int statemode,
                int* p_cmp, ss_byte_t** p_pos, ss_byte_t** p_prev) {
    dbe_bkey_initcmp(s, k, statemode);
    ss_byte_t* p = n->n_keys;
    ss_byte_t* prev = nullptr;
    int cmp = 1;
    ss_uint4_t i = 0;
    ss_uint4_t count = n->n_count;
    if (sidx_ready(n) && sidx_start(n, s, &i, &p, &prev, &cmp) == SIDX_ATFIRST) {
        *p_cmp = cmp;
        *p_pos = p;
        *p_prev = nullptr;
        return 0;
    }
    // The key values of a node nearly always have one word count: the step
    // to the next one reads its v-tuple header at the previous one's header
    // length and checks the info byte beside it, so that the walk waits on
    // one load per key value instead of two.
    ss_byte_t info = i < count ? p[0] : 0;
    // Pointer-sized, as the byte lengths of the step below: they add to
    // the place without being widened first.
    std::size_t hdr = DBE_BKEY_HEADERLEN + 4u * (info & DBE_BKEY_WORDMASK);
    ss_uint4_t from = i;
    // Each step is dbe_bkey_searchstep's rule with the parts of the state
    // it reads kept in registers: they change only when the full compare
    // passes a key value, and are read back then.  A stored key value of
    // prefix length pl is passed unread when pl is above over (the
    // position, unless the search key is used up); when pl is at (the
    // position, while bytes of the search key's field are left), a
    // remainder whose first field is short, not empty and begins with
    // another byte than the search key's next one (kb) is decided by that
    // byte; everything else goes to the full compare.  NOPL lies above
    // every stored prefix length.
    constexpr ss_uint4_t NOPL = 0x10000;
    vtpl_cmpstate_t* cs = &s->bs_cs;
    ss_uint4_t at = cs->cs_left != 0 ? cs->cs_pos : NOPL;
    ss_uint4_t over = cs->cs_left != 0 || cs->cs_p < cs->cs_end ? cs->cs_pos : NOPL;
    int kb = cs->cs_left != 0 ? cs->cs_p[0] : 0;
    // The steps left are counted down: the count need not stay in a
    // register beside the state.
    ss_uint4_t rest = count - i;
    for (; rest != 0; rest--) {
        if (__builtin_expect((p[0] ^ info) & DBE_BKEY_WORDMASK, 0) != 0) {
            info = p[0];
            hdr = dbe_bkey_gethdrlen(key_at(p));
        }
        const ss_byte_t* r = p + hdr;
        ss_uint4_t pl = dbe_bkey_getprefixlen(key_at(p));
        std::size_t b0 = r[0];
        bool full;
        if (pl == at && b0 - 2u <= VA_LONGVALEN - 3u && r[1] - 1u <= VA_LONGVALEN - 2u) {
            int d = kb - r[2];
            if (d < 0) {
                cmp = d;
                break;
            }
            full = d == 0;
        } else {
            full = pl <= over;
        }
        if (__builtin_expect(full, 0)) {
            cmp = vtpl_cmpstate_comparekey_full(cs, pl, vtpl_of(r), p);
            if (cmp <= 0) {
                break;
            }
            at = cs->cs_left != 0 ? cs->cs_pos : NOPL;
            over = cs->cs_left != 0 || cs->cs_p < cs->cs_end ? cs->cs_pos : NOPL;
            kb = cs->cs_left != 0 ? cs->cs_p[0] : 0;
        }
        prev = p;
        // The gross length from b0 (va_grosslen_b's rule): read again after
        // the compare call, r[0] would be a second load.
        p += hdr + (b0 < VA_LONGVALEN ? b0 + 1u : std::size_t{ss_le_load4(r + 1)} + 5u);
    }
    i = count - rest;
    if (rest == 0) {
        cmp = 1;
    }
    if (i - from > SIDX_LONGWALK) {
        sidx_longwalk(n);
    }
    *p_cmp = cmp;
    *p_pos = p;
    *p_prev = prev;
    return i;
}

// The entry of an internal node that covers k (dbe_bnode_findentry) and
// its place, found in the same pass.
ss_uint4_t find_entry(const dbe_bnode_t* n, const dbe_bkey_t* k, int cmpmode, ss_byte_t** p_entry) {
    ss_assert(n->n_count > 0);
    dbe_bkey_search_t s;
    int cmp;
    ss_byte_t* pos;
    ss_byte_t* prev;
    ss_uint4_t i = scan(n, &s, k, dbe_bkey_cmpmode(cmpmode), &cmp, &pos, &prev);
    if (i < n->n_count && cmp == 0) {
        *p_entry = pos;
        return i;
    }
    if (i == 0) {
        *p_entry = n->n_keys;
        return 0;
    }
    *p_entry = prev;
    return i - 1;
}

}  // namespace

ss_uint4_t dbe_bnode_search(const dbe_bnode_t* n, dbe_bkey_search_t* s, const dbe_bkey_t* k,
                            int statemode, int* p_cmp, ss_byte_t** p_pos) {
    ss_byte_t* pos;
    ss_byte_t* prev;
    ss_uint4_t i = scan(n, s, k, statemode, p_cmp, &pos, &prev);
    if (p_pos != nullptr) {
        *p_pos = pos;
    }
    return i;
}

ss_uint4_t dbe_bnode_searchprev(const dbe_bnode_t* n, dbe_bkey_search_t* s, const dbe_bkey_t* k,
                                int statemode, int* p_cmp, ss_byte_t** p_pos, ss_byte_t** p_prev) {
    return scan(n, s, k, statemode, p_cmp, p_pos, p_prev);
}

ss_uint4_t dbe_bnode_findentry(const dbe_bnode_t* n, const dbe_bkey_t* k, int cmpmode) {
    ss_byte_t* entry;
    return find_entry(n, k, cmpmode, &entry);
}

dbe_daddr_t dbe_bnode_findchild(const dbe_bnode_t* n, const dbe_bkey_t* k, int cmpmode, ss_uint4_t* p_index) {
    ss_dassert(n->n_level > 0);
    ss_byte_t* entry;
    ss_uint4_t i = find_entry(n, k, cmpmode, &entry);
    if (p_index != nullptr) {
        *p_index = i;
    }
    return static_cast<dbe_daddr_t>(dbe_bkey_getaddr(key_at(entry)));
}

bool dbe_bnode_keyexists(const dbe_bnode_t* n, const dbe_bkey_t* k) {
    dbe_bkey_search_t s;
    int cmp;
    ss_uint4_t i = dbe_bnode_search(n, &s, k, DBE_BKEY_CMP_ALL, &cmp, nullptr);
    return i < n->n_count && cmp == 0;
}

void dbe_bnode_setchildaddr(dbe_bnode_t* n, const dbe_bkey_t* k, dbe_daddr_t addr) {
    ss_byte_t* entry;
    (void)find_entry(n, k, 1, &entry);
    dbe_bkey_setaddr(key_at(entry), static_cast<ss_int4_t>(addr));
    n->n_dirty = true;
}

// ---- insert ----------------------------------------------------------------------

namespace {

// A key inserted at position i: counted, and whether it continues the run
// of inserts each one place after the last.
void count_insert(dbe_bnode_t* n, ss_uint4_t i) {
    if (i == n->n_lastinspos + 1) {
        n->n_lastinspos = i;
        n->n_seqinscount++;
    } else {
        n->n_seqinscount = 0;
    }
    n->n_count++;
}

}  // namespace

int dbe_bnode_insertkey(dbe_bnode_t* n, const dbe_bkey_t* k, bool* p_lonedelmark,
                        dbe_bnode_splitrec_t* sr, ss_uint4_t* p_shares, ss_uint4_t* p_endoff) {
    ss_dassert(dbe_bkey_getprefixlen(k) == 0);
    if (p_shares != nullptr) {
        p_shares[0] = DBE_BNODE_NOSHARE;
        p_shares[1] = DBE_BNODE_NOSHARE;
    }
    if (p_endoff != nullptr) {
        *p_endoff = DBE_BNODE_NOEND;
    }
    if (!cp_is_current(n)) {
        return DBE_RC_NODERELOCATE;
    }
    n->n_dirty = true;
    if (n->n_count == 0) {
        ss_uint4_t klen = dbe_bkey_getlength(k);
        ss_assert(DBE_BNODE_HEADERLEN + klen <= n->n_go->go_blocksize);
        std::memcpy(n->n_keys, k, klen);
        n->n_count = 1;
        n->n_len = klen;
        sidx_drop(n);
        n->n_seqinscount = 1;
        n->n_lastinspos = 0;
        return DBE_RC_SUCC;
    }
    dbe_bkey_search_t s;
    int cmp;
    ss_byte_t* pos;
    ss_uint4_t i = dbe_bnode_search(n, &s, k, DBE_BKEY_CMP_ALL, &cmp, &pos);
    if (i < n->n_count && cmp == 0) {
        return DBE_ERR_UNIQUE;
    }
    keybuf_t kc;
    dbe_bkey_compresscmp(&s, kc.k());
    ss_uint4_t klen = dbe_bkey_getlength(kc.k());
    if (DBE_BNODE_HEADERLEN + n->n_len + klen > n->n_go->go_blocksize) {
        if (sr == nullptr) {
            return DBE_RC_NODESPLIT;
        }
        bool klower;
        bool seq;
        int rc;
        dbe_bnode_t* nn = dbe_bnode_split(n, sr, k, &klower, &seq, &rc);
        if (nn == nullptr) {
            dbe_gobj_setfatalerror(n->n_go, rc);
            return rc;
        }
        rc = dbe_bnode_insertkey(klower ? n : nn, k, nullptr, nullptr);
        ss_rc_assert(rc == DBE_RC_SUCC, rc);
        if (seq) {
            (klower ? nn : n)->n_lastuse = true;
        }
        node_dispose(nn, true);
        return DBE_RC_NODESPLIT;
    }
    ss_uint4_t slen = 0;
    ss_uint4_t nslen = 0;
    if (i == n->n_count) {
        std::memcpy(pos, kc.k(), klen);
        n->n_len += klen;
        if (p_endoff != nullptr) {
            *p_endoff = static_cast<ss_uint4_t>(pos - n->n_keys);
        }
    } else {
        dbe_bkey_t* sk = key_at(pos);
        slen = dbe_bkey_getlength(sk);
        ss_byte_t* tail = pos + slen;
        std::size_t taillen = static_cast<std::size_t>(n->n_keys + n->n_len - tail);
        keybuf_t ns;
        const dbe_bkey_t* nsk = sk;
        if (dbe_bkey_recompresskeeps(&s, sk)) {
            // The successor keeps its bytes: it moves with the rest.
            nslen = slen;
            std::memmove(pos + klen, pos, slen + taillen);
            std::memcpy(pos, kc.k(), klen);
            nsk = key_at(pos + klen);
        } else {
            dbe_bkey_recompress(ns.k(), kc.k(), sk);
            nslen = dbe_bkey_getlength(ns.k());
            std::memmove(pos + klen + nslen, tail, taillen);
            std::memcpy(pos, kc.k(), klen);
            std::memcpy(pos + klen, ns.k(), nslen);
            nsk = ns.k();
        }
        if (p_shares != nullptr && i > 0) {
            // The search's position is the exact common prefix with the key
            // value before k (the node walk's rule relies on it), and k was
            // compressed from it.  The successor's stored prefix may be
            // shorter than what it shares with k: it is expanded and
            // compared in full.
            p_shares[0] = dbe_bkey_getprefixlen(kc.k());
            keybuf_t full;
            keybuf_t rem;
            dbe_bkey_expand(full.k(), k, nsk);
            p_shares[1] = vtpl_compress(dbe_bkey_getvtpl(rem.k()), dbe_bkey_getvtpl(k), dbe_bkey_getvtpl(full.k()));
        }
        ss_uint4_t oldlen = n->n_len;
        n->n_len = n->n_len + klen + nslen - slen;
        clear_freed(n, oldlen);
        if (p_lonedelmark != nullptr && i > 0) {
            *p_lonedelmark = dbe_bkey_isdeletemark(k) &&
                             vtpl_netlen(dbe_bkey_getvtpl(kc.k())) > 1 &&
                             !(dbe_bkey_isdeletemark(nsk) &&
                               vtpl_netlen(dbe_bkey_getvtpl(nsk)) <= 1);
        }
    }
    count_insert(n, i);
    sidx_oninsert(n, i, static_cast<ss_uint4_t>(pos - n->n_keys), klen, slen, nslen, dbe_bkey_getvtpl(k));
    return DBE_RC_SUCC;
}

int dbe_bnode_appendkey(dbe_bnode_t* n, const dbe_bkey_t* k, const dbe_bkey_t* last, ss_uint4_t* p_endoff) {
    ss_dassert(dbe_bkey_getprefixlen(k) == 0 && n->n_count > 0);
    if (!cp_is_current(n)) {
        return DBE_RC_NODERELOCATE;
    }
    // The stored form the search's compress gives: k against the key value
    // before its place, here the last one.
    keybuf_t kc;
    dbe_bkey_compressagainst(kc.k(), last, k);
    ss_uint4_t klen = dbe_bkey_getlength(kc.k());
    if (DBE_BNODE_HEADERLEN + n->n_len + klen > n->n_go->go_blocksize) {
        return DBE_RC_NODESPLIT;
    }
    n->n_dirty = true;
    ss_byte_t* pos = n->n_keys + n->n_len;
    std::memcpy(pos, kc.k(), klen);
    n->n_len += klen;
    *p_endoff = static_cast<ss_uint4_t>(pos - n->n_keys);
    ss_uint4_t i = n->n_count;
    count_insert(n, i);
    sidx_onappend(n, *p_endoff, klen, dbe_bkey_getvtpl(k));
    return DBE_RC_SUCC;
}

// ---- delete ----------------------------------------------------------------------

int dbe_bnode_removeat(dbe_bnode_t* n, ss_uint4_t i, const dbe_bkey_t* full,
                       const dbe_bkey_t* prevfull, bool deleteblobs) {
    ss_assert(i < n->n_count);
    if (deleteblobs && n->n_level == 0 && full != nullptr && dbe_bkey_isclust(full) &&
        dbe_bkey_isblob(full) && !dbe_bkey_isdeletemark(full)) {
        dbe_gobj_t* go = n->n_go;
        const vtpl_t* row = dbe_bkey_getvtpl(full);
        int rc = go->go_deletetupleblobs != nullptr
                     ? go->go_deletetupleblobs(go->go_deletetupleblobs_ctx, row)
                     : dbe_blobva_deletetupleblobs(static_cast<dbe_blobmgr_t*>(go->go_blobmgr), row);
        ss_rc_assert(rc == DBE_RC_SUCC, rc);
    }
    n->n_dirty = true;
    ss_uint4_t oldlen = n->n_len;
    if (n->n_count == 1) {
        n->n_count = 0;
        n->n_len = 0;
        clear_freed(n, oldlen);
        sidx_drop(n);
        return 1;
    }
    ss_byte_t* xp = i == 0 ? n->n_keys : place_of(n, i);
    dbe_bkey_t* x = key_at(xp);
    ss_uint4_t xlen = dbe_bkey_getlength(x);
    ss_uint4_t slen = 0;
    ss_uint4_t nslen = 0;
    if (i == n->n_count - 1) {
        n->n_len -= xlen;
        clear_freed(n, oldlen);
    } else {
        dbe_bkey_t* sk = key_at(xp + xlen);
        slen = dbe_bkey_getlength(sk);
        keybuf_t ns;
        if (dbe_bkey_deleteneedsprev(x, sk)) {
            // x is stored as one empty field: s is compressed again against
            // x's predecessor in full.
            expander_t ex(n);
            (void)expand_to(n, &ex, i);
            keybuf_t sfull;
            dbe_bkey_expand(sfull.k(), ex.full(), sk);
            dbe_bkey_compressagainst(ns.k(), prevfull != nullptr ? prevfull : ex.prevfull(),
                                     sfull.k());
        } else {
            dbe_bkey_compressafterdelete(ns.k(), x, sk);
        }
        nslen = dbe_bkey_getlength(ns.k());
        ss_byte_t* tail = xp + xlen + slen;
        std::size_t taillen = static_cast<std::size_t>(n->n_keys + n->n_len - tail);
        std::memcpy(xp, ns.k(), nslen);
        std::memmove(xp + nslen, tail, taillen);
        n->n_len = n->n_len - xlen - slen + nslen;
        clear_freed(n, oldlen);
    }
    n->n_count--;
    sidx_onremove(n, i, static_cast<ss_uint4_t>(xp - n->n_keys), xlen, slen, nslen);
    return 0;
}

bool dbe_bnode_isfirstkey(const dbe_bnode_t* n, const dbe_bkey_t* k, int cmpmode) {
    if (n->n_level != 0 || n->n_count == 0) {
        return false;
    }
    // The first key value is stored whole (prefix length 0).  Most often
    // k is it byte for byte, header and all: one compare of the bytes.
    const dbe_bkey_t* f = key_at(n->n_keys);
    ss_uint4_t flen = dbe_bkey_getlength(f);
    if (flen == dbe_bkey_getlength(k) && std::memcmp(f, k, flen) == 0) {
        return true;
    }
    const vtpl_t* fv = dbe_bkey_getvtpl(f);
    const vtpl_t* kv = dbe_bkey_getvtpl(k);
    ss_uint4_t len = vtpl_grosslen(kv);
    if (vtpl_grosslen(fv) != len || std::memcmp(fv, kv, len) != 0) {
        return false;
    }
    return cmpmode == 0 || dbe_bkey_comparetrx(k, f) == 0;
}

int dbe_bnode_deletekey(dbe_bnode_t* n, const dbe_bkey_t* k, int cmpmode, bool removelast,
                        bool deleteblobs, bool first) {
    ss_dassert(!first || dbe_bnode_isfirstkey(n, k, cmpmode));
    if (!cp_is_current(n)) {
        return DBE_RC_NODERELOCATE;
    }
    int smode = dbe_bkey_cmpmode(cmpmode);
    bool leaf = n->n_level == 0;
    if (n->n_count == 1) {
        dbe_bkey_t* only = key_at(n->n_keys);
        if (leaf) {
            // The one key value is compared first: a key value that is not
            // there must not remove another one.
            int c = smode == DBE_BKEY_CMP_VTPL ? dbe_bkey_comparevtpl(k, only)
                                               : dbe_bkey_compare(k, only);
            if (c != 0) {
                return DBE_ERR_FAILED;
            }
        }
        n->n_dirty = true;
        n->n_seqinscount = 0;
        if (removelast) {
            (void)dbe_bnode_removeat(n, 0, leaf ? only : nullptr, nullptr, deleteblobs);
        }
        return DBE_RC_NODEEMPTY;
    }
    n->n_dirty = true;
    n->n_seqinscount = 0;
    dbe_bkey_search_t s;
    int cmp;
    ss_byte_t* pos;
    ss_uint4_t i;
    if (leaf && (first || dbe_bnode_isfirstkey(n, k, cmpmode))) {
        // What the search would find: the first key value is the lowest.
        i = 0;
        cmp = 0;
        pos = n->n_keys;
    } else {
        i = dbe_bnode_search(n, &s, k, smode, &cmp, &pos);
    }
    if (leaf) {
        if (i == n->n_count || cmp != 0) {
            return DBE_ERR_FAILED;
        }
        if (!deleteblobs) {
            // The full form only decides the blobs' delete.
            (void)dbe_bnode_removeat(n, i, nullptr, nullptr, false);
            return DBE_RC_SUCC;
        }
        // The full form: the stored header with k's v-tuple (equal to it).
        keybuf_t f;
        dbe_bkey_t* stored = key_at(pos);
        std::memcpy(f.b, stored, dbe_bkey_gethdrlen(stored));
        dbe_bkey_setvtpl(f.k(), dbe_bkey_getvtpl(k));
        (void)dbe_bnode_removeat(n, i, f.k(), nullptr, deleteblobs);
        return DBE_RC_SUCC;
    }
    ss_uint4_t e = (i < n->n_count && cmp == 0) ? i : (i == 0 ? 0 : i - 1);
    if (e == 0) {
        // The first entry stays the lower bound and takes the second
        // entry's child.
        dbe_bkey_t* first = key_at(n->n_keys);
        dbe_bkey_t* second = key_at(n->n_keys + dbe_bkey_getlength(first));
        dbe_bkey_setaddr(first, dbe_bkey_getaddr(second));
        e = 1;
    }
    (void)dbe_bnode_removeat(n, e, nullptr, nullptr, false);
    return DBE_RC_SUCC;
}

int dbe_bnode_removefrontrun(dbe_bnode_t* n, const dbe_bkey_t* const* keys, ss_uint4_t nkeys,
                             ss_uint4_t* p_done) {
    *p_done = 0;
    if (!cp_is_current(n)) {
        return DBE_RC_NODERELOCATE;
    }
    if (n->n_level != 0 || n->n_count < 2 || nkeys == 0) {
        return DBE_RC_SUCC;
    }
    // The walk expands each key value of the run to compare it with the
    // caller's; the first one after the run is expanded too, since it is
    // stored whole from now on (what the front deletes one by one leave:
    // each makes its successor whole).
    expander_t ex(n);
    ss_uint4_t done = 0;
    ss_uint4_t last = n->n_count - 1;
    dbe_bkey_t* full = ex.expand_here();
    for (;;) {
        const dbe_bkey_t* k = keys[done];
        ss_uint4_t flen = dbe_bkey_getlength(full);
        bool same = (flen == dbe_bkey_getlength(k) && std::memcmp(full, k, flen) == 0) ||
                    dbe_bkey_compare(full, k) == 0;
        if (!same) {
            break;
        }
        done++;
        ex.step();
        full = ex.expand_here();
        if (done == nkeys || done == last) {
            break;
        }
    }
    if (done == 0) {
        return DBE_RC_SUCC;
    }
    // full: key value done, the new first one, whole.
    ss_uint4_t flen = dbe_bkey_getlength(full);
    ss_byte_t* tail = ex.p + dbe_bkey_getlength(key_at(ex.p));
    std::size_t taillen = static_cast<std::size_t>(n->n_keys + n->n_len - tail);
    ss_uint4_t oldlen = n->n_len;
    ss_uint4_t newlen = flen + static_cast<ss_uint4_t>(taillen);
    if (newlen > oldlen) {
        // Not seen with real keys; the front deletes one by one handle it.
        return DBE_RC_SUCC;
    }
    std::memmove(n->n_keys + flen, tail, taillen);
    std::memcpy(n->n_keys, full, flen);
    n->n_dirty = true;
    n->n_seqinscount = 0;
    n->n_len = newlen;
    n->n_count -= done;
    clear_freed(n, oldlen);
    sidx_drop(n);
    *p_done = done;
    return DBE_RC_SUCC;
}

// ---- leaf purge ------------------------------------------------------------------

namespace {

// Key value ex->i of n in full in ex, with its predecessor's, for a walk
// that stepped on without expanding: walked again from the last sample
// before it.
dbe_bkey_t* expand_again(const dbe_bnode_t* n, expander_t* ex) {
    ss_uint4_t i = ex->i;
    ex->cur = -1;
    ex->carried = false;
    ex->p = n->n_keys;
    ex->i = 0;
    return expand_to(n, ex, i);
}

}  // namespace

// A commit changes only the stored header of its key values, so the walk
// expands nothing until the first key value an abort removes (the removal
// needs it and its predecessor in full): from there on it expands every
// key value, as the removals go on needing them.
int dbe_bnode_purgeleaf(dbe_bnode_t* n, long* p_nremoved, long* p_nbytes) {
    ss_assert(n->n_level == 0);
    *p_nremoved = 0;
    *p_nbytes = 0;
    dbe_trxbuf_t* tb = n->n_go->go_trxbuf;
    expander_t ex(n);
    bool expanding = false;
    while (ex.i < n->n_count) {
        dbe_bkey_t* stored = key_at(ex.p);
        dbe_bkey_t* full = expanding ? ex.expand_here() : nullptr;
        if (!dbe_bkey_iscommitted(stored) && dbe_bkey_hasword2(stored)) {
            ss_int4_t cn;
            ss_int4_t trxid;
            int st = dbe_trxbuf_gettrxstate(tb, dbe_bkey_getword2(stored), &cn, &trxid);
            switch (st) {
                case DBE_TRXST_COMMIT:
                    if (!cp_is_current(n)) {
                        return DBE_RC_NODERELOCATE;
                    }
                    dbe_bkey_setcommitted(stored);
                    dbe_bkey_setword1(stored, cn);
                    if (full != nullptr) {
                        dbe_bkey_setcommitted(full);
                        dbe_bkey_setword1(full, cn);
                    }
                    n->n_dirty = true;
                    break;
                case DBE_TRXST_ABORT:
                    if (!cp_is_current(n)) {
                        return DBE_RC_NODERELOCATE;
                    }
                    if (full == nullptr) {
                        full = expand_again(n, &ex);
                        expanding = true;
                    }
                    (*p_nremoved)++;
                    *p_nbytes += static_cast<long>(dbe_bkey_getnwrites(full));
                    if (n->n_count == 1) {
                        return DBE_RC_NODEEMPTY;
                    }
                    {
                        // The next key value moves into this place, stored
                        // against the same predecessor: the walk stays here.
                        keybuf_t f;
                        dbe_bkey_copy(f.k(), full);
                        (void)dbe_bnode_removeat(n, ex.i, f.k(), ex.prevfull(), true);
                        // Forget the removed key's expansion.
                        ex.cur = ex.i == 0 ? -1 : 1 - ex.cur;
                        ex.carried = false;
                    }
                    continue;
                case DBE_TRXST_BEGIN:
                case DBE_TRXST_VALIDATE:
                case DBE_TRXST_TOBEABORTED:
                    break;
                default:
                    ss_rc_error(st);
            }
        }
        ex.step();
    }
    return DBE_RC_SUCC;
}

// ---- printing ----------------------------------------------------------------------

void dbe_bnode_printkeys(std::FILE* fp, const dbe_bnode_t* n, bool withpos, bool keyidlines) {
    char indent[6 * 256 + 1];
    int ni = 6 * n->n_level;
    std::memset(indent, ' ', static_cast<std::size_t>(ni));
    indent[ni] = '\0';
    expander_t ex(n);
    long lastid = -2;
    for (; ex.i < n->n_count; ex.step()) {
        const dbe_bkey_t* stored = key_at(ex.p);
        dbe_bkey_t* full = ex.expand_here();
        long id = dbe_bkey_getkeyid(full);
        if (keyidlines && id != lastid) {
            SsFPrintf(fp, "%sKey id = %ld %s\n", indent, id,
                      dbe_bkey_isclust(full) ? "Clustering key" : "");
            lastid = id;
        }
        if (withpos) {
            SsFPrintf(fp, "%spos %4d, clen %3d, flen %3d, id %5ld\n", indent,
                      static_cast<int>(ex.p - n->n_p), static_cast<int>(dbe_bkey_getlength(stored)),
                      static_cast<int>(dbe_bkey_getlength(full)), id);
        } else {
            SsFPrintf(fp, "%s  %d:", indent, static_cast<int>(ex.i));
        }
        SsFPrintf(fp, "%s", indent);
        dbe_bkey_fprint(fp, full);
    }
}

void dbe_bnode_printblock(std::FILE* fp, const ss_byte_t* block, dbe_gobj_t* go) {
    SsFPrintf(fp, "len: %d, count: %d, level: %d, seqinscount: %d\n",
              static_cast<int>(ss_le_load2(block + 5)), static_cast<int>(ss_le_load2(block + 7)),
              static_cast<int>(block[10]), static_cast<int>(block[9]));
    dbe_bnode_t* n = dbe_bnode_initobj(nullptr, const_cast<ss_byte_t*>(block), DBE_DADDR_NULL, go);
    dbe_bnode_printkeys(fp, n, true, false);
    dbe_bnode_freeobj(n);
}

void dbe_bnode_initdummyblock(ss_byte_t* block, ss_uint4_t blocksize) {
    constexpr ss_int4_t DUMMYVALUE = 9999;
    block[0] = DBE_BLOCK_TREENODE;
    ss_byte_t b[VA_LONGBUFSIZE];
    dynvtpl_t t = nullptr;
    dynvtpl_appva(&t, va_setlong(va_of(b), DUMMYVALUE));
    dynvtpl_appva(&t, va_setlong(va_of(b), static_cast<ss_int4_t>(SsTime(nullptr))));
    dbe_bkeyinfo_t ki;
    dbe_bkey_initbkeyinfo(&ki, dbe_bnode_maxkeylen(blocksize));
    dbe_bkey_t* k = dbe_bkey_initnotrxleaf(&ki, t);
    std::memcpy(block + DBE_BNODE_HEADERLEN, dbe_bkey_bytes(k), dbe_bkey_getlength(k));
    dbe_bkey_done(k);
    dynvtpl_free(&t);
}

// ---- split -----------------------------------------------------------------------
//
// The node splits into itself (the lower half) and a new node (the upper
// half) at a key value n chosen in a window of byte positions around a
// target (the middle for random inserts, 90 % for sequential ones) or
// fixed right behind the last sequential insert.  The cheapest key value of
// the window wins (its prefix length in a leaf; prefix plus stored length
// in an internal node), the nearest to the target among equals.  When a
// half would still overflow, the window moves and the choice is repeated;
// both halves are tested, and an overflow of either moves the window away
// from it.

namespace {

struct split_entry_t {
    ss_uint4_t off;
    ss_uint4_t cost;
    ss_uint4_t slen;
};

struct split_state_t {
    int lo;
    int hi;
    long target;
    bool fixed;
    ss_uint4_t pos;
};

void split_window(const split_entry_t* e, ss_uint4_t count, ss_uint4_t len, int lo, int hi,
                  ss_uint4_t* p_first, ss_uint4_t* p_last) {
    ss_uint4_t i = static_cast<ss_uint4_t>(static_cast<ss_uint8_t>(count) * lo / 100);
    ss_uint4_t d = static_cast<ss_uint4_t>(static_cast<ss_uint8_t>(len) * lo / 100);
    if (i >= count) {
        i = count - 1;
    }
    ss_uint4_t first;
    if (e[i].off < d) {
        while (i < count && e[i].off < d) {
            i++;
        }
        first = i - 1;
    } else if (i == 0) {
        first = 1;
    } else {
        while (e[i].off > d && i > 0) {
            i--;
        }
        first = i == 0 ? 1 : i;
    }
    // Key 0 never starts the upper half: the lower one would be empty.
    if (first < 1) {
        first = 1;
    }
    ss_uint4_t hiend = static_cast<ss_uint4_t>(static_cast<ss_uint8_t>(len) * hi / 100);
    ss_uint4_t last = first;
    while (last < count && e[last].off < hiend) {
        last++;
    }
    if (last > count - 1) {
        last = count - 1;
    }
    *p_first = first;
    *p_last = last;
}

ss_uint4_t split_choose(const split_entry_t* e, ss_uint4_t first, ss_uint4_t last, long target) {
    ss_uint4_t n = first;
    for (ss_uint4_t j = first + 1; j <= last; j++) {
        if (e[j].cost < e[n].cost) {
            n = j;
        } else if (e[j].cost == e[n].cost &&
                   std::labs(static_cast<long>(e[j].off) - target) <
                       std::labs(static_cast<long>(e[n].off) - target)) {
            n = j;
        }
    }
    return n;
}

// Adjusts the state after an attempt at n whose overflowing half was
// lower (or upper); false when no further attempt is possible.
bool split_adjust(split_state_t* st, ss_uint4_t n, ss_uint4_t count, bool lower, int flips) {
    if (flips > 1) {
        return false;
    }
    if (flips > 0 || st->fixed) {
        if (lower) {
            if (n <= 1) {
                return false;
            }
            st->pos = n - 1;
        } else {
            if (n >= count - 1) {
                return false;
            }
            st->pos = n + 1;
        }
        st->fixed = true;
        return true;
    }
    int lo = st->lo;
    int hi = st->hi;
    if (lower) {
        lo = lo <= 9 ? 0 : lo - 10;
        hi = hi > 20 ? hi - 10 : hi / 2;
    } else {
        lo = lo < 80 ? lo + 10 : lo + (100 - lo) / 2;
        hi = hi > 90 ? 100 : hi + 10;
    }
    if (lo == st->lo && hi == st->hi) {
        return false;
    }
    st->lo = lo;
    st->hi = hi;
    return true;
}

}  // namespace

dbe_bnode_t* dbe_bnode_split(dbe_bnode_t* n, dbe_bnode_splitrec_t* sr, const dbe_bkey_t* k,
                             bool* p_klower, bool* p_seq, int* p_rc) {
    if (ss_debug_level >= 3 && SsDbgFileOk("dbe6bnod.cpp")) {
        SsDbgPrintf3("dbe node split, addr = %ld, len = %d\n", static_cast<long>(n->n_addr),
                     static_cast<int>(n->n_len));
    }
    ss_uint4_t count = n->n_count;
    ss_assert(count >= 2);
    bool seq = n->n_seqinscount > 5 || n->n_seqinscount >= count;
    int rc = DBE_RC_SUCC;
    dbe_bnode_t* nn = node_create(n->n_go, seq ? n->n_addr : DBE_DADDR_NULL, &rc);
    if (nn == nullptr) {
        *p_rc = rc;
        return nullptr;
    }
    bool leaf = n->n_level == 0;
    split_entry_t* e = static_cast<split_entry_t*>(SsMemAlloc(count * sizeof(split_entry_t)));
    {
        ss_byte_t* p = n->n_keys;
        for (ss_uint4_t i = 0; i < count; i++) {
            dbe_bkey_t* sk = key_at(p);
            e[i].off = static_cast<ss_uint4_t>(p - n->n_keys);
            e[i].slen = dbe_bkey_getlength(sk);
            e[i].cost = dbe_bkey_getprefixlen(sk) + (leaf ? 0 : e[i].slen);
            p += e[i].slen;
        }
    }
    split_state_t st;
    st.fixed = false;
    st.pos = 0;
    bool newseq = false;
    if (count <= 2) {
        st.lo = 0;
        st.hi = 100;
        st.target = n->n_len / 2;
    } else if (seq) {
        if (n->n_lastinspos < count - 1) {
            st.fixed = true;
            st.pos = n->n_lastinspos + 1;
        }
        st.lo = 85;
        st.hi = 95;
        st.target = static_cast<long>(static_cast<ss_uint8_t>(n->n_len) * 90 / 100);
        n->n_seqinscount = 0;
        newseq = true;
    } else {
        st.lo = 45;
        st.hi = 55;
        st.target = n->n_len / 2;
    }
    ss_uint4_t blocksize = n->n_go->go_blocksize;
    ss_uint4_t m = dbe_bkey_getlength(k);
    bool first_attempt = true;
    bool prevside = false;
    int flips = 0;
    keybuf_t pk;
    keybuf_t fk;
    dbe_bkey_t* sep = nullptr;
    ss_uint4_t at = 0;
    ss_uint4_t lower = 0;
    ss_uint4_t upper = 0;
    bool klower = false;
    for (;;) {
        ss_uint4_t wfirst = st.pos;
        ss_uint4_t wlast = st.pos;
        if (!st.fixed) {
            split_window(e, count, n->n_len, st.lo, st.hi, &wfirst, &wlast);
        }
        at = st.fixed ? st.pos : split_choose(e, wfirst, wlast, st.target);
        ss_assert(at >= 1 && at <= count - 1);
        // P := key at - 1 in full, F := key at in full.
        {
            expander_t ex(n);
            (void)expand_to(n, &ex, at);
            dbe_bkey_copy(pk.k(), ex.prevfull());
            dbe_bkey_copy(fk.k(), ex.full());
        }
        const dbe_bkey_t* x = key_at(n->n_keys + e[at].off);
        if (leaf) {
            if (dbe_bkey_equalvtpl(pk.k(), fk.k()) && at < count - 1 && !st.fixed) {
                // Versions of one v-tuple stay apart by the full order: move
                // on to the next key value.
                at++;
                dbe_bkey_copy(pk.k(), fk.k());
                x = key_at(n->n_keys + e[at].off);
                keybuf_t t;
                dbe_bkey_expand(t.k(), pk.k(), x);
                dbe_bkey_copy(fk.k(), t.k());
            }
            sep = dbe_bkey_equalvtpl(pk.k(), fk.k())
                      ? dbe_bkey_initindexkey(n->n_go->go_bkeyinfo, fk.k())
                      : dbe_bkey_initindexkeyexpand(n->n_go->go_bkeyinfo, pk.k(), x);
        } else {
            sep = dbe_bkey_initindexkey(n->n_go->go_bkeyinfo, fk.k());
        }
        lower = e[at].off;
        upper = n->n_len - e[at].off - e[at].slen + dbe_bkey_getlength(fk.k());
        klower = dbe_bkey_compare(k, sep) < 0;
        ss_uint4_t kside = klower ? lower : upper;
        ss_uint4_t other = klower ? upper : lower;
        bool kfits = blocksize >= kside + m + DBE_BNODE_HEADERLEN;
        bool otherfits = blocksize >= other + DBE_BNODE_HEADERLEN;
        if (kfits && otherfits) {
            break;
        }
        // The half that overflows decides where the window moves.
        bool side = kfits ? !klower : klower;
        if (!first_attempt && side != prevside) {
            flips++;
        }
        dbe_bkey_done(sep);
        sep = nullptr;
        if (!split_adjust(&st, at, count, side, flips)) {
            SsMemFree(e);
            node_dispose(nn, false);
            *p_rc = DBE_ERR_NODESPLITFAILED;
            return nullptr;
        }
        prevside = side;
        first_attempt = false;
    }
    // The new node: F whole, then everything behind key at.
    ss_uint4_t flen = dbe_bkey_getlength(fk.k());
    ss_uint4_t restoff = e[at].off + e[at].slen;
    std::memcpy(nn->n_keys, fk.k(), flen);
    std::memcpy(nn->n_keys + flen, n->n_keys + restoff, n->n_len - restoff);
    nn->n_level = n->n_level;
    nn->n_len = upper;
    nn->n_count = count - at;
    nn->n_lastinspos = count - at - 1;
    nn->n_seqinscount = newseq ? nn->n_count : 0;
    nn->n_dirty = true;
    ss_uint4_t oldlen = n->n_len;
    n->n_len = lower;
    n->n_count = at;
    n->n_lastinspos = at - 1;
    n->n_dirty = true;
    sidx_split(n, nn, at, restoff, flen, dbe_bkey_getvtpl(fk.k()));
    sidx_truncate(n, at);
    clear_freed(n, oldlen);
    dbe_bkey_setaddr(sep, static_cast<ss_int4_t>(nn->n_addr));
    sr->sr_key = sep;
    sr->sr_level = n->n_level + 1;
    SsMemFree(e);
    *p_klower = klower;
    *p_seq = seq;
    *p_rc = DBE_RC_SUCC;
    return nn;
}
