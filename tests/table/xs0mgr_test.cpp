// xs0mgr tests over a real database: the manager of an open engine
// database takes its page size, share and file-name stamp from the
// database, sorts rows through work slots borrowed from the database's
// block cache, and gives every slot back (the cache's held slots before and
// after; the file's blocks untouched); without TmpDir_1 there is no manager
// and every create answers NULL.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

#include "../engine/dbe0db_fixture.h"
#include "engine/dbe0db.h"
#include "engine/dbe8cach.h"
#include "services/su0inifi.h"
#include "table/xs0mgr.h"
#include "table/xs1sort.h"
#include "table/xs2mem.h"
#include "types/rs0atype.h"
#include "types/rs0sysi.h"
#include "types/rs0ttype.h"
#include "types/rs0tval.h"
#include "types/uti0vad.h"

namespace xs0mgr_test {

namespace {

// Slots of the cache somebody holds (work slots included).
int heldslots(dbe_cache_t* c) {
    int n = 0;
    for (unsigned i = 0; i < c->cache_nslot; i++) {
        n += c->cache_slots[i].slot_nreach > 0 ? 1 : 0;
    }
    return n;
}

class xs0mgr_db : public dbe0db_fx::fixture {
protected:
    void SetUp() override {
        dbe0db_fx::fixture::SetUp();
        ASSERT_EQ(mkdir("sort", 0700), 0);
        // The fixture's cache is 262144 bytes of 2048-byte blocks (128
        // slots); a 50% share gives the sorter 64 pages, and 6144 bytes per
        // sort three of them, so 3000 rows need several runs on files.
        std::string extra = "[Sorter]\nTmpDir_1 = sort\nMaxCacheUsePercent = 50\nMaxMemPerSort = 6144\n";
        writeini(extra);
        int found = 0;
        sortini_ = su_inifile_init("tavro.ini", &found);
        ASSERT_EQ(found, 1);
        cd_ = rs_sysi_init();
        tt_ = rs_ttype_create(cd_);
        rs_atype_t at{};
        at.at_len = 254;
        at.at_sqltype = static_cast<ss_int1_t>(RSSQLDT_VARCHAR);
        at.at_attrtype = RS_ATTRKIND_USER;
        at.at_flags = RS_ATYPE_FLAG_NULLALLOWED;
        rs_ttype_sql_setatype(cd_, tt_, 0, &at);
        tv_ = rs_tval_create(cd_, tt_);
    }
    void TearDown() override {
        rs_tval_free(cd_, tt_, tv_);
        rs_ttype_free(cd_, tt_);
        rs_sysi_done(cd_);
        su_inifile_done(sortini_);
        dbe0db_fx::fixture::TearDown();
    }
    su_inifile_t* sortini_ = nullptr;
    rs_sysi_t* cd_ = nullptr;
    rs_ttype_t* tt_ = nullptr;
    rs_tval_t* tv_ = nullptr;
};

TEST_F(xs0mgr_db, sorts_through_pages_of_the_database_cache_and_gives_them_back) {
    dbe_cache_t* cache = dbe_db_getcache(db_);
    int held0 = heldslots(cache);
    dbe_cache_info_t info0;
    dbe_cache_getstats(cache, &info0);
    xs_mgr_t* mgr = xs_mgr_init(db_, sortini_, 100);
    ASSERT_NE(mgr, nullptr);
    EXPECT_EQ(mgr->mg_db, db_);
    EXPECT_EQ(mgr->mg_cache, static_cast<void*>(cache));
    EXPECT_EQ(xs_mem_pagesize(mgr->mg_mem), static_cast<std::size_t>(dbe0db_fx::BLOCKSIZE));
    EXPECT_EQ(xs_mem_maxpages(mgr->mg_mem), 262144u / dbe0db_fx::BLOCKSIZE * 50 / 100);
    EXPECT_EQ(mgr->mg_src.ps_stamp, dbe_db_getstamp(db_));
    rs_sysi_setxsmgr(cd_, mgr);

    const int cols[1] = {0};
    const int desc[1] = {0};
    xs_sort_t* s = xs_sort_createsql(cd_, tt_, 3000, true, 1, cols, desc);
    ASSERT_NE(s, nullptr);
    std::mt19937 rng(20);
    int most = 0;
    for (int i = 0; i < 3000; i++) {
        char buf[32];
        int n = std::snprintf(buf, sizeof(buf), "k%09u", static_cast<unsigned>(rng() % 1000000000u));
        ss_byte_t vab[64];
        rs_tval_setva(cd_, tt_, tv_, 0, va_setdata(va_of(vab), buf, static_cast<va_index_t>(n)));
        ASSERT_EQ(xs_sort_put(cd_, s, tv_, nullptr), 1);
        most = std::max(most, heldslots(cache) - held0);
    }
    int rc;
    while ((rc = xs_sort_finish(cd_, s, nullptr)) == 0) {
        most = std::max(most, heldslots(cache) - held0);
    }
    ASSERT_EQ(rc, 1);
    // The sort's pages were cache slots, within its reservation.
    EXPECT_GE(most, 3);
    EXPECT_LE(most, static_cast<int>(xs_mem_maxpages(mgr->mg_mem)));
    std::string prev;
    int fin = 0;
    int nrows = 0;
    for (rs_tval_t* r; (r = xs_sort_next(cd_, s, &fin)) != nullptr; nrows++) {
        va_t* va = rs_tval_va(cd_, tt_, r, 0);
        std::string k(reinterpret_cast<const char*>(va_getdataptr(va)), va_netlen(va));
        ASSERT_LE(prev, k) << nrows;
        prev = k;
    }
    EXPECT_EQ(nrows, 3000);
    EXPECT_FALSE(xs_sort_failed(s, nullptr));
    xs_sort_freesql(cd_, s);
    EXPECT_EQ(xs_mem_allocated(mgr->mg_mem), 0u);
    EXPECT_EQ(xs_mem_reserved(mgr->mg_mem), 0u);
    EXPECT_EQ(heldslots(cache), held0);
    rs_sysi_setxsmgr(cd_, nullptr);
    xs_mgr_done(mgr);
    EXPECT_EQ(heldslots(cache), held0);
    // The sorter's pages never reached the database file.
    dbe_cache_info_t info1;
    dbe_cache_getstats(cache, &info1);
    EXPECT_EQ(info1.cachei_nwrite, info0.cachei_nwrite);
}

TEST_F(xs0mgr_db, no_tmpdir_gives_no_manager) {
    writeini("[Sorter]\nTmpDir_2 = sort\n");
    int found = 0;
    su_inifile_t* ini = su_inifile_init("tavro.ini", &found);
    EXPECT_EQ(xs_mgr_init(db_, ini, 100), nullptr);
    su_inifile_done(ini);
    // Without a manager every create tells the caller to sort in memory.
    const int cols[1] = {0};
    const int desc[1] = {0};
    EXPECT_EQ(xs_sort_createsql(cd_, tt_, 1000000, true, 1, cols, desc), nullptr);
    EXPECT_EQ(xs_sort_createcd(cd_, tt_, 1000000, true, 1, cols, desc, xs_sort_cmpcb), nullptr);
    EXPECT_EQ(xs_sort_createsql(cd_, tt_, 1000000, true, 0, nullptr, nullptr), nullptr);
}

}  // namespace

}  // namespace xs0mgr_test
