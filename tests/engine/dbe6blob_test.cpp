// Tests of blob storage and blob values: the chain layout at three block
// sizes around the slot boundaries (every chain also walked by the format
// checker), writing past a declared size, short closes, delete to the free
// list or the change list, copies, blob values with their prefix and
// reference, the log records of a logged blob against the writes of an
// unlogged one, full disks during writes and copies, damaged chains, short
// blobs, a row's blobs deleted by a node removal, and reference sets.
#include "engine/dbe6blob.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "dbe6blob_fixture.h"
#include "dbe_faulthooks.h"
#include "dbe6btre_fixture.h"
#include "engine/dbe6bnod.h"
#include "engine/dbe6btre.h"
#include "engine/dbe6mmi.h"
#include "types/uti0dyn.h"

namespace dbe6blob_test {

namespace {

// Counts the writes to the database file "t.db" from now on.
void count_dbwrites() {
    // The hooks go in before the file is watched. Callers read g.nwrites before they uninstall the
    // hooks, and before they call checked(), whose cache flush could add writes of its own.
    dbe_faulthooks::install();
    // A failed ASSERT returns from this helper alone, so the calling test would run on with
    // whatever the counter holds.
    ASSERT_TRUE(dbe_faulthooks::watch_file("t.db"));
}

// Gives these tests a suite name of their own. GoogleTest wants one fixture class per suite, and
// the header's unnamed namespace makes dbe6blob_fixture a different class in each test file that
// includes it.
class dbe6blob_f : public dbe6blob_fixture {};

// ---- layout ----------------------------------------------------------------------

struct layout_case {
    long size;       // bytes written
    bool declared;   // the size is declared up front
    unsigned slots;  // of the first list block
    // Entries of that table in use after the close. In the declared cases it equals slots, because
    // the table is sized to the data; with an unknown size the table is made in advance and may
    // stay partly empty.
    unsigned used;
};

// Sizes around the slot boundaries of block size B: all inline, one entry,
// k entries exactly at the limit of k (and k + 1 one byte above), a full
// table, the next list block, and unknown sizes.
std::vector<layout_case> layout_cases(long B) {
    // D is what a data block carries after its 8-byte header. E is the largest table of 4-byte
    // entries that still leaves at least one byte inline after the 24-byte list header: at B =
    // 1024, D = 1016 and E = 999 / 4 = 249, which leaves 1000 - 996 = 4 bytes.
    long D = B - 8, E = (B - 25) / 4;
    // The most bytes a list block with k entries can hold: k full data blocks plus the inline area
    // that the entries leave over. At B = 1024, lim(1) = 1016 + 996 = 2012, so 2013 bytes need a
    // second entry, and that entry in turn costs 4 inline bytes.
    auto lim = [&](long k) { return k * D + (B - 24 - 4 * k); };
    // Slots of a table whose final size is unknown: one per 64 bytes of room, at most 16. B = 1024
    // gives 999 / 64 = 15, while 2048 and 8192 both give 16. The two branches meet without a jump,
    // since 1087 / 64 is also 16.
    unsigned unk = B - 25 < 1088 ? static_cast<unsigned>((B - 25) / 64) : 16u;
    // The sizes come in pairs, one exactly at a limit and one a byte above it, so an off-by-one in
    // the slot arithmetic shows up as a wrong slots or used count. Past lim(E) the first table
    // stays at E and the rest of the data goes behind the next address.
    std::vector<layout_case> v = {
        {0, true, 0, 0},
        {1, true, 0, 0},
        {B - 24, true, 0, 0},
        {B - 23, true, 1, 1},
        {lim(1), true, 1, 1},
        {lim(1) + 1, true, 2, 2},
        {lim(2), true, 2, 2},
        {lim(2) + 1, true, 3, 3},
        {lim(E - 1), true, static_cast<unsigned>(E - 1), static_cast<unsigned>(E - 1)},
        {lim(E - 1) + 1, true, static_cast<unsigned>(E), static_cast<unsigned>(E)},
        {lim(E), true, static_cast<unsigned>(E), static_cast<unsigned>(E)},
        {lim(E) + 1, true, static_cast<unsigned>(E), static_cast<unsigned>(E)},
        {lim(E) + D, true, static_cast<unsigned>(E), static_cast<unsigned>(E)},
        {lim(E) + D + 1, true, static_cast<unsigned>(E), static_cast<unsigned>(E)},
        {3 * lim(E), true, static_cast<unsigned>(E), static_cast<unsigned>(E)},
        {0, false, unk, 0},
        {B - 24 - 4 * static_cast<long>(unk), false, unk, 0},
        {B - 24 - 4 * static_cast<long>(unk) + 1, false, unk, 1},
        {3 * lim(E), false, unk, unk},
    };
    return v;
}

TEST_F(dbe6blob_f, LayoutAtThreeBlockSizes) {
    for (std::size_t bs : {1024u, 2048u, 8192u}) {
        SCOPED_TRACE(bs);
        openblobs(bs);
        // Taken on the fresh file, so that the check after the loop catches a block lost by any of
        // the cases, even one too small to notice within its own case.
        long before = dbe_blob_getnblocksinuse(&fi_);
        for (const layout_case& c : layout_cases(static_cast<long>(bs))) {
            SCOPED_TRACE(c.size);
            SCOPED_TRACE(c.declared);
            // The size doubles as the seed, so neighbouring cases write different bytes and a
            // stale block left by an earlier case cannot pass for the right content.
            std::string data = pattern(static_cast<std::size_t>(c.size), static_cast<unsigned>(c.size));
            long inuse = dbe_blob_getnblocksinuse(&fi_);
            // A declared size of -1 means unknown: the writer then cannot fit the table to the
            // data and uses the fixed slot count instead.
            dbe_daddr_t first = writeblob(data, c.declared ? c.size : -1);
            if (c.size == 0) {  // nothing written: no block
                EXPECT_EQ(first, NIL);
                EXPECT_EQ(readblob(first), "");
                EXPECT_EQ(dbe_blob_getnblocksinuse(&fi_), inuse);
                // Nothing was written, so there is no first block to inspect and nothing to
                // delete. The slots and used values of the two zero-size cases are therefore not
                // compared.
                continue;
            }
            std::vector<ss_byte_t> b = block(first);
            EXPECT_EQ(b[0], DBE_BLOCK_BLOBLIST);
            // The list header is read at raw offsets: next address at 6, slots at 10, used at 12,
            // total size at 14 and blob id at 18, with the entries from 24 on. These are the
            // on-disk positions, so a change of the layout has to show up here.
            EXPECT_EQ(ss_le_load2(b.data() + 10), c.slots);
            EXPECT_EQ(ss_le_load2(b.data() + 12), c.used);
            EXPECT_EQ(ss_le_load4(b.data() + 14), static_cast<ss_uint4_t>(c.size));
            unsigned long nblocks = 0;
            EXPECT_EQ(checked(first, &nblocks), data);
            // The checker counts the blocks it reaches from the first address, and the free list
            // side counts the blocks taken. If they differ, a preallocated block was lost or a
            // block was given back while still in the chain.
            EXPECT_EQ(dbe_blob_getnblocksinuse(&fi_) - inuse, static_cast<long>(nblocks));
            EXPECT_EQ(readblob(first), data);
            // The same read without read-ahead must give the same bytes, since prefetching may
            // change the timing of the reads but not their result.
            EXPECT_EQ(readblob(first, 0), data);
            // A table used up whose rest fits one data block ends in it.
            long E = (static_cast<long>(bs) - 25) / 4;
            // The same value as lim(E) in layout_cases. At 1024 it is 249 * 1016 + 4 = 252988, so
            // declared sizes from 252989 to 254004 must end in a plain data block rather than a
            // further list block.
            long lim = E * (static_cast<long>(bs) - 8) + (static_cast<long>(bs) - 24 - 4 * E);
            if (c.declared && c.size > lim && c.size <= lim + static_cast<long>(bs) - 8) {
                // The next address normally leads to another list block. Here the block type at
                // the target tells a reader that it is the final data block, which has no table.
                dbe_daddr_t next = ss_le_load4(b.data() + 6);
                ASSERT_NE(next, NIL);
                EXPECT_EQ(block(next)[0], DBE_BLOCK_BLOBDATA);
            }
            dbe_blob_delete(&iom_, &fi_, ctr_, first);
        }
        // Each case deleted its blob in the checkpoint period that wrote it, so the blocks went
        // straight back to the free list and the count must be where it began.
        EXPECT_EQ(dbe_blob_getnblocksinuse(&fi_), before);
        // The first four blocks of the file are outside the free list's care. Equality means that
        // every block from address 4 on is free, including those by which the file grew.
        EXPECT_EQ(dbe_freelist_count(fl_), dbe_freelist_getfilesize(fl_) - 4);
        // The file has one fixed block size, so the next size needs a new file.
        dropfile();
    }
}

TEST_F(dbe6blob_f, UnknownSizeKeepsSixteenSlotsAtLargeBlocks) {
    openblobs(8192);
    dbe_daddr_t first = writeblob(pattern(9000), -1);
    // 9000 bytes are 8104 inline and 896 in one data block, so 1 of the 16 entries is used. The 15
    // others still take up 60 bytes that could have held data.
    std::vector<ss_byte_t> b = block(first);
    EXPECT_EQ(ss_le_load2(b.data() + 10), 16u);
    EXPECT_EQ(ss_le_load2(b.data() + 12), 1u);  // 8104 inline, the rest in one data block
    EXPECT_EQ(8192 - 24 - 64, 8104);
    EXPECT_EQ(checked(first), pattern(9000));
}

// Read-ahead hands the blocks of the coming entries to the cache ahead of
// their reads; without it nothing is prefetched.
TEST_F(dbe6blob_f, ReadAheadPrefetchesTheComingBlocks) {
    openblobs(1024);
    std::string data = pattern(60000);
    dbe_daddr_t first = writeblob(data, -1);
    for (unsigned ra : {0u, 5u}) {
        SCOPED_TRACE(ra);
        // A cold cache: every block written out and forgotten.
        dbe_cache_flushall(cache_);
        for (dbe_daddr_t a = 4; a < dbe_freelist_getfilesize(fl_); a++) {
            // Dropping comes after the flush, as a dirty block dropped first would lose its
            // content. Blocks below 4 are left alone because no blob block lies there.
            dbe_cache_dropaddr(cache_, a);
        }
        dbe_cache_info_t before, after;
        // The counters run on over the life of the cache, so only the difference between before
        // and after says anything about this one read.
        dbe_cache_getstats(cache_, &before);
        EXPECT_TRUE(readblob(first, ra) == data);
        dbe_cache_getstats(cache_, &after);
        if (ra == 0) {
            EXPECT_EQ(after.cachei_nprefetch, before.cachei_nprefetch);
        } else {
            EXPECT_GT(after.cachei_nprefetch, before.cachei_nprefetch);
        }
    }
}

// ---- limits ---------------------------------------------------------------------------

TEST_F(dbe6blob_f, WritingPastADeclaredSizeAnswersDiskFull) {
    openblobs(1024);
    // With E = 249 the table and its inline area hold 252988 bytes, so the declared size is 253088
    // and the last 100 bytes go into a final data block. That block has room for 1016 - 100 = 916
    // more.
    long E = (1024 - 25) / 4, D = 1016;
    long size = E * D + (1024 - 24 - 4 * E) + 100;  // ends in a final data block
    ss_uint4_t id;
    dbe_blob_t* b = dbe_blob_initwrite(&iom_, &fi_, ctr_, size, nullptr, false, 0, &id);
    std::string data = pattern(static_cast<std::size_t>(size));
    ASSERT_EQ(dbe_blob_write(b, data.data(), data.size()), 0);
    std::string fill(static_cast<std::size_t>(D - 100), 'x');  // the final block's room
    // Going over the declared size is accepted while the last block has room. The limit is the
    // chain that was laid out for the declared size, not the exact number of bytes.
    ASSERT_EQ(dbe_blob_write(b, fill.data(), fill.size()), 0);
    char* area;
    std::size_t len;
    // The final data block has no next address, so the chain cannot be extended and the writer
    // answers as for a full disk. The area and length come back cleared, and the blob can still be
    // closed with what it holds.
    EXPECT_EQ(dbe_blob_reachwrite(b, &area, &len), SU_ERR_FILE_WRITE_DISK_FULL);
    EXPECT_EQ(area, nullptr);
    EXPECT_EQ(len, 0u);
    dbe_blob_closewrite(b);
    dbe_daddr_t first = dbe_blob_getfirstaddr(b);
    dbe_blob_free(b);
    // The refused call must leave the blob intact: the chain holds the 253088 declared bytes plus
    // the 916 that fitted in behind them.
    EXPECT_EQ(checked(first), data + fill);
}

// A short close gives back what was taken ahead: data blocks of unused
// entries, and a preallocated next list block also when the table is used
// up exactly.
TEST_F(dbe6blob_f, ShortCloseReturnsPreallocatedBlocks) {
    openblobs(1024);
    long E = (1024 - 25) / 4, D = 1016;
    long full = E * D + (1024 - 24 - 4 * E);
    // Four points of an unfinished blob: nothing reached, a few bytes, part of the table, and the
    // table used up exactly. With 249 slots the inline area is 4 bytes, so 10 bytes need one entry
    // and 3000 bytes need three (1016 + 1016 + 964).
    for (long written : {0L, 10L, 3000L, full}) {
        SCOPED_TRACE(written);
        ss_uint4_t freebefore = dbe_freelist_count(fl_);
        long inuse = dbe_blob_getnblocksinuse(&fi_);
        ss_uint4_t id;
        // Declaring three full tables makes the writer take data blocks and a next list block
        // ahead of the data, which is what the close then has to undo.
        dbe_blob_t* b = dbe_blob_initwrite(&iom_, &fi_, ctr_, 3 * full, nullptr, false, 0, &id);
        std::string data = pattern(static_cast<std::size_t>(written));
        ASSERT_EQ(dbe_blob_write(b, data.data(), data.size()), 0);
        dbe_blob_closewrite(b);
        dbe_daddr_t first = dbe_blob_getfirstaddr(b);
        dbe_blob_free(b);
        if (first == NIL) {  // nothing reached: nothing taken
            EXPECT_EQ(written, 0);
            EXPECT_EQ(dbe_blob_getnblocksinuse(&fi_), inuse);
            continue;
        }
        unsigned long nblocks = 0;
        EXPECT_EQ(checked(first, &nblocks), data);
        // The blocks in use must match the chain as it stands after the close, so a block that was
        // taken ahead and not used may neither stay allocated nor stay linked.
        EXPECT_EQ(dbe_blob_getnblocksinuse(&fi_) - inuse, static_cast<long>(nblocks));
        // The next address must be cut as well as the block freed. Otherwise a reader would follow
        // it into a block that may belong to something else by then.
        EXPECT_EQ(ss_le_load4(block(first).data() + 6), NIL);
        dbe_blob_delete(&iom_, &fi_, ctr_, first);
        EXPECT_EQ(dbe_blob_getnblocksinuse(&fi_), inuse);
        // At least, not exactly: the file may have grown while the blob was written, and the
        // blocks it gained are now in the free list too.
        EXPECT_GE(dbe_freelist_count(fl_), freebefore);
    }
}

TEST_F(dbe6blob_f, AbortGivesEveryBlockBack) {
    openblobs(2048);
    long inuse = dbe_blob_getnblocksinuse(&fi_);
    ss_uint4_t id;
    dbe_blob_t* b = dbe_blob_initwrite(&iom_, &fi_, ctr_, 100000, nullptr, false, 0, &id);
    std::string data = pattern(50000);
    ASSERT_EQ(dbe_blob_write(b, data.data(), data.size()), 0);
    char* area;
    std::size_t len;
    ASSERT_EQ(dbe_blob_reachwrite(b, &area, &len), 0);
    // An abort replaces the close and ends the use of the handle, so no dbe_blob_free follows it.
    // It has to cope with an area that was reached but not released, as happens when a caller
    // fails between the two calls.
    dbe_blob_abortwrite(b);  // with the area still out
    EXPECT_EQ(dbe_blob_getnblocksinuse(&fi_), inuse);
}

// ---- delete by checkpoint period --------------------------------------------------------

TEST_F(dbe6blob_f, DeleteGoesToTheFreeListOrTheChangeList) {
    openblobs(1024, 5);
    std::string data = pattern(5000);
    unsigned long nblocks = 0;
    // One blob of a declared and one of an unknown size, both written in period 5, so that
    // deletion is exercised on both kinds of table.
    dbe_daddr_t now = writeblob(data, 5000);
    dbe_daddr_t old = writeblob(data, -1);
    checked(old, &nblocks);
    ss_uint4_t freebefore = dbe_freelist_count(fl_);
    unsigned chbefore = dbe_chlist_curcount(cl_);
    dbe_blob_delete(&iom_, &fi_, ctr_, now);
    // Written and deleted in the same period, the blob concerns no earlier checkpoint. Its blocks
    // can be reused at once and the change list must not grow.
    EXPECT_EQ(dbe_chlist_curcount(cl_), chbefore);
    EXPECT_GT(dbe_freelist_count(fl_), freebefore);
    // A later checkpoint period: the older blob's blocks stay for the checkpoint.
    dbe_counter_setcpnum(ctr_, 6);
    freebefore = dbe_freelist_count(fl_);
    dbe_blob_delete(&iom_, &fi_, ctr_, old);
    EXPECT_EQ(dbe_freelist_count(fl_), freebefore);
    // One change list entry per block of the chain, list blocks included, while the free list
    // stays as it was.
    EXPECT_EQ(dbe_chlist_curcount(cl_), chbefore + nblocks);
}

// ---- copy --------------------------------------------------------------------------

TEST_F(dbe6blob_f, CopyIsANewChainWithANewId) {
    openblobs(1024);
    long E = (1024 - 25) / 4;
    // 506745 bytes are more than twice the 252988 that one full list block holds, so the copy has
    // to follow next addresses and not just the entries of the first table.
    std::string data = pattern(static_cast<std::size_t>(2 * E * 1016 + 777));
    ss_uint4_t id;
    dbe_daddr_t src = writeblob(data, static_cast<long>(data.size()), &id);
    ss_uint4_t newid;
    long size;
    // The init call already gives the new id and the size of the source. The address of the copy
    // is known only after dbe_blob_copyblocks has succeeded.
    dbe_blob_t* c = dbe_blob_initcopy(&iom_, &fi_, ctr_, src, nullptr, false, 0, &newid, &size, 5);
    EXPECT_EQ(size, static_cast<long>(data.size()));
    EXPECT_NE(newid, id);
    dbe_daddr_t copy;
    ASSERT_EQ(dbe_blob_copyblocks(c, &copy), 0);
    dbe_blob_donecopy(c);
    EXPECT_NE(copy, src);
    // The id at offset 18 must be the new one. A block copied byte for byte would still carry the
    // id of the source.
    EXPECT_EQ(ss_le_load4(block(copy).data() + 18), newid);
    EXPECT_EQ(checked(copy), data);
    // With the source deleted, reading the copy in full shows that the two chains share no block.
    dbe_blob_delete(&iom_, &fi_, ctr_, src);
    EXPECT_EQ(readblob(copy), data);
}

// ---- blob values -------------------------------------------------------------------

TEST_F(dbe6blob_f, ValueOf300BytesKeeps255Inline) {
    openblobs(2048);
    std::string data = pattern(300);
    std::string bv = blobvalue(data);
    const va_t* va = va_of(bv.data());
    ASSERT_TRUE(va_isblob(va));
    va_index_t n;
    const ss_byte_t* d = va_getdata(va, &n);
    // 268 is 255 prefix bytes plus the 13-byte reference, which comes last in the value.
    ASSERT_EQ(n, 268u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d), 255), data.substr(0, 255));
    dbe_blobref_t ref;
    dbe_blobref_loadva(&ref, va);
    EXPECT_EQ(ref.br_size, 300u);
    EXPECT_EQ(ref.br_fileindex, 0);
    EXPECT_NE(ref.br_firstaddr, NIL);
    EXPECT_EQ(dbe_blobref_getsizeofva(va), 300u);
    // The chain holds the whole 300 bytes, not just the 45 that follow the prefix. The inline
    // bytes are a duplicate, so a reader can take everything from the chain.
    EXPECT_EQ(checked(ref.br_firstaddr), data);
    std::string back;
    ASSERT_EQ(readvalue(bv, &back), 0);
    EXPECT_EQ(back, data);
    // As a byte stream.
    su_bstream_t* bs;
    ASSERT_EQ(dbe_blobva_openread(mgr_, va, &bs), 0);
    std::string viastream(300, '\0');
    std::size_t got = 0;
    EXPECT_EQ(su_bstream_read(bs, viastream.data(), 300, &got), SU_BSTREAM_RC_SUCC);
    EXPECT_EQ(got, 300u);
    EXPECT_EQ(viastream, data);
    su_bstream_done(bs);
    // A copy reads the same and outlives the deleted original.
    std::string cp = bv;
    // The value in cp is rewritten in place to refer to the new chain. Its length does not change,
    // because the reference has a fixed size, so the string needs no resizing.
    ASSERT_EQ(dbe_blobva_copy(mgr_, va_of(cp.data()), 77), 0);
    dbe_blobref_t cref;
    dbe_blobref_loadva(&cref, va_of(cp.data()));
    EXPECT_NE(cref.br_id, ref.br_id);
    EXPECT_NE(cref.br_firstaddr, ref.br_firstaddr);
    // Deleting through the original value frees only the chain that it refers to; cp has an id and
    // a first address of its own.
    ASSERT_EQ(dbe_blobva_delete(mgr_, va), 0);
    ASSERT_EQ(readvalue(cp, &back), 0);
    EXPECT_EQ(back, data);
}

TEST_F(dbe6blob_f, ReferenceFormIsLittleEndianThirteenBytes) {
    // The values have four different bytes each, so a swapped byte or a swapped field shows up in
    // the comparison. The order in the buffer is id, size, file index, first address: 4 + 4 + 1 +
    // 4 = 13 bytes.
    dbe_blobref_t ref{0x01020304u, 0x0a0b0c0du, 3, 0x11223344u};
    ss_byte_t buf[13];
    dbe_blobref_savebuf(&ref, buf);
    const ss_byte_t want[13] = {4, 3, 2, 1, 0x0d, 0x0c, 0x0b, 0x0a, 3, 0x44, 0x33, 0x22, 0x11};
    EXPECT_EQ(std::memcmp(buf, want, 13), 0);
    dbe_blobref_t back;
    dbe_blobref_loadbuf(&back, buf);
    EXPECT_EQ(back.br_id, ref.br_id);
    EXPECT_EQ(back.br_size, ref.br_size);
    EXPECT_EQ(back.br_fileindex, 3);
    EXPECT_EQ(back.br_firstaddr, ref.br_firstaddr);
    // Also the last 13 bytes of a short-header va.
    std::string v = va_bytes_of(std::string("ab") + std::string(reinterpret_cast<char*>(buf), 13));
    dbe_blobref_loadva(&back, va_of(v.data()));
    // The two bytes in front are prefix data. The reference is found by counting back from the end
    // of the value, whatever the prefix length and header form.
    EXPECT_EQ(back.br_id, ref.br_id);
}

// Stream writes in cut areas still leave the value's first bytes inline.
TEST_F(dbe6blob_f, WriteStreamKeepsThePrefixOverCutAreas) {
    openblobs(1024);
    std::string data = pattern(4000);
    // The size is given up front here, just as a blob value with known data would give it. Each
    // area reached must be released with the number of bytes filled before the next one is
    // reached.
    dbe_blobva_stream_t* ws = dbe_blobva_openwrite(mgr_, 4000, 273, 77);
    std::size_t off = 0;
    while (off < data.size()) {
        char* area;
        std::size_t len;
        ASSERT_EQ(dbe_blobva_reachwrite(ws, &area, &len), 0);
        // At most 7 bytes go in per round, even when the area is larger. The 255-byte prefix is
        // then put together from 37 releases: 36 * 7 = 252, and 3 bytes of the next one.
        std::size_t k = std::min<std::size_t>({len, data.size() - off, 7});
        std::memcpy(area, data.data() + off, k);
        dbe_blobva_releasewrite(ws, k);
        off += k;
    }
    dbe_blobva_closewrite(ws);
    va_t* va = dbe_blobva_getva(ws);
    ASSERT_NE(va, nullptr);
    // The finished value can be had after closewrite, and its bytes are copied out before
    // donewrite ends the stream.
    std::string bv(reinterpret_cast<const char*>(va), va_grosslen(va));
    dbe_blobva_donewrite(ws);
    va_index_t n;
    const ss_byte_t* d = va_getdata(va_of(bv.data()), &n);
    EXPECT_EQ(n, 268u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d), 255), data.substr(0, 255));
    std::string back;
    ASSERT_EQ(readvalue(bv, &back), 0);
    EXPECT_EQ(back, data);
}

// ---- log and write-through ----------------------------------------------------------

TEST_F(dbe6blob_f, WithoutALogEveryBlockIsWrittenAtItsRelease) {
    openblobs(1024);
    // The file grows first, so that only blob blocks are written below.
    dbe_blob_delete(&iom_, &fi_, ctr_, writeblob(pattern(40000), -1));
    // Blocks still dirty from the first blob are written out now; flushed later, they would be
    // counted as writes of the blob value.
    dbe_cache_flushall(cache_);
    count_dbwrites();
    std::string data = pattern(20000);
    std::string bv = blobvalue(data);
    long writes = dbe_faulthooks::g.nwrites;
    dbe_faulthooks::uninstall();
    dbe_blobref_t ref;
    dbe_blobref_loadva(&ref, va_of(bv.data()));
    unsigned long nblocks = 0;
    checked(ref.br_firstaddr, &nblocks);
    // One write per block of the chain: each block reaches the file once, when it is finished, and
    // is not written again as later blocks are added.
    EXPECT_EQ(static_cast<unsigned long>(writes), nblocks);
}

TEST_F(dbe6blob_f, WithALogRecordsCarryExactlyTheBytes) {
    openblobs(1024);
    // The log is opened after openblobs, because openblobs builds file_ anew and openlog then puts
    // the log writer into it.
    openlog();
    dbe_blob_delete(&iom_, &fi_, ctr_, writeblob(pattern(40000), -1));
    // This large blob only makes the file grow. It leaves no log record, as recs[0] below already
    // belongs to the blob value. The flush keeps its dirty blocks out of the write count.
    dbe_cache_flushall(cache_);
    std::string data = pattern(5000);
    count_dbwrites();
    std::string bv = blobvalue(data);
    // The log protects the blocks: they are only marked dirty (the log file
    // itself may have been written).
    long dbwrites = dbe_faulthooks::g.nwrites;
    dbe_faulthooks::uninstall();
    dbe_blobref_t ref;
    dbe_blobref_loadva(&ref, va_of(bv.data()));
    // Reading the log closes its writer first, so nothing may be logged after this point. It also
    // checks that each record kept carries transaction 77, the default of blobvalue.
    auto recs = logrecords();
    ASSERT_GE(recs.size(), 3u);
    EXPECT_EQ(recs[0].first, DBE_LOGREC_BLOBSTART);
    ASSERT_EQ(recs[0].second.size(), 13u);
    dbe_blobref_t start;
    dbe_blobref_loadbuf(&start, recs[0].second.data());
    EXPECT_EQ(start.br_id, ref.br_id);
    EXPECT_EQ(start.br_size, 5000u);
    // A new blob has no source, so its start record has NIL as the address. A logged copy has the
    // first address of its source there instead.
    EXPECT_EQ(start.br_firstaddr, NIL);
    EXPECT_EQ(recs[1].first, DBE_LOGREC_BLOBDATA);
    std::string logged;
    for (std::size_t i = 1; i < recs.size(); i++) {
        // The first data record has a type of its own and the later ones are continuations, so the
        // start of the bytes can be told from the record type.
        EXPECT_EQ(recs[i].first, i == 1 ? DBE_LOGREC_BLOBDATA : DBE_LOGREC_BLOBDATA_CONT);
        logged += recs[i].second;
    }
    EXPECT_EQ(logged, data);
    unsigned long nblocks = 0;
    EXPECT_EQ(checked(ref.br_firstaddr, &nblocks), data);
    // One data record per block, the list block's inline bytes included. 5000 bytes make 5 blocks
    // here, a list block and 4 data blocks, and so 6 records with the start record.
    EXPECT_EQ(recs.size() - 1, nblocks);
    EXPECT_EQ(dbwrites, 0);
}

// A logged copy: its start record names the source's first block, and its
// data records carry the bytes again.
TEST_F(dbe6blob_f, LoggedCopyStartsWithTheSourcesAddress) {
    openblobs(1024);
    std::string data = pattern(4000);
    std::string bv = blobvalue(data);
    dbe_blobref_t src;
    dbe_blobref_loadva(&src, va_of(bv.data()));
    // The log is opened after the source has been written, so the first record found is the start
    // record of the copy.
    openlog();
    std::string cp = bv;
    ASSERT_EQ(dbe_blobva_copy(mgr_, va_of(cp.data()), 77), 0);
    dbe_blobref_t ref;
    dbe_blobref_loadva(&ref, va_of(cp.data()));
    auto recs = logrecords();
    ASSERT_GE(recs.size(), 2u);
    EXPECT_EQ(recs[0].first, DBE_LOGREC_BLOBSTART);
    dbe_blobref_t start;
    dbe_blobref_loadbuf(&start, recs[0].second.data());
    EXPECT_EQ(start.br_id, ref.br_id);
    EXPECT_EQ(start.br_size, 4000u);
    EXPECT_EQ(start.br_firstaddr, src.br_firstaddr);
    std::string logged;
    for (std::size_t i = 1; i < recs.size(); i++) {
        EXPECT_EQ(recs[i].first, i == 1 ? DBE_LOGREC_BLOBDATA : DBE_LOGREC_BLOBDATA_CONT);
        logged += recs[i].second;
    }
    EXPECT_TRUE(logged == data);
    EXPECT_TRUE(checked(ref.br_firstaddr) == data);
}

// ---- full disks -----------------------------------------------------------------------

TEST_F(dbe6blob_f, FullDiskDuringAWriteGivesEverythingBack) {
    openblobs(1024, 1, 40 * 1024L);  // the file cannot grow past 40 blocks
    rs_sysi_t* cd = rs_sysi_init();
    rs_atype_t* t = rs_atype_createlongvarchar(cd);
    rs_aval_t* v = rs_aval_create(cd, t);
    // These bytes need about 99 blocks, while the file can offer 36 beyond the first four, so the
    // failure is certain and comes after many blocks have been taken.
    std::string data = pattern(100000);
    ASSERT_EQ(rs_aval_setchar(cd, t, v, data.data(), data.size()), 1);
    long inuse = dbe_blob_getnblocksinuse(&fi_);
    int rc = dbe_blobva_writeaval(cd, mgr_, t, v, 273, 1);
    // Either error may come back, depending on whether the write or the configured maximum size
    // stops the file from growing.
    EXPECT_TRUE(rc == SU_ERR_FILE_WRITE_DISK_FULL || rc == SU_ERR_FILE_WRITE_CFG_EXCEEDED) << rc;
    EXPECT_EQ(dbe_blob_getnblocksinuse(&fi_), inuse);
    EXPECT_EQ(dbe_freelist_count(fl_), dbe_freelist_getfilesize(fl_) - 4);
    // A failed write must leave the value as the caller had it, with its characters still inside
    // and no reference to a chain that has been given back.
    EXPECT_FALSE(rs_aval_isblob(cd, t, v));
    va_index_t n = 0;
    const char* p = rs_aval_chardata(cd, t, v, &n);
    EXPECT_TRUE(std::string(p, n) == data);
    // An unknown size fails the same way, in the middle of the chain.
    ss_uint4_t id;
    dbe_blob_t* b = dbe_blob_initwrite(&iom_, &fi_, ctr_, -1, nullptr, false, 0, &id);
    rc = dbe_blob_write(b, data.data(), data.size());
    EXPECT_NE(rc, 0);
    // The low-level write does not clean up for the caller: after an error the handle is still
    // open, and the abort returns the blocks taken so far.
    dbe_blob_abortwrite(b);
    EXPECT_EQ(dbe_blob_getnblocksinuse(&fi_), inuse);
    EXPECT_EQ(dbe_freelist_count(fl_), dbe_freelist_getfilesize(fl_) - 4);
    rs_aval_free(cd, t, v);
    rs_atype_free(cd, t);
    rs_sysi_done(cd);
}

// The disk fills while the second list block of a known size takes its
// blocks: the first one's next is cut, so the abort gives back exactly the
// blocks the chain holds.
TEST_F(dbe6blob_f, FullDiskAtALaterListBlock) {
    // 300 blocks can be had. The first list block and its 249 data blocks take 250, so about 50
    // are left when the second table asks for its own 249.
    openblobs(1024, 1, (4 + 300) * 1024L);
    long E = (1024 - 25) / 4;
    long full = E * 1016 + (1024 - 24 - 4 * E);
    long inuse = dbe_blob_getnblocksinuse(&fi_);
    ss_uint4_t id;
    dbe_blob_t* b = dbe_blob_initwrite(&iom_, &fi_, ctr_, 3 * full, nullptr, false, 0, &id);
    std::string data = pattern(static_cast<std::size_t>(3 * full));
    int rc = dbe_blob_write(b, data.data(), data.size());
    EXPECT_TRUE(rc == SU_ERR_FILE_WRITE_DISK_FULL || rc == SU_ERR_FILE_WRITE_CFG_EXCEEDED) << rc;
    // More blocks than a whole table of entries are in use, which shows that the error came at the
    // second list block and not at the first.
    EXPECT_GT(dbe_blob_getnblocksinuse(&fi_), inuse + E);  // the first table was written
    dbe_blob_abortwrite(b);
    // A block that is linked but was not obtained, or obtained but not linked, would make this
    // count differ or have the abort free something it does not own.
    EXPECT_EQ(dbe_blob_getnblocksinuse(&fi_), inuse);
    EXPECT_EQ(dbe_freelist_count(fl_), dbe_freelist_getfilesize(fl_) - 4);
}

TEST_F(dbe6blob_f, FullDiskDuringACopyReturnsTheError) {
    // Source of three list blocks; room for a part of a second copy only.
    long E = (1024 - 25) / 4;
    std::size_t n = static_cast<std::size_t>(2 * E * 1016 + 5000);
    // An upper estimate of the source's blocks: 510968 / 1016 = 502, plus 8 to cover the list
    // blocks and rounding.
    long blocks = static_cast<long>(n / 1016) + 8;
    // The limit is 510 + 4 + 255 = 769 blocks. The source fits with room to spare, and its copy,
    // which needs as many again, runs out about halfway.
    openblobs(1024, 1, (blocks + 4 + blocks / 2) * 1024L);
    std::string data = pattern(n);
    std::string bv = blobvalue(data);
    long inuse = dbe_blob_getnblocksinuse(&fi_);
    std::string cp = bv;
    int rc = dbe_blobva_copy(mgr_, va_of(cp.data()), 77);
    EXPECT_TRUE(rc == SU_ERR_FILE_WRITE_DISK_FULL || rc == SU_ERR_FILE_WRITE_CFG_EXCEEDED) << rc;
    // The reference may be replaced only after the copy has succeeded. Written too early, it would
    // leave the value pointing at blocks that were returned.
    EXPECT_EQ(cp, bv);  // the value still refers to the source
    EXPECT_EQ(dbe_blob_getnblocksinuse(&fi_), inuse);
    std::string back;
    ASSERT_EQ(readvalue(bv, &back), 0);
    EXPECT_EQ(back, data);
}

// ---- damaged chains ----------------------------------------------------------------------

struct damage_case {
    const char* name;
    bool indata;  // the damage is in a data block, which a delete never reads
    // Changes the images of the first list block and of the first data block in memory. The test
    // puts both back into the file afterwards, whichever of them was changed.
    void (*damage)(std::vector<ss_byte_t>& first, std::vector<ss_byte_t>& data, std::size_t bs);
    // Used as the tail of a regular expression, behind the fixed text and the block number.
    const char* message;
};

const damage_case k_damages[] = {
    {"data length", true, [](std::vector<ss_byte_t>&, std::vector<ss_byte_t>& d, std::size_t bs) {
         // The length of a data block is at offset 6. 1024 - 7 = 1017 is one byte more than fits
         // behind the 8-byte header.
         ss_le_store2(d.data() + 6, static_cast<ss_uint2_t>(bs - 7));
     }, "data length 1017 above 1016"},
    {"slots", false, [](std::vector<ss_byte_t>& f, std::vector<ss_byte_t>&, std::size_t) {
         // 24 header bytes and 251 entries of 4 bytes come to 1028, which is past the end of a
         // 1024-byte block.
         ss_le_store2(f.data() + 10, 251);
     }, "251 slots do not fit the block"},
    {"used", false, [](std::vector<ss_byte_t>& f, std::vector<ss_byte_t>&, std::size_t) {
         // The 3000 bytes were laid out with 2 slots, as lim(2) is 3024, so 200 used entries are
         // far above the table while the slot count itself stays valid.
         ss_le_store2(f.data() + 12, 200);
     }, "200 used of"},
    {"entry type", true, [](std::vector<ss_byte_t>&, std::vector<ss_byte_t>& d, std::size_t) {
         d[0] = DBE_BLOCK_TREENODE;
     }, "block type 11 in a blob chain"},
    {"first type", false, [](std::vector<ss_byte_t>& f, std::vector<ss_byte_t>&, std::size_t) {
         f[0] = DBE_BLOCK_FREELIST;
     }, "block type 1 in a blob chain"},
    {"entry address", false, [](std::vector<ss_byte_t>& f, std::vector<ss_byte_t>&, std::size_t) {
         // Offset 24 is the first table entry. The address lies well past the end of this small
         // file and must be refused before it is used for a read.
         ss_le_store4(f.data() + 24, 99999);
     }, "refers to block 99999 outside the file"},
    {"next address", false, [](std::vector<ss_byte_t>& f, std::vector<ss_byte_t>&, std::size_t) {
         // Block 2 does exist in the file, but it is one of the first four, where no blob block
         // can be. The lower bound of an address is checked as well as the upper one.
         ss_le_store4(f.data() + 6, 2);
     }, "refers to block 2 outside the file"},
};

TEST_F(dbe6blob_f, DamagedChainsAreReportedAsFileCorruption) {
    for (const damage_case& c : k_damages) {
        SCOPED_TRACE(c.name);
        for (const char* op : {"read", "delete", "copy"}) {
            SCOPED_TRACE(op);
            if (c.indata && std::strcmp(op, "delete") == 0) {
                continue;
            }
            // A new file for each damage and operation, so that the damage of one round cannot be
            // what another round reports.
            openblobs(1024);
            std::string data = pattern(3000);
            dbe_daddr_t first = writeblob(data, 3000);
            // The first entry of the table leads to the first data block, the one that the data
            // cases damage.
            dbe_daddr_t d0 = ss_le_load4(block(first).data() + 24);
            std::vector<ss_byte_t> f = block(first);
            std::vector<ss_byte_t> d = block(d0);
            c.damage(f, d, 1024);
            putblock(first, f);
            putblock(d0, d);
            // The cache may still hold the good blocks from the write. Without the drop, the
            // operation would use those and not see the damage in the file.
            dbe_cache_dropaddr(cache_, first);
            dbe_cache_dropaddr(cache_, d0);
            std::string re = std::string("Database file inconsistent.*blob block [0-9]+: ") + c.message;
            if (std::strcmp(op, "read") == 0) {
                DBE8_EXPECT_FATAL(re.c_str(), (void)readblob(first));
            } else if (std::strcmp(op, "delete") == 0) {
                DBE8_EXPECT_FATAL(re.c_str(), dbe_blob_delete(&iom_, &fi_, ctr_, first));
            } else {
                // Both calls belong to the statement, because the damage may be met when the copy
                // is set up or when its blocks are read, depending on which block is hit.
                DBE8_EXPECT_FATAL(re.c_str(), {
                    ss_uint4_t id;
                    long size;
                    dbe_blob_t* b =
                        dbe_blob_initcopy(&iom_, &fi_, ctr_, first, nullptr, false, 0, &id, &size, 0);
                    dbe_daddr_t a;
                    (void)dbe_blob_copyblocks(b, &a);
                });
            }
            dropfile();
        }
    }
}

TEST_F(dbe6blob_f, ChainThatLoopsIsReported) {
    openblobs(1024);
    dbe_daddr_t first = writeblob(pattern(2000), -1);
    std::vector<ss_byte_t> f = block(first);
    ss_le_store2(f.data() + 12, 0);  // no entries
    ss_le_store4(f.data() + 14, 0);
    // An empty table that points to itself gives no data and no end. The reader has to stop by
    // counting: a chain cannot have more blocks than the file does.
    ss_le_store4(f.data() + 6, first);  // next: itself
    putblock(first, f);
    dbe_cache_dropaddr(cache_, first);
    DBE8_EXPECT_FATAL("blob block [0-9]+: chain longer than the file", (void)readblob(first));
}

TEST_F(dbe6blob_f, DamagedValuesAreReported) {
    openblobs(1024);
    // One byte less than a reference needs, in a value that is marked as a blob. Reading the last
    // 13 bytes would start before the data.
    std::string shortva = va_bytes_of(std::string(12, 'r'), true);
    DBE8_EXPECT_FATAL("Database file inconsistent.*blob value: fewer than 13 data bytes",
                      (void)dbe_blobref_getsizeofva(va_of(shortva.data())));
    // 0x80000000 is 2147483648, one above the largest size accepted. Sizes are handed around as
    // signed long, which has 32 bits on some platforms.
    dbe_blobref_t ref{1, 0x80000000u, 0, 10};
    ss_byte_t rb[13];
    dbe_blobref_savebuf(&ref, rb);
    std::string big = va_bytes_of(std::string("x") + std::string(reinterpret_cast<char*>(rb), 13), true);
    DBE8_EXPECT_FATAL("blob value: size above 2147483647",
                      (void)dbe_blobref_getsizeofva(va_of(big.data())));
}

// A blob holding fewer bytes than its reference says is refused.
TEST_F(dbe6blob_f, ShortBlobIsRefused) {
    openblobs(1024);
    std::string data = pattern(2000);
    std::string bv = blobvalue(data);
    va_t* va = va_of(bv.data());
    dbe_blobref_t ref;
    dbe_blobref_loadva(&ref, va);
    // Only the reference in the value is changed; the chain stays whole and holds 2000 bytes. This
    // is the caller's error to handle, so an error code comes back and the process goes on.
    // readvalue also checks that the result is NULL then.
    ref.br_size = 2001;
    dbe_blobref_saveva(&ref, va);
    std::string back;
    EXPECT_EQ(readvalue(bv, &back), DBE_ERR_FAILED);
}

// ---- rows ----------------------------------------------------------------------------

// A row v-tuple of the given fields and its blob-attribute list.
std::string rowvtpl(const std::vector<std::string>& fields, const std::vector<unsigned>& blobidx) {
    std::string body;
    for (const std::string& f : fields) {
        body += f;
    }
    // The list starts with the number of fields, followed by the field index of each blob, all as
    // 2-byte little-endian numbers. Six fields with blobs at 2 and 5 give 6, 2, 5.
    std::string list(2, '\0');
    ss_le_store2(list.data(), static_cast<ss_uint2_t>(fields.size()));
    for (unsigned i : blobidx) {
        char b[2];
        ss_le_store2(b, static_cast<ss_uint2_t>(i));
        list.append(b, 2);
    }
    // The list goes in as the last field of the row, and it is present even when the row has no
    // blobs.
    body += va_bytes_of(list);
    return va_bytes_of(body);
}

TEST_F(dbe6blob_f, RowDeletesExactlyTheListedBlobs) {
    openblobs(1024);
    std::vector<std::string> bvs;
    for (int i = 0; i < 3; i++) {
        bvs.push_back(blobvalue(pattern(3000, i + 1)));
    }
    // Fields 2 and 5 hold the first two blobs with plain fields around them, so the deletion has
    // to skip fields correctly. The third blob is in no row.
    std::string row = rowvtpl({va_bytes_of("k"), va_bytes_of("a"), bvs[0], va_bytes_of("b"),
                               va_bytes_of("c"), bvs[1]},
                              {2, 5});
    long inuse = dbe_blob_getnblocksinuse(&fi_);
    ASSERT_EQ(dbe_blobva_deletetupleblobs(mgr_, vtpl_of(row.data())), 0);
    dbe_blobref_t r0, r2;
    dbe_blobref_loadva(&r0, va_of(bvs[0].data()));
    dbe_blobref_loadva(&r2, va_of(bvs[2].data()));
    unsigned long n2 = 0;
    EXPECT_EQ(checked(r2.br_firstaddr, &n2), pattern(3000, 3));  // not listed: kept
    // The three blobs have the same size and therefore the same number of blocks, so the surviving
    // one serves as the measure for the two that were deleted.
    EXPECT_EQ(inuse - dbe_blob_getnblocksinuse(&fi_), static_cast<long>(2 * n2));
    // A list naming a field without a blob value is a damaged row.
    std::string bad = rowvtpl({va_bytes_of("k"), va_bytes_of("a")}, {1});
    DBE8_EXPECT_FATAL("blob value: blob-attribute list names a field without a blob value",
                      (void)dbe_blobva_deletetupleblobs(mgr_, vtpl_of(bad.data())));
}

// The shared block of nodes and trees over the fixture's file, with its
// blob manager.
void treeenv(dbe_gobj_t* go, dbe_bkeyinfo_t* ki, dbe_cache_t* cache, dbe_freelist_t* fl,
             dbe_chlist_t* cl, dbe_blobmgr_t* mgr, ss_uint4_t bs) {
    dbe_bkey_initbkeyinfo(ki, dbe_bnode_maxkeylen(bs));
    *go = dbe_gobj_t{};
    go->go_blocksize = bs;
    dbe_bnode_setcache(go, cache);
    go->go_freelist = fl;
    go->go_chlist = cl;
    // The same checkpoint period as the default of openblobs, so that nodes and blobs of one test
    // belong to one period.
    go->go_cpnum = 1;
    go->go_bkeyinfo = ki;
    // Removing a key reaches the blobs of its row through this pointer.
    go->go_blobmgr = mgr;
}

// A committed clustering key value of a row with blobs.
dbe_bkey_t* rowkey(const dbe_bkeyinfo_t* ki, const std::string& row) {
    // The caller owns the key and ends it with dbe_bkey_done. The blob mark set below is given to
    // rows with an empty blob list too; the list in the row then says which fields to delete.
    dbe_bkey_t* k = dbe_bkey_initnotrxleaf(ki, vtpl_of(row.data()));
    dbe_bkey_setclust(k);
    dbe_bkey_setblob(k);
    return k;
}

// Removing a row's clustering key value from a node deletes its blobs
// through the blob manager.
TEST_F(dbe6blob_f, NodeRemovalDeletesTheRowsBlobs) {
    openblobs(2048);
    dbe_bkeyinfo_t ki;
    dbe_gobj_t go;
    treeenv(&go, &ki, cache_, fl_, cl_, mgr_, 2048);
    std::string bv = blobvalue(pattern(6000));
    std::string row = rowvtpl({va_bytes_of("k1"), bv}, {1});
    std::string other = rowvtpl({va_bytes_of("k0")}, {});
    int rc;
    dbe_bnode_t* n = dbe_bnode_create(&go, &rc);
    ASSERT_NE(n, nullptr);
    // Taken after the node was created, so that the node's own block does not enter into the
    // comparison.
    long inuse = dbe_blob_getnblocksinuse(&fi_);
    for (const std::string* r : {&other, &row}) {
        dbe_bkey_t* k = rowkey(&ki, *r);
        ASSERT_EQ(dbe_bnode_insertkey(n, k, nullptr, nullptr), 0);
        dbe_bkey_done(k);
    }
    // Inserting a key stores the blob value with its reference and leaves the chain alone, so no
    // blob block is taken or freed.
    EXPECT_EQ(dbe_blob_getnblocksinuse(&fi_), inuse);
    dbe_bkey_t* k = rowkey(&ki, row);
    ASSERT_EQ(dbe_bnode_deletekey(n, k, 1, false, true), 0);
    dbe_bkey_done(k);
    EXPECT_LT(dbe_blob_getnblocksinuse(&fi_), inuse);
    dbe_bnode_release(n, false);
}

// Rows with blobs in a tree: those removed with their blobs give every block
// back, the others' chains are owned in the closed file (the checker walks
// them from the leaves); a row removed with its blobs kept leaks them.
TEST_F(dbe6blob_f, TreeRemovalAndTheCheckerAccountForRowBlobs) {
    for (bool keepone : {false, true}) {
        SCOPED_TRACE(keepone);
        openblobs(2048);
        dbe_bkeyinfo_t ki;
        dbe_gobj_t go;
        treeenv(&go, &ki, cache_, fl_, cl_, mgr_, 2048);
        dbe_btree_t* t = dbe_btree_init(&go, NIL);
        std::vector<std::string> rows;
        for (int i = 0; i < 20; i++) {
            char name[16];
            std::snprintf(name, sizeof name, "r%02d", i);
            // Sizes run from 3000 to 16300 bytes, so the chains differ in length and a mix-up
            // between rows would upset the block accounts.
            std::string bv = blobvalue(pattern(3000 + 700 * static_cast<std::size_t>(i), i));
            rows.push_back(rowvtpl({va_bytes_of(name), va_bytes_of("x"), bv}, {2}));
            dbe_bkey_t* k = rowkey(&ki, rows.back());
            ASSERT_EQ(dbe_btree_insert(t, k, nullptr), 0);
            dbe_bkey_done(k);
        }
        long inuse = dbe_blob_getnblocksinuse(&fi_);
        for (int i = 0; i < 10; i++) {
            dbe_bkey_t* k = rowkey(&ki, rows[static_cast<std::size_t>(i)]);
            // In the second round row 3 goes by the delete that keeps blobs. Its chain then has no
            // row that refers to it, although its blocks are still allocated.
            ASSERT_EQ(keepone && i == 3 ? dbe_btree_delete(t, k) : dbe_btree_deletefreeblobs(t, k), 0);
            dbe_bkey_done(k);
        }
        EXPECT_LT(dbe_blob_getnblocksinuse(&fi_), inuse);
        dbe_daddr_t root = dbe_btree_done(t);
        // The tree is ended first, because it gives the root address, and then the blob manager,
        // before saveclose writes the lists and closes the file underneath them.
        closeblobs();
        dbe_daddr_t flfirst, nblocks, clfirst;
        saveclose(1, &flfirst, &nblocks, &clfirst);
        std::string errs = dbe6btre_closeheaders("t.db", 2048, 1, flfirst, nblocks, clfirst, root, NIL);
        if (keepone) {
            // Blocks that are neither free nor reached from a leaf are reported as leaked, which
            // here are those of row 3.
            EXPECT_NE(errs.find("leaked"), std::string::npos) << errs;
        } else {
            EXPECT_EQ(errs, "");
        }
        // The manager and the file are closed already, so removing the name is all that is left of
        // what dropfile does.
        unlink("t.db");
    }
}

// The checker's own walk finds a chain whose middle piece is short.
TEST_F(dbe6blob_f, CheckerNamesAShortPieceInTheMiddle) {
    openblobs(1024);
    dbe_daddr_t first = writeblob(pattern(5000), 5000);
    dbe_cache_flushall(cache_);
    std::vector<ss_byte_t> f = block(first);
    dbe_daddr_t d0 = ss_le_load4(f.data() + 24);
    std::vector<ss_byte_t> d = block(d0);
    // A full piece in the middle holds 1016 bytes. Cut to 1000 it lacks 16, so the pieces add up
    // to 4984 while the list block still says 5000.
    ss_le_store2(d.data() + 6, 1000);
    putblock(d0, d);
    tavchk::options opt;
    opt.files = {"t.db"};
    opt.blocksize = 1024;
    tavchk::result res;
    std::string bytes;
    unsigned long n = 0;
    EXPECT_GT(tavchk::check_blobchain(opt, first, &res, &bytes, &n), 0);
    std::string all;
    for (const std::string& e : res.errors) all += e + "\n";
    EXPECT_NE(all.find("short blob piece before the end"), std::string::npos) << all;
    EXPECT_NE(all.find("blob of 5000 bytes holds 4984"), std::string::npos) << all;
}

// The main-memory index image goes to blob storage through the manager.
TEST_F(dbe6blob_f, ImageStorageForTheMainMemoryIndex) {
    openblobs(1024);
    dbe_mmi_imageio_t io{};
    dbe_blobmgr_mmiimageio(mgr_, &io);
    long inuse = dbe_blob_getnblocksinuse(&fi_);
    int rc = -1;
    void* w = io.io_writeinit(io.io_ctx, &rc);
    ASSERT_EQ(rc, 0);
    std::string data = pattern(30000);
    ASSERT_EQ(io.io_write(w, reinterpret_cast<const ss_byte_t*>(data.data()), data.size()), 0);
    dbe_daddr_t addr = NIL;
    ASSERT_EQ(io.io_writeclose(w, &addr), 0);
    EXPECT_TRUE(checked(addr) == data);
    void* r = io.io_readinit(io.io_ctx, addr);
    // Ten bytes more than the image, so the count returned shows that the read stops at the end of
    // the blob and does not just fill the buffer.
    std::string back(data.size() + 10, '\0');
    EXPECT_EQ(io.io_read(r, reinterpret_cast<ss_byte_t*>(back.data()), back.size()), data.size());
    io.io_readdone(r);
    back.resize(data.size());
    EXPECT_TRUE(back == data);
    EXPECT_EQ(io.io_delete(io.io_ctx, addr), 0);
    // The deletion returned the whole image, so the count is back where it was and can serve the
    // aborted write below as well.
    EXPECT_EQ(dbe_blob_getnblocksinuse(&fi_), inuse);
    w = io.io_writeinit(io.io_ctx, &rc);
    ASSERT_EQ(io.io_write(w, reinterpret_cast<const ss_byte_t*>(data.data()), 5000), 0);
    // An image given up halfway has no address yet, so the abort is the one way to get its blocks
    // back.
    io.io_writeabort(w);
    EXPECT_EQ(dbe_blob_getnblocksinuse(&fi_), inuse);
}

// ---- reference sets ---------------------------------------------------------------------

TEST_F(dbe6blob_f, ReferenceSetsByBlobId) {
    openblobs(1024);
    rs_sysi_t* cd = rs_sysi_init();
    rs_atype_t* t = rs_atype_createlongvarchar(cd);
    std::vector<rs_aval_t*> vals;
    for (int i = 0; i < 3; i++) {
        rs_aval_t* v = rs_aval_create(cd, t);
        std::string d = pattern(1000, i);
        ASSERT_EQ(rs_aval_setchar(cd, t, v, d.data(), d.size()), 1);
        ASSERT_EQ(dbe_blobva_writeaval(cd, mgr_, t, v, 273, 0), 0);
        vals.push_back(v);
    }
    dbe_blobrefset_t* set = dbe_blobrefset_init();
    EXPECT_TRUE(dbe_blobrefset_isempty(set));
    dbe_blobrefset_add(set, cd, t, vals[0]);
    // The second value is left out of the set, so that contains has something to deny.
    dbe_blobrefset_add(set, cd, t, vals[2]);
    dbe_blobrefset_add(set, cd, t, vals[2]);  // a duplicate is dropped
    EXPECT_TRUE(dbe_blobrefset_contains(set, cd, t, vals[0]));
    EXPECT_FALSE(dbe_blobrefset_contains(set, cd, t, vals[1]));
    EXPECT_TRUE(dbe_blobrefset_remove(set, cd, t, vals[2]));
    // The second removal finds nothing, although the value was added twice: a blob id is held
    // once, however often it is added.
    EXPECT_FALSE(dbe_blobrefset_remove(set, cd, t, vals[2]));
    EXPECT_FALSE(dbe_blobrefset_isempty(set));
    EXPECT_TRUE(dbe_blobrefset_remove(set, cd, t, vals[0]));
    EXPECT_TRUE(dbe_blobrefset_isempty(set));
    dbe_blobrefset_done(set);
    for (rs_aval_t* v : vals) {
        rs_aval_free(cd, t, v);
    }
    rs_atype_free(cd, t);
    rs_sysi_done(cd);
}

TEST_F(dbe6blob_f, NoBlobFilesMeansTheIndexFile) {
    openblobs(1024);
    // Starts at a value that is no valid index, so the 0 checked below must have been set by the
    // call.
    int idx = -1;
    // The index file has number 0, the same file index that the reference of a stored value
    // carries.
    EXPECT_EQ(dbe_blobmgr_choosefile(mgr_, 100000000L, &idx), &fi_);
    EXPECT_EQ(idx, 0);
}

}  // namespace

}  // namespace dbe6blob_test
