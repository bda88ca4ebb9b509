// Tests of the log writer and reader: file names and type names, every
// record type round-tripped at two block sizes (short, long and raw
// v-tuples), the four write modes as counted writes and syncs, raw writes,
// the file switch at a checkpoint, reopening, crafted tails (torn, stale and
// damaged blocks, erased tails, a sparse log past 2 GB), power-loss images
// of a writer appending forced commits and long records, and the fatal ends.
#include "engine/dbe6log.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/dbe7ctr.h"
#include "engine/dbe8cfg.h"
#include "engine/dbe8msg.h"
#include "services/ssfile.h"
#include "services/ssmem.h"
#include "services/su0inifi.h"
#include "services/su0vfil.h"
#include "tav_testutil.h"
#include "engine/dbe_faulthooks.h"

#include "services/ssdebug_scratch.h"

namespace dbe6log_test {

namespace {

namespace fh = dbe_faulthooks;
using fh::count_syncs;
using fh::count_writes;
using fh::death_setup;
using fh::io_event;
using fh::write_blocks;

// A v-tuple of one field of n bytes of value c.
std::string vtpl_of(std::size_t n, char c)
{
    std::string field;
    if (n <= 253) {
        field.push_back((char)n);
    } else {
        field.push_back((char)254);
        char l[4];
        ss_le_store4(l, (ss_uint4_t)n);
        field.append(l, 4);
    }
    field.append(n, c);
    std::string t;
    std::size_t fl = field.size();
    if (fl <= 253) {
        t.push_back((char)fl);
    } else {
        t.push_back((char)254);
        char l[4];
        ss_le_store4(l, (ss_uint4_t)fl);
        t.append(l, 4);
    }
    return t + field;
}

class dbe6log_f : public fh::fixture {
protected:
    void SetUp() override
    {
        fh::fixture::SetUp();
        ctr_ = dbe_counter_init();
        dbe_counter_setlogfnum(ctr_, 1);
    }
    void TearDown() override
    {
        close_cfg();
        dbe_counter_done(ctr_);
        fh::fixture::TearDown();
    }
    void close_cfg()
    {
        if (cfg_ != nullptr) {
            dbe_cfg_done(cfg_);
            su_inifile_done(ini_);
            cfg_ = nullptr;
        }
    }
    dbe_cfg_t* config(const std::string& logging)
    {
        close_cfg();
        FILE* f = std::fopen("tavro.ini", "w");
        std::fputs(("[Logging]\n" + logging).c_str(), f);
        std::fclose(f);
        int found = 0;
        ini_ = su_inifile_init("tavro.ini", &found);
        cfg_ = dbe_cfg_init(ini_);
        return cfg_;
    }
public:
    dbe_log_t* writer(const std::string& logging) { return open_writer(logging); }

protected:
    dbe_log_t* open_writer(const std::string& logging, bool newdb = true)
    {
        config(logging);
        fh::g.record = true;
        return dbe_log_init(cfg_, ctr_, newdb, 0x12345678);
    }
    su_inifile_t* ini_ = nullptr;
    dbe_cfg_t* cfg_ = nullptr;
    dbe_counter_t* ctr_ = nullptr;
};

// ---- Names -----------------------------------------------------------------

TEST(dbe6log_names, file_names_from_templates)
{
    struct {
        const char* templ;
        unsigned long num;
        char digit;
        const char* want;  // nullptr: refused
    } cases[] = {
        {"tav#####.log", 1, '#', "tav00001.log"},
        {"tav#####.log", 123456, '#', "tav23456.log"},
        {"a##b##c.log", 1234, '#', "a12b34c.log"},
        {"log@@@@@@@@@@", 42, '@', "log0000000042"},
        {"x###.log", 1, '#', nullptr},
        {"###########", 1, '#', nullptr},
        {"tav#####.log", 7, '$', nullptr},
    };
    for (auto& c : cases) {
        char* name = dbe_log_makefilename(c.templ, c.num, c.digit);
        if (c.want == nullptr) {
            EXPECT_EQ(name, nullptr) << c.templ;
        } else {
            ASSERT_NE(name, nullptr) << c.templ;
            EXPECT_STREQ(name, c.want);
        }
        SsMemFree(name);
    }
}

TEST(dbe6log_names, record_type_names)
{
    EXPECT_STREQ(dbe_log_rectypename(0), "DBE_LOGREC_NOP");
    EXPECT_STREQ(dbe_log_rectypename(10), "DBE_LOGREC_COMMITTRX");
    EXPECT_STREQ(dbe_log_rectypename(43), "DBE_LOGREC_RENAMETABLE");
    EXPECT_STREQ(dbe_log_rectypename(50), "Rectype = 50");
}

TEST(dbe6log_names, block_buffer_framing)
{
    std::uint8_t* b = dbe_log_allocblockbuf(512);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[1], 1);
    EXPECT_EQ(b[510], 1);
    EXPECT_EQ(b[511], 1);
    for (int i = 2; i < 510; i++) {
        ASSERT_EQ(b[i], 0);
    }
    dbe_log_freeblockbuf(b);
}

// ---- Round trip of every record type -----------------------------------------

struct wrec {
    int type;
    std::uint32_t trx;
    std::string data;  // the data as the reader answers it (tuples: v-tuple)
    std::uint32_t relid;
};

// Appends one record of each writer, with v-tuples around the short/long
// header boundary and over two blocks.
std::vector<wrec> write_all_types(dbe_log_t* log, std::size_t bs)
{
    std::vector<wrec> out;
    auto put = [&](int rc, int type, std::uint32_t trx, std::string data, std::uint32_t relid = 0) {
        EXPECT_EQ(rc, 0) << dbe_log_rectypename(type);
        out.push_back({type, trx, std::move(data), relid});
    };
    auto w = [](std::initializer_list<std::uint32_t> words) {
        std::string s;
        for (auto v : words) {
            char b[4];
            ss_le_store4(b, v);
            s.append(b, 4);
        }
        return s;
    };
    auto h = [](unsigned v) {
        char b[2];
        ss_le_store2(b, (ss_uint2_t)v);
        return std::string(b, 2);
    };
    auto z = [](const char* s) { return std::string(s) + '\0'; };
    for (std::size_t n : {0ul, 250ul, 251ul, 252ul, 253ul, 3 * bs + 17}) {
        std::string t = vtpl_of(n, 'a' + (char)(n % 26));
        put(dbe_log_puttuple(log, DBE_LOGREC_INSTUPLENOBLOBS, 11, t.data(), 77), DBE_LOGREC_INSTUPLENOBLOBS,
            11, t, 77);
    }
    std::string del = vtpl_of(20, 'k');
    put(dbe_log_puttuple(log, DBE_LOGREC_DELTUPLE, 12, del.data(), 78), DBE_LOGREC_DELTUPLE, 12, del, 78);
    std::string wb = vtpl_of(300, 'b');
    put(dbe_log_puttuple(log, DBE_LOGREC_INSTUPLEWITHBLOBS, 13, wb.data(), 79), DBE_LOGREC_INSTUPLEWITHBLOBS,
        13, wb, 79);
    std::string blob(2 * bs + 5, 'z');
    for (int t = DBE_LOGREC_BLOBSTART; t <= DBE_LOGREC_BLOBDATA_CONT; t++) {
        std::size_t n = 0;
        put(dbe_log_put(log, t, 14, blob.data(), (std::uint32_t)blob.size(), &n), t, 14, blob);
        EXPECT_EQ(n, 9 + blob.size());
    }
    put(dbe_log_puttrxend(log, DBE_LOGREC_COMMITTRX, 15), DBE_LOGREC_COMMITTRX, 15, "");
    put(dbe_log_puttrxend(log, DBE_LOGREC_ABORTTRX, 16), DBE_LOGREC_ABORTTRX, 16, "");
    put(dbe_log_putcheckpoint(log, DBE_LOGREC_CHECKPOINT_NEW, 5, 1000), DBE_LOGREC_CHECKPOINT_NEW, 0,
        w({5, 1000}));
    put(dbe_log_putcheckpoint(log, DBE_LOGREC_SNAPSHOT_NEW, 6, 1001), DBE_LOGREC_SNAPSHOT_NEW, 0, w({6, 1001}));
    put(dbe_log_putcreaterel(log, DBE_LOGREC_CREATETABLE_NEW, 17, 9001, "S", "T1", 2, 5),
        DBE_LOGREC_CREATETABLE_NEW, 17, w({9001}) + h(2) + h(5) + z("T1") + z("S"));
    put(dbe_log_putcreaterel(log, DBE_LOGREC_CREATEVIEW_NEW, 18, 9002, nullptr, "V1", 3, 4),
        DBE_LOGREC_CREATEVIEW_NEW, 18, w({9002}) + h(0) + h(0) + z("V1"));
    put(dbe_log_putrenametable(log, 19, 9001, "S2", "T2"), DBE_LOGREC_RENAMETABLE, 19,
        w({9001}) + z("T2") + z("S2"));
    put(dbe_log_putaltertable(log, DBE_LOGREC_ALTERTABLE, 20, 9001, "T2", 1), DBE_LOGREC_ALTERTABLE, 20,
        w({9001}) + h(1) + z("T2"));
    put(dbe_log_putdroprel(log, DBE_LOGREC_DROPTABLE, 21, 9001, "T2"), DBE_LOGREC_DROPTABLE, 21,
        w({9001}) + z("T2"));
    put(dbe_log_putdroprel(log, DBE_LOGREC_DROPVIEW, 22, 9002, "V1"), DBE_LOGREC_DROPVIEW, 22,
        w({9002}) + z("V1"));
    put(dbe_log_putindex(log, DBE_LOGREC_CREATEINDEX, 23, 9001, 9003, "I1"), DBE_LOGREC_CREATEINDEX, 23,
        w({9001, 9003}) + z("I1"));
    put(dbe_log_putindex(log, DBE_LOGREC_DROPINDEX, 24, 9001, 9003, "I1"), DBE_LOGREC_DROPINDEX, 24,
        w({9001, 9003}) + z("I1"));
    put(dbe_log_putempty(log, DBE_LOGREC_CREATEUSER), DBE_LOGREC_CREATEUSER, 0, "");
    put(dbe_log_putstmt(log, DBE_LOGREC_COMMITSTMT, 25, 26), DBE_LOGREC_COMMITSTMT, 25, w({26}));
    put(dbe_log_putstmt(log, DBE_LOGREC_ABORTSTMT, 25, 27), DBE_LOGREC_ABORTSTMT, 27, "");
    put(dbe_log_putincsysctr(log, DBE_LOGREC_INCSYSCTR, 7), DBE_LOGREC_INCSYSCTR, 0, std::string(1, '\7'));
    put(dbe_log_putcreatectr(log, DBE_LOGREC_CREATECTR, 28, 40, "C1"), DBE_LOGREC_CREATECTR, 28,
        w({40}) + z("C1"));
    put(dbe_log_putcreatectr(log, DBE_LOGREC_CREATESEQ, 29, 41, "Q1"), DBE_LOGREC_CREATESEQ, 29,
        w({41}) + z("Q1"));
    put(dbe_log_putdropctr(log, DBE_LOGREC_DROPCTR, 30, 40, "C1"), DBE_LOGREC_DROPCTR, 30, w({40}) + z("C1"));
    put(dbe_log_putdropctr(log, DBE_LOGREC_DROPSEQ, 31, 41, "Q1"), DBE_LOGREC_DROPSEQ, 31, w({41}) + z("Q1"));
    put(dbe_log_putincctr(log, DBE_LOGREC_INCCTR, 42), DBE_LOGREC_INCCTR, 0, w({42}));
    put(dbe_log_putsetctr(log, DBE_LOGREC_SETCTR, 43, 0x1122334455667788ull), DBE_LOGREC_SETCTR, 0,
        w({43, 0x55667788u, 0x11223344u}));
    put(dbe_log_putsetseq(log, DBE_LOGREC_SETSEQ, 32, 44, 0x99ull), DBE_LOGREC_SETSEQ, 32, w({44, 0x99u, 0}));
    put(dbe_log_putswitchrole(log, DBE_LOGREC_SWITCHTOMASTER, 33), DBE_LOGREC_SWITCHTOMASTER, 33, "");
    put(dbe_log_putswitchrole(log, DBE_LOGREC_SWITCHTOSLAVE, 34), DBE_LOGREC_SWITCHTOSLAVE, 34, "");
    put(dbe_log_putreplicatrxstart(log, DBE_LOGREC_REPLICATRXSTART, 35, 7), DBE_LOGREC_REPLICATRXSTART, 35,
        w({7}));
    put(dbe_log_putreplicastmtstart(log, DBE_LOGREC_REPLICASTMTSTART, 36, 8, 9),
        DBE_LOGREC_REPLICASTMTSTART, 36, w({8, 9}));
    return out;
}

// Reads every record after the HEADER and compares it with the expected
// list, through the generic data reader (in small pieces) and the typed
// readers.
void read_and_compare(dbe_logrd_t* rd, const std::vector<wrec>& want, std::size_t piece)
{
    int type = -1;
    std::uint32_t trx = 0;
    std::size_t len = 0;
    ASSERT_EQ(dbe_logrd_getnextrec(rd, &type, &trx, &len), 0);
    ASSERT_EQ(type, DBE_LOGREC_HEADER);
    std::uint32_t fnum, cp, bsize, stamp;
    ASSERT_EQ(dbe_logrd_getheader(rd, &fnum, &cp, &bsize, &stamp), 0);
    EXPECT_EQ(fnum, 1u);
    EXPECT_EQ(stamp, 0x12345678u);
    std::size_t i = 0;
    for (;;) {
        int rc = dbe_logrd_getnextrec(rd, &type, &trx, &len);
        if (rc == DBE_RC_END) {
            break;
        }
        ASSERT_EQ(rc, 0);
        if (type == DBE_LOGREC_NOP) {
            continue;
        }
        ASSERT_LT(i, want.size());
        const wrec& w = want[i++];
        ASSERT_EQ(type, w.type) << "record " << i;
        EXPECT_EQ(trx, w.trx) << dbe_log_rectypename(type);
        EXPECT_EQ(len, w.data.size()) << dbe_log_rectypename(type);
        const auto& lay = dbe_logrec_layout(type);
        if (lay.istuple) {
            const void* v = nullptr;
            std::uint32_t relid = 0;
            ASSERT_EQ(dbe_logrd_getvtpl(rd, &v, &relid), 0);
            EXPECT_EQ(relid, w.relid);
            EXPECT_EQ(std::string(static_cast<const char*>(v), w.data.size()), w.data);
        } else if (i % 2 == 0 && !w.data.empty()) {
            // The generic reader in small pieces.
            std::string got;
            int r;
            do {
                std::vector<char> b(piece);
                std::size_t n = 0;
                r = dbe_logrd_readdata(rd, b.data(), piece, &n);
                ASSERT_TRUE(r == 0 || r == DBE_RC_CONT) << r;
                got.append(b.data(), n);
            } while (r == DBE_RC_CONT);
            EXPECT_EQ(got, w.data) << dbe_log_rectypename(type);
        } else if (type == DBE_LOGREC_CREATETABLE_NEW) {
            std::uint32_t id;
            const char *schema, *name;
            unsigned nk, na;
            ASSERT_EQ(dbe_logrd_getcreaterel(rd, &id, &schema, &name, &nk, &na), 0);
            EXPECT_EQ(id, 9001u);
            EXPECT_STREQ(schema, "S");
            EXPECT_STREQ(name, "T1");
            EXPECT_EQ(nk, 2u);
            EXPECT_EQ(na, 5u);
        } else if (type == DBE_LOGREC_SETCTR) {
            std::uint32_t id;
            std::uint64_t v;
            ASSERT_EQ(dbe_logrd_getsetctr(rd, &id, &v), 0);
            EXPECT_EQ(id, 43u);
            EXPECT_EQ(v, 0x1122334455667788ull);
        } else if (type == DBE_LOGREC_CHECKPOINT_NEW) {
            std::uint32_t c, ts;
            ASSERT_EQ(dbe_logrd_getcheckpoint(rd, &c, &ts), 0);
            EXPECT_EQ(c, 5u);
            EXPECT_EQ(ts, 1000u);
        } else if (type == DBE_LOGREC_CREATEINDEX) {
            std::uint32_t r, k;
            const char* name;
            ASSERT_EQ(dbe_logrd_getindexrec(rd, &r, &k, &name), 0);
            EXPECT_EQ(r, 9001u);
            EXPECT_EQ(k, 9003u);
            EXPECT_STREQ(name, "I1");
        }
    }
    EXPECT_EQ(i, want.size());
}

// 65536: a block as large as the write batch, which the writer builds in a
// buffer of its own rather than in the batch.
TEST_F(dbe6log_f, every_record_type_round_trips_at_block_sizes_512_2048_and_65536)
{
    for (unsigned bs : {512u, 2048u, 65536u}) {
        for (int mode = 0; mode <= 3; mode++) {
            SCOPED_TRACE("block size " + std::to_string(bs) + " mode " + std::to_string(mode));
            std::remove("tav00001.log");
            std::string cfg = "BlockSize=" + std::to_string(bs) + "\nLogWriteMode=" + std::to_string(mode) + "\n";
            dbe_log_t* log = open_writer(cfg);
            ASSERT_NE(log, nullptr);
            std::vector<wrec> want = write_all_types(log, bs);
            dbe_log_done(log);
            dbe_logrd_t* rd = dbe_logrd_init(cfg_, ctr_, 0);
            read_and_compare(rd, want, 300);
            dbe_logrd_done(rd);
        }
    }
}

TEST_F(dbe6log_f, log_disabled_gives_no_writer)
{
    EXPECT_EQ(open_writer("LogEnabled=no\n"), nullptr);
    EXPECT_FALSE(tav_test::file_exists("tav00001.log"));
}

// ---- Write modes as counted writes and syncs --------------------------------------

// Appends plain records until the data area position is exactly `upto`
// (tuple records of 11 bytes and more, then one-byte records).
void fill_to(dbe_log_t* log, std::size_t upto)
{
    unsigned long k = dbe_log_getblockno(log);
    while (dbe_log_getdatapos(log) < upto && dbe_log_getblockno(log) == k) {
        std::size_t need = upto - dbe_log_getdatapos(log);
        if (need >= 11) {
            std::size_t n = need - 11 < 200 ? need - 11 : 200;
            std::string t = vtpl_of(n, 'p');
            ASSERT_EQ(dbe_log_puttuple(log, DBE_LOGREC_INSTUPLENOBLOBS, 1, t.data(), 1), 0);
        } else {
            ASSERT_EQ(dbe_log_putempty(log, DBE_LOGREC_CREATEUSER), 0);
        }
    }
}

// Appends one-byte records until the writer is at the start of a block
// that has not been written (the HEADER record's block is behind it).
void fresh_block(dbe_log_t* log)
{
    unsigned long k = dbe_log_getblockno(log);
    while (dbe_log_getblockno(log) == k) {
        ASSERT_EQ(dbe_log_putempty(log, DBE_LOGREC_CREATEUSER), 0);
    }
}

// Hands the complete blocks the writer holds back to the file, so that the
// writes a step makes are told from those of the steps before it.
void settle(dbe_log_t* log)
{
    (void)dbe_log_getnblocks(log);
}

// The blocks of bs bytes that the writes from event `from` on cover, in
// the order of the writes (a write of several blocks gives each of them).
std::vector<long> blocks_covered(std::size_t bs, std::size_t from)
{
    std::vector<long> v;
    for (std::size_t i = from; i < fh::g.events.size(); i++) {
        const io_event& e = fh::g.events[i];
        if (e.sync) {
            continue;
        }
        long first = static_cast<long>(e.off / static_cast<off_t>(bs));
        long n = static_cast<long>((e.bytes.size() + bs - 1) / bs);
        for (long b = 0; b < n; b++) {
            v.push_back(first + b);
        }
    }
    return v;
}

// The writes from event e on complete a block after partial versions:
// each write follows a sync of the one before it, and the last one clears
// the place after the block's own (its block sequence byte, no data), so
// that the next block's first write, which lands there, never tears into a
// copy of this block's records.
void expect_cleared_after(std::size_t e, std::size_t bsize)
{
    std::vector<std::size_t> writes;
    for (std::size_t i = e; i < fh::g.events.size(); i++) {
        if (!fh::g.events[i].sync) {
            writes.push_back(i);
        }
    }
    ASSERT_GE(writes.size(), 2u);
    for (std::size_t w = 1; w < writes.size(); w++) {
        bool synced_between = false;
        for (std::size_t i = writes[w - 1] + 1; i < writes[w]; i++) {
            synced_between = synced_between || fh::g.events[i].sync;
        }
        EXPECT_TRUE(synced_between) << w;
    }
    const std::string& own = fh::g.events[writes[writes.size() - 2]].bytes;
    const std::string& clear = fh::g.events[writes.back()].bytes;
    ASSERT_EQ(clear.size(), bsize);
    EXPECT_EQ(clear[0], own[0]);
    EXPECT_EQ(clear.substr(2, bsize - 4), std::string(bsize - 4, '\0'));
    EXPECT_EQ(clear[bsize - 2], clear[0]);
    EXPECT_EQ(clear[bsize - 1], clear[1]);
    bool synced_after = false;
    for (std::size_t i = writes.back() + 1; i < fh::g.events.size(); i++) {
        synced_after = synced_after || fh::g.events[i].sync;
    }
    EXPECT_TRUE(synced_after);
}

TEST_F(dbe6log_f, mode0_partial_versions_alternate_between_two_places)
{
    dbe_log_t* log = open_writer("BlockSize=512\nLogWriteMode=0\n");
    // Reach block 5.
    while (dbe_log_getblockno(log) < 5) {
        ASSERT_EQ(dbe_log_putempty(log, DBE_LOGREC_CREATEUSER), 0);
    }
    ASSERT_EQ(dbe_log_getblockno(log), 5u);
    settle(log);
    std::size_t e = fh::g.events.size();
    ASSERT_EQ(dbe_log_puttrxend(log, DBE_LOGREC_COMMITTRX, 7), 0);
    EXPECT_EQ(write_blocks(512, e), (std::vector<long>{5}));
    EXPECT_GE(count_syncs(e), 1);
    e = fh::g.events.size();
    ASSERT_EQ(dbe_log_puttrxend(log, DBE_LOGREC_COMMITTRX, 8), 0);
    EXPECT_EQ(write_blocks(512, e), (std::vector<long>{6}));
    e = fh::g.events.size();
    // Filling the block writes the complete version back at its own place;
    // then, after a sync, the place after is cleared (see below).
    while (dbe_log_getblockno(log) == 5) {
        std::string t = vtpl_of(20, 'r');
        ASSERT_EQ(dbe_log_puttuple(log, DBE_LOGREC_INSTUPLENOBLOBS, 1, t.data(), 1), 0);
    }
    EXPECT_EQ(write_blocks(512, e), (std::vector<long>{5, 6}));
    expect_cleared_after(e, 512);
    dbe_log_done(log);
}

TEST_F(dbe6log_f, mode0_single_partial_version_completes_after_then_at_its_place)
{
    dbe_log_t* log = open_writer("BlockSize=512\nLogWriteMode=0\n");
    fresh_block(log);
    fill_to(log, 300);
    unsigned long k = dbe_log_getblockno(log);
    std::size_t e = fh::g.events.size();
    ASSERT_EQ(dbe_log_puttrxend(log, DBE_LOGREC_COMMITTRX, 7), 0);
    EXPECT_EQ(write_blocks(512, e), (std::vector<long>{(long)k}));
    e = fh::g.events.size();
    while (dbe_log_getblockno(log) == k) {
        std::string t = vtpl_of(20, 'r');
        ASSERT_EQ(dbe_log_puttuple(log, DBE_LOGREC_INSTUPLENOBLOBS, 1, t.data(), 1), 0);
    }
    // First to the place after, then (after a sync) to its own place, then
    // (after a sync) the place after is cleared.
    EXPECT_EQ(write_blocks(512, e), (std::vector<long>{(long)k + 1, (long)k, (long)k + 1}));
    expect_cleared_after(e, 512);
    dbe_log_done(log);
}

TEST_F(dbe6log_f, mode1_moves_on_after_a_partial_block)
{
    dbe_log_t* log = open_writer("BlockSize=512\nLogWriteMode=1\n");
    fill_to(log, 100);
    unsigned long k = dbe_log_getblockno(log);
    std::size_t e = fh::g.events.size();
    ASSERT_EQ(dbe_log_puttrxend(log, DBE_LOGREC_COMMITTRX, 7), 0);
    EXPECT_EQ(write_blocks(512, e), (std::vector<long>{(long)k}));
    EXPECT_GE(count_syncs(e), 1);
    EXPECT_EQ(dbe_log_getblockno(log), k + 1);
    EXPECT_EQ(dbe_log_getdatapos(log), 0u);
    dbe_log_done(log);
}

// A commit whose record ends in a block never written before (mode 0's
// first partial version, every partial block of mode 1) writes the
// complete blocks before it and its own block, then syncs once: the one
// sync after its write makes them durable together.  The commit after it
// in mode 0 rewrites that block in the place after and again syncs after
// the write; the rewrite never finds an unsynced write before it.
TEST_F(dbe6log_f, a_commit_into_a_block_never_written_syncs_once_after_the_writes)
{
    for (int mode : {0, 1}) {
        SCOPED_TRACE("LogWriteMode " + std::to_string(mode));
        std::remove("tav00001.log");
        dbe_log_t* log = open_writer("BlockSize=512\nLogWriteMode=" + std::to_string(mode) + "\n");
        fresh_block(log);
        settle(log);
        unsigned long k = dbe_log_getblockno(log);
        std::size_t e = fh::g.events.size();
        // 30 records of 51 bytes: three complete data areas of 508 bytes.
        for (int i = 0; i < 30; i++) {
            std::string t = vtpl_of(40, 'c');
            ASSERT_EQ(dbe_log_puttuple(log, DBE_LOGREC_INSTUPLENOBLOBS, 1, t.data(), 1), 0);
        }
        ASSERT_EQ(dbe_log_puttrxend(log, DBE_LOGREC_COMMITTRX, 7), 0);
        EXPECT_EQ(blocks_covered(512, e), (std::vector<long>{(long)k, (long)k + 1, (long)k + 2, (long)k + 3}));
        EXPECT_EQ(count_syncs(e), 1);
        EXPECT_TRUE(fh::g.events.back().sync);
        if (mode == 0) {
            e = fh::g.events.size();
            ASSERT_EQ(dbe_log_puttrxend(log, DBE_LOGREC_COMMITTRX, 8), 0);
            EXPECT_EQ(write_blocks(512, e), (std::vector<long>{(long)k + 4}));
            EXPECT_EQ(count_syncs(e), 1);
            EXPECT_TRUE(fh::g.events.back().sync);
        }
        dbe_log_done(log);
    }
}

TEST_F(dbe6log_f, mode2_rewrites_in_place)
{
    dbe_log_t* log = open_writer("BlockSize=512\nLogWriteMode=2\n");
    fill_to(log, 100);
    unsigned long k = dbe_log_getblockno(log);
    std::size_t e = fh::g.events.size();
    ASSERT_EQ(dbe_log_puttrxend(log, DBE_LOGREC_COMMITTRX, 7), 0);
    ASSERT_EQ(dbe_log_puttrxend(log, DBE_LOGREC_COMMITTRX, 8), 0);
    EXPECT_EQ(write_blocks(512, e), (std::vector<long>{(long)k, (long)k}));
    dbe_log_done(log);
}

TEST_F(dbe6log_f, mode3_commit_waits_for_the_lazy_flush)
{
    dbe_log_t* log = open_writer("BlockSize=512\nLogWriteMode=3\n");
    fill_to(log, 100);
    unsigned long k = dbe_log_getblockno(log);
    std::size_t e = fh::g.events.size();
    ASSERT_EQ(dbe_log_puttrxend(log, DBE_LOGREC_COMMITTRX, 7), 0);
    EXPECT_EQ(count_writes(e), 0);
    EXPECT_EQ(count_syncs(e), 0);
    ASSERT_EQ(dbe_log_flushlazy(log), 0);
    EXPECT_EQ(write_blocks(512, e), (std::vector<long>{(long)k}));
    EXPECT_GE(count_syncs(e), 1);
    // A sync after the write.
    EXPECT_TRUE(fh::g.events.back().sync);
    e = fh::g.events.size();
    ASSERT_EQ(dbe_log_flushlazy(log), 0);  // nothing waits now
    EXPECT_EQ(fh::g.events.size(), e);
    dbe_log_done(log);
}

TEST_F(dbe6log_f, unforced_records_write_only_full_blocks)
{
    dbe_log_t* log = open_writer("BlockSize=512\n");
    fresh_block(log);
    settle(log);
    std::size_t e = fh::g.events.size();
    for (int i = 0; i < 100; i++) {
        std::string t = vtpl_of(40, 'u');
        ASSERT_EQ(dbe_log_puttuple(log, DBE_LOGREC_INSTUPLENOBLOBS, 1, t.data(), 1), 0);
    }
    // 100 records of 51 bytes fill 10 data areas of 508 bytes: those
    // blocks, once each, and not the one begun after them.
    settle(log);
    unsigned long k = dbe_log_getblockno(log);
    std::vector<long> want;
    for (unsigned long b = k - 10; b < k; b++) {
        want.push_back(static_cast<long>(b));
    }
    EXPECT_EQ(blocks_covered(512, e), want);
    EXPECT_EQ(count_syncs(e), 0);
    dbe_log_done(log);
}

// Complete blocks that follow one another go to the file in one write, not
// one each, before the sync of the commit after them; the log reads back
// the same.
TEST_F(dbe6log_f, complete_blocks_go_out_together_before_the_commits_sync)
{
    dbe_log_t* log = open_writer("BlockSize=512\n");
    fresh_block(log);
    settle(log);
    unsigned long k = dbe_log_getblockno(log);
    std::size_t e = fh::g.events.size();
    for (int i = 0; i < 100; i++) {
        std::string t = vtpl_of(40, 'b');
        ASSERT_EQ(dbe_log_puttuple(log, DBE_LOGREC_INSTUPLENOBLOBS, 1, t.data(), 1), 0);
    }
    ASSERT_EQ(dbe_log_puttrxend(log, DBE_LOGREC_COMMITTRX, 7), 0);
    // The ten complete blocks, then the commit's own block, then one sync.
    EXPECT_EQ(write_blocks(512, e), (std::vector<long>{(long)k, (long)k + 10}));
    std::vector<long> want;
    for (unsigned long b = k; b <= k + 10; b++) {
        want.push_back(static_cast<long>(b));
    }
    EXPECT_EQ(blocks_covered(512, e), want);
    EXPECT_EQ(count_syncs(e), 1);
    EXPECT_TRUE(fh::g.events.back().sync);
    dbe_log_done(log);
}

// A row record that fits in the data area goes in without a write; one
// that fills it exactly, or goes past it, writes the full block (the edge
// where the in-place copy must not be taken), and every record reads back.
TEST_F(dbe6log_f, a_record_filling_the_data_area_exactly_writes_the_block)
{
    for (int gap : {-2, -1, 0, 1, 2}) {
        SCOPED_TRACE("record length - room left " + std::to_string(gap));
        std::remove("tav00001.log");
        dbe_log_t* log = open_writer("BlockSize=512\n");
        fresh_block(log);
        std::vector<std::string> rows;
        for (int i = 0; i < 9; i++) {
            rows.push_back(vtpl_of(40, static_cast<char>('a' + i)));  // 51 bytes of 508
            ASSERT_EQ(dbe_log_puttuple(log, DBE_LOGREC_INSTUPLENOBLOBS, 1, rows.back().data(), 1), 0);
        }
        ASSERT_EQ(dbe_log_getdatapos(log), 459u);
        unsigned long block = dbe_log_getblockno(log);
        settle(log);
        std::size_t e = fh::g.events.size();
        // A record of n + 11 bytes against the 49 left.
        rows.push_back(vtpl_of(static_cast<std::size_t>(38 + gap), 'z'));
        ASSERT_EQ(dbe_log_puttuple(log, DBE_LOGREC_INSTUPLENOBLOBS, 1, rows.back().data(), 1), 0);
        settle(log);
        EXPECT_EQ(blocks_covered(512, e), gap < 0 ? std::vector<long>{} : std::vector<long>{(long)block});
        EXPECT_EQ(count_syncs(e), 0);
        EXPECT_EQ(dbe_log_getblockno(log), gap < 0 ? block : block + 1);
        EXPECT_EQ(dbe_log_getdatapos(log), gap < 0 ? 459u + 49u + static_cast<unsigned>(gap)
                                                   : static_cast<unsigned>(gap));
        rows.push_back(vtpl_of(40, 'y'));
        ASSERT_EQ(dbe_log_puttuple(log, DBE_LOGREC_INSTUPLENOBLOBS, 1, rows.back().data(), 1), 0);
        dbe_log_done(log);

        dbe_logrd_t* rd = dbe_logrd_init(cfg_, ctr_, 0);
        std::size_t i = 0;
        int type = -1;
        std::uint32_t trx = 0;
        std::size_t len = 0;
        int rc;
        while ((rc = dbe_logrd_getnextrec(rd, &type, &trx, &len)) == 0) {
            if (type != DBE_LOGREC_INSTUPLENOBLOBS) {
                continue;
            }
            const void* v = nullptr;
            std::uint32_t relid = 0;
            ASSERT_EQ(dbe_logrd_getvtpl(rd, &v, &relid), 0);
            ASSERT_LT(i, rows.size());
            EXPECT_EQ(std::string(static_cast<const char*>(v), len), rows[i]) << "record " << i;
            i++;
        }
        EXPECT_EQ(rc, DBE_RC_END);
        EXPECT_EQ(i, rows.size());
        dbe_logrd_done(rd);
    }
}

TEST_F(dbe6log_f, a_long_record_goes_raw_in_one_write)
{
    dbe_log_t* log = open_writer("BlockSize=2048\n");
    // Leave 1000 bytes in the current data area.
    fresh_block(log);
    fill_to(log, 2044 - 1000);
    ASSERT_EQ(dbe_log_getdatapos(log), 2044u - 1000u);
    unsigned long k = dbe_log_getblockno(log);
    // A 10000-byte v-tuple: 9 header bytes, then 10000 bytes of data.
    std::string field(10000 - 5 - 5, 'L');
    std::string t = vtpl_of(field.size(), 'L');
    ASSERT_EQ(t.size(), 10000u);
    std::size_t e = fh::g.events.size();
    ASSERT_EQ(dbe_log_puttuple(log, DBE_LOGREC_INSTUPLENOBLOBS, 1, t.data(), 1), 0);
    std::vector<io_event> w;
    for (std::size_t i = e; i < fh::g.events.size(); i++) {
        if (!fh::g.events[i].sync) {
            w.push_back(fh::g.events[i]);
        }
    }
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].off, (off_t)(k * 2048));
    EXPECT_EQ(w[0].bytes.size(), 2048u);
    EXPECT_EQ(w[1].off, (off_t)((k + 1) * 2048));
    EXPECT_EQ(w[1].bytes.size(), 4u * 2048u);
    EXPECT_EQ(dbe_log_getblockno(log), k + 5);
    // 1000 - 9 header bytes in the first block, 8192 raw, the rest framed.
    EXPECT_EQ(dbe_log_getdatapos(log), 10000u - 991u - 8192u);
    dbe_log_done(log);
}

TEST_F(dbe6log_f, a_checkpoint_past_the_split_threshold_starts_a_new_file)
{
    // MinSplitSize 4096 at 512-byte blocks: the threshold is 8 blocks.
    dbe_log_t* log = open_writer("BlockSize=512\nMinSplitSize=4096\n");
    ASSERT_EQ(dbe_log_putcheckpoint(log, DBE_LOGREC_CHECKPOINT_NEW, 2, 1), 0);
    EXPECT_EQ(dbe_counter_getlogfnum(ctr_), 1u);
    while (dbe_log_getblockno(log) <= 8) {
        std::string t = vtpl_of(100, 's');
        ASSERT_EQ(dbe_log_puttuple(log, DBE_LOGREC_INSTUPLENOBLOBS, 1, t.data(), 1), 0);
    }
    ASSERT_EQ(dbe_log_putcheckpoint(log, DBE_LOGREC_CHECKPOINT_NEW, 3, 2), 0);
    EXPECT_EQ(dbe_counter_getlogfnum(ctr_), 2u);
    EXPECT_STREQ(dbe_log_getfilename(log), "tav00002.log");
    dbe_log_done(log);
    // The new file begins with its HEADER (checkpoint 3), then the mark.
    dbe_counter_setlogfnum(ctr_, 2);
    dbe_counter_setcpnum(ctr_, 3);
    dbe_logrd_t* rd = dbe_logrd_init(cfg_, ctr_, 0);
    int type;
    std::uint32_t trx, fnum, cp, bs, stamp;
    std::size_t len;
    ASSERT_EQ(dbe_logrd_getnextrec(rd, &type, &trx, &len), 0);
    ASSERT_EQ(type, DBE_LOGREC_HEADER);
    ASSERT_EQ(dbe_logrd_getheader(rd, &fnum, &cp, &bs, &stamp), 0);
    EXPECT_EQ(fnum, 2u);
    EXPECT_EQ(cp, 3u);
    ASSERT_EQ(dbe_logrd_getnextrec(rd, &type, &trx, &len), 0);
    EXPECT_EQ(type, DBE_LOGREC_CHECKPOINT_NEW);
    dbe_logrd_done(rd);
}

TEST_F(dbe6log_f, reopening_goes_on_in_a_new_block_with_the_next_sequence_byte)
{
    for (int last : {7, 0xFF}) {
        std::remove("tav00001.log");
        // A file of 3 blocks whose last block has the chosen sequence byte.
        std::vector<std::uint8_t> img(3 * 512, 0);
        for (int b = 0; b < 3; b++) {
            std::uint8_t* p = img.data() + b * 512;
            p[0] = (std::uint8_t)(last - 2 + b);
            p[1] = 1;
            p[510] = p[0];
            p[511] = p[1];
        }
        // The HEADER of this database's log file 1: {number, cp, B, stamp}.
        img[2] = DBE_LOGREC_HEADER;
        ss_le_store4(img.data() + 3, 1);
        ss_le_store4(img.data() + 3 + 8, 512);
        ss_le_store4(img.data() + 3 + 12, 0x12345678);
        FILE* f = std::fopen("tav00001.log", "wb");
        std::fwrite(img.data(), 1, img.size(), f);
        std::fclose(f);
        dbe_log_t* log = open_writer("BlockSize=512\n", false);
        EXPECT_EQ(dbe_log_getblockno(log), 3u);
        std::size_t e = fh::g.events.size();
        ASSERT_EQ(dbe_log_puttrxend(log, DBE_LOGREC_COMMITTRX, 9), 0);
        ASSERT_GE(count_writes(e), 1);
        const io_event* w = nullptr;
        for (std::size_t i = e; i < fh::g.events.size(); i++) {
            if (!fh::g.events[i].sync) {
                w = &fh::g.events[i];
                break;
            }
        }
        EXPECT_EQ(w->off, 3 * 512);
        EXPECT_EQ((std::uint8_t)w->bytes[0], (std::uint8_t)(last + 1));
        dbe_log_done(log);
    }
}

TEST_F(dbe6log_f, size_in_kb_counts_older_files)
{
    dbe_log_t* log = open_writer("BlockSize=1024\nMinSplitSize=2048\n");
    for (int i = 0; i < 4; i++) {
        std::string t = vtpl_of(1000, 'k');
        ASSERT_EQ(dbe_log_puttuple(log, DBE_LOGREC_INSTUPLENOBLOBS, 1, t.data(), 1), 0);
    }
    ASSERT_EQ(dbe_log_putcheckpoint(log, DBE_LOGREC_CHECKPOINT_NEW, 2, 1), 0);
    unsigned long old = SsFSize("tav00001.log") / 1024;
    unsigned long cur = dbe_log_getblockno(log) + (dbe_log_getdatapos(log) > 0 ? 1 : 0);
    EXPECT_EQ(dbe_log_getsizekb(log), old + cur);
    dbe_log_done(log);
}

// ---- Failures ----------------------------------------------------------------------

int g_failures = 0;
void count_failure(void*) { g_failures++; }

// ---- Write-behind hints ------------------------------------------------------

// A write-behind hint the log gave, with the number of writes and syncs
// recorded before it.
struct hint_t {
    off_t off;
    off_t n;
    std::size_t at;
};
std::vector<hint_t> g_hints;
int record_hint(int fd, off_t off, off_t n)
{
    (void)fd;
    g_hints.push_back({off, n, fh::g.events.size()});
    return 0;
}
int failing_hint(int fd, off_t off, off_t n)
{
    (void)fd;
    (void)off;
    (void)n;
    errno = EINVAL;
    return -1;
}

// Three rounds of about 330 KB of row records, each ended by a commit, in
// write mode `mode`, with `hint` serving the write-behind hints: answers
// the writes and syncs recorded (the log file is removed).
std::vector<io_event> hinted_run(dbe6log_f* t, int mode, ss_file_writehint_fn_t* hint)
{
    g_hints.clear();
    SsFSetWriteHintHook(hint);
    dbe_log_t* log = t->writer("BlockSize=2048\nLogWriteMode=" + std::to_string(mode) + "\n");
    std::size_t e = fh::g.events.size();
    for (std::uint32_t round = 1; round <= 3; round++) {
        for (int i = 0; i < 3000; i++) {
            std::string v = vtpl_of(100, static_cast<char>('a' + i % 26));
            EXPECT_EQ(dbe_log_puttuple(log, DBE_LOGREC_INSTUPLENOBLOBS, round, v.data(), 1), 0);
        }
        EXPECT_EQ(dbe_log_puttrxend(log, DBE_LOGREC_COMMITTRX, round), 0);
        EXPECT_EQ(dbe_log_flushlazy(log), 0);
    }
    std::string name = dbe_log_getfilename(log);
    dbe_log_done(log);
    SsFSetWriteHintHook(nullptr);
    std::vector<io_event> io(fh::g.events.begin() + static_cast<long>(e), fh::g.events.end());
    for (hint_t& h : g_hints) h.at -= e;
    fh::g.events.clear();
    EXPECT_EQ(std::remove(name.c_str()), 0);
    return io;
}

// The log hands the complete blocks it wrote since the last sync to
// write-back in runs of at least 128 KB: each block of a run was written
// since that sync and is not written again, no block goes twice, and most
// blocks are handed over.  The hints change no write and no sync: with
// failing hints the log writes and syncs the same bytes in the same order.
TEST_F(dbe6log_f, write_behind_hints_cover_complete_blocks_written_since_the_last_sync)
{
    constexpr off_t BS = 2048;
    for (int mode : {0, 1, 2, 3}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        std::vector<io_event> failed = hinted_run(this, mode, failing_hint);
        std::vector<io_event> events = hinted_run(this, mode, record_hint);
        ASSERT_EQ(events.size(), failed.size());
        for (std::size_t i = 0; i < events.size(); i++) {
            EXPECT_EQ(events[i].sync, failed[i].sync) << i;
            EXPECT_EQ(events[i].off, failed[i].off) << i;
            EXPECT_EQ(events[i].bytes, failed[i].bytes) << i;
        }
        ASSERT_GE(g_hints.size(), 6u);
        off_t hinted_to = 0;
        off_t total = 0;
        for (const hint_t& h : g_hints) {
            EXPECT_EQ(h.off % BS, 0);
            EXPECT_EQ(h.n % BS, 0);
            EXPECT_GE(h.n, 128 * 1024);
            EXPECT_GE(h.off, hinted_to) << "handed over twice";
            hinted_to = h.off + h.n;
            total += h.n;
            std::size_t lastsync = 0;
            for (std::size_t i = 0; i < h.at; i++) {
                if (events[i].sync) lastsync = i + 1;
            }
            for (off_t b = h.off; b < h.off + h.n; b += BS) {
                bool since = false;
                for (std::size_t i = lastsync; i < h.at; i++) {
                    since = since || (!events[i].sync && events[i].off <= b &&
                                      b < events[i].off + static_cast<off_t>(events[i].bytes.size()));
                }
                EXPECT_TRUE(since) << "block at " << b << " not written since the last sync";
                for (std::size_t i = h.at; i < events.size(); i++) {
                    EXPECT_FALSE(!events[i].sync && events[i].off == b) << "block at " << b << " written again";
                }
            }
        }
        // 3000 records of 111 bytes a round: all but the last 128 KB before
        // each commit go.
        EXPECT_GE(total, 3 * (3000 * 111 - 128 * 1024 - 2 * BS));
    }
}

TEST_F(dbe6log_f, a_failed_sync_takes_the_write_failure_path)
{
    dbe_log_t* log = open_writer("BlockSize=512\n");
    g_failures = 0;
    dbe_log_setfailurecallback(log, count_failure, nullptr);
    fh::g.fail_syncs = true;
    EXPECT_EQ(dbe_log_puttrxend(log, DBE_LOGREC_COMMITTRX, 3), DBE_ERR_LOGWRITEFAILURE);
    EXPECT_EQ(g_failures, 1);
    fh::g.fail_syncs = false;
    // No forced record returns after it.
    EXPECT_EQ(dbe_log_puttrxend(log, DBE_LOGREC_COMMITTRX, 4), SU_ERR_FILE_WRITE_FAILURE);
    dbe_log_done(log);
}

TEST_F(dbe6log_f, a_full_disk_takes_the_write_failure_path)
{
    dbe_log_t* log = open_writer("BlockSize=512\n");
    g_failures = 0;
    dbe_log_setfailurecallback(log, count_failure, nullptr);
    fh::g.fail_writes = true;
    int rc = 0;
    for (int i = 0; i < 20 && rc == 0; i++) {
        std::string t = vtpl_of(100, 'f');
        rc = dbe_log_puttuple(log, DBE_LOGREC_INSTUPLENOBLOBS, 1, t.data(), 1);
    }
    EXPECT_EQ(rc, DBE_ERR_LOGWRITEFAILURE);
    EXPECT_EQ(g_failures, 1);
    fh::g.fail_writes = false;
    EXPECT_EQ(dbe_log_puttrxend(log, DBE_LOGREC_COMMITTRX, 4), SU_ERR_FILE_WRITE_FAILURE);
    dbe_log_done(log);
}

using dbe6log_death = dbe6log_f;

TEST_F(dbe6log_death, write_failure_without_a_callback_is_fatal)
{
    dbe_log_t* log = open_writer("BlockSize=512\n");
    EXPECT_EXIT(
        {
            death_setup();
            fh::g.fail_syncs = true;
            (void)dbe_log_puttrxend(log, DBE_LOGREC_COMMITTRX, 3);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(3), "Log file tav00001.log write failure at offset: [0-9]+");
    dbe_log_done(log);
}

TEST_F(dbe6log_death, records_the_writer_cannot_write_are_assertions)
{
    dbe_log_t* log = open_writer("BlockSize=512\n");
    struct {
        int type;
        std::uint32_t trx;
    } cases[] = {
        {DBE_LOGREC_COMMITTRX, 0},  // the reader would take the next bytes for the id
        {DBE_LOGREC_INSTUPLE, 1},
        {DBE_LOGREC_CHECKPOINT_OLD, 0},
        {DBE_LOGREC_SNAPSHOT_OLD, 0},
        {44, 0},
    };
    for (auto& c : cases) {
        EXPECT_EXIT(
            {
                death_setup();
                (void)dbe_log_put(log, c.type, c.trx, nullptr, 0, nullptr);
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(3),
            "Assertion failure: file .*dbe6log.cpp, line [0-9]+\nCode: " + std::to_string(c.type))
            << c.type;
    }
    dbe_log_done(log);
}

TEST_F(dbe6log_death, bad_template_is_fatal)
{
    EXPECT_EXIT(
        {
            death_setup();
            (void)open_writer("FileNameTemplate=tav###.log\n");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(3), "Illegal log file name template: tav###.log");
}

TEST_F(dbe6log_death, an_old_log_for_a_new_database_is_fatal)
{
    dbe_log_t* log = open_writer("BlockSize=512\n");
    dbe_log_done(log);
    EXPECT_EXIT(
        {
            death_setup();
            (void)open_writer("BlockSize=512\n", true);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(3), "Old logfile: tav00001.log exists, but database is new");
}

TEST_F(dbe6log_death, a_second_writer_on_the_same_log_is_refused)
{
    dbe_log_t* log = open_writer("BlockSize=512\n");
    EXPECT_EXIT(
        {
            death_setup();
            (void)dbe_log_init(cfg_, ctr_, false, 1);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(3), "Logfile: tav00001.log cannot be opened");
    dbe_log_done(log);
}

TEST_F(dbe6log_death, a_log_file_without_its_header_is_refused)
{
    std::vector<std::uint8_t> img(512, 0);
    img[0] = img[1] = img[510] = img[511] = 1;
    img[2] = DBE_LOGREC_COMMITTRX;
    FILE* f = std::fopen("tav00001.log", "wb");
    std::fwrite(img.data(), 1, img.size(), f);
    std::fclose(f);
    config("BlockSize=512\n");
    EXPECT_EXIT(
        {
            death_setup();
            (void)dbe_logrd_init(cfg_, ctr_, 0);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(3), "Wrong log file, maybe the log file is from another database");
    unsigned long num = 0;
    EXPECT_EXIT(
        {
            death_setup();
            (void)dbe_log_findstartfile("tav#####.log", '#', 512, 1, 1, &num);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(3), "Wrong log file, maybe the log file is from another database");
}

TEST_F(dbe6log_death, a_block_size_mismatch_is_fatal)
{
    dbe_log_t* log = open_writer("BlockSize=512\n");
    dbe_log_done(log);
    config("BlockSize=1024\n");
    EXPECT_EXIT(
        {
            death_setup();
            (void)dbe_logrd_init(cfg_, ctr_, 0);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(3),
        "Configured logfile blocksize: 1024 does not match with\nblocksize: 512 of existing logfile: tav00001.log");
}

// ---- Crafted tails -----------------------------------------------------------------

constexpr std::size_t CB = 512;

// A framed block image with one NOP-padded data area holding `data`.
std::string framed(std::uint8_t seq, std::uint8_t wseq, const std::string& data)
{
    std::string b(CB, '\0');
    b[0] = (char)seq;
    b[1] = (char)wseq;
    std::memcpy(&b[2], data.data(), data.size());
    b[CB - 2] = (char)seq;
    b[CB - 1] = (char)wseq;
    return b;
}
std::string rec_header()
{
    std::string d(1, (char)DBE_LOGREC_HEADER);
    char w[16] = {};
    ss_le_store4(w, 1);
    ss_le_store4(w + 4, 1);
    ss_le_store4(w + 8, CB);
    ss_le_store4(w + 12, 0x12345678);  // the stamp of the writer's database
    d.append(w, 16);
    return d;
}
std::string rec_commit(std::uint32_t trx)
{
    std::string d(1, (char)DBE_LOGREC_COMMITTRX);
    char w[4];
    ss_le_store4(w, trx);
    d.append(w, 4);
    return d;
}
std::string torn_of(std::string b)
{
    b[CB - 1] = (char)(b[1] + 1);  // the write sequence copy disagrees
    return b;
}
void write_log(const std::vector<std::string>& blocks, const char* name = "tav00001.log")
{
    FILE* f = std::fopen(name, "wb");
    for (auto& b : blocks) {
        std::fwrite(b.data(), 1, b.size(), f);
    }
    std::fclose(f);
}

// Commit ids read until the end, and the final code.
// Reads rd to its end: the ids of the committed transactions, in *last the
// answer that ended the read.  With relids, the relation id of each row
// insert is read and kept there; with stmts, each statement commit's id is
// read too.
std::vector<std::uint32_t> read_commits(dbe_logrd_t* rd, int* last,
                                        std::vector<std::uint32_t>* relids = nullptr, bool stmts = false)
{
    std::vector<std::uint32_t> v;
    for (;;) {
        int type;
        std::uint32_t trx;
        std::size_t len;
        int rc = dbe_logrd_getnextrec(rd, &type, &trx, &len);
        if (rc == 0 && type == DBE_LOGREC_COMMITTRX) {
            v.push_back(trx);
        }
        if (rc == 0 && relids != nullptr && type == DBE_LOGREC_INSTUPLENOBLOBS) {
            const void* vt = nullptr;
            std::uint32_t relid = 0;
            if ((rc = dbe_logrd_getvtpl(rd, &vt, &relid)) == 0) {
                relids->push_back(relid);
            }
        }
        if (rc == 0 && stmts && type == DBE_LOGREC_COMMITSTMT) {
            std::uint32_t stmt;
            rc = dbe_logrd_getstmtid(rd, &stmt);
        }
        if (rc != 0) {
            *last = rc;
            return v;
        }
    }
}

// A newer ping-pong version of the last block whose write the crash tore
// at a sector: its framing sectors landed, a middle one kept the old
// zeros, and they fall inside a record.  That record's fields read as none
// this engine writes (relation id 0, transaction id 0, an empty v-tuple):
// the log is cut after the last forced record before it, which the older
// version held and a sync made durable, and the record is never answered,
// nor anything after it.  A whole newer version reads to its end.
TEST_F(dbe6log_f, a_record_a_torn_write_zeroed_inside_is_cut_with_what_follows)
{
    config("BlockSize=512\n");
    auto tuple = [](std::uint32_t trx, std::uint32_t relid, const std::string& vtpl) {
        std::string d(1, (char)DBE_LOGREC_INSTUPLENOBLOBS);
        char w[8];
        ss_le_store4(w, trx);
        ss_le_store4(w + 4, relid);
        d.append(w, 8);
        return d + vtpl;
    };
    const std::string row("\x02\x01\x05", 3);  // one field of one byte
    std::string b0 = framed(1, 1, rec_header() + rec_commit(1));
    std::string synced = rec_commit(2);
    struct {
        const char* what;
        std::string extra;  // what the newer version shows after the synced records
        std::vector<std::uint32_t> want;
    } cases[] = {
        {"a whole newer version", tuple(9, 7, row) + rec_commit(9), {1, 2, 9}},
        {"the relation id zeroed", tuple(9, 0, row) + rec_commit(9), {1, 2}},
        {"the transaction id zeroed", tuple(0, 7, row) + rec_commit(9), {1, 2}},
        {"the v-tuple zeroed", tuple(9, 7, std::string(3, '\0')) + rec_commit(9), {1, 2}},
        {"the rest zeroed from the relation id on", tuple(9, 0, std::string(3, '\0')), {1, 2}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_log({b0, framed(2, 3, synced), framed(2, 4, synced + c.extra)});
        dbe_logrd_t* rd = dbe_logrd_init(cfg_, ctr_, 0);
        std::vector<std::uint32_t> relids;
        int rc = 0;
        std::vector<std::uint32_t> commits = read_commits(rd, &rc, &relids);
        EXPECT_EQ(rc, DBE_RC_END);
        EXPECT_EQ(commits, c.want);
        EXPECT_EQ(relids, c.want.size() == 3 ? std::vector<std::uint32_t>{7} : std::vector<std::uint32_t>{});
        dbe_logpos_t pos{};
        dbe_logrd_getpos(rd, &pos);
        if (c.want.size() == 2) {
            EXPECT_EQ(pos.lp_block, 1u);
            EXPECT_EQ(pos.lp_offset, synced.size());
        }
        ASSERT_EQ(dbe_logrd_erasetail(rd, &pos), 0);
        dbe_logrd_done(rd);
        // The cut log reads the same again.
        rd = dbe_logrd_init(cfg_, ctr_, 0);
        int last = 0;
        EXPECT_EQ(read_commits(rd, &last), c.want);
        EXPECT_EQ(last, DBE_RC_END);
        dbe_logrd_done(rd);
    }
}

TEST_F(dbe6log_f, crafted_tails)
{
    config("BlockSize=512\n");
    std::string b0 = framed(1, 1, rec_header() + rec_commit(1));
    std::string b1 = framed(2, 1, rec_commit(2));
    std::string b1new = framed(2, 2, rec_commit(2) + rec_commit(3));
    std::string b2 = framed(3, 1, rec_commit(4));
    // A newer copy whose last record goes on in the next block, which the
    // writer never wrote: commits 2 to 102, then the type byte and the
    // first two bytes of commit 0x77's id in the data area's last three.
    std::string full;
    std::vector<std::uint32_t> upto102{1};
    for (std::uint32_t t = 2; t <= 102; t++) {
        full += rec_commit(t);
        upto102.push_back(t);
    }
    full += std::string(1, (char)DBE_LOGREC_COMMITTRX) + std::string(1, '\x77') + std::string(1, '\0');
    std::string b1split = framed(2, 2, full);
    std::string b1splitold = framed(2, 1, rec_commit(2));
    struct {
        const char* name;
        std::vector<std::string> blocks;
        std::vector<std::uint32_t> want;
        int last;
        // What the tail holds afterwards: block index -> expected first two bytes.
        std::map<int, std::pair<int, int>> after;
    } cases[] = {
        {"whole log", {b0, b1, b2}, {1, 2, 4}, DBE_RC_END, {}},
        {"torn second to last taken from its newer copy", {b0, torn_of(b1), b1new}, {1, 2, 3}, DBE_RC_END,
         {{1, {2, 3}}, {2, {3, 3}}}},
        {"torn second to last and torn last end the log", {b0, torn_of(b1), torn_of(b1new)}, {1}, DBE_RC_END, {}},
        {"torn last block cleared", {b0, b1, torn_of(b2)}, {1, 2}, DBE_RC_END, {{2, {3, 1}}}},
        {"stale ping-pong copy cleared", {b0, b1new, b1}, {1, 2, 3}, DBE_RC_END, {{2, {3, 2}}}},
        // A last block out of sequence is no block of this log: the zeros
        // of a file extended before power loss, or an older block.
        {"never-written last block cleared", {b0, b1, std::string(CB, '\0')}, {1, 2}, DBE_RC_END, {{2, {3, 0}}}},
        {"last block of another sequence cleared", {b0, b1, framed(9, 4, rec_commit(7))}, {1, 2}, DBE_RC_END,
         {{2, {3, 4}}}},
        {"newer copy after a NOP adopted", {b0, b1, b1new}, {1, 2, 3}, DBE_RC_END, {{1, {2, 3}}, {2, {3, 3}}}},
        // The record the newer copy leaves unfinished ends the log: its
        // missing bytes are not read from a cleared block (a commit of
        // 0x77), also on the second pass.
        {"record left unfinished by an adopted newer copy", {b0, b1splitold, b1split}, upto102, DBE_RC_END,
         {{1, {2, 3}}, {2, {2, 2}}}},
        {"record left unfinished by a torn block's newer copy", {b0, torn_of(b1splitold), b1split}, upto102,
         DBE_RC_END, {{1, {2, 3}}, {2, {2, 2}}}},
        // In a log of two blocks the block before the last is the file's
        // first: a whole block 1 of its sequence without the HEADER is no
        // newer copy of it and is cleared, block 0 kept.
        {"no newer copy of a first block without its HEADER", {b0, framed(1, 2, rec_commit(1) + rec_commit(2))},
         {1}, DBE_RC_END, {{0, {1, 1}}, {1, {2, 1}}}},
        {"torn middle block is damage", {b0, torn_of(b1), b2, framed(4, 1, ""), framed(5, 1, "")}, {1},
         DBE_ERR_LOGFILE_CORRUPT, {}},
        {"type above 43 is damage", {b0, framed(2, 1, std::string(1, (char)44)), b2, framed(4, 1, "")}, {1},
         DBE_ERR_LOGFILE_CORRUPT, {}},
        {"erased tail reads as NOPs", {b0, framed(2, 1, ""), framed(3, 1, "")}, {1}, DBE_RC_END, {}},
        // Records are only appended to a zeroed area: data behind a NOP is a
        // torn write whose framing sectors landed over an old zero sector.
        {"data behind zeros ends the log at the NOP",
         {b0, b1, framed(3, 1, rec_commit(4) + std::string(300, '\0') + rec_commit(5))}, {1, 2, 4}, DBE_RC_END,
         {}},
        {"data behind zeros before the last two blocks is damage",
         {b0, framed(2, 1, rec_commit(2) + std::string(300, '\0') + rec_commit(9)), b2, framed(4, 1, ""),
          framed(5, 1, "")},
         {1, 2}, DBE_ERR_LOGFILE_CORRUPT, {}},
        // Power loss keeps any subset of the unsynced writes: a block in the
        // middle can be the stale copy of the block before or never written.
        {"stale copy in the middle is damage", {b0, b1, b1, framed(4, 1, rec_commit(5)), framed(5, 1, ""),
                                                framed(6, 1, "")},
         {1, 2}, DBE_ERR_LOGFILE_CORRUPT, {}},
        {"never-written block in the middle is damage",
         {b0, b1, std::string(CB, '\0'), framed(4, 1, rec_commit(5)), framed(5, 1, ""), framed(6, 1, "")}, {1, 2},
         DBE_ERR_LOGFILE_CORRUPT, {}},
        {"stale copy second to last is damage", {b0, b1, b1, framed(4, 1, rec_commit(5))}, {1, 2},
         DBE_ERR_LOGFILE_CORRUPT, {}},
        {"torn second to last is not taken from the next block", {b0, b1, torn_of(b2), framed(4, 1, rec_commit(5))},
         {1, 2}, DBE_RC_END, {}},
        // The first block of a file rewritten in ping-pong mode: the
        // rewrite tore it, its last synced version is in the place after.
        {"torn first block taken from its newer copy",
         {torn_of(framed(1, 4, rec_header() + rec_commit(1) + rec_commit(2) + rec_commit(3))),
          framed(1, 3, rec_header() + rec_commit(1) + rec_commit(2))},
         {1, 2}, DBE_RC_END, {{0, {1, 4}}, {1, {2, 4}}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_log(c.blocks);
        dbe_logrd_t* rd = dbe_logrd_init(cfg_, ctr_, 0);
        int last = 0;
        EXPECT_EQ(read_commits(rd, &last), c.want);
        EXPECT_EQ(last, c.last);
        dbe_logrd_done(rd);
        std::string img = tav_test::read_file("tav00001.log");
        for (auto& [blk, seqs] : c.after) {
            ASSERT_GE(img.size(), (std::size_t)(blk + 1) * CB);
            EXPECT_EQ((std::uint8_t)img[blk * CB], seqs.first) << "block " << blk;
            EXPECT_EQ((std::uint8_t)img[blk * CB + 1], seqs.second) << "block " << blk;
            EXPECT_EQ(img[blk * CB], img[blk * CB + CB - 2]);
            EXPECT_EQ(img[blk * CB + 1], img[blk * CB + CB - 1]);
        }
        // A second pass reads the same records: the repair holds.
        rd = dbe_logrd_init(cfg_, ctr_, 0);
        EXPECT_EQ(read_commits(rd, &last), c.want);
        dbe_logrd_done(rd);
    }
}

TEST_F(dbe6log_death, a_failed_repair_or_cut_write_ends_with_the_file_error_text)
{
    config("BlockSize=512\n");
    std::string b0 = framed(1, 1, rec_header() + rec_commit(1));
    const std::string want =
        "Message: File write failure\\. Check possible error info from file taverror\\.out\n"
        "Failed file 'tav00001\\.log': Input/output error \\(errno 5\\)\n";
    // The torn last block cannot be cleared.
    write_log({b0, framed(2, 1, rec_commit(2)), torn_of(framed(3, 1, rec_commit(3)))});
    EXPECT_EXIT(
        {
            death_setup();
            fh::g.fail_writes = true;
            fh::g.write_errno = EIO;
            dbe_logrd_t* rd = dbe_logrd_init(cfg_, ctr_, 0);
            int last = 0;
            (void)read_commits(rd, &last);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(3), want);
    // The cut cannot be synced.
    write_log({b0, framed(2, 1, rec_commit(2)), framed(3, 1, rec_commit(3))});
    EXPECT_EXIT(
        {
            death_setup();
            dbe_logrd_t* rd = dbe_logrd_init(cfg_, ctr_, 0);
            dbe_logpos_t p{};
            p.lp_block = 1;
            fh::g.fail_syncs = true;
            (void)dbe_logrd_erasetail(rd, &p);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(3), want);
}

// The first block of a log file holds its HEADER and has no older copy:
// torn, zeroed or garbage it is damage wherever it lies, also as one of the
// last two blocks, and the reader writes nothing for it.  In a later file
// the cut there gives the file a HEADER again, so the log reads on after it.
TEST_F(dbe6log_f, a_damaged_first_block_of_a_file_is_damage)
{
    config("BlockSize=512\n");
    std::string b0 = framed(1, 1, rec_header() + rec_commit(1));
    std::string b1 = framed(2, 1, rec_commit(2));
    std::string b2 = framed(3, 1, rec_commit(4));
    std::string b3 = framed(4, 1, "");
    std::string zero(CB, '\0');
    std::string garbage(CB, '\0');
    std::mt19937 gen(21);
    for (char& c : garbage) {
        c = static_cast<char>(gen());
    }
    garbage[CB - 1] = static_cast<char>(garbage[1] + 1);
    struct {
        const char* name;
        std::vector<std::string> first;   // tav00001.log
        std::vector<std::string> second;  // tav00002.log (none when empty)
        std::vector<std::uint32_t> want;
    } cases[] = {
        {"torn start block", {torn_of(b0), b1, b2, b3}, {}, {}},
        {"zeroed start block", {zero, b1, b2, b3}, {}, {}},
        {"garbage start block", {garbage, b1, b2, b3}, {}, {}},
        {"torn start block, the only one", {torn_of(b0)}, {}, {}},
        {"zeroed start block, the only one", {zero}, {}, {}},
        {"torn start block second to last beside a torn last", {torn_of(b0), torn_of(b1)}, {}, {}},
        {"zeroed start block second to last", {zero, b1}, {}, {}},
        {"torn first block of the second file", {b0, b1, b2, b3}, {torn_of(b0), b1, b3}, {1, 2, 4}},
        {"zeroed first block of the second file", {b0, b1, b2, b3}, {zero, b1, b3}, {1, 2, 4}},
        {"garbage first block of the second file", {b0, b1, b2, b3}, {garbage, b1, b3}, {1, 2, 4}},
        {"zeroed only block of the second file", {b0, b1, b2, b3}, {zero}, {1, 2, 4}},
        {"torn only block of the second file", {b0, b1, b2, b3}, {torn_of(b0)}, {1, 2, 4}},
        // The next file's first block is no ping-pong copy of the block
        // before it, which stays as it is.
        {"torn only block of the second file after a partly filled block", {b0, b1, b2}, {torn_of(b0)}, {1, 2, 4}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove("tav00002.log");
        write_log(c.first);
        if (!c.second.empty()) {
            write_log(c.second, "tav00002.log");
        }
        std::string img1 = tav_test::read_file("tav00001.log");
        std::string img2 = c.second.empty() ? "" : tav_test::read_file("tav00002.log");
        dbe_counter_setlogfnum(ctr_, 1);
        dbe_logrd_t* rd = dbe_logrd_init(cfg_, ctr_, 0);
        int last = 0;
        EXPECT_EQ(read_commits(rd, &last), c.want);
        EXPECT_EQ(last, DBE_ERR_LOGFILE_CORRUPT);
        dbe_logpos_t cut{};
        dbe_logrd_getpos(rd, &cut);
        EXPECT_EQ(cut.lp_offset, 0u);
        EXPECT_EQ(cut.lp_block, c.second.empty() ? 0u : c.first.size());
        // Reading wrote nothing.
        EXPECT_TRUE(tav_test::read_file("tav00001.log") == img1);
        if (!c.second.empty()) {
            EXPECT_TRUE(tav_test::read_file("tav00002.log") == img2);
            // Cut there: the second file starts with a HEADER of its number
            // and the log reads to its end, also for the writer going on.
            ASSERT_EQ(dbe_logrd_erasetail(rd, &cut), 0);
            dbe_logrd_done(rd);
            std::string f2 = tav_test::read_file("tav00002.log");
            ASSERT_EQ(f2.size(), c.second.size() * CB);
            EXPECT_EQ(f2[2], (char)DBE_LOGREC_HEADER);
            EXPECT_EQ(ss_le_load4(&f2[3]), 2u);
            EXPECT_EQ(ss_le_load4(&f2[11]), CB);
            dbe_counter_setlogfnum(ctr_, 1);
            rd = dbe_logrd_init(cfg_, ctr_, 0);
            EXPECT_EQ(read_commits(rd, &last), c.want);
            EXPECT_EQ(last, DBE_RC_END);
            dbe_logrd_done(rd);
            dbe_log_t* log = open_writer("BlockSize=512\n", false);
            ASSERT_EQ(dbe_log_puttrxend(log, DBE_LOGREC_COMMITTRX, 9), 0);
            dbe_log_done(log);
            dbe_counter_setlogfnum(ctr_, 1);
            rd = dbe_logrd_init(cfg_, ctr_, 0);
            std::vector<std::uint32_t> more = c.want;
            more.push_back(9);
            EXPECT_EQ(read_commits(rd, &last), more);
            EXPECT_EQ(last, DBE_RC_END);
        }
        dbe_logrd_done(rd);
    }
    // A torn block just before the next file has no copy there: damage.
    write_log({b0, b1, torn_of(b2)});
    std::string f2 = framed(3, 1, rec_header() + rec_commit(7));
    write_log({f2}, "tav00002.log");
    dbe_counter_setlogfnum(ctr_, 1);
    dbe_logrd_t* rd = dbe_logrd_init(cfg_, ctr_, 0);
    int last = 0;
    EXPECT_EQ(read_commits(rd, &last), (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(last, DBE_ERR_LOGFILE_CORRUPT);
    dbe_logrd_done(rd);
    EXPECT_TRUE(tav_test::read_file("tav00002.log") == f2);
    std::remove("tav00002.log");
}

TEST_F(dbe6log_f, a_cut_at_a_block_out_of_sequence_leaves_a_log_that_reads_on)
{
    config("BlockSize=512\n");
    std::string b0 = framed(1, 1, rec_header() + rec_commit(1));
    std::string b1 = framed(2, 1, rec_commit(2));
    write_log({b0, b1, b1, framed(4, 1, rec_commit(5)), framed(5, 1, ""), framed(6, 1, "")});
    dbe_logrd_t* rd = dbe_logrd_init(cfg_, ctr_, 0);
    int last = 0;
    EXPECT_EQ(read_commits(rd, &last), (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(last, DBE_ERR_LOGFILE_CORRUPT);
    dbe_logpos_t cut{};
    dbe_logrd_getpos(rd, &cut);
    EXPECT_EQ(cut.lp_block, 2u);
    ASSERT_EQ(dbe_logrd_erasetail(rd, &cut), 0);
    dbe_logrd_done(rd);
    // The writer goes on after the cut; the next reading passes the cut
    // blocks and returns what was appended later.
    dbe_log_t* log = open_writer("BlockSize=512\n", false);
    ASSERT_EQ(dbe_log_puttrxend(log, DBE_LOGREC_COMMITTRX, 9), 0);
    dbe_log_done(log);
    rd = dbe_logrd_init(cfg_, ctr_, 0);
    EXPECT_EQ(read_commits(rd, &last), (std::vector<std::uint32_t>{1, 2, 9}));
    EXPECT_EQ(last, DBE_RC_END);
    dbe_logrd_done(rd);
}

// Two cuts inside one block, the later position first: the second cut
// leaves the block's sequence byte where the first put it, so the records
// before both cuts still read, whether the same reader cuts again or one
// that read the log anew.
TEST_F(dbe6log_f, a_second_cut_inside_a_cut_block_keeps_the_records_before_it)
{
    config("BlockSize=512\n");
    const std::vector<std::string> blocks = {framed(1, 1, rec_header() + rec_commit(1)),
                                             framed(2, 1, rec_commit(2) + rec_commit(3) + rec_commit(4)),
                                             framed(3, 1, ""), framed(4, 1, "")};
    // The reader stands on the commit of id, its position in *pos.
    auto readto = [](dbe_logrd_t* rd, std::uint32_t id, dbe_logpos_t* pos) {
        for (;;) {
            int type;
            std::uint32_t trx;
            std::size_t len;
            ASSERT_EQ(dbe_logrd_getnextrec(rd, &type, &trx, &len), 0);
            if (type == DBE_LOGREC_COMMITTRX && trx == id) {
                dbe_logrd_getpos(rd, pos);
                return;
            }
        }
    };
    for (bool samereader : {true, false}) {
        SCOPED_TRACE(samereader ? "the same reader cuts again" : "a new reader cuts again");
        write_log(blocks);
        dbe_logrd_t* rd = dbe_logrd_init(cfg_, ctr_, 0);
        dbe_logpos_t at3{};
        dbe_logpos_t at4{};
        readto(rd, 3, &at3);
        readto(rd, 4, &at4);
        ASSERT_EQ(at3.lp_block, 1u);
        ASSERT_EQ(at4.lp_block, 1u);
        ASSERT_EQ(dbe_logrd_erasetail(rd, &at4), 0);
        if (!samereader) {
            dbe_logrd_done(rd);
            rd = dbe_logrd_init(cfg_, ctr_, 0);
            readto(rd, 3, &at3);
        }
        ASSERT_EQ(dbe_logrd_erasetail(rd, &at3), 0);
        dbe_logrd_done(rd);
        rd = dbe_logrd_init(cfg_, ctr_, 0);
        int last = 0;
        EXPECT_EQ(read_commits(rd, &last), (std::vector<std::uint32_t>{1, 2}));
        EXPECT_EQ(last, DBE_RC_END);
        dbe_logrd_done(rd);
    }
}

TEST_F(dbe6log_f, a_length_past_the_end_of_the_log_is_damage)
{
    config("BlockSize=512\n");
    std::string rec(1, (char)DBE_LOGREC_BLOBDATA);
    char w[8];
    ss_le_store4(w, 5);
    ss_le_store4(w + 4, 0x7fffff00);
    rec.append(w, 8);
    write_log({framed(1, 1, rec_header() + rec), framed(2, 1, ""), framed(3, 1, "")});
    dbe_logrd_t* rd = dbe_logrd_init(cfg_, ctr_, 0);
    int last = 0;
    read_commits(rd, &last);
    EXPECT_EQ(last, DBE_ERR_LOGFILE_CORRUPT);
    dbe_logrd_done(rd);
}

// A kill after the writer wrote a full block (at both places of its
// ping-pong completion) and before the block after it: the block's last
// record goes on in a block that was never written.  The end of the log
// inside such a record is the end of every crash, not damage: DBE_RC_END
// at the record's start, where the cut goes, whether the rest is a
// COMMITSTMT's statement id (what a kill -9 of a load left, after which
// the next open warned of a corrupt tail) or a blob record's data.
TEST_F(dbe6log_f, a_record_the_crash_cut_at_the_end_of_the_log_ends_it)
{
    config("BlockSize=512\n");
    auto rec = [](int type, std::uint32_t trx, std::uint32_t word, bool withword) {
        std::string d(1, (char)type);
        char w[8];
        ss_le_store4(w, trx);
        ss_le_store4(w + 4, word);
        d.append(w, withword ? 8 : 4);
        return d;
    };
    std::string b0 = framed(1, 1, rec_header() + rec_commit(1));
    struct {
        const char* name;
        int ncommits;
        int nstmts;
        std::string cut;  // the header in the data area's last bytes
        int type;
    } cases[] = {
        {"statement id never written", 97, 2, rec(DBE_LOGREC_COMMITSTMT, 9, 0, false), DBE_LOGREC_COMMITSTMT},
        {"blob data never written", 98, 1, rec(DBE_LOGREC_BLOBDATA, 9, 3000, true), DBE_LOGREC_BLOBDATA},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string data;
        std::vector<std::uint32_t> want{1};
        for (int i = 0; i < c.ncommits; i++) {
            data += rec_commit(2 + i);
            want.push_back(2 + i);
        }
        for (int i = 0; i < c.nstmts; i++) {
            data += rec(DBE_LOGREC_COMMITSTMT, 9, 10 + i, true);
        }
        std::size_t at = data.size();
        data += c.cut;
        ASSERT_EQ(data.size(), CB - 4);
        write_log({b0, framed(2, 4, data), framed(2, 3, data)});
        for (int pass = 0; pass < 2; pass++) {
            dbe_logrd_t* rd = dbe_logrd_init(cfg_, ctr_, 0);
            int rc = 0;
            std::vector<std::uint32_t> got = read_commits(rd, &rc, nullptr, true);
            EXPECT_EQ(got, want);
            EXPECT_EQ(rc, DBE_RC_END);
            dbe_logpos_t pos{};
            dbe_logrd_getpos(rd, &pos);
            if (pass == 0) {
                EXPECT_EQ(pos.lp_block, 1u);
                EXPECT_EQ(pos.lp_offset, at);
                ASSERT_EQ(dbe_logrd_erasetail(rd, &pos), 0);
            }
            dbe_logrd_done(rd);
        }
    }
}

TEST_F(dbe6log_f, a_name_without_its_nul_is_damage)
{
    config("BlockSize=512\n");
    std::string rec(1, (char)DBE_LOGREC_DROPTABLE);
    char w[12];
    ss_le_store4(w, 5);
    ss_le_store4(w + 4, 6);  // 4-byte id and two name bytes, no NUL
    ss_le_store4(w + 8, 9001);
    rec.append(w, 12);
    rec += "AB";
    write_log({framed(1, 1, rec_header() + rec), framed(2, 1, ""), framed(3, 1, "")});
    dbe_logrd_t* rd = dbe_logrd_init(cfg_, ctr_, 0);
    int type;
    std::uint32_t trx, id;
    std::size_t len;
    ASSERT_EQ(dbe_logrd_getnextrec(rd, &type, &trx, &len), 0);
    ASSERT_EQ(dbe_logrd_getnextrec(rd, &type, &trx, &len), 0);
    ASSERT_EQ(type, DBE_LOGREC_DROPTABLE);
    const char* name = nullptr;
    EXPECT_EQ(dbe_logrd_getdroprel(rd, &id, &name), DBE_ERR_LOGFILE_CORRUPT);
    dbe_logrd_done(rd);
}

TEST_F(dbe6log_f, erasetail_cuts_at_a_position)
{
    dbe_log_t* log = open_writer("BlockSize=512\n");
    for (std::uint32_t i = 1; i <= 300; i++) {
        ASSERT_EQ(dbe_log_put(log, DBE_LOGREC_ABORTTRX, i, nullptr, 0, nullptr), 0);
    }
    dbe_log_done(log);
    dbe_logrd_t* rd = dbe_logrd_init(cfg_, ctr_, 0);
    int type;
    std::uint32_t trx;
    std::size_t len;
    dbe_logpos_t cut{};
    for (;;) {
        ASSERT_EQ(dbe_logrd_getnextrec(rd, &type, &trx, &len), 0);
        if (type == DBE_LOGREC_ABORTTRX && trx == 150) {
            dbe_logrd_getpos(rd, &cut);
            break;
        }
    }
    ASSERT_GT(cut.lp_offset, 0u);
    ASSERT_EQ(dbe_logrd_erasetail(rd, &cut), 0);
    // From the cut only NOPs, then the end.
    int rc;
    while ((rc = dbe_logrd_getnextrec(rd, &type, &trx, &len)) == 0) {
        ASSERT_EQ(type, DBE_LOGREC_NOP);
    }
    EXPECT_EQ(rc, DBE_RC_END);
    dbe_logrd_done(rd);
    rd = dbe_logrd_init(cfg_, ctr_, 0);
    std::uint32_t lastid = 0;
    while ((rc = dbe_logrd_getnextrec(rd, &type, &trx, &len)) == 0) {
        if (type == DBE_LOGREC_ABORTTRX) {
            EXPECT_EQ(trx, lastid + 1);
            lastid = trx;
        }
    }
    EXPECT_EQ(rc, DBE_RC_END);
    EXPECT_EQ(lastid, 149u);
    dbe_logrd_done(rd);
}

TEST_F(dbe6log_f, raw_data_read_in_pieces_answers_cont_until_the_last)
{
    dbe_log_t* log = open_writer("BlockSize=512\n");
    std::string blob(3 * 512 + 100, 'r');
    for (std::size_t i = 0; i < blob.size(); i++) {
        blob[i] = (char)(i * 7);
    }
    ASSERT_EQ(dbe_log_put(log, DBE_LOGREC_BLOBDATA, 5, blob.data(), (std::uint32_t)blob.size(), nullptr), 0);
    ASSERT_EQ(dbe_log_puttrxend(log, DBE_LOGREC_COMMITTRX, 5), 0);
    dbe_log_done(log);
    dbe_logrd_t* rd = dbe_logrd_init(cfg_, ctr_, 0);
    int type;
    std::uint32_t trx;
    std::size_t len;
    ASSERT_EQ(dbe_logrd_getnextrec(rd, &type, &trx, &len), 0);
    ASSERT_EQ(dbe_logrd_getnextrec(rd, &type, &trx, &len), 0);
    ASSERT_EQ(type, DBE_LOGREC_BLOBDATA);
    ASSERT_EQ(len, blob.size());
    std::string got;
    std::vector<int> rcs;
    int r;
    do {
        char b[1000];
        std::size_t n = 0;
        r = dbe_logrd_readdata(rd, b, sizeof b, &n);
        rcs.push_back(r);
        got.append(b, n);
    } while (r == DBE_RC_CONT);
    EXPECT_EQ(rcs, (std::vector<int>{DBE_RC_CONT, 0}));
    EXPECT_EQ(got, blob);
    ASSERT_EQ(dbe_logrd_getnextrec(rd, &type, &trx, &len), 0);
    EXPECT_EQ(type, DBE_LOGREC_COMMITTRX);
    dbe_logrd_done(rd);
}

TEST_F(dbe6log_f, a_sparse_log_is_read_past_2_gb)
{
    dbe_log_t* log = open_writer("BlockSize=512\n");
    dbe_log_done(log);
    // Move the writer's place past 2 GB: a file whose size is 2 GB + 4 blocks,
    // a hole before the last block, then append a commit there.
    unsigned long nb = (2147483648ul / 512) + 4;
    {
        int fd = ::open("tav00001.log", O_WRONLY);
        ASSERT_GE(fd, 0);
        std::string last = framed(9, 1, "");
        ASSERT_EQ(::pwrite(fd, last.data(), CB, (off_t)((nb - 1) * CB)), (ssize_t)CB);
        ::close(fd);
    }
    log = open_writer("BlockSize=512\n", false);
    ASSERT_EQ(dbe_log_getblockno(log), nb);
    ASSERT_EQ(dbe_log_puttrxend(log, DBE_LOGREC_COMMITTRX, 77), 0);
    dbe_log_done(log);
    // The final write of the partly filled block leaves its place and the
    // cleared place after it.
    dbe_logrd_t* rd = dbe_logrd_init(cfg_, ctr_, 0);
    EXPECT_EQ(dbe_logrd_getnblocks(rd), nb + 2);
    dbe_logpos_t p{nb, 0};
    ASSERT_EQ(dbe_logrd_setpos(rd, &p), 0);
    int last = 0;
    EXPECT_EQ(read_commits(rd, &last), (std::vector<std::uint32_t>{77}));
    EXPECT_EQ(last, DBE_RC_END);
    dbe_logrd_done(rd);
}

TEST_F(dbe6log_f, start_file_search)
{
    // Files 1, 2, 3 whose headers carry checkpoints 1, 3, 5.
    for (std::uint32_t n = 1; n <= 3; n++) {
        std::string h = rec_header();
        char w[4];
        ss_le_store4(w, 2 * n - 1);
        h.replace(5, 4, w, 4);
        char name[32];
        std::snprintf(name, sizeof name, "tav%05u.log", n);
        write_log({framed(1, 1, h)}, name);
    }
    unsigned long num = 0;
    ASSERT_EQ(dbe_log_findstartfile("tav#####.log", '#', 512, 4, 1, &num), 0);
    EXPECT_EQ(num, 2u);
    ASSERT_EQ(dbe_log_findstartfile("tav#####.log", '#', 512, 1, 1, &num), 0);
    EXPECT_EQ(num, 1u);
    ASSERT_EQ(dbe_log_findstartfile("tav#####.log", '#', 512, 9, 1, &num), 0);
    EXPECT_EQ(num, 3u);
    // File 3's first block damaged: its checkpoint is unknown, the search
    // keeps it and answers the file before it.
    for (const std::string& b : {std::string(512, '\0'), torn_of(framed(1, 1, rec_header()))}) {
        write_log({b}, "tav00003.log");
        ASSERT_EQ(dbe_log_findstartfile("tav#####.log", '#', 512, 9, 1, &num), 0);
        EXPECT_EQ(num, 2u);
    }
}

// ---- Power loss -----------------------------------------------------------------------

// The workload: forced commits between long (raw) and short records.
struct appended {
    int type;
    std::uint32_t trx;
    std::string data;
    std::size_t acked_at;  // events at the return of a forced record, else 0
};

TEST_F(dbe6log_f, power_loss_at_every_write_keeps_every_acknowledged_record)
{
    const char* long_env = std::getenv("TAV_LONG_TESTS");
    int rounds = long_env != nullptr ? 8 : 2;
    // Blocks of four 512-byte sectors, so that a write can tear inside a
    // block.  Modes 0 and 1 promise every acknowledged commit; mode 2 has a
    // loss window by design (a torn rewrite in place).
    // Commits at every other record, and rare ones with runs of unforced
    // full blocks between them (power loss then keeps any subset of those).
    for (int run = 0; run < 4; run++) {
        const int mode = run % 2;
        const bool sparse = run >= 2;
        SCOPED_TRACE("mode " + std::to_string(mode) + (sparse ? ", rare commits" : ""));
        std::remove("tav00001.log");
        std::string cfg = "BlockSize=2048\nLogWriteMode=" + std::to_string(mode) + "\n";
        fh::g.events.clear();
        dbe_log_t* log = open_writer(cfg);
        std::vector<appended> recs;
        std::mt19937 rng(1234 + run);
        for (std::uint32_t i = 1; i <= 40; i++) {
            unsigned kind = rng() % (sparse ? 10 : 4);
            if (kind == 0) {
                std::string t = vtpl_of(2000 + rng() % 5000, (char)('a' + i % 26));
                ASSERT_EQ(dbe_log_puttuple(log, DBE_LOGREC_INSTUPLENOBLOBS, i, t.data(), 1), 0);
                recs.push_back({DBE_LOGREC_INSTUPLENOBLOBS, i, t, 0});
            } else if (kind == 1 || (sparse && kind < 9)) {
                // Rare-commit payloads are bytes that read as record types,
                // so that a block read out of place parses as records.
                std::string t = vtpl_of(10 + rng() % (sparse ? 1000 : 200),
                                        sparse ? (char)(1 + i % 40) : (char)('A' + i % 26));
                ASSERT_EQ(dbe_log_puttuple(log, DBE_LOGREC_INSTUPLENOBLOBS, i, t.data(), 1), 0);
                recs.push_back({DBE_LOGREC_INSTUPLENOBLOBS, i, t, 0});
            } else {
                ASSERT_EQ(dbe_log_puttrxend(log, DBE_LOGREC_COMMITTRX, i), 0);
                recs.push_back({DBE_LOGREC_COMMITTRX, i, "", fh::g.events.size()});
            }
        }
        fh::g.record = false;
        std::vector<io_event> events = fh::g.events;
        dbe_log_done(log);
        // Header record written at open comes first; the records follow.
        std::mt19937 pick(99 + run);
        for (std::size_t k = 1; k <= events.size(); k++) {
            for (int variant = 0; variant < rounds; variant++) {
                // The synced image plus a subset of the later writes, the
                // last one taken torn to a sector prefix.
                std::string img = fh::power_loss_image(
                    "", events, k, [&](std::size_t) { return variant == 0 || pick() % 2 == 0; },
                    [&](std::size_t n) { return variant == 0 ? n : (pick() % (n / 512 + 1)) * 512; });
                write_log({img});
                dbe_logrd_t* rd = dbe_logrd_init(cfg_, ctr_, 0);
                // Records up to the last acknowledged one must come back
                // exact and in order; what follows it was never promised,
                // but what is read of it is what was appended, in order
                // (the data of raw blocks that never reached the disk
                // aside: they carry no framing to check).
                std::size_t nacked = 0;
                for (std::size_t j = 0; j < recs.size(); j++) {
                    if (recs[j].acked_at != 0 && recs[j].acked_at <= k) {
                        nacked = j + 1;
                    }
                }
                int rc;
                int type;
                std::uint32_t trx;
                std::size_t len;
                std::size_t next = 0;
                while ((rc = dbe_logrd_getnextrec(rd, &type, &trx, &len)) == 0) {
                    if (type == DBE_LOGREC_NOP || (type == DBE_LOGREC_HEADER && next == 0)) {
                        continue;
                    }
                    ASSERT_LT(next, recs.size()) << "crash after event " << k;
                    ASSERT_EQ(type, recs[next].type) << "crash after event " << k << ", record " << next;
                    ASSERT_EQ(trx, recs[next].trx) << "crash after event " << k << ", record " << next;
                    if (next < nacked) {
                        if (type == DBE_LOGREC_INSTUPLENOBLOBS) {
                            const void* v;
                            std::uint32_t relid;
                            ASSERT_EQ(dbe_logrd_getvtpl(rd, &v, &relid), 0);
                            ASSERT_EQ(std::string(static_cast<const char*>(v), len), recs[next].data)
                                << "crash after event " << k;
                        }
                    }
                    next++;
                }
                ASSERT_GE(next, nacked) << "lost acknowledged records at event " << k;
                EXPECT_TRUE(rc == DBE_RC_END || rc == DBE_ERR_LOGFILE_CORRUPT) << rc;
                dbe_logrd_done(rd);
            }
        }
    }
}

}  // namespace

}  // namespace dbe6log_test
