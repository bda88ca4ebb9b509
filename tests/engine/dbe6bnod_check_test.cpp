// Differential test of the read check of node blocks: over sound nodes
// built by real inserts (integer keys, strings with long shared prefixes,
// blob-form values with blob-attribute lists, versions of equal keys with
// delete marks, internal entries, keys of many fields) and over those
// nodes damaged byte by byte (cut key data, counts and lengths off, prefix
// lengths off by one or anywhere, bad key headers, field headers turned
// into the 5-byte or the blob form), dbe_bnode_checkblock accepts and
// refuses exactly the blocks the plain check refuses, with the same reason,
// also with the key length limit at the edges of the keys' full lengths;
// where it accepts, the last key value it builds from its walk is the one
// the node's plain expansion gives, and a node object given it keeps it.
// Crafted leaves show the blob marks a row's list gives its fields reaching
// the next key (list in one piece and joined), and the list keeping its own
// form.  The plain check, which expands every key in full, is kept below
// as the reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/dbe6bnod.h"
#include "engine/dbe7trxb.h"
#include "engine/dbe8msg.h"
#include "services/ssmem.h"
#include "types/uti0dyn.h"
#include "types/uti0vai.h"
#include "types/uti0vcmp.h"
#include "types/va_testutil.h"

namespace dbe6bnod_check_test {

using namespace vatest;

namespace {

// ---- the reference: the check that expands every key ----------------------------

constexpr std::size_t REF_KEYBUF = 11000;

struct ref_keybuf {
    alignas(8) ss_byte_t b[REF_KEYBUF];
    dbe_bkey_t* k() { return dbe_bkey_of(b); }
};

// The plain check; the full length of every key it passed goes to fulls.
bool ref_checkblock(const ss_byte_t* block, ss_uint4_t blocksize, ss_uint4_t maxkeylen,
                    const char** p_why, std::vector<ss_uint4_t>* fulls) {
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
        if (maxkeylen > REF_KEYBUF) {
            return fail("block size");
        }
        const ss_byte_t* p = block + DBE_BNODE_HEADERLEN;
        const ss_byte_t* end = p + len;
        std::unique_ptr<ref_keybuf[]> kb(new ref_keybuf[2]);
        int cur = -1;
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
            va_index_t gross;
            if (!vtpl_fits(p + hdr, static_cast<std::size_t>(end - p - hdr), &gross) ||
                vtpl_netlen(vtpl_of(p + hdr)) == 0) {
                return fail("key v-tuple");
            }
            const dbe_bkey_t* stored = dbe_bkey_of(p);
            int next = cur < 0 ? 0 : 1 - cur;
            if (i == 0) {
                if (prefix != 0) {
                    return fail("first prefix length");
                }
                if (hdr + gross > maxkeylen) {
                    return fail("key length");
                }
                std::memcpy(kb[next].b, p, hdr + gross);
            } else {
                const vtpl_t* prev = dbe_bkey_getvtpl(kb[cur].k());
                if (!vtpl_prefix_fits(prev, prefix)) {
                    return fail("prefix length");
                }
                ss_uint4_t fulllen = hdr + vtpl_expandlen(prev, vtpl_of(p + hdr), prefix);
                if (fulllen > REF_KEYBUF) {
                    return fail("key length");
                }
                dbe_bkey_expand(kb[next].k(), kb[cur].k(), stored);
                // The prefix the engine writes is the longest shared one,
                // and the keys ascend.
                const vtpl_t* full = dbe_bkey_getvtpl(kb[next].k());
                std::vector<ss_byte_t> rem(vtpl_grosslen(full) + 5);
                if (vtpl_compress(vtpl_of(rem.data()), prev, full) != prefix) {
                    return fail("prefix length");
                }
                if (vtpl_compare(prev, full) > 0) {
                    return fail("key order");
                }
                if (fulllen > maxkeylen) {
                    return fail("key length");
                }
            }
            cur = next;
            fulls->push_back(dbe_bkey_getlength(kb[cur].k()));
            p += hdr + gross;
        }
        if (p != end) {
            return fail("key data length");
        }
        return true;
    };
    bool ok = run();
    if (!ok && p_why != nullptr) {
        *p_why = why;
    }
    return ok;
}

// ---- sound nodes built by inserts ---------------------------------------------------

// One field's bytes: form 0 the shortest header, 1 the 5-byte header at any
// length, 2 the blob form.
std::string fieldbytes(const std::string& d, int form) {
    std::string h(1, static_cast<char>(d.size()));
    if (form != 0 || d.size() > VA_MAXSHORTLEN) {
        ss_byte_t l[4];
        ss_le_store4(l, static_cast<ss_uint4_t>(d.size()));
        h.assign(1, static_cast<char>(form == 2 ? VA_BLOBVALEN : VA_LONGVALEN));
        h.append(reinterpret_cast<char*>(l), 4);
    }
    return h + d;
}

struct rawkey {
    std::string fields;  // the v-tuple's data: fields with their headers
    ss_int4_t trx = 0;
    ss_int4_t child = 0;  // internal entries
    ss_byte_t bits = 0;   // delete mark, blob
};

std::string intfield(ss_int4_t v) {
    ss_byte_t b[VA_LONGBUFSIZE];
    va_setlong(va_of(b), v);
    return std::string(reinterpret_cast<char*>(b + 1), va_netlen(va_of(b)));
}

std::string ab(std::mt19937& rng, std::size_t n) {
    std::string s(n, 'a');
    for (char& c : s) c = "ab"[rng() % 2];
    return s;
}

enum shape_kind { INTS, STRINGS, BLOBS, VERSIONS, ENTRIES, MANYFIELDS, NKIND };

rawkey randkey(std::mt19937& rng, int kind) {
    rawkey k;
    k.trx = static_cast<ss_int4_t>(rng() % 3);
    switch (kind) {
        case INTS:
            k.fields = fieldbytes(intfield(static_cast<ss_int4_t>(rng() % 100000)), 0) +
                       fieldbytes(intfield(static_cast<ss_int4_t>(rng() % 7)), 0);
            break;
        case STRINGS: {
            // Long shared prefixes, past the short form too.
            std::string v(rng() % 2 ? 10 + rng() % 20 : 240 + rng() % 40, 'p');
            v += ab(rng, rng() % 6);
            k.fields = fieldbytes(intfield(1), 0) + fieldbytes(v, static_cast<int>(rng() % 4 == 0)) +
                       fieldbytes(ab(rng, rng() % 3), 0);
            break;
        }
        case BLOBS: {
            // {key id, a value in any header form, a second one, the row's
            // blob-attribute list naming fields}: lists and values from small
            // sets, so neighbours share them whole or in part.
            k.fields = fieldbytes(intfield(8100), 0);
            for (int f = 0; f < 2; f++) {
                std::string v(rng() % 3 == 0 ? 2 : 20, 'a');
                v += ab(rng, 1);
                k.fields += fieldbytes(v, static_cast<int>(rng() % 3));
            }
            std::string list(2, '\0');
            for (int e = 0; e < static_cast<int>(rng() % 3); e++) {
                list.push_back(static_cast<char>(1 + rng() % 2));
                list.push_back('\0');
            }
            if (rng() % 2) list.push_back('x');
            k.fields += fieldbytes(list, static_cast<int>(rng() % 3));
            k.bits = DBE_BKEY_BLOB;
            break;
        }
        case VERSIONS:
            // Few v-tuples, many versions of each, delete marks.
            // The last field in any form: an equal key's empty remainder
            // takes the predecessor's header, blob mark included.
            k.fields = fieldbytes(intfield(static_cast<ss_int4_t>(rng() % 4)), 0) +
                       fieldbytes(std::string(rng() % 2 ? 5 : 300, 'v'), static_cast<int>(rng() % 3));
            k.trx = static_cast<ss_int4_t>(rng() % 50);
            break;
        case ENTRIES:
            k.fields = fieldbytes(intfield(static_cast<ss_int4_t>(rng() % 300)), 0) +
                       fieldbytes(ab(rng, rng() % 8), static_cast<int>(rng() % 2));
            k.child = static_cast<ss_int4_t>(100 + rng() % 1000);
            break;
        default:
            // More fields than a shape holds in place.
            for (int f = 0; f < 40; f++) k.fields += fieldbytes(ab(rng, rng() % 3), static_cast<int>(rng() % 3));
            break;
    }
    if (kind != ENTRIES && kind != BLOBS && rng() % 5 == 0) k.bits |= DBE_BKEY_DELETEMARK;
    return k;
}

struct node_block {
    std::vector<ss_byte_t> b;
    ss_uint4_t maxkeylen;
};

// A node of the kind filled by inserts until one does not fit.
node_block buildnode(std::mt19937& rng, int kind, ss_uint4_t bs) {
    dbe_bkeyinfo_t ki;
    dbe_bkey_initbkeyinfo(&ki, dbe_bnode_maxkeylen(bs));
    dbe_gobj_t go;
    std::memset(&go, 0, sizeof go);
    go.go_blocksize = bs;
    go.go_cpnum = 5;
    go.go_bkeyinfo = &ki;
    go.go_trxbuf = dbe_trxbuf_init(101, 1000);
    node_block nb{std::vector<ss_byte_t>(bs, 0xEE), ki.ki_maxkeylen};
    dbe_bnode_t* n = dbe_bnode_initnew(nullptr, nb.b.data(), 10, &go);
    n->n_level = kind == ENTRIES ? 1 : 0;
    for (int tries = 0; tries < 400; tries++) {
        rawkey r = randkey(rng, kind);
        if (r.fields.size() + VA_LENGTHMAXLEN + DBE_BKEY_MAXHEADERLEN > ki.ki_maxkeylen) continue;
        dynva_t v = nullptr;
        dynva_setdata(&v, r.fields.data(), static_cast<va_index_t>(r.fields.size()));
        const vtpl_t* t = vtpl_of(v);
        dbe_bkey_t* k = kind == ENTRIES ? dbe_bkey_initindex(&ki, 0, r.child, t)
                                        : dbe_bkey_initleaf(&ki, 0, r.trx, t);
        dbe_bkey_setinfobits(k, r.bits);
        int rc = dbe_bnode_insertkey(n, k, nullptr, nullptr);
        dbe_bkey_done(k);
        dynva_free(&v);
        if (rc == 1003) break;
    }
    dbe_bnode_writeheader(n);
    dbe_bnode_freeobj(n);
    dbe_trxbuf_done(go.go_trxbuf);
    return nb;
}

// Per key of a sound block, the prefix lengths that end exactly at the end
// of one of its fields (a successor's prefix that stops there takes the
// field whole).
std::vector<std::vector<ss_uint4_t>> fieldends(std::vector<ss_byte_t>& b, ss_uint4_t maxkeylen) {
    dbe_bkeyinfo_t ki;
    dbe_bkey_initbkeyinfo(&ki, maxkeylen);
    dbe_gobj_t go;
    std::memset(&go, 0, sizeof go);
    go.go_bkeyinfo = &ki;
    dbe_bnode_t* n = dbe_bnode_initobj(nullptr, b.data(), 10, &go);
    dbe_bkey_t* k = dbe_bkey_init(&ki);
    std::vector<std::vector<ss_uint4_t>> ends;
    for (ss_uint4_t i = 0; i < n->n_count; i++) {
        dbe_bnode_fullkeyat(n, i, k);
        const vtpl_t* t = dbe_bkey_getvtpl(k);
        std::vector<ss_uint4_t> e;
        ss_uint4_t u = 0;
        for (const va_t* f = vtpl_firstva(t); f != nullptr; f = vtpl_nextva(t, f)) {
            u += va_netlen(f);
            e.push_back(u);
            u++;
        }
        ends.push_back(e);
    }
    dbe_bkey_done(k);
    dbe_bnode_freeobj(n);
    return ends;
}

// Offsets of the stored keys of a sound block.
std::vector<ss_uint4_t> keyoffsets(const std::vector<ss_byte_t>& b) {
    std::vector<ss_uint4_t> offs;
    ss_uint4_t p = DBE_BNODE_HEADERLEN;
    for (ss_uint4_t i = 0; i < ss_le_load2(&b[7]); i++) {
        offs.push_back(p);
        p += dbe_bkey_getlength(dbe_bkey_of(const_cast<ss_byte_t*>(&b[p])));
    }
    return offs;
}

// One damage of the block: what kind 0..10 does to it.
void damage(std::mt19937& rng, std::vector<ss_byte_t>& b, const std::vector<ss_uint4_t>& offs,
            const std::vector<std::vector<ss_uint4_t>>& ends) {
    ss_uint4_t len = ss_le_load2(&b[5]);
    ss_uint4_t count = ss_le_load2(&b[7]);
    // An earlier damage may have moved the lengths: stay inside the block.
    ss_uint4_t size = static_cast<ss_uint4_t>(b.size());
    ss_uint4_t used = std::min(size, DBE_BNODE_HEADERLEN + len);
    ss_uint4_t ki = offs.empty() ? 0 : static_cast<ss_uint4_t>(rng() % offs.size());
    ss_uint4_t ko = offs.empty() ? DBE_BNODE_HEADERLEN : offs[ki];
    ss_uint4_t kend = std::max(ko + 3, ki + 1 < offs.size() ? offs[ki + 1] : used);
    auto inkey = [&]() { return ko + static_cast<ss_uint4_t>(rng() % (kend - ko)); };
    // A damaged prefix length often on the last key: its full length alone
    // then decides the key-length answer at its limit.
    auto cutafter = [&]() {
        if (rng() % 2 && ki + 1 < offs.size()) {
            ss_le_store2(&b[7], static_cast<ss_uint2_t>(ki + 1));
            ss_le_store2(&b[5], static_cast<ss_uint2_t>(offs[ki + 1] - DBE_BNODE_HEADERLEN));
        }
    };
    switch (rng() % 11) {
        case 0:  // the key data cut short or run on
            ss_le_store2(&b[5], static_cast<ss_uint2_t>(len + (rng() % 9) - 4));
            break;
        case 1:  // a count off by one, or a sound prefix of the keys
            if (rng() % 2) {
                ss_le_store2(&b[7], static_cast<ss_uint2_t>(count + (rng() % 3) - 1));
            } else if (!offs.empty()) {
                ss_le_store2(&b[7], static_cast<ss_uint2_t>(ki));
                ss_le_store2(&b[5], static_cast<ss_uint2_t>(ko - DBE_BNODE_HEADERLEN));
            }
            break;
        case 2: {  // a prefix length off by one
            ss_uint4_t p = ss_le_load2(&b[ko + 1]);
            ss_le_store2(&b[ko + 1], static_cast<ss_uint2_t>(p + (rng() % 2 ? 1 : -1)));
            cutafter();
            break;
        }
        case 3: {  // a prefix length anywhere up to past its predecessor
            ss_uint4_t p = ss_le_load2(&b[ko + 1]);
            ss_le_store2(&b[ko + 1], static_cast<ss_uint2_t>(rng() % (2 * p + 4)));
            cutafter();
            break;
        }
        case 4:  // a key's info byte
            b[ko] = static_cast<ss_byte_t>(rng() % 2 ? rng() : b[ko] ^ (1u << (rng() % 8)));
            break;
        case 5:  // a field header turned into the 5-byte or the blob form
            b[inkey()] = static_cast<ss_byte_t>(rng() % 2 ? VA_LONGVALEN : VA_BLOBVALEN);
            break;
        case 6:  // a byte of a key's v-tuple header or field headers
            b[inkey()] = static_cast<ss_byte_t>(rng() % 2 ? rng() % 8 : rng());
            break;
        case 10:  // a prefix length at the end of one of the predecessor's fields
            if (ki > 0 && !ends[ki - 1].empty()) {
                const std::vector<ss_uint4_t>& e = ends[ki - 1];
                ss_le_store2(&b[ko + 1], static_cast<ss_uint2_t>(e[rng() % e.size()]));
                cutafter();
            }
            break;
        case 7:  // the level
            b[10] = static_cast<ss_byte_t>(b[10] ^ 1);
            break;
        default:  // any byte of the used part
            b[rng() % used] = static_cast<ss_byte_t>(rng());
            break;
    }
}

// The last key value the check builds from its walk is, byte for byte,
// the one the node's plain expansion gives; the check answers as the
// one that builds nothing.
void expect_same_last(const ss_byte_t* exact, ss_uint4_t size, ss_uint4_t maxkeylen, bool ok, const char* why) {
    std::unique_ptr<ref_keybuf> built(new ref_keybuf);
    std::memset(built->b, 0xA5, sizeof built->b);
    const char* lwhy = nullptr;
    bool lok = dbe_bnode_checkblocklast(exact, size, maxkeylen, &lwhy, built->k());
    ASSERT_EQ(lok, ok);
    if (!ok) {
        ASSERT_STREQ(lwhy, why);
        return;
    }
    ss_uint4_t count = ss_le_load2(exact + 7);
    if (count == 0) return;
    std::vector<ss_byte_t> copy(exact, exact + size);
    dbe_bkeyinfo_t ki;
    dbe_bkey_initbkeyinfo(&ki, std::max<ss_uint4_t>(maxkeylen, 64));
    dbe_gobj_t go;
    std::memset(&go, 0, sizeof go);
    go.go_bkeyinfo = &ki;
    // With the block size known the object has a search aid, as a node
    // read into the cache does: the key it is given stays with it.
    go.go_blocksize = size;
    dbe_bnode_t* n = dbe_bnode_initobj(nullptr, copy.data(), 10, &go, built->k());
    std::unique_ptr<ref_keybuf> plain(new ref_keybuf);
    dbe_bnode_fullkeyat(n, count - 1, plain->k());
    ss_uint4_t len = dbe_bkey_getlength(plain->k());
    ASSERT_EQ(dbe_bkey_getlength(built->k()), len);
    ASSERT_EQ(0, std::memcmp(built->b, plain->b, len));
    bool kept = n->n_lastfull != nullptr && dbe_bkey_getlength(n->n_lastfull) == len &&
                std::memcmp(dbe_bkey_bytes(n->n_lastfull), plain->b, len) == 0;
    dbe_bnode_freeobj(n);
    ASSERT_TRUE(kept);
}

// Both checks on an exact-size copy (the sanitizers see any read outside).
void expect_same(const std::vector<ss_byte_t>& b, ss_uint4_t maxkeylen, std::vector<ss_uint4_t>* fulls,
                 int* p_answers) {
    std::unique_ptr<ss_byte_t[]> exact(new ss_byte_t[b.size()]);
    std::memcpy(exact.get(), b.data(), b.size());
    const char* rwhy = nullptr;
    const char* why = nullptr;
    fulls->clear();
    bool rok = ref_checkblock(exact.get(), static_cast<ss_uint4_t>(b.size()), maxkeylen, &rwhy, fulls);
    bool ok = dbe_bnode_checkblock(exact.get(), static_cast<ss_uint4_t>(b.size()), maxkeylen, &why);
    ASSERT_EQ(ok, rok);
    if (!ok) {
        ASSERT_STREQ(why, rwhy);
    }
    ASSERT_NO_FATAL_FAILURE(expect_same_last(exact.get(), static_cast<ss_uint4_t>(b.size()), maxkeylen, ok, why));
    ++p_answers[ok ? 1 : 0];
}

// The block at the real limit, and at the edges of its keys' full lengths.
void expect_same_limits(const std::vector<ss_byte_t>& b, ss_uint4_t maxkeylen,
                        int* p_answers) {
    std::vector<ss_uint4_t> fulls;
    ASSERT_NO_FATAL_FAILURE(expect_same(b, maxkeylen, &fulls, p_answers));
    if (fulls.empty()) return;
    std::vector<ss_uint4_t> limits;
    limits.push_back(*std::max_element(fulls.begin(), fulls.end()));
    for (ss_uint4_t d : {1u, 4u}) {
        if (limits[0] > d) limits.push_back(limits[0] - d);
    }
    // Every key's own full length is the limit it just passes.
    for (ss_uint4_t f : fulls) {
        limits.push_back(f);
        limits.push_back(f - 1);
    }
    std::sort(limits.begin(), limits.end());
    limits.erase(std::unique(limits.begin(), limits.end()), limits.end());
    std::vector<ss_uint4_t> more;
    for (ss_uint4_t m : limits) {
        ASSERT_NO_FATAL_FAILURE(expect_same(b, m, &more, p_answers)) << "limit " << m;
    }
}

TEST(dbe6bnod_check, SameAnswersAsTheExpandingCheck) {
    int rounds = std::getenv("TAV_LONG_TESTS") ? 600 : 60;
    std::mt19937 rng(1906);
    int sound = 0, damaged = 0;
    int answers[2] = {0, 0};  // refused, accepted
    for (int r = 0; r < rounds; r++) {
        int kind = r % NKIND;
        ss_uint4_t bs = r % 3 == 2 ? 2048 : 1024;
        node_block nb = buildnode(rng, kind, bs);
        std::vector<ss_uint4_t> offs = keyoffsets(nb.b);
        std::vector<std::vector<ss_uint4_t>> ends = fieldends(nb.b, nb.maxkeylen);
        const char* why = nullptr;
        ASSERT_TRUE(dbe_bnode_checkblock(nb.b.data(), bs, nb.maxkeylen, &why)) << why << " kind " << kind;
        sound += static_cast<int>(offs.size());
        ASSERT_NO_FATAL_FAILURE(expect_same_limits(nb.b, nb.maxkeylen, answers)) << "kind " << kind;
        for (int m = 0; m < 60; m++) {
            std::vector<ss_byte_t> b = nb.b;
            int ndamage = 1 + static_cast<int>(rng() % 2);
            for (int d = 0; d < ndamage; d++) damage(rng, b, offs, ends);
            damaged++;
            ASSERT_NO_FATAL_FAILURE(expect_same_limits(b, nb.maxkeylen, answers))
                << "kind " << kind << " round " << r << " damage " << m;
        }
    }
    // Both answers occurred, over nodes of many keys.
    EXPECT_GT(sound, rounds * 5);
    EXPECT_GT(answers[0], damaged);
    EXPECT_GT(answers[1], damaged / 4);
}

}  // namespace

namespace {

// A stored key of a crafted leaf: info bits besides the leaf bit, prefix
// length, and the remainder's fields with their headers.
struct craftkey {
    ss_byte_t bits;
    ss_uint2_t prefix;
    std::string fields;
    int words = 0;  // header words (zero) before the v-tuple
};

std::vector<ss_byte_t> craftleaf(ss_uint4_t bs, const std::vector<craftkey>& keys) {
    std::vector<ss_byte_t> b(bs, 0);
    b[0] = DBE_BLOCK_TREENODE;
    ss_uint4_t p = DBE_BNODE_HEADERLEN;
    for (const craftkey& k : keys) {
        b[p] = static_cast<ss_byte_t>(DBE_BKEY_LEAF | k.bits | k.words);
        ss_le_store2(&b[p + 1], k.prefix);
        p += DBE_BKEY_HEADERLEN + 4u * static_cast<ss_uint4_t>(k.words);
        p += static_cast<ss_uint4_t>(va_setlen(va_of(&b[p]), static_cast<va_index_t>(k.fields.size())));
        std::memcpy(&b[p], k.fields.data(), k.fields.size());
        p += static_cast<ss_uint4_t>(k.fields.size());
    }
    ss_le_store2(&b[5], static_cast<ss_uint2_t>(p - DBE_BNODE_HEADERLEN));
    ss_le_store2(&b[7], static_cast<ss_uint2_t>(keys.size()));
    return b;
}

// A blob row {id, "aa", "zz" with the plain 5-byte header, the
// blob-attribute list naming field 2}, a second version of it whose list
// comes from its remainder (in one piece) or is joined from the first
// list's bytes and its own (not in one piece), and a third key that takes
// field 2 whole and goes on with a long field.  Expansion gives the second
// key's field 2 the blob mark from its list; the third key copies the
// field with its header: its full length, the longest, is the limit it
// just passes.
// The same third key stored as a prefix cut back to the end of field 2,
// with an empty first field and the long one after it, expands to the same
// bytes, but the engine never writes it (the prefix is shorter than the
// one the keys share): a node search would take it for a key below its
// predecessor.  Both checks refuse it.
TEST(dbe6bnod_check, BlobMarkFromTheListReachesTheNextKey) {
    const ss_uint4_t bs = 1024;
    const ss_uint4_t maxkeylen = dbe_bnode_maxkeylen(bs);
    std::string list("\0\0\2\0", 4);
    std::string head = fieldbytes(intfield(8100), 0) + fieldbytes("aa", 0) + fieldbytes("zz", 1);
    ss_uint2_t idunits = static_cast<ss_uint2_t>(intfield(8100).size() + 1);
    ss_uint2_t f2end = static_cast<ss_uint2_t>(idunits + 3 + 2);
    std::string longfield = fieldbytes(std::string(40, 't'), 0);
    for (bool joined : {false, true}) {
        std::vector<craftkey> keys;
        if (joined) {
            // The first list names field 1 only; the second shares its
            // first two bytes.
            keys.push_back({DBE_BKEY_BLOB, 0, head + fieldbytes(std::string("\0\0\1\0", 4), 0)});
            keys.push_back({DBE_BKEY_BLOB, static_cast<ss_uint2_t>(f2end + 1 + 2),
                            fieldbytes(std::string("\2\0", 2), 0)});
        } else {
            keys.push_back({DBE_BKEY_BLOB, 0, fieldbytes(intfield(8100), 0) + fieldbytes("a", 0)});
            keys.push_back({DBE_BKEY_BLOB, static_cast<ss_uint2_t>(idunits + 1),
                            fieldbytes("a", 0) + fieldbytes("zz", 1) + fieldbytes(list, 0)});
        }
        keys.push_back({DBE_BKEY_BLOB, static_cast<ss_uint2_t>(f2end + 1), longfield});
        std::vector<ss_byte_t> b = craftleaf(bs, keys);
        std::vector<ss_uint4_t> fulls;
        int answers[2] = {0, 0};
        ASSERT_NO_FATAL_FAILURE(expect_same(b, maxkeylen, &fulls, answers)) << joined;
        ASSERT_EQ(fulls.size(), 3u);
        ss_uint4_t full = fulls[2];
        // The key header, a 1-byte tuple header, then the id, "aa", 5 + 2
        // for field 2 and 41.
        EXPECT_EQ(full, DBE_BKEY_HEADERLEN + 1 + idunits + 3 + 7 + 41) << joined;
        for (ss_uint4_t m : {full, full - 1}) {
            ASSERT_NO_FATAL_FAILURE(expect_same(b, m, &fulls, answers)) << joined << " " << m;
        }
        EXPECT_EQ(answers[1], 2) << joined;
        EXPECT_EQ(answers[0], 1) << joined;
        const char* why = nullptr;
        EXPECT_FALSE(dbe_bnode_checkblock(b.data(), bs, full - 1, &why));
        EXPECT_STREQ(why, "key length");

        keys.back() = {DBE_BKEY_BLOB, f2end, fieldbytes("", 0) + longfield};
        b = craftleaf(bs, keys);
        ASSERT_NO_FATAL_FAILURE(expect_same(b, maxkeylen, &fulls, answers)) << joined;
        why = nullptr;
        EXPECT_FALSE(dbe_bnode_checkblock(b.data(), bs, maxkeylen, &why)) << joined;
        EXPECT_STREQ(why, "prefix length") << joined;
    }
}

// The list itself is never given the blob mark: a row whose list (field 1,
// with the plain 5-byte header) names field 1, and a second version of it
// (an equal v-tuple: the whole key as prefix, an empty first field; two
// header words make it the longest key), whose last field joins the list's
// bytes to that empty field and so takes the list's own form, the shortest
// header (4 bytes less than the blob form): that full length is the limit
// it passes.
TEST(dbe6bnod_check, ListKeepsItsOwnForm) {
    const ss_uint4_t bs = 1024;
    std::string list("\0\0\1\0", 4);
    std::vector<craftkey> keys = {
        {DBE_BKEY_BLOB, 0, fieldbytes("ab", 0) + fieldbytes("x", 0)},
        {DBE_BKEY_BLOB, 1, fieldbytes("c", 0) + fieldbytes(list, 1)},
        {DBE_BKEY_BLOB, static_cast<ss_uint2_t>(2 + 1 + 4), fieldbytes("", 0), 2},
    };
    std::vector<ss_byte_t> b = craftleaf(bs, keys);
    std::vector<ss_uint4_t> fulls;
    int answers[2] = {0, 0};
    ASSERT_NO_FATAL_FAILURE(expect_same(b, dbe_bnode_maxkeylen(bs), &fulls, answers));
    ASSERT_EQ(fulls.size(), 3u);
    // The key header with its two words, a 1-byte tuple header, "ac" and
    // the list with a 1-byte header.
    EXPECT_EQ(fulls[2], static_cast<ss_uint4_t>(DBE_BKEY_HEADERLEN + 8 + 1 + 3 + 5));
    ss_uint4_t full = fulls[2];
    for (ss_uint4_t m : {full, full - 1}) {
        ASSERT_NO_FATAL_FAILURE(expect_same(b, m, &fulls, answers)) << m;
    }
    EXPECT_EQ(answers[1], 2);
    EXPECT_EQ(answers[0], 1);
}

}  // namespace

}  // namespace dbe6bnod_check_test
