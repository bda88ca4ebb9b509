// Tests of roll-forward recovery (dbe_db_recover over dbe4rfwd): committed
// rows, deletes and updates replayed, uncommitted and rolled-back work
// absent with its keys free, counters raised past every id seen, the log
// tails (a torn last block, garbage in it, damage after and before the
// checkpoint's mark, no log at all), a checkpoint number used twice after a
// crash during its checkpoint, and the format checker on every recovered
// database.
//
// A crash is the database file and the log files as they stood at a moment
// while the database was open, put back after the database was closed; or
// a child process running a driver that commits batches, killed (SIGKILL)
// at a chosen or random write through the file-layer hooks, or ending on a
// full disk.  Random kill moments come from a seed that is printed: a short
// fixed-seed pass by default, a longer one with TAV_LONG_TESTS=1.
#include <gtest/gtest.h>

#include <functional>
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dbe4tupl_fixture.h"
#include "dbe4tupl_keybuild_fixture.h"
#include "engine/dbe0db.h"
#include "engine/dbe0rep.h"
#include "engine/dbe0seq.h"
#include "engine/dbe0trx.h"
#include "engine/dbe1trdd.h"
#include "engine/dbe4rfwd.h"
#include "engine/dbe6blob.h"
#include "engine/dbe6finf.h"
#include "engine/dbe6log.h"
#include "engine/dbe7hdr.h"
#include "engine/dbe7ctr.h"
#include "engine/dbe8msg.h"
#include "tav_testutil.h"
#include "types/rs0rbuf.h"
#include "types/rs0relh.h"

namespace dbe4rfwd_test {

namespace {

using dbe4tupl_fx::relation;
using dbe4tupl_fx::seen;

constexpr long RELID = 20000;
constexpr unsigned LOGBS = 2048;  // the log's default block size

// The relations the table level's lookup knows during replay: "T", and
// "TIDREL" when a test made it.
relation* g_rel = nullptr;
rs_relh_t* g_urel = nullptr;

rs_relh_t* lookup_rel(rs_sysi_t* cd, const rs_entname_t* name, void** /*p_priv*/) {
    rs_relh_t* relh = nullptr;
    if (g_rel != nullptr && std::strcmp(rs_entname_name(name), "T") == 0) {
        relh = g_rel->relh;
    } else if (g_urel != nullptr && std::strcmp(rs_entname_name(name), "TIDREL") == 0) {
        relh = g_urel;
    }
    if (relh != nullptr) {
        rs_relh_link(cd, relh);
    }
    return relh;
}

// A relation {ID INTEGER, ROWID} clustered on its tuple id.
constexpr long URELID = 21000;
rs_relh_t* make_tidrel(rs_sysi_t* cd) {
    rs_ttype_t* tt = rs_ttype_create(cd);
    rs_atype_t* id = rs_atype_createinteger(cd);
    rs_atype_t* tid = rs_atype_createvarbinary(cd);
    tid->at_attrtype = RS_ATTRKIND_TUPLEID;
    rs_ttype_setatype(cd, tt, 0, id);
    rs_ttype_setaname(cd, tt, 0, "ID");
    rs_ttype_setatype(cd, tt, 1, tid);
    rs_ttype_setaname(cd, tt, 1, "ROWID");
    rs_atype_free(cd, id);
    rs_atype_free(cd, tid);
    rs_entname_t* en = rs_entname_create("S", "TIDREL");
    rs_relh_t* relh = rs_relh_init(cd, en, URELID, tt);
    rs_entname_free(en);
    rs_ttype_free(cd, tt);
    rs_relh_setmode(cd, relh, RS_RELMODE_OPTIMISTIC);
    ss_byte_t b[VA_LONGBUFSIZE];
    rs_key_t* k = rs_key_init(cd, "C", URELID + 1, true, true, false, false, 2);
    rs_key_addpart(cd, k, 0, RS_ATTRKIND_KEYID, true, -1, va_setlong(va_of(b), URELID + 1));
    rs_key_addpart(cd, k, 1, RS_ATTRKIND_TUPLEID, true, 1, nullptr);
    rs_key_addpart(cd, k, 2, RS_ATTRKIND_USER, true, 0, nullptr);
    rs_relh_addkey(cd, relh, k);
    return relh;
}

// The database file and every log file.
using image = std::map<std::string, std::string>;

std::vector<std::string> logfiles() {
    std::vector<std::string> v;
    DIR* d = opendir(".");
    while (dirent* e = d != nullptr ? readdir(d) : nullptr) {
        std::string n = e->d_name;
        if (n.size() > 4 && n[0] == 't' && n.compare(n.size() - 4, 4, ".log") == 0) {
            v.push_back(n);
        }
    }
    if (d != nullptr) {
        closedir(d);
    }
    return v;
}

image snapshot() {
    image im;
    im["t.db"] = tav_test::read_file("t.db");
    for (const std::string& n : logfiles()) {
        im[n] = tav_test::read_file(n);
    }
    return im;
}

void spill(const std::string& name, const std::string& data) {
    std::FILE* fp = std::fopen(name.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), fp), data.size());
    std::fclose(fp);
}

void restore(const image& im) {
    for (const std::string& n : logfiles()) {
        std::remove(n.c_str());
    }
    for (const auto& [n, data] : im) {
        spill(n, data);
    }
}

std::string checker() { return dbe0db_fx::checkfile(); }

// The database opened whole (dbe_db_init, dbe_db_done), as the table level
// opens it, with the test relation known by name.
class dbe4rfwd : public dbe4tupl_fx::fixture {
protected:
    void SetUp() override {
        dbe4tupl_fx::fixture::SetUp();
        stopusers();
        dbe0db_fx::fixture::close();
        std::remove("t.db");
        for (const std::string& n : logfiles()) {
            std::remove(n.c_str());
        }
        relcd_ = rs_sysi_init();
        rel_ = new relation(relcd_, RELID, RS_RELMODE_OPTIMISTIC);
        g_rel = rel_;
        ASSERT_EQ(wholeopen(), DBE_DB_OPEN_NEW);
    }
    void TearDown() override {
        wholeclose();
        g_rel = nullptr;
        delete rel_;
        rs_sysi_done(relcd_);
        dbe_bstr_setdbif(nullptr);
        dbe0db_fx::fixture::TearDown();
    }
    int wholeopen() {
        int state = dbe0db_fx::wholeopen(&ini_, &db_);
        rs_entname_t* en = rs_entname_create("S", "T");
        EXPECT_EQ(rs_rbuf_addrelname(nullptr, dbe_db_getrbuf(db_), en, RELID), 1);
        rs_entname_free(en);
        en = rs_entname_create("S", "TIDREL");
        EXPECT_EQ(rs_rbuf_addrelname(nullptr, dbe_db_getrbuf(db_), en, URELID), 1);
        rs_entname_free(en);
        startusers();
        return state;
    }
    void wholeclose() {
        if (db_ != nullptr) {
            stopusers();
        }
        dbe0db_fx::wholeclose(&ini_, &db_);
    }
    // Opens after a crash as the table level does: recovery when the state
    // asks for it, then the log and a checkpoint.  The recovery's result.
    int recoveropen(unsigned long* p_count = nullptr) {
        int state = wholeopen();
        unsigned long n = 0;
        int rc = 0;
        if (state == DBE_DB_OPEN_RECOVERY) {
            rc = dbe_db_recover(db_, user_[0], lookup_rel, &n);
        }
        if (p_count != nullptr) {
            *p_count = n;
        }
        if (rc == 0 || rc == DBE_RC_LOGFILE_TAIL_CORRUPT) {
            EXPECT_EQ(dbe_db_openlog(db_), 0);
            EXPECT_EQ(dbe_db_createcp(db_), 0);
        }
        return rc;
    }
    // Closes without writing anything (as after a fatal error).
    void abandon() {
        dbe_db_setfatalerror(db_, DBE_ERR_FAILED);
        wholeclose();
    }
    // The crash image put back and opened: recovery's result, then (when
    // it succeeded) the log opened and a checkpoint taken, as the table
    // level does.
    int crashopen(const image& im, unsigned long* p_count = nullptr, bool checkpoint = true) {
        wholeclose();
        restore(im);
        if (checkpoint) {
            EXPECT_EQ(diskstate(), DBE_HEADER_STATE_OPEN);
            return recoveropen(p_count);
        }
        EXPECT_EQ(wholeopen(), DBE_DB_OPEN_RECOVERY);
        unsigned long n = 0;
        int rc = dbe_db_recover(db_, user_[0], lookup_rel, &n);
        EXPECT_TRUE(rc == 0 || rc == DBE_RC_LOGFILE_TAIL_CORRUPT) << rc;
        EXPECT_EQ(dbe_db_openlog(db_), 0);
        return rc;
    }
    static int diskstate() {
        std::string img = tav_test::read_file("t.db");
        dbe_header_t* h = dbe_header_init(dbe0db_fx::BLOCKSIZE);
        int st = img.size() >= dbe0db_fx::BLOCKSIZE &&
                         dbe_header_unpack(h, img.data(), dbe0db_fx::BLOCKSIZE)
                     ? dbe_header_getstate(h)
                     : -1;
        dbe_header_done(h);
        return st;
    }
    // The log forced to disk as it stands (records not yet forced included).
    void flushlog() { ASSERT_EQ(dbe_log_flush(dbe_db_getlog(db_), true, false), 0); }
    dbe_trx_t* begin() { return dbe_trx_begin(user_[0]); }
    // Rows ids [from, to) inserted and committed, one transaction.
    void commitrows(long from, long to) {
        dbe_trx_t* t = begin();
        char name[32];
        for (long id = from; id < to; id++) {
            std::snprintf(name, sizeof name, "n%ld", id);
            ASSERT_EQ(ins(t, *rel_, id, name), 0);
        }
        ASSERT_EQ(commit(t), 0);
    }
    std::vector<long> ids() {
        dbe_trx_t* t = begin();
        std::vector<long> v;
        for (const seen& s : scan(t, *rel_)) {
            v.push_back(s.id);
        }
        EXPECT_EQ(commit(t), 0);
        return v;
    }
    // The TEXT column of every row whose value went to a blob, read back
    // from blob storage.
    std::map<long, std::string> blobtexts() {
        std::map<long, std::string> out;
        dbe_trx_t* t = begin();
        std::vector<dynvtpl_t> keys = scankey(t, rel_->relid + 1);
        for (dynvtpl_t k : keys) {
            const va_t* f = vtpl_getva_at(k, 3);
            if (f == nullptr || !va_isblob(f)) {
                continue;
            }
            dbe_blobref_t ref;
            dbe_blobref_loadva(&ref, f);
            dbe_finfo_t* fi = dbe_file_getfinfo(dbe_db_getfile(db_), ref.br_fileindex);
            dbe_blob_t* r = dbe_blob_initread(db_->db_iomgr, fi, ref.br_firstaddr, 0);
            std::string text(ref.br_size, '\0');
            text.resize(dbe_blob_read(r, text.data(), text.size()));
            dbe_blob_doneread(r);
            out[va_getlong(vtpl_getva_at(k, 1))] = text;
        }
        freeall(keys);
        EXPECT_EQ(commit(t), 0);
        return out;
    }
    static std::vector<long> range(long from, long to) {
        std::vector<long> v;
        for (long i = from; i < to; i++) {
            v.push_back(i);
        }
        return v;
    }
    rs_sysi_t* relcd_ = nullptr;
    relation* rel_ = nullptr;
};

TEST_F(dbe4rfwd, CommittedRowsReplayAndUncommittedWorkIsAbsentWithItsKeysFree) {
    commitrows(1, 51);
    dbe_trx_t* open = begin();
    for (long id = 100; id < 110; id++) {
        ASSERT_EQ(ins(open, *rel_, id, "open"), 0);
    }
    commitrows(51, 61);
    flushlog();
    image crashed = snapshot();
    ASSERT_EQ(dbe_trx_rollback(open, nullptr), 0);

    unsigned long n = 99;
    ASSERT_EQ(crashopen(crashed, &n), 0);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(ids(), range(1, 61));
    // The keys of the lost transaction are free, the committed ones taken.
    dbe_trx_t* t = begin();
    ASSERT_EQ(ins(t, *rel_, 100, "again"), 0);
    ASSERT_EQ(commit(t), 0);
    t = begin();
    ASSERT_EQ(ins(t, *rel_, 5, "dup"), 0);
    EXPECT_NE(commitq(t), 0);
    // The secondary key was replayed too.
    t = begin();
    EXPECT_EQ(scansecondary(t, *rel_).size(), 61u);
    ASSERT_EQ(commit(t), 0);
    wholeclose();
    EXPECT_EQ(checker(), "");
    // A clean reopen needs no recovery and keeps every row.
    ASSERT_EQ(wholeopen(), DBE_DB_OPEN_NORMAL);
    EXPECT_EQ(ids().size(), 61u);
}

TEST_F(dbe4rfwd, DeletesUpdatesAndARolledBackStatementOfACommittedTransaction) {
    commitrows(1, 21);
    ASSERT_EQ(dbe_db_createcp(db_), 0);
    dbe_trx_t* t = begin();
    dbe_trx_stmtbegin(t);
    ASSERT_EQ(del(t, *rel_, 3), 0);
    ASSERT_EQ(upd(t, *rel_, 4, "four"), 0);
    ASSERT_EQ(ins(t, *rel_, 30, "kept"), 0);
    ASSERT_EQ(dbe_trx_stmtcommit(t, nullptr), 0);
    dbe_trx_stmtbegin(t);
    ASSERT_EQ(ins(t, *rel_, 31, "rolled back"), 0);
    ASSERT_EQ(del(t, *rel_, 5), 0);
    ASSERT_EQ(dbe_trx_stmtrollback(t), 0);
    dbe_trx_stmtbegin(t);
    ASSERT_EQ(ins(t, *rel_, 32, "kept"), 0);
    ASSERT_EQ(dbe_trx_stmtcommit(t, nullptr), 0);
    ASSERT_EQ(commit(t), 0);
    image crashed = snapshot();

    unsigned long n = 0;
    ASSERT_EQ(crashopen(crashed, &n), 0);
    EXPECT_EQ(n, 1u);
    std::vector<long> want = range(1, 21);
    want.erase(want.begin() + 2);  // 3
    want.push_back(30);
    want.push_back(32);
    EXPECT_EQ(ids(), want);
    dbe_trx_t* r = begin();
    std::vector<seen> rows = scan(r, *rel_);
    ASSERT_EQ(commit(r), 0);
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[2].name, "four");  // id 4 after 3 went
    wholeclose();
    EXPECT_EQ(checker(), "");
}

TEST_F(dbe4rfwd, OnlyRolledBackWorkAfterTheCheckpointReplaysNothingAndRaisesTheCounters) {
    commitrows(1, 11);
    ASSERT_EQ(dbe_db_createcp(db_), 0);
    ss_uint4_t before = dbe_db_getcurtrxid(db_);
    long lastid = 0;
    for (int i = 0; i < 3; i++) {
        dbe_trx_t* t = begin();
        dbe_trx_stmtbegin(t);
        lastid = dbe_trx_getstmttrxid(t);
        ASSERT_EQ(ins(t, *rel_, 50 + i, "x"), 0);
        ASSERT_EQ(dbe_trx_rollback(t, nullptr), 0);
    }
    flushlog();
    image crashed = snapshot();

    unsigned long n = 99;
    ASSERT_EQ(crashopen(crashed, &n), 0);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(ids(), range(1, 11));
    EXPECT_GT(static_cast<long>(dbe_db_getcurtrxid(db_)), lastid);
    EXPECT_GT(dbe_db_getcurtrxid(db_), before);
}

TEST_F(dbe4rfwd, TupleIdsTakenWithoutALogRecordAreNotHandedOutAgainAfterReplay) {
    g_urel = make_tidrel(relcd_);
    ASSERT_EQ(dbe_db_createcp(db_), 0);
    // Tuple ids taken by inserts that failed before their log record.
    for (int i = 0; i < 50; i++) {
        (void)dbe_db_newtupleposition(db_);
    }
    dbe_trx_t* t = begin();
    rs_ttype_t* tt = rs_relh_ttype(relcd_, g_urel);
    for (long id = 1; id <= 3; id++) {
        rs_tval_t* tv = rs_tval_create(relcd_, tt);
        ss_byte_t b[VA_LONGBUFSIZE];
        rs_tval_setva(relcd_, tt, tv, 0, va_setlong(va_of(b), static_cast<ss_int4_t>(id)));
        su_err_t* err = nullptr;
        EXPECT_EQ(dbe_rel_insert(t, g_urel, tv, nullptr, &err), 0);
        su_err_done(err);
        rs_tval_free(relcd_, tt, tv);
    }
    ASSERT_EQ(commit(t), 0);
    dbe_ctr8_t last = dbe_db_getcounter(db_)->ctr_tupleposition;
    image crashed = snapshot();
    ASSERT_EQ(crashopen(crashed), 0);
    dbe_ctr8_t after = dbe_db_getcounter(db_)->ctr_tupleposition;
    EXPECT_GE(dbe_ctr8_cmp(&after, &last), 0) << dbe_ctr8_getlo(&after) << " < " << dbe_ctr8_getlo(&last);
    wholeclose();
    rs_relh_done(relcd_, g_urel);
    g_urel = nullptr;
}

TEST_F(dbe4rfwd, SequenceValuesReplaySparseAtOnceAndDenseWhenCommitted) {
    dbe_seqset_t* ss = dbe_db_getseqset(db_);
    ASSERT_EQ(dbe_seqset_insert(ss, 500, nullptr), 0);
    ASSERT_EQ(dbe_seqset_insert(ss, 501, nullptr), 0);
    ASSERT_EQ(dbe_db_createcp(db_), 0);
    // The sparse one moves at once, also in a transaction rolled back.
    dbe_trx_t* t = begin();
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(dbe_seq_next(ss, t, 500, false, nullptr, nullptr, nullptr), 0);
    }
    ASSERT_EQ(dbe_trx_rollback(t, nullptr), 0);
    const ss_byte_t v77[8] = {0, 0, 0, 0, 0, 0, 0, 77};
    const ss_byte_t v99[8] = {0, 0, 0, 0, 0, 0, 0, 99};
    t = begin();
    ASSERT_EQ(dbe_seq_setfromdata(ss, t, 501, true, v77, nullptr), 0);
    ASSERT_EQ(commit(t), 0);
    dbe_trx_t* open = begin();
    ASSERT_EQ(dbe_seq_setfromdata(ss, open, 501, true, v99, nullptr), 0);
    flushlog();
    image crashed = snapshot();
    ASSERT_EQ(dbe_trx_rollback(open, nullptr), 0);
    ASSERT_EQ(crashopen(crashed), 0);
    ss = dbe_db_getseqset(db_);
    ASSERT_NE(dbe_seqset_find(ss, 500), nullptr);
    ASSERT_NE(dbe_seqset_find(ss, 501), nullptr);
    EXPECT_EQ(dbe_seq_ctr8toint8(&dbe_seqset_find(ss, 500)->seq_value), 3);
    EXPECT_EQ(dbe_seq_ctr8toint8(&dbe_seqset_find(ss, 501)->seq_value), 77);
}

TEST_F(dbe4rfwd, RowsWithBlobsReplayWithTheirBlobsRebuiltFromTheLog) {
    commitrows(1, 3);
    ASSERT_EQ(dbe_db_createcp(db_), 0);
    std::string a(6000, 'a');
    std::string b(20000, 'b');
    for (std::size_t i = 0; i < b.size(); i += 7) {
        b[i] = static_cast<char>('0' + i % 10);
    }
    dbe_trx_t* t = begin();
    ASSERT_EQ(ins(t, *rel_, 10, "a", a), 0);
    ASSERT_EQ(ins(t, *rel_, 11, "b", b), 0);
    ASSERT_EQ(commit(t), 0);
    dbe_trx_t* open = begin();
    ASSERT_EQ(ins(open, *rel_, 12, "c", std::string(9000, 'c')), 0);
    flushlog();
    image crashed = snapshot();
    ASSERT_EQ(dbe_trx_rollback(open, nullptr), 0);

    ASSERT_EQ(crashopen(crashed), 0);
    EXPECT_EQ(ids(), (std::vector<long>{1, 2, 10, 11}));
    std::map<long, std::string> texts = blobtexts();
    EXPECT_TRUE(texts[10] == a) << texts[10].size();
    EXPECT_TRUE(texts[11] == b) << texts[11].size();
    wholeclose();
    EXPECT_EQ(checker(), "");
    // The rebuilt blobs stay after a clean close and reopen.
    ASSERT_EQ(wholeopen(), DBE_DB_OPEN_NORMAL);
    texts = blobtexts();
    EXPECT_TRUE(texts[11] == b);
}

// A blob a committed transaction wrote but no row of it took (its row's
// insert failed after the blob was logged): replay rebuilds it from the log
// and deletes it at the transaction's commit, so the recovered file has no
// block that nothing owns.
TEST_F(dbe4rfwd, ABlobOfACommittedTransactionThatNoRowTookIsDeletedAtItsCommit) {
    commitrows(1, 3);
    ASSERT_EQ(dbe_db_createcp(db_), 0);
    dbe_trx_t* t = begin();
    ASSERT_EQ(ins(t, *rel_, 5, "e"), 0);
    std::uint32_t trxid = static_cast<std::uint32_t>(dbe_trx_gettrxid(t));
    std::string data(9000, 'z');
    dbe_blobref_t ref{};
    ref.br_size = static_cast<ss_uint4_t>(data.size());
    ref.br_fileindex = 0;
    ref.br_firstaddr = DBE_DADDR_NULL;
    dbe_log_t* log = dbe_db_getlog(db_);
    dbe_blob_t* b = dbe_blob_initwrite(db_->db_iomgr, dbe_file_getfinfo(dbe_db_getfile(db_), 0), dbe_db_getcounter(db_),
                                       static_cast<long>(data.size()), log, true, trxid, &ref.br_id);
    ss_byte_t buf[DBE_BLOBREF_SIZE];
    dbe_blobref_savebuf(&ref, buf);
    ASSERT_EQ(dbe_log_put(log, DBE_LOGREC_BLOBSTART, trxid, buf, DBE_BLOBREF_SIZE, nullptr), 0);
    ASSERT_EQ(dbe_blob_write(b, data.data(), data.size()), 0);
    dbe_blob_closewrite(b);
    dbe_blob_free(b);
    ASSERT_EQ(commit(t), 0);
    flushlog();
    image crashed = snapshot();
    unsigned long n = 0;
    ASSERT_EQ(crashopen(crashed, &n), 0);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(ids(), (std::vector<long>{1, 2, 5}));
    wholeclose();
    EXPECT_EQ(checker(), "");
}

// Records this engine never writes, or blob data without its start, in a
// committed transaction after the mark: the open answers 10016 (a prepare
// already in the scan, which leaves the log as it was; the others in the
// replay), never a success with the work half applied.
TEST_F(dbe4rfwd, RecordsNeverWrittenOrBlobDataWithoutItsStartAre10016) {
    struct recase {
        const char* what;
        int type;
        bool scan;
    };
    const recase cases[] = {
        {"prepare", DBE_LOGREC_PREPARETRX, true},
        {"blob allocation list", DBE_LOGREC_BLOBALLOCLIST, false},
        {"blob allocation list continued", DBE_LOGREC_BLOBALLOCLIST_CONT, false},
        {"blob data without its start", DBE_LOGREC_BLOBDATA, false},
        {"blob data continued without its start", DBE_LOGREC_BLOBDATA_CONT, false},
    };
    commitrows(1, 3);
    ASSERT_EQ(dbe_db_createcp(db_), 0);
    image base = snapshot();
    for (const recase& c : cases) {
        SCOPED_TRACE(c.what);
        wholeclose();
        restore(base);
        ASSERT_EQ(recoveropen(), 0);
        dbe_trx_t* t = begin();
        ASSERT_EQ(ins(t, *rel_, 7, "g"), 0);
        std::uint32_t trxid = static_cast<std::uint32_t>(dbe_trx_gettrxid(t));
        const char data[16] = "0123456789abcde";
        bool novalue = c.type == DBE_LOGREC_PREPARETRX;
        ASSERT_EQ(dbe_log_put(dbe_db_getlog(db_), c.type, trxid, novalue ? nullptr : data, novalue ? 0 : sizeof data,
                              nullptr),
                  0);
        ASSERT_EQ(commit(t), 0);
        flushlog();
        image crashed = snapshot();
        EXPECT_EQ(crashopen(crashed), DBE_ERR_LOGFILE_CORRUPT);
        abandon();
        if (c.scan) {
            for (const auto& [name, bytes] : crashed) {
                if (name != "t.db") {
                    EXPECT_TRUE(tav_test::read_file(name) == bytes) << name;
                }
            }
        }
    }
}

TEST_F(dbe4rfwd, ALogOfSeveralFilesIsReadFromTheFileOfTheCheckpoint) {
    wholeclose();
    std::remove("t.db");
    for (const std::string& n : logfiles()) {
        std::remove(n.c_str());
    }
    writeini("MinSplitSize = 8192\n");
    ASSERT_EQ(wholeopen(), DBE_DB_OPEN_NEW);
    for (long i = 0; i < 5; i++) {
        commitrows(i * 300, i * 300 + 300);
        ASSERT_EQ(dbe_db_createcp(db_), 0);
    }
    commitrows(1500, 1550);
    image crashed = snapshot();
    ASSERT_GE(logfiles().size(), 3u);
    unsigned long n = 0;
    ASSERT_EQ(crashopen(crashed, &n), 0);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(ids(), range(0, 1550));
    // Work after the recovery goes on in the last file.
    commitrows(1550, 1560);
    image again = snapshot();
    ASSERT_EQ(crashopen(again, &n), 0);
    EXPECT_EQ(ids(), range(0, 1560));
    wholeclose();
    EXPECT_EQ(checker(), "");
}

TEST_F(dbe4rfwd, RoleSwitchesAfterTheCheckpointGiveTheHotStandbyRole) {
    dbe_rep_t* rep = dbe_rep_create(db_);
    dbe_trx_t* t = begin();
    ASSERT_EQ(dbe_rep_setslave(rep, t, nullptr), 0);
    ASSERT_EQ(commit(t), 0);
    dbe_rep_free(rep);
    commitrows(1, 4);
    image slave = snapshot();
    ASSERT_EQ(crashopen(slave), 0);
    EXPECT_EQ(dbe_db_gethsbrole(db_), 2);
    EXPECT_EQ(ids(), range(1, 4));
    rep = dbe_rep_create(db_);
    t = begin();
    ASSERT_EQ(dbe_rep_setmaster(rep, t, nullptr), 0);
    ASSERT_EQ(commit(t), 0);
    dbe_rep_free(rep);
    commitrows(4, 5);
    image master = snapshot();
    ASSERT_EQ(crashopen(master), 0);
    EXPECT_EQ(dbe_db_gethsbrole(db_), 1);
    EXPECT_EQ(ids(), range(1, 5));
}

// ---- log tails ----------------------------------------------------------------------

class dbe4rfwd_tail : public dbe4rfwd {
protected:
    // Rows 1..200 committed before a checkpoint; after it a small
    // transaction (201..210) and a large one (211..1200), the log's last
    // block written as complete.  mark_ is the block of the checkpoint's
    // mark.
    image work() {
        commitrows(1, 201);
        EXPECT_EQ(dbe_db_createcp(db_), 0);
        commitrows(201, 211);
        commitrows(211, 1201);
        EXPECT_EQ(dbe_log_flush(dbe_db_getlog(db_), true, true), 0);
        mark_ = lastmarkblock();
        return snapshot();
    }
    static unsigned long nblocks(const image& im) { return im.at("t0001.log").size() / LOGBS; }
    static std::string& log(image& im) { return im.at("t0001.log"); }
    // The block of the last checkpoint mark in the log.
    unsigned long lastmarkblock() {
        dbe_counter_t* ctr = dbe_counter_init();
        dbe_logrd_t* rd = dbe_logrd_init(dbe_db_getcfg(db_), ctr, LOGBS);
        unsigned long block = 0;
        for (;;) {
            int type = 0;
            std::uint32_t trxid = 0;
            std::size_t len = 0;
            if (dbe_logrd_getnextrec(rd, &type, &trxid, &len) != 0) {
                break;
            }
            if (type == DBE_LOGREC_CHECKPOINT_NEW) {
                dbe_logpos_t pos;
                dbe_logrd_getpos(rd, &pos);
                block = pos.lp_block;
            }
        }
        dbe_logrd_done(rd);
        dbe_counter_done(ctr);
        return block;
    }
    // A framed block that follows the given one in sequence.
    static std::string nextblock(const std::string& prev) {
        std::string blk(LOGBS, '\0');
        blk[0] = static_cast<char>(prev[0] + 1);
        blk[1] = 1;
        blk[LOGBS - 2] = blk[0];
        blk[LOGBS - 1] = blk[1];
        return blk;
    }
    // Opening and recovering the files as they lie ends with the foreign
    // log message.
    void expect_foreign_log() {
        EXPECT_DEATH(
            {
                dbe_faulthooks::death_setup();
                (void)wholeopen();
                unsigned long n = 0;
                (void)dbe_db_recover(db_, user_[0], lookup_rel, &n);
            },
            "Wrong log file, maybe the log file is from another database");
    }
    unsigned long mark_ = 0;
};

TEST_F(dbe4rfwd_tail, TornLastBlockIsClearedAndEveryAcknowledgedCommitStays) {
    commitrows(1, 11);
    ASSERT_EQ(dbe_db_createcp(db_), 0);
    commitrows(11, 21);
    image acked = snapshot();
    // Records after the last commit forced out, and that write torn.
    ASSERT_TRUE(dbe_faulthooks::watch_file("t0001.log"));
    dbe_faulthooks::g.record = true;
    dbe_trx_t* open = begin();
    for (long id = 100; id < 140; id++) {
        ASSERT_EQ(ins(open, *rel_, id, "open"), 0);
    }
    flushlog();
    dbe_faulthooks::g.record = false;
    ASSERT_GE(dbe_faulthooks::count_writes(), 1);
    image crashed = acked;
    crashed["t0001.log"] = dbe_faulthooks::power_loss_image(
        acked.at("t0001.log"), dbe_faulthooks::g.events, dbe_faulthooks::g.events.size(),
        [](std::size_t) { return true; }, [](std::size_t n) { return n / 2; });
    ASSERT_EQ(dbe_trx_rollback(open, nullptr), 0);
    ASSERT_EQ(crashopen(crashed), 0);
    EXPECT_EQ(ids(), range(1, 21));
    wholeclose();
    EXPECT_EQ(checker(), "");
}

// A kill -9 of a load after the writer wrote a full block and before the
// next one: the block's last record, a COMMITSTMT, has its type and
// transaction id there and its statement id in the block never written
// (the block is the ping-pong completion of the last commit's block, at
// both places).  Cutting that record is the end of every crash: the
// recovery answers 0, not the corrupt tail 1010 whose warning the table
// level shows.
TEST_F(dbe4rfwd_tail, ARecordAKillCutAtTheEndOfTheLogIsNoDamage) {
    commitrows(1, 11);
    ASSERT_EQ(dbe_db_createcp(db_), 0);
    commitrows(11, 21);
    dbe_log_t* log = dbe_db_getlog(db_);
    const std::size_t cap = LOGBS - 4;
    const std::uint32_t notrx = 900000;  // no transaction of this log
    // Statement ends of no transaction (9 and 5 bytes) until a COMMITSTMT
    // begins 5 bytes before the end of a data area.
    auto fits = [](long x) {  // x bytes of records of 9 and 5 bytes
        for (long a = 0; 9 * a <= x; a++) {
            if ((x - 9 * a) % 5 == 0) return true;
        }
        return false;
    };
    for (;;) {
        long room = static_cast<long>(cap - dbe_log_getdatapos(log));
        if (room == 5) {
            break;
        }
        bool nine = !fits(room - 5) || (room - 5 >= 9 && fits(room - 5 - 9));
        ASSERT_EQ(dbe_log_putstmt(log, nine ? DBE_LOGREC_COMMITSTMT : DBE_LOGREC_ABORTSTMT, notrx, notrx + 1), 0);
    }
    unsigned long full = dbe_log_getblockno(log);
    ASSERT_EQ(dbe_log_putstmt(log, DBE_LOGREC_COMMITSTMT, notrx, notrx + 2), 0);
    ASSERT_EQ(dbe_log_getblockno(log), full + 1);  // the full block went out
    image killed = snapshot();
    unsigned long n = 0;
    ASSERT_EQ(crashopen(killed, &n), 0);
    EXPECT_EQ(ids(), range(1, 21));
    wholeclose();
    EXPECT_EQ(checker(), "");
}

TEST_F(dbe4rfwd_tail, GarbageInTheLastBlockIs1010WithTheWorkBeforeIt) {
    image im = work();
    unsigned long nb = nblocks(im);
    ASSERT_GE(nb, mark_ + 8);
    image bad = im;
    std::string& l = log(bad);
    // A record type above 43 where the next record would start.
    std::string blk = nextblock(l.substr((nb - 1) * LOGBS, LOGBS));
    blk[2] = static_cast<char>(200);
    l += blk;
    EXPECT_EQ(crashopen(bad), DBE_RC_LOGFILE_TAIL_CORRUPT);
    EXPECT_EQ(ids(), range(1, 1201));
    wholeclose();
    EXPECT_EQ(checker(), "");
    // The cut tail reads cleanly the next time.
    ASSERT_EQ(wholeopen(), DBE_DB_OPEN_NORMAL);
    EXPECT_EQ(ids().size(), 1200u);
}

// A block inside the large transaction damaged (torn framing, or zeroed)
// while the blocks after it, up to its commit, were synced and the commit
// answered: no torn tail, which the writes after the last sync alone can
// leave.  The open refuses the log, naming it and the block, and writes
// nothing; the undamaged log still recovers every row.
TEST_F(dbe4rfwd_tail, DamageInTheMiddleOfTheLogIsRefusedAndWritesNothing) {
    image im = work();
    ASSERT_GE(nblocks(im), mark_ + 8);
    const unsigned long at = mark_ + 4;
    struct dcase {
        const char* what;
        std::function<void(std::string*)> damage;
    };
    const dcase cases[] = {
        {"a flipped byte of its framing", [&](std::string* l) { (*l)[at * LOGBS + LOGBS - 1] ^= 0x55; }},
        {"zeroed", [&](std::string* l) { l->replace(at * LOGBS, LOGBS, std::string(LOGBS, '\0')); }},
        {"its first byte flipped", [&](std::string* l) { (*l)[at * LOGBS] ^= 0x01; }},
    };
    for (const dcase& c : cases) {
        SCOPED_TRACE(c.what);
        image bad = im;
        c.damage(&log(bad));
        wholeclose();
        restore(bad);
        EXPECT_EXIT(
            {
                dbe_faulthooks::death_setup();
                (void)wholeopen();
                unsigned long n = 0;
                (void)dbe_db_recover(db_, user_[0], lookup_rel, &n);
                std::exit(0);
            },
            ::testing::ExitedWithCode(3),
            "Log file is corrupted\nLog file 't0001.log': block " + std::to_string(at) +
                " is damaged in the middle of the log");
        for (const auto& [name, bytes] : bad) {
            EXPECT_TRUE(tav_test::read_file(name) == bytes) << name << " was written";
        }
    }
    EXPECT_EQ(crashopen(im), 0);
    EXPECT_EQ(ids(), range(1, 1201));
}

TEST_F(dbe4rfwd_tail, DamageBeforeTheMarkIs10016AndLeavesTheLogUnchanged) {
    image im = work();
    ASSERT_GE(mark_, 2u);
    log(im)[(mark_ - 1) * LOGBS + LOGBS - 1] ^= 0x33;
    EXPECT_EQ(crashopen(im), DBE_ERR_LOGFILE_CORRUPT);
    EXPECT_TRUE(tav_test::read_file("t0001.log") == im.at("t0001.log"));
    abandon();
    EXPECT_TRUE(tav_test::read_file("t0001.log") == im.at("t0001.log"));
    // Nothing was lost: the same answer again.
    EXPECT_EQ(wholeopen(), DBE_DB_OPEN_RECOVERY);
    unsigned long n = 0;
    EXPECT_EQ(dbe_db_recover(db_, user_[0], lookup_rel, &n), DBE_ERR_LOGFILE_CORRUPT);
    abandon();
    EXPECT_TRUE(tav_test::read_file("t0001.log") == im.at("t0001.log"));
}

// The first block of a log file damaged: torn, zeroed, or garbage.
std::string damaged_first(const std::string& blk, int how) {
    std::string b = blk;
    if (how == 0) {
        b[LOGBS - 1] = static_cast<char>(b[1] + 1);
    } else if (how == 1) {
        b.assign(LOGBS, '\0');
    } else {
        for (std::size_t i = 0; i < LOGBS; i++) {
            b[i] = static_cast<char>(i * 131 + 7);
        }
    }
    return b;
}
const char* const damage_name[] = {"torn", "zeroed", "garbage"};

TEST_F(dbe4rfwd_tail, ADamagedFirstBlockOfTheLogIs10016AndLeavesTheLogUnchanged) {
    image im = work();
    for (int how = 0; how < 3; how++) {
        SCOPED_TRACE(damage_name[how]);
        image bad = im;
        log(bad).replace(0, LOGBS, damaged_first(log(bad).substr(0, LOGBS), how));
        EXPECT_EQ(crashopen(bad), DBE_ERR_LOGFILE_CORRUPT);
        EXPECT_TRUE(tav_test::read_file("t0001.log") == bad.at("t0001.log"));
        abandon();
        EXPECT_EQ(wholeopen(), DBE_DB_OPEN_RECOVERY);
        unsigned long n = 0;
        EXPECT_EQ(dbe_db_recover(db_, user_[0], lookup_rel, &n), DBE_ERR_LOGFILE_CORRUPT);
        abandon();
        EXPECT_TRUE(tav_test::read_file("t0001.log") == bad.at("t0001.log"));
    }
}

TEST_F(dbe4rfwd_tail, ADamagedFirstBlockOfALaterFileIs1010WithTheWorkBeforeIt) {
    image im = work();
    const std::string first = log(im).substr(0, LOGBS);
    for (int how = 0; how < 3; how++) {
        for (int nblk : {1, 3}) {
            SCOPED_TRACE(std::string(damage_name[how]) + (nblk == 1 ? ", the only block" : ", more blocks"));
            image bad = im;
            std::string f2 = damaged_first(first, how);
            for (int i = 1; i < nblk; i++) {
                f2 += nextblock(f2.substr(f2.size() - LOGBS));
            }
            bad["t0002.log"] = f2;
            EXPECT_EQ(crashopen(bad), DBE_RC_LOGFILE_TAIL_CORRUPT);
            EXPECT_EQ(ids(), range(1, 1201));
            // The cut file is a log again: work goes on in it and a second
            // crash recovers everything.
            commitrows(1201, 1211);
            image again = snapshot();
            EXPECT_EQ(crashopen(again), 0);
            EXPECT_EQ(ids(), range(1, 1211));
            wholeclose();
            EXPECT_EQ(checker(), "");
        }
    }
}

// A whole first block whose HEADER carries another database's stamp is a
// foreign log file, not damage: the start ends with 10023's message, in
// the first file or a later one, and the log files stay as they were.
TEST_F(dbe4rfwd_tail, AWrongStampInAFileHeaderEndsWithTheForeignLogMessage) {
    image im = work();
    wholeclose();
    for (bool later : {false, true}) {
        SCOPED_TRACE(later ? "a later file" : "the first file");
        image bad = im;
        std::string blk = log(bad).substr(0, LOGBS);
        for (int i = 15; i < 19; i++) {
            blk[i] ^= 0x5a;
        }
        if (later) {
            bad["t0002.log"] = blk;
        } else {
            log(bad).replace(0, LOGBS, blk);
        }
        restore(bad);
        expect_foreign_log();
        for (const auto& [name, data] : bad) {
            if (name != "t.db") {
                EXPECT_TRUE(tav_test::read_file(name) == data) << name;
            }
        }
    }
}

TEST_F(dbe4rfwd_tail, NoMarkWhileALogExistsIs10016AndNoLogAtAllIsRefused) {
    image im = work();
    image nomark = im;
    log(nomark).resize(mark_ * LOGBS);
    EXPECT_EQ(crashopen(nomark), DBE_ERR_LOGFILE_CORRUPT);
    EXPECT_TRUE(tav_test::read_file("t0001.log") == nomark.at("t0001.log"));
    abandon();
    // The log the recovery starts in deleted: the commits after the
    // checkpoint are in no file, and the open says so, writing nothing.
    image nolog = im;
    nolog.erase("t0001.log");
    wholeclose();
    restore(nolog);
    EXPECT_EXIT(
        {
            dbe_faulthooks::death_setup();
            (void)wholeopen();
            std::exit(0);
        },
        ::testing::ExitedWithCode(3), "Log file is corrupted\nLog file 't0001.log': it is missing");
    EXPECT_TRUE(tav_test::read_file("t.db") == nolog.at("t.db"));
    EXPECT_FALSE(tav_test::file_exists("t0001.log"));
    EXPECT_EQ(crashopen(im), 0);
    EXPECT_EQ(ids(), range(1, 1201));
}

TEST_F(dbe4rfwd_tail, ALogOfAnotherDatabaseEndsWithItsMessage) {
    // A second database in a folder of its own gives its log.
    wholeclose();
    ASSERT_EQ(mkdir("other", 0700), 0);
    ASSERT_EQ(chdir("other"), 0);
    writeini("");
    ASSERT_EQ(wholeopen(), DBE_DB_OPEN_NEW);
    commitrows(1, 3);
    image other = snapshot();
    abandon();
    // Its header record's database stamp (two databases made in the same
    // second would share one).
    for (int i = 15; i < 19; i++) {
        other.at("t0001.log")[i] ^= 0x5a;
    }
    ASSERT_EQ(chdir(".."), 0);
    ASSERT_EQ(wholeopen(), DBE_DB_OPEN_NORMAL);
    commitrows(1, 11);
    image im = snapshot();
    im["t0001.log"] = other.at("t0001.log");
    wholeclose();
    restore(im);
    expect_foreign_log();
}

// ---- a checkpoint number used again ---------------------------------------------------

TEST_F(dbe4rfwd, ACheckpointNumberUsedAgainAfterACrashInItsStepsStartsAtItsLastMark) {
    commitrows(1, 6);
    // The files as a crash during checkpoint 2's steps leaves them: the
    // database file from before it (its headers name checkpoint 1), the
    // log with the new mark synced.
    image before = snapshot();
    ASSERT_EQ(dbe_db_createcp(db_), 0);
    image during = snapshot();
    during["t.db"] = before.at("t.db");

    // The recovering open replays from checkpoint 1's mark, work follows
    // the stale mark, then checkpoint 2 again (within the same second, as
    // a rule), more work and a crash.
    ASSERT_EQ(crashopen(during, nullptr, false), 0);
    commitrows(6, 11);
    ASSERT_EQ(dbe_db_createcp(db_), 0);
    commitrows(11, 16);
    image crashed = snapshot();

    unsigned long n = 0;
    ASSERT_EQ(crashopen(crashed, &n), 0);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(ids(), range(1, 16));
    wholeclose();
    EXPECT_EQ(checker(), "");
}

// ---- damaged delete records -------------------------------------------------------

// The byte offset in the log file of the first record of the given type.
std::size_t recordoffset(dbe_cfg_t* cfg, int wanted) {
    dbe_counter_t* ctr = dbe_counter_init();
    dbe_logrd_t* rd = dbe_logrd_init(cfg, ctr, LOGBS);
    std::size_t off = std::string::npos;
    for (;;) {
        int type = 0;
        std::uint32_t trxid = 0;
        std::size_t len = 0;
        if (dbe_logrd_getnextrec(rd, &type, &trxid, &len) != 0) {
            break;
        }
        if (type == wanted) {
            dbe_logpos_t pos;
            dbe_logrd_getpos(rd, &pos);
            off = pos.lp_block * LOGBS + 2 + pos.lp_offset;
            break;
        }
    }
    dbe_logrd_done(rd);
    dbe_counter_done(ctr);
    return off;
}

// One changed byte in a committed delete's record: the row it names is not
// there, so the record is damage (10016) at every open, never an assertion;
// the log up to it stays as it was.
TEST_F(dbe4rfwd, ADamagedDeleteRecordIs10016AtEveryOpen) {
    constexpr long ID = 0x1234567;
    commitrows(ID - 1, ID + 2);
    dbe_trx_t* t = begin();
    ASSERT_EQ(del(t, *rel_, ID), 0);
    ASSERT_EQ(commit(t), 0);
    flushlog();
    image base = snapshot();
    std::size_t rec = recordoffset(dbe_db_getcfg(db_), DBE_LOGREC_DELTUPLE);
    ASSERT_NE(rec, std::string::npos);
    // Where the record holds a value (as a va), from the record's start.
    auto find = [&](long v) {
        ss_byte_t b[VA_LONGBUFSIZE];
        va_t* va = va_setlong(va_of(b), v);
        std::string bytes(reinterpret_cast<const char*>(va_bytes(va)), va_grosslen(va));
        std::size_t at = base.at("t0001.log").find(bytes, rec);
        EXPECT_LT(at, rec + 64) << v;
        return at + bytes.size() - 1;
    };
    struct damage {
        const char* what;
        std::size_t byte;  // offset in the log file of the byte changed
    };
    // Both name a row that is not there: no other row has the id, and the
    // clustering key holds no other key id.
    const damage cases[] = {
        {"the deleted row's id", find(ID)},
        {"the clustering key's id", find(rel_->relid + 1)},
    };
    for (const damage& c : cases) {
        SCOPED_TRACE(c.what);
        // The record in every place the log holds it (the last block's
        // ping-pong copies both may).
        image bad = base;
        std::string& l = bad.at("t0001.log");
        const std::string recbytes = base.at("t0001.log").substr(rec, c.byte - rec + 1);
        for (std::size_t p = l.find(recbytes); p != std::string::npos; p = l.find(recbytes, p + 1)) {
            l[p + recbytes.size() - 1] ^= 0x10;
        }
        EXPECT_EQ(crashopen(bad), DBE_ERR_LOGFILE_CORRUPT);
        abandon();
        // Nothing was lost: the same answer again, and the log reads alike.
        ASSERT_EQ(wholeopen(), DBE_DB_OPEN_RECOVERY);
        unsigned long n = 0;
        EXPECT_EQ(dbe_db_recover(db_, user_[0], lookup_rel, &n), DBE_ERR_LOGFILE_CORRUPT);
        abandon();
        // (The tail repair may step block 0's write sequence byte.)
        ASSERT_LT(c.byte, LOGBS - 2);
        EXPECT_EQ(tav_test::read_file("t0001.log").substr(2, c.byte - 1), l.substr(2, c.byte - 1));
    }
    // The undamaged log replays the delete.
    EXPECT_EQ(crashopen(base), 0);
    EXPECT_EQ(ids(), (std::vector<long>{ID - 1, ID + 1}));
    wholeclose();
    EXPECT_EQ(checker(), "");
}

// ---- a transaction-id restart ---------------------------------------------------------

// The old cycle's ids stay in the log before the restart's checkpoint mark;
// recovery must not raise the counter back to them, or every writable open
// runs the full merge and checkpoint of the restart again and a read-only
// open, finding no id left, refuses every transaction.
TEST_F(dbe4rfwd, ACrashAfterAnIdRestartKeepsTheCounterInTheNewCycle) {
    // A transaction at the start of the reserve, whose statement takes the
    // last id of the cycle; the next begin restarts the counter.
    db_->db_ctr->ctr_trxid = DBE_CTR_TRXIDLIMIT - 1 - DBE_TRX_IDRESERVE;
    dbe_trx_t* t = begin();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(ins(t, *rel_, 1, "old"), 0);
    db_->db_ctr->ctr_trxid = DBE_CTR_TRXIDLIMIT - 2;
    dbe_trx_stmtbegin(t);
    ASSERT_TRUE(dbe_trx_isstmtactive(t));
    ASSERT_EQ(ins(t, *rel_, 2, "old"), 0);
    ASSERT_EQ(dbe_trx_stmtcommit(t, nullptr), 0);
    ASSERT_EQ(commit(t), 0);
    ASSERT_EQ(dbe_counter_trxidsleft(db_->db_ctr), 0u);
    commitrows(3, 4);
    ASSERT_LT(dbe_db_getcurtrxid(db_), 1000u);

    for (int crash = 1; crash <= 2; crash++) {
        SCOPED_TRACE(crash == 1 ? "the first crash" : "a second crash");
        image crashed = snapshot();
        unsigned long n = 0;
        ASSERT_EQ(crashopen(crashed, &n), 0);
        EXPECT_LT(dbe_db_getcurtrxid(db_), 1000u);
        // No restart is due: a begin takes no checkpoint.
        ss_uint4_t cpnum = dbe_counter_getcpnum(db_->db_ctr);
        commitrows(10 * crash, 10 * crash + 1);
        EXPECT_EQ(dbe_counter_getcpnum(db_->db_ctr), cpnum);
        wholeclose();
        EXPECT_EQ(checker(), "");

        // A read-only open reads the rows.
        writeini("[General]\nReadOnly = yes\n");
        ASSERT_EQ(wholeopen(), DBE_DB_OPEN_NORMAL);
        su_err_t* err = nullptr;
        dbe_trx_t* r = dbe_trx_begin(user_[0], &err);
        EXPECT_EQ(err, nullptr);
        if (r != nullptr) {
            std::vector<long> v;
            for (const seen& s : scan(r, *rel_)) {
                v.push_back(s.id);
            }
            EXPECT_EQ(v, crash == 1 ? (std::vector<long>{1, 2, 3, 10})
                                    : (std::vector<long>{1, 2, 3, 10, 15, 20}));
            EXPECT_EQ(dbe_trx_rollback(r, nullptr), 0);
        }
        su_err_done(err);
        wholeclose();
        writeini("");
        ASSERT_EQ(wholeopen(), DBE_DB_OPEN_NORMAL);
        // More work of the new cycle before the next crash.
        commitrows(10 * crash + 5, 10 * crash + 6);
    }
    EXPECT_EQ(ids(), (std::vector<long>{1, 2, 3, 10, 15, 20, 25}));
}

// ---- crashes of a process committing batches ---------------------------------------------

// The driver's hooks: every write of the file layer counted, through the
// mapping or a system call; the write counted as killat kills the process
// before it lands (or, when tear is set, once its first half landed); from
// failat on, the writes to the file failino (any file when 0) fail with
// ENOSPC.
struct drivehooks_t {
    long nwrites = 0;
    long killat = 0;
    long killmerge = 0;  // nonzero: killed after the first step of the n-th merge
    bool tear = false;
    long failat = 0;
    ino_t failino = 0;
    bool killlanded = false;  // the torn write landed: the observer kills
};
drivehooks_t g_dh;

long drive_write(ss_file_write_t* w) {
    if (w->kind == SS_FW_SYNC) {
        return 0;
    }
    g_dh.nwrites++;
    if (g_dh.killat != 0 && g_dh.nwrites == g_dh.killat) {
        if (!g_dh.tear) {
            kill(getpid(), SIGKILL);
        }
        g_dh.killlanded = true;
        return static_cast<long>(w->n / 2);
    }
    if (g_dh.failat != 0 && g_dh.nwrites >= g_dh.failat) {
        struct stat st;
        if (g_dh.failino == 0 || (fstat(w->fd, &st) == 0 && st.st_ino == g_dh.failino)) {
            errno = ENOSPC;
            return -1;
        }
    }
    return static_cast<long>(w->n);
}

void drive_observe(int, bool write, std::size_t) {
    if (write && g_dh.killlanded) {
        kill(getpid(), SIGKILL);
    }
}

void drive_sleep(long) {}

void drive_install(const drivehooks_t& h) {
    g_dh = h;
    ss_file_hooks_t hooks{};
    hooks.sleep_fn = drive_sleep;
    SsFSetTestHooks(&hooks);
    SsFSetWriteHook(drive_write);
    SsFSetObserveHook(drive_observe);
}

constexpr int NBATCH = 12;
constexpr long BATCHROWS = 25;

// The batch numbers the driver acknowledged (after their commit returned).
std::vector<long> acked() {
    std::vector<long> v;
    std::FILE* fp = std::fopen("acked", "r");
    long b;
    while (fp != nullptr && std::fscanf(fp, "%ld", &b) == 1) {
        v.push_back(b);
    }
    if (fp != nullptr) {
        std::fclose(fp);
    }
    return v;
}

bool long_tests() {
    const char* e = std::getenv("TAV_LONG_TESTS");
    return e != nullptr && std::strcmp(e, "1") == 0;
}

class dbe4rfwd_crash : public dbe4rfwd {
protected:
    void TearDown() override {
        // The drivers wrote as a real load does: through the mapping (the
        // count as of each one's last phase).
        if (drives_ > 0) {
            EXPECT_GT(mapped_, 0u) << "no write of " << drives_ << " drives went through the mapping";
        }
        dbe4rfwd::TearDown();
    }
    unsigned long mapped_ = 0;
    int drives_ = 0;
    // The driver in a child process: opens (recovering when needed),
    // commits NBATCH batches (the first row of each with a blob), with an index merge after every third batch
    // and a checkpoint after every fourth, and closes.  Writes the write
    // count at the start of each phase into "phases" (commit, merge,
    // checkpoint, close) and each acknowledged batch into "acked".  The
    // child's end: killed, its exit status, or 0.
    int drive(const drivehooks_t& h, int from = 0) {
        wholeclose();
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            dbe_faulthooks::death_setup();
            drive_install(h);
            unsigned long mapped0 = SsBMappedWrites();
            std::FILE* ph = std::fopen("phases", "w");
            auto phase = [&](const char* what) {
                std::fprintf(ph, "%s %ld\n", what, g_dh.nwrites + 1);
                std::fflush(ph);
                std::FILE* m = std::fopen("mapped", "w");
                std::fprintf(m, "%lu\n", SsBMappedWrites() - mapped0);
                std::fclose(m);
            };
            phase("open");
            if (recoveropen() != 0) {
                _exit(4);
            }
            for (int b = from; b < NBATCH; b++) {
                phase("commit");
                dbe_trx_t* t = begin();
                for (long id = b * BATCHROWS; id < (b + 1) * BATCHROWS; id++) {
                    // The first row of a batch carries a blob.
                    std::string text(id % BATCHROWS == 0 ? 3000 : 0, 't');
                    if (ins(t, *rel_, id, "row", text) != 0) {
                        _exit(5);
                    }
                }
                if (commitq(t) != 0) {
                    // A failed commit ends the load (as the loader's fatal
                    // message does).
                    su_fatal_error("Commit failed");
                }
                std::FILE* a = std::fopen("acked", "a");
                std::fprintf(a, "%d\n", b);
                std::fclose(a);
                if (b % 3 == 2) {
                    phase("merge");
                    dbe_db_mergestart(cd_[0], db_);
                    bool more = dbe_db_mergeadvance(db_, 1) != 0;
                    if (--g_dh.killmerge == 0) {
                        // A merge writes only what the cache evicts: the
                        // kill comes in its middle, not at a write.
                        kill(getpid(), SIGKILL);
                    }
                    while (more && dbe_db_mergeadvance(db_, 10) != 0) {
                    }
                    dbe_db_mergestop(db_);
                }
                if (b % 4 == 3) {
                    phase("checkpoint");
                    if (dbe_db_createcp(db_) != 0) {
                        _exit(6);
                    }
                }
            }
            phase("close");
            wholeclose();
            phase("end");
            std::fclose(ph);
            _exit(0);
        }
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        std::FILE* m = std::fopen("mapped", "r");
        unsigned long nm = 0;
        if (m != nullptr && std::fscanf(m, "%lu", &nm) == 1) {
            mapped_ += nm;
        }
        if (m != nullptr) {
            std::fclose(m);
        }
        std::remove("mapped");
        drives_++;
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), SIGKILL);
            return -WTERMSIG(status);
        }
        return WEXITSTATUS(status);
    }
    // Write counts at the start of each phase of the last drive.
    static std::vector<std::pair<std::string, long>> phases() {
        std::vector<std::pair<std::string, long>> v;
        std::FILE* fp = std::fopen("phases", "r");
        char what[32];
        long n;
        while (fp != nullptr && std::fscanf(fp, "%31s %ld", what, &n) == 2) {
            v.push_back({what, n});
        }
        if (fp != nullptr) {
            std::fclose(fp);
        }
        return v;
    }
    // After a crash: the rows are the acknowledged batches plus at most the
    // one in flight, whole, each once; the format checker passes.
    void check_rows(const std::string& what) {
        SCOPED_TRACE(what);
        std::vector<long> a = acked();
        std::set<long> want;
        for (long b : a) {
            for (long id = b * BATCHROWS; id < (b + 1) * BATCHROWS; id++) {
                want.insert(id);
            }
        }
        int rc = recoveropen();
        ASSERT_TRUE(rc == 0 || rc == DBE_RC_LOGFILE_TAIL_CORRUPT) << rc;
        std::vector<long> got = ids();
        std::set<long> gotset(got.begin(), got.end());
        EXPECT_EQ(gotset.size(), got.size()) << "a row twice";
        long inflight = a.empty() ? 0 : a.back() + 1;
        for (long id : want) {
            EXPECT_TRUE(gotset.count(id) == 1) << "acknowledged row " << id << " lost";
        }
        long extra = 0;
        for (long id : got) {
            if (want.count(id) == 0) {
                EXPECT_EQ(id / BATCHROWS, inflight) << "row " << id;
                extra++;
            }
        }
        EXPECT_TRUE(extra == 0 || extra == BATCHROWS) << extra << " rows of the batch in flight";
        wholeclose();
        EXPECT_EQ(checker(), "");
    }
    void fresh() {
        wholeclose();
        std::remove("t.db");
        std::remove("acked");
        for (const std::string& n : logfiles()) {
            std::remove(n.c_str());
        }
        ASSERT_EQ(wholeopen(), DBE_DB_OPEN_NEW);
    }
};

TEST_F(dbe4rfwd_crash, KillsAtChosenWritesOfACommitAMergeACheckpointAndTheClose) {
    fresh();
    ASSERT_EQ(drive({}), 0);
    std::vector<std::pair<std::string, long>> ph = phases();
    ASSERT_GE(ph.size(), 4u);
    long total = ph.back().second;
    // The first write of each kind of phase, and one in its middle.
    std::vector<std::pair<std::string, long>> chosen;
    std::set<std::string> seenkind;
    for (std::size_t i = 0; i + 1 < ph.size(); i++) {
        if (ph[i].first == "open" || !seenkind.insert(ph[i].first).second) {
            continue;
        }
        long lo = ph[i].second;
        long hi = ph[i + 1].second;
        if (hi <= lo) {
            continue;
        }
        chosen.push_back({ph[i].first + " first write", lo});
        chosen.push_back({ph[i].first + " middle write", (lo + hi) / 2});
    }
    ASSERT_GE(chosen.size(), 6u);
    for (long m = 1; m <= 3; m++) {
        fresh();
        drivehooks_t h;
        h.killmerge = m;
        EXPECT_EQ(drive(h), -SIGKILL);
        check_rows("killed in merge " + std::to_string(m));
    }
    for (bool tear : {false, true}) {
        for (const auto& [what, at] : chosen) {
            fresh();
            ASSERT_LT(at, total);
            drivehooks_t h;
            h.killat = at;
            h.tear = tear;
            EXPECT_EQ(drive(h), -SIGKILL) << what;
            check_rows(what + (tear ? ", torn" : ""));
        }
    }
}

TEST_F(dbe4rfwd_crash, KillsAtRandomMomentsLeaveTheAcknowledgedBatches) {
    fresh();
    ASSERT_EQ(drive({}), 0);
    long total = phases().back().second;
    unsigned seed = 20261215;
    int rounds = 6;
    if (long_tests()) {
        seed = static_cast<unsigned>(std::random_device{}());
        rounds = 60;
    }
    std::printf("kill moments: seed %u, %d rounds\n", seed, rounds);
    std::mt19937 rng(seed);
    for (int r = 0; r < rounds; r++) {
        fresh();
        drivehooks_t h;
        h.killat = static_cast<long>(rng() % static_cast<unsigned>(total - 1)) + 1;
        h.tear = rng() % 2 == 0;
        int end = drive(h);
        EXPECT_EQ(end, -SIGKILL);
        check_rows("seed " + std::to_string(seed) + " round " + std::to_string(r) + " write " +
                   std::to_string(h.killat));
    }
}

TEST_F(dbe4rfwd_crash, AKillDuringRecoveryAndRecoverCrashRecoverLeaveTheSameRows) {
    fresh();
    ASSERT_EQ(drive({}), 0);
    long total = phases().back().second;
    fresh();
    drivehooks_t h;
    h.killat = total / 2;
    ASSERT_EQ(drive(h), -SIGKILL);
    image crashed = snapshot();
    // Rows of a plain recovery of the crash.
    ASSERT_EQ(recoveropen(), 0);
    std::vector<long> want = ids();
    ASSERT_FALSE(want.empty());
    // A driver that recovers the crash and is killed at each of the first
    // writes of its recovery, then recovered again.
    wholeclose();
    for (long k = 1; k <= 12; k++) {
        SCOPED_TRACE("killed at write " + std::to_string(k) + " of the recovering open");
        restore(crashed);
        drivehooks_t hk;
        hk.killat = k;
        hk.tear = k % 2 == 0;
        EXPECT_EQ(drive(hk, NBATCH), -SIGKILL);
        ASSERT_EQ(recoveropen(), 0);
        EXPECT_EQ(ids(), want);
        wholeclose();
        EXPECT_EQ(checker(), "");
    }
}

TEST_F(dbe4rfwd_crash, AFullDiskEndsWithAFatalMessageAndEveryAcknowledgedBatchRecovers) {
    fresh();
    ASSERT_EQ(drive({}), 0);
    std::vector<std::pair<std::string, long>> ph = phases();
    long total = ph.back().second;
    // The last point falls in the close: for the log at the close's start
    // (its last writes come before the headers that say closed cleanly).
    long closing = ph[ph.size() - 2].second;
    for (const char* file : {"t.db", "t0001.log"}) {
        bool log = std::string(file) != "t.db";
        for (long at : {ph[2].second, total / 2, log ? closing : total - 5}) {
            SCOPED_TRACE(std::string("full disk on ") + file + " from write " + std::to_string(at));
            fresh();
            drivehooks_t h;
            h.failat = at;
            struct stat st;
            ASSERT_EQ(stat(file, &st), 0);
            h.failino = st.st_ino;
            EXPECT_EQ(drive(h), 3);
            check_rows(std::string("space back after ") + file);
        }
    }
}

TEST_F(dbe4rfwd_crash, ANewDatabaseKilledAfterItsFirstCommitRecoversTheRow) {
    fresh();
    wholeclose();
    std::remove("t.db");
    for (const std::string& n : logfiles()) {
        std::remove(n.c_str());
    }
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dbe_faulthooks::death_setup();
        if (wholeopen() != DBE_DB_OPEN_NEW) {
            _exit(4);
        }
        commitrows(7, 8);
        kill(getpid(), SIGKILL);
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    unsigned long n = 0;
    ASSERT_EQ(wholeopen(), DBE_DB_OPEN_RECOVERY);
    ASSERT_EQ(dbe_db_recover(db_, user_[0], lookup_rel, &n), 0);
    ASSERT_EQ(dbe_db_openlog(db_), 0);
    ASSERT_EQ(dbe_db_createcp(db_), 0);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(ids(), std::vector<long>{7});
    wholeclose();
    EXPECT_EQ(checker(), "");
}

// A new database made by the driver itself, killed through the file
// layer's hooks at every write of its first batch's commit (whole or torn):
// the creation's checkpoint gives roll-forward its start, so the reopen
// recovers with success and the batch is there exactly when it was
// acknowledged (or whole when in flight).
TEST_F(dbe4rfwd_crash, ANewDatabaseKilledAtEachWriteOfItsFirstCommitRecovers) {
    wholeclose();
    auto nofiles = [this] {
        std::remove("t.db");
        std::remove("acked");
        for (const std::string& n : logfiles()) {
            std::remove(n.c_str());
        }
    };
    nofiles();
    ASSERT_EQ(drive({}), 0);
    std::vector<std::pair<std::string, long>> ph = phases();
    ASSERT_GE(ph.size(), 3u);
    ASSERT_EQ(ph[1].first, "commit");
    long lo = ph[1].second;
    long hi = ph[2].second;
    ASSERT_GT(hi, lo);
    for (bool tear : {false, true}) {
        for (long at = lo; at < hi; at++) {
            nofiles();
            drivehooks_t h;
            h.killat = at;
            h.tear = tear;
            ASSERT_EQ(drive(h), -SIGKILL) << at;
            ASSERT_EQ(diskstate(), DBE_HEADER_STATE_OPEN) << at;
            check_rows("new database killed at write " + std::to_string(at) + (tear ? ", torn" : ""));
        }
    }
}

TEST_F(dbe4rfwd_crash, AKillInACheckpointThenTheSameNumberAgainAndAKillKeepEveryRowOnce) {
    fresh();
    ASSERT_EQ(drive({}), 0);
    std::vector<std::pair<std::string, long>> ph = phases();
    long cp = 0;
    long after = 0;
    for (std::size_t i = 0; i + 1 < ph.size(); i++) {
        if (ph[i].first == "checkpoint") {
            cp = ph[i].second;
            after = ph[i + 1].second;
            break;
        }
    }
    ASSERT_GT(after, cp);
    // Killed at the checkpoint's last write: its mark is in the log, the
    // headers still name the one before.
    fresh();
    drivehooks_t h;
    h.killat = after - 1;
    ASSERT_EQ(drive(h), -SIGKILL);
    std::vector<long> a = acked();
    ASSERT_FALSE(a.empty());
    // The next run recovers, takes the same checkpoint number again,
    // commits more and is killed.
    drivehooks_t h2;
    h2.killat = 2 * (after - cp) + 40;
    EXPECT_EQ(drive(h2, static_cast<int>(a.back()) + 1), -SIGKILL);
    check_rows("a kill in a checkpoint, then its number again");
}

// ---- schema records ----------------------------------------------------------------------

// A key "K" (id RELID + 3) on NAME, then ID, in the relation's handle: the
// handle the dictionary gives once the index exists.
struct keybuild : dbe4tupl_kbfx::fixture {
    using dbe4tupl_kbfx::fixture::newkey;
};
rs_key_t* addnamekey(relation& r) {
    rs_key_t* key = keybuild::newkey(r, dbe4tupl_fx::C_NAME, false);
    (void)rs_relh_addkey(r.cd, r.relh, key);
    return key;
}

TEST_F(dbe4rfwd, CreateIndexIsReplayedWithAKeyValuePerRow) {
    // The rows before the index are in the checkpoint: only the rebuild
    // gives them values of the new key.
    commitrows(1, 41);
    ASSERT_EQ(dbe_db_createcp(db_), 0);
    rs_key_t* key = addnamekey(*rel_);
    dbe_trx_t* t = begin();
    dbe_trx_stmtbegin(t);
    ASSERT_EQ(dbe_trx_createindex(t, rel_->relh, key), 0);
    ASSERT_EQ(dbe_trx_stmtcommit(t, nullptr), 0);
    ASSERT_EQ(commit(t), 0);
    commitrows(41, 51);
    flushlog();
    image crashed = snapshot();

    unsigned long n = 0;
    ASSERT_EQ(crashopen(crashed, &n), 0);
    EXPECT_EQ(n, 2u);
    t = begin();
    std::vector<long> byname;
    for (const seen& s : pairs(t, RELID + 3, 2, 1)) {
        byname.push_back(s.id);
    }
    ASSERT_EQ(commit(t), 0);
    std::sort(byname.begin(), byname.end());
    EXPECT_EQ(byname, range(1, 51));
    wholeclose();
    EXPECT_EQ(checker(), "");
}

TEST_F(dbe4rfwd, DropTableIsReplayedOnlyWhenItsTransactionCommitted) {
    commitrows(1, 31);
    rs_entname_t en;
    rs_entname_initbuf(&en, "S", "T");
    // An open drop at the crash: the table stays whole.
    dbe_trx_t* t = begin();
    ASSERT_EQ(dbe_trx_deleterel(t, rel_->relh), 0);
    flushlog();
    image open = snapshot();
    ASSERT_EQ(dbe_trx_rollback(t, nullptr), 0);
    ASSERT_EQ(crashopen(open), 0);
    EXPECT_EQ(ids(), range(1, 31));
    EXPECT_EQ(rs_rbuf_findrel(nullptr, dbe_db_getrbuf(db_), &en, nullptr, nullptr), RSRBUF_EXISTS);
    EXPECT_EQ(dbe_db_takedroppedrelids(db_), nullptr);

    // The recovering open took a checkpoint: the rows are in it.
    t = begin();
    ASSERT_EQ(dbe_trx_deleterel(t, rel_->relh), 0);
    ASSERT_EQ(commit(t), 0);
    flushlog();
    image crashed = snapshot();
    ASSERT_EQ(crashopen(crashed), 0);
    EXPECT_TRUE(ids().empty());
    t = begin();
    EXPECT_TRUE(scansecondary(t, *rel_).empty());
    ASSERT_EQ(commit(t), 0);
    EXPECT_EQ(rs_rbuf_findrel(nullptr, dbe_db_getrbuf(db_), &en, nullptr, nullptr), RSRBUF_NOTEXIST);
    dbe_relidlist_t* dropped = dbe_db_takedroppedrelids(db_);
    ASSERT_NE(dropped, nullptr);
    ASSERT_EQ(dropped->rl_n, 1);
    EXPECT_EQ(dropped->rl_ids[0], RELID);
    dbe_relidlist_done(dropped);
    wholeclose();
    EXPECT_EQ(checker(), "");
}

TEST_F(dbe4rfwd, CreatedRelationViewAndSequenceAreReplayedOnlyWhenCommitted) {
    rs_entname_t u;
    rs_entname_t w;
    rs_entname_t x;
    rs_entname_t q;
    rs_entname_initbuf(&u, "S", "U");
    rs_entname_initbuf(&w, "S", "W");
    rs_entname_initbuf(&x, "S", "X");
    rs_entname_initbuf(&q, "S", "Q");
    rs_ttype_t* tt = rs_relh_ttype(relcd_, rel_->relh);
    rs_relh_t* ru = rs_relh_init(relcd_, &u, RELID + 100, tt);
    rs_relh_t* rx = rs_relh_init(relcd_, &x, RELID + 400, tt);
    rs_viewh_t* view = rs_viewh_init(relcd_, &w, RELID + 200, nullptr);
    dbe_trx_t* t = begin();
    ASSERT_EQ(dbe_trx_insertrel(t, ru), 0);
    ASSERT_EQ(dbe_trx_insertview(t, view), 0);
    ASSERT_EQ(dbe_trx_createseq(t, RELID + 300, &q, true), 0);
    ASSERT_EQ(commit(t), 0);
    dbe_trx_t* open = begin();
    ASSERT_EQ(dbe_trx_insertrel(open, rx), 0);
    ASSERT_EQ(dbe_trx_createseq(open, RELID + 500, &q, false), 0);
    flushlog();
    image crashed = snapshot();
    ASSERT_EQ(dbe_trx_rollback(open, nullptr), 0);

    ASSERT_EQ(crashopen(crashed), 0);
    rs_rbuf_t* rbuf = dbe_db_getrbuf(db_);
    long id = 0;
    EXPECT_EQ(rs_rbuf_findrel(nullptr, rbuf, &u, nullptr, &id), RSRBUF_EXISTS);
    EXPECT_EQ(id, RELID + 100);
    EXPECT_EQ(rs_rbuf_findview(nullptr, rbuf, &w, nullptr, &id), RSRBUF_EXISTS);
    EXPECT_EQ(id, RELID + 200);
    EXPECT_NE(dbe_seqset_find(dbe_db_getseqset(db_), RELID + 300), nullptr);
    EXPECT_EQ(rs_rbuf_findrel(nullptr, rbuf, &x, nullptr, nullptr), RSRBUF_NOTEXIST);
    EXPECT_EQ(dbe_seqset_find(dbe_db_getseqset(db_), RELID + 500), nullptr);
    rs_viewh_done(relcd_, view);
    rs_relh_done(relcd_, rx);
    rs_relh_done(relcd_, ru);
}

TEST_F(dbe4rfwd, DropIndexIsReplayedOverValuesInTheCheckpoint) {
    commitrows(1, 31);
    rs_key_t* key = addnamekey(*rel_);
    dbe_trx_t* t = begin();
    ASSERT_EQ(dbe_trx_createindex(t, rel_->relh, key), 0);
    ASSERT_EQ(commit(t), 0);
    ASSERT_EQ(dbe_db_createcp(db_), 0);
    t = begin();
    ASSERT_EQ(dbe_trx_dropindex(t, rel_->relh, key), 0);
    ASSERT_EQ(commit(t), 0);
    flushlog();
    image crashed = snapshot();

    ASSERT_EQ(crashopen(crashed), 0);
    t = begin();
    EXPECT_TRUE(pairs(t, RELID + 3, 2, 1).empty());
    EXPECT_EQ(scansecondary(t, *rel_).size(), 30u);
    ASSERT_EQ(commit(t), 0);
    EXPECT_EQ(ids(), range(1, 31));
    wholeclose();
    EXPECT_EQ(checker(), "");
}

TEST_F(dbe4rfwd, RenameIsReplayedKeepingTheRelationId) {
    commitrows(1, 11);
    rs_entname_t t2;
    rs_entname_initbuf(&t2, "S", "T2");
    dbe_trx_t* t = begin();
    ASSERT_EQ(dbe_trx_renamerel(t, rel_->relh, &t2), 0);
    ASSERT_EQ(dbe_trx_alterrel(t, rel_->relh, true), 0);
    ASSERT_EQ(commit(t), 0);
    flushlog();
    image crashed = snapshot();

    ASSERT_EQ(crashopen(crashed), 0);
    rs_entname_t en;
    rs_entname_initbuf(&en, "S", "T");
    long id = 0;
    EXPECT_EQ(rs_rbuf_findrel(nullptr, dbe_db_getrbuf(db_), &t2, nullptr, &id), RSRBUF_EXISTS);
    EXPECT_EQ(id, RELID);
    EXPECT_EQ(rs_rbuf_findrel(nullptr, dbe_db_getrbuf(db_), &en, nullptr, nullptr), RSRBUF_NOTEXIST);
    EXPECT_EQ(ids(), range(1, 11));
}

}  // namespace

namespace {

// An index created, dropped and created again, twice, after the checkpoint:
// recovery builds it three times and drops it twice over the same rows, so
// each row's key value is inserted and deleted again and again before any
// merge; every row keeps exactly one value of the key, also when the key
// is unique.
class dbe4rfwd_rebuild : public dbe4rfwd {
protected:
    void rebuildtwice(bool unique) {
        commitrows(1, 21);
        ASSERT_EQ(dbe_db_createcp(db_), 0);
        rs_key_t* key = keybuild::newkey(*rel_, dbe4tupl_fx::C_NAME, unique);
        (void)rs_relh_addkey(rel_->cd, rel_->relh, key);
        for (int round = 0; round < 5; round++) {
            dbe_trx_t* t = begin();
            ASSERT_EQ(round % 2 == 0 ? dbe_trx_createindex(t, rel_->relh, key) : dbe_trx_dropindex(t, rel_->relh, key),
                      0)
                << round;
            ASSERT_EQ(commit(t), 0) << round;
        }
        flushlog();
        image crashed = snapshot();
        ASSERT_EQ(crashopen(crashed), 0);
        // The key values each row has.
        std::map<long, int> perrow;
        dbe_trx_t* t = begin();
        for (const seen& s : pairs(t, RELID + 3, 2, 1)) {
            perrow[s.id]++;
        }
        ASSERT_EQ(commit(t), 0);
        wholeclose();
        EXPECT_EQ(checker(), "");
        std::map<long, int> once;
        for (long id : range(1, 21)) {
            once[id] = 1;
        }
        EXPECT_EQ(perrow, once);
    }
};

TEST_F(dbe4rfwd_rebuild, AnIndexRebuiltTwiceKeepsOneKeyValuePerRow) { rebuildtwice(false); }

TEST_F(dbe4rfwd_rebuild, AUniqueIndexRebuiltTwiceKeepsOneKeyValuePerRow) { rebuildtwice(true); }

}  // namespace

}  // namespace dbe4rfwd_test
