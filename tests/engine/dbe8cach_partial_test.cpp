// Tests of the cache's partial reads and writes over a real tree file in a
// small cache: a node block the cache knows is read only as far as its used
// bytes, the rest of the slot zeroed, so the node layer keeps every node's
// bytes behind its used length zero; a node block the cache read (or wrote)
// is written as its used bytes.  A randomised run of inserts, deletes,
// splits and checkpoints is compared with the same run with partial reads
// and writes switched off: the same answers and the same file, byte for
// byte but for the bytes behind node blocks' used lengths; along the way
// every cached node's tail is zero and a leaf read partially holds exactly
// the used bytes of the block on the file.  A crash and power loss after
// such a run leave a file the checker passes, and a partly written leaf
// made durable reads back whole after a power loss that tears a later
// partial write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dbe0db_fixture.h"
#include "dbe6btre_filefx.h"
#include "dbe6btre_leaves.h"
#include "engine/dbe6bsea.h"
#include "engine/dbe_faulthooks.h"
#include "tav_testutil.h"
#include "types/va_testutil.h"

namespace dbe8cach_partial_test {

namespace {

constexpr unsigned PBS = 1024;
constexpr unsigned PSLOT = 24;

// Block a of t.db as the disk holds it, beside the cache.
std::vector<ss_byte_t> fileblock(dbe_daddr_t a) {
    std::ifstream in("t.db", std::ios::binary);
    in.seekg(static_cast<std::streamoff>(a) * PBS);
    std::vector<ss_byte_t> b(PBS);
    in.read(reinterpret_cast<char*>(b.data()), PBS);
    EXPECT_TRUE(in.good());
    return b;
}

class dbe8cach_partial : public dbe6btre_treefile {
protected:
    void SetUp() override {
        dbe6btre_treefile::SetUp();
        configure(PBS, PSLOT);
    }
    void TearDown() override {
        dbe_faulthooks::uninstall();
        dbe6btre_treefile::TearDown();
    }
    void openwith(bool partial) {
        opendb();
        dbe_cache_setpartialread(go_.go_cache, partial);
        dbe_cache_setpartialwrite(go_.go_cache, partial);
    }
    // The open after a crash as the database makes it: the newest complete
    // checkpoint restored, the lists opened for recovery and reconciled,
    // the restored checkpoint's predecessor deleted.
    void recoveropen() {
        file_ = dbe_file_init(cfg_);
        cpm_ = dbe_cpm_init(file_);
        tb_ = dbe_trxbuf_init(101, 0);
        int rc = dbe_file_checkheaders(file_);
        ASSERT_TRUE(rc == DBE_WARN_DATABASECRASHED || rc == DBE_WARN_HEADERSINCONSISTENT) << rc;
        ASSERT_EQ(dbe_cpm_restorelatest(cpm_), 0);
        dbe_header_setstate(hdr(), DBE_HEADER_STATE_OPEN);
        dbe_file_writeheaders(file_);
        dbe_file_initlists(file_, cfg_, true);
        dbe6btre_gobjoffile(&go_, fi(), tb_, &ki_);
        iom_.iom_file = file_;
        go_.go_iomgr = &iom_;
        dbe_cpm_reconcilecplist(cpm_);
        ss_uint4_t q = dbe_cpm_getprevcheckpoint(cpm_, go_.go_cpnum - 1);
        if (q != 0) dbe_cpm_deletecp(cpm_, q);
        dbe_cpm_releasecpdata(cpm_);
        t_ = dbe_btree_init(&go_, dbe_header_getstorageroot(hdr()));
    }
    // Key value id: a short key of a length that varies with id, spread
    // over the tree.
    std::vector<ss_byte_t> key(long id) {
        char num[16];
        std::snprintf(num, sizeof num, "%07ld", id * 7919 % 1000003);
        vatest::tuple tu({"p", num, std::string(static_cast<std::size_t>(id % 31), 'f')});
        dbe_bkey_t* k = dbe_bkey_initleaf(&ki_, 0, 0, tu.get());
        std::vector<ss_byte_t> out(dbe_bkey_bytes(k), dbe_bkey_bytes(k) + dbe_bkey_getlength(k));
        dbe_bkey_done(k);
        return out;
    }
    // The answer of a search for every key value: the full key values a
    // whole walk finds, in order.
    std::vector<std::string> walk() {
        dbe_btrsea_keycons_t kc = {nullptr, nullptr, nullptr, nullptr};
        dbe_btrsea_t sea;
        dbe_btrsea_init(&sea, t_, &kc, nullptr, false, false, 0, false);
        std::vector<std::string> all;
        int rc;
        dbe_srk_t* srk = nullptr;
        while ((rc = dbe_btrsea_next(&sea, &srk)) == DBE_RC_FOUND || rc == DBE_RC_NOTFOUND) {
            if (rc == DBE_RC_FOUND) {
                const dbe_bkey_t* k = dbe_srk_getkey(srk);
                all.emplace_back(reinterpret_cast<const char*>(dbe_bkey_bytes(k)), dbe_bkey_getlength(k));
            }
        }
        EXPECT_EQ(rc, DBE_RC_END);
        dbe_btrsea_done(&sea);
        return all;
    }
    // Every cached node's bytes behind its used length are zero.
    void expectzerotails(const std::string& when) {
        dbe_cache_t* c = go_.go_cache;
        for (unsigned i = 0; i < c->cache_nslot; i++) {
            const dbe_cache_slot_t* s = &c->cache_slots[i];
            const dbe_bnode_t* n = static_cast<const dbe_bnode_t*>(s->slot_obj);
            if (n == nullptr || s->slot_daddr == DBE_DADDR_NULL) continue;
            const ss_byte_t* b = reinterpret_cast<const ss_byte_t*>(s->slot_buf);
            std::size_t used = DBE_BNODE_HEADERLEN + n->n_len;
            ASSERT_LE(used, PBS);
            ASSERT_EQ(std::count(b + used, b + PBS, 0), static_cast<long>(PBS - used))
                << when << ": block " << s->slot_daddr << " used " << used;
        }
    }
    // Every block written; then leaves that are not cached are read: those
    // read partially hold exactly the block's used bytes on the file and a
    // zero tail, and so does the same leaf read whole after its entry is
    // dropped (the file's bytes behind them may be an earlier version's).
    void expectpartialmatcheswhole(std::mt19937& rng, int nleaves) {
        dbe_cache_flushbegin(go_.go_cache);
        while (dbe_cache_flushstep(go_.go_cache, ~0u) != 0) {
        }
        std::vector<dbe6btre_leafinfo> lv;
        dbe6btre_leavesbelow(&go_, dbe_btree_getrootaddr(t_), &lv);
        int seen = 0;
        for (int k = 0; k < 40 * nleaves && seen < nleaves; k++) {
            dbe_daddr_t a = lv[rng() % lv.size()].addr;
            char* buf = nullptr;
            dbe_cache_slot_t* s = dbe_cache_reach(go_.go_cache, a, DBE_CACHE_READIFCACHED, &buf, 0);
            if (s != nullptr) {
                dbe_cache_release(go_.go_cache, s, DBE_CACHE_CLEAN, 0);
                continue;
            }
            long partial = go_.go_cache->cache_npartialread;
            dbe_bnode_t* n = bnode_get(&go_, a, DBE_CACHE_READONLY);
            if (go_.go_cache->cache_npartialread == partial) {
                dbe_bnode_release(n, false);
                continue;
            }
            seen++;
            std::vector<ss_byte_t> part(n->n_p, n->n_p + PBS);
            dbe_bnode_release(n, false);
            std::vector<ss_byte_t> file = fileblock(a);
            std::size_t used = DBE_BNODE_HEADERLEN + ss_le_load2(&part[5]);
            ASSERT_LE(used, PBS);
            std::fill(file.begin() + static_cast<long>(used), file.end(), 0);
            EXPECT_EQ(part, file) << "leaf " << a;
            dbe_cache_dropaddr(go_.go_cache, a);
            n = bnode_get(&go_, a, DBE_CACHE_READONLY);
            EXPECT_EQ(go_.go_cache->cache_npartialread, partial + 1);
            EXPECT_EQ(std::vector<ss_byte_t>(n->n_p, n->n_p + PBS), part) << "leaf " << a;
            dbe_bnode_release(n, false);
        }
        EXPECT_EQ(seen, nleaves);
    }
    // Random inserts and deletes of ids below idrange (splits, merges of
    // emptied leaves, shrinking nodes), a checkpoint every 700 steps: the
    // walks' answers appended to *answers.
    void changes(std::mt19937& rng, int steps, long idrange, std::set<long>* in, std::string* answers,
                 bool checks) {
        for (int i = 0; i < steps; i++) {
            long id = static_cast<long>(rng() % static_cast<unsigned long>(idrange));
            std::vector<ss_byte_t> k = key(id);
            if (in->count(id) == 0 && rng() % 3 != 0) {
                ASSERT_EQ(dbe_btree_insert(t_, dbe_bkey_of(k.data()), nullptr), 0) << id;
                in->insert(id);
            } else if (in->count(id) != 0) {
                ASSERT_EQ(dbe_btree_delete(t_, dbe_bkey_of(k.data())), 0) << id;
                in->erase(id);
            }
            if (checks && i % 40 == 0) {
                expectzerotails("step " + std::to_string(i));
            }
            if (i % 500 == 499) {
                for (const std::string& w : walk()) answers->append(w);
            }
            if (i % 700 == 699) {
                dbe_header_setstorageroot(hdr(), dbe_btree_getrootaddr(t_));
                checkpoint();
            }
        }
    }
    // One whole session from an empty file: changes, a close; the final
    // file's bytes.
    std::string session(bool partial, unsigned seed, int steps, std::string* answers, long* p_partial) {
        std::remove("t.db");
        openwith(partial);
        // The creation time would differ between runs a second apart.
        dbe_header_setcreatime(hdr(), 1000);
        dbe_header_setdbstamp(hdr(), 2000);
        std::mt19937 rng(seed);
        std::set<long> in;
        changes(rng, steps, 3000, &in, answers, partial);
        if (partial) {
            std::mt19937 pick(seed + 100);  // the changes' draws stay those of the other run
            expectpartialmatcheswhole(pick, 5);
        }
        changes(rng, steps / 2, 3000, &in, answers, partial);
        for (const std::string& w : walk()) answers->append(w);
        *p_partial = go_.go_cache->cache_npartialread;
        partialwrites_ = go_.go_cache->cache_npartialwrite;
        closedb();
        return tav_test::read_file("t.db");
    }
    long partialwrites_ = 0;
};

// A file's bytes with every node block's bytes behind its used length
// zeroed: what partial writes leave there is an earlier version's.
std::string nodetailszeroed(std::string f) {
    for (std::size_t at = 0; at + PBS <= f.size(); at += PBS) {
        const ss_byte_t* b = reinterpret_cast<const ss_byte_t*>(f.data() + at);
        std::size_t used = DBE_BNODE_HEADERLEN + ss_le_load2(b + 5);
        if (b[0] == DBE_BLOCK_TREENODE && used <= PBS) {
            std::fill(f.begin() + static_cast<long>(at + used), f.begin() + static_cast<long>(at + PBS), '\0');
        }
    }
    return f;
}

// Partial reads and writes change nothing anyone sees: the same answers,
// the same file but for the bytes behind node blocks' used lengths.
TEST_F(dbe8cach_partial, RandomTreeRunEqualsTheRunWithWholeReads) {
    const int steps = std::getenv("TAV_LONG_TESTS") != nullptr ? 20000 : 4000;
    for (unsigned seed : {11u, 12u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::string on, off;
        long npartial_on = 0, npartial_off = 0;
        std::string file_on = nodetailszeroed(session(true, seed, steps, &on, &npartial_on));
        long writes_on = partialwrites_;
        std::string file_off = session(false, seed, steps, &off, &npartial_off);
        EXPECT_GT(npartial_on, steps / 10);
        EXPECT_EQ(npartial_off, 0);
        EXPECT_GT(writes_on, steps / 10);
        EXPECT_EQ(partialwrites_, 0);
        EXPECT_EQ(nodetailszeroed(file_off), file_off) << "whole writes put tails on the file";
        EXPECT_FALSE(on.empty());
        EXPECT_TRUE(on == off) << "the answers differ";
        ASSERT_EQ(file_on.size(), file_off.size());
        std::size_t at = 0;
        while (at < file_on.size() && file_on[at] == file_off[at]) at++;
        EXPECT_TRUE(file_on == file_off) << "the files differ at " << at;
    }
}

// A leaf written partly (its used bytes over an earlier, longer version on
// the file) and then made durable by a checkpoint, before a power loss that
// tears a later partial write: the recovered tree is the checkpoint's, the
// leaf is read whole (the table is empty after the open) with its tail
// zeroed in the slot, every key value of the checkpoint is found, and after
// more changes and a clean close the format checker passes the file.
TEST_F(dbe8cach_partial, PartlyWrittenLeafReadsBackAfterATornWriteAndTheRecovery) {
    openwith(true);
    std::set<long> in;
    for (long id = 0; id < 1500; id++) {
        std::vector<ss_byte_t> k = key(id);
        ASSERT_EQ(dbe_btree_insert(t_, dbe_bkey_of(k.data()), nullptr), 0) << id;
        in.insert(id);
    }
    dbe_header_setstorageroot(hdr(), dbe_btree_getrootaddr(t_));
    checkpoint();
    dbe_faulthooks::install();
    dbe_faulthooks::g.record = true;
    auto flush = [&] {
        dbe_cache_flushbegin(go_.go_cache);
        while (dbe_cache_flushstep(go_.go_cache, ~0u) != 0) {
        }
    };
    auto erase = [&](long id) {
        std::vector<ss_byte_t> k = key(id);
        ASSERT_EQ(dbe_btree_delete(t_, dbe_bkey_of(k.data())), 0) << id;
        in.erase(id);
    };
    // New blocks of this period (relocated paths) written whole, then
    // shrunk and written again: partly.
    for (long id = 0; id < 1500; id += 2) erase(id);
    flush();
    std::size_t from = dbe_faulthooks::g.events.size();
    for (long id = 1; id < 1500; id += 4) erase(id);
    flush();
    // A partly written leaf whose bytes behind its used length on the file
    // are not zero (the earlier version's).
    std::vector<dbe6btre_leafinfo> lv;
    dbe6btre_leavesbelow(&go_, dbe_btree_getrootaddr(t_), &lv);
    std::set<long> leaves;
    for (const dbe6btre_leafinfo& l : lv) leaves.insert(l.addr);
    // The last write of each block, from the end.
    dbe_daddr_t leaf = DBE_DADDR_NULL;
    std::set<dbe_daddr_t> seen;
    for (std::size_t i = dbe_faulthooks::g.events.size(); i > from && leaf == DBE_DADDR_NULL; i--) {
        const dbe_faulthooks::io_event& e = dbe_faulthooks::g.events[i - 1];
        dbe_daddr_t a = static_cast<dbe_daddr_t>(e.off / PBS);
        if (e.sync || e.off % PBS != 0 || !seen.insert(a).second) continue;
        if (e.bytes.size() >= PBS || leaves.count(a) == 0) continue;
        std::vector<ss_byte_t> b = fileblock(a);
        std::size_t used = DBE_BNODE_HEADERLEN + ss_le_load2(&b[5]);
        ASSERT_EQ(used, e.bytes.size());
        if (std::count(b.begin() + static_cast<long>(used), b.end(), 0) != static_cast<long>(PBS - used)) leaf = a;
    }
    ASSERT_NE(leaf, DBE_DADDR_NULL) << "no partly written leaf with an earlier version behind it";
    std::vector<ss_byte_t> written = fileblock(leaf);
    dbe_header_setstorageroot(hdr(), dbe_btree_getrootaddr(t_));
    checkpoint();
    std::vector<std::string> atcheckpoint = walk();
    ASSERT_EQ(atcheckpoint.size(), in.size());
    std::set<long> incheckpoint = in;

    // More changes, partly written blocks among their writes; the power
    // goes at the last partial write, torn after its first 100 bytes.
    std::string base = tav_test::read_file("t.db");
    std::size_t mark = dbe_faulthooks::g.events.size();
    for (long id = 3; id < 1500; id += 8) erase(id);
    flush();
    std::vector<dbe_faulthooks::io_event> ev(dbe_faulthooks::g.events.begin() + static_cast<long>(mark),
                                             dbe_faulthooks::g.events.end());
    dropall();
    EXPECT_GT(dbe_faulthooks::mapped_writes(), 0u);
    dbe_faulthooks::uninstall();
    std::size_t end = 0;
    for (std::size_t i = 0; i < ev.size(); i++) {
        if (!ev[i].sync && ev[i].bytes.size() < PBS) end = i + 1;
    }
    ASSERT_GT(end, 0u);
    std::size_t lastsync = 0;
    for (std::size_t i = 0; i < end; i++) {
        if (ev[i].sync) lastsync = i + 1;
    }
    ASSERT_LT(lastsync, end) << "the torn write must come after the last sync";
    std::string img = dbe_faulthooks::power_loss_image(
        base, ev, end, [](std::size_t) { return true; }, [](std::size_t) { return std::size_t(100); });
    {
        std::ofstream out("t.db", std::ios::binary | std::ios::trunc);
        out.write(img.data(), static_cast<std::streamsize>(img.size()));
    }
    ASSERT_EQ(img.size() % PBS, 0u);
    recoveropen();
    long reads = go_.go_cache->cache_nread;
    long partial = go_.go_cache->cache_npartialread;
    dbe_bnode_t* n = bnode_get(&go_, leaf, DBE_CACHE_READONLY);
    EXPECT_EQ(go_.go_cache->cache_nread, reads + 1);
    EXPECT_EQ(go_.go_cache->cache_npartialread, partial);
    std::vector<ss_byte_t> slot(n->n_p, n->n_p + PBS);
    dbe_bnode_release(n, false);
    std::size_t used = DBE_BNODE_HEADERLEN + ss_le_load2(&written[5]);
    EXPECT_EQ(fileblock(leaf), written);
    std::vector<ss_byte_t> want = written;
    std::fill(want.begin() + static_cast<long>(used), want.end(), 0);
    EXPECT_EQ(slot, want);
    EXPECT_TRUE(walk() == atcheckpoint);
    std::string more;
    std::mt19937 rng(41);
    std::set<long> now = incheckpoint;
    changes(rng, 400, 2000, &now, &more, true);
    closedb();
    EXPECT_EQ(dbe0db_fx::checkfile(), "");
}

// A session with partial reads that crashes: power loss at writes after the
// last sync keeps any subset of them, the last one torn.  The reopened file
// holds the tree of the last checkpoint; after more changes and a clean
// close the format checker passes it.
TEST_F(dbe8cach_partial, CrashAndPowerLossLeaveASoundFile) {
    openwith(true);
    std::mt19937 rng(31);
    std::set<long> in;
    std::string answers;
    changes(rng, 1500, 2000, &in, &answers, false);
    closedb();
    std::string base = tav_test::read_file("t.db");
    dbe_faulthooks::install();
    dbe_faulthooks::g.record = true;
    openwith(true);
    // Reads of blocks this session wrote are partial from here on.
    changes(rng, 600, 2000, &in, &answers, false);
    dbe_header_setstorageroot(hdr(), dbe_btree_getrootaddr(t_));
    checkpoint();
    std::set<long> atcheckpoint = in;
    std::size_t cpevents = dbe_faulthooks::g.events.size();
    changes(rng, 400, 2000, &in, &answers, false);
    EXPECT_GT(go_.go_cache->cache_npartialread, 100);
    dropall();  // the crash: nothing more is written
    std::vector<dbe_faulthooks::io_event> ev = dbe_faulthooks::g.events;
    EXPECT_GT(dbe_faulthooks::mapped_writes(), 0u);
    dbe_faulthooks::uninstall();
    ASSERT_GT(ev.size(), cpevents + 2);

    const int points = std::getenv("TAV_LONG_TESTS") != nullptr ? 12 : 3;
    std::mt19937 prng(32);
    for (int pt = 0; pt < points; pt++) {
        std::size_t end = pt == 0 ? ev.size() : cpevents + 1 + prng() % (ev.size() - cpevents);
        SCOPED_TRACE("power loss at event " + std::to_string(end));
        std::string img = dbe_faulthooks::power_loss_image(
            base, ev, end, [&](std::size_t) { return prng() % 2 == 0; },
            [&](std::size_t n) { return n / 512 == 0 ? 0 : 512 * (prng() % (n / 512)); });
        {
            std::ofstream out("t.db", std::ios::binary | std::ios::trunc);
            out.write(img.data(), static_cast<std::streamsize>(img.size()));
        }
        std::string done = tav_test::read_file("t.db");
        if (done.size() % PBS != 0) {
            ASSERT_EQ(truncate("t.db", static_cast<off_t>(done.size() / PBS * PBS)), 0);
        }
        recoveropen();
        // The tree of the checkpoint, read twice (the second time partially).
        std::set<long> now = atcheckpoint;
        std::vector<std::string> first = walk();
        EXPECT_EQ(first.size(), now.size());
        EXPECT_TRUE(walk() == first);
        std::string more;
        changes(rng, 300, 2000, &now, &more, true);
        closedb();
        EXPECT_EQ(dbe0db_fx::checkfile(), "");
    }
}

}  // namespace

}  // namespace dbe8cach_partial_test
