// Tests of the whole open and close of the engine's database object
// (dbe_db_init, dbe_db_done): the open states of a new, a cleanly closed
// and a crashed database, the first checkpoint of a new database and its
// mark in the log, a read-only open and close that changes no byte, the
// fatal ends of read-only, foreign and damaged files, the built-in system
// relations in the relation buffer, and the format checker on every file
// left.  A crash is the files as they stood at a moment while the
// database was open, put back after the close.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "dbe0db_fixture.h"
#include "dbe_faulthooks.h"
#include "engine/dbe0db.h"
#include "engine/dbe0seq.h"
#include "engine/dbe6cpm.h"
#include "engine/dbe6finf.h"
#include "engine/dbe6log.h"
#include "engine/dbe6mmi.h"
#include "engine/dbe7ctr.h"
#include "engine/dbe7hdr.h"
#include "engine/dbe8msg.h"
#include "services/su0crc32.h"
#include "services/su0inifi.h"
#include "services/su0vfil.h"
#include "tav_testutil.h"
#include "tools/tavchk.h"
#include "types/rs0rbuf.h"
#include "types/rs0relh.h"
#include "types/uti0vai.h"
#include "types/va_testutil.h"

namespace dbe0db_open_test {

namespace {

constexpr unsigned BS = 2048;
const char* const DBFILE = "t.db";
const char* const LOGFILE = "t0001.log";

void spill(const std::string& name, const std::string& data) {
    std::FILE* fp = std::fopen(name.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), fp), data.size());
    std::fclose(fp);
}

// Both header copies of a file image, changed by fn and packed back.
template <class F>
std::string patch_headers(std::string img, F fn) {
    for (unsigned copy = 0; copy < 2; copy++) {
        dbe_header_t* h = dbe_header_init(BS);
        EXPECT_TRUE(dbe_header_unpack(h, img.data() + copy * BS, BS));
        fn(h);
        dbe_header_pack(h, &img[copy * BS], BS);
        dbe_header_done(h);
    }
    return img;
}

class dbe0db_open : public dbe_faulthooks::fixture {
protected:
    void TearDown() override {
        close();
        dbe_faulthooks::fixture::TearDown();
    }
    void writeini(const std::string& general = "") {
        spill("tavro.ini", "[IndexFile]\nFileSpec_1 = t.db 2147483647\nBlockSize = " +
                               std::to_string(BS) +
                               "\nCacheSize = 262144\n[Logging]\nFileNameTemplate = t####.log\n"
                               "[General]\n" +
                               general);
    }
    // The open takes the process's file budget itself: the fixture's goes
    // back for the time the database is open.
    int open(int asked = DBE_DB_OPEN_NORMAL) {
        return dbe0db_fx::wholeopen(&ini_, &db_, "tavro.ini", asked);
    }
    void close() {
        dbe0db_fx::wholeclose(&ini_, &db_);
    }
    // A death-test child's open: the console to stderr, no leak report.
    void open_dies(int asked = DBE_DB_OPEN_NORMAL) {
        dbe_faulthooks::death_setup();
        (void)open(asked);
    }
    // Creates the database and closes it.
    void create() {
        writeini();
        EXPECT_EQ(open(), DBE_DB_OPEN_NEW);
        close();
    }
    // The database file and the log as they stand now.
    struct image {
        std::string db;
        std::string log;
    };
    static image snapshot() { return {tav_test::read_file(DBFILE), tav_test::read_file(LOGFILE)}; }
    static void restore(const image& im) {
        spill(DBFILE, im.db);
        spill(LOGFILE, im.log);
    }
    static dbe_header_t* diskheader(const std::string& img, unsigned copy = 0) {
        dbe_header_t* h = dbe_header_init(BS);
        EXPECT_TRUE(dbe_header_unpack(h, img.data() + copy * BS, BS));
        return h;
    }
    static int diskstate() {
        dbe_header_t* h = diskheader(tav_test::read_file(DBFILE));
        int s = dbe_header_getstate(h);
        dbe_header_done(h);
        return s;
    }
    static std::string checker() {
        tavchk::options opt;
        opt.files.push_back(DBFILE);
        tavchk::result res;
        tavchk::check(opt, &res);
        return tavchk::errors_text(res);
    }
    // The checkpoint marks {number} found in the log.
    std::vector<std::uint32_t> logmarks() { return dbe0db_fx::logmarks(dbe_db_getcfg(db_), BS); }
    su_inifile_t* ini_ = nullptr;
    dbe_db_t* db_ = nullptr;
};

TEST_F(dbe0db_open, NewDatabaseIsCreatedWithItsFirstCheckpointAndReopensNormally) {
    writeini();
    int found = 0;
    su_inifile_t* ini = su_inifile_init("tavro.ini", &found);
    EXPECT_FALSE(dbe_db_exists(ini));
    su_inifile_done(ini);
    ASSERT_EQ(open(), DBE_DB_OPEN_NEW);
    EXPECT_EQ(dbe_db_getopenstate(db_), DBE_DB_OPEN_NEW);
    EXPECT_TRUE(dbe_db_exists(ini_));
    EXPECT_TRUE(tav_test::file_exists(DBFILE));
    EXPECT_TRUE(tav_test::file_exists(LOGFILE));
    EXPECT_EQ(diskstate(), DBE_HEADER_STATE_OPEN);
    // Checkpoint 1 is complete: the headers name period 2, the checkpoint
    // list holds 1, and its mark is on disk in the log.
    EXPECT_TRUE(dbe_cpm_cpexists(dbe_db_getcpm(db_), 1));
    dbe_header_t* h = diskheader(tav_test::read_file(DBFILE));
    EXPECT_EQ(dbe_header_getcpnum(h), 2u);
    dbe_header_done(h);
    EXPECT_EQ(logmarks(), std::vector<std::uint32_t>{1});
    // The checker finds checkpoint 1's image in the open file (the
    // header's own lists are current only after the close).
    tavchk::options opt;
    opt.files.push_back(DBFILE);
    opt.clean = false;
    tavchk::result res;
    tavchk::check(opt, &res);
    EXPECT_EQ(res.image_blocks.count(1), 1u) << tavchk::errors_text(res);
    close();
    EXPECT_EQ(diskstate(), DBE_HEADER_STATE_CLOSED);
    EXPECT_EQ(checker(), "");

    EXPECT_EQ(open(), DBE_DB_OPEN_NORMAL);
    EXPECT_FALSE(dbe_db_ischanged(db_));
    close();
    EXPECT_EQ(checker(), "");
}

// Words 28 (main-memory image) and 29 (replication list) of the header
// copies (when headers) or of every checkpoint record block (otherwise) of
// a file image.
std::vector<std::uint32_t> imagewords(const std::string& img, bool headers) {
    std::vector<std::uint32_t> w;
    auto word = [&](std::size_t recoff, int n) {
        return ss_le_load4(reinterpret_cast<const ss_byte_t*>(img.data()) + recoff + 4 * n);
    };
    for (std::size_t b = 0; b + BS <= img.size(); b += BS) {
        std::size_t rec;
        if (b < 2 * BS) {
            if (!headers) continue;
            rec = b + 14;
        } else if (!headers && static_cast<unsigned char>(img[b]) == DBE_BLOCK_CPRECORD) {
            rec = b + DBE_CPREC_RECOFFSET;
        } else {
            continue;
        }
        w.push_back(word(rec, 28));
        w.push_back(word(rec, 29));
    }
    return w;
}

// With no image saved and no replication table both words are 0 in the
// checkpoint records and in the headers a checkpoint writes; the close
// writes the replication list's word as -1.  A file holding 0 or -1 there
// reads both as none.
TEST_F(dbe0db_open, NoImageAndNoReplicationListWords) {
    writeini();
    ASSERT_EQ(open(), DBE_DB_OPEN_NEW);
    struct moment {
        const char* what;
        std::string img;
        std::uint32_t headerrep;  // word 29 of the header copies
    };
    std::vector<moment> moments;
    moments.push_back({"after the first checkpoint", tav_test::read_file(DBFILE), 0u});
    ASSERT_EQ(dbe_db_markchanged(db_, nullptr), 1);
    ASSERT_EQ(dbe_db_createcp(db_), 0);
    moments.push_back({"after a second checkpoint", tav_test::read_file(DBFILE), 0u});
    close();
    moments.push_back({"after the close", tav_test::read_file(DBFILE), DBE_DADDR_NULL});
    for (const moment& m : moments) {
        SCOPED_TRACE(m.what);
        std::vector<std::uint32_t> w = imagewords(m.img, false);
        ASSERT_GE(w.size(), 2u);  // a checkpoint record
        EXPECT_EQ(w, std::vector<std::uint32_t>(w.size(), 0u));
        EXPECT_EQ(imagewords(m.img, true), (std::vector<std::uint32_t>{0u, m.headerrep, 0u, m.headerrep}));
    }
    EXPECT_EQ(checker(), "");

    for (dbe_daddr_t none : {DBE_DADDR_NULL, static_cast<dbe_daddr_t>(0)}) {
        SCOPED_TRACE(none == 0 ? "0 words" : "-1 words");
        spill(DBFILE, patch_headers(tav_test::read_file(DBFILE), [none](dbe_header_t* h) {
                  dbe_header_setmmiaddr(h, none);
                  dbe_header_setreptrxlistaddr(h, none);
              }));
        ASSERT_EQ(open(), DBE_DB_OPEN_NORMAL);
        ASSERT_EQ(dbe_db_markchanged(db_, nullptr), 1);
        close();
        std::string img = tav_test::read_file(DBFILE);
        std::vector<std::uint32_t> w = imagewords(img, false);
        EXPECT_EQ(w, std::vector<std::uint32_t>(w.size(), 0u));
        EXPECT_EQ(imagewords(img, true), (std::vector<std::uint32_t>{0u, DBE_DADDR_NULL, 0u, DBE_DADDR_NULL}));
        EXPECT_EQ(checker(), "");
    }
}

TEST_F(dbe0db_open, RelationBufferHoldsTheBuiltInSystemRelations) {
    writeini();
    ASSERT_EQ(open(), DBE_DB_OPEN_NEW);
    for (const char* name : {"SYS_TABLES", "SYS_KEYS", "SYS_SYNONYM"}) {
        rs_entname_t en;
        rs_entname_initbuf(&en, RS_RELH_SYSSCHEMA, name);
        rs_relh_t* relh = nullptr;
        long id = 0;
        ASSERT_EQ(rs_rbuf_findrel(nullptr, dbe_db_getrbuf(db_), &en, &relh, &id), RSRBUF_BUFFERED)
            << name;
        EXPECT_TRUE(rs_relh_issysrel(nullptr, relh));
        rs_relh_done(nullptr, relh);
    }
}

TEST_F(dbe0db_open, CleanOpenAndCloseOfAnUnchangedDatabaseChangesNoByte) {
    create();
    image before = snapshot();
    ASSERT_EQ(open(), DBE_DB_OPEN_NORMAL);
    close();
    image after = snapshot();
    EXPECT_TRUE(before.db == after.db);
    EXPECT_TRUE(before.log == after.log);
    // Read-only: the same, and the write gate refuses.
    writeini("ReadOnly = yes\n");
    ASSERT_EQ(open(), DBE_DB_OPEN_NORMAL);
    EXPECT_EQ(dbe_db_markchanged(db_, nullptr), 0);
    close();
    EXPECT_TRUE(before.db == tav_test::read_file(DBFILE));
}

TEST_F(dbe0db_open, CrashAfterAChangeOpensInRecoveryStateFromTheCheckpoint) {
    create();
    ASSERT_EQ(open(), DBE_DB_OPEN_NORMAL);
    ASSERT_EQ(dbe_db_markchanged(db_, nullptr), 1);
    EXPECT_EQ(diskstate(), DBE_HEADER_STATE_OPEN);
    image crashed = snapshot();
    close();
    restore(crashed);

    ASSERT_EQ(open(), DBE_DB_OPEN_RECOVERY);
    EXPECT_TRUE(dbe_db_ischanged(db_));
    EXPECT_EQ(diskstate(), DBE_HEADER_STATE_OPEN);
    close();
    EXPECT_EQ(diskstate(), DBE_HEADER_STATE_CLOSED);
    EXPECT_EQ(checker(), "");
    EXPECT_EQ(open(), DBE_DB_OPEN_NORMAL);
}

TEST_F(dbe0db_open, CrashRightAfterCreationRecoversFromTheFirstCheckpoint) {
    writeini();
    ASSERT_EQ(open(), DBE_DB_OPEN_NEW);
    image crashed = snapshot();
    close();
    restore(crashed);
    ASSERT_EQ(open(), DBE_DB_OPEN_RECOVERY);
    close();
    EXPECT_EQ(checker(), "");
}

TEST_F(dbe0db_open, AskedRecoveryRestoresACleanDatabase) {
    create();
    ASSERT_EQ(open(DBE_DB_OPEN_RECOVERY), DBE_DB_OPEN_RECOVERY);
    close();
    EXPECT_EQ(checker(), "");
    EXPECT_EQ(open(), DBE_DB_OPEN_NORMAL);
}

TEST_F(dbe0db_open, RefusedFileBudgetIsShownAndTheDefaultUsed) {
    writeini("MaxOpenFiles = 100000000\n");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_EQ(open(), DBE_DB_OPEN_NEW);
    std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("Failed to set the maximum number of open files to 100000000, using default 30"),
              std::string::npos)
        << out;
    EXPECT_EQ(su_vfh_getmaxopen(), 30);
}

TEST_F(dbe0db_open, KilledProcessLeavesADatabaseThatOpensInRecoveryState) {
    create();
    for (bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "changed" : "only read");
        std::fflush(nullptr);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            (void)open();
            if (changed && dbe_db_markchanged(db_, nullptr) != 1) {
                _exit(1);
            }
            kill(getpid(), SIGKILL);
            _exit(1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        // A database only read was never marked open.
        EXPECT_EQ(open(), changed ? DBE_DB_OPEN_RECOVERY : DBE_DB_OPEN_NORMAL);
        close();
        EXPECT_EQ(checker(), "");
    }
}

TEST_F(dbe0db_open, LatchedFatalErrorClosesWithoutWriting) {
    create();
    ASSERT_EQ(open(), DBE_DB_OPEN_NORMAL);
    ASSERT_EQ(dbe_db_markchanged(db_, nullptr), 1);
    std::string before = tav_test::read_file(DBFILE);
    testing::internal::CaptureStdout();
    dbe_db_setfatalerror(db_, DBE_ERR_NOCHECKPOINT);
    close();
    (void)testing::internal::GetCapturedStdout();
    EXPECT_TRUE(before == tav_test::read_file(DBFILE));
    EXPECT_EQ(diskstate(), DBE_HEADER_STATE_OPEN);
    EXPECT_EQ(open(), DBE_DB_OPEN_RECOVERY);
}

TEST_F(dbe0db_open, PowerLossAtAnyWriteOfTheCloseLeavesADatabaseThatOpens) {
    create();
    ASSERT_EQ(open(), DBE_DB_OPEN_NORMAL);
    ASSERT_EQ(dbe_db_markchanged(db_, nullptr), 1);
    std::string base = tav_test::read_file(DBFILE);
    ASSERT_TRUE(dbe_faulthooks::watch_file(DBFILE));
    dbe_faulthooks::g.record = true;
    close();
    dbe_faulthooks::g.record = false;
    std::vector<dbe_faulthooks::io_event> ev = dbe_faulthooks::g.events;
    ASSERT_GT(dbe_faulthooks::count_writes(), 4);
    EXPECT_GT(dbe_faulthooks::mapped_writes(), 0u);
    std::string log = tav_test::read_file(LOGFILE);
    // Every write whole; the last one torn; a seeded subset of the writes
    // after the last sync, the last one torn.
    std::mt19937 rng(19);
    for (int mode = 0; mode < 3; mode++) {
        for (std::size_t end = 0; end <= ev.size(); end++) {
            SCOPED_TRACE("mode " + std::to_string(mode) + ", power lost at event " + std::to_string(end));
            std::string img = dbe_faulthooks::power_loss_image(
                base, ev, end, [&](std::size_t) { return mode < 2 || rng() % 2 == 0; },
                [&](std::size_t n) { return mode == 0 ? n : n / 2; });
            spill(DBFILE, img);
            spill(LOGFILE, log);
            int state = open();
            EXPECT_TRUE(state == DBE_DB_OPEN_NORMAL || state == DBE_DB_OPEN_RECOVERY) << state;
            close();
            ASSERT_EQ(checker(), "");
        }
    }
}

TEST_F(dbe0db_open, SequenceValuesSurviveACloseAndACrashAfterACheckpoint) {
    create();
    ASSERT_EQ(open(), DBE_DB_OPEN_NORMAL);
    ASSERT_EQ(dbe_db_markchanged(db_, nullptr), 1);
    dbe_seqset_t* ss = dbe_db_getseqset(db_);
    ASSERT_EQ(dbe_seqset_insert(ss, 77, nullptr), 0);
    dbe_ctr8_t v;
    dbe_ctr8_set(&v, 1, 12345);
    ASSERT_EQ(dbe_seqset_setvalue(ss, 77, &v, nullptr), 0);
    ASSERT_EQ(dbe_db_createcp(db_), 0);
    image crashed = snapshot();
    close();
    for (bool crash : {false, true}) {
        SCOPED_TRACE(crash ? "crash after the checkpoint" : "clean close");
        if (crash) {
            restore(crashed);
        }
        EXPECT_EQ(open(), crash ? DBE_DB_OPEN_RECOVERY : DBE_DB_OPEN_NORMAL);
        dbe_seq_t* seq = dbe_seqset_find(dbe_db_getseqset(db_), 77);
        ASSERT_NE(seq, nullptr);
        EXPECT_EQ(dbe_ctr8_cmp(&seq->seq_value, &v), 0);
        close();
        EXPECT_EQ(checker(), "");
    }
}

using dbe0db_openDeathTest = dbe0db_open;

TEST_F(dbe0db_openDeathTest, ReadOnlyRefusesANewAndACrashedDatabase) {
    writeini("ReadOnly = yes\n");
    EXPECT_EXIT(open_dies(), ::testing::ExitedWithCode(3), "Database is read-only");
    EXPECT_FALSE(tav_test::file_exists(DBFILE) && diskstate() == DBE_HEADER_STATE_CLOSED);

    std::remove(DBFILE);
    std::remove(LOGFILE);
    create();
    ASSERT_EQ(open(), DBE_DB_OPEN_NORMAL);
    ASSERT_EQ(dbe_db_markchanged(db_, nullptr), 1);
    image crashed = snapshot();
    close();
    restore(crashed);
    writeini("ReadOnly = yes\n");
    EXPECT_EXIT(open_dies(), ::testing::ExitedWithCode(3), "Database is read-only");
    EXPECT_EXIT(open_dies(DBE_DB_OPEN_RECOVERY), ::testing::ExitedWithCode(3),
                "Database is read-only");
}

TEST_F(dbe0db_openDeathTest, ForeignVersionsEndWithTheirMessages) {
    create();
    std::string img = tav_test::read_file(DBFILE);
    spill(DBFILE, patch_headers(img, [](dbe_header_t* h) { dbe_header_setdbversion(h, 0x104); }));
    EXPECT_EXIT(open_dies(), ::testing::ExitedWithCode(3), "Wrong database header version 0104");
    spill(DBFILE, patch_headers(img, [](dbe_header_t* h) { dbe_header_setfileformat(h, 0x103); }));
    EXPECT_EXIT(open_dies(), ::testing::ExitedWithCode(3),
                "Wrong database file format version 0103");
    // Version 0x103 and format 0x102 are this engine's own.
    spill(DBFILE, img);
    EXPECT_EQ(open(), DBE_DB_OPEN_NORMAL);
}

TEST_F(dbe0db_openDeathTest, DamagedFilesEndWithTheirOwnFatalMessages) {
    create();
    std::string img = tav_test::read_file(DBFILE);
    // Both header copies damaged.
    std::string bad = img;
    bad[0] = 11;
    bad[BS] = 11;
    spill(DBFILE, bad);
    EXPECT_EXIT(open_dies(), ::testing::ExitedWithCode(3), "Database headers are corrupted");
    // The configuration names another block size than the file's.
    spill(DBFILE, img);
    spill("tavro.ini", "[IndexFile]\nFileSpec_1 = t.db 2147483647\nBlockSize = 4096\n"
                       "[Logging]\nFileNameTemplate = t####.log\n");
    EXPECT_EXIT(open_dies(), ::testing::ExitedWithCode(3), "Wrong database block size specified");
}

// Header copy 0 (or both) naming a main-memory image block that cannot be
// one: an address outside the file makes the copy a damaged one, so that
// the intact copy 1 is used; an address inside the file is read and found
// no image, the corruption message naming the block.  Never an assertion.
TEST_F(dbe0db_openDeathTest, ADamagedImageAddressUsesTheIntactCopyOrIsReported) {
    create();
    const std::string img = tav_test::read_file(DBFILE);
    const dbe_daddr_t outside = static_cast<dbe_daddr_t>(img.size() / BS) + 1000;
    const dbe_daddr_t storage = ss_le_load4(reinterpret_cast<const ss_byte_t*>(img.data()) + 14 + 4 * 2);
    ASSERT_GE(storage, 4u);
    const std::string nodedeath =
        "Database file inconsistent, restore the database from backup\\. \\(Error info: blob block " +
        std::to_string(storage) + ": ";
    struct damage {
        const char* what;
        dbe_daddr_t addr;
        bool both;           // both copies, else copy 0 only
        const char* death;   // the fatal message, or nullptr: it opens
    };
    const damage cases[] = {
        {"copy 0 outside the file", outside, false, nullptr},
        {"copy 0 far outside the file", 0x7fffff00u, false, nullptr},
        {"both copies outside the file", outside, true, "Database headers are corrupted"},
        {"copy 0 in the reserved blocks", 2, false, nullptr},
        {"copy 0 inside the file, at a tree node", storage, false, nodedeath.c_str()},
    };
    for (const damage& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bad = img;
        for (unsigned copy = 0; copy < (c.both ? 2u : 1u); copy++) {
            ss_le_store4(&bad[copy * BS + 14 + 4 * 28], c.addr);
        }
        spill(DBFILE, bad);
        if (c.death != nullptr) {
            EXPECT_EXIT(open_dies(), ::testing::ExitedWithCode(3), c.death);
            EXPECT_TRUE(tav_test::read_file(DBFILE) == bad);
            continue;
        }
        // Copy 1 holds: the open goes on from it as after an interrupted
        // header write, and the close leaves a sound file.
        EXPECT_EQ(open(), DBE_DB_OPEN_RECOVERY);
        close();
        EXPECT_EQ(checker(), "");
        EXPECT_EQ(open(), DBE_DB_OPEN_NORMAL);
        close();
    }
}

// A main-memory index image saved by the close is loaded by the next open
// through blob storage; an image whose bytes do not parse (its end mark
// changed) ends the open with the corruption message naming its block.
TEST_F(dbe0db_openDeathTest, AMainMemoryImageRoundTripsAndADamagedOneIsReported) {
    constexpr long KEYID = 5000;
    auto field = [](long v) {
        ss_byte_t b[VA_LONGBUFSIZE];
        va_setlong(va_of(b), v);
        return std::string(reinterpret_cast<char*>(b + 1), va_netlen(va_of(b)));
    };
    vatest::tuple key(vatest::fields_t{field(KEYID), field(77)});
    writeini();
    ASSERT_EQ(open(), DBE_DB_OPEN_NEW);
    dbe_mmi_rowidholder_t* holder = dbe_mmi_rowidinit();
    ASSERT_EQ(dbe_mmi_insert(dbe_db_getmmi(db_), KEYID, key.get(), nullptr, 0, nullptr, holder, 0), 0);
    dbe_mmi_rowiddone(holder);
    close();
    const std::string img = tav_test::read_file(DBFILE);
    dbe_header_t* h = diskheader(img);
    const dbe_daddr_t addr = dbe_header_getmmiaddr(h);
    dbe_header_done(h);
    ASSERT_NE(addr, 0u);
    ASSERT_LT(addr, img.size() / BS);
    EXPECT_EQ(checker(), "");
    ASSERT_EQ(open(), DBE_DB_OPEN_NORMAL);
    EXPECT_EQ(dbe_mmi_nentries(dbe_db_getmmi(db_), KEYID), 1u);
    close();

    // The end mark follows the one entry's key v-tuple in the image block.
    std::string block = img.substr(addr * BS, BS);
    std::string vt(reinterpret_cast<const char*>(key.get()), vtpl_grosslen(key.get()));
    std::size_t at = block.find(vt);
    ASSERT_NE(at, std::string::npos);
    std::size_t mark = block.find(std::string(12, '\xff'), at);
    ASSERT_EQ(mark, at + vt.size());
    std::string bad = img;
    bad[addr * BS + mark + 8] = 0;
    spill(DBFILE, bad);
    EXPECT_EXIT(open_dies(), ::testing::ExitedWithCode(3),
                "Database file inconsistent, restore the database from backup\\. \\(Error info: main-memory index "
                "image block " +
                    std::to_string(addr) + ": ");
    EXPECT_TRUE(tav_test::read_file(DBFILE) == bad);
}

// Only a missing file or one of no bytes is a new database: a file cut
// below one block, with no log beside it, is refused and left as it is.
TEST_F(dbe0db_openDeathTest, AFileShorterThanABlockIsRefusedAndLeftAsItIs) {
    writeini();
    const std::size_t sizes[] = {0, 1, 100, BS - 1};
    for (std::size_t n : sizes) {
        SCOPED_TRACE(n);
        std::remove(LOGFILE);
        std::string bytes(n, '\0');
        for (std::size_t i = 0; i < n; i++) {
            bytes[i] = static_cast<char>(i * 7 + 1);
        }
        spill(DBFILE, bytes);
        if (n == 0) {
            EXPECT_EQ(open(), DBE_DB_OPEN_NEW);
            close();
            EXPECT_EQ(checker(), "");
            continue;
        }
        EXPECT_EXIT(open_dies(), ::testing::ExitedWithCode(3),
                    "Database file inconsistent, restore the database from backup\\. \\(Error info: file t\\.db "
                    "block 0: " +
                        std::to_string(n) + " bytes, less than one block of " + std::to_string(BS));
        EXPECT_TRUE(tav_test::read_file(DBFILE) == bytes);
        EXPECT_FALSE(tav_test::file_exists(LOGFILE));
    }
}

TEST_F(dbe0db_openDeathTest, CrashedDatabaseWithoutACheckpointEndsWithItsMessage) {
    // A file set made by the bare object, which takes no checkpoint, and
    // left open.
    writeini();
    int found = 0;
    ini_ = su_inifile_init("tavro.ini", &found);
    int state = 0;
    dbe_db_t* bare = dbe_db_initbase(ini_, &state);
    ASSERT_EQ(state, DBE_DB_OPEN_NEW);
    image crashed = snapshot();
    dbe_db_donebase(bare);
    su_inifile_done(ini_);
    ini_ = nullptr;
    restore(crashed);
    EXPECT_EXIT(open_dies(), ::testing::ExitedWithCode(3), "No checkpoint in database");
}

// An older database: no creation time yet, version 0x101 with a tuple-version
// counter whose high word is set.
std::string older_image(const std::string& img) {
    return patch_headers(img, [](dbe_header_t* h) {
        dbe_header_setcreatime(h, 0);
        dbe_header_setdbstamp(h, 0);
        dbe_header_setdbversion(h, 0x101);
        dbe_counter_t* ctr = dbe_counter_init();
        dbe_counter_loadhdr(ctr, dbe_header_getrec(h));
        dbe_counter_settupleversion(ctr, 5, 77);
        dbe_counter_savehdr(ctr, dbe_header_getrec(h));
        dbe_counter_done(ctr);
    });
}

TEST_F(dbe0db_open, OlderDatabaseGetsItsCreationTimeStampAndVersionAtOpen) {
    create();
    spill(DBFILE, older_image(tav_test::read_file(DBFILE)));
    ASSERT_EQ(open(), DBE_DB_OPEN_NORMAL);
    EXPECT_TRUE(dbe_db_ischanged(db_));
    // The headers were rewritten at once, marked open.
    dbe_header_t* h = diskheader(tav_test::read_file(DBFILE));
    ss_uint4_t creatime = dbe_header_getcreatime(h);
    EXPECT_NE(creatime, 0u);
    EXPECT_NE(dbe_header_getdbstamp(h), 0u);
    EXPECT_EQ(dbe_header_getdbversion(h), 0x103);
    EXPECT_EQ(dbe_header_getstate(h), DBE_HEADER_STATE_OPEN);
    dbe_header_done(h);
    EXPECT_EQ(dbe_db_getstamp(db_), creatime);
    // The tuple-version counter lost its high word and kept its low word.
    dbe_ctr8_t v = dbe_db_newtupleversion(db_);
    EXPECT_EQ(dbe_ctr8_gethi(&v), 0u);
    EXPECT_GT(dbe_ctr8_getlo(&v), 77u);
    EXPECT_LT(dbe_ctr8_getlo(&v), 80u);
    close();
    ASSERT_EQ(open(), DBE_DB_OPEN_NORMAL);
    EXPECT_EQ(dbe_db_getstamp(db_), creatime);
    close();
    EXPECT_EQ(checker(), "");
}

TEST_F(dbe0db_openDeathTest, ReadOnlyRefusesAnOlderDatabaseItWouldRewrite) {
    create();
    std::string img = tav_test::read_file(DBFILE);
    writeini("ReadOnly = yes\n");
    spill(DBFILE, patch_headers(img, [](dbe_header_t* h) { dbe_header_setcreatime(h, 0); }));
    EXPECT_EXIT(open_dies(), ::testing::ExitedWithCode(3), "Database is read-only");
    spill(DBFILE, patch_headers(img, [](dbe_header_t* h) { dbe_header_setdbversion(h, 0x101); }));
    EXPECT_EXIT(open_dies(), ::testing::ExitedWithCode(3), "Database is read-only");
    // Its own version opens read-only and is left as it was.
    spill(DBFILE, img);
    EXPECT_EQ(open(), DBE_DB_OPEN_NORMAL);
    close();
    EXPECT_EQ(tav_test::read_file(DBFILE), img);
}

}  // namespace

}  // namespace dbe0db_open_test
