// Tests of the main-memory index: unique inserts and row ids, isolation by
// row locks (a foreign search waits or is refused, then sees the row after
// commit or nothing after rollback), deletes, statement rollback, dead
// entries met by inserts and searches, searches with bounds, constraints,
// both directions and reset, and the image: save and load over reopen and
// checkpoint cycles with a steady blob count, write failures, and damaged
// images answering 10002.  The image goes to an in-memory blob store
// standing in for blob storage.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/dbe6bnod.h"
#include "engine/dbe6mmi.h"
#include "engine/dbe8msg.h"
#include "services/su0svfil.h"
#include "tools/tavchk.h"
#include "types/rs0sysi.h"
#include "types/uti0vai.h"
#include "types/va_testutil.h"

namespace dbe6mmi_test {

namespace {

using vatest::tuple;

constexpr long KEYID = 5000;

std::string field(ss_int4_t v) {
    ss_byte_t b[VA_LONGBUFSIZE];
    va_setlong(va_of(b), v);
    return std::string(reinterpret_cast<char*>(b + 1), va_netlen(va_of(b)));
}

// A key v-tuple {key id, v} (and an optional text field).
tuple keyv(ss_int4_t v, long keyid = KEYID, const std::string& text = "") {
    vatest::fields_t f{field(static_cast<ss_int4_t>(keyid)), field(v)};
    if (!text.empty()) f.push_back(text + '\0');
    return tuple(f);
}

ss_int4_t value_of(const dbe_bkey_t* k) { return va_getlong(vtpl_getva_at(dbe_bkey_getvtpl(k), 1)); }

// The blob store stand-in: whole blobs by first block address.
struct blobstore {
    std::map<dbe_daddr_t, std::vector<ss_byte_t>> blobs;
    dbe_daddr_t next = 100;
    int failwrite = -1;  // the write call that fails (0 = the first), -1 never
    int writes = 0;
    int aborts = 0;
    struct writer {
        blobstore* s;
        std::vector<ss_byte_t> bytes;
    };
    struct reader {
        const std::vector<ss_byte_t>* b;
        std::size_t pos;
    };
    dbe_mmi_imageio_t io() {
        dbe_mmi_imageio_t io;
        io.io_ctx = this;
        io.io_writeinit = [](void* c, int*) -> void* { return new writer{static_cast<blobstore*>(c), {}}; };
        io.io_write = [](void* w, const ss_byte_t* d, std::size_t n) {
            writer* x = static_cast<writer*>(w);
            if (x->s->writes++ == x->s->failwrite) return static_cast<int>(SU_ERR_FILE_WRITE_DISK_FULL);
            x->bytes.insert(x->bytes.end(), d, d + n);
            return 0;
        };
        io.io_writeclose = [](void* w, dbe_daddr_t* p_addr) {
            writer* x = static_cast<writer*>(w);
            *p_addr = x->s->next++;
            x->s->blobs[*p_addr] = x->bytes;
            delete x;
            return 0;
        };
        io.io_writeabort = [](void* w) {
            writer* x = static_cast<writer*>(w);
            x->s->aborts++;
            delete x;
        };
        io.io_readinit = [](void* c, dbe_daddr_t a) -> void* {
            blobstore* s = static_cast<blobstore*>(c);
            auto it = s->blobs.find(a);
            return it == s->blobs.end() ? nullptr : new reader{&it->second, 0};
        };
        io.io_read = [](void* r, ss_byte_t* buf, std::size_t n) {
            reader* x = static_cast<reader*>(r);
            std::size_t k = std::min(n, x->b->size() - x->pos);
            if (k > 0) std::memcpy(buf, x->b->data() + x->pos, k);
            x->pos += k;
            return k;
        };
        io.io_readdone = [](void* r) { delete static_cast<reader*>(r); };
        io.io_delete = [](void* c, dbe_daddr_t a) {
            return static_cast<blobstore*>(c)->blobs.erase(a) == 1 ? 0 : static_cast<int>(DBE_ERR_FAILED);
        };
        return io;
    }
};

// A connection whose lock wait callback counts.
struct conn {
    rs_sysi_t* cd = rs_sysi_init();
    int nwait = 0;
    explicit conn(bool callbacks) {
        if (callbacks) {
            rs_sysi_setcbuserdata(cd, this);
            rs_sysi_setcallbacka(cd, [](void* u) { static_cast<conn*>(u)->nwait++; });
            rs_sysi_setcallbackb(cd, [](void*) { return 0; });
        }
    }
    ~conn() { rs_sysi_done(cd); }
};

class dbe6mmi : public ::testing::Test {
protected:
    void SetUp() override {
        dbe_db_registermessages();
        dbe_bkey_initbkeyinfo(&ki_, 1000);
        std::memset(&go_, 0, sizeof go_);
        go_.go_bkeyinfo = &ki_;
        go_.go_trxbuf = dbe_trxbuf_init(101, 0);
        open();
    }
    void TearDown() override {
        close();
        dbe_trxbuf_done(go_.go_trxbuf);
    }
    void open() {
        mmi_ = dbe_mmi_init(&go_);
        dbe_mmi_imageio_t io = store_.io();
        dbe_mmi_setimageio(mmi_, &io);
    }
    void close() {
        if (mmi_ != nullptr) dbe_mmi_done(mmi_);
        mmi_ = nullptr;
    }
    // A row of one entry: 0 or the insert's answer.
    int insert(ss_int4_t v, dbe_mmitrx_t* mt = nullptr, ss_int4_t trxid = 0, long keyid = KEYID) {
        tuple t = keyv(v, keyid);
        dbe_mmi_rowidholder_t* h = dbe_mmi_rowidinit();
        int rc = dbe_mmi_insert(mmi_, keyid, t.get(), nullptr, trxid, mt, h, 0);
        dbe_mmi_rowiddone(h);
        return rc;
    }
    int del(ss_int4_t v, dbe_mmitrx_t* mt = nullptr, ss_int4_t trxid = 0) {
        tuple t = keyv(v);
        return dbe_mmi_delete(mmi_, KEYID, t.get(), nullptr, trxid, mt);
    }
    // The values a whole search returns (1001 skipped), or -rc on 1015/10031.
    std::vector<ss_int4_t> scan(dbe_mmitrx_t* mt = nullptr, const ss_int4_t* stmt = nullptr, bool backward = false,
                                long lockwait = 0, int lockmode = LOCK_S) {
        dbe_mmisea_t* s = dbe_mmi_searchinit(nullptr, mmi_, KEYID, nullptr, nullptr, nullptr, nullptr, lockmode);
        std::vector<ss_int4_t> out;
        dbe_srk_t* k0;
        // A new search stands before the first: backward it runs from the end.
        while (backward && dbe_mmi_searchnext(s, stmt, mt, lockwait, &k0) != DBE_RC_END) {
        }
        for (;;) {
            dbe_srk_t* k;
            int rc = backward ? dbe_mmi_searchprev(s, stmt, mt, lockwait, &k)
                              : dbe_mmi_searchnext(s, stmt, mt, lockwait, &k);
            if (rc == DBE_RC_END) break;
            if (rc == DBE_RC_NOTFOUND) continue;
            if (rc != DBE_RC_FOUND) {
                out.push_back(-rc);
                break;
            }
            out.push_back(value_of(dbe_srk_getkey(k)));
        }
        dbe_mmi_searchdone(s);
        return out;
    }
    // Row ids of the entries of the saved image at addr, in order.
    std::vector<ss_uint4_t> image_rowids(dbe_daddr_t addr) {
        const std::vector<ss_byte_t>& b = store_.blobs.at(addr);
        std::vector<ss_uint4_t> ids;
        for (std::size_t p = 4; p + 12 <= b.size() && ss_le_load4(b.data() + p) != 0xffffffffu;
             p += ss_le_load2(b.data() + p + 8)) {
            ids.push_back(ss_le_load4(b.data() + p + 4));
        }
        return ids;
    }
    // A transaction of the buffer in state st.
    void trxstate(ss_int4_t id, int st) {
        dbe_trxinfo_t* ti = dbe_trxinfo_init();
        ti->ti_trxid = id;
        ti->ti_state = st;
        dbe_trxbuf_addinfo(go_.go_trxbuf, ti);
        dbe_trxinfo_unlink(ti);
    }
    dbe_bkeyinfo_t ki_;
    dbe_gobj_t go_;
    blobstore store_;
    dbe_mmi_t* mmi_ = nullptr;
};

TEST_F(dbe6mmi, UniqueInsertsDeletesAndOrder) {
    for (ss_int4_t v : {5, 1, 9, 3, 7}) ASSERT_EQ(insert(v), 0);
    EXPECT_EQ(insert(9), DBE_ERR_UNIQUE);
    EXPECT_EQ(insert(9, nullptr, 0, KEYID + 1), 0);  // another key id is another tree
    {
        tuple big = keyv(1, KEYID, std::string(1100, 'x'));  // the key info allows 1000 bytes
        dbe_mmi_rowidholder_t* h = dbe_mmi_rowidinit();
        EXPECT_EQ(dbe_mmi_insert(mmi_, KEYID, big.get(), nullptr, 0, nullptr, h, 0), DBE_ERR_TOOLONGKEY);
        dbe_mmi_rowiddone(h);
    }
    EXPECT_EQ(scan(), (std::vector<ss_int4_t>{1, 3, 5, 7, 9}));
    EXPECT_EQ(scan(nullptr, nullptr, true), (std::vector<ss_int4_t>{9, 7, 5, 3, 1}));
    EXPECT_EQ(del(3), 0);  // without a transaction: gone at once
    EXPECT_EQ(del(3), DBE_ERR_NOTFOUND);
    EXPECT_EQ(del(4), DBE_ERR_NOTFOUND);
    EXPECT_EQ(dbe_mmi_nentries(mmi_, KEYID), 4u);
    EXPECT_EQ(insert(3), 0);
    EXPECT_EQ(scan(), (std::vector<ss_int4_t>{1, 3, 5, 7, 9}));
}

TEST_F(dbe6mmi, RowIdsFromTheIndexCounterSkipLiveIds) {
    dbe_mmi_setrowidcounter(mmi_, 1);
    ASSERT_EQ(insert(1), 0);  // row id 2
    // One row of two entries (two key ids): one row id.
    dbe_mmi_rowidholder_t* h = dbe_mmi_rowidinit();
    tuple a = keyv(2), b = keyv(2, KEYID + 1);
    ASSERT_EQ(dbe_mmi_insert(mmi_, KEYID, a.get(), nullptr, 0, nullptr, h, 0), 0);
    ASSERT_EQ(dbe_mmi_insert(mmi_, KEYID + 1, b.get(), nullptr, 0, nullptr, h, 0), 0);
    EXPECT_EQ(h->rh_rowid, 3u);
    dbe_mmi_rowiddone(h);
    // The counter wraps within 31 bits, never hands out 0 and skips live ids.
    dbe_mmi_setrowidcounter(mmi_, 0x7ffffffe);
    for (ss_int4_t v : {3, 4, 5, 6}) ASSERT_EQ(insert(v), 0);
    dbe_daddr_t addr = 0;
    ASSERT_EQ(dbe_mmi_save(mmi_, &go_, &addr), 0);
    EXPECT_EQ(image_rowids(addr), (std::vector<ss_uint4_t>{2, 3, 0x7fffffff, 1, 4, 5, 3}));
}

// The counter is the index's own: a new index (a reopened database) starts
// at 1 whatever the one before handed out.
TEST_F(dbe6mmi, ANewIndexStartsItsOwnRowIds) {
    dbe_mmi_setrowidcounter(mmi_, 10);
    ASSERT_EQ(insert(1), 0);  // row id 11
    dbe_daddr_t addr = 0;
    ASSERT_EQ(dbe_mmi_save(mmi_, &go_, &addr), 0);
    EXPECT_EQ(image_rowids(addr), (std::vector<ss_uint4_t>{11}));
    close();
    open();
    ASSERT_EQ(insert(2), 0);
    dbe_daddr_t addr2 = 0;
    ASSERT_EQ(dbe_mmi_save(mmi_, &go_, &addr2), 0);
    EXPECT_EQ(image_rowids(addr2), (std::vector<ss_uint4_t>{1}));
}

TEST_F(dbe6mmi, ForeignSearchOnUncommittedRow) {
    for (bool commit : {true, false}) {
        conn cw(false), cr(false), cwait(true);
        ASSERT_EQ(insert(1), 0);
        dbe_mmitrx_t* w = dbe_mmi_trxinit(mmi_, cw.cd);
        ASSERT_EQ(insert(2, w, 101), 0);
        // The writer sees its own row unless its running statement wrote it.
        ss_int4_t stmt = 101;
        EXPECT_EQ(scan(w), (std::vector<ss_int4_t>{1, 2}));
        EXPECT_EQ(scan(w, &stmt), (std::vector<ss_int4_t>{1}));
        // Without a wait callback the reader is refused.
        dbe_mmitrx_t* r = dbe_mmi_trxinit(mmi_, cr.cd);
        EXPECT_EQ(scan(r, nullptr, false, 5), (std::vector<ss_int4_t>{1, -DBE_ERR_DEADLOCK}));
        dbe_mmi_trxrollback(r);
        // With one and a timeout it waits, then sees what the writer left.
        dbe_mmitrx_t* q = dbe_mmi_trxinit(mmi_, cwait.cd);
        dbe_mmisea_t* s = dbe_mmi_searchinit(cwait.cd, mmi_, KEYID, nullptr, nullptr, nullptr, nullptr, LOCK_S);
        dbe_srk_t* k;
        ASSERT_EQ(dbe_mmi_searchnext(s, nullptr, q, 5, &k), DBE_RC_FOUND);
        EXPECT_EQ(value_of(dbe_srk_getkey(k)), 1);
        EXPECT_EQ(dbe_mmi_searchnext(s, nullptr, q, 5, &k), DBE_RC_WAITLOCK);
        EXPECT_EQ(dbe_mmi_searchnext(s, nullptr, q, 5, &k), DBE_RC_WAITLOCK);
        EXPECT_EQ(cwait.nwait, 2);
        if (commit) {
            dbe_mmi_trxcommit(w);
            ASSERT_EQ(dbe_mmi_searchnext(s, nullptr, q, 5, &k), DBE_RC_FOUND);
            EXPECT_EQ(value_of(dbe_srk_getkey(k)), 2);
            EXPECT_EQ(dbe_srk_gettrxnum(k), 0);  // settled by the commit
        }  else {
            dbe_mmi_trxrollback(w);
        }
        EXPECT_EQ(dbe_mmi_searchnext(s, nullptr, q, 5, &k), DBE_RC_END);
        dbe_mmi_searchdone(s);
        dbe_mmi_trxcommit(q);
        EXPECT_EQ(scan(), commit ? (std::vector<ss_int4_t>{1, 2}) : (std::vector<ss_int4_t>{1}));
        close();
        open();
    }
}

TEST_F(dbe6mmi, DeleteIsolationAndRollback) {
    for (ss_int4_t v : {1, 2, 3}) ASSERT_EQ(insert(v), 0);
    conn cw(false), cr(false);
    dbe_mmitrx_t* w = dbe_mmi_trxinit(mmi_, cw.cd);
    ASSERT_EQ(del(2, w, 201), 0);
    EXPECT_EQ(del(2, w, 202), DBE_ERR_NOTFOUND);  // already deleted
    dbe_mmitrx_t* r = dbe_mmi_trxinit(mmi_, cr.cd);
    EXPECT_EQ(del(2, r, 301), DBE_ERR_DEADLOCK);  // w's delete is not final
    EXPECT_EQ(del(3, r, 301), 0);
    EXPECT_EQ(scan(), (std::vector<ss_int4_t>{1}));  // lockless readers skip both
    // The deleter does not see its row; r's row 3 is locked against it.
    EXPECT_EQ(scan(w), (std::vector<ss_int4_t>{1, -DBE_ERR_DEADLOCK}));
    dbe_mmi_trxrollback(r);
    dbe_mmi_trxrollback(w);
    EXPECT_EQ(scan(), (std::vector<ss_int4_t>{1, 2, 3}));  // delete flags cleared
    w = dbe_mmi_trxinit(mmi_, cw.cd);
    ASSERT_EQ(del(2, w, 203), 0);
    dbe_mmi_trxcommit(w);
    EXPECT_EQ(scan(), (std::vector<ss_int4_t>{1, 3}));
    EXPECT_EQ(dbe_mmi_nentries(mmi_, KEYID), 2u);
    // A refused insert or delete changes nothing.
    r = dbe_mmi_trxinit(mmi_, cr.cd);
    w = dbe_mmi_trxinit(mmi_, cw.cd);
    ASSERT_EQ(del(3, r, 302), 0);
    EXPECT_EQ(del(3, w, 204), DBE_ERR_DEADLOCK);
    dbe_mmi_trxcommit(w);
    dbe_mmi_trxrollback(r);
    EXPECT_EQ(scan(), (std::vector<ss_int4_t>{1, 3}));
}

TEST_F(dbe6mmi, StatementRollbackKeepsTheRest) {
    conn c(false);
    dbe_mmitrx_t* t = dbe_mmi_trxinit(mmi_, c.cd);
    ASSERT_EQ(insert(10), 0);
    ASSERT_EQ(insert(1, t, 11), 0);
    ASSERT_EQ(insert(2, t, 12), 0);
    ASSERT_EQ(del(10, t, 12), 0);
    // Inserted and deleted by the same statement: dead after its rollback.
    ASSERT_EQ(insert(3, t, 12), 0);
    ASSERT_EQ(del(3, t, 12), 0);
    dbe_mmi_stmtrollback(t, 12);
    EXPECT_EQ(scan(t), (std::vector<ss_int4_t>{1, 10}));
    ASSERT_EQ(insert(4, t, 13), 0);
    dbe_mmi_trxcommit(t);
    EXPECT_EQ(scan(), (std::vector<ss_int4_t>{1, 4, 10}));
    EXPECT_EQ(insert(2), 0);  // the rolled-back key is free again
    EXPECT_EQ(insert(3), 0);
}

TEST_F(dbe6mmi, DeadEntryHeldBySearchIsReplacedByInsert) {
    for (ss_int4_t v : {1, 2, 3}) ASSERT_EQ(insert(v), 0);
    dbe_mmisea_t* s = dbe_mmi_searchinit(nullptr, mmi_, KEYID, nullptr, nullptr, nullptr, nullptr, LOCK_S);
    dbe_srk_t* k;
    ASSERT_EQ(dbe_mmi_searchnext(s, nullptr, nullptr, 0, &k), DBE_RC_FOUND);
    ASSERT_EQ(dbe_mmi_searchnext(s, nullptr, nullptr, 0, &k), DBE_RC_FOUND);
    ASSERT_EQ(value_of(dbe_srk_getkey(k)), 2);
    // Row 2 deleted and committed while the search stands on it: dead, kept
    // for the search; an insert of the same key takes it out of the tree.
    conn c(false);
    dbe_mmitrx_t* t = dbe_mmi_trxinit(mmi_, c.cd);
    ASSERT_EQ(del(2, t, 7), 0);
    dbe_mmi_trxcommit(t);
    EXPECT_EQ(insert(2), 0);
    EXPECT_EQ(dbe_mmi_nentries(mmi_, KEYID), 3u);
    // The search goes on from the dead entry's place: the new 2, then 3.
    ASSERT_EQ(dbe_mmi_searchnext(s, nullptr, nullptr, 0, &k), DBE_RC_FOUND);
    EXPECT_EQ(value_of(dbe_srk_getkey(k)), 2);
    ASSERT_EQ(dbe_mmi_searchnext(s, nullptr, nullptr, 0, &k), DBE_RC_FOUND);
    EXPECT_EQ(value_of(dbe_srk_getkey(k)), 3);
    dbe_mmi_searchdone(s);
    EXPECT_EQ(scan(), (std::vector<ss_int4_t>{1, 2, 3}));
}

TEST_F(dbe6mmi, WaitingSearchMovesOnWhenItsRowDied) {
    for (ss_int4_t v : {1, 2, 3}) ASSERT_EQ(insert(v), 0);
    conn cw(false), cr(true);
    dbe_mmitrx_t* w = dbe_mmi_trxinit(mmi_, cw.cd);
    ASSERT_EQ(del(2, w, 21), 0);
    dbe_mmitrx_t* r = dbe_mmi_trxinit(mmi_, cr.cd);
    dbe_mmisea_t* s = dbe_mmi_searchinit(cr.cd, mmi_, KEYID, nullptr, nullptr, nullptr, nullptr, LOCK_S);
    dbe_srk_t* k;
    ASSERT_EQ(dbe_mmi_searchnext(s, nullptr, r, 9, &k), DBE_RC_FOUND);
    ASSERT_EQ(dbe_mmi_searchnext(s, nullptr, r, 9, &k), DBE_RC_WAITLOCK);
    dbe_mmi_trxcommit(w);  // row 2 dies; the reader's lock is granted
    ASSERT_EQ(dbe_mmi_searchnext(s, nullptr, r, 9, &k), DBE_RC_FOUND);
    EXPECT_EQ(value_of(dbe_srk_getkey(k)), 3);
    EXPECT_EQ(dbe_mmi_searchnext(s, nullptr, r, 9, &k), DBE_RC_END);
    dbe_mmi_searchdone(s);
    dbe_mmi_trxcommit(r);
    EXPECT_EQ(dbe_mmi_nentries(mmi_, KEYID), 2u);
}

TEST_F(dbe6mmi, BoundsConstraintsDirectionsAndReset) {
    for (ss_int4_t v = 1; v <= 9; v++) ASSERT_EQ(insert(v), 0);
    tuple lo = keyv(3), hi = keyv(7);
    va_t* seven = va_of(SsMemAlloc(VA_LONGBUFSIZE));
    va_setlong(seven, 6);
    std::vector<dbe_btrsea_cons_t> cons{{1, 1, seven, 0}};  // field 1 <> 6
    dbe_mmisea_t* s = dbe_mmi_searchinit(nullptr, mmi_, -1, nullptr, lo.get(), hi.get(), &cons, LOCK_FREE);
    dbe_srk_t* k;
    std::vector<ss_int4_t> got;
    int rc;
    EXPECT_EQ(dbe_mmi_searchprev(s, nullptr, nullptr, 0, &k), DBE_RC_END);  // before the first
    while ((rc = dbe_mmi_searchnext(s, nullptr, nullptr, 0, &k)) != DBE_RC_END) {
        if (rc == DBE_RC_FOUND) got.push_back(value_of(dbe_srk_getkey(k)));
    }
    EXPECT_EQ(got, (std::vector<ss_int4_t>{3, 4, 5, 7}));
    EXPECT_EQ(dbe_mmi_searchnext(s, nullptr, nullptr, 0, &k), DBE_RC_END);
    got.clear();
    while ((rc = dbe_mmi_searchprev(s, nullptr, nullptr, 0, &k)) != DBE_RC_END) {
        if (rc == DBE_RC_FOUND) got.push_back(value_of(dbe_srk_getkey(k)));
    }
    EXPECT_EQ(got, (std::vector<ss_int4_t>{7, 5, 4, 3}));
    // Reset on a current key value comes back to it.
    ASSERT_EQ(dbe_mmi_searchnext(s, nullptr, nullptr, 0, &k), DBE_RC_FOUND);
    ASSERT_EQ(dbe_mmi_searchnext(s, nullptr, nullptr, 0, &k), DBE_RC_FOUND);
    EXPECT_EQ(value_of(dbe_srk_getkey(k)), 4);
    dbe_mmi_searchreset(s);
    ASSERT_EQ(dbe_mmi_searchnext(s, nullptr, nullptr, 0, &k), DBE_RC_FOUND);
    EXPECT_EQ(value_of(dbe_srk_getkey(k)), 4);
    EXPECT_EQ(dbe_mmi_setposition(s), DBE_ERR_FAILED);
    EXPECT_EQ(dbe_mmi_getsearchid(s), -1);
    EXPECT_EQ(dbe_mmi_getcurkey(s), nullptr);
    dbe_mmi_searchdone(s);
    SsMemFree(seven);
}

TEST_F(dbe6mmi, ImageOverReopenAndCheckpointCycles) {
    dbe_daddr_t addr = 77;
    ASSERT_EQ(dbe_mmi_save(mmi_, &go_, &addr), 0);  // nothing yet: no image
    EXPECT_EQ(addr, 0u);
    EXPECT_TRUE(store_.blobs.empty());
    EXPECT_EQ(dbe_mmi_load(mmi_, &go_, 0), 0);
    EXPECT_EQ(dbe_mmi_load(mmi_, &go_, DBE_DADDR_NULL), 0);

    std::vector<ss_int4_t> want;
    for (int cycle = 0; cycle < 6; cycle++) {
        for (ss_int4_t v = cycle * 10; v < cycle * 10 + 5; v++) {
            ASSERT_EQ(insert(v), 0);
            want.push_back(v);
        }
        ASSERT_EQ(insert(cycle, nullptr, 0, KEYID + 1), 0);
        ASSERT_EQ(dbe_mmi_save(mmi_, &go_, &addr), 0);  // a checkpoint
        ASSERT_EQ(dbe_mmi_save(mmi_, &go_, &addr), 0);  // and another
        EXPECT_EQ(store_.blobs.size(), 1u) << cycle;    // the old image went each time
        std::vector<std::string> errs;
        EXPECT_EQ(tavchk::check_mmiimage(store_.blobs.at(addr), &errs, 1000), 0) << (errs.empty() ? "" : errs[0]);
        close();
        open();  // the next open loads the header's image
        ASSERT_EQ(dbe_mmi_load(mmi_, &go_, addr), 0);
        EXPECT_EQ(dbe_mmi_getblobaddr(mmi_), addr);
        EXPECT_EQ(scan(), want) << cycle;
        EXPECT_EQ(dbe_mmi_nentries(mmi_, KEYID + 1), static_cast<std::size_t>(cycle + 1));
    }
    // Emptied: an image of the format word and the end mark; the old one goes.
    dbe_mmitrx_t* t = dbe_mmi_trxinit(mmi_, nullptr);
    for (ss_int4_t v : want) ASSERT_EQ(del(v, t, 900), 0);
    dbe_mmi_trxcommit(t);
    for (int c = 0; c <= 5; c++) {
        tuple x = keyv(c, KEYID + 1);
        ASSERT_EQ(dbe_mmi_delete(mmi_, KEYID + 1, x.get(), nullptr, 0, nullptr), 0);
    }
    dbe_daddr_t old = addr;
    ASSERT_EQ(dbe_mmi_save(mmi_, &go_, &addr), 0);
    EXPECT_NE(addr, old);
    EXPECT_EQ(store_.blobs.size(), 1u);
    EXPECT_EQ(store_.blobs.at(addr).size(), 16u);
}

TEST_F(dbe6mmi, LoadSkipsUncommittedAndDeleted) {
    conn c(false);
    ASSERT_EQ(insert(1), 0);
    ASSERT_EQ(insert(2), 0);
    dbe_mmitrx_t* t = dbe_mmi_trxinit(mmi_, c.cd);
    ASSERT_EQ(insert(3, t, 500), 0);  // open at the checkpoint
    ASSERT_EQ(insert(4, t, 501), 0);  // its statement committed with it later
    ASSERT_EQ(del(2, t, 500), 0);
    trxstate(500, DBE_TRXST_BEGIN);
    trxstate(501, DBE_TRXST_COMMIT);
    dbe_daddr_t addr = 0;
    ASSERT_EQ(dbe_mmi_save(mmi_, &go_, &addr), 0);
    dbe_mmi_trxrollback(t);
    close();
    open();
    ASSERT_EQ(dbe_mmi_load(mmi_, &go_, addr), 0);
    EXPECT_EQ(scan(), (std::vector<ss_int4_t>{1, 4}));  // 2 had its delete flag
}

TEST_F(dbe6mmi, WriteFailureAbortsAndKeepsTheOldImage) {
    ASSERT_EQ(insert(1), 0);
    dbe_daddr_t addr = 0;
    ASSERT_EQ(dbe_mmi_save(mmi_, &go_, &addr), 0);
    store_.failwrite = store_.writes;  // the next write fails
    dbe_daddr_t addr2 = 12345;
    EXPECT_EQ(dbe_mmi_save(mmi_, &go_, &addr2), SU_ERR_FILE_WRITE_DISK_FULL);
    EXPECT_EQ(addr2, 12345u);
    EXPECT_EQ(store_.aborts, 1);
    EXPECT_EQ(dbe_mmi_getblobaddr(mmi_), addr);
    EXPECT_EQ(store_.blobs.size(), 1u);
    store_.failwrite = -1;
    ASSERT_EQ(dbe_mmi_save(mmi_, &go_, &addr2), 0);
    EXPECT_EQ(store_.blobs.count(addr), 0u);
    EXPECT_EQ(store_.blobs.size(), 1u);
}

// Image bytes built by hand.
struct imagebytes {
    std::vector<ss_byte_t> b;
    imagebytes& w4(ss_uint4_t v) {
        for (int i = 0; i < 4; i++) b.push_back(static_cast<ss_byte_t>(v >> (8 * i)));
        return *this;
    }
    imagebytes& w2(ss_uint2_t v) {
        b.push_back(static_cast<ss_byte_t>(v));
        b.push_back(static_cast<ss_byte_t>(v >> 8));
        return *this;
    }
    imagebytes& bytes(const std::vector<ss_byte_t>& x) {
        b.insert(b.end(), x.begin(), x.end());
        return *this;
    }
    // One entry: key value = info, prefix length, v-tuple of {key id, v}.
    imagebytes& entry(ss_int4_t v, ss_byte_t info = 0x04, ss_uint2_t prefix = 0, ss_uint4_t rowid = 7,
                      ss_uint2_t del = 0, int lendelta = 0, const std::string& text = "") {
        tuple t = keyv(v, KEYID, text);
        std::vector<ss_byte_t> key{info, static_cast<ss_byte_t>(prefix), static_cast<ss_byte_t>(prefix >> 8)};
        std::vector<ss_byte_t> img = vatest::tuple_image(t.get());
        key.insert(key.end(), img.begin(), img.end());
        w4(0).w4(rowid).w2(static_cast<ss_uint2_t>(12 + key.size() + lendelta)).w2(del);
        return bytes(key);
    }
    imagebytes& end() { return w4(0xffffffffu).w4(0xffffffffu).w2(0xffff).w2(0xffff); }
};

TEST_F(dbe6mmi, DamagedImagesAnswerFailed) {
    struct row {
        const char* what;
        imagebytes img;
    };
    imagebytes good;
    good.w4(2).entry(1).entry(2).end();
    std::vector<row> rows;
    rows.push_back({"empty", imagebytes()});
    rows.push_back({"short format word", imagebytes().w2(2)});
    rows.push_back({"format 3", imagebytes().w4(3).end()});
    rows.push_back({"no end mark", imagebytes().w4(2).entry(1)});
    rows.push_back({"short entry header", imagebytes().w4(2).entry(1).w4(0).w2(5)});
    rows.push_back({"damaged end mark", imagebytes().w4(2).entry(1).w4(0xffffffffu).w4(0).w2(0xffff).w2(0xffff)});
    rows.push_back({"record length below 12", imagebytes().w4(2).w4(0).w4(7).w2(11).w2(0).end()});
    rows.push_back({"record length short of the key", imagebytes().w4(2).entry(1, 0x04, 0, 7, 0, -1).end()});
    rows.push_back({"record length past the key", imagebytes().w4(2).entry(1, 0x04, 0, 7, 0, 2).w2(0).end()});
    rows.push_back({"key value with words", imagebytes().w4(2).entry(1, 0x05).end()});
    rows.push_back({"not a leaf", imagebytes().w4(2).entry(1, 0x00).end()});
    rows.push_back({"unknown info bit", imagebytes().w4(2).entry(1, 0x84).end()});
    rows.push_back({"compressed key value", imagebytes().w4(2).entry(1, 0x04, 2).end()});
    rows.push_back({"delete flag 2", imagebytes().w4(2).entry(1, 0x04, 0, 7, 2).end()});
    rows.push_back({"row id 0", imagebytes().w4(2).entry(1, 0x04, 0, 0).end()});
    rows.push_back({"row id with bit 31", imagebytes().w4(2).entry(1, 0x04, 0, 0x80000007u).end()});
    rows.push_back({"key twice", imagebytes().w4(2).entry(1).entry(1, 0x04, 0, 8).end()});
    rows.push_back({"key value longer than the database's",
                    imagebytes().w4(2).entry(1, 0x04, 0, 7, 0, 0, std::string(1100, 'x')).end()});
    rows.push_back({"short key value", imagebytes().w4(2).w4(0).w4(7).w2(40).w2(0).w4(0x01020304)});
    for (row& r : rows) {
        close();
        open();
        store_.blobs[5] = r.img.b;
        EXPECT_EQ(dbe_mmi_load(mmi_, &go_, 5), DBE_ERR_FAILED) << r.what;
        std::vector<std::string> errs;
        EXPECT_GT(tavchk::check_mmiimage(r.img.b, &errs, 1000), 0) << r.what;
    }
    close();
    open();
    store_.blobs[5] = good.b;
    ASSERT_EQ(dbe_mmi_load(mmi_, &go_, 5), 0);
    EXPECT_EQ(scan(), (std::vector<ss_int4_t>{1, 2}));
    std::vector<std::string> errs;
    EXPECT_EQ(tavchk::check_mmiimage(good.b, &errs, 1000), 0);
}

TEST_F(dbe6mmi, GoToEndIsAnInternalError) {
    dbe_mmisea_t* s = dbe_mmi_searchinit(nullptr, mmi_, KEYID, nullptr, nullptr, nullptr, nullptr, LOCK_FREE);
    char tmpl[] = "/tmp/tav_mmi_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    EXPECT_EXIT(
        {
            if (chdir(dir.c_str()) != 0) std::abort();
            dup2(2, 1);
            dbe_mmi_notsupported(s);
        },
        ::testing::ExitedWithCode(3), "file dbe6mmi\\.cpp");
    std::filesystem::remove_all(dir);
    dbe_mmi_searchdone(s);
}

}  // namespace

}  // namespace dbe6mmi_test
