// Tests of the engine's blob streams: the size warnings of a write stream,
// a read-only database refusing deletes and write streams, reading a blob
// value whole into its value, its size, and read streams.
#include "engine/dbe0bstr.h"

#include <gtest/gtest.h>

#include <string>

#include "dbe6blob_fixture.h"

namespace dbe0bstr_test {

namespace {

// The database object's side: one blob manager and a gate that can refuse.
struct fake_db {
    dbe_blobmgr_t* mgr;
    bool readonly;
};
// Undoes the cast made by db(), so these hooks may only be given pointers that come from there.
dbe_blobmgr_t* fake_getblobmgr(dbe_db_t* db) { return reinterpret_cast<fake_db*>(db)->mgr; }
int fake_markchanged(dbe_db_t* db) {
    return reinterpret_cast<fake_db*>(db)->readonly ? DBE_ERR_DBREADONLY : 0;
}
ss_uint4_t fake_trxid(dbe_trx_t*) { return 77; }

class dbe0bstr_f : public dbe6blob_fixture {
protected:
    void SetUp() override {
        dbe6blob_fixture::SetUp();
        openblobs(1024);
        dbe_bstr_dbif_t dbif = {fake_getblobmgr, fake_markchanged, fake_trxid};
        dbe_bstr_setdbif(&dbif);
        db_ = {mgr_, false};
        cd_ = rs_sysi_init();
        t_ = rs_atype_createlongvarchar(cd_);
        v_ = rs_aval_create(cd_, t_);
    }
    void TearDown() override {
        // The value is freed before its type and the type before the system object, the reverse of
        // their creation, since each is freed with the help of the ones made earlier.
        rs_aval_free(cd_, t_, v_);
        rs_atype_free(cd_, t_);
        rs_sysi_done(cd_);
        // Takes the hooks out again, so that the fakes do not stay installed after the test.
        dbe_bstr_setdbif(nullptr);
        dbe6blob_fixture::TearDown();
    }
    dbe_db_t* db() { return reinterpret_cast<dbe_db_t*>(&db_); }
    // Writes n pattern bytes through a stream of the declared size.
    int streamwrite(long declared, std::size_t n) {
        dbe_bstr_t* s = dbe_bstr_openwrite(cd_, db(), nullptr, t_, v_, declared);
        std::string data = pattern(n);
        std::size_t off = 0;
        while (off < n) {
            char* area;
            std::size_t len;
            int rc = dbe_bstr_reachwrite(s, &area, &len);
            // A refused area ends the stream by an abort and a complete write ends it by a close.
            // Either way the code is returned, so the callers also see the size warnings that come
            // from the close.
            if (rc != 0) {
                dbe_bstr_abortwrite(s);
                return rc;
            }
            // The stream decides how large an area is. The last one may be filled only in part, so
            // the release names the bytes really copied.
            std::size_t k = std::min(len, n - off);
            std::memcpy(area, data.data() + off, k);
            dbe_bstr_releasewrite(s, k);
            off += k;
        }
        return dbe_bstr_closewrite(s);
    }
    fake_db db_{};
    rs_sysi_t* cd_ = nullptr;
    rs_atype_t* t_ = nullptr;
    rs_aval_t* v_ = nullptr;
};

// Against a declared 100 bytes, 120 written give the overflow warning and 80 the underflow
// warning; an exact size or a declared -1 gives 0. The codes are only warnings: in each case the
// value is a blob of the written length with all its bytes.
TEST_F(dbe0bstr_f, DeclaredSizeAgainstBytesWritten) {
    const struct {
        long declared;
        std::size_t written;
        int rc;
    } cases[] = {
        {100, 120, DBE_WARN_BLOBSIZE_OVERFLOW},
        {100, 80, DBE_WARN_BLOBSIZE_UNDERFLOW},
        {100, 100, 0},
        {-1, 5000, 0},
        {5000, 5000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.declared);
        SCOPED_TRACE(c.written);
        ASSERT_EQ(streamwrite(c.declared, c.written), c.rc);
        ASSERT_TRUE(rs_aval_isblob(cd_, t_, v_));
        EXPECT_EQ(dbe_bstr_getsize(cd_, t_, v_), c.written);
        dbe_blobref_t ref;
        dbe_blobref_loadva(&ref, rs_aval_va(cd_, t_, v_));
        EXPECT_TRUE(checked(ref.br_firstaddr) == pattern(c.written));
        // Read back whole into the value.
        ASSERT_EQ(dbe_bstr_readtoaval(cd_, db(), t_, v_), 0);
        va_index_t n = 0;
        const char* p = rs_aval_chardata(cd_, t_, v_, &n);
        EXPECT_TRUE(std::string(p, n) == pattern(c.written));
    }
}

TEST_F(dbe0bstr_f, ReadOnlyDatabaseRefusesDeletesAndWriteStreams) {
    ASSERT_EQ(streamwrite(3000, 3000), 0);
    long inuse = dbe_blob_getnblocksinuse(&fi_);
    db_.readonly = true;
    EXPECT_EQ(dbe_bstr_delete(cd_, db(), t_, v_), DBE_ERR_DBREADONLY);
    EXPECT_EQ(dbe_blob_getnblocksinuse(&fi_), inuse);
    // Opening succeeds even on the read-only database. The refusal comes with the first area asked
    // for, and the close reports it again, while the blocks in use and the old value stay as they
    // were.
    dbe_bstr_t* s = dbe_bstr_openwrite(cd_, db(), nullptr, t_, v_, 10);
    char* area;
    std::size_t len;
    EXPECT_EQ(dbe_bstr_reachwrite(s, &area, &len), DBE_ERR_DBREADONLY);
    EXPECT_EQ(area, nullptr);
    EXPECT_EQ(dbe_bstr_closewrite(s), DBE_ERR_DBREADONLY);
    EXPECT_EQ(dbe_blob_getnblocksinuse(&fi_), inuse);
    EXPECT_EQ(dbe_bstr_getsize(cd_, t_, v_), 3000u);  // the value is unchanged
    db_.readonly = false;
    // The same delete now succeeds and frees blocks, which shows that the flag alone caused the
    // refusal above.
    EXPECT_EQ(dbe_bstr_delete(cd_, db(), t_, v_), 0);
    EXPECT_LT(dbe_blob_getnblocksinuse(&fi_), inuse);
}

TEST_F(dbe0bstr_f, AbortedStreamLeavesNothing) {
    long inuse = dbe_blob_getnblocksinuse(&fi_);
    dbe_bstr_t* s = dbe_bstr_openwrite(cd_, db(), nullptr, t_, v_, 20000);
    char* area;
    std::size_t len;
    ASSERT_EQ(dbe_bstr_reachwrite(s, &area, &len), 0);
    // The whole area counts as written, so the abort has data to take back. The blocks in use must
    // return to the first count, and the value is left NULL.
    dbe_bstr_releasewrite(s, len);
    dbe_bstr_abortwrite(s);
    EXPECT_EQ(dbe_blob_getnblocksinuse(&fi_), inuse);
    EXPECT_TRUE(rs_aval_isnull(cd_, t_, v_));
}

TEST_F(dbe0bstr_f, ReadStreamOverABlobValue) {
    ASSERT_EQ(streamwrite(-1, 7000), 0);
    // A copy of the value's bytes, header included, so the stream is opened from the reference
    // alone and not from the value object.
    std::string bv(reinterpret_cast<const char*>(rs_aval_va(cd_, t_, v_)),
                   va_grosslen(rs_aval_va(cd_, t_, v_)));
    ss_uint4_t size = 0;
    su_bstream_t* bs = dbe_bstr_openread(db(), va_of(bv.data()), &size);
    EXPECT_EQ(size, 7000u);
    std::string got;
    std::size_t len;
    // A null area marks the end of the blob. Each area is released in full before the next is
    // asked for, so the parts join without gaps or repeats.
    while (char* p = su_bstream_reachread(bs, &len)) {
        got.append(p, len);
        su_bstream_releaseread(bs, len);
    }
    su_bstream_done(bs);
    EXPECT_TRUE(got == pattern(7000));
}

}  // namespace

}  // namespace dbe0bstr_test
