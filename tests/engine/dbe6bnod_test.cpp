// Tests of B-tree nodes over plain block buffers: random inserts and
// deletes against a sorted reference, exact fit and one byte over, equal
// keys, older checkpoints, single-key deletes, internal-node entries, the
// leaf purge by writer state, the lone-delete-mark flag, the split rules on
// crafted nodes, and damaged blocks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/dbe6bnod.h"
#include "engine/dbe8msg.h"
#include "services/ssmem.h"
#include "types/uti0vai.h"
#include "types/va_testutil.h"
#include "tav_testutil.h"

namespace dbe6bnod_test {

using namespace vatest;

namespace {

// A database stand-in: shared block, key info, transaction buffer and
// plain block buffers handed out as nodes.
struct nodes_env {
    ss_uint4_t blocksize;
    dbe_bkeyinfo_t ki;
    dbe_gobj_t go;
    std::map<dbe_daddr_t, std::vector<ss_byte_t>> blocks;
    std::vector<dbe_bnode_t*> objs;
    dbe_daddr_t nextaddr = 10;
    int failcreate = 0;
    bool plain = false;  // new nodes have no search aid (every search walks)

    static nodes_env* cur;

    explicit nodes_env(ss_uint4_t bs) : blocksize(bs) {
        dbe_bkey_initbkeyinfo(&ki, dbe_bnode_maxkeylen(bs));
        std::memset(&go, 0, sizeof go);
        go.go_blocksize = bs;
        go.go_cpnum = 5;
        go.go_bkeyinfo = &ki;
        go.go_trxbuf = dbe_trxbuf_init(101, 1000);
        cur = this;
        dbe_bnode_setallocator(&go, create, dispose);
    }
    ~nodes_env() {
        for (dbe_bnode_t* n : objs) dbe_bnode_freeobj(n);
        dbe_trxbuf_done(go.go_trxbuf);
        dbe_bnode_setallocator(&go, nullptr, nullptr);
        cur = nullptr;
    }
    dbe_bnode_t* newnode(int level = 0) {
        dbe_daddr_t a = nextaddr++;
        std::vector<ss_byte_t>& b = blocks[a];
        b.assign(blocksize, 0xEE);
        dbe_bnode_t* n = dbe_bnode_initnew(nullptr, b.data(), a, &go);
        n->n_level = level;
        if (plain) n->n_sidx = nullptr;
        objs.push_back(n);
        return n;
    }
    static dbe_bnode_t* create(dbe_gobj_t*, dbe_daddr_t, int* p_rc) {
        if (cur->failcreate) {
            *p_rc = 11002;
            return nullptr;
        }
        return cur->newnode();
    }
    static void dispose(dbe_bnode_t* n, bool release) {
        if (release) {
            dbe_bnode_writeheader(n);
            return;
        }
        cur->blocks.erase(n->n_addr);
        cur->objs.erase(std::find(cur->objs.begin(), cur->objs.end(), n));
        dbe_bnode_freeobj(n);
    }
};
nodes_env* nodes_env::cur = nullptr;

// An owned key value.
struct key {
    dbe_bkey_t* k = nullptr;
    key() = default;
    explicit key(dbe_bkey_t* p) : k(p) {}
    key(key&& o) noexcept : k(o.k) { o.k = nullptr; }
    key& operator=(key&& o) noexcept {
        std::swap(k, o.k);
        return *this;
    }
    ~key() { dbe_bkey_clear(&k); }
};

std::string idfield(ss_int4_t id) {
    ss_byte_t b[VA_LONGBUFSIZE];
    va_setlong(va_of(b), id);
    return std::string(reinterpret_cast<char*>(b + 1), va_netlen(va_of(b)));
}

key leafkey(const nodes_env& env, const fields_t& f, ss_int4_t trx = 0, bool del = false) {
    tuple t(f);
    dbe_bkey_t* k = dbe_bkey_initleaf(&env.ki, 0, trx, t.get());
    if (del) dbe_bkey_setdeletemark(k);
    dbe_bkey_t* h = nullptr;
    dbe_bkey_copyalloc(&h, k);
    dbe_bkey_done(k);
    return key(h);
}

key indexkey(const nodes_env& env, const fields_t& f, dbe_daddr_t child) {
    tuple t(f);
    dbe_bkey_t* k = dbe_bkey_initindex(&env.ki, 0, static_cast<ss_int4_t>(child), t.get());
    dbe_bkey_t* h = nullptr;
    dbe_bkey_copyalloc(&h, k);
    dbe_bkey_done(k);
    return key(h);
}

std::vector<key> node_keys(const dbe_bnode_t* n) {
    std::vector<key> out;
    for (ss_uint4_t i = 0; i < n->n_count; i++) {
        dbe_bkey_t* k = dbe_bkey_init(n->n_go->go_bkeyinfo);
        dbe_bnode_fullkeyat(n, i, k);
        dbe_bkey_t* h = nullptr;
        dbe_bkey_copyalloc(&h, k);
        dbe_bkey_done(k);
        out.emplace_back(h);
    }
    return out;
}

// The node's block passes the read check and holds exactly ref, in order.
void expect_node(nodes_env& env, dbe_bnode_t* n, const std::vector<const dbe_bkey_t*>& ref) {
    dbe_bnode_writeheader(n);
    const char* why = "";
    ASSERT_TRUE(dbe_bnode_checkblock(n->n_p, env.blocksize, env.ki.ki_maxkeylen, &why)) << why;
    std::vector<key> got = node_keys(n);
    ASSERT_EQ(got.size(), ref.size());
    for (size_t i = 0; i < got.size(); i++) {
        ASSERT_EQ(dbe_bkey_compare(got[i].k, ref[i]), 0) << i;
        ASSERT_EQ(dbe_bkey_getinfo(got[i].k), dbe_bkey_getinfo(ref[i])) << i;
        // Byte for byte, field headers (blob marks) included.
        ASSERT_TRUE(vtpl_equal(dbe_bkey_getvtpl(got[i].k), dbe_bkey_getvtpl(ref[i]))) << i;
        if (i > 0) { ASSERT_LT(dbe_bkey_compare(got[i - 1].k, got[i].k), 0); }
    }
}

std::vector<ss_byte_t> image(const dbe_bnode_t* n) {
    return std::vector<ss_byte_t>(n->n_p, n->n_p + DBE_BNODE_HEADERLEN + n->n_len);
}

struct less_key {
    bool operator()(const key& a, const key& b) const { return dbe_bkey_compare(a.k, b.k) < 0; }
};

// Inserts k into node n and, in key order, into ref, unless ref holds a key
// value equal to it (in full, or in its v-tuple only): 0 inserted, 1 left
// out as present, DBE_RC_NODESPLIT when n has no room (nothing inserted),
// or the insert's error.
int putnew(dbe_bnode_t* n, std::vector<key>* ref, key k, bool vtplonly = false) {
    auto it = std::lower_bound(ref->begin(), ref->end(), k, less_key());
    if (it != ref->end() &&
        (vtplonly ? dbe_bkey_comparevtpl(it->k, k.k) : dbe_bkey_compare(it->k, k.k)) == 0) {
        return 1;
    }
    int rc = dbe_bnode_insertkey(n, k.k, nullptr, nullptr);
    if (rc == 0) {
        ref->insert(it, std::move(k));
    }
    return rc;
}

std::vector<const dbe_bkey_t*> ptrs(const std::vector<key>& v) {
    std::vector<const dbe_bkey_t*> out;
    for (const key& k : v) out.push_back(k.k);
    return out;
}

key random_key(nodes_env& env, std::mt19937& rng) {
    static const char alpha[] = "aabz";
    fields_t f{idfield(8000 + static_cast<ss_int4_t>(rng() % 2))};
    int nf = 1 + static_cast<int>(rng() % 3);
    for (int j = 0; j < nf; j++) {
        std::string s(rng() % 5, 'a');
        for (char& c : s) c = alpha[rng() % 4];
        f.push_back(s);
    }
    return leafkey(env, f, static_cast<ss_int4_t>(rng() % 3), rng() % 5 == 0);
}

TEST(dbe6bnod, MaxKeyLen) {
    for (auto [b, m] : {std::pair<ss_uint4_t, ss_uint4_t>{2048, 678}, {4096, 1361}, {8192, 2726},
                        {16384, 5457}, {1024, 337}}) {
        EXPECT_EQ(dbe_bnode_maxkeylen(b), m);
    }
}

TEST(dbe6bnod, RandomInsertsAndDeletesAgainstSortedReference) {
    nodes_env env(1024);
    std::mt19937 rng(99);
    int rounds = std::getenv("TAV_LONG_TESTS") ? 400 : 40;
    for (int round = 0; round < rounds; round++) {
        dbe_bnode_t* n = env.newnode();
        std::vector<key> ref;
        for (int step = 0; step < 200; step++) {
            key k = random_key(env, rng);
            auto it = std::lower_bound(ref.begin(), ref.end(), k, less_key());
            bool present = it != ref.end() && dbe_bkey_compare(it->k, k.k) == 0;
            if (rng() % 3 != 0) {
                std::vector<ss_byte_t> before = image(n);
                int rc = dbe_bnode_insertkey(n, k.k, nullptr, nullptr);
                if (present) {
                    ASSERT_EQ(rc, DBE_ERR_UNIQUE);
                } else if (rc == DBE_RC_NODESPLIT) {
                    ASSERT_EQ(image(n), before);
                } else {
                    ASSERT_EQ(rc, 0);
                    ref.insert(it, std::move(k));
                }
            } else {
                int rc = dbe_bnode_deletekey(n, k.k, 1, true, false);
                if (!present) {
                    ASSERT_EQ(rc, DBE_ERR_FAILED);
                } else {
                    ASSERT_EQ(rc, ref.size() == 1 ? DBE_RC_NODEEMPTY : 0);
                    ref.erase(it);
                }
            }
            expect_node(env, n, ptrs(ref));
            if (HasFatalFailure()) return;
        }
    }
}

TEST(dbe6bnod, DeleteByVtupleFindsAnyVersion) {
    nodes_env env(1024);
    dbe_bnode_t* n = env.newnode();
    std::vector<key> ref;
    for (ss_int4_t t : {3, 1, 2}) ref.push_back(leafkey(env, {idfield(1), "v"}, t));
    ref.push_back(leafkey(env, {idfield(1), "v", "x"}));
    for (const key& k : ref) ASSERT_EQ(dbe_bnode_insertkey(n, k.k, nullptr, nullptr), 0);
    std::sort(ref.begin(), ref.end(), less_key());
    key probe = leafkey(env, {idfield(1), "v"}, 77, true);
    EXPECT_EQ(dbe_bnode_deletekey(n, probe.k, 1, false, false), DBE_ERR_FAILED);
    EXPECT_EQ(dbe_bnode_deletekey(n, probe.k, 0, false, false), 0);
    ref.erase(ref.begin());
    expect_node(env, n, ptrs(ref));
}

TEST(dbe6bnod, ExactFitAndOneByteOver) {
    nodes_env env(1024);
    env.ki.ki_maxkeylen = 1000;  // a last key longer than three fit
    dbe_bnode_t* n = env.newnode();
    // Keys "a"+i*'x' and a final key whose stored length fills the block
    // exactly, then the same one byte longer.
    key first = leafkey(env, {idfield(1), std::string(300, 'a')});
    ASSERT_EQ(dbe_bnode_insertkey(n, first.k, nullptr, nullptr), 0);
    key second = leafkey(env, {idfield(2), std::string(300, 'b')});
    ASSERT_EQ(dbe_bnode_insertkey(n, second.k, nullptr, nullptr), 0);
    ss_uint4_t room = 1024 - DBE_BNODE_HEADERLEN - n->n_len;
    // A new key id differs at its first byte: the key is stored whole.
    auto make = [&](ss_uint4_t total) {
        for (ss_uint4_t data = 0; data < 1000; data++) {
            key k = leafkey(env, {idfield(3), std::string(data, 'c')});
            if (dbe_bkey_getlength(k.k) == total) return k;
        }
        ADD_FAILURE() << "no key of length " << total;
        return key();
    };
    key over = make(room + 1);
    ASSERT_EQ(dbe_bkey_getlength(over.k), room + 1);
    std::vector<ss_byte_t> before = image(n);
    EXPECT_EQ(dbe_bnode_insertkey(n, over.k, nullptr, nullptr), DBE_RC_NODESPLIT);
    EXPECT_EQ(image(n), before);
    key exact = make(room);
    ASSERT_EQ(dbe_bkey_getlength(exact.k), room);
    EXPECT_EQ(dbe_bnode_insertkey(n, exact.k, nullptr, nullptr), 0);
    EXPECT_EQ(DBE_BNODE_HEADERLEN + n->n_len, 1024u);
    expect_node(env, n, {first.k, second.k, exact.k});
}

TEST(dbe6bnod, OlderCheckpointRefusesEveryChange) {
    nodes_env env(1024);
    dbe_bnode_t* n = env.newnode();
    key a = leafkey(env, {idfield(1), "a"}, 1200);
    key b = leafkey(env, {idfield(1), "b"}, 1201);
    ASSERT_EQ(dbe_bnode_insertkey(n, a.k, nullptr, nullptr), 0);
    dbe_bnode_writeheader(n);
    env.go.go_cpnum = 6;
    std::vector<ss_byte_t> before = image(n);
    EXPECT_EQ(dbe_bnode_insertkey(n, b.k, nullptr, nullptr), DBE_RC_NODERELOCATE);
    EXPECT_EQ(dbe_bnode_deletekey(n, a.k, 1, true, false), DBE_RC_NODERELOCATE);
    dbe_trxinfo_t* ti = dbe_trxinfo_init();
    ti->ti_trxid = 1200;
    ti->ti_state = DBE_TRXST_COMMIT;
    ti->ti_committrxnum = 9;
    dbe_trxbuf_addinfo(env.go.go_trxbuf, ti);
    dbe_trxinfo_unlink(ti);
    long nr, nb;
    EXPECT_EQ(dbe_bnode_purgeleaf(n, &nr, &nb), DBE_RC_NODERELOCATE);
    EXPECT_EQ(image(n), before);
    EXPECT_FALSE(n->n_dirty);
}

TEST(dbe6bnod, SequentialInsertCount) {
    nodes_env env(4096);
    dbe_bnode_t* n = env.newnode();
    for (int i = 0; i < 20; i++) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "k%d", 100 + i);
        key k = leafkey(env, {idfield(1), buf});
        ASSERT_EQ(dbe_bnode_insertkey(n, k.k, nullptr, nullptr), 0);
        EXPECT_EQ(n->n_seqinscount, n->n_count);
    }
    key mid = leafkey(env, {idfield(1), "k105x"});
    ASSERT_EQ(dbe_bnode_insertkey(n, mid.k, nullptr, nullptr), 0);
    EXPECT_EQ(n->n_seqinscount, 0u);
    EXPECT_EQ(n->n_lastinspos, 19u);
    // Stored capped at 255.
    n->n_seqinscount = 300;
    n->n_dirty = true;
    dbe_bnode_writeheader(n);
    EXPECT_EQ(n->n_p[9], 255);
    EXPECT_EQ(n->n_seqinscount, 255u);
}

TEST(dbe6bnod, SingleKeyDelete) {
    nodes_env env(1024);
    dbe_bnode_t* n = env.newnode();
    key a = leafkey(env, {idfield(1), "a"});
    key other = leafkey(env, {idfield(1), "b"});
    ASSERT_EQ(dbe_bnode_insertkey(n, a.k, nullptr, nullptr), 0);
    dbe_bnode_writeheader(n);
    std::vector<ss_byte_t> before = image(n);
    // A key value that is not there changes nothing.
    EXPECT_EQ(dbe_bnode_deletekey(n, other.k, 1, true, false), DBE_ERR_FAILED);
    EXPECT_EQ(dbe_bnode_deletekey(n, other.k, 0, true, false), DBE_ERR_FAILED);
    EXPECT_EQ(image(n), before);
    EXPECT_FALSE(n->n_dirty);
    // The key itself: 1006, removed only with the remove-last flag.
    EXPECT_EQ(dbe_bnode_deletekey(n, a.k, 1, false, false), DBE_RC_NODEEMPTY);
    EXPECT_EQ(n->n_count, 1u);
    EXPECT_EQ(dbe_bnode_deletekey(n, a.k, 1, true, false), DBE_RC_NODEEMPTY);
    EXPECT_EQ(n->n_count, 0u);
    EXPECT_EQ(n->n_len, 0u);
}

TEST(dbe6bnod, InternalEntries) {
    nodes_env env(1024);
    dbe_bnode_t* n = env.newnode(1);
    key e0 = indexkey(env, {idfield(1)}, 100);
    key e1 = indexkey(env, {idfield(1), "m"}, 101);
    key e2 = indexkey(env, {idfield(1), "t"}, 102);
    for (const key* k : {&e0, &e1, &e2}) ASSERT_EQ(dbe_bnode_insertkey(n, k->k, nullptr, nullptr), 0);
    struct row { fields_t f; dbe_daddr_t child; } rows[] = {
        {{idfield(0)}, 100}, {{idfield(1), "a"}, 100}, {{idfield(1), "m"}, 101},
        {{idfield(1), "s"}, 101}, {{idfield(1), "t"}, 102}, {{idfield(9)}, 102},
    };
    for (const row& r : rows) {
        key k = leafkey(env, r.f);
        EXPECT_EQ(dbe_bnode_findchild(n, k.k, 1), r.child);
    }
    // Deleting the first child's entry: the first entry stays as the lower
    // bound with the second entry's child.
    key low = leafkey(env, {idfield(1), "c"});
    ASSERT_EQ(dbe_bnode_deletekey(n, low.k, 1, false, false), 0);
    EXPECT_EQ(n->n_count, 2u);
    key any = leafkey(env, {idfield(0)});
    EXPECT_EQ(dbe_bnode_findchild(n, any.k, 1), 101u);
    key s = leafkey(env, {idfield(1), "s"});
    EXPECT_EQ(dbe_bnode_findchild(n, s.k, 1), 101u);
    // Repointing a child, and the single entry removed as given.
    dbe_bnode_setchildaddr(n, e2.k, 555);
    key z = leafkey(env, {idfield(9)});
    EXPECT_EQ(dbe_bnode_findchild(n, z.k, 1), 555u);
    ASSERT_EQ(dbe_bnode_deletekey(n, z.k, 1, false, false), 0);
    EXPECT_EQ(dbe_bnode_deletekey(n, z.k, 1, true, false), DBE_RC_NODEEMPTY);
    EXPECT_EQ(n->n_count, 0u);
}

// Key values of different word counts side by side (the storage tree's
// leftmost leaf holds the two-word sentinel before word-less key values;
// internal nodes mix address-only entries with entries that carry a
// transaction number): the node scan must step over each by its own header.
TEST(dbe6bnod, SearchOverMixedWordCounts) {
    nodes_env env(2048);
    auto name = [](int i) {
        char b[8];
        std::snprintf(b, sizeof b, "k%02d", i);
        return std::string(b);
    };
    auto mixed = [&](int i) {
        tuple t({idfield(7), name(i)});
        dbe_bkey_t* k = i % 3 == 0 ? dbe_bkey_initnotrxleaf(&env.ki, t.get())
                                   : dbe_bkey_initleaf(&env.ki, 0, 40 + i, t.get());
        dbe_bkey_t* h = nullptr;
        dbe_bkey_copyalloc(&h, k);
        dbe_bkey_done(k);
        return key(h);
    };
    constexpr int N = 30;
    dbe_bnode_t* leaf = env.newnode();
    std::vector<key> ref;
    std::vector<int> order;
    for (int i = 0; i < N; i++) order.push_back(i);
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (int i : order) {
        key k = mixed(i);
        ASSERT_EQ(dbe_bnode_insertkey(leaf, k.k, nullptr, nullptr), 0) << i;
    }
    for (int i = 0; i < N; i++) ref.push_back(mixed(i));
    expect_node(env, leaf, ptrs(ref));
    if (HasFatalFailure()) return;
    for (int i = 0; i < N; i++) {
        EXPECT_TRUE(dbe_bnode_keyexists(leaf, ref[static_cast<size_t>(i)].k)) << i;
        // A probe just above key i stops at key i + 1.
        key probe = leafkey(env, {idfield(7), name(i) + "m"});
        dbe_bkey_search_t s;
        int cmp;
        ss_byte_t* pos;
        EXPECT_EQ(dbe_bnode_search(leaf, &s, probe.k, DBE_BKEY_CMP_ALL, &cmp, &pos),
                  static_cast<ss_uint4_t>(i + 1)) << i;
        EXPECT_EQ(cmp, i + 1 < N ? -1 : 1) << i;
        ss_byte_t* want = i + 1 < N ? dbe_bkey_bytes(dbe_bnode_keyat(leaf, static_cast<ss_uint4_t>(i + 1)))
                                    : leaf->n_keys + leaf->n_len;
        EXPECT_EQ(pos, want) << i;
    }
    // An internal node of address-only and address-and-transaction entries.
    dbe_bnode_t* in = env.newnode(1);
    for (int i = 0; i < N; i++) {
        // From a word-less leaf key value an address-only entry, else one
        // with the transaction number.
        key e(dbe_bkey_initindexkey(&env.ki, ref[static_cast<size_t>(i)].k));
        dbe_bkey_setaddr(e.k, 100 + i);
        ASSERT_EQ(dbe_bnode_insertkey(in, e.k, nullptr, nullptr), 0) << i;
    }
    for (int i = 0; i < N; i++) {
        EXPECT_EQ(dbe_bnode_findchild(in, ref[static_cast<size_t>(i)].k, 1),
                  static_cast<dbe_daddr_t>(100 + i)) << i;
        key probe = leafkey(env, {idfield(7), name(i) + "m"});
        EXPECT_EQ(dbe_bnode_findchild(in, probe.k, 1), static_cast<dbe_daddr_t>(100 + i)) << i;
        EXPECT_EQ(dbe_bnode_findentry(in, probe.k, 1), static_cast<ss_uint4_t>(i)) << i;
    }
    key below = leafkey(env, {idfield(6)});
    EXPECT_EQ(dbe_bnode_findchild(in, below.k, 1), 100u);
    dbe_bnode_setchildaddr(in, ref[17].k, 777);
    EXPECT_EQ(dbe_bnode_findchild(in, ref[17].k, 1), 777u);
    EXPECT_EQ(dbe_bnode_findchild(in, ref[16].k, 1), 116u);
    EXPECT_EQ(dbe_bnode_findchild(in, ref[18].k, 1), 118u);
}

TEST(dbe6bnod, LoneDeleteMarkFlag) {
    nodes_env env(1024);
    struct row { std::vector<fields_t> before; fields_t k; bool del; bool expect; } rows[] = {
        // A delete mark between two other keys, its v-tuple new: set.
        {{{"a"}, {"c"}}, {"b"}, true, true},
        // Not a delete mark: clear.
        {{{"a"}, {"c"}}, {"b"}, false, false},
        // The first or the last key value: stays clear.
        {{{"b"}, {"c"}}, {"a"}, true, false},
        {{{"a"}, {"b"}}, {"c"}, true, false},
    };
    for (const row& r : rows) {
        dbe_bnode_t* n = env.newnode();
        for (const fields_t& f : r.before) {
            key k = leafkey(env, {idfield(1), f[0]}, 5);
            ASSERT_EQ(dbe_bnode_insertkey(n, k.k, nullptr, nullptr), 0);
        }
        key k = leafkey(env, {idfield(1), r.k[0]}, 5, r.del);
        bool flag = false;
        ASSERT_EQ(dbe_bnode_insertkey(n, k.k, &flag, nullptr), 0);
        EXPECT_EQ(flag, r.expect) << r.k[0] << r.del;
    }
    // A delete mark followed by another delete mark of its v-tuple: clear.
    dbe_bnode_t* n = env.newnode();
    key a = leafkey(env, {idfield(1), "a"}, 5);
    key b2 = leafkey(env, {idfield(1), "b"}, 6, true);
    ASSERT_EQ(dbe_bnode_insertkey(n, a.k, nullptr, nullptr), 0);
    ASSERT_EQ(dbe_bnode_insertkey(n, b2.k, nullptr, nullptr), 0);
    key bd = leafkey(env, {idfield(1), "b"}, 5, true);
    bool flag = true;
    ASSERT_EQ(dbe_bnode_insertkey(n, bd.k, &flag, nullptr), 0);
    EXPECT_FALSE(flag);
}

TEST(dbe6bnod, PurgeByWriterState) {
    nodes_env env(4096);
    dbe_trxbuf_t* tb = env.go.go_trxbuf;
    auto addtrx = [&](ss_int4_t id, int state, ss_int4_t cn) {
        dbe_trxinfo_t* ti = dbe_trxinfo_init();
        ti->ti_trxid = id;
        ti->ti_state = state;
        ti->ti_committrxnum = cn;
        dbe_trxbuf_addinfo(tb, ti);
        dbe_trxinfo_unlink(ti);
    };
    addtrx(1100, DBE_TRXST_COMMIT, 77);
    addtrx(1101, DBE_TRXST_ABORT, 0);
    addtrx(1102, DBE_TRXST_BEGIN, 0);
    addtrx(1103, DBE_TRXST_VALIDATE, 78);
    addtrx(1104, DBE_TRXST_TOBEABORTED, 0);
    dbe_bnode_t* n = env.newnode();
    // trx 900 is at or below the limit and never entered: aborted.
    std::vector<std::pair<std::string, ss_int4_t>> ks = {
        {"a", 1100}, {"b", 1101}, {"b", 1102}, {"c", 1103}, {"d", 900}, {"e", 1104}, {"f", 1101}};
    std::vector<key> keys;
    for (auto& [s, t] : ks) {
        keys.push_back(leafkey(env, {idfield(2), s}, t));
        ASSERT_EQ(dbe_bnode_insertkey(n, keys.back().k, nullptr, nullptr), 0);
    }
    long nr = -1, nb = -1;
    ASSERT_EQ(dbe_bnode_purgeleaf(n, &nr, &nb), 0);
    EXPECT_EQ(nr, 3);
    long units = 0;
    for (size_t i : {1u, 4u, 6u}) units += static_cast<long>(dbe_bkey_getnwrites(keys[i].k));
    EXPECT_EQ(nb, units);
    std::vector<key> got = node_keys(n);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_TRUE(dbe_bkey_iscommitted(got[0].k));
    EXPECT_EQ(dbe_bkey_getword1(got[0].k), 77);
    for (size_t i = 1; i < 4; i++) EXPECT_FALSE(dbe_bkey_iscommitted(got[i].k));
    EXPECT_EQ(dbe_bkey_getword2(got[1].k), 1102);
    expect_node(env, n, ptrs(got));

    // The only key value aborted: counted, answered 1006, kept.
    dbe_bnode_t* one = env.newnode();
    ASSERT_EQ(dbe_bnode_insertkey(one, keys[1].k, nullptr, nullptr), 0);
    ASSERT_EQ(dbe_bnode_purgeleaf(one, &nr, &nb), DBE_RC_NODEEMPTY);
    EXPECT_EQ(nr, 1);
    EXPECT_EQ(one->n_count, 1u);
}

struct blob_standin {
    std::vector<std::string> deleted;
    static int del(void* ctx, const vtpl_t* row) {
        static_cast<blob_standin*>(ctx)->deleted.push_back(tuple_fields(row)[1]);
        return 0;
    }
};

TEST(dbe6bnod, AbortedClusteringKeyDropsItsBlobs) {
    nodes_env env(4096);
    blob_standin bs;
    env.go.go_deletetupleblobs = blob_standin::del;
    env.go.go_deletetupleblobs_ctx = &bs;
    dbe_bnode_t* n = env.newnode();
    key plain = leafkey(env, {idfield(3), "plain"}, 1300);  // above the limit: active
    key withblob = leafkey(env, {idfield(3), "row"}, 951);
    dbe_bkey_setclust(withblob.k);
    dbe_bkey_setblob(withblob.k);
    key marked = leafkey(env, {idfield(3), "zdel"}, 952, true);
    dbe_bkey_setclust(marked.k);
    dbe_bkey_setblob(marked.k);
    for (const key* k : {&plain, &withblob, &marked}) ASSERT_EQ(dbe_bnode_insertkey(n, k->k, nullptr, nullptr), 0);
    long nr, nb;
    ASSERT_EQ(dbe_bnode_purgeleaf(n, &nr, &nb), 0);  // two aborted (at or below the limit)
    EXPECT_EQ(nr, 2);
    EXPECT_EQ(n->n_count, 1u);
    EXPECT_EQ(bs.deleted, std::vector<std::string>{"row"});
}

// ---- split ------------------------------------------------------------------------

struct split_result {
    int rc;
    dbe_bnode_t* upper = nullptr;
    key sep;
};

split_result insert_split(nodes_env& env, dbe_bnode_t* n, const dbe_bkey_t* k) {
    size_t before = env.objs.size();
    dbe_bnode_splitrec_t sr{nullptr, 0};
    split_result r;
    r.rc = dbe_bnode_insertkey(n, k, nullptr, &sr);
    if (r.rc == DBE_RC_NODESPLIT) {
        EXPECT_EQ(env.objs.size(), before + 1);
        r.upper = env.objs.back();
        r.sep = key(sr.sr_key);
        EXPECT_EQ(sr.sr_level, n->n_level + 1);
        EXPECT_EQ(dbe_bkey_getaddr(sr.sr_key), static_cast<ss_int4_t>(r.upper->n_addr));
    }
    return r;
}

// Both halves are valid nodes, every lower key is below the separator and
// every upper key is not, and together they hold ref.
void expect_split(nodes_env& env, dbe_bnode_t* lo, const split_result& r, std::vector<key>& ref) {
    ASSERT_EQ(r.rc, DBE_RC_NODESPLIT);
    std::vector<key> a = node_keys(lo);
    std::vector<key> b = node_keys(r.upper);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    for (const key& k : a) EXPECT_LT(dbe_bkey_compare(k.k, r.sep.k), 0);
    for (const key& k : b) EXPECT_GE(dbe_bkey_compare(k.k, r.sep.k), 0);
    std::vector<const dbe_bkey_t*> all = ptrs(a);
    for (const key& k : b) all.push_back(k.k);
    ASSERT_EQ(all.size(), ref.size());
    for (size_t i = 0; i < all.size(); i++) {
        EXPECT_EQ(dbe_bkey_compare(all[i], ref[i].k), 0);
        EXPECT_TRUE(vtpl_equal(dbe_bkey_getvtpl(all[i]), dbe_bkey_getvtpl(ref[i].k))) << i;
    }
    expect_node(env, lo, ptrs(a));
    expect_node(env, r.upper, ptrs(b));
}

TEST(dbe6bnod, SplitTwoKeysBetweenThem) {
    // Three key values of the maximum size always fit; keys above it show
    // the rule for a node of two.
    nodes_env env(1024);
    env.ki.ki_maxkeylen = 1000;
    dbe_bnode_t* n = env.newnode();
    std::vector<key> ref;
    ref.push_back(leafkey(env, {idfield(1), std::string(400, 'a')}));
    ref.push_back(leafkey(env, {idfield(1), std::string(400, 'c')}));
    for (const key& k : ref) ASSERT_EQ(dbe_bnode_insertkey(n, k.k, nullptr, nullptr), 0);
    key k = leafkey(env, {idfield(1), std::string(400, 'b')});
    split_result r = insert_split(env, n, k.k);
    ref.insert(ref.begin() + 1, std::move(k));
    expect_split(env, n, r, ref);
    EXPECT_EQ(r.upper->n_count + n->n_count, 3u);
    // The separator is the shortest v-tuple above the lower half's last key.
    EXPECT_EQ(tuple_fields(dbe_bkey_getvtpl(r.sep.k)).size(), 2u);
}

TEST(dbe6bnod, SplitSequentialAndRandomWindows) {
    struct row { const char* name; bool ascending; bool lastbehind; double lo; double hi; } rows[] = {
        {"ascending, last insert at the end: 85-95 %", true, true, 0.80, 0.97},
        {"random fill: 45-55 %", false, true, 0.40, 0.60},
    };
    for (const row& rw : rows) {
        nodes_env env(4096);
        dbe_bnode_t* n = env.newnode();
        std::vector<key> ref;
        std::mt19937 rng(7);
        std::vector<int> order(400);
        for (int i = 0; i < 400; i++) order[i] = i;
        if (!rw.ascending) std::shuffle(order.begin(), order.end(), rng);
        split_result r;
        for (int v : order) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "%06d", v * 7);
            key k = leafkey(env, {idfield(1), buf, "payload-payload"});
            r = insert_split(env, n, k.k);
            auto it = std::lower_bound(ref.begin(), ref.end(), k, less_key());
            ref.insert(it, std::move(k));
            if (r.rc == DBE_RC_NODESPLIT) break;
            ASSERT_EQ(r.rc, 0);
        }
        expect_split(env, n, r, ref);
        double share = double(n->n_len) / double(n->n_len + r.upper->n_len);
        EXPECT_GE(share, rw.lo) << rw.name;
        EXPECT_LE(share, rw.hi) << rw.name;
        if (rw.ascending) {
            EXPECT_EQ(r.upper->n_seqinscount, r.upper->n_count);
            EXPECT_EQ(n->n_seqinscount, 0u);
            EXPECT_TRUE(n->n_lastuse);  // the full lower half is not written to again
        }
    }
}

TEST(dbe6bnod, SplitBehindTheLastSequentialInsert) {
    nodes_env env(4096);
    dbe_bnode_t* n = env.newnode();
    std::vector<key> ref;
    // A high key first, then ascending keys below it: each goes right behind
    // the previous one, so the split is exactly behind the last of them.
    ref.push_back(leafkey(env, {idfield(1), "zzzz", std::string(100, 'q')}));
    ASSERT_EQ(dbe_bnode_insertkey(n, ref.back().k, nullptr, nullptr), 0);
    split_result r;
    for (int v = 0;; v++) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%06d", v);
        key k = leafkey(env, {idfield(1), buf, std::string(40, 'p')});
        ss_uint4_t lastpos = n->n_lastinspos;
        r = insert_split(env, n, k.k);
        auto it = std::lower_bound(ref.begin(), ref.end(), k, less_key());
        ref.insert(it, std::move(k));
        if (r.rc == DBE_RC_NODESPLIT) {
            // The upper node starts with the key behind the last sequential
            // insert (the new key joined the lower half) or with the new key.
            EXPECT_EQ(n->n_count, lastpos + 2);
            break;
        }
        ASSERT_EQ(r.rc, 0);
    }
    expect_split(env, n, r, ref);
    EXPECT_EQ(r.upper->n_count, 1u);
}

TEST(dbe6bnod, SplitKeepsVersionsOfOneVtupleApart) {
    nodes_env env(1024);
    dbe_bnode_t* n = env.newnode();
    std::vector<key> ref;
    // Many versions of one v-tuple: the separator must be a full key value
    // with its transaction number.
    for (ss_int4_t t = 1;; t++) {
        key k = leafkey(env, {idfield(1), std::string(60, 'v')}, t);
        split_result r = insert_split(env, n, k.k);
        ref.push_back(std::move(k));
        if (r.rc == DBE_RC_NODESPLIT) {
            expect_split(env, n, r, ref);
            EXPECT_TRUE(dbe_bkey_hasword2(r.sep.k));
            break;
        }
        ASSERT_EQ(r.rc, 0);
    }
}

TEST(dbe6bnod, SplitRandomAgainstReference) {
    // Random leaves filled to overflow with keys of mixed sizes, split
    // once: both halves checked (the half that does not receive the key
    // too).
    std::mt19937 rng(31);
    int rounds = std::getenv("TAV_LONG_TESTS") ? 2000 : 200;
    for (int round = 0; round < rounds; round++) {
        nodes_env env(1024);
        dbe_bnode_t* n = env.newnode();
        std::vector<key> ref;
        for (;;) {
            fields_t f{idfield(1)};
            int nf = 1 + static_cast<int>(rng() % 2);
            for (int j = 0; j < nf; j++) {
                std::string s(rng() % 3 == 0 ? rng() % 150 : rng() % 6, 'a');
                for (char& c : s) c = "abc"[rng() % 3];
                f.push_back(s);
            }
            key k = leafkey(env, f, static_cast<ss_int4_t>(rng() % 2));
            auto it = std::lower_bound(ref.begin(), ref.end(), k, less_key());
            if (it != ref.end() && dbe_bkey_compare(it->k, k.k) == 0) continue;
            split_result r = insert_split(env, n, k.k);
            ref.insert(it, std::move(k));
            if (r.rc == DBE_RC_NODESPLIT) {
                expect_split(env, n, r, ref);
                break;
            }
            ASSERT_EQ(r.rc, 0) << round;
        }
        if (HasFatalFailure()) return;
    }
}

namespace {

// A key value of a key on a long character column: {key id, the value, row
// id}; a long value is a blob value (an inline prefix and a 13-byte
// reference naming the row), a short one plain.  Values share long
// prefixes, so neighbours' prefixes reach into the blob field.
key blobcolkey(nodes_env& env, std::mt19937& rng, ss_int4_t* p_row) {
    ss_int4_t row = static_cast<ss_int4_t>(rng() % 60);
    *p_row = row;
    std::string v(rng() % 3 == 0 ? 2 + rng() % 4 : 20 + rng() % 40, 'a');
    for (std::size_t i = v.size() / 2; i < v.size(); i++) v[i] = "ab"[rng() % 2];
    bool blob = v.size() > 10;
    tuple t{fields_t{}};
    dynva_t va = nullptr;
    dynva_setdata(&va, idfield(8100).data(), static_cast<va_index_t>(idfield(8100).size()));
    dynvtpl_appva(&t.t, va);
    if (blob) {
        std::string ref(12, '\x05');
        ref.push_back(static_cast<char>(row));
        dynva_setblobdata(&va, v.data(), static_cast<va_index_t>(v.size()), ref.data(), 13);
    } else {
        dynva_setdata(&va, v.data(), static_cast<va_index_t>(v.size()));
    }
    dynvtpl_appva(&t.t, va);
    dynva_setdata(&va, idfield(row).data(), static_cast<va_index_t>(idfield(row).size()));
    dynvtpl_appva(&t.t, va);
    dynva_free(&va);
    dbe_bkey_t* k = dbe_bkey_initleaf(&env.ki, 0, static_cast<ss_int4_t>(rng() % 3), t.get());
    if (rng() % 5 == 0) dbe_bkey_setdeletemark(k);
    if (blob) dbe_bkey_setblob(k);
    dbe_bkey_t* h = nullptr;
    dbe_bkey_copyalloc(&h, k);
    dbe_bkey_done(k);
    return key(h);
}

}  // namespace

TEST(dbe6bnod, BlobValuesKeepTheirMarkThroughInsertDeleteAndSplit) {
    // Inserts, deletes (versions of one v-tuple next to each other too) and
    // splits of leaves whose keys hold blob values: every key read back has
    // its value in the blob form again, not only every first one.
    std::mt19937 rng(2121);
    int rounds = std::getenv("TAV_LONG_TESTS") ? 300 : 30;
    for (int round = 0; round < rounds; round++) {
        nodes_env env(1024);
        dbe_bnode_t* n = env.newnode();
        std::vector<key> ref;
        for (int step = 0; step < 300; step++) {
            ss_int4_t row;
            key k = blobcolkey(env, rng, &row);
            auto it = std::lower_bound(ref.begin(), ref.end(), k, less_key());
            bool present = it != ref.end() && dbe_bkey_compare(it->k, k.k) == 0;
            if (rng() % 4 == 0 && !ref.empty()) {
                it = ref.begin() + static_cast<long>(rng() % ref.size());
                ASSERT_EQ(dbe_bnode_deletekey(n, it->k, 1, true, false), ref.size() == 1 ? DBE_RC_NODEEMPTY : 0);
                ref.erase(it);
            } else if (!present) {
                split_result r = insert_split(env, n, k.k);
                ref.insert(it, std::move(k));
                if (r.rc == DBE_RC_NODESPLIT) {
                    expect_split(env, n, r, ref);
                    break;
                }
                ASSERT_EQ(r.rc, 0);
            }
            expect_node(env, n, ptrs(ref));
            if (HasFatalFailure()) return;
        }
        for (const key& k : node_keys(n)) {
            EXPECT_EQ(va_isblob(vtpl_getva_at(dbe_bkey_getvtpl(k.k), 1)), dbe_bkey_isblob(k.k));
        }
    }
}

// A run removed from a leaf's front in one pass leaves the bytes the front
// deletes of the same key values one by one leave (the key value after the
// run stored whole, blob marks and versions of one v-tuple included), and
// stops where the run leaves the leaf's order: at a key value the leaf does
// not hold next, before the leaf's last one, at the run's end.
TEST(dbe6bnod, FrontRunLeavesWhatFrontDeletesOneByOneLeave) {
    std::mt19937 rng(3131);
    int rounds = std::getenv("TAV_LONG_TESTS") ? 400 : 40;
    for (int round = 0; round < rounds; round++) {
        nodes_env env(round % 2 == 0 ? 1024 : 4096);
        bool blobs = round % 3 == 0;
        // Two leaves of the same key values inserted in the same order.
        dbe_bnode_t* a = env.newnode();
        dbe_bnode_t* b = env.newnode();
        std::vector<key> ref;
        for (int step = 0; step < 400; step++) {
            ss_int4_t row;
            key k = blobs ? blobcolkey(env, rng, &row) : random_key(env, rng);
            auto it = std::lower_bound(ref.begin(), ref.end(), k, less_key());
            if (it != ref.end() && dbe_bkey_compare(it->k, k.k) == 0) continue;
            int rc = dbe_bnode_insertkey(a, k.k, nullptr, nullptr);
            if (rc == DBE_RC_NODESPLIT) break;
            ASSERT_EQ(rc, 0);
            ASSERT_EQ(dbe_bnode_insertkey(b, k.k, nullptr, nullptr), 0);
            ref.insert(it, std::move(k));
        }
        ASSERT_GE(ref.size(), 3u);
        ss_uint4_t count = a->n_count;
        // The run: the leaf's first r key values, r up to past the leaf's
        // end; now and then one of them replaced by a key value the leaf
        // does not hold next (another version, or one further on).
        ss_uint4_t r = 1 + static_cast<ss_uint4_t>(rng() % (count + 3));
        std::vector<const dbe_bkey_t*> run;
        for (ss_uint4_t i = 0; i < r && i < ref.size(); i++) run.push_back(ref[i].k);
        ss_uint4_t expect = std::min<ss_uint4_t>(static_cast<ss_uint4_t>(run.size()), count - 1);
        key other = leafkey(env, {idfield(8000), "zzzzzz"}, 77);
        if (round % 4 == 1 && run.size() > 1) {
            ss_uint4_t j = 1 + static_cast<ss_uint4_t>(rng() % (run.size() - 1));
            run[j] = j + 1 < ref.size() && rng() % 2 == 0 ? ref[j + 1].k : other.k;
            expect = std::min(expect, j);
        }
        ss_uint4_t done = 99999;
        ASSERT_EQ(dbe_bnode_removefrontrun(a, run.data(), static_cast<ss_uint4_t>(run.size()), &done), 0);
        ASSERT_EQ(done, expect) << round;
        for (ss_uint4_t i = 0; i < done; i++) {
            ASSERT_EQ(dbe_bnode_deletekey(b, ref[i].k, 1, false, false, true), 0);
        }
        dbe_bnode_writeheader(a);
        dbe_bnode_writeheader(b);
        // The whole blocks: the bytes freed behind the used length are
        // cleared alike.
        ASSERT_EQ(env.blocks[a->n_addr], env.blocks[b->n_addr]) << round;
        ref.erase(ref.begin(), ref.begin() + done);
        expect_node(env, a, ptrs(ref));
        if (HasFatalFailure()) return;
    }
}

// What a front run leaves alone: a run whose first key value is not the
// leaf's first, a single key value leaf, a leaf of an older checkpoint.
TEST(dbe6bnod, FrontRunThatDoesNotFitChangesNothing) {
    nodes_env env(1024);
    dbe_bnode_t* n = env.newnode();
    key a = leafkey(env, {idfield(1), "a"}, 1200);
    key b = leafkey(env, {idfield(1), "b"}, 1201);
    key c = leafkey(env, {idfield(1), "c"}, 1202);
    for (const key* k : {&a, &b, &c}) ASSERT_EQ(dbe_bnode_insertkey(n, k->k, nullptr, nullptr), 0);
    dbe_bnode_writeheader(n);
    std::vector<ss_byte_t> before = image(n);
    ss_uint4_t done = 7;
    const dbe_bkey_t* notfirst[] = {b.k, c.k};
    EXPECT_EQ(dbe_bnode_removefrontrun(n, notfirst, 2, &done), 0);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(image(n), before);
    EXPECT_FALSE(n->n_dirty);
    env.go.go_cpnum = 6;
    const dbe_bkey_t* all[] = {a.k, b.k};
    done = 7;
    EXPECT_EQ(dbe_bnode_removefrontrun(n, all, 2, &done), DBE_RC_NODERELOCATE);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(image(n), before);
    EXPECT_FALSE(n->n_dirty);

    dbe_bnode_t* one = env.newnode();
    ASSERT_EQ(dbe_bnode_insertkey(one, a.k, nullptr, nullptr), 0);
    dbe_bnode_writeheader(one);
    before = image(one);
    EXPECT_EQ(dbe_bnode_removefrontrun(one, all, 2, &done), 0);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(image(one), before);
}

TEST(dbe6bnod, SplitFailureIsLatched) {
    nodes_env env(1024);
    env.ki.ki_maxkeylen = 1000;
    dbe_bnode_t* n = env.newnode();
    key a = leafkey(env, {idfield(1), std::string(400, 'a')});
    key b = leafkey(env, {idfield(1), std::string(400, 'b')});
    ASSERT_EQ(dbe_bnode_insertkey(n, a.k, nullptr, nullptr), 0);
    ASSERT_EQ(dbe_bnode_insertkey(n, b.k, nullptr, nullptr), 0);
    key c = leafkey(env, {idfield(1), std::string(400, 'c')});
    env.failcreate = 1;
    dbe_bnode_splitrec_t sr{nullptr, 0};
    EXPECT_EQ(dbe_bnode_insertkey(n, c.k, nullptr, &sr), 11002);
    EXPECT_EQ(env.go.go_fatalerrcode, 11002);
    EXPECT_EQ(n->n_count, 2u);
}

// ---- damaged blocks ---------------------------------------------------------------

TEST(dbe6bnod, DamagedBlocksAreRefused) {
    nodes_env env(1024);
    dbe_bnode_t* n = env.newnode();
    std::vector<key> ks;
    for (const char* s : {"alpha", "alphabet", "beta"}) {
        ks.push_back(leafkey(env, {idfield(1), s}, 3));
        ASSERT_EQ(dbe_bnode_insertkey(n, ks.back().k, nullptr, nullptr), 0);
    }
    dbe_bnode_writeheader(n);
    const std::vector<ss_byte_t> good(n->n_p, n->n_p + 1024);
    ss_uint4_t len = n->n_len;
    ss_uint4_t k0 = dbe_bkey_getlength(ks[0].k);
    ss_uint4_t second = DBE_BNODE_HEADERLEN + k0;
    struct row { const char* what; std::function<void(std::vector<ss_byte_t>&)> damage; } rows[] = {
        {"foreign type", [](std::vector<ss_byte_t>& b) { b[0] = 10; }},
        {"len past the block", [](std::vector<ss_byte_t>& b) { ss_le_store2(&b[5], 1013); }},
        {"len too short for count", [&](std::vector<ss_byte_t>& b) { ss_le_store2(&b[5], static_cast<ss_uint2_t>(len - 3)); }},
        {"len too long for count", [&](std::vector<ss_byte_t>& b) { ss_le_store2(&b[5], static_cast<ss_uint2_t>(len + 1)); }},
        {"count too large", [](std::vector<ss_byte_t>& b) { ss_le_store2(&b[7], 4); }},
        {"count too small", [](std::vector<ss_byte_t>& b) { ss_le_store2(&b[7], 2); }},
        {"word count 3", [](std::vector<ss_byte_t>& b) { b[12] = 0x07; }},
        {"index key in a leaf", [](std::vector<ss_byte_t>& b) { b[12] = 0x02; }},
        {"leaf keys in an internal node", [](std::vector<ss_byte_t>& b) { b[10] = 1; }},
        {"first prefix not 0", [](std::vector<ss_byte_t>& b) { ss_le_store2(&b[13], 1); }},
        {"prefix longer than its predecessor", [&](std::vector<ss_byte_t>& b) { ss_le_store2(&b[second + 1], 500); }},
        {"v-tuple header past its key", [](std::vector<ss_byte_t>& b) { b[12 + 11] = 200; }},
        {"field past its v-tuple", [](std::vector<ss_byte_t>& b) { b[12 + 11 + 1] = 60; }},
        {"unused info bit", [](std::vector<ss_byte_t>& b) { b[12] |= 0x80; }},
    };
    const char* why = nullptr;
    ASSERT_TRUE(dbe_bnode_checkblock(good.data(), 1024, env.ki.ki_maxkeylen, &why));
    for (const row& r : rows) {
        std::vector<ss_byte_t> b = good;
        r.damage(b);
        // The check reads only the block: a copy of exactly its size under
        // the sanitizers shows any read outside it.
        std::unique_ptr<ss_byte_t[]> exact(new ss_byte_t[1024]);
        std::memcpy(exact.get(), b.data(), 1024);
        why = nullptr;
        EXPECT_FALSE(dbe_bnode_checkblock(exact.get(), 1024, env.ki.ki_maxkeylen, &why)) << r.what;
        EXPECT_NE(why, nullptr) << r.what;
    }
    // Random damage never passes as an overrun or an assertion.
    std::mt19937 rng(5);
    for (int i = 0; i < 3000; i++) {
        std::vector<ss_byte_t> b = good;
        for (int j = 0; j < 1 + static_cast<int>(rng() % 3); j++) b[rng() % (12 + len)] = static_cast<ss_byte_t>(rng());
        std::unique_ptr<ss_byte_t[]> exact(new ss_byte_t[1024]);
        std::memcpy(exact.get(), b.data(), 1024);
        if (dbe_bnode_checkblock(exact.get(), 1024, env.ki.ki_maxkeylen, nullptr)) {
            // A block that passes can be walked and expanded.
            nodes_env env2(1024);
            dbe_bnode_t* m = dbe_bnode_initobj(nullptr, exact.get(), 1, &env2.go);
            std::vector<key> got = node_keys(m);
            EXPECT_EQ(got.size(), m->n_count);
            dbe_bnode_freeobj(m);
        }
    }
}

}  // namespace

namespace {

TEST(dbe6bnod, PrintBlock) {
    nodes_env env(1024);
    dbe_bnode_t* n = env.newnode();
    key a = leafkey(env, {idfield(1), "abc"});
    key b = leafkey(env, {idfield(1), "abd"});
    ASSERT_EQ(dbe_bnode_insertkey(n, a.k, nullptr, nullptr), 0);
    ASSERT_EQ(dbe_bnode_insertkey(n, b.k, nullptr, nullptr), 0);
    dbe_bnode_writeheader(n);
    std::string text = tav_test::printed([&](std::FILE* fp) { dbe_bnode_printblock(fp, n->n_p, &env.go); });
    EXPECT_EQ(text,
              "len: 32, count: 2, level: 0, seqinscount: 2\n"
              "pos   12, clen  18, flen  18, id     1\n"
              "Lius2:0[0,0]1:6(1(\\81)3(abc))\n"
              "pos   30, clen  14, flen  18, id     1\n"
              "Lius2:0[0,0]1:6(1(\\81)3(abd))\n");
}

}  // namespace

// ---- the search aid of node objects -------------------------------------------------

namespace {

// A key value with a long shared prefix (a character column of mostly equal
// values): neighbours share dozens of bytes, so the walk's compare state
// sits deep inside a field.
key prefixkey(nodes_env& env, std::mt19937& rng) {
    std::string v(40, 'p');
    int tail = 1 + static_cast<int>(rng() % 6);
    for (int j = 0; j < tail; j++) v[v.size() - 1 - static_cast<std::size_t>(j)] = "pqr"[rng() % 3];
    v.resize(v.size() - rng() % 3);
    fields_t f{idfield(8200), v};
    if (rng() % 2 == 0) f.push_back(idfield(static_cast<ss_int4_t>(rng() % 4)));
    return leafkey(env, f, static_cast<ss_int4_t>(rng() % 3), rng() % 6 == 0);
}

key anykey(nodes_env& env, std::mt19937& rng) {
    ss_int4_t row;
    switch (rng() % 3) {
        case 0: return random_key(env, rng);
        case 1: return prefixkey(env, rng);
        default: return blobcolkey(env, rng, &row);
    }
}

// A search of n for probe answers what a walk over the node's key values
// in full answers: the first one the probe does not exceed, in both
// compare modes, at its place; and the compare state it leaves behind
// compresses the probe exactly as a compression against the key value
// before that place does (what an insert stores).
void expect_search(const dbe_bnode_t* n, const std::vector<key>& keys, const dbe_bkey_t* probe) {
    for (int mode : {DBE_BKEY_CMP_ALL, DBE_BKEY_CMP_VTPL}) {
        ss_uint4_t want = 0;
        int wantcmp = 1;
        for (; want < keys.size(); want++) {
            int c = mode == DBE_BKEY_CMP_ALL ? dbe_bkey_compare(probe, keys[want].k)
                                              : dbe_bkey_comparevtpl(probe, keys[want].k);
            if (c <= 0) {
                wantcmp = c;
                break;
            }
        }
        dbe_bkey_search_t s;
        int cmp = 9;
        ss_byte_t* pos = nullptr;
        ss_uint4_t got = dbe_bnode_search(n, &s, probe, mode, &cmp, &pos);
        ASSERT_EQ(got, want) << "mode " << mode;
        ASSERT_EQ(cmp < 0 ? -1 : cmp > 0 ? 1 : 0, wantcmp < 0 ? -1 : wantcmp > 0 ? 1 : 0) << "mode " << mode;
        ss_byte_t* place = n->n_keys;
        for (ss_uint4_t j = 0; j < got; j++) place += dbe_bkey_getlength(dbe_bkey_of(place));
        ASSERT_EQ(pos, place);
        if (mode == DBE_BKEY_CMP_ALL && got > 0 && wantcmp != 0) {
            std::vector<ss_byte_t> a(n->n_go->go_blocksize), b(n->n_go->go_blocksize);
            dbe_bkey_compresscmp(&s, dbe_bkey_of(a.data()));
            dbe_bkey_compressagainst(dbe_bkey_of(b.data()), keys[got - 1].k, probe);
            ASSERT_EQ(dbe_bkey_getlength(dbe_bkey_of(a.data())), dbe_bkey_getlength(dbe_bkey_of(b.data())));
            ASSERT_EQ(std::memcmp(a.data(), b.data(), dbe_bkey_getlength(dbe_bkey_of(a.data()))), 0);
        }
    }
}

}  // namespace

TEST(dbe6bnod, SearchAidAgreesWithAWalkThroughInsertsDeletesAndSplits) {
    // Nodes large enough for the search aid, searched again and again
    // between random inserts (in the middle, in front, at the end), deletes
    // and splits of mixed key shapes: every search is checked against a
    // walk over the key values in full, and every node's contents against
    // the reference.
    std::mt19937 rng(4242);
    int rounds = std::getenv("TAV_LONG_TESTS") ? 60 : 6;
    for (int round = 0; round < rounds; round++) {
        nodes_env env(round % 2 == 0 ? 4096 : 8192);
        dbe_bnode_t* n = env.newnode();
        std::vector<key> ref;
        for (int step = 0; step < 700; step++) {
            key k = anykey(env, rng);
            auto it = std::lower_bound(ref.begin(), ref.end(), k, less_key());
            bool present = it != ref.end() && dbe_bkey_compare(it->k, k.k) == 0;
            unsigned op = rng() % 10;
            if (op < 6 && !present) {
                split_result r = insert_split(env, n, k.k);
                ref.insert(it, std::move(k));
                if (r.rc == DBE_RC_NODESPLIT) {
                    // Both halves and the separator are right; go on with
                    // one half (each takes its samples from the node split).
                    expect_split(env, n, r, ref);
                    if (HasFatalFailure()) return;
                    std::vector<key> a = node_keys(n);
                    std::vector<key> b = node_keys(r.upper);
                    for (int j = 0; j < 8; j++) {
                        key p = anykey(env, rng);
                        expect_search(n, a, p.k);
                        expect_search(r.upper, b, p.k);
                        if (HasFatalFailure()) return;
                    }
                    if (rng() % 2 == 0) {
                        n = r.upper;
                        ref = std::move(b);
                    } else {
                        ref = std::move(a);
                    }
                } else {
                    ASSERT_EQ(r.rc, 0);
                }
            } else if (op < 9 && !ref.empty()) {
                // A present key value, or one that is not there.
                std::size_t at = rng() % ref.size();
                const dbe_bkey_t* d = rng() % 4 == 0 ? k.k : ref[at].k;
                auto dit = std::lower_bound(ref.begin(), ref.end(), d, [](const key& a, const dbe_bkey_t* b) {
                    return dbe_bkey_compare(a.k, b) < 0;
                });
                bool there = dit != ref.end() && dbe_bkey_compare(dit->k, d) == 0;
                int rc = dbe_bnode_deletekey(n, d, 1, true, false);
                if (!there) {
                    ASSERT_EQ(rc, DBE_ERR_FAILED);
                } else {
                    ASSERT_EQ(rc, ref.size() == 1 ? DBE_RC_NODEEMPTY : 0);
                    ref.erase(dit);
                }
            }
            // Searches build the aid and then lean on it.
            std::vector<key> keys = node_keys(n);
            for (int j = 0; j < 3; j++) {
                key p = anykey(env, rng);
                expect_search(n, keys, p.k);
                if (!ref.empty()) expect_search(n, keys, ref[rng() % ref.size()].k);
                if (HasFatalFailure()) return;
            }
            if (!ref.empty()) {
                expect_search(n, keys, ref.front().k);
                expect_search(n, keys, ref.back().k);
            }
            expect_node(env, n, ptrs(ref));
            if (HasFatalFailure()) return;
        }
    }
}

TEST(dbe6bnod, SearchAidFollowsAscendingAndDescendingRuns) {
    // The orders of bulk loads: every insert at the end, or every one in
    // front, of one node and of the two halves of its splits.
    for (bool ascending : {true, false}) {
        nodes_env env(8192);
        dbe_bnode_t* n = env.newnode();
        std::vector<key> ref;
        for (ss_int4_t i = 0; i < 3000; i++) {
            ss_int4_t id = ascending ? i : 100000 - i;
            key k = leafkey(env, {idfield(8300), idfield(id), "name" + std::to_string(id)});
            expect_search(n, ref, k.k);
            split_result r = insert_split(env, n, k.k);
            if (r.rc == DBE_RC_NODESPLIT) {
                n = ascending ? r.upper : n;
                ref = node_keys(n);
                continue;
            }
            ASSERT_EQ(r.rc, 0);
            ref.insert(ascending ? ref.end() : ref.begin(), std::move(k));
            if (HasFatalFailure()) return;
        }
        expect_node(env, n, ptrs(ref));
    }
}

// ---- deposits: samples left by inserts and seeks before the aid is built ------------

namespace {

enum { AID_NONE = 0, AID_BUILT = 1, AID_REFUSED = 2, AID_PARTIAL = 3 };

// The nodes of env build no aid while off is true: a partial aid stays
// partial.
void noaidbuilds(nodes_env& env, bool off) { env.go.go_hooks.h_noaidbuild = off; }

// A node with a search aid and its plain twin (no aid: every search walks
// from the first key value), given the same changes.  Every search of the
// node must answer as the twin's walk does, and the two blocks must stay
// byte for byte alike.
struct twin_nodes {
    nodes_env& env;
    dbe_bnode_t* n;
    dbe_bnode_t* plain;
    dbe_bnode_t* scratch;
    long partialsearches = 0;  // searches made while the aid was partial

    explicit twin_nodes(nodes_env& e, int level = 0) : env(e) {
        n = e.newnode(level);
        scratch = e.newnode(level);
        e.plain = true;
        plain = e.newnode(level);
        e.plain = false;
    }
    int aidstate(ss_uint4_t* p_n = nullptr) const {
        ss_uint4_t cnt;
        int st = dbe_bnode_aidstate(n, &cnt);
        if (p_n != nullptr) *p_n = cnt;
        return st;
    }
    // The same search of both, in both compare modes: index, compare
    // result, the found key value's place and its predecessor's, and the
    // probe compressed from the state left (what an insert stores).  With
    // deposit, the key value found is left as a cursor seek leaves it.
    void search(const dbe_bkey_t* probe, bool deposit) {
        if (aidstate() == AID_PARTIAL) partialsearches++;
        for (int mode : {DBE_BKEY_CMP_ALL, DBE_BKEY_CMP_VTPL}) {
            dbe_bkey_search_t s1, s2;
            int c1 = 9, c2 = 9;
            ss_byte_t *pos1, *pos2, *prev1, *prev2;
            ss_uint4_t i1 = dbe_bnode_searchprev(n, &s1, probe, mode, &c1, &pos1, &prev1);
            ss_uint4_t i2 = dbe_bnode_searchprev(plain, &s2, probe, mode, &c2, &pos2, &prev2);
            ASSERT_EQ(i1, i2) << "mode " << mode;
            ASSERT_EQ((c1 > 0) - (c1 < 0), (c2 > 0) - (c2 < 0)) << "mode " << mode;
            ASSERT_EQ(pos1 - n->n_keys, pos2 - plain->n_keys);
            ASSERT_EQ(prev1 == nullptr, prev2 == nullptr);
            if (prev1 != nullptr) {
                ASSERT_EQ(prev1 - n->n_keys, prev2 - plain->n_keys);
            }
            if (mode == DBE_BKEY_CMP_ALL && i1 > 0 && c1 != 0) {
                std::vector<ss_byte_t> a(env.blocksize), b(env.blocksize);
                dbe_bkey_compresscmp(&s1, dbe_bkey_of(a.data()));
                dbe_bkey_compresscmp(&s2, dbe_bkey_of(b.data()));
                ss_uint4_t len = dbe_bkey_getlength(dbe_bkey_of(a.data()));
                ASSERT_EQ(len, dbe_bkey_getlength(dbe_bkey_of(b.data())));
                ASSERT_EQ(std::memcmp(a.data(), b.data(), len), 0);
            }
            if (n->n_level > 0 && n->n_count > 0) {
                // The child search of a descent, and the entry it takes.
                int cm = mode == DBE_BKEY_CMP_ALL ? 1 : 0;
                ASSERT_EQ(dbe_bnode_findentry(n, probe, cm), dbe_bnode_findentry(plain, probe, cm));
                ASSERT_EQ(dbe_bnode_findchild(n, probe, cm), dbe_bnode_findchild(plain, probe, cm));
            }
            if (mode == DBE_BKEY_CMP_ALL && deposit && i1 < n->n_count) {
                deposit_at(i1, pos1);
            }
        }
    }
    void deposit_at(ss_uint4_t i, ss_byte_t* pos) {
        dbe_bkey_t* full = dbe_bkey_init(&env.ki);
        dbe_bnode_fullkeyat(plain, i, full);
        dbe_bnode_deposit(n, i, pos, full);
        dbe_bkey_done(full);
    }
    void deposit_at(ss_uint4_t i) {
        ss_byte_t* p = n->n_keys;
        for (ss_uint4_t j = 0; j < i; j++) p += dbe_bkey_getlength(dbe_bkey_of(p));
        deposit_at(i, p);
    }
    // Both blocks alike, and every key value of the node (each one also
    // with its neighbours' versions and the probes given) searched.
    void check(const std::vector<const dbe_bkey_t*>& probes = {}) {
        dbe_bnode_writeheader(n);
        dbe_bnode_writeheader(plain);
        ASSERT_EQ(image(n), image(plain));
        std::vector<key> keys = node_keys(plain);
        for (const key& k : keys) {
            search(k.k, false);
            if (::testing::Test::HasFatalFailure()) return;
        }
        for (const dbe_bkey_t* p : probes) {
            search(p, false);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
    // The same insert into both; on a split both go on with the same half.
    int insert(const dbe_bkey_t* k, bool upper) {
        dbe_bnode_splitrec_t sr1{nullptr, 0}, sr2{nullptr, 0};
        int rc1 = dbe_bnode_insertkey(n, k, nullptr, &sr1);
        dbe_bnode_t* up1 = rc1 == DBE_RC_NODESPLIT ? env.objs.back() : nullptr;
        env.plain = true;
        int rc2 = dbe_bnode_insertkey(plain, k, nullptr, &sr2);
        env.plain = false;
        dbe_bnode_t* up2 = rc2 == DBE_RC_NODESPLIT ? env.objs.back() : nullptr;
        EXPECT_EQ(rc1, rc2);
        if (rc1 == DBE_RC_NODESPLIT && rc2 == DBE_RC_NODESPLIT) {
            key s1(sr1.sr_key), s2(sr2.sr_key);
            EXPECT_EQ(dbe_bkey_compare(s1.k, s2.k), 0);
            // Both halves of the split answer as their twins.
            dbe_bnode_t* lo1 = n;
            dbe_bnode_t* lo2 = plain;
            n = up1;
            plain = up2;
            check();
            n = lo1;
            plain = lo2;
            check();
            if (upper) {
                n = up1;
                plain = up2;
            }
        }
        return rc1;
    }
    int remove(ss_uint4_t i) {
        int r1 = dbe_bnode_removeat(n, i, nullptr, nullptr, false);
        int r2 = dbe_bnode_removeat(plain, i, nullptr, nullptr, false);
        EXPECT_EQ(r1, r2);
        return r1;
    }
    // A change this module does not follow: the aid goes.
    void drop() {
        dbe_bnode_copy(scratch, n);
        dbe_bnode_copy(n, scratch);
    }
};

}  // namespace

TEST(dbe6bnod, DepositsAgreeWithAPlainWalkThroughInsertsRemovalsAndSplits) {
    // Random inserts, removals, splits and searches that leave the key
    // values they find, on a node with a partial aid (the aid is dropped
    // now and then, before searches build it) and its plain twin.
    std::mt19937 rng(7117);
    int rounds = std::getenv("TAV_LONG_TESTS") ? 40 : 4;
    long partial = 0;
    for (int round = 0; round < rounds; round++) {
        nodes_env env(round % 2 == 0 ? 4096 : 8192);
        twin_nodes t(env);
        // Half of the rounds with builds between the deposits.
        noaidbuilds(env, round % 4 < 2);
        for (int step = 0; step < 1500; step++) {
            unsigned op = rng() % 16;
            if (op < 8) {
                key k = anykey(env, rng);
                int rc = t.insert(k.k, rng() % 2 == 0);
                ASSERT_TRUE(rc == 0 || rc == DBE_ERR_UNIQUE || rc == DBE_RC_NODESPLIT) << rc;
            } else if (op < 10 && t.n->n_count > 1) {
                ASSERT_EQ(t.remove(static_cast<ss_uint4_t>(rng() % t.n->n_count)), 0);
            } else if (op < 11 && t.n->n_count > 0) {
                t.deposit_at(static_cast<ss_uint4_t>(rng() % t.n->n_count));
            } else if (op < 12) {
                t.drop();
            }
            for (int j = 0; j < 2; j++) {
                key p = anykey(env, rng);
                t.search(p.k, true);
                if (HasFatalFailure()) return;
            }
            if (t.aidstate() == AID_BUILT && rng() % 2 == 0) t.drop();
            if (step % 25 == 0) {
                t.check();
                if (HasFatalFailure()) return;
            }
        }
        t.check();
        partial += t.partialsearches;
    }
    // The searches did meet partial aids (most of them).
    EXPECT_GT(partial, 1000 * rounds);
}

TEST(dbe6bnod, DepositsAtTheEdges) {
    // Crafted partial aids where a shortcut from a sample must not be
    // taken or must land exactly: the first and last key values, versions
    // of one v-tuple, a deposited key value removed, a split through the
    // samples, and the sample room full (by count, and by bytes).
    auto intkey = [](nodes_env& env, ss_int4_t id, ss_int4_t trx = 0, bool del = false) {
        return leafkey(env, {idfield(8300), idfield(id), "name" + std::to_string(id)}, trx, del);
    };
    auto longkey = [](nodes_env& env, ss_int4_t id) {
        return leafkey(env, {idfield(8300), std::string(60, 'q') + std::to_string(100000 + id)});
    };
    struct scenario {
        const char* name;
        std::function<void(nodes_env&, twin_nodes&, std::vector<key>&)> run;
    };
    std::vector<scenario> scenarios = {
        {"first and last",
         [&](nodes_env& env, twin_nodes& t, std::vector<key>& probes) {
             for (ss_int4_t i = 0; i < 100; i++) ASSERT_EQ(t.insert(intkey(env, 10 * i).k, false), 0);
             t.drop();
             t.deposit_at(0);
             t.deposit_at(t.n->n_count - 1);
             probes.push_back(intkey(env, -5));
             probes.push_back(intkey(env, 0, 2, true));
             probes.push_back(intkey(env, 990, 1));
             probes.push_back(intkey(env, 995));
             probes.push_back(intkey(env, 5));
         }},
        {"versions of one v-tuple",
         [&](nodes_env& env, twin_nodes& t, std::vector<key>& probes) {
             for (ss_int4_t i = 0; i < 40; i++) ASSERT_EQ(t.insert(intkey(env, 10 * i).k, false), 0);
             for (ss_int4_t trx = 0; trx < 3; trx++) {
                 for (bool del : {false, true}) {
                     int rc = t.insert(intkey(env, 200, trx, del).k, false);
                     ASSERT_TRUE(rc == 0 || rc == DBE_ERR_UNIQUE) << rc;
                 }
             }
             t.drop();
             // A deposit on one version of the run, searched for by all.
             for (ss_uint4_t i = 18; i < 26; i += 4) t.deposit_at(i);
             t.deposit_at(23);
             for (ss_int4_t trx = 0; trx < 4; trx++) {
                 probes.push_back(intkey(env, 200, trx, false));
                 probes.push_back(intkey(env, 200, trx, true));
             }
         }},
        {"a deposited key value removed",
         [&](nodes_env& env, twin_nodes& t, std::vector<key>& probes) {
             for (ss_int4_t i = 0; i < 80; i++) ASSERT_EQ(t.insert(intkey(env, 10 * i).k, false), 0);
             t.drop();
             for (ss_uint4_t i = 0; i < 80; i += 8) t.deposit_at(i);
             ASSERT_EQ(t.remove(16), 0);  // a sample
             ASSERT_EQ(t.remove(23), 0);  // the key value after one
             ASSERT_EQ(t.remove(0), 0);   // the first, a sample
             ASSERT_EQ(t.remove(t.n->n_count - 1), 0);
             ASSERT_EQ(t.aidstate(), AID_PARTIAL);
             probes.push_back(intkey(env, 160));
             probes.push_back(intkey(env, 0));
         }},
        {"every sample removed",
         [&](nodes_env& env, twin_nodes& t, std::vector<key>& probes) {
             for (ss_int4_t i = 0; i < 40; i++) ASSERT_EQ(t.insert(intkey(env, 10 * i).k, false), 0);
             t.drop();
             t.deposit_at(10);
             ASSERT_EQ(t.remove(10), 0);
             ss_uint4_t cnt;
             EXPECT_EQ(t.aidstate(&cnt), AID_NONE);
             EXPECT_EQ(cnt, 0u);
             probes.push_back(intkey(env, 100));
         }},
        {"a split through the samples",
         [&](nodes_env& env, twin_nodes& t, std::vector<key>& probes) {
             ss_int4_t i = 0;
             for (; t.n->n_count < 120; i++) ASSERT_EQ(t.insert(intkey(env, 2 * i).k, false), 0);
             t.drop();
             for (ss_uint4_t j = 1; j < t.n->n_count; j += 5) t.deposit_at(j);
             // Fill it up from the middle until it splits; go on with the
             // upper half.
             int rc = 0;
             for (ss_int4_t j = 1; rc != DBE_RC_NODESPLIT; j += 2) {
                 rc = t.insert(intkey(env, j).k, true);
                 ASSERT_TRUE(rc == 0 || rc == DBE_RC_NODESPLIT) << rc;
             }
             EXPECT_EQ(t.aidstate(), AID_PARTIAL);
             probes.push_back(intkey(env, 2 * i - 1));
         }},
        {"the room full of samples",
         [&](nodes_env& env, twin_nodes& t, std::vector<key>& probes) {
             auto small = [&](ss_int4_t id) { return leafkey(env, {idfield(8300), idfield(id)}); };
             for (ss_int4_t i = 0; i < 400; i++) ASSERT_EQ(t.insert(small(i).k, false), 0);
             t.drop();
             ss_uint4_t cnt = 0;
             ss_uint4_t most = 0;
             for (ss_uint4_t i = 0; i < 400; i += 4) {
                 t.deposit_at(i);
                 ASSERT_EQ(t.aidstate(&cnt), AID_PARTIAL);
                 most = std::max(most, cnt);
             }
             // Thinned when full, the last deposit kept.
             EXPECT_EQ(most, 64u);
             EXPECT_LT(cnt, 64u);
             probes.push_back(small(399));
             probes.push_back(small(400));
             probes.push_back(intkey(env, 200));
         }},
        {"the room full of key bytes",
         [&](nodes_env& env, twin_nodes& t, std::vector<key>& probes) {
             for (ss_int4_t i = 0; i < 150; i++) ASSERT_EQ(t.insert(longkey(env, i).k, false), 0);
             t.drop();
             ss_uint4_t cnt = 0;
             ss_uint4_t most = 0;
             for (ss_uint4_t i = 0; i < 150; i += 4) {
                 t.deposit_at(i);
                 ASSERT_EQ(t.aidstate(&cnt), AID_PARTIAL);
                 most = std::max(most, cnt);
             }
             EXPECT_LT(most, 64u);  // the bytes ran out first
             EXPECT_LT(cnt, most);
             probes.push_back(longkey(env, 149));
             probes.push_back(longkey(env, 75));
         }},
    };
    for (const scenario& sc : scenarios) {
        SCOPED_TRACE(sc.name);
        nodes_env env(8192);
        noaidbuilds(env, true);
        twin_nodes t(env);
        std::vector<key> probes;
        sc.run(env, t, probes);
        if (HasFatalFailure()) return;
        EXPECT_NE(t.aidstate(), AID_BUILT);
        t.check(ptrs(probes));
        if (HasFatalFailure()) return;
    }
}

TEST(dbe6bnod, InternalNodeAidsAgreeWithAPlainWalkThroughInsertsRemovalsAndSplits) {
    // Internal nodes of many short separators (as the storage tree's):
    // random inserts, removals, splits and drops of the aid, with child
    // searches against the plain twin's walk.
    std::mt19937 rng(9203);
    int rounds = std::getenv("TAV_LONG_TESTS") ? 12 : 3;
    ss_uint4_t most = 0;
    long built = 0;  // searches made while the aid was built
    for (int round = 0; round < rounds; round++) {
        const ss_uint4_t sizes[] = {8192, 16384, 4096};
        nodes_env env(sizes[round % 3]);
        twin_nodes t(env, 1);
        auto sep = [&](ss_int4_t id) {
            return indexkey(env, {idfield(8300), idfield(id)}, static_cast<dbe_daddr_t>(1000 + id));
        };
        for (int step = 0; step < 5000; step++) {
            unsigned op = rng() % 16;
            if (op < 11) {
                key k = sep(static_cast<ss_int4_t>(rng() % 200000));
                int rc = t.insert(k.k, rng() % 2 == 0);
                ASSERT_TRUE(rc == 0 || rc == DBE_ERR_UNIQUE || rc == DBE_RC_NODESPLIT) << rc;
                if (HasFatalFailure()) return;
            } else if (op < 14 && t.n->n_count > 1) {
                ASSERT_EQ(t.remove(static_cast<ss_uint4_t>(rng() % t.n->n_count)), 0);
            } else if (op < 15 && rng() % 8 == 0) {
                t.drop();
            }
            for (int j = 0; j < 2; j++) {
                key p = leafkey(env, {idfield(8300), idfield(static_cast<ss_int4_t>(rng() % 200002) - 1)});
                ss_uint4_t cnt;
                if (t.aidstate(&cnt) == AID_BUILT) {
                    built++;
                    most = std::max(most, cnt);
                }
                t.search(p.k, false);
                if (HasFatalFailure()) return;
            }
            if (step % 500 == 0) {
                t.check();
                if (HasFatalFailure()) return;
            }
        }
        t.check();
        if (HasFatalFailure()) return;
    }
    // Most searches leaned on built aids, of nodes with many entries.
    EXPECT_GT(built, 5000 * rounds);
    EXPECT_GE(most, 40u);
}

TEST(dbe6bnod, InternalNodeWhoseSamplesDoNotFit) {
    // Separators whose full values are long (a long common prefix, stored
    // compressed): the samples' key bytes run out at the build, the aid is
    // refused, and every child search walks and answers as the plain walk,
    // also after changes.
    nodes_env env(8192);
    twin_nodes t(env, 1);
    std::string pre(90, 'p');
    std::vector<key> probes;
    for (ss_int4_t id = 0;; id++) {
        key k = indexkey(env, {idfield(8300), pre + std::to_string(100000 + 3 * id)},
                         static_cast<dbe_daddr_t>(500 + id));
        if (t.n->n_len + 3 * dbe_bkey_getlength(k.k) > 8192 - 64) break;
        ASSERT_EQ(t.insert(k.k, false), 0);
        if (id % 7 == 0) probes.push_back(leafkey(env, {idfield(8300), pre + std::to_string(100001 + 3 * id)}));
    }
    ASSERT_GT(t.n->n_count, 200u);
    t.drop();
    t.check(ptrs(probes));
    if (HasFatalFailure()) return;
    EXPECT_EQ(t.aidstate(), AID_REFUSED);
    for (ss_uint4_t i = 0; i < 20; i++) ASSERT_EQ(t.remove((i * 37) % t.n->n_count), 0);
    t.check(ptrs(probes));
}

// ---- the walk's step at the edges of its one-byte decision ------------------------

namespace {

// A key value whose fields sit at the edges of the walk's step: empty and
// one-byte fields, fields at the 1-byte/5-byte header edge (253, 254
// bytes), v-tuples past 253 bytes (a 5-byte v-tuple header), bytes 0 and
// 255, neighbours that differ in their first, a middle or their last byte
// or not at all (a probe that is a prefix of a stored key value), mixed
// word counts, delete marks and transaction numbers.
key edgekey(nodes_env& env, std::mt19937& rng) {
    static const std::size_t lens[] = {0, 1, 2, 3, 40, 252, 253, 254, 255, 300};
    static const char bytes[] = {'\0', '\x01', 'm', 'n', '\xfe', '\xff'};
    fields_t f{idfield(8400 + static_cast<ss_int4_t>(rng() % 2))};
    int nf = 1 + static_cast<int>(rng() % 3);
    for (int j = 0; j < nf; j++) {
        std::size_t len = rng() % 2 == 0 ? lens[rng() % 10] : rng() % 4;
        std::string s(len, 'm');
        int nd = len == 0 ? 0 : static_cast<int>(rng() % 3);
        for (int d = 0; d < nd; d++) {
            std::size_t at = rng() % 3 == 0 ? 0 : rng() % 3 == 0 ? len - 1 : rng() % len;
            s[at] = bytes[rng() % 6];
        }
        f.push_back(s);
    }
    tuple t(f);
    dbe_bkey_t* k = rng() % 4 == 0 ? dbe_bkey_initnotrxleaf(&env.ki, t.get())
                                   : dbe_bkey_initleaf(&env.ki, 0, static_cast<ss_int4_t>(rng() % 3), t.get());
    if (rng() % 5 == 0) dbe_bkey_setdeletemark(k);
    dbe_bkey_t* h = nullptr;
    dbe_bkey_copyalloc(&h, k);
    dbe_bkey_done(k);
    return key(h);
}

// The node search against the plain walk of dbe_bkey_searchstep over the
// stored key values from the first one: the same index, the same compare
// result to the value, the same place and the same compare state (its
// compression of the probe).
void expect_plainwalk(const dbe_bnode_t* n, const dbe_bkey_t* probe) {
    for (int mode : {DBE_BKEY_CMP_ALL, DBE_BKEY_CMP_VTPL}) {
        dbe_bkey_search_t w;
        dbe_bkey_initcmp(&w, probe, mode);
        ss_byte_t* place = n->n_keys;
        ss_uint4_t want = 0;
        int wantcmp = 1;
        for (; want < n->n_count; want++) {
            int c = dbe_bkey_searchstep(&w, dbe_bkey_of(place));
            if (c <= 0) {
                wantcmp = c;
                break;
            }
            place += dbe_bkey_getlength(dbe_bkey_of(place));
        }
        dbe_bkey_search_t s;
        int cmp = 9;
        ss_byte_t* pos = nullptr;
        ss_uint4_t got = dbe_bnode_search(n, &s, probe, mode, &cmp, &pos);
        ASSERT_EQ(got, want) << "mode " << mode;
        ASSERT_EQ(cmp, wantcmp) << "mode " << mode;
        ASSERT_EQ(pos, place) << "mode " << mode;
        ASSERT_EQ(s.bs_cs.cs_pos, w.bs_cs.cs_pos) << "mode " << mode;
        ASSERT_EQ(s.bs_cs.cs_left, w.bs_cs.cs_left) << "mode " << mode;
        ASSERT_EQ(s.bs_cs.cs_p, w.bs_cs.cs_p) << "mode " << mode;
    }
}

}  // namespace

TEST(dbe6bnod, WalkStepAgreesWithThePlainStepAtItsEdges) {
    // Nodes of edge key values, walked (no aid), with an aid and with
    // deposits only, probed with absent edge key values, with every stored
    // one and with stored ones of another delete mark or transaction
    // number (the tie-break of equal v-tuples): each search is checked
    // against the plain walk and against a compare with every key value
    // in full.
    std::mt19937 rng(9191);
    int rounds = std::getenv("TAV_LONG_TESTS") ? 60 : 6;
    for (int round = 0; round < rounds; round++) {
        nodes_env env(round % 3 == 0 ? 32768 : round % 3 == 1 ? 8192 : 4096);
        env.plain = round % 2 == 0;
        noaidbuilds(env, round % 4 == 1);
        dbe_bnode_t* n = env.newnode();
        std::vector<key> ref;
        for (int tries = 0; tries < 2000; tries++) {
            int rc = putnew(n, &ref, edgekey(env, rng));
            if (rc == DBE_RC_NODESPLIT) break;
            ASSERT_TRUE(rc == 0 || rc == 1) << rc;
        }
        expect_node(env, n, ptrs(ref));
        if (HasFatalFailure()) break;
        std::vector<key> keys = node_keys(n);
        for (int j = 0; j < 300; j++) {
            key p = edgekey(env, rng);
            expect_plainwalk(n, p.k);
            expect_search(n, keys, p.k);
            if (HasFatalFailure()) break;
        }
        for (const key& k : keys) {
            expect_plainwalk(n, k.k);
            expect_search(n, keys, k.k);
            key other;
            dbe_bkey_copyalloc(&other.k, k.k);
            if (dbe_bkey_isdeletemark(other.k)) {
                dbe_bkey_cleardeletemark(other.k);
            } else {
                dbe_bkey_setdeletemark(other.k);
            }
            expect_plainwalk(n, other.k);
            expect_search(n, keys, other.k);
            if (dbe_bkey_hasword2(other.k)) {
                dbe_bkey_setword2(other.k, dbe_bkey_getword2(other.k) + 1);
                expect_plainwalk(n, other.k);
                expect_search(n, keys, other.k);
            }
            if (HasFatalFailure()) break;
        }
        if (HasFatalFailure()) break;
    }
}

TEST(dbe6bnod, SweepsInKeyOrderAgreeWithThePlainWalk) {
    // The searches of the road's sweeps: key values in order (the commit
    // check, the merge) and searched again, up and down, broken by inserts
    // and removals that move, add and drop samples, on leaves and internal
    // nodes with built aids and with deposits only: every search against
    // the plain walk.
    std::mt19937 rng(5151);
    int rounds = std::getenv("TAV_LONG_TESTS") ? 40 : 8;
    for (int round = 0; round < rounds; round++) {
        nodes_env env(round % 2 == 0 ? 8192 : 4096);
        int level = round % 4 < 2 ? 0 : 1;
        noaidbuilds(env, round % 8 == 1);
        dbe_bnode_t* n = env.newnode(level);
        std::vector<key> ref;
        // Separators of an internal node as the storage tree's.
        auto make = [&]() {
            if (level == 0) return round % 3 == 0 ? edgekey(env, rng) : anykey(env, rng);
            ss_int4_t id = static_cast<ss_int4_t>(rng() % 20000);
            return indexkey(env, {idfield(8300), idfield(id)}, static_cast<dbe_daddr_t>(1000 + id));
        };
        auto probe = [&]() {
            if (level == 0) return make();
            return leafkey(env, {idfield(8300), idfield(static_cast<ss_int4_t>(rng() % 20002) - 1)});
        };
        auto change = [&]() {
            if (rng() % 2 == 0 || ref.size() < 30) {
                int rc = putnew(n, &ref, make());
                ASSERT_TRUE(rc == 0 || rc == 1 || rc == DBE_RC_NODESPLIT) << rc;
            } else {
                std::size_t at = rng() % ref.size();
                if (level == 0) {
                    ASSERT_EQ(dbe_bnode_deletekey(n, ref[at].k, 1, true, false), 0);
                } else {
                    ASSERT_EQ(dbe_bnode_removeat(n, static_cast<ss_uint4_t>(at), nullptr, nullptr, false), 0);
                }
                ref.erase(ref.begin() + static_cast<std::ptrdiff_t>(at));
            }
        };
        for (int i = 0; i < 400; i++) {
            change();
            if (HasFatalFailure()) break;
        }
        for (int sweep = 0; sweep < 12 && !HasFatalFailure(); sweep++) {
            // Stored key values and absent ones, in key order (every
            // other sweep downwards), each searched one to three times.
            std::vector<key> probes;
            for (const key& k : ref) {
                if (rng() % 3 == 0) {
                    key c;
                    dbe_bkey_copyalloc(&c.k, k.k);
                    probes.push_back(std::move(c));
                }
            }
            for (int j = 0; j < 40; j++) probes.push_back(probe());
            std::sort(probes.begin(), probes.end(), less_key());
            if (sweep % 2 == 1) std::reverse(probes.begin(), probes.end());
            for (const key& p : probes) {
                int times = 1 + static_cast<int>(rng() % 3);
                for (int t = 0; t < times; t++) {
                    expect_plainwalk(n, p.k);
                    if (HasFatalFailure()) break;
                }
                if (rng() % 16 == 0) change();
                if (HasFatalFailure()) break;
            }
        }
        if (HasFatalFailure()) break;
        expect_node(env, n, ptrs(ref));
        if (HasFatalFailure()) break;
    }
}

// ---- the compare state after a sample passed on its order prefix ------------------

namespace {

// Short fields over a few bytes (0, 1, 255 among them), now and then one
// at the 1-byte/5-byte header edge: their order prefixes differ at every
// one of their units, in data bytes, at field ends and at tuple ends.
fields_t unitfields(std::mt19937& rng) {
    static const char bytes[] = {'\0', '\x01', 'a', 'b', '\xff'};
    static const std::size_t edges[] = {253, 254, 260};
    fields_t f;
    int nf = 1 + static_cast<int>(rng() % 3);
    for (int j = 0; j < nf; j++) {
        std::size_t len = rng() % 12 == 0 ? edges[rng() % 3] : rng() % 5;
        std::string s(len, 'a');
        for (std::size_t d = 0; d < len && d < 8; d++) s[d] = bytes[rng() % 5];
        f.push_back(s);
    }
    return f;
}

}  // namespace

TEST(dbe6bnod, StatesAfterSamplesPassedOnTheirOrderPrefixes) {
    // A search that passes a sample on its order prefix takes the compare
    // state after it from the unit where the prefixes differ.  Leaves
    // (deposits) and internal nodes (built aids) of such key values are
    // probed with key values that lie just above stored ones: the stored
    // one with a further empty field, with a further byte in its last
    // field, with a byte raised, and random ones; every search against the
    // plain walk (index, exact result, place, state).
    std::mt19937 rng(6262);
    int rounds = std::getenv("TAV_LONG_TESTS") ? 40 : 8;
    for (int round = 0; round < rounds; round++) {
        nodes_env env(round % 2 == 0 ? 8192 : 4096);
        int level = round % 2;
        dbe_bnode_t* n = env.newnode(level);
        std::vector<fields_t> stored;
        std::vector<key> ref;
        for (int tries = 0; tries < 400 && ref.size() < 90; tries++) {
            fields_t f = unitfields(rng);
            key k = level == 0 ? leafkey(env, f) : indexkey(env, f, static_cast<dbe_daddr_t>(100 + tries));
            int rc = putnew(n, &ref, std::move(k), true);
            if (rc == DBE_RC_NODESPLIT) break;
            ASSERT_TRUE(rc == 0 || rc == 1) << rc;
            if (rc == 0) {
                stored.push_back(f);
            }
        }
        ASSERT_GT(n->n_count, 30u);
        for (int pass = 0; pass < 3; pass++) {
            for (const fields_t& f : stored) {
                fields_t more = f;
                more.push_back("");
                fields_t longer = f;
                longer.back().push_back('\x01');
                fields_t raised = f;
                for (std::string& s : raised) {
                    if (!s.empty() && s[0] != '\xff') {
                        s[s.size() > 1 && rng() % 2 == 0 ? 1 : 0] = '\xff';
                        break;
                    }
                }
                for (const fields_t* p : std::initializer_list<const fields_t*>{&f, &more, &longer, &raised}) {
                    key probe = leafkey(env, *p, 1);
                    expect_plainwalk(n, probe.k);
                    if (HasFatalFailure()) return;
                }
            }
            for (int j = 0; j < 100; j++) {
                key probe = leafkey(env, unitfields(rng), 1);
                expect_plainwalk(n, probe.k);
                if (HasFatalFailure()) return;
            }
        }
        ss_uint4_t nsamples = 0;
        EXPECT_NE(dbe_bnode_aidstate(n, &nsamples), 0);
        EXPECT_GT(nsamples, 1u);
    }
}

TEST(dbe6bnod, SuccessorsKeptAsTheyAreAgreeWithTheRecompression) {
    // An insert leaves the successor's bytes as they are where the
    // re-compression against the new key would give them back unchanged:
    // for searches of absent key values in nodes of edge key values, short
    // fields and mixed shapes, whenever the successor is kept its
    // re-compression is byte for byte the successor; both outcomes occur.
    std::mt19937 rng(7373);
    int rounds = std::getenv("TAV_LONG_TESTS") ? 40 : 8;
    long kept = 0;
    long redone = 0;
    for (int round = 0; round < rounds; round++) {
        nodes_env env(round % 2 == 0 ? 8192 : 4096);
        env.plain = round % 3 == 0;
        dbe_bnode_t* n = env.newnode();
        auto make = [&]() {
            switch (round % 3) {
                case 0: return edgekey(env, rng);
                case 1: return leafkey(env, unitfields(rng), static_cast<ss_int4_t>(rng() % 3));
                default: return anykey(env, rng);
            }
        };
        std::vector<key> ref;
        for (int tries = 0; tries < 3000; tries++) {
            key k = make();
            auto it = std::lower_bound(ref.begin(), ref.end(), k, less_key());
            bool present = it != ref.end() && dbe_bkey_compare(it->k, k.k) == 0;
            if (!present && ref.size() > 10) {
                dbe_bkey_search_t s;
                int cmp = 9;
                ss_byte_t* pos = nullptr;
                ss_uint4_t i = dbe_bnode_search(n, &s, k.k, DBE_BKEY_CMP_ALL, &cmp, &pos);
                if (i < n->n_count) {
                    const dbe_bkey_t* sk = dbe_bkey_of(pos);
                    std::vector<ss_byte_t> kc(env.blocksize), ns(env.blocksize);
                    dbe_bkey_compresscmp(&s, dbe_bkey_of(kc.data()));
                    dbe_bkey_recompress(dbe_bkey_of(ns.data()), dbe_bkey_of(kc.data()), sk);
                    if (dbe_bkey_recompresskeeps(&s, sk)) {
                        kept++;
                        ss_uint4_t len = dbe_bkey_getlength(sk);
                        ASSERT_EQ(dbe_bkey_getlength(dbe_bkey_of(ns.data())), len);
                        ASSERT_EQ(std::memcmp(ns.data(), pos, len), 0);
                    } else {
                        redone++;
                    }
                }
            }
            if (present || rng() % 2 == 0) continue;
            int rc = dbe_bnode_insertkey(n, k.k, nullptr, nullptr);
            if (rc == DBE_RC_NODESPLIT) break;
            ASSERT_EQ(rc, 0);
            ref.insert(it, std::move(k));
        }
        expect_node(env, n, ptrs(ref));
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(kept, 100);
    EXPECT_GT(redone, 100);
}

TEST(dbe6bnod, PurgesAgainstTheModelOfTheirWriters) {
    // Leaves of key values written by committed, aborted and running
    // transactions (none aborted, the first, the last, runs of aborted
    // ones), with and without search aids: the purge leaves exactly the
    // model's key values in full (committed ones marked, with their commit
    // number), and counts the aborted ones and their bytes.
    std::mt19937 rng(8484);
    int rounds = std::getenv("TAV_LONG_TESTS") ? 200 : 24;
    for (int round = 0; round < rounds; round++) {
        nodes_env env(round % 2 == 0 ? 8192 : 4096);
        env.plain = round % 3 == 0;
        dbe_trxbuf_t* tb = env.go.go_trxbuf;
        // Writers 2000..2009: states drawn per round; the share of aborted
        // ones from none to most.
        int abortshare = round % 4 == 0 ? 0 : static_cast<int>(round % 4) * 3;
        std::map<ss_int4_t, int> state;
        for (ss_int4_t id = 2000; id < 2010; id++) {
            int r = static_cast<int>(rng() % 10);
            int st = r < abortshare / 3 ? DBE_TRXST_ABORT : r < 6 ? DBE_TRXST_COMMIT : DBE_TRXST_BEGIN;
            dbe_trxinfo_t* ti = dbe_trxinfo_init();
            ti->ti_trxid = id;
            ti->ti_state = st;
            ti->ti_committrxnum = st == DBE_TRXST_COMMIT ? id + 500 : 0;
            dbe_trxbuf_addinfo(tb, ti);
            dbe_trxinfo_unlink(ti);
            state[id] = st;
        }
        dbe_bnode_t* n = env.newnode();
        std::vector<key> ref;
        // Runs of one writer now and then, so that aborted key values lie
        // side by side; the first and last key values of some rounds are
        // aborted ones.
        ss_int4_t writer = 2000;
        for (int tries = 0; tries < 600; tries++) {
            if (rng() % 4 == 0) writer = 2000 + static_cast<ss_int4_t>(rng() % 10);
            ss_int4_t id = static_cast<ss_int4_t>(rng() % 5000);
            key k = leafkey(env, {idfield(8500), idfield(id), std::string(rng() % 30, 'p')}, writer);
            auto it = std::lower_bound(ref.begin(), ref.end(), k, less_key());
            if (it != ref.end() && dbe_bkey_comparevtpl(it->k, k.k) == 0) continue;
            int rc = dbe_bnode_insertkey(n, k.k, nullptr, nullptr);
            if (rc == DBE_RC_NODESPLIT) break;
            ASSERT_EQ(rc, 0);
            ref.insert(it, std::move(k));
        }
        // Searches build or leave samples for the walk to restart from.
        for (int j = 0; j < 30; j++) {
            dbe_bkey_search_t s;
            int cmp;
            (void)dbe_bnode_search(n, &s, ref[rng() % ref.size()].k, DBE_BKEY_CMP_ALL, &cmp, nullptr);
        }
        std::vector<key> want;
        long wantremoved = 0;
        long wantbytes = 0;
        for (const key& k : ref) {
            int st = state[dbe_bkey_getword2(k.k)];
            if (st == DBE_TRXST_ABORT) {
                wantremoved++;
                wantbytes += static_cast<long>(dbe_bkey_getnwrites(k.k));
                continue;
            }
            key c;
            dbe_bkey_copyalloc(&c.k, k.k);
            if (st == DBE_TRXST_COMMIT) {
                dbe_bkey_setcommitted(c.k);
                dbe_bkey_setword1(c.k, dbe_bkey_getword2(k.k) + 500);
            }
            want.push_back(std::move(c));
        }
        long nr = -1;
        long nb = -1;
        int rc = dbe_bnode_purgeleaf(n, &nr, &nb);
        if (want.empty()) {
            // The last one is counted and kept.
            ASSERT_EQ(rc, DBE_RC_NODEEMPTY);
            ASSERT_EQ(n->n_count, 1u);
            continue;
        }
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(nr, wantremoved);
        EXPECT_EQ(nb, wantbytes);
        std::vector<key> got = node_keys(n);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); i++) {
            ASSERT_EQ(dbe_bkey_compare(got[i].k, want[i].k), 0) << "round " << round << " key " << i;
            ASSERT_EQ(dbe_bkey_iscommitted(got[i].k), dbe_bkey_iscommitted(want[i].k));
            ASSERT_EQ(dbe_bkey_getword1(got[i].k), dbe_bkey_getword1(want[i].k));
        }
        expect_node(env, n, ptrs(want));
        if (HasFatalFailure()) return;
    }
}

TEST(dbe6bnod, InsertsMoveTheSamplesTheirOwnSearchPassed) {
    // An insert moves the samples behind it (and may leave its key value
    // as one) from the place its own search found among them.  Crafted
    // partial and built aids take inserts at the front, in front of a
    // sample, in a sample's place, just behind one, between two, behind
    // the last and at the end, in ascending, descending and mixed order;
    // after each the node answers every search as its plain twin.
    auto intkey = [](nodes_env& env, ss_int4_t id) {
        return leafkey(env, {idfield(8500), idfield(id), "row" + std::to_string(id)});
    };
    const std::vector<std::vector<ss_int4_t>> orders = {
        {5, 85, 90 + 1, 95, 205, 395, 405, 605, 1000},  // ascending
        {1000, 605, 405, 395, 205, 95, 91, 85, 5},      // descending
        {205, 5, 605, 91, 395, 1000, 85, 405, 95},      // mixed
        {81, 82, 83, 84, 86, 87, 88, 89},               // all into one gap
    };
    for (bool built : {false, true}) {
        for (const std::vector<ss_int4_t>& ids : orders) {
            SCOPED_TRACE(built ? "built aid" : "partial aid");
            nodes_env env(4096);
            twin_nodes t(env);
            noaidbuilds(env, !built);
            for (ss_int4_t id = 10; id <= 600; id += 10) ASSERT_EQ(t.insert(intkey(env, id).k, false), 0);
            if (built) {
                t.drop();  // the inserts' deposits go; searches build the aid
                for (int j = 0; j < 10 && t.aidstate() != AID_BUILT; j++) t.search(intkey(env, 300).k, false);
                ASSERT_EQ(t.aidstate(), AID_BUILT);
            } else {
                for (ss_uint4_t i : {8u, 16u, 24u, 32u, 40u, 59u}) t.deposit_at(i);
                ASSERT_EQ(t.aidstate(), AID_PARTIAL);
            }
            for (ss_int4_t id : ids) {
                SCOPED_TRACE(id);
                ASSERT_EQ(t.insert(intkey(env, id).k, false), 0);
                t.check();
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

}  // namespace dbe6bnod_test
