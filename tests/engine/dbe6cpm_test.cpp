// Tests of the checkpoint manager over a tree of random changes, driven the
// way the database object drives it (start, flush steps, end; restore,
// reconcile, deletion of the predecessor and release at a recovering open):
// checkpoint cycles with a snapshot and the retention rules, the crash cases
// (after the headers of a checkpoint, during its flush steps), an empty
// checkpoint list at restore, damaged records, a full disk during a
// checkpoint, power loss at each write of a checkpoint (writes counted in a
// dry run through the file hooks), and the rule that between one
// checkpoint's header write and the next no write touches a block that
// checkpoint's image reaches.  The checker runs on every file left closed.
#include "engine/dbe6cpm.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/dbe6btre.h"
#include "engine/dbe7hdr.h"
#include "engine/dbe8clst.h"
#include "engine/dbe8cpls.h"
#include "engine/dbe8flst.h"
#include "engine/dbe8msg.h"
#include "engine/dbe8trxl.h"
#include "services/ssc.h"
#include "services/ssdebug_scratch.h"
#include "services/ssfile.h"
#include "services/su0inifi.h"
#include "services/su0vfil.h"
#include "tools/tavchk.h"
#include "types/uti0vai.h"
#include "types/va_testutil.h"
#include "dbe_faulthooks.h"
#include "tav_testutil.h"

namespace dbe6cpm_test {

namespace {

constexpr unsigned BS = 2048;
constexpr dbe_daddr_t NIL = DBE_DADDR_NULL;
constexpr int CP = DBE_BLOCK_CPRECORD;
constexpr int SS = DBE_BLOCK_SSRECORD;

typedef std::set<std::string> model_t;

void spill(const std::string& name, const std::string& data)
{
    std::ofstream(name, std::ios::binary | std::ios::trunc) << data;
}

// The checker's errors on the database file, one a line ("" when it
// passes); the whole result to *res when given.
std::string checker_errors(bool clean = true, tavchk::result* res = nullptr)
{
    tavchk::options opt;
    opt.files.push_back("t.db");
    opt.clean = clean;
    tavchk::result mine;
    tavchk::result* r = res != nullptr ? res : &mine;
    tavchk::check(opt, r);
    return tavchk::errors_text(*r);
}

// ---- the database: file set, checkpoint manager, one tree -------------------------

class dbe6cpm : public dbe_faulthooks::fixture {
protected:
    void SetUp() override {
        dbe_faulthooks::fixture::SetUp();
        config("t.db 2147483647");
    }
    void TearDown() override {
        crash();
        if (cfg_ != nullptr) {
            dbe_cfg_done(cfg_);
            su_inifile_done(ini_);
        }
        dbe_faulthooks::fixture::TearDown();
    }
    void config(const std::string& spec) {
        if (cfg_ != nullptr) {
            dbe_cfg_done(cfg_);
            su_inifile_done(ini_);
        }
        spill("tavro.ini", "[IndexFile]\nFileSpec_1 = " + spec +
                               "\nBlockSize = 2048\nCacheSize = 262144\nExtendIncrement = 10\n");
        int found = 0;
        ini_ = su_inifile_init("tavro.ini", &found);
        ASSERT_EQ(found, 1);
        cfg_ = dbe_cfg_init(ini_);
    }
    dbe_finfo_t* fi() { return dbe_file_getfinfo(file_, 0); }
    dbe_header_t* hdr() { return fi()->fi_header; }
    ss_uint4_t cpnum() { return go_.go_cpnum; }

    // Opens the database as the database object does: header check, and
    // after a crash the restore, the lists opened for recovery, reconcile,
    // deletion of the restored checkpoint's predecessor and release.  The
    // header check's answer (-1 for a new file) or the restore's error.
    int open_db() {
        file_ = dbe_file_init(cfg_);
        cpm_ = dbe_cpm_init(file_);
        tb_ = dbe_trxbuf_init(101, 0);
        int rc = -1;
        bool recovery = false;
        if (!fi()->fi_newfile) {
            rc = dbe_file_checkheaders(file_);
            if (rc == DBE_WARN_HEADERSINCONSISTENT || rc == DBE_WARN_DATABASECRASHED) {
                int r = dbe_cpm_restorelatest(cpm_);
                if (r != 0) {
                    return r;
                }
                recovery = true;
                restored_ = cpm_->cpm_cpnum;
                dbe_header_setstate(hdr(), DBE_HEADER_STATE_OPEN);
                dbe_file_writeheaders(file_);
            } else {
                EXPECT_EQ(rc, 0);
            }
        }
        dbe_file_initlists(file_, cfg_, recovery);
        std::memset(&go_, 0, sizeof go_);
        dbe_bkey_initbkeyinfo(&ki_, dbe_bnode_maxkeylen(BS));
        go_.go_blocksize = BS;
        dbe_bnode_setcache(&go_, fi()->fi_cache);
        go_.go_freelist = fi()->fi_freelist;
        go_.go_chlist = fi()->fi_chlist;
        go_.go_cpnum = dbe_header_getcpnum(hdr());
        go_.go_trxbuf = tb_;
        go_.go_bkeyinfo = &ki_;
        if (recovery) {
            dbe_cpm_reconcilecplist(cpm_);
            ss_uint4_t q = dbe_cpm_getprevcheckpoint(cpm_, cpnum() - 1);
            if (q != 0) {
                dbe_cpm_deletecp(cpm_, q);
            }
            dbe_cpm_releasecpdata(cpm_);
        }
        if (rc != -1) {
            dbe_trxbuf_load(tb_, fi()->fi_cache, dbe_header_gettrxlistaddr(hdr()),
                            dbe_header_getstmttrxlistaddr(hdr()));
        }
        if (rc == 0) {
            // The first change of a cleanly closed database: its saved lists go.
            EXPECT_EQ(dbe_trxlist_freechain(dbe_header_gettrxlistaddr(hdr()), fi()->fi_cache,
                                            fi()->fi_freelist, fi()->fi_chlist, cpnum()),
                      0);
            EXPECT_EQ(dbe_trxlist_freechain(dbe_header_getstmttrxlistaddr(hdr()), fi()->fi_cache,
                                            fi()->fi_freelist, fi()->fi_chlist, cpnum()),
                      0);
        }
        // A recovering open's lists were the record's: the release gave
        // their blocks to the change list.
        dbe_header_settrxlistaddr(hdr(), NIL);
        dbe_header_setstmttrxlistaddr(hdr(), NIL);
        dbe_header_setstate(hdr(), DBE_HEADER_STATE_OPEN);
        dbe_file_writeheaders(file_);
        tree_ = dbe_btree_init(&go_, dbe_header_gettamselroot(hdr()));
        return rc;
    }
    // Checkpoint start (kind 6 or 7): records, counters left as they are,
    // the tree root, then period c + 1.
    void cp_start(int type) {
        ss_uint4_t c = cpnum();
        models_[c] = model_;
        dbe_cpm_newcprecords(cpm_, c, type, 1000 + c);
        dbe_cpm_savecpdata(cpm_, tb_, nullptr, NIL, dbe_btree_getrootaddr(tree_), NIL, NIL);
        go_.go_cpnum = c + 1;
    }
    void cp_steps() {
        while (dbe_cpm_flushstep(cpm_) != 0) {
        }
    }
    // Checkpoint end, up to and with the header write.
    void cp_headers() {
        dbe_cpm_updateheaders(cpm_);
        dbe_file_writeheaders(file_);
    }
    void cp_finish() {
        ss_uint4_t c = cpm_->cpm_cpnum;
        ss_uint4_t q = dbe_cpm_getprevcheckpoint(cpm_, c);
        if (q != 0) {
            dbe_cpm_deletecp(cpm_, q);
        }
        dbe_cpm_releasecpdata(cpm_);
    }
    void checkpoint(int type = CP) {
        cp_start(type);
        cp_steps();
        cp_headers();
        cp_finish();
    }
    // The close: a checkpoint, the tree root and the transaction buffer into
    // the header, the clean flush.
    void close_db() {
        checkpoint();
        dbe_header_settamselroot(hdr(), dbe_btree_done(tree_));
        tree_ = nullptr;
        dbe_daddr_t a5, a13;
        dbe_trxbuf_save(tb_, fi()->fi_cache, fi()->fi_freelist, cpnum(), &a5, &a13);
        dbe_header_settrxlistaddr(hdr(), a5);
        dbe_header_setstmttrxlistaddr(hdr(), a13);
        dbe_file_flushclean(file_);
        crash();
    }
    // Frees everything without writing a block (a process crash).
    void crash() {
        if (tree_ != nullptr) {
            (void)dbe_btree_done(tree_);
            tree_ = nullptr;
        }
        if (cpm_ != nullptr) {
            dbe_cpm_done(cpm_);
            cpm_ = nullptr;
        }
        if (file_ != nullptr) {
            dbe_file_done(file_);
            file_ = nullptr;
        }
        if (tb_ != nullptr) {
            dbe_trxbuf_done(tb_);
            tb_ = nullptr;
        }
    }

    std::vector<ss_byte_t> keyof(const std::string& s) {
        ss_byte_t idb[VA_LONGBUFSIZE];
        va_setlong(va_of(idb), 8000);
        vatest::tuple t({std::string(reinterpret_cast<char*>(idb + 1), va_netlen(va_of(idb))), s});
        dbe_bkey_t* k = dbe_bkey_initleaf(&ki_, 0, 0, t.get());
        std::vector<ss_byte_t> b(dbe_bkey_bytes(k), dbe_bkey_bytes(k) + dbe_bkey_getlength(k));
        dbe_bkey_done(k);
        return b;
    }
    // n random inserts and deletes (a third deletes), and a few committed
    // transactions for the transaction lists.
    void change(std::mt19937& rng, int n) {
        for (int i = 0; i < n; i++) {
            if (!model_.empty() && rng() % 3 == 0) {
                // The first key at or after a random one (no walk of the set).
                auto it = model_.lower_bound(std::string(1, static_cast<char>('a' + rng() % 26)) +
                                             static_cast<char>('a' + rng() % 26));
                if (it == model_.end()) {
                    it = model_.begin();
                }
                std::vector<ss_byte_t> k = keyof(*it);
                ASSERT_EQ(dbe_btree_delete(tree_, dbe_bkey_of(k.data())), 0);
                model_.erase(it);
            } else {
                std::string s(8 + rng() % 80, 'a');
                for (char& ch : s) {
                    ch = static_cast<char>('a' + rng() % 26);
                }
                if (model_.insert(s).second) {
                    std::vector<ss_byte_t> k = keyof(s);
                    ASSERT_EQ(dbe_btree_insert(tree_, dbe_bkey_of(k.data()), nullptr), 0);
                }
            }
        }
        for (int i = 0; i < 3; i++) {
            dbe_trxinfo_t* ti = dbe_trxinfo_init();
            ti->ti_state = DBE_TRXST_COMMIT;
            ti->ti_trxid = ++trxid_;
            ti->ti_committrxnum = trxid_;
            dbe_trxbuf_addinfo(tb_, ti);
            dbe_trxinfo_unlink(ti);
        }
    }
    // Node addresses of the tree at root and the number of its leaf keys.
    void tree_nodes(dbe_daddr_t root, std::set<dbe_daddr_t>* nodes, std::size_t* nkeys) {
        std::vector<dbe_daddr_t> todo{root};
        while (!todo.empty()) {
            dbe_daddr_t a = todo.back();
            todo.pop_back();
            ASSERT_TRUE(nodes->insert(a).second) << "node " << a << " reached twice";
            dbe_bnode_t* n = dbe_bnode_gettrapped(&go_, a);
            ASSERT_NE(n, nullptr) << "node " << a;
            if (dbe_bnode_isleaf(n)) {
                *nkeys += n->n_count;
            }
            for (ss_uint4_t i = 0; !dbe_bnode_isleaf(n) && i < n->n_count; i++) {
                todo.push_back(static_cast<dbe_daddr_t>(dbe_bkey_getaddr(dbe_bnode_keyat(n, i))));
            }
            dbe_bnode_release(n, false);
        }
    }
    // The open tree holds exactly m (and the sentinel).
    void expect_content(const model_t& m) {
        ASSERT_TRUE(dbe_btree_check(tree_, true));
        std::set<dbe_daddr_t> nodes;
        std::size_t nkeys = 0;
        tree_nodes(dbe_btree_getrootaddr(tree_), &nodes, &nkeys);
        EXPECT_EQ(nkeys, m.size() + 1);
        for (const std::string& s : m) {
            std::vector<ss_byte_t> k = keyof(s);
            ASSERT_TRUE(dbe_btree_exists(tree_, dbe_bkey_of(k.data()))) << s;
        }
    }
    std::vector<ss_uint4_t> live() {
        std::vector<ss_uint4_t> out;
        dbe_cplist_t* l = fi()->fi_cplist;
        for (ss_uint4_t c = dbe_cplist_last(l); c != 0; c = dbe_cplist_prev(l, c)) {
            out.insert(out.begin(), c);
        }
        return out;
    }
    // A database whose checkpoints so far have these kinds (numbers 1, 2,
    // ...), with changes before each.
    void build(const std::vector<int>& kinds, std::mt19937& rng) {
        ASSERT_EQ(open_db(), -1);
        for (int k : kinds) {
            change(rng, 150);
            checkpoint(k);
        }
    }

    su_inifile_t* ini_ = nullptr;
    dbe_cfg_t* cfg_ = nullptr;
    dbe_file_t* file_ = nullptr;
    dbe_cpm_t* cpm_ = nullptr;
    dbe_trxbuf_t* tb_ = nullptr;
    dbe_btree_t* tree_ = nullptr;
    dbe_gobj_t go_{};
    dbe_bkeyinfo_t ki_{};
    model_t model_;
    std::map<ss_uint4_t, model_t> models_;  // content at each checkpoint's start
    ss_int4_t trxid_ = 0;
    ss_uint4_t restored_ = 0;
};

// ---- cycles and retention ---------------------------------------------------------

TEST_F(dbe6cpm, cycles_keep_the_newest_checkpoint_and_the_snapshots)
{
    std::mt19937 rng(16);
    ASSERT_EQ(open_db(), -1);
    const int kinds[] = {CP, CP, SS, CP, CP, CP, SS, CP, CP, CP};
    std::vector<ss_uint4_t> snaps;
    for (int k : kinds) {
        change(rng, 200);
        ss_uint4_t c = cpnum();
        checkpoint(k);
        if (k == SS) {
            snaps.push_back(c);
        }
        std::vector<ss_uint4_t> want = snaps;
        if (k == CP) {
            want.push_back(c);
        }
        EXPECT_EQ(live(), want) << "after checkpoint " << c;
        EXPECT_EQ(dbe_cpm_getlastcp(cpm_), c);
        EXPECT_EQ(dbe_header_getcpnum(hdr()), c + 1);
        EXPECT_EQ(dbe_cpm_gettimestamp(cpm_), 1000 + c);
        expect_content(model_);
    }
    close_db();
    EXPECT_EQ(checker_errors(), "");
    ASSERT_EQ(open_db(), 0);
    expect_content(model_);
    change(rng, 100);
    close_db();
    EXPECT_EQ(checker_errors(), "");
}

TEST_F(dbe6cpm, change_lists_of_several_blocks_are_carried_and_freed)
{
    // A tree of a few hundred nodes: one period's old versions fill more
    // than one change-list block (254 entries), and the snapshot's share is
    // carried over in working lists of several blocks.
    std::mt19937 rng(70);
    const int n = std::getenv("TAV_LONG_TESTS") != nullptr ? 80000 : 24000;
    ASSERT_EQ(open_db(), -1);
    change(rng, n);
    checkpoint(SS);
    change(rng, n);
    checkpoint();
    // The live change list now holds what the snapshot keeps: blocks.
    std::size_t nblocks = 0, nentries = 0;
    dbe_chlist_iter_t* it = dbe_chlist_iterinit(fi()->fi_chlist);
    do {
        ss_uint4_t e;
        dbe_daddr_t a;
        nblocks++;
        while (dbe_chlist_iternext(it, &e, &a)) {
            nentries++;
        }
    } while (dbe_chlist_iternextblock(it));
    dbe_chlist_iterdone(it);
    EXPECT_GE(nblocks, 3u);
    EXPECT_GT(nentries, 254u);
    change(rng, n / 2);
    checkpoint();
    EXPECT_EQ(live(), (std::vector<ss_uint4_t>{1, 3}));
    close_db();
    EXPECT_EQ(checker_errors(), "");
    ASSERT_EQ(open_db(), 0);
    expect_content(model_);
    change(rng, n / 2);
    close_db();
    EXPECT_EQ(checker_errors(), "");
}

struct retention_case {
    std::vector<int> before;     // kinds of checkpoints 1, 2, ...
    std::vector<ss_uint4_t> live_before;
    ss_uint4_t deleted;          // by the end of the next checkpoint, 0 none
    std::vector<ss_uint4_t> live_after;
};

TEST_F(dbe6cpm, retention_table)
{
    const retention_case cases[] = {
        // {3 (snapshot), 6}: the end of 7 deletes 6.
        {{CP, CP, SS, CP, CP, CP}, {3, 6}, 6, {3, 7}},
        // {6 (snapshot)}: the end of 7 deletes nothing.
        {{CP, CP, CP, CP, CP, SS}, {6}, 0, {6, 7}},
        // {5, 6} is never live after an end: 6's end deleted 5.
        {{CP, CP, CP, CP, CP, CP}, {6}, 6, {7}},
    };
    int n = 0;
    for (const retention_case& rc : cases) {
        SCOPED_TRACE("case " + std::to_string(n++));
        std::mt19937 rng(7);
        model_.clear();
        build(rc.before, rng);
        EXPECT_EQ(live(), rc.live_before);
        change(rng, 150);
        EXPECT_EQ(dbe_cpm_getprevcheckpoint(cpm_, 7), rc.deleted);
        checkpoint();
        EXPECT_EQ(live(), rc.live_after);
        close_db();
        EXPECT_EQ(checker_errors(), "");
        std::remove("t.db");
    }
}

// ---- crashes ------------------------------------------------------------------------

TEST_F(dbe6cpm, crash_after_the_headers_restores_it_and_deletes_its_predecessor)
{
    struct crash_case {
        std::vector<int> before;  // kinds of checkpoints 1 to 6
        int kind;                 // of checkpoint 7, cut after its header write
        std::vector<ss_uint4_t> live;
    };
    const crash_case cases[] = {
        {{CP, CP, CP, CP, CP, CP}, CP, {7}},
        {{CP, CP, CP, CP, CP, CP}, SS, {7}},
        {{CP, CP, SS, CP, CP, CP}, CP, {3, 7}},
        {{CP, CP, CP, CP, CP, SS}, CP, {6, 7}},
    };
    for (const crash_case& cc : cases) {
        SCOPED_TRACE("case " + std::to_string(&cc - cases));
        crash();
        std::remove("t.db");
        model_.clear();
        std::mt19937 rng(61);
        build(cc.before, rng);
        change(rng, 200);
        cp_start(cc.kind);
        change(rng, 50);  // the next period's work runs between the steps
        cp_steps();
        cp_headers();
        ASSERT_EQ(live().back(), 7u);
        crash();

        model_t want = models_[7];
        EXPECT_EQ(open_db(), DBE_WARN_DATABASECRASHED);
        EXPECT_EQ(restored_, 7u);
        EXPECT_EQ(live(), cc.live);
        EXPECT_EQ(dbe_header_getcpnum(hdr()), 8u);
        EXPECT_EQ(dbe_cpm_gettimestamp(cpm_), 1007u);
        model_ = want;
        expect_content(model_);
        change(rng, 100);
        close_db();
        EXPECT_EQ(checker_errors(), "");
    }
}

TEST_F(dbe6cpm, crash_during_the_steps_restores_the_previous_and_reconciles)
{
    std::mt19937 rng(62);
    build({CP, CP, CP, CP, CP, CP}, rng);
    change(rng, 4000);
    cp_start(CP);
    // Two flush steps, then the crash: the headers still name 6, whose
    // checkpoint list does not hold 7.
    ASSERT_EQ(dbe_cpm_flushstep(cpm_), 1);
    ASSERT_EQ(dbe_cpm_flushstep(cpm_), 1);
    change(rng, 100);
    crash();

    EXPECT_EQ(open_db(), DBE_WARN_DATABASECRASHED);
    EXPECT_EQ(restored_, 6u);
    EXPECT_EQ(live(), (std::vector<ss_uint4_t>{6}));
    model_ = models_[6];
    expect_content(model_);
    close_db();
    EXPECT_EQ(checker_errors(), "");
}

TEST_F(dbe6cpm, flush_steps_write_at_most_20_blocks_each)
{
    std::mt19937 rng(69);
    build({CP}, rng);
    change(rng, 3000);
    cp_start(CP);
    std::vector<int> perstep;
    for (;;) {
        long before = dbe_faulthooks::g.nwrites;
        int more = dbe_cpm_flushstep(cpm_);
        perstep.push_back(static_cast<int>(dbe_faulthooks::g.nwrites - before));
        if (more == 0) {
            break;
        }
    }
    ASSERT_GE(perstep.size(), 3u);
    int total = 0;
    for (std::size_t i = 0; i < perstep.size(); i++) {
        EXPECT_LE(perstep[i], 20) << "step " << i;
        total += perstep[i];
    }
    // Full steps until the blocks run out; the step that writes the last
    // ones answers 0, and so does the idle manager.
    EXPECT_EQ(perstep[0], 20);
    EXPECT_EQ(static_cast<std::size_t>((total + 19) / 20), perstep.size());
    EXPECT_EQ(dbe_cpm_flushstep(cpm_), 0);
    cp_headers();
    cp_finish();
    close_db();
    EXPECT_EQ(checker_errors(), "");
}

TEST_F(dbe6cpm, restore_without_a_checkpoint_answers_10010)
{
    std::mt19937 rng(63);
    ASSERT_EQ(open_db(), -1);
    change(rng, 100);
    crash();
    EXPECT_EQ(open_db(), DBE_ERR_NOCHECKPOINT);
    crash();
}

TEST_F(dbe6cpm, damaged_record_ends_with_the_file_error)
{
    std::mt19937 rng(65);
    build({CP, CP}, rng);
    change(rng, 100);
    dbe_daddr_t rec = dbe_cplist_getaddr(fi()->fi_cplist, 2);
    crash();
    // The newest record, which the restore reads, turned into a tree node.
    std::string img = tav_test::read_file("t.db");
    img[static_cast<std::size_t>(rec) * BS] = 11;
    spill("t.db", img);
    EXPECT_EXIT(
        {
            dbe_faulthooks::death_setup();
            (void)open_db();
        },
        ::testing::ExitedWithCode(3),
        "Database file inconsistent.*checkpoint record block " + std::to_string(rec) + ": block type 11");
}

// ---- a full disk ----------------------------------------------------------------------

TEST_F(dbe6cpm, full_disk_during_a_checkpoint_ends_with_the_file_error_and_recovers)
{
    // The file may not grow past 300 blocks; the first case takes every block
    // left, so that the checkpoint's first allocation fails; the second lets
    // the disk refuse every write from the flush steps on.
    for (int failwrites = 0; failwrites < 2; failwrites++) {
        SCOPED_TRACE(failwrites ? "writes refused" : "no block left");
        crash();
        std::remove("t.db");
        model_.clear();
        models_.clear();
        config("t.db " + std::to_string(300 * BS));
        std::mt19937 rng(64);
        build({CP, CP}, rng);
        change(rng, 200);
        model_t want = models_[2];
        if (failwrites == 0) {
            dbe_daddr_t a;
            while (dbe_freelist_alloc(fi()->fi_freelist, &a) == 0) {
            }
            EXPECT_EXIT(
                {
                    dbe_faulthooks::death_setup();
                    checkpoint();
                },
                ::testing::ExitedWithCode(3), "Check possible error info from file taverror.out");
        } else {
            EXPECT_EXIT(
                {
                    dbe_faulthooks::death_setup();
                    cp_start(CP);
                    dbe_faulthooks::g.fail_writes = true;
                    cp_steps();
                },
                ::testing::ExitedWithCode(3), "Check possible error info from file taverror.out");
        }
        crash();
        EXPECT_EQ(open_db(), DBE_WARN_DATABASECRASHED);
        EXPECT_EQ(restored_, 2u);
        model_ = want;
        expect_content(model_);
        change(rng, 50);
        close_db();
        EXPECT_EQ(checker_errors(), "");
    }
}

// ---- the image stays untouched -------------------------------------------------------

TEST_F(dbe6cpm, no_write_reaches_the_last_checkpoint_before_the_next_header_write)
{
    std::mt19937 rng(66);
    build({CP, SS, CP}, rng);
    ss_uint4_t rounds = std::getenv("TAV_LONG_TESTS") != nullptr ? 12 : 4;
    for (ss_uint4_t r = 0; r < rounds; r++) {
        ss_uint4_t c = cpm_->cpm_cpnum;
        // What checkpoint c holds: its image, from the file as the end left
        // it, and what the live change list keeps for it and the snapshot.
        tavchk::result res;
        std::string errs = checker_errors(false, &res);
        ASSERT_EQ(res.image_blocks.count(c), 1u) << errs;
        std::set<dbe_daddr_t> held(res.image_blocks[c].begin(), res.image_blocks[c].end());
        ASSERT_FALSE(held.empty());
        dbe_chlist_iter_t* it = dbe_chlist_iterinit(fi()->fi_chlist);
        do {
            ss_uint4_t e;
            dbe_daddr_t a;
            while (dbe_chlist_iternext(it, &e, &a)) {
                held.insert(a);
            }
        } while (dbe_chlist_iternextblock(it));
        dbe_chlist_iterdone(it);

        dbe_faulthooks::g.events.clear();
        dbe_faulthooks::g.record = true;
        change(rng, 400);
        cp_start(r % 3 == 2 ? SS : CP);
        change(rng, 100);
        cp_steps();
        cp_headers();
        dbe_faulthooks::g.record = false;
        cp_finish();
        std::vector<long> wb = dbe_faulthooks::write_blocks(BS);
        std::set<dbe_daddr_t> written(wb.begin(), wb.end());
        for (dbe_daddr_t w : written) {
            EXPECT_EQ(held.count(w), 0u) << "block " << w << " of checkpoint " << c << " written";
        }
        EXPECT_GT(written.size(), 10u);
    }
    close_db();
    EXPECT_EQ(checker_errors(), "");
}

// ---- power loss at each write of a checkpoint ------------------------------------------

class dbe6cpm_powerloss : public dbe6cpm {
protected:
    void SetUp() override {
        dbe6cpm::SetUp();
        std::mt19937 rng(67);
        build({CP, SS, CP}, rng);
        change(rng, 300);
        close_db();
        ASSERT_EQ(checker_errors(), "");
        base_ = tav_test::read_file("t.db");
        before_ = model_;
        last_ = 4;  // the checkpoint the close took
    }
    // The session in a child: open, changes, one checkpoint, every write and
    // sync recorded (those of the checkpoint tagged 1) and handed back in
    // trace.bin; the content at the checkpoint's start goes to model.txt.
    void run_child(std::vector<dbe_faulthooks::io_event>* ev) {
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            // The child's console text goes to child.out.
            if (std::freopen("child.out", "w", stdout) == nullptr || dup2(fileno(stdout), 2) < 0) {
                _exit(7);
            }
            dbe_faulthooks::g.record = true;
            if (open_db() != 0) {
                _exit(9);
            }
            std::mt19937 rng(68);
            change(rng, 500);
            dbe_faulthooks::g.tag = 1;
            checkpoint();
            dbe_faulthooks::g.tag = 0;
            std::ofstream m("model.txt", std::ios::binary);
            for (const std::string& k : models_[last_ + 1]) {
                m << k << "\n";
            }
            m.close();
            _exit(dbe_faulthooks::save_events("trace.bin", dbe_faulthooks::g.events) && m ? 0 : 8);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << tav_test::read_file("child.out");
        ASSERT_TRUE(dbe_faulthooks::load_events("trace.bin", ev));
        std::string m = tav_test::read_file("model.txt");
        after_.clear();
        for (std::size_t a = 0, b; a < m.size(); a = b + 1) {
            b = m.find('\n', a);
            after_.insert(m.substr(a, b - a));
        }
    }
    std::string base_;
    model_t before_, after_;
    ss_uint4_t last_ = 0;
};

TEST_F(dbe6cpm_powerloss, each_write_of_a_checkpoint_reopens_at_the_newest_complete_one)
{
    std::vector<dbe_faulthooks::io_event> ev;
    run_child(&ev);
    const int subsets = std::getenv("TAV_LONG_TESTS") != nullptr ? 6 : 1;
    std::mt19937 rng(1607);
    std::size_t nwrites = 0, nnew = 0;
    for (std::size_t k = 0; k < ev.size(); k++) {
        if (ev[k].sync || ev[k].tag != 1) {
            continue;
        }
        nwrites++;
        for (int sub = 0; sub < subsets; sub++) {
            SCOPED_TRACE("power loss at write " + std::to_string(k) + ", subset " + std::to_string(sub));
            // Synced writes are on the disk; later ones each may be; the
            // interrupted one is cut at a sector.
            std::string img = dbe_faulthooks::power_loss_image(
                base_, ev, k + 1, [&](std::size_t i) { return i == k || rng() % 2 == 0; },
                [&](std::size_t n) { return n / 512 == 0 ? 0 : 512 * (rng() % (n / 512)); });
            spill("t.db", img);
            int rc = open_db();
            ASSERT_TRUE(rc == DBE_WARN_DATABASECRASHED || rc == DBE_WARN_HEADERSINCONSISTENT) << rc;
            ASSERT_TRUE(restored_ == last_ || restored_ == last_ + 1) << restored_;
            nnew += restored_ == last_ + 1;
            model_ = restored_ == last_ ? before_ : after_;
            expect_content(model_);
            close_db();
            // A torn append leaves part of a block past the file's end, which
            // the split file does not count and a later growth completes.
            std::string done = tav_test::read_file("t.db");
            if (done.size() % BS != 0) {
                ASSERT_EQ(truncate("t.db", static_cast<off_t>(done.size() / BS * BS)), 0);
            }
            ASSERT_EQ(checker_errors(), "");
        }
    }
    EXPECT_GT(nwrites, 20u);
    EXPECT_GT(nnew, 0u);  // the crashes after the header write restore the new one
}

}  // namespace

}  // namespace dbe6cpm_test
