// Tests of the read check's shortcut for node blocks whose bytes the cache
// knows sound (the digest of the bytes last written from a node object or
// last read and checked at that address): over a scratch file with a small
// cache, a leaf written and evicted reads back without a second check, and a
// leaf damaged after that (in the file, or on its way in through the file
// layer's read hook) is still refused with the file report; a randomised
// pass evicts, damages and re-reads leaves while the tree changes and
// compares every read with the plain check of the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dbe8list_fixture.h"
#include "engine/dbe6btre.h"
#include "types/va_testutil.h"

namespace dbe6bnod_known_test {

namespace {

constexpr std::size_t KBS = 1024;

// The read hook's damage: when armed, the read of exactly one block at
// offset `off` gets `bytes` written over it from `at` on.
struct read_damage_t {
    bool armed = false;
    off_t off = 0;
    std::size_t at = 0;
    std::string bytes;
    int hits = 0;
};
read_damage_t rd;

// A read of the block's first n bytes (a whole block, or the used part the
// cache reads of a block it knows) gets the damage that falls in them.
ssize_t damaging_pread(int fd, void* buf, std::size_t n, off_t off)
{
    ssize_t got = ::pread(fd, buf, n, off);
    if (rd.armed && off == rd.off && got == static_cast<ssize_t>(n) && n <= KBS && rd.at < n) {
        std::memcpy(static_cast<char*>(buf) + rd.at, rd.bytes.data(), std::min(rd.bytes.size(), n - rd.at));
        rd.hits++;
    }
    return got;
}

// A block image as a node slot holds it: the bytes behind the used ones
// (as its header's length says) are zero.
std::vector<ss_byte_t> as_slot(std::vector<ss_byte_t> b)
{
    std::size_t used = std::min<std::size_t>(b.size(), dbe_bnode_getusedbytes(b.data()));
    std::fill(b.begin() + static_cast<long>(used), b.end(), 0);
    return b;
}

// One damage to a node block: where and what is written over it.
struct damage_t {
    const char* what;
    std::size_t at;
    std::string bytes;
};

// Damages the full check always refuses, for a leaf image b.
std::vector<damage_t> refused_damages(const std::vector<ss_byte_t>& b)
{
    ss_uint4_t len = ss_le_load2(&b[5]);
    ss_uint4_t count = ss_le_load2(&b[7]);
    auto le2 = [](ss_uint4_t v) {
        return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
    };
    return {
        {"key data length", 5, le2(2000)},
        {"key count", 7, le2(count + 1)},
        {"key data length", 7, le2(count - 1)},
        {"key info", DBE_BNODE_HEADERLEN, std::string(1, static_cast<char>(b[DBE_BNODE_HEADERLEN] | 0x80))},
        {"key info", 10, std::string(1, '\1')},
        {"block type", 0, std::string(1, '\12')},
        {"a key cut short", 5, le2(len - 1)},
    };
}

class dbe6bnod_known : public dbe8list_file {
protected:
    void SetUp() override
    {
        dbe8list_file::SetUp();
        tb_ = dbe_trxbuf_init(101, 0);
        open(KBS, 4);
        std::memset(&go_, 0, sizeof go_);
        dbe_bkey_initbkeyinfo(&ki_, dbe_bnode_maxkeylen(KBS));
        go_.go_blocksize = KBS;
        dbe_bnode_setcache(&go_, cache_);
        go_.go_freelist = fl_;
        go_.go_chlist = cl_;
        go_.go_cpnum = 1;
        go_.go_trxbuf = tb_;
        go_.go_bkeyinfo = &ki_;
        ss_file_hooks_t hooks{};
        hooks.pread_fn = damaging_pread;
        SsFSetTestHooks(&hooks);
        rd = read_damage_t();
    }
    void TearDown() override
    {
        SsFSetTestHooks(nullptr);
        rd = read_damage_t();
        dbe_bnode_setindexcheck(&go_, false);
        dbe8list_file::TearDown();
        dbe_trxbuf_done(tb_);
    }
    // Inserts the key values {"k", v, a filler of v % 40 bytes} into the
    // tree at root (NIL: a new one) and answers the root.
    dbe_daddr_t insert(dbe_daddr_t root, const std::vector<int>& values)
    {
        dbe_btree_t* t = dbe_btree_init(&go_, root);
        for (int v : values) {
            char num[16];
            std::snprintf(num, sizeof num, "%08d", v);
            vatest::tuple tu({"k", num, std::string(static_cast<std::size_t>(v % 40), 'f')});
            dbe_bkey_t* k = dbe_bkey_initleaf(&ki_, 0, 0, tu.get());
            bool lone = false;
            EXPECT_EQ(dbe_btree_insert(t, k, &lone), 0);
            dbe_bkey_done(k);
        }
        rootlevel_ = t->b_rootlevel;
        return dbe_btree_done(t);
    }
    // The leaves under addr (a node of this level).
    void leaves(dbe_daddr_t addr, int level, std::vector<dbe_daddr_t>* out)
    {
        if (level == 0) {
            out->push_back(addr);
            return;
        }
        dbe_bnode_t* n = dbe_bnode_gettrapped(&go_, addr);
        ASSERT_NE(n, nullptr);
        std::vector<dbe_daddr_t> kids;
        for (ss_uint4_t i = 0; i < n->n_count; i++) {
            kids.push_back(static_cast<dbe_daddr_t>(dbe_bkey_getaddr(dbe_bnode_keyat(n, i))));
        }
        dbe_bnode_release(n, false);
        for (dbe_daddr_t k : kids) {
            leaves(k, level - 1, out);
        }
    }
    // Empties every unheld slot of the cache (dirty ones are written first).
    void evict_all()
    {
        std::vector<dbe_cache_slot_t*> held;
        long unheld = cache_->cache_lru.lru_nitems;
        for (long i = 0; i < unheld; i++) {
            char* buf;
            held.push_back(dbe_cache_reserveslot(cache_, &buf));
        }
        for (dbe_cache_slot_t* s : held) {
            dbe_cache_freeslot(cache_, s);
        }
    }
    // The plain read check of a block image.
    bool plain_check(const std::vector<ss_byte_t>& b)
    {
        return b[0] == DBE_BLOCK_TREENODE && dbe_bnode_checkblock(b.data(), KBS, ki_.ki_maxkeylen, nullptr);
    }
    dbe_trxbuf_t* tb_ = nullptr;
    dbe_bkeyinfo_t ki_;
    dbe_gobj_t go_;
    int rootlevel_ = 0;
};

using dbe6bnod_known_death = dbe6bnod_known;

std::vector<int> shuffled_values(int n, unsigned seed)
{
    std::vector<int> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; i++) v[static_cast<std::size_t>(i)] = i * 7 + 1;
    std::mt19937 rng(seed);
    std::shuffle(v.begin(), v.end(), rng);
    return v;
}

}  // namespace

// A leaf written by an eviction reads back through the shortcut; once its
// bytes in the file differ, the read is checked in full again: a sound
// foreign node is taken as it is, a damaged one ends with the file report
// whether the file or the read brought the damage.
TEST_F(dbe6bnod_known_death, DamageAfterAWriteAndAnEvictionIsStillRefused)
{
    dbe_daddr_t root = insert(NIL, shuffled_values(600, 5));
    ASSERT_GE(rootlevel_, 1);
    std::vector<dbe_daddr_t> lv;
    leaves(root, rootlevel_, &lv);
    ASSERT_GE(lv.size(), 8u);
    evict_all();
    dbe_daddr_t victim = lv[lv.size() / 2];
    long hits = cache_->cache_nknownhit;
    long reads = cache_->cache_nread;
    dbe_bnode_t* n = dbe_bnode_gettrapped(&go_, victim);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(cache_->cache_nread, reads + 1);
    EXPECT_EQ(cache_->cache_nknownhit, hits + 1);  // no second check
    dbe_bnode_release(n, false);
    evict_all();

    // Another leaf's sound bytes at this address: not known here, checked
    // in full and taken, exactly as without the shortcut.
    std::vector<ss_byte_t> orig = block(victim);
    std::vector<ss_byte_t> other = block(lv[0]);
    putblock(victim, other);
    hits = cache_->cache_nknownhit;
    n = dbe_bnode_gettrapped(&go_, victim);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(cache_->cache_nknownhit, hits);
    EXPECT_EQ(std::memcmp(n->n_p, as_slot(other).data(), KBS), 0);
    EXPECT_EQ(n->n_count, ss_le_load2(&other[7]));
    dbe_bnode_release(n, false);
    dbe_cache_dropaddr(cache_, victim);
    putblock(victim, orig);
    // Read and checked: known again.
    n = dbe_bnode_gettrapped(&go_, victim);
    ASSERT_NE(n, nullptr);
    dbe_bnode_release(n, false);
    evict_all();

    for (const damage_t& d : refused_damages(orig)) {
        std::vector<ss_byte_t> bad = orig;
        std::memcpy(&bad[d.at], d.bytes.data(), d.bytes.size());
        ASSERT_FALSE(plain_check(bad)) << d.what;
        const char* why = "";
        (void)dbe_bnode_checkblock(bad.data(), KBS, ki_.ki_maxkeylen, &why);
        std::string re = std::string("Database file inconsistent, restore the database from backup\\..*illegal index ") +
                         (d.at == 0 ? std::string("block type 10") : std::string("block contents \\(") + why + "\\)") +
                         ", addr " + std::to_string(victim);
        // In the file, behind the cache's back (the child's read ends the
        // child; the file is put back here).
        putblock(victim, bad);
        DBE8_EXPECT_FATAL(re, { (void)bnode_get(&go_, victim, DBE_CACHE_READONLY); });
        putblock(victim, orig);
        // On the way in through the file layer.
        DBE8_EXPECT_FATAL(re, {
            rd.armed = true;
            rd.off = static_cast<off_t>(victim) * static_cast<off_t>(KBS);
            rd.at = d.at;
            rd.bytes = d.bytes;
            (void)bnode_get(&go_, victim, DBE_CACHE_READWRITE);
        });
    }
    // The children changed nothing here: the leaf still reads back known.
    hits = cache_->cache_nknownhit;
    n = dbe_bnode_gettrapped(&go_, victim);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(cache_->cache_nknownhit, hits + 1);
    dbe_bnode_release(n, false);
    EXPECT_TRUE(dbe_bnode_checkblock(orig.data(), KBS, ki_.ki_maxkeylen, nullptr));
}

// The first read of a block after the cache is made (an open) is checked in
// full, however often it was written before.
TEST_F(dbe6bnod_known, FirstReadAfterAnOpenIsCheckedInFull)
{
    dbe_daddr_t root = insert(NIL, shuffled_values(300, 9));
    std::vector<dbe_daddr_t> lv;
    leaves(root, rootlevel_, &lv);
    closeall();
    open(KBS, 4);
    dbe_bnode_setcache(&go_, cache_);
    go_.go_freelist = fl_;
    go_.go_chlist = cl_;
    for (dbe_daddr_t a : lv) {
        dbe_bnode_t* n = dbe_bnode_gettrapped(&go_, a);
        ASSERT_NE(n, nullptr);
        dbe_bnode_release(n, false);
    }
    EXPECT_EQ(cache_->cache_nknownhit, 0);
    evict_all();
    dbe_bnode_t* n = dbe_bnode_gettrapped(&go_, lv[0]);
    ASSERT_NE(n, nullptr);
    dbe_bnode_release(n, false);
    EXPECT_EQ(cache_->cache_nknownhit, 1);
}

// Rounds of inserts (leaves change and are written by evictions and
// flushes), then reads of random leaves from the file after an eviction,
// some damaged in the file or on the way in: each read is refused exactly
// when the plain check refuses its bytes, and a taken one holds exactly
// those bytes.  The shortcut must be taken for most of the sound reads.
TEST_F(dbe6bnod_known, RandomDamageAgainstThePlainCheck)
{
    dbe_bnode_setindexcheck(&go_, true);  // a refused read answers null
    const int rounds = std::getenv("TAV_LONG_TESTS") ? 60 : 12;
    std::mt19937 rng(20261215);
    std::vector<int> values = shuffled_values(4000, 77);
    std::size_t used = 0;
    dbe_daddr_t root = NIL;
    long sound = 0, known = 0, refused = 0, damaged = 0;
    for (int r = 0; r < rounds; r++) {
        std::size_t take = std::min<std::size_t>(values.size() - used, 150 + rng() % 200);
        root = insert(root, std::vector<int>(values.begin() + static_cast<long>(used),
                                             values.begin() + static_cast<long>(used + take)));
        used += take;
        if (rng() % 3 == 0) {
            dbe_cache_flushall(cache_);
        }
        std::vector<dbe_daddr_t> lv;
        leaves(root, rootlevel_, &lv);
        for (int k = 0; k < 40; k++) {
            evict_all();
            dbe_daddr_t a = lv[rng() % lv.size()];
            std::vector<ss_byte_t> orig = block(a);
            ASSERT_TRUE(plain_check(orig));
            std::vector<ss_byte_t> seen = orig;  // the bytes the read brings
            int how = static_cast<int>(rng() % 10);  // 0-1 in the file, 2-3 on the way in
            if (how < 4) {
                damage_t d;
                if (rng() % 2 == 0) {
                    std::vector<damage_t> all = refused_damages(orig);
                    d = all[rng() % all.size()];
                } else {
                    // Any byte of the header or the keys, any other value:
                    // the plain check decides.
                    std::size_t end = DBE_BNODE_HEADERLEN + ss_le_load2(&orig[5]);
                    d.what = "a byte";
                    d.at = rng() % end;
                    d.bytes = std::string(1, static_cast<char>(orig[d.at] ^ (1 + rng() % 255)));
                }
                std::memcpy(&seen[d.at], d.bytes.data(), d.bytes.size());
                damaged++;
                if (how < 2) {
                    putblock(a, seen);
                } else {
                    rd.armed = true;
                    rd.off = static_cast<off_t>(a) * static_cast<off_t>(KBS);
                    rd.at = d.at;
                    rd.bytes = d.bytes;
                }
            }
            bool expect_ok = plain_check(seen);
            long hits = cache_->cache_nknownhit;
            dbe_bnode_t* n = dbe_bnode_gettrapped(&go_, a);
            rd.armed = false;
            ASSERT_EQ(n != nullptr, expect_ok) << "round " << r << " read " << k << " how " << how;
            if (n != nullptr) {
                EXPECT_EQ(std::memcmp(n->n_p, as_slot(seen).data(), KBS), 0);
                EXPECT_EQ(n->n_count, ss_le_load2(&seen[7]));
                EXPECT_EQ(n->n_len, ss_le_load2(&seen[5]));
                EXPECT_EQ(n->n_level, 0);
                dbe_bnode_release(n, false);
            } else {
                refused++;
            }
            if (how >= 4) {
                sound++;
                known += cache_->cache_nknownhit - hits;
            } else {
                // Put the leaf back: no damaged copy stays in the cache or
                // the file.
                dbe_cache_dropaddr(cache_, a);
                putblock(a, orig);
            }
        }
    }
    EXPECT_GT(refused, damaged / 2);
    // Most sound reads are known.  Not all: the next read of a leaf that
    // was damaged and put back is checked in full, and so is a read whose
    // entry another address took over; the long pass's larger tree meets
    // about 70 %.
    EXPECT_GT(known, sound / 2);
    // The tree is whole after all of it.
    dbe_btree_t* t = dbe_btree_init(&go_, root);
    EXPECT_TRUE(dbe_btree_check(t, true));
    (void)dbe_btree_done(t);
}

}  // namespace dbe6bnod_known_test
