// A scratch database file of a given block size with a cache, a free list
// and a change list, for the tests of the block lists.  Each test runs in a
// scratch directory that is removed afterwards (death-test children inherit
// it).  Helpers live in an unnamed namespace: several test files include
// this header into one executable.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/dbe8cach.h"
#include "engine/dbe8clst.h"
#include "engine/dbe8flst.h"
#include "engine/dbe8msg.h"
#include "services/ssc.h"
#include "services/ssdebug_scratch.h"
#include "services/ssfile.h"
#include "services/su0svfil.h"
#include "services/su0vfil.h"

// Expects the statements to end the program with status 3 and a message
// (the console text is sent to the standard error that death tests match).
#define DBE8_EXPECT_FATAL(re, ...)                                               \
    EXPECT_EXIT(                                                                 \
        {                                                                        \
            std::fflush(stdout);                                                 \
            dup2(2, 1);                                                          \
            __VA_ARGS__;                                                         \
        },                                                                       \
        ::testing::ExitedWithCode(3), re)

namespace {

constexpr dbe_daddr_t NIL = DBE_DADDR_NULL;

class dbe8list_file : public ssdebug_scratch {
protected:
    void SetUp() override {
        ssdebug_scratch::SetUp();
        dbe_db_registermessages();
        ASSERT_EQ(su_vfh_globalinit(30), 1);
    }
    void TearDown() override {
        closeall();
        su_vfh_globaldone();
        SsFSetTestHooks(nullptr);
        ssdebug_scratch::TearDown();
    }
    // Opens (or reopens) the file "t.db" of at least nblocks blocks with an
    // empty free list and change list, or lists loaded from the given chains.
    void open(std::size_t bs, dbe_daddr_t nblocks, dbe_daddr_t flfirst = NIL, dbe_daddr_t clfirst = NIL,
              ss_uint4_t cpnum = 1, long extend = 50, long maxbytes = 2147483647L) {
        bs_ = bs;
        svf_ = su_svf_init(bs, 0);
        ASSERT_EQ(su_svf_addfile(svf_, "t.db", maxbytes, true), 0);
        if (su_svf_getsize(svf_) < static_cast<unsigned long>(nblocks)) {
            ASSERT_EQ(su_svf_extendsize(svf_, nblocks), 0);
        }
        cache_ = dbe_cache_init(svf_, 64, INT_MAX);
        fl_ = dbe_freelist_init(svf_, cache_, flfirst, nblocks, extend, 4, cpnum);
        cl_ = dbe_chlist_init(svf_, cache_, fl_, cpnum, clfirst);
        dbe_freelist_setchlist(fl_, cl_);
    }
    // Writes every dirty block and frees everything (nothing is saved).
    void closeall() {
        if (cache_ == nullptr) {
            return;
        }
        dbe_cache_flushbegin(cache_);
        while (dbe_cache_flushstep(cache_, ~0u) != 0) {
        }
        dbe_chlist_done(cl_);
        dbe_freelist_done(fl_);
        dbe_cache_done(cache_);
        su_svf_done(svf_);
        cache_ = nullptr;
    }
    // Saves both lists the way a clean close does, then closes.
    void saveclose(ss_uint4_t cpnum, dbe_daddr_t* flfirst, dbe_daddr_t* nblocks, dbe_daddr_t* clfirst) {
        ASSERT_EQ(dbe_chlist_flush(cl_), 0);
        ASSERT_EQ(dbe_freelist_save(fl_, cpnum, flfirst, nblocks), 0);
        ASSERT_EQ(dbe_chlist_save(cl_, cpnum, clfirst), 0);
        closeall();
    }
    dbe_daddr_t alloc() {
        dbe_daddr_t a = NIL;
        EXPECT_EQ(dbe_freelist_alloc(fl_, &a), 0);
        return a;
    }
    void free_(dbe_daddr_t a) { ASSERT_EQ(dbe_freelist_free(fl_, a), 0); }
    // Block n as stored in the file.
    std::vector<ss_byte_t> block(dbe_daddr_t n) {
        std::vector<ss_byte_t> b(bs_);
        std::size_t got = 0;
        EXPECT_EQ(su_svf_read(svf_, n, b.data(), bs_, &got), 0);
        return b;
    }
    // Overwrites block n of the file directly.
    void putblock(dbe_daddr_t n, const std::vector<ss_byte_t>& b) {
        ASSERT_EQ(su_svf_write(svf_, n, b.data(), bs_), 0);
    }
    // A list block image.
    std::vector<ss_byte_t> listblock(int type, ss_uint4_t cpnum, dbe_daddr_t next,
                                     const std::vector<ss_uint4_t>& words, unsigned count) {
        std::vector<ss_byte_t> b(bs_, 0);
        dbe_listhdr_t h;
        dbe_listhdr_init(&h, type, cpnum);
        h.lh_count = static_cast<ss_uint2_t>(count);
        h.lh_next = next;
        dbe_listhdr_store(&h, b.data());
        for (std::size_t i = 0; i < words.size(); i++) {
            ss_le_store4(b.data() + 12 + 4 * i, words[i]);
        }
        return b;
    }
    std::size_t bs_ = 0;
    su_svf_t* svf_ = nullptr;
    dbe_cache_t* cache_ = nullptr;
    dbe_freelist_t* fl_ = nullptr;
    dbe_chlist_t* cl_ = nullptr;
};

}  // namespace
