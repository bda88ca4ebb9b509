// Tests of B-trees over a scratch database file at block size 1024 (deep
// trees from few keys): random inserts and deletes against a std::set with
// the whole-tree check, emptying back to the sentinel leaf with every other
// block free, leaf fill of ascending and random loads, relocation of the
// changed path after a checkpoint, reading a flushed tree back through a
// fresh cache, damaged trees reported by the check, and changes that go to
// the leaf of the change before without a descent (the same answers and
// tree as descending every time, and a descent wherever that leaf or the
// path above it changed).
#include "engine/dbe6btre.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "dbe6btre_fixture.h"
#include "dbe8list_fixture.h"
#include "engine/dbe6finf.h"
#include "services/su0inifi.h"
#include "types/uti0vai.h"
#include "types/va_testutil.h"

namespace dbe6btre_test {

namespace {

typedef std::vector<ss_byte_t> keybytes;

struct keyless {
    bool operator()(const keybytes& a, const keybytes& b) const {
        return dbe_bkey_compare(dbe_bkey_of(a.data()), dbe_bkey_of(b.data())) < 0;
    }
};

class dbe6btre : public dbe8list_file {
protected:
    void SetUp() override {
        dbe8list_file::SetUp();
        tb_ = dbe_trxbuf_init(101, 0);
    }
    void TearDown() override {
        dbe_daddr_t root = t_ != nullptr ? dbe_btree_done(t_) : NIL;
        t_ = nullptr;
        if (checkfile_ && cache_ != nullptr && root != NIL) {
            leave_checked(root);
        }
        dbe_trxbuf_done(tb_);
        dbe8list_file::TearDown();
    }
    // The key filter's cases: key id kid as a key value's first field, and
    // the filter's answer for, an insert of, and the cover of key values
    // that start with it.
    static std::string filterkid(long kid) {
        ss_byte_t b[VA_LONGBUFSIZE];
        va_setlong(va_of(b), static_cast<ss_int4_t>(kid));
        return std::string(reinterpret_cast<char*>(b + 1), va_netlen(va_of(b)));
    }
    dbe_btree_filteranswer_t filterask(long kid, const std::string& v) {
        vatest::tuple t({filterkid(kid), v});
        return dbe_btree_filterask(t_, t.get());
    }
    int filterinsert(long kid, const std::string& v, const std::string& rest) {
        vatest::tuple t({filterkid(kid), v, rest});
        dbe_bkey_t* k = dbe_bkey_initleaf(&ki_, 0, 0, t.get());
        int rc = dbe_btree_insert(t_, k, nullptr);
        dbe_bkey_done(k);
        return rc;
    }
    void filtercover(long kid, bool clean) {
        vatest::tuple t({filterkid(kid)});
        dbe_btree_filtercover(t_, t.get(), clean);
    }
    // Closes the file the way a clean close does, with the tree as the
    // storage tree in both header copies, and runs the format checker on it.
    void leave_checked(dbe_daddr_t root) {
        dbe_daddr_t flfirst, nblocks, clfirst;
        saveclose(go_.go_cpnum, &flfirst, &nblocks, &clfirst);
        EXPECT_EQ(dbe6btre_closeheaders("t.db", bs_, go_.go_cpnum, flfirst, nblocks, clfirst, root, otherroot_), "");
    }
    void openfile(std::size_t bs, dbe_daddr_t nblocks = 4, ss_uint4_t cpnum = 1,
                  dbe_daddr_t flfirst = NIL, dbe_daddr_t clfirst = NIL) {
        open(bs, nblocks, flfirst, clfirst, cpnum);
        std::memset(&go_, 0, sizeof go_);
        dbe_bkey_initbkeyinfo(&ki_, dbe_bnode_maxkeylen(static_cast<ss_uint4_t>(bs)));
        go_.go_blocksize = static_cast<ss_uint4_t>(bs);
        dbe_bnode_setcache(&go_, cache_);
        go_.go_freelist = fl_;
        go_.go_chlist = cl_;
        go_.go_cpnum = cpnum;
        go_.go_trxbuf = tb_;
        go_.go_bkeyinfo = &ki_;
    }
    keybytes mkkey(const std::string& s, ss_int4_t trx = 0, bool del = false) {
        ss_byte_t idb[VA_LONGBUFSIZE];
        va_setlong(va_of(idb), 8000);
        std::string id(reinterpret_cast<char*>(idb + 1), va_netlen(va_of(idb)));
        vatest::tuple t({id, s});
        dbe_bkey_t* k = dbe_bkey_initleaf(&ki_, 0, trx, t.get());
        if (del) dbe_bkey_setdeletemark(k);
        keybytes b(dbe_bkey_bytes(k), dbe_bkey_bytes(k) + dbe_bkey_getlength(k));
        dbe_bkey_done(k);
        return b;
    }
    static const dbe_bkey_t* K(const keybytes& b) { return dbe_bkey_of(b.data()); }
    // A key value of a key on a long character column, {key id, value, row
    // id}: a value of more than 10 bytes is a blob value (inline prefix and
    // a 13-byte reference naming the row), and the key value then ends with
    // the blob-attribute list {3 fields, field 1}.
    keybytes mkblobkey(const std::string& v, ss_int4_t row, ss_int4_t trx = 0, bool del = false) {
        ss_byte_t b[VA_LONGBUFSIZE];
        vatest::tuple t{vatest::fields_t{}};
        dynvtpl_appva(&t.t, va_setlong(va_of(b), 8001));
        dynva_t va = nullptr;
        bool blob = v.size() > 10;
        if (blob) {
            std::string ref(9, '\x03');
            ref.append(reinterpret_cast<const char*>(&row), 4);
            dynva_setblobdata(&va, v.data(), static_cast<va_index_t>(v.size()), ref.data(), 13);
        } else {
            dynva_setdata(&va, v.data(), static_cast<va_index_t>(v.size()));
        }
        dynvtpl_appva(&t.t, va);
        dynva_free(&va);
        dynvtpl_appva(&t.t, va_setlong(va_of(b), row));
        if (blob) {
            const ss_byte_t list[4] = {3, 0, 1, 0};
            dynvtpl_appva(&t.t, va_setdata(va_of(b), list, 4));
        }
        dbe_bkey_t* k = dbe_bkey_initleaf(&ki_, 0, trx, t.get());
        if (del) dbe_bkey_setdeletemark(k);
        if (blob) dbe_bkey_setblob(k);
        keybytes out(dbe_bkey_bytes(k), dbe_bkey_bytes(k) + dbe_bkey_getlength(k));
        dbe_bkey_done(k);
        return out;
    }

    // The key values of node n in full, in order.
    std::vector<keybytes> nodekeys(const dbe_bnode_t* n) {
        std::vector<keybytes> out;
        dbe_bkey_t* k = dbe_bkey_init(&ki_);
        for (ss_uint4_t i = 0; i < n->n_count; i++) {
            dbe_bnode_fullkeyat(n, i, k);
            out.emplace_back(dbe_bkey_bytes(k), dbe_bkey_bytes(k) + dbe_bkey_getlength(k));
        }
        dbe_bkey_done(k);
        return out;
    }
    // Every full key of the tree in order, and the addresses of its nodes.
    void walk(dbe_daddr_t addr, int level, std::vector<keybytes>* keys, std::vector<dbe_daddr_t>* nodes) {
        dbe_bnode_t* n = dbe_bnode_gettrapped(&go_, addr);
        ASSERT_NE(n, nullptr);
        ASSERT_EQ(n->n_level, level);
        nodes->push_back(addr);
        std::vector<keybytes> mine = nodekeys(n);
        dbe_bnode_release(n, false);
        for (const keybytes& m : mine) {
            if (level == 0) {
                keys->push_back(m);
            } else {
                walk(static_cast<dbe_daddr_t>(dbe_bkey_getaddr(K(m))), level - 1, keys, nodes);
            }
        }
    }
    // The tree holds exactly ref (plus the sentinel first) and passes the check.
    void expect_tree(const std::set<keybytes, keyless>& ref) {
        ASSERT_TRUE(dbe_btree_check(t_, true));
        std::vector<keybytes> keys;
        std::vector<dbe_daddr_t> nodes;
        walk(t_->b_rootaddr, t_->b_rootlevel, &keys, &nodes);
        ASSERT_EQ(keys.size(), ref.size() + 1);
        EXPECT_EQ(dbe_bkey_getinfo(K(keys[0])), 0x16);  // the sentinel
        size_t i = 1;
        for (const keybytes& r : ref) {
            ASSERT_EQ(dbe_bkey_compare(K(keys[i]), K(r)), 0) << i;
            // Byte for byte, field headers (blob marks) included.
            ASSERT_TRUE(vtpl_equal(dbe_bkey_getvtpl(K(keys[i])), dbe_bkey_getvtpl(K(r)))) << i;
            i++;
        }
    }
    // Average fill of the leaves.
    double leaffill() {
        std::vector<keybytes> keys;
        std::vector<dbe_daddr_t> nodes;
        walk(t_->b_rootaddr, t_->b_rootlevel, &keys, &nodes);
        double sum = 0;
        int n = 0;
        for (dbe_daddr_t a : nodes) {
            dbe_bnode_t* b = dbe_bnode_gettrapped(&go_, a);
            if (b->n_level == 0) {
                sum += double(b->n_len + DBE_BNODE_HEADERLEN) / double(go_.go_blocksize);
                n++;
            }
            dbe_bnode_release(b, false);
        }
        return n == 0 ? 0 : sum / n;
    }
    std::string rndstr(std::mt19937& rng) {
        std::string s(10 + rng() % 60, 'a');
        for (char& c : s) c = static_cast<char>('a' + rng() % 26);
        return s;
    }
    // Addresses of the nodes on the path of k, root first.
    std::vector<dbe_daddr_t> pathof(const keybytes& k) {
        std::vector<dbe_daddr_t> out;
        dbe_daddr_t a = t_->b_rootaddr;
        for (;;) {
            out.push_back(a);
            dbe_bnode_t* n = dbe_bnode_gettrapped(&go_, a);
            int level = n->n_level;
            if (level > 0) a = dbe_bnode_findchild(n, K(k), 1);
            dbe_bnode_release(n, false);
            if (level == 0) return out;
        }
    }
    std::set<dbe_daddr_t> chlist_addrs() {
        std::set<dbe_daddr_t> out;
        dbe_chlist_iter_t* it = dbe_chlist_iterinit(cl_);
        ss_uint4_t cp;
        dbe_daddr_t a;
        while (dbe_chlist_iternext(it, &cp, &a)) out.insert(a);
        dbe_chlist_iterdone(it);
        return out;
    }
    std::set<dbe_daddr_t> treenodes() {
        std::vector<keybytes> keys;
        std::vector<dbe_daddr_t> nodes;
        walk(t_->b_rootaddr, t_->b_rootlevel, &keys, &nodes);
        return std::set<dbe_daddr_t>(nodes.begin(), nodes.end());
    }

    dbe_gobj_t go_;
    dbe_bkeyinfo_t ki_;
    dbe_trxbuf_t* tb_ = nullptr;
    dbe_btree_t* t_ = nullptr;
    bool checkfile_ = true;  // the file left is checked at tear-down
    dbe_daddr_t otherroot_ = NIL;  // a second tree left in the file
};

TEST_F(dbe6btre, NewTreeIsTheSentinelLeaf) {
    openfile(1024);
    t_ = dbe_btree_init(&go_, NIL);
    EXPECT_GT(t_->b_rootaddr, 3u);
    EXPECT_EQ(dbe_btree_getheight(t_), 1);
    expect_tree({});
}

TEST_F(dbe6btre, RandomInsertsAndDeletesAgainstSet) {
    openfile(1024);
    t_ = dbe_btree_init(&go_, NIL);
    std::set<keybytes, keyless> ref;
    std::mt19937 rng(1234);
    int ops = std::getenv("TAV_LONG_TESTS") ? 40000 : 4000;
    int maxheight = 1;
    for (int i = 0; i < ops; i++) {
        keybytes k = mkkey(rndstr(rng), static_cast<ss_int4_t>(rng() % 3), rng() % 7 == 0);
        int height = dbe_btree_getheight(t_);
        ss_uint4_t nfree = dbe_freelist_count(fl_);
        bool del = rng() % 3 == 0 && !ref.empty();
        if (del) {
            // A present key (usually) or an absent one.
            if (rng() % 4 != 0) {
                auto it = ref.begin();
                std::advance(it, static_cast<long>(rng() % ref.size()));
                k = *it;
            }
            bool present = ref.count(k) != 0;
            int rc = dbe_btree_delete(t_, K(k));
            ASSERT_EQ(rc, present ? 0 : DBE_ERR_FAILED) << i;
            ref.erase(k);
        } else {
            bool present = ref.count(k) != 0;
            int rc = dbe_btree_insert(t_, K(k), nullptr);
            ASSERT_EQ(rc, present ? DBE_ERR_UNIQUE : 0) << i;
            ref.insert(k);
        }
        maxheight = std::max(maxheight, dbe_btree_getheight(t_));
        // Checked after every split and every freed node (the free list
        // changes), every change of height and regularly.
        if (dbe_freelist_count(fl_) != nfree || dbe_btree_getheight(t_) != height || i % 200 == 0) {
            ASSERT_TRUE(dbe_btree_check(t_, true)) << i;
        }
    }
    EXPECT_GE(maxheight, 3);
    expect_tree(ref);
    for (const keybytes& k : ref) ASSERT_TRUE(dbe_btree_exists(t_, K(k)));
    ASSERT_FALSE(dbe_btree_exists(t_, K(mkkey("not there"))));
}

// The key filter: never "absent" for a value whose range holds a key value
// of the tree (its first two fields; the second may have a 0x00 more, the
// range's bound), seldom "may" for a value whose range holds none; no answer
// for a key id not seen yet, one the caller found key values of (until it
// is due to be entered, entered and covered), one past the room, or a
// value without a second field.
TEST_F(dbe6btre, KeyFilterNeverMissesAKeyValueOfACoveredKeyId) {
    openfile(1024);
    t_ = dbe_btree_init(&go_, NIL);
    auto id = [](long kid) { return filterkid(kid); };
    auto ask = [&](long kid, const std::string& v) { return filterask(kid, v); };
    auto insert = [&](long kid, const std::string& v, const std::string& rest) { return filterinsert(kid, v, rest); };
    auto cover = [&](long kid, bool clean) { filtercover(kid, clean); };
    vatest::tuple idonly({id(8000)});
    EXPECT_EQ(dbe_btree_filterask(t_, idonly.get()), DBE_BTREE_FILTER_NONE);
    EXPECT_EQ(ask(8000, "a"), DBE_BTREE_FILTER_UNKNOWN);
    ASSERT_EQ(insert(8001, "a", "r"), 0);
    cover(8001, false);
    cover(8000, true);
    EXPECT_EQ(ask(8001, "a"), DBE_BTREE_FILTER_NONE);
    EXPECT_EQ(ask(8000, "a"), DBE_BTREE_FILTER_ABSENT);
    std::mt19937 rng(77);
    std::vector<std::string> in;
    for (int i = 0; i < 3000; i++) {
        std::string v = "v" + std::to_string(rng() % 1000000);
        if (i % 10 == 0) {
            v.push_back('\0');
        }
        if (insert(8000, v, std::to_string(i)) == 0) {
            in.push_back(v);
        }
    }
    ASSERT_TRUE(dbe_btree_check(t_, true));
    for (const std::string& v : in) {
        ASSERT_EQ(ask(8000, v), DBE_BTREE_FILTER_MAYBE) << v;
        if (v.back() == '\0') {
            ASSERT_EQ(ask(8000, v.substr(0, v.size() - 1)), DBE_BTREE_FILTER_MAYBE) << v;
        }
    }
    int maybe = 0;
    for (int i = 0; i < 3000; i++) {
        maybe += ask(8000, "w" + std::to_string(i)) == DBE_BTREE_FILTER_MAYBE ? 1 : 0;
    }
    EXPECT_LT(maybe, 30);
    // A refused key id is due to be entered once it has been asked for as
    // many times as the file has blocks; entered and covered, it answers.
    int asks = 0;
    while (ask(8001, "b") == DBE_BTREE_FILTER_NONE && asks < 1000000) {
        asks++;
    }
    EXPECT_GT(asks, 0);
    EXPECT_LT(asks, 1000000);
    EXPECT_EQ(ask(8001, "b"), DBE_BTREE_FILTER_NONE);
    vatest::tuple stored({id(8001), "a", "r"});
    dbe_btree_filterenter(t_, stored.get());
    cover(8001, true);
    EXPECT_EQ(ask(8001, "a"), DBE_BTREE_FILTER_MAYBE);
    EXPECT_EQ(ask(8001, "b"), DBE_BTREE_FILTER_ABSENT);
    cover(8001, false);
    EXPECT_EQ(ask(8001, "b"), DBE_BTREE_FILTER_ABSENT);
    // Six more key ids fill the room; the next one gets no answer.
    for (long kid = 9000; kid < 9006; kid++) {
        cover(kid, true);
    }
    EXPECT_EQ(ask(9005, "a"), DBE_BTREE_FILTER_ABSENT);
    EXPECT_EQ(ask(9100, "a"), DBE_BTREE_FILTER_NONE);
    cover(9100, true);
    EXPECT_EQ(ask(9100, "a"), DBE_BTREE_FILTER_NONE);
}

// The key filter's table grows with the key values of its covered key ids
// (from a small one, by entering the stored key values again): every key
// value entered before a growth, by an insert or by the caller's walk of a
// key id found in the tree, and every one inserted after it still gets
// "may", and values not in the tree seldom do, however many key values
// there are (a table that stayed at its first size answered "may" for
// several in a hundred of them at this count).
TEST_F(dbe6btre, KeyFilterGrowsWithItsKeysAndNeverMissesOne) {
    openfile(1024);
    t_ = dbe_btree_init(&go_, NIL);
    auto id = [](long kid) { return filterkid(kid); };
    auto ask = [&](long kid, const std::string& v) { return filterask(kid, v); };
    auto insert = [&](long kid, const std::string& v) { return filterinsert(kid, v, "r"); };
    auto cover = [&](long kid, bool clean) { filtercover(kid, clean); };
    // Key id 8001 was in the tree before the filter saw it: refused, then
    // entered by the caller (as its walk of the key id does) and covered.
    std::vector<std::pair<long, std::string>> in;
    for (int i = 0; i < 500; i++) {
        ASSERT_EQ(insert(8001, "old" + std::to_string(i)), 0);
        in.emplace_back(8001, "old" + std::to_string(i));
    }
    cover(8001, false);
    cover(8000, true);
    for (const auto& [kid, v] : in) {
        vatest::tuple stored({id(kid), v, "r"});
        dbe_btree_filterenter(t_, stored.get());
    }
    cover(8001, true);
    const std::size_t first = dbe_btree_filterbytes(t_);
    EXPECT_GT(first, 0u);
    std::mt19937 rng(5);
    long grows = dbe_btree_getnfiltergrows(t_);
    auto all_maybe = [&] {
        for (const auto& [kid, v] : in) {
            if (ask(kid, v) != DBE_BTREE_FILTER_MAYBE) {
                return ::testing::AssertionFailure() << kid << " " << v << " after " << in.size();
            }
        }
        return ::testing::AssertionSuccess();
    };
    for (int i = 0; i < 100000; i++) {
        long kid = i % 50 == 0 ? 8001 : 8000;
        std::string v = "v" + std::to_string(rng());
        if (insert(kid, v) == 0) {
            in.emplace_back(kid, v);
        }
        if (i % 1000 == 999) {
            // An ask grows the table when it is due: every key value so far
            // answers after it.
            (void)ask(8000, "probe");
            if (dbe_btree_getnfiltergrows(t_) != grows) {
                grows = dbe_btree_getnfiltergrows(t_);
                ASSERT_TRUE(all_maybe());
            }
        }
    }
    ASSERT_TRUE(dbe_btree_check(t_, true));
    ASSERT_TRUE(all_maybe());
    EXPECT_GE(dbe_btree_getnfiltergrows(t_), 3);
    EXPECT_GT(dbe_btree_filterbytes(t_), first);
    // At 12 to 24 bits per key value, a few in a thousand.
    int maybe = 0;
    for (int i = 0; i < 20000; i++) {
        maybe += ask(i % 2 == 0 ? 8000 : 8001, "w" + std::to_string(i)) == DBE_BTREE_FILTER_MAYBE ? 1 : 0;
    }
    EXPECT_LT(maybe, 200);
}

TEST_F(dbe6btre, DeletingEverythingLeavesTheSentinelAndFreesEveryBlock) {
    openfile(1024);
    t_ = dbe_btree_init(&go_, NIL);
    std::vector<keybytes> keys;
    std::mt19937 rng(77);
    for (int i = 0; i < 3000; i++) {
        keybytes k = mkkey(rndstr(rng) + std::to_string(i));
        ASSERT_EQ(dbe_btree_insert(t_, K(k), nullptr), 0);
        keys.push_back(k);
    }
    ASSERT_GE(dbe_btree_getheight(t_), 3);
    std::shuffle(keys.begin(), keys.end(), rng);
    for (size_t i = 0; i < keys.size(); i++) {
        int h = dbe_btree_getheight(t_);
        ASSERT_EQ(dbe_btree_delete(t_, K(keys[i])), 0) << i;
        if (h != dbe_btree_getheight(t_)) { ASSERT_TRUE(dbe_btree_check(t_, true)) << i; }
    }
    EXPECT_EQ(dbe_btree_getheight(t_), 1);
    expect_tree({});
    // Blocks 0-3 are the headers, one is the root: every other one is free.
    EXPECT_EQ(dbe_freelist_count(fl_) + 4 + 1, dbe_freelist_getfilesize(fl_));
}

TEST_F(dbe6btre, DeleteValueFindsAnyVersion) {
    openfile(1024);
    t_ = dbe_btree_init(&go_, NIL);
    keybytes v = mkkey("version", 7, true);
    ASSERT_EQ(dbe_btree_insert(t_, K(v), nullptr), 0);
    keybytes probe = mkkey("version", 3);
    EXPECT_EQ(dbe_btree_delete(t_, K(probe)), DBE_ERR_FAILED);
    EXPECT_EQ(dbe_btree_deletevalue(t_, K(probe)), 0);
    expect_tree({});
}

TEST_F(dbe6btre, AscendingFillsReachTheSequentialWindowRandomAboutHalf) {
    openfile(1024);
    t_ = dbe_btree_init(&go_, NIL);
    for (int i = 0; i < 4000; i++) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%08d", i);
        ASSERT_EQ(dbe_btree_insert(t_, K(mkkey(buf)), nullptr), 0);
    }
    double asc = leaffill();
    EXPECT_GE(asc, 0.80);
    otherroot_ = dbe_btree_done(t_);
    t_ = dbe_btree_init(&go_, NIL);
    std::mt19937 rng(3);
    std::vector<int> order(4000);
    for (int i = 0; i < 4000; i++) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    for (int i : order) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%08d", i);
        ASSERT_EQ(dbe_btree_insert(t_, K(mkkey(buf)), nullptr), 0);
    }
    double rnd = leaffill();
    // Random splits halve the leaves, which then fill again: the classic
    // two-thirds to three-quarters, well below the ascending fill.
    EXPECT_GE(rnd, 0.55);
    EXPECT_LE(rnd, 0.80);
    EXPECT_GT(asc, rnd + 0.05);
}

TEST_F(dbe6btre, NewCheckpointRelocatesExactlyTheChangedPath) {
    openfile(1024);
    t_ = dbe_btree_init(&go_, NIL);
    std::set<keybytes, keyless> ref;
    std::mt19937 rng(9);
    for (int i = 0; i < 2000; i++) {
        keybytes k = mkkey(rndstr(rng));
        if (dbe_btree_insert(t_, K(k), nullptr) == 0) ref.insert(k);
    }
    int height = dbe_btree_getheight(t_);
    ASSERT_GE(height, 3);
    // A checkpoint: the lists start period 2.  (A stand-in without its
    // checkpoint record, which would own the saved change list chain: the
    // file is not one the checker can pass.)
    checkfile_ = false;
    dbe_daddr_t flfirst, nblocks, clfirst;
    ASSERT_EQ(dbe_chlist_flush(cl_), 0);
    ASSERT_EQ(dbe_freelist_save(fl_, 2, &flfirst, &nblocks), 0);
    ASSERT_EQ(dbe_chlist_save(cl_, 2, &clfirst), 0);
    go_.go_cpnum = 2;
    // Exactly the nodes on the changed path go to the change list: the
    // other nodes of the tree stay where they are.
    auto expect_relocated = [&](const keybytes& k, bool insert) {
        std::set<dbe_daddr_t> nodes = treenodes();
        std::vector<dbe_daddr_t> path = pathof(k);
        std::set<dbe_daddr_t> before = chlist_addrs();
        ASSERT_EQ(insert ? dbe_btree_insert(t_, K(k), nullptr) : dbe_btree_delete(t_, K(k)), 0);
        std::set<dbe_daddr_t> after = chlist_addrs();
        std::set<dbe_daddr_t> moved;
        for (dbe_daddr_t a : after) {
            if (before.count(a) == 0 && nodes.count(a) != 0) moved.insert(a);
        }
        std::set<dbe_daddr_t> expect;
        for (dbe_daddr_t a : path) {
            if (before.count(a) == 0) expect.insert(a);
        }
        // Nodes already relocated in this period are not on the list again
        // and are changed in place.
        std::set<dbe_daddr_t> fresh = treenodes();
        for (dbe_daddr_t a : path) {
            if (fresh.count(a) != 0) expect.erase(a);
        }
        EXPECT_EQ(moved, expect);
    };
    keybytes k = mkkey("relocated");
    expect_relocated(k, true);
    ref.insert(k);
    EXPECT_EQ(chlist_addrs().size() >= static_cast<size_t>(height), true);
    // A second change in the same leaf relocates nothing more.
    size_t n1 = chlist_addrs().size();
    keybytes k2 = mkkey("relocatee");
    expect_relocated(k2, true);
    ref.insert(k2);
    EXPECT_EQ(chlist_addrs().size(), n1);
    expect_tree(ref);
    // A delete elsewhere relocates its leaf and the old part of its path.
    keybytes first = *ref.begin();
    expect_relocated(first, false);
    ref.erase(ref.begin());
    expect_tree(ref);
}

TEST_F(dbe6btre, FlushedTreeReadsBackThroughAFreshCache) {
    openfile(1024);
    t_ = dbe_btree_init(&go_, NIL);
    std::set<keybytes, keyless> ref;
    std::mt19937 rng(11);
    for (int i = 0; i < 1500; i++) {
        keybytes k = mkkey(rndstr(rng));
        if (dbe_btree_insert(t_, K(k), nullptr) == 0) ref.insert(k);
    }
    dbe_daddr_t root = dbe_btree_done(t_);
    t_ = nullptr;
    dbe_daddr_t flfirst, nb, clfirst;
    saveclose(1, &flfirst, &nb, &clfirst);  // every dirty block written, nothing kept in memory
    openfile(1024, nb, 1, flfirst, clfirst);
    t_ = dbe_btree_init(&go_, root);
    expect_tree(ref);
    for (const keybytes& k : ref) ASSERT_TRUE(dbe_btree_exists(t_, K(k)));
}

TEST_F(dbe6btre, BlobValuesKeepTheirMarkThroughSplitsDeletesAndAFreshCache) {
    // Values sharing long prefixes (neighbours' prefixes reach into the
    // blob field's bytes), versions of one v-tuple next to each other,
    // random deletes; the tree read back through a fresh cache; the format
    // checker on the file at tear-down.
    openfile(1024);
    t_ = dbe_btree_init(&go_, NIL);
    std::set<keybytes, keyless> ref;
    std::mt19937 rng(2122);
    int ops = std::getenv("TAV_LONG_TESTS") ? 20000 : 3000;
    for (int i = 0; i < ops; i++) {
        std::string v(rng() % 4 == 0 ? 3 + rng() % 5 : 20 + rng() % 80, 'q');
        for (std::size_t j = v.size() * 3 / 4; j < v.size(); j++) v[j] = "pq"[rng() % 2];
        keybytes k = mkblobkey(v, static_cast<ss_int4_t>(rng() % 500), static_cast<ss_int4_t>(rng() % 2),
                               rng() % 6 == 0);
        if (rng() % 4 == 0 && !ref.empty()) {
            auto it = ref.begin();
            std::advance(it, static_cast<long>(rng() % ref.size()));
            ASSERT_EQ(dbe_btree_delete(t_, K(*it)), 0) << i;
            ref.erase(it);
        } else if (ref.count(k) == 0) {
            ASSERT_EQ(dbe_btree_insert(t_, K(k), nullptr), 0) << i;
            ref.insert(k);
        }
        if (i % 500 == 0) {
            expect_tree(ref);
            if (HasFatalFailure()) return;
        }
    }
    ASSERT_GE(dbe_btree_getheight(t_), 2);
    expect_tree(ref);
    dbe_daddr_t root = dbe_btree_done(t_);
    t_ = nullptr;
    dbe_daddr_t flfirst, nb, clfirst;
    saveclose(1, &flfirst, &nb, &clfirst);
    openfile(1024, nb, 1, flfirst, clfirst);
    t_ = dbe_btree_init(&go_, root);
    expect_tree(ref);
    std::vector<keybytes> keys;
    std::vector<dbe_daddr_t> nodes;
    walk(t_->b_rootaddr, t_->b_rootlevel, &keys, &nodes);
    long blobs = 0;
    for (std::size_t i = 1; i < keys.size(); i++) {
        bool isblob = va_isblob(vtpl_getva_at(dbe_bkey_getvtpl(K(keys[i])), 1));
        EXPECT_EQ(isblob, dbe_bkey_isblob(K(keys[i]))) << i;
        blobs += isblob;
    }
    EXPECT_GT(blobs, 100);
}

TEST_F(dbe6btre, DamagedTreesFailTheCheck) {
    openfile(1024);
    t_ = dbe_btree_init(&go_, NIL);
    std::mt19937 rng(13);
    for (int i = 0; i < 600; i++) (void)dbe_btree_insert(t_, K(mkkey(rndstr(rng))), nullptr);
    ASSERT_GE(dbe_btree_getheight(t_), 2);
    std::vector<keybytes> keys;
    std::vector<dbe_daddr_t> nodes;
    walk(t_->b_rootaddr, t_->b_rootlevel, &keys, &nodes);
    dbe_daddr_t root = dbe_btree_done(t_);
    t_ = nullptr;
    dbe_daddr_t nb = dbe_freelist_getfilesize(fl_);
    closeall();
    struct row { const char* what; int node; int offset; int value; } rows[] = {
        {"a leaf with a foreign type", -1, 0, 10},
        {"a leaf whose count is too large", -1, 7, 200},
        {"a leaf that claims level 1", -1, 10, 1},
        {"keys out of order in a leaf", -1, -1, 0},
    };
    for (const row& r : rows) {
        dbe_daddr_t victim = nodes.back();  // the last leaf
        std::vector<ss_byte_t> b(1024);
        std::size_t got = 0;
        {
            su_svf_t* svf = su_svf_init(1024, 0);
            ASSERT_EQ(su_svf_addfile(svf, "t.db", 2147483647, true), 0);
            ASSERT_EQ(su_svf_read(svf, victim, b.data(), 1024, &got), 0);
            std::vector<ss_byte_t> d = b;
            if (r.offset >= 0) {
                d[r.offset] = static_cast<ss_byte_t>(r.value);
            } else {
                // The second key's remainder read as a whole key: it sorts
                // before the first one, and the block itself stays sound.
                ss_uint4_t len0 = 11u + d[12 + 11] + 1u;
                ss_le_store2(&d[12 + len0 + 1], 0);
            }
            ASSERT_EQ(su_svf_write(svf, victim, d.data(), 1024), 0);
            su_svf_done(svf);
        }
        openfile(1024, nb);
        t_ = dbe_btree_init(&go_, root);
        std::FILE* fp = std::tmpfile();
        EXPECT_FALSE(dbe_btree_check(t_, true, fp)) << r.what;
        std::fclose(fp);
        (void)dbe_btree_done(t_);
        t_ = nullptr;
        closeall();
        su_svf_t* svf = su_svf_init(1024, 0);
        ASSERT_EQ(su_svf_addfile(svf, "t.db", 2147483647, true), 0);
        ASSERT_EQ(su_svf_write(svf, victim, b.data(), 1024), 0);
        su_svf_done(svf);
    }
}

TEST_F(dbe6btre, DamagedNodeOnAChangeEndsWithTheFileReport) {
    openfile(1024);
    t_ = dbe_btree_init(&go_, NIL);
    dbe_daddr_t root = dbe_btree_done(t_);
    t_ = nullptr;
    closeall();
    su_svf_t* svf = su_svf_init(1024, 0);
    ASSERT_EQ(su_svf_addfile(svf, "t.db", 2147483647, true), 0);
    std::vector<ss_byte_t> b(1024);
    std::size_t got = 0;
    ASSERT_EQ(su_svf_read(svf, root, b.data(), 1024, &got), 0);
    ss_le_store2(&b[5], 2000);  // len past the block
    ASSERT_EQ(su_svf_write(svf, root, b.data(), 1024), 0);
    su_svf_done(svf);
    openfile(1024, 8);
    checkfile_ = false;
    DBE8_EXPECT_FATAL("Database file inconsistent.*illegal index block contents \\(key data length\\), addr",
                      { dbe_bnode_t* n = bnode_get(&go_, root, DBE_CACHE_READWRITE); (void)n; });
}

// Two trees in a database file opened through the file set, flushed clean
// with their roots in the header: the checker passes the file and a second
// process that opens it finds every key value of both.
TEST_F(dbe6btre, FlushCleanWithTheRootsAndASecondProcessFindsEveryKey) {
    checkfile_ = false;  // no fixture file: the file set makes its own
    {
        std::FILE* fp = std::fopen("tavro.ini", "w");
        ASSERT_NE(fp, nullptr);
        std::fputs("[IndexFile]\nFileSpec_1 = t.db 2147483647\nBlockSize = 1024\nCacheSize = 65536\n", fp);
        std::fclose(fp);
    }
    int found = 0;
    su_inifile_t* ini = su_inifile_init("tavro.ini", &found);
    ASSERT_EQ(found, 1);
    dbe_cfg_t* cfg = dbe_cfg_init(ini);
    dbe_bkey_initbkeyinfo(&ki_, dbe_bnode_maxkeylen(1024));
    // Opens the file set and fills go_ from it; the header check's result.
    auto openset = [&](dbe_file_t** p_file) {
        dbe_file_t* f = dbe_file_init(cfg);
        dbe_finfo_t* fi = dbe_file_getfinfo(f, 0);
        int rc = fi->fi_newfile ? 0 : dbe_file_checkheaders(f);
        dbe_file_initlists(f, cfg, false);
        std::memset(&go_, 0, sizeof go_);
        go_.go_blocksize = 1024;
        dbe_bnode_setcache(&go_, fi->fi_cache);
        go_.go_freelist = fi->fi_freelist;
        go_.go_chlist = fi->fi_chlist;
        go_.go_cpnum = dbe_header_getcpnum(fi->fi_header);
        go_.go_trxbuf = tb_;
        go_.go_bkeyinfo = &ki_;
        *p_file = f;
        return rc;
    };
    dbe_file_t* file = nullptr;
    ASSERT_EQ(openset(&file), 0);
    std::set<keybytes, keyless> ref[2];
    dbe_btree_t* trees[2] = {dbe_btree_init(&go_, NIL), dbe_btree_init(&go_, NIL)};
    std::mt19937 rng(21);
    for (int i = 0; i < 3000; i++) {
        int which = static_cast<int>(rng() % 2);
        keybytes k = mkkey(rndstr(rng));
        if (ref[which].insert(k).second) {
            ASSERT_EQ(dbe_btree_insert(trees[which], K(k), nullptr), 0);
        }
    }
    for (dbe_btree_t* t : trees) ASSERT_GE(dbe_btree_getheight(t), 3);
    dbe_header_t* h = dbe_file_getfinfo(file, 0)->fi_header;
    dbe_header_settamselroot(h, dbe_btree_done(trees[0]));
    dbe_header_setstorageroot(h, dbe_btree_done(trees[1]));
    dbe_file_flushclean(file);
    dbe_file_done(file);
    EXPECT_EQ(dbe6btre_checkfile("t.db"), "");
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        dbe_file_t* f = nullptr;
        if (openset(&f) != 0) _exit(2);
        dbe_header_t* hh = dbe_file_getfinfo(f, 0)->fi_header;
        dbe_daddr_t roots[2] = {dbe_header_gettamselroot(hh), dbe_header_getstorageroot(hh)};
        for (int w = 0; w < 2; w++) {
            dbe_btree_t* t = dbe_btree_init(&go_, roots[w]);
            if (!dbe_btree_check(t, true)) _exit(3);
            for (const keybytes& k : ref[w]) {
                if (!dbe_btree_exists(t, K(k))) _exit(4);
            }
            // Keys of the other tree are not in this one.
            if (dbe_btree_exists(t, K(*ref[1 - w].begin()))) _exit(5);
            (void)dbe_btree_done(t);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    dbe_cfg_done(cfg);
    su_inifile_done(ini);
}

// ---- the last leaf ----------------------------------------------------------------

// Changes that go to the leaf of the change before without a descent: the
// same answers, the same tree (node for node) and the same checker verdicts
// as with every change descending, and no shortcut where the leaf or the
// path above it moved.
class dbe6btre_lastleaf : public dbe6btre {
protected:
    // An ascending load of the even numbers through ins (it leaves the
    // credit full) until the root has two children above the leaves.
    template <class F>
    void evenload(F ins) {
        for (long next = 0; dbe_btree_getheight(t_) < 3; next += 2) {
            ins(next);
        }
    }
    void TearDown() override {
        if (t2_ != nullptr) otherroot_ = dbe_btree_done(t2_);
        t2_ = nullptr;
        dbe6btre::TearDown();
    }
    // The tree let go, the file closed and removed: the next run starts in
    // a fresh file.
    void freshfile() {
        (void)dbe_btree_done(t_);
        t_ = nullptr;
        if (t2_ != nullptr) (void)dbe_btree_done(t2_);
        t2_ = nullptr;
        otherroot_ = NIL;
        closeall();
        ASSERT_EQ(std::remove("t.db"), 0);
    }
    static keybytes vtplkey(const vtpl_t* v, ss_int4_t trx, bool del, dbe_bkeyinfo_t* ki) {
        dbe_bkey_t* k = dbe_bkey_initleaf(ki, 0, trx, v);
        if (del) dbe_bkey_setdeletemark(k);
        keybytes b(dbe_bkey_bytes(k), dbe_bkey_bytes(k) + dbe_bkey_getlength(k));
        dbe_bkey_done(k);
        return b;
    }
    keybytes numkey(long i, ss_int4_t trx = 0, bool del = false, char family = 'k') {
        char b[32];
        std::snprintf(b, sizeof b, "%c%07ld", family, i);
        return mkkey(b, trx, del);
    }
    // The number of a key value "k%07ld".
    static long number(const keybytes& k) {
        const vtpl_t* v = dbe_bkey_getvtpl(K(k));
        va_index_t len;
        const ss_byte_t* d = va_getdata(vtpl_getva_at(v, 1), &len);
        return std::stol(std::string(reinterpret_cast<const char*>(d) + 1, len - 1));
    }
    // The first byte of a v-tuple's second field (the key's text), or 0.
    static int family_of(const vtpl_t* v) {
        if (vtpl_vacount(v) < 2) return 0;
        va_index_t len;
        const ss_byte_t* d = va_getdata(vtpl_getva_at(v, 1), &len);
        return len > 0 ? d[0] : 0;
    }
    // The v-tuples of every internal entry: the separators descents are
    // decided by, which key values of the tests straddle.
    void separators(dbe_daddr_t addr, int level, std::vector<std::vector<ss_byte_t>>* out) {
        if (level == 0) return;
        dbe_bnode_t* n = dbe_bnode_gettrapped(&go_, addr);
        ASSERT_NE(n, nullptr);
        std::vector<dbe_daddr_t> child;
        dbe_bkey_t* k = dbe_bkey_init(&ki_);
        for (ss_uint4_t i = 0; i < n->n_count; i++) {
            dbe_bnode_fullkeyat(n, i, k);
            const vtpl_t* v = dbe_bkey_getvtpl(k);
            const ss_byte_t* b = reinterpret_cast<const ss_byte_t*>(v);
            // Not the sentinel's, which stays the tree's lowest key value.
            static const ss_byte_t sentinel[] = {0x02, 0x01, 0x00};
            if ((vtpl_grosslen(v) != 3 || std::memcmp(b, sentinel, 3) != 0) && family_of(v) != 'v') {
                out->emplace_back(b, b + vtpl_grosslen(v));
            }
            child.push_back(static_cast<dbe_daddr_t>(dbe_bkey_getaddr(k)));
        }
        dbe_bkey_done(k);
        dbe_bnode_release(n, false);
        for (dbe_daddr_t c : child) separators(c, level - 1, out);
    }
    // A checkpoint stand-in: the lists start the next period, and every
    // node changed after it is relocated first.
    void checkpoint() {
        checkfile_ = false;  // no checkpoint record owns the saved chains
        dbe_daddr_t flfirst, nblocks, clfirst;
        ss_uint4_t cp = go_.go_cpnum + 1;
        ASSERT_EQ(dbe_chlist_flush(cl_), 0);
        ASSERT_EQ(dbe_freelist_save(fl_, cp, &flfirst, &nblocks), 0);
        ASSERT_EQ(dbe_chlist_save(cl_, cp, &clfirst), 0);
        go_.go_cpnum = cp;
    }
    // The leaves in key order: address and key values.
    std::vector<std::pair<dbe_daddr_t, std::vector<keybytes>>> leaves() {
        std::vector<std::pair<dbe_daddr_t, std::vector<keybytes>>> out;
        std::vector<keybytes> keys;
        std::vector<dbe_daddr_t> nodes;
        walk(t_->b_rootaddr, t_->b_rootlevel, &keys, &nodes);
        for (dbe_daddr_t a : nodes) {
            dbe_bnode_t* n = dbe_bnode_gettrapped(&go_, a);
            if (n->n_level == 0) {
                out.emplace_back(a, nodekeys(n));
            }
            dbe_bnode_release(n, false);
        }
        return out;
    }
    // The leaf that holds k.
    dbe_daddr_t leafof(const keybytes& k) { return pathof(k).back(); }
    // 1 when the change op makes of t went to the remembered leaf without a
    // descent.
    static long at_once(dbe_btree_t* t, const std::function<void()>& op) {
        long n0 = dbe_btree_getnlastleaf(t);
        op();
        return dbe_btree_getnlastleaf(t) - n0;
    }
    // The full key values of the node at addr.
    std::vector<keybytes> keysof(dbe_daddr_t addr) {
        dbe_bnode_t* n = dbe_bnode_gettrapped(&go_, addr);
        EXPECT_NE(n, nullptr);
        if (n == nullptr) return {};
        std::vector<keybytes> out = nodekeys(n);
        dbe_bnode_release(n, false);
        return out;
    }
    // Per node of tree t in tree order: its address, header fields and key
    // bytes.
    void nodeimages(dbe_btree_t* t, std::vector<std::vector<ss_byte_t>>* out) {
        std::vector<keybytes> keys;
        std::vector<dbe_daddr_t> nodes;
        walk(t->b_rootaddr, t->b_rootlevel, &keys, &nodes);
        for (dbe_daddr_t a : nodes) {
            dbe_bnode_t* n = dbe_bnode_gettrapped(&go_, a);
            ASSERT_NE(n, nullptr);
            std::vector<ss_byte_t> b;
            for (ss_uint4_t v : {static_cast<ss_uint4_t>(a), n->n_len, n->n_count, static_cast<ss_uint4_t>(n->n_level),
                                 n->n_cpnum, n->n_seqinscount}) {
                b.insert(b.end(), reinterpret_cast<ss_byte_t*>(&v), reinterpret_cast<ss_byte_t*>(&v) + sizeof v);
            }
            b.insert(b.end(), n->n_keys, n->n_keys + n->n_len);
            out->push_back(b);
            dbe_bnode_release(n, false);
        }
    }
    // Every changed block written.
    void flushall() {
        dbe_cache_flushbegin(cache_);
        while (dbe_cache_flushstep(cache_, ~0u) != 0) {
        }
    }
    // The file's bytes with every changed block written.
    std::vector<ss_byte_t> filebytes() {
        flushall();
        std::ifstream f("t.db", std::ios::binary);
        return std::vector<ss_byte_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }

    // The blocks the free list holds inside the file: taken out one by one
    // and given back.
    std::set<dbe_daddr_t> freeblocks() {
        dbe_daddr_t size = dbe_freelist_getfilesize(fl_);
        std::set<dbe_daddr_t> out;
        std::vector<dbe_daddr_t> taken;
        for (;;) {
            dbe_daddr_t a;
            EXPECT_EQ(dbe_freelist_alloc(fl_, &a), 0);
            taken.push_back(a);
            if (a >= size) break;
            out.insert(a);
        }
        for (dbe_daddr_t a : taken) EXPECT_EQ(dbe_freelist_free(fl_, a), 0);
        return out;
    }

    // What a run leaves: every change's answer, the checker's verdicts, the
    // trees at the end node for node and byte for byte, the file's bytes,
    // and the shortcuts taken.
    struct trace_t {
        std::vector<int> rcs;
        std::vector<bool> checks;
        std::vector<keybytes> keys;
        std::vector<dbe_daddr_t> nodes;
        std::vector<std::vector<ss_byte_t>> images;
        std::vector<ss_byte_t> file;
        std::set<dbe_daddr_t> freeblocks;  // free at the end, inside the file
        int height = 0;
        long nlastleaf = 0;
        long nlater = 0;
        long ntail = 0;
    };

    // A fixed-seed run of changes against a std::set in a fresh file:
    // ascending and descending runs at random places among the key values
    // already there (as merges insert), random inserts and deletes, deletes
    // of runs that empty leaves and shrink the tree, key values on and
    // around the separators (the edges of the leaves' ranges, versions and
    // delete marks beside each other), v-tuple deletes, checkpoints, and
    // merges: random inserts into a second tree of the file, whose key
    // values runs in order then leave for the first tree, one by one
    // between the two trees' changes, as the index merge moves them.
    // The tail (an insert behind the last one of its leaf without a
    // search) goes with the last leaf unless tail is false.
    void run(bool lastleaf, trace_t* tr, bool later = true, bool tail = true) {
        openfile(1024);
        t_ = dbe_btree_init(&go_, NIL);
        dbe_btree_setlastleaf(t_, lastleaf);
        dbe_btree_setlaterleaf(t_, later);
        dbe_btree_settail(t_, lastleaf && tail);
        t2_ = dbe_btree_init(&go_, NIL);
        dbe_btree_setlastleaf(t2_, lastleaf);
        dbe_btree_setlaterleaf(t2_, later);
        dbe_btree_settail(t2_, lastleaf && tail);
        std::set<keybytes, keyless> ref;
        std::set<keybytes, keyless> ref2;
        std::mt19937 rng(4711);
        int rounds = std::getenv("TAV_LONG_TESTS") ? 4000 : 700;
        auto ins = [&](const keybytes& k) {
            bool present = ref.count(k) != 0;
            int rc = dbe_btree_insert(t_, K(k), nullptr);
            tr->rcs.push_back(rc);
            EXPECT_EQ(rc, present ? DBE_ERR_UNIQUE : 0);
            ref.insert(k);
        };
        auto del = [&](const keybytes& k) {
            bool present = ref.count(k) != 0;
            int rc = dbe_btree_delete(t_, K(k));
            tr->rcs.push_back(rc);
            EXPECT_EQ(rc, present ? 0 : DBE_ERR_FAILED);
            ref.erase(k);
        };
        auto ins2 = [&](const keybytes& k) {
            bool present = ref2.count(k) != 0;
            int rc = dbe_btree_insert(t2_, K(k), nullptr);
            tr->rcs.push_back(rc);
            EXPECT_EQ(rc, present ? DBE_ERR_UNIQUE : 0);
            ref2.insert(k);
        };
        int r = 0;
        for (; r < rounds && !HasFailure(); r++) {
            int what = static_cast<int>(rng() % 12);
            long base = static_cast<long>(rng() % 200000) * 10;
            int n = 5 + static_cast<int>(rng() % 120);
            switch (what) {
                case 0:
                case 1:
                case 2:
                    for (int j = 0; j < n; j++) ins(numkey(base + j * (1 + static_cast<long>(rng() % 3)), rng() % 5 == 0));
                    break;
                case 3:
                    for (int j = n; j > 0; j--) ins(numkey(base + j));
                    break;
                case 4:
                    for (int j = 0; j < 20; j++) ins(numkey(static_cast<long>(rng() % 2000000), static_cast<ss_int4_t>(rng() % 3), rng() % 7 == 0));
                    break;
                case 5: {
                    // A run of present key values in order, often whole leaves.
                    std::vector<keybytes> run;
                    for (auto it = ref.lower_bound(numkey(base)); it != ref.end() && run.size() < static_cast<size_t>(n); ++it) run.push_back(*it);
                    for (const keybytes& k : run) del(k);
                    break;
                }
                case 6:
                    for (int j = 0; j < 10 && !ref.empty(); j++) {
                        keybytes k = numkey(static_cast<long>(rng() % 2000000));
                        if (rng() % 2 == 0) {
                            auto it = ref.lower_bound(k);
                            if (it != ref.end()) k = *it;
                        }
                        del(k);
                    }
                    // V-tuple deletes of key values that never had a second
                    // version (the family no probe touches): a v-tuple
                    // descent meets its v-tuple even where a separator
                    // holds it.
                    for (int j = 0; j < 5; j++) {
                        keybytes k = numkey(static_cast<long>(rng() % 2000000), 0, false, 'v');
                        if (rng() % 2 == 0) {
                            ins(k);
                        } else {
                            auto it = ref.lower_bound(k);
                            if (it == ref.end() || family_of(dbe_bkey_getvtpl(K(*it))) != 'v') continue;
                            keybytes v = *it;
                            int rc = dbe_btree_deletevalue(t_, K(v));
                            tr->rcs.push_back(rc);
                            EXPECT_EQ(rc, 0);
                            ref.erase(v);
                        }
                    }
                    break;
                case 7:
                case 8: {
                    std::vector<std::vector<ss_byte_t>> seps;
                    separators(t_->b_rootaddr, t_->b_rootlevel, &seps);
                    for (int j = 0; j < 8 && !seps.empty(); j++) {
                        const std::vector<ss_byte_t>& v = seps[rng() % seps.size()];
                        keybytes k = vtplkey(vtpl_of(v.data()), static_cast<ss_int4_t>(rng() % 3), rng() % 3 == 0, &ki_);
                        if (rng() % 3 == 0) {
                            del(k);
                        } else {
                            ins(k);
                        }
                    }
                    break;
                }
                case 10:
                    for (int j = 0; j < n; j++) {
                        ins2(numkey(static_cast<long>(rng() % 2000000), static_cast<ss_int4_t>(rng() % 3), rng() % 7 == 0));
                    }
                    break;
                case 11: {
                    // A merge pass from base: now and then a key value stays.
                    std::vector<keybytes> run;
                    for (auto it = ref2.lower_bound(numkey(base)); it != ref2.end() && run.size() < static_cast<size_t>(2 * n); ++it) run.push_back(*it);
                    for (const keybytes& k : run) {
                        if (rng() % 30 == 0) continue;
                        int rc = dbe_btree_delete(t2_, K(k));
                        tr->rcs.push_back(rc);
                        EXPECT_EQ(rc, 0);
                        ref2.erase(k);
                        ins(k);
                    }
                    break;
                }
                default:
                    if (rng() % 3 == 0) {
                        // As a checkpoint of the engine does: every block
                        // changed before it reaches the file as it is then,
                        // so that the file holds the checkpoint's trees.
                        flushall();
                        checkpoint();
                    } else {
                        tr->checks.push_back(dbe_btree_check(t_, true));
                        tr->checks.push_back(dbe_btree_check(t2_, true));
                    }
                    break;
            }
            tr->height = std::max(tr->height, dbe_btree_getheight(t_));
        }
        EXPECT_EQ(r, rounds);
        tr->checks.push_back(dbe_btree_check(t_, true));
        tr->checks.push_back(dbe_btree_check(t2_, true));
        expect_tree(ref);
        walk(t_->b_rootaddr, t_->b_rootlevel, &tr->keys, &tr->nodes);
        walk(t2_->b_rootaddr, t2_->b_rootlevel, &tr->keys, &tr->nodes);
        nodeimages(t_, &tr->images);
        nodeimages(t2_, &tr->images);
        tr->nlastleaf = dbe_btree_getnlastleaf(t_) + dbe_btree_getnlastleaf(t2_);
        tr->nlater = dbe_btree_getnlater(t_) + dbe_btree_getnlater(t2_);
        tr->ntail = dbe_btree_getntail(t_) + dbe_btree_getntail(t2_);
        tr->file = filebytes();
        tr->freeblocks = freeblocks();
        otherroot_ = dbe_btree_done(t2_);
        t2_ = nullptr;
    }
    dbe_btree_t* t2_ = nullptr;
};

TEST_F(dbe6btre_lastleaf, SameAnswersAndTreeAsDescendingEveryTime) {
    trace_t with;
    run(true, &with);
    ASSERT_FALSE(HasFailure());
    // The second run in a fresh file: the free list hands out the same
    // blocks when the changes are the same.
    ASSERT_NO_FATAL_FAILURE(freshfile());
    trace_t without;
    run(false, &without);
    ASSERT_FALSE(HasFailure());
    EXPECT_GE(with.height, 3);
    EXPECT_GT(with.nlastleaf, static_cast<long>(with.rcs.size() / 4));
    // The merges' runs go on to later leaves of the remembered one's parent.
    EXPECT_GT(with.nlater, 100);
    EXPECT_EQ(without.nlastleaf, 0);
    EXPECT_EQ(without.nlater, 0);
    // The remembered leaf without the later leaf: the same tree too.
    ASSERT_NO_FATAL_FAILURE(freshfile());
    trace_t nolater;
    run(true, &nolater, false);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(nolater.nlater, 0);
    EXPECT_LT(nolater.nlastleaf, with.nlastleaf);
    EXPECT_EQ(with.rcs, nolater.rcs);
    EXPECT_EQ(with.nodes, nolater.nodes);
    EXPECT_EQ(with.keys, nolater.keys);
    EXPECT_EQ(with.images, nolater.images);
    // The ascending runs go behind the tail; without it the leaf is
    // searched, and the tree is the same node for node.
    ASSERT_NO_FATAL_FAILURE(freshfile());
    trace_t notail;
    run(true, &notail, true, false);
    ASSERT_FALSE(HasFailure());
    EXPECT_GT(with.ntail, 100);
    EXPECT_EQ(notail.ntail, 0);
    EXPECT_EQ(without.ntail, 0);
    EXPECT_EQ(with.rcs, notail.rcs);
    EXPECT_EQ(with.checks, notail.checks);
    EXPECT_EQ(with.nodes, notail.nodes);
    EXPECT_EQ(with.keys, notail.keys);
    EXPECT_EQ(with.images, notail.images);
    EXPECT_EQ(with.freeblocks, notail.freeblocks);
    EXPECT_EQ(with.rcs, without.rcs);
    EXPECT_EQ(with.checks, without.checks);
    for (bool c : with.checks) EXPECT_TRUE(c);
    EXPECT_EQ(with.nodes, without.nodes);
    ASSERT_EQ(with.keys.size(), without.keys.size());
    for (size_t i = 0; i < with.keys.size(); i++) ASSERT_EQ(with.keys[i], without.keys[i]) << i;
    ASSERT_EQ(with.images.size(), without.images.size());
    for (size_t i = 0; i < with.images.size(); i++) ASSERT_EQ(with.images[i], without.images[i]) << "node " << i;
    // The same blocks are free, and every other block holds the same bytes
    // (a node block up to its used length).
    // A free block keeps what its last write before the free left there, and
    // when that was an eviction the order of evictions decided it: the
    // shortcut reaches fewer nodes, so other slots become victims.  So did
    // it the bytes behind a node's used length: the cache writes a node it
    // read as its used bytes only, over what earlier versions left.
    EXPECT_EQ(with.freeblocks, without.freeblocks);
    ASSERT_EQ(with.file.size(), without.file.size());
    std::size_t bs = go_.go_blocksize;
    std::size_t nsame = 0;
    for (std::size_t b = 0; b * bs < with.file.size(); b++) {
        if (with.freeblocks.count(static_cast<dbe_daddr_t>(b)) != 0) continue;
        const ss_byte_t* blk = reinterpret_cast<const ss_byte_t*>(with.file.data() + b * bs);
        std::size_t len = bs;
        if (blk[0] == DBE_BLOCK_TREENODE) len = std::min(bs, DBE_BNODE_HEADERLEN + std::size_t{ss_le_load2(blk + 5)});
        ASSERT_EQ(std::memcmp(with.file.data() + b * bs, without.file.data() + b * bs, len), 0) << "block " << b;
        nsame++;
    }
    EXPECT_GT(nsame, with.nodes.size());
}

// The shortcut where it may be taken, and a descent where the remembered
// leaf or the nodes above it changed, where the key value lies outside its
// range, for a v-tuple delete, and in another tree; the tree stays the one
// the changes make.
TEST_F(dbe6btre_lastleaf, DescendsWhereTheLeafOrItsPathChanged) {
    openfile(1024);
    t_ = dbe_btree_init(&go_, NIL);
    std::set<keybytes, keyless> ref;
    auto ins = [&](const keybytes& k) {
        ASSERT_EQ(dbe_btree_insert(t_, K(k), nullptr), 0);
        ref.insert(k);
    };
    auto del = [&](const keybytes& k) {
        ASSERT_EQ(dbe_btree_delete(t_, K(k)), 0);
        ref.erase(k);
    };
    // An ascending load of the even numbers: nearly every insert goes to the
    // last leaf at once.
    long next = 0;
    long shortcuts = 0;
    while (dbe_btree_getheight(t_) < 3) {
        shortcuts += at_once(t_, [&] { ins(numkey(next)); });
        next += 2;
    }
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_GT(shortcuts, next / 2 * 8 / 10);
    auto ascend = [&] {
        long r = at_once(t_, [&] { ins(numkey(next)); });
        next += 2;
        return r;
    };
    // After a descent the range is expanded again once changes that come
    // back to the leaf have paid for it: within a few leaves' worth of them.
    auto resumes = [&] {
        for (int i = 0; i < 120; i++) {
            if (ascend() == 1) return true;
        }
        return false;
    };
    for (int i = 0; i < 20; i++) ascend();

    // The remembered leaf splits alone: the upper half, which took the key
    // value, goes on at once; a key value of the lower half descends.
    for (;;) {
        ss_uint8_t shape = dbe_btree_getshape(t_);
        ascend();
        if (dbe_btree_getshape(t_) == shape + 1) break;
    }
    dbe_daddr_t upper = leafof(numkey(next - 2));
    EXPECT_EQ(ascend(), 1);
    EXPECT_EQ(leafof(numkey(next - 2)), upper);
    auto lv = leaves();
    ASSERT_GE(lv.size(), 2u);
    ASSERT_EQ(lv.back().first, upper);
    const std::vector<keybytes>& lower = lv[lv.size() - 2].second;
    ASSERT_GE(lower.size(), 3u);
    // An odd number between two of the lower half's key values.
    keybytes mid = lower[lower.size() / 2];
    keybytes inlower;
    for (long i = 1; i < next; i += 2) {
        if (keyless()(mid, numkey(i))) {
            inlower = numkey(i);
            break;
        }
    }
    EXPECT_EQ(at_once(t_, [&] { ins(inlower); }), 0);
    EXPECT_EQ(leafof(inlower), lv[lv.size() - 2].first);
    // Back at the end: the remembered leaf is now the lower half.
    EXPECT_EQ(ascend(), 0);

    // The parent of the remembered leaf splits (the tree keeps its height):
    // the next change descends.
    int height = dbe_btree_getheight(t_);
    for (;;) {
        ss_uint8_t shape = dbe_btree_getshape(t_);
        ascend();
        ASSERT_EQ(dbe_btree_getheight(t_), height);
        if (dbe_btree_getshape(t_) >= shape + 2) break;
    }
    EXPECT_EQ(ascend(), 0);
    EXPECT_TRUE(resumes());

    // A key value beyond the remembered leaf's range descends.
    EXPECT_EQ(at_once(t_, [&] { ins(numkey(1)); }), 0);
    EXPECT_EQ(ascend(), 0);
    EXPECT_TRUE(resumes());

    // A checkpoint: the change still reaches the remembered leaf, which is
    // relocated with its path; the next change descends to its new place.
    checkpoint();
    dbe_daddr_t old = leafof(numkey(next - 2));
    EXPECT_EQ(ascend(), 1);
    EXPECT_NE(leafof(numkey(next - 2)), old);
    EXPECT_EQ(chlist_addrs().count(old), 1u);
    EXPECT_EQ(ascend(), 0);
    EXPECT_TRUE(resumes());
    // A relocation elsewhere moves nodes above the remembered leaf too.
    checkpoint();
    EXPECT_EQ(at_once(t_, [&] { ins(numkey(3)); }), 0);
    EXPECT_EQ(ascend(), 0);
    EXPECT_TRUE(resumes());

    // A v-tuple delete always descends.
    EXPECT_EQ(at_once(t_, [&] {
                  ASSERT_EQ(dbe_btree_deletevalue(t_, K(numkey(next - 2))), 0);
                  ref.erase(numkey(next - 2));
              }),
              0);

    // Deleting a leaf (of the older checkpoint) empty in key order: after
    // the first deletes (the first relocates it) the deletes go to it at
    // once; once it is freed a key value of its range descends to the leaf that
    // covers it now.
    lv = leaves();
    ASSERT_GE(lv.size(), 5u);
    auto victim = lv[lv.size() / 2];
    long atonce = 0;
    long last = 0;
    for (const keybytes& k : victim.second) {
        last = at_once(t_, [&] { del(k); });
        atonce += last;
    }
    // The last delete emptied the remembered leaf itself.
    EXPECT_GT(atonce, 1);
    EXPECT_EQ(last, 1);
    EXPECT_EQ(treenodes().count(victim.first), 0u);
    EXPECT_EQ(at_once(t_, [&] { ins(victim.second.front()); }), 0);
    EXPECT_NE(leafof(victim.second.front()), victim.first);

    // Another tree in the same file: its changes start with a descent of
    // their own, and leave the first tree's remembered leaf usable.
    EXPECT_TRUE(resumes());
    dbe_btree_t* t2 = dbe_btree_init(&go_, NIL);
    long n1 = dbe_btree_getnlastleaf(t_);
    for (long i = next; i < next + 2000; i++) {
        long got = at_once(t2, [&] { ASSERT_EQ(dbe_btree_insert(t2, K(numkey(i)), nullptr), 0); });
        if (i == next) {
            EXPECT_EQ(got, 0);
        }
    }
    EXPECT_GE(dbe_btree_getheight(t2), 2);
    EXPECT_GT(dbe_btree_getnlastleaf(t2), 1500);
    EXPECT_EQ(dbe_btree_getnlastleaf(t_), n1);
    EXPECT_EQ(ascend(), 1);
    EXPECT_TRUE(dbe_btree_check(t2, true));
    otherroot_ = dbe_btree_done(t2);

    expect_tree(ref);
}

// A leaf that is the last child of the node above it has no upper bound
// there, and the first child no lower one: the descent that reaches it
// takes that bound from the node above its parent.  Key values of the
// leaf's range then go to it at once, and those beyond the bound descend
// to the leaf that covers them.
TEST_F(dbe6btre_lastleaf, BoundsOfALeafAtTheEdgeOfItsParentComeFromAbove) {
    openfile(1024);
    t_ = dbe_btree_init(&go_, NIL);
    std::set<keybytes, keyless> ref;
    auto ins = [&](long i) {
        ASSERT_EQ(dbe_btree_insert(t_, K(numkey(i)), nullptr), 0);
        ref.insert(numkey(i));
    };
    evenload(ins);
    ASSERT_FALSE(HasFatalFailure());
    std::vector<keybytes> root = keysof(t_->b_rootaddr);
    ASSERT_EQ(root.size(), 2u);
    std::vector<keybytes> left = keysof(static_cast<dbe_daddr_t>(dbe_bkey_getaddr(K(root[0]))));
    std::vector<keybytes> right = keysof(static_cast<dbe_daddr_t>(dbe_bkey_getaddr(K(root[1]))));
    ASSERT_GE(left.size(), 2u);
    ASSERT_GE(right.size(), 2u);
    // The last leaf under the left node and the first under the right one:
    // the separator between them is in the root only.
    dbe_daddr_t last = static_cast<dbe_daddr_t>(dbe_bkey_getaddr(K(left.back())));
    dbe_daddr_t first = static_cast<dbe_daddr_t>(dbe_bkey_getaddr(K(right.front())));
    std::vector<keybytes> lk = keysof(last);
    std::vector<keybytes> fk = keysof(first);
    ASSERT_GE(lk.size(), 3u);
    ASSERT_GE(fk.size(), 3u);
    long lmid = number(lk[lk.size() / 2]);
    long llast = number(lk.back());
    long ffirst = number(fk.front());
    long fmid = number(fk[fk.size() / 2]);
    ASSERT_LT(llast, ffirst);
    // Into the last leaf under the left node: a descent, then at once; past
    // the root's separator a descent to the first leaf under the right node.
    EXPECT_EQ(at_once(t_, [&] { ins(lmid + 1); }), 0);
    EXPECT_EQ(at_once(t_, [&] { ins(lmid - 1); }), 1);
    EXPECT_EQ(at_once(t_, [&] { ins(llast - 1); }), 1);
    EXPECT_EQ(at_once(t_, [&] { ins(ffirst + 1); }), 0);
    EXPECT_EQ(leafof(numkey(ffirst + 1)), first);
    // Into the first leaf under the right node: at once while above the
    // separator; below it a descent to the last leaf under the left node.
    EXPECT_EQ(at_once(t_, [&] { ins(fmid + 1); }), 1);
    EXPECT_EQ(at_once(t_, [&] { ins(llast - 3); }), 0);
    EXPECT_EQ(leafof(numkey(llast - 3)), last);
    EXPECT_EQ(at_once(t_, [&] { ins(fmid - 1); }), 0);
    EXPECT_EQ(at_once(t_, [&] { ins(ffirst + 3); }), 1);
    EXPECT_EQ(leafof(numkey(ffirst + 3)), first);
    expect_tree(ref);
}

// A change above the remembered leaf's range goes at once to a later leaf
// of the same parent whose entries around it hold the key value: the next
// leaf, one a few entries on, the leaf of a key value equal to a separator,
// the next leaf after a split of the remembered one.  It descends where the
// leaf lies too far on, under the next parent, or where the tree changed
// its shape (a leaf emptied), and every key value lands in the leaf that
// holds it.
TEST_F(dbe6btre_lastleaf, LaterLeavesOfTheSameParentOnly) {
    openfile(1024);
    t_ = dbe_btree_init(&go_, NIL);
    std::set<keybytes, keyless> ref;
    auto insk = [&](const keybytes& k) {
        bool present = ref.count(k) != 0;
        ASSERT_EQ(dbe_btree_insert(t_, K(k), nullptr), present ? DBE_ERR_UNIQUE : 0);
        ref.insert(k);
    };
    auto ins = [&](long i) { insk(numkey(i)); };
    evenload(ins);
    ASSERT_FALSE(HasFatalFailure());
    std::vector<keybytes> root = keysof(t_->b_rootaddr);
    ASSERT_EQ(root.size(), 2u);
    dbe_daddr_t pleft = static_cast<dbe_daddr_t>(dbe_bkey_getaddr(K(root[0])));
    std::vector<keybytes> left = keysof(pleft);
    ASSERT_GE(left.size(), 16u);
    auto leafat = [&](std::size_t i) { return static_cast<dbe_daddr_t>(dbe_bkey_getaddr(K(left[i]))); };
    // An odd number inside the i-th leaf of the left node.
    auto inside = [&](std::size_t i) {
        std::vector<keybytes> lk = keysof(leafat(i));
        EXPECT_GE(lk.size(), 3u);
        return number(lk[lk.size() / 2]) + 1;
    };
    // The later leaf's entry is read at the place kept with it: walks of
    // the parent by the last change in walks.
    long walks = -1;
    auto later = [&](const std::function<void()>& op) {
        long n0 = dbe_btree_getnlater(t_);
        long w0 = dbe_btree_getnentrywalks(t_);
        op();
        walks = dbe_btree_getnentrywalks(t_) - w0;
        return dbe_btree_getnlater(t_) - n0;
    };
    // Remember leaf 1 with its range.
    EXPECT_EQ(at_once(t_, [&] { ins(inside(1)); }), 0);
    EXPECT_EQ(at_once(t_, [&] { ins(inside(1) + 2); }), 1);
    // The next leaf, then one LATER_MAXSTEPS entries on: at once.
    EXPECT_EQ(later([&] { ins(inside(2)); }), 1);
    EXPECT_EQ(walks, 0);
    EXPECT_EQ(leafof(numkey(inside(2))), leafat(2));
    EXPECT_EQ(later([&] { ins(inside(6)); }), 1);
    EXPECT_EQ(walks, 0);
    EXPECT_EQ(leafof(numkey(inside(6))), leafat(6));
    // Key values equal to later separators in the v-tuple, at one in the
    // full order (it lies in the leaf the separator begins: the leaf
    // before is passed) and just below one (it stays in the leaf before).
    auto seps = [&](std::size_t i) {
        dbe_bkey_t* sep = dbe_bkey_init(&ki_);
        dbe_bnode_t* pn = dbe_bnode_gettrapped(&go_, pleft);
        EXPECT_NE(pn, nullptr);
        dbe_bnode_fullkeyat(pn, static_cast<ss_uint4_t>(i), sep);
        dbe_bnode_release(pn, false);
        std::pair<keybytes, keybytes> out{
            vtplkey(dbe_bkey_getvtpl(sep), dbe_bkey_gettrxnum(sep), dbe_bkey_isdeletemark(sep), &ki_),
            vtplkey(dbe_bkey_getvtpl(sep), dbe_bkey_gettrxnum(sep), true, &ki_)};
        dbe_bkey_done(sep);
        EXPECT_FALSE(dbe_bkey_isdeletemark(K(out.first)));
        return out;
    };
    keybytes on8 = seps(8).first;
    EXPECT_EQ(later([&] { insk(on8); }), 1);
    EXPECT_EQ(walks, 0);
    EXPECT_EQ(leafof(on8), leafat(8));
    keybytes below10 = seps(10).second;
    ASSERT_TRUE(keyless()(below10, seps(10).first));
    EXPECT_EQ(later([&] { insk(below10); }), 1);
    EXPECT_EQ(walks, 0);
    EXPECT_EQ(leafof(below10), leafat(9));
    // Further than LATER_MAXSTEPS entries on: a descent.
    EXPECT_EQ(at_once(t_, [&] { ins(inside(14)); }), 0);
    EXPECT_EQ(leafof(numkey(inside(14))), leafat(14));
    // From the last leaf of the left node to the first of the right one: a
    // descent.
    long lastleafkey = inside(left.size() - 1);
    EXPECT_EQ(at_once(t_, [&] { ins(lastleafkey); }), 0);
    EXPECT_EQ(at_once(t_, [&] { ins(lastleafkey + 2); }), 1);
    std::vector<keybytes> right = keysof(static_cast<dbe_daddr_t>(dbe_bkey_getaddr(K(root[1]))));
    dbe_daddr_t rfirst = static_cast<dbe_daddr_t>(dbe_bkey_getaddr(K(right[0])));
    std::vector<keybytes> rk = keysof(rfirst);
    long rmid = number(rk[rk.size() / 2]) + 1;
    EXPECT_EQ(at_once(t_, [&] { ins(rmid); }), 0);
    EXPECT_EQ(leafof(numkey(rmid)), rfirst);

    // The remembered leaf (leaf 2) splits alone: the half that took the
    // key value keeps its path, and the leaf after the upper half is
    // reached at once.
    left = keysof(pleft);
    EXPECT_EQ(at_once(t_, [&] { ins(inside(2)); }), 0);
    dbe_daddr_t before3 = leafat(3);
    std::vector<keybytes> l2 = keysof(leafat(2));
    bool split = false;
    for (long i = number(l2.front()) + 1; i < number(l2.back()) && !split; i += 2) {
        if (ref.count(numkey(i)) != 0) continue;
        ss_uint8_t shape = dbe_btree_getshape(t_);
        EXPECT_EQ(at_once(t_, [&] { ins(i); }), 1);
        split = dbe_btree_getshape(t_) != shape;
        if (split) {
            ASSERT_EQ(dbe_btree_getshape(t_), shape + 1);
        }
    }
    ASSERT_TRUE(split);
    left = keysof(pleft);
    ASSERT_EQ(leafat(4), before3);
    long in3 = inside(4);
    EXPECT_EQ(later([&] { ins(in3); }), 1);
    EXPECT_EQ(walks, 0);
    EXPECT_EQ(leafof(numkey(in3)), before3);

    // The next leaf emptied by deletes in order: the tree changed its
    // shape, so the change after it descends.
    std::vector<keybytes> victim = keysof(leafat(5));
    for (const keybytes& k : victim) {
        ASSERT_EQ(dbe_btree_delete(t_, K(k)), 0);
        ref.erase(k);
    }
    EXPECT_EQ(treenodes().count(leafat(5)), 0u);
    long in6 = inside(6);
    EXPECT_EQ(at_once(t_, [&] { ins(in6); }), 0);
    EXPECT_EQ(leafof(numkey(in6)), leafat(6));
    EXPECT_TRUE(dbe_btree_check(t_, true));
    expect_tree(ref);
}

}  // namespace

// ---- the front delete -------------------------------------------------------------

// Deletes that take a leaf's key values in order (as the index merge does)
// go to the remembered leaf when its first key value is the one to delete.
// A fixed-seed run of merge-like passes (in-order deletes that skip some
// key values, with versions, delete marks, v-tuple deletes, absent key
// values and inserts in front of the pass) between ascending and random
// loads and checkpoints, once with the front delete and once without it,
// must give the same answers and the same nodes byte for byte.
class dbe6btre_front : public dbe6btre_lastleaf {
protected:
    struct image_t {
        std::vector<int> rcs;
        std::vector<bool> checks;
        // Per node in tree order: address, header fields and key bytes.
        std::vector<std::vector<ss_byte_t>> nodes;
        ss_uint4_t nfree = 0;
        long nfront = 0;
        long ndeletes = 0;  // full-order deletes that removed a key value
        int height = 0;
    };
    void image(image_t* im) {
        nodeimages(t_, &im->nodes);
        im->nfree = dbe_freelist_count(fl_);
        im->nfront = dbe_btree_getnfront(t_);
    }
    // Key values of ref with k's v-tuple.
    static int versions(const std::set<keybytes, keyless>& ref, const keybytes& k) {
        int n = 0;
        for (const keybytes& r : ref) {
            n += dbe_bkey_comparevtpl(K(r), K(k)) == 0 ? 1 : 0;
        }
        return n;
    }
    void run(bool front, image_t* im) {
        openfile(1024);
        t_ = dbe_btree_init(&go_, NIL);
        dbe_btree_setfrontdelete(t_, front);
        std::set<keybytes, keyless> ref;
        std::mt19937 rng(4712);
        int rounds = std::getenv("TAV_LONG_TESTS") ? 3000 : 400;
        auto ins = [&](const keybytes& k) {
            bool present = ref.count(k) != 0;
            int rc = dbe_btree_insert(t_, K(k), nullptr);
            im->rcs.push_back(rc);
            EXPECT_EQ(rc, present ? DBE_ERR_UNIQUE : 0);
            ref.insert(k);
        };
        auto del = [&](const keybytes& k, int how) {
            bool present = ref.count(k) != 0;
            int rc = how == 0 ? dbe_btree_delete(t_, K(k)) : dbe_btree_deletefreeblobs(t_, K(k));
            im->rcs.push_back(rc);
            EXPECT_EQ(rc, present ? 0 : DBE_ERR_FAILED);
            im->ndeletes += rc == 0 ? 1 : 0;
            ref.erase(k);
        };
        auto anykey = [&](long i) {
            switch (rng() % 8) {
                case 0: return numkey(i, static_cast<ss_int4_t>(1 + rng() % 3));
                case 1: return numkey(i, 0, true);
                case 2: return mkblobkey(std::string(rng() % 2 == 0 ? 4 : 30, 'b') + std::to_string(i), static_cast<ss_int4_t>(i));
                default: return numkey(i);
            }
        };
        for (long i = 0; i < 3000; i++) ins(anykey(i * 3));
        int r = 0;
        for (; r < rounds && !HasFailure(); r++) {
            int what = static_cast<int>(rng() % 12);
            long base = static_cast<long>(rng() % 12000);
            int n = 5 + static_cast<int>(rng() % 300);
            if (what < 6 && !ref.empty()) {
                // A merge-like pass from base: most key values deleted in
                // order, some passed over; now and then something else
                // happens to the front of what is left.
                std::vector<keybytes> pass;
                for (auto it = ref.lower_bound(numkey(base)); it != ref.end() && pass.size() < static_cast<size_t>(n); ++it) pass.push_back(*it);
                for (size_t j = 0; j < pass.size() && !HasFailure(); j++) {
                    const keybytes& k = pass[j];
                    int odd = static_cast<int>(rng() % 40);
                    if (odd == 0) {
                        continue;  // left in the tree, as a merge leaves an unseen key value
                    }
                    if (odd == 1) {
                        // Its v-tuple with another version or mark: absent or
                        // another key value, never this one.
                        dbe_bkey_t* o = dbe_bkey_of(const_cast<ss_byte_t*>(k.data()));
                        keybytes other = vtplkey(dbe_bkey_getvtpl(o), dbe_bkey_gettrxnum(o) + 1, rng() % 2 == 0, &ki_);
                        del(other, 0);
                    } else if (odd == 2) {
                        ins(vtplkey(dbe_bkey_getvtpl(K(k)), 7, false, &ki_));
                    } else if (odd == 3) {
                        del(numkey(base + static_cast<long>(j), 5), 0);  // absent
                    } else if (odd == 4 && ref.count(k) != 0 && versions(ref, k) == 1) {
                        // A v-tuple delete of the key value (the only one
                        // of its v-tuple: it removes any).
                        int rc = dbe_btree_deletevalue(t_, K(k));
                        im->rcs.push_back(rc);
                        ASSERT_EQ(rc, 0);
                        ref.erase(ref.find(k));
                        continue;
                    }
                    del(k, odd == 5 ? 1 : 0);
                }
            } else if (what < 8) {
                for (int j = 0; j < n; j++) ins(anykey(base + j));
            } else if (what < 10) {
                for (int j = 0; j < 30; j++) ins(anykey(static_cast<long>(rng() % 12000)));
            } else if (what == 10) {
                checkpoint();
            } else {
                im->checks.push_back(dbe_btree_check(t_, true));
            }
            im->height = std::max(im->height, dbe_btree_getheight(t_));
        }
        EXPECT_EQ(r, rounds);
        im->checks.push_back(dbe_btree_check(t_, true));
        expect_tree(ref);
        image(im);
    }
};

TEST_F(dbe6btre_front, SameAnswersAndNodesAsThePlainDelete) {
    image_t with;
    run(true, &with);
    ASSERT_FALSE(HasFailure());
    ASSERT_NO_FATAL_FAILURE(freshfile());
    image_t without;
    run(false, &without);
    ASSERT_FALSE(HasFailure());
    EXPECT_GE(with.height, 3);
    EXPECT_GT(with.nfront, with.ndeletes / 4);
    EXPECT_EQ(without.nfront, 0);
    EXPECT_EQ(with.rcs, without.rcs);
    EXPECT_EQ(with.checks, without.checks);
    for (bool c : with.checks) EXPECT_TRUE(c);
    EXPECT_EQ(with.nfree, without.nfree);
    ASSERT_EQ(with.nodes.size(), without.nodes.size());
    for (size_t i = 0; i < with.nodes.size(); i++) ASSERT_EQ(with.nodes[i], without.nodes[i]) << "node " << i;
}

// Where the front delete must not be taken, or hands over to the path.
TEST_F(dbe6btre_front, NotTakenWhereTheFirstKeyValueIsAnother) {
    openfile(1024);
    t_ = dbe_btree_init(&go_, NIL);
    std::set<keybytes, keyless> ref;
    for (long i = 0; i < 3000; i++) {
        keybytes k = numkey(i * 2, static_cast<ss_int4_t>(i % 3));
        ASSERT_EQ(dbe_btree_insert(t_, K(k), nullptr), 0);
        ref.insert(k);
    }
    ASSERT_GE(dbe_btree_getheight(t_), 2);
    auto taken = [&](const std::function<void()>& op) {
        long n0 = dbe_btree_getnfront(t_);
        op();
        return dbe_btree_getnfront(t_) - n0;
    };
    auto del = [&](const keybytes& k, int want) {
        ASSERT_EQ(dbe_btree_delete(t_, K(k)), want);
        if (want == 0) ref.erase(k);
    };
    // A leaf in the middle, deleted in order: the first delete finds it,
    // the next ones go to it at once.
    auto lv = leaves();
    ASSERT_GE(lv.size(), 6u);
    std::vector<keybytes> leaf = lv[lv.size() / 2].second;
    ASSERT_GE(leaf.size(), 8u);
    EXPECT_EQ(taken([&] { del(leaf[0], 0); }), 0);
    EXPECT_EQ(taken([&] { del(leaf[1], 0); }), 1);
    // The same v-tuple under another version, or as a delete mark: not the
    // first key value, so not taken, and nothing is removed.
    dbe_bkey_t* f = dbe_bkey_of(leaf[2].data());
    EXPECT_EQ(taken([&] { del(vtplkey(dbe_bkey_getvtpl(f), dbe_bkey_gettrxnum(f) + 1, false, &ki_), DBE_ERR_FAILED); }), 0);
    EXPECT_EQ(taken([&] { del(vtplkey(dbe_bkey_getvtpl(f), dbe_bkey_gettrxnum(f), true, &ki_), DBE_ERR_FAILED); }), 0);
    // A key value behind the first one: found by the search.
    EXPECT_EQ(taken([&] { del(leaf[3], 0); }), 0);
    EXPECT_EQ(taken([&] { del(leaf[2], 0); }), 0);
    EXPECT_EQ(taken([&] { del(leaf[4], 0); }), 1);
    // An insert in between: the next delete searches again.
    keybytes front = numkey(0);
    {
        const vtpl_t* v = dbe_bkey_getvtpl(K(leaf[5]));
        front = vtplkey(v, dbe_bkey_gettrxnum(K(leaf[5])) + 1, true, &ki_);  // a mark sorts before its versions
        ASSERT_TRUE(keyless()(front, leaf[5]));
        ASSERT_EQ(dbe_btree_insert(t_, K(front), nullptr), 0);
        ref.insert(front);
    }
    EXPECT_EQ(taken([&] { del(leaf[5], 0); }), 0);
    EXPECT_EQ(taken([&] { del(front, 0); }), 0);
    EXPECT_EQ(taken([&] { del(leaf[6], 0); }), 1);
    // A v-tuple delete never takes it.
    EXPECT_EQ(taken([&] {
                  ASSERT_EQ(dbe_btree_deletevalue(t_, K(leaf[7])), 0);
                  ref.erase(leaf[7]);
              }),
              0);
    // A checkpoint: the leaf is of the older period, so the delete that
    // reaches it relocates its path first.
    for (size_t j = 8; j < leaf.size() - 1 && j < 10; j++) del(leaf[j], 0);
    size_t next = std::min<size_t>(10, leaf.size() - 1);
    if (next < leaf.size() - 1) {
        checkpoint();
        dbe_daddr_t old = leafof(leaf[next]);
        EXPECT_EQ(taken([&] { del(leaf[next], 0); }), 1);
        EXPECT_NE(leafof(leaf[next + 1]), old);
        EXPECT_EQ(chlist_addrs().count(old), 1u);
        next++;
    }
    // The leaf's last key value empties it: it is freed through the path
    // and the next delete descends.
    for (size_t j = next; j < leaf.size(); j++) del(leaf[j], 0);
    EXPECT_EQ(treenodes().count(lv[lv.size() / 2].first), 0u);
    // The next leaf is of the older period too: its first delete relocates
    // it (through the path), the next one descends to its new place.
    std::vector<keybytes> after = lv[lv.size() / 2 + 1].second;
    ASSERT_GE(after.size(), 5u);
    EXPECT_EQ(taken([&] { del(after[0], 0); }), 0);
    EXPECT_EQ(taken([&] { del(after[1], 0); }), 0);
    EXPECT_EQ(taken([&] { del(after[2], 0); }), 1);
    // Another change of the tree's shape in between: descends.
    lv = leaves();
    for (const keybytes& k : lv[1].second) del(k, 0);
    EXPECT_EQ(taken([&] { del(after[3], 0); }), 0);
    EXPECT_EQ(taken([&] { del(after[4], 0); }), 1);
    expect_tree(ref);
}

}  // namespace dbe6btre_test
