// A node block that the cache wrote itself and let go is checked again when
// it is read back: damage the block took on the file meanwhile (another
// writer, the disk, a write that did not put on the file the bytes it was
// handed, a read that hands back other bytes) ends the program with the
// database-file report, status 3, as for a block never seen before.  The
// block is written by each of the cache's roads: an eviction write of a
// dirty victim, a checkpoint's flush, the new block of a path relocated
// after a checkpoint; and the file is read again after a crash (everything
// dropped unwritten, the tree of the last checkpoint opened) and after a
// clean close.  The damage is of several kinds: the header's length,
// count, type and level, and single bytes late in the key data and in its
// middle that the read check refuses.  A cache that trusted a block it
// wrote by its address alone, or compared only part of it, lets one of
// them through: the walk over the damaged leaf then goes on instead of
// ending.
// Bytes flipped only past a leaf's used length are no damage: the leaf
// reads as before, and once changed again its tail in the cache is zero
// and the file holds its used bytes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dbe6btre_filefx.h"
#include "dbe6btre_leaves.h"
#include "engine/dbe6bsea.h"
#include "types/uti0vai.h"
#include "types/va_testutil.h"

namespace dbe6bnod_reread_test {

namespace {

constexpr unsigned BS = 1024;
constexpr unsigned NSLOT = 32;

// Damage done to a block image: a name and the change.
struct damage_t {
    const char* name;
    void (*apply)(std::vector<ss_byte_t>& b);
};

// The last byte of the key data, searched from from_end (true) or from the
// middle, whose top bit flipped the read check refuses.
bool flip_refused(std::vector<ss_byte_t>& b, bool from_end) {
    ss_uint4_t len = ss_le_load2(&b[5]);
    ss_uint4_t lo = DBE_BNODE_HEADERLEN;
    ss_uint4_t hi = DBE_BNODE_HEADERLEN + len;
    ss_uint4_t start = from_end ? hi - 1 : lo + len / 2;
    for (ss_uint4_t i = start; i >= lo; i--) {
        std::vector<ss_byte_t> c = b;
        c[i] ^= 0x80;
        const char* why = nullptr;
        if (!dbe_bnode_checkblock(c.data(), BS, dbe_bnode_maxkeylen(BS), &why)) {
            b = c;
            return true;
        }
    }
    return false;
}

const damage_t DAMAGES[] = {
    {"length past the block", [](std::vector<ss_byte_t>& b) { ss_le_store2(&b[5], BS); }},
    {"one key more", [](std::vector<ss_byte_t>& b) { ss_le_store2(&b[7], ss_le_load2(&b[7]) + 1); }},
    {"block type", [](std::vector<ss_byte_t>& b) { b[0] = 0; }},
    {"level", [](std::vector<ss_byte_t>& b) { b[10] = 1; }},
    {"late key byte", [](std::vector<ss_byte_t>& b) { ASSERT_TRUE(flip_refused(b, true)); }},
    {"middle key byte", [](std::vector<ss_byte_t>& b) { ASSERT_TRUE(flip_refused(b, false)); }},
};

// One block of the file as the disk holds it, read and written beside the
// cache (its own descriptor).
std::vector<ss_byte_t> diskblock(dbe_daddr_t a) {
    std::vector<ss_byte_t> b(BS);
    int fd = ::open("t.db", O_RDONLY);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::pread(fd, b.data(), BS, static_cast<off_t>(a) * BS), static_cast<ssize_t>(BS));
    ::close(fd);
    return b;
}
void putdiskblock(dbe_daddr_t a, const std::vector<ss_byte_t>& b) {
    int fd = ::open("t.db", O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, b.data(), BS, static_cast<off_t>(a) * BS), static_cast<ssize_t>(BS));
    ::close(fd);
}

// The read and write hooks of the file layer that damage one block's bytes
// on their way: the bytes the cache writes at that block (the file then
// holds other bytes than the cache handed it), or the bytes a read of it
// hands back.
struct hooked_t {
    off_t off = -1;
    const damage_t* damage = nullptr;
    bool onwrite = false;
};
hooked_t hooked;

void damage_inplace(void* buf, std::size_t n) {
    std::vector<ss_byte_t> b(static_cast<ss_byte_t*>(buf), static_cast<ss_byte_t*>(buf) + n);
    hooked.damage->apply(b);
    std::memcpy(buf, b.data(), n);
}
// A write of the block's first n bytes (a whole block, or the used part
// the cache writes of a block it read) puts those bytes of the damaged
// block on the file.
ssize_t hook_pwrite(int fd, const void* buf, std::size_t n, off_t off) {
    if (hooked.onwrite && off == hooked.off && n <= BS) {
        std::vector<ss_byte_t> b(BS, 0);
        std::memcpy(b.data(), buf, n);
        damage_inplace(b.data(), BS);
        return ::pwrite(fd, b.data(), n, off);
    }
    return ::pwrite(fd, buf, n, off);
}
// A read of the block's first n bytes (a whole block, or the used part the
// cache reads of a block it knows) gets those bytes of the damaged block.
ssize_t hook_pread(int fd, void* buf, std::size_t n, off_t off) {
    if (hooked.onwrite || off != hooked.off || n > BS) {
        return ::pread(fd, buf, n, off);
    }
    std::vector<ss_byte_t> whole(BS);
    ssize_t got = ::pread(fd, whole.data(), BS, off);
    if (got != static_cast<ssize_t>(BS)) {
        return ::pread(fd, buf, n, off);
    }
    damage_inplace(whole.data(), BS);
    std::memcpy(buf, whole.data(), n);
    return static_cast<ssize_t>(n);
}

class dbe6bnod_reread : public dbe6btre_treefile {
protected:
    void SetUp() override {
        dbe6btre_treefile::SetUp();
        configure(BS, NSLOT);
        opendb();
    }
    void TearDown() override {
        SsFSetTestHooks(nullptr);
        hooked = hooked_t{};
        dbe6btre_treefile::TearDown();
    }
    std::vector<ss_byte_t> key(long i) {
        ss_byte_t b[VA_LONGBUFSIZE];
        vatest::tuple t{vatest::fields_t{}};
        dynvtpl_appva(&t.t, va_setlong(va_of(b), 8000));
        char text[40];
        // Key i lies anywhere in the tree: later keys change leaves all over.
        long at = static_cast<long>((static_cast<unsigned long>(i) * 2654435761ul) % 10000000ul);
        std::snprintf(text, sizeof text, "row%07ld-%s", at, i % 3 == 0 ? "tail" : "t");
        ss_byte_t d[64];
        dynvtpl_appva(&t.t, va_setdata(va_of(d), text, static_cast<va_index_t>(std::strlen(text))));
        dbe_bkey_t* k = dbe_bkey_initleaf(&ki_, 0, static_cast<ss_int4_t>(1 + i % 5), t.get());
        std::vector<ss_byte_t> out(dbe_bkey_bytes(k), dbe_bkey_bytes(k) + dbe_bkey_getlength(k));
        dbe_bkey_done(k);
        return out;
    }
    // Keys from..to - 1 inserted in a shuffled order (the cache writes
    // dirty victims all along).
    void insertkeys(long from, long to, unsigned seed) {
        std::vector<long> ids;
        for (long i = from; i < to; i++) ids.push_back(i);
        std::shuffle(ids.begin(), ids.end(), std::mt19937(seed));
        for (long i : ids) {
            std::vector<ss_byte_t> k = key(i);
            ASSERT_EQ(dbe_btree_insert(t_, dbe_bkey_of(k.data()), nullptr), 0) << i;
        }
        nkeys_ += to - from;
    }
    // The key values a whole walk of the tree finds.
    long walk() {
        dbe_btrsea_keycons_t kc = {nullptr, nullptr, nullptr, nullptr};
        dbe_btrsea_t sea;
        dbe_btrsea_init(&sea, t_, &kc, nullptr, false, false, 0, false);
        long n = 0;
        int rc;
        dbe_srk_t* srk = nullptr;
        while ((rc = dbe_btrsea_next(&sea, &srk)) == DBE_RC_FOUND || rc == DBE_RC_NOTFOUND) {
            n += rc == DBE_RC_FOUND;
        }
        EXPECT_EQ(rc, DBE_RC_END);
        dbe_btrsea_done(&sea);
        return n;
    }
    std::vector<dbe6btre_leafinfo> leaves() {
        std::vector<dbe6btre_leafinfo> v;
        dbe6btre_leavesbelow(&go_, dbe_btree_getrootaddr(t_), &v);
        return v;
    }
    bool cached(dbe_daddr_t a) {
        char* buf = nullptr;
        dbe_cache_slot_t* s = dbe_cache_reach(go_.go_cache, a, DBE_CACHE_READIFCACHED, &buf, 0);
        if (s == nullptr) return false;
        dbe_cache_release(go_.go_cache, s, DBE_CACHE_CLEAN, 0);
        return true;
    }
    // A leaf the cache does not hold (of period cpnum when given), left
    // of the middle so that the walk reads it before it could cache it
    // again.
    dbe_daddr_t uncachedleaf(ss_uint4_t cpnum = 0) {
        std::vector<dbe6btre_leafinfo> v = leaves();
        EXPECT_GT(v.size(), 4 * NSLOT);
        for (const dbe6btre_leafinfo& l : v) {
            if ((cpnum == 0 || l.cpnum == cpnum) && !cached(l.addr)) return l.addr;
        }
        ADD_FAILURE() << "every leaf of the period is cached";
        return NIL;
    }
    // Each damage of leaf a on the file ends a walk over it with the
    // database-file report naming a; the file is put back between them and
    // the walk then finds every key value.
    // No block is dirty when the children that die start their walks, so
    // they write nothing to the file this process goes on with.
    void expectrefused(dbe_daddr_t a, const std::string& when) {
        ASSERT_NE(a, NIL);
        flushcache();
        ASSERT_FALSE(cached(a)) << when;
        std::vector<ss_byte_t> good = diskblock(a);
        ASSERT_EQ(good[0], DBE_BLOCK_TREENODE) << when;
        ASSERT_EQ(good[10], 0) << when;
        for (const damage_t& d : DAMAGES) {
            std::vector<ss_byte_t> bad = good;
            d.apply(bad);
            ASSERT_NE(bad, good) << d.name;
            putdiskblock(a, bad);
            std::string re = "Database file inconsistent, restore the database from backup\\. \\(Error info: "
                             "illegal index block (type|contents).*addr " +
                             std::to_string(a) + ",";
            DBE8_EXPECT_FATAL(re, { (void)walk(); }) << when << ": " << d.name;
            putdiskblock(a, good);
        }
        ASSERT_FALSE(cached(a)) << when;
        EXPECT_EQ(walk(), nkeys_) << when;
    }
    // The same damage made by the file layer: each damage of the bytes the
    // cache writes at leaf a (made dirty by an insert, then evicted by a
    // walk), and of the bytes a read of it hands back.
    // The child that dies writes only leaf a (no other block is dirty):
    // its block on the file is put back after each.
    void expecthookrefused(long keyinleaf, const std::string& when) {
        for (const damage_t& d : DAMAGES) {
            for (bool onwrite : {true, false}) {
                std::vector<ss_byte_t> k = key(keyinleaf);
                dbe_daddr_t a = leafof(k);
                flushcache();
                std::vector<ss_byte_t> good = diskblock(a);
                hooked = hooked_t{static_cast<off_t>(a) * BS, &d, onwrite};
                ss_file_hooks_t h{};
                h.pwrite_fn = hook_pwrite;
                h.pread_fn = hook_pread;
                SsFSetTestHooks(&h);
                std::string re =
                    "Database file inconsistent, restore the database from backup\\..*addr " + std::to_string(a) + ",";
                DBE8_EXPECT_FATAL(re, {
                    // The leaf changed in this period (no relocation), then
                    // let go: the walks write and evict it, and the last
                    // one reads it back.
                    ASSERT_EQ(dbe_btree_delete(t_, dbe_bkey_of(k.data())), 0);
                    ASSERT_EQ(dbe_btree_insert(t_, dbe_bkey_of(k.data()), nullptr), 0);
                    ASSERT_EQ(leafof(k), a);
                    for (int i = 0; i < 3; i++) (void)walk();
                }) << when << ": " << d.name << (onwrite ? " on the write" : " on the read");
                SsFSetTestHooks(nullptr);
                hooked = hooked_t{};
                putdiskblock(a, good);
            }
        }
        EXPECT_EQ(walk(), nkeys_) << when;
    }
    // Every dirty block written (the blocks stay in their period).
    void flushcache() {
        dbe_cache_flushbegin(go_.go_cache);
        while (dbe_cache_flushstep(go_.go_cache, ~0u) != 0) {
        }
    }
    // The leaf that holds key value k.
    dbe_daddr_t leafof(const std::vector<ss_byte_t>& k) {
        dbe_daddr_t a = dbe_btree_getrootaddr(t_);
        for (;;) {
            dbe_bnode_t* n = bnode_get(&go_, a, DBE_CACHE_READONLY);
            if (dbe_bnode_isleaf(n)) {
                dbe_bnode_release(n, false);
                return a;
            }
            dbe_daddr_t c = dbe_bnode_findchild(n, dbe_bkey_of(k.data()), 0);
            dbe_bnode_release(n, false);
            a = c;
        }
    }
    // The leaf the nodes above route key value k to, found without reading
    // the leaf.
    dbe_daddr_t routedto(const std::vector<ss_byte_t>& k) {
        dbe_daddr_t a = dbe_btree_getrootaddr(t_);
        for (;;) {
            dbe_bnode_t* n = bnode_get(&go_, a, DBE_CACHE_READONLY);
            int level = n->n_level;
            dbe_daddr_t c = dbe_bnode_findchild(n, dbe_bkey_of(k.data()), 0);
            dbe_bnode_release(n, false);
            if (level == 1) return c;
            a = c;
        }
    }
    // The header names the tree's root, so that a crash opens the tree of
    // the checkpoint taken next.
    void rootcheckpoint() {
        dbe_header_setstorageroot(hdr(), dbe_btree_getrootaddr(t_));
        checkpoint();
    }
    // Leaf a's tail (the bytes past its used length) damaged on the file is
    // no damage: the leaf is read back (as a block the cache knows, or
    // after a reopen as one it does not), changed at once (a key value out
    // and in again; in a new period its path is relocated): its tail in the
    // cache is zero, as the tail of every node block is; written by a
    // flush, the file holds its used bytes, and a walk finds every key
    // value.
    void expecttailignored(dbe_daddr_t a, bool reopen, const std::string& when) {
        ASSERT_NE(a, NIL);
        long k = -1;
        for (long i = 0; i < nkeys_ && k < 0; i++) {
            if (routedto(key(i)) == a) k = i;
        }
        ASSERT_GE(k, 0) << when;
        flushcache();
        ASSERT_FALSE(cached(a)) << when;
        std::vector<ss_byte_t> b = diskblock(a);
        std::size_t used = DBE_BNODE_HEADERLEN + ss_le_load2(&b[5]);
        ASSERT_LT(used + 2, BS) << when;
        // The tail on the file holds zeros or an earlier version's bytes.
        b[used] ^= 0x5a;
        b[(used + BS) / 2] ^= 0x01;
        b[BS - 1] = 0xff;
        putdiskblock(a, b);
        if (reopen) {
            closedb();
            opendb();
        }
        std::vector<ss_byte_t> kb = key(k);
        ASSERT_EQ(dbe_btree_delete(t_, dbe_bkey_of(kb.data())), 0) << when;
        ASSERT_EQ(dbe_btree_insert(t_, dbe_bkey_of(kb.data()), nullptr), 0) << when;
        dbe_daddr_t now = leafof(kb);
        char* buf = nullptr;
        dbe_cache_slot_t* s = dbe_cache_reach(go_.go_cache, now, DBE_CACHE_READIFCACHED, &buf, 0);
        ASSERT_NE(s, nullptr) << when;
        std::vector<ss_byte_t> slot(buf, buf + BS);
        dbe_cache_release(go_.go_cache, s, DBE_CACHE_CLEAN, 0);
        used = DBE_BNODE_HEADERLEN + ss_le_load2(&slot[5]);
        for (std::size_t i = used; i < BS; i++) ASSERT_EQ(slot[i], 0) << when << ": tail byte " << i << " kept";
        flushcache();
        std::vector<ss_byte_t> after = diskblock(now);
        EXPECT_TRUE(std::equal(slot.begin(), slot.begin() + static_cast<long>(used), after.begin())) << when;
        EXPECT_EQ(walk(), nkeys_) << when;
    }
    long nkeys_ = 0;
};

// Leaves written by eviction writes of dirty victims in the first period.
TEST_F(dbe6bnod_reread, EvictedDirtyLeafDamagedOnTheFileIsRefused) {
    insertkeys(0, 6000, 1);
    ASSERT_EQ(walk(), nkeys_);
    expectrefused(uncachedleaf(), "written as a dirty victim");
}

// Leaves written by a checkpoint's flush, then let go; and leaves of
// relocated paths (new blocks of the next period) written as victims.
TEST_F(dbe6bnod_reread, LeafWrittenByACheckpointOrRelocatedIsRefused) {
    insertkeys(0, 6000, 2);
    checkpoint();
    ASSERT_EQ(walk(), nkeys_);
    expectrefused(uncachedleaf(), "written by the checkpoint's flush");
    insertkeys(6000, 6600, 3);
    ASSERT_EQ(walk(), nkeys_);
    expectrefused(uncachedleaf(go_.go_cpnum), "relocated after the checkpoint");
    checkpoint();
    ASSERT_EQ(walk(), nkeys_);
    expectrefused(uncachedleaf(go_.go_cpnum - 1), "relocated, then flushed by the next checkpoint");
}

// After a crash the tree of the last checkpoint is opened over blocks the
// crashed cache wrote beside it; after a clean close the whole tree is
// read from the file again.
TEST_F(dbe6bnod_reread, LeafDamagedAfterACrashOrAReopenIsRefused) {
    insertkeys(0, 5000, 4);
    rootcheckpoint();
    long atcheckpoint = nkeys_;
    insertkeys(5000, 7000, 5);
    ASSERT_EQ(walk(), nkeys_);
    dropall();
    nkeys_ = atcheckpoint;
    opendb(true);
    ASSERT_EQ(walk(), nkeys_);
    expectrefused(uncachedleaf(), "after a crash");
    insertkeys(5000, 5400, 6);
    ASSERT_EQ(walk(), nkeys_);
    expectrefused(uncachedleaf(go_.go_cpnum), "written after a crash");
    closedb();
    opendb();
    ASSERT_EQ(walk(), nkeys_);
    expectrefused(uncachedleaf(), "after a clean close and a reopen");
}

// Bytes flipped past a leaf's used length, on a leaf the cache wrote and
// knows, and on one read first after a reopen.
TEST_F(dbe6bnod_reread, LeafDamagedOnlyInItsTailReadsAsBefore) {
    insertkeys(0, 6000, 8);
    ASSERT_EQ(walk(), nkeys_);
    expecttailignored(uncachedleaf(), false, "written as a dirty victim");
    ASSERT_EQ(walk(), nkeys_);
    expecttailignored(uncachedleaf(), true, "after a reopen");
}

// The file layer damages the bytes on the cache's write, or on the read
// back, of a leaf the cache wrote itself.
TEST_F(dbe6bnod_reread, LeafDamagedOnItsWriteOrItsReadIsRefused) {
    insertkeys(0, 6000, 7);
    ASSERT_EQ(walk(), nkeys_);
    expecthookrefused(1234, "first period");
    checkpoint();
    ASSERT_EQ(walk(), nkeys_);
    // The first change after the checkpoint relocates the leaf; the hooks
    // then watch its new block.
    std::vector<ss_byte_t> k = key(4321);
    ASSERT_EQ(dbe_btree_delete(t_, dbe_bkey_of(k.data())), 0);
    ASSERT_EQ(dbe_btree_insert(t_, dbe_bkey_of(k.data()), nullptr), 0);
    expecthookrefused(4321, "relocated");
}

}  // namespace

}  // namespace dbe6bnod_reread_test
